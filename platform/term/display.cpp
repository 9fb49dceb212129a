// The terminal's picture of the adapter.
#include "platform/term/display.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc/pc.h"
#include "platform/term/escapes.h"
#include "platform/term/half_blocks.h"

namespace term {

Display::Display(const Capabilities& caps, std::unique_ptr<GraphicsPresenter> graphics)
    : text_(caps.depth, caps.charset),
      graphics_(graphics ? std::move(graphics) : make_half_block_presenter(caps)) {
    resize(size_);
}

void Display::reserve() {
    // A full text screen is at most a cursor move per row and a colour change and a glyph of
    // three bytes per cell; the reserve covers the larger of the screens, so no present allocates.
    size_t text_bytes = static_cast<size_t>(pc::TEXT_ROWS) * (12 + pc::TEXT_COLS * 40) + 64;
    out_.reserve(std::max(text_bytes, graphics_->max_bytes()) + 1024);
}

void Display::resize(const TermSize& size) {
    size_ = size;
    text_.resize(size);
    graphics_->resize(size);
    reserve();
    invalidate();
}

void Display::invalidate() {
    text_.invalidate();
    graphics_->invalidate();
    shown_ = Shown::nothing;
    seen_.forget();
}

void Display::notice() {
    // The settings screen needs all of its 80x25 cells; a clipped one would hide values. The
    // notice is wrapped at word boundaries to fit even a very small terminal.
    char text[200];
    std::snprintf(text, sizeof text,
                  "VEX ORA needs a terminal of at least %dx%d. This one is %dx%d: please make "
                  "it larger. ESC quits.",
                  pc::TEXT_COLS, pc::TEXT_ROWS, size_.cols, size_.rows);
    out_.put(CLEAR_SCREEN);
    out_.put(HIDE_CURSOR);
    std::string_view rest = text;
    size_t width = static_cast<size_t>(std::max(size_.cols, 1));
    for (int row = 1; row <= size_.rows && !rest.empty(); ++row) {
        size_t take = rest.size();
        if (take > width) {
            size_t space = rest.substr(0, width + 1).rfind(' ');
            take = space == std::string_view::npos || space == 0 ? width : space;
        }
        out_.move_to(row, 1);
        out_.put(rest.substr(0, take));
        rest.remove_prefix(take);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    pen_.forget();
}

std::string_view Display::render(const pc::Adapter& a) {
    if (unchanged(a)) return {};
    out_.clear();
    if (seen_.mode_changed(a)) {
        // A mode set clears the screen: the natural moment to draw all of it again.
        text_.invalidate();
        graphics_->invalidate();
    }
    // Too small a terminal says so in either mode: the settings screen would be cut, and the
    // picture, shrunk to fit, would hide that only a larger terminal shows the settings.
    const bool small = size_.cols < pc::TEXT_COLS || size_.rows < pc::TEXT_ROWS;
    const Shown want = small                         ? Shown::notice
                       : a.mode == pc::MODE_GRAPHICS ? Shown::graphics
                                                     : Shown::text;
    // What the graphics screen put above the cells (a kitty image) outlasts a resize's redraw.
    if (want != Shown::graphics && graphics_out_) {
        graphics_->leave(out_);
        graphics_out_ = false;
    }
    if (want == Shown::notice) {
        if (shown_ != Shown::notice) notice();
        shown_ = Shown::notice;
    } else if (want == Shown::graphics) {
        if (shown_ != Shown::graphics) graphics_->invalidate();
        graphics_->present(a, out_, pen_);
        shown_ = Shown::graphics;
        graphics_out_ = true;
    } else {
        if (shown_ != Shown::text) text_.invalidate();
        text_.present(a, out_, pen_);
        shown_ = Shown::text;
    }
    seen_.saw(a);
    return out_.view();
}

}  // namespace term
