// The terminal front end: keys from a terminal into the keyboard queue, the adapter's screens
// out to it, both at the keyboard polls of the program.
#include "platform/term/front_end.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/safe_file.h"
#include "platform/host/signals.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "platform/term/display.h"
#include "platform/term/image/image_presenter.h"
#include "platform/term/io.h"
#include "platform/term/key_decoder.h"
#include "platform/term/probe/detect.h"
#include "platform/term/terminal.h"

namespace term {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PRESENT_INTERVAL = std::chrono::microseconds(16667);  // about 60 a second
// An image is a whole frame each time, tens of kilobytes: about 30 a second is plenty.
constexpr auto IMAGE_INTERVAL = std::chrono::microseconds(33333);

struct FrontEnd {
    bool active = false;
    bool owns_terminal = false;  // start() took a real terminal over: signals are handled here
    int key_fd = -1;
    int draw_fd = -1;
    int longest_sleep_ms = 1000;
    KeyDecoder decoder;
    std::unique_ptr<Display> display;
    bool images = false;  // the graphics screen is drawn as an image
    // What the terminal has not taken yet of the last present (in the display's buffer): at most
    // one frame is on its way, and the next is rendered only once it has gone, from the state of
    // the screens then, so that the states in between are never sent at all.
    std::string_view in_flight;
    bool resize_waiting = false;  // the display's new size, once the frame in flight has gone
    Clock::time_point last_byte{}, last_present{};
    // Until then a sequence begun is not ended by its timeout: an answer to the start-up
    // questions cut by their deadline may still be on its way, and its rest must not be keys.
    Clock::time_point late_answers_until{};
    // The window title after a save, until it is written (once no frame is in flight).
    const char* program_title = "VEX ORA";
    bool titles = false;  // the terminal has a window title (not the Linux console)
    bool title_utf8 = true;
    std::string title_waiting;
};

// How long after the start-up questions their answers may still come.
constexpr auto LATE_ANSWERS = std::chrono::milliseconds(1000);

FrontEnd fe;

int ms_since(Clock::time_point then, Clock::time_point now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

int64_t nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t now_ns() { return nanoseconds(Clock::now()); }

// Keys at `now`, after the empty polls of the wait before them.
void push_at(Clock::time_point now, const uint8_t* codes, int n) {
    pc::push_keys_at(nanoseconds(now), codes, n);
}

// The keys' terminal is gone (closed window, hung-up line): the run ends as on SIGHUP.
void keys_gone() {
    if (fe.owns_terminal) terminal::die_of(SIGHUP);
    fe.key_fd = -1;
}

void read_keys(Clock::time_point now) {
    uint8_t codes[KeyDecoder::MAX_CODES];
    struct pollfd p {
        fe.key_fd, POLLIN, 0
    };
    int ready = ::poll(&p, 1, 0);
    if (ready > 0 && (p.revents & POLLIN)) {
        uint8_t buf[256];
        ssize_t n = ::read(fe.key_fd, buf, sizeof buf);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) push_at(now, codes, fe.decoder.feed(buf[i], codes));
            fe.last_byte = now;
            return;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return keys_gone();
    } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        return keys_gone();
    }
    // Only with nothing more to read does the wait since the last byte count: bytes that came
    // while the program was busy belong to what came before them.
    if (fe.decoder.pending() && now >= fe.late_answers_until)
        push_at(now, codes, fe.decoder.elapsed(ms_since(fe.last_byte, now), codes));
}

// The terminal takes what it can of the frame in flight, without waiting.
void send_frame() {
    if (fe.in_flight.empty()) return;
    const long n = write_now(fe.draw_fd, fe.in_flight);
    if (n < 0) {
        // Nothing to draw on any more.
        fe.display.reset();
        fe.in_flight = {};
    } else {
        fe.in_flight.remove_prefix(static_cast<size_t>(n));
    }
    if (fe.owns_terminal) terminal::mid_frame(!fe.in_flight.empty());
}

// The frame in flight given up: the terminal shows something else next (it is left, or
// cleared and drawn again). Whatever is written next ends the cut sequence first.
void drop_frame() { fe.in_flight = {}; }

void present(Clock::time_point now) {
    fe.in_flight = fe.display->render(pc::adapter());
    fe.last_present = now;
    send_frame();
}

bool held() { return !fe.owns_terminal || terminal::held(); }

