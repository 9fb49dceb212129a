// The emulated PC: random source, colour table ports, text console, video modes, keyboard queue;
// the grids' block in huge pages; the worker threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/compute/threads.h"
#include "platform/host/libraries.h"
#include "platform/host/memory.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "platform/pc/rand_lanes.h"
#include "platform/startup/options.h"
#include "tests/support.h"
#include "world/world.h"

using testing_support::Fresh;
using testing_support::set_mode;

namespace {

std::string text_row(int row) {
    std::string s;
    for (int c = 0; c < pc::TEXT_COLS; ++c)
        s += static_cast<char>(pc::adapter().text[row - 1][c].ch);
    return s;
}

uint8_t attr_at(int col, int row) { return pc::adapter().text[row - 1][col - 1].attr; }

}  // namespace

// ---- Random source ------------------------------------------------------------------------------

class RandomSource : public Fresh {};

TEST_F(RandomSource, FirstDrawsFromTheFixedStart) {
    const int32_t expected[] = {177624006, 20852737, 1703140857, 2093348855, 241941489};
    for (int32_t e : expected) EXPECT_EQ(pc::rand(), e);
}

TEST_F(RandomSource, ResetStartsTheStreamAgain) {
    int32_t first = pc::rand();
    pc::rand();
    pc::rand_reset();
    EXPECT_EQ(pc::rand(), first);
}

TEST_F(RandomSource, AdvanceMatchesSteppingOneDrawAtATime) {
    for (uint64_t n : {0ull, 1ull, 2ull, 7ull, 64ull, 1000ull, 3151873ull}) {
        pc::rand_reset();
        uint64_t jumped = pc::rand_state_after(pc::rand_state, n);
        for (uint64_t i = 0; i < n; ++i) pc::rand();
        EXPECT_EQ(pc::rand_state, jumped) << "after " << n << " draws";
    }
}

TEST_F(RandomSource, ValuesStayWithin31Bits) {
    for (int i = 0; i < 100000; ++i) {
        int32_t v = pc::rand();
        ASSERT_GE(v, 0);
    }
}

// ---- Colour table -------------------------------------------------------------------------------

class ColourTable : public Fresh {};

TEST_F(ColourTable, ThreeDataWritesFillOneEntryAndAdvance) {
    pc::outportb(pc::DAC_WRITE_INDEX, 10);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    for (uint8_t b : bytes) pc::outportb(pc::DAC_DATA, b);
    const auto& a = pc::adapter();
    EXPECT_EQ(a.dac[10][0], 1);
    EXPECT_EQ(a.dac[10][1], 2);
    EXPECT_EQ(a.dac[10][2], 3);
    EXPECT_EQ(a.dac[11][0], 4);
    EXPECT_EQ(a.dac[11][2], 6);
    EXPECT_EQ(a.dac_index, 12);
}

TEST_F(ColourTable, IndexWrapsFrom255To0) {
    pc::outportb(pc::DAC_WRITE_INDEX, 255);
    for (uint8_t b : {7, 8, 9, 10, 11, 12}) pc::outportb(pc::DAC_DATA, b);
    EXPECT_EQ(pc::adapter().dac[255][0], 7);
    EXPECT_EQ(pc::adapter().dac[0][0], 10);
    EXPECT_EQ(pc::adapter().dac_index, 1);
}

TEST_F(ColourTable, IndexWriteRestartsTheComponentCount) {
    pc::outportb(pc::DAC_WRITE_INDEX, 5);
    pc::outportb(pc::DAC_DATA, 20);  // red of entry 5, then the index is set again
    pc::outportb(pc::DAC_WRITE_INDEX, 6);
    for (uint8_t b : {30, 31, 32}) pc::outportb(pc::DAC_DATA, b);
    EXPECT_EQ(pc::adapter().dac[5][0], 20);
    EXPECT_EQ(pc::adapter().dac[6][0], 30);
    EXPECT_EQ(pc::adapter().dac[6][2], 32);
}

TEST_F(ColourTable, ComponentsKeepSixBits) {
    pc::outportb(pc::DAC_WRITE_INDEX, 0);
    for (uint8_t b : {0xFF, 64, 63}) pc::outportb(pc::DAC_DATA, b);
    EXPECT_EQ(pc::adapter().dac[0][0], 63);
    EXPECT_EQ(pc::adapter().dac[0][1], 0);
    EXPECT_EQ(pc::adapter().dac[0][2], 63);
}

