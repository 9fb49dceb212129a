// The signals that end the process.
#include "platform/host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace host::signals {

volatile sig_atomic_t end_request = 0;

namespace {

constexpr int MAX_ACTIONS = 8;

// What the handlers reach: plain data, complete before the handlers are installed or changed.
Action emergency[MAX_ACTIONS];
volatile sig_atomic_t emergency_count = 0;
volatile sig_atomic_t emergency_done = 0;
Action orderly[MAX_ACTIONS];
int orderly_count = 0;
bool installed = false;
// Written by the handlers, so that a wait in poll() cannot miss a signal: one that comes between
// the last look and the start of the wait still wakes the wait.
int wake_pipe[2] = {-1, -1};

// Asked of the program by the user or the system: the run ends in order at the next poll.
constexpr int END_REQUESTS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Every other signal whose default action ends the process (signal(7)): the end comes at once.
constexpr int ENDING_SIGNALS[] = {
    SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
    SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

void run_emergency_actions() {
    // A crash inside an action must not run the actions again.
    if (emergency_done) return;
    emergency_done = 1;
    for (sig_atomic_t i = emergency_count; i > 0; --i) emergency[i - 1]();
}

[[noreturn]] void die(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // reached only if the default action does not end the process
}

void on_request(int sig) {
    if (end_request != 0) {
        // A second request while the first still waits: the program is not reaching its poll.
        run_emergency_actions();
        die(sig);
    }
    end_request = sig;
    host::signals::wake();
}

void on_ending(int sig) {
    run_emergency_actions();
    die(sig);
}

// Installs handler for sig unless the program was started with sig ignored.
void handle(int sig, void (*handler)(int), int flags) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask);  // no other of our handlers runs inside this one
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void install() {
    if (installed) return;
    installed = true;
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    // No SA_RESTART: a read that waits for a key script returns, and the request is seen.
    for (int sig : END_REQUESTS) handle(sig, on_request, 0);
    for (int sig : ENDING_SIGNALS) handle(sig, on_ending, 0);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig, on_ending, 0);
}

void on_emergency(Action action) {
    if (emergency_count >= MAX_ACTIONS) return;
    emergency[emergency_count] = action;
    emergency_count = emergency_count + 1;
}

void on_orderly_end(Action action) {
    if (orderly_count < MAX_ACTIONS) orderly[orderly_count++] = action;
}

int wake_fd() { return wake_pipe[0]; }

void wake() {
    if (wake_pipe[1] >= 0) (void)!::write(wake_pipe[1], "", 1);
}

void drain_wakes() {
    char buf[64];
    if (wake_pipe[0] >= 0)
        while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
        }
}

void end_by(int sig) {
    for (int i = orderly_count; i > 0; --i) orderly[i - 1]();
    orderly_count = 0;
    run_emergency_actions();
    die(sig);
}

}  // namespace host::signals
