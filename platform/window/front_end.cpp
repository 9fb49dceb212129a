// The window front end: the window's events into the keyboard queue, the adapter's screens out
// to the window, both at the keyboard polls of the program.
#include "platform/window/front_end.h"

#include <SDL.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/host/notes.h"
#include "platform/host/safe_file.h"
#include "platform/host/signals.h"
#include "platform/pc/adapter.h"
#include "platform/pc/console_font.h"
#include "platform/pc/pc.h"
#include "platform/window/keys.h"
#include "platform/window/screen.h"
#include "platform/window/sdl.h"

namespace window {

namespace {

using Clock = std::chrono::steady_clock;

// During a script the window's events are looked at no more often than this.
constexpr auto EVENT_INTERVAL = std::chrono::milliseconds(1);
// The longest sleep in the window's event wait while the program waits for a key: the event wait
// does not see the program's signals, and an end request must end the run within it.
constexpr int LONGEST_SLEEP_MS = 50;
// While a key script waits for its next bytes, the window's events are waited for in slices this
// long, between looks at the script.
constexpr int SCRIPT_WAIT_MS = 20;

struct FrontEnd {
    bool active = false;
    bool sdl_started = false;
    bool script = false;
    bool closed = false;  // the window was closed: the run is ending
    bool fullscreen = false;
    bool crt = false;
    pc::ScreenFont font{};
    std::unique_ptr<Screen> screen;
    KeyTranslator keys;
    Clock::duration present_interval = std::chrono::microseconds(16667);
    Clock::time_point last_events{}, last_present{};
    const char* title = "VEX ORA";
};

FrontEnd fe;

int64_t nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t now_ns() { return nanoseconds(Clock::now()); }

// Keys now, after the empty polls of the wait before them.
void push_codes(const uint8_t* codes, int n) { pc::push_keys_at(now_ns(), codes, n); }

bool non_empty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// The one place where the front end waits: for the next event of the window, up to timeout_ms
// (0: takes an event that is there, without waiting). True with the event in e.
bool next_event(SDL_Event& e, int timeout_ms) {
    return (timeout_ms > 0 ? sdl.WaitEventTimeout(&e, timeout_ms) : sdl.PollEvent(&e)) == 1;
}

// Closing the window ends the run as ESC does: in a script, as the end of its input; otherwise
// with an ESC after the keys already typed.
void window_closed() {
    if (fe.closed) return;
    fe.closed = true;
    sdl.HideWindow(fe.screen->window());
    if (fe.script) pc::end_script();
}

void toggle_fullscreen() {
    fe.fullscreen = !fe.fullscreen;
    sdl.SetWindowFullscreen(fe.screen->window(), fe.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // The new size comes with SDL_WINDOWEVENT_SIZE_CHANGED; SDL_GetWindowSize still has the old.
}

// Whole scales, or the window filled with the picture's shape kept.
void toggle_fill() { fe.screen->set_fill(!fe.screen->fill()); }

// A window made smaller than both screens need is set back to the smallest size, where the
// window manager has not kept to it.
void size_changed(int w, int h) {
    fe.screen->resized(w, h);
    if (fe.fullscreen) return;
    const int least_w = smallest_w(fe.crt), least_h = smallest_h(fe.crt);
    if (w < least_w || h < least_h)
        sdl.SetWindowSize(fe.screen->window(), std::max(w, least_w), std::max(h, least_h));
}

bool alt_enter(const SDL_Keysym& k) {
    return (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) && (k.mod & KMOD_ALT) != 0;
}

void handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: return window_closed();
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: return window_closed();
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    return size_changed(e.window.data1, e.window.data2);
                case SDL_WINDOWEVENT_EXPOSED: return fe.screen->invalidate(false);
                default: return;
            }
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET: return fe.screen->invalidate(true);
        case SDL_KEYDOWN:
            if (e.key.keysym.sym == SDLK_F11 || alt_enter(e.key.keysym)) {
                if (!e.key.repeat) toggle_fullscreen();
                return;
            }
            if (e.key.keysym.sym == SDLK_F12) {
                if (!e.key.repeat) toggle_fill();
                return;
            }
            [[fallthrough]];
        case SDL_TEXTINPUT: {
            uint8_t codes[KeyTranslator::MAX_CODES];
            const int n = fe.keys.translate(e, codes);
            // During a script the window's keys are not used, as a terminal's are not.
            if (fe.script || fe.closed) return;
            push_codes(codes, n);
            return;
        }
        default: return;
    }
}

