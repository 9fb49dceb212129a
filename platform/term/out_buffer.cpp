// The output buffer: numbers, cursor moves and colours as the terminal reads them.
#include "platform/term/out_buffer.h"

#include <cstdio>

namespace term {

namespace {

// "0" to "255", for the colour parameters that fill most of a graphics frame.
struct Decimals {
    // The digits have no terminator, so a reader must take the count from length.
    char text[256][4];
    uint8_t length[256];
    Decimals() {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            // Each test looks at the whole value, not at one digit, so inner zeros stay: 105
            // passes both and gives "1", "0", "5", while 7 passes neither and gives "7".
            if (v >= 100) text[v][n++] = static_cast<char>('0' + v / 100);
            if (v >= 10) text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            text[v][n++] = static_cast<char>('0' + v % 10);
            length[v] = static_cast<uint8_t>(n);
        }
    }
};
const Decimals decimals;

}  // namespace

void OutBuffer::put_num(unsigned value) {
    if (value < 256) {
        buf_.append(decimals.text[value], decimals.length[value]);
        return;
    }
    // Ten digits hold the largest 32-bit value, 4294967295.
    char digits[10];
    int n = 0;
    // The lowest digit comes out first, so 300 is stored as 0, 0, 3 and then appended from the end
    // backwards.
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0) buf_.push_back(digits[--n]);
}

void OutBuffer::move_to(int row, int col) {
    char seq[32];
    // Two ints of 11 characters each make at most 26 bytes, so the text is never truncated and n
    // is its true length.
    int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);
    buf_.append(seq, static_cast<size_t>(n));
}

namespace {

// Appends text to a small buffer of one escape sequence; the sequence then goes out in one append.
struct Sequence {
    // The longest sequence, two 24-bit colours, takes 36 bytes: 2 to open, 16 for each colour, a
    // semicolon and the "m". The put methods check no bounds, so longer sequences need a larger
    // array.
    char text[48];
    size_t n = 0;
    void put(std::string_view s) {
        for (char c : s) text[n++] = c;
    }
    void put_byte(unsigned v) {
        for (int i = 0; i < decimals.length[v]; ++i) text[n++] = decimals.text[v][i];
    }
    void put_colour(ColourDepth depth, bool foreground, TermColour c) {
        // Tested before the depth, because masking would turn this value into white, 255;255;255.
        if (c == DEFAULT_COLOUR) {
            put(foreground ? "39" : "49");
        } else if (depth == ColourDepth::truecolor) {
            put(foreground ? "38;2;" : "48;2;");
            put_byte((c >> 16) & 0xFF);
            put(";");
            put_byte((c >> 8) & 0xFF);
            put(";");
            put_byte(c & 0xFF);
        } else if (depth == ColourDepth::palette256) {
            put(foreground ? "38;5;" : "48;5;");
            put_byte(c & 0xFF);
        } else {
            // The 16 ANSI colours: 30-37 and 90-97 for the foreground, 40-47 and 100-107 behind.
            put_byte((foreground ? 30u : 40u) + (c >= 8 ? 60u : 0u) + (c & 7u));
        }
    }
};

}  // namespace

void OutBuffer::colours(ColourDepth depth, TermColour fg, TermColour bg) {
    Sequence seq;
    seq.put("\x1b[");
    if (fg != UNKNOWN_COLOUR) seq.put_colour(depth, true, fg);
    if (fg != UNKNOWN_COLOUR && bg != UNKNOWN_COLOUR) seq.put(";");
    if (bg != UNKNOWN_COLOUR) seq.put_colour(depth, false, bg);
    seq.put("m");
    buf_.append(seq.text, seq.n);
}

}  // namespace term
