// Panes: the hit logic and geometry as tables (no GL), docked drawing on the offscreen drawer, and
// popping out into a second window and docking back on a private X server with a real main window.

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_hover.h"
#include "corva_pane.h"
#include "corva_png.h"
#include "corva_theme.h"
#include "corva_window_internal.h"
#include "kit/draw_fixture.h"
#include "kit/kit_events.h"
#include "window_fixture.h"

// After the test headers: Xlib's macros (None, Bool) would clash with them.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

CorvaEvent event(int type, float x, float y, int button = 0) { return kit_test::Pointer(type, x, y, button); }

// What the event callback saw.
struct Seen {
  int calls = 0;
  int type = 0;
  int button = 0;
  float x = 0, y = 0;
};

bool record_event(CorvaPane*, const CorvaEvent* ev, void* user, float x, float y, double) {
  auto* s = (Seen*)user;
  s->calls++;
  s->type = ev->type;
  s->button = ev->button;
  s->x = x;
  s->y = y;
  return true;
}


// A docked open pane at (100, 50), 300 × 200: bar y 50..72, close button x 378..400, pop-out
// button x 356..378, content (112, 84, 276, 154).
class PaneHit : public ::testing::Test {
 protected:
  void SetUp() override {
    corva_pane_init(&pane_, "Options", nullptr, record_event, &seen_, 100, 50, 300, 200);
    corva_pane_open(&pane_, 1.0);
    corva_pane_take_news(&pane_);
  }
  bool send(int type, float x, float y, int button = 0, float scale = 1) {
    const CorvaEvent ev = event(type, x * scale, y * scale, button);
    return corva_pane_event(&pane_, &ev, scale, 2.0);
  }
  CorvaPane pane_{};
  Seen seen_;
};

