// Writes what the page takes from the console's fonts, as the bytes of C++ initializers: the PC's
// character set read as the window reads it (font_bytes font [DIR]), and the Unicode code point
// of each PC character (font_bytes code-points), so that the page carries both inside it.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pc/console_font.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "code-points") == 0) {
        std::printf("// The Unicode code point of each PC character, 0 to 255.\n");
        for (int ch = 0; ch < 256; ++ch)
            std::printf("0x%X,%s", pc::cp437_code_point(static_cast<uint8_t>(ch)),
                        ch % 8 == 7 ? "\n" : " ");
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc < 2 || std::strcmp(argv[1], "font") != 0) {
        std::fprintf(stderr, "usage: font_bytes font [DIR] | font_bytes code-points\n");
        return 2;
    }
    const char* dir = argc > 2 ? argv[2] : pc::CONSOLE_FONT_DIR;
    pc::ScreenFont font{};
    std::string error;
    if (!pc::load_screen_font(dir, font, error)) {
        std::fprintf(stderr, "font_bytes: %s\n", error.c_str());
        return 1;
    }
    std::printf("// The PC's 256 characters, 8x16, from the console fonts %s and %s.\n",
                pc::SCREEN_FONT_FILES[0], pc::SCREEN_FONT_FILES[1]);
    for (int ch = 0; ch < 256; ++ch) {
        std::printf("{");
        for (int row = 0; row < pc::GLYPH_H; ++row)
            std::printf("%s%u", row == 0 ? "" : ",", font.glyph[ch][row]);
        std::printf("},\n");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
