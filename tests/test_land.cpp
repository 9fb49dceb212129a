// Landscape synthesis: the height map, the surface classes and the shadows, in either profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "control/control.h"
#include "land/land.h"
#include "platform/compute/lanes.h"
#include "platform/pc/rand_lanes.h"
#include "render/render.h"
#include "tests/support.h"
#include "world/world.h"

using namespace compute;  // the lane types and helpers
using pc::LaneOutput;
using pc::LaneStep;
using pc::LaneStepWhere;
using testing_support::Fresh;

namespace {

constexpr int32_t N = MAP_SIZE;

int32_t& Hgt(int32_t x, int32_t y) { return MAP[x * MAP_STRIDE + y]; }
int8_t& Code(int32_t x, int32_t y) { return CLR[x * MAP_STRIDE + y]; }

// True when the stream stands exactly n draws after `before`.
bool DrewExactly(uint64_t before, uint64_t n) {
    return pc::rand_state == pc::rand_state_after(before, n);
}

void SetSun(int32_t dir) {
    L_DIR = dir;
    ldx = L_XDIR[dir];
    ldy = L_YDIR[dir];
}

constexpr int32_t SUNS[] = {0, 1, 2, 3, 5, 6, 7, 8};

// The extra row and column of both grids hold only zeros.
bool ExtraLinesZero() {
    for (int32_t i = 0; i < MAP_STRIDE; ++i)
        if (Hgt(N + 1, i) != 0 || Hgt(i, N + 1) != 0 || Code(N + 1, i) != 0 || Code(i, N + 1) != 0)
            return false;
    return true;
}

// ---- The lane loops against the plain ones ---------------------------------------------------

using testing_support::LANE_FORMS;
using testing_support::LanesSwitch;
using testing_support::LoopForm;
using testing_support::PLAIN_LOOPS;
using testing_support::Runs;

// What a stage left: the grids and the picture it writes and the stream's state.
struct Outcome {
    std::vector<int32_t> map;
    std::vector<int8_t> clr;
    std::vector<uint8_t> fnl;
    uint64_t stream;
};

// Runs `stage` from the stream state `start` on the grids as they are now, with the loops of
// `form` and on `threads` threads, and puts the grids back afterwards as they were before.
Outcome RunFrom(uint64_t start, const LoopForm& form, const std::function<void()>& stage,
                int32_t threads = 1) {
    const std::vector<int32_t> map_before(MAP, MAP + GRID_CELLS);
    const std::vector<int8_t> clr_before(CLR, CLR + GRID_CELLS);
    const std::vector<uint8_t> fnl_before(FNL, FNL + MAP_SIZE * MAP_SIZE);
    LanesSwitch mode(form);
    testing_support::ThreadsSwitch on(threads);
    pc::rand_state = start;
    stage();
    Outcome out{{MAP, MAP + GRID_CELLS},
                {CLR, CLR + GRID_CELLS},
                {FNL, FNL + MAP_SIZE * MAP_SIZE},
                pc::rand_state};
    std::copy(map_before.begin(), map_before.end(), MAP);
    std::copy(clr_before.begin(), clr_before.end(), CLR);
    std::copy(fnl_before.begin(), fnl_before.end(), FNL);
    return out;
}

// The index of the first cell where two grids differ, or -1.
template <typename T>
int32_t FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    for (int32_t i = 0; i < static_cast<int32_t>(a.size()); ++i)
        if (a[i] != b[i]) return i;
    return -1;
}

// On every thread count, with every form of the loops, a stage gives the grids, the picture and
// the stream state of the plain loops on one thread: of the stage's own, or of the steps it
// stands for (`serial_steps`), and then on one thread as well.
void ExpectSameOnEveryThreadCount(const std::function<void()>& stage,
                                  const std::function<void()>& serial_steps = nullptr) {
    const uint64_t start = pc::rand_state;
    const Outcome serial = RunFrom(start, PLAIN_LOOPS, serial_steps ? serial_steps : stage);
    std::vector<int32_t> thread_counts(std::begin(testing_support::kThreadCounts),
                                       std::end(testing_support::kThreadCounts));
    if (serial_steps) thread_counts.insert(thread_counts.begin(), 1);
    for (const LoopForm& form : {PLAIN_LOOPS, LANE_FORMS[0], LANE_FORMS[1]}) {
        if (!Runs(form)) continue;
        for (const int32_t threads : thread_counts) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << form.name);
            const Outcome parts = RunFrom(start, form, stage, threads);
            EXPECT_EQ(parts.stream, serial.stream) << "draws differ";
            EXPECT_EQ(FirstDifference(parts.map, serial.map), -1) << "first differing height";
            EXPECT_EQ(FirstDifference(parts.clr, serial.clr), -1) << "first differing code";
            EXPECT_EQ(FirstDifference(parts.fnl, serial.fnl), -1) << "first differing pixel";
        }
    }
}

// Heights at random over every class from the sea floor to above the foliage limit, a new one
// at every point, with trees wherever the jitter allows: wherever the threads' parts meet there
// is a coast, surf, trees and a step that casts a shadow, and tree bonuses decide many shadows.
void RoughCoast(uint32_t seed) {
    DEN_FOL = 100;
    const uint32_t top = static_cast<uint32_t>(LIM_FOL + 10 * HGHT_STEP);
    for (int32_t x = 0; x <= N; ++x)
        for (int32_t y = 0; y <= N; ++y)
            Hgt(x, y) = static_cast<int32_t>(
                testing_support::Mix(seed ^ static_cast<uint32_t>(x * 7919 + y * 104729)) % top);
}

