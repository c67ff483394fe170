// Tests of the waveform looks: each look's defaults and name, the shapes PEAKS and LINES submit
// for known levels (recorded by the drawer's tap), the light near a playhead and under a trail,
// CRYSTAL's hand-over to the leaves in runs of equal colours, and one real snapshot of each
// look. Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_png.h"
#include "corva_wave.h"
#include "kit/draw_fixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// --- records --------------------------------------------------------------------------------------

TEST(WaveLook, StyleColumnsAndNames) {
  struct Case {
    int look;
    int32_t stored;
    float wpp, minhw, wpr, lower, jitter, gain, floor, slope, detail, motion, thickness;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, 1.4f, 1.5f, 0, 1.0f, 0, 0.78f, 0.32f, 0.68f, 0, 0, 0, "PEAKS"},
      {1, 1, 1.9f, 2.0f, 0.055f, 0.3333f, 0.15f, 0.78f, 0.32f, 0.68f, 0, 1.0f, 0, "CRYSTAL"},
      {2, 2, 0, 0, 0, 1.0f, 0, 1.0f, 1.0f, 0, 0, 0, 1.0f, "LINES"},
      {7, 7, 1.4f, 1.5f, 0, 1.0f, 0, 0.78f, 0.32f, 0.68f, 0, 0, 0, "PEAKS"},
      {-1, -1, 1.4f, 1.5f, 0, 1.0f, 0, 0.78f, 0.32f, 0.68f, 0, 0, 0, "PEAKS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.look);
    CorvaWaveLook lk;
    std::memset(&lk, 0x7f, sizeof lk);  // every field must be written
    corva_wave_style(c.look, &lk);
    EXPECT_EQ(lk.look, c.stored);
    EXPECT_FLOAT_EQ(lk.width_per_pitch, c.wpp);
    EXPECT_FLOAT_EQ(lk.min_half_width, c.minhw);
    EXPECT_FLOAT_EQ(lk.width_per_reach, c.wpr);
    EXPECT_FLOAT_EQ(lk.lower_scale, c.lower);
    EXPECT_FLOAT_EQ(lk.jitter, c.jitter);
    EXPECT_FLOAT_EQ(lk.gain, c.gain);
    EXPECT_FLOAT_EQ(lk.floor, c.floor);
    EXPECT_FLOAT_EQ(lk.slope, c.slope);
    EXPECT_FLOAT_EQ(lk.detail, c.detail);
    EXPECT_FLOAT_EQ(lk.motion, c.motion);
    EXPECT_FLOAT_EQ(lk.thickness, c.thickness);
    EXPECT_EQ(lk.filled, 0);
    EXPECT_EQ(lk.one_sided, 0);
    EXPECT_EQ(lk.index_offset, 0);
    EXPECT_STREQ(corva_wave_look_name(c.look), c.name);
  }
  corva_wave_style(0, nullptr);  // nothing to fill
}

