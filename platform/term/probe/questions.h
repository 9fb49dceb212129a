// The questions asked of the terminal at start, and how each of its answers is read out of what
// it types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/term/probe/environment.h"
#include "platform/term/tokenizer.h"

namespace term {

// What the terminal answered. Zero where it did not say.
struct TerminalAnswers {
    bool kitty = false;              // the kitty query came back OK before the attributes
    bool attributes = false;         // the primary device attributes arrived
    bool sixel = false;              // attribute 4 among them
    bool sgr_direct = false;         // a direct colour set and read back (DECRQSS) came back whole
    bool tcap_rgb = false;           // the terminfo capability RGB is there (XTGETTCAP)
    int window_w = 0, window_h = 0;  // text area in pixels (CSI 14 t)
    int cell_w = 0, cell_h = 0;      // one cell in pixels (CSI 16 t)
    int color_registers = 0;         // sixel colour registers, after asking for 256
    int sixel_max_w = 0, sixel_max_h = 0;  // largest sixel image the terminal shows
};

// Colour registers a sixel image of the graphics screen may need: one per colour-table entry.
inline constexpr int SIXEL_REGISTERS_WANTED = 256;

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
// The parser, on the terminal's tokenizer, is fed what the terminal sends and the time since the
// first questions went out; it never reads a clock or a file itself. Every answer is consumed whole
// however the reads split it; every other byte is a typed key and is handed back in order.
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

    // What one token of the terminal's bytes is: an answer, recorded; or keys, handed on.
    // at_bound: the round has ended with the token begun.
    void take(const Token& token, bool at_bound, std::string& keys);
    // An answer to one of the questions, recorded; false for anything else.
    bool csi_answer(const Token& token);
    bool string_answer(const Token& token);
    void kitty_answer(std::string_view body);

    std::string query_;
    TerminalAnswers answers_;
    bool done_ = false;
    Tokenizer tokens_;
};

}  // namespace term
