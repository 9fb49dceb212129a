// The emulated PC: random source, colour table ports, text console, keyboard.
#include <gtest/gtest.h>

#include "platform/adapter.h"
#include "platform/pc.h"
#include "tests/support.h"

using testing_support::Fresh;

class RandomSource : public Fresh {};

TEST_F(RandomSource, FirstDrawsFromTheFixedStart) {
    const int32_t expected[] = {177624006, 20852737, 1703140857, 2093348855, 241941489};
    for (int32_t e : expected) EXPECT_EQ(pc::rand(), e);
}
