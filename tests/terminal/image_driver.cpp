// A stand-in program for the real-terminal tests of the graphics screen: it shows a known frame
// through the emulated PC and its terminal front end, and finds that frame in a screenshot, as
// an image pixel for pixel or as half blocks (or ASCII spaces) by how near their colours come.
//
//   image_driver show LAYOUT_FILE FRAME
//         shows FRAME (pattern: runs, noise and a gradient in 256 colours; landscape: the first
//         preview of the landscape program) until ESC; writes the window's size to LAYOUT_FILE
//   image_driver check SHOT.ppm LAYOUT_FILE FRAME WANT TOLERANCE
//         finds FRAME in the screenshot as the window of LAYOUT_FILE shows it. WANT is one of
//           image[:MAX]  an image at the largest whole scale that fits (and fits MAXxMAX), every
//                        pixel within TOLERANCE per 8-bit component
//           blocks       half blocks in 24-bit colour: found where they show the colours sent,
//                        the mean CIEDE2000 difference of those to the frame's at most TOLERANCE
//           blocks256    the same in the 256-colour table's nearest colours
//           spaces       the same for two ASCII spaces a pixel, in 24-bit colour
//           either[:MAX] the image, or else the half blocks in 24-bit colour
//         exit status 0 when it is there; one line says what was found
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "platform/pc/pixels.h"
#include "platform/startup/options.h"
#include "platform/startup/startup.h"
#include "platform/term/colour_match.h"
#include "platform/term/half_blocks.h"
#include "platform/term/image/layout.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

struct Screen {
    uint8_t frame[pc::FRAME_BYTES];
    uint8_t dac[256][3];
};

// Every colour-table entry a different colour; runs, noise and a gradient in the frame, so the
// frame is found at one place only and every kind of run is drawn.
void make_pattern(Screen& s) {
    for (int i = 0; i < 256; ++i) {
        s.dac[i][0] = static_cast<uint8_t>(i & 63);
        s.dac[i][1] = static_cast<uint8_t>(i >> 2);
        s.dac[i][2] = static_cast<uint8_t>((i * 5) & 63);
    }
    uint32_t noise = 12345;
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x) {
            uint8_t v;
            if (y < 60) {
                v = static_cast<uint8_t>(x / 40 + 8 * (y / 20) + 1);
            } else if (y < 130) {
                noise = noise * 1103515245u + 12345u;
                v = static_cast<uint8_t>(noise >> 24);
            } else {
                v = static_cast<uint8_t>(x + y);
            }
            s.frame[y * pc::GFX_W + x] = v;
        }
}

// The preview a first SPACE shows, made without any front end (whose waits would draw from the
// random stream), so that it is the same every time.
void make_landscape(Screen& s) {
    testing_support::fresh_machine();
    vomode = 2;
    SetGraphMode();
    std::memcpy(s.frame, pc::adapter().frame, sizeof s.frame);
    std::memcpy(s.dac, pc::adapter().dac, sizeof s.dac);
}

bool make_screen(const char* which, Screen& s) {
    if (std::strcmp(which, "pattern") == 0)
        make_pattern(s);
    else if (std::strcmp(which, "landscape") == 0)
        make_landscape(s);
    else
        return false;
    return true;
}

int show(const char* layout_file, const char* which) {
    static Screen s;
    if (!make_screen(which, s)) return 2;
    static const startup::ProgramInfo program = {"image_driver", "image driver", "1", 0};
    testing_support::fresh_machine();
    scrptr = pc::map_frame_buffer();
    startup::start_front_end(program, startup::Options{});
    pc::REGS regs{};
    regs.h.al = pc::MODE_GRAPHICS;
    pc::int86(0x10, &regs, &regs);
    pc::outportb(pc::DAC_WRITE_INDEX, 0);
    for (auto& entry : s.dac)
        for (uint8_t c : entry) pc::outportb(pc::DAC_DATA, c);
    std::memcpy(scrptr, s.frame, sizeof s.frame);

    struct winsize ws {};
    ioctl(STDIN_FILENO, TIOCGWINSZ, &ws);
    if (std::FILE* f = std::fopen(layout_file, "w")) {
        std::fprintf(f, "%d %d %d %d\n", ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel);
        std::fclose(f);
    }
    while (pc::getch() != 27) {
    }
    regs.h.al = pc::MODE_TEXT;
    pc::int86(0x10, &regs, &regs);
    return 0;
}

struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

