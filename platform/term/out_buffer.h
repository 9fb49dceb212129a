// The bytes of one present: an output buffer that the presenters fill, with the terminal's colours
// written in the depth it takes, and the pen and cursor those bytes leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/term/capabilities.h"

namespace term {

// A terminal colour as the presenters compare and write it: 0xRRGGBB in 24-bit colour, an index
// of the 256 or 16-colour table otherwise, or DEFAULT_COLOUR for the terminal's own colour.
using TermColour = uint32_t;
inline constexpr TermColour DEFAULT_COLOUR = 0xFFFFFFFFu;
// Never sent: a pen or a cell that is not known yet compares unequal to every real colour.
inline constexpr TermColour UNKNOWN_COLOUR = 0xFFFFFFFEu;

// One present's bytes. Its capacity is reserved ahead, so filling it does not allocate.
class OutBuffer {
public:
    void reserve(size_t bytes) { buf_.reserve(bytes); }
    void clear() { buf_.clear(); }
    void put(char c) { buf_.push_back(c); }
    void put(std::string_view s) { buf_.append(s); }
    void put_num(unsigned value);
    // Cursor to a 1-based row and column.
    void move_to(int row, int col);
    // Pen colours. Foreground and background in one SGR; either may be UNKNOWN_COLOUR to keep it.
    void colours(ColourDepth depth, TermColour fg, TermColour bg);
    std::string_view view() const { return buf_; }
    size_t size() const { return buf_.size(); }
    bool empty() const { return buf_.empty(); }

private:
    std::string buf_;
};

// The pen and cursor as the terminal has them after the bytes written so far, so that a present
// sends a colour only where it changes and a cursor move only where the cells are not adjacent.
struct Pen {
    TermColour fg = UNKNOWN_COLOUR;
    TermColour bg = UNKNOWN_COLOUR;
    int row = 0;  // 1-based; 0 when not known
    int col = 0;
    void forget() { *this = Pen{}; }
};

}  // namespace term
