// The gem: its facets through the recording drawer (coverage against the model's silhouette,
// tones, dither, dissolve, glow), the clamps of its record, the playhead and the caret, and one
// snapshot drawn for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corva_anim.h"
#include "corva_draw.h"
#include "corva_gem.h"
#include "corva_hover.h"
#include "corva_png.h"
#include "kit/draw_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpan = 2.1091856622465848;  // model units a gem's size spans

CorvaGem MakeGem(float x, float y, float size, double angle) {
  CorvaGem g{};
  g.x = x, g.y = y, g.size = size;
  g.squash = 1.0f;
  g.angle = angle;
  g.colour[0] = 0.5f, g.colour[1] = 0.25f, g.colour[2] = 1.0f, g.colour[3] = 1.0f;
  g.glow = 0.0f;  // facets only, unless a test wants the glow
  g.glow_size = 1.0f;
  g.age = 1.0;
  return g;
}

// The four tones of a channel value: 0.26 c, 0.56 c, c, 0.58 c + 0.42.
float Tone(int i, float c) {
  const float k[4][2] = {{0.26f, 0}, {0.56f, 0}, {1, 0}, {0.58f, 0.42f}};
  return c * k[i][0] + k[i][1];
}

// One pixel painted by the gem's rectangles: its colour and how many rects touched it.
struct Pix {
  float c[4];
  int hits;
};
using PixMap = std::map<std::pair<int, int>, Pix>;

// The model's eight corners, tilted and projected as the gem does, in pixels about the model
// origin (y down). The silhouette of a convex solid is the hull of these.
std::vector<std::pair<double, double>> Projected(double angle, double k) {
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < 8; i++) {
    double x = 0, y = i == 6 ? 0.95 : -1.3, z = 0;
    if (i < 6) {
      const double a = 2 * kPi * i / 6 - angle;
      x = 0.66 * std::cos(a), y = 0.12, z = 0.66 * std::sin(a);
    }
    const double ty = y * std::cos(0.3) - z * std::sin(0.3), tz = y * std::sin(0.3) + z * std::cos(0.3);
    const double w = 4 / (4 - tz);
    out.push_back({x * k * w, -ty * k * w});
  }
  return out;
}

// Area and centroid of the convex hull of the points (monotone chain).
void Hull(std::vector<std::pair<double, double>> p, double* area, double* mx, double* my) {
  std::sort(p.begin(), p.end());
  std::vector<std::pair<double, double>> h(2 * p.size());
  auto cross = [](auto o, auto a, auto b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  size_t n = 0;
  for (size_t i = 0; i < p.size(); i++) {
    while (n >= 2 && cross(h[n - 2], h[n - 1], p[i]) <= 0) n--;
    h[n++] = p[i];
  }
  for (size_t i = p.size() - 1, t = n + 1; i-- > 0;) {
    while (n >= t && cross(h[n - 2], h[n - 1], p[i]) <= 0) n--;
    h[n++] = p[i];
  }
  h.resize(n - 1);
  double a = 0, cx = 0, cy = 0;
  for (size_t i = 0; i < h.size(); i++) {
    const auto& u = h[i];
    const auto& v = h[(i + 1) % h.size()];
    const double c = u.first * v.second - v.first * u.second;
    a += c, cx += (u.first + v.first) * c, cy += (u.second + v.second) * c;
  }
  *area = std::fabs(a) / 2;
  *mx = cx / (3 * a), *my = cy / (3 * a);
}

class Gem : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fbo_ = &MakeFbo(kW, kH);
    recs_.resize(60000);
    points_.resize(60000 * 2);
  }
  void TearDown() override {
    corva_gem_release();
    DrawFixture::TearDown();
  }

  // Runs `body` inside a pass of this scale and origin with the tap set; returns the records.
  std::vector<CorvaDrawRecord> Record(const std::function<void()>& body, float scale = 1.0f, float ox = 0,
                                      float oy = 0) {
    tap_ = CorvaDrawTap{recs_.data(), (int32_t)recs_.size(), 0, 0, points_.data(), (int32_t)recs_.size(), 0};
    const float black[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, fbo_->fbo, kW, kH, true, black);
    corva_draw_begin(draw_, ox, oy, scale);
    corva__draw_tap(draw_, &tap_);
    body();
    corva__draw_tap(draw_, nullptr);
    corva_draw_end(draw_);
    EXPECT_EQ(tap_.dropped, 0);
    return std::vector<CorvaDrawRecord>(recs_.begin(), recs_.begin() + tap_.count);
  }
  std::vector<CorvaDrawRecord> RecordGem(const CorvaGem& g, float scale = 1.0f) {
    return Record([&] { corva_gem_draw(draw_, &g); }, scale);
  }
  // Point i of a record.
  std::pair<float, float> Pt(const CorvaDrawRecord& r, int i) const {
    return {points_[2 * (r.first + i)], points_[2 * (r.first + i) + 1]};
  }

  // The rects of the records painted into device pixels; every rect must sit on whole pixels.
  static PixMap Paint(const std::vector<CorvaDrawRecord>& recs) {
    PixMap m;
    for (const CorvaDrawRecord& r : recs) {
      if (r.op != CORVA_OP_RECT) continue;
      const float s = r.scale;
      const float fx0 = r.v[0] * s + r.origin[0], fy0 = r.v[1] * s + r.origin[1];
      const float fx1 = (r.v[0] + r.v[2]) * s + r.origin[0], fy1 = (r.v[1] + r.v[3]) * s + r.origin[1];
      const int x0 = (int)std::lround(fx0), y0 = (int)std::lround(fy0);
      const int x1 = (int)std::lround(fx1), y1 = (int)std::lround(fy1);
      EXPECT_NEAR(fx0, x0, 1e-3);
      EXPECT_NEAR(fy0, y0, 1e-3);
      EXPECT_NEAR(fx1, x1, 1e-3);
      EXPECT_NEAR(fy1, y1, 1e-3);
      for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
          Pix& p = m[{x, y}];
          std::copy(r.color, r.color + 4, p.c);
          p.hits++;
        }
    }
    return m;
  }
  static int Count(const std::vector<CorvaDrawRecord>& recs, int op) {
    return (int)std::count_if(recs.begin(), recs.end(), [op](const CorvaDrawRecord& r) { return r.op == op; });
  }

  static constexpr int kW = 256, kH = 160;
  const CorvaGpuFbo* fbo_ = nullptr;
  CorvaDrawTap tap_{};
  std::vector<CorvaDrawRecord> recs_;
  std::vector<float> points_;
};

