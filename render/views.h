// The lane forms of the two views, for Render2D and Render3D to pick (render/views_lanes.cpp), and
// the pieces of them that the views on several threads put together (render/views.cpp).
#pragma once

#include <cstdint>

#include "world/world.h"

// The satellite view with the lane loops: the same pixels and draws as Light cell by cell.
void Render2DLanes();
// The isometric view with the lane loops: the same pixels and draws as the cells one by one.
void Render3DLanes();

// ---- On several threads -------------------------------------------------------------------------

// The satellite view of the grid columns x0 .. x1 - 1, lane[y] holding the stream's state for
// the first of them in row y; it moves on as the columns are drawn. lane[MAP_SIZE] is spare.
void SatelliteColumnsLanes(int32_t x0, int32_t x1, uint64_t* lane);

// The isometric view in bands of whole image columns, u0 .. u1 - 1: every pixel of a band comes
// from its own cells only, in the visiting order within each image column, so bands can be drawn
// side by side. The cells of grid column x in the band are the rows BandFirstRow(x, u1) to
// BandLastRow(x, u0) (none when the first lies past the last).
inline int32_t BandFirstRow(int32_t x, int32_t u1) {
    const int32_t y = x + MAP_SIZE - 2 * u1 + 1;
    return y < 1 ? 1 : y;
}
inline int32_t BandLastRow(int32_t x, int32_t u0) {
    const int32_t y = x + MAP_SIZE - 2 * u0;
    return y > MAP_SIZE - 1 ? MAP_SIZE - 1 : y;
}
// The tree cells of each row in the band, into trees[1 .. MAP_SIZE - 1].
void CountBandTreesLanes(int32_t u0, int32_t u1, int16_t* trees);
// Every cell of the band drawn, lane[y] holding the stream's state for the band's first cell in
// row y; place[] receives where the cells land (MAP_SIZE + 1 entries).
void IsometricBandLanes(int32_t u0, int32_t u1, uint64_t* lane, int32_t* place);
// The gap filling of image column u.
void FillGapsLanes(int32_t u);
