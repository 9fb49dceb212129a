// The random stream in vector lanes, and an exact vector remainder: what the landscape stages use
// to take their draws and remainders fast without changing one of them.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// Four states of the one stream side by side. Stepping every lane by the same jump keeps each
// lane on the stream, so a lane always returns the draw the serial stream returns at a known
// place. GCC lowers these vector operations to AVX2 where a function is built for it; vectors go
// by reference, since passing them by value would tie the calling convention to AVX.
typedef uint64_t U64x4 __attribute__((vector_size(32)));
typedef double F64x4 __attribute__((vector_size(32)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef int8_t I8x8 __attribute__((vector_size(8)));
typedef int8_t I8x16 __attribute__((vector_size(16)));
typedef int8_t I8x32 __attribute__((vector_size(32)));

#define LANE_INLINE inline __attribute__((always_inline))

// The functions with lane loops are built for AVX2. They run only where the machine has it
// (lanes_available); everywhere else each stage takes its plain loops, which give the same
// bytes and draws. Tests switch lanes_on to compare the two.
#if defined(__x86_64__)
#define LANE_TARGET __attribute__((target("avx2")))
#else
#define LANE_TARGET
#endif
extern const bool lanes_available;
extern bool lanes_on;

// The draws of the four states, as pc::rand_output gives them for one state. After the xor-shift
// the low half of each lane holds the 32 bits to rotate; doubled into the high half, one shift
// right by the rotation leaves the rotated word in the low half.
LANE_INLINE void LaneOutput(const U64x4& s, I32x4& out) {
    U64x4 xs = ((s >> 18) ^ s) >> 27;
    U64x4 twice = reinterpret_cast<U64x4>(
        __builtin_shuffle(reinterpret_cast<U32x8>(xs), U32x8{0, 0, 2, 2, 4, 4, 6, 6}));
    U32x4 low = __builtin_convertvector(twice >> (s >> 59), U32x4);
    out = reinterpret_cast<I32x4>(low >> 1);
}

LANE_INLINE void LaneStep(U64x4& s, const pc::RandJump& j) { s = s * j.mult + j.plus; }

// The draw the stream gives in state `st`, which moves on by one draw.
inline int32_t DrawAt(uint64_t& st) {
    const int32_t r = pc::rand_output(st);
    st = st * pc::RAND_MULT + pc::RAND_INC;
    return r;
}

// r mod m for 0 <= r < 2^31 and 1 <= m < 2^22, lane by lane. The quotient comes from one double
// division: r / m is exact when m divides r, and otherwise lies at least 1/m >= 2^-22 away from
// the integers on either side, while rounding moves it by at most 2^-23, so the truncation is
// always the true quotient.
LANE_INLINE void LaneMod(const I32x4& r, const I32x4& m, I32x4& out) {
    F64x4 q = __builtin_convertvector(r, F64x4) / __builtin_convertvector(m, F64x4);
    out = r - __builtin_convertvector(q, I32x4) * m;
}
