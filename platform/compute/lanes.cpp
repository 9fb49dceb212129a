// Whether this processor can run the lane loops, and the switch that picks them.
#include "platform/compute/lanes.h"

// (This C library's header writes C's _Bool, which g++ takes in C++ and clang++ does not: the
// programs built with clang++ ask the processor.)
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define VEXORA_GLIBC_CPU_FEATURES 1
#endif

namespace {

bool LanesAvailable() {
#if defined(VEXORA_PLAIN)
    return false;  // the plain build: the plain loops only, everywhere
#elif defined(VEXORA_GLIBC_CPU_FEATURES)
    // What the C library found out about the processor as it started: asking the processor
    // again (__builtin_cpu_supports) takes some twenty CPUID instructions, and in a virtual
    // machine each of them traps to the host, 50-80 us in every run.
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__)
    __builtin_cpu_init();  // may run before main, ahead of the library's own start-up
    return __builtin_cpu_supports("avx2");
#elif defined(__wasm_simd128__)
    return true;  // the page's vector build: the loader starts it only where the browser has them
#else
    return false;
#endif
}

bool WideLanesAvailable() {
#if defined(VEXORA_PLAIN)
    return false;
#elif defined(VEXORA_GLIBC_CPU_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(AVX512F) &&
           CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX512DQ);
#elif defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
#else
    return false;
#endif
}

}  // namespace

namespace compute {

const bool lanes_available = LanesAvailable();
bool lanes_on = lanes_available;
const bool wide_lanes_available = WideLanesAvailable();
bool wide_lanes_on = wide_lanes_available;
#if defined(__wasm__) && !defined(__wasm_simd128__)
bool along_lines = true;
#else
bool along_lines = false;
#endif

}  // namespace compute
