// The command line of both programs, read by getopt_long(3) as GNU tools read theirs: long
// options (`--name`, `--name=value` or `--name value`) and their unique abbreviations (`--hel`),
// a few short ones, `--` to end them.
#pragma once

namespace pc {

// What the program is: for --help, --version and the program's messages.
struct ProgramInfo {
    const char* name;     // as the command is called, "vexorahi"
    const char* title;    // as the screens call it, "VEX ORA HiRes"
    const char* version;  // "1.4"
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
    int terrain_error_cm = 300;    // --terrain-error METRES: the mesh's error, in centimetres
};

// Reads the command line. Returns -1 when the run goes ahead with `options`. Otherwise returns
// the exit status: 0 after --help or --version (their text on standard output), 2 after an
// unknown, ambiguous or misused option or an argument that is none (getopt's line on standard
// error naming it, then "Try 'vexorahi --help' for more information."), 1 when standard output
// could not be written.
int parse_options(int argc, char** argv, const ProgramInfo& program, Options& options);

// The program's name, for messages: set by parse_options, "vexora" before.
const char* program_name();

}  // namespace pc
