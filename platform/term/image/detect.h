// Finding out, once at start, what the terminal can show: real pixels (kitty images, sixels) and
// 24-bit colour. The environment's say, the questions written to the terminal, a parser that
// takes the answers out of what it types, and the loop that writes the one and reads the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/term/out_buffer.h"

namespace term {

// How the graphics screen reaches the terminal.
enum class GraphicsMode : uint8_t {
    blocks,  // upper-half-block cells, two pixels to a cell
    kitty,   // the kitty graphics protocol: RGB images by id
    sixel,   // DEC sixel images
};

// What the environment settles before the terminal is asked anything.
enum class GraphicsRequest : uint8_t { detect, blocks, kitty, sixel };
enum class ColourRequest : uint8_t { detect, truecolor, palette256, ansi16 };

// The environment's values, nullptr where a variable is unset.
struct Environment {
    const char* vexora_graphics = nullptr;  // VEXORA_GRAPHICS: kitty, sixel or blocks
    const char* vexora_colours = nullptr;   // VEXORA_COLOURS: 24bit, 256 or 16
    const char* colorterm = nullptr;        // COLORTERM
    const char* term = nullptr;             // TERM
    const char* tmux = nullptr;             // TMUX: set inside tmux
    const char* sty = nullptr;              // STY: set inside GNU screen
    const char* vexora_dither = nullptr;    // VEXORA_DITHER: none keeps each cell's nearest
    // This process's environment.
    static Environment of_process();
};

// The Linux console: TERM=linux, or one of its variants (linux-16color, ...).
bool is_linux_console(const char* term);

// A terminal multiplexer between the program and the terminal: it answers for itself.
enum class Multiplexer : uint8_t { none, tmux, screen };
// tmux sets TMUX in its panes and GNU screen STY in its windows; both name themselves in TERM,
// which also reaches a program started over ssh from inside one. tmux comes first: it may run
// inside screen, and TERM=screen is also tmux's old default.
Multiplexer multiplexer(const Environment& env);

// VEXORA_GRAPHICS=kitty|sixel|blocks overrides everything (another value is ignored). GNU
// screen and the Linux console (TERM=linux) get the half blocks without a question: screen
// shows no images and prints the bodies of questions it does not know as text. Everything else,
// tmux included, is asked.
GraphicsRequest graphics_request(const Environment& env);
// VEXORA_COLOURS=24bit|256|16 overrides everything (another value is ignored); then COLORTERM
// truecolor or 24bit; the Linux console has its 16 colours; inside GNU screen nothing can be
// asked and the 256-colour table is used; elsewhere the terminal is asked.
ColourRequest colour_request(const Environment& env);

// How the preview spreads its colours in 256 and 16 colours: error diffusion unless
// VEXORA_DITHER=none asks for each cell's nearest colour alone (another value is ignored).
Dither dither_request(const Environment& env);

// What the terminal answered. Zero where it did not say.
struct TerminalAnswers {
    bool kitty = false;            // the kitty query came back OK before the attributes
    bool attributes = false;       // the primary device attributes arrived
    bool sixel = false;            // attribute 4 among them
    bool sgr_direct = false;       // a direct colour set and read back (DECRQSS) came back whole
    bool tcap_rgb = false;         // the terminfo capability RGB is there (XTGETTCAP)
    int window_w = 0, window_h = 0;  // text area in pixels (CSI 14 t)
    int cell_w = 0, cell_h = 0;    // one cell in pixels (CSI 16 t)
    int color_registers = 0;       // sixel colour registers, after asking for 256
    int sixel_max_w = 0, sixel_max_h = 0;  // largest sixel image the terminal shows
};

// Colour registers a sixel image of the graphics screen may need: one per colour-table entry.
inline constexpr int SIXEL_REGISTERS_WANTED = 256;
// The largest sixel image of a terminal that does not say: xterm's default.
inline constexpr int SIXEL_ASSUMED_MAX = 1000;

// The mode the answers give for a request. Detected sixels need enough colour registers (a
// terminal that does not say how many is taken to have enough); an override is taken as it is.
GraphicsMode choose_graphics(GraphicsRequest request, const TerminalAnswers& answers);
// 24-bit colour where either answer says so; the 256-colour table otherwise.
ColourDepth choose_depth(ColourRequest request, const TerminalAnswers& answers);

// One cell's size in pixels: from the kernel's window size where it knows one, else from the
// window's answered pixel size, else from the answered cell size; 0 where none is known.
CellPixels cell_pixels(int cols, int rows, int ws_xpixel, int ws_ypixel,
                       const TerminalAnswers& answers);

// How the terminal shows the graphics screen, as found at start.
struct GraphicsSetup {
    GraphicsMode mode = GraphicsMode::blocks;
    CellPixels cell;             // one cell in pixels at start; 0 where unknown
    int max_w = SIXEL_ASSUMED_MAX, max_h = SIXEL_ASSUMED_MAX;  // the largest sixel image
};

// What one round asks, besides the primary device attributes that end every round.
struct Questions {
    bool kitty = false;   // kitty graphics: a 1x1 image to check, not to keep
    bool colour = false;  // 24-bit colour: XTGETTCAP RGB, and a direct colour read back
    bool sixel = false;   // 256 sixel colour registers asked for and read back; the largest image
    bool pixels = false;  // the window and the cell in pixels
    bool any() const { return kitty || colour || sixel || pixels; }
};

// The first round's questions. Inside tmux no kitty question: tmux takes it for a pane title.
// The sixel questions only for a sixel override; a terminal that may show sixels gets them in a
// second round, once its attributes have said so (a terminal without sixels may complain of them).
Questions first_questions(GraphicsRequest graphics, ColourRequest colour, Multiplexer mux,
                          bool pixels_known);
// True when the first round's answers call for the second: attribute 4 and no kitty graphics.
bool sixel_round_needed(GraphicsRequest graphics, const TerminalAnswers& first);

// One round of questions and the parser of their answers. The answers come in the order asked,
// and every terminal answers the primary device attributes, which are asked last: that answer
// ends the round, however late it comes within the bound. The bound, TIMEOUT_MS after the
// round's questions went out, is generous: a terminal busy starting up, or on a loaded machine,
// may take a second or more to answer, and only a terminal that answers nothing waits it out.
// The second round is asked only of a terminal that answered the first.
//
// The parser is fed what the terminal sends and the time since the first questions went out; it
// never reads a clock or a file itself. Every answer is consumed whole however the reads split
// it; every other byte is a typed key and is handed back in order.
class StartupProbe {
public:
    static constexpr int TIMEOUT_MS = 2000;
    // The image id of the kitty query.
    static constexpr int QUERY_IMAGE_ID = 31;
    // The direct colour set and read back; not one of the 256-colour table's.
    static constexpr int PROBE_R = 10, PROBE_G = 20, PROBE_B = 30;

