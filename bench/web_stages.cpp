// The time of each stage of a new map (level 1, satellite view) as the page's code takes it, in
// node: the medians of 31 maps, with the lane loops where the build has them and with the plain
// ones (in the plain build along the grids' lines and along the rows). A figure to read beside
// the native benchmarks (bench_hi's BM_LandGen, BM_Colour, BM_Shadow and BM_Pipeline on one
// thread), not a check: `make bench-web` runs both.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "control/control.h"
#include "land/land.h"
#include "platform/compute/lanes.h"
#include "present/present.h"
#include "render/render.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

constexpr int32_t MAPS = 31;
constexpr int32_t STAGES = 6;
const char* const NAMES[STAGES] = {"LandGen",  "Colour",        "Shadow",
                                   "Render2D", "DisplayRender", "the whole map"};

double Median(double* v) {
    std::sort(v, v + MAPS);
    return v[MAPS / 2];
}

void Measure(bool lanes) {
    compute::lanes_on = lanes;
    NewLand(1);  // the first map: every page of the grids in place
    double took[STAGES][MAPS];
    for (int32_t i = 0; i < MAPS; ++i) {
        double t[STAGES];
        t[0] = emscripten_get_now();
        LandGen();
        t[1] = emscripten_get_now();
        Colour();
        Shadow();  // as NewLand runs them, Colour and Shadow after the sun is set
        t[2] = emscripten_get_now();
        Render2D();
        t[3] = emscripten_get_now();
        DisplayRender();
        t[4] = emscripten_get_now();
        took[STAGES - 1][i] = t[4] - t[0];
        // Colour and Shadow apart once more, on the map just made.
        const double c0 = emscripten_get_now();
        Colour();
        const double c1 = emscripten_get_now();
        Shadow();
        const double c2 = emscripten_get_now();
        took[0][i] = t[1] - t[0];
        took[1][i] = c1 - c0;
        took[2][i] = c2 - c1;
        took[3][i] = t[3] - t[2];
        took[4][i] = t[4] - t[3];
    }
    std::printf("%s, medians of %d maps:",
                lanes                  ? "lane loops"
                : compute::along_lines ? "plain loops along the grids' lines"
                                       : "plain loops",
                MAPS);
    for (int32_t s = 0; s < STAGES; ++s)
        std::printf(" %s %.2f ms%s", NAMES[s], Median(took[s]), s + 1 < STAGES ? "," : "\n");
}

}  // namespace

int main() {
    testing_support::fresh_machine();
    vomode = 2;
    rendmd = 1;
    std::printf("\n");
    if (compute::lanes_available) Measure(true);
    Measure(false);
    if (compute::along_lines) {  // the plain build: its plain loops along the rows too
        compute::along_lines = false;
        Measure(false);
        compute::along_lines = true;
    }
    return 0;
}
