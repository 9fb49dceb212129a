// The graphics screen in upper-half-block cells: the way of drawing the 320x200 picture that works
// in every terminal.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/adapter.h"
#include "platform/term/colour_match.h"
#include "platform/term/out_buffer.h"
#include "platform/term/presenter.h"

namespace pc::term {

// The picture in cells of the upper half block: foreground above, background below, two pixels
// to a cell, which are square in a terminal whose cells are twice as tall as wide. As large as
// the terminal allows and centred: whole multiples of 320x200 where they fit, else reduced, each
// half cell then the average of the pixels it covers.
class HalfBlockPresenter : public GraphicsPresenter {
public:
    explicit HalfBlockPresenter(ColourDepth depth);
    void resize(const TermSize& size) override;
    void invalidate() override { valid_ = false; }
    void present(const Adapter& a, OutBuffer& out, Pen& pen) override;
    size_t max_bytes() const override;

    // The layout, for tests: the picture's size in half cells and its top left cell (1-based).
    int width() const { return width_; }
    int height() const { return height_; }
    int first_col() const { return first_col_; }
    int first_row() const { return first_row_; }

private:
    void load_colours(const Adapter& a);
    void row_colours(const uint8_t* frame, int half_row, TermColour* out);
    TermColour term_colour(unsigned r, unsigned g, unsigned b);

    ColourDepth depth_;
    CachedMatcher matcher_;             // without 24-bit colour: the terminal colours that look
                                        // nearest, remembered for averaged half cells
    int width_ = 0, height_ = 0;        // the picture in half cells
    int first_col_ = 1, first_row_ = 1; // where it starts in the terminal
    bool exact_ = true;                 // every half cell shows one pixel
    std::vector<int> x_begin_, x_end_;  // the pixels each half cell covers, per column...
    std::vector<int> y_begin_, y_end_;  // ...and per row
    uint8_t rgb_[256][3] = {};          // the colour table in 8 bits
    TermColour colour_[256] = {};       // and as the terminal's colours
    uint32_t dac_serial_ = 0;
    uint8_t last_frame_[FRAME_BYTES] = {};
    std::vector<TermColour> last_;      // per cell: upper half, lower half, as last presented
    std::vector<TermColour> upper_, lower_;  // one row of half cells, reused by every present
    bool valid_ = false;
};

std::unique_ptr<GraphicsPresenter> make_half_block_presenter(ColourDepth depth);

}  // namespace pc::term
