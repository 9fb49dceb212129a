// The terminal's screens as text: the settings screen's cells, the picture in half blocks or
// coloured spaces, their layout in the terminal's cells, and its colours in 24 bits, 256 and 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/pc/pixels.h"
#include "platform/term/colour_match.h"
#include "platform/term/display.h"
#include "platform/term/half_blocks.h"
#include "platform/term/text_screen.h"
#include "present/present.h"
#include "tests/support.h"
#include "tests/vt_screen.h"
#include "world/world.h"

using term::Capabilities;
using term::CellPixels;
using term::Charset;
using term::ColourDepth;
using term::Display;
using term::TermSize;
using term::ciede2000;
using testing_support::Fresh;
using testing_support::set_colour;
using testing_support::set_mode;
using testing_support::UPPER_HALF;
using testing_support::VtColour;
using testing_support::VtScreen;

namespace {

// ---- Presenters -----------------------------------------------------------------------------

// The terminal colour a VGA text colour should arrive as, for each depth; written out here
// rather than taken from the presenter, so that a wrong table shows. In 256 colours the nearest
// of the fixed entries 16..255 (0000AA as 19, AA5500 as 130), on the console its own 16.
VtColour expected_text_colour(int vga, ColourDepth depth) {
    // Indexed by the VGA colour number, 0 to 15: the low bit is blue, then green, then red, and
    // adding 8 gives the bright version. Entry 6 is brown, with its green at 55 rather than AA.
    static const uint32_t rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    // Cube entries are 16 + 36r + 6g + b with levels 0 to 5, so 19 is blue at level 3. The two
    // greys come from the grey ramp instead: 248 is 8 + 10 * 16 = 168, close to AA, and 240 is 88,
    // close to 55.
    static const uint32_t cube[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                      240, 63, 83, 87, 203, 207, 227, 231};
    // ANSI numbers have red in the low bit and blue in the third, the reverse of VGA, so the two
    // bits change places and the bright bit stays: VGA 1 (blue) becomes 4, 3 becomes 6 and 9
    // becomes 12.
    static const uint32_t ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // The 16-colour case leaves the switch for the return below it, so the function still ends in
    // a return, and with no default label a compiler can warn of a depth that is not handled.
    switch (depth) {
        case ColourDepth::truecolor: return VtColour::rgb24(rgb[vga]);
        case ColourDepth::palette256: return VtColour::cube(cube[vga]);
        case ColourDepth::ansi16: break;
    }
    return VtColour::ansi16(ansi[vga]);
}

// Labels the failure messages, since most checks here run in a loop over the depths and would not
// otherwise tell which one failed.
const char* depth_name(ColourDepth depth) {
    switch (depth) {
        case ColourDepth::truecolor: return "24-bit";
        case ColourDepth::palette256: return "256 colours";
        case ColourDepth::ansi16: break;
    }
    return "16 colours";
}

constexpr ColourDepth ALL_DEPTHS[] = {ColourDepth::truecolor, ColourDepth::palette256,
                                      ColourDepth::ansi16};

// Starts each test on a freshly drawn settings screen. Tests that need several fresh screens
// repeat the same steps themselves: new machine, vomode, then SetTextMode.
class TextScreenPresent : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        vomode = 1;
        SetTextMode();  // the settings screen with the defaults, cursor hidden
    }
};

// Feeds the rendered bytes to a small terminal emulator and compares the cells it ends up with, so
// the order and form of the escape sequences may change freely as long as the screen comes out
// right.
TEST_F(TextScreenPresent, FullFrameParsesBackToTheCellsAndColoursCentred) {
    for (ColourDepth depth : ALL_DEPTHS) {
        const char* name = depth_name(depth);
        Display display(depth);
        display.resize(TermSize{100, 30});
        VtScreen vt(100, 30);
        vt.feed(display.render(pc::adapter()));
        const pc::Adapter& a = pc::adapter();
        // 20 columns and 5 rows to spare: 10 columns left of the screen, 2 rows above.
        const int top = 3, left = 11;
        int wrong_char = 0, wrong_colour = 0;
        for (int r = 1; r <= pc::TEXT_ROWS; ++r)
            for (int c = 1; c <= pc::TEXT_COLS; ++c) {
                // The adapter's text array counts from 0 while the terminal and this loop count
                // from 1, so text[0][0] is expected at row 3, column 11.
                pc::TextCell cell = a.text[r - 1][c - 1];
                const auto& got = vt.cell(top + r - 1, left + c - 1);
                // A plain one-byte comparison is enough because the settings screen is expected to
                // hold ASCII only; a code page 437 character would arrive as several UTF-8 bytes
                // and count as wrong here.
                if (got.glyph != std::string(1, static_cast<char>(cell.ch))) ++wrong_char;
                // The attribute keeps the foreground in its low four bits and the background in
                // the next three, so 0x1E is colour 14 on colour 1. The mask leaves the top bit
                // out of the background.
                if (got.bg != expected_text_colour((cell.attr >> 4) & 7, depth)) ++wrong_colour;
                // The foreground of a blank cannot be seen and the presenter does not send it, so
                // it is compared for other characters only.
                if (cell.ch != ' ' && got.fg != expected_text_colour(cell.attr & 15, depth))
                    ++wrong_colour;
            }
        EXPECT_EQ(wrong_char, 0) << name;
        EXPECT_EQ(wrong_colour, 0) << name;
        // Spot checks of what a user reads: the title in white, a value in light cyan, both on
        // the screen's own black.
        std::string title = "VEX ORA " VEXORA_PROFILE_NAME " v1.4";
        // An offset of 31 from the left edge is column 32 of the text screen, which is column 42
        // of this terminal.
        EXPECT_EQ(vt.text_at(top, left + 31, title.size()), title) << name;
        EXPECT_EQ(vt.cell(top, left + 31).fg, expected_text_colour(15, depth)) << name;
        EXPECT_EQ(vt.cell(top, left + 31).bg, expected_text_colour(0, depth)) << name;
        EXPECT_EQ(vt.text_at(top + 7, left + 46, 8), "14000 ft") << name;
        EXPECT_EQ(vt.cell(top + 7, left + 46).fg, expected_text_colour(11, depth)) << name;
        EXPECT_EQ(vt.cell(top + 19, left + 21).fg, expected_text_colour(6, depth)) << name;
        EXPECT_FALSE(vt.cursor_visible()) << name;
        // Around the 80x25 screen the terminal stays blank, in its own background.
        for (int r : {1, top - 1, top + pc::TEXT_ROWS, 30}) {
            // With top at 3 the rows tried are 1, 2, 28 and 30: the terminal's outermost rows and
            // the ones that touch the text screen. An error of one row in the centring shows in
            // row 2 or 28.
            EXPECT_EQ(vt.row_text(r), std::string(100, ' ')) << name << ", row " << r;
            EXPECT_EQ(vt.cell(r, 50).bg, VtColour::def()) << name << ", row " << r;
        }
        // The columns tried are 1, 10, 91 and 100, the same choice as for the rows: both outer
        // edges and both neighbours of the text screen.
        for (int c : {1, left - 1, left + pc::TEXT_COLS, 100}) {
            EXPECT_EQ(vt.cell(top + 5, c).glyph, " ") << name << ", column " << c;
            EXPECT_EQ(vt.cell(top + 5, c).bg, VtColour::def()) << name << ", column " << c;
        }
        // The display remembers what it last sent, so a second render of an unchanged adapter must
        // give no bytes at all, not even a cursor move.
        EXPECT_TRUE(display.render(pc::adapter()).empty()) << name << ": nothing changed";
    }
}

