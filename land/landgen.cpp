// Terrain synthesis: seeding, midpoint refinement and smoothing of the height map.
#include <cstdlib>

#include "land/land.h"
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

inline int32_t& At(int32_t x, int32_t y) { return MAP[x * MAP_STRIDE + y]; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// A random height between two heights, both included, from the draw r.
inline int32_t Between(int32_t p, int32_t q, int32_t r) {
    return Min(p, q) + r % (std::abs(p - q) + 1);
}

// The midpoint rule on the heights of P1..P4, with the draws of the stream in state `st`: pair A
// is (P1, P4), pair B (P2, P3), served in that order; the third draw picks between the two
// results.
inline int32_t Mid(uint64_t& st, int32_t h1, int32_t h2, int32_t h3, int32_t h4) {
    int32_t a = Between(h1, h4, DrawAt(st));
    int32_t b = Between(h2, h3, DrawAt(st));
    return Between(a, b, DrawAt(st));
}

// Between, lane by lane.
LANE_INLINE I32x4 LaneBetween(I32x4 p, I32x4 q, I32x4 r) {
    return LaneMin(p, q) + LaneMod(r, LaneAbs(p - q) + 1);
}

// Four heights s apart; with s = 2 two plain loads and a shuffle. The pair read reaches one
// entry past the last height, which is at most the extra entry of its line.
template <bool DENSE>
LANE_INLINE I32x4 LoadEvery(const int32_t* p, int32_t s) {
    if (DENSE) {
        I32x4 lo, hi;
        __builtin_memcpy(&lo, p, sizeof lo);
        __builtin_memcpy(&hi, p + 4, sizeof hi);
        return LANE_SHUFFLE(lo, hi, 0, 2, 4, 6);
    }
    return I32x4{p[0], p[s], p[2 * s], p[3 * s]};
}

// Stores four heights s apart; with s = 2 the entries between them are written back unchanged.
template <bool DENSE>
LANE_INLINE void StoreEvery(int32_t* p, int32_t s, I32x4 v) {
    if (DENSE) {
        I32x4 lo, hi;
        __builtin_memcpy(&lo, p, sizeof lo);
        __builtin_memcpy(&hi, p + 4, sizeof hi);
        lo = LANE_SHUFFLE(lo, v, 4, 1, 5, 3);
        hi = LANE_SHUFFLE(hi, v, 6, 1, 7, 3);
        __builtin_memcpy(p, &lo, sizeof lo);
        __builtin_memcpy(p + 4, &hi, sizeof hi);
    } else {
        p[0] = v[0];
        p[s] = v[1];
        p[2 * s] = v[2];
        p[3 * s] = v[3];
    }
}

// One line of a sub-step: the points dest[k s] for k < n, from the heights p1[k s] .. p4[k s],
// with the 3 n draws that follow the state `at`, three per point in point order. No point of a
// sub-step reads another of the same sub-step, so the points go four at a time: lane i of draw j
// follows draw j of point k + i, and the lanes step by the twelve draws of four points. In each
// run of RUN points both pair values of every point come first and the picks between them after,
// so that no division waits on another; the pair values of a run stay on the stack (a whole
// line's of every thread would take static memory for nothing).
constexpr int32_t RUN = 64;

template <bool DENSE>
LANE_INLINE void MidLineBody(uint64_t at, const int32_t* p1, const int32_t* p2, const int32_t* p3,
                             const int32_t* p4, int32_t* dest, int32_t s, int32_t n) {
    alignas(64) int32_t pair_a[RUN], pair_b[RUN];
    static const pc::RandJump one = pc::rand_jump(1), four_points = pc::rand_jump(12);
    U64x4 st[3];
    for (int32_t p = 0; p < 12; ++p) {
        st[p % 3][p / 3] = at;
        at = at * one.mult + one.plus;
    }
#if defined(__wasm_simd128__)
    // The page steps its states as words (pc::LaneWords).
    const pc::LaneWordsJump jump = pc::LaneWordsOf(four_points);
    pc::LaneWords s1 = pc::LaneWordsOf(st[0]), s2 = pc::LaneWordsOf(st[1]),
                  s3 = pc::LaneWordsOf(st[2]);
#else
    const pc::RandJump& jump = four_points;
    U64x4 s1 = st[0], s2 = st[1], s3 = st[2];
#endif
    const int32_t lanes_end = n / 4 * 4;
#if defined(__wasm_simd128__)
    // The page takes a run's draws first, on the stack, and then its pairs and picks: the stream's
    // states, its jump and the draws' constants together with the divisions' values are more
    // than the engine's sixteen vector registers hold, and it kept moving them to the stack.
    alignas(64) int32_t draw_a[RUN], draw_b[RUN], draw_pick[RUN];
    for (int32_t run = 0; run < lanes_end; run += RUN) {
        const int32_t run_end = run + RUN < lanes_end ? run + RUN : lanes_end;
        for (int32_t k = run; k < run_end; k += 4) {
            const I32x4 r1 = LaneOutput(s1), r2 = LaneOutput(s2), r3 = LaneOutput(s3);
            s1 = LaneStep(s1, jump);
            s2 = LaneStep(s2, jump);
            s3 = LaneStep(s3, jump);
            __builtin_memcpy(draw_a + (k - run), &r1, sizeof r1);
            __builtin_memcpy(draw_b + (k - run), &r2, sizeof r2);
            __builtin_memcpy(draw_pick + (k - run), &r3, sizeof r3);
        }
        for (int32_t k = run; k < run_end; k += 4) {
            I32x4 r1, r2;
            __builtin_memcpy(&r1, draw_a + (k - run), sizeof r1);
            __builtin_memcpy(&r2, draw_b + (k - run), sizeof r2);
            const I32x4 a =
                LaneBetween(LoadEvery<DENSE>(p1 + k * s, s), LoadEvery<DENSE>(p4 + k * s, s), r1);
            const I32x4 b =
                LaneBetween(LoadEvery<DENSE>(p2 + k * s, s), LoadEvery<DENSE>(p3 + k * s, s), r2);
            __builtin_memcpy(pair_a + (k - run), &a, sizeof a);
            __builtin_memcpy(pair_b + (k - run), &b, sizeof b);
        }
        for (int32_t k = run; k < run_end; k += 4) {
            I32x4 a, b, r3;
            __builtin_memcpy(&r3, draw_pick + (k - run), sizeof r3);
            __builtin_memcpy(&a, pair_a + (k - run), sizeof a);
            __builtin_memcpy(&b, pair_b + (k - run), sizeof b);
            StoreEvery<DENSE>(dest + k * s, s, LaneBetween(a, b, r3));
        }
    }
#else
    for (int32_t run = 0; run < lanes_end; run += RUN) {
        const int32_t run_end = run + RUN < lanes_end ? run + RUN : lanes_end;
        for (int32_t k = run; k < run_end; k += 4) {
            const I32x4 r1 = LaneOutput(s1), r2 = LaneOutput(s2);
            s1 = LaneStep(s1, jump);
            s2 = LaneStep(s2, jump);
            const I32x4 a =
                LaneBetween(LoadEvery<DENSE>(p1 + k * s, s), LoadEvery<DENSE>(p4 + k * s, s), r1);
            const I32x4 b =
                LaneBetween(LoadEvery<DENSE>(p2 + k * s, s), LoadEvery<DENSE>(p3 + k * s, s), r2);
            __builtin_memcpy(pair_a + (k - run), &a, sizeof a);
            __builtin_memcpy(pair_b + (k - run), &b, sizeof b);
        }
        for (int32_t k = run; k < run_end; k += 4) {
            const I32x4 r3 = LaneOutput(s3);
            s3 = LaneStep(s3, jump);
            I32x4 a, b;
            __builtin_memcpy(&a, pair_a + (k - run), sizeof a);
            __builtin_memcpy(&b, pair_b + (k - run), sizeof b);
            StoreEvery<DENSE>(dest + k * s, s, LaneBetween(a, b, r3));
        }
    }
#endif
    // The last few points one by one, with the draws the lanes hold for them.
    const I32x4 r1 = LaneOutput(s1), r2 = LaneOutput(s2), r3 = LaneOutput(s3);
    for (int32_t k = lanes_end, i = 0; k < n; ++k, ++i) {
        const int32_t o = k * s;
        int32_t a = Between(p1[o], p4[o], r1[i]);
        int32_t b = Between(p2[o], p3[o], r2[i]);
        dest[o] = Between(a, b, r3[i]);
    }
}

LANE_TARGET void MidLineAvx2(uint64_t at, const int32_t* p1, const int32_t* p2, const int32_t* p3,
                             const int32_t* p4, int32_t* dest, int32_t s, int32_t n) {
    if (s == 2)
        MidLineBody<true>(at, p1, p2, p3, p4, dest, s, n);
    else
        MidLineBody<false>(at, p1, p2, p3, p4, dest, s, n);
}

// The same line where the stream's 64-bit steps take one multiply each (a sixth of LandGen's
// time went to putting them together from 32-bit multiplies).
LANE_WIDE_TARGET void MidLineWide(uint64_t at, const int32_t* p1, const int32_t* p2,
                                  const int32_t* p3, const int32_t* p4, int32_t* dest, int32_t s,
                                  int32_t n) {
    if (s == 2)
        MidLineBody<true>(at, p1, p2, p3, p4, dest, s, n);
    else
        MidLineBody<false>(at, p1, p2, p3, p4, dest, s, n);
}

void MidLine(uint64_t at, const int32_t* p1, const int32_t* p2, const int32_t* p3,
             const int32_t* p4, int32_t* dest, int32_t s, int32_t n) {
    if (wide_lanes_on)
        MidLineWide(at, p1, p2, p3, p4, dest, s, n);
    else
        MidLineAvx2(at, p1, p2, p3, p4, dest, s, n);
}

// The four grid edges, from the two neighbours along the edge and the centre next to them.
void EdgePoints(int32_t h, uint64_t& st) {
    for (int32_t t = h; t <= N - h; t += 2 * h) {
        At(t, 0) = Mid(st, At(t + h, 0), At(t - h, 0), At(t, h), At(t, h));
        At(t, N) = Mid(st, At(t + h, N), At(t - h, N), At(t, N - h), At(t, N - h));
        At(0, t) = Mid(st, At(0, t + h), At(0, t - h), At(h, t), At(h, t));
        At(N, t) = Mid(st, At(N, t + h), At(N, t - h), At(N - h, t), At(N - h, t));
    }
}

// One refinement pass with half-step h as written: the four sub-steps one after the other.
void RefinePlain(int32_t h) {
    const int32_t s = 2 * h;
    // Square centres, from the two diagonals of the square around each.
    for (int32_t x = h; x <= N - h; x += s)
        for (int32_t y = h; y <= N - h; y += s)
            At(x, y) = MP(x + h, y + h, x + h, y - h, x - h, y + h, x - h, y - h);
    EdgePoints(h, pc::rand_state);
    // Pair A is (x, y + h) with (x - h, y), pair B (x, y - h) with (x + h, y).
    for (int32_t x = h; x <= N - h; x += s)
        for (int32_t y = s; y <= N - s; y += s)
            At(x, y) = MP(x, y + h, x, y - h, x + h, y, x - h, y);
    for (int32_t x = s; x <= N - s; x += s)
        for (int32_t y = h; y <= N - h; y += s)
            At(x, y) = MP(x, y + h, x, y - h, x + h, y, x - h, y);
}

// The draws of each sub-step start at a known place of the stream, so the sub-steps can share
// one sweep over the grid: line x gets its square centres and its own interior points, and the
// line h before it, whose neighbours' centres are now both done, gets its points. Every point
// still takes the draws, and reads the heights, that the sub-steps one after the other give it.
void RefineLanes(int32_t h) {
    const int32_t s = 2 * h, m = N / s;
    const uint64_t start = pc::rand_state;
    uint64_t centres = start;
    const uint64_t edges = pc::rand_state_after(start, 3 * static_cast<uint64_t>(m) * m);
    uint64_t odd_lines = pc::rand_state_after(edges, 12 * static_cast<uint64_t>(m));
    uint64_t even_lines = pc::rand_state_after(odd_lines, 3 * static_cast<uint64_t>(m) * (m - 1));
    const uint64_t end = pc::rand_state_after(even_lines, 3 * static_cast<uint64_t>(m) * (m - 1));
    const pc::RandJump line_of_m = pc::rand_jump(3 * static_cast<uint64_t>(m));
    const pc::RandJump line_of_m1 = pc::rand_jump(3 * static_cast<uint64_t>(m - 1));

    for (int32_t x = h; x <= N - h; x += s) {
        const int32_t* lo = &At(x - h, 0);
        const int32_t* hi = &At(x + h, 0);
        int32_t* mid = &At(x, 0);
        // Square centres, from the two diagonals of the square around each.
        MidLine(centres, hi + 2 * h, hi, lo + 2 * h, lo, mid + h, s, m);
        centres = centres * line_of_m.mult + line_of_m.plus;
        // Pair A is (x, y + h) with (x - h, y), pair B (x, y - h) with (x + h, y).
        MidLine(odd_lines, mid + s + h, mid + s - h, hi + s, lo + s, mid + s, s, m - 1);
        odd_lines = odd_lines * line_of_m1.mult + line_of_m1.plus;
        if (x - h >= s) {
            const int32_t* lo2 = &At(x - s, 0);
            int32_t* even = &At(x - h, 0);
            MidLine(even_lines, even + 2 * h, even, mid + h, lo2 + h, even + h, s, m);
            even_lines = even_lines * line_of_m.mult + line_of_m.plus;
        }
    }
    uint64_t at_edges = edges;
    EdgePoints(h, at_edges);
    pc::rand_state = end;
}

// 2 x 2 box smoothing in place, x = 1..N - 1 and y = 1..N - 1. Line by line, each point still
// sees its three neighbours (x + 1, y), (x, y + 1) and (x + 1, y + 1) unsmoothed, exactly as row
// by row would, and this order reads MAP along its lines. The edges keep their heights. Here the
// lines x0..x1 - 1, the last of them from `after` as the line that follows it.
void SmoothLines(int32_t x0, int32_t x1, const int32_t* after) {
    for (int32_t x = x0; x < x1; ++x) {
        int32_t* here = &At(x, 0);
        const int32_t* next = x + 1 < x1 ? &At(x + 1, 0) : after;
        int32_t y = 1;
#if defined(__wasm_simd128__)
        // WebAssembly has no vector division: the compiler divides each lane on its own. The
        // quarter of a sum rounded towards zero is its shift by two once a negative sum is raised
        // by 3. With the lanes off, the points one by one below.
        if (lanes_on) {
            for (; y + 4 <= N; y += 4) {
                I32x4 a, b, c, d;
                __builtin_memcpy(&a, here + y, sizeof a);
                __builtin_memcpy(&b, here + y + 1, sizeof b);
                __builtin_memcpy(&c, next + y, sizeof c);
                __builtin_memcpy(&d, next + y + 1, sizeof d);
                a = a + b + c + d;
                a = (a + ((a >> 31) & 3)) >> 2;
                __builtin_memcpy(here + y, &a, sizeof a);
            }
        }
#else
        for (; y + 4 <= N; y += 4) {
            I32x4 a, b, c, d;
            __builtin_memcpy(&a, here + y, sizeof a);
            __builtin_memcpy(&b, here + y + 1, sizeof b);
            __builtin_memcpy(&c, next + y, sizeof c);
            __builtin_memcpy(&d, next + y + 1, sizeof d);
            a = (a + b + c + d) / 4;
            __builtin_memcpy(here + y, &a, sizeof a);
        }
#endif
        for (; y <= N - 1; ++y) here[y] = (here[y] + here[y + 1] + next[y] + next[y + 1]) / 4;
    }
}

void Smooth() { SmoothLines(1, N, &At(N, 0)); }

// ---- On several threads -------------------------------------------------------------------------
//
// Within a pass the square centres read only points known before it, and every other point reads
// only those and the centres: so the centres go first, split by their lines among the threads,
// each line's own points of sub-step 3 right after them; once all centres are done, the edges,
// on the calling thread alone; then the points of sub-step 4, split again. Each line starts at its
// own place in the stream, the place the sub-steps one after the other give it. (The edges stay
// apart from sub-step 4 because the lane loops of the last pass read and write back, unchanged,
// the entries between their points, and among those lie edge points and their neighbours.)

// A pass of fewer lines takes less time than the threads take to meet.
constexpr int32_t LEAST_LINES_TO_SPLIT = 64;

struct PassStream {
    uint64_t centres, edges, odd_lines, even_lines, end;
};

PassStream StreamOfPass(int32_t h) {
    const uint64_t m = static_cast<uint64_t>(N / (2 * h));
    PassStream p;
    p.centres = pc::rand_state;
    p.edges = pc::rand_state_after(p.centres, 3 * m * m);
    p.odd_lines = pc::rand_state_after(p.edges, 12 * m);
    p.even_lines = pc::rand_state_after(p.odd_lines, 3 * m * (m - 1));
    p.end = pc::rand_state_after(p.even_lines, 3 * m * (m - 1));
    return p;
}

// The odd line i (x = h + 2 h i): its square centres, then its points of sub-step 3.
void OddLine(int32_t h, int32_t i, const PassStream& p) {
    const int32_t s = 2 * h, m = N / s, x = h + s * i;
    uint64_t centres = pc::rand_state_after(p.centres, 3 * static_cast<uint64_t>(m) * i);
    uint64_t odd = pc::rand_state_after(p.odd_lines, 3 * static_cast<uint64_t>(m - 1) * i);
    if (lanes_on) {
        const int32_t* lo = &At(x - h, 0);
        const int32_t* hi = &At(x + h, 0);
        int32_t* mid = &At(x, 0);
        MidLine(centres, hi + 2 * h, hi, lo + 2 * h, lo, mid + h, s, m);
        MidLine(odd, mid + s + h, mid + s - h, hi + s, lo + s, mid + s, s, m - 1);
        return;
    }
    for (int32_t y = h; y <= N - h; y += s)
        At(x, y) =
            Mid(centres, At(x + h, y + h), At(x + h, y - h), At(x - h, y + h), At(x - h, y - h));
    for (int32_t y = s; y <= N - s; y += s)
        At(x, y) = Mid(odd, At(x, y + h), At(x, y - h), At(x + h, y), At(x - h, y));
}

// The even line i (x = 2 h (i + 1)): its points of sub-step 4.
void EvenLine(int32_t h, int32_t i, const PassStream& p) {
    const int32_t s = 2 * h, m = N / s, x = s * (i + 1);
    uint64_t even = pc::rand_state_after(p.even_lines, 3 * static_cast<uint64_t>(m) * i);
    if (lanes_on) {
        int32_t* line = &At(x, 0);
        const int32_t* hi = &At(x + h, 0);
        const int32_t* lo = &At(x - h, 0);
        MidLine(even, line + 2 * h, line, hi + h, lo + h, line + h, s, m);
        return;
    }
    for (int32_t y = h; y <= N - h; y += s)
        At(x, y) = Mid(even, At(x, y + h), At(x, y - h), At(x + h, y), At(x - h, y));
}

void RefineInParts(int32_t h, int32_t parts) {
    const PassStream p = StreamOfPass(h);
    const int32_t m = N / (2 * h);
    compute::parallel_for(parts, [&](int32_t k) {
        for (int32_t i = compute::share_start(k, parts, m);
             i < compute::share_start(k + 1, parts, m); ++i)
            OddLine(h, i, p);
    });
    uint64_t edges = p.edges;
    EdgePoints(h, edges);
    compute::parallel_for(parts, [&](int32_t k) {
        const int32_t lines = m - 1;
        for (int32_t i = compute::share_start(k, parts, lines);
             i < compute::share_start(k + 1, parts, lines); ++i)
            EvenLine(h, i, p);
    });
    pc::rand_state = p.end;
}

// Every part smooths a run of lines; the line after a part's last one is another part's first,
// so it is kept as it stood before any smoothing, in NEXT_LINES (world.h).
static_assert(compute::MOST_THREADS <= NEXT_LINES_PARTS);

void SmoothInParts(int32_t parts) {
    auto first = [parts](int32_t k) { return 1 + compute::share_start(k, parts, N - 1); };
    for (int32_t k = 1; k < parts; ++k)
        __builtin_memcpy(NEXT_LINES[k], &At(first(k), 0), sizeof NEXT_LINES[k]);
    compute::parallel_for(parts, [&](int32_t k) {
        SmoothLines(first(k), first(k + 1), k + 1 < parts ? NEXT_LINES[k + 1] : &At(N, 0));
    });
}

}  // namespace

int32_t MP(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
           int32_t y4) {
    return Mid(pc::rand_state, At(x1, y1), At(x2, y2), At(x3, y3), At(x4, y4));
}

void LandGen() {
    for (int32_t y = 0; y <= N; y += N / 4)
        for (int32_t x = 0; x <= N; x += N / 4)
            At(x, y) = MIN_HGHT + pc::rand() % (MAX_HGHT - MIN_HGHT);

    // The first pass recomputes the 16 seeds off the half-lines without reading them.
    const int32_t parts = compute::parts();
    for (int32_t h = N / 4; h >= 1; h /= 2) {
        if (parts > 1 && N / (2 * h) >= LEAST_LINES_TO_SPLIT)
            RefineInParts(h, parts);
        else if (lanes_on)
            RefineLanes(h);
        else
            RefinePlain(h);
    }

    if (parts > 1)
        SmoothInParts(parts);
    else
        Smooth();
}
