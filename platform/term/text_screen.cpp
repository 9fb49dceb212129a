// The presenter of the 80x25 text screen.
#include "platform/term/text_screen.h"

#include <algorithm>
#include <array>

#include "platform/term/colour_match.h"
#include "platform/term/escapes.h"

namespace term {

namespace {

// The VGA's text colours: blue, green and red bits, and intensity; brown is dark yellow with
// its green halved, as the VGA's colour table has it.
constexpr TermColour VGA_RGB[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// The same colours among the ANSI ones, which count red, green, blue in the other order.
constexpr TermColour VGA_ANSI[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

constexpr std::string_view CP437[256] = {
    " ", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    " ", "!", "\"", "#", "$", "%", "&", "'",
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};

// The nearest ASCII character of each, by shape: accents dropped, lines and corners as - | + =,
// blocks and shades by how much of the cell they fill.
constexpr char ASCII_OF[257] =  // 256 and the closing NUL
    " oov****#o#oodd*"  // 0x00
    "><|!PS_|^v><L-^v"  // 0x10
    " !\"#$%&'()*+,-./"  // 0x20
    "0123456789:;<=>?"  // 0x30
    "@ABCDEFGHIJKLMNO"  // 0x40
    "PQRSTUVWXYZ[\\]^_"  // 0x50
    "`abcdefghijklmno"  // 0x60
    "pqrstuvwxyz{|}~^"  // 0x70
    "CueaaaaceeeiiiAA"  // 0x80
    "EaAooouuyOUcLYPf"  // 0x90
    "aiounNao?--//!<>"  // 0xa0
    ".:#|++++++|+++++"  // 0xb0
    "++++-++++++++=++"  // 0xc0
    "+++++++++++#_||\""  // 0xd0
    "aBGnEoutOOOd8oen"  // 0xe0
    "=+><()/~o..vn2# ";  // 0xf0

// Characters that leave the whole cell in the background colour.
bool is_blank(uint8_t ch) { return ch == ' ' || ch == 0x00 || ch == 0xFF; }

// A blank shows only its background, so its foreground may change unseen.
bool looks_same(pc::TextCell a, pc::TextCell b) {
    if (a.ch == b.ch && a.attr == b.attr) return true;
    return is_blank(a.ch) && is_blank(b.ch) && (a.attr & 0x70) == (b.attr & 0x70);
}

}  // namespace

TermColour text_colour(int vga_colour, ColourDepth depth) {
    const int i = vga_colour & 15;
    switch (depth) {
        case ColourDepth::truecolor: return VGA_RGB[i];
        case ColourDepth::ansi16: return VGA_ANSI[i];
        case ColourDepth::palette256: break;
    }
    static const std::array<TermColour, 16> nearest = [] {
        const ColourMatcher matcher(xterm_240());
        std::array<TermColour, 16> out{};
        for (int c = 0; c < 16; ++c) {
            const TermColour v = VGA_RGB[c];
            out[c] = matcher.nearest({static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                      static_cast<uint8_t>(v)});
        }
        return out;
    }();
    return nearest[i];
}

std::string_view cp437_glyph(uint8_t ch) { return CP437[ch]; }

char cp437_ascii(uint8_t ch) { return ASCII_OF[ch]; }

void TextPresenter::resize(const TermSize& size) {
    first_row_ = std::max(size.rows - pc::TEXT_ROWS, 0) / 2 + 1;
    first_col_ = std::max(size.cols - pc::TEXT_COLS, 0) / 2 + 1;
    valid_ = false;
}

void TextPresenter::put_cell(int row, int col, pc::TextCell cell, OutBuffer& out, Pen& pen) const {
    if (pen.row != row || pen.col != col) out.move_to(row, col);
    // The attribute's high bit makes the VGA blink, not a brighter background; it is not shown.
    TermColour bg = text_colour((cell.attr >> 4) & 7, depth_);
    TermColour fg = text_colour(cell.attr & 15, depth_);
    TermColour set_fg = (!is_blank(cell.ch) && fg != pen.fg) ? fg : UNKNOWN_COLOUR;
    TermColour set_bg = bg != pen.bg ? bg : UNKNOWN_COLOUR;
    if (set_fg != UNKNOWN_COLOUR || set_bg != UNKNOWN_COLOUR) {
        out.colours(depth_, set_fg, set_bg);
        if (set_fg != UNKNOWN_COLOUR) pen.fg = set_fg;
        if (set_bg != UNKNOWN_COLOUR) pen.bg = set_bg;
    }
    if (charset_ == Charset::utf8) out.put(cp437_glyph(cell.ch));
    else out.put(cp437_ascii(cell.ch));
    pen.row = row;
    pen.col = col + 1;
}

void TextPresenter::present(const pc::Adapter& a, OutBuffer& out, Pen& pen) {
    bool full = !valid_;
    if (full) {
        out.put(CLEAR_SCREEN);
        out.put(HIDE_CURSOR);
        cursor_shown_ = false;
        pen = Pen{DEFAULT_COLOUR, DEFAULT_COLOUR, 0, 0};
    }
    bool drew = false;
    for (int r = 0; r < pc::TEXT_ROWS; ++r) {
        for (int c = 0; c < pc::TEXT_COLS; ++c) {
            pc::TextCell cell = a.text[r][c];
            pc::TextCell& last = last_[r][c];
            if (!full && looks_same(cell, last)) continue;
            if (!drew && cursor_shown_) {
                out.put(HIDE_CURSOR);  // no cursor flickering across the cells being drawn
                cursor_shown_ = false;
            }
            drew = true;
            put_cell(first_row_ + r, first_col_ + c, cell, out, pen);
            last = cell;
        }
    }
    valid_ = true;
    bool want = a.cursor_visible && a.cursor_col >= 1 && a.cursor_col <= pc::TEXT_COLS &&
                a.cursor_row >= 1 && a.cursor_row <= pc::TEXT_ROWS;
    if (want && (!cursor_shown_ || a.cursor_row != cursor_row_ || a.cursor_col != cursor_col_)) {
        const int row = first_row_ + a.cursor_row - 1, col = first_col_ + a.cursor_col - 1;
        out.move_to(row, col);
        pen.row = row;
        pen.col = col;
        if (!cursor_shown_) out.put(SHOW_CURSOR);
        cursor_shown_ = true;
        cursor_row_ = a.cursor_row;
        cursor_col_ = a.cursor_col;
    } else if (!want && cursor_shown_) {
        out.put(HIDE_CURSOR);
        cursor_shown_ = false;
    }
}

}  // namespace term
