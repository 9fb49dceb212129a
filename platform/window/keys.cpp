// SDL key and text events to PC key codes.
#include "platform/window/keys.h"

#include <cstring>

#include "platform/pc/pc_keys.h"

namespace window {

namespace {

// The PC's scan codes (platform/pc/pc_keys.h) are those the terminal's decoder gives.
uint8_t scan_code(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_UP: return pc::SC_UP;
        case SDLK_DOWN: return pc::SC_DOWN;
        case SDLK_LEFT: return pc::SC_LEFT;
        case SDLK_RIGHT: return pc::SC_RIGHT;
        case SDLK_HOME: return pc::SC_HOME;
        case SDLK_END: return pc::SC_END;
        case SDLK_PAGEUP: return pc::SC_PGUP;
        case SDLK_PAGEDOWN: return pc::SC_PGDN;
        case SDLK_INSERT: return pc::SC_INSERT;
        case SDLK_DELETE: return pc::SC_DELETE;
        case SDLK_F1:
        case SDLK_F2:
        case SDLK_F3:
        case SDLK_F4:
        case SDLK_F5:
        case SDLK_F6:
        case SDLK_F7:
        case SDLK_F8:
        case SDLK_F9:
        case SDLK_F10: return static_cast<uint8_t>(pc::SC_F1 + (sym - SDLK_F1));
        default: return 0;
    }
}

// Keys whose character is a control code, which SDL sends no text for.
int control_code(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return pc::KEY_RETURN;
        case SDLK_BACKSPACE: return pc::KEY_BACKSPACE;
        case SDLK_ESCAPE: return pc::KEY_ESCAPE;
        case SDLK_TAB: return pc::KEY_TAB;
        default: return -1;
    }
}

// The numeric keypad's characters, with NumLock on or off.
int keypad_char(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_KP_0: return '0';
        case SDLK_KP_1: return '1';
        case SDLK_KP_2: return '2';
        case SDLK_KP_3: return '3';
        case SDLK_KP_4: return '4';
        case SDLK_KP_5: return '5';
        case SDLK_KP_6: return '6';
        case SDLK_KP_7: return '7';
        case SDLK_KP_8: return '8';
        case SDLK_KP_9: return '9';
        case SDLK_KP_PERIOD: return '.';
        case SDLK_KP_DIVIDE: return '/';
        case SDLK_KP_MULTIPLY: return '*';
        case SDLK_KP_MINUS: return '-';
        case SDLK_KP_PLUS: return '+';
        case SDLK_KP_EQUALS: return '=';
        default: return -1;
    }
}

// One code point from UTF-8 at *p, moving past it; 0xFFFD for a broken sequence.
uint32_t next_code_point(const unsigned char*& p) {
    const unsigned lead = *p++;
    if (lead < 0x80) return lead;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (more < 0) return 0xFFFD;
    uint32_t cp = lead & (0x3F >> more);
    for (; more > 0; --more) {
        if ((*p & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp;
}

}  // namespace

int KeyTranslator::translate(const SDL_Event& event, uint8_t* out) {
    switch (event.type) {
        case SDL_KEYDOWN: return key_down(event.key.keysym, out);
        case SDL_TEXTINPUT: return text(event.text.text, out);
        default: return 0;
    }
}

int KeyTranslator::key_down(const SDL_Keysym& key, uint8_t* out) {
    // Text that comes now belongs to this key.
    drop_text_ = false;
    const SDL_Keycode sym = key.sym;
    const uint16_t mod = key.mod;
    const bool ctrl = mod & KMOD_CTRL;
    // Only the left Alt: AltGr is a right Alt (or Mode) that types characters.
    const bool alt = (mod & KMOD_LALT) && !(mod & (KMOD_RALT | KMOD_MODE));
    // Alt+Enter is the window's, for full screen, as F11 is.
    if ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (mod & KMOD_ALT)) return 0;
    if (const int c = control_code(sym); c >= 0) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (const int c = keypad_char(sym); c >= 0) {
        drop_text_ = true;
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    const bool letter = sym >= SDLK_a && sym <= SDLK_z;
    if (letter && ctrl && !alt) {  // Ctrl+A is 1, as on the PC; SDL types no text for it
        drop_text_ = true;
        out[0] = static_cast<uint8_t>(sym - SDLK_a + 1);
        return 1;
    }
    if (letter && alt && !ctrl) {  // Alt+letter: 0 and the letter key's scan code
        drop_text_ = true;
        out[0] = 0;
        out[1] = pc::LETTER_SCAN[sym - SDLK_a];
        return 2;
    }
    if (ctrl || alt) return 0;  // the keys below with Ctrl or Alt have no code here
    if (const uint8_t sc = scan_code(sym)) {
        out[0] = 0;
        out[1] = sc;
        return 2;
    }
    return 0;  // a character key: its text event follows
}

int KeyTranslator::text(const char* utf8, uint8_t* out) {
    if (drop_text_) {
        drop_text_ = false;
        return 0;
    }
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = p + std::strlen(utf8);
    while (p < end && n < MAX_CODES) {
        const int code = pc_code_of(next_code_point(p));
        if (code >= 0) out[n++] = static_cast<uint8_t>(code);
    }
    return n;
}

}  // namespace window