// --- facets ---------------------------------------------------------------------------------------

// The painted coverage matches the model's silhouette in area and position, rects never overlap,
// each pixel's alpha is a count of four samples, and rows are merged into few rects.
TEST_F(Gem, FacetsCoverTheSilhouette) {
  struct Case {
    double angle;
    float size, scale;
  } cases[] = {{0.0, 40, 1}, {0.4, 40, 1}, {1.0, 60, 1}, {2.5, 24, 2}, {-0.9, 33, 1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("angle " + std::to_string(c.angle) + " size " + std::to_string(c.size) + " scale " +
                 std::to_string(c.scale));
    const CorvaGem g = MakeGem(60.0f, 40.5f, c.size, c.angle);
    const auto recs = RecordGem(g, c.scale);
    ASSERT_GT(recs.size(), 0u);
    EXPECT_EQ(Count(recs, CORVA_OP_RECT), (int)recs.size());
    const PixMap m = Paint(recs);
    double cover = 0, mx = 0, my = 0;
    for (const auto& [xy, p] : m) {
      EXPECT_EQ(p.hits, 1) << "overlapping rects at " << xy.first << "," << xy.second;
      const float quarters = p.c[3] * 4.0f;
      EXPECT_NEAR(quarters, std::round(quarters), 0.01f) << "alpha " << p.c[3];
      EXPECT_GT(p.c[3], 0.0f);
      cover += p.c[3];
      mx += p.c[3] * (xy.first + 0.5), my += p.c[3] * (xy.second + 0.5);
    }
    mx /= cover, my /= cover;

    const double k = c.size / kSpan * c.scale;
    double area, hx, hy;
    Hull(Projected(c.angle, k), &area, &hx, &hy);
    EXPECT_NEAR(cover, area, area * 0.01);
    // The model origin sits at the snapped centre, 0.0785 k above it.
    const double cx = std::floor(60.0 * c.scale + 0.5);
    const double origin_y = 40.5 * c.scale - 0.07851620442463514 * k;
    EXPECT_NEAR(mx, cx + hx, 0.35);
    EXPECT_NEAR(my, origin_y + hy, 0.35);
    // Runs are whole: among the rects covering a row, no two of one colour touch.
    std::map<std::pair<int, int>, const CorvaDrawRecord*> owner;
    for (const CorvaDrawRecord& r : recs) {
      const int x0 = (int)std::lround(r.v[0] * c.scale), y0 = (int)std::lround(r.v[1] * c.scale);
      const int x1 = (int)std::lround((r.v[0] + r.v[2]) * c.scale), y1 = (int)std::lround((r.v[1] + r.v[3]) * c.scale);
      for (int y = y0; y < y1; y++) owner[{x0, y}] = &r, owner[{x1 - 1, y}] = &r;
    }
    for (const auto& [xy, r] : owner) {
      auto next = owner.find({xy.first + 1, xy.second});
      if (next != owner.end() && next->second != r) {
        EXPECT_NE(0, memcmp(next->second->color, r->color, sizeof r->color)) << "split run at " << xy.first;
      }
    }
    EXPECT_LT(recs.size(), m.size());
  }
}

// Tones follow the fixed light from the upper left: most of the area is exactly one of the four
// tones of the colour, the upper half is lighter than the lower and the left than the right, and
// the lightest tone appears.
TEST_F(Gem, TonesFollowTheLight) {
  const float col[3] = {0.5f, 0.25f, 1.0f};
  for (double angle : {0.0, 0.3, 0.7, 1.6, 4.0}) {
    SCOPED_TRACE("angle " + std::to_string(angle));
    const auto recs = RecordGem(MakeGem(60, 60.5f, 60, angle));
    const PixMap m = Paint(recs);
    double opaque = 0, exact = 0, upper = 0, upper_n = 0, lower = 0, lower_n = 0, lightest = 0;
    double left = 0, left_n = 0, right = 0, right_n = 0;
    int top = 1 << 30, bottom = -1;
    for (const auto& [xy, p] : m) top = std::min(top, xy.second), bottom = std::max(bottom, xy.second);
    const int mid = (top + bottom) / 2;
    for (const auto& [xy, p] : m) {
      if (p.c[3] < 1.0f) continue;
      opaque++;
      for (int t = 0; t < 4; t++) {
        bool same = true;
        for (int ch = 0; ch < 3; ch++) same = same && std::fabs(p.c[ch] - Tone(t, col[ch])) < 1.5f / 255;
        if (same) exact++, lightest += t == 3;
      }
      const double lum = p.c[0] + p.c[1] + p.c[2];
      if (xy.second < mid) upper += lum, upper_n++;
      else lower += lum, lower_n++;
      if (xy.first < 60) left += lum, left_n++;
      else right += lum, right_n++;
    }
    EXPECT_GT(exact, 0.8 * opaque);
    EXPECT_GT(lightest, 0.0);
    EXPECT_GT(upper / upper_n, lower / lower_n + 0.2);
    EXPECT_GT(left / left_n, right / right_n + 0.15);
  }
}

// Spinning changes the picture; a sixth of a turn brings the same picture back.
TEST_F(Gem, SpinChangesFacetsWithSixfoldSymmetry) {
  const PixMap a = Paint(RecordGem(MakeGem(60, 60.5f, 48, 0.2)));
  const PixMap b = Paint(RecordGem(MakeGem(60, 60.5f, 48, 0.2 + kPi / 3)));
  const PixMap c = Paint(RecordGem(MakeGem(60, 60.5f, 48, 0.6)));
  auto differing = [](const PixMap& p, const PixMap& q) {
    int n = 0;
    for (const auto& [xy, v] : p) {
      auto it = q.find(xy);
      if (it == q.end() || std::fabs(it->second.c[0] - v.c[0]) > 0.01f || std::fabs(it->second.c[3] - v.c[3]) > 0.01f)
        n++;
    }
    return n;
  };
  EXPECT_LE(differing(a, b), (int)a.size() / 50);
  EXPECT_GT(differing(a, c), (int)a.size() / 5);
}

// The dither and dissolve grids hang from the gem: moving it by whole pixels moves the same
// rects, so the pattern never crawls over a moving gem (also while it dissolves in).
TEST_F(Gem, PatternMovesWithTheGem) {
  struct Case {
    float dx, dy;
    double age;
  } cases[] = {{1, 0, 1}, {3, 0, 1}, {0, 5, 1}, {7, -2, 1}, {1, 0, 0.2}, {5, 3, 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + " age " + std::to_string(c.age));
    CorvaGem g = MakeGem(60, 60.5f, 70, 0.35);
    g.age = c.age;
    const auto a = RecordGem(g);
    g.x += c.dx, g.y += c.dy;
    const auto b = RecordGem(g);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
      EXPECT_FLOAT_EQ(a[i].v[0] + c.dx, b[i].v[0]);
      EXPECT_FLOAT_EQ(a[i].v[1] + c.dy, b[i].v[1]);
      EXPECT_EQ(0, memcmp(a[i].color, b[i].color, sizeof a[i].color));
    }
  }
}

