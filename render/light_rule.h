// The shade of one cell, written once for the calls of LightOf and for loops that take it inline,
// cell by cell.
#pragma once

#include <cstdint>

#include "platform/compute/lanes.h"
#include "world/world.h"

// t / d for a shade t of 0 .. 31 and a divisor d of 1 .. 7. WebAssembly's engines divide by a
// value they do not know slowly, so there it is a multiply and a shift, exact over that range.
constexpr int32_t SHADE_OVER_MULT[8] = {0, 256, 128, 86, 64, 52, 43, 37};
constexpr int32_t ShadeOverByProduct(int32_t t, int32_t d) { return (t * SHADE_OVER_MULT[d]) >> 8; }
ALWAYS_INLINE int32_t ShadeOver(int32_t t, int32_t d) {
#if defined(__wasm__)
    return ShadeOverByProduct(t, d);
#else
    return t / d;
#endif
}

// LightOf's rule: the palette index of cell (x, y) for the random value draw.
ALWAYS_INLINE int32_t LightRule(int32_t x, int32_t y, int32_t draw) {
    int32_t h = MAP[x * MAP_STRIDE + y];
    int32_t hs = MAP[(x + ldx) * MAP_STRIDE + (y + ldy)];  // the neighbour towards the sun
    int32_t roll = draw % 100;
    int32_t c = CLR[x * MAP_STRIDE + y];
    int32_t cls = c / 8;
    int32_t divisor = c % 8;

    int32_t t;
    if (cls == CL_SEA) {
        int32_t q = (h - LEV_SEA < 0 ? LEV_SEA - h : h - LEV_SEA) / SEA_SHADE_DEPTH;
        t = 31 - q;
        if (t <= 7) t = 8;  // the deep sea keeps a little colour
    } else if (cls == CL_SURF) {
        t = roll / 4 + 6;
    } else {
        // Ground falling towards the sun faces it and is brighter.
        t = (h - hs) / 5 + (cls == CL_SNOW ? 20 : 15);
        if (cls == CL_TREE1 || cls == CL_TREE2) t -= roll / 20;
        if (cls == CL_SAND && SLT_MOD == 2)
            t -= (h - LIM_SND < 0 ? LIM_SND - h : h - LIM_SND) / SILT_SHADE_DIV;
    }
    if (t < 0) t = 0;
    if (t > 31) {
        // A steep face towards the sun glares and loses its colour again.
        if (cls >= CL_SAND) {
            t = 53 - t / 3;
            if (t < 0) t = 0;
        }
        if (t > 31) t = 31;
    }
    if (cls == CL_ROCK) {
        t -= roll / 10;
        if (t < 0) t = 0;
    }
    t = ShadeOver(t, divisor);
    return cls * 32 + t;
}
