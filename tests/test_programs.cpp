// Whole runs of the program of this profile with a key script on standard input, each in a fresh
// directory: the pictures it saves, what it prints and how it ends.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/control.h"
#include "present/present.h"
#include "tests/files.h"
#include "tests/support.h"
#include "world/world.h"

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::InDir;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::sha256_hex;
using testing_support::write_file;

namespace {

const std::string kProgram = VEXORA_PROGRAM_NAME;
const std::string kHint = "Try '" + kProgram + " --help' for more information.\n";
const std::string kUsage = "Usage: " + kProgram + " [OPTION]...";
const std::string kFarewell = "Thank you for using VEX ORA " VEXORA_PROFILE_NAME " v1.4!\n";

std::string name_of(int n) {
    char name[13];
    std::snprintf(name, sizeof name, "VEXORA%02d.BMP", n);
    return name;
}

}  // namespace

// The digests below are only worth as much as the SHA-256 that checks them.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(std::string("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// ---- Reference results ----------------------------------------------------------------------

// The rows of tests/golden.txt, which the cross-build's check under qemu reads as well.
struct GoldenCase {
    std::string program;  // vexorahi or vexoralo
    std::string name;
    std::string keys;  // the key codes, from the printf form between single quotes
    std::string file;
    std::string sha256;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// The printf form's escapes that key scripts use: \r, \b, \n, \t, \\ and \0NNN in octal.
bool unescape(const std::string& printf_form, std::string& keys) {
    keys.clear();
    for (size_t i = 0; i < printf_form.size(); ++i) {
        if (printf_form[i] != '\\') {
            keys += printf_form[i];
            continue;
        }
        if (++i == printf_form.size()) return false;
        switch (printf_form[i]) {
            case 'r': keys += '\r'; break;
            case 'b': keys += '\b'; break;
            case 'n': keys += '\n'; break;
            case 't': keys += '\t'; break;
            case '\\': keys += '\\'; break;
            case '0': {
                int code = 0;
                for (int k = 0; k < 3 && i + 1 < printf_form.size() && printf_form[i + 1] >= '0' &&
                                printf_form[i + 1] <= '7';
                     ++k)
                    code = code * 8 + (printf_form[++i] - '0');
                keys += static_cast<char>(code);
                break;
            }
            default: return false;
        }
    }
    return true;
}

struct GoldenTable {
    std::vector<GoldenCase> runs;
    std::map<std::string, std::string> stdout_sha256;  // by program
    std::vector<std::string> bad_lines;
};

const GoldenTable& golden_table() {
    static const GoldenTable table = [] {
        GoldenTable t;
        std::ifstream in(VEXORA_GOLDEN_TABLE);
        if (!in) t.bad_lines.push_back("cannot read " VEXORA_GOLDEN_TABLE);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream row(line);
            GoldenCase c;
            std::string sha;
            const size_t open = line.find('\''), close = line.find('\'', open + 1);
            if (row >> c.program >> c.name && c.name == "stdout" && row >> sha &&
                sha.size() == 64) {
                t.stdout_sha256[c.program] = sha;
            } else if (open != std::string::npos && close != std::string::npos &&
                       unescape(line.substr(open + 1, close - open - 1), c.keys)) {
                std::istringstream rest(line.substr(close + 1));
                if (rest >> c.file >> c.sha256 && c.sha256.size() == 64)
                    t.runs.push_back(c);
                else
                    t.bad_lines.push_back(line);
            } else {
                t.bad_lines.push_back(line);
            }
        }
        return t;
    }();
    return table;
}

std::vector<GoldenCase> golden_of_this_program() {
    std::vector<GoldenCase> rows;
    for (const GoldenCase& c : golden_table().runs)
        if (c.program == kProgram) rows.push_back(c);
    return rows;
}

// The table reads whole: every line a row, this program's runs there, and its output's digest.
TEST(GoldenTable, EveryLineIsARowAndThisProgramHasItsRuns) {
    const GoldenTable& t = golden_table();
    EXPECT_TRUE(t.bad_lines.empty()) << t.bad_lines.front();
    EXPECT_FALSE(golden_of_this_program().empty());
    EXPECT_EQ(t.stdout_sha256.count(kProgram), 1u);
    std::string keys;
    ASSERT_TRUE(unescape(" 3W\\r+\\r\\b\\033", keys));
    EXPECT_EQ(keys, " 3W\r+\r\b\033");
    EXPECT_FALSE(unescape("\\q", keys));
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, PictureAndOutputMatchTheReference) {
    const GoldenCase& c = GetParam();
    TempDir tmp;
    const fs::path dir = tmp.path();
    const ProgramRun run = run_program(c.keys, dir);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(sha256_hex(run.out), golden_table().stdout_sha256.at(kProgram)) << run.out;
    ASSERT_TRUE(fs::exists(dir / c.file));
    EXPECT_EQ(sha256_hex(read_file(dir / c.file)), c.sha256);
}

INSTANTIATE_TEST_SUITE_P(Runs, Golden, testing::ValuesIn(golden_of_this_program()),
                         [](const testing::TestParamInfo<GoldenCase>& golden) {
                             return golden.param.name;
                         });

// ---- The reference results on every number of CPUs and threads --------------------------------

