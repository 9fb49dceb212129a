// The page computes on the one thread it has: every part of a stage runs in turn on it, which
// gives the same bytes as any number of workers would.
#include "platform/compute/threads.h"

namespace compute {

int32_t threads() { return 1; }

int32_t parts() { return 1; }

void set_threads(int32_t, bool) {}

int32_t usable_cpus() { return 1; }

int32_t thread_index() { return 0; }

void run_parts(int32_t parts, void (*part)(const void*, int32_t), const void* context) {
    for (int32_t k = 0; k < parts; ++k) part(context, k);
}

}  // namespace compute
