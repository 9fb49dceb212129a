// The nearest terminal colour by CIEDE2000.
#include "platform/term/colour_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/pc/pixels.h"

namespace term {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;

// sRGB's 8-bit values as linear light.
const std::array<double, 256>& linear_table() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int v = 0; v < 256; ++v) {
            double c = v / 255.0;
            t[v] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

double lab_f(double t) {
    constexpr double e = 216.0 / 24389.0;  // (6/29)^3
    constexpr double k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

double pow7(double x) {
    double x2 = x * x;
    return x2 * x2 * x2 * x;
}

constexpr double POW25_7 = 6103515625.0;  // 25^7

// The hue angle of (a, b) in degrees, 0..360, and 0 for a grey.
double hue(double a, double b) {
    if (a == 0.0 && b == 0.0) return 0.0;
    double h = std::atan2(b, a) / DEG;
    return h < 0.0 ? h + 360.0 : h;
}

// Bounds of CIEDE2000's chroma-dependent factors for a mean chroma C (of the unprimed a, b) in
// [j, j + 1): 1 + G at most and (1 + G)^2 at least, and the least share 1 - |R_T| / 2 of the
// chroma and hue terms that the rotation term leaves (|R_T| <= sin 60 degrees R_C, R_C taken at
// the largest mean C' = (1 + G) C). G falls and R_C grows with the chroma. The last row holds for
// every chroma from there up (beyond any sRGB colour's).
struct ChromaBounds {
    static constexpr int N = 320;
    double g_up[N], g_lo2[N], w_lo[N];
};

double g_of(double mean_c) {
    const double c7 = pow7(mean_c);
    return 0.5 * (1.0 - std::sqrt(c7 / (c7 + POW25_7)));
}

const ChromaBounds& chroma_bounds() {
    static const ChromaBounds bounds = [] {
        ChromaBounds t{};
        for (int j = 0; j < ChromaBounds::N; ++j) {
            const double g_hi = g_of(j), g_lo = g_of(j + 1.0);
            t.g_up[j] = (1.0 + g_hi) * (1.0 + 1e-12);
            t.g_lo2[j] = (1.0 + g_lo) * (1.0 + g_lo) * (1.0 - 1e-12);
            const double c7 = pow7((1.0 + g_hi) * (j + 1.0));
            const double rc = 2.0 * std::sqrt(c7 / (c7 + POW25_7));
            t.w_lo[j] = (1.0 - 0.8660254038 * rc / 2.0) * (1.0 - 1e-9);
        }
        t.g_lo2[ChromaBounds::N - 1] = 1.0;
        t.w_lo[ChromaBounds::N - 1] = 0.1339;
        return t;
    }();
    return bounds;
}

}  // namespace

Lab lab_of(Rgb c) {
    const auto& lin = linear_table();
    double r = lin[c.r], g = lin[c.g], b = lin[c.b];
    // sRGB primaries, D65 white; X and Z divided by the white's.
    double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    return Lab{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double ciede2000(const Lab& x, const Lab& y) {
    const double c1 = std::sqrt(x.a * x.a + x.b * x.b), c2 = std::sqrt(y.a * y.a + y.b * y.b);
    const double c7 = pow7((c1 + c2) / 2.0);
    const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + POW25_7)));
    const double a1 = (1.0 + g) * x.a, a2 = (1.0 + g) * y.a;
    const double cp1 = std::sqrt(a1 * a1 + x.b * x.b), cp2 = std::sqrt(a2 * a2 + y.b * y.b);
    const double dL = y.L - x.L;
    const double dC = cp2 - cp1;
    const double prod = cp1 * cp2;

    // The hue difference dH = 2 sqrt(C1' C2') sin(dh / 2), dh the hue angle difference taken
    // the short way round, and the mean hue: from the vectors (a', b) without their angles.
    double dH = 0.0, mh = 0.0, cs = 1.0, sn = 0.0;
    if (prod != 0.0) {
        // dH^2 = 2 (C1' C2' - cos dh C1' C2'); dH has the sign of dh, which is that of sin dh.
        const double h2 = 2.0 * (prod - (a1 * a2 + x.b * y.b));
        dH = h2 > 0.0 ? std::sqrt(h2) : 0.0;
        if (a1 * y.b - x.b * a2 < 0.0) dH = -dH;
        // The mean hue halves the short way between the two: along the sum of the unit vectors.
        const double ux = a1 / cp1 + a2 / cp2, uy = x.b / cp1 + y.b / cp2;
        const double u = std::sqrt(ux * ux + uy * uy);
        if (u > 0.0) {
            cs = ux / u;
            sn = uy / u;
            mh = std::atan2(uy, ux) / DEG;
            if (mh < 0.0) mh += 360.0;
        } else {
            // Opposite hues: no short way round; the formula then takes the mean of the angles.
            mh = (hue(a1, x.b) + hue(a2, y.b)) / 2.0;
            cs = std::cos(mh * DEG);
            sn = std::sin(mh * DEG);
        }
    } else {
        // A grey has no hue: the mean hue is the other colour's.
        mh = hue(a1, x.b) + hue(a2, y.b);
        cs = std::cos(mh * DEG);
        sn = std::sin(mh * DEG);
    }
    // T = 1 - 0.17 cos(h - 30) + 0.24 cos 2h + 0.32 cos(3h + 6) - 0.20 cos(4h - 63), from the
    // cosine and sine of the mean hue h by the multiple-angle formulas.
    const double cs2 = 2.0 * cs * cs - 1.0, sn2 = 2.0 * sn * cs;
    const double cs3 = cs * (4.0 * cs * cs - 3.0), sn3 = sn * (3.0 - 4.0 * sn * sn);
    const double cs4 = 2.0 * cs2 * cs2 - 1.0, sn4 = 2.0 * sn2 * cs2;
    constexpr double COS30 = 0.86602540378443865, SIN30 = 0.5;
    constexpr double COS6 = 0.99452189536827334, SIN6 = 0.10452846326765347;
    constexpr double COS63 = 0.45399049973954680, SIN63 = 0.89100652418836786;
    const double t = 1.0 - 0.17 * (cs * COS30 + sn * SIN30) + 0.24 * cs2 +
                     0.32 * (cs3 * COS6 - sn3 * SIN6) - 0.20 * (cs4 * COS63 + sn4 * SIN63);
    const double dtheta = 30.0 * std::exp(-((mh - 275.0) / 25.0) * ((mh - 275.0) / 25.0));
    const double mC = (cp1 + cp2) / 2.0;
    const double mc7 = pow7(mC);
    const double rc = 2.0 * std::sqrt(mc7 / (mc7 + POW25_7));
    const double mL = (x.L + y.L) / 2.0;
    const double l50 = (mL - 50.0) * (mL - 50.0);
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double sc = 1.0 + 0.045 * mC;
    const double sh = 1.0 + 0.015 * mC * t;
    const double rt = -std::sin(2.0 * dtheta * DEG) * rc;
    const double fl = dL / sl, fc = dC / sc, fh = dH / sh;
    return std::sqrt(fl * fl + fc * fc + fh * fh + rt * fc * fh);
}

