// Tests of the stage's drawing: geometry and counts through the drawer's recording tap (what is
// drawn where, in which colour, with which pass state), the frame clock, reduced motion, the
// beams, the idle picture, steady frames without allocation, and real snapshots on the offscreen
// GPU checked by a few pixels. Test thread (the main role) only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corva_png.h"
#include "corva_stage.h"
#include "kit/draw_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

constexpr uint32_t kSeedRow = 374761393u;

// What a recorded primitive belongs to, told apart by pass state and by the marked style's
// colours: the floor is the only part with red, the walls never have any, the sky rings are drawn
// into the sky target (no clip there), the beams are additive.
enum Kind { SKY, CEILING, FLOOR, WALL, BEAM, STAR, OTHER };

Kind kind_of(const CorvaDrawRecord& r) {
  if (r.op == CORVA_OP_MESH) return CEILING;
  if (r.op == CORVA_OP_RECT) return STAR;
  if (r.additive) return BEAM;
  if (r.op != CORVA_OP_TRI) return OTHER;
  if (!r.clipped) return SKY;
  return r.color[0] > 0 ? FLOOR : WALL;
}

enum Op { DRAW, WALLS, IDLE };

class StageDraw : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva_stage_init(stage);
    corva_stage_style_default(&style);
    // The marked style: see kind_of.
    const float wall[4] = {0, 0, 0, 1}, floor[4] = {1, 0, 0, 1}, top[4] = {0, 1, 0, 1}, bottom[4] = {0, 0, 1, 1},
                spot[4] = {0, 0.5f, 0.5f, 1};
    memcpy(style.wall, wall, sizeof wall);
    memcpy(style.floor, floor, sizeof floor);
    memcpy(style.corridor_top, top, sizeof top);
    memcpy(style.corridor_bottom, bottom, sizeof bottom);
    memcpy(style.spotlight, spot, sizeof spot);
    records.resize(200000);
    points.resize(1 << 20);
    tap.records = records.data();
    tap.capacity = (int32_t)records.size();
    tap.points = points.data();
    tap.point_capacity = (int32_t)points.size() / 2;
    const CorvaGpuFbo& f = MakeFbo(64, 64);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, false, nullptr);
    corva__draw_tap(draw_, &tap);
  }
  void TearDown() override {
    if (draw_) corva__draw_tap(draw_, nullptr);
    corva_stage_free(stage);  // the sky target goes while its context is current
    DrawFixture::TearDown();
  }

  void Clear() { tap.count = tap.dropped = tap.point_count = 0; }
  void Run(Op op, bool still, const float* rect, double time, const CorvaStageStyle* s) {
    if (op == DRAW) corva_stage_draw(draw_, stage, s, still, rect, time);
    if (op == WALLS) corva_stage_draw_walls(draw_, stage, s, still, rect, time);
    if (op == IDLE) corva_stage_draw_idle(draw_, stage, s, still, rect, time);
  }
  // Records of one call, from a cleared tap.
  std::vector<CorvaDrawRecord> Record(Op op, bool still, const float* rect, double time) {
    Clear();
    Run(op, still, rect, time, &style);
    EXPECT_EQ(tap.dropped, 0) << "the tap ran out of room";
    return std::vector<CorvaDrawRecord>(records.begin(), records.begin() + tap.count);
  }
  static std::vector<CorvaDrawRecord> Only(const std::vector<CorvaDrawRecord>& all, Kind k) {
    std::vector<CorvaDrawRecord> out;
    for (const auto& r : all)
      if (kind_of(r) == k) out.push_back(r);
    return out;
  }
  static int Count(const std::vector<CorvaDrawRecord>& all, Kind k) { return (int)Only(all, k).size(); }

  // One row of 200 bands at `value` everywhere.
  void Push(int history, float value, double time) {
    std::vector<float> row(kCorvaStageBands, value);
    corva_stage_push(stage, history, row.data(), kCorvaStageBands, 20, 20000, time);
  }
  // A moving pattern: band i at frame n.
  static float Pattern(int n, int i) { return 0.5f + 0.5f * std::sin(0.37f * (float)n + 0.11f * (float)i); }
  void PushPattern(int history, int n, double time) {
    std::vector<float> row(kCorvaStageBands);
    for (int i = 0; i < kCorvaStageBands; i++) row[(size_t)i] = Pattern(n, i);
    corva_stage_push(stage, history, row.data(), kCorvaStageBands, 20, 20000, time);
  }
  // Plays `frames` frames at 30 per second from `t0`: a row into history 1 (and into history 0 for
  // the first `rows0` frames) and a full drawing each frame. Returns the next frame's time.
  // With `even` history 0 gets rows of one value too: its weights then stay equal and its column
  // edges never move.
  double Play(int frames, int rows0, double t0, const float* rect, float value = 0.6f, bool even = false) {
    double t = t0;
    for (int n = 0; n < frames; n++, t += 1.0 / 30) {
      Push(1, value, t);
      if (n < rows0 && even) Push(0, value, t);
      else if (n < rows0) PushPattern(0, n, t);
      Clear();
      corva_stage_draw(draw_, stage, &style, false, rect, t);
    }
    return t;
  }

  std::unique_ptr<CorvaStage> owner = std::make_unique<CorvaStage>();
  CorvaStage* stage = owner.get();
  CorvaStageStyle style{};
  std::vector<CorvaDrawRecord> records;
  std::vector<float> points;
  CorvaDrawTap tap{};
};

