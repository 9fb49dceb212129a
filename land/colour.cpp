// Surface classification: a material class for every point of the height map.
#include "land/land.h"
#include "land/shadow.h"
#include "platform/compute/lanes.h"
#include "platform/compute/threads.h"
#include "platform/pc/rand_lanes.h"
#include "world/world.h"

using namespace compute;  // the lane types and helpers
using pc::DrawAt;
using pc::LaneOutput;
using pc::LaneStep;

namespace {

constexpr int32_t N = MAP_SIZE;

// The rows go sixteen at a time, and within such a band x runs in the outer loop, so that MAP and
// CLR are read and written along their lines. Each row keeps its own lane of the stream: the draw
// of (x, y) is draw y (N + 1) + x of the classification, and the lane of row y steps by one draw
// per x. The last band is moved up to end at row N; the rows it shares with the band before are
// classified twice, from the same draws, to the same codes.
constexpr int32_t BAND = 16;

// The heights of the neighbours towards the sun of the band's points in line x. A neighbour that
// would lie before the first entry of MAP counts as height 0; every other one is inside MAP,
// the extra row and column included.
LANE_INLINE void SunwardHeights(int32_t x, int32_t y0, I32x8& n0, I32x8& n1) {
    const int32_t first = (x + ldx) * MAP_STRIDE + y0 + ldy;
    if (first >= 0) {
        __builtin_memcpy(&n0, MAP + first, sizeof n0);
        __builtin_memcpy(&n1, MAP + first + 8, sizeof n1);
        return;
    }
    int32_t h[BAND];
    for (int32_t i = 0; i < BAND; ++i) h[i] = first + i >= 0 ? MAP[first + i] : 0;
    __builtin_memcpy(&n0, h, sizeof n0);
    __builtin_memcpy(&n1, h + 8, sizeof n1);
}

// The cell codes of four, eight or sixteen points from their heights, jitters and sunward
// neighbours' heights.
template <typename V>
struct UnsignedLanes;
template <>
struct UnsignedLanes<I32x4> {
    typedef U32x4 type;
};
template <>
struct UnsignedLanes<I32x8> {
    typedef U32x8 type;
};
template <>
struct UnsignedLanes<I32x16> {
    typedef U32x16 type;
};

// Where H mod 25 is r (0 or 1), for heights from 0 up, with U the vector type of unsigned lanes.
// Where the processor multiplies 32-bit lanes in one instruction, a whole number x is a multiple
// of 25 exactly where x times 25's inverse modulo 2^32 is at most (2^32 - 1) / 25: the multiples
// of 25 are the only numbers that product takes into 0 .. (2^32 - 1) / 25. (H - 1 of H = 0 is
// 2^32 - 1, not a multiple.) WebAssembly's engines take the remainder.
#if defined(__wasm_simd128__)
#define HEIGHT_MOD_25_IS(U, h, r) (LaneRemainder<25>(reinterpret_cast<U>(h)) == (r))
#else
#define HEIGHT_MOD_25_IS(U, h, r) (reinterpret_cast<U>((h) - (r)) * 0xC28F5C29u <= 0x0A3D70A3u)
#endif

// The rules, written once and built twice: for the lane loops (LANE_INLINE), and where the
// processor has AVX-512 for a band's sixteen points in one vector (LANE_WIDE_INLINE, namespace
// wide). A template built for AVX2 alone takes a vector of sixteen apart into single values, so
// the rules of the sixteen lanes must be built for AVX-512 themselves, and they call no helper
// built for AVX2.
//
// WaterLanes: surf where H mod 25 < 2 - D / Q, that is where H mod 25 is 0 at a depth D below 2 Q
// or 1 at a depth below Q, and wherever the jitter is 50.
// LandLanes: each rule replacing the class before it.
#define CLASS_RULES(INLINE)                                                                        \
    template <typename V>                                                                          \
    INLINE V WaterLanes(V h, V j) {                                                                \
        typedef typename UnsignedLanes<V>::type U;                                                 \
        const V depth = LEV_SEA - h;                                                               \
        const V mod0 = HEIGHT_MOD_25_IS(U, h, 0), mod1 = HEIGHT_MOD_25_IS(U, h, 1);                \
        const V surf =                                                                             \
            (mod0 & (depth < 2 * SURF_DEPTH_DIV)) | (mod1 & (depth < SURF_DEPTH_DIV)) | (j == 50); \
        return surf ? CL_SURF : CL_SEA;                                                            \
    }                                                                                              \
    template <typename V>                                                                          \
    INLINE V LandLanes(V h, V j, V nb) {                                                           \
        V land = h >= LIM_SND + JIT_SND * j ? CL_GRASS : CL_SAND;                                  \
        land = h >= LIM_GRS + JIT_GRS * j ? CL_ROCK : land;                                        \
        const V step = h - nb;                                                                     \
        const V flat = (step < 0 ? -step : step) < 75 + (j >> 2);                                  \
        land = (h >= LEV_SNW + JIT_SNW * j) & flat ? CL_SNOW : land;                               \
        const V trees =                                                                            \
            (TREE_DENSITY_MUL * j < DEN_FOL) & (h >= LIM_SND) & (h < LIM_FOL + JIT_FOL * j);       \
        return trees ? CL_TREE1 + (j >= 50 ? 1 : 0) : land;                                        \
    }                                                                                              \
    template <typename V>                                                                          \
    INLINE V ClassifyLanes(V h, V j, V nb) {                                                       \
        const V water = WaterLanes(h, j);                                                          \
        const V land = LandLanes(h, j, nb);                                                        \
        return (h < LEV_SEA ? water : land) * 8 + 1;                                               \
    }

CLASS_RULES(LANE_INLINE)

#if defined(__wasm_simd128__)
// Four points. WebAssembly's engines keep 16 vector registers, too few for both the water's and
// the land's rules at once: four points all in the sea or all on land take only their own, and
// water away from the shallows (a depth of 2 Q or more) only its jitter's surf.
LANE_INLINE I32x4 ClassifyQuarter(I32x4 h, I32x4 j, I32x4 nb) {
    const I32x4 sea = h < LEV_SEA;
    if (!wasm_v128_any_true(reinterpret_cast<v128_t>(sea))) return LandLanes(h, j, nb) * 8 + 1;
    if (!wasm_i32x4_all_true(reinterpret_cast<v128_t>(sea))) return ClassifyLanes(h, j, nb);
    const I32x4 shallow = h > LEV_SEA - 2 * SURF_DEPTH_DIV;
    if (wasm_v128_any_true(reinterpret_cast<v128_t>(shallow))) return WaterLanes(h, j) * 8 + 1;
    return (j == 50 ? CL_SURF : CL_SEA) * 8 + 1;
}
#endif

// Eight points. (WebAssembly's vectors hold four lanes, and masks of eight come out of the
// compiler narrowed and widened again one lane at a time: there they go four at a time.)
LANE_INLINE I32x8 Classify(I32x8 h, I32x8 j, I32x8 nb) {
#if defined(__wasm_simd128__)
    const I32x4 lo = ClassifyQuarter(LANE_SHUFFLE(h, h, 0, 1, 2, 3), LANE_SHUFFLE(j, j, 0, 1, 2, 3),
                                     LANE_SHUFFLE(nb, nb, 0, 1, 2, 3));
    const I32x4 hi = ClassifyQuarter(LANE_SHUFFLE(h, h, 4, 5, 6, 7), LANE_SHUFFLE(j, j, 4, 5, 6, 7),
                                     LANE_SHUFFLE(nb, nb, 4, 5, 6, 7));
    return LANE_SHUFFLE(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    return ClassifyLanes(h, j, nb);
#endif
}

// The sixteen codes of a band's line as bytes: every code is below 64.
LANE_INLINE void StoreCodes(int8_t* at, I32x8 c0, I32x8 c1) {
    I8x16 bytes = LANE_SHUFFLE(reinterpret_cast<I8x32>(c0), reinterpret_cast<I8x32>(c1), 0, 4, 8,
                               12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60);
    __builtin_memcpy(at, &bytes, sizeof bytes);
}

// The jitters of eight points from their draws.
LANE_INLINE I32x8 Jitter(I32x8 draws) {
    return reinterpret_cast<I32x8>(LaneRemainder<100>(reinterpret_cast<U32x8>(draws)));
}

constexpr int32_t BANDS = (N + BAND) / BAND;
// Each line of a band is a new stretch of MAP; asking for it a few lines ahead hides the wait.
constexpr int32_t PREFETCH_LINES = 8;

// The first row of band `band`, and in `lanes` the states of its rows before their draws at line
// `first`; band_state, that state of the band's first row, moves on to the next band's (the bands
// but the last lie BAND rows apart).
ALWAYS_INLINE int32_t StartBand(int32_t band, uint64_t start, int32_t first, uint64_t& band_state,
                                uint64_t* lanes) {
    static const pc::RandJump row = pc::rand_jump(N + 1),
                              band_rows = pc::rand_jump(static_cast<uint64_t>(BAND) * (N + 1));
    const int32_t y0 = band * BAND < N + 1 - BAND ? band * BAND : N + 1 - BAND;
    uint64_t st = band_state;
    if (band == BANDS - 1)
        st = pc::rand_state_after(start, static_cast<uint64_t>(y0) * (N + 1) + first);
    band_state = band_state * band_rows.mult + band_rows.plus;
    for (int32_t i = 0; i < BAND; ++i) {
        lanes[i] = st;
        st = st * row.mult + row.plus;
    }
    return y0;
}

// Where MAP's line x of a band starts, with the line PREFETCH_LINES on asked for.
ALWAYS_INLINE int32_t LineStart(int32_t x, int32_t y0, int32_t end) {
    const int32_t at = x * MAP_STRIDE + y0;
    if (x + PREFETCH_LINES < end) {
        __builtin_prefetch(MAP + at + PREFETCH_LINES * MAP_STRIDE);
        __builtin_prefetch(MAP + at + PREFETCH_LINES * MAP_STRIDE + BAND - 1);
    }
    return at;
}

// The lines first .. end - 1 of every band, band after band.
LANE_TARGET void ClassifyBandsAvx2(uint64_t start, int32_t first, int32_t end) {
    // The step of one draw from memory: here that beats the constants (LaneStep(s)), which the
    // compiler then keeps in registers the classification needs.
    static const pc::RandJump one_draw = pc::rand_jump(1);
    uint64_t band_state = pc::rand_state_after(start, static_cast<uint64_t>(first));
    for (int32_t band = 0; band < BANDS; ++band) {
        uint64_t states[BAND];
        const int32_t y0 = StartBand(band, start, first, band_state, states);
        U64x4 l0, l1, l2, l3;
        __builtin_memcpy(&l0, states, sizeof l0);
        __builtin_memcpy(&l1, states + 4, sizeof l1);
        __builtin_memcpy(&l2, states + 8, sizeof l2);
        __builtin_memcpy(&l3, states + 12, sizeof l3);
        for (int32_t x = first; x < end; ++x) {
            const I32x8 r0 = LaneOutput(l0, l1), r1 = LaneOutput(l2, l3);
            l0 = LaneStep(l0, one_draw);
            l1 = LaneStep(l1, one_draw);
            l2 = LaneStep(l2, one_draw);
            l3 = LaneStep(l3, one_draw);
            const I32x8 j0 = Jitter(r0), j1 = Jitter(r1);
            I32x8 h0, h1, n0, n1;
            const int32_t at = LineStart(x, y0, end);
            __builtin_memcpy(&h0, MAP + at, sizeof h0);
            __builtin_memcpy(&h1, MAP + at + 8, sizeof h1);
            SunwardHeights(x, y0, n0, n1);
            const I32x8 c0 = Classify(h0, j0, n0), c1 = Classify(h1, j1, n1);
            StoreCodes(CLR + at, c0, c1);
        }
    }
}

#if defined(__x86_64__)
namespace wide {
CLASS_RULES(LANE_WIDE_INLINE)
}  // namespace wide

// The same bands where the processor has AVX-512: the stream's 64-bit steps take one multiply
// for eight rows, and a band's line of sixteen points is classified in one vector, which halves
// the instructions of the draws, the jitters and the rules (a HiRes classification on one CPU of
// an EPYC with AVX-512: 0.66 against 1.46 ms of processor time).
LANE_WIDE_TARGET void ClassifyBandsWide(uint64_t start, int32_t first, int32_t end) {
    static const pc::RandJump one_draw = pc::rand_jump(1);
    uint64_t band_state = pc::rand_state_after(start, static_cast<uint64_t>(first));
    for (int32_t band = 0; band < BANDS; ++band) {
        uint64_t states[BAND];
        const int32_t y0 = StartBand(band, start, first, band_state, states);
        U64x8 l0, l1;  // the states of the band's first and last eight rows
        __builtin_memcpy(&l0, states, sizeof l0);
        __builtin_memcpy(&l1, states + 8, sizeof l1);
        for (int32_t x = first; x < end; ++x) {
            const I32x16 r = LaneOutput(l0, l1);
            l0 = LaneStep(l0, one_draw);
            l1 = LaneStep(l1, one_draw);
            const I32x16 j = reinterpret_cast<I32x16>(reinterpret_cast<U32x16>(r) % 100u);
            const int32_t at = LineStart(x, y0, end);
            I32x16 h, nb;
            __builtin_memcpy(&h, MAP + at, sizeof h);
            if (const int32_t sunward = (x + ldx) * MAP_STRIDE + y0 + ldy; sunward >= 0) {
                __builtin_memcpy(&nb, MAP + sunward, sizeof nb);
            } else {
                I32x8 n0, n1;
                SunwardHeights(x, y0, n0, n1);
                nb = LANE_SHUFFLE(n0, n1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            }
            const I8x16 codes = __builtin_convertvector(wide::ClassifyLanes(h, j, nb), I8x16);
            __builtin_memcpy(CLR + at, &codes, sizeof codes);
        }
    }
}
#else
// No AVX-512 here: wide_lanes_on is never set.
void ClassifyBandsWide(uint64_t start, int32_t first, int32_t end) {
    ClassifyBandsAvx2(start, first, end);
}
#endif

void ClassifyBands(uint64_t start, int32_t first = 0, int32_t end = N + 1) {
    if (wide_lanes_on)
        ClassifyBandsWide(start, first, end);
    else
        ClassifyBandsAvx2(start, first, end);
}

// The code of one point, each rule in turn, from the draw r.
inline void ClassifyPoint(int32_t x, int32_t y, int32_t r) {
    const int32_t h = MAP[x * MAP_STRIDE + y];
    const int32_t j = r % 100;
    int32_t cl;
    if (h < LEV_SEA) {
        const int32_t depth = LEV_SEA - h;
        cl = (h % 25 < 2 - depth / SURF_DEPTH_DIV || j == 50) ? CL_SURF : CL_SEA;
    } else {
        cl = CL_SAND;
        if (h >= LIM_SND + JIT_SND * j) cl = CL_GRASS;
        if (h >= LIM_GRS + JIT_GRS * j) cl = CL_ROCK;
        if (h >= LEV_SNW + JIT_SNW * j) {
            // A neighbour before the first entry of MAP counts as height 0.
            const int32_t n = (x + ldx) * MAP_STRIDE + (y + ldy);
            const int32_t step = h - (n < 0 ? 0 : MAP[n]);
            if ((step < 0 ? -step : step) < 75 + j / 4) cl = CL_SNOW;
        }
        if (TREE_DENSITY_MUL * j < DEN_FOL && h >= LIM_SND && h < LIM_FOL + JIT_FOL * j)
            cl = CL_TREE1 + j / 50;
    }
    CLR[x * MAP_STRIDE + y] = static_cast<int8_t>(cl * 8 + 1);
}

// The classification as written: one point after the other, rows outside.
// Here the rows first .. end - 1, with the draws of the stream in state `st`.
void ColourPlain(uint64_t& st, int32_t first = 0, int32_t end = N + 1) {
    for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x <= N; ++x) ClassifyPoint(x, y, DrawAt(st));
}

// The classification line by line, each row with its own place in the stream, one point at a
// time: the lane loops' order with single values (compute::along_lines).
uint64_t row_state[N + 1];
void ColourLinesPlain(uint64_t start) {
    const pc::RandJump row = pc::rand_jump(N + 1);
    row_state[0] = start;
    for (int32_t y = 0; y < N; ++y) row_state[y + 1] = row_state[y] * row.mult + row.plus;
    for (int32_t x = 0; x <= N; ++x)
        for (int32_t y = 0; y <= N; ++y) ClassifyPoint(x, y, DrawAt(row_state[y]));
}

// On several threads every part takes a run of lines, or of rows with the plain loops, and the
// draws that start there. With the lane loops a band's line is a quarter of a cache line of CLR,
// so parts of bands would share nearly every cache line they write with a part on another CPU,
// which then moves between the two at every write; runs of whole lines share at most the cache
// line at their edge (the classification on 8 threads: 1.35 times its processor time on one
// thread in parts of bands, 1.15 in runs of lines).
void ColourInParts(int32_t parts, void (*lines_done)(int32_t, int32_t) = nullptr) {
    const uint64_t start = pc::rand_state;
    compute::parallel_for(parts, [start, parts, lines_done](int32_t k) {
        if (lanes_on) {
            const int32_t first = compute::share_start(k, parts, N + 1);
            const int32_t end = compute::share_start(k + 1, parts, N + 1);
            ClassifyBands(start, first, end);
            if (lines_done) lines_done(first, end);
        } else {
            const int32_t first = compute::share_start(k, parts, N + 1);
            const int32_t end = compute::share_start(k + 1, parts, N + 1);
            uint64_t st = pc::rand_state_after(start, static_cast<uint64_t>(first) * (N + 1));
            ColourPlain(st, first, end);
        }
    });
}

}  // namespace

void ColourInLineRuns(void (*lines_done)(int32_t first, int32_t end)) {
    const uint64_t start = pc::rand_state;
    ColourInParts(compute::parts(), lines_done);
    pc::rand_state = pc::rand_state_after(start, static_cast<uint64_t>(N + 1) * (N + 1));
}

void Colour() {
    const uint64_t start = pc::rand_state;
    if (const int32_t parts = compute::parts(); parts > 1)
        ColourInParts(parts);
    else if (lanes_on)
        ClassifyBands(start);
    else if (along_lines)
        ColourLinesPlain(start);
    else
        ColourPlain(pc::rand_state);
    pc::rand_state = pc::rand_state_after(start, static_cast<uint64_t>(N + 1) * (N + 1));
}
