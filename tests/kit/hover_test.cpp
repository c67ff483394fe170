// Hover zones: what the published set answers (topmost zone, covered widgets, window edges),
// when a frame's zones become visible, the list's limit, muting and the window slots.
#include <gtest/gtest.h>

#include "corva_hover.h"

namespace {

struct HoverTest : ::testing::Test {
  void SetUp() override { corva_hover_reset(); }
  void TearDown() override { corva_hover_reset(); }
};

TEST_F(HoverTest, ZonesAreSeenOnlyOnceTheFrameEnds) {
  corva_hover_begin(0, 100, 100, 0);
  corva_hover_zone(CORVA_HOVER_CLICK, 10, 10, 20, 20);
  EXPECT_EQ(0u, corva_hover_target_at(15, 15));  // still collecting
  corva_hover_end();
  EXPECT_EQ(1ull | (1ull << 48), corva_hover_target_at(15, 15));  // slot 0 carries 1 from bit 48

  // The next frame's collection leaves the published set alone until it ends too.
  corva_hover_begin(0, 100, 100, 0);
  EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(nullptr, 15, 15));
  corva_hover_end();
  EXPECT_EQ(0, corva_hover_resolve(nullptr, 15, 15));
}

TEST_F(HoverTest, EdgesOfAZoneAndTheLaterOfTwoOverlappingZones) {
  corva_hover_begin(0, 100, 100, 0);
  corva_hover_zone(CORVA_HOVER_CLICK, 10, 10, 20, 20);
  const float tint[4] = {0.5f, 0.25f, 1, 1};
  corva_hover_zone_tint(CORVA_HOVER_SLIDE_V, 20, 20, 20, 20, tint);
  corva_hover_end();
  struct Case {
    float x, y;
    int kind;
  } cases[] = {
      {10, 10, CORVA_HOVER_CLICK},    // left and top edges are inside
      {29.9f, 15, CORVA_HOVER_CLICK},
      {30, 15, 0},                    // right edge is outside
      {15, 30, 0},                    // bottom edge is outside
      {25, 25, CORVA_HOVER_SLIDE_V},  // inside both: the later one
      {39.9f, 39.9f, CORVA_HOVER_SLIDE_V},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kind, corva_hover_resolve(nullptr, c.x, c.y)) << c.x << "," << c.y;
  float got[4];
  corva_hover_resolve(got, 25, 25);
  EXPECT_FLOAT_EQ(0.25f, got[1]);
  corva_hover_resolve(got, 12, 12);
  EXPECT_FLOAT_EQ(1.0f, got[1]);  // a zone without a colour carries white
  float rect[4];
  ASSERT_TRUE(corva_hover_rect_at(rect, 25, 25));
  EXPECT_FLOAT_EQ(20, rect[0]);
  EXPECT_FALSE(corva_hover_rect_at(rect, 90, 90));
}

TEST_F(HoverTest, AWidgetCoveredByAnotherZoneIsNotHovered) {
  corva_hover_begin(0, 100, 100, 0);
  corva_hover_zone(CORVA_HOVER_CLICK, 10, 10, 40, 40);  // a button
  corva_hover_zone(CORVA_HOVER_COVER, 30, 30, 50, 50);  // a prompt over part of it
  corva_hover_end();
  EXPECT_TRUE(corva_hover_is(15, 15, 10, 10, 40, 40));
  EXPECT_TRUE(corva_hover_is(15, 15, 10.4f, 9.6f, 40.4f, 39.6f));  // within half a unit
  EXPECT_FALSE(corva_hover_is(15, 15, 10.5f, 10, 40, 40));
  EXPECT_FALSE(corva_hover_is(35, 35, 10, 10, 40, 40));  // covered
  EXPECT_FALSE(corva_hover_is(95, 5, 10, 10, 40, 40));   // no zone at all
}

