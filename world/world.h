// The world state: the settings, the flags and counters of the control loop, the grids that the
// landscape stages fill one after another, and the buffers of the screen and the export. All of
// it is static storage that lives for the whole run; world.cpp holds the definitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host/memory.h"
#include "platform/pc/pc.h"
#include "world/profile.h"

// ---- Settings (changed only by the steppers and the reset of the control loop) ---------------
extern int32_t L_DIR;     // sun position, index into L_XDIR / L_YDIR: 0..8, never 4
extern int32_t MIN_HGHT;  // lower end of the seed heights
extern int32_t MAX_HGHT;  // upper end of the seed heights
extern int32_t LEV_SEA;   // sea level
extern int32_t LIM_SND;   // sand limit
extern int32_t LIM_FOL;   // foliage limit
extern int32_t LIM_GRS;   // grass limit
extern int32_t LEV_SNW;   // snow level
extern int32_t DEN_FOL;   // tree density in percent, 5..100
extern int32_t SLT_MOD;   // silt: 1 off, 2 on
extern int32_t rendmd;    // render mode: 1 Satellite 2D, 2 Isometric 3D

// The defaults of the settings that do not depend on the profile (those that do are in
// profile.h): each run starts with them, and the key 0 (ResetVals) brings them back. rendmd
// starts as Satellite 2D and keeps its value on a reset.
inline constexpr int32_t DEF_L_DIR = 0;  // the sun at the lower left
inline constexpr int32_t DEF_DEN_FOL = 60;
inline constexpr int32_t DEF_SLT_MOD = 2;  // silt on
inline constexpr int32_t START_RENDMD = 1;

// ---- Sun table: the step from a cell towards the sun, laid out like the numeric keypad --------
extern const int32_t L_XDIR[9];
extern const int32_t L_YDIR[9];

// ---- Flags, counters and small state ------------------------------------------------------------
extern int32_t vomode;    // screen mode: 1 Direct (text), 2 Preview (graphics), 0 end of the run
extern int32_t frstmp;    // 1 until the first pipeline run of the run
extern int32_t fno;       // number of the next image file, 0..99 when a save begins
extern char fname[13];    // name of the next image file; characters 6 and 7 are its digits
extern uint8_t keychr;    // the last key code read, upper-cased
extern int32_t ldx, ldy;  // sun direction of the current pipeline run
extern uint8_t* scrptr;   // the 64000 bytes of the graphics frame buffer
extern int32_t pp;        // the next palette entry to fill
extern pc::REGS r;        // registers for the BIOS video service

// How every run starts: in Direct mode, before the first pipeline run, saving to VEXORA00.BMP.
inline constexpr int32_t START_VOMODE = 1;
inline constexpr int32_t START_FRSTMP = 1;
inline constexpr int32_t START_FNO = 0;
#define START_FNAME "VEXORA00.BMP"  // a literal, so that fname can start as it

// ---- Grids and buffers --------------------------------------------------------------------------
// MAP and CLR: cell (x, y) at x * MAP_STRIDE + y, 0 <= x, y <= MAP_SIZE; index MAP_SIZE + 1 in
// either direction is never written and holds 0.
inline constexpr int32_t GRID_CELLS = MAP_STRIDE * MAP_STRIDE;
extern int32_t MAP[GRID_CELLS];  // heights
extern int8_t CLR[GRID_CELLS];   // cell codes: material class * 8 + light divisor (1 lit, 2 shadow)
// FNL: the final picture, pixel (x, y) at x * MAP_SIZE + y (column by column, row 0 at the top).
extern uint8_t FNL[MAP_SIZE * MAP_SIZE];
// OPT: the picture in the order of a BMP file, bottom row first.
extern uint8_t OPT[MAP_SIZE * MAP_SIZE];
extern uint8_t scrbuf[64000];  // the preview screen, composed before the one block copy
extern uint8_t palette[1024];  // 256 entries of blue, green, red, 0

// Scratch of the stages that lies with the grids, after scrbuf (below). NEXT_LINES: the height
// map's smoothing keeps the first line of each of its parts but the first as it stood unsmoothed,
// for the part before it (land/landgen.cpp).
inline constexpr int32_t NEXT_LINES_PARTS = 64;
extern int32_t NEXT_LINES[NEXT_LINES_PARTS][MAP_STRIDE];

// The grids above, MAP to scrbuf, and then NEXT_LINES lie in that order from a huge page
// boundary. main has the first GRID_BLOCK_BYTES of them backed by huge pages, which take one page
// fault where ordinary pages take 512 (host::prefer_huge_pages): every whole huge page that they
// fill. What they leave over (1.3 MB of vexorahi's 7.3 MB) stays in ordinary pages: a huge page
// there, resident whole, cost 1 MB of memory for a twentieth of a SPACE RETURN. vexoralo's grids
// (1.9 MB) fill no huge page, so they are padded to one, which saves a sixth of its run for 200 KB.
// The plain build and the sanitizers' build (whose guard zones sit between the grids) keep the
// grids apart in ordinary pages; GRID_BLOCK_BYTES is 0 there, and in the page (WebAssembly has
// only its one linear memory, with no pages to ask for).
//
// In the block a gap lies between OPT and scrbuf, so that scrbuf does not start a whole number of
// megabytes after FNL: the preview's copy from FNL into scrbuf would then read and write the same
// cache sets, and take a fifth longer.
inline constexpr size_t SCRBUF_GAP = 2048;
#if defined(VEXORA_PLAIN) || defined(__SANITIZE_ADDRESS__) || defined(__EMSCRIPTEN__)
#define VEXORA_GRID_BLOCK 0
inline constexpr size_t GRID_BLOCK_BYTES = 0;
#else
#define VEXORA_GRID_BLOCK 1
inline constexpr size_t GRID_DATA_BYTES = sizeof MAP + sizeof CLR + sizeof FNL + sizeof OPT +
                                          SCRBUF_GAP + sizeof scrbuf + sizeof NEXT_LINES;
inline constexpr size_t GRID_WHOLE_HUGE_PAGES = GRID_DATA_BYTES / host::HUGE_PAGE_BYTES;
inline constexpr size_t GRID_BLOCK_BYTES =
    (GRID_WHOLE_HUGE_PAGES > 0 ? GRID_WHOLE_HUGE_PAGES : 1) * host::HUGE_PAGE_BYTES;
inline constexpr size_t GRID_PADDING_BYTES =
    GRID_BLOCK_BYTES > GRID_DATA_BYTES ? GRID_BLOCK_BYTES - GRID_DATA_BYTES : 0;
#endif
extern const uint8_t bmphead1[18];  // the 54-byte BMP header of the profile, in three blocks
extern const uint8_t bmphead2[18];
extern const uint8_t bmphead3[18];

// ---- Material classes and the empty colour, shared by the stages ------------------------------
// A cell code is class * 8 + light divisor; a palette index is class * 32 + shade.
inline constexpr int32_t CL_SEA = 0;
inline constexpr int32_t CL_SURF = 1;
inline constexpr int32_t CL_SAND = 2;
inline constexpr int32_t CL_ROCK = 3;
inline constexpr int32_t CL_GRASS = 4;
inline constexpr int32_t CL_TREE1 = 5;
inline constexpr int32_t CL_TREE2 = 6;
inline constexpr int32_t CL_SNOW = 7;
inline constexpr uint8_t BACKDROP = 34;  // empty pixels of the isometric view; no cell gets it
