// Images in the terminal: the environment's choice, the detection parser on terminals' answers,
// the image layout, and the kitty and sixel encoders checked by decoding what they write.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sixel.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/pc/pc.h"
#include "platform/pc/pixels.h"
#include "platform/term/display.h"
#include "platform/term/image/detect.h"
#include "platform/term/image/image_presenter.h"
#include "platform/term/image/kitty.h"
#include "platform/term/image/layout.h"
#include "platform/term/image/sixel.h"
#include "platform/term/key_decoder.h"
#include "tests/pty_run.h"
#include "tests/support.h"
#include "tests/vt_screen.h"
#include "world/world.h"

using namespace term;
using pc::dac_to_8bit;
using pc::FrameScale;
using testing_support::PREVIEW_S;
using testing_support::set_colour;
using testing_support::set_mode;
using testing_support::START_S;
using testing_support::UPPER_HALF;

namespace {

// ---- The environment ---------------------------------------------------------------------------

struct EnvRow {
    const char* name;
    Environment env;
    GraphicsRequest graphics;
    ColourRequest colour;
    Multiplexer mux;
};

// Three functions read the same environment independently, and each row pins all three results. A
// valid override wins, then GNU screen or the Linux console decide without asking, and otherwise
// the terminal is asked. An override settles only its own matter: sixel inside screen still leaves
// the colours at the 256-colour table.
TEST(StartEnvironment, OverridesThenMultiplexersAndTheConsoleThenQuestions) {
    // The contents of these two values do not matter to the rows, only that they are not empty: a
    // row further down sets TMUX to an empty string and expects no multiplexer.
    const char* in_tmux = "/tmp/tmux-0/default,1,0";
    const char* in_screen = "12345.pts-0.host";
    // Fields a row does not name stay unset, which is not the same as empty. Names are matched
    // whole or up to a separator: "linux-16color" counts as the console and "linuxish" does not,
    // and "xscreen" is not screen.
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
    for (const EnvRow& r : rows) {
        EXPECT_EQ(graphics_request(r.env), r.graphics) << r.name;
        EXPECT_EQ(colour_request(r.env), r.colour) << r.name;
        EXPECT_EQ(multiplexer(r.env), r.mux) << r.name;
    }
}

TEST(StartEnvironment, ErrorDiffusionUnlessAskedForNone) {
    const struct {
        const char* value;
        Dither dither;
    } rows[] = {
        {nullptr, Dither::diffusion},
        {"none", Dither::none},
        {"None", Dither::diffusion},  // as the other overrides, case-sensitive
        {"", Dither::diffusion},
        {"ordered", Dither::diffusion},
    };
    for (const auto& r : rows) {
        Environment env{.term = "tmux-256color"};
        // Set after the initialiser so that the null of the first row means the variable is not
        // there at all.
        env.vexora_dither = r.value;
        // A null value is shown as "unset" in the message, which keeps it apart from the row with
        // the empty string.
        EXPECT_EQ(dither_request(env), r.dither) << (r.value ? r.value : "unset");
    }
}

struct QuestionsRow {
    const char* name;
    GraphicsRequest graphics;
    ColourRequest colour;
    Multiplexer mux;
    // True when the size in pixels is already known without asking the terminal; the pixel
    // question is then left out.
    bool pixels_known;
    Questions expected;
};

// Traces which questions the first round sends for a given request. Inside GNU screen nothing is
// sent, even with an override, and inside tmux the kitty query is left out. With half blocks
// chosen the pixel size is not worth a round of its own, but it is asked for when the colour
// question goes out anyway.
TEST(StartQuestions, EachAskedOnlyWhereItsAnswerIsNeededAndHarmless) {
    using G = GraphicsRequest;
    using C = ColourRequest;
    using M = Multiplexer;
    // Questions not named in the expected value are false, so a row also fails when something is
    // asked that it does not list.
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
const std::vector<std::string> TYPED = {"a",     "\x1b[A", "\x1b[1;5C", "\x1bOP", "\x1bx",
                                        "Q",     "\x1b_q", "\x1b[4~",   "\x1bPq"};

// The answers to the colour questions.
const std::string RGB_UNKNOWN = "\x1bP0+r524742\x1b\\";
// The digit after ESC P is the status: 1 for a capability the terminal knows, 0 as in RGB_UNKNOWN
// for one it does not. The hex name is repeated in the answer and has to match the one asked for.
const std::string RGB_KNOWN = "\x1bP1+r524742=382f382f38\x1b\\";
// Carries the same 10, 20, 30 that the question sets as the pen colour, which shows that the
// terminal kept a direct colour instead of picking one from a table. The empty place between the
// two colons is the colour space.
const std::string PEN_ECHOED = "\x1bP1$r0;38:2::10:20:30m\x1b\\";
// Status 0 means the request was refused, so nothing is learnt about direct colours and the depth
// falls back to the 256-colour table unless another answer says more.
const std::string PEN_INVALID = "\x1bP0$r\x1b\\";

// One terminal as the probe sees it: the answers in order, what the parser must read from them,
// and the two choices made from that. Keeping the raw findings as well as the choices shows
// whether a failure lies in the parsing or in the decision.
struct TerminalRow {
    const char* name;
    std::vector<std::string> answers;  // in the order the terminal sends them, the attributes last
    GraphicsMode mode;                 // chosen from these answers alone
    ColourDepth depth;
    TerminalAnswers expected;
};

const std::vector<TerminalRow>& terminal_rows() {
    // Size answers give the height before the width: "4;800;1200t" is a window 1200 wide and 800
    // high, and "6;20;10t" a cell 10 wide and 20 high. A 4 among the attributes means sixels, as
    // in "?62;4;22c". Fields left out of an expected value must stay at their defaults.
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
    return rows;
}

// The answers with typed keys around and between them, and the keys alone, in order. One more
// key follows the attributes: after the round everything is a key.
void interleave(const TerminalRow& row, std::string& stream, std::string& keys) {
    // Each answer is preceded by one typed key, taken from TYPED in turn; the modulo starts the
    // list again should a row ever have more answers than there are keys. The same key goes into
    // both strings, so the second one is what the probe must hand back.
    size_t k = 0;
    for (const std::string& answer : row.answers) {
        const std::string& key = TYPED[k++ % TYPED.size()];
        stream += key;
        keys += key;
        stream += answer;
    }
    stream += "\x1b";  // a lone ESC after the round
    // The attributes answer has ended the round by then, so this ESC must come through at once
    // although it could start another answer. A probe still holding it back would leave the keys
    // one byte short.
    keys += "\x1b";
}

// Compares field by field, so a failure names the finding that is wrong along with the terminal
// and the place where the reads were cut.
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
    EXPECT_EQ(got.color_registers, want.color_registers) << where;
    EXPECT_EQ(got.sixel_max_w, want.sixel_max_w) << where;
    EXPECT_EQ(got.sixel_max_h, want.sixel_max_h) << where;
}

// Only views the string's bytes: the pointer is good for as long as the string lives and is not
// changed.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The first round with everything still open. Sixel is left out because its questions wait until
// the attributes have shown that the terminal has sixels.
const Questions ALL_FIRST{.kitty = true, .colour = true, .pixels = true};

// Answers may reach the program in pieces of any size, so the result must not depend on where a
// read ends. For a stream of n bytes this makes n + 1 runs: whole, one byte at a time, and split
// in two at each of the n - 1 inner positions. Every run must give the same keys, findings and
// choices.
TEST(StartDetection, EveryTerminalSplitAtEveryByteWithKeysBetween) {
    for (const TerminalRow& row : terminal_rows()) {
        std::string stream, want_keys;
        interleave(row, stream, want_keys);
        // Whole, one byte a read, and in two reads split at every position.
        std::vector<std::vector<size_t>> splits = {{}};
        std::vector<size_t> each;
        // Starts at 1 because a cut at 0 would be an empty first read. Used as one list, these
        // positions deliver the stream byte by byte.
        for (size_t i = 1; i < stream.size(); ++i) each.push_back(i);
        splits.push_back(each);
        for (size_t i = 1; i < stream.size(); ++i) splits.push_back({i});
        for (const std::vector<size_t>& cut : splits) {
            // A probe keeps the state of a half-read answer, so every way of cutting needs a new
            // one.
            StartupProbe probe = StartupProbe::ask(ALL_FIRST);
            std::string keys;
            size_t from = 0;
            for (size_t to : cut) {
                probe.feed(bytes(stream) + from, to - from, keys);
                probe.elapsed(5, keys);  // well inside the bound between reads
                from = to;
            }
            // Delivers what follows the last cut, which for the empty list is the whole stream.
            // The closing ESC is part of it.
            probe.feed(bytes(stream) + from, stream.size() - from, keys);
            const std::string where = std::string(row.name) + ", reads cut at " +
                                      std::to_string(cut.size()) + " places, first " +
                                      std::to_string(cut.empty() ? 0 : cut[0]);
            // Being done has to come from the attributes answer here, since the time that passes
            // between the reads stays below the bound.
            ASSERT_TRUE(probe.done()) << where;
            EXPECT_EQ(keys, want_keys) << where;
            EXPECT_EQ(choose_graphics(GraphicsRequest::detect, probe.answers()), row.mode)
                << where;
            EXPECT_EQ(choose_depth(ColourRequest::detect, probe.answers()), row.depth) << where;
            expect_answers(probe.answers(), row.expected, where);
        }
    }
}

TEST(StartDetection, TheQuestionsAskWhatTheParserReads) {
    // The copy is made while the temporary probe is still alive, so the checks below do not depend
    // on its lifetime.
    const std::string all(StartupProbe::ask(ALL_FIRST).query());
    EXPECT_EQ(all.find("\x1b_Gi=31,"), 0u) << "the kitty query comes first, with its id";
    EXPECT_NE(all.find("a=q"), std::string::npos) << "the kitty query only asks";
    EXPECT_NE(all.find("\x1bP+q524742\x1b\\"), std::string::npos) << "RGB by its hex name";
    const size_t set = all.find("\x1b[38:2::10:20:30m");
    const size_t read = all.find("\x1bP$qm\x1b\\");
    ASSERT_NE(set, std::string::npos) << "the probe colour set in the colon form";
    ASSERT_NE(read, std::string::npos) << "the pen read back";
    // The colour has to be set before the pen is read back, or the answer would describe whatever
    // pen was there before and say nothing about direct colours.
    EXPECT_LT(set, read);
    // The read request is seven bytes long, so the reset must follow it directly. Without the
    // reset, whatever is drawn next would appear in the probe colour.
    EXPECT_EQ(all.find("\x1b[m", read), read + 7) << "the pen reset after the read";
    EXPECT_NE(all.find("\x1b[14t"), std::string::npos);
    EXPECT_NE(all.find("\x1b[16t"), std::string::npos);
    // The sixel questions end in a capital S and nothing else in the first round contains one, so
    // its absence is enough to show that they were not sent.
    EXPECT_EQ(all.find("S"), std::string::npos) << "no sixel question before the attributes";
    // The answer to the attributes request ends the round, so everything asked after it would be
    // answered too late and taken for typing.
    EXPECT_EQ(all.rfind("\x1b[c"), all.size() - 3) << "the attributes are asked last";

    const std::string sixel(StartupProbe::ask({.sixel = true}).query());
    EXPECT_EQ(sixel, "\x1b[?1;3;256S\x1b[?1;1;0S\x1b[?2;4;0S\x1b[c")
        << "256 registers first, then read back; the largest image; the attributes";
    // Even with nothing to find out, the attributes are requested, as the round has no other end
    // than their answer or the bound.
    EXPECT_EQ(std::string(StartupProbe::ask({}).query()), "\x1b[c");
}

struct TimeoutRow {
    const char* name;
    std::string typed;     // bytes that arrive, no answer among them
    // Time passed since the bytes arrived, told to the probe in one step; no real waiting is
    // involved.
    int ms;
    bool done;
    std::string keys;      // keys handed back so far
};

// Covers a terminal that does not answer. Bytes that could begin an answer are held back until the
// bound, then released, and the choices fall to half blocks and the 256-colour table. Bytes that
// cannot begin one pass at once.
TEST(StartDetection, SilentTerminalGetsBlocksAndTheTableAtTheBound) {
    // What is released depends on how far the bytes had got. "ESC P 1" may still be typing and
    // comes back whole, but after "ESC _ G i=31;O" only the opening "ESC _" is handed on: it puts
    // the key decoder into its string state, so that the rest of the answer, arriving later, is
    // swallowed there.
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
    for (const TimeoutRow& r : rows) {
        StartupProbe probe = StartupProbe::ask(ALL_FIRST);
        std::string keys;
        probe.feed(bytes(r.typed), r.typed.size(), keys);
        // Time is reported after the bytes, so that what is still held at the bound is judged by
        // its age. At one millisecond less the same bytes stay inside the probe.
        probe.elapsed(r.ms, keys);
        EXPECT_EQ(probe.done(), r.done) << r.name;
        EXPECT_EQ(keys, r.keys) << r.name;
        if (r.done) {
            EXPECT_EQ(choose_graphics(GraphicsRequest::detect, probe.answers()),
                      GraphicsMode::blocks)
                << r.name;
            EXPECT_EQ(choose_depth(ColourRequest::detect, probe.answers()),
                      ColourDepth::palette256)
                << r.name;
            // After the round every byte is a key, answers too.
            std::string later = "\x1b[?62;4c";
            // Emptied so that the comparison sees just the bytes fed after the end of the round.
            keys.clear();
            // A late attributes answer with the sixel flag must go through unread: the choice has
            // been made, and the key decoder has to deal with it from here on.
            probe.feed(bytes(later), later.size(), keys);
            EXPECT_EQ(keys, later) << r.name;
        }
    }
}

// An answer cut anywhere by the bound: what the probe hands on and the rest, arriving later,
// give the key decoder no key at all; a key typed after the answer still comes through.
TEST(StartDetection, TheRestOfAnAnswerCutByTheBoundNeverBecomesKeys) {
    // One answer of each kind the probe can ask for, including a colour register answer from the
    // sixel round, so each way of beginning an answer meets the bound at each inner position.
    const std::string answers[] = {
        "\x1b_Gi=31;OK\x1b\\", RGB_KNOWN, RGB_UNKNOWN, PEN_ECHOED, PEN_INVALID,
        "\x1b[4;800;1200t", "\x1b[6;20;10t", "\x1b[?62;4;22c", "\x1b[?1;0;256S",
    };
    for (const std::string& answer : answers)
        for (size_t cut = 1; cut < answer.size(); ++cut) {
            // The string is printed with its control bytes escaped; written raw, it would act on
            // the terminal showing the test's output.
            SCOPED_TRACE(testing::PrintToString(answer) + " cut after " + std::to_string(cut));
            StartupProbe probe = StartupProbe::ask(ALL_FIRST);
            std::string keys;
            probe.feed(bytes(answer), cut, keys);
            probe.elapsed(StartupProbe::TIMEOUT_MS, keys);
            ASSERT_TRUE(probe.done());
            // Joins what the probe let go with the part that arrives after the bound, as the key
            // decoder would see them. The final "q" shows that the decoder has found the end of
            // the answer and takes keys again.
            keys += answer.substr(cut) + "q";
            // One decoder for the whole sequence, since it has to remember between bytes that it
            // is inside an answer. Cut after one byte, for example, it gets the ESC from the probe
            // and the rest of the introducer from the late bytes.
            KeyDecoder decoder;
            std::string codes;
            for (char c : keys) {
                // One byte can release several codes, so the buffer is sized by the decoder's own
                // limit.
                uint8_t out[KeyDecoder::MAX_CODES];
                const int n = decoder.feed(static_cast<uint8_t>(c), out);
                codes.append(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
            }
            EXPECT_EQ(codes, "q");
        }
}

struct RegistersRow {
    const char* name;
    std::string answers;
    int registers;     // as read back
    int max_w, max_h;  // as answered
    GraphicsMode mode;
};

// The second round: 256 colour registers asked for and read back (xterm as a VT340 starts with
// 16 and grants 256), the largest image.
TEST(StartDetection, TheSixelRoundReadsTheRegistersAndTheLargestImage) {
    // The last register answer counts: the first reply is for the request to set 256, the second
    // for reading the number back. So "refused, then 16" gives 16 and half blocks, while 256 or
    // more gives sixels. A count of 0 means no answer and is taken as enough; 255 is one too few.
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
    for (const RegistersRow& r : rows) {
        StartupProbe probe = StartupProbe::ask({.sixel = true});
        std::string keys;
        // Fed one byte at a time, so each answer has to be put together across reads here as well.
        for (size_t i = 0; i < r.answers.size(); ++i) probe.feed(bytes(r.answers) + i, 1, keys);
        EXPECT_TRUE(probe.done()) << r.name;
        EXPECT_EQ(keys, "") << r.name;
        EXPECT_EQ(probe.answers().color_registers, r.registers) << r.name;
        EXPECT_EQ(probe.answers().sixel_max_w, r.max_w) << r.name;
        EXPECT_EQ(probe.answers().sixel_max_h, r.max_h) << r.name;
        EXPECT_EQ(choose_graphics(GraphicsRequest::detect, probe.answers()), r.mode) << r.name;
        // With the override, even 16 registers do not lead back to half blocks: what was asked for
        // explicitly is not weighed against the answers.
        EXPECT_EQ(choose_graphics(GraphicsRequest::sixel, probe.answers()), GraphicsMode::sixel)
            << r.name << ": an override is taken as it is";
    }
    TerminalAnswers first;
    // The second round is needed in just one case: the choice is left to detection, sixels are
    // reported and kitty images are not. The checks that follow start from that case and break one
    // condition at a time.
    first.attributes = first.sixel = true;
    EXPECT_TRUE(sixel_round_needed(GraphicsRequest::detect, first));
    EXPECT_FALSE(sixel_round_needed(GraphicsRequest::sixel, first)) << "asked in the first";
    EXPECT_FALSE(sixel_round_needed(GraphicsRequest::blocks, first));
    first.kitty = true;
    EXPECT_FALSE(sixel_round_needed(GraphicsRequest::detect, first)) << "kitty images win";
    // Both flags go together, so the last check sees a terminal without any image protocol rather
    // than one where kitty wins.
    first.kitty = first.sixel = false;
    EXPECT_FALSE(sixel_round_needed(GraphicsRequest::detect, first)) << "no sixels";
}

struct CellRow {
    const char* name;
    // The window's size in pixels as the kernel tells it; 0 means that side is not known.
    int ws_xpixel, ws_ypixel;
    int window_w, window_h, cell_w, cell_h;  // answered
    CellPixels expected;
};

TEST(StartDetection, CellSizeFromKernelThenWindowThenCell) {
    // The window is 120 by 40 cells in each row. 1200 by 800 pixels from the kernel give 10 by 20,
    // and the answered sizes are ignored. With one kernel side missing, the other is not used
    // either: the answered 960 by 800 gives 8 by 20, not 10 by 20.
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
        CellPixels c = cell_pixels(120, 40, r.ws_xpixel, r.ws_ypixel, a);
        EXPECT_EQ(c.w, r.expected.w) << r.name;
        EXPECT_EQ(c.h, r.expected.h) << r.name;
    }
}

// ---- Layout ------------------------------------------------------------------------------------

struct LayoutRow {
    const char* name;
    // Size of the window in cells, of a cell in pixels, and the largest image the terminal takes;
    // 0 for a largest side means there is no limit.
    int cols, rows, cell_w, cell_h, max_w, max_h;
    // True where the image must keep off the bottom row of the window.
    bool spare_last_row;
    bool fits;
    FrameScale scale;
    // Top left cell of the image, counted from 1 as the cursor commands do, and the number of
    // cells it covers, a partly covered cell counting as a whole one.
    int col, row, covered_cols, covered_rows;
};

TEST(GraphicsLayout, LargestWholeScaleCentredInCells) {
    // First row: the window has 1200 by 800 pixels, three times 320x200 is 960x600 and four times
    // would be 1280 wide. 960x600 covers 96 by 30 cells, leaving 24 columns and 10 rows; half of
    // each goes before the image, so it starts at column 13, row 6. With an odd rest the smaller
    // half goes first.
    const LayoutRow rows[] = {
        {"120x40 of 10x20: three times", 120, 40, 10, 20, 0, 0, false, true, {3, 1}, 13, 6, 96,
         30},
        {"same, bottom row spared: still centred", 120, 40, 10, 20, 0, 0, true, true, {3, 1}, 13,
         6, 96, 30},
        {"only the spared row left over", 120, 31, 10, 20, 0, 0, true, true, {3, 1}, 13, 1, 96,
         30},
        {"two rows over, one above", 120, 32, 10, 20, 0, 0, true, true, {3, 1}, 13, 2, 96, 30},
        {"cells not dividing the image", 100, 30, 9, 17, 0, 0, false, true, {2, 1}, 15, 4, 72,
         24},
        {"exactly 640x400: twice", 64, 20, 10, 20, 0, 0, false, true, {2, 1}, 1, 1, 64, 20},
        {"one pixel short of twice", 64, 20, 10, 20, 639, 0, false, true, {1, 1}, 17, 6, 32,
         10},
        {"exactly 320x200: once", 32, 10, 10, 20, 0, 0, false, true, {1, 1}, 1, 1, 32, 10},
        {"one row of pixels short: sampled by 2", 32, 10, 10, 20, 0, 199, false, true, {1, 2}, 9,
         3, 16, 5},
        {"200x60 of 8x16 would take four times; xterm's bound gives three", 200, 60, 8, 16,
         1000, 1000, true, true, {3, 1}, 41, 12, 120, 38},
        {"a sixel bound of 1000x1000", 300, 100, 10, 20, 1000, 1000, false, true, {3, 1}, 103,
         36, 96, 30},
        {"tiny window: sampled further", 10, 4, 8, 16, 0, 0, false, true, {1, 4}, 1, 1, 10, 4},
        {"cell size unknown", 120, 40, 0, 0, 0, 0, false, false, {1, 1}, 1, 1, 0, 0},
        {"no rows left when sparing one", 120, 1, 10, 20, 0, 0, true, false, {1, 1}, 1, 1, 0, 0},
        {"a forged cell of 999999x999999: unknown", 80, 25, 999999, 999999, 0, 0, false, false,
         {1, 1}, 1, 1, 0, 0},
        {"80x25 cells in 65535x65535 pixels: unknown", 80, 25, 65535 / 80, 65535 / 25, 0, 0, false,
         false, {1, 1}, 1, 1, 0, 0},
        {"cells of the largest size still believed", 80, 25, 96, 172, 0, 0, false, true, {21, 1},
         6, 1, 70, 25},
        {"one pixel wider than that: unknown", 80, 25, 97, 172, 0, 0, false, false, {1, 1}, 1, 1,
         0, 0},
        {"65535x65535 cells of 10x20: the largest screen's scale", 65535, 65535, 10, 20, 0, 0,
         false, true, {21, 1}, 32432, 32663, 672, 210},
    };
    for (const LayoutRow& r : rows) {
        ImageLayout l =
            image_layout(r.cols, r.rows, r.cell_w, r.cell_h, r.max_w, r.max_h, r.spare_last_row);
        EXPECT_EQ(l.fits, r.fits) << r.name;
        // Without a fit there is no image, so its scale and place are not compared.
        if (!l.fits) continue;
        EXPECT_EQ(l.scale.up, r.scale.up) << r.name;
        EXPECT_EQ(l.scale.down, r.scale.down) << r.name;
        EXPECT_EQ(l.col, r.col) << r.name;
        EXPECT_EQ(l.row, r.row) << r.name;
        EXPECT_EQ(l.cols, r.covered_cols) << r.name;
        EXPECT_EQ(l.rows, r.covered_rows) << r.name;
        // The image stays inside the window (and the terminal's bound).
        EXPECT_LE(l.scale.width(), r.cols * r.cell_w) << r.name;
        // Holds even for absurd window sizes: with 65535 by 65535 cells the scale stops at 21,
        // which is 6720 by 4200 pixels. Without that bound the image, and the memory for it, would
        // grow with whatever size was claimed.
        EXPECT_LE(l.scale.width(), LARGEST_SCREEN_W) << r.name;
        EXPECT_LE(l.scale.height(), LARGEST_SCREEN_H) << r.name;
        // The column counts from 1, so one is taken off before adding the width to get the last
        // column covered.
        EXPECT_LE(l.col - 1 + l.cols, r.cols) << r.name;
        EXPECT_LE(l.row - 1 + l.rows, r.rows - (r.spare_last_row ? 1 : 0)) << r.name;
        // 0 stands for no limit, so comparing with it would fail every image.
        if (r.max_w > 0) {
            EXPECT_LE(l.scale.width(), r.max_w) << r.name;
        }
        if (r.max_h > 0) {
            EXPECT_LE(l.scale.height(), r.max_h) << r.name;
        }
    }
}

// ---- Encoders ----------------------------------------------------------------------------------

// A screen with long runs (RLE), noise (every colour), a gradient, and colour-table entries that
// repeat a colour (which a sixel palette shares).
struct Screen {
    // One colour-table index per pixel, row after row.
    uint8_t frame[pc::FRAME_BYTES];
    // Red, green and blue of each index in the adapter's six-bit range, 0 to 63, not yet widened
    // to eight bits.
    uint8_t dac[256][3];
};

Screen make_screen() {
    Screen s{};
    for (int i = 0; i < 256; ++i) {
        // (i & 63, i >> 2) tells every index apart.
        s.dac[i][0] = static_cast<uint8_t>(i & 63);
        // Red holds the low six bits of the index and green the high six, so two indices never
        // share both: 6 gives (6, 1) and 70 gives (6, 17). A wrong index therefore shows up as a
        // wrong colour.
        s.dac[i][1] = static_cast<uint8_t>(i >> 2);
        s.dac[i][2] = static_cast<uint8_t>((i * 5) & 63);
    }
    // The last 16 entries repeat the colours of the first 16, leaving 240 different colours in 256
    // entries. An encoder that spent a register on every index instead of every colour would be
    // caught by the sixel test.
    for (int i = 240; i < 256; ++i)
        for (int c = 0; c < 3; ++c) s.dac[i][c] = s.dac[i - 240][c];
    // A fixed start value gives the same noise in each run, and unsigned arithmetic wraps without
    // undefined behaviour.
    uint32_t noise = 12345;
    for (int y = 0; y < pc::GFX_H; ++y)
        for (int x = 0; x < pc::GFX_W; ++x) {
            uint8_t v;
            if (y < 60) {
                // Runs of 40 equal pixels, eight to a line, with the pattern changing every 20
                // lines: pixel (85, 25) gets 2 + 8 * 1 = 10.
                v = static_cast<uint8_t>(x / 40 + 8 * (y / 20));
            } else if (y < 130) {
                noise = noise * 1103515245u + 12345u;
                // Takes the top byte, because the low bits of such a generator repeat after a
                // short period.
                v = static_cast<uint8_t>(noise >> 24);
            } else {
                // A diagonal gradient: neighbours differ by one, so there are no runs at all, and
                // the value wraps after 255.
                v = static_cast<uint8_t>(x + y);
            }
            s.frame[y * pc::GFX_W + x] = v;
        }
    return s;
}

// The frame pixel shown at (x, y) of the image at `scale`.
uint8_t source_pixel(const Screen& s, FrameScale scale, int x, int y) {
    // An enlarged image repeats each frame pixel, a reduced one skips: at three times, x = 7 shows
    // frame column 2; sampled by 2, it shows column 14. This must follow the encoders' rule, as it
    // is what their output is compared with.
    if (scale.up > 1) return s.frame[(y / scale.up) * pc::GFX_W + x / scale.up];
    return s.frame[(y * scale.down) * pc::GFX_W + x * scale.down];
}

std::vector<uint8_t> base64_decode(const std::string& in) {
    // Maps a character to its six bits, or to -1 for anything outside the alphabet, which the
    // caller reports as a failure instead of skipping.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        // Padding ends the data. A padded chunk in the middle of a stream would thus cut the image
        // short, and the decompression in decode_kitty would report it.
        if (c == '=') break;
        int v = value(c);
        if (v < 0) {
            ADD_FAILURE() << "not base64: " << static_cast<int>(c);
            return {};
        }
        // Four characters make three bytes: the bit count runs 6, 12, 10 and 8, and a byte is
        // taken off each time it reaches 8. Older bits are shifted out at the top of the
        // accumulator, and the cast at the output drops those still above the byte.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

// One kitty escape sequence: its keys and its payload.
struct KittyCommand {
    // Control keys by name, as text. The callers look them up with at(), so a missing key ends the
    // test instead of passing as an empty value.
    std::map<std::string, std::string> keys;
    std::string payload;
};

// Takes a stream apart into its commands and fails on anything between them, so the callers know
// that the encoder wrote nothing but complete sequences.
std::vector<KittyCommand> split_kitty(std::string_view s) {
    std::vector<KittyCommand> out;
    while (!s.empty()) {
        if (s.substr(0, 3) != "\x1b_G") {
            ADD_FAILURE() << "stray bytes between the commands";
            return out;
        }
        // The payload is base64 and the keys are plain text, so neither can contain an ESC: the
        // first terminator found belongs to this command.
        size_t end = s.find("\x1b\\");
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "a command without its end";
            return out;
        }
        std::string_view body = s.substr(3, end - 3);
        size_t semi = body.find(';');
        // Without a semicolon the position is npos and the whole body is control keys, as in a
        // delete command, which has no payload.
        std::string_view control = body.substr(0, semi);
        KittyCommand cmd;
        if (semi != std::string_view::npos) cmd.payload = std::string(body.substr(semi + 1));
        while (!control.empty()) {
            size_t comma = control.find(',');
            std::string_view kv = control.substr(0, comma);
            size_t eq = kv.find('=');
            cmd.keys[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
            // The test for npos is needed because npos + 1 wraps to 0: the last pair would be cut
            // from its own start and the loop would not end.
            control = comma == std::string_view::npos ? "" : control.substr(comma + 1);
        }
        out.push_back(cmd);
        s.remove_prefix(end + 2);
    }
    return out;
}

// Decodes the image a kitty command stream transmits; checks the protocol's framing on the way.
std::vector<uint8_t> decode_kitty(std::string_view stream, int w, int h, const std::string& where) {
    std::vector<KittyCommand> cmds = split_kitty(stream);
    if (cmds.empty()) {
        ADD_FAILURE() << where << ": no command";
        return {};
    }
    // Only the first command describes the image: transmit and show at once, 24-bit colour,
    // zlib-compressed, with size and id. The commands after it may carry nothing but the marker
    // for more data.
    const auto& first = cmds[0].keys;
    EXPECT_EQ(first.at("a"), "T") << where;
    EXPECT_EQ(first.at("f"), "24") << where;
    EXPECT_EQ(first.at("o"), "z") << where;
    EXPECT_EQ(first.at("q"), "2") << where << ": the terminal must not answer";
    EXPECT_EQ(first.at("i"), std::to_string(KittyEncoder::IMAGE_ID)) << where;
    EXPECT_EQ(first.at("s"), std::to_string(w)) << where;
    EXPECT_EQ(first.at("v"), std::to_string(h)) << where;
    std::string b64;
    for (size_t c = 0; c < cmds.size(); ++c) {
        const bool last = c + 1 == cmds.size();
        // 1 says that more chunks follow, 0 that this is the last. A wrong marker would leave the
        // terminal waiting for data or make it end the image early.
        EXPECT_EQ(cmds[c].keys.at("m"), last ? "0" : "1") << where << ", chunk " << c;
        if (c > 0) {
            EXPECT_EQ(cmds[c].keys.size(), 1u) << where << ": later chunks carry only m";
        }
        EXPECT_LE(cmds[c].payload.size(), KittyEncoder::CHUNK) << where << ", chunk " << c;
        // Four characters stand for three whole bytes, so chunks with a multiple of four can be
        // joined, as below, or decoded one by one with the same result.
        EXPECT_EQ(cmds[c].payload.size() % 4, 0u) << where << ", chunk " << c;
        b64 += cmds[c].payload;
    }
    std::vector<uint8_t> z = base64_decode(b64);
    // One byte more than the image should need, so that data one byte too long comes back with a
    // size the caller can see is wrong. Still longer data does not fit and makes uncompress report
    // an error.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3 + 1);
    uLongf size = rgb.size();
    EXPECT_EQ(uncompress(rgb.data(), &size, z.data(), z.size()), Z_OK) << where;
    // Cut down to what was really decompressed, which is the size the callers compare with width
    // times height times 3.
    rgb.resize(size);
    return rgb;
}

const FrameScale SCALES[] = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {1, 3}};

std::string scale_name(FrameScale s) {
    return s.up > 1 ? "scale " + std::to_string(s.up) : "sampled by " + std::to_string(s.down);
}

TEST(KittyEncoding, PayloadDecodesToTheFramesColours) {
    const Screen screen = make_screen();
    // One encoder for all scales, as buffers left over from a larger image must not leak into a
    // smaller one.
    KittyEncoder encoder;
    // Largest first, so the smaller ones reuse the grown buffers.
    for (FrameScale scale : {FrameScale{3, 1}, FrameScale{1, 1}, FrameScale{2, 1},
                             FrameScale{1, 2}, FrameScale{1, 3}}) {
        const std::string where = scale_name(scale);
        const int w = scale.width(), h = scale.height();
        std::vector<uint8_t> rgb =
            decode_kitty(encoder.encode(screen.frame, screen.dac, scale), w, h, where);
        // Stops the test here if the size is wrong, because the loop below reads the pixels
        // without checking the bounds.
        ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3) << where;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* want = screen.dac[source_pixel(screen, scale, x, y)];
                const uint8_t* got = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                // Each wrong channel is counted but just the first five are reported, so a broken
                // encoder does not flood the output with hundreds of thousands of lines.
                for (int c = 0; c < 3; ++c)
                    if (got[c] != dac_to_8bit(want[c]) && wrong++ < 5)
                        ADD_FAILURE() << where << ": pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0) << where;
    }
}

