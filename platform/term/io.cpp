// Writing to the terminal.
#include "platform/term/io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/host/signals.h"

namespace term {

// One write may take only part of the data, so this goes on until all is taken or the terminal is
// full. An error after some bytes went still gives -1, without their count.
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
            // Rounded up, so 0.4 ms left still waits 1 ms; a timeout of 0 allows one write
            // attempt, then gives false.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            wait_ms = static_cast<int>(left);
        } else if (host::signals::end_requested() != 0) {
            // Reached only with data left over: what the terminal takes at once goes out even
            // after an end request.
            return false;
        }
        // Until the terminal takes more; a signal's wake ends the wait, so that an end request
        // is seen at once.
        struct pollfd p[2] = {{fd, POLLOUT, 0}, {host::signals::wake_fd(), POLLIN, 0}};
        // After EINTR both revents still hold their initial 0, so the loop simply tries to write
        // again.
        if (::poll(p, 2, wait_ms) < 0 && errno != EINTR) return false;
        // Undrained, the wake would stay readable and make the next poll return at once.
        if (p[1].revents != 0) host::signals::drain_wakes();
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
}

}  // namespace term
