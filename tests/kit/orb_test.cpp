// The busy orb: what it refuses to draw, its tones and opacity, its outline per shape, its pixel
// grid per scale, and how spin moves facets and stripes — read through the drawer's tap.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "corva_draw.h"
#include "corva_orb.h"
#include "corva_png.h"
#include "kit/draw_fixture.h"

namespace {

struct OrbArgs {
  float cx = 50, cy = 50, radius = 20;
  float r = 0.9f, g = 0.6f, b = 0.2f, a = 1;
  float lift = 0, light_x = 0, light_y = 0, spin = 0, opacity = 1, shape = 0;
};

using Pixel = std::pair<int, int>;

class OrbTest : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    records_.resize(40000);
    points_.resize(64);
  }

  std::vector<CorvaDrawRecord> Draw(const OrbArgs& o, float scale = 1) {
    CorvaDrawTap tap{records_.data(), (int32_t)records_.size(), 0, 0, points_.data(), 32, 0};
    corva__draw_tap(draw_, &tap);
    corva_draw_begin(draw_, 0, 0, scale);
    corva_draw_additive(draw_, true);
    corva_orb_draw(draw_, o.cx, o.cy, o.radius, o.r, o.g, o.b, o.a, o.lift, o.light_x, o.light_y, o.spin, o.opacity,
                   o.shape);
    corva_draw_end(draw_);
    corva__draw_tap(draw_, nullptr);
    EXPECT_EQ(tap.dropped, 0);
    return {records_.begin(), records_.begin() + tap.count};
  }

  // The tone index (0..3) of every orb pixel, keyed by pixel relative to the centre (scale 1).
  static std::map<Pixel, int> Tones(const std::vector<CorvaDrawRecord>& rs, const OrbArgs& o) {
    std::map<Pixel, int> out;
    for (const auto& r : rs) {
      int tone = -1;
      for (int t = 0; t < 4; t++) {
        const float f[4] = {0.24f, 0.58f, 1, 0};
        const float want = t < 3 ? f[t] * o.r : o.r + 0.62f * (1 - o.r);
        if (std::fabs(r.color[0] - want) < 1e-5f) tone = t;
      }
      EXPECT_GE(tone, 0) << "a colour outside the four tones";
      for (int x = 0; x < (int)r.v[2]; x++) out[{(int)(r.v[0] - o.cx) + x, (int)(r.v[1] - o.cy)}] = tone;
    }
    return out;
  }

  std::vector<CorvaDrawRecord> records_;
  std::vector<float> points_;
};

TEST_F(OrbTest, RefusesWhatItCannotDraw) {
  struct Case {
    const char* what;
    OrbArgs o;
  };
  Case cases[] = {{"radius 1", {}}, {"NaN centre", {}}, {"opacity 0", {}}, {"NaN radius", {}}, {"too big", {}}};
  cases[0].o.radius = 1;
  cases[1].o.cx = NAN;
  cases[2].o.opacity = 0;
  cases[3].o.radius = NAN;
  cases[4].o.radius = 600;  // 1201 pixels across
  for (const Case& c : cases) EXPECT_TRUE(Draw(c.o).empty()) << c.what;
  OrbArgs ok;
  ok.radius = 1.01f;
  EXPECT_FALSE(Draw(ok).empty());
}

TEST_F(OrbTest, UsesOnlyItsFourTonesAtTheGivenOpacityWithoutAdding) {
  OrbArgs o;
  o.a = 0.2f;  // the colour's own alpha is not used
  o.opacity = 0.5f;
  o.light_x = NAN;
  o.lift = INFINITY;
  const auto rs = Draw(o);
  ASSERT_FALSE(rs.empty());
  int seen[4] = {0, 0, 0, 0};
  for (const auto& r : rs) {
    EXPECT_EQ(r.color[3], 0.5f);
    EXPECT_EQ(r.additive, 0);
  }
  for (const auto& [p, t] : Tones(rs, o)) seen[t]++;
  // Each tone keeps the colour's proportions: green over red stays 0.6 / 0.9 (tone 3 lifts).
  for (const auto& r : rs)
    if (r.color[0] < 0.91f) {
      EXPECT_NEAR(r.color[1] / r.color[0], 0.6f / 0.9f, 1e-4);
    }
  EXPECT_GT(seen[1] + seen[2] + seen[3], 0);
}

