// A fixture for drawing the main view offscreen: the kit's GPU drawer with the main SDL-style
// renderer over it, a private application record wired to them (no text renderer: the pixel font),
// optionally the text renderer, a frame of w x h points bound and read back, pixels compared as packed colours, and the frame
// written as a PNG into HASK_VIEW_PNG_DIR (or the test program's own home). Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corva_glyph.h"
#include "corva_png.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view.h"
#include "kit/draw_fixture.h"

class ViewDraw : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = std::make_unique<HaskAppState>();
    hask_settings_defaults(&app_->settings);
    app_->draw = draw_;
    app_->renderer = hask_sdl_renderer(draw_);
    view_motion_init(app_.get(), 1);  // the motion as the window's start-up leaves it
    *pane_draw_state() = HaskPaneDraw{};
    hf_shake_target = nullptr;
    hf_shake_x = hf_shake_y = 0;
  }
  void TearDown() override {
    if (app_ && app_->glyphs) corva_glyphs_destroy(app_->glyphs);
    *pane_draw_state() = HaskPaneDraw{};
    hf_shake_target = nullptr;
    hf_shake_x = hf_shake_y = 0;
    app_.reset();
    DrawFixture::TearDown();
  }

  // Gives the record the text renderer with the faces the application carries.
  void UseGlyphs() {
    ASSERT_NE(app_->glyphs = CarriedGlyphs(), nullptr);
  }

  // Binds a w x h frame cleared to `clear` and opens the outer pass, the viewport on the main view.
  // Frames of one size draw into the same framebuffer, as the window's do.
  void Begin(int w, int h, uint32_t clear = hv_hex(0x000000)) {
    if (!fbo_ || fbo_->w != w || fbo_->h != h) fbo_ = &MakeFbo(w, h);
    const float c[4] = {(clear & 255) / 255.0f, (clear >> 8 & 255) / 255.0f, (clear >> 16 & 255) / 255.0f, 1.0f};
    corva_draw_frame(draw_, fbo_->fbo, w, h, true, c);
    hask_sdl_frame_begin(app_->renderer, 1.0f, (float)w, (float)h);
    hask_sdl_draw_begin(draw_, 0, 0);
    const SDL_Rect view{0, 0, w, h};
    SDL_RenderSetViewport(app_->renderer, &view);
  }
  void End() {
    SDL_RenderSetViewport(app_->renderer, nullptr);
    corva_draw_end(draw_);
    if (!corva_draw_is_dry(draw_)) px_ = ReadBack(*fbo_);
  }

  // The pixel at (x, y) as an opaque 0xAABBGGRR word.
  uint32_t At(int x, int y) const {
    const uint8_t* p = &px_[((size_t)y * fbo_->w + x) * 4];
    return hv_rgba(p[0], p[1], p[2]);
  }
  // Bounds [x0, x1) x [y0, y1) of the pixels that differ from `ground`; false when none do.
  bool Ink(uint32_t ground, int* x0, int* y0, int* x1, int* y1) const {
    *x0 = *y0 = 1 << 30;
    *x1 = *y1 = -1;
    for (int y = 0; y < fbo_->h; y++)
      for (int x = 0; x < fbo_->w; x++)
        if (At(x, y) != ground) {
          *x0 = std::min(*x0, x), *y0 = std::min(*y0, y);
          *x1 = std::max(*x1, x + 1), *y1 = std::max(*y1, y + 1);
        }
    return *x1 >= 0;
  }
  std::string Png(const std::string& name) const {
    const char* dir = getenv("HASK_VIEW_PNG_DIR");
    // The test program's own home unless a folder to look at the pictures in is named.
    const char* home = getenv("HOME");
    const std::string base = dir && *dir ? dir : (home && *home ? home : ".");
    const std::string path = base + "/" + name;
    char err[256];
    EXPECT_TRUE(corva_png_write(path.c_str(), px_.data(), fbo_->w, fbo_->h, err, sizeof err, true)) << err;
    return path;
  }

  std::unique_ptr<HaskAppState> app_;
  const CorvaGpuFbo* fbo_ = nullptr;
  std::vector<uint8_t> px_;
};
