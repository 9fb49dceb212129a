// The presentation: the preview window on the graphics screen, entering Preview mode, and the
// BMP files of the export, on pictures and palettes made up for each test.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/control.h"
#include "platform/host/safe_file.h"
#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "present/present.h"
#include "tests/files.h"
#include "tests/support.h"
#include "world/world.h"

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::Fresh;
using testing_support::InDir;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::sha256_hex;
using testing_support::write_file;
using testing_support::give_up_root;
using testing_support::set_mode;
using testing_support::limit_file_size;

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t S = PREVIEW_STEP;
constexpr int W = pc::GFX_W;

uint8_t& pixel(int32_t x, int32_t y) { return FNL[x * N + y]; }
uint8_t frame_at(int c, int row) { return pc::adapter().frame[row * W + c]; }

// A picture in which neighbouring pixels, and pixels a whole block apart, differ.
void fill_scrambled_picture() {
    for (int32_t x = 0; x < N; ++x)
        for (int32_t y = 0; y < N; ++y)
            pixel(x, y) = static_cast<uint8_t>(
                (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) >> 11);
}

}  // namespace

// ---- The preview window ---------------------------------------------------------------------

class PreviewWindow : public Fresh {};

struct WindowCase {
    const char* name;
    int32_t x, y;            // image pixel that carries the marker
    int screen_c, screen_r;  // where it must show, or -1 for nowhere
};

// The window shows every S-th image column from S to 254 S and every S-th row from 28 S to 226 S,
// at screen columns 33..286 and rows 0..198.
const WindowCase kWindowCases[] = {
    {"TopLeftCorner", S * 1, S * 28, 33, 0},
    {"TopRightCorner", S * 254, S * 28, 286, 0},
    {"BottomLeftCorner", S * 1, S * 226, 33, 198},
    {"BottomRightCorner", S * 254, S * 226, 286, 198},
    {"Inside", S * 100, S * 150, 132, 122},
    {"RowAboveTheWindow", S * 100, S * 27, -1, -1},
    {"RowBelowTheWindow", S * 100, S * 227, -1, -1},
    {"ImageColumnZero", 0, S * 100, -1, -1},
    {"ColumnRightOfTheWindow", S * 255, S * 100, -1, -1},
    {"LastImageColumn", N - 1, S * 100, -1, -1},
    {"TopImageRow", S * 100, 0, -1, -1},
    {"ColumnBetweenSamples", S * 100 + 1, S * 100, -1, -1},
    {"RowBetweenSamples", S * 100, S * 100 + 1, -1, -1},
    {"ColumnJustBeforeASample", S * 101 - 1, S * 100, -1, -1},
};

TEST_F(PreviewWindow, EachImagePixelReachesItsScreenPixelOrNone) {
    constexpr uint8_t MARK = 7, REST = 200;
    for (const WindowCase& c : kWindowCases) {
        SCOPED_TRACE(c.name);
        std::memset(FNL, REST, sizeof FNL);
        pixel(c.x, c.y) = MARK;
        DisplayRender();
        int found = 0, at_c = -1, at_r = -1;
        for (int row = 0; row < pc::GFX_H; ++row)
            for (int col = 0; col < W; ++col)
                if (frame_at(col, row) == MARK) ++found, at_c = col, at_r = row;
        if (c.screen_c < 0) {
            EXPECT_EQ(found, 0) << "shown at " << at_c << "," << at_r;
        } else {
            EXPECT_EQ(found, 1);
            EXPECT_EQ(at_c, c.screen_c);
            EXPECT_EQ(at_r, c.screen_r);
        }
    }
}