TEST_F(ColourTable, OtherPortsChangeNothing) {
    pc::outportb(0x3C7, 9);
    pc::outportb(0x3C8 + 2, 9);
    EXPECT_EQ(pc::adapter().dac_index, 0);
    EXPECT_EQ(pc::adapter().dac[0][0], 0);
}

// ---- Video modes and the text console -------------------------------------------------------------

using Console = Fresh;

TEST_F(Console, LineFeedMovesDownInTheSameColumn) {
    pc::gotoxy(10, 3);
    pc::cprintf("ab\ncd\n");
    EXPECT_EQ(text_row(3).substr(9, 2), "ab");
    EXPECT_EQ(text_row(4).substr(11, 2), "cd");
    EXPECT_EQ(pc::adapter().cursor_row, 5);
    EXPECT_EQ(pc::adapter().cursor_col, 14);
}

TEST_F(Console, TextPastTheRightEdgeOrTheLastRowIsDropped) {
    pc::gotoxy(78, 25);
    pc::cprintf("WXYZ\nQ");
    EXPECT_EQ(text_row(25).substr(77, 3), "WXY");
    EXPECT_EQ(text_row(1)[0], ' ') << "nothing wraps to the top";
    EXPECT_EQ(text_row(24), std::string(80, ' '));
}

TEST_F(Console, GotoxyOutsideTheScreenIsIgnored) {
    pc::gotoxy(5, 6);
    const int bad[][2] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}};
    for (auto& p : bad) pc::gotoxy(p[0], p[1]);
    EXPECT_EQ(pc::adapter().cursor_col, 5);
    EXPECT_EQ(pc::adapter().cursor_row, 6);
}

TEST_F(Console, TextcolorSetsOnlyTheForeground) {
    pc::textcolor(14);
    pc::gotoxy(1, 1);
    pc::cprintf("x");
    EXPECT_EQ(attr_at(1, 1), 0x0E);
    pc::textcolor(0x1F);  // the high bits of a colour never reach the background
    pc::cprintf("y");
    EXPECT_EQ(attr_at(2, 1), 0x0F);
}

TEST_F(Console, ClrscrBlanksInTheCurrentColourAndHomesTheCursor) {
    pc::gotoxy(40, 12);
    pc::cprintf("hello");
    pc::textcolor(11);
    pc::clrscr();
    for (int row = 1; row <= 25; ++row) ASSERT_EQ(text_row(row), std::string(80, ' '));
    EXPECT_EQ(attr_at(80, 25), 0x0B);
    EXPECT_EQ(pc::adapter().cursor_col, 1);
    EXPECT_EQ(pc::adapter().cursor_row, 1);
}

TEST_F(Console, PercentInAnArgumentIsPrintedLiterally) {
    pc::gotoxy(1, 2);
    pc::cprintf("%d%s\n", 60, "%  ");
    EXPECT_EQ(text_row(2).substr(0, 5), "60%  ");
}

TEST_F(Console, ModeSetsClearTheirScreen) {
    pc::gotoxy(3, 3);
    pc::cprintf("left over");
    pc::_setcursortype(0);
    set_mode(pc::MODE_GRAPHICS);
    EXPECT_EQ(pc::adapter().mode, pc::MODE_GRAPHICS);
    uint8_t* frame = const_cast<uint8_t*>(pc::adapter().frame);
    std::memset(frame, 77, pc::FRAME_BYTES);
    set_mode(pc::MODE_TEXT);
    EXPECT_EQ(pc::adapter().mode, pc::MODE_TEXT);
    EXPECT_EQ(text_row(3), std::string(80, ' '));
    EXPECT_TRUE(pc::adapter().cursor_visible) << "the BIOS shows the cursor again";
    set_mode(pc::MODE_GRAPHICS);
    for (int i = 0; i < pc::FRAME_BYTES; ++i) ASSERT_EQ(frame[i], 0) << "byte " << i;
}

TEST_F(Console, OtherInterruptsAndFunctionsChangeNothing) {
    pc::REGS regs{};
    regs.h.ah = 0x00;
    regs.h.al = pc::MODE_GRAPHICS;
    pc::int86(0x21, &regs, &regs);
    regs.h.ah = 0x0F;
    pc::int86(0x10, &regs, &regs);
    EXPECT_EQ(pc::adapter().mode, pc::MODE_TEXT);
}

