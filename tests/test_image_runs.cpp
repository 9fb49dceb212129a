// Images in the terminal, with the real program under a pseudo-terminal: the start-up questions
// answered or not, keys typed meanwhile, every way out, hostile sizes, suspending and resizing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/term/display.h"
#include "platform/term/image/kitty.h"
#include "platform/term/probe/detect.h"
#include "tests/pty_run.h"
#include "tests/support.h"
#include "tests/vt_screen.h"

using namespace term;
using testing_support::PREVIEW_S;
using testing_support::START_S;
using testing_support::UPPER_HALF;

// ---- The real program under a pseudo-terminal ---------------------------------------------------

namespace {

using testing_support::PtyRun;
using testing_support::RunOptions;

// The program in a pseudo-terminal of a size in cells and pixels; the test plays the terminal,
// reading the raw bytes the program writes and answering or typing.
RunOptions image_run(int cols, int rows, int xpixel, int ypixel, const char* graphics,
                     const char* term, bool shell = false) {
    RunOptions o;
    o.cols = cols;
    o.rows = rows;
    o.xpixel = xpixel;
    o.ypixel = ypixel;
    o.graphics = graphics;
    o.term = term;
    o.shell = shell;
    return o;
}

// Reads until `needle` appears at or after `from` in the raw output: its position, or npos.
size_t wait_for(PtyRun& run, std::string_view needle, size_t from, double seconds) {
    run.wait_for(
        [&](const testing_support::VtScreen&) {
            return run.output().find(needle, from) != std::string::npos;
        },
        seconds);
    return run.output().find(needle, from);
}

const std::string LEAVE = "\x1b[?1049l";
const std::string KITTY_IMAGE = "\x1b_Ga=T";
const std::string SIXEL_IMAGE = "\x1bP0;1;0q";

TEST(ImageTerminalRun, AnswersAndKeysTypedDuringDetectionKeepApart) {
    RunOptions o = image_run(120, 40, 1200, 800, nullptr, "xterm-kitty");
    o.attributes = "";  // the test answers, in pieces
    PtyRun run(o);
    ASSERT_NE(wait_for(run, "\x1b[c", 0, START_S), std::string::npos) << "no question asked";
    // The kitty answer in two writes, SPACE typed between it and the attributes.
    run.send("\x1b_Gi=31;");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.send("OK\x1b\\");
    run.send(" ");
    run.send("\x1b[?62;c");
    const size_t image = wait_for(run, KITTY_IMAGE, 0, PREVIEW_S);
    ASSERT_NE(image, std::string::npos) << "SPACE did not reach the program";
    EXPECT_NE(run.output().rfind("VEX ORA", image), std::string::npos) << "settings screen first";
    // Back on the settings screen: had the answers reached the keys, "?62;c" would have moved
    // the sun to 2, and "I", "O", "K" of the kitty answer would have changed the heights.
    run.send(" ");
    const size_t del = wait_for(run, KittyEncoder::delete_command(), image, START_S);
    ASSERT_NE(del, std::string::npos) << "the image stayed on the settings screen";
    ASSERT_NE(wait_for(run, "Keypad", del, START_S), std::string::npos);
    run.settle(300);
    testing_support::VtScreen vt(120, 40);
    vt.feed(std::string_view(run.output()).substr(del + KittyEncoder::delete_command().size()));
    EXPECT_TRUE(vt.contains("Position of Sun (1-9) - 1 (Keypad)"));
    EXPECT_TRUE(vt.contains("Minimum Height (I/K) - 2000 ft"));
    EXPECT_TRUE(vt.contains("Maximum Height (O/L) - 14000 ft"));
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
}

// Answers whose rest comes 300 ms after their start, past the questions' deadline and a key
// sequence's timeout: the rest is dropped, never taken for keys (a letter, or ESC that quits).
TEST(ImageTerminalRun, AnAnswerSplitAcrossTheDeadlineNeverBecomesKeys) {
    const struct {
        const char* name;
        std::string first, rest;
        int later_ms;
    } rows[] = {
        {"kitty, cut in its body", "\x1b_Gi=31;O", "K\x1b\\\x1b[?62;c", 300},
        {"kitty, its ESC alone", "\x1b", "_Gi=31;OK\x1b\\\x1b[?62;c", 300},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RunOptions o = image_run(120, 40, 0, 0, nullptr, "xterm-256color");
        o.colorterm = nullptr;
        o.args = {"--record", "s.txt"};  // every key the program reads
        PtyRun run(o);
        ASSERT_NE(wait_for(run, "\x1b[c", 0, START_S), std::string::npos) << "no question asked";
        run.send(r.first);
        std::this_thread::sleep_for(std::chrono::milliseconds(r.later_ms));
        run.send(r.rest);
        ASSERT_NE(wait_for(run, "Keypad", 0, START_S), std::string::npos);
        run.settle(1500);
        ASSERT_TRUE(run.running()) << "the answer quit the program";
        run.send("w\x1b");
        ASSERT_TRUE(run.wait_exit(START_S));
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
        // The keys read: the two typed, nothing else.
        std::istringstream session(run.file("s.txt"));
        std::string line;
        std::vector<std::string> codes;
        std::getline(session, line);  // the header
        while (std::getline(session, line)) codes.push_back(line.substr(line.find(' ') + 1));
        EXPECT_EQ(codes, (std::vector<std::string>{"119", "27"})) << testing::PrintToString(codes);
    }
}

struct EndingRow {
    const char* name;
    std::function<void(PtyRun&)> end;
    int signal;  // the signal the program dies of, 0 for a normal exit
};

// A terminal that answers late (busy starting up, or on a loaded machine) still gets its
// images: the program waits for the attributes, which end every round, up to the bound. One
// that answers nothing gets the half blocks once the bound has passed. Either way the keys typed
// while the program waited all arrive, in order: "2" then "9" leaves the sun at 9, and SPACE
// shows the preview.
TEST(ImageTerminalRun, DetectionWaitsForALateAnswerAndKeepsTheKeysTypedMeanwhile) {
    using Clock = std::chrono::steady_clock;
    const std::string da1_vt340 = "\x1b[?63;1;2;3;4;6;9;15;16;22;28c";
    struct Row {
        const char* name;
        const char* term;
        int delay_ms;                     // before each round's answer
        std::vector<std::string> rounds;  // the answers, one per round asked; none: silent
        std::string shown;                // what the preview begins with
    };
    // clang-format off
    const Row rows[] = {
        {"kitty after 500 ms", "xterm-kitty", 500, {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c"}, KITTY_IMAGE},
        {"kitty after 1.5 s", "xterm-kitty", 1500, {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c"},
         KITTY_IMAGE},
        {"sixels after 1.5 s in each round", "xterm", 1500,
         {da1_vt340, "\x1b[?1;0;256S\x1b[?1;0;256S\x1b[?2;0;1000;1000S" + da1_vt340},
         SIXEL_IMAGE},
        {"silent: the half blocks after the bound", "xterm-kitty", 0, {}, UPPER_HALF},
    };
    // clang-format on
    for (const Row& r : rows) {
        RunOptions o = image_run(120, 40, 1200, 800, nullptr, r.term);
        o.attributes = "";  // the row's terminal answers
        PtyRun run(o);
        size_t asked = wait_for(run, "\x1b[c", 0, START_S);
        ASSERT_NE(asked, std::string::npos) << r.name << ": no question asked";
        const Clock::time_point first_asked = Clock::now();
        run.send("29 ");
        for (size_t round = 0; round < r.rounds.size(); ++round) {
            if (round > 0) {
                asked = wait_for(run, "\x1b[c", asked + 3, START_S);
                ASSERT_NE(asked, std::string::npos) << r.name << ": no round " << round + 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
            run.send(r.rounds[round]);
        }
        const size_t settings = wait_for(run, "VEX ORA", asked, START_S);
        ASSERT_NE(settings, std::string::npos) << r.name;
        const double waited = std::chrono::duration<double>(Clock::now() - first_asked).count();
        if (r.rounds.empty()) {
            // The whole bound, and not much more: a terminal that never answers is not waited
            // for beyond it.
            EXPECT_GE(waited, StartupProbe::TIMEOUT_MS / 1000.0 - 0.05) << r.name;
            EXPECT_LT(waited, StartupProbe::TIMEOUT_MS / 1000.0 + 10) << r.name;
        }
        // Whichever of the three ways to show the preview comes first.
        auto shown = [&] {
            std::string first;
            size_t at = std::string::npos;
            for (const std::string& kind : {KITTY_IMAGE, SIXEL_IMAGE, std::string(UPPER_HALF)}) {
                const size_t p = run.output().find(kind, settings);
                if (p < at) {
                    at = p;
                    first = kind;
                }
            }
            return first;
        };
        run.wait_for([&](const testing_support::VtScreen&) { return !shown().empty(); }, PREVIEW_S);
        ASSERT_EQ(shown(), r.shown) << r.name;
        const size_t preview = run.output().find(r.shown, settings);
        // Back on the settings screen, drawn afresh from a cleared screen; its sun line is
        // whole once "Keypad)" has come.
        run.send(" ");
        const size_t sun = wait_for(run, "Keypad)", preview, START_S);
        ASSERT_NE(sun, std::string::npos) << r.name;
        const size_t redrawn = run.output().rfind(term::CLEAR_SCREEN, sun);
        ASSERT_TRUE(redrawn != std::string::npos && redrawn > preview) << r.name;
        testing_support::VtScreen vt(120, 40);
        vt.feed(std::string_view(run.output()).substr(redrawn, sun + 7 - redrawn));
        EXPECT_TRUE(vt.contains("Position of Sun (1-9) - 9 (Keypad)")) << r.name;
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S)) << r.name;
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << r.name;
    }
}

TEST(ImageTerminalRun, EveryWayOutTakesTheKittyImageAway) {
    const EndingRow rows[] = {
        {"ESC", [](PtyRun& r) { r.send("\x1b"); }, 0},
        {"Ctrl+C", [](PtyRun& r) { r.send("\x03"); }, SIGINT},
        {"SIGTERM", [](PtyRun& r) { r.signal(SIGTERM); }, SIGTERM},
        {"a crash", [](PtyRun& r) { r.signal(SIGSEGV); }, SIGSEGV},
    };
    for (const EndingRow& r : rows) {
        PtyRun run(image_run(120, 40, 1200, 800, "kitty", "xterm-256color"));
        ASSERT_NE(wait_for(run, "VEX ORA", 0, START_S), std::string::npos) << r.name;
        EXPECT_EQ(run.output().find("\x1b_Gi=31"), std::string::npos)
            << r.name << ": the override with the pixels known asks nothing";
        run.send(" ");
        const size_t image = wait_for(run, KITTY_IMAGE, 0, PREVIEW_S);
        ASSERT_NE(image, std::string::npos) << r.name;
        r.end(run);
        ASSERT_TRUE(run.wait_exit(START_S)) << r.name;
        if (r.signal == 0) {
            EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << r.name;
        } else {
            EXPECT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == r.signal) << r.name;
        }
        const size_t del = run.output().find(KittyEncoder::delete_command(), image);
        ASSERT_NE(del, std::string::npos) << r.name << ": the image stayed";
        EXPECT_LT(del, run.output().rfind(LEAVE)) << r.name;
    }
}

// Sizes no screen has, forged in an answer or told by the kernel: the run draws, takes its keys
// and ends as always, in little memory, the preview in half blocks where the cells are not real.
struct HostileSizeRow {
    const char* name;
    int cols, rows, xpixel, ypixel;
    const char* graphics;
    std::string answers;  // sent once the questions are out ("" where nothing is asked)
    bool resize_huge;     // after the first preview: 160x50 cells of 65535x65535 pixels
    bool image;           // the first preview is a kitty image
};

TEST(ImageTerminalRun, SizesNoScreenHasLeaveTheHalfBlocksAndLittleMemory) {
    const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
    // clang-format off
    const HostileSizeRow rows[] = {
        {"kitty, then a cell of 999999x999999", 80, 25, 0, 0, nullptr,
         kitty_ok + "\x1b[6;999999;999999t\x1b[?62;c", false, false},
        {"kitty, then a window of 999999x999999", 80, 25, 0, 0, nullptr,
         kitty_ok + "\x1b[4;999999;999999t\x1b[?62;c", false, false},
        {"sixel, then a cell of 999999x999999", 80, 25, 0, 0, "sixel",
         "\x1b[6;999999;999999t\x1b[?62;4c", false, false},
        {"80x25 cells of 65535x65535 pixels, kitty", 80, 25, 65535, 65535, "kitty", "", false,
         false},
        {"65535x65535 cells, half blocks", 65535, 65535, 0, 0, "blocks", "", false, false},
        {"kitty, then a resize to 160x50 cells of 65535x65535 pixels", 120, 40, 1200, 800,
         "kitty", "", true, true},
    };
    // clang-format on
    for (const HostileSizeRow& r : rows) {
        RunOptions o = image_run(r.cols, r.rows, r.xpixel, r.ypixel, r.graphics, "xterm-256color");
        o.colorterm = nullptr;
        o.colours = "24bit";
        o.vt_cols = std::min(r.cols, 200);
        o.vt_rows = std::min(r.rows, 60);
        PtyRun run(o);
        if (!r.answers.empty()) {
            ASSERT_NE(wait_for(run, "\x1b[c", 0, START_S), std::string::npos) << r.name;
            run.send(r.answers);
        }
        ASSERT_NE(wait_for(run, "VEX ORA", 0, START_S), std::string::npos) << r.name;
        const size_t settings = run.output().size();
        run.send(" ");
        const std::string preview = r.image ? KITTY_IMAGE : std::string(UPPER_HALF);
        size_t shown = wait_for(run, preview, settings, PREVIEW_S);
        ASSERT_NE(shown, std::string::npos) << r.name;
        if (r.resize_huge) {
            run.settle(200);
            const size_t before = run.output().size();
            run.resize(160, 50, 65535, 65535);
            shown = wait_for(run, UPPER_HALF, before, PREVIEW_S);
            ASSERT_NE(shown, std::string::npos) << r.name << ": no half blocks after the resize";
        }
        run.settle(300);
        EXPECT_EQ(run.output().find(KITTY_IMAGE, r.image ? shown : settings), std::string::npos)
            << r.name << ": an image in cells that cannot be real";
        EXPECT_LT(run.peak_kb(), 400 * 1024) << r.name;
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(PREVIEW_S)) << r.name;
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << r.name;
        EXPECT_NE(run.output().find("Thank you for using"), std::string::npos) << r.name;
    }
}

TEST(ImageTerminalRun, SuspendTakesTheImageAwayAndFgBringsItBack) {
    // Ctrl+Z stops only a job of a job-control shell.
    PtyRun run(image_run(120, 40, 1200, 800, "kitty", "xterm-256color", true));
    ASSERT_NE(wait_for(run, "$ ", 0, START_S), std::string::npos);
    run.send(std::string(VEXORA_PROGRAM) + "\r");
    ASSERT_NE(wait_for(run, "VEX ORA", 0, START_S), std::string::npos);
    run.send(" ");
    const size_t image = wait_for(run, KITTY_IMAGE, 0, PREVIEW_S);
    ASSERT_NE(image, std::string::npos);
    run.send("\x1a");  // Ctrl+Z
    const size_t del =
        wait_for(run, std::string(KittyEncoder::delete_command()).append(term::LEAVE_SCREEN), image,
                 START_S);
    ASSERT_NE(del, std::string::npos) << "suspended with the image on the screen";
    ASSERT_NE(wait_for(run, "$ ", del, START_S), std::string::npos) << "no prompt after Ctrl+Z";
    run.send("fg\r");
    const size_t back = wait_for(run, KITTY_IMAGE, del, START_S);
    EXPECT_NE(back, std::string::npos) << "no image after fg";
    run.send("\x1b");
    ASSERT_NE(wait_for(run, "Thank you", back, START_S), std::string::npos);
    run.send("exit\r");
    ASSERT_TRUE(run.wait_exit(START_S));
}

TEST(ImageTerminalRun, SixelResizeClearsBeneathTheNewImage) {
    PtyRun run(image_run(120, 40, 1080, 680, "sixel", "xterm-256color"));
    ASSERT_NE(wait_for(run, "VEX ORA", 0, START_S), std::string::npos);
    run.send(" ");
    const size_t first = wait_for(run, "\x1bP", 0, PREVIEW_S);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(run.output().find("\"1;1;960;600", first), std::string::npos) << "three times";
    run.resize(80, 30, 720, 510);
    const size_t cleared = wait_for(run, "\x1b[2J", first, START_S);
    ASSERT_NE(cleared, std::string::npos);
    const size_t second = wait_for(run, "\x1bP", cleared, START_S);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(run.output().find("\"1;1;640;400", second), std::string::npos) << "twice, after";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
}

}  // namespace