// Compares exact bytes, unlike the test above, because here the economy is the point: a render
// must send the changed cells, with one move for each run and a colour only when it differs from
// the one in force.
TEST_F(TextScreenPresent, SmallChangesSendOnlyTheirCells) {
    struct Row {
        const char* name;
        // Run after the first render, so that the bytes of the second render come from this change
        // alone.
        std::function<void()> change;
        ColourDepth depth;
        // Moves are row;column, while gotoxy takes column, row: gotoxy(5, 3) appears as 3;5. In
        // the row with the shorter value, "9800 ft " goes to columns 47 to 54, but the zeros in 49
        // and 50 and the letters' neighbours that already match are not sent, which is why a
        // second move goes to column 51.
        std::string bytes;
    };
    // clang-format off
    const Row rows[] = {
        {"one character in a new colour", [] { pc::gotoxy(5, 3); pc::textcolor(14); pc::cprintf("X"); },
         ColourDepth::truecolor, "\x1b[3;5H\x1b[38;2;255;255;85mX"},
        {"the same in 256 colours", [] { pc::gotoxy(5, 3); pc::textcolor(14); pc::cprintf("X"); },
         ColourDepth::palette256, "\x1b[3;5H\x1b[38;5;227mX"},
        {"the same in 16 colours", [] { pc::gotoxy(5, 3); pc::textcolor(14); pc::cprintf("X"); },
         ColourDepth::ansi16, "\x1b[3;5H\x1b[93mX"},
        {"adjacent cells share one move and one colour",
         [] { pc::gotoxy(5, 3); pc::textcolor(14); pc::cprintf("XY"); }, ColourDepth::truecolor,
         "\x1b[3;5H\x1b[38;2;255;255;85mXY"},
        {"two cells apart in a row",
         [] { pc::gotoxy(5, 3); pc::textcolor(14); pc::cprintf("X"); pc::gotoxy(9, 3); pc::cprintf("Z"); },
         ColourDepth::truecolor, "\x1b[3;5H\x1b[38;2;255;255;85mX\x1b[3;9HZ"},
        {"a blank needs no foreground", [] { pc::gotoxy(32, 1); pc::cprintf(" "); },
         ColourDepth::truecolor, "\x1b[1;32H "},
        {"the values printed again unchanged", [] { DispStats(); }, ColourDepth::truecolor, ""},
        {"a value one digit shorter", [] { LIM_GRS = 9800 * HGHT_PER_FT; DispStats(); },
         ColourDepth::truecolor, "\x1b[13;47H\x1b[38;2;85;255;255m98\x1b[13;51H ft "},
        {"the cursor shown where it is", [] { pc::_setcursortype(1); pc::gotoxy(10, 4); },
         ColourDepth::truecolor, "\x1b[4;10H\x1b[?25h"},
        {"a blank in another foreground looks the same", [] { pc::gotoxy(1, 2); pc::cprintf(" "); },
         ColourDepth::truecolor, ""},
    };
    // clang-format on
    for (const Row& row : rows) {
        // SetUp runs once for the whole test, so each row needs its own new machine; otherwise the
        // X of one row would already be on the screen in the next and no bytes would be sent for
        // it.
        testing_support::fresh_machine();
        vomode = 1;
        SetTextMode();
        Display display(row.depth);
        // At exactly 80x25 nothing is centred, so the positions in the expected bytes are those of
        // the text screen itself.
        display.resize(TermSize{80, 25});
        // The result is dropped: this render only gives the display the state that the next one is
        // compared with.
        display.render(pc::adapter());
        row.change();
        EXPECT_EQ(std::string(display.render(pc::adapter())), row.bytes) << row.name;
    }
}

// The offsets must be added to cell moves and to the cursor alike: column 5, row 3 becomes 25 and
// 10, and the cursor at column 10, row 4 becomes 30 and 11. The cursor is placed after the last
// cell is written, since writing moves it.
TEST_F(TextScreenPresent, TheCursorAndChangesKeepToTheCentredScreen) {
    Display display(ColourDepth::truecolor);
    display.resize(TermSize{120, 40});  // 20 columns and 7 rows before the screen
    display.render(pc::adapter());
    pc::gotoxy(5, 3);
    pc::textcolor(14);
    pc::cprintf("X");
    pc::_setcursortype(1);
    pc::gotoxy(10, 4);
    EXPECT_EQ(std::string(display.render(pc::adapter())),
              "\x1b[10;25H\x1b[38;2;255;255;85mX\x1b[11;30H\x1b[?25h");
}

TEST_F(TextScreenPresent, CharactersBeyondASCIIAreCodePage437OrTheirNearestASCII) {
    pc::gotoxy(1, 2);
    // Nine characters from different parts of the code page: blocks, an accented letter, box lines
    // and a sign. The second, 0x01, is a control code to a terminal, so it must go out as the face
    // it stands for and not as the raw byte.
    pc::cprintf("\xdb\x01\xb0\xe1\x82\xc4\xb3\xc5\xf1");
    Display utf8(ColourDepth::truecolor);
    utf8.resize(TermSize{80, 25});
    VtScreen vt(80, 25);
    vt.feed(utf8.render(pc::adapter()));
    // The length counts cells, not bytes: these nine glyphs take two or three bytes each in UTF-8,
    // 24 in all, but one cell apiece.
    EXPECT_EQ(vt.text_at(2, 1, 9), "\u2588\u263a\u2591\u00df\u00e9\u2500\u2502\u253c\u00b1");

    Display ascii(Capabilities{ColourDepth::truecolor, Charset::ascii, {}});
    ascii.resize(TermSize{80, 25});
    std::string bytes(ascii.render(pc::adapter()));
    // Each byte of a multi-byte UTF-8 character has its top bit set, so a count of 0 proves that
    // nothing but ASCII was sent. Masking also works where char is signed.
    EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }), 0);
    VtScreen plain(80, 25);
    plain.feed(bytes);
    // One ASCII character must stand for each original, or the rest of the row would shift; line
    // pieces become -, | and +, and the sharp s becomes B.
    EXPECT_EQ(plain.text_at(2, 1, 9), "#o.Be-|++");
    EXPECT_EQ(plain.text_at(1, 32, 7), "VEX ORA");
    // Every character has a printable one.
    for (int ch = 0; ch < 256; ++ch) {
        // The counter is an int, cast only for the call: a uint8_t would wrap from 255 to 0 and
        // the loop would never end.
        const char c = term::cp437_ascii(static_cast<uint8_t>(ch));
        EXPECT_TRUE(c >= ' ' && c <= '~') << ch;
        // Characters that are printable ASCII already must come through unchanged; a table entry
        // off by one would garble ordinary text.
        if (ch >= ' ' && ch <= '~') {
            EXPECT_EQ(c, static_cast<char>(ch)) << ch;
        }
    }
}

