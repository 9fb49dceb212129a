// The real program under a pseudo-terminal: the screens, the keys, the window title, the signals,
// suspending and resuming, the standard streams and sessions.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/adapter.h"
#include "tests/pty_run.h"
#include "tests/support.h"
#include "tests/terminal_runs.h"
#include "tests/vt_screen.h"

using testing_support::PREVIEW_S;
using testing_support::START_S;
using testing_support::UPPER_HALF;
using testing_support::VtColour;
using testing_support::VtScreen;
using namespace terminal_runs;

namespace {

// ---- The real program under a pseudo-terminal -----------------------------------------------

TEST(InteractiveRun, KeysScreensAndAGoodEnd) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    const VtScreen& vt = run.screen();
    EXPECT_EQ(screen_cell(vt, 1, 32).fg, VtColour::rgb24(0xFFFFFF)) << "title in white";
    EXPECT_EQ(screen_cell(vt, 7, 24).fg, VtColour::rgb24(0x00AA00)) << "labels in green";
    EXPECT_EQ(screen_cell(vt, 8, 47).fg, VtColour::rgb24(0x55FFFF)) << "values in light cyan";
    EXPECT_EQ(screen_cell(vt, 8, 47).bg, VtColour::rgb24(0x000000)) << "on the screen's own black";
    EXPECT_EQ(vt.cell(1, 1).bg, VtColour::def()) << "around it the terminal's own background";
    EXPECT_EQ(screen_text(vt, 8, 47, 8), "14000 ft");
    EXPECT_FALSE(vt.cursor_visible());
    struct termios raw = run.settings();
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON)) << "keys echoed or held for a line";
    EXPECT_FALSE(raw.c_iflag & IXON) << "Ctrl+S would freeze the screen";
    EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl+C must stay a signal";

    // Ctrl+S is just a key; O raises the maximum height.
    run.send("\x13o");
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S));
    // The up arrow is 0 and 72, which acts as H: the tree density goes down; it must not quit.
    run.send("\x1b[A");
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return screen_text(v, 15, 47, 3) == "55%"; },
                             START_S));
    run.send(" ");
    EXPECT_TRUE(run.wait_for(graphics_shown, PREVIEW_S)) << "no graphics screen after SPACE";
    run.send(" ");
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) {
            return settings_shown(v) && screen_text(v, 8, 47, 8) == "14100 ft" &&
                   screen_text(v, 15, 47, 3) == "55%";
        },
        PREVIEW_S))
        << "no settings screen after the second SPACE";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    ASSERT_TRUE(WIFEXITED(run.status()));
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    expect_terminal_restored(run, "ESC");
    EXPECT_EQ(vt.text_at(1, 1, FAREWELL.size()), FAREWELL)
        << "the farewell stands in the main screen";
    EXPECT_GT(run.output().find(FAREWELL), run.output().rfind("\x1b[?1049l"))
        << "farewell before the screen was gone";
}

// A save says where the picture went in the terminal's window title, without touching the
// screens: the terminal's own title pushed on its title stack first, the new one set, and the
// old one popped however the run ends (ESC, a signal, Ctrl+Z and fg in between). After the
// hundredth picture the title says that no more can be saved.
#if defined(VEXORA_LORES)
constexpr const char* PROGRAM_TITLE = "VEX ORA LoRes";
#else
constexpr const char* PROGRAM_TITLE = "VEX ORA HiRes";
#endif

size_t count_of(const std::string& s, std::string_view what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

constexpr std::string_view PUSH_TITLE = "\x1b[22;2t", POP_TITLE = "\x1b[23;2t";

std::string saved_title_osc(const char* file) {
    return std::string("\x1b]2;") + PROGRAM_TITLE + " \u2013 saved " + file + "\a";
}

TEST(InteractiveRun, ASaveSetsTheWindowTitleAndTheEndPutsItBack) {
    const std::string title = saved_title_osc("VEXORA00.BMP");
    for (int sig : {0, SIGTERM, SIGHUP}) {
        const std::string name = sig ? "sent " + signal_name(sig) : std::string("ESC");
        PtyRun run({});
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name;
        run.send(" ");
        ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S)) << name;
        EXPECT_EQ(run.output().find("\x1b]2;"), std::string::npos)
            << name << ": a title before a save";
        run.send("\r");
        ASSERT_TRUE(run.wait_for(
            [&](const VtScreen&) { return run.output().find(title) != std::string::npos; },
            PREVIEW_S))
            << name;
        EXPECT_TRUE(std::filesystem::exists(run.dir() + "/VEXORA00.BMP")) << name;
        const std::string& out = run.output();
        EXPECT_EQ(out.find(PUSH_TITLE) + PUSH_TITLE.size(), out.find(title))
            << name << ": pushed just before";
        if (sig)
            run.signal(sig);
        else
            run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S)) << name;
        expect_terminal_restored(run, name.c_str());
        EXPECT_EQ(count_of(out, PUSH_TITLE), 1u) << name;
        EXPECT_EQ(count_of(out, POP_TITLE), 1u) << name;
        EXPECT_GT(out.rfind(POP_TITLE), out.rfind(title)) << name;
    }
}

