// The graphics screen as a kitty or sixel image.
#include "platform/term/image/image_presenter.h"

#include <cstring>

#include "platform/term/escapes.h"
#include "platform/term/half_blocks.h"

namespace term {

ImagePresenter::ImagePresenter(const GraphicsSetup& setup, const Capabilities& caps)
    : setup_(setup), cell_(setup.cell), blocks_(make_half_block_presenter(caps)) {
    resize(TermSize{});
}

void ImagePresenter::resize(const TermSize& size) {
    // The kernel's pixel size follows the window; where it has none, the cells keep the size
    // the terminal answered at start.
    if (size.xpixel > 0 && size.ypixel > 0 && size.cols > 0 && size.rows > 0)
        cell_ = {size.xpixel / size.cols, size.ypixel / size.rows};
    const bool sixel = setup_.mode == GraphicsMode::sixel;
    layout_ = image_layout(size.cols, size.rows, cell_.w, cell_.h, sixel ? setup_.max_w : 0,
                           sixel ? setup_.max_h : 0, sixel);
    blocks_->resize(size);
    valid_ = false;
}

size_t ImagePresenter::max_bytes() const {
    if (!layout_.fits) return blocks_->max_bytes();
    // Kitty: the compressed image is seldom near its raw size; sixels: a few bytes a pixel
    // column per colour in a band. Enough for a landscape; a larger present grows the buffer once.
    const size_t pixels = static_cast<size_t>(layout_.scale.width()) * layout_.scale.height();
    return pixels + 4096;
}

void ImagePresenter::leave(OutBuffer& out) {
    // A kitty image lies above the cells and outlasts clearing them; sixels are cells and go
    // with the next screen's clear.
    if (image_shown_) out.put(KittyEncoder::delete_command());
    image_shown_ = false;
    valid_ = false;
    if (blocks_shown_) blocks_->leave(out);
}

void ImagePresenter::present(const pc::Adapter& a, OutBuffer& out, Pen& pen) {
    if (!layout_.fits) {
        if (!blocks_shown_) {
            leave(out);
            blocks_->invalidate();
        }
        blocks_shown_ = true;
        blocks_->present(a, out, pen);
        return;
    }
    if (blocks_shown_) {
        blocks_shown_ = false;
        valid_ = false;
    }
    if (valid_ && std::memcmp(a.frame, last_frame_, pc::FRAME_BYTES) == 0 &&
        std::memcmp(a.dac, last_dac_, sizeof last_dac_) == 0)
        return;
    if (!valid_) {
        // A new size or a screen that shows something else: the old image goes first, then
        // everything beneath.
        if (image_shown_) out.put(KittyEncoder::delete_command());
        out.put(CLEAR_SCREEN);
        pen.forget();
    }
    out.move_to(layout_.row, layout_.col);
    if (setup_.mode == GraphicsMode::kitty) {
        out.put(kitty_.encode(a.frame, a.dac, layout_.scale));
        image_shown_ = true;
    } else {
        out.put(sixel_.encode(a.frame, a.dac, layout_.scale));
    }
    // The terminal moved the cursor (below a sixel) or may have: the next move is a full one.
    pen.row = pen.col = 0;
    std::memcpy(last_frame_, a.frame, pc::FRAME_BYTES);
    std::memcpy(last_dac_, a.dac, sizeof last_dac_);
    valid_ = true;
}

}  // namespace term
