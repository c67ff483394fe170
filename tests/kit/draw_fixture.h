// A gtest fixture for the drawer's tests: the offscreen debug context of GpuFixture (any GL error
// fails the test) with a drawer made on it and destroyed before the context closes. Test thread
// (the main role) only.
#pragma once

#include "corva_draw.h"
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
  CorvaDraw* draw_ = nullptr;
};
