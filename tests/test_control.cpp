// The control loop: steppers and clamps, the sun selector, the reset, the idle draws and the screen
// modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/control.h"
#include "land/land.h"
#include "present/present.h"
#include "render/render.h"
#include "tests/support.h"
#include "world/world.h"

using testing_support::Fresh;
using testing_support::KeyScript;
using testing_support::TimedKey;

namespace {

// Every key of the string with no empty poll before it; the end of the script is ESC.
std::vector<TimedKey> keys_of(const std::string& keys) {
    std::vector<TimedKey> out;
    // Going by the string's length keeps embedded zero bytes, which the scan-code rows depend on:
    // the two-byte string of code 0 and 'H' becomes the codes 0 and 72. The cast keeps codes above
    // 127 from turning negative.
    for (char c : keys) out.push_back({0, static_cast<uint8_t>(c)});
    return out;
}

// Queues the whole string at once in the adapter, so CtrlLoop finds a key waiting at each poll
// until the queue is empty. A script pushed this way has to end in ESC, or the loop would run on
// without keys.
void push_keys(const std::string& keys) {
    for (char c : keys) pc::push_key(static_cast<uint8_t>(c));
}

// The count must not be negative: the cast to size_t would turn it into an enormous length.
std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// The order of the fields is part of the contract: current() and DEFAULTS both fill the struct by
// position, so a field added or moved here has to be moved in both of them too.
struct Settings {
    int32_t l_dir, min_h, max_h, sea, snd, fol, grs, snw, den, slt, rnd;
    bool operator==(const Settings&) const = default;
};

Settings current() {
    return {L_DIR,   MIN_HGHT, MAX_HGHT, LEV_SEA, LIM_SND, LIM_FOL,
            LIM_GRS, LEV_SNW,  DEN_FOL,  SLT_MOD, rendmd};
}

// Lets a failed EXPECT_EQ print the settings by name instead of as raw bytes. It stands in the
// same namespace as Settings, which is how the test library finds it.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
    return os << "{dir " << s.l_dir << ", min " << s.min_h << ", max " << s.max_h << ", sea "
              << s.sea << ", sand " << s.snd << ", fol " << s.fol << ", grass " << s.grs
              << ", snow " << s.snw << ", den " << s.den << ", silt " << s.slt << ", render "
              << s.rnd << "}";
}

// The last three values are the tree density, the silt switch and the render mode. The rows below
// count from them: one H takes the density from 60 to 55, and nine presses of Y would give 105 but
// stop at 100.
constexpr Settings DEFAULTS = {0,
                               DEF_MIN_HGHT,
                               DEF_MAX_HGHT,
                               DEF_LEV_SEA,
                               DEF_LIM_SND,
                               DEF_LIM_FOL,
                               DEF_LIM_GRS,
                               DEF_LEV_SNW,
                               60,
                               2,
                               1};

// Takes the settings by value, so DEFAULTS stays as it is and calls can be nested to change
// several fields in one expression.
Settings with(Settings s, int32_t Settings::*field, int32_t value) {
    s.*field = value;
    return s;
}

}  // namespace

// ---- ValChng ------------------------------------------------------------------------------------

TEST(ValChng, StepsThenClampsWithTheHighBoundLast) {
    // The crossed-bounds row fixes the order of the clamps: 50 is first raised to the low bound
    // 100 and then cut to the high bound 10. With the clamps swapped the result would be 100.
    struct Case {
        const char* name;
        uint8_t key;
        int32_t value, step, low, high, expected;
    } cases[] = {
        {"down key subtracts", 'K', 1000, 200, 0, 5000, 800},
        {"up key adds", 'I', 1000, 200, 0, 5000, 1200},
        {"other key only clamps", 'Z', 1000, 200, 0, 5000, 1000},
        {"other key clamps a value below low", 'Z', -5, 200, 0, 5000, 0},
        {"down at low stays at low", 'K', 0, 200, 0, 5000, 0},
        {"up at high stays at high", 'I', 5000, 200, 0, 5000, 5000},
        {"down below low lands on low", 'K', 100, 200, 0, 5000, 0},
        {"crossed bounds give high", 'Z', 50, 1, 100, 10, 10},
        {"comparisons are signed", 'K', -100, 200, -1000, 5000, -300},
    };
    for (const Case& c : cases) {
        // ValChng takes the pressed key from this global, not from an argument, so it has to be
        // set before each call. The 'K' and 'I' passed below are the down and up keys to compare
        // it with.
        keychr = c.key;
        EXPECT_EQ(ValChng(c.value, 'K', 'I', c.step, c.low, c.high), c.expected) << c.name;
    }
}

// ---- Keys in Direct mode ------------------------------------------------------------------------

