// The graphics screen as a kitty graphics protocol image: RGB, zlib-compressed, base64 in chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/pixels.h"

namespace term {

class KittyEncoder {
public:
    // The one image (and placement) id of the graphics screen: each image replaces the last.
    static constexpr int IMAGE_ID = 1701;
    // Base64 bytes in one escape sequence at most, as the protocol asks.
    static constexpr size_t CHUNK = 4096;

    KittyEncoder();
    ~KittyEncoder();
    KittyEncoder(const KittyEncoder&) = delete;
    KittyEncoder& operator=(const KittyEncoder&) = delete;

    // The escape sequences that show `frame` (320x200 colour indices) through `dac` at `scale`
    // at the cursor, replacing the previous image of IMAGE_ID; the cursor does not move and the
    // terminal sends no answer. The view stays valid until the next call. After the first frame
    // of the largest size, nothing is allocated.
    std::string_view encode(const uint8_t* frame, const uint8_t (*dac)[3], pc::FrameScale scale);

    // Removes the image and frees the terminal's copy of it.
    static std::string_view delete_command();

private:
    void compress(int level);

    struct Deflate;  // the compressor's state, kept between frames
    std::unique_ptr<Deflate> zs_;
    std::vector<uint8_t> rgb_;  // the scaled image, 3 bytes a pixel
    size_t rgb_size_ = 0;       // bytes of it in use
    std::vector<uint8_t> z_;    // rgb_ compressed
    size_t z_size_ = 0;
    std::vector<char> out_;  // the escape sequences
};

}  // namespace term
