// Terrain synthesis: seeding, midpoint refinement and smoothing of the height map.
#include <cstdlib>

#include "control/world.h"
#include "land/land.h"

namespace {
inline int32_t& At(int32_t x, int32_t y) { return MAP[x * MAP_STRIDE + y]; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
}  // namespace

int32_t MP(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
           int32_t y4) {
    int32_t h1 = At(x1, y1), h2 = At(x2, y2), h3 = At(x3, y3), h4 = At(x4, y4);
    int32_t a = Min(h1, h4) + pc::rand() % (std::abs(h1 - h4) + 1);
    int32_t b = Min(h2, h3) + pc::rand() % (std::abs(h2 - h3) + 1);
    return Min(a, b) + pc::rand() % (std::abs(a - b) + 1);
}

void LandGen() {
    constexpr int32_t N = MAP_SIZE;
    for (int32_t y = 0; y <= N; y += N / 4)
        for (int32_t x = 0; x <= N; x += N / 4) At(x, y) = MIN_HGHT + pc::rand() % (MAX_HGHT - MIN_HGHT);

    for (int32_t h = N / 4; h >= 1; h /= 2) {
        int32_t s = 2 * h;
        for (int32_t x = h; x <= N - h; x += s)
            for (int32_t y = h; y <= N - h; y += s)
                At(x, y) = MP(x + h, y + h, x + h, y - h, x - h, y + h, x - h, y - h);
        for (int32_t t = h; t <= N - h; t += s) {
            At(t, 0) = MP(t + h, 0, t - h, 0, t, h, t, h);
            At(t, N) = MP(t + h, N, t - h, N, t, N - h, t, N - h);
            At(0, t) = MP(0, t + h, 0, t - h, h, t, h, t);
            At(N, t) = MP(N, t + h, N, t - h, N - h, t, N - h, t);
        }
        for (int32_t x = h; x <= N - h; x += s)
            for (int32_t y = s; y <= N - s; y += s)
                At(x, y) = MP(x, y + h, x, y - h, x + h, y, x - h, y);
        for (int32_t x = s; x <= N - s; x += s)
            for (int32_t y = h; y <= N - h; y += s)
                At(x, y) = MP(x, y + h, x, y - h, x + h, y, x - h, y);
    }

    for (int32_t y = 1; y <= N - 1; ++y)
        for (int32_t x = 1; x <= N - 1; ++x)
            At(x, y) = (At(x, y) + At(x + 1, y) + At(x, y + 1) + At(x + 1, y + 1)) / 4;
}
