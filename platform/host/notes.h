// The program's messages on standard error: its name, and lines kept for the end of the run (a
// setting from the environment that could not be used is said once, below the farewell, where
// the screens do not hide it).
#pragma once

namespace host {

// The program's name, for messages: "vexora" until the command line has been read.
const char* program_name();
void set_program_name(const char* name);

// Keeps one line (printf-style, without its line end) for the end; at most four are kept.
[[gnu::format(printf, 1, 2)]] void note_at_end(const char* format, ...);
// The lines kept, on standard error, each once.
void print_notes();

}  // namespace host
