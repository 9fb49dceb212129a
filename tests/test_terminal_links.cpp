// The real program under a pseudo-terminal on a slow link: an escape sequence split, a terminal
// that stops reading, pictures the terminal cannot take as fast as they come, and keys typed.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/pty_run.h"
#include "tests/support.h"
#include "tests/terminal_runs.h"
#include "tests/vt_screen.h"

using testing_support::PREVIEW_S;
using testing_support::START_S;
using testing_support::VtScreen;
using namespace terminal_runs;

namespace {

// A slow link may split a key's escape sequence: the rest arriving well within the wait for it
// still makes the key, and the run goes on.
TEST(InteractiveRun, AnEscapeSequenceSplitByASlowLinkDoesNotQuit) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    run.send("[A");  // up acts as H: the tree density goes down
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return screen_text(v, 15, 47, 3) == "55%"; },
                             START_S));
    EXPECT_TRUE(run.running()) << "the ESC was taken alone";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
}

// A terminal that stops reading (a frozen link, a paused terminal): the end requests still end
// the run, at once, and the terminal is as it was found once its reader goes on.
TEST(InteractiveRun, EndRequestsEndARunWhoseTerminalStoppedReading) {
    struct Row {
        const char* name;
        std::vector<int> sent;  // one after the other
    };
    const Row rows[] = {
        {"SIGTERM", {SIGTERM}},
        {"SIGINT", {SIGINT}},
        {"SIGHUP", {SIGHUP}},
        {"two SIGTERMs", {SIGTERM, SIGTERM}},
        {"three SIGINTs", {SIGINT, SIGINT, SIGINT}},
        {"HUP, TERM, QUIT", {SIGHUP, SIGTERM, SIGQUIT}},
    };
    for (const Row& row : rows) {
        // A large terminal: one preview is several times what the terminal holds unread.
        RunOptions o;
        o.cols = 200;
        o.rows = 60;
        PtyRun run(o);
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << row.name;
        // The preview starts to arrive; then the terminal takes nothing more.
        run.read_at(4000);
        run.send(" ");
        ASSERT_TRUE(
            run.wait_for([](const VtScreen& v) { return v.contains(UPPER_HALF); }, PREVIEW_S))
            << row.name;
        run.stop_reading();
        run.settle(200);
        const auto sent = std::chrono::steady_clock::now();
        for (int sig : row.sent) {
            run.signal(sig);
            run.settle(20);
        }
        ASSERT_TRUE(run.wait_exit(START_S)) << row.name << ": the run did not end";
        RecordProperty(
            std::string("seconds_to_end_") + signal_name(row.sent[0]) + "_x" +
                std::to_string(row.sent.size()),
            std::to_string(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count()));
        ASSERT_TRUE(WIFSIGNALED(run.status())) << row.name << ": status " << run.status();
        EXPECT_NE(std::find(row.sent.begin(), row.sent.end(), WTERMSIG(run.status())),
                  row.sent.end())
            << row.name << ": ended by " << signal_name(WTERMSIG(run.status()));
        run.read_fast();
        EXPECT_TRUE(run.drain(START_S)) << row.name;
        expect_terminal_restored(run, row.name);
    }
}

// A link of 50 KB/s: a picture the terminal has not taken yet is not followed by the pictures
// computed meanwhile, only by the latest one once the terminal has caught up.
TEST(InteractiveRun, ASlowLinkGetsTheLastPictureNotEveryOne) {
    // A key script decides every picture, so the last screen is the same under any reader. A
    // large terminal: a picture takes the slow link seconds.
    const std::string keys = " 1379246";
    auto play = [&](int rate, std::string* bytes) {
        RunOptions o;
        o.cols = 200;
        o.rows = 60;
        o.script_pipe = true;
        PtyRun run(o);
        run.read_at(rate);
        // A picture is complete once the terminal has been quiet for a while.
        auto until_quiet = [&](int ms) {
            std::string last;
            do {
                last = run.output();
                run.settle(ms);
            } while (run.output() != last && run.running());
        };
        for (char key : keys) {
            run.script_keys(std::string(1, key));
            // The fast terminal takes each picture whole before the next key, however busy
            // the machine (a reader kept from the processor is a slow link too); on the slow
            // link the keys come faster than the pictures.
            if (rate == 0)
                until_quiet(500);
            else
                run.settle(150);
        }
        until_quiet(1000);
        VtScreen shown = run.screen();
        *bytes = run.output();
        run.script_keys("\x1b");
        EXPECT_TRUE(run.wait_exit(PREVIEW_S));
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << run.status();
        expect_terminal_restored(run, rate > 0 ? "slow link" : "fast link");
        return shown;
    };
    std::string fast_bytes, slow_bytes;
    const VtScreen fast = play(0, &fast_bytes);
    const VtScreen slow = play(50000, &slow_bytes);
    ASSERT_TRUE(graphics_shown(fast));
    int differ = 0;
    for (int r = 1; r <= fast.rows(); ++r)
        for (int c = 1; c <= fast.cols(); ++c)
            if (fast.cell(r, c).glyph != slow.cell(r, c).glyph ||
                !(fast.cell(r, c).fg == slow.cell(r, c).fg) ||
                !(fast.cell(r, c).bg == slow.cell(r, c).bg))
                ++differ;
    EXPECT_EQ(differ, 0) << "the slow link does not show the last picture";
    // Eight pictures: the fast terminal got each of them whole, the slow one the first, the
    // last and perhaps one in between.
    EXPECT_LT(slow_bytes.size() * 2, fast_bytes.size())
        << "slow " << slow_bytes.size() << " bytes, fast " << fast_bytes.size();
    RecordProperty("bytes_fast_link", std::to_string(fast_bytes.size()));
    RecordProperty("bytes_slow_link", std::to_string(slow_bytes.size()));
}

// Keys typed on a slow link: the run follows them and ends on ESC with the terminal as found.
TEST(InteractiveRun, KeysOnASlowLinkThenEscape) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S));
    run.read_at(50000);
    run.send(" ");
    ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S));
    for (const char* key : {"1", "3", "7", "9", "2"}) {
        run.send(key);
        run.settle(300);
    }
    run.send("\x1b");
    const auto esc = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.wait_exit(PREVIEW_S));
    const double ended =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - esc).count();
    ASSERT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << run.status();
    expect_terminal_restored(run, "slow link");
    EXPECT_TRUE(run.screen().contains(FAREWELL));
    RecordProperty("seconds_from_escape_to_restored", std::to_string(ended));
}

}  // namespace
