// The graphics screen as a DEC sixel image: a palette of the colours in use, run-length bands.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/pc/pixels.h"

namespace term {

class SixelEncoder {
public:
    SixelEncoder();

    // The device control string that draws `frame` (320x200 colour indices) through `dac` at
    // `scale`, its top-left corner at the cursor. Colour-table entries of the same colour share
    // one register. The view stays valid until the next call; after the first frame of the
    // largest size nothing is allocated.
    std::string_view encode(const uint8_t* frame, const uint8_t (*dac)[3], pc::FrameScale scale);

private:
    void palette(const uint8_t* frame, const uint8_t (*dac)[3], pc::FrameScale scale);
    void band(const uint8_t* frame, pc::FrameScale scale, int y0, int h, bool last_band);
    char* room(size_t bytes);

    int registers_ = 0;
    std::array<int16_t, 256> reg_of_{};   // colour index -> register
    std::vector<int16_t> reg_of_colour_;  // 18-bit colour -> register, -1 for none yet
    // The band being encoded, [register][column]: the six pixel bits of each column.
    std::vector<uint8_t> bits_;
    std::array<int16_t, 256> band_regs_{};       // registers in the band, in order of appearance
    std::array<int, 256> seen_{};                // band number a register was last seen in
    std::array<int16_t, 256> first_{}, last_{};  // first and last column of a register
    std::vector<char> out_;
    size_t size_ = 0;
};

}  // namespace term
