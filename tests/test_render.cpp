// Rendering: the palette, the shade of a cell and the satellite and isometric views.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "land/land.h"
#include "platform/compute/lanes.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "platform/pc/rand_lanes.h"
#include "render/light_lanes.h"
#include "render/light_rule.h"
#include "render/render.h"
#include "tests/support.h"
#include "world/world.h"

using namespace compute;  // the lane types and helpers
using pc::LaneOutput;
using testing_support::Fresh;

using testing_support::Mix;

namespace {

constexpr int32_t N = MAP_SIZE;
// The profile's numbers written out, so that a wrong constant in profile.h shows here.
constexpr int32_t SEA_STEP = HIRES ? 200 : 100;   // depth per shade step of the sea
constexpr int32_t SILT_STEP = HIRES ? 400 : 200;  // sand height per shade step with silt on
constexpr int32_t ROW_UNITS = HIRES ? 256 : 128;  // height units per image row
constexpr int32_t STROKE = HIRES ? 15 : 7;        // tree stroke below the tree's pixel
constexpr uint64_t SATELLITE_DRAWS = HIRES ? 1046529 : 261121;

int32_t& Height(int32_t x, int32_t y) { return MAP[x * MAP_STRIDE + y]; }
int8_t& Code(int32_t x, int32_t y) { return CLR[x * MAP_STRIDE + y]; }
uint8_t Pixel(int32_t u, int32_t v) { return FNL[u * N + v]; }
int8_t CodeOf(int32_t cls, int32_t divisor) { return static_cast<int8_t>(cls * 8 + divisor); }

uint64_t Next(uint64_t s) { return s * pc::RAND_MULT + pc::RAND_INC; }

// A state whose next draw has the speckle value r (the draw mod 100).
uint64_t StateWithSpeckle(int32_t r) {
    uint64_t s = pc::RAND_INITIAL;
    while (pc::rand_output(s) % 100 != r) s = Next(s);
    return s;
}

// Every grid point at height h with code c.
void FillGrid(int32_t h, int8_t c) {
    for (int32_t x = 0; x <= N; ++x)
        for (int32_t y = 0; y <= N; ++y) {
            Height(x, y) = h;
            Code(x, y) = c;
        }
}

// Every class lit and shadowed, over heights from the sea floor to the highest land, with
// neighbour steps from flat to steep in both directions: every rule of the shading and every
// branch of the views meets many cells.
void FillMixed(uint32_t seed) {
    for (int32_t x = 0; x <= N; ++x) {
        for (int32_t y = 0; y <= N; ++y) {
            uint32_t m = Mix(seed ^ static_cast<uint32_t>(x * 7919 + y * 104729));
            // Smooth ground plus a roughness that changes from region to region.
            int32_t base = (x * 23 + y * 17) % (HGHT_CEIL / 2) + HGHT_CEIL / 8;
            int32_t rough = static_cast<int32_t>(1u << ((x / 64 + y / 64) % 12));
            int32_t h = base + static_cast<int32_t>(m % static_cast<uint32_t>(rough)) - rough / 2;
            if (h < 0) h = 0;
            if (h >= HGHT_CEIL) h = HGHT_CEIL - 1;
            Height(x, y) = h;
            // Most blocks scatter the classes; some hold open water only, as the sea does, and
            // some hold trees only, as a forest does.
            int32_t block = (x / 64 * 3 + y / 64) % 5;
            int32_t cls = block == 0   ? CL_SEA
                          : block == 1 ? CL_TREE1 + static_cast<int32_t>((m >> 20) % 2)
                                       : static_cast<int32_t>((m >> 20) % 8);
            Code(x, y) = CodeOf(cls, 1 + static_cast<int32_t>((m >> 24) % 2));
        }
    }
}

// The isometric projection of a cell, written out as the integer forms of the view.
int32_t IsoColumn(int32_t x, int32_t y) { return (N + x - y) / 2; }
int32_t IsoGround(int32_t x, int32_t y) { return N / 4 + (3 * (x + y)) / 8; }

int32_t TreeCells() {
    int32_t n = 0;
    for (int32_t y = 1; y < N; ++y)
        for (int32_t x = 1; x < N; ++x) {
            int32_t cls = Code(x, y) / 8;
            n += cls == CL_TREE1 || cls == CL_TREE2;
        }
    return n;
}

// The first row of image column u, from the top, that is not BACKDROP; N if there is none.
int32_t TopRow(int32_t u) {
    int32_t v = 0;
    while (v < N && Pixel(u, v) == BACKDROP) ++v;
    return v;
}

// Light's lane rules for the eight cells (x, y) to (x, y + 7), chosen as the views choose them,
// with the draws of the states that follow `state` in the lanes; the palette index of (x, y).
LANE_TARGET int32_t LaneLight(int32_t x, int32_t y, uint64_t state) {
    I32x8 h, hs;
    uint64_t codes;
    std::memcpy(&h, &MAP[x * MAP_STRIDE + y], sizeof h);
    std::memcpy(&hs, &MAP[(x + ldx) * MAP_STRIDE + y + ldy], sizeof hs);
    std::memcpy(&codes, &CLR[x * MAP_STRIDE + y], sizeof codes);
    const I32x8 c = WidenBytes(codes);
    uint64_t states[8];
    for (int32_t k = 0; k < 8; ++k) states[k] = pc::rand_state_after(state, k);
    U64x4 lo, hi;
    std::memcpy(&lo, states, sizeof lo);
    std::memcpy(&hi, states + 4, sizeof hi);
    const I32x8 index =
        AllSeaLanes(c) ? SeaLightLanes(h, c, LEV_SEA)
                       : LightLanes(h, hs, c, LaneOutput(lo, hi), LEV_SEA, LIM_SND, SLT_MOD == 2);
    int32_t first;
    std::memcpy(&first, &index, sizeof first);
    return first;
}

// The shade of a cell, with Light itself or with its lane rules, from the draw in state `state`.
int32_t CellIndex(int32_t x, int32_t y, uint64_t state) {
    if (compute::lanes_on) return LaneLight(x, y, state);
    pc::rand_state = state;
    const int32_t index = Light(x, y);
    EXPECT_EQ(pc::rand_state, Next(state)) << "one draw per call";
    return index;
}

}  // namespace

