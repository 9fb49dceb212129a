// The BMP export of the whole picture.
#include "control/world.h"
#include "present/present.h"

void SaveImage() {}