bool read_ppm(const char* path, Shot& shot) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> shot.w >> shot.h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || shot.w <= 0 || shot.h <= 0) return false;
    shot.rgb.resize(static_cast<size_t>(shot.w) * shot.h * 3);
    in.read(reinterpret_cast<char*>(shot.rgb.data()),
            static_cast<std::streamsize>(shot.rgb.size()));
    return static_cast<size_t>(in.gcount()) == shot.rgb.size();
}

struct Window {
    int cols = 0, rows = 0, xpixel = 0, ypixel = 0;
    int cell_w() const { return cols > 0 ? xpixel / cols : 0; }
    int cell_h() const { return rows > 0 ? ypixel / rows : 0; }
};

// The image, pixel for pixel, at the scale the window allows.
bool check_image(const Shot& shot, const Screen& s, const Window& win, int max, int tolerance) {
    const term::ImageLayout l =
        term::image_layout(win.cols, win.rows, win.cell_w(), win.cell_h(), max, max, max > 0);
    if (!l.fits || l.scale.up < 1 || l.scale.down != 1) {
        std::printf("no whole scale fits the window\n");
        return false;
    }
    const int scale = l.scale.up;
    const int iw = pc::GFX_W * scale, ih = pc::GFX_H * scale;
    auto near = [&](int sx, int sy, int fx, int fy) {
        const uint8_t* got = shot.at(sx, sy);
        const uint8_t* want = s.dac[s.frame[fy * pc::GFX_W + fx]];
        for (int c = 0; c < 3; ++c)
            if (std::abs(int{got[c]} - int{pc::dac_to_8bit(want[c])}) > tolerance) return false;
        return true;
    };
    for (int oy = 0; oy + ih <= shot.h; ++oy)
        for (int ox = 0; ox + iw <= shot.w; ++ox) {
            // A few pixels first, then all of them.
            if (!near(ox, oy, 0, 0) || !near(ox + iw - 1, oy + ih - 1, 319, 199) ||
                !near(ox + iw / 2, oy + ih / 2, 160, 100))
                continue;
            int wrong = 0;
            for (int y = 0; y < ih; ++y)
                for (int x = 0; x < iw; ++x)
                    if (!near(ox + x, oy + y, x / scale, y / scale)) ++wrong;
            std::printf("image at %d,%d, scale %d (%dx%d): %d of %d pixels wrong\n", ox, oy, scale,
                        iw, ih, wrong, iw * ih);
            if (wrong == 0) return true;
        }
    std::printf("image not found at scale %d\n", scale);
    return false;
}

