// The terminal front end: how the machine meets a real terminal. Reads the adapter and fills the
// keyboard queue at the keyboard polls; knows nothing of landscapes.
#pragma once

#include "platform/term/out_buffer.h"
#include "platform/term/probe/findings.h"

namespace term {

// Called once at start-up (platform/startup/startup.cpp), before any screen is shown. Takes the
// terminal over: keys decoded from key_fd (-1: the keys come from a script), the screens drawn on
// draw_fd (standard output, or a descriptor of the terminal that start-up opened; -1 for none).
// Puts the poll hook in place and arranges for the terminal to be left as it was found however the
// program ends. After each save the terminal's window title tells where the picture went, under
// program_title ("VEX ORA HiRes"), and the title the terminal had is put back at the end.
void start(int key_fd, int draw_fd, const char* program_title);

// The descriptors a front end works on. start() finds them; tests and benchmarks choose them.
struct Ends {
    int key_fd = -1;   // where key bytes come from, or -1 for none
    int draw_fd = -1;  // where the screens are drawn, or -1 for none
    TermSize size;
    Capabilities caps;       // colours, character set, the cell's size in pixels
    GraphicsSetup graphics;  // half blocks, or kitty images or sixels where the terminal has them
    int longest_sleep_ms = 1000;  // the longest sleep between looks at the terminal
};

// Puts the poll hook in place on these descriptors, without touching any terminal's settings or
// the signals. At every poll the key bytes that came are decoded into the keyboard queue, and the
// screens are presented at most about 60 times a second (the graphics screen as an image at most
// about 30 times). With keys from the terminal and none waiting, the poll sleeps until a key, a
// signal or the next due present (at most longest_sleep_ms), then tells the machine the time
// (the machine's idle wait, pc::idle_wait), so that the wait draws what a busy PC's empty polls
// would have drawn.
void attach(const Ends& ends);
// Takes the hook away again.
void detach();

}  // namespace term
