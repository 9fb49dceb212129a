// The palette: eight ramps of 32 colours from black up to the colour of each material class.
#include "platform/pc/pc.h"
#include "render/render.h"
#include "world/world.h"

void SetPalRange(float red, float green, float blue) {
    for (int32_t e = 0; e < 32; ++e) {
        float f = static_cast<float>(e) / 31.0f;
        uint8_t* entry = &palette[4 * pp];
        entry[3] = 0;
        // The table keeps the full 8 bits for the BMP file; the VGA's colour table takes 6.
        entry[2] = static_cast<uint8_t>(static_cast<int32_t>(f * red));
        pc::outportb(pc::DAC_DATA, entry[2] / 4);
        entry[1] = static_cast<uint8_t>(static_cast<int32_t>(f * green));
        pc::outportb(pc::DAC_DATA, entry[1] / 4);
        entry[0] = static_cast<uint8_t>(static_cast<int32_t>(f * blue));
        pc::outportb(pc::DAC_DATA, entry[0] / 4);
        ++pp;
    }
}

void SetupPalette() {
    pp = 0;
    SetPalRange(6, 30, 45);      // sea
    SetPalRange(154, 206, 214);  // surf
    SetPalRange(220, 200, 120);  // sand
    SetPalRange(150, 142, 104);  // rock
    SetPalRange(80, 164, 40);    // grass
    SetPalRange(62, 110, 2);     // trees, first colour
    SetPalRange(22, 110, 22);    // trees, second colour
    SetPalRange(252, 252, 252);  // snow
}
