// hask_spectrum: the live spectrum — one row of 200 levels from 20 Hz to 20 kHz on a logarithmic
// scale per tick, from the newest input samples, kept in a ring of 720 rows for the waterfall and
// the stage's walls — with the radix-2 FFT it runs on, and the spectrogram of a whole clip for the
// library's session map. The live record is the main thread's; hask_clip_spectro runs on any
// thread with its own buffers.
#pragma once

#include <cstdint>

constexpr int kSpectrumRows = 720;
constexpr int kSpectrumBands = 200;
constexpr int kSpectrumFft = 8192;

struct HaskSpectrum {
  float rows[kSpectrumRows][kSpectrumBands];  // 0..1: 0 is 48 dB or more under the running peak
  uint64_t count;                             // rows written; the newest is (count - 1) mod 720
  int32_t filled;                             // rows valid for display, at most rows_shown
  int32_t rows_shown;                         // 40..720
  float level_db;                             // running input level, at least -100
  float floor_db;                             // level_db - 48
  float window[kSpectrumFft];                 // Hann
  float re[kSpectrumFft], im[kSpectrumFft];
  float mag[kSpectrumFft / 2];
  float peak;      // follower of the largest tilted band value
  float raw_peak;  // follower of the largest untilted band value
};

// Zeroes the record and builds the window; 40 rows shown, level 0 dB, floor -48 dB, followers 0.01.
void hask_spectrum_init(HaskSpectrum* s);
// Rows the view wants, clamped into 40..720; the valid rows are cut down to it.
void hask_spectrum_set_rows(HaskSpectrum* s, int rows);
// One row from the first min(count, 8192) samples at `rate` Hz; nothing for count < 1 or a rate
// not above 0.
void hask_spectrum_tick(HaskSpectrum* s, const float* samples, int count, float rate);
// The newest row, or null before the first tick.
const float* hask_spectrum_newest(const HaskSpectrum* s);

// In-place forward FFT of n complex values (n a power of two; nothing below 2), unscaled.
void fft_radix2(float* re, float* im, int n);

// The spectrogram of interleaved stereo samples: columns x bands values 0..1, column after column
// (band j of column m at m x bands + j). 0, or -1 for bad arguments (the output is left alone when
// it is missing or has no size, and zeroed otherwise).
int hask_clip_spectro(const float* stereo, int64_t frames, float* out, int columns, int bands, float rate);
