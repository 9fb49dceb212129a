// What the machine offers any front end: the emulated VGA adapter as plain state to show, the
// keyboard queue to fill, and the poll hook where the front end does its work. Tests inspect the
// same. The system code never includes this; it goes through pc.h.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace pc {

inline constexpr int TEXT_COLS = 80;
inline constexpr int TEXT_ROWS = 25;
inline constexpr int GFX_W = 320;
inline constexpr int GFX_H = 200;
inline constexpr int FRAME_BYTES = GFX_W * GFX_H;

// One text cell: the character and its attribute, foreground in the low nibble and background in
// the high one, as in the VGA's text memory.
struct TextCell {
    uint8_t ch;
    uint8_t attr;
};

// Everything a screen shows. The counters move on every change of their part, so a front end can
// tell "nothing new" without comparing screens; the frame buffer is written directly through the
// address map_frame_buffer() returns, so it has no counter and must be compared.
struct Adapter {
    uint8_t mode;                         // MODE_TEXT or MODE_GRAPHICS
    TextCell text[TEXT_ROWS][TEXT_COLS];  // row-major, [row - 1][col - 1]
    int cursor_col, cursor_row;           // 1-based
    uint8_t attr;                         // colour of the next text
    bool cursor_visible;
    uint8_t frame[FRAME_BYTES];  // mode 13h frame buffer, 320 bytes a row
    uint8_t dac[256][3];         // colour table: red, green, blue, 6 bits each
    uint8_t dac_index;           // entry the next data write goes to
    uint8_t dac_component;       // 0 red, 1 green, 2 blue
    bool interrupts;             // false between disable() and enable()
    uint32_t mode_serial;        // bumped on every mode set
    uint32_t text_serial;        // bumped on every change of the text screen or cursor
    uint32_t dac_serial;         // bumped on every completed colour-table entry
    uint32_t keys_read;          // bumped on every code getch() returns: the
                                 // system code draws only in answer to a key,
                                 // so the frame buffer is unchanged while this is
};

// The one adapter. Read-only for the front end; tests may reset it.
const Adapter& adapter();
// Back to the state at power-on: text mode, blank screen in light grey on black, cursor visible
// at (1, 1), colour table all black at index 0, interrupts on, keyboard queue empty.
void adapter_reset();

// ---- Keyboard queue -----------------------------------------------------------------------------

// Who fills the queue. Script: standard input is not a terminal and every byte is one key code.
// Queue: only push_key fills it (a front end, or a test).
enum class KeySource { script, queue };
void set_key_source(KeySource source);
// The script ends here, whatever is left of it (the window that showed it was closed): from now
// on its end stands for ESC.
void end_script();
// Appends one key code to the queue; a full queue (4096 codes) drops the code.
void push_key(uint8_t code);
// Codes waiting in the queue.
int keys_waiting();

// Called by kbhit() before it looks at the queue, every poll: where a front end reads its keys
// and presents the screens. nullptr for none.
using PollHook = void (*)();
void set_poll_hook(PollHook hook);
// ---- Idle time ----------------------------------------------------------------------------------
//
// The PC polled the keyboard as fast as it could, and every empty poll drew one random value, so
// how long the user waited decided the landscape. A front end that sleeps instead tells the time
// when it wakes, and the machine hands out the empty polls a busy PC would have made meanwhile,
// at one fixed rate: the same waits give the same landscapes on every machine, fast or slow.
inline constexpr uint64_t IDLE_POLLS_PER_SECOND = 100000000;

// The time now on a steady clock, in nanoseconds. The first call after a key was read (or after
// start) marks when polling began; every call accounts for the empty polls due since then, at
// IDLE_POLLS_PER_SECOND, that have not been drawn yet. The next kbhit hands them out: all but one
// drawn at once (a jump of the stream), the last by the control loop, as after any empty poll.
// Nothing is accounted while a key waits, nor in a script. Returns the polls now waiting to be
// handed out (0 when the time has not moved on by a poll since the last of them).
uint64_t idle_until(int64_t now_ns);
// The empty polls before the key read last: the wait that decided what followed it.
uint64_t polls_before_last_key();

