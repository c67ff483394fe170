// hask_spectrum: the live spectrum's rows, the FFT and the clip spectrogram.
#include "hask_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kDecay = 0.9993f;      // followers, per tick
constexpr float kFollowerFloor = 0.0004f;
constexpr int kClipFft = 1024;

void follow(float* follower, float value) {
  if (value > *follower) {
    *follower = value;
  } else {
    *follower = std::max(kFollowerFloor, *follower * kDecay);
  }
}

// +4.5 dB an octave above 1 kHz, less below.
float tilt(float hz) { return std::pow(10.0f, 4.5f * std::log2(hz / 1000.0f) / 20.0f); }

// The largest magnitude of the bins a band covers: its edges in bins (n-point transform at
// `rate`), none past the last bin `bins` - 1.
float band_peak(const float* mag, int bins, int n, double lo_hz, double hi_hz, double rate) {
  const int lo = (int)(lo_hz * n / rate);
  const int hi = (int)(hi_hz * n / rate);
  if (lo > bins - 1) return 0.0f;
  const int start = std::max(lo, 0);
  const int end = std::min(std::max(hi, start + 1), bins);
  float m = 0.0f;
  for (int k = start; k < end; k++) m = std::max(m, mag[k]);
  return m;
}

float to_level(float v, float reference) {
  const float db = 20.0f * std::log10(std::max(0.00001f, v / reference));
  return std::clamp((db + 48.0f) / 48.0f, 0.0f, 1.0f);
}

}  // namespace

void fft_radix2(float* re, float* im, int n) {
  if (!re || !im || n < 2) return;
  for (int i = 1, j = 0; i < n; i++) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int len = 2; len <= n; len <<= 1) {
    const double angle = -kTwoPi / len;
    const float step_re = (float)std::cos(angle), step_im = (float)std::sin(angle);
    const int half = len / 2;
    for (int i = 0; i < n; i += len) {
      float w_re = 1.0f, w_im = 0.0f;
      for (int k = 0; k < half; k++) {
        const int a = i + k, b = a + half;
        const float t_re = w_re * re[b] - w_im * im[b];
        const float t_im = w_re * im[b] + w_im * re[b];
        re[b] = re[a] - t_re;
        im[b] = im[a] - t_im;
        re[a] += t_re;
        im[a] += t_im;
        const float next = w_re * step_re - w_im * step_im;
        w_im = w_re * step_im + w_im * step_re;
        w_re = next;
      }
    }
  }
}

void hask_spectrum_init(HaskSpectrum* s) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  for (int i = 0; i < kSpectrumFft; i++) s->window[i] = 0.5f * (1.0f - (float)std::cos(kTwoPi * i / (kSpectrumFft - 1)));
  s->rows_shown = 40;
  s->level_db = 0.0f;
  s->floor_db = -48.0f;
  s->peak = s->raw_peak = 0.01f;
}

void hask_spectrum_set_rows(HaskSpectrum* s, int rows) {
  if (!s) return;
  s->rows_shown = std::clamp(rows, 40, kSpectrumRows);
  s->filled = std::min(s->filled, s->rows_shown);
}

const float* hask_spectrum_newest(const HaskSpectrum* s) {
  if (!s || s->count == 0) return nullptr;
  return s->rows[(s->count - 1) % kSpectrumRows];
}

void hask_spectrum_tick(HaskSpectrum* s, const float* samples, int count, float rate) {
  if (!s || !samples || count < 1 || !(rate > 0.0f)) return;
  const int n = std::min(count, kSpectrumFft);
  for (int i = 0; i < n; i++) s->re[i] = samples[i] * s->window[i];
  std::fill(s->re + n, s->re + kSpectrumFft, 0.0f);
  std::fill(s->im, s->im + kSpectrumFft, 0.0f);
  fft_radix2(s->re, s->im, kSpectrumFft);
  for (int k = 0; k < kSpectrumFft / 2; k++)
    s->mag[k] = std::sqrt(s->re[k] * s->re[k] + s->im[k] * s->im[k]) / (float)kSpectrumFft;

  const double top = std::min((double)rate / 2.0, 20000.0);
  const double base = top / 20.0;
  float tilted[kSpectrumBands];
  float top_tilted = 0.0f, top_raw = 0.0f;
  for (int j = 0; j < kSpectrumBands; j++) {
    const double lo = 20.0 * std::pow(base, (double)j / kSpectrumBands);
    const double hi = 20.0 * std::pow(base, (double)(j + 1) / kSpectrumBands);
    const float raw = band_peak(s->mag, kSpectrumFft / 2, kSpectrumFft, lo, hi, rate);
    tilted[j] = raw * tilt((float)(20.0 * std::pow(base, (j + 0.5) / kSpectrumBands)));
    top_tilted = std::max(top_tilted, tilted[j]);
    top_raw = std::max(top_raw, raw);
  }
  follow(&s->peak, top_tilted);
  follow(&s->raw_peak, top_raw);
  s->level_db = 20.0f * std::log10(std::max(0.00001f, 4.0f * s->raw_peak));
  s->floor_db = s->level_db - 48.0f;
  float* row = s->rows[s->count % kSpectrumRows];
  const float reference = std::max(s->peak, kFollowerFloor);
  for (int j = 0; j < kSpectrumBands; j++) row[j] = to_level(tilted[j], reference);
  s->count++;
  if (s->filled < s->rows_shown) s->filled++;
}

int hask_clip_spectro(const float* stereo, int64_t frames, float* out, int columns, int bands, float rate) {
  if (columns <= 0 || bands <= 0 || !out) return -1;
  std::fill(out, out + (size_t)columns * (size_t)bands, 0.0f);
  if (!stereo || frames <= 0) return -1;
  const double r = rate > 1000.0f ? (double)rate : 48000.0;
  const double top = std::min(r / 2.0, 20000.0);
  const double base = top / 20.0;
  float window[kClipFft], re[kClipFft], im[kClipFft], mag[kClipFft / 2];
  for (int i = 0; i < kClipFft; i++) window[i] = 0.5f - 0.5f * (float)std::cos(kTwoPi * i / (kClipFft - 1));
  float largest = 0.000000001f;
  for (int m = 0; m < columns; m++) {
    int64_t start = (int64_t)(((double)m + 0.5) / columns * (double)frames) - kClipFft / 2;
    start = std::max<int64_t>(0, std::min<int64_t>(start, frames - kClipFft));
    for (int j = 0; j < kClipFft; j++) {
      const int64_t f = start + j;
      re[j] = f < frames ? (stereo[2 * f] + stereo[2 * f + 1]) * 0.5f * window[j] : 0.0f;
      im[j] = 0.0f;
    }
    fft_radix2(re, im, kClipFft);
    for (int k = 0; k < kClipFft / 2; k++) mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    for (int j = 0; j < bands; j++) {
      const double lo = 20.0 * std::pow(base, (double)j / bands);
      const double hi = 20.0 * std::pow(base, (double)(j + 1) / bands);
      const float v = band_peak(mag, kClipFft / 2, kClipFft, lo, hi, r) *
                      tilt((float)(20.0 * std::pow(base, (j + 0.5) / bands)));
      out[(size_t)m * bands + j] = v;
      largest = std::max(largest, v);
    }
  }
  for (size_t i = 0; i < (size_t)columns * (size_t)bands; i++) out[i] = to_level(out[i], largest);
  return 0;
}
