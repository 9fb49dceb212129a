// Shared fixtures of the tests: a fresh machine and world for every test, and a key source that
// plays a script with a chosen number of empty polls before each key.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/compute/lanes.h"
#include "platform/compute/threads.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "tests/fresh.h"
#include "tests/no_window.h"
#include "world/world.h"

namespace testing_support {

// A scripted key: `polls` empty polls, then `code` arrives.
struct TimedKey {
    int polls;
    uint8_t code;
};

// Plays TimedKeys through the poll hook: each poll either counts down the wait of the next key
// or pushes it. After the script, the end of input acts as ESC.
class KeyScript {
public:
    static void play(std::vector<TimedKey> keys);
    static int empty_polls() { return empty_polls_; }

private:
    static void on_poll();
    static std::vector<TimedKey> keys_;
    static size_t next_;
    static int waited_;
    static int empty_polls_;
};

// One run of the real program (this profile's) in a directory, with the keys on standard input,
// the arguments after the program's name, and standard output and standard error captured.
// `setup`, when given, runs in the child in that directory just before the program starts (to put
// limits on it, or to name a display); the child has no display before it (no_window).
struct ProgramRun {
    int exit_status;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};
ProgramRun run_program(const std::string& keys, const std::string& dir, void (*setup)() = nullptr,
                       const std::vector<std::string>& args = {});

// fork() for a child that runs the program: in the child every signal at its default action and
// none blocked, whatever the test process was started with. A shell starts a background job with
// SIGINT and SIGQUIT ignored, and the program keeps a signal ignored that it was started with, so
// a test that ends a run by such a signal would otherwise depend on how the tests were started.
// Every signal is held back in this process while it forks, so that one sent to the child at
// once waits in it for the defaults instead of meeting the inherited disposition.
pid_t fork_with_default_signals();

// The real program (this profile's) running in a directory, its standard input a pipe that the
// test writes keys into and holds open, standard output and standard error to /dev/null.
class ProgramProcess {
public:
    // `option`, when given, is the program's one argument.
    explicit ProgramProcess(const std::string& dir, const char* option = nullptr);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    void keys(const std::string& bytes);
    void signal(int sig) const;
    // Waits for the end: true with its wait status, false when it still runs after `seconds`.
    bool wait(double seconds, int& status);
    // What a run that has not ended is doing, for the message of a test that gave up on it: its
    // state and signal masks, and for each thread its name, state, system call and kernel stack.
    std::string describe() const;

private:
    pid_t pid_ = -1;
    int keys_ = -1;
    bool ended_ = false;
};

// A new empty directory under the system's temporary directory; removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The BIOS video mode, as the system code sets it.
inline void set_mode(uint8_t mode) {
    pc::REGS regs{};
    regs.h.ah = 0x00;
    regs.h.al = mode;
    pc::int86(0x10, &regs, &regs);
}

// One entry of the colour table, 6 bits a component, through the ports.
inline void set_colour(int index, int r, int g, int b) {
    pc::outportb(pc::DAC_WRITE_INDEX, static_cast<uint8_t>(index));
    pc::outportb(pc::DAC_DATA, static_cast<uint8_t>(r));
    pc::outportb(pc::DAC_DATA, static_cast<uint8_t>(g));
    pc::outportb(pc::DAC_DATA, static_cast<uint8_t>(b));
}

class Fresh : public ::testing::Test {
protected:
    void SetUp() override { fresh_machine(); }
    void TearDown() override { pc::set_poll_hook(nullptr); }
};

// A test of a stage or a view that runs twice: with the plain loops (parameter false), and with
// the lane loops (true) where the machine has them.
class BothLoops : public Fresh, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Fresh::SetUp();
        if (GetParam() && !compute::lanes_available)
            GTEST_SKIP() << "no lane loops on this machine";
        compute::lanes_on = GetParam();
    }
    void TearDown() override {
        compute::lanes_on = compute::lanes_available;
        Fresh::TearDown();
    }
};

// The stages on n threads for as long as it lives, then on one again.
class ThreadsSwitch {
public:
    explicit ThreadsSwitch(int32_t n) { compute::set_threads(n); }
    ~ThreadsSwitch() { compute::set_threads(1); }
    ThreadsSwitch(const ThreadsSwitch&) = delete;
    ThreadsSwitch& operator=(const ThreadsSwitch&) = delete;
};

// The thread counts every stage is checked with against one thread: the parts' edges fall on
// odd lines and rows with 3 and 7.
inline constexpr int32_t kThreadCounts[] = {2, 3, 4, 7};

// Runs fn(k) as part k of a job of as many parts as there are threads, one part on each thread:
// every part waits inside until all have begun, so no thread can take a second one. Gives up
// after ten seconds (a thread that never came), which the checks after it then show.
template <typename Fn>
void on_every_thread(const Fn& fn) {
    const int32_t threads = compute::threads();
    std::atomic<int32_t> arrived{0};
    compute::parallel_for(threads, [&](int32_t k) {
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        fn(k);
    });
}

// The loops a stage or a view can take: the plain ones, the lane loops built for AVX2, and their
// second build with AVX-512's 64-bit multiply; the lane loops only where the processor has them.
struct LoopForm {
    const char* name;
    bool lanes, wide;
};
inline constexpr LoopForm PLAIN_LOOPS = {"plain loops", false, false};
inline constexpr LoopForm LANE_FORMS[] = {{"AVX2 lane loops", true, false},
                                          {"lane loops with the 64-bit multiply", true, true}};
inline bool Runs(const LoopForm& form) {
    return (!form.lanes || compute::lanes_available) &&
           (!form.wide || compute::wide_lanes_available);
}

// Runs the stages with the loops of `form` for as long as it lives.
class LanesSwitch {
public:
    explicit LanesSwitch(const LoopForm& form)
        : saved_(compute::lanes_on), saved_wide_(compute::wide_lanes_on) {
        compute::lanes_on = form.lanes;
        compute::wide_lanes_on = form.wide;
    }
    ~LanesSwitch() {
        compute::lanes_on = saved_;
        compute::wide_lanes_on = saved_wide_;
    }

private:
    bool saved_, saved_wide_;
};

}  // namespace testing_support