// Every build of the lane loops gives the plain loops' grids and leaves the stream in the same
// state.
void ExpectSameOutcome(const std::function<void()>& stage) {
    const uint64_t start = pc::rand_state;
    const Outcome plain = RunFrom(start, PLAIN_LOOPS, stage);
    for (const LoopForm& form : LANE_FORMS) {
        if (!Runs(form)) continue;
        SCOPED_TRACE(form.name);
        const Outcome lanes = RunFrom(start, form, stage);
        EXPECT_EQ(lanes.stream, plain.stream) << "draws differ";
        EXPECT_EQ(FirstDifference(lanes.map, plain.map), -1) << "first differing height";
        EXPECT_EQ(FirstDifference(lanes.clr, plain.clr), -1) << "first differing code";
    }
}

}  // namespace

// Every stage test runs twice: with the plain loops, and with the lane loops where the machine
// has them.
class LandStage : public testing_support::BothLoops {};

std::string LoopsName(const testing::TestParamInfo<bool>& info) {
    return info.param ? "LaneLoops" : "PlainLoops";
}

// The lane loops against the plain ones, on the same start.
class LanesAgainstPlain : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        if (!compute::lanes_available) GTEST_SKIP() << "no lane loops on this machine";
    }
};

// ---- The lane toolkit ---------------------------------------------------------------------------

namespace {

// The toolkit's stream helpers on the states `first` .. `first` + 7 (one draw apart), lane by
// lane, as the serial stream would give them.
struct LaneStream {
    int32_t four[4], eight[8];          // LaneOutput of four and of eight states
    uint64_t one[4], jump[4], some[8];  // LaneStep by one draw, by `n` draws, and where `mask`
};
LANE_TARGET LaneStream LaneStreamOf(uint64_t first, uint64_t n, uint32_t mask) {
    uint64_t states[8];
    for (int32_t k = 0; k < 8; ++k) states[k] = pc::rand_state_after(first, k);
    U64x4 lo, hi;
    std::memcpy(&lo, states, sizeof lo);
    std::memcpy(&hi, states + 4, sizeof hi);
    LaneStream out;
    const I32x4 four = LaneOutput(lo);
    const I32x8 eight = LaneOutput(lo, hi);
    const U64x4 one = LaneStep(lo), jump = LaneStep(lo, pc::rand_jump(n));
    int32_t mask_lanes[8];
    for (int32_t k = 0; k < 8; ++k) mask_lanes[k] = (mask >> k & 1) ? -1 : 0;
    I32x8 m;
    std::memcpy(&m, mask_lanes, sizeof m);
    LaneStepWhere(m, lo, hi);
    std::memcpy(out.four, &four, sizeof out.four);
    std::memcpy(out.eight, &eight, sizeof out.eight);
    std::memcpy(out.one, &one, sizeof out.one);
    std::memcpy(out.jump, &jump, sizeof out.jump);
    std::memcpy(out.some, &lo, sizeof lo);
    std::memcpy(out.some + 4, &hi, sizeof hi);
    return out;
}

// The same for sixteen states in two of AVX-512's registers: their draws, and the first eight
// states `n` draws on. (Elsewhere never called: wide_lanes_available is false.)
struct WideStream {
    int32_t sixteen[16];
    uint64_t jump[8];
};
LANE_WIDE_TARGET WideStream WideStreamOf(uint64_t first, uint64_t n) {
    WideStream out{};
#if defined(__x86_64__)
    uint64_t states[16];
    for (int32_t k = 0; k < 16; ++k) states[k] = pc::rand_state_after(first, k);
    U64x8 lo, hi;
    std::memcpy(&lo, states, sizeof lo);
    std::memcpy(&hi, states + 8, sizeof hi);
    const I32x16 sixteen = LaneOutput(lo, hi);
    const U64x8 jump = LaneStep(lo, pc::rand_jump(n));
    std::memcpy(out.sixteen, &sixteen, sizeof out.sixteen);
    std::memcpy(out.jump, &jump, sizeof out.jump);
#else
    (void)first;
    (void)n;
#endif
    return out;
}

LANE_TARGET int32_t LaneRemainder(int32_t r, int32_t m) {
    return LaneMod(I32x4{r, r, r, r}, I32x4{1, m, m, m})[1];
}

}  // namespace

class LaneToolkit : public testing::Test {
protected:
    void SetUp() override {
        if (!compute::lanes_available) GTEST_SKIP() << "no lane loops on this machine";
    }
};

