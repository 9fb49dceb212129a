// The window: the console fonts as the PC's characters, the text screen and the frame as
// pixels, the rendered window read back from SDL's offscreen driver, the key table from SDL's
// events to PC codes, and the front end at the polls.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/safe_file.h"
#include "platform/pc/adapter.h"
#include "platform/pc/console_font.h"
#include "platform/pc/pixels.h"
#include "platform/term/text_screen.h"
#include "platform/window/front_end.h"
#include "platform/window/keys.h"
#include "platform/window/screen.h"
#include "platform/window/sdl.h"
#include "tests/files.h"
#include "tests/offscreen_display.h"
#include "tests/support.h"

namespace fs = std::filesystem;
using pc::Rgba;
using pc::ScreenFont;
using testing_support::Fresh;
using testing_support::offscreen_display;
using testing_support::set_colour;
using testing_support::set_mode;
using testing_support::TempDir;

namespace {

const std::string kFontDir = pc::CONSOLE_FONT_DIR;

pc::PsfFont read_font(const std::string& file) {
    pc::PsfFont f;
    std::string error;
    EXPECT_TRUE(f.read_file(kFontDir + "/" + file, error)) << file << ": " << error;
    return f;
}

const ScreenFont& screen_font() {
    static ScreenFont font;
    static bool loaded = false;
    if (!loaded) {
        std::string error;
        loaded = pc::load_screen_font(kFontDir, font, error);
        EXPECT_TRUE(loaded) << error;
    }
    return font;
}

// The bytes of a pixel: red, green, blue, alpha.
struct Px {
    uint8_t r, g, b, a;
    bool operator==(const Px&) const = default;
};
Px bytes_of(Rgba p) {
    Px x;
    std::memcpy(&x, &p, sizeof x);
    return x;
}
Px vga(int colour) {
    return {pc::VGA_TEXT_RGB[colour][0], pc::VGA_TEXT_RGB[colour][1], pc::VGA_TEXT_RGB[colour][2],
            255};
}

// The one code point of a UTF-8 string.
uint32_t decode_utf8(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
    if (s.size() == 1) return b(0);
    if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (s.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 0xFFFFFFFF;
}

}  // namespace

// ---- The console fonts ------------------------------------------------------------------------

// Both tables name each character by the same code point: the window and the terminal show the
// same character set.
TEST(CodePage437, TheSameCodePointsAsTheTerminalShows) {
    EXPECT_EQ(pc::cp437_code_point(0), 0u);
    for (int ch = 1; ch < 256; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(pc::cp437_code_point(static_cast<uint8_t>(ch)),
                  decode_utf8(term::cp437_glyph(static_cast<uint8_t>(ch))));
    }
}

TEST(ConsoleFonts, HowManyOfThePCsCharactersEachFontHas) {
    const pc::PsfFont greek = read_font("FullGreek-VGA16.psf.gz");
    const pc::PsfFont uni2 = read_font("Uni2-VGA16.psf.gz");
    const pc::PsfFont lat15 = read_font("Lat15-VGA16.psf.gz");
    ScreenFont font;
    std::vector<uint8_t> missing;
    EXPECT_EQ(pc::screen_font_from({&greek}, font, &missing), 252);
    EXPECT_EQ(missing, (std::vector<uint8_t>{0x86, 0x8D, 0x8F, 0x95}));  // å ì Å ò
    missing.clear();
    EXPECT_EQ(pc::screen_font_from({&greek, &uni2}, font, &missing), 256);
    EXPECT_TRUE(missing.empty());
    // The Latin font alone lacks most symbols, the shading and the Greek letters.
    missing.clear();
    EXPECT_LT(pc::screen_font_from({&lat15}, font, &missing), 230);
    for (int ch : {0x01, 0x7F, 0xB2, 0xDF, 0xE0, 0xEA}) {
        EXPECT_NE(std::find(missing.begin(), missing.end(), ch), missing.end()) << ch;
    }
}

// Glyphs whose shape is known without the font: the VGA's A, the blocks, the shade, and the
// blanks.
TEST(ConsoleFonts, KnownGlyphs) {
    const ScreenFont& f = screen_font();
    const uint8_t letter_a[16] = {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                                  0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(f.glyph[uint8_t{'A'}], letter_a, 16), 0);
    for (int y = 0; y < 16; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(f.glyph[0xDB][y], 0xFF);                  // full block
        EXPECT_EQ(f.glyph[0xDC][y], y >= 8 ? 0xFF : 0x00);  // lower half
        if (y != 7) {
            EXPECT_EQ(f.glyph[0xDF][y], y < 7 ? 0xFF : 0x00);  // upper half (7 rows here)
        }
        EXPECT_EQ(f.glyph[0xDD][y], 0xF0);  // left half
        EXPECT_EQ(f.glyph[0xDE][y], 0x0F);  // right half
        EXPECT_EQ(f.glyph[0x00][y], 0x00);  // character 0 is blank
        EXPECT_EQ(f.glyph[uint8_t{' '}][y], 0x00);
        EXPECT_EQ(f.glyph[0xFF][y], 0x00);  // the no-break space
    }
    // The light shade: a quarter of the pixels, in a checked pattern.
    int lit = 0;
    for (int y = 0; y < 16; ++y) lit += __builtin_popcount(f.glyph[0xB0][y]);
    EXPECT_EQ(lit, 32);
    // Every other character draws something, and no two of å ì Å ò and their neighbours agree.
    for (int ch = 1; ch < 256; ++ch) {
        if (ch == ' ' || ch == 0xFF) continue;
        int bits = 0;
        for (int y = 0; y < 16; ++y) bits += __builtin_popcount(f.glyph[ch][y]);
        EXPECT_GT(bits, 0) << "character " << ch;
    }
    for (int a : {0x85, 0x86, 0x8D, 0x8F, 0x95, 0x8E})
        for (int b : {0x85, 0x86, 0x8D, 0x8F, 0x95, 0x8E})
            if (a != b) {
                EXPECT_NE(std::memcmp(f.glyph[a], f.glyph[b], 16), 0) << a << " " << b;
            }
}

namespace {

// A PSF1 font of 256 glyphs of `height` rows, glyph g filled with the byte g, and a table.
std::vector<uint8_t> make_psf1(int height, const std::vector<std::vector<uint16_t>>& table,
                               uint8_t mode = 0x02) {
    std::vector<uint8_t> b = {0x36, 0x04, mode, static_cast<uint8_t>(height)};
    for (int g = 0; g < 256; ++g)
        for (int y = 0; y < height; ++y) b.push_back(static_cast<uint8_t>(g));
    for (int g = 0; g < 256; ++g) {
        if (g < static_cast<int>(table.size()))
            for (uint16_t v : table[g]) {
                b.push_back(static_cast<uint8_t>(v & 0xFF));
                b.push_back(static_cast<uint8_t>(v >> 8));
            }
        b.push_back(0xFF);
        b.push_back(0xFF);
    }
    return b;
}

}  // namespace

TEST(PsfFont, TheTableNamesTheGlyphsAndSequencesAreSkipped) {
    // Glyph 1 draws A and Ä; glyph 2 draws B and, as a sequence, A with a combining ring; glyph 3
    // names A again, which glyph 1 keeps.
    const std::vector<uint8_t> bytes =
        make_psf1(16, {{}, {0x41, 0xC4}, {0x42, 0xFFFE, 0x41, 0x30A}, {0x41, 0x263A}});
    pc::PsfFont f;
    std::string error;
    ASSERT_TRUE(f.parse(bytes.data(), bytes.size(), error)) << error;
    EXPECT_EQ(f.glyph_count(), 256);
    EXPECT_EQ(f.height(), 16);
    EXPECT_EQ(f.glyph_for(0x41), 1);
    EXPECT_EQ(f.glyph_for(0xC4), 1);
    EXPECT_EQ(f.glyph_for(0x42), 2);
    EXPECT_EQ(f.glyph_for(0x30A), -1);
    EXPECT_EQ(f.glyph_for(0x263A), 3);
    EXPECT_EQ(f.glyph_for(0x43), -1);
    EXPECT_EQ(f.glyph(2)[15], 2);
    ScreenFont font;
    EXPECT_EQ(pc::screen_font_from({&f}, font), 5);  // 0, A, B, Ä (142) and ☺ (1)
    EXPECT_EQ(font.glyph[uint8_t{'A'}][0], 1);
    EXPECT_EQ(font.glyph[0x8E][0], 1);
    EXPECT_EQ(font.glyph[1][0], 3);
}

TEST(PsfFont, WhatIsNotAUsableFontIsRefusedWithAReason) {
    const std::vector<uint8_t> good = make_psf1(16, {{0x41}});
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] = 0x72;  // a PSF2 font begins 72 b5 4a 86
    const std::vector<uint8_t> no_table = make_psf1(16, {{0x41}}, 0x00);
    const std::vector<uint8_t> cut_glyphs(good.begin(), good.begin() + 4 + 100 * 16);
    const std::vector<uint8_t> cut_table(good.begin(), good.end() - 3);
    std::vector<uint8_t> no_height = good;
    no_height[3] = 0;
    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
        const char* reason;
    } rows[] = {
        {"not PSF1", bad_magic, "not a PSF1 console font"},
        {"no Unicode table", no_table, "a PSF1 font without a Unicode table"},
        {"cut in the glyphs", cut_glyphs, "a PSF1 font cut short in its glyphs"},
        {"cut in the table", cut_table, "a PSF1 font cut short in its Unicode table"},
        {"glyphs of no height", no_height, "a PSF1 font with glyphs of no height"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pc::PsfFont f;
        std::string error;
        EXPECT_FALSE(f.parse(row.bytes.data(), row.bytes.size(), error));
        EXPECT_EQ(error, row.reason);
        EXPECT_EQ(f.glyph_for(0x41), -1);
    }
}