// An isometric picture is mostly BACKDROP: inside the window it shows as such, and the margins
// and the bottom row stay black whatever the buffers held before.
TEST_F(PreviewWindow, BackdropFillsTheWindowAndTheMarginsStayBlack) {
    std::memset(FNL, BACKDROP, sizeof FNL);
    std::memset(scrbuf, 0xEE, sizeof scrbuf);
    std::memset(scrptr, 0xEE, pc::FRAME_BYTES);
    DisplayRender();
    int wrong = 0;
    for (int row = 0; row < pc::GFX_H; ++row)
        for (int col = 0; col < W; ++col) {
            bool inside = row <= 198 && col >= 33 && col <= 286;
            uint8_t want = inside ? BACKDROP : 0;
            if (frame_at(col, row) != want || scrbuf[row * W + col] != want) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PreviewWindow, EveryRunRedrawsTheWholeScreen) {
    fill_scrambled_picture();
    DisplayRender();
    std::memset(FNL, 5, sizeof FNL);
    DisplayRender();
    int window = 0, stale = 0;
    for (int i = 0; i < pc::FRAME_BYTES; ++i) {
        uint8_t v = pc::adapter().frame[i];
        if (v == 5)
            ++window;
        else if (v != 0)
            ++stale;
    }
    EXPECT_EQ(window, 254 * 199);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(std::memcmp(pc::adapter().frame, scrbuf, sizeof scrbuf), 0);
}

// ---- Entering Preview mode --------------------------------------------------------------------

class EnteringPreview : public Fresh {};

TEST_F(EnteringPreview, GraphicsModeColourTableFromEntryZeroThenThePicture) {
    // The colour table's write index stands somewhere in the middle of an entry.
    pc::outportb(pc::DAC_WRITE_INDEX, 17);
    pc::outportb(pc::DAC_DATA, 9);
    std::memset(FNL, 90, sizeof FNL);
    frstmp = 0;
    SetGraphMode();
    const pc::Adapter& a = pc::adapter();
    EXPECT_EQ(a.mode, pc::MODE_GRAPHICS);
    EXPECT_TRUE(a.interrupts);
    // A full load of 256 entries from entry 0 ends at entry 0 again.
    EXPECT_EQ(a.dac_index, 0);
    EXPECT_EQ(a.dac_component, 0);
    EXPECT_EQ(frstmp, 0);
    EXPECT_EQ(std::memcmp(a.frame, scrbuf, sizeof scrbuf), 0);
    EXPECT_EQ(frame_at(33, 0), pixel(S * 1, S * 28));
    EXPECT_EQ(frame_at(286, 198), pixel(S * 254, S * 226));
}

struct EntryCase {
    const char* name;
    int32_t frstmp;
    int32_t level;  // the pipeline run it must amount to
};

const EntryCase kEntryCases[] = {
    {"FirstEntryMakesANewMap", 1, 1},
    {"LaterEntryKeepsTheMap", 0, 2},
};

// A height map that the classification can work on, distinct from any a new map would give.
void fill_crafted_map() {
    for (int32_t x = 0; x <= N; ++x)
        for (int32_t y = 0; y <= N; ++y)
            MAP[x * MAP_STRIDE + y] = 2000 * HGHT_PER_FT + ((x * 37 + y * 91) % 97) * 100;
}

TEST_F(EnteringPreview, TheRunMatchesThePipelineAtItsLevel) {
    for (const EntryCase& c : kEntryCases) {
        SCOPED_TRACE(c.name);
        testing_support::fresh_machine();
        fill_crafted_map();
        const std::string crafted_map = sha256_hex(reinterpret_cast<uint8_t*>(MAP), sizeof MAP);
        frstmp = c.frstmp;
        SetGraphMode();
        const uint64_t entered_state = pc::rand_state;
        const std::string entered_picture = sha256_hex(FNL, sizeof FNL);
        const std::string entered_map = sha256_hex(reinterpret_cast<uint8_t*>(MAP), sizeof MAP);
        EXPECT_EQ(frstmp, 0);

        testing_support::fresh_machine();
        fill_crafted_map();
        frstmp = c.frstmp;
        NewLand(c.level);
        EXPECT_EQ(entered_state, pc::rand_state);
        EXPECT_EQ(entered_picture, sha256_hex(FNL, sizeof FNL));
        EXPECT_EQ(entered_map, sha256_hex(reinterpret_cast<uint8_t*>(MAP), sizeof MAP));
        if (c.level == 2) {
            EXPECT_EQ(entered_map, crafted_map);
        }
    }
}

// ---- Saving pictures ------------------------------------------------------------------------

namespace {

const char* const kHeaderHiRes =
    "42 4D 36 04 10 00 00 00 00 00 36 04 00 00 28 00 00 00 00 04 00 00 00 04 00 00 01 00 08 00 "
    "00 00 00 00 00 00 10 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00";
const char* const kHeaderLoRes =
    "42 4D 36 04 04 00 00 00 00 00 36 04 00 00 28 00 00 00 00 02 00 00 00 02 00 00 01 00 08 00 "
    "00 00 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00";

Bytes from_hex(const char* hex) {
    Bytes out;
    for (const char* p = hex; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

constexpr size_t PIXELS_AT = 1078;

}  // namespace

// Saves happen in Preview mode, in a directory of their own.
class Saving : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        vomode = 2;
        set_mode(pc::MODE_GRAPHICS);
        for (int i = 0; i < 1024; ++i) palette[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    TempDir dir_tmp_, out_tmp_;
    const fs::path dir_{dir_tmp_.path()};
    const fs::path out_{out_tmp_.path()};  // for what a failing save prints, away from the pictures
    InDir in_{dir_};
};

TEST_F(Saving, FileIsTheHeaderTheColourTableAndThePixelRowsBottomUp) {
    fill_scrambled_picture();
    SaveImage();
    const Bytes file = read_file(dir_ / "VEXORA00.BMP");
    ASSERT_EQ(file.size(), HIRES ? 1049654u : 263222u);
    const Bytes header = from_hex(HIRES ? kHeaderHiRes : kHeaderLoRes);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), header);
    uint32_t size_field = file[2] | file[3] << 8 | file[4] << 16 | uint32_t{file[5]} << 24;
    EXPECT_EQ(size_field, file.size());
    EXPECT_EQ(std::memcmp(file.data() + 54, palette, 1024), 0);
    int wrong = 0;
    for (int32_t j = 0; j < N; ++j)
        for (int32_t x = 0; x < N; ++x)
            if (file[PIXELS_AT + j * N + x] != pixel(x, N - 1 - j)) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(std::memcmp(file.data() + PIXELS_AT, OPT, sizeof OPT), 0);
}

struct CornerCase {
    const char* name;
    size_t offset;  // in the file
    int32_t x, y;   // image pixel
};

const CornerCase kCorners[] = {
    {"FirstPixelByteIsBottomLeft", PIXELS_AT, 0, N - 1},
    {"EndOfFirstRowIsBottomRight", PIXELS_AT + N - 1, N - 1, N - 1},
    {"StartOfLastRowIsTopLeft", PIXELS_AT + size_t{N} * (N - 1), 0, 0},
    {"LastByteIsTopRight", PIXELS_AT + size_t{N} * N - 1, N - 1, 0},
};

TEST_F(Saving, CornersLandWhereABmpViewerLooksForThem) {
    uint8_t mark = 1;
    for (const CornerCase& c : kCorners) pixel(c.x, c.y) = mark++;
    SaveImage();
    const Bytes file = read_file(dir_ / "VEXORA00.BMP");
    ASSERT_EQ(file.size(), size_t{BMP_FILE_BYTES});
    mark = 1;
    for (const CornerCase& c : kCorners) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file[c.offset], mark++);
    }
}

