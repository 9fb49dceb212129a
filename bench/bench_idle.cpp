// The processor time the real program takes while it waits for a key, under a pseudo-terminal:
// in Direct mode, in Preview mode, in a terminal too small for the screens, and with standard
// output redirected. Reported as per cent of one core over ten seconds of waiting, all the
// program's threads together.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Time on a processor so far of all the program's threads (the workers included), in
// nanoseconds, as the scheduler counts it; -1 when it cannot be read.
long long cpu_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = -1;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        long long ns = 0;
        if (FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r")) {
            if (std::fscanf(f, "%lld", &ns) != 1) ns = 0;
            std::fclose(f);
        }
        total = (total < 0 ? 0 : total) + ns;
    }
    return total;
}

// Reads (and drops) what the program draws for a while.
void drain(int master, std::chrono::milliseconds how_long) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p {
            master, POLLIN, 0
        };
        if (::poll(&p, 1, 20) > 0 && ::read(master, buf, sizeof buf) <= 0) return;
    }
}

enum Case { direct, preview, too_small, output_redirected };

void BM_IdleCpu(benchmark::State& state) {
    const Case which = static_cast<Case>(state.range(0));
    for (auto _ : state) {
        struct winsize ws {};
        ws.ws_col = which == too_small ? 40 : 100;
        ws.ws_row = which == too_small ? 12 : 30;
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("COLORTERM", "truecolor", 1);
            ::setenv("VEXORA_GRAPHICS", "blocks", 1);
            if (which == output_redirected) ::dup2(::open("/dev/null", O_WRONLY), 1);
            // Four threads whatever the CPUs: the workers must sleep as well.
            ::execl(VEXORA_PROGRAM, VEXORA_PROGRAM, "--threads", "4", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        drain(master, std::chrono::milliseconds(500));
        if (which == preview) {
            (void)!::write(master, " ", 1);
            drain(master, std::chrono::milliseconds(500));
        }
        const long long before = cpu_ns(pid);
        const auto start = std::chrono::steady_clock::now();
        drain(master, std::chrono::milliseconds(10000));
        const long long after = cpu_ns(pid);
        const double wall =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        ::kill(pid, SIGTERM);
        drain(master, std::chrono::milliseconds(100));
        ::waitpid(pid, nullptr, 0);
        ::close(master);
        if (before < 0 || after < 0) {
            state.SkipWithError("no /proc/<pid>/schedstat here");
            return;
        }
        state.counters["cpu_percent"] = 100.0 * static_cast<double>(after - before) / wall;
    }
    const char* names[] = {"Direct mode", "Preview mode", "terminal too small",
                           "standard output redirected"};
    state.SetLabel(names[which]);
}
BENCHMARK(BM_IdleCpu)
    ->Arg(direct)
    ->Arg(preview)
    ->Arg(too_small)
    ->Arg(output_redirected)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
