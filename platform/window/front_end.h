// The window front end: the machine's two screens, exact, in an SDL window of their own, and the
// window's keys into the keyboard queue, at the keyboard polls. Knows nothing of landscapes.
#pragma once

#include <string>

namespace window {

// True when the environment names a display to open a window on: DISPLAY or WAYLAND_DISPLAY.
bool display_named();

// How the window front end runs.
struct Setup {
    const char* title = "VEX ORA";
    // The keys come from a script on standard input (the machine reads it); the window's own keys
    // are not used then, as a terminal's are not during a script. Closing the window ends the
    // script as the end of its input does.
    bool script = false;
    bool crt = false;                // the 4:3 shape of a CRT screen
    bool fill = false;               // the window filled, the shape kept (F12 switches)
    const char* font_dir = nullptr;  // where the console fonts are; nullptr for Debian's place
};

// Reads the font, opens the window and puts the poll hooks in place. False, with one line in
// `error`, when there is no display (neither DISPLAY nor WAYLAND_DISPLAY, nor an explicit
// SDL_VIDEODRIVER), the font cannot be read, or SDL cannot open a window.
bool open(const Setup& setup, std::string& error);
// Takes the hooks away and closes the window.
void close();

// After a successful open at start-up: the window is closed however the program ends normally.
void close_at_exit();

// What the open window is now: full screen or not (F11, Alt+Enter), filled or at whole scales
// (F12), its size. False when no window is open.
struct Shown {
    bool full_screen = false;
    bool filled = false;
    int w = 0, h = 0;
};
bool shown(Shown& now);

}  // namespace window
