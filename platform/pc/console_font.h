// The PC's character set from the Linux console's fonts: Debian's console-setup-linux ships
// VGA-style 8x16 fonts in the PSF1 format with a Unicode table, which tells for each glyph the
// characters it draws. Each PC character is looked up by its Unicode code point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pixels.h"

namespace pc {

// The Unicode code point of each character of the PC's character set (code page 437), as the
// VGA's character generator draws it: the symbols below 32, ASCII, the house at 127, the accented
// letters, box drawing and Greek above. Character 0 has none (0): it is blank.
uint32_t cp437_code_point(uint8_t ch);
// The other code point that some fonts give a character instead (▶ for ►, ◀ for ◄), 0 for none.
uint32_t cp437_alternative(uint8_t ch);

// One PSF1 font: its glyphs and the code points each of them draws.
class PsfFont {
public:
    // Reads a font from its bytes (uncompressed). False, with the reason in `error`, for bytes that
    // are not a PSF1 font of 8-pixel-wide glyphs with a Unicode table.
    bool parse(const uint8_t* bytes, size_t size, std::string& error);
    // Reads a font file, compressed with gzip (as the console fonts are) or not. False, with the
    // reason in `error`, when the file cannot be read or is no such font.
    bool read_file(const std::string& path, std::string& error);

    int glyph_count() const { return count_; }
    int height() const { return height_; }
    // The glyph that draws this code point, -1 for none.
    int glyph_for(uint32_t code_point) const;
    // `height()` bytes, one a row, leftmost pixel in the highest bit.
    const uint8_t* glyph(int index) const { return glyphs_.data() + index * height_; }

private:
    struct Entry {
        uint32_t code_point;
        int glyph;
        bool operator<(const Entry& o) const { return code_point < o.code_point; }
    };
    std::vector<uint8_t> glyphs_;
    std::vector<Entry> map_;  // sorted by code point
    int count_ = 0;
    int height_ = 0;
};

// Fills `font` with the PC's characters that the fonts (8x16, tried in the order given) have,
// each by its code point or else its alternative; character 0 is blank. Returns how many of the 256
// characters are there (character 0 counts); the missing ones are left blank and, if `missing` is
// given, appended to it.
int screen_font_from(const std::vector<const PsfFont*>& fonts, ScreenFont& font,
                     std::vector<uint8_t>* missing = nullptr);

// Where Debian puts the console fonts, and the two that together hold every PC character: the
// first has all but four (å ì Å ò), the second has those.
inline constexpr const char* CONSOLE_FONT_DIR = "/usr/share/consolefonts";
inline constexpr const char* SCREEN_FONT_FILES[] = {"FullGreek-VGA16.psf.gz", "Uni2-VGA16.psf.gz"};
// The Debian package that ships them, for the error message.
inline constexpr const char* SCREEN_FONT_PACKAGE = "console-setup-linux";

// Reads SCREEN_FONT_FILES from `dir` into `font`. False, with one line in `error` that names the
// file and the package, when a file cannot be read or the fonts lack a character.
bool load_screen_font(const std::string& dir, ScreenFont& font, std::string& error);

}  // namespace pc