// The limit is the same for both modes, although the picture could be reduced further: below 80
// columns or 25 rows the notice replaces the text screen and the preview alike.
TEST_F(TextScreenPresent, SmallTerminalShowsTheNeededSizeAndHowToQuitInEitherMode) {
    struct Row {
        const char* name;
        int cols, rows;
        bool notice;
    };
    // clang-format off
    const Row rows[] = {
        {"one column short", 79, 25, true},
        {"one row short", 80, 24, true},
        {"much smaller", 40, 10, true},
        {"exactly 80x25", 80, 25, false},
        {"larger", 120, 40, false},
    };
    // clang-format on
    for (uint8_t mode : {pc::MODE_TEXT, pc::MODE_GRAPHICS}) {
        // Setting the mode is enough for the preview, since even an untouched frame is drawn in
        // half blocks. The settings also need SetTextMode, which writes the text that the title
        // check looks for.
        set_mode(mode);
        if (mode == pc::MODE_TEXT) SetTextMode();
        const std::string name = mode == pc::MODE_TEXT ? "settings, " : "preview, ";
        // One display goes through all the sizes, so the test also covers the step from the notice
        // to a full screen after a resize.
        Display display(ColourDepth::truecolor);
        for (const Row& row : rows) {
            display.resize(TermSize{row.cols, row.rows});
            // A new, blank terminal for each size: the render after a resize must send the whole
            // screen, because differences alone would leave this one incomplete.
            VtScreen vt(row.cols, row.rows);
            vt.feed(display.render(pc::adapter()));
            EXPECT_EQ(vt.contains("80x25"), row.notice) << name << row.name;
            EXPECT_EQ(vt.contains("ESC quits"), row.notice) << name << row.name;
            if (mode == pc::MODE_TEXT) {
                // Checked both ways: the title must be there when the screen fits and gone when
                // the notice shows, so the notice is never drawn over a cut-off settings screen.
                EXPECT_EQ(vt.contains("VEX ORA " VEXORA_PROFILE_NAME " v1.4"), !row.notice)
                    << name << row.name;
            } else {
                EXPECT_EQ(vt.contains(UPPER_HALF), !row.notice) << name << row.name;
            }
            if (row.notice) {
                EXPECT_TRUE(vt.contains("This one is " + std::to_string(row.cols) + "x" +
                                        std::to_string(row.rows)))
                    << name << row.name;
            }
        }
    }
}

// ---- The graphics screen --------------------------------------------------------------------

TEST(GraphicsColours, SixBitComponentsScaleExactly) {
    // A shift by two bits alone would give 124, 128, 248 and 252 for the last four, and full white
    // would stop short at 252. The ends matter most: 0 must stay 0 and 63 must reach 255.
    const int rows[][2] = {{0, 0}, {1, 4}, {31, 125}, {32, 130}, {62, 251}, {63, 255}};
    for (auto [six, eight] : rows) EXPECT_EQ(pc::dac_to_8bit(six), eight) << six;
}

// Gives the graphics tests a few known palette entries: 1 is pure red, 2 green, 3 blue and 4 a
// dark orange, which becomes (130, 65, 32) in 8 bits. Entries are set in 6-bit steps, so 63 is
// full strength.
class GraphicsScreenPresent : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        set_mode(pc::MODE_GRAPHICS);
        set_colour(1, 63, 0, 0);
        set_colour(2, 0, 63, 0);
        set_colour(3, 0, 0, 63);
        set_colour(4, 32, 16, 8);
    }
    // One byte a pixel, holding a palette index, in rows of 320: the pixel at x, y is at y * 320 +
    // x.
    static uint8_t* frame() { return scrptr; }
    // Reads the palette at the time of the call, so after a set_colour the expected colour follows
    // the change.
    static VtColour rgb_of(int index) {
        const pc::Adapter& a = pc::adapter();
        auto e = [&](int c) { return static_cast<uint32_t>(pc::dac_to_8bit(a.dac[index][c])); };
        return VtColour::rgb24((e(0) << 16) | (e(1) << 8) | e(2));
    }
};

TEST_F(GraphicsScreenPresent, FullAndEnlargedSizeShowEveryPixel) {
    // Neighbours always differ: one row down adds 2 modulo 5, one column right adds 1 or 2.
    // Swapped halves of a cell or a picture shifted by one pixel therefore show. The x / 7 term
    // breaks up the pattern, which would otherwise repeat every five columns.
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x)
            frame()[y * 320 + x] = static_cast<uint8_t>((x + 2 * y + x / 7) % 5);
    struct Row {
        const char* name;
        int cols, rows, scale, first_col, first_row;
    };
    // At full size 320x200 pixels take 320x100 cells. In the last row, 959 columns are one too few
    // for 960, so the scale stays 2, and the 640x200 cells start at column (959 - 640) / 2 + 1 =
    // 160 and row (300 - 200) / 2 + 1 = 51.
    const Row rows[] = {
        {"exactly full size", 320, 100, 1, 1, 1},
        {"full size centred", 330, 104, 1, 6, 3},
        {"twice the size", 640, 200, 2, 1, 1},
        {"twice, one column short of three times", 959, 300, 2, 160, 51},
    };
    for (const Row& row : rows) {
        Display display(ColourDepth::truecolor);
        display.resize(TermSize{row.cols, row.rows});
        VtScreen vt(row.cols, row.rows);
        vt.feed(display.render(pc::adapter()));
        int wrong = 0;
        for (int cy = 0; cy < 100 * row.scale; ++cy)
            for (int cx = 0; cx < 320 * row.scale; ++cx) {
                const auto& cell = vt.cell(row.first_row + cy, row.first_col + cx);
                int x = cx / row.scale;
                // Each cell holds two half rows, 2 * cy and 2 * cy + 1, and each picture row fills
                // as many of them as the scale. At twice the size the cell row 3 has half rows 6
                // and 7, both from picture row 3; at full size they are rows 6 and 7.
                int top = 2 * cy / row.scale, bottom = (2 * cy + 1) / row.scale;
                if (cell.glyph != UPPER_HALF || cell.fg != rgb_of(frame()[top * 320 + x]) ||
                    cell.bg != rgb_of(frame()[bottom * 320 + x]))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << row.name;
        // Around the picture the terminal stays blank.
        if (row.first_col > 1) {
            // Only where there is a margin: a picture that starts in column 1 has no cell to its
            // left.
            EXPECT_EQ(vt.cell(row.first_row, row.first_col - 1).glyph, " ") << row.name;
        }
        if (row.first_row > 1) {
            EXPECT_EQ(vt.cell(row.first_row - 1, row.first_col).glyph, " ") << row.name;
        }
        // The first column to the right of the picture, which exists only if the terminal is wider
        // than the picture ends.
        int after = row.first_col + 320 * row.scale;
        if (after <= row.cols) {
            EXPECT_EQ(vt.cell(row.first_row, after).glyph, " ") << row.name;
        }
    }
}

