// The terminal front end: key decoding, the presenters' bytes, and the real programs under a
// pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/pc/pixels.h"
#include "platform/term/colour_match.h"
#include "platform/term/display.h"
#include "platform/term/front_end.h"
#include "platform/term/half_blocks.h"
#include "platform/term/key_decoder.h"
#include "platform/term/text_screen.h"
#include "present/present.h"
#include "tests/pty_run.h"
#include "tests/support.h"
#include "tests/vt_screen.h"
#include "world/world.h"

using term::Capabilities;
using term::CellPixels;
using term::Charset;
using term::ColourDepth;
using term::Display;
using term::KeyDecoder;
using term::TermSize;
using term::ciede2000;
using testing_support::Fresh;
using testing_support::PREVIEW_S;
using testing_support::set_colour;
using testing_support::set_mode;
using testing_support::START_S;
using testing_support::UPPER_HALF;
using testing_support::VtColour;
using testing_support::VtScreen;
using Codes = std::vector<int>;

namespace {

// ---- Key decoding ---------------------------------------------------------------------------

// Feeds bytes in chunks (each chunk one read), with no time passing between them, and then
// lets a long time pass so that a waiting ESC ends.
Codes decode(const std::vector<std::string>& chunks, bool flush = true) {
    KeyDecoder d;
    Codes out;
    uint8_t codes[KeyDecoder::MAX_CODES];
    for (const std::string& chunk : chunks)
        for (char c : chunk) {
            int n = d.feed(static_cast<uint8_t>(c), codes);
            out.insert(out.end(), codes, codes + n);
        }
    if (flush) {
        int n = d.elapsed(10 * KeyDecoder::SEQUENCE_TIMEOUT_MS, codes);
        out.insert(out.end(), codes, codes + n);
    }
    return out;
}

struct KeyRow {
    const char* name;
    std::string bytes;
    Codes codes;
};

const std::vector<KeyRow>& key_table() {
    static const std::vector<KeyRow> rows = {
        // Characters and the control keys a PC gives a character for.
        {"letter", "a", {'a'}},
        {"capital", "Z", {'Z'}},
        {"digit and signs", "5+-~ ", {'5', '+', '-', '~', ' '}},
        {"enter as CR", "\r", {13}},
        {"enter as LF", "\n", {13}},
        {"backspace as DEL", "\x7f", {8}},
        {"backspace as ^H", "\x08", {8}},
        {"tab", "\t", {9}},
        {"ctrl+letter as its control code", "\x01\x1a", {1, 26}},
        {"NUL gives nothing", std::string(1, '\0'), {}},
        // Escape on its own.
        {"lone ESC after the timeout", "\x1b", {27}},
        {"ESC ESC is two escapes", "\x1b\x1b", {27, 27}},
        // Cursor keys, CSI and SS3, plain and with modifiers (xterm's 1;m form).
        {"up CSI", "\x1b[A", {0, 72}},
        {"down CSI", "\x1b[B", {0, 80}},
        {"right CSI", "\x1b[C", {0, 77}},
        {"left CSI", "\x1b[D", {0, 75}},
        {"up SS3", "\x1bOA", {0, 72}},
        {"down SS3", "\x1bOB", {0, 80}},
        {"right SS3", "\x1bOC", {0, 77}},
        {"left SS3", "\x1bOD", {0, 75}},
        {"ctrl+up", "\x1b[1;5A", {0, 72}},
        {"shift+left", "\x1b[1;2D", {0, 75}},
        {"alt+right empty first parameter", "\x1b[;3C", {0, 77}},
        {"old xterm modifier in SS3", "\x1bO5A", {0, 72}},
        {"rxvt shift+up", "\x1b[a", {0, 72}},
        {"rxvt ctrl+down", "\x1bOb", {0, 80}},
        // Editing keys.
        {"home CSI H", "\x1b[H", {0, 71}},
        {"home SS3 H", "\x1bOH", {0, 71}},
        {"home VT220", "\x1b[1~", {0, 71}},
        {"home rxvt", "\x1b[7~", {0, 71}},
        {"end CSI F", "\x1b[F", {0, 79}},
        {"end SS3 F", "\x1bOF", {0, 79}},
        {"end VT220", "\x1b[4~", {0, 79}},
        {"end rxvt", "\x1b[8~", {0, 79}},
        {"insert", "\x1b[2~", {0, 82}},
        {"delete", "\x1b[3~", {0, 83}},
        {"page up", "\x1b[5~", {0, 73}},
        {"page down", "\x1b[6~", {0, 81}},
        {"ctrl+delete", "\x1b[3;5~", {0, 83}},
        {"alt+page down", "\x1b[6;3~", {0, 81}},
        {"rxvt shift+insert", "\x1b[2$", {0, 82}},
        {"rxvt ctrl+delete", "\x1b[3^", {0, 83}},
        // Function keys.
        {"F1 SS3", "\x1bOP", {0, 59}},
        {"F2 SS3", "\x1bOQ", {0, 60}},
        {"F3 SS3", "\x1bOR", {0, 61}},
        {"F4 SS3", "\x1bOS", {0, 62}},
        {"F1 VT220", "\x1b[11~", {0, 59}},
        {"F4 VT220", "\x1b[14~", {0, 62}},
        {"F5", "\x1b[15~", {0, 63}},
        {"F6", "\x1b[17~", {0, 64}},
        {"F7", "\x1b[18~", {0, 65}},
        {"F8", "\x1b[19~", {0, 66}},
        {"F9", "\x1b[20~", {0, 67}},
        {"F10", "\x1b[21~", {0, 68}},
        {"F11", "\x1b[23~", {0, 133}},
        {"F12", "\x1b[24~", {0, 134}},
        {"shift+F1 xterm", "\x1b[1;2P", {0, 59}},
        {"ctrl+F12", "\x1b[24;5~", {0, 134}},
        {"F1 linux console", "\x1b[[A", {0, 59}},
        {"F5 linux console", "\x1b[[E", {0, 63}},
        // The numeric keypad in application mode gives its characters.
        {"keypad digits", "\x1bOq\x1bOy", {'1', '9'}},
        {"keypad plus minus enter", "\x1bOk\x1bOm\x1bOM", {'+', '-', 13}},
        // Alt+letter: 0 and the letter key's scan code, whatever the case.
        {"alt+a", "\x1b" "a", {0, 30}},
        {"alt+shift+a", "\x1b" "A", {0, 30}},
        {"alt+q", "\x1bq", {0, 16}},
        {"alt+m", "\x1bm", {0, 50}},
        {"alt+z", "\x1bz", {0, 44}},
        {"alt+p (not a string)", "\x1bp", {0, 25}},
        {"alt+shift+o after the timeout", "\x1bO", {0, 24}},
        {"alt+digit gives nothing", "\x1b" "1", {}},
        {"alt+enter gives nothing", "\x1b\r", {}},
        // Everything else is consumed whole, and what follows decodes as itself.
        {"SGR mouse report", "\x1b[<0;10;5Mx", {'x'}},
        {"SGR mouse release", "\x1b[<0;10;5mx", {'x'}},
        {"X10 mouse report with raw bytes", "\x1b[M !!x", {'x'}},
        {"X10 mouse with bytes beyond ASCII", "\x1b[M\xe0\xa0\xffx", {'x'}},
        {"focus in and out", "\x1b[I\x1b[Ox", {'x'}},
        {"bracketed paste markers", "\x1b[200~ab\x1b[201~", {'a', 'b'}},
        {"device attributes answer", "\x1b[?62;22cx", {'x'}},
        {"cursor position answer", "\x1b[12;40Rx", {'x'}},
        {"kitty keyboard report", "\x1b[97;5ux", {'x'}},
        {"shift+tab", "\x1b[Zx", {'x'}},
        {"unknown tilde key", "\x1b[99~x", {'x'}},
        {"intermediate byte", "\x1b[2 qx", {'x'}},
        {"OSC answer ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", {'x'}},
        {"OSC answer ended by ST", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\x", {'x'}},
        {"APC answer", "\x1b_Gi=1;OK\x1b\\x", {'x'}},
        {"DECRQSS answer", "\x1bP1$r0;38:2::10:20:30m\x1b\\x", {'x'}},
        {"DECRQSS refusal", "\x1bP0$r\x1b\\x", {'x'}},
        {"XTGETTCAP answer", "\x1bP1+r524742=382f382f38\x1b\\x", {'x'}},
        {"alt+shift+p after the timeout", "\x1bP", {0, 25}},
        {"alt+shift+p then a letter", "\x1bPq", {0, 25, 'q'}},
        {"alt+shift+p then an arrow", "\x1bP\x1b[A", {0, 25, 0, 72}},
        {"unknown SS3 final", "\x1bOzx", {'x'}},
        {"interrupted CSI restarts at ESC", "\x1b[1\x1b[A", {0, 72}},
        {"control byte ends a CSI and counts", "\x1b[1\rx", {13, 'x'}},
        // Characters beyond ASCII give no key.
        {"two-byte character", "\xc3\xa9", {}},
        {"three-byte character", "\xe2\x82\xac", {}},
        {"four-byte character", "\xf0\x9f\x98\x80", {}},
        {"ASCII around a character", "a\xc3\xa9" "b", {'a', 'b'}},
        {"broken character then ASCII", "\xc3" "a", {'a'}},
        {"stray continuation byte", "\x80\xbf" "a", {'a'}},
        {"invalid lead bytes", "\xc0\xc1\xf5\xff" "a", {'a'}},
        {"alt with a character beyond ASCII", "\x1b\xc3\xa9" "a", {'a'}},
    };
    return rows;
}

TEST(KeyDecoderTable, WholeReads) {
    for (const KeyRow& row : key_table()) EXPECT_EQ(decode({row.bytes}), row.codes) << row.name;
}

TEST(KeyDecoderTable, EverySplitDecodesTheSame) {
    for (const KeyRow& row : key_table()) {
        for (size_t cut = 1; cut < row.bytes.size(); ++cut)
            EXPECT_EQ(decode({row.bytes.substr(0, cut), row.bytes.substr(cut)}), row.codes)
                << row.name << ", split after byte " << cut;
        std::vector<std::string> bytes;
        for (char c : row.bytes) bytes.emplace_back(1, c);
        EXPECT_EQ(decode(bytes), row.codes) << row.name << ", one byte per read";
    }
}

// Both sides of every timeout: what arrives before the bound belongs to the sequence.
TEST(KeyDecoderTimeouts, BothSidesOfEachBound) {
    struct Row {
        const char* name;
        std::string before;
        int wait_ms;
        std::string after;
        Codes codes;
    };
    const int esc = KeyDecoder::ESC_TIMEOUT_MS, seq = KeyDecoder::SEQUENCE_TIMEOUT_MS;
    const Row rows[] = {
        {"ESC, a letter just before the bound: alt+letter", "\x1b", esc - 1, "q", {0, 16}},
        {"ESC, a letter at the bound: escape then the letter", "\x1b", esc, "q", {27, 'q'}},
        {"ESC, [A just before the bound: up", "\x1b", esc - 1, "[A", {0, 72}},
        {"ESC, [A at the bound: escape, then [ and A", "\x1b", esc, "[A", {27, '[', 'A'}},
        {"ESC O, A just before the bound: up", "\x1bO", esc - 1, "A", {0, 72}},
        {"ESC O, A at the bound: alt+O, then A", "\x1bO", esc, "A", {0, 24, 'A'}},
        {"ESC P, an answer's rest just before the bound: dropped whole", "\x1bP", esc - 1,
         "1$r0m\x1b\\q", {'q'}},
        {"ESC P, 1 at the bound: alt+P, then 1", "\x1bP", esc, "1", {0, 25, '1'}},
        {"CSI begun, rest just before the bound: up", "\x1b[1;5", seq - 1, "A", {0, 72}},
        {"CSI begun, rest at the bound: dropped, then A", "\x1b[1;5", seq, "A", {'A'}},
        {"character begun, rest at the bound: dropped", "\xe2\x82", seq, "a", {'a'}},
    };
    for (const Row& row : rows) {
        KeyDecoder d;
        Codes out;
        uint8_t codes[KeyDecoder::MAX_CODES];
        for (char c : row.before) {
            int n = d.feed(static_cast<uint8_t>(c), codes);
            out.insert(out.end(), codes, codes + n);
        }
        EXPECT_TRUE(d.pending()) << row.name;
        int n = d.elapsed(row.wait_ms, codes);
        out.insert(out.end(), codes, codes + n);
        for (char c : row.after) {
            n = d.feed(static_cast<uint8_t>(c), codes);
            out.insert(out.end(), codes, codes + n);
        }
        EXPECT_EQ(out, row.codes) << row.name;
    }
}

// What a PC key code can be: a character or control code, or 0 with a scan code after it.
bool valid_stream(const Codes& codes, std::string* why) {
    static const std::vector<int> scans = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                                           33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50,
                                           59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72, 73,
                                           75, 77, 79, 80, 81, 82, 83, 133, 134};
    for (size_t i = 0; i < codes.size(); ++i) {
        int c = codes[i];
        if (c < 0 || c > 255) {
            *why = "code " + std::to_string(c) + " outside 0-255";
            return false;
        }
        if (c == 0) {
            if (i + 1 == codes.size() ||
                std::find(scans.begin(), scans.end(), codes[i + 1]) == scans.end()) {
                *why = "0 at " + std::to_string(i) + " without a known scan code after it";
                return false;
            }
            ++i;
        } else if (c >= 128) {
            *why = "code " + std::to_string(c) + " beyond ASCII outside a key pair";
            return false;
        }
    }
    return true;
}

TEST(KeyDecoderRandom, AnyBytesGiveOnlyWholeKeysAndSplitsDoNotMatter) {
    std::mt19937 gen(20240611);
    // Bytes weighted towards the ones that start and continue sequences.
    const std::string interesting = "\x1b[O;0123456789~ABCDHFPQRSM<?$^_]\\\x07\xc3\xe2\xf0\x80\xbf";
    for (int round = 0; round < 400; ++round) {
        std::string input;
        int length = 1 + static_cast<int>(gen() % 400);
        for (int i = 0; i < length; ++i)
            input += gen() % 2 ? interesting[gen() % interesting.size()] : static_cast<char>(gen() % 256);
        // One read, and the same bytes in random pieces: the same keys.
        std::vector<std::string> pieces;
        for (size_t at = 0; at < input.size();) {
            size_t n = 1 + gen() % 8;
            pieces.push_back(input.substr(at, n));
            at += n;
        }
        Codes whole = decode({input});
        EXPECT_EQ(decode(pieces), whole) << "round " << round;
        std::string why;
        EXPECT_TRUE(valid_stream(whole, &why)) << "round " << round << ": " << why;
        // With time passing at random points too, still only whole keys, and afterwards a plain
        // letter is a letter again.
        KeyDecoder d;
        Codes timed;
        uint8_t codes[KeyDecoder::MAX_CODES];
        for (char c : input) {
            int n = d.feed(static_cast<uint8_t>(c), codes);
            timed.insert(timed.end(), codes, codes + n);
            if (gen() % 16 == 0) {
                n = d.elapsed(static_cast<int>(gen() % 150), codes);
                timed.insert(timed.end(), codes, codes + n);
            }
        }
        int n = d.elapsed(KeyDecoder::SEQUENCE_TIMEOUT_MS, codes);
        timed.insert(timed.end(), codes, codes + n);
        EXPECT_TRUE(valid_stream(timed, &why)) << "round " << round << " with time: " << why;
        EXPECT_FALSE(d.pending()) << "round " << round;
        n = d.feed('k', codes);
        EXPECT_EQ(Codes(codes, codes + n), Codes{'k'}) << "round " << round;
    }
}

}  // namespace

