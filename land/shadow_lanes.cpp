// Shadow casting with the lane loops: the same marks and draws as the rays one after the other,
// from a sweep over the lines, scans along the lines, and start lines cast only as far as they
// can still darken a point.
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
using pc::LaneStepWhere;

namespace {

constexpr int32_t N = MAP_SIZE;

// ---- Sweep: the walks that start at the sunward end of their line of travel, line by line -------
//
// When the sun has an x component, every walk crosses each line x at most once and in the order
// of the lines, so instead of walking one ray after the other, all of them can move on together,
// one line at a time, and each line is read and written along MAP and CLR. A ray is named by its
// key, which stays the same along its walk and grows with y within a line. Every point of the
// swept rows lies on exactly one ray that starts at the sunward end of its line of travel; that
// ray owns the key and keeps its shadow line and its own place in the random stream, found from
// the tree visits of all the rays before it. Every other ray (a second ray over the same line, a
// ray along one of the two start rows when the sun is level with the rows) is walked on its own.

constexpr int32_t KEYS = TRAVEL_KEYS;
// On several threads each part takes a run of keys that starts on a cache line of all four: two
// threads never write the same line of them.
constexpr int32_t KEY_GRAIN = 64;
alignas(64) int32_t key_line[KEYS];     // shadow line of each key's ray
alignas(64) uint64_t key_stream[KEYS];  // stream state for the next tree visit of each key's ray
alignas(64) int32_t key_trees[KEYS];    // tree points on each key's ray
alignas(64) bool key_owned[KEYS];

struct Sweep {
    int32_t dx, slope;   // the walk's step in x; key = y - slope * x + N
    int32_t ylo, yhi;    // the swept rows
    int32_t first_line;  // the line the walks cross first
};

Sweep SweepOfSun() {
    const int32_t dx = -ldx, dy = -ldy;
    const bool level = dy == 0;  // the two start rows carry walks of their own then
    return {dx, dy * dx, level ? 2 : 1, level ? N - 2 : N - 1, dx > 0 ? 1 : N - 1};
}

inline int32_t KeyOf(const Sweep& sw, int32_t x, int32_t y) { return y - sw.slope * x + N; }

// The swept rows of line x whose keys lie in first .. end - 1, as ylo .. yhi (none when ylo > yhi).
inline void RowsOfKeys(const Sweep& sw, int32_t x, int32_t first, int32_t end, int32_t& ylo,
                       int32_t& yhi) {
    const int32_t key0 = KeyOf(sw, x, 0);
    ylo = first - key0 > sw.ylo ? first - key0 : sw.ylo;
    yhi = end - 1 - key0 < sw.yhi ? end - 1 - key0 : sw.yhi;
}

// The rows of line x whose keys lie in first .. end - 1 among all the rows 1 .. N - 1: the swept
// ones, and with the sun level with the rows the start row whose key is among them too, which
// the walks cast before the sweep have already finished.
inline void FinalRowsOfKeys(const Sweep& sw, int32_t x, int32_t first, int32_t end, int32_t& ylo,
                            int32_t& yhi) {
    const int32_t key0 = KeyOf(sw, x, 0);
    ylo = first - key0 > 1 ? first - key0 : 1;
    yhi = end - 1 - key0 < N - 1 ? end - 1 - key0 : N - 1;
}

// Trees among eight codes, one bit per byte: the classes 5 (101) and 6 (110) are the codes whose
// bit 5 is set and whose bits 4 and 3 differ.
constexpr uint64_t BYTE_ONES = 0x0101010101010101u;
inline uint64_t TreeBytes(uint64_t codes) {
    return (codes >> 5) & ((codes >> 4) ^ (codes >> 3)) & BYTE_ONES;
}

// Marks the eight codes whose lanes are dark, among the bytes `inside`: a lit code (divisor 1)
// goes up by one, a shadowed code (divisor 2) stays.
LANE_INLINE void MarkDark(I32x8 dark, uint64_t inside, uint64_t& codes) {
    const I8x8 dark8 = LowBytes(dark);
    uint64_t dark_w;
    __builtin_memcpy(&dark_w, &dark8, sizeof dark_w);
    codes += dark_w & inside & codes & BYTE_ONES;
}

// A part's rows of a line are a short stretch of CLR (and of MAP), and its next line lies a whole
// line of the grid further on, a stride the processor does not follow by itself; what Colour
// has just written there is moreover mostly in the caches of other CPUs. So the stretch of the
// line a few lines ahead is asked for before it is needed. Over a whole line, as on one thread,
// the reads run on from one line into the next and need no help.
constexpr int32_t FETCH_AHEAD = 4;
constexpr int32_t FETCH_MOST_ROWS = 512;
inline void FetchBytes(const void* from, const void* to) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(to);
    for (uintptr_t a = reinterpret_cast<uintptr_t>(from) & ~uintptr_t{63}; a < end; a += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(a));
}
LANE_INLINE void FetchAhead(const Sweep& sw, int32_t x, int32_t first, int32_t end, bool heights) {
    if (x < 1 || x > N - 1) return;
    int32_t ylo, yhi;
    RowsOfKeys(sw, x, first, end, ylo, yhi);
    if (ylo > yhi || yhi - ylo >= FETCH_MOST_ROWS) return;
    const int32_t at = x * MAP_STRIDE;
    FetchBytes(CLR + at + ylo, CLR + at + yhi + 1);
    if (heights) FetchBytes(MAP + at + ylo, MAP + at + yhi + 1);
}

