// The terminal colours chosen for the picture where the terminal has no 24-bit colour: the colour
// difference itself against published reference pairs, the xterm colour values, colours whose
// terminal colour is beyond doubt, the landscape's shades keeping their hue, the quick search
// against the full one, and the remembered answers against the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/term/colour_match.h"
#include "render/render.h"
#include "tests/support.h"

using term::CachedMatcher;
using term::ciede2000;
using term::ColourMatcher;
using term::console_16;
using term::Lab;
using term::lab_of;
using term::Rgb;
using term::TermEntry;
using term::xterm_240;
using term::xterm_colour;

namespace {

uint8_t expand(uint8_t v) { return static_cast<uint8_t>((v * 255 + 31) / 63); }

Rgb rgb_of(const uint8_t (&dac)[3]) { return Rgb{expand(dac[0]), expand(dac[1]), expand(dac[2])}; }

// Every colour of a 6-bit colour table on a coarse grid: each component 0, 3, 6, ..., 63.
std::vector<Rgb> table_colours_every_third_level() {
    std::vector<Rgb> colours;
    for (int r = 0; r < 64; r += 3)
        for (int g = 0; g < 64; g += 3)
            for (int b = 0; b < 64; b += 3)
                colours.push_back(Rgb{expand(static_cast<uint8_t>(r)),
                                      expand(static_cast<uint8_t>(g)),
                                      expand(static_cast<uint8_t>(b))});
    return colours;
}

std::vector<Rgb> random_colours(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Rgb> colours;
    for (int i = 0; i < n; ++i) {
        uint32_t v = rng();
        colours.push_back(Rgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16)});
    }
    return colours;
}

double chroma(const Lab& c) { return std::sqrt(c.a * c.a + c.b * c.b); }

double hue_degrees(const Lab& c) {
    double h = std::atan2(c.b, c.a) * 180.0 / 3.14159265358979323846;
    return h < 0 ? h + 360.0 : h;
}

}  // namespace

// ---- The colour difference --------------------------------------------------------------------

// Sharma, Wu and Dalal's test data for CIEDE2000 (2005): L, a, b of each colour and the
// difference to four decimals. The pairs probe the hue angles' wrap at 0/360 and at opposite
// hues, the rotation term in the blues, and the weighting of near-greys and of dark colours.
struct ReferencePair {
    Lab x, y;
    double difference;
};