// ---- Keyboard queue -----------------------------------------------------------------------------

class Keyboard : public Fresh {};

TEST_F(Keyboard, QueueHandsOutCodesInOrderAndNeverBlocksWhenEmpty) {
    EXPECT_FALSE(pc::kbhit());
    for (int c : {0, 72, int{'a'}, 255}) pc::push_key(static_cast<uint8_t>(c));
    std::vector<int> got;
    while (pc::kbhit()) got.push_back(pc::getch());
    EXPECT_EQ(got, (std::vector<int>{0, 72, 'a', 255}));
}

TEST_F(Keyboard, UppercasingTouchesOnlyLetters) {
    const int cases[][2] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'`', '`'},
                            {'{', '{'}, {0, 0},     {224, 224}, {255, 255}};
    for (auto& c : cases) EXPECT_EQ(pc::toupper(c[0]), c[1]) << c[0];
}

// ---- Idle time ------------------------------------------------------------------------------------

class IdleTime : public Fresh {};

// A front end that sleeps tells the machine the time (here a made-up clock) and the control loop
// draws once per empty poll; a key then ends the wait.
uint64_t wait_in_steps(const std::vector<int64_t>& steps_ns) {
    int64_t now = 1'000'000'000'000;  // any moment of the steady clock
    pc::idle_until(now);              // the first poll after the key: polling begins
    for (int64_t step : steps_ns) {
        now += step;
        if (pc::idle_until(now) == 0) continue;  // less than a poll's time: the front end spins on
        EXPECT_FALSE(pc::kbhit());
        pc::rand();
    }
    pc::push_key('Q');
    EXPECT_TRUE(pc::kbhit());
    EXPECT_EQ(pc::getch(), 'Q');
    return pc::polls_before_last_key();
}

