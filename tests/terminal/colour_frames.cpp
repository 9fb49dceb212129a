// How near the 256-colour half-block preview comes to the real picture: makes preview frames of
// real landscapes, and measures the mean CIEDE2000 difference between a frame and what a terminal
// shows for it, for the old plain-RGB choice, for the perceptual one, and for another program's
// output read back from its escape sequences (tests/terminal/compare_chafa.sh).
//
//   colour_frames frames DIR        writes the preview of a few landscapes as DIR/NAME.ppm, and
//                                   as DIR/NAME-x8.ppm with every pixel an 8x8 block; prints
//                                   the names
//                                   with the preview's own half blocks for it at 320x100 cells
//                                   beside them: NAME-256-diffusion.ans, NAME-256-none.ans,
//                                   NAME-16-diffusion.ans and NAME-16-none.ans
//   colour_frames frames DIR NAME...  the same for the named landscapes only
//   colour_frames blurred [--low16 RRGGBB,...] FRAME.ppm OUTPUT...
//                                   one line per output: the mean CIEDE2000 difference between
//                                   the frame and what the terminal shows, both blurred alike
//                                   (a Gaussian of one pixel's sigma on the sRGB values, about
//                                   what the eye averages), and the share of the coloured
//                                   pixels (chroma 10 or more, blurred) shown with less than
//                                   half their chroma
//   colour_frames measure [--low16 RRGGBB,...] FRAME.ppm [OUTPUT...]
//                                   one line per way: mean difference, its 95th percentile, and
//                                   the share of coloured pixels shown grey. Each OUTPUT is a
//                                   terminal's bytes for the frame at 320x100 cells in half blocks
//                                   (256-colour indices at xterm's values, 0..15 at its default
//                                   ones or at the 16 given; or 24-bit colours); its line is
//                                   labelled with its file name.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/control.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pixels.h"
#include "platform/term/colour_match.h"
#include "platform/term/half_blocks.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "world/world.h"

using term::ColourMatcher;
using term::Lab;
using term::Rgb;
using term::lab_of;