// Every rotation of the output (the top five bits of the state) comes up among a few thousand
// states; the jumps and masks vary with the state.
TEST_F(LaneToolkit, StreamInLanesGivesTheSerialDrawsAndStates) {
    uint64_t first = pc::RAND_INITIAL;
    for (int32_t round = 0; round < 4000; ++round, first = pc::rand_state_after(first, 3)) {
        const uint64_t n = first >> 40;
        const uint32_t mask = static_cast<uint32_t>(first >> 7) & 0xff;
        const LaneStream got = LaneStreamOf(first, n, mask);
        if (compute::wide_lanes_available) {
            const WideStream wide = WideStreamOf(first, n);
            for (int32_t k = 0; k < 16; ++k) {
                const uint64_t state = pc::rand_state_after(first, k);
                ASSERT_EQ(wide.sixteen[k], pc::rand_output(state)) << "sixteen lanes, lane " << k;
                if (k < 8) {
                    ASSERT_EQ(wide.jump[k], pc::rand_state_after(state, n))
                        << "jump of eight in one, lane " << k;
                }
            }
        }
        for (int32_t k = 0; k < 8; ++k) {
            const uint64_t state = pc::rand_state_after(first, k);
            ASSERT_EQ(got.eight[k], pc::rand_output(state)) << "eight lanes, lane " << k;
            ASSERT_EQ(got.some[k], (mask >> k & 1) ? pc::rand_state_after(state, 1) : state)
                << "masked step, lane " << k;
            if (k >= 4) continue;
            ASSERT_EQ(got.four[k], pc::rand_output(state)) << "four lanes, lane " << k;
            ASSERT_EQ(got.one[k], pc::rand_state_after(state, 1)) << "one step, lane " << k;
            ASSERT_EQ(got.jump[k], pc::rand_state_after(state, n)) << "jump, lane " << k;
        }
    }
}

TEST_F(LaneToolkit, RemainderEqualsThePlainRemainderForEveryModulusOfTheSynthesis) {
    for (int32_t m = 1; m <= HGHT_CEIL + 1; ++m) {
        const int32_t top = 2147483647 / m * m;
        const int32_t rs[] = {0, 1, m - 1, m, 2 * m - 1, top - 1, top, 2147483647, 2147483646};
        for (int32_t draw : rs) {
            if (draw < 0) continue;
            ASSERT_EQ(LaneRemainder(draw, m), draw % m) << draw << " mod " << m;
        }
    }
}

// ---- Whole runs against the reference draw counts -----------------------------------------------

class LandChain : public LandStage {};
INSTANTIATE_TEST_SUITE_P(, LandChain, testing::Bool(), LoopsName);

// The pipeline runs of recorded key scripts (no idle polls), with the view's draws skipped in
// between. Every stage's count must match, and Shadow's depends on all the heights and trees.
TEST_P(LandChain, DrawCountsOfRecordedRuns) {
    struct Step {
        int32_t level;    // 1: new map, 2: classes and shadows only
        int32_t sun;      // L_DIR of the run
        int32_t sand_up;  // key W before the run: the sand limit one step up
        uint64_t shadow_hi, shadow_lo;
    };
    struct Script {
        const char* keys;
        std::vector<Step> runs;
    };
    const Script scripts[] = {
        {"SPACE BACKSPACE", {{1, 0, 0, 80729, 79988}, {1, 0, 0, 61578, 93129}}},
        {"SPACE 3 W", {{1, 0, 0, 80729, 79988}, {2, 2, 0, 80628, 79843}, {2, 2, 1, 77858, 76671}}},
    };
    const uint64_t view_draws = HIRES ? 1046529 : 261121;
    for (const int32_t threads : {1, 3, 4})
        for (const Script& script : scripts) {
            SCOPED_TRACE(testing::Message() << script.keys << ", " << threads << " threads");
            testing_support::ThreadsSwitch on(threads);
            testing_support::fresh_machine();
            bool first = true;
            for (const Step& run : script.runs) {
                if (!first) pc::rand_advance(view_draws);
                first = false;
                SetSun(run.sun);
                LIM_SND += run.sand_up * HGHT_STEP;
                uint64_t at = pc::rand_state;
                if (run.level == 1) {
                    LandGen();
                    EXPECT_TRUE(DrewExactly(at, HIRES ? 3151873 : 789505)) << "LandGen draws";
                    at = pc::rand_state;
                }
                Colour();
                EXPECT_TRUE(DrewExactly(at, static_cast<uint64_t>(N + 1) * (N + 1)))
                    << "Colour draws";
                at = pc::rand_state;
                Shadow();
                EXPECT_TRUE(DrewExactly(at, HIRES ? run.shadow_hi : run.shadow_lo))
                    << "Shadow draws";
            }
            EXPECT_TRUE(ExtraLinesZero());
        }
}

// ---- Terrain synthesis --------------------------------------------------------------------------

class TerrainSynthesis : public LandStage {};
INSTANTIATE_TEST_SUITE_P(, TerrainSynthesis, testing::Bool(), LoopsName);

namespace {

// Height ranges and starting points of the stream that every faster form of the synthesis must
// follow exactly.
struct HeightCase {
    const char* name;
    uint64_t idle;  // draws taken before the synthesis
    int32_t min_hght, max_hght;
};
const HeightCase kHeightCases[] = {
    {"defaults from the fixed start", 0, DEF_MIN_HGHT, DEF_MAX_HGHT},
    {"defaults after some idle polls", 12345, DEF_MIN_HGHT, DEF_MAX_HGHT},
    {"narrowest range at the bottom", 7, 0, HGHT_GAP},
    {"widest range", 99, 0, HGHT_CEIL},
    {"narrowest range at the top", 3, HGHT_CEIL - HGHT_GAP, HGHT_CEIL},
};

// The case's height range, and the stream `idle` draws past its start.
void StartFrom(const HeightCase& c) {
    MIN_HGHT = c.min_hght;
    MAX_HGHT = c.max_hght;
    pc::rand_reset();
    pc::rand_advance(c.idle);
}

}  // namespace