TEST(KittyEncoding, ColourTableChangeShowsInTheNextImage) {
    Screen screen = make_screen();
    KittyEncoder encoder;
    // The result is not used: this first image lets the encoder keep whatever it keeps of the old
    // colour table.
    encoder.encode(screen.frame, screen.dac, {1, 1});
    // The first pixel shows entry 0, which is black, and gets full red while the frame's bytes
    // stay the same. An encoder still using the old table would give 0 where 255, the widened 63,
    // is expected.
    screen.dac[screen.frame[0]][0] = 63;
    screen.dac[screen.frame[0]][1] = 0;
    std::vector<uint8_t> rgb =
        decode_kitty(encoder.encode(screen.frame, screen.dac, {1, 1}), 320, 200, "second");
    ASSERT_GE(rgb.size(), 3u);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
}

TEST(KittyEncoding, DeleteRemovesOurImageWithoutAnswer) {
    std::vector<KittyCommand> cmds = split_kitty(KittyEncoder::delete_command());
    // A single command is enough to remove the image, and split_kitty has already made sure that
    // it is properly closed.
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].keys.at("a"), "d");
    EXPECT_EQ(cmds[0].keys.at("d"), "I") << "placements and the stored image both go";
    EXPECT_EQ(cmds[0].keys.at("i"), std::to_string(KittyEncoder::IMAGE_ID));
    EXPECT_EQ(cmds[0].keys.at("q"), "2");
}