class DirectKeys : public Fresh {};

TEST_F(DirectKeys, SettingsAfterKeySequences) {
    const int32_t S = HGHT_STEP;
    // Presses from the default to the bounds, in each profile's own units.
    const int to_floor = DEF_MIN_HGHT / S;                            // K down to 0
    const int to_gap = (DEF_MAX_HGHT - HGHT_GAP - DEF_MIN_HGHT) / S;  // I up to MAX - gap
    const int to_ceil = (HGHT_CEIL - DEF_MAX_HGHT) / S;               // O up to the ceiling
    // Each row is a script typed from the defaults and the full settings expected afterwards, so a
    // key that also changed some other setting fails. In "UUJJ" silt stays 2 for both U presses,
    // then J makes it 1 and the second J leaves it there.
    struct Case {
        const char* name;
        std::string keys;
        Settings expected;
        // clang-format off
    } cases[] = {
        {"no keys keeps the defaults", "", DEFAULTS},
        {"sun digits select keypad positions", "3", with(DEFAULTS, &Settings::l_dir, 2)},
        {"digit 9", "9", with(DEFAULTS, &Settings::l_dir, 8)},
        {"digit 5 keeps the sun", "35", with(DEFAULTS, &Settings::l_dir, 2)},
        {"lower case acts as upper case", "qw",
         with(with(DEFAULTS, &Settings::sea, DEF_LEV_SEA + S), &Settings::snd, DEF_LIM_SND + S)},
        {"sea level down", "A", with(DEFAULTS, &Settings::sea, DEF_LEV_SEA - S)},
        {"foliage, grass, snow up", "ERT",
         with(with(with(DEFAULTS, &Settings::fol, DEF_LIM_FOL + S), &Settings::grs,
                   DEF_LIM_GRS + S),
              &Settings::snw, DEF_LEV_SNW + S)},
        {"minimum height stops at 0", repeat('K', to_floor + 1), with(DEFAULTS, &Settings::min_h, 0)},
        {"minimum height stops at the gap below the maximum", repeat('I', to_gap + 1),
         with(DEFAULTS, &Settings::min_h, DEF_MAX_HGHT - HGHT_GAP)},
        {"maximum height stops at the gap above the minimum",
         repeat('L', (DEF_MAX_HGHT - HGHT_GAP - DEF_MIN_HGHT) / S + 1),
         with(DEFAULTS, &Settings::max_h, DEF_MIN_HGHT + HGHT_GAP)},
        {"maximum height stops at the ceiling", repeat('O', to_ceil + 1),
         with(DEFAULTS, &Settings::max_h, HGHT_CEIL)},
        {"raising the maximum makes room for the minimum", repeat('I', to_gap) + "OI",
         with(with(DEFAULTS, &Settings::min_h, DEF_MAX_HGHT - HGHT_GAP + S), &Settings::max_h,
              DEF_MAX_HGHT + S)},
        {"tree density stops at 5 and 100", repeat('H', 12) + "H",
         with(DEFAULTS, &Settings::den, 5)},
        {"tree density top", repeat('Y', 9), with(DEFAULTS, &Settings::den, 100)},
        {"silt on stays on, off stays off", "UUJJ", with(DEFAULTS, &Settings::slt, 1)},
        {"render mode does not wrap", "+++", with(DEFAULTS, &Settings::rnd, 2)},
        {"render mode down again", "+--", DEFAULTS},
        {"0 restores every default but the render mode", "3QQHJ+0",
         with(DEFAULTS, &Settings::rnd, 2)},
        {"code 0 then a scan code: up arrow acts as H", std::string("\0H", 2),
         with(DEFAULTS, &Settings::den, 55)},
        {"code 0 then a scan code: Delete acts as S", std::string("\0S", 2),
         with(DEFAULTS, &Settings::snd, DEF_LIM_SND - S)},
        {"Z, RETURN and BACKSPACE change nothing in Direct mode", "Zz\r\b", DEFAULTS},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The settings are globals that outlive CtrlLoop, so without a reset each row would start
        // from the values the previous one left.
        testing_support::fresh_machine();
        KeyScript::play(keys_of(c.keys));
        CtrlLoop();
        EXPECT_EQ(current(), c.expected) << c.name;
        EXPECT_EQ(vomode, 0) << c.name << ": the end of the script acts as ESC";
        EXPECT_EQ(frstmp, 1) << c.name << ": no pipeline runs in Direct mode";
    }
}

