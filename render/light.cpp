// The shade of one cell: its material's ramp, lit by its slope towards the sun or its depth.
#include "platform/pc/pc.h"
#include "render/light_rule.h"
#include "render/render.h"

int32_t Light(int32_t x, int32_t y) {
    return LightOf(
        x, y, pc::rand());  // every cell draws, whatever its class, so the stream stays in step
}

int32_t LightOf(int32_t x, int32_t y, int32_t draw) { return LightRule(x, y, draw); }
