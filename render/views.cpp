// The satellite and the isometric view of the landscape.
//
// Both views visit the cells row by row, y outer and x inner, and that order decides which value of
// the random stream each cell receives. The loops here run the other way round, x outer and y
// inner, because MAP, CLR and FNL all keep one grid column in consecutive bytes. Each row owns a
// lane: the stream's state jumped ahead to the draw that the row's first cell takes. Stepping a
// row's lane once per cell (twice for a tree in the isometric view) hands every cell exactly the
// value the row-by-row order gives it, and the stream ends where that order leaves it.
//
// On a processor with AVX2, eight rows of one column are shaded at a time with the compiler's
// vector types; that shading repeats Light's rules lane by lane and must stay in step with
// render/light.cpp. Elsewhere each cell goes through Light itself, on its row's lane.
#include <cstring>

#if defined(__x86_64__) && !defined(VEXORA_PLAIN_VIEWS)
#define VEXORA_X86
#include <immintrin.h>
#endif

#include "platform/pc.h"
#include "render/render.h"
#include "world/world.h"

// The vector helpers below are all inline within this file, so no vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t S = MAP_STRIDE;
constexpr int32_t ROW = N - 1;  // cells drawn in one row

// Eight rows per step. The rows 1..N-1 leave a last step of W-1 rows; its spare lane is row N,
// which exists in MAP and CLR (and its neighbour towards the sun at N+1 too) but is never drawn.
constexpr int32_t W = 8;
constexpr int32_t FULL = ROW / W;
constexpr int32_t TAIL = ROW % W;
static_assert(TAIL == W - 1, "the last step's spare lane must be row N");

typedef int32_t vint __attribute__((vector_size(4 * W)));
typedef uint32_t vuint __attribute__((vector_size(4 * W)));
typedef uint64_t vstate __attribute__((vector_size(4 * W)));  // half a step: W/2 lanes
typedef int64_t vlong __attribute__((vector_size(4 * W)));
typedef int32_t vhalf __attribute__((vector_size(2 * W)));
typedef uint8_t vbyte __attribute__((vector_size(W)));

alignas(32) uint64_t LANE[N + 1];  // the stream's state of row y at LANE[y]; LANE[N] is spare
alignas(32) int32_t PLACE[N + 1];  // isometric view: the byte of FNL each cell of a column lands on
alignas(32) int16_t TREES[N + 1];   // isometric view: tree cells of each row

#define VEXORA_INLINE inline __attribute__((always_inline))

// On x86-64 each column kernel comes twice: shaded eight rows at a time with AVX2, and cell by
// cell through Light itself for a processor without it (the loader picks the one the processor
// can run; both give the same bytes and draws). Other processors, and builds with
// VEXORA_PLAIN_VIEWS (to check the cell-by-cell kernels on any machine), get those alone.
#if defined(VEXORA_X86)
#define VEXORA_PLAIN __attribute__((target("default")))
#define VEXORA_AVX2 __attribute__((target("avx2")))
#define VEXORA_LANES inline __attribute__((always_inline, target("avx2")))
#else
#define VEXORA_PLAIN
#endif

#if defined(VEXORA_AVX2)
VEXORA_LANES vint Splat(int32_t v) { return vint{} + v; }

// A constant in every lane, read from memory where it is used. Left to itself the compiler builds
// each vector constant afresh from an immediate, three instructions every time, wherever it runs
// short of registers, and the kernels below always do.
template <int32_t V>
VEXORA_LANES vint K() {
    alignas(32) static vint k = vint{} + V;
    asm("" : "+m"(k));  // its value is not known here, so it stays in memory
    return k;
}

