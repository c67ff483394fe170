// The drawn pointer: its step (weights, oscillators, sparks, busy orb, the system pointer) and
// what it draws, read through the drawer's recording tap; then one real snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "corva_cursor.h"
#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_png.h"
#include "corva_pointer.h"
#include "kit/draw_fixture.h"

namespace {

// Steps a cursor through chosen contexts at chosen times and checks two results: the state fields
// a step leaves behind, and the rectangles a draw asks for. Hold moves the cursor and the
// fixture's clock together, Draw captures one draw in records_ through a tap, and Cells turns the
// captured rectangles into a set of covered cells. The geometry helpers rebuild the expected
// outline from the cursor's own weights, so the raster can be compared with it by containment and
// by area. Hover state and the hiding of the system pointer outlive a single cursor, so the
// fixture resets hover on both sides of a test and releases its cursor at the end. The snapshot
// test reads real pixels back instead of using the tap.
constexpr float kPi = 3.14159265358979f;
constexpr float kHx = 100, kHy = 100;  // the hotspot the pyramid tests draw at

// The base corners of the pyramid in cells (tip at 0, 0; y down), worked out afresh for checking
// what the raster covers.
std::vector<std::pair<float, float>> shape_corners(float turn, float flat, float spin) {
  std::vector<std::pair<float, float>> out;
  // Minus three eighths of a full turn at turn = 1. With y down, a point straight below the tip at
  // (0, 22) goes to about (15.6, -15.6), up and to the right.
  const float g = -2.3561945f * turn;
  for (int k = 0; k < 4; k++) {
    const float t = k * kPi / 2 + spin;
    // The base is a circle of radius 12 around the axis, sampled at four points a quarter turn
    // apart and rotated by spin.
    const float bx = 12 * std::cos(t), by = 12 * std::sin(t);
    // f is the distance down the axis and tilts the base into an ellipse: with by from -12 to 12
    // it runs from 26.32 to 17.68. Turning also narrows the width, to 78 % at turn = 1.
    const float r = (1 - 0.22f * turn) * bx, f = 22 - 0.36f * by;
    const float ex = r * std::cos(g) - f * std::sin(g), ey = r * std::sin(g) + f * std::cos(g);
    // The flat pose has its own target corner. At spin pi/4, bx and by are 8.49 either way, which
    // puts ux between about 6.3 and 9.5 and uy between about -8.2 and 26.6: a narrow, tall blade
    // beside the tip.
    const float ux = 0.36f * f - 0.06f * bx, uy = 0.42f * f + 1.9f * bx;
    // A straight blend from the turned corner to the flat one, so flat = 0 gives the first exactly
    // and flat = 1 the second.
    out.push_back({ex + flat * (ux - ex), ey + flat * (uy - ey)});
  }
  return out;
}

// Twice the signed area of the triangle o, a, b. Its sign says on which side of the line from o to
// a the point b lies, and zero means the three are in line.
double cross(std::pair<float, float> o, std::pair<float, float> a, std::pair<float, float> b) {
  return (double)(a.first - o.first) * (b.second - o.second) - (double)(a.second - o.second) * (b.first - o.first);
}

// Convex hull, counter-clockwise in a y-down frame's arithmetic.
std::vector<std::pair<float, float>> hull(std::vector<std::pair<float, float>> p) {
  // The two passes below walk the points from left to right and back, which works only on points
  // sorted by x and then y.
  std::sort(p.begin(), p.end());
  // Room for both chains before the shared end points are dropped.
  std::vector<std::pair<float, float>> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); i++) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) k--;
    h[k++] = p[i];
  }
  // The way back starts at the second last point, since the last already ends the first chain. t
  // stops the pops from eating into that finished chain. The list must hold at least one point, or
  // p.size() - 1 wraps around.
  for (size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0) k--;
    h[k++] = p[i];
  }
  // The second chain ends on the point the first began with, so the last entry is a repeat and
  // goes.
  h.resize(k - 1);
  return h;
}

// The shoelace sum over the edges, with the modulo closing the outline. The absolute value makes
// the result independent of the winding. A unit square sums to 2 and gives 1.
double area(const std::vector<std::pair<float, float>>& h) {
  double a = 0;
  for (size_t i = 0; i < h.size(); i++) {
    const auto& p = h[i];
    const auto& q = h[(i + 1) % h.size()];
    a += (double)p.first * q.second - (double)q.first * p.second;
  }
  return std::fabs(a) / 2;
}

// Relies on the winding hull produces, where a point inside has a cross product of zero or more
// against each edge. Dividing by the edge's length turns that into a distance, so slack is in
// cells and a point may lie that far outside. An empty outline accepts any point.
bool inside(const std::vector<std::pair<float, float>>& h, float x, float y, float slack) {
  for (size_t i = 0; i < h.size(); i++) {
    const auto& a = h[i];
    const auto& b = h[(i + 1) % h.size()];
    const double len = std::hypot(b.first - a.first, b.second - a.second);
    if (cross(a, b, {x, y}) / len < -slack) return false;
  }
  return true;
}

using Cell = std::pair<int, int>;