namespace {

// The child keeps to the first n of the CPUs it may use, as under `taskset`; it ends with
// SETUP_FAILED when it may use fewer.
template <int N>
void on_cpus() {
    cpu_set_t all, some;
    CPU_ZERO(&some);
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < N) {
        std::printf("fewer than %d CPUs\n", N);
        std::fflush(stdout);
        _exit(testing_support::SETUP_FAILED);
    }
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < N; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &some);
            ++taken;
        }
    if (sched_setaffinity(0, sizeof some, &some) != 0) _exit(testing_support::SETUP_FAILED);
}
void three_threads_from_the_environment() { setenv("VEXORA_THREADS", "3", 1); }
void a_thread_count_that_is_not_one() { setenv("VEXORA_THREADS", "many", 1); }
void four_threads_on_one_cpu() {
    on_cpus<1>();
    setenv("VEXORA_THREADS", "4", 1);
}

}  // namespace

struct Machine {
    const char* name;
    void (*setup)();
    std::vector<std::string> args;
    std::string err = "";  // what the run says on standard error
};

// Every reference run on one, two and four CPUs (one thread for each), with --threads 1 and 4,
// with VEXORA_THREADS, and with more threads than CPUs: the same pictures and output each time.
TEST(GoldenOnEveryMachine, TheSameOnEveryNumberOfCpusAndThreads) {
    // clang-format off
    const Machine machines[] = {
        {"1 CPU", on_cpus<1>, {}},
        {"2 CPUs", on_cpus<2>, {}},
        {"4 CPUs", on_cpus<4>, {}},
        {"--threads 1", nullptr, {"--threads", "1"}},
        {"--threads 4", nullptr, {"--threads", "4"}},
        {"--threads=7 on 2 CPUs", on_cpus<2>, {"--threads=7"}},
        {"VEXORA_THREADS=3", three_threads_from_the_environment, {}},
        {"VEXORA_THREADS=4 on 1 CPU", four_threads_on_one_cpu, {}},
        {"VEXORA_THREADS=many is said at the end and not used", a_thread_count_that_is_not_one,
         {},
         kProgram + ": VEXORA_THREADS takes a number from 1 to 64, not 'many'; the default was "
                    "used\n"},
        {"--threads 2 over VEXORA_THREADS=3", three_threads_from_the_environment,
         {"--threads", "2"}},
    };
    // clang-format on
    for (const Machine& m : machines)
        for (const GoldenCase& c : golden_of_this_program()) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << c.name);
            TempDir tmp;
            const fs::path dir = tmp.path();
            const ProgramRun run = run_program(c.keys, dir, m.setup, m.args);
            if (run.exit_status == testing_support::SETUP_FAILED) {
                std::printf("skipped %s: %s", m.name, run.out.c_str());
                break;
            }
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(sha256_hex(run.out), golden_table().stdout_sha256.at(kProgram)) << run.out;
            EXPECT_EQ(run.err, m.err);
            ASSERT_TRUE(fs::exists(dir / c.file));
            EXPECT_EQ(sha256_hex(read_file(dir / c.file)), c.sha256);
        }
}

// ---- Runs against each other and against the pipeline in this process -------------------------

namespace {

// The files named in `files`, in `a` and in `b`, byte for byte.
void ExpectSameFiles(const fs::path& a, const fs::path& b, const std::set<std::string>& files) {
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(read_file(a / f), read_file(b / f));
    }
}

}  // namespace

TEST(WholeRun, TheSameScriptGivesTheSameFilesTwice) {
    const std::string keys = " 5\r\b+\r";
    TempDir first_tmp, second_tmp;
    const fs::path first = first_tmp.path(), second = second_tmp.path();
    const ProgramRun a = run_program(keys, first);
    const ProgramRun b = run_program(keys, second);
    EXPECT_EQ(a.exit_status, 0);
    EXPECT_EQ(b.exit_status, 0);
    const std::set<std::string> files{"VEXORA00.BMP", "VEXORA01.BMP"};
    ASSERT_EQ(names_in(first), files);
    ASSERT_EQ(names_in(second), files);
    ExpectSameFiles(first, second, files);
}

// A script run has no empty polls, so the keys alone decide the pictures: the same stages called
// in this process, key by key, must give the same files.
TEST(WholeRun, FilesMatchThePipelineRunInProcess) {
    TempDir program_tmp, own_tmp;
    const fs::path program_dir = program_tmp.path(), own_dir = own_tmp.path();
    const ProgramRun run = run_program(" 7TH\r+\r\b\r", program_dir);
    ASSERT_EQ(run.exit_status, 0);

    testing_support::fresh_machine();
    {
        InDir in(own_dir);
        vomode = 2;  // SPACE: the first entry into Preview mode makes a map
        SetGraphMode();
        L_DIR = 6;  // '7'
        NewLand(2);
        LEV_SNW += HGHT_STEP;  // 'T'
        NewLand(2);
        DEN_FOL -= 5;  // 'H'
        NewLand(2);
        SaveImage();  // RETURN
        rendmd = 2;   // '+'
        NewLand(3);
        SaveImage();
        NewLand(1);  // BACKSPACE
        SaveImage();
    }
    testing_support::fresh_machine();

    const std::set<std::string> files{"VEXORA00.BMP", "VEXORA01.BMP", "VEXORA02.BMP"};
    ASSERT_EQ(names_in(program_dir), files);
    ASSERT_EQ(names_in(own_dir), files);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const Bytes theirs = read_file(program_dir / f);
        EXPECT_EQ(theirs.size(), size_t{BMP_FILE_BYTES});
        EXPECT_EQ(theirs, read_file(own_dir / f));
    }
}

TEST(WholeRun, TheHundredthSaveEndsTheRun) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    // Two RETURNs more than the limit: the run has ended before they are read.
    const ProgramRun run = run_program(" " + std::string(102, '\r'), dir);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "BMP file limit reached!\n" + kFarewell);
    std::set<std::string> files;
    for (int n = 0; n < 100; ++n) files.insert(name_of(n));
    EXPECT_EQ(names_in(dir), files);
    EXPECT_EQ(read_file(dir / "VEXORA99.BMP").size(), size_t{BMP_FILE_BYTES});
}

