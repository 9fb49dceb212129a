// The worker pool's thread numbers, by which the stages keep a part's scratch once per thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/compute/threads.h"
#include "tests/support.h"

namespace {

class ThreadIndex : public testing::Test {
protected:
    void TearDown() override { compute::set_threads(1); }
};

// The thread and the thread's number of each part of a job that runs one part on every thread.
struct Seen {
    pthread_t thread;
    int32_t index;
};
std::vector<Seen> one_part_per_thread() {
    std::vector<Seen> seen(static_cast<size_t>(compute::threads()));
    testing_support::on_every_thread([&](int32_t k) {
        seen[static_cast<size_t>(k)] = {pthread_self(), compute::thread_index()};
    });
    return seen;
}

// Every thread of the pool has a number of its own, 0 .. threads - 1, the caller's 0, in the
// parts and outside them, and keeps it from one job to the next.
TEST_F(ThreadIndex, EveryThreadHasItsOwnNumberAndKeepsIt) {
    for (const int32_t threads : {1, 2, 3, 7}) {
        compute::set_threads(threads);
        SCOPED_TRACE(testing::Message() << threads << " threads");
        EXPECT_EQ(compute::thread_index(), 0);
        std::map<int32_t, pthread_t> thread_of;
        for (int32_t job = 0; job < 20; ++job) {
            const std::vector<Seen> seen = one_part_per_thread();
            std::vector<int32_t> parts_of(static_cast<size_t>(threads));
            for (const Seen& s : seen) {
                ASSERT_GE(s.index, 0);
                ASSERT_LT(s.index, threads);
                ++parts_of[static_cast<size_t>(s.index)];
                const auto at = thread_of.emplace(s.index, s.thread).first;
                EXPECT_TRUE(pthread_equal(at->second, s.thread)) << "number " << s.index;
            }
            for (int32_t n = 0; n < threads; ++n)
                EXPECT_EQ(parts_of[static_cast<size_t>(n)], 1) << "job " << job << ", number " << n;
            EXPECT_EQ(seen[0].index, 0);  // part 0 runs on the caller
            EXPECT_TRUE(pthread_equal(seen[0].thread, pthread_self()));
        }
        EXPECT_EQ(compute::thread_index(), 0);
    }
}

// Many parts on a few threads: the parts that share a number ran on one thread, never at once.
TEST_F(ThreadIndex, PartsOfOneNumberNeverRunAtOnce) {
    compute::set_threads(4);
    std::atomic<int32_t> inside[compute::MOST_THREADS] = {};
    std::atomic<int32_t> overlaps{0};
    for (int32_t job = 0; job < 200; ++job)
        compute::parallel_for(32, [&](int32_t) {
            std::atomic<int32_t>& mine = inside[compute::thread_index()];
            if (mine.fetch_add(1) != 0) overlaps.fetch_add(1);
            for (int32_t n = 0; n < 3; ++n) std::this_thread::yield();
            mine.fetch_sub(1);
        });
    EXPECT_EQ(overlaps.load(), 0);
}

// Each thread starts on a run of parts of its own, the same for every job of as many parts: with
// every thread held in its first part until all have one, none has run out of its own yet, so
// the first parts are the first of each run (thread t of 4: part 2 t of 8, part 3 t of 12), and
// no thread takes another's.
TEST_F(ThreadIndex, EachThreadStartsOnARunOfItsOwn) {
    compute::set_threads(4);
    for (const int32_t parts : {8, 12, 8}) {
        SCOPED_TRACE(testing::Message() << parts << " parts");
        const int32_t run = parts / 4;
        std::atomic<int32_t> arrived{0};
        std::atomic<int32_t> first_of[compute::MOST_THREADS];
        for (auto& f : first_of) f = -1;
        compute::parallel_for(parts, [&](int32_t k) {
            std::atomic<int32_t>& mine = first_of[compute::thread_index()];
            int32_t none = -1;
            if (!mine.compare_exchange_strong(none, k)) return;  // not this thread's first part
            arrived.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (arrived.load() < 4 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        });
        ASSERT_EQ(arrived.load(), 4);
        for (int32_t t = 0; t < 4; ++t) EXPECT_EQ(first_of[t].load(), run * t) << "thread " << t;
    }
}

}  // namespace
