// Light's rules for eight cells side by side, for the lane forms of the views. They must give
// exactly Light's palette index for every cell (render/light.cpp); the tests hold them to it.
#pragma once

#include <cstdint>

#include "platform/compute/lanes.h"
#include "world/world.h"

// Quotients by multiply and shift where the dividend's range is small; checked over that range.
constexpr bool QuotientHolds(int32_t divisor, int32_t mult, int32_t shift, int32_t below) {
    for (int32_t n = 0; n < below; ++n)
        if ((n * mult) >> shift != n / divisor) return false;
    return true;
}
static_assert(QuotientHolds(10, 205, 11, 100) && QuotientHolds(20, 205, 12, 100));
static_assert(QuotientHolds(3, 171, 9, 160));

// The shade of sea cells at heights h: by the depth alone.
LANE_INLINE compute::I32x8 SeaShadeLanes(compute::I32x8 h, int32_t sea_level) {
    using namespace compute;
    const U32x8 depth = reinterpret_cast<U32x8>(LaneAbs(h - sea_level));
    const I32x8 steps = reinterpret_cast<I32x8>(LaneDivide<SEA_SHADE_DEPTH>(depth));
    return LaneMax(Const8<31>() - steps, Const8<8>());
}

// The shade t of cells with codes c through their light divisor, 1 or 2.
// (WebAssembly shifts all lanes alike: there 2 t, or t, goes one place right. The shades are
// small, so 2 t cannot overflow.)
LANE_INLINE compute::I32x8 DivideByLight(compute::I32x8 t, compute::I32x8 c) {
    using compute::Const8;
#if defined(__wasm_simd128__)
    return (t * (Const8<2>() - ((c >> 1) & Const8<1>()))) >> 1;
#else
    return t >> ((c >> 1) & Const8<1>());
#endif
}

// True when the eight cell codes are all of open water.
LANE_INLINE bool AllSeaLanes(compute::I32x8 c) { return !compute::AnyLane(c >> 3); }

// The palette indices of eight sea cells (AllSeaLanes): their draws are not even looked at.
LANE_INLINE compute::I32x8 SeaLightLanes(compute::I32x8 h, compute::I32x8 c, int32_t sea_level) {
    return DivideByLight(SeaShadeLanes(h, sea_level), c);
}

// The palette indices of eight cells from their heights h, the heights hs of their neighbours
// towards the sun, their codes c and their draws. Every cell takes every rule and keeps what its
// class calls for; the results equal Light's for every class with light divisor 1 or 2.
LANE_INLINE compute::I32x8 LightLanes(compute::I32x8 h, compute::I32x8 hs, compute::I32x8 c,
                                      compute::I32x8 draws, int32_t sea_level, int32_t sand_limit,
                                      bool silt) {
    using namespace compute;
    const I32x8 cls = c >> 3;
    const I32x8 roll = reinterpret_cast<I32x8>(LaneRemainder<100>(reinterpret_cast<U32x8>(draws)));
    const I32x8 roll205 = roll * Const8<205>();

    I32x8 t =
        LaneDivideSigned<5>(h - hs) + (cls == Const8<CL_SNOW>() ? Const8<20>() : Const8<15>());
    const I32x8 tree = (cls == Const8<CL_TREE1>()) | (cls == Const8<CL_TREE2>());
    t -= tree & (roll205 >> 12);  // roll / 20
    // The materials lie in patches: sand and water only come into a step near the shore.
    const I32x8 sand = cls == Const8<CL_SAND>();
    if (silt && AnyLane(sand)) {
        const U32x8 above = reinterpret_cast<U32x8>(LaneAbs(h - sand_limit));
        t -= sand & reinterpret_cast<I32x8>(LaneDivide<SILT_SHADE_DIV>(above));
    }
    if (AnyLane(cls < Const8<CL_SAND>())) {
        const I32x8 surf = (roll >> 2) + Const8<6>();
        t = cls == Const8<CL_SEA>() ? SeaShadeLanes(h, sea_level)
                                    : (cls == Const8<CL_SURF>() ? surf : t);
    }
    t = LaneMax(t, I32x8{});
    // Only land gets above 31 (the sea stays at 31 or below, surf at 30). From 159 up the fold
    // gives 0, so the quotient by 3 needs no more than 0..159.
    const I32x8 folded =
        LaneMin(Const8<53>() - ((LaneMin(t, Const8<159>()) * Const8<171>()) >> 9), Const8<31>());
    t = t > Const8<31>() ? folded : t;
    t = cls == Const8<CL_ROCK>() ? LaneMax(t - (roll205 >> 11), I32x8{}) : t;  // roll / 10
    return (cls << 5) + DivideByLight(t, c);
}
