// The command line of both programs, read by getopt_long(3): its abbreviations, its messages.
#include "platform/startup/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/compute/threads.h"
#include "platform/host/notes.h"
#include "platform/host/shown_text.h"
#include "platform/pc/adapter.h"

namespace startup {

namespace {

constexpr int GO_ON = -1;

// One option: its long name, its short letter (0 for none), the name of its value (nullptr when
// it takes none), what it does, and its line of --help. `apply` returns GO_ON, or the exit status
// when the option ends the run before it starts. A new option is one more row, in the order of
// the names: --help lists the rows as they stand.
struct OptionRow {
    const char* name;
    char letter;
    const char* value;
    int (*apply)(Options& options, const char* value, const ProgramInfo& program);
    const char* help;
};

void usage(const ProgramInfo& p);
int bad_usage(const char* what, const char* arg);

// What --help and --version printed, and whether it reached standard output.
int finish_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "%s: write error: %s\n", host::program_name(), std::strerror(errno));
    return 1;
}

int show_help(Options&, const char*, const ProgramInfo& program) {
    usage(program);
    return finish_output();
}

int show_version(Options&, const char*, const ProgramInfo& program) {
    std::printf("%s %s\n", program.name, program.version);
    return finish_output();
}

int set_record(Options& options, const char* file, const ProgramInfo&) {
    options.record = file;
    return GO_ON;
}

int set_replay(Options& options, const char* file, const ProgramInfo&) {
    options.replay = file;
    return GO_ON;
}

int want_window(Options& options, const char*, const ProgramInfo&) {
    options.window = true;
    return GO_ON;
}

int want_crt(Options& options, const char*, const ProgramInfo&) {
    options.crt = true;
    return GO_ON;
}

int want_fill(Options& options, const char*, const ProgramInfo&) {
    options.fill = true;
    return GO_ON;
}

int set_thread_count(Options& options, const char* count, const ProgramInfo&) {
    options.threads = parse_thread_count(count);
    if (options.threads == 0) {
        static char what[64];
        std::snprintf(what, sizeof what, "--threads takes a number from 1 to %d, not",
                      static_cast<int>(compute::MOST_THREADS));
        return bad_usage(what, count);
    }
    return GO_ON;
}

int want_terrain(Options& options, const char*, const ProgramInfo&) {
    options.terrain = true;
    return GO_ON;
}

// Metres from 0.01 to 1000, to the centimetre; it asks for the terrain's files too.
int set_terrain_error(Options& options, const char* metres, const ProgramInfo&) {
    char* end = nullptr;
    errno = 0;
    const double m = std::strtod(metres, &end);
    if (end == metres || *end != '\0' || errno != 0 || !(m >= 0.01 && m <= 1000.0))
        return bad_usage("--terrain-error takes metres from 0.01 to 1000, not", metres);
    options.terrain = true;
    options.terrain_error_cm = static_cast<int>(std::lround(m * 100.0));
    return GO_ON;
}

// clang-format off
constexpr OptionRow OPTIONS[] = {
    {"crt", 0, nullptr, want_crt, "in the window, the 4:3 shape of a CRT screen"},
    {"fill", 0, nullptr, want_fill, "in the window, fill it, the shape kept (F12 switches)"},
    {"help", 'h', nullptr, show_help, "show this help and exit"},
    {"record", 0, "FILE", set_record, "write the session (each wait and key) to FILE"},
    {"replay", 0, "FILE", set_replay, "play a recorded session first: the same landscapes"},
    {"terrain", 0, nullptr, want_terrain,
     "with each picture, save its heights, materials, mesh"},
    {"terrain-error", 0, "M", set_terrain_error,
     "the mesh's mean height error, M metres (default 3)"},
    {"threads", 0, "N", set_thread_count, "compute the pictures on N threads, 1 to 64"},
    {"version", 0, nullptr, show_version, "show the program's name and version and exit"},
    {"window", 0, nullptr, want_window, "show the screens in a window of their own"},
};
// clang-format on
constexpr int OPTION_COUNT = static_cast<int>(sizeof OPTIONS / sizeof OPTIONS[0]);

// getopt_long returns FIRST_ROW + the row's index for a long option, the letter for a short one.
constexpr int FIRST_ROW = 256;