// The tree points on each ray of the keys first .. end - 1, counted line by line.
LANE_TARGET void CountTreesPerRay(const Sweep& sw, int32_t first = 0, int32_t end = KEYS) {
    for (int32_t x = 1; x <= N - 1; ++x) {
        const int8_t* codes = CLR + x * MAP_STRIDE;
        int32_t* trees = key_trees + KeyOf(sw, x, 0);
        int32_t ylo, yhi;
        RowsOfKeys(sw, x, first, end, ylo, yhi);
        FetchAhead(sw, x + FETCH_AHEAD, first, end, false);
        int32_t y = ylo;
        for (; y + 8 <= yhi + 1; y += 8) {
            uint64_t w;
            __builtin_memcpy(&w, codes + y, sizeof w);
            I32x8 t;
            __builtin_memcpy(&t, trees + y, sizeof t);
            t += WidenBytes(TreeBytes(w));
            __builtin_memcpy(trees + y, &t, sizeof t);
        }
        for (; y <= yhi; ++y) trees[y] += IsTree(codes[y]);
    }
}

// The tree points of the lines x0 .. x1 - 1 on each key's ray, added to trees[key]: the count of
// CountTreesPerRay taken by lines instead of by keys, sixteen rows at a time. A ray crosses each
// line once, so no count exceeds the N - 1 lines.
LANE_TARGET void CountTreesOfLines(const Sweep& sw, int32_t x0, int32_t x1, int16_t* trees) {
    for (int32_t x = x0 < 1 ? 1 : x0; x < x1 && x <= N - 1; ++x) {
        const int8_t* codes = CLR + x * MAP_STRIDE;
        int16_t* t = trees + KeyOf(sw, x, 0);
        int32_t y = sw.ylo;
        for (; y + 16 <= sw.yhi + 1; y += 16) {
            uint64_t w[2];
            __builtin_memcpy(w, codes + y, sizeof w);
            w[0] = TreeBytes(w[0]);
            w[1] = TreeBytes(w[1]);
            I8x16 tree;
            __builtin_memcpy(&tree, w, sizeof tree);
            I16x16 v;
            __builtin_memcpy(&v, t + y, sizeof v);
            v += __builtin_convertvector(tree, I16x16);
            __builtin_memcpy(t + y, &v, sizeof v);
        }
        for (; y <= sw.yhi; ++y) t[y] = static_cast<int16_t>(t[y] + IsTree(codes[y]));
    }
}

// Each thread's count while the classification runs (compute::thread_index).
struct alignas(64) ThreadTrees {
    int16_t of[KEYS];
};
ThreadTrees thread_trees[compute::MOST_THREADS];
static_assert(N - 1 <= INT16_MAX, "a ray's count of one thread's lines fits 16 bits");