TEST_F(GraphicsScreenPresent, ReducedSizeShowsTheAverageOfThePixelsCovered) {
    // Left half green; right half a red and blue checkerboard, whose average is (128, 0, 128)
    // at any reduction that covers whole pairs of pixels.
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x)
            frame()[y * 320 + x] = x < 160 ? 2 : ((x + y) % 2 ? 1 : 3);
    struct Row {
        const char* name;
        int cols, rows;     // the terminal
        int width, height;  // the picture in half cells
        int first_col, first_row;
    };
    // The tighter side decides the size. In 100x25 cells the height gives 50 half rows, so the
    // width is 50 * 320 / 200 = 80 and the picture starts at column 11. In 160x100 the width
    // decides, and the 50 rows used start at row 26.
    const Row rows[] = {
        {"half size exactly", 160, 50, 160, 100, 1, 1},
        {"half size in a 160x100 terminal", 160, 100, 160, 100, 1, 26},
        {"one column short of full size", 319, 100, 319, 199, 1, 1},
        {"quarter size, wider terminal", 100, 25, 80, 50, 11, 1},
    };
    for (const Row& row : rows) {
        Display display(ColourDepth::truecolor);
        display.resize(TermSize{row.cols, row.rows});
        VtScreen vt(row.cols, row.rows);
        vt.feed(display.render(pc::adapter()));
        int wrong = 0, mixed = 0;
        // What a half cell must show: green wholly over the green; over the checkerboard an
        // even number of pixels averages to (128, 0, 128) exactly, an odd one to some mix of
        // red and blue.
        auto check = [&](int hx, int hy, const VtColour& got) {
            // The pixels a half cell covers, from x0 up to but not including x1; whole division
            // leaves no gap and no overlap. At a width of 319 the last half cell covers columns
            // 318 and 319 and the others one column each.
            int x0 = hx * 320 / row.width, x1 = (hx + 1) * 320 / row.width;
            int y0 = hy * 200 / row.height, y1 = (hy + 1) * 200 / row.height;
            // A half cell across the edge at column 160 mixes green with the checkerboard in some
            // share, so it is counted and not judged.
            if (x0 < 160 && x1 > 160) {
                ++mixed;
                return true;
            }
            if (x1 <= 160) return got == VtColour::rgb24(0x00FF00);
            // An even number of pixels in a rectangle of the checkerboard is half red and half
            // blue, so each channel averages 127.5 and rounds to 128, or 0x80.
            if ((x1 - x0) * (y1 - y0) % 2 == 0) return got == VtColour::rgb24(0x800080);
            // With an odd number one colour has a pixel more, but the two shares still add up to
            // 255; the range of 254 to 256 allows for each channel being rounded by itself. A
            // single pixel gives 255 and 0.
            int r = static_cast<int>(got.value >> 16), b = static_cast<int>(got.value & 0xFF);
            return got.kind == VtColour::rgb && (got.value & 0xFF00) == 0 && r + b >= 254 &&
                   r + b <= 256;
        };
        // Goes through whole cells, so at a height of 199 the last upper half, which has no
        // picture below it, is left out here; the test for odd heights looks at that case.
        for (int cy = 0; cy < row.height / 2; ++cy)
            for (int hx = 0; hx < row.width; ++hx) {
                const auto& cell = vt.cell(row.first_row + cy, row.first_col + hx);
                if (cell.glyph != UPPER_HALF || !check(hx, 2 * cy, cell.fg) ||
                    !check(hx, 2 * cy + 1, cell.bg))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << row.name;
        // At most one half cell in a row can lie across column 160, so this bound keeps the lambda
        // from passing a large part of the picture unjudged.
        EXPECT_LE(mixed, 2 * row.height) << row.name;
        EXPECT_EQ(vt.cell(row.first_row, row.first_col + row.width - 1).glyph, UPPER_HALF)
            << row.name;
        if (row.first_col + row.width <= row.cols) {
            EXPECT_EQ(vt.cell(row.first_row, row.first_col + row.width).glyph, " ") << row.name;
        }
    }
}

// 88 columns give 88 * 200 / 320 = 55 half rows. The 28th row of cells then has picture only in
// its upper half, and its lower half must keep the terminal's own background rather than turn
// black or repeat the red.
TEST_F(GraphicsScreenPresent, OddHeightLeavesTheLastLowerHalvesToTheBackground) {
    std::memset(frame(), 1, pc::FRAME_BYTES);
    Display display(ColourDepth::truecolor);
    display.resize(TermSize{88, 100});  // 88 half cells wide, 55 high: 28 rows of cells
    VtScreen vt(88, 100);
    vt.feed(display.render(pc::adapter()));
    // Row 37, so the picture's last row of cells is 64 and the row after it, 65, must be blank.
    int first_row = (100 - 28) / 2 + 1;
    EXPECT_EQ(vt.cell(first_row + 27, 1).fg, VtColour::rgb24(0xFF0000));
    EXPECT_EQ(vt.cell(first_row + 27, 1).bg, VtColour::def());
    EXPECT_EQ(vt.cell(first_row + 26, 1).bg, VtColour::rgb24(0xFF0000));
    EXPECT_EQ(vt.cell(first_row + 28, 1).glyph, " ");
}

