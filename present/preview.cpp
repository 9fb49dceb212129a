// The graphics preview: entering Preview mode and the window of the picture on the screen.
#include <cstring>

// The one include up the layers (doc/development.md): entering Preview mode runs the pipeline,
// which control/ drives.
#include "control/control.h"
#include "platform/pc/pc.h"
#include "present/present.h"
#include "render/render.h"
#include "world/world.h"

namespace {
constexpr int32_t SCREEN_W = 320;
constexpr int32_t SCREEN_BYTES = 64000;
// The window: picture rows 28..226 and columns 1..254 of the every-s-th grid, placed so that
// screen column 32 + j shows column j and screen row i - 28 shows row i. Row 199 and 33 columns
// on either side stay black.
constexpr int32_t WIN_ROW_FIRST = 28, WIN_ROW_LAST = 226;
constexpr int32_t WIN_COL_FIRST = 1, WIN_COL_LAST = 254;
constexpr int32_t WIN_LEFT = 32;
// How many picture columns ahead the window's columns are asked for, in steps of a cache line.
constexpr int32_t FETCH_AHEAD_COLUMNS = 4;
constexpr int32_t CACHE_LINE = 64;
}  // namespace

void SetGraphMode() {
    r.h.ah = 0x00;
    r.h.al = pc::MODE_GRAPHICS;
    pc::int86(0x10, &r, &r);
    // The colour table is loaded in one go from entry 0, with nothing in between.
    pc::disable();
    pc::outportb(pc::DAC_WRITE_INDEX, 0);
    SetupPalette();
    pc::enable();
    // The one call up: the pipeline driver of control/, as the last part of entering Preview mode.
    NewLand(frstmp == 1 ? 1 : 2);
}

void DisplayRender() {
    constexpr int32_t s = PREVIEW_STEP;
    std::memset(scrbuf, 0, sizeof scrbuf);
    // scrbuf (c, r) = FNL (s * (c - 32), s * (r + 28)). Column by column, because FNL is stored
    // that way: along a screen row the picture's bytes lie s * MAP_SIZE apart, all in the same
    // few cache sets, and reading them row by row would miss the cache on almost every pixel.
    //
    // A column's bytes are a few cache lines in a row, which the processor fetches ahead by
    // itself, but the next column starts s * MAP_SIZE further on, so each column is asked for a
    // few columns ahead. The views leave the picture in the caches of every CPU that drew a part
    // of it, and fetching it line by line held the calling thread alone for about 50 us a key on
    // 8 threads, 30 us asked for ahead; on one thread 57 against 32 us (doc/speed.md).
    for (int32_t j = WIN_COL_FIRST; j <= WIN_COL_LAST; ++j) {
        const uint8_t* column = FNL + (s * j) * MAP_SIZE;
        uint8_t* at = scrbuf + WIN_LEFT + j;
        if (j + FETCH_AHEAD_COLUMNS <= WIN_COL_LAST) {
            const uint8_t* ahead = column + FETCH_AHEAD_COLUMNS * s * MAP_SIZE;
            for (int32_t i = s * WIN_ROW_FIRST; i <= s * WIN_ROW_LAST; i += CACHE_LINE)
                __builtin_prefetch(ahead + i);
        }
        for (int32_t i = WIN_ROW_FIRST; i <= WIN_ROW_LAST; ++i)
            at[(i - WIN_ROW_FIRST) * SCREEN_W] = column[s * i];
    }
    // The frame buffer only ever receives a finished screen, in one block of 16000 four-byte words.
    for (int32_t k = 0; k < SCREEN_BYTES; k += 4) std::memcpy(scrptr + k, scrbuf + k, 4);
}
