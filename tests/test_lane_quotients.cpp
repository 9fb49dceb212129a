// Quotients by a constant through a reciprocal, as the page's vector build divides its lanes: for
// every divisor the stages use, and a few that stress the multiplier, against plain division.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/compute/lanes.h"
#include "world/world.h"

using namespace compute;  // the lane toolkit's quotients

namespace {

// The values where a quotient steps, and where a multiplier that is a little off shows first:
// the ends of the range, every multiple of d near them with its neighbours, and a sweep between.
std::vector<uint32_t> HardValues(uint32_t d) {
    std::vector<uint32_t> v = {0u, 1u, d - 1, d, d + 1, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    const uint32_t top = UINT32_MAX / d * d;
    for (uint32_t k = 0; k < 64; ++k) {
        for (uint32_t m : {k * d, top - k * d})
            for (uint32_t delta : {0u, 1u, UINT32_MAX}) v.push_back(m + delta);
    }
    for (uint64_t x = 0; x <= UINT32_MAX; x += 999983) v.push_back(static_cast<uint32_t>(x));
    return v;
}

TEST(LaneQuotients, EveryDivisorOfTheStagesDividesExactly) {
    const uint32_t divisors[] = {5,
                                 25,
                                 100,
                                 static_cast<uint32_t>(SEA_SHADE_DEPTH),
                                 static_cast<uint32_t>(SILT_SHADE_DIV),
                                 static_cast<uint32_t>(TREE_LIFT_SPAN),
                                 2,
                                 3,
                                 128,
                                 256,
                                 641,
                                 0x80000001u,
                                 0xffffffffu};
    for (uint32_t d : divisors) {
        const Reciprocal recip = ReciprocalOf(d);
        ASSERT_GE(recip.shift, 0) << "no reciprocal for " << d;
        for (uint32_t x : HardValues(d))
            ASSERT_EQ(DivideByReciprocal(x, recip), x / d) << x << " / " << d;
    }
}

// Not every divisor has a 32-bit reciprocal (7 needs 33 bits); every one found is exact: each d up
// to 1000 against every x below 2^16, the top of the range and the hard values.
TEST(LaneQuotients, EveryReciprocalFoundIsExact) {
    EXPECT_LT(ReciprocalOf(7).shift, 0);
    EXPECT_LT(ReciprocalOf(1).shift, 0);
    int32_t found = 0;
    for (uint32_t d = 2; d <= 1000; ++d) {
        const Reciprocal recip = ReciprocalOf(d);
        if (recip.shift < 0) continue;
        ++found;
        for (uint32_t x : HardValues(d))
            ASSERT_EQ(DivideByReciprocal(x, recip), x / d) << x << " / " << d;
        for (uint32_t x = 0; x < (1u << 16); ++x)
            ASSERT_EQ(DivideByReciprocal(x, recip), x / d) << x << " / " << d;
        for (uint32_t x = UINT32_MAX - (1u << 12); x != 0; ++x)
            ASSERT_EQ(DivideByReciprocal(x, recip), x / d) << x << " / " << d;
    }
    // Most small divisors have one: a search that found none at all would pass the loop above.
    EXPECT_GT(found, 500);
}

}  // namespace
