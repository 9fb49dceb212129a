// The window's picture of the adapter: an SDL window and renderer with one streaming texture, the
// text screen through the console font or the frame through the colour table in it, shown at the
// largest whole scale that fits, centred on black, or filling the window with its shape kept.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "platform/pc/adapter.h"
#include "platform/pc/pixels.h"

namespace window {

// Where a picture of w x h pixels goes in an output of out_w x out_h: enlarged by the largest
// whole scale that fits (at least 1), centred. With `crt`, as a 4:3 screen showed it: rows are
// taller than columns are wide by 6:5 for the 320x200 frame and the 640x400 text alike (each
// pixel `scale` wide and scale * 6 / 5 high, so only a scale of 5, 10, ... keeps rows even; the
// others give rows of uneven heights).
struct Placement {
    int scale = 1;
    SDL_Rect dst{};
};
Placement place(int out_w, int out_h, int w, int h, bool crt = false);

// Where the picture goes when it fills the output with its shape kept (4:3 rows with `crt`),
// centred: the largest rectangle of that shape that fits. `scale` is the largest whole scale
// within it, the sharp first step before the smooth last one (at least 1; a picture larger than
// the output is only made smaller).
Placement place_filled(int out_w, int out_h, int w, int h, bool crt = false);

// The window's smallest size, for both modes: the text screen whole at scale 1.
inline int smallest_w(bool) { return pc::TEXT_PIXEL_W; }
inline int smallest_h(bool crt) { return crt ? pc::TEXT_PIXEL_H * 6 / 5 : pc::TEXT_PIXEL_H; }

// The window's first size, for both modes: the text screen at scale 1, the frame at scale 2.
inline constexpr int WINDOW_W = pc::TEXT_PIXEL_W;
inline constexpr int WINDOW_H = pc::TEXT_PIXEL_H;

class Screen {
public:
    Screen() = default;
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Opens a resizable window of WINDOW_W x WINDOW_H with this title, a renderer and the texture;
    // SDL's video must be initialised. False, with SDL's reason in `error`, when it cannot.
    bool open(const char* title, const pc::ScreenFont& font, bool crt, std::string& error);
    SDL_Window* window() const { return window_; }
    SDL_Renderer* renderer() const { return renderer_; }

    // True when render would show what the window shows already.
    bool unchanged(const pc::Adapter& a) const { return seen_.unchanged(a); }
    // Brings the texture up to the adapter's screen (one upload, only when the screen changed)
    // and draws it into the renderer's back buffer, without showing it.
    void render(const pc::Adapter& a);
    // render, then shows the back buffer.
    void present(const pc::Adapter& a);

    // The window's size as SDL_WINDOWEVENT_SIZE_CHANGED reports it: drawn again at that size.
    void resized(int w, int h);
    // Whole scales only (the default), or the window filled with the picture's shape kept: the
    // largest whole scale, sharp, and then a smooth step to the full size.
    void set_fill(bool fill);
    bool fill() const { return fill_; }
    // The window's contents are lost (uncovered, or the renderer lost its textures).
    void invalidate(bool textures_lost);

private:
    void upload(const pc::Adapter& a);
    // The picture at the whole scale of p into sharp_; false where the renderer cannot.
    bool draw_sharp(const SDL_Rect& src, const Placement& p);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;  // WINDOW_W x WINDOW_H; the frame uses its top left corner
    // The picture at a whole scale, for the smooth last step of a filled window; made again when
    // the scale changes.
    SDL_Texture* sharp_ = nullptr;
    int sharp_w_ = 0, sharp_h_ = 0;
    bool fill_ = false;
    const pc::ScreenFont* font_ = nullptr;
    bool crt_ = false;
    int out_w_ = WINDOW_W, out_h_ = WINDOW_H;
    pc::Seen seen_;      // what the window shows; forgotten when it must be drawn again
    bool stale_ = true;  // the texture must be uploaded again
    uint8_t shown_mode_ = 0xFF;
    // The frame and colour table the texture holds, so that an unchanged frame is not uploaded.
    std::unique_ptr<uint8_t[]> last_frame_ = std::make_unique<uint8_t[]>(pc::FRAME_BYTES);
    uint8_t last_dac_[256][3] = {};
    std::unique_ptr<pc::Rgba[]> pixels_ = std::make_unique<pc::Rgba[]>(WINDOW_W * WINDOW_H);
};

}  // namespace window
