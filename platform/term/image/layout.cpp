// Fitting the graphics screen's image into the window in whole cells.
#include "platform/term/image/layout.h"

#include <algorithm>

namespace term {

CellPixels believable_cell(CellPixels cell) {
    if (cell.w <= 0 || cell.h <= 0 || cell.w > LARGEST_CELL_W || cell.h > LARGEST_CELL_H) return {};
    return cell;
}

ImageLayout image_layout(int cols, int rows, int cell_w, int cell_h, int max_w, int max_h,
                         bool spare_last_row) {
    ImageLayout out;
    const int usable_rows = spare_last_row ? rows - 1 : rows;
    const CellPixels cell = believable_cell({cell_w, cell_h});
    if (cols <= 0 || usable_rows <= 0 || cell.w == 0) return out;
    // In 64 bits: a terminal may claim any number of cells.
    int room_w = static_cast<int>(std::min<int64_t>(int64_t{cols} * cell_w, LARGEST_SCREEN_W));
    int room_h =
        static_cast<int>(std::min<int64_t>(int64_t{usable_rows} * cell_h, LARGEST_SCREEN_H));
    if (max_w > 0) room_w = std::min(room_w, max_w);
    if (max_h > 0) room_h = std::min(room_h, max_h);

    pc::FrameScale scale;
    scale.up = std::min(room_w / pc::GFX_W, room_h / pc::GFX_H);
    if (scale.up < 1) {
        scale.up = 1;
        while (scale.down < pc::GFX_H && (scale.width() > room_w || scale.height() > room_h))
            ++scale.down;
        if (scale.width() > room_w || scale.height() > room_h) return out;
    }
    out.fits = true;
    out.scale = scale;
    out.cols = (scale.width() + cell_w - 1) / cell_w;
    out.rows = (scale.height() + cell_h - 1) / cell_h;
    // Centred in the whole window: with at least one row to spare the image still ends above
    // the last row.
    out.col = 1 + (cols - out.cols) / 2;
    out.row = 1 + (rows - out.rows) / 2;
    return out;
}

}  // namespace term