bool same_geometry(const std::vector<CorvaDrawRecord>& a, const std::vector<CorvaDrawRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (memcmp(a[i].v, b[i].v, sizeof a[i].v) != 0 || memcmp(a[i].color, b[i].color, sizeof a[i].color) != 0)
      return false;
  return true;
}

// --- size, missing pieces -------------------------------------------------------------------------

TEST_F(StageDraw, TooSmallARectangleDrawsNothingAndKeepsTheClock) {
  struct Case {
    Op op;
    float w, h;
    bool draws;
  } const cases[] = {
      {DRAW, 63, 300, false}, {DRAW, 300, 63, false}, {DRAW, 64, 64, true},
      {WALLS, 63, 300, false}, {WALLS, 300, 31, false}, {WALLS, 64, 32, true},
      {IDLE, 63, 300, false},  {IDLE, 300, 31, false},  {IDLE, 64, 32, true},
  };
  for (const Case& c : cases) {
    corva_stage_init(stage);
    for (int n = 0; n < 12; n++) {
      PushPattern(0, n, 1 + n / 30.0);
      Push(1, 0.6f, 1 + n / 30.0);
    }
    const float rect[4] = {5, 7, c.w, c.h};
    const std::vector<CorvaDrawRecord> got = Record(c.op, false, rect, 2.0);
    EXPECT_EQ(!got.empty(), c.draws) << "op " << c.op << " " << c.w << " x " << c.h;
    if (!c.draws) {
      EXPECT_EQ(stage->time, 0.0f);
      EXPECT_EQ(stage->last_draw, 0.0);
      EXPECT_EQ(stage->last_idle, 0.0);
    }
  }
  Clear();
  const float rect[4] = {0, 0, 300, 200};
  const float nan_rect[4] = {0, 0, NAN, 200};
  corva_stage_draw(nullptr, stage, &style, false, rect, 1);
  corva_stage_draw(draw_, nullptr, &style, false, rect, 1);
  corva_stage_draw(draw_, stage, &style, false, nullptr, 1);
  corva_stage_draw_walls(draw_, stage, &style, false, nan_rect, 1);
  corva_stage_draw_idle(draw_, nullptr, nullptr, false, rect, 1);
  EXPECT_EQ(tap.count, 0);
}

TEST_F(StageDraw, WallsWaitForFourRowsWhileSkyAndFloorDraw) {
  const float rect[4] = {0, 0, 480, 270};
  style.block_density = 1;  // every slot holds blocks
  for (int rows0 : {0, 3, 4, 9}) {
    corva_stage_free(stage);
    corva_stage_init(stage);
    const double t = Play(20, rows0, 1.0, rect);
    const std::vector<CorvaDrawRecord> all = Record(DRAW, false, rect, t);
    EXPECT_EQ(Count(all, WALL) > 0, rows0 >= 4) << rows0 << " rows in history 0";
    EXPECT_GT(Count(all, FLOOR), 0) << rows0;
    EXPECT_GT(Count(all, SKY), 0) << rows0;
    EXPECT_EQ(Count(all, CEILING), 1) << rows0;
    EXPECT_EQ(Only(all, CEILING)[0].count, 864) << "36 tiles of four quarters";
    EXPECT_EQ(Record(WALLS, false, rect, t).empty(), rows0 < 4) << rows0;
  }
}

