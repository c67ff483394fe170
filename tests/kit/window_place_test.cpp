// Placement on a private X server of 1600 × 1000 without a window manager: the frame a saved
// placement gives, the fit test, the normal frame kept on moves and resizes, the kit's own
// maximise to the work area and back, the title strip's drag and double-click, what to save.
// Placements count y upward from the screen's bottom: a window at top-down y 100 and 400 high
// has y 1000 - 100 - 400 = 500.
#include "corva_window_internal.h"
#include "window_fixture.h"

namespace {

using window_test::WindowFixture;

CorvaWindowPlacement frame_of(const CorvaWindow* w) { return corva__window_frame(w); }

void expect_frame(const CorvaWindowPlacement& got, int x, int y, int w, int h) {
  EXPECT_EQ(got.x, x);
  EXPECT_EQ(got.y, y);
  EXPECT_EQ(got.w, w);
  EXPECT_EQ(got.h, h);
}

TEST(WindowPlaceFits, KeepsEnoughOfTheWindowOnAScreen) {
  const CorvaScreenArea screen{0, 0, 1600, 1000};
  struct Case {
    CorvaWindowPlacement p;
    bool fits;
  } cases[] = {
      {{100, 500, 640, 400, false, true}, true},
      {{100, 500, 640, 400, false, false}, false},  // never saved: no placement at all
      {{-539, 500, 640, 400, false, true}, true},  // 101 points left on screen
      {{-540, 500, 640, 400, false, true}, false},
      {{1499, 500, 640, 400, false, true}, true},
      {{1500, 500, 640, 400, false, true}, false},
      {{100, 609, 640, 400, false, true}, true},   // top 9 points above the screen
      {{100, 610, 640, 400, false, true}, false},
      {{100, -299, 640, 400, false, true}, true},  // top 101 points above the bottom
      {{100, -300, 640, 400, false, true}, false},
      {{100, 0, 20000, 400, false, true}, false},  // too wide wherever it is
      {{100, 500, 0, 400, false, true}, false},
      {{100, 500, 640, 16385, false, true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(corva__place_fits(&c.p, &screen, 1), c.fits) << c.p.x << "," << c.p.y << " " << c.p.w << "x" << c.p.h;
  }
  EXPECT_FALSE(corva__place_fits(nullptr, &screen, 1));
  EXPECT_FALSE(corva__place_fits(&cases[0].p, &screen, 0));
}

class WindowPlace : public WindowFixture {};

TEST_F(WindowPlace, ASavedPlacementOpensWhereItFitsAndCentredWhereItDoesNot) {
  struct Case {
    CorvaWindowPlacement asked;
    int x, y, w, h;  // the frame it opens at
    bool start_valid, start_maximised;
  } cases[] = {
      {{100, 500, 640, 400, true, true}, 100, 500, 640, 400, true, true},
      {{5000, 500, 1200, 800, true, true}, 200, 100, 1200, 800, false, true},  // off every screen
      {{100, 500, 0, 400, true, true}, 240, 140, 1120, 720, false, true},      // no size
      // A placement marked invalid was never saved: whatever its numbers say, the default.
      {{100, 500, 640, 400, true, false}, 240, 140, 1120, 720, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked.x);
    ASSERT_TRUE(open(&c.asked, false));
    expect_frame(frame_of(&win_), c.x, c.y, c.w, c.h);
    expect_frame(win_.normal_place, c.x, c.y, c.w, c.h);
    EXPECT_TRUE(win_.normal_place.valid);
    EXPECT_EQ(win_.start_place.valid, c.start_valid);
    EXPECT_EQ(win_.start_place.maximised, c.start_maximised);
    // The first show maximises a window that was saved maximised, to the whole screen here.
    frame();
    corva_window_show(&win_);
    EXPECT_EQ(win_.maximised, c.start_maximised);
    if (c.start_maximised) expect_frame(frame_of(&win_), 0, 0, 1600, 1000);
    expect_frame(win_.normal_place, c.x, c.y, c.w, c.h);
    close();
  }
}

TEST_F(WindowPlace, MovesAndResizesKeepTheNormalFrame) {
  ASSERT_TRUE(open());
  win_.placement_changed = false;
  xdo({"windowmove", wid(), "300", "200"});
  ASSERT_TRUE(pump_until([&] { return win_.normal_place.x == 300; }));
  EXPECT_TRUE(win_.placement_changed);
  expect_frame(win_.normal_place, 300, 400, 640, 400);
  xdo({"windowsize", wid(), "700", "450"});
  ASSERT_TRUE(pump_until([&] { return win_.normal_place.w == 700; }));
  expect_frame(win_.normal_place, 300, 350, 700, 450);
  const CorvaWindowPlacement saved = corva_window_place(&win_);
  expect_frame(saved, 300, 350, 700, 450);
  EXPECT_TRUE(saved.valid);
  EXPECT_FALSE(saved.maximised);
}

TEST_F(WindowPlace, MaximiseFillsTheWorkAreaAndRestoresTheNormalFrame) {
  // A window manager would publish its work area: here the test does, for a 30-point top panel.
  ASSERT_EQ(x({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,30,1600,970"}).exit_code, 0);
  ASSERT_TRUE(open());
  corva_window_toggle_maximise(&win_);
  EXPECT_TRUE(win_.maximised);
  EXPECT_TRUE(win_.chrome.maximised);
  expect_frame(frame_of(&win_), 0, 0, 1600, 970);
  settle();  // the moves this made must not count as the user's
  EXPECT_TRUE(win_.maximised);
  expect_frame(win_.normal_place, 100, 500, 640, 400);
  EXPECT_TRUE(corva_window_place(&win_).maximised);

  corva_window_toggle_maximise(&win_);
  EXPECT_FALSE(win_.maximised);
  expect_frame(frame_of(&win_), 100, 500, 640, 400);

  // A normal frame that no longer fits a screen comes back centred at its size.
  corva_window_toggle_maximise(&win_);
  settle();
  win_.normal_place.x = 5000;
  corva_window_toggle_maximise(&win_);
  expect_frame(frame_of(&win_), 480, 285, 640, 400);
}

TEST_F(WindowPlace, MovingAMaximisedWindowMakesItNormalAgain) {
  ASSERT_TRUE(open());
  corva_window_toggle_maximise(&win_);
  settle();
  ASSERT_TRUE(win_.maximised);
  xdo({"windowsize", wid(), "900", "600"});
  ASSERT_TRUE(pump_until([&] { return !win_.maximised; }));
  expect_frame(win_.normal_place, 0, 400, 900, 600);
}

struct HitAt {
  float from_x, to_x;
};

TEST_F(WindowPlace, TheStripDragsTheWindowOrLetsPressesThrough) {
  ASSERT_TRUE(open());
  corva_window_set_strip(&win_, 40);
  HitAt hit{400, 500};  // the application's control in the strip
  corva_window_set_hit_control(
      &win_, [](void* u, float x, float) { return x >= ((HitAt*)u)->from_x && x < ((HitAt*)u)->to_x; }, &hit);
  const float no_drag[1][4] = {{10, 0, 20, 40}};
  EXPECT_EQ(corva_window_no_drag(&win_, no_drag, 1), 1);
  drain();

  // A press on empty strip drags the window (by hand: no window manager) and reaches nobody.
  xdo({"mousemove", "--window", wid(), "200", "20"});
  xdo({"mousedown", "1"});
  xdo({"mousemove", "400", "170"});  // root: from (300, 120) by (100, 50)
  xdo({"mouseup", "1"});
  expect_frame(frame_of(&win_), 200, 450, 640, 400);
  EXPECT_TRUE(of_type(CORVA_EV_DOWN).empty());

  // Presses on the application's control, a no-drag rect, a chrome button and below the strip
  // are ordinary.
  const int through[][2] = {{450, 20}, {15, 20}, {(int)win_.close_rect[0] + 3, 15}, {200, 45}};
  for (const auto& at : through) {
    SCOPED_TRACE(at[0]);
    xdo({"mousemove", "--window", wid(), std::to_string(at[0]), std::to_string(at[1])});
    xdo({"click", "1"});
    EXPECT_EQ(of_type(CORVA_EV_DOWN).size(), 1u);
    expect_frame(frame_of(&win_), 200, 450, 640, 400);
  }

  // A double-click on empty strip maximises; the second press reaches nobody either.
  xdo({"mousemove", "--window", wid(), "200", "20"});
  drain();
  xdo({"click", "--repeat", "2", "--delay", "50", "1"});
  EXPECT_TRUE(win_.maximised);
  EXPECT_TRUE(of_type(CORVA_EV_DOWN).empty());
}

TEST_F(WindowPlace, ThePointerIsOnlyOursWhereOurWindowIsFrontmost) {
  ASSERT_TRUE(open());
  float px = 0, py = 0;
  xdo({"mousemove", "--window", wid(), "30", "40"});
  EXPECT_TRUE(corva_window_pointer(&win_, &px, &py));
  EXPECT_EQ(px, 30);
  EXPECT_EQ(py, 40);
  xdo({"mousemove", "1500", "950"});
  EXPECT_FALSE(corva_window_pointer(&win_, &px, &py));
  EXPECT_EQ(px, 1400);
  CorvaWindow none{};
  EXPECT_FALSE(corva_window_pointer(&none, &px, &py));
  EXPECT_EQ(px, -1);
  EXPECT_EQ(py, -1);
}

}  // namespace
