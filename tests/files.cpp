// File helpers, limits for child processes and a plain SHA-256 for the tests.
#include "tests/files.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

// The current directory belongs to the whole process, so every relative path follows the change.
// The old one is saved first, in the initializer; nested objects, destroyed in reverse order, step
// back one folder at a time.
InDir::InDir(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
InDir::~InDir() {
    std::error_code ec;
    // The error_code overload does not throw for a folder that has since gone, because an
    // exception leaving a destructor would end the test process.
    fs::current_path(previous_, ec);
}

Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    // The iterator leaves out "." and ".." and does not descend into subfolders; it throws when
    // the directory cannot be opened.
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

void limit_file_size(uint64_t bytes) {
    // Soft and hard limit are set together, so a process without privilege cannot raise the limit
    // again.
    rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
}

namespace {
constexpr uid_t NOBODY = 65534;

// _Exit runs no exit handlers and flushes no streams, hence the explicit fflush before it.
[[noreturn]] void setup_failed(const std::string& why) {
    std::printf("test set-up failed: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(SETUP_FAILED);
}

void become_nobody() {
    // The order matters: groups and gid can be changed only while still root, so setuid comes
    // last. Called by root it replaces the real, effective and saved uid, leaving no way back. The
    // || stops at the first failure, so errno belongs to that call.
    if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
        setup_failed(std::string("cannot give up root: ") + std::strerror(errno));
}
}  // namespace

void give_up_root() {
    if (geteuid() == 0) become_nobody();
}

void give_up_root_to_run(const char* program) {
    if (geteuid() == 0) {
        // The permitted capabilities survive the change of user only when asked to; of them the
        // child keeps CAP_DAC_READ_SEARCH alone, which lets the exec look through folders closed
        // to others. It grants no writing, and the exec of a program without file capabilities
        // by a user other than root clears every capability.
        if (prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0)
            setup_failed(std::string("prctl(PR_SET_KEEPCAPS): ") + std::strerror(errno));
        // Leaving uid 0 clears the effective set even with PR_SET_KEEPCAPS, which saves only the
        // permitted one; that is why the capability is made effective again below.
        become_nobody();
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Zeroed, so that capset drops every capability not named in the next two lines.
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].permitted = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
        data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
        // A root without that capability gets no error here: the check below says what follows.
        syscall(SYS_capset, &header, data);
    }
    // With the effective ids and capabilities, as the exec will see them.
    if (faccessat(AT_FDCWD, program, X_OK, AT_EACCESS) != 0)
        setup_failed(std::string("as uid ") + std::to_string(geteuid()) + " the program " +
                     program + " cannot be run (" + std::strerror(errno) +
                     "): it must be executable by others, and the folders above it open to "
                     "others or root must have CAP_DAC_READ_SEARCH");
}

namespace {
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 to 31, since a shift by 32 is undefined; the callers use 2 to 25.
uint32_t rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Mixes one 64-byte block into h in place, so blocks must come in message order. Sums wrap modulo
// 2^32, as the algorithm requires.
void compress(uint32_t h[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
               uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
    // Each further word depends on four earlier ones: w[16] comes from w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 =
            k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from the last variable back, so each takes its neighbour's old value; t1
        // and t2 were computed before any changed.
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}
}  // namespace

std::string sha256_hex(const uint8_t* data, size_t size) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // For 150 bytes full is 128: two blocks are read straight from data, and the remaining 22 go
    // into tail.
    size_t full = size / 64 * 64;
    for (size_t i = 0; i < full; i += 64) compress(h, data + i);
    uint8_t tail[128] = {};
    size_t rest = size - full;
    for (size_t i = 0; i < rest; ++i) tail[i] = data[full + i];
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte length need 9 bytes after the rest: 55 left over still fit one
    // block, 56 need a second.
    size_t tail_len = rest + 9 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t{size} * 8;
    // The length in bits is stored big-endian: i = 0 puts the lowest byte last.
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t i = 0; i < tail_len; i += 64) compress(h, tail + i);
    char hex[65];
    // Each call writes 8 digits and a terminator, which the next call overwrites; the last one
    // lands in hex[64].
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
    return std::string(hex, 64);
}

}  // namespace testing_support
