// Shadow casting: rays across the grid away from the sun.
#include "control/world.h"
#include "land/land.h"
#include "land/lanes.h"

namespace {

constexpr int32_t N = MAP_SIZE;

// The tree bonuses, drawn ahead: the k-th tree visit of a run takes the k-th draw of the run, so
// the bonuses of the draws to come wait in order in a small buffer, and the stream is set at the
// end to the state after the draws the visits took. A walk has fewer than N visits, so a walk
// starts only with at least N bonuses left.
constexpr int32_t BONUS_CHUNK = 4096;
int32_t bonus[BONUS_CHUNK + N];
int32_t bonus_used, bonus_left;  // taken from the front of the buffer / still waiting there
uint64_t bonus_start;            // the stream state before the first draw of the run
uint64_t bonus_next;             // the stream state after the last draw in the buffer
int64_t bonus_taken;             // draws taken in the run before the front of the buffer

__attribute__((target_clones("avx2", "default"))) void DrawBonuses(int32_t* out, int32_t n,
                                                                   uint64_t& state) {
    static const LaneJump one = JumpOf(1), round = JumpOf(8);
    U64x4 lo, hi;
    for (int32_t i = 0; i < 8; ++i) {
        (i < 4 ? lo : hi)[i % 4] = state;
        state = state * one.mult + one.plus;
    }
    for (int32_t i = 0; i < n; i += 8) {
        I32x4 r0, r1;
        LaneOutput(lo, r0);
        LaneOutput(hi, r1);
        LaneStep(lo, round);
        LaneStep(hi, round);
        r0 = TREE_SHADOW_BASE + r0 % TREE_SHADOW_SPAN;
        r1 = TREE_SHADOW_BASE + r1 % TREE_SHADOW_SPAN;
        __builtin_memcpy(out + i, &r0, sizeof r0);
        __builtin_memcpy(out + i + 4, &r1, sizeof r1);
    }
    state = pc::rand_state_after(state, static_cast<uint64_t>(n) - 8);
}

void BonusBegin() {
    bonus_start = bonus_next = pc::rand_state;
    bonus_used = bonus_left = 0;
    bonus_taken = 0;
}

void BonusEnsure() {
    if (bonus_left >= N) return;
    bonus_taken += bonus_used;
    for (int32_t i = 0; i < bonus_left; ++i) bonus[i] = bonus[bonus_used + i];
    bonus_used = 0;
    DrawBonuses(bonus + bonus_left, BONUS_CHUNK, bonus_next);
    bonus_left += BONUS_CHUNK;
}

void BonusEnd() {
    pc::rand_state = pc::rand_state_after(bonus_start, static_cast<uint64_t>(bonus_taken + bonus_used));
}

// One walk from (x, y) with the step (-ldx, -ldy), to the first point off 1..N - 1.
void Walk(int32_t x, int32_t y) {
    constexpr int32_t AHEAD = 12;  // points asked for ahead of the walk: MAP lines are far apart
    const int32_t step = -(ldx * MAP_STRIDE + ldy);
    int32_t points = N;
    if (ldx != 0) points = ldx < 0 ? N - x : x;
    if (ldy != 0) {
        const int32_t in_y = ldy < 0 ? N - y : y;
        if (in_y < points) points = in_y;
    }
    BonusEnsure();
    const int32_t* next_bonus = bonus + bonus_used;
    const int32_t sea = LEV_SEA;
    int32_t line = MAP[x * MAP_STRIDE + y];
    int32_t i = x * MAP_STRIDE + y;
    for (int32_t k = 0; k < points; ++k, i += step) {
        if (k + AHEAD < points) {
            __builtin_prefetch(&MAP[i + AHEAD * step]);
            __builtin_prefetch(&CLR[i + AHEAD * step], 1);
        }
        // Branch-free on purpose: trees, water and shadow come and go along a walk without a
        // pattern a branch predictor could follow.
        const int32_t code = CLR[i];
        // Trees are the codes 41, 42, 49 and 50.
        const int32_t tree = static_cast<uint32_t>(code - CL_TREE1 * 8) < 16 ? 1 : 0;
        int32_t h = MAP[i] + (*next_bonus & -tree);
        next_bonus += tree;
        const int32_t above_sea = h - sea;
        h = sea + (above_sea & ~(above_sea >> 31));
        line -= SHADOW_DROP;
        const int32_t rise = h - line;  // negative: the point is below the line, in shadow
        line += rise & ~(rise >> 31);
        // A lit code (divisor 1) goes up by one; a shadowed code (divisor 2) stays.
        CLR[i] = static_cast<int8_t>(code + (static_cast<uint32_t>(rise) >> 31 & code));
    }
    const int32_t taken = static_cast<int32_t>(next_bonus - (bonus + bonus_used));
    bonus_used += taken;
    bonus_left -= taken;
}

}  // namespace

void Shadow() {
    BonusBegin();
    for (int32_t y = 1; y <= N - 1; y += N - 2)
        for (int32_t x = 1; x <= N - 1; ++x) Walk(x, y);
    for (int32_t y = 1; y <= N - 1; ++y)
        for (int32_t x = 1; x <= N - 1; x += N - 2) Walk(x, y);
    BonusEnd();
}

void ShadowTrace(int32_t x, int32_t y) {
    BonusBegin();
    Walk(x, y);
    BonusEnd();
}
