// What a terminal sends, cut into escape sequences: the one reading of its bytes that both the
// key decoder and the start-up questions are built on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace term {

enum class TokenKind : uint8_t {
    byte,     // one byte outside any sequence: a character, a byte of a UTF-8 one, a control code
    escape,   // ESC on its own: nothing followed it within its timeout, or another ESC did
    alt,      // ESC and one byte that begins no sequence: that key typed with Alt
    csi,      // ESC [, parameter and intermediate bytes, a final byte
    ss3,      // ESC O, digits (an old xterm's modifier), a final byte
    string,   // ESC P, ESC ], ESC ^ or ESC _ (DCS, OSC, PM, APC), a body, then ST or BEL
    dropped,  // a sequence cut short or too long: nothing of it counts
};

// Why a sequence was dropped.
enum class Drop : uint8_t {
    interrupted,  // an ESC began another sequence, or a control byte came inside this one
    late,         // nothing came within its timeout, or the reader stopped waiting (cut())
    too_long,     // more parameter or body bytes than the bounds allow
};

// One token. It points into the tokenizer and holds only while the sink has it.
struct Token {
    TokenKind kind = TokenKind::byte;
    // byte: the byte. alt: the byte after ESC. csi, ss3: the final byte. string: the byte after
    // ESC that began it (P, ], ^ or _). dropped: the byte after ESC that began it ([, O, P, ],
    // ^ or _), 0 for an ESC alone.
    uint8_t final = 0;
    // dropped only (others leave them as they were): what was begun (csi, ss3, string; escape
    // for an ESC that a byte beyond ASCII followed), why it was dropped, and for a string
    // whether the last byte that came was an ESC inside it.
    TokenKind begun = TokenKind::byte;
    Drop drop = Drop::interrupted;
    bool after_esc = false;
    // csi: whether a private marker (< = > ?) or an intermediate byte came, which makes it a
    // report or an answer rather than a key; and the first parameter's number (0 where it is
    // absent; at most 9999).
    bool marked = false;
    uint16_t first = 0;

    // Every byte of the token as it came; for a dropped one up to where it was cut, and nothing
    // for one too long.
    std::string_view raw() const { return std::string_view(bytes, raw_size); }
    // csi: the parameter and intermediate bytes; ss3: the digits; string: the body. For a
    // dropped sequence as much of them as came, up to the bound.
    std::string_view body() const {
        return body_size ? std::string_view(bytes + 2, body_size) : std::string_view();
    }
    // csi: the raw bytes after ESC [ M (an X10 mouse report: three) and ESC [ [ (the Linux
    // console's F1-F5: one).
    std::string_view extra() const {
        return extra_size ? std::string_view(bytes + 3 + body_size, extra_size)
                          : std::string_view();
    }

    const char* bytes = nullptr;  // ESC (or the byte) first
    uint16_t raw_size = 0;
    uint16_t body_size = 0;   // from bytes + 2
    uint16_t extra_size = 0;  // after the body and the final byte
};

// Fed bytes and told how much time has passed, it hands each token to a sink the moment the token
// is whole: at most two for one byte (a sequence that byte ends, then the byte's own). It never
// reads a clock or a file itself, so its bounds can be tested on both sides.
class Tokenizer {
public:
    // An ESC with nothing after it for this long is the Escape key, not the start of a sequence:
    // as long as common editors wait, so that a key's sequence split by a slow link arrives whole
    // and does not end the run. ESC O and ESC P alone wait as long: they are Alt+Shift+O and P.
    static constexpr int ESC_TIMEOUT_MS = 100;
    // An unfinished longer sequence is given up, and dropped whole, after this long.
    static constexpr int SEQUENCE_TIMEOUT_MS = 250;
    // The most parameter and intermediate bytes of a CSI, and digits of an SS3. A terminal's
    // answers and keys are all far shorter; one longer is dropped whole at its final byte.
    static constexpr int MAX_PARAMETER_BYTES = 64;
    // The most body bytes of a string: enough for every answer read at start. A longer string
    // is dropped whole at its end.
    static constexpr int MAX_STRING_BYTES = 256;

    // True when this byte is a token of its own (a byte outside any sequence) and changes nothing.
    bool passes(uint8_t byte) const { return state_ == State::ground && byte != ESC; }

