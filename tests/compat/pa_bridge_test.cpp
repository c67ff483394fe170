// The bridge between an input clock and an output clock: it holds its fill under clock drift
// without running dry or flooding, resamples between nominal rates without changing pitch, and
// comes back after a flood or a starved drain. Simulated clocks, no devices.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hask_pa_internal.h"

namespace {

using hask_pa::Bridge;

constexpr double kPi = 3.14159265358979323846;

// Feeds a bridge from a clock at in_rate * (1 + drift) in blocks of in_block and drains it at
// out_rate in blocks of out_block, for seconds of simulated time. Calls check(output block,
// time) for each drained block.
template <typename Source, typename Check>
void run_clocks(Bridge* b, double in_rate, double drift, int in_block, double out_rate,
                int out_block, double seconds, Source source, Check check) {
  std::vector<float> in(2 * (size_t)in_block), out(2 * (size_t)out_block);
  const double in_period = in_block / (in_rate * (1 + drift));
  const double out_period = out_block / out_rate;
  double t_in = in_period, t_out = out_period;
  int64_t produced = 0;
  while (t_in < seconds || t_out < seconds) {
    if (t_in <= t_out) {
      for (int i = 0; i < in_block; i++) {
        const float v = source(produced + i);
        in[2 * i] = v;
        in[2 * i + 1] = -v;
      }
      produced += in_block;
      b->push(in.data(), in_block, t_in);
      t_in += in_period;
    } else {
      b->pull(out.data(), out_block, t_out);
      check(out, t_out);
      t_out += out_period;
    }
  }
}

class PaBridgeDrift : public ::testing::TestWithParam<double> {};

// After settling, the fill stays near its target, nothing runs dry or overflows, and the
// correction has found the clocks' real ratio.
TEST_P(PaBridgeDrift, HoldsTheFill) {
  const double drift = GetParam() * 1e-6;
  Bridge b;
  const int target = 256 + 256 + 64;
  ASSERT_TRUE(b.init(48000, 48000, 16384, target));
  int64_t under = -1, over = -1;
  int low = 1 << 30, high = 0;
  run_clocks(&b, 48000, drift, 256, 48000, 256, 300.0, [](int64_t) { return 0.1f; },
             [&](const std::vector<float>&, double t) {
               if (t < 60) return;
               if (under < 0) {
                 under = b.underruns();
                 over = b.overruns();
               }
               low = std::min(low, b.fill());
               high = std::max(high, b.fill());
             });
  EXPECT_EQ(b.underruns(), under);
  EXPECT_EQ(b.overruns(), over);
  EXPECT_GT(low, 0);
  EXPECT_LE(high, target + 1);
  EXPECT_NEAR(b.correction(), drift, 10e-6);
}

INSTANTIATE_TEST_SUITE_P(Clocks, PaBridgeDrift, ::testing::Values(-1000.0, -300.0, 0.0, 100.0, 300.0, 1000.0));

// Equal clocks: the output is the input delayed, no frame dropped or repeated (a ramp comes
// out as a ramp of step 1).
TEST(PaBridge, EqualClocksPassFramesThrough) {
  Bridge b;
  ASSERT_TRUE(b.init(44100, 44100, 8192, 600));
  float last = -1;
  int checked = 0;
  run_clocks(&b, 44100, 0, 128, 44100, 300, 5.0, [](int64_t i) { return (float)(i % 1000) * 1e-4f; },
             [&](const std::vector<float>& out, double t) {
               if (t < 0.5) return;
               for (size_t i = 0; i < out.size(); i += 2) {
                 // Away from the ramp's wrap, where the interpolator sees the jump.
                 const bool inside = last > 0.0005f && out[i] > 0.0005f && last < 0.0995f && out[i] < 0.0995f;
                 if (inside) {
                   EXPECT_NEAR(out[i] - last, 1e-4f, 1e-6f);
                   checked++;
                 }
                 EXPECT_FLOAT_EQ(out[i + 1], -out[i]);
                 last = out[i];
               }
             });
  EXPECT_GT(checked, 100000);
  EXPECT_EQ(b.underruns(), 0);
}

// Between nominal rates the pitch stays: a 1 kHz tone made at 48 kHz is still 1 kHz at 44.1.
TEST(PaBridge, ResamplesBetweenNominalRates) {
  Bridge b;
  ASSERT_TRUE(b.init(48000, 44100, 16384, 512 + 470 + 64));
  int crossings = 0;
  float prev = 0;
  double from = -1, to = 0;
  run_clocks(&b, 48000, 0, 512, 44100, 441, 12.0,
             [](int64_t i) { return (float)(0.5 * std::sin(2 * kPi * 1000.0 * (double)i / 48000)); },
             [&](const std::vector<float>& out, double t) {
               if (t < 2) return;
               if (from < 0) from = t;
               for (size_t i = 0; i < out.size(); i += 2) {
                 if ((prev < 0) != (out[i] < 0)) crossings++;
                 prev = out[i];
               }
               to = t;
             });
  const double hz = crossings / 2.0 / (to - from);
  EXPECT_NEAR(hz, 1000.0, 5.0);
  EXPECT_EQ(b.underruns(), 0);
}

TEST(PaBridge, FloodKeepsTheNewestAndDrySpellIsSilent) {
  Bridge b;
  ASSERT_TRUE(b.init(48000, 48000, 4096, 512));
  std::vector<float> block(2 * 256);
  for (int k = 0; k < 100; k++) {  // nobody drains: far more than fits
    for (int i = 0; i < 256; i++) block[2 * i] = block[2 * i + 1] = (float)(k * 256 + i);
    b.push(block.data(), 256, k * 0.005);
  }
  EXPECT_GT(b.overruns(), 0);
  EXPECT_LE(b.fill(), 4096);
  std::vector<float> out(2 * 256);
  b.pull(out.data(), 256, 1.0);
  EXPECT_GT(out[0], 99 * 256 - 4096);  // recent frames, not the oldest

  for (int k = 0; k < 40; k++) b.pull(out.data(), 256, 1.0);  // drained dry
  EXPECT_GT(b.underruns(), 0);
  b.pull(out.data(), 256, 1.0);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
