// The terminal at start: the environment's choice, the questions asked, the parser of the
// terminal's answers and the keys typed among them, and the round of questions on sockets.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/term/display.h"
#include "platform/term/image/layout.h"
#include "platform/term/image/sixel.h"
#include "platform/term/key_decoder.h"
#include "platform/term/probe/detect.h"

using namespace term;

namespace {

// ---- The environment ---------------------------------------------------------------------------

struct EnvRow {
    const char* name;
    // Members a row leaves out keep their defaults and stand for variables that are not set. That
    // is not the same as an empty string, which some rows try on its own.
    Environment env;
    GraphicsRequest graphics;
    ColourRequest colour;
    Multiplexer mux;
};

// Each row feeds one environment to three functions that do not consult each other's results here,
// so a variable's reach shows in what stays the same: TERM=linux with COLORTERM=truecolor keeps
// the console's blocks but gains truecolor, and a graphics override inside screen changes neither
// the 256 colours nor the multiplexer.
TEST(StartEnvironment, OverridesThenMultiplexersAndTheConsoleThenQuestions) {
    // A non-empty TMUX decides even against TERM: with TERM=screen the result is tmux and not
    // screen, and a STY set beside it does not change that.
    const char* in_tmux = "/tmp/tmux-0/default,1,0";
    // With no TMUX, STY alone is enough to mean screen: the row with TERM=xterm-256color still
    // gives Multiplexer::screen.
    const char* in_screen = "12345.pts-0.host";
    // clang-format off
    const EnvRow rows[] = {
        {"nothing set asks the terminal", {.term = "xterm-256color"}, GraphicsRequest::detect,
         ColourRequest::detect, Multiplexer::none},
        {"no TERM at all asks the terminal", {}, GraphicsRequest::detect, ColourRequest::detect,
         Multiplexer::none},
        {"override kitty", {.vexora_graphics = "kitty", .term = "xterm"}, GraphicsRequest::kitty,
         ColourRequest::detect, Multiplexer::none},
        {"override sixel", {.vexora_graphics = "sixel", .term = "xterm"}, GraphicsRequest::sixel,
         ColourRequest::detect, Multiplexer::none},
        {"override blocks", {.vexora_graphics = "blocks", .term = "xterm-kitty"},
         GraphicsRequest::blocks, ColourRequest::detect, Multiplexer::none},
        {"an unknown override is ignored", {.vexora_graphics = "png", .term = "xterm"},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::none},
        {"an empty override is ignored", {.vexora_graphics = "", .term = "xterm"},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::none},
        {"override is case-sensitive", {.vexora_graphics = "Kitty", .term = "xterm"},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::none},
        {"COLORTERM truecolor", {.colorterm = "truecolor", .term = "xterm"},
         GraphicsRequest::detect, ColourRequest::truecolor, Multiplexer::none},
        {"COLORTERM 24bit", {.colorterm = "24bit", .term = "xterm"}, GraphicsRequest::detect,
         ColourRequest::truecolor, Multiplexer::none},
        {"another COLORTERM asks", {.colorterm = "rxvt-xpm", .term = "rxvt"},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::none},
        {"colour override 256 wins over COLORTERM",
         {.vexora_colours = "256", .colorterm = "truecolor", .term = "xterm"},
         GraphicsRequest::detect, ColourRequest::palette256, Multiplexer::none},
        {"colour override 24bit", {.vexora_colours = "24bit", .term = "xterm"},
         GraphicsRequest::detect, ColourRequest::truecolor, Multiplexer::none},
        {"colour override 16", {.vexora_colours = "16", .term = "xterm"}, GraphicsRequest::detect,
         ColourRequest::ansi16, Multiplexer::none},
        {"an unknown colour override is ignored", {.vexora_colours = "true", .term = "xterm"},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::none},
        {"the Linux console", {.term = "linux"}, GraphicsRequest::blocks, ColourRequest::ansi16,
         Multiplexer::none},
        {"a Linux console variant", {.term = "linux-16color"}, GraphicsRequest::blocks,
         ColourRequest::ansi16, Multiplexer::none},
        {"COLORTERM wins on the console", {.colorterm = "truecolor", .term = "linux"},
         GraphicsRequest::blocks, ColourRequest::truecolor, Multiplexer::none},
        {"linux only as a name", {.term = "linuxish"}, GraphicsRequest::detect,
         ColourRequest::detect, Multiplexer::none},
        {"inside tmux: tmux is asked", {.term = "tmux-256color", .tmux = in_tmux},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::tmux},
        {"tmux with TERM=screen is tmux", {.term = "screen", .tmux = in_tmux},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::tmux},
        {"tmux inside screen is tmux", {.term = "tmux", .tmux = in_tmux, .sty = in_screen},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::tmux},
        {"TMUX set but empty is not tmux", {.term = "xterm", .tmux = ""},
         GraphicsRequest::detect, ColourRequest::detect, Multiplexer::none},
        {"tmux's TERM over ssh", {.term = "tmux-256color"}, GraphicsRequest::detect,
         ColourRequest::detect, Multiplexer::tmux},
        {"GNU screen by STY", {.term = "xterm-256color", .sty = in_screen},
         GraphicsRequest::blocks, ColourRequest::palette256, Multiplexer::screen},
        {"GNU screen by TERM", {.term = "screen"}, GraphicsRequest::blocks,
         ColourRequest::palette256, Multiplexer::screen},
        {"screen with a suffix", {.term = "screen.xterm-256color"}, GraphicsRequest::blocks,
         ColourRequest::palette256, Multiplexer::screen},
        {"COLORTERM wins inside screen", {.colorterm = "truecolor", .term = "screen"},
         GraphicsRequest::blocks, ColourRequest::truecolor, Multiplexer::screen},
        {"override wins inside screen", {.vexora_graphics = "sixel", .term = "screen"},
         GraphicsRequest::sixel, ColourRequest::palette256, Multiplexer::screen},
        {"screen only as a prefix", {.term = "xscreen"}, GraphicsRequest::detect,
         ColourRequest::detect, Multiplexer::none},
    };
    // clang-format on
    for (const EnvRow& r : rows) {
        EXPECT_EQ(graphics_request(r.env), r.graphics) << r.name;
        EXPECT_EQ(colour_request(r.env), r.colour) << r.name;
        EXPECT_EQ(multiplexer(r.env), r.mux) << r.name;
    }
}

// Diffusion is the default and the exact word "none" is the way out of it; a misspelt or empty
// value falls back to the default rather than failing.
TEST(StartEnvironment, ErrorDiffusionUnlessAskedForNone) {
    const struct {
        const char* value;
        Dither dither;
        // clang-format off
    } rows[] = {
        {nullptr, Dither::diffusion},
        {"none", Dither::none},
        {"None", Dither::diffusion},  // as the other overrides, case-sensitive
        {"", Dither::diffusion},
        {"ordered", Dither::diffusion},
    };
    // clang-format on
    for (const auto& r : rows) {
        // TERM is the same for all the rows, so a difference in the result can come from
        // vexora_dither alone.
        Environment env{.term = "tmux-256color"};
        env.vexora_dither = r.value;
        EXPECT_EQ(dither_request(env), r.dither) << (r.value ? r.value : "unset");
    }
}

// One call of first_questions() and the set it must return. The requests and the multiplexer are
// given directly, so that a row does not depend on how the environment is read.
struct QuestionsRow {
    const char* name;
    GraphicsRequest graphics;
    ColourRequest colour;
    Multiplexer mux;
    // True when the pixel size is known without asking, which drops the pixel question even when
    // other questions go out.
    bool pixels_known;
    // A question the row leaves out must not be asked; {} stands for a first round without any.
    Questions expected;
};

// The sixel question goes out in the first round where the override forces sixels; under detect it
// waits for the attributes. Inside screen nothing is asked, even with the colours open. With
// blocks the pixels do not cause a round by themselves: blocks with palette256 and unknown pixels
// gives {}, while blocks with C::detect asks for the colours and takes the pixels along.
TEST(StartQuestions, EachAskedOnlyWhereItsAnswerIsNeededAndHarmless) {
    using G = GraphicsRequest;
    using C = ColourRequest;
    using M = Multiplexer;
    // clang-format off
    const QuestionsRow rows[] = {
        {"everything open", G::detect, C::detect, M::none, false,
         {.kitty = true, .colour = true, .pixels = true}},
        {"pixels known", G::detect, C::detect, M::none, true, {.kitty = true, .colour = true}},
        {"colours known", G::detect, C::truecolor, M::none, true, {.kitty = true}},
        {"inside tmux: no kitty question", G::detect, C::detect, M::tmux, false,
         {.colour = true, .pixels = true}},
        {"inside screen: nothing", G::blocks, C::palette256, M::screen, false, {}},
        {"inside screen even with overrides", G::sixel, C::detect, M::screen, false, {}},
        {"sixel override: its questions at once", G::sixel, C::truecolor, M::none, true,
         {.sixel = true}},
        {"kitty override, pixels known, colours known: nothing", G::kitty, C::truecolor,
         M::none, true, {}},
        {"kitty override, pixels unknown", G::kitty, C::truecolor, M::none, false,
         {.pixels = true}},
        {"blocks and colours known: nothing", G::blocks, C::palette256, M::none, false, {}},
        {"blocks: the pixels along with the colour question", G::blocks, C::detect, M::none,
         false, {.colour = true, .pixels = true}},
        {"the console: nothing", G::blocks, C::ansi16, M::none, false, {}},
    };
    // clang-format on
    for (const QuestionsRow& r : rows) {
        const Questions q = first_questions(r.graphics, r.colour, r.mux, r.pixels_known);
        EXPECT_EQ(q.kitty, r.expected.kitty) << r.name;
        EXPECT_EQ(q.colour, r.expected.colour) << r.name;
        EXPECT_EQ(q.sixel, r.expected.sixel) << r.name;
        EXPECT_EQ(q.pixels, r.expected.pixels) << r.name;
    }
}

// ---- Detection ---------------------------------------------------------------------------------

// Keys a user may type while the answers come in: plain letters, an arrow in CSI form, Ctrl+Right
// with a modifier, F1 in SS3 form, Alt+x, Alt+underscore (ESC _ as a kitty answer starts) and
// Alt+Shift+P (ESC P as a DECRQSS or XTGETTCAP answer starts).
const std::vector<std::string> TYPED = {"a", "\x1b[A", "\x1b[1;5C", "\x1bOP", "\x1bx",
                                        "Q", "\x1b_q", "\x1b[4~",   "\x1bPq"};

// The answers to the colour questions.
const std::string RGB_UNKNOWN = "\x1bP0+r524742\x1b\\";
// The 1 after ESC P marks the capability as known, where RGB_UNKNOWN has 0. The status alone does
// not suffice: a row with status 1 and another name must leave tcap_rgb false.
const std::string RGB_KNOWN = "\x1bP1+r524742=382f382f38\x1b\\";
// The pen read back with the colour the question sets, 10:20:30. Another colour proves nothing:
// the row that answers 10:20:31 must end with the 256-colour table.
const std::string PEN_ECHOED = "\x1bP1$r0;38:2::10:20:30m\x1b\\";
// A refused read of the pen. It sets nothing in TerminalAnswers, so the depth stays at the table
// unless another answer shows more.
const std::string PEN_INVALID = "\x1bP0$r\x1b\\";

struct TerminalRow {
    const char* name;
    // The attributes have to come last because their answer ends the round; whatever follows it
    // counts as typed keys.
    std::vector<std::string> answers;  // in the order the terminal sends them, the attributes last
    GraphicsMode mode;                 // chosen from these answers alone
    // In these rows truecolor needs the pen echoed or RGB known; one of the two is enough, and
    // with neither it is palette256.
    ColourDepth depth;
    // Members left out must keep their defaults, so a row also proves that its answers set nothing
    // else.
    TerminalAnswers expected;
};

// The table is a local static, built on the first call and kept, so the reference stays valid for
// the whole run. Many rows are there for what must be ignored. In the one cut off by the next
// answer, the ESC of the arrow key typed behind it ends the unfinished pen answer; the arrow still
// comes out as a key, and the cell size that follows, 8 by 16, still counts.
const std::vector<TerminalRow>& terminal_rows() {
    // clang-format off
    static const std::vector<TerminalRow> rows = {
        // kitty (0.26): OK to the query, RGB unknown, the pen read back without the colour
        // space's place, both pixel sizes, attributes of a VT220-class terminal.
        {"kitty",
         {"\x1b_Gi=31;OK\x1b\\", RGB_UNKNOWN, "\x1bP1$r38:2:10:20:30m\x1b\\", "\x1b[4;800;1200t",
          "\x1b[6;20;10t", "\x1b[?62;c"},
         GraphicsMode::kitty, ColourDepth::truecolor,
         TerminalAnswers{.kitty = true, .attributes = true, .sgr_direct = true, .window_w = 1200,
                         .window_h = 800, .cell_w = 10, .cell_h = 20}},
        // xterm -ti vt340 (379): no XTGETTCAP (allowTcapOps is off), the pen in the colon form, no
        // answer to CSI 14 t (a window operation xterm refuses by default), the cell size,
        // sixel attribute 4: the registers and the largest image are a second round's.
        {"xterm -ti vt340",
         {PEN_ECHOED, "\x1b[6;17;9t", "\x1b[?63;1;2;3;4;6;9;15;16;22;28c"},
         GraphicsMode::sixel, ColourDepth::truecolor,
         TerminalAnswers{.attributes = true, .sixel = true, .sgr_direct = true, .cell_w = 9,
                         .cell_h = 17}},
        // Plain xterm: no sixel attribute.
        {"plain xterm",
         {PEN_ECHOED, "\x1b[6;17;9t", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
         GraphicsMode::blocks, ColourDepth::truecolor,
         TerminalAnswers{.attributes = true, .sgr_direct = true, .cell_w = 9, .cell_h = 17}},
        // foot: RGB known, the pen read back, sixels, the window size.
        {"foot",
         {RGB_KNOWN, PEN_ECHOED, "\x1b[4;720;1280t", "\x1b[6;18;9t", "\x1b[?62;4;22c"},
         GraphicsMode::sixel, ColourDepth::truecolor,
         TerminalAnswers{.attributes = true, .sixel = true, .sgr_direct = true, .tcap_rgb = true,
                         .window_w = 1280, .window_h = 720, .cell_w = 9, .cell_h = 18}},
        // XTGETTCAP alone is enough; the pen in the older semicolon form counts too.
        {"RGB known, pen not answered", {RGB_KNOWN, "\x1b[?62;22c"}, GraphicsMode::blocks,
         ColourDepth::truecolor,
         TerminalAnswers{.attributes = true, .tcap_rgb = true}},
        {"the pen in the semicolon form", {"\x1bP1$r0;38;2;10;20;30m\x1b\\", "\x1b[?62c"},
         GraphicsMode::blocks, ColourDepth::truecolor,
         TerminalAnswers{.attributes = true, .sgr_direct = true}},
        // WezTerm: both protocols, kitty's is taken; the pen read back refused.
        {"WezTerm",
         {"\x1b_Gi=31;OK\x1b\\", PEN_INVALID, "\x1b[4;900;1600t", "\x1b[6;18;8t",
          "\x1b[?65;4;6;18;22c"},
         GraphicsMode::kitty, ColourDepth::palette256,
         TerminalAnswers{.kitty = true, .attributes = true, .sixel = true, .window_w = 1600,
                         .window_h = 900, .cell_w = 8, .cell_h = 18}},
        // VTE: the pen read back refused, the window size.
        {"VTE", {PEN_INVALID, "\x1b[4;768;1024t", "\x1b[6;16;8t", "\x1b[?65;1;9c"},
         GraphicsMode::blocks, ColourDepth::palette256,
         TerminalAnswers{.attributes = true, .window_w = 1024, .window_h = 768, .cell_w = 8,
                         .cell_h = 16}},
        // mlterm answers the pen read without the colour: it does not count.
        {"mlterm", {"\x1bP1$r0m\x1b\\", "\x1b[?63;1;2;3;4;7;29c"}, GraphicsMode::sixel,
         ColourDepth::palette256, TerminalAnswers{.attributes = true, .sixel = true}},
        // tmux answers only the attributes, as a VT100 with advanced video; one built with
        // sixels says so.
        {"tmux", {"\x1b[?1;2c"}, GraphicsMode::blocks, ColourDepth::palette256,
         TerminalAnswers{.attributes = true}},
        {"tmux with sixels", {"\x1b[?1;2;4c"}, GraphicsMode::sixel, ColourDepth::palette256,
         TerminalAnswers{.attributes = true, .sixel = true}},
        // Answers that carry something else.
        {"the pen with another colour", {"\x1bP1$r0;38:2::10:20:31m\x1b\\", "\x1b[?62c"},
         GraphicsMode::blocks, ColourDepth::palette256, TerminalAnswers{.attributes = true}},
        {"the pen as a table colour", {"\x1bP1$r0;38:5:234m\x1b\\", "\x1b[?62c"},
         GraphicsMode::blocks, ColourDepth::palette256, TerminalAnswers{.attributes = true}},
        {"the colour as the background", {"\x1bP1$r0;48:2::10:20:30m\x1b\\", "\x1b[?62c"},
         GraphicsMode::blocks, ColourDepth::palette256, TerminalAnswers{.attributes = true}},
        {"another capability", {"\x1bP1+r636f6c6f7273=323536\x1b\\", "\x1b[?62c"},
         GraphicsMode::blocks, ColourDepth::palette256, TerminalAnswers{.attributes = true}},
        {"RGB said unknown with a valid status but another name", {"\x1bP1+r52474200\x1b\\",
                                                                   "\x1b[?62c"},
         GraphicsMode::blocks, ColourDepth::palette256, TerminalAnswers{.attributes = true}},
        {"garbage in a string answer", {"\x1bP1$r\x01\x7f\xff garbage\x1b\\", "\x1b[?62c"},
         GraphicsMode::blocks, ColourDepth::palette256, TerminalAnswers{.attributes = true}},
        {"a string answer cut off by the next answer",
         {"\x1bP1$r0;38:2::10:20", "\x1b[6;16;8t", "\x1b[?62c"}, GraphicsMode::blocks,
         ColourDepth::palette256, TerminalAnswers{.attributes = true, .cell_w = 8, .cell_h = 16}},
        // A terminal that knows the kitty protocol but refuses the image: no use for drawing.
        {"kitty protocol with an error",
         {"\x1b_Gi=31;EINVAL:the image is not usable\x1b\\", "\x1b[?62;c"},
         GraphicsMode::blocks, ColourDepth::palette256, TerminalAnswers{.attributes = true}},
        // A kitty answer for another image id is somebody else's.
        {"kitty answer for another id", {"\x1b_Gi=7;OK\x1b\\", "\x1b[?62;c"},
         GraphicsMode::blocks, ColourDepth::palette256, TerminalAnswers{.attributes = true}},
    };
    // clang-format on
    return rows;
}

// The answers with typed keys around and between them, and the keys alone, in order. One more
// key follows the attributes: after the round everything is a key.
void interleave(const TerminalRow& row, std::string& stream, std::string& keys) {
    // Starts again at 0 for each row, so a row's keys depend on its own answers alone. For the
    // tmux row, with its one answer, the stream is "a", the attributes, ESC, and the expected keys
    // are "a", ESC.
    size_t k = 0;
    for (const std::string& answer : row.answers) {
        // The modulo starts the list over if a row has more answers than there are keys.
        const std::string& key = TYPED[k++ % TYPED.size()];
        stream += key;
        keys += key;
        stream += answer;
    }
    // During the round an ESC at the end of the input is held back, as it may begin an answer.
    // Expecting it among the keys without any wait shows that the probe stops holding bytes once
    // the attributes have come.
    stream += "\x1b";  // a lone ESC after the round
    keys += "\x1b";
}

// Compares field by field with EXPECT, so that one bad split reports all the fields it spoils,
// each with the terminal and the cut in `where`.
void expect_answers(const TerminalAnswers& got, const TerminalAnswers& want,
                    const std::string& where) {
    EXPECT_EQ(got.kitty, want.kitty) << where;
    EXPECT_EQ(got.attributes, want.attributes) << where;
    EXPECT_EQ(got.sixel, want.sixel) << where;
    EXPECT_EQ(got.sgr_direct, want.sgr_direct) << where;
    EXPECT_EQ(got.tcap_rgb, want.tcap_rgb) << where;
    EXPECT_EQ(got.window_w, want.window_w) << where;
    EXPECT_EQ(got.window_h, want.window_h) << where;
    EXPECT_EQ(got.cell_w, want.cell_w) << where;
    EXPECT_EQ(got.cell_h, want.cell_h) << where;
    // No row of terminal_rows() sets these last three, so they check that a first round leaves the
    // register count and the largest image at their defaults.
    EXPECT_EQ(got.color_registers, want.color_registers) << where;
    EXPECT_EQ(got.sixel_max_w, want.sixel_max_w) << where;
    EXPECT_EQ(got.sixel_max_h, want.sixel_max_h) << where;
}

// feed() takes uint8_t while the tests hold std::string. The pointer refers to the string's own
// buffer, so it is good only while the string lives unchanged, and the length has to be passed
// beside it.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The fullest first round under detect. The sixel question is left out because it belongs to a
// second round, after the attributes have shown sixels.
const Questions ALL_FIRST{.kitty = true, .colour = true, .pixels = true};

// A read may end at any byte, and the outcome must not depend on where. A stream of n bytes gives
// 1 + 1 + (n - 1) runs: the tmux row has 1 key byte, 7 of attributes and the final ESC, so 9 bytes
// and 10 runs.
TEST(StartDetection, EveryTerminalSplitAtEveryByteWithKeysBetween) {
    for (const TerminalRow& row : terminal_rows()) {
        std::string stream, want_keys;
        interleave(row, stream, want_keys);
        // Whole, one byte a read, and in two reads split at every position.
        std::vector<std::vector<size_t>> splits = {{}};
        std::vector<size_t> each;
        for (size_t i = 1; i < stream.size(); ++i) each.push_back(i);
        splits.push_back(each);
        for (size_t i = 1; i < stream.size(); ++i) splits.push_back({i});
        for (const std::vector<size_t>& cut : splits) {
            // A new probe for each way of cutting, since a finished one passes everything on as
            // keys.
            StartupProbe probe = StartupProbe::ask(ALL_FIRST);
            std::string keys;
            size_t from = 0;
            // An empty cut skips this loop, and the whole stream goes through the feed after it.
            for (size_t to : cut) {
                probe.feed(bytes(stream) + from, to - from, keys);
                // A sequence of which half has arrived has to sit through this short wait without
                // being handed on as keys.
                probe.elapsed(5, keys);  // well inside the bound between reads
                from = to;
            }
            // The piece after the last cut, which holds at least the final byte. No elapsed()
            // follows, so the round must have ended by its answers and not by the bound.
            probe.feed(bytes(stream) + from, stream.size() - from, keys);
            // The number of cuts tells the three ways apart: 0 is the whole stream, 1 is two
            // reads, more is one byte a read.
            const std::string where = std::string(row.name) + ", reads cut at " +
                                      std::to_string(cut.size()) + " places, first " +
                                      std::to_string(cut.empty() ? 0 : cut[0]);
            // ASSERT, because the answers and keys of an unfinished round mean nothing yet and the
            // checks below would only bury the cause.
            ASSERT_TRUE(probe.done()) << where;
            // The keys must come out in order and unaltered, with no byte of an answer among them.
            EXPECT_EQ(keys, want_keys) << where;
            EXPECT_EQ(choose_graphics(GraphicsRequest::detect, probe.answers()), row.mode) << where;
            EXPECT_EQ(choose_depth(ColourRequest::detect, probe.answers()), row.depth) << where;
            expect_answers(probe.answers(), row.expected, where);
        }
    }
}

// The parser is tested with fixed answers; this test ties the questions to them, so that the id 31
// and the colour 10:20:30 cannot change on one side alone.
TEST(StartDetection, TheQuestionsAskWhatTheParserReads) {
    const std::string all(StartupProbe::ask(ALL_FIRST).query());
    EXPECT_EQ(all.find("\x1b_Gi=31,"), 0u) << "the kitty query comes first, with its id";
    EXPECT_NE(all.find("a=q"), std::string::npos) << "the kitty query only asks";
    EXPECT_NE(all.find("\x1bP+q524742\x1b\\"), std::string::npos) << "RGB by its hex name";
    const size_t set = all.find("\x1b[38:2::10:20:30m");
    const size_t read = all.find("\x1bP$qm\x1b\\");
    // Both must be found before their positions are compared: npos is the largest size_t and would
    // make the comparisons below meaningless.
    ASSERT_NE(set, std::string::npos) << "the probe colour set in the colon form";
    ASSERT_NE(read, std::string::npos) << "the pen read back";
    // Read before it is set, the pen would come back without the probe colour, and such an answer
    // does not count, as the mlterm row shows.
    EXPECT_LT(set, read);
    // The read request is 7 bytes long (ESC P $ q m ESC \), so read + 7 means that the reset
    // follows it at once and nothing can be printed in the probe colour.
    EXPECT_EQ(all.find("\x1b[m", read), read + 7) << "the pen reset after the read";
    EXPECT_NE(all.find("\x1b[14t"), std::string::npos);
    EXPECT_NE(all.find("\x1b[16t"), std::string::npos);
    // A capital S ends each sixel question and occurs nowhere else in the first query, so one
    // character is enough to look for.
    EXPECT_EQ(all.find('S'), std::string::npos) << "no sixel question before the attributes";
    // The request is 3 bytes long, hence size() - 3. Its answer closes the round, so the answer to
    // a question sent after it would be taken for keys.
    EXPECT_EQ(all.rfind("\x1b[c"), all.size() - 3) << "the attributes are asked last";

    const std::string sixel(StartupProbe::ask({.sixel = true}).query());
    // Compared whole, since the order matters: read back before the request, the register count
    // would be the old one.
    EXPECT_EQ(sixel, "\x1b[?1;3;256S\x1b[?1;1;0S\x1b[?2;4;0S\x1b[c")
        << "256 registers first, then read back; the largest image; the attributes";
    // Even with no question set the attributes are asked for, as their answer is what ends a round
    // before the bound.
    EXPECT_EQ(std::string(StartupProbe::ask({}).query()), "\x1b[c");
}

struct TimeoutRow {
    const char* name;
    std::string typed;  // bytes that arrive, no answer among them
    // Passed to elapsed() in one call, so the edge is exact: TIMEOUT_MS - 1 leaves the round open
    // and TIMEOUT_MS closes it.
    int ms;
    bool done;
    // Bytes the probe still holds do not appear here: a lone ESC gives "" just under the bound and
    // ESC at the bound.
    std::string keys;  // keys handed back so far
};

// What is held at the bound is handed on as keys, except inside a string answer already
// recognised: ESC _ Gi=31;O comes out as ESC _ alone, and ESC P 1$r0;38 as ESC P $. That is enough
// for the key decoder to drop the rest of the answer when it arrives late. A shorter start such as
// ESC P 1 may still be typed keys and comes out whole.
TEST(StartDetection, SilentTerminalGetsBlocksAndTheTableAtTheBound) {
    // clang-format off
    const TimeoutRow rows[] = {
        {"nothing, just under the bound", "", StartupProbe::TIMEOUT_MS - 1, false, ""},
        {"nothing, at the bound", "", StartupProbe::TIMEOUT_MS, true, ""},
        {"nothing, long after", "", 5000, true, ""},
        {"typed letters pass at once", "ab", StartupProbe::TIMEOUT_MS - 1, false, "ab"},
        {"a lone ESC is held before the bound", "\x1b", StartupProbe::TIMEOUT_MS - 1, false,
         ""},
        {"a lone ESC is a key at the bound", "\x1b", StartupProbe::TIMEOUT_MS, true, "\x1b"},
        {"Alt+[ is a key at the bound", "x\x1b[", StartupProbe::TIMEOUT_MS, true, "x\x1b["},
        {"Alt+underscore is a key at the bound", "\x1b_", StartupProbe::TIMEOUT_MS, true,
         "\x1b_"},
        {"Alt+Shift+P is a key at the bound", "\x1bP", StartupProbe::TIMEOUT_MS, true, "\x1bP"},
        {"Alt+Shift+P and a digit are keys at the bound", "\x1bP1", StartupProbe::TIMEOUT_MS,
         true, "\x1bP1"},
        {"a cut-off CSI answer goes to the key decoder", "\x1b[4;80",
         StartupProbe::TIMEOUT_MS, true, "\x1b[4;80"},
        {"a cut-off kitty answer: the decoder drops its rest", "k\x1b_Gi=31;O",
         StartupProbe::TIMEOUT_MS, true, "k\x1b_"},
        {"a cut-off DECRQSS answer: the decoder drops its rest", "k\x1bP1$r0;38",
         StartupProbe::TIMEOUT_MS, true, "k\x1bP$"},
        {"a kitty answer cut before its last byte", "k\x1b_Gi=31;OK\x1b",
         StartupProbe::TIMEOUT_MS, true, "k\x1b_\x1b"},
    };
    // clang-format on
    for (const TimeoutRow& r : rows) {
        StartupProbe probe = StartupProbe::ask(ALL_FIRST);
        std::string keys;
        // For the rows with nothing typed this is a feed of zero bytes, which must neither end the
        // round nor produce a key.
        probe.feed(bytes(r.typed), r.typed.size(), keys);
        probe.elapsed(r.ms, keys);
        EXPECT_EQ(probe.done(), r.done) << r.name;
        EXPECT_EQ(keys, r.keys) << r.name;
        // While the round is open there is no choice to check. Once it is over no answer has been
        // read, so the choice must be the one for a silent terminal.
        if (r.done) {
            EXPECT_EQ(choose_graphics(GraphicsRequest::detect, probe.answers()),
                      GraphicsMode::blocks)
                << r.name;
            EXPECT_EQ(choose_depth(ColourRequest::detect, probe.answers()), ColourDepth::palette256)
                << r.name;
            // After the round every byte is a key, answers too.
            std::string later = "\x1b[?62;4c";
            // Drops the keys checked above, so that the comparison covers the late bytes alone.
            // They form a complete attributes answer with sixels, and it must pass through
            // unparsed.
            keys.clear();
            probe.feed(bytes(later), later.size(), keys);
            EXPECT_EQ(keys, later) << r.name;
        }
    }
}

// An answer cut anywhere by the bound: what the probe hands on and the rest, arriving later,
// give the key decoder no key at all; a key typed after the answer still comes through.
TEST(StartDetection, TheRestOfAnAnswerCutByTheBoundNeverBecomesKeys) {
    // One or more of each kind of answer: the kitty query, the colours, the window and cell sizes,
    // the attributes and the registers.
    const std::string answers[] = {
        "\x1b_Gi=31;OK\x1b\\", RGB_KNOWN,       RGB_UNKNOWN,      PEN_ECHOED,       PEN_INVALID,
        "\x1b[4;800;1200t",    "\x1b[6;20;10t", "\x1b[?62;4;22c", "\x1b[?1;0;256S",
    };
    // The cuts run from 1 to size() - 1, so there is at least one byte before the bound and at
    // least one after it.
    for (const std::string& answer : answers)
        for (size_t cut = 1; cut < answer.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(answer) + " cut after " + std::to_string(cut));
            StartupProbe probe = StartupProbe::ask(ALL_FIRST);
            std::string keys;
            probe.feed(bytes(answer), cut, keys);
            // Ends the round with the answer half read; the probe now adds to keys what it hands
            // on of the bytes it held.
            probe.elapsed(StartupProbe::TIMEOUT_MS, keys);
            ASSERT_TRUE(probe.done());
            // The rest is appended directly, since a finished probe passes bytes on unchanged, as
            // the test above checks. The q is the key typed after the answer and shows that the
            // decoder does not stay stuck in the dropped sequence.
            keys += answer.substr(cut) + "q";
            // A new decoder for each cut, because it keeps state from byte to byte and one case
            // must not leak into the next.
            KeyDecoder decoder;
            std::string codes;
            for (char c : keys) {
                // One byte may yield no code or several; feed() returns how many it wrote, and the
                // buffer has the decoder's own maximum.
                uint8_t out[KeyDecoder::MAX_CODES];
                const int n = decoder.feed(static_cast<uint8_t>(c), out);
                codes.append(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
            }
            // An empty string here would mean that the typed key was lost, any other text that a
            // piece of the answer came through as keys.
            EXPECT_EQ(codes, "q");
        }
}

struct RegistersRow {
    const char* name;
    std::string answers;
    // The later of the two register reports counts: in the refused row the first brings status 3
    // and value 0, the second status 0 and 16, and 16 is expected. 0 means that no report came.
    int registers;     // as read back
    // 0 when the terminal refuses or does not answer. That does not rule out sixels: the row with
    // the image refused still ends in GraphicsMode::sixel.
    int max_w, max_h;  // as answered
    // The mode under detect: 256 registers are enough and 255 are not, while 0, no report at all,
    // passes as enough.
    GraphicsMode mode;
};

// The second round: 256 colour registers asked for and read back (xterm as a VT340 starts with
// 16 and grants 256), the largest image.
TEST(StartDetection, TheSixelRoundReadsTheRegistersAndTheLargestImage) {
    // clang-format off
    const RegistersRow rows[] = {
        {"xterm: granted, read back, the largest image",
         "\x1b[?1;0;256S\x1b[?1;0;256S\x1b[?2;0;1000;1000S\x1b[?63;1;2;3;4;6;9;15;16;22;28c",
         256, 1000, 1000, GraphicsMode::sixel},
        {"more than asked for", "\x1b[?1;0;256S\x1b[?1;0;1024S\x1b[?2;0;10000;10000S\x1b[?62;4c",
         1024, 10000, 10000, GraphicsMode::sixel},
        {"refused: 16 remain", "\x1b[?1;3;0S\x1b[?1;0;16S\x1b[?2;0;1000;1000S\x1b[?63;4c", 16,
         1000, 1000, GraphicsMode::blocks},
        {"one short of enough", "\x1b[?1;0;255S\x1b[?1;0;255S\x1b[?63;4c", 255, 0, 0,
         GraphicsMode::blocks},
        {"the largest image refused", "\x1b[?1;0;256S\x1b[?1;0;256S\x1b[?2;1;0S\x1b[?63;4c",
         256, 0, 0, GraphicsMode::sixel},
        {"nothing answered: taken as enough", "\x1b[?63;4c", 0, 0, 0, GraphicsMode::sixel},
    };
    // clang-format on
    for (const RegistersRow& r : rows) {
        StartupProbe probe = StartupProbe::ask({.sixel = true});
        std::string keys;
        // One byte a read, so the reports are also cut at each place inside them.
        for (size_t i = 0; i < r.answers.size(); ++i) probe.feed(bytes(r.answers) + i, 1, keys);
        EXPECT_TRUE(probe.done()) << r.name;
        EXPECT_EQ(keys, "") << r.name;
        EXPECT_EQ(probe.answers().color_registers, r.registers) << r.name;
        EXPECT_EQ(probe.answers().sixel_max_w, r.max_w) << r.name;
        EXPECT_EQ(probe.answers().sixel_max_h, r.max_h) << r.name;
        EXPECT_EQ(choose_graphics(GraphicsRequest::detect, probe.answers()), r.mode) << r.name;
        // Here the register count must not matter: even the row with 16 registers, which gives
        // blocks under detect, keeps sixels.
        EXPECT_EQ(choose_graphics(GraphicsRequest::sixel, probe.answers()), GraphicsMode::sixel)
            << r.name << ": an override is taken as it is";
    }
    // Filled by hand in place of a probe, as a sixel terminal's first round would leave it. The
    // same object is changed between the checks below, so their order matters.
    TerminalAnswers first;
    first.attributes = first.sixel = true;
    EXPECT_TRUE(sixel_round_needed(GraphicsRequest::detect, first));
    EXPECT_FALSE(sixel_round_needed(GraphicsRequest::sixel, first)) << "asked in the first";
    EXPECT_FALSE(sixel_round_needed(GraphicsRequest::blocks, first));
    first.kitty = true;
    EXPECT_FALSE(sixel_round_needed(GraphicsRequest::detect, first)) << "kitty images win";
    // kitty is cleared together with sixel, so that the false below comes from the missing sixels
    // and not from kitty's precedence.
    first.kitty = first.sixel = false;
    EXPECT_FALSE(sixel_round_needed(GraphicsRequest::detect, first)) << "no sixels";
}

struct CellRow {
    const char* name;
    // The window's pixels as the kernel reports them, with 0 for a side it does not know.
    int ws_xpixel, ws_ypixel;
    // 0 stands for an answer that did not come.
    int window_w, window_h, cell_w, cell_h;  // answered
    CellPixels expected;
};

// The first source with both sides wins, and sides from two sources are not mixed. With 1200 by 0
// from the kernel the width is not taken on its own, which would give 1200 / 120 = 10; both sides
// come from the answered window, 960 / 120 = 8 and 800 / 40 = 20.
TEST(StartDetection, CellSizeFromKernelThenWindowThenCell) {
    const CellRow rows[] = {
        {"kernel knows", 1200, 800, 999, 999, 7, 7, {10, 20}},
        {"kernel knows one side only", 1200, 0, 960, 800, 0, 0, {8, 20}},
        {"window answered", 0, 0, 960, 800, 0, 0, {8, 20}},
        {"only the cell answered", 0, 0, 0, 0, 9, 17, {9, 17}},
        {"nothing known", 0, 0, 0, 0, 0, 0, {0, 0}},
    };
    for (const CellRow& r : rows) {
        TerminalAnswers a;
        a.window_w = r.window_w;
        a.window_h = r.window_h;
        a.cell_w = r.cell_w;
        a.cell_h = r.cell_h;
        // The grid is 120 columns by 40 rows throughout. The window sizes that get used divide
        // evenly by it, so rounding is not tested here; an answered cell is taken as it is, not
        // divided.
        CellPixels c = cell_pixels(120, 40, r.ws_xpixel, r.ws_ypixel, a);
        EXPECT_EQ(c.w, r.expected.w) << r.name;
        EXPECT_EQ(c.h, r.expected.h) << r.name;
    }
}

// A terminal on the other end of two socket pairs: typed keys are there before the question;
// each round's answers come when its question (which ends with the attributes request) arrives.
struct FakeTerminal {
    // Index 0 is the program's end, from which it reads keys; index 1 is the terminal's.
    int keys[2] = {-1, -1};
    // The other direction: the program writes its questions to index 0 and the thread reads them
    // from index 1.
    int screen[2] = {-1, -1};
    // The thread appends to this while it runs, so read it through finish(), which joins first;
    // otherwise the two threads race.
    std::string asked;
    std::thread thread;

    // The thread starts last, as it uses both pairs of sockets. It takes `rounds` by copy, so the
    // caller's vector need not outlive the constructor, but it holds `this`, so the object must
    // stay in place until finish().
    explicit FakeTerminal(const std::vector<std::string>& rounds) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, keys), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, screen), 0);
        thread = std::thread([this, rounds] {
            // Rounds answered so far. It keeps a request from being answered twice, although the
            // text is searched from its start after each read.
            size_t answered = 0;
            char buf[4096];
            for (;;) {
                ssize_t n = read(screen[1], buf, sizeof buf);
                // 0 is the hang-up from finish() and a negative number a failed read; either ends
                // the thread.
                if (n <= 0) return;
                asked.append(buf, static_cast<size_t>(n));
                // Counted afresh over all the text so far, because a read may end in the middle of
                // ESC [ c; a search in buf alone would miss a request split between two reads.
                size_t questions = 0;
                for (size_t p = asked.find("\x1b[c"); p != std::string::npos;
                     p = asked.find("\x1b[c", p + 1))
                    ++questions;
                // Stops at the end of `rounds`: a question beyond them gets no answer, which is
                // how a row plays a terminal that falls silent.
                for (; answered < questions && answered < rounds.size(); ++answered)
                    type(rounds[answered]);
            }
        });
    }
    // Hangs up the screen side and returns every byte the program wrote to it.
    std::string finish() {
        // Ends the thread's blocking read, which first gets the bytes already sent, so nothing the
        // program wrote is lost. The descriptor itself stays open for the destructor to close.
        shutdown(screen[0], SHUT_RDWR);
        // The test calls finish() and the destructor calls it again; by then the thread is no
        // longer joinable and the join is skipped.
        if (thread.joinable()) thread.join();
        return asked;
    }
    ~FakeTerminal() {
        // Has to come before the descriptors are closed under the reading thread and before the
        // members go: destroying a std::thread that is still joinable ends the program.
        finish();
        for (int fd : {keys[0], keys[1], screen[0], screen[1]}) close(fd);
    }
    // The test calls this before the questions go out and the thread once they have come, so the
    // two do not write at the same time. An empty string writes nothing and passes, as 0 equals 0.
    void type(const std::string& s) {
        EXPECT_EQ(write(keys[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
};

struct StartRow {
    const char* name;
    Environment env;
    // Columns, rows, then the kernel's pixels: 120, 40, 1200, 800 gives a cell of 10 by 20, while
    // 0, 0 leaves the cell to the answers.
    TermSize size;
    std::string typed;                // keys typed before the question
    // May hold fewer entries than rounds_asked: the row without an answer to the sixel round has
    // one entry and two rounds, the second ended by the bound.
    std::vector<std::string> rounds;  // the terminal's answers (and keys) to each question
    GraphicsMode mode;
    ColourDepth depth;
    // What detect_terminal() hands back of the typed keys. In the rows that ask nothing the typed
    // "a" is not read, so this is empty.
    std::string keys;
    int rounds_asked;  // rounds of questions written: each ends with CSI c
    // Pieces of text that must not occur anywhere in what the program wrote.
    std::vector<std::string> not_asked;
    CellPixels cell;
    // The default serves the rows where no largest image was answered. Rows that send `granted`
    // rely on it too, so they hold only while the constant matches the 1000 by 1000 in that
    // string.
    int max_w = SIXEL_ASSUMED_MAX, max_h = SIXEL_ASSUMED_MAX;
};

// Runs detect_terminal() from end to end over the sockets. Under detect a second round follows
// when the attributes show sixels and kitty images have not won. The rows with an unanswered
// question wait out the real bound, unlike the tests above, which hand the time to elapsed().
TEST(StartDetection, AnswersNeverReachTheKeysAndEachQuestionGoesWhereItBelongs) {
    // The 4 in this list is the sixel attribute, which brings on the second round under detect.
    const std::string da1_vt340 = "\x1b[?63;1;2;3;4;6;9;15;16;22;28c";
    // Answers the sixel questions but not the attributes request. A row has to append the
    // attributes, or the round would run on to the bound.
    const std::string granted = "\x1b[?1;0;256S\x1b[?1;0;256S\x1b[?2;0;1000;1000S";
    const char* tmux = "/tmp/tmux-0/default,1,0";
    // ESC _ G opens the kitty query, ESC P both colour questions, and S ends the sixel ones. They
    // are looked for as plain substrings, so a mark must not occur in a question of another kind.
    const std::string KITTY_Q = "\x1b_G", DCS = "\x1bP", SIXEL_Q = "S";
    // clang-format off
    const StartRow rows[] = {
        {"kitty, pixels from the kernel", {.term = "xterm-kitty"}, {120, 40, 1200, 800}, "j",
         {"\x1b_Gi=31;OK\x1b\\" + RGB_UNKNOWN + PEN_ECHOED + "k\x1b[?62;c"}, GraphicsMode::kitty,
         ColourDepth::truecolor, "jk", 1, {SIXEL_Q}, {10, 20}},
        {"WezTerm: kitty images, so no sixel questions", {.term = "xterm-256color"},
         {120, 40, 1200, 800}, "", {"\x1b_Gi=31;OK\x1b\\" + PEN_INVALID + "\x1b[?65;4;6;18;22c"},
         GraphicsMode::kitty, ColourDepth::palette256, "", 1, {SIXEL_Q}, {10, 20}},
        {"sixel, pixels answered, the largest image read", {.term = "xterm-256color"},
         {100, 50, 0, 0}, "",
         {"\x1b[4;850;900t\x1b[A\x1b[?62;4;22c",
          "\x1b[?1;0;256S\x1b[?1;0;256S\x1b[?2;0;2000;2000S\x1b[?62;4;22c"},
         GraphicsMode::sixel, ColourDepth::palette256, "\x1b[A", 2, {}, {9, 17}, 2000, 2000},
        {"xterm as a VT340 with 16 registers: 256 granted", {.term = "xterm"},
         {120, 40, 960, 680}, "", {PEN_ECHOED + da1_vt340 + "q", granted + da1_vt340},
         GraphicsMode::sixel, ColourDepth::truecolor, "q", 2, {}, {8, 17}},
        {"xterm as a VT340: 256 refused", {.term = "xterm"}, {120, 40, 960, 680}, "",
         {PEN_ECHOED + da1_vt340, "\x1b[?1;3;0S\x1b[?1;0;16S\x1b[?2;0;1000;1000S" + da1_vt340},
         GraphicsMode::blocks, ColourDepth::truecolor, "", 2, {}, {8, 17}},
        {"no answer to the sixel round: enough registers, xterm's largest image",
         {.term = "xterm"}, {120, 40, 960, 680}, "", {da1_vt340}, GraphicsMode::sixel,
         ColourDepth::palette256, "", 2, {}, {8, 17}},
        {"plain terminal", {.term = "xterm"}, {80, 25, 0, 0}, "x", {"\x1b[?64;1;2;6c"},
         GraphicsMode::blocks, ColourDepth::palette256, "x", 1, {SIXEL_Q}, {0, 0}},
        {"silent terminal: the bound", {.term = "xterm"}, {80, 25, 0, 0}, "\x1b", {},
         GraphicsMode::blocks, ColourDepth::palette256, "\x1b", 1, {SIXEL_Q}, {0, 0}},
        {"inside tmux: tmux's sixels, no kitty question", {.term = "tmux-256color", .tmux = tmux},
         {80, 25, 800, 500}, "a", {"\x1b[?1;2;4c", granted + "\x1b[?1;2;4c"},
         GraphicsMode::sixel, ColourDepth::palette256, "a", 2, {KITTY_Q}, {10, 20}},
        {"inside tmux without sixels", {.term = "screen-256color", .tmux = tmux},
         {80, 25, 800, 500}, "", {"\x1b[?1;2c"}, GraphicsMode::blocks, ColourDepth::palette256,
         "", 1, {KITTY_Q, SIXEL_Q}, {10, 20}},
        {"inside GNU screen: nothing asked", {.term = "screen.xterm-256color", .sty = "1.pts-0.h"},
         {80, 25, 800, 500}, "a", {}, GraphicsMode::blocks, ColourDepth::palette256, "", 0, {},
         {10, 20}},
        {"the Linux console: nothing asked, its 16 colours", {.term = "linux"}, {80, 25, 0, 0},
         "a", {}, GraphicsMode::blocks, ColourDepth::ansi16, "", 0, {}, {0, 0}},
        {"COLORTERM: no colour question", {.colorterm = "truecolor", .term = "xterm"},
         {80, 25, 800, 500}, "", {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c"}, GraphicsMode::kitty,
         ColourDepth::truecolor, "", 1, {DCS}, {10, 20}},
        {"colour override: no colour question",
         {.vexora_colours = "256", .colorterm = "truecolor", .term = "xterm"},
         {80, 25, 800, 500}, "", {"\x1b[?62;c"}, GraphicsMode::blocks, ColourDepth::palette256,
         "", 1, {DCS}, {10, 20}},
        {"sixel override, pixels and colours known: only the sixel questions",
         {.vexora_graphics = "sixel", .colorterm = "24bit", .term = "xterm"},
         {80, 25, 800, 500}, "a",
         {"\x1b[?1;0;256S\x1b[?1;0;256S\x1b[?2;0;800;600S\x1b[?62c"}, GraphicsMode::sixel,
         ColourDepth::truecolor, "a", 1, {KITTY_Q, DCS, "t"}, {10, 20}, 800, 600},
        {"kitty override, pixels and colours known: not asked",
         {.vexora_graphics = "kitty", .colorterm = "truecolor", .term = "xterm"},
         {80, 25, 800, 500}, "a", {}, GraphicsMode::kitty, ColourDepth::truecolor, "", 0, {},
         {10, 20}},
        {"kitty override without pixels: asked for them",
         {.vexora_graphics = "kitty", .colorterm = "truecolor", .term = "xterm"},
         {80, 25, 0, 0}, "", {"\x1b[6;16;8t\x1b[?62;c"}, GraphicsMode::kitty,
         ColourDepth::truecolor, "", 1, {KITTY_Q, DCS}, {8, 16}},
    };
    // clang-format on
    for (const StartRow& r : rows) {
        // Declared outside the block, so that they outlive the fake terminal, whose destructor
        // joins the thread and closes the sockets.
        std::string keys, asked;
        StartupFindings found;
        {
            FakeTerminal t(r.rounds);
            // Before detect_terminal() starts, so that these keys lie in the socket ahead of any
            // answer.
            t.type(r.typed);
            found = detect_terminal(t.keys[0], t.screen[0], r.size, r.env, keys);
            // Joins the thread first, so the text is complete when it is copied out.
            asked = t.finish();
        }
        EXPECT_EQ(found.graphics.mode, r.mode) << r.name;
        EXPECT_EQ(found.depth, r.depth) << r.name;
        EXPECT_EQ(keys, r.keys) << r.name;
        // Each round ends with one attributes request, so their number is the number of rounds.
        size_t rounds = 0;
        for (size_t p = asked.find("\x1b[c"); p != std::string::npos;
             p = asked.find("\x1b[c", p + 1))
            ++rounds;
        EXPECT_EQ(static_cast<int>(rounds), r.rounds_asked) << r.name << ": " << asked;
        // Where nothing was asked the text is empty: size() - 3 would wrap round to a huge number
        // and substr() would throw.
        if (r.rounds_asked > 0) {
            EXPECT_EQ(asked.substr(asked.size() - 3), "\x1b[c") << r.name;
        }
        for (const std::string& q : r.not_asked)
            EXPECT_EQ(asked.find(q), std::string::npos) << r.name << ": asked " << q;
        // A window answer gives the height first: ESC [4;850;900t on 100 columns and 50 rows makes
        // a cell of 900 / 100 = 9 by 850 / 50 = 17.
        EXPECT_EQ(found.graphics.cell.w, r.cell.w) << r.name;
        EXPECT_EQ(found.graphics.cell.h, r.cell.h) << r.name;
        EXPECT_EQ(found.graphics.max_w, r.max_w) << r.name;
        EXPECT_EQ(found.graphics.max_h, r.max_h) << r.name;
    }
}

}  // namespace