    // One byte: the tokens it completes go to sink(const Token&), in order.
    template <typename Sink>
    void feed(uint8_t byte, Sink&& sink) {
        if (passes(byte)) {
            const char c = static_cast<char>(byte);
            Token t;
            t.final = byte;
            t.bytes = &c;
            t.raw_size = 1;
            sink(static_cast<const Token&>(t));
            return;
        }
        for (;;) {
            const unsigned step = take(byte);
            if (step & EMIT) sink(static_cast<const Token&>(token_));
            if (!(step & AGAIN)) return;
        }
    }

    // No byte has come for ms milliseconds since the last one: ends, as a token to sink, what
    // is waiting on a timeout it has reached.
    template <typename Sink>
    void elapsed(int ms, Sink&& sink) {
        if (expire(ms)) sink(static_cast<const Token&>(token_));
    }

    // The reader waits no longer: ends whatever is begun as its timeouts would.
    template <typename Sink>
    void cut(Sink&& sink) {
        elapsed(SEQUENCE_TIMEOUT_MS, sink);
    }

    // True while a sequence has begun and not ended.
    bool pending() const { return state_ != State::ground; }
    // While pending: how long after the last byte elapsed() next ends something.
    int timeout_ms() const {
        return state_ == State::esc || state_ == State::dcs_start ||
                       (state_ == State::ss3 && n_ == 2)
                   ? ESC_TIMEOUT_MS
                   : SEQUENCE_TIMEOUT_MS;
    }

private:
    static constexpr uint8_t ESC = 0x1B, BEL = 0x07;
    static constexpr unsigned EMIT = 1, AGAIN = 2;  // take(): a token is out; the byte again

    enum class State : uint8_t {
        ground,      // between tokens
        esc,         // after ESC
        csi,         // after ESC [
        csi_extra,   // the raw bytes after ESC [ M or ESC [ [
        ss3,         // after ESC O
        dcs_start,   // after ESC P: a terminal's answer string, or Alt+Shift+P
        string,      // inside a string, until BEL or ST
        string_esc,  // ESC seen inside a string
        esc_again,   // that ESC began another sequence: the string's drop is out, the ESC next
    };

    static bool is_control(uint8_t byte) { return byte < 0x20 || byte >= 0x7F; }

    unsigned take(uint8_t byte);
    bool expire(int ms);
    unsigned after_esc(uint8_t byte);
    unsigned in_csi(uint8_t byte);
    unsigned in_ss3(uint8_t byte);
    unsigned in_string(uint8_t byte);
    void begin(State state, TokenKind kind, uint8_t introducer);
    unsigned begin_escape() {
        state_ = State::esc;
        begun_ = TokenKind::escape;
        introducer_ = 0;
        n_ = 1;
        return 0;
    }
    // Appends a body byte to the raw bytes while the body is within its bound.
    void keep(uint8_t byte, int bound);
    // The body so far, for a drop.
    int body_so_far() const;
    // Every field of the token; the state back to ground.
    unsigned out(TokenKind kind, uint8_t final, const char* bytes, int raw_size, int body_size,
                 int extra_size);
    // The sequence ends as kind, whose body ended at body_end_.
    unsigned emit(TokenKind kind, uint8_t final);
    // An ESC alone, or ESC and one byte.
    unsigned emit_short(TokenKind kind, uint8_t final) { return out(kind, final, raw_, n_, 0, 0); }
    unsigned drop(Drop why);

    State state_ = State::ground;
    TokenKind begun_ = TokenKind::byte;  // what the pending sequence is, for a drop
    uint8_t introducer_ = 0;             // the byte after its ESC
    uint8_t final_ = 0;                  // csi_extra: the final byte before the raw ones
    bool too_long_ = false;              // the body passed its bound
    // What decides whether '$' ends a CSI (rxvt's shifted editing keys, ESC [ 2 $) or is an
    // intermediate byte: no private marker or intermediate yet, and a first number not 0.
    bool private_ = false;
    bool in_first_ = true;
    uint16_t first_ = 0;
    int extra_left_ = 0;  // csi_extra: raw bytes still to come
    int body_end_ = 0;    // where the body ended in raw_, once it has
    int n_ = 1;           // raw bytes kept
    Token token_;
    // ESC, the introducer, the body at its largest, and ST.
    char raw_[2 + MAX_STRING_BYTES + 2] = {static_cast<char>(ESC)};
};

// ---- The state machine, inline: it runs for every byte the terminal sends.

inline void Tokenizer::begin(State state, TokenKind kind, uint8_t introducer) {
    state_ = state;
    begun_ = kind;
    introducer_ = introducer;
    raw_[1] = static_cast<char>(introducer);
    n_ = 2;
    too_long_ = false;
}