// ---- Saves that fail ------------------------------------------------------------------------

namespace {
void enter_removed_directory() {
    if (mkdir("gone", 0777) != 0 || chdir("gone") != 0 || rmdir("../gone") != 0) _exit(125);
}
void unprivileged() { testing_support::give_up_root_to_run(VEXORA_PROGRAM); }
void disk_nearly_full() { testing_support::limit_file_size(100000); }
}  // namespace

struct FailureCase {
    const char* name;
    bool read_only_dir;
    void (*setup)();
    bool directory_known;  // the reason names the directory, or only the picture where it is gone
    const char* reason;
};

const FailureCase kFailures[] = {
    {"DirectoryNotWritable", true, unprivileged, true, "Permission denied"},
    {"DirectoryRemoved", false, enter_removed_directory, false,
     "the current directory was removed"},
    {"DiskFullMidPicture", false, disk_nearly_full, true, "File too large"},
};

// The first save fails: one line, status 1, no farewell, and the directory as it was.
TEST(WholeRun, ASaveThatFailsEndsTheRunWithItsMessage) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = tmp.path();
        const Bytes old(3000, 0x5A);
        write_file(dir / "VEXORA00.BMP", old);
        if (c.read_only_dir)
            fs::permissions(dir,
                            fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                               fs::perms::others_write));
        const ProgramRun run = run_program(" \r\r", dir, c.setup);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        // A case that could not be set up says why in place of the program's output.
        ASSERT_NE(run.exit_status, testing_support::SETUP_FAILED) << run.out;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "File Error - couldn't write VEXORA00.BMP\n");
        const std::string where = c.directory_known ? fs::canonical(dir).string() + "/" : "";
        EXPECT_EQ(run.err, std::string(VEXORA_PROGRAM_NAME ": cannot write ") + where +
                               "VEXORA00.BMP: " + c.reason + "\n");
        EXPECT_EQ(names_in(dir), std::set<std::string>{"VEXORA00.BMP"});
        EXPECT_EQ(read_file(dir / "VEXORA00.BMP"), old);
    }
}

// ---- Signals ------------------------------------------------------------------------------------

using testing_support::ProgramProcess;

namespace {

// How long a run may take to end after its signal. It ends after the save under way, whose
// fsyncs on a busy disk, under ThreadSanitizer, may take seconds; what counts is that it ends.
constexpr double kEndSeconds = 30;

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer a signal that reaches the program just as its main thread enters a
// blocking wait can stay queued inside the sanitizer until that wait returns, and a wait on an
// idle key pipe never does: about one run in 2,000 here, never one of 22,400 in the release
// build. The same signal once more has it delivered; the run must still end, by that signal and
// with its pictures whole.
constexpr bool kSendAgainOnce = true;
#else
constexpr bool kSendAgainOnce = false;
#endif
constexpr double kSendAgainSeconds = 10;

// Waits for the run to end after the signal sig; if it does not, says what it is doing and which
// files it left.
::testing::AssertionResult ends(ProgramProcess& run, int sig, const std::string& dir, int& status) {
    if (kSendAgainOnce) {
        if (run.wait(kSendAgainSeconds, status)) return ::testing::AssertionSuccess();
        std::fprintf(stderr, "no end %g s after the signal, under ThreadSanitizer: sent again\n",
                     kSendAgainSeconds);
        run.signal(sig);
    }
    if (run.wait(kEndSeconds, status)) return ::testing::AssertionSuccess();
    std::string files;
    for (const std::string& name : names_in(dir)) files += " " + name;
    return ::testing::AssertionFailure()
           << "still running after the signal; files:" << files << "\n"
           << run.describe();
}

}  // namespace

// A key script whose pipe is open but idle: an end request ends the run, by that signal.
TEST(Signals, EndRequestsEndARunThatWaitsForItsScript) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp;
        ProgramProcess run(tmp.path());
        run.keys(" ");  // a map, then the script pauses
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.signal(sig);
        int status = 0;
        ASSERT_TRUE(ends(run, sig, tmp.path(), status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    }
}

// The tests started as a shell's background job, with SIGINT ignored: the run is still the
// user's, started as from a terminal, and Ctrl+C ends it, even sent the moment it was started.
TEST(Signals, AnInterruptEndsTheRunWhenTheTestsWereStartedWithItIgnored) {
    struct Ignored {
        Ignored() { old = std::signal(SIGINT, SIG_IGN); }
        ~Ignored() { std::signal(SIGINT, old); }
        void (*old)(int);
    } ignored;
    for (int delay_ms : {0, 100}) {
        SCOPED_TRACE("after " + std::to_string(delay_ms) + " ms");
        TempDir tmp;
        ProgramProcess run(tmp.path());
        run.keys(" ");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        run.signal(SIGINT);
        int status = 0;
        ASSERT_TRUE(ends(run, SIGINT, tmp.path(), status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    }
}

// Killed at any moment of a run of saves: never a temporary file left, every picture whole.
TEST(Signals, AKillDuringSavesLeavesWholePicturesAndNoTemporaryFile) {
    std::mt19937 random(12345);
    for (int sig : {SIGTERM, SIGINT}) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            SCOPED_TRACE(std::string(strsignal(sig)) + ", attempt " + std::to_string(attempt));
            TempDir tmp;
            ProgramProcess run(tmp.path());
            run.keys(" " + std::string(60, '\r'));
            // Somewhere among the saves (each a few milliseconds), now and then twice in a row.
            std::this_thread::sleep_for(std::chrono::microseconds(5000 + random() % 60000));
            run.signal(sig);
            if (attempt % 4 == 3) run.signal(sig);
            int status = 0;
            ASSERT_TRUE(ends(run, sig, tmp.path(), status));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
            for (const std::string& name : names_in(tmp.path())) {
                EXPECT_NE(name[0], '.') << "left behind: " << name;
                EXPECT_EQ(fs::file_size(fs::path(tmp.path()) / name), size_t{BMP_FILE_BYTES})
                    << name;
            }
        }
    }
}