// Holds one cursor, its clock and the buffers the tap writes to. Tests that need a second cursor
// make it locally and, once it has been stepped, release it themselves.
class CursorTest : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // The base fixture may have skipped or failed without a drawer. GoogleTest still runs TearDown
    // then, and it finds c_ in its value-initialised state.
    if (IsSkipped() || HasFatalFailure()) return;
    corva_hover_reset();
    corva_cursor_init(&c_);
    // Big enough that no record of a draw is lost; Draw fails the test if the tap reports dropped
    // ones.
    records_.resize(60000);
    points_.resize(1024);
  }
  void TearDown() override {
    corva_cursor_release(&c_);
    corva_hover_reset();
    DrawFixture::TearDown();
  }

  // `n` steps of `dt` in one context at one place, from time t_.
  void Hold(int32_t ctx, int n, float dt = 0.05f, float x = kHx, float y = kHy, bool still = false,
            const float* tint = nullptr) {
    static const float kGrey[3] = {0.745f, 0.757f, 0.776f};
    if (!tint) tint = kGrey;
    for (int i = 0; i < n; i++) {
      // The clock moves before the step, so after Hold returns t_ is the time of the last step.
      // Tests use that as the birth time of sparks or the start of a ring made in it. With dt = 0
      // the step runs without time passing.
      t_ += dt;
      corva_cursor_step(&c_, ctx, still, dt, tint[0], tint[1], tint[2], x, y, t_);
    }
  }

  // The rectangles one draw of the pointer asks for, in device pixels.
  std::vector<CorvaDrawRecord> Draw(float scale = 1, double time = -1) {
    // The point capacity is half the float count, 512 for 1024 floats, as a point takes two of
    // them.
    CorvaDrawTap tap{records_.data(), (int32_t)records_.size(), 0, 0, points_.data(), (int32_t)points_.size() / 2, 0};
    corva__draw_tap(draw_, &tap);
    // A negative time stands for now, that is t_. Passing another time draws the same state at
    // another age without stepping it.
    corva_cursor_draw(draw_, &c_, kHx, kHy, scale, time < 0 ? t_ : time);
    // The tap lives in this function's frame, so it has to be detached before the return.
    corva__draw_tap(draw_, nullptr);
    EXPECT_EQ(tap.dropped, 0);
    std::vector<CorvaDrawRecord> out;
    for (int i = 0; i < tap.count; i++) {
      EXPECT_EQ(records_[i].op, CORVA_OP_RECT);
      out.push_back(records_[i]);
    }
    return out;
  }

  // Cells (relative to the hotspot) the rectangles cover, at pixel scale 1 and cell scale 1.
  static std::set<Cell> Cells(const std::vector<CorvaDrawRecord>& rs) {
    // A set, so that a cell covered by overlapping rectangles counts once and its size can be
    // compared with an area.
    std::set<Cell> cells;
    for (const auto& r : rs)
      for (int y = 0; y < (int)r.v[3]; y++)
        for (int x = 0; x < (int)r.v[2]; x++) cells.insert({(int)r.v[0] + x - (int)kHx, (int)r.v[1] + y - (int)kHy});
    return cells;
  }

  CorvaCursor c_{};
  double t_ = 10;
  std::vector<CorvaDrawRecord> records_;
  std::vector<float> points_;
};

// ---------------------------------------------------------------------------------------------
// Shape per context
// ---------------------------------------------------------------------------------------------

struct ShapeCase {
  int32_t ctx;
  // The values the eased weights must reach, in the order the rows below give them.
  float turn, flat, arrows, cross, drop, tint_weight;
};

// Checks the weights first and then the picture, because the expected outline is built from those
// same weights: a wrong weight would otherwise shift both sides of the comparison together.
TEST_F(CursorTest, EachContextEasesToItsShapeAndTheRasterCoversExactlyThatShape) {
  const ShapeCase cases[] = {
      {CORVA_PTR_IDLE, 0, 0, 0, 0, 0, 0},    {CORVA_PTR_SURFACE, 0, 1, 0, 0, 0, 1},
      {CORVA_PTR_TEXT, 0, 1, 0, 0, 0, 1},    {CORVA_PTR_DROP, 0, 1, 0, 0, 1, 1},
      {CORVA_PTR_NO, 1, 0, 0, 0, 0, 1},      {CORVA_PTR_INTERACTIVE, 1, 0, 0, 0, 0, 0},
      {CORVA_PTR_DRAG_EW, 1, 0, 1, 0, 0, 0}, {CORVA_PTR_MOVE, 1, 0, 1, 1, 0, 0},
  };
  for (const ShapeCase& k : cases) {
    SCOPED_TRACE(corva_cursor_ctx_name(k.ctx));
    corva_cursor_init(&c_);
    Hold(k.ctx, 80);  // 4 s: every weight has settled
    EXPECT_NEAR(c_.turn, k.turn, 1e-3);
    EXPECT_NEAR(c_.flat, k.flat, 1e-3);
    EXPECT_NEAR(c_.arrows, k.arrows, 1e-3);
    EXPECT_NEAR(c_.cross, k.cross, 1e-3);
    EXPECT_NEAR(c_.drop, k.drop, 1e-3);
    EXPECT_NEAR(c_.tint_weight, k.tint_weight, 1e-3);
    if (k.ctx == CORVA_PTR_IDLE) {
      EXPECT_GT(std::fabs(c_.spin - 0.7f), 0.5f) << "the idle pyramid spins";
    } else {
      // At pi/4 the base corners lie on the diagonals, where 12 cos 45 degrees = 8.49 both across
      // and along.
      EXPECT_NEAR(c_.spin, kPi / 4, 1e-3) << "shaped contexts settle at a quarter turn";
    }
    // The comparison fits a single plain pyramid. Arrow contexts draw several heads, the drop
    // context pulses in size, and the interactive one may add hover dots.
    if (k.arrows > 0 || k.ctx == CORVA_PTR_DROP || k.ctx == CORVA_PTR_INTERACTIVE) continue;
    // One pyramid: every covered cell's centre lies inside the shape, and the cells fill it.
    const std::set<Cell> cells = Cells(Draw(1, 10.0));
    // shape_corners gives just the base, so the tip at the origin is added before the hull is
    // taken. The hull also swallows a base corner that falls inside the outline.
    const auto h = hull([&] {
      auto p = shape_corners(c_.turn, c_.flat, c_.spin);
      p.push_back({0, 0});
      return p;
    }());
    for (const Cell& cl : cells)
      ASSERT_TRUE(inside(h, cl.first + 0.5f, cl.second + 0.5f, 1e-3f)) << cl.first << "," << cl.second;
    const double want = area(h);
    // Containment alone would pass for a half-empty raster, so the count must match too. The fixed
    // 6 cells matter for thin shapes, where rounding at the edges is a large share of the area.
    EXPECT_NEAR((double)cells.size(), want, 0.12 * want + 6);
  }
}

