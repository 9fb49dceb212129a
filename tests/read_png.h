// The terrain's files read back: a PNG through libpng, sample by sample, with its colour table
// and its text; and the little-endian words of a GLB.
#pragma once

#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Reads a PNG back into plain values and decodes 32-bit words, so that a test can compare them
// with what it expects. read_png takes the header, colour table and text first, then the rows one
// by one, and returns them together in a Png. A Png of zero width and height with no samples means
// the file could not be opened.
struct Png {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<uint32_t> samples;  // one a pixel, row by row
    std::vector<png_color> colours;
    std::map<std::string, std::string> text;  // the tEXt chunks
};

inline Png read_png(const std::filesystem::path& file) {
    Png out;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return Png{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.colour_type = png_get_color_type(png, info);
    png_colorp plte = nullptr;
    int n = 0;
    // The table belongs to libpng and goes with the read struct, so the entries are copied.
    if (png_get_PLTE(png, info, &plte, &n) != 0) out.colours.assign(plte, plte + n);
    png_textp text = nullptr;
    int nt = 0;
    png_get_text(png, info, &text, &nt);
    for (int i = 0; i < nt; ++i) {
        EXPECT_EQ(text[i].compression, PNG_TEXT_COMPRESSION_NONE) << "a tEXt chunk";
        out.text[text[i].key] = text[i].text;
    }
    const size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> row(row_bytes);
    for (uint32_t y = 0; y < out.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        // 16-bit samples come high byte first: the bytes 0x12 0x34 give 0x1234, or 4660.
        for (uint32_t x = 0; x < out.width; ++x)
            out.samples.push_back(out.bit_depth == 16 ? (row[2 * x] << 8 | row[2 * x + 1])
                                                      : row[x]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

// The top byte is widened to unsigned before its shift, since 0x80 or more would reach the sign
// bit of an int. The bytes 01 02 00 00 give 513.
inline uint32_t u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

}  // namespace testing_support