TEST_F(StageDraw, WithoutASkyTargetTheRestStillDraws) {
  // A target wider than the drawer allows can't be made.
  const float rect[4] = {0, 0, 17000, 270};
  style.block_density = 1;
  style.beam_chance = 1;
  corva_stage_set_clock(stage, 3.1, 120, 0);
  const double t = Play(12, 12, 1.0, rect);
  const std::vector<CorvaDrawRecord> all = Record(DRAW, false, rect, t);
  EXPECT_EQ(Count(all, SKY), 0);
  EXPECT_EQ(Count(all, CEILING), 0);
  EXPECT_GT(Count(all, FLOOR), 0);
  EXPECT_GT(Count(all, WALL), 0);
  EXPECT_GT(Count(all, BEAM), 0);
  EXPECT_GT(stage->sky_pushed, 0u) << "the sky's rows go on being made";
}

TEST_F(StageDraw, ReducedMotionHoldsSkyAndWallsBetweenFrames) {
  const float rect[4] = {0, 0, 480, 270};
  style.beam_chance = 1;  // both beams show on every beat
  for (bool still : {true, false}) {
    corva_stage_free(stage);
    corva_stage_init(stage);
    corva_stage_set_clock(stage, 10.2, 120, 0);
    const double t = Play(24, 24, 3.0, rect, 0.6f, true) - 1.0 / 30;  // the last rows arrived at 3.77 s
    // Two frames inside one sky slot (3.3 .. 4.95 s), soon after the last push and without one
    // between them: moving walls would have slid on.
    const std::vector<CorvaDrawRecord> a = Record(DRAW, still, rect, t + 0.005);
    const std::vector<CorvaDrawRecord> b = Record(DRAW, still, rect, t + 0.02);
    ASSERT_GT(Count(a, SKY), 0);
    ASSERT_GT(Count(a, WALL), 0);
    EXPECT_EQ(same_geometry(Only(a, SKY), Only(b, SKY)), still) << "still " << still;
    EXPECT_EQ(same_geometry(Only(a, WALL), Only(b, WALL)), still) << "still " << still;
    if (still) {
      for (int side = 0; side < 2; side++) EXPECT_FLOAT_EQ(stage->beam_power[side], 0.06f);
      const std::vector<CorvaDrawRecord> beams = Only(b, BEAM);
      ASSERT_EQ(beams.size(), 10u) << "two beams: two triangles and three diamonds each";
      EXPECT_FLOAT_EQ(beams[0].color[3], 0.06f) << "the outer triangle glows at the still power";
    }
  }
}

TEST_F(StageDraw, StillCeilingKeepsOneArrangementWhateverTheBeat) {
  // The arrangement lives in the mesh's texture coordinates, which only pixels show: draw the
  // same state at beat 0 and beat 40 (another 16-beat group) and compare the ceiling.
  corva__draw_tap(draw_, nullptr);
  const int W = 320, H = 180;
  const float rect[4] = {0, 0, (float)W, (float)H};
  style.beam_chance = 0;
  const CorvaGpuFbo& f = MakeFbo(W, H);
  const float bg[4] = {0, 0, 0, 1};
  auto shot = [&](bool still, double beat_pos) {
    stage->time = 50;  // the same rings both times
    stage->last_draw = 0;
    corva_stage_set_clock(stage, beat_pos, 120, 0);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, bg);
    corva_stage_draw(draw_, stage, &style, still, rect, 9.9 + 0.5);
    std::vector<uint8_t> px = ReadBack(f);
    px.resize((size_t)W * 4 * (H / 2));  // rows above the horizon: the ceiling alone
    return px;
  };
  // Sky rows whose value changes across columns, so tiles differ from one another.
  double t = 1.0;
  for (int n = 0; n < 8; n++, t += 1.0 / 30) {
    PushPattern(1, n, t);
    corva_stage_draw(draw_, stage, &style, false, rect, t);
  }
  for (int r = 0; r < kCorvaStageSkyRows; r++)
    for (int c = 0; c < kCorvaStageColumns; c++) stage->sky_rows[r][c] = (float)((c * 7 + r * 3) % 11) / 10;
  for (bool still : {true, false}) {
    const std::vector<uint8_t> first = shot(still, 0.0), second = shot(still, 20.0);
    EXPECT_EQ(first == second, still) << "still " << still;
  }
}

// --- clock ----------------------------------------------------------------------------------------