namespace {

// The choice the preview made before, by plain RGB distance to the cube and the grey ramp: the
// "today" of the comparison.
unsigned square(int v) { return static_cast<unsigned>(v * v); }

uint8_t plain_rgb_256(uint8_t r, uint8_t g, uint8_t b) {
    // The cube's six levels are 0, 95, 135, 175, 215, 255; the grey ramp is 8, 18, ..., 238.
    static constexpr int LEVEL[6] = {0, 95, 135, 175, 215, 255};
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    int ri = level(r), gi = level(g), bi = level(b);
    unsigned cube = square(r - LEVEL[ri]) + square(g - LEVEL[gi]) + square(b - LEVEL[bi]);
    int mean = (r + g + b) / 3;
    int step = mean > 238 ? 23 : mean < 3 ? 0 : (mean - 3) / 10;
    int grey = 8 + 10 * step;
    unsigned ramp = square(r - grey) + square(g - grey) + square(b - grey);
    if (ramp < cube) return static_cast<uint8_t>(232 + step);
    return static_cast<uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

constexpr int W = pc::GFX_W, H = pc::GFX_H;

// The frame through the colour table, each pixel as a block of scale x scale.
bool write_frame(const std::string& path, int scale) {
    const pc::Adapter& a = pc::adapter();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", W * scale, H * scale);
    std::vector<uint8_t> row(static_cast<size_t>(W) * scale * 3);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const uint8_t* c = a.dac[a.frame[y * W + x]];
            for (int k = 0; k < scale; ++k)
                for (int j = 0; j < 3; ++j)
                    row[(static_cast<size_t>(x) * scale + k) * 3 + j] = pc::dac_to_8bit(c[j]);
        }
        for (int k = 0; k < scale; ++k) std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// The preview's own half blocks for the frame on a terminal of 320x100 cells.
bool write_ours(const std::string& path, term::ColourDepth depth, term::Dither dither) {
    term::HalfBlockPresenter presenter(term::Capabilities{depth, term::Charset::utf8, {}, dither});
    presenter.resize(term::TermSize{W, H / 2, 0, 0});
    term::OutBuffer out;
    out.reserve(presenter.max_bytes());
    term::Pen pen;
    presenter.present(pc::adapter(), out, pen);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(out.view().data(), 1, out.size(), f);
    return std::fclose(f) == 0;
}

// Satellite and isometric views of the first map, of two new maps, and of one with the sea
// raised and the sun moved: the run a person makes with SPACE, '+', '-', BACKSPACE, 'Q', '3'.
int frames(const std::string& dir, const std::vector<std::string>& only) {
    testing_support::fresh_machine();
    vomode = 2;
    SetGraphMode();
    struct Step {
        const char* name;
        void (*act)();
    };
    // clang-format off
    const Step steps[] = {
        {"map1-satellite", [] {}},
        {"map1-isometric", [] { rendmd = 2; NewLand(3); }},
        {"map2-isometric", [] { NewLand(1); }},
        {"map2-satellite", [] { rendmd = 1; NewLand(3); }},
        {"map3-satellite", [] { NewLand(1); }},
        {"map3-sea-up-sun3", [] { LEV_SEA += 8 * HGHT_STEP; L_DIR = 2; NewLand(2); }},
        {"map3-sea-up-isometric", [] { rendmd = 2; NewLand(3); }},
        {"map4-isometric", [] { LEV_SEA -= 8 * HGHT_STEP; NewLand(1); }},
    };
    // clang-format on
    for (const Step& s : steps) {
        s.act();
        if (!only.empty() && std::find(only.begin(), only.end(), s.name) == only.end()) continue;
        const std::string path = dir + "/" + s.name;
        using term::ColourDepth;
        using term::Dither;
        if (!write_frame(path + ".ppm", 1) || !write_frame(path + "-x8.ppm", 8) ||
            !write_ours(path + "-256-diffusion.ans", ColourDepth::palette256, Dither::diffusion) ||
            !write_ours(path + "-256-none.ans", ColourDepth::palette256, Dither::none) ||
            !write_ours(path + "-16-diffusion.ans", ColourDepth::ansi16, Dither::diffusion) ||
            !write_ours(path + "-16-none.ans", ColourDepth::ansi16, Dither::none)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", s.name);
    }
    return 0;
}

bool read_ppm(const std::string& path, std::vector<Rgb>& px) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w != W || h != H || max != 255) return false;
    px.resize(static_cast<size_t>(W) * H);
    for (Rgb& p : px) {
        char c[3];
        if (!in.read(c, 3)) return false;
        p = Rgb{static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])};
    }
    return true;
}

// A colour given as 24-bit RGB rather than an index.
constexpr int DIRECT = 1 << 24;

Rgb rgb_of(uint32_t v) {
    return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8 & 0xFF),
               static_cast<uint8_t>(v & 0xFF)};
}

// The values of the 16 ANSI colours: xterm's defaults unless given.
uint32_t low16_rgb[16] = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// xterm's values of the 256 colours, or a DIRECT colour.
Rgb term_colour(int index) {
    if (index & DIRECT) return rgb_of(static_cast<uint32_t>(index));
    if (index >= 16) return term::xterm_colour(index);
    return rgb_of(low16_rgb[index]);
}

