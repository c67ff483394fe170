// Tests of the leaves drawing: its shaping functions against values worked by hand, the blades it
// submits (one strip each, recorded by the drawer's tap) for known levels, groups, offsets,
// arrivals and a playhead, the hover zone, and one real snapshot. Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_leaves.h"
#include "corva_leaves_math.h"
#include "corva_png.h"
#include "kit/draw_fixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// --- shaping functions ---------------------------------------------------------------------------

TEST(LeafMath, PerlinPopWetWidthAndZoom) {
  struct F1 {
    const char* what;
    double x;
    float want;
  };
  const F1 perlin[] = {{"whole", 0, 0}, {"half", 0.5, 0}, {"quarter", 0.25, -0.09375f},
                       {"three quarters", 0.75, 0.09375f}, {"period 1", 7.25, -0.09375f},
                       {"negative", -0.75, -0.09375f}, {"NaN", kNaN, 0}, {"infinite", kInf, 0}};
  for (const F1& c : perlin) EXPECT_NEAR(corva__leaf_perlin((float)c.x), c.want, 1e-5) << "perlin " << c.what;

  const F1 pop[] = {{"NaN", kNaN, 1},       {"before", -1, 0},       {"at arrival", 0, 0},
                    {"overshoot", 0.161, 1.1404f}, {"settled", 0.6, 1}, {"long after", 30, 1},
                    {"rising", 0.05, 0.4138f}};
  for (const F1& c : pop) EXPECT_NEAR(corva__leaf_pop(c.x), c.want, 2e-4) << "pop " << c.what;
  // The overshoot is the peak of the curve.
  float peak = 0;
  for (int i = 1; i < 600; i++) peak = std::max(peak, corva__leaf_pop(i / 1000.0));
  EXPECT_NEAR(peak, 1.1404f, 2e-4);

  const F1 wet[] = {{"NaN", kNaN, 0}, {"before", -1, 1}, {"arrival", 0, 1},     {"one second", 1, 0.421875f},
                    {"half way", 2, 0.125f}, {"dry", 4, 0}, {"long dry", 50, 0}};
  for (const F1& c : wet) EXPECT_NEAR(corva__leaf_wet(c.x), c.want, 1e-6) << "wet " << c.what;

  struct W {
    int paired;
    double pitch;
    float reach, want;
  };
  const W widths[] = {{0, 0.5, 0, 2}, {1, 0.5, 0, 6}, {0, 10, 0, 19}, {1, 10, 0, 19}, {0, 1, 1000, 55}};
  for (const W& c : widths)
    EXPECT_FLOAT_EQ(corva__leaf_half_width(c.paired, c.pitch, c.reach), c.want) << c.paired << " " << c.pitch;

  const F1 zoom[] = {{"none", 1, 0}, {"at the start", 1.3, 0}, {"half", 1.95, 0.5f}, {"full", 2.6, 1}, {"far", 8, 1}};
  for (const F1& c : zoom) EXPECT_NEAR(corva__leaf_zoom_detail(c.x), c.want, 1e-6) << "zoom " << c.what;
}

TEST(LeafMath, PlayheadCarriesThenReleasesWithASwing) {
  struct Case {
    const char* what;
    float d, level;
    float offset, glow;
  };
  const Case cases[] = {
      {"not finite", kNaN, 1, 0, 0},
      {"ahead of the playhead", -1.5f, 1, 0, 0},
      {"just ahead: carried", -1, 1, -1, 1.2f},
      {"carried to its reach (level 1: 10 bars)", 10, 1, 10, 1.2f},
      {"quiet blades let go at 1.2 bars", 5, 0, -0.66455f, 0.38619f},
      {"a NaN level counts as 0", 5, kNaN, -0.66455f, 0.38619f},
      {"released: swung back through rest", 20, 1, -0.86936f, 0.17048f},
      {"fast swing: glow at its cap", 14, 1, -3.62611f, 1.5f},
      {"settled long after", 200, 1, 0, 0},
  };
  for (const Case& c : cases) {
    float off = 99, glow = 99;
    corva__leaf_hask(&off, &glow, c.d, c.level);
    EXPECT_NEAR(off, c.offset, 1e-4) << c.what;
    EXPECT_NEAR(glow, c.glow, 1e-4) << c.what;
  }
  // Just past the reach the blade still sits where it was carried (no jump).
  float off = 0, glow = 0;
  corva__leaf_hask(&off, &glow, 10.001f, 1);
  EXPECT_NEAR(off, 10, 0.01);
  EXPECT_NEAR(glow, 1.2f, 0.01);
  corva__leaf_hask(nullptr, nullptr, 3, 1);  // either output may be missing
}

