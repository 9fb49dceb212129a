// The questions asked at start, and the reading of the answers.
#include "platform/term/probe/questions.h"

#include <array>

namespace term {

namespace {

constexpr char ESC = 0x1b;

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
            if (m < 8)
                sub[m++] = p;
            else
                too_many = true;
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

// A string answer of DCS form: "1$r..." (DECRQSS) or "1+r..." (XTGETTCAP): at most two status
// digits, the kind, r, then the answer itself.
struct DcsAnswer {
    int status = 0;  // 1 valid, 0 not
    char kind = 0;   // '$' or '+'
    std::string_view rest;
};
bool dcs_answer(std::string_view body, DcsAnswer& out) {
    size_t i = 0;
    out.status = 0;
    while (i < body.size() && i < 2 && body[i] >= '0' && body[i] <= '9')
        out.status = out.status * 10 + (body[i++] - '0');
    if (i + 1 >= body.size() || (body[i] != '$' && body[i] != '+') || body[i + 1] != 'r')
        return false;
    out.kind = body[i];
    out.rest = body.substr(i + 2);
    return true;
}

// True when a string of the terminal's is shaped as an answer to one of ours: a kitty answer
// (APC G...) or a DCS answer.
bool answer_shaped(uint8_t introducer, std::string_view body) {
    DcsAnswer unused;
    return (introducer == '_' && !body.empty() && body[0] == 'G') ||
           (introducer == 'P' && dcs_answer(body, unused));
}

// What makes the key decoder see the same sequence still under way, so that the rest of it,
// still to come, is dropped there too: its introducer (a DCS with the '$' that makes it one),
// and the ESC inside it where the round ended just after one.
std::string under_way(const Token& t) {
    std::string s{ESC, static_cast<char>(t.final)};
    if (t.final == 'P') s += '$';
    if (t.after_esc) s += ESC;
    return s;
}

}  // namespace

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
    for (; i < n && !done_; ++i)
        tokens_.feed(data[i], [&](const Token& t) { take(t, false, keys); });
    keys.append(reinterpret_cast<const char*>(data + i), n - i);
}

void StartupProbe::elapsed(int ms, std::string& keys) {
    if (done_ || ms < TIMEOUT_MS) return;
    tokens_.cut([&](const Token& t) { take(t, true, keys); });
    done_ = true;
}

void StartupProbe::take(const Token& t, bool at_bound, std::string& keys) {
    switch (t.kind) {
        case TokenKind::csi:
            if (csi_answer(t)) return;
            break;
        case TokenKind::string:
            if (string_answer(t)) return;
            break;
        case TokenKind::dropped:
            // An answer cut short means nothing as keys, nor does a sequence too long; where
            // the round ends with one begun, the key decoder is told, so that its rest is
            // dropped too. A started CSI or ESC may be a key the user typed (an arrow,
            // Alt+letter): the key decoder gets it.
            if (t.drop == Drop::too_long ||
                (t.begun == TokenKind::string && answer_shaped(t.final, t.body()))) {
                if (at_bound) keys += under_way(t);
                return;
            }
            break;
        default: break;  // typed keys
    }
    keys += t.raw();
}

bool StartupProbe::string_answer(const Token& t) {
    const std::string_view body = t.body();
    if (!answer_shaped(t.final, body)) return false;
    if (t.final == '_') {
        kitty_answer(body.substr(1));
        return true;
    }
    DcsAnswer dcs;
    dcs_answer(body, dcs);
    if (answers_.attributes) return true;
    if (dcs.kind == '$') {
        // DECRQSS: the pen as the terminal holds it. Whatever the status says, only the colour
        // coming back whole counts.
        if (holds_probe_colour(dcs.rest)) answers_.sgr_direct = true;
    } else {
        // XTGETTCAP: "1+r524742" or "1+r524742=<value>" where the capability is there.
        if (dcs.status == 1 && dcs.rest.substr(0, 6) == "524742" &&
            (dcs.rest.size() == 6 || dcs.rest[6] == '=' || dcs.rest[6] == ';'))
            answers_.tcap_rgb = true;
    }
    return true;
}

void StartupProbe::kitty_answer(std::string_view body) {
    // "i=31;OK" (keys, then the message). An error message means the terminal knows the protocol
    // but cannot show this image, which is no use for drawing either.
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

bool StartupProbe::csi_answer(const Token& t) {
    std::string_view body = t.body();
    const bool private_marker = !body.empty() && body[0] == '?';
    if (private_marker) body.remove_prefix(1);
    Params p;
    if (!t.extra().empty() || !parse_params(body, p)) return false;
    if (private_marker && t.final == 'c') {
        // Primary device attributes: the class, then one number per feature; 4 is sixel.
        answers_.attributes = true;
        for (int i = 1; i < p.n; ++i)
            if (p.v[i] == 4) answers_.sixel = true;
        done_ = true;
    } else if (private_marker && t.final == 'S' && p.n >= 3) {
        // Graphics attributes: item, status (0 = success), value(s).
        if (p.v[0] == 1 && p.v[1] == 0) answers_.color_registers = p.v[2];
        if (p.v[0] == 2 && p.v[1] == 0 && p.n >= 4) {
            answers_.sixel_max_w = p.v[2];
            answers_.sixel_max_h = p.v[3];
        }
    } else if (!private_marker && t.final == 't' && p.n == 3 && p.v[0] == 4) {
        answers_.window_h = p.v[1];
        answers_.window_w = p.v[2];
    } else if (!private_marker && t.final == 't' && p.n == 3 && p.v[0] == 6) {
        answers_.cell_h = p.v[1];
        answers_.cell_w = p.v[2];
    } else {
        return false;  // a key (arrows, function keys) or an answer to nobody's question
    }
    return true;
}

}  // namespace term
