// Shadow casting: rays across the grid away from the sun.
#include "control/world.h"
#include "land/land.h"

void Shadow() {
    constexpr int32_t N = MAP_SIZE;
    for (int32_t y = 1; y <= N - 1; y += N - 2)
        for (int32_t x = 1; x <= N - 1; ++x) ShadowTrace(x, y);
    for (int32_t y = 1; y <= N - 1; ++y)
        for (int32_t x = 1; x <= N - 1; x += N - 2) ShadowTrace(x, y);
}

void ShadowTrace(int32_t x, int32_t y) {
    constexpr int32_t N = MAP_SIZE;
    int32_t line = MAP[x * MAP_STRIDE + y];
    while (x >= 1 && x <= N - 1 && y >= 1 && y <= N - 1) {
        int32_t i = x * MAP_STRIDE + y;
        int32_t h = MAP[i];
        int32_t cl = CLR[i] / 8;
        if (cl == CL_TREE1 || cl == CL_TREE2) h += TREE_SHADOW_BASE + pc::rand() % TREE_SHADOW_SPAN;
        if (h <= LEV_SEA) h = LEV_SEA;
        line -= SHADOW_DROP;
        if (line > h) {
            if (CLR[i] % 8 == 1) CLR[i] = static_cast<int8_t>(CLR[i] + 1);
        } else {
            line = h;
        }
        x -= ldx;
        y -= ldy;
    }
}