// Ctrl+Z gives the shell its title back with its screen; fg pushes it again and sets the run's.
TEST(InteractiveRun, SuspendingPutsTheTitleBackAndResumingSetsItAgain) {
    RunOptions o;
    o.shell = true;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains("$ "); }, START_S));
    run.send(std::string(VEXORA_PROGRAM) + "\r");
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send(" ");
    ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S));
    run.send("\r");
    const std::string title = saved_title_osc("VEXORA00.BMP");
    const std::string& out = run.output();
    ASSERT_TRUE(run.wait_for([&](const VtScreen&) { return out.find(title) != std::string::npos; },
                             PREVIEW_S));
    run.send("\x1a");
    // "fg" only once the shell says the run stopped: typed earlier, it could reach the program's
    // terminal before the shell has it back.
    ASSERT_TRUE(run.wait_for(
        [&](const VtScreen& v) {
            return !v.on_alternate() && v.contains("Stopped") && count_of(out, POP_TITLE) == 1;
        },
        START_S));
    EXPECT_GT(out.rfind(POP_TITLE), out.rfind(title)) << "popped with the screen";
    run.send("fg\r");
    ASSERT_TRUE(run.wait_for([&](const VtScreen&) { return count_of(out, title) == 2; }, START_S))
        << "set again on the way back";
    EXPECT_EQ(count_of(out, PUSH_TITLE), 2u);
    run.send("\x1b");
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains(FAREWELL); }, START_S));
    EXPECT_EQ(count_of(out, POP_TITLE), 2u);
    EXPECT_GT(out.rfind(POP_TITLE), out.rfind(title));
    run.send("exit\r");
    ASSERT_TRUE(run.wait_exit(START_S));
}

TEST(InteractiveRun, AfterTheHundredthPictureTheTitleSaysNoMoreCanBeSaved) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S));
    run.send(" ");
    ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S));
    run.send(std::string(100, '\r'));
    const std::string last = std::string("\x1b]2;") + PROGRAM_TITLE +
                             " \u2013 saved VEXORA99.BMP \u2013 BMP file limit reached!\a";
    // The run ends after the hundredth picture: the title says so as it goes.
    EXPECT_TRUE(
        run.wait_for([&](const VtScreen&) { return run.output().find(last) != std::string::npos; },
                     10 * PREVIEW_S))
        << "the title after the hundredth";
    EXPECT_TRUE(std::filesystem::exists(run.dir() + "/VEXORA99.BMP"));
    EXPECT_EQ(run.output().find("saved VEXORA98.BMP \u2013 BMP"), std::string::npos)
        << "the limit only after the hundredth";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    expect_terminal_restored(run, "after the limit");
    EXPECT_GT(run.output().rfind("\x1b[23;2t"), run.output().rfind(last));
}

