// The worker threads that the landscape stages share their work with: a pool started once,
// asleep between jobs, and a fork-join over numbered parts.
//
// A stage cuts its work into parts by a rule of its own that depends only on the part's number
// and the number of parts, never on timing, and each part takes the draws of the random stream
// that the one serial order gives its share (found with pc::rand_state_after). Which thread runs
// which part therefore changes no byte and no draw; with one thread the stages take their serial
// loops, as they did before there were threads.
#pragma once

#include <cstdint>

namespace compute {

// The most threads a run may have (what --threads and VEXORA_THREADS accept: 1 to this).
inline constexpr int32_t MOST_THREADS = 64;
// The default is one thread for each CPU the process may run on, but no more than this: past it
// every thread added takes only a few per cent off a key, while each one takes a CPU from the rest
// of the machine for as long as a key is computed (the figures: doc/speed.md, "The pool's
// settings").
inline constexpr int32_t DEFAULT_THREADS_CAP = 8;

// The threads the stages split their work across, the caller's own included: 1 to MOST_THREADS.
// 1 until set_threads says otherwise.
int32_t threads();

// How many parts a stage cuts its work into: 1 on one thread, else a few for each thread, at most
// MOST_THREADS (the stages keep a part's own arrays for that many). Each thread starts on a run
// of the parts of its own and then takes whatever parts are left, so with more parts than threads
// a thread that wakes late, or shares its CPU with another program, holds up only a small part
// while the others take the rest, and parts of unequal cost even out.
inline constexpr int32_t PARTS_PER_THREAD = 4;
int32_t parts();

// Starts or ends workers so that there are n threads (clamped to 1..MOST_THREADS). Not while a
// job runs. The workers take no signal that the process is sent (those go to the main thread),
// and sleep until the next job; worker k is named "vexora-k". With `bind`, and no more threads
// than usable CPUs, every thread keeps to a CPU of its own among them, the calling thread
// included, until the threads change or the scheduler takes it off that CPU for another thread;
// a child that this process forks may use all of them again.
void set_threads(int32_t n, bool bind = false);

// The CPUs this process may run on (sched_getaffinity), at least 1.
int32_t usable_cpus();

// Which thread runs the calling code: 0 on the thread that hands out the jobs (and on any thread
// outside the pool), 1 .. threads() - 1 on the workers. A part's scratch that is needed only
// while the part runs can be kept once for each thread instead of once for each part: the parts
// a thread takes run one after the other.
int32_t thread_index();

// Runs part(context, k) for k = 0 .. parts - 1, each once, and returns when all are done. Part 0
// runs on the calling thread; every other part on whichever thread takes it first, the caller's
// included, so that no part waits for a given thread. A call from inside a part runs its parts on
// the calling thread one after the other.
void run_parts(int32_t parts, void (*part)(const void* context, int32_t k), const void* context);

// run_parts with any callable that takes the part's number.
template <typename Part>
void parallel_for(int32_t parts, const Part& part) {
    run_parts(
        parts, [](const void* context, int32_t k) { (*static_cast<const Part*>(context))(k); },
        &part);
}

// Where part k of `parts` starts when n items are split into parts as even as can be, in order;
// part k takes share_start(k) .. share_start(k + 1) - 1.
inline int32_t share_start(int32_t k, int32_t parts, int32_t n) {
    return static_cast<int32_t>(static_cast<int64_t>(n) * k / parts);
}

}  // namespace compute
