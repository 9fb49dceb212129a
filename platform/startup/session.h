// Recorded sessions: every key of a run with the empty polls before it, in a text file, so that
// the same landscapes can be made again on any machine.
//
// The file: a first line that names the program and its grid, "VEX ORA session vexorahi
// 1024x1024", then one line per key, "<empty polls before it> <key code>" in decimal, both
// separated by one blank: "81234567 32". A key script is a session whose waits are all zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/startup/options.h"

namespace startup::session {

// The most empty polls one wait may stand for: a hundred days.
inline constexpr uint64_t MOST_POLLS = 100ull * 24 * 3600 * pc::IDLE_POLLS_PER_SECOND;

// The longest session file read: some three million keys.
inline constexpr size_t MOST_BYTES = 64u << 20;

// The first line of a session of this program.
std::string header(const ProgramInfo& program);

// Reads a session of this program from `text`. False, with `error` set to what is wrong and
// `line` to the line it is on (1 for the first), when the text is not one.
bool parse(const std::string& text, const ProgramInfo& program, std::vector<pc::SessionKey>& keys,
           std::string& error, int& line);

// Loads the session in `file`, for play_session. On a missing or unreadable file, one that is not
// a plain file (a pipe, a device) or longer than MOST_BYTES, or a bad line it says so on standard
// error in one line, naming the file and the line, and returns false. What it quotes of the file
// is escaped and cut short.
bool load(const char* file, const ProgramInfo& program, std::vector<pc::SessionKey>& keys);

// Writes the session to `file` as it goes: the header and the `count` keys about to be replayed
// now, into a temporary file beside it, then a line for every key the program reads after those,
// each written through at once. The file keeps its old contents until keep_recording gives the
// temporary file its name; a run that ends before that leaves it as it was. False, with one line
// on standard error, when the file cannot be recorded (not a plain file, not writable, a full
// disk).
bool record(const char* file, const ProgramInfo& program, const pc::SessionKey* replayed = nullptr,
            size_t count = 0);

// The run has its screens: the recording takes the session file's name. False, with one line on
// standard error, when it cannot. True when nothing is being recorded.
bool keep_recording(const ProgramInfo& program);

// Why the recording stopped before the run ended (an errno value), or 0.
int recording_error();

// The sessions of a run, at its start: the one of --replay read whole before anything else
// happens (it may be the file that --record is about to write again) and played first, then
// the one of --record begun with the replayed keys first, so that it makes the whole landscape
// again. With keys from a person (a terminal, a window, a page) the user carries on from where
// the replayed session ended: its closing ESC is not played. A bad session ends the run here,
// with exit status 2.
void start(const ProgramInfo& program, const Options& options, bool keys_from_user);

}  // namespace startup::session
