// The scripted key source of the tests.
#include "tests/support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace testing_support {

// Plays scripted keys through the poll hook, makes directories that remove themselves, and runs
// the real program in child processes. Both ways of starting it go through
// fork_with_default_signals, then redirect the standard streams, change directory and exec.
// run_program feeds keys from a file and waits for the end, while ProgramProcess keeps a pipe open
// so a test can act during the run. The script's state is static, so one script plays at a time.
std::vector<TimedKey> KeyScript::keys_;
size_t KeyScript::next_ = 0;
int KeyScript::waited_ = 0;
int KeyScript::empty_polls_ = 0;

void KeyScript::play(std::vector<TimedKey> keys) {
    keys_ = std::move(keys);
    next_ = 0;
    waited_ = 0;
    empty_polls_ = 0;
    pc::set_poll_hook(&KeyScript::on_poll);
}

void KeyScript::on_poll() {
    if (pc::keys_waiting() > 0) return;
    if (next_ >= keys_.size()) {
        pc::push_key(27);  // the end of the script acts as ESC
        return;
    }
    // With polls = 2, the first two calls that find the queue empty are counted and the third
    // pushes the key.
    if (waited_ < keys_[next_].polls) {
        ++waited_;
        ++empty_polls_;
        return;
    }
    pc::push_key(keys_[next_].code);
    ++next_;
    waited_ = 0;
}

}  // namespace testing_support

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexora-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken rights away, and without them the contents could not be listed or
    // deleted. Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {

// A file that cannot be opened gives an empty string. Reading until fread returns 0 also suits
// /proc files, whose size is not known beforehand.
std::string read_all(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace

pid_t fork_with_default_signals() {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // SIGKILL and SIGSTOP cannot be changed; those calls fail and the loop goes on. The mask
        // is opened only after the loop.
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        return 0;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

ProgramRun run_program(const std::string& keys, const std::string& dir, void (*setup)(),
                       const std::vector<std::string>& args) {
    TempDir io;
    const std::string in_path = io.path() + "/keys", out_path = io.path() + "/out",
                      err_path = io.path() + "/err";
    {
        FILE* f = std::fopen(in_path.c_str(), "wb");
        std::fwrite(keys.data(), 1, keys.size(), f);
        // Closing flushes the keys before the child opens the file, so its input ends after the
        // last key.
        std::fclose(f);
    }
    std::vector<char*> argv{const_cast<char*>(VEXORA_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork_with_default_signals();
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 127 marks a child that never reached the program; _exit leaves the buffers copied from
        // the test process unflushed.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        no_window();
        if (setup) setup();
        execv(VEXORA_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Both files are read before io is destroyed and removes them. A run ended by a signal gives
    // -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out_path), read_all(err_path)};
}

ProgramProcess::ProgramProcess(const std::string& dir, const char* option) {
    int fds[2];
    // O_CLOEXEC drops both original ends at exec, while the copy that dup2 puts on 0 stays open.
    // So the program holds no write end itself, and closing keys_ can give it end of input.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork_with_default_signals();
    if (pid_ == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(fds[0], 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(127);
        no_window();
        // A null option ends the argument list early, so the program gets no argument.
        execl(VEXORA_PROGRAM, VEXORA_PROGRAM, option, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    keys_ = fds[1];
}

ProgramProcess::~ProgramProcess() {
    if (keys_ >= 0) close(keys_);
    // A process already waited for is left alone, since its number may belong to another by now.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ProgramProcess::keys(const std::string& bytes) {
    (void)!write(keys_, bytes.data(), bytes.size());
}

void ProgramProcess::signal(int sig) const { kill(pid_, sig); }

std::string ProgramProcess::describe() const {
    namespace fs = std::filesystem;
    const fs::path proc = "/proc/" + std::to_string(pid_);
    std::string text = "process " + std::to_string(pid_) + ":\n";
    // The state, and the signals pending, blocked, ignored and caught, as the kernel shows them.
    std::istringstream status(read_all((proc / "status").string()));
    for (std::string line; std::getline(status, line);)
        for (const char* key :
             {"State:", "SigQ:", "SigPnd:", "ShdPnd:", "SigBlk:", "SigIgn:", "SigCgt:"})
            if (line.rfind(key, 0) == 0) text += "  " + line + "\n";
    std::error_code ec;
    // If the process is gone, ec takes the error and the loop runs zero times.
    for (const fs::directory_entry& task : fs::directory_iterator(proc / "task", ec)) {
        const auto part = [&](const char* name) {
            std::string value = read_all((task.path() / name).string());
            while (!value.empty() && value.back() == '\n') value.pop_back();
            return value;
        };
        text += "  thread " + task.path().filename().string() + " " + part("comm") + ": wchan " +
                part("wchan") + ", syscall " + part("syscall") + "\n";
        std::istringstream thread_status(part("status"));
        for (std::string line; std::getline(thread_status, line);)
            if (line.rfind("State:", 0) == 0 || line.rfind("SigPnd:", 0) == 0 ||
                line.rfind("SigBlk:", 0) == 0)
                text += "    " + line + "\n";
        std::istringstream stack(part("stack"));
        for (std::string line; std::getline(stack, line);) text += "    " + line + "\n";
    }
    return text;
}

bool ProgramProcess::wait(double seconds, int& status) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The state is checked at least once, even with seconds at 0; WNOHANG keeps waitpid from
    // blocking.
    do {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace testing_support