TEST(PsfFont, FilesPlainOrCompressedAndMissingOnes) {
    TempDir tmp;
    const std::string plain = tmp.path() + "/plain.psf";
    const std::vector<uint8_t> bytes = make_psf1(16, {{}, {0x41}});
    std::ofstream(plain, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    pc::PsfFont f;
    std::string error;
    ASSERT_TRUE(f.read_file(plain, error)) << error;
    EXPECT_EQ(f.glyph_for(0x41), 1);
    EXPECT_FALSE(f.read_file(tmp.path() + "/none.psf.gz", error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(PsfFont, AMissingFontSaysWhichFileAndWhichPackage) {
    TempDir tmp;
    ScreenFont font;
    std::string error;
    EXPECT_FALSE(pc::load_screen_font(tmp.path(), font, error));
    EXPECT_EQ(error, "cannot read the screen font " + tmp.path() +
                         "/FullGreek-VGA16.psf.gz: No such file or directory (it comes with the "
                         "Debian package console-setup-linux)");
    // Fonts that lack characters are refused too, naming the first one missing.
    for (const char* name : pc::SCREEN_FONT_FILES) {
        const std::vector<uint8_t> bytes = make_psf1(16, {{}, {0x263A}});
        std::ofstream(tmp.path() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_FALSE(pc::load_screen_font(tmp.path(), font, error));
    EXPECT_EQ(error, "the screen fonts in " + tmp.path() +
                         " lack 254 of the PC's characters, "
                         "the first being character 2 (they come with the Debian package "
                         "console-setup-linux)");
}

// ---- The screens as pixels --------------------------------------------------------------------

TEST(ScreensAsPixels, TheTextColoursAreTheTerminalsTrueColours) {
    for (int i = 0; i < 16; ++i) {
        const uint32_t rgb = term::text_colour(i, term::ColourDepth::truecolor);
        EXPECT_EQ(bytes_of(pc::rgba(pc::VGA_TEXT_RGB[i][0], pc::VGA_TEXT_RGB[i][1],
                                    pc::VGA_TEXT_RGB[i][2])),
                  (Px{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                      static_cast<uint8_t>(rgb), 255}))
            << i;
    }
}

namespace {

// Every character in every attribute somewhere on the screen: cell (row, col) holds character
// row * 80 + col (mod 256) in attribute (row * 80 + col) * 7 (mod 256).
void varied_text_screen() {
    pc::Adapter& a = const_cast<pc::Adapter&>(pc::adapter());
    for (int row = 0; row < pc::TEXT_ROWS; ++row)
        for (int col = 0; col < pc::TEXT_COLS; ++col) {
            const int i = row * pc::TEXT_COLS + col;
            a.text[row][col] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7)};
        }
    ++a.text_serial;
}

// The colour that text pixel (x, y) of the 640x400 screen must have.
Px expected_text_pixel(const pc::Adapter& a, const ScreenFont& font, int x, int y) {
    const int row = y / 16, col = x / 8, gy = y % 16, gx = x % 8;
    const pc::TextCell c = a.text[row][col];
    const bool cursor = a.cursor_visible && a.cursor_row - 1 == row && a.cursor_col - 1 == col &&
                        gy >= 13 && gy <= 14;
    const bool on = cursor || (font.glyph[c.ch][gy] & (0x80 >> gx));
    return on ? vga(c.attr & 15) : vga((c.attr >> 4) & 7);
}

// A frame and colour table in which neighbouring pixels differ and every entry differs.
void varied_graphics_screen() {
    set_mode(pc::MODE_GRAPHICS);
    for (int i = 0; i < 256; ++i) set_colour(i, i & 63, (i >> 2) & 63, (i * 5 + 7) & 63);
    uint8_t* f = const_cast<uint8_t*>(pc::adapter().frame);
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x)
            f[y * pc::GFX_W + x] = static_cast<uint8_t>(x * 3 + y * 17 + (x * y >> 3));
}

Px expected_frame_pixel(const pc::Adapter& a, int x, int y) {
    const uint8_t* c = a.dac[a.frame[y * pc::GFX_W + x]];
    return {pc::dac_to_8bit(c[0]), pc::dac_to_8bit(c[1]), pc::dac_to_8bit(c[2]), 255};
}

}  // namespace

class TextPixels : public Fresh {};

TEST_F(TextPixels, EveryCellIsItsGlyphInItsAttributesColours) {
    varied_text_screen();
    pc::gotoxy(17, 9);
    const pc::Adapter& a = pc::adapter();
    ASSERT_TRUE(a.cursor_visible);
    // A pitch wider than the screen: nothing is drawn beside it.
    constexpr int pitch = 700;
    std::vector<Rgba> out(pitch * pc::TEXT_PIXEL_H, pc::rgba(1, 2, 3));
    pc::text_to_rgba(a, screen_font(), out.data(), pitch);
    int wrong = 0;
    for (int y = 0; y < pc::TEXT_PIXEL_H; ++y)
        for (int x = 0; x < pitch; ++x) {
            const Px want = x < pc::TEXT_PIXEL_W ? expected_text_pixel(a, screen_font(), x, y)
                                                 : Px{1, 2, 3, 255};
            if (bytes_of(out[y * pitch + x]) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TextPixels, TheCursorAndTheBlinkBit) {
    const struct {
        const char* name;
        int col, row;
        bool visible;
        bool drawn;
    } rows[] = {
        {"visible", 80, 25, true, true},
        {"hidden", 80, 25, false, false},
        {"past the right edge after text", 81, 3, true, false},
    };
    for (const auto& cursor : rows) {
        SCOPED_TRACE(cursor.name);
        testing_support::fresh_machine();
        pc::Adapter& a = const_cast<pc::Adapter&>(pc::adapter());
        // White on blue with the blink bit, and a blank: the cell shows only its background.
        for (auto& line : a.text)
            for (auto& c : line) c = {' ', 0x9F};
        a.cursor_col = cursor.col;
        a.cursor_row = cursor.row;
        a.cursor_visible = cursor.visible;
        std::vector<Rgba> out(pc::TEXT_PIXEL_W * pc::TEXT_PIXEL_H);
        pc::text_to_rgba(a, screen_font(), out.data(), pc::TEXT_PIXEL_W);
        int white = 0;
        for (int y = 0; y < pc::TEXT_PIXEL_H; ++y)
            for (int x = 0; x < pc::TEXT_PIXEL_W; ++x) {
                const Px p = bytes_of(out[y * pc::TEXT_PIXEL_W + x]);
                if (p == vga(15)) {
                    ++white;
                    EXPECT_TRUE(x >= 79 * 8 && (y == 24 * 16 + 13 || y == 24 * 16 + 14));
                } else {
                    EXPECT_EQ(p, vga(1));
                }
            }
        EXPECT_EQ(white, cursor.drawn ? 16 : 0);
    }
}

TEST_F(TextPixels, TheFrameThroughTheColourTableAsTheTerminalImagesHaveIt) {
    varied_graphics_screen();
    const pc::Adapter& a = pc::adapter();
    std::vector<uint8_t> rgb(pc::GFX_W * pc::GFX_H * 3);
    pc::frame_to_rgb(a.frame, a.dac, pc::FrameScale{}, rgb.data());
    constexpr int pitch = 333;
    std::vector<Rgba> out(pitch * pc::GFX_H, pc::rgba(9, 9, 9));
    pc::frame_to_rgba(a.frame, a.dac, out.data(), pitch);
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pitch; ++x) {
            const size_t i = (static_cast<size_t>(y) * pc::GFX_W + x) * 3;
            const Px want =
                x < pc::GFX_W ? Px{rgb[i], rgb[i + 1], rgb[i + 2], 255} : Px{9, 9, 9, 255};
            ASSERT_EQ(bytes_of(out[y * pitch + x]), want) << x << "," << y;
        }
}

// ---- The window, read back from SDL's offscreen driver ----------------------------------------

// SDL2 is found when the window opens: every function the front end calls, or one line that
// names what is missing.
TEST(SdlLibrary, EveryFunctionOrOneLineThatSaysWhatIsMissing) {
    struct Case {
        const char* library;
        bool found;
        const char* error;  // a part of the line
    };
    const Case cases[] = {
        {window::SDL_LIBRARY, true, ""},
        {"libSDL2-2.0.so.99", false, "cannot load SDL2: libSDL2-2.0.so.99: cannot open"},
        {"libz.so.1", false, "cannot use SDL2: libz.so.1 has no SDL_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        window::SdlFunctions f;
        std::string error;
        EXPECT_EQ(window::find_sdl_functions(c.library, f, error), c.found);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // Found: the very functions the library gives; not found: none at all.
        EXPECT_EQ(f.CreateWindow == &SDL_CreateWindow, c.found);
        EXPECT_EQ(f.WaitEventTimeout == &SDL_WaitEventTimeout, c.found);
        EXPECT_EQ(f.CreateWindow == nullptr, !c.found);
    }
}

TEST(WindowPlacement, LargestWholeScaleCentred) {
    const struct {
        int out_w, out_h, w, h;
        bool crt;
        int scale, x, y, dw, dh;
    } rows[] = {
        {640, 400, 320, 200, false, 2, 0, 0, 640, 400},
        {640, 400, 640, 400, false, 1, 0, 0, 640, 400},
        {1280, 1024, 320, 200, false, 4, 0, 112, 1280, 800},
        {1000, 700, 320, 200, false, 3, 20, 50, 960, 600},
        {1919, 1080, 640, 400, false, 2, 319, 140, 1280, 800},
        {500, 300, 640, 400, false, 1, -70, -50, 640, 400},  // too small: scale 1, cut
        {640, 480, 320, 200, true, 2, 0, 0, 640, 480},
        {1600, 1200, 320, 200, true, 5, 0, 0, 1600, 1200},
        {1600, 1199, 320, 200, true, 4, 160, 119, 1280, 960},
        {640, 480, 640, 400, true, 1, 0, 0, 640, 480},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.out_w) + "x" + std::to_string(row.out_h) + " " +
                     std::to_string(row.w) + (row.crt ? " crt" : ""));
        const window::Placement p = window::place(row.out_w, row.out_h, row.w, row.h, row.crt);
        EXPECT_EQ(p.scale, row.scale);
        EXPECT_EQ(p.dst.x, row.x);
        EXPECT_EQ(p.dst.y, row.y);
        EXPECT_EQ(p.dst.w, row.dw);
        EXPECT_EQ(p.dst.h, row.dh);
    }
}

// Filling the window: the largest rectangle of the picture's shape, centred; the whole scale
// within it for the sharp first step.
TEST(WindowPlacement, FilledWithTheShapeKept) {
    const struct {
        int out_w, out_h, w, h;
        bool crt;
        int scale, x, y, dw, dh;
        // clang-format off
    } rows[] = {
        {640, 400, 640, 400, false, 1, 0, 0, 640, 400},     // exact: no smooth step
        {1280, 800, 320, 200, false, 4, 0, 0, 1280, 800},   // a whole scale, exact
        {1000, 700, 640, 400, false, 1, 0, 37, 1000, 625},  // wide enough: bars above and below
        {1000, 700, 320, 200, false, 3, 0, 37, 1000, 625},
        {1200, 600, 320, 200, false, 3, 120, 0, 960, 600},  // high enough: bars at the sides
        {1919, 1080, 640, 400, false, 2, 95, 0, 1728, 1080},
        {300, 200, 640, 400, false, 1, 0, 6, 300, 187},     // smaller than the picture
        {640, 480, 640, 400, true, 1, 0, 0, 640, 480},      // crt: 4:3
        {1000, 700, 320, 200, true, 2, 33, 0, 933, 700},
        {1600, 1200, 320, 200, true, 5, 0, 0, 1600, 1200},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.out_w) + "x" + std::to_string(row.out_h) + " " +
                     std::to_string(row.w) + (row.crt ? " crt" : ""));
        const window::Placement p =
            window::place_filled(row.out_w, row.out_h, row.w, row.h, row.crt);
        EXPECT_EQ(p.scale, row.scale);
        EXPECT_EQ(p.dst.x, row.x);
        EXPECT_EQ(p.dst.y, row.y);
        EXPECT_EQ(p.dst.w, row.dw);
        EXPECT_EQ(p.dst.h, row.dh);
    }
}

namespace {

// SDL's invisible offscreen display with the software renderer, for this process.
class Offscreen : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        offscreen_display();
    }
    void TearDown() override {
        window::close();
        Fresh::TearDown();
    }
};

