// The palette: eight ramps of 32 colours, one per material class.
#include "control/world.h"
#include "render/render.h"

void SetPalRange(float, float, float) {}

void SetupPalette() { pp = 0; }
