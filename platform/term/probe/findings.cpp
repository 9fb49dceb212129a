// What the requests and the answers decide.
#include "platform/term/probe/findings.h"

namespace term {

GraphicsMode choose_graphics(GraphicsRequest request, const TerminalAnswers& answers) {
    switch (request) {
        case GraphicsRequest::blocks: return GraphicsMode::blocks;
        case GraphicsRequest::kitty: return GraphicsMode::kitty;
        case GraphicsRequest::sixel: return GraphicsMode::sixel;
        case GraphicsRequest::detect: break;
    }
    // Kitty wins when both are answered; the sixel limits are not even asked for then, as
    // sixel_round_needed is false.
    if (answers.kitty) return GraphicsMode::kitty;
    // Zero registers means no answer and passes; 16 is a real answer below 256, so that terminal
    // gets the half blocks.
    if (answers.sixel &&
        (answers.color_registers == 0 || answers.color_registers >= SIXEL_REGISTERS_WANTED))
        return GraphicsMode::sixel;
    return GraphicsMode::blocks;
}

ColourDepth choose_depth(ColourRequest request, const TerminalAnswers& answers) {
    switch (request) {
        case ColourRequest::truecolor: return ColourDepth::truecolor;
        case ColourRequest::palette256: return ColourDepth::palette256;
        case ColourRequest::ansi16: return ColourDepth::ansi16;
        case ColourRequest::detect: break;
    }
    // Detection never yields ansi16; without either answer, even after a timeout, the depth is
    // palette256.
    return answers.sgr_direct || answers.tcap_rgb ? ColourDepth::truecolor
                                                  : ColourDepth::palette256;
}

CellPixels cell_pixels(int cols, int rows, int ws_xpixel, int ws_ypixel,
                       const TerminalAnswers& answers) {
    // Guards the divisions below against a size not known yet.
    if (cols <= 0 || rows <= 0) return {};
    // A source counts only when both its sides are positive. Division rounds down: 805 pixels over
    // 80 columns give 10, and fewer pixels than columns give 0, which reads as unknown.
    if (ws_xpixel > 0 && ws_ypixel > 0) return {ws_xpixel / cols, ws_ypixel / rows};
    if (answers.window_w > 0 && answers.window_h > 0)
        return {answers.window_w / cols, answers.window_h / rows};
    if (answers.cell_w > 0 && answers.cell_h > 0) return {answers.cell_w, answers.cell_h};
    return {};
}

}  // namespace term
