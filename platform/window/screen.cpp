// The window's picture of the adapter.
#include "platform/window/screen.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/pc.h"
#include "platform/window/sdl.h"

namespace window {

// Turns the adapter's state into a picture in an SDL window: text or frame becomes RGBA pixels on
// the CPU, goes into one streaming texture and is copied, scaled by place, to the back buffer. A
// successful open must come before render or present. render calls upload first and records the
// adapter's serials last, so upload still compares against the previous picture. resized and
// invalidate draw nothing themselves; they leave flags and sizes for the next render.
Placement place(int out_w, int out_h, int w, int h, bool crt) {
    Placement p;
    // In whole steps of the width; with crt the height is 6/5 of what the width's scale gives.
    const int fit_w = out_w / w;
    // Multiplying before dividing keeps the 6:5 ratio in whole numbers: a 640x480 output and the
    // 320x200 frame give 2400 / 1200 = 2, and then a height of 200 * 2 * 6 / 5 = 480.
    const int fit_h = crt ? (out_h * 5) / (h * 6) : out_h / h;
    p.scale = std::max(1, std::min(fit_w, fit_h));
    p.dst.w = w * p.scale;
    p.dst.h = crt ? h * p.scale * 6 / 5 : h * p.scale;
    // An output smaller than the picture at scale 1 makes these offsets negative, so the picture
    // is cropped about evenly on both sides.
    p.dst.x = (out_w - p.dst.w) / 2;
    p.dst.y = (out_h - p.dst.h) / 2;
    return p;
}

Placement place_filled(int out_w, int out_h, int w, int h, bool crt) {
    Placement p;
    // The picture's shape: w wide, h (or h * 6 / 5 with crt) high.
    const int shape_h = crt ? h * 6 : h, shape_w = crt ? w * 5 : w;
    if (out_w * shape_h <= out_h * shape_w) {  // as wide as the output
        p.dst.w = out_w;
        p.dst.h = out_w * shape_h / shape_w;
    } else {  // as high as the output
        p.dst.h = out_h;
        p.dst.w = out_h * shape_w / shape_h;
    }
    p.dst.x = (out_w - p.dst.w) / 2;
    p.dst.y = (out_h - p.dst.h) / 2;
    p.scale = std::max(1, std::min(p.dst.w / w, (crt ? p.dst.h * 5 / 6 : p.dst.h) / h));
    return p;
}

Screen::~Screen() {
    if (sharp_) sdl.DestroyTexture(sharp_);
    if (texture_) sdl.DestroyTexture(texture_);
    if (renderer_) sdl.DestroyRenderer(renderer_);
    if (window_) sdl.DestroyWindow(window_);
}

bool Screen::open(const char* title, const pc::ScreenFont& font, bool crt, std::string& error) {
    font_ = &font;
    crt_ = crt;
    out_w_ = WINDOW_W;
    out_h_ = crt ? WINDOW_H * 6 / 5 : WINDOW_H;
    window_ = sdl.CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, out_w_,
                               out_h_, SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
        error = sdl.GetError();
        return false;
    }
    // Both screens fit at scale 1 or more in the smallest window.
    sdl.SetWindowMinimumSize(window_, smallest_w(crt), smallest_h(crt));
    renderer_ = sdl.CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) {
        error = sdl.GetError();
        return false;
    }
    // SDL's renderers take no palettized textures: the colour table is applied here, on the CPU.
    texture_ = sdl.CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                 WINDOW_W, WINDOW_H);
    if (texture_ == nullptr) {
        error = sdl.GetError();
        return false;
    }
    sdl.SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    sdl.SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
    int w = 0, h = 0;
    if (sdl.GetRendererOutputSize(renderer_, &w, &h) == 0 && w > 0 && h > 0) {
        out_w_ = w;
        out_h_ = h;
    }
    seen_.forget();
    stale_ = true;
    return true;
}

