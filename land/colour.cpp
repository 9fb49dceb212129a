// Surface classification: a material class for every point of the height map.
#include "control/world.h"
#include "land/land.h"

void Colour() {}
