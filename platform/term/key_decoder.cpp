// Terminal bytes to PC key codes.
#include "platform/term/key_decoder.h"

#include "platform/pc/pc_keys.h"

namespace term {

namespace {

using pc::SC_DELETE;
using pc::SC_DOWN;
using pc::SC_END;
using pc::SC_F1;
using pc::SC_F11;
using pc::SC_F12;
using pc::SC_HOME;
using pc::SC_INSERT;
using pc::SC_LEFT;
using pc::SC_PGDN;
using pc::SC_PGUP;
using pc::SC_RIGHT;
using pc::SC_UP;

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

// Alt with a letter: 0 and the letter key's scan code, whatever the case.
int alt_letter(uint8_t letter, uint8_t* out) {
    return scan(pc::LETTER_SCAN[(letter | 0x20) - 'a'], out);
}

// The letter finals that CSI and SS3 share: arrows, Home, End and F1-F4. 0 for none.
uint8_t cursor_key(uint8_t final_byte) {
    switch (final_byte) {
        case 'A':
        case 'a': return SC_UP;  // lower case: rxvt with Shift (CSI) or Ctrl (SS3)
        case 'B':
        case 'b': return SC_DOWN;
        case 'C':
        case 'c': return SC_RIGHT;
        case 'D':
        case 'd': return SC_LEFT;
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
        case 1:
        case 7: return SC_HOME;
        case 2: return SC_INSERT;
        case 3: return SC_DELETE;
        case 4:
        case 8: return SC_END;
        case 5: return SC_PGUP;
        case 6: return SC_PGDN;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return static_cast<uint8_t>(SC_F1 + number - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return static_cast<uint8_t>(SC_F1 + number - 12);
        case 23: return SC_F11;
        case 24: return SC_F12;
        default: return 0;
    }
}

// The numeric keypad in application mode sends ESC O and a letter for each key's character.
uint8_t keypad_char(uint8_t final_byte) {
    if (final_byte >= 'p' && final_byte <= 'y') return static_cast<uint8_t>('0' + final_byte - 'p');
    switch (final_byte) {
        case 'M': return pc::KEY_RETURN;
        case 'j': return '*';
        case 'k': return '+';
        case 'm': return '-';
        case 'n': return '.';
        case 'o': return '/';
        case 'X': return '=';
        default: return 0;
    }
}

int csi_key(const Token& t, uint8_t* out) {
    if (t.body_size == 0 && t.final == 'M') return 0;  // an X10 mouse report
    if (t.body_size == 0 && t.final == '[') {          // the Linux console's F1-F5
        const auto letter = static_cast<uint8_t>(t.extra()[0]);
        return letter >= 'A' && letter <= 'E'
                   ? scan(static_cast<uint8_t>(SC_F1 + letter - 'A'), out)
                   : 0;
    }
    if (t.marked) return 0;
    // '~' is xterm's; '$', '^' and '@' are rxvt's forms of the same keys with Shift and Ctrl.
    if (t.final == '~' || t.final == '$' || t.final == '^' || t.final == '@') {
        uint8_t code = tilde_key(t.first);
        return code ? scan(code, out) : 0;
    }
    // Letter finals: the parameters, if any, are "1;modifier"; the lower-case arrows take none.
    bool lower = t.final >= 'a' && t.final <= 'd';
    if ((lower && t.body_size > 0) || t.first > 1) return 0;
    uint8_t code = cursor_key(t.final);
    return code ? scan(code, out) : 0;
}

int ss3_key(uint8_t final_byte, uint8_t* out) {
    if (uint8_t code = cursor_key(final_byte)) return scan(code, out);
    if (uint8_t c = keypad_char(final_byte)) return one(c, out);
    return 0;
}

}  // namespace

int KeyDecoder::feed(uint8_t byte, uint8_t* out) {
    if (tokens_.passes(byte)) return byte_key(byte, out);  // most bytes: a character
    int n = 0;
    tokens_.feed(byte, [&](const Token& t) { n += key(t, out + n); });
    // A sequence begun ends any character begun before it.
    if (tokens_.pending()) utf8_left_ = 0;
    return n;
}

int KeyDecoder::elapsed(int ms, uint8_t* out) {
    int n = 0;
    tokens_.elapsed(ms, [&](const Token& t) { n += key(t, out + n); });
    if (ms >= SEQUENCE_TIMEOUT_MS) utf8_left_ = 0;  // a character never finished: dropped
    return n;
}

int KeyDecoder::key(const Token& t, uint8_t* out) {
    if (t.kind == TokenKind::byte) return byte_key(t.final, out);
    utf8_left_ = 0;
    switch (t.kind) {
        case TokenKind::escape: return one(pc::KEY_ESCAPE, out);
        // Alt with a digit, a sign or a control key has no code in this program.
        case TokenKind::alt: return is_letter(t.final) ? alt_letter(t.final, out) : 0;
        case TokenKind::csi: return csi_key(t, out);
        case TokenKind::ss3: return ss3_key(t.final, out);
        default: return 0;  // terminal answers and other strings; whatever was dropped
    }
}

int KeyDecoder::byte_key(uint8_t byte, uint8_t* out) {
    if (utf8_left_ > 0 && byte >= 0x80 && byte <= 0xBF) {
        --utf8_left_;  // a character beyond ASCII: no key
        return 0;
    }
    utf8_left_ = 0;
    if (byte >= 0x80) {
        // Lead bytes of two, three and four byte characters; anything else is a stray byte.
        if (byte >= 0xC2 && byte <= 0xDF)
            utf8_left_ = 1;
        else if (byte >= 0xE0 && byte <= 0xEF)
            utf8_left_ = 2;
        else if (byte >= 0xF0 && byte <= 0xF4)
            utf8_left_ = 3;
        return 0;
    }
    switch (byte) {
        case 0x00: return 0;  // Ctrl+Space: a PC sends nothing for it
        case '\r':
        case '\n': return one(pc::KEY_RETURN, out);
        case 0x7F:
        case 0x08: return one(pc::KEY_BACKSPACE, out);
        default: return one(byte, out);  // characters, Tab and the Ctrl+letter codes, as on a PC
    }
}

}  // namespace term
