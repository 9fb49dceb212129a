// The terrain's files from whole runs of the program with --terrain: the pictures the same bytes
// as without, a file that cannot be written, a run without libpng, and a kill in the middle of
// the saves.
#include <dlfcn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "present/present.h"
#include "tests/files.h"
#include "tests/read_png.h"
#include "tests/support.h"
#include "world/world.h"

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::names_in;
using testing_support::Png;
using testing_support::ProgramProcess;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::read_png;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::u32;

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t G = N + 1;

}  // namespace

// Whole runs: the pictures of a run, those saved after the terrain's files included, are the same
// bytes with --terrain and without, and every save has its four files beside its picture.
TEST(TerrainRun, PicturesAreTheSameBytesWithAndWithoutTheTerrain) {
    // Satellite, isometric, a new map, back to satellite with the sun moved: four saves.
    const std::string keys = " \r+\r\b\r-9\r";
    TempDir plain_tmp, terrain_tmp;
    const ProgramRun plain = run_program(keys, plain_tmp.path());
    const ProgramRun terrain = run_program(keys, terrain_tmp.path(), nullptr, {"--terrain"});
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(terrain.exit_status, 0);
    EXPECT_EQ(terrain.out, plain.out);
    EXPECT_EQ(terrain.err, "");
    std::set<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        const std::string n = "VEXORA0" + std::to_string(i);
        SCOPED_TRACE(n);
        EXPECT_EQ(read_file(fs::path(terrain_tmp.path()) / (n + ".BMP")),
                  read_file(fs::path(plain_tmp.path()) / (n + ".BMP")));
        for (const char* suffix : {".BMP", "-height.png", "-height.r16", "-materials.png", ".glb"})
            expected.insert(n + suffix);
    }
    EXPECT_EQ(names_in(terrain_tmp.path()), expected);
}

// The whole program: a terrain file that cannot be written ends the run as a picture that cannot,
// naming that file, and the picture of the save does not take its name either.
TEST(TerrainRun, AFileThatCannotBeWrittenEndsTheRunWithItsMessage) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    fs::create_directory(dir / "VEXORA00.glb");
    const ProgramRun run = run_program(" \r", tmp.path(), nullptr, {"--terrain"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "File Error - couldn't write VEXORA00.glb\n");
    EXPECT_EQ(run.err, std::string(VEXORA_PROGRAM_NAME ": cannot write ") +
                           fs::canonical(dir).string() + "/VEXORA00.glb: Is a directory\n");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"VEXORA00.glb"});
    EXPECT_TRUE(fs::is_empty(dir / "VEXORA00.glb"));
}

// libpng is loaded with the first terrain file. Where the library of its name has none of its
// functions (here zlib under libpng's name, found first through LD_LIBRARY_PATH), that file
// cannot be written: the run ends as for any file that cannot, says why at the end, and leaves
// no file of the save behind.
TEST(TerrainRun, WithoutLibpngTheFirstPngEndsTheRunWithItsMessage) {
    TempDir libraries;
    static std::string library_dir;  // for the child, which the lambda below cannot capture
    library_dir = libraries.path();
    Dl_info zlib{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
    fs::create_symlink(zlib.dli_fname, fs::path(libraries.path()) / "libpng16.so.16");
    TempDir tmp;
    const fs::path dir = tmp.path();
    const ProgramRun run =
        run_program(" \r", tmp.path(), [] { ::setenv("LD_LIBRARY_PATH", library_dir.c_str(), 1); },
                    {"--terrain"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "File Error - couldn't write VEXORA00-height.png\n");
    EXPECT_EQ(run.err,
              std::string(VEXORA_PROGRAM_NAME ": cannot write ") + fs::canonical(dir).string() +
                  "/VEXORA00-height.png: " + std::strerror(ELIBACC) + "\n" + VEXORA_PROGRAM_NAME +
                  ": cannot use libpng: libpng16.so.16 has no png_create_write_struct\n");
    EXPECT_EQ(names_in(dir), std::set<std::string>{});
}

// A run that ends of a signal in the middle of its saves leaves no temporary file, and every
// file that has its name is whole.
TEST(TerrainRun, AKillDuringSavesLeavesWholeFilesAndNoTemporaryFile) {
    std::mt19937 random(2025);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const int sig = attempt % 2 ? SIGINT : SIGTERM;
        SCOPED_TRACE(std::string(strsignal(sig)) + ", attempt " + std::to_string(attempt));
        TempDir tmp;
        ProgramProcess run(tmp.path(), "--terrain");
        run.keys(" " + std::string(30, '\r'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 1500));
        run.signal(sig);
        int status = 0;
        ASSERT_TRUE(run.wait(20, status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        for (const std::string& name : names_in(tmp.path())) {
            SCOPED_TRACE(name);
            ASSERT_NE(name[0], '.') << "left behind";
            const fs::path file = fs::path(tmp.path()) / name;
            const std::string ending = fs::path(name).extension().string();
            if (ending == ".BMP") {
                EXPECT_EQ(fs::file_size(file), size_t{BMP_FILE_BYTES});
            } else if (ending == ".r16") {
                EXPECT_EQ(fs::file_size(file), size_t{G} * G * 2);
            } else if (ending == ".png") {
                const Png p = read_png(file);
                EXPECT_EQ(p.samples.size(), size_t{p.width} * p.height);
                EXPECT_GE(p.width, uint32_t(N));
            } else {
                const Bytes b = read_file(file);
                ASSERT_GE(b.size(), 12u);
                EXPECT_EQ(u32(&b[8]), b.size());
            }
        }
    }
}
