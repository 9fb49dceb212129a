// A fresh machine and world, for the tests and the benchmarks alike.
#pragma once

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

}  // namespace testing_support
