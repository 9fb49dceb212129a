// The command line of both programs.
#include "platform/options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/adapter.h"
#include "platform/threads.h"

namespace pc {

namespace {

// Turns the argument list into an Options value, driven by one table of rows that the help text is
// also printed from. parse_options finds the row for each argument, settles its value and calls
// the row's handler, which either stores a setting or ends the run with an exit status. Arguments
// are handled from left to right, so a later setting replaces an earlier one, and --help before a
// bad option still exits with 0. The name used in messages is shared state: parse_options sets it
// before anything can fail, and keeps the caller's pointer, so that string must outlive every
// later message.
const char* the_name = "vexora";

// Negative, so it cannot be mistaken for the exit statuses 0, 1 and 2 that handlers return.
// parse_options passes it on to its caller as the sign to go ahead.
constexpr int GO_ON = -1;

// One option: its long name, its short letter (0 for none), the name of its value (nullptr when
// it takes none), what it does, and its line of --help. `apply` returns GO_ON, or the exit status
// when the option ends the run before it starts.
struct OptionRow {
    std::string_view name;
    char letter;
    // Also decides the parsing: non-null makes parse_options insist on a value, null makes it
    // refuse `--name=value`.
    const char* value;
    int (*apply)(Options& options, const char* value, const ProgramInfo& program);
    const char* help;
};

// Declared ahead because the handlers below call them, while usage itself walks the table that
// holds those handlers.
void usage(const ProgramInfo& p);
int bad_usage(const char* what, std::string_view arg);

// What --help and --version printed, and whether it reached standard output.
int finish_output() {
    // The flush brings out errors that buffering has hidden so far, such as a full disk. The
    // stream's error flag is tested as well, since an earlier write may have failed even though
    // this last flush succeeds.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "%s: write error: %s\n", the_name, std::strerror(errno));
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

// Keeps the pointer into argv rather than a copy, so the argument strings must live as long as the
// options are used.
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

// Sets its own flag and leaves `window` as it is: --crt alone does not ask for a window.
int want_crt(Options& options, const char*, const ProgramInfo&) {
    options.crt = true;
    return GO_ON;
}

int set_thread_count(Options& options, const char* count, const ProgramInfo&) {
    options.threads = parse_thread_count(count);
    // A result of 0 is taken as a refusal, so 0 in options.threads keeps its meaning of "not
    // given" whenever the run goes ahead.
    if (options.threads == 0) {
        static char what[64];
        std::snprintf(what, sizeof what, "--threads takes a number from 1 to %d, not",
                      static_cast<int>(MOST_THREADS));
        // The refused text follows in quotes, completing the sentence: "... from 1 to N, not
        // 'abc'".
        return bad_usage(what, count);
    }
    return GO_ON;
}

// Rows are listed by --help in this order. A new option needs a row here and a handler, and
// nothing else in the parser.
constexpr OptionRow OPTIONS[] = {
    {"window", 0, nullptr, want_window, "show the screens in a window of their own"},
    {"crt", 0, nullptr, want_crt, "in the window, the 4:3 shape of a CRT screen"},
    {"record", 0, "FILE", set_record, "write the session to FILE as it goes: each wait and key"},
    {"replay", 0, "FILE", set_replay, "play a recorded session first: the same landscapes again"},
    {"threads", 0, "N", set_thread_count, "compute the pictures on N threads, 1 to 64"},
    {"help", 'h', nullptr, show_help, "show this help and exit"},
    {"version", 0, nullptr, show_version, "show the program's name and version and exit"},
};

void usage(const ProgramInfo& p) {
    std::printf("Usage: %s [OPTION]...\n", p.name);
    std::printf(
        "%s makes fractal landscapes on a %dx%d grid, in the terminal or\n"
        "in a window: a random height map dressed with sea, sand, rock, grass, trees and\n"
        "snow, shadowed by a sun at one of eight places, drawn from above or from one\n"
        "corner.\n\n",
        p.title, p.grid, p.grid);
    std::printf(
        "Keys (letters in either case):\n"
        "  SPACE        switch between the settings screen and the picture\n"
        "  1-4, 6-9     place the sun, as on the numeric keypad\n"
        "  I/K O/L      raise/lower the least and the greatest height of a new map\n"
        "  Q/A W/S E/D  sea level, sand limit, foliage limit\n"
        "  R/F T/G      grass limit, snow level\n"
        "  Y/H U/J      tree density, silt on/off\n"
        "  + -          isometric or satellite view\n"
        "  0            restore the default settings\n"
        "  BACKSPACE    a new map (in the picture)\n"
        "  RETURN       save the picture (in the picture)\n"
        "  ESC          quit (or close the window)\n"
        "  F11          full screen in the window, and back\n"
        "When standard input is not a terminal, each byte of it is a key; its end quits.\n\n");
    std::printf(
        "Pictures are saved as %dx%d BMP files, VEXORA00.BMP to VEXORA99.BMP, in the\n"
        "current directory; an older file of the same name is replaced.\n\n",
        p.grid, p.grid);
    std::printf(
        "How long you wait before each key decides the landscapes that follow (the waits\n"
        "count at %llu empty polls a second): --record keeps what you did, --replay\n"
        "makes the same landscapes again, for you or for anyone else.\n\n",
        static_cast<unsigned long long>(IDLE_POLLS_PER_SECOND));
    std::printf("Options:\n");
    for (const OptionRow& o : OPTIONS) {
        char left[40];
        // A string_view need not end in a null byte, so the name is printed with its length as the
        // precision, which printf expects as an int.
        const int n = static_cast<int>(o.name.size());
        // The four spaces take the place of "-h, ", so the long names line up whether or not there
        // is a letter.
        if (o.letter != 0)
            std::snprintf(left, sizeof left, "-%c, --%.*s", o.letter, n, o.name.data());
        else
            std::snprintf(left, sizeof left, "    --%.*s", n, o.name.data());
        // Appends at the present end, with only the room that is left: after "    --record", 12
        // characters, 28 of the 40 bytes remain for " FILE" and the null.
        if (o.value != nullptr)
            std::snprintf(left + std::strlen(left), sizeof left - std::strlen(left), " %s",
                          o.value);
        std::printf("  %-20s %s\n", left, o.help);
    }
    std::printf(
        "\nEnvironment:\n"
        "  COLORTERM        truecolor or 24bit: the terminal shows 24-bit colour\n"
        "  DISPLAY, WAYLAND_DISPLAY\n"
        "                   a desktop: with no terminal, the screens open in a window\n"
        "  TERM             the terminal's type; unset or dumb cannot show the screens\n"
        "  VEXORA_COLOURS   24bit, 256 or 16: the terminal's colours\n"
        "  VEXORA_DITHER    none: each cell its nearest colour, without error diffusion\n"
        "  VEXORA_GRAPHICS  kitty, sixel or blocks: how the picture is drawn\n"
        "  VEXORA_THREADS   the threads without --threads; else one per CPU, at most %d\n\n"
        "See %s(1) for more.\n",
        static_cast<int>(DEFAULT_THREADS_CAP), p.name);
}

// Prints one line on standard error and returns 2, so callers can return its result directly.
// `arg` may be only the front of an argument: for `--colour=red` it is `--colour`, which is why
// its length is passed along.
int bad_usage(const char* what, std::string_view arg) {
    std::fprintf(stderr, "%s: %s '%.*s'; try '%s --help'\n", the_name, what,
                 static_cast<int>(arg.size()), arg.data(), the_name);
    return 2;
}

const OptionRow* find_long(std::string_view name) {
    for (const OptionRow& o : OPTIONS)
        if (o.name == name) return &o;
    return nullptr;
}

// Rows without a short form carry 0, which is passed over so that it never counts as a letter.
const OptionRow* find_short(char letter) {
    for (const OptionRow& o : OPTIONS)
        if (o.letter != 0 && o.letter == letter) return &o;
    return nullptr;
}

}  // namespace

const char* program_name() { return the_name; }

int parse_options(int argc, char** argv, const ProgramInfo& program, Options& options) {
    the_name = program.name;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Tested first because "--" also has two characters and a leading dash, and would
        // otherwise be looked up as the short option '-'.
        if (arg == "--") {
            // No operands are taken, after the options or anywhere else.
            if (i + 1 < argc) return bad_usage("unexpected argument", argv[i + 1]);
            break;
        }
        const OptionRow* row = nullptr;
        const char* value = nullptr;
        if (arg.size() > 2 && arg.substr(0, 2) == "--") {
            const size_t eq = arg.find('=');
            // The name runs from after the dashes up to '=': in `--threads=4`, eq is 9, so 7
            // characters from position 2 give "threads". Without '=', npos as the length takes the
            // rest.
            row = find_long(arg.substr(2, eq == std::string_view::npos ? eq : eq - 2));
            if (row == nullptr) return bad_usage("unknown option", arg.substr(0, eq));
            if (eq != std::string_view::npos) {
                if (row->value == nullptr) return bad_usage("option takes no value", arg);
                // Points just past '=' in the argument itself. `--record=` thus gives an empty but
                // non-null value, and the next argument is not taken in its place.
                value = argv[i] + eq + 1;
            }
        } else if (arg.size() == 2 && arg[0] == '-') {
            row = find_short(arg[1]);
            if (row == nullptr) return bad_usage("unknown option", arg);
        } else {
            // A lone "-" and an empty argument count as unexpected arguments. Short letters cannot
            // be joined, so `-hx` ends up here as an unknown option.
            return bad_usage(arg.size() > 1 && arg[0] == '-' ? "unknown option"
                                                              : "unexpected argument",
                             arg);
        }
        if (row->value != nullptr && value == nullptr) {
            if (i + 1 >= argc) return bad_usage("option needs a value", arg);
            // The next argument is taken whatever it looks like: `--record --crt` records to a
            // file called "--crt". Advancing i keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        const int status = row->apply(options, value, program);
        if (status != GO_ON) return status;
    }
    return GO_ON;
}

}  // namespace pc