// Every test of the shading and the views runs twice: with the plain loops, and with the lane
// loops where the machine has them.
using testing_support::BothLoops;

namespace {

std::string LoopsName(const testing::TestParamInfo<bool>& info) {
    return info.param ? "LaneLoops" : "PlainLoops";
}

}  // namespace

// ---- Palette ------------------------------------------------------------------------------------

class Palette : public Fresh {};

TEST_F(Palette, ListedEntriesInTableAndColourTable) {
    struct Row {
        const char* name;
        int entry;
        int red, green, blue;
    };
    const Row rows[] = {
        {"black at the start of the sea ramp", 0, 0, 0, 0},
        {"first step of the sea ramp", 1, 0, 0, 1},
        {"full sea colour", 31, 6, 30, 45},
        {"first step of the surf ramp", 33, 4, 6, 6},
        {"backdrop colour", 34, 9, 13, 13},
        {"full snow colour", 255, 252, 252, 252},
    };
    pc::outportb(pc::DAC_WRITE_INDEX, 0);
    SetupPalette();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint8_t* p = &palette[4 * row.entry];
        EXPECT_EQ(p[0], row.blue);
        EXPECT_EQ(p[1], row.green);
        EXPECT_EQ(p[2], row.red);
        EXPECT_EQ(p[3], 0);
        const uint8_t* dac = pc::adapter().dac[row.entry];
        EXPECT_EQ(dac[0], row.red / 4);
        EXPECT_EQ(dac[1], row.green / 4);
        EXPECT_EQ(dac[2], row.blue / 4);
    }
    EXPECT_EQ(pp, 256);
}

TEST_F(Palette, EveryEntryIsTheRampStepAndEveryPortByteFollowsInOrder) {
    const int ramps[8][3] = {{6, 30, 45},   {154, 206, 214}, {220, 200, 120}, {150, 142, 104},
                             {80, 164, 40}, {62, 110, 2},    {22, 110, 22},   {252, 252, 252}};
    // The palette never sets the write index: starting at 100, entry 0 lands on 100 and the
    // index wraps round to end where it began.
    pc::outportb(pc::DAC_WRITE_INDEX, 100);
    SetupPalette();
    for (int n = 0; n < 256; ++n) {
        SCOPED_TRACE("entry " + std::to_string(n));
        const int* colour = ramps[n / 32];
        int e = n % 32;
        const uint8_t* p = &palette[4 * n];
        EXPECT_EQ(p[2], colour[0] * e / 31);
        EXPECT_EQ(p[1], colour[1] * e / 31);
        EXPECT_EQ(p[0], colour[2] * e / 31);
        EXPECT_EQ(p[3], 0);
        const uint8_t* dac = pc::adapter().dac[(n + 100) % 256];
        EXPECT_EQ(dac[0], p[2] / 4);
        EXPECT_EQ(dac[1], p[1] / 4);
        EXPECT_EQ(dac[2], p[0] / 4);
    }
    EXPECT_EQ(pc::adapter().dac_index, 100);
    EXPECT_EQ(pc::adapter().dac_component, 0);
}

TEST_F(Palette, SecondBuildGivesTheSameBytes) {
    SetupPalette();
    uint8_t first[sizeof palette];
    std::memcpy(first, palette, sizeof palette);
    std::memset(palette, 0xAA, sizeof palette);
    SetupPalette();
    EXPECT_EQ(pp, 256);
    EXPECT_EQ(std::memcmp(first, palette, sizeof palette), 0);
}

TEST_F(Palette, OneRampFillsThirtyTwoEntriesFromPp) {
    std::memset(palette, 0xAA, sizeof palette);
    pc::outportb(pc::DAC_WRITE_INDEX, 7);
    pp = 32;
    SetPalRange(31, 62, 93);  // steps of exactly 1, 2 and 3 per entry
    EXPECT_EQ(pp, 64);
    for (int e = 0; e < 32; ++e) {
        SCOPED_TRACE("step " + std::to_string(e));
        const uint8_t* p = &palette[4 * (32 + e)];
        EXPECT_EQ(p[2], e);
        EXPECT_EQ(p[1], 2 * e);
        EXPECT_EQ(p[0], 3 * e);
        EXPECT_EQ(p[3], 0);
        const uint8_t* dac = pc::adapter().dac[7 + e];
        EXPECT_EQ(dac[0], e / 4);
        EXPECT_EQ(dac[1], 2 * e / 4);
        EXPECT_EQ(dac[2], 3 * e / 4);
    }
    EXPECT_EQ(palette[4 * 31], 0xAA) << "entries before pp untouched";
    EXPECT_EQ(palette[4 * 64], 0xAA) << "entries after the ramp untouched";
    EXPECT_EQ(pc::adapter().dac_index, 7 + 32);
}

// ---- Shade of one cell --------------------------------------------------------------------------

class Shading : public BothLoops {
protected:
    static constexpr int32_t X = 5, Y = 7;
    void SetUp() override {
        BothLoops::SetUp();
        ldx = 1;
        ldy = -1;
    }
    // The index of a cell of class cls at height h whose neighbour towards the sun stands at
    // h - rise, with the speckle value roll; with Light, it checks that it takes exactly one draw.
    int32_t Shade(int32_t cls, int32_t divisor, int32_t h, int32_t rise, int32_t roll) {
        Height(X, Y) = h;
        Height(X + ldx, Y + ldy) = h - rise;
        Code(X, Y) = CodeOf(cls, divisor);
        return CellIndex(X, Y, StateWithSpeckle(roll));
    }
};
INSTANTIATE_TEST_SUITE_P(, Shading, testing::Bool(), LoopsName);

