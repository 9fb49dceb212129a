// Encoding the graphics screen for the kitty graphics protocol.
#include "platform/kitty_encoder.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace pc::frontend {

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

KittyEncoder::KittyEncoder() {
    // The fastest levels: the image is mostly runs and repeated rows, which they already find;
    // the higher levels cost several times the time for a few per cent.
    zs_ready_ = deflateInit(&zs_, level_) == Z_OK;
    if (!zs_ready_) throw std::bad_alloc();
}

KittyEncoder::~KittyEncoder() {
    if (zs_ready_) deflateEnd(&zs_);
}

std::string_view KittyEncoder::delete_command() {
    // d=I: this id's placements and the image data the terminal keeps; q=2: no answer.
    static const std::string command =
        "\x1b_Ga=d,d=I,i=" + std::to_string(IMAGE_ID) + ",q=2\x1b\\";
    return command;
}

void KittyEncoder::expand(const uint8_t* frame, const uint8_t (*dac)[3], ImageScale scale) {
    uint8_t rgb[256][3];
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) rgb[i][c] = dac_to_8bit(dac[i][c]);

    const int w = scale.width();
    const int h = scale.height();
    const size_t row_bytes = static_cast<size_t>(w) * 3;
    rgb_size_ = row_bytes * h;
    if (rgb_.size() < rgb_size_) rgb_.resize(rgb_size_);
    uint8_t* out = rgb_.data();
    if (scale.up > 1) {
        const int k = scale.up;
        for (int y = 0; y < GFX_H; ++y) {
            const uint8_t* src = frame + y * GFX_W;
            uint8_t* row = out;
            for (int x = 0; x < GFX_W; ++x) {
                const uint8_t* c = rgb[src[x]];
                for (int r = 0; r < k; ++r) {
                    row[0] = c[0];
                    row[1] = c[1];
                    row[2] = c[2];
                    row += 3;
                }
            }
            // The other k-1 rows of this frame row are copies.
            for (int r = 1; r < k; ++r) std::memcpy(out + r * row_bytes, out, row_bytes);
            out += k * row_bytes;
        }
    } else {
        const int d = scale.down;
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = frame + y * d * GFX_W;
            for (int x = 0; x < w; ++x) {
                const uint8_t* c = rgb[src[x * d]];
                out[0] = c[0];
                out[1] = c[1];
                out[2] = c[2];
                out += 3;
            }
        }
    }
}

void KittyEncoder::compress(int level) {
    deflateReset(&zs_);
    if (level != level_ && deflateParams(&zs_, level, Z_DEFAULT_STRATEGY) == Z_OK) level_ = level;
    const size_t in_size = rgb_size_;
    const size_t bound = deflateBound(&zs_, static_cast<uLong>(in_size));
    if (z_.size() < bound) z_.resize(bound);
    zs_.next_in = rgb_.data();
    zs_.avail_in = static_cast<uInt>(in_size);
    zs_.next_out = z_.data();
    zs_.avail_out = static_cast<uInt>(z_.size());
    // With the whole bound as room, one call with Z_FINISH completes the stream.
    deflate(&zs_, Z_FINISH);
    z_size_ = z_.size() - zs_.avail_out;
}

std::string_view KittyEncoder::encode(const uint8_t* frame, const uint8_t (*dac)[3],
                                      ImageScale scale) {
    expand(frame, dac, scale);
    // Scaled up, each row repeats: level 2 looks a little further for those copies and is both
    // faster and a quarter smaller there; at scale 1 level 1 is the faster.
    compress(scale.up > 1 ? 2 : 1);

    const size_t chunks = (z_size_ + RAW_CHUNK - 1) / RAW_CHUNK;
    char head[160];
    // a=T: transmit and show; f=24: RGB; o=z: zlib; C=1: the cursor stays where it was; q=2: no
    // answer, so nothing arrives among the keys. Same image and placement id: the new image
    // takes the old one's place.
    int head_len = std::snprintf(head, sizeof head,
                                 "\x1b_Ga=T,f=24,s=%d,v=%d,i=%d,p=1,q=2,C=1,o=z,m=%d;",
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

}  // namespace pc::frontend
