// The emulated PC: BIOS video modes, the VGA colour table and frame buffer, the text console,
// the keyboard and the random source, as the landscape system calls them.
//
// Everything the system code needs of the machine is declared here and nothing of the terminal:
// a front end (platform/startup/startup.h picks one) reads the adapter's state
// (platform/pc/adapter.h) at the keyboard polls and fills the keyboard queue on its own. Standard
// output and exit are the C library's; pictures are written through platform/host/safe_file.h.
#pragma once

#include <cstdint>

namespace pc {

// ---- Start-up -----------------------------------------------------------------------------------

// Called once by main, before any screen mode is set: the machine at power-on. Returns the address
// of the 64000-byte mode-13h frame buffer. Never fails.
uint8_t* map_frame_buffer();

// ---- BIOS video service -------------------------------------------------------------------------

// The register block of a BIOS call, laid out as on the PC: the word registers overlay their bytes.
struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};

// Software interrupt. Only 10h with AH = 00h (set video mode) does anything: AL = 03h gives the
// 80x25 colour text screen, AL = 13h the 320x200 256-colour screen; either one is cleared when set.
// The text mode also shows the cursor again, as the BIOS does. Returns AX of *out.
int int86(int intno, const REGS* in, REGS* out);

inline constexpr uint8_t MODE_TEXT = 0x03;
inline constexpr uint8_t MODE_GRAPHICS = 0x13;

// ---- VGA colour table ---------------------------------------------------------------------------

inline constexpr uint16_t DAC_WRITE_INDEX = 0x3C8;
inline constexpr uint16_t DAC_DATA = 0x3C9;

// 3C8h sets the entry to write and restarts the red-green-blue count; every third write to 3C9h
// completes an entry and moves to the next, wrapping from 255 to 0. Components keep 6 bits.
// Other ports are ignored.
void outportb(uint16_t port, uint8_t value);

// Interrupts off and on, around a full load of the colour table.
void disable();
void enable();

// ---- Text console -------------------------------------------------------------------------------

void clrscr();                  // blanks in the current colour, cursor to column 1, row 1
void gotoxy(int col, int row);  // column 1..80, row 1..25; other positions are ignored
void textcolor(int colour);     // foreground 0..15 of later text; the background is unchanged
void _setcursortype(int type);  // 0 hides the cursor; anything else shows it
// Formatted text at the cursor in the current colour. "\n" moves one row down in the same column;
// text past column 80 or below row 25 is dropped. Returns the number of characters formatted.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Keyboard -----------------------------------------------------------------------------------

// True when a key code is waiting; never waits for a user. When standard input is not a terminal
// every byte of it is one key code and counts as waiting (the end of input is an endless ESC),
// so a script run has no empty polls at all.
bool kbhit();
// The next key code, 0..255, waiting for one if none is there. A key without a character gives
// two codes in turn: 0, then its PC scan code.
int getch();
// a..z become A..Z; every other code is unchanged, whatever the locale.
inline int toupper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// ---- Random source ------------------------------------------------------------------------------

// PCG32 (XSH-RR 64/32), one stream for the whole run and never seeded: every run starts from the
// same state. A draw steps the state and returns the permuted old state shifted right by one,
// 0..2147483647.
inline constexpr uint64_t RAND_MULT = 6364136223846793005ULL;
inline constexpr uint64_t RAND_INC = 0xda3e39cb94b95bdbULL;
inline constexpr uint64_t RAND_INITIAL = 0x853c49e6748fea9bULL;

// The stream's state. It lives here, not in a .cpp, only so that a draw inlines into the stages'
// loops, and so that a stage that computes its draws ahead in lanes can leave the stream where the
// one serial stream would stand.
inline uint64_t rand_state = RAND_INITIAL;

// The 31-bit output that belongs to a state (the draw that a stream in that state would return).
inline int32_t rand_output(uint64_t state) {
    uint32_t xorshifted = static_cast<uint32_t>(((state >> 18u) ^ state) >> 27u);
    uint32_t rot = static_cast<uint32_t>(state >> 59u);
    uint32_t out = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    return static_cast<int32_t>(out >> 1);
}

inline int32_t rand() {
    uint64_t old = rand_state;
    rand_state = old * RAND_MULT + RAND_INC;
    return rand_output(old);
}

// n draws of the stream as one multiply-add of its state: s -> s * mult + plus. With it a stage
// can start a lane of its work at any later point of the one stream, in O(log n) steps.
struct RandJump {
    uint64_t mult, plus;
};
RandJump rand_jump(uint64_t n);
// The state the stream would have after n more draws; rand_advance moves it there.
inline uint64_t rand_state_after(uint64_t state, uint64_t n) {
    const RandJump j = rand_jump(n);
    return state * j.mult + j.plus;
}
inline void rand_advance(uint64_t n) { rand_state = rand_state_after(rand_state, n); }
// Back to the state every run starts from.
inline void rand_reset() { rand_state = RAND_INITIAL; }

}  // namespace pc