// ---- Recorded sessions ----------------------------------------------------------------------------

using testing_support::KeyScript;
using testing_support::TimedKey;

const std::string kSessionHeader = std::string("VEX ORA session ") + VEXORA_PROGRAM_NAME + " " +
                                   std::to_string(MAP_SIZE) + "x" + std::to_string(MAP_SIZE);

// Waits, new maps, a reset, a sun, both views and three saves.
// clang-format off
const std::vector<TimedKey> kSessionKeys = {
    {12345, ' '}, {0, '\r'}, {777, '\b'}, {3, '0'}, {0, '7'}, {40000, '+'}, {1, '\r'},
    {0, 'q'},     {9, '-'},   {0, '\r'},  {0, 27},
};
// clang-format on

std::string session_text(const std::vector<TimedKey>& keys) {
    std::string text = kSessionHeader + "\n";
    for (const TimedKey& k : keys)
        text += std::to_string(k.polls) + " " + std::to_string(int{k.code}) + "\n";
    return text;
}

// A replayed session makes what the same keys after the same waits make in this process, byte for
// byte, and a session recorded while one is replayed is the same session.
TEST(Sessions, AReplayMakesTheSamePicturesAsTheSameWaitsAndKeys) {
    TempDir program_tmp, own_tmp;
    const fs::path program_dir = program_tmp.path(), own_dir = own_tmp.path();
    const std::string session = session_text(kSessionKeys);
    { std::ofstream(program_dir / "played.txt", std::ios::binary) << session; }
    const ProgramRun run = run_program("", program_dir, nullptr,
                                       {"--replay", "played.txt", "--record", "recorded.txt"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kFarewell);
    EXPECT_EQ(run.err, "");
    const Bytes recorded = read_file(program_dir / "recorded.txt");
    EXPECT_EQ(std::string(recorded.begin(), recorded.end()), session);

    testing_support::fresh_machine();
    {
        InDir in(own_dir);
        KeyScript::play(kSessionKeys);
        SetTextMode();
        CtrlLoop();
    }
    testing_support::fresh_machine();
    const std::set<std::string> files{"VEXORA00.BMP", "VEXORA01.BMP", "VEXORA02.BMP"};
    ASSERT_EQ(names_in(own_dir), files);
    ExpectSameFiles(program_dir, own_dir, files);
}

// A key script is a session whose waits are all zero; a session's keys come before a script's.
TEST(Sessions, AScriptIsASessionWithoutWaits) {
    TempDir script_tmp, session_tmp;
    const ProgramRun script =
        run_program(" 3W\r+\r", script_tmp.path(), nullptr, {"--record", "s.txt"});
    ASSERT_EQ(script.exit_status, 0);
    const Bytes text = read_file(fs::path(script_tmp.path()) / "s.txt");
    EXPECT_EQ(
        std::string(text.begin(), text.end()),
        session_text({{0, ' '}, {0, '3'}, {0, 'W'}, {0, '\r'}, {0, '+'}, {0, '\r'}, {0, 27}}));
    write_file(fs::path(session_tmp.path()) / "s.txt", text);
    // The same session, less its last three keys, and those as a script.
    std::string shorter(text.begin(), text.end());
    for (int k = 0; k < 3; ++k) shorter.erase(shorter.rfind('\n', shorter.size() - 2) + 1);
    { std::ofstream(fs::path(session_tmp.path()) / "s.txt", std::ios::binary) << shorter; }
    const ProgramRun played =
        run_program("+\r", session_tmp.path(), nullptr, {"--replay", "s.txt"});
    ASSERT_EQ(played.exit_status, 0) << played.err;
    for (const char* f : {"VEXORA00.BMP", "VEXORA01.BMP"})
        EXPECT_EQ(read_file(fs::path(script_tmp.path()) / f),
                  read_file(fs::path(session_tmp.path()) / f))
            << f;
}

// A file that is not a session of this program: one line naming the file and the line, status 2,
// nothing drawn or saved.
TEST(Sessions, ABadSessionFileIsRefusedBeforeAnythingHappens) {
    const std::string other = HIRES ? "vexoralo 512x512" : "vexorahi 1024x1024";
    const struct {
        const char* name;
        std::string text;  // nothing: no such file
        bool readable;
        std::string says;  // after "<program>: "
    } rows[] = {
        {"recorded by the other program", "VEX ORA session " + other + "\n0 32\n0 13\n", true,
         "s.txt:1: a session of " + other},
        {"not a session", "hello\n0 32\n", true, "s.txt:1: not a session"},
        {"empty", "", true, "s.txt:1: empty, not a session"},
        {"a line without a code", kSessionHeader + "\n0 32\n17\n", true, "s.txt:3: expected"},
        {"a negative wait", kSessionHeader + "\n0 32\n-5 13\n", true, "s.txt:3: expected"},
        {"a wait too long", kSessionHeader + "\n864000000000001 32\n", true, "s.txt:2: expected"},
        {"a wait beyond 64 bits", kSessionHeader + "\n99999999999999999999 32\n", true,
         "s.txt:2: expected"},
        {"a code beyond a byte", kSessionHeader + "\n0 256\n", true, "s.txt:2: expected"},
        {"two blanks", kSessionHeader + "\n0  32\n", true, "s.txt:2: expected"},
        {"a blank line", kSessionHeader + "\n0 32\n\n0 13\n", true, "s.txt:3: expected"},
        {"no such file", "", false, "cannot read the session s.txt: No such file or directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        if (row.readable)
            std::ofstream(fs::path(tmp.path()) / "s.txt", std::ios::binary) << row.text;
        const ProgramRun run = run_program(" \r", tmp.path(), nullptr, {"--replay", "s.txt"});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(kProgram + ": " + row.says, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(names_in(tmp.path()),
                  row.readable ? std::set<std::string>{"s.txt"} : std::set<std::string>{});
    }
}

// Whatever a session file holds, the one line that refuses it is short and plain text: nothing of
// the file acts on the terminal, and nothing blocks or grows without bound.
TEST(Sessions, AHostileFileIsRefusedInOneShortPlainLine) {
    enum class Kind { text, fifo, zeros };
    const struct {
        const char* name;
        Kind kind;
        std::string text;
        std::string says;  // after "<program>: "
        // clang-format off
    } rows[] = {
        {"a header with a title, a clear and a colour", Kind::text,
         "VEX ORA session \x1b]0;owned\a\x1b[2J\x1b[31mred\n0 32\n",
         "s.txt:1: a session of \\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred, not of "},
        {"a header of 10 MB", Kind::text, "VEX ORA session " + std::string(10 << 20, 'x') + "\n",
         "s.txt:1: a session of " + std::string(60, 'x') + "..., not of "},
        {"a header of bytes beyond ASCII", Kind::text, "VEX ORA session \x9b" "2J\xc3\xa9\n",
         "s.txt:1: a session of \\x9b2J\\xc3\\xa9, not of "},
        {"CR-only lines naming the other grid", Kind::text,
         "VEX ORA session vexora 1x1\r0 32\r", "s.txt:1: a session of vexora 1x1, not of "},
        {"longer than any session", Kind::text,
         kSessionHeader + "\n" + std::string(65u << 20, '\n'),
         "cannot read the session s.txt: too long for a session"},
        {"a pipe nobody writes to", Kind::fifo, "",
         "cannot read the session s.txt: not a regular file"},
        {"/dev/zero", Kind::zeros, "", "cannot read the session s.txt: not a regular file"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const fs::path file = fs::path(tmp.path()) / "s.txt";
        if (row.kind == Kind::text) std::ofstream(file, std::ios::binary) << row.text;
        if (row.kind == Kind::fifo) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        if (row.kind == Kind::zeros) fs::create_symlink("/dev/zero", file);
        // A run that blocks or grows is ended after a while instead of holding up the tests.
        const ProgramRun run =
            run_program(" \r", tmp.path(), [] { ::alarm(60); }, {"--replay", "s.txt"});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(kProgram + ": " + row.says, 0), 0u) << run.err.substr(0, 200);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        EXPECT_LT(run.err.size(), 200u);
        EXPECT_TRUE(std::all_of(run.err.begin(), run.err.end(),
                                [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));
        EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"s.txt"});
    }
}

// What editors leave at the ends of lines is no fault: the session plays.
TEST(Sessions, LineEndsAndBlanksThatEditorsLeavePlay) {
    const std::vector<TimedKey> keys = {{5, ' '}, {0, '\r'}, {0, 27}};
    const std::string lf = session_text(keys);
    auto with_ends = [&](const std::string& end) {
        std::string text = lf;
        for (size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + end.size()))
            text.replace(at, 1, end);
        return text;
    };
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"line feeds", lf},
        {"a blank after the header", kSessionHeader + " \n" + lf.substr(lf.find('\n') + 1)},
        {"one blank last line", lf + "\n"},
        {"carriage returns and line feeds", with_ends("\r\n")},
        {"carriage returns alone", with_ends("\r")},
        {"no line end after the last key", lf.substr(0, lf.size() - 1)},
    };
    TempDir first;
    write_file(fs::path(first.path()) / "s.txt", Bytes(lf.begin(), lf.end()));
    ASSERT_EQ(run_program("", first.path(), nullptr, {"--replay", "s.txt"}).exit_status, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        std::ofstream(fs::path(tmp.path()) / "s.txt", std::ios::binary) << row.text;
        const ProgramRun run = run_program("", tmp.path(), nullptr, {"--replay", "s.txt"});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(fs::path(tmp.path()) / "VEXORA00.BMP"),
                  read_file(fs::path(first.path()) / "VEXORA00.BMP"));
    }
}

