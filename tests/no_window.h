// For a child about to run the program: no display to open a window on, and no video driver asked
// for, so that a run without terminals does not open a window unless a test wants one.
#pragma once

#include <cstdlib>

namespace testing_support {

inline void no_window() {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
}

}  // namespace testing_support