TEST_P(Shading, TableOverClassesSlopesDepthsSpeckleAndShadow) {
    struct Row {
        const char* name;
        int32_t cls, divisor;
        int32_t h;     // height of the cell, relative to the sea level or the sand limit below
        bool at_sand;  // h counts from LIM_SND instead of LEV_SEA
        int32_t rise;  // h minus the height of the neighbour towards the sun
        int32_t r;     // speckle value
        int32_t silt;  // SLT_MOD
        int32_t shade;
    };
    const int32_t D = SEA_STEP, SD = SILT_STEP;
    // clang-format off
    const Row rows[] = {
        // Sea: by depth only, one step per D, never darker than 8.
        {"sea at the surface", CL_SEA, 1, 0, false, 0, 0, 2, 31},
        {"sea just above one depth step", CL_SEA, 1, -(D - 1), false, 0, 0, 2, 31},
        {"sea one depth step down", CL_SEA, 1, -D, false, 0, 0, 2, 30},
        {"sea 22 steps down", CL_SEA, 1, -22 * D, false, 0, 0, 2, 9},
        {"sea just above 23 steps", CL_SEA, 1, -(23 * D - 1), false, 0, 0, 2, 9},
        {"sea 23 steps down", CL_SEA, 1, -23 * D, false, 0, 0, 2, 8},
        {"sea 24 steps down keeps 8", CL_SEA, 1, -24 * D, false, 0, 0, 2, 8},
        {"sea on the floor at height 0", CL_SEA, 1, -DEF_LEV_SEA, false, 0, 0, 2, 8},
        {"sea code above the sea level counts the distance", CL_SEA, 1, D, false, 0, 0, 2, 30},
        {"sea ignores speckle and slope", CL_SEA, 1, 0, false, -500, 99, 2, 31},
        {"sea in shadow at the surface", CL_SEA, 2, 0, false, 0, 0, 2, 15},
        {"sea in shadow at the deepest", CL_SEA, 2, -30 * D, false, 0, 0, 2, 4},
        // Surf: by speckle only.
        {"surf with speckle 0", CL_SURF, 1, -D, false, 0, 0, 2, 6},
        {"surf with speckle 3", CL_SURF, 1, -D, false, 0, 3, 2, 6},
        {"surf with speckle 4", CL_SURF, 1, -D, false, 0, 4, 2, 7},
        {"surf with speckle 99", CL_SURF, 1, -D, false, 0, 99, 2, 30},
        {"surf ignores depth and slope", CL_SURF, 1, -DEF_LEV_SEA, false, 300, 99, 2, 30},
        {"surf in shadow, speckle 99", CL_SURF, 2, -D, false, 0, 99, 2, 15},
        {"surf in shadow, speckle 0", CL_SURF, 2, -D, false, 0, 0, 2, 3},
        // Land: the slope towards the sun, truncated towards zero.
        {"flat grass", CL_GRASS, 1, 1000, false, 0, 0, 2, 15},
        {"flat grass in shadow", CL_GRASS, 2, 1000, false, 0, 0, 2, 7},
        {"grass rising 4 towards the sun", CL_GRASS, 1, 1000, false, -4, 0, 2, 15},
        {"grass rising 5", CL_GRASS, 1, 1000, false, -5, 0, 2, 14},
        {"grass rising 9", CL_GRASS, 1, 1000, false, -9, 0, 2, 14},
        {"grass rising 10", CL_GRASS, 1, 1000, false, -10, 0, 2, 13},
        {"grass rising 74", CL_GRASS, 1, 1000, false, -74, 0, 2, 1},
        {"grass rising 75", CL_GRASS, 1, 1000, false, -75, 0, 2, 0},
        {"grass rising 1000", CL_GRASS, 1, 1000, false, -1000, 0, 2, 0},
        {"grass falling 4", CL_GRASS, 1, 1000, false, 4, 0, 2, 15},
        {"grass falling 5", CL_GRASS, 1, 1000, false, 5, 0, 2, 16},
        {"grass falling 84, raw 31", CL_GRASS, 1, 1000, false, 84, 0, 2, 31},
        {"grass falling 85, raw 32", CL_GRASS, 1, 1000, false, 85, 0, 2, 31},
        {"grass falling 269, raw 68", CL_GRASS, 1, 1000, false, 269, 0, 2, 31},
        {"grass falling 270, raw 69", CL_GRASS, 1, 1000, false, 270, 0, 2, 30},
        {"grass falling 285, raw 72", CL_GRASS, 1, 1000, false, 285, 0, 2, 29},
        {"grass falling 715, raw 158", CL_GRASS, 1, 1000, false, 715, 0, 2, 1},
        {"grass falling 720, raw 159", CL_GRASS, 1, 1000, false, 720, 0, 2, 0},
        {"grass falling 2000", CL_GRASS, 1, 1000, false, 2000, 0, 2, 0},
        {"grass ignores speckle", CL_GRASS, 1, 1000, false, 0, 99, 2, 15},
        {"grass of shade 31 in shadow", CL_GRASS, 2, 1000, false, 80, 0, 2, 15},
        {"grass of shade 16 in shadow", CL_GRASS, 2, 1000, false, 5, 0, 2, 8},
        // Snow: five shades brighter.
        {"flat snow", CL_SNOW, 1, 1000, false, 0, 0, 2, 20},
        {"flat snow in shadow", CL_SNOW, 2, 1000, false, 0, 0, 2, 10},
        {"snow falling 55, raw 31", CL_SNOW, 1, 1000, false, 55, 0, 2, 31},
        {"snow falling 60, raw 32", CL_SNOW, 1, 1000, false, 60, 0, 2, 31},
        {"snow falling 245, raw 69", CL_SNOW, 1, 1000, false, 245, 0, 2, 30},
        {"snow rising 99", CL_SNOW, 1, 1000, false, -99, 0, 2, 1},
        {"snow rising 100", CL_SNOW, 1, 1000, false, -100, 0, 2, 0},
        // Trees lose speckle / 20 before the fold.
        {"flat tree, speckle 0", CL_TREE1, 1, 1000, false, 0, 0, 2, 15},
        {"flat tree, speckle 19", CL_TREE1, 1, 1000, false, 0, 19, 2, 15},
        {"flat tree, speckle 20", CL_TREE1, 1, 1000, false, 0, 20, 2, 14},
        {"flat tree, speckle 99", CL_TREE1, 1, 1000, false, 0, 99, 2, 11},
        {"flat second tree colour, speckle 99", CL_TREE2, 1, 1000, false, 0, 99, 2, 11},
        {"flat tree in shadow, speckle 99", CL_TREE2, 2, 1000, false, 0, 99, 2, 5},
        {"tree raw 33 with speckle 99 stays below the fold", CL_TREE1, 1, 1000, false, 90, 99, 2, 29},
        {"tree raw 33 with speckle 0 folds", CL_TREE1, 1, 1000, false, 90, 0, 2, 31},
        {"tree raw 69 with speckle 0", CL_TREE1, 1, 1000, false, 270, 0, 2, 30},
        {"tree raw 69 with speckle 99 drops to 65", CL_TREE1, 1, 1000, false, 270, 99, 2, 31},
        // Sand darkens with its distance from the sand limit when silt is on.
        {"flat sand at the sand limit", CL_SAND, 1, 0, true, 0, 0, 2, 15},
        {"sand just below one silt step", CL_SAND, 1, SD - 1, true, 0, 0, 2, 15},
        {"sand one silt step above", CL_SAND, 1, SD, true, 0, 0, 2, 14},
        {"sand one silt step below", CL_SAND, 1, -SD, true, 0, 0, 2, 14},
        {"sand three silt steps above", CL_SAND, 1, 3 * SD, true, 0, 0, 2, 12},
        {"sand three silt steps above, silt off", CL_SAND, 1, 3 * SD, true, 0, 0, 1, 15},
        {"sand sixteen silt steps above", CL_SAND, 1, 16 * SD, true, 0, 0, 2, 0},
        {"sand raw 70 without silt", CL_SAND, 1, 0, true, 275, 0, 2, 30},
        {"sand raw 70 less two silt steps, before the fold", CL_SAND, 1, 2 * SD, true, 275, 0, 2, 31},
        {"sand in shadow", CL_SAND, 2, 0, true, 0, 0, 2, 7},
        {"sand ignores speckle", CL_SAND, 1, 0, true, 0, 99, 2, 15},
        {"grass ignores the silt", CL_GRASS, 1, 3 * SD, true, 0, 0, 2, 15},
        // Rock loses speckle / 10 after the fold.
        {"flat rock, speckle 0", CL_ROCK, 1, 1000, false, 0, 0, 2, 15},
        {"flat rock, speckle 9", CL_ROCK, 1, 1000, false, 0, 9, 2, 15},
        {"flat rock, speckle 10", CL_ROCK, 1, 1000, false, 0, 10, 2, 14},
        {"flat rock, speckle 99", CL_ROCK, 1, 1000, false, 0, 99, 2, 6},
        {"rock of raw 3, speckle 29", CL_ROCK, 1, 1000, false, -60, 29, 2, 1},
        {"rock of raw 3, speckle 50", CL_ROCK, 1, 1000, false, -60, 50, 2, 0},
        {"rock raw 32 folds to 31, then speckle 99", CL_ROCK, 1, 1000, false, 85, 99, 2, 22},
        {"rock raw 159, speckle 0", CL_ROCK, 1, 1000, false, 720, 0, 2, 0},
        {"flat rock in shadow, speckle 99", CL_ROCK, 2, 1000, false, 0, 99, 2, 3},
        {"flat rock in shadow, speckle 0", CL_ROCK, 2, 1000, false, 0, 0, 2, 7},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SLT_MOD = row.silt;
        int32_t h = (row.at_sand ? LIM_SND : LEV_SEA) + row.h;
        EXPECT_EQ(Shade(row.cls, row.divisor, h, row.rise, row.r), row.cls * 32 + row.shade);
    }
}

