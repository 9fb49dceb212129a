// The satellite and the isometric view of the landscape.
#include <cstring>

#include "control/world.h"
#include "platform/pc.h"
#include "render/render.h"

namespace {
constexpr int32_t N = MAP_SIZE;
}

void Render2D() {
    for (int32_t y = 1; y < N; ++y)
        for (int32_t x = 1; x < N; ++x) FNL[x * N + y] = static_cast<uint8_t>(Light(x, y));
}

void Render3D() {
    std::memset(FNL, BACKDROP, sizeof FNL);
    for (int32_t y = 1; y < N; ++y) {
        for (int32_t x = 1; x < N; ++x) {
            int32_t cls = CLR[x * MAP_STRIDE + y] / 8;
            bool tree = cls == CL_TREE1 || cls == CL_TREE2;
            int32_t u = (N + x - y) / 2;
            int32_t g = N / 4 + (3 * (x + y)) / 8;
            int32_t e = MAP[x * MAP_STRIDE + y] - LEV_SEA;
            if (e < 0) e = 0;
            if (tree) e += pc::rand() % TREE_LIFT_SPAN + TREE_LIFT_BASE;
            int32_t v = g - e / ISO_UNITS_PER_ROW;
            uint8_t colour = static_cast<uint8_t>(Light(x, y));
            uint8_t* column = &FNL[u * N];
            column[v] = colour;
            if (tree)
                for (int32_t k = v + 1; k <= v + TREE_STROKE && k <= N - 1; ++k) column[k] = colour;
            if (x == N - 1 || y == N - 1)
                for (int32_t k = v; k <= N - 1; ++k) column[k] = BACKDROP;
        }
    }
    for (int32_t u = 1; u < N; ++u) {
        uint8_t* column = &FNL[u * N];
        int32_t lowest = N - 1;
        while (column[lowest] == BACKDROP && lowest > 1) --lowest;
        uint8_t carried = BACKDROP;
        for (int32_t v = 1; v < lowest; ++v) {
            if (column[v] != BACKDROP)
                carried = column[v];
            else
                column[v] = carried;
        }
    }
}