namespace {

// ---- Presenters -----------------------------------------------------------------------------

// The terminal colour a VGA text colour should arrive as, for each depth; written out here
// rather than taken from the presenter, so that a wrong table shows. In 256 colours the nearest
// of the fixed entries 16..255 (0000AA as 19, AA5500 as 130), on the console its own 16.
VtColour expected_text_colour(int vga, ColourDepth depth) {
    static const uint32_t rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    static const uint32_t cube[16] = {16,  19,  34, 37,  124, 127, 130, 248,
                                      240, 63,  83, 87,  203, 207, 227, 231};
    static const uint32_t ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    switch (depth) {
        case ColourDepth::truecolor: return VtColour::rgb24(rgb[vga]);
        case ColourDepth::palette256: return VtColour::cube(cube[vga]);
        case ColourDepth::ansi16: break;
    }
    return VtColour::ansi16(ansi[vga]);
}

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

class TextScreenPresent : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        vomode = 1;
        SetTextMode();  // the settings screen with the defaults, cursor hidden
    }
};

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
                pc::TextCell cell = a.text[r - 1][c - 1];
                const auto& got = vt.cell(top + r - 1, left + c - 1);
                if (got.glyph != std::string(1, static_cast<char>(cell.ch))) ++wrong_char;
                if (got.bg != expected_text_colour((cell.attr >> 4) & 7, depth)) ++wrong_colour;
                if (cell.ch != ' ' && got.fg != expected_text_colour(cell.attr & 15, depth))
                    ++wrong_colour;
            }
        EXPECT_EQ(wrong_char, 0) << name;
        EXPECT_EQ(wrong_colour, 0) << name;
        // Spot checks of what a user reads: the title in white, a value in light cyan, both on
        // the screen's own black.
        std::string title = "VEX ORA " VEXORA_PROFILE_NAME " v1.4";
        EXPECT_EQ(vt.text_at(top, left + 31, title.size()), title) << name;
        EXPECT_EQ(vt.cell(top, left + 31).fg, expected_text_colour(15, depth)) << name;
        EXPECT_EQ(vt.cell(top, left + 31).bg, expected_text_colour(0, depth)) << name;
        EXPECT_EQ(vt.text_at(top + 7, left + 46, 8), "14000 ft") << name;
        EXPECT_EQ(vt.cell(top + 7, left + 46).fg, expected_text_colour(11, depth)) << name;
        EXPECT_EQ(vt.cell(top + 19, left + 21).fg, expected_text_colour(6, depth)) << name;
        EXPECT_FALSE(vt.cursor_visible()) << name;
        // Around the 80x25 screen the terminal stays blank, in its own background.
        for (int r : {1, top - 1, top + pc::TEXT_ROWS, 30}) {
            EXPECT_EQ(vt.row_text(r), std::string(100, ' ')) << name << ", row " << r;
            EXPECT_EQ(vt.cell(r, 50).bg, VtColour::def()) << name << ", row " << r;
        }
        for (int c : {1, left - 1, left + pc::TEXT_COLS, 100}) {
            EXPECT_EQ(vt.cell(top + 5, c).glyph, " ") << name << ", column " << c;
            EXPECT_EQ(vt.cell(top + 5, c).bg, VtColour::def()) << name << ", column " << c;
        }
        EXPECT_TRUE(display.render(pc::adapter()).empty()) << name << ": nothing changed";
    }
}

TEST_F(TextScreenPresent, SmallChangesSendOnlyTheirCells) {
    struct Row {
        const char* name;
        std::function<void()> change;
        ColourDepth depth;
        std::string bytes;
    };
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
    for (const Row& row : rows) {
        testing_support::fresh_machine();
        vomode = 1;
        SetTextMode();
        Display display(row.depth);
        display.resize(TermSize{80, 25});
        display.render(pc::adapter());
        row.change();
        EXPECT_EQ(std::string(display.render(pc::adapter())), row.bytes) << row.name;
    }
}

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
    pc::cprintf("\xdb\x01\xb0\xe1\x82\xc4\xb3\xc5\xf1");
    Display utf8(ColourDepth::truecolor);
    utf8.resize(TermSize{80, 25});
    VtScreen vt(80, 25);
    vt.feed(utf8.render(pc::adapter()));
    EXPECT_EQ(vt.text_at(2, 1, 9), "\u2588\u263a\u2591\u00df\u00e9\u2500\u2502\u253c\u00b1");

    Display ascii(Capabilities{ColourDepth::truecolor, Charset::ascii, {}});
    ascii.resize(TermSize{80, 25});
    std::string bytes(ascii.render(pc::adapter()));
    EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }), 0);
    VtScreen plain(80, 25);
    plain.feed(bytes);
    EXPECT_EQ(plain.text_at(2, 1, 9), "#o.Be-|++");
    EXPECT_EQ(plain.text_at(1, 32, 7), "VEX ORA");
    // Every character has a printable one.
    for (int ch = 0; ch < 256; ++ch) {
        const char c = term::cp437_ascii(static_cast<uint8_t>(ch));
        EXPECT_TRUE(c >= ' ' && c <= '~') << ch;
        if (ch >= ' ' && ch <= '~') {
            EXPECT_EQ(c, static_cast<char>(ch)) << ch;
        }
    }
}

