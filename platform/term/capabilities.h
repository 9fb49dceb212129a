// What the terminal is found to show, and its size: the colours it takes, its character set, the
// size of its cells.
#pragma once

#include <cstdint>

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

}  // namespace term
