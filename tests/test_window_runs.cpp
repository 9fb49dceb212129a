// The real program with --window: without a display, with one that is not there, and a key script
// in SDL's offscreen window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/files.h"
#include "tests/offscreen_display.h"
#include "tests/support.h"
#include "world/profile.h"

namespace fs = std::filesystem;
using testing_support::offscreen_display;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::TempDir;

// ---- The real program ---------------------------------------------------------------------------

namespace {

const std::string kProgram = VEXORA_PROGRAM_NAME;
const std::string kFarewell =
    std::string("Thank you for using VEX ORA ") + (HIRES ? "HiRes" : "LoRes") + " v1.4!\n";

// A display that is named but not there.
void absent_display() { setenv("DISPLAY", ":59999", 1); }

}  // namespace

TEST(WindowProgram, WithoutADisplayOneLineAndStatus1) {
    TempDir tmp;
    const ProgramRun run = run_program(" \r", tmp.path(), nullptr, {"--window"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, kProgram +
                           ": there is no display to open a window on (neither DISPLAY nor "
                           "WAYLAND_DISPLAY is set); run it from a desktop, or without "
                           "--window in a terminal\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(testing_support::names_in(tmp.path()).empty());
}

TEST(WindowProgram, ADisplayThatIsNotThere) {
    TempDir asked, unasked;
    // Asked for, the window that cannot open ends the run before anything happens.
    const ProgramRun run = run_program(" \r", asked.path(), absent_display, {"--window"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, kProgram +
                           ": cannot open a window: the X display :59999 does not "
                           "answer; check that DISPLAY names a running display that you "
                           "may use, or run without --window in a terminal\n");
    EXPECT_TRUE(testing_support::names_in(asked.path()).empty());
    // Not asked for, a script without terminals plays without screens as it always did.
    const ProgramRun plain = run_program(" \r", unasked.path(), absent_display);
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.out, kFarewell);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(testing_support::names_in(unasked.path()), std::set<std::string>{"VEXORA00.BMP"});
}

// A key script in the window gives the same pictures as without it.
TEST(WindowProgram, AScriptInTheWindowSavesTheSamePictures) {
    TempDir in_window, without;
    const std::string keys = " 3W\r+\r";
    const ProgramRun run = run_program(keys, in_window.path(), offscreen_display, {"--window"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, kFarewell);
    EXPECT_EQ(run.err, "");
    const ProgramRun plain = run_program(keys, without.path());
    ASSERT_EQ(plain.exit_status, 0);
    for (const char* name : {"VEXORA00.BMP", "VEXORA01.BMP"}) {
        SCOPED_TRACE(name);
        const fs::path a = fs::path(in_window.path()) / name, b = fs::path(without.path()) / name;
        ASSERT_TRUE(fs::exists(a));
        EXPECT_TRUE(testing_support::read_file(a) == testing_support::read_file(b));
    }
}