// Without COLORTERM the terminal is asked; the test plays the terminal and answers, or not.
TEST(InteractiveRun, ColourDepthFromTheTerminalsAnswers) {
    struct Row {
        const char* name;
        const char* term;
        std::string answer;  // to the questions, the attributes last
        VtColour title, black;
        int delay_ms = 0;  // before the answer: a terminal slow to answer is waited for
    };
    // clang-format off
    const Row rows[] = {
        {"the direct colour read back: 24-bit", "xterm-256color",
         "\x1bP1$r0;38:2::10:20:30m\x1b\\\x1b[?64;1;2;6;22c", VtColour::rgb24(0xFFFFFF),
         VtColour::rgb24(0x000000)},
        {"RGB known: 24-bit", "xterm-256color", "\x1bP1+r524742\x1b\\\x1b[?62c",
         VtColour::rgb24(0xFFFFFF), VtColour::rgb24(0x000000)},
        {"the colour dropped: the 256-colour table", "xterm-256color",
         "\x1bP1$r0m\x1b\\\x1b[?62c", VtColour::cube(231), VtColour::cube(16)},
        {"no answer at all: the 256-colour table", "xterm-256color", "", VtColour::cube(231),
         VtColour::cube(16)},
        {"the direct colour read back after 1.5 s: 24-bit", "xterm-256color",
         "\x1bP1$r0;38:2::10:20:30m\x1b\\\x1b[?64;1;2;6;22c", VtColour::rgb24(0xFFFFFF),
         VtColour::rgb24(0x000000), 1500},
        {"RGB known after 1.5 s: 24-bit", "xterm-256color", "\x1bP1+r524742\x1b\\\x1b[?62c",
         VtColour::rgb24(0xFFFFFF), VtColour::rgb24(0x000000), 1500},
    };
    // clang-format on
    for (const Row& r : rows) {
        RunOptions o;
        o.colorterm = nullptr;
        o.term = r.term;
        o.attributes = "";  // the row's answer, or none
        PtyRun run(o);
        ASSERT_TRUE(run.wait_for(
            [&](const VtScreen&) { return run.output().find("\x1b[c") != std::string::npos; },
            START_S))
            << r.name;
        EXPECT_NE(run.output().find("\x1bP$qm\x1b\\"), std::string::npos) << r.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
        run.send(r.answer);
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << r.name;
        EXPECT_EQ(screen_cell(run.screen(), 1, 32).fg, r.title) << r.name;
        EXPECT_EQ(screen_cell(run.screen(), 1, 32).bg, r.black) << r.name;
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S)) << r.name;
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << r.name;
    }
}

// A locale whose character set is not UTF-8: only ASCII reaches the terminal, the settings as
// they are and the preview in background-coloured spaces, still in the landscape's colours.
TEST(InteractiveRun, ALocaleWithoutUTF8GetsOnlyASCIIAndStillTheColours) {
    RunOptions o;
    o.locale = "C";
    o.cols = 200;
    o.rows = 60;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send(" ");
    auto colours_shown = [](const VtScreen& v) {
        std::vector<uint32_t> seen;
        for (int r = 1; r <= v.rows(); ++r)
            for (int c = 1; c <= v.cols(); ++c) {
                const auto& cell = v.cell(r, c);
                if (cell.bg.kind == VtColour::rgb &&
                    std::find(seen.begin(), seen.end(), cell.bg.value) == seen.end())
                    seen.push_back(cell.bg.value);
            }
        return seen.size();
    };
    EXPECT_TRUE(run.wait_for(
        [&](const VtScreen& v) {
            return v.on_alternate() && !v.contains("VEX ORA") && colours_shown(v) >= 40;
        },
        PREVIEW_S))
        << "no preview in many colours";
    EXPECT_FALSE(run.screen().contains(UPPER_HALF));
    // A save's title in ASCII too.
    run.send("\r");
    const std::string title = std::string("\x1b]2;") + PROGRAM_TITLE + " - saved VEXORA00.BMP\a";
    EXPECT_TRUE(run.wait_for(
        [&](const VtScreen&) { return run.output().find(title) != std::string::npos; }, PREVIEW_S));
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    const std::string& out = run.output();
    const auto beyond = std::find_if(out.begin(), out.end(), [](char c) { return c & 0x80; });
    EXPECT_EQ(beyond, out.end()) << "a byte beyond ASCII at " << (beyond - out.begin());
    EXPECT_NE(out.find(FAREWELL), std::string::npos);
}

