// The real terminal for the length of a run.
#include "platform/term/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/signals.h"
#include "platform/term/escapes.h"
#include "platform/term/io.h"

namespace term::terminal {

namespace {

// How long the end waits for a terminal that does not take what is written to it.
constexpr int END_WAIT_MS = 100;

// What a signal handler must reach: plain data, set before the handlers are installed.
int tty_fd = -1;   // whose settings are changed
int draw_fd = -1;  // the terminal drawn on: a file description of the program's own
bool have_settings = false;
struct termios found;               // the settings as found at start, restored at every end
struct termios raw;                 // the settings of the run
volatile sig_atomic_t holding = 0;  // the run's settings and screen are on the terminal
volatile sig_atomic_t cut = 0;      // the last bytes written end inside a frame

// What leaving the screen writes, in one write even from a signal handler: END_CUT, then
// also_on_leave's bytes, then LEAVE_SCREEN. It starts with END_CUT where that is needed.
char leave_bytes[256];
volatile sig_atomic_t leave_size = 0;
// also_on_leave's bytes, kept to build the leave sequence again when the title is first set.
char extra_bytes[200];
size_t extra_size = 0;

// The window title the run set (empty for none yet): pushed and set at every entry to the
// screen, popped at every leave.
constexpr std::string_view PUSH_TITLE = "\x1b[22;2t";
constexpr std::string_view POP_TITLE = "\x1b[23;2t";
char title[160];
size_t title_size = 0;

volatile sig_atomic_t stop_sig = 0;
volatile sig_atomic_t resize_sig = 0;
volatile sig_atomic_t continue_sig = 0;

// Standard output and standard error, where they are terminals, while the alternate screen is
// up: a temporary file, or a pipe if none can be made; read back at release. saved_stdout and
// saved_stderr are what they were.
int capture_fd = -1;
bool capture_is_file = false;
int saved_stdout = -1;
int saved_stderr = -1;
bool taken = false;

// What leaving the screen writes now, with END_CUT first or not. Plain reads only, so a signal
// handler may call it.
std::string_view leave_sequence(bool after_cut) {
    static constexpr char plain[] =
        "\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";  // END_CUT, LEAVE_SCREEN
    static_assert(std::string_view(plain).substr(0, 2) == END_CUT &&
                  std::string_view(plain).substr(2) == LEAVE_SCREEN);
    const sig_atomic_t n = leave_size;
    std::string_view all = n > 0 ? std::string_view(leave_bytes, static_cast<size_t>(n))
                                 : std::string_view(plain, sizeof plain - 1);
    return after_cut ? all : all.substr(END_CUT.size());
}

// The foreground test on a terminal that may not be the controlling one: then it is ours.
bool foreground() {
    const pid_t group = ::tcgetpgrp(tty_fd);
    return group < 0 || group == ::getpgrp();
}

// Whether a process in the background may write to the terminal without being stopped.
bool may_write_in_background() {
    struct termios now;
    return ::tcgetattr(tty_fd, &now) != 0 || !(now.c_lflag & TOSTOP);
}

// The async-signal-safe restore, which never blocks: in the foreground, what the terminal has
// not taken yet dropped, one write that leaves the screen, one tcsetattr. In the background the
// settings belong to the shell: the screen is left, if the terminal lets it, and nothing else.
void emergency_restore() {
    if (!holding) return;
    holding = 0;
    if (!foreground()) {
        if (draw_fd >= 0)
            (void)!::write(draw_fd, leave_sequence(cut).data(), leave_sequence(cut).size());
        return;
    }
    if (draw_fd >= 0) {
        // A frame cut short, or a terminal with no room: what it has not taken is dropped.
        struct pollfd room {
            draw_fd, POLLOUT, 0
        };
        const bool drop = cut || ::poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT);
        if (drop) ::tcflush(draw_fd, TCOFLUSH);
        const std::string_view leave = leave_sequence(drop || cut);
        (void)!::write(draw_fd, leave.data(), leave.size());
    }
    if (have_settings) ::tcsetattr(tty_fd, TCSANOW, &found);
}

// Recorded for the poll, which may be asleep: the wake ends its sleep.
void on_stop(int) {
    stop_sig = 1;
    continue_sig = 0;  // a continue from now on is one for this stop
    host::signals::wake();
}
void on_resize(int) {
    resize_sig = 1;
    host::signals::wake();
}
void on_continue(int) {
    continue_sig = 1;
    host::signals::wake();
}

void handle(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

// The settings of the run. TCSANOW: the output settings do not change, so nothing waits for
// what is still on its way to the terminal.
void set_raw() {
    if (!have_settings) return;
    raw = found;
    // Input: no CR to LF translation (Enter arrives as CR), no flow control (Ctrl+S and Ctrl+Q
    // would freeze the screen), no break signal, no parity check, no stripping of the 8th bit.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_cflag |= CS8;
    // Local: no echo, bytes as they come instead of lines, no Ctrl+V. ISIG stays, so Ctrl+C,
    // Ctrl+Z and Ctrl+\ remain signals that the poll handles.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    // A read returns at once with what is there.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // Output processing stays on: anything else that writes to the terminal keeps its line ends.
    ::tcsetattr(tty_fd, TCSANOW, &raw);
}

// A descriptor of the terminal on standard output with a file description of its own, opened
// by the terminal's name (or as the controlling terminal), not blocking: O_NONBLOCK on the one
// inherited would be shared with the shell and every program it starts. -1 if the terminal
// cannot be opened again.
int open_own(int fd) {
    struct stat want;
    if (::fstat(fd, &want) != 0) return -1;
    char name[256];
    const char* names[] = {::ttyname_r(fd, name, sizeof name) == 0 ? name : nullptr, "/dev/tty"};
    for (const char* path : names) {
        if (path == nullptr) continue;
        int own = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (own < 0) continue;
        struct stat got;
        if (::fstat(own, &got) == 0 && got.st_rdev == want.st_rdev && ::isatty(own)) {
            if (own > 2) return own;
            // Never one of the standard three, which the capture replaces.
            int high = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
            ::close(own);
            return high;
        }
        ::close(own);
    }
    return -1;
}

// Takes both streams into the capture; where one of them is not a terminal it stays as it is.
void redirect_into(int fd) {
    if (::isatty(STDOUT_FILENO)) {
        saved_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_stdout >= 0) ::dup2(fd, STDOUT_FILENO);
    }
    if (::isatty(STDERR_FILENO)) {
        saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_stderr >= 0) ::dup2(fd, STDERR_FILENO);
    }
}

