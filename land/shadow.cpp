// Shadow casting: rays across the grid away from the sun.
#include "control/world.h"
#include "land/land.h"

void Shadow() {}

void ShadowTrace(int32_t, int32_t) {}
