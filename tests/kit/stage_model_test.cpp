// Tests of the stage's model: how source rows map onto the 200 bands, the push timing and ring,
// the beat clock, the weights and the column edges they give, the grid readout of row pairs, the
// shuffle and the hash. Test thread only; no drawer is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "corva_stage.h"

namespace {

// Drives the stage through plain function calls and checks each result against numbers worked out
// by hand. A pushed row goes through the bin-to-band map into the ring of one of two histories, 0
// or 1, and is read back by age, with 0 the newest. The weighing and grid tests then work on a
// history itself, and the edge, shuffle and hash tests need no stage at all. The fixture
// initialises a fresh stage for each test; tests that loop over cases initialise again, because
// histories and periods carry over from one push to the next.
struct StageFixture : ::testing::Test {
  std::unique_ptr<CorvaStage> owner = std::make_unique<CorvaStage>();
  CorvaStage* stage = owner.get();
  void SetUp() override { corva_stage_init(stage); }
  // A source row whose value at bin k is (k + 1) / 1000, so the band's value tells the bin.
  std::vector<float> ramp(int n) {
    std::vector<float> v((size_t)n);
    // Counting from 1 keeps bin 0 at 0.001, so a band that reads bin 0 differs from a band that
    // reads nothing and stays 0.
    for (int k = 0; k < n; k++) v[(size_t)k] = (float)(k + 1) / 1000.0f;
    return v;
  }
};

TEST_F(StageFixture, SourceLayoutsMapOntoTheBands) {
  struct Case {
    const char* what;
    int count;
    float lo, hi;
    int band;
    int bin;  // -1: the band reads nothing
  };
  // Bands are spaced by the logarithm of frequency, 200 over three decades. With 100 values two
  // bands share a bin, so bands 40 and 41 both read bin 20. Band 10 lies near 28 Hz and band 190
  // near 14 kHz, both outside a source of 1000 to 2000 Hz.
  const Case cases[] = {
      {"200 values over 20 Hz..20 kHz map one to one", 200, 20, 20000, 0, 0},
      {"", 200, 20, 20000, 137, 137},
      {"", 200, 20, 20000, 199, 199},
      {"a range 0..0 is taken as 20 Hz..20 kHz", 200, 0, 0, 73, 73},
      {"a reversed range likewise", 200, 500, 100, 150, 150},
      {"100 values: two bands share a bin", 100, 20, 20000, 41, 20},
      {"", 100, 20, 20000, 40, 20},
      {"a source above a band reads nothing", 50, 1000, 2000, 10, -1},
      {"a source below a band reads nothing", 50, 1000, 2000, 190, -1},
  };
  for (const Case& c : cases) {
    corva_stage_init(stage);
    const std::vector<float> v = ramp(c.count);
    corva_stage_push(stage, 0, v.data(), c.count, c.lo, c.hi, 1.0);
    const float* row = corva_stage_row(stage, 0, 0);
    ASSERT_NE(row, nullptr);
    const float want = c.bin < 0 ? 0.0f : v[(size_t)c.bin];
    EXPECT_FLOAT_EQ(row[c.band], want) << c.what << " band " << c.band;
  }
}

TEST_F(StageFixture, BandValueIsTheLargestOfItsBinsCappedAtOne) {
  // 2000 bins over the span: about ten per band; negative and huge values are clamped.
  std::vector<float> v(2000, -3.0f);
  // At about ten bins a band, bins 1000 and 1001 both fall in band 100. The value 0.4 comes first,
  // so taking the first bin would give 0.4, while the largest, 7, is cut to 1. Band 0 sees only -3
  // and is raised to 0.
  v[1000] = 0.4f;
  v[1001] = 7.0f;
  corva_stage_push(stage, 1, v.data(), 2000, 20, 20000, 0.5);
  const float* row = corva_stage_row(stage, 1, 0);
  ASSERT_NE(row, nullptr);
  EXPECT_FLOAT_EQ(row[100], 1.0f);
  EXPECT_FLOAT_EQ(row[0], 0.0f);
}

TEST_F(StageFixture, RejectedPushesChangeNothing) {
  const std::vector<float> v = ramp(200);
  // Histories are numbered 0 and 1, so 2 and -1 are both out of range. The last call passes a null
  // stage and has to return without touching memory.
  corva_stage_push(stage, 2, v.data(), 200, 20, 20000, 1.0);
  corva_stage_push(stage, -1, v.data(), 200, 20, 20000, 1.0);
  corva_stage_push(stage, 0, nullptr, 200, 20, 20000, 1.0);
  corva_stage_push(stage, 0, v.data(), 0, 20, 20000, 1.0);
  corva_stage_push(nullptr, 0, v.data(), 200, 20, 20000, 1.0);
  EXPECT_EQ(stage->hist[0].count, 0u);
  EXPECT_EQ(stage->hist[1].count, 0u);
}

TEST_F(StageFixture, PushPeriodFollowsOnlySaneGaps) {
  struct Case {
    const char* what;
    double gap;
    double period;
  };
  // A plausible gap is blended in rather than adopted: 0.1 s gives 0.0231 + 0.03 = 0.0531 s. Gaps
  // that are too short, too long or negative leave the starting period of 0.033 s as it is.
  const Case cases[] = {
      {"0.004 s is too close: unchanged", 0.004, 0.033},
      {"0.1 s moves it by 0.3 of the gap", 0.1, 0.7 * 0.033 + 0.3 * 0.1},
      {"0.5 s is a pause: unchanged", 0.5, 0.033},
      {"a clock going back: unchanged", -0.2, 0.033},
  };
  const std::vector<float> v = ramp(200);
  for (const Case& c : cases) {
    corva_stage_init(stage);
    corva_stage_push(stage, 0, v.data(), 200, 20, 20000, 10.0);
    EXPECT_DOUBLE_EQ(stage->hist[0].period, 0.033) << "the first push only starts the clock";
    corva_stage_push(stage, 0, v.data(), 200, 20, 20000, 10.0 + c.gap);
    EXPECT_NEAR(stage->hist[0].period, c.period, 1e-12) << c.what;
    // The time of the last push moves on even when its gap was refused, also backwards, so the
    // next gap is measured from the newest push and one bad time can't spoil later ones.
    EXPECT_DOUBLE_EQ(stage->hist[0].last_push, 10.0 + c.gap);
  }
}

TEST_F(StageFixture, RingHoldsTheLast96Rows) {
  std::vector<float> v(200);
  // One push more than the ring holds: the row of n = 0 drops out, age 0 reads n = 96 (0.96) and
  // age 95 reads n = 1 (0.01). The count goes on to 97 while the filled size stops at 96.
  for (int n = 0; n < 97; n++) {
    std::fill(v.begin(), v.end(), (float)n / 100.0f);
    corva_stage_push(stage, 0, v.data(), 200, 20, 20000, n * 0.033);
  }
  EXPECT_EQ(stage->hist[0].filled, 96);
  EXPECT_EQ(stage->hist[0].count, 97u);
  ASSERT_NE(corva_stage_row(stage, 0, 0), nullptr);
  EXPECT_FLOAT_EQ(corva_stage_row(stage, 0, 0)[5], 0.96f);
  EXPECT_FLOAT_EQ(corva_stage_row(stage, 0, 95)[5], 0.01f);
  EXPECT_EQ(corva_stage_row(stage, 0, 96), nullptr);
  EXPECT_EQ(corva_stage_row(stage, 0, -1), nullptr);
  EXPECT_EQ(corva_stage_row(stage, 3, 0), nullptr);
}

TEST_F(StageFixture, ClearingLibraryHistoryResetsTheSkyButKeepsTheMap) {
  const std::vector<float> v = ramp(100);
  corva_stage_push(stage, 1, v.data(), 100, 20, 20000, 1.0);
  // The sky's fields are set by hand to values other than zero, so that their reset by the clear
  // can be seen.
  stage->sky_pushed = 12;
  stage->sky_acc_n = 3;
  stage->sky_rows[2][4] = 0.5f;
  corva_stage_clear(stage, 1);
  EXPECT_EQ(stage->hist[1].count, 0u);
  EXPECT_EQ(stage->hist[1].filled, 0);
  EXPECT_DOUBLE_EQ(stage->hist[1].period, 0.033);
  EXPECT_EQ(stage->sky_pushed, 0u);
  EXPECT_EQ(stage->sky_acc_n, 0);
  EXPECT_FLOAT_EQ(stage->sky_rows[2][4], 0.0f);
  // The map depends on the source's layout and not on the rows, so it outlives them: its count is
  // still the 100 values of the push.
  EXPECT_EQ(stage->hist[1].map_count, 100);
  // Clearing the walls leaves the sky alone.
  stage->sky_pushed = 5;
  corva_stage_clear(stage, 0);
  EXPECT_EQ(stage->sky_pushed, 5u);
}

TEST_F(StageFixture, ReadyOnceLibraryHistoryHoldsFourRows) {
  const std::vector<float> v = ramp(200);
  for (int n = 0; n < 4; n++) {
    EXPECT_FALSE(corva_stage_ready(stage)) << n << " rows";
    // These pushes are a second apart, which the period treats as pauses, yet each still counts as
    // a row. The check before the push sees 0 to 3 rows.
    corva_stage_push(stage, 1, v.data(), 200, 20, 20000, n);
  }
  EXPECT_TRUE(corva_stage_ready(stage));
  EXPECT_FALSE(corva_stage_ready(nullptr));
}

TEST(StageClock, BeatPhaseAndPeriod) {
  struct Case {
    const char* what;
    double pos;
    float bpm;
    double zero;
    int64_t beat;
    double phase, period;
  };
  // Phase is in seconds, not a share of the beat: 2.3 s is 1.3 s after beat zero, which is beat 2
  // and 0.3 s. Before beat zero the division rounds down, so -0.8 s is beat -2 with phase 0.2,
  // never a negative phase. Without a tempo the given beat zero of 5 s is ignored.
  const Case cases[] = {
      {"no tempo: half-second beats from time 0", 1.2, 0, 5.0, 2, 0.2, 0.5},
      {"120 BPM from beat zero at 1 s", 2.3, 120, 1.0, 2, 0.3, 0.5},
      {"90 BPM", 10.0, 90, 0.0, 15, 0.0, 60.0 / 90},
      {"before beat zero the beat is negative", 0.2, 120, 1.0, -2, 0.2, 0.5},
      {"a negative tempo counts as none", 1.2, -60, 0.0, 2, 0.2, 0.5},
  };
  auto stage = std::make_unique<CorvaStage>();
  for (const Case& c : cases) {
    corva_stage_init(stage.get());
    corva_stage_set_clock(stage.get(), c.pos, c.bpm, c.zero);
    // Starting at -1, which no case expects, shows an output that was left unwritten.
    double phase = -1, period = -1;
    EXPECT_EQ(corva_stage_beat(stage.get(), &phase, &period), c.beat) << c.what;
    EXPECT_NEAR(phase, c.phase, 1e-9) << c.what;
    EXPECT_NEAR(period, c.period, 1e-9) << c.what;
  }
  double phase = -1, period = -1;
  // Even a null stage fills both outputs, with the same half-second period as a stage without a
  // tempo.
  EXPECT_EQ(corva_stage_beat(nullptr, &phase, &period), 0);
  EXPECT_DOUBLE_EQ(period, 0.5);
  EXPECT_DOUBLE_EQ(phase, 0.0);
}

TEST(StageEdges, EqualWeightsSplitEvenly) {
  struct Case {
    int first, end;
    int width;  // bands per column, 0: check the small-group rule instead
  };
  // Twenty columns need 21 edges, the last being the group's end. Sixty bands give three a column;
  // 78 and 55 don't divide evenly, so there just the minimum of one band is checked. The group
  // 0..10 has fewer bands than columns.
  const Case cases[] = {{0, 60, 3}, {67, 145, 0}, {145, 200, 0}, {10, 30, 1}, {0, 10, 0}};
  const std::vector<float> zero(200, 0.0f);
  for (const Case& c : cases) {
    int32_t e[21];
    corva_stage_edges(zero.data(), c.first, c.end, e);
    EXPECT_EQ(e[0], c.first);
    EXPECT_EQ(e[20], c.end);
    for (int k = 0; k < 20; k++) {
      if (c.width > 0) {
        EXPECT_EQ(e[k + 1] - e[k], c.width) << c.first << ".." << c.end << " column " << k;
      }
      const int n = c.end - c.first;
      // Groups wider than 20 keep at least one band a column; narrower ones split by integers.
      if (n > 20) {
        EXPECT_GE(e[k + 1] - e[k], 1);
      } else {
        // With ten bands the edges run 0, 0, 1, 1, 2, so every other column is empty and readers
        // must accept a column without bands.
        EXPECT_EQ(e[k], c.first + k * n / 20);
      }
    }
  }
}

TEST(StageEdges, LoudBandsGetNarrowColumns) {
  std::vector<float> w(200, 0.0f);
  for (int i = 20; i < 30; i++) w[(size_t)i] = 1.0f;  // a loud patch in a 60-band group
  int32_t e[21];
  // An even split would give three bands a column. Here the quiet bands before the patch share
  // columns of 9, 9 and 3, bands 21 to 34 get one each, and the rest share columns of 8, 9 and 8.
  corva_stage_edges(w.data(), 0, 60, e);
  // The patch carries about 72 % of the weight, more than its ten bands can take: every band of
  // it, and the few after it while the edges catch up, becomes a column of its own.
  const std::vector<int32_t> want = {0, 9, 18, 21, 22, 23, 24, 25, 26, 27, 28,
                                     29, 30, 31, 32, 33, 34, 35, 43, 52, 60};
  EXPECT_EQ(std::vector<int32_t>(e, e + 21), want);
}

TEST_F(StageFixture, WeighingFollowsTheNewestRowSlowly) {
  std::vector<float> v(200, 0.0f);
  v[100] = 0.64f;  // weight target sqrt(0.64) = 0.8
  v[101] = 0.01f;  // under 0.02: target 0
  corva_stage_push(stage, 0, v.data(), 200, 20, 20000, 1.0);
  CorvaStageHistory& h = stage->hist[0];
  // Seeded above its target of 0, so that the weight's fall can be checked as well as the other's
  // rise.
  h.weights[101] = 0.5f;
  corva_stage_weigh(&h, 10.0, nullptr);  // the first weighing only starts the clock
  EXPECT_FLOAT_EQ(h.weights[100], 0.0f);
  corva_stage_weigh(&h, 10.1, nullptr);
  // Each weighing covers the elapsed time over 90 s of the distance left to the target: 0.8 * 0.1
  // / 90 is about 0.0009.
  EXPECT_NEAR(h.weights[100], 0.8f * 0.1f / 90.0f, 1e-7);
  EXPECT_NEAR(h.weights[101], 0.5f - 0.5f * 0.1f / 90.0f, 1e-7);
  const float before = h.weights[100];
  corva_stage_weigh(&h, 20.0, nullptr);  // a long gap counts as 0.25 s
  EXPECT_NEAR(h.weights[100], before + (0.8f - before) * 0.25f / 90.0f, 1e-7);
  // The default splits fall at bands 67 and 145.
  EXPECT_EQ(h.edges[0][20], 67);
  // One group's end is the next one's start, so no band is skipped or shared between groups.
  EXPECT_EQ(h.edges[1][0], 67);
  EXPECT_EQ(h.edges[1][20], 145);
  EXPECT_EQ(h.edges[2][20], 200);
}

TEST(StageBands, FrequencyToBandBoundary) {
  struct Case {
    float hz;
    int band;
  };
  // 200 Hz is a third of the way up the three decades, 66.7 of 200, and rounds to 67. The result
  // is a boundary, so 200, one past the last band, is valid; frequencies outside the span are
  // clamped to 0 or 200.
  const Case cases[] = {{200, 67}, {3000, 145}, {20, 0}, {20000, 200}, {0, 0}, {-5, 0}, {5, 0}, {1e6f, 200},
                        {632.46f, 100}};
  for (const Case& c : cases) EXPECT_EQ(corva_stage_band_of_hz(c.hz), c.band) << c.hz << " Hz";
}

TEST_F(StageFixture, GridReadsFixedPairs) {
  std::vector<float> v(200, 0.0f);
  for (int n = 0; n < 5; n++) {  // rows 0..4: pairs (0,1), (2,3), (4)
    std::fill(v.begin(), v.end(), 0.0f);
    // Row n has a single peak at band 10n with a height of its own, so a grid value tells which
    // row it came from.
    v[(size_t)(n * 10)] = 0.1f * (float)(n + 1);
    corva_stage_push(stage, 0, v.data(), 200, 20, 20000, n * 0.03);
  }
  const std::vector<float> zero(200, 0.0f);
  int32_t e[21];
  corva_stage_edges(zero.data(), 0, 60, e);  // three bands a column
  float out[20];
  // Pairs are numbered by rows since the start, not by age, so pair 1 stays rows 2 and 3 as more
  // arrive. A column takes the larger of the two rows.
  ASSERT_TRUE(corva_stage_grid(&stage->hist[0], 1, e, out));
  EXPECT_FLOAT_EQ(out[20 / 3], 0.3f);  // row 2 put 0.3 at band 20
  EXPECT_FLOAT_EQ(out[10], 0.4f);      // row 3 put 0.4 at band 30
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  ASSERT_TRUE(corva_stage_grid(&stage->hist[0], 2, e, out));  // the newest pair holds one row
  EXPECT_FLOAT_EQ(out[13], 0.5f);
  // Pair 3 would be rows 6 and 7, not pushed yet: the call fails but still clears the output of
  // the previous result.
  EXPECT_FALSE(corva_stage_grid(&stage->hist[0], 3, e, out));
  for (float o : out) EXPECT_FLOAT_EQ(o, 0.0f);
  // Once row 0 has left the ring, pair 0 reads only row 1.
  for (int n = 5; n < 97; n++) corva_stage_push(stage, 0, zero.data(), 200, 20, 20000, n * 0.03);
  ASSERT_TRUE(corva_stage_grid(&stage->hist[0], 0, e, out));
  EXPECT_FLOAT_EQ(out[3], 0.2f);
  // Row 0 had put 0.1 at band 0, so a zero here shows that its overwritten slot was not read.
  EXPECT_FLOAT_EQ(out[0], 0.0f);
}

TEST(StageShuffle, DealsAPermutationFromTheSeed) {
  struct Case {
    uint32_t seed;
    int n;
    std::vector<int32_t> want;
  };
  const Case cases[] = {{0, 6, {0, 2, 5, 4, 1, 3}}, {7, 6, {4, 0, 1, 3, 2, 5}}, {9, 1, {0}}};
  for (const Case& c : cases) {
    // Filled with -1, which is no valid index, so an entry that was not dealt shows.
    std::vector<int32_t> v((size_t)c.n, -1);
    corva_stage_deal(c.seed, v.data(), c.n);
    EXPECT_EQ(v, c.want) << "seed " << c.seed;
  }
  std::vector<int32_t> v(36);
  corva_stage_deal(1, v.data(), 36);
  // The first four pin the order for this seed; the sorted copy then shows that each of 0 to 35
  // occurs exactly once.
  EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + 4), (std::vector<int32_t>{35, 1, 8, 5}));
  std::vector<int32_t> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int32_t> all(36);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all);
  int32_t untouched = 42;
  corva_stage_deal(3, &untouched, 0);
  EXPECT_EQ(untouched, 42);
}

