// The worker pool: threads started once, a job handed to all of them at once, and the caller
// waiting for the last one.
#include "platform/threads.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/notes.h"
#include "platform/options.h"
#include "platform/shown_text.h"

namespace pc {

namespace {

// How long a thread that has just finished a part looks for the next job before it sleeps. The
// stages of one key follow each other within microseconds, and a sleeping thread takes tens of
// them to wake; a few hundred microseconds after the last job of a key every thread sleeps, so
// nothing runs while the program waits for the next key.
constexpr auto SPIN = std::chrono::microseconds(300);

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

    // Lowers the word by one and returns what it holds then; wakes its waiter when that is 0.
    uint32_t count_down() {
        const uint32_t left = value_.fetch_sub(1, std::memory_order_seq_cst) - 1;
        if (left == 0 && sleepers_.load(std::memory_order_seq_cst) != 0)
            ::syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
        return left;
    }

    // Waits until the word no longer holds `old` and returns what it holds then: a short spin
    // when `spin` is set, then asleep.
    uint32_t await_change(uint32_t old, bool spin) {
        if (spin) {
            const auto until = std::chrono::steady_clock::now() + SPIN;
            for (int32_t n = 1;; ++n) {
                const uint32_t now = load();
                if (now != old) return now;
                relax();
                if (n % 64 == 0 && std::chrono::steady_clock::now() > until) break;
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

class Pool {
public:
    Pool() { ::pthread_atfork(nullptr, nullptr, [] { pool().forget_workers(); }); }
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
        if (parts <= 1 || size_ == 1 || running_) {
            for (int32_t k = 0; k < parts; ++k) part(context, k);
            return;
        }
        running_ = true;
        part_ = part;
        context_ = context;
        parts_ = parts;
        pending_.store(static_cast<uint32_t>(size_ - 1));
        generation_.store(generation_.load() + 1);
        part(context, 0);
        for (int32_t k = size_; k < parts; ++k) part(context, k);
        for (uint32_t left = pending_.load(); left != 0;) left = pending_.await_change(left, spin_);
        running_ = false;
    }

private:
    static void* worker_main(void* index) {
        const int32_t k = static_cast<int32_t>(reinterpret_cast<intptr_t>(index));
        char name[16];
        std::snprintf(name, sizeof name, "vexora-%d", static_cast<int>(k));
        ::pthread_setname_np(::pthread_self(), name);
        pool().settle(k);
        pool().work(k);
        return nullptr;
    }

    // A bound thread keeps to a CPU of its own, the caller's thread to the first: the scheduler
    // may otherwise leave a thread that it wakes on the CPU of the one that woke it, and keep
    // two threads on one CPU for many milliseconds while another CPU stays idle. The CPUs are
    // counted from the one the caller runs on, so that two runs at once overlap less.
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

    void work(int32_t index) {
        uint32_t seen = first_generation_;
        for (;;) {
            seen = generation_.await_change(seen, spin_);
            if (stop_) return;
            if (index < parts_) part_(context_, index);
            pending_.count_down();
        }
    }

    void start_workers(int32_t n, bool bind) {
        list_cpus();
        // Spinning only pays while every thread has a CPU of its own; beyond that a spinning
        // thread takes the time of the one it waits for.
        spin_ = n <= cpus_;
        bound_ = bind && n > 1 && spin_;
        settle(0);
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
    cpu_set_t allowed_{};             // the CPUs the process may use
    int32_t cpu_list_[MOST_THREADS] = {};
    int32_t cpus_ = 0;
    int32_t size_ = 1;
    bool running_ = false;  // a job is being run: calls from inside a part run in place
    bool spin_ = false;
    bool bound_ = false;    // every thread on a CPU of its own
    int32_t first_cpu_ = 0;
    // The job. Written by the caller before generation_ moves on, read by the workers after they
    // see it move.
    void (*part_)(const void*, int32_t) = nullptr;
    const void* context_ = nullptr;
    int32_t parts_ = 0;
    bool stop_ = false;
    uint32_t first_generation_ = 0;
    // The caller's and the workers' words on lines of their own: the workers look at the one
    // while the caller waits on the other.
    alignas(64) Signal generation_;  // one step for every job
    alignas(64) Signal pending_;     // workers still at the job
};

Pool& Pool::pool() {
    static Pool the_pool;
    return the_pool;
}

}  // namespace

int32_t threads() { return Pool::pool().size(); }

void set_threads(int32_t n, bool bind) { Pool::pool().resize(n, bind); }

int32_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int32_t n = CPU_COUNT(&set);
    return n < 1 ? 1 : n;
}

int32_t parse_thread_count(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    int32_t n = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + (*c - '0');
        if (n > MOST_THREADS) return 0;
    }
    return n;
}

int32_t thread_count_for(int32_t option, const char* variable, int32_t cpus) {
    if (option >= 1 && option <= MOST_THREADS) return option;
    if (const int32_t n = parse_thread_count(variable); n > 0) return n;
    if (cpus < 1) return 1;
    return cpus < DEFAULT_THREADS_CAP ? cpus : DEFAULT_THREADS_CAP;
}

void start_threads(int32_t option) {
    // A value that cannot be used is said at the end; the threads are the default ones. Set
    // empty, the variable counts as not set.
    const char* variable = std::getenv("VEXORA_THREADS");
    if (option == 0 && variable != nullptr && *variable != '\0' && parse_thread_count(variable) == 0)
        note_at_end("%s: VEXORA_THREADS takes a number from 1 to %d, not '%s'; the default "
                    "was used", program_name(), MOST_THREADS, shown_text(variable).c_str());
#if defined(VEXORA_PLAIN)
    // The plain build, the yardstick of the speed work, computes on one thread.
    (void)option;
    set_threads(1);
    return;
#endif
    set_threads(thread_count_for(option, variable, usable_cpus()), true);
}

void run_parts(int32_t parts, void (*part)(const void*, int32_t), const void* context) {
    Pool::pool().run(parts, part, context);
}

}  // namespace pc
