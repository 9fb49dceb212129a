// Terrain synthesis: seeding, midpoint refinement and smoothing of the height map.
#include "control/world.h"
#include "land/land.h"

void LandGen() {}

int32_t MP(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