// Both builds of the lane loops where the processor has the 64-bit multiply, AVX2's alone
// where it has not (ExpectSameOutcome).
TEST_F(LanesAgainstPlain, GiveThePlainHeightsAndDraws) {
    for (const HeightCase& c : kHeightCases) {
        SCOPED_TRACE(c.name);
        StartFrom(c);
        ExpectSameOutcome(LandGen);
    }
}

// The nine seeds that survive the first pass bound every height, and the eight on the grid's
// edges keep their heights since the edges are not smoothed.
TEST_P(TerrainSynthesis, SeedsBoundTheMapAndEdgeSeedsStay) {
    const uint64_t idles[] = {0, 1, 1000};
    for (uint64_t idle : idles) {
        SCOPED_TRACE(idle);
        pc::rand_reset();
        pc::rand_advance(idle);
        int32_t seed[5][5];
        for (int32_t k = 0; k < 25; ++k)
            seed[k % 5][k / 5] =
                MIN_HGHT +
                pc::rand_output(pc::rand_state_after(pc::rand_state, k)) % (MAX_HGHT - MIN_HGHT);
        LandGen();
        int32_t lo = HGHT_CEIL, hi = 0;
        for (int32_t i = 0; i <= 4; i += 2)
            for (int32_t j = 0; j <= 4; j += 2) {
                lo = std::min(lo, seed[i][j]);
                hi = std::max(hi, seed[i][j]);
                if (i != 2 || j != 2) {
                    EXPECT_EQ(Hgt(i * N / 4, j * N / 4), seed[i][j]) << i << "," << j;
                }
            }
        int32_t least = HGHT_CEIL, most = 0;
        for (int32_t x = 0; x <= N; ++x)
            for (int32_t y = 0; y <= N; ++y) {
                least = std::min(least, Hgt(x, y));
                most = std::max(most, Hgt(x, y));
            }
        EXPECT_GE(least, lo);
        EXPECT_LE(most, hi);
        EXPECT_GE(least, MIN_HGHT);
        EXPECT_LT(most, MAX_HGHT);
    }
}