// Tests the layout alone: the presenter is told the terminal's size and asked for its measures,
// and nothing is drawn. That makes sizes up to 65535x65535 cheap to try.
TEST(HalfBlockLayout, ThePictureKeepsItsShapeInTheTerminalsCells) {
    struct Row {
        const char* name;
        // Columns and rows, then the window's size in pixels where known. The cell's size follows
        // by whole division, which drops a border: 1004 / 100 is 10 and 604 / 30 is 20.
        TermSize size;
        CellPixels start_cell;  // as the terminal answered at start
        Charset charset;
        // With 9x17 cells and 120 columns the picture is 1080 pixels wide and should be 675 high;
        // at 8.5 for a half cell that is 79. With 12x16 cells the 80 half rows set the limit
        // instead: 640 high needs 1024 across, or 85 cells.
        int width, height;      // in the picture's pixels
        double cell_w, cell_h;  // the cell's shape the picture is drawn for
    };
    // clang-format off
    const Row rows[] = {
        {"cells not told: twice as tall as wide", {120, 40}, {}, Charset::utf8, 120, 75, 1, 2},
        {"10x20 cells: the same", {120, 40, 1200, 800}, {}, Charset::utf8, 120, 75, 10, 20},
        {"10x20 cells and xterm's border of 2", {100, 30, 1004, 604}, {}, Charset::utf8, 96, 60,
         10, 20},
        {"9x17 cells: a little taller", {120, 40, 1080, 680}, {}, Charset::utf8, 120, 79, 9, 17},
        {"the cell answered at start", {120, 40}, {9, 17}, Charset::utf8, 120, 79, 9, 17},
        {"the kernel's pixels over the answer", {120, 40, 1200, 800}, {9, 17}, Charset::utf8,
         120, 75, 10, 20},
        {"8x20 cells: flatter", {120, 40, 960, 800}, {}, Charset::utf8, 120, 60, 8, 20},
        {"12x16 cells: bound by the height", {120, 40, 1440, 640}, {}, Charset::utf8, 85, 80,
         12, 16},
        {"a large terminal: whole multiples across", {700, 250, 7000, 5000}, {}, Charset::utf8,
         640, 400, 10, 20},
        {"ASCII: a pixel is two cells of a row", {120, 40}, {}, Charset::ascii, 60, 38, 1, 2},
        {"ASCII at 640x200 cells: every pixel", {640, 200}, {}, Charset::ascii, 320, 200, 1, 2},
        {"65535x65535 cells: four times, centred", {65535, 65535}, {}, Charset::utf8, 1280, 800,
         1, 2},
        {"65535x65535 cells in ASCII: four times", {65535, 65535}, {}, Charset::ascii, 1280, 800,
         1, 2},
        {"65535 columns and 300 rows: three times", {65535, 300}, {}, Charset::utf8,
         960, 600, 1, 2},
    };
    // clang-format on
    for (const Row& r : rows) {
        term::HalfBlockPresenter p(Capabilities{ColourDepth::truecolor, r.charset, r.start_cell});
        p.resize(r.size);
        EXPECT_EQ(p.width(), r.width) << r.name;
        EXPECT_EQ(p.height(), r.height) << r.name;
        // In the terminal's pixels the picture is 320:200, within one of its pixels' height.
        const bool ascii = r.charset == Charset::ascii;
        // A half block is one cell wide and half a cell high, while an ASCII pixel is two cells
        // wide and one high; the factors turn both into the terminal's pixels.
        const double w = p.width() * r.cell_w * (ascii ? 2 : 1);
        const double h = p.height() * r.cell_h / (ascii ? 1 : 2);
        const double pixel_h = r.cell_h / (ascii ? 1 : 2);
        // The height is a whole number of picture pixels, so it can miss the exact ratio: 79 half
        // cells of 8.5 are 671.5 where 675 would be exact, well within the 8.5 allowed.
        EXPECT_NEAR(h, w * 200 / 320, pixel_h) << r.name;
        // Centred, inside the terminal.
        const int cols = ascii ? 2 * p.width() : p.width();
        // An odd height still takes a whole row for its last half: 75 half rows use 38 rows.
        const int rows_used = ascii ? p.height() : (p.height() + 1) / 2;
        // When the spare columns are odd in number the extra one falls on the right: 85 columns in
        // 120 leave 35, so the picture starts at column 18.
        EXPECT_EQ(p.first_col(), (r.size.cols - cols) / 2 + 1) << r.name;
        EXPECT_EQ(p.first_row(), (r.size.rows - rows_used) / 2 + 1) << r.name;
    }
}

TEST_F(GraphicsScreenPresent, WithoutUTF8EveryPixelIsTwoSpacesInItsColour) {
    // Green on the left, and on the right rows that alternate between blue and red, so a row out
    // of place shows on the right half and a column out of place at the middle.
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x) frame()[y * 320 + x] = x < 160 ? 2 : (y % 2 ? 1 : 3);
    Display display(Capabilities{ColourDepth::truecolor, Charset::ascii, {}});
    display.resize(TermSize{640, 200});
    std::string bytes(display.render(pc::adapter()));
    EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }), 0)
        << "a byte beyond ASCII";
    VtScreen vt(640, 200);
    vt.feed(bytes);
    int wrong = 0;
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int col = 1; col <= 640; ++col) {
            const auto& cell = vt.cell(y + 1, col);
            // Columns 1 and 2 show pixel 0, and 401 and 402 show pixel 200. The colour is in the
            // background, as a space has no visible foreground.
            if (cell.glyph != " " || cell.bg != rgb_of(frame()[y * 320 + (col - 1) / 2])) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // A change sends only its pixel.
    frame()[7 * 320 + 200] = 2;
    // The key is queued first so that getch has one to take; the changed frame is rendered after a
    // key has been read.
    pc::push_key('x');
    pc::getch();
    bytes = display.render(pc::adapter());
    vt.feed(bytes);
    EXPECT_EQ(vt.cell(8, 401).bg, rgb_of(2));
    EXPECT_EQ(vt.cell(8, 402).bg, rgb_of(2));
    // The neighbour, pixel 201 of an odd row, must still be red: the two green spaces may not
    // spill into the next pair.
    EXPECT_EQ(vt.cell(8, 403).bg, rgb_of(1));
    // One move, one background colour and two spaces: the second cell of the pair needs neither a
    // move nor a colour of its own.
    EXPECT_EQ(bytes, "\x1b[8;401H\x1b[48;2;0;255;0m  ");
}

TEST_F(GraphicsScreenPresent, OnlyChangedCellsAreSentAgain) {
    Display display(ColourDepth::truecolor);
    display.resize(TermSize{320, 100});
    VtScreen vt(320, 100);
    vt.feed(display.render(pc::adapter()));
    // Each picture cell is sent as one half block, so counting the glyphs counts the cells.
    // Searching on from the next byte is safe, since in UTF-8 a character cannot begin inside
    // another.
    auto count = [](std::string_view bytes) {
        size_t n = 0;
        for (size_t at = bytes.find(UPPER_HALF); at != std::string_view::npos;
             at = bytes.find(UPPER_HALF, at + 1))
            ++n;
        return n;
    };
    // The rows build on each other, with one display and one frame throughout, so their order
    // matters. Setting the pixel to what it was relies on the row that first set it, and the
    // change to colour 2 touches one cell because only the cell of the row before uses it.
    struct Row {
        const char* name;
        std::function<void()> change;
        size_t cells;
    };
    // clang-format off
    const Row rows[] = {
        {"nothing", [] {}, 0},
        {"one pixel", [] { frame()[5 * 320 + 7] = 3; }, 1},
        {"both pixels of one cell", [] { frame()[10 * 320 + 7] = 2; frame()[11 * 320 + 7] = 2; }, 1},
        {"a pixel set to what it was", [] { frame()[5 * 320 + 7] = 3; }, 0},
        {"a colour that the screen uses", [] { set_colour(2, 0, 32, 0); }, 1},
        {"a colour that the screen does not use", [] { set_colour(200, 1, 2, 3); }, 0},
        {"a row of pixels", [] { std::memset(frame() + 199 * 320, 4, 320); }, 320},
    };
    // clang-format on
    for (const Row& row : rows) {
        row.change();
        pc::push_key('x');
        pc::getch();  // the program draws only in answer to a key
        std::string_view bytes = display.render(pc::adapter());
        // In the last row, picture row 199 is the lower half of the bottom cells, so its 320
        // pixels mean 320 cells.
        EXPECT_EQ(count(bytes), row.cells) << row.name;
        vt.feed(bytes);
    }
    // The partial updates, added up in one terminal, must give the complete picture; counts alone
    // would not notice a cell sent with the wrong colour or to the wrong place.
    int wrong = 0;
    for (int cy = 0; cy < 100; ++cy)
        for (int x = 0; x < 320; ++x)
            if (vt.cell(cy + 1, x + 1).fg != rgb_of(frame()[2 * cy * 320 + x]) ||
                vt.cell(cy + 1, x + 1).bg != rgb_of(frame()[(2 * cy + 1) * 320 + x]))
                ++wrong;
    EXPECT_EQ(wrong, 0) << "the screen after all the changes";
}

