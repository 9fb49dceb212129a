// Files for the tests: whole-file reads and writes, directory listings,
// SHA-256 digests, and the limits a child process can put on itself to make saving fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// The current directory for as long as it lives (saves go to the current directory).
class InDir {
public:
    explicit InDir(const std::filesystem::path& dir);
    ~InDir();
    InDir(const InDir&) = delete;
    InDir& operator=(const InDir&) = delete;

private:
    std::filesystem::path previous_;
};

Bytes read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const Bytes& bytes);
// The names of the entries of a directory, dot files included.
std::set<std::string> names_in(const std::filesystem::path& dir);
// Lower-case hex digest.
std::string sha256_hex(const uint8_t* data, size_t size);
inline std::string sha256_hex(const Bytes& b) { return sha256_hex(b.data(), b.size()); }
inline std::string sha256_hex(const std::string& s) {
    return sha256_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// For a child process only. A file-size limit makes real writes fail part way, as a full disk
// would; the save must not die of the SIGXFSZ that such a write raises.
void limit_file_size(uint64_t bytes);
// The exit status of a child whose set-up failed; it has said why on standard output first.
constexpr int SETUP_FAILED = 3;
// Permissions do not stop root, so a child running as root gives them up (to nobody) first.
void give_up_root();
// The same for a child that runs `program` next: until that exec it keeps the right to look
// through folders, so that a program below a private folder (a checkout in a home directory of
// mode 0700) is still found; the exec takes that right away, and the program runs as nobody with
// no privilege. Fails when nobody still cannot run `program`.
void give_up_root_to_run(const char* program);

}  // namespace testing_support
