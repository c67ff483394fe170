// Tests of the main view's layout: the rectangles for narrow, common and huge windows, heights
// below the floor, docks and the side panel's ease, worked from the layout rules as a table; the
// record's copy written by layout; and the colour table of the visuals. Test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "hask_main.h"
#include "hask_view.h"

namespace {

struct LayoutCase {
  const char* what;
  int32_t win_w, win_h, docks;
  float ease;
  // Expected: view width and height, side width, side x, scope width.
  int32_t view_w, view_h, side_w, side_x, scope_w;
};

// side_w = (int)((3 - 2x) x^2 (view_w / 3)); side_x = view_w - side_w, or view_w + 4 when shut.
const LayoutCase kCases[] = {
    {"700 wide, shut: the view is wider than the window", 700, 600, 0, 0.0f, 800, 600, 0, 804, 800},
    {"700 wide, open", 700, 600, 0, 1.0f, 800, 600, 266, 534, 530},
    {"exactly 800", 800, 600, 0, 1.0f, 800, 600, 266, 534, 530},
    {"801 is kept", 801, 600, 0, 1.0f, 801, 600, 267, 534, 530},
    {"1200, shut", 1200, 800, 0, 0.0f, 1200, 800, 0, 1204, 1200},
    {"1200, open", 1200, 800, 0, 1.0f, 1200, 800, 400, 800, 796},
    {"1200, half way (smoothstep 0.5)", 1200, 800, 0, 0.5f, 1200, 800, 200, 1000, 996},
    {"1200, a quarter (0.15625 of 400)", 1200, 800, 0, 0.25f, 1200, 800, 62, 1138, 1134},
    {"1200, ease past 1 clamps", 1200, 800, 0, 1.7f, 1200, 800, 400, 800, 796},
    {"1200, negative ease clamps", 1200, 800, 0, -0.3f, 1200, 800, 0, 1204, 1200},
    {"1200, NaN ease counts as shut", 1200, 800, 0, NAN, 1200, 800, 0, 1204, 1200},
    {"1200, a tiny ease rounds to shut", 1200, 800, 0, 0.01f, 1200, 800, 0, 1204, 1200},
    {"9000 caps at 8192, shut", 9000, 1000, 0, 0.0f, 8192, 1000, 0, 8196, 8192},
    {"9000 caps at 8192, open", 9000, 1000, 0, 1.0f, 8192, 1000, 2730, 5462, 5458},
    {"height below the floor", 1200, 300, 0, 1.0f, 1200, 480, 400, 800, 796},
    {"height 0", 1200, 0, 0, 0.0f, 1200, 480, 0, 1204, 1200},
    {"library dock 448 leaves 1200", 1648, 700, 448, 1.0f, 1200, 700, 400, 800, 796},
    {"three docks (448 + 448 + 264) leave 1200", 2360, 700, 1160, 1.0f, 1200, 700, 400, 800, 796},
    {"docks wider than the window keep 800", 1200, 700, 448, 0.0f, 800, 700, 0, 804, 800},
    {"docks on a huge window still cap", 9000, 700, 448, 1.0f, 8192, 700, 2730, 5462, 5458},
};

TEST(ViewLayout, RectanglesFollowTheWindowTheDocksAndTheSidePanel) {
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const HaskViewLayout v = view_layout_for(c.win_w, c.win_h, c.docks, c.ease);
    EXPECT_EQ(v.view_w, c.view_w);
    EXPECT_EQ(v.view_h, c.view_h);
    EXPECT_EQ(v.side_w, c.side_w);
    EXPECT_EQ(v.side_x, c.side_x);
    EXPECT_EQ(v.scope_w, c.scope_w);
    // The fixed bands hang from the view height with their 2 and 4 point gaps.
    EXPECT_EQ(v.header_h, 40);
    EXPECT_EQ(v.scope_top, 42);
    EXPECT_EQ(v.scope_h, c.view_h - 168);
    EXPECT_EQ(v.scope_top + v.scope_h, c.view_h - 126);
    EXPECT_EQ(v.tape_top, c.view_h - 122);
    EXPECT_EQ(v.tape_h, 50);
    EXPECT_EQ(v.buttons_top, c.view_h - 68);
    EXPECT_EQ(v.tape_top + v.tape_h + 4, v.buttons_top);
    EXPECT_EQ(v.buttons_h, 42);
    EXPECT_EQ(v.foot_top, c.view_h - 22);
    EXPECT_EQ(v.buttons_top + v.buttons_h + 4, v.foot_top);
    EXPECT_EQ(v.foot_h, 22);
    EXPECT_EQ(v.foot_top + v.foot_h, c.view_h);
  }
}

TEST(ViewLayout, LayoutWritesTheRecordFromTheWindowAndItsEases) {
  auto app = std::make_unique<HaskAppState>();
  // Nothing stepped yet: no window size, no docks, side shut.
  layout(app.get());
  EXPECT_EQ(app->view.view_w, 800);
  EXPECT_EQ(app->view.view_h, 480);
  EXPECT_EQ(app->view.side_x, 804);

  app->window.pt_w = 1648.6f;  // points are cut to whole points
  app->window.pt_h = 900.0f;
  app->view_motion.dock_total = 448;
  app->view_motion.side_ease = 1.0f;
  layout(app.get());
  EXPECT_EQ(app->view.view_w, 1200);
  EXPECT_EQ(app->view.view_h, 900);
  EXPECT_EQ(app->view.side_w, 400);
  EXPECT_EQ(app->view.scope_w, 796);
  EXPECT_EQ(app->view.foot_top, 878);
  layout(nullptr);  // no record: nothing happens
}

TEST(ViewColours, SlotsTakeTheirChoiceOrTheirDefault) {
  HaskSettings s{};
  hask_settings_defaults(&s);
  for (int i = 0; i < kVisSlots; i++) s.vis_color[i] = 0;
  s.vis_color[0] = 3;    // RED
  s.vis_color[1] = 10;   // PINK
  s.vis_color[2] = 11;   // out of range: default
  s.vis_color[3] = -1;   // out of range: default
  s.vis_color[16] = 1;   // WHITE
  vis_colors_resolve(&s);
  EXPECT_EQ(vis_colors[0], hv_hex(0xeb424d));
  EXPECT_EQ(vis_colors[1], hv_hex(0xf078b9));
  EXPECT_EQ(vis_colors[2], hv_hex(0x3e3f42));
  EXPECT_EQ(vis_colors[3], hv_hex(0xe2e5e9));
  EXPECT_EQ(vis_colors[4], hv_hex(0xf6f7f9));
  EXPECT_EQ(vis_colors[16], hv_hex(0xf2f2f2));
  EXPECT_EQ(vis_colors[17], hv_hex(0xff242e));
  // Packed red in the low byte, opaque.
  EXPECT_EQ(vis_colors[0], 0xff4d42ebu);
  for (int i = 0; i < kVisSlots; i++) EXPECT_EQ(vis_colors[i] >> 24, 255u) << i;
}

}  // namespace
