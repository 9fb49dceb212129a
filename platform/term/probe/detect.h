// Finding out, once at start, what the terminal can show: the questions written to it and its
// answers read back, within their time bounds.
#pragma once

#include <string>

#include "platform/term/capabilities.h"
#include "platform/term/probe/environment.h"
#include "platform/term/probe/findings.h"
#include "platform/term/probe/questions.h"

namespace term {

// Asks the terminal, once, before the first screen: writes the questions to draw_fd and reads
// the answers from key_fd until the terminal has answered them, for at most TIMEOUT_MS a round
// (a second round for a terminal that shows sixels). The environment's values come first, and a
// terminal that is only drawn on
// (keys from a script) is not asked. Whatever the user typed meanwhile is appended to keys, in
// order, for the key decoder.
StartupFindings detect_terminal(int key_fd, int draw_fd, const TermSize& size,
                                const Environment& env, std::string& keys);

}  // namespace term