TEST_F(GraphicsScreenPresent, TheCubeWithout24BitColourAndTheConsolesOwn16) {
    std::memset(frame(), 1, pc::FRAME_BYTES);  // (255, 0, 0)
    std::memset(frame() + 320, 4, 320);        // the second row: (130, 65, 32)
    std::memset(frame() + 3 * 320, 2, 320);    // the fourth: (0, 255, 0)
    Display display(ColourDepth::palette256);
    display.resize(TermSize{320, 100});
    VtScreen vt(320, 100);
    vt.feed(display.render(pc::adapter()));
    // Pure red and green are exact entries of the cube: 16 + 36 * 5 = 196 and 16 + 6 * 5 = 46.
    // They are written out as numbers, so the check does not depend on the matcher.
    EXPECT_EQ(vt.cell(1, 1).fg, VtColour::cube(196));
    const term::ColourMatcher nearest(term::xterm_240());
    // The orange has no exact entry. Taking the expected one from the matcher checks that the
    // presenter uses its choice, not that the choice itself is good.
    EXPECT_EQ(vt.cell(1, 1).bg, VtColour::cube(nearest.nearest({130, 65, 32})));
    EXPECT_EQ(vt.cell(2, 1).bg, VtColour::cube(46));
    EXPECT_EQ(vt.cell(3, 1).bg, VtColour::cube(196));

    // The console: its bright red and green (9 and 10) and the nearest of its 16 for the dark
    // orange, in the 16-colour forms, the bright backgrounds as 100-107.
    Display console(ColourDepth::ansi16);
    console.resize(TermSize{320, 100});
    const std::string bytes(console.render(pc::adapter()));
    int sgrs = 0, others = 0;
    for (size_t at = bytes.find("\x1b["); at != std::string::npos;
         at = bytes.find("\x1b[", at + 1)) {
        // The end of the parameters. A sequence that does not end in m there, such as a cursor
        // move or one beginning with ?, sets no colour and is skipped, as is one without
        // parameters.
        const size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || bytes[end] != 'm' || end == at + 2) continue;
        ++sgrs;
        std::string params = bytes.substr(at + 2, end - at - 2);
        // Splits the parameters at the semicolons: for "91;40" from is 0, then 3, then 6, which is
        // past the size of 5 and ends the loop. Without the min, a missing semicolon would give
        // npos for the last field.
        for (size_t from = 0; from <= params.size();) {
            size_t semi = std::min(params.find(';', from), params.size());
            const int v = std::atoi(params.substr(from, semi - from).c_str());
            // Allows the reset and the normal and bright forms of foreground and background. The
            // extended forms begin with 38 or 48, so one that slipped through is counted.
            if (!(v == 0 || (v >= 30 && v <= 37) || (v >= 90 && v <= 97) || (v >= 40 && v <= 47) ||
                  (v >= 100 && v <= 107)))
                ++others;
            from = semi + 1;
        }
    }
    // Without this the check below would also pass if no colour sequence had been found at all.
    EXPECT_GT(sgrs, 0);
    EXPECT_EQ(others, 0) << "a colour not in the 16-colour forms";
    // Bright green is colour 10, that is 8 + 2, and as a background it is 100 + 2.
    EXPECT_NE(bytes.find("\x1b[102m"), std::string::npos);
    VtScreen vc(320, 100);
    vc.feed(bytes);
    const term::ColourMatcher console16(term::console_16());
    EXPECT_EQ(vc.cell(1, 1).fg, VtColour::ansi16(9));
    EXPECT_EQ(vc.cell(1, 1).bg, VtColour::ansi16(console16.nearest({130, 65, 32})));
    EXPECT_EQ(vc.cell(2, 1).bg, VtColour::ansi16(10));
    EXPECT_EQ(vc.cell(3, 1).fg, VtColour::ansi16(9));
}

// ---- Error diffusion in 256 and 16 colours -------------------------------------------------------