TEST_F(StageDraw, FrameStepsThatCannotBeTrustedCountAsOneFrame) {
  const float rect[4] = {0, 0, 200, 120};
  struct Case {
    Op op;
    bool still;
    double last, now;
    float step;
  } const cases[] = {
      {DRAW, false, 0, 5, 1 / 60.f},       {DRAW, false, 10, 11, 1 / 60.f},    {DRAW, false, 10, 10.02, 0.02f},
      {DRAW, false, 10, 10.25, 0.25f},     {DRAW, false, 10, 10.3, 1 / 60.f},  {DRAW, false, 10, 9.9, 1 / 60.f},
      {DRAW, false, 10, 10, 1 / 60.f},     {DRAW, true, 10, 10.02, 0.02f},     {IDLE, false, 0, 5, 1 / 60.f},
      {IDLE, false, 10, 11, 1 / 60.f},     {IDLE, false, 10, 10.05, 0.05f},    {IDLE, false, 10, 9, 1 / 60.f},
      {IDLE, true, 10, 10.05, 0},
  };
  for (const Case& c : cases) {
    corva_stage_init(stage);
    stage->time = 100;
    (c.op == DRAW ? stage->last_draw : stage->last_idle) = c.last;
    Record(c.op, c.still, rect, c.now);
    EXPECT_NEAR(stage->time - 100, c.step, 1e-4) << "op " << c.op << " " << c.last << " -> " << c.now;
    EXPECT_EQ(c.op == DRAW ? stage->last_draw : stage->last_idle, c.now);
  }
}

// --- floor ----------------------------------------------------------------------------------------

TEST_F(StageDraw, FloorBlocksRunDownTheTrack) {
  const float rect[4] = {20, 10, 400, 240};
  const float cx = 220, cy = 130, hw = 0.62f * 200, hh = 0.62f * 120;
  style.block_density = 1;
  struct Case {
    float p;    // track position: 12 units a second
    int slots;  // slots holding blocks, far to near
  } const cases[] = {
      {12.0f, 22},   // 0, 2, .. 42 (the last one unit long)
      {12.97f, 22},  // the last slot 0.03 long still shows
      {12.99f, 21},  // the last slot, 0.01 long, is left out
      {13.5f, 21},   // 1.5 .. 41.5
  };
  for (const Case& c : cases) {
    corva_stage_init(stage);
    stage->time = c.p / 12 - 1 / 60.f;  // the first frame steps 1/60 s
    const std::vector<CorvaDrawRecord> floor = Only(Record(DRAW, false, rect, 1.0), FLOOR);
    // Lanes 0 and 2 show their inner side: 6 triangles; the middle lane 4.
    ASSERT_EQ((int)floor.size(), 16 * c.slots) << "p " << c.p;
    // The farthest block of the middle lane: its top face starts at the far edge, its colour is
    // the silent level (2 fifths) times the slot's brightness.
    const float first = c.p - 2 * std::floor(c.p / 2);
    const float d0 = first, d1 = first + 2;
    const float g = 11 - 10.9f * d0 / 43, n = 11 - 10.9f * d1 / 43;
    const float x0 = 1.06f * 2 / 3 - 1, x1 = 1.94f * 2 / 3 - 1;
    const CorvaDrawRecord& top = floor[6];  // lane 0's six come first
    EXPECT_NEAR(top.v[0], cx + hw * x0 / g, 1e-3) << c.p;
    EXPECT_NEAR(top.v[1], cy + hh / g, 1e-3) << c.p;
    EXPECT_NEAR(top.v[2], cx + hw * x1 / g, 1e-3) << c.p;
    EXPECT_NEAR(top.v[5], cy + hh / n, 1e-3) << c.p;
    const float bright = (d0 + d1) / 2 / 43 * 0.7f + 0.3f;
    EXPECT_NEAR(top.color[0], 0.4f * bright, 1e-5) << c.p;
    EXPECT_NEAR(floor[8].color[0], 0.55f * 0.4f * bright, 1e-5) << "front face " << c.p;
    // Far to near: the last block's near face reaches the viewer's end of the track.
    const CorvaDrawRecord& last_front = floor[floor.size() - 4];
    const float near_z = 11 - 10.9f * std::min(43.0f, first + 2 * (c.slots - 1) + 2) / 43;
    EXPECT_NEAR(last_front.v[1], cy + hh / near_z, 0.05) << c.p;
  }
}