TEST_F(DirectKeys, EveryEmptyPollDrawsOneValueAndAWaitingKeyNone) {
    // The number in each pair is how many polls find no key before that key arrives: 3 + 0 + 5 + 0
    // gives the 8 empty polls, and so the 8 draws, expected below. A draw made for a key already
    // waiting would move the stream further.
    KeyScript::play({{3, 'Q'}, {0, 'W'}, {5, 'Z'}, {0, 27}});
    uint64_t start = pc::rand_state;
    CtrlLoop();
    EXPECT_EQ(KeyScript::empty_polls(), 8);
    EXPECT_EQ(pc::rand_state, pc::rand_state_after(start, 8));
    EXPECT_EQ(vomode, 0);
}

// ---- Screen modes -------------------------------------------------------------------------------

class ScreenModes : public Fresh {};

TEST_F(ScreenModes, SpaceEntersPreviewAndComesBackToTheSettingsScreen) {
    // Starting from text mode makes the check after the loop meaningful: graphics mode can then
    // only come from the SPACE in the script.
    SetTextMode();
    push_keys(" \x1b");
    CtrlLoop();
    EXPECT_EQ(frstmp, 0) << "the first entry builds a map";
    EXPECT_EQ(pc::adapter().mode, pc::MODE_GRAPHICS) << "ESC ends the run from the graphics screen";
    EXPECT_EQ(vomode, 0);

    // The second script needs a machine with no map and in Direct mode again; the first one left
    // frstmp at 0.
    testing_support::fresh_machine();
    SetTextMode();
    push_keys("  \x1b");
    CtrlLoop();
    EXPECT_EQ(pc::adapter().mode, pc::MODE_TEXT);
    EXPECT_FALSE(pc::adapter().cursor_visible) << "Direct mode hides the cursor again";
    // Rows and columns of the adapter's text count from 0, so this is the first letter of the
    // title on the top line.
    EXPECT_EQ(pc::adapter().text[0][31].ch, 'V') << "the settings screen is drawn again";
}

TEST_F(ScreenModes, ReturnAndBackspaceInDirectModeStayInTextMode) {
    SetTextMode();
    // All three keys are queued before the loop starts, so no poll comes up empty before ESC and
    // no idle draw happens. A changed rand_state could then only come from RETURN or BACKSPACE
    // having started some work.
    push_keys("\r\b\x1b");
    uint64_t start = pc::rand_state;
    CtrlLoop();
    EXPECT_EQ(pc::adapter().mode, pc::MODE_TEXT);
    EXPECT_EQ(fno, 0) << "no picture is saved in Direct mode";
    EXPECT_EQ(pc::rand_state, start) << "nothing runs that draws";
}

// ---- Which keys run which part of the pipeline --------------------------------------------------

namespace {

// Folds a buffer into 64 bits, one byte at a time with wrapping multiplication, so the position of
// a byte counts as well as its value. The tests only compare results for equality.
uint64_t hash_bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Hashes stand in for copies of the three buffers, which is enough to tell whether a key changed
// one of them.
struct Snapshot {
    uint64_t rand_state, map, clr, fnl;
};

Snapshot snapshot() {
    // sizeof covers the whole buffer only while MAP, CLR and FNL are arrays; were one of them to
    // become a pointer, just its first few bytes would be hashed.
    return {pc::rand_state, hash_bytes(MAP, sizeof MAP), hash_bytes(CLR, sizeof CLR),
            hash_bytes(FNL, sizeof FNL)};
}

// Feeds one key per poll and takes a snapshot at every poll, that is between two keys.
std::vector<uint8_t> observed_keys;
std::vector<Snapshot> snapshots;
// Index of the next key to hand out. The hook is a plain function without arguments, so the
// script, this index and the results have to be shared through these variables.
size_t next_observed = 0;

void observe_poll() {
    // A key still in the queue means the loop has not taken it yet. Without this return the hook
    // would add another key and a snapshot that belongs to no finished key.
    if (pc::keys_waiting() > 0) return;
    snapshots.push_back(snapshot());
    // The snapshot is taken before the next key goes in, so it shows the finished effect of the
    // previous one. Once the script is used up ESC is pushed, which makes n keys give n + 1
    // snapshots.
    pc::push_key(next_observed < observed_keys.size() ? observed_keys[next_observed++] : 27);
}

// Snapshots after each key of the script (the first one is taken before any key).
std::vector<Snapshot> run_observed(const std::string& keys) {
    // Everything left from an earlier run is cleared before the hook is installed, since the first
    // poll already reads the script and appends a snapshot.
    observed_keys.assign(keys.begin(), keys.end());
    snapshots.clear();
    next_observed = 0;
    pc::set_poll_hook(&observe_poll);
    CtrlLoop();
    return snapshots;
}

}  // namespace

class Pipeline : public Fresh {};

