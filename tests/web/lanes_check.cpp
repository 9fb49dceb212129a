// The page's vector build against its plain loops, in WebAssembly itself (node): every stage
// with the lane loops and with the plain ones, from the same grids and the same place of the
// stream, must leave the same heights, codes, pixels and stream. The page's lane loops have forms
// of their own where WebAssembly lacks an instruction (tests/web/node_run.sh builds and runs this).
// The plain build has no lane loops, but the shadows and the satellite view take their order along
// the grids' lines: there that order against the plain loops'.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "control/control.h"
#include "land/land.h"
#include "platform/compute/lanes.h"
#include "render/render.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

constexpr int32_t N = MAP_SIZE;
int failures = 0;
// What the comparison switches: the lane loops, or in the plain build the shadows' sweep.
bool* turned = &compute::lanes_on;
const char* against = "lanes against plain";

int32_t& Height(int32_t x, int32_t y) { return MAP[x * MAP_STRIDE + y]; }

struct Grids {
    int32_t map[sizeof MAP / sizeof MAP[0]];
    int8_t clr[sizeof CLR];
    uint8_t fnl[sizeof FNL];
    uint64_t stream;
};
Grids before, plain, lanes;

void Save(Grids& g) {
    std::memcpy(g.map, MAP, sizeof MAP);
    std::memcpy(g.clr, CLR, sizeof CLR);
    std::memcpy(g.fnl, FNL, sizeof FNL);
    g.stream = pc::rand_state;
}

void Restore(const Grids& g) {
    std::memcpy(MAP, g.map, sizeof MAP);
    std::memcpy(CLR, g.clr, sizeof CLR);
    std::memcpy(FNL, g.fnl, sizeof FNL);
    pc::rand_state = g.stream;
}

// Runs the stage both ways from the grids as they stand, and leaves the plain outcome in place.
void Compare(const char* what, void (*stage)()) {
    Save(before);
    *turned = false;
    stage();
    Save(plain);
    Restore(before);
    *turned = true;
    stage();
    Save(lanes);
    Restore(plain);
    *turned = true;
    const char* wrong = lanes.stream != plain.stream                         ? "the stream"
                        : std::memcmp(lanes.map, plain.map, sizeof MAP) != 0 ? "the heights"
                        : std::memcmp(lanes.clr, plain.clr, sizeof CLR) != 0 ? "the codes"
                        : std::memcmp(lanes.fnl, plain.fnl, sizeof FNL) != 0 ? "the picture"
                                                                             : nullptr;
    if (wrong != nullptr) {
        if (failures < 8) std::printf("%s: %s: %s differs\n", against, what, wrong);
        ++failures;
    }
}

void SetSun(int32_t dir) {
    L_DIR = dir;
    ldx = L_XDIR[dir];
    ldy = L_YDIR[dir];
}

// Heights spread over the whole range, every point another material: every rule of the classes
// and of the light meets its edge somewhere. Or, with `shallows`, heights about the depth where
// the sea's surf ends (2 Q below the sea) and a little land: runs of four points all in deeper
// water beside runs with one point in the shallows, the shallows' every remainder of 25. (With
// the sea one below the default the shallows' first height is a multiple of 25, its surf's edge.)
void RoughHeights(uint32_t seed, bool shallows) {
    const int32_t low = shallows ? LEV_SEA - 2 * SURF_DEPTH_DIV - 40 : 0;
    const uint32_t span = shallows ? 80u : static_cast<uint32_t>(HGHT_CEIL);
    for (int32_t x = 0; x <= N; ++x)
        for (int32_t y = 0; y <= N; ++y) {
            const uint32_t mix =
                testing_support::Mix(seed ^ static_cast<uint32_t>(x * 7919 + y * 104729));
            Height(x, y) = low + static_cast<int32_t>(mix % span);
        }
}

}  // namespace

int main() {
    testing_support::fresh_machine();
    vomode = 2;
    const bool lanes = compute::lanes_available;
    if (!lanes) {
        turned = &compute::along_lines;
        against = "along the lines against across them";
        if (!compute::along_lines) {
            std::printf("%s: this build has neither lane loops nor the order along the lines\n",
                        against);
            return 1;
        }
    }
    // The other stages run their plain loops only, in the plain build.
    auto compare = [lanes](const char* what, void (*stage)()) {
        if (lanes)
            Compare(what, stage);
        else
            stage();
    };
    struct Case {
        const char* name;
        int32_t min_height, max_height, sea, sand, trees, silt;
        uint32_t rough;  // a rough map of this seed instead of the stage's own
        bool shallows;   // the rough map about the shallows' edge
    };
    const Case cases[] = {
        {"the defaults", DEF_MIN_HGHT, DEF_MAX_HGHT, DEF_LEV_SEA, DEF_LIM_SND, 60, 2, 0, false},
        {"low seeds, no silt", 0, HGHT_GAP, DEF_LEV_SEA, DEF_LIM_SND, 5, 1, 0, false},
        {"high seeds, high sea", HGHT_CEIL - HGHT_GAP, HGHT_CEIL, HGHT_CEIL, 0, 100, 2, 0, false},
        // The midpoints' widest spans and the smoothing's largest sums.
        {"the widest seeds", 0, HGHT_CEIL, DEF_LEV_SEA, DEF_LIM_SND, 60, 2, 0, false},
        {"rough map, sea at 0", 0, 0, 0, HGHT_CEIL, 100, 2, 7, false},
        {"rough map, defaults", 0, 0, DEF_LEV_SEA, DEF_LIM_SND, 60, 2, 11, false},
        {"the shallows' edge", 0, 0, DEF_LEV_SEA - 1, DEF_LIM_SND, 60, 2, 13, true},
    };
    for (const Case& c : cases) {
        for (int32_t round = 0; round < 2; ++round) {
            pc::rand_state = pc::rand_state_after(pc::RAND_INITIAL, 7777u * (round + 1) + c.rough);
            MIN_HGHT = c.min_height;
            MAX_HGHT = c.max_height;
            LEV_SEA = c.sea;
            LIM_SND = c.sand;
            DEN_FOL = c.trees;
            SLT_MOD = c.silt;
            char what[96];
            if (c.rough != 0) {
                RoughHeights(c.rough + round, c.shallows);
            } else {
                std::snprintf(what, sizeof what, "%s, map %d: the heights", c.name, round);
                compare(what, LandGen);
            }
            for (int32_t sun : {0, 1, 2, 3, 5, 6, 7, 8}) {
                SetSun(sun);
                std::snprintf(what, sizeof what, "%s, map %d, sun %d: ", c.name, round, sun + 1);
                const size_t at = std::strlen(what);
                std::snprintf(what + at, sizeof what - at, "the classes");
                compare(what, Colour);
                std::snprintf(what + at, sizeof what - at, "the shadows");
                Compare(what, Shadow);
                std::snprintf(what + at, sizeof what - at, "the satellite view");
                Compare(what, Render2D);
                if (!lanes) continue;
                std::snprintf(what + at, sizeof what - at, "the isometric view");
                Compare(what, Render3D);
            }
        }
    }
    if (failures == 0)
        std::printf("%s: every stage the same\n", against);
    else
        std::printf("%s: %d stages differ\n", against, failures);
    return failures == 0 ? 0 : 1;
}
