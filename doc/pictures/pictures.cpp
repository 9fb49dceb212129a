// The pictures of the README and the icon's landscape, made by the program's own code from fixed
// keys: the screens as the window shows them (the text screen through the console font, the
// frame through the colour table), and as a terminal of 256 colours shows them (the bytes of the
// terminal's presenters read by a small terminal, its cells drawn with the same font).
//
//   pictures OUT_DIR   writes OUT_DIR/{window,terminal}-{settings,satellite,isometric}.ppm
//
// doc/pictures/make_pictures.sh turns them into the PNGs in doc/ and the icons.
#include <cstdio>
#include <string>
#include <vector>

#include "control/control.h"
#include "platform/pc/adapter.h"
#include "platform/pc/console_font.h"
#include "platform/pc/pc.h"
#include "platform/pc/pixels.h"
#include "platform/term/colour_match.h"
#include "platform/term/half_blocks.h"
#include "platform/term/text_screen.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "tests/vt_screen.h"
#include "world/world.h"

namespace {

// The keys of each picture, as typed from the start of a run: the settings screen with the sun
// moved and the sea lowered, its landscape from above, and the same from one corner.
const std::string SETTINGS_KEYS = "3AAA";
const std::string SATELLITE_KEYS = SETTINGS_KEYS + " ";
const std::string ISOMETRIC_KEYS = SATELLITE_KEYS + "+";

// The terminals the pictures of the terminal are made in: the settings screen's own size, and a
// common full-screen size for the landscapes, which fill what they are given.
constexpr int TEXT_TERM_COLS = 80, TEXT_TERM_ROWS = 25;
constexpr int GRAPHICS_TERM_COLS = 160, GRAPHICS_TERM_ROWS = 50;

pc::Adapter* snapshot = nullptr;
size_t keys_wanted = 0;

void snapshot_when_done() {
    const pc::Adapter& a = pc::adapter();
    if (a.keys_read == keys_wanted && pc::keys_waiting() == 0) {
        *snapshot = a;
        pc::push_key(27);
    }
}

// The machine as the program leaves it once it has read every key and asks for the next, the
// keys all waiting before it starts, as in a key script.
pc::Adapter after(const std::string& keys) {
    testing_support::fresh_machine();
    static pc::Adapter state;
    snapshot = &state;
    for (char c : keys) pc::push_key(static_cast<uint8_t>(c));
    keys_wanted = keys.size() + pc::adapter().keys_read;
    pc::set_poll_hook(&snapshot_when_done);
    SetTextMode();
    CtrlLoop();
    pc::set_poll_hook(nullptr);
    return state;
}

bool write_ppm(const std::string& file, int w, int h, const std::vector<pc::Rgba>& px) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (const pc::Rgba p : px) {
        uint8_t bytes[4];
        std::memcpy(bytes, &p, sizeof bytes);
        std::fwrite(bytes, 1, 3, f);
    }
    return std::fclose(f) == 0;
}

// ---- The terminal's cells as pixels --------------------------------------------------------