// One point of the sweep, as the vector lines below do it for eight.
inline void SweepPoint(int32_t i, int32_t key) {
    const int32_t code = CLR[i];
    int32_t h = MAP[i], bonus = 0;
    if (IsTree(code)) TreeBonus(DrawAt(key_stream[key]), bonus);
    EffectiveHeight(h, bonus, LEV_SEA);
    LineStep(key_line[key], h, [i, code] { CLR[i] = static_cast<int8_t>(code + (code & 1)); });
}

// The rays of the keys first .. end - 1, all moving on together, one line at a time. With
// `then`, each line's rows of these keys go on to it as part `part` once the line is swept:
// every other walk over them was cast before the sweep, and no later line's walk comes back.
LANE_TARGET void SweepLines(const Sweep& sw, int32_t first = 0, int32_t end = KEYS,
                            const FinalCells* then = nullptr, int32_t part = 0) {
    const int32_t sea = LEV_SEA;
    for (int32_t n = 0, x = sw.first_line; n < N - 1; ++n, x += sw.dx) {
        const int32_t at = x * MAP_STRIDE, key0 = KeyOf(sw, x, 0);
        int32_t ylo, yhi;
        RowsOfKeys(sw, x, first, end, ylo, yhi);
        FetchAhead(sw, x + FETCH_AHEAD * sw.dx, first, end, true);
        int32_t y = ylo;
        for (; y + 8 <= yhi + 1; y += 8) {
            uint64_t codes;
            __builtin_memcpy(&codes, CLR + at + y, sizeof codes);
            I32x8 h, line, bonus = {}, dark;
            __builtin_memcpy(&h, MAP + at + y, sizeof h);
            // Trees draw their bonus from the stream of their own ray, which moves on by one.
            if (uint64_t trees = TreeBytes(codes)) {
                const I32x8 tree = -WidenBytes(trees);
                U64x4 s0, s1;
                __builtin_memcpy(&s0, key_stream + key0 + y, sizeof s0);
                __builtin_memcpy(&s1, key_stream + key0 + y + 4, sizeof s1);
                TreeBonus(LaneOutput(s0, s1), bonus);
                bonus &= tree;
                LaneStepWhere(tree, s0, s1);
                __builtin_memcpy(key_stream + key0 + y, &s0, sizeof s0);
                __builtin_memcpy(key_stream + key0 + y + 4, &s1, sizeof s1);
            }
            EffectiveHeight(h, bonus, sea);
            __builtin_memcpy(&line, key_line + key0 + y, sizeof line);
            LineStep(line, h, dark);
            __builtin_memcpy(key_line + key0 + y, &line, sizeof line);
            // Only codes that change are written back: a line of CLR that two threads share
            // at the edge of their keys then stays where it is unless a shadow falls on it.
            const uint64_t marked = codes;
            MarkDark(dark, ~uint64_t{0}, codes);
            if (codes != marked) __builtin_memcpy(CLR + at + y, &codes, sizeof codes);
        }
        for (; y <= yhi; ++y) SweepPoint(at + y, key0 + y);
        if (then) {
            int32_t dlo, dhi;
            FinalRowsOfKeys(sw, x, first, end, dlo, dhi);
            if (dlo <= dhi) then->cells(part, x, dlo, dhi, sw.dx);
        }
    }
}

// How many points of the swept rows each key's ray crosses: what its sweep costs.
void SweepWeights(const Sweep& sw, int32_t* weight) {
    for (int32_t key = 0; key < KEYS; ++key) {
        if (sw.slope == 0) {
            const int32_t y = key - N;
            weight[key] = y >= sw.ylo && y <= sw.yhi ? N - 1 : 0;
            continue;
        }
        // y = key - N + slope x for the lines x = 1 .. N - 1.
        const int32_t c = key - N;
        int32_t lo = sw.slope > 0 ? sw.ylo - c : c - sw.yhi;
        int32_t hi = sw.slope > 0 ? sw.yhi - c : c - sw.ylo;
        if (lo < 1) lo = 1;
        if (hi > N - 1) hi = N - 1;
        weight[key] = hi >= lo ? hi - lo + 1 : 0;
    }
}