// Point k of the cubic through p0..p3 at t = k / segments.
float Bez(float p0, float p1, float p2, float p3, float t) {
  const float u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

TEST(LeafMath, BladeOutline) {
  struct Case {
    const char* what;
    CorvaLeafBlade b;
    int segments;
    int points;
    float tip_x, tip_y;
    float c;  // the upper control's offset
  };
  const Case cases[] = {
      {"up, straight", {50, 100, 10, 20, 1, 0, 0, 0}, 2, 3, 50, 80, 0},
      {"down with rise", {50, 100, 10, 20, 0, 0, 2, 0}, 4, 5, 50, 122, 0},
      {"lean right, bend back past it", {0, 0, 4, 10, 1, 4, 0, -10}, 2, 3, 4, -10, -6.6f},
      {"lean right, bend further: capped at the lean", {0, 0, 4, 10, 1, 4, 0, 10}, 2, 3, 4, -10, 4},
      {"lean left, bend further left: capped", {0, 0, 4, 10, 1, -4, 0, -10}, 2, 3, -4, -10, -4},
      {"segments below 1 become 1", {0, 0, 4, 10, 1, 0, 0, 0}, 0, 2, 0, -10, 0},
      {"segments above 10 become 10", {0, 0, 4, 10, 1, 0, 0, 0}, 50, 11, 0, -10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float lx[16], ly[16], rx[16], ry[16];
    for (float* a : {lx, ly, rx, ry})
      for (int i = 0; i < 16; i++) a[i] = 1234;
    corva__leaf_blade(&c.b, c.segments, lx, ly, rx, ry);
    const int n = c.points;
    EXPECT_EQ(lx[n], 1234) << "wrote past segments + 1 points";
    EXPECT_NE(lx[n - 1], 1234);
    EXPECT_FLOAT_EQ(lx[0], c.b.x - c.b.half_width);
    EXPECT_FLOAT_EQ(rx[0], c.b.x + c.b.half_width);
    EXPECT_FLOAT_EQ(ly[0], c.b.base_y);
    EXPECT_NEAR(lx[n - 1], c.tip_x, 1e-4);
    EXPECT_NEAR(rx[n - 1], c.tip_x, 1e-4);
    EXPECT_NEAR(ly[n - 1], c.tip_y, 1e-4);
    // Every inner point against the edges' control points.
    const float s = c.b.up ? -1.f : 1.f, hw = c.b.half_width, x = c.b.x, l = c.b.lean;
    const float y1 = c.b.base_y + 0.3f * s * c.b.height, y2 = c.b.base_y + 0.85f * s * c.b.height;
    for (int k = 0; k < n; k++) {
      const float t = (float)k / (float)(n - 1);
      EXPECT_NEAR(lx[k], Bez(x - hw, x - 0.7f * hw + 0.08f * l, x - 0.25f * hw + c.c, c.tip_x, t), 1e-4) << k;
      EXPECT_NEAR(rx[k], Bez(x + hw, x + 0.7f * hw + 0.08f * l, x + 0.25f * hw + c.c, c.tip_x, t), 1e-4) << k;
      EXPECT_NEAR(ly[k], Bez(c.b.base_y, y1, y2, c.tip_y, t), 1e-4) << k;
      EXPECT_FLOAT_EQ(ly[k], ry[k]);
    }
  }
  float lx[11] = {7};
  const CorvaLeafBlade b{0, 0, 4, 10, 1, 0, 0, 0};
  corva__leaf_blade(&b, 3, lx, nullptr, lx, lx);  // a missing array: nothing written
  EXPECT_EQ(lx[0], 7);
}

// --- drawing, recorded --------------------------------------------------------------------------

// One blade as submitted: its base centre, tip and colour, read back from the strip's points.
struct Blade {
  float base_x, tip_x, tip_y;
  int points;  // per side
  float colour[4];
};

class LeavesTap : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva_leaves_style_default(&style_);
    style_.no_zone = 1;
    style_.motion = 0;
  }

  // Draws with the drawer's tap set, in a pass of the given scale; every record must be a strip.
  std::vector<Blade> Blades(const CorvaLeavesInput& in, const CorvaLeavesStyle* style, float scale = 1) {
    CorvaDrawRecord recs[64];
    float pts[2 * 1024];
    CorvaDrawTap tap{recs, 64, 0, 0, pts, 1024, 0};
    corva__draw_tap(draw_, &tap);
    corva_draw_begin(draw_, 0, 0, scale);
    corva_leaves_draw(draw_, &in, style);
    corva_draw_end(draw_);
    corva__draw_tap(draw_, nullptr);
    EXPECT_EQ(tap.dropped, 0);
    std::vector<Blade> out;
    for (int r = 0; r < tap.count; r++) {
      const CorvaDrawRecord& rec = recs[r];
      EXPECT_EQ(rec.op, CORVA_OP_STRIP);
      const int n = rec.count / 2;
      const float* a = pts + 2 * rec.first;
      const float* b = a + 2 * n;
      Blade bl{(a[0] + b[0]) / 2, a[2 * (n - 1)], a[2 * (n - 1) + 1], n, {}};
      for (int c = 0; c < 4; c++) bl.colour[c] = rec.color[c];
      out.push_back(bl);
    }
    return out;
  }

  CorvaLeavesInput Row(const std::vector<float>& levels) {
    levels_ = levels;
    CorvaLeavesInput in{};
    in.peaks = levels_.data();
    in.count = (int32_t)levels_.size();
    in.x = 0, in.y = 0, in.w = 10.0f * (float)levels_.size(), in.h = 100;
    in.still = 1;  // no flutter: tips sit where the level and the pattern put them
    return in;
  }

  CorvaLeavesStyle style_{};
  std::vector<float> levels_;
};

