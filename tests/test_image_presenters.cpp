// Images in the terminal: the image layout, the kitty and sixel encoders checked by decoding what
// they write, and the image presenter on the front end.
#include <gtest/gtest.h>
#include <sixel.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "platform/pc/pixels.h"
#include "platform/term/display.h"
#include "platform/term/image/image_presenter.h"
#include "platform/term/image/kitty.h"
#include "platform/term/image/layout.h"
#include "platform/term/image/sixel.h"
#include "tests/support.h"
#include "tests/vt_screen.h"
#include "world/world.h"

using namespace term;
using pc::dac_to_8bit;
using pc::FrameScale;
using testing_support::set_colour;
using testing_support::set_mode;
using testing_support::UPPER_HALF;

namespace {

// ---- Layout ------------------------------------------------------------------------------------

struct LayoutRow {
    const char* name;
    // A max_w or max_h of 0 means that side has no bound beyond the window. A cell_w or cell_h of
    // 0 means the cell size is unknown.
    int cols, rows, cell_w, cell_h, max_w, max_h;
    // The bottom row must stay free of the image, which leaves rows - 1 for it. Centring still
    // counts all the rows.
    bool spare_last_row;
    bool fits;
    FrameScale scale;
    // The position is one-based, as in the terminal's cursor commands. The covered size counts
    // cells that are only partly filled: 600 pixels over rows of 17 cover 36.
    int col, row, covered_cols, covered_rows;
};

// Each row gives a window and the placement expected in it. For the first, 120x40 cells of 10x20
// make 1200x800 pixels, so 320x200 fits three times as 960x600. That covers 96 columns and 30
// rows, and centring gives column (120 - 96) / 2 + 1 = 13 and row (40 - 30) / 2 + 1 = 6.
TEST(GraphicsLayout, LargestWholeScaleCentredInCells) {
    // clang-format off
    const LayoutRow rows[] = {
        {"120x40 of 10x20: three times", 120, 40, 10, 20, 0, 0, false, true, {3, 1}, 13, 6, 96,
         30},
        {"same, bottom row spared: still centred", 120, 40, 10, 20, 0, 0, true, true, {3, 1}, 13,
         6, 96, 30},
        {"only the spared row left over", 120, 31, 10, 20, 0, 0, true, true, {3, 1}, 13, 1, 96,
         30},
        {"two rows over, one above", 120, 32, 10, 20, 0, 0, true, true, {3, 1}, 13, 2, 96, 30},
        {"cells not dividing the image", 100, 30, 9, 17, 0, 0, false, true, {2, 1}, 15, 4, 72,
         24},
        {"exactly 640x400: twice", 64, 20, 10, 20, 0, 0, false, true, {2, 1}, 1, 1, 64, 20},
        {"one pixel short of twice", 64, 20, 10, 20, 639, 0, false, true, {1, 1}, 17, 6, 32,
         10},
        {"exactly 320x200: once", 32, 10, 10, 20, 0, 0, false, true, {1, 1}, 1, 1, 32, 10},
        {"one row of pixels short: sampled by 2", 32, 10, 10, 20, 0, 199, false, true, {1, 2}, 9,
         3, 16, 5},
        {"200x60 of 8x16 would take four times; xterm's bound gives three", 200, 60, 8, 16,
         1000, 1000, true, true, {3, 1}, 41, 12, 120, 38},
        {"a sixel bound of 1000x1000", 300, 100, 10, 20, 1000, 1000, false, true, {3, 1}, 103,
         36, 96, 30},
        {"tiny window: sampled further", 10, 4, 8, 16, 0, 0, false, true, {1, 4}, 1, 1, 10, 4},
        {"cell size unknown", 120, 40, 0, 0, 0, 0, false, false, {1, 1}, 1, 1, 0, 0},
        {"no rows left when sparing one", 120, 1, 10, 20, 0, 0, true, false, {1, 1}, 1, 1, 0, 0},
        {"a forged cell of 999999x999999: unknown", 80, 25, 999999, 999999, 0, 0, false, false,
         {1, 1}, 1, 1, 0, 0},
        {"80x25 cells in 65535x65535 pixels: unknown", 80, 25, 65535 / 80, 65535 / 25, 0, 0, false,
         false, {1, 1}, 1, 1, 0, 0},
        {"cells of the largest size still believed", 80, 25, 96, 172, 0, 0, false, true, {21, 1},
         6, 1, 70, 25},
        {"one pixel wider than that: unknown", 80, 25, 97, 172, 0, 0, false, false, {1, 1}, 1, 1,
         0, 0},
        {"65535x65535 cells of 10x20: the largest screen's scale", 65535, 65535, 10, 20, 0, 0,
         false, true, {21, 1}, 32432, 32663, 672, 210},
    };
    // clang-format on
    for (const LayoutRow& r : rows) {
        // Cells come before pixels in the arguments, and all six sizes are plain ints, so a
        // swapped pair would still compile.
        ImageLayout l =
            image_layout(r.cols, r.rows, r.cell_w, r.cell_h, r.max_w, r.max_h, r.spare_last_row);
        EXPECT_EQ(l.fits, r.fits) << r.name;
        // When nothing fits, the rest of the row holds filler values and there is no placement to
        // compare.
        if (!l.fits) continue;
        EXPECT_EQ(l.scale.up, r.scale.up) << r.name;
        EXPECT_EQ(l.scale.down, r.scale.down) << r.name;
        EXPECT_EQ(l.col, r.col) << r.name;
        EXPECT_EQ(l.row, r.row) << r.name;
        EXPECT_EQ(l.cols, r.covered_cols) << r.name;
        EXPECT_EQ(l.rows, r.covered_rows) << r.name;
        // The image stays inside the window (and the terminal's bound).
        EXPECT_LE(l.scale.width(), r.cols * r.cell_w) << r.name;
        // The window alone is too weak a limit for forged sizes: 65535 columns of 10 pixels would
        // allow 655350, while the expected scale of 21 stops at 6720.
        EXPECT_LE(l.scale.width(), LARGEST_SCREEN_W) << r.name;
        EXPECT_LE(l.scale.height(), LARGEST_SCREEN_H) << r.name;
        // Subtracting one turns the one-based start into the last column covered: 13 - 1 + 96 =
        // 108 of 120.
        EXPECT_LE(l.col - 1 + l.cols, r.cols) << r.name;
        // With 31 rows and the last one spared, an image of 30 rows starting at row 1 ends at row
        // 30, which is exactly the limit.
        EXPECT_LE(l.row - 1 + l.rows, r.rows - (r.spare_last_row ? 1 : 0)) << r.name;
        if (r.max_w > 0) {
            EXPECT_LE(l.scale.width(), r.max_w) << r.name;
        }
        if (r.max_h > 0) {
            EXPECT_LE(l.scale.height(), r.max_h) << r.name;
        }
    }
}

// ---- Encoders ----------------------------------------------------------------------------------

// A screen with long runs (RLE), noise (every colour), a gradient, and colour-table entries that
// repeat a colour (which a sixel palette shares).
struct Screen {
    // One byte a pixel, row after row, each an index into dac.
    uint8_t frame[pc::FRAME_BYTES];
    // Red, green and blue as the adapter keeps them, 0 to 63 each. The encoders' output is
    // compared after dac_to_8bit has widened them.
    uint8_t dac[256][3];
};

// Builds the same screen on each call, so a failure can be repeated. The three horizontal zones
// each strain a different part of an encoder.
Screen make_screen() {
    Screen s{};
    for (int i = 0; i < 256; ++i) {
        // (i & 63, i >> 2) tells every index apart.
        s.dac[i][0] = static_cast<uint8_t>(i & 63);
        // Red holds the low six bits of the index and green the high six: entry 5 gets (5, 1) and
        // entry 69 gets (5, 17). A pixel drawn with the wrong entry therefore shows a wrong
        // colour.
        s.dac[i][1] = static_cast<uint8_t>(i >> 2);
        s.dac[i][2] = static_cast<uint8_t>((i * 5) & 63);
    }
    // Entries 240 to 255 take the colours of 0 to 15, which leaves 240 distinct colours in 256
    // entries. This must run after the loop above, whose values it both reads and overwrites.
    for (int i = 240; i < 256; ++i)
        for (int c = 0; c < 3; ++c) s.dac[i][c] = s.dac[i - 240][c];
    // The fixed seed keeps the noise the same from run to run.
    uint32_t noise = 12345;
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x) {
            uint8_t v;
            if (y < 60) {
                // Blocks 40 pixels wide and 20 high, numbered 0 to 23: x = 85, y = 25 gives 2 + 8
                // * 1 = 10.
                v = static_cast<uint8_t>(x / 40 + 8 * (y / 20));
            } else if (y < 130) {
                noise = noise * 1103515245u + 12345u;
                // The top byte is used because the low bits of a generator that wraps at a power
                // of two repeat after short periods.
                v = static_cast<uint8_t>(noise >> 24);
            } else {
                // The sum wraps at 256, so x = 200, y = 140 gives 340 - 256 = 84. Neighbours in a
                // row always differ, which leaves no run to shorten.
                v = static_cast<uint8_t>(x + y);
            }
            s.frame[y * pc::GFX_W + x] = v;
        }
    return s;
}

