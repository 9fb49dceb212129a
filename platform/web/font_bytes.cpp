// Writes the PC's character set, read from the console's fonts as the window reads it, as the
// bytes of a C++ initializer: the page carries the font inside it.
#include <cstdio>
#include <string>

#include "platform/console_font.h"

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : pc::CONSOLE_FONT_DIR;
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
