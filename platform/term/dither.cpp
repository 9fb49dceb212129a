// Error diffusion over the terminal's colours.
#include "platform/term/dither.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace term {

namespace {

constexpr int32_t ONE = 32;  // CIELAB's unit in the integers
constexpr int32_t L_MAX = 100 * ONE;
constexpr int32_t AB_MIN = -128 * ONE, AB_MAX = 128 * ONE - 1;
constexpr int LAB_CACHE_BITS = 12;

// The table's step of a and b: 4 units, the steps centred on 0 so that greys fall on one.
int ab_step(int32_t v) { return std::clamp((v + 2 * ONE) >> 7, -32, 31) + 32; }
// The lightness in 64 steps of 2048/41 (about 1.56 units), by a multiplication: each pixel's
// choice waits for the one before it, and a division would lengthen that wait.
int l_step(int32_t L) { return std::min(63, (L * 41) >> 11); }

}  // namespace

ErrorDiffusion::ErrorDiffusion(std::span<const TermEntry> entries)
    : chosen_(size_t{1} << 18, 0),
      lab_key_(size_t{1} << LAB_CACHE_BITS, 0),
      lab_value_(size_t{1} << LAB_CACHE_BITS) {
    for (const TermEntry& e : entries) {
        indices_.push_back(e.index);
        labs_.push_back(lab32_of(e.rgb));
        rgb_[e.index] = e.rgb;
    }
}

ErrorDiffusion::Lab32 ErrorDiffusion::lab32_of(Rgb c) {
    const Lab lab = lab_of(c);
    return Lab32{static_cast<int32_t>(std::lround(lab.L * ONE)),
                 static_cast<int32_t>(std::lround(lab.a * ONE)),
                 static_cast<int32_t>(std::lround(lab.b * ONE))};
}

inline ErrorDiffusion::Lab32 ErrorDiffusion::lab_cached(Rgb c) {
    const uint32_t key = 0x01000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
    const uint32_t slot = (key * 0x9E3779B1u) >> (32 - LAB_CACHE_BITS);
    if (lab_key_[slot] != key) {
        lab_key_[slot] = key;
        lab_value_[slot] = lab32_of(c);
    }
    return lab_value_[slot];
}

inline size_t ErrorDiffusion::choose(int32_t L, int32_t a, int32_t b) {
    const int key = l_step(L) << 12 | ab_step(a) << 6 | ab_step(b);
    const uint8_t slot = chosen_[static_cast<size_t>(key)];
    return slot != 0 ? slot - 1u : fill(key);
}

size_t ErrorDiffusion::fill(int key) {
    const int kl = key >> 12, ka = key >> 6 & 63, kb = key & 63;
    // The middle of the step stands for the colours in it; of equally near colours the first.
    const int64_t cl = (2 * kl + 1) * int64_t{2048} / 82;
    const int64_t ca = (ka - 32) * int64_t{4 * ONE}, cb = (kb - 32) * int64_t{4 * ONE};
    int64_t best = std::numeric_limits<int64_t>::max();
    size_t at = 0;
    for (size_t i = 0; i < labs_.size(); ++i) {
        const int64_t dl = cl - labs_[i].L, da = ca - labs_[i].a, db = cb - labs_[i].b;
        const int64_t d = dl * dl + da * da + db * db;
        if (d < best) best = d, at = i;
    }
    chosen_[static_cast<size_t>(key)] = static_cast<uint8_t>(1 + at);
    return at;
}

void ErrorDiffusion::start(int width) {
    width_ = std::max(width, 0);
    row_ = 0;
    here_.assign(static_cast<size_t>(width_ + 2) * 3, 0);
    below_.assign(static_cast<size_t>(width_ + 2) * 3, 0);
}

void ErrorDiffusion::row(const Rgb* in, TermColour* out) {
    const bool forward = row_ % 2 == 0;
    const int step = forward ? 1 : -1;
    // Each pixel's choice waits for the error of the one before it, so what is handed on stays in
    // registers: 7/16 of the error to the next pixel of the row (carry), and to the row below
    // 3/16 behind, 5/16 under and 1/16 ahead, each place of the row below written once it has
    // all three (from three pixels in turn: behind, under and ahead of it).
    int32_t carry[3] = {0, 0, 0};
    int32_t behind[3] = {0, 0, 0};  // for the place under the last pixel: 5/16 + 1/16 so far
    int32_t ahead[3] = {0, 0, 0};   // for the place under this pixel: 1/16 so far
    int x = forward ? 0 : width_ - 1;
    for (int i = 0; i < width_; ++i, x += step) {
        const int32_t* e = here_.data() + static_cast<size_t>(x + 1) * 3;
        const Lab32 p = lab_cached(in[x]);
        // The colour wanted here, kept within CIELAB's usual bounds so that the error of a colour
        // beyond every choice does not pile up.
        const int32_t L = std::clamp(p.L + ((e[0] + carry[0] + 8) >> 4), 0, L_MAX);
        int32_t a = 0, b = 0;
        // A grey of the picture stays grey: it takes the error of lightness only, and the colour
        // error that reaches it from a coloured area beside it ends there.
        if (p.a != 0 || p.b != 0) {
            a = std::clamp(p.a + ((e[1] + carry[1] + 8) >> 4), AB_MIN, AB_MAX);
            b = std::clamp(p.b + ((e[2] + carry[2] + 8) >> 4), AB_MIN, AB_MAX);
        }
        const size_t at = choose(L, a, b);
        out[x] = indices_[at];
        const Lab32& shown = labs_[at];
        const int32_t err[3] = {L - shown.L, a - shown.a, b - shown.b};
        int32_t* under_behind = below_.data() + static_cast<size_t>(x + 1 - step) * 3;
        for (int c = 0; c < 3; ++c) {
            carry[c] = 7 * err[c];
            under_behind[c] = behind[c] + 3 * err[c];
            behind[c] = ahead[c] + 5 * err[c];
            ahead[c] = err[c];
        }
    }
    if (width_ > 0) {
        // Under the row's last pixel, and the spare place beyond it.
        int32_t* under_last = below_.data() + static_cast<size_t>(x + 1 - step) * 3;
        for (int c = 0; c < 3; ++c) under_last[c] = behind[c];
    }
    std::swap(here_, below_);
    ++row_;
}

}  // namespace term
