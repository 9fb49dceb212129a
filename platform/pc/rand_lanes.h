// The PC's random stream in vector lanes, for the stages that compute their draws ahead, in the
// lane toolkit's vector types.
#pragma once

#include <cstdint>

#include "platform/compute/lanes.h"
#include "platform/pc/pc.h"

namespace pc {

// Each lane holds a state of the one stream. Stepping every lane by the same jump keeps each lane
// on the stream, so a lane always returns the draw the serial stream returns at a known place.

// The draws of four states, as pc::rand_output gives them for one. After the xor-shift the low
// half of each lane holds the 32 bits to rotate; doubled into the high half, one shift right by
// the rotation leaves the rotated word in the low half.
//
// WebAssembly shifts every lane by the same amount; a shift by lane is taken apart into single
// values. There the rotation is a multiplication instead: rotating x right by r is rotating it
// left by k = (32 - r) mod 32, and the 64-bit product x 2^k holds x rotated left by k as its two
// halves or-ed together. 2^k is one byte looked up from a table of 1 << (k mod 8), byte k / 8 of
// its lane: that byte's index k - 8 j is 0..7, every other byte's lies outside the table's bits or
// outside the table, and a look-up outside the table gives 0.
LANE_INLINE compute::I32x4 LaneOutput(compute::U64x4 s) {
    const compute::U32x8 xs = reinterpret_cast<compute::U32x8>(((s >> 18) ^ s) >> 27);
#if defined(__wasm_simd128__)
    const compute::U32x8 top = reinterpret_cast<compute::U32x8>(s >> 59);
    const compute::U32x4 x = LANE_SHUFFLE(xs, xs, 0, 2, 4, 6);
    const compute::U32x4 k = (32 - LANE_SHUFFLE(top, top, 0, 2, 4, 6)) & 31;
    const v128_t bits = wasm_u8x16_const(1, 2, 4, 8, 16, 32, 64, 128, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t place = wasm_u8x16_const(0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24);
    const v128_t power =
        wasm_i8x16_swizzle(bits, wasm_i8x16_sub(reinterpret_cast<v128_t>(k * 0x01010101u), place));
    const v128_t vx = reinterpret_cast<v128_t>(x);
    const v128_t high = wasm_i32x4_shuffle(wasm_u64x2_extmul_low_u32x4(vx, power),
                                           wasm_u64x2_extmul_high_u32x4(vx, power), 1, 3, 5, 7);
    const compute::U32x4 rotated =
        reinterpret_cast<compute::U32x4>(wasm_i32x4_mul(vx, power) | high);
    return reinterpret_cast<compute::I32x4>(rotated >> 1);
#endif
    const compute::U64x4 twice =
        reinterpret_cast<compute::U64x4>(LANE_SHUFFLE(xs, xs, 0, 0, 2, 2, 4, 4, 6, 6));
    const compute::U32x4 low = __builtin_convertvector(twice >> (s >> 59), compute::U32x4);
    return reinterpret_cast<compute::I32x4>(low >> 1);
}

// The draws of eight states, held as two halves of four, in lane order.
LANE_INLINE compute::I32x8 LaneOutput(compute::U64x4 lo, compute::U64x4 hi) {
    return LANE_SHUFFLE(LaneOutput(lo), LaneOutput(hi), 0, 1, 2, 3, 4, 5, 6, 7);
}

#if defined(__x86_64__)
// The draws of sixteen states held as two halves of eight in AVX-512's registers, in lane order
// (LANE_WIDE_TARGET code alone).
LANE_WIDE_INLINE compute::I32x16 LaneOutput(compute::U64x8 lo, compute::U64x8 hi) {
    const compute::U32x16 xlo = reinterpret_cast<compute::U32x16>(((lo >> 18) ^ lo) >> 27);
    const compute::U32x16 xhi = reinterpret_cast<compute::U32x16>(((hi >> 18) ^ hi) >> 27);
    const compute::U64x8 twice_lo = reinterpret_cast<compute::U64x8>(
        LANE_SHUFFLE(xlo, xlo, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14));
    const compute::U64x8 twice_hi = reinterpret_cast<compute::U64x8>(
        LANE_SHUFFLE(xhi, xhi, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14));
    const compute::U32x16 rot_lo = reinterpret_cast<compute::U32x16>(twice_lo >> (lo >> 59));
    const compute::U32x16 rot_hi = reinterpret_cast<compute::U32x16>(twice_hi >> (hi >> 59));
    const compute::U32x16 low =
        LANE_SHUFFLE(rot_lo, rot_hi, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return reinterpret_cast<compute::I32x16>(low >> 1);
}

// Eight states in one of AVX-512's registers the draws of a jump on.
LANE_WIDE_INLINE compute::U64x8 LaneStep(compute::U64x8 s, const pc::RandJump& j) {
    return s * j.mult + j.plus;
}
#endif

// The states one draw on.
LANE_INLINE compute::U64x4 LaneStep(compute::U64x4 s) { return s * pc::RAND_MULT + pc::RAND_INC; }

// The states the draws of a jump on.
LANE_INLINE compute::U64x4 LaneStep(compute::U64x4 s, const pc::RandJump& j) {
    return s * j.mult + j.plus;
}

// The eight states of lo and hi one draw on where `mask` is set, and unchanged elsewhere.
LANE_INLINE void LaneStepWhere(compute::I32x8 mask, compute::U64x4& lo, compute::U64x4& hi) {
    const compute::U64x4 mlo = reinterpret_cast<compute::U64x4>(
        __builtin_convertvector(LANE_SHUFFLE(mask, mask, 0, 1, 2, 3), compute::I64x4));
    const compute::U64x4 mhi = reinterpret_cast<compute::U64x4>(
        __builtin_convertvector(LANE_SHUFFLE(mask, mask, 4, 5, 6, 7), compute::I64x4));
    lo = (LaneStep(lo) & mlo) | (lo & ~mlo);
    hi = (LaneStep(hi) & mhi) | (hi & ~mhi);
}

// The draw the stream gives in state `st`, which moves on by one draw: one lane on its own.
ALWAYS_INLINE int32_t DrawAt(uint64_t& st) {
    const int32_t draw = pc::rand_output(st);
    st = st * pc::RAND_MULT + pc::RAND_INC;
    return draw;
}

}  // namespace pc