int flush_error = 0;

// The stream's lines out; the reason is kept where it fails, as the stream keeps only that it did.
void flush_stdout() {
    if (std::fflush(stdout) != 0 && flush_error == 0) flush_error = errno;
}

void capture_output() {
    flush_stdout();
    std::fflush(stderr);
    if (std::FILE* tmp = std::tmpfile()) {
        capture_fd = ::fcntl(fileno(tmp), F_DUPFD_CLOEXEC, 3);
        std::fclose(tmp);  // the copy keeps the unlinked file
        capture_is_file = capture_fd >= 0;
    }
    if (capture_is_file) {
        redirect_into(capture_fd);
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // nothing to hold it: printed lines go straight out
    // Never block the program on a full pipe; its few lines fit many times over.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    redirect_into(fds[1]);
    ::close(fds[1]);
    capture_fd = fds[0];
}

void put_back(int& saved, int fd) {
    if (saved < 0) return;
    ::dup2(saved, fd);
    ::close(saved);
    saved = -1;
}

// The captured lines onto the terminal, as long as it takes them within about 100 ms.
void replay_output() {
    if (capture_fd < 0) return;
    flush_stdout();
    std::fflush(stderr);
    // Also closes a pipe's last writers.
    put_back(saved_stdout, STDOUT_FILENO);
    put_back(saved_stderr, STDERR_FILENO);
    if (capture_is_file) ::lseek(capture_fd, 0, SEEK_SET);
    const bool may_write = draw_fd >= 0 && (foreground() || may_write_in_background());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(END_WAIT_MS);
    char buf[4096];
    while (may_write) {
        ssize_t n = ::read(capture_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !write_all(draw_fd, std::string_view(buf, static_cast<size_t>(n)),
                                            static_cast<int>(left.count())))
            break;
    }
    ::close(capture_fd);
    capture_fd = -1;
}

// The title's bytes: pushed first, then set (OSC 2, ended by BEL, which every terminal takes).
std::string title_bytes() {
    return std::string(PUSH_TITLE) + "\x1b]2;" + std::string(title, title_size) + "\a";
}

void enter_screen() {
    if (draw_fd < 0) return;
    if (cut) write_all(draw_fd, END_CUT, END_WAIT_MS);
    cut = 0;
    write_all(draw_fd, ENTER_SCREEN);
    if (title_size > 0) write_all(draw_fd, title_bytes(), END_WAIT_MS);
}

// The leave sequence from its parts: END_CUT, also_on_leave's bytes, the title popped once one
// was set, LEAVE_SCREEN. A handler running meanwhile finds either LEAVE_SCREEN alone or all of
// the new bytes.
void build_leave() {
    const std::string_view pop = title_size > 0 ? POP_TITLE : std::string_view();
    leave_size = 0;
    size_t n = 0;
    for (std::string_view part :
         {END_CUT, std::string_view(extra_bytes, extra_size), pop, LEAVE_SCREEN}) {
        if (part.empty()) continue;  // an empty part may have no bytes at all
        std::memcpy(leave_bytes + n, part.data(), part.size());
        n += part.size();
    }
    leave_size = static_cast<sig_atomic_t>(n);
}

// While it lives, a change of the terminal's settings does not stop the process when the run is
// in the background after all: the shell may take the terminal between the look and the change
// (when it sees another process of the job stop first), and a leave must still end.
class NoStopForSettings {
public:
    NoStopForSettings() {
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &ttou, &old_);
    }
    ~NoStopForSettings() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    NoStopForSettings(const NoStopForSettings&) = delete;
    NoStopForSettings& operator=(const NoStopForSettings&) = delete;

private:
    sigset_t old_;
};

