// Choosing the 256-colour terminal colours of the preview: the whole colour table (once per change
// of the table), and the averages of several pixels that the cells of a small terminal show,
// looked up in the remembered answers.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/pc/adapter.h"
#include "platform/pc/pixels.h"
#include "platform/term/colour_match.h"
#include "platform/term/dither.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "world/world.h"

using term::CachedMatcher;
using term::ColourMatcher;
using term::Rgb;

namespace {

// The preview of the first landscape of a run, through the real palette.
const pc::Adapter& preview() {
    static const bool made = [] {
        testing_support::fresh_machine();
        vomode = 2;
        SetGraphMode();
        return true;
    }();
    (void)made;
    return pc::adapter();
}

// The colours of the half cells of a 160x50-cell terminal: each the rounded average of the 2x2
// pixels it covers, as the half-block presenter makes them.
std::vector<Rgb> averaged_colours() {
    const pc::Adapter& a = preview();
    std::vector<Rgb> out;
    for (int y = 0; y < pc::GFX_H; y += 2)
        for (int x = 0; x < pc::GFX_W; x += 2) {
            unsigned sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* entry = a.dac[a.frame[(y + dy) * pc::GFX_W + x + dx]];
                    for (int c = 0; c < 3; ++c) sum[c] += pc::dac_to_8bit(entry[c]);
                }
            auto mean = [&](int c) { return static_cast<uint8_t>((sum[c] + 2) / 4); };
            out.push_back(Rgb{mean(0), mean(1), mean(2)});
        }
    return out;
}

// Argument: the number of terminal colours, 240 (xterm's 16..255) or 16 (the Linux console's).
void BM_MapColourTable(benchmark::State& state) {
    const pc::Adapter& a = preview();
    const ColourMatcher matcher(state.range(0) == 16 ? term::console_16() : term::xterm_240());
    uint8_t out[256];
    for (auto _ : state) {
        matcher.map_table(a.dac, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MapColourTable)->Arg(240)->Arg(16)->Unit(benchmark::kMicrosecond);

// One frame's 16000 averaged colours. Argument 1: all remembered already (every frame after the
// first of a picture); 0: none remembered (a new picture's first frame, at worst).
void BM_CachedAveragedColours(benchmark::State& state) {
    const bool warm = state.range(0) == 1;
    const std::vector<Rgb> colours = averaged_colours();
    CachedMatcher cache{ColourMatcher(term::xterm_240())};
    for (Rgb c : colours) cache.nearest(c);
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            cache = CachedMatcher{ColourMatcher(term::xterm_240())};
            state.ResumeTiming();
        }
        unsigned sum = 0;
        for (Rgb c : colours) sum += cache.nearest(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(colours.size()));
}
BENCHMARK(BM_CachedAveragedColours)->ArgName("warm")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The whole 320x200 preview error-diffused, its colours chosen among the 240 or the 16 terminal
// colours. Second argument 1: the choices of earlier frames remembered (every frame after the
// first); 0: a new diffusion for every frame (the first frame of a run, at worst).
void BM_DiffuseFrame(benchmark::State& state) {
    const pc::Adapter& a = preview();
    const bool sixteen = state.range(0) == 16, warm = state.range(1) == 1;
    const auto entries = sixteen ? term::console_16() : term::xterm_240();
    std::vector<Rgb> frame;
    for (int i = 0; i < pc::GFX_W * pc::GFX_H; ++i) {
        const uint8_t* c = a.dac[a.frame[i]];
        frame.push_back(Rgb{pc::dac_to_8bit(c[0]), pc::dac_to_8bit(c[1]), pc::dac_to_8bit(c[2])});
    }
    term::ErrorDiffusion diffusion(entries);
    std::vector<term::TermColour> out(frame.size());
    auto diffuse = [&] {
        diffusion.start(pc::GFX_W);
        for (int y = 0; y < pc::GFX_H; ++y)
            diffusion.row(frame.data() + y * pc::GFX_W, out.data() + y * pc::GFX_W);
    };
    diffuse();
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            diffusion = term::ErrorDiffusion(entries);
            state.ResumeTiming();
        }
        diffuse();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_DiffuseFrame)
    ->ArgNames({"colours", "warm"})
    ->Args({240, 1})
    ->Args({16, 1})
    ->Args({240, 0})
    ->Args({16, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
