// The page's keys as PC key codes, by the same codes as the window's (platform/pc/pc_keys.h).
//
// The page gives each key going down as the browser names it: `key`, what it types in the
// keyboard's layout ("a", "A", "ä", "Enter", "ArrowUp"), and `code`, where it lies ("KeyA",
// "Numpad1"). Characters come from `key`, so every layout types its own; the keys without a
// character from `code`. The browser's own keys stay the browser's: everything with Ctrl, Alt
// (not AltGr) or Meta held, F5 (reload) and F12 (its tools); F11 is the page's full screen.
#include <emscripten.h>

#include <cstdint>
#include <cstring>

#include "platform/pc/console_font.h"
#include "platform/pc/pc_keys.h"

namespace web {

namespace {

const uint32_t CODE_POINTS[256] = {
#include "web_code-points.inc"
};

struct Named {
    const char* name;
    uint8_t code;  // a character's code, or the scan code after 0 (scan)
    bool scan;
};

// The keys without a character, and the keypad, which types its characters whatever NumLock
// says, by where they lie.
// clang-format off
constexpr Named BY_CODE[] = {
    {"Enter", pc::KEY_RETURN, false},      {"NumpadEnter", pc::KEY_RETURN, false},
    {"Backspace", pc::KEY_BACKSPACE, false}, {"Escape", pc::KEY_ESCAPE, false},
    {"Tab", pc::KEY_TAB, false},
    {"ArrowUp", pc::SC_UP, true},          {"ArrowDown", pc::SC_DOWN, true},
    {"ArrowLeft", pc::SC_LEFT, true},      {"ArrowRight", pc::SC_RIGHT, true},
    {"Home", pc::SC_HOME, true},           {"End", pc::SC_END, true},
    {"PageUp", pc::SC_PGUP, true},         {"PageDown", pc::SC_PGDN, true},
    {"Insert", pc::SC_INSERT, true},       {"Delete", pc::SC_DELETE, true},
    {"F1", pc::SC_F1, true},               {"F2", pc::SC_F1 + 1, true},
    {"F3", pc::SC_F1 + 2, true},           {"F4", pc::SC_F1 + 3, true},
    {"F6", pc::SC_F1 + 5, true},           {"F7", pc::SC_F1 + 6, true},
    {"F8", pc::SC_F1 + 7, true},           {"F9", pc::SC_F1 + 8, true},
    {"F10", pc::SC_F1 + 9, true},
    {"Numpad0", '0', false},           {"Numpad1", '1', false},
    {"Numpad2", '2', false},           {"Numpad3", '3', false},
    {"Numpad4", '4', false},           {"Numpad5", '5', false},
    {"Numpad6", '6', false},           {"Numpad7", '7', false},
    {"Numpad8", '8', false},           {"Numpad9", '9', false},
    {"NumpadDecimal", '.', false},     {"NumpadDivide", '/', false},
    {"NumpadMultiply", '*', false},    {"NumpadSubtract", '-', false},
    {"NumpadAdd", '+', false},         {"NumpadEqual", '=', false},
};
// clang-format on

// The one code point of `utf8`, or 0 when it holds none or more than one.
uint32_t only_code_point(const char* utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned lead = *p++;
    if (lead == 0) return 0;
    int more = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (more < 0) return 0;
    uint32_t cp = more == 0 ? lead : lead & (0x3F >> more);
    for (; more > 0; --more, ++p) {
        if ((*p & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (*p & 0x3F);
    }
    return *p == 0 ? cp : 0;
}

}  // namespace

}  // namespace web

// The web build has no console font files: the code page comes in with the page.
uint32_t pc::cp437_code_point(uint8_t ch) { return web::CODE_POINTS[ch]; }

// Modifier bits of web_key_codes, as the page passes them.
constexpr int MOD_CTRL = 1, MOD_ALT = 2, MOD_META = 4, MOD_ALTGR = 8;

// The codes of one key going down into out (two at most): how many, or -1 when the key is the
// browser's (or types nothing the PC knows), which the page then leaves alone.
extern "C" EMSCRIPTEN_KEEPALIVE int web_key_codes(const char* key, const char* code, int mods,
                                                  uint8_t* out) {
    // AltGr comes as Ctrl and Alt held together on some systems.
    const bool altgr =
        (mods & MOD_ALTGR) != 0 || (mods & (MOD_CTRL | MOD_ALT)) == (MOD_CTRL | MOD_ALT);
    if ((mods & MOD_META) != 0) return -1;
    if (!altgr && (mods & (MOD_CTRL | MOD_ALT)) != 0) return -1;
    for (const auto& k : web::BY_CODE) {
        if (std::strcmp(k.name, code) != 0) continue;
        if (k.scan) {
            out[0] = 0;
            out[1] = k.code;
            return 2;
        }
        out[0] = k.code;
        return 1;
    }
    const uint32_t cp = web::only_code_point(key);
    if (cp == 0) return -1;  // "F5", "Shift", "Dead", ...: no character
    const int c = pc::pc_code_of(cp);
    if (c < 0) return -1;
    out[0] = static_cast<uint8_t>(c);
    return 1;
}
