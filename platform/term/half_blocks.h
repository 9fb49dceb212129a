// The graphics screen in upper-half-block cells: the way of drawing the 320x200 picture that works
// in every terminal.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/term/colour_match.h"
#include "platform/term/dither.h"
#include "platform/term/out_buffer.h"
#include "platform/term/presenter.h"

namespace term {

// The picture in cells of the upper half block: foreground above, background below, two pixels
// to a cell. Where the terminal takes only ASCII, a pixel is two background-coloured spaces side
// by side instead, one cell row high. Either way a pixel's shape is the same, square in a
// terminal whose cells are twice as tall as wide; where the terminal tells its cells' size in
// pixels the picture keeps its shape in those cells. As large as the terminal allows and centred:
// whole multiples of 320 pixels across where they fit, else reduced, each pixel of the picture
// then the average of the screen's pixels it covers.
class HalfBlockPresenter : public GraphicsPresenter {
public:
    explicit HalfBlockPresenter(const Capabilities& caps);
    void resize(const TermSize& size) override;
    void invalidate() override { valid_ = false; }
    void present(const pc::Adapter& a, OutBuffer& out, Pen& pen) override;
    size_t max_bytes() const override;

    // The layout, for tests: the picture's size in its pixels (half cells, or pairs of cells
    // for ASCII) and its top left cell (1-based).
    int width() const { return width_; }
    int height() const { return height_; }
    int first_col() const { return first_col_; }
    int first_row() const { return first_row_; }

private:
    void load_colours(const pc::Adapter& a);
    void row_colours(const uint8_t* frame, int row, TermColour* out);
    void row_rgb(const uint8_t* frame, int row, Rgb* out) const;
    TermColour term_colour(unsigned r, unsigned g, unsigned b);
    void present_blocks(const pc::Adapter& a, OutBuffer& out, Pen& pen);
    void present_spaces(const pc::Adapter& a, OutBuffer& out, Pen& pen);

    Capabilities caps_;
    bool spaces_;            // ASCII only: two spaces a pixel
    CachedMatcher matcher_;  // without 24-bit colour: the terminal colours that look
                             // nearest, remembered for averaged pixels
    bool dither_;            // 256 or 16 colours, diffused
    ErrorDiffusion diffusion_;
    std::vector<Rgb> rgb_row_;           // one row of pixels in 8-bit colour, for the diffusion
    int width_ = 0, height_ = 0;         // the picture in its pixels
    int first_col_ = 1, first_row_ = 1;  // where it starts in the terminal
    bool exact_ = true;                  // every pixel of the picture shows one of the screen
    std::vector<int> x_begin_, x_end_;   // the screen's pixels each covers, per column...
    std::vector<int> y_begin_, y_end_;   // ...and per row
    uint8_t rgb_[256][3] = {};           // the colour table in 8 bits
    TermColour colour_[256] = {};        // and as the terminal's colours
    uint8_t matched_dac_[256][3] = {};   // without 24-bit colour: each entry as last matched
    bool matched_ = false;
    uint32_t dac_serial_ = 0;
    uint8_t last_frame_[pc::FRAME_BYTES] = {};
    std::vector<TermColour> last_;           // per pixel of the picture, as last presented
    std::vector<TermColour> upper_, lower_;  // one row of pixels, reused by every present
    bool valid_ = false;
};

std::unique_ptr<GraphicsPresenter> make_half_block_presenter(const Capabilities& caps);

}  // namespace term
