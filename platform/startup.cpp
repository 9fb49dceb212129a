// Picking the front end at start-up, and the end of the run's standard output.
#include "platform/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/adapter.h"
#include "platform/session.h"
#include "platform/signals.h"
#include "platform/term/front_end.h"
#include "platform/term/terminfo.h"

namespace pc {

namespace {

// Output that never arrived (a full disk, a closed pipe) must not pass for a good run. Registered
// before the front end's own end, so it runs after the terminal has put back what the run printed.
void check_standard_output() {
    if (std::fclose(stdout) == 0) return;
    std::fprintf(stderr, "%s: write error: %s\n", program_name(), std::strerror(errno));
    std::fflush(stderr);
    ::_exit(1);
}

// An interactive run on a terminal that cannot show the screens ends here, before anything is
// drawn. A script needs no screens: it plays without them.
bool terminal_can_show_screens(const ProgramInfo& program, bool keys_from_terminal) {
    const char* type = std::getenv("TERM");
    if (term::can_show_screens(type)) return true;
    if (!keys_from_terminal) return false;
    if (type == nullptr || *type == '\0')
        std::fprintf(stderr, "%s: TERM is not set, so the screens cannot be shown; run %s in a "
                     "terminal such as xterm\n", program.name, program.name);
    else
        std::fprintf(stderr, "%s: this terminal (TERM=%s) cannot move the cursor, so the screens "
                     "cannot be shown; run %s in a terminal such as xterm\n",
                     program.name, type, program.name);
    std::exit(1);
}

// A session to play first, read whole before anything else happens (it may be the file that
// --record is about to write again), and the one to record; a bad one ends the run here.
void start_sessions(const ProgramInfo& program, const Options& options, bool keys_from_terminal) {
    static std::vector<SessionKey> replayed;
    if (options.replay != nullptr) {
        if (!session::load(options.replay, program, replayed)) std::exit(2);
        // With a terminal the user carries on from where the session ended.
        if (keys_from_terminal && !replayed.empty() && replayed.back().code == 27)
            replayed.pop_back();
        play_session(replayed.data(), replayed.size());
    }
    if (options.record != nullptr && !session::record(options.record, program)) std::exit(2);
}

}  // namespace

void start_front_end(const ProgramInfo& program, const Options& options) {
    std::atexit(check_standard_output);
    const bool keys_from_terminal = ::isatty(STDIN_FILENO);
    const bool output_to_terminal = ::isatty(STDOUT_FILENO);
    const bool screens = (keys_from_terminal || output_to_terminal) &&
                         terminal_can_show_screens(program, keys_from_terminal);
    start_sessions(program, options, keys_from_terminal);
    signals::install();
    set_key_source(keys_from_terminal ? KeySource::queue : KeySource::script);
    if (!screens) return;  // a script with no terminal to show it on
    int draw_fd = -1;
    if (output_to_terminal)
        draw_fd = STDOUT_FILENO;
    else
        draw_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);  // -1: keys, no screens
    term::start(keys_from_terminal ? STDIN_FILENO : -1, draw_fd);
}

}  // namespace pc
