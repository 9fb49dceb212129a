// The satellite and the isometric view with the lane loops.
//
// The views visit the cells row by row, y outer and x inner, and that order decides which value of
// the random stream each cell receives. The loops here run the other way round, x outer and y
// inner, because MAP, CLR and FNL all keep one grid column in consecutive bytes. Each row owns a
// lane: the stream's state jumped ahead to the draw that the row's first cell takes. Stepping a
// row's lane once per cell (twice for a tree in the isometric view) hands every cell exactly the
// value the row-by-row order gives it, and the stream ends where that order leaves it. Eight rows
// of one column are shaded at a time, by Light's rules in lanes (render/light_lanes.h).
#include <cstdint>
#include <cstring>

#include "platform/compute/lanes.h"
#include "platform/compute/threads.h"
#include "platform/pc/pc.h"
#include "platform/pc/rand_lanes.h"
#include "render/light_lanes.h"
#include "render/render.h"
#include "render/views.h"
#include "world/world.h"

using namespace compute;  // the lane types and helpers
using pc::LaneOutput;
using pc::LaneStep;
using pc::LaneStepWhere;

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

alignas(32) uint64_t LANE[N + 1];  // the stream's state of row y at LANE[y]; LANE[N] is spare
alignas(32) int32_t PLACE[N + 1];  // isometric view: the byte of FNL each cell of a column lands on
alignas(32) int16_t TREES[N + 1];  // isometric view: tree cells of each row

