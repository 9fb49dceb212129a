// The machine's screens as pixels: the graphics frame through the colour table as 8-bit RGB, and
// the text cells through a console font, the pictures that every front end shows (terminal
// images, a window, a page).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/pc/adapter.h"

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

// ---- Pixels of four bytes: the window and the page ----------------------------------------------

// One pixel as red, green, blue and alpha (always 255), a byte each, in this order in memory on
// every processor: SDL's RGBA32 format, and what a page's canvas takes.
using Rgba = uint32_t;
inline Rgba rgba(uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t bytes[4] = {r, g, b, 255};
    Rgba p;
    std::memcpy(&p, bytes, sizeof p);
    return p;
}

// The frame (320x200 colour indices) through the colour table, one pixel each: 320 pixels a row,
// rows top first, `pitch` pixels from the start of one row to the next.
void frame_to_rgba(const uint8_t* frame, const uint8_t (*dac)[3], Rgba* out, int pitch);

// ---- The text screen ----------------------------------------------------------------------------

inline constexpr int GLYPH_W = 8;
inline constexpr int GLYPH_H = 16;
inline constexpr int TEXT_PIXEL_W = TEXT_COLS * GLYPH_W;  // 640
inline constexpr int TEXT_PIXEL_H = TEXT_ROWS * GLYPH_H;  // 400

// The PC's 256 characters (code page 437) as the VGA draws them: 8x16 glyphs, rows top first,
// one byte a row with the leftmost pixel in the highest bit. platform/pc/console_font.h reads one.
struct ScreenFont {
    uint8_t glyph[256][GLYPH_H];
};

// The 16 text colours of the VGA in 8 bits per component: red, green, blue. Blue, green and red
// bits and intensity; brown is dark yellow with its green halved, as the VGA's colour table has it.
inline constexpr uint8_t VGA_TEXT_RGB[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The text mode's cursor: these rows of its cell (0 is the top), in the cell's foreground colour,
// as the VGA draws its default cursor in 8x16 cells. It does not blink here.
inline constexpr int CURSOR_FIRST_ROW = 13;
inline constexpr int CURSOR_LAST_ROW = 14;

// The 80x25 text screen through `font`: TEXT_PIXEL_W x TEXT_PIXEL_H pixels, rows top first,
// `pitch` pixels from one row to the next. Each cell is its character's glyph in the attribute's
// foreground colour on its background (the attribute's top bit, the VGA's blink, is not shown);
// the cursor is drawn where the adapter has it when it is visible and on the screen.
void text_to_rgba(const Adapter& a, const ScreenFont& font, Rgba* out, int pitch);

}  // namespace pc
