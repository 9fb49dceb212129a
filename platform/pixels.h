// The machine's screens as pixels: the graphics frame through the colour table as 8-bit RGB, the
// one picture that every front end shows (terminal images, a window, a page).
#pragma once

#include <cstdint>

#include "platform/adapter.h"

namespace pc {

// A 6-bit component of the colour table in 8 bits: v * 255 / 63, rounded to the nearest. The
// VGA's DAC turns 0..63 into the full voltage range, so 63 must be full brightness, not 252.
inline uint8_t dac_to_8bit(uint8_t v) { return static_cast<uint8_t>((v * 255 + 31) / 63); }

// The 256 colour-table entries in 8 bits per component: red, green, blue.
void colour_table_rgb(const uint8_t (*dac)[3], uint8_t (*rgb)[3]);

// A whole-number scale of the 320x200 frame: each pixel shown `up` x `up` times, or only every
// `down`-th pixel of every `down`-th row shown. One of the two is 1.
struct FrameScale {
    int up = 1;
    int down = 1;
    int width() const { return up > 1 ? GFX_W * up : (GFX_W + down - 1) / down; }
    int height() const { return up > 1 ? GFX_H * up : (GFX_H + down - 1) / down; }
    bool operator==(const FrameScale&) const = default;
};

// The frame (320x200 colour indices) through the colour table at `scale`: width() x height()
// pixels of three bytes (red, green, blue), rows top first, into out.
void frame_to_rgb(const uint8_t* frame, const uint8_t (*dac)[3], FrameScale scale, uint8_t* out);

}  // namespace pc