void handle_signals() {
    if (int sig = host::signals::end_requested()) terminal::die_of(sig);
    bool redraw = false;
    if (terminal::take_stop()) {
        drop_frame();
        terminal::suspend();  // returns once continued, with the terminal not held
    }
    if (terminal::take_continue() && terminal::held()) {
        // Someone else stopped the run, and the shell may have written on its screen.
        drop_frame();
        terminal::continued();
        redraw = true;
    }
    // Continued in the background, the run waits for the foreground without touching the
    // terminal: its settings are the shell's and a read or a write would stop the run again.
    if (!terminal::held() && terminal::in_foreground()) {
        drop_frame();
        terminal::retake();
        redraw = true;
    }
    if (terminal::take_resize()) fe.resize_waiting = true;
    if (redraw && fe.display) fe.display->invalidate();
}

Clock::duration present_interval() {
    return fe.images && pc::adapter().mode == pc::MODE_GRAPHICS ? IMAGE_INTERVAL : PRESENT_INTERVAL;
}

// The frame in flight further on its way; once it has gone, a new size and a new present.
// force presents without waiting for the next due time.
void update_screens(Clock::time_point now, bool force) {
    send_frame();
    if (!fe.display || !fe.in_flight.empty()) return;
    if (!fe.title_waiting.empty() && fe.owns_terminal) {
        // Between frames, so that the title never lands inside one.
        terminal::set_title(fe.title_waiting);
        fe.title_waiting.clear();
    }
    if (fe.resize_waiting) {
        // Only now: resizing may move the display's buffer, which the frame in flight was in.
        fe.resize_waiting = false;
        fe.display->resize(terminal::size());
    }
    if ((force || now - fe.last_present >= present_interval()) &&
        !fe.display->unchanged(pc::adapter()))
        present(now);
}

void service() {
    if (fe.owns_terminal) handle_signals();
    if (!held()) return;
    Clock::time_point now = Clock::now();
    if (fe.key_fd >= 0) read_keys(now);
    update_screens(now, false);
}

// How often a run in the background looks whether it is in the foreground again.
constexpr int BACKGROUND_LOOK_MS = 100;

// How long the front end may sleep: until the next present is due where the screens changed
// (not while a frame is in flight: then until the terminal takes more), until an escape
// sequence's time is up, at most longest_sleep_ms.
int sleep_ms() {
    const Clock::time_point now = Clock::now();
    auto until = now + std::chrono::milliseconds(fe.longest_sleep_ms);
    if (!held()) until = std::min(until, now + std::chrono::milliseconds(BACKGROUND_LOOK_MS));
    if (held() && fe.display && fe.in_flight.empty() && !fe.display->unchanged(pc::adapter()))
        until = std::min(until, fe.last_present + present_interval());
    if (held() && fe.decoder.pending())
        until = std::min(
            until, std::max(fe.late_answers_until,
                            fe.last_byte + std::chrono::milliseconds(fe.decoder.timeout_ms())));
    if (until <= now) return 0;
    // Rounded up, so that the sleep never ends just short of the moment it waits for.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                until - now + std::chrono::microseconds(999))
                                .count());
}

// Nothing to do: sleeps until a key, a signal, the terminal taking more of the frame in flight
// or the next due present, whichever comes first.
void sleep_until_something() {
    const bool h = held();
    struct pollfd p[3] = {{h ? fe.key_fd : -1, POLLIN, 0},
                          {host::signals::wake_fd(), POLLIN, 0},
                          {h && !fe.in_flight.empty() ? fe.draw_fd : -1, POLLOUT, 0}};
    if (::poll(p, 3, sleep_ms()) > 0 && p[1].revents != 0) host::signals::drain_wakes();
}