// Every signal whose default action ends the process: the terminal as it was found, and the
// death by that same signal, so that the shell sees the true cause.
TEST(InteractiveRun, SignalsRestoreTheTerminalAndEndWithTheirStatus) {
    struct Row {
        const char* keys;  // typed, or null to send the signal
        int sig;
    };
    // clang-format off
    const Row rows[] = {
        {"\x03", SIGINT},      {"\x1c", SIGQUIT},     {nullptr, SIGTERM},   {nullptr, SIGHUP},
        {nullptr, SIGQUIT},    {nullptr, SIGINT},      {nullptr, SIGSEGV},   {nullptr, SIGBUS},
        {nullptr, SIGFPE},     {nullptr, SIGABRT},     {nullptr, SIGILL},    {nullptr, SIGTRAP},
        {nullptr, SIGSYS},     {nullptr, SIGUSR1},     {nullptr, SIGUSR2},   {nullptr, SIGPIPE},
        {nullptr, SIGALRM},    {nullptr, SIGSTKFLT},   {nullptr, SIGXCPU},   {nullptr, SIGXFSZ},
        {nullptr, SIGVTALRM},  {nullptr, SIGPROF},     {nullptr, SIGIO},     {nullptr, SIGPWR},
        {nullptr, SIGRTMIN},   {nullptr, SIGRTMIN + 7}, {nullptr, SIGRTMAX},
    };
    // clang-format on
    // All of them at once: each run waits on its own terminal.
    std::vector<std::unique_ptr<PtyRun>> runs;
    for (size_t i = 0; i < std::size(rows); ++i)
        runs.push_back(std::make_unique<PtyRun>(RunOptions{}));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const std::string name = std::string(row.keys ? "typed " : "sent ") + signal_name(row.sig);
        PtyRun& run = *runs[i];
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name;
        if (row.keys)
            run.send(row.keys);
        else
            run.signal(row.sig);
        ASSERT_TRUE(run.wait_exit(START_S)) << name;
        ASSERT_TRUE(WIFSIGNALED(run.status())) << name << ": status " << run.status();
        EXPECT_EQ(WTERMSIG(run.status()), row.sig) << name;
        expect_terminal_restored(run, name.c_str());
        EXPECT_FALSE(run.screen().contains(FAREWELL)) << name;
    }
}

// A signal ignored when the program starts (nohup, a shell's trap '' ...) stays ignored.
TEST(InteractiveRun, ASignalIgnoredAtStartStaysIgnored) {
    for (int sig : {SIGHUP, SIGUSR1, SIGPIPE, SIGXCPU}) {
        const std::string name = signal_name(sig);
        RunOptions o;
        o.ignored = {sig};
        PtyRun run(o);
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name.c_str();
        run.signal(sig);
        run.send("o");
        EXPECT_TRUE(run.wait_for(
            [](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S))
            << name.c_str() << ": the run did not go on";
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S)) << name.c_str();
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0)
            << name.c_str() << ": status " << run.status();
        expect_terminal_restored(run, name.c_str());
    }
}

TEST(InteractiveRun, ResizeRedrawsAndATooSmallTerminalSaysWhatItNeeds) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S));
    run.resize(60, 20);
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) { return v.contains("80x25") && v.contains("60x20"); }, START_S))
        << "no notice in a 60x20 terminal";
    EXPECT_FALSE(run.screen().contains("VEX ORA " VEXORA_PROFILE_NAME " v1.4"));
    run.resize(90, 28);
    EXPECT_TRUE(run.wait_for(settings_shown, START_S)) << "no settings screen once large enough";
    EXPECT_FALSE(run.screen().contains("60x20"));
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    expect_terminal_restored(run, "after resizing");
}

TEST(InteractiveRun, ScriptOnStandardInputIsShownOnTheTerminal) {
    RunOptions o;
    o.script = "o";  // the end of the script is ESC
    PtyRun run(o);
    ASSERT_TRUE(run.wait_exit(START_S));
    ASSERT_TRUE(WIFEXITED(run.status()));
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    EXPECT_NE(run.output().find("\x1b[?1049h"), std::string::npos) << "no screen of its own";
    EXPECT_NE(run.output().find(TITLE), std::string::npos) << "the settings screen was never shown";
    expect_terminal_restored(run, "script");
    EXPECT_EQ(run.screen().text_at(1, 1, FAREWELL.size()), FAREWELL);
}

