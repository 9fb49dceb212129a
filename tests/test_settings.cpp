// The settings screen of Direct mode, read back from the adapter's text cells.
#include <gtest/gtest.h>

#include <string>

#include "control/control.h"
#include "present/present.h"
#include "tests/support.h"
#include "world/world.h"

using testing_support::Fresh;

namespace {

// Columns and rows are 1-based, as in gotoxy, while the adapter's array is 0-based. Reading stops
// at column 80, so the result can be shorter than len; the row is not checked.
std::string cells(int col, int row, int len) {
    std::string s;
    for (int c = col; c < col + len && c <= 80; ++c)
        s += static_cast<char>(pc::adapter().text[row - 1][c - 1].ch);
    return s;
}

// From a column to the right edge, without the blanks at the end.
std::string rest_of_row(int col, int row) {
    // 81 - col counts the columns from col to 80 inclusive: 34 cells from column 47.
    std::string s = cells(col, row, 81 - col);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased and the result is empty.
    return s.erase(s.find_last_not_of(' ') + 1);
}

// The low four bits of the attribute are the foreground; the background bits are masked off.
int fg(int col, int row) { return pc::adapter().text[row - 1][col - 1].attr & 0x0F; }

struct Line {
    int row, col, colour;
    std::string text;
};

// Must stay above START_SCREEN, whose initialisers read it: dynamic initialisation within one file
// runs in order of definition.
const std::string PROFILE = HIRES ? "HiRes" : "LoRes";

// The screen with the defaults, which are the same feet in both profiles.
const Line START_SCREEN[] = {
    {1, 32, 15, "VEX ORA " + PROFILE + " v1.4"},
    {4, 34, 14, "SOLAR SETTINGS"},
    {5, 23, 2, "Position of Sun (1-9) -"},
    {5, 47, 11, "1 (Keypad)"},
    {6, 34, 14, "LAND SETTINGS"},
    {7, 24, 2, "Minimum Height (I/K) -"},
    {7, 47, 11, "2000 ft"},
    {8, 24, 2, "Maximum Height (O/L) -"},
    {8, 47, 11, "14000 ft"},
    {9, 32, 14, "LANDSCAPE SETTINGS"},
    {10, 29, 2, "Sea Level (Q/A) -"},
    {10, 47, 11, "6000 ft"},
    {11, 28, 2, "Sand Limit (W/S) -"},
    {11, 47, 11, "6100 ft"},
    {12, 25, 2, "Foliage Limit (E/D) -"},
    {12, 47, 11, "9600 ft"},
    {13, 27, 2, "Grass Limit (R/F) -"},
    {13, 47, 11, "10000 ft"},
    {14, 28, 2, "Snow Level (T/G) -"},
    {14, 47, 11, "12000 ft"},
    {15, 26, 2, "Tree Density (Y/H) -"},
    {15, 47, 11, "60%"},
    {16, 27, 2, "Silt On/Off (U/J) -"},
    {16, 47, 11, "On"},
    {17, 27, 2, "Render Mode (-/+) -"},
    {17, 47, 11, "Satellite 2D"},
    {19, 37, 4, "OPTIONS"},
    {20, 22, 6, "DELETE - Generate new map (Preview)"},
    {21, 23, 6, "SPACE - Toggle Direct/Preview mode"},
    {22, 22, 6, "RETURN - Save image as .BMP (Preview)"},
    {23, 27, 6, "0 - Restore default settings"},
    {24, 22, 6, "ESCAPE - Quit VEX ORA " + PROFILE},
};

}  // namespace

class SettingsScreen : public Fresh {};