struct NameCase {
    const char* name;
    int32_t fno;
    const char* file;
    bool limit;
};

const NameCase kNames[] = {
    {"First", 0, "VEXORA00.BMP", false},
    {"Tenth", 9, "VEXORA09.BMP", false},
    {"Eleventh", 10, "VEXORA10.BMP", false},
    {"NinetyNinthIsNotTheLimit", 98, "VEXORA98.BMP", false},
    {"HundredthReachesTheLimit", 99, "VEXORA99.BMP", true},
};

TEST_F(Saving, NamesCountTheSavesAndTheHundredthEndsTheRun) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
        vomode = 2;
        set_mode(pc::MODE_GRAPHICS);
        for (int i = 0; i < pc::FRAME_BYTES; ++i) scrptr[i] = static_cast<uint8_t>(i * 3);
        const std::vector<uint8_t> screen(pc::adapter().frame,
                                          pc::adapter().frame + pc::FRAME_BYTES);
        fno = c.fno;
        testing::internal::CaptureStdout();
        SaveImage();
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ(names_in(dir_), std::set<std::string>{c.file});
        EXPECT_STREQ(fname, c.file);
        EXPECT_EQ(fno, c.fno + 1);
        EXPECT_EQ(printed, c.limit ? "BMP file limit reached!\n" : "");
        EXPECT_EQ(vomode, c.limit ? 0 : 2);
        EXPECT_EQ(pc::adapter().mode, c.limit ? pc::MODE_TEXT : pc::MODE_GRAPHICS);
        if (!c.limit) {
            EXPECT_EQ(std::memcmp(pc::adapter().frame, screen.data(), screen.size()), 0)
                << "a save must leave the preview as it was";
        }
    }
}

