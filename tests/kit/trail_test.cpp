// Tests of the playhead trail: bar counts, the time step, which bars a moving playhead catches,
// jumps that catch nothing, the level-dependent leash, and bars settling once the playhead is
// gone. Test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "corva_trail.h"

namespace {

constexpr float kNoHead = -1.0f;

class TrailTest : public ::testing::Test {
 protected:
  void SetUp() override { corva_hask_init(&t, 80, 3.0f, 0.8f); }
  // One tick 1/60 s after the last.
  void tick(float head, const float* levels = nullptr) {
    now += 1.0 / 60.0;
    corva_hask_tick(&t, levels, head, now);
  }
  int caught_count() const {
    int c = 0;
    for (int i = 0; i < t.n; i++) c += t.caught[i] ? 1 : 0;
    return c;
  }
  CorvaTrail t{};
  double now = 100.0;
};

TEST(TrailInit, BarCountIsClamped) {
  struct Case {
    int asked, got;
  };
  const Case cases[] = {{0, 1}, {-7, 1}, {1, 1}, {2, 2}, {80, 80}, {240, 240}, {241, 240}, {500, 240}};
  for (const Case& c : cases) {
    CorvaTrail t{};
    corva_hask_init(&t, c.asked, 3.0f, 0.8f);
    EXPECT_EQ(t.n, c.got) << "asked " << c.asked;
  }
}

TEST(TrailInit, StiffnessVariesWithinItsSpreadOnlyForBarsInUse) {
  CorvaTrail t{};
  corva_hask_init(&t, 80, 3.0f, 0.8f);
  bool varied = false;
  for (int i = 0; i < kCorvaTrailMaxBars; i++) {
    if (i < 80) {
      EXPECT_GE(t.stiff[i], 0.82f - 1e-6f) << i;
      EXPECT_LE(t.stiff[i], 1.18f + 1e-6f) << i;
      if (std::fabs(t.stiff[i] - t.stiff[0]) > 0.01f) varied = true;
    } else {
      EXPECT_EQ(t.stiff[i], 1.0f) << i;
    }
  }
  EXPECT_TRUE(varied);
  // The same count gives the same factors: the scatter is fixed, not random.
  CorvaTrail u{};
  corva_hask_init(&u, 80, 3.0f, 0.8f);
  for (int i = 0; i < 80; i++) EXPECT_EQ(t.stiff[i], u.stiff[i]);
}

TEST_F(TrailTest, ResetClearsMotionAndForgetsThePlayhead) {
  for (int k = 0; k < 10; k++) tick(0.1f + 0.005f * k);
  ASSERT_GT(caught_count(), 0);
  corva_hask_reset(&t);
  for (int i = 0; i < kCorvaTrailMaxBars; i++) {
    EXPECT_EQ(t.offset[i], 0.0f);
    EXPECT_EQ(t.velocity[i], 0.0f);
    EXPECT_EQ(t.glow[i], 0.0f);
    EXPECT_EQ(t.caught[i], 0);
    EXPECT_EQ(t.level[i], 1.0f);
    EXPECT_EQ(t.out[i][0], 0.0f);
    EXPECT_EQ(t.out[i][1], 0.0f);
  }
  EXPECT_FALSE(t.head_valid);
  EXPECT_FALSE(t.time_set);
}

// A lone displaced bar with no playhead moves by exactly one spring step of dt, so the step
// the tick took can be read back from its velocity.
TEST(TrailStep, StepIsBoundedAndTheFirstIsAFrameAt24) {
  struct Case {
    const char* what;
    bool first;
    double gap;  // seconds after an earlier tick at 10 s
    double dt;
  };
  const Case cases[] = {
      {"first tick", true, 0.0, 1.0 / 24.0},
      {"ordinary frame", false, 0.02, 0.02},
      {"long pause", false, 0.2, 0.05},
      {"tiny gap", false, 0.0001, 0.001},
      {"clock ran backwards", false, -0.5, 0.001},
  };
  for (const Case& c : cases) {
    CorvaTrail t{};
    corva_hask_init(&t, 80, 3.0f, 0.8f);
    if (!c.first) corva_hask_tick(&t, nullptr, kNoHead, 10.0);
    t.offset[5] = 1.0f;
    t.velocity[5] = 0.0f;
    corva_hask_tick(&t, nullptr, kNoHead, 10.0 + c.gap);
    const float expect_v = static_cast<float>(-64.0 * t.stiff[5] * 1.0 * c.dt);
    EXPECT_NEAR(t.velocity[5], expect_v, 1e-5) << c.what;
    EXPECT_NEAR(t.offset[5], 1.0f + expect_v * static_cast<float>(c.dt), 1e-5) << c.what;
  }
}

TEST_F(TrailTest, SweepCatchesTheBarsWithinReachOfThePath) {
  tick(0.1f);   // bar 8; the first sighting sweeps only 7..9
  for (int i = 0; i < 80; i++) EXPECT_EQ(t.caught[i] != 0, i >= 7 && i <= 9) << i;
  tick(0.2f);   // 8 -> 16 bars, under a quarter of the row: swept 7..17
  for (int i = 0; i < 80; i++) EXPECT_EQ(t.caught[i] != 0, i >= 7 && i <= 17) << i;
  // The playhead's position is kept in bars for the next sweep.
  EXPECT_TRUE(t.head_valid);
  EXPECT_FLOAT_EQ(t.last_head, 16.0f);
}

TEST_F(TrailTest, CaughtBarsAreDrawnToThePlayheadAndGlow) {
  tick(0.1f);
  for (int k = 0; k < 120; k++) tick(0.1125f);  // a still playhead at bar 9
  for (int i = 7; i <= 10; i++) {
    ASSERT_TRUE(t.caught[i]) << i;
    EXPECT_NEAR(t.offset[i], 9.0f - i, 0.05f) << i;
  }
  // Output pairs mirror the motion.
  for (int i = 0; i < 80; i++) {
    EXPECT_EQ(t.out[i][0], t.offset[i]);
    EXPECT_EQ(t.out[i][1], t.glow[i]);
  }
}

TEST_F(TrailTest, GlowFollowsSpeedUpToItsCap) {
  tick(0.1f);
  tick(0.2f);
  float most = 0.0f;
  for (int i = 0; i < 80; i++) {
    EXPECT_LE(t.glow[i], 1.5f) << i;
    most = std::max(most, t.glow[i]);
  }
  EXPECT_GT(most, 0.0f);
}

TEST_F(TrailTest, JumpsMakeNoSweepAndLetCaughtBarsGo) {
  struct Case {
    const char* what;
    float to;
    bool asked;
  };
  const Case cases[] = {
      {"seek past a quarter of the row", 0.5f, false},
      {"small move after a jump request", 0.11f, true},
  };
  for (const Case& c : cases) {
    SetUp();
    tick(0.1f);
    ASSERT_GT(caught_count(), 0) << c.what;
    if (c.asked) corva_hask_jump(&t);
    tick(c.to);
    EXPECT_EQ(caught_count(), 0) << c.what;
    EXPECT_FALSE(t.jump) << c.what;
    // From the new place the sweep starts again.
    tick(c.to);
    EXPECT_GT(caught_count(), 0) << c.what;
  }
}

TEST_F(TrailTest, JumpRequestWithoutAPlayheadIsStillCleared) {
  corva_hask_jump(&t);
  tick(kNoHead);
  EXPECT_FALSE(t.jump);
  tick(0.1f);
  EXPECT_GT(caught_count(), 0);  // nothing left over to cancel this sweep
}

// A caught bar stretched past (0.88 × level + 0.12) × 10 bars is let go.
TEST_F(TrailTest, LeashDependsOnTheLevel) {
  struct Case {
    float level, offset;
    bool held;
  };
  const Case cases[] = {
      {1.0f, 9.5f, true},  {1.0f, 10.5f, false}, {0.3f, 3.7f, true},
      {0.3f, 4.0f, false}, {0.0f, 1.1f, true},   {0.0f, 1.3f, false},
  };
  for (const Case& c : cases) {
    SetUp();
    tick(0.5f);  // bar 40; bar 10 is far from the sweep
    float levels[80];
    for (float& l : levels) l = c.level;
    t.caught[10] = 1;
    t.offset[10] = c.offset;
    t.velocity[10] = 0.0f;
    tick(0.5f, levels);
    EXPECT_EQ(t.caught[10] != 0, c.held) << "level " << c.level << " offset " << c.offset;
  }
}

TEST_F(TrailTest, LevelsOutsideZeroToOneAreTamed) {
  float levels[80];
  for (float& l : levels) l = 0.5f;
  levels[0] = std::numeric_limits<float>::quiet_NaN();
  levels[1] = -0.2f;
  levels[2] = 2.0f;
  levels[3] = std::numeric_limits<float>::infinity();
  tick(kNoHead, levels);
  EXPECT_EQ(t.level[0], 0.0f);
  EXPECT_EQ(t.level[1], 0.0f);
  EXPECT_EQ(t.level[2], 1.0f);
  EXPECT_EQ(t.level[3], 0.0f);
  EXPECT_EQ(t.level[4], 0.5f);
  tick(kNoHead, nullptr);
  EXPECT_EQ(t.level[0], 1.0f);
}

TEST_F(TrailTest, WithThePlayheadGoneBarsSettleAndGlowFades) {
  for (float head : {0.1f, 0.14f, 0.18f, 0.22f}) tick(head);
  ASSERT_GT(caught_count(), 0);
  for (float head : {kNoHead, std::numeric_limits<float>::quiet_NaN()}) {
    for (int k = 0; k < 600; k++) tick(head);
    for (int i = 0; i < 80; i++) {
      EXPECT_NEAR(t.offset[i], 0.0f, 0.01f) << i;
      EXPECT_EQ(t.glow[i], 0.0f) << i;
    }
    EXPECT_FALSE(t.head_valid);
  }
}

TEST_F(TrailTest, GlowOfAStillBarDecaysByTheDecayPerSixtiethOfASecond) {
  tick(kNoHead);
  t.glow[30] = 1.0f;
  tick(kNoHead);
  EXPECT_NEAR(t.glow[30], 0.8f, 1e-5f);
  now += 1.0 / 30.0 - 1.0 / 60.0;  // the next tick is two sixtieths later
  tick(kNoHead);
  EXPECT_NEAR(t.glow[30], 0.8f * 0.64f, 1e-5f);
  t.glow[30] = 0.0011f;
  tick(kNoHead);
  EXPECT_EQ(t.glow[30], 0.0f);  // below the rest threshold it is cut to 0
}

}  // namespace
