// Error diffusion over the terminal's colours.
#include "platform/term/dither.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pc::term {

namespace {

constexpr int32_t ONE = 32;          // CIELAB's unit in the integers
constexpr int32_t L_MAX = 100 * ONE;
constexpr int32_t AB_MIN = -128 * ONE, AB_MAX = 128 * ONE - 1;
constexpr int LAB_CACHE_BITS = 12;

// The table's step of a and b: 4 units, the steps centred on 0 so that greys fall on one.
int ab_step(int32_t v) { return std::clamp((v + 2 * ONE) >> 7, -32, 31) + 32; }
// The lightness in 64 steps of 100/64.
int l_step(int32_t L) { return std::min(63, L * 64 / (L_MAX + 1)); }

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

ErrorDiffusion::Lab32 ErrorDiffusion::lab_cached(Rgb c) {
    const uint32_t key = 0x01000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
    const uint32_t slot = (key * 0x9E3779B1u) >> (32 - LAB_CACHE_BITS);
    if (lab_key_[slot] != key) {
        lab_key_[slot] = key;
        lab_value_[slot] = lab32_of(c);
    }
    return lab_value_[slot];
}

size_t ErrorDiffusion::choose(int32_t L, int32_t a, int32_t b) {
    const int kl = l_step(L), ka = ab_step(a), kb = ab_step(b);
    uint16_t& slot = chosen_[static_cast<size_t>(kl << 12 | ka << 6 | kb)];
    if (slot == 0) {
        // The middle of the step stands for the colours in it; of equally near colours the first.
        const int64_t cl = (2 * kl + 1) * int64_t{L_MAX + 1} / 128;
        const int64_t ca = (ka - 32) * int64_t{4 * ONE}, cb = (kb - 32) * int64_t{4 * ONE};
        int64_t best = std::numeric_limits<int64_t>::max();
        size_t at = 0;
        for (size_t i = 0; i < labs_.size(); ++i) {
            const int64_t dl = cl - labs_[i].L, da = ca - labs_[i].a, db = cb - labs_[i].b;
            const int64_t d = dl * dl + da * da + db * db;
            if (d < best) best = d, at = i;
        }
        slot = static_cast<uint16_t>(1 + at);
    }
    return slot - 1u;
}

void ErrorDiffusion::start(int width) {
    width_ = std::max(width, 0);
    row_ = 0;
    here_.assign(static_cast<size_t>(width_ + 2) * 3, 0);
    below_.assign(static_cast<size_t>(width_ + 2) * 3, 0);
}

void ErrorDiffusion::row(const Rgb* in, TermColour* out) {
    const bool forward = row_ % 2 == 0;
    const int step = forward ? 3 : -3;
    std::fill(below_.begin(), below_.end(), 0);
    for (int i = 0; i < width_; ++i) {
        const int x = forward ? i : width_ - 1 - i;
        int32_t* e = here_.data() + static_cast<size_t>(x + 1) * 3;
        const Lab32 p = lab_cached(in[x]);
        // The colour wanted here, kept within CIELAB's usual bounds so that the error of a colour
        // beyond every choice does not pile up.
        const int32_t L = std::clamp(p.L + ((e[0] + 8) >> 4), 0, L_MAX);
        const int32_t a = std::clamp(p.a + ((e[1] + 8) >> 4), AB_MIN, AB_MAX);
        const int32_t b = std::clamp(p.b + ((e[2] + 8) >> 4), AB_MIN, AB_MAX);
        const size_t at = choose(L, a, b);
        out[x] = indices_[at];
        const Lab32 shown = labs_[at];
        const int32_t err[3] = {L - shown.L, a - shown.a, b - shown.b};
        // 7/16 to the next pixel of the row, 3/16, 5/16 and 1/16 to the three below.
        int32_t* next = e + step;
        int32_t* under = below_.data() + static_cast<size_t>(x + 1) * 3;
        for (int c = 0; c < 3; ++c) {
            next[c] += 7 * err[c];
            under[c - step] += 3 * err[c];
            under[c] += 5 * err[c];
            under[c + step] += err[c];
        }
    }
    std::swap(here_, below_);
    ++row_;
}

}  // namespace pc::term