// A walk that starts at the sunward end of its line of travel: the point before it is off.
bool StartsItsLine(int32_t x, int32_t y) {
    const int32_t px = x + ldx, py = y + ldy;
    return px < 1 || px > N - 1 || py < 1 || py > N - 1;
}

// ---- Scan: walks along one grid line ------------------------------------------------------------
//
// When the sun is level with the lines or the rows, walks run along one line of MAP or one row.
// A walk over such a line is a scan. With E(k) the effective heights in walking order and L(k)
// the line after point k, LineStep gives L(0) = E(0) (the line starts at the height of point 0,
// which E(0) is at least, and sinks before the test) and L(k) = max(L(k - 1) - 50, E(k)): a dark
// point keeps the sunk line, which is then the greater, and a lit one sets its own. So L(k) is
// the greatest E(j) - 50 (k - j) for j <= k, that is, with F(k) = E(k) + 50 k, L(k) + 50 k is
// the greatest F up to k. Point k is dark when L(k - 1) - 50 > E(k), exactly when some F before
// it exceeds F(k). Eight points go at once, with the greatest F so far carried on. A line of MAP
// is scanned in place, forwards or backwards; the start lines below are first copied in walking
// order.

// The tree bonuses of one walk, drawn ahead in vector lanes: bonus[i] for its i-th tree visit.
// Each thread has its own (compute::thread_index): the parts a thread takes run one after the
// other.
struct alignas(64) Bonuses {
    int32_t of[N + 16];
};
Bonuses bonuses[compute::MOST_THREADS];

__attribute__((noinline)) LANE_TARGET void DrawBonuses(int32_t count, uint64_t st, int32_t* bonus) {
    static const pc::RandJump one = pc::rand_jump(1), round = pc::rand_jump(16);
    U64x4 s[4];
    for (int32_t i = 0; i < 16; ++i) {
        s[i / 4][i % 4] = st;
        st = st * one.mult + one.plus;
    }
    for (int32_t i = 0; i < count; i += 16)
        for (int32_t v = 0; v < 4; ++v) {
            I32x4 r;
            TreeBonus(LaneOutput(s[v]), r);
            s[v] = LaneStep(s[v], round);
            __builtin_memcpy(bonus + i + 4 * v, &r, sizeof r);
        }
}

// One bit per tree lane, lane 0 lowest (the bytes of TreeBytes are 0 or 1).
inline uint32_t TreeBits(uint64_t tree_bytes) { return (tree_bytes * 0x0102040810204080u) >> 56; }

// For each set of tree lanes, where each lane takes its bonus from: tree lane i takes the waiting
// bonus after as many as there are tree lanes below it, every other lane the zero at index 8.
struct Deal {
    int32_t to[256][8];
};
constexpr Deal MakeDeal() {
    Deal d{};
    for (int32_t bits = 0; bits < 256; ++bits)
        for (int32_t lane = 0, next = 0; lane < 8; ++lane)
            d.to[bits][lane] = bits >> lane & 1 ? next++ : 8;
    return d;
}
constexpr Deal DEAL = MakeDeal();

// The bytes of the eight points from a walk point with `left` points to go that lie on the walk.
inline uint64_t Inside(int32_t left) {
    return left >= 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * left) - 1;
}

