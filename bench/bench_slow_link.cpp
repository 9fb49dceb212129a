// The real program on a slow link: a terminal whose reader takes 50 KB a second. Five keys that
// each change the preview, then ESC: the seconds from the ESC to the end of the program and to
// the moment the terminal shows its main screen again. The goal: both within one second.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/pty_run.h"

namespace {

using testing_support::PREVIEW_S;
using testing_support::PtyRun;
using testing_support::RunOptions;
using testing_support::START_S;
using testing_support::VtScreen;

constexpr int LINK_BYTES_PER_SECOND = 50000;

bool preview_shown(const VtScreen& vt) {
    return vt.on_alternate() && !vt.contains("VEX ORA") && vt.contains(testing_support::UPPER_HALF);
}

void BM_SlowLinkEscape(benchmark::State& state) {
    for (auto _ : state) {
        RunOptions o;
        o.cols = static_cast<int>(state.range(0));
        o.rows = static_cast<int>(state.range(1));
        o.graphics = "blocks";
        PtyRun run(o);
        if (!run.wait_for([](const VtScreen& v) { return v.contains("ESCAPE"); }, START_S)) {
            state.SkipWithError("no settings screen");
            return;
        }
        run.read_at(LINK_BYTES_PER_SECOND);
        run.send(" ");
        if (!run.wait_for(preview_shown, PREVIEW_S)) {
            state.SkipWithError("no preview");
            return;
        }
        // Five sun positions, a little apart, as typed.
        for (const char* key : {"1", "3", "7", "9", "2"}) {
            run.send(key);
            run.settle(300);
        }
        run.send("\x1b");
        using Clock = std::chrono::steady_clock;
        const auto esc = Clock::now();
        double ended = -1, restored = -1;
        run.wait_for(
            [&](const VtScreen& v) {
                const double now = std::chrono::duration<double>(Clock::now() - esc).count();
                if (ended < 0 && !run.running()) ended = now;
                if (restored < 0 && !v.on_alternate()) restored = now;
                return ended >= 0 && restored >= 0;
            },
            PREVIEW_S);
        if (ended < 0 || restored < 0) {
            state.SkipWithError("the run did not end, or the terminal was not restored");
            return;
        }
        state.counters["escape_to_end_s"] = ended;
        state.counters["escape_to_main_screen_s"] = restored;
    }
}
BENCHMARK(BM_SlowLinkEscape)
    ->Args({100, 30})
    ->Args({200, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
