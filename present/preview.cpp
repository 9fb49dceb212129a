// The graphics preview: entering Preview mode and the window of the picture on the screen.
#include "control/control.h"
#include "control/world.h"
#include "present/present.h"
#include "render/render.h"

void SetGraphMode() {
    r.h.ah = 0x00;
    r.h.al = pc::MODE_GRAPHICS;
    pc::int86(0x10, &r, &r);
    pc::disable();
    pc::outportb(pc::DAC_WRITE_INDEX, 0);
    SetupPalette();
    pc::enable();
    NewLand(frstmp == 1 ? 1 : 2);
}

void DisplayRender() {}
