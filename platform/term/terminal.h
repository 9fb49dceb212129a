// The real terminal for the length of a run: raw keys, the alternate screen, standard output held
// back until the screen is gone, and the signals that must never leave the terminal broken.
#pragma once

#include "platform/term/out_buffer.h"

namespace pc::term::terminal {

// Takes the terminal over. tty_fd is the terminal whose modes change: its settings are saved
// and set raw (no echo, no line editing, Ctrl+S and Ctrl+Q plain keys; Ctrl+C, Ctrl+Z and
// Ctrl+\ still signals). draw_fd, unless -1, is the terminal to draw on (standard output, or a
// descriptor of the terminal that is handed over here): the alternate screen is entered, and
// standard output and standard error, where they are terminals, go to a temporary file until
// the screen is gone. Installs the signal handlers. Returns the descriptor to draw on, or -1.
int take(int tty_fd, int draw_fd);

// Bytes written just before the screen is left, however it is left (release, Ctrl+Z, a signal,
// a crash): what else the run put on the terminal that leaving the screen does not take away.
// At most 200 bytes.
void also_on_leave(std::string_view bytes);

// Leaves the terminal exactly as it was found (main screen, cursor, colours, settings), then
// writes there what the program printed meanwhile on standard output and standard error, in
// order. Does nothing a second time.
void release();

// The terminal's own signals recorded since the last look. Handlers only record them; the poll
// acts. (The signals that end the run are platform/signals.h's.)
bool take_stop();     // Ctrl+Z
bool take_resize();   // SIGWINCH
bool take_continue(); // SIGCONT that the program did not expect (someone else stopped it)

// Ctrl+Z: the terminal as found, stopped until `fg`, then taken back. The caller redraws.
void suspend();
// After a stop by someone else: the terminal taken back, its settings perhaps changed meanwhile.
void retake();
// Releases the terminal, then ends the program of sig, so the shell sees the usual status.
[[noreturn]] void die_of(int sig);

// The size of the terminal drawn on (or of tty_fd), 80x24 when it does not say.
TermSize size();

}  // namespace pc::term::terminal
