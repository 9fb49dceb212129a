// The emulated PC's adapter, console, keyboard queue and random helpers.
#include "platform/pc/pc.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/pc/adapter.h"

namespace pc {

namespace {

constexpr uint8_t POWER_ON_ATTR = 0x07;  // light grey on black, as the BIOS leaves the screen
constexpr int KEY_QUEUE_SIZE = 4096;

Adapter the_adapter;

// Keyboard: a ring of codes, filled by push_key or, in script mode, straight from standard input.
uint8_t key_ring[KEY_QUEUE_SIZE];
int key_head = 0;  // next code to read
int key_count = 0;
KeySource key_source = KeySource::queue;
bool script_ended = false;
PollHook poll_hook = nullptr;
PollHook wait_hook = nullptr;

// The requests to end the run, as start-up handed them over; until then, never one. Every poll
// reads the request, so it is always there to read.
const volatile sig_atomic_t no_request = 0;
EndRequests end_requests;
const volatile sig_atomic_t* end_request = &no_request;
int end_requested() { return *end_request; }

// Idle time. The empty polls since the last key was read: drawn already (by the control loop or
// passed over at once), and those a front end has accounted for but kbhit has not handed out yet.
uint64_t polls_drawn = 0;
uint64_t polls_pending = 0;
uint64_t polls_before_key = 0;  // of the key read last
int64_t polling_since_ns = -1;  // when polling began after the last key; -1: not yet

// A session played before everything else, and the key read hook.
const SessionKey* session = nullptr;
size_t session_count = 0;
size_t session_next = 0;
bool session_key_ready = false;  // the wait before session[session_next] is over
KeyReadHook key_read_hook = nullptr;

bool in_session() { return session_next < session_count; }

// The key has been handed out: its wait is over, and the next one begins.
int key_read(int code) {
    ++the_adapter.keys_read;
    polls_before_key = polls_drawn;
    polls_drawn = polls_pending = 0;
    polling_since_ns = -1;
    if (key_read_hook != nullptr) key_read_hook(static_cast<uint8_t>(code));
    return code;
}

bool started = false;

void clear_text() {
    for (auto& row : the_adapter.text)
        for (auto& cell : row) cell = TextCell{' ', the_adapter.attr};
    the_adapter.cursor_col = 1;
    the_adapter.cursor_row = 1;
    ++the_adapter.text_serial;
}

void put_char(char c) {
    Adapter& a = the_adapter;
    if (c == '\n') {
        ++a.cursor_row;  // the console moves down in the same column, without a carriage return
        return;
    }
    if (c == '\r') {
        a.cursor_col = 1;
        return;
    }
    if (a.cursor_col >= 1 && a.cursor_col <= TEXT_COLS && a.cursor_row >= 1 &&
        a.cursor_row <= TEXT_ROWS)
        a.text[a.cursor_row - 1][a.cursor_col - 1] = TextCell{static_cast<uint8_t>(c), a.attr};
    ++a.cursor_col;
}

// Fills the ring from a script on standard input. Every byte of a script is a key that is
// already waiting, so this may wait for a pipe to deliver; it never waits for a person. Before
// it waits, the front end brings the screens up to date; a request to end the run (a signal)
// ends the wait.
void read_script() {
    if (script_ended || key_count > 0) return;
    const int wake_fd = end_requests.wake_fd != nullptr ? end_requests.wake_fd() : -1;
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(p, 1, 0) == 0) {
        if (wait_hook != nullptr) wait_hook();
        if (script_ended) return;  // the front end ended the script meanwhile
        // Until there is input or the run is asked to end, whichever comes first.
        for (;;) {
            if (end_requested() != 0) return;  // the run is about to end
            p[0].revents = p[1].revents = 0;
            if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
            if (p[0].revents != 0) break;
            if (end_requests.drain_wakes != nullptr) end_requests.drain_wakes();
        }
    }
    uint8_t buf[KEY_QUEUE_SIZE];
    ssize_t n;
    do n = ::read(STDIN_FILENO, buf, sizeof buf);
    while (n < 0 && errno == EINTR && end_requested() == 0);
    if (n < 0 && errno == EINTR) return;  // the run is about to end
    if (n <= 0) {
        script_ended = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) push_key(buf[i]);
}

}  // namespace