namespace {

// A session of many keys that ends without ESC: replayed with the keys of a script still to come,
// it takes a while, then waits.
std::string long_session() {
    std::vector<TimedKey> keys = {{100, ' '}};
    for (int i = 0; i < 300; ++i) keys.push_back({i, '5'});
    return session_text(keys);
}

// The program in `dir` with these arguments, its standard input a pipe held open, its output to
// /dev/null.
pid_t start_program(const std::string& dir, const std::vector<std::string>& args, int& keys) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv{const_cast<char*>(VEXORA_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = testing_support::fork_with_default_signals();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(fds[0], 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
            ::chdir(dir.c_str()) != 0)
            ::_exit(127);
        testing_support::no_window();
        ::execv(VEXORA_PROGRAM, argv.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    keys = fds[1];
    return pid;
}

}  // namespace

// Replaying a session into the same file extends it: however and whenever the run ends, the file
// still holds the whole session it had, and nothing else of ours is left beside it.
TEST(Sessions, RecordingIntoTheReplayedFileKeepsItWheneverTheRunEnds) {
    const std::string session = long_session();
    const std::vector<std::string> same = {"--replay", "s.txt", "--record", "s.txt"};
    struct Row {
        const char* name;
        std::vector<std::string> args;
        void (*setup)();
        int status;
        bool limited;  // the limit on file sizes cuts the message too: only its start is seen
    };
    const std::string too_large =
        kProgram + ": cannot record the session to s.txt: File too large\n";
    // clang-format off
    const Row rows[] = {
        {"a window without a display", {"--window", "--replay", "s.txt", "--record", "s.txt"},
         nullptr, 1, false},
        {"a window on a display that cannot be reached",
         {"--window", "--replay", "s.txt", "--record", "s.txt"},
         [] { ::setenv("DISPLAY", ":4093", 1); }, 1, false},
        {"a header that cannot be written", same, [] { testing_support::limit_file_size(20); }, 2,
         true},
        {"the header written, its first key cut", same,
         [] { testing_support::limit_file_size(kSessionHeader.size() + 3); }, 2, true},
        {"the replay written up to a limit", same,
         [] { testing_support::limit_file_size(1000); }, 2, false},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        std::ofstream(fs::path(tmp.path()) / "s.txt", std::ios::binary) << session;
        const ProgramRun run = run_program("", tmp.path(), row.setup, row.args);
        EXPECT_EQ(run.exit_status, row.status) << run.err;
        if (row.limited) {
            EXPECT_FALSE(run.err.empty());
            EXPECT_EQ(too_large.rfind(run.err, 0), 0u) << run.err;
        } else if (row.status == 2) {
            EXPECT_EQ(run.err, too_large);
        } else {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        const Bytes kept = read_file(fs::path(tmp.path()) / "s.txt");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), session);
        EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"s.txt"});
    }
    // Ended by a signal at any moment: before the replay is under way, during it, after it.
    for (const int sig : {SIGTERM, SIGHUP, SIGINT})
        for (const int after_ms : {5, 30, 120, 1000}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(after_ms) +
                         " ms");
            TempDir tmp;
            std::ofstream(fs::path(tmp.path()) / "s.txt", std::ios::binary) << session;
            int keys = -1;
            const pid_t pid = start_program(tmp.path(), same, keys);
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
            ::kill(pid, sig);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ::close(keys);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            const Bytes kept = read_file(fs::path(tmp.path()) / "s.txt");
            EXPECT_EQ(std::string(kept.begin(), kept.end()), session);
            EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"s.txt"});
        }
}