TEST_F(PaneHit, InitCutsTheTitleAtACharacterAndStartsClosedAndLongAgo) {
  CorvaPane p;
  // 22 ASCII bytes and a two-byte character: the character would end past byte 23, so it goes.
  corva_pane_init(&p, "abcdefghijklmnopqrstuv\xc3\xa9xyz", nullptr, nullptr, nullptr, 1, 2, 3, 4);
  EXPECT_STREQ(p.title, "abcdefghijklmnopqrstuv");
  EXPECT_FALSE(p.open);
  EXPECT_EQ(p.t_open, -1e9);
  EXPECT_EQ(p.t_close, -1e9);
  EXPECT_EQ(p.scale, 1.0f);
  EXPECT_EQ(p.home[0], 1.0f);
  EXPECT_EQ(p.home[1], 2.0f);
  corva_pane_init(&p, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
  EXPECT_STREQ(p.title, "");
}

TEST_F(PaneHit, ContentRectIsInsetBelowTheBar) {
  struct Case {
    float rect[4];
    float content[4];
  } cases[] = {
      {{100, 50, 300, 200}, {112, 84, 276, 154}},
      {{0, 0, 160, 62}, {12, 34, 136, 16}},
      {{-20, 10, 48, 40}, {-8, 44, 24, -6}},  // smaller than the insets: an empty rect, as computed
  };
  for (const Case& c : cases) {
    CorvaPane p;
    corva_pane_init(&p, "", nullptr, nullptr, nullptr, c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
    float out[4];
    corva_pane_content(&p, out);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(out[i], c.content[i]) << "rect x " << c.rect[0] << " field " << i;
  }
}

TEST_F(PaneHit, MotionFindsTheButtonsAndCallsBackOnlyInTheContent) {
  struct Case {
    float x, y;
    bool taken;
    int hover;
    bool called;
  } cases[] = {
      {389, 60, true, 2, false},   // close button
      {378, 50, true, 2, false},   // its left and top edges belong to it
      {377.9f, 71.9f, true, 1, false},  // pop-out button
      {356, 60, true, 1, false},
      {355, 60, true, 0, false},   // bar, left of the buttons
      {200, 150, true, 0, true},   // content
      {105, 150, true, 0, false},  // the left inset
      {100, 50, true, 0, false},   // the pane's own corner is inside
      {400, 150, false, 0, false},  // right edge is outside
      {99.9f, 150, false, 0, false},
  };
  for (const Case& c : cases) {
    pane_.hover = 7;
    seen_ = Seen{};
    EXPECT_EQ(send(CORVA_EV_MOVE, c.x, c.y), c.taken) << c.x << "," << c.y;
    EXPECT_EQ(pane_.hover, c.hover) << c.x << "," << c.y;
    EXPECT_EQ(seen_.calls, c.called ? 1 : 0) << c.x << "," << c.y;
    EXPECT_EQ(pane_.pointer[0], c.x);
    EXPECT_EQ(pane_.pointer[1], c.y);
  }
}

TEST_F(PaneHit, PressesOnTheButtonsBarAndContent) {
  // Close button: closes the docked pane.
  EXPECT_TRUE(send(CORVA_EV_DOWN, 390, 60, 1));
  EXPECT_FALSE(pane_.open);
  EXPECT_EQ(pane_.t_close, 2.0);
  EXPECT_TRUE(corva_pane_take_news(&pane_) & kCorvaPaneNewsPlace);
  // A closed pane takes no presses.
  EXPECT_FALSE(send(CORVA_EV_DOWN, 200, 150, 1));
  corva_pane_open(&pane_, 3.0);

  // Pop-out button without any window to share: the pop-out fails and leaves the pane docked and
  // open where it was; the press is still the pane's.
  EXPECT_TRUE(send(CORVA_EV_DOWN, 360, 60, 1));
  EXPECT_FALSE(pane_.detached);
  EXPECT_TRUE(pane_.open);
  EXPECT_EQ(pane_.window, nullptr);
  EXPECT_EQ(pane_.rect[0], 100.0f);
  EXPECT_EQ(pane_.gen, 0);

  // Bar: a drag begins with the grab offset; nothing reaches the callback.
  seen_ = Seen{};
  EXPECT_TRUE(send(CORVA_EV_DOWN, 150, 60, 1));
  EXPECT_TRUE(pane_.dragging);
  EXPECT_EQ(pane_.grab[0], 50.0f);
  EXPECT_EQ(pane_.grab[1], 10.0f);
  EXPECT_EQ(seen_.calls, 0);
  EXPECT_TRUE(send(CORVA_EV_UP, 150, 60, 1));
  EXPECT_FALSE(pane_.dragging);

  // Right button on the bar: no drag, and the bar is not content.
  EXPECT_TRUE(send(CORVA_EV_DOWN, 150, 60, 2));
  EXPECT_FALSE(pane_.dragging);
  EXPECT_EQ(seen_.calls, 0);

  // Content: the callback gets the press in pane coordinates.
  EXPECT_TRUE(send(CORVA_EV_DOWN, 200, 150, 1));
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.type, CORVA_EV_DOWN);
  EXPECT_EQ(seen_.button, 1);
  EXPECT_EQ(seen_.x, 200.0f);

  // A release in the inset (inside the pane, outside the content) still reaches the callback.
  seen_ = Seen{};
  EXPECT_TRUE(send(CORVA_EV_UP, 105, 150, 1));
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_FALSE(send(CORVA_EV_UP, 50, 150, 1));
}

TEST_F(PaneHit, ADragFollowsThePointerInPointsAndAnyReleaseEndsIt) {
  const float scale = 2;  // events come in pixels
  ASSERT_TRUE(send(CORVA_EV_DOWN, 120, 55, 1, scale));
  ASSERT_TRUE(pane_.dragging);
  EXPECT_TRUE(send(CORVA_EV_MOVE, 20, 5, 1, scale));
  EXPECT_EQ(pane_.rect[0], 0.0f);
  EXPECT_EQ(pane_.rect[1], 0.0f);
  // Far outside the pane, even outside the window: the drag carries on.
  EXPECT_TRUE(send(CORVA_EV_MOVE, -400, -300, 1, scale));
  EXPECT_EQ(pane_.rect[0], -420.0f);
  EXPECT_EQ(pane_.rect[1], -305.0f);
  // The release lands outside the pane's new rect: it still ends the drag and reports the move.
  corva_pane_take_news(&pane_);
  EXPECT_TRUE(send(CORVA_EV_UP, 900, 900, 1, scale));
  EXPECT_FALSE(pane_.dragging);
  EXPECT_EQ(corva_pane_take_news(&pane_), kCorvaPaneNewsPlace);
  EXPECT_EQ(corva_pane_take_news(&pane_), 0u);
}

// A press in the content holds the pointer for the content, as a window holds its own press:
// its moves and its release reach the callback wherever they land, outside the pane and the
// window too, and after the release the pane is as before. The owner's press ends either way.
TEST_F(PaneHit, APressInTheContentGetsItsMovesAndReleaseWhereverTheyLand) {
  ASSERT_TRUE(send(CORVA_EV_DOWN, 200, 150, 1));
  const struct {
    int type;
    float x, y;
    int button;
  } held[] = {{CORVA_EV_MOVE, 380, 150, 1}, {CORVA_EV_MOVE, -400, -300, 1}, {CORVA_EV_MOVE, 900, 900, 1},
              {CORVA_EV_UP, 900, 900, 1}};
  for (const auto& e : held) {
    seen_ = Seen{};
    EXPECT_TRUE(send(e.type, e.x, e.y, e.button)) << e.type << " at " << e.x << "," << e.y;
    EXPECT_EQ(seen_.calls, 1) << e.type << " at " << e.x << "," << e.y;
    EXPECT_EQ(seen_.type, e.type);
    EXPECT_EQ(seen_.x, e.x);
    EXPECT_EQ(seen_.y, e.y);
  }
  EXPECT_FALSE(pane_.dragging);
  // Released: the pane's own rules again.
  seen_ = Seen{};
  EXPECT_FALSE(send(CORVA_EV_MOVE, 900, 900));
  EXPECT_FALSE(send(CORVA_EV_UP, 900, 900, 1));
  EXPECT_EQ(seen_.calls, 0);

  // The right button's press is held the same way; a left release elsewhere is not its release.
  ASSERT_TRUE(send(CORVA_EV_DOWN, 200, 150, 2));
  seen_ = Seen{};
  EXPECT_FALSE(send(CORVA_EV_UP, 900, 900, 1));
  EXPECT_TRUE(send(CORVA_EV_UP, 900, 900, 2));
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.button, 2);

  // A pane closed while its content holds a press still hands the content its release.
  ASSERT_TRUE(send(CORVA_EV_DOWN, 200, 150, 1));
  corva_pane_close(&pane_, 2.0);
  seen_ = Seen{};
  EXPECT_FALSE(send(CORVA_EV_UP, 10, 10, 1));
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.type, CORVA_EV_UP);
  seen_ = Seen{};
  EXPECT_FALSE(send(CORVA_EV_UP, 10, 10, 1));
  EXPECT_EQ(seen_.calls, 0) << "one release for one press";
}

TEST_F(PaneHit, AReleaseAfterTheCloseStillEndsTheDrag) {
  ASSERT_TRUE(send(CORVA_EV_DOWN, 120, 55, 1));
  ASSERT_TRUE(pane_.dragging);
  corva_pane_close(&pane_, 2.0);
  EXPECT_FALSE(pane_.dragging);  // the close ends it
  pane_.dragging = true;         // a drag that outlived its pane's state, as restore can leave
  EXPECT_FALSE(send(CORVA_EV_UP, 120, 55, 1));
  EXPECT_FALSE(pane_.dragging);
}

TEST_F(PaneHit, ScrollUsesTheLastPointerAndLeaveClearsTheHover) {
  ASSERT_TRUE(send(CORVA_EV_MOVE, 200, 150));
  seen_ = Seen{};
  // The scroll's own position is ignored: the pointer decides.
  EXPECT_TRUE(send(CORVA_EV_SCROLL, 5, 5));
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.x, 200.0f);
  ASSERT_FALSE(send(CORVA_EV_MOVE, 20, 20));
  EXPECT_FALSE(send(CORVA_EV_SCROLL, 200, 150));

  ASSERT_TRUE(send(CORVA_EV_MOVE, 390, 60));
  ASSERT_EQ(pane_.hover, 2);
  EXPECT_FALSE(send(CORVA_EV_LEAVE, 0, 0));
  EXPECT_EQ(pane_.hover, 0);
  EXPECT_FALSE(send(CORVA_EV_KEY_DOWN, 200, 150));
  EXPECT_FALSE(corva_pane_event(nullptr, nullptr, 1, 0));
  EXPECT_FALSE(corva_pane_event(&pane_, nullptr, 1, 0));
}