void usage(const ProgramInfo& p) {
    std::printf("Usage: %s [OPTION]...\n", p.name);
    std::printf("%s: fractal landscapes on a %dx%d grid, in a terminal or window.\n\n", p.title,
                p.grid, p.grid);
    for (const OptionRow& o : OPTIONS) {
        char left[40];
        if (o.letter != 0)
            std::snprintf(left, sizeof left, "-%c, --%s", o.letter, o.name);
        else
            std::snprintf(left, sizeof left, "    --%s", o.name);
        if (o.value != nullptr)
            std::snprintf(left + std::strlen(left), sizeof left - std::strlen(left), " %s",
                          o.value);
        std::printf("  %-21s %s\n", left, o.help);
    }
    // Keys: and Environment: stand out from the options at the left margin, so that the whole
    // text fits one screen without blank lines between them.
    std::printf(
        "Keys: SPACE settings or picture, BACKSPACE new map, RETURN save the picture\n"
        "(VEXORA00.BMP, ... in this folder), ESC quit; F11 or Alt+Enter full screen.\n"
        "Environment:\n"
        "  VEXORA_COLOURS   24bit, 256 or 16 colours; VEXORA_DITHER=none: no dithering\n"
        "  VEXORA_GRAPHICS  kitty, sixel or blocks: how the picture is drawn\n"
        "  VEXORA_THREADS   threads without --threads (default one per CPU, at most %d)\n"
        "  TERM, COLORTERM, TERMINFO, TERMINFO_DIRS, HOME, TMUX, STY: the terminal\n"
        "  LC_ALL, LC_CTYPE, LANG: whether it takes UTF-8\n"
        "  DISPLAY, WAYLAND_DISPLAY, SDL_VIDEODRIVER: the window's display\n"
        "See %s(1) for every key and the details.\n",
        static_cast<int>(compute::DEFAULT_THREADS_CAP), p.name);
}

void hint() {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", host::program_name());
}

int bad_usage(const char* what, const char* arg) {
    std::fprintf(stderr, "%s: %s '%s'\n", host::program_name(), what, arg);
    hint();
    return 2;
}

// The tables getopt_long reads, made from OPTIONS: "+" first, so that the options end at the
// first argument that is none (no argument is taken, so that one is an error).
struct GetoptTables {
    option longs[OPTION_COUNT + 1];
    char shorts[2 + 2 * OPTION_COUNT + 1];
    constexpr GetoptTables() : longs(), shorts() {
        int s = 0;
        shorts[s++] = '+';
        for (int i = 0; i < OPTION_COUNT; ++i) {
            const OptionRow& o = OPTIONS[i];
            longs[i] = {o.name, o.value != nullptr ? required_argument : no_argument, nullptr,
                        FIRST_ROW + i};
            if (o.letter != 0) {
                shorts[s++] = o.letter;
                if (o.value != nullptr) shorts[s++] = ':';
            }
        }
        longs[OPTION_COUNT] = {nullptr, 0, nullptr, 0};
        shorts[s] = '\0';
    }
};
constexpr GetoptTables TABLES;

const OptionRow* row_of(int code) {
    if (code >= FIRST_ROW && code < FIRST_ROW + OPTION_COUNT) return &OPTIONS[code - FIRST_ROW];
    for (const OptionRow& o : OPTIONS)
        if (o.letter != 0 && o.letter == code) return &o;
    return nullptr;
}

// Runs getopt_long over the arguments; its messages name the program as the others do.
int read_options(int argc, char** argv, const ProgramInfo& program, Options& options) {
    optind = 0;  // getopt's whole state afresh, for each call
    opterr = 1;
    for (;;) {
        // "--=..." names no option at all; getopt_long would take its empty name for an
        // abbreviation of every option and list them all as possibilities.
        const int next = optind == 0 ? 1 : optind;
        if (next < argc && std::strncmp(argv[next], "--=", 3) == 0)
            return bad_usage("unrecognized option", argv[next]);
        const int code = getopt_long(argc, argv, TABLES.shorts, TABLES.longs, nullptr);
        if (code == -1) break;
        const OptionRow* row = row_of(code);
        if (row == nullptr) {  // getopt_long said what was wrong
            hint();
            return 2;
        }
        const int status = row->apply(options, optarg, program);
        if (status != GO_ON) return status;
    }
    if (optind < argc) return bad_usage("extra operand", argv[optind]);
    return GO_ON;
}

}  // namespace

int parse_options(int argc, char** argv, const ProgramInfo& program, Options& options) {
    host::set_program_name(program.name);
    if (argc < 1) return GO_ON;
    char* const called_as = argv[0];
    argv[0] = const_cast<char*>(program.name);
    const int status = read_options(argc, argv, program, options);
    argv[0] = called_as;
    return status;
}

int32_t thread_count_for(int32_t option, const char* variable, int32_t cpus) {
    if (option >= 1 && option <= compute::MOST_THREADS) return option;
    if (const int32_t n = parse_thread_count(variable); n > 0) return n;
    if (cpus < 1) return 1;
    return cpus < compute::DEFAULT_THREADS_CAP ? cpus : compute::DEFAULT_THREADS_CAP;
}

void start_threads(int32_t option) {
    // A value that cannot be used is said at the end; the threads are the default ones. Set
    // empty, the variable counts as not set.
    const char* variable = std::getenv("VEXORA_THREADS");
    if (option == 0 && variable != nullptr && *variable != '\0' &&
        parse_thread_count(variable) == 0)
        host::note_at_end(
            "%s: VEXORA_THREADS takes a number from 1 to %d, not '%s'; the default "
            "was used",
            host::program_name(), compute::MOST_THREADS, host::shown_text(variable).c_str());
#if defined(VEXORA_PLAIN)
    // The plain build, the yardstick of the speed work, computes on one thread.
    (void)option;
    compute::set_threads(1);
    return;
#endif
    compute::set_threads(thread_count_for(option, variable, compute::usable_cpus()), true);
}

}  // namespace startup