// A session is recorded only into a plain file: a pipe would hold up the start, and a device
// would be replaced by the recording.
TEST(Sessions, ARecordingIntoAPipeOrADeviceIsRefusedAtOnce) {
    const struct {
        const char* name;
        bool fifo;  // a pipe, else a link to /dev/null
    } rows[] = {{"a pipe nobody reads", true}, {"/dev/null", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const fs::path file = fs::path(tmp.path()) / "s.txt";
        if (row.fifo) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/null", file);
        }
        const ProgramRun run =
            run_program(" \r", tmp.path(), [] { ::alarm(60); }, {"--record", "s.txt"});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kProgram + ": cannot record the session to s.txt: not a regular file\n");
        EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"s.txt"});
        EXPECT_TRUE(fs::exists(fs::symlink_status(file)) &&
                    !fs::is_regular_file(fs::symlink_status(file)));
    }
}

// Recorded through a link, the session goes to the file it points to, and the link stays.
TEST(Sessions, ARecordingThroughALinkGoesToItsFile) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    fs::create_directory(dir / "kept");
    std::ofstream(dir / "kept" / "s.txt", std::ios::binary) << "old\n";
    fs::create_symlink("kept/s.txt", dir / "link.txt");
    const ProgramRun run = run_program("3", dir, nullptr, {"--record", "link.txt"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    const Bytes text = read_file(dir / "kept" / "s.txt");
    EXPECT_EQ(std::string(text.begin(), text.end()), session_text({{0, '3'}, {0, 27}}));
    EXPECT_EQ(names_in(dir / "kept"), std::set<std::string>{"s.txt"});
}

// A disk that fills during the run: the session keeps every whole line up to there and plays,
// and the run says so and ends with status 1.
TEST(Sessions, AFullDiskLeavesASessionThatPlays) {
    TempDir tmp;
    const std::string keys = std::string(" ") + std::string(200, '5') + " ";
    const ProgramRun run = run_program(
        keys, tmp.path(), [] { testing_support::limit_file_size(400); }, {"--record", "s.txt"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, kFarewell);
    EXPECT_EQ(
        run.err.rfind(kProgram + ": the session could no longer be recorded: File too large", 0),
        0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const Bytes kept = read_file(fs::path(tmp.path()) / "s.txt");
    const std::string text(kept.begin(), kept.end());
    ASSERT_GT(text.size(), kSessionHeader.size() + 20);
    EXPECT_LE(text.size(), 400u);
    EXPECT_EQ(text.back(), '\n');
    // Every line a key of the script, in its order.
    std::vector<TimedKey> expect;
    const size_t lines = std::count(text.begin(), text.end(), '\n') - 1;
    for (size_t i = 0; i < lines; ++i) expect.push_back({0, static_cast<uint8_t>(keys[i])});
    EXPECT_EQ(text, session_text(expect));
    const ProgramRun replay = run_program("", tmp.path(), nullptr, {"--replay", "s.txt"});
    EXPECT_EQ(replay.exit_status, 0) << replay.err;
    EXPECT_EQ(replay.err, "");
}

// ---- The command line and standard output -----------------------------------------------------

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool on_stdout;          // the text goes to standard output, and nothing to standard error
    std::string first_line;  // of that text
};

// The messages are getopt_long's, in the GNU wording, then one line of hint; status 2.
// clang-format off
const CommandLineCase kCommandLines[] = {
    {"NoOptionsRunsAsAlways", {}, 0, true, kFarewell.substr(0, kFarewell.size() - 1)},
    {"DoubleDashAloneRunsAsAlways", {"--"}, 0, true, kFarewell.substr(0, kFarewell.size() - 1)},
    {"Help", {"--help"}, 0, true, kUsage},
    {"ShortHelp", {"-h"}, 0, true, kUsage},
    {"HelpAbbreviated", {"--hel"}, 0, true, kUsage},
    {"HelpAbbreviatedToOneLetter", {"--h"}, 0, true, kUsage},
    {"HelpComesBeforeWhatFollows", {"--help", "--bogus"}, 0, true, kUsage},
    {"Version", {"--version"}, 0, true, kProgram + " " VEXORA_VERSION},
    {"VersionAbbreviated", {"--vers"}, 0, true, kProgram + " " VEXORA_VERSION},
    {"UnknownLongOption", {"--bogus"}, 2, false, kProgram + ": unrecognized option '--bogus'"},
    {"UnknownLongOptionWithValue", {"--bogus=1"}, 2, false,
     kProgram + ": unrecognized option '--bogus=1'"},
    {"ANameThatIsLongerThanTheOption", {"--helpme"}, 2, false,
     kProgram + ": unrecognized option '--helpme'"},
    {"AValueWithoutAName", {"--="}, 2, false, kProgram + ": unrecognized option '--='"},
    {"AValueWithoutANameAfterAnOption", {"--crt", "--=1"}, 2, false,
     kProgram + ": unrecognized option '--=1'"},
    {"AmbiguousAbbreviation", {"--re"}, 2, false,
     kProgram + ": option '--re' is ambiguous; possibilities: '--record' '--replay'"},
    {"UnknownShortOption", {"-x"}, 2, false, kProgram + ": invalid option -- 'x'"},
    {"StrayArgument", {"pictures"}, 2, false, kProgram + ": extra operand 'pictures'"},
    {"ADashAlone", {"-"}, 2, false, kProgram + ": extra operand '-'"},
    {"ArgumentAfterDoubleDash", {"--", "pictures"}, 2, false,
     kProgram + ": extra operand 'pictures'"},
    {"AnOptionAfterDoubleDash", {"--", "--help"}, 2, false,
     kProgram + ": extra operand '--help'"},
    {"ValueForAnOptionWithout", {"--version=2"}, 2, false,
     kProgram + ": option '--version' doesn't allow an argument"},
    {"ValueForAnAbbreviatedOptionWithout", {"--win=1"}, 2, false,
     kProgram + ": option '--window' doesn't allow an argument"},
    {"AnOptionAfterAStrayArgument", {"pictures", "--help"}, 2, false,
     kProgram + ": extra operand 'pictures'"},
    {"ThreadsOne", {"--threads", "1"}, 0, true, kFarewell.substr(0, kFarewell.size() - 1)},
    {"ThreadsMost", {"--threads=64"}, 0, true, kFarewell.substr(0, kFarewell.size() - 1)},
    {"ThreadsAbbreviated", {"--thr=2"}, 0, true, kFarewell.substr(0, kFarewell.size() - 1)},
    {"ThreadsNone", {"--threads", "0"}, 2, false,
     kProgram + ": --threads takes a number from 1 to 64, not '0'"},
    {"ThreadsBeyondTheMost", {"--threads", "65"}, 2, false,
     kProgram + ": --threads takes a number from 1 to 64, not '65'"},
    {"ThreadsNotANumber", {"--threads=four"}, 2, false,
     kProgram + ": --threads takes a number from 1 to 64, not 'four'"},
    {"ThreadsNegative", {"--threads", "-2"}, 2, false,
     kProgram + ": --threads takes a number from 1 to 64, not '-2'"},
    {"ThreadsEmpty", {"--threads="}, 2, false,
     kProgram + ": --threads takes a number from 1 to 64, not ''"},
    {"ThreadsWithoutItsValue", {"--threads"}, 2, false,
     kProgram + ": option '--threads' requires an argument"},
    {"AbbreviatedRecordWithoutItsValue", {"--rec"}, 2, false,
     kProgram + ": option '--record' requires an argument"},
    {"Terrain", {"--terrain"}, 0, true, kFarewell.substr(0, kFarewell.size() - 1)},
    {"TerrainErrorInMetres", {"--terrain-error", "0.5"}, 0, true,
     kFarewell.substr(0, kFarewell.size() - 1)},
    {"TerrainErrorLargest", {"--terrain-error=1000"}, 0, true,
     kFarewell.substr(0, kFarewell.size() - 1)},
    {"TerrainErrorZero", {"--terrain-error", "0"}, 2, false,
     kProgram + ": --terrain-error takes metres from 0.01 to 1000, not '0'"},
    {"TerrainErrorNotANumber", {"--terrain-error=3m"}, 2, false,
     kProgram + ": --terrain-error takes metres from 0.01 to 1000, not '3m'"},
    {"TerrainErrorNotFinite", {"--terrain-error", "nan"}, 2, false,
     kProgram + ": --terrain-error takes metres from 0.01 to 1000, not 'nan'"},
    {"TerrainErrorWithoutItsValue", {"--terrain-error"}, 2, false,
     kProgram + ": option '--terrain-error' requires an argument"},
    {"TerrainTakesNoValue", {"--terrain=yes"}, 2, false,
     kProgram + ": option '--terrain' doesn't allow an argument"},
    {"TerrainAbbreviatedIsAmbiguous", {"--terr"}, 2, false,
     kProgram + ": option '--terr' is ambiguous; possibilities: '--terrain' '--terrain-error'"},
};
// clang-format on

// A setting from the environment that cannot be used: the run goes on with the default and says
// so once, in one line at the end, quoting the value harmlessly.
const char* env_name = nullptr;
const char* env_value = nullptr;

TEST(CommandLine, BadValuesFromTheEnvironmentAreSaidOnceAtTheEnd) {
    const struct {
        const char* variable;
        const char* value;
        std::string says;  // "" for nothing
        // clang-format off
    } rows[] = {
        {"VEXORA_THREADS", "four", kProgram + ": VEXORA_THREADS takes a number from 1 to 64, "
                                              "not 'four'; the default was used\n"},
        {"VEXORA_THREADS", "0", kProgram + ": VEXORA_THREADS takes a number from 1 to 64, not "
                                           "'0'; the default was used\n"},
        {"VEXORA_THREADS", "", ""},
        {"VEXORA_THREADS", "3", ""},
        {"VEXORA_COLOURS", "millions", kProgram + ": VEXORA_COLOURS takes 24bit, 256, 16, not "
                                                  "'millions'; it was not used\n"},
        {"VEXORA_COLOURS", "256", ""},
        {"VEXORA_COLOURS", "", ""},
        {"VEXORA_GRAPHICS", "\x1b[2Jkitty", kProgram + ": VEXORA_GRAPHICS takes kitty, sixel, "
                                                      "blocks, not '\\x1b[2Jkitty'; it was not "
                                                      "used\n"},
        {"VEXORA_GRAPHICS", "sixel", ""},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.variable) + "=" + row.value);
        TempDir tmp;
        env_name = row.variable;
        env_value = row.value;
        const ProgramRun run =
            run_program(" \r", tmp.path(), [] { ::setenv(env_name, env_value, 1); });
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, kFarewell);
        EXPECT_EQ(run.err, row.says);
        EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"VEXORA00.BMP"});
    }
}

