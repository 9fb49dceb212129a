// The shadow rule, shared by the plain walk (shadow.cpp) and the fast kernels (shadow_lanes.cpp).
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/compute/lanes.h"
#include "world/world.h"

// A ray visits its points one after the other, away from the sun, and carries the shadow line L,
// which starts at the height of its first point. On each visit of a point:
//   - its effective height E is its height plus, for a tree, a bonus drawn anew at this visit,
//     raised to the sea level when lower (water counts at its surface);
//   - L sinks by SHADOW_DROP; the point is in shadow when L is still above E, and otherwise E
//     becomes the line.
// Every path takes both steps from the helpers below, written once for one point (int32_t) and
// for eight side by side (I32x8); the scans along a line take the line step in an equivalent
// form, derived from it in shadow_lanes.cpp.

inline bool IsTree(int32_t code) { return code / 8 == CL_TREE1 || code / 8 == CL_TREE2; }

// The tree bonus that a draw (0..2^31 - 1) gives.
template <typename V>
ALWAYS_INLINE void TreeBonus(const V& draw, V& bonus) {
#if defined(__wasm_simd128__)
    // WebAssembly has no vector division, and the compiler takes a remainder of lanes apart into
    // one division per lane: there the lanes take it by the span's reciprocal.
    if constexpr (!std::is_same_v<V, int32_t>) {
        typedef std::conditional_t<sizeof(V) == 32, compute::U32x8, compute::U32x4> U;
        bonus = TREE_SHADOW_BASE + reinterpret_cast<V>(compute::LaneRemainder<TREE_SHADOW_SPAN>(
                                       reinterpret_cast<U>(draw)));
        return;
    }
#endif
    bonus = TREE_SHADOW_BASE + draw % TREE_SHADOW_SPAN;
}

// The effective height, from the height h and the bonus (0 for a point that is not a tree).
template <typename V>
ALWAYS_INLINE void EffectiveHeight(V& h, const V& bonus, int32_t sea) {
    const V e = h + bonus, level = V{} + sea;  // the sea level in every lane: a lane maximum
    h = e <= level ? level : e;
}

// One step of the line over a point of effective height h: the line sinks by SHADOW_DROP; where
// it is still above h the point is in shadow, and elsewhere h becomes the line. For one point
// `shade` is what to do to the point when it is in shadow, and the step takes a branch, which
// follows the runs of light and shadow along a ray. For eight points `shade` receives the mask of
// the lanes in shadow, and the step takes both sides and picks lane by lane.
template <typename V, typename Shade>
ALWAYS_INLINE void LineStep(V& line, const V& h, Shade&& shade) {
    line -= SHADOW_DROP;
    if constexpr (std::is_same_v<V, int32_t>) {
        if (line > h)
            shade();
        else
            line = h;
    } else {
        shade = line > h;
        line = shade ? line : h;
    }
}

// The points of the walk from (x, y) with the step (-ldx, -ldy) up to the first point off
// 1..N - 1; 0 when (x, y) itself is off.
inline int32_t WalkLength(int32_t x, int32_t y) {
    constexpr int32_t N = MAP_SIZE;
    if (x < 1 || x > N - 1 || y < 1 || y > N - 1) return 0;
    int32_t points = N;
    if (ldx != 0) points = ldx < 0 ? N - x : x;
    if (ldy != 0) {
        const int32_t in_y = ldy < 0 ? N - y : y;
        if (in_y < points) points = in_y;
    }
    return points;
}
// One walk from (x, y), with the tree bonuses drawn from the stream in state `st`; returns the
// number of draws it took.
int32_t WalkFrom(int32_t x, int32_t y, uint64_t& st);

// The start points of the rays, in the order the rays are cast: the rows 1 and N - 1, then the
// lines 1 and N - 1 taken row by row.
template <typename Ray>
void ForEachRay(Ray ray) {
    constexpr int32_t N = MAP_SIZE;
    for (int32_t y = 1; y <= N - 1; y += N - 2)
        for (int32_t x = 1; x <= N - 1; ++x) ray(x, y);
    for (int32_t y = 1; y <= N - 1; ++y)
        for (int32_t x = 1; x <= N - 1; x += N - 2) ray(x, y);
}

// ---- The stream at any later draw of the run -----------------------------------------------------

struct StreamAt {
    uint64_t state;  // the state before draw `pos` of the run
    uint64_t pos;
};
// The state before draw `pos` (not before at.pos), through jumps of 2^k draws (below 1024 draws
// in one step); `at` moves there.
uint64_t StateAt(StreamAt& at, uint64_t pos);

// ---- On several threads ---------------------------------------------------------------------------
//
// Rays over different lines of travel never visit the same point, so they can be cast side by
// side once each ray's place in the stream is known: the tree visits of all the rays before it.
// A line of travel is named by a key; every ray along it, whichever point it starts from, has its
// key.

constexpr int32_t TRAVEL_KEYS = 3 * MAP_SIZE + 8;
inline int32_t TravelKey(int32_t x, int32_t y) {
    return ldx == 0 ? x : y - ldx * ldy * x + MAP_SIZE;
}

// Splits the keys 0 .. keys - 1 into `parts` runs in order, each of about the same total weight
// and each but the first starting at a multiple of `grain`: part k takes the keys bounds[k] ..
// bounds[k + 1] - 1.
void BalancedRuns(const int32_t* weight, int32_t keys, int32_t parts, int32_t grain,
                  int32_t* bounds);

// Shadow with the lane loops: the same marks and draws, the rays taken in another order, on
// `parts` threads. `counted`: the tree points of every sweep key's ray are in place already
// (ColourAndShadowLanes). `then`: the final cells handed on as they are done (land/land.h).
struct FinalCells;
void ShadowLanes(int32_t parts, bool counted = false, const FinalCells* then = nullptr);

// Colour and then Shadow with the lane loops on several threads, the sun with an x component:
// each part of the classification counts the tree points of the shadow's rays on its own lines
// as soon as it has classified them, while they are in its cache, which spares the shadow a
// job of its own for the count.
void ColourAndShadowLanes(int32_t parts, const FinalCells* then = nullptr);

// Colour with the lane loops on several threads, in runs of whole lines; every part then calls
// lines_done(first, end) with its lines first .. end - 1, on its thread.
void ColourInLineRuns(void (*lines_done)(int32_t first, int32_t end));
