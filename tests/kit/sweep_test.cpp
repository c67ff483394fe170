// The filter sweep: the position-to-cutoff map, the dead zone, the measured response against the
// analogue prototype the trapezoidal filter maps onto (with the wet share around the dead zone),
// the glide through the centre, the rate limit, bad input, and a position moved from another
// thread while one processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "corva_sweep.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void run(CorvaSweep* s, std::vector<float>& l, std::vector<float>& r, double rate, int block = 256) {
  for (size_t at = 0; at < l.size(); at += block) {
    const int n = (int)std::min<size_t>(block, l.size() - at);
    corva_sweep_process(s, l.data() + at, r.data() + at, n, rate);
  }
}

// A sweep at `pos` whose glide has arrived.
void settled(CorvaSweep* s, float pos, double rate) {
  corva_sweep_init(s, rate);
  corva_sweep_set_pos(s, pos);
  std::vector<float> l(40000, 0.0f), r(40000, 0.0f);
  run(s, l, r, rate);
  ASSERT_EQ(s->pos_now, std::clamp(pos, -1.0f, 1.0f));
}

// The trapezoidal state-variable filter is the bilinear map of 1 / (s^2 + k s + 1) with the
// cutoff prewarped: at frequency f, Omega = tan(pi f / rate) / tan(pi fc / rate).
double prototype_db(bool low, double f, double fc, double rate, double wet) {
  const double k = 1 / 1.1;
  const double o = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
  const std::complex<double> den(1 - o * o, k * o);
  const std::complex<double> h = (low ? 1.0 : -o * o) / den;
  return 20 * std::log10(std::abs((1 - wet) + wet * h));
}

double measured_db(const std::vector<float>& h, double f, double rate) {
  std::complex<double> sum = 0;
  for (size_t n = 0; n < h.size(); ++n) sum += (double)h[n] * std::polar(1.0, -2 * kPi * f * (double)n / rate);
  return 20 * std::log10(std::abs(sum));
}

}  // namespace

TEST(SweepMap, CutoffForEachPosition) {
  struct Case {
    float pos, hz;
  };
  const Case cases[] = {
      {0, 0},           {0.04f, 0},     {-0.04f, 0},        {0.03f, 0},       {NAN, 0},
      {-1, 60},         {1, 10000},     {-5, 60},           {7, 10000},       {-0.52f, 1095.445f},
      {0.52f, 447.214f}, {0.28f, 94.574f}, {-0.76f, 256.372f}, {0.0400001f, 20}, {-0.0400001f, 20000},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(corva_sweep_hz(c.pos), c.hz, c.hz * 2e-5f + 1e-3f) << c.pos;
  }
}

// Inside the dead zone a block passes bit for bit once the glide has arrived.
TEST(SweepMap, DeadZonePassesBlocksUntouched) {
  for (float pos : {0.0f, 0.04f, -0.04f}) {
    CorvaSweep s;
    settled(&s, pos, 48000);
    std::vector<float> l(512), r(512);
    for (int i = 0; i < 512; ++i) {
      l[i] = std::sin(0.3f * (float)i);
      r[i] = (i % 7) * 0.1f - 0.3f;
    }
    const std::vector<float> l0 = l, r0 = r;
    run(&s, l, r, 48000);
    EXPECT_EQ(l, l0) << pos;
    EXPECT_EQ(r, r0) << pos;
  }
}

// The measured response (impulse and DFT) matches the prototype: low-pass left of centre,
// high-pass right of it, and at 0.07 half the filter mixed with half the dry signal.
TEST(SweepResponse, MeasuredMagnitudeMatchesPrototype) {
  struct Case {
    float pos;
    double rate;
    bool low;
    double wet;
  };
  const Case cases[] = {
      {-1, 48000, true, 1}, {-0.52f, 48000, true, 1}, {-0.2f, 44100, true, 1},
      {1, 48000, false, 1}, {0.5f, 96000, false, 1},  {0.07f, 48000, false, 0.5},
      {-0.07f, 48000, true, 0.5},
  };
  const double freqs[] = {10, 30, 60, 120, 300, 1000, 3000, 6000, 10000, 15000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    CorvaSweep s;
    settled(&s, c.pos, c.rate);
    EXPECT_NEAR(s.wet, c.wet, 1e-4);
    std::vector<float> l(65536, 0.0f), r(65536, 0.0f);
    l[0] = r[0] = 1.0f;
    run(&s, l, r, c.rate);
    const double fc = corva_sweep_hz(c.pos);
    for (double f : freqs) {
      const double want = prototype_db(c.low, f, fc, c.rate, c.wet);
      if (want < -50) continue;
      EXPECT_NEAR(measured_db(l, f, c.rate), want, 0.05) << f << " Hz";
    }
  }
}