TEST_P(Shading, ReadsTheNeighbourTowardsTheSun) {
    const int32_t h = LEV_SEA + 1000;
    for (int32_t dir = 0; dir < 9; ++dir) {
        if (dir == 4) continue;
        SCOPED_TRACE("sun position " + std::to_string(dir));
        ldx = L_XDIR[dir];
        ldy = L_YDIR[dir];
        for (int32_t dx = -1; dx <= 1; ++dx)
            for (int32_t dy = -1; dy <= 1; ++dy) Height(X + dx, Y + dy) = h + 500;  // shade 0
        Height(X, Y) = h;
        Height(X + ldx, Y + ldy) = h - 50;  // shade 25
        Code(X, Y) = CodeOf(CL_GRASS, 1);
        EXPECT_EQ(CellIndex(X, Y, pc::rand_state), CL_GRASS * 32 + 25);
    }
}

TEST_P(Shading, NeverGivesTheReservedIndices) {
    const int32_t rises[] = {-2000, -80, -75, -10, -1, 0, 1, 80, 85, 270, 700, 720, 5000};
    const int32_t heights[] = {0,       LEV_SEA - 30 * SEA_STEP,  LEV_SEA - 1,  LEV_SEA,
                               LIM_SND, LIM_SND + 20 * SILT_STEP, HGHT_CEIL - 1};
    for (int32_t cls = 0; cls < 8; ++cls)
        for (int32_t divisor = 1; divisor <= 2; ++divisor)
            for (int32_t h : heights)
                for (int32_t rise : rises)
                    for (int32_t roll = 0; roll < 100; roll += 7) {
                        int32_t index = Shade(cls, divisor, h, rise, roll);
                        SCOPED_TRACE("class " + std::to_string(cls) + " divisor " +
                                     std::to_string(divisor) + " index " + std::to_string(index));
                        EXPECT_GE(index, cls * 32);
                        EXPECT_LE(index, cls * 32 + (divisor == 1 ? 31 : 15));
                        EXPECT_FALSE(index <= 3 || (index >= 32 && index <= 34) || index == 63);
                    }
}