// The ordered dither: a face between two tones shows the upper one on the cells of the 4 x 4
// matrix below its fraction, in blocks of B pixels (B = 7 at this size: s / 0.335 / 24 rounded).
// Runs of one tone with a dither step on both sides are whole blocks.
TEST_F(Gem, DitherMixesNeighbouringTonesInBlocks) {
  const auto recs = RecordGem(MakeGem(100, 80.5f, 120, 0.3));
  const PixMap m = Paint(recs);
  const float col[3] = {0.5f, 0.25f, 1.0f};
  auto tone_at = [&](int x, int y) {
    auto it = m.find({x, y});
    if (it == m.end() || it->second.c[3] < 1) return -1;
    for (int t = 0; t < 4; t++) {
      bool same = true;
      for (int ch = 0; ch < 3; ch++) same = same && std::fabs(it->second.c[ch] - Tone(t, col[ch])) < 1.5f / 255;
      if (same) return t;
    }
    return -1;
  };
  int runs = 0, whole = 0;
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW;) {
      const int t = tone_at(x, y);
      int end = x + 1;
      while (end < kW && tone_at(end, y) == t) end++;
      const int left = tone_at(x - 1, y), right = tone_at(end, y);
      if (t >= 0 && left >= 0 && left == right && std::abs(left - t) == 1) {
        runs++;
        whole += (end - x) % 7 == 0;
      }
      x = end;
    }
  }
  EXPECT_GT(runs, 20) << "no dither between neighbouring tones";
  EXPECT_GT(whole, runs * 3 / 4);
}

