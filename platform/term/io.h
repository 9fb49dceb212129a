// Writing to the terminal: at once where it takes the bytes now, or waiting for a terminal that
// takes them slowly.
#pragma once

#include <string_view>

namespace term {

// Writes as much of data to fd as it takes now: on a terminal that does not block, only what
// fits. Returns the bytes written (0 when it takes nothing now), or -1 when the terminal is gone.
long write_now(int fd, std::string_view data);
// Writes all of data to fd, waiting for a terminal that takes it slowly: with timeout_ms at most
// that long; without (-1) until it is written or a request to end the run comes
// (platform/host/signals.h). True when all of it went.
bool write_all(int fd, std::string_view data, int timeout_ms = -1);

}  // namespace term