TEST(CommandLine, StatusStreamAndFirstLine) {
    for (const CommandLineCase& c : kCommandLines) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const ProgramRun run = run_program("\x1b", tmp.path(), nullptr, c.args);
        EXPECT_EQ(run.exit_status, c.status);
        const std::string& text = c.on_stdout ? run.out : run.err;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
        EXPECT_EQ(c.on_stdout ? run.err : run.out, "");
        if (c.status == 2) {
            EXPECT_EQ(text, c.first_line + "\n" + kHint);
        }
        EXPECT_TRUE(names_in(tmp.path()).empty());
    }
}

// --help fits one 80x25 screen with the prompt below it, and names every environment variable
// the programs read: those the sources ask getenv for by name, and those they look up through a
// list or a helper.
TEST(CommandLine, HelpFitsOneScreenAndNamesTheEnvironment) {
    TempDir tmp;
    const ProgramRun run = run_program("", tmp.path(), nullptr, {"--help"});
    ASSERT_EQ(run.exit_status, 0);
    std::istringstream lines(run.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_LE(count, 23);
    std::set<std::string> variables = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                       "LC_ALL",  "LC_CTYPE",        "LANG"};
    const std::regex asked(R"re(getenv\("([A-Z_]+)"\))re");
    for (const char* dir : {"control", "land", "render", "present", "world", "platform"}) {
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(VEXORA_SOURCE_DIR) / dir)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            const std::string source{std::istreambuf_iterator<char>(in), {}};
            for (std::sregex_iterator m(source.begin(), source.end(), asked), end; m != end; ++m)
                variables.insert((*m)[1]);
        }
    }
    for (const char* known : {"VEXORA_THREADS", "VEXORA_COLOURS", "VEXORA_GRAPHICS", "TERM"})
        EXPECT_EQ(variables.count(known), 1u) << known << " no longer found in the sources";
    for (const std::string& v : variables) {
        const std::regex named("(^|[^A-Z_])" + v + "([^A-Z_]|$)");
        EXPECT_TRUE(std::regex_search(run.out, named)) << v << " is not in --help";
    }
}