TEST(WaveLook, LightOfPlayheadAndTrail) {
  // Four trail bars over x 0..40: glows 0, 1, 2 and NaN (offset, glow pairs).
  const float pairs[8] = {0, 0, 0, 1, 0, 2, 0, kNaN};
  struct Case {
    const char* what;
    float px;
    int bars;
    const float* pairs;
    float playhead, want;
  };
  const Case cases[] = {
      {"nothing", 20, 0, nullptr, -1, 0},
      {"at the playhead", 20, 0, nullptr, 20, 0.9f},
      {"40 points from it", 60, 0, nullptr, 20, 0.45f},
      {"40 points the other side", -20, 0, nullptr, 20, 0.45f},
      {"80 and more: none", 101, 0, nullptr, 20, 0},
      {"playhead at 0 counts", 8, 0, nullptr, 0, 0.81f},
      {"trail bar 1: 0.6 x glow", 15, 4, pairs, -1, 0.6f},
      {"trail bar 2: capped at 0.9", 25, 4, pairs, -1, 0.9f},
      {"a NaN glow lights nothing", 35, 4, pairs, -1, 0},
      {"left of the wave: the first bar", -5, 4, pairs, -1, 0},
      {"right of it: the last bar", 55, 2, pairs, -1, 0.6f},
      {"the brighter of trail and playhead", 15, 4, pairs, 75, 0.6f},
      {"the brighter of trail and playhead (2)", 15, 4, pairs, 19, 0.855f},
      {"bars but no pairs", 15, 4, nullptr, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(corva__wave_light(c.px, 0, 40, c.bars, c.pairs, c.playhead), c.want, 1e-5) << c.what;
  // Only the first 240 bars of a longer trail count: bar = 240 x (px - x) / w.
  std::vector<float> many(2 * 300, 0.0f);
  many[2 * 120 + 1] = 1;
  EXPECT_NEAR(corva__wave_light(20.05f, 0, 40, 300, many.data(), -1), 0.6f, 1e-6);
  EXPECT_NE(corva_wave_empty_trail(), nullptr);
}

// --- drawing, recorded --------------------------------------------------------------------------

struct Shape {
  int op;
  std::vector<float> v;  // the call's numbers, or the points as x, y pairs
  float colour[4];
};

class WaveTap : public DrawFixture {
 protected:
  // Draws one wave of `levels` over (0, 0, 10 x count, 40) with reach 15 and records it.
  std::vector<Shape> Wave(const std::vector<float>& levels, const CorvaWaveLook* look, const float* colours = nullptr,
                          float playhead = -1, float reach = 15, const CorvaTrail* trail = nullptr, double time = 0,
                          bool still = false) {
    static CorvaDrawRecord recs[256];
    static float pts[2 * 4096];
    CorvaDrawTap tap{recs, 256, 0, 0, pts, 4096, 0};
    corva__draw_tap(draw_, &tap);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_wave_draw_ex(draw_, levels.data(), colours, (int)levels.size(), look, trail, 0, 0,
                       10.0f * (float)levels.size(), 40, colour_, reach, playhead, time, still);
    corva_draw_end(draw_);
    corva__draw_tap(draw_, nullptr);
    EXPECT_EQ(tap.dropped, 0);
    std::vector<Shape> out;
    for (int r = 0; r < tap.count; r++) {
      Shape s{recs[r].op, {}, {}};
      std::memcpy(s.colour, recs[r].color, sizeof s.colour);
      if (recs[r].count > 0)
        s.v.assign(pts + 2 * recs[r].first, pts + 2 * (recs[r].first + recs[r].count));
      else
        s.v.assign(recs[r].v, recs[r].v + 8);
      out.push_back(s);
    }
    return out;
  }
  static CorvaWaveLook Look(int look) {
    CorvaWaveLook lk;
    corva_wave_style(look, &lk);
    return lk;
  }

  float colour_[4] = {0.2f, 0.4f, 0.6f, 1.0f};
};

// PEAKS: one triangle a bin, alternating up and down with the material's index, the lower scale
// below, cut reach, bad levels, and the opacity of each bin.
TEST_F(WaveTap, PeaksSpikes) {
  struct Case {
    const char* what;
    std::vector<float> levels;
    int index_offset, one_sided;
    float lower, jitter, reach;
    std::vector<float> tips;  // tip y per bin (midline 20)
    float hw;
  };
  const Case cases[] = {
      {"alternating, equal heights", {1, 0.5f, 1, 0}, 0, 0, 1, 0, 15, {5, 27.5f, 5, 20}, 14},
      {"offset 1 swaps the sides", {1, 0.5f, 1, 0}, 1, 0, 1, 0, 15, {35, 12.5f, 35, 20}, 14},
      {"negative offset counts as 0", {1, 1}, -3, 0, 1, 0, 15, {5, 35}, 14},
      {"lower scale below", {1, 1, 1}, 0, 0, 0.5f, 0, 15, {5, 27.5f, 5}, 14},
      {"one-sided: all up", {1, 1, 1}, 0, 1, 0.5f, 0, 15, {5, 5, 5}, 14},
      {"reach cut to h/2", {1, 1}, 0, 0, 1, 0, 100, {0, 40}, 14},
      {"NaN, negative, above 1", {kNaN, -0.5f, 3}, 0, 0, 1, 0, 15, {20, 20, 5}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaWaveLook lk = Look(0);
    lk.index_offset = c.index_offset, lk.one_sided = (uint8_t)c.one_sided, lk.lower_scale = c.lower;
    const std::vector<Shape> got = Wave(c.levels, &lk, nullptr, -1, c.reach);
    ASSERT_EQ(got.size(), c.levels.size()) << "every bin is submitted, also a flat one";
    for (size_t i = 0; i < got.size(); i++) {
      const float cx = 10.0f * (float)i + 5;
      ASSERT_EQ(got[i].op, CORVA_OP_TRI);
      const std::vector<float> want = {cx - c.hw, 20, cx + c.hw, 20, cx, c.tips[i]};
      for (int k = 0; k < 6; k++) EXPECT_NEAR(got[i].v[k], want[k], 1e-4) << i << ":" << k;
      // Opacity (level x 0.68 + 0.32) x 0.78 in the given colour.
      const float level = c.levels[i] > 0 ? std::min(c.levels[i], 1.0f) : 0.0f;
      EXPECT_NEAR(got[i].colour[3], (level * 0.68f + 0.32f) * 0.78f, 1e-5) << i;
      EXPECT_FLOAT_EQ(got[i].colour[1], 0.4f);
    }
  }
}

TEST_F(WaveTap, PeaksWidthJitterAndNullLook) {
  // The half width: the largest of reach share, smallest width and pitch share.
  CorvaWaveLook lk = Look(0);
  lk.width_per_reach = 1, lk.width_per_pitch = 0.1f, lk.min_half_width = 3;
  EXPECT_NEAR(Wave({1}, &lk)[0].v[2], 5 + 15, 1e-4);
  lk.width_per_reach = 0;
  EXPECT_NEAR(Wave({1}, &lk)[0].v[2], 5 + 3, 1e-4);
  // Jitter: the tip moves sideways by sin(13.37 k + 7) x hw x jitter.
  lk = Look(0);
  lk.jitter = 0.5f, lk.index_offset = 2;
  const std::vector<Shape> j = Wave({1, 1}, &lk);
  EXPECT_NEAR(j[0].v[4], 5 + std::sin(13.37f * 2 + 7) * 14 * 0.5f, 1e-3);
  EXPECT_NEAR(j[1].v[4], 15 + std::sin(13.37f * 3 + 7) * 14 * 0.5f, 1e-3);
  // A null look draws exactly like the PEAKS column.
  const CorvaWaveLook peaks = Look(0);
  const std::vector<Shape> a = Wave({0.3f, 1, 0.7f}, nullptr), b = Wave({0.3f, 1, 0.7f}, &peaks);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(a[i].v, b[i].v);
    EXPECT_EQ(0, std::memcmp(a[i].colour, b[i].colour, sizeof a[i].colour));
  }
}

// PEAKS as a joined band: a quad between neighbours on one side, two triangles meeting at the
// midline where the band crosses it, nothing between two flat bins.
TEST_F(WaveTap, PeaksBand) {
  CorvaWaveLook lk = Look(0);
  lk.filled = 1;
  // Levels 1, 1 alternate: the crossing lies halfway, 10 from 5 to 15.
  std::vector<Shape> got = Wave({1, 1}, &lk);
  ASSERT_EQ(got.size(), 2u);
  const std::vector<float> first = {5, 20, 5, 5, 10, 20, 10, 20}, second = {10, 20, 15, 35, 15, 20, 10, 20};
  EXPECT_EQ(got[0].v, first);
  EXPECT_EQ(got[1].v, second);
  // 1 then 0.5 (down): the crossing a third of the way.
  got = Wave({1, 0.5f}, &lk);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0].v[4], 5 + 10 * 15 / 22.5f, 1e-4);
  // One side only: quads; the flat pair is skipped.
  lk.one_sided = 1;
  got = Wave({1, 0.5f, 0, 0, 1}, &lk);
  ASSERT_EQ(got.size(), 3u);
  const std::vector<float> quad = {5, 20, 5, 5, 15, 12.5f, 15, 20};
  EXPECT_EQ(got[0].v, quad);
  EXPECT_EQ(got[0].op, CORVA_OP_QUAD);
  EXPECT_NEAR(got[2].v[0], 35, 1e-5);
  EXPECT_NEAR(got[2].v[4], 45, 1e-5);
}

