// The satellite and the isometric view of the landscape.
#include "control/world.h"
#include "render/render.h"

void Render2D() {}

void Render3D() {}
