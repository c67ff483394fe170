// Scroll bars: the geometry a layout gives, what a press, a drag and a release do to the offset,
// the highlight's ease, the zoom about an anchor, and on the offscreen GPU the thin bar at rest
// and hovered, the chunky bar, and the hover zone the drawing registers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "corva_hover.h"
#include "corva_scroll.h"
#include "corva_ui.h"
#include "kit/draw_fixture.h"

namespace {

// A vertical bar with its drawn edge at x 50 over y 0..100.
CorvaScrollbar Vertical(float view, float content, float offset, float height = 100) {
  // Zeroed first because layout works on a bar that already carries state: the tests below set the
  // chunky style or start a drag before a layout, and the layout honours both. A bar with stray
  // values could come out chunky or mid-drag.
  CorvaScrollbar b{};
  corva_scrollbar_layout(&b, 50, 0, height, view, content, offset);
  return b;
}

// Length is view / content of the track, but at least 24: 100 / 1000 × 100 = 10 becomes 24. The
// thumb then travels over the remaining 76, so offset 450 of 900 puts it at 450 / 900 × 76 = 38.
// With half in view the length is 50, the travel 50, and offset 50 of 100 gives 25. Offsets
// outside 0..max_offset are held to the nearer end for the thumb.
TEST(ScrollLayout, ThumbFollowsViewContentAndOffset) {
  struct Case {
    const char* what;
    float view, content, offset;
    float pos, len;
  } cases[] = {
      {"a tenth in view: never shorter than 24", 100, 1000, 0, 0, 24},
      {"at the end", 100, 1000, 900, 76, 24},
      {"half way", 100, 1000, 450, 38, 24},
      {"past the end holds at the end", 100, 1000, 5000, 76, 24},
      {"before the start holds at the start", 100, 1000, -50, 0, 24},
      {"half in view", 100, 200, 50, 25, 50},
  };
  for (const Case& c : cases) {
    const CorvaScrollbar b = Vertical(c.view, c.content, c.offset);
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(40, b.x);  // 16 wide, reaching 6 past the edge
    EXPECT_FLOAT_EQ(16, b.w);
    EXPECT_FLOAT_EQ(0, b.y);
    EXPECT_FLOAT_EQ(100, b.h);
    EXPECT_FLOAT_EQ(c.content - c.view, b.max_offset);
    EXPECT_FLOAT_EQ(c.pos, b.thumb_pos);
    EXPECT_FLOAT_EQ(c.len, b.thumb_len);
    EXPECT_TRUE(corva_scrollbar_visible(&b));
  }
}

// The horizontal bar starts at x 10, which shows that thumb_pos is a coordinate and not a distance
// along the track: length 50 / 100 × 200 = 100, travel 100, offset 25 of 50 gives 50, plus 10 is
// 60. Across, it reaches 6 past its edge like the vertical one: 80 + 6 - 16 = 70.
TEST(ScrollLayout, HorizontalAndChunkyBars) {
  CorvaScrollbar b{};
  corva_scrollbar_layout_h(&b, 80, 10, 200, 50, 100, 25);
  EXPECT_EQ(1, b.horizontal);
  EXPECT_FLOAT_EQ(10, b.x);
  EXPECT_FLOAT_EQ(70, b.y);
  EXPECT_FLOAT_EQ(200, b.w);
  EXPECT_FLOAT_EQ(16, b.h);
  EXPECT_FLOAT_EQ(100, b.thumb_len);
  EXPECT_FLOAT_EQ(60, b.thumb_pos);

  CorvaScrollbar c{};
  // Set before the layout, since the layout places x by the bar's width: 50 + 6 - 20 = 36.
  corva_scrollbar_set_chunky(&c, true);
  corva_scrollbar_layout(&c, 50, 0, 100, 100, 1000, 0);
  EXPECT_FLOAT_EQ(36, c.x);
  EXPECT_FLOAT_EQ(20, c.w);
  EXPECT_EQ(0, c.horizontal);
}

// An overflow as small as 0.4 counts as fitting, so rounding in a host's content height brings up
// no bar. Such a layout also has to drop a drag in progress, or the next motion would go on moving
// content that no longer scrolls.
TEST(ScrollLayout, ContentThatFitsHidesTheBarAndEndsItsDrag) {
  struct Case {
    const char* what;
    float view, content, height;
  } cases[] = {
      {"over by 0.4 only", 100, 100.4f, 100},
      {"shorter than the view", 100, 50, 100},
      {"no content", 100, 0, 100},
      {"no track", 100, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaScrollbar b = Vertical(100, 1000, 0);
    // Starts a real drag, as y 5 lies in the thumb's 0..24; without it the zero flags checked
    // below would prove nothing.
    ASSERT_TRUE(corva_scrollbar_press(&b, nullptr, 45, 5));
    corva_scrollbar_layout(&b, 50, 0, c.height, c.view, c.content, 0);
    EXPECT_FALSE(corva_scrollbar_visible(&b));
    EXPECT_FLOAT_EQ(0, b.max_offset);
    EXPECT_EQ(0, b.dragging);
    EXPECT_EQ(0, b.hovered);
    // With nothing to scroll the thumb fills the track, down to length 0 when there is no track.
    EXPECT_FLOAT_EQ(c.height, b.thumb_len);
    EXPECT_FALSE(corva_scrollbar_hit(&b, 45, 0));
    EXPECT_FALSE(corva_scrollbar_press(&b, nullptr, 45, 0));
    // The layout has already ended the drag, so there is none left to release.
    EXPECT_FALSE(corva_scrollbar_release(&b));
  }
  EXPECT_FALSE(corva_scrollbar_visible(nullptr));
  EXPECT_FALSE(corva_scrollbar_press(nullptr, nullptr, 0, 0));
  EXPECT_FALSE(corva_scrollbar_motion(nullptr, nullptr, 0, 0));
  EXPECT_FALSE(corva_scrollbar_release(nullptr));
}

// The press records how far into the thumb it landed (grab), and each motion puts the thumb's top
// at pointer minus grab before turning that back into an offset. At y 48 the top is 38, and 38 /
// 76 × 900 = 450. The grab stays 10 even after the pointer overshoots an end, so coming back to y
// 10 gives exactly 0 again.
TEST(ScrollDrag, PressOnTheThumbKeepsTheOffsetAndDragsFromWhereItWasHeld) {
  CorvaScrollbar b = Vertical(100, 1000, 0);
  // A value no scroll can produce, so that any write to it shows.
  float offset = -1;
  ASSERT_TRUE(corva_scrollbar_press(&b, &offset, 45, 10));
  EXPECT_FLOAT_EQ(-1, offset);  // not written: the thumb did not move
  EXPECT_EQ(1, b.dragging);
  EXPECT_FLOAT_EQ(10, b.grab);
  struct Step {
    float y, offset, pos;
  } steps[] = {
      {48, 450, 38},    // held 10 into the thumb: its top follows 10 above the pointer
      {500, 900, 76},   // past the bottom
      {-100, 0, 0},     // past the top
      {10, 0, 0},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(corva_scrollbar_motion(&b, &offset, 200, s.y));  // off the bar sideways still drags
    EXPECT_NEAR(s.offset, offset, 1e-3) << s.y;
    EXPECT_NEAR(s.pos, b.thumb_pos, 1e-4) << s.y;
  }
  EXPECT_TRUE(corva_scrollbar_motion(&b, nullptr, 45, 30));  // a host may not want the offset
  EXPECT_TRUE(corva_scrollbar_release(&b));
  // The first release ended the drag; a second one reports that there was nothing to end.
  EXPECT_FALSE(corva_scrollbar_release(&b));
}

// Off the thumb, grab becomes half its length, 24 / 2 = 12, so the top lands at 60 - 12 = 48 and
// the offset at about 568.4. Unlike a press on the thumb, this one writes the offset at once.
TEST(ScrollDrag, PressBesideTheThumbCentresItUnderThePointer) {
  CorvaScrollbar b = Vertical(100, 1000, 0);
  float offset = -1;
  ASSERT_TRUE(corva_scrollbar_press(&b, &offset, 45, 60));
  EXPECT_FLOAT_EQ(12, b.grab);
  EXPECT_NEAR((60 - 12) / 76.0f * 900, offset, 1e-3);
  EXPECT_NEAR(60, b.thumb_pos + b.thumb_len / 2, 1e-4);
  // A press near the end leaves the thumb at the end, not past it.
  ASSERT_TRUE(corva_scrollbar_press(&b, &offset, 45, 99));
  // 99 - 12 = 87 is beyond the 76 of travel, so the top is held at 76, which is offset 900.
  EXPECT_FLOAT_EQ(900, offset);
  EXPECT_FLOAT_EQ(76, b.thumb_pos);
}

// With a track of 20 the minimum of 24 gives way and the thumb fills the track. Its travel is then
// 0, a case where turning a position into an offset must not divide by zero: the drag yields 0,
// although the bar was laid out at 500.
TEST(ScrollDrag, TrackShorterThanTheThumbDragsNowhere) {
  CorvaScrollbar b = Vertical(100, 1000, 500, 20);
  EXPECT_FLOAT_EQ(20, b.thumb_len);
  float offset = -1;
  ASSERT_TRUE(corva_scrollbar_press(&b, &offset, 45, 5));
  EXPECT_TRUE(corva_scrollbar_motion(&b, &offset, 45, 15));
  EXPECT_FLOAT_EQ(0, offset);
  EXPECT_FLOAT_EQ(0, b.thumb_pos);
}

// The hit area is half open, x 40 up to but not including 56 and y 0 up to 100. Motion without a
// drag returns false, yet still updates hovered, so a host has to pass on moves it gets no offset
// from.
TEST(ScrollDrag, HitEdgesAndHoverWithoutADrag) {
  CorvaScrollbar b = Vertical(100, 1000, 0);
  struct Case {
    float x, y;
    bool hit;
  } cases[] = {{40, 0, true}, {55.9f, 99.9f, true}, {56, 50, false}, {39.9f, 50, false}, {45, 100, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.hit, corva_scrollbar_hit(&b, c.x, c.y)) << c.x << "," << c.y;
    EXPECT_FALSE(corva_scrollbar_motion(&b, nullptr, c.x, c.y));
    EXPECT_EQ(c.hit ? 1 : 0, b.hovered);
  }
  EXPECT_FALSE(corva_scrollbar_press(&b, nullptr, 56, 50));
  EXPECT_EQ(0, b.dragging);
}

// Each tick covers 1 - e^(-20 dt) of the way to the target, about 0.274 at 0.016 s. A dt of 0 is
// taken as 1/60 s, since 20 / 60 = 1/3. Close to the target the value snaps: 0.997 would otherwise
// creep to about 0.99706.
TEST(ScrollHighlight, EasesTowardHoverAndSnaps) {
  CorvaScrollbar b = Vertical(100, 1000, 0);
  b.hovered = 1;
  corva_scrollbar_tick(&b, false, 0.016f);
  EXPECT_NEAR(1 - std::exp(-20 * 0.016f), b.highlight, 1e-6);
  b.highlight = 0;
  corva_scrollbar_tick(&b, false, 0);  // no frame clock: a step of 1 - e^(-1/3)
  EXPECT_NEAR(1 - std::exp(-1.0f / 3), b.highlight, 1e-6);
  b.highlight = 0.997f;
  corva_scrollbar_tick(&b, false, 0.001f);
  EXPECT_FLOAT_EQ(1, b.highlight);
  b.hovered = 0;
  // The second argument jumps straight to the target instead of easing.
  corva_scrollbar_tick(&b, true, 0.016f);
  EXPECT_FLOAT_EQ(0, b.highlight);
  // A drag keeps the bar lit even though hovered is 0, as when the pointer strays off it.
  b.dragging = 1;
  corva_scrollbar_tick(&b, true, 0.016f);
  EXPECT_FLOAT_EQ(1, b.highlight);
  // A bar whose content fits has nothing to highlight, whatever its flags say.
  CorvaScrollbar fit = Vertical(100, 50, 0);
  fit.hovered = 1;
  fit.highlight = 1;
  corva_scrollbar_tick(&fit, true, 0.016f);
  EXPECT_FLOAT_EQ(0, fit.highlight);
}

// The offset is the fraction of the content where the view starts, and the view spans 1 / zoom of
// it. The point under the anchor, offset + anchor / zoom, has to stay put: 0 + 0.5 / 1 = 0.5, then
// 0.5 - 0.5 / 2 = 0.25. The result is held to 0..1 - 1 / zoom, which turns 0.9 into 0.5 at zoom 2.
// The last row's 0 fits a start zoom raised to 3 before the factor applies, so nothing moves.
TEST(ScrollZoom, KeepsTheAnchorInPlace) {
  struct Case {
    const char* what;
    float zoom, offset, factor, anchor, lo, hi;
    float want_zoom, want_offset;
  } cases[] = {
      {"in about the middle", 1, 0, 2, 0.5f, 1, 8, 2, 0.25f},
      {"back out", 2, 0.25f, 0.5f, 0.5f, 1, 8, 1, 0},
      {"held at the maximum", 4, 0.1f, 4, 0, 1, 8, 8, 0.1f},
      {"no factor: zoom kept, offset held to the view", 2, 0.9f, 0, 0.5f, 1, 8, 2, 0.5f},
      {"minimum below 1 counts as 1", 0.2f, 0, 1, 0, 0.5f, 8, 1, 0},
      {"anchor beyond the view counts as its end", 1, 0, 2, 7, 1, 8, 2, 0.5f},
      {"maximum below the minimum", 1, 0, 2, 0.5f, 3, 2, 3, 0},
  };
  for (const Case& c : cases) {
    float z = c.zoom, o = c.offset;
    corva_zoom_about(&z, &o, c.factor, c.anchor, c.lo, c.hi);
    EXPECT_NEAR(c.want_zoom, z, 1e-6) << c.what;
    EXPECT_NEAR(c.want_offset, o, 1e-6) << c.what;
  }
  float z = 2;
  // Without an offset the zoom stays untouched too.
  corva_zoom_about(&z, nullptr, 2, 0, 1, 8);
  EXPECT_FLOAT_EQ(2, z);
}

// --- painting -------------------------------------------------------------------------------------

class ScrollPaint : public DrawFixture {
 protected:
  // The hover zones are global to the process, so one test's zones would be counted by the next.
  void SetUp() override {
    DrawFixture::SetUp();
    corva_hover_reset();
  }
  void TearDown() override {
    corva_hover_reset();
    DrawFixture::TearDown();
  }
  void Draw(const std::function<void(CorvaDraw*)>& body) {
    const CorvaGpuFbo& f = MakeFbo(64, 104);
    // Over opaque black, white at alpha a reads back as a × 255, which lets the tests compare
    // coverage directly.
    const float black[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, black);
    corva_draw_begin(draw_, 0, 0, 1);
    body(draw_);
    corva_draw_end(draw_);
    px_ = ReadBack(f);
  }
  // The row length of 64 has to match the width Draw gives MakeFbo.
  int Red(int x, int y) const { return px_[((size_t)y * 64 + x) * 4]; }
  // Every pixel of columns x0..x1 and rows y0..y1 reads `a` of white over black.
  void ExpectBlock(int x0, int x1, int y0, int y1, float a, const char* what) {
    // A failed ASSERT leaves only this helper, so one bad pixel ends its block and the test goes
    // on to the next.
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) ASSERT_NEAR(a * 255, Red(x, y), 1.5) << what << " at " << x << "," << y;
  }
  std::vector<uint8_t> px_;
  const float white_half_[4] = {1, 1, 1, 0.5f};
};

TEST_F(ScrollPaint, ThinBarAtRestIsATwoUnitThumbAndGrowsWhenHovered) {
  CorvaScrollbar b = Vertical(100, 1000, 0);
  Draw([&](CorvaDraw* d) { corva_scrollbar_paint(d, &b, white_half_); });
  ExpectBlock(48, 49, 0, 23, 0.5f, "thumb at rest");
  ExpectBlock(47, 47, 0, 99, 0, "left of the thumb");
  ExpectBlock(48, 49, 24, 99, 0, "no track at rest");
  ExpectBlock(50, 63, 0, 99, 0, "nothing past the edge");

  b.hovered = 1;
  // Painting goes by highlight, not by hovered, so the tick has to run first; the jump brings it
  // to 1 in one step.
  corva_scrollbar_tick(&b, true, 0.016f);
  Draw([&](CorvaDraw* d) { corva_scrollbar_paint(d, &b, white_half_); });
  // The thumb is laid over the track: 0.85 over 0.175.
  ExpectBlock(46, 49, 0, 23, 0.85f + 0.175f * 0.15f, "thumb hovered");
  ExpectBlock(46, 49, 24, 99, 0.35f * 0.5f, "track hovered");
  ExpectBlock(45, 45, 0, 99, 0, "left of the hovered bar");
}

// No tick runs here, so the highlight is 0 and the track still shows, at 0.5 × 0.18 = 0.09. Offset
// 900 puts the thumb at 76..99.
TEST_F(ScrollPaint, ChunkyBarAlwaysShowsItsTrack) {
  CorvaScrollbar b{};
  corva_scrollbar_set_chunky(&b, true);
  corva_scrollbar_layout(&b, 50, 0, 100, 100, 1000, 900);
  Draw([&](CorvaDraw* d) { corva_scrollbar_paint(d, &b, white_half_); });
  ExpectBlock(38, 49, 0, 75, 0.5f * 0.18f, "track");
  ExpectBlock(38, 49, 76, 99, 0.65f + 0.09f * 0.35f, "thumb at the end, over the track");
  ExpectBlock(37, 37, 0, 99, 0, "left of the bar");
}

TEST_F(ScrollPaint, DrawRegistersTheTrackOnlyWhenVisible) {
  CorvaScrollbar b = Vertical(100, 1000, 0);
  CorvaScrollbar fit = Vertical(100, 50, 0);
  // Moved after the layout, so that anything it drew would land in columns 0..39, clear of the
  // other bar.
  fit.x = 0;  // a bar whose content fits draws nothing anywhere
  // Zones are gathered between begin and end, so both draws have to run in between.
  corva_hover_begin(1, 64, 104, 0);
  Draw([&](CorvaDraw* d) {
    corva_scrollbar_draw(d, &b, true, white_half_, 0.016f);
    corva_scrollbar_draw(d, &fit, true, white_half_, 0.016f);
  });
  corva_hover_end();
  EXPECT_EQ(1, corva_hover_count());
  // The zone is the whole 16-wide track, not the 2-unit thumb, so the bar is easy to catch.
  EXPECT_TRUE(corva_hover_is(55, 99, 40, 0, 16, 100));
  EXPECT_EQ(CORVA_HOVER_SLIDE_V, corva_hover_resolve(nullptr, 40, 50));
  ExpectBlock(48, 49, 0, 23, 0.5f, "thumb");
  ExpectBlock(0, 39, 0, 99, 0, "the fitting bar");
}

}  // namespace