TEST_F(TextScreenPresent, SmallTerminalShowsTheNeededSizeAndHowToQuitInEitherMode) {
    struct Row {
        const char* name;
        int cols, rows;
        bool notice;
    };
    const Row rows[] = {
        {"one column short", 79, 25, true},
        {"one row short", 80, 24, true},
        {"much smaller", 40, 10, true},
        {"exactly 80x25", 80, 25, false},
        {"larger", 120, 40, false},
    };
    for (uint8_t mode : {pc::MODE_TEXT, pc::MODE_GRAPHICS}) {
        set_mode(mode);
        if (mode == pc::MODE_TEXT) SetTextMode();
        const std::string name = mode == pc::MODE_TEXT ? "settings, " : "preview, ";
        Display display(ColourDepth::truecolor);
        for (const Row& row : rows) {
            display.resize(TermSize{row.cols, row.rows});
            VtScreen vt(row.cols, row.rows);
            vt.feed(display.render(pc::adapter()));
            EXPECT_EQ(vt.contains("80x25"), row.notice) << name << row.name;
            EXPECT_EQ(vt.contains("ESC quits"), row.notice) << name << row.name;
            if (mode == pc::MODE_TEXT) {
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
    const int rows[][2] = {{0, 0}, {1, 4}, {31, 125}, {32, 130}, {62, 251}, {63, 255}};
    for (auto [six, eight] : rows) EXPECT_EQ(pc::dac_to_8bit(six), eight) << six;
}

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
    static uint8_t* frame() { return scrptr; }
    static VtColour rgb_of(int index) {
        const pc::Adapter& a = pc::adapter();
        auto e = [&](int c) { return static_cast<uint32_t>(pc::dac_to_8bit(a.dac[index][c])); };
        return VtColour::rgb24((e(0) << 16) | (e(1) << 8) | e(2));
    }
};

TEST_F(GraphicsScreenPresent, FullAndEnlargedSizeShowEveryPixel) {
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x) frame()[y * 320 + x] = static_cast<uint8_t>((x + 2 * y + x / 7) % 5);
    struct Row {
        const char* name;
        int cols, rows, scale, first_col, first_row;
    };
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
                int top = 2 * cy / row.scale, bottom = (2 * cy + 1) / row.scale;
                if (cell.glyph != UPPER_HALF || cell.fg != rgb_of(frame()[top * 320 + x]) ||
                    cell.bg != rgb_of(frame()[bottom * 320 + x]))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << row.name;
        // Around the picture the terminal stays blank.
        if (row.first_col > 1) {
            EXPECT_EQ(vt.cell(row.first_row, row.first_col - 1).glyph, " ") << row.name;
        }
        if (row.first_row > 1) {
            EXPECT_EQ(vt.cell(row.first_row - 1, row.first_col).glyph, " ") << row.name;
        }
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
        int cols, rows;       // the terminal
        int width, height;    // the picture in half cells
        int first_col, first_row;
    };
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
            int x0 = hx * 320 / row.width, x1 = (hx + 1) * 320 / row.width;
            int y0 = hy * 200 / row.height, y1 = (hy + 1) * 200 / row.height;
            if (x0 < 160 && x1 > 160) {
                ++mixed;
                return true;
            }
            if (x1 <= 160) return got == VtColour::rgb24(0x00FF00);
            if ((x1 - x0) * (y1 - y0) % 2 == 0) return got == VtColour::rgb24(0x800080);
            int r = static_cast<int>(got.value >> 16), b = static_cast<int>(got.value & 0xFF);
            return got.kind == VtColour::rgb && (got.value & 0xFF00) == 0 && r + b >= 254 && r + b <= 256;
        };
        for (int cy = 0; cy < row.height / 2; ++cy)
            for (int hx = 0; hx < row.width; ++hx) {
                const auto& cell = vt.cell(row.first_row + cy, row.first_col + hx);
                if (cell.glyph != UPPER_HALF || !check(hx, 2 * cy, cell.fg) || !check(hx, 2 * cy + 1, cell.bg))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << row.name;
        EXPECT_LE(mixed, 2 * row.height) << row.name;
        EXPECT_EQ(vt.cell(row.first_row, row.first_col + row.width - 1).glyph, UPPER_HALF) << row.name;
        if (row.first_col + row.width <= row.cols) {
            EXPECT_EQ(vt.cell(row.first_row, row.first_col + row.width).glyph, " ") << row.name;
        }
    }
}

TEST_F(GraphicsScreenPresent, OddHeightLeavesTheLastLowerHalvesToTheBackground) {
    std::memset(frame(), 1, pc::FRAME_BYTES);
    Display display(ColourDepth::truecolor);
    display.resize(TermSize{88, 100});  // 88 half cells wide, 55 high: 28 rows of cells
    VtScreen vt(88, 100);
    vt.feed(display.render(pc::adapter()));
    int first_row = (100 - 28) / 2 + 1;
    EXPECT_EQ(vt.cell(first_row + 27, 1).fg, VtColour::rgb24(0xFF0000));
    EXPECT_EQ(vt.cell(first_row + 27, 1).bg, VtColour::def());
    EXPECT_EQ(vt.cell(first_row + 26, 1).bg, VtColour::rgb24(0xFF0000));
    EXPECT_EQ(vt.cell(first_row + 28, 1).glyph, " ");
}

TEST(HalfBlockLayout, ThePictureKeepsItsShapeInTheTerminalsCells) {
    struct Row {
        const char* name;
        TermSize size;
        CellPixels start_cell;  // as the terminal answered at start
        Charset charset;
        int width, height;      // in the picture's pixels
        double cell_w, cell_h;  // the cell's shape the picture is drawn for
    };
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
    for (const Row& r : rows) {
        term::HalfBlockPresenter p(Capabilities{ColourDepth::truecolor, r.charset, r.start_cell});
        p.resize(r.size);
        EXPECT_EQ(p.width(), r.width) << r.name;
        EXPECT_EQ(p.height(), r.height) << r.name;
        // In the terminal's pixels the picture is 320:200, within one of its pixels' height.
        const bool ascii = r.charset == Charset::ascii;
        const double w = p.width() * r.cell_w * (ascii ? 2 : 1);
        const double h = p.height() * r.cell_h / (ascii ? 1 : 2);
        const double pixel_h = r.cell_h / (ascii ? 1 : 2);
        EXPECT_NEAR(h, w * 200 / 320, pixel_h) << r.name;
        // Centred, inside the terminal.
        const int cols = ascii ? 2 * p.width() : p.width();
        const int rows_used = ascii ? p.height() : (p.height() + 1) / 2;
        EXPECT_EQ(p.first_col(), (r.size.cols - cols) / 2 + 1) << r.name;
        EXPECT_EQ(p.first_row(), (r.size.rows - rows_used) / 2 + 1) << r.name;
    }
}

TEST_F(GraphicsScreenPresent, WithoutUTF8EveryPixelIsTwoSpacesInItsColour) {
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
            if (cell.glyph != " " || cell.bg != rgb_of(frame()[y * 320 + (col - 1) / 2])) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // A change sends only its pixel.
    frame()[7 * 320 + 200] = 2;
    pc::push_key('x');
    pc::getch();
    bytes = display.render(pc::adapter());
    vt.feed(bytes);
    EXPECT_EQ(vt.cell(8, 401).bg, rgb_of(2));
    EXPECT_EQ(vt.cell(8, 402).bg, rgb_of(2));
    EXPECT_EQ(vt.cell(8, 403).bg, rgb_of(1));
    EXPECT_EQ(bytes, "\x1b[8;401H\x1b[48;2;0;255;0m  ");
}

TEST_F(GraphicsScreenPresent, OnlyChangedCellsAreSentAgain) {
    Display display(ColourDepth::truecolor);
    display.resize(TermSize{320, 100});
    VtScreen vt(320, 100);
    vt.feed(display.render(pc::adapter()));
    auto count = [](std::string_view bytes) {
        size_t n = 0;
        for (size_t at = bytes.find(UPPER_HALF); at != std::string_view::npos;
             at = bytes.find(UPPER_HALF, at + 1))
            ++n;
        return n;
    };
    struct Row {
        const char* name;
        std::function<void()> change;
        size_t cells;
    };
    const Row rows[] = {
        {"nothing", [] {}, 0},
        {"one pixel", [] { frame()[5 * 320 + 7] = 3; }, 1},
        {"both pixels of one cell", [] { frame()[10 * 320 + 7] = 2; frame()[11 * 320 + 7] = 2; }, 1},
        {"a pixel set to what it was", [] { frame()[5 * 320 + 7] = 3; }, 0},
        {"a colour that the screen uses", [] { set_colour(2, 0, 32, 0); }, 1},
        {"a colour that the screen does not use", [] { set_colour(200, 1, 2, 3); }, 0},
        {"a row of pixels", [] { std::memset(frame() + 199 * 320, 4, 320); }, 320},
    };
    for (const Row& row : rows) {
        row.change();
        pc::push_key('x');
        pc::getch();  // the program draws only in answer to a key
        std::string_view bytes = display.render(pc::adapter());
        EXPECT_EQ(count(bytes), row.cells) << row.name;
        vt.feed(bytes);
    }
    int wrong = 0;
    for (int cy = 0; cy < 100; ++cy)
        for (int x = 0; x < 320; ++x)
            if (vt.cell(cy + 1, x + 1).fg != rgb_of(frame()[2 * cy * 320 + x]) ||
                vt.cell(cy + 1, x + 1).bg != rgb_of(frame()[(2 * cy + 1) * 320 + x]))
                ++wrong;
    EXPECT_EQ(wrong, 0) << "the screen after all the changes";
}