TEST_F(CursorTest, IdleStandsBelowTheHotspotTurnedLeansAndFlatStandsAside) {
  struct Box {
    int32_t ctx;
    int min_x, max_x, min_y, max_y;  // bounds the cells must keep to
  };
  // Idle: the body hangs below the tip. Turned: turned by three eighths of a turn, up and to the
  // right of the tip. Flat: a thin blade right of the tip, long up and down.
  const Box boxes[] = {
      {CORVA_PTR_IDLE, -13, 13, 0, 27},
      {CORVA_PTR_NO, -2, 28, -26, 8},
      {CORVA_PTR_SURFACE, 0, 13, -15, 33},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(corva_cursor_ctx_name(b.ctx));
    corva_cursor_init(&c_);
    Hold(b.ctx, 80);
    const std::set<Cell> cells = Cells(Draw());
    // Without a minimum, an empty picture would satisfy the bounds below.
    ASSERT_GT(cells.size(), 40u);
    for (const Cell& cl : cells) {
      EXPECT_GE(cl.first, b.min_x);
      EXPECT_LE(cl.first, b.max_x);
      EXPECT_GE(cl.second, b.min_y);
      EXPECT_LE(cl.second, b.max_y);
    }
    int nearest = 1 << 20;
    for (const Cell& cl : cells) nearest = std::min(nearest, cl.first * cl.first + cl.second * cl.second);
    // Compares squared distances, so 9 means that some covered cell lies within 3 cells of the
    // hotspot.
    EXPECT_LE(nearest, 9) << "the tip sits on the hotspot";
  }
}

TEST_F(CursorTest, ArrowContextsGrowHeadsAlongTheirAxis) {
  struct Axis {
    int32_t ctx;
    float dx, dy;
    bool cross;
  };
  // The cosine of 45 degrees, giving the diagonal axes a length of one. With y down, (d, d) points
  // down and to the right.
  const float d = 0.7071f;
  const Axis axes[] = {{CORVA_PTR_DRAG_EW, 1, 0, false},
                       {CORVA_PTR_DRAG_NS, 0, 1, false},
                       {CORVA_PTR_RESIZE_NWSE, d, d, false},
                       {CORVA_PTR_RESIZE_NESW, -d, d, false},
                       {CORVA_PTR_MOVE, 1, 0, true}};
  for (const Axis& a : axes) {
    SCOPED_TRACE(corva_cursor_ctx_name(a.ctx));
    corva_cursor_init(&c_);
    Hold(a.ctx, 80);
    EXPECT_FLOAT_EQ(c_.dir_x, a.dx);
    EXPECT_FLOAT_EQ(c_.dir_y, a.dy);
    // Cells in the four sectors around the axis: ahead, behind, and either side.
    int sector[4] = {0, 0, 0, 0};
    const std::set<Cell> cells = Cells(Draw());
    for (const Cell& cl : cells) {
      const float x = cl.first + 0.5f, y = cl.second + 0.5f;
      // Projects the cell's centre onto the axis and onto its perpendicular. For the axis (-d, d),
      // the centre (-3.5, 3.5) gives along = 4.95 and side = 0, so it counts as ahead.
      const float along = x * a.dx + y * a.dy, side = -x * a.dy + y * a.dx;
      if (std::fabs(along) >= std::fabs(side)) sector[along > 0 ? 0 : 1]++;
      else sector[side > 0 ? 2 : 3]++;
    }
    // The limits are shares of the total, so they don't depend on the exact size of a head. With
    // 160 cells, a head needs more than 20 and the two side sectors of a single axis must stay
    // below 40 together.
    const int all = (int)cells.size();
    ASSERT_GT(all, 100);
    EXPECT_GT(sector[0], all / 8) << "a head ahead";
    EXPECT_GT(sector[1], all / 8) << "a head behind";
    if (a.cross) {
      EXPECT_GT(sector[2], all / 8);
      EXPECT_GT(sector[3], all / 8);
    } else {
      EXPECT_LT(sector[2] + sector[3], all / 4) << "nothing grows across the axis";
    }
  }
}

// Draws one settled state at the two extremes of the pulse. No step runs between the draws, so the
// size can differ through the draw time alone.
TEST_F(CursorTest, DropPulsesItsSize) {
  Hold(CORVA_PTR_DROP, 80);
  // sin(6 t) = 1 and -1.
  const size_t big = Cells(Draw(1, kPi / 12)).size();
  const size_t small = Cells(Draw(1, kPi / 4)).size();
  const double ratio = (double)big / (double)small;
  // The bounds work out to about 1.03 and 1.37. They leave room for rounding to whole cells while
  // still requiring a visible difference.
  EXPECT_GT(ratio, 1.12 * 0.92);
  EXPECT_LT(ratio, 1.27 * 1.08);  // (1.06 / 0.94)^2 = 1.27 at most
}

// ---------------------------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------------------------

