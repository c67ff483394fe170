// A gtest fixture for the kit's GPU tests: opens an offscreen debug context (EGL surfaceless,
// llvmpipe without a GPU), makes framebuffer objects, and fails the test on any GL error that
// debug output or glGetError reports by TearDown. Test thread (the main role) only.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "corva_gpu.h"

class GpuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char err[512];
    if (!corva_gpu_open_offscreen(&gpu_, /*debug=*/true, err, sizeof err)) {
      // Only a machine whose EGL lacks the surfaceless platform may skip; CI has it (Mesa's
      // EGL is installed by setup), so there a skip would hide a broken install: fail instead.
      const bool no_platform = corva_gpu_offscreen_missing();
      const char* ci = getenv("CI");
      if (no_platform && !(ci && ci[0])) GTEST_SKIP() << "no offscreen GL here: " << err;
      FAIL() << "offscreen GL context did not open: " << err;
    }
    ASSERT_TRUE(corva_gpu_debug_watch(&gpu_, &log_)) << "the debug context delivers no debug output";
  }

  void TearDown() override {
    if (!gpu_.context) return;
    unsigned first = 0;
    const int pending = corva_gpu_drain_errors(&first);
    EXPECT_EQ(pending, 0) << "glGetError held 0x" << std::hex << first;
    EXPECT_EQ(log_.errors, 0) << "GL debug output reported: " << log_.first_error;
    for (CorvaGpuFbo& f : fbos_) corva_gpu_fbo_free(&f);
    corva_gpu_close(&gpu_);
  }

  // A w × h framebuffer, bound; the test fails when it can't be made.
  const CorvaGpuFbo& MakeFbo(int w, int h) {
    CorvaGpuFbo f{};
    char err[256];
    EXPECT_TRUE(corva_gpu_fbo_make(&f, w, h, err, sizeof err)) << err;
    fbos_.push_back(f);
    return fbos_.back();
  }

  // The framebuffer's pixels, rows top-down.
  static std::vector<uint8_t> ReadBack(const CorvaGpuFbo& f) {
    std::vector<uint8_t> px((size_t)f.w * f.h * 4, 0xAB);
    EXPECT_TRUE(corva_gpu_fbo_read(&f, px.data(), px.size()));
    return px;
  }

  // Forgets what debug output and glGetError hold, for a test that makes an error on purpose.
  void ForgetErrors() {
    corva_gpu_drain_errors(nullptr);
    log_ = CorvaGpuDebugLog{};
  }

  CorvaGpu gpu_{};
  CorvaGpuDebugLog log_{};
  std::deque<CorvaGpuFbo> fbos_;  // a deque: references handed out stay valid
};
