// Shadow casting: rays across the grid away from the sun, the plain walk and the choice of loops.
#include "land/shadow.h"

#include "land/land.h"
#include "platform/compute/lanes.h"
#include "platform/compute/threads.h"
#include "platform/pc/rand_lanes.h"
#include "world/world.h"

int32_t WalkFrom(int32_t x, int32_t y, uint64_t& st) {
    const int32_t step = -(ldx * MAP_STRIDE + ldy);
    int32_t i = x * MAP_STRIDE + y;
    int32_t line = MAP[i];
    int32_t draws = 0;
    for (int32_t k = WalkLength(x, y); k > 0; --k, i += step) {
        int32_t h = MAP[i], bonus = 0;
        if (IsTree(CLR[i])) {
            TreeBonus(pc::DrawAt(st), bonus);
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

// The rays are taken one after the other, each jump over the tree visits of the ray before, and
// a ray has fewer tree points than the grid has lines: a jump of fewer draws than that is one
// step of a table, not a step for every bit (with a branch the processor cannot foresee).
constexpr int32_t SHORT_JUMP_BITS = 10;
constexpr uint64_t SHORT_JUMPS = uint64_t{1} << SHORT_JUMP_BITS;
static_assert(SHORT_JUMPS >= MAP_SIZE, "a ray's tree visits take one short jump");

uint64_t StateAt(StreamAt& at, uint64_t pos) {
    static const auto jumps = [] {
        struct Table {
            pc::RandJump j[40];  // 2^k draws
            pc::RandJump short_jump[SHORT_JUMPS];
        } t;
        for (int32_t k = 0; k < 40; ++k) t.j[k] = pc::rand_jump(uint64_t{1} << k);
        t.short_jump[0] = {1, 0};
        for (uint64_t n = 1; n < SHORT_JUMPS; ++n)
            t.short_jump[n] = {t.short_jump[n - 1].mult * pc::RAND_MULT,
                               t.short_jump[n - 1].plus * pc::RAND_MULT + pc::RAND_INC};
        return t;
    }();
    uint64_t n = pos - at.pos;
    const pc::RandJump& low = jumps.short_jump[n % SHORT_JUMPS];
    at.state = at.state * low.mult + low.plus;
    n /= SHORT_JUMPS;
    for (int32_t k = SHORT_JUMP_BITS; n > 0; n >>= 1, ++k)
        if (n & 1) at.state = at.state * jumps.j[k].mult + jumps.j[k].plus;
    at.pos = pos;
    return at.state;
}

void BalancedRuns(const int32_t* weight, int32_t keys, int32_t parts, int32_t grain,
                  int32_t* bounds) {
    int64_t total = 0;
    for (int32_t key = 0; key < keys; ++key) total += weight[key];
    bounds[0] = 0;
    int32_t k = 1;
    int64_t sum = 0;
    for (int32_t key = 0; key < keys && k < parts; ++key) {
        sum += weight[key];
        while (k < parts && sum * parts >= total * k) {
            const int32_t at = (key + 1 + grain / 2) / grain * grain;
            bounds[k] = at < bounds[k - 1] ? bounds[k - 1] : at > keys ? keys : at;
            ++k;
        }
    }
    while (k <= parts) bounds[k++] = keys;
}

namespace {

// ---- The plain walks on several threads -----------------------------------------------------------
//
// Every ray's tree visits are counted first, each ray on its own; then, in the order of the rays,
// each one's place in the stream; then the lines of travel are shared out, and every part walks
// the rays of its lines in their order, each from its own place.

constexpr int32_t RAYS = 4 * (MAP_SIZE - 1);
struct Ray {
    int32_t x, y, key;
    int32_t trees;   // tree points on its walk
    uint64_t state;  // the stream's state at its first tree visit
};
Ray rays[RAYS];
int32_t travel_weight[TRAVEL_KEYS];  // points walked along each line of travel

int32_t TreesOnWalk(int32_t x, int32_t y) {
    const int32_t step = -(ldx * MAP_STRIDE + ldy);
    int32_t trees = 0;
    for (int32_t k = WalkLength(x, y), i = x * MAP_STRIDE + y; k > 0; --k, i += step)
        trees += IsTree(CLR[i]);
    return trees;
}

void ShadowPlainInParts(int32_t parts) {
    int32_t n = 0;
    ForEachRay([&n](int32_t x, int32_t y) { rays[n++] = {x, y, TravelKey(x, y), 0, 0}; });
    compute::parallel_for(parts, [parts](int32_t k) {
        for (int32_t i = compute::share_start(k, parts, RAYS);
             i < compute::share_start(k + 1, parts, RAYS); ++i)
            rays[i].trees = TreesOnWalk(rays[i].x, rays[i].y);
    });
    for (int32_t& w : travel_weight) w = 0;
    StreamAt at{pc::rand_state, 0};
    uint64_t taken = 0;
    for (Ray& ray : rays) {
        ray.state = StateAt(at, taken);
        taken += static_cast<uint64_t>(ray.trees);
        travel_weight[ray.key] += WalkLength(ray.x, ray.y);
    }
    int32_t bounds[compute::MOST_THREADS + 1];
    BalancedRuns(travel_weight, TRAVEL_KEYS, parts, 1, bounds);
    compute::parallel_for(parts, [&bounds](int32_t k) {
        for (const Ray& ray : rays)
            if (ray.key >= bounds[k] && ray.key < bounds[k + 1]) {
                uint64_t st = ray.state;
                WalkFrom(ray.x, ray.y, st);
            }
    });
    pc::rand_state = StateAt(at, taken);
}

// The number of parts of a shadow on several threads.
int32_t ShadowParts() {
    // Two parts for each thread. The parts are balanced by the points their rays cross, but a
    // point costs more or less by what lies there (trees draw), so parts of equal points take up
    // to four times as long as each other (40 to 170 us of one sweep in eight parts on one
    // thread); with two for each thread, a thread that is done with its own takes the rest of
    // another's. Every part sweeps all the lines for its keys, so yet narrower parts only cost
    // (measured: doc/speed.md, "The pool's settings").
    int32_t parts = compute::threads() == 1 ? 1 : 2 * compute::threads();
    if (parts > compute::MOST_THREADS) parts = compute::MOST_THREADS;
    return parts;
}

}  // namespace

// The rays in their order, each taking the draws that follow those of the rays before it.
void Shadow() {
    const int32_t parts = ShadowParts();
    if (compute::lanes_on || compute::along_lines)
        ShadowLanes(parts);
    else if (parts > 1)
        ShadowPlainInParts(parts);
    else
        ForEachRay(ShadowTrace);
}

void ColourAndShadow() {
    const int32_t parts = ShadowParts();
    if (compute::lanes_on && parts > 1 && ldx != 0) {
        ColourAndShadowLanes(parts);
    } else {
        Colour();
        Shadow();
    }
}

bool cells_from_sweep = false;

// Where handing the cells on measured slower than ColourAndShadow and the view after it, this
// takes ColourAndShadow alone (the figures: doc/speed.md, "On several CPUs"):
// - the sweep on several threads: its parts are bands of some 64 rows across the lines, and
//   each part's stretch of every line is drawn on its own, with a part step of eight rows at
//   its end; in all the parts took some 15-20 % more time than the sweep and the view's columns
//   in two jobs, more than the fork-join saved;
// - the sweep on one thread: level at best, and 1.5-2 % more processor time in a whole run in
//   two of three sessions: the view's pass is bound by its arithmetic, and its own pass over
//   the grids streams well enough that reading them from the cache saves nothing;
// - the scans on one thread, which are cast while the rays' places in the stream are noted:
//   leaving them for later, to hand each line on after its scan, costs a count of every line's
//   trees, more than the cache saves.
// So only the scans on several threads hand their lines on, whose parts are runs of whole lines.
bool ColourAndShadowThen(const FinalCells& then) {
    const int32_t parts = ShadowParts();
    if (ldx != 0 && cells_from_sweep) {
        if (parts > 1) {
            ColourAndShadowLanes(parts, &then);
        } else {
            Colour();
            ShadowLanes(parts, false, &then);
        }
    } else if (ldx == 0 && parts > 1) {
        Colour();
        ShadowLanes(parts, false, &then);
    } else {
        ColourAndShadow();
        return false;
    }
    return true;
}
