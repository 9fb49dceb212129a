// Encoding the graphics screen for the kitty graphics protocol.
#include "platform/term/image/kitty.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/host/libraries.h"

namespace term {

namespace {

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Raw bytes per chunk: 3 bytes make 4 base64 characters, so a chunk ends on a whole group and
// only the last one carries padding.
constexpr size_t RAW_CHUNK = KittyEncoder::CHUNK / 4 * 3;

char* base64(const uint8_t* in, size_t n, char* out) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        out[0] = BASE64[v >> 18];
        out[1] = BASE64[(v >> 12) & 63];
        out[2] = BASE64[(v >> 6) & 63];
        out[3] = BASE64[v & 63];
        out += 4;
    }
    if (i < n) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < n) v |= uint32_t{in[i + 1]} << 8;
        out[0] = BASE64[v >> 18];
        out[1] = BASE64[(v >> 12) & 63];
        out[2] = i + 1 < n ? BASE64[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

char* put(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

}  // namespace

// zlib's stream, set up once; deflateReset starts each frame afresh without freeing its memory.
// zlib is loaded with the first encoder (platform/host/libraries.h); deflateInit stands for
// deflateInit_ with the header's version.
struct KittyEncoder::Deflate {
    z_stream zs{};
    int level = 1;  // zlib's compression level now set
    const host::ZlibFunctions* z = nullptr;
    Deflate() {
        std::string why;
        z = host::zlib(why);
        // The fastest levels: the image is mostly runs and repeated rows, which they already
        // find; the higher levels cost several times the time for a few per cent.
        if (z == nullptr ||
            z->deflateInit_(&zs, level, ZLIB_VERSION, static_cast<int>(sizeof zs)) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflate() { z->deflateEnd(&zs); }
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;
};

KittyEncoder::KittyEncoder() : zs_(std::make_unique<Deflate>()) {}

KittyEncoder::~KittyEncoder() = default;

std::string_view KittyEncoder::delete_command() {
    // d=I: this id's placements and the image data the terminal keeps; q=2: no answer.
    static const std::string command = "\x1b_Ga=d,d=I,i=" + std::to_string(IMAGE_ID) + ",q=2\x1b\\";
    return command;
}

void KittyEncoder::compress(int level) {
    z_stream& zs = zs_->zs;
    const host::ZlibFunctions& z = *zs_->z;
    z.deflateReset(&zs);
    if (level != zs_->level && z.deflateParams(&zs, level, Z_DEFAULT_STRATEGY) == Z_OK)
        zs_->level = level;
    const size_t in_size = rgb_size_;
    const size_t bound = z.deflateBound(&zs, static_cast<uLong>(in_size));
    if (z_.size() < bound) z_.resize(bound);
    zs.next_in = rgb_.data();
    zs.avail_in = static_cast<uInt>(in_size);
    zs.next_out = z_.data();
    zs.avail_out = static_cast<uInt>(z_.size());
    // With the whole bound as room, one call with Z_FINISH completes the stream.
    z.deflate(&zs, Z_FINISH);
    z_size_ = z_.size() - zs.avail_out;
}

std::string_view KittyEncoder::encode(const uint8_t* frame, const uint8_t (*dac)[3],
                                      pc::FrameScale scale) {
    rgb_size_ = static_cast<size_t>(scale.width()) * scale.height() * 3;
    if (rgb_.size() < rgb_size_) rgb_.resize(rgb_size_);
    pc::frame_to_rgb(frame, dac, scale, rgb_.data());
    // Scaled up, each row repeats: level 2 looks a little further for those copies and is both
    // faster and a quarter smaller there; at scale 1 level 1 is the faster.
    compress(scale.up > 1 ? 2 : 1);

    const size_t chunks = (z_size_ + RAW_CHUNK - 1) / RAW_CHUNK;
    char head[160];
    // a=T: transmit and show; f=24: RGB; o=z: zlib; C=1: the cursor stays where it was; q=2: no
    // answer, so nothing arrives among the keys. Same image and placement id: the new image
    // takes the old one's place.
    int head_len =
        std::snprintf(head, sizeof head, "\x1b_Ga=T,f=24,s=%d,v=%d,i=%d,p=1,q=2,C=1,o=z,m=%d;",
                      scale.width(), scale.height(), IMAGE_ID, chunks > 1 ? 1 : 0);
    const size_t bound = static_cast<size_t>(head_len) + chunks * (CHUNK + 16);
    if (out_.size() < bound) out_.resize(bound);
    char* out = out_.data();
    out = put(out, std::string_view(head, head_len));
    for (size_t c = 0; c < chunks; ++c) {
        if (c > 0) out = put(out, c + 1 < chunks ? "\x1b_Gm=1;" : "\x1b_Gm=0;");
        const size_t start = c * RAW_CHUNK;
        const size_t len = start + RAW_CHUNK <= z_size_ ? RAW_CHUNK : z_size_ - start;
        out = base64(z_.data() + start, len, out);
        out = put(out, "\x1b\\");
    }
    return std::string_view(out_.data(), static_cast<size_t>(out - out_.data()));
}

}  // namespace term