// The page takes a shade over its divisor as a product and a shift: exact for every shade a cell
// can have and every divisor a code can carry.
TEST(ShadeQuotient, ByAProductIsTheQuotientForEveryShadeAndDivisor) {
    for (int32_t d = 1; d <= 7; ++d)
        for (int32_t t = 0; t <= 31; ++t)
            EXPECT_EQ(ShadeOverByProduct(t, d), t / d) << t << "/" << d;
}

// ---- The views: the lane loops against the plain ones ---------------------------------------------

struct ViewCase {
    const char* name;
    int32_t dir;  // sun position
    int32_t silt;
    int32_t sea_level, sand_limit;
    uint32_t seed;  // of the mixed landscape, and of the draws taken before the view
    bool real_map;  // the first map of a run instead of the mixed landscape
};

const ViewCase kViewCases[] = {
    {"sun at key 1 with the defaults", 0, 2, DEF_LEV_SEA, DEF_LIM_SND, 1, false},
    {"sun at key 2", 1, 2, DEF_LEV_SEA, DEF_LIM_SND, 2, false},
    {"sun at key 3", 2, 2, DEF_LEV_SEA, DEF_LIM_SND, 3, false},
    {"sun at key 4", 3, 2, DEF_LEV_SEA, DEF_LIM_SND, 4, false},
    {"sun at key 6", 5, 2, DEF_LEV_SEA, DEF_LIM_SND, 5, false},
    {"sun at key 7", 6, 2, DEF_LEV_SEA, DEF_LIM_SND, 6, false},
    {"sun at key 8", 7, 2, DEF_LEV_SEA, DEF_LIM_SND, 7, false},
    {"sun at key 9", 8, 2, DEF_LEV_SEA, DEF_LIM_SND, 8, false},
    {"silt off", 0, 1, DEF_LEV_SEA, DEF_LIM_SND, 9, false},
    {"sea level 0, sand limit at the top", 2, 2, 0, HGHT_CEIL, 10, false},
    {"sea level at the top, sand limit 0", 6, 2, HGHT_CEIL, 0, 11, false},
    {"the first map of a run, sun at key 1", 0, 2, DEF_LEV_SEA, DEF_LIM_SND, 12, true},
    {"the first map of a run, sun at key 8", 7, 2, DEF_LEV_SEA, DEF_LIM_SND, 13, true},
};

// What a view left: the image and the stream's state.
struct ViewOutcome {
    std::vector<uint8_t> image;
    uint64_t stream;
};

using testing_support::LANE_FORMS;
using testing_support::LoopForm;
using testing_support::PLAIN_LOOPS;
using testing_support::Runs;

class ViewLanesAgainstPlain : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        if (!compute::lanes_available) GTEST_SKIP() << "no lane loops on this machine";
    }
    void TearDown() override {
        compute::lanes_on = compute::lanes_available;
        compute::wide_lanes_on = compute::wide_lanes_available;
        Fresh::TearDown();
    }
    // The landscape, the settings and the stream of a case.
    static void Prepare(const ViewCase& c) {
        ldx = L_XDIR[c.dir];
        ldy = L_YDIR[c.dir];
        if (c.real_map) {
            L_DIR = c.dir;
            LandGen();
            Colour();
            Shadow();
        } else {
            FillMixed(c.seed);
        }
        SLT_MOD = c.silt;
        LEV_SEA = c.sea_level;
        LIM_SND = c.sand_limit;
        pc::rand_state = pc::rand_state_after(pc::RAND_INITIAL, c.seed * 1000003u);
    }
    // Runs `view` from the stream state `start`, with the loops of `form` and on `threads`
    // threads, on an image of 1s (Light never gives 1).
    static ViewOutcome Run(void (*view)(), const LoopForm& form, uint64_t start,
                           int32_t threads = 1) {
        compute::lanes_on = form.lanes;
        compute::wide_lanes_on = form.wide;
        testing_support::ThreadsSwitch on(threads);
        pc::rand_state = start;
        std::memset(FNL, 1, sizeof FNL);
        view();
        return {{FNL, FNL + sizeof FNL}, pc::rand_state};
    }
    // The index of the first pixel where two images differ, and how many do; -1 and 0 for none.
    static void Compare(const ViewOutcome& got, const ViewOutcome& want) {
        int32_t wrong = 0, first = -1;
        for (int32_t i = 0; i < N * N; ++i)
            if (got.image[i] != want.image[i]) {
                if (first < 0) first = i;
                ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "first at column " << first / N << " row " << first % N;
    }
    // The plain loops and every build of the lane loops give the same image and leave the
    // stream in the same state, `draws` after the start.
    static void ExpectSameView(void (*view)(), uint64_t draws) {
        const uint64_t start = pc::rand_state;
        const ViewOutcome plain = Run(view, PLAIN_LOOPS, start);
        EXPECT_EQ(plain.stream, pc::rand_state_after(start, draws)) << "plain draws";
        for (const LoopForm& form : LANE_FORMS) {
            if (!Runs(form)) continue;
            SCOPED_TRACE(form.name);
            const ViewOutcome lanes = Run(view, form, start);
            EXPECT_EQ(lanes.stream, plain.stream) << "lane draws";
            Compare(lanes, plain);
        }
    }
};

