// Finding out whether the terminal shows kitty images or sixels and 24-bit colour: the
// environment's choice, the questions, and the parser that takes the answers out of the keyboard
// stream.
#include "platform/term/image/detect.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace term {

namespace {

constexpr uint8_t ESC = 0x1b;

// Longest CSI answer kept while it may still be a key; ours are all far shorter.
constexpr size_t MAX_CSI = 64;
// Enough of a string answer's body to read it: a kitty image id and "OK" (an error message may
// be longer), a pen's SGR string, a capability's name and value.
constexpr size_t MAX_STRING_KEPT = 128;

bool starts_with(const char* s, const char* prefix) {
    return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool is_set(const char* s) { return s != nullptr && s[0] != '\0'; }


// The numeric parameters of a CSI body ("62;4;22"): false if anything but digits and ';'. An
// empty parameter is 0, as terminals read it.
struct Params {
    std::array<int, 32> v{};
    int n = 0;
};
bool parse_params(std::string_view body, Params& out) {
    out.n = 0;
    long value = 0;
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i] == ';') {
            if (out.n < static_cast<int>(out.v.size())) out.v[out.n++] = static_cast<int>(value);
            value = 0;
        } else if (body[i] >= '0' && body[i] <= '9') {
            if (value < 1000000) value = value * 10 + (body[i] - '0');
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_linux_console(const char* term) {
    return term != nullptr && (std::strcmp(term, "linux") == 0 || starts_with(term, "linux-"));
}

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
    if (is_set(env.tmux) || starts_with(env.term, "tmux")) return Multiplexer::tmux;
    if (is_set(env.sty) || starts_with(env.term, "screen")) return Multiplexer::screen;
    return Multiplexer::none;
}

GraphicsRequest graphics_request(const Environment& env) {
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
    if (const char* c = env.colorterm) {
        if (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0)
            return ColourRequest::truecolor;
    }
    if (is_linux_console(env.term)) return ColourRequest::ansi16;
    if (multiplexer(env) == Multiplexer::screen) return ColourRequest::palette256;
    return ColourRequest::detect;
}

Dither dither_request(const Environment& env) {
    return env.vexora_dither && std::strcmp(env.vexora_dither, "none") == 0 ? Dither::none
                                                                            : Dither::diffusion;
}

GraphicsMode choose_graphics(GraphicsRequest request, const TerminalAnswers& answers) {
    switch (request) {
        case GraphicsRequest::blocks: return GraphicsMode::blocks;
        case GraphicsRequest::kitty: return GraphicsMode::kitty;
        case GraphicsRequest::sixel: return GraphicsMode::sixel;
        case GraphicsRequest::detect: break;
    }
    if (answers.kitty) return GraphicsMode::kitty;
    if (answers.sixel && (answers.color_registers == 0 ||
                          answers.color_registers >= SIXEL_REGISTERS_WANTED))
        return GraphicsMode::sixel;
    return GraphicsMode::blocks;
}

ColourDepth choose_depth(ColourRequest request, const TerminalAnswers& answers) {
    switch (request) {
        case ColourRequest::truecolor: return ColourDepth::truecolor;
        case ColourRequest::palette256: return ColourDepth::palette256;
        case ColourRequest::ansi16: return ColourDepth::ansi16;
        case ColourRequest::detect: break;
    }
    return answers.sgr_direct || answers.tcap_rgb ? ColourDepth::truecolor
                                                  : ColourDepth::palette256;
}

CellPixels cell_pixels(int cols, int rows, int ws_xpixel, int ws_ypixel,
                       const TerminalAnswers& answers) {
    if (cols <= 0 || rows <= 0) return {};
    if (ws_xpixel > 0 && ws_ypixel > 0) return {ws_xpixel / cols, ws_ypixel / rows};
    if (answers.window_w > 0 && answers.window_h > 0)
        return {answers.window_w / cols, answers.window_h / rows};
    if (answers.cell_w > 0 && answers.cell_h > 0) return {answers.cell_w, answers.cell_h};
    return {};
}

Questions first_questions(GraphicsRequest graphics, ColourRequest colour, Multiplexer mux,
                          bool pixels_known) {
    Questions q;
    // GNU screen prints what it does not know: nothing is asked there.
    if (mux == Multiplexer::screen) return q;
    const bool images = graphics != GraphicsRequest::blocks;
    q.kitty = graphics == GraphicsRequest::detect && mux != Multiplexer::tmux;
    q.colour = colour == ColourRequest::detect;
    q.sixel = graphics == GraphicsRequest::sixel;
    // Only an image needs the pixels at once; the half blocks take the cell's shape where the
    // kernel tells it, or where another question is asked anyway.
    q.pixels = !pixels_known && (images || q.colour);
    return q;
}

bool sixel_round_needed(GraphicsRequest graphics, const TerminalAnswers& first) {
    return graphics == GraphicsRequest::detect && first.sixel && !first.kitty;
}

StartupProbe StartupProbe::ask(const Questions& questions) {
    std::string q;
    if (questions.kitty) {
        // A 1x1 RGB image sent directly (one pixel, base64), action query: a terminal with the
        // kitty protocol checks it and answers without storing it; others ignore the APC string.
        q += "\x1b_Gi=" + std::to_string(QUERY_IMAGE_ID) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    }
    if (questions.colour) {
        // The terminfo capability RGB by its hex name, then a direct colour set in the colon
        // form (which a terminal without it skips whole) and read back, then the pen reset.
        q += "\x1bP+q524742\x1b\\";
        q += "\x1b[38:2::" + std::to_string(PROBE_R) + ":" + std::to_string(PROBE_G) + ":" +
             std::to_string(PROBE_B) + "m\x1bP$qm\x1b\\\x1b[m";
    }
    if (questions.sixel) {
        // xterm's graphics attributes: 256 colour registers asked for, the number read back, and
        // the largest image. (xterm answers only these three-parameter forms.)
        q += "\x1b[?1;3;" + std::to_string(SIXEL_REGISTERS_WANTED) + "S\x1b[?1;1;0S\x1b[?2;4;0S";
    }
    if (questions.pixels) {
        // The text area in pixels, and one cell: xterm refuses the first by default but gives
        // the second.
        q += "\x1b[14t\x1b[16t";
    }
    q += "\x1b[c";
    return StartupProbe(std::move(q));
}

void StartupProbe::feed(const uint8_t* data, size_t n, std::string& keys) {
    size_t i = 0;
    for (; i < n && !done_; ++i) step(data[i], keys);
    keys.append(reinterpret_cast<const char*>(data + i), n - i);
}

void StartupProbe::elapsed(int ms, std::string& keys) {
    if (done_ || ms < TIMEOUT_MS) return;
    // A started CSI or ESC may be a key the user typed (an arrow, Alt+letter): the key decoder
    // gets it. A string's body is a cut-off answer and means nothing as keys; the key decoder is
    // told that a string is under way, so that the rest of it, still to come, is dropped too.
    if (state_ == State::escape || state_ == State::apc_start || state_ == State::csi ||
        state_ == State::dcs_start)
        give_back(keys);
    if (state_ == State::apc || state_ == State::apc_escape) keys += "\x1b_";
    if (state_ == State::dcs || state_ == State::dcs_escape) keys += "\x1bP$";
    if (state_ == State::apc_escape || state_ == State::dcs_escape) keys += "\x1b";
    state_ = State::ground;
    held_.clear();
    done_ = true;
}

void StartupProbe::give_back(std::string& keys) {
    keys += held_;
    held_.clear();
    state_ = State::ground;
}

void StartupProbe::step(uint8_t byte, std::string& keys) {
    switch (state_) {
        case State::ground:
            if (byte == ESC) {
                held_.assign(1, static_cast<char>(ESC));
                state_ = State::escape;
            } else {
                keys += static_cast<char>(byte);
            }
            return;
        case State::escape:
            if (byte == '_') {
                held_ += '_';
                state_ = State::apc_start;
            } else if (byte == '[') {
                held_ += '[';
                state_ = State::csi;
            } else if (byte == 'P') {
                held_ += 'P';
                dcs_kind_ = 0;
                dcs_status_ = 0;
                state_ = State::dcs_start;
            } else if (byte == ESC) {
                give_back(keys);  // the first ESC was a key of its own
                step(byte, keys);
            } else {
                held_ += static_cast<char>(byte);  // Alt+key, SS3 keys: not ours
                give_back(keys);
            }
            return;
        case State::apc_start:
            // Only a kitty answer starts "ESC _ G"; anything else is keys (Alt+underscore).
            if (byte == 'G') {
                held_.clear();
                body_.clear();
                state_ = State::apc;
            } else {
                give_back(keys);
                step(byte, keys);
            }
            return;
        case State::apc:
        case State::dcs:
            if (byte == ESC) {
                state_ = state_ == State::apc ? State::apc_escape : State::dcs_escape;
            } else if (body_.size() < MAX_STRING_KEPT) {
                body_ += static_cast<char>(byte);
            }
            return;
        case State::apc_escape:
        case State::dcs_escape:
            if (state_ == State::apc_escape) finish_apc();
            else finish_dcs();
            state_ = State::ground;
            // ESC \ ends the string; an ESC with anything else ends it too and begins what follows.
            if (byte != '\\') {
                held_.assign(1, static_cast<char>(ESC));
                state_ = State::escape;
                step(byte, keys);
            }
            return;
        case State::dcs_start:
            // "ESC P 1 $ r" (DECRQSS) or "ESC P 1 + r" (XTGETTCAP): a status digit, the kind,
            // r. Anything else is keys (Alt+Shift+P and what followed).
            if (byte >= '0' && byte <= '9' && dcs_kind_ == 0 && held_.size() < 4) {
                held_ += static_cast<char>(byte);
                dcs_status_ = dcs_status_ * 10 + (byte - '0');
            } else if ((byte == '$' || byte == '+') && dcs_kind_ == 0) {
                held_ += static_cast<char>(byte);
                dcs_kind_ = static_cast<char>(byte);
            } else if (byte == 'r' && dcs_kind_ != 0) {
                held_.clear();
                body_.clear();
                state_ = State::dcs;
            } else {
                give_back(keys);
                step(byte, keys);
            }
            return;
        case State::csi:
            if (byte >= 0x40 && byte <= 0x7e) {
                held_ += static_cast<char>(byte);
                finish_csi(byte, keys);
            } else if (byte >= 0x20 && byte <= 0x3f && held_.size() < MAX_CSI) {
                held_ += static_cast<char>(byte);
            } else {
                give_back(keys);
                step(byte, keys);
            }
            return;
    }
}

void StartupProbe::finish_apc() {
    // "i=31;OK" (keys, then the message). An error message means the terminal knows the protocol
    // but cannot show this image, which is no use for drawing either.
    std::string_view body(body_);
    size_t semi = body.find(';');
    if (semi == std::string_view::npos) return;
    std::string_view control = body.substr(0, semi);
    std::string_view message = body.substr(semi + 1);
    bool our_id = false;
    const std::string id = "i=" + std::to_string(QUERY_IMAGE_ID);
    for (size_t pos = 0; pos <= control.size();) {
        size_t comma = control.find(',', pos);
        if (comma == std::string_view::npos) comma = control.size();
        if (control.substr(pos, comma - pos) == id) our_id = true;
        pos = comma + 1;
    }
    if (our_id && message.substr(0, 2) == "OK" && !answers_.attributes) answers_.kitty = true;
}

namespace {

// The parts of s between the separators.
template <typename F>
void for_each_part(std::string_view s, char separator, F&& f) {
    for (size_t pos = 0;;) {
        size_t end = s.find(separator, pos);
        if (end == std::string_view::npos) end = s.size();
        f(s.substr(pos, end - pos));
        if (end == s.size()) return;
        pos = end + 1;
    }
}

bool is_number(std::string_view s, int value) { return s == std::to_string(value); }

// True when the SGR string of a DECRQSS answer ("0;38:2::10:20:30m") holds the probe colour as a
// direct foreground colour: in the colon form, with or without the colour space's place, or in
// the older semicolon form. A terminal that took the colour for one of its table's, or dropped
// it, does not show it.
bool holds_probe_colour(std::string_view sgr) {
    if (!sgr.empty() && sgr.back() == 'm') sgr.remove_suffix(1);
    std::string_view parts[40];
    int n = 0;
    for_each_part(sgr, ';', [&](std::string_view p) {
        if (n < 40) parts[n++] = p;
    });
    auto is_rgb = [](std::string_view r, std::string_view g, std::string_view b) {
        return is_number(r, StartupProbe::PROBE_R) && is_number(g, StartupProbe::PROBE_G) &&
               is_number(b, StartupProbe::PROBE_B);
    };
    for (int i = 0; i < n; ++i) {
        std::string_view sub[8];
        int m = 0;
        bool too_many = false;
        for_each_part(parts[i], ':', [&](std::string_view p) {
            if (m < 8) sub[m++] = p;
            else too_many = true;
        });
        if (!too_many && m >= 5 && sub[0] == "38" && sub[1] == "2") {
            if (m == 5 && is_rgb(sub[2], sub[3], sub[4])) return true;
            if (m == 6 && is_rgb(sub[3], sub[4], sub[5])) return true;
        }
        if (parts[i] == "38" && i + 4 < n && parts[i + 1] == "2" &&
            is_rgb(parts[i + 2], parts[i + 3], parts[i + 4]))
            return true;
    }
    return false;
}

}  // namespace

void StartupProbe::finish_dcs() {
    if (answers_.attributes) return;
    if (dcs_kind_ == '$') {
        // DECRQSS: the pen as the terminal holds it. Whatever the status says, only the colour
        // coming back whole counts.
        if (holds_probe_colour(body_)) answers_.sgr_direct = true;
    } else if (dcs_kind_ == '+') {
        // XTGETTCAP: "1+r524742" or "1+r524742=<value>" where the capability is there.
        std::string_view body(body_);
        if (dcs_status_ == 1 && body.substr(0, 6) == "524742" &&
            (body.size() == 6 || body[6] == '=' || body[6] == ';'))
            answers_.tcap_rgb = true;
    }
}

void StartupProbe::finish_csi(uint8_t final_byte, std::string& keys) {
    // held_ is ESC [ body final.
    std::string_view body(held_);
    body = body.substr(2, body.size() - 3);
    const bool private_marker = !body.empty() && body[0] == '?';
    if (private_marker) body.remove_prefix(1);
    Params p;
    if (!parse_params(body, p)) {
        give_back(keys);
        return;
    }
    if (private_marker && final_byte == 'c') {
        // Primary device attributes: the class, then one number per feature; 4 is sixel.
        answers_.attributes = true;
        for (int i = 1; i < p.n; ++i)
            if (p.v[i] == 4) answers_.sixel = true;
        done_ = true;
    } else if (private_marker && final_byte == 'S' && p.n >= 3) {
        // Graphics attributes: item, status (0 = success), value(s).
        if (p.v[0] == 1 && p.v[1] == 0) answers_.color_registers = p.v[2];
        if (p.v[0] == 2 && p.v[1] == 0 && p.n >= 4) {
            answers_.sixel_max_w = p.v[2];
            answers_.sixel_max_h = p.v[3];
        }
    } else if (!private_marker && final_byte == 't' && p.n == 3 && p.v[0] == 4) {
        answers_.window_h = p.v[1];
        answers_.window_w = p.v[2];
    } else if (!private_marker && final_byte == 't' && p.n == 3 && p.v[0] == 6) {
        answers_.cell_h = p.v[1];
        answers_.cell_w = p.v[2];
    } else {
        give_back(keys);  // a key (arrows, function keys) or an answer to nobody's question
        return;
    }
    held_.clear();
    state_ = State::ground;
}

namespace {

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point then) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

// One round of questions: written at once, then the answers read until the round ends or the
// bound, counted from when the questions went out, has passed.
TerminalAnswers ask(StartupProbe probe, int key_fd, int draw_fd, std::string& keys) {
    if (!write_all(draw_fd, probe.query())) return {};
    const Clock::time_point first = Clock::now();
    while (!probe.done()) {
        const int ms = ms_since(first);
        probe.elapsed(ms, keys);
        if (probe.done()) break;
        struct pollfd p {key_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, StartupProbe::TIMEOUT_MS - ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the bound, checked above
        if (ready < 0 || !(p.revents & POLLIN)) break;  // the terminal is gone
        uint8_t buf[256];
        const ssize_t n = ::read(key_fd, buf, sizeof buf);
        if (n > 0) {
            probe.feed(buf, static_cast<size_t>(n), keys);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    // Ended early (no more input): what was held back as a possible answer is keys after all.
    probe.elapsed(StartupProbe::TIMEOUT_MS, keys);
    return probe.answers();
}

}  // namespace

StartupFindings detect_terminal(int key_fd, int draw_fd, const TermSize& size,
                                const Environment& env, std::string& keys) {
    const GraphicsRequest graphics = graphics_request(env);
    const ColourRequest colour = colour_request(env);
    const bool pixels_known = size.xpixel > 0 && size.ypixel > 0;
    TerminalAnswers answers;
    if (key_fd >= 0 && draw_fd >= 0) {
        const Questions first =
            first_questions(graphics, colour, multiplexer(env), pixels_known);
        if (first.any()) {
            answers = ask(StartupProbe::ask(first), key_fd, draw_fd, keys);
            if (sixel_round_needed(graphics, answers)) {
                Questions second;
                second.sixel = true;
                const TerminalAnswers more =
                    ask(StartupProbe::ask(second), key_fd, draw_fd, keys);
                answers.color_registers = more.color_registers;
                answers.sixel_max_w = more.sixel_max_w;
                answers.sixel_max_h = more.sixel_max_h;
            }
        }
    }
    StartupFindings found;
    found.depth = choose_depth(colour, answers);
    if (draw_fd < 0) return found;
    found.graphics.mode = choose_graphics(graphics, answers);
    found.graphics.cell = cell_pixels(size.cols, size.rows, size.xpixel, size.ypixel, answers);
    if (answers.sixel_max_w > 0 && answers.sixel_max_h > 0) {
        found.graphics.max_w = answers.sixel_max_w;
        found.graphics.max_h = answers.sixel_max_h;
    }
    return found;
}

}  // namespace term