// A key script has nothing more yet and the machine is about to wait for it: the screens are
// brought up to date first, so that the last key's screen shows while the script pauses. On a
// slow terminal that means waiting for it to take the frame in flight and then the last one,
// unless the script goes on meanwhile; a request to end the run ends the wait.
void on_wait() {
    for (;;) {
        if (fe.owns_terminal) handle_signals();
        if (!held() || !fe.display) return;
        update_screens(Clock::now(), true);
        if (!fe.display || (fe.in_flight.empty() && fe.display->unchanged(pc::adapter()))) return;
        struct pollfd p[3] = {{fe.draw_fd, POLLOUT, 0},
                              {host::signals::wake_fd(), POLLIN, 0},
                              {fe.key_fd < 0 ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(p, 3, -1) > 0 && p[1].revents != 0) host::signals::drain_wakes();
        if (host::signals::end_requested() != 0) return;  // the machine ends the run
        if (p[2].revents != 0) return;  // more keys: the frame goes on at the polls
    }
}

constexpr pc::IdleWait IDLE_WAIT = {&now_ns, &sleep_until_something, &service};

// Every poll of the control loop. With keys from a script there is never a wait; with keys from
// the terminal and none waiting, the machine's idle wait, asleep in sleep_until_something.
void on_poll() {
    service();
    if (fe.key_fd >= 0) pc::idle_wait(IDLE_WAIT);
}

bool names_utf8(const char* name) {
    std::string lower;
    for (const char* c = name; c != nullptr && *c != '\0'; ++c)
        lower += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// The character set the terminal takes, as terminal programs find it: the locale's character
// type from the environment (LC_ALL, else LC_CTYPE, else LANG), then its character set. Only
// LC_CTYPE is set, so that nothing the program prints changes with the locale. A locale that
// names UTF-8 but is not installed here, as often over ssh, still means a UTF-8 terminal.
Charset charset_of_locale() {
    if (std::setlocale(LC_CTYPE, "") != nullptr)
        return names_utf8(nl_langinfo(CODESET)) ? Charset::utf8 : Charset::ascii;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return names_utf8(value) ? Charset::utf8 : Charset::ascii;
    }
    return Charset::ascii;
}

void at_exit() {
    // A title that came just before the end (the hundredth picture ends the run) is still set,
    // between frames, before the old one is put back.
    if (fe.owns_terminal && !fe.title_waiting.empty() && fe.in_flight.empty())
        terminal::set_title(fe.title_waiting);
    fe.title_waiting.clear();
    if (fe.owns_terminal) terminal::release();
}

// A picture is saved: the title says where it went, from the next poll on.
void on_saved(const char* name, bool last) {
    if (!fe.titles) return;
    fe.title_waiting = host::saved_title(fe.program_title, name, last, fe.title_utf8);
}

}  // namespace

void attach(const Ends& ends) {
    fe.key_fd = ends.key_fd;
    fe.draw_fd = ends.draw_fd;
    fe.decoder = KeyDecoder{};
    fe.in_flight = {};
    fe.resize_waiting = false;
    fe.display.reset();
    fe.images = false;
    if (ends.draw_fd >= 0) {
        std::unique_ptr<GraphicsPresenter> graphics;
        if (ends.graphics.mode != GraphicsMode::blocks) {
            graphics = std::make_unique<ImagePresenter>(ends.graphics, ends.caps);
            fe.images = true;
        }
        fe.display = std::make_unique<Display>(ends.caps, std::move(graphics));
        fe.display->resize(ends.size);
    }
    fe.longest_sleep_ms = ends.longest_sleep_ms;
    fe.last_byte = fe.last_present = Clock::time_point{};
    fe.active = true;
    pc::set_poll_hook(&on_poll);
    pc::set_wait_hook(&on_wait);
}

void detach() {
    pc::set_poll_hook(nullptr);
    pc::set_wait_hook(nullptr);
    fe.active = false;
    fe.in_flight = {};
    fe.display.reset();
}

void start(int key_fd, int draw_fd, const char* program_title) {
    // A script shown on a terminal still changes that terminal's settings, so that keys typed
    // meanwhile are not echoed over the screen.
    draw_fd = terminal::take(key_fd >= 0 ? key_fd : draw_fd, draw_fd);
    fe.owns_terminal = true;
    std::atexit(at_exit);
    Ends ends;
    ends.key_fd = key_fd;
    ends.draw_fd = draw_fd;
    ends.size = terminal::size();
    ends.caps.charset = charset_of_locale();
    // Before the first screen: the answers must not reach the keys, and what the user typed
    // meanwhile must, after the decoder is in place.
    std::string typed;
    const Environment env = Environment::of_process();
    const StartupFindings found = detect_terminal(ends.key_fd, draw_fd, ends.size, env, typed);
    if (ends.key_fd >= 0 && draw_fd >= 0) fe.late_answers_until = Clock::now() + LATE_ANSWERS;
    ends.caps.dither = dither_request(env);
    // The Linux console has no window title; terminals, tmux and screen take OSC 2 (tmux and
    // screen as the pane's or window's title).
    fe.program_title = program_title;
    fe.titles = draw_fd >= 0 && !is_linux_console(env.term);
    fe.title_utf8 = ends.caps.charset == Charset::utf8;
    host::on_picture_saved(on_saved);
    ends.caps.depth = found.depth;
    ends.caps.cell = found.graphics.cell;
    if (draw_fd >= 0) {
        ends.graphics = found.graphics;
        // Every way out of the screen also takes a kitty image away.
        if (ends.graphics.mode == GraphicsMode::kitty)
            terminal::also_on_leave(KittyEncoder::delete_command());
    }
    attach(ends);
    if (!typed.empty()) {
        uint8_t codes[KeyDecoder::MAX_CODES];
        fe.last_byte = Clock::now();
        for (char c : typed)
            push_at(fe.last_byte, codes, fe.decoder.feed(static_cast<uint8_t>(c), codes));
    }
}

}  // namespace term
