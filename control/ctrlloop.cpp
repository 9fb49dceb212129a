// The control loop: one key per pass, offered in a fixed order to the sun selector, the setting
// steppers, the Preview commands, the reset, the redraw, the pipeline, the mode toggle and the
// quit.
#include "control/control.h"
#include "land/land.h"
#include "platform/compute/lanes.h"
#include "present/present.h"
#include "render/render.h"
#include "world/world.h"

namespace {
constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_RETURN = 13;
constexpr uint8_t KEY_ESC = 27;
constexpr uint8_t KEY_SPACE = 32;
}  // namespace

int32_t ValChng(int32_t value, uint8_t down, uint8_t up, int32_t step, int32_t low, int32_t high) {
    if (keychr == down) value -= step;
    if (keychr == up) value += step;
    if (value < low) value = low;
    if (value > high) value = high;  // last, so high wins if the bounds ever crossed
    return value;
}

void ResetVals() {
    L_DIR = DEF_L_DIR;
    MIN_HGHT = DEF_MIN_HGHT;
    MAX_HGHT = DEF_MAX_HGHT;
    LEV_SEA = DEF_LEV_SEA;
    LIM_SND = DEF_LIM_SND;
    LIM_FOL = DEF_LIM_FOL;
    LIM_GRS = DEF_LIM_GRS;
    LEV_SNW = DEF_LEV_SNW;
    DEN_FOL = DEF_DEN_FOL;
    SLT_MOD = DEF_SLT_MOD;
}

void ColourShadowAndSatellite() {
    if (!compute::lanes_on) {
        ColourAndShadow();
        Render2D();
        return;
    }
    // Each stretch of the view is drawn as soon as Shadow has finished its cells, in Shadow's
    // own parts, while those cells are still in the cache; where that measured slower, Shadow
    // hands nothing on and the view follows as a step of its own.
    if (ColourAndShadowThen({SatelliteBegin, SatelliteCells}))
        SatelliteEnd();
    else
        Render2D();
}

void NewLand(int32_t level) {
    if (frstmp == 1) frstmp = 0;
    ldx = L_XDIR[L_DIR];
    ldy = L_YDIR[L_DIR];
    if (level <= 1) LandGen();
    if (level <= 2 && rendmd == 1) {
        ColourShadowAndSatellite();
    } else {
        if (level <= 2) ColourAndShadow();
        if (level <= 3) {
            if (rendmd == 1)
                Render2D();
            else
                Render3D();
        }
    }
    if (level <= 3) DisplayRender();
}

void CtrlLoop() {
    while (vomode > 0) {
        // Every empty poll draws one value: how long the user waits decides the next landscape.
        while (!pc::kbhit()) pc::rand();
        keychr = static_cast<uint8_t>(pc::toupper(pc::getch()));

        if (keychr >= '1' && keychr <= '9' && keychr != '5') L_DIR = keychr - '1';

        // MIN_HGHT's high bound uses MAX_HGHT as it stands; MAX_HGHT's low bound the new MIN_HGHT.
        MIN_HGHT = ValChng(MIN_HGHT, 'K', 'I', HGHT_STEP, 0, MAX_HGHT - HGHT_GAP);
        MAX_HGHT = ValChng(MAX_HGHT, 'L', 'O', HGHT_STEP, MIN_HGHT + HGHT_GAP, HGHT_CEIL);
        LEV_SEA = ValChng(LEV_SEA, 'A', 'Q', HGHT_STEP, 0, HGHT_CEIL);
        LIM_SND = ValChng(LIM_SND, 'S', 'W', HGHT_STEP, 0, HGHT_CEIL);
        LIM_FOL = ValChng(LIM_FOL, 'D', 'E', HGHT_STEP, 0, HGHT_CEIL);
        LIM_GRS = ValChng(LIM_GRS, 'F', 'R', HGHT_STEP, 0, HGHT_CEIL);
        LEV_SNW = ValChng(LEV_SNW, 'G', 'T', HGHT_STEP, 0, HGHT_CEIL);
        DEN_FOL = ValChng(DEN_FOL, 'H', 'Y', 5, 5, 100);
        SLT_MOD = ValChng(SLT_MOD, 'J', 'U', 1, 1, 2);
        rendmd = ValChng(rendmd, '-', '+', 1, 1, 2);

        // Steps up to the pipeline see the screen mode from before SPACE toggles it.
        if (vomode == 2) {
            if (keychr == KEY_BACKSPACE) NewLand(1);
            if (keychr == KEY_RETURN) SaveImage();
            if (keychr == '+' || keychr == '-') NewLand(3);
        }
        if (keychr == '0') ResetVals();
        if (vomode == 1) DispStats();
        if (vomode == 2 && keychr >= '0' && keychr <= 'Y') NewLand(2);

        if (keychr == KEY_SPACE) {
            vomode = 3 - vomode;
            if (vomode == 2) SetGraphMode();
            if (vomode == 1) SetTextMode();
        }
        if (keychr == KEY_ESC) vomode = 0;
    }
}