TEST_F(GraphicsScreenPresent, TheCubeWithout24BitColourAndTheConsolesOwn16) {
    std::memset(frame(), 1, pc::FRAME_BYTES);       // (255, 0, 0)
    std::memset(frame() + 320, 4, 320);             // the second row: (130, 65, 32)
    std::memset(frame() + 3 * 320, 2, 320);         // the fourth: (0, 255, 0)
    Display display(ColourDepth::palette256);
    display.resize(TermSize{320, 100});
    VtScreen vt(320, 100);
    vt.feed(display.render(pc::adapter()));
    EXPECT_EQ(vt.cell(1, 1).fg, VtColour::cube(196));
    const term::ColourMatcher nearest(term::xterm_240());
    EXPECT_EQ(vt.cell(1, 1).bg, VtColour::cube(nearest.nearest({130, 65, 32})));
    EXPECT_EQ(vt.cell(2, 1).bg, VtColour::cube(46));
    EXPECT_EQ(vt.cell(3, 1).bg, VtColour::cube(196));

    // The console: its bright red and green (9 and 10) and the nearest of its 16 for the dark
    // orange, in the 16-colour forms, the bright backgrounds as 100-107.
    Display console(ColourDepth::ansi16);
    console.resize(TermSize{320, 100});
    const std::string bytes(console.render(pc::adapter()));
    int sgrs = 0, others = 0;
    for (size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
        const size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || bytes[end] != 'm' || end == at + 2) continue;
        ++sgrs;
        std::string params = bytes.substr(at + 2, end - at - 2);
        for (size_t from = 0; from <= params.size();) {
            size_t semi = std::min(params.find(';', from), params.size());
            const int v = std::atoi(params.substr(from, semi - from).c_str());
            if (!(v == 0 || (v >= 30 && v <= 37) || (v >= 90 && v <= 97) || (v >= 40 && v <= 47) ||
                  (v >= 100 && v <= 107)))
                ++others;
            from = semi + 1;
        }
    }
    EXPECT_GT(sgrs, 0);
    EXPECT_EQ(others, 0) << "a colour not in the 16-colour forms";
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
    static constexpr int BLUE = 10, GREENS = 16, GREYS = 80;
    void SetUp() override {
        GraphicsScreenPresent::SetUp();
        set_colour(BLUE, 3, 7, 12);  // (12, 28, 48): no colour of the 240 or the 16 is near
        for (int k = 0; k < 64; ++k) {
            set_colour(GREENS + k, k / 4, k, k / 5);
            set_colour(GREYS + k, k, k, k);
        }
        for (int y = 0; y < pc::GFX_H; ++y)
            for (int x = 0; x < pc::GFX_W; ++x)
                frame()[y * 320 + x] = static_cast<uint8_t>(
                    y < 64 ? BLUE : (y < 128 ? GREENS : GREYS) + x / 5);
    }
    static term::Rgb table_rgb(int index) {
        const pc::Adapter& a = pc::adapter();
        return {pc::dac_to_8bit(a.dac[index][0]), pc::dac_to_8bit(a.dac[index][1]),
                pc::dac_to_8bit(a.dac[index][2])};
    }
    // What the terminal shows of a colour as it was told it.
    static term::Rgb shown(const VtColour& c) {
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
                px[static_cast<size_t>(2 * cy) * 320 + x] = shown(vt.cell(cy + 1, x + 1).fg);
                px[static_cast<size_t>(2 * cy + 1) * 320 + x] = shown(vt.cell(cy + 1, x + 1).bg);
            }
        return px;
    }
    // The mean colour of the pixels x0..x1-1, y0..y1-1: what the eye sees of the area.
    static term::Lab area(const std::vector<term::Rgb>& px, int x0, int x1, int y0,
                              int y1) {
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
        auto lin = [](double v) {
            v /= 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        auto f = [](double t) {
            return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
        };
        const double R = lin(r), G = lin(g), B = lin(b);
        const double X = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
        const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
        const double Z = (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883;
        return {116.0 * f(Y) - 16.0, 500.0 * (f(X) - f(Y)), 200.0 * (f(Y) - f(Z))};
    }
    static std::vector<term::Rgb> picture() {
        std::vector<term::Rgb> px(static_cast<size_t>(pc::GFX_W) * pc::GFX_H);
        for (size_t i = 0; i < px.size(); ++i) px[i] = table_rgb(frame()[i]);
        return px;
    }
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
        double bound;  // CIEDE2000 of a block's mean to the picture's
    };
    const Row rows[] = {{ColourDepth::palette256, 4.5}, {ColourDepth::ansi16, 7.5}};
    const std::vector<term::Rgb> original = picture();
    auto chroma = [](const term::Lab& c) { return std::hypot(c.a, c.b); };
    auto hue = [](const term::Lab& c) { return std::atan2(c.b, c.a) * 180.0 / M_PI; };
    for (const Row& r : rows) {
        const char* name = depth_name(r.depth);
        VtScreen diffused(320, 100), nearest(320, 100);
        diffused.feed(present(r.depth, term::Dither::diffusion));
        nearest.feed(present(r.depth, term::Dither::none));
        const auto dpx = pixels(diffused), npx = pixels(nearest);
        // The sea as a whole, away from its edge with the greens.
        const term::Lab sea = area(original, 0, 320, 0, 56);
        const term::Lab shown = area(dpx, 0, 320, 0, 56), alone = area(npx, 0, 320, 0, 56);
        EXPECT_LT(chroma(alone), 2.0) << name << ": each cell's nearest colour is a grey";
        EXPECT_NEAR(hue(shown), hue(sea), 15.0) << name;
        EXPECT_GE(chroma(shown), 0.75 * chroma(sea)) << name;
        EXPECT_LE(chroma(shown), 1.5 * chroma(sea)) << name;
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
            EXPECT_LE(ciede2000(area(original, x0, x0 + 20, 72, 120), area(dpx, x0, x0 + 20, 72, 120)),
                      r.bound)
                << name << ": the greens at " << x0;
    }
}