// Eight points from walk point k on: `dir` is 1 where walking order runs up the memory and -1
// where it runs down, so the eight then lie below point k and come in reversed.
template <int32_t DIR>
LANE_INLINE void LoadWalk(const int32_t* h, const int8_t* code, int32_t k, I32x8& hv,
                          uint64_t& codes) {
    if (DIR > 0) {
        __builtin_memcpy(&hv, h + k, sizeof hv);
        __builtin_memcpy(&codes, code + k, sizeof codes);
    } else {
        I32x8 v;
        __builtin_memcpy(&v, h - k - 7, sizeof v);
        hv = LANE_SHUFFLE(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
        __builtin_memcpy(&codes, code - k - 7, sizeof codes);
        codes = __builtin_bswap64(codes);
    }
}

template <int32_t DIR>
LANE_INLINE void StoreWalk(int8_t* code, int32_t k, uint64_t codes) {
    if (DIR > 0) {
        __builtin_memcpy(code + k, &codes, sizeof codes);
    } else {
        codes = __builtin_bswap64(codes);
        __builtin_memcpy(code - k - 7, &codes, sizeof codes);
    }
}

// The walk over the points k0..points - 1 of a line whose point k is h[DIR k], code[DIR k], with
// the tree bonuses drawn from `st`; returns the number of draws. The last eight may reach past
// the line: those lanes draw nothing and their codes are written back as they were.
template <int32_t DIR>
LANE_INLINE int32_t ScanBody(const int32_t* h, int8_t* code, int32_t k0, int32_t points,
                             uint64_t st, int32_t* bonus) {
    // The walk's trees first, so that all its bonuses can be drawn before it starts.
    int32_t trees_total = 0;
    for (int32_t k = k0; k < points; k += 8) {
        I32x8 hv;
        uint64_t codes;
        LoadWalk<DIR>(h, code, k, hv, codes);
        trees_total += __builtin_popcountll(TreeBytes(codes) & Inside(points - k));
    }
    if (trees_total > 0) DrawBonuses(trees_total, st, bonus);

    const I32x8 low = -(1 << 30) - I32x8{};
    const int32_t sea = LEV_SEA;
    const int32_t* next_bonus = bonus;
    I32x8 drop = SHADOW_DROP * I32x8{0, 1, 2, 3, 4, 5, 6, 7};  // 50 k for the eight points
    I32x8 carry = low;  // the greatest F so far, in every lane
    for (int32_t k = k0; k < points; k += 8, drop += 8 * SHADOW_DROP) {
        const uint64_t inside = Inside(points - k);
        uint64_t codes;
        I32x8 hv, waiting, deal;
        LoadWalk<DIR>(h, code, k, hv, codes);
        // Tree lane i takes the bonus after as many as there are tree lanes before it.
        const uint32_t trees = TreeBits(TreeBytes(codes) & inside);
        __builtin_memcpy(&waiting, next_bonus, sizeof waiting);
        __builtin_memcpy(&deal, DEAL.to[trees], sizeof deal);
        const I32x8 tree_bonus = LanePick(waiting, deal & 7) & (deal < 8);
        next_bonus += __builtin_popcount(trees);
        EffectiveHeight(hv, tree_bonus, sea);
        const I32x8 f = hv + drop;
        // The greatest F up to each lane, in three doublings, then with the carry.
        I32x8 most = f;
        most = LaneMax(most, LANE_SHUFFLE(low, most, 0, 8, 9, 10, 11, 12, 13, 14));
        most = LaneMax(most, LANE_SHUFFLE(low, most, 0, 1, 8, 9, 10, 11, 12, 13));
        most = LaneMax(most, LANE_SHUFFLE(low, most, 0, 1, 2, 3, 8, 9, 10, 11));
        most = LaneMax(most, carry);
        const I32x8 dark = LANE_SHUFFLE(carry, most, 0, 8, 9, 10, 11, 12, 13, 14) > f;
        carry = LANE_SHUFFLE(most, most, 7, 7, 7, 7, 7, 7, 7, 7);
        MarkDark(dark, inside, codes);
        StoreWalk<DIR>(code, k, codes);
    }
    return trees_total;
}

LANE_TARGET int32_t ScanLine(const int32_t* h, int8_t* code, int32_t dir, int32_t k0,
                             int32_t points, uint64_t st, Bonuses& b) {
    return dir > 0 ? ScanBody<1>(h, code, k0, points, st, b.of)
                   : ScanBody<-1>(h, code, k0, points, st, b.of);
}

// The walk from (x, y) along its line of MAP, in place; returns the number of draws.
int32_t ScanFrom(int32_t x, int32_t y, uint64_t st, Bonuses& b = bonuses[0]) {
    // Walking order runs from y1, the sunward end of line x.
    const int32_t y1 = ldy > 0 ? N - 1 : 1, at = x * MAP_STRIDE + y1;
    return ScanLine(MAP + at, CLR + at, -ldy, (y - y1) * -ldy, N - 1, st, b);
}

// With the sun level with the lines, every line but the two start lines holds one walk that
// reaches beyond its first point: the one from its sunward end, over the whole line.
int32_t line_trees[N];      // tree points on line x, 1 .. N - 1
uint64_t line_stream[N];    // stream state for the first tree visit of its walk
int32_t line_walk_from[N];  // the row it starts from; 0 for a line without such a walk

LANE_TARGET void CountTreesPerLine(int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x) {
        const int8_t* codes = CLR + x * MAP_STRIDE;
        int32_t trees = 0, y = 1;
        for (; y + 8 <= N; y += 8) {
            uint64_t w;
            __builtin_memcpy(&w, codes + y, sizeof w);
            trees += __builtin_popcountll(TreeBytes(w));
        }
        for (; y <= N - 1; ++y) trees += IsTree(codes[y]);
        line_trees[x] = trees;
    }
}

