// Tests of the kit's offscreen GL context and framebuffer objects: the context is 3.3 core,
// a cleared framebuffer reads back exactly, rows come back top-down (row 0 at the top), and the
// debug hook catches a GL error. Test thread only; each test has its own context.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gpu_fixture.h"

namespace {

using KitGpu = GpuFixture;

TEST_F(KitGpu, OpensA33CoreContextWithoutASurface) {
  EXPECT_GE(gpu_.gl_version, 33);
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  EXPECT_TRUE(flags & GL_CONTEXT_FLAG_DEBUG_BIT);
  const char* version = (const char*)glGetString(GL_VERSION);
  const char* renderer = (const char*)glGetString(GL_RENDERER);
  ASSERT_NE(version, nullptr);
  RecordProperty("gl_version", version);
  RecordProperty("gl_renderer", renderer ? renderer : "");
  printf("GL_VERSION %s, GL_RENDERER %s\n", version, renderer ? renderer : "?");
}

struct ClearCase {
  const char* name;
  int w, h;
  uint8_t rgba[4];
};

// Odd sizes catch row-stride slips; alpha 0 and partial alpha must come back unblended.
const ClearCase kClears[] = {
    {"one pixel", 1, 1, {255, 0, 0, 255}},
    {"odd sizes", 7, 3, {12, 200, 77, 255}},
    {"tall and thin", 1, 33, {0, 0, 255, 128}},
    {"transparent", 33, 17, {10, 20, 30, 0}},
    {"wide", 257, 5, {235, 66, 77, 255}},
};

TEST_F(KitGpu, ClearedFramebufferReadsBackThatColourAtEveryPixel) {
  for (const ClearCase& c : kClears) {
    SCOPED_TRACE(c.name);
    const CorvaGpuFbo& f = MakeFbo(c.w, c.h);
    ASSERT_NE(f.fbo, 0u);
    corva_gpu_fbo_bind(&f);
    // Exact byte values survive a clear: v / 255 converts back to v.
    glClearColor(c.rgba[0] / 255.0f, c.rgba[1] / 255.0f, c.rgba[2] / 255.0f, c.rgba[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<uint8_t> px = ReadBack(f);
    int wrong = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      if (memcmp(&px[i], c.rgba, 4) != 0) wrong++;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(KitGpu, ScissoredClearLandsOnTheRowsCountedFromTheTop) {
  constexpr int kW = 6, kH = 10;
  const CorvaGpuFbo& f = MakeFbo(kW, kH);
  corva_gpu_fbo_bind(&f);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Rows 2..4 from the top, columns 1..3: in the framebuffer's top-down frame the scissor's y is
  // the picture's row, so no height - y arithmetic appears anywhere.
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 2, 3, 3);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  const std::vector<uint8_t> px = ReadBack(f);
  std::string got, want;
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      got += px[((size_t)y * kW + x) * 4] == 255 ? '#' : '.';
      want += (y >= 2 && y <= 4 && x >= 1 && x <= 3) ? '#' : '.';
    }
    got += '\n';
    want += '\n';
  }
  EXPECT_EQ(got, want);
}

TEST_F(KitGpu, ReadBackRefusesABufferTooSmallAndWritesNothing) {
  const CorvaGpuFbo& f = MakeFbo(4, 4);
  std::vector<uint8_t> px(4 * 4 * 4 - 1, 0xCD);
  EXPECT_FALSE(corva_gpu_fbo_read(&f, px.data(), px.size()));
  EXPECT_FALSE(corva_gpu_fbo_read(&f, nullptr, 64));
  for (uint8_t b : px) ASSERT_EQ(b, 0xCD);
}

TEST_F(KitGpu, FramebufferOfABadSizeIsRefusedWithAReason) {
  GLint max_tex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
  const struct {
    int w, h;
  } bad[] = {{0, 4}, {4, 0}, {-1, 4}, {max_tex + 1, 1}, {1, max_tex + 1}};
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b.w << " x " << b.h);
    CorvaGpuFbo f{1, 2, 3, 4};
    char err[256] = "";
    EXPECT_FALSE(corva_gpu_fbo_make(&f, b.w, b.h, err, sizeof err));
    EXPECT_EQ(f.fbo, 0u);
    EXPECT_EQ(f.color, 0u);
    EXPECT_NE(err[0], '\0');
  }
}

TEST_F(KitGpu, DebugOutputRecordsAnErrorAtTheCallThatMadeIt) {
  ASSERT_EQ(log_.errors, 0);
  // A texture name never generated is an error in a core context.
  glBindTexture(GL_TEXTURE_2D, 987654);
  EXPECT_GE(log_.errors, 1);
  EXPECT_NE(log_.first_error[0], '\0');
  unsigned code = 0;
  EXPECT_EQ(corva_gpu_drain_errors(&code), 1);
  EXPECT_EQ(code, (unsigned)GL_INVALID_OPERATION);
  ForgetErrors();
}

TEST(KitGpuOpen, RefusesANullRecordWithAReason) {
  char err[128] = "x";
  EXPECT_FALSE(corva_gpu_open_offscreen(nullptr, false, err, sizeof err));
  EXPECT_NE(std::string(err), "x");
  EXPECT_NE(err[0], '\0');
  corva_gpu_close(nullptr);
}

TEST(KitGpuOpen, OpensAgainAfterClosing) {
  // The display is shared by every context of the process; closing the last one must leave it
  // able to open again (a window after a snapshot, one test after another).
  for (int i = 0; i < 3; i++) {
    CorvaGpu gpu{};
    char err[512];
    if (!corva_gpu_open_offscreen(&gpu, false, err, sizeof err)) {
      const char* ci = getenv("CI");
      if (corva_gpu_offscreen_missing() && !(ci && ci[0])) GTEST_SKIP() << err;
      FAIL() << err;
    }
    CorvaGpuFbo f{};
    ASSERT_TRUE(corva_gpu_fbo_make(&f, 2, 2, err, sizeof err)) << err;
    corva_gpu_fbo_free(&f);
    corva_gpu_close(&gpu);
    EXPECT_EQ(gpu.context, nullptr);
    corva_gpu_close(&gpu);  // closing twice is harmless
  }
}

}  // namespace
