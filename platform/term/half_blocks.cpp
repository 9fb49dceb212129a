// The upper-half-block presenter of the graphics screen.
#include "platform/term/half_blocks.h"

#include <algorithm>
#include <cstring>

#include "platform/pixels.h"

namespace pc::term {

namespace {

constexpr std::string_view UPPER_HALF = "\xe2\x96\x80";  // U+2580

}  // namespace

HalfBlockPresenter::HalfBlockPresenter(ColourDepth depth)
    : depth_(depth), matcher_(ColourMatcher(xterm_240())) {
    resize(TermSize{});
}

void HalfBlockPresenter::resize(const TermSize& size) {
    int avail_w = std::max(size.cols, 0), avail_h = 2 * std::max(size.rows, 0);
    if (avail_w >= GFX_W && avail_h >= GFX_H) {
        int k = std::min(avail_w / GFX_W, avail_h / GFX_H);
        width_ = GFX_W * k;
        height_ = GFX_H * k;
        exact_ = true;
    } else if (avail_w * GFX_H <= avail_h * GFX_W) {
        width_ = avail_w;
        height_ = avail_w * GFX_H / GFX_W;
        exact_ = false;
    } else {
        height_ = avail_h;
        width_ = avail_h * GFX_W / GFX_H;
        exact_ = false;
    }
    int cell_rows = (height_ + 1) / 2;
    first_col_ = (avail_w - width_) / 2 + 1;
    first_row_ = (std::max(size.rows, 0) - cell_rows) / 2 + 1;
    x_begin_.resize(width_);
    x_end_.resize(width_);
    y_begin_.resize(height_);
    y_end_.resize(height_);
    for (int i = 0; i < width_; ++i) {
        x_begin_[i] = i * GFX_W / width_;
        x_end_[i] = exact_ ? x_begin_[i] + 1 : (i + 1) * GFX_W / width_;
    }
    for (int i = 0; i < height_; ++i) {
        y_begin_[i] = i * GFX_H / height_;
        y_end_[i] = exact_ ? y_begin_[i] + 1 : (i + 1) * GFX_H / height_;
    }
    last_.assign(static_cast<size_t>(width_) * cell_rows * 2, UNKNOWN_COLOUR);
    upper_.assign(width_, 0);
    lower_.assign(width_, 0);
    valid_ = false;
}

size_t HalfBlockPresenter::max_bytes() const {
    // Per cell a full SGR of two 24-bit colours and the glyph; per row a cursor move.
    size_t cells = static_cast<size_t>(width_) * ((height_ + 1) / 2);
    return cells * 44 + static_cast<size_t>(height_) * 16 + 64;
}

TermColour HalfBlockPresenter::term_colour(unsigned r, unsigned g, unsigned b) {
    if (depth_ == ColourDepth::truecolor) return (r << 16) | (g << 8) | b;
    return matcher_.nearest(
        {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
}

void HalfBlockPresenter::load_colours(const Adapter& a) {
    colour_table_rgb(a.dac, rgb_);
    if (depth_ == ColourDepth::truecolor) {
        for (int i = 0; i < 256; ++i)
            colour_[i] = (TermColour{rgb_[i][0]} << 16) | (TermColour{rgb_[i][1]} << 8) | rgb_[i][2];
    } else {
        uint8_t index[256];
        matcher_.matcher().map_table(a.dac, index);
        for (int i = 0; i < 256; ++i) colour_[i] = index[i];
    }
    dac_serial_ = a.dac_serial;
}

void HalfBlockPresenter::row_colours(const uint8_t* frame, int half_row, TermColour* out) {
    int y0 = y_begin_[half_row], y1 = y_end_[half_row];
    if (exact_) {
        const uint8_t* src = frame + y0 * GFX_W;
        for (int x = 0; x < width_; ++x) out[x] = colour_[src[x_begin_[x]]];
        return;
    }
    for (int x = 0; x < width_; ++x) {
        unsigned r = 0, g = 0, b = 0;
        int x0 = x_begin_[x], x1 = x_end_[x];
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = frame + y * GFX_W;
            for (int i = x0; i < x1; ++i) {
                const uint8_t* c = rgb_[src[i]];
                r += c[0];
                g += c[1];
                b += c[2];
            }
        }
        unsigned n = static_cast<unsigned>((x1 - x0) * (y1 - y0));
        out[x] = term_colour((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n);
    }
}

void HalfBlockPresenter::present(const Adapter& a, OutBuffer& out, Pen& pen) {
    bool colours_moved = !valid_ || a.dac_serial != dac_serial_;
    if (colours_moved) load_colours(a);
    // The frame buffer is written directly, so only a comparison tells whether it changed.
    if (!colours_moved && std::memcmp(a.frame, last_frame_, FRAME_BYTES) == 0) return;
    std::memcpy(last_frame_, a.frame, FRAME_BYTES);
    if (!valid_) {
        out.put(CLEAR_SCREEN);
        out.put(HIDE_CURSOR);
        pen = Pen{DEFAULT_COLOUR, DEFAULT_COLOUR, 0, 0};
        std::fill(last_.begin(), last_.end(), UNKNOWN_COLOUR);
        valid_ = true;
    }
    bool palette256 = depth_ == ColourDepth::ansi;
    int cell_rows = (height_ + 1) / 2;
    for (int cy = 0; cy < cell_rows; ++cy) {
        row_colours(a.frame, 2 * cy, upper_.data());
        // An odd height leaves the last row's lower halves to the terminal's background.
        if (2 * cy + 1 < height_) row_colours(a.frame, 2 * cy + 1, lower_.data());
        else std::fill(lower_.begin(), lower_.end(), DEFAULT_COLOUR);
        TermColour* last = last_.data() + static_cast<size_t>(cy) * width_ * 2;
        int row = first_row_ + cy;
        for (int cx = 0; cx < width_; ++cx) {
            TermColour up = upper_[cx], low = lower_[cx];
            if (last[2 * cx] == up && last[2 * cx + 1] == low) continue;
            last[2 * cx] = up;
            last[2 * cx + 1] = low;
            int col = first_col_ + cx;
            if (pen.row != row || pen.col != col) out.move_to(row, col);
            TermColour set_fg = up != pen.fg ? up : UNKNOWN_COLOUR;
            TermColour set_bg = low != pen.bg ? low : UNKNOWN_COLOUR;
            if (set_fg != UNKNOWN_COLOUR || set_bg != UNKNOWN_COLOUR) {
                out.colours(depth_, palette256, set_fg, set_bg);
                pen.fg = up;
                pen.bg = low;
            }
            out.put(UPPER_HALF);
            pen.row = row;
            pen.col = col + 1;
        }
    }
}

std::unique_ptr<GraphicsPresenter> make_half_block_presenter(ColourDepth depth) {
    return std::make_unique<HalfBlockPresenter>(depth);
}

}  // namespace pc::term
