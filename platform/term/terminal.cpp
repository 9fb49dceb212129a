// The real terminal for the length of a run.
#include "platform/term/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/signals.h"

namespace pc::term::terminal {

namespace {

// What a signal handler must reach: plain data, set before the handlers are installed.
int tty_fd = -1;             // whose settings are changed
int draw_fd = -1;            // the terminal drawn on, a copy of the original standard output
bool have_settings = false;
struct termios found;        // the settings as found, restored at every end
struct termios raw;          // the settings of the run

// What leaving the screen writes, in one write even from a signal handler: also_on_leave's
// bytes, then LEAVE_SCREEN.
char leave_bytes[256];
volatile sig_atomic_t leave_size = 0;

volatile sig_atomic_t stop_sig = 0;
volatile sig_atomic_t resize_sig = 0;
volatile sig_atomic_t continue_sig = 0;

// Standard output and standard error, where they are terminals, while the alternate screen is
// up: a temporary file, or a pipe if none can be made; read back at release. saved_stderr is the
// terminal that standard error was.
int capture_fd = -1;
bool capture_is_file = false;
bool captured_stdout = false;
int saved_stderr = -1;
bool taken = false;

// What leaving the screen writes now. Plain reads only, so a signal handler may call it.
std::string_view leave_sequence() {
    const sig_atomic_t n = leave_size;
    return n > 0 ? std::string_view(leave_bytes, static_cast<size_t>(n)) : LEAVE_SCREEN;
}

// The async-signal-safe restore: one write and one tcsetattr.
void emergency_restore() {
    const std::string_view leave = leave_sequence();
    if (draw_fd >= 0) (void)!::write(draw_fd, leave.data(), leave.size());
    if (have_settings) ::tcsetattr(tty_fd, TCSANOW, &found);
}

// Recorded for the poll, which may be asleep: the wake ends its sleep.
void on_stop(int) {
    stop_sig = 1;
    signals::wake();
}
void on_resize(int) {
    resize_sig = 1;
    signals::wake();
}
void on_continue(int) {
    continue_sig = 1;
    signals::wake();
}

void handle(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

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
    ::tcsetattr(tty_fd, TCSADRAIN, &raw);
}

bool same_settings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Takes both streams into the capture; where one of them is not a terminal it stays as it is.
void redirect_into(int fd) {
    if (::isatty(STDOUT_FILENO)) {
        ::dup2(fd, STDOUT_FILENO);
        captured_stdout = true;
    }
    if (::isatty(STDERR_FILENO)) {
        saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_stderr >= 0) ::dup2(fd, STDERR_FILENO);
    }
}

void capture_output() {
    std::fflush(stdout);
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

void replay_output() {
    if (capture_fd < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    // Also closes a pipe's last writers.
    if (captured_stdout) ::dup2(draw_fd, STDOUT_FILENO);
    if (saved_stderr >= 0) {
        ::dup2(saved_stderr, STDERR_FILENO);
        ::close(saved_stderr);
        saved_stderr = -1;
    }
    if (capture_is_file) ::lseek(capture_fd, 0, SEEK_SET);
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(capture_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!write_all(draw_fd, std::string_view(buf, static_cast<size_t>(n)))) break;
    }
    ::close(capture_fd);
    capture_fd = -1;
}

void enter_screen() {
    if (draw_fd >= 0) write_all(draw_fd, ENTER_SCREEN);
}

void leave_screen() {
    if (draw_fd >= 0) write_all(draw_fd, leave_sequence());
    if (have_settings) ::tcsetattr(tty_fd, TCSADRAIN, &found);
}

}  // namespace

int take(int tty, int draw) {
    // Standard output is about to point elsewhere: its terminal is reached through a copy.
    draw_fd = draw == STDOUT_FILENO ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3) : draw;
    tty_fd = tty == STDOUT_FILENO && draw_fd >= 0 ? draw_fd : tty;
    have_settings = ::tcgetattr(tty_fd, &found) == 0;
    // Every signal that ends the run leaves the terminal as it was found: in order at the poll
    // (release), or at once from a handler (the emergency restore).
    signals::on_emergency(emergency_restore);
    signals::on_orderly_end(release);
    handle(SIGTSTP, on_stop, SA_RESTART);
    handle(SIGWINCH, on_resize, SA_RESTART);
    handle(SIGCONT, on_continue, SA_RESTART);
    set_raw();
    if (draw_fd >= 0) {
        capture_output();
        enter_screen();
    }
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
    if (bytes.size() + LEAVE_SCREEN.size() > sizeof leave_bytes) return;
    // A handler running meanwhile finds either LEAVE_SCREEN alone or all of the new bytes.
    leave_size = 0;
    std::memcpy(leave_bytes, bytes.data(), bytes.size());
    std::memcpy(leave_bytes + bytes.size(), LEAVE_SCREEN.data(), LEAVE_SCREEN.size());
    leave_size = static_cast<sig_atomic_t>(bytes.size() + LEAVE_SCREEN.size());
}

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

void suspend() {
    leave_screen();
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);  // stops here until `fg`
    handle(SIGTSTP, on_stop, SA_RESTART);
    continue_sig = 0;
    retake();
}

void retake() {
    // The shell may have set the terminal as it likes meanwhile; that is now what to restore,
    // unless what it holds is still the run's own raw mode.
    struct termios now;
    if (have_settings && ::tcgetattr(tty_fd, &now) == 0 && !same_settings(now, raw)) found = now;
    set_raw();
    enter_screen();
}

void die_of(int sig) { signals::end_by(sig); }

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

}  // namespace pc::term::terminal
