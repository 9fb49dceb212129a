// The session reader at its bounds: the longest wait and the largest key code a line may hold,
// the longest file, each kept and one past it refused, in the one line that names the file and
// the line.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/startup/session.h"
#include "tests/files.h"
#include "tests/support.h"
#include "world/profile.h"

namespace fs = std::filesystem;
using startup::session::MOST_BYTES;
using startup::session::MOST_POLLS;
using testing_support::TempDir;

namespace {

// The session does not depend on the version: its header names the program and its grid.
const startup::ProgramInfo kProgram = {VEXORA_PROGRAM_NAME, "VEX ORA " VEXORA_PROFILE_NAME, "",
                                       MAP_SIZE};

std::string header() { return startup::session::header(kProgram) + "\n"; }

// What load() writes on standard error while it reads `file`, and whether it took the session.
struct Loaded {
    bool ok = false;
    std::vector<pc::SessionKey> keys;
    std::string err;
};

Loaded load(const fs::path& file) {
    Loaded l;
    const fs::path err_file = file.string() + ".err";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    l.ok = startup::session::load(file.c_str(), kProgram, l.keys);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    const testing_support::Bytes b = testing_support::read_file(err_file);
    l.err.assign(b.begin(), b.end());
    return l;
}

TEST(SessionBounds, TheLongestWaitAndTheLargestCodeAreKeptAndOnePastIsRefused) {
    const std::string most = std::to_string(MOST_POLLS), past = std::to_string(MOST_POLLS + 1);
    const struct {
        const char* name;
        std::string keys;  // the lines after the header
        bool ok;
        int line;  // of the refusal
    } rows[] = {
        {"the longest wait", "0 32\n" + most + " 13\n", true, 0},
        {"the largest code", most + " 255\n", true, 0},
        {"one poll past the longest wait", "0 32\n" + past + " 13\n", false, 3},
        {"one past the largest code", "0 32\n0 13\n5 256\n", false, 4},
        {"both one past", past + " 256\n", false, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text = header() + r.keys;
        std::vector<pc::SessionKey> keys;
        std::string error;
        int line = 0;
        ASSERT_EQ(startup::session::parse(text, kProgram, keys, error, line), r.ok) << error;
        if (r.ok) continue;
        EXPECT_EQ(line, r.line);
        EXPECT_EQ(error, "expected \"<empty polls> <key code>\", the polls at most " + most +
                             " and the code at most 255");
    }

    // The same through the file: what is kept is what the lines say, and a refusal is one line
    // that names the file and the line.
    TempDir tmp;
    const fs::path file = fs::path(tmp.path()) / "s.txt";
    std::ofstream(file, std::ios::binary) << header() << "0 32\n" << most << " 255\n";
    Loaded kept = load(file);
    ASSERT_TRUE(kept.ok) << kept.err;
    EXPECT_EQ(kept.err, "");
    ASSERT_EQ(kept.keys.size(), 2u);
    EXPECT_EQ(kept.keys[1].polls, MOST_POLLS);
    EXPECT_EQ(kept.keys[1].code, 255);

    std::ofstream(file, std::ios::binary) << header() << "0 32\n" << past << " 13\n";
    Loaded refused = load(file);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.err, std::string(VEXORA_PROGRAM_NAME ": ") + file.string() +
                               ":3: expected \"<empty polls> <key code>\", the polls at most " +
                               most + " and the code at most 255\n");
}

// A file of MOST_BYTES is read (its last lines blank, as an editor may leave them); one byte more
// is refused before a key is read.
TEST(SessionBounds, TheLongestFileIsReadAndOneBytePastIsRefused) {
    TempDir tmp;
    const fs::path file = fs::path(tmp.path()) / "s.txt";
    const std::string keys = header() + "7 32\n0 27\n";
    for (const size_t size : {MOST_BYTES, MOST_BYTES + 1}) {
        SCOPED_TRACE(size);
        std::ofstream(file, std::ios::binary) << keys << std::string(size - keys.size(), '\n');
        ASSERT_EQ(fs::file_size(file), size);
        const Loaded l = load(file);
        if (size == MOST_BYTES) {
            ASSERT_TRUE(l.ok) << l.err;
            EXPECT_EQ(l.err, "");
            ASSERT_EQ(l.keys.size(), 2u);
            EXPECT_EQ(l.keys[0].polls, 7u);
            EXPECT_EQ(l.keys[1].code, 27);
        } else {
            EXPECT_FALSE(l.ok);
            EXPECT_EQ(l.err, std::string(VEXORA_PROGRAM_NAME ": cannot read the session ") +
                                 file.string() + ": too long for a session\n");
        }
    }
}

}  // namespace