TEST(LeavesStyle, Defaults) {
  CorvaLeavesStyle s;
  std::memset(&s, 0x5a, sizeof s);
  EXPECT_EQ(corva_leaves_style_default(&s), &s);
  for (float c : s.colour) EXPECT_EQ(c, 1.0f);
  EXPECT_FLOAT_EQ(s.alpha, 0.68f);
  EXPECT_EQ(s.group, 1);
  EXPECT_EQ(s.paired, 0);
  EXPECT_EQ(s.lower_scale, 0);
  EXPECT_EQ(s.reach, 0);
  EXPECT_EQ(s.detail, 0);
  EXPECT_FLOAT_EQ(s.motion, 1.0f);
  EXPECT_EQ(s.no_zone, 0);
  EXPECT_EQ(corva_leaves_style_default(nullptr), nullptr);
}

// Which blades show, which way they point and how tall they are, for groups, pairing, offsets,
// detail and the lower scale. Heights in units of the reach (44 points: 0.44 x 100).
TEST_F(LeavesTap, PatternFollowsTheMaterial) {
  struct Want {
    int j;         // local first bin of the blade
    float height;  // signed: negative up
  };
  struct Case {
    const char* what;
    std::vector<float> levels;
    int group, paired, index_offset;
    float detail, lower;
    std::vector<Want> blades;
  };
  const float l3 = 1.0f / 3.0f, m = 0.42f;
  const Case cases[] = {
      {"detail 0: every third group only", {1, 1, 1, 1, 1, 1, 1}, 1, 0, 0, 0, 0, {{0, -1}, {3, 1}, {6, -1}}},
      {"offset 3 shifts majors, sides and the lower scale", {1, 1, 1, 1, 1, 1, 1}, 1, 0, 3, 0, 0.5f,
       {{0, 0.5f}, {3, -1}, {6, 0.5f}}},
      {"offset 1", {1, 1, 1, 1, 1}, 1, 0, 1, 0, 0, {{2, 1}}},
      {"negative offset counts as 0", {1, 1, 1, 1}, 1, 0, -7, 0, 0, {{0, -1}, {3, 1}}},
      {"full detail: minor blades at 0.42", {1, 1, 1, 1}, 1, 0, 0, 1, 0.5f,
       {{0, -1}, {1, m * 0.5f}, {2, -m}, {3, 0.5f}}},
      {"detail at 0.01 still hides minors", {1, 1, 1, 1}, 1, 0, 0, 0.01f, 0, {{0, -1}, {3, 1}}},
      {"groups of 2; the short last group; first bin sets the level", {1, 0, 0.5f, 1, 0.2f}, 2, 0, 0, 1, 0,
       {{0, -1}, {2, 0.5f * m}, {4, -0.2f * m}}},
      {"paired: groups of 2 and a lower scale of 1/3", {1, 1, 1, 1, 1, 1, 1, 1}, 1, 1, 0, 1, 0,
       {{0, -1}, {2, m * l3}, {4, -m}, {6, l3}}},
      {"a lower scale above 1 is capped", {1, 1, 1, 1}, 1, 0, 0, 0, 3, {{0, -1}, {3, 1}}},
      {"NaN, negative and silent levels draw nothing; above 1 is 1", {kNaN, 1, 1, -0.5f, 1, 1, 0, 1, 1, 7}, 1, 0,
       0, 0, 0, {{9, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaLeavesInput in = Row(c.levels);
    in.index_offset = c.index_offset;
    style_.group = c.group, style_.paired = (uint8_t)c.paired, style_.detail = c.detail, style_.lower_scale = c.lower;
    const std::vector<Blade> got = Blades(in, &style_);
    ASSERT_EQ(got.size(), c.blades.size());
    const int per = std::max(1, c.group) + c.paired;
    const int count = (int)c.levels.size(), blades = (count + per - 1) / per;
    const float pitch = in.w / (float)blades;
    for (size_t k = 0; k < got.size(); k++) {
      const Want& w = c.blades[k];
      EXPECT_NEAR(got[k].base_x, pitch * ((float)(w.j / per) + 0.5f), 1e-3) << k;
      EXPECT_NEAR(got[k].tip_y - 50.0f, 44.0f * w.height, 1e-3) << k;
    }
  }
}

// Reach, blade width and the pixel scale's say in the number of segments.
TEST_F(LeavesTap, ReachWidthAndSegments) {
  struct Case {
    const char* what;
    float reach, h, scale;
    float tip_y;  // of the first (upward) blade, midline at h / 2
    int points;
  };
  const Case cases[] = {
      {"default reach 0.44 h", 0, 100, 1, 50 - 44, 11},
      {"own reach", 10, 100, 1, 50 - 10, 4},
      {"short blade, scale 1: 3 segments", 14, 100, 1, 50 - 14, 4},
      {"the same blade at scale 2: 7 segments", 14, 100, 2, 50 - 14, 8},
      {"long blade: 10 segments at most", 0, 400, 1, 200 - 176, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaLeavesInput in = Row({1});
    in.h = c.h;
    style_.reach = c.reach;
    const std::vector<Blade> got = Blades(in, &style_, c.scale);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].tip_y, c.tip_y, 1e-3);
    EXPECT_EQ(got[0].points, c.points);
  }
  // One blade 10 wide: the half width is at least 2 (6 paired), else 1.9 pitches.
  CorvaLeavesInput in = Row({1});
  style_.reach = 10;
  CorvaDrawRecord recs[4];
  float pts[64];
  CorvaDrawTap tap{recs, 4, 0, 0, pts, 32, 0};
  corva__draw_tap(draw_, &tap);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_leaves_draw(draw_, &in, &style_);
  corva_draw_end(draw_);
  corva__draw_tap(draw_, nullptr);
  ASSERT_EQ(tap.count, 1);
  EXPECT_NEAR(pts[2 * recs[0].first], 5.0f - 19.0f, 1e-3) << "the left base corner";
}

// Colours and opacity: dry blades at `alpha`, fresh ones at 0.85 with a white shine, and the
// pop-in's height, with and without reduced motion.
TEST_F(LeavesTap, ArrivalPopsInShinesAndDries) {
  struct Case {
    const char* what;
    float front;  // with rate 24 and forward 1, the age of bin 0 is -front / 24
    int forward;
    uint8_t still;
    size_t blades;  // of the eight bins, every one shown (detail 1)
    float height;   // of the first blade drawn, in reaches; below 0: not checked
    float body, shine;
  };
  // Age 0.161: wet = (1 - 0.161/4)^3; body = 0.68 + 0.17 wet; shine = 0.35 wet x body.
  const double wet = std::pow(1.0 - 0.161 / 4.0, 3.0);
  const float body = (float)(0.68 + 0.17 * wet), shine = (float)(0.35 * wet) * body;
  const Case cases[] = {
      {"overshoots at 0.161 s", -0.161f * 24, 1, 0, 8, 1.1404f, body, shine},
      {"still: full height, still wet", -0.161f * 24, 1, 1, 8, 1, body, shine},
      {"dry after 4 s", -4.0f * 24, 1, 0, 8, 1, 0.68f, 0},
      {"age 0 and before: absent (bins 0..3)", 3, 1, 0, 4, -1, 0, 0},
      {"backward: age (front - index) / rate", 4 * 24 + 6, 0, 0, 8, 1, 0.68f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaLeavesInput in = Row({1, 1, 1, 1, 1, 1, 1, 1});
    style_.detail = 1;
    style_.colour[0] = 0.2f, style_.colour[1] = 0.4f, style_.colour[2] = 0.6f;
    in.arrive = 1, in.front = c.front, in.forward = c.forward, in.still = c.still;
    in.time = 0;
    const std::vector<Blade> got = Blades(in, &style_);
    ASSERT_EQ(got.size(), c.blades);
    if (c.height < 0) continue;
    EXPECT_NEAR(50.0f - got[0].tip_y, 44.0f * c.height, 0.01f);
    // The blade's colour under a white shine: (rgb x body x (1 - shine) + shine) / A at alpha A.
    const float a = 1 - (1 - c.body) * (1 - c.shine);
    EXPECT_NEAR(got[0].colour[3], a, 1e-4);
    EXPECT_NEAR(got[0].colour[0], (0.2f * c.body * (1 - c.shine) + c.shine) / a, 1e-4);
    EXPECT_NEAR(got[0].colour[2], (0.6f * c.body * (1 - c.shine) + c.shine) / a, 1e-4);
  }
}

// The playhead's bend and glow: carried blades lean toward it by droop x distance, released ones
// swing back; the glow shows also with reduced motion, the lean does not.
TEST_F(LeavesTap, BendAndGlowBehindThePlayhead) {
  struct Case {
    const char* what;
    float level, playhead, sway, travel;
    uint8_t on, still;
    float lean;   // tip x minus the blade's own jitter lean
    float alpha;  // of the blade
  };
  const float droop = 0.7f * std::pow(0.5f, 1.3f);
  const float body = (0.72f * 0.5f + 0.28f) * 0.68f;
  auto lit = [&](float glow) {
    const float shine = std::min(0.9f, 0.55f * glow) * body;
    return 1 - (1 - body) * (1 - shine);
  };
  // One blade at x 5 of a 10-point row: the unit is 10 / 240 points a bar.
  const float unit = 10.0f / 240.0f;
  const Case cases[] = {
      {"no playhead", 0.5f, 5.2f, 1, 0, 0, 0, 0, body},
      {"carried 0.2 points behind", 0.5f, 5.2f, 1, 0, 1, 0, droop * 0.2f, lit(1.2f)},
      {"half sway: half the lean and glow", 0.5f, 5.2f, 0.5f, 0, 1, 0, 0.5f * droop * 0.2f, lit(0.6f)},
      {"ahead of it: untouched", 0.5f, 4.9f, 1, 0, 1, 0, 0, body},
      {"travelling left: the blade right of it is behind", 0.5f, 4.8f, 1, -1, 1, 0, droop * -0.2f, lit(1.2f)},
      {"still: glow without the lean", 0.5f, 5.2f, 1, 0, 1, 1, 0, lit(1.2f)},
      {"sway 0: off", 0.5f, 5.2f, 0, 0, 1, 0, 0, body},
      {"sway NaN: off", 0.5f, 5.2f, kNaN, 0, 1, 0, 0, body},
      {"playhead not finite: off", 0.5f, kInf, 1, 0, 1, 0, 0, body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaLeavesInput in = Row({c.level});
    in.playhead_on = c.on, in.playhead_x = c.playhead, in.sway = c.sway, in.travel = c.travel, in.still = c.still;
    const std::vector<Blade> got = Blades(in, &style_);
    ASSERT_EQ(got.size(), 1u);
    const float jit = 0.15f * std::sin(7.0f) * 19.0f;  // g = 0, half width 1.9 x 10
    EXPECT_NEAR(got[0].tip_x - 5.0f - jit, c.lean, 1e-4);
    EXPECT_NEAR(got[0].colour[3], c.alpha, 1e-4);
  }
  // Released far behind, a blade has swung back and settled: as if there were no playhead.
  CorvaLeavesInput in = Row({0.5f});
  in.playhead_on = 1, in.playhead_x = 5 + 300 * unit, in.sway = 1, in.still = 0;
  const std::vector<Blade> got = Blades(in, &style_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0].colour[3], body, 1e-4);
}

// Flutter moves with the clock and stops with reduced motion.
TEST_F(LeavesTap, FlutterFollowsTheClockUnlessStill) {
  CorvaLeavesInput in = Row({1, 0.6f, 1, 0.8f});
  style_.motion = 1, style_.detail = 1;
  auto tips = [&](double t, uint8_t still) {
    in.time = t, in.still = still;
    std::vector<float> xs;
    for (const Blade& b : Blades(in, &style_)) xs.push_back(b.tip_x), xs.push_back(b.tip_y);
    return xs;
  };
  EXPECT_NE(tips(0.3, 0), tips(1.1, 0));
  EXPECT_EQ(tips(0.3, 1), tips(1.1, 1));
  EXPECT_EQ(tips(0, 0), tips(kNaN, 0)) << "a clock that is not finite reads as 0";
  style_.motion = -2;  // negative counts as 0
  EXPECT_EQ(tips(0.3, 0), tips(1.1, 0));
}

TEST_F(LeavesTap, NothingToDrawAndTheHoverZone) {
  CorvaLeavesInput in = Row({1, 1, 1});
  EXPECT_EQ(Blades(in, nullptr).size(), 1u) << "a null style is the defaults";
  CorvaLeavesInput none = in;
  none.count = 0;
  EXPECT_TRUE(Blades(none, &style_).empty());
  none = in, none.peaks = nullptr;
  EXPECT_TRUE(Blades(none, &style_).empty());
  none = in, none.w = 0;
  EXPECT_TRUE(Blades(none, &style_).empty());
  none = in, none.h = -1;
  EXPECT_TRUE(Blades(none, &style_).empty());
  corva_leaves_draw(draw_, nullptr, &style_);
  corva_leaves_draw(nullptr, &in, &style_);

  // The zone: kind 1 over the rectangle, tinted with the colour; none with no_zone.
  corva_hover_reset();
  corva_hover_window(nullptr);
  for (uint8_t no_zone : {0, 1}) {
    corva_hover_begin(1, 800, 600, 0);
    style_.no_zone = no_zone;
    style_.colour[0] = 0.25f;
    in.x = 100, in.y = 200;
    Blades(in, &style_);
    corva_hover_end();
    float tint[4] = {};
    const int kind = corva_hover_resolve(tint, 110, 250);
    EXPECT_EQ(kind, no_zone ? 0 : 1);
    EXPECT_EQ(tint[0], no_zone ? 1.0f : 0.25f);
  }
  corva_hover_reset();
}

// --- a real picture ------------------------------------------------------------------------------

TEST_F(LeavesTap, Snapshot) {
  const int W = 240, H = 100;
  const CorvaGpuFbo& f = MakeFbo(W, H);
  const float clear[4] = {0, 0, 0, 1};
  std::vector<float> levels(48);
  for (size_t i = 0; i < levels.size(); i++) levels[i] = 0.35f + 0.6f * (float)std::fabs(std::sin(0.23 * (double)i));
  CorvaLeavesInput in{};
  in.peaks = levels.data(), in.count = (int32_t)levels.size();
  in.x = 0, in.y = 0, in.w = W, in.h = H;
  in.still = 1;
  in.playhead_on = 1, in.playhead_x = 180, in.sway = 1;
  style_.detail = 1;
  style_.colour[0] = 0.3f, style_.colour[1] = 0.9f, style_.colour[2] = 0.5f;
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_leaves_draw(draw_, &in, &style_);
  corva_draw_end(draw_);
  const std::vector<uint8_t> px = ReadBack(f);
  const char* dir = getenv("HASK_VIEW_PNG_DIR");
  const char* home = getenv("HOME");
  const std::string path = std::string(dir && *dir ? dir : home && *home ? home : ".") + "/leaves.png";
  char err[256];
  EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), W, H, err, sizeof err, true)) << err;
  auto at = [&](int x, int y) { return &px[((size_t)y * W + (size_t)x) * 4]; };
  // Blade 0 stands up from the midline: green above, black well below it (it hangs nothing).
  EXPECT_GT(at(2, 40)[1], 60);
  EXPECT_GT(at(2, 40)[1], at(2, 40)[0]);
  EXPECT_EQ(at(2, 95)[1], 0);
  // Blade 1 hangs down (shorter, minor): something below the midline near x 7.
  int below = 0;
  for (int y = 52; y < 60; y++) below += at(7, y)[1] > 30;
  EXPECT_GT(below, 0);
  // Near the playhead the carried blades glow whiter than the far ones.
  int far_r = 0, near_r = 0;
  for (int y = 0; y < 50; y++) {
    far_r = std::max(far_r, (int)at(20, y)[0]);
    near_r = std::max(near_r, (int)at(170, y)[0]);
  }
  EXPECT_GT(near_r, far_r);
}

}  // namespace