const ReferencePair kSharmaPairs[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(ColourDifference, PublishedReferencePairsBothWays) {
    int pair = 0;
    for (const ReferencePair& p : kSharmaPairs) {
        SCOPED_TRACE("pair " + std::to_string(++pair));
        EXPECT_NEAR(ciede2000(p.x, p.y), p.difference, 1e-4);
        EXPECT_NEAR(ciede2000(p.y, p.x), p.difference, 1e-4);
    }
}

TEST(ColourDifference, SrgbColoursInCielab) {
    struct Row {
        const char* name;
        Rgb rgb;
        Lab lab;
    };
    const Row rows[] = {
        {"black", {0, 0, 0}, {0.0, 0.0, 0.0}},
        {"white", {255, 255, 255}, {100.0, 0.0, 0.0}},
        {"red", {255, 0, 0}, {53.2408, 80.0925, 67.2032}},
        {"green", {0, 255, 0}, {87.7347, -86.1827, 83.1793}},
        {"blue", {0, 0, 255}, {32.2970, 79.1875, -107.8602}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Lab lab = lab_of(row.rgb);
        EXPECT_NEAR(lab.L, row.lab.L, 0.005);
        EXPECT_NEAR(lab.a, row.lab.a, 0.005);
        EXPECT_NEAR(lab.b, row.lab.b, 0.005);
    }
}

// ---- The terminal's colours -------------------------------------------------------------------

TEST(TerminalColours, XtermCubeAndGreyRamp) {
    struct Row {
        int index;
        Rgb rgb;
    };
    // clang-format off
    const Row rows[] = {
        {16, {0, 0, 0}},        {17, {0, 0, 95}},   {21, {0, 0, 255}},
        {22, {0, 95, 0}},       {52, {95, 0, 0}},   {59, {95, 95, 95}},
        {130, {175, 95, 0}},    {196, {255, 0, 0}}, {231, {255, 255, 255}},
        {232, {8, 8, 8}},       {243, {118, 118, 118}}, {255, {238, 238, 238}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(xterm_colour(row.index), row.rgb);
    }
    const std::vector<TermEntry> set = xterm_240();
    ASSERT_EQ(set.size(), 240u);
    for (size_t i = 0; i < set.size(); ++i) EXPECT_EQ(int{set[i].index}, 16 + static_cast<int>(i));
}

// ---- Colours beyond doubt -----------------------------------------------------------------------

TEST(ColourMatch, EveryTerminalColourChoosesItself) {
    for (const std::vector<TermEntry>& set : {xterm_240(), console_16()}) {
        const ColourMatcher matcher(set);
        for (const TermEntry& e : set) {
            SCOPED_TRACE(static_cast<int>(e.index));
            EXPECT_EQ(int{matcher.nearest(e.rgb)}, int{e.index});
        }
    }
}

TEST(ColourMatch, ColoursWithOneClearlyNearestTerminalColour) {
    struct Row {
        const char* name;
        bool console;  // among the Linux console's 16, else among xterm's 240
        Rgb rgb;
        int index;
    };
    const Row rows[] = {
        {"black", false, {0, 0, 0}, 16},
        {"white", false, {255, 255, 255}, 231},
        {"snow's brightest shade", false, {252, 252, 252}, 231},
        {"a grey between ramp steps", false, {60, 60, 60}, 237},
        {"mid grey", false, {130, 130, 130}, 244},
        {"nearly pure red", false, {250, 6, 4}, 196},
        {"pure green", false, {0, 255, 0}, 46},
        {"pure blue", false, {0, 0, 255}, 21},
        {"navy", false, {0, 0, 100}, 17},
        {"dark teal", false, {0, 100, 100}, 23},
        {"console black", true, {0, 0, 0}, 0},
        {"near black on the console", true, {10, 10, 10}, 0},
        {"console white", true, {250, 250, 250}, 15},
        {"the VGA's brown", true, {170, 85, 0}, 3},
        {"an orange on the console", true, {200, 100, 0}, 3},
        {"dark blue on the console", true, {0, 0, 160}, 4},
        {"dark red on the console", true, {160, 0, 0}, 1},
        {"dark grey on the console", true, {90, 90, 90}, 8},
        {"light grey on the console", true, {175, 175, 175}, 7},
        {"light red on the console", true, {255, 80, 80}, 9},
        {"pure green on the console", true, {0, 255, 0}, 10},
    };
    const ColourMatcher xterm(xterm_240());
    const ColourMatcher console(console_16());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ColourMatcher& m = row.console ? console : xterm;
        EXPECT_EQ(int{m.nearest(row.rgb)}, row.index);
        EXPECT_EQ(int{m.best_of_all(row.rgb)}, row.index);
    }
}

// ---- The landscape's colours --------------------------------------------------------------------

class LandscapeColours : public testing_support::Fresh {};

// The real palette: eight ramps of 32 shades from black up to sea, surf, sand, rock, grass, the two
// trees and snow. A shade that is clearly coloured for its lightness (chroma 20 or more at
// lightness 15 or more, or chroma 10 or more at lightness 50 or more) is shown in a colour of its
// hue family: within 25 degrees of its hue, with a chroma of 10 or more. Plain RGB distance failed
// 28 of these 99 shades: greys for dark grass, trees and sand, olive for grass, a pink for sand.
// The darker and greyer shades, the whole sea among them, have no coloured terminal colour near
// them (the cube's colours start at level 95) and are not asked. Snow's shades stay grey.
TEST_F(LandscapeColours, ShadesKeepTheirHueFamily) {
    SetupPalette();
    const pc::Adapter& a = pc::adapter();
    const ColourMatcher matcher(xterm_240());
    uint8_t mapped[256];
    matcher.map_table(a.dac, mapped);
    const char* const ramps[8] = {"sea",   "surf",  "sand",          "rock",
                                  "grass", "trees", "trees, second", "snow"};
    for (int ramp = 0; ramp < 8; ++ramp) {
        int checked = 0;
        for (int shade = 0; shade < 32; ++shade) {
            const int entry = ramp * 32 + shade;
            SCOPED_TRACE(std::string(ramps[ramp]) + " shade " + std::to_string(shade));
            const Lab source = lab_of(rgb_of(a.dac[entry]));
            const Rgb shown_rgb = xterm_colour(mapped[entry]);
            const Lab shown = lab_of(shown_rgb);
            if (ramp == 7) {
                EXPECT_TRUE(shown_rgb.r == shown_rgb.g && shown_rgb.g == shown_rgb.b)
                    << "index " << int(mapped[entry]);
                continue;
            }
            const double c = chroma(source);
            if (!((c >= 20 && source.L >= 15) || (c >= 10 && source.L >= 50))) continue;
            ++checked;
            double dh = std::fabs(hue_degrees(shown) - hue_degrees(source));
            dh = std::min(dh, 360.0 - dh);
            EXPECT_GE(chroma(shown), 10.0) << "index " << int(mapped[entry]);
            EXPECT_LE(dh, 25.0) << "index " << int(mapped[entry]);
        }
        if (ramp >= 1 && ramp <= 6) {
            EXPECT_GT(checked, 0) << ramps[ramp];
        }
    }
}

// The table's 6-bit values are expanded to 8 bits with 63 as full brightness before the choice.
TEST_F(LandscapeColours, TableMappingIsTheChoiceForEachExpandedEntry) {
    SetupPalette();
    const pc::Adapter& a = pc::adapter();
    const ColourMatcher matcher(xterm_240());
    uint8_t mapped[256];
    matcher.map_table(a.dac, mapped);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(int{mapped[i]}, int{matcher.best_of_all(rgb_of(a.dac[i]))});
    }
    uint8_t table[256][3] = {};
    table[1][0] = table[1][1] = table[1][2] = 63;
    table[2][2] = 63;
    matcher.map_table(table, mapped);
    EXPECT_EQ(int{mapped[0]}, 16);
    EXPECT_EQ(int{mapped[1]}, 231);
    EXPECT_EQ(int{mapped[2]}, 21);
}

// ---- The quick search and the remembered answers ----------------------------------------------

// The quick search passes over entries by bounds of their difference; it must never pass over the
// nearest one, whatever guess it starts from.
TEST(ColourMatch, QuickSearchFindsWhatTheFullSearchFinds) {
    std::vector<Rgb> colours = table_colours_every_third_level();
    const std::vector<Rgb> more = random_colours(3000, 11);
    colours.insert(colours.end(), more.begin(), more.end());
    std::mt19937 rng(5);
    for (const std::vector<TermEntry>& set : {xterm_240(), console_16()}) {
        const ColourMatcher matcher(set);
        int wrong = 0, wrong_with_guess = 0;
        for (Rgb c : colours) {
            const uint8_t full = matcher.best_of_all(c);
            if (matcher.nearest(c) != full) ++wrong;
            const int guess = set[rng() % set.size()].index;
            if (matcher.nearest(c, guess) != full) ++wrong_with_guess;
        }
        EXPECT_EQ(wrong, 0) << set.size() << " colours";
        EXPECT_EQ(wrong_with_guess, 0) << set.size() << " colours";
    }
}

// Of two entries that show the same colour, the first in the set's order wins, from any guess.
TEST(ColourMatch, EquallyNearEntriesGoToTheFirstGiven) {
    const TermEntry set[] = {
        {40, {0, 0, 255}}, {9, {200, 0, 0}}, {7, {200, 0, 0}}, {3, {0, 200, 0}}};
    const ColourMatcher matcher(set);
    for (int guess : {-1, 3, 7, 9, 40, 100}) {
        SCOPED_TRACE(guess);
        EXPECT_EQ(int{matcher.nearest(Rgb{190, 10, 0}, guess)}, 9);
        EXPECT_EQ(int{matcher.nearest(Rgb{200, 0, 0}, guess)}, 9);
    }
    EXPECT_EQ(int{matcher.best_of_all(Rgb{190, 10, 0})}, 9);
}

TEST(ColourMatch, NoColoursOrMoreThan256AreRefused) {
    std::vector<TermEntry> none;
    EXPECT_THROW(ColourMatcher{none}, std::invalid_argument);
    std::vector<TermEntry> many(257, TermEntry{0, {0, 0, 0}});
    EXPECT_THROW(ColourMatcher{many}, std::invalid_argument);
}

// Averages of several pixels: the remembered answer is the matcher's, on the first lookup and on
// later ones, also for colours that share a slot and push each other out (more colours than
// slots here).
TEST(CachedMatch, AnswersAreTheMatchersOwn) {
    CachedMatcher cache{ColourMatcher(xterm_240())};
    const std::vector<Rgb> colours = random_colours(70000, 3);
    std::vector<uint8_t> expected;
    expected.reserve(colours.size());
    for (Rgb c : colours) expected.push_back(cache.matcher().nearest(c));
    int wrong = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < colours.size(); i += pass == 0 ? 1 : 7)
            if (cache.nearest(colours[i]) != expected[i]) ++wrong;
    // The same few colours again and again, as the cells of one picture ask for them, each
    // also twice in a row, as neighbouring cells of one colour do.
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < 500; ++i)
            for (int twice = 0; twice < 1 + round % 2; ++twice)
                if (cache.nearest(colours[i]) != expected[i]) ++wrong;
    EXPECT_EQ(wrong, 0);
}
