// Picking the front end at start-up, and the end of the run's standard output.
#include "platform/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/adapter.h"
#include "platform/session.h"
#include "platform/signals.h"
#include "platform/term/front_end.h"
#include "platform/term/terminfo.h"
#if defined(VEXORA_WINDOW)
#include "platform/window/front_end.h"
#endif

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
void start_sessions(const ProgramInfo& program, const Options& options, bool keys_from_user) {
    static std::vector<SessionKey> replayed;
    if (options.replay != nullptr) {
        if (!session::load(options.replay, program, replayed)) std::exit(2);
        // With keys from a terminal or a window the user carries on from where the session
        // ended.
        if (keys_from_user && !replayed.empty() && replayed.back().code == 27)
            replayed.pop_back();
        play_session(replayed.data(), replayed.size());
    }
    if (options.record != nullptr && !session::record(options.record, program)) std::exit(2);
}

// A key script comes through a pipe, a file or a socket. Anything else on standard input (a
// terminal, /dev/null as a desktop menu starts programs, nothing at all) leaves the keys to the
// window.
bool script_on_standard_input() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode);
}

#if defined(VEXORA_WINDOW)
bool display_named() { return window::display_named(); }

void start_window(const ProgramInfo& program, const Options& options) {
    window::Setup setup;
    setup.title = program.title;
    setup.script = script_on_standard_input();
    setup.crt = options.crt;
    setup.fill = options.fill;
    set_key_source(setup.script ? KeySource::script : KeySource::queue);
    std::string error;
    if (window::open(setup, error)) return window::close_at_exit();
    // A script that did not ask for the window plays without screens, as it always did.
    if (!options.window && setup.script) return;
    std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
    std::exit(1);
}
#else
// A build without the window (as for another processor) shows the screens in the terminal only;
// --window ends the run before anything else is done.
bool display_named() { return false; }

void start_window(const ProgramInfo& program, const Options&) {
    std::fprintf(stderr, "%s: this build has no window; run it in a terminal\n", program.name);
    std::exit(1);
}
#endif

}  // namespace

void start_front_end(const ProgramInfo& program, const Options& options) {
#if !defined(VEXORA_WINDOW)
    if (options.window) start_window(program, options);
#endif
    std::atexit(check_standard_output);
    const bool keys_from_terminal = ::isatty(STDIN_FILENO);
    const bool output_to_terminal = ::isatty(STDOUT_FILENO);
    // Started from a desktop's menu there is no terminal at all, but a display.
    const bool in_window =
        options.window || (!keys_from_terminal && !output_to_terminal && display_named());
    const bool screens = !in_window && (keys_from_terminal || output_to_terminal) &&
                         terminal_can_show_screens(program, keys_from_terminal);
    start_sessions(program, options,
                   keys_from_terminal || (in_window && !script_on_standard_input()));
    signals::install();
    if (in_window) return start_window(program, options);
    set_key_source(keys_from_terminal ? KeySource::queue : KeySource::script);
    if (!screens) return;  // a script with no terminal to show it on
    int draw_fd = -1;
    if (output_to_terminal)
        draw_fd = STDOUT_FILENO;
    else
        draw_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);  // -1: keys, no screens
    term::start(keys_from_terminal ? STDIN_FILENO : -1, draw_fd, program.title);
}

}  // namespace pc
