// The satellite and the isometric view of the landscape, cell by cell, and the choice of loops.
//
// Both views visit the cells row by row, y outer and x inner. That order decides which value of
// the random stream each cell receives and, in the isometric view, which cell's pixel lies on top.
#include "render/views.h"

#include <cstdint>

#include "platform/lanes.h"
#include "platform/pc.h"
#include "render/render.h"
#include "world/world.h"

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t S = MAP_STRIDE;

uint8_t& Pixel(int32_t u, int32_t v) { return FNL[u * N + v]; }

void Render2DPlain() {
    for (int32_t y = 1; y < N; ++y)
        for (int32_t x = 1; x < N; ++x) Pixel(x, y) = static_cast<uint8_t>(Light(x, y));
}

void Render3DPlain() {
    for (int32_t i = 0; i < N * N; ++i) FNL[i] = BACKDROP;
    for (int32_t y = 1; y < N; ++y)
        for (int32_t x = 1; x < N; ++x) {
            const int32_t cls = CLR[x * S + y] / 8;
            const bool tree = cls == CL_TREE1 || cls == CL_TREE2;
            // The place on the ground, an eighth of a row per step of x + y.
            const int32_t u = (N + x - y) / 2;
            const int32_t g = N / 4 + (3 * (x + y)) / 8;
            int32_t e = MAP[x * S + y] - LEV_SEA;
            if (e < 0) e = 0;  // water lies flat at the sea level
            if (tree) e += pc::rand() % TREE_LIFT_SPAN + TREE_LIFT_BASE;
            const int32_t v = g - e / ISO_UNITS_PER_ROW;
            const uint8_t colour = static_cast<uint8_t>(Light(x, y));
            Pixel(u, v) = colour;
            if (tree)
                for (int32_t k = v + 1; k <= v + TREE_STROKE && k <= N - 1; ++k) Pixel(u, k) = colour;
            // A cell of the two front edges cuts its image column off below it.
            if (x == N - 1 || y == N - 1)
                for (int32_t k = v; k <= N - 1; ++k) Pixel(u, k) = BACKDROP;
        }
    // Every empty pixel between the top and the lowest drawn pixel of an image column takes the
    // colour of the nearest drawn pixel above it, so that slopes and cliffs show solid.
    for (int32_t u = 1; u < N; ++u) {
        int32_t lowest = N - 1;
        while (Pixel(u, lowest) == BACKDROP && lowest > 1) --lowest;
        uint8_t carried = BACKDROP;
        for (int32_t v = 1; v < lowest; ++v) {
            if (Pixel(u, v) == BACKDROP)
                Pixel(u, v) = carried;
            else
                carried = Pixel(u, v);
        }
    }
}

}  // namespace

void Render2D() {
    if (lanes_on)
        Render2DLanes();
    else
        Render2DPlain();
}

void Render3D() {
    if (lanes_on)
        Render3DLanes();
    else
        Render3DPlain();
}
