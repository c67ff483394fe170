// The window chrome: button geometry and hit test, hover easing, the colours a hovered button
// takes, the icons' pixels, and the window's outline and hot button.
#include <gtest/gtest.h>

#include <cmath>

#include "corva_chrome.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_window.h"
#include "kit/draw_fixture.h"

namespace {

// Checks the window chrome first as plain geometry and state, then as pixels. The early tests lay
// out a CorvaChrome and call the hit test and the hover step on it directly. The ChromeDraw tests
// draw into an offscreen framebuffer between corva_draw_begin and corva_draw_end, then read the
// bytes back. Layout has to come before any hit test, step or draw, because those work from the
// rectangles it fills in.
TEST(Chrome, ButtonsSitAtTheTopRightWithGapsThatBelongToNone) {
  CorvaChrome c;
  corva_chrome_init(&c);
  corva_chrome_layout(&c, 800, 11);
  // Buttons are 30 wide with 5 between them and 5 left at the right edge: 765 + 30 = 795 = 800 -
  // 5, and each one to the left starts 35 earlier.
  const float xs[3] = {695, 730, 765};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(c.rects[i][0], xs[i]);
    EXPECT_EQ(c.rects[i][1], 11);
    EXPECT_EQ(c.rects[i][2], 30);
    EXPECT_EQ(c.rects[i][3], 22);
  }
  struct Case {
    float x, y;
    // Counts buttons from 1 at the left, with 0 for none. Rectangles are half open: 724.9 is still
    // in the first button, 725 = 695 + 30 is not, and y = 33 = 11 + 22 misses as well.
    int want;
  } cases[] = {{695, 11, 1}, {724.9f, 32.9f, 1}, {725, 20, 0}, {729.9f, 20, 0}, {730, 20, 2},
               {765, 20, 3}, {794.9f, 20, 3}, {795, 20, 0},   {700, 10.9f, 0}, {700, 33, 0}};
  for (const Case& k : cases) EXPECT_EQ(corva_chrome_hit(&c, k.x, k.y), k.want) << k.x << "," << k.y;
  EXPECT_EQ(corva_chrome_hit(nullptr, 700, 20), 0);
}

TEST(Chrome, HoverEasesAtFourteenASecondOrJumpsWhenInstant) {
  CorvaChrome c;
  corva_chrome_init(&c);
  corva_chrome_layout(&c, 800, 11);
  corva_chrome_step(&c, true, false, 780, 20, 1.0f / 60);
  // x = 780 lies in the third button (765 to 795), so index 2 rises by 14/60, about 0.233, while
  // the others stay at 0.
  EXPECT_NEAR(c.hover[2], 14.0 / 60, 1e-6);
  EXPECT_EQ(c.hover[0], 0);
  corva_chrome_init(&c);
  corva_chrome_layout(&c, 800, 11);
  corva_chrome_step(&c, true, false, 780, 20, 0.1f);
  // 14 × 0.1 s would be 1.4, so the value has to be held at 1.
  EXPECT_EQ(c.hover[2], 1);
  corva_chrome_step(&c, false, false, 780, 20, 1.0f / 60);  // pointer left the window
  EXPECT_NEAR(c.hover[2], 1 - 14.0 / 60, 1e-6);
  // With the instant flag set, time no longer matters: 0.0001 s would ease by just 0.0014, yet
  // both buttons reach their targets.
  corva_chrome_step(&c, true, true, 700, 20, 0.0001f);
  EXPECT_EQ(c.hover[0], 1);
  EXPECT_EQ(c.hover[2], 0);
}

class ChromeDraw : public DrawFixture {};

TEST_F(ChromeDraw, AFullyHoveredCloseButtonStopsEightyPercentOfTheWayToItsColour) {
  const CorvaGpuFbo& f = MakeFbo(120, 40);
  const float clear[4] = {0, 0, 0, 1};
  CorvaChrome c;
  corva_chrome_init(&c);
  corva_chrome_layout(&c, 120, 11);
  // Set by hand, so the colour checked below doesn't depend on the easing.
  c.hover[2] = 1;
  CorvaChromeStyle st;
  corva_chrome_style_default(&st);
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_chrome_draw(draw_, &c, &st);
  corva_draw_end(draw_);
  const auto px = ReadBack(f);
  auto at = [&](int x, int y) { return &px[((size_t)y * f.w + x) * 4]; };
  // A corner of the close button, away from its icon.
  const uint8_t* bg = at((int)c.rects[2][0] + 1, (int)c.rects[2][1] + 1);
  for (int k = 0; k < 3; k++) {
    const float want = st.button[k] + (st.close_hover[k] - st.button[k]) * 0.8f;
    // One step of tolerance covers rounding to 8 bits.
    EXPECT_NEAR(bg[k], std::lround(want * 255), 1) << "channel " << k;
  }
  // The unhovered minimise button has no background: black shows through.
  const uint8_t* plain = at((int)c.rects[0][0] + 1, (int)c.rects[0][1] + 1);
  EXPECT_EQ(plain[0] + plain[1] + plain[2], 0);
}