TEST(StageHash, KnownValues) {
  // Input 0 hashes to exactly 0, so it gives no variation of its own.
  EXPECT_FLOAT_EQ(corva_stage_hash(0), 0.0f);
  EXPECT_NEAR(corva_stage_hash(1), 0.8303349, 1e-6);
  EXPECT_NEAR(corva_stage_hash(374761393), 0.4446784, 1e-6);
  EXPECT_NEAR(corva_stage_hash(12345), 0.9043870, 1e-6);
}

TEST(StageStyle, DefaultsMatchTheColourSlots) {
  CorvaStageStyle s;
  corva_stage_style_default(&s);
  // Colour parts are 8-bit values divided by 255: 0xc7 is 199, about 0.78.
  EXPECT_NEAR(s.corridor_top[1], 0xc7 / 255.0f, 1e-6);
  EXPECT_NEAR(s.spotlight[2], 0xd6 / 255.0f, 1e-6);
  EXPECT_FLOAT_EQ(s.floor[3], 1.0f);
  EXPECT_FLOAT_EQ(s.sky_alpha, 150.0f / 255.0f);
  EXPECT_FLOAT_EQ(s.split_hi_hz, 3000.0f);
  // Nothing is compared here; the call passes by returning.
  corva_stage_style_default(nullptr);
}

}  // namespace
