// The presenter of the 80x25 text screen.
#include "platform/term/text_screen.h"

#include <algorithm>
#include <array>

#include "platform/pc/console_font.h"
#include "platform/pc/pixels.h"
#include "platform/term/colour_match.h"
#include "platform/term/escapes.h"

namespace term {

namespace {

// The VGA's text colours as 0xRRGGBB.
constexpr TermColour vga_rgb(int i) {
    return TermColour{pc::VGA_TEXT_RGB[i][0]} << 16 | TermColour{pc::VGA_TEXT_RGB[i][1]} << 8 |
           pc::VGA_TEXT_RGB[i][2];
}

// Each PC character in UTF-8, from its code point; character 0, which has none, is a blank.
struct Utf8 {
    char bytes[4];
    uint8_t size;
};
constexpr Utf8 utf8_of(uint32_t cp) {
    if (cp == 0) return Utf8{{' '}, 1};
    if (cp < 0x80) return Utf8{{static_cast<char>(cp)}, 1};
    if (cp < 0x800)
        return Utf8{{static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))}, 2};
    return Utf8{{static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))},
                3};
}
const std::array<Utf8, 256> CP437 = [] {
    std::array<Utf8, 256> table{};
    for (int ch = 0; ch < 256; ++ch)
        table[ch] = utf8_of(pc::cp437_code_point(static_cast<uint8_t>(ch)));
    return table;
}();

// The nearest ASCII character of each, by shape: accents dropped, lines and corners as - | + =,
// blocks and shades by how much of the cell they fill.
constexpr char ASCII_OF[257] =  // 256 and the closing NUL
    " oov****#o#oodd*"          // 0x00
    "><|!PS_|^v><L-^v"          // 0x10
    " !\"#$%&'()*+,-./"         // 0x20
    "0123456789:;<=>?"          // 0x30
    "@ABCDEFGHIJKLMNO"          // 0x40
    "PQRSTUVWXYZ[\\]^_"         // 0x50
    "`abcdefghijklmno"          // 0x60
    "pqrstuvwxyz{|}~^"          // 0x70
    "CueaaaaceeeiiiAA"          // 0x80
    "EaAooouuyOUcLYPf"          // 0x90
    "aiounNao?--//!<>"          // 0xa0
    ".:#|++++++|+++++"          // 0xb0
    "++++-++++++++=++"          // 0xc0
    "+++++++++++#_||\""         // 0xd0
    "aBGnEoutOOOd8oen"          // 0xe0
    "=+><()/~o..vn2# ";         // 0xf0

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
        case ColourDepth::truecolor: return vga_rgb(i);
        case ColourDepth::ansi16: return VGA_ANSI[i];
        case ColourDepth::palette256: break;
    }
    static const std::array<TermColour, 16> nearest = [] {
        const ColourMatcher matcher(xterm_240());
        std::array<TermColour, 16> out{};
        for (int c = 0; c < 16; ++c) {
            const TermColour v = vga_rgb(c);
            out[c] = matcher.nearest({static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                      static_cast<uint8_t>(v)});
        }
        return out;
    }();
    return nearest[i];
}

std::string_view cp437_glyph(uint8_t ch) { return {CP437[ch].bytes, CP437[ch].size}; }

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
    if (charset_ == Charset::utf8)
        out.put(cp437_glyph(cell.ch));
    else
        out.put(cp437_ascii(cell.ch));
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
