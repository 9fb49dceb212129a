// Speed of the landscape stages (height map, surface classes, shadows) on a realistic map.
#include <benchmark/benchmark.h>

#include "control/world.h"
#include "land/land.h"

namespace {

// The first map of a run with the default settings and the default sun (key 1).
void FirstMap() {
    WorldReset();
    pc::rand_reset();
    ldx = L_XDIR[L_DIR];
    ldy = L_YDIR[L_DIR];
    LandGen();
    Colour();
    Shadow();
}

void BM_LandGen(benchmark::State& state) {
    FirstMap();
    for (auto _ : state) {
        LandGen();
        benchmark::DoNotOptimize(MAP);
    }
}

// Colour and Shadow leave MAP alone, so every pass works on the same landscape.
void BM_Colour(benchmark::State& state) {
    FirstMap();
    for (auto _ : state) {
        Colour();
        benchmark::DoNotOptimize(CLR);
    }
}

// A second Shadow on the same classes walks the same rays and makes the same draws.
void BM_Shadow(benchmark::State& state) {
    FirstMap();
    for (auto _ : state) {
        Shadow();
        benchmark::DoNotOptimize(CLR);
    }
}

}  // namespace

BENCHMARK(BM_LandGen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shadow)->Unit(benchmark::kMillisecond);