TEST_F(PaneHit, HitNeedsAnOpenDockedPane) {
  EXPECT_TRUE(corva_pane_hit(&pane_, 100, 50));
  EXPECT_FALSE(corva_pane_hit(&pane_, 400, 50));
  corva_pane_close(&pane_, 2);
  EXPECT_FALSE(corva_pane_hit(&pane_, 200, 150));
}

TEST(PaneTiming, VisibilityAndDissolveLevelsFollowOpenAndClose) {
  CorvaPane p;
  corva_pane_init(&p, "", nullptr, nullptr, nullptr, 0, 0, 100, 100);
  // Never opened: invisible, level 0, even though -1e9 seconds ago is far beyond an int of steps.
  EXPECT_FALSE(corva_pane_is_visible(&p, 5));
  EXPECT_EQ(corva__pane_level(&p, false, 5), 0);

  corva_pane_open(&p, 10);
  struct Open {
    double now;
    int level;
  } opening[] = {{10, 0}, {10.031, 1}, {10.2, 6}, {10.36, 12}, {50, 12}};
  for (const Open& c : opening) {
    EXPECT_TRUE(corva_pane_is_visible(&p, c.now));
    EXPECT_EQ(corva__pane_level(&p, false, c.now), c.level) << c.now;
    EXPECT_EQ(corva__pane_level(&p, true, c.now), 12);
  }

  corva_pane_close(&p, 20);
  struct Close {
    double now;
    int level;
    bool visible;
  } closing[] = {{20, 12, true},    {20.019, 12, true}, {20.021, 11, true}, {20.1, 7, true},
                 {20.235, 1, true}, {20.2401, 0, false},  {21, 0, false},     {19.5, 12, true}};
  for (const Close& c : closing) {
    EXPECT_EQ(corva_pane_is_visible(&p, c.now), c.visible) << c.now;
    EXPECT_EQ(corva__pane_level(&p, false, c.now), c.level) << c.now;
    EXPECT_EQ(corva__pane_level(&p, true, c.now), 0);
  }
  corva_pane_toggle(&p, 30);
  EXPECT_TRUE(p.open);
  corva_pane_toggle(&p, 31);
  EXPECT_FALSE(p.open);
}

TEST(PanePlace, RestoreShowsAtOnceAndPlaceGivesItBack) {
  struct Case {
    CorvaPanePlace place;
  } cases[] = {
      {{40, 60, 1, 0, 0, 0, 0, 0}},
      {{-30, 900, 0, 0, 10, 20, 300, 200}},
      // Saved popped out and open, with nothing to pop out into: the pane stays docked and open.
      {{5, 6, 1, 1, 100, 100, 320, 240}},
  };
  for (const Case& c : cases) {
    CorvaPane p;
    corva_pane_init(&p, "Guide", nullptr, nullptr, nullptr, 0, 0, 300, 200);
    p.news = kCorvaPaneNewsClicked | kCorvaPaneNewsPlace;
    corva_pane_restore(&p, 100, &c.place);
    EXPECT_EQ(p.news, 0u);
    EXPECT_EQ(p.open, c.place.open != 0);
    EXPECT_FALSE(p.detached);
    EXPECT_EQ(corva__pane_level(&p, false, 100), p.open ? 12 : 0) << "a restored pane shows at once";
    EXPECT_FALSE(corva_pane_is_visible(&p, 100) && !p.open) << "nothing of a restored closed pane fades out";

    CorvaPanePlace back;
    corva_pane_place(&back, &p);
    EXPECT_EQ(back.x, c.place.x);
    EXPECT_EQ(back.y, c.place.y);
    EXPECT_EQ(back.open, c.place.open);
    EXPECT_EQ(back.detached, 0);
    EXPECT_EQ(back.wx, c.place.wx);
    EXPECT_EQ(back.wy, c.place.wy);
    EXPECT_EQ(back.ww, c.place.ww);
    EXPECT_EQ(back.wh, c.place.wh);
    EXPECT_EQ(p.home[0], c.place.x);
    EXPECT_EQ(p.home[1], c.place.y);
  }
}

TEST(PaneGeometry, EdgesOfAPopOutWindow) {
  struct Case {
    float x, y;
    int edges;
  } cases[] = {{100, 50, 0}, {5.9f, 50, 1}, {6, 50, 0}, {294.1f, 50, 2}, {294, 50, 0}, {100, 2, 4},
               {100, 195, 8}, {0, 0, 5},   {299, 199, 10}};
  for (const Case& c : cases) EXPECT_EQ(corva__pane_edges(c.x, c.y, 300, 200), c.edges) << c.x << "," << c.y;
}

TEST(PaneGeometry, ResizeFollowsThePointerAndStopsAtTheMinimumWithTheOppositeEdgeStill) {
  const int32_t start[4] = {500, 300, 300, 200};
  struct Case {
    int edges;
    double dx, dy;
    int32_t frame[4];
  } cases[] = {
      {1, -50, 0, {450, 300, 350, 200}},   // left edge out: the right edge stays at 800
      {1, 400, 0, {640, 300, 160, 200}},   // left edge far in: 160 wide, the right edge at 800
      {2, 30.4, 99, {500, 300, 330, 200}},
      {2, -900, 0, {500, 300, 160, 200}},
      {4, 0, -20, {500, 280, 300, 220}},   // top edge up: the bottom stays at 500
      {4, 0, 500, {500, 438, 300, 62}},    // top edge far down: 62 high, the bottom at 500
      {8, 0, -400, {500, 300, 300, 62}},
      {1 | 8, 20, 10, {520, 300, 280, 210}},
  };
  for (const Case& c : cases) {
    int32_t out[4];
    corva__pane_resize(start, c.edges, c.dx, c.dy, out);
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], c.frame[i]) << "edges " << c.edges << " dx " << c.dx << " field " << i;
  }
}