TEST_F(ViewLanesAgainstPlain, SatelliteGivesThePlainPixelsAndDraws) {
    for (const ViewCase& c : kViewCases) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        ExpectSameView(Render2D, SATELLITE_DRAWS);
    }
}

TEST_F(ViewLanesAgainstPlain, IsometricGivesThePlainPixelsAndDraws) {
    for (const ViewCase& c : kViewCases) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        ExpectSameView(Render3D, SATELLITE_DRAWS + TreeCells());
    }
}

// ---- The views on several threads against one -------------------------------------------------

// The satellite view splits into runs of columns or rows, the isometric view into bands of image
// columns; with 3 and 7 threads their edges fall on odd columns and rows, and the mixed landscape
// puts trees, water and steep ground at every edge. Each view on every thread count, with every
// form of the loops, against the plain loops on one thread.
class ViewThreadsAgainstOne : public ViewLanesAgainstPlain {
protected:
    // Not the parent's SetUp, which skips where there are no lane loops: the plain loops on
    // several threads are compared too.
    void SetUp() override { Fresh::SetUp(); }  // NOLINT(bugprone-parent-virtual-call)
    static void ExpectSameOnEveryThreadCount(void (*view)()) {
        const uint64_t start = pc::rand_state;
        const ViewOutcome serial = Run(view, PLAIN_LOOPS, start);
        for (const LoopForm& form : {PLAIN_LOOPS, LANE_FORMS[0], LANE_FORMS[1]}) {
            if (!Runs(form)) continue;
            for (const int32_t threads : testing_support::kThreadCounts) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << form.name);
                const ViewOutcome parts = Run(view, form, start, threads);
                EXPECT_EQ(parts.stream, serial.stream) << "draws";
                Compare(parts, serial);
            }
        }
    }
};

TEST_F(ViewThreadsAgainstOne, SatelliteGivesTheSerialPixelsAndDraws) {
    for (const ViewCase& c : kViewCases) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        ExpectSameOnEveryThreadCount(Render2D);
    }
}

TEST_F(ViewThreadsAgainstOne, IsometricGivesTheSerialPixelsAndDraws) {
    for (const ViewCase& c : kViewCases) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        ExpectSameOnEveryThreadCount(Render3D);
    }
}

// ---- The satellite view, cell by cell -----------------------------------------------------------

class Satellite : public BothLoops {};
INSTANTIATE_TEST_SUITE_P(, Satellite, testing::Bool(), LoopsName);

// Pixel (x, y) is Light of cell (x, y), the cells taking their draws row by row; image row 0 and
// column 0 are left as they were.
TEST_P(Satellite, EveryPixelIsItsCellsShadeInVisitingOrder) {
    ldx = 1;
    ldy = 1;
    FillGrid(LEV_SEA, CodeOf(CL_SURF, 1));  // surf: its shade is its draw's
    const uint64_t start = pc::rand_state;
    std::memset(FNL, 1, sizeof FNL);  // Light never gives 1
    Render2D();
    EXPECT_EQ(pc::rand_state, pc::rand_state_after(start, SATELLITE_DRAWS));
    const int32_t cells[][2] = {{1, 1}, {2, 1}, {N - 1, 1}, {1, 2}, {N / 2, N / 3}, {N - 1, N - 1}};
    for (const auto& cell : cells) {
        const int32_t x = cell[0], y = cell[1];
        SCOPED_TRACE(testing::Message() << "cell " << x << ", " << y);
        const uint64_t draw = static_cast<uint64_t>(y - 1) * (N - 1) + (x - 1);
        const int32_t roll = pc::rand_output(pc::rand_state_after(start, draw)) % 100;
        EXPECT_EQ(Pixel(x, y), CL_SURF * 32 + roll / 4 + 6);
    }
    for (int32_t k = 0; k < N; ++k) {
        ASSERT_EQ(Pixel(0, k), 1) << "column 0 untouched, row " << k;
        ASSERT_EQ(Pixel(k, 0), 1) << "row 0 untouched, column " << k;
    }
}

// ---- The isometric view, cell by cell -------------------------------------------------------------

class Isometric : public BothLoops {
protected:
    static constexpr uint8_t SEA = 31;  // a lit sea cell at the surface
    void SetUp() override {
        BothLoops::SetUp();
        ldx = -1;
        ldy = 1;
        FillGrid(LEV_SEA, CodeOf(CL_SEA, 1));  // a flat sea at elevation 0 everywhere
    }
    // Raises cell (x, y) by `rows` image rows (plus `extra` height units) and gives it class cls.
    void Raise(int32_t x, int32_t y, int32_t rows, int32_t extra, int32_t cls) {
        Height(x, y) = LEV_SEA + rows * ROW_UNITS + extra;
        Code(x, y) = CodeOf(cls, 1);
    }
};
INSTANTIATE_TEST_SUITE_P(, Isometric, testing::Bool(), LoopsName);