// LINES: a rectangle a bin that has height, mirrored by the lower scale; or a band from the left
// edge to the right edge.
TEST_F(WaveTap, Lines) {
  struct Case {
    const char* what;
    float thickness, lower;
    int one_sided;
    float t, down;  // drawn thickness, and the lower half per point of the upper one
  };
  const Case cases[] = {
      {"defaults", 1, 1, 0, 1, 1},         {"thickness 0 means 1", 0, 1, 0, 1, 1},
      {"at most 8", 20, 1, 0, 8, 1},       {"lower scale", 3, 0.25f, 0, 3, 0.25f},
      {"negative lower means 1", 1, -2, 0, 1, 1}, {"one-sided: no lower half", 1, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaWaveLook lk = Look(2);
    lk.thickness = c.thickness, lk.lower_scale = c.lower, lk.one_sided = (uint8_t)c.one_sided;
    const std::vector<Shape> got = Wave({1, 0, 0.5f, 1}, &lk);
    ASSERT_EQ(got.size(), 3u) << "a silent bin draws nothing";
    const int bins[3] = {0, 2, 3};
    const float ups[3] = {15, 7.5f, 15};
    for (int k = 0; k < 3; k++) {
      ASSERT_EQ(got[k].op, CORVA_OP_RECT);
      const float px = 10.0f * (float)bins[k] + 5;
      EXPECT_NEAR(got[k].v[0], px - c.t / 2, 1e-5);
      EXPECT_NEAR(got[k].v[1], 20 - ups[k], 1e-5);
      EXPECT_NEAR(got[k].v[2], c.t, 1e-5);
      EXPECT_NEAR(got[k].v[3], ups[k] * (1 + c.down), 1e-5);
      EXPECT_FLOAT_EQ(got[k].colour[3], 1.0f);
    }
  }
  // The band: five quads for four bins, from x 0 to x 40.
  CorvaWaveLook lk = Look(2);
  lk.filled = 1;
  std::vector<Shape> got = Wave({1, 0.5f, 0.5f, 1}, &lk);
  ASSERT_EQ(got.size(), 5u);
  const std::vector<float> first = {0, 5, 5, 5, 5, 35, 0, 35}, last = {35, 5, 40, 5, 40, 35, 35, 35};
  EXPECT_EQ(got[0].v, first);
  EXPECT_EQ(got[4].v, last);
  // Silent stretches break it: only stretches touching sound are drawn.
  got = Wave({0, 0, 1, 0}, &lk);
  EXPECT_EQ(got.size(), 2u);
}

// Light near the playhead brightens a bin's colour toward white: l = L x o, A = 1 - (1-o)(1-l).
TEST_F(WaveTap, PlayheadLightsBinsNearIt) {
  const CorvaWaveLook lk = Look(0);
  colour_[0] = 0, colour_[1] = 0, colour_[2] = 1;
  const std::vector<Shape> got = Wave({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, &lk, nullptr, 5);
  const float o = 0.78f;
  struct Want {
    int bin;
    float light;
  };
  for (const Want w : {Want{0, 0.9f}, Want{4, 0.45f}, Want{8, 0.0f}, Want{11, 0.0f}}) {
    SCOPED_TRACE(w.bin);
    const Shape& s = got[(size_t)w.bin];
    if (w.light <= 0.01f) {
      EXPECT_FLOAT_EQ(s.colour[3], o);
      EXPECT_FLOAT_EQ(s.colour[0], 0);
      continue;
    }
    const float l = w.light * o, a = 1 - (1 - o) * (1 - l);
    EXPECT_NEAR(s.colour[3], a, 1e-5);
    EXPECT_NEAR(s.colour[0], l / a, 1e-5);
    EXPECT_NEAR(s.colour[2], (o * (1 - l) + l) / a, 1e-5);
  }
  // Per-bin colours carry their own alpha into the opacity; without light they stand as given.
  const float per[2][4] = {{1, 0, 0, 0.5f}, {0, 1, 0, 1}};
  const std::vector<Shape> pb = Wave({1, 1}, &lk, &per[0][0]);
  EXPECT_NEAR(pb[0].colour[3], 0.78f * 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(pb[0].colour[0], 1);
  EXPECT_NEAR(pb[1].colour[3], 0.78f, 1e-6);
  EXPECT_FLOAT_EQ(pb[1].colour[1], 1);
}

// CRYSTAL draws leaves: per-bin colours cut the row into runs, each its own drawing that keeps
// the material's pattern; the look's gain and the colour's alpha set the blades' opacity.
TEST_F(WaveTap, CrystalHandsOverToTheLeaves) {
  CorvaWaveLook lk = Look(1);
  lk.detail = 1;
  const float rrb[3][4] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}};
  std::vector<Shape> got = Wave({1, 1, 1}, &lk, &rrb[0][0]);
  ASSERT_EQ(got.size(), 3u);
  for (const Shape& s : got) EXPECT_EQ(s.op, CORVA_OP_STRIP);
  EXPECT_GT(got[0].colour[0], 0.9f);
  EXPECT_GT(got[1].colour[0], 0.9f);
  EXPECT_GT(got[2].colour[2], 0.9f);
  // The blue run is one bin at x 20..30: its blade stands on x 25 (base corners 25 -+ hw).
  const size_t n = got[2].v.size() / 4;  // points per side
  EXPECT_NEAR((got[2].v[0] + got[2].v[2 * n]) / 2, 25, 1e-4);
  // Bin 2 is a minor, even group: up at 0.42 of the reach of 15 (give or take its flutter);
  // with offset 1 it is bin 3 of the material, a major blade hanging down by the lower scale.
  auto tip_y = [](const Shape& s) { return s.v[s.v.size() / 2 - 1]; };
  EXPECT_NEAR(tip_y(got[2]), 20 - 15 * 0.42f, 0.2f);
  lk.index_offset = 1;
  got = Wave({1, 1, 1}, &lk, &rrb[0][0], -1, 15, nullptr, 0, true);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NEAR(tip_y(got[2]), 20 + 15 * 0.3333f, 1e-3);

  // Opacity: colour alpha x gain at a dry, unlit level-1 blade; a gain of 0 means 0.78.
  lk = Look(1);
  colour_[3] = 0.5f;
  got = Wave({1}, &lk, nullptr, -1, 15, nullptr, 0, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0].colour[3], 0.5f * 0.78f, 1e-5);
  lk.gain = 0, colour_[3] = 0;
  EXPECT_NEAR(Wave({1}, &lk, nullptr, -1, 15, nullptr, 0, true)[0].colour[3], 0.78f, 1e-5);
  // A playhead alone adds no light to CRYSTAL; with a trail the blades behind it glow.
  lk = Look(1);
  colour_[3] = 1;
  const float plain = Wave({1}, &lk, nullptr, 5.2f, 15, nullptr, 0, true)[0].colour[3];
  const float glowing = Wave({1}, &lk, nullptr, 5.2f, 15, corva_wave_empty_trail(), 0, true)[0].colour[3];
  EXPECT_NEAR(plain, 0.78f, 1e-5);
  EXPECT_GT(glowing, plain + 0.1f);
  // Still: the clock does not move the blades.
  got = Wave({1, 0.5f, 0.8f}, &lk, nullptr, -1, 15, nullptr, 0.4, true);
  const std::vector<Shape> later = Wave({1, 0.5f, 0.8f}, &lk, nullptr, -1, 15, nullptr, 2.9, true);
  ASSERT_EQ(got.size(), later.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].v, later[i].v);
  const std::vector<Shape> moving = Wave({1, 0.5f, 0.8f}, &lk, nullptr, -1, 15, nullptr, 2.9, false);
  EXPECT_NE(moving[0].v, later[0].v);
}

