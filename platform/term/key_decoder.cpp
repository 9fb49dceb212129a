// Terminal bytes to PC key codes.
#include "platform/term/key_decoder.h"

namespace term {

namespace {

constexpr uint8_t ESC = 0x1B;

// PC scan codes of the keys without a character.
constexpr uint8_t SC_HOME = 71, SC_UP = 72, SC_PGUP = 73, SC_LEFT = 75, SC_RIGHT = 77,
                  SC_END = 79, SC_DOWN = 80, SC_PGDN = 81, SC_INSERT = 82, SC_DELETE = 83,
                  SC_F1 = 59, SC_F11 = 133, SC_F12 = 134;

// The scan code of each letter key, A to Z, as a PC keyboard reports it with Alt held.
constexpr uint8_t LETTER_SCAN[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

bool is_letter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

int scan(uint8_t code, uint8_t* out) {
    out[0] = 0;
    out[1] = code;
    return 2;
}

int one(uint8_t code, uint8_t* out) {
    out[0] = code;
    return 1;
}

// The letter finals that CSI and SS3 share: arrows, Home, End and F1-F4. 0 for none.
uint8_t cursor_key(uint8_t final_byte) {
    switch (final_byte) {
        case 'A': case 'a': return SC_UP;     // lower case: rxvt with Shift (CSI) or Ctrl (SS3)
        case 'B': case 'b': return SC_DOWN;
        case 'C': case 'c': return SC_RIGHT;
        case 'D': case 'd': return SC_LEFT;
        case 'H': return SC_HOME;
        case 'F': return SC_END;
        case 'P': return SC_F1;
        case 'Q': return SC_F1 + 1;
        case 'R': return SC_F1 + 2;
        case 'S': return SC_F1 + 3;
        default: return 0;
    }
}

// The keys of the "CSI number ~" family (VT220 and xterm; 7 and 8 are rxvt's Home and End).
uint8_t tilde_key(int number) {
    switch (number) {
        case 1: case 7: return SC_HOME;
        case 2: return SC_INSERT;
        case 3: return SC_DELETE;
        case 4: case 8: return SC_END;
        case 5: return SC_PGUP;
        case 6: return SC_PGDN;
        case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(SC_F1 + number - 11);
        case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(SC_F1 + number - 12);
        case 23: return SC_F11;
        case 24: return SC_F12;
        default: return 0;
    }
}

// The numeric keypad in application mode sends ESC O and a letter for each key's character.
uint8_t keypad_char(uint8_t final_byte) {
    if (final_byte >= 'p' && final_byte <= 'y') return static_cast<uint8_t>('0' + final_byte - 'p');
    switch (final_byte) {
        case 'M': return 13;
        case 'j': return '*';
        case 'k': return '+';
        case 'm': return '-';
        case 'n': return '.';
        case 'o': return '/';
        case 'X': return '=';
        default: return 0;
    }
}

}  // namespace

int KeyDecoder::feed(uint8_t byte, uint8_t* out) {
    switch (state_) {
        case State::ground: return ground(byte, out);
        case State::esc: return after_esc(byte, out);
        case State::csi: return in_csi(byte, out);
        case State::linux_fkey:
            state_ = State::ground;
            if (byte >= 'A' && byte <= 'E') return scan(static_cast<uint8_t>(SC_F1 + byte - 'A'), out);
            return 0;
        case State::ss3: return in_ss3(byte, out);
        case State::dcs_start:
            // A terminal's answer (DECRQSS, XTGETTCAP) goes on with its status digit, $ or +.
            if ((byte >= '0' && byte <= '9') || byte == '$' || byte == '+') {
                state_ = State::string;
                return 0;
            }
            return alt_shift_p_then(byte, out);
        case State::string:
            if (byte == 0x07) state_ = State::ground;
            if (byte == ESC) state_ = State::string_esc;
            return 0;
        case State::string_esc:
            // ESC backslash ends the string; any other ESC starts a new sequence.
            if (byte == '\\') {
                state_ = State::ground;
                return 0;
            }
            state_ = State::esc;
            return after_esc(byte, out);
        case State::mouse:
            if (--remaining_ == 0) state_ = State::ground;
            return 0;
        case State::utf8:
            if (byte >= 0x80 && byte <= 0xBF) {
                if (--remaining_ == 0) state_ = State::ground;  // a character beyond ASCII: no key
                return 0;
            }
            return restart(byte, out);
    }
    return 0;
}

int KeyDecoder::alt_shift_p_then(uint8_t byte, uint8_t* out) {
    int n = scan(LETTER_SCAN['p' - 'a'], out);
    return n + restart(byte, out + n);
}

int KeyDecoder::restart(uint8_t byte, uint8_t* out) {
    state_ = State::ground;
    return ground(byte, out);
}

int KeyDecoder::ground(uint8_t byte, uint8_t* out) {
    if (byte == ESC) {
        state_ = State::esc;
        return 0;
    }
    if (byte >= 0x80) {
        // Lead bytes of two, three and four byte characters; anything else is a stray byte.
        if (byte >= 0xC2 && byte <= 0xDF) remaining_ = 1;
        else if (byte >= 0xE0 && byte <= 0xEF) remaining_ = 2;
        else if (byte >= 0xF0 && byte <= 0xF4) remaining_ = 3;
        else return 0;
        state_ = State::utf8;
        return 0;
    }
    switch (byte) {
        case 0x00: return 0;        // Ctrl+Space: a PC sends nothing for it
        case '\r': case '\n': return one(13, out);
        case 0x7F: case 0x08: return one(8, out);
        default: return one(byte, out);  // characters, Tab and the Ctrl+letter codes, as on a PC
    }
}

int KeyDecoder::after_esc(uint8_t byte, uint8_t* out) {
    switch (byte) {
        case '[':
            state_ = State::csi;
            first_param_ = 0;
            in_first_param_ = true;
            has_params_ = false;
            private_ = false;
            return 0;
        case 'O':
            state_ = State::ss3;
            ss3_modifier_ = false;
            return 0;
        // Terminal answers and other strings. ESC X would also be one, but it is far more often
        // Alt+Shift+X; ESC P is a string only where an answer's next byte follows.
        case ']': case '^': case '_':
            state_ = State::string;
            return 0;
        case 'P':
            state_ = State::dcs_start;
            return 0;
        case ESC:
            // ESC ESC: the first was the Escape key, the second may begin something.
            return one(27, out);
        default: break;
    }
    if (byte >= 0x80) return restart(byte, out);  // Alt with a character beyond ASCII: no key
    state_ = State::ground;
    if (is_letter(byte)) return scan(LETTER_SCAN[(byte | 0x20) - 'a'], out);
    return 0;  // Alt with a digit, a sign or a control key has no code in this program
}

int KeyDecoder::in_csi(uint8_t byte, uint8_t* out) {
    if (byte == ESC) {  // an interrupted sequence is dropped; the ESC starts a new one
        state_ = State::esc;
        return 0;
    }
    if (byte < 0x20 || byte >= 0x7F) return restart(byte, out);
    if (!has_params_) {
        // X10 mouse reports carry three raw bytes after ESC [ M; the Linux console's function
        // keys are ESC [ [ and a letter.
        if (byte == 'M') {
            state_ = State::mouse;
            remaining_ = 3;
            return 0;
        }
        if (byte == '[') {
            state_ = State::linux_fkey;
            return 0;
        }
    }
    if (byte >= 0x30 && byte <= 0x3F) {  // parameters
        has_params_ = true;
        if (byte >= '<') private_ = true;
        else if (byte == ';' || byte == ':') in_first_param_ = false;
        else if (in_first_param_ && first_param_ < 1000) first_param_ = first_param_ * 10 + (byte - '0');
        return 0;
    }
    // rxvt ends its shifted editing keys with '$' (ESC [ 2 $); elsewhere '$' is an intermediate.
    if (byte >= 0x20 && byte <= 0x2F && !(byte == '$' && !private_ && first_param_ > 0)) {
        has_params_ = true;
        private_ = true;  // no key of ours has an intermediate byte
        return 0;
    }
    state_ = State::ground;
    return private_ ? 0 : csi_key(byte, out);
}

int KeyDecoder::csi_key(uint8_t final_byte, uint8_t* out) const {
    // '~' is xterm's; '$', '^' and '@' are rxvt's forms of the same keys with Shift and Ctrl.
    if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
        uint8_t code = tilde_key(first_param_);
        return code ? scan(code, out) : 0;
    }
    // Letter finals: the parameters, if any, are "1;modifier"; the lower-case arrows take none.
    bool lower = final_byte >= 'a' && final_byte <= 'd';
    if ((lower && has_params_) || first_param_ > 1) return 0;
    uint8_t code = cursor_key(final_byte);
    return code ? scan(code, out) : 0;
}

int KeyDecoder::in_ss3(uint8_t byte, uint8_t* out) {
    if (byte >= '0' && byte <= '9') {  // an old xterm's modifier, as in ESC O 5 A
        ss3_modifier_ = true;
        return 0;
    }
    if (byte == ESC) {
        state_ = State::esc;
        return 0;
    }
    if (byte < 0x20 || byte >= 0x7F) return restart(byte, out);
    state_ = State::ground;
    if (uint8_t code = cursor_key(byte)) return scan(code, out);
    if (uint8_t c = keypad_char(byte)) return one(c, out);
    return 0;
}

int KeyDecoder::elapsed(int ms, uint8_t* out) {
    switch (state_) {
        case State::ground: return 0;
        case State::esc:
            if (ms < ESC_TIMEOUT_MS) return 0;
            state_ = State::ground;
            return one(27, out);
        case State::dcs_start:
            // ESC P alone is Alt+Shift+P.
            if (ms < ESC_TIMEOUT_MS) return 0;
            state_ = State::ground;
            return scan(LETTER_SCAN['p' - 'a'], out);
        case State::ss3:
            // ESC O alone is Alt+Shift+O.
            if (!ss3_modifier_ && ms >= ESC_TIMEOUT_MS) {
                state_ = State::ground;
                return scan(LETTER_SCAN['o' - 'a'], out);
            }
            break;
        default: break;
    }
    if (ms >= SEQUENCE_TIMEOUT_MS) state_ = State::ground;  // dropped whole, no key
    return 0;
}

}  // namespace term
