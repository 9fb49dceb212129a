// The real program in a pseudo-terminal for the tests: keys in, the screen and the raw bytes out,
// signals, a resize, a job-control shell around it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/no_window.h"
#include "tests/vt_screen.h"

namespace testing_support {

// How long a test waits for the program under a pseudo-terminal: for the first screen, and for
// a whole pipeline run (slow under the sanitizers).
inline constexpr double START_S = 30;
inline constexpr double PREVIEW_S = 240;

struct RunOptions {
    int cols = 100, rows = 30;
    int xpixel = 0, ypixel = 0;    // the window in pixels, as the kernel tells it; 0 for unknown
    int vt_cols = 0, vt_rows = 0;  // the test's copy of the screen, where smaller than the window
    const char* term = "xterm-256color";  // TERM, unset when null
    const char* graphics = nullptr;       // VEXORA_GRAPHICS, unset when null
    const char* colorterm = "truecolor";
    const char* colours = nullptr;   // VEXORA_COLOURS, unset when null
    const char* locale = "C.UTF-8";  // LC_ALL, unset (with LANG and LC_CTYPE) when null
    std::string script;              // when set, standard input is a file of these bytes
    bool script_pipe = false;  // standard input is a pipe the test writes keys into (script_keys)
    bool stdout_to_file = false;      // standard output into a file instead of the terminal
    const char* stdout_to = nullptr;  // standard output to this file (as /dev/full) instead
    bool stdin_closed = false, stdout_closed = false;  // the program started without them
    bool shell = false;             // a job-control shell in the terminal instead of the program
    std::vector<std::string> args;  // after the program's name
    std::vector<std::pair<std::string, std::string>> files;  // name and bytes, in its directory
    std::vector<int> ignored;  // signals the program is started with ignored (as by nohup)
    // What the terminal answers each time the program asks for its primary device attributes
    // (CSI c), as every real terminal does: a VT220 with colours, no images. Empty where the
    // test answers itself, or plays a terminal that answers nothing.
    std::string attributes = "\x1b[?62;22c";
};

class PtyRun {
public:
    explicit PtyRun(const RunOptions& o)
        : attributes_(o.attributes),
          vt_(o.vt_cols > 0 ? o.vt_cols : o.cols, o.vt_rows > 0 ? o.vt_rows : o.rows) {
        char tmpl[] = "/tmp/vexora-pty-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        if (!o.script.empty()) std::ofstream(dir_ + "/script", std::ios::binary) << o.script;
        for (const auto& [name, bytes] : o.files)
            std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
        int go[2];
        if (::pipe(go) != 0) return;
        int keys[2] = {-1, -1};
        if (o.script_pipe && ::pipe2(keys, O_CLOEXEC) != 0) return;
        // With the test's own standard input closed the pipe may sit on descriptor 0, which the
        // child's terminal is about to take: move it above the standard three.
        for (int& fd : go) {
            int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = high;
        }
        struct winsize ws {};
        ws.ws_col = static_cast<unsigned short>(o.cols);
        ws.ws_row = static_cast<unsigned short>(o.rows);
        ws.ws_xpixel = static_cast<unsigned short>(o.xpixel);
        ws.ws_ypixel = static_cast<unsigned short>(o.ypixel);
        pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1);  // until the parent has seen the terminal as it starts
            (void)!::chdir(dir_.c_str());
            if (o.term)
                ::setenv("TERM", o.term, 1);
            else
                ::unsetenv("TERM");
            ::unsetenv("TMUX");
            no_window();
            if (o.graphics)
                ::setenv("VEXORA_GRAPHICS", o.graphics, 1);
            else
                ::unsetenv("VEXORA_GRAPHICS");
            if (o.colorterm)
                ::setenv("COLORTERM", o.colorterm, 1);
            else
                ::unsetenv("COLORTERM");
            if (o.colours)
                ::setenv("VEXORA_COLOURS", o.colours, 1);
            else
                ::unsetenv("VEXORA_COLOURS");
            ::unsetenv("STY");
            ::unsetenv("LANG");
            ::unsetenv("LC_CTYPE");
            if (o.locale)
                ::setenv("LC_ALL", o.locale, 1);
            else
                ::unsetenv("LC_ALL");
            struct rlimit none {
                0, 0
            };
            ::setrlimit(RLIMIT_CORE, &none);
            if (!o.script.empty()) ::dup2(::open("script", O_RDONLY), 0);
            if (o.script_pipe) ::dup2(keys[0], 0);
            // A start of its own, whatever the test inherited (a shell's background job ignores
            // SIGINT and SIGQUIT): every signal at its default and none blocked, but the ones
            // the test ignores on purpose.
            for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
            sigset_t unblocked;
            sigemptyset(&unblocked);
            ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            for (int sig : o.ignored) ::signal(sig, SIG_IGN);
            if (o.stdout_to_file) ::dup2(::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            if (o.stdout_to) ::dup2(::open(o.stdout_to, O_WRONLY), 1);
            if (o.stdin_closed) ::close(0);
            if (o.stdout_closed) ::close(1);
            if (o.shell) {
                ::setenv("PS1", "$ ", 1);
                ::execl("/bin/bash", "bash", "--norc", "--noprofile", "--noediting", "-i", nullptr);
            } else {
                std::vector<char*> argv{const_cast<char*>(VEXORA_PROGRAM)};
                for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                ::execv(VEXORA_PROGRAM, argv.data());
            }
            ::_exit(127);
        }
        ::close(go[0]);
        if (o.script_pipe) {
            ::close(keys[0]);
            keys_ = keys[1];
        }
        ::tcgetattr(master_, &before_);
        (void)!::write(go[1], "g", 1);
        ::close(go[1]);
    }
    ~PtyRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (keys_ >= 0) ::close(keys_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void send(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    // Key script bytes into the pipe on standard input, which stays open.
    void script_keys(std::string_view bytes) { (void)!::write(keys_, bytes.data(), bytes.size()); }
    void signal(int sig) const { ::kill(pid_, sig); }
    // How the test reads the terminal: as fast as output comes (0, the default), at most this
    // many bytes a second, in reads of at most 1 KB, or not at all (paused) until read_fast().
    void read_at(int bytes_per_second) {
        rate_ = bytes_per_second;
        paused_ = false;
        credit_ = 0;
        credit_at_ = std::chrono::steady_clock::now();
    }
    void read_fast() { read_at(0); }
    void stop_reading() { paused_ = true; }
    void resize(int cols, int rows, int xpixel = 0, int ypixel = 0) {
        struct winsize ws {};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_xpixel = static_cast<unsigned short>(xpixel);
        ws.ws_ypixel = static_cast<unsigned short>(ypixel);
        vt_.resize(cols, rows);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }
    // Reads the terminal's output until pred holds or the time is up.
    bool wait_for(const std::function<bool(const VtScreen&)>& pred, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!pred(vt_)) {
            if (std::chrono::steady_clock::now() > end || !pump(20)) return pred(vt_);
        }
        return true;
    }
    // Reads output for a while, whatever comes.
    void settle(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && pump(10)) {
        }
    }
    bool wait_exit(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pump(10);
            if (exited_ || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                // What the program wrote last, unless the test does not read now (drain() then).
                if (!paused_) drain(PREVIEW_S);
                return true;
            }
        }
        return false;
    }
    // Reads until the terminal has no writer left, or the time is up; false if it is.
    bool drain(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (pump(50))
            if (std::chrono::steady_clock::now() > end) return false;
        return true;
    }
    bool running() {
        if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    struct termios settings() const {
        struct termios t {};
        ::tcgetattr(master_, &t);
        return t;
    }
    const struct termios& before() const { return before_; }
    const VtScreen& screen() const { return vt_; }
    const std::string& output() const { return output_; }
    int status() const { return status_; }
    pid_t pid() const { return pid_; }
    // The most memory the program has held so far, in KB (0 once it is gone).
    long peak_kb() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0;
    }
    const std::string& dir() const { return dir_; }
    std::string file(const char* name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // False once the terminal has no writer left.
    bool pump(int ms) {
        size_t most = 65536;
        if (paused_) {
            ::poll(nullptr, 0, ms);
            return true;
        }
        if (rate_ > 0) {
            // A reader of rate_ bytes a second: every 20 ms it may read what the time since
            // stands for, never more than 20 ms of it (nor more than 1 KB) at a time.
            const double chunk = std::clamp(rate_ / 50.0, 1.0, 1024.0);
            const auto now = std::chrono::steady_clock::now();
            credit_ += rate_ * std::chrono::duration<double>(now - credit_at_).count();
            credit_at_ = now;
            credit_ = std::min(credit_, chunk);
            if (credit_ < chunk) {
                const int need = static_cast<int>((chunk - credit_) * 1000 / rate_) + 1;
                ::poll(nullptr, 0, std::min(ms, need));
                return true;
            }
            most = static_cast<size_t>(credit_);
        }
        struct pollfd p {
            master_, POLLIN, 0
        };
        if (::poll(&p, 1, ms) <= 0) return true;
        char buf[65536];
        ssize_t n = ::read(master_, buf, most);
        if (n > 0) credit_ -= static_cast<double>(n);
        if (n <= 0) return errno == EINTR || errno == EAGAIN;
        output_.append(buf, static_cast<size_t>(n));
        vt_.feed(std::string_view(buf, static_cast<size_t>(n)));
        answer_questions();
        return true;
    }
    // The attributes question, wherever the reads split it, answered once each time it is asked.
    void answer_questions() {
        static constexpr std::string_view QUESTION = "\x1b[c";
        if (attributes_.empty()) return;
        for (size_t p = output_.find(QUESTION, asked_from_); p != std::string::npos;
             p = output_.find(QUESTION, asked_from_)) {
            send(attributes_);
            asked_from_ = p + QUESTION.size();
        }
        if (output_.size() >= QUESTION.size())
            asked_from_ = std::max(asked_from_, output_.size() - (QUESTION.size() - 1));
    }

    std::string attributes_;
    size_t asked_from_ = 0;  // where the next attributes question may begin in output_
    std::string dir_;
    pid_t pid_ = -1;
    int master_ = -1;
    int keys_ = -1;  // the test's end of the script pipe
    int status_ = -1;
    bool exited_ = false;
    int rate_ = 0;  // bytes a second the test reads at, 0 for as fast as they come
    bool paused_ = false;
    double credit_ = 0;
    std::chrono::steady_clock::time_point credit_at_{};
    struct termios before_ {};
    VtScreen vt_;
    std::string output_;
};

}  // namespace testing_support
