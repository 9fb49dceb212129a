// The BMP export of the whole picture to VEXORA00.BMP .. VEXORA99.BMP in the current directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/compute/lanes.h"
#include "platform/host/memory.h"
#include "platform/host/safe_file.h"
#include "platform/pc/pc.h"
#include "present/present.h"
#include "present/terrain.h"
#include "render/render.h"
#include "world/world.h"

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t FILE_LIMIT = 100;

// The rows of OPT lie MAP_SIZE bytes apart, so moving the picture byte by byte, column by
// column, would write to a new cache line with every byte. It moves in blocks of 16 x 16 held
// in registers instead; every byte lands where the column-by-column loop would put it.
using Bytes16 = compute::U8x16;
static_assert(N % 16 == 0);

// Block x0..x0+15, y0..y0+15 of FNL: OPT[(N - 1 - y) * N + x] = FNL[x * N + y].
inline void FlipBlock(int32_t x0, int32_t y0) {
    Bytes16 line[16];
    for (int32_t k = 0; k < 16; ++k) std::memcpy(&line[k], FNL + (x0 + k) * N + y0, 16);
        // Each round interleaves line k with line k + 8. A byte's place, as four line bits and four
        // column bits, rotates by one bit per round: after four rounds lines and columns have
        // changed places, and line k holds image row y0 + k.
#pragma GCC unroll 4
    for (int round = 0; round < 4; ++round) {
        Bytes16 next[16];
#pragma GCC unroll 8
        for (int32_t k = 0; k < 8; ++k) {
            next[2 * k] = LANE_SHUFFLE(line[k], line[k + 8], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                       21, 6, 22, 7, 23);
            next[2 * k + 1] = LANE_SHUFFLE(line[k], line[k + 8], 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                           28, 13, 29, 14, 30, 15, 31);
        }
#pragma GCC unroll 16
        for (int32_t k = 0; k < 16; ++k) line[k] = next[k];
    }
    for (int32_t k = 0; k < 16; ++k) std::memcpy(OPT + (N - 1 - (y0 + k)) * N + x0, &line[k], 16);
}

// Every failure of a save is the one the user knows: the picture could not be written. Nothing of
// ours stays behind, and the run ends without its farewell.
// With the terrain's files, the one named is the file that failed, and none of the save's files
// takes its name: the older ones stay as they were.
[[noreturn]] void FileError(const char* name) {
    host::discard_file();
    SetTextMode();
    std::printf("File Error - couldn't write %s\n", name);
    host::report_file_error(name);
    std::exit(1);
}

// The picture, finished, then the terrain's files beside it; all of them take their names
// together at the end.
void SaveWithTerrain(bool written) {
    if (!written || !host::finish_file()) FileError(fname);
    char height_png[32], height_raw[32], materials[32], mesh[32];
    TerrainNames(fname, height_png, height_raw, materials, mesh);
    if (!SaveTerrainMaps(height_png, height_raw, materials) || !SaveTerrainMesh(mesh) ||
        !host::commit_files()) {
        static char failed[64];
        std::snprintf(failed, sizeof failed, "%s", host::file_name());
        FileError(failed);
    }
}

}  // namespace

void SaveImage() {
    // A fresh colour table for the file. The write index is left where it stands: after the full
    // load on entering Preview mode it is back at entry 0, so the screen keeps its colours.
    SetupPalette();

    // In HiRes OPT lies in the ordinary pages after the grids' huge pages and is first touched
    // here: one call gives it all of them, where the flip would take a page fault for every
    // 4 KB of it. Where it lies in a huge page (LoRes) its pages are there already.
    host::populate_pages(OPT, sizeof OPT);

    // BMP rows run bottom-up: OPT[j * N + x] = FNL[x * N + (N - 1 - j)], file row j being
    // picture row N - 1 - j.
    for (int32_t x0 = 0; x0 < N; x0 += 16)
        for (int32_t y0 = 0; y0 < N; y0 += 16) FlipBlock(x0, y0);

    fname[6] = static_cast<char>('0' + fno / 10);
    fname[7] = static_cast<char>('0' + fno % 10);

    // The picture takes its name only once it is complete; an older picture of that name stays
    // as it was when the save fails.
    if (!host::create_file(fname)) FileError(fname);
    bool written = host::write_file_block(bmphead1, sizeof bmphead1) &&
                   host::write_file_block(bmphead2, sizeof bmphead2) &&
                   host::write_file_block(bmphead3, sizeof bmphead3) &&
                   host::write_file_block(palette, sizeof palette) &&
                   host::write_file_block(OPT, sizeof OPT);
    if (terrain_on)
        SaveWithTerrain(written);
    else if (!written || !host::close_file())
        FileError(fname);

    ++fno;
    host::picture_saved(fname, fno >= FILE_LIMIT);
    if (fno >= FILE_LIMIT) {
        SetTextMode();
        std::printf("BMP file limit reached!\n");
        vomode = 0;
    }
}
