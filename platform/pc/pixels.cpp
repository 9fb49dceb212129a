// The graphics frame through the colour table, and the text cells through a font, as pixels.
#include "platform/pc/pixels.h"

#include <cstddef>
#include <cstring>

namespace pc {

// Turns the adapter's state into pixels in buffers the caller owns and has made large enough. Both
// graphics converters first expand the 256 colour-table entries into a local table, so a pixel
// costs one lookup by its index. The text converter instead picks between two of 16 fixed colours
// by the font's bits, then paints the cursor over the finished cells. No state is kept between
// calls.
void colour_table_rgb(const uint8_t (*dac)[3], uint8_t (*rgb)[3]) {
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) rgb[i][c] = dac_to_8bit(dac[i][c]);
}

void frame_to_rgb(const uint8_t* frame, const uint8_t (*dac)[3], FrameScale scale, uint8_t* out) {
    uint8_t rgb[256][3];
    colour_table_rgb(dac, rgb);
    const size_t row_bytes = static_cast<size_t>(scale.width()) * 3;
    if (scale.up > 1) {
        const int k = scale.up;
        for (int y = 0; y < GFX_H; ++y) {
            const uint8_t* src = frame + y * GFX_W;
            uint8_t* row = out;
            for (int x = 0; x < GFX_W; ++x) {
                const uint8_t* c = rgb[src[x]];
                for (int r = 0; r < k; ++r) {
                    row[0] = c[0];
                    row[1] = c[1];
                    row[2] = c[2];
                    row += 3;
                }
            }
            // The other k-1 rows of this frame row are copies.
            for (int r = 1; r < k; ++r) std::memcpy(out + r * row_bytes, out, row_bytes);
            // Skips the k finished rows: at up = 2 a row is 640 * 3 = 1920 bytes, so out moves
            // 3840.
            out += k * row_bytes;
        }
        return;
    }
    // The sizes round up, yet the last sample stays inside the frame: at down = 3 the width is 107
    // and the last column read is 106 * 3 = 318.
    const int d = scale.down, w = scale.width(), h = scale.height();
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = frame + y * d * GFX_W;
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = rgb[src[x * d]];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
            out += 3;
        }
    }
}

void frame_to_rgba(const uint8_t* frame, const uint8_t (*dac)[3], Rgba* out, int pitch) {
    Rgba table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = rgba(dac_to_8bit(dac[i][0]), dac_to_8bit(dac[i][1]), dac_to_8bit(dac[i][2]));
    // A pitch above 320 leaves the pixels past each row's end untouched.
    for (int y = 0; y < GFX_H; ++y, out += pitch) {
        const uint8_t* src = frame + y * GFX_W;
        for (int x = 0; x < GFX_W; ++x) out[x] = table[src[x]];
    }
}

void text_to_rgba(const Adapter& a, const ScreenFont& font, Rgba* out, int pitch) {
    Rgba colour[16];
    for (int i = 0; i < 16; ++i)
        colour[i] = rgba(VGA_TEXT_RGB[i][0], VGA_TEXT_RGB[i][1], VGA_TEXT_RGB[i][2]);
    for (int row = 0; row < TEXT_ROWS; ++row) {
        Rgba* cell_top = out + static_cast<ptrdiff_t>(row) * GLYPH_H * pitch;
        for (int col = 0; col < TEXT_COLS; ++col) {
            const TextCell cell = a.text[row][col];
            // Attribute 0x1E gives foreground 14 (yellow) on background 1 (blue).
            const Rgba fg = colour[cell.attr & 15], bg = colour[(cell.attr >> 4) & 7];
            const uint8_t* glyph = font.glyph[cell.ch];
            Rgba* p = cell_top + col * GLYPH_W;
            for (int y = 0; y < GLYPH_H; ++y, p += pitch) {
                const unsigned bits = glyph[y];
                for (int x = 0; x < GLYPH_W; ++x) p[x] = (bits & (0x80u >> x)) ? fg : bg;
            }
        }
    }
    const int col = a.cursor_col - 1, row = a.cursor_row - 1;
    // Printing can leave the cursor past column 80 or row 25, where there is no cell to read or
    // paint.
    if (!a.cursor_visible || col < 0 || col >= TEXT_COLS || row < 0 || row >= TEXT_ROWS) return;
    const Rgba fg = colour[a.text[row][col].attr & 15];
    for (int y = CURSOR_FIRST_ROW; y <= CURSOR_LAST_ROW; ++y) {
        Rgba* p = out + static_cast<ptrdiff_t>(row * GLYPH_H + y) * pitch + col * GLYPH_W;
        for (int x = 0; x < GLYPH_W; ++x) p[x] = fg;
    }
}

}  // namespace pc
