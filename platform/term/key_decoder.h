// Terminal bytes to PC key codes: the one place where a terminal's keys become the program's.
#pragma once

#include <cstdint>

namespace term {

// Turns the bytes a terminal sends into the codes a PC keyboard gives: characters as they are,
// keys without a character as 0 and then the PC scan code. It is fed bytes and told how much
// time has passed; it never reads a clock or a file itself, so its timeouts can be tested.
class KeyDecoder {
public:
    // An ESC with nothing after it for this long is the Escape key, not the start of a sequence:
    // as long as common editors wait, so that a key's sequence split by a slow link arrives
    // whole and does not end the run.
    static constexpr int ESC_TIMEOUT_MS = 100;
    // An unfinished longer sequence is given up (and dropped whole) after this long.
    static constexpr int SEQUENCE_TIMEOUT_MS = 250;
    // No byte and no timeout ever completes more codes than this (Alt+Shift+P and a letter).
    static constexpr int MAX_CODES = 3;

    // Decodes one byte. The codes of the key it completes, if any, go to out; returns how many.
    int feed(uint8_t byte, uint8_t* out);
    // No byte has come for ms milliseconds since the last one: ends what is waiting on a timeout.
    // Returns the number of codes written to out.
    int elapsed(int ms, uint8_t* out);
    // True while a sequence has begun and not ended: the caller should keep telling the time.
    bool pending() const { return state_ != State::ground; }
    // While pending: how long after the last byte elapsed() next ends something.
    int timeout_ms() const {
        return state_ == State::esc || state_ == State::dcs_start ||
                       (state_ == State::ss3 && !ss3_modifier_)
                   ? ESC_TIMEOUT_MS
                   : SEQUENCE_TIMEOUT_MS;
    }

private:
    enum class State : uint8_t {
        ground,      // between keys
        esc,         // after ESC
        csi,         // after ESC [
        linux_fkey,  // after ESC [ [ (the Linux console's F1-F5)
        ss3,         // after ESC O
        dcs_start,   // after ESC P: a terminal's answer string, or Alt+Shift+P
        string,      // inside OSC, APC or PM, until BEL or ESC backslash
        string_esc,  // ESC seen inside a string
        mouse,       // the three raw bytes of an X10 mouse report
        utf8,        // continuation bytes of a character beyond ASCII
    };
    int ground(uint8_t byte, uint8_t* out);
    int after_esc(uint8_t byte, uint8_t* out);
    int in_csi(uint8_t byte, uint8_t* out);
    int in_ss3(uint8_t byte, uint8_t* out);
    int csi_key(uint8_t final_byte, uint8_t* out) const;
    // Ends the sequence at byte and decodes that byte afresh.
    int restart(uint8_t byte, uint8_t* out);
    // ESC P was Alt+Shift+P: its code, then byte decoded afresh.
    int alt_shift_p_then(uint8_t byte, uint8_t* out);

    State state_ = State::ground;
    int first_param_ = 0;       // the first CSI parameter, 0 when absent
    bool in_first_param_ = true;
    bool has_params_ = false;   // any parameter or intermediate byte seen
    bool private_ = false;      // a '<', '=', '>' or '?' parameter: a report, never a key
    bool ss3_modifier_ = false; // digits after ESC O
    int remaining_ = 0;         // bytes still to come in mouse or utf8
};

}  // namespace term
