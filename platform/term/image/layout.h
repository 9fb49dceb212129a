// Where in the window the graphics screen's image goes, and at which whole-number scale. Shared by
// the kitty and the sixel images.
#pragma once

#include <cstdint>

#include "platform/pixels.h"

namespace pc::term {

// Where the image goes: top-left cell (1-based) and the cells it covers.
struct ImageLayout {
    bool fits = false;  // false: the cell size is unknown; the half blocks stay
    FrameScale scale;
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

}  // namespace pc::term
