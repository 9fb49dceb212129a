// Speed of the preview, the export, the whole pipeline of one key on 1, 2 and 4 threads, and of
// whole runs of the program with key scripts.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "control/control.h"
#include "platform/compute/threads.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

void fresh_world() {
    testing_support::reset_world();
    pc::adapter_reset();
    pc::rand_reset();
    scrptr = const_cast<uint8_t*>(pc::adapter().frame);
}

void scrambled_picture() {
    for (int32_t x = 0; x < MAP_SIZE; ++x)
        for (int32_t y = 0; y < MAP_SIZE; ++y)
            FNL[x * MAP_SIZE + y] = static_cast<uint8_t>(
                (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) >> 11);
}

void BM_DisplayRender(benchmark::State& state) {
    fresh_world();
    scrambled_picture();
    for (auto _ : state) {
        DisplayRender();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisplayRender)->Unit(benchmark::kMicrosecond);

// Saves into a scratch directory under TMPDIR (or /tmp), timed on the wall clock as the user
// waits for them. Argument 0: every save a new name, VEXORA00.BMP to VEXORA99.BMP as in a run
// (the directory is emptied, untimed, after each hundred); 1: every save replaces VEXORA00.BMP.
void BM_SaveImage(benchmark::State& state) {
    const bool replace = state.range(0) == 1;
    fresh_world();
    scrambled_picture();
    std::string dir = (std::filesystem::temp_directory_path() / "vexora-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    for (auto _ : state) {
        if (replace) fno = 0;
        vomode = 2;
        SaveImage();
        if (fno == 100) {
            state.PauseTiming();
            for (const auto& entry : std::filesystem::directory_iterator(dir))
                std::filesystem::remove(entry.path());
            fno = 0;
            state.ResumeTiming();
        }
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveImage)
    ->ArgName("replace")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// One key's pipeline run in Preview mode: level 1 (BACKSPACE), 2 (a setting key) or 3 ('+'),
// in the satellite (1) or the isometric (2) view, from LandGen or later up to DisplayRender.
// On 1, 2 and 4 threads (threads:N).
void BM_Pipeline(benchmark::State& state) {
    const int32_t level = static_cast<int32_t>(state.range(0));
    fresh_world();
    rendmd = static_cast<int32_t>(state.range(1));
    vomode = 2;
    compute::set_threads(static_cast<int32_t>(state.range(2)), true);
    NewLand(1);
    for (auto _ : state) {
        NewLand(level);
        benchmark::ClobberMemory();
    }
    compute::set_threads(1);
}
BENCHMARK(BM_Pipeline)
    ->ArgNames({"level", "view", "threads"})
    ->ArgsProduct({{1, 2, 3}, {1, 2}, {1, 2, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
