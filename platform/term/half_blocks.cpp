// The upper-half-block presenter of the graphics screen.
#include "platform/term/half_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pc/pixels.h"
#include "platform/term/escapes.h"

namespace term {

namespace {

constexpr std::string_view UPPER_HALF = "\xe2\x96\x80";  // U+2580
constexpr std::string_view PIXEL_SPACES = "  ";

constexpr int LARGEST_SCALE = 4;

std::vector<TermEntry> entries_for(ColourDepth depth) {
    return depth == ColourDepth::ansi16 ? console_16() : xterm_240();
}

ColourMatcher matcher_for(ColourDepth depth) { return ColourMatcher(entries_for(depth)); }

// The width of one pixel of the picture over its height, in the terminal's pixels: a half cell
// is as wide as a cell and half as high, two ASCII cells twice as wide and as high; both come to
// twice the cell's width over its height. 1 (square) where the cell's size is not known, and
// kept within reason where a terminal says something odd.
// The cell from the window's pixels in whole pixels, as the image layout takes it: a terminal
// that counts its border in (xterm) then still gives its cell's true size.
double pixel_aspect(const TermSize& size, CellPixels start_cell) {
    CellPixels cell = start_cell;
    if (size.xpixel > 0 && size.ypixel > 0 && size.cols > 0 && size.rows > 0)
        cell = {size.xpixel / size.cols, size.ypixel / size.rows};
    if (cell.w <= 0 || cell.h <= 0) return 1.0;
    return std::clamp(2.0 * cell.w / cell.h, 0.5, 2.0);
}

}  // namespace

HalfBlockPresenter::HalfBlockPresenter(const Capabilities& caps)
    : caps_(caps),
      spaces_(caps.charset != Charset::utf8),
      matcher_(matcher_for(caps.depth)),
      dither_(caps.depth != ColourDepth::truecolor && caps.dither == Dither::diffusion),
      diffusion_(entries_for(caps.depth)) {
    resize(TermSize{});
}

void HalfBlockPresenter::resize(const TermSize& size) {
    // The room in the picture's pixels: half cells, or pairs of cells in a row.
    const int cols = std::max(size.cols, 0), rows = std::max(size.rows, 0);
    // At most four times the screen's pixels each way: more cells than that do not fit on any
    // real screen, and a terminal that claims them only centres the picture in them.
    const int avail_w = std::min(spaces_ ? cols / 2 : cols, LARGEST_SCALE * pc::GFX_W);
    const int avail_h = std::min(spaces_ ? rows : 2 * rows, LARGEST_SCALE * pc::GFX_H);
    // The screen's 320x200 keeps its shape when height = width * 200/320 * aspect.
    const double aspect = pixel_aspect(size, caps_.cell);
    const double shape = static_cast<double>(pc::GFX_H) / pc::GFX_W * aspect;
    int w = std::min(avail_w, static_cast<int>(avail_h / shape + 1e-9));
    if (w >= pc::GFX_W) w -= w % pc::GFX_W;  // whole multiples across
    int h = std::min(avail_h, static_cast<int>(std::lround(w * shape)));
    width_ = std::max(w, 0);
    height_ = std::max(h, 0);
    exact_ = width_ >= pc::GFX_W && height_ >= pc::GFX_H;
    const int cell_rows = spaces_ ? height_ : (height_ + 1) / 2;
    const int cell_cols = spaces_ ? 2 * width_ : width_;
    first_col_ = (cols - cell_cols) / 2 + 1;
    first_row_ = (rows - cell_rows) / 2 + 1;
    // Each pixel of the picture shows the screen's pixel it falls on where the picture is as
    // large or larger, the average of those it covers where it is smaller.
    auto spans = [](int n, int pixels, std::vector<int>& begin, std::vector<int>& end) {
        begin.resize(static_cast<size_t>(n));
        end.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            begin[i] = i * pixels / n;
            end[i] = n >= pixels ? begin[i] + 1 : (i + 1) * pixels / n;
        }
    };
    spans(width_, pc::GFX_W, x_begin_, x_end_);
    spans(height_, pc::GFX_H, y_begin_, y_end_);
    last_.assign(static_cast<size_t>(width_) * (spaces_ ? height_ : cell_rows * 2), UNKNOWN_COLOUR);
    rgb_row_.assign(width_, Rgb{0, 0, 0});
    upper_.assign(width_, 0);
    lower_.assign(width_, 0);
    valid_ = false;
}

size_t HalfBlockPresenter::max_bytes() const {
    // Per cell (or pair of spaces) a full SGR of two 24-bit colours and the glyph; per row a
    // cursor move.
    const size_t cells = static_cast<size_t>(width_) * (spaces_ ? height_ : (height_ + 1) / 2);
    return cells * 44 + static_cast<size_t>(height_) * 16 + 64;
}

