// The scenes: the corridor's ring of band rows and its walls, and the space visual — its fixed
// starfield, noise, pointer lean and smoothing, the far layer's grid and pan period, the near
// layer's pure placements and the meteor field's spawns, pauses and smashes — read through the
// drawer's tap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "corva_corridor.h"
#include "corva_draw.h"
#include "corva_space.h"
#include "kit/tap_fixture.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Corridor
// [SECTION] Space: stars, noise and lean
// [SECTION] Space: far and near layers

namespace {

// Fixture for the tests that draw. A test hands Draw a lambda, gets back the records that the
// drawer emitted, and reads their points from points_. The corridor tests that look only at the
// ring, and the starfield and noise test, need no drawer and use plain TEST.
class Scenes : public TapFixture {
 protected:
  // Every number the records carry, for comparing two drawings.
  std::vector<float> Numbers(const std::vector<CorvaDrawRecord>& recs) {
    std::vector<float> out;
    for (const auto& r : recs) {
      out.insert(out.end(), r.v, r.v + 8);
      out.insert(out.end(), r.color, r.color + 4);
      // A record holds only a range into points_: first and count are in points, and a point is
      // two floats. With first = 3 and count = 2 this copies floats 6 to 9.
      for (int k = 0; k < r.count; k++) out.insert(out.end(), &points_[(size_t)(r.first + k) * 2], &points_[(size_t)(r.first + k) * 2 + 2]);
    }
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Corridor
// ---------------------------------------------------------------------------------------------

TEST(Corridor, InitClampsAndPushSpreadsLevelsOverBands) {
  CorvaCorridor c;
  // Both arguments are out of range here: 1 band is raised to 2 and 100 rows are cut to 64.
  corva_corridor_init(&c, 1, 100);
  EXPECT_EQ(c.bands, 2);
  EXPECT_EQ(c.rows, 64);
  corva_corridor_init(&c, 4, 8);
  // Ten levels over four bands split at 0, 2, 5, 7 and 10, the whole parts of b * 10 / 4. A band
  // keeps its loudest level: 0.3, 0.9 and 0.4 give 0.9, which neither an average nor the last
  // level would.
  const float ten[10] = {0.1f, 0.2f, 0.3f, 0.9f, 0.4f, 0.5f, 0.6f, 0.7f, 2.0f, -1};
  corva_corridor_push(&c, ten, 10, 1);
  // Rows in the ring are kCorvaCorridorMax floats apart however many bands are in use, and after a
  // push head is the index of the row just written.
  const float* row = c.ring + c.head * kCorvaCorridorMax;
  EXPECT_FLOAT_EQ(row[0], 0.2f);  // levels 0..1
  EXPECT_FLOAT_EQ(row[1], 0.9f);  // 2..4
  EXPECT_FLOAT_EQ(row[2], 0.6f);  // 5..6
  EXPECT_FLOAT_EQ(row[3], 1.0f);  // 7..9, 2 clamped
  corva_corridor_init(&c, 8, 8);
  // With fewer levels than bands a level is repeated: band i reads level i * 2 / 8, so bands 0 to
  // 3 get the first and 4 to 7 the second.
  const float two[2] = {0.25f, 0.75f};
  corva_corridor_push(&c, two, 2, 1);
  row = c.ring + c.head * kCorvaCorridorMax;
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(row[i], i < 4 ? 0.25f : 0.75f) << i;
}

TEST(Corridor, IntervalFollowsPushesBetweenFiveMillisecondsAndHalfASecond) {
  CorvaCorridor c;
  corva_corridor_init(&c, 4, 8);
  const float one[1] = {0.5f};
  corva_corridor_push(&c, one, 1, 0);
  // One second is longer than the half second allowed, so this gap leaves the interval at 0.033.
  corva_corridor_push(&c, one, 1, 1);
  EXPECT_DOUBLE_EQ(c.interval, 0.033);
  // Forty pushes 20 ms apart pull the interval from 0.033 down to 0.02, so it adapts to the real
  // rate. They also overfill the ring, whose count stops at its 8 rows.
  for (int i = 0; i < 40; i++) corva_corridor_push(&c, one, 1, 1 + 0.02 * (i + 1));
  EXPECT_NEAR(c.interval, 0.02, 1e-4);
  EXPECT_EQ(c.count, 8);
}

TEST_F(Scenes, CorridorWallsAppearWithTheSecondRowAndSlideUnlessStill) {
  CorvaCorridor c;
  corva_corridor_init(&c, 8, 16);
  const float colour[4] = {0.3f, 0.7f, 1, 1};
  const float loud[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  corva_corridor_push(&c, loud, 8, 1);
  // A wall segment spans two rows, so a single row draws nothing.
  EXPECT_TRUE(Draw([&] { corva_corridor_draw(draw_, &c, false, 0, 0, 400, 300, colour, 1.01); }).empty());
  corva_corridor_push(&c, loud, 8, 1.033);
  const auto walls = Draw([&] { corva_corridor_draw(draw_, &c, false, 0, 0, 400, 300, colour, 1.033); });
  EXPECT_EQ((int)walls.size(), 2 * 8);  // two side walls, eight segments between the two rows
  for (const auto& r : walls) EXPECT_TRUE(r.additive);
  // 1.05 is 17 ms after the newest push, about half of the 33 ms between the two rows, so the
  // walls have moved with no new data.
  const auto later = Numbers(Draw([&] { corva_corridor_draw(draw_, &c, false, 0, 0, 400, 300, colour, 1.05); }));
  EXPECT_NE(Numbers(walls), later);  // slid between pushes
  const auto still_a = Numbers(Draw([&] { corva_corridor_draw(draw_, &c, true, 0, 0, 400, 300, colour, 1.05); }));
  const auto still_b = Numbers(Draw([&] { corva_corridor_draw(draw_, &c, true, 0, 0, 400, 300, colour, 1.06); }));
  EXPECT_EQ(still_a, still_b);
  // Mode 2 draws four sets of eight segments where the mode left by init draws two.
  c.mode = 2;
  EXPECT_EQ((int)Draw([&] { corva_corridor_draw(draw_, &c, true, 0, 0, 400, 300, colour, 1.06); }).size(), 4 * 8);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Space: stars, noise and lean
// ---------------------------------------------------------------------------------------------

TEST(Space, StarfieldIsFixedAndPointerClamps) {
  // Static storage starts zeroed, padding included, which matters because memcmp compares whole
  // structs and not just their fields.
  static CorvaStar a[kCorvaStars], b[kCorvaStars];
  corva_starfield_init(a);
  corva_starfield_init(b);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  for (int i = 0; i < 90; i++) EXPECT_EQ(a[i].depth, 0.25f);
  for (int i = 145; i < kCorvaStars; i++) {
    EXPECT_EQ(a[i].depth, 0.88f);
    EXPECT_GE(a[i].size, 1.0f);
    EXPECT_LE(a[i].size, 1.7f);
  }
  EXPECT_EQ(corva__space_hash(0), 0u);
  EXPECT_NE(corva__space_hash(1), corva__space_hash(2));
  for (float x = -3; x < 3; x += 0.37f) EXPECT_LE(std::fabs(corva__space_fbm(7, 4, x, 0.5f * x)), 1.5f);
  EXPECT_EQ(corva__space_perlin(3, 2, 5), 0);  // zero at the lattice points
}

TEST_F(Scenes, PointerSmoothingCapsGapsAndStillFramesDoNotLean) {
  // Both values lie outside -1 to 1; the checks below expect smoothing towards 1 and -1.
  corva_space_pointer(3, -2);
  corva_space_draw_far(draw_, nullptr, 0, 0, 4, 4, 0, 0, 0);  // a still frame
  float x, y;
  EXPECT_TRUE(corva__space_smoothed(&x, &y));
  // Starting from 1 shows that lean really writes its outputs, since a still frame must give 0.
  float dx = 1, dy = 1;
  corva_space_lean(&dx, &dy, 1, 1);
  EXPECT_EQ(dx, 0);
  corva_space_draw_far(draw_, nullptr, 0, 0, 4, 4, 0, 0, 10);
  corva_space_draw_far(draw_, nullptr, 0, 0, 4, 4, 0, 0, 12);  // a 2 s gap
  corva__space_smoothed(&x, &y);
  // One 60 Hz frame closes k = 1 - exp(-1/12), about 0.08, of the remaining distance, and two
  // close about 0.154. Without the cap, the 2 s gap alone would count as 120 frames and carry x
  // almost to 1.
  const float k = 1 - std::exp(-1.0f / 12);
  const float after_two = k + (1 - k) * k;  // two 60 Hz frames' worth from 0 towards 1
  EXPECT_NEAR(x, after_two, 1e-5);
  EXPECT_NEAR(y, -after_two, 1e-5);
  corva_space_lean(&dx, &dy, 1, 1);
  EXPECT_NEAR(dx, -46 * after_two, 1e-3);
  // The pointer outlives the test, so it goes back to the centre for those that follow.
  corva_space_pointer(0, 0);
}

TEST_F(Scenes, StarsWrapWithTheDrift) {
  static CorvaStar stars[kCorvaStars];
  corva_starfield_init(stars);
  corva_space_draw_far(draw_, nullptr, 0, 0, 4, 4, 0, 0, 0);  // still: no lean
  const auto a = Draw([&] { corva_space_draw_stars(draw_, stars, 0, 0, 300, 200, 0, 0, 1); });
  const auto b = Draw([&] { corva_space_draw_stars(draw_, stars, 0, 0, 300, 200, 4, 0, 1); });  // 4 × 0.25 = 1 turn
  ASSERT_EQ(a.size(), (size_t)kCorvaStars);
  // Only the first 90 stars have depth 0.25 and make a whole turn. At depth 0.88 a drift of 4 is
  // 3.52 turns, which ends elsewhere, so the rest are not compared.
  for (size_t i = 0; i < 90; i++) EXPECT_NEAR(a[i].v[0], b[i].v[0], 1e-3) << i;  // the far layer came round
  for (const auto& r : a) {
    EXPECT_GE(r.v[0], 0);
    EXPECT_LT(r.v[0], 300);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Space: far and near layers
// ---------------------------------------------------------------------------------------------

TEST_F(Scenes, FarLayerGridRepeatsAndGalaxiesComeRoundWithThePan) {
  corva_space_draw_far(draw_, nullptr, 0, 0, 4, 4, 0, 0, 0);
  const auto still = Draw([&] { corva_space_draw_far(draw_, nullptr, 0, 0, 300, 200, 0, 0, 0); });
  int cells = 0;
  float widest = 0;
  // A top-row cell is a four-point quad whose first point has y = 0; its width is the second
  // point's x less the first's.
  for (const auto& r : still)
    if (r.op == CORVA_OP_QUAD && r.count == 4 && points_[(size_t)r.first * 2 + 1] == 0) {
      cells++;
      widest = std::fmax(widest, points_[(size_t)r.first * 2 + 2] - points_[(size_t)r.first * 2]);
    }
  EXPECT_LE(cells, 10);  // ten columns of 30 points on the top row
  // The top row may have no cells at all, and then widest is still 0 and there is nothing to
  // measure.
  if (cells) {
    EXPECT_FLOAT_EQ(widest, 30);
  }
  const auto again = Draw([&] { corva_space_draw_far(draw_, nullptr, 0, 0, 300, 200, 0, 0, 0); });
  EXPECT_EQ(Numbers(still), Numbers(again));
  // Galaxies alone (no nebula: its grid moves with the pan too) come back after 1 / 0.012 of pan.
  auto galaxy_points = [&](float pan) {
    std::vector<float> out;
    for (const auto& r : Draw([&] { corva_space_draw_far(draw_, nullptr, 0, 0, 300, 200, pan, 0, 0); }))
      if (r.op == CORVA_OP_DIAMOND) out.insert(out.end(), {r.v[0], r.v[1]});
    return out;
  };
  // The period is 1 / 0.012, about 83.3 units of pan.
  const auto p0 = galaxy_points(0), p1 = galaxy_points(1 / 0.012f);
  ASSERT_EQ(p0.size(), p1.size());
  // Without this, two empty lists would match and the loop would check nothing.
  ASSERT_FALSE(p0.empty());
  for (size_t i = 0; i < p0.size(); i++) EXPECT_NEAR(p0[i], p1[i], 0.05f) << i;
}

TEST_F(Scenes, NearLayerPlacementsArePureAndTheFieldSpawnsAndPauses) {
  // The meteor field is shared by all tests, so it is cleared first; the spawn counts below start
  // from 0.
  corva__space_field_reset();
  corva_space_draw_far(draw_, nullptr, 0, 0, 4, 4, 0, 0, 0);
  const auto a = Numbers(Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0.3f, 0, 0); }));
  const auto b = Numbers(Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0.3f, 0, 0); }));
  EXPECT_EQ(a, b);
  int meteors, debris, flashes, spawns;
  corva__space_field_counts(&meteors, &debris, &flashes, &spawns);
  EXPECT_EQ(spawns, 0);  // a still frame steps nothing
  // This frame only gives the field a time to measure from; the next, 1/60 s later, is the first
  // that steps it.
  Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0, 0, 100); });
  Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0, 0, 100 + 1.0 / 60); });
  corva__space_field_counts(&meteors, nullptr, nullptr, &spawns);
  EXPECT_EQ(spawns, 1);  // the first stepped frame spawns
  EXPECT_EQ(meteors, 1);
  // 0.3 s since the last frame is treated as a pause: the field does not catch up on the missed
  // time.
  Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0, 0, 100 + 0.3 + 1.0 / 60); });  // a gap
  corva__space_field_counts(nullptr, nullptr, nullptr, &spawns);
  EXPECT_EQ(spawns, 1);
  // Hours of frames: spawns come 2.5 to 6.5 s apart and never more than three fly.
  double t = 100.4;
  int most = 0;
  // 2400 frames at 60 Hz make 40 s of flight. The meteor count is read after every frame because
  // it rises and falls, while spawns is a running total.
  for (int i = 0; i < 60 * 40; i++, t += 1.0 / 60) {
    Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0, 0, t); });
    corva__space_field_counts(&meteors, nullptr, nullptr, nullptr);
    most = std::max(most, meteors);
  }
  corva__space_field_counts(nullptr, nullptr, nullptr, &spawns);
  EXPECT_LE(most, 3);
  // Both bounds include the spawn made before the loop. The lower is 1 + 5 = 6, as 40 / 7 is an
  // integer division; the upper is 1 + 16 + 1 = 18.
  EXPECT_GE(spawns, 1 + 40 / 7);
  EXPECT_LE(spawns, 1 + 40 / 2.5 + 1);
}

