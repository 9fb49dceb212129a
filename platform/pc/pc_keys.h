// The PC keyboard's codes that more than one front end gives: the scan codes of the keys without
// a character (each comes as 0, then its scan code), and the code of each character typed.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint8_t SC_HOME = 71, SC_UP = 72, SC_PGUP = 73, SC_LEFT = 75, SC_RIGHT = 77,
                         SC_END = 79, SC_DOWN = 80, SC_PGDN = 81, SC_INSERT = 82, SC_DELETE = 83,
                         SC_F1 = 59;  // F2 to F10 follow F1
// F11 and F12 came later than the others and lie apart from them.
inline constexpr uint8_t SC_F11 = 133, SC_F12 = 134;

// The scan code of each letter key, A to Z, as a PC keyboard reports it with Alt held.
inline constexpr uint8_t LETTER_SCAN[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// The keys whose character is a control code.
inline constexpr uint8_t KEY_RETURN = 13, KEY_BACKSPACE = 8, KEY_ESCAPE = 27, KEY_TAB = 9;

// The PC's code of a character typed as this Unicode code point: ASCII as it is, the other
// characters of the PC's character set by its table; -1 for a character the PC has no code for.
int pc_code_of(uint32_t code_point);

}  // namespace pc