Rgb xterm_colour(int index) {
    if (index >= 232) {
        auto v = static_cast<uint8_t>(8 + 10 * (index - 232));
        return Rgb{v, v, v};
    }
    static constexpr uint8_t LEVEL[6] = {0, 95, 135, 175, 215, 255};
    int i = index - 16;
    return Rgb{LEVEL[i / 36], LEVEL[i / 6 % 6], LEVEL[i % 6]};
}

std::vector<TermEntry> xterm_240() {
    std::vector<TermEntry> set;
    for (int i = 16; i < 256; ++i)
        set.push_back(TermEntry{static_cast<uint8_t>(i), xterm_colour(i)});
    return set;
}

std::vector<TermEntry> console_16() {
    std::vector<TermEntry> set;
    set.reserve(16);
    for (int i = 0; i < 16; ++i) {
        const uint8_t* c = pc::VGA_TEXT_RGB[VGA_ANSI[i]];
        set.push_back(TermEntry{static_cast<uint8_t>(i), Rgb{c[0], c[1], c[2]}});
    }
    return set;
}

ColourMatcher::ColourMatcher(std::span<const TermEntry> entries) {
    if (entries.empty() || entries.size() > 256)
        throw std::invalid_argument("a colour matcher takes 1 to 256 colours");
    for (const TermEntry& e : entries) {
        Lab lab = lab_of(e.rgb);
        double chroma = std::sqrt(lab.a * lab.a + lab.b * lab.b);
        entries_.push_back(Entry{e.index, static_cast<int>(entries_.size()), lab, chroma});
    }
    // Darkest first, so that the entries near a colour in lightness lie together.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& x, const Entry& y) { return x.lab.L < y.lab.L; });
    slot_of_index_.fill(-1);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        L_.push_back(e.lab.L);
        a_.push_back(e.lab.a);
        b_.push_back(e.lab.b);
        c_.push_back(e.chroma);
        if (slot_of_index_[e.index] < 0) slot_of_index_[e.index] = static_cast<int>(i);
    }
}

