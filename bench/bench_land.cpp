// Speed of the landscape stages (height map, surface classes, shadows) on a realistic map, with
// the lane loops (lanes:1, where the machine has them, in the build the programs pick: with
// AVX-512's 64-bit multiply where it has that; lanes:2, AVX2's build alone) and with the plain
// loops (lanes:0), on 1, 2 and 4 threads (threads:N; pin the benchmark to as many CPUs, e.g.
// taskset -c 0-3). Timed on the wall clock, as the user waits for them: the calling thread's own
// time leaves out the others'.
#include <benchmark/benchmark.h>

#include "control/control.h"
#include "land/land.h"
#include "platform/compute/lanes.h"
#include "platform/compute/threads.h"
#include "render/render.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

// The first map of a run with the default settings, lit from sun position `sun`.
void FirstMap(int32_t sun) {
    testing_support::reset_world();
    pc::rand_reset();
    L_DIR = sun;
    ldx = L_XDIR[L_DIR];
    ldy = L_YDIR[L_DIR];
    LandGen();
    Colour();
    Shadow();
}

// Runs `stage` over and over on the first map; Colour and Shadow leave MAP alone, and a second
// Shadow on the same classes walks the same rays and makes the same draws, so every pass does
// the same work.
void Repeat(benchmark::State& state, void (*stage)(), int32_t sun) {
    if (state.range(0) >= 1 && !compute::lanes_available) {
        state.SkipWithError("no lane loops on this machine");
        return;
    }
    FirstMap(sun);
    compute::lanes_on = state.range(0) >= 1;
    compute::wide_lanes_on = compute::wide_lanes_available && state.range(0) == 1;
    compute::set_threads(static_cast<int32_t>(state.range(1)), true);
    for (auto _ : state) {
        stage();
        benchmark::DoNotOptimize(MAP);
        benchmark::DoNotOptimize(CLR);
    }
    compute::set_threads(1);
    compute::lanes_on = compute::lanes_available;
    compute::wide_lanes_on = compute::wide_lanes_available;
}

void BM_LandGen(benchmark::State& state) { Repeat(state, LandGen, 0); }
void BM_Colour(benchmark::State& state) { Repeat(state, Colour, 0); }
void BM_Shadow(benchmark::State& state) { Repeat(state, Shadow, 0); }
// Shadows for the other sun positions: along the rows or lines twice as many points are visited.
void BM_ShadowSun(benchmark::State& state) {
    Repeat(state, Shadow, static_cast<int32_t>(state.range(2)));
}

// A new landscape's classes, shadows and satellite view for a sun (sun:N): the view drawn within
// Shadow's parts, and the three steps one after the other, as a key of the satellite view took
// them before. Every pass classifies the map afresh, so each does the same work.
void SatelliteSteps() {
    ColourAndShadow();
    Render2D();
}
void BM_ColourShadowAndSatellite(benchmark::State& state) {
    Repeat(state, ColourShadowAndSatellite, static_cast<int32_t>(state.range(2)));
}
void BM_ColourShadowThenSatellite(benchmark::State& state) {
    Repeat(state, SatelliteSteps, static_cast<int32_t>(state.range(2)));
}

}  // namespace

BENCHMARK(BM_LandGen)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"lanes", "threads"})
    ->ArgsProduct({{2, 1, 0}, {1, 2, 4}})
    ->UseRealTime();
BENCHMARK(BM_Colour)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"lanes", "threads"})
    ->ArgsProduct({{2, 1, 0}, {1, 2, 4}})
    ->UseRealTime();
BENCHMARK(BM_Shadow)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"lanes", "threads"})
    ->ArgsProduct({{1, 0}, {1, 2, 4}})
    ->UseRealTime();
BENCHMARK(BM_ShadowSun)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"lanes", "threads", "sun"})
    ->ArgsProduct({{1}, {1, 2, 4}, {1, 2, 3, 5, 6, 7, 8}})
    ->UseRealTime();
BENCHMARK(BM_ColourShadowAndSatellite)
    ->Unit(benchmark::kMicrosecond)
    ->ArgNames({"lanes", "threads", "sun"})
    ->ArgsProduct({{1}, {1, 2, 4, 8}, {0, 1, 3}})
    ->UseRealTime();
BENCHMARK(BM_ColourShadowThenSatellite)
    ->Unit(benchmark::kMicrosecond)
    ->ArgNames({"lanes", "threads", "sun"})
    ->ArgsProduct({{1}, {1, 2, 4, 8}, {0, 1, 3}})
    ->UseRealTime();
