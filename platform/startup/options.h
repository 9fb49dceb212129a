// The command line of both programs, read by getopt_long(3) as GNU tools read theirs: long
// options (`--name`, `--name=value` or `--name value`) and their unique abbreviations (`--hel`),
// a few short ones, `--` to end them.
#pragma once

#include <cstdint>

#include "platform/compute/threads.h"

namespace startup {

// What the program is: for --help, --version and the program's messages.
struct ProgramInfo {
    const char* name;     // as the command is called, "vexorahi"
    const char* title;    // as the screens call it, "VEX ORA HiRes"
    const char* version;  // the build's, VEXORA_VERSION
    int grid;             // cells along a side of the picture
};

// What the command line asks of a run. Without options a run is what it always was.
struct Options {
    bool window = false;           // --window: the screens in a window of their own
    bool crt = false;              // --crt: in the window, the 4:3 shape of a CRT screen
    bool fill = false;             // --fill: the window filled, its shape kept, not whole scales
    const char* record = nullptr;  // --record FILE: the session written as it goes
    const char* replay = nullptr;  // --replay FILE: a recorded session played first
    int threads = 0;               // --threads N: 1..MOST_THREADS, 0 when not given
    bool terrain = false;          // --terrain: each save also writes the terrain's files
    int terrain_error_cm = -1;     // --terrain-error METRES: the mesh's error in centimetres, -1
                                   // when not given
};

// Reads the command line. Returns -1 when the run goes ahead with `options`. Otherwise returns
// the exit status: 0 after --help or --version (their text on standard output), 2 after an
// unknown, ambiguous or misused option or an argument that is none (getopt's line on standard
// error naming it, then "Try 'vexorahi --help' for more information."), 1 when standard output
// could not be written.
int parse_options(int argc, char** argv, const ProgramInfo& program, Options& options);

// A thread count written as a decimal number from 1 to compute::MOST_THREADS, nothing else around
// it; 0 for anything else.
inline int32_t parse_thread_count(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    int32_t n = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + (*c - '0');
        if (n > compute::MOST_THREADS) return 0;
    }
    return n;
}

// The thread count of a run: the command line's (--threads; 0 when not given), else that of
// VEXORA_THREADS (`variable`, nullptr when unset; ignored when it is not a count), else one for
// each usable CPU, at most compute::DEFAULT_THREADS_CAP.
int32_t thread_count_for(int32_t option, const char* variable, int32_t cpus);

// Called once by main, before anything is drawn: compute::set_threads with the thread count of the
// run, bound. A bound thread that the scheduler takes off its CPU for another thread (a CPU that
// another program keeps busy) lets itself run on any CPU from then on.
void start_threads(int32_t option);

}  // namespace startup
