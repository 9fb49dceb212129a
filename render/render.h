// Rendering: the palette, the shade of a cell and the two views.
#pragma once

#include <cstdint>

// Appends one 32-entry ramp from black to the colour at entry pp of palette and sends each entry
// to the colour table's data port.
void SetPalRange(float red, float green, float blue);
// All eight ramps, pp from 0 to 256.
void SetupPalette();
// The palette index of cell (x, y), 1 <= x, y <= MAP_SIZE - 1; exactly one draw.
int32_t Light(int32_t x, int32_t y);
// Light's palette index for the random value `draw`, which it then takes from no stream.
int32_t LightOf(int32_t x, int32_t y, int32_t draw);
// The satellite view into FNL.
void Render2D();
// The isometric view into FNL.
void Render3D();