// ---- The two start lines that run along the light -----------------------------------------------
//
// With the sun level with the lines or the rows, the lines 1 and N - 1 (or the rows) start a walk
// at every point, each with a fresh shadow line, to the end of the line. Their places in the
// stream follow from the trees left on the line, so the walks are only noted while the rays are
// taken in order, and cast afterwards one start line at a time, in any order, since a walk's marks
// depend only on its own draws and a mark once made stays.
//
// Most of those walks change nothing. With F the effective height plus 50 times the walking
// index, a walk from k darkens a point j only when some F of the points k..j - 1 exceeds F(j).
// Each F lies between a lowest and a highest value (the extremes of the tree bonus), so the walk
// can only darken j when some point k..j - 1 can reach higher than j's lowest; `reach[j]` is the
// last such point before j. A walk from k thus changes nothing past the last point j that is
// still lit and has reach[j] >= k: it is cast up to there and only takes the rest of its draws.
// Going through the walks by their start, that last point only ever moves towards the sun.

constexpr int32_t LINE = N - 1;  // points on a start line

struct StartLine {
    int32_t base, step;         // MAP and CLR index of walking point 0, and of each step on
    int32_t h[N + 8];           // heights in walking order, then padding
    int8_t code[N + 8];         // codes; the padding is lit sea, which never draws
    int32_t trees_from[N + 1];  // tree points from each walking point to the end
    int32_t reach[N];
    uint64_t walk_state[N][2];  // stream state of each walk from a point (a corner starts two)
    int32_t walks[N];
    int32_t high[N], stack[N];  // FindReach's
};
StartLine start_lines[2];

// The start line through (x, y), if the sun runs along it.
StartLine* StartLineOf(int32_t x, int32_t y) {
    if (ldx == 0 && (x == 1 || x == N - 1)) return &start_lines[x == 1 ? 0 : 1];
    if (ldy == 0 && (y == 1 || y == N - 1)) return &start_lines[y == 1 ? 0 : 1];
    return nullptr;
}

int32_t IndexOnLine(const StartLine& s, int32_t x, int32_t y) {
    return ((x * MAP_STRIDE + y) - s.base) / s.step;
}

void CopyStartLines() {
    const int32_t step = -(ldx * MAP_STRIDE + ldy);
    for (int32_t n = 0; n < 2; ++n) {
        StartLine& s = start_lines[n];
        const int32_t across = n == 0 ? 1 : N - 1;   // the line's x, or the row's y
        const int32_t along = step > 0 ? 1 : N - 1;  // its sunward end
        s.base = ldx == 0 ? across * MAP_STRIDE + along : along * MAP_STRIDE + across;
        s.step = step;
        for (int32_t k = 0; k < LINE; ++k) {
            s.h[k] = MAP[s.base + k * step];
            s.code[k] = CLR[s.base + k * step];
            s.walks[k] = 0;
        }
        for (int32_t k = LINE; k < N + 8; ++k) {
            s.h[k] = 0;
            s.code[k] = CL_SEA * 8 + 1;
        }
        s.trees_from[LINE] = 0;
        for (int32_t k = LINE - 1; k >= 0; --k)
            s.trees_from[k] = s.trees_from[k + 1] + IsTree(s.code[k]);
    }
}