// The frame pixel shown at (x, y) of the image at `scale`.
uint8_t source_pixel(const Screen& s, FrameScale scale, int x, int y) {
    // Enlarging repeats each frame pixel, so the division rounds down: at three times, x = 6, 7
    // and 8 all show column 2.
    if (scale.up > 1) return s.frame[(y / scale.up) * pc::GFX_W + x / scale.up];
    // Sampling keeps one pixel in `down` and averages nothing: by 2, x = 7 shows column 14. Scale
    // 1 also comes here, with a step of 1.
    return s.frame[(y * scale.down) * pc::GFX_W + x * scale.down];
}

// Gathers six bits per character and gives out a byte as soon as eight are there. "TW" is 19 and
// 22, so acc is 19 * 64 + 22 = 1238 with 12 bits; shifting out 4 leaves 77, the letter M. A
// character outside the alphabet fails the test and returns nothing.
std::vector<uint8_t> base64_decode(const std::string& in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        // Padding ends the data, and the bits still held are only fill. Text joined from several
        // chunks must therefore have padding in its last chunk alone.
        if (c == '=') break;
        int v = value(c);
        if (v < 0) {
            ADD_FAILURE() << "not base64: " << static_cast<int>(c);
            return {};
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bytes already given out stay in the upper part of acc; the cast cuts them off, and
            // later shifts push them out of the 32 bits.
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

// One kitty escape sequence: its keys and its payload.
struct KittyCommand {
    std::map<std::string, std::string> keys;
    std::string payload;
};

// Expects the stream to hold commands back to back and nothing else. On a stray byte or a missing
// end it fails the test and returns the commands read so far.
std::vector<KittyCommand> split_kitty(std::string_view s) {
    std::vector<KittyCommand> out;
    while (!s.empty()) {
        if (s.substr(0, 3) != "\x1b_G") {
            ADD_FAILURE() << "stray bytes between the commands";
            return out;
        }
        // The first terminator is the right one, since neither the keys nor a base64 payload can
        // contain ESC.
        size_t end = s.find("\x1b\\");
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "a command without its end";
            return out;
        }
        std::string_view body = s.substr(3, end - 3);
        // Without a semicolon this is npos, so the whole body counts as keys and the payload stays
        // empty, as in the delete command.
        size_t semi = body.find(';');
        std::string_view control = body.substr(0, semi);
        KittyCommand cmd;
        if (semi != std::string_view::npos) cmd.payload = std::string(body.substr(semi + 1));
        while (!control.empty()) {
            size_t comma = control.find(',');
            std::string_view kv = control.substr(0, comma);
            size_t eq = kv.find('=');
            cmd.keys[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
            control = comma == std::string_view::npos ? "" : control.substr(comma + 1);
        }
        out.push_back(cmd);
        // The two extra bytes are the terminator, ESC and backslash.
        s.remove_prefix(end + 2);
    }
    return out;
}

// Decodes the image a kitty command stream transmits; checks the protocol's framing on the way.
std::vector<uint8_t> decode_kitty(std::string_view stream, int w, int h, const std::string& where) {
    std::vector<KittyCommand> cmds = split_kitty(stream);
    if (cmds.empty()) {
        ADD_FAILURE() << where << ": no command";
        return {};
    }
    // Only the first command describes the image. A key missing from it makes at() throw, which
    // GoogleTest reports as a failure of the test.
    const auto& first = cmds[0].keys;
    EXPECT_EQ(first.at("a"), "T") << where;
    EXPECT_EQ(first.at("f"), "24") << where;
    EXPECT_EQ(first.at("o"), "z") << where;
    EXPECT_EQ(first.at("q"), "2") << where << ": the terminal must not answer";
    EXPECT_EQ(first.at("i"), std::to_string(KittyEncoder::IMAGE_ID)) << where;
    EXPECT_EQ(first.at("s"), std::to_string(w)) << where;
    EXPECT_EQ(first.at("v"), std::to_string(h)) << where;
    std::string b64;
    for (size_t c = 0; c < cmds.size(); ++c) {
        const bool last = c + 1 == cmds.size();
        // m=1 announces another chunk and m=0 closes the image; a terminal would go on waiting
        // after a last chunk marked 1.
        EXPECT_EQ(cmds[c].keys.at("m"), last ? "0" : "1") << where << ", chunk " << c;
        if (c > 0) {
            EXPECT_EQ(cmds[c].keys.size(), 1u) << where << ": later chunks carry only m";
        }
        EXPECT_LE(cmds[c].payload.size(), KittyEncoder::CHUNK) << where << ", chunk " << c;
        // Whole groups of four characters let each chunk stand alone as base64, and let the
        // payloads simply be joined here.
        EXPECT_EQ(cmds[c].payload.size() % 4, 0u) << where << ", chunk " << c;
        b64 += cmds[c].payload;
    }
    std::vector<uint8_t> z = base64_decode(b64);
    // The spare byte exposes an image one byte too long: it still unpacks, and the caller sees the
    // wrong size. With a buffer of the exact size zlib would only report an error.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3 + 1);
    uLongf size = rgb.size();
    EXPECT_EQ(uncompress(rgb.data(), &size, z.data(), z.size()), Z_OK) << where;
    // uncompress has replaced size with the number of bytes it wrote, so a short image also shows
    // in the length returned.
    rgb.resize(size);
    return rgb;
}

std::string scale_name(FrameScale s) {
    return s.up > 1 ? "scale " + std::to_string(s.up) : "sampled by " + std::to_string(s.down);
}

// Runs one encoder through all the scales and compares each decoded pixel with the frame pixel it
// should show. Reusing the encoder matters: bytes left from a larger image would spoil a smaller
// one.
TEST(KittyEncoding, PayloadDecodesToTheFramesColours) {
    const Screen screen = make_screen();
    KittyEncoder encoder;
    // Largest first, so the smaller ones reuse the grown buffers.
    for (FrameScale scale : {FrameScale{3, 1}, FrameScale{1, 1}, FrameScale{2, 1}, FrameScale{1, 2},
                             FrameScale{1, 3}}) {
        const std::string where = scale_name(scale);
        const int w = scale.width(), h = scale.height();
        std::vector<uint8_t> rgb =
            decode_kitty(encoder.encode(screen.frame, screen.dac, scale), w, h, where);
        // This has to stop the test, because the loops below index rgb by w and h without
        // checking.
        ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3) << where;
        // Counts wrong colour components, not pixels, and goes on counting after the first five
        // have been reported.
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* want = screen.dac[source_pixel(screen, scale, x, y)];
                const uint8_t* got = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                for (int c = 0; c < 3; ++c)
                    if (got[c] != dac_to_8bit(want[c]) && wrong++ < 5)
                        ADD_FAILURE() << where << ": pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0) << where;
    }
}

// Changes only the colour table between two images, which catches an encoder that keeps colours
// from the image before.
TEST(KittyEncoding, ColourTableChangeShowsInTheNextImage) {
    Screen screen = make_screen();
    KittyEncoder encoder;
    // The result is dropped on purpose; this call only fills the encoder with the old colours.
    encoder.encode(screen.frame, screen.dac, {1, 1});
    // The first pixel has index 0, black in make_screen. Red at 63 must come out as 255 in the
    // second image, so a stale table would show 0.
    screen.dac[screen.frame[0]][0] = 63;
    screen.dac[screen.frame[0]][1] = 0;
    std::vector<uint8_t> rgb =
        decode_kitty(encoder.encode(screen.frame, screen.dac, {1, 1}), 320, 200, "second");
    ASSERT_GE(rgb.size(), 3u);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
}

TEST(KittyEncoding, DeleteRemovesOurImageWithoutAnswer) {
    std::vector<KittyCommand> cmds = split_kitty(KittyEncoder::delete_command());
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].keys.at("a"), "d");
    EXPECT_EQ(cmds[0].keys.at("d"), "I") << "placements and the stored image both go";
    EXPECT_EQ(cmds[0].keys.at("i"), std::to_string(KittyEncoder::IMAGE_ID));
    EXPECT_EQ(cmds[0].keys.at("q"), "2");
}