    static StartupProbe ask(const Questions& questions);

    // The bytes to write to the terminal, in one write, before the first feed.
    std::string_view query() const { return query_; }

    // Bytes from the terminal. Answers are consumed and recorded; every other byte is appended
    // to `keys`, in order. After the round has ended every byte is a key.
    void feed(const uint8_t* data, size_t n, std::string& keys);
    // The time since the round's questions were written. At TIMEOUT_MS or later the round
    // ends: a started escape sequence that may still have been a key goes to `keys`; a started
    // answer string (kitty, DECRQSS, XTGETTCAP) is dropped.
    void elapsed(int ms, std::string& keys);

    bool done() const { return done_; }
    const TerminalAnswers& answers() const { return answers_; }

private:
    explicit StartupProbe(std::string query) : query_(std::move(query)) {}

    enum class State : uint8_t {
        ground,
        escape,
        apc_start,   // ESC _: a kitty answer goes on with G
        apc,
        apc_escape,
        csi,
        dcs_start,   // ESC P: an answer goes on with its status digit, $ or +, then r
        dcs,
        dcs_escape,
    };

    void step(uint8_t byte, std::string& keys);
    void give_back(std::string& keys);
    void finish_apc();
    void finish_csi(uint8_t final_byte, std::string& keys);
    void finish_dcs();

    std::string query_;
    TerminalAnswers answers_;
    bool done_ = false;
    State state_ = State::ground;
    // The bytes of an escape sequence that may still turn out to be a key.
    std::string held_;
    // The start of a string answer's body (the rest of a long one is not needed).
    std::string body_;
    char dcs_kind_ = 0;   // '$' for DECRQSS, '+' for XTGETTCAP
    int dcs_status_ = 0;  // the digit before it: 1 valid, 0 not
};

// What the start found.
struct StartupFindings {
    GraphicsSetup graphics;
    ColourDepth depth = ColourDepth::palette256;
};

// Asks the terminal, once, before the first screen: writes the questions to draw_fd and reads
// the answers from key_fd until the terminal has answered them, for at most TIMEOUT_MS a round
// (a second round for a terminal that shows sixels). The environment's values come first, and a
// terminal that is only drawn on
// (keys from a script) is not asked. Whatever the user typed meanwhile is appended to keys, in
// order, for the key decoder.
StartupFindings detect_terminal(int key_fd, int draw_fd, const TermSize& size,
                                const Environment& env, std::string& keys);

}  // namespace term
