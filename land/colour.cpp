// Surface classification: a material class for every point of the height map.
#include <cstdlib>

#include "control/world.h"
#include "land/land.h"

void Colour() {
    constexpr int32_t N = MAP_SIZE;
    for (int32_t y = 0; y <= N; ++y)
        for (int32_t x = 0; x <= N; ++x) {
            int32_t h = MAP[x * MAP_STRIDE + y];
            int32_t j = pc::rand() % 100;
            int32_t cl;
            if (h < LEV_SEA) {
                int32_t d = LEV_SEA - h;
                cl = (h % 25 < 2 - d / SURF_DEPTH_DIV || j == 50) ? CL_SURF : CL_SEA;
            } else {
                cl = CL_SAND;
                if (h >= LIM_SND + JIT_SND * j) cl = CL_GRASS;
                if (h >= LIM_GRS + JIT_GRS * j) cl = CL_ROCK;
                if (h >= LEV_SNW + JIT_SNW * j) {
                    int32_t n = (x + ldx) * MAP_STRIDE + (y + ldy);
                    int32_t hn = n < 0 ? 0 : MAP[n];
                    if (std::abs(h - hn) < 75 + j / 4) cl = CL_SNOW;
                }
                if (TREE_DENSITY_MUL * j < DEN_FOL && h >= LIM_SND && h < LIM_FOL + JIT_FOL * j)
                    cl = CL_TREE1 + j / 50;
            }
            CLR[x * MAP_STRIDE + y] = static_cast<int8_t>(cl * 8 + 1);
        }
}