// A sixel image decoded by libsixel: register per pixel and the registers' colours.
struct DecodedSixel {
    // Stays 0 by 0 when decoding fails, so a caller has to check w and h before it reads pixels.
    int w = 0, h = 0, ncolors = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // 3 bytes a register
};

// Hands the stream to libsixel as a second opinion on the encoder, and copies the result into
// vectors so that libsixel's buffers can be released here.
DecodedSixel decode_sixel(std::string_view stream) {
    DecodedSixel out;
    sixel_allocator_t* allocator = nullptr;
    if (SIXEL_FAILED(sixel_allocator_new(&allocator, nullptr, nullptr, nullptr, nullptr))) {
        ADD_FAILURE() << "no libsixel allocator";
        return out;
    }
    // libsixel takes a pointer to writable bytes, which a string_view cannot give, hence the copy.
    std::vector<unsigned char> in(stream.begin(), stream.end());
    unsigned char* pixels = nullptr;
    unsigned char* palette = nullptr;
    SIXELSTATUS status = sixel_decode_raw(in.data(), static_cast<int>(in.size()), &pixels, &out.w,
                                          &out.h, &palette, &out.ncolors, allocator);
    EXPECT_FALSE(SIXEL_FAILED(status)) << "libsixel could not decode the image";
    if (!SIXEL_FAILED(status)) {
        out.pixels.assign(pixels, pixels + static_cast<size_t>(out.w) * out.h);
        out.palette.assign(palette, palette + static_cast<size_t>(out.ncolors) * 3);
    }
    // Buffers made through an allocator go back through the same one, before its reference is
    // dropped.
    sixel_allocator_free(allocator, pixels);
    sixel_allocator_free(allocator, palette);
    sixel_allocator_unref(allocator);
    return out;
}