// A new picture gets the usual permissions (0666 less the umask); one that replaces another keeps
// the permissions the user gave the old one, narrower or wider than the umask's.
TEST_F(Saving, ReplacesAPictureOfTheSameNameKeepingItsPermissions) {
    const struct {
        const char* name;
        int old_mode;  // -1: no picture of the name yet
        mode_t umask;
        unsigned mode;
    } rows[] = {
        {"a new picture", -1, 027, 0640},
        {"a private picture replaced", 0600, 022, 0600},
        {"a picture for all replaced under a strict umask", 0644, 077, 0644},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(dir_ / "VEXORA00.BMP");
        fno = 0;
        if (row.old_mode >= 0) {
            write_file(dir_ / "VEXORA00.BMP", Bytes(100, 0xAB));
            ASSERT_EQ(chmod("VEXORA00.BMP", static_cast<mode_t>(row.old_mode)), 0);
        }
        const mode_t previous = umask(row.umask);
        fill_scrambled_picture();
        SaveImage();
        umask(previous);
        const Bytes file = read_file(dir_ / "VEXORA00.BMP");
        EXPECT_EQ(file.size(), size_t{BMP_FILE_BYTES});
        EXPECT_EQ(file[PIXELS_AT], pixel(0, N - 1));
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"VEXORA00.BMP"});
        struct stat st;
        ASSERT_EQ(stat("VEXORA00.BMP", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
    }
}

// What a save asks of the system, in order: the blocks, the file flushed to the disk, closed,
// renamed over the name, then the directory flushed, so that after a crash of the machine the
// name holds the old picture or the whole new one, never an empty file.
std::vector<std::string> file_calls;

std::string kind_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "directory" : "file";
}

TEST_F(Saving, TheFileReachesTheDiskBeforeItTakesItsName) {
    file_calls.clear();
    host::file_ops.write = [](int fd, const void* data, size_t bytes) {
        file_calls.push_back("write " + kind_of(fd));
        return ::write(fd, data, bytes);
    };
    host::file_ops.fsync = [](int fd) {
        file_calls.push_back("fsync " + kind_of(fd));
        return ::fsync(fd);
    };
    host::file_ops.close = [](int fd) {
        file_calls.push_back("close " + kind_of(fd));
        return ::close(fd);
    };
    host::file_ops.rename = [](const char* from, const char* to) {
        file_calls.push_back(std::string("rename to ") + to + (from[0] == '.' ? "" : " from?"));
        return ::rename(from, to);
    };
    fill_scrambled_picture();
    SaveImage();
    const std::vector<std::string> expected = {
        "write file",     "write file", "write file", "write file",
        "write file",     "fsync file", "close file", "rename to VEXORA00.BMP",
        "fsync directory"};
    EXPECT_EQ(file_calls, expected);
    EXPECT_EQ(read_file(dir_ / "VEXORA00.BMP").size(), size_t{BMP_FILE_BYTES});
}

