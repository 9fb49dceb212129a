// Finding out whether the terminal shows kitty images or sixels: the environment's choice, the
// questions, and the parser that takes the answers out of the keyboard stream.
#include "platform/term/image/detect.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace pc::term {

namespace {

constexpr uint8_t ESC = 0x1b;

// Longest CSI answer kept while it may still be a key; ours are all far shorter.
constexpr size_t MAX_CSI = 64;
// Enough of an APC body to read the image id and "OK"; an error message may be longer.
constexpr size_t MAX_APC_KEPT = 64;

bool starts_with(const char* s, const char* prefix) {
    return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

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

GraphicsRequest graphics_request(const char* vexora_graphics, const char* tmux, const char* term) {
    if (vexora_graphics != nullptr) {
        if (std::strcmp(vexora_graphics, "kitty") == 0) return GraphicsRequest::kitty;
        if (std::strcmp(vexora_graphics, "sixel") == 0) return GraphicsRequest::sixel;
        if (std::strcmp(vexora_graphics, "blocks") == 0) return GraphicsRequest::blocks;
    }
    // tmux sets TMUX in its panes; both multiplexers name themselves in TERM, which also reaches
    // a program started over ssh from inside one.
    if (tmux != nullptr && tmux[0] != '\0') return GraphicsRequest::blocks;
    if (starts_with(term, "screen") || starts_with(term, "tmux")) return GraphicsRequest::blocks;
    return GraphicsRequest::detect;
}

GraphicsMode choose_graphics(GraphicsRequest request, const GraphicsAnswers& answers) {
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

bool sixel_needs_registers(const GraphicsAnswers& answers) {
    return answers.sixel && answers.color_registers > 0 &&
           answers.color_registers < SIXEL_REGISTERS_WANTED;
}

void take_more_registers(GraphicsAnswers& answers, const GraphicsAnswers& more) {
    if (more.color_registers > 0) answers.color_registers = more.color_registers;
}

CellPixels cell_pixels(int cols, int rows, int ws_xpixel, int ws_ypixel,
                       const GraphicsAnswers& answers) {
    if (cols <= 0 || rows <= 0) return {};
    if (ws_xpixel > 0 && ws_ypixel > 0) return {ws_xpixel / cols, ws_ypixel / rows};
    if (answers.window_w > 0 && answers.window_h > 0)
        return {answers.window_w / cols, answers.window_h / rows};
    if (answers.cell_w > 0 && answers.cell_h > 0) return {answers.cell_w, answers.cell_h};
    return {};
}

GraphicsProbe GraphicsProbe::start(bool ask_pixels) {
    std::string q;
    // A 1x1 RGB image sent directly (one pixel, base64), action query: a terminal with the kitty
    // protocol checks it and answers without storing it; others ignore the APC string.
    q += "\x1b_Gi=" + std::to_string(QUERY_IMAGE_ID) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    // xterm's graphics attributes: the number of sixel colour registers and the largest sixel.
    q += "\x1b[?1;1S\x1b[?2;1S";
    if (ask_pixels) {
        // The text area in pixels, and one cell: xterm refuses the first by default but gives
        // the second.
        q += "\x1b[14t\x1b[16t";
    }
    q += "\x1b[c";
    return GraphicsProbe(std::move(q));
}

GraphicsProbe GraphicsProbe::more_registers(int registers) {
    return GraphicsProbe("\x1b[?1;3;" + std::to_string(registers) + "S\x1b[c");
}

void GraphicsProbe::feed(const uint8_t* data, size_t n, std::string& keys) {
    size_t i = 0;
    for (; i < n && !done_; ++i) step(data[i], keys);
    keys.append(reinterpret_cast<const char*>(data + i), n - i);
}

void GraphicsProbe::elapsed(int ms, std::string& keys) {
    if (done_ || ms < TIMEOUT_MS) return;
    // A started CSI or ESC may be a key the user typed (an arrow, Alt+letter): the key decoder
    // gets it. An APC body is a cut-off image-protocol answer and means nothing as keys.
    if (state_ == State::escape || state_ == State::apc_start || state_ == State::csi)
        give_back(keys);
    state_ = State::ground;
    held_.clear();
    done_ = true;
}

void GraphicsProbe::give_back(std::string& keys) {
    keys += held_;
    held_.clear();
    state_ = State::ground;
}

void GraphicsProbe::step(uint8_t byte, std::string& keys) {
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
                apc_.clear();
                state_ = State::apc;
            } else {
                give_back(keys);
                step(byte, keys);
            }
            return;
        case State::apc:
            if (byte == ESC) {
                state_ = State::apc_escape;
            } else if (apc_.size() < MAX_APC_KEPT) {
                apc_ += static_cast<char>(byte);
            }
            return;
        case State::apc_escape:
            finish_apc();
            state_ = State::ground;
            // ESC \ ends the string; any other byte after ESC ends it too and counts on its own.
            if (byte != '\\') step(byte, keys);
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

void GraphicsProbe::finish_apc() {
    // "i=31;OK" (keys, then the message). An error message means the terminal knows the protocol
    // but cannot show this image, which is no use for drawing either.
    std::string_view body(apc_);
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

void GraphicsProbe::finish_csi(uint8_t final_byte, std::string& keys) {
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

// One round of questions: written at once, then the answers read until the round ends.
GraphicsAnswers ask(GraphicsProbe probe, int key_fd, int draw_fd, std::string& keys) {
    using Clock = std::chrono::steady_clock;
    if (!write_all(draw_fd, probe.query())) return {};
    const Clock::time_point sent = Clock::now();
    while (!probe.done()) {
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
        probe.elapsed(ms, keys);
        if (probe.done()) break;
        struct pollfd p {key_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, GraphicsProbe::TIMEOUT_MS - ms);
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
    probe.elapsed(GraphicsProbe::TIMEOUT_MS, keys);
    return probe.answers();
}

}  // namespace

GraphicsSetup detect_graphics(int key_fd, int draw_fd, const TermSize& size,
                              const char* vexora_graphics, const char* tmux, const char* term,
                              std::string& keys) {
    GraphicsSetup setup;
    const GraphicsRequest request = graphics_request(vexora_graphics, tmux, term);
    if (request == GraphicsRequest::blocks || draw_fd < 0) return setup;
    const bool pixels_known = size.xpixel > 0 && size.ypixel > 0;
    GraphicsAnswers answers;
    // With an override and the window's pixels known there is nothing to ask.
    if (key_fd >= 0 && (request == GraphicsRequest::detect || !pixels_known)) {
        answers = ask(GraphicsProbe::start(!pixels_known), key_fd, draw_fd, keys);
        if (request != GraphicsRequest::kitty && !answers.kitty && sixel_needs_registers(answers)) {
            take_more_registers(answers, ask(GraphicsProbe::more_registers(SIXEL_REGISTERS_WANTED),
                                             key_fd, draw_fd, keys));
        }
    }
    setup.mode = choose_graphics(request, answers);
    setup.cell = cell_pixels(size.cols, size.rows, size.xpixel, size.ypixel, answers);
    setup.max_w = answers.sixel_max_w;
    setup.max_h = answers.sixel_max_h;
    return setup;
}

}  // namespace pc::term
