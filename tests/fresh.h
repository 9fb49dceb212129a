// A fresh machine and world, for the tests and the benchmarks alike.
#pragma once

#include <cstdint>
#include <cstring>

#include "control/control.h"
#include "platform/host/safe_file.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "present/terrain.h"
#include "world/world.h"

namespace testing_support {

// Every value of the world state back to its value at program start.
inline void reset_world() {
    ResetVals();
    rendmd = START_RENDMD;
    vomode = START_VOMODE;
    frstmp = START_FRSTMP;
    fno = START_FNO;
    std::memcpy(fname, START_FNAME, sizeof fname);
    keychr = 0;
    ldx = ldy = 0;
    pp = 0;
    r = {};
    std::memset(MAP, 0, sizeof MAP);
    std::memset(CLR, 0, sizeof CLR);
    std::memset(FNL, 0, sizeof FNL);
    std::memset(OPT, 0, sizeof OPT);
    std::memset(scrbuf, 0, sizeof scrbuf);
    std::memset(palette, 0, sizeof palette);
    terrain_on = 0;
    terrain_error_cm = DEF_TERRAIN_ERROR_CM;
}

// Everything back to program start: world state, adapter, keyboard queue, random stream.
inline void fresh_machine() {
    reset_world();
    pc::adapter_reset();
    pc::set_key_source(pc::KeySource::queue);
    pc::set_poll_hook(nullptr);
    pc::set_wait_hook(nullptr);
    host::file_ops = host::SYSTEM_FILE_OPS;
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
