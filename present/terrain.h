// The terrain's files beside a saved picture (--terrain): the heights as a 16-bit PNG and as raw
// 16-bit values, the surface classes as an indexed PNG, and a textured mesh of the landscape.
// They read MAP, CLR, FNL and the palette and change none of them, nor the random stream.
#pragma once

#include <cstdint>

#include "world/world.h"

// ---- The rule from height to value, the same for every landscape of both programs ----------------
// value = 4 x the height in feet, so 0.0762 m per value and 0 m at value 0. The highest height a
// setting allows, HGHT_CEIL (16000 ft), would be 64000: every landscape fits unclipped.
inline constexpr int32_t TERRAIN_VALUES_PER_FOOT = 4;
inline constexpr int32_t TERRAIN_VALUES_PER_UNIT = TERRAIN_VALUES_PER_FOOT / HGHT_PER_FT;
inline constexpr double TERRAIN_METRES_PER_VALUE = 0.3048 / TERRAIN_VALUES_PER_FOOT;
inline constexpr int32_t TERRAIN_METRES_PER_CELL = 30;
inline constexpr int32_t TERRAIN_SIDE = MAP_SIZE + 1;  // grid points along a side
static_assert(HGHT_CEIL * TERRAIN_VALUES_PER_UNIT <= 65535);
static_assert(TERRAIN_VALUES_PER_UNIT * HGHT_PER_FT == TERRAIN_VALUES_PER_FOOT);

// The value of every grid point, row y of the picture after row y - 1, little-endian.
extern uint16_t terrain_heights[TERRAIN_SIDE * TERRAIN_SIDE];

// ---- Switches, set by main from the command line --------------------------------------------------
extern int32_t terrain_on;        // 1: every save writes the terrain's files too
extern int32_t terrain_error_cm;  // the mesh's mean vertical error, in centimetres
inline constexpr int32_t DEF_TERRAIN_ERROR_CM = 300;  // its value unless --terrain-error says

// The four file names of the save whose picture is `picture` ("VEXORA07.BMP"); each of the
// buffers takes 32 characters.
void TerrainNames(const char* picture, char* height_png, char* height_raw, char* materials,
                  char* mesh);

// The height PNG, the raw heights and the materials PNG, each written and finished (but not yet
// given its name: host::commit_files). False when one fails; host::file_error says why.
bool SaveTerrainMaps(const char* height_png, const char* height_raw, const char* materials);
// The mesh, likewise.
bool SaveTerrainMesh(const char* mesh);

// ---- The mesh, for the tests and the benchmark ----------------------------------------------------
struct TerrainMeshStats {
    int32_t vertices, triangles;
    int32_t threshold;            // the largest error a kept split point may have, in half values
    double mean_m, p99_m, max_m;  // vertical distances of the grid's points from the mesh
};
// Simplifies the mesh of the current heights (terrain_heights filled) to an error of `error_cm`.
TerrainMeshStats SimplifyTerrain(int32_t error_cm);
// Fills terrain_heights from MAP.
void TerrainHeightsFromMap();
