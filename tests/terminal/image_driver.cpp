// A stand-in program for the real-terminal test of the graphics screen as an image: it shows a
// known frame through the emulated PC and its front end, and finds that frame in a screenshot.
//
//   image_driver show LAYOUT_FILE  shows the frame until ESC; writes the scale it expects
//   image_driver check SHOT.ppm SCALE TOLERANCE
//                                  finds the frame at SCALE in the screenshot, pixel for pixel
//                                  within TOLERANCE per component; exit status 0 when it is there
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/adapter.h"
#include "platform/pc.h"
#include "platform/term/image/layout.h"

namespace {

// Every colour-table entry a different colour; runs, noise and a gradient in the frame, so the
// frame is found at one place only and every kind of run is drawn.
void make_screen(uint8_t* frame, uint8_t (*dac)[3]) {
    for (int i = 0; i < 256; ++i) {
        dac[i][0] = static_cast<uint8_t>(i & 63);
        dac[i][1] = static_cast<uint8_t>(i >> 2);
        dac[i][2] = static_cast<uint8_t>((i * 5) & 63);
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
            frame[y * pc::GFX_W + x] = v;
        }
}

int show(const char* layout_file) {
    uint8_t* frame = pc::map_frame_buffer();
    pc::REGS regs{};
    regs.h.al = pc::MODE_GRAPHICS;
    pc::int86(0x10, &regs, &regs);
    static uint8_t image[pc::FRAME_BYTES];
    uint8_t dac[256][3];
    make_screen(image, dac);
    pc::outportb(pc::DAC_WRITE_INDEX, 0);
    for (auto& entry : dac)
        for (uint8_t c : entry) pc::outportb(pc::DAC_DATA, c);
    std::memcpy(frame, image, sizeof image);

    // The scale the image should have here, for the check.
    struct winsize ws {};
    ioctl(STDIN_FILENO, TIOCGWINSZ, &ws);
    const char* mode = std::getenv("VEXORA_GRAPHICS");
    const bool sixel = mode && std::strcmp(mode, "sixel") == 0;
    pc::term::ImageLayout l = pc::term::image_layout(
        ws.ws_col, ws.ws_row, ws.ws_col ? ws.ws_xpixel / ws.ws_col : 0,
        ws.ws_row ? ws.ws_ypixel / ws.ws_row : 0, 0, 0, sixel);
    if (std::FILE* f = std::fopen(layout_file, "w")) {
        std::fprintf(f, "%d %d %d %d %d\n", l.scale.up, l.scale.down, l.col, l.row, l.fits);
        std::fclose(f);
    }
    while (pc::getch() != 27) {
    }
    regs.h.al = pc::MODE_TEXT;
    pc::int86(0x10, &regs, &regs);
    return 0;
}

bool read_ppm(const char* path, int& w, int& h, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return false;
    rgb.resize(static_cast<size_t>(w) * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return static_cast<size_t>(in.gcount()) == rgb.size();
}

int check(const char* path, int scale, int tolerance) {
    int w = 0, h = 0;
    std::vector<uint8_t> shot;
    if (!read_ppm(path, w, h, shot)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    static uint8_t frame[pc::FRAME_BYTES];
    uint8_t dac[256][3];
    make_screen(frame, dac);
    const int iw = pc::GFX_W * scale, ih = pc::GFX_H * scale;
    auto near = [&](int sx, int sy, int fx, int fy) {
        const uint8_t* got = &shot[(static_cast<size_t>(sy) * w + sx) * 3];
        const uint8_t* want = dac[frame[fy * pc::GFX_W + fx]];
        for (int c = 0; c < 3; ++c)
            if (std::abs(int{got[c]} - int{pc::dac_to_8bit(want[c])}) > tolerance)
                return false;
        return true;
    };
    for (int oy = 0; oy + ih <= h; ++oy)
        for (int ox = 0; ox + iw <= w; ++ox) {
            // A few pixels first, then all of them.
            if (!near(ox, oy, 0, 0) || !near(ox + iw - 1, oy + ih - 1, 319, 199) ||
                !near(ox + iw / 2, oy + ih / 2, 160, 100))
                continue;
            int wrong = 0;
            for (int y = 0; y < ih; ++y)
                for (int x = 0; x < iw; ++x)
                    if (!near(ox + x, oy + y, x / scale, y / scale)) ++wrong;
            std::printf("frame at %d,%d, scale %d: %d of %d pixels wrong\n", ox, oy, scale, wrong,
                        iw * ih);
            if (wrong == 0) return 0;
        }
    std::printf("frame not found at scale %d\n", scale);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "show") == 0) return show(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: image_driver show LAYOUT | check SHOT.ppm SCALE TOLERANCE\n");
    return 2;
}
