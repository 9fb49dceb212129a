// Recorded sessions: reading one, and writing one as the program reads its keys.
#include "platform/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pc::session {

namespace {

// Reads a recorded session strictly, line by line, and records a new one through a hook on the key
// reader. load takes in the whole file and hands it to parse, which checks the first line against
// this program's header and turns each later line into a wait and a key code. record writes the
// header before it installs record_key, so no key line can precede it. The recording side shares
// this one descriptor, so one session is recorded at a time.
int record_fd = -1;

// A write may take only part of the data, so the loop goes on from where it stopped. One
// interrupted by a signal before it took anything is simply tried again.
bool write_out(const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(record_fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Every key as it is read, with its wait; a line in one write, so that a crash or a closed
// terminal keeps everything up to the last key.
void record_key(uint8_t code) {
    // The longest line is 20 digits, a blank, 3 digits and a newline, 25 characters, so nothing is
    // cut off and n is the true length.
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%llu %u\n",
                                static_cast<unsigned long long>(polls_before_last_key()), code);
    if (!write_out(line, static_cast<size_t>(n))) {
        // The message comes before the close, which could change errno.
        std::fprintf(stderr, "%s: the session could no longer be recorded: %s\n", program_name(),
                     std::strerror(errno));
        ::close(record_fd);
        record_fd = -1;
        // Without the hook the next key does not reach the closed descriptor: the program runs on
        // unrecorded and the message appears once.
        set_key_read_hook(nullptr);
    }
}

// A decimal number of at most `most`, the whole of `text`.
bool number(const std::string& text, uint64_t most, uint64_t& value) {
    // The largest 64-bit value has 20 digits. Empty text must be refused here, or it would pass as
    // 0.
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so value cannot overflow. With most = 255 and value = 25, a
        // digit 5 gives 250 / 10 = 25 and passes; a digit 6 gives 24 and is refused. most must be
        // at least 9, or the subtraction could wrap.
        if (value > (most - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

std::string header(const ProgramInfo& program) {
    return std::string("VEX ORA session ") + program.name + " " + std::to_string(program.grid) +
           "x" + std::to_string(program.grid);
}

bool parse(const std::string& text, const ProgramInfo& program, std::vector<SessionKey>& keys,
           std::string& error, int& line) {
    // When a later line is bad, the keys read before it stay in the list, so a caller must go by
    // the result.
    keys.clear();
    line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline; at then passes the end of the text and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        std::string content = text.substr(at, end - at);
        at = end + 1;
        ++line;
        // Lines that end in a carriage return and newline are accepted too.
        if (!content.empty() && content.back() == '\r') content.pop_back();
        if (line == 1) {
            if (content == header(program)) continue;
            // A session of another program or grid gets its own message; 16 is the length of this
            // prefix, so the rest names what the session was made with.
            if (content.rfind("VEX ORA session ", 0) == 0) {
                error = "a session of " + content.substr(16) + ", not of " + program.name + " " +
                        std::to_string(program.grid) + "x" + std::to_string(program.grid);
            } else {
                error = "not a session: the first line must be \"" + header(program) + "\"";
            }
            return false;
        }
        // Only the first blank separates. A second one lands in the code part, where number
        // refuses it, and an empty line has none and fails as well.
        const size_t blank = content.find(' ');
        uint64_t polls = 0, code = 0;
        if (blank == std::string::npos || !number(content.substr(0, blank), MOST_POLLS, polls) ||
            !number(content.substr(blank + 1), 255, code)) {
            error = "expected \"<empty polls> <key code>\", the polls at most " +
                    std::to_string(MOST_POLLS) + " and the code at most 255";
            return false;
        }
        keys.push_back({polls, static_cast<uint8_t>(code)});
    }
    // Only an empty text gets here with no line counted. A header alone is a valid session without
    // keys.
    if (line == 0) {
        line = 1;
        error = "empty, not a session";
        return false;
    }
    return true;
}

bool load(const char* file, const ProgramInfo& program, std::vector<SessionKey>& keys) {
    std::FILE* f = std::fopen(file, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot read the session %s: %s\n", program.name, file,
                     std::strerror(errno));
        return false;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    // Kept now, because fclose may overwrite errno before the message is printed.
    const int error_number = errno;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "%s: cannot read the session %s: %s\n", program.name, file,
                     std::strerror(error_number));
        return false;
    }
    std::string error;
    int line = 0;
    if (!parse(text, program, keys, error, line)) {
        std::fprintf(stderr, "%s: %s:%d: %s\n", program.name, file, line, error.c_str());
        return false;
    }
    return true;
}

bool record(const char* file, const ProgramInfo& program) {
    // An older file of this name is emptied at once, before the header is known to be writable.
    record_fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (record_fd < 0) {
        std::fprintf(stderr, "%s: cannot record the session to %s: %s\n", program.name, file,
                     std::strerror(errno));
        return false;
    }
    const std::string first = header(program) + "\n";
    if (!write_out(first.data(), first.size())) {
        std::fprintf(stderr, "%s: cannot record the session to %s: %s\n", program.name, file,
                     std::strerror(errno));
        return false;
    }
    set_key_read_hook(record_key);
    return true;
}

}  // namespace pc::session
