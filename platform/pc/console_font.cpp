// Reading the console's PSF1 fonts and picking the PC's characters out of them.
#include "platform/pc/console_font.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/host/libraries.h"

namespace pc {

namespace {

// Code page 437 from 128 on, and its symbols below 32.
constexpr uint16_t LOW_SYMBOLS[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// Indexed by the character less 128, sixteen characters to each labelled pair of rows: 0xE1 is
// entry 97, U+00DF.
constexpr uint16_t HIGH_HALF[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// PSF1: two magic bytes, the mode, the height of a glyph; then the glyphs, then the table.
constexpr uint8_t PSF1_MAGIC0 = 0x36, PSF1_MAGIC1 = 0x04;
// MODE512 doubles the number of glyphs; either of the other two bits is accepted as the sign that
// a table follows the glyphs.
constexpr uint8_t PSF1_MODE512 = 0x01, PSF1_MODEHASTAB = 0x02, PSF1_MODEHASSEQ = 0x04;
// In the table, each glyph's code points end with SEPARATOR; after START_SEQUENCE come sequences
// of several code points drawn as one glyph, which no PC character is.
constexpr uint16_t PSF1_SEPARATOR = 0xFFFF, PSF1_START_SEQUENCE = 0xFFFE;
// The console fonts are a few kilobytes; anything this large is not one.
constexpr size_t MAX_FONT_BYTES = 1 << 20;

}  // namespace

// A second code point to try when a font lacks the first: 0x10 is U+25BA by the table above and
// U+25B6 here. 0 means there is none.
uint32_t cp437_alternative(uint8_t ch) {
    switch (ch) {
        case 0x10: return 0x25B6;  // the console's fonts name the triangles by their other forms
        case 0x11: return 0x25C0;
        default: return 0;
    }
}

// Characters 32 to 126 are ASCII and stand for themselves. 127 must be tested before that range,
// as the PC draws a house there and not a control code. 0xDB, for example, is entry 91 of the
// upper half, the full block U+2588.
uint32_t cp437_code_point(uint8_t ch) {
    if (ch < 32) return LOW_SYMBOLS[ch];
    if (ch == 127) return 0x2302;
    if (ch < 128) return ch;
    return HIGH_HALF[ch - 128];
}

// Replaces whatever the object held. The old contents go first, and count and height are set only
// at the very end, so after a failure the font is empty with height 0 and screen_font_from passes
// it over.
bool PsfFont::parse(const uint8_t* bytes, size_t size, std::string& error) {
    glyphs_.clear();
    map_.clear();
    count_ = height_ = 0;
    // The size is tested first, so that the four header bytes can be read here and below.
    if (size < 4 || bytes[0] != PSF1_MAGIC0 || bytes[1] != PSF1_MAGIC1) {
        error = "not a PSF1 console font";
        return false;
    }
    const uint8_t mode = bytes[2];
    const int count = (mode & PSF1_MODE512) ? 512 : 256;
    const int height = bytes[3];
    if (height == 0) {
        error = "a PSF1 font with glyphs of no height";
        return false;
    }
    if (!(mode & (PSF1_MODEHASTAB | PSF1_MODEHASSEQ))) {
        error = "a PSF1 font without a Unicode table";
        return false;
    }
    // Each row of a glyph is one byte, so a glyph takes `height` bytes: 256 glyphs of 16 rows are
    // 4096 bytes, and the table then starts at byte 4100.
    const size_t glyph_bytes = static_cast<size_t>(count) * height;
    if (size < 4 + glyph_bytes) {
        error = "a PSF1 font cut short in its glyphs";
        return false;
    }
    glyphs_.assign(bytes + 4, bytes + 4 + glyph_bytes);
    size_t at = 4 + glyph_bytes;
    for (int g = 0; g < count; ++g) {
        // Starts afresh for each glyph, since a separator ends the sequences as well as the list.
        bool in_sequences = false;
        for (;;) {
            // Every glyph needs its own separator, even with no code points, so running out of
            // bytes here is an error. The glyphs were already stored and are dropped again.
            if (at + 2 > size) {
                glyphs_.clear();
                map_.clear();
                error = "a PSF1 font cut short in its Unicode table";
                return false;
            }
            // Table entries are little-endian: the bytes 3A 26 are U+263A.
            const uint16_t v = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
            at += 2;
            if (v == PSF1_SEPARATOR) break;
            if (v == PSF1_START_SEQUENCE)
                in_sequences = true;
            else if (!in_sequences)
                map_.push_back({v, g});
        }
    }
    // The first glyph named for a code point draws it.
    std::stable_sort(map_.begin(), map_.end());
    // unique drops only neighbouring duplicates, so it depends on the sort. Entries were added in
    // glyph order: if glyphs 65 and 300 both name U+0041, 65 stays.
    map_.erase(
        std::unique(map_.begin(), map_.end(),
                    [](const Entry& a, const Entry& b) { return a.code_point == b.code_point; }),
        map_.end());
    count_ = count;
    height_ = height;
    return true;
}

// Reads gzipped and plain files alike, as zlib hands uncompressed data through unchanged, then
// parses the bytes from memory. On failure `error` holds only the reason; the caller adds the
// path.
bool PsfFont::read_file(const std::string& path, std::string& error) {
    // zlib is loaded with the first font read (platform/host/libraries.h).
    const host::ZlibFunctions* z = host::zlib(error);
    if (z == nullptr) return false;
    // gzopen can fail without setting errno, for instance when memory runs out, so an old value
    // must not be reported as the cause.
    errno = 0;
    gzFile f = z->gzopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[8192];
    int n;
    // The limit applies to the unpacked size, so a small compressed file cannot fill memory. The
    // vector can pass the limit by at most one buffer, which is enough for the size test below to
    // notice.
    while ((n = z->gzread(f, buf, sizeof buf)) > 0 && bytes.size() <= MAX_FONT_BYTES)
        bytes.insert(bytes.end(), buf, buf + n);
    int code = Z_OK;
    const char* message = n < 0 ? z->gzerror(f, &code) : nullptr;
    // Copied before gzclose, which frees the message along with the file. For Z_ERRNO the cause
    // lies with the system, so errno is read before closing too.
    std::string why = message != nullptr ? message : "";
    if (code == Z_ERRNO) why = std::strerror(errno);
    z->gzclose(f);
    if (n < 0) {
        error = why.empty() ? "cannot be read" : why;
        return false;
    }
    if (bytes.size() > MAX_FONT_BYTES) {
        error = "too large for a console font";
        return false;
    }
    return parse(bytes.data(), bytes.size(), error);
}

// A binary search, relying on the order parse left the map in. Returns -1 when no glyph is named
// for the code point.
int PsfFont::glyph_for(uint32_t code_point) const {
    auto it = std::lower_bound(map_.begin(), map_.end(), Entry{code_point, 0});
    return it != map_.end() && it->code_point == code_point ? it->glyph : -1;
}

// Earlier fonts win: the first with a glyph for a character supplies it. Returns how many of the
// 256 characters are covered. The others stay blank and, if `missing` is given, are appended to it
// in ascending order.
int screen_font_from(const std::vector<const PsfFont*>& fonts, ScreenFont& font,
                     std::vector<uint8_t>* missing) {
    std::memset(&font, 0, sizeof font);
    int found = 1;  // character 0 is blank by definition
    for (int ch = 1; ch < 256; ++ch) {
        const uint32_t cp = cp437_code_point(static_cast<uint8_t>(ch));
        const uint32_t other = cp437_alternative(static_cast<uint8_t>(ch));
        bool have = false;
        for (const PsfFont* f : fonts) {
            // The copy below takes GLYPH_H bytes, so a font of another height would be cut or read
            // past its glyph.
            if (f->height() != GLYPH_H) continue;
            int g = f->glyph_for(cp);
            // Both names are tried in one font before moving to the next, so an earlier font's
            // alternative form beats a later font's exact one.
            if (g < 0 && other != 0) g = f->glyph_for(other);
            if (g < 0) continue;
            std::memcpy(font.glyph[ch], f->glyph(g), GLYPH_H);
            have = true;
            break;
        }
        if (have)
            ++found;
        else if (missing != nullptr)
            missing->push_back(static_cast<uint8_t>(ch));
    }
    return found;
}

bool load_screen_font(const std::string& dir, ScreenFont& font, std::string& error) {
    // Sized once and never grown, so the pointers collected in `order` stay valid. The glyphs are
    // copied into `font`, which needs none of these objects afterwards.
    std::vector<PsfFont> fonts(std::size(SCREEN_FONT_FILES));
    std::vector<const PsfFont*> order;
    for (size_t i = 0; i < fonts.size(); ++i) {
        const std::string path = dir + "/" + SCREEN_FONT_FILES[i];
        std::string why;
        if (!fonts[i].read_file(path, why) || fonts[i].height() != GLYPH_H) {
            // An empty reason is taken to mean that the file was read but its glyphs have the
            // wrong height.
            if (why.empty()) why = "its glyphs are not 16 pixels high";
            error = "cannot read the screen font " + path + ": " + why +
                    " (it comes with the "
                    "Debian package " +
                    SCREEN_FONT_PACKAGE + ")";
            return false;
        }
        order.push_back(&fonts[i]);
    }
    std::vector<uint8_t> missing;
    // Found and missing characters add up to 256, so a lower count means `missing` has a first
    // element to name. `font` has been filled in by then, with blanks for the gaps, even though
    // the result is false.
    if (screen_font_from(order, font, &missing) < 256) {
        error = "the screen fonts in " + dir + " lack " + std::to_string(missing.size()) +
                " of the PC's characters, the first being character " +
                std::to_string(missing.front()) +
                " (they come "
                "with the Debian package " +
                std::string(SCREEN_FONT_PACKAGE) + ")";
        return false;
    }
    return true;
}

}  // namespace pc
