// Landscape synthesis: the height map, the surface classes and the shadows.
#pragma once

#include <cstdint>

// A new random height map in MAP, seeds between MIN_HGHT and MAX_HGHT - 1.
void LandGen();
// A random height between two random heights, one within each pair of points (P1, P4) and
// (P2, P3). Reads MAP, draws three values.
int32_t MP(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
           int32_t y4);
// A lit cell code for every point of MAP into CLR; one jitter draw per point.
void Colour();
// Marks the cells of CLR that the terrain hides from the sun (ldx, ldy).
void Shadow();
// Colour, then Shadow: the same codes and draws, on several threads in fewer steps.
void ColourAndShadow();
// Walks one ray away from the sun from (x, y), carrying the shadow line.
void ShadowTrace(int32_t x, int32_t y);