// A run killed mid-save (SIGKILL) leaves its temporary file; the next save in the directory
// removes those of processes that are gone, and nothing that is not such a file.
TEST_F(Saving, TemporaryFilesOfRunsThatAreGoneAreRemoved) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string gone = std::to_string(child), alive = std::to_string(getppid());
    const struct {
        const char* name;
        std::string file;
        bool directory;
        bool removed;
    } rows[] = {
        {"a picture of a process that is gone", ".VEXORA07.BMP." + gone + ".0", false, true},
        {"its second try", ".VEXORA99.BMP." + gone + ".12", false, true},
        {"a terrain's heights", ".VEXORA07-height.png." + gone + ".1", false, true},
        {"a terrain's raw heights", ".VEXORA07-height.r16." + gone + ".2", false, true},
        {"a terrain's materials", ".VEXORA07-materials.png." + gone + ".3", false, true},
        {"a terrain's mesh", ".VEXORA07.glb." + gone + ".4", false, true},
        {"another kind of file", ".VEXORA07.txt." + gone + ".0", false, false},
        {"a process that still runs", ".VEXORA07.BMP." + alive + ".0", false, false},
        {"one digit of a picture", ".VEXORA7.BMP." + gone + ".0", false, false},
        {"more after the serial", ".VEXORA07.BMP." + gone + ".0~", false, false},
        {"a leading zero in the pid", ".VEXORA07.BMP.0" + gone + ".0", false, false},
        {"not hidden", "VEXORA07.BMP." + gone + ".0", false, false},
        {"another name", ".notes.BMP." + gone + ".0", false, false},
        {"a directory of that name", ".VEXORA08.BMP." + gone + ".0", true, false},
    };
    std::set<std::string> kept = {"VEXORA00.BMP"};
    for (const auto& row : rows) {
        if (row.directory)
            fs::create_directory(dir_ / row.file);
        else
            write_file(dir_ / row.file, Bytes(10, 0x42));
        if (!row.removed) kept.insert(row.file);
    }
    fill_scrambled_picture();
    SaveImage();
    EXPECT_EQ(names_in(dir_), kept);
    for (const auto& row : rows) EXPECT_EQ(fs::exists(dir_ / row.file), !row.removed) << row.name;
}

// The save loads the colour table again without setting its write index: a full load ends
// where it began, so the screen keeps its colours.
TEST_F(Saving, LeavesTheColourTableWriteIndexWhereItStood) {
    pc::outportb(pc::DAC_WRITE_INDEX, 5);
    pc::outportb(pc::DAC_DATA, 1);
    SaveImage();
    EXPECT_EQ(pc::adapter().dac_index, 5);
    EXPECT_EQ(pc::adapter().dac_component, 1);
    EXPECT_TRUE(pc::adapter().interrupts);
}

// ---- Saves that fail ------------------------------------------------------------------------
// Each failing save runs in a child process, which must end with status 1 and one line on
// standard output; the directory must hold exactly what it held before.

namespace {

int failing_block = 0;  // the block whose write fails, counting from 1

// Writes half of the failing block, then finds the disk full.
ssize_t WriteFailingAtBlock(int fd, const void* block, size_t bytes) {
    if (failing_block < 0) {
        errno = ENOSPC;
        return -1;
    }
    if (--failing_block == 0) {
        failing_block = -1;
        return ::write(fd, block, bytes / 2);
    }
    return ::write(fd, block, bytes);
}

// Closes, then reports that the data may not have reached the disk.
int CloseReportingFailure(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

// First thing in a child: what it prints goes to a file (before it may give up root).
void print_to(const fs::path& file) {
    std::fflush(stdout);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

[[noreturn]] void save_and_exit() {
    SaveImage();
    std::fflush(stdout);
    std::_Exit(0);  // the save returned: it did not fail
}

}  // namespace

class FailingSave : public Saving {
protected:
    void SetUp() override {
        Saving::SetUp();
        fno = 3;  // the message names the file with this save's digits
        fill_scrambled_picture();
        for (size_t i = 0; i < old_.size(); ++i) old_[i] = static_cast<uint8_t>(i * 7);
    }
    void put_old_picture() { write_file(dir_ / "VEXORA03.BMP", old_); }
    std::string printed() const {
        const Bytes b = read_file(out_ / "stdout");
        return std::string(b.begin(), b.end());
    }
    // The one line of a failed save, and the directory with the old picture alone, unchanged.
    void expect_message_and_old_picture() const {
        EXPECT_EQ(printed(), "File Error - couldn't write VEXORA03.BMP\n");
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"VEXORA03.BMP"});
        EXPECT_EQ(read_file(dir_ / "VEXORA03.BMP"), old_);
    }
    Bytes old_ = Bytes(5000);
};

enum class Fault { write_block, close, file_size };

struct FaultCase {
    const char* name;
    Fault fault;
    int arg;             // the failing block, or the file-size limit in bytes
    const char* reason;  // what standard error says of it
};

