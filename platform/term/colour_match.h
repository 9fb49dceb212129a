// Choosing the terminal colour that looks most like a colour of the picture, for terminals without
// 24-bit colour: among the 240 colours 16..255 of the 256-colour table, whose values every terminal
// agrees on, or among a known set of 16 (the Linux console's). "Looks most like" is the smallest
// CIEDE2000 difference, the measure of how different two colours look to people. Plain RGB distance
// turns most of the landscape's greens grey, because to it the grey ramp is as near as the cube's
// greens, while to the eye it is not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace term {

struct Rgb {
    uint8_t r, g, b;
    friend bool operator==(Rgb, Rgb) = default;
};

// A colour in CIELAB (D65 white): L 0..100, a and b roughly -128..127.
struct Lab {
    double L, a, b;
};

// An sRGB colour in CIELAB.
Lab lab_of(Rgb c);
// The CIEDE2000 colour difference (kL = kC = kH = 1); about 1 is a difference people just see.
double ciede2000(const Lab& x, const Lab& y);

// The value of entry 16..255 of the 256-colour table as xterm defines it and nearly every terminal
// follows: a 6x6x6 cube at the levels 0, 95, 135, 175, 215, 255 (16 + 36 r + 6 g + b), then 24
// greys 8, 18, ..., 238. Entries 0..15 differ between terminals and are not here.
Rgb xterm_colour(int index);

// A terminal colour to choose: its index as sent to the terminal, and what it shows.
struct TermEntry {
    uint8_t index;
    Rgb rgb;
};

// Entries 16..255 of the 256-colour table. A terminal that has said what its colours 0..15 are
// may have them added.
std::vector<TermEntry> xterm_240();
// The ANSI number of each VGA text colour. The VGA counts blue, green, red (1 blue, 4 red), ANSI
// red, green, blue (1 red, 4 blue); swapping the two bits is its own inverse, so the same table
// gives the VGA colour of each ANSI number.
inline constexpr uint8_t VGA_ANSI[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The 16 colours of the Linux console's default palette, which are the VGA's text colours, by
// their ANSI index (0 black, 1 red, 2 green, 3 brown, 4 blue, ..., 8..15 the bright ones).
std::vector<TermEntry> console_16();

// The nearest of a fixed set of terminal colours (1 to 256 of them) to any colour.
class ColourMatcher {
public:
    explicit ColourMatcher(std::span<const TermEntry> entries);

    // The index of the entry with the smallest CIEDE2000 difference to c; of equally near ones
    // the first in the set's order. Always the same answer as best_of_all(): the search passes
    // over an entry only where a lower bound of its difference shows that it cannot be nearer.
    // near_index, when not -1, is an index whose colour is probably near c (the answer for a
    // similar colour): it changes how long the search takes, never the answer.
    uint8_t nearest(Rgb c, int near_index = -1) const;
    // The same, by CIEDE2000 against every entry: slow, for tests and measurements.
    uint8_t best_of_all(Rgb c) const;

    // The terminal index for each of the 256 colour-table entries, given as 6-bit red, green, blue
    // (each expanded to 8 bits as the DAC does: pc::dac_to_8bit). Once per change of the colour
    // table.
    void map_table(const uint8_t (&table)[256][3], uint8_t (&out)[256]) const;

    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        uint8_t index;
        int order;  // its place in the set as given, which decides between equally near ones
        Lab lab;
        double chroma;
    };
    double lower_bound2(const Lab& q, double cq, int i) const;

    std::vector<Entry> entries_;  // darkest first
    // The same entries' lightness, a, b and chroma, one array each for the quick loops.
    std::vector<double> L_, a_, b_, c_;
    std::array<int, 256> slot_of_index_;  // where each terminal index is among entries_, or -1
};

// A matcher that remembers its answers for arbitrary colours, such as the averages of several
// pixels that the cells of a small terminal show. Exact: a slot holds the whole colour as its key
// and the matcher's own answer for it, so every lookup gives what nearest() gives. A colour goes
// to one of 16384 sets of 4 slots; a fifth colour in a set takes the place of the one longest
// there. The slots are allocated once, here; a lookup never allocates. The answers do not depend
// on the colour table, so nothing needs forgetting when it changes.
class CachedMatcher {
public:
    explicit CachedMatcher(ColourMatcher matcher);
    uint8_t nearest(Rgb c);
    const ColourMatcher& matcher() const { return matcher_; }

private:
    static constexpr int SET_BITS = 14;
    static constexpr int WAYS = 4;
    ColourMatcher matcher_;
    std::vector<uint32_t> key_;  // 0x01RRGGBB for a filled slot, 0 for an empty one
    std::vector<uint8_t> index_;
    std::vector<uint8_t> next_;  // per set: the way that is refilled next
    uint32_t last_key_ = 0;      // the latest lookup: its key and answer (also the next
    int last_index_ = -1;        // search's guess)
};

}  // namespace term
