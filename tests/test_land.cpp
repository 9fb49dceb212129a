// Landscape synthesis: height map, surface classes and shadows.
#include <gtest/gtest.h>

#include "control/world.h"
#include "land/land.h"
#include "tests/support.h"

using testing_support::Fresh;

class WholeChain : public Fresh {};

TEST_F(WholeChain, FirstRunDrawCounts) {
    ldx = L_XDIR[0];
    ldy = L_YDIR[0];
    uint64_t s0 = pc::rand_state;
    LandGen();
    EXPECT_EQ(pc::rand_state, pc::rand_state_after(s0, HIRES ? 3151873 : 789505));
    uint64_t s1 = pc::rand_state;
    Colour();
    EXPECT_EQ(pc::rand_state, pc::rand_state_after(s1, HIRES ? 1050625 : 263169));
    uint64_t s2 = pc::rand_state;
    Shadow();
    EXPECT_EQ(pc::rand_state, pc::rand_state_after(s2, HIRES ? 80729 : 79988));
}
