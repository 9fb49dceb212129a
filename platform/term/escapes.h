// The escape sequences that set the terminal's screen up and take it down again.
#pragma once

#include <string_view>

namespace term {

// Everything the program changes in the terminal, and how it is undone.
inline constexpr std::string_view ENTER_SCREEN = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
inline constexpr std::string_view LEAVE_SCREEN = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
inline constexpr std::string_view CLEAR_SCREEN = "\x1b[0m\x1b[2J";
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

// What ends a string or an escape sequence that was cut short (a frame given up half-way):
// ST, whose ESC also ends any sequence begun, and which is nothing on its own.
inline constexpr std::string_view END_CUT = "\x1b\\";

}  // namespace term