// The first three draws of the fixed stream are 177624006, 20852737 and 1703140857.
TEST_P(TerrainSynthesis, MidpointServesPairAFirstAndPicksBetweenBoth) {
    struct Case {
        const char* name;
        int32_t h1, h2, h3, h4;
        int32_t expected;
    };
    const Case cases[] = {
        // a = 0 + 177624006 mod 11 = 10, b = 100, then 10 + 1703140857 mod 91 = 64
        {"pair A (P1, P4) spans 0..10, pair B is flat", 0, 100, 100, 10, 64},
        {"order within pair A does not matter", 10, 100, 100, 0, 64},
        // a = 100, b = 0 + 20852737 mod 11 = 4, then 4 + 1703140857 mod 97 = 20
        {"pair B (P2, P3) spans 0..10, pair A is flat", 100, 0, 10, 100, 20},
        {"four equal heights stay", 500, 500, 500, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::rand_reset();
        Hgt(1, 2) = c.h1;
        Hgt(3, 4) = c.h2;
        Hgt(5, 6) = c.h3;
        Hgt(7, 8) = c.h4;
        EXPECT_EQ(MP(1, 2, 3, 4, 5, 6, 7, 8), c.expected);
        EXPECT_TRUE(DrewExactly(pc::RAND_INITIAL, 3));
    }
}

// ---- Surface classification ---------------------------------------------------------------------

class SurfaceClasses : public LandStage {};
INSTANTIATE_TEST_SUITE_P(, SurfaceClasses, testing::Bool(), LoopsName);

TEST_F(LanesAgainstPlain, GiveThePlainCodesAndDrawsForEverySun) {
    struct Settings {
        const char* name;
        std::function<void()> apply;
    };
    const Settings settings[] = {
        {"defaults", [] {}},
        {"thresholds out of order, dense trees",
         [] {
             LEV_SEA = 10 * HGHT_STEP;
             LIM_SND = 5 * HGHT_STEP;
             LIM_GRS = 0;
             LEV_SNW = 40 * HGHT_STEP;
             LIM_FOL = 100 * HGHT_STEP;
             DEN_FOL = 100;
         }},
        {"snow down to the sea",
         [] {
             LEV_SNW = 0;
             LEV_SEA = 0;
         }},
        // Every material beside every other, surf and shallows at every depth.
        {"rough coast, snow from the sand limit",
         [] {
             ResetVals();
             RoughCoast(7);
             LEV_SNW = LIM_SND;
         }},
    };
    LandGen();
    for (const Settings& s : settings) {
        s.apply();
        for (int32_t sun : SUNS) {
            SCOPED_TRACE(testing::Message() << s.name << ", sun " << sun);
            SetSun(sun);
            ExpectSameOutcome(Colour);
        }
    }
}

// One point's class from its height, its jitter, its sunward neighbour and the settings. Every
// other point stands at a filler height, so that a neighbour read from the wrong cell shows.
TEST_P(SurfaceClasses, RulesForOnePoint) {
    constexpr int32_t Q = SURF_DEPTH_DIV;
    constexpr int32_t SEA = DEF_LEV_SEA, SND = DEF_LIM_SND, GRS = DEF_LIM_GRS, SNW = DEF_LEV_SNW;
    constexpr int32_t FOL = DEF_LIM_FOL;
    constexpr int32_t SNOW70 = SNW + JIT_SNW * 70;       // snow level at j = 70
    constexpr int32_t JT = (60 - 1) / TREE_DENSITY_MUL;  // last jitter with trees
    constexpr int32_t JN = (60 + TREE_DENSITY_MUL - 1) / TREE_DENSITY_MUL;  // first without
    constexpr int32_t TREE_JT = CL_TREE1 + JT / 50;
    constexpr int32_t KEEP = -1;  // the neighbour keeps the filler height, or lies off the grid
    // Settings besides the defaults.
    enum Preset { DEFAULTS, LOW_GRASS_LIMIT, HIGH_GRASS_LIMIT, SNOW_EVERYWHERE, DENSE_TREES, EDGE };
    struct Case {
        const char* name;
        int32_t x, y, sun;
        int32_t h, j, neighbour;
        Preset preset;
        int32_t expected;
    };
    constexpr int32_t I = 5;  // an inner coordinate
    const Case cases[] = {
        {"just below sea level", I, I, 0, SEA - 1, 0, KEEP, DEFAULTS, CL_SEA},
        {"surf at mod 25 = 1 in the shallows", I, I, 0, SEA - 24, 0, KEEP, DEFAULTS, CL_SURF},
        {"surf at mod 25 = 0 in the shallows", I, I, 0, SEA - 25, 0, KEEP, DEFAULTS, CL_SURF},
        {"never surf at mod 25 = 2", I, I, 0, SEA - 23, 0, KEEP, DEFAULTS, CL_SEA},
        {"mod 1 still surf at depth Q - 1", I, I, 0, SEA - Q + 1, 0, KEEP, DEFAULTS, CL_SURF},
        {"mod 1 no surf past depth Q", I, I, 0, SEA - Q - 24, 0, KEEP, DEFAULTS, CL_SEA},
        {"mod 0 surf at depth Q", I, I, 0, SEA - Q, 0, KEEP, DEFAULTS, CL_SURF},
        {"mod 0 surf at depth 2Q - 25", I, I, 0, SEA - 2 * Q + 25, 0, KEEP, DEFAULTS, CL_SURF},
        {"mod 0 no surf at depth 2Q", I, I, 0, SEA - 2 * Q, 0, KEEP, DEFAULTS, CL_SEA},
        {"jitter 50 is surf at any depth", I, I, 0, 0, 50, KEEP, DEFAULTS, CL_SURF},
        {"jitter 49 in the deep is sea", I, I, 0, 1, 49, KEEP, DEFAULTS, CL_SEA},
        {"sea level itself is land", I, I, 0, SEA, 70, KEEP, DEFAULTS, CL_SAND},
        {"sand below the jittered sand limit", I, I, 0, SND + JIT_SND * 70 - 1, 70, KEEP, DEFAULTS,
         CL_SAND},
        {"grass from the jittered sand limit", I, I, 0, SND + JIT_SND * 70, 70, KEEP, DEFAULTS,
         CL_GRASS},
        {"grass below the jittered grass limit", I, I, 0, GRS + JIT_GRS * 70 - 1, 70, KEEP,
         DEFAULTS, CL_GRASS},
        {"rock from the jittered grass limit", I, I, 0, GRS + JIT_GRS * 70, 70, KEEP, DEFAULTS,
         CL_ROCK},
        {"flat, just below the jittered snow level", I, I, 0, SNOW70 - 1, 70, SNOW70 - 1, DEFAULTS,
         CL_ROCK},
        {"flat, at the jittered snow level", I, I, 0, SNOW70, 70, SNOW70, DEFAULTS, CL_SNOW},
        {"a step of 91 under the bound 75 + 70 / 4", I, I, 0, SNOW70, 70, SNOW70 - 91, DEFAULTS,
         CL_SNOW},
        {"a step of 92 is too steep", I, I, 0, SNOW70, 70, SNOW70 - 92, DEFAULTS, CL_ROCK},
        {"a step up counts as well", I, I, 8, SNOW70, 70, SNOW70 + 92, DEFAULTS, CL_ROCK},
        {"tree at the sand limit", I, I, 0, SND, JT, KEEP, DEFAULTS, TREE_JT},
        {"no tree just below the sand limit", I, I, 0, SND - 1, JT, KEEP, DEFAULTS, CL_SAND},
        {"tree below the jittered foliage limit", I, I, 0, FOL + JIT_FOL * JT - 1, JT, KEEP,
         HIGH_GRASS_LIMIT, TREE_JT},
        {"no tree at the jittered foliage limit", I, I, 0, FOL + JIT_FOL * JT, JT, KEEP,
         HIGH_GRASS_LIMIT, CL_GRASS},
        {"no tree at the first jitter past the density", I, I, 0, SND, JN, KEEP, DEFAULTS, CL_SAND},
        {"trees beat snow", I, I, 0, SND, JT, SND, SNOW_EVERYWHERE, TREE_JT},
        {"second tree colour from jitter 50", I, I, 0, SND, 50, KEEP, DENSE_TREES,
         HIRES ? CL_SAND : CL_TREE2},
        {"first tree colour below jitter 50", I, I, 0, SND, HIRES ? 24 : 49, KEEP, DENSE_TREES,
         CL_TREE1},
        {"rock below the sand limit", I, I, 0, SND - 1, 70, KEEP, LOW_GRASS_LIMIT, CL_ROCK},
        {"trees replace that rock in their band", I, I, 0, SND, JT, KEEP, LOW_GRASS_LIMIT, TREE_JT},
        // A sunward neighbour off the grid counts as height 0: snow only below 75 + j / 4.
        {"x = 0 towards x - 1: snow at 74", 0, I, 3, 74, 0, KEEP, EDGE, CL_SNOW},
        {"x = 0 towards x - 1: none at 75", 0, I, 3, 75, 0, KEEP, EDGE, CL_SAND},
        {"x = 0 towards x - 1, y + 1", 0, I, 0, 74, 0, KEEP, EDGE, CL_SNOW},
        {"x = 0 towards x - 1, y - 1", 0, I, 6, 74, 0, KEEP, EDGE, CL_SNOW},
        {"(0, 0) towards y - 1", 0, 0, 7, 74, 0, KEEP, EDGE, CL_SNOW},
        {"(1, 0) towards x - 1, y - 1", 1, 0, 6, 74, 0, KEEP, EDGE, CL_SNOW},
        {"(3, 0) towards y - 1: the extra entry of line 2", 3, 0, 7, 74, 0, KEEP, EDGE, CL_SNOW},
        {"(N, 5) towards x + 1: the extra line", N, I, 5, 74, 0, KEEP, EDGE, CL_SNOW},
        {"(5, N) towards y + 1: the extra entry", I, N, 1, 74, 0, KEEP, EDGE, CL_SNOW},
        {"(N, N) towards both, none at 75", N, N, 2, 75, 0, KEEP, EDGE, CL_SAND},
        {"an inner neighbour at the filler height", I, I, 0, 74, 0, KEEP, EDGE, CL_SAND},
    };
    constexpr int32_t FILLER = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t x = 0; x <= N; ++x)
            for (int32_t y = 0; y <= N; ++y) Hgt(x, y) = FILLER;
        ResetVals();
        if (c.preset == LOW_GRASS_LIMIT) LIM_GRS = 0;
        if (c.preset == HIGH_GRASS_LIMIT) LIM_GRS = HGHT_CEIL;
        if (c.preset == SNOW_EVERYWHERE || c.preset == EDGE) LEV_SNW = 0;
        if (c.preset == DENSE_TREES) DEN_FOL = 100;
        if (c.preset == EDGE) LEV_SEA = 0;
        SetSun(c.sun);
        Hgt(c.x, c.y) = c.h;
        if (c.neighbour != KEEP) Hgt(c.x + ldx, c.y + ldy) = c.neighbour;
        // The stream is set so that this point's draw, number y (N + 1) + x, has jitter j.
        uint64_t s = pc::RAND_INITIAL;
        while (pc::rand_output(s) % 100 != c.j) s = pc::rand_state_after(s, 1);
        pc::rand_state = pc::rand_state_after(s, -static_cast<uint64_t>(c.y * (N + 1) + c.x));
        Colour();
        EXPECT_EQ(Code(c.x, c.y), c.expected * 8 + 1);
    }
    EXPECT_TRUE(ExtraLinesZero());
}

