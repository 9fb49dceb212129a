// Speed of the idle poll and of a full redraw of the settings screen.
#include <benchmark/benchmark.h>

#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

// One empty poll of the control loop: the key test finds nothing and one value is drawn.
void BM_EmptyPoll(benchmark::State& state) {
    pc::adapter_reset();
    pc::set_key_source(pc::KeySource::queue);
    pc::set_poll_hook(nullptr);
    for (auto _ : state) {
        if (!pc::kbhit()) benchmark::DoNotOptimize(pc::rand());
    }
}
BENCHMARK(BM_EmptyPoll);

// The whole settings screen into the adapter: the static texts and every value.
void BM_SettingsScreenRedraw(benchmark::State& state) {
    pc::adapter_reset();
    testing_support::reset_world();
    for (auto _ : state) {
        DispStatScrn();
        DispStats();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SettingsScreenRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
