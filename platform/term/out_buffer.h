// The bytes of one present: an output buffer, the escape sequences the presenters use, and the
// terminal's colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// The colours the terminal is given, and how they are written.
enum class ColourDepth : uint8_t {
    truecolor,   // 24-bit colour: 0xRRGGBB, as 38;2;r;g;b
    palette256,  // entries of the 256-colour table, as 38;5;n (the presenters use only 16..255,
                 // whose values every terminal shares)
    ansi16,      // the 16 colours 0..15, as 30-37 and 90-97 (40-47 and 100-107 behind): the
                 // Linux console's own
};

// The characters the terminal takes: UTF-8, or (a locale of another character set) only ASCII.
enum class Charset : uint8_t { utf8, ascii };

// How the preview spreads the picture's colours where the terminal has 256 or 16: each cell the
// nearest colour on its own, or error diffusion, which keeps the colour of every area (the sea
// blue rather than grey). 24-bit colour shows every colour as it is.
enum class Dither : uint8_t { none, diffusion };

// One cell's size in pixels; 0 where it is not known.
struct CellPixels {
    int w = 0, h = 0;
};

// What the presenters draw with, as found at start.
struct Capabilities {
    ColourDepth depth = ColourDepth::truecolor;
    Charset charset = Charset::utf8;
    CellPixels cell;  // one cell in pixels at start, where the terminal said; the kernel's
                      // window size, where it tells one, takes over at every resize
    Dither dither = Dither::none;  // the start takes diffusion unless VEXORA_DITHER=none
};

// The terminal's size in cells, and in pixels where it tells them (0 otherwise).
struct TermSize {
    int cols = 80;
    int rows = 24;
    int xpixel = 0;
    int ypixel = 0;
};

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

// Everything the program changes in the terminal, and how it is undone.
inline constexpr std::string_view ENTER_SCREEN = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
inline constexpr std::string_view LEAVE_SCREEN = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
inline constexpr std::string_view CLEAR_SCREEN = "\x1b[0m\x1b[2J";
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

// What ends a string or an escape sequence that was cut short (a frame given up half-way):
// ST, whose ESC also ends any sequence begun, and which is nothing on its own.
inline constexpr std::string_view END_CUT = "\x1b\\";

// Writes as much of data to fd as it takes now: on a terminal that does not block, only what
// fits. Returns the bytes written (0 when it takes nothing now), or -1 when the terminal is gone.
long write_now(int fd, std::string_view data);
// Writes all of data to fd, waiting for a terminal that takes it slowly: with timeout_ms at most
// that long; without (-1) until it is written or a request to end the run comes
// (platform/host/signals.h). True when all of it went.
bool write_all(int fd, std::string_view data, int timeout_ms = -1);

}  // namespace term