inline void Tokenizer::keep(uint8_t byte, int bound) {
    // The body is the raw bytes after ESC and the introducer.
    if (n_ - 2 < bound)
        raw_[n_++] = static_cast<char>(byte);
    else
        too_long_ = true;
}

inline int Tokenizer::body_so_far() const {
    switch (state_) {
        case State::csi:
        case State::ss3:
        case State::dcs_start:
        case State::string: return n_ - 2;
        case State::csi_extra:
        case State::string_esc: return body_end_ - 2;
        default: return 0;
    }
}

inline unsigned Tokenizer::out(TokenKind kind, uint8_t final, const char* bytes, int raw_size,
                               int body_size, int extra_size) {
    token_.kind = kind;
    token_.final = final;
    token_.marked = false;
    token_.first = 0;
    token_.bytes = bytes;
    token_.raw_size = static_cast<uint16_t>(raw_size);
    token_.body_size = static_cast<uint16_t>(body_size);
    token_.extra_size = static_cast<uint16_t>(extra_size);
    state_ = State::ground;
    return EMIT;
}

inline unsigned Tokenizer::emit(TokenKind kind, uint8_t final) {
    if (kind != TokenKind::csi) return out(kind, final, raw_, n_, body_end_ - 2, 0);
    // A CSI's final byte follows its body, then any raw bytes.
    out(kind, final, raw_, n_, body_end_ - 2, n_ - body_end_ - 1);
    token_.marked = private_;
    token_.first = first_;
    return EMIT;
}

// Rare, and kept out of the per-byte path that the key decoder has inline.
[[gnu::noinline]] inline unsigned Tokenizer::drop(Drop why) {
    const bool after_esc = why == Drop::late && state_ == State::string_esc;
    out(TokenKind::dropped, introducer_, raw_, too_long_ ? 0 : n_, body_so_far(), 0);
    token_.begun = begun_;
    token_.drop = too_long_ ? Drop::too_long : why;
    token_.after_esc = after_esc;
    return EMIT;
}

inline unsigned Tokenizer::take(uint8_t byte) {
    // What most bytes of a sequence meet, before the others: an ESC that begins one, a CSI's
    // parameters, a string's body.
    if (state_ == State::ground && byte == ESC) return begin_escape();
    if (state_ == State::csi) return in_csi(byte);
    if (state_ == State::string) return in_string(byte);
    if (state_ == State::esc) return after_esc(byte);
    switch (state_) {
        case State::ground:
            if (byte == ESC) return begin_escape();
            raw_[1] = static_cast<char>(byte);  // a byte that a sequence cut short left over
            return out(TokenKind::byte, byte, raw_ + 1, 1, 0, 0);
        case State::esc: return after_esc(byte);
        case State::esc_again: begin_escape(); return after_esc(byte);
        case State::csi: return in_csi(byte);
        case State::csi_extra:
            raw_[n_++] = static_cast<char>(byte);
            return --extra_left_ == 0 ? emit(TokenKind::csi, final_) : 0;
        case State::ss3: return in_ss3(byte);
        case State::dcs_start:
            // A terminal's answer (DECRQSS, XTGETTCAP) goes on with its status digit, $ or +;
            // anything else after ESC P was Alt+Shift+P, and the byte is one of its own.
            if ((byte >= '0' && byte <= '9') || byte == '$' || byte == '+') {
                state_ = State::string;
                keep(byte, MAX_STRING_BYTES);
                return 0;
            }
            return emit_short(TokenKind::alt, 'P') | AGAIN;
        case State::string: return in_string(byte);
        case State::string_esc:
            if (byte == '\\') {
                raw_[n_++] = '\\';
                return too_long_ ? drop(Drop::too_long) : emit(TokenKind::string, introducer_);
            }
            // A byte beyond ASCII after the ESC: the ESC begins nothing and goes with the string.
            if (byte >= 0x80) return drop(Drop::interrupted) | AGAIN;
            // Any other byte after the ESC: the string was cut short, and the ESC begins what
            // comes next.
            --n_;
            drop(Drop::interrupted);
            state_ = State::esc_again;
            return EMIT | AGAIN;
    }
    return 0;
}

