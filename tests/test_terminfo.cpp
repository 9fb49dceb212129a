// Whether a terminal can show the screens: what its type's entry in the terminfo database says of
// cursor addressing, read from entries that ncurses' own compiler (tic) writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "platform/term/terminfo.h"
#include "tests/support.h"

namespace term {
// The answers by name in a failure's message.
void PrintTo(CursorAddressing a, std::ostream* os) {
    *os << (a == CursorAddressing::present  ? "present"
            : a == CursorAddressing::absent ? "absent"
                                            : "unknown");
}
}  // namespace term

namespace fs = std::filesystem;
using term::can_show_screens;
using term::cursor_addressing;
using term::CursorAddressing;
using testing_support::TempDir;

namespace {

// One variable set (or unset) for as long as it lives, and put back as it was.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Entries of made-up types, compiled by tic into `dir`: without any string capability as far as
// cursor addressing (the table of strings ends before it), with strings past it but not it, with
// it, and with it in the extended format of 32-bit numbers (24-bit colour's colors#0x1000000).
const char* const kSource =
    "vexora-nocup|no cursor addressing and no string as far as it,\n"
    "\tcols#80, lines#24, bel=^G, clear=\\E[H\\E[2J,\n"
    "vexora-nocup-long|no cursor addressing but strings beyond it,\n"
    "\tcols#80, lines#24, clear=\\E[H\\E[2J, el=\\E[K, smcup=\\E[?1049h, rmcup=\\E[?1049l,\n"
    "vexora-cup|cursor addressing,\n"
    "\tcols#80, lines#24, clear=\\E[H\\E[2J, cup=\\E[%i%p1%d;%p2%dH,\n"
    "vexora-direct|cursor addressing and 24-bit colours,\n"
    "\tcols#80, lines#24, colors#0x1000000, cup=\\E[%i%p1%d;%p2%dH,\n";

void compile_entries(const fs::path& dir) {
    const fs::path source = dir / "entries.ti";
    std::ofstream(source) << kSource;
    const std::string command = "tic -x -o '" + dir.string() + "' '" + source.string() + "' 2>'" +
                                (dir / "tic.err").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(fs::exists(dir / "v" / "vexora-nocup")) << "tic wrote no entry where expected";
}

class Terminfo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(compile_entries(db_.path())); }
    // The database of the test alone, with nothing of the user's before it.
    std::string db() const { return db_.path(); }
    TempDir db_;
    TempDir home_;
    EnvVar home_var_{"HOME", home_.path().c_str()};
    EnvVar dirs_var_{"TERMINFO_DIRS", nullptr};
    EnvVar terminfo_var_{"TERMINFO", nullptr};
};

TEST_F(Terminfo, AnEntryWithoutCursorAddressingCannotShowTheScreens) {
    EnvVar terminfo("TERMINFO", db().c_str());
    const struct {
        const char* type;
        CursorAddressing addressing;
        bool can_show;
    } rows[] = {
        {"vexora-nocup", CursorAddressing::absent, false},
        {"vexora-nocup-long", CursorAddressing::absent, false},
        {"vexora-cup", CursorAddressing::present, true},
        {"vexora-direct", CursorAddressing::present, true},
        // A type no database knows is taken as a terminal like the others.
        {"vexora-not-in-any-database", CursorAddressing::unknown, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(cursor_addressing(r.type), r.addressing);
        EXPECT_EQ(can_show_screens(r.type), r.can_show);
    }
}

// The entry is found wherever the curses library would look: TERMINFO, ~/.terminfo, each folder
// of TERMINFO_DIRS, below the type's first letter or its hexadecimal code.
TEST_F(Terminfo, TheEntryIsFoundInEachPlaceTheDatabaseMayBe) {
    TempDir other;
    fs::create_directories(fs::path(other.path()) / "76");
    fs::copy_file(fs::path(db()) / "v" / "vexora-nocup",
                  fs::path(other.path()) / "76" / "vexora-nocup");
    {
        EnvVar dirs("TERMINFO_DIRS", (":" + std::string(other.path()) + "::/nonexistent").c_str());
        EXPECT_EQ(cursor_addressing("vexora-nocup"), CursorAddressing::absent)
            << "hexadecimal folder";
        EXPECT_FALSE(can_show_screens("vexora-nocup"));
        EXPECT_EQ(cursor_addressing("vexora-cup"), CursorAddressing::unknown);
    }
    fs::create_directory_symlink(db(), fs::path(home_.path()) / ".terminfo");
    EXPECT_EQ(cursor_addressing("vexora-cup"), CursorAddressing::present) << "~/.terminfo";
    EXPECT_FALSE(can_show_screens("vexora-nocup-long")) << "~/.terminfo";
}

// No type, "dumb", and names that would reach outside the database.
TEST_F(Terminfo, TypesThatNameNoEntry) {
    EnvVar terminfo("TERMINFO", db().c_str());
    for (const char* type : {"", "dumb"}) EXPECT_FALSE(can_show_screens(type)) << type;
    EXPECT_FALSE(can_show_screens(nullptr));
    for (const char* type : {"v/vexora-nocup", "../v/vexora-nocup", ".", ".."}) {
        EXPECT_EQ(cursor_addressing(type), CursorAddressing::unknown) << type;
        EXPECT_TRUE(can_show_screens(type)) << type;
    }
}

}  // namespace
