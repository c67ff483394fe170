// The biquad unit: every design, in float and in double, against the response it promises (its
// gain at DC, at Nyquist and at its corner or centre, the all-pass's phase), a slope-1 shelf at a
// gain deep enough to take A to 0, and the steps against each other: the block run and the stereo
// step give the mono step's bits, and the direct form I band-pass step realises the same filter as
// the transposed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "corva_biquad.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The section's response at hz, from its stored coefficients.
std::complex<double> response(const float* c, double rate, double hz) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate), z2 = z1 * z1;
  const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
  return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

double gain_at(const float* c, double rate, double hz) { return std::abs(response(c, rate, hz)); }

enum class Kind { kLow, kHigh, kBand, kAll, kPeak, kLowShelf, kHighShelf };

struct Case {
  const char* name;
  Kind kind;
  bool in_float;  // designed in float, else in double
  double rate, hz;
  double shape;  // Q, or the shelf's slope term
  double db;
  double dc, nyquist, corner;  // wanted gains, linear
};

template <class T>
void design(const Case& k, float* c) {
  const T rate = (T)k.rate, hz = (T)k.hz, shape = (T)k.shape, db = (T)k.db;
  switch (k.kind) {
    case Kind::kLow: corva_biquad_lowpass<T>(c, rate, hz, shape); break;
    case Kind::kHigh: corva_biquad_highpass<T>(c, rate, hz, shape); break;
    case Kind::kBand: corva_biquad_bandpass<T>(c, rate, hz, shape); break;
    case Kind::kAll: corva_biquad_allpass<T>(c, rate, hz, shape); break;
    case Kind::kPeak: corva_biquad_peak<T>(c, rate, hz, shape, db); break;
    case Kind::kLowShelf: corva_biquad_low_shelf<T>(c, rate, hz, db, shape); break;
    case Kind::kHighShelf: corva_biquad_high_shelf<T>(c, rate, hz, db, shape); break;
  }
}

double db_gain(double db) { return std::pow(10.0, db / 20.0); }

TEST(Biquad, EachDesignMeetsItsResponse) {
  const double q = 0.7071, slope07 = 3.0 / 7.0, slope1 = kCorvaShelfSlope1;
  const double g6 = db_gain(6), gm9 = db_gain(-9), g12 = db_gain(12), gm4 = db_gain(-4.5);
  // At the corner a low- or high-pass passes Q, a shelf half its gain in dB.
  const Case cases[] = {
      {"low-pass, double", Kind::kLow, false, 48000, 1000, q, 0, 1, 0, q},
      {"low-pass, float", Kind::kLow, true, 48000, 1000, q, 0, 1, 0, q},
      {"low-pass, high Q", Kind::kLow, false, 44100, 3000, 2.5, 0, 1, 0, 2.5},
      {"high-pass, double", Kind::kHigh, false, 48000, 1000, q, 0, 0, 1, q},
      {"high-pass, float", Kind::kHigh, true, 96000, 2000, q, 0, 0, 1, q},
      {"band-pass, double", Kind::kBand, false, 48000, 900, 1.5, 0, 0, 0, 1},
      {"band-pass, broad", Kind::kBand, false, 44100, 5000, 0.3, 0, 0, 0, 1},
      {"all-pass, double", Kind::kAll, false, 48000, 2500, q, 0, 1, 1, 1},
      {"all-pass, float", Kind::kAll, true, 48000, 250, q, 0, 1, 1, 1},
      {"peak boost, double", Kind::kPeak, false, 48000, 1000, 1.0, 6, 1, 1, g6},
      {"peak cut, float", Kind::kPeak, true, 44100, 3500, 0.8, -9, 1, 1, gm9},
      {"low shelf slope 1, double", Kind::kLowShelf, false, 48000, 1000, slope1, 6, g6, 1, std::sqrt(g6)},
      {"low shelf slope 1, cut", Kind::kLowShelf, false, 96000, 2000, slope1, -9, gm9, 1, std::sqrt(gm9)},
      {"high shelf slope 1, double", Kind::kHighShelf, false, 48000, 3000, slope1, 12, 1, g12, std::sqrt(g12)},
      {"low shelf slope 0.7, float", Kind::kLowShelf, true, 48000, 1000, slope07, -4.5, gm4, 1, std::sqrt(gm4)},
      {"high shelf slope 0.7, float", Kind::kHighShelf, true, 44100, 3000, slope07, 6, 1, g6, std::sqrt(g6)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    float c[kCorvaBiquadCoefs] = {};
    if (k.in_float)
      design<float>(k, c);
    else
      design<double>(k, c);
    for (float v : c) ASSERT_TRUE(std::isfinite(v));
    const double tol = k.in_float ? 2e-3 : 1e-4;
    EXPECT_NEAR(k.dc, gain_at(c, k.rate, 0.0), tol * std::max(1.0, k.dc));
    EXPECT_NEAR(k.nyquist, gain_at(c, k.rate, k.rate / 2), tol * std::max(1.0, k.nyquist));
    EXPECT_NEAR(k.corner, gain_at(c, k.rate, k.hz), tol * std::max(1.0, k.corner));
    if (k.kind == Kind::kAll) {  // half a turn at its corner, flat everywhere
      EXPECT_NEAR(kPi, std::fabs(std::arg(response(c, k.rate, k.hz))), 1e-3);
      for (double hz = 20; hz < k.rate / 2; hz *= 1.5) EXPECT_NEAR(1.0, gain_at(c, k.rate, hz), 1e-3) << hz;
    }
    if (k.kind == Kind::kBand) {  // its b1 is 0, so the direct form I step may leave the term out
      EXPECT_EQ(0.0f, c[1]);
    }
  }
}

// A signal with every frequency in it, different on each side.
std::vector<float> noise(int n, uint32_t seed) {
  std::vector<float> x(n);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = (float)(seed >> 8) / 8388608.0f - 1.0f;
  }
  return x;
}