TEST_F(StageDraw, FloorLanesRiseWithTheLowBands) {
  const float rect[4] = {0, 0, 400, 240};
  style.block_density = 1;
  struct Case {
    float value;  // every band of history 1
    float level;  // the lanes' level before brightness
  } const cases[] = {{0, 0.4f}, {0.01f, 0.4f}, {0.25f, 0.6f}, {1, 1}};
  for (const Case& c : cases) {
    corva_stage_init(stage);
    for (int n = 0; n < 2; n++) Push(1, c.value, 1 + n / 30.0);
    stage->time = 1 - 1 / 60.f;  // p = 12: the farthest slot is 0 .. 2
    const std::vector<CorvaDrawRecord> floor = Only(Record(DRAW, false, rect, 1.1), FLOOR);
    ASSERT_FALSE(floor.empty());
    const float bright = 1.0f / 43 * 0.7f + 0.3f;
    for (int lane_first : {0, 6, 10}) EXPECT_NEAR(floor[lane_first].color[0], c.level * bright, 1e-5) << c.value;
  }
}

TEST_F(StageDraw, AboutOneSlotInFourHoldsABlockDealtAnewEveryThirdBeat) {
  const float rect[4] = {0, 0, 200, 120};
  const float cx = 100;
  int blocks = 0, slots = 0, changed = 0;
  std::vector<CorvaDrawRecord> previous;
  for (int group = 0; group < 80; group++) {
    corva_stage_init(stage);
    stage->time = 1 - 1 / 60.f;                                  // p = 12: 22 slots
    corva_stage_set_clock(stage, group * 1.5 + 0.1, 0, 0);       // beat 3 group (0.5 s a beat)
    const std::vector<CorvaDrawRecord> floor = Only(Record(DRAW, false, rect, 1.0), FLOOR);
    // Walk the blocks: each opens with its top face; a side lane's block has six triangles, the
    // middle lane's (no side face) four.
    for (size_t i = 0; i < floor.size();) {
      const bool middle = floor[i].v[0] < cx && floor[i].v[2] > cx;
      i += middle ? 4 : 6;
      blocks++;
    }
    slots += 22 * 3;
    if (!previous.empty() && !same_geometry(previous, floor)) changed++;
    previous = floor;
  }
  EXPECT_NEAR((double)blocks / slots, 0.24, 0.04);
  EXPECT_GT(changed, 70) << "each group of three beats deals other blocks";
  // Within a group the blocks stay.
  auto at_beat = [&](double beat) {
    corva_stage_init(stage);
    stage->time = 1 - 1 / 60.f;
    corva_stage_set_clock(stage, beat * 0.5, 0, 0);
    return Only(Record(DRAW, false, rect, 1.0), FLOOR);
  };
  EXPECT_TRUE(same_geometry(at_beat(6.1), at_beat(8.9)));
  EXPECT_FALSE(same_geometry(at_beat(8.9), at_beat(9.1)));
}

// --- idle -----------------------------------------------------------------------------------------

TEST_F(StageDraw, IdleDrawsStarsAndDimBlocksOnTheSurface) {
  const float rect[4] = {30, 20, 400, 240};
  const float cy = 20 + 120;
  const float* s = style.surface;
  struct Case {
    bool still;
    float star_lo, star_hi;  // the star's lift above the surface
  } const cases[] = {{true, 0.1578f, 0.1578f}, {false, 0.05f, 0.27f}};
  for (const Case& c : cases) {
    corva_stage_init(stage);
    stage->time = 7;
    stage->last_idle = 3;
    const std::vector<CorvaDrawRecord> all = Record(IDLE, c.still, rect, 3.03);
    const std::vector<CorvaDrawRecord> stars = Only(all, STAR);
    ASSERT_EQ(stars.size(), 56u + 7 * 4) << "every ninth of 56 stars has four neighbours";
    int lit = 0;
    for (size_t i = 0; i < stars.size(); i++) {
      const CorvaDrawRecord& r = stars[i];
      EXPECT_EQ(r.v[2], 2);
      EXPECT_EQ(r.v[3], 2);
      EXPECT_TRUE(r.clipped);
      const float lift = r.color[0] - s[0];
      EXPECT_NEAR(r.color[1] - s[1], lift, 1e-5);
      EXPECT_EQ(r.color[3], 1);
      if (lift >= c.star_lo - 1e-4f) lit++;
      EXPECT_LE(lift, c.star_hi + 1e-4f);
    }
    EXPECT_EQ(lit, c.still ? 56 : lit) << "the still stars glow at 0.7";
    // The star with neighbours (n = 0) comes first, then its four at half its lift, two pixels off.
    const CorvaDrawRecord& star = stars[0];
    EXPECT_GE(star.v[0], 30);
    EXPECT_LE(star.v[0], 30 + 400 - 4);
    EXPECT_GE(star.v[1], 22);
    EXPECT_LE(star.v[1], cy - 8);
    const float xs[4] = {-2, 2, 0, 0}, ys[4] = {0, 0, -2, 2};
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(stars[1 + k].v[0], star.v[0] + xs[k]);
      EXPECT_EQ(stars[1 + k].v[1], star.v[1] + ys[k]);
      EXPECT_NEAR(stars[1 + k].color[0] - s[0], (star.color[0] - s[0]) / 2, 1e-5);
    }
    // Blocks: the surface lifted by at most (0.075 + 0.015) x brightness, fronts by 0.55 of a top.
    const std::vector<CorvaDrawRecord> blocks = Only(all, FLOOR);
    ASSERT_FALSE(blocks.empty());
    for (const auto& r : blocks) {
      const float lift = r.color[0] - s[0];
      EXPECT_GT(lift, 0);
      EXPECT_LE(lift, c.still ? 0.042f + 1e-5f : 0.09f + 1e-5f);
      EXPECT_NEAR(r.color[2] - s[2], lift, 1e-5);
    }
    EXPECT_NEAR(blocks[2].color[0] - s[0], 0.55f * (blocks[0].color[0] - s[0]), 1e-5) << "front of the first";
    EXPECT_NEAR(stage->time, c.still ? 7.0f : 7.03f, 1e-5);
  }
}