// Handles the events that come within timeout_ms, and all that are there.
void pump(int timeout_ms) {
    SDL_Event e;
    if (!next_event(e, timeout_ms)) return;
    do handle(e);
    while (next_event(e, 0));
}

void present(Clock::time_point now) {
    fe.screen->present(pc::adapter());
    fe.last_present = now;
}

void service() {
    const Clock::time_point now = Clock::now();
    if (now - fe.last_events >= EVENT_INTERVAL) {
        fe.last_events = now;
        pump(0);
    }
    if (fe.closed) {
        if (!fe.script && pc::keys_waiting() == 0) {
            const uint8_t esc = 27;
            push_codes(&esc, 1);
        }
        return;
    }
    if (now - fe.last_present >= fe.present_interval && !fe.screen->unchanged(pc::adapter()))
        present(now);
}

// How long the front end may sleep: until the next present is due where the screens changed,
// at most LONGEST_SLEEP_MS.
int sleep_ms() {
    const Clock::time_point now = Clock::now();
    auto until = now + std::chrono::milliseconds(LONGEST_SLEEP_MS);
    if (!fe.screen->unchanged(pc::adapter()))
        until = std::min(until, fe.last_present + fe.present_interval);
    if (until <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

// Asleep in the window's event wait, until an event or the next due present.
void sleep_for_events() { pump(sleep_ms()); }

constexpr pc::IdleWait IDLE_WAIT = {&now_ns, &sleep_for_events, &service};

// Every poll of the control loop. During a script there is never a wait; otherwise, with no key
// waiting, the machine's idle wait, asleep in the window's event wait. A closed window has an
// ESC waiting (service), so it never waits.
void on_poll() {
    service();
    if (!fe.script && !fe.closed) pc::idle_wait(IDLE_WAIT);
}

// The script's next bytes are there (or its end), or the run is asked to end.
bool script_ready() {
    if (host::signals::end_requested() != 0) return true;
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    return ::poll(&p, 1, 0) != 0;
}

// A key script has nothing more yet and the machine is about to wait for it. The window must
// stay alive meanwhile (drawn when uncovered, resized, closed), so the front end does the
// waiting here, in the window's event wait, until the script goes on; the machine's own wait
// then ends at once.
void on_wait() {
    if (!fe.closed && !fe.screen->unchanged(pc::adapter())) present(Clock::now());
    while (!fe.closed && !script_ready()) {
        pump(SCRIPT_WAIT_MS);
        if (!fe.closed && !fe.screen->unchanged(pc::adapter())) present(Clock::now());
    }
}

void at_exit() { close(); }

// The X server has gone (killed, or it closed the window's connection): nothing of the window
// can be shown or closed any more, and an exit that closed it would read the dead connection
// for ever. The run ends here, in one line. Async-signal-safe, as Xlib may call it anywhere.
int display_gone(void*) {
    const char* name = host::program_name();
    static const char said[] = ": the connection to the display was lost\n";
    (void)!::write(STDERR_FILENO, name, std::strlen(name));
    (void)!::write(STDERR_FILENO, said, sizeof said - 1);
    ::_exit(1);
}

// Xlib, loaded by SDL where it opened the window on X, ends the run its own way on a lost
// connection; the program's end takes its place.
void watch_the_display() {
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr) return;  // not on X (Wayland, the offscreen driver)
    if (auto set = reinterpret_cast<SetIoErrorHandler>(::dlsym(x11, "XSetIOErrorHandler")))
        set(display_gone);
    ::dlclose(x11);  // only the reference taken here: SDL keeps the library loaded
}

// A picture is saved: the title bar says where it went.
void on_saved(const char* name, bool last) {
    if (!fe.active || !fe.screen) return;
    sdl.SetWindowTitle(fe.screen->window(), host::saved_title(fe.title, name, last, true).c_str());
}

}  // namespace