// Keys that come in a burst from a script that then pauses: the screen of the last key shows while
// the program waits for more, and an end request ends the wait (and the run, by that signal).
TEST(InteractiveRun, AScriptThatPausesShowsItsLastScreenAndEndsOnASignal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        RunOptions o;
        o.script_pipe = true;
        PtyRun run(o);
        run.script_keys(" +");
        // Only the isometric view has the backdrop's colour (index 34).
        const VtColour backdrop = VtColour::rgb24(0x080C0C);
        EXPECT_TRUE(run.wait_for(
            [&](const VtScreen& v) {
                for (int r = 1; r <= v.rows(); ++r)
                    for (int c = 1; c <= v.cols(); ++c)
                        if (v.cell(r, c).fg == backdrop || v.cell(r, c).bg == backdrop) return true;
                return false;
            },
            PREVIEW_S))
            << strsignal(sig) << ": the isometric view never came";
        run.signal(sig);
        ASSERT_TRUE(run.wait_exit(START_S)) << strsignal(sig) << " did not end the waiting run";
        EXPECT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == sig) << strsignal(sig);
        expect_terminal_restored(run, strsignal(sig));
    }
}

// Standard output to a file, keys from the terminal: the screens go to the controlling terminal,
// as interactive tools do, and the file gets only the program's own lines.
TEST(InteractiveRun, KeysFromTheTerminalWithOutputToAFile) {
    RunOptions o;
    o.stdout_to_file = true;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    // An arrow key is decoded, not taken for ESC: the run goes on.
    run.send("\x1b[Ao");
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S));
    EXPECT_TRUE(run.running()) << "an escape sequence ended the run";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    ASSERT_TRUE(WIFEXITED(run.status()));
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    EXPECT_EQ(run.file("out"), FAREWELL + "\n");
    EXPECT_EQ(run.output().find(FAREWELL), std::string::npos)
        << "the farewell reached the terminal";
    expect_terminal_restored(run, "output to a file");
}

// Standard streams that are missing or cannot be written: the keys still come from the terminal,
// and a farewell that could not be printed ends the run with status 1 and says why, below the
// prompt.
TEST(InteractiveRun, MissingOrFailingStandardStreams) {
    const struct {
        const char* name;
        bool stdin_closed, stdout_closed;
        const char* stdout_to;
        int status;
        std::string says;  // on the terminal after the screens are gone; "" for the farewell
    } rows[] = {
        {"standard input closed", true, false, nullptr, 0, ""},
        {"standard output closed", false, true, nullptr, 1,
         std::string(VEXORA_PROGRAM_NAME) + ": write error: Bad file descriptor"},
        {"standard output a full disk", false, false, "/dev/full", 1,
         std::string(VEXORA_PROGRAM_NAME) + ": write error: No space left on device"},
        {"both closed", true, true, nullptr, 1,
         std::string(VEXORA_PROGRAM_NAME) + ": write error: Bad file descriptor"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RunOptions o;
        o.stdin_closed = r.stdin_closed;
        o.stdout_closed = r.stdout_closed;
        o.stdout_to = r.stdout_to;
        PtyRun run(o);
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
        // A key typed on the terminal reaches the program.
        run.send("o");
        EXPECT_TRUE(run.wait_for(
            [](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S));
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S));
        ASSERT_TRUE(WIFEXITED(run.status()));
        EXPECT_EQ(WEXITSTATUS(run.status()), r.status);
        const std::string& out = run.output();
        const size_t left = out.rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos);
        const std::string after = out.substr(left);
        if (r.says.empty()) {
            EXPECT_NE(after.find(FAREWELL), std::string::npos) << after;
        } else {
            EXPECT_NE(after.find(r.says + "\r\n"), std::string::npos) << after;
            EXPECT_EQ(after.find(FAREWELL), std::string::npos) << after;
        }
        expect_terminal_restored(run, r.name);
    }
}

// A save that fails: its two lines, standard output's and standard error's, stand in order below
// the prompt once the screen is gone, not on the screen that vanishes with the run.
TEST(InteractiveRun, ASaveThatFailsSaysWhyAfterTheScreenIsGone) {
    RunOptions o;
    o.shell = true;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains("$ "); }, START_S));
    // The name of the first picture is taken by a directory.
    run.send(std::string("mkdir VEXORA00.BMP && ") + VEXORA_PROGRAM + "; echo status $?\r");
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send(" \r");
    ASSERT_TRUE(run.wait_for(
        [](const VtScreen& v) { return v.contains("status 0") || v.contains("status 1"); },
        PREVIEW_S))
        << run.output();
    const std::string& out = run.output();
    const size_t left = out.rfind("\x1b[?1049l");
    const size_t message = out.find("File Error - couldn't write VEXORA00.BMP");
    const size_t reason = out.find(": cannot write ");
    ASSERT_NE(left, std::string::npos);
    EXPECT_LT(left, message) << "the message was on the screen that vanished";
    EXPECT_LT(message, reason) << "the reason before the message";
    EXPECT_NE(out.find("/VEXORA00.BMP: Is a directory", reason), std::string::npos);
    EXPECT_NE(out.find("status 1", reason), std::string::npos);
    run.send("exit\r");
    ASSERT_TRUE(run.wait_exit(START_S));
}

