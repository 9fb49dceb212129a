// The seam where a way of drawing the 320x200 graphics screen in a terminal plugs in: half blocks
// everywhere, kitty images or sixels where the terminal shows pixels.
#pragma once

#include <cstddef>

#include "platform/pc/adapter.h"
#include "platform/term/escapes.h"  // what a present clears the screen and hides the cursor with
#include "platform/term/out_buffer.h"

namespace term {

// Shows the graphics screen in the terminal, one way or another.
class GraphicsPresenter {
public:
    virtual ~GraphicsPresenter() = default;
    // The terminal's size is new (or first known): lay the picture out again; draw all next time.
    virtual void resize(const TermSize& size) = 0;
    // The terminal no longer shows the last present: the next one clears it and draws it all.
    virtual void invalidate() = 0;
    // Appends to out what the terminal needs to show a's frame buffer through its colour table;
    // nothing when the terminal shows that already.
    virtual void present(const pc::Adapter& a, OutBuffer& out, Pen& pen) = 0;
    // The screen is leaving graphics mode: appends what takes the picture away that clearing
    // the cells does not (an image above the cells); nothing for cells.
    virtual void leave(OutBuffer& out) { (void)out; }
    // The most bytes one present can append at the current size, to reserve ahead.
    virtual size_t max_bytes() const = 0;
};

}  // namespace term
