// Reading one capability from the terminfo database's compiled entries.
#include "platform/term/terminfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace term {

namespace {

// The compiled entry: a header of six little-endian 16-bit numbers (magic, sizes of the names,
// the booleans, the numbers, the string offsets and the string table), then the names, the
// booleans, a pad byte to an even offset, the numbers (2 bytes each, or 4 in the extended
// format), then one 16-bit offset per string capability, -1 where the entry lacks it.
constexpr int MAGIC_16BIT = 0432;
constexpr int MAGIC_32BIT = 01036;
constexpr int CURSOR_ADDRESS = 10;  // "cup", the eleventh string capability

int le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

CursorAddressing read_entry(const std::string& path) {
    // Not blocking on a pipe in the database's place: only a plain file is an entry.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return CursorAddressing::unknown;
    struct stat st {};
    uint8_t buf[4096];
    size_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (n < sizeof buf) {
            const ssize_t got = ::read(fd, buf + n, sizeof buf - n);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            n += static_cast<size_t>(got);
        }
    }
    ::close(fd);
    if (n < 12) return CursorAddressing::unknown;
    const int magic = le16(buf);
    if (magic != MAGIC_16BIT && magic != MAGIC_32BIT) return CursorAddressing::unknown;
    const int names = le16(buf + 2), bools = le16(buf + 4), nums = le16(buf + 6),
              strings = le16(buf + 8);
    if (names < 0 || bools < 0 || nums < 0 || strings < 0) return CursorAddressing::unknown;
    size_t at = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
    at += at & 1;
    at += static_cast<size_t>(nums) * (magic == MAGIC_32BIT ? 4 : 2);
    if (strings <= CURSOR_ADDRESS) return CursorAddressing::absent;
    at += 2 * CURSOR_ADDRESS;
    if (at + 2 > n) return CursorAddressing::unknown;
    return le16(buf + at) >= 0 ? CursorAddressing::present : CursorAddressing::absent;
}

// The places the database may be, in the order the curses library looks.
std::vector<std::string> database_dirs() {
    std::vector<std::string> dirs;
    if (const char* t = std::getenv("TERMINFO"); t != nullptr && *t != '\0') dirs.push_back(t);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        dirs.push_back(std::string(home) + "/.terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
        std::string all = list;
        for (size_t start = 0; start <= all.size();) {
            size_t colon = all.find(':', start);
            if (colon == std::string::npos) colon = all.size();
            if (colon > start) dirs.push_back(all.substr(start, colon - start));
            start = colon + 1;
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        dirs.push_back(d);
    return dirs;
}

}  // namespace

CursorAddressing cursor_addressing(const char* term) {
    // A type names a file below the database: nothing that would reach outside it.
    if (term == nullptr || *term == '\0' || std::strchr(term, '/') != nullptr ||
        std::strcmp(term, ".") == 0 || std::strcmp(term, "..") == 0)
        return CursorAddressing::unknown;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
    for (const std::string& dir : database_dirs()) {
        // Entries lie below their first letter, or its hexadecimal code on some systems.
        for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
            const CursorAddressing found = read_entry(dir + "/" + sub + "/" + term);
            if (found != CursorAddressing::unknown) return found;
        }
    }
    return CursorAddressing::unknown;
}

bool can_show_screens(const char* term) {
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
    return cursor_addressing(term) != CursorAddressing::absent;
}

}  // namespace term