void Screen::upload(const pc::Adapter& a) {
    const bool graphics = a.mode == pc::MODE_GRAPHICS;
    if (graphics) {
        // A key read may or may not have changed the frame: unchanged, nothing is uploaded.
        if (!stale_ && shown_mode_ == pc::MODE_GRAPHICS &&
            std::memcmp(last_frame_.get(), a.frame, pc::FRAME_BYTES) == 0 &&
            std::memcmp(last_dac_, a.dac, sizeof last_dac_) == 0)
            return;
        std::memcpy(last_frame_.get(), a.frame, pc::FRAME_BYTES);
        std::memcpy(last_dac_, a.dac, sizeof last_dac_);
        pc::frame_to_rgba(a.frame, a.dac, pixels_.get(), pc::GFX_W);
        const SDL_Rect rect{0, 0, pc::GFX_W, pc::GFX_H};
        sdl.UpdateTexture(texture_, &rect, pixels_.get(),
                          pc::GFX_W * static_cast<int>(sizeof(pc::Rgba)));
    } else {
        if (!stale_ && shown_mode_ != pc::MODE_GRAPHICS && !seen_.text_changed(a)) return;
        pc::text_to_rgba(a, *font_, pixels_.get(), pc::TEXT_PIXEL_W);
        sdl.UpdateTexture(texture_, nullptr, pixels_.get(),
                          pc::TEXT_PIXEL_W * static_cast<int>(sizeof(pc::Rgba)));
    }
    shown_mode_ = graphics ? pc::MODE_GRAPHICS : pc::MODE_TEXT;
    stale_ = false;
}

void Screen::render(const pc::Adapter& a) {
    upload(a);
    const bool graphics = a.mode == pc::MODE_GRAPHICS;
    const int w = graphics ? pc::GFX_W : pc::TEXT_PIXEL_W,
              h = graphics ? pc::GFX_H : pc::TEXT_PIXEL_H;
    const SDL_Rect src{0, 0, w, h};
    Placement p = place(out_w_, out_h_, w, h, crt_);
    // Filling, or in a window too small for the picture (where the window manager has not kept
    // to the smallest size), the shape kept instead of whole scales.
    const bool filled = fill_ || p.dst.w > out_w_ || p.dst.h > out_h_;
    if (filled) p = place_filled(out_w_, out_h_, w, h, crt_);
    sdl.SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl.RenderClear(renderer_);
    if (filled && (p.dst.w != w * p.scale || p.dst.h != h * p.scale) && draw_sharp(src, p)) {
        // The whole scale drawn sharp into sharp_, then made the full size smoothly.
        sdl.RenderCopy(renderer_, sharp_, nullptr, &p.dst);
    } else {
        sdl.RenderCopy(renderer_, texture_, &src, &p.dst);
    }
    seen_.saw(a);
}

bool Screen::draw_sharp(const SDL_Rect& src, const Placement& p) {
    const int w = src.w * p.scale, h = src.h * p.scale;
    if (sdl.RenderTargetSupported(renderer_) != SDL_TRUE) return false;
    if (sharp_ == nullptr || sharp_w_ != w || sharp_h_ != h) {
        if (sharp_) sdl.DestroyTexture(sharp_);
        sharp_ =
            sdl.CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, h);
        if (sharp_ == nullptr) return false;
        sharp_w_ = w;
        sharp_h_ = h;
        sdl.SetTextureScaleMode(sharp_, SDL_ScaleModeLinear);
        sdl.SetTextureBlendMode(sharp_, SDL_BLENDMODE_NONE);
    }
    if (sdl.SetRenderTarget(renderer_, sharp_) != 0) return false;
    sdl.RenderCopy(renderer_, texture_, &src, nullptr);
    sdl.SetRenderTarget(renderer_, nullptr);
    return true;
}

void Screen::set_fill(bool fill) {
    fill_ = fill;
    seen_.forget();
}

void Screen::present(const pc::Adapter& a) {
    render(a);
    sdl.RenderPresent(renderer_);
}

void Screen::resized(int w, int h) {
    if (w > 0 && h > 0) {
        out_w_ = w;
        out_h_ = h;
    }
    seen_.forget();
}

void Screen::invalidate(bool textures_lost) {
    seen_.forget();
    if (textures_lost) stale_ = true;
}

}  // namespace window
