// The shade of one cell: its material's ramp, lit by its slope towards the sun or its depth.
#include "platform/pc/pc.h"
#include "render/render.h"
#include "world/world.h"

int32_t Light(int32_t x, int32_t y) {
    return LightOf(
        x, y, pc::rand());  // every cell draws, whatever its class, so the stream stays in step
}

int32_t LightOf(int32_t x, int32_t y, int32_t draw) {
    int32_t h = MAP[x * MAP_STRIDE + y];
    int32_t hs = MAP[(x + ldx) * MAP_STRIDE + (y + ldy)];  // the neighbour towards the sun
    int32_t roll = draw % 100;
    int32_t c = CLR[x * MAP_STRIDE + y];
    int32_t cls = c / 8;
    int32_t divisor = c % 8;

    int32_t t;
    if (cls == CL_SEA) {
        int32_t q = (h - LEV_SEA < 0 ? LEV_SEA - h : h - LEV_SEA) / SEA_SHADE_DEPTH;
        t = 31 - q;
        if (t <= 7) t = 8;  // the deep sea keeps a little colour
    } else if (cls == CL_SURF) {
        t = roll / 4 + 6;
    } else {
        // Ground falling towards the sun faces it and is brighter.
        t = (h - hs) / 5 + (cls == CL_SNOW ? 20 : 15);
        if (cls == CL_TREE1 || cls == CL_TREE2) t -= roll / 20;
        if (cls == CL_SAND && SLT_MOD == 2)
            t -= (h - LIM_SND < 0 ? LIM_SND - h : h - LIM_SND) / SILT_SHADE_DIV;
    }
    if (t < 0) t = 0;
    if (t > 31) {
        // A steep face towards the sun glares and loses its colour again.
        if (cls >= CL_SAND) {
            t = 53 - t / 3;
            if (t < 0) t = 0;
        }
        if (t > 31) t = 31;
    }
    if (cls == CL_ROCK) {
        t -= roll / 10;
        if (t < 0) t = 0;
    }
    t /= divisor;
    return cls * 32 + t;
}
