// The resolution profile of this build: HiRes (vexorahi, 1024x1024) unless VEXORA_LORES is
// defined (vexoralo, 512x512). Every constant that differs between the two programs is here.
#pragma once

#include <cstdint>

#if defined(VEXORA_LORES)
#define VEXORA_PROFILE_NAME "LoRes"
#define VEXORA_PROGRAM_NAME "vexoralo"
inline constexpr bool HIRES = false;
#else
#define VEXORA_PROFILE_NAME "HiRes"
#define VEXORA_PROGRAM_NAME "vexorahi"
inline constexpr bool HIRES = true;
#endif

// Grid and height scale.
inline constexpr int32_t MAP_SIZE = HIRES ? 1024 : 512;      // pixels along a side of the picture
inline constexpr int32_t MAP_STRIDE = MAP_SIZE + 2;          // one grid line of MAP and CLR
inline constexpr int32_t HGHT_PER_FT = HIRES ? 2 : 1;        // height units per foot shown
inline constexpr int32_t HGHT_STEP = HIRES ? 200 : 100;      // one key step of a height setting
inline constexpr int32_t HGHT_CEIL = HIRES ? 32000 : 16000;  // highest value of a height setting
inline constexpr int32_t HGHT_GAP = HIRES ? 2000 : 1000;     // least MAX_HGHT - MIN_HGHT

// Defaults of the height settings, in height units (the same feet in both profiles).
inline constexpr int32_t DEF_MIN_HGHT = 2000 * HGHT_PER_FT;
inline constexpr int32_t DEF_MAX_HGHT = 14000 * HGHT_PER_FT;
inline constexpr int32_t DEF_LEV_SEA = 6000 * HGHT_PER_FT;
inline constexpr int32_t DEF_LIM_SND = 6100 * HGHT_PER_FT;
inline constexpr int32_t DEF_LIM_FOL = 9600 * HGHT_PER_FT;
inline constexpr int32_t DEF_LIM_GRS = 10000 * HGHT_PER_FT;
inline constexpr int32_t DEF_LEV_SNW = 12000 * HGHT_PER_FT;

// Terrain synthesis.
inline constexpr int32_t LAND_PASSES = HIRES ? 9 : 8;  // refinement passes, h = N/4 down to 1

// Surface classification.
inline constexpr int32_t SURF_DEPTH_DIV = HIRES ? 200 : 100;  // depth divisor Q of the surf rule
inline constexpr int32_t JIT_SND = HIRES ? 4 : 2;             // jitter factor of the sand limit
inline constexpr int32_t JIT_GRS = HIRES ? 16 : 8;            // ... of the grass limit
inline constexpr int32_t JIT_SNW = HIRES ? 24 : 12;           // ... of the snow level
inline constexpr int32_t JIT_FOL = HIRES ? 32 : 16;           // ... of the foliage limit
inline constexpr int32_t TREE_DENSITY_MUL = HIRES ? 4 : 1;    // trees where this * j < DEN_FOL

// Shadows.
inline constexpr int32_t TREE_SHADOW_BASE = HIRES ? 150 : 75;  // tree bonus: base + r mod span
inline constexpr int32_t TREE_SHADOW_SPAN = HIRES ? 50 : 25;
inline constexpr int32_t SHADOW_DROP = 50;  // per step, in both profiles

// Shading.
inline constexpr int32_t SEA_SHADE_DEPTH = HIRES ? 200 : 100;  // depth per shade step of the sea
inline constexpr int32_t SILT_SHADE_DIV = HIRES ? 400 : 200;   // sand height per shade step

// Isometric view.
inline constexpr int32_t ISO_UNITS_PER_ROW = HIRES ? 256 : 128;  // height units per image row
inline constexpr int32_t TREE_LIFT_SPAN = HIRES ? 100 : 50;      // tree lift: r mod span + base
inline constexpr int32_t TREE_LIFT_BASE = HIRES ? 300 : 150;
inline constexpr int32_t TREE_STROKE = HIRES ? 15 : 7;  // pixels below a tree's pixel

// Preview.
inline constexpr int32_t PREVIEW_STEP = MAP_SIZE / 256;  // image pixels per screen pixel

// Export.
inline constexpr int32_t BMP_PIXEL_BYTES = MAP_SIZE * MAP_SIZE;
inline constexpr int32_t BMP_FILE_BYTES = 54 + 1024 + BMP_PIXEL_BYTES;