// --- beams ----------------------------------------------------------------------------------------

TEST_F(StageDraw, BeamOfAChosenBeatStandsWhereItsHashesSay) {
  // A beat on which the left beam shows and the right one does not.
  int64_t b = 0;
  while (!(corva_stage_hash((uint32_t)b * kSeedRow + 212166035u) < 0.3f &&
           !(corva_stage_hash((uint32_t)b * kSeedRow + 1305720919u + 212166035u) < 0.3f)))
    b++;
  const float rect[4] = {0, 0, 480, 270};
  const float cx = 240, cy = 135, hw = 0.62f * 240, hh = 0.62f * 135;
  corva_stage_set_clock(stage, (double)b * 0.5 + 0.125, 120, 0);  // a quarter into the beat
  const std::vector<CorvaDrawRecord> beams = Only(Record(DRAW, false, rect, 1.0), BEAM);
  ASSERT_EQ(beams.size(), 5u);
  const uint32_t F = (uint32_t)b * kSeedRow;
  const float width = 0.08f + 0.34f * corva_stage_hash(F - 1095701439u);
  const float depth = 1.3f + 3.2f * corva_stage_hash(F - 957999889u);
  const float drop = 0.7f * corva_stage_hash(F - 325563441u) - 0.25f;
  const float far = (0.62f + 0.3f * corva_stage_hash(F + 1643403533u)) * depth;
  const float power = 0.12f * 0.6f * 0.5f;  // sin^2 of a quarter turn
  EXPECT_NEAR(stage->beam_power[0], power, 1e-6);
  EXPECT_EQ(stage->beam_power[1], 0);
  EXPECT_FLOAT_EQ(stage->beam_far[0], far);
  const float sx = cx - width * hw / depth, sy = cy - 0.85f * hh / depth;
  const float reach = (1 - std::min(far, 11.0f) / 11) * 0.85f + 1;
  const float ex = cx - reach * hw / far, ey = cy - drop * hh / far;
  struct Tri {
    float half, alpha;
  } const tris[2] = {{0.3f * hw / far, power}, {0.12f * hw / far, 0.16f * power}};
  for (int i = 0; i < 2; i++) {
    const CorvaDrawRecord& r = beams[(size_t)i];
    ASSERT_EQ(r.op, CORVA_OP_TRI);
    EXPECT_NEAR(r.v[0], sx, 1e-3);
    EXPECT_NEAR(r.v[1], sy, 1e-3);
    EXPECT_NEAR((r.v[2] + r.v[4]) / 2, ex, 1e-3) << "the end is centred on the end point";
    EXPECT_NEAR((r.v[3] + r.v[5]) / 2, ey, 1e-3);
    const float ax = r.v[2] - r.v[4], ay = r.v[3] - r.v[5];
    EXPECT_NEAR(std::hypot(ax, ay), 2 * tris[i].half, 1e-3);
    EXPECT_NEAR(ax * (ex - sx) + ay * (ey - sy), 0, 1e-2) << "the end lies across the beam";
    EXPECT_FLOAT_EQ(r.color[3], tris[i].alpha);
    EXPECT_EQ(r.color[1], 0.5f);
  }
  const float g = (26 * power + 6) / (0.5f * depth + 0.5f);
  struct Diamond {
    float half_w, half_h, alpha;
  } const diamonds[3] = {{1.1f * g, 0.175f * g, 0.55f * power},
                         {0.175f * g, 1.1f * g, 0.55f * power},
                         {0.3f * g, 0.3f * g, 0.9f * power}};
  for (int i = 0; i < 3; i++) {
    const CorvaDrawRecord& r = beams[(size_t)(2 + i)];
    ASSERT_EQ(r.op, CORVA_OP_DIAMOND);
    EXPECT_NEAR(r.v[0], sx, 1e-3);
    EXPECT_NEAR(r.v[1], sy, 1e-3);
    EXPECT_NEAR(r.v[2], diamonds[i].half_w, 1e-3);
    EXPECT_NEAR(r.v[3], diamonds[i].half_h, 1e-3);
    EXPECT_FLOAT_EQ(r.color[3], diamonds[i].alpha);
  }
}

