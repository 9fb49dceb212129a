// The window's key events as PC key codes: the one place where SDL's keys become the program's.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/pc/pc_keys.h"

namespace window {

// SDL reports a key with a character twice: as the key going down, and as the text it types.
// Characters are taken from the text (so the keyboard's layout, Shift and AltGr decide them, as
// typed: lower case stays lower case), and from the key events only the keys without a
// character: those give 0 and then the PC's scan code, as the terminal's keys do. The numeric
// keypad gives its characters whatever NumLock says, from the key event; the text that may follow
// it is dropped. A key held down repeats, as on the PC.
class KeyTranslator {
public:
    // No event gives more codes than this (a text event holds at most 31 bytes).
    static constexpr int MAX_CODES = 32;

    // The codes of one event, into out; returns how many. Events other than keys and text give
    // none, and so do the window's own keys: F11 and Alt+Enter (full screen) and F12 (whole
    // scales or the window filled).
    int translate(const SDL_Event& event, uint8_t* out);

private:
    int key_down(const SDL_Keysym& key, uint8_t* out);
    int text(const char* utf8, uint8_t* out);

    // The last key that went down typed its character itself: its text, if any comes, is dropped.
    bool drop_text_ = false;
};

// The PC's code of a typed character, as the page gives it too.
using pc::pc_code_of;

}  // namespace window
