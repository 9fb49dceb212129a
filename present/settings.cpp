// The settings screen of Direct mode: title, labelled settings with their keys, key help, values.
#include "platform/pc/pc.h"
#include "present/present.h"
#include "world/world.h"

namespace {
constexpr int32_t GREEN = 2, RED = 4, BROWN = 6, LIGHTCYAN = 11, YELLOW = 14, WHITE = 15;
constexpr int32_t VALUE_COL = 47;  // every label ends in column 45
}  // namespace

// Sets the mode through the BIOS video interrupt first, then draws only while vomode is 1; with
// another value the caller gets the text screen without the settings.
void SetTextMode() {
    r.h.ah = 0x00;
    r.h.al = pc::MODE_TEXT;
    pc::int86(0x10, &r, &r);
    if (vomode == 1) {
        pc::_setcursortype(0);
        // The labels go first because DispStatScrn clears the screen and would wipe out the
        // values.
        DispStatScrn();
        DispStats();
    }
}

void DispTxt(int32_t col, int32_t row, int32_t colour, const char* text) {
    pc::gotoxy(col, row);
    pc::textcolor(colour);
    // The text goes in as an argument, so a percent sign in it is printed as it stands.
    pc::cprintf("%s\n", text);
}

void DispVal(int32_t row, int32_t value, const char* suffix) {
    pc::gotoxy(VALUE_COL, row);
    pc::textcolor(LIGHTCYAN);
    pc::cprintf("%d%s\n", value, suffix);
}

void DispStatScrn() {
    pc::clrscr();
    DispTxt(32, 1, WHITE, "VEX ORA " VEXORA_PROFILE_NAME " v" VEXORA_VERSION);
    DispTxt(34, 4, YELLOW, "SOLAR SETTINGS");
    // A label's start column is 46 less its length: this one has 23 characters, so it starts at
    // 23.
    DispTxt(23, 5, GREEN, "Position of Sun (1-9) -");
    DispTxt(34, 6, YELLOW, "LAND SETTINGS");
    DispTxt(24, 7, GREEN, "Minimum Height (I/K) -");
    DispTxt(24, 8, GREEN, "Maximum Height (O/L) -");
    DispTxt(32, 9, YELLOW, "LANDSCAPE SETTINGS");
    DispTxt(29, 10, GREEN, "Sea Level (Q/A) -");
    DispTxt(28, 11, GREEN, "Sand Limit (W/S) -");
    DispTxt(25, 12, GREEN, "Foliage Limit (E/D) -");
    DispTxt(27, 13, GREEN, "Grass Limit (R/F) -");
    DispTxt(28, 14, GREEN, "Snow Level (T/G) -");
    DispTxt(26, 15, GREEN, "Tree Density (Y/H) -");
    DispTxt(27, 16, GREEN, "Silt On/Off (U/J) -");
    DispTxt(27, 17, GREEN, "Render Mode (-/+) -");
    DispTxt(37, 19, RED, "OPTIONS");
    DispTxt(22, 20, BROWN, "DELETE - Generate new map (Preview)");
    DispTxt(23, 21, BROWN, "SPACE - Toggle Direct/Preview mode");
    DispTxt(22, 22, BROWN, "RETURN - Save image as .BMP (Preview)");
    DispTxt(27, 23, BROWN, "0 - Restore default settings");
    DispTxt(22, 24, BROWN, "ESCAPE - Quit VEX ORA " VEXORA_PROFILE_NAME);
}

void DispStats() {
    // L_DIR counts from 0 and the screen from 1: 0 shows as 1.
    DispVal(5, L_DIR + 1, " (Keypad)");
    // The division drops any part of a foot. The blanks in the suffix cover what a longer value
    // left: "5 ft" and its four blanks hide "1000 ft".
    DispVal(7, MIN_HGHT / HGHT_PER_FT, " ft    ");
    DispVal(8, MAX_HGHT / HGHT_PER_FT, " ft    ");
    DispVal(10, LEV_SEA / HGHT_PER_FT, " ft    ");
    DispVal(11, LIM_SND / HGHT_PER_FT, " ft    ");
    DispVal(12, LIM_FOL / HGHT_PER_FT, " ft    ");
    DispVal(13, LIM_GRS / HGHT_PER_FT, " ft    ");
    DispVal(14, LEV_SNW / HGHT_PER_FT, " ft    ");
    DispVal(15, DEN_FOL, "%  ");
    // SLT_MOD is 1 when silt is off; "On " is padded to cover "Off".
    DispTxt(VALUE_COL, 16, LIGHTCYAN, SLT_MOD == 1 ? "Off" : "On ");
    DispTxt(VALUE_COL, 17, LIGHTCYAN, rendmd == 1 ? "Satellite 2D" : "Isometric 3D");
}