TEST(PaneGeometry, APopOutOpensWhereItWasWhileThatStillMeetsAScreen) {
  const float areas[2][4] = {{0, 0, 1600, 1000}, {1600, 0, 800, 600}};
  struct Case {
    int32_t remembered[4];
    bool have;
    int32_t frame[4];
  } cases[] = {
      {{40, 60, 300, 200}, true, {40, 60, 300, 200}},
      {{1700, 100, 300, 200}, true, {1700, 100, 300, 200}},    // the second screen
      {{5000, 5000, 300, 200}, true, {650, 400, 300, 200}},    // a screen that is gone: centred
      {{1576, 500, 300, 200}, true, {1576, 500, 300, 200}},    // inset, it just meets the second
      {{1576, 700, 300, 200}, true, {650, 400, 300, 200}},     // below the second, beside the first
      {{-276, 100, 300, 200}, true, {650, 400, 300, 200}},     // only its 24-point border on screen
      {{-275, 100, 300, 200}, true, {-275, 100, 300, 200}},    // one point more of it
      {{0, 0, 0, 0}, false, {650, 400, 300, 200}},
  };
  for (const Case& c : cases) {
    int32_t out[4] = {};
    ASSERT_TRUE(corva__pane_choose_frame(c.have ? c.remembered : nullptr, 300, 200, areas, 2, out));
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], c.frame[i]) << "remembered x " << c.remembered[0] << " field " << i;
  }
  int32_t out[4];
  EXPECT_FALSE(corva__pane_choose_frame(nullptr, 300, 200, areas, 0, out));
}

// --- docked drawing ---------------------------------------------------------------------------

using Rgb = std::array<int, 3>;

Rgb rgb_of(const float* c) {
  return {(int)std::lround(c[0] * 255), (int)std::lround(c[1] * 255), (int)std::lround(c[2] * 255)};
}

// What the draw callback saw, and a red fill over everything it may draw on.
struct Drawn {
  int calls = 0;
  float rect[4] = {};
  bool clipped = false;
  float clip[4] = {};
  CorvaDraw* draw = nullptr;
  bool zone = false;  // registers a hover zone on the content, as a widget inside would
};

void fill_red(CorvaDraw* d, CorvaPane*, void* user, float x, float y, float w, float h) {
  auto* s = (Drawn*)user;
  s->calls++;
  s->rect[0] = x;
  s->rect[1] = y;
  s->rect[2] = w;
  s->rect[3] = h;
  s->draw = d;
  s->clipped = corva_draw_clip_get(d, s->clip);
  if (s->zone) corva_hover_zone(CORVA_HOVER_CLICK, x, y, w, h);
  static const float red[4] = {1, 0, 0, 1};
  corva_fill_rect(d, -1000, -1000, 3000, 3000, red);
}

class PaneDraw : public DrawFixture {
 protected:
  static constexpr int kW = 260, kH = 180;
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva_pane_init(&pane_, "Library", fill_red, nullptr, &drawn_, 20, 30, 200, 120);
    corva_pane_open(&pane_, 0);
  }
  void TearDown() override {
    corva_pane_release(&pane_);
    DrawFixture::TearDown();
  }
  // One frame of the main window (a blue ground) with the pane drawn in it.
  std::vector<uint8_t> frame(bool instant, double now, float win_w = kW, float win_h = kH) {
    if (!fbo_) fbo_ = &MakeFbo(kW, kH);
    static const float ground[4] = {0, 0, 1, 1};
    corva_draw_frame(draw_, fbo_->fbo, kW, kH, true, ground);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_pane_frame(&pane_, draw_, instant, win_w, win_h, now);
    corva_draw_end(draw_);
    return ReadBack(*fbo_);
  }
  static Rgb at(const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = &px[((size_t)y * kW + x) * 4];
    return {p[0], p[1], p[2]};
  }
  static bool near(Rgb a, Rgb b) {
    for (int i = 0; i < 3; i++) {
      if (std::abs(a[i] - b[i]) > 1) return false;
    }
    return true;
  }
  CorvaPane pane_{};
  Drawn drawn_;
  const CorvaGpuFbo* fbo_ = nullptr;
};

TEST_F(PaneDraw, DockedBodyBarTitleIconsAndClippedContents) {
  const std::vector<uint8_t> px = frame(true, 1);
  const Rgb body = rgb_of(pane_.style.body), bar = rgb_of(pane_.style.bar), blue = {0, 0, 255};
  EXPECT_EQ(pane_.level, 12);

  // The contents are clipped to the content rect, given in the pane's coordinates.
  EXPECT_EQ(drawn_.calls, 1);
  EXPECT_EQ(drawn_.draw, draw_);
  const float content[4] = {32, 64, 176, 74};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(drawn_.rect[i], content[i]);
    EXPECT_EQ(drawn_.clip[i], content[i]);
  }
  EXPECT_TRUE(drawn_.clipped);
  EXPECT_FALSE(corva_draw_clip_get(draw_, nullptr)) << "the clip is off after the pane";

  struct Spot {
    int x, y;
    Rgb want;
    const char* what;
  } spots[] = {
      {100, 100, {255, 0, 0}, "content"},  {32, 64, {255, 0, 0}, "content's corner"},
      {31, 100, body, "left inset"},       {100, 63, body, "inset under the bar"},
      {100, 145, body, "bottom inset"},    {25, 35, bar, "bar"},
      {21, 51, bar, "bar's foot"},         {21, 52, body, "body under the bar"},
      {19, 100, blue, "left of the pane"}, {100, 150, blue, "below the pane"},
      {184, 44, bar, "inside the lower outline, outside the upper"},
  };
  for (const Spot& s : spots) EXPECT_TRUE(near(at(px, s.x, s.y), s.want)) << s.what;

  // Title text: ink over the bar from x 32, rows 37.5 .. 44.5.
  int ink = 0;
  for (int y = 36; y < 46; y++) {
    for (int x = 32; x < 80; x++) ink += at(px, x, y)[0] > 150;
  }
  EXPECT_GT(ink, 20);
  for (int x = 20; x < 220; x++) EXPECT_LT(at(px, x, 33)[0], 60) << "no title ink above row 37, x " << x;

  // Close icon: an X centred on (209, 41); the pop-out icon: two squares around (187, 41).
  const int icon_min = bar[0] + 40;
  EXPECT_GT(at(px, 209, 41)[0], icon_min);
  EXPECT_GT(at(px, 205, 37)[0], icon_min);
  EXPECT_GT(at(px, 212, 44)[0], icon_min);
  EXPECT_LT(at(px, 209, 37)[0], icon_min) << "between the arms";
  EXPECT_GT(at(px, 182, 44)[0], icon_min) << "lower outline's left side";
  EXPECT_GT(at(px, 191, 38)[0], icon_min) << "upper outline's right side";

  // The hovered icon is drawn brighter.
  pane_.hover = 2;
  const std::vector<uint8_t> hot = frame(true, 1);
  EXPECT_GT(at(hot, 209, 41)[0], at(px, 209, 41)[0] + 40);
  EXPECT_EQ(at(hot, 182, 44), at(px, 182, 44));
}

