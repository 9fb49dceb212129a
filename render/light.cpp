// The shade of one cell as a palette index.
#include "control/world.h"
#include "render/render.h"

int32_t Light(int32_t, int32_t) { return 0; }