// --- dissolve and glow ------------------------------------------------------------------------------

// The gem fades in through the dissolve: nothing at level 0, a growing subset of the final
// pixels at each level, complete (and the smooth glow fan) from 0.36 s. The small gem at scale 2
// has rows that repeat under the 4-pixel dissolve cells: they merge into taller rects that still
// paint exactly the shown pixels.
TEST_F(Gem, FadesInThroughTheDissolve) {
  struct Case {
    float size, scale;
    double angle;
    bool tall;  // this one must show merged rows
  } cases[] = {{60, 1, 0.5, false}, {14.7f, 2, 0.4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " scale " + std::to_string(c.scale));
    CorvaGem g = MakeGem(60, 60.5f, c.size, c.angle);
    g.age = 0.015;
    EXPECT_TRUE(RecordGem(g, c.scale).empty());
    g.age = 1.0;
    const PixMap full = Paint(RecordGem(g, c.scale));
    size_t last = 0;
    int tall = 0;
    for (double age : {0.03, 0.09, 0.1, 0.18, 0.27, 0.33}) {
      SCOPED_TRACE("age " + std::to_string(age));
      g.age = age;
      const auto recs = RecordGem(g, c.scale);
      for (const CorvaDrawRecord& r : recs) tall += r.v[3] * c.scale > 1.5f;
      const PixMap part = Paint(recs);
      for (const auto& [xy, p] : part) {
        auto it = full.find(xy);
        ASSERT_NE(it, full.end());
        EXPECT_EQ(p.hits, 1);
        EXPECT_EQ(0, memcmp(it->second.c, p.c, sizeof p.c));
      }
      EXPECT_GE(part.size(), last);
      if (age < 0.1) {
        EXPECT_LT(part.size(), full.size() / 2);
      }
      last = part.size();
      const double shown = corva_dither_shown(corva_dither_level(age)) / 1024.0;
      EXPECT_NEAR((double)part.size() / full.size(), shown, 0.25);
    }
    if (c.tall) {
      EXPECT_GT(tall, 0);
    }
    g.age = 0.36;
    g.glow = 1;
    const auto recs = RecordGem(g, c.scale);
    EXPECT_EQ(Count(recs, CORVA_OP_QUAD), 32);
    EXPECT_EQ(Paint(recs).size(), full.size());
  }
}

// The glow disc: a fan of 32 quads from the centre (alpha min(1, 0.22 glow)) to a transparent
// rim of radius 0.34 k / 0.335 x glow_size, below the centre by the model's offset; while the gem
// dissolves, dithered cells fading with distance instead.
TEST_F(Gem, GlowDisc) {
  struct Case {
    float glow, glow_size;
    int quads;
    float alpha, radius_factor;
  } cases[] = {
      {1, 1, 32, 0.22f, 1}, {5, 1, 32, 0.66f, 1}, {0, 1, 0, 0, 0}, {NAN, 1, 32, 0.22f, 1},
      {0.01f, 1, 0, 0, 0},  {1, 3, 32, 0.22f, 1.35f}, {1, 0.1f, 32, 0.22f, 0.5f},
  };
  const float size = (float)(10 * kSpan);  // k = 10 pixels at scale 1
  for (const Case& c : cases) {
    SCOPED_TRACE("glow " + std::to_string(c.glow) + " size " + std::to_string(c.glow_size));
    CorvaGem g = MakeGem(50, 40.5f, size, 0.5);
    g.glow = c.glow, g.glow_size = c.glow_size;
    const auto recs = RecordGem(g);
    ASSERT_EQ(Count(recs, CORVA_OP_QUAD), c.quads);
    if (!c.quads) continue;
    const double radius = 0.34 * 10 / 0.335 * c.radius_factor;
    const double centre_y = 40 + (0.5 - 0.07851620442463514 * 10 - 0.02 * 10 / 0.335);
    for (int i = 0; i < 32; i++) {
      const CorvaDrawRecord& q = recs[i];  // the glow comes first, under the facets
      ASSERT_EQ(q.op, CORVA_OP_QUAD);
      EXPECT_FLOAT_EQ(q.color[3], c.alpha);
      EXPECT_FLOAT_EQ(q.color[0], 0.5f);
      EXPECT_EQ(q.additive, 0);
      EXPECT_NEAR(Pt(q, 0).first, 50, 1e-4);
      EXPECT_NEAR(Pt(q, 0).second, centre_y, 1e-4);
      const double rx = Pt(q, 1).first - 50, ry = Pt(q, 1).second - centre_y;
      EXPECT_NEAR(rx, radius * std::cos(2 * kPi * i / 32), 1e-3);
      EXPECT_NEAR(ry, radius * std::sin(2 * kPi * i / 32), 1e-3);
    }
  }

  // Dissolving: rect cells of 2 pixels, alpha falling from the centre, none beyond the radius.
  CorvaGem g = MakeGem(50, 40.5f, size, 0.5);
  g.glow = 2, g.age = 0.2;
  const auto recs = Record([&] {
    corva_draw_additive(draw_, true);
    corva_gem_draw(draw_, &g);
  });
  EXPECT_EQ(Count(recs, CORVA_OP_QUAD), 0);
  const double radius = 0.34 * 10 / 0.335, centre_y = 40 + (0.5 - 0.0785162 * 10 - 0.02 * 10 / 0.335);
  int cells = 0;
  for (const CorvaDrawRecord& r : recs) {
    EXPECT_EQ(r.additive, 0);
    if (r.op != CORVA_OP_RECT || r.v[2] != 2.0f || r.color[3] > 0.44f + 1e-6f) continue;
    if (std::fabs(r.color[0] - 0.5f) > 1e-6f || std::fabs(r.color[1] - 0.25f) > 1e-6f) continue;
    const double d = std::hypot(r.v[0] + 1 - 50, r.v[1] + 1 - centre_y);
    EXPECT_LT(d, radius);
    EXPECT_NEAR(r.color[3], 0.44 * (1 - d / radius), 1e-4);
    cells++;
  }
  EXPECT_GT(cells, 5);
  const double disc_cells = kPi * radius * radius / 4;
  EXPECT_LT(cells, disc_cells * (corva_dither_shown(corva_dither_level(0.2)) / 1024.0 + 0.25));
}

