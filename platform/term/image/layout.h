// Where in the window the graphics screen's image goes, and at which whole-number scale. Shared by
// the kitty and the sixel images.
#pragma once

#include <cstdint>

#include "platform/pc/pixels.h"
#include "platform/term/out_buffer.h"

namespace term {

// The largest screen any terminal shows the picture on (an 8K monitor), and the largest cell that
// can have: a terminal that claims larger cells says something untrue, and its pixels are taken
// as unknown. The image is never larger than the screen, whatever the window claims to be.
inline constexpr int LARGEST_SCREEN_W = 7680, LARGEST_SCREEN_H = 4320;
inline constexpr int LARGEST_CELL_W = LARGEST_SCREEN_W / 80, LARGEST_CELL_H = LARGEST_SCREEN_H / 25;

// The cell as given where it could be a real one, otherwise unknown (0x0).
CellPixels believable_cell(CellPixels cell);

// Where the image goes: top-left cell (1-based) and the cells it covers.
struct ImageLayout {
    bool fits = false;  // false: the cell size is unknown; the half blocks stay
    pc::FrameScale scale;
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

}  // namespace term
