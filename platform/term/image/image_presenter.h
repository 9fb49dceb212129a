// The graphics screen as a real image, in terminals that show pixels (kitty graphics, sixels).
#pragma once

#include <memory>

#include "platform/term/image/kitty.h"
#include "platform/term/image/layout.h"
#include "platform/term/image/sixel.h"
#include "platform/term/presenter.h"
#include "platform/term/probe/findings.h"

namespace term {

// The image presenter: the frame through the colour table, scaled by the largest whole factor
// that fits, centred in whole cells; a new image only when the frame buffer or the colour table
// changed since the last one. Where the cell size is not known it draws half blocks.
class ImagePresenter : public GraphicsPresenter {
public:
    ImagePresenter(const GraphicsSetup& setup, const Capabilities& caps);
    void resize(const TermSize& size) override;
    void invalidate() override { valid_ = false; }
    void present(const pc::Adapter& a, OutBuffer& out, Pen& pen) override;
    void leave(OutBuffer& out) override;
    size_t max_bytes() const override;

    // The layout, for tests.
    const ImageLayout& layout() const { return layout_; }

private:
    GraphicsSetup setup_;
    CellPixels cell_;
    ImageLayout layout_;
    std::unique_ptr<GraphicsPresenter> blocks_;  // where no image fits
    bool blocks_shown_ = false;
    KittyEncoder kitty_;
    SixelEncoder sixel_;
    bool valid_ = false;        // the terminal shows the last image as it was sent
    bool image_shown_ = false;  // a kitty image of ours is on the screen
    uint8_t last_frame_[pc::FRAME_BYTES] = {};
    uint8_t last_dac_[256][3] = {};
};

}  // namespace term