TEST_F(Pipeline, EachPreviewKeyRunsItsLevel) {
    // The satellite view takes one random draw per cell, and there is one cell fewer than grid
    // points along each side. The product is formed in 64 bits to match the draw count
    // rand_state_after is given.
    const uint64_t view_draws = uint64_t(MAP_SIZE - 1) * (MAP_SIZE - 1);
    enum Level { NONE, NEW_MAP, RECLASSIFY, REDRAW };
    struct Case {
        const char* name;
        std::string key;
        Level level;
    } cases[] = {
        {"BACKSPACE makes a new map", "\b", NEW_MAP},
        {"a sun digit reclassifies", "3", RECLASSIFY},
        {"digit 5 reclassifies with the same sun", "5", RECLASSIFY},
        {"0 resets and reclassifies", "0", RECLASSIFY},
        {"a stepper key reclassifies", "Q", RECLASSIFY},
        {"a lower-case stepper key too", "q", RECLASSIFY},
        {"the height keys rerun on the old map", "I", RECLASSIFY},
        {"colon, the first punctuation in the range", ":", RECLASSIFY},
        {"at sign, the last punctuation in the range", "@", RECLASSIFY},
        {"a letter without a setting", "B", RECLASSIFY},
        {"Y, the top of the range", "Y", RECLASSIFY},
        {"+ redraws the view", "+", REDRAW},
        {"- redraws the view", "-", REDRAW},
        {"Z is outside the range", "Z", NONE},
        {"[ is outside the range", "[", NONE},
        {"code 0 of a special key", std::string(1, '\0'), NONE},
        {"a code above 127", "\xE0", NONE},
    };
    for (const Case& c : cases) {
        testing_support::fresh_machine();
        // The leading SPACE enters the preview, so there are three snapshots: at the start, after
        // the first map, and after the key under test.
        auto snaps = run_observed(" " + c.key);
        ASSERT_EQ(snaps.size(), 3u) << c.name;
        const Snapshot& before = snaps[1];  // after SPACE built the first map
        const Snapshot& after = snaps[2];
        switch (c.level) {
            case NONE:
                EXPECT_EQ(after.rand_state, before.rand_state) << c.name << ": nothing drew";
                EXPECT_EQ(after.fnl, before.fnl) << c.name;
                break;
            case NEW_MAP: EXPECT_NE(after.map, before.map) << c.name; break;
            // Digit 5 changes no setting and yet the classes must differ: the rerun goes on from a
            // later point of the random stream. The unchanged map is what tells this level from a
            // new map.
            case RECLASSIFY:
                EXPECT_EQ(after.map, before.map) << c.name;
                EXPECT_NE(after.clr, before.clr) << c.name;
                break;
            case REDRAW:
                EXPECT_EQ(after.map, before.map) << c.name;
                EXPECT_EQ(after.clr, before.clr) << c.name;
                EXPECT_NE(after.fnl, before.fnl) << c.name;
                // The render mode starts at 1 and does not go below it, so "-" draws the same view
                // again and its draws can be counted. "+" moves to mode 2, for which no count is
                // checked.
                if (c.key == "-") {  // still the satellite view: one draw per cell
                    EXPECT_EQ(after.rand_state, pc::rand_state_after(before.rand_state, view_draws))
                        << c.name;
                }
                break;
        }
    }
}

TEST_F(Pipeline, FirstEntryRunsTheStagesInOrderAndLaterEntriesKeepTheMap) {
    // Three SPACEs go into the preview, back to Direct mode and into the preview again, so the
    // four snapshots are: start, first preview, settings screen, second preview.
    auto snaps = run_observed("   ");
    ASSERT_EQ(snaps.size(), 4u);
    // The first SPACE: a new map, then classes, shadows, the view and the preview, in this order
    // and from the same point of the random stream.
    testing_support::fresh_machine();
    // Sets by hand what entering the preview sets before the stages run: the first-map flag
    // cleared and the light direction of sun position 0. The stages below then have the same input
    // as in the loop.
    frstmp = 0;
    ldx = L_XDIR[0];
    ldy = L_YDIR[0];
    LandGen();
    Colour();
    Shadow();
    Render2D();
    Snapshot by_hand = snapshot();
    EXPECT_EQ(snaps[1].rand_state, by_hand.rand_state);
    EXPECT_EQ(snaps[1].map, by_hand.map);
    EXPECT_EQ(snaps[1].clr, by_hand.clr);
    EXPECT_EQ(snaps[1].fnl, by_hand.fnl);
    // Back to Direct mode draws nothing; the second entry reclassifies the same map.
    EXPECT_EQ(snaps[2].rand_state, snaps[1].rand_state);
    EXPECT_EQ(snaps[3].map, snaps[1].map);
    // The second entry reruns the classes from a later point of the random stream, so they differ
    // although the map hash is the same.
    EXPECT_NE(snaps[3].clr, snaps[1].clr);
}
