// The real terminal for the length of a run: raw keys, the alternate screen, standard output held
// back until the screen is gone, and the signals that must never leave the terminal broken.
#pragma once

#include <string_view>

#include "platform/term/capabilities.h"

namespace term::terminal {

// Takes the terminal over. tty_fd is the terminal whose modes change: its settings are saved,
// once, as found, and set raw (no echo, no line editing, Ctrl+S and Ctrl+Q plain keys; Ctrl+C,
// Ctrl+Z and Ctrl+\ still signals). draw_fd, unless -1, is the terminal to draw on: standard
// output, which is opened again by name so that the program writes on a file description of its
// own that never blocks (the one shared with the shell keeps its flags), or a descriptor of the
// terminal that start-up opened and hands over here, which is made not to block. The alternate
// screen is entered, and standard output and standard error, where they are terminals, go to a
// temporary file until the screen is gone. Installs the signal handlers. Returns the descriptor
// to draw on, or -1.
int take(int tty_fd, int draw_fd);

// Bytes written just before the screen is left, however it is left (release, Ctrl+Z, a signal,
// a crash): what else the run put on the terminal that leaving the screen does not take away.
// At most 200 bytes.
void also_on_leave(std::string_view bytes);

// The window title while the run holds the terminal, as editors keep it: the title the terminal
// had is pushed on its title stack (CSI 22;2 t) before the first change and popped (CSI 23;2 t)
// whenever the screen is left, however it is left; taking the terminal back after Ctrl+Z pushes
// it and sets this one again. Written at once: the caller makes sure no frame is cut short.
// At most 160 bytes; a longer title is cut.
void set_title(std::string_view title);

// The front end's word that the bytes written last end inside a frame (the rest of it not taken
// yet): whatever comes next first ends the sequence that was cut (END_CUT).
void mid_frame(bool cut);

// Leaves the terminal as it was found (main screen, cursor, colours, settings), then writes
// there what the program printed meanwhile on standard output and standard error, in order.
// Never waits long for a terminal that does not take its bytes: what the terminal has not taken
// of the screens is dropped first, and the messages that it will not take within about 100 ms
// are given up. Does nothing a second time.
void release();

// The terminal's own signals recorded since the last look. Handlers only record them; the poll
// acts. (The signals that end the run are platform/host/signals.h's.)
bool take_stop();      // Ctrl+Z
bool take_resize();    // SIGWINCH
bool take_continue();  // SIGCONT that the program did not expect (someone else stopped it)

// True while the run has the terminal: its settings, its screen, its keys. Not while suspended,
// nor while the run goes on in the background.
bool held();
// True when the run's process group is the terminal's foreground (or the terminal does not say).
bool in_foreground();

// Ctrl+Z: the terminal as found, stopped until continued. Returns with the terminal not held:
// the caller retakes it once the run is in the foreground and redraws.
void suspend();
// After a stop by someone else: in the foreground the terminal is taken back (retake); in the
// background it is left to whoever has it now, untouched but for the screen, which is left.
void continued();
// In the foreground: the settings of the run again (from the ones found at start) and its
// screen. The caller redraws.
void retake();
// Releases the terminal, then ends the program of sig, so the shell sees the usual status.
[[noreturn]] void die_of(int sig);

// The size of the terminal drawn on (or of tty_fd), 80x24 when it does not say.
TermSize size();

// Why standard output could not be flushed at the start or the end of the terminal's run (an
// errno value), or 0.
int stdout_error();

}  // namespace term::terminal