TEST_F(CursorTest, TintsFollowTheContext) {
  const float green[3] = {0.1f, 0.9f, 0.2f};
  struct TintCase {
    int32_t ctx;
    const float* caller;
    int strongest;    // channel 0..2 that leads in every bright cell, -1 for a grey idle
    int weakest;
  };
  const TintCase cases[] = {
      {CORVA_PTR_IDLE, nullptr, -1, -1},        {CORVA_PTR_TEXT, nullptr, 0, 2},
      {CORVA_PTR_DROP, nullptr, 2, 0},          {CORVA_PTR_NO, nullptr, 0, 1},
      {CORVA_PTR_SURFACE, green, 1, 0},         {CORVA_PTR_INTERACTIVE, nullptr, 0, 2},
  };
  for (const TintCase& k : cases) {
    SCOPED_TRACE(corva_cursor_ctx_name(k.ctx));
    corva_cursor_init(&c_);
    Hold(k.ctx, 80, 0.05f, kHx, kHy, false, k.caller);
    if (k.caller) {
      // A tint given by the caller must arrive in the state as well as in the drawn colours.
      for (int i = 0; i < 3; i++) EXPECT_NEAR(c_.tint[i], k.caller[i], 1e-3);
    }
    for (const CorvaDrawRecord& r : Draw(1, 10.0)) {
      if (r.color[3] < 0.99f) continue;  // hover dots fade
      const float hi = std::max({r.color[0], r.color[1], r.color[2]});
      const float lo = std::min({r.color[0], r.color[1], r.color[2]});
      if (k.strongest < 0) {
        EXPECT_LT(hi - lo, 0.16f) << "idle is nearly grey";
        continue;
      }
      if (hi < 0.3f) continue;  // the darkest tone says little about hue
      // Compares the expected channel with the largest value instead of asking which index leads,
      // so a tie between two channels still passes.
      EXPECT_FLOAT_EQ(r.color[k.strongest], hi);
      EXPECT_FLOAT_EQ(r.color[k.weakest], lo);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Press, sparks and the busy orb
// ---------------------------------------------------------------------------------------------

TEST_F(CursorTest, APressBouncesGrowsTheShapeAndThrowsOneBurst) {
  // Cells per unit of the shape's area (the idle shape's area changes as it spins).
  auto density = [&](const std::vector<CorvaDrawRecord>& rs) {
    // Rebuilds the outline from the present spin, so dividing by its area leaves just the change
    // in scale between two draws.
    auto p = shape_corners(c_.turn, c_.flat, c_.spin);
    p.push_back({0, 0});
    return (double)Cells(rs).size() / area(hull(p));
  };
  Hold(CORVA_PTR_IDLE, 4, 0.05f);
  const double rest = density(Draw());
  corva_cursor_set_pressed(&c_, true);
  // The press is only noted here. The next step takes the edge, throws the burst and clears the
  // flag.
  EXPECT_EQ(c_.press_edge, 1);
  Hold(CORVA_PTR_IDLE, 1, 0.016f);
  EXPECT_EQ(c_.spark_count, 10) << "the burst";
  EXPECT_EQ(c_.serial, 10u);
  EXPECT_EQ(c_.press_edge, 0);
  float peak = 0;
  // Small steps, 0.48 s in all, so that the peak of the bounce is sampled. The 3 s that follow let
  // it settle and the burst die out.
  for (int i = 0; i < 30; i++) {
    Hold(CORVA_PTR_IDLE, 1, 0.016f);
    peak = std::max(peak, c_.press);
  }
  EXPECT_GT(peak, 1.05f) << "the bounce overshoots";
  EXPECT_LE(peak, 2.0f);
  Hold(CORVA_PTR_IDLE, 60, 0.05f);
  EXPECT_NEAR(c_.press, 1, 1e-3);
  EXPECT_EQ(c_.spark_count, 0);
  // Held down: 1.3 times the size, and pink where it was amber.
  const std::vector<CorvaDrawRecord> held = Draw();
  // Area grows with the square of the size, 1.3 x 1.3 = 1.69, and the tolerance accepts 1.54 to
  // 1.84.
  EXPECT_NEAR(density(held) / rest, 1.69, 0.15) << "1.3 times as wide and tall";
  for (const CorvaDrawRecord& r : held)
    if (r.color[0] > 0.5f) {
      EXPECT_GT(r.color[2], r.color[1]) << "toward (L, 0.33 L, 0.7 L)";
    }
  corva_cursor_set_pressed(&c_, false);
  Hold(CORVA_PTR_IDLE, 60, 0.05f);
  EXPECT_NEAR(c_.press, 0, 1e-3);
  EXPECT_EQ(c_.spark_count, 0) << "a release throws nothing";

  // The immediate form bursts at once, and only while the pointer is owned.
  corva_cursor_press(&c_, true, t_);
  EXPECT_EQ(c_.spark_count, 10);
  corva_cursor_press(&c_, false, t_);
  Hold(CORVA_PTR_NATIVE, 1);
  corva_cursor_press(&c_, true, t_);
  // The ten sparks of the press before were 0.05 s old at the native step, far from their end.
  // Zero therefore means that they were dropped early and that this press added none.
  EXPECT_EQ(c_.spark_count, 0);
}

TEST_F(CursorTest, TrailSparksFollowTheDistanceMoved) {
  struct Move {
    const char* what;
    float dist;  // along x in one step of 0.016 s
    int sparks;
    float left;  // distance kept toward the next spark
    bool velocity;
  };
  // One spark for each full 3 points, at most 8 in a step, with the remainder carried on. Ten
  // points give 3 sparks and 10 - 9 = 1 left; 500 points hit the cap, yet the remainder is still
  // 500 - 166 x 3 = 2.
  const Move moves[] = {
      {"ten points", 10, 3, 1, true},
      {"two points", 2, 0, 2, true},
      {"a jump", 500, 8, 2, false},
      {"three exactly", 3, 1, 0, true},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    corva_cursor_init(&c_);
    // The first step after an init has no earlier position to measure from, so it just places the
    // pointer.
    Hold(CORVA_PTR_IDLE, 1, 0.016f, 50, 50);
    Hold(CORVA_PTR_IDLE, 1, 0.016f, 50 + m.dist, 50);
    EXPECT_EQ(c_.spark_count, m.sparks);
    EXPECT_NEAR(c_.trail_dist, m.left, 1e-3);
    // A jump must not count as speed, or the pointer would react to being placed elsewhere as if
    // it had been flung there.
    EXPECT_EQ(c_.vel_x != 0, m.velocity);
    // Laid at equal steps toward the new position, the last on it.
    for (int j = 0; j < c_.spark_count; j++)
      EXPECT_NEAR(c_.sparks[j].x, 50 + m.dist * (j + 1) / m.sparks, 1e-3);
  }
}

TEST_F(CursorTest, TrailSparksAgeOutAndTheEighty_FirstPushesOutTheOldest) {
  Hold(CORVA_PTR_IDLE, 1, 0.016f, 0, 0);
  Hold(CORVA_PTR_IDLE, 1, 0.016f, 9, 0);  // three sparks
  ASSERT_EQ(c_.spark_count, 3);
  const double born = t_;
  // Steps the cursor directly because the age under test is set by the time argument, while the
  // step length stays at 0.1 s.
  corva_cursor_step(&c_, CORVA_PTR_IDLE, false, 0.1f, 1, 1, 1, 9, 0, born + 0.54);
  EXPECT_EQ(c_.spark_count, 3) << "0.54 s old";
  corva_cursor_step(&c_, CORVA_PTR_IDLE, false, 0.1f, 1, 1, 1, 9, 0, born + 0.56);
  EXPECT_EQ(c_.spark_count, 0) << "0.56 s old";
  // Brings the fixture's clock up to the direct steps, so that the next Hold doesn't go back in
  // time.
  t_ = born + 0.56;

  // 11 steps of 24 points: 88 sparks laid, the newest 80 kept.
  float x = 9;
  // Each step covers 24 / 3 = 8 sparks, exactly the cap for one step. The run takes 0.176 s, so
  // age removes none of them and just the limit of 80 does.
  for (int i = 0; i < 11; i++) Hold(CORVA_PTR_IDLE, 1, 0.016f, x += 24, 0);
  EXPECT_EQ(c_.spark_count, kCorvaCursorSparks);
  EXPECT_EQ(c_.serial, 3u + 88u);
  // The phase is the spark's serial number times a constant, so it tells which spark this is.
  // After 3 aged out and 8 were pushed out, the first one kept has number 11, a phase of about
  // 26.4.
  EXPECT_NEAR(c_.sparks[0].phase, (float)(3 + 8) * 2.399963f, 1e-2) << "the oldest eight went first";
  EXPECT_NEAR(c_.sparks[79].x, x, 1e-3);
}

TEST_F(CursorTest, SparksAreDrawnShrinkingAndFading) {
  // A cell of 4 points makes the spark large enough for its shrinking to survive rounding to whole
  // pixels.
  corva_cursor_set_scale(&c_, 4);
  Hold(CORVA_PTR_IDLE, 1, 0.016f, 0, 0);
  Hold(CORVA_PTR_IDLE, 1, 0.016f, 3, 0);  // one spark at (3, 0)
  ASSERT_EQ(c_.spark_count, 1);
  struct Age {
    double t;
    float alpha, side;  // o^2 and (1.5 o^2 + 1) x 4 points, rounded to pixels
  };
  // With o = 1 - t / 0.55, birth gives an alpha of 1 and a side of 2.5 x 4 = 10. Half-way, o = 0.5
  // gives an alpha of 0.25 and (0.375 + 1) x 4 = 5.5, rounded to 6. The -1 marks a spark that must
  // be gone.
  const Age ages[] = {{0, 1, 10}, {0.275, 0.25f, 6}, {0.55, -1, 0}};
  for (const Age& a : ages) {
    SCOPED_TRACE(a.t);
    const std::vector<CorvaDrawRecord> rs = Draw(1, c_.sparks[0].born + a.t);
    const CorvaDrawRecord* spark = nullptr;
    for (const auto& r : rs)
      if (!spark && r.v[2] == r.v[3] && std::fabs(r.color[3] - a.alpha) < 1e-4f) spark = &r;
    if (a.alpha < 0) {
      for (const auto& r : rs) EXPECT_NE(r.color[3], 0.0f);
      // The state is the same in both draws, so an equal count of rectangles long after the end
      // shows that none belonged to the spark.
      EXPECT_EQ(rs.size(), Draw(1, c_.sparks[0].born + 2).size()) << "no spark at its end";
      continue;
    }
    ASSERT_NE(spark, nullptr);
    EXPECT_EQ(spark->v[2], a.side);
    // Drifting with the pointer's pace, slowing, and sinking.
    const CorvaCursorSpark& k = c_.sparks[0];
    // The distance covered per unit of starting speed when that speed decays as e^(-6t). At 0.275
    // s it is about 0.135, and it never passes 1/6.
    const double D = (1 - std::exp(-6 * a.t)) / 6;
    // Measured from (3, 0), where the spark was laid, although Draw puts the pointer at (100,
    // 100): sparks stay where they were left. The tolerance of one pixel covers the rounding of
    // position and side.
    EXPECT_NEAR(spark->v[0] + spark->v[2] / 2, 3 + k.drift_x * D + 14 * a.t * std::sin(k.phase), 1.0);
    EXPECT_NEAR(spark->v[1] + spark->v[3] / 2, k.drift_y * D + 12 * a.t, 1.0);
  }
}

TEST_F(CursorTest, MorphingThrowsEdgeSparksThatDieAndNeverExceedThirtyTwo) {
  Hold(CORVA_PTR_IDLE, 20, 0.05f);
  EXPECT_EQ(c_.edge_count, 0) << "spinning in place is no morph";
  int most = 0;
  for (int i = 0; i < 20; i++) {
    Hold(CORVA_PTR_SURFACE, 1, 0.016f);
    most = std::max(most, (int)c_.edge_count);
    ASSERT_LE(c_.edge_count, kCorvaCursorEdgeSparks);
  }
  // Makes sure the change of shape threw sparks at all, so that the limit checked in the loop
  // meant something.
  EXPECT_GT(most, 4);
  for (int i = 0; i < c_.edge_count; i++) {
    EXPECT_FLOAT_EQ(c_.edge_sparks[i].origin_x, kHx);
    EXPECT_LE(std::fabs(c_.edge_sparks[i].vx), 80.0f + 1e-3f);
    EXPECT_TRUE(c_.edge_sparks[i].spin == 5.0f || c_.edge_sparks[i].spin == -5.0f);
  }
  Hold(CORVA_PTR_SURFACE, 10, 0.05f);
  EXPECT_EQ(c_.edge_count, 0) << "0.42 s is their life";
  // At a larger cell every corner moves farther: the cap still holds.
  corva_cursor_set_scale(&c_, 64);
  // Switching the target at each step keeps the shape moving. The 20 steps take 0.4 s, less than a
  // spark's life of 0.42 s, so they pile up until the cap is what stops them.
  for (int i = 0; i < 20; i++) {
    Hold(i % 2 ? CORVA_PTR_IDLE : CORVA_PTR_TEXT, 1, 0.02f);
    ASSERT_LE(c_.edge_count, kCorvaCursorEdgeSparks);
  }
  EXPECT_EQ(c_.edge_count, kCorvaCursorEdgeSparks);
}

TEST_F(CursorTest, TheBusyOrbWaitsThenFadesIn) {
  struct BusyCase {
    const char* what;
    int32_t ctx;
    bool still;
    float busy_for;  // seconds, in steps of 0.05
    float shown_min, shown_max;
  };
  // The delay lies between 0.1 s, where even the still form shows nothing, and 0.2 s, where that
  // form is fully shown. The 0.25 s row catches the fade under way: two steps at rate 10 reach 1 -
  // e^-1 = 0.63 and three reach 0.78.
  const BusyCase cases[] = {
      {"a short job", CORVA_PTR_IDLE, false, 0.1f, 0, 0},
      {"past the delay", CORVA_PTR_IDLE, false, 0.25f, 0.6f, 0.8f},
      {"a long job", CORVA_PTR_IDLE, false, 2.0f, 0.99f, 1.0f},
      {"native", CORVA_PTR_NATIVE, false, 2.0f, 0, 0},
      {"still, past the delay", CORVA_PTR_IDLE, true, 0.2f, 1, 1},
      {"still, short", CORVA_PTR_IDLE, true, 0.1f, 0, 0},
  };
  for (const BusyCase& k : cases) {
    SCOPED_TRACE(k.what);
    corva_cursor_init(&c_);
    corva_cursor_set_busy(&c_, true);
    // -1 means that no step has seen the busy state yet. set_busy gets no time, so the start is
    // stamped by the next step, which is why a step of length zero comes first.
    EXPECT_EQ(c_.busy_since, -1.0);
    Hold(k.ctx, 1, 0.0f, kHx, kHy, k.still);  // the first step sees it begin
    // Rounded, because a float quotient a hair below a whole number would lose a step if it were
    // cut off.
    Hold(k.ctx, (int)std::lround(k.busy_for / 0.05f), 0.05f, kHx, kHy, k.still);
    EXPECT_GE(c_.busy_shown, k.shown_min);
    EXPECT_LE(c_.busy_shown, k.shown_max);
  }
  // Rate 10 once shown: one more 0.05 s step closes 1 - e^-0.5 of the gap.
  corva_cursor_init(&c_);
  corva_cursor_set_busy(&c_, true);
  Hold(CORVA_PTR_IDLE, 1, 0.0f);
  Hold(CORVA_PTR_IDLE, 3, 0.05f);
  const float before = c_.busy_shown;
  Hold(CORVA_PTR_IDLE, 1, 0.05f);
  // e^-0.5 is 0.607, so one step closes about 39 % of the gap to 1.
  EXPECT_NEAR(c_.busy_shown, before + (1 - before) * (1 - std::exp(-0.5f)), 1e-4);
  // Not busy: it fades at rate 24 and reads hidden once below 0.01.
  corva_cursor_set_busy(&c_, false);
  // Each step at rate 24 leaves e^-1.2 = 0.30 of the value. From 1 it falls to 0.008 after four
  // steps, where it snaps to exact zero, so ten are plenty.
  Hold(CORVA_PTR_IDLE, 10, 0.05f);
  EXPECT_EQ(c_.busy_shown, 0.0f);
  EXPECT_FALSE(corva_cursor_busy_shown(&c_));
  EXPECT_FALSE(corva_cursor_busy_shown(nullptr));
}

TEST_F(CursorTest, TheBusyOrbSitsBesideThePointer) {
  corva_cursor_set_busy(&c_, true);
  Hold(CORVA_PTR_IDLE, 1, 0);
  Hold(CORVA_PTR_IDLE, 40, 0.05f);
  // Draw taps the pointer alone, so the orb gets a tap here. It is also drawn between the caller's
  // begin and end, whereas corva_cursor_draw takes its scale as an argument.
  CorvaDrawTap tap{records_.data(), (int32_t)records_.size(), 0, 0, points_.data(), (int32_t)points_.size() / 2, 0};
  corva__draw_tap(draw_, &tap);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_cursor_draw_busy(draw_, &c_, false, 50.7f, 60.2f, t_);
  corva_draw_end(draw_);
  corva__draw_tap(draw_, nullptr);
  ASSERT_GT(tap.count, 10);
  float x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (int i = 0; i < tap.count; i++) {
    const CorvaDrawRecord& r = records_[i];
    x0 = std::min(x0, r.v[0]), x1 = std::max(x1, r.v[0] + r.v[2]);
    y0 = std::min(y0, r.v[1]), y1 = std::max(y1, r.v[1] + r.v[3]);
    // The fade is applied as the alpha of each rectangle.
    EXPECT_NEAR(r.color[3], c_.busy_shown, 1e-6);
  }
  // Centred at (50 + 18, 60 + 20), radius 7 when fully shown.
  EXPECT_NEAR((x0 + x1) / 2, 68, 1.5);
  EXPECT_NEAR((y0 + y1) / 2, 80, 1.5);
  EXPECT_NEAR(x1 - x0, 14, 2);
}

// ---------------------------------------------------------------------------------------------
// Hover, the system pointer, reduced motion
// ---------------------------------------------------------------------------------------------

TEST_F(CursorTest, ReachingANewControlRingsAndTheDotsOrbit) {
  corva_hover_window(nullptr);
  corva_hover_begin(1, 400, 400, 0);
  // This zone covers 80 to 120 both ways and so holds the default position (100, 100). The next
  // starts at x = 200 and holds (210, 90), used further down.
  corva_hover_zone_id(CORVA_HOVER_CLICK, 7, 80, 80, 40, 40);
  corva_hover_zone_id(CORVA_HOVER_CLICK, 8, 200, 80, 40, 40);
  corva_hover_end();
  Hold(CORVA_PTR_INTERACTIVE, 1, 0.016f);
  const double rang = t_;
  EXPECT_EQ(c_.hover_since, rang);
  EXPECT_NE(c_.hover_id, 0);
  Hold(CORVA_PTR_INTERACTIVE, 5, 0.016f);
  EXPECT_EQ(c_.hover_since, rang) << "the same control rings once";
  // The ring: its dots are 2 x 2 at alpha 0.9, all 24 at first, fewer as it grows, none at its end.
  auto ring_dots = [&](double at) {
    int n = 0;
    for (const auto& r : Draw(1, at))
      if (r.v[2] == 2 && r.v[3] == 2 && std::fabs(r.color[3] - 0.9f) < 1e-5f) n++;
    return n;
  };
  // Drawing at chosen times shows the ring at several ages from one state. Alpha 0.9 with a 2 x 2
  // size is what tells its dots from the other rectangles.
  EXPECT_EQ(ring_dots(rang), 24);
  const int later = ring_dots(rang + 0.2);
  EXPECT_GT(later, 0);
  EXPECT_LT(later, 24);
  EXPECT_EQ(ring_dots(rang + 0.35), 0);
  Hold(CORVA_PTR_INTERACTIVE, 1, 0.016f, 210, 90);
  // The ring restarts because the control under the pointer changed, although the context stayed
  // interactive throughout.
  EXPECT_EQ(c_.hover_since, t_) << "another control rings again";
  Hold(CORVA_PTR_INTERACTIVE, 60, 0.05f, 210, 90);
  EXPECT_NEAR(c_.hover, 1, 1e-3);
  Hold(CORVA_PTR_IDLE, 60, 0.05f, 210, 90);
  EXPECT_NEAR(c_.hover, 0, 1e-3);
  EXPECT_EQ(c_.hover_id, 0);
}

TEST_F(CursorTest, OnlyNativeShowsTheSystemPointer) {
  Hold(CORVA_PTR_IDLE, 1);
  EXPECT_TRUE(corva_pointer_hidden());
  EXPECT_EQ(c_.owns_pointer, 1);
  EXPECT_FALSE(Draw().empty());
  Hold(CORVA_PTR_NATIVE, 1);
  EXPECT_FALSE(corva_pointer_hidden());
  EXPECT_EQ(c_.owns_pointer, 0);
  EXPECT_TRUE(Draw().empty()) << "nothing is drawn over the system pointer";
  Hold(CORVA_PTR_TEXT, 1);
  EXPECT_TRUE(corva_pointer_hidden()) << "leaving native hides it again";

  // A second cursor that never owned the pointer can't show it; the owner's release does.
  CorvaCursor other;
  corva_cursor_init(&other);
  corva_cursor_release(&other);
  EXPECT_TRUE(corva_pointer_hidden());
  // TearDown releases c_ a second time, so release has to be repeatable.
  corva_cursor_release(&c_);
  EXPECT_FALSE(corva_pointer_hidden());
  EXPECT_EQ(c_.owns_pointer, 0);
  EXPECT_EQ(c_.has_last, 0);
}

TEST_F(CursorTest, StillGivesTheRestingFormsAtOnce) {
  corva_hover_window(nullptr);
  corva_hover_begin(1, 400, 400, 0);
  corva_hover_zone_id(CORVA_HOVER_CLICK, 7, 80, 80, 40, 40);
  corva_hover_end();
  const float spin = c_.spin;
  // Ten steps that would turn the idle pyramid in the moving form must leave the angle exactly as
  // it was.
  Hold(CORVA_PTR_IDLE, 10, 0.05f, kHx, kHy, true);
  EXPECT_EQ(c_.spin, spin) << "no idle spin";
  corva_cursor_set_pressed(&c_, true);
  // One step of 16 ms must land on the final values, hence the exact comparisons. It also moves 40
  // points with a fresh press pending, which would otherwise throw both a trail and a burst.
  Hold(CORVA_PTR_NO, 1, 0.016f, kHx + 40, kHy, true);
  EXPECT_EQ(c_.press, 1.0f);
  EXPECT_EQ(c_.press_vel, 0.0f);
  EXPECT_EQ(c_.turn, 1.0f);
  EXPECT_EQ(c_.tint_weight, 1.0f);
  EXPECT_FLOAT_EQ(c_.tint[0], 0.95f);
  EXPECT_FLOAT_EQ(c_.spin, kPi / 4);
  EXPECT_EQ(c_.spark_count, 0) << "no burst, no trail";
  EXPECT_EQ(c_.edge_count, 0);
  Hold(CORVA_PTR_DRAG_EW, 3, 0.016f, kHx + 60, kHy, true);
  EXPECT_EQ(c_.arrows, 1.0f);
  EXPECT_EQ(c_.lean, 0.0f) << "no drag lean";
  Hold(CORVA_PTR_INTERACTIVE, 1, 0.016f, kHx, kHy, true);
  // A start this far in the past gives the ring an age long beyond its end, so none is drawn,
  // while the hover weight itself still goes to 1.
  EXPECT_EQ(c_.hover_since, -1e9);
  EXPECT_EQ(c_.hover, 1.0f);
  EXPECT_EQ(c_.spark_count, 0);
  EXPECT_FALSE(Draw().empty()) << "still draws the pointer";
}

TEST_F(CursorTest, ADragLeansTheArrowsAndBigStepsActAsATenth) {
  corva_cursor_set_pressed(&c_, true);
  // Lets the arrows and the press settle in place first, so that the lean comes from the movement
  // alone.
  Hold(CORVA_PTR_DRAG_EW, 30, 0.016f, kHx, kHy);
  float x = kHx;
  // 4 points per 16 ms is a drag of 250 points a second.
  for (int i = 0; i < 10; i++) Hold(CORVA_PTR_DRAG_EW, 1, 0.016f, x += 4, kHy);
  EXPECT_GT(c_.lean, 0.5f) << "dragging right leans right";
  for (int i = 0; i < 60; i++) Hold(CORVA_PTR_DRAG_EW, 1, 0.016f, x, kHy);
  EXPECT_NEAR(c_.lean, 0, 0.05);

  CorvaCursor a, b;
  corva_cursor_init(&a);
  corva_cursor_init(&b);
  corva_cursor_step(&a, CORVA_PTR_SURFACE, false, 0.5f, 1, 0, 0, 10, 10, 1.0);
  // A step of 0.5 s must match one of 0.1 s bit for bit, which shows that long steps are cut to a
  // tenth. Both use the same time, so the step length is the one difference.
  corva_cursor_step(&b, CORVA_PTR_SURFACE, false, 0.1f, 1, 0, 0, 10, 10, 1.0);
  EXPECT_EQ(a.flat, b.flat);
  EXPECT_EQ(a.spin, b.spin);
  EXPECT_EQ(a.tint[1], b.tint[1]);
  corva_cursor_release(&a);
  corva_cursor_release(&b);
}

TEST_F(CursorTest, ScaleIsClampedAndAChangeDropsSparks) {
  // The range is 0.5 to 64. Values that aren't finite fall back to 1 instead of going to an end of
  // the range.
  const std::pair<float, float> cases[] = {{100, 64}, {0.1f, 0.5f}, {NAN, 1}, {INFINITY, 1}, {3, 3}};
  for (const auto& [in, out] : cases) {
    corva_cursor_set_scale(&c_, in);
    EXPECT_EQ(c_.scale, out) << in;
  }
  Hold(CORVA_PTR_IDLE, 1, 0.016f, 0, 0);
  Hold(CORVA_PTR_IDLE, 1, 0.016f, 12, 0);
  ASSERT_GT(c_.spark_count, 0);
  corva_cursor_set_scale(&c_, 3);
  EXPECT_GT(c_.spark_count, 0) << "the same scale keeps them";
  // Sparks were laid for the old cell size, so a real change drops both kinds, while setting the
  // same value again must not.
  corva_cursor_set_scale(&c_, 2);
  EXPECT_EQ(c_.spark_count, 0);
  EXPECT_EQ(c_.edge_count, 0);
  EXPECT_STREQ(corva_cursor_ctx_name(12), "?");
  EXPECT_STREQ(corva_cursor_ctx_name(-1), "?");
}

// ---------------------------------------------------------------------------------------------
// Snapshot
// ---------------------------------------------------------------------------------------------

TEST_F(CursorTest, SnapshotOfThreeContextsAndTheBusyOrb) {
  constexpr int kPx = 4;  // device pixels per point, so the picture can be looked at
  const int W = 160 * kPx, H = 80 * kPx;
  const CorvaGpuFbo& f = MakeFbo(W, H);
  const float bg[4] = {0.05f, 0.05f, 0.06f, 1};
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, bg);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_draw_end(draw_);

  // Idle at (20, 10); turned (NO) at (80, 40); both with cells of 1 point.
  Hold(CORVA_PTR_IDLE, 80, 0.05f, 20, 10);
  // The position is in points and kPx is the device scale, so the tip lands on device pixel (80,
  // 40).
  corva_cursor_draw(draw_, &c_, 20, 10, kPx, t_);
  CorvaCursor no;
  corva_cursor_init(&no);
  corva_cursor_set_busy(&no, true);
  // The last step is at 10 + 0.05 x 79 = 13.95, just before the draw at 14.
  for (int i = 0; i < 80; i++) corva_cursor_step(&no, CORVA_PTR_NO, false, 0.05f, 1, 1, 1, 80, 40, 10 + 0.05 * i);
  corva_cursor_draw(draw_, &no, 80, 40, kPx, 14);
  CorvaCursor move;  // and the two heads of DRAG EW at (30, 55)
  corva_cursor_init(&move);
  for (int i = 0; i < 80; i++) corva_cursor_step(&move, CORVA_PTR_DRAG_EW, false, 0.05f, 1, 1, 1, 30, 55, 10 + 0.05 * i);
  corva_cursor_draw(draw_, &move, 30, 55, kPx, 14);
  corva_cursor_release(&move);
  corva_draw_begin(draw_, 0, 0, kPx);
  // The orb's offset of (18, 20) puts its centre at (128, 50), which is the point probed below.
  corva_cursor_draw_busy(draw_, &no, false, 110, 30, 14);
  corva_draw_end(draw_);
  const std::vector<uint8_t> px = ReadBack(f);
  corva_cursor_release(&no);

  std::vector<uint8_t> rgba(px.size());
  for (size_t i = 0; i < px.size(); i += 4) {  // opaque for the picture
    rgba[i] = px[i], rgba[i + 1] = px[i + 1], rgba[i + 2] = px[i + 2], rgba[i + 3] = 255;
  }
  char err[256];
  EXPECT_TRUE(corva_png_write("cursor_snapshot.png", rgba.data(), W, H, err, sizeof err)) << err;
  // Takes points and reads the device pixel at their corner. For (20, 24), with rows of 640
  // pixels, that is (96 x 640 + 80) x 4 = 246080 bytes in.
  auto at = [&](int x, int y) {  // points
    const uint8_t* p = &rgba[((size_t)y * kPx * W + x * kPx) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The idle body hangs below its tip in dim, nearly grey amber.
  const auto body = at(20, 10 + 14);
  EXPECT_GT(body[0], 30);
  EXPECT_LT(body[0] - body[2], 60);
  // The turned red pointer reaches up and right of its tip.
  const auto red = at(80 + 10, 40 - 6);
  EXPECT_GT(red[0], red[1] + 40);
  EXPECT_GT(red[0], red[2] + 30);
  // The two heads lie along the horizontal, crossing over the hotspot, and nothing above them.
  for (const auto& p : {at(30, 55), at(30 - 12, 55), at(30 + 12, 55)}) EXPECT_GT(p[0], 60);
  // Distinguishes the single axis from the crossed form, which would have a head up here.
  EXPECT_LE(at(30, 55 - 12)[0], 15);
  // The orb's middle at (128, 50) is lit; far corners stay background.
  const auto orb = at(128, 50);
  EXPECT_GT(orb[0] + orb[1] + orb[2], 150);
  for (const auto& p : {at(2, 78), at(157, 2), at(60, 75)}) {
    EXPECT_LE(p[0], 15);
    EXPECT_LE(p[2], 18);
  }
}

}  // namespace