TermColour HalfBlockPresenter::term_colour(unsigned r, unsigned g, unsigned b) {
    if (caps_.depth == ColourDepth::truecolor) return (r << 16) | (g << 8) | b;
    return matcher_.nearest(
        {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
}

void HalfBlockPresenter::load_colours(const pc::Adapter& a) {
    pc::colour_table_rgb(a.dac, rgb_);
    if (caps_.depth == ColourDepth::truecolor) {
        for (int i = 0; i < 256; ++i)
            colour_[i] =
                (TermColour{rgb_[i][0]} << 16) | (TermColour{rgb_[i][1]} << 8) | rgb_[i][2];
    } else {
        // Only the entries whose colour changed since they were last matched are matched again:
        // a redraw of the whole screen (a resize, a mode change) matches nothing.
        for (int i = 0; i < 256; ++i) {
            if (matched_ && std::memcmp(a.dac[i], matched_dac_[i], 3) == 0) continue;
            colour_[i] = matcher_.nearest({rgb_[i][0], rgb_[i][1], rgb_[i][2]});
            std::memcpy(matched_dac_[i], a.dac[i], 3);
        }
        matched_ = true;
    }
    dac_serial_ = a.dac_serial;
}

namespace {

// The average colour of the screen's pixels x0..x1-1 on rows y0..y1-1, rounded, from their
// colours in `rgb`.
[[gnu::always_inline]] inline Rgb average(const uint8_t (*rgb)[3], const uint8_t* frame, int x0,
                                          int x1, int y0, int y1) {
    unsigned r = 0, g = 0, b = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = frame + y * pc::GFX_W;
        for (int i = x0; i < x1; ++i) {
            const uint8_t* c = rgb[src[i]];
            r += c[0];
            g += c[1];
            b += c[2];
        }
    }
    const unsigned n = static_cast<unsigned>((x1 - x0) * (y1 - y0));
    return Rgb{static_cast<uint8_t>((r + n / 2) / n), static_cast<uint8_t>((g + n / 2) / n),
               static_cast<uint8_t>((b + n / 2) / n)};
}

}  // namespace

void HalfBlockPresenter::row_rgb(const uint8_t* frame, int row, Rgb* out) const {
    const int y0 = y_begin_[row], y1 = y_end_[row];
    for (int x = 0; x < width_; ++x) {
        const int x0 = x_begin_[x], x1 = x_end_[x];
        if (x1 - x0 == 1 && y1 - y0 == 1) {
            const uint8_t* c = rgb_[frame[y0 * pc::GFX_W + x0]];
            out[x] = Rgb{c[0], c[1], c[2]};
            continue;
        }
        out[x] = average(rgb_, frame, x0, x1, y0, y1);
    }
}

void HalfBlockPresenter::row_colours(const uint8_t* frame, int row, TermColour* out) {
    if (dither_) {
        // The rows of a present come in order from the top: each takes the error of the last.
        row_rgb(frame, row, rgb_row_.data());
        diffusion_.row(rgb_row_.data(), out);
        return;
    }
    const int y0 = y_begin_[row], y1 = y_end_[row];
    if (exact_) {
        const uint8_t* src = frame + y0 * pc::GFX_W;
        for (int x = 0; x < width_; ++x) out[x] = colour_[src[x_begin_[x]]];
        return;
    }
    for (int x = 0; x < width_; ++x) {
        const Rgb c = average(rgb_, frame, x_begin_[x], x_end_[x], y0, y1);
        out[x] = term_colour(c.r, c.g, c.b);
    }
}

void HalfBlockPresenter::present(const pc::Adapter& a, OutBuffer& out, Pen& pen) {
    bool colours_moved = !valid_ || a.dac_serial != dac_serial_;
    if (colours_moved) load_colours(a);
    // The frame buffer is written directly, so only a comparison tells whether it changed.
    if (!colours_moved && std::memcmp(a.frame, last_frame_, pc::FRAME_BYTES) == 0) return;
    std::memcpy(last_frame_, a.frame, pc::FRAME_BYTES);
    if (!valid_) {
        out.put(CLEAR_SCREEN);
        out.put(HIDE_CURSOR);
        pen = Pen{DEFAULT_COLOUR, DEFAULT_COLOUR, 0, 0};
        std::fill(last_.begin(), last_.end(), UNKNOWN_COLOUR);
        valid_ = true;
    }
    // The whole frame is diffused again from its top: the same frame always shows the same cells.
    if (dither_) diffusion_.start(width_);
    if (spaces_)
        present_spaces(a, out, pen);
    else
        present_blocks(a, out, pen);
}

void HalfBlockPresenter::present_blocks(const pc::Adapter& a, OutBuffer& out, Pen& pen) {
    const ColourDepth depth = caps_.depth;
    int cell_rows = (height_ + 1) / 2;
    for (int cy = 0; cy < cell_rows; ++cy) {
        row_colours(a.frame, 2 * cy, upper_.data());
        // An odd height leaves the last row's lower halves to the terminal's background.
        if (2 * cy + 1 < height_)
            row_colours(a.frame, 2 * cy + 1, lower_.data());
        else
            std::fill(lower_.begin(), lower_.end(), DEFAULT_COLOUR);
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
                out.colours(depth, set_fg, set_bg);
                pen.fg = up;
                pen.bg = low;
            }
            out.put(UPPER_HALF);
            pen.row = row;
            pen.col = col + 1;
        }
    }
}

void HalfBlockPresenter::present_spaces(const pc::Adapter& a, OutBuffer& out, Pen& pen) {
    const ColourDepth depth = caps_.depth;
    for (int y = 0; y < height_; ++y) {
        row_colours(a.frame, y, upper_.data());
        TermColour* last = last_.data() + static_cast<size_t>(y) * width_;
        int row = first_row_ + y;
        for (int x = 0; x < width_; ++x) {
            TermColour c = upper_[x];
            if (last[x] == c) continue;
            last[x] = c;
            int col = first_col_ + 2 * x;
            if (pen.row != row || pen.col != col) out.move_to(row, col);
            if (c != pen.bg) {
                out.colours(depth, UNKNOWN_COLOUR, c);
                pen.bg = c;
            }
            out.put(PIXEL_SPACES);
            pen.row = row;
            pen.col = col + 2;
        }
    }
}

std::unique_ptr<GraphicsPresenter> make_half_block_presenter(const Capabilities& caps) {
    return std::make_unique<HalfBlockPresenter>(caps);
}

}  // namespace term
