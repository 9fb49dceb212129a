// The graphics screen as a real image, in terminals that show pixels (kitty graphics, sixels):
// the presenter, and the detection at start that decides whether it is used.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics_detect.h"
#include "platform/graphics_image.h"
#include "platform/kitty_encoder.h"
#include "platform/screen_graphics.h"
#include "platform/sixel_encoder.h"

namespace pc::frontend {

// Asks the terminal, once, before the first screen: writes the questions to draw_fd and reads
// the answers from key_fd for at most about 100 ms (twice for a terminal with too few sixel
// colour registers). The environment's values (VEXORA_GRAPHICS, TMUX, TERM) come first, and a
// terminal that is only drawn on (keys from a script) is not asked. Whatever the user typed
// meanwhile is appended to keys, in order, for the key decoder.
GraphicsSetup detect_graphics(int key_fd, int draw_fd, const TermSize& size,
                              const char* vexora_graphics, const char* tmux, const char* term,
                              std::string& keys);

// The image presenter: the frame through the colour table, scaled by the largest whole factor
// that fits, centred in whole cells; a new image only when the frame buffer or the colour table
// changed since the last one. Where the cell size is not known it draws half blocks.
class ImagePresenter : public GraphicsPresenter {
public:
    ImagePresenter(const GraphicsSetup& setup, ColourDepth depth);
    void resize(const TermSize& size) override;
    void invalidate() override { valid_ = false; }
    void present(const Adapter& a, OutBuffer& out, Pen& pen) override;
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
    bool valid_ = false;         // the terminal shows the last image as it was sent
    bool image_shown_ = false;   // a kitty image of ours is on the screen
    uint8_t last_frame_[FRAME_BYTES] = {};
    uint8_t last_dac_[256][3] = {};
};

}  // namespace pc::frontend
