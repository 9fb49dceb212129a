// Picking the front end at start-up, and the end of the run's standard output.
#include "platform/startup/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/host/notes.h"
#include "platform/host/shown_text.h"
#include "platform/host/signals.h"
#include "platform/pc/adapter.h"
#include "platform/startup/session.h"
#include "platform/term/front_end.h"
#include "platform/term/terminal.h"
#include "platform/term/terminfo.h"
#if defined(VEXORA_WINDOW)
#include "platform/window/front_end.h"
#endif

namespace startup {

namespace {

// The program was started without standard output: what it prints cannot arrive.
bool stdout_was_closed = false;

// Output that never arrived (a full disk, a closed pipe) must not pass for a good run. Registered
// before the front end's own end, so it runs after the terminal has put back what the run printed.
// A flush that failed earlier (the terminal's, at its end) leaves only the stream's error set:
// it counts as well. A session that could no longer be recorded ends the run with the same
// status; it said why when it stopped.
void check_standard_output() {
    int error = stdout_was_closed ? EBADF : 0;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        error = errno != 0 ? errno : term::terminal::stdout_error();
    host::print_notes();
    if (error == 0 && std::ferror(stdout)) error = EIO;
    if (std::fclose(stdout) != 0 && error == 0) error = errno;
    if (error != 0)
        std::fprintf(stderr, "%s: write error: %s\n", host::program_name(), std::strerror(error));
    if (error == 0 && startup::session::recording_error() == 0) return;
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
        std::fprintf(stderr,
                     "%s: TERM is not set, so the screens cannot be shown; run %s in a "
                     "terminal such as xterm\n",
                     program.name, program.name);
    else
        std::fprintf(stderr,
                     "%s: this terminal (TERM=%s) cannot move the cursor, so the screens "
                     "cannot be shown; run %s in a terminal such as xterm\n",
                     program.name, host::shown_text(type).c_str(), program.name);
    std::exit(1);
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
    pc::set_key_source(setup.script ? pc::KeySource::script : pc::KeySource::queue);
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

// The terminal's overrides: a value that is none of theirs is said at the end, and the terminal
// is asked as without it. Set empty, a variable counts as not set.
void check_override(const ProgramInfo& program, const char* variable,
                    std::initializer_list<const char*> values) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return;
    std::string known;
    for (const char* v : values) {
        if (std::strcmp(value, v) == 0) return;
        known += known.empty() ? v : std::string(", ") + v;
    }
    host::note_at_end("%s: %s takes %s, not '%s'; it was not used", program.name, variable,
                      known.c_str(), host::shown_text(value).c_str());
}

void open_front_end(const ProgramInfo& program, const Options& options) {
    check_override(program, "VEXORA_GRAPHICS", {"kitty", "sixel", "blocks"});
    check_override(program, "VEXORA_COLOURS", {"24bit", "256", "16"});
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
    // The handlers first: a run ended while the session files are being prepared leaves none
    // of its own files behind.
    host::signals::install();
    // The machine ends the run in order at its keyboard polls, and a script's wait wakes.
    pc::set_end_requests({&host::signals::end_request, &host::signals::end_by,
                          &host::signals::wake_fd, &host::signals::drain_wakes});
    startup::session::start(program, options,
                            keys_from_terminal || (in_window && !script_on_standard_input()));
    if (in_window) return start_window(program, options);
    pc::set_key_source(keys_from_terminal ? pc::KeySource::queue : pc::KeySource::script);
    if (!screens) return;  // a script with no terminal to show it on
    int draw_fd = -1;
    if (output_to_terminal)
        draw_fd = STDOUT_FILENO;
    else
        draw_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);  // -1: keys, no screens
    term::start(keys_from_terminal ? STDIN_FILENO : -1, draw_fd, program.title);
}

}  // namespace

void open_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Without standard input the keys come from the terminal, as they would with it.
        int opened = fd == STDIN_FILENO ? ::open("/dev/tty", O_RDWR | O_NOCTTY) : -1;
        if (opened < 0) opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        if (fd == STDOUT_FILENO) stdout_was_closed = true;
    }
}

void start_front_end(const ProgramInfo& program, const Options& options) {
    open_front_end(program, options);
    // Only a run that has its screens replaces the session file it records.
    if (!startup::session::keep_recording(program)) std::exit(2);
}

}  // namespace startup
