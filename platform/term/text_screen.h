// The presenter of the 80x25 text screen: the adapter's text cells as terminal cells.
#pragma once

#include "platform/pc/adapter.h"
#include "platform/term/out_buffer.h"

namespace term {

// The 16 VGA text colours as the terminal shows them: 0xRRGGBB in 24-bit colour; with the
// 256-colour table the one of its entries 16..255 that looks nearest (themes change 0..15, not
// those); on the Linux console its own colour of that number.
TermColour text_colour(int vga_colour, ColourDepth depth);
// The UTF-8 form of a code page 437 character, as the VGA's character generator draws it.
std::string_view cp437_glyph(uint8_t ch);
// The ASCII character that looks most like it, for a terminal that takes only ASCII.
char cp437_ascii(uint8_t ch);

// Draws the text screen in its own colours, background included, so that it looks the same on
// a dark and on a light terminal; centred in a larger terminal, the cells around it in the
// terminal's own background. Keeps the terminal's cursor where the program's is.
class TextPresenter {
public:
    explicit TextPresenter(ColourDepth depth, Charset charset = Charset::utf8)
        : depth_(depth), charset_(charset) {}
    // The terminal's size: where the screen goes. Draws everything next time.
    void resize(const TermSize& size);
    // The terminal no longer shows the last present: the next one clears it and draws every cell.
    void invalidate() { valid_ = false; }
    // Appends to out the cells that differ from the last present, and the cursor.
    void present(const pc::Adapter& a, OutBuffer& out, Pen& pen);

    // Where the screen's top left cell is in the terminal (1-based), for tests.
    int first_row() const { return first_row_; }
    int first_col() const { return first_col_; }

private:
    void put_cell(int row, int col, pc::TextCell cell, OutBuffer& out, Pen& pen) const;

    ColourDepth depth_;
    Charset charset_;
    int first_row_ = 1, first_col_ = 1;
    pc::TextCell last_[pc::TEXT_ROWS][pc::TEXT_COLS] = {};
    bool valid_ = false;
    bool cursor_shown_ = false;  // the terminal's cursor, as the last present left it
    int cursor_row_ = 0, cursor_col_ = 0;
};

}  // namespace term