// reach[j]: the last point before j whose highest F exceeds j's lowest, -1 for none. Points
// outshone by a later one never are that point, so a stack of falling highest F holds every
// candidate, and the ones above j's lowest are its bottom part.
void FindReach(StartLine& s) {
    int32_t* high = s.high;
    int32_t* stack = s.stack;
    int32_t depth = 0;
    const int32_t sea = LEV_SEA;
    for (int32_t j = 0; j < LINE; ++j) {
        const bool tree = IsTree(s.code[j]);
        int32_t lo = s.h[j], hi = s.h[j];
        EffectiveHeight(lo, tree ? TREE_SHADOW_BASE : 0, sea);
        EffectiveHeight(hi, tree ? TREE_SHADOW_BASE + TREE_SHADOW_SPAN - 1 : 0, sea);
        const int32_t f_lo = lo + SHADOW_DROP * j, f_hi = hi + SHADOW_DROP * j;
        int32_t above = 0, below = depth;  // high[stack[i]] > f_lo exactly for i < above
        while (above < below) {
            const int32_t mid = (above + below) / 2;
            if (high[stack[mid]] > f_lo) {
                above = mid + 1;
            } else {
                below = mid;
            }
        }
        s.reach[j] = above > 0 ? stack[above - 1] : -1;
        high[j] = f_hi;
        while (depth > 0 && high[stack[depth - 1]] <= f_hi) --depth;
        stack[depth++] = j;
    }
}

void CastStartLine(StartLine& s) {
    FindReach(s);
    int32_t last = LINE - 1;
    for (int32_t k = 0; k < LINE; ++k)
        for (int32_t w = 0; w < s.walks[k]; ++w) {
            while (last > k && (s.reach[last] < k || s.code[last] % 8 != 1)) --last;
            if (last > k)
                ScanLine(s.h, s.code, 1, k, last + 1, s.walk_state[k][w],
                         bonuses[compute::thread_index()]);
        }
    for (int32_t k = 0; k < LINE; ++k) CLR[s.base + k * s.step] = s.code[k];
}

}  // namespace