uint8_t ColourMatcher::best_of_all(Rgb c) const {
    Lab lab = lab_of(c);
    double best = std::numeric_limits<double>::infinity();
    int at = 0;
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        double d = ciede2000(lab, entries_[i].lab);
        if (d < best || (d == best && entries_[i].order < entries_[at].order)) best = d, at = i;
    }
    return entries_[at].index;
}

uint8_t ColourMatcher::nearest(Rgb c, int near_index) const {
    const Lab q = lab_of(c);
    const double cq = std::sqrt(q.a * q.a + q.b * q.b);
    const int n = static_cast<int>(entries_.size());
    int first = near_index >= 0 && near_index < 256 ? slot_of_index_[near_index] : -1;
    if (first < 0) {
        // A first guess: the nearest by a cheap CIE94 difference with the colour's own chroma
        // as the reference, which is usually CIEDE2000's choice or close to it.
        const double wc = 1.0 / ((1.0 + 0.045 * cq) * (1.0 + 0.045 * cq));
        const double wh = 1.0 / ((1.0 + 0.015 * cq) * (1.0 + 0.015 * cq));
        double guess_d = std::numeric_limits<double>::infinity();
        first = 0;
        for (int i = 0; i < n; ++i) {
            double dL = L_[i] - q.L, da = a_[i] - q.a, db = b_[i] - q.b, dc = c_[i] - cq;
            double dh2 = da * da + db * db - dc * dc;
            double d = dL * dL + wc * dc * dc + wh * (dh2 > 0.0 ? dh2 : 0.0);
            if (d < guess_d) guess_d = d, first = i;
        }
    }
    double best = ciede2000(q, entries_[first].lab);
    int at = first;
    // Every other entry whose CIEDE2000 difference could be as small as the guess's, through three
    // sieves of growing cost and sharpness. Each bound is never above the true difference (with a
    // margin for rounding), so no entry that could win or tie is passed over. Each sieve runs over
    // all its entries before the next starts, so that the entries' chains of divisions and roots
    // overlap in the processor.
    const double limit = best * (1.0 + 1e-9), limit2 = limit * limit;
    int kept[256];
    int count = 0;
    // 1. Lightness and the a-b distance: S_L at its largest for the mean lightness, and the bounds
    // of G, S_C and R_T for the mean chroma from a table. S_L is at most 1.7472 anywhere, so the
    // difference is at least |dL| / 1.75: the scan stops that far from q's lightness either way.
    const ChromaBounds& cb = chroma_bounds();
    auto sieve = [&](int i) {
        const double dL = std::fabs(L_[i] - q.L);
        if (dL > limit * 1.75) return false;
        if (i == first) return true;
        const double sl_up = 1.0 + 0.015 * std::fabs((L_[i] + q.L) / 2.0 - 50.0);
        const double mc = (c_[i] + cq) / 2.0;
        const int j = mc < ChromaBounds::N - 1 ? static_cast<int>(mc) : ChromaBounds::N - 1;
        const double sc_up = 1.0 + 0.045 * cb.g_up[j] * mc;
        const double fl = dL / sl_up, da = a_[i] - q.a, db = b_[i] - q.b;
        const double ab2 = cb.g_lo2[j] * da * da + db * db;
        if (fl * fl + cb.w_lo[j] * ab2 / (sc_up * sc_up) <= limit2) kept[count++] = i;
        return true;
    };
    const int start = static_cast<int>(std::lower_bound(L_.begin(), L_.end(), q.L) - L_.begin());
    for (int i = start; i < n && sieve(i); ++i) {
    }
    for (int i = start - 1; i >= 0 && sieve(i); --i) {
    }
    // 2. Everything but the hue weighting and the rotation term's angle.
    double bound[256];
    int exact = 0;
    for (int k = 0; k < count; ++k) {
        const double b2 = lower_bound2(q, cq, kept[k]);
        if (b2 <= limit2) bound[exact] = b2, kept[exact++] = kept[k];
    }
    // 3. CIEDE2000 itself, from the smallest bound up, until the bound passes the best so far.
    for (int k = 0; k < exact; ++k) {
        int m = k;
        for (int j = k + 1; j < exact; ++j)
            if (bound[j] < bound[m]) m = j;
        std::swap(bound[k], bound[m]);
        std::swap(kept[k], kept[m]);
        if (bound[k] > best * best * (1.0 + 1e-9)) break;
        const int i = kept[k];
        const double d = ciede2000(q, entries_[i].lab);
        if (d < best || (d == best && entries_[i].order < entries_[at].order)) best = d, at = i;
    }
    return entries_[at].index;
}

