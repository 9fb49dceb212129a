// Speed of the terminal front end: presents with nothing new, full presents of the text and
// graphics screens with allocations counted, and the processor time of the real program while it
// waits for a key.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/pc/adapter.h"
#include "platform/term/display.h"
#include "platform/term/front_end.h"
#include "platform/term/io.h"
#include "platform/term/out_buffer.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "world/world.h"

// Every allocation of the process, so that a benchmark can show none happen per present. The
// replaced operators pair malloc with free; GCC cannot see that they are a matched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> allocations{0};
}
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using term::Capabilities;
using term::Charset;
using term::ColourDepth;
using term::Display;
using term::TermSize;

void fresh_settings_screen() {
    testing_support::fresh_machine();
    vomode = 1;
    SetTextMode();
}

// A graphics screen with a full colour table and a picture that changes from pixel to pixel.
void fresh_graphics_screen() {
    fresh_settings_screen();
    pc::REGS regs{};
    regs.h.al = pc::MODE_GRAPHICS;
    pc::int86(0x10, &regs, &regs);
    pc::outportb(pc::DAC_WRITE_INDEX, 0);
    for (int i = 0; i < 256; ++i) {
        pc::outportb(pc::DAC_DATA, static_cast<uint8_t>(i % 64));
        pc::outportb(pc::DAC_DATA, static_cast<uint8_t>((i * 7) % 64));
        pc::outportb(pc::DAC_DATA, static_cast<uint8_t>((i * 13) % 64));
    }
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x)
            scrptr[y * pc::GFX_W + x] = static_cast<uint8_t>((x * 3 + y * 5) ^ (x >> 2));
}

int null_fd() {
    static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

void report_allocations(benchmark::State& state, long before) {
    state.counters["allocs_per_present"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}

void BM_PresentNothingChanged(benchmark::State& state) {
    bool graphics = state.range(0) != 0;
    graphics ? fresh_graphics_screen() : fresh_settings_screen();
    Display display(ColourDepth::truecolor);
    display.resize(TermSize{160, 100});
    display.render(pc::adapter());
    long before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(display.render(pc::adapter()));
    report_allocations(state, before);
    state.SetLabel(graphics ? "graphics screen" : "text screen");
}
BENCHMARK(BM_PresentNothingChanged)->Arg(0)->Arg(1);

// Presents the whole screen again and again, as after every resize, and writes it out.
void full_presents(benchmark::State& state, Display& display) {
    term::write_all(null_fd(), display.render(pc::adapter()));
    long before = allocations.load();
    size_t bytes = 0;
    for (auto _ : state) {
        display.invalidate();
        std::string_view out = display.render(pc::adapter());
        bytes = out.size();
        term::write_all(null_fd(), out);
    }
    report_allocations(state, before);
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The depths by number, for the benchmarks' arguments.
constexpr ColourDepth DEPTHS[] = {ColourDepth::truecolor, ColourDepth::palette256,
                                  ColourDepth::ansi16};
constexpr const char* DEPTH_NAMES[] = {"24-bit", "256 colours", "16 colours"};

void BM_PresentTextFull(benchmark::State& state) {
    fresh_settings_screen();
    Display display(DEPTHS[state.range(0)]);
    display.resize(TermSize{100, 30});
    full_presents(state, display);
    state.SetLabel(DEPTH_NAMES[state.range(0)]);
}
BENCHMARK(BM_PresentTextFull)->Arg(0)->Arg(1)->Arg(2);

// A full present of the graphics screen in a terminal of cols x rows cells, in a depth, in half
// blocks or (the fourth argument 1) in the ASCII spaces.
void BM_PresentGraphicsFull(benchmark::State& state) {
    fresh_graphics_screen();
    int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    const bool ascii = state.range(3) != 0;
    Display display(
        Capabilities{DEPTHS[state.range(2)], ascii ? Charset::ascii : Charset::utf8, {}});
    display.resize(TermSize{cols, rows});
    full_presents(state, display);
    state.SetLabel(std::string(DEPTH_NAMES[state.range(2)]) + (ascii ? ", ASCII" : ""));
}
BENCHMARK(BM_PresentGraphicsFull)
    ->Args({160, 100, 0,
            0})  // a 160x100 terminal: the picture in 160x50 cells, 2x2 pixels a half cell
    ->Args({160, 100, 1, 0})
    ->Args({160, 100, 2, 0})
    ->Args({226, 71, 0, 0})  // a picture of about 160x100 cells: 226x70
    ->Args({226, 71, 1, 0})
    ->Args({226, 71, 2, 0})
    ->Args({320, 100, 0, 0})
    ->Args({320, 100, 1, 0})
    ->Args({100, 30, 0, 0})
    ->Args({320, 100, 0, 1})  // ASCII: the picture in 160x100 pixels of two cells
    ->Args({320, 100, 1, 1})
    ->Unit(benchmark::kMicrosecond);

// A full present of the preview of the first landscape at 320x100 cells (every pixel a half
// cell), in 256 or 16 colours, each cell its nearest colour or the frame error-diffused: the
// whole frame's colours chosen and its cells written. Arguments: the depth, then 1 to diffuse.
void BM_PresentPreviewDither(benchmark::State& state) {
    testing_support::fresh_machine();
    vomode = 2;
    SetGraphMode();
    const bool diffuse = state.range(1) != 0;
    Display display(Capabilities{DEPTHS[state.range(0)],
                                 Charset::utf8,
                                 {},
                                 diffuse ? term::Dither::diffusion : term::Dither::none});
    display.resize(TermSize{320, 100});
    full_presents(state, display);
    state.SetLabel(std::string(DEPTH_NAMES[state.range(0)]) +
                   (diffuse ? ", error diffusion" : ", nearest"));
}
BENCHMARK(BM_PresentPreviewDither)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

// One key's worth of change on the graphics screen: the frame compared, a few cells sent.
void BM_PresentGraphicsOnePixel(benchmark::State& state) {
    fresh_graphics_screen();
    Display display(ColourDepth::truecolor);
    display.resize(TermSize{160, 100});
    display.render(pc::adapter());
    long before = allocations.load();
    uint8_t v = 0;
    for (auto _ : state) {
        scrptr[100 * 320 + 160] = ++v;
        pc::push_key('x');
        pc::getch();
        term::write_all(null_fd(), display.render(pc::adapter()));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_PresentGraphicsOnePixel)->Unit(benchmark::kMicrosecond);

}  // namespace
