// The lane toolkit, in namespace compute: every vector type of the programs, the switch between
// lane loops and plain loops, the random stream in vector lanes and the few vector helpers that the
// landscape stages, the views and the export share.
//
// Every stage has plain loops, which run anywhere, and lane loops, built for AVX2, which give the
// same bytes and draws. `lanes_on` picks between them at run time; it starts as `lanes_available`,
// and the tests switch it to run every stage both ways. The lane loops use the vector types of
// g++ and clang, which compile for any processor (on one without AVX2 only the plain loops ever
// run); the few x86 instructions named below sit behind __x86_64__ with a plain form beside them.
#pragma once

#include <cstdint>

#include "platform/pc/pc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// ---- Where lane code is built for AVX2 ----------------------------------------------------------

// A function with lane loops is built for AVX2 (LANE_TARGET) and runs only when lanes_on is set.
// Its helpers (LANE_INLINE) are built the same way and always inlined, so that vectors pass
// between them in registers; they can only be called from lane code. A helper that plain and
// lane code share (a rule written once for one value and for eight) is ALWAYS_INLINE and takes
// its vectors by reference, since a vector passed by value to code built without AVX would
// change the calling convention.
#define ALWAYS_INLINE inline __attribute__((always_inline))
#if defined(__x86_64__)
#define LANE_TARGET __attribute__((target("avx2")))
#else
#define LANE_TARGET
#endif
#define LANE_INLINE ALWAYS_INLINE LANE_TARGET

// ---- Shuffles -----------------------------------------------------------------------------------

// The lanes of a and b picked by constant indices, 0..n-1 from a and n..2n-1 from b, as many as
// there are indices: every constant shuffle goes through here. g++ (from 12) and clang both have
// __builtin_shufflevector, which also narrows and widens; where g++'s own __builtin_shuffle
// applies (as many lanes out as in) it gives the very same instructions. A macro rather than a
// function, so that plain code can use it too: a function taking 32-byte vectors by value would
// change the calling convention where it is built without AVX.
#define LANE_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)