// A sixel image decoded by libsixel: register per pixel and the registers' colours.
struct DecodedSixel {
    int w = 0, h = 0, ncolors = 0;
    // One register number a pixel, row after row, w of them to a row.
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // 3 bytes a register
};

DecodedSixel decode_sixel(std::string_view stream) {
    DecodedSixel out;
    sixel_allocator_t* allocator = nullptr;
    // The decoder allocates its results with this allocator, so it has to exist first and has to
    // be the one that frees them.
    if (SIXEL_FAILED(sixel_allocator_new(&allocator, nullptr, nullptr, nullptr, nullptr))) {
        ADD_FAILURE() << "no libsixel allocator";
        return out;
    }
    // Copied because the decoder takes a pointer to bytes it may change, and the view's bytes are
    // constant.
    std::vector<unsigned char> in(stream.begin(), stream.end());
    unsigned char* pixels = nullptr;
    unsigned char* palette = nullptr;
    SIXELSTATUS status = sixel_decode_raw(in.data(), static_cast<int>(in.size()), &pixels, &out.w,
                                          &out.h, &palette, &out.ncolors, allocator);
    EXPECT_FALSE(SIXEL_FAILED(status)) << "libsixel could not decode the image";
    if (!SIXEL_FAILED(status)) {
        // The results are copied into vectors before libsixel's own buffers are freed below; the
        // returned struct owns everything it points to.
        out.pixels.assign(pixels, pixels + static_cast<size_t>(out.w) * out.h);
        out.palette.assign(palette, palette + static_cast<size_t>(out.ncolors) * 3);
    }
    sixel_allocator_free(allocator, pixels);
    sixel_allocator_free(allocator, palette);
    // Comes last, since the two buffers above are freed through this allocator.
    sixel_allocator_unref(allocator);
    return out;
}

