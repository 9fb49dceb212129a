// Whole runs of this build's program as a user starts one: a key script on standard input, in a
// directory of its own (the picture is written anew at every run, over the last), from the start
// of the process to its end, on the CPUs the benchmark may use, with --threads 1, 2 and 4
// (threads:N; the plain build computes on one thread whatever it is given). Besides the time: the
// run's page faults and its peak memory (the kernel's count for the child, as /usr/bin/time -v
// gives them). bench/compare_plain.sh sets these against the plain build's (README, Speed). The
// directory lies in $TMPDIR (/tmp without it): TMPDIR=/dev/shm takes the disk's flushes out of the
// save's time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

struct Script {
    const char* name;
    const char* keys;
};
const Script kScripts[] = {
    {"nothing (ESC at once)", ""},
    {"SPACE RETURN", " \r"},
    {"SPACE + RETURN BACKSPACE RETURN", " +\r\b\r"},
    // Each of these keys recomputes the classes, the shadows and the picture: the sun positions,
    // the sea level and the sand limit up and down.
    {"SPACE and twenty recomputing keys", " 12346789qqaawwssqqaa"},
};

void BM_WholeRun(benchmark::State& state) {
    const Script& script = kScripts[state.range(0)];
    state.SetLabel(script.name);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir_template =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vexora-run-XXXXXX";
    const char* dir = ::mkdtemp(dir_template.data());
    if (dir == nullptr) return state.SkipWithError("no temporary directory");
    const std::string keys = std::string(dir) + "/.keys";
    std::ofstream(keys) << script.keys;

    std::string threads = std::to_string(state.range(1));
    char threads_option[] = "--threads";
    char* const argv[] = {const_cast<char*>(VEXORA_PROGRAM), threads_option, threads.data(),
                          nullptr};

    double faults = 0, cpu_ms = 0;
    long peak_kb = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Forked, as /usr/bin/time starts a program: the peak memory that the kernel keeps across
        // exec is then the program's own, not that of the benchmark's process before it (which a
        // child started by vfork or posix_spawn would carry).
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(keys.c_str(), O_RDONLY), out = ::open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || ::chdir(dir) != 0 || ::dup2(in, STDIN_FILENO) < 0 ||
                ::dup2(out, STDOUT_FILENO) < 0)
                ::_exit(126);
            ::execve(VEXORA_PROGRAM, argv, environ);
            ::_exit(127);
        }
        if (pid < 0) {
            state.SkipWithError("cannot start " VEXORA_PROGRAM);
            break;
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        const auto end = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the run did not end with status 0");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        faults += static_cast<double>(usage.ru_minflt + usage.ru_majflt);
        // The processor time of the run, its own and the kernel's for it: on a CPU that another
        // program shares, it spreads far less than the time on the clock.
        cpu_ms += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        peak_kb = std::max(peak_kb, usage.ru_maxrss);
    }
    std::filesystem::remove_all(dir);
    state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
    state.counters["peak_KB"] = static_cast<double>(peak_kb);
}
BENCHMARK(BM_WholeRun)
    ->ArgNames({"keys", "threads"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
