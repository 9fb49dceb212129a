// Whether this processor can run the lane loops, and the switch that picks them.
#include "platform/compute/lanes.h"

namespace {

bool LanesAvailable() {
#if defined(VEXORA_PLAIN)
    return false;  // the plain build: the plain loops only, everywhere
#elif defined(__x86_64__)
    __builtin_cpu_init();  // may run before main, ahead of the library's own start-up
    return __builtin_cpu_supports("avx2");
#elif defined(__wasm_simd128__)
    return true;  // the page's vector build: the loader starts it only where the browser has them
#else
    return false;
#endif
}

}  // namespace

namespace compute {

const bool lanes_available = LanesAvailable();
bool lanes_on = lanes_available;
#if defined(__wasm__) && !defined(__wasm_simd128__)
bool along_lines = true;
#else
bool along_lines = false;
#endif

}  // namespace compute