LANE_INLINE I32x8 LoadHeights(const int32_t* p) {
    I32x8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// W codes widened to 32 bits.
LANE_INLINE I32x8 LoadCodes(const int8_t* p) {
    uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return WidenBytes(bytes);
}

LANE_INLINE U64x4 LoadLanes(const uint64_t* p) {
    U64x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

LANE_INLINE void StoreLanes(uint64_t* p, U64x4 v) { std::memcpy(p, &v, sizeof v); }

// The satellite view of grid column x into FNL column x, with the rows' states in `lane`.
LANE_TARGET void SatelliteColumn(int32_t x, uint64_t* lane) {
    const int32_t* hp = &MAP[x * S];
    const int32_t* sp = hp + ldx * S + ldy;
    const int8_t* cp = &CLR[x * S];
    uint8_t* out = &FNL[x * N];
    const int32_t sea_level = LEV_SEA, sand_limit = LIM_SND;
    const bool silt = SLT_MOD == 2;
    for (int32_t step = 0; step <= FULL; ++step) {
        int32_t y = 1 + step * W;
        U64x4 lo = LoadLanes(&lane[y]), hi = LoadLanes(&lane[y + W / 2]);
        StoreLanes(&lane[y], LaneStep(lo));
        StoreLanes(&lane[y + W / 2], LaneStep(hi));
        I32x8 h = LoadHeights(hp + y), c = LoadCodes(cp + y);
        I32x8 t = AllSeaLanes(c) ? SeaLightLanes(h, c, sea_level)
                                 : LightLanes(h, LoadHeights(sp + y), c, LaneOutput(lo, hi),
                                              sea_level, sand_limit, silt);
        I8x8 bytes = LowBytes(t);
        if (step < FULL)
            std::memcpy(out + y, &bytes, W);
        else
            std::memcpy(out + y, &bytes, TAIL);
    }
}

// ---- The satellite view as the cells become final ---------------------------------------------
//
// Shadow hands on its cells a stretch of a grid column at a time, part by part. A part's
// stretches move on by one column each (x + dx), and their rows slide by a row or stay, so each
// thread keeps a state for every row of its current part's stretch: the one that row's cell in
// the next column takes. After a column is drawn, each state moves on by dx draws (back by one
// when the part goes down the columns: the stream's step undone). A row that joins the stretch
// takes its state from its neighbour's, a row's worth of draws away; a part's first stretch, or
// one that does not touch the one before, starts afresh from the view's first draw.

// A thread's rows belong to view number `view` (the count of views begun), so that a new view
// needs no pass over every thread's rows, which would touch a page of memory for each.
struct alignas(64) StretchRows {
    uint64_t lane[N + W];  // rows 1 .. N - 1, and the spare lanes of a last step
    int32_t view;
    int32_t part, x, ylo, yhi;  // whose stretch, the column the states are for, their rows
};
StretchRows stretch_rows[compute::MOST_THREADS];
int32_t satellite_view;    // the views begun, from 1 on (round again after the last)
uint64_t satellite_start;  // the state before the view's first draw

struct StretchJumps {
    pc::RandJump forward, back, up, down;  // one column on or back, one row on or back
};
const StretchJumps& Jumps() {
    static const StretchJumps j = {pc::rand_jump(1), pc::rand_jump(~uint64_t{0}),
                                   pc::rand_jump(ROW), pc::rand_jump(uint64_t{0} - ROW)};
    return j;
}

// The pixels of the eight rows from y of column x, with the codes c, their lanes moved on by the
// jump.
LANE_INLINE I8x8 SatelliteEight(int32_t x, int32_t y, I32x8 c, uint64_t* lane, U64x4 mult,
                                U64x4 plus) {
    const int32_t* hp = &MAP[x * S];
    const int32_t* sp = hp + ldx * S + ldy;
    U64x4 lo = LoadLanes(&lane[y]), hi = LoadLanes(&lane[y + W / 2]);
    StoreLanes(&lane[y], lo * mult + plus);
    StoreLanes(&lane[y + W / 2], hi * mult + plus);
    I32x8 h = LoadHeights(hp + y);
    I32x8 t = AllSeaLanes(c) ? SeaLightLanes(h, c, LEV_SEA)
                             : LightLanes(h, LoadHeights(sp + y), c, LaneOutput(lo, hi), LEV_SEA,
                                          LIM_SND, SLT_MOD == 2);
    return LowBytes(t);
}

constexpr uint64_t BYTE_ONES = 0x0101010101010101ULL;
constexpr int32_t FETCH_AHEAD = 4;        // columns
constexpr int32_t FETCH_MOST_ROWS = 512;  // longer stretches run on from one column into the next

// The rows ylo .. yhi of column x, with the rows' states in `lane`, each moved on by `step`.
LANE_TARGET void SatelliteStretch(int32_t x, int32_t ylo, int32_t yhi, uint64_t* lane,
                                  const pc::RandJump& step) {
    uint8_t* out = &FNL[x * N];
    // The jump in registers: the stores to the lanes and the picture could otherwise change it.
    const U64x4 mult = U64x4{} + step.mult, plus = U64x4{} + step.plus;
    int32_t y = ylo;
    // Eight rows at a time, and the codes only of the stretch's own rows: the rows past it may
    // belong to another part, which may be marking them now.
    const int8_t* cp = &CLR[x * S];
    for (; y + W <= yhi + 1; y += W) {
        const I8x8 bytes = SatelliteEight(x, y, LoadCodes(cp + y), lane, mult, plus);
        std::memcpy(out + y, &bytes, W);
    }
    if (y > yhi) return;
    // The last rows in one more step: their codes alone are read, the lanes past them take lit
    // sea, and only their pixels are written (the lanes' states past them are never used: a row
    // that joins a stretch takes its state from its neighbour's).
    const int32_t rows = yhi + 1 - y;
    uint64_t codes = BYTE_ONES * (CL_SEA * 8 + 1);
    for (int32_t k = 0; k < rows; ++k)
        codes = (codes & ~(uint64_t{0xff} << 8 * k)) | uint64_t{static_cast<uint8_t>(cp[y + k])}
                                                           << 8 * k;
    const I8x8 bytes = SatelliteEight(x, y, WidenBytes(codes), lane, mult, plus);
    uint8_t pixels[W];
    std::memcpy(pixels, &bytes, W);
    for (int32_t k = 0; k < rows; ++k) out[y + k] = pixels[k];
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

// The lanes' states where `keep` is set put back over the new ones: the lanes outside a band.
LANE_INLINE void KeepWhere(I32x8 keep, U64x4 old_lo, U64x4 old_hi, U64x4& lo, U64x4& hi) {
    const U64x4 klo = reinterpret_cast<U64x4>(
        __builtin_convertvector(LANE_SHUFFLE(keep, keep, 0, 1, 2, 3), I64x4));
    const U64x4 khi = reinterpret_cast<U64x4>(
        __builtin_convertvector(LANE_SHUFFLE(keep, keep, 4, 5, 6, 7), I64x4));
    lo = (old_lo & klo) | (lo & ~klo);
    hi = (old_hi & khi) | (hi & ~khi);
}

// The isometric view of grid column x: every cell drawn into FNL, and the byte it lands on kept in
// `place` for the front edge, with the rows' states in `lane`. A tree draws its lift, then its
// shade. BANDED: only the cells of the rows ylo..yhi, whose lanes alone draw, paint and move on.
template <bool BANDED>
LANE_INLINE void IsometricColumnBody(int32_t x, int32_t ylo, int32_t yhi, uint64_t* lane,
                                     int32_t* place_of) {
    const int32_t* hp = &MAP[x * S];
    const int32_t* sp = hp + ldx * S + ldy;
    const int8_t* cp = &CLR[x * S];
    const int32_t sea_level = LEV_SEA, sand_limit = LIM_SND;
    const bool silt = SLT_MOD == 2;
    const I32x8 rows = {0, 1, 2, 3, 4, 5, 6, 7};
    const int32_t first_step = BANDED ? (ylo - 1) / W : 0;
    const int32_t last_step = BANDED ? (yhi - 1) / W : FULL;
    for (int32_t step = first_step; step <= last_step; ++step) {
        int32_t y0 = 1 + step * W;
        I32x8 h = LoadHeights(hp + y0), c = LoadCodes(cp + y0);
        I32x8 cls = c >> 3;
        I32x8 tree = (cls == Const8<CL_TREE1>()) | (cls == Const8<CL_TREE2>());
        I32x8 out = {};  // BANDED: the lanes outside the band
        if (BANDED) {
            const I32x8 y = rows + y0;
            out = (y < ylo) | (y > yhi);
            tree &= ~out;
        }

        U64x4 lo = LoadLanes(&lane[y0]), hi = LoadLanes(&lane[y0 + W / 2]);
        U64x4 lo1 = LaneStep(lo), hi1 = LaneStep(hi);
        const bool trees = AnyLane(tree);
        I32x8 colour, lift;
        if (trees) {
            I32x8 first = LaneOutput(lo, hi);     // a tree's lift, any other cell's shade
            I32x8 second = LaneOutput(lo1, hi1);  // a tree's shade
            LaneStepWhere(tree, lo1, hi1);
            if (BANDED) KeepWhere(out, lo, hi, lo1, hi1);
            StoreLanes(&lane[y0], lo1);
            StoreLanes(&lane[y0 + W / 2], hi1);
            lift = tree & (reinterpret_cast<I32x8>(
                               LaneRemainder<TREE_LIFT_SPAN>(reinterpret_cast<U32x8>(first))) +
                           Const8<TREE_LIFT_BASE>());
            colour = LightLanes(h, LoadHeights(sp + y0), c, tree ? second : first, sea_level,
                                sand_limit, silt);
        } else {
            if (BANDED) KeepWhere(out, lo, hi, lo1, hi1);
            StoreLanes(&lane[y0], lo1);
            StoreLanes(&lane[y0 + W / 2], hi1);
            lift = I32x8{};
            colour = AllSeaLanes(c) ? SeaLightLanes(h, c, sea_level)
                                    : LightLanes(h, LoadHeights(sp + y0), c, LaneOutput(lo, hi),
                                                 sea_level, sand_limit, silt);
        }

        I32x8 y = rows + y0;
        I32x8 u = (N + x - y) >> 1;
        I32x8 g = Const8<N / 4>() + ((Const8<3>() * (x + y)) >> 3);
        I32x8 e = LaneMax(h - sea_level, I32x8{}) + lift;
        I32x8 v = g - reinterpret_cast<I32x8>(reinterpret_cast<U32x8>(e) / ISO_UNITS_PER_ROW);
        I32x8 place = u * N + v;
        std::memcpy(&place_of[y0], &place, sizeof place);
        I8x8 bytes = LowBytes(colour);
        uint8_t colours[W];
        std::memcpy(colours, &bytes, W);
        uint32_t cells;  // a bit for every lane that paints
        if (BANDED) {
            cells = LaneBits(~out);
            // The lanes straight from the registers, in the visiting order.
            if (cells == (1u << W) - 1) {
                for (int32_t k = 0; k < W; ++k) FNL[place[k]] = static_cast<uint8_t>(colour[k]);
            } else {
                for (uint32_t left = cells; left != 0; left &= left - 1) {
                    const int32_t k = __builtin_ctz(left);
                    FNL[place_of[y0 + k]] = colours[k];
                }
            }
        } else {
            cells = step < FULL ? (1u << W) - 1 : (1u << TAIL) - 1;
            // The lanes straight from the registers, in the visiting order.
            if (step < FULL) {
                for (int32_t k = 0; k < W; ++k) FNL[place[k]] = static_cast<uint8_t>(colour[k]);
            } else {
                for (int32_t k = 0; k < TAIL; ++k) FNL[place[k]] = static_cast<uint8_t>(colour[k]);
            }
        }
        if (trees) {
            // The strokes come after the step's pixels, tree by tree, without a branch for every
            // cell. Of the other cells of the step only the next one can share a tree's image
            // column, and it lies nearer, so its pixel goes back on top of the stroke. (A band
            // holds whole image columns, so that cell lies in the band too.)
            uint32_t left = LaneBits(tree) & cells;
            while (left != 0) {
                int32_t k = __builtin_ctz(left);
                left &= left - 1;
                int32_t at = place_of[y0 + k];
                Stroke(at, colours[k]);
                if (cells >> (k + 1) & 1) {
                    int32_t next = place_of[y0 + k + 1];
                    uint8_t spare;  // where a pixel goes that need not be painted again
                    uint8_t* back = (next ^ at) < N ? &FNL[next] : &spare;
                    *back = colours[k + 1];
                }
            }
        }
    }
}

template <bool BANDED>
LANE_TARGET void IsometricColumnAvx2(int32_t x, int32_t ylo, int32_t yhi, uint64_t* lane,
                                     int32_t* place_of) {
    IsometricColumnBody<BANDED>(x, ylo, yhi, lane, place_of);
}

// The same column where the stream's 64-bit steps take one multiply each.
template <bool BANDED>
LANE_WIDE_TARGET void IsometricColumnWide(int32_t x, int32_t ylo, int32_t yhi, uint64_t* lane,
                                          int32_t* place_of) {
    IsometricColumnBody<BANDED>(x, ylo, yhi, lane, place_of);
}

template <bool BANDED>
void IsometricColumn(int32_t x, int32_t ylo, int32_t yhi, uint64_t* lane, int32_t* place_of) {
    if (wide_lanes_on)
        IsometricColumnWide<BANDED>(x, ylo, yhi, lane, place_of);
    else
        IsometricColumnAvx2<BANDED>(x, ylo, yhi, lane, place_of);
}

// Tree cells of every row, counted column by column, 32 rows at a time. A code is a tree's when
// it lies from CL_TREE1 * 8 to CL_TREE2 * 8 + 7.
constexpr int32_t COUNT_ROWS = 32;
static_assert(ROW % COUNT_ROWS == COUNT_ROWS - 1, "the last group's spare row must be row N");

// The 32 codes from p as two halves of 16: -1 where a tree stands, 0 elsewhere.
LANE_INLINE void TreeHalves(const int8_t* p, I8x16 tree[2]) {
    U8x32 c;
    std::memcpy(&c, p, sizeof c);
    const U8x32 mask = reinterpret_cast<U8x32>(c - CL_TREE1 * 8 < 16);
    std::memcpy(tree, &mask, 2 * sizeof *tree);
}

LANE_TARGET void CountTreesPerRow() {
    std::memset(TREES, 0, sizeof TREES);
    for (int32_t x = 1; x < N; ++x) {
        const int8_t* cp = &CLR[x * S];
        for (int32_t y = 1; y < N; y += COUNT_ROWS) {
            I8x16 tree[2];
            TreeHalves(cp + y, tree);
            for (int32_t half = 0; half < 2; ++half) {
                int16_t* counter = &TREES[y + half * COUNT_ROWS / 2];
                I16x16 count;
                std::memcpy(&count, counter, sizeof count);
                count -= __builtin_convertvector(tree[half], I16x16);
                std::memcpy(counter, &count, sizeof count);
            }
        }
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
ALWAYS_INLINE uint64_t LoadRun(const uint8_t* p) {
    uint64_t run;
    std::memcpy(&run, p, sizeof run);
    return run;
}
ALWAYS_INLINE bool HasEmpty(uint64_t run) {
    uint64_t d = run ^ EMPTY_RUN;  // a zero byte where the pixel is BACKDROP
    return ((d - 0x0101010101010101ULL) & ~d & 0x8080808080808080ULL) != 0;
}

// The gap filling of one image column, eight pixels at a time where the sky above the block, the
// ground drawn without gaps and the empty bottom allow it.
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

void Render2DLanes() {
    StartLanes2D();
    const uint64_t end = LANE[N];  // the state after the last row's draws
    for (int32_t x = 1; x < N; ++x) SatelliteColumn(x, LANE);
    pc::rand_state = end;
}

void SatelliteColumnsLanes(int32_t x0, int32_t x1, uint64_t* lane) {
    for (int32_t x = x0; x < x1; ++x) SatelliteColumn(x, lane);
}

void SatelliteBegin(uint64_t state) {
    Jumps();  // made here, before the parts ask for them
    satellite_start = state;
    satellite_view = satellite_view < INT32_MAX ? satellite_view + 1 : 1;
}

void SatelliteCells(int32_t part, int32_t x, int32_t ylo, int32_t yhi, int32_t dx) {
    const StretchJumps& j = Jumps();
    StretchRows& at = stretch_rows[compute::thread_index()];
    uint64_t* lane = at.lane;
    if (at.view != satellite_view || at.part != part || at.x != x || ylo > at.yhi + 1 ||
        yhi < at.ylo - 1) {
        lane[ylo] = pc::rand_state_after(
            satellite_start, static_cast<uint64_t>(ylo - 1) * ROW + static_cast<uint64_t>(x - 1));
        at.ylo = at.yhi = ylo;
    }
    for (int32_t y = at.ylo - 1; y >= ylo; --y) lane[y] = lane[y + 1] * j.down.mult + j.down.plus;
    for (int32_t y = at.yhi + 1; y <= yhi; ++y) lane[y] = lane[y - 1] * j.up.mult + j.up.plus;
    // A short stretch of the picture's column lies a whole column away from the part's last one,
    // a stride the processor does not follow by itself: the stretch a few columns on is asked for
    // ahead, to be written (the part's rows there lie at most as many rows away).
    const int32_t ahead = x + FETCH_AHEAD * dx;
    if (yhi - ylo < FETCH_MOST_ROWS && ahead >= 1 && ahead <= N - 1) {
        const int32_t from = ylo > FETCH_AHEAD ? ylo - FETCH_AHEAD : 0;
        const int32_t to = yhi + FETCH_AHEAD < N - 1 ? yhi + FETCH_AHEAD : N - 1;
        for (int32_t y = from & ~63; y <= to; y += 64) __builtin_prefetch(&FNL[ahead * N + y], 1);
    }
    SatelliteStretch(x, ylo, yhi, lane, dx > 0 ? j.forward : j.back);
    at.view = satellite_view;
    at.part = part;
    at.x = x + dx;
    at.ylo = ylo;
    at.yhi = yhi;
}

void SatelliteEnd() {
    pc::rand_state = pc::rand_state_after(satellite_start, static_cast<uint64_t>(ROW) * ROW);
}

// A row number (0 .. MAP_SIZE + 1) in all sixteen lanes.
LANE_INLINE I16x16 Splat16(int32_t v) {
    const int16_t s = static_cast<int16_t>(v);
    return I16x16{s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s};
}

LANE_TARGET void CountBandTreesLanes(int32_t u0, int32_t u1, int16_t* trees) {
    std::memset(trees, 0, (N + 1) * sizeof *trees);
    const I16x16 rows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int32_t x = 1; x < N; ++x) {
        const int32_t ylo = BandFirstRow(x, u1), yhi = BandLastRow(x, u0);
        if (ylo > yhi) continue;
        const int8_t* cp = &CLR[x * S];
        for (int32_t y = 1 + (ylo - 1) / COUNT_ROWS * COUNT_ROWS; y <= yhi; y += COUNT_ROWS) {
            I8x16 tree[2];
            TreeHalves(cp + y, tree);
            for (int32_t half = 0; half < 2; ++half) {
                const I16x16 row = rows + Splat16(y + half * COUNT_ROWS / 2);
                const I16x16 inside = (row >= Splat16(ylo)) & (row <= Splat16(yhi));
                int16_t* counter = &trees[y + half * COUNT_ROWS / 2];
                I16x16 count;
                std::memcpy(&count, counter, sizeof count);
                count -= __builtin_convertvector(tree[half], I16x16) & inside;
                std::memcpy(counter, &count, sizeof count);
            }
        }
    }
}

LANE_TARGET void IsometricBandLanes(int32_t u0, int32_t u1, uint64_t* lane, int32_t* place) {
    for (int32_t x = 1; x < N; ++x) {
        const int32_t ylo = BandFirstRow(x, u1), yhi = BandLastRow(x, u0);
        if (ylo > yhi) continue;
        IsometricColumn<true>(x, ylo, yhi, lane, place);
        // As in Render3DLanes: the front-edge cells are the last of their image columns.
        if (x == N - 1)
            for (int32_t y = ylo; y <= yhi; ++y) CutFront(place[y]);
        else if (yhi == N - 1)
            CutFront(place[N - 1]);
    }
}

void FillGapsLanes(int32_t u) { FillGaps(&FNL[u * N]); }

void Render3DLanes() {
    std::memset(FNL, BACKDROP, sizeof FNL);
    CountTreesPerRow();
    LANE[1] = pc::rand_state;
    for (int32_t y = 1; y < N; ++y) LANE[y + 1] = pc::rand_state_after(LANE[y], ROW + TREES[y]);
    const uint64_t end = LANE[N];  // the state after the last row's draws

    // Within one image column this order still meets the cells from the back to the front of the
    // block (rising x + y), so a nearer cell overwrites a farther one exactly as row by row.
    for (int32_t x = 1; x < N; ++x) {
        IsometricColumn<false>(x, 1, N - 1, LANE, PLACE);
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