TEST_F(IdleTime, AWaitDrawsItsTimeAtTheFixedRateHoweverItIsSlept) {
    const struct {
        const char* name;
        std::vector<int64_t> steps_ns;
        uint64_t polls;
    } rows[] = {
        {"one long sleep of 10 ms", {10'000'000}, 1'000'000},
        {"the same 10 ms in a thousand sleeps", std::vector<int64_t>(1000, 10'000), 1'000'000},
        {"sleeps that end between two polls", {13, 13, 13, 13, 1'000'000'008}, 100'000'006},
        {"shorter than a poll each, 25 ns in all", {7, 6, 6, 6}, 2},
        {"no time at all", {0}, 0},
    };
    ASSERT_EQ(pc::IDLE_POLLS_PER_SECOND, 100'000'000u) << "the rate is part of every landscape";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::fresh_machine();
        const uint64_t polls = wait_in_steps(row.steps_ns);
        EXPECT_EQ(polls, row.polls);
        EXPECT_EQ(pc::rand_state, pc::rand_state_after(pc::RAND_INITIAL, row.polls));
    }
}

// A key that waits already when polling begins (typed while a picture was computed): no polls.
TEST_F(IdleTime, AKeyWaitingAtTheFirstPollEndsAWaitOfNone) {
    pc::push_key('W');
    EXPECT_EQ(pc::idle_until(5'000'000'000), 0u);
    EXPECT_TRUE(pc::kbhit());
    EXPECT_EQ(pc::getch(), 'W');
    EXPECT_EQ(pc::polls_before_last_key(), 0u);
    EXPECT_EQ(pc::rand_state, pc::RAND_INITIAL);
    // The next wait is counted from its own first poll, not from the key before.
    EXPECT_EQ(wait_in_steps({500}), 50u);
}

// ---- The idle wait every front end follows ------------------------------------------------------

// A front end of made-up time: its clock moves on by `tick` at every look, its sleep by `sleep`,
// and a key may come during the sleep (at `key_after` into it) or be taken by its service.
struct MadeUpFrontEnd {
    int64_t now = 2'000'000'000'000;
    int64_t tick = 0, sleep = 0, key_after = -1;
    bool key_in_service = false;
    int looks = 0, sleeps = 0, services = 0;
    bool waited = false;
};
MadeUpFrontEnd made_up;

const pc::IdleWait MADE_UP_WAIT = {
    [] {
        ++made_up.looks;
        return made_up.now += made_up.tick;
    },
    [] {
        ++made_up.sleeps;
        const uint8_t key = 'Q';
        if (made_up.key_after >= 0) pc::push_keys_at(made_up.now + made_up.key_after, &key, 1);
        made_up.now += made_up.sleep;
    },
    [] {
        ++made_up.services;
        const uint8_t key = 'W';
        if (made_up.key_in_service) pc::push_keys_at(made_up.now, &key, 1);
    },
};

// The control loop, with the front end's poll hook: the idle wait at the first poll, and a 'Z'
// typed at once at a later poll where none came. Returns the empty polls before the key.
uint64_t poll_through(bool key_first) {
    made_up.waited = false;
    pc::set_poll_hook([] {
        if (!made_up.waited) {
            made_up.waited = true;
            pc::idle_wait(MADE_UP_WAIT);
        } else if (pc::keys_waiting() == 0) {
            pc::push_key('Z');
        }
    });
    if (key_first) pc::push_key('K');
    while (!pc::kbhit()) pc::rand();
    pc::getch();
    pc::set_poll_hook(nullptr);
    return pc::polls_before_last_key();
}

TEST_F(IdleTime, TheIdleWaitDrawsTheTimeSleptUpToTheKey) {
    const struct {
        const char* name;
        MadeUpFrontEnd front_end;
        bool key_first;
        uint64_t polls;
        int sleeps;
        // clang-format off
    } rows[] = {
        {"a sleep of 10 ms without a key", {.sleep = 10'000'000}, false, 1'000'000, 1},
        {"a key 3 ms into a sleep of 5 ms", {.sleep = 5'000'000, .key_after = 3'000'000}, false,
         300'000, 1},
        {"a key the service takes after 2 ms", {.sleep = 2'000'000, .key_in_service = true},
         false, 200'000, 1},
        {"a key waiting already: no sleep", {.sleep = 10'000'000}, true, 0, 0},
        {"a sleep shorter than a poll: the clock is asked until one has passed",
         {.tick = 3, .sleep = 0}, false, 1, 1},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::fresh_machine();
        made_up = row.front_end;
        EXPECT_EQ(poll_through(row.key_first), row.polls);
        EXPECT_EQ(pc::rand_state, pc::rand_state_after(pc::RAND_INITIAL, row.polls));
        EXPECT_EQ(made_up.sleeps, row.sleeps);
        EXPECT_EQ(made_up.services, row.sleeps);
        if (row.front_end.tick > 0) {
            EXPECT_GE(made_up.looks, 4);  // 3 ns a look, 10 ns a poll
        }
    }
}

// Keys pushed at a moment account the wait up to that moment first, however late they are pushed.
TEST_F(IdleTime, KeysPushedAtAMomentCountTheWaitUpToIt) {
    const int64_t start = 7'000'000'000;
    pc::idle_until(start);
    const uint8_t keys[2] = {'A', 'B'};
    pc::push_keys_at(start + 40'000, keys, 2);
    pc::push_keys_at(start + 90'000, keys, 0);  // none: nothing accounted
    EXPECT_FALSE(pc::kbhit());                  // the wait's polls handed out first
    pc::rand();
    ASSERT_TRUE(pc::kbhit());
    EXPECT_EQ(pc::getch(), 'A');
    EXPECT_EQ(pc::polls_before_last_key(), 4'000u);
    EXPECT_EQ(pc::getch(), 'B');
    EXPECT_EQ(pc::polls_before_last_key(), 0u);
}

// What a front end saw: any change of a screen, the colour table or the keys read since says the
// screens may have changed; forgetting says so too, and keeps what was seen of the text screen.
TEST_F(IdleTime, SeenTellsEveryChangeOfTheScreensSinceTheLastLook) {
    const struct {
        const char* name;
        void (*change)();
        bool unchanged, mode_changed, text_changed;
        // clang-format off
    } rows[] = {
        {"nothing", [] {}, true, false, false},
        {"a mode set", [] { set_mode(pc::MODE_GRAPHICS); }, false, true, true},
        {"text", [] { pc::cprintf("x"); }, false, false, true},
        {"the cursor moved", [] { pc::gotoxy(3, 4); }, false, false, true},
        {"a colour-table entry", [] {
             pc::outportb(pc::DAC_WRITE_INDEX, 5);
             for (int i = 0; i < 3; ++i) pc::outportb(pc::DAC_DATA, 9);
         }, false, false, false},
        {"a key read", [] {
             pc::push_key('x');
             pc::getch();
         }, false, false, false},
        {"forgotten", nullptr, false, false, false},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::fresh_machine();
        pc::Seen seen;
        EXPECT_FALSE(seen.unchanged(pc::adapter())) << "nothing seen yet";
        seen.saw(pc::adapter());
        EXPECT_TRUE(seen.unchanged(pc::adapter()));
        if (row.change != nullptr)
            row.change();
        else
            seen.forget();
        EXPECT_EQ(seen.unchanged(pc::adapter()), row.unchanged);
        EXPECT_EQ(seen.mode_changed(pc::adapter()), row.mode_changed);
        EXPECT_EQ(seen.text_changed(pc::adapter()), row.text_changed);
    }
}

// ---- The worker threads -------------------------------------------------------------------------

TEST(ThreadCount, OptionThenEnvironmentThenOnePerCpuUpToTheCap) {
    const struct {
        const char* name;
        int32_t option;
        const char* variable;
        int32_t cpus, threads;
        // clang-format off
    } rows[] = {
        {"one CPU", 0, nullptr, 1, 1},
        {"two CPUs", 0, nullptr, 2, 2},
        {"CPUs up to the cap", 0, nullptr, compute::DEFAULT_THREADS_CAP, compute::DEFAULT_THREADS_CAP},
        {"CPUs past the cap", 0, nullptr, 15, compute::DEFAULT_THREADS_CAP},
        {"no CPU known", 0, nullptr, 0, 1},
        {"the variable", 0, "3", 15, 3},
        {"the variable past the CPUs", 0, "12", 2, 12},
        {"the variable at the most", 0, "64", 1, 64},
        {"the option over the variable", 5, "3", 15, 5},
        {"the option past the CPUs", 4, nullptr, 1, 4},
        {"an empty variable", 0, "", 4, 4},
        {"a variable of 0", 0, "0", 4, 4},
        {"a variable past the most", 0, "65", 4, 4},
        {"a variable with a sign", 0, "+3", 4, 4},
        {"a variable with a space", 0, "3 ", 4, 4},
        {"a variable that is no number", 0, "all", 4, 4},
    };
    // clang-format on
    for (const auto& row : rows)
        EXPECT_EQ(startup::thread_count_for(row.option, row.variable, row.cpus), row.threads)
            << row.name;
}

TEST(ThreadCount, OnlyPlainDecimalCountsFromOneToTheMost) {
    const struct {
        const char* text;
        int32_t count;
    } rows[] = {
        {"1", 1},  {"7", 7},   {"64", 64}, {"007", 7}, {"0", 0},    {"65", 0}, {"100000000000", 0},
        {"-1", 0}, {"1.5", 0}, {"0x4", 0}, {"", 0},    {nullptr, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(startup::parse_thread_count(row.text), row.count)
            << (row.text ? row.text : "(none)");
}

class WorkerPool : public testing::Test {
protected:
    void TearDown() override { compute::set_threads(1); }
};

using testing_support::on_every_thread;

// Every part runs exactly once, part 0 on the calling thread, whether there are fewer parts than
// threads, as many, or more.
TEST_F(WorkerPool, EveryPartRunsOnceAndPartZeroOnTheCaller) {
    for (const int32_t threads : {1, 2, 3, 7}) {
        compute::set_threads(threads);
        ASSERT_EQ(compute::threads(), threads);
        for (int32_t parts = 1; parts <= threads + 2; ++parts) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << parts << " parts");
            std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(parts));
            std::atomic<bool> zero_here{false};
            const pthread_t caller = pthread_self();
            compute::parallel_for(parts, [&](int32_t k) {
                runs[static_cast<size_t>(k)].fetch_add(1);
                if (k == 0) zero_here = pthread_equal(pthread_self(), caller) != 0;
            });
            for (int32_t k = 0; k < parts; ++k) EXPECT_EQ(runs[static_cast<size_t>(k)], 1) << k;
            EXPECT_TRUE(zero_here);
        }
    }
}

// Jobs in quick succession, of changing sizes, so that workers still at the end of one job meet
// the start of the next: every part of every job runs once, and no part of a job is taken for
// the one before it.
TEST_F(WorkerPool, JobsInQuickSuccessionRunEveryPartOnceEach) {
    constexpr int32_t kJobs = 3000;
    for (const int32_t threads : {2, 4, 7}) {
        compute::set_threads(threads);
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(kJobs) * compute::MOST_THREADS);
        int32_t wrong_job = 0;
        for (int32_t job = 0; job < kJobs; ++job) {
            const int32_t parts = 2 + job % (2 * threads + 3);
            std::atomic<int32_t> strays{0};
            compute::parallel_for(parts, [&, job, parts](int32_t k) {
                if (k < 0 || k >= parts)
                    strays.fetch_add(1);
                else
                    runs[static_cast<size_t>(job) * compute::MOST_THREADS + k].fetch_add(1);
            });
            wrong_job += strays.load();
            for (int32_t k = 0; k < compute::MOST_THREADS; ++k) {
                const int32_t expected = k < parts ? 1 : 0;
                const int32_t got =
                    runs[static_cast<size_t>(job) * compute::MOST_THREADS + k].load();
                ASSERT_EQ(got, expected) << "job " << job << ", part " << k << " of " << parts;
            }
        }
        EXPECT_EQ(wrong_job, 0);
    }
}

// A part that splits its own work runs those parts itself, one after the other.
TEST_F(WorkerPool, APartsOwnPartsRunInPlace) {
    compute::set_threads(3);
    std::atomic<int32_t> inner{0}, elsewhere{0};
    compute::parallel_for(3, [&](int32_t) {
        const pthread_t self = pthread_self();
        compute::parallel_for(4, [&](int32_t) {
            inner.fetch_add(1);
            if (!pthread_equal(pthread_self(), self)) elsewhere.fetch_add(1);
        });
    });
    EXPECT_EQ(inner, 12);
    EXPECT_EQ(elsewhere, 0);
}

namespace {

// The state letter of each worker of the pool (/proc/self/task/*/stat), by its name.
std::vector<char> worker_states() {
    std::vector<char> states;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.rfind("vexora-", 0) != 0) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size()) states.push_back(line[end + 2]);
    }
    return states;
}

}  // namespace

// Between jobs the workers sleep in the kernel: a program that waits for a key uses no processor.
// They look for work only a fraction of a millisecond after each job.
TEST_F(WorkerPool, WorkersSleepBetweenJobs) {
    compute::set_threads(4);
    std::atomic<int64_t> sum{0};
    for (int32_t job = 0; job < 20; ++job)
        compute::parallel_for(4, [&](int32_t k) { sum.fetch_add(k); });
    EXPECT_EQ(sum, 20 * 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<char> states = worker_states();
    EXPECT_EQ(states.size(), 3u);
    for (char s : states) EXPECT_EQ(s, 'S');
}

// The signals sent to the process reach the main thread, whose waits they must interrupt; a
// fault of a worker's own still reaches it.
TEST_F(WorkerPool, WorkersTakeNoSignalOfTheProcess) {
    compute::set_threads(3);
    std::atomic<int32_t> blocked{0}, faults_open{0};
    on_every_thread([&](int32_t k) {
        if (k == 0) return;
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        if (sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
            sigismember(&mask, SIGHUP) && sigismember(&mask, SIGTSTP) &&
            sigismember(&mask, SIGWINCH) && sigismember(&mask, SIGCHLD))
            blocked.fetch_add(1);
        if (!sigismember(&mask, SIGSEGV) && !sigismember(&mask, SIGBUS) &&
            !sigismember(&mask, SIGFPE))
            faults_open.fetch_add(1);
    });
    EXPECT_EQ(blocked, 2);
    EXPECT_EQ(faults_open, 2);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGINT)) << "the caller's mask is its own again";
}

// Bound, every thread keeps to a CPU of its own; unbound again, and in a forked child, the caller
// may use every CPU it could before.
TEST_F(WorkerPool, BoundThreadsKeepToCpusOfTheirOwnUntilUnbound) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    const int32_t cpus = CPU_COUNT(&before);
    if (cpus < 2) GTEST_SKIP() << "one CPU";
    const int32_t threads = cpus < 4 ? cpus : 4;
    compute::set_threads(threads, true);
    std::vector<int32_t> cpu_of(static_cast<size_t>(threads), -1);
    std::vector<int32_t> allowed(static_cast<size_t>(threads), 0);
    on_every_thread([&](int32_t k) {
        cpu_set_t mine;
        sched_getaffinity(0, sizeof mine, &mine);
        allowed[static_cast<size_t>(k)] = CPU_COUNT(&mine);
        cpu_of[static_cast<size_t>(k)] = sched_getcpu();
    });
    std::set<int32_t> distinct(cpu_of.begin(), cpu_of.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(threads));
    for (int32_t n : allowed) EXPECT_EQ(n, 1);
    for (int32_t c : cpu_of) EXPECT_TRUE(CPU_ISSET(c, &before)) << c;

    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t in_child;
        sched_getaffinity(0, sizeof in_child, &in_child);
        _exit(CPU_EQUAL(&in_child, &before) ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child may use them all";

    compute::set_threads(1);
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&after, &before));
}

// ---- The grids in huge pages ----------------------------------------------------------------------

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The VmFlags line of the mapping that holds `p`, and that mapping's bounds, from /proc/self/smaps.
struct Mapping {
    uintptr_t begin = 0, end = 0;
    std::string flags;
};
Mapping mapping_of(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Mapping m, found;
    while (std::getline(smaps, line)) {
        uintptr_t b = 0, e = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> b >> dash >> e && dash == '-' && line.find(':') > line.find(' ')) {
            m = Mapping{b, e, ""};
        } else if (line.rfind("VmFlags:", 0) == 0) {
            m.flags = line;
            if (m.begin <= address(p) && address(p) < m.end) found = m;
        }
    }
    return found;
}

}  // namespace