TEST_F(WaveTap, NothingToDraw) {
  const CorvaWaveLook lk = Look(0);
  const float level = 1;
  CorvaDrawRecord recs[8];
  CorvaDrawTap tap{recs, 8, 0, 0, nullptr, 0, 0};
  corva__draw_tap(draw_, &tap);
  corva_draw_begin(draw_, 0, 0, 1);
  for (int look : {0, 1, 2}) {
    const CorvaWaveLook l = Look(look);
    corva_wave_draw_ex(draw_, nullptr, nullptr, 1, &l, nullptr, 0, 0, 10, 10, colour_, 5, -1, 0, false);
    corva_wave_draw_ex(draw_, &level, nullptr, 0, &l, nullptr, 0, 0, 10, 10, colour_, 5, -1, 0, false);
    corva_wave_draw_ex(draw_, &level, nullptr, 1, &l, nullptr, 0, 0, 0, 10, colour_, 5, -1, 0, false);
    corva_wave_draw_ex(draw_, &level, nullptr, 1, &l, nullptr, 0, 0, 10, -1, colour_, 5, -1, 0, false);
  }
  corva_wave_draw_ex(nullptr, &level, nullptr, 1, &lk, nullptr, 0, 0, 10, 10, colour_, 5, -1, 0, false);
  corva_draw_end(draw_);
  corva__draw_tap(draw_, nullptr);
  EXPECT_EQ(tap.count, 0);
}

