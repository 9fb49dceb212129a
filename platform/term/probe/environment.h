// What the environment asks for before the terminal is asked anything: TERM, the variables of
// tmux and GNU screen, and VEXORA_GRAPHICS, VEXORA_COLOURS and VEXORA_DITHER.
#pragma once

#include <cstdint>

#include "platform/term/capabilities.h"

namespace term {

// What the environment settles before the terminal is asked anything.
enum class GraphicsRequest : uint8_t { detect, blocks, kitty, sixel };
enum class ColourRequest : uint8_t { detect, truecolor, palette256, ansi16 };

// The environment's values, nullptr where a variable is unset.
struct Environment {
    const char* vexora_graphics = nullptr;  // VEXORA_GRAPHICS: kitty, sixel or blocks
    const char* vexora_colours = nullptr;   // VEXORA_COLOURS: 24bit, 256 or 16
    const char* colorterm = nullptr;        // COLORTERM
    const char* term = nullptr;             // TERM
    const char* tmux = nullptr;             // TMUX: set inside tmux
    const char* sty = nullptr;              // STY: set inside GNU screen
    const char* vexora_dither = nullptr;    // VEXORA_DITHER: none keeps each cell's nearest
    // This process's environment.
    static Environment of_process();
};

// The Linux console: TERM=linux, or one of its variants (linux-16color, ...).
bool is_linux_console(const char* term);

// A terminal multiplexer between the program and the terminal: it answers for itself.
enum class Multiplexer : uint8_t { none, tmux, screen };
// tmux sets TMUX in its panes and GNU screen STY in its windows; both name themselves in TERM,
// which also reaches a program started over ssh from inside one. tmux comes first: it may run
// inside screen, and TERM=screen is also tmux's old default.
Multiplexer multiplexer(const Environment& env);

// VEXORA_GRAPHICS=kitty|sixel|blocks overrides everything (another value is ignored). GNU
// screen and the Linux console (TERM=linux) get the half blocks without a question: screen
// shows no images and prints the bodies of questions it does not know as text. Everything else,
// tmux included, is asked.
GraphicsRequest graphics_request(const Environment& env);
// VEXORA_COLOURS=24bit|256|16 overrides everything (another value is ignored); then COLORTERM
// truecolor or 24bit; the Linux console has its 16 colours; inside GNU screen nothing can be
// asked and the 256-colour table is used; elsewhere the terminal is asked.
ColourRequest colour_request(const Environment& env);

// How the preview spreads its colours in 256 and 16 colours: error diffusion unless
// VEXORA_DITHER=none asks for each cell's nearest colour alone (another value is ignored).
Dither dither_request(const Environment& env);

}  // namespace term