// The pixels a terminal shows for bytes that draw 100 rows of 320 cells of ' ', U+2580, U+2584
// or U+2588 with 256-colour (or 24-bit) SGRs. Counts the half cells drawn in colours 0..15.
bool read_cells(const std::string& path, std::vector<Rgb>& px, long& low16, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    px.assign(static_cast<size_t>(W) * H, Rgb{0, 0, 0});
    int fg = -1, bg = -1;
    bool inverse = false;
    int row = 0, col = 0;
    bool moved = false;  // the cells are placed by cursor moves rather than row by row
    std::vector<bool> filled(static_cast<size_t>(W) * (H / 2), false);
    low16 = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
            if (j >= s.size()) break;
            const std::string params = s.substr(i + 2, j - i - 2);
            const char final = s[j];
            i = j + 1;
            if (final == 'H') {
                // The preview's own cursor moves: 1-based row and column.
                size_t semi = params.find(';');
                row = (params.empty() ? 1 : std::atoi(params.c_str())) - 1;
                col = (semi == std::string::npos ? 1 : std::atoi(params.c_str() + semi + 1)) - 1;
                moved = true;
                continue;
            }
            if (final == 'J') continue;  // the screen cleared before the first picture
            if (final != 'm') {
                if (params.rfind('?', 0) == 0) continue;  // cursor shown or hidden
                error = "unexpected sequence ESC[" + params + final;
                return false;
            }
            std::vector<int> p;
            for (size_t k = 0; k <= params.size();) {
                size_t e = params.find(';', k);
                if (e == std::string::npos) e = params.size();
                p.push_back(e > k ? std::atoi(params.substr(k, e - k).c_str()) : 0);
                k = e + 1;
            }
            for (size_t k = 0; k < p.size(); ++k) {
                int v = p[k];
                if (v == 0)
                    fg = bg = -1, inverse = false;
                else if (v == 7)
                    inverse = true;
                else if (v == 27)
                    inverse = false;
                else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                    (v == 38 ? fg : bg) = p[k + 2];
                    k += 2;
                } else if ((v == 38 || v == 48) && k + 4 < p.size() && p[k + 1] == 2) {
                    (v == 38 ? fg : bg) = DIRECT | p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
                    k += 4;
                } else if (v >= 30 && v <= 37)
                    fg = v - 30;
                else if (v >= 90 && v <= 97)
                    fg = v - 90 + 8;
                else if (v >= 40 && v <= 47)
                    bg = v - 40;
                else if (v >= 100 && v <= 107)
                    bg = v - 100 + 8;
                else if (v == 39)
                    fg = -1;
                else if (v == 49)
                    bg = -1;
                else {
                    error = "unexpected SGR parameter " + std::to_string(v);
                    return false;
                }
            }
            continue;
        }
        if (ch == '\n') {
            if (col != 0) {
                if (col != W) {
                    error = "row " + std::to_string(row) + " has " + std::to_string(col) + " cells";
                    return false;
                }
                ++row;
                col = 0;
            }
            ++i;
            continue;
        }
        if (ch == '\r') {
            ++i;
            continue;
        }
        // One cell: which halves show the foreground.
        bool top, bottom;
        if (ch == ' ') {
            top = bottom = false;
            i += 1;
        } else if (s.compare(i, 3, "\xe2\x96\x80") == 0) {
            top = true, bottom = false;
            i += 3;
        } else if (s.compare(i, 3, "\xe2\x96\x84") == 0) {
            top = false, bottom = true;
            i += 3;
        } else if (s.compare(i, 3, "\xe2\x96\x88") == 0) {
            top = bottom = true;
            i += 3;
        } else {
            error = "unexpected character at byte " + std::to_string(i);
            return false;
        }
        if (row < 0 || col < 0 || row >= H / 2 || col >= W) {
            error = "more cells than 320x100";
            return false;
        }
        filled[static_cast<size_t>(row) * W + col] = true;
        int f = inverse ? bg : fg, b = inverse ? fg : bg;
        if (f < 0 || b < 0) {
            // The terminal's own colours: the picture has no such pixels, count them as black.
            f = f < 0 ? 0 : f;
            b = b < 0 ? 0 : b;
        }
        const int upper = top ? f : b, lower = bottom ? f : b;
        low16 += (upper < 16) + (lower < 16);  // never true of DIRECT colours
        px[static_cast<size_t>(2 * row) * W + col] = term_colour(upper);
        px[static_cast<size_t>(2 * row + 1) * W + col] = term_colour(lower);
        ++col;
    }
    if (moved) {
        if (std::find(filled.begin(), filled.end(), false) != filled.end()) {
            error = "not every cell drawn";
            return false;
        }
        return true;
    }
    if (col != 0) ++row;
    if (row != H / 2) {
        error = "rows: " + std::to_string(row);
        return false;
    }
    return true;
}