TEST_F(PaneDraw, AClosingPaneDissolvesOutAndThenCostsNothing) {
  const Rgb body = rgb_of(pane_.style.body);
  auto count_body = [&](const std::vector<uint8_t>& px) {
    int n = 0;
    for (int y = 100; y < 146; y++) {
      for (int x = 20; x < 32; x++) n += near(at(px, x, y), body);
    }
    return n;
  };
  const int whole = 12 * 46;
  EXPECT_EQ(count_body(frame(false, 5)), whole);
  corva_pane_close(&pane_, 10);
  EXPECT_EQ(count_body(frame(false, 10)), whole);
  const int half = count_body(frame(false, 10.11));
  EXPECT_EQ(pane_.level, 7);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, whole);
  drawn_.calls = 0;
  EXPECT_EQ(count_body(frame(false, 10.2401)), 0);
  EXPECT_EQ(drawn_.calls, 0) << "a faded-out pane draws nothing";
}

TEST_F(PaneDraw, ADraggedPaneKeepsItsBarReachable) {
  struct Case {
    float to_x, to_y;    // where the drag takes the bar's grab point
    float x, y;          // where the pane stands after the next frame
  } cases[] = {
      {-500, 40, -152, 30},   // off the left: 48 points stay in (x + w = 48)
      {900, 40, 212, 30},     // off the right: 48 points stay in (x = 260 - 48)
      {100, -80, 90, 0},      // above the window: stops at y 0
      {100, 900, 90, 158},    // below: the bar stays in (y = 180 - 22)
      {60, 60, 50, 50},       // inside: where it was put
  };
  for (const Case& c : cases) {
    pane_.rect[0] = 20;
    pane_.rect[1] = 30;
    const CorvaEvent down = event(CORVA_EV_DOWN, 30, 40, 1);
    ASSERT_TRUE(corva_pane_event(&pane_, &down, 1, 1));
    ASSERT_TRUE(pane_.dragging);
    const CorvaEvent move = event(CORVA_EV_MOVE, c.to_x, c.to_y, 1);
    corva_pane_event(&pane_, &move, 1, 1);
    const CorvaEvent up = event(CORVA_EV_UP, c.to_x, c.to_y, 1);
    corva_pane_event(&pane_, &up, 1, 1);
    frame(true, 1);
    EXPECT_EQ(pane_.rect[0], c.x) << c.to_x << "," << c.to_y;
    EXPECT_EQ(pane_.rect[1], c.y) << c.to_x << "," << c.to_y;
  }
}

TEST_F(PaneDraw, APopOutWithoutAnOnScreenWindowFailsAndLeavesThePaneDocked) {
  frame(true, 1);  // the pane learns its device: the offscreen context, which no window shares
  corva_pane_close(&pane_, 2);
  pane_.win_frame[2] = 300;
  pane_.win_frame[3] = 200;
  EXPECT_FALSE(corva_pane_pop_out(&pane_, 3));
  EXPECT_TRUE(pane_.open) << "a pop-out opens the pane first, and a failed one leaves it open";
  EXPECT_FALSE(pane_.detached);
  EXPECT_EQ(pane_.window, nullptr);
  EXPECT_EQ(pane_.wdraw, nullptr);
  EXPECT_EQ(pane_.target.tex, 0u);
  EXPECT_EQ(pane_.rect[0], 20.0f);
  EXPECT_EQ(pane_.rect[2], 200.0f);
  EXPECT_EQ(pane_.gen, 0);
  EXPECT_EQ(corva_pane_draw(&pane_), nullptr);
}

TEST(PaneHover, ADockedOpenPaneRegistersItsZones) {
  corva_hover_reset();
  CorvaPane p;
  corva_pane_init(&p, "", nullptr, nullptr, nullptr, 100, 50, 300, 200);
  corva_pane_open(&p, 0);
  corva_hover_begin(0, 640, 400, 0);
  corva_pane_frame(&p, nullptr, true, 640, 400, 1);
  corva_hover_end();
  struct Case {
    float x, y;
    int kind;
  } cases[] = {{150, 60, CORVA_HOVER_DRAG},  {389, 60, CORVA_HOVER_CLICK}, {360, 60, CORVA_HOVER_CLICK},
               {200, 150, CORVA_HOVER_CLICK}, {50, 20, 0}};
  for (const Case& c : cases) EXPECT_EQ(corva_hover_resolve(nullptr, c.x, c.y), c.kind) << c.x << "," << c.y;
  EXPECT_TRUE(corva_hover_is(389, 60, 378, 50, 22, 22));

  corva_pane_close(&p, 2);
  corva_hover_begin(0, 640, 400, 0);
  corva_pane_frame(&p, nullptr, true, 640, 400, 3);
  corva_hover_end();
  EXPECT_EQ(corva_hover_count(), 0);
  corva_hover_reset();
}

// --- popped out, on a private X server with the main window -------------------------------------

