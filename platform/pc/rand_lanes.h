// The PC's random stream in vector lanes, for the stages that compute their draws ahead, in the
// lane toolkit's vector types.
#pragma once

#include <cstdint>

#include "platform/compute/lanes.h"
#include "platform/pc/pc.h"

namespace pc {

// Each lane holds a state of the one stream. Stepping every lane by the same jump keeps each lane
// on the stream, so a lane always returns the draw the serial stream returns at a known place.

#if defined(__wasm_simd128__)
// The draws of the 32-bit words x rotated right by rot (0..31), lane by lane. WebAssembly shifts
// every lane by the same amount; a shift by lane is taken apart into single values. So the
// rotation is a multiplication: rotating x right by r is rotating it left by k = (32 - r) mod 32,
// and the 64-bit product x 2^k holds x rotated left by k as its two halves or-ed together. 2^k is
// one byte looked up from a table of 1 << (k mod 8), byte k / 8 of its lane: that byte's index
// k - 8 j is 0..7, every other byte's lies outside the table's bits or outside the table, and a
// look-up outside the table gives 0.
LANE_INLINE compute::I32x4 RotatedDraw(compute::U32x4 x, compute::U32x4 rot) {
    const compute::U32x4 k = (32 - rot) & 31;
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
}
#endif

// The draws of four states, as pc::rand_output gives them for one. After the xor-shift the low
// half of each lane holds the 32 bits to rotate; doubled into the high half, one shift right by
// the rotation leaves the rotated word in the low half. (The page's vector build rotates by
// RotatedDraw.)
LANE_INLINE compute::I32x4 LaneOutput(compute::U64x4 s) {
    const compute::U32x8 xs = reinterpret_cast<compute::U32x8>(((s >> 18) ^ s) >> 27);
#if defined(__wasm_simd128__)
    const compute::U32x8 top = reinterpret_cast<compute::U32x8>(s >> 59);
    return RotatedDraw(LANE_SHUFFLE(xs, xs, 0, 2, 4, 6), LANE_SHUFFLE(top, top, 0, 2, 4, 6));
#endif
    const compute::U64x4 twice =
        reinterpret_cast<compute::U64x4>(LANE_SHUFFLE(xs, xs, 0, 0, 2, 2, 4, 4, 6, 6));
    const compute::U32x4 low = __builtin_convertvector(twice >> (s >> 59), compute::U32x4);
    return reinterpret_cast<compute::I32x4>(low >> 1);
}

#if defined(__wasm_simd128__)
// Four states held as their low and high words, four lanes each. WebAssembly's 64-bit multiply
// of two lanes is three 32-bit ones put together, twice for four states; in words one widening
// multiply of the low words and two plain ones of the cross terms step all four, and the draw
// needs no shuffle.
struct LaneWords {
    compute::U32x4 lo, hi;
};

// A jump's multiplier and increment as words in every lane, and the increment's low word with its
// top bit turned over, for the carry: WebAssembly compares unsigned lanes in several instructions,
// signed ones in one, and turning over the top bits of both words makes the one the other.
struct LaneWordsJump {
    compute::U32x4 mult_lo, mult_hi, plus_lo, plus_hi;
    compute::I32x4 plus_lo_turned;
};

LANE_INLINE LaneWords LaneWordsOf(compute::U64x4 s) {
    const compute::U32x8 w = reinterpret_cast<compute::U32x8>(s);
    compute::U32x4 lo = LANE_SHUFFLE(w, w, 0, 2, 4, 6), hi = LANE_SHUFFLE(w, w, 1, 3, 5, 7);
    // Left to themselves the compiler sees the words of 64-bit lanes again and steps those.
    __asm__("" : "+r"(lo), "+r"(hi));
    return {lo, hi};
}

LANE_INLINE LaneWordsJump LaneWordsOf(const pc::RandJump& j) {
    return {compute::U32x4{} + static_cast<uint32_t>(j.mult),
            compute::U32x4{} + static_cast<uint32_t>(j.mult >> 32),
            compute::U32x4{} + static_cast<uint32_t>(j.plus),
            compute::U32x4{} + static_cast<uint32_t>(j.plus >> 32),
            compute::I32x4{} + static_cast<int32_t>(static_cast<uint32_t>(j.plus) ^ 0x80000000u)};
}

// The states the draws of a jump on: the low words' 64-bit products, their high words added to
// the cross terms' low words, and the increment with the carry out of the low words.
LANE_INLINE LaneWords LaneStep(LaneWords s, const LaneWordsJump& j) {
    v128_t lo = reinterpret_cast<v128_t>(s.lo), mult = reinterpret_cast<v128_t>(j.mult_lo);
    // A multiplier the compiler knows to be one value in every lane it widens to 64-bit lanes and
    // multiplies those.
    __asm__("" : "+r"(lo), "+r"(mult));
    const compute::U32x4 first =
        reinterpret_cast<compute::U32x4>(wasm_u64x2_extmul_low_u32x4(lo, mult));
    const compute::U32x4 last =
        reinterpret_cast<compute::U32x4>(wasm_u64x2_extmul_high_u32x4(lo, mult));
    compute::U32x4 low = LANE_SHUFFLE(first, last, 0, 2, 4, 6) + j.plus_lo;
    const compute::U32x4 carry = reinterpret_cast<compute::U32x4>(
        reinterpret_cast<compute::I32x4>(low ^ 0x80000000u) < j.plus_lo_turned);
    compute::U32x4 high = LANE_SHUFFLE(first, last, 1, 3, 5, 7) + s.hi * j.mult_lo +
                          s.lo * j.mult_hi + j.plus_hi - carry;
    __asm__("" : "+r"(low), "+r"(high));
    return {low, high};
}

// The draws of four states in words: of the xor-shift's word (bits 27..58 of s ^ s >> 18) the
// low word's shifted half reaches only below bit 27, so it drops out.
LANE_INLINE compute::I32x4 LaneOutput(LaneWords s) {
    const compute::U32x4 x = ((s.lo ^ (s.hi << 14)) >> 27) | ((s.hi ^ (s.hi >> 18)) << 5);
    return RotatedDraw(x, s.hi >> 27);
}
#endif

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