class RenderedWindow : public Offscreen {
protected:
    void SetUp() override {
        Offscreen::SetUp();
        std::string error;
        ASSERT_TRUE(window::load_sdl(error)) << error;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        screen_ = std::make_unique<window::Screen>();
        ASSERT_TRUE(screen_->open("test", screen_font(), false, error)) << error;
    }
    void TearDown() override {
        screen_.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        Offscreen::TearDown();
    }
    // The window at this size, as its size-changed event tells the screen.
    void resize(int w, int h) {
        SDL_SetWindowMinimumSize(screen_->window(), 1, 1);
        SDL_SetWindowSize(screen_->window(), w, h);
        screen_->resized(w, h);
    }
    // What the renderer drew, read back at the size of its output.
    std::vector<Px> read_back(int& w, int& h) {
        SDL_GetRendererOutputSize(screen_->renderer(), &w, &h);
        std::vector<Px> px(static_cast<size_t>(w) * h);
        EXPECT_EQ(SDL_RenderReadPixels(screen_->renderer(), nullptr, SDL_PIXELFORMAT_RGBA32,
                                       px.data(), w * 4),
                  0)
            << SDL_GetError();
        return px;
    }
    // Every pixel of the output: the picture (source pixel of each output pixel by `source`) at
    // `scale` with its top left at (x0, y0), black around it.
    template <class Source>
    int count_wrong(int w, int h, const std::vector<Px>& px, int scale, int x0, int y0, int pw,
                    int ph, Source source) {
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = x - x0, sy = y - y0;
                const bool inside = sx >= 0 && sy >= 0 && sx < pw * scale && sy < ph * scale;
                const Px want = inside ? source(sx / scale, sy / scale) : Px{0, 0, 0, 255};
                if (px[static_cast<size_t>(y) * w + x] != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
        return wrong;
    }
    std::unique_ptr<window::Screen> screen_;
};

}  // namespace