// ---- Shadows ------------------------------------------------------------------------------------

class Shadows : public LandStage {
protected:
    // Flat ground of height g, all grass (lit), no water.
    static void FlatGrass(int32_t g) {
        LEV_SEA = 0;
        for (int32_t x = 0; x <= N; ++x)
            for (int32_t y = 0; y <= N; ++y) {
                Hgt(x, y) = g;
                Code(x, y) = CL_GRASS * 8 + 1;
            }
    }
    static int32_t ShadowedCount() {
        int32_t dark = 0;
        for (int32_t x = 0; x <= N; ++x)
            for (int32_t y = 0; y <= N; ++y) dark += Code(x, y) % 8 == 2;
        return dark;
    }
};
INSTANTIATE_TEST_SUITE_P(, Shadows, testing::Bool(), LoopsName);

TEST_F(LanesAgainstPlain, GiveThePlainShadowsAndDrawsForEverySun) {
    struct Settings {
        const char* name;
        int32_t sea, den;
    };
    const Settings settings[] = {{"defaults", DEF_LEV_SEA, 60},
                                 {"high sea, dense trees", DEF_LEV_SEA + 20 * HGHT_STEP, 100}};
    LandGen();
    for (const Settings& s : settings) {
        LEV_SEA = s.sea;
        DEN_FOL = s.den;
        for (int32_t sun : SUNS) {
            SCOPED_TRACE(testing::Message() << s.name << ", sun " << sun);
            SetSun(sun);
            Colour();
            ExpectSameOutcome(Shadow);
        }
    }
}

// ---- Several threads against one ------------------------------------------------------------

class ThreadsAgainstOne : public Fresh {
protected:
    void TearDown() override {
        compute::set_threads(1);
        compute::lanes_on = compute::lanes_available;
        Fresh::TearDown();
    }
};