const FaultCase kFaults[] = {
    {"FirstHeaderBlock", Fault::write_block, 1, "No space left on device"},
    {"SecondHeaderBlock", Fault::write_block, 2, "No space left on device"},
    {"ThirdHeaderBlock", Fault::write_block, 3, "No space left on device"},
    {"ColourTable", Fault::write_block, 4, "No space left on device"},
    {"PixelData", Fault::write_block, 5, "No space left on device"},
    {"Close", Fault::close, 0, "Input/output error"},
    {"DiskFullInTheColourTable", Fault::file_size, 1000, "File too large"},
    {"DiskFullInThePixelRows", Fault::file_size, 100000, "File too large"},
    {"DiskFullOneByteShort", Fault::file_size, BMP_FILE_BYTES - 1, "File too large"},
};

// The line on standard error that says why, after the one of standard output.
std::string reason_line(const char* reason) {
    return std::string(": cannot write .*/VEXORA03\\.BMP: ") + reason;
}

TEST_F(FailingSave, AWriteOrTheCloseFailingKeepsTheOldPictureAndLeavesNothing) {
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.name);
        put_old_picture();
        EXPECT_EXIT(
            {
                print_to(out_ / "stdout");
                switch (c.fault) {
                    case Fault::write_block:
                        failing_block = c.arg;
                        host::file_ops.write = WriteFailingAtBlock;
                        break;
                    case Fault::close: host::file_ops.close = CloseReportingFailure; break;
                    case Fault::file_size: limit_file_size(static_cast<uint64_t>(c.arg)); break;
                }
                save_and_exit();
            },
            testing::ExitedWithCode(1), reason_line(c.reason));
        expect_message_and_old_picture();
    }
}

// A file-size limit just large enough is no failure: the bound is the file's exact size.
TEST_F(FailingSave, AFileSizeLimitOfExactlyThePictureIsEnough) {
    put_old_picture();
    EXPECT_EXIT(
        {
            print_to(out_ / "stdout");
            limit_file_size(BMP_FILE_BYTES);
            save_and_exit();
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"VEXORA03.BMP"});
    EXPECT_EQ(read_file(dir_ / "VEXORA03.BMP").size(), size_t{BMP_FILE_BYTES});
}

TEST_F(FailingSave, ADirectoryThatCannotBeWrittenTo) {
    put_old_picture();
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    EXPECT_EXIT(
        {
            print_to(out_ / "stdout");
            give_up_root();
            save_and_exit();
        },
        testing::ExitedWithCode(1), reason_line("Permission denied"));
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    expect_message_and_old_picture();
}

TEST_F(FailingSave, ACurrentDirectoryThatWasRemoved) {
    const fs::path gone = dir_ / "gone";
    fs::create_directory(gone);
    EXPECT_EXIT(
        {
            print_to(out_ / "stdout");
            fs::current_path(gone);
            fs::remove(gone);
            save_and_exit();
        },
        testing::ExitedWithCode(1),
        ": cannot write VEXORA03\\.BMP: the current directory was removed\n$");
    EXPECT_EQ(printed(), "File Error - couldn't write VEXORA03.BMP\n");
    EXPECT_TRUE(names_in(dir_).empty());
}

// A picture the user may not write to is not replaced behind their back.
TEST_F(FailingSave, APictureOfTheNameThatIsReadOnly) {
    put_old_picture();
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(dir_ / "VEXORA03.BMP",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EXIT(
        {
            print_to(out_ / "stdout");
            give_up_root();
            save_and_exit();
        },
        testing::ExitedWithCode(1), reason_line("Permission denied"));
    expect_message_and_old_picture();
}

// A name that belongs to a directory: the save fails, and the directory stays as it was.
TEST_F(FailingSave, ANameTakenByADirectory) {
    fs::create_directory(dir_ / "VEXORA03.BMP");
    EXPECT_EXIT(
        {
            print_to(out_ / "stdout");
            save_and_exit();
        },
        testing::ExitedWithCode(1), reason_line("Is a directory"));
    EXPECT_EQ(printed(), "File Error - couldn't write VEXORA03.BMP\n");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"VEXORA03.BMP"});
    EXPECT_TRUE(fs::is_empty(dir_ / "VEXORA03.BMP"));
}