// Leaves the screen and puts the settings back, in a bounded time. Where a frame was cut short,
// or the terminal has no room for the leave sequence, what it has not taken yet is dropped (it
// would only be shown on the screen that is about to go), so that the leave goes at once even
// to a terminal that has stopped reading. In the background the terminal belongs to the shell:
// only the screen is left, if it may be.
void leave_screen() {
    if (!holding) return;
    holding = 0;
    if (!foreground()) {
        if (draw_fd >= 0 && may_write_in_background())
            write_all(draw_fd, leave_sequence(cut), END_WAIT_MS);
        cut = 0;
        return;
    }
    NoStopForSettings no_stop;
    if (draw_fd >= 0) {
        const std::string_view leave = leave_sequence(cut);
        if (cut || write_now(draw_fd, leave) != static_cast<long>(leave.size())) {
            ::tcflush(draw_fd, TCOFLUSH);
            write_all(draw_fd, leave_sequence(true), END_WAIT_MS);
        }
    }
    cut = 0;
    if (have_settings) ::tcsetattr(tty_fd, TCSANOW, &found);
}

}  // namespace

int take(int tty, int draw) {
    if (draw == STDOUT_FILENO) {
        // Standard output is about to point elsewhere, and its file description is the shell's.
        draw_fd = open_own(STDOUT_FILENO);
        // A terminal that cannot be opened again is drawn on through a copy, which blocks.
        if (draw_fd < 0) draw_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        draw_fd = draw;
        if (draw_fd >= 0) ::fcntl(draw_fd, F_SETFL, ::fcntl(draw_fd, F_GETFL) | O_NONBLOCK);
    }
    tty_fd = tty == STDOUT_FILENO && draw_fd >= 0 ? draw_fd : tty;
    have_settings = ::tcgetattr(tty_fd, &found) == 0;
    // Every signal that ends the run leaves the terminal as it was found: in order at the poll
    // (release), or at once from a handler (the emergency restore).
    host::signals::on_emergency(emergency_restore);
    host::signals::on_orderly_end(release);
    handle(SIGTSTP, on_stop, SA_RESTART);
    handle(SIGWINCH, on_resize, SA_RESTART);
    handle(SIGCONT, on_continue, SA_RESTART);
    set_raw();
    if (draw_fd >= 0) capture_output();
    enter_screen();
    holding = 1;
    taken = true;
    return draw_fd;
}

void release() {
    if (!taken) return;
    taken = false;
    leave_screen();
    replay_output();
}

void also_on_leave(std::string_view bytes) {
    if (bytes.size() > sizeof extra_bytes) return;
    std::memcpy(extra_bytes, bytes.data(), bytes.size());
    extra_size = bytes.size();
    build_leave();
}

void set_title(std::string_view text) {
    const bool first = title_size == 0;
    text = text.substr(0, sizeof title);
    if (text.empty()) return;
    std::memcpy(title, text.data(), text.size());
    title_size = text.size();
    if (first) build_leave();
    if (!holding || draw_fd < 0) return;  // set when the run takes the terminal back
    const std::string bytes = first ? title_bytes() : "\x1b]2;" + std::string(text) + "\a";
    write_all(draw_fd, bytes, END_WAIT_MS);
}

void mid_frame(bool is_cut) { cut = is_cut ? 1 : 0; }

bool take_stop() {
    if (!stop_sig) return false;
    stop_sig = 0;
    return true;
}

bool take_resize() {
    if (!resize_sig) return false;
    resize_sig = 0;
    return true;
}

bool take_continue() {
    if (!continue_sig) return false;
    continue_sig = 0;
    return true;
}

bool held() { return holding != 0; }

bool in_foreground() { return foreground(); }

void suspend() {
    leave_screen();
    // Unless continued already: the shell may have seen the stop before this process stopped
    // (when the run is one of several processes of a job) and continued the job meanwhile.
    if (!continue_sig) {
        ::signal(SIGTSTP, SIG_DFL);
        ::raise(SIGTSTP);  // stops here until continued, by fg or bg or a kill
        handle(SIGTSTP, on_stop, SA_RESTART);
    }
    continue_sig = 0;
}

void continued() {
    if (foreground()) {
        retake();
        return;
    }
    leave_screen();
}

void retake() {
    // The settings as found at start: whatever the shell set meanwhile is the shell's own.
    set_raw();
    enter_screen();
    holding = 1;
}

void die_of(int sig) { host::signals::end_by(sig); }

int stdout_error() { return flush_error; }

TermSize size() {
    TermSize s;
    struct winsize ws {};
    int fd = draw_fd >= 0 ? draw_fd : tty_fd;
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        s.cols = ws.ws_col;
        s.rows = ws.ws_row;
        s.xpixel = ws.ws_xpixel;
        s.ypixel = ws.ws_ypixel;
    }
    return s;
}

}  // namespace term::terminal
