// The page's front end: the machine's screens on the page's canvas, its keys from the page, the
// pictures saved offered as downloads. The page's script (platform/web/page.js) owns the canvas
// and the keys; this side hands it pixels and takes its key codes.
//
// The control loop blocks at the keyboard polls, and the browser must get its turn there: the
// poll hook sleeps through the page's wait (web_wait, one of the few functions the build lets
// suspend), and nothing else of the program is built to suspend.
#include "platform/web/front_end.h"

#include <dirent.h>
#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "platform/pc/pixels.h"

// ---- What the page offers (platform/web/page.js) ---------------------------------------------

// The screen as width x height pixels of four bytes, to draw on the canvas.
EM_JS(void, web_show, (const void* pixels, int width, int height, int graphics), {
    Module.vexoraShow(HEAPU8.subarray(pixels, pixels + width * height * 4), width, height,
                      graphics != 0);
});
// Up to `room` codes of the key script into codes: how many, or -1 when the script is over (or
// there was none).
EM_JS(int, web_script_next, (uint8_t * codes, int room),
      { return Module.vexoraScriptNext(HEAPU8.subarray(codes, codes + room)); });
// Up to `room` key codes typed since the last look, into codes, and the time the first of them
// came (performance.now(), in milliseconds) into *when: how many.
EM_JS(int, web_keys_next, (uint8_t * codes, int room, double* when), {
    var got = Module.vexoraKeysNext(room);
    HEAPU8.set(got.codes, codes);
    HEAPF64[when >> 3] = got.when;
    return got.codes.length;
});
// The picture file `name`, complete in the page's file system: offered as a download.
EM_JS(void, web_offer_file, (const char* name), { Module.vexoraOffer(UTF8ToString(name)); });
// Gives the browser its turn: until a key is typed, or `ms` milliseconds at most (0: only the
// events that are there). The one call of the program that suspends it.
EM_JS(void, web_wait, (int ms),
      { return Asyncify.handleSleep(function(wakeUp) { Module.vexoraWait(ms, wakeUp); }); });

namespace web {

namespace {

// Between turns of the browser the program computes for no longer than this.
constexpr double LONGEST_TURN_MS = 50;

struct Page {
    bool script = false;
    bool script_over = false;
    pc::ScreenFont font{};
    pc::Rgba pixels[pc::TEXT_PIXEL_W * pc::TEXT_PIXEL_H];
    uint8_t shown_frame[pc::FRAME_BYTES];
    uint32_t shown_mode = 0, shown_text = 0, shown_dac = 0;
    bool shown_any = false;
    double last_turn = 0;
    pc::Seen seen;  // the adapter at the last look
};

Page page = {false,
             false,
             {{
#include "web_font.inc"
             }},
             {},
             {},
             0,
             0,
             0,
             false,
             0,
             {}};

int64_t nanoseconds(double ms) { return static_cast<int64_t>(ms * 1e6); }

// The screen on the canvas, when it changed.
void present() {
    const pc::Adapter& a = pc::adapter();
    if (page.seen.unchanged(a)) return;
    page.seen.saw(a);
    // A key read may or may not have changed the frame: an unchanged screen is not drawn again.
    const bool graphics = a.mode == pc::MODE_GRAPHICS;
    if (page.shown_any && a.mode_serial == page.shown_mode && a.dac_serial == page.shown_dac &&
        (graphics ? std::memcmp(a.frame, page.shown_frame, pc::FRAME_BYTES) == 0
                  : a.text_serial == page.shown_text))
        return;
    page.shown_any = true;
    page.shown_mode = a.mode_serial;
    page.shown_dac = a.dac_serial;
    page.shown_text = a.text_serial;
    if (graphics) {
        std::memcpy(page.shown_frame, a.frame, pc::FRAME_BYTES);
        pc::frame_to_rgba(a.frame, a.dac, page.pixels, pc::GFX_W);
        web_show(page.pixels, pc::GFX_W, pc::GFX_H, 1);
    } else {
        text_to_rgba(a, page.font, page.pixels, pc::TEXT_PIXEL_W);
        web_show(page.pixels, pc::TEXT_PIXEL_W, pc::TEXT_PIXEL_H, 0);
    }
}

// Every picture saved since the last look becomes a download, and leaves the page's memory. A
// picture takes its name only once complete; the hidden files beside it are not yet pictures.
void offer_pictures() {
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return;
    char names[8][64];
    int count = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || std::strlen(e->d_name) >= sizeof names[0]) continue;
        struct stat st {};
        if (::stat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::strcpy(names[count++], e->d_name);
        if (count == 8) break;
    }
    ::closedir(dir);
    // In the order of their names, which is the order they were saved in.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && std::strcmp(names[j - 1], names[j]) > 0; --j) {
            char t[64];
            std::strcpy(t, names[j]);
            std::strcpy(names[j], names[j - 1]);
            std::strcpy(names[j - 1], t);
        }
    for (int i = 0; i < count; ++i) {
        web_offer_file(names[i]);
        ::unlink(names[i]);
    }
}

