// Speed of the screens as the window shows them: the text screen through the console font and
// the graphics frame through the colour table, each into the window's pixel buffer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/pc/console_font.h"
#include "platform/pc/pixels.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

// The settings screen with its defaults and the cursor shown, as at start.
void BM_WindowTextScreen(benchmark::State& state) {
    testing_support::fresh_machine();
    SetTextMode();
    pc::ScreenFont font;
    std::string error;
    if (!pc::load_screen_font(pc::CONSOLE_FONT_DIR, font, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<pc::Rgba> pixels(pc::TEXT_PIXEL_W * pc::TEXT_PIXEL_H);
    for (auto _ : state) {
        pc::text_to_rgba(pc::adapter(), font, pixels.data(), pc::TEXT_PIXEL_W);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WindowTextScreen)->Unit(benchmark::kMicrosecond);

// A frame that changes from pixel to pixel, through a full colour table.
void BM_WindowGraphicsFrame(benchmark::State& state) {
    testing_support::fresh_machine();
    pc::REGS regs{};
    regs.h.al = pc::MODE_GRAPHICS;
    pc::int86(0x10, &regs, &regs);
    pc::outportb(pc::DAC_WRITE_INDEX, 0);
    for (int i = 0; i < 256 * 3; ++i)
        pc::outportb(pc::DAC_DATA, static_cast<uint8_t>((i * 7) % 64));
    for (int i = 0; i < pc::FRAME_BYTES; ++i) scrptr[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    const pc::Adapter& a = pc::adapter();
    std::vector<pc::Rgba> pixels(pc::FRAME_BYTES);
    for (auto _ : state) {
        pc::frame_to_rgba(a.frame, a.dac, pixels.data(), pc::GFX_W);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WindowGraphicsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
