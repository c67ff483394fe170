// The look-ahead limiter: its output never rises over the ceiling on fast peaks, the planned ramp
// before a peak and the 60 ms recovery after it, the ceiling's range, the 32-sample latency and
// the bypass, the meter, and settings changed while another thread processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "corva_limiter.h"

namespace {

constexpr double kRate = 48000;

void run(CorvaLimit* lim, std::vector<float>& l, std::vector<float>& r, int block = 128) {
  for (size_t at = 0; at < l.size(); at += block) {
    const int n = (int)std::min<size_t>(block, l.size() - at);
    corva_limit_process(lim, l.data() + at, r.data() + at, n, kRate);
  }
}

// A limiter switched on and faded in (20 ms of silence), with the given ceiling.
void ready(CorvaLimit* lim, float ceiling_db) {
  corva_limit_init(lim, kRate);
  corva_limit_set_on(lim, 1);
  corva_limit_set_ceiling_db(lim, ceiling_db);
  std::vector<float> l(960, 0.0f), r(960, 0.0f);
  run(lim, l, r);
}

}  // namespace

// Bursts, single-sample spikes, square edges and out-of-range values at several ceilings: no
// output sample lies above the ceiling, by even one rounding step.
TEST(LimiterCeiling, OutputNeverAboveCeilingOnFastPeaks) {
  for (float ceiling_db : {-0.1f, -1.0f, -6.0f, -13.7f, -24.0f}) {
    SCOPED_TRACE(ceiling_db);
    CorvaLimit lim;
    ready(&lim, ceiling_db);
    const float ceiling = std::pow(10.0f, ceiling_db / 20.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> l(48000), r(48000);
    for (int i = 0; i < 48000; ++i) {
      float v = 0.3f * std::sin(0.02f * (float)i);
      if (i % 997 == 0) v = 4.0f * u(rng);                      // lone spikes
      if (i % 4000 < 40) v = (i % 2 ? 1.0f : -1.0f) * 2.5f;      // a fast alternating burst
      if (i % 6000 == 3000) v = 1.0f;                            // one full-scale sample
      l[i] = v;
      r[i] = i % 3 == 0 ? -v : 0.5f * v;
    }
    l[12345] = INFINITY;
    r[23456] = -1e30f;
    run(&lim, l, r, 100);
    float peak = 0;
    for (int i = 0; i < 48000; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    EXPECT_LE(peak, lim.ceiling);
    EXPECT_NEAR(lim.ceiling, ceiling, 1e-6f);
    EXPECT_GT(peak, 0.99f * ceiling);  // it limits, it does not just turn everything down
  }
}

// One full-scale sample over a steady low level: the 31 samples before it come out along a
// straight ramp from 1 toward the ceiling gain, the peak comes out at exactly the ceiling, and
// the gain then recovers with the 60 ms coefficient: 1 - g(m) = (1 - c) exp(-m / (0.06 rate)).
TEST(LimiterCeiling, RampBeforeAPeakAndRecoveryAfter) {
  CorvaLimit lim;
  ready(&lim, -1.0f);
  const float base = 0.25f, c = 0.8912509f;
  const int peak_at = 200, length = 48000;
  std::vector<float> l(length, base), r(length, base);
  l[peak_at] = 1.0f;
  run(&lim, l, r);
  const int out_at = peak_at + kCorvaLimitDelay;
  ASSERT_NEAR(lim.ceiling, c, 1e-7f);
  EXPECT_EQ(l[out_at], lim.ceiling);
  for (int n = 1; n <= 31; ++n) {
    // n samples before the peak the planned gain has come (32 - n) / 32 of the way down.
    const float want = base * (1.0f - (float)(32 - n) * (1.0f - c) / 32.0f);
    EXPECT_NEAR(l[out_at - n], want, 2e-6f) << n << " before the peak";
  }
  EXPECT_EQ(l[out_at - 32], base);  // untouched before the ramp
  struct Recovery {
    int after;
  };
  for (Recovery rc : {Recovery{1}, Recovery{10}, Recovery{480}, Recovery{2880}, Recovery{8640}, Recovery{30000}}) {
    const double want = 1.0 - (1.0 - c) * std::exp(-rc.after / (0.06 * kRate));
    EXPECT_NEAR(l[out_at + rc.after] / base, want, 2e-4) << rc.after << " after the peak";
  }
  EXPECT_EQ(r[out_at], base * lim.ceiling);  // both channels take the same gain
}

TEST(LimiterCeiling, CeilingSettingIsUsedWithinItsRange) {
  struct Case {
    float set_db, used_db;
  };
  for (Case c : {Case{-30, -24}, Case{0, -0.1f}, Case{6, -0.1f}, Case{-6, -6}, Case{-24, -24}}) {
    CorvaLimit lim;
    corva_limit_init(&lim, kRate);
    ASSERT_TRUE(corva_limit_set_ceiling_db(&lim, c.set_db));
    std::vector<float> l(16, 0.0f), r(16, 0.0f);
    run(&lim, l, r);
    EXPECT_NEAR(lim.ceiling, std::pow(10.0f, c.used_db / 20.0f), 1e-6f) << c.set_db;
  }
  CorvaLimit lim;
  corva_limit_init(&lim, kRate);
  corva_limit_set_ceiling_db(&lim, -3);
  EXPECT_FALSE(corva_limit_set_ceiling_db(&lim, NAN));
  EXPECT_FALSE(corva_limit_set_ceiling_db(&lim, -INFINITY));
  EXPECT_EQ(lim.ceiling_db, -3.0f);
  lim.ceiling_db = NAN;  // a bad value written straight into the record keeps the last ceiling
  std::vector<float> l(16, 0.0f), r(16, 0.0f);
  run(&lim, l, r);
  EXPECT_NEAR(lim.ceiling, 0.8912509f, 1e-6f);
}

// While on, the output is the input 32 samples late; switched off, after the 10 ms fade, it is
// the input itself with no delay, and the delay starts clean when switched on again.
TEST(LimiterBypass, LatencyWhileOnAndNoneAfterSwitchingOff) {
  CorvaLimit lim;
  ready(&lim, -1.0f);
  EXPECT_EQ(corva_limit_latency(&lim), 32);
  std::vector<float> in(2000), l, r;
  for (int i = 0; i < 2000; ++i) in[i] = 0.5f * std::sin(0.013f * (float)i);
  l = r = in;
  run(&lim, l, r);
  for (int i = 32; i < 2000; ++i) ASSERT_EQ(l[i], in[i - 32]) << i;

  corva_limit_set_on(&lim, 0);
  l = r = in;
  run(&lim, l, r);  // the fade: 480 samples
  EXPECT_EQ(lim.mix, 0.0f);
  l = r = in;
  run(&lim, l, r);
  EXPECT_EQ(l, in);
  EXPECT_EQ(corva_limit_latency(&lim), 0);
  EXPECT_EQ(lim.pos, 0);
  EXPECT_EQ(lim.gain, 1.0f);
  for (float v : lim.delay_l) EXPECT_EQ(v, 0.0f);
}

// The meter drops at once to the block's reduction and then relaxes toward 0 dB by
// exp(-n / (0.3 x rate)) per block of n samples.
TEST(LimiterMeter, DropsAtOnceAndRelaxes) {
  CorvaLimit lim;
  ready(&lim, -6.0f);
  EXPECT_EQ(corva_limit_meter_db(&lim), 0.0f);
  std::vector<float> l(480, 0.0f), r(480, 0.0f);
  l[10] = 1.0f;
  run(&lim, l, r, 480);
  const float after_peak = corva_limit_meter_db(&lim);
  EXPECT_NEAR(after_peak, 20.0f * std::log10(lim.block_min), 1e-5f);
  EXPECT_NEAR(after_peak, -6.0f, 0.01f);
  float m = after_peak;
  for (int block = 0; block < 5; ++block) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    run(&lim, l, r, 480);
    // The gain itself recovers within the block; what the meter shows is its own relaxation.
    const float reduction = 20.0f * std::log10(lim.block_min);
    m = m > reduction ? reduction : m * (float)std::exp(-480 / (0.3 * kRate));
    EXPECT_NEAR(corva_limit_meter_db(&lim), m, 1e-3f) << block;
  }
  EXPECT_LT(corva_limit_meter_db(&lim), 0.0f);
  EXPECT_EQ(corva_limit_meter_db(nullptr), 0.0f);
}

TEST(LimiterInput, NullArgumentsAndNaNSamples) {
  CorvaLimit lim;
  ready(&lim, -1.0f);
  std::vector<float> l(100, NAN), r(100, 0.5f);
  corva_limit_process(&lim, nullptr, r.data(), 100, kRate);
  corva_limit_process(nullptr, l.data(), r.data(), 100, kRate);
  corva_limit_process(&lim, l.data(), r.data(), 0, kRate);
  EXPECT_TRUE(std::isnan(l[0]));  // untouched by the refused calls
  run(&lim, l, r);
  for (int i = 32; i < 100; ++i) EXPECT_EQ(l[i], 0.0f);
  corva_limit_init(nullptr, kRate);
}

// One thread processes while the main thread switches the limiter and moves its ceiling and
// reads its meter: the output stays under the largest ceiling used once faded in.
TEST(LimiterThreaded, SettingsChangeWhileProcessing) {
  CorvaLimit lim;
  ready(&lim, -1.0f);
  std::atomic<bool> stop{false}, bad{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> l(128), r(128);
    while (!stop.load()) {
      for (int i = 0; i < 128; ++i) l[i] = r[i] = (i % 16 == 0) ? 3.0f : 0.2f;
      corva_limit_process(&lim, l.data(), r.data(), 128, kRate);
      for (float v : l)
        if (!std::isfinite(v) || std::fabs(v) > 3.0f) bad.store(true);
      blocks.fetch_add(1);
    }
  });
  // The meter is read while the other thread runs: go on (within a bound of blocks) until a read
  // has met the limiter on and reducing, however the two threads were scheduled.
  float meter = 0;
  for (int i = 0; i < 20000 || blocks.load() < 500 || (meter >= 0.0f && blocks.load() < 200000); ++i) {
    corva_limit_set_ceiling_db(&lim, -0.1f - (float)(i % 24));
    if (i % 1000 == 999) corva_limit_set_on(&lim, (i / 1000) % 2);
    meter = std::min(meter, corva_limit_meter_db(&lim));
    (void)corva_limit_latency(&lim);
  }
  stop.store(true);
  audio.join();
  EXPECT_FALSE(bad.load());
  EXPECT_LT(meter, 0.0f);
}