// Huge pages cover the grids only when they start on a huge page boundary and the block is whole
// huge pages: the grids touched there take one fault per huge page. They follow one another
// (the compiler may align each to a few bytes more); the block is every whole huge page they
// fill, or where they fill none, the one huge page they are padded to.
TEST(GridBlock, TheGridsInOrderInWholeHugePagesFromABoundary) {
    if (GRID_BLOCK_BYTES == 0) GTEST_SKIP() << "the grids are in ordinary pages in this build";
    const uintptr_t begin = address(MAP);
    EXPECT_EQ(begin % host::HUGE_PAGE_BYTES, 0u);
    EXPECT_EQ(GRID_BLOCK_BYTES % host::HUGE_PAGE_BYTES, 0u);
    const struct {
        const char* name;
        uintptr_t at, after;  // where it is, where the grid before it ends
    } order[] = {
        {"CLR", address(CLR), address(MAP + GRID_CELLS)},
        {"FNL", address(FNL), address(CLR + GRID_CELLS)},
        {"OPT", address(OPT), address(FNL + sizeof FNL)},
        {"scrbuf", address(scrbuf), address(OPT + sizeof OPT) + SCRBUF_GAP},
        {"NEXT_LINES", address(NEXT_LINES), address(scrbuf + sizeof scrbuf)},
    };
    for (const auto& g : order) {
        SCOPED_TRACE(g.name);
        EXPECT_GE(g.at, g.after);
        EXPECT_LT(g.at, g.after + 64);
    }
    const uintptr_t data_end = address(NEXT_LINES + NEXT_LINES_PARTS);
    const uintptr_t block_end = begin + GRID_BLOCK_BYTES;
    if (data_end - begin < host::HUGE_PAGE_BYTES) {
        EXPECT_EQ(GRID_BLOCK_BYTES, host::HUGE_PAGE_BYTES);  // padded to one huge page
    } else {
        // Every whole huge page the grids fill, and none that they only begin.
        EXPECT_LE(block_end, data_end);
        EXPECT_LT(data_end - block_end, host::HUGE_PAGE_BYTES);
    }
}

