// Shadow casting: rays across the grid away from the sun, the plain walk and the choice of loops.
#include "land/shadow.h"

#include "land/land.h"
#include "platform/lanes.h"
#include "world/world.h"

int32_t WalkFrom(int32_t x, int32_t y, uint64_t& st) {
    const int32_t step = -(ldx * MAP_STRIDE + ldy);
    int32_t i = x * MAP_STRIDE + y;
    int32_t line = MAP[i];
    int32_t draws = 0;
    for (int32_t k = WalkLength(x, y); k > 0; --k, i += step) {
        int32_t h = MAP[i], bonus = 0;
        if (IsTree(CLR[i])) {
            TreeBonus(DrawAt(st), bonus);
            ++draws;
        }
        EffectiveHeight(h, bonus, LEV_SEA);
        LineStep(line, h, [i] {
            // A point already in shadow stays so.
            if (CLR[i] % 8 == 1) CLR[i] = static_cast<int8_t>(CLR[i] + 1);
        });
    }
    return draws;
}

void ShadowTrace(int32_t x, int32_t y) { WalkFrom(x, y, pc::rand_state); }

// The rays in their order, each taking the draws that follow those of the rays before it.
void Shadow() {
    if (lanes_on)
        ShadowLanes();
    else
        ForEachRay(ShadowTrace);
}