TEST_F(HoverTest, WindowEdgesResolveWhenNoZoneIsHit) {
  struct Case {
    float x, y;
    int kind;
  } cases[] = {
      {2, 2, CORVA_HOVER_CORNER_A},  {98, 98, CORVA_HOVER_CORNER_A}, {98, 2, CORVA_HOVER_CORNER_B},
      {2, 98, CORVA_HOVER_CORNER_B}, {2, 50, CORVA_HOVER_SLIDE_H},   {98, 50, CORVA_HOVER_SLIDE_H},
      {50, 2, CORVA_HOVER_SLIDE_V},  {50, 98, CORVA_HOVER_SLIDE_V},  {50, 50, 0},
      {-20, 50, CORVA_HOVER_SLIDE_H},  // outside the frame: its nearest edge
  };
  corva_hover_begin(0, 100, 100, 8);
  corva_hover_zone(CORVA_HOVER_COVER, 0, 0, 4, 4);  // a plain cover over (2, 2)
  corva_hover_end();
  for (const Case& c : cases) {
    const int want = (c.x == 2 && c.y == 2) ? 0 : c.kind;
    float tint[4] = {0, 0, 0, 0};
    EXPECT_EQ(want, corva_hover_resolve(tint, c.x, c.y)) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(1.0f, tint[0]);
  }
  corva_hover_begin(1, 100, 100, 8);  // no edges
  corva_hover_end();
  for (const Case& c : cases) EXPECT_EQ(0, corva_hover_resolve(nullptr, c.x, c.y));
}

TEST_F(HoverTest, AFullListDropsFurtherZonesAndKeepsTargets) {
  corva_hover_begin(0, 4096, 4096, 0);
  for (int i = 0; i < kCorvaHoverZones; i++) corva_hover_zone_id(CORVA_HOVER_CLICK, 1000 + i, (float)(i * 10), 0, 10, 10);
  corva_hover_zone(CORVA_HOVER_CLICK, 0, 100, 10, 10);            // the 257th
  corva_hover_zone_id(CORVA_HOVER_CLICK, 7, 0, 0, 10, 10);        // also dropped: the last target stays
  corva_hover_end();
  EXPECT_EQ(kCorvaHoverZones, corva_hover_count());
  for (int i = 0; i < kCorvaHoverZones; i++)
    ASSERT_EQ((uint64_t)(1000 + i) | (1ull << 32) | (1ull << 48), corva_hover_target_at((float)(i * 10) + 5, 5));
  EXPECT_EQ(0u, corva_hover_target_at(5, 105));
}

TEST_F(HoverTest, MutedAndEmptyZonesAreNotRegistered) {
  corva_hover_begin(0, 100, 100, 0);
  EXPECT_EQ(0, corva_hover_mute(0));  // nothing to lift
  EXPECT_EQ(1, corva_hover_mute(1));
  EXPECT_EQ(2, corva_hover_mute(1));
  EXPECT_EQ(1, corva_hover_mute(0));
  corva_hover_zone(CORVA_HOVER_CLICK, 0, 0, 50, 50);  // still muted
  EXPECT_EQ(0, corva_hover_mute(0));
  corva_hover_zone(CORVA_HOVER_CLICK, 60, 60, 0, 10);    // empty
  corva_hover_zone(CORVA_HOVER_CLICK, 60, 60, 10, -1);   // empty
  corva_hover_zone(CORVA_HOVER_CLICK, 70, 70, 10, 10);
  corva_hover_mute(1);  // an unbalanced mute ends with the frame
  corva_hover_end();
  EXPECT_EQ(1, corva_hover_count());
  EXPECT_EQ(1ull | (1ull << 48), corva_hover_target_at(75, 75));  // the only zone: target 1
  corva_hover_begin(0, 100, 100, 0);
  corva_hover_zone(CORVA_HOVER_CLICK, 0, 0, 50, 50);
  corva_hover_end();
  EXPECT_EQ(1, corva_hover_count());
}

TEST_F(HoverTest, EachWindowKeepsItsOwnSetAndAFifthSharesTheLast) {
  int w1, w2, w3, w4;
  corva_hover_window(&w1);  // slot 1
  corva_hover_begin(0, 100, 100, 0);
  corva_hover_zone(CORVA_HOVER_CLICK, 0, 0, 10, 10);
  corva_hover_end();
  corva_hover_window(nullptr);  // slot 0 stays empty
  EXPECT_EQ(0u, corva_hover_target_at(5, 5));
  corva_hover_window(&w1);
  EXPECT_EQ(1ull | (2ull << 48), corva_hover_target_at(5, 5));
  corva_hover_window(&w2);  // slot 2
  corva_hover_window(&w3);  // slot 3
  corva_hover_begin(0, 100, 100, 0);
  corva_hover_zone(CORVA_HOVER_DRAG, 0, 0, 10, 10);
  corva_hover_end();
  corva_hover_window(&w4);  // no free slot: shares slot 3
  EXPECT_EQ(CORVA_HOVER_DRAG, corva_hover_resolve(nullptr, 5, 5));
  EXPECT_EQ(1ull | (4ull << 48), corva_hover_target_at(5, 5));
  corva_hover_window(&w2);
  EXPECT_EQ(0, corva_hover_count());
}

}  // namespace