// Packs three six-bit channels into one number that can be used as a map key: (1, 2, 3) becomes
// 4096 + 128 + 3 = 4227. Entries of the same colour get the same key whatever their index.
int colour_key(const uint8_t* c) { return ((c[0] & 63) << 12) | ((c[1] & 63) << 6) | (c[2] & 63); }

TEST(SixelEncoding, LibsixelDecodesTheFramesPixels) {
    const Screen screen = make_screen();
    SixelEncoder encoder;
    for (FrameScale scale : {FrameScale{2, 1}, FrameScale{1, 1}, FrameScale{3, 1},
                             FrameScale{1, 2}, FrameScale{1, 3}}) {
        const std::string where = scale_name(scale);
        const std::string_view stream = encoder.encode(screen.frame, screen.dac, scale);
        DecodedSixel d = decode_sixel(stream);
        ASSERT_EQ(d.w, scale.width()) << where;
        // libsixel counts the last band whole even where its bottom rows are left out.
        ASSERT_GE(d.h, scale.height()) << where;
        // Sixels come in bands of six rows. 200 rows need 34 bands, which cover 204, so the
        // decoded height may be up to five rows more than the image's.
        ASSERT_LT(d.h, scale.height() + 6) << where;

        // Every pixel: the register's colour is the table's colour, as close as per cent allow;
        // one register per distinct colour, and pixels of one colour share it.
        std::map<int, int> reg_of_colour, colour_of_reg;
        int wrong = 0;
        for (int y = 0; y < scale.height(); ++y)
            for (int x = 0; x < d.w; ++x) {
                const uint8_t* want = screen.dac[source_pixel(screen, scale, x, y)];
                const int reg = d.pixels[static_cast<size_t>(y) * d.w + x];
                const int key = colour_key(want);
                // A register outside the palette is wrong at once, and the loop's condition then
                // keeps the colour comparison from reading past the palette's end.
                bool ok = reg < d.ncolors;
                for (int c = 0; c < 3 && ok; ++c)
                    ok = std::abs(int{d.palette[reg * 3 + c]} - int{dac_to_8bit(want[c])}) <= 1;
                // emplace stores a pair only at its first appearance and otherwise returns what is
                // there. With a map in each direction, a second register for a colour and a second
                // colour for a register are both caught.
                auto [r_it, r_new] = reg_of_colour.emplace(key, reg);
                auto [c_it, c_new] = colour_of_reg.emplace(reg, key);
                ok = ok && r_it->second == reg && c_it->second == key;
                if (!ok && wrong++ < 5)
                    ADD_FAILURE() << where << ": pixel " << x << "," << y << " register " << reg
                                  << " has " << int{d.palette[reg * 3]} << ","
                                  << int{d.palette[reg * 3 + 1]} << ","
                                  << int{d.palette[reg * 3 + 2]} << " for "
                                  << int{dac_to_8bit(want[0])} << ","
                                  << int{dac_to_8bit(want[1])} << ","
                                  << int{dac_to_8bit(want[2])};
            }
        EXPECT_EQ(wrong, 0) << where;

        // The palette holds only the colours in use, each once.
        size_t defined = 0;
        for (size_t p = stream.find('#'); p != std::string_view::npos; p = stream.find('#', p + 1)) {
            size_t q = p + 1;
            while (q < stream.size() && stream[q] >= '0' && stream[q] <= '9') ++q;
            // A '#' with a number selects a register; followed by ";2;" it defines the register's
            // colour. Only definitions are counted, as a register in use is selected again and
            // again.
            if (stream.substr(q, 3) == ";2;") ++defined;
        }
        EXPECT_EQ(defined, reg_of_colour.size()) << where;
    }
}

