// Encoding the graphics screen as sixels.
#include "platform/term/image/sixel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace term {

namespace {

// Columns encoded per band: every frame column when scaling up (the encoder repeats each run
// `up` times), one per shown column when sampling down.
int band_columns(pc::FrameScale scale) { return scale.up > 1 ? pc::GFX_W : scale.width(); }

char* put_number(char* out, int v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

// One run of a sixel character: the repeat introducer pays off from four on.
char* put_run(char* out, char sixel, int count) {
    if (count > 3) {
        *out++ = '!';
        out = put_number(out, count);
        *out++ = sixel;
    } else {
        while (count-- > 0) *out++ = sixel;
    }
    return out;
}

}  // namespace

SixelEncoder::SixelEncoder()
    : reg_of_colour_(1 << 18, -1), bits_(static_cast<size_t>(256) * pc::GFX_W, 0) {
    seen_.fill(-1);
}

char* SixelEncoder::room(size_t bytes) {
    if (out_.size() < size_ + bytes) out_.resize(std::max(out_.size() * 2, size_ + bytes));
    return out_.data() + size_;
}

void SixelEncoder::palette(const uint8_t* frame, const uint8_t (*dac)[3], pc::FrameScale scale) {
    bool used[256] = {};
    const int step = scale.down;
    for (int y = 0; y < pc::GFX_H; y += step)
        for (int x = 0; x < pc::GFX_W; x += step) used[frame[y * pc::GFX_W + x]] = true;

    registers_ = 0;
    int keys[256];
    char* out = room(256 * 20);
    for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const int r = dac[i][0] & 63, g = dac[i][1] & 63, b = dac[i][2] & 63;
        const int key = (r << 12) | (g << 6) | b;
        int16_t& reg = reg_of_colour_[key];
        if (reg < 0) {
            reg = static_cast<int16_t>(registers_);
            keys[registers_++] = key;
            // Sixel colours are per cent of full; each of the 64 levels lands on its own one.
            out += std::sprintf(out, "#%d;2;%d;%d;%d", reg, (pc::dac_to_8bit(r) * 100 + 127) / 255,
                                (pc::dac_to_8bit(g) * 100 + 127) / 255,
                                (pc::dac_to_8bit(b) * 100 + 127) / 255);
        }
        reg_of_[i] = reg;
    }
    size_ = static_cast<size_t>(out - out_.data());
    for (int k = 0; k < registers_; ++k) reg_of_colour_[keys[k]] = -1;
}

void SixelEncoder::band(const uint8_t* frame, pc::FrameScale scale, int y0, int h, bool last_band) {
    const int ncols = band_columns(scale);
    const int band_no = y0 / 6;
    int nregs = 0;
    for (int r = 0; r < 6 && y0 + r < h; ++r) {
        const int y = y0 + r;
        const uint8_t* src = frame + (scale.up > 1 ? y / scale.up : y * scale.down) * pc::GFX_W;
        const int step = scale.down;
        const uint8_t bit = static_cast<uint8_t>(1 << r);
        for (int j = 0; j < ncols; ++j) {
            const int reg = reg_of_[src[j * step]];
            bits_[reg * pc::GFX_W + j] |= bit;
            if (seen_[reg] != band_no) {
                seen_[reg] = band_no;
                band_regs_[nregs++] = static_cast<int16_t>(reg);
                first_[reg] = static_cast<int16_t>(j);
                last_[reg] = static_cast<int16_t>(j);
            }
            // Rows go left to right one after another, so a later row may reach further left.
            first_[reg] = static_cast<int16_t>(std::min<int>(first_[reg], j));
            last_[reg] = static_cast<int16_t>(std::max<int>(last_[reg], j));
        }
    }

    // Each register's row of the band: "#n", runs across to its last column, "$" back to the
    // band's start for the next register, "-" down to the next band.
    const int m = scale.up;
    size_t bound = 2;
    for (int k = 0; k < nregs; ++k) bound += 12 * (last_[band_regs_[k]] + 2) + 8;
    char* out = room(bound);
    for (int k = 0; k < nregs; ++k) {
        const int reg = band_regs_[k];
        *out++ = '#';
        out = put_number(out, reg);
        int j = first_[reg];
        out = put_run(out, '?', j * m);
        uint8_t* bits = &bits_[reg * pc::GFX_W];
        while (j <= last_[reg]) {
            const uint8_t v = bits[j];
            int run = 0;
            while (j <= last_[reg] && bits[j] == v) {
                bits[j] = 0;
                ++run;
                ++j;
            }
            out = put_run(out, static_cast<char>('?' + v), run * m);
        }
        if (k + 1 < nregs) *out++ = '$';
    }
    if (!last_band) *out++ = '-';
    size_ = static_cast<size_t>(out - out_.data());
}

std::string_view SixelEncoder::encode(const uint8_t* frame, const uint8_t (*dac)[3],
                                      pc::FrameScale scale) {
    const int w = scale.width();
    const int h = scale.height();
    size_ = 0;
    char* out = room(64);
    // P2 = 1: pixels the image leaves out keep what is beneath (only the last band's spare rows).
    // Raster attributes: square pixels and the image's size.
    out += std::sprintf(out, "\x1bP0;1;0q\"1;1;%d;%d", w, h);
    size_ = static_cast<size_t>(out - out_.data());
    palette(frame, dac, scale);
    seen_.fill(-1);
    for (int y0 = 0; y0 < h; y0 += 6) band(frame, scale, y0, h, y0 + 6 >= h);
    out = room(2);
    *out++ = '\x1b';
    *out++ = '\\';
    size_ += 2;
    return std::string_view(out_.data(), size_);
}

}  // namespace term