// --- real pictures --------------------------------------------------------------------------------

class WaveSnap : public DrawFixture {
 protected:
  static constexpr int W = 320, H = 80;
  std::vector<uint8_t> Draw(int look, const char* name) {
    const CorvaGpuFbo& f = MakeFbo(W, H);
    const float clear[4] = {0, 0, 0, 1};
    std::vector<float> levels(64);
    for (size_t i = 0; i < levels.size(); i++)
      levels[i] = 0.4f + 0.55f * (float)std::fabs(std::sin(0.21 * (double)i));
    CorvaWaveLook lk;
    corva_wave_style(look, &lk);
    lk.detail = 1;
    const float colour[4] = {0.75f, 0.76f, 0.78f, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_wave_draw(draw_, levels.data(), (int)levels.size(), &lk, nullptr, true, 0, 0, W, H, colour, 36, 240, 0);
    corva_draw_end(draw_);
    std::vector<uint8_t> px = ReadBack(f);
    const char* dir = getenv("HASK_VIEW_PNG_DIR");
    const char* home = getenv("HOME");
    const std::string path = std::string(dir && *dir ? dir : home && *home ? home : ".") + "/" + name;
    char err[256];
    EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), W, H, err, sizeof err, true)) << err;
    return px;
  }
  static int Grey(const std::vector<uint8_t>& px, int x, int y) { return px[((size_t)y * W + (size_t)x) * 4 + 1]; }
};