// The rays in their order, each taking the draws that follow those of the rays before it. A ray
// the sweep will walk or one along a start line that runs with the light only has its place in
// the stream noted, a ray of one point casts no shadow and only takes a draw if it is a tree, and
// every other ray is walked or scanned here.
//
// On several threads the sweep's keys, and with the sun level with the lines the lines' walks, are
// shared out among the threads, after their places in the stream are noted: each part's rays
// visit only points of their own. The few other walks (the start lines, the second ray from a
// corner) are cast before, on the calling thread.
//
// The count of the sweep's tree points is a job of its own, a fork-join of every thread for some
// 15 us of work each on 8 threads; taken by lines in the classification's parts instead
// (ColourAndShadowLanes), the twenty keys on 8 CPUs took 27.7 against 28.4 ms and 113.4 against
// 124.9 ms of processor time (doc/speed.md, "The pool's settings").
//
// With `then`, the scans along the lines are left for later on one thread too, so that each line
// goes on to `then` right after its own scan, while it is in the cache.
void ShadowLanes(int32_t parts, bool counted, const FinalCells* then) {
    const bool sweep = ldx != 0;
    const Sweep sw = SweepOfSun();
    const bool scans_later = !sweep && (parts > 1 || then != nullptr);
    int32_t bounds[compute::MOST_THREADS + 1];
    if (sweep) {
        for (int32_t k = 0; k < KEYS; ++k) {
            if (!counted) key_trees[k] = 0;
            key_owned[k] = false;
            key_line[k] = -(1 << 30);  // below any height: a ray's first point sets its line
        }
        if (parts > 1) {
            static int32_t weight[KEYS];
            SweepWeights(sw, weight);
            BalancedRuns(weight, KEYS, parts, KEY_GRAIN, bounds);
            if (!counted)
                compute::parallel_for(parts, [&sw, &bounds](int32_t k) {
                    CountTreesPerRay(sw, bounds[k], bounds[k + 1]);
                });
        } else if (!counted) {
            CountTreesPerRay(sw);
        }
    }
    if (scans_later) {
        for (int32_t x = 0; x < N; ++x) line_walk_from[x] = 0;
        compute::parallel_for(parts, [parts](int32_t k) {
            CountTreesPerLine(1 + compute::share_start(k, parts, N - 1),
                              1 + compute::share_start(k + 1, parts, N - 1));
        });
    }
    const bool along = ldx == 0 || ldy == 0;
    if (along) CopyStartLines();
    StreamAt at{pc::rand_state, 0};
    uint64_t taken = 0;
    auto ray = [&](int32_t x, int32_t y) {
        if (sweep && y >= sw.ylo && y <= sw.yhi && StartsItsLine(x, y)) {
            const int32_t key = KeyOf(sw, x, y);
            if (!key_owned[key]) {
                key_owned[key] = true;
                key_stream[key] = StateAt(at, taken);
                taken += static_cast<uint64_t>(key_trees[key]);
                return;
            }
        }
        if (WalkLength(x, y) == 1) {
            taken += IsTree(CLR[x * MAP_STRIDE + y]);
            return;
        }
        if (StartLine* line = along ? StartLineOf(x, y) : nullptr) {
            const int32_t k = IndexOnLine(*line, x, y);
            line->walk_state[k][line->walks[k]++] = StateAt(at, taken);
            taken += static_cast<uint64_t>(line->trees_from[k]);
            return;
        }
        uint64_t st = StateAt(at, taken);
        if (scans_later) {
            // The walk from the sunward end of the line: all of its trees.
            line_walk_from[x] = y;
            line_stream[x] = st;
            taken += static_cast<uint64_t>(line_trees[x]);
        } else if (ldx == 0) {
            taken += static_cast<uint64_t>(ScanFrom(x, y, st));
        } else {
            taken += static_cast<uint64_t>(WalkFrom(x, y, st));
        }
    };
    ForEachRay(ray);
    // With the sun level with the rows the start lines are the rows 1 and N - 1, which the sweep
    // neither reads nor marks: on several threads they are cast in the sweep's own job, as two
    // parts of their own (the first, and the one in the middle, which another thread starts on),
    // unless the sweep's parts hand on those rows' cells.
    const bool lines_in_sweep = along && sweep && parts > 1 && then == nullptr;
    if (along && !lines_in_sweep)
        for (StartLine& line : start_lines) CastStartLine(line);
    if (then) then->begin(StateAt(at, taken));
    if (lines_in_sweep) {
        const int32_t second = (parts + 2) / 2;
        compute::parallel_for(parts + 2, [&sw, &bounds, second](int32_t k) {
            if (k == 0 || k == second)
                CastStartLine(start_lines[k == 0 ? 0 : 1]);
            else
                SweepLines(sw, bounds[k - 1 - (k > second)], bounds[k - (k > second)]);
        });
    } else if (sweep && parts > 1) {
        compute::parallel_for(parts, [&sw, &bounds, then](int32_t k) {
            SweepLines(sw, bounds[k], bounds[k + 1], then, k);
        });
    } else if (sweep) {
        SweepLines(sw, 0, KEYS, then);
    } else if (scans_later) {
        compute::parallel_for(parts, [parts, then](int32_t k) {
            for (int32_t x = 1 + compute::share_start(k, parts, N - 1);
                 x < 1 + compute::share_start(k + 1, parts, N - 1); ++x) {
                if (line_walk_from[x] != 0)
                    ScanFrom(x, line_walk_from[x], line_stream[x],
                             bonuses[compute::thread_index()]);
                // The start lines were cast before, and a line's scan is its only walk.
                if (then) then->cells(k, x, 1, N - 1, 1);
            }
        });
    }
    pc::rand_state = StateAt(at, taken);
}

void ColourAndShadowLanes(int32_t parts, const FinalCells* then) {
    const int32_t threads = compute::threads();
    for (int32_t t = 0; t < threads; ++t)
        for (int16_t& n : thread_trees[t].of) n = 0;
    ColourInLineRuns([](int32_t first, int32_t end) {
        CountTreesOfLines(SweepOfSun(), first, end, thread_trees[compute::thread_index()].of);
    });
    for (int32_t k = 0; k < KEYS; ++k) key_trees[k] = thread_trees[0].of[k];
    for (int32_t t = 1; t < threads; ++t)
        for (int32_t k = 0; k < KEYS; ++k) key_trees[k] += thread_trees[t].of[k];
    ShadowLanes(parts, true, then);
}