// Memory given ahead in one call: a range that starts and ends inside pages takes those pages
// whole, keeps every byte already written in them, and is then written without a page fault.
TEST(PopulatedPages, TheRangesPagesComeWholeAndKeepTheirBytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    constexpr size_t PAGES = 64;
    void* mapped =
        ::mmap(nullptr, PAGES * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(mapped);
    // Written already: the start of the first page and the end of the last, outside the range.
    for (size_t i = 0; i < 100; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        bytes[PAGES * page - 1 - i] = static_cast<uint8_t>(i * 5 + 3);
    }
    const bool populated = host::populate_pages(bytes + 100, PAGES * page - 200);
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7 + 1)) << i;
        ASSERT_EQ(bytes[PAGES * page - 1 - i], static_cast<uint8_t>(i * 5 + 3)) << i;
    }
    for (size_t i = 100; i < PAGES * page - 100; i += page / 2) ASSERT_EQ(bytes[i], 0) << i;
    if (!populated) {
        ::munmap(mapped, PAGES * page);
        GTEST_SKIP() << "this system cannot populate pages ahead";
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    for (size_t p = 0; p < PAGES; ++p) bytes[p * page + page / 2] = 1;
    ::getrusage(RUSAGE_THREAD, &after);
    // Each page untouched before would take a fault here; a sanitizer's own few may remain.
    EXPECT_LT(after.ru_minflt - before.ru_minflt, static_cast<long>(PAGES / 4));
    ::munmap(mapped, PAGES * page);
}