// Where cells land, seen in the image: a cell raised R rows above the flat sea is the only grass,
// and the topmost grass pixel is its own, R rows above its place (below it the gaps fill with
// grass). A cell of the front edge is cut away with everything below it, so its place shows as the
// first empty row under the ground drawn before it; the left corner's column holds just one other
// cell, so a tall tree there gives the column ground to cut. The right corner (N-1, 1) is the only
// cell of the last image column and is always cut away whole (see the flat sea below).
TEST_P(Isometric, ProjectionOfTheCornersAndTheirNeighbours) {
    enum Seen { TOP_OF_GRASS, CUT, CUT_BELOW_TREE };
    struct Row {
        const char* name;
        int32_t x, y, u, v;
        Seen seen;
    };
    // clang-format off
    const Row rows[] = {
        {"back corner (1, 1)", 1, 1, HIRES ? 512 : 256, HIRES ? 256 : 128, TOP_OF_GRASS},
        {"right of the back corner (2, 1)", 2, 1, HIRES ? 512 : 256, HIRES ? 257 : 129,
         TOP_OF_GRASS},
        {"left of the back corner (1, 2)", 1, 2, HIRES ? 511 : 255, HIRES ? 257 : 129,
         TOP_OF_GRASS},
        {"next to the right corner (N-2, 1)", N - 2, 1, HIRES ? 1022 : 510, HIRES ? 639 : 319,
         TOP_OF_GRASS},
        {"next to the left corner (1, N-2)", 1, N - 2, 1, HIRES ? 639 : 319, TOP_OF_GRASS},
        {"next to the front corner (N-2, N-2)", N - 2, N - 2, HIRES ? 512 : 256,
         HIRES ? 1022 : 510, TOP_OF_GRASS},
        {"left corner (1, N-1)", 1, N - 1, 1, HIRES ? 640 : 320, CUT_BELOW_TREE},
        {"front corner (N-1, N-1)", N - 1, N - 1, HIRES ? 512 : 256, HIRES ? 1023 : 511, CUT},
    };
    // clang-format on
    constexpr int32_t R = 8;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FillGrid(LEV_SEA, CodeOf(CL_SEA, 1));
        Raise(row.x, row.y, R, 0, CL_GRASS);
        // A tree 11 rows up (10 and its lift) on the left corner's only neighbour in its column,
        // whose stroke runs past the row the raised corner cuts from.
        if (row.seen == CUT_BELOW_TREE) Raise(1, N - 2, 10, 0, CL_TREE1);
        Render3D();
        const int32_t at = row.v - R;
        if (row.seen == TOP_OF_GRASS) {
            int32_t grass_u = -1, grass_v = N;
            for (int32_t u = 0; u < N; ++u)
                for (int32_t v = 0; v < N; ++v)
                    if (Pixel(u, v) / 32 == CL_GRASS && (grass_u < 0 || v < grass_v)) {
                        EXPECT_TRUE(grass_u < 0 || grass_u == u) << "grass in column " << u;
                        grass_u = u;
                        grass_v = v;
                    }
            EXPECT_EQ(grass_u, row.u);
            EXPECT_EQ(grass_v, at);
        } else {
            EXPECT_NE(Pixel(row.u, at - 1), BACKDROP) << "the ground just above the cut";
            for (int32_t v = at; v < N; ++v) ASSERT_EQ(Pixel(row.u, v), BACKDROP) << "row " << v;
        }
    }
}

TEST_P(Isometric, FlatSeaFillsTheBlockAndLeavesTheRestEmpty) {
    Render3D();
    struct Row {
        const char* name;
        int32_t u;
        int32_t top;  // first row that is not BACKDROP, N for none
        int32_t cut;  // first row of the cleared bottom, N for none
    };
    // clang-format off
    const Row rows[] = {
        {"middle column starts with cell (1, 1)", N / 2, N / 4, N - 2},
        {"column left of the middle starts with cell (1, 2)", N / 2 - 1, N / 4 + 1, N - 2},
        {"first column: cell (1, N-2), cut at cell (1, N-1)", 1, HIRES ? 639 : 319, HIRES ? 640 : 320},
        {"last column holds only the front cell (N-1, 1)", N - 1, N, N},
        {"column 0 is never drawn", 0, N, N},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TopRow(row.u), row.top);
        for (int32_t v = row.top; v < row.cut; ++v) ASSERT_EQ(Pixel(row.u, v), SEA) << "row " << v;
        for (int32_t v = row.cut; v < N; ++v) ASSERT_EQ(Pixel(row.u, v), BACKDROP) << "row " << v;
    }
    for (int32_t u = 0; u < N; ++u) ASSERT_EQ(Pixel(u, 0), BACKDROP) << "row 0, column " << u;
}