namespace compute {

// ---- The switch ---------------------------------------------------------------------------------

// Whether this processor can run the lane loops (AVX2 on x86-64, the page's build with
// WebAssembly's vector instructions; never elsewhere, nor in the plain build).
extern const bool lanes_available;
// Whether the stages take their lane loops; only ever true where lanes_available is.
extern bool lanes_on;

// ---- Vector types -------------------------------------------------------------------------------

typedef uint64_t U64x4 __attribute__((vector_size(32)));
typedef int64_t I64x4 __attribute__((vector_size(32)));
typedef double F64x4 __attribute__((vector_size(32)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef int16_t I16x16 __attribute__((vector_size(32)));
typedef int8_t I8x8 __attribute__((vector_size(8)));
typedef int8_t I8x16 __attribute__((vector_size(16)));
typedef int8_t I8x32 __attribute__((vector_size(32)));
typedef uint8_t U8x8 __attribute__((vector_size(8)));
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint8_t U8x32 __attribute__((vector_size(32)));

// A vector constant read from memory where it is used. Left to itself the compiler builds each
// vector constant afresh from an immediate, three instructions every time, wherever it runs short
// of registers, and the view kernels always do.
template <typename V, auto VALUE>
LANE_INLINE V LaneConst() {
    alignas(sizeof(V)) static V k = V{} + VALUE;
    asm("" : "+m"(k));  // its value is not known here, so it stays in memory
    return k;
}

// VALUE in all eight lanes, from memory (LaneConst).
template <int32_t VALUE>
LANE_INLINE I32x8 Const8() {
    return LaneConst<I32x8, VALUE>();
}

// ---- The random stream in lanes -----------------------------------------------------------------
//
// Each lane holds a state of the one stream. Stepping every lane by the same jump keeps each lane
// on the stream, so a lane always returns the draw the serial stream returns at a known place.

// The draws of four states, as pc::rand_output gives them for one. After the xor-shift the low
// half of each lane holds the 32 bits to rotate; doubled into the high half, one shift right by
// the rotation leaves the rotated word in the low half.
LANE_INLINE I32x4 LaneOutput(U64x4 s) {
    const U32x8 xs = reinterpret_cast<U32x8>(((s >> 18) ^ s) >> 27);
    const U64x4 twice = reinterpret_cast<U64x4>(LANE_SHUFFLE(xs, xs, 0, 0, 2, 2, 4, 4, 6, 6));
    const U32x4 low = __builtin_convertvector(twice >> (s >> 59), U32x4);
    return reinterpret_cast<I32x4>(low >> 1);
}

// The draws of eight states, held as two halves of four, in lane order.
LANE_INLINE I32x8 LaneOutput(U64x4 lo, U64x4 hi) {
    return LANE_SHUFFLE(LaneOutput(lo), LaneOutput(hi), 0, 1, 2, 3, 4, 5, 6, 7);
}

// The states one draw on.
LANE_INLINE U64x4 LaneStep(U64x4 s) { return s * pc::RAND_MULT + pc::RAND_INC; }

// The states the draws of a jump on.
LANE_INLINE U64x4 LaneStep(U64x4 s, const pc::RandJump& j) { return s * j.mult + j.plus; }

// The eight states of lo and hi one draw on where `mask` is set, and unchanged elsewhere.
LANE_INLINE void LaneStepWhere(I32x8 mask, U64x4& lo, U64x4& hi) {
    const U64x4 mlo = reinterpret_cast<U64x4>(
        __builtin_convertvector(LANE_SHUFFLE(mask, mask, 0, 1, 2, 3), I64x4));
    const U64x4 mhi = reinterpret_cast<U64x4>(
        __builtin_convertvector(LANE_SHUFFLE(mask, mask, 4, 5, 6, 7), I64x4));
    lo = (LaneStep(lo) & mlo) | (lo & ~mlo);
    hi = (LaneStep(hi) & mhi) | (hi & ~mhi);
}

// The draw the stream gives in state `st`, which moves on by one draw: one lane on its own.
ALWAYS_INLINE int32_t DrawAt(uint64_t& st) {
    const int32_t r = pc::rand_output(st);
    st = st * pc::RAND_MULT + pc::RAND_INC;
    return r;
}

// ---- Arithmetic ---------------------------------------------------------------------------------

// r mod m for 0 <= r < 2^31 and 1 <= m < 2^22, lane by lane. The quotient comes from one double
// division: r / m is exact when m divides r, and otherwise lies at least 1/m >= 2^-22 away from
// the integers on either side, while rounding moves it by at most 2^-23, so the truncation is
// always the true quotient.
LANE_INLINE I32x4 LaneMod(I32x4 r, I32x4 m) {
    const F64x4 q = __builtin_convertvector(r, F64x4) / __builtin_convertvector(m, F64x4);
    return r - __builtin_convertvector(q, I32x4) * m;
}

template <typename V>
LANE_INLINE V LaneAbs(V v) {
    return v < 0 ? -v : v;
}
template <typename V>
LANE_INLINE V LaneMax(V a, V b) {
    return a > b ? a : b;
}
template <typename V>
LANE_INLINE V LaneMin(V a, V b) {
    return a < b ? a : b;
}

// ---- Masks and bytes ----------------------------------------------------------------------------

// True when any lane is not zero.
LANE_INLINE bool AnyLane(I32x8 v) {
#if defined(__x86_64__)
    return !_mm256_testz_si256(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(v));
#else
    int32_t any = 0;
    for (int32_t k = 0; k < 8; ++k) any |= v[k];
    return any != 0;
#endif
}

// Bit k set where lane k of a mask (every lane 0 or -1) is set.
LANE_INLINE uint32_t LaneBits(I32x8 mask) {
#if defined(__x86_64__)
    return static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(mask)));
#else
    uint32_t bits = 0;
    for (int32_t k = 0; k < 8; ++k) bits |= (static_cast<uint32_t>(mask[k]) >> 31) << k;
    return bits;
#endif
}

// Eight signed bytes, the first in the lowest byte, as eight lanes.
LANE_INLINE I32x8 WidenBytes(uint64_t bytes) {
#if defined(__x86_64__)
    return reinterpret_cast<I32x8>(
        _mm256_cvtepi8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes))));
#else
    I8x8 b;
    __builtin_memcpy(&b, &bytes, sizeof b);
    return __builtin_convertvector(b, I32x8);
#endif
}

// Lane k of the result is lane idx[k] of v (each index 0..7): the one shuffle whose indices are
// not constant, which __builtin_shufflevector cannot take. g++ has a builtin for it; clang has
// none, and takes AVX2's own instruction (the page's build, a loop).
LANE_INLINE I32x8 LanePick(I32x8 v, I32x8 idx) {
#if !defined(__clang__)
    return __builtin_shuffle(v, idx);
#elif defined(__x86_64__)
    return reinterpret_cast<I32x8>(
        _mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(idx)));
#else
    I32x8 picked;
    for (int32_t k = 0; k < 8; ++k) picked[k] = v[idx[k]];
    return picked;
#endif
}

// The low byte of each of eight lanes, in lane order.
LANE_INLINE I8x8 LowBytes(I32x8 v) {
    const I8x32 b = reinterpret_cast<I8x32>(v);
    return LANE_SHUFFLE(b, b, 0, 4, 8, 12, 16, 20, 24, 28);
}

}  // namespace compute