// Packs a colour's three 6-bit parts into one number, different for each colour: (1, 2, 3) gives
// 4096 + 128 + 3 = 4227. Entries with the same colour, such as 0 and 240, get the same key.
int colour_key(const uint8_t* c) { return ((c[0] & 63) << 12) | ((c[1] & 63) << 6) | (c[2] & 63); }

// Checks the picture and the palette separately: first that each pixel's register has the right
// colour, then that the stream defines no register beyond those needed.
TEST(SixelEncoding, LibsixelDecodesTheFramesPixels) {
    const Screen screen = make_screen();
    SixelEncoder encoder;
    for (FrameScale scale : {FrameScale{2, 1}, FrameScale{1, 1}, FrameScale{3, 1}, FrameScale{1, 2},
                             FrameScale{1, 3}}) {
        const std::string where = scale_name(scale);
        const std::string_view stream = encoder.encode(screen.frame, screen.dac, scale);
        DecodedSixel d = decode_sixel(stream);
        ASSERT_EQ(d.w, scale.width()) << where;
        // libsixel counts the last band whole even where its bottom rows are left out.
        ASSERT_GE(d.h, scale.height()) << where;
        // A band is six rows high, so 200 rows take 34 bands and may be reported as 204. Six or
        // more rows extra would mean a needless band.
        ASSERT_LT(d.h, scale.height() + 6) << where;

        // Every pixel: the register's colour is the table's colour, as close as per cent allow;
        // one register per distinct colour, and pixels of one colour share it.
        std::map<int, int> reg_of_colour, colour_of_reg;
        int wrong = 0;
        for (int y = 0; y < scale.height(); ++y)
            for (int x = 0; x < d.w; ++x) {
                const uint8_t* want = screen.dac[source_pixel(screen, scale, x, y)];
                const int reg = d.pixels[static_cast<size_t>(y) * d.w + x];
                const int key = colour_key(want);
                // Tested first because it guards the palette reads in the loop below, which stops
                // as soon as ok is false.
                bool ok = reg < d.ncolors;
                // A step of one per cent is 2.55 of 255, so the nearest step lies at most 1.3 away
                // and the rounded value differs by no more than 1.
                for (int c = 0; c < 3 && ok; ++c)
                    ok = std::abs(int{d.palette[reg * 3 + c]} - int{dac_to_8bit(want[c])}) <= 1;
                // emplace keeps the first entry it was given, so later pixels are held against the
                // first one seen. One map catches a colour spread over two registers, the other a
                // register used for two colours.
                auto [r_it, r_new] = reg_of_colour.emplace(key, reg);
                auto [c_it, c_new] = colour_of_reg.emplace(reg, key);
                ok = ok && r_it->second == reg && c_it->second == key;
                if (!ok && wrong++ < 5)
                    ADD_FAILURE() << where << ": pixel " << x << "," << y << " register " << reg
                                  << " has " << int{d.palette[reg * 3]} << ","
                                  << int{d.palette[reg * 3 + 1]} << ","
                                  << int{d.palette[reg * 3 + 2]} << " for "
                                  << int{dac_to_8bit(want[0])} << "," << int{dac_to_8bit(want[1])}
                                  << "," << int{dac_to_8bit(want[2])};
            }
        EXPECT_EQ(wrong, 0) << where;

        // The palette holds only the colours in use, each once.
        size_t defined = 0;
        // A '#' always starts a register command, since picture data uses only characters from '?'
        // to '~'.
        for (size_t p = stream.find('#'); p != std::string_view::npos;
             p = stream.find('#', p + 1)) {
            size_t q = p + 1;
            while (q < stream.size() && stream[q] >= '0' && stream[q] <= '9') ++q;
            // "#n;2;" defines register n in RGB, while a bare "#n" only selects it and is not
            // counted.
            if (stream.substr(q, 3) == ";2;") ++defined;
        }
        // The count comes from the pixels shown at this scale, so colours lost in sampling must
        // not be defined either.
        EXPECT_EQ(defined, reg_of_colour.size()) << where;
    }
}

