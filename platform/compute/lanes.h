// The lane toolkit, in namespace compute: every vector type of the programs, the switch between
// lane loops and plain loops, and the few vector helpers that the landscape stages, the views and
// the export share (the PC's random stream in lanes is the PC's: platform/pc/rand_lanes.h).
//
// Every stage has plain loops, which run anywhere, and lane loops, built for AVX2, which give the
// same bytes and draws. `lanes_on` picks between them at run time; it starts as `lanes_available`,
// and the tests switch it to run every stage both ways. The lane loops use the vector types of
// g++ and clang, which compile for any processor (on one without AVX2 only the plain loops ever
// run); the few x86 instructions named below sit behind __x86_64__ with a plain form beside them.
// The page's vector build runs the lane loops too, with WebAssembly's 128-bit vectors: where those
// lack an instruction the lanes ask for, a form of its own sits behind __wasm_simd128__.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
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
// A lane function built a second time where AVX-512 multiplies 64-bit lanes in one instruction
// (AVX512DQ with VL): the random stream's steps, which AVX2 puts together from three 32-bit
// multiplies, shifts and adds; where it pays, sixteen 32-bit lanes in one of AVX-512's registers
// too (I32x16). Only whole-number steps change, so both forms give the same bytes; it runs only
// when wide_lanes_on is set as well as lanes_on.
#if defined(__x86_64__)
#define LANE_WIDE_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512dq")))
#else
#define LANE_WIDE_TARGET
#endif
// A helper of such a function, built the same way (a vector of sixteen lanes, AVX-512's own
// registers, is worked lane by lane in code built for AVX2 alone).
#define LANE_WIDE_INLINE ALWAYS_INLINE LANE_WIDE_TARGET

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
// Whether this processor multiplies 64-bit lanes in one instruction (LANE_WIDE_TARGET), and the
// switch that lets the lane loops built for it run; the tests switch it off to compare.
extern const bool wide_lanes_available;
extern bool wide_lanes_on;
// Whether, with the lane loops off, the stages whose plain loops cross the grids' lines at every
// point take the lane loops' order along the lines instead, with single values (Colour and the
// satellite view line by line, Shadow's sweep). Without vector instructions that order still
// pays: the page's plain build takes it. Its check switches this off to compare the two.
extern bool along_lines;

// ---- Vector types -------------------------------------------------------------------------------

