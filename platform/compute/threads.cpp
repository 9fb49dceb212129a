// The worker pool: threads started once, a job handed to all of them at once, and the caller
// waiting for the last one.
#include "platform/compute/threads.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace compute {

namespace {

thread_local int32_t this_thread_index = 0;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The longest a worker looks for the next job after one, and the longest the caller looks for
// the last parts to end before either sleeps in the kernel. A sleeping thread takes from tens to
// hundreds of microseconds to wake, but every microsecond spun is processor time taken from the
// rest of the machine, and on a busy CPU it is taken from the very thread that is waited for.
// The workers' spin catches the jobs that follow each other at once (the passes of a new map);
// once parts are taken by whoever is free, longer spins gained nothing measurable and cost
// processor time (doc/speed.md, "The pool's settings").
constexpr int64_t MOST_WORKER_SPIN_NS = 20'000;
constexpr int64_t MOST_CALLER_SPIN_NS = 200'000;

// Whether the scheduler has taken the CPU from this thread for another since the last time the
// thread asked: then the CPUs are shared with more runnable threads than there are, and a thread
// that spins only takes its turn from another, maybe the one it waits for.
bool preempted_since_asked() {
    thread_local long last = 0;
    struct rusage usage {};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return false;
    const bool preempted = usage.ru_nivcsw != last;
    last = usage.ru_nivcsw;
    return preempted;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A word that threads wait on to change, asleep in the kernel once a short spin has not seen it
// change, and that is only woken through the kernel when someone sleeps on it.
class Signal {
public:
    uint32_t load() const { return value_.load(std::memory_order_acquire); }

    // Sets the word and wakes every thread that waits on it.
    void store(uint32_t v) {
        value_.store(v, std::memory_order_seq_cst);
        // A waiter counts itself before it looks at the word a last time, so either it sees
        // the new value or this sees it counted.
        if (sleepers_.load(std::memory_order_seq_cst) != 0)
            ::syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    }

    // Lowers the word by n and returns what it holds then; wakes its waiter when that is 0.
    uint32_t count_down(uint32_t n = 1) {
        const uint32_t left = value_.fetch_sub(n, std::memory_order_seq_cst) - n;
        if (left == 0 && sleepers_.load(std::memory_order_seq_cst) != 0)
            ::syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
        return left;
    }

    // Waits until the word no longer holds `old` and returns what it holds then: spinning for up
    // to `spin_ns`, then asleep.
    uint32_t await_change(uint32_t old, int64_t spin_ns) {
        if (spin_ns > 0) {
            const int64_t until = now_ns() + spin_ns;
            for (int32_t n = 1;; ++n) {
                const uint32_t now = load();
                if (now != old) return now;
                relax();
                if (n % 32 == 0 && now_ns() > until) break;
            }
        }
        for (;;) {
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            if (value_.load(std::memory_order_seq_cst) == old)
                ::syscall(SYS_futex, word(), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
            const uint32_t now = load();
            if (now != old) return now;
        }
    }

private:
    uint32_t* word() { return reinterpret_cast<uint32_t*>(&value_); }
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

    std::atomic<uint32_t> value_{0};
    std::atomic<uint32_t> sleepers_{0};
};

// The parts of a job are not handed to threads for good: every thread, the caller first, takes
// parts until none is left, and a thread that has run out of its own takes the others' next ones.
// A worker that wakes late, or whose CPU is busy with another program, then holds up at most the
// part it took, and only when it took one; the caller never waits for a thread that has not
// started.
//
// But each thread starts on a run of parts of its own, the same run for every job of the same
// number of parts (thread t: the t-th of as many even runs as there are threads; a thread may
// have none when there are fewer parts than threads): the stages cut
// their work by lines of the grid, so a thread meets the lines that it read and wrote in the
// job before still in its own cache, where parts taken from one shared counter put every line
// on another CPU from one job to the next (the twenty keys on 8 CPUs: 7 % less processor time
// and 8 % less time; doc/speed.md, "The pool's settings").
//
// Each run's word: the job's number in the high half, the number of parts and how many of the
// run's parts are taken in the low half. A part is taken by a compare-and-swap, which succeeds
// only while the word still names the job and a part of the run is left, so a thread that comes
// from an older job takes nothing of the new one by mistake, and the job (function, context)
// that it reads after taking a part stays in place until that part is done.
constexpr uint64_t pack(uint32_t job, uint32_t parts, uint32_t next) {
    return static_cast<uint64_t>(job) << 32 | static_cast<uint64_t>(parts) << 16 | next;
}
constexpr uint32_t MOST_PARTS_TAKEN = 0xFFFF;

class Pool {
public:
    Pool() {
        ::pthread_atfork(nullptr, nullptr, [] { pool().forget_workers(); });
    }
    ~Pool() { resize(1, false); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    static Pool& pool();

    int32_t size() const { return size_; }

    void resize(int32_t n, bool bind) {
        if (n < 1) n = 1;
        if (n > MOST_THREADS) n = MOST_THREADS;
        if ((n == size_ && bind == bound_) || running_) return;
        stop_workers();
        start_workers(n, bind);
    }

    void run(int32_t parts, void (*part)(const void*, int32_t), const void* context) {
        if (parts <= 1 || size_ == 1 || running_ ||
            parts > static_cast<int32_t>(MOST_PARTS_TAKEN)) {
            for (int32_t k = 0; k < parts; ++k) part(context, k);
            return;
        }
        const int64_t start = now_ns();
        running_ = true;
        part_ = part;
        context_ = context;
        pending_.store(static_cast<uint32_t>(parts));
        set_worker_spin(start);
        // Part 0 is the caller's: it is running already, while a worker may still be waking.
        const uint32_t job = generation_.load() + 1;
        for (int32_t t = 0; t < size_; ++t)
            run_[t].word.store(pack(job, static_cast<uint32_t>(parts), t == 0 ? 1 : 0),
                               std::memory_order_release);
        generation_.store(job);
        part(context, 0);
        int64_t own = now_ns() - start;
        int32_t own_parts = 1;
        for (int32_t k; (k = take(0, job)) >= 0; ++own_parts) {
            const int64_t before = now_ns();
            part(context, k);
            own += now_ns() - before;
        }
        pending_.count_down(static_cast<uint32_t>(own_parts));
        // The parts left are running on workers, each begun at most a part's time ago.
        int64_t spin = own / own_parts;
        if (preempted_since_asked()) {
            spin = 0;
            if (caller_bound_) {
                ::sched_setaffinity(0, sizeof allowed_, &allowed_);
                caller_bound_ = false;
            }
        }
        if (spin > MOST_CALLER_SPIN_NS) spin = 0;  // against parts that long a wake costs little
        for (uint32_t left = pending_.load(); left != 0;) left = pending_.await_change(left, spin);
        last_part_ns_ = own / own_parts;
        last_end_ns_ = now_ns();
        running_ = false;
    }

private:
    // The next part of job `job` for thread `self`: of its own run while one is left, then of
    // the runs after it in turn; -1 when none is left (or the job is over).
    int32_t take(int32_t self, uint32_t job) {
        for (int32_t d = 0; d < size_; ++d) {
            const int32_t t = self + d < size_ ? self + d : self + d - size_;
            const int32_t k = take_from_run(t, job);
            if (k >= 0) return k;
        }
        return -1;
    }

    // Where thread t's run of `parts` parts starts; thread 0's, which begins with the caller's part
    // 0, is never empty.
    int32_t run_start(int32_t t, int32_t parts) const {
        return static_cast<int32_t>((static_cast<int64_t>(parts) * t + size_ - 1) / size_);
    }

    // The next part of thread t's run of job `job`, or -1.
    int32_t take_from_run(int32_t t, uint32_t job) {
        std::atomic<uint64_t>& run = run_[t].word;
        uint64_t word = run.load(std::memory_order_acquire);
        for (;;) {
            if (static_cast<uint32_t>(word >> 32) != job) return -1;
            const int32_t parts = static_cast<int32_t>(static_cast<uint32_t>(word >> 16) & 0xFFFF);
            const int32_t k = run_start(t, parts) + static_cast<int32_t>(word & 0xFFFF);
            if (k >= run_start(t + 1, parts)) return -1;
            if (run.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
                return k;
        }
    }

    // How long the workers look for the next job after this one: about as long as the pause
    // before this one lasted, when that was short, so that a stage's jobs in quick succession
    // find the workers awake; nothing when it was long (the program waited for a key, or the
    // caller worked alone for a while), since spinning then would only burn processor time. Never
    // longer than a part lasted, so spinning costs at most about what the parts gained.
    void set_worker_spin(int64_t start) {
        const int64_t pause = start - last_end_ns_;
        int64_t most = last_part_ns_ < MOST_WORKER_SPIN_NS ? last_part_ns_ : MOST_WORKER_SPIN_NS;
        int64_t spin = 0;
        if (pause <= most) {
            spin = 2 * pause + 2'000;
            if (spin > most) spin = most;
        }
        worker_spin_ns_.store(spin, std::memory_order_relaxed);
    }

    static void* worker_main(void* index) {
        const int32_t k = static_cast<int32_t>(reinterpret_cast<intptr_t>(index));
        this_thread_index = k;
        char name[16];
        std::snprintf(name, sizeof name, "vexora-%d", static_cast<int>(k));
        ::pthread_setname_np(::pthread_self(), name);
        pool().settle(k);
        preempted_since_asked();  // counts from here
        pool().work();
        return nullptr;
    }

    // A bound thread keeps to a CPU of its own, the caller's thread to the first: the scheduler
    // may otherwise wake a worker on the CPU of the thread that woke it, and keep both there
    // while another CPU idles. The CPUs are counted from the one the caller runs on, so that two
    // runs at once overlap less. But a thread bound to a CPU that another program keeps busy
    // waits there for its turn, so a bound thread that the scheduler takes off its CPU for
    // another lets itself run on any CPU from then on.
    void settle(int32_t k) {
        if (!bound_) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_list_[(first_cpu_ + k) % cpus_], &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }

    void list_cpus() {
        cpus_ = 0;
        first_cpu_ = 0;
        CPU_ZERO(&allowed_);
        if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
        const int here = ::sched_getcpu();
        for (int32_t c = 0; c < CPU_SETSIZE && cpus_ < MOST_THREADS; ++c)
            if (CPU_ISSET(c, &allowed_)) {
                if (c == here) first_cpu_ = cpus_;
                cpu_list_[cpus_++] = c;
            }
    }

    void unbind_caller() {
        if (bound_) ::sched_setaffinity(0, sizeof allowed_, &allowed_);
        bound_ = false;
    }

    void work() {
        const int32_t self = this_thread_index;
        uint32_t seen = first_generation_;
        bool spin_now = false, bound_here = bound_;
        for (;;) {
            seen = generation_.await_change(
                seen, spin_now ? worker_spin_ns_.load(std::memory_order_relaxed) : 0);
            if (stop_) return;
            for (int32_t k; (k = take(self, seen)) >= 0;) {
                part_(context_, k);
                pending_.count_down();
            }
            const bool preempted = preempted_since_asked();
            spin_now = spin_ && !preempted;
            if (preempted && bound_here) {
                ::sched_setaffinity(0, sizeof allowed_, &allowed_);
                bound_here = false;
            }
        }
    }

    void start_workers(int32_t n, bool bind) {
        list_cpus();
        // Spinning only pays while every thread has a CPU of its own; beyond that a spinning
        // thread takes the time of the one it waits for.
        spin_ = n <= cpus_;
        bound_ = bind && n > 1 && spin_;
        caller_bound_ = bound_;
        settle(0);
        preempted_since_asked();
        stop_ = false;
        first_generation_ = generation_.load();
        // The workers keep every signal that the process is sent blocked, so that those reach
        // the main thread and interrupt its waits; a fault of the worker's own still ends it.
        sigset_t all, old;
        sigfillset(&all);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, sig);
        ::pthread_sigmask(SIG_BLOCK, &all, &old);
        size_ = 1;
        for (int32_t k = 1; k < n; ++k) {
            if (::pthread_create(&workers_[k], nullptr, worker_main,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(k))) != 0)
                break;  // the threads there are do the work
            size_ = k + 1;
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    void stop_workers() {
        if (size_ == 1) return;
        stop_ = true;
        generation_.store(generation_.load() + 1);
        for (int32_t k = 1; k < size_; ++k) ::pthread_join(workers_[k], nullptr);
        size_ = 1;
        unbind_caller();
    }

    // In the child of a fork only the forking thread goes on: the workers are no more, and a
    // program that it starts may use every CPU that this one might.
    void forget_workers() {
        size_ = 1;
        running_ = false;
        unbind_caller();
    }

    pthread_t workers_[MOST_THREADS] = {};
    cpu_set_t allowed_{};  // the CPUs the process may use
    int32_t cpu_list_[MOST_THREADS] = {};
    int32_t cpus_ = 0;
    int32_t size_ = 1;
    bool running_ = false;  // a job is being run: calls from inside a part run in place
    bool spin_ = false;
    bool bound_ = false;  // every thread on a CPU of its own, until it is taken off it
    bool caller_bound_ = false;
    int32_t first_cpu_ = 0;
    // The caller's own record of the jobs: when the last one ended, and how long its parts took
    // on the caller's thread, on average.
    int64_t last_end_ns_ = 0;
    int64_t last_part_ns_ = 0;
    // The job. Written by the caller before the runs' words name it, read by a worker after it
    // took a part.
    void (*part_)(const void*, int32_t) = nullptr;
    const void* context_ = nullptr;
    std::atomic<bool> stop_{false};  // read by workers that may have taken no part of the last job
    uint32_t first_generation_ = 0;
    // The caller's and the workers' words on lines of their own.
    alignas(64) Signal generation_;  // one step for every job: wakes the workers
    // Each thread's run of parts: the job, its parts and how many of the run are taken (pack).
    struct alignas(64) Run {
        std::atomic<uint64_t> word{0};
    };
    Run run_[MOST_THREADS];
    alignas(64) Signal pending_;  // parts not done yet
    alignas(64) std::atomic<int64_t> worker_spin_ns_{0};
};

Pool& Pool::pool() {
    static Pool the_pool;
    return the_pool;
}

}  // namespace

int32_t threads() { return Pool::pool().size(); }

int32_t parts() {
    const int32_t n = Pool::pool().size();
    if (n == 1) return 1;
    return n * PARTS_PER_THREAD < MOST_THREADS ? n * PARTS_PER_THREAD : MOST_THREADS;
}

int32_t thread_index() { return this_thread_index; }

void set_threads(int32_t n, bool bind) { Pool::pool().resize(n, bind); }

int32_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int32_t n = CPU_COUNT(&set);
    return n < 1 ? 1 : n;
}

void run_parts(int32_t parts, void (*part)(const void*, int32_t), const void* context) {
    Pool::pool().run(parts, part, context);
}

}  // namespace compute