// --- the record's clamps and refusals ------------------------------------------------------------

TEST_F(Gem, ClampsActLikeTheirLimits) {
  struct Case {
    const char* name;
    void (*set)(CorvaGem*, bool limit);
  } cases[] = {
      {"squash 2 is 1.4", [](CorvaGem* g, bool l) { g->squash = l ? 1.4f : 2.0f; }},
      {"squash 0.1 is 0.5", [](CorvaGem* g, bool l) { g->squash = l ? 0.5f : 0.1f; }},
      {"squash NaN is 1", [](CorvaGem* g, bool l) { g->squash = l ? 1.0f : NAN; }},
      {"bob 4 is 1", [](CorvaGem* g, bool l) { g->bob = l ? 1.0f : 4.0f; }},
      {"bob inf is 0", [](CorvaGem* g, bool l) { g->bob = l ? 0.0f : INFINITY; }},
      {"glow 5 is 3", [](CorvaGem* g, bool l) { g->glow = l ? 3.0f : 5.0f; }},
      {"glow_size 2 is 1.35", [](CorvaGem* g, bool l) { g->glow = 1, g->glow_size = l ? 1.35f : 2.0f; }},
      {"glow_size NaN is 1", [](CorvaGem* g, bool l) { g->glow = 1, g->glow_size = l ? 1.0f : NAN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorvaGem a = MakeGem(60, 60.5f, 40, 0.8), b = a;
    c.set(&a, false);
    c.set(&b, true);
    const auto ra = RecordGem(a), rb = RecordGem(b);
    ASSERT_EQ(ra.size(), rb.size());
    for (size_t i = 0; i < ra.size(); i++) {
      EXPECT_EQ(0, memcmp(ra[i].v, rb[i].v, sizeof ra[i].v));
      EXPECT_EQ(0, memcmp(ra[i].color, rb[i].color, sizeof ra[i].color));
    }
  }
  // The squash really scales: the larger one covers about (1.4 / 0.5)^2 the area.
  CorvaGem small = MakeGem(60, 60.5f, 40, 0.8), big = small;
  small.squash = 0.5f, big.squash = 1.4f;
  double a_small = 0, a_big = 0;
  for (const auto& [xy, p] : Paint(RecordGem(small))) a_small += p.c[3];
  for (const auto& [xy, p] : Paint(RecordGem(big))) a_big += p.c[3];
  EXPECT_NEAR(a_big / a_small, 7.84, 0.6);
}

TEST_F(Gem, RefusesWhatCannotBeDrawn) {
  struct Case {
    const char* name;
    void (*set)(CorvaGem*);
  } cases[] = {
      {"size 0", [](CorvaGem* g) { g->size = 0; }},
      {"size -5", [](CorvaGem* g) { g->size = -5; }},
      {"size NaN", [](CorvaGem* g) { g->size = NAN; }},
      {"size inf", [](CorvaGem* g) { g->size = INFINITY; }},
      {"x NaN", [](CorvaGem* g) { g->x = NAN; }},
      {"y inf", [](CorvaGem* g) { g->y = -INFINITY; }},
      {"age 0.015", [](CorvaGem* g) { g->age = 0.015; }},
      {"age negative", [](CorvaGem* g) { g->age = -3; }},
      {"age NaN", [](CorvaGem* g) { g->age = NAN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorvaGem g = MakeGem(60, 60, 40, 0.3);
    g.glow = 1;
    c.set(&g);
    EXPECT_TRUE(RecordGem(g).empty());
  }
  EXPECT_TRUE(Record([&] {
                corva_gem_draw(draw_, nullptr);
                corva_gem_draw_playhead(draw_, false, 0, 0, 0, 20, 10, 1, 1, 1, 1, 0, 0);
                corva_gem_draw_playhead(draw_, false, 0, 0, 50, -1, 10, 1, 1, 1, 1, 0, 0);
                corva_gem_draw_playhead(draw_, false, 0, 0, 50, 20, NAN, 1, 1, 1, 1, 0, 0);
                corva_gem_draw_cursor(draw_, nullptr, 0, 0, 50, 20, 10);
                const CorvaGem g = MakeGem(10, 10, 20, 0);
                corva_gem_draw_cursor(draw_, &g, 0, 0, 50, 0, 10);
              }).empty());
  const CorvaGem g = MakeGem(10, 10, 20, 0);
  corva_gem_draw(nullptr, &g);
  corva_gem_draw_playhead(nullptr, true, 0, 0, 50, 20, 10, 1, 1, 1, 1, 0, 0);
  corva_gem_draw_cursor(nullptr, &g, 0, 0, 50, 20, 10);
  // A gem too large for the facet box draws its glow only.
  CorvaGem huge = MakeGem(60, 60, 5000, 0.3);
  huge.glow = 1;
  const auto recs = RecordGem(huge);
  EXPECT_EQ(Count(recs, CORVA_OP_QUAD), 32);
  EXPECT_EQ(Count(recs, CORVA_OP_RECT), 0);
}

// The scratch storage goes and comes back: a draw after a release is the same draw.
TEST_F(Gem, DrawsAgainAfterRelease) {
  const CorvaGem g = MakeGem(60, 60.5f, 50, 1.2);
  const auto a = RecordGem(g);
  corva_gem_release();
  corva_gem_release();
  const auto b = RecordGem(g);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(0, memcmp(a[i].v, b[i].v, sizeof a[i].v));
}

TEST(GemSizes, WidthAndRoom) {
  struct Case {
    float size, squash, width, room;
  } cases[] = {
      {21.091856622465848f, 1, 8.0f, 10.5459283f + 1.4925373f},
      {21.091856622465848f, 2, 11.2f, 14.7643f + 2.0895522f},
      {21.091856622465848f, NAN, 8.0f, 10.5459283f + 1.4925373f},
      {0, 1, 0.8f / 2.1091857f, 0.05f / 0.335f / 2.1091857f},
      {-4, 0.2f, 0.5f * 0.8f / 2.1091857f, -1.0f + 0.5f * 0.05f / 0.335f / 2.1091857f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " squash " + std::to_string(c.squash));
    EXPECT_NEAR(corva_gem_width(c.size, c.squash), c.width, 1e-4);
    EXPECT_NEAR(corva_gem_room(c.size, c.squash), c.room, 1e-4);
  }
}

// --- playhead ------------------------------------------------------------------------------------

// The gem's size follows the strip, the line runs from the strip's top to the gem's top, and
// the gem is the one a direct draw makes at the strip's bottom edge.
TEST_F(Gem, PlayheadLineAndGem) {
  struct Case {
    float h, given, size;
    bool still;
    double time;
  } cases[] = {
      {10, 0, 14, true, 0}, {100, 0, 32, true, 0}, {40, 0, 30, false, 1.3}, {40, 20, 20, false, 7.0},
      {40, -3, 30, true, 0}, {40, 64, 32, false, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("h " + std::to_string(c.h) + " given " + std::to_string(c.given));
    const float x = 10, y = 20, w = 200;
    const auto recs = Record([&] {
      corva_gem_draw_playhead(draw_, c.still, x, y, w, c.h, 80.4f, 0.2f, 0.6f, 1.0f, 0.3f, c.given, c.time);
    });
    const float top = y + c.h - c.size / 2;
    ASSERT_FALSE(recs.empty());
    size_t first = 0;
    if (top > y) {
      const CorvaDrawRecord& line = recs[0];
      EXPECT_EQ(line.op, CORVA_OP_RECT);
      EXPECT_FLOAT_EQ(line.v[0], 79.5f);
      EXPECT_FLOAT_EQ(line.v[1], y);
      EXPECT_FLOAT_EQ(line.v[2], 1.0f);
      EXPECT_FLOAT_EQ(line.v[3], top - y);
      EXPECT_FLOAT_EQ(line.color[0], 0.2f + 0.3f * 0.8f);
      EXPECT_FLOAT_EQ(line.color[1], 0.6f + 0.3f * 0.4f);
      EXPECT_FLOAT_EQ(line.color[2], 1.0f);
      EXPECT_FLOAT_EQ(line.color[3], 0.9f);
      EXPECT_EQ(line.clipped, 0);
      first = 1;
    }
    CorvaGem g = MakeGem(80, y + c.h, c.size, c.still ? 0.55 : std::fmod(c.time * 5 * kPi / 8, 2 * kPi));
    g.colour[0] = 0.2f, g.colour[1] = 0.6f, g.colour[2] = 1.0f;
    g.glow = 0.6f, g.glow_size = 0.8f;
    const auto direct = RecordGem(g);
    ASSERT_EQ(recs.size() - first, direct.size());
    for (size_t i = 0; i < direct.size(); i++) {
      const CorvaDrawRecord& r = recs[first + i];
      EXPECT_EQ(0, memcmp(r.v, direct[i].v, sizeof r.v));
      EXPECT_EQ(r.clipped, 1);
      EXPECT_FLOAT_EQ(r.clip[0], x);
      EXPECT_FLOAT_EQ(r.clip[1], y);
      EXPECT_FLOAT_EQ(r.clip[2], w);
      EXPECT_FLOAT_EQ(r.clip[3], c.h);
    }
  }
}

// A clip in force narrows the gem's clip and comes back afterwards; with no overlap only the
// line is drawn. Without a clip none is left behind. A line is one device pixel at scale 2.
TEST_F(Gem, PlayheadKeepsTheCallersClip) {
  float after[4] = {};
  bool had = true;
  auto recs = Record([&] {
    const float outer[4] = {50, 0, 60, 45};
    corva_draw_clip(draw_, outer);
    corva_gem_draw_playhead(draw_, true, 10, 20, 200, 40, 80, 1, 1, 1, 1, 0, 0);
    had = corva_draw_clip_get(draw_, after);
  });
  EXPECT_TRUE(had);
  EXPECT_FLOAT_EQ(after[0], 50);
  EXPECT_FLOAT_EQ(after[3], 45);
  ASSERT_GT(recs.size(), 1u);
  EXPECT_FLOAT_EQ(recs.back().clip[0], 50);
  EXPECT_FLOAT_EQ(recs.back().clip[1], 20);
  EXPECT_FLOAT_EQ(recs.back().clip[2], 60);
  EXPECT_FLOAT_EQ(recs.back().clip[3], 25);

  recs = Record([&] {
    const float outer[4] = {300, 0, 10, 10};
    corva_draw_clip(draw_, outer);
    corva_gem_draw_playhead(draw_, true, 10, 20, 200, 40, 80, 1, 1, 1, 1, 0, 0);
    had = corva_draw_clip_get(draw_, after);
  });
  EXPECT_TRUE(had);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].op, CORVA_OP_RECT);
  EXPECT_FLOAT_EQ(recs[0].v[3], 40 - 15);

  recs = Record(
      [&] {
        corva_gem_draw_playhead(draw_, true, 10, 20, 200, 40, 80.3f, 1, 1, 1, 1, 0, 0);
        had = corva_draw_clip_get(draw_, nullptr);
      },
      2.0f);
  EXPECT_FALSE(had);
  EXPECT_FLOAT_EQ(recs[0].v[2], 0.5f);
  EXPECT_FLOAT_EQ(recs[0].v[0] + 0.25f, 80.5f);  // centred on the snapped x
}

// --- caret -----------------------------------------------------------------------------------------

// The caret bar: where it is drawn, whether it parts around the gem, and when the gem is left out.
TEST_F(Gem, CursorBarAndGem) {
  const float x = 20, y = 10, w = 100, h = 60;
  const float room = corva_gem_room(16, 1) + 5;
  struct Case {
    const char* name;
    float gem_x, caret;
    int bars;    // CONVEX records
    bool gem;    // the gem's rects follow
    bool split;  // two bars, above and below the gem
  } cases[] = {
      {"gem on the caret", 50, 50.2f, 2, true, true},
      {"gem beside the caret", 70, 50, 1, true, false},
      {"caret out of range, gem drawn", 70, 130, 0, true, false},
      {"caret just in range", 121.8f, 122, 2, true, true},
      {"gem far outside", 200, 50, 1, false, false},
      {"gem far outside, caret out of range", -40, 200, 0, false, false},
      {"gem x NaN", NAN, 50, 1, false, false},
      {"caret NaN", 50, NAN, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorvaGem g = MakeGem(c.gem_x, 40.5f, 16, 0.4);
    g.colour[0] = 0.9f, g.colour[1] = 0.8f, g.colour[2] = 0.1f;
    const auto recs = Record([&] { corva_gem_draw_cursor(draw_, &g, x, y, w, h, c.caret); });
    ASSERT_EQ(Count(recs, CORVA_OP_CONVEX), c.bars);
    EXPECT_EQ(Count(recs, CORVA_OP_RECT) > 0, c.gem);
    std::vector<std::pair<float, float>> spans;
    for (const CorvaDrawRecord& r : recs) {
      if (r.op != CORVA_OP_CONVEX) continue;
      ASSERT_EQ(r.count, 4);
      EXPECT_FLOAT_EQ(Pt(r, 0).first, std::floor(c.caret + 0.5f) - 0.75f);
      EXPECT_FLOAT_EQ(Pt(r, 1).first - Pt(r, 0).first, 1.5f);
      EXPECT_FLOAT_EQ(r.color[0], 0.9f);
      EXPECT_FLOAT_EQ(r.color[3], 0.55f);
      spans.push_back({Pt(r, 0).second, Pt(r, 2).second});
    }
    if (c.split) {
      EXPECT_FLOAT_EQ(spans[0].first, y);
      EXPECT_FLOAT_EQ(spans[0].second, 40.5f - room);
      EXPECT_FLOAT_EQ(spans[1].first, 40.5f + room);
      EXPECT_FLOAT_EQ(spans[1].second, y + h);
    } else if (c.bars == 1) {
      EXPECT_FLOAT_EQ(spans[0].first, y);
      EXPECT_FLOAT_EQ(spans[0].second, y + h);
    }
    if (c.gem) {
      // The gem sits on its snapped x: its facet coverage is centred there.
      double cover = 0, mx = 0;
      for (const auto& [xy, p] : Paint(recs)) cover += p.c[3], mx += p.c[3] * (xy.first + 0.5);
      EXPECT_NEAR(mx / cover, std::floor(c.gem_x + 0.5f), 1.5);
    }
  }
}

TEST_F(Gem, CursorRegistersATintedHoverZone) {
  corva_hover_reset();
  corva_hover_begin(1, kW, kH, 0);
  CorvaGem g = MakeGem(50, 40, 16, 0.4);
  g.colour[0] = 0.9f, g.colour[1] = 0.8f, g.colour[2] = 0.1f, g.colour[3] = 1;
  Record([&] { corva_gem_draw_cursor(draw_, &g, 20, 10, 100, 60, 50); });
  corva_hover_end();
  float tint[4] = {};
  EXPECT_EQ(corva_hover_resolve(tint, 30, 20), 1);
  EXPECT_FLOAT_EQ(tint[0], 0.9f);
  EXPECT_FLOAT_EQ(tint[2], 0.1f);
  EXPECT_EQ(corva_hover_resolve(tint, 130, 20), 0);
  corva_hover_reset();
}

// --- snapshot ----------------------------------------------------------------------------------------

// Gems at a few spins and a playhead over a strip, drawn for real: the background stays where
// nothing is drawn, facets show the colour's tones, the line shows the lightened colour.
TEST_F(Gem, Snapshot) {
  const float ground[4] = {0.06f, 0.06f, 0.08f, 1};
  corva_draw_frame(draw_, fbo_->fbo, kW, kH, true, ground);
  corva_draw_begin(draw_, 0, 0, 1);
  const double spins[] = {0.0, 0.35, 0.7, 1.2};
  for (int i = 0; i < 4; i++) {
    CorvaGem g = MakeGem(36.0f + 56 * i, 45, 56, spins[i]);
    g.glow = 1.5f;
    corva_gem_draw(draw_, &g);
  }
  const float strip[4] = {0.12f, 0.12f, 0.16f, 1};
  corva_fill_rect(draw_, 8, 96, 240, 44, strip);
  corva_gem_draw_playhead(draw_, true, 8, 96, 240, 44, 120, 1.0f, 0.4f, 0.2f, 1, 0, 0);
  corva_draw_end(draw_);
  const std::vector<uint8_t> px = ReadBack(*fbo_);
  const std::string bin = HASK_BINARY;
  const std::string path = bin.substr(0, bin.rfind('/')) + "/gem_snapshot.png";
  char err[256] = "";
  EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), kW, kH, err, sizeof err, true)) << err;
  auto at = [&](int x, int y, int ch) { return (int)px[((size_t)y * kW + x) * 4 + ch]; };
  // Far corner: the ground.
  EXPECT_NEAR(at(2, 2, 0), 15, 2);
  EXPECT_NEAR(at(2, 2, 2), 20, 2);
  // Inside the first gem: a tone of (0.5, 0.25, 1): blue is the largest channel, red twice green.
  const int r = at(36, 38, 0), g = at(36, 38, 1), b = at(36, 38, 2);
  EXPECT_GT(b, r);
  EXPECT_GT(r, g);
  EXPECT_GT(b, 60);
  // The playhead line at x 120 near the strip's top: (1, 0.4, 0.2) lightened 30 %, at 0.9 over the strip.
  EXPECT_NEAR(at(120, 100, 0), (int)(0.9 * 255 + 0.1 * 31), 3);
  EXPECT_NEAR(at(120, 100, 1), (int)(0.9 * 0.58 * 255 + 0.1 * 31), 3);
  EXPECT_NEAR(at(120, 100, 2), (int)(0.9 * 0.44 * 255 + 0.1 * 41), 3);
  // Beside the line: the strip.
  EXPECT_NEAR(at(110, 100, 0), 31, 2);
  // Below the strip the gem is clipped away.
  EXPECT_NEAR(at(120, 145, 0), 15, 2);
  // The gem's upper half shows above the strip's bottom edge.
  EXPECT_GT(at(120, 134, 0), 80);
}

}  // namespace