// ---- The blurred comparison ----

struct Colour {
    double r, g, b;
};

// A Gaussian blur of sigma one pixel on the sRGB values, the edges repeated outwards.
std::vector<Colour> blur(const std::vector<Rgb>& px) {
    constexpr int R = 3;
    double w[2 * R + 1], sum = 0;
    for (int k = -R; k <= R; ++k) sum += w[k + R] = std::exp(-0.5 * k * k);
    for (double& v : w) v /= sum;
    std::vector<Colour> across(px.size()), out(px.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Colour c{0, 0, 0};
            for (int k = -R; k <= R; ++k) {
                const Rgb& p = px[static_cast<size_t>(y) * W + std::clamp(x + k, 0, W - 1)];
                c.r += w[k + R] * p.r;
                c.g += w[k + R] * p.g;
                c.b += w[k + R] * p.b;
            }
            across[static_cast<size_t>(y) * W + x] = c;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Colour c{0, 0, 0};
            for (int k = -R; k <= R; ++k) {
                const Colour& p = across[static_cast<size_t>(std::clamp(y + k, 0, H - 1)) * W + x];
                c.r += w[k + R] * p.r;
                c.g += w[k + R] * p.g;
                c.b += w[k + R] * p.b;
            }
            out[static_cast<size_t>(y) * W + x] = c;
        }
    return out;
}

// CIELAB of an sRGB colour given as real values 0..255.
Lab lab_of_real(const Colour& c) {
    auto lin = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    };
    const double r = lin(c.r), g = lin(c.g), b = lin(c.b);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    return Lab{116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

struct Blurred {
    double mean, greyed;
};

Blurred blurred_score(const std::vector<Rgb>& frame, const std::vector<Rgb>& shown) {
    const std::vector<Colour> a = blur(frame), b = blur(shown);
    double sum = 0;
    long coloured = 0, greyed = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const Lab x = lab_of_real(a[i]), y = lab_of_real(b[i]);
        sum += term::ciede2000(x, y);
        const double cx = std::hypot(x.a, x.b), cy = std::hypot(y.a, y.b);
        if (cx >= 10.0) {
            ++coloured;
            if (cy < cx / 2.0) ++greyed;
        }
    }
    return Blurred{
        sum / static_cast<double>(a.size()),
        coloured ? 100.0 * static_cast<double>(greyed) / static_cast<double>(coloured) : 0.0};
}

struct Score {
    double mean, p95, greyed;
};

Score score(const std::vector<Rgb>& frame, const std::vector<Rgb>& shown) {
    std::vector<double> d(frame.size());
    long coloured = 0, greyed = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        Lab a = lab_of(frame[i]);
        d[i] = term::ciede2000(a, lab_of(shown[i]));
        if (std::sqrt(a.a * a.a + a.b * a.b) >= 5.0) {
            ++coloured;
            if (shown[i].r == shown[i].g && shown[i].g == shown[i].b) ++greyed;
        }
    }
    double sum = 0;
    for (double v : d) sum += v;
    std::vector<double> sorted = d;
    const size_t p95 = sorted.size() * 95 / 100;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(p95),
                     sorted.end());
    return Score{
        sum / static_cast<double>(d.size()), sorted[p95],
        coloured ? 100.0 * static_cast<double>(greyed) / static_cast<double>(coloured) : 0.0};
}

void print(const char* label, const Score& s, const char* note = "") {
    std::printf("%-34s mean %6.3f  p95 %6.2f  coloured shown grey %5.1f %%%s\n", label, s.mean,
                s.p95, s.greyed, note);
}

