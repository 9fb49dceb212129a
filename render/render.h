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
// The satellite view into FNL a stretch of a grid column at a time, as the cells' codes become
// final, with the lane loops: the same pixels and draws as Render2D. SatelliteBegin takes the
// stream's state before the view's first draw; SatelliteCells(part, x, ylo, yhi, dx) draws the
// rows ylo .. yhi of column x, where the same part's next stretch, if any, lies in column x + dx
// (stretches of different parts may be drawn at the same time on other threads);
// SatelliteEnd leaves the stream after the view's draws.
void SatelliteBegin(uint64_t state);
void SatelliteCells(int32_t part, int32_t x, int32_t ylo, int32_t yhi, int32_t dx);
void SatelliteEnd();
// The isometric view into FNL.
void Render3D();
