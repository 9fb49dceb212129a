// SDL2, loaded when a window is first opened. The programs do not link it: with the libraries it
// brings (X11, Wayland, the sound servers) it would cost every run several milliseconds and
// megabytes at start, and a run in the terminal or a key script never needs it.
#pragma once

#include <SDL.h>

#include <string>

namespace window {

// The SDL functions the window front end calls, as found in the library: `sdl.CreateWindow(...)`
// is SDL_CreateWindow.
struct SdlFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declarator cannot take them
#define VEXORA_SDL_FUNCTION(name) decltype(&::SDL_##name) name = nullptr;
#include "platform/window/sdl_functions.h"
#undef VEXORA_SDL_FUNCTION
};
// Valid once load_sdl() has returned true.
extern SdlFunctions sdl;

// The library as Debian's libsdl2-2.0-0 installs it.
inline constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

// Loads SDL_LIBRARY once for the run and fills `sdl`; later calls return at once. False, with one
// line in `error`, when the library or one of its functions is missing.
bool load_sdl(std::string& error);

// What load_sdl does, for any library: opens it and finds every function above in it. False,
// with one line in `error` naming the library and what is missing, and the library closed again,
// when it cannot.
bool find_sdl_functions(const char* library, SdlFunctions& found, std::string& error);

}  // namespace window
