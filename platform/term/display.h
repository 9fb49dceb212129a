// The terminal's picture of the adapter: which screen to show, when it needs drawing again, and
// the bytes of one present.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/pc/adapter.h"
#include "platform/term/out_buffer.h"
#include "platform/term/presenter.h"
#include "platform/term/text_screen.h"

namespace term {

class Display {
public:
    // graphics: how the graphics screen is drawn; the half-block presenter when null.
    explicit Display(const Capabilities& caps,
                     std::unique_ptr<GraphicsPresenter> graphics = nullptr);
    explicit Display(ColourDepth depth, std::unique_ptr<GraphicsPresenter> graphics = nullptr)
        : Display(Capabilities{depth, Charset::utf8, CellPixels{}}, std::move(graphics)) {}
    // The terminal has a new size: everything is drawn again at the next present.
    void resize(const TermSize& size);
    // The terminal shows something else now (after a suspension): everything is drawn again.
    void invalidate();
    // The bytes that bring the terminal up to the adapter's state, for one write; empty when the
    // terminal shows it already. The view holds until the next call.
    std::string_view render(const pc::Adapter& a);
    // True when render would find nothing to do without looking at the screens themselves.
    bool unchanged(const pc::Adapter& a) const { return seen_.unchanged(a); }

private:
    enum class Shown { nothing, text, notice, graphics };
    void notice();
    void reserve();

    TermSize size_;
    TextPresenter text_;
    std::unique_ptr<GraphicsPresenter> graphics_;
    OutBuffer out_;
    Pen pen_;
    Shown shown_ = Shown::nothing;
    bool graphics_out_ = false;  // the graphics screen was presented and has not been left
    pc::Seen seen_;              // what the last present showed
};

}  // namespace term
