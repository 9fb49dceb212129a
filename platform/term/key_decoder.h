// Terminal bytes to PC key codes: the one place where a terminal's keys become the program's.
#pragma once

#include <cstdint>

#include "platform/term/tokenizer.h"

namespace term {

// Turns the bytes a terminal sends into the codes a PC keyboard gives: characters as they are,
// keys without a character as 0 and then the PC scan code. It is fed bytes and told how much
// time has passed; it never reads a clock or a file itself, so its timeouts can be tested. The
// escape sequences are the tokenizer's; characters beyond ASCII are read here and give no key.
class KeyDecoder {
public:
    // A lone ESC becomes the Escape key, and an unfinished sequence is dropped, after the
    // tokenizer's timeouts.
    static constexpr int ESC_TIMEOUT_MS = Tokenizer::ESC_TIMEOUT_MS;
    static constexpr int SEQUENCE_TIMEOUT_MS = Tokenizer::SEQUENCE_TIMEOUT_MS;
    // No byte and no timeout ever completes more codes than this (Alt+Shift+P and a letter).
    static constexpr int MAX_CODES = 3;

    // Decodes one byte. The codes of the key it completes, if any, go to out; returns how many.
    // (All of the tokenizer and the decoding inline: it runs for every byte.)
    [[gnu::flatten]] int feed(uint8_t byte, uint8_t* out);
    // No byte has come for ms milliseconds since the last one: ends what is waiting on a timeout.
    // Returns the number of codes written to out.
    int elapsed(int ms, uint8_t* out);
    // True while a sequence or a character has begun and not ended: the caller should keep
    // telling the time.
    bool pending() const { return tokens_.pending() || utf8_left_ > 0; }
    // While pending: how long after the last byte elapsed() next ends something.
    int timeout_ms() const {
        return tokens_.pending() ? tokens_.timeout_ms() : SEQUENCE_TIMEOUT_MS;
    }

private:
    // The codes of one token, written to out; returns how many.
    int key(const Token& token, uint8_t* out);
    int byte_key(uint8_t byte, uint8_t* out);

    Tokenizer tokens_;
    int utf8_left_ = 0;  // continuation bytes still to come of a character beyond ASCII
};

}  // namespace term
