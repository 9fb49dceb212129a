// Speed of the terrain's files (--terrain) beside a saved picture: the two PNGs and the raw
// heights together, the mesh with its simplification and texture, and a whole save with all of
// them. Saves into a scratch directory under TMPDIR (or /tmp), on the wall clock.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "control/control.h"
#include "platform/host/safe_file.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "present/present.h"
#include "present/terrain.h"
#include "render/render.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

// A landscape of the default settings in the view `mode`, and a scratch directory to save in.
class Scratch {
public:
    Scratch(benchmark::State& state, int32_t mode) {
        testing_support::reset_world();
        pc::adapter_reset();
        pc::rand_reset();
        scrptr = const_cast<uint8_t*>(pc::adapter().frame);
        rendmd = mode;
        vomode = 2;
        NewLand(1);
        SetupPalette();
        dir_ = (std::filesystem::temp_directory_path() / "vexora-bench-XXXXXX").string();
        if (mkdtemp(dir_.data()) == nullptr) {
            state.SkipWithError("no scratch directory");
            dir_.clear();
            return;
        }
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~Scratch() {
        if (dir_.empty()) return;
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    bool ok() const { return !dir_.empty(); }

private:
    std::string dir_;
    std::filesystem::path previous_;
};

void BM_TerrainMaps(benchmark::State& state) {
    Scratch scratch(state, 1);
    if (!scratch.ok()) return;
    for (auto _ : state) {
        if (!SaveTerrainMaps("VEXORA00-height.png", "VEXORA00-height.r16",
                             "VEXORA00-materials.png") ||
            !host::commit_files())
            state.SkipWithError("the maps could not be written");
    }
}
BENCHMARK(BM_TerrainMaps)->UseRealTime()->Unit(benchmark::kMillisecond);

// In the satellite view (1) and the isometric view (2), which draws the texture aside.
void BM_TerrainMesh(benchmark::State& state) {
    Scratch scratch(state, static_cast<int32_t>(state.range(0)));
    if (!scratch.ok()) return;
    for (auto _ : state) {
        if (!SaveTerrainMesh("VEXORA00.glb") || !host::commit_files())
            state.SkipWithError("the mesh could not be written");
    }
}
BENCHMARK(BM_TerrainMesh)
    ->ArgName("view")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The simplification alone, at 3 m and at 1 m.
void BM_SimplifyTerrain(benchmark::State& state) {
    Scratch scratch(state, 1);
    if (!scratch.ok()) return;
    TerrainHeightsFromMap();
    TerrainMeshStats s{};
    for (auto _ : state) s = SimplifyTerrain(static_cast<int32_t>(state.range(0)));
    state.counters["triangles"] = s.triangles;
    state.counters["mean_m"] = s.mean_m;
    state.counters["p99_m"] = s.p99_m;
}
BENCHMARK(BM_SimplifyTerrain)
    ->ArgName("error_cm")
    ->Arg(300)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

// A whole save with --terrain: the picture and the four files, replacing them each time.
void BM_SaveWithTerrain(benchmark::State& state) {
    Scratch scratch(state, 1);
    if (!scratch.ok()) return;
    terrain_on = 1;
    for (auto _ : state) {
        fno = 0;
        SaveImage();
    }
    terrain_on = 0;
}
BENCHMARK(BM_SaveWithTerrain)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
