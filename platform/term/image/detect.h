// Finding out, once at start, whether the terminal can show real pixels: the environment's say,
// the questions written to the terminal, a parser that takes the answers out of what it types,
// and the loop that writes the one and reads the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/term/out_buffer.h"

namespace pc::term {

// How the graphics screen reaches the terminal.
enum class GraphicsMode : uint8_t {
    blocks,  // upper-half-block cells, two pixels to a cell
    kitty,   // the kitty graphics protocol: RGB images by id
    sixel,   // DEC sixel images
};

// What the environment settles before the terminal is asked anything.
enum class GraphicsRequest : uint8_t { detect, blocks, kitty, sixel };

// The environment's values, nullptr where a variable is unset. VEXORA_GRAPHICS=kitty|sixel|blocks
// overrides everything (another value is ignored). Inside tmux or screen an image would go to the
// multiplexer, not to the terminal around it, so those get the half blocks without a question.
GraphicsRequest graphics_request(const char* vexora_graphics, const char* tmux, const char* term);

// What the terminal answered. Zero where it did not say.
struct GraphicsAnswers {
    bool kitty = false;            // the kitty query came back OK before the attributes
    bool attributes = false;       // the primary device attributes arrived
    bool sixel = false;            // attribute 4 among them
    int window_w = 0, window_h = 0;  // text area in pixels (CSI 14 t)
    int cell_w = 0, cell_h = 0;    // one cell in pixels (CSI 16 t)
    int color_registers = 0;       // sixel colour registers (xterm's graphics attributes)
    int sixel_max_w = 0, sixel_max_h = 0;  // largest sixel image the terminal shows
};

// Colour registers a sixel image of the graphics screen may need: one per colour-table entry.
inline constexpr int SIXEL_REGISTERS_WANTED = 256;

// The mode the answers give for a request. Detected sixels need enough colour registers (a
// terminal that does not say how many is taken to have enough); an override is taken as it is.
GraphicsMode choose_graphics(GraphicsRequest request, const GraphicsAnswers& answers);

// True when the terminal can show sixels but said it has fewer colour registers than a frame can
// use (xterm as a VT340 starts with 16): the front end then asks for more with a second round,
// GraphicsProbe::more_registers, and takes its count into the answers before choosing.
bool sixel_needs_registers(const GraphicsAnswers& answers);
// The second round's count, where it gave one, in place of the first's.
void take_more_registers(GraphicsAnswers& answers, const GraphicsAnswers& more);

// One cell's size in pixels: from the kernel's window size where it knows one, else from the
// window's answered pixel size, else from the answered cell size; 0 where none is known.
struct CellPixels {
    int w = 0, h = 0;
};
CellPixels cell_pixels(int cols, int rows, int ws_xpixel, int ws_ypixel,
                       const GraphicsAnswers& answers);

// How the terminal shows the graphics screen, as found at start.
struct GraphicsSetup {
    GraphicsMode mode = GraphicsMode::blocks;
    CellPixels cell;             // one cell in pixels at start; 0 where unknown
    int max_w = 0, max_h = 0;    // the largest sixel image, where the terminal said
};

// One round of questions and the parser of their answers. The answers come in the order asked,
// and every terminal answers the primary device attributes, which are asked last: that answer
// ends the round. A terminal that answers nothing ends it after TIMEOUT_MS.
//
// The parser is fed what the terminal sends and the time since the questions went out; it never
// reads a clock or a file itself. Every answer is consumed whole however the reads split it;
// every other byte is a typed key and is handed back in order.
class GraphicsProbe {
public:
    static constexpr int TIMEOUT_MS = 100;
    // The image id of the kitty query.
    static constexpr int QUERY_IMAGE_ID = 31;

    // The questions at start: kitty graphics, sixel colour registers and largest size, the window
    // and cell size in pixels where ask_pixels (the kernel did not know them), then the attributes.
    static GraphicsProbe start(bool ask_pixels);
    // A second round for sixels: asks for `registers` colour registers, then the attributes.
    static GraphicsProbe more_registers(int registers);

    // The bytes to write to the terminal, in one write, before the first feed.
    std::string_view query() const { return query_; }

    // Bytes from the terminal. Answers are consumed and recorded; every other byte is appended
    // to `keys`, in order. After the round has ended every byte is a key.
    void feed(const uint8_t* data, size_t n, std::string& keys);
    // The time since the questions were written. At TIMEOUT_MS or later the round ends: a
    // started escape sequence that may still have been a key goes to `keys`; a started
    // image-protocol answer is dropped.
    void elapsed(int ms, std::string& keys);

    bool done() const { return done_; }
    const GraphicsAnswers& answers() const { return answers_; }

private:
    explicit GraphicsProbe(std::string query) : query_(std::move(query)) {}

    enum class State : uint8_t { ground, escape, apc_start, apc, apc_escape, csi };

    void step(uint8_t byte, std::string& keys);
    void give_back(std::string& keys);
    void finish_apc();
    void finish_csi(uint8_t final_byte, std::string& keys);

    std::string query_;
    GraphicsAnswers answers_;
    bool done_ = false;
    State state_ = State::ground;
    // The bytes of an escape sequence that may still turn out to be a key.
    std::string held_;
    // The start of an APC's body (the rest of a long one is not needed).
    std::string apc_;
};

// Asks the terminal, once, before the first screen: writes the questions to draw_fd and reads
// the answers from key_fd for at most about 100 ms (twice for a terminal with too few sixel
// colour registers). The environment's values (VEXORA_GRAPHICS, TMUX, TERM) come first, and a
// terminal that is only drawn on (keys from a script) is not asked. Whatever the user typed
// meanwhile is appended to keys, in order, for the key decoder.
GraphicsSetup detect_graphics(int key_fd, int draw_fd, const TermSize& size,
                              const char* vexora_graphics, const char* tmux, const char* term,
                              std::string& keys);

}  // namespace pc::term
