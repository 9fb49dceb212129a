// The presenters of the 320x200 graphics screen: the seam where a way of drawing pictures in a
// terminal plugs in, and the one that works everywhere, with upper-half-block cells.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/adapter.h"
#include "platform/termout.h"

namespace pc::frontend {

// A 6-bit component of the colour table in 8 bits: v * 255 / 63, rounded to the nearest. The
// VGA's DAC turns 0..63 into the full voltage range, so 63 must be full brightness, not 252.
inline uint8_t dac_to_8bit(uint8_t v) { return static_cast<uint8_t>((v * 255 + 31) / 63); }
// The nearest entry of the 256-colour table's cube or grey ramp (16..255) to an 8-bit colour.
uint8_t nearest_256(uint8_t r, uint8_t g, uint8_t b);

// Shows the graphics screen in the terminal, one way or another.
class GraphicsPresenter {
public:
    virtual ~GraphicsPresenter() = default;
    // The terminal's size is new (or first known): lay the picture out again; draw all next time.
    virtual void resize(const TermSize& size) = 0;
    // The terminal no longer shows the last present: the next one clears it and draws it all.
    virtual void invalidate() = 0;
    // Appends to out what the terminal needs to show a's frame buffer through its colour table;
    // nothing when the terminal shows that already.
    virtual void present(const Adapter& a, OutBuffer& out, Pen& pen) = 0;
    // The screen is leaving graphics mode: appends what takes the picture away that clearing
    // the cells does not (an image above the cells); nothing for cells.
    virtual void leave(OutBuffer& out) { (void)out; }
    // The most bytes one present can append at the current size, to reserve ahead.
    virtual size_t max_bytes() const = 0;
};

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
    void row_colours(const uint8_t* frame, int half_row, TermColour* out) const;
    TermColour term_colour(unsigned r, unsigned g, unsigned b) const;

    ColourDepth depth_;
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

}  // namespace pc::frontend
