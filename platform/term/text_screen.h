// The presenter of the 80x25 text screen: the adapter's text cells as terminal cells.
#pragma once

#include "platform/adapter.h"
#include "platform/term/out_buffer.h"

namespace pc::term {

// The 16 VGA text colours as the terminal shows them: 0xRRGGBB, or the nearest ANSI colour.
TermColour text_colour(int vga_colour, ColourDepth depth);
// The UTF-8 form of a code page 437 character, as the VGA's character generator draws it.
std::string_view cp437_glyph(uint8_t ch);

// Draws the text screen at the top left of the terminal, on the terminal's own background where
// the attribute's background is black, and keeps the terminal's cursor where the program's is.
class TextPresenter {
public:
    explicit TextPresenter(ColourDepth depth) : depth_(depth) {}
    // The terminal no longer shows the last present: the next one clears it and draws every cell.
    void invalidate() { valid_ = false; }
    // Appends to out the cells that differ from the last present, and the cursor.
    void present(const Adapter& a, OutBuffer& out, Pen& pen);

private:
    void put_cell(int row, int col, TextCell cell, OutBuffer& out, Pen& pen) const;

    ColourDepth depth_;
    TextCell last_[TEXT_ROWS][TEXT_COLS] = {};
    bool valid_ = false;
    bool cursor_shown_ = false;  // the terminal's cursor, as the last present left it
    int cursor_row_ = 0, cursor_col_ = 0;
};

}  // namespace pc::term