TEST_F(ThreadsAgainstOne, TerrainGivesTheSerialHeightsAndDraws) {
    for (const HeightCase& c : kHeightCases) {
        SCOPED_TRACE(c.name);
        StartFrom(c);
        ExpectSameOnEveryThreadCount(LandGen);
    }
}

// Runs check(rough) for every sun, on the first map and on the rough coast made from `seed`.
template <typename Check>
void OnFirstMapAndRoughCoast(uint32_t seed, const Check& check) {
    for (const bool rough : {false, true}) {
        if (rough)
            RoughCoast(seed);
        else
            LandGen();
        for (int32_t sun : SUNS) {
            SCOPED_TRACE(testing::Message()
                         << (rough ? "rough coast" : "first map") << ", sun " << sun);
            SetSun(sun);
            check(rough);
        }
    }
}

// The classes on the first map and on a map where every point is another material, for every
// sun (the neighbour towards it reaches across the parts' edges).
TEST_F(ThreadsAgainstOne, ClassesGiveTheSerialCodesAndDraws) {
    OnFirstMapAndRoughCoast(5, [](bool rough) {
        LEV_SNW = rough ? LIM_SND : DEF_LEV_SNW;  // snow tests the neighbour on the rough map
        ExpectSameOnEveryThreadCount(Colour);
    });
}

// Shadows for every sun on the first map, on it with a high sea and dense trees, and on the rough
// coast, where the tree bonuses decide many marks: a ray started from the wrong place of the
// stream shows in its marks, not only in the stream's end.
TEST_F(ThreadsAgainstOne, ShadowsGiveTheSerialMarksAndDraws) {
    struct Map {
        const char* name;
        bool rough;
        int32_t sea, den;
    };
    const Map maps[] = {{"first map", false, DEF_LEV_SEA, 60},
                        {"high sea, dense trees", false, DEF_LEV_SEA + 20 * HGHT_STEP, 100},
                        {"rough coast", true, DEF_LEV_SEA, 100}};
    for (const Map& m : maps) {
        if (m.rough)
            RoughCoast(11);
        else
            LandGen();
        LEV_SEA = m.sea;
        DEN_FOL = m.den;
        for (int32_t sun : SUNS) {
            SCOPED_TRACE(testing::Message() << m.name << ", sun " << sun);
            SetSun(sun);
            Colour();
            ExpectSameOnEveryThreadCount(Shadow);
        }
    }
}

// Colour and Shadow as one step, where on several threads the classification's parts count the
// shadow's tree points by lines: the codes and draws of Colour then Shadow on one thread, for
// every sun, on the first map and on the rough coast, whose trees lie on every line and decide
// many marks (a count off by one moves every later ray's place in the stream).
TEST_F(ThreadsAgainstOne, ColourAndShadowGiveTheSerialCodesAndDraws) {
    OnFirstMapAndRoughCoast(13, [](bool) { ExpectSameOnEveryThreadCount(ColourAndShadow); });
}

// The satellite view drawn within Shadow's parts, each stretch as soon as its cells are final:
// the codes, pixels and draws of Colour, Shadow and Render2D one after the other with the plain
// loops on one thread, for every sun (the sweep up and down the lines, the scans along them, the
// start rows cast before the sweep), on one thread and on several. The picture starts with a
// colour no cell gets, so a pixel left out shows; a pixel drawn before its cell's last shadow
// mark, or one draw off, shows in the pixels.
TEST_F(ThreadsAgainstOne, SatelliteWithinShadowGivesTheStepsOneAfterTheOther) {
    struct SweepSwitch {
        bool saved = cells_from_sweep;
        ~SweepSwitch() { cells_from_sweep = saved; }
    } restore;
    for (const bool sweep_draws : {true, false}) {
        SCOPED_TRACE(sweep_draws ? "the sweep draws" : "the sweep does not draw");
        cells_from_sweep = sweep_draws;
        OnFirstMapAndRoughCoast(17, [](bool) {
            std::memset(FNL, BACKDROP, sizeof FNL);
            ExpectSameOnEveryThreadCount(ColourShadowAndSatellite, [] {
                Colour();
                Shadow();
                Render2D();
            });
        });
    }
}

// The points with x or y at 0 or N are never visited, whatever the sun and the landscape.
TEST_P(Shadows, EdgesStayLit) {
    LandGen();
    for (int32_t sun : SUNS) {
        SCOPED_TRACE(testing::Message() << "sun " << sun);
        SetSun(sun);
        Colour();
        Shadow();
        for (int32_t i = 0; i <= N; ++i)
            ASSERT_TRUE(Code(0, i) % 8 == 1 && Code(N, i) % 8 == 1 && Code(i, 0) % 8 == 1 &&
                        Code(i, N) % 8 == 1)
                << "edge point in shadow at " << i;
    }
    EXPECT_TRUE(ExtraLinesZero());
}

