// The page saves the picture only: its program is started without --terrain, so the terrain's
// files (written with libpng and zlib, which the page does not carry) are never asked for. Should
// a save ask for them all the same, it fails as a disk that cannot take them would.
#include <cerrno>

#include "present/terrain.h"

int32_t terrain_on = 0;
int32_t terrain_error_cm = DEF_TERRAIN_ERROR_CM;

void TerrainNames(const char*, char* height_png, char* height_raw, char* materials, char* mesh) {
    height_png[0] = height_raw[0] = materials[0] = mesh[0] = '\0';
}

bool SaveTerrainMaps(const char*, const char*, const char*) {
    errno = ENOTSUP;
    return false;
}

bool SaveTerrainMesh(const char*) {
    errno = ENOTSUP;
    return false;
}