VEXORA_LANES vint LoadHeights(const int32_t* p) {
    vint v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// W codes widened to 32 bits.
VEXORA_LANES vint LoadCodes(const int8_t* p) {
    return (vint)_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

VEXORA_LANES vstate LoadLanes(const uint64_t* p) {
    vstate v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

VEXORA_LANES void StoreLanes(uint64_t* p, vstate v) { std::memcpy(p, &v, sizeof v); }

template <uint64_t V>
VEXORA_LANES vstate KQ() {
    alignas(32) static vstate k = vstate{} + V;
    asm("" : "+m"(k));
    return k;
}

VEXORA_LANES vstate Step(vstate s) { return s * KQ<pc::RAND_MULT>() + KQ<pc::RAND_INC>(); }

// pc::rand_output lane by lane: the draws that streams in the states of the two halves return,
// in the order of the rows. The rotation works on 32-bit lanes, after the halves are joined.
VEXORA_LANES vint Draws(vstate lo, vstate hi) {
    vstate xlo = ((lo >> 18) ^ lo) >> 27, xhi = ((hi >> 18) ^ hi) >> 27;
    vuint xorshifted = __builtin_shufflevector((vuint)xlo, (vuint)xhi, 0, 2, 4, 6, 8, 10, 12, 14);
    vuint rot = __builtin_shufflevector((vuint)lo, (vuint)hi, 1, 3, 5, 7, 9, 11, 13, 15) >> 27;
    vuint out = (xorshifted >> rot) | (xorshifted << (((vuint)K<32>() - rot) & (vuint)K<31>()));
    return (vint)(out >> 1);
}

// A mask of 32-bit lanes widened to the two halves of 64-bit lanes.
VEXORA_LANES vstate WideLow(vint m) {
    vhalf half = __builtin_shufflevector(m, m, 0, 1, 2, 3);
    return (vstate)__builtin_convertvector(half, vlong);
}
VEXORA_LANES vstate WideHigh(vint m) {
    vhalf half = __builtin_shufflevector(m, m, 4, 5, 6, 7);
    return (vstate)__builtin_convertvector(half, vlong);
}

VEXORA_LANES vint Abs(vint v) { return v < 0 ? -v : v; }
VEXORA_LANES vint Max(vint a, vint b) { return a > b ? a : b; }
VEXORA_LANES vint Min(vint a, vint b) { return a < b ? a : b; }

// Bit k set where lane k of a mask is set.
VEXORA_LANES uint32_t LaneBits(vint mask) {
    return static_cast<uint32_t>(_mm256_movemask_ps((__m256)mask));
}

// True when any lane is not zero.
VEXORA_LANES bool Any(vint m) { return !_mm256_testz_si256((__m256i)m, (__m256i)m); }

// Quotients by multiply and shift where the dividend's range is small; checked over that range.
constexpr bool QuotientHolds(int32_t divisor, int32_t mult, int32_t shift, int32_t below) {
    for (int32_t n = 0; n < below; ++n)
        if ((n * mult) >> shift != n / divisor) return false;
    return true;
}
static_assert(QuotientHolds(10, 205, 11, 100) && QuotientHolds(20, 205, 12, 100));
static_assert(QuotientHolds(3, 171, 9, 160));

VEXORA_LANES vint Mod100(vint draws) { return (vint)((vuint)draws % 100); }

VEXORA_LANES vint SeaShade(vint h, int32_t sea_level) {
    return Max(K<31>() - (vint)((vuint)Abs(h - sea_level) / SEA_SHADE_DEPTH), K<8>());
}

VEXORA_LANES vint Halve(vint t, vint c) { return t >> ((c >> 1) & K<1>()); }  // divisor 1 or 2

// Light's shade rules for W cells at once: heights h, the neighbours towards the sun hs, the cell
// codes c and the cells' draws. Every cell takes every rule and keeps what its class calls for;
// the results equal Light's for every material class with light divisor 1 or 2.
VEXORA_LANES vint Shade(vint h, vint hs, vint c, vint draws, int32_t sea_level, int32_t sand_limit,
                         bool silt) {
    vint cls = c >> 3;
    vint r = Mod100(draws);
    vint r205 = r * K<205>();

    vint t = (h - hs) / 5 + (cls == K<CL_SNOW>() ? K<20>() : K<15>());
    vint tree = (cls == K<CL_TREE1>()) | (cls == K<CL_TREE2>());
    t -= tree & (r205 >> 12);  // r / 20
    // The materials lie in patches: sand and water only come into a step near the shore.
    vint sand = cls == K<CL_SAND>();
    if (silt && Any(sand)) t -= sand & (vint)((vuint)Abs(h - sand_limit) / SILT_SHADE_DIV);
    if (Any(cls < K<CL_SAND>())) {
        vint surf = (r >> 2) + K<6>();
        t = cls == K<CL_SEA>() ? SeaShade(h, sea_level) : (cls == K<CL_SURF>() ? surf : t);
    }
    t = Max(t, Splat(0));
    // Only land gets above 31 (the sea stays at 31 or below, surf at 30). From 159 up the fold
    // gives 0, so the quotient by 3 needs no more than 0..159.
    vint folded = Min(K<53>() - ((Min(t, K<159>()) * K<171>()) >> 9), K<31>());
    t = t > K<31>() ? folded : t;
    t = cls == K<CL_ROCK>() ? Max(t - (r205 >> 11), Splat(0)) : t;  // r / 10
    return (cls << 5) + Halve(t, c);
}

// A step of open water only, as the sea gives wide areas of it: the depth is all there is to it,
// and the cells' draws are not even looked at.
VEXORA_LANES bool AllSea(vint c) { return !Any(c >> 3); }

// The low byte of each lane, in order.
VEXORA_LANES vbyte Bytes(vint v) {
    typedef uint8_t vwide __attribute__((vector_size(4 * W)));
    vwide b = (vwide)v;
    return __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28);
}
#endif

// The satellite view of grid column x into FNL column x.
#if defined(VEXORA_AVX2)
VEXORA_AVX2 void SatelliteColumn(int32_t x) {
    const int32_t* hp = &MAP[x * S];
    const int32_t* sp = hp + ldx * S + ldy;
    const int8_t* cp = &CLR[x * S];
    uint8_t* out = &FNL[x * N];
    const int32_t sea_level = LEV_SEA, sand_limit = LIM_SND;
    const bool silt = SLT_MOD == 2;
    for (int32_t step = 0; step <= FULL; ++step) {
        int32_t y = 1 + step * W;
        vstate lo = LoadLanes(&LANE[y]), hi = LoadLanes(&LANE[y + W / 2]);
        StoreLanes(&LANE[y], Step(lo));
        StoreLanes(&LANE[y + W / 2], Step(hi));
        vint h = LoadHeights(hp + y), c = LoadCodes(cp + y);
        vint t = AllSea(c) ? Halve(SeaShade(h, sea_level), c)
                           : Shade(h, LoadHeights(sp + y), c, Draws(lo, hi), sea_level, sand_limit,
                                   silt);
        vbyte bytes = Bytes(t);
        if (step < FULL)
            std::memcpy(out + y, &bytes, W);
        else
            std::memcpy(out + y, &bytes, TAIL);
    }
}
#endif

VEXORA_PLAIN void SatelliteColumn(int32_t x) {
    for (int32_t y = 1; y < N; ++y) {
        pc::rand_state = LANE[y];
        FNL[x * N + y] = static_cast<uint8_t>(Light(x, y));
        LANE[y] = pc::rand_state;
    }
}

// Paints the column of FNL below one pixel of the view; the tree stroke stops at the bottom row.
void Stroke(int32_t place, uint8_t colour) {
    int32_t v = place & (N - 1);
    if (v + TREE_STROKE <= N - 1)
        std::memset(&FNL[place + 1], colour, TREE_STROKE);
    else
        std::memset(&FNL[place + 1], colour, N - 1 - v);
}

// A front-edge cell: its pixel and everything below it in its image column become BACKDROP.
void CutFront(int32_t place) { std::memset(&FNL[place], BACKDROP, N - (place & (N - 1))); }

// The isometric view of grid column x: every cell drawn into FNL, and the byte it lands on kept in
// PLACE for the front edge. A tree draws its lift, then its shade.
#if defined(VEXORA_AVX2)
VEXORA_AVX2 void IsometricColumn(int32_t x) {
    const int32_t* hp = &MAP[x * S];
    const int32_t* sp = hp + ldx * S + ldy;
    const int8_t* cp = &CLR[x * S];
    const int32_t sea_level = LEV_SEA, sand_limit = LIM_SND;
    const bool silt = SLT_MOD == 2;
    const vint rows = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int32_t step = 0; step <= FULL; ++step) {
        int32_t y0 = 1 + step * W;
        vint h = LoadHeights(hp + y0), c = LoadCodes(cp + y0);
        vint cls = c >> 3;
        vint tree = (cls == K<CL_TREE1>()) | (cls == K<CL_TREE2>());

        vstate lo = LoadLanes(&LANE[y0]), hi = LoadLanes(&LANE[y0 + W / 2]);
        vstate lo1 = Step(lo), hi1 = Step(hi);
        const bool trees = Any(tree);
        vint colour, lift;
        if (trees) {
            vint first = Draws(lo, hi);     // a tree's lift, any other cell's shade
            vstate tree_lo = WideLow(tree), tree_hi = WideHigh(tree);
            vint second = Draws(lo1, hi1);  // a tree's shade
            StoreLanes(&LANE[y0], (tree_lo & Step(lo1)) | (~tree_lo & lo1));
            StoreLanes(&LANE[y0 + W / 2], (tree_hi & Step(hi1)) | (~tree_hi & hi1));
            lift = tree & ((vint)((vuint)first % TREE_LIFT_SPAN) + K<TREE_LIFT_BASE>());
            colour = Shade(h, LoadHeights(sp + y0), c, tree ? second : first, sea_level,
                           sand_limit, silt);
        } else {
            StoreLanes(&LANE[y0], lo1);
            StoreLanes(&LANE[y0 + W / 2], hi1);
            lift = Splat(0);
            colour = AllSea(c) ? Halve(SeaShade(h, sea_level), c)
                               : Shade(h, LoadHeights(sp + y0), c, Draws(lo, hi), sea_level,
                                       sand_limit, silt);
        }

        vint y = rows + y0;
        vint u = (N + x - y) >> 1;
        vint g = K<N / 4>() + ((K<3>() * (x + y)) >> 3);
        vint e = Max(h - sea_level, Splat(0)) + lift;
        vint v = g - (vint)((vuint)e / ISO_UNITS_PER_ROW);
        vint place = u * N + v;
        std::memcpy(&PLACE[y0], &place, sizeof place);
        vbyte bytes = Bytes(colour);
        uint8_t colours[W];
        std::memcpy(colours, &bytes, W);
        const int32_t cells = step < FULL ? W : TAIL;
        // The lanes straight from the registers, in the visiting order.
        if (step < FULL) {
            for (int32_t k = 0; k < W; ++k) FNL[place[k]] = static_cast<uint8_t>(colour[k]);
        } else {
            for (int32_t k = 0; k < TAIL; ++k) FNL[place[k]] = static_cast<uint8_t>(colour[k]);
        }
        if (trees) {
            // The strokes come after the step's pixels, tree by tree, without a branch for every
            // cell. Of the other cells of the step only the next one can share a tree's image
            // column, and it lies nearer, so its pixel goes back on top of the stroke.
            uint32_t left = LaneBits(tree) & ((1u << cells) - 1);
            while (left != 0) {
                int32_t k = __builtin_ctz(left);
                left &= left - 1;
                int32_t at = PLACE[y0 + k];
                Stroke(at, colours[k]);
                if (k + 1 < cells) {
                    int32_t next = PLACE[y0 + k + 1];
                    static uint8_t spare;  // where a pixel goes that need not be painted again
                    uint8_t* back = (next ^ at) < N ? &FNL[next] : &spare;
                    *back = colours[k + 1];
                }
            }
        }
    }
}
#endif

VEXORA_PLAIN void IsometricColumn(int32_t x) {
    for (int32_t y = 1; y < N; ++y) {
        pc::rand_state = LANE[y];
        int32_t cls = CLR[x * S + y] / 8;
        bool tree = cls == CL_TREE1 || cls == CL_TREE2;
        int32_t e = MAP[x * S + y] - LEV_SEA;
        if (e < 0) e = 0;
        if (tree) e += pc::rand() % TREE_LIFT_SPAN + TREE_LIFT_BASE;
        int32_t place = (N + x - y) / 2 * N + N / 4 + (3 * (x + y)) / 8 - e / ISO_UNITS_PER_ROW;
        uint8_t colour = static_cast<uint8_t>(Light(x, y));
        LANE[y] = pc::rand_state;
        PLACE[y] = place;
        FNL[place] = colour;
        if (tree) Stroke(place, colour);
    }
}

// Tree cells of every row, counted column by column, 32 rows at a time. A code is a tree's when
// it lies from CL_TREE1 * 8 to CL_TREE2 * 8 + 7.
constexpr int32_t COUNT_ROWS = 32;
static_assert(ROW % COUNT_ROWS == COUNT_ROWS - 1, "the last group's spare row must be row N");

#if defined(VEXORA_AVX2)
VEXORA_AVX2 void CountTrees() {
    typedef uint8_t vcodes __attribute__((vector_size(COUNT_ROWS)));
    typedef int8_t vhalfcodes __attribute__((vector_size(COUNT_ROWS / 2)));
    typedef int16_t vcount __attribute__((vector_size(COUNT_ROWS)));
    std::memset(TREES, 0, sizeof TREES);
    for (int32_t x = 1; x < N; ++x) {
        const int8_t* cp = &CLR[x * S];
        for (int32_t y = 1; y < N; y += COUNT_ROWS) {
            vcodes c;
            std::memcpy(&c, cp + y, sizeof c);
            vhalfcodes tree[2];
            vcodes mask = (vcodes)(c - CL_TREE1 * 8 < 16);
            std::memcpy(tree, &mask, sizeof tree);
            for (int32_t half = 0; half < 2; ++half) {
                int16_t* counter = &TREES[y + half * COUNT_ROWS / 2];
                vcount count;
                std::memcpy(&count, counter, sizeof count);
                count -= __builtin_convertvector(tree[half], vcount);
                std::memcpy(counter, &count, sizeof count);
            }
        }
    }
}
#endif

VEXORA_PLAIN void CountTrees() {
    std::memset(TREES, 0, sizeof TREES);
    for (int32_t x = 1; x < N; ++x)
        for (int32_t y = 1; y < N; ++y) {
            int32_t cls = CLR[x * S + y] / 8;
            TREES[y] += cls == CL_TREE1 || cls == CL_TREE2;
        }
}

// Every cell of the satellite view draws once, so every row starts ROW draws after the one before.
void StartLanes2D() {
    // A jump over a whole row is one affine step of the state.
    const pc::RandJump row = pc::rand_jump(ROW);
    LANE[1] = pc::rand_state;
    for (int32_t y = 1; y < N; ++y) LANE[y + 1] = LANE[y] * row.mult + row.plus;
}

// Eight pixels at once: all BACKDROP, or with at least one BACKDROP among them.
constexpr uint64_t EMPTY_RUN = 0x0101010101010101ULL * BACKDROP;
VEXORA_INLINE uint64_t LoadRun(const uint8_t* p) {
    uint64_t run;
    std::memcpy(&run, p, sizeof run);
    return run;
}
VEXORA_INLINE bool HasEmpty(uint64_t run) {
    uint64_t d = run ^ EMPTY_RUN;  // a zero byte where the pixel is BACKDROP
    return ((d - 0x0101010101010101ULL) & ~d & 0x8080808080808080ULL) != 0;
}

// Every empty pixel between the top and the lowest drawn pixel of an image column takes the colour
// of the nearest drawn pixel above it, so that slopes and cliffs show solid. The sky above the
// block, the ground drawn without gaps and the empty bottom go eight pixels at a time.
void FillGaps(uint8_t* column) {
    int32_t lowest = N - 1;
    while (lowest >= 9 && LoadRun(&column[lowest - 7]) == EMPTY_RUN) lowest -= 8;
    while (column[lowest] == BACKDROP && lowest > 1) --lowest;
    int32_t v = 1;
    while (v + 8 <= lowest && LoadRun(&column[v]) == EMPTY_RUN) v += 8;
    uint8_t carried = BACKDROP;
    while (v < lowest) {
        if (v + 8 <= lowest) {
            uint64_t run = LoadRun(&column[v]);
            if (!HasEmpty(run)) {
                carried = static_cast<uint8_t>(run >> 56);
                v += 8;
                continue;
            }
        }
        uint8_t p = column[v];
        carried = p == BACKDROP ? carried : p;
        column[v] = carried;
        ++v;
    }
}

}  // namespace

void Render2D() {
    StartLanes2D();
    const uint64_t end = LANE[N];  // the state after the last row's draws
    for (int32_t x = 1; x < N; ++x) SatelliteColumn(x);
    pc::rand_state = end;
}

void Render3D() {
    std::memset(FNL, BACKDROP, sizeof FNL);
    CountTrees();
    LANE[1] = pc::rand_state;
    for (int32_t y = 1; y < N; ++y) LANE[y + 1] = pc::rand_state_after(LANE[y], ROW + TREES[y]);
    const uint64_t end = LANE[N];  // the state after the last row's draws

    // Within one image column this order still meets the cells from the back to the front of the
    // block (rising x + y), so a nearer cell overwrites a farther one exactly as row by row.
    for (int32_t x = 1; x < N; ++x) {
        IsometricColumn(x);
        // The front-edge cells are the last of their image columns, so cutting the column off
        // after the whole grid column is drawn is the same as right after each of them.
        if (x == N - 1)
            for (int32_t y = 1; y < N; ++y) CutFront(PLACE[y]);
        else
            CutFront(PLACE[N - 1]);
    }
    for (int32_t u = 1; u < N; ++u) FillGaps(&FNL[u * N]);
    pc::rand_state = end;
}
