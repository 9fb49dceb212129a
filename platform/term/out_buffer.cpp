// The output buffer and the escape sequences of the presenters.
#include "platform/term/out_buffer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/host/signals.h"

namespace term {

namespace {

// "0" to "255", for the colour parameters that fill most of a graphics frame.
struct Decimals {
    char text[256][4];
    uint8_t length[256];
    Decimals() {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100) text[v][n++] = static_cast<char>('0' + v / 100);
            if (v >= 10) text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            text[v][n++] = static_cast<char>('0' + v % 10);
            length[v] = static_cast<uint8_t>(n);
        }
    }
};
const Decimals decimals;

}  // namespace

void OutBuffer::put_num(unsigned value) {
    if (value < 256) {
        buf_.append(decimals.text[value], decimals.length[value]);
        return;
    }
    char digits[10];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0) buf_.push_back(digits[--n]);
}

void OutBuffer::move_to(int row, int col) {
    char seq[32];
    int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);
    buf_.append(seq, static_cast<size_t>(n));
}

namespace {

// Appends text to a small buffer of one escape sequence; the sequence then goes out in one append.
struct Sequence {
    char text[48];
    size_t n = 0;
    void put(std::string_view s) {
        for (char c : s) text[n++] = c;
    }
    void put_byte(unsigned v) {
        for (int i = 0; i < decimals.length[v]; ++i) text[n++] = decimals.text[v][i];
    }
    void put_colour(ColourDepth depth, bool foreground, TermColour c) {
        if (c == DEFAULT_COLOUR) {
            put(foreground ? "39" : "49");
        } else if (depth == ColourDepth::truecolor) {
            put(foreground ? "38;2;" : "48;2;");
            put_byte((c >> 16) & 0xFF);
            put(";");
            put_byte((c >> 8) & 0xFF);
            put(";");
            put_byte(c & 0xFF);
        } else if (depth == ColourDepth::palette256) {
            put(foreground ? "38;5;" : "48;5;");
            put_byte(c & 0xFF);
        } else {
            // The 16 ANSI colours: 30-37 and 90-97 for the foreground, 40-47 and 100-107 behind.
            put_byte((foreground ? 30u : 40u) + (c >= 8 ? 60u : 0u) + (c & 7u));
        }
    }
};

}  // namespace

void OutBuffer::colours(ColourDepth depth, TermColour fg, TermColour bg) {
    Sequence seq;
    seq.put("\x1b[");
    if (fg != UNKNOWN_COLOUR) seq.put_colour(depth, true, fg);
    if (fg != UNKNOWN_COLOUR && bg != UNKNOWN_COLOUR) seq.put(";");
    if (bg != UNKNOWN_COLOUR) seq.put_colour(depth, false, bg);
    seq.put("m");
    buf_.append(seq.text, seq.n);
}

long write_now(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;  // full for now
        } else {
            return -1;
        }
    }
    return static_cast<long>(done);
}

bool write_all(int fd, std::string_view data, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        const long n = write_now(fd, data);
        if (n < 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
        if (data.empty()) return true;
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            wait_ms = static_cast<int>(left);
        } else if (host::signals::end_requested() != 0) {
            return false;
        }
        // Until the terminal takes more; a signal's wake ends the wait, so that an end request
        // is seen at once.
        struct pollfd p[2] = {{fd, POLLOUT, 0}, {host::signals::wake_fd(), POLLIN, 0}};
        if (::poll(p, 2, wait_ms) < 0 && errno != EINTR) return false;
        if (p[1].revents != 0) host::signals::drain_wakes();
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
}

}  // namespace term