TEST_P(Isometric, ElevationLiftsByWholeRows) {
    struct Row {
        const char* name;
        int32_t units;  // height of cell (1, 1) above the sea level
        int32_t top;    // its row in the middle column
    };
    const Row rows[] = {
        {"100 rows up", HIRES ? 25600 : 12800, N / 4 - 100},
        {"just below one row", HIRES ? 255 : 127, N / 4},
        {"one row up", HIRES ? 256 : 128, N / 4 - 1},
        {"below the sea level, drawn at it", -1000, N / 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FillGrid(LEV_SEA, CodeOf(CL_SEA, 1));
        Raise(1, 1, 0, row.units, CL_GRASS);
        Render3D();
        EXPECT_EQ(TopRow(N / 2), row.top);
        EXPECT_EQ(Pixel(N / 2, row.top) / 32, CL_GRASS);
    }
}

TEST_P(Isometric, TreeTakesItsLiftBeforeItsShade) {
    // A tree at (1, 1), then a surf cell at (1, 2) whose draw comes one later than without it;
    // raised one row, the surf cell tops its column where no later cell reaches. The start is
    // chosen so that taking the draws the other way round shows in both colours.
    Code(1, 1) = CodeOf(CL_TREE1, 1);
    Raise(1, 2, 1, 0, CL_SURF);
    const uint64_t surf_draw = N - 1 + 1;  // the whole first row, plus the tree's lift
    uint64_t start = pc::RAND_INITIAL;
    auto speckle = [](uint64_t s, uint64_t k) {
        return pc::rand_output(pc::rand_state_after(s, k)) % 100;
    };
    while (speckle(start, 0) / 20 == speckle(start, 1) / 20 ||
           speckle(start, surf_draw) / 4 == speckle(start, surf_draw - 1) / 4)
        start = Next(start);
    pc::rand_state = start;
    Render3D();
    EXPECT_EQ(pc::rand_state, pc::rand_state_after(start, SATELLITE_DRAWS + 1));
    const uint8_t tree = static_cast<uint8_t>(CL_TREE1 * 32 + 15 - speckle(start, 1) / 20);
    // Any lift (300..399 HiRes, 150..199 LoRes) raises the tree by one row; its stroke shows on
    // the next row, which no later cell of the column reaches.
    EXPECT_EQ(TopRow(N / 2), N / 4 - 1);
    EXPECT_EQ(Pixel(N / 2, N / 4 - 1), tree);
    EXPECT_EQ(Pixel(N / 2, N / 4), tree);
    EXPECT_EQ(Pixel(N / 2, N / 4 + 1), SEA);
    EXPECT_EQ(TopRow(N / 2 - 1), N / 4);
    EXPECT_EQ(Pixel(N / 2 - 1, N / 4), CL_SURF * 32 + 6 + speckle(start, surf_draw) / 4);
}

TEST_P(Isometric, TreeStrokeCoversTheRowsBelowIt) {
    // Raised 16 rows, the tree's pixel and stroke lie over cells drawn before it, and the cells
    // after it start on its ground row.
    Raise(100, 100, 16, 0, CL_TREE1);
    Render3D();
    const int32_t u = IsoColumn(100, 100), g = IsoGround(100, 100);
    const int32_t v = g - 17;
    EXPECT_EQ(Pixel(u, v - 1), SEA);
    EXPECT_EQ(Pixel(u, v) / 32, CL_TREE1);
    for (int32_t k = 1; k <= STROKE; ++k) EXPECT_EQ(Pixel(u, v + k), Pixel(u, v)) << "stroke " << k;
    EXPECT_EQ(Pixel(u, v + STROKE + 1), SEA);
}

TEST_P(Isometric, TreeStrokeStopsAtTheBottomRow) {
    struct Row {
        const char* name;
        int32_t x, y;
        int32_t row;  // the tree's pixel
    };
    const Row rows[] = {
        {"tree on row N-4, three stroke pixels", N - 3, N - 3, N - 4},
        {"tree on row N-3, two stroke pixels", N - 2, N - 3, N - 3},
        {"front-edge tree on row N-2, one stroke pixel", N - 1, N - 1, N - 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FillGrid(LEV_SEA, CodeOf(CL_SEA, 1));
        Code(row.x, row.y) = CodeOf(CL_TREE1, 1);
        ASSERT_EQ(IsoColumn(row.x, row.y), N / 2);
        ASSERT_EQ(IsoGround(row.x, row.y) - 1, row.row);
        Render3D();
        // A stroke running on would go into the top of the next column, which is sky.
        for (int32_t v = 0; v <= STROKE; ++v)
            ASSERT_EQ(Pixel(N / 2 + 1, v), BACKDROP) << "next column, row " << v;
        if (row.row < N - 2) {
            EXPECT_EQ(Pixel(N / 2, row.row) / 32, CL_TREE1);
        }
        EXPECT_EQ(Pixel(N / 2, N - 2), BACKDROP) << "the front edge cuts below";
        EXPECT_EQ(Pixel(N / 2, N - 1), BACKDROP);
    }
}

TEST_P(Isometric, FrontEdgeClearsItsColumnFromItsPixelDown) {
    struct Row {
        const char* name;
        int32_t x, y;
        bool front;
    };
    const Row rows[] = {
        {"cell on the edge x = N-1", N - 1, N / 2, true},
        {"cell on the edge y = N-1", N / 2, N - 1, true},
        {"cell next to the edge, x = N-2", N - 2, N / 2, false},
        {"cell next to the edge, y = N-2", N / 2, N - 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FillGrid(LEV_SEA, CodeOf(CL_SEA, 1));
        Raise(row.x, row.y, 50, 0, CL_GRASS);
        Render3D();
        const int32_t u = IsoColumn(row.x, row.y), v = IsoGround(row.x, row.y) - 50;
        EXPECT_EQ(Pixel(u, v - 1), SEA) << "cells behind it stay";
        if (row.front) {
            for (int32_t k = v; k < N; ++k) ASSERT_EQ(Pixel(u, k), BACKDROP) << "row " << k;
        } else {
            EXPECT_EQ(Pixel(u, v) / 32, CL_GRASS);
            EXPECT_EQ(Pixel(u, v + 1), SEA) << "no clearing below an inner cell";
        }
    }
}

TEST_P(Isometric, GapsTakeTheColourAboveDownToTheLowestDrawnPixel) {
    // Column N-2 holds five cells: (N-3, 1) and (N-2, 1) raised to P and Q, (N-2, 2) cut off by
    // the front-edge cells (N-1, 2) and (N-1, 3). Top down it reads, before the gaps are filled,
    // BACKDROP..., P, BACKDROP, BACKDROP, Q, BACKDROP...
    const int32_t u = N - 2;
    ASSERT_EQ(IsoColumn(N - 3, 1), u);
    ASSERT_EQ(IsoColumn(N - 2, 1), u);
    const int32_t p = IsoGround(N - 3, 1) - 39, q = IsoGround(N - 2, 1) - 36;
    ASSERT_EQ(q, p + 3);
    Raise(N - 3, 1, 39, 0, CL_GRASS);
    Raise(N - 2, 1, 36, 0, CL_SAND);
    Render3D();
    for (int32_t v = 0; v < p; ++v) ASSERT_EQ(Pixel(u, v), BACKDROP) << "sky, row " << v;
    EXPECT_EQ(Pixel(u, p) / 32, CL_GRASS);
    EXPECT_EQ(Pixel(u, p + 1), Pixel(u, p));
    EXPECT_EQ(Pixel(u, p + 2), Pixel(u, p));
    EXPECT_EQ(Pixel(u, q) / 32, CL_SAND);
    for (int32_t v = q + 1; v < N; ++v) ASSERT_EQ(Pixel(u, v), BACKDROP) << "below Q, row " << v;
}