TEST_F(RenderedWindow, TheTextScreenCellByCell) {
    varied_text_screen();
    pc::gotoxy(40, 13);
    const pc::Adapter& a = pc::adapter();
    const auto text = [&](int x, int y) { return expected_text_pixel(a, screen_font(), x, y); };
    const struct {
        int w, h, scale, x0, y0;
    } sizes[] = {{640, 400, 1, 0, 0}, {700, 500, 1, 30, 50}, {1300, 820, 2, 10, 10}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        resize(s.w, s.h);
        screen_->render(a);
        int w = 0, h = 0;
        const std::vector<Px> px = read_back(w, h);
        ASSERT_EQ(w, s.w);
        ASSERT_EQ(h, s.h);
        EXPECT_EQ(
            count_wrong(w, h, px, s.scale, s.x0, s.y0, pc::TEXT_PIXEL_W, pc::TEXT_PIXEL_H, text),
            0);
    }
}

TEST_F(RenderedWindow, TheGraphicsScreenAtScales1And2AndAfterChanges) {
    varied_graphics_screen();
    const pc::Adapter& a = pc::adapter();
    const auto frame = [&](int x, int y) { return expected_frame_pixel(a, x, y); };
    const struct {
        int w, h, scale, x0, y0;
    } sizes[] = {{400, 300, 1, 40, 50}, {640, 400, 2, 0, 0}, {700, 450, 2, 30, 25}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        resize(s.w, s.h);
        EXPECT_FALSE(screen_->unchanged(a));
        screen_->render(a);
        EXPECT_TRUE(screen_->unchanged(a));
        int w = 0, h = 0;
        const std::vector<Px> px = read_back(w, h);
        ASSERT_EQ(w, s.w);
        EXPECT_EQ(count_wrong(w, h, px, s.scale, s.x0, s.y0, pc::GFX_W, pc::GFX_H, frame), 0);
    }
    // A new frame after a key, and a new colour: both reach the window.
    uint8_t* f = const_cast<uint8_t*>(a.frame);
    for (int i = 0; i < pc::FRAME_BYTES; i += 7) f[i] = static_cast<uint8_t>(f[i] + 1);
    const_cast<pc::Adapter&>(a).keys_read++;
    set_colour(5, 63, 0, 63);
    EXPECT_FALSE(screen_->unchanged(a));
    screen_->render(a);
    int w = 0, h = 0;
    const std::vector<Px> px = read_back(w, h);
    EXPECT_EQ(count_wrong(w, h, px, 2, 30, 25, pc::GFX_W, pc::GFX_H, frame), 0);
    // And back to the text mode in the same window.
    set_mode(pc::MODE_TEXT);
    pc::cprintf("VEX");
    screen_->render(a);
    const std::vector<Px> text_px = read_back(w, h);
    const auto text = [&](int x, int y) { return expected_text_pixel(a, screen_font(), x, y); };
    EXPECT_EQ(count_wrong(w, h, text_px, 1, 30, 25, pc::TEXT_PIXEL_W, pc::TEXT_PIXEL_H, text), 0);
}

