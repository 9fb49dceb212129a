// The front end's side of the emulated PC: how the machine meets a real terminal, or none.
#pragma once

#include "platform/graphics_detect.h"
#include "platform/termout.h"

namespace pc::frontend {

// Called once, from map_frame_buffer(), before any screen is set. Looks at the standard streams
// and chooses the key source (a script on standard input, or keys decoded from a terminal), puts a
// poll hook in place where there is a terminal to draw on or read from, and arranges for the
// terminal to be left as it was found however the program ends.
void start();

// The descriptors a front end works on. start() finds them; tests and benchmarks choose them.
struct Ends {
    int key_fd = -1;   // where key bytes come from, or -1 for none
    int draw_fd = -1;  // where the screens are drawn, or -1 for none
    TermSize size;
    ColourDepth depth = ColourDepth::truecolor;
    GraphicsSetup graphics;  // half blocks, or kitty images or sixels where the terminal has them
};

// Puts the poll hook in place on these descriptors, without touching any terminal's settings or
// the signals: at the polls, key bytes are read at most every millisecond and decoded into the
// keyboard queue, and the screens are presented at most about 60 times a second (the graphics
// screen as an image at most about 30 times).
void attach(const Ends& ends);
// Takes the hook away again.
void detach();

}  // namespace pc::frontend
