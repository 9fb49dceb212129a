// The signals that end the process: every one of them leaves the terminal as it was found and no
// half-written file behind, and the process still dies of the signal it got, so that the shell
// sees the true cause.
#pragma once

#include <signal.h>

#include <csignal>

namespace host::signals {

// Installs, once, a handler for every signal whose default action ends the process; a signal
// that was ignored when the program started stays ignored. The end requests (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) are only recorded: the keyboard poll ends the run in order, with end_by, and
// a blocking wait for a key script is interrupted by them. A second request while the first
// still waits, and every other such signal (a crash, SIGPIPE, SIGXCPU, SIGUSR1, ...), ends the
// process at once from the handler, after the emergency actions.
void install();

// An action for the last moment, run from a signal handler: it must be async-signal-safe and
// never block. Actions run in the reverse order of their registration, each at most once.
// At most 8.
using Action = void (*)();
void on_emergency(Action action);
// What ending in order does before the emergency actions: leaving the terminal and putting back
// what the run printed. Run by end_by only, in the reverse order of registration. At most 8.
void on_orderly_end(Action action);

// The end request recorded and not yet acted on, or 0. Read at every keyboard poll, so it is
// one load here; only the handler writes it.
extern volatile sig_atomic_t end_request;
inline int end_requested() { return end_request; }
// A descriptor that becomes readable when a signal handler calls wake(): an end request, and any
// other recorded signal a wait must not sleep through (a resize, a stop). A wait in poll() watches
// it beside its own descriptors, so a signal between the last look and the start of the wait
// still ends the wait; after waking, drain_wakes() empties it. -1 before install.
int wake_fd();
// From a signal handler (async-signal-safe): wakes every wait that watches wake_fd().
void wake();
void drain_wakes();
// Ends the process by sig: the orderly actions, the emergency actions, then sig with its default
// action (or exit status 128 + sig if that does not end it).
[[noreturn]] void end_by(int sig);

// While it lives, every signal is held back (and delivered when it ends): a file and the name
// that a signal handler would remove come and go together.
class Held {
public:
    Held() {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~Held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    sigset_t old_;
};

}  // namespace host::signals