// Checks the size as well as the picture. At scale 1 the limit is 34 * 12 + 64 = 472 bytes, where
// one character per pixel would need 34 * 320 = 10880.
TEST(SixelEncoding, RunsOfOneColourAreShort) {
    Screen screen = make_screen();
    for (uint8_t& p : screen.frame) p = 7;
    SixelEncoder encoder;
    for (FrameScale scale : {FrameScale{1, 1}, FrameScale{3, 1}}) {
        const std::string_view stream = encoder.encode(screen.frame, screen.dac, scale);
        // One register, and per band one run: a few bytes each.
        EXPECT_LT(stream.size(), static_cast<size_t>(scale.height() / 6 + 1) * 12 + 64)
            << scale_name(scale);
        DecodedSixel d = decode_sixel(stream);
        ASSERT_EQ(d.w, scale.width());
        ASSERT_GE(d.h, scale.height());
        for (size_t i = 0; i < static_cast<size_t>(d.w) * scale.height(); ++i)
            ASSERT_EQ(d.pixels[i], d.pixels[0]);
    }
}

// ---- The image presenter on the front end ---------------------------------------------------

using term::Display;
using term::TermSize;

// Drives the display through the emulated adapter: a test changes the frame, the colours or the
// mode, calls present() and looks at the bytes that come back.
class ImageScreenPresent : public testing_support::Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        graphics_mode();
        for (int i = 0; i < 256; ++i) set_colour(i, i & 63, i >> 2, (i * 5) & 63);
        // Neighbouring pixels differ by 7, and the i / 320 term shifts each row by one more, so a
        // row or column out of place shows in the comparison.
        for (int i = 0; i < pc::FRAME_BYTES; ++i) scrptr[i] = static_cast<uint8_t>(i * 7 + i / 320);
    }
    static void graphics_mode() { set_mode(pc::MODE_GRAPHICS); }
    // cell is the cell size known from the start, {0, 0} for unknown. The last two numbers of size
    // are the window's pixels, 0 when the kernel gives none.
    static std::unique_ptr<Display> display(GraphicsMode mode, CellPixels cell, TermSize size) {
        GraphicsSetup setup;
        setup.mode = mode;
        setup.cell = cell;
        auto d = std::make_unique<Display>(
            ColourDepth::truecolor,
            std::make_unique<ImagePresenter>(
                setup, Capabilities{ColourDepth::truecolor, Charset::utf8, {}}));
        d->resize(size);
        return d;
    }
    // A present as the front end makes it after a key, when the screens may have changed.
    static std::string present(Display& d) {
        // The key goes in first so that getch has one to read.
        pc::push_key(' ');
        pc::getch();
        // The copy lets a test keep the output while it renders again.
        return std::string(d.render(pc::adapter()));
    }
};