// ---- Start-up -----------------------------------------------------------------------------------

uint8_t* map_frame_buffer() {
    if (!started) {
        started = true;
        adapter_reset();
    }
    return the_adapter.frame;
}

// ---- Adapter ------------------------------------------------------------------------------------

const Adapter& adapter() { return the_adapter; }

void adapter_reset() {
    Adapter& a = the_adapter;
    a.mode = MODE_TEXT;
    a.attr = POWER_ON_ATTR;
    clear_text();
    a.cursor_visible = true;
    std::memset(a.frame, 0, sizeof a.frame);
    std::memset(a.dac, 0, sizeof a.dac);
    a.dac_index = 0;
    a.dac_component = 0;
    a.interrupts = true;
    ++a.mode_serial;
    ++a.dac_serial;
    key_head = key_count = 0;
    script_ended = false;
    polls_drawn = polls_pending = polls_before_key = 0;
    polling_since_ns = -1;
    session = nullptr;
    session_count = session_next = 0;
    session_key_ready = false;
    key_read_hook = nullptr;
}

int int86(int intno, const REGS* in, REGS* out) {
    REGS regs = *in;
    if (intno == 0x10 && regs.h.ah == 0x00) {
        Adapter& a = the_adapter;
        if (regs.h.al == MODE_TEXT) {
            a.mode = MODE_TEXT;
            // The BIOS clears the screen in grey on black; the console's own colour stays.
            uint8_t keep = a.attr;
            a.attr = POWER_ON_ATTR;
            clear_text();
            a.attr = keep;
            a.cursor_visible = true;
            ++a.mode_serial;
        } else if (regs.h.al == MODE_GRAPHICS) {
            a.mode = MODE_GRAPHICS;
            std::memset(a.frame, 0, sizeof a.frame);
            ++a.mode_serial;
        }
    }
    *out = regs;
    return out->x.ax;
}

void outportb(uint16_t port, uint8_t value) {
    Adapter& a = the_adapter;
    if (port == DAC_WRITE_INDEX) {
        a.dac_index = value;
        a.dac_component = 0;
    } else if (port == DAC_DATA) {
        a.dac[a.dac_index][a.dac_component] = value & 0x3F;
        if (++a.dac_component == 3) {
            a.dac_component = 0;
            ++a.dac_index;  // wraps from 255 to 0
            ++a.dac_serial;
        }
    }
}

void disable() { the_adapter.interrupts = false; }
void enable() { the_adapter.interrupts = true; }

// ---- Text console -------------------------------------------------------------------------------

void clrscr() { clear_text(); }

void gotoxy(int col, int row) {
    if (col < 1 || col > TEXT_COLS || row < 1 || row > TEXT_ROWS) return;
    the_adapter.cursor_col = col;
    the_adapter.cursor_row = row;
    ++the_adapter.text_serial;
}

void textcolor(int colour) {
    the_adapter.attr = static_cast<uint8_t>((the_adapter.attr & 0xF0) | (colour & 0x0F));
}

void _setcursortype(int type) {
    the_adapter.cursor_visible = type != 0;
    ++the_adapter.text_serial;
}

int cprintf(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return n;
    int shown = n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1;
    for (int i = 0; i < shown; ++i) put_char(buf[i]);
    ++the_adapter.text_serial;
    return n;
}

// ---- Keyboard -----------------------------------------------------------------------------------

void set_key_source(KeySource source) { key_source = source; }

void end_script() {
    script_ended = true;
    key_head = key_count = 0;
}

void push_key(uint8_t code) {
    if (key_count == KEY_QUEUE_SIZE) return;
    key_ring[(key_head + key_count) % KEY_QUEUE_SIZE] = code;
    ++key_count;
}

int keys_waiting() { return key_count + (session_key_ready ? 1 : 0); }