// At 16 kHz the 10 kHz high-pass is held at 0.49 x 16000 = 7840 Hz.
TEST(SweepResponse, CutoffLimitedBelowNyquist) {
  CorvaSweep s;
  settled(&s, 1, 16000);
  EXPECT_FLOAT_EQ(s.g, (float)std::tan(kPi * 7840 / 16000));
  settled(&s, -1, 16000);
  EXPECT_FLOAT_EQ(s.g, (float)std::tan(kPi * 60 / 16000));
}

// From -1 to +1 the position glides through the centre: the low-pass opens, the wet share fades
// out inside the dead zone (blocks there pass untouched), and the high-pass fades in from 20 Hz.
TEST(SweepGlide, JumpAcrossTheCentreGlidesThroughIt) {
  CorvaSweep s;
  settled(&s, -1, 48000);
  corva_sweep_set_pos(&s, 1);
  float last_pos = s.pos_now, last_g = s.g;
  bool opened = true, untouched_block = false;
  int blocks = 0;
  std::vector<float> l(32), r(32);
  while (s.pos_now != 1.0f && blocks < 5000) {
    for (int i = 0; i < 32; ++i) l[i] = r[i] = std::sin(0.1f * (float)(blocks * 32 + i));
    const std::vector<float> l0 = l;
    corva_sweep_process(&s, l.data(), r.data(), 32, 48000);
    ++blocks;
    EXPECT_GE(s.pos_now, last_pos);
    if (s.pos_now < -0.04f && s.g < last_g) opened = false;
    if (s.wet == 0.0f && l == l0) untouched_block = true;
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
    last_pos = s.pos_now;
    last_g = s.g;
  }
  EXPECT_TRUE(opened);
  EXPECT_TRUE(untouched_block);
  EXPECT_EQ(s.pos_now, 1.0f);
  EXPECT_EQ(s.wet, 1.0f);
  EXPECT_GT(blocks, 100);
}

TEST(SweepInput, NaNAndBadArguments) {
  CorvaSweep s;
  settled(&s, -0.5f, 48000);
  EXPECT_FALSE(corva_sweep_set_pos(&s, NAN));
  EXPECT_FALSE(corva_sweep_set_pos(&s, INFINITY));
  EXPECT_FALSE(corva_sweep_set_pos(nullptr, 0.5f));
  EXPECT_EQ(s.pos, -0.5f);
  std::vector<float> l(64, NAN), r(64, 0.25f);
  run(&s, l, r, 48000);
  std::vector<float> more(4096, 0.25f), more_r(4096, 0.25f);
  run(&s, more, more_r, 48000);
  for (float v : more) ASSERT_TRUE(std::isfinite(v));  // the NaN left nothing in the filter
  EXPECT_NEAR(more.back(), 0.25f, 1e-3f);                 // a low-pass passes DC
  corva_sweep_process(&s, nullptr, r.data(), 64, 48000);
  corva_sweep_process(&s, l.data(), r.data(), 0, 48000);
  corva_sweep_init(nullptr, 48000);
}

TEST(SweepThreaded, PositionMovesWhileProcessing) {
  CorvaSweep s;
  corva_sweep_init(&s, 48000);
  std::atomic<bool> stop{false}, bad{false};
  std::thread audio([&] {
    std::vector<float> l(128), r(128);
    int block = 0;
    while (!stop.load()) {
      for (int i = 0; i < 128; ++i) l[i] = r[i] = 0.5f * std::sin(0.07f * (float)(block * 128 + i));
      corva_sweep_process(&s, l.data(), r.data(), 128, 48000);
      for (float v : l)
        if (!std::isfinite(v) || std::fabs(v) > 4) bad.store(true);
      ++block;
    }
  });
  for (int i = 0; i < 20000; ++i) corva_sweep_set_pos(&s, std::sin(0.001f * (float)i) * 1.2f);
  stop.store(true);
  audio.join();
  EXPECT_FALSE(bad.load());
}