using term::ColourDepth;

// The terminal wants the row first, both counted from one. The image_layout results are in the
// same form, so they can be used here as they are.
std::string move_to(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The kitty image in a present, decoded, as RGB bytes.
std::vector<uint8_t> kitty_image_in(const std::string& out, FrameScale scale) {
    // Starting at a=T passes over a delete command sent earlier in the same output. With no image
    // the result is empty, which never equals the expected picture.
    size_t start = out.find("\x1b_Ga=T");
    if (start == std::string::npos) return {};
    // The last command in the output is taken as the image's last chunk, so everything from the
    // first chunk to its terminator goes to the decoder.
    size_t end = out.rfind("\x1b_G");
    end = out.find("\x1b\\", end) + 2;
    return decode_kitty(std::string_view(out).substr(start, end - start), scale.width(),
                        scale.height(), "present");
}

// Reads the adapter as it is now, so it must be called after the present it is compared with and
// before the next change.
std::vector<uint8_t> expected_rgb(FrameScale scale) {
    const pc::Adapter& a = pc::adapter();
    std::vector<uint8_t> rgb;
    for (int y = 0; y < scale.height(); ++y)
        for (int x = 0; x < scale.width(); ++x) {
            const int sx = scale.up > 1 ? x / scale.up : x * scale.down;
            const int sy = scale.up > 1 ? y / scale.up : y * scale.down;
            for (int c = 0; c < 3; ++c)
                rgb.push_back(dac_to_8bit(a.dac[a.frame[sy * pc::GFX_W + sx]][c]));
        }
    return rgb;
}

// The steps build on each other: each present is judged against what the display sent before, so
// moving or dropping one changes what the later ones should send.
TEST_F(ImageScreenPresent, KittyImageOnlyWhenSomethingChangedAndDeletedBeforeANewSize) {
    const std::string del(KittyEncoder::delete_command());
    auto d = display(GraphicsMode::kitty, {10, 20}, TermSize{120, 40, 0, 0});

    // First: the text screen's cells cleared, the image at its cell, three times the size.
    std::string out = present(*d);
    EXPECT_FALSE(has(out, del)) << "nothing to delete yet";
    ASSERT_TRUE(has(out, term::CLEAR_SCREEN));
    EXPECT_LT(out.find(term::CLEAR_SCREEN), out.find(move_to(6, 13) + "\x1b_G"));
    EXPECT_EQ(kitty_image_in(out, {3, 1}), expected_rgb({3, 1}));

    // present() pushes and reads a key each time, so this shows that a key alone sends no image
    // again.
    EXPECT_EQ(present(*d), "") << "nothing changed, nothing sent";

    // Flipping all the bits turns index 35 into 220, which has another colour, so the picture
    // really changes.
    scrptr[5] ^= 0xff;
    out = present(*d);
    EXPECT_FALSE(has(out, del)) << "the same id replaces the image";
    EXPECT_FALSE(has(out, term::CLEAR_SCREEN));
    EXPECT_EQ(kitty_image_in(out, {3, 1}), expected_rgb({3, 1})) << "a pixel changed";

    // The frame bytes stay as they are here; only the colour behind an index in use moves, and
    // that alone must bring a new image.
    set_colour(scrptr[5], 1, 2, 3);
    out = present(*d);
    EXPECT_EQ(kitty_image_in(out, {3, 1}), expected_rgb({3, 1})) << "a colour changed";

    // A smaller window: the old image goes before anything else, then the new one, twice the size.
    d->resize(TermSize{80, 25, 0, 0});
    // 80x25 cells of 10x20 are 800x500 pixels, so twice fits: 64 by 20 cells, starting at column 9
    // and row 3.
    out = present(*d);
    ASSERT_TRUE(has(out, del));
    EXPECT_LT(out.find(del), out.find(term::CLEAR_SCREEN));
    EXPECT_LT(out.find(term::CLEAR_SCREEN), out.find(move_to(3, 9) + "\x1b_G"));
    EXPECT_EQ(kitty_image_in(out, {2, 1}), expected_rgb({2, 1}));

    // Too small for the settings screen: the notice in place of the picture, the image gone.
    d->resize(TermSize{70, 25, 0, 0});
    out = present(*d);
    EXPECT_TRUE(has(out, del));
    // Checks for a=T and not for any kitty command, because the delete command is expected in this
    // output.
    EXPECT_FALSE(has(out, "\x1b_Ga=T"));
    EXPECT_TRUE(has(out, "at least 80x25")) << out;
    d->resize(TermSize{80, 25, 0, 0});
    out = present(*d);
    EXPECT_EQ(kitty_image_in(out, {2, 1}), expected_rgb({2, 1})) << "the picture once it fits";

    // Back to text: the image deleted before the text screen is drawn.
    set_mode(pc::MODE_TEXT);
    out = present(*d);
    ASSERT_TRUE(has(out, del));
    EXPECT_LT(out.find(del), out.find(term::CLEAR_SCREEN));
    out = present(*d);
    EXPECT_FALSE(has(out, del)) << "deleted once";

    // And into graphics again: a new image, nothing left to delete.
    graphics_mode();
    out = present(*d);
    EXPECT_FALSE(has(out, del));
    EXPECT_TRUE(has(out, "\x1b_Ga=T"));
}

// Sixels are painted into the screen and have no id to delete by, so an old image goes only by
// being covered or by clearing the screen.
TEST_F(ImageScreenPresent, SixelScreenClearedBeneathOnlyWhenTheSizeChanges) {
    auto d = display(GraphicsMode::sixel, {9, 17}, TermSize{120, 40, 0, 0});
    std::string out = present(*d);
    // 39 usable rows of 17 pixels: 663, three times 200 fits, in 36 rows, centred in the 40 with
    // two above; 960 pixels in 107 columns of 9.
    const std::string at = move_to(3, 7) + "\x1bP";
    ASSERT_TRUE(has(out, at));
    EXPECT_LT(out.find(term::CLEAR_SCREEN), out.find(at));
    // The cursor move and the clearing come before the image, so the decoder is given the output
    // from ESC P on.
    DecodedSixel img = decode_sixel(out.substr(out.find("\x1bP")));
    EXPECT_EQ(img.w, 960);

    EXPECT_EQ(present(*d), "");
    // The lowest bit turns index 188 into 189, a different colour at a single pixel.
    scrptr[100] ^= 1;
    out = present(*d);
    EXPECT_TRUE(has(out, at));
    EXPECT_FALSE(has(out, term::CLEAR_SCREEN)) << "the new image covers the old one";

    d->resize(TermSize{120, 40, 1200, 800});  // the kernel's pixels take over: 10x20 cells
    out = present(*d);
    EXPECT_LT(out.find(term::CLEAR_SCREEN), out.find(move_to(6, 13) + "\x1bP"));
}

// Without a cell size no scale can be worked out, so the picture is drawn with half-block
// characters although kitty was asked for. The pixels reported later give 1600 / 160 = 10 by 2000
// / 100 = 20, and the same display changes over to images.
TEST_F(ImageScreenPresent, UnknownCellSizeKeepsTheHalfBlocks) {
    auto d = display(GraphicsMode::kitty, {0, 0}, TermSize{160, 100, 0, 0});
    std::string out = present(*d);
    EXPECT_FALSE(has(out, "\x1b_G"));
    EXPECT_TRUE(has(out, UPPER_HALF));
    d->resize(TermSize{160, 100, 1600, 2000});  // now the kernel knows
    out = present(*d);
    EXPECT_TRUE(has(out, "\x1b_Ga=T"));
}

}  // namespace