// Where the locale takes only ASCII the preview's pixels are pairs of background-coloured spaces,
// diffused alike: the sea keeps its hue there too.
TEST_F(DiffusedPreview, TheASCIIPreviewKeepsTheSeaBlueToo) {
    const term::Lab sea = area(picture(), 0, 320, 0, 56);
    for (ColourDepth depth : {ColourDepth::palette256, ColourDepth::ansi16}) {
        Display display(Capabilities{depth, Charset::ascii, {}, term::Dither::diffusion});
        display.resize(TermSize{320, 100});  // 160x100 pixels of two cells each
        VtScreen vt(320, 100);
        vt.feed(display.render(pc::adapter()));
        double r = 0, g = 0, b = 0;
        int n = 0, wrong_glyphs = 0;
        for (int row = 1; row <= 28; ++row)  // the sea: the first 64 of 200 rows are 32 of 100
            for (int col = 1; col <= 320; ++col) {
                const term::Rgb c = shown(vt.cell(row, col).bg);
                r += c.r, g += c.g, b += c.b, ++n;
                wrong_glyphs += vt.cell(row, col).glyph != " ";
            }
        EXPECT_EQ(wrong_glyphs, 0) << depth_name(depth);
        const term::Lab seen = mean_lab(r / n, g / n, b / n);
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
        for (int y = 128; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const term::Rgb& c = px[static_cast<size_t>(y) * 320 + x];
                coloured += !(c.r == c.g && c.g == c.b);
            }
        EXPECT_EQ(coloured, 0) << depth_name(depth);
        // and the ramp's lightness is kept
        const std::vector<term::Rgb> original = picture();
        for (int x0 = 0; x0 < 320; x0 += 20)
            EXPECT_LE(ciede2000(area(original, x0, x0 + 20, 136, 192), area(px, x0, x0 + 20, 136, 192)),
                      depth == ColourDepth::ansi16 ? 6.5 : 4.5)
                << depth_name(depth) << ": the greys at " << x0;
    }
    VtScreen vt(320, 100);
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
        display.invalidate();
        EXPECT_EQ(std::string(display.render(pc::adapter())), first) << depth_name(depth);

        // Another picture first (the sea one step lighter), then this one again.
        Display other(Capabilities{depth, Charset::utf8, {}, term::Dither::diffusion});
        other.resize(TermSize{320, 100});
        VtScreen a(320, 100), b(320, 100);
        a.feed(first);
        set_colour(BLUE, 4, 8, 13);
        b.feed(other.render(pc::adapter()));
        set_colour(BLUE, 3, 7, 12);
        b.feed(other.render(pc::adapter()));
        int differ = 0;
        for (int cy = 1; cy <= 100; ++cy)
            for (int x = 1; x <= 320; ++x)
                differ += !(a.cell(cy, x).fg == b.cell(cy, x).fg && a.cell(cy, x).bg == b.cell(cy, x).bg);
        EXPECT_EQ(differ, 0) << depth_name(depth);

        const term::ColourMatcher matcher(depth == ColourDepth::ansi16 ? term::console_16()
                                                                           : term::xterm_240());
        VtScreen vt(320, 100);
        vt.feed(present(depth, term::Dither::none));
        int not_nearest = 0;
        for (int cy = 0; cy < 100; ++cy)
            for (int x = 0; x < 320; ++x) {
                auto want = [&](int y) {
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
    VtScreen vt(100, 50);
    vt.feed(display.render(pc::adapter()));
    EXPECT_EQ(vt.cell(25, 50).glyph, UPPER_HALF);
    vomode = 1;
    SetTextMode();
    vt.feed(display.render(pc::adapter()));
    EXPECT_TRUE(vt.contains("VEX ORA " VEXORA_PROFILE_NAME " v1.4"));
    EXPECT_EQ(vt.cell(30, 3).glyph, " ") << "no picture left below the text screen";
    SetGraphMode();
    vt.feed(display.render(pc::adapter()));
    EXPECT_FALSE(vt.contains("VEX ORA"));
    EXPECT_EQ(vt.cell(30, 3).glyph, UPPER_HALF);
}

}  // namespace

namespace {

// ---- The poll hook on chosen descriptors ----------------------------------------------------

class FrontEndPolls : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        ASSERT_EQ(::pipe(keys_), 0);
        ASSERT_EQ(::pipe(screen_), 0);
        ::fcntl(screen_[0], F_SETFL, O_NONBLOCK);
        vomode = 1;
        SetTextMode();
        term::Ends ends;
        ends.key_fd = keys_[0];
        ends.draw_fd = screen_[1];
        ends.size = TermSize{80, 25};
        ends.longest_sleep_ms = 5;
        term::attach(ends);
    }
    void TearDown() override {
        term::detach();
        for (int fd : {keys_[0], keys_[1], screen_[0], screen_[1]}) ::close(fd);
        Fresh::TearDown();
    }
    void type(std::string_view bytes) { ASSERT_EQ(::write(keys_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Polls as the idle loop does (without its draws) until n codes wait, or two seconds pass.
    static bool poll_until_waiting(int n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (pc::keys_waiting() < n && std::chrono::steady_clock::now() < end) pc::kbhit();
        return pc::keys_waiting() >= n;
    }
    std::string drawn() {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(screen_[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    int keys_[2] = {-1, -1};
    int screen_[2] = {-1, -1};
};

TEST_F(FrontEndPolls, TerminalBytesArriveAsKeyCodes) {
    type("\x1b[Aq\x1b[21~");
    ASSERT_TRUE(poll_until_waiting(5));
    Codes got;
    while (pc::keys_waiting() > 0) got.push_back(pc::getch());
    EXPECT_EQ(got, (Codes{0, 72, 'q', 0, 68}));
    // A lone ESC arrives once the terminal has said nothing more for a while.
    type("\x1b");
    ASSERT_TRUE(poll_until_waiting(1));
    EXPECT_EQ(pc::getch(), 27);
    EXPECT_EQ(pc::keys_waiting(), 0);
}

// The control loop's idle polls against the front end for a while: what it draws is what the
// time stood for (presenting draws nothing), and the screen shows the changes.
void idle_for(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end)
        if (!pc::kbhit()) pc::rand();
}

TEST_F(FrontEndPolls, ScreensArePresentedAndTheWaitDrawsWhatItsTimeStandsFor) {
    const uint64_t state = pc::rand_state;
    const auto start = std::chrono::steady_clock::now();
    idle_for(std::chrono::milliseconds(100));
    VtScreen vt(80, 25);
    vt.feed(drawn());
    EXPECT_EQ(vt.text_at(1, 32, 7), "VEX ORA");
    // A change shows at a later poll, with only the changed cells sent.
    MAX_HGHT += HGHT_STEP;
    DispStats();
    idle_for(std::chrono::milliseconds(100));
    std::string bytes = drawn();
    vt.feed(bytes);
    EXPECT_EQ(vt.text_at(8, 47, 8), "14100 ft");
    EXPECT_LT(bytes.size(), 40u) << "more than the changed digits were sent";
    // A key ends the wait: the stream stands where the wait's empty polls put it, and those are
    // the time waited at the fixed rate.
    type("x");
    while (!pc::kbhit()) pc::rand();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(pc::getch(), 'x');
    const uint64_t polls = pc::polls_before_last_key();
    EXPECT_EQ(pc::rand_state, pc::rand_state_after(state, polls));
    const uint64_t most = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count() / 10);
    EXPECT_GE(polls, 200'000'000u / 10) << "fewer polls than 200 ms stand for";
    EXPECT_LE(polls, most) << "more polls than the time waited stands for";
}

// ---- The real program under a pseudo-terminal -----------------------------------------------

using testing_support::PtyRun;
using testing_support::RunOptions;

const std::string TITLE = "VEX ORA " VEXORA_PROFILE_NAME " v1.4";
const std::string FAREWELL = "Thank you for using VEX ORA " VEXORA_PROFILE_NAME " v1.4!";

// The settings screen's cells where the terminal shows them: centred in a larger terminal.
int screen_row(const VtScreen& v, int row) { return (v.rows() - pc::TEXT_ROWS) / 2 + row; }
int screen_col(const VtScreen& v, int col) { return (v.cols() - pc::TEXT_COLS) / 2 + col; }
std::string screen_text(const VtScreen& v, int row, int col, size_t length) {
    return v.text_at(screen_row(v, row), screen_col(v, col), length);
}
const testing_support::VtCell& screen_cell(const VtScreen& v, int row, int col) {
    return v.cell(screen_row(v, row), screen_col(v, col));
}

bool settings_shown(const VtScreen& vt) {
    return vt.on_alternate() && screen_text(vt, 1, 32, TITLE.size()) == TITLE &&
           screen_text(vt, 24, 22, 6) == "ESCAPE";
}

bool graphics_shown(const VtScreen& vt) {
    return vt.on_alternate() && !vt.contains("VEX ORA") && vt.contains(UPPER_HALF);
}

bool same_settings(const struct termios& a, const struct termios& b, std::string* why) {
    if (a.c_iflag != b.c_iflag) *why = "input flags differ";
    else if (a.c_oflag != b.c_oflag) *why = "output flags differ";
    else if (a.c_cflag != b.c_cflag) *why = "control flags differ";
    else if (a.c_lflag != b.c_lflag) *why = "local flags differ";
    else if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0) *why = "control characters differ";
    else return true;
    return false;
}

// SIGTERM's "TERM", SIGRTMIN + 7's "RTMIN+7".
std::string signal_name(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "RTMIN+" + std::to_string(sig - SIGRTMIN);
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? abbrev : std::to_string(sig);
}

// After every end: the main screen back with the cursor, and the settings as they were found.
void expect_terminal_restored(const PtyRun& run, const char* name) {
    std::string why;
    EXPECT_TRUE(same_settings(run.settings(), run.before(), &why)) << name << ": " << why;
    EXPECT_FALSE(run.screen().on_alternate()) << name;
    EXPECT_TRUE(run.screen().cursor_visible()) << name;
    EXPECT_TRUE(run.screen().pen_is_default()) << name << ": colours not reset";
}

TEST(InteractiveRun, KeysScreensAndAGoodEnd) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    const VtScreen& vt = run.screen();
    EXPECT_EQ(screen_cell(vt, 1, 32).fg, VtColour::rgb24(0xFFFFFF)) << "title in white";
    EXPECT_EQ(screen_cell(vt, 7, 24).fg, VtColour::rgb24(0x00AA00)) << "labels in green";
    EXPECT_EQ(screen_cell(vt, 8, 47).fg, VtColour::rgb24(0x55FFFF)) << "values in light cyan";
    EXPECT_EQ(screen_cell(vt, 8, 47).bg, VtColour::rgb24(0x000000)) << "on the screen's own black";
    EXPECT_EQ(vt.cell(1, 1).bg, VtColour::def()) << "around it the terminal's own background";
    EXPECT_EQ(screen_text(vt, 8, 47, 8), "14000 ft");
    EXPECT_FALSE(vt.cursor_visible());
    struct termios raw = run.settings();
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON)) << "keys echoed or held for a line";
    EXPECT_FALSE(raw.c_iflag & IXON) << "Ctrl+S would freeze the screen";
    EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl+C must stay a signal";

    // Ctrl+S is just a key; O raises the maximum height.
    run.send("\x13o");
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S));
    // The up arrow is 0 and 72, which acts as H: the tree density goes down; it must not quit.
    run.send("\x1b[A");
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return screen_text(v, 15, 47, 3) == "55%"; }, START_S));
    run.send(" ");
    EXPECT_TRUE(run.wait_for(graphics_shown, PREVIEW_S)) << "no graphics screen after SPACE";
    run.send(" ");
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) { return settings_shown(v) && screen_text(v, 8, 47, 8) == "14100 ft" && screen_text(v, 15, 47, 3) == "55%"; },
        PREVIEW_S))
        << "no settings screen after the second SPACE";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    ASSERT_TRUE(WIFEXITED(run.status()));
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    expect_terminal_restored(run, "ESC");
    EXPECT_EQ(vt.text_at(1, 1, FAREWELL.size()), FAREWELL) << "the farewell stands in the main screen";
    EXPECT_GT(run.output().find(FAREWELL), run.output().rfind("\x1b[?1049l")) << "farewell before the screen was gone";
}

// A save says where the picture went in the terminal's window title, without touching the
// screens: the terminal's own title pushed on its title stack first, the new one set, and the
// old one popped however the run ends (ESC, a signal, Ctrl+Z and fg in between). After the
// hundredth picture the title says that no more can be saved.
#if defined(VEXORA_LORES)
constexpr const char* PROGRAM_TITLE = "VEX ORA LoRes";
#else
constexpr const char* PROGRAM_TITLE = "VEX ORA HiRes";
#endif

size_t count_of(const std::string& s, std::string_view what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

constexpr std::string_view PUSH_TITLE = "\x1b[22;2t", POP_TITLE = "\x1b[23;2t";

std::string saved_title_osc(const char* file) {
    return std::string("\x1b]2;") + PROGRAM_TITLE + " \u2013 saved " + file + "\a";
}

TEST(InteractiveRun, ASaveSetsTheWindowTitleAndTheEndPutsItBack) {
    const std::string title = saved_title_osc("VEXORA00.BMP");
    for (int sig : {0, SIGTERM, SIGHUP}) {
        const std::string name = sig ? "sent " + signal_name(sig) : std::string("ESC");
        PtyRun run({});
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name;
        run.send(" ");
        ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S)) << name;
        EXPECT_EQ(run.output().find("\x1b]2;"), std::string::npos) << name << ": a title before a save";
        run.send("\r");
        ASSERT_TRUE(run.wait_for([&](const VtScreen&) { return run.output().find(title) != std::string::npos; },
                                 PREVIEW_S))
            << name;
        EXPECT_TRUE(std::filesystem::exists(run.dir() + "/VEXORA00.BMP")) << name;
        const std::string& out = run.output();
        EXPECT_EQ(out.find(PUSH_TITLE) + PUSH_TITLE.size(), out.find(title)) << name << ": pushed just before";
        if (sig) run.signal(sig);
        else run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S)) << name;
        expect_terminal_restored(run, name.c_str());
        EXPECT_EQ(count_of(out, PUSH_TITLE), 1u) << name;
        EXPECT_EQ(count_of(out, POP_TITLE), 1u) << name;
        EXPECT_GT(out.rfind(POP_TITLE), out.rfind(title)) << name;
    }
}