void play_session(const SessionKey* keys, size_t count) {
    session = keys;
    session_count = count;
    session_next = 0;
    session_key_ready = false;
}

void set_key_read_hook(KeyReadHook hook) { key_read_hook = hook; }

void set_poll_hook(PollHook hook) { poll_hook = hook; }
void set_end_requests(const EndRequests& requests) {
    end_requests = requests;
    end_request = requests.request != nullptr ? requests.request : &no_request;
}
void set_wait_hook(PollHook hook) { wait_hook = hook; }

uint64_t idle_until(int64_t now_ns) {
    if (key_count > 0 || key_source == KeySource::script || in_session()) return 0;
    if (polling_since_ns < 0) polling_since_ns = now_ns;
    const uint64_t due = now_ns > polling_since_ns
                             ? static_cast<uint64_t>(now_ns - polling_since_ns) /
                                   (1000000000 / IDLE_POLLS_PER_SECOND)
                             : 0;
    if (due > polls_drawn) polls_pending = due - polls_drawn;
    return polls_pending;
}

uint64_t polls_before_last_key() { return polls_before_key; }

void push_keys_at(int64_t now_ns, const uint8_t* codes, int n) {
    if (n <= 0) return;
    idle_until(now_ns);
    for (int i = 0; i < n; ++i) push_key(codes[i]);
}

void idle_wait(const IdleWait& wait) {
    if (keys_waiting() > 0) return;
    idle_until(wait.now_ns());  // the first poll after a key: polling begins now
    wait.sleep();
    wait.service();
    if (keys_waiting() > 0) return;
    while (idle_until(wait.now_ns()) == 0) {
    }
}

// The session's next key, after its recorded wait: false while the wait is being handed out.
bool session_key_due() {
    const uint64_t wait = session[session_next].polls;
    if (!session_key_ready && polls_drawn < wait) {
        // A recorded wait: all its polls at once, the last one by the control loop.
        rand_advance(wait - polls_drawn - 1);
        polls_drawn = wait;
        return false;
    }
    session_key_ready = true;
    return true;
}

bool kbhit() {
    if (in_session() && !session_key_due()) return false;
    if (poll_hook) poll_hook();
    // A request to end the run (Ctrl+C, SIGTERM, a hung-up terminal) is acted on here, between
    // keys, so the run ends in order.
    if (key_source == KeySource::script) read_script();
    if (const int request = end_requested(); request != 0 && end_requests.end_by != nullptr)
        end_requests.end_by(request);
    // In a script every code counts as waiting: a key, or the ESC that its end stands for.
    if (session_key_ready || key_source == KeySource::script) return true;
    if (polls_pending > 0) {
        // A wait that stood for many polls: all but the last drawn here at once, in one jump of
        // the stream, the last by the control loop as after any empty poll.
        rand_advance(polls_pending - 1);
        polls_drawn += polls_pending;
        polls_pending = 0;
        return false;
    }
    if (key_count > 0) return true;
    ++polls_drawn;
    return false;
}

int getch() {
    while (!kbhit()) {
    }
    if (session_key_ready) {
        session_key_ready = false;
        return key_read(session[session_next++].code);
    }
    if (key_count == 0) return key_read(27);  // the end of a script acts as ESC
    int code = key_ring[key_head];
    key_head = (key_head + 1) % KEY_QUEUE_SIZE;
    --key_count;
    return key_read(code);
}

// ---- Random source ------------------------------------------------------------------------------

RandJump rand_jump(uint64_t n) {
    // n steps of s -> s * m + c compose to s -> s * M + C; square the step while halving n.
    RandJump acc{1, 0};
    uint64_t cur_mult = RAND_MULT, cur_plus = RAND_INC;
    while (n > 0) {
        if (n & 1u) {
            acc.mult *= cur_mult;
            acc.plus = acc.plus * cur_mult + cur_plus;
        }
        cur_plus = (cur_mult + 1) * cur_plus;
        cur_mult *= cur_mult;
        n >>= 1u;
    }
    return acc;
}

}  // namespace pc