TEST_F(StageDraw, BeamsShowOnAboutThirtyPercentOfBeatsAndPulse) {
  const float rect[4] = {0, 0, 64, 64};
  int shown = 0;
  const int beats = 400;
  for (int b = 0; b < beats; b++) {
    corva_stage_set_clock(stage, b * 0.5 + 0.25, 120, 0);  // mid-beat: the pulse's top
    Record(DRAW, false, rect, 1.0 + b);
    for (int side = 0; side < 2; side++) {
      const float p = stage->beam_power[side];
      if (p > 0) {
        shown++;
        EXPECT_FLOAT_EQ(p, 0.12f * 0.6f);
      }
    }
  }
  EXPECT_NEAR((double)shown / (2 * beats), 0.3, 0.05);
  // At the beat's start and end the pulse is dark.
  style.beam_chance = 1;
  for (double phase : {0.0, 0.4999}) {
    corva_stage_set_clock(stage, 7 * 0.5 + phase, 120, 0);
    EXPECT_EQ(Count(Record(DRAW, false, rect, 600), BEAM), 0) << phase;
    EXPECT_LT(stage->beam_power[0], 0.001f);
  }
}

TEST_F(StageDraw, BeamsLightTheWallsTheyPointAt) {
  const float rect[4] = {0, 0, 480, 270};
  style.beam = 1;
  style.beam_chance = 1;
  const double t = Play(40, 40, 1.0, rect, 0.8f);
  int lit = 0, darker = 0;
  for (int b = 0; b < 8; b++) {
    corva_stage_set_clock(stage, b * 0.5 + 0.25, 120, 0);
    const std::vector<CorvaDrawRecord> with = Only(Record(DRAW, false, rect, t), WALL);
    const std::vector<CorvaDrawRecord> without = Only(Record(WALLS, false, rect, t), WALL);
    ASSERT_EQ(with.size(), without.size());
    for (size_t i = 0; i < with.size(); i++) {
      ASSERT_EQ(memcmp(with[i].v, without[i].v, sizeof with[i].v), 0) << "the walls moved";
      const float gain = with[i].color[1] + with[i].color[2] - without[i].color[1] - without[i].color[2];
      lit += gain > 0.01f;
      darker += gain < -1e-6f;
    }
  }
  EXPECT_GT(lit, 0);
  EXPECT_EQ(darker, 0);
}

// --- allocation -----------------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
void on_malloc(const volatile void*, size_t) {
  if (t_counting) t_allocations++;
}
void on_free(const volatile void*) {}
#endif

TEST_F(StageDraw, SteadyFramesAllocateNothing) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
#else
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  ASSERT_TRUE(hooked);
  const float rect[4] = {0, 0, 480, 270};
  style.beam_chance = 1;
  double t = Play(30, 30, 1.0, rect);
  for (Op op : {DRAW, WALLS, IDLE}) {
    for (int n = 0; n < 6; n++, t += 1.0 / 60) {
      PushPattern(0, n, t);
      Push(1, 0.7f, t);
      Clear();
      t_allocations = 0;
      t_counting = true;
      Run(op, false, rect, t, &style);
      t_counting = false;
      EXPECT_EQ(t_allocations, 0) << "op " << op << " frame " << n;
    }
  }
#endif
}

// --- snapshots ------------------------------------------------------------------------------------