// The browser's turn, if the program has computed long enough since the last one.
void take_turn(bool now) {
    const double t = emscripten_get_now();
    if (!now && t - page.last_turn < LONGEST_TURN_MS) return;
    web_wait(0);
    page.last_turn = emscripten_get_now();
}

// The keys typed: the empty polls of the wait before them are accounted at the time the first of
// them came, then they wait in the queue.
bool take_keys() {
    uint8_t codes[64];
    double when = 0;
    const int n = web_keys_next(codes, static_cast<int>(sizeof codes), &when);
    if (n <= 0) return false;
    pc::push_keys_at(nanoseconds(when), codes, n);
    return true;
}

// A script's keys wait in the queue before every poll, so it has no empty polls at all; after
// it, ESC.
void feed_script() {
    if (pc::keys_waiting() > 0) return;
    if (!page.script_over) {
        uint8_t codes[1024];
        const int n = web_script_next(codes, static_cast<int>(sizeof codes));
        if (n > 0) {
            for (int i = 0; i < n; ++i) pc::push_key(codes[i]);
            return;
        }
        page.script_over = true;
    }
    pc::push_key(27);
}

int64_t now_ns() { return nanoseconds(emscripten_get_now()); }

// The browser's turn until a key is typed.
void sleep_until_key() {
    web_wait(-1);
    page.last_turn = emscripten_get_now();
}

void take_keys_typed() { take_keys(); }

constexpr pc::IdleWait IDLE_WAIT = {&now_ns, &sleep_until_key, &take_keys_typed};

// Every poll of the control loop. A script never waits. Otherwise, with no key waiting, the
// machine's idle wait, asleep in the browser's turn until a key comes.
void on_poll() {
    offer_pictures();
    present();
    if (page.script) {
        feed_script();
        take_turn(false);
        return;
    }
    if (pc::keys_waiting() > 0 || take_keys()) {
        take_turn(false);
        return;
    }
    pc::idle_wait(IDLE_WAIT);
}

void at_exit() {
    offer_pictures();
    present();
}

}  // namespace

void start_page() {
    uint8_t first[1];
    const int n = web_script_next(first, 0);
    page.script = n >= 0;
    set_key_source(pc::KeySource::queue);
    pc::set_poll_hook(&on_poll);
    std::atexit(at_exit);
    page.last_turn = emscripten_get_now();
}

}  // namespace web

// Where the machine's screen lies in the page's memory, for the page's checks: 0 the adapter's
// mode, 1 its text cells (two bytes a cell, row by row), 2 the frame, 3 the colour table.
extern "C" EMSCRIPTEN_KEEPALIVE const void* web_screen_part(int which) {
    const pc::Adapter& a = pc::adapter();
    switch (which) {
        case 0: return &a.mode;
        case 1: return a.text;
        case 2: return a.frame;
        case 3: return a.dac;
        default: return nullptr;
    }
}
