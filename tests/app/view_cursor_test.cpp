// The drawn pointer fed from the application record: where it stands (the main view's point moved
// by the docks), the context and tint the frame worked out, the held button, and the system
// pointer given back when the pointer is not over the main view.
#include <gtest/gtest.h>

#include "app_record_fixture.h"
#include "corva_cursor.h"
#include "hask_main.h"
#include "hask_view_cursor.h"

namespace {

class ViewCursor : public ::testing::Test {
 protected:
  void Pointer(float x, float y, int32_t docks) {
    HaskViewMotion& m = app_->view_motion;
    m.has_pointer = 1;
    m.pointer_x = x;
    m.pointer_y = y;
    m.dock_total = docks;
    m.dt = 0.016f;
  }
  app_test::AppRecord app_;
};

TEST_F(ViewCursor, StandsAtTheMainViewPointMovedByTheDocks) {
  float x = 0, y = 0;
  EXPECT_FALSE(view_cursor_position(app_.get(), &x, &y));
  Pointer(100, 200, 30);
  ASSERT_TRUE(view_cursor_position(app_.get(), &x, &y));
  EXPECT_FLOAT_EQ(x, 130.0f);
  EXPECT_FLOAT_EQ(y, 200.0f);
}

TEST_F(ViewCursor, TakesTheFramesContextTintAndButton) {
  Pointer(300, 300, 0);
  app_->pointer_ctx = CORVA_PTR_SURFACE;
  app_->pointer_tint = hv_hex(0xeb424d);
  app_->pointer_down = 1;
  for (int i = 0; i < 120; i++) view_cursor_step(app_.get(), false, 1.0 + i / 60.0);
  const CorvaCursor& c = app_->cursor;
  EXPECT_EQ(c.ctx, CORVA_PTR_SURFACE);
  EXPECT_TRUE(c.owns_pointer);
  EXPECT_TRUE(c.pressed);
  // After two seconds the tint has eased onto the frame's red.
  EXPECT_NEAR(c.tint[0], 0xeb / 255.0f, 0.02f);
  EXPECT_NEAR(c.tint[1], 0x42 / 255.0f, 0.02f);
  EXPECT_NEAR(c.tint[2], 0x4d / 255.0f, 0.02f);
}

TEST_F(ViewCursor, OffTheMainViewTheSystemPointerShows) {
  Pointer(300, 300, 0);
  app_->pointer_ctx = CORVA_PTR_INTERACTIVE;
  view_cursor_step(app_.get(), false, 1.0);
  EXPECT_TRUE(app_->cursor.owns_pointer);
  app_->view_motion.has_pointer = 0;
  view_cursor_step(app_.get(), false, 1.1);
  EXPECT_EQ(app_->cursor.ctx, CORVA_PTR_NATIVE);
  EXPECT_FALSE(app_->cursor.owns_pointer);
  corva_cursor_release(&app_->cursor);
}

}  // namespace
