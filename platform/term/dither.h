// Spreading the picture's colours over the cells where the terminal has few colours to choose
// from. The nearest of 240 or 16 colours is the best choice for each cell alone, but the dark
// blues of the sea and the muted greens of the land have no near colour of their hue, so a whole
// lake takes one grey. What the eye sees is the average over a few cells: error diffusion keeps
// that average, each cell taking the colour nearest to its own plus what the cells before it fell
// short of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/term/colour_match.h"
#include "platform/term/out_buffer.h"

namespace term {

// Floyd-Steinberg error diffusion in CIELAB, in serpentine order (every other row right to left,
// so that the error does not drift one way). Each pixel takes the terminal colour nearest, by
// distance in CIELAB, to its colour plus the error it was given, and hands on the difference:
// the choice and the error being of one measure, every error is worked off where it arose, and
// an area of a hue that no terminal colour has is shown as a mixture of that hue.
//
// Each colour's CIELAB is rounded to 1/32 steps once; from there the diffusion is integer
// arithmetic, and every choice comes from a table of CIELAB in steps of about 1.6 in lightness
// and 4 in a and b, filled as colours come, so that a frame costs a table lookup a pixel. The
// same rows from a start give the same colours whatever was shown before. A grey of the picture
// takes only the error of lightness and stays grey, also beside a coloured area.
class ErrorDiffusion {
public:
    explicit ErrorDiffusion(std::span<const TermEntry> entries);

    // A new frame of `width` pixels a row; the next row() is its top row.
    void start(int width);
    // The next row of the frame: width colours in, the terminal's colour index of each out.
    void row(const Rgb* in, TermColour* out);

    // What a terminal index shows.
    Rgb rgb_of(uint8_t index) const { return rgb_[index]; }

private:
    // CIELAB in 1/32 steps: L 0..3200, a and b about -4096..4095.
    struct Lab32 {
        int32_t L, a, b;
    };
    static Lab32 lab32_of(Rgb c);
    Lab32 lab_cached(Rgb c);
    size_t choose(int32_t L, int32_t a, int32_t b);  // the place among the colours
    size_t fill(int key);                            // the same, not known yet

    std::vector<uint8_t> indices_;  // the terminal's colours...
    std::vector<Lab32> labs_;       // ...and their CIELAB
    Rgb rgb_[256] = {};
    std::vector<uint8_t> chosen_;  // per step of CIELAB: 1 + the place of the colour chosen,
                                   // 0 not known yet
    // The CIELAB of colours lately seen, by a hash of the colour: 0x01RRGGBB and the value.
    std::vector<uint32_t> lab_key_;
    std::vector<Lab32> lab_value_;
    int width_ = 0;
    int row_ = 0;
    // The error still to be given out, in 1/16 of a 1/32 step, three values a pixel, with a pixel
    // of room on either side: for this row and for the next.
    std::vector<int32_t> here_, below_;
};

}  // namespace term
