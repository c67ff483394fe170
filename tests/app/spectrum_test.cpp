// The live spectrum and the clip spectrogram: the FFT against a plain DFT, a tone peaking in the
// band its frequency maps to (at 48 and 32 kHz), a short block zero-padded without stretching the
// window, the followers' slow fall after silence, the rows the view may ask for, and the clip
// spectrogram's refusals and short clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "hask_spectrum.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::vector<float> tone(double hz, double rate, int n, float amp = 0.5f) {
  std::vector<float> v((size_t)n);
  for (int i = 0; i < n; i++) v[(size_t)i] = amp * (float)std::sin(kTwoPi * hz * i / rate);
  return v;
}

// The band a frequency falls in, as the rows map them: 20 base^(j/bands) up to the next edge.
int band_of(double hz, double rate, int bands) {
  const double base = std::min(rate / 2.0, 20000.0) / 20.0;
  return (int)std::floor(bands * std::log(hz / 20.0) / std::log(base));
}

int argmax(const float* v, int n) { return (int)(std::max_element(v, v + n) - v); }

TEST(Fft, MatchesAPlainDft) {
  constexpr int n = 64;
  float re[n], im[n];
  double ref_re[n], ref_im[n];
  for (int i = 0; i < n; i++) {
    re[i] = (float)std::sin(0.37 * i) + 0.25f * (float)(i % 5);
    im[i] = (float)std::cos(1.3 * i) * 0.5f;
  }
  for (int k = 0; k < n; k++) {
    ref_re[k] = ref_im[k] = 0;
    for (int t = 0; t < n; t++) {
      const double a = -kTwoPi * k * t / n;
      ref_re[k] += re[t] * std::cos(a) - im[t] * std::sin(a);
      ref_im[k] += re[t] * std::sin(a) + im[t] * std::cos(a);
    }
  }
  fft_radix2(re, im, n);
  for (int k = 0; k < n; k++) {
    EXPECT_NEAR(re[k], ref_re[k], 1e-3) << k;
    EXPECT_NEAR(im[k], ref_im[k], 1e-3) << k;
  }
  float one[1] = {3}, zero[1] = {0};
  fft_radix2(one, zero, 1);  // below two points: untouched
  EXPECT_EQ(one[0], 3);
}

class Spectrum : public ::testing::Test {
 protected:
  void SetUp() override { hask_spectrum_init(s_.get()); }
  std::unique_ptr<HaskSpectrum> s_ = std::make_unique<HaskSpectrum>();
};

// Where a band spans several bins (above about 400 Hz at 48 kHz, a bin being 5.9 Hz) the tone's
// bins land in its own band; lower down neighbouring bands split a tone's bins between them.
TEST_F(Spectrum, ATonePeaksInTheBandItsFrequencyMapsTo) {
  struct Case {
    double hz, rate;
  } cases[] = {{1000, 48000}, {440, 48000}, {5000, 44100}, {15000, 32000}};
  for (const Case& c : cases) {
    hask_spectrum_init(s_.get());
    const std::vector<float> v = tone(c.hz, c.rate, kSpectrumFft);
    hask_spectrum_tick(s_.get(), v.data(), (int)v.size(), (float)c.rate);
    const float* row = hask_spectrum_newest(s_.get());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(argmax(row, kSpectrumBands), band_of(c.hz, c.rate, kSpectrumBands)) << c.hz << " Hz at " << c.rate;
    EXPECT_FLOAT_EQ(row[argmax(row, kSpectrumBands)], 1.0f);  // the loudest band sits at the peak
  }
  EXPECT_EQ(band_of(1000, 48000, kSpectrumBands), 113);
}

TEST_F(Spectrum, TheTopBandEndsAtHalfTheRateBelowFortyKilohertz) {
  // At 32 kHz a 15.9 kHz tone is in the top band; at 48 kHz it is well inside the scale.
  const std::vector<float> v32 = tone(15900, 32000, kSpectrumFft);
  hask_spectrum_tick(s_.get(), v32.data(), (int)v32.size(), 32000);
  EXPECT_EQ(argmax(hask_spectrum_newest(s_.get()), kSpectrumBands), kSpectrumBands - 1);
  hask_spectrum_init(s_.get());
  const std::vector<float> v48 = tone(15900, 48000, kSpectrumFft);
  hask_spectrum_tick(s_.get(), v48.data(), (int)v48.size(), 48000);
  EXPECT_LT(argmax(hask_spectrum_newest(s_.get()), kSpectrumBands), kSpectrumBands - 5);
}

TEST_F(Spectrum, AShortBlockIsZeroPaddedNotStretched) {
  const std::vector<float> v = tone(3000, 48000, 100);
  std::vector<float> padded(kSpectrumFft, 0.0f);
  std::copy(v.begin(), v.end(), padded.begin());
  auto other = std::make_unique<HaskSpectrum>();
  hask_spectrum_init(other.get());
  hask_spectrum_tick(s_.get(), v.data(), 100, 48000);
  hask_spectrum_tick(other.get(), padded.data(), kSpectrumFft, 48000);
  for (int j = 0; j < kSpectrumBands; j++) EXPECT_FLOAT_EQ(s_->rows[0][j], other->rows[0][j]) << j;
  EXPECT_FLOAT_EQ(s_->level_db, other->level_db);
}

