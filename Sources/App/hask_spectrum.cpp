// hask_spectrum: the live spectrum's rows, the FFT and the clip spectrogram.
#include "hask_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_spectrum.h"

namespace {

// Turns samples into rows of band levels, live and for a whole clip, with the kit's window and
// transform. The live path keeps its state in HaskSpectrum: init must come first because it builds
// the window that each tick reads, and a tick fills the slot at count before advancing it, so
// newest finds a finished row. The clip path works from local buffers and touches no live record.
constexpr int kClipFft = 1024;
static_assert(kSpectrumFft == kCorvaSpectrumFft && kSpectrumBands == kCorvaSpectrumBars,
              "the live rows are the kit analyser's bands");

}  // namespace

// The transform is the kit's: every spectrum of the program gives the same numbers.
void fft_radix2(float* re, float* im, int n) { corva_fft_radix2(re, im, n); }

void hask_spectrum_init(HaskSpectrum* s) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  corva_spectrum_hann(s->window, kSpectrumFft);
  s->rows_shown = 40;
  s->level_db = 0.0f;
  s->floor_db = -48.0f;
  s->peak = s->raw_peak = 0.01f;
}

void hask_spectrum_set_rows(HaskSpectrum* s, int rows) {
  if (!s) return;
  s->rows_shown = std::clamp(rows, 40, kSpectrumRows);
  // Growing the view leaves filled as it is; later ticks raise it by one row each.
  s->filled = std::min(s->filled, s->rows_shown);
}

const float* hask_spectrum_newest(const HaskSpectrum* s) {
  if (!s || s->count == 0) return nullptr;
  return s->rows[(s->count - 1) % kSpectrumRows];
}

void hask_spectrum_tick(HaskSpectrum* s, const float* samples, int count, float rate) {
  if (!s || !samples || count < 1 || !(rate > 0.0f)) return;
  const CorvaSpectrumWork work{s->window, s->re, s->im, s->mag, &s->peak, &s->raw_peak, &s->level_db, &s->floor_db};
  corva_spectrum_row(work, samples, count, rate, s->rows[s->count % kSpectrumRows]);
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
  corva_spectrum_hann(window, kClipFft);
  float largest = 0.000000001f;
  for (int m = 0; m < columns; m++) {
    int64_t start = (int64_t)(((double)m + 0.5) / columns * (double)frames) - kClipFft / 2;
    // Keeps the window inside the clip: with 48000 frames and 100 columns, column 0 centres on
    // frame 240, so its start of -272 becomes 0. A clip under 1024 frames also starts at 0 and is
    // zero-padded below.
    start = std::max<int64_t>(0, std::min<int64_t>(start, frames - kClipFft));
    for (int j = 0; j < kClipFft; j++) {
      const int64_t f = start + j;
      re[j] = f < frames ? (stereo[2 * f] + stereo[2 * f + 1]) * 0.5f * window[j] : 0.0f;
      im[j] = 0.0f;
    }
    fft_radix2(re, im, kClipFft);
    for (int k = 0; k < kClipFft / 2; k++) mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    for (int j = 0; j < bands; j++) {
      // Equal ratios per band: with top 20000, base is 1000, so three bands would meet at 200 and
      // 2000 Hz.
      const double lo = 20.0 * std::pow(base, (double)j / bands);
      const double hi = 20.0 * std::pow(base, (double)(j + 1) / bands);
      const float v = corva_spectrum_band_peak(mag, kClipFft / 2, kClipFft, lo, hi, r) *
                      corva_spectrum_tilt((float)(20.0 * std::pow(base, (j + 0.5) / bands)));
      out[(size_t)m * bands + j] = v;
      largest = std::max(largest, v);
    }
  }
  // A second pass, because the levels are relative to the clip's largest value, known only after
  // the last column.
  for (size_t i = 0; i < (size_t)columns * (size_t)bands; i++) out[i] = corva_spectrum_level(out[i], largest);
  return 0;
}