// Half blocks or ASCII spaces: where each of the picture's pixels is in the screenshot, the
// colour the frame has there (the average of the screen's pixels it covers), and how near the
// screenshot's colour comes, by CIEDE2000.
bool check_cells(const Shot& shot, const Screen& s, const Window& win, bool spaces, bool palette256,
                 double tolerance) {
    using term::Rgb;
    const term::Capabilities caps{
        term::ColourDepth::truecolor, spaces ? term::Charset::ascii : term::Charset::utf8, {}};
    term::HalfBlockPresenter p(caps);
    p.resize(term::TermSize{win.cols, win.rows, win.xpixel, win.ypixel});
    const int cw = win.cell_w(), ch = win.cell_h();
    if (cw <= 0 || ch <= 0 || p.width() <= 0) {
        std::printf("the window's cells are not known\n");
        return false;
    }
    const int w = p.width(), h = p.height();
    // The frame's colours, averaged as the presenter does.
    std::vector<Rgb> want(static_cast<size_t>(w) * h);
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            const int x0 = px * pc::GFX_W / w, y0 = py * pc::GFX_H / h;
            const int x1 = w >= pc::GFX_W ? x0 + 1 : (px + 1) * pc::GFX_W / w;
            const int y1 = h >= pc::GFX_H ? y0 + 1 : (py + 1) * pc::GFX_H / h;
            unsigned sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += pc::dac_to_8bit(s.dac[s.frame[y * pc::GFX_W + x]][c]);
            const unsigned n = static_cast<unsigned>((x1 - x0) * (y1 - y0));
            want[static_cast<size_t>(py) * w + px] =
                Rgb{static_cast<uint8_t>((sum[0] + n / 2) / n),
                    static_cast<uint8_t>((sum[1] + n / 2) / n),
                    static_cast<uint8_t>((sum[2] + n / 2) / n)};
        }
    // The middle of each of the picture's pixels, from the window's top left corner.
    auto spot = [&](int px, int py, int& x, int& y) {
        if (spaces) {
            x = (p.first_col() - 1 + 2 * px) * cw + cw;
            y = (p.first_row() - 1 + py) * ch + ch / 2;
        } else {
            x = (p.first_col() - 1 + px) * cw + cw / 2;
            y = (p.first_row() - 1 + py / 2) * ch + (py % 2 ? 3 * ch / 4 : ch / 4);
        }
    };
    // What the terminal was told to show for each: the colour itself, or the nearest of the
    // 256-colour table's 16..255.
    std::vector<Rgb> sent(want);
    if (palette256) {
        const term::ColourMatcher nearest(term::xterm_240());
        for (Rgb& c : sent) c = term::xterm_colour(nearest.nearest(c));
    }
    // The window's corner in the screenshot: where the most pixels show what was sent.
    int best_x = -1, best_y = -1, best_misses = w * h + 1;
    for (int oy = 0; oy <= 48; ++oy)
        for (int ox = 0; ox <= 48; ++ox) {
            int misses = 0;
            for (int py = 0; py < h && misses < best_misses; ++py)
                for (int px = 0; px < w; ++px) {
                    int x, y;
                    spot(px, py, x, y);
                    x += ox;
                    y += oy;
                    if (x >= shot.w || y >= shot.h) {
                        misses = w * h + 1;
                        break;
                    }
                    const uint8_t* got = shot.at(x, y);
                    const Rgb& e = sent[static_cast<size_t>(py) * w + px];
                    if (std::abs(got[0] - e.r) + std::abs(got[1] - e.g) + std::abs(got[2] - e.b) >
                        6)
                        ++misses;
                }
            if (misses < best_misses) {
                best_misses = misses;
                best_x = ox;
                best_y = oy;
            }
        }
    if (best_x < 0) {
        std::printf("the picture does not fit the screenshot\n");
        return false;
    }
    std::vector<double> de;
    de.reserve(want.size());
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            int x, y;
            spot(px, py, x, y);
            const uint8_t* got = shot.at(x + best_x, y + best_y);
            de.push_back(term::ciede2000(term::lab_of(Rgb{got[0], got[1], got[2]}),
                                         term::lab_of(want[static_cast<size_t>(py) * w + px])));
        }
    double mean = 0;
    for (double d : de) mean += d;
    mean /= static_cast<double>(de.size());
    std::sort(de.begin(), de.end());
    const double p95 = de[de.size() * 95 / 100];
    std::printf(
        "%s%s %dx%d in %dx%d cells of %dx%d at %d,%d, %d of %d not as sent: CIEDE2000 "
        "to the frame mean %.2f, 95%% %.2f, max %.2f\n",
        spaces ? "ASCII spaces" : "half blocks", palette256 ? " (256 colours)" : "", w, h, win.cols,
        win.rows, cw, ch, best_x, best_y, best_misses, w * h, mean, p95, de.back());
    return best_misses == 0 && mean <= tolerance;
}

int check(const char* path, const char* layout_file, const char* which, const char* want,
          const char* tolerance) {
    Shot shot;
    if (!read_ppm(path, shot)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    Window win;
    std::ifstream layout(layout_file);
    if (!(layout >> win.cols >> win.rows >> win.xpixel >> win.ypixel)) {
        std::fprintf(stderr, "cannot read %s\n", layout_file);
        return 2;
    }
    static Screen s;
    if (!make_screen(which, s)) return 2;
    const std::string kind(want);
    const size_t colon = kind.find(':');
    const std::string name = kind.substr(0, colon);
    const int max = colon == std::string::npos ? 0 : std::atoi(kind.c_str() + colon + 1);
    bool found = false;
    if (name == "image")
        found = check_image(shot, s, win, max, std::atoi(tolerance));
    else if (name == "blocks")
        found = check_cells(shot, s, win, false, false, std::atof(tolerance));
    else if (name == "blocks256")
        found = check_cells(shot, s, win, false, true, std::atof(tolerance));
    else if (name == "spaces")
        found = check_cells(shot, s, win, true, false, std::atof(tolerance));
    else if (name == "either")
        found = check_image(shot, s, win, max, 2) ||
                check_cells(shot, s, win, false, false, std::atof(tolerance));
    else
        return 2;
    return found ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "show") == 0) return show(argv[2], argv[3]);
    if (argc == 7 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2], argv[3], argv[4], argv[5], argv[6]);
    std::fprintf(stderr,
                 "usage: image_driver show LAYOUT FRAME | check SHOT.ppm LAYOUT FRAME WANT "
                 "TOLERANCE\n");
    return 2;
}