// "--low16 RRGGBB,..." at argv[2]: the values of colours 0..15, taken out of the arguments.
bool take_low16(int& argc, char**& argv) {
    if (argc >= 5 && std::strcmp(argv[2], "--low16") == 0) {
        // Sixteen values RRGGBB, separated by commas.
        const char* p = argv[3];
        for (uint32_t& v : low16_rgb) {
            char* end;
            v = static_cast<uint32_t>(std::strtoul(p, &end, 16));
            p = *end ? end + 1 : end;
        }
        argv += 2;
        argc -= 2;
        return true;
    }
    return false;
}

int blurred(int argc, char** argv) {
    take_low16(argc, argv);
    std::vector<Rgb> frame;
    if (!read_ppm(argv[2], frame)) {
        std::fprintf(stderr, "%s: not a 320x200 PPM\n", argv[2]);
        return 1;
    }
    std::vector<Rgb> shown;
    int status = 0;
    for (int k = 3; k < argc; ++k) {
        long low16 = 0;
        std::string error;
        if (!read_cells(argv[k], shown, low16, error)) {
            std::fprintf(stderr, "%s: %s\n", argv[k], error.c_str());
            status = 1;
            continue;
        }
        std::string label = argv[k];
        label = label.substr(label.find_last_of('/') + 1);
        const Blurred s = blurred_score(frame, shown);
        std::printf("%-40s dE %6.3f  grey %5.1f %%\n", label.c_str(), s.mean, s.greyed);
    }
    return status;
}

int measure(int argc, char** argv) {
    const bool low16_given = take_low16(argc, argv);
    std::vector<Rgb> frame;
    if (!read_ppm(argv[2], frame)) {
        std::fprintf(stderr, "%s: not a 320x200 PPM\n", argv[2]);
        return 1;
    }
    std::vector<Rgb> shown(frame.size());
    for (size_t i = 0; i < frame.size(); ++i)
        shown[i] = term::xterm_colour(plain_rgb_256(frame[i].r, frame[i].g, frame[i].b));
    print("nearest_256 (plain RGB)", score(frame, shown));
    const ColourMatcher matcher(term::xterm_240());
    for (size_t i = 0; i < frame.size(); ++i)
        shown[i] = term::xterm_colour(matcher.nearest(frame[i]));
    print("CIEDE2000 among 16..255", score(frame, shown));
    if (low16_given) {
        // A terminal that told its 16 colours: all 256 to choose from.
        std::vector<term::TermEntry> all = term::xterm_240();
        for (int i = 0; i < 16; ++i)
            all.push_back(term::TermEntry{static_cast<uint8_t>(i), rgb_of(low16_rgb[i])});
        const ColourMatcher matcher256(all);
        for (size_t i = 0; i < frame.size(); ++i)
            shown[i] = term_colour(matcher256.nearest(frame[i]));
        print("CIEDE2000 among 0..255 (16 given)", score(frame, shown));
    }
    int status = 0;
    for (int k = 3; k < argc; ++k) {
        long low16 = 0;
        std::string error;
        if (!read_cells(argv[k], shown, low16, error)) {
            std::fprintf(stderr, "%s: %s\n", argv[k], error.c_str());
            status = 1;
            continue;
        }
        std::string label = argv[k];
        label = label.substr(label.find_last_of('/') + 1);
        char note[64] = "";
        if (low16) std::snprintf(note, sizeof note, "  (%ld half cells in 0..15)", low16);
        print(label.c_str(), score(frame, shown), note);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "frames") == 0)
        return frames(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc >= 4 && std::strcmp(argv[1], "blurred") == 0) return blurred(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) return measure(argc, argv);
    std::fprintf(
        stderr,
        "usage: colour_frames frames DIR [NAME...] | blurred [--low16 RRGGBB,...] FRAME.ppm "
        "OUTPUT... | measure [--low16 RRGGBB,...] FRAME.ppm "
        "[OUTPUT...]\n");
    return 2;
}