inline unsigned Tokenizer::after_esc(uint8_t byte) {
    switch (byte) {
        case '[':
            begin(State::csi, TokenKind::csi, byte);
            private_ = false;
            in_first_ = true;
            first_ = 0;
            return 0;
        case 'O': begin(State::ss3, TokenKind::ss3, byte); return 0;
        // Strings. ESC X would begin one too, but it is far more often Alt+Shift+X; ESC P is a
        // string only where an answer's next byte follows.
        case ']':
        case '^':
        case '_': begin(State::string, TokenKind::string, byte); return 0;
        case 'P': begin(State::dcs_start, TokenKind::string, byte); return 0;
        // ESC ESC: the first was the Escape key, the second may begin something.
        case ESC: return emit_short(TokenKind::escape, 0) | AGAIN;
        default: break;
    }
    // Alt with a character beyond ASCII is no key: the ESC goes, the character stays.
    if (byte >= 0x80) return drop(Drop::interrupted) | AGAIN;
    raw_[1] = static_cast<char>(byte);
    n_ = 2;
    return emit_short(TokenKind::alt, byte);
}

inline unsigned Tokenizer::in_csi(uint8_t byte) {
    if (byte >= '0' && byte <= '9') {  // the common parameter bytes first
        if (in_first_ && first_ < 1000) first_ = static_cast<uint16_t>(first_ * 10 + (byte - '0'));
        keep(byte, MAX_PARAMETER_BYTES);
        return 0;
    }
    // An ESC or a control byte cuts the sequence short; the byte is one of its own.
    if (byte == ESC || is_control(byte)) return drop(Drop::interrupted) | AGAIN;
    if (n_ == 2 && (byte == 'M' || byte == '[')) {
        // An X10 mouse report carries three raw bytes after ESC [ M; the Linux console's F1-F5
        // are ESC [ [ and a letter.
        body_end_ = n_;
        raw_[n_++] = static_cast<char>(byte);
        final_ = byte;
        extra_left_ = byte == 'M' ? 3 : 1;
        state_ = State::csi_extra;
        return 0;
    }
    if (byte >= 0x3A && byte <= 0x3F) {  // the other parameter bytes
        if (byte >= '<')
            private_ = true;
        else if (byte == ';' || byte == ':')
            in_first_ = false;
        keep(byte, MAX_PARAMETER_BYTES);
        return 0;
    }
    // rxvt ends its shifted editing keys with '$' (ESC [ 2 $); elsewhere '$' is an intermediate.
    if (byte <= 0x2F && !(byte == '$' && !private_ && first_ > 0)) {
        private_ = true;
        keep(byte, MAX_PARAMETER_BYTES);
        return 0;
    }
    if (too_long_) return drop(Drop::too_long);
    body_end_ = n_;
    raw_[n_++] = static_cast<char>(byte);
    return emit(TokenKind::csi, byte);
}

inline unsigned Tokenizer::in_ss3(uint8_t byte) {
    if (byte >= '0' && byte <= '9') {  // an old xterm's modifier, as in ESC O 5 A
        keep(byte, MAX_PARAMETER_BYTES);
        return 0;
    }
    if (byte == ESC || is_control(byte)) return drop(Drop::interrupted) | AGAIN;
    if (too_long_) return drop(Drop::too_long);
    body_end_ = n_;
    raw_[n_++] = static_cast<char>(byte);
    return emit(TokenKind::ss3, byte);
}

inline unsigned Tokenizer::in_string(uint8_t byte) {
    if (byte == BEL) {
        if (too_long_) return drop(Drop::too_long);
        body_end_ = n_;
        raw_[n_++] = static_cast<char>(byte);
        return emit(TokenKind::string, introducer_);
    }
    if (byte == ESC) {  // ST, or the start of what cuts the string short
        body_end_ = n_;
        raw_[n_++] = static_cast<char>(ESC);
        state_ = State::string_esc;
        return 0;
    }
    keep(byte, MAX_STRING_BYTES);
    return 0;
}

inline bool Tokenizer::expire(int ms) {
    switch (state_) {
        case State::ground: return false;
        case State::esc:
            if (ms < ESC_TIMEOUT_MS) return false;
            emit_short(TokenKind::escape, 0);
            return true;
        case State::dcs_start:
            if (ms < ESC_TIMEOUT_MS) return false;
            emit_short(TokenKind::alt, 'P');
            return true;
        case State::ss3:
            if (n_ == 2) {
                if (ms < ESC_TIMEOUT_MS) return false;
                emit_short(TokenKind::alt, 'O');
                return true;
            }
            break;
        default: break;
    }
    if (ms < SEQUENCE_TIMEOUT_MS) return false;
    drop(Drop::late);
    return true;
}

}  // namespace term