// Another client's view of the server: which windows exist, where, and what they show.
class XPeek {
 public:
  XPeek() : d_(XOpenDisplay(nullptr)) {}
  ~XPeek() {
    if (d_) XCloseDisplay(d_);
  }
  XPeek(const XPeek&) = delete;
  XPeek& operator=(const XPeek&) = delete;
  bool ok() const { return d_ != nullptr; }
  // Whether the window is a child of the root (made and not yet destroyed).
  bool listed(Window w) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &kids, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n; i++) found = found || kids[i] == w;
    if (kids) XFree(kids);
    return found;
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  // x, y on the root, w, h.
  std::array<int, 4> frame(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }
  Rgb pixel(Window w, int x, int y) {
    XImage* img = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {-1, -1, -1};
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {(int)((p >> 16) & 255), (int)((p >> 8) & 255), (int)(p & 255)};
  }

 private:
  Display* d_;
};

// Every event a popped-out pane's callback gets, in order.
std::vector<CorvaEvent> g_window_events;
std::vector<std::array<float, 2>> g_window_points;

bool record_window_event(CorvaPane*, const CorvaEvent* ev, void*, float x, float y, double) {
  g_window_events.push_back(*ev);
  g_window_points.push_back({x, y});
  return true;
}

class PaneWindow : public window_test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(open());
    corva_pane_init(&pane_, "Player", fill_red, nullptr, &drawn_, 40, 50, 300, 200);
    corva_pane_open(&pane_, 0);
  }
  void TearDown() override {
    corva_pane_release(&pane_);
    WindowFixture::TearDown();
  }
  // A main-window frame with the pane drawn inside its pass, as the application draws it: a
  // popped-out pane's window is drawn in the middle of the main window's frame.
  void pane_frame(double now = 1, bool instant = true) {
    static const float grey[4] = {0.2f, 0.3f, 0.4f, 1};
    corva_window_measure(&win_);
    ASSERT_TRUE(corva_window_frame_begin(&win_, draw_, grey));
    corva_draw_begin(draw_, 0, 0, win_.scale);
    corva_pane_frame(&pane_, draw_, instant, win_.pt_w, win_.pt_h, now);
    corva_draw_end(draw_);
    corva_window_present(&win_);
  }
  Window xid() const { return pane_.window ? glfwGetX11Window((GLFWwindow*)pane_.window) : 0; }
  // Pops out and waits until the server shows the window drawn.
  void pop_out() {
    ASSERT_TRUE(corva_pane_pop_out(&pane_, 1));
    settle();
    pane_frame();
    settle();
  }

  CorvaPane pane_{};
  Drawn drawn_;
  XPeek peek_;
};

TEST_F(PaneWindow, PopsOutIntoASecondWindowThatDrawsTheBody) {
  ASSERT_TRUE(peek_.ok());
  pop_out();
  ASSERT_TRUE(pane_.detached);
  EXPECT_NE(pane_.wdraw, nullptr);
  EXPECT_EQ(corva_pane_draw(&pane_), pane_.wdraw);
  EXPECT_EQ(pane_.gen, 1);
  EXPECT_EQ(pane_.home[0], 40.0f);
  EXPECT_EQ(pane_.home[1], 50.0f);
  const Window w = xid();
  ASSERT_NE(w, 0u);
  EXPECT_NE(w, (Window)(uintptr_t)win_.x_window);
  EXPECT_TRUE(peek_.listed(w));
  EXPECT_TRUE(peek_.viewable(w));
  // Nothing remembered: centred on the 1600 × 1000 screen.
  EXPECT_EQ(peek_.frame(w), (std::array<int, 4>{650, 400, 300, 200}));
  const float rect[4] = {0, 0, 300, 200};
  for (int i = 0; i < 4; i++) EXPECT_EQ(pane_.rect[i], rect[i]);

  // Drawn by the window's own drawer, top row first; the contents clipped as docked.
  EXPECT_EQ(drawn_.draw, pane_.wdraw);
  EXPECT_EQ(peek_.pixel(w, 150, 100), (Rgb{255, 0, 0}));
  EXPECT_EQ(peek_.pixel(w, 5, 100), rgb_of(pane_.style.body));
  EXPECT_EQ(peek_.pixel(w, 100, 5), rgb_of(pane_.style.bar));
  // The main window's frame, in which the pane's was drawn, went on in its own context.
  EXPECT_EQ(peek_.pixel((Window)(uintptr_t)win_.x_window, 320, 200), (Rgb{51, 76, 102}));
  // Popped out, the pop-out icon is a filled square around (267, 11).
  EXPECT_GT(peek_.pixel(w, 267, 11)[0], rgb_of(pane_.style.bar)[0] + 40);
  EXPECT_GT(peek_.pixel(w, 264, 8)[0], rgb_of(pane_.style.bar)[0] + 40);

  // The placement names the live window while popped out, the docked spot as home.
  CorvaPanePlace place;
  corva_pane_place(&place, &pane_);
  EXPECT_EQ(place.detached, 1);
  EXPECT_EQ(place.x, 40.0f);
  EXPECT_EQ(place.wx, 650);
  EXPECT_EQ(place.ww, 300);
}

TEST_F(PaneWindow, ItsDrawingRegistersNoZonesInTheMainWindow) {
  drawn_.zone = true;
  corva_hover_reset();
  corva_hover_window(win_.native_window);
  corva_hover_begin(0, win_.pt_w, win_.pt_h, 0);
  pane_frame();
  corva_hover_end();
  EXPECT_EQ(corva_hover_count(), 5) << "docked: the pane's four zones and its contents' one";
  pop_out();
  corva_hover_begin(0, win_.pt_w, win_.pt_h, 0);
  pane_frame();
  corva_hover_end();
  EXPECT_GT(drawn_.calls, 1);
  EXPECT_EQ(corva_hover_count(), 0);
  EXPECT_EQ(corva_hover_mute(0), 0) << "the mute is lifted after the frame";
  corva_hover_reset();
}