// At -20000 dB, A is 0 in double: the general slope term would be 0 x inf, but a slope-1 shelf
// keeps finite coefficients and mutes, as shelves written for slope 1 alone always have.
TEST(Biquad, ASlopeOneShelfWhoseGainUnderflowsMutesRatherThanTurningNaN) {
  for (bool high : {false, true}) {
    float c[kCorvaBiquadCoefs] = {};
    if (high)
      corva_biquad_high_shelf<double>(c, 48000, 3000, -20000, kCorvaShelfSlope1);
    else
      corva_biquad_low_shelf<double>(c, 48000, 200, -20000, kCorvaShelfSlope1);
    for (float v : c) ASSERT_TRUE(std::isfinite(v)) << high;
    std::vector<float> l = noise(256, 3), r = noise(256, 4);
    float s[2 * kCorvaBiquadStates] = {};
    corva_biquad_run(c, s, l.data(), r.data(), 256);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << high << " " << i;
  }
}

TEST(Biquad, TheBlockRunAndTheStereoStepGiveTheMonoStepsBits) {
  float c[kCorvaBiquadCoefs];
  corva_biquad_peak<double>(c, 48000, 700, 2.0, 9);
  const std::vector<float> l0 = noise(1000, 1), r0 = noise(1000, 2);

  // Each channel alone through the mono step.
  std::vector<float> want_l = l0, want_r = r0;
  float sl[kCorvaBiquadStates] = {}, sr[kCorvaBiquadStates] = {};
  for (size_t i = 0; i < l0.size(); ++i) {
    want_l[i] = corva_biquad_step(c, sl, want_l[i]);
    want_r[i] = corva_biquad_step(c, sr, want_r[i]);
  }

  // The block run, split anywhere: its states carry the recursion across blocks.
  for (int split : {0, 1, 333, 999, 1000}) {
    std::vector<float> l = l0, r = r0;
    float s[2 * kCorvaBiquadStates] = {};
    corva_biquad_run(c, s, l.data(), r.data(), split);
    corva_biquad_run(c, s, l.data() + split, r.data() + split, 1000 - split);
    EXPECT_EQ(want_l, l) << split;
    EXPECT_EQ(want_r, r) << split;
    EXPECT_EQ(sl[0], s[0]);
    EXPECT_EQ(sr[1], s[3]);
  }

  // The stereo step, frame by frame.
  std::vector<float> l = l0, r = r0;
  float s[2 * kCorvaBiquadStates] = {};
  for (size_t i = 0; i < l.size(); ++i) corva_biquad_step_stereo(c, s, &l[i], &r[i]);
  EXPECT_EQ(want_l, l);
  EXPECT_EQ(want_r, r);

  // Both planes one buffer: each frame is read before it is written, so it ends as the right side.
  std::vector<float> one = l0;
  float so[2 * kCorvaBiquadStates] = {};
  corva_biquad_run(c, so, one.data(), one.data(), (int)one.size());
  EXPECT_EQ(want_l, one);  // both states saw the same samples
}

TEST(Biquad, TheDirectFormOneBandPassIsTheSameFilter) {
  for (double q : {0.3, 1.5, 8.0}) {
    float c[kCorvaBiquadCoefs] = {};
    corva_biquad_bandpass<double>(c, 48000, 900, q);
    const std::vector<float> x = noise(4000, 7);
    CorvaBiquadDf1 d{};
    float s[kCorvaBiquadStates] = {};
    for (size_t i = 0; i < x.size(); ++i) {
      const float a = corva_biquad_df1_bandpass_step(&d, x[i], c[0], c[2], c[3], c[4]);
      const float b = corva_biquad_step(c, s, x[i]);
      ASSERT_NEAR(b, a, 1e-4f) << "q " << q << " frame " << i;
    }
    EXPECT_EQ(x.back(), d.x1);
    EXPECT_EQ(x[x.size() - 2], d.x2);
  }
}

}  // namespace