// A session recorded as a user makes it, with real waits between the keys, makes the same
// pictures again when replayed without a terminal.
TEST(InteractiveRun, ARecordedSessionReplaysToTheSamePictures) {
    RunOptions o;
    o.args = {"--record", "session.txt"};
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    for (const char* key : {"w", " ", "\r", "3", "+", "\r"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        run.send(key);
        run.settle(150);
    }
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(PREVIEW_S));
    ASSERT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    const std::string session = run.file("session.txt");
    ASSERT_EQ(std::count(session.begin(), session.end(), '\n'), 8) << session;
    EXPECT_EQ(session.find("\n0 32\n"), std::string::npos) << "a key with no wait before it:\n"
                                                           << session;

    testing_support::TempDir again;
    std::ofstream(std::filesystem::path(again.path()) / "session.txt", std::ios::binary) << session;
    const testing_support::ProgramRun replay =
        testing_support::run_program("", again.path(), nullptr, {"--replay", "session.txt"});
    ASSERT_EQ(replay.exit_status, 0) << replay.err;
    for (const char* f : {"VEXORA00.BMP", "VEXORA01.BMP"}) {
        const std::string mine = run.file(f);
        EXPECT_EQ(mine.size(), size_t{BMP_FILE_BYTES}) << f;
        std::ifstream in(std::filesystem::path(again.path()) / f, std::ios::binary);
        EXPECT_TRUE(mine == std::string(std::istreambuf_iterator<char>(in), {})) << f;
    }
}

// With a terminal a session plays on the screens and then hands over: its last ESC is not played.
TEST(InteractiveRun, AReplayedSessionHandsOverToTheUser) {
    RunOptions o;
    o.args = {"--replay", "session.txt"};
    o.files = {{"session.txt", std::string("VEX ORA session ") + VEXORA_PROGRAM_NAME + " " +
                                   std::to_string(MAP_SIZE) + "x" + std::to_string(MAP_SIZE) +
                                   "\n123456 32\n0 13\n0 27\n"}};
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S)) << run.output();
    run.settle(300);
    EXPECT_TRUE(run.running()) << "the session's ESC ended the run";
    EXPECT_EQ(run.file("VEXORA00.BMP").size(), size_t{BMP_FILE_BYTES});
    run.send(" ");
    EXPECT_TRUE(run.wait_for(settings_shown, START_S)) << "the user's keys do not reach it";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    expect_terminal_restored(run, "replay");
}

// A terminal that cannot show the screens is told so before anything is drawn on it.
TEST(InteractiveRun, ATerminalThatCannotShowTheScreensGetsOneLine) {
    const struct {
        const char* name;
        const char* term;
        const char* says;
    } rows[] = {
        {"TERM unset", nullptr, ": TERM is not set, so the screens cannot be shown"},
        {"TERM empty", "", ": TERM is not set, so the screens cannot be shown"},
        {"dumb", "dumb", ": this terminal (TERM=dumb) cannot move the cursor"},
    };
    for (const auto& r : rows) {
        RunOptions o;
        o.term = r.term;
        PtyRun run(o);
        ASSERT_TRUE(run.wait_exit(START_S)) << r.name;
        ASSERT_TRUE(WIFEXITED(run.status())) << r.name;
        EXPECT_EQ(WEXITSTATUS(run.status()), 1) << r.name;
        const std::string& out = run.output();
        EXPECT_EQ(out.rfind(VEXORA_PROGRAM_NAME, 0), 0u) << r.name << ": " << out;
        EXPECT_NE(out.find(r.says), std::string::npos) << r.name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << r.name << ": " << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << r.name << ": something was drawn";
        std::string why;
        EXPECT_TRUE(same_settings(run.settings(), run.before(), &why)) << r.name << ": " << why;
    }
}

