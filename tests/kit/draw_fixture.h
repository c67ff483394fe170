// A gtest fixture for the drawer's tests: the offscreen debug context of GpuFixture (any GL error
// fails the test) with a drawer made on it and destroyed before the context closes. Test thread
// (the main role) only.
#pragma once

#include <gtest/gtest.h>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "kit/gpu_fixture.h"

class DrawFixture : public GpuFixture {
 protected:
  void SetUp() override {
    GpuFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    draw_ = corva_draw_create(&gpu_, kCorvaPixelBGRA);
    ASSERT_NE(draw_, nullptr);
  }
  void TearDown() override {
    corva_draw_destroy(draw_);
    draw_ = nullptr;
    GpuFixture::TearDown();
  }
  // A text renderer on this drawer with the faces the application carries; null (and a failure)
  // when the faces or the renderer can't be had. The caller destroys it before the drawer goes.
  CorvaGlyphs* CarriedGlyphs() {
    if (!corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts")) {
      ADD_FAILURE() << "no carried faces in " HASK_SOURCE_RESOURCES "/fonts";
      return nullptr;
    }
    return corva_glyphs_create(draw_);
  }

  CorvaDraw* draw_ = nullptr;
};