TEST_F(PaneWindow, RestoringAPoppedOutPaneShowsItsWindowAtOnce) {
  const CorvaPanePlace saved{70, 80, 1, 1, 30, 40, 320, 180};
  corva_pane_restore(&pane_, 50, &saved);
  ASSERT_TRUE(pane_.detached);
  EXPECT_EQ(corva__pane_level(&pane_, false, 50), 12);
  EXPECT_EQ(pane_.news, 0u);
  settle();
  EXPECT_EQ(peek_.frame(xid()), (std::array<int, 4>{30, 40, 320, 180}));
  CorvaPanePlace back;
  corva_pane_place(&back, &pane_);
  EXPECT_EQ(back.x, 70.0f);
  EXPECT_EQ(back.y, 80.0f);
  EXPECT_EQ(back.open, 1);
  EXPECT_EQ(back.detached, 1);
  EXPECT_EQ((std::array<int, 4>{back.wx, back.wy, back.ww, back.wh}), (std::array<int, 4>{30, 40, 320, 180}));
  // Restoring it docked takes the window down and puts it where the placement says.
  const Window w = xid();
  const CorvaPanePlace docked{10, 20, 1, 0, 30, 40, 320, 180};
  corva_pane_restore(&pane_, 60, &docked);
  settle();
  EXPECT_FALSE(pane_.detached);
  EXPECT_FALSE(peek_.listed(w));
  EXPECT_EQ(pane_.rect[0], 10.0f);
  EXPECT_EQ(pane_.rect[1], 20.0f);
}

TEST_F(PaneWindow, AClickOnItsCloseButtonDocksAndClosesIt) {
  pop_out();
  const Window w = xid();
  ASSERT_TRUE(peek_.viewable(w));
  xdo({"mousemove", "--window", std::to_string(w), "289", "11", "click", "1"});
  ASSERT_TRUE(pump_until([&] { return !pane_.detached; }));
  EXPECT_FALSE(pane_.open);
  EXPECT_EQ(pane_.window, nullptr);
  EXPECT_EQ(pane_.wdraw, nullptr);
  EXPECT_EQ(pane_.gen, 2);
  const int32_t remembered[4] = {650, 400, 300, 200};
  for (int i = 0; i < 4; i++) EXPECT_EQ(pane_.win_frame[i], remembered[i]);
  const float docked[4] = {40, 50, 300, 200};
  for (int i = 0; i < 4; i++) EXPECT_EQ(pane_.rect[i], docked[i]);
  // Closed from inside its own callback: hidden now, destroyed at the pane's next frame.
  settle();
  EXPECT_FALSE(peek_.viewable(w));
  pane_frame(2);
  settle();
  EXPECT_EQ(pane_.retired_window, nullptr);
  EXPECT_FALSE(peek_.listed(w));

  corva_pane_open(&pane_, 3);
  EXPECT_FALSE(pane_.detached);
  EXPECT_TRUE(corva_pane_hit(&pane_, 40, 50)) << "open again, docked at home";
}

TEST_F(PaneWindow, DockingFromTheProgramTakesTheWindowDownAtOnce) {
  pop_out();
  const Window w = xid();
  corva_pane_dock(&pane_, 2);
  EXPECT_EQ(pane_.retired_window, nullptr);
  settle();
  EXPECT_FALSE(peek_.listed(w));
  EXPECT_TRUE(pane_.open);
  // Out again: where it was when docked.
  pane_.win_frame[0] = 120;
  pane_.win_frame[1] = 80;
  pop_out();
  EXPECT_EQ(peek_.frame(xid()), (std::array<int, 4>{120, 80, 300, 200}));
}

TEST_F(PaneWindow, ARememberedFrameOnNoScreenIsCentred) {
  struct Case {
    int32_t remembered[4];
    std::array<int, 4> frame;
  } cases[] = {
      {{5000, 5000, 320, 180}, {640, 410, 320, 180}},
      {{-900, 300, 320, 180}, {640, 410, 320, 180}},
      {{30, 40, 320, 180}, {30, 40, 320, 180}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; i++) pane_.win_frame[i] = c.remembered[i];
    pop_out();
    EXPECT_EQ(peek_.frame(xid()), c.frame) << c.remembered[0];
    corva_pane_dock(&pane_, 2);
  }
}

TEST_F(PaneWindow, EdgesResizeItNoSmallerThanTheMinimumAndTheBarMovesIt) {
  struct Case {
    int press_x, press_y;  // in the window
    int dx, dy;            // how far the pointer goes with the button held
    std::array<int, 4> frame;
    const char* what;
  } cases[] = {
      {2, 100, 500, 0, {340, 300, 160, 200}, "left edge past the minimum: the right edge holds at 500"},
      {150, 2, 0, 500, {200, 438, 300, 62}, "top edge past the minimum: the bottom holds at 500"},
      {298, 198, 40, 30, {200, 300, 340, 230}, "bottom-right corner out"},
      {50, 10, 100, 50, {300, 350, 300, 200}, "the title bar moves the window"},
  };
  for (const Case& c : cases) {
    const int32_t start[4] = {200, 300, 300, 200};
    for (int i = 0; i < 4; i++) pane_.win_frame[i] = start[i];
    pop_out();
    const Window w = xid();
    ASSERT_EQ(peek_.frame(w), (std::array<int, 4>{200, 300, 300, 200}));
    corva_pane_take_news(&pane_);
    const int sx = 200 + c.press_x, sy = 300 + c.press_y;
    xdo({"mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1"});
    xdo({"mousemove", std::to_string(sx + c.dx), std::to_string(sy + c.dy)});
    xdo({"mouseup", "1"});
    EXPECT_EQ(peek_.frame(w), c.frame) << c.what;
    EXPECT_EQ(drawn_.calls > 0, true);
    pane_frame(2);
    EXPECT_EQ(pane_.rect[2], (float)c.frame[2]) << c.what;
    EXPECT_EQ(pane_.rect[3], (float)c.frame[3]) << c.what;
    EXPECT_TRUE(corva_pane_take_news(&pane_) & kCorvaPaneNewsPlace) << c.what;
    EXPECT_TRUE(pane_.open) << c.what;
    corva_pane_dock(&pane_, 3);
    for (int i = 0; i < 4; i++) EXPECT_EQ(pane_.win_frame[i], c.frame[i]) << c.what;
  }
}