TEST(SixelEncoding, RunsOfOneColourAreShort) {
    Screen screen = make_screen();
    // One colour over the whole frame is the best case for run lengths, so the size of the output
    // shows whether runs are used at all.
    for (uint8_t& p : screen.frame) p = 7;
    SixelEncoder encoder;
    for (FrameScale scale : {FrameScale{1, 1}, FrameScale{3, 1}}) {
        // At the frame's own size the limit is 34 bands of 12 bytes plus 64, or 472 bytes; at
        // three times it is 101 bands, or 1276 bytes. Written pixel by pixel, a single band would
        // already take 320 bytes or more.
        const std::string_view stream = encoder.encode(screen.frame, screen.dac, scale);
        // One register, and per band one run: a few bytes each.
        EXPECT_LT(stream.size(), static_cast<size_t>(scale.height() / 6 + 1) * 12 + 64)
            << scale_name(scale);
        DecodedSixel d = decode_sixel(stream);
        ASSERT_EQ(d.w, scale.width());
        ASSERT_GE(d.h, scale.height());
        // Goes as far as the image's own height: the decoder may add rows below it to fill the
        // last band, and nothing is claimed about those.
        for (size_t i = 0; i < static_cast<size_t>(d.w) * scale.height(); ++i)
            ASSERT_EQ(d.pixels[i], d.pixels[0]);
    }
}

}  // namespace

// ---- The presenter and the start-up question, on the front end ---------------------------------

namespace {

using term::Display;
using term::TermSize;

// Drives a Display with an ImagePresenter straight from the adapter's frame and colour table,
// without a terminal. Each test looks at the bytes of one present after another, so what counts is
// the order of the changes: the display remembers what it showed last.
class ImageScreenPresent : public testing_support::Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        graphics_mode();
        for (int i = 0; i < 256; ++i)
            set_colour(i, i & 63, i >> 2, (i * 5) & 63);
        // Neighbouring pixels differ by 7 and each line is shifted against the one above, so an
        // image with a wrong offset or line length does not compare equal by chance.
        for (int i = 0; i < pc::FRAME_BYTES; ++i) scrptr[i] = static_cast<uint8_t>(i * 7 + i / 320);
    }
    static void graphics_mode() { set_mode(pc::MODE_GRAPHICS); }
    // The cell size given here is the one found at start-up. It holds as long as the TermSize has
    // no pixels of its own; once a resize brings them, the size worked out from the window takes
    // its place.
    static std::unique_ptr<Display> display(GraphicsMode mode, CellPixels cell, TermSize size) {
        GraphicsSetup setup;
        setup.mode = mode;
        setup.cell = cell;
        auto d = std::make_unique<Display>(
            ColourDepth::truecolor,
            std::make_unique<ImagePresenter>(setup, Capabilities{ColourDepth::truecolor, Charset::utf8, {}}));
        // The size has to be known before the first render, which works out the image's scale and
        // place from it.
        d->resize(size);
        return d;
    }
    // A present as the front end makes it after a key, when the screens may have changed.
    static std::string present(Display& d) {
        pc::push_key(' ');
        pc::getch();
        // Copied, so that the bytes of this present can still be examined after the next render.
        return std::string(d.render(pc::adapter()));
    }
};

using term::ColourDepth;

