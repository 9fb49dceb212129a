// SDL's invisible offscreen display and its software renderer, whose window is plain memory: no
// OpenGL is loaded for it, so none of its libraries come and go. For the window's tests in the
// test process, and for a child about to run the program with --window.
#pragma once

#include <cstdlib>

namespace testing_support {

inline void offscreen_display() {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
    ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
}

}  // namespace testing_support
