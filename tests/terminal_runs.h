// The real program under a pseudo-terminal: where the settings screen's cells stand in the
// terminal, which screen it shows, and whether a run left the terminal as it found it.
#pragma once

#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/pc/adapter.h"
#include "tests/pty_run.h"
#include "tests/vt_screen.h"
#include "world/profile.h"

namespace terminal_runs {

using testing_support::PtyRun;
using testing_support::RunOptions;
using testing_support::UPPER_HALF;
using testing_support::VtScreen;

inline const std::string TITLE = "VEX ORA " VEXORA_PROFILE_NAME " v1.4";
inline const std::string FAREWELL = "Thank you for using VEX ORA " VEXORA_PROFILE_NAME " v1.4!";

// The settings screen's cells where the terminal shows them: centred in a larger terminal.
inline int screen_row(const VtScreen& v, int row) { return (v.rows() - pc::TEXT_ROWS) / 2 + row; }
inline int screen_col(const VtScreen& v, int col) { return (v.cols() - pc::TEXT_COLS) / 2 + col; }
inline std::string screen_text(const VtScreen& v, int row, int col, size_t length) {
    return v.text_at(screen_row(v, row), screen_col(v, col), length);
}
inline const testing_support::VtCell& screen_cell(const VtScreen& v, int row, int col) {
    return v.cell(screen_row(v, row), screen_col(v, col));
}

inline bool settings_shown(const VtScreen& vt) {
    return vt.on_alternate() && screen_text(vt, 1, 32, TITLE.size()) == TITLE &&
           screen_text(vt, 24, 22, 6) == "ESCAPE";
}

inline bool graphics_shown(const VtScreen& vt) {
    return vt.on_alternate() && !vt.contains("VEX ORA") && vt.contains(UPPER_HALF);
}

inline bool same_settings(const struct termios& a, const struct termios& b, std::string* why) {
    if (a.c_iflag != b.c_iflag)
        *why = "input flags differ";
    else if (a.c_oflag != b.c_oflag)
        *why = "output flags differ";
    else if (a.c_cflag != b.c_cflag)
        *why = "control flags differ";
    else if (a.c_lflag != b.c_lflag)
        *why = "local flags differ";
    else if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0)
        *why = "control characters differ";
    else
        return true;
    return false;
}

// SIGTERM's "TERM", SIGRTMIN + 7's "RTMIN+7".
inline std::string signal_name(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "RTMIN+" + std::to_string(sig - SIGRTMIN);
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? abbrev : std::to_string(sig);
}

// After every end: the main screen back with the cursor, and the settings as they were found.
inline void expect_terminal_restored(const PtyRun& run, const char* name) {
    std::string why;
    EXPECT_TRUE(same_settings(run.settings(), run.before(), &why)) << name << ": " << why;
    EXPECT_FALSE(run.screen().on_alternate()) << name;
    EXPECT_TRUE(run.screen().cursor_visible()) << name;
    EXPECT_TRUE(run.screen().pen_is_default()) << name << ": colours not reset";
}

}  // namespace terminal_runs