// A key script needs no screens: on such a terminal it plays without them.
TEST(InteractiveRun, AScriptOnATerminalThatCannotShowTheScreensPlaysWithoutThem) {
    RunOptions o;
    o.term = "dumb";
    o.script = " \r";
    PtyRun run(o);
    ASSERT_TRUE(run.wait_exit(PREVIEW_S));
    ASSERT_TRUE(WIFEXITED(run.status()));
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << "something was drawn";
    EXPECT_NE(run.output().find(FAREWELL), std::string::npos);
    EXPECT_EQ(run.file("VEXORA00.BMP").size(), size_t{BMP_FILE_BYTES});
}

TEST(InteractiveRun, CtrlZSuspendsAndFgRedraws) {
    RunOptions o;
    o.shell = true;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains("$ "); }, START_S))
        << run.output();
    run.send(std::string(VEXORA_PROGRAM) + "\r");
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send("o");
    ASSERT_TRUE(run.wait_for(
        [](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S));
    run.send("\x1a");
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) { return !v.on_alternate() && v.contains("Stopped"); }, START_S))
        << "not suspended: " << run.output();
    EXPECT_TRUE(run.screen().cursor_visible());
    EXPECT_TRUE(run.settings().c_lflag & ECHO) << "the shell got the terminal back without echo";
    run.send("fg\r");
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) {
            return settings_shown(v) && screen_text(v, 8, 47, 8) == "14100 ft";
        },
        START_S))
        << "no redraw after fg";
    run.send("\x1b");
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) { return !v.on_alternate() && v.contains(FAREWELL); }, START_S));
    run.send("exit\r");
    ASSERT_TRUE(run.wait_exit(START_S));
}

// Ctrl+Z, then bg: the run goes on without the terminal while the shell owns it, with settings
// of its own (those of a line editor, here set by stty); fg gives it back; the settings left at
// the end are the ones found at the start. kill %1 on a suspended run ends it by SIGTERM without
// touching the shell's settings. A small script around the run looks at the settings just before
// and just after it, before the shell sets its own again.
TEST(InteractiveRun, SuspendedRunsInTheBackgroundLeaveTheTerminalToTheShell) {
    for (bool kill_it : {false, true}) {
        const char* name = kill_it ? "kill %1" : "bg, fg";
        RunOptions o;
        o.shell = true;
        PtyRun run(o);
        auto shows = [&](const std::string& text) {
            return run.wait_for([&](const VtScreen& v) { return v.contains(text); }, START_S);
        };
        ASSERT_TRUE(shows("$ ")) << run.output();
        run.send(std::string("sh -c 'trap : TERM; stty -g > before; ") + VEXORA_PROGRAM +
                 "; echo status $?; stty -g > after'\r");
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name;
        run.send("\x1a");
        // The shell sees the job stop when the script does, and may say so before the run has
        // left its screen: the line may have gone with the screen.
        ASSERT_TRUE(run.wait_for(
            [&](const VtScreen& v) {
                return !v.on_alternate() && run.output().find("Stopped") != std::string::npos;
            },
            START_S))
            << name << ": not suspended";
        if (kill_it) {
            run.send("kill %1\r");
            EXPECT_TRUE(shows("status 143")) << name << ": " << run.output();
        } else {
            // The quotes keep the line as typed from passing for what it prints.
            run.send("stty -echo -icanon; bg; sleep 0.5; jobs; echo end of j''obs\r");
            EXPECT_TRUE(shows("end of jobs")) << name;
            EXPECT_TRUE(run.screen().contains("Running")) << name << ": the run did not go on";
            EXPECT_FALSE(run.screen().on_alternate())
                << name << ": the screen taken in the background";
            EXPECT_FALSE(run.settings().c_lflag & ECHO) << name << ": the shell's settings changed";
            run.send("fg\r");
            ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name << ": no redraw after fg";
            run.send("\x1b");
            EXPECT_TRUE(shows("status 0")) << name;
        }
        run.settle(200);
        EXPECT_FALSE(run.screen().on_alternate()) << name;
        EXPECT_TRUE(run.screen().cursor_visible()) << name;
        EXPECT_FALSE(run.file("before").empty()) << name;
        EXPECT_EQ(run.file("after"), run.file("before")) << name << ": the settings left differ";
        run.send("exit\r");
        EXPECT_TRUE(run.wait_exit(START_S)) << name;
    }
}

}  // namespace