TEST_F(Spectrum, AfterSilenceRowsFallOnlyAsFastAsTheFollowers) {
  const std::vector<float> loud = tone(1000, 48000, kSpectrumFft);
  hask_spectrum_tick(s_.get(), loud.data(), kSpectrumFft, 48000);
  const float peak = s_->peak;
  EXPECT_GT(s_->level_db, -20.0f);
  EXPECT_FLOAT_EQ(s_->floor_db, s_->level_db - 48.0f);
  const std::vector<float> quiet = tone(1000, 48000, kSpectrumFft, 0.05f);  // 20 dB down
  for (int i = 0; i < 10; i++) hask_spectrum_tick(s_.get(), quiet.data(), kSpectrumFft, 48000);
  EXPECT_NEAR(s_->peak, peak * std::pow(0.9993f, 10.0f), peak * 1e-4f);
  const float* row = hask_spectrum_newest(s_.get());
  EXPECT_NEAR(row[113], (48.0f - 20.0f) / 48.0f, 0.01f);  // 20 dB under the remembered peak
  EXPECT_EQ(s_->count, 11u);
  EXPECT_EQ(s_->filled, 11);
  // Nothing for no samples or no rate.
  hask_spectrum_tick(s_.get(), quiet.data(), 0, 48000);
  hask_spectrum_tick(s_.get(), quiet.data(), 10, 0);
  EXPECT_EQ(s_->count, 11u);
}

TEST_F(Spectrum, RowsShownStayWithinFortyAndSevenHundredTwenty) {
  EXPECT_EQ(s_->rows_shown, 40);
  hask_spectrum_set_rows(s_.get(), 10);
  EXPECT_EQ(s_->rows_shown, 40);
  hask_spectrum_set_rows(s_.get(), 1000);
  EXPECT_EQ(s_->rows_shown, 720);
  const std::vector<float> v = tone(1000, 48000, 512);
  for (int i = 0; i < 60; i++) hask_spectrum_tick(s_.get(), v.data(), 512, 48000);
  EXPECT_EQ(s_->filled, 60);
  hask_spectrum_set_rows(s_.get(), 50);
  EXPECT_EQ(s_->filled, 50);
  for (int i = 0; i < 700; i++) hask_spectrum_tick(s_.get(), v.data(), 512, 48000);
  EXPECT_EQ(s_->filled, 50);
  EXPECT_EQ(hask_spectrum_newest(s_.get()), s_->rows[(760 - 1) % kSpectrumRows]);  // the ring wrapped
}

TEST(ClipSpectro, RefusesBadArgumentsAndHandlesShortClips) {
  std::vector<float> out(4 * 8, 7.0f);
  EXPECT_EQ(hask_clip_spectro(nullptr, 100, out.data(), 0, 8, 48000), -1);
  EXPECT_EQ(out[0], 7.0f);  // no size: untouched
  EXPECT_EQ(hask_clip_spectro(nullptr, 100, out.data(), 4, 8, 48000), -1);
  EXPECT_EQ(out[0], 0.0f);  // no samples: zeroed
  EXPECT_EQ(hask_clip_spectro(nullptr, 100, nullptr, 4, 8, 48000), -1);

  // 600 frames of a 2 kHz tone in both channels: every column reads the same first 1024 frames
  // (zero-padded), and the loudest band is 2 kHz's.
  const std::vector<float> mono = tone(2000, 48000, 600);
  std::vector<float> stereo(1200);
  for (int i = 0; i < 600; i++) stereo[2 * (size_t)i] = stereo[2 * (size_t)i + 1] = mono[(size_t)i];
  constexpr int kBands = 64;
  std::vector<float> gram(3 * kBands);
  ASSERT_EQ(hask_clip_spectro(stereo.data(), 600, gram.data(), 3, kBands, 48000), 0);
  for (int m = 0; m < 3; m++) {
    EXPECT_EQ(argmax(&gram[(size_t)m * kBands], kBands), band_of(2000, 48000, kBands)) << m;
    EXPECT_FLOAT_EQ(gram[(size_t)m * kBands + band_of(2000, 48000, kBands)], 1.0f);
    for (int j = 0; j < kBands; j++) EXPECT_FLOAT_EQ(gram[(size_t)m * kBands + j], gram[(size_t)j]);
  }
  // A rate of 1000 or below reads as 48 kHz.
  std::vector<float> again(3 * kBands);
  ASSERT_EQ(hask_clip_spectro(stereo.data(), 600, again.data(), 3, kBands, 0), 0);
  EXPECT_EQ(again, gram);
}

}  // namespace