TEST_F(SettingsScreen, StartScreenShowsEveryTextInItsPlaceAndColour) {
    SetTextMode();
    // Every cell of the screen: the listed texts, blanks everywhere else.
    std::string expected[25];
    for (auto& row : expected) row.assign(80, ' ');
    for (const Line& l : START_SCREEN) {
        // The replaced range is as long as the text, so the row stays 80 wide. "6000 ft" at row
        // 10, column 47 fills indices 46 to 52 of expected[9].
        expected[l.row - 1].replace(l.col - 1, l.text.size(), l.text);
        // Colours are compared only under the listed texts, including the spaces inside them; the
        // blanks elsewhere are checked as characters only.
        for (size_t i = 0; i < l.text.size(); ++i)
            EXPECT_EQ(fg(l.col + static_cast<int>(i), l.row), l.colour)
                << "row " << l.row << " \"" << l.text << "\"";
    }
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(cells(1, row, 80), expected[row - 1]) << row;
    EXPECT_FALSE(pc::adapter().cursor_visible);
    for (const Line& l : START_SCREEN) {
        // Colour 2 marks the labels. They are right-aligned to end in column 45, which leaves one
        // blank before the values at 47: the sun's label starts at 23 and has 23 characters, and
        // 23 + 23 - 1 = 45.
        if (l.colour == 2) {
            EXPECT_EQ(l.col + static_cast<int>(l.text.size()) - 1, 45) << "label " << l.text;
        }
    }
}

TEST_F(SettingsScreen, ValuesOverwriteLongerOldValuesWithoutStaleCharacters) {
    SetTextMode();
    struct Case {
        const char* name;
        // Points at the live global, so a case sets its value directly, without going through the
        // keys.
        int32_t* setting;
        int32_t before, after;
        int row;
        const char* shown;
    } cases[] = {
        {"sea level losing a digit", &LEV_SEA, 10000 * HGHT_PER_FT, 9900 * HGHT_PER_FT, 10,
         "9900 ft"},
        {"minimum height from 10000 to 0 ft", &MIN_HGHT, 10000 * HGHT_PER_FT, 0, 7, "0 ft"},
        {"tree density from 100 to 95", &DEN_FOL, 100, 95, 15, "95%"},
        {"silt from off to on", &SLT_MOD, 1, 2, 16, "On"},
        {"silt from on to off", &SLT_MOD, 2, 1, 16, "Off"},
        {"render mode isometric", &rendmd, 1, 2, 17, "Isometric 3D"},
        {"sun at key 9", &L_DIR, 0, 8, 5, "9 (Keypad)"},
    };
    for (const Case& c : cases) {
        *c.setting = c.before;
        // Puts the old text in the cells for the second draw to cover. If "9900 ft" were printed
        // over "10000 ft" without padding, the row would read "9900 ftt".
        DispStats();
        *c.setting = c.after;
        DispStats();
        EXPECT_EQ(rest_of_row(47, c.row), c.shown) << c.name;
        // The cases write to globals, so the settings are reset before the next one.
        testing_support::reset_world();
    }
}

TEST_F(SettingsScreen, HeightsShowInFeetInBothProfiles) {
    SetTextMode();
    LEV_SEA = HGHT_CEIL;
    LIM_SND = HGHT_STEP;
    DispStats();
    EXPECT_EQ(rest_of_row(47, 10), "16000 ft");
    EXPECT_EQ(rest_of_row(47, 11), "100 ft");
}

TEST_F(SettingsScreen, EveryKeyInDirectModeRedrawsTheValues) {
    SetTextMode();
    // Scribble over a value; any key, even one that changes nothing, prints all values again.
    pc::gotoxy(47, 15);
    pc::cprintf("XXXXX");  // as wide as "60%  "
    pc::push_key('Z');
    // Both keys are queued before CtrlLoop starts, because nothing can type while it runs; the ESC
    // ends the loop.
    pc::push_key(27);
    CtrlLoop();
    EXPECT_EQ(rest_of_row(47, 15), "60%");
}

TEST_F(SettingsScreen, OutsideDirectModeTextModeDrawsNothing) {
    for (int32_t mode : {0, 2}) {
        testing_support::fresh_machine();
        // Set after fresh_machine, so that the reset cannot replace the mode under test.
        vomode = mode;
        pc::gotoxy(1, 1);
        // Without old text on the screen, the empty first row below would not prove that anything
        // was cleared.
        pc::cprintf("old");
        SetTextMode();
        EXPECT_EQ(pc::adapter().mode, pc::MODE_TEXT);
        EXPECT_EQ(rest_of_row(1, 1), "") << "mode " << mode << ": the screen is only cleared";
        // Row 24 holds the ESCAPE line when the settings are drawn, so a blank here shows that
        // they were not.
        EXPECT_EQ(rest_of_row(1, 24), "") << "mode " << mode;
        EXPECT_TRUE(pc::adapter().cursor_visible) << "mode " << mode;
    }
}