bool shown(Shown& now) {
    if (!fe.active || !fe.screen) return false;
    now.full_screen = fe.fullscreen;
    now.filled = fe.screen->fill();
    sdl.GetWindowSize(fe.screen->window(), &now.w, &now.h);
    return true;
}

bool display_named() { return non_empty("DISPLAY") || non_empty("WAYLAND_DISPLAY"); }

bool open(const Setup& setup, std::string& error) {
    close();
    // Without a display SDL would quietly pick its invisible offscreen driver, and it does the
    // same when the display named is not there: only the drivers of the displays named are
    // tried. A driver asked for by name is taken as asked.
    const bool asked = non_empty("SDL_VIDEODRIVER");
    if (!display_named() && !asked) {
        error =
            "there is no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY "
            "is set); run it from a desktop, or without --window in a terminal";
        return false;
    }
    if (!pc::load_screen_font(setup.font_dir ? setup.font_dir : pc::CONSOLE_FONT_DIR, fe.font,
                              error))
        return false;
    if (!load_sdl(error)) return false;
    // The program's own signal handling stays; a program that waits for keys for hours must not
    // keep the screen saver away.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    sdl.SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // X11 first, as SDL itself would try it, then Wayland, each only where its display is named.
    std::string failed;
    bool started = false;
    for (const char* driver : {"x11", "wayland"}) {
        if (!asked) {
            if (!non_empty(driver[0] == 'x' ? "DISPLAY" : "WAYLAND_DISPLAY")) continue;
            sdl.SetHint(SDL_HINT_VIDEODRIVER, driver);
        }
        if (sdl.InitSubSystem(SDL_INIT_VIDEO) == 0) {
            started = true;
            break;
        }
        if (failed.empty()) failed = sdl.GetError();
        if (asked) break;
    }
    if (!started) {
        // In our words, with what to do; SDL's own reason only for the driver asked for by name.
        if (asked)
            error = std::string("cannot open a window: the video driver ") +
                    std::getenv("SDL_VIDEODRIVER") + " named by SDL_VIDEODRIVER does not start (" +
                    failed + "); unset SDL_VIDEODRIVER or name another";
        else if (non_empty("DISPLAY"))
            error = std::string("cannot open a window: the X display ") + std::getenv("DISPLAY") +
                    " does not answer; check that DISPLAY names a running display that you may "
                    "use, or run without --window in a terminal";
        else
            error = std::string("cannot open a window: the Wayland display ") +
                    std::getenv("WAYLAND_DISPLAY") +
                    " does not answer; check WAYLAND_DISPLAY, or run without --window in a "
                    "terminal";
        return false;
    }
    fe.sdl_started = true;
    fe.screen = std::make_unique<Screen>();
    if (!fe.screen->open(setup.title, fe.font, setup.crt, error)) {
        error = "cannot open a window: " + error;
        close();
        return false;
    }
    watch_the_display();
    fe.crt = setup.crt;
    fe.screen->set_fill(setup.fill);
    SDL_DisplayMode mode{};
    const int display = sdl.GetWindowDisplayIndex(fe.screen->window());
    const int hz =
        display >= 0 && sdl.GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0
            ? mode.refresh_rate
            : 60;
    fe.present_interval = std::chrono::microseconds(1000000 / hz);
    sdl.StartTextInput();
    fe.script = setup.script;
    fe.closed = false;
    fe.fullscreen = false;
    fe.keys = KeyTranslator{};
    fe.last_events = fe.last_present = Clock::time_point{};
    fe.title = setup.title;
    fe.active = true;
    pc::set_poll_hook(&on_poll);
    pc::set_wait_hook(&on_wait);
    host::on_picture_saved(on_saved);
    return true;
}

void close() {
    if (fe.active) {
        host::on_picture_saved(nullptr);
        pc::set_poll_hook(nullptr);
        pc::set_wait_hook(nullptr);
        fe.active = false;
    }
    fe.screen.reset();
    if (fe.sdl_started) {
        sdl.QuitSubSystem(SDL_INIT_VIDEO);
        sdl.Quit();
        fe.sdl_started = false;
    }
}

void close_at_exit() {
    static bool registered = false;
    if (!registered) std::atexit(at_exit);
    registered = true;
}

}  // namespace window
