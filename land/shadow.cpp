// Shadow casting: rays across the grid away from the sun.
#include "control/world.h"
#include "land/land.h"
#include "land/lanes.h"

namespace {

constexpr int32_t N = MAP_SIZE;

inline bool IsTree(int32_t code) { return code / 8 == CL_TREE1 || code / 8 == CL_TREE2; }

// The points of the walk from (x, y) with the step (-ldx, -ldy) up to the first point off
// 1..N - 1; never 0, since the step is never (0, 0).
int32_t WalkLength(int32_t x, int32_t y) {
    int32_t points = N;
    if (ldx != 0) points = ldx < 0 ? N - x : x;
    if (ldy != 0) {
        const int32_t in_y = ldy < 0 ? N - y : y;
        if (in_y < points) points = in_y;
    }
    return points;
}

// The tree bonus of the draw the stream gives in state `st`, which moves on by one draw.
inline int32_t TreeBonus(uint64_t& st) {
    const int32_t r = pc::rand_output(st);
    st = st * pc::RAND_MULT + pc::RAND_INC;
    return TREE_SHADOW_BASE + r % TREE_SHADOW_SPAN;
}

// One walk from (x, y), with the tree bonuses drawn from the stream in state `st`; returns the
// number of draws it took.
int32_t WalkFrom(int32_t x, int32_t y, uint64_t& st) {
    const int32_t step = -(ldx * MAP_STRIDE + ldy);
    int32_t i = x * MAP_STRIDE + y;
    int32_t line = MAP[i];
    int32_t draws = 0;
    for (int32_t k = WalkLength(x, y); k > 0; --k, i += step) {
        int32_t h = MAP[i];
        if (IsTree(CLR[i])) {
            h += TreeBonus(st);
            ++draws;
        }
        if (h <= LEV_SEA) h = LEV_SEA;
        line -= SHADOW_DROP;
        if (line > h) {
            if (CLR[i] % 8 == 1) CLR[i] = static_cast<int8_t>(CLR[i] + 1);
        } else {
            line = h;
        }
    }
    return draws;
}

// ---- The stream at any later draw of the run, through jumps of 2^k draws -----------------------

struct StreamAt {
    uint64_t state;  // the state before draw `pos` of the run
    uint64_t pos;
};

uint64_t StateAt(StreamAt& at, uint64_t pos) {
    static const auto jumps = [] {
        struct Table {
            LaneJump j[40];
        } t;
        for (int32_t k = 0; k < 40; ++k) t.j[k] = JumpOf(uint64_t{1} << k);
        return t;
    }();
    for (uint64_t n = pos - at.pos, k = 0; n > 0; n >>= 1, ++k)
        if (n & 1) at.state = at.state * jumps.j[k].mult + jumps.j[k].plus;
    at.pos = pos;
    return at.state;
}

// ---- Sweep: the walks that start at the sunward end of their line of travel, line by line ----
//
// When the sun has an x component, every walk crosses each line x at most once and in the order
// of the lines, so instead of walking one ray after the other, all of them can move on together,
// one line at a time, and each line is read and written along MAP and CLR. A ray is named by its
// key, which stays the same along its walk and grows with y within a line. Every point of the
// swept rows lies on exactly one ray that starts at the sunward end of its line of travel; that
// ray owns the key and keeps its shadow line and its own place in the random stream, found from
// the tree visits of all the rays before it. Every other ray (a second ray over the same line, a
// ray along one of the two start rows when the sun is level with the rows) is walked on its own.

constexpr int32_t KEYS = 3 * N + 8;
int32_t key_line[KEYS];     // shadow line of each key's ray
uint64_t key_stream[KEYS];  // stream state for the next tree visit of each key's ray
int32_t key_trees[KEYS];    // tree points on each key's ray
bool key_owned[KEYS];

typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef uint32_t U32x8w __attribute__((vector_size(32)));
typedef int8_t I8x8 __attribute__((vector_size(8)));
typedef int8_t I8x32 __attribute__((vector_size(32)));

struct Sweep {
    int32_t dx, slope;    // the walk's step in x; key = y - slope * x + N
    int32_t ylo, yhi;     // the swept rows
    int32_t first_line;   // the line the walks cross first
};

Sweep SweepOfSun() {
    const int32_t dx = -ldx, dy = -ldy;
    const bool level = dy == 0;  // the two start rows carry walks of their own then
    return {dx, dy * dx, level ? 2 : 1, level ? N - 2 : N - 1, dx > 0 ? 1 : N - 1};
}

inline int32_t KeyOf(const Sweep& sw, int32_t x, int32_t y) { return y - sw.slope * x + N; }

// Trees among eight codes, one bit per byte: the classes 5 (101) and 6 (110) are the codes whose
// bit 5 is set and whose bits 4 and 3 differ.
constexpr uint64_t BYTE_ONES = 0x0101010101010101u;
inline uint64_t TreeBytes(uint64_t codes) { return (codes >> 5) & ((codes >> 4) ^ (codes >> 3)) & BYTE_ONES; }

// Eight bytes, each 0 or 1, as eight lanes.
LANE_INLINE void WidenBytes(uint64_t bytes, I32x8& out) {
    const uint32_t lo = static_cast<uint32_t>(bytes), hi = static_cast<uint32_t>(bytes >> 32);
    const U32x8w v = U32x8w{lo, lo, lo, lo, hi, hi, hi, hi} >> U32x8w{0, 8, 16, 24, 0, 8, 16, 24};
    out = reinterpret_cast<I32x8>(v & 0xffu);
}

__attribute__((target_clones("avx2", "default"))) void CountTrees(const Sweep& sw) {
    for (int32_t x = 1; x <= N - 1; ++x) {
        const int8_t* codes = CLR + x * MAP_STRIDE;
        int32_t* trees = key_trees + KeyOf(sw, x, 0);
        int32_t y = sw.ylo;
        for (; y + 8 <= sw.yhi + 1; y += 8) {
            uint64_t w;
            __builtin_memcpy(&w, codes + y, sizeof w);
            I32x8 t, more;
            WidenBytes(TreeBytes(w), more);
            __builtin_memcpy(&t, trees + y, sizeof t);
            t += more;
            __builtin_memcpy(trees + y, &t, sizeof t);
        }
        for (; y <= sw.yhi; ++y) trees[y] += IsTree(codes[y]);
    }
}

// One point of the sweep, as the vector lines below do it for eight.
inline void SweepPoint(int32_t i, int32_t key) {
    const int32_t code = CLR[i];
    int32_t h = MAP[i];
    if (IsTree(code)) h += TreeBonus(key_stream[key]);
    if (h <= LEV_SEA) h = LEV_SEA;
    int32_t line = key_line[key] - SHADOW_DROP;
    if (line > h) {
        CLR[i] = static_cast<int8_t>(code + (code & 1));
    } else {
        line = h;
    }
    key_line[key] = line;
}

__attribute__((target_clones("avx2", "default"))) void SweepLines(const Sweep& sw) {
    static const LaneJump one_draw = JumpOf(1);
    const int32_t sea = LEV_SEA;
    for (int32_t n = 0, x = sw.first_line; n < N - 1; ++n, x += sw.dx) {
        const int32_t at = x * MAP_STRIDE, key0 = KeyOf(sw, x, 0);
        int32_t y = sw.ylo;
        for (; y + 8 <= sw.yhi + 1; y += 8) {
            uint64_t codes;
            __builtin_memcpy(&codes, CLR + at + y, sizeof codes);
            I32x8 h, line;
            __builtin_memcpy(&h, MAP + at + y, sizeof h);
            // Trees draw their bonus from the stream of their own ray, which moves on by one.
            if (uint64_t trees = TreeBytes(codes)) {
                I32x8 tree;
                WidenBytes(trees, tree);
                tree = -tree;
                U64x4 s0, s1;
                __builtin_memcpy(&s0, key_stream + key0 + y, sizeof s0);
                __builtin_memcpy(&s1, key_stream + key0 + y + 4, sizeof s1);
                I32x4 r0, r1;
                LaneOutput(s0, r0);
                LaneOutput(s1, r1);
                const I32x8 r = __builtin_shufflevector(r0, r1, 0, 1, 2, 3, 4, 5, 6, 7);
                const I32x8 bonus = TREE_SHADOW_BASE + reinterpret_cast<I32x8>(reinterpret_cast<U32x8w>(r) % static_cast<uint32_t>(TREE_SHADOW_SPAN));
                h += bonus & tree;
                const U64x4 m0 = reinterpret_cast<U64x4>(__builtin_shufflevector(tree, tree, 0, 0, 1, 1, 2, 2, 3, 3));
                const U64x4 m1 = reinterpret_cast<U64x4>(__builtin_shufflevector(tree, tree, 4, 4, 5, 5, 6, 6, 7, 7));
                U64x4 n0 = s0, n1 = s1;
                LaneStep(n0, one_draw);
                LaneStep(n1, one_draw);
                s0 = (n0 & m0) | (s0 & ~m0);
                s1 = (n1 & m1) | (s1 & ~m1);
                __builtin_memcpy(key_stream + key0 + y, &s0, sizeof s0);
                __builtin_memcpy(key_stream + key0 + y + 4, &s1, sizeof s1);
            }
            h = h <= sea ? sea : h;
            __builtin_memcpy(&line, key_line + key0 + y, sizeof line);
            line -= SHADOW_DROP;
            const I32x8 dark = line > h;
            line = dark ? line : h;
            __builtin_memcpy(key_line + key0 + y, &line, sizeof line);
            // A lit code (divisor 1) goes up by one; a shadowed code (divisor 2) stays.
            const I8x32 dark_bytes = reinterpret_cast<I8x32>(dark);
            const I8x8 dark8 = __builtin_shufflevector(dark_bytes, dark_bytes, 0, 4, 8, 12, 16, 20, 24, 28);
            uint64_t dark_w;
            __builtin_memcpy(&dark_w, &dark8, sizeof dark_w);
            codes += dark_w & codes & BYTE_ONES;
            __builtin_memcpy(CLR + at + y, &codes, sizeof codes);
        }
        for (; y <= sw.yhi; ++y) SweepPoint(at + y, key0 + y);
    }
}

// A walk that starts at the sunward end of its line of travel: the point before it is off.
bool StartsItsLine(int32_t x, int32_t y) {
    const int32_t px = x + ldx, py = y + ldy;
    return px < 1 || px > N - 1 || py < 1 || py > N - 1;
}

}  // namespace

// The rays in their order, each taking the draws that follow those of the rays before it. A ray
// the sweep will walk only has its place in the stream noted; a ray of one point casts no shadow
// and only takes a draw if it is a tree; every other ray is walked here.
void Shadow() {
    const bool sweep = ldx != 0;
    const Sweep sw = SweepOfSun();
    if (sweep) {
        for (int32_t k = 0; k < KEYS; ++k) {
            key_trees[k] = 0;
            key_owned[k] = false;
            key_line[k] = -(1 << 30);  // below any height: a ray's first point sets its line
        }
        CountTrees(sw);
    }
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
        uint64_t st = StateAt(at, taken);
        taken += static_cast<uint64_t>(WalkFrom(x, y, st));
    };
    for (int32_t y = 1; y <= N - 1; y += N - 2)
        for (int32_t x = 1; x <= N - 1; ++x) ray(x, y);
    for (int32_t y = 1; y <= N - 1; ++y)
        for (int32_t x = 1; x <= N - 1; x += N - 2) ray(x, y);
    if (sweep) SweepLines(sw);
    pc::rand_state = StateAt(at, taken);
}

void ShadowTrace(int32_t x, int32_t y) { WalkFrom(x, y, pc::rand_state); }