TEST_F(OrbTest, ShapesCutOrKeepTheDisc) {
  struct Case {
    float shape;
    double area;  // in R^2
  };
  // A smooth sphere and the cushion fill the disc; 0.8 cuts a hexagon with its corners on it.
  const Case cases[] = {{0, M_PI}, {-1, M_PI}, {0.8f, 1.5 * std::sqrt(3.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    OrbArgs o;
    o.shape = c.shape;
    const auto tones = Tones(Draw(o), o);
    EXPECT_NEAR((double)tones.size(), c.area * 400, 0.04 * c.area * 400);
    for (const auto& [p, t] : tones) {
      const double u = (p.first + 0.5) / 20, v = (p.second + 0.5) / 20;
      EXPECT_LE(u * u + v * v, 1.0) << "inside the disc";
    }
  }
  // A row of the smooth sphere never holds two runs of one tone side by side: runs are merged.
  OrbArgs o;
  const auto rs = Draw(o);
  for (size_t i = 1; i < rs.size(); i++)
    if (rs[i].v[1] == rs[i - 1].v[1]) {
      EXPECT_EQ(rs[i].v[0], rs[i - 1].v[0] + rs[i - 1].v[2]);
      EXPECT_NE(rs[i].color[0], rs[i - 1].color[0]);
    }
}

TEST_F(OrbTest, SpinTurnsFacetsAndStripesButNotTheSmoothOutline) {
  OrbArgs smooth, faceted;
  faceted.shape = 0.8f;
  std::map<Pixel, int> last_smooth, last_facet;
  for (float spin : {0.0f, 0.4f, 0.9f, 2.0f}) {
    SCOPED_TRACE(spin);
    smooth.spin = faceted.spin = spin;
    const auto s = Tones(Draw(smooth), smooth);
    const auto f = Tones(Draw(faceted), faceted);
    if (!last_smooth.empty()) {
      EXPECT_EQ(s.size(), last_smooth.size()) << "the smooth outline stays";
      bool same_keys = true;
      for (const auto& [p, t] : s) same_keys &= last_smooth.count(p) == 1;
      EXPECT_TRUE(same_keys);
      EXPECT_NE(s, last_smooth) << "the stripes move";
      bool outline_moved = f.size() != last_facet.size();
      for (const auto& [p, t] : f) outline_moved |= last_facet.count(p) == 0;
      EXPECT_TRUE(outline_moved) << "the hexagon turns";
    }
    last_smooth = s;
    last_facet = f;
  }
}

TEST_F(OrbTest, TheDarkStripesRunAlongTwoMeridians) {
  // Unspun, the stripes run down the middle of the face (and round the limb): there the tones
  // sit about 0.55 lower than just beside them.
  OrbArgs o;
  o.lift = 0.5f;
  const auto tones = Tones(Draw(o), o);
  double on = 0, beside = 0;
  int n_on = 0, n_beside = 0;
  for (const auto& [p, t] : tones) {
    const double u = (p.first + 0.5) / 20, v = (p.second + 0.5) / 20;
    if (std::fabs(v) > 0.5) continue;
    if (std::fabs(u) < 0.05) on += t, n_on++;
    else if (std::fabs(u) > 0.15 && std::fabs(u) < 0.3) beside += t, n_beside++;
  }
  ASSERT_GT(n_on, 10);
  ASSERT_GT(n_beside, 10);
  EXPECT_GT(beside / n_beside - on / n_on, 0.3);
}

TEST_F(OrbTest, DitherMixesNeighbouringTonesOnly) {
  // Over the smooth sphere the tone changes by at most one step between horizontal neighbours
  // except where a stripe begins or ends: the ordered dither blends adjacent bands.
  OrbArgs o;
  o.radius = 30;
  o.spin = 0.7f;
  const auto tones = Tones(Draw(o), o);
  int steps = 0, jumps = 0;
  for (const auto& [p, t] : tones) {
    auto it = tones.find({p.first + 1, p.second});
    if (it == tones.end()) continue;
    const int d = std::abs(it->second - t);
    steps += d == 1;
    jumps += d > 1;
  }
  EXPECT_GT(steps, 100) << "bands are dithered";
  EXPECT_LT(jumps, steps / 3);
}

TEST_F(OrbTest, OrbPixelsCoverWholeDevicePixels) {
  struct Case {
    float scale, q;  // points per orb pixel
  };
  const Case cases[] = {{1, 1}, {2, 1}, {1.5f, 4.0f / 3.0f}, {3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    OrbArgs o;
    o.radius = 10;
    o.cx = 30.3f;
    const auto rs = Draw(o, c.scale);
    ASSERT_FALSE(rs.empty());
    for (const auto& r : rs) {
      EXPECT_NEAR(r.v[3], c.q, 1e-5);
      const float px = r.v[2] * c.scale / std::round(c.q * c.scale);
      EXPECT_NEAR(px, std::round(px), 1e-3) << "a whole number of orb pixels";
      const float x = r.v[0] * c.scale;
      EXPECT_NEAR(x, std::round(x), 1e-3) << "on the device grid";
    }
  }
}

TEST_F(OrbTest, Snapshot) {
  constexpr int kPx = 4;  // device pixels per point, so the picture can be looked at
  const int W = 96 * kPx, H = 48 * kPx;
  const CorvaGpuFbo& f = MakeFbo(W, H);
  const float bg[4] = {0, 0, 0, 1};
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, bg);
  corva_draw_begin(draw_, 0, 0, kPx);
  corva_orb_draw(draw_, 24, 24, 18, 1, 0.82f, 0.3f, 1, 0.35f, 0.6f, 0.5f, 0.7f, 1, 0.8f);
  corva_orb_draw(draw_, 72, 24, 18, 0.3f, 0.76f, 0.97f, 1, 0, 0, 0, 0, 1, 0);
  corva_draw_end(draw_);
  const std::vector<uint8_t> px = ReadBack(f);
  std::vector<uint8_t> rgba(px.size());
  for (size_t i = 0; i < px.size(); i += 4) {  // opaque for the picture
    rgba[i] = px[i], rgba[i + 1] = px[i + 1], rgba[i + 2] = px[i + 2], rgba[i + 3] = 255;
  }
  char err[256];
  EXPECT_TRUE(corva_png_write("orb_snapshot.png", rgba.data(), W, H, err, sizeof err)) << err;
  auto at = [&](int x, int y) {  // points
    const uint8_t* p = &rgba[((size_t)y * kPx * W + x * kPx) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The amber orb is amber, the blue one blue; the corners stay black.
  const auto amber = at(18, 16), blue = at(64, 16);
  EXPECT_GT(amber[0], amber[2] + 40);
  EXPECT_GT(blue[2], blue[0] + 40);
  for (const auto& p : {at(0, 0), at(95, 47), at(48, 2)}) EXPECT_EQ(p[0] + p[1] + p[2], 0);
}

}  // namespace