// Keys that came at now_ns (a front end's steady clock, in nanoseconds): the empty polls of the
// wait before them are accounted first, at the time they came, and then they wait in the queue.
void push_keys_at(int64_t now_ns, const uint8_t* codes, int n);

// The rule every front end follows at a keyboard poll that finds no key, when its keys come from
// a person: it sleeps instead of polling, and on waking the machine hands out the empty polls a
// busy PC would have made meanwhile. The front end says only how it tells the time, how it
// sleeps, and how it takes the keys that came and shows what changed.
struct IdleWait {
    int64_t (*now_ns)();  // the front end's steady clock, in nanoseconds
    void (*sleep)();      // until a key, a signal or something to show, whichever comes first
    void (*service)();    // takes the keys that came (push_keys_at) and shows what changed
};
// With a key waiting, nothing. Otherwise polling begins now, the front end sleeps and services;
// with still no key, at least one poll's worth of time has passed before it returns (a few
// nanoseconds of spinning where it has not), so that the number of polls never depends on how
// often the control loop asks.
void idle_wait(const IdleWait& wait);

// What a front end showed last, by the adapter's counters: whether the screens may have changed
// since, without looking at them. The frame buffer has no counter of its own, but the system code
// writes it only in answer to a key, so an unchanged count of keys read means an unchanged frame.
class Seen {
public:
    bool unchanged(const Adapter& a) const {
        return valid_ && a.mode_serial == mode_ && a.text_serial == text_ && a.dac_serial == dac_ &&
               a.keys_read == keys_;
    }
    // Whether since the last saw(), a forget() or not, the mode has been set again (which clears
    // the screen), or the text screen has changed.
    bool mode_changed(const Adapter& a) const { return a.mode_serial != mode_; }
    bool text_changed(const Adapter& a) const { return mode_changed(a) || a.text_serial != text_; }
    // The front end now shows the adapter as it is.
    void saw(const Adapter& a) {
        mode_ = a.mode_serial;
        text_ = a.text_serial;
        dac_ = a.dac_serial;
        keys_ = a.keys_read;
        valid_ = true;
    }
    // The front end must show the screens again, changed or not.
    void forget() { valid_ = false; }

private:
    bool valid_ = false;
    uint32_t mode_ = 0, text_ = 0, dac_ = 0, keys_ = 0;
};

// ---- Sessions -----------------------------------------------------------------------------------

// One key of a recorded session: the empty polls before it, then its code.
struct SessionKey {
    uint64_t polls;
    uint8_t code;
};
// Keys that come before all others (the queue's, a script's): each after its empty polls, which
// are handed out at once, in one jump of the stream, as a wait's are. The keys stay the caller's
// and must live until they are all read.
void play_session(const SessionKey* keys, size_t count);
// Called by getch with every code it hands out, when polls_before_last_key() tells its wait: where
// a session is recorded. nullptr for none.
using KeyReadHook = void (*)(uint8_t code);
void set_key_read_hook(KeyReadHook hook);

// Called when a key script on standard input has nothing more to read yet, just before the
// machine waits for it: where a front end brings the screens up to date. nullptr for none.
void set_wait_hook(PollHook hook);

// ---- Requests to end the run --------------------------------------------------------------------

// Where the machine learns that the run is asked to end (Ctrl+C, SIGTERM, a hung-up terminal):
// start-up hands it the host's record of the signals. Every keyboard poll looks at `request` and,
// when it is set, ends the run in order there, between keys, with end_by; the wait for a key
// script watches wake_fd beside standard input, so that a request ends that wait too.
struct EndRequests {
    const volatile sig_atomic_t* request = nullptr;  // the request not yet acted on, or 0
    void (*end_by)(int sig) = nullptr;               // ends the run; does not return
    int (*wake_fd)() = nullptr;                      // readable once a request has come, or -1
    void (*drain_wakes)() = nullptr;                 // empties wake_fd after a wait woke
};
// Without them (the tests, the page) nothing ends the run but its keys.
void set_end_requests(const EndRequests& requests);

}  // namespace pc
