// Recorded sessions: reading one, and writing one as the program reads its keys.
#include "platform/startup/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/notes.h"
#include "platform/host/shown_text.h"
#include "platform/host/signals.h"

namespace startup::session {

namespace {

int record_fd = -1;
// The session file, and the temporary file beside it that takes its name once the front end
// runs. The temporary name is empty while no such file of ours exists; a signal handler reads it.
char record_name[4096];
char record_tmp[4200];
size_t replayed_keys = 0;  // keys of the replay still to come: written to the file already
off_t whole_lines = 0;     // the bytes of the file up to the end of its last whole line
int record_error = 0;      // why the recording stopped, 0 while it goes on

// From a signal handler, and at an exit before the file took its name: the file the user asked
// for stays as it was, and no temporary file is left.
void remove_temporary() {
    if (record_tmp[0] != '\0') ::unlink(record_tmp);
}

void abandon_at_exit() {
    remove_temporary();
    record_tmp[0] = '\0';
}

bool write_out(const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(record_fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

size_t key_line(char* line, size_t size, uint64_t polls, unsigned code) {
    return static_cast<size_t>(
        std::snprintf(line, size, "%llu %u\n", static_cast<unsigned long long>(polls), code));
}

// Every key as it is read, with its wait; a line in one write, so that a crash or a closed
// terminal keeps everything up to the last key. A line that could not be written whole (a full
// disk) is taken off again: the file stays a session that plays up to its last key.
void record_key(uint8_t code) {
    if (replayed_keys > 0) {
        --replayed_keys;
        return;
    }
    char line[32];
    const size_t n = key_line(line, sizeof line, pc::polls_before_last_key(), code);
    if (write_out(line, n)) {
        whole_lines += static_cast<off_t>(n);
        return;
    }
    record_error = errno;
    (void)!::ftruncate(record_fd, whole_lines);
    std::fprintf(stderr,
                 "%s: the session could no longer be recorded: %s; %s holds the keys "
                 "up to here\n",
                 host::program_name(), std::strerror(record_error), record_name);
    ::close(record_fd);
    record_fd = -1;
    pc::set_key_read_hook(nullptr);
}

// The name of a new temporary file beside `file`: ".<name>.<pid>.<n>" in its directory.
void temporary_name(const char* file, unsigned serial, char* out, size_t size) {
    const char* slash = std::strrchr(file, '/');
    const int dir_len = slash ? static_cast<int>(slash - file + 1) : 0;
    std::snprintf(out, size, "%.*s.%s.%ld.%u", dir_len, file, slash ? slash + 1 : file,
                  static_cast<long>(::getpid()), serial);
}

bool refuse(const ProgramInfo& program, const char* file, const char* why) {
    std::fprintf(stderr, "%s: cannot record the session to %s: %s\n", program.name, file, why);
    return false;
}

// A decimal number of at most `most`, the whole of `text`.
bool number(const std::string& text, uint64_t most, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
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

bool parse(const std::string& text, const ProgramInfo& program, std::vector<pc::SessionKey>& keys,
           std::string& error, int& line) {
    keys.clear();
    line = 0;
    size_t at = 0;
    // Blank lines at the very end are no keys: an editor may leave one.
    size_t used = text.size();
    while (used > 0 && (text[used - 1] == '\n' || text[used - 1] == '\r')) --used;
    while (at < used) {
        // A line ends at a line feed, a carriage return and line feed, or a carriage return
        // alone (as some editors write them).
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string content = text.substr(at, end - at);
        at = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++at;
        ++line;
        if (line == 1) {
            // Blanks after the header are not seen in an editor: they do not count.
            while (!content.empty() && (content.back() == ' ' || content.back() == '\t'))
                content.pop_back();
            if (content == header(program)) continue;
            if (content.rfind("VEX ORA session ", 0) == 0) {
                error = "a session of " + host::shown_text(content.substr(16)) + ", not of " +
                        program.name + " " + std::to_string(program.grid) + "x" +
                        std::to_string(program.grid);
            } else {
                error = "not a session: the first line must be \"" + header(program) + "\"";
            }
            return false;
        }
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
    if (line == 0) {
        line = 1;
        error = "empty, not a session";
        return false;
    }
    return true;
}

bool load(const char* file, const ProgramInfo& program, std::vector<pc::SessionKey>& keys) {
    // Not blocking on a pipe nobody writes to: only a plain file is a session.
    const int fd = ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot read the session %s: %s\n", program.name, file,
                     std::strerror(errno));
        return false;
    }
    struct stat st {};
    const char* refused = nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refused = "not a regular file";
    else if (st.st_size > static_cast<off_t>(MOST_BYTES))
        refused = "too long for a session";
    std::string text;
    int error_number = 0;
    if (refused == nullptr) {
        // No more than the bound, even from a file that grows while it is read.
        char buf[65536];
        while (text.size() <= MOST_BYTES) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_number = errno;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        if (error_number != 0)
            refused = std::strerror(error_number);
        else if (text.size() > MOST_BYTES)
            refused = "too long for a session";
    }
    ::close(fd);
    if (refused != nullptr) {
        std::fprintf(stderr, "%s: cannot read the session %s: %s\n", program.name, file, refused);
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

bool record(const char* file, const ProgramInfo& program, const pc::SessionKey* replayed,
            size_t count) {
    static const bool cleanup_registered =
        (host::signals::on_emergency(remove_temporary), std::atexit(abandon_at_exit), true);
    (void)cleanup_registered;
    if (std::strlen(file) >= sizeof record_name) return refuse(program, file, "name too long");
    // Only a plain file is replaced: a pipe would hold up the start, and a device is not ours.
    struct stat old {};
    const bool exists = ::stat(file, &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) return refuse(program, file, "not a regular file");
    if (exists && ::faccessat(AT_FDCWD, file, W_OK, AT_EACCESS) != 0)
        return refuse(program, file, std::strerror(errno));
    // A link stays a link: the file it points to is the one replaced.
    const char* shown = file;
    static char target[4096];
    struct stat link {};
    if (exists && ::lstat(file, &link) == 0 && S_ISLNK(link.st_mode) &&
        ::realpath(file, target) != nullptr)
        file = target;
    // Past a file-size limit the kernel would kill the program mid-write; ignored, the write
    // fails as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    for (unsigned serial = 0; record_fd < 0 && serial < 100; ++serial) {
        char candidate[sizeof record_tmp];
        temporary_name(file, serial, candidate, sizeof candidate);
        host::signals::Held held;
        record_fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (record_fd >= 0)
            std::memcpy(record_tmp, candidate, sizeof record_tmp);
        else if (errno != EEXIST)
            break;
    }
    if (record_fd < 0) return refuse(program, shown, std::strerror(errno));
    std::snprintf(record_name, sizeof record_name, "%s", file);
    if (exists) (void)!::fchmod(record_fd, old.st_mode & 07777);
    // The header and the keys about to be replayed go first, so the file holds at least the
    // session it extends whenever the run ends.
    std::string text = header(program) + "\n";
    bool written = true;
    for (size_t i = 0; i < count && written; ++i) {
        char line[32];
        text.append(line, key_line(line, sizeof line, replayed[i].polls, replayed[i].code));
        if (text.size() >= 65536 || i + 1 == count) {
            written = write_out(text.data(), text.size());
            whole_lines += static_cast<off_t>(text.size());
            text.clear();
        }
    }
    if (written && !text.empty()) {
        written = write_out(text.data(), text.size());
        whole_lines += static_cast<off_t>(text.size());
    }
    if (!written) {
        const int error = errno;
        host::signals::Held held;
        ::close(record_fd);
        record_fd = -1;
        remove_temporary();
        record_tmp[0] = '\0';
        return refuse(program, shown, std::strerror(error));
    }
    replayed_keys = count;
    pc::set_key_read_hook(record_key);
    return true;
}

bool keep_recording(const ProgramInfo& program) {
    if (record_tmp[0] == '\0') return true;
    host::signals::Held held;
    if (::rename(record_tmp, record_name) != 0) {
        const int error = errno;
        remove_temporary();
        record_tmp[0] = '\0';
        ::close(record_fd);
        record_fd = -1;
        pc::set_key_read_hook(nullptr);
        return refuse(program, record_name, std::strerror(error));
    }
    record_tmp[0] = '\0';
    return true;
}

int recording_error() { return record_error; }

void start(const ProgramInfo& program, const Options& options, bool keys_from_user) {
    static std::vector<pc::SessionKey> replayed;
    if (options.replay != nullptr) {
        if (!load(options.replay, program, replayed)) std::exit(2);
        if (keys_from_user && !replayed.empty() && replayed.back().code == 27) replayed.pop_back();
        pc::play_session(replayed.data(), replayed.size());
    }
    if (options.record != nullptr &&
        !record(options.record, program, replayed.data(), replayed.size()))
        std::exit(2);
}

}  // namespace startup::session