// Ctrl+Z gives the shell its title back with its screen; fg pushes it again and sets the run's.
TEST(InteractiveRun, SuspendingPutsTheTitleBackAndResumingSetsItAgain) {
    RunOptions o;
    o.shell = true;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains("$ "); }, START_S));
    run.send(std::string(VEXORA_PROGRAM) + "\r");
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send(" ");
    ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S));
    run.send("\r");
    const std::string title = saved_title_osc("VEXORA00.BMP");
    const std::string& out = run.output();
    ASSERT_TRUE(run.wait_for([&](const VtScreen&) { return out.find(title) != std::string::npos; }, PREVIEW_S));
    run.send("\x1a");
    // "fg" only once the shell says the run stopped: typed earlier, it could reach the program's
    // terminal before the shell has it back.
    ASSERT_TRUE(run.wait_for(
        [&](const VtScreen& v) { return !v.on_alternate() && v.contains("Stopped") && count_of(out, POP_TITLE) == 1; },
        START_S));
    EXPECT_GT(out.rfind(POP_TITLE), out.rfind(title)) << "popped with the screen";
    run.send("fg\r");
    ASSERT_TRUE(run.wait_for([&](const VtScreen&) { return count_of(out, title) == 2; }, START_S))
        << "set again on the way back";
    EXPECT_EQ(count_of(out, PUSH_TITLE), 2u);
    run.send("\x1b");
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains(FAREWELL); }, START_S));
    EXPECT_EQ(count_of(out, POP_TITLE), 2u);
    EXPECT_GT(out.rfind(POP_TITLE), out.rfind(title));
    run.send("exit\r");
    ASSERT_TRUE(run.wait_exit(START_S));
}

TEST(InteractiveRun, AfterTheHundredthPictureTheTitleSaysNoMoreCanBeSaved) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S));
    run.send(" ");
    ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S));
    run.send(std::string(100, '\r'));
    const std::string last = std::string("\x1b]2;") + PROGRAM_TITLE +
                             " \u2013 saved VEXORA99.BMP \u2013 BMP file limit reached!\a";
    // The run ends after the hundredth picture: the title says so as it goes.
    EXPECT_TRUE(run.wait_for([&](const VtScreen&) { return run.output().find(last) != std::string::npos; },
                             10 * PREVIEW_S))
        << "the title after the hundredth";
    EXPECT_TRUE(std::filesystem::exists(run.dir() + "/VEXORA99.BMP"));
    EXPECT_EQ(run.output().find("saved VEXORA98.BMP \u2013 BMP"), std::string::npos)
        << "the limit only after the hundredth";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    expect_terminal_restored(run, "after the limit");
    EXPECT_GT(run.output().rfind("\x1b[23;2t"), run.output().rfind(last));
}

// A slow link may split a key's escape sequence: the rest arriving well within the wait for it
// still makes the key, and the run goes on.
TEST(InteractiveRun, AnEscapeSequenceSplitByASlowLinkDoesNotQuit) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    run.send("[A");  // up acts as H: the tree density goes down
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return screen_text(v, 15, 47, 3) == "55%"; },
                             START_S));
    EXPECT_TRUE(run.running()) << "the ESC was taken alone";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
}

// Without COLORTERM the terminal is asked; the test plays the terminal and answers, or not.
TEST(InteractiveRun, ColourDepthFromTheTerminalsAnswers) {
    struct Row {
        const char* name;
        const char* term;
        std::string answer;  // to the questions, the attributes last
        VtColour title, black;
        int delay_ms = 0;    // before the answer: a terminal slow to answer is waited for
    };
    const Row rows[] = {
        {"the direct colour read back: 24-bit", "xterm-256color",
         "\x1bP1$r0;38:2::10:20:30m\x1b\\\x1b[?64;1;2;6;22c", VtColour::rgb24(0xFFFFFF),
         VtColour::rgb24(0x000000)},
        {"RGB known: 24-bit", "xterm-256color", "\x1bP1+r524742\x1b\\\x1b[?62c",
         VtColour::rgb24(0xFFFFFF), VtColour::rgb24(0x000000)},
        {"the colour dropped: the 256-colour table", "xterm-256color",
         "\x1bP1$r0m\x1b\\\x1b[?62c", VtColour::cube(231), VtColour::cube(16)},
        {"no answer at all: the 256-colour table", "xterm-256color", "", VtColour::cube(231),
         VtColour::cube(16)},
        {"the direct colour read back after 1.5 s: 24-bit", "xterm-256color",
         "\x1bP1$r0;38:2::10:20:30m\x1b\\\x1b[?64;1;2;6;22c", VtColour::rgb24(0xFFFFFF),
         VtColour::rgb24(0x000000), 1500},
        {"RGB known after 1.5 s: 24-bit", "xterm-256color", "\x1bP1+r524742\x1b\\\x1b[?62c",
         VtColour::rgb24(0xFFFFFF), VtColour::rgb24(0x000000), 1500},
    };
    for (const Row& r : rows) {
        RunOptions o;
        o.colorterm = nullptr;
        o.term = r.term;
        o.attributes = "";  // the row's answer, or none
        PtyRun run(o);
        ASSERT_TRUE(run.wait_for([&](const VtScreen&) {
            return run.output().find("\x1b[c") != std::string::npos;
        }, START_S)) << r.name;
        EXPECT_NE(run.output().find("\x1bP$qm\x1b\\"), std::string::npos) << r.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
        run.send(r.answer);
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << r.name;
        EXPECT_EQ(screen_cell(run.screen(), 1, 32).fg, r.title) << r.name;
        EXPECT_EQ(screen_cell(run.screen(), 1, 32).bg, r.black) << r.name;
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S)) << r.name;
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << r.name;
    }
}

// A locale whose character set is not UTF-8: only ASCII reaches the terminal, the settings as
// they are and the preview in background-coloured spaces, still in the landscape's colours.
TEST(InteractiveRun, ALocaleWithoutUTF8GetsOnlyASCIIAndStillTheColours) {
    RunOptions o;
    o.locale = "C";
    o.cols = 200;
    o.rows = 60;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send(" ");
    auto colours_shown = [](const VtScreen& v) {
        std::vector<uint32_t> seen;
        for (int r = 1; r <= v.rows(); ++r)
            for (int c = 1; c <= v.cols(); ++c) {
                const auto& cell = v.cell(r, c);
                if (cell.bg.kind == VtColour::rgb &&
                    std::find(seen.begin(), seen.end(), cell.bg.value) == seen.end())
                    seen.push_back(cell.bg.value);
            }
        return seen.size();
    };
    EXPECT_TRUE(run.wait_for([&](const VtScreen& v) {
        return v.on_alternate() && !v.contains("VEX ORA") && colours_shown(v) >= 40;
    }, PREVIEW_S)) << "no preview in many colours";
    EXPECT_FALSE(run.screen().contains(UPPER_HALF));
    // A save's title in ASCII too.
    run.send("\r");
    const std::string title = std::string("\x1b]2;") + PROGRAM_TITLE + " - saved VEXORA00.BMP\a";
    EXPECT_TRUE(run.wait_for([&](const VtScreen&) { return run.output().find(title) != std::string::npos; },
                             PREVIEW_S));
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    const std::string& out = run.output();
    const auto beyond = std::find_if(out.begin(), out.end(), [](char c) { return c & 0x80; });
    EXPECT_EQ(beyond, out.end()) << "a byte beyond ASCII at " << (beyond - out.begin());
    EXPECT_NE(out.find(FAREWELL), std::string::npos);
}


// Every signal whose default action ends the process: the terminal as it was found, and the
// death by that same signal, so that the shell sees the true cause.
TEST(InteractiveRun, SignalsRestoreTheTerminalAndEndWithTheirStatus) {
    struct Row {
        const char* keys;  // typed, or null to send the signal
        int sig;
    };
    const Row rows[] = {
        {"\x03", SIGINT},      {"\x1c", SIGQUIT},     {nullptr, SIGTERM},   {nullptr, SIGHUP},
        {nullptr, SIGQUIT},    {nullptr, SIGINT},      {nullptr, SIGSEGV},   {nullptr, SIGBUS},
        {nullptr, SIGFPE},     {nullptr, SIGABRT},     {nullptr, SIGILL},    {nullptr, SIGTRAP},
        {nullptr, SIGSYS},     {nullptr, SIGUSR1},     {nullptr, SIGUSR2},   {nullptr, SIGPIPE},
        {nullptr, SIGALRM},    {nullptr, SIGSTKFLT},   {nullptr, SIGXCPU},   {nullptr, SIGXFSZ},
        {nullptr, SIGVTALRM},  {nullptr, SIGPROF},     {nullptr, SIGIO},     {nullptr, SIGPWR},
        {nullptr, SIGRTMIN},   {nullptr, SIGRTMIN + 7}, {nullptr, SIGRTMAX},
    };
    // All of them at once: each run waits on its own terminal.
    std::vector<std::unique_ptr<PtyRun>> runs;
    for (size_t i = 0; i < std::size(rows); ++i) runs.push_back(std::make_unique<PtyRun>(RunOptions{}));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const std::string name = std::string(row.keys ? "typed " : "sent ") + signal_name(row.sig);
        PtyRun& run = *runs[i];
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name;
        if (row.keys) run.send(row.keys);
        else run.signal(row.sig);
        ASSERT_TRUE(run.wait_exit(START_S)) << name;
        ASSERT_TRUE(WIFSIGNALED(run.status())) << name << ": status " << run.status();
        EXPECT_EQ(WTERMSIG(run.status()), row.sig) << name;
        expect_terminal_restored(run, name.c_str());
        EXPECT_FALSE(run.screen().contains(FAREWELL)) << name;
    }
}

// A signal ignored when the program starts (nohup, a shell's trap '' ...) stays ignored.
TEST(InteractiveRun, ASignalIgnoredAtStartStaysIgnored) {
    for (int sig : {SIGHUP, SIGUSR1, SIGPIPE, SIGXCPU}) {
        const std::string name = signal_name(sig);
        RunOptions o;
        o.ignored = {sig};
        PtyRun run(o);
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name.c_str();
        run.signal(sig);
        run.send("o");
        EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S))
            << name.c_str() << ": the run did not go on";
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S)) << name.c_str();
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0)
            << name.c_str() << ": status " << run.status();
        expect_terminal_restored(run, name.c_str());
    }
}