TEST_F(WaveSnap, EveryLook) {
  // PEAKS: bin 0 (level 0.4) points up 14.4 points, bin 1 down; the bins near the playhead at
  // x 240 shine brighter than those far from it.
  std::vector<uint8_t> p = Draw(0, "wave_peaks.png");
  EXPECT_GT(Grey(p, 2, 34), 40);
  EXPECT_EQ(Grey(p, 2, 4), 0);
  EXPECT_GT(Grey(p, 240, 38), Grey(p, 40, 38) + 20);
  // LINES: a one-point line at each bin centre (x 2.5 -> pixel 2), black between the lines.
  p = Draw(2, "wave_lines.png");
  EXPECT_GT(Grey(p, 2, 40), 150);
  EXPECT_EQ(Grey(p, 4, 40), 0);
  EXPECT_GT(Grey(p, 2, 40 + 13), 150) << "the lower half mirrors the upper one";
  // CRYSTAL: blades above and, smaller, below the midline; nothing near the top edge over bin 0.
  p = Draw(1, "wave_crystal.png");
  EXPECT_GT(Grey(p, 3, 34), 40);
  EXPECT_EQ(Grey(p, 3, 1), 0);
  int below = 0;
  for (int x = 0; x < 40; x++) below += Grey(p, x, 44) > 30;
  EXPECT_GT(below, 0);
}

}  // namespace
