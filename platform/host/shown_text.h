// Text that came from a file or a terminal, made fit to be shown in a message: it may hold
// anything, and its bytes must never act on the user's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The longest text a message quotes, in shown characters, before it is cut with "...".
inline constexpr size_t MOST_SHOWN = 60;

// `text` as printable ASCII: a tab, a line end, a backslash and every control or non-ASCII byte
// written as an escape ("\t", "\r", "\n", "\\", "\x1b", "\xc3"), and cut after `most` characters
// with "..." where it is longer.
std::string shown_text(std::string_view text, size_t most = MOST_SHOWN);

}  // namespace host