// The system takes the request, and the whole block is one mapping marked for huge pages.
TEST(GridBlock, TheSystemIsAskedForHugePagesForTheWholeBlock) {
    if (GRID_BLOCK_BYTES == 0) GTEST_SKIP() << "the grids are in ordinary pages in this build";
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
        GTEST_SKIP() << "this system has no transparent huge pages";
    ASSERT_TRUE(host::prefer_huge_pages(MAP, GRID_BLOCK_BYTES));
    const Mapping m = mapping_of(MAP);
    EXPECT_LE(m.begin, address(MAP));
    EXPECT_GE(m.end, address(MAP) + GRID_BLOCK_BYTES);
    EXPECT_NE((m.flags + " ").find(" hg "), std::string::npos) << m.flags;
}

// libpng and zlib are found when a run first needs them: every function the program calls, or
// one line that names what is missing.
TEST(LoadedLibraries, EveryFunctionOrOneLineThatSaysWhatIsMissing) {
    struct Case {
        const char* library;
        bool found;
        const char* error;  // a part of the line
    };
    // clang-format off
    const Case png_cases[] = {
        {host::PNG_LIBRARY, true,  ""},
        {"libpng16.so.99",  false, "cannot load libpng: libpng16.so.99: cannot open"},
        {"libz.so.1",       false, "cannot use libpng: libz.so.1 has no png_create_write_struct"},
    };
    const Case zlib_cases[] = {
        {host::ZLIB_LIBRARY, true,  ""},
        {"libz.so.99",       false, "cannot load zlib: libz.so.99: cannot open"},
        {"libm.so.6",        false, "cannot use zlib: libm.so.6 has no deflateInit_"},
    };
    // clang-format on
    for (const Case& c : png_cases) {
        SCOPED_TRACE(c.library);
        host::PngFunctions f;
        std::string error;
        EXPECT_EQ(host::find_png_functions(c.library, f, error), c.found);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // Found: the very functions the library gives; not found: none at all.
        EXPECT_EQ(f.create_write_struct == &png_create_write_struct, c.found);
        EXPECT_EQ(f.write_end == &png_write_end, c.found);
        EXPECT_EQ(f.set_longjmp_fn == nullptr, !c.found);
    }
    for (const Case& c : zlib_cases) {
        SCOPED_TRACE(c.library);
        host::ZlibFunctions f;
        std::string error;
        EXPECT_EQ(host::find_zlib_functions(c.library, f, error), c.found);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(f.deflateInit_ == &deflateInit_, c.found);
        EXPECT_EQ(f.gzclose == &gzclose, c.found);
        EXPECT_EQ(f.deflate == nullptr, !c.found);
    }
    // The run's own: loaded once, the same functions every time.
    std::string error;
    const host::PngFunctions* png = host::png(error);
    ASSERT_NE(png, nullptr) << error;
    EXPECT_EQ(png->write_row, &png_write_row);
    EXPECT_EQ(host::png(error), png);
    const host::ZlibFunctions* zlib = host::zlib(error);
    ASSERT_NE(zlib, nullptr) << error;
    EXPECT_EQ(zlib->gzread, &gzread);
    EXPECT_EQ(host::zlib(error), zlib);
}

// The program starts without them: the dynamic loader, asked what the program needs at start
// (as ldd asks it), names the C library and not libpng or zlib.
TEST(LoadedLibraries, TheProgramStartsWithoutLibpngOrZlib) {
    testing_support::TempDir dir;
    const testing_support::ProgramRun run = testing_support::run_program(
        "", dir.path(), [] { ::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1); });
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("libc.so.6"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libpng"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libz."), std::string::npos) << run.out;
}
