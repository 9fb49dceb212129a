// What the environment asks for.
#include "platform/term/probe/environment.h"

#include <cstdlib>
#include <cstring>

namespace term {

namespace {

bool starts_with(const char* s, const char* prefix) {
    // A null s, as getenv gives for an unset variable, matches no prefix; prefix itself must not
    // be null.
    return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A variable that is set but empty counts as unset, so TMUX="" alone does not mean tmux.
bool is_set(const char* s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

bool is_linux_console(const char* term) {
    // The dash keeps the match to the console's own variants: "linux-16color" passes, "linuxes"
    // does not.
    return term != nullptr && (std::strcmp(term, "linux") == 0 || starts_with(term, "linux-"));
}

// The fields keep getenv's own pointers, not copies: a later setenv or putenv in the process may
// leave them stale.
Environment Environment::of_process() {
    Environment env;
    env.vexora_graphics = std::getenv("VEXORA_GRAPHICS");
    env.vexora_colours = std::getenv("VEXORA_COLOURS");
    env.colorterm = std::getenv("COLORTERM");
    env.term = std::getenv("TERM");
    env.tmux = std::getenv("TMUX");
    env.sty = std::getenv("STY");
    env.vexora_dither = std::getenv("VEXORA_DITHER");
    return env;
}

Multiplexer multiplexer(const Environment& env) {
    // With TMUX set and TERM=screen-256color the answer is tmux; with TMUX and STY both unset, the
    // same TERM gives screen.
    if (is_set(env.tmux) || starts_with(env.term, "tmux")) return Multiplexer::tmux;
    if (is_set(env.sty) || starts_with(env.term, "screen")) return Multiplexer::screen;
    return Multiplexer::none;
}

GraphicsRequest graphics_request(const Environment& env) {
    // The match is exact and case-sensitive: "Kitty" or an empty value falls through to the checks
    // below.
    if (const char* g = env.vexora_graphics) {
        if (std::strcmp(g, "kitty") == 0) return GraphicsRequest::kitty;
        if (std::strcmp(g, "sixel") == 0) return GraphicsRequest::sixel;
        if (std::strcmp(g, "blocks") == 0) return GraphicsRequest::blocks;
    }
    if (multiplexer(env) == Multiplexer::screen || is_linux_console(env.term))
        return GraphicsRequest::blocks;
    return GraphicsRequest::detect;
}

ColourRequest colour_request(const Environment& env) {
    if (const char* c = env.vexora_colours) {
        if (std::strcmp(c, "24bit") == 0) return ColourRequest::truecolor;
        if (std::strcmp(c, "256") == 0) return ColourRequest::palette256;
        if (std::strcmp(c, "16") == 0) return ColourRequest::ansi16;
    }
    // COLORTERM is read before the console and screen checks, so COLORTERM=truecolor gives 24-bit
    // colour even with TERM=linux or inside screen.
    if (const char* c = env.colorterm) {
        if (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0)
            return ColourRequest::truecolor;
    }
    if (is_linux_console(env.term)) return ColourRequest::ansi16;
    if (multiplexer(env) == Multiplexer::screen) return ColourRequest::palette256;
    return ColourRequest::detect;
}

Dither dither_request(const Environment& env) {
    // The null test must come first, since strcmp may not be given a null pointer.
    return env.vexora_dither && std::strcmp(env.vexora_dither, "none") == 0 ? Dither::none
                                                                            : Dither::diffusion;
}

}  // namespace term
