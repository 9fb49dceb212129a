// Encoding one graphics screen for the terminal: kitty (with compression) and sixel, per scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/term/image/kitty.h"
#include "platform/term/image/layout.h"
#include "platform/term/image/sixel.h"

using namespace term;
using pc::FrameScale;

// Every malloc of the process (operator new's too, and zlib's), so that a benchmark can show that
// no frame allocates after the first: glibc's own malloc does the work.
extern "C" void* __libc_malloc(size_t n);  // NOLINT(bugprone-reserved-identifier): glibc's own
namespace {
std::atomic<long> mallocs{0};
}
extern "C" void* malloc(size_t n) {
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

namespace {

// A screen like the preview: margins and the last row at index 0, inside a landscape whose
// height band picks one of eight 32-entry ramps and whose slope and a little texture pick the
// shade; or pure noise, the worst case for both encoders.
struct Screen {
    uint8_t frame[pc::FRAME_BYTES];
    uint8_t dac[256][3];
};

uint32_t next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

Screen make_screen(bool noise) {
    Screen s{};
    const int base[8][3] = {{0, 5, 20},   {10, 20, 40}, {50, 45, 25}, {30, 30, 30},
                            {10, 35, 10}, {5, 25, 5},   {3, 18, 3},   {55, 55, 60}};
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            s.dac[i][c] = static_cast<uint8_t>(std::min(63, base[i / 32][c] * (i % 32 + 16) / 40));
    uint32_t seed = 7;
    static float lattice[4][41][41];
    for (auto& l : lattice)
        for (auto& row : l)
            for (float& v : row) v = static_cast<float>(next(seed) & 0xffff) / 65535.0f;
    auto height = [](int x, int y) {
        float h = 0, amp = 0.5f;
        for (int o = 0; o < 4; ++o) {
            const float cell = 80.0f / static_cast<float>(1 << o);
            const float fx = static_cast<float>(x) / cell, fy = static_cast<float>(y) / cell;
            const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
            const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
            const float a = lattice[o][iy][ix] * (1 - tx) + lattice[o][iy][ix + 1] * tx;
            const float b = lattice[o][iy + 1][ix] * (1 - tx) + lattice[o][iy + 1][ix + 1] * tx;
            h += amp * (a * (1 - ty) + b * ty);
            amp *= 0.5f;
        }
        return h;
    };
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x) {
            uint8_t v = 0;
            if (noise) {
                v = static_cast<uint8_t>(next(seed));
            } else if (y < 199 && x >= 33 && x < 287) {
                const float h = height(x, y);
                const int ramp = std::clamp(static_cast<int>(h * 10) - 1, 0, 7);
                const float slope = (height(x + 1, y) - h) * 400;
                const int texture = static_cast<int>(next(seed) % 3) - 1;
                v = static_cast<uint8_t>(ramp * 32 +
                                         std::clamp(16 + static_cast<int>(slope) + texture, 0, 31));
            }
            s.frame[y * pc::GFX_W + x] = v;
        }
    return s;
}

template <class Encoder>
void encode(benchmark::State& state, bool noise) {
    static const Screen landscape = make_screen(false);
    static const Screen worst = make_screen(true);
    const Screen& screen = noise ? worst : landscape;
    const FrameScale scale{static_cast<int>(state.range(0)), 1};
    Encoder encoder;
    size_t bytes = encoder.encode(screen.frame, screen.dac, scale).size();
    long allocs = 0;
    for (auto _ : state) {
        const long before = mallocs.load(std::memory_order_relaxed);
        std::string_view out = encoder.encode(screen.frame, screen.dac, scale);
        allocs += mallocs.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

void BM_KittyPreview(benchmark::State& state) { encode<KittyEncoder>(state, false); }
void BM_KittyNoise(benchmark::State& state) { encode<KittyEncoder>(state, true); }
void BM_SixelPreview(benchmark::State& state) { encode<SixelEncoder>(state, false); }
void BM_SixelNoise(benchmark::State& state) { encode<SixelEncoder>(state, true); }

}  // namespace

BENCHMARK(BM_KittyPreview)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KittyNoise)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixelPreview)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixelNoise)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
