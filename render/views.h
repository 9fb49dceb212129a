// The lane forms of the two views, for Render2D and Render3D to pick (render/views_lanes.cpp).
#pragma once

// The satellite view with the lane loops: the same pixels and draws as Light cell by cell.
void Render2DLanes();
// The isometric view with the lane loops: the same pixels and draws as the cells one by one.
void Render3DLanes();