// A wall of one point E above flat ground G: with E - G = 50 k + d, 0 < d <= 50, exactly the k
// points behind it along the light are in shadow. Walls in the middle, at the sunward start of
// their line, and on the start rows or lines that the light runs along.
TEST_P(Shadows, OnePointWallShadowsItsHeightOverFifty) {
    struct Wall {
        const char* where;
        int32_t x, y;
    };
    const int32_t diffs[] = {50, 51, 100, 101, 1000};
    constexpr int32_t G = 1000;
    for (int32_t sun : SUNS) {
        SetSun(sun);
        const int32_t sx = ldx < 0 ? 1 : ldx > 0 ? N - 1 : N / 2;
        const int32_t sy = ldy < 0 ? 1 : ldy > 0 ? N - 1 : N / 2;
        std::vector<Wall> walls = {{"middle", N / 2, N / 2}, {"sunward start", sx, sy}};
        if (ldy == 0) walls.insert(walls.end(), {{"row 1", N / 2, 1}, {"row N - 1", N / 2, N - 1}});
        if (ldx == 0)
            walls.insert(walls.end(), {{"line 1", 1, N / 2}, {"line N - 1", N - 1, N / 2}});
        for (const Wall& w : walls)
            for (int32_t diff : diffs) {
                SCOPED_TRACE(testing::Message()
                             << "sun " << sun << ", " << w.where << ", E - G " << diff);
                FlatGrass(G);
                Hgt(w.x, w.y) = G + diff;
                const uint64_t start = pc::rand_state;
                Shadow();
                EXPECT_TRUE(DrewExactly(start, 0));
                const int32_t k = (diff - 1) / 50;
                for (int32_t m = 1; m <= k; ++m)
                    EXPECT_EQ(Code(w.x - m * ldx, w.y - m * ldy), CL_GRASS * 8 + 2)
                        << "behind by " << m;
                EXPECT_EQ(Code(w.x - (k + 1) * ldx, w.y - (k + 1) * ldy), CL_GRASS * 8 + 1)
                    << "next one";
                EXPECT_EQ(ShadowedCount(), k);
            }
    }
}

TEST_P(Shadows, LevelLandscapesCastNone) {
    struct Case {
        const char* name;
        int32_t height, code, sea;
        bool every_depth;  // heights all over 0..sea - 1 instead of one height
    };
    const Case cases[] = {
        {"flat grass", 3000, CL_GRASS * 8 + 1, 0, false},
        {"water of every depth", 0, CL_SEA * 8 + 1, 2000, true},
        {"flat snow at sea level", 2000, CL_SNOW * 8 + 1, 2000, false},
    };
    for (const Case& c : cases)
        for (int32_t sun : SUNS) {
            SCOPED_TRACE(testing::Message() << c.name << ", sun " << sun);
            SetSun(sun);
            LEV_SEA = c.sea;
            for (int32_t x = 0; x <= N; ++x)
                for (int32_t y = 0; y <= N; ++y) {
                    Hgt(x, y) = c.every_depth ? (x * 7 + y * 3) % c.sea : c.height;
                    Code(x, y) = static_cast<int8_t>(c.code);
                }
            const uint64_t start = pc::rand_state;
            Shadow();
            EXPECT_TRUE(DrewExactly(start, 0));
            EXPECT_EQ(ShadowedCount(), 0);
        }
}

// On flat ground covered with trees every visit draws a bonus and none shadows another (bonuses
// differ by less than 50): the draws count the visits, (N - 1)(N + 2) with a diagonal sun and
// 2 N (N - 1) with a sun along the rows or lines.
TEST_P(Shadows, EveryTreeVisitDrawsOnce) {
    const uint64_t diagonal = static_cast<uint64_t>(N - 1) * (N + 2);
    const uint64_t level = 2 * static_cast<uint64_t>(N) * (N - 1);
    for (int32_t tree : {CL_TREE1, CL_TREE2})
        for (int32_t sun : SUNS) {
            SCOPED_TRACE(testing::Message() << "class " << tree << ", sun " << sun);
            SetSun(sun);
            FlatGrass(3000);
            for (int32_t x = 0; x <= N; ++x)
                for (int32_t y = 0; y <= N; ++y) Code(x, y) = static_cast<int8_t>(tree * 8 + 1);
            const uint64_t start = pc::rand_state;
            Shadow();
            EXPECT_TRUE(DrewExactly(start, ldx != 0 && ldy != 0 ? diagonal : level));
            EXPECT_EQ(ShadowedCount(), 0);
        }
}

// One ray on its own: a tree wall shadows behind it, and each tree on the way draws once.
// (The second tree casts a shadow of its own further on.)
TEST_P(Shadows, OneTraceWalksOneRay) {
    SetSun(0);  // rays move by (+1, -1)
    FlatGrass(1000);
    Hgt(10, N - 11) = 1000 + 101;
    Code(10, N - 11) = CL_TREE1 * 8 + 1;  // with its bonus at least 101 + TREE_SHADOW_BASE higher
    Code(20, N - 21) = CL_TREE2 * 8 + 1;
    const int32_t k = (100 + TREE_SHADOW_BASE) / 50;
    const uint64_t start = pc::rand_state;
    ShadowTrace(1, N - 2);
    EXPECT_TRUE(DrewExactly(start, 2));
    for (int32_t m = 1; m <= k; ++m) EXPECT_EQ(Code(10 + m, N - 11 - m) % 8, 2) << m;
    EXPECT_EQ(Code(9, N - 10) % 8, 1);
    EXPECT_EQ(Code(11, N - 11) % 8, 1) << "beside the ray";
}