TEST_F(ChromeDraw, EachButtonIsAClickableHoverZone) {
  const CorvaGpuFbo& f = MakeFbo(120, 40);
  CorvaChrome c;
  corva_chrome_init(&c);
  corva_chrome_layout(&c, 120, 11);
  // The hover zones are global, with no handle passed, so the test clears them before and after
  // itself.
  corva_hover_reset();
  corva_hover_begin(0, 120, 40, 0);
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, nullptr);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_chrome_draw(draw_, &c, nullptr);
  corva_draw_end(draw_);
  corva_hover_end();
  EXPECT_EQ(3, corva_hover_count());
  for (int i = 0; i < 3; i++) {
    const float* r = c.rects[i];
    EXPECT_TRUE(corva_hover_is(r[0] + 1, r[1] + 1, r[0], r[1], r[2], r[3])) << "button " << i;
    EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(nullptr, r[0] + 1, r[1] + 1));
  }
  corva_hover_reset();
}

TEST_F(ChromeDraw, TheCloseIconIsACrossOfElevenSquares) {
  const CorvaGpuFbo& f = MakeFbo(11, 11);
  const float clear[4] = {0, 0, 0, 1};
  const float white[4] = {1, 1, 1, 1};
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_chrome_icon(draw_, 3, false, 5, 5, 11, white);  // u = 1: squares of 2 × 2 pixels
  corva_draw_end(draw_);
  const auto px = ReadBack(f);
  int lit = 0;
  for (size_t i = 0; i < px.size(); i += 4) lit += px[i] == 255;
  // Eleven 2 × 2 squares along the two diagonals, clipped at the 11-pixel edge.
  for (int y = 0; y < 11; y++) {
    for (int x = 0; x < 11; x++) {
      const bool main_diag = (x / 2) == (y / 2) && x < 12;
      // The other diagonal moves two pixels left for every two rows: x = 8 and 9 at y = 0, x = 0
      // and 1 at y = 8, and nothing at y = 10.
      const bool anti = (x - 8 + 2 * (y / 2) >= 0) && (x - 8 + 2 * (y / 2) < 2);
      const bool want = main_diag || anti;
      EXPECT_EQ(px[((size_t)y * 11 + x) * 4] == 255, want) << x << "," << y;
    }
  }
  // The pattern above gives 21 + 20 pixels less the 4 shared in the middle, so 37.
  EXPECT_GT(lit, 30);
}

TEST_F(ChromeDraw, TheWindowOutlineFollowsFocusAndAMaximisedWindowHasNone) {
  CorvaWindow win{};
  win.scale = 1;
  win.pt_w = 120;
  win.pt_h = 40;
  corva_chrome_layout(&win.chrome, 120, 11);
  CorvaWindowStyle st;
  corva_window_style_default(&st);
  const float clear[4] = {0, 0, 0, 1};
  auto draw_once = [&](float focus, bool maximised) {
    const CorvaGpuFbo& f = MakeFbo(120, 40);
    win.focus = focus;
    win.maximised = maximised;
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_window_draw_chrome(draw_, &win, &st, 5, 5, 1.0f / 60);
    corva_draw_end(draw_);
    return ReadBack(f);
  };
  const auto lit = draw_once(1, false);
  // Byte offset of the red channel of the leftmost pixel in row 20, halfway down and away from the
  // corners.
  EXPECT_NEAR(lit[(20 * 120 + 0) * 4], std::lround(st.frame_lit[0] * 255), 1) << "left edge, focused";
  const auto dim = draw_once(0, false);
  EXPECT_NEAR(dim[(20 * 120 + 0) * 4], std::lround(st.frame_dim[0] * 255), 1) << "left edge, unfocused";
  const auto maxed = draw_once(1, true);
  EXPECT_EQ(maxed[(20 * 120 + 0) * 4], 0) << "no outline when maximised";
  EXPECT_EQ(win.chrome_hot, 0) << "the pointer at (5, 5) is on no button";
  // The window's flag was set, not the chrome's, so drawing must have passed it on.
  EXPECT_TRUE(win.chrome.maximised);
}

}  // namespace