TEST_F(PaneWindow, ItDissolvesInAfterPoppingOut) {
  pop_out();
  const Window w = xid();
  const Rgb body = rgb_of(pane_.style.body), ground = rgb_of(pane_.style.ground);
  auto count = [&](Rgb want) {
    int n = 0;
    for (int y = 40; y < 190; y += 3) n += peek_.pixel(w, 4, y) == want;
    return n;
  };
  pane_frame(1.1, false);  // popped out at 1: level 3 of 12
  settle();
  EXPECT_EQ(pane_.level, 3);
  const int shown = count(body), hidden = count(ground);
  EXPECT_GT(shown, 0);
  EXPECT_GT(hidden, shown) << "a quarter shown, the window's ground under the rest";
  pane_frame(1.5, false);
  settle();
  EXPECT_EQ(count(body), 50);
}

TEST_F(PaneWindow, InputInItsContentReachesTheEventCallback) {
  g_window_events.clear();
  g_window_points.clear();
  pane_.event_fn = record_window_event;
  pop_out();
  const std::string w = std::to_string(xid());
  corva_pane_take_news(&pane_);
  xdo({"mousemove", "--window", w, "100", "120", "click", "--repeat", "2", "--delay", "50", "1"});
  xdo({"click", "3"});
  xdo({"click", "5"});
  EXPECT_EQ(corva_pane_take_news(&pane_) & kCorvaPaneNewsClicked, kCorvaPaneNewsClicked);
  std::vector<std::string> seen;
  for (size_t i = 0; i < g_window_events.size(); i++) {
    const CorvaEvent& e = g_window_events[i];
    if (e.type == CORVA_EV_MOVE) continue;
    seen.push_back(std::to_string(e.type) + "/" + std::to_string(e.button) + "/" + std::to_string(e.clicks));
    EXPECT_EQ(g_window_points[i][0], 100.0f);
    EXPECT_EQ(g_window_points[i][1], 120.0f);
    EXPECT_EQ(e.x, 100.0f * pane_.scale);
  }
  // Two presses of a double click, the right button, then a wheel step down.
  const std::vector<std::string> want{"2/1/1", "3/1/0", "2/1/2", "3/1/0", "2/2/1", "3/2/0", "4/0/0"};
  EXPECT_EQ(seen, want);
  ASSERT_FALSE(g_window_events.empty());
  EXPECT_LT(g_window_events.back().dy, 0) << "wheel down";
  EXPECT_EQ(pane_.pointer[0], 100.0f);
  g_window_events.clear();
  g_window_points.clear();
}

// A press in the popped-out window's content, dragged out of the window and let go over the
// screen: the content gets the moves and the release outside, so its press ends, and the next
// click is an ordinary click.
TEST_F(PaneWindow, APressDraggedOutOfItsWindowIsReleasedWhereItIsLetGo) {
  g_window_events.clear();
  g_window_points.clear();
  pane_.event_fn = record_window_event;
  pop_out();
  const std::string w = std::to_string(xid());
  xdo({"mousemove", "--window", w, "100", "120", "mousedown", "1"});
  xdo({"mousemove", "--window", w, "160", "140"});
  xdo({"mousemove", "1500", "950"});  // far off the pane's window (centred at 650, 400)
  xdo({"mouseup", "1"});
  settle();
  std::vector<std::string> seen;
  bool moved_outside = false;
  for (size_t i = 0; i < g_window_events.size(); i++) {
    const CorvaEvent& e = g_window_events[i];
    if (e.type == CORVA_EV_MOVE) {
      moved_outside = moved_outside || g_window_points[i][0] > 300;
      continue;
    }
    seen.push_back(std::to_string(e.type) + "/" + std::to_string(e.button));
  }
  EXPECT_TRUE(moved_outside) << "the content follows its press out of the window";
  EXPECT_EQ(seen, (std::vector<std::string>{"2/1", "3/1"}));
  ASSERT_FALSE(g_window_points.empty());
  EXPECT_GT(g_window_points.back()[0], 300.0f) << "released where it was let go";
  EXPECT_EQ(pane_.content_held, 0);
  g_window_events.clear();
  g_window_points.clear();
}

// Keys and typed text in the popped-out window reach the pane's callback too: a key's press and
// release, its character as text, and no event for a modifier alone.
TEST_F(PaneWindow, KeysTypedInItsWindowReachTheEventCallback) {
  g_window_events.clear();
  g_window_points.clear();
  pane_.event_fn = record_window_event;
  pop_out();
  const std::string w = std::to_string(xid());
  xdo({"windowfocus", "--sync", w});
  xdo({"key", "--window", w, "n"});
  xdo({"key", "--window", w, "shift+Down"});
  std::vector<std::string> seen;
  for (const CorvaEvent& e : g_window_events) {
    if (e.type == CORVA_EV_KEY_DOWN) seen.push_back("down " + std::to_string(e.key) + "/" + std::to_string(e.mods));
    if (e.type == CORVA_EV_KEY_UP) seen.push_back("up " + std::to_string(e.key));
    if (e.type == CORVA_EV_TEXT) seen.push_back(std::string("text ") + e.text);
  }
  const std::string n = std::to_string((int)CORVA_KEY_A + ('n' - 'a'));
  const std::string down = std::to_string((int)CORVA_KEY_DOWN), shift = std::to_string((int)CORVA_MOD_SHIFT);
  const std::vector<std::string> want{"down " + n + "/0", "text n", "up " + n, "down " + down + "/" + shift,
                                      "up " + down};
  EXPECT_EQ(seen, want);
  g_window_events.clear();
  g_window_points.clear();
}

TEST_F(PaneWindow, TheWindowSystemsCloseRequestDocksAndClosesIt) {
  pop_out();
  const Window w = xid();
  // What a window manager sends when the user closes a window.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  ASSERT_TRUE(pump_until([&] { return !pane_.detached; }));
  EXPECT_FALSE(pane_.open);
  EXPECT_EQ(pane_.win_frame[2], 300);
  pane_frame(2);
  settle();
  EXPECT_FALSE(peek_.listed(w));
}

}  // namespace
