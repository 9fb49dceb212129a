// Speed of the landscape stages (height map, surface classes, shadows) on a realistic map.
#include <benchmark/benchmark.h>

#include "control/world.h"
#include "land/land.h"

namespace {

// The first map of a run with the default settings, lit from sun position `sun`.
void FirstMap(int32_t sun) {
    WorldReset();
    pc::rand_reset();
    L_DIR = sun;
    ldx = L_XDIR[L_DIR];
    ldy = L_YDIR[L_DIR];
    LandGen();
    Colour();
    Shadow();
}

void BM_LandGen(benchmark::State& state) {
    FirstMap(0);
    for (auto _ : state) {
        LandGen();
        benchmark::DoNotOptimize(MAP);
    }
}

// Colour and Shadow leave MAP alone, so every pass works on the same landscape.
void BM_Colour(benchmark::State& state) {
    FirstMap(0);
    for (auto _ : state) {
        Colour();
        benchmark::DoNotOptimize(CLR);
    }
}

// A second Shadow on the same classes walks the same rays and makes the same draws.
void BM_Shadow(benchmark::State& state) {
    FirstMap(0);
    for (auto _ : state) {
        Shadow();
        benchmark::DoNotOptimize(CLR);
    }
}

// Shadows for each sun position: along the rows or lines twice as many points are visited.
void BM_ShadowSun(benchmark::State& state) {
    FirstMap(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        Shadow();
        benchmark::DoNotOptimize(CLR);
    }
}

}  // namespace

BENCHMARK(BM_LandGen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shadow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadowSun)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("sun")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(5)
    ->Arg(6)
    ->Arg(7)
    ->Arg(8);