// Filled, the picture takes the whole width (or height) with its shape kept: black only in the
// bars, and every pixel of the picture at its place in its own colour, not blurred with its
// neighbours, for the last step is smooth only across the edges of the sharp whole scale.
TEST_F(RenderedWindow, FilledTheShapeKeptAndSharp) {
    varied_graphics_screen();
    const pc::Adapter& a = pc::adapter();
    screen_->set_fill(true);
    const struct { int w, h; } sizes[] = {{1000, 700}, {1200, 600}, {700, 500}, {500, 400}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        resize(s.w, s.h);
        screen_->render(a);
        int w = 0, h = 0;
        const std::vector<Px> px = read_back(w, h);
        ASSERT_EQ(w, s.w);
        const window::Placement p = window::place_filled(w, h, pc::GFX_W, pc::GFX_H);
        ASSERT_TRUE(p.dst.w == w || p.dst.h == h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside =
                    x >= p.dst.x && x < p.dst.x + p.dst.w && y >= p.dst.y && y < p.dst.y + p.dst.h;
                if (!inside && px[static_cast<size_t>(y) * w + x] != Px{0, 0, 0, 255} &&
                    ++wrong <= 5)
                    ADD_FAILURE() << "not black: " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
        // The output pixel nearest the centre of each picture pixel shows that pixel's colour
        // where the picture is made larger (at 500x400 it is made smaller: only the bars count).
        if (p.dst.w < pc::GFX_W * 2) continue;
        for (int sy = 0; sy < pc::GFX_H; ++sy)
            for (int sx = 0; sx < pc::GFX_W; ++sx) {
                const int x = p.dst.x + (2 * sx + 1) * p.dst.w / (2 * pc::GFX_W);
                const int y = p.dst.y + (2 * sy + 1) * p.dst.h / (2 * pc::GFX_H);
                const Px got = px[static_cast<size_t>(y) * w + x];
                const Px want = expected_frame_pixel(a, sx, sy);
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << sx << "," << sy << " at " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
        // Every pixel of the picture lies between the colours of the picture pixels around its
        // place, and the steps between them are smooth: some pixels are blends of neighbours,
        // not one of them (as they would all be if the picture were only enlarged).
        int blends = 0;
        for (int y = p.dst.y; y < p.dst.y + p.dst.h; ++y)
            for (int x = p.dst.x; x < p.dst.x + p.dst.w; ++x) {
                const int sx = (x - p.dst.x) * pc::GFX_W / p.dst.w;
                const int sy = (y - p.dst.y) * pc::GFX_H / p.dst.h;
                const Px got = px[static_cast<size_t>(y) * w + x];
                int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
                bool one_of_them = false;
                for (int ny = std::max(0, sy - 1); ny <= std::min(pc::GFX_H - 1, sy + 1); ++ny)
                    for (int nx = std::max(0, sx - 1); nx <= std::min(pc::GFX_W - 1, sx + 1);
                         ++nx) {
                        const Px n = expected_frame_pixel(a, nx, ny);
                        one_of_them = one_of_them || n == got;
                        const int c[3] = {n.r, n.g, n.b};
                        for (int k = 0; k < 3; ++k) {
                            lo[k] = std::min(lo[k], c[k]);
                            hi[k] = std::max(hi[k], c[k]);
                        }
                    }
                const int g[3] = {got.r, got.g, got.b};
                bool between = true;
                for (int k = 0; k < 3; ++k)
                    between = between && g[k] >= lo[k] - 1 && g[k] <= hi[k] + 1;
                if (!between && ++wrong <= 5) ADD_FAILURE() << "out of place: " << x << "," << y;
                blends += one_of_them ? 0 : 1;
            }
        EXPECT_EQ(wrong, 0);
        // At a size that is a whole scale (1200x600: 960x600 at 3) there is no smooth step.
        if (p.dst.w == pc::GFX_W * p.scale && p.dst.h == pc::GFX_H * p.scale) {
            EXPECT_EQ(blends, 0);
        } else {
            EXPECT_GT(blends, 0);
        }
    }
    // Back to whole scales: the picture at scale 2, centred, at 700x500.
    screen_->set_fill(false);
    resize(700, 500);
    screen_->render(a);
    int w = 0, h = 0;
    const std::vector<Px> px = read_back(w, h);
    const auto frame = [&](int x, int y) { return expected_frame_pixel(a, x, y); };
    EXPECT_EQ(count_wrong(w, h, px, 2, 30, 50, pc::GFX_W, pc::GFX_H, frame), 0);
}

// ---- Keys --------------------------------------------------------------------------------------

namespace {

SDL_Event key(SDL_Keycode sym, uint16_t mod = KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event text(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, s, sizeof e.text.text - 1);
    return e;
}

SDL_Event key_up(SDL_Keycode sym) {
    SDL_Event e = key(sym);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    return e;
}

std::vector<int> translate(const std::vector<SDL_Event>& events) {
    window::KeyTranslator t;
    std::vector<int> codes;
    for (const SDL_Event& e : events) {
        uint8_t out[window::KeyTranslator::MAX_CODES];
        const int n = t.translate(e, out);
        codes.insert(codes.end(), out, out + n);
    }
    return codes;
}

struct KeyRow {
    const char* name;
    std::vector<SDL_Event> events;  // as SDL sends them for the key
    std::vector<int> codes;
};

// clang-format off
const KeyRow kKeys[] = {
    {"letter as typed, once", {key(SDLK_q), text("q"), key_up(SDLK_q)}, {'q'}},
    {"shifted letter", {key(SDLK_q, KMOD_LSHIFT), text("Q")}, {'Q'}},
    {"digit", {key(SDLK_3), text("3")}, {'3'}},
    {"space", {key(SDLK_SPACE), text(" ")}, {32}},
    {"plus from a shifted key", {key(SDLK_EQUALS, KMOD_LSHIFT), text("+")}, {'+'}},
    {"return", {key(SDLK_RETURN)}, {13}},
    {"keypad enter", {key(SDLK_KP_ENTER)}, {13}},
    {"backspace", {key(SDLK_BACKSPACE)}, {8}},
    {"escape", {key(SDLK_ESCAPE)}, {27}},
    {"tab", {key(SDLK_TAB)}, {9}},
    {"up", {key(SDLK_UP)}, {0, 72}},
    {"down", {key(SDLK_DOWN)}, {0, 80}},
    {"left", {key(SDLK_LEFT)}, {0, 75}},
    {"right", {key(SDLK_RIGHT)}, {0, 77}},
    {"home", {key(SDLK_HOME)}, {0, 71}},
    {"end", {key(SDLK_END)}, {0, 79}},
    {"page up", {key(SDLK_PAGEUP)}, {0, 73}},
    {"page down", {key(SDLK_PAGEDOWN)}, {0, 81}},
    {"insert", {key(SDLK_INSERT)}, {0, 82}},
    {"delete", {key(SDLK_DELETE)}, {0, 83}},
    {"F1 and F10",
     {key(SDLK_F1), key(SDLK_F2), key(SDLK_F3), key(SDLK_F4), key(SDLK_F5), key(SDLK_F6),
      key(SDLK_F7), key(SDLK_F8), key(SDLK_F9), key(SDLK_F10)},
     {0, 59, 0, 60, 0, 61, 0, 62, 0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
    {"F11 is the window's", {key(SDLK_F11)}, {}},
    {"F12 is the window's", {key(SDLK_F12)}, {}},
    {"Alt+Enter is the window's",
     {key(SDLK_RETURN, KMOD_LALT), key(SDLK_RETURN, KMOD_RALT), key(SDLK_KP_ENTER, KMOD_LALT)},
     {}},
    {"Shift+Enter and Ctrl+Enter are Enter",
     {key(SDLK_RETURN, KMOD_LSHIFT), key(SDLK_RETURN, KMOD_LCTRL)}, {13, 13}},
    {"shifted up is up", {key(SDLK_UP, KMOD_RSHIFT)}, {0, 72}},
    {"held up repeats", {key(SDLK_UP), key(SDLK_UP, 0, true), key(SDLK_UP, 0, true)},
     {0, 72, 0, 72, 0, 72}},
    {"held letter repeats",
     {key(SDLK_w), text("w"), key(SDLK_w, 0, true), text("w")}, {'w', 'w'}},
    {"keypad digit with NumLock", {key(SDLK_KP_3, KMOD_NUM), text("3")}, {'3'}},
    {"keypad digit without NumLock", {key(SDLK_KP_7)}, {'7'}},
    {"keypad without NumLock, then a digit key",
     {key(SDLK_KP_7), key(SDLK_2), text("2")}, {'7', '2'}},
    {"keypad signs", {key(SDLK_KP_PLUS), text("+"), key(SDLK_KP_MINUS), text("-")}, {'+', '-'}},
    {"keypad 0 and point", {key(SDLK_KP_0), key(SDLK_KP_PERIOD)}, {'0', '.'}},
    {"AltGr types a character", {key(SDLK_q, KMOD_RALT), text("@")}, {'@'}},
    {"AltGr as the Mode key", {key(SDLK_q, KMOD_MODE), text("@")}, {'@'}},
    {"left Alt with a letter", {key(SDLK_q, KMOD_LALT), text("q")}, {0, 16}},
    {"left Alt with z", {key(SDLK_z, KMOD_LALT)}, {0, 44}},
    {"Ctrl with a letter", {key(SDLK_a, KMOD_LCTRL), key(SDLK_z, KMOD_RCTRL)}, {1, 26}},
    {"Ctrl with an arrow has no code", {key(SDLK_UP, KMOD_LCTRL)}, {}},
    {"a modifier alone", {key(SDLK_LSHIFT), key(SDLK_RALT), key(SDLK_LCTRL)}, {}},
    {"a letter beyond ASCII in the PC's set", {key(SDLK_UNKNOWN), text("\xc3\xbc")}, {0x81}},
    {"a character the PC lacks", {text("\xe2\x82\xac")}, {}},
    {"several characters in one text", {text("ab\xc3\x9f")}, {'a', 'b', 0xE1}},
    {"a broken sequence", {text("\xc3")}, {}},
};
// clang-format on

}  // namespace

TEST(WindowKeys, FromSDLEventsToPCCodes) {
    for (const KeyRow& row : kKeys) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(translate(row.events), row.codes);
    }
}

// The table both ways: every character of the PC's set from 128 on is typed as its own code.
TEST(WindowKeys, CharactersBeyondASCIIByThePCsTable) {
    for (int ch = 128; ch < 256; ++ch)
        EXPECT_EQ(window::pc_code_of(pc::cp437_code_point(static_cast<uint8_t>(ch))), ch);
    EXPECT_EQ(window::pc_code_of(0x263A), -1);  // the symbols below 32 are no typed keys
    EXPECT_EQ(window::pc_code_of(0x7F), -1);
}

// ---- The front end at the polls ----------------------------------------------------------------

namespace {

class WindowFrontEnd : public Offscreen {
protected:
    bool open(bool script) {
        window::Setup setup;
        setup.title = "test";
        setup.script = script;
        std::string error;
        const bool ok = window::open(setup, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // Polls as the idle loop does, until a key is waiting or a second has passed.
    static bool poll_for_a_key() {
        const Uint64 end = SDL_GetTicks64() + 1000;
        while (SDL_GetTicks64() < end)
            if (pc::kbhit()) return true;
        return false;
    }
    static std::vector<int> codes_waiting() {
        std::vector<int> codes;
        while (pc::keys_waiting() > 0) codes.push_back(pc::getch());
        return codes;
    }
};

}  // namespace

TEST_F(WindowFrontEnd, KeysReachTheQueueOnceAndClosingIsESC) {
    ASSERT_TRUE(open(false));
    push(key(SDLK_q));
    push(text("q"));
    push(key(SDLK_UP));
    push(key(SDLK_KP_3, KMOD_NUM));
    push(text("3"));
    push(key(SDLK_F11));  // full screen: no key
    push(key(SDLK_RETURN));
    ASSERT_TRUE(poll_for_a_key());
    EXPECT_EQ(codes_waiting(), (std::vector<int>{'q', 0, 72, '3', 13}));
    EXPECT_EQ(pc::rand_state, pc::RAND_INITIAL);  // the front end draws nothing
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    ASSERT_TRUE(poll_for_a_key());
    EXPECT_EQ(codes_waiting(), (std::vector<int>{27}));
    // Keys typed after the close are not taken; the ESC comes again while the run ends.
    push(key(SDLK_UP));
    ASSERT_TRUE(poll_for_a_key());
    EXPECT_EQ(codes_waiting(), (std::vector<int>{27}));
}

// A save says where it went in the window's title bar, and after the hundredth picture that no
// more can be saved; once the window is closed a save touches nothing.
TEST_F(WindowFrontEnd, ASaveNamesThePictureInTheTitleBar) {
    ASSERT_TRUE(open(false));
    auto title = [] {
        for (Uint32 id = 1; id < 64; ++id)
            if (SDL_Window* w = SDL_GetWindowFromID(id)) return std::string(SDL_GetWindowTitle(w));
        return std::string("no window");
    };
    EXPECT_EQ(title(), "test");
    host::picture_saved("VEXORA07.BMP", false);
    EXPECT_EQ(title(), "test \u2013 saved VEXORA07.BMP");
    host::picture_saved("VEXORA99.BMP", true);
    EXPECT_EQ(title(), "test \u2013 saved VEXORA99.BMP \u2013 BMP file limit reached!");
    window::close();
    host::picture_saved("VEXORA00.BMP", false);  // no window: nothing to tell, nothing breaks
}

// The window's own keys: F11 and Alt+Enter switch full screen, F12 filling, none reaches the
// program; a window made smaller than the settings screen is set back to its smallest size.
TEST_F(WindowFrontEnd, TheWindowsKeysAndItsSmallestSize) {
    ASSERT_TRUE(open(false));
    window::Shown now;
    ASSERT_TRUE(window::shown(now));
    EXPECT_FALSE(now.full_screen);
    EXPECT_FALSE(now.filled);
    const struct {
        const char* name;
        SDL_Event event;
        bool full_screen, filled;
    } steps[] = {
        {"Alt+Enter", key(SDLK_RETURN, KMOD_LALT), true, false},
        {"Alt+Enter held: no more switches", key(SDLK_RETURN, KMOD_LALT, true), true, false},
        {"F11", key(SDLK_F11), false, false},
        {"F12", key(SDLK_F12), false, true},
        {"keypad Enter with the right Alt", key(SDLK_KP_ENTER, KMOD_RALT), true, true},
        {"F11 again", key(SDLK_F11), false, true},
        {"F12 again", key(SDLK_F12), false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        push(step.event);
        push(key(SDLK_RETURN));  // a key after it, to know when the events are handled
        ASSERT_TRUE(poll_for_a_key());
        EXPECT_EQ(codes_waiting(), (std::vector<int>{13}));
        ASSERT_TRUE(window::shown(now));
        EXPECT_EQ(now.full_screen, step.full_screen);
        EXPECT_EQ(now.filled, step.filled);
    }
    const struct {
        int w, h, want_w, want_h;
    } sizes[] = {{300, 200, 640, 400}, {1000, 300, 1000, 400}, {500, 700, 640, 700}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        SDL_Event resized{};
        resized.type = SDL_WINDOWEVENT;
        resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
        resized.window.data1 = size.w;
        resized.window.data2 = size.h;
        push(resized);
        push(key(SDLK_RETURN));
        ASSERT_TRUE(poll_for_a_key());
        codes_waiting();
        ASSERT_TRUE(window::shown(now));
        EXPECT_EQ(now.w, size.want_w);
        EXPECT_EQ(now.h, size.want_h);
    }
}

namespace {

// Standard input as a pipe the test holds open with nothing in it yet, for a script; put back
// at the end.
class ScriptPipe {
public:
    ScriptPipe() {
        saved_ = ::dup(STDIN_FILENO);
        int fds[2];
        if (::pipe(fds) != 0) return;
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        writer_ = fds[1];
    }
    ~ScriptPipe() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
        if (writer_ >= 0) ::close(writer_);
    }
    void write(const std::string& s) const { (void)!::write(writer_, s.data(), s.size()); }

private:
    int saved_ = -1;
    int writer_ = -1;
};

}  // namespace

// A script that pauses leaves the window alive; closing the window ends the script as the end
// of its input does, and keys typed meanwhile are not the script's.
TEST_F(WindowFrontEnd, ClosingTheWindowEndsAScriptThatWaits) {
    ScriptPipe script;
    ASSERT_TRUE(open(true));
    pc::set_key_source(pc::KeySource::script);
    script.write("q");
    EXPECT_EQ(pc::getch(), 'q');
    push(key(SDLK_UP));
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    push(close);
    // The machine waits for the script here; the front end's wait sees the close.
    EXPECT_EQ(pc::getch(), 27);
    EXPECT_EQ(pc::getch(), 27);
    EXPECT_EQ(pc::keys_waiting(), 0);
}
