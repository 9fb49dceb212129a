// A fresh machine and world, for the tests and the benchmarks alike.
#pragma once

#include <cstdint>

#include "control/world.h"
#include "platform/adapter.h"
#include "platform/pc.h"

namespace testing_support {

// Everything back to program start: world state, adapter, keyboard queue, random stream.
inline void fresh_machine() {
    WorldReset();
    pc::adapter_reset();
    pc::set_key_source(pc::KeySource::queue);
    pc::set_poll_hook(nullptr);
    pc::rand_reset();
    scrptr = const_cast<uint8_t*>(pc::adapter().frame);
}

// A well-mixed 32-bit hash of a number, for crafting varied but repeatable test landscapes.
inline uint32_t Mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

}  // namespace testing_support