TEST_F(Scenes, AMeteorIntoARockSmashesItIntoDebrisAndAFlash) {
  corva__space_field_reset();
  const double t0 = 500;
  Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0, 0, t0); });
  int target = -1;
  float rx = 0, ry = 0, rr = 0;
  // Takes the first rock that is present and whose centre lies well inside the 640-wide view, away
  // from the sides.
  for (int i = 0; i < 16 && target < 0; i++)
    if (corva__space_rock(i, &rx, &ry, &rr) && rx > 40 && rx < 600) target = i;
  ASSERT_GE(target, 0);
  // The meteor starts one point outside the rock's left edge at the same height, so the hit does
  // not depend on a flight path or on a random spawn.
  ASSERT_TRUE(corva__space_meteor(rx - rr - 1, ry, 0, 0));  // within reach already: the next step hits
  Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0, 0, t0 + 1.0 / 120); });
  int debris, flashes;
  corva__space_field_counts(nullptr, &debris, &flashes, nullptr);
  EXPECT_FALSE(corva__space_rock(target, nullptr, nullptr, nullptr));
  EXPECT_EQ(debris, 7);
  EXPECT_EQ(flashes, 1);
  // The flash is aged in 1/60 s steps up to about 0.62 s. One jump of that length would count as a
  // pause, as in the test above, and would not age it.
  for (double t = t0 + 1.0 / 60; t < t0 + 0.62; t += 1.0 / 60)
    Draw([&] { corva_space_draw_near(draw_, nullptr, 0, 0, 640, 400, 0, 0, t); });
  corva__space_field_counts(nullptr, nullptr, &flashes, nullptr);
  EXPECT_EQ(flashes, 0);
  corva__space_field_reset();
}

}  // namespace
