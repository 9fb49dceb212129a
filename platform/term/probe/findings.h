// What the environment's requests and the terminal's answers decide: how the graphics screen is
// shown, the colour depth, the size of a cell.
#pragma once

#include <cstdint>

#include "platform/term/capabilities.h"
#include "platform/term/probe/environment.h"
#include "platform/term/probe/questions.h"

namespace term {

// How the graphics screen reaches the terminal.
enum class GraphicsMode : uint8_t {
    blocks,  // upper-half-block cells, two pixels to a cell
    kitty,   // the kitty graphics protocol: RGB images by id
    sixel,   // DEC sixel images
};

// The largest sixel image of a terminal that does not say: xterm's default.
inline constexpr int SIXEL_ASSUMED_MAX = 1000;

// The mode the answers give for a request. Detected sixels need enough colour registers (a
// terminal that does not say how many is taken to have enough); an override is taken as it is.
GraphicsMode choose_graphics(GraphicsRequest request, const TerminalAnswers& answers);
// 24-bit colour where either answer says so; the 256-colour table otherwise.
ColourDepth choose_depth(ColourRequest request, const TerminalAnswers& answers);

// One cell's size in pixels: from the kernel's window size where it knows one, else from the
// window's answered pixel size, else from the answered cell size; 0 where none is known.
CellPixels cell_pixels(int cols, int rows, int ws_xpixel, int ws_ypixel,
                       const TerminalAnswers& answers);

// How the terminal shows the graphics screen, as found at start.
struct GraphicsSetup {
    GraphicsMode mode = GraphicsMode::blocks;
    CellPixels cell;  // one cell in pixels at start; 0 where unknown
    int max_w = SIXEL_ASSUMED_MAX, max_h = SIXEL_ASSUMED_MAX;  // the largest sixel image
};

// What the start found.
struct StartupFindings {
    GraphicsSetup graphics;
    ColourDepth depth = ColourDepth::palette256;
};

}  // namespace term