TEST(InteractiveRun, ResizeRedrawsAndATooSmallTerminalSaysWhatItNeeds) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S));
    run.resize(60, 20);
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains("80x25") && v.contains("60x20"); }, START_S))
        << "no notice in a 60x20 terminal";
    EXPECT_FALSE(run.screen().contains("VEX ORA " VEXORA_PROFILE_NAME " v1.4"));
    run.resize(90, 28);
    EXPECT_TRUE(run.wait_for(settings_shown, START_S)) << "no settings screen once large enough";
    EXPECT_FALSE(run.screen().contains("60x20"));
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    expect_terminal_restored(run, "after resizing");
}

TEST(InteractiveRun, ScriptOnStandardInputIsShownOnTheTerminal) {
    RunOptions o;
    o.script = "o";  // the end of the script is ESC
    PtyRun run(o);
    ASSERT_TRUE(run.wait_exit(START_S));
    ASSERT_TRUE(WIFEXITED(run.status()));
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    EXPECT_NE(run.output().find("\x1b[?1049h"), std::string::npos) << "no screen of its own";
    EXPECT_NE(run.output().find(TITLE), std::string::npos) << "the settings screen was never shown";
    expect_terminal_restored(run, "script");
    EXPECT_EQ(run.screen().text_at(1, 1, FAREWELL.size()), FAREWELL);
}

// Keys that come in a burst from a script that then pauses: the screen of the last key shows while
// the program waits for more, and an end request ends the wait (and the run, by that signal).
TEST(InteractiveRun, AScriptThatPausesShowsItsLastScreenAndEndsOnASignal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        RunOptions o;
        o.script_pipe = true;
        PtyRun run(o);
        run.script_keys(" +");
        // Only the isometric view has the backdrop's colour (index 34).
        const VtColour backdrop = VtColour::rgb24(0x080C0C);
        EXPECT_TRUE(run.wait_for(
            [&](const VtScreen& v) {
                for (int r = 1; r <= v.rows(); ++r)
                    for (int c = 1; c <= v.cols(); ++c)
                        if (v.cell(r, c).fg == backdrop || v.cell(r, c).bg == backdrop) return true;
                return false;
            },
            PREVIEW_S))
            << strsignal(sig) << ": the isometric view never came";
        run.signal(sig);
        ASSERT_TRUE(run.wait_exit(START_S)) << strsignal(sig) << " did not end the waiting run";
        EXPECT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == sig) << strsignal(sig);
        expect_terminal_restored(run, strsignal(sig));
    }
}

// Standard output to a file, keys from the terminal: the screens go to the controlling terminal,
// as interactive tools do, and the file gets only the program's own lines.
TEST(InteractiveRun, KeysFromTheTerminalWithOutputToAFile) {
    RunOptions o;
    o.stdout_to_file = true;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    // An arrow key is decoded, not taken for ESC: the run goes on.
    run.send("\x1b[Ao");
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; },
                             START_S));
    EXPECT_TRUE(run.running()) << "an escape sequence ended the run";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    ASSERT_TRUE(WIFEXITED(run.status()));
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    EXPECT_EQ(run.file("out"), FAREWELL + "\n");
    EXPECT_EQ(run.output().find(FAREWELL), std::string::npos) << "the farewell reached the terminal";
    expect_terminal_restored(run, "output to a file");
}

// Standard streams that are missing or cannot be written: the keys still come from the terminal,
// and a farewell that could not be printed ends the run with status 1 and says why, below the
// prompt.
TEST(InteractiveRun, MissingOrFailingStandardStreams) {
    const struct {
        const char* name;
        bool stdin_closed, stdout_closed;
        const char* stdout_to;
        int status;
        std::string says;  // on the terminal after the screens are gone; "" for the farewell
    } rows[] = {
        {"standard input closed", true, false, nullptr, 0, ""},
        {"standard output closed", false, true, nullptr, 1,
         std::string(VEXORA_PROGRAM_NAME) + ": write error: Bad file descriptor"},
        {"standard output a full disk", false, false, "/dev/full", 1,
         std::string(VEXORA_PROGRAM_NAME) + ": write error: No space left on device"},
        {"both closed", true, true, nullptr, 1,
         std::string(VEXORA_PROGRAM_NAME) + ": write error: Bad file descriptor"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RunOptions o;
        o.stdin_closed = r.stdin_closed;
        o.stdout_closed = r.stdout_closed;
        o.stdout_to = r.stdout_to;
        PtyRun run(o);
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
        // A key typed on the terminal reaches the program.
        run.send("o");
        EXPECT_TRUE(run.wait_for(
            [](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S));
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S));
        ASSERT_TRUE(WIFEXITED(run.status()));
        EXPECT_EQ(WEXITSTATUS(run.status()), r.status);
        const std::string& out = run.output();
        const size_t left = out.rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos);
        const std::string after = out.substr(left);
        if (r.says.empty()) {
            EXPECT_NE(after.find(FAREWELL), std::string::npos) << after;
        } else {
            EXPECT_NE(after.find(r.says + "\r\n"), std::string::npos) << after;
            EXPECT_EQ(after.find(FAREWELL), std::string::npos) << after;
        }
        expect_terminal_restored(run, r.name);
    }
}

// A save that fails: its two lines, standard output's and standard error's, stand in order below
// the prompt once the screen is gone, not on the screen that vanishes with the run.
TEST(InteractiveRun, ASaveThatFailsSaysWhyAfterTheScreenIsGone) {
    RunOptions o;
    o.shell = true;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains("$ "); }, START_S));
    // The name of the first picture is taken by a directory.
    run.send(std::string("mkdir VEXORA00.BMP && ") + VEXORA_PROGRAM + "; echo status $?\r");
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send(" \r");
    ASSERT_TRUE(run.wait_for(
        [](const VtScreen& v) { return v.contains("status 0") || v.contains("status 1"); },
        PREVIEW_S))
        << run.output();
    const std::string& out = run.output();
    const size_t left = out.rfind("\x1b[?1049l");
    const size_t message = out.find("File Error - couldn't write VEXORA00.BMP");
    const size_t reason = out.find(": cannot write ");
    ASSERT_NE(left, std::string::npos);
    EXPECT_LT(left, message) << "the message was on the screen that vanished";
    EXPECT_LT(message, reason) << "the reason before the message";
    EXPECT_NE(out.find("/VEXORA00.BMP: Is a directory", reason), std::string::npos);
    EXPECT_NE(out.find("status 1", reason), std::string::npos);
    run.send("exit\r");
    ASSERT_TRUE(run.wait_exit(START_S));
}

// A session recorded as a user makes it, with real waits between the keys, makes the same
// pictures again when replayed without a terminal.
TEST(InteractiveRun, ARecordedSessionReplaysToTheSamePictures) {
    RunOptions o;
    o.args = {"--record", "session.txt"};
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    for (const char* key : {"w", " ", "\r", "3", "+", "\r"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        run.send(key);
        run.settle(150);
    }
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(PREVIEW_S));
    ASSERT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    const std::string session = run.file("session.txt");
    ASSERT_EQ(std::count(session.begin(), session.end(), '\n'), 8) << session;
    EXPECT_EQ(session.find("\n0 32\n"), std::string::npos) << "a key with no wait before it:\n"
                                                           << session;

    testing_support::TempDir again;
    std::ofstream(std::filesystem::path(again.path()) / "session.txt", std::ios::binary) << session;
    const testing_support::ProgramRun replay =
        testing_support::run_program("", again.path(), nullptr, {"--replay", "session.txt"});
    ASSERT_EQ(replay.exit_status, 0) << replay.err;
    for (const char* f : {"VEXORA00.BMP", "VEXORA01.BMP"}) {
        const std::string mine = run.file(f);
        EXPECT_EQ(mine.size(), size_t{BMP_FILE_BYTES}) << f;
        std::ifstream in(std::filesystem::path(again.path()) / f, std::ios::binary);
        EXPECT_TRUE(mine == std::string(std::istreambuf_iterator<char>(in), {})) << f;
    }
}

// With a terminal a session plays on the screens and then hands over: its last ESC is not played.
TEST(InteractiveRun, AReplayedSessionHandsOverToTheUser) {
    RunOptions o;
    o.args = {"--replay", "session.txt"};
    o.files = {{"session.txt", std::string("VEX ORA session ") + VEXORA_PROGRAM_NAME + " " +
                                   std::to_string(MAP_SIZE) + "x" + std::to_string(MAP_SIZE) +
                                   "\n123456 32\n0 13\n0 27\n"}};
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S)) << run.output();
    run.settle(300);
    EXPECT_TRUE(run.running()) << "the session's ESC ended the run";
    EXPECT_EQ(run.file("VEXORA00.BMP").size(), size_t{BMP_FILE_BYTES});
    run.send(" ");
    EXPECT_TRUE(run.wait_for(settings_shown, START_S)) << "the user's keys do not reach it";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    expect_terminal_restored(run, "replay");
}

// A terminal that cannot show the screens is told so before anything is drawn on it.
TEST(InteractiveRun, ATerminalThatCannotShowTheScreensGetsOneLine) {
    const struct {
        const char* name;
        const char* term;
        const char* says;
    } rows[] = {
        {"TERM unset", nullptr, ": TERM is not set, so the screens cannot be shown"},
        {"TERM empty", "", ": TERM is not set, so the screens cannot be shown"},
        {"dumb", "dumb", ": this terminal (TERM=dumb) cannot move the cursor"},
    };
    for (const auto& r : rows) {
        RunOptions o;
        o.term = r.term;
        PtyRun run(o);
        ASSERT_TRUE(run.wait_exit(START_S)) << r.name;
        ASSERT_TRUE(WIFEXITED(run.status())) << r.name;
        EXPECT_EQ(WEXITSTATUS(run.status()), 1) << r.name;
        const std::string& out = run.output();
        EXPECT_EQ(out.rfind(VEXORA_PROGRAM_NAME, 0), 0u) << r.name << ": " << out;
        EXPECT_NE(out.find(r.says), std::string::npos) << r.name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << r.name << ": " << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << r.name << ": something was drawn";
        std::string why;
        EXPECT_TRUE(same_settings(run.settings(), run.before(), &why)) << r.name << ": " << why;
    }
}