// The square of a lower bound of the CIEDE2000 difference between q and entry i that needs no
// angles: every term as in ciede2000() but the hue weighting T, of which only its range over all
// hues (0.362 to 1.573) is used, and the rotation term R_T, of which only its largest size for the
// pair's chroma (|sin 2 dtheta| <= sin 60 degrees) with the worse sign is used.
double ColourMatcher::lower_bound2(const Lab& q, double cq, int i) const {
    const Entry& e = entries_[i];
    const double c7 = pow7((cq + e.chroma) / 2.0);
    const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + POW25_7)));
    const double a1 = (1.0 + g) * q.a, a2 = (1.0 + g) * e.lab.a;
    const double cp1 = std::sqrt(a1 * a1 + q.b * q.b), cp2 = std::sqrt(a2 * a2 + e.lab.b * e.lab.b);
    const double dL = e.lab.L - q.L;
    const double l50 = ((q.L + e.lab.L) / 2.0 - 50.0) * ((q.L + e.lab.L) / 2.0 - 50.0);
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double dC = cp2 - cp1;
    const double mC = (cp1 + cp2) / 2.0;
    const double sc = 1.0 + 0.045 * mC;
    const double da = a2 - a1, db = e.lab.b - q.b;
    const double dH2 = da * da + db * db - dC * dC;
    const double dH = dH2 > 0.0 ? std::sqrt(dH2) : 0.0;
    const double mc7 = pow7(mC);
    const double k = 0.8660254038 * 2.0 * std::sqrt(mc7 / (mc7 + POW25_7));
    const double x = std::fabs(dC) / sc;
    const double y_lo = dH / (1.0 + 0.015 * mC * 1.573), y_hi = dH / (1.0 + 0.015 * mC * 0.362);
    // x^2 + y^2 - k x y is smallest at y = k x / 2; y lies between y_lo and y_hi.
    double y = k * x / 2.0;
    y = y < y_lo ? y_lo : y > y_hi ? y_hi : y;
    const double fl = dL / sl;
    const double sum = fl * fl + x * x + y * y - k * x * y;
    return sum * (1.0 - 1e-9);
}

void ColourMatcher::map_table(const uint8_t (&table)[256][3], uint8_t (&out)[256]) const {
    // Neighbouring entries are mostly shades of one ramp: each answer is the next one's guess.
    int previous = -1;
    for (int i = 0; i < 256; ++i) {
        out[i] = nearest(Rgb{pc::dac_to_8bit(table[i][0]), pc::dac_to_8bit(table[i][1]),
                             pc::dac_to_8bit(table[i][2])},
                         previous);
        previous = out[i];
    }
}

CachedMatcher::CachedMatcher(ColourMatcher matcher)
    : matcher_(std::move(matcher)),
      key_(size_t{WAYS} << SET_BITS, 0),
      index_(size_t{WAYS} << SET_BITS, 0),
      next_(size_t{1} << SET_BITS, 0) {}

uint8_t CachedMatcher::nearest(Rgb c) {
    const uint32_t key = 0x01000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
    // Neighbouring cells often show the same colour.
    if (key == last_key_) return last_index_;
    last_key_ = key;
    const uint32_t set = (key * 0x9E3779B1u) >> (32 - SET_BITS);
    const size_t first = size_t{set} * WAYS;
    for (size_t i = first; i < first + WAYS; ++i)
        if (key_[i] == key) return last_index_ = index_[i];
    // Not remembered: the set's ways are refilled in turn.
    const size_t slot = first + next_[set];
    next_[set] = static_cast<uint8_t>((next_[set] + 1) % WAYS);
    key_[slot] = key;
    index_[slot] = matcher_.nearest(c, last_index_);
    return last_index_ = index_[slot];
}

}  // namespace term
