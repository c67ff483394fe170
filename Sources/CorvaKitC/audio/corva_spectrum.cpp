// corva_spectrum: the analyser, the FFT and the band pieces every spectrum shares.
#include "corva_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kDecay = 0.9993f;  // followers, per tick
constexpr float kFollowerFloor = 0.0004f;
constexpr double kSpan = 1000.0;   // the fixed bar scale: 20 Hz .. 20 kHz

// Jumps up to a louder value at once and sinks by 0.07% a tick otherwise, so halving takes about
// 990 ticks. The floor keeps it above zero, as it later serves as a divisor.
void follow(float* follower, float value) {
  if (value > *follower) {
    *follower = value;
  } else {
    *follower = std::max(kFollowerFloor, *follower * kDecay);
  }
}

}  // namespace

void corva_fft_radix2(float* re, float* im, int n) {
  if (!re || !im || n < 2) return;
  // Puts the input into bit-reversed order, with j counting in reversed bits. Swapping only when i
  // < j keeps a pair from being swapped back; for n = 8 the pairs are 1 and 4, 3 and 6.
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
        // The b half is written first because it needs the old values of the a half.
        re[b] = re[a] - t_re;
        im[b] = im[a] - t_im;
        re[a] += t_re;
        im[a] += t_im;
        // Held in a temporary because w_im below still needs the old w_re.
        const float next = w_re * step_re - w_im * step_im;
        w_im = w_re * step_im + w_im * step_re;
        w_re = next;
      }
    }
  }
}

void corva_spectrum_hann(float* window, int n) {
  for (int i = 0; i < n; i++) window[i] = 0.5f * (1.0f - (float)std::cos(kTwoPi * i / (n - 1)));
}

float corva_spectrum_band_peak(const float* mag, int bins, int n, double lo_hz, double hi_hz, double rate) {
  const int lo = (int)(lo_hz * n / rate);
  const int hi = (int)(hi_hz * n / rate);
  if (lo > bins - 1) return 0.0f;
  const int start = std::max(lo, 0);
  // A band narrower than a bin still reads one: at 48000 Hz with 8192 points, 20 to 20.7 Hz gives
  // lo = hi = 3 and reads bin 3. Neighbouring low bars can therefore share a bin.
  const int end = std::min(std::max(hi, start + 1), bins);
  float m = 0.0f;
  for (int k = start; k < end; k++) m = std::max(m, mag[k]);
  return m;
}

float corva_spectrum_tilt(float hz) { return std::pow(10.0f, 4.5f * std::log2(hz / 1000.0f) / 20.0f); }

float corva_spectrum_level(float v, float reference) {
  // The lower limit keeps silence out of the logarithm. A value equal to the reference gives 1,
  // one 24 dB below gives 0.5, and 48 dB or more below gives 0.
  const float db = 20.0f * std::log10(std::max(0.00001f, v / reference));
  return std::clamp((db + 48.0f) / 48.0f, 0.0f, 1.0f);
}

void corva_spectrum_row(const CorvaSpectrumWork& w, const float* samples, int count, float rate, float* out) {
  constexpr int N = kCorvaSpectrumFft, B = kCorvaSpectrumBars;
  const int n = std::min(count, N);
  for (int i = 0; i < n; i++) w.re[i] = samples[i] * w.window[i];
  std::fill(w.re + n, w.re + N, 0.0f);
  std::fill(w.im, w.im + N, 0.0f);
  corva_fft_radix2(w.re, w.im, N);
  for (int k = 0; k < N / 2; k++) w.mag[k] = std::sqrt(w.re[k] * w.re[k] + w.im[k] * w.im[k]) / (float)N;

  // Below a 40 kHz rate the scale ends at half the rate, so the bars divide a shorter range.
  const double top = std::min((double)rate / 2.0, 20000.0);
  const double base = top / 20.0;
  float top_tilted = 0.0f, top_raw = 0.0f;
  for (int j = 0; j < B; j++) {
    const double lo = 20.0 * std::pow(base, (double)j / B);
    const double hi = 20.0 * std::pow(base, (double)(j + 1) / B);
    const float raw = corva_spectrum_band_peak(w.mag, N / 2, N, lo, hi, rate);
    // out holds tilted magnitudes until the last loop turns them into levels, since the reference
    // is not known before the bands are done.
    out[j] = raw * corva_spectrum_tilt((float)(20.0 * std::pow(base, (j + 0.5) / B)));
    top_tilted = std::max(top_tilted, out[j]);
    top_raw = std::max(top_raw, raw);
  }
  follow(w.peak, top_tilted);
  // The dB level follows the untilted peak. Its factor of 4 maps a raw peak of 0.25 to 0 dB.
  follow(w.raw_peak, top_raw);
  *w.level_db = 20.0f * std::log10(std::max(0.00001f, 4.0f * *w.raw_peak));
  *w.floor_db = *w.level_db - 48.0f;
  // The follower has already taken in this block, so no bar exceeds the reference.
  const float reference = std::max(*w.peak, kFollowerFloor);
  for (int j = 0; j < B; j++) out[j] = corva_spectrum_level(out[j], reference);
}

void corva_spectrum_init(CorvaSpectrum* s) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  corva_spectrum_hann(s->window, kCorvaSpectrumFft);
  s->level_db = 0.0f;
  s->floor_db = -48.0f;
  s->peak = s->raw_peak = 0.01f;
}

void corva_spectrum_tick(CorvaSpectrum* s, const float* samples, int count, float rate) {
  if (!s || !samples || count < 1 || !(rate > 0.0f)) return;
  // The followers point into the record, which carries their decay from tick to tick.
  const CorvaSpectrumWork work{s->window, s->re, s->im, s->mag, &s->peak, &s->raw_peak, &s->level_db, &s->floor_db};
  corva_spectrum_row(work, samples, count, rate, s->bars);
  s->ticks++;
}

float corva_spectrum_bar_hz(int bar) {
  return (float)(20.0 * std::pow(kSpan, (bar + 0.5) / kCorvaSpectrumBars));
}

int corva_spectrum_bar_of(float hz) {
  if (!(hz > 0.0f)) return 0;
  const double b = std::floor(std::log((double)hz / 20.0) * kCorvaSpectrumBars / std::log(kSpan));
  // Clamped while still a double, so an infinite frequency gives bar 199 and the conversion stays
  // in range. 1000 Hz gives 113.
  return (int)std::clamp(b, 0.0, (double)(kCorvaSpectrumBars - 1));
}