typedef uint64_t U64x4 __attribute__((vector_size(32)));
typedef uint64_t U64x8 __attribute__((vector_size(64)));  // only in LANE_WIDE_TARGET code
typedef int64_t I64x4 __attribute__((vector_size(32)));
typedef double F64x4 __attribute__((vector_size(32)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef int32_t I32x16 __attribute__((vector_size(64)));  // only in LANE_WIDE_TARGET code
typedef uint32_t U32x16 __attribute__((vector_size(64)));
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
// (WebAssembly's engines build vector constants cheaply themselves: there they are constants.)
template <typename V, auto VALUE>
LANE_INLINE V LaneConst() {
#if defined(__wasm_simd128__)
    return V{} + VALUE;
#else
    alignas(sizeof(V)) static V k = V{} + VALUE;
    asm("" : "+m"(k));  // its value is not known here, so it stays in memory
    return k;
#endif
}

// VALUE in all eight lanes, from memory (LaneConst).
template <int32_t VALUE>
LANE_INLINE I32x8 Const8() {
    return LaneConst<I32x8, VALUE>();
}

// ---- Arithmetic ---------------------------------------------------------------------------------

// n mod m for 0 <= n < 2^31 and 1 <= m < 2^22, lane by lane. The quotient comes from one double
// division: n / m is exact when m divides n, and otherwise lies at least 1/m >= 2^-22 away from
// the integers on either side, while rounding moves it by at most 2^-23, so the truncation is
// always the true quotient.
// (WebAssembly's conversion to integers guards every lane against values out of range, one by
// one; there the quotients are cut to whole numbers as doubles instead.)
LANE_INLINE I32x4 LaneMod(I32x4 n, I32x4 m) {
#if defined(__wasm_simd128__)
    // The upper two lanes moved down for their conversion, as a whole shuffle of four lanes:
    // left to itself the compiler leaves the other two lanes of the shuffle undefined, and the
    // engine then builds a general byte shuffle and its table at every use instead of one
    // instruction.
    const v128_t vn = reinterpret_cast<v128_t>(n), vm = reinterpret_cast<v128_t>(m);
    v128_t n_hi = wasm_i32x4_shuffle(vn, vn, 2, 3, 2, 3),
           m_hi = wasm_i32x4_shuffle(vm, vm, 2, 3, 2, 3);
    __asm__("" : "+r"(n_hi), "+r"(m_hi));
    const v128_t q_lo =
        wasm_f64x2_div(wasm_f64x2_convert_low_i32x4(vn), wasm_f64x2_convert_low_i32x4(vm));
    const v128_t q_hi =
        wasm_f64x2_div(wasm_f64x2_convert_low_i32x4(n_hi), wasm_f64x2_convert_low_i32x4(m_hi));
    // The quotients cut to whole numbers, below 2^31, plus 2^52: the low words of those doubles
    // are the whole quotients.
    const v128_t unit = wasm_f64x2_const_splat(4503599627370496.0);
    const v128_t whole_lo = wasm_f64x2_add(wasm_f64x2_trunc(q_lo), unit);
    const v128_t whole_hi = wasm_f64x2_add(wasm_f64x2_trunc(q_hi), unit);
    const I32x4 whole = reinterpret_cast<I32x4>(wasm_i32x4_shuffle(whole_lo, whole_hi, 0, 2, 4, 6));
    return n - whole * m;
#else
    const F64x4 q = __builtin_convertvector(n, F64x4) / __builtin_convertvector(m, F64x4);
    return n - __builtin_convertvector(q, I32x4) * m;
#endif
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

// ---- Quotients by a constant -------------------------------------------------------------------
//
// WebAssembly has no vector division. There a quotient of 32-bit lanes by a constant d is the high
// half of each lane's product with m = ceil(2^(32 + s) / d), shifted right by s: exact for every
// 32-bit x when m fits in 32 bits and m d - 2^(32 + s) <= 2^s (the error of m then stays below
// what would move any x / d past an integer).
struct Reciprocal {
    uint32_t mult;
    int32_t shift;  // -1: no such multiplier
};

constexpr Reciprocal ReciprocalOf(uint32_t d) {
    for (int32_t s = 0; d > 1 && s < 32; ++s) {
        const uint64_t p = uint64_t{1} << (32 + s);
        const uint64_t m = (p + d - 1) / d;
        if (m <= UINT32_MAX && m * d - p <= (uint64_t{1} << s))
            return {static_cast<uint32_t>(m), s};
    }
    return {0, -1};
}

// x / d for one value, by its reciprocal.
constexpr uint32_t DivideByReciprocal(uint32_t x, Reciprocal recip) {
    return static_cast<uint32_t>((uint64_t{x} * recip.mult) >> 32) >> recip.shift;
}

#if defined(__wasm_simd128__)
template <uint32_t D>
LANE_INLINE v128_t QuarterDivide(v128_t x) {
    constexpr Reciprocal recip = ReciprocalOf(D);
    static_assert(recip.shift >= 0, "no 32-bit reciprocal for this divisor");
    // Left to itself the compiler widens the constant, or a lane it knows to be small, to 64-bit
    // lanes and multiplies those, which takes many times the widening multiplication of 32-bit
    // lanes.
    v128_t m = wasm_u32x4_const_splat(recip.mult);
    __asm__("" : "+r"(m), "+r"(x));
    const v128_t high = wasm_i32x4_shuffle(wasm_u64x2_extmul_low_u32x4(x, m),
                                           wasm_u64x2_extmul_high_u32x4(x, m), 1, 3, 5, 7);
    return wasm_u32x4_shr(high, recip.shift);
}
#endif

// v / D lane by lane (four or eight unsigned lanes), D a constant above 1.
template <uint32_t D, typename V>
LANE_INLINE V LaneDivide(V v) {
#if defined(__wasm_simd128__)
    if constexpr (sizeof(V) == 16) {
        return reinterpret_cast<V>(QuarterDivide<D>(reinterpret_cast<v128_t>(v)));
    } else {
        const v128_t lo =
            QuarterDivide<D>(reinterpret_cast<v128_t>(LANE_SHUFFLE(v, v, 0, 1, 2, 3)));
        const v128_t hi =
            QuarterDivide<D>(reinterpret_cast<v128_t>(LANE_SHUFFLE(v, v, 4, 5, 6, 7)));
        return LANE_SHUFFLE(reinterpret_cast<U32x4>(lo), reinterpret_cast<U32x4>(hi), 0, 1, 2, 3, 4,
                            5, 6, 7);
    }
#else
    return v / D;
#endif
}

// v mod D lane by lane, D a constant above 1.
template <uint32_t D, typename V>
LANE_INLINE V LaneRemainder(V v) {
#if defined(__wasm_simd128__)
    return v - LaneDivide<D>(v) * D;
#else
    return v % D;
#endif
}

// v / D of eight signed lanes, rounded towards zero as C++ divides, D a constant above 1.
template <uint32_t D>
LANE_INLINE I32x8 LaneDivideSigned(I32x8 v) {
#if defined(__wasm_simd128__)
    const I32x8 q = reinterpret_cast<I32x8>(LaneDivide<D>(reinterpret_cast<U32x8>(v < 0 ? -v : v)));
    return v < 0 ? -q : q;
#else
    return v / static_cast<int32_t>(D);
#endif
}

// ---- Masks and bytes ----------------------------------------------------------------------------

// True when any lane is not zero.
LANE_INLINE bool AnyLane(I32x8 v) {
#if defined(__x86_64__)
    return !_mm256_testz_si256(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(v));
#elif defined(__wasm_simd128__)
    return wasm_v128_any_true(
        reinterpret_cast<v128_t>(LANE_SHUFFLE(v, v, 0, 1, 2, 3) | LANE_SHUFFLE(v, v, 4, 5, 6, 7)));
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
#elif defined(__wasm_simd128__)
    const uint32_t lo =
        wasm_i32x4_bitmask(reinterpret_cast<v128_t>(LANE_SHUFFLE(mask, mask, 0, 1, 2, 3)));
    const uint32_t hi =
        wasm_i32x4_bitmask(reinterpret_cast<v128_t>(LANE_SHUFFLE(mask, mask, 4, 5, 6, 7)));
    return lo | hi << 4;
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
#elif defined(__wasm_simd128__)
    // By WebAssembly's widening instructions: the compiler's own form is a byte shuffle whose
    // table the engine builds at every use.
    const v128_t halves =
        wasm_i16x8_extend_low_i8x16(wasm_i64x2_splat(static_cast<int64_t>(bytes)));
    return LANE_SHUFFLE(reinterpret_cast<I32x4>(wasm_i32x4_extend_low_i16x8(halves)),
                        reinterpret_cast<I32x4>(wasm_i32x4_extend_high_i16x8(halves)), 0, 1, 2, 3,
                        4, 5, 6, 7);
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
