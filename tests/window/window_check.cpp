// The checks of the real window under a virtual X display (tests/window/window_checks.sh): what
// the program must show after a list of keys, found in a screenshot of its window pixel for
// pixel; and a stand-in program that logs the key codes the window gives.
//
//   window_check settings SHOT.ppm CODES  the settings screen after the keys CODES
//   window_check preview SHOT.ppm CODES   the graphics screen after the key script CODES
//                                         CODES: decimal key codes, comma-separated ("" for none)
//                                         exit status 0 when the window shows it exactly at the
//                                         largest whole scale that fits, centred on black
//   window_check keys LOG                 the window front end (standard input /dev/null) over
//                                         the settings screen; every key code it gives is
//                                         written to LOG, one a line, until ESC
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/control.h"
#include "platform/pc/adapter.h"
#include "platform/pc/console_font.h"
#include "platform/pc/pc.h"
#include "platform/pc/pixels.h"
#include "platform/startup/options.h"
#include "platform/startup/startup.h"
#include "present/present.h"
#include "tests/fresh.h"
#include "world/world.h"

namespace {

std::vector<int> parse_codes(const char* list) {
    std::vector<int> codes;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) codes.push_back(std::stoi(item));
    return codes;
}

// The adapter as the program leaves it once it has read every key of `codes` and asks for the
// next: the keys are all waiting before the control loop starts, as in a script, so the
// pictures are the script's.
pc::Adapter* after_keys_state = nullptr;
size_t after_keys_count = 0;

void snapshot_when_done() {
    const pc::Adapter& a = pc::adapter();
    if (a.keys_read == after_keys_count && pc::keys_waiting() == 0) {
        *after_keys_state = a;
        pc::push_key(27);
    }
}

pc::Adapter adapter_after(const std::vector<int>& codes) {
    testing_support::fresh_machine();
    static pc::Adapter state;
    after_keys_state = &state;
    after_keys_count = codes.size();
    for (int c : codes) pc::push_key(static_cast<uint8_t>(c));
    // keys_read counts from wherever the reset left it.
    after_keys_count += pc::adapter().keys_read;
    pc::set_poll_hook(&snapshot_when_done);
    SetTextMode();
    CtrlLoop();
    pc::set_poll_hook(nullptr);
    return state;
}

bool read_ppm(const char* path, int& w, int& h, std::vector<uint8_t>& rgb) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> w >> h >> maxval;
    f.get();
    if (!f || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return false;
    rgb.resize(static_cast<size_t>(w) * h * 3);
    f.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return static_cast<size_t>(f.gcount()) == rgb.size();
}

// The picture (pw x ph pixels) at the largest whole scale that fits the shot, centred, and black
// around it: every pixel of the shot is checked.
int check_shot(const char* shot, const std::vector<pc::Rgba>& picture, int pw, int ph) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!read_ppm(shot, w, h, rgb)) {
        std::printf("cannot read %s\n", shot);
        return 2;
    }
    int scale = std::min(w / pw, h / ph);
    if (scale < 1) scale = 1;
    const int x0 = (w - pw * scale) / 2, y0 = (h - ph * scale) / 2;
    long wrong = 0;
    int first_x = -1, first_y = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x - x0, sy = y - y0;
            uint8_t want[4] = {0, 0, 0, 255};
            if (sx >= 0 && sy >= 0 && sx < pw * scale && sy < ph * scale)
                std::memcpy(want, &picture[static_cast<size_t>(sy / scale) * pw + sx / scale], 4);
            const uint8_t* got = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                if (wrong++ == 0) {
                    first_x = x;
                    first_y = y;
                }
            }
        }
    if (wrong == 0) {
        std::printf("%dx%d window, %dx%d at scale %d at (%d,%d), every pixel exact\n", w, h, pw, ph,
                    scale, x0, y0);
        return 0;
    }
    std::printf(
        "%dx%d window, %dx%d at scale %d at (%d,%d): %ld pixels differ, the first at "
        "(%d,%d)\n",
        w, h, pw, ph, scale, x0, y0, wrong, first_x, first_y);
    return 1;
}

int check_settings(const char* shot, const char* codes) {
    const pc::Adapter a = adapter_after(parse_codes(codes));
    if (a.mode != pc::MODE_TEXT) {
        std::printf("the keys leave the program in the graphics mode\n");
        return 2;
    }
    pc::ScreenFont font;
    std::string error;
    if (!pc::load_screen_font(pc::CONSOLE_FONT_DIR, font, error)) {
        std::printf("%s\n", error.c_str());
        return 2;
    }
    std::vector<pc::Rgba> picture(pc::TEXT_PIXEL_W * pc::TEXT_PIXEL_H);
    pc::text_to_rgba(a, font, picture.data(), pc::TEXT_PIXEL_W);
    return check_shot(shot, picture, pc::TEXT_PIXEL_W, pc::TEXT_PIXEL_H);
}

int check_preview(const char* shot, const char* codes) {
    const pc::Adapter a = adapter_after(parse_codes(codes));
    if (a.mode != pc::MODE_GRAPHICS) {
        std::printf("the keys leave the program in the text mode\n");
        return 2;
    }
    std::vector<pc::Rgba> picture(pc::FRAME_BYTES);
    pc::frame_to_rgba(a.frame, a.dac, picture.data(), pc::GFX_W);
    return check_shot(shot, picture, pc::GFX_W, pc::GFX_H);
}

int log_keys(const char* log) {
    std::FILE* f = std::fopen(log, "w");
    if (f == nullptr) return 2;
    scrptr = pc::map_frame_buffer();
    static const startup::ProgramInfo program = {"window_check", "VEX ORA keys", VEXORA_VERSION,
                                                 MAP_SIZE};
    startup::Options options;
    options.window = true;
    startup::start_front_end(program, options);
    SetTextMode();
    for (;;) {
        const int c = pc::getch();
        std::fprintf(f, "%d\n", c);
        std::fflush(f);
        if (c == 27) break;
    }
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "settings") == 0) return check_settings(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "preview") == 0) return check_preview(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "keys") == 0) return log_keys(argv[2]);
    std::fprintf(stderr,
                 "usage: window_check settings|preview SHOT.ppm CODES | window_check keys LOG\n");
    return 2;
}