namespace {
void stdout_to_a_full_disk() {
    if (dup2(open("/dev/full", O_WRONLY), 1) != 1) _exit(125);
}
}  // namespace

// Output that never arrived is an error, as in the core utilities; the picture is saved anyway.
TEST(CommandLine, AStandardOutputThatCannotBeWrittenEndsWithStatus1) {
    const struct {
        const char* name;
        const char* keys;
        std::vector<std::string> args;
        bool saves;
    } rows[] = {
        {"a run that saves", " \r", {}, true},
        {"--help", "", {"--help"}, false},
        {"--version", "", {"--version"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const ProgramRun run = run_program(row.keys, tmp.path(), stdout_to_a_full_disk, row.args);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, kProgram + ": write error: No space left on device\n");
        EXPECT_EQ(names_in(tmp.path()).size(), row.saves ? 1u : 0u);
    }
}

// ---- Whole runs of the real program -------------------------------------------------------------

TEST(WholeProgram, KeyScriptsEndWithTheFarewellAndStatus0) {
    const std::string farewell = "Thank you for using VEX ORA " VEXORA_PROFILE_NAME " v1.4!\n";
    struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"empty script: its end acts as ESC", ""},
        {"ESC ends at once, the rest is never read", "\x1bQQQ"},
        {"settings keys, then the end of the script", "QWERTY0-+"},
        {"into Preview mode and out again", "  "},
        {"ESC from Preview mode", " \x1b"},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        auto run = testing_support::run_program(c.keys, dir.path());
        EXPECT_EQ(run.exit_status, 0) << c.name;
        EXPECT_EQ(run.out, farewell) << c.name;
    }
}
