// Speed of the shading and the two views on a landscape of rolling hills with every material, the
// views with the lane loops (lanes:1, where the machine has them, in the build the programs pick:
// with AVX-512's 64-bit multiply where it has that; lanes:2, AVX2's build alone) and with the
// plain loops (lanes:0), on 1, 2 and 4 threads (threads:N).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "platform/compute/lanes.h"
#include "platform/compute/threads.h"
#include "platform/pc/pc.h"
#include "render/render.h"
#include "tests/fresh.h"
#include "world/world.h"

using testing_support::Mix;

namespace {

constexpr int32_t N = MAP_SIZE;

// Hills in feet scaled to the profile, classes by height bands with a rough border, trees in the
// foliage band, surf near the shore, and shadow on the slopes turned away from the sun.
void FillLandscape() {
    testing_support::reset_world();
    ldx = -1;
    ldy = 1;
    const double s = 6.283185307179586 / N;
    for (int32_t x = 0; x <= N; ++x) {
        for (int32_t y = 0; y <= N; ++y) {
            double hx = x * s, hy = y * s;
            double feet = 6500 + 3500 * std::sin(3 * hx + 1) * std::cos(2 * hy) +
                          1800 * std::sin(7 * hx + 5 * hy) + 700 * std::cos(13 * hx - 11 * hy) +
                          200 * std::sin(41 * hx + 37 * hy);
            if (feet < 0) feet = 0;
            if (feet > 15900) feet = 15900;
            int32_t h = static_cast<int32_t>(feet) * HGHT_PER_FT;
            MAP[x * MAP_STRIDE + y] = h;
        }
    }
    for (int32_t x = 0; x <= N; ++x) {
        for (int32_t y = 0; y <= N; ++y) {
            int32_t h = MAP[x * MAP_STRIDE + y];
            int32_t j = static_cast<int32_t>(Mix(static_cast<uint32_t>(x * 4099 + y)) % 100);
            int32_t cls;
            if (h < LEV_SEA)
                cls =
                    (LEV_SEA - h < 2 * SURF_DEPTH_DIV && h % 25 < 2) || j == 50 ? CL_SURF : CL_SEA;
            else if (h < LIM_SND + JIT_SND * j)
                cls = CL_SAND;
            else if (h < LIM_GRS + JIT_GRS * j)
                cls = CL_GRASS;
            else if (h < LEV_SNW + JIT_SNW * j)
                cls = CL_ROCK;
            else
                cls = CL_SNOW;
            if (TREE_DENSITY_MUL * j < DEN_FOL && h >= LIM_SND && h < LIM_FOL + JIT_FOL * j)
                cls = CL_TREE1 + j / 50;
            int32_t xs = x + ldx < 0 ? 0 : x + ldx, ys = y + ldy > N ? N : y + ldy;
            bool shadow = h >= LEV_SEA && MAP[xs * MAP_STRIDE + ys] > h + 60;
            CLR[x * MAP_STRIDE + y] = static_cast<int8_t>(cls * 8 + (shadow ? 2 : 1));
        }
    }
}

void BM_Light(benchmark::State& state) {
    FillLandscape();
    for (auto _ : state) {
        int32_t sum = 0;
        for (int32_t y = 1; y < N; ++y)
            for (int32_t x = 1; x < N; ++x) sum += Light(x, y);
        benchmark::DoNotOptimize(sum);
    }
}

void Repeat(benchmark::State& state, void (*view)()) {
    if (state.range(0) >= 1 && !compute::lanes_available) {
        state.SkipWithError("no lane loops on this machine");
        return;
    }
    FillLandscape();
    compute::lanes_on = state.range(0) >= 1;
    compute::wide_lanes_on = compute::wide_lanes_available && state.range(0) == 1;
    compute::set_threads(static_cast<int32_t>(state.range(1)), true);
    for (auto _ : state) {
        view();
        benchmark::DoNotOptimize(FNL);
    }
    compute::set_threads(1);
    compute::lanes_on = compute::lanes_available;
    compute::wide_lanes_on = compute::wide_lanes_available;
}

void BM_Render2D(benchmark::State& state) { Repeat(state, Render2D); }
void BM_Render3D(benchmark::State& state) { Repeat(state, Render3D); }

}  // namespace

BENCHMARK(BM_Light)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render2D)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"lanes", "threads"})
    ->ArgsProduct({{1, 0}, {1, 2, 4}})
    ->UseRealTime();
BENCHMARK(BM_Render3D)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"lanes", "threads"})
    ->ArgsProduct({{2, 1, 0}, {1, 2, 4}})
    ->UseRealTime();