class StageSnapshot : public StageDraw {
 protected:
  static constexpr int W = 480, H = 270;
  // Draws `op` for real into a W x H frame cleared to the surface colour and reads it back; with
  // HASK_STAGE_PNG_DIR set, also writes <dir>/<name>.png to look at.
  std::vector<uint8_t> Shot(Op op, bool still, double time, const char* name) {
    corva__draw_tap(draw_, nullptr);
    const CorvaGpuFbo& f = MakeFbo(W, H);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, style.surface);
    const float rect[4] = {0, 0, (float)W, (float)H};
    Run(op, still, rect, time, &style);
    std::vector<uint8_t> px = ReadBack(f);
    const char* dir = getenv("HASK_STAGE_PNG_DIR");
    if (dir && dir[0]) {
      char err[256];
      const std::string path = std::string(dir) + "/" + name + ".png";
      EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), W, H, err, sizeof err, true)) << err;
    }
    return px;
  }
  static const uint8_t* At(const std::vector<uint8_t>& px, int x, int y) { return &px[((size_t)y * W + x) * 4]; }
  bool IsSurface(const std::vector<uint8_t>& px, int x, int y) const {
    const uint8_t* p = At(px, x, y);
    for (int i = 0; i < 3; i++)
      if (std::abs((int)p[i] - (int)std::lround(style.surface[i] * 255)) > 1) return false;
    return true;
  }
  void SetUp() override {
    StageDraw::SetUp();
    corva_stage_style_default(&style);  // the real colours for pictures
  }
};

TEST_F(StageSnapshot, Walls) {
  const float rect[4] = {0, 0, (float)W, (float)H};
  double t = 1.0;
  for (int n = 0; n < 100; n++, t += 1.0 / 30) {  // a full history: 48 pairs, 43 of them shown
    PushPattern(0, n, t);
    corva__draw_tap(draw_, &tap);
    Clear();
    corva_stage_draw_walls(draw_, stage, &style, false, rect, t);
  }
  const std::vector<uint8_t> px = Shot(WALLS, false, t, "stage_walls");
  EXPECT_TRUE(IsSurface(px, W / 2, H / 2)) << "the corridor's vanishing point stays open";
  int drawn = 0, mirrored = 0;
  for (int y = 20; y < H - 20; y += 5)
    for (int x = 0; x < W / 2 - 20; x += 5) {
      if (IsSurface(px, x, y)) continue;
      drawn++;
      const uint8_t *a = At(px, x, y), *b = At(px, W - 1 - x, y);
      mirrored += std::abs(a[0] - b[0]) <= 8 && std::abs(a[1] - b[1]) <= 8 && std::abs(a[2] - b[2]) <= 8;
    }
  EXPECT_GT(drawn, 100) << "the left wall covers part of the left half";
  EXPECT_GT(mirrored, drawn * 8 / 10) << "the right wall mirrors the left";
}

TEST_F(StageSnapshot, Idle) {
  const std::vector<uint8_t> px = Shot(IDLE, true, 2.0, "stage_idle");
  // Star 9 and its neighbours, at the surface lifted by 0.1578 and half that.
  const uint32_t v = 9 * kSeedRow;
  const int x = (int)std::floor((W - 4) * corva_stage_hash(v - 1239016699u));
  const int y = (int)std::floor((H / 2 - 10) * corva_stage_hash(v - 1809768135u) + 2);
  const uint8_t* star = At(px, x, y);
  const uint8_t* halo = At(px, x + 3, y);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(star[i], (style.surface[i] + 0.1578f) * 255, 2) << "channel " << i;
    EXPECT_NEAR(halo[i], (style.surface[i] + 0.0789f) * 255, 2) << "channel " << i;
  }
  int blocks = 0;
  for (int yy = H / 2 + 4; yy < H; yy += 3)
    for (int xx = 0; xx < W; xx += 3) blocks += !IsSurface(px, xx, yy);
  EXPECT_GT(blocks, 20) << "dim blocks below the horizon";
}

TEST_F(StageSnapshot, WholeStage) {
  const float rect[4] = {0, 0, (float)W, (float)H};
  style.beam_chance = 1;
  double t = 1.0;
  for (int n = 0; n < 100; n++, t += 1.0 / 30) {
    PushPattern(0, n, t);
    PushPattern(1, n + 5, t);
    corva_stage_set_clock(stage, t, 120, 0);
    corva__draw_tap(draw_, &tap);
    Clear();
    corva_stage_draw(draw_, stage, &style, false, rect, t);
  }
  corva_stage_set_clock(stage, 20.12, 120, 0);
  const std::vector<uint8_t> px = Shot(DRAW, false, t, "stage_whole");
  int sky = 0;
  for (int yy = 0; yy < H / 3; yy += 3)
    for (int xx = W / 3; xx < 2 * W / 3; xx += 3) sky += !IsSurface(px, xx, yy);
  EXPECT_GT(sky, 10) << "the ceiling shows above the corridor";
}

}  // namespace
