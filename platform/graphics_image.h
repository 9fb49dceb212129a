// The graphics screen as an image for the terminal: whole-number scaling and where in the window
// the image goes. Shared by the kitty and the sixel encoders.
#pragma once

#include <cstdint>

#include "platform/adapter.h"
#include "platform/screen_graphics.h"  // dac_to_8bit: one expansion for every presenter

namespace pc::frontend {

// A whole-number scale: each frame pixel shown `up` x `up` times, or only every `down`-th pixel
// of every `down`-th row shown. One of the two is 1.
struct ImageScale {
    int up = 1;
    int down = 1;
    int width() const { return up > 1 ? GFX_W * up : (GFX_W + down - 1) / down; }
    int height() const { return up > 1 ? GFX_H * up : (GFX_H + down - 1) / down; }
    bool operator==(const ImageScale&) const = default;
};

// Where the image goes: top-left cell (1-based) and the cells it covers.
struct ImageLayout {
    bool fits = false;  // false: the cell size is unknown; the half blocks stay
    ImageScale scale;
    int col = 1, row = 1;
    int cols = 0, rows = 0;
};

// The largest whole scale at which the image fits the window of cols x rows cells of
// cell_w x cell_h pixels (sampled down by the smallest whole step where not even 320x200 fit),
// centred in whole cells. max_w/max_h, where not 0, bound the image (a terminal's largest
// sixel). spare_last_row keeps the image off the bottom row: a terminal that puts the cursor
// below a sixel image would scroll the screen if the image touched it.
ImageLayout image_layout(int cols, int rows, int cell_w, int cell_h, int max_w, int max_h,
                         bool spare_last_row);

}  // namespace pc::frontend