// One UTF-8 glyph as its code point.
uint32_t code_point_of(const std::string& glyph) {
    const auto* p = reinterpret_cast<const unsigned char*>(glyph.data());
    if (glyph.empty()) return ' ';
    if (p[0] < 0x80) return p[0];
    const int more = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : 1;
    uint32_t cp = p[0] & (0x3F >> more);
    for (int i = 1; i <= more && i < static_cast<int>(glyph.size()); ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}

// The PC character the font draws for a code point; '?' for one it lacks.
uint8_t pc_character(uint32_t cp) {
    if (cp >= 32 && cp < 127) return static_cast<uint8_t>(cp);
    for (int ch = 0; ch < 256; ++ch)
        if (pc::cp437_code_point(static_cast<uint8_t>(ch)) == cp) return static_cast<uint8_t>(ch);
    return '?';
}

// A cell's colour as a terminal with xterm's table shows it; the terminal's own colours (the
// cells around the screens) as a dark terminal's.
pc::Rgba colour_of(const testing_support::VtColour& c, bool foreground) {
    using testing_support::VtColour;
    switch (c.kind) {
        case VtColour::rgb: return pc::rgba(c.value >> 16, (c.value >> 8) & 0xFF, c.value & 0xFF);
        case VtColour::index256:
        case VtColour::ansi: {
            const term::Rgb v = term::xterm_colour(static_cast<int>(c.value));
            return pc::rgba(v.r, v.g, v.b);
        }
        default: return foreground ? pc::rgba(208, 208, 208) : pc::rgba(24, 24, 24);
    }
}

std::vector<pc::Rgba> cells_to_pixels(const testing_support::VtScreen& vt,
                                      const pc::ScreenFont& font) {
    const int w = vt.cols() * pc::GLYPH_W, h = vt.rows() * pc::GLYPH_H;
    std::vector<pc::Rgba> px(static_cast<size_t>(w) * h);
    for (int row = 1; row <= vt.rows(); ++row)
        for (int col = 1; col <= vt.cols(); ++col) {
            const testing_support::VtCell& cell = vt.cell(row, col);
            const uint8_t ch = pc_character(code_point_of(cell.glyph));
            const pc::Rgba fg = colour_of(cell.fg, true), bg = colour_of(cell.bg, false);
            for (int y = 0; y < pc::GLYPH_H; ++y)
                for (int x = 0; x < pc::GLYPH_W; ++x) {
                    const bool on = (font.glyph[ch][y] >> (7 - x)) & 1;
                    px[static_cast<size_t>((row - 1) * pc::GLYPH_H + y) * w +
                       (col - 1) * pc::GLYPH_W + x] = on ? fg : bg;
                }
        }
    return px;
}

bool terminal_picture(const std::string& file, const pc::Adapter& a, const pc::ScreenFont& font) {
    const bool graphics = a.mode == pc::MODE_GRAPHICS;
    const int cols = graphics ? GRAPHICS_TERM_COLS : TEXT_TERM_COLS;
    const int rows = graphics ? GRAPHICS_TERM_ROWS : TEXT_TERM_ROWS;
    const term::TermSize size{cols, rows, 0, 0};
    testing_support::VtScreen vt(cols, rows);
    term::OutBuffer out;
    term::Pen pen;
    if (graphics) {
        term::Capabilities caps;
        caps.depth = term::ColourDepth::palette256;
        caps.dither = term::Dither::diffusion;  // as the program draws it in 256 colours
        term::HalfBlockPresenter blocks(caps);
        blocks.resize(size);
        out.reserve(blocks.max_bytes());
        blocks.present(a, out, pen);
    } else {
        term::TextPresenter text(term::ColourDepth::palette256);
        text.resize(size);
        text.present(a, out, pen);
    }
    vt.feed(out.view());
    return write_ppm(file, cols * pc::GLYPH_W, rows * pc::GLYPH_H, cells_to_pixels(vt, font));
}

bool window_picture(const std::string& file, const pc::Adapter& a, const pc::ScreenFont& font) {
    if (a.mode == pc::MODE_GRAPHICS) {
        std::vector<pc::Rgba> px(pc::FRAME_BYTES);
        pc::frame_to_rgba(a.frame, a.dac, px.data(), pc::GFX_W);
        return write_ppm(file, pc::GFX_W, pc::GFX_H, px);
    }
    std::vector<pc::Rgba> px(pc::TEXT_PIXEL_W * pc::TEXT_PIXEL_H);
    pc::text_to_rgba(a, font, px.data(), pc::TEXT_PIXEL_W);
    return write_ppm(file, pc::TEXT_PIXEL_W, pc::TEXT_PIXEL_H, px);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pictures OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    pc::ScreenFont font;
    std::string error;
    if (!pc::load_screen_font(pc::CONSOLE_FONT_DIR, font, error)) {
        std::fprintf(stderr, "pictures: %s\n", error.c_str());
        return 1;
    }
    scrptr = pc::map_frame_buffer();
    const struct {
        const char* name;
        const std::string& keys;
        int mode;
    } shots[] = {{"settings", SETTINGS_KEYS, pc::MODE_TEXT},
                 {"satellite", SATELLITE_KEYS, pc::MODE_GRAPHICS},
                 {"isometric", ISOMETRIC_KEYS, pc::MODE_GRAPHICS}};
    for (const auto& shot : shots) {
        static pc::Adapter a;
        a = after(shot.keys);
        if (a.mode != shot.mode) {
            std::fprintf(stderr, "pictures: the keys of %s end on the other screen\n", shot.name);
            return 1;
        }
        if (!window_picture(dir + "/window-" + shot.name + ".ppm", a, font) ||
            !terminal_picture(dir + "/terminal-" + shot.name + ".ppm", a, font)) {
            std::fprintf(stderr, "pictures: cannot write into %s\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