// A key script needs no screens: on such a terminal it plays without them.
TEST(InteractiveRun, AScriptOnATerminalThatCannotShowTheScreensPlaysWithoutThem) {
    RunOptions o;
    o.term = "dumb";
    o.script = " \r";
    PtyRun run(o);
    ASSERT_TRUE(run.wait_exit(PREVIEW_S));
    ASSERT_TRUE(WIFEXITED(run.status()));
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << "something was drawn";
    EXPECT_NE(run.output().find(FAREWELL), std::string::npos);
    EXPECT_EQ(run.file("VEXORA00.BMP").size(), size_t{BMP_FILE_BYTES});
}

TEST(InteractiveRun, CtrlZSuspendsAndFgRedraws) {
    RunOptions o;
    o.shell = true;
    PtyRun run(o);
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains("$ "); }, START_S)) << run.output();
    run.send(std::string(VEXORA_PROGRAM) + "\r");
    ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << run.output();
    run.send("o");
    ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S));
    run.send("\x1a");
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return !v.on_alternate() && v.contains("Stopped"); }, START_S))
        << "not suspended: " << run.output();
    EXPECT_TRUE(run.screen().cursor_visible());
    EXPECT_TRUE(run.settings().c_lflag & ECHO) << "the shell got the terminal back without echo";
    run.send("fg\r");
    EXPECT_TRUE(run.wait_for(
        [](const VtScreen& v) { return settings_shown(v) && screen_text(v, 8, 47, 8) == "14100 ft"; }, START_S))
        << "no redraw after fg";
    run.send("\x1b");
    EXPECT_TRUE(run.wait_for([](const VtScreen& v) { return !v.on_alternate() && v.contains(FAREWELL); }, START_S));
    run.send("exit\r");
    ASSERT_TRUE(run.wait_exit(START_S));
}

// A terminal that stops reading (a frozen link, a paused terminal): the end requests still end
// the run, at once, and the terminal is as it was found once its reader goes on.
TEST(InteractiveRun, EndRequestsEndARunWhoseTerminalStoppedReading) {
    struct Row {
        const char* name;
        std::vector<int> sent;  // one after the other
    };
    const Row rows[] = {
        {"SIGTERM", {SIGTERM}},
        {"SIGINT", {SIGINT}},
        {"SIGHUP", {SIGHUP}},
        {"two SIGTERMs", {SIGTERM, SIGTERM}},
        {"three SIGINTs", {SIGINT, SIGINT, SIGINT}},
        {"HUP, TERM, QUIT", {SIGHUP, SIGTERM, SIGQUIT}},
    };
    for (const Row& row : rows) {
        // A large terminal: one preview is several times what the terminal holds unread.
        RunOptions o;
        o.cols = 200;
        o.rows = 60;
        PtyRun run(o);
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << row.name;
        // The preview starts to arrive; then the terminal takes nothing more.
        run.read_at(4000);
        run.send(" ");
        ASSERT_TRUE(run.wait_for([](const VtScreen& v) { return v.contains(UPPER_HALF); }, PREVIEW_S))
            << row.name;
        run.stop_reading();
        run.settle(200);
        const auto sent = std::chrono::steady_clock::now();
        for (int sig : row.sent) {
            run.signal(sig);
            run.settle(20);
        }
        ASSERT_TRUE(run.wait_exit(START_S)) << row.name << ": the run did not end";
        RecordProperty(std::string("seconds_to_end_") + signal_name(row.sent[0]) + "_x" + std::to_string(row.sent.size()),
                       std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count()));
        ASSERT_TRUE(WIFSIGNALED(run.status())) << row.name << ": status " << run.status();
        EXPECT_NE(std::find(row.sent.begin(), row.sent.end(), WTERMSIG(run.status())), row.sent.end())
            << row.name << ": ended by " << signal_name(WTERMSIG(run.status()));
        run.read_fast();
        EXPECT_TRUE(run.drain(START_S)) << row.name;
        expect_terminal_restored(run, row.name);
    }
}

// A link of 50 KB/s: a picture the terminal has not taken yet is not followed by the pictures
// computed meanwhile, only by the latest one once the terminal has caught up.
TEST(InteractiveRun, ASlowLinkGetsTheLastPictureNotEveryOne) {
    // A key script decides every picture, so the last screen is the same under any reader. A
    // large terminal: a picture takes the slow link seconds.
    const std::string keys = " 1379246";
    auto play = [&](int rate, std::string* bytes) {
        RunOptions o;
        o.cols = 200;
        o.rows = 60;
        o.script_pipe = true;
        PtyRun run(o);
        run.read_at(rate);
        // A picture is complete once the terminal has been quiet for a while.
        auto until_quiet = [&](int ms) {
            std::string last;
            do {
                last = run.output();
                run.settle(ms);
            } while (run.output() != last && run.running());
        };
        for (char key : keys) {
            run.script_keys(std::string(1, key));
            // The fast terminal takes each picture whole before the next key, however busy
            // the machine (a reader kept from the processor is a slow link too); on the slow
            // link the keys come faster than the pictures.
            if (rate == 0) until_quiet(500);
            else run.settle(150);
        }
        until_quiet(1000);
        VtScreen shown = run.screen();
        *bytes = run.output();
        run.script_keys("\x1b");
        EXPECT_TRUE(run.wait_exit(PREVIEW_S));
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << run.status();
        expect_terminal_restored(run, rate > 0 ? "slow link" : "fast link");
        return shown;
    };
    std::string fast_bytes, slow_bytes;
    const VtScreen fast = play(0, &fast_bytes);
    const VtScreen slow = play(50000, &slow_bytes);
    ASSERT_TRUE(graphics_shown(fast));
    int differ = 0;
    for (int r = 1; r <= fast.rows(); ++r)
        for (int c = 1; c <= fast.cols(); ++c)
            if (fast.cell(r, c).glyph != slow.cell(r, c).glyph || !(fast.cell(r, c).fg == slow.cell(r, c).fg) ||
                !(fast.cell(r, c).bg == slow.cell(r, c).bg))
                ++differ;
    EXPECT_EQ(differ, 0) << "the slow link does not show the last picture";
    // Eight pictures: the fast terminal got each of them whole, the slow one the first, the
    // last and perhaps one in between.
    EXPECT_LT(slow_bytes.size() * 2, fast_bytes.size())
        << "slow " << slow_bytes.size() << " bytes, fast " << fast_bytes.size();
    RecordProperty("bytes_fast_link", std::to_string(fast_bytes.size()));
    RecordProperty("bytes_slow_link", std::to_string(slow_bytes.size()));
}

// Keys typed on a slow link: the run follows them and ends on ESC with the terminal as found.
TEST(InteractiveRun, KeysOnASlowLinkThenEscape) {
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(settings_shown, START_S));
    run.read_at(50000);
    run.send(" ");
    ASSERT_TRUE(run.wait_for(graphics_shown, PREVIEW_S));
    for (const char* key : {"1", "3", "7", "9", "2"}) {
        run.send(key);
        run.settle(300);
    }
    run.send("\x1b");
    const auto esc = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.wait_exit(PREVIEW_S));
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - esc).count();
    ASSERT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << run.status();
    expect_terminal_restored(run, "slow link");
    EXPECT_TRUE(run.screen().contains(FAREWELL));
    RecordProperty("seconds_from_escape_to_restored", std::to_string(ended));
}

// Ctrl+Z, then bg: the run goes on without the terminal while the shell owns it, with settings
// of its own (those of a line editor, here set by stty); fg gives it back; the settings left at
// the end are the ones found at the start. kill %1 on a suspended run ends it by SIGTERM without
// touching the shell's settings. A small script around the run looks at the settings just before
// and just after it, before the shell sets its own again.
TEST(InteractiveRun, SuspendedRunsInTheBackgroundLeaveTheTerminalToTheShell) {
    for (bool kill_it : {false, true}) {
        const char* name = kill_it ? "kill %1" : "bg, fg";
        RunOptions o;
        o.shell = true;
        PtyRun run(o);
        auto shows = [&](const std::string& text) {
            return run.wait_for([&](const VtScreen& v) { return v.contains(text); }, START_S);
        };
        ASSERT_TRUE(shows("$ ")) << run.output();
        run.send(std::string("sh -c 'trap : TERM; stty -g > before; ") + VEXORA_PROGRAM +
                 "; echo status $?; stty -g > after'\r");
        ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name;
        run.send("\x1a");
        // The shell sees the job stop when the script does, and may say so before the run has
        // left its screen: the line may have gone with the screen.
        ASSERT_TRUE(run.wait_for(
            [&](const VtScreen& v) { return !v.on_alternate() && run.output().find("Stopped") != std::string::npos; },
            START_S))
            << name << ": not suspended";
        if (kill_it) {
            run.send("kill %1\r");
            EXPECT_TRUE(shows("status 143")) << name << ": " << run.output();
        } else {
            // The quotes keep the line as typed from passing for what it prints.
            run.send("stty -echo -icanon; bg; sleep 0.5; jobs; echo end of j''obs\r");
            EXPECT_TRUE(shows("end of jobs")) << name;
            EXPECT_TRUE(run.screen().contains("Running")) << name << ": the run did not go on";
            EXPECT_FALSE(run.screen().on_alternate()) << name << ": the screen taken in the background";
            EXPECT_FALSE(run.settings().c_lflag & ECHO) << name << ": the shell's settings changed";
            run.send("fg\r");
            ASSERT_TRUE(run.wait_for(settings_shown, START_S)) << name << ": no redraw after fg";
            run.send("\x1b");
            EXPECT_TRUE(shows("status 0")) << name;
        }
        run.settle(200);
        EXPECT_FALSE(run.screen().on_alternate()) << name;
        EXPECT_TRUE(run.screen().cursor_visible()) << name;
        EXPECT_FALSE(run.file("before").empty()) << name;
        EXPECT_EQ(run.file("after"), run.file("before")) << name << ": the settings left differ";
        run.send("exit\r");
        EXPECT_TRUE(run.wait_exit(START_S)) << name;
    }
}

}  // namespace
