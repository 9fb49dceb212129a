// The PC's random stream in vector lanes, for the stages that compute their draws ahead, in the
// lane toolkit's vector types.
#pragma once

#include <cstdint>

#include "platform/compute/lanes.h"
#include "platform/pc/pc.h"

// Each lane holds a state of the one stream. Stepping every lane by the same jump keeps each lane
// on the stream, so a lane always returns the draw the serial stream returns at a known place.

// The draws of four states, as pc::rand_output gives them for one. After the xor-shift the low
// half of each lane holds the 32 bits to rotate; doubled into the high half, one shift right by
// the rotation leaves the rotated word in the low half.
LANE_INLINE I32x4 LaneOutput(U64x4 s) {
    const U32x8 xs = reinterpret_cast<U32x8>(((s >> 18) ^ s) >> 27);
    const U64x4 twice =
        reinterpret_cast<U64x4>(__builtin_shufflevector(xs, xs, 0, 0, 2, 2, 4, 4, 6, 6));
    const U32x4 low = __builtin_convertvector(twice >> (s >> 59), U32x4);
    return reinterpret_cast<I32x4>(low >> 1);
}

// The draws of eight states, held as two halves of four, in lane order.
LANE_INLINE I32x8 LaneOutput(U64x4 lo, U64x4 hi) {
    return __builtin_shufflevector(LaneOutput(lo), LaneOutput(hi), 0, 1, 2, 3, 4, 5, 6, 7);
}

// The states one draw on.
LANE_INLINE U64x4 LaneStep(U64x4 s) { return s * pc::RAND_MULT + pc::RAND_INC; }

// The states the draws of a jump on.
LANE_INLINE U64x4 LaneStep(U64x4 s, const pc::RandJump& j) { return s * j.mult + j.plus; }

// The eight states of lo and hi one draw on where `mask` is set, and unchanged elsewhere.
LANE_INLINE void LaneStepWhere(I32x8 mask, U64x4& lo, U64x4& hi) {
    const U64x4 mlo = reinterpret_cast<U64x4>(__builtin_convertvector(
        __builtin_shufflevector(mask, mask, 0, 1, 2, 3), I64x4));
    const U64x4 mhi = reinterpret_cast<U64x4>(__builtin_convertvector(
        __builtin_shufflevector(mask, mask, 4, 5, 6, 7), I64x4));
    lo = (LaneStep(lo) & mlo) | (lo & ~mlo);
    hi = (LaneStep(hi) & mhi) | (hi & ~mhi);
}

// The draw the stream gives in state `st`, which moves on by one draw: one lane on its own.
ALWAYS_INLINE int32_t DrawAt(uint64_t& st) {
    const int32_t r = pc::rand_output(st);
    st = st * pc::RAND_MULT + pc::RAND_INC;
    return r;
}
