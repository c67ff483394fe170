// The kit's spectrum analyser: its bar scale, a tone landing in its bar and agreeing with the
// application's live rows (one analysis serves both), and the ticks it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "corva_spectrum.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

TEST(SpectrumBars, BarOfAFrequency) {
  struct Case {
    float hz;
    int bar;
  };
  const Case cases[] = {{20, 0},     {20000, 199}, {632.5f, 100}, {1000, 113}, {0, 0},
                        {-100, 0},   {10, 0},      {1e6f, 199},   {19.99f, 0}, {21, 1}};
  for (const Case& c : cases) EXPECT_EQ(corva_spectrum_bar_of(c.hz), c.bar) << c.hz << " Hz";
}

TEST(SpectrumBars, CentreOfABar) {
  EXPECT_NEAR(corva_spectrum_bar_hz(0), 20.35, 0.01);
  EXPECT_NEAR(corva_spectrum_bar_hz(199), 19656.0, 5.0);
  // Every bar's centre maps back to the bar.
  for (int b = 0; b < kCorvaSpectrumBars; b++) EXPECT_EQ(corva_spectrum_bar_of(corva_spectrum_bar_hz(b)), b);
}

struct Analyser : ::testing::Test {
  std::unique_ptr<CorvaSpectrum> s = std::make_unique<CorvaSpectrum>();
  void SetUp() override { corva_spectrum_init(s.get()); }
  static std::vector<float> tone(double hz, double rate) {
    std::vector<float> v(kCorvaSpectrumFft);
    for (int i = 0; i < kCorvaSpectrumFft; i++) v[(size_t)i] = 0.5f * (float)std::sin(kTwoPi * hz * i / rate);
    return v;
  }
};

TEST_F(Analyser, StartsEmptyWithItsFollowers) {
  EXPECT_EQ(s->ticks, 0u);
  EXPECT_FLOAT_EQ(s->level_db, 0.0f);
  EXPECT_FLOAT_EQ(s->floor_db, -48.0f);
  EXPECT_FLOAT_EQ(s->peak, 0.01f);
  EXPECT_FLOAT_EQ(s->raw_peak, 0.01f);
  EXPECT_NEAR(s->window[kCorvaSpectrumFft / 2], 1.0f, 1e-4);
  EXPECT_FLOAT_EQ(s->window[0], 0.0f);
}

TEST_F(Analyser, ATonePeaksInItsBar) {
  struct Case {
    double hz;
  } cases[] = {{1000}, {3000}, {8000}};
  for (const Case& c : cases) {
    corva_spectrum_init(s.get());
    const std::vector<float> v = tone(c.hz, 48000);
    corva_spectrum_tick(s.get(), v.data(), (int)v.size(), 48000);
    EXPECT_EQ(s->ticks, 1u);
    const int top = (int)(std::max_element(s->bars, s->bars + kCorvaSpectrumBars) - s->bars);
    EXPECT_EQ(top, corva_spectrum_bar_of((float)c.hz)) << c.hz << " Hz";
    EXPECT_FLOAT_EQ(s->bars[top], 1.0f);
    // A 0.5 sine peaks at 0.25 of full scale in the window's transform: level near 20 log10(4 x 0.25 / 2).
    EXPECT_NEAR(s->level_db, -6.0f, 1.5f) << c.hz << " Hz";
    EXPECT_FLOAT_EQ(s->floor_db, s->level_db - 48.0f);
  }
}

TEST_F(Analyser, RefusedTicksChangeNothing) {
  const std::vector<float> v = tone(1000, 48000);
  corva_spectrum_tick(s.get(), v.data(), (int)v.size(), 48000);
  const std::vector<float> before(s->bars, s->bars + kCorvaSpectrumBars);
  const std::vector<float> loud = tone(5000, 48000);
  corva_spectrum_tick(s.get(), loud.data(), (int)loud.size(), 0.0f);
  corva_spectrum_tick(s.get(), loud.data(), (int)loud.size(), -48000.0f);
  corva_spectrum_tick(s.get(), loud.data(), 0, 48000);
  corva_spectrum_tick(s.get(), nullptr, 100, 48000);
  corva_spectrum_tick(nullptr, loud.data(), 100, 48000);
  EXPECT_EQ(s->ticks, 1u);
  EXPECT_EQ(std::vector<float>(s->bars, s->bars + kCorvaSpectrumBars), before);
}

TEST(Fft, ImpulseAndConstant) {
  // An impulse transforms to all ones; a constant to n at bin 0 and nothing else.
  constexpr int n = 16;
  float re[n] = {}, im[n] = {};
  re[0] = 1.0f;
  corva_fft_radix2(re, im, n);
  for (int k = 0; k < n; k++) {
    EXPECT_NEAR(re[k], 1.0f, 1e-6) << k;
    EXPECT_NEAR(im[k], 0.0f, 1e-6) << k;
  }
  std::fill(re, re + n, 1.0f);
  std::fill(im, im + n, 0.0f);
  corva_fft_radix2(re, im, n);
  EXPECT_NEAR(re[0], 16.0f, 1e-5);
  for (int k = 1; k < n; k++) EXPECT_NEAR(std::hypot(re[k], im[k]), 0.0f, 1e-5) << k;
  float one[1] = {3.0f}, zero[1] = {0.0f};
  corva_fft_radix2(one, zero, 1);  // below 2: untouched
  EXPECT_FLOAT_EQ(one[0], 3.0f);
}

}  // namespace