// A synthetic preview: a dark blue field like the sea (rows 0..63), a green ramp across like the
// forests from shade to sun (rows 64..127) and a grey ramp across (rows 128..199).
class DiffusedPreview : public GraphicsScreenPresent {
protected:
    // Each ramp has 64 entries, so the greens take 16 to 79 and the greys 80 to 143 without
    // overlap, clear of the colours 1 to 4 of the base fixture.
    static constexpr int BLUE = 10, GREENS = 16, GREYS = 80;
    void SetUp() override {
        GraphicsScreenPresent::SetUp();
        set_colour(BLUE, 3, 7, 12);  // (12, 28, 48): no colour of the 240 or the 16 is near
        for (int k = 0; k < 64; ++k) {
            set_colour(GREENS + k, k / 4, k, k / 5);
            set_colour(GREYS + k, k, k, k);
        }
        // A ramp moves one step every five columns, x / 5 running from 0 to 63 across the picture;
        // the blue field has no ramp.
        for (int y = 0; y < pc::GFX_H; ++y)
            for (int x = 0; x < pc::GFX_W; ++x)
                frame()[y * 320 + x] =
                    static_cast<uint8_t>(y < 64 ? BLUE : (y < 128 ? GREENS : GREYS) + x / 5);
    }
    static term::Rgb table_rgb(int index) {
        const pc::Adapter& a = pc::adapter();
        return {pc::dac_to_8bit(a.dac[index][0]), pc::dac_to_8bit(a.dac[index][1]),
                pc::dac_to_8bit(a.dac[index][2])};
    }
    // What the terminal shows of a colour as it was told it.
    static term::Rgb shown(const VtColour& c) {
        // Converts palette numbers back to the colours they stand for, so that 256 and 16 colours
        // can be averaged and compared with the picture in RGB.
        if (c.kind == VtColour::index256) return term::xterm_colour(static_cast<int>(c.value));
        if (c.kind == VtColour::ansi) return term::console_16()[c.value].rgb;
        return {static_cast<uint8_t>(c.value >> 16), static_cast<uint8_t>(c.value >> 8 & 0xFF),
                static_cast<uint8_t>(c.value & 0xFF)};
    }
    // Every pixel of the picture as a 320x100-cell terminal shows it.
    static std::vector<term::Rgb> pixels(const VtScreen& vt) {
        std::vector<term::Rgb> px(static_cast<size_t>(pc::GFX_W) * pc::GFX_H);
        for (int cy = 0; cy < 100; ++cy)
            for (int x = 0; x < 320; ++x) {
                // Undoes the half blocks: the foreground is the even pixel row and the background
                // the odd one below. This holds only for a picture at full size that starts in the
                // first cell.
                px[static_cast<size_t>(2 * cy) * 320 + x] = shown(vt.cell(cy + 1, x + 1).fg);
                px[static_cast<size_t>(2 * cy + 1) * 320 + x] = shown(vt.cell(cy + 1, x + 1).bg);
            }
        return px;
    }
    // The mean colour of the pixels x0..x1-1, y0..y1-1: what the eye sees of the area.
    static term::Lab area(const std::vector<term::Rgb>& px, int x0, int x1, int y0, int y1) {
        // Averages the channel values as they are stored, without making them linear first, and
        // treats the original and the shown pixels alike. The area must hold at least one pixel,
        // or the division by n fails.
        double r = 0, g = 0, b = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const term::Rgb& c = px[static_cast<size_t>(y) * 320 + x];
                r += c.r, g += c.g, b += c.b;
            }
        const double n = static_cast<double>((x1 - x0) * (y1 - y0));
        return mean_lab(r / n, g / n, b / n);
    }
    // CIELAB of a mean sRGB colour, its channels unrounded.
    static term::Lab mean_lab(double r, double g, double b) {
        // Undoes the sRGB curve, with its straight piece near black, to get linear light.
        auto lin = [](double v) {
            v /= 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        // The CIELAB curve: a cube root, with a straight line for very small values, where the
        // root would be too steep. The dark sea lies not far above that limit.
        auto f = [](double t) {
            return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
        };
        const double R = lin(r), G = lin(g), B = lin(b);
        // Linear sRGB to XYZ, divided by the D65 white. The coefficients of each row add up to its
        // white value, so equal channels give X, Y and Z alike, and a and b come out as
        // practically 0 for any grey.
        const double X = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
        const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
        const double Z = (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883;
        return {116.0 * f(Y) - 16.0, 500.0 * (f(X) - f(Y)), 200.0 * (f(Y) - f(Z))};
    }
    // The reference for the comparisons, taken straight from the frame and the palette without
    // passing through a display.
    static std::vector<term::Rgb> picture() {
        std::vector<term::Rgb> px(static_cast<size_t>(pc::GFX_W) * pc::GFX_H);
        for (size_t i = 0; i < px.size(); ++i) px[i] = table_rgb(frame()[i]);
        return px;
    }
    // Uses a new display for each call, so no earlier picture can influence the result. The bytes
    // are copied into a string because the display ends with the call.
    static std::string present(ColourDepth depth, term::Dither dither) {
        Display display(Capabilities{depth, Charset::utf8, {}, dither});
        display.resize(TermSize{320, 100});
        return std::string(display.render(pc::adapter()));
    }
};

// Over an area the eye sees the picture's colour: the sea stays blue, of about its chroma, where
// each cell's nearest colour alone shows it grey; every block of the sea and of the green ramp
// keeps its mean colour within a small difference (the 16 colours leave more to make up).
TEST_F(DiffusedPreview, EachAreaKeepsThePicturesColour) {
    struct Row {
        ColourDepth depth;
        // Applied to 60 blocks of the sea, three rows of twenty, as a fourth row would go beyond
        // pixel row 56, and to 16 blocks of the greens.
        double bound;  // CIEDE2000 of a block's mean to the picture's
    };
    const Row rows[] = {{ColourDepth::palette256, 4.5}, {ColourDepth::ansi16, 7.5}};
    const std::vector<term::Rgb> original = picture();
    auto chroma = [](const term::Lab& c) { return std::hypot(c.a, c.b); };
    // In degrees from -180 to 180. The sea's blue lies near -90, far from where the angle jumps,
    // so a plain difference between two hues is good enough here.
    auto hue = [](const term::Lab& c) { return std::atan2(c.b, c.a) * 180.0 / M_PI; };
    for (const Row& r : rows) {
        const char* name = depth_name(r.depth);
        VtScreen diffused(320, 100), nearest(320, 100);
        diffused.feed(present(r.depth, term::Dither::diffusion));
        nearest.feed(present(r.depth, term::Dither::none));
        const auto dpx = pixels(diffused), npx = pixels(nearest);
        // The sea as a whole, away from its edge with the greens.
        const term::Lab sea = area(original, 0, 320, 0, 56);
        // From here to the end of the loop body this name hides the helper function shown; the
        // pixels have been converted by then.
        const term::Lab shown = area(dpx, 0, 320, 0, 56), alone = area(npx, 0, 320, 0, 56);
        // Shows that the case is a real one: if the nearest colour were already blue, the checks
        // of the diffused picture would prove nothing.
        EXPECT_LT(chroma(alone), 2.0) << name << ": each cell's nearest colour is a grey";
        EXPECT_NEAR(hue(shown), hue(sea), 15.0) << name;
        // Bounded on both sides, since a washed-out sea and a garish one are both wrong.
        EXPECT_GE(chroma(shown), 0.75 * chroma(sea)) << name;
        EXPECT_LE(chroma(shown), 1.5 * chroma(sea)) << name;
        // The diffused sea must be less than half as far from the picture as the undiffused one.
        EXPECT_LT(2.0 * ciede2000(sea, shown), ciede2000(sea, alone)) << name;
        // Its blocks of 16x16 pixels.
        for (int y0 = 0; y0 + 16 <= 56; y0 += 16)
            for (int x0 = 0; x0 < 320; x0 += 16)
                EXPECT_LE(ciede2000(area(original, x0, x0 + 16, y0, y0 + 16),
                                    area(dpx, x0, x0 + 16, y0, y0 + 16)),
                          r.bound)
                    << name << ": the sea at " << x0 << "," << y0;
        // The green ramp in blocks of 20 columns (four steps of the ramp), the rows away from the
        // sea and the greys.
        for (int x0 = 0; x0 < 320; x0 += 20)
            EXPECT_LE(
                ciede2000(area(original, x0, x0 + 20, 72, 120), area(dpx, x0, x0 + 20, 72, 120)),
                r.bound)
                << name << ": the greens at " << x0;
    }
}

// Where the locale takes only ASCII the preview's pixels are pairs of background-coloured spaces,
// diffused alike: the sea keeps its hue there too.
TEST_F(DiffusedPreview, TheASCIIPreviewKeepsTheSeaBlueToo) {
    // The reference comes from the full-size picture although the terminal shows it at half size;
    // reducing a field of one colour does not change its mean.
    const term::Lab sea = area(picture(), 0, 320, 0, 56);
    for (ColourDepth depth : {ColourDepth::palette256, ColourDepth::ansi16}) {
        Display display(Capabilities{depth, Charset::ascii, {}, term::Dither::diffusion});
        display.resize(TermSize{320, 100});  // 160x100 pixels of two cells each
        VtScreen vt(320, 100);
        vt.feed(display.render(pc::adapter()));
        double r = 0, g = 0, b = 0;
        int n = 0, wrong_glyphs = 0;
        // Stops four rows before the greens begin, which matches the 56 of 64 picture rows used in
        // the test above.
        for (int row = 1; row <= 28; ++row)  // the sea: the first 64 of 200 rows are 32 of 100
            for (int col = 1; col <= 320; ++col) {
                const term::Rgb c = shown(vt.cell(row, col).bg);
                // Both cells of a pixel are added, which counts each pixel twice and leaves the
                // mean as it was.
                r += c.r, g += c.g, b += c.b, ++n;
                wrong_glyphs += vt.cell(row, col).glyph != " ";
            }
        EXPECT_EQ(wrong_glyphs, 0) << depth_name(depth);
        const term::Lab seen = mean_lab(r / n, g / n, b / n);
        // The same 15 degrees as above, here in radians because atan2 is used directly.
        EXPECT_NEAR(std::atan2(seen.b, seen.a), std::atan2(sea.b, sea.a), 15.0 * M_PI / 180.0)
            << depth_name(depth);
        EXPECT_GE(std::hypot(seen.a, seen.b), 0.75 * std::hypot(sea.a, sea.b)) << depth_name(depth);
    }
}

// Grey stays grey: no cell of the grey ramp takes a colour, diffused or not; and 24-bit colour is
// never diffused, every pixel its own colour.
TEST_F(DiffusedPreview, GreysStayGreyAnd24BitIsExact) {
    for (ColourDepth depth : {ColourDepth::palette256, ColourDepth::ansi16}) {
        VtScreen vt(320, 100);
        vt.feed(present(depth, term::Dither::diffusion));
        const auto px = pixels(vt);
        int coloured = 0;
        // Starts right below the greens, so a remainder of their colour carried down into the
        // first grey row would be caught.
        for (int y = 128; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const term::Rgb& c = px[static_cast<size_t>(y) * 320 + x];
                coloured += !(c.r == c.g && c.g == c.b);
            }
        EXPECT_EQ(coloured, 0) << depth_name(depth);
        // and the ramp's lightness is kept
        const std::vector<term::Rgb> original = picture();
        // Blocks of four ramp steps, in rows that keep 8 away from the greens and from the bottom
        // edge. The wider bound for 16 colours allows for their coarser steps between greys.
        for (int x0 = 0; x0 < 320; x0 += 20)
            EXPECT_LE(
                ciede2000(area(original, x0, x0 + 20, 136, 192), area(px, x0, x0 + 20, 136, 192)),
                depth == ColourDepth::ansi16 ? 6.5 : 4.5)
                << depth_name(depth) << ": the greys at " << x0;
    }
    VtScreen vt(320, 100);
    // Diffusion is asked for on purpose: with 24-bit colour the display must ignore it, as there
    // is no error to spread.
    vt.feed(present(ColourDepth::truecolor, term::Dither::diffusion));
    int wrong = 0;
    for (int cy = 0; cy < 100; ++cy)
        for (int x = 0; x < 320; ++x)
            wrong += vt.cell(cy + 1, x + 1).fg != rgb_of(frame()[2 * cy * 320 + x]) ||
                     vt.cell(cy + 1, x + 1).bg != rgb_of(frame()[(2 * cy + 1) * 320 + x]);
    EXPECT_EQ(wrong, 0);
}

// The same frame always shows the same cells: drawn again after a redraw, and drawn after another
// picture, the cells are those of its first present; VEXORA_DITHER=none gives each cell the
// nearest colour of its own pixel.
TEST_F(DiffusedPreview, TheSameFrameGivesTheSameCellsAndNoneGivesTheNearest) {
    for (ColourDepth depth : {ColourDepth::palette256, ColourDepth::ansi16}) {
        Display display(Capabilities{depth, Charset::utf8, {}, term::Dither::diffusion});
        display.resize(TermSize{320, 100});
        const std::string first(display.render(pc::adapter()));
        // Makes the next render send the whole screen again instead of only what changed, so its
        // bytes can be compared with the first ones directly.
        display.invalidate();
        EXPECT_EQ(std::string(display.render(pc::adapter())), first) << depth_name(depth);

        // Another picture first (the sea one step lighter), then this one again.
        Display other(Capabilities{depth, Charset::utf8, {}, term::Dither::diffusion});
        other.resize(TermSize{320, 100});
        VtScreen a(320, 100), b(320, 100);
        a.feed(first);
        // Only the palette entry changes and the bytes of the frame stay the same, so the display
        // has to work from the resulting colours and not from the indexes.
        set_colour(BLUE, 4, 8, 13);
        b.feed(other.render(pc::adapter()));
        set_colour(BLUE, 3, 7, 12);
        // Only the differences from the other picture are sent here, so a cell left over from it,
        // or an error carried over from its diffusion, would show as a difference from the first
        // terminal.
        b.feed(other.render(pc::adapter()));
        int differ = 0;
        for (int cy = 1; cy <= 100; ++cy)
            for (int x = 1; x <= 320; ++x)
                differ +=
                    !(a.cell(cy, x).fg == b.cell(cy, x).fg && a.cell(cy, x).bg == b.cell(cy, x).bg);
        EXPECT_EQ(differ, 0) << depth_name(depth);

        const term::ColourMatcher matcher(depth == ColourDepth::ansi16 ? term::console_16()
                                                                       : term::xterm_240());
        VtScreen vt(320, 100);
        vt.feed(present(depth, term::Dither::none));
        int not_nearest = 0;
        for (int cy = 0; cy < 100; ++cy)
            for (int x = 0; x < 320; ++x) {
                auto want = [&](int y) {
                    // The matcher returns the terminal's own colour number, which goes unchanged
                    // into either form: 16 to 255 for the cube and greys, 0 to 15 for the console.
                    const uint32_t n = matcher.nearest(table_rgb(frame()[y * 320 + x]));
                    return depth == ColourDepth::ansi16 ? VtColour::ansi16(n) : VtColour::cube(n);
                };
                not_nearest += vt.cell(cy + 1, x + 1).fg != want(2 * cy) ||
                               vt.cell(cy + 1, x + 1).bg != want(2 * cy + 1);
            }
        EXPECT_EQ(not_nearest, 0) << depth_name(depth);
    }
}

TEST_F(GraphicsScreenPresent, ModeChangesRedrawTheWholeScreen) {
    Display display(ColourDepth::truecolor);
    display.resize(TermSize{100, 50});
    // One terminal is kept through both changes, so anything that a redraw fails to clear stays
    // visible to the checks.
    VtScreen vt(100, 50);
    vt.feed(display.render(pc::adapter()));
    EXPECT_EQ(vt.cell(25, 50).glyph, UPPER_HALF);
    vomode = 1;
    SetTextMode();
    vt.feed(display.render(pc::adapter()));
    EXPECT_TRUE(vt.contains("VEX ORA " VEXORA_PROFILE_NAME " v1.4"));
    // At 100 columns the picture fills the full width, while the text screen takes columns 11 to
    // 90. Column 3 is therefore picture in one mode and blank in the other, and would keep an old
    // half block if the change did not clear the screen.
    EXPECT_EQ(vt.cell(30, 3).glyph, " ") << "no picture left below the text screen";
    SetGraphMode();
    vt.feed(display.render(pc::adapter()));
    EXPECT_FALSE(vt.contains("VEX ORA"));
    // The same cell must be picture again, so the change back also redraws the part that lies
    // outside the text screen.
    EXPECT_EQ(vt.cell(30, 3).glyph, UPPER_HALF);
}

}  // namespace
