// The offscreen frame of snapshot mode: sizes in points and pixels, a frame drawn through the
// drawer and written as an opaque PNG, and the snapshot's results for nothing to write and for
// a write that fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_draw.h"
#include "corva_gpu.h"
#include "corva_png.h"
#include "corva_window.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;
using hask_test::leftover_temps;

// Each test gets a fresh window of 40 × 20 points at scale 2 and a drawer made on that window's
// device.
class OffscreenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char err[256] = "";
    if (!corva_window_create_offscreen(&win_, 40, 20, 2, err, sizeof err)) {
      const char* ci = getenv("CI");
      // A skip needs both a missing offscreen GPU and CI unset or empty; any other failure to
      // create the window fails the test.
      if (corva_gpu_offscreen_missing() && !(ci && ci[0])) GTEST_SKIP() << err;
      FAIL() << err;
    }
    draw_ = corva_draw_create(win_.device, kCorvaPixelBGRA);
    ASSERT_NE(draw_, nullptr);
  }
  void TearDown() override {
    // The drawer goes before the window whose device it was made on. This also runs after a
    // skipped or failed SetUp, when draw_ is still null.
    corva_draw_destroy(draw_);
    corva_window_destroy(&win_);
  }
  CorvaWindow win_{};
  CorvaDraw* draw_ = nullptr;
  TempDir dir_;
};

TEST_F(OffscreenWindow, SizesInPointsBecomePixelsAtTheScale) {
  EXPECT_EQ(win_.px_w, 80);
  EXPECT_EQ(win_.px_h, 40);
  EXPECT_EQ(win_.pt_w, 40.0f);
  EXPECT_TRUE(win_.shown);
  EXPECT_TRUE(win_.key);
  int w = 0, h = 0;
  ASSERT_TRUE(corva_window_frame_begin(&win_, draw_, nullptr));
  corva__draw_frame_size(draw_, &w, &h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 40);
  // Without a drawer no frame begins, even on a window that has just begun one.
  EXPECT_FALSE(corva_window_frame_begin(&win_, nullptr, nullptr));
}

TEST_F(OffscreenWindow, ASnapshotIsTheDrawnFrameAsAnOpaquePng) {
  const float clear[4] = {0, 0.5f, 1, 0.25f};  // the picture is opaque whatever alpha the frame holds
  ASSERT_TRUE(corva_window_frame_begin(&win_, draw_, clear));
  corva_draw_begin(draw_, 0, 0, win_.scale);
  CorvaTarget t{};
  // The target's size is in pixels while the blit position is in points: 5 × 2 = 10 and 3 × 2 = 6,
  // so 6 × 4 pixels end at column 15 and row 9.
  ASSERT_EQ(corva_target_ensure(draw_, &t, 6, 4), 0);
  const float red[4] = {1, 0, 0, 1};
  corva_target_begin(draw_, &t, red);
  corva_target_end(draw_);
  corva_target_blit(draw_, &t, 5, 3);  // points: pixels 10..15 × 6..9
  corva_draw_end(draw_);
  corva_window_present(&win_);
  const std::string path = dir_.path() + "/shot.png";
  ASSERT_EQ(corva_window_snapshot(&win_, path.c_str()), kCorvaSnapshotWritten);
  corva_target_free(&t);

  const std::string bytes = hask_test::read(path);
  ASSERT_GT(bytes.size(), 26u);
  // A PNG has 8 signature bytes, 8 of chunk length and type, then 8 of width and height, so the
  // bit depth is at offset 24 and the colour type at 25.
  EXPECT_EQ(bytes[24], 8) << "8 bits a channel";
  EXPECT_EQ(bytes[25], 2) << "colour type RGB: no alpha channel";
  CorvaPngImage img;
  char err[256];
  ASSERT_TRUE(corva_png_read(path.c_str(), &img, err, sizeof err)) << err;
  ASSERT_EQ(img.w, 80);
  ASSERT_EQ(img.h, 40);
  auto at = [&](int x, int y) { return &img.rgba[((size_t)y * img.w + x) * 4]; };
  const uint8_t* bg = at(0, 0);
  EXPECT_EQ(bg[0], 0);
  EXPECT_NEAR(bg[1], 128, 1) << "the clear colour as given: its alpha is not applied to it";
  EXPECT_EQ(bg[3], 255);
  const uint8_t* in = at(12, 7);
  EXPECT_EQ(in[0], 255);
  EXPECT_EQ(in[3], 255);
  // Column 15 is the last red one; column 16 and row 10 are the first outside, so a blit shifted
  // or stretched by one pixel shows here.
  EXPECT_EQ(at(15, 7)[0], 255);
  EXPECT_EQ(at(16, 7)[0], 0);
  EXPECT_EQ(at(12, 10)[0], 0);
  EXPECT_TRUE(leftover_temps(dir_.path()).empty());
}

TEST_F(OffscreenWindow, SnapshotResultsForNothingToWriteAndForAFailedWrite) {
  EXPECT_EQ(corva_window_snapshot(&win_, nullptr), kCorvaSnapshotNothing);
  EXPECT_EQ(corva_window_snapshot(&win_, ""), kCorvaSnapshotNothing);
  const std::string missing = dir_.path() + "/no/such/folder/shot.png";
  EXPECT_EQ(corva_window_snapshot(&win_, missing.c_str()), kCorvaSnapshotFailed);
  // A zeroed window that was never created has no frame, so even a usable path gives nothing to
  // write, not a failure.
  CorvaWindow never{};
  EXPECT_EQ(corva_window_snapshot(&never, "/tmp/x.png"), kCorvaSnapshotNothing);
}

TEST(OffscreenWindowCreate, RefusesSizesAndScalesNotAboveZero) {
  // NAN compares false with everything, so a plain test for scale <= 0 would let it through; 20000
  // is above zero but still refused as a width.
  struct Case {
    int w, h;
    float scale;
  } cases[] = {{0, 10, 1}, {10, -1, 1}, {10, 10, 0}, {10, 10, -2}, {10, 10, NAN}, {20000, 10, 1}};
  for (const Case& c : cases) {
    CorvaWindow win;
    // The junk fill proves that the failed create itself nulls the pointers, which the destroy
    // below then receives.
    memset(&win, 0x5A, sizeof win);
    EXPECT_FALSE(corva_window_create_offscreen(&win, c.w, c.h, c.scale)) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_EQ(win.impl, nullptr);
    EXPECT_EQ(win.device, nullptr);
    corva_window_destroy(&win);
  }
}

}  // namespace
