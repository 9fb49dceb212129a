// The graphics frame through the colour table as 8-bit RGB.
#include "platform/pixels.h"

#include <cstring>

namespace pc {

// Turns the 256 table entries into 8-bit colours once per frame, so that frame_to_rgb, which calls
// this first, only looks up three bytes per pixel while it enlarges or thins the frame into
// tightly packed rows.
void colour_table_rgb(const uint8_t (*dac)[3], uint8_t (*rgb)[3]) {
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) rgb[i][c] = dac_to_8bit(dac[i][c]);
}

void frame_to_rgb(const uint8_t* frame, const uint8_t (*dac)[3], FrameScale scale, uint8_t* out) {
    uint8_t rgb[256][3];
    colour_table_rgb(dac, rgb);
    const size_t row_bytes = static_cast<size_t>(scale.width()) * 3;
    // Tested the same way as in width() and height(), so the bytes written match the size they
    // give.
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
            // out stayed at the first copy while row moved; at up = 2 this skips 2 x 1920 bytes.
            out += k * row_bytes;
        }
        return;
    }
    // Rounded up, yet still inside the frame: down = 3 gives 107 columns, the last reading pixel
    // 318.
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

}  // namespace pc