// The row comes first and both count from 1, the other way round from the x, y order used for
// pixels.
std::string move_to(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The kitty image in a present, decoded, as RGB bytes.
std::vector<uint8_t> kitty_image_in(const std::string& out, FrameScale scale) {
    size_t start = out.find("\x1b_Ga=T");
    if (start == std::string::npos) return {};
    // The image may be split over several commands, so it runs from the one that starts it to the
    // end of the last one in the output. This expects no other kitty command after the image; a
    // delete comes before it.
    size_t end = out.rfind("\x1b_G");
    end = out.find("\x1b\\", end) + 2;
    return decode_kitty(std::string_view(out).substr(start, end - start), scale.width(),
                        scale.height(), "present");
}

std::vector<uint8_t> expected_rgb(FrameScale scale) {
    const pc::Adapter& a = pc::adapter();
    // Worked out from the adapter as it is at the time of the call, so it has to be called after
    // the pixel or colour change whose result is checked.
    std::vector<uint8_t> rgb;
    for (int y = 0; y < scale.height(); ++y)
        for (int x = 0; x < scale.width(); ++x) {
            const int sx = scale.up > 1 ? x / scale.up : x * scale.down;
            const int sy = scale.up > 1 ? y / scale.up : y * scale.down;
            for (int c = 0; c < 3; ++c)
                rgb.push_back(dac_to_8bit(a.dac[a.frame[sy * pc::GFX_W + sx]][c]));
        }
    return rgb;
}

TEST_F(ImageScreenPresent, KittyImageOnlyWhenSomethingChangedAndDeletedBeforeANewSize) {
    const std::string del(KittyEncoder::delete_command());
    // The pixels in the TermSize are 0, so the cell of 10 by 20 counts: three times the frame
    // covers 96 by 30 cells and starts at row 6, column 13.
    auto d = display(GraphicsMode::kitty, {10, 20}, TermSize{120, 40, 0, 0});

    // First: the text screen's cells cleared, the image at its cell, three times the size.
    std::string out = present(*d);
    EXPECT_FALSE(has(out, del)) << "nothing to delete yet";
    ASSERT_TRUE(has(out, term::CLEAR_SCREEN));
    EXPECT_LT(out.find(term::CLEAR_SCREEN), out.find(move_to(6, 13) + "\x1b_G"));
    EXPECT_EQ(kitty_image_in(out, {3, 1}), expected_rgb({3, 1}));

    EXPECT_EQ(present(*d), "") << "nothing changed, nothing sent";

    // Flipping bits is sure to change the pixel whatever value it had.
    scrptr[5] ^= 0xff;
    out = present(*d);
    EXPECT_FALSE(has(out, del)) << "the same id replaces the image";
    EXPECT_FALSE(has(out, term::CLEAR_SCREEN));
    EXPECT_EQ(kitty_image_in(out, {3, 1}), expected_rgb({3, 1})) << "a pixel changed";

    // Touches only the colour table, the frame's bytes stay the same, so a display that compared
    // just the frame would send nothing here.
    set_colour(scrptr[5], 1, 2, 3);
    out = present(*d);
    EXPECT_EQ(kitty_image_in(out, {3, 1}), expected_rgb({3, 1})) << "a colour changed";

    // A smaller window: the old image goes before anything else, then the new one, twice the size.
    d->resize(TermSize{80, 25, 0, 0});
    out = present(*d);
    ASSERT_TRUE(has(out, del));
    EXPECT_LT(out.find(del), out.find(term::CLEAR_SCREEN));
    EXPECT_LT(out.find(term::CLEAR_SCREEN), out.find(move_to(3, 9) + "\x1b_G"));
    EXPECT_EQ(kitty_image_in(out, {2, 1}), expected_rgb({2, 1}));

    // Too small for the settings screen: the notice in place of the picture, the image gone.
    d->resize(TermSize{70, 25, 0, 0});
    out = present(*d);
    EXPECT_TRUE(has(out, del));
    EXPECT_FALSE(has(out, "\x1b_Ga=T"));
    EXPECT_TRUE(has(out, "at least 80x25")) << out;
    d->resize(TermSize{80, 25, 0, 0});
    out = present(*d);
    EXPECT_EQ(kitty_image_in(out, {2, 1}), expected_rgb({2, 1})) << "the picture once it fits";

    // Back to text: the image deleted before the text screen is drawn.
    set_mode(pc::MODE_TEXT);
    out = present(*d);
    ASSERT_TRUE(has(out, del));
    EXPECT_LT(out.find(del), out.find(term::CLEAR_SCREEN));
    // A second present without any change shows that the display has noted the deletion and does
    // not repeat it.
    out = present(*d);
    EXPECT_FALSE(has(out, del)) << "deleted once";

    // And into graphics again: a new image, nothing left to delete.
    graphics_mode();
    out = present(*d);
    EXPECT_FALSE(has(out, del));
    EXPECT_TRUE(has(out, "\x1b_Ga=T"));
}

TEST_F(ImageScreenPresent, SixelScreenClearedBeneathOnlyWhenTheSizeChanges) {
    auto d = display(GraphicsMode::sixel, {9, 17}, TermSize{120, 40, 0, 0});
    std::string out = present(*d);
    // 39 usable rows of 17 pixels: 663, three times 200 fits, in 36 rows, centred in the 40 with
    // two above; 960 pixels in 107 columns of 9.
    const std::string at = move_to(3, 7) + "\x1bP";
    ASSERT_TRUE(has(out, at));
    EXPECT_LT(out.find(term::CLEAR_SCREEN), out.find(at));
    // The decoder is given the output from the image's first byte on, without the cursor command
    // before it.
    DecodedSixel img = decode_sixel(out.substr(out.find("\x1bP")));
    EXPECT_EQ(img.w, 960);

    EXPECT_EQ(present(*d), "");
    // One changed bit in a single pixel is enough to need a new image, since the whole picture is
    // sent each time.
    scrptr[100] ^= 1;
    out = present(*d);
    EXPECT_TRUE(has(out, at));
    EXPECT_FALSE(has(out, term::CLEAR_SCREEN)) << "the new image covers the old one";

    d->resize(TermSize{120, 40, 1200, 800});  // the kernel's pixels take over: 10x20 cells
    out = present(*d);
    // The new cell size moves the image from row 3, column 7 to row 6, column 13. Parts of the old
    // one would stay visible around it, which is why the screen is cleared first.
    EXPECT_LT(out.find(term::CLEAR_SCREEN), out.find(move_to(6, 13) + "\x1bP"));
}

TEST_F(ImageScreenPresent, UnknownCellSizeKeepsTheHalfBlocks) {
    // Without a cell size the pixels of the window are unknown, so no scale can be chosen even
    // though the terminal could show images.
    auto d = display(GraphicsMode::kitty, {0, 0}, TermSize{160, 100, 0, 0});
    std::string out = present(*d);
    EXPECT_FALSE(has(out, "\x1b_G"));
    EXPECT_TRUE(has(out, UPPER_HALF));
    // 1600 pixels over 160 columns and 2000 over 100 rows give cells of 10 by 20, so the same
    // display can change over to images while running.
    d->resize(TermSize{160, 100, 1600, 2000});  // now the kernel knows
    out = present(*d);
    EXPECT_TRUE(has(out, "\x1b_Ga=T"));
}

// A terminal on the other end of two socket pairs: typed keys are there before the question;
// each round's answers come when its question (which ends with the attributes request) arrives.
struct FakeTerminal {
    // In both pairs end 0 belongs to the program under test and end 1 to the terminal played here.
    int keys[2] = {-1, -1};
    int screen[2] = {-1, -1};
    // Written by the thread while it runs, so it may be read by the test only after finish() has
    // joined the thread.
    std::string asked;
    std::thread thread;

    explicit FakeTerminal(std::vector<std::string> rounds) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, keys), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, screen), 0);
        // Started after both socket pairs exist. The answers are captured by copy, so the caller's
        // list does not have to outlive the thread.
        thread = std::thread([this, rounds] {
            size_t answered = 0;
            char buf[4096];
            for (;;) {
                // Blocks until the program writes something. A result of 0, which the shutdown in
                // finish() brings about, is what ends the thread.
                ssize_t n = read(screen[1], buf, sizeof buf);
                if (n <= 0) return;
                asked.append(buf, static_cast<size_t>(n));
                size_t questions = 0;
                // Counted over everything received so far, not just the last read, because a
                // request may be split between two reads and would then be missed.
                for (size_t p = asked.find("\x1b[c"); p != std::string::npos;
                     p = asked.find("\x1b[c", p + 1))
                    ++questions;
                // Sends one answer for each request not answered yet. When the list is used up the
                // terminal stays silent, which is how rows with fewer answers than rounds test the
                // bound.
                for (; answered < questions && answered < rounds.size(); ++answered) type(rounds[answered]);
            }
        });
    }
    // Hangs up the screen side and returns every byte the program wrote to it.
    std::string finish() {
        // A shutdown wakes the thread out of its blocking read. The descriptors themselves are
        // closed only in the destructor, once nobody uses them.
        shutdown(screen[0], SHUT_RDWR);
        // The test calls finish() itself and the destructor calls it once more; the check makes
        // the second call harmless.
        if (thread.joinable()) thread.join();
        return asked;
    }
    ~FakeTerminal() {
        finish();
        for (int fd : {keys[0], keys[1], screen[0], screen[1]}) close(fd);
    }
    void type(const std::string& s) {
        EXPECT_EQ(write(keys[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
};

struct StartRow {
    const char* name;
    Environment env;
    TermSize size;
    std::string typed;                // keys typed before the question
    std::vector<std::string> rounds;  // the terminal's answers (and keys) to each question
    GraphicsMode mode;
    ColourDepth depth;
    // What must be handed back as typing. It stays empty where nothing is asked, even if something
    // was typed.
    std::string keys;
    int rounds_asked;                 // rounds of questions written: each ends with CSI c
    // Pieces of text that must not occur anywhere in what was written to the terminal.
    std::vector<std::string> not_asked;
    CellPixels cell;
    // What is assumed when the terminal has not told its largest image; rows give other numbers
    // only where it answers.
    int max_w = SIXEL_ASSUMED_MAX, max_h = SIXEL_ASSUMED_MAX;
};

// Runs the whole start-up exchange over real descriptors: the environment picks the questions, the
// answers decide whether a sixel round follows, and typed bytes are sorted out on the way. The
// number of requests for the attributes tells how many rounds took place.
TEST(StartDetection, AnswersNeverReachTheKeysAndEachQuestionGoesWhereItBelongs) {
    const std::string da1_vt340 = "\x1b[?63;1;2;3;4;6;9;15;16;22;28c";
    const std::string granted = "\x1b[?1;0;256S\x1b[?1;0;256S\x1b[?2;0;1000;1000S";
    const char* tmux = "/tmp/tmux-0/default,1,0";
    // Short marks that tell the questions apart: kitty's introducer, the one of the two colour
    // questions, and the final S that only the sixel questions have. The pixel questions are
    // recognised by their "t".
    const std::string KITTY_Q = "\x1b_G", DCS = "\x1bP", SIXEL_Q = "S";
    // In the row with 100 by 50 cells and no kernel pixels, the answered window of 900 by 850
    // gives cells of 9 by 17. In the rows where nothing is asked, the "a" typed before is not read
    // at all and stays in the descriptor for the front end, hence the empty keys.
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
    for (const StartRow& r : rows) {
        std::string keys, asked;
        StartupFindings found;
        {
            FakeTerminal t(r.rounds);
            t.type(r.typed);
            found = detect_terminal(t.keys[0], t.screen[0], r.size, r.env, keys);
            // Taken after detection has returned and with the thread joined, so the text is
            // complete and no longer changes.
            asked = t.finish();
        }
        EXPECT_EQ(found.graphics.mode, r.mode) << r.name;
        EXPECT_EQ(found.depth, r.depth) << r.name;
        EXPECT_EQ(keys, r.keys) << r.name;
        size_t rounds = 0;
        for (size_t p = asked.find("\x1b[c"); p != std::string::npos; p = asked.find("\x1b[c", p + 1))
            ++rounds;
        EXPECT_EQ(static_cast<int>(rounds), r.rounds_asked) << r.name << ": " << asked;
        if (r.rounds_asked > 0) {
            // The last thing written must be a request for the attributes, as a question after it
            // would have its answer arrive among the keys.
            EXPECT_EQ(asked.substr(asked.size() - 3), "\x1b[c") << r.name;
        }
        for (const std::string& q : r.not_asked)
            EXPECT_EQ(asked.find(q), std::string::npos) << r.name << ": asked " << q;
        EXPECT_EQ(found.graphics.cell.w, r.cell.w) << r.name;
        EXPECT_EQ(found.graphics.cell.h, r.cell.h) << r.name;
        EXPECT_EQ(found.graphics.max_w, r.max_w) << r.name;
        EXPECT_EQ(found.graphics.max_h, r.max_h) << r.name;
    }
}

}  // namespace

// ---- The real program under a pseudo-terminal ---------------------------------------------------

namespace {

using testing_support::PtyRun;
using testing_support::RunOptions;

// The program in a pseudo-terminal of a size in cells and pixels; the test plays the terminal,
// reading the raw bytes the program writes and answering or typing.
RunOptions image_run(int cols, int rows, int xpixel, int ypixel, const char* graphics,
                     const char* term, bool shell = false) {
    // The cell size follows from the two sizes, such as 1200 by 800 pixels in 120 by 40 cells for
    // cells of 10 by 20. Pixels of 0 leave the program to ask, and a null for the graphics sets no
    // override.
    RunOptions o;
    o.cols = cols;
    o.rows = rows;
    o.xpixel = xpixel;
    o.ypixel = ypixel;
    o.graphics = graphics;
    o.term = term;
    o.shell = shell;
    return o;
}

// Reads until `needle` appears at or after `from` in the raw output: its position, or npos.
size_t wait_for(PtyRun& run, std::string_view needle, size_t from, double seconds) {
    // The parsed screen the run offers is ignored: image data and the order of the commands show
    // only in the raw bytes.
    run.wait_for([&](const testing_support::VtScreen&) {
        return run.output().find(needle, from) != std::string::npos;
    }, seconds);
    // Searched again after the wait, so a wait that ran out of time returns npos. The position
    // found can be passed on as the start of the next search, which is how the tests prove an
    // order.
    return run.output().find(needle, from);
}

const std::string LEAVE = "\x1b[?1049l";
// Matches the start of an image and neither the query nor a delete command, which carry another
// action.
const std::string KITTY_IMAGE = "\x1b_Ga=T";
const std::string SIXEL_IMAGE = "\x1bP0;1;0q";

TEST(ImageTerminalRun, AnswersAndKeysTypedDuringDetectionKeepApart) {
    RunOptions o = image_run(120, 40, 1200, 800, nullptr, "xterm-kitty");
    // Turns off the answer the test harness would give to the request for the attributes.
    o.attributes = "";  // the test answers, in pieces
    PtyRun run(o);
    ASSERT_NE(wait_for(run, "\x1b[c", 0, START_S), std::string::npos) << "no question asked";
    // The kitty answer in two writes, SPACE typed between it and the attributes.
    run.send("\x1b_Gi=31;");
    // A short pause makes it likely that the program reads the two halves separately.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.send("OK\x1b\\");
    run.send(" ");
    run.send("\x1b[?62;c");
    const size_t image = wait_for(run, KITTY_IMAGE, 0, PREVIEW_S);
    ASSERT_NE(image, std::string::npos) << "SPACE did not reach the program";
    // Searches backwards from the image, so the title has to have been drawn before it.
    EXPECT_NE(run.output().rfind("VEX ORA", image), std::string::npos) << "settings screen first";
    // Back on the settings screen: had the answers reached the keys, "?62;c" would have moved
    // the sun to 2, and "I", "O", "K" of the kitty answer would have changed the heights.
    run.send(" ");
    const size_t del = wait_for(run, KittyEncoder::delete_command(), image, START_S);
    ASSERT_NE(del, std::string::npos) << "the image stayed on the settings screen";
    ASSERT_NE(wait_for(run, "Keypad", del, START_S), std::string::npos);
    // Gives a wrongly accepted key the time to change the screen before the values are checked.
    run.settle(300);
    testing_support::VtScreen vt(120, 40);
    // A new screen fed from just behind the delete command shows the redrawn settings alone, with
    // no image data in it.
    vt.feed(std::string_view(run.output()).substr(del + KittyEncoder::delete_command().size()));
    EXPECT_TRUE(vt.contains("Position of Sun (1-9) - 1 (Keypad)"));
    EXPECT_TRUE(vt.contains("Minimum Height (I/K) - 2000 ft"));
    EXPECT_TRUE(vt.contains("Maximum Height (O/L) - 14000 ft"));
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
}

// Answers whose rest comes 300 ms after their start, past the questions' deadline and a key
// sequence's timeout: the rest is dropped, never taken for keys (a letter, or ESC that quits).
TEST(ImageTerminalRun, AnAnswerSplitAcrossTheDeadlineNeverBecomesKeys) {
    const struct {
        const char* name;
        std::string first, rest;
        // Pause between the two parts, long enough for the first part to be judged on its own.
        int later_ms;
    } rows[] = {
        {"kitty, cut in its body", "\x1b_Gi=31;O", "K\x1b\\\x1b[?62;c", 300},
        {"kitty, its ESC alone", "\x1b", "_Gi=31;OK\x1b\\\x1b[?62;c", 300},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RunOptions o = image_run(120, 40, 0, 0, nullptr, "xterm-256color");
        // Without COLORTERM, and with no pixel size from the kernel, the questions go out in full,
        // so the program is waiting for several answers when the first part arrives.
        o.colorterm = nullptr;
        o.args = {"--record", "s.txt"};  // every key the program reads
        PtyRun run(o);
        ASSERT_NE(wait_for(run, "\x1b[c", 0, START_S), std::string::npos) << "no question asked";
        // The first part may be as little as one ESC, which by itself is also the key that quits.
        // That makes it the hardest case to keep apart.
        run.send(r.first);
        std::this_thread::sleep_for(std::chrono::milliseconds(r.later_ms));
        run.send(r.rest);
        ASSERT_NE(wait_for(run, "Keypad", 0, START_S), std::string::npos);
        // A long quiet time, so that a byte held back somewhere would have come out as a key
        // before the check that the program still runs.
        run.settle(1500);
        ASSERT_TRUE(run.running()) << "the answer quit the program";
        // An ordinary key followed by ESC: both must arrive, which shows that the dropped answer
        // did not swallow any typing after it.
        run.send("w\x1b");
        ASSERT_TRUE(run.wait_exit(START_S));
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
        // The keys read: the two typed, nothing else.
        std::istringstream session(run.file("s.txt"));
        std::string line;
        std::vector<std::string> codes;
        std::getline(session, line);  // the header
        while (std::getline(session, line)) codes.push_back(line.substr(line.find(' ') + 1));
        // Each recorded line ends in the key's code after a space: 119 is 'w' and 27 is ESC. Any
        // further entry would be a piece of the answer that was taken for a key.
        EXPECT_EQ(codes, (std::vector<std::string>{"119", "27"})) << testing::PrintToString(codes);
    }
}

struct EndingRow {
    const char* name;
    // Brings about the end of the run, by typing or by a signal sent from outside.
    std::function<void(PtyRun&)> end;
    int signal;  // the signal the program dies of, 0 for a normal exit
};

// A terminal that answers late (busy starting up, or on a loaded machine) still gets its
// images: the program waits for the attributes, which end every round, up to the bound. One
// that answers nothing gets the half blocks once the bound has passed. Either way the keys typed
// while the program waited all arrive, in order: "2" then "9" leaves the sun at 9, and SPACE
// shows the preview.
TEST(ImageTerminalRun, DetectionWaitsForALateAnswerAndKeepsTheKeysTypedMeanwhile) {
    using Clock = std::chrono::steady_clock;
    const std::string da1_vt340 = "\x1b[?63;1;2;3;4;6;9;15;16;22;28c";
    struct Row {
        const char* name;
        const char* term;
        int delay_ms;                     // before each round's answer
        std::vector<std::string> rounds;  // the answers, one per round asked; none: silent
        std::string shown;                // what the preview begins with
    };
    const Row rows[] = {
        {"kitty after 500 ms", "xterm-kitty", 500, {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c"}, KITTY_IMAGE},
        {"kitty after 1.5 s", "xterm-kitty", 1500, {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c"},
         KITTY_IMAGE},
        {"sixels after 1.5 s in each round", "xterm", 1500,
         {da1_vt340, "\x1b[?1;0;256S\x1b[?1;0;256S\x1b[?2;0;1000;1000S" + da1_vt340},
         SIXEL_IMAGE},
        {"silent: the half blocks after the bound", "xterm-kitty", 0, {}, UPPER_HALF},
    };
    for (const Row& r : rows) {
        RunOptions o = image_run(120, 40, 1200, 800, nullptr, r.term);
        // The harness keeps quiet, so the delays of the row are the only source of answers.
        o.attributes = "";  // the row's terminal answers
        PtyRun run(o);
        size_t asked = wait_for(run, "\x1b[c", 0, START_S);
        ASSERT_NE(asked, std::string::npos) << r.name << ": no question asked";
        // Taken once the question has been seen, so the time the program needs to start does not
        // count as waiting.
        const Clock::time_point first_asked = Clock::now();
        // Typed while the program is still waiting for its answers. The digits come in an order
        // that shows: were they swapped, the sun would end at 2.
        run.send("29 ");
        for (size_t round = 0; round < r.rounds.size(); ++round) {
            if (round > 0) {
                // Starts three bytes on, behind the previous request, or the same one would be
                // found again and the second answer sent too early.
                asked = wait_for(run, "\x1b[c", asked + 3, START_S);
                ASSERT_NE(asked, std::string::npos) << r.name << ": no round " << round + 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
            run.send(r.rounds[round]);
        }
        // The settings screen follows the end of the detection, so its first appearance marks when
        // the waiting was over.
        const size_t settings = wait_for(run, "VEX ORA", asked, START_S);
        ASSERT_NE(settings, std::string::npos) << r.name;
        const double waited =
            std::chrono::duration<double>(Clock::now() - first_asked).count();
        if (r.rounds.empty()) {
            // The whole bound, and not much more: a terminal that never answers is not waited
            // for beyond it.
            EXPECT_GE(waited, StartupProbe::TIMEOUT_MS / 1000.0 - 0.05) << r.name;
            // A generous upper limit, so that a slow machine does not fail the test; what it
            // catches is a program that waits without end.
            EXPECT_LT(waited, StartupProbe::TIMEOUT_MS / 1000.0 + 10) << r.name;
        }
        // Whichever of the three ways to show the preview comes first.
        auto shown = [&] {
            std::string first;
            size_t at = std::string::npos;
            for (const std::string& kind : {KITTY_IMAGE, SIXEL_IMAGE, std::string(UPPER_HALF)}) {
                const size_t p = run.output().find(kind, settings);
                // npos is the largest value there is, so a kind that does not occur cannot win,
                // and of those that do the earliest is kept.
                if (p < at) {
                    at = p;
                    first = kind;
                }
            }
            return first;
        };
        run.wait_for([&](const testing_support::VtScreen&) { return !shown().empty(); },
                     PREVIEW_S);
        ASSERT_EQ(shown(), r.shown) << r.name;
        const size_t preview = run.output().find(r.shown, settings);
        // Back on the settings screen, drawn afresh from a cleared screen; its sun line is
        // whole once "Keypad)" has come.
        run.send(" ");
        const size_t sun = wait_for(run, "Keypad)", preview, START_S);
        ASSERT_NE(sun, std::string::npos) << r.name;
        // The last clearing before the sun line must lie behind the preview; otherwise the line
        // belongs to the settings screen from before it.
        const size_t redrawn = run.output().rfind(term::CLEAR_SCREEN, sun);
        ASSERT_TRUE(redrawn != std::string::npos && redrawn > preview) << r.name;
        testing_support::VtScreen vt(120, 40);
        // Ends right after "Keypad)", which is seven bytes long, so the screen is judged by a
        // complete sun line and not by a half-drawn one.
        vt.feed(std::string_view(run.output()).substr(redrawn, sun + 7 - redrawn));
        EXPECT_TRUE(vt.contains("Position of Sun (1-9) - 9 (Keypad)")) << r.name;
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(START_S)) << r.name;
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << r.name;
    }
}

TEST(ImageTerminalRun, EveryWayOutTakesTheKittyImageAway) {
    // The ways out go through different code: a normal quit, a key that turns into SIGINT, a
    // request to terminate and a fault signal. The image has to be gone after each of them, as the
    // terminal keeps it independently of the text.
    const EndingRow rows[] = {
        {"ESC", [](PtyRun& r) { r.send("\x1b"); }, 0},
        {"Ctrl+C", [](PtyRun& r) { r.send("\x03"); }, SIGINT},
        {"SIGTERM", [](PtyRun& r) { r.signal(SIGTERM); }, SIGTERM},
        {"a crash", [](PtyRun& r) { r.signal(SIGSEGV); }, SIGSEGV},
    };
    for (const EndingRow& r : rows) {
        // With the kitty override and the pixel size given, the image does not depend on any
        // answer, so the row tests nothing but the ending.
        PtyRun run(image_run(120, 40, 1200, 800, "kitty", "xterm-256color"));
        ASSERT_NE(wait_for(run, "VEX ORA", 0, START_S), std::string::npos) << r.name;
        EXPECT_EQ(run.output().find("\x1b_Gi=31"), std::string::npos)
            << r.name << ": the override with the pixels known asks nothing";
        run.send(" ");
        const size_t image = wait_for(run, KITTY_IMAGE, 0, PREVIEW_S);
        ASSERT_NE(image, std::string::npos) << r.name;
        r.end(run);
        ASSERT_TRUE(run.wait_exit(START_S)) << r.name;
        if (r.signal == 0) {
            EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << r.name;
        } else {
            // The program has to die of the signal itself after tidying up, so that a shell or
            // parent process sees the true cause instead of an ordinary exit code.
            EXPECT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == r.signal) << r.name;
        }
        const size_t del = run.output().find(KittyEncoder::delete_command(), image);
        ASSERT_NE(del, std::string::npos) << r.name << ": the image stayed";
        // The delete command must come before the terminal is switched back from the alternate
        // screen, not after it.
        EXPECT_LT(del, run.output().rfind(LEAVE)) << r.name;
    }
}

// Sizes no screen has, forged in an answer or told by the kernel: the run draws, takes its keys
// and ends as always, in little memory, the preview in half blocks where the cells are not real.
struct HostileSizeRow {
    const char* name;
    int cols, rows, xpixel, ypixel;
    const char* graphics;
    std::string answers;  // sent once the questions are out ("" where nothing is asked)
    bool resize_huge;     // after the first preview: 160x50 cells of 65535x65535 pixels
    bool image;           // the first preview is a kitty image
};

// Claimed sizes feed the layout and the buffers, so a size without limits could ask for enormous
// amounts of memory. Each row gives such a size by a different way: an answered cell, an answered
// window, the kernel at the start, or a later resize.
TEST(ImageTerminalRun, SizesNoScreenHasLeaveTheHalfBlocksAndLittleMemory) {
    const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
    const HostileSizeRow rows[] = {
        {"kitty, then a cell of 999999x999999", 80, 25, 0, 0, nullptr,
         kitty_ok + "\x1b[6;999999;999999t\x1b[?62;c", false, false},
        {"kitty, then a window of 999999x999999", 80, 25, 0, 0, nullptr,
         kitty_ok + "\x1b[4;999999;999999t\x1b[?62;c", false, false},
        {"sixel, then a cell of 999999x999999", 80, 25, 0, 0, "sixel",
         "\x1b[6;999999;999999t\x1b[?62;4c", false, false},
        {"80x25 cells of 65535x65535 pixels, kitty", 80, 25, 65535, 65535, "kitty", "", false,
         false},
        {"65535x65535 cells, half blocks", 65535, 65535, 0, 0, "blocks", "", false, false},
        {"kitty, then a resize to 160x50 cells of 65535x65535 pixels", 120, 40, 1200, 800,
         "kitty", "", true, true},
    };
    for (const HostileSizeRow& r : rows) {
        RunOptions o = image_run(r.cols, r.rows, r.xpixel, r.ypixel, r.graphics, "xterm-256color");
        o.colorterm = nullptr;
        // Fixes the colour depth in advance, so no colour question is asked and the rows differ
        // only in their sizes.
        o.colours = "24bit";
        // The test's own model of the screen is kept small: with 65535 by 65535 cells it would
        // itself need more memory than the run is allowed.
        o.vt_cols = std::min(r.cols, 200);
        o.vt_rows = std::min(r.rows, 60);
        PtyRun run(o);
        // Rows without answers have everything they need given by the kernel and the overrides, so
        // there is no question to wait for.
        if (!r.answers.empty()) {
            ASSERT_NE(wait_for(run, "\x1b[c", 0, START_S), std::string::npos) << r.name;
            run.send(r.answers);
        }
        ASSERT_NE(wait_for(run, "VEX ORA", 0, START_S), std::string::npos) << r.name;
        // Marks the end of the output so far; the preview is searched for from here on.
        const size_t settings = run.output().size();
        run.send(" ");
        const std::string preview = r.image ? KITTY_IMAGE : std::string(UPPER_HALF);
        size_t shown = wait_for(run, preview, settings, PREVIEW_S);
        ASSERT_NE(shown, std::string::npos) << r.name;
        if (r.resize_huge) {
            run.settle(200);
            // Noted before the resize, so that the half blocks found afterwards belong to the new
            // size.
            const size_t before = run.output().size();
            run.resize(160, 50, 65535, 65535);
            shown = wait_for(run, UPPER_HALF, before, PREVIEW_S);
            ASSERT_NE(shown, std::string::npos) << r.name << ": no half blocks after the resize";
        }
        run.settle(300);
        // Where an image was right at first, only the output after the resize is searched; in the
        // other rows the whole preview must be free of images.
        EXPECT_EQ(run.output().find(KITTY_IMAGE, r.image ? shown : settings), std::string::npos)
            << r.name << ": an image in cells that cannot be real";
        // The peak is measured in kilobytes, which makes the limit 400 megabytes for the whole
        // run.
        EXPECT_LT(run.peak_kb(), 400 * 1024) << r.name;
        run.send("\x1b");
        ASSERT_TRUE(run.wait_exit(PREVIEW_S)) << r.name;
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << r.name;
        EXPECT_NE(run.output().find("Thank you for using"), std::string::npos) << r.name;
    }
}

TEST(ImageTerminalRun, SuspendTakesTheImageAwayAndFgBringsItBack) {
    // Ctrl+Z stops only a job of a job-control shell.
    PtyRun run(image_run(120, 40, 1200, 800, "kitty", "xterm-256color", true));
    // The shell's prompt has to be there before the program's name is typed.
    ASSERT_NE(wait_for(run, "$ ", 0, START_S), std::string::npos);
    run.send(std::string(VEXORA_PROGRAM) + "\r");
    ASSERT_NE(wait_for(run, "VEX ORA", 0, START_S), std::string::npos);
    run.send(" ");
    const size_t image = wait_for(run, KITTY_IMAGE, 0, PREVIEW_S);
    ASSERT_NE(image, std::string::npos);
    run.send("\x1a");  // Ctrl+Z
    // Searched for as one string: the delete command must be followed directly by leaving the
    // screen, so the image is gone before the shell's text comes back.
    const size_t del =
        wait_for(run, std::string(KittyEncoder::delete_command()).append(term::LEAVE_SCREEN),
                     image, START_S);
    ASSERT_NE(del, std::string::npos) << "suspended with the image on the screen";
    ASSERT_NE(wait_for(run, "$ ", del, START_S), std::string::npos) << "no prompt after Ctrl+Z";
    run.send("fg\r");
    // Starts behind the deletion, so this has to be a newly sent image and not the one from before
    // the suspension.
    const size_t back = wait_for(run, KITTY_IMAGE, del, START_S);
    EXPECT_NE(back, std::string::npos) << "no image after fg";
    run.send("\x1b");
    ASSERT_NE(wait_for(run, "Thank you", back, START_S), std::string::npos);
    // The run was started with the shell, so the run ends only when the shell does; ending the
    // program alone is not enough.
    run.send("exit\r");
    ASSERT_TRUE(run.wait_exit(START_S));
}

TEST(ImageTerminalRun, SixelResizeClearsBeneathTheNewImage) {
    // 1080 by 680 pixels in 120 by 40 cells give cells of 9 by 17. With the bottom row spared
    // there are 663 pixels of height, enough for 960 by 600, three times the frame.
    PtyRun run(image_run(120, 40, 1080, 680, "sixel", "xterm-256color"));
    ASSERT_NE(wait_for(run, "VEX ORA", 0, START_S), std::string::npos);
    run.send(" ");
    const size_t first = wait_for(run, "\x1bP", 0, PREVIEW_S);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(run.output().find("\"1;1;960;600", first), std::string::npos) << "three times";
    // The cells keep their 9 by 17 pixels, so only the window changes: 720 by 493 usable pixels
    // have room for 640 by 400, while three times would need 960 across.
    run.resize(80, 30, 720, 510);
    const size_t cleared = wait_for(run, "\x1b[2J", first, START_S);
    ASSERT_NE(cleared, std::string::npos);
    // Searched for from the clearing on, which proves the order: an image drawn first and cleared
    // afterwards would not be found here.
    const size_t second = wait_for(run, "\x1bP", cleared, START_S);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(run.output().find("\"1;1;640;400", second), std::string::npos) << "twice, after";
    run.send("\x1b");
    ASSERT_TRUE(run.wait_exit(START_S));
}

}  // namespace
