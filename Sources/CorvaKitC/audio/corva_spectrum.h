// corva_spectrum: the kit's spectrum analyser — 200 bars on a logarithmic scale from 20 Hz to
// 20 kHz, recomputed from a block of up to 8192 mono samples per tick — with the pieces it shares
// with every other spectrum of the kit's callers: the radix-2 FFT, the Hann window, the band
// peak, the +4.5 dB-an-octave tilt and the level scale. Main thread for a record; the pure
// functions run on any thread with their own buffers. A tick allocates nothing.
#pragma once

#include <cstdint>

constexpr int kCorvaSpectrumBars = 200;
constexpr int kCorvaSpectrumFft = 8192;

struct CorvaSpectrum {
  float bars[kCorvaSpectrumBars];  // 0..1
  uint64_t ticks;                  // completed ticks since init (0: no data yet)
  float level_db;                  // 0 after init
  float floor_db;                  // -48 after init
  float window[kCorvaSpectrumFft];
  float re[kCorvaSpectrumFft], im[kCorvaSpectrumFft];
  float mag[kCorvaSpectrumFft / 2];
  float peak, raw_peak;  // followers, 0.01 after init
};

void corva_spectrum_init(CorvaSpectrum* s);  // null ignored
// Nothing for a null record or samples, a count below 1 or a rate not above 0.
void corva_spectrum_tick(CorvaSpectrum* s, const float* samples, int count, float rate);
float corva_spectrum_bar_hz(int bar);  // the bar's centre on the fixed 20 Hz .. 20 kHz scale
int corva_spectrum_bar_of(float hz);   // 0..199; 0 for a frequency not above 0

// --- shared pieces -------------------------------------------------------------------------------

// In-place forward FFT of n complex values (n a power of two; nothing below 2), unscaled.
void corva_fft_radix2(float* re, float* im, int n);
// Hann window over n points: 0.5 (1 - cos(2 pi i / (n - 1))).
void corva_spectrum_hann(float* window, int n);
// The largest of mag[lo .. hi) for a band lo_hz .. hi_hz of an n-point transform at `rate` (at
// least one bin; 0 when the band starts past the last of `bins` bins).
float corva_spectrum_band_peak(const float* mag, int bins, int n, double lo_hz, double hi_hz, double rate);
// +4.5 dB an octave above 1 kHz, less below.
float corva_spectrum_tilt(float hz);
// A value on the 48 dB scale under `reference`: 0..1.
float corva_spectrum_level(float v, float reference);

// The buffers and followers one live analysis works in (8192-point window, work arrays, 4096
// magnitudes).
struct CorvaSpectrumWork {
  const float* window;
  float* re;
  float* im;
  float* mag;
  float* peak;
  float* raw_peak;
  float* level_db;
  float* floor_db;
};
// One block's 200 band levels 0..1 into `out`: window the first min(count, 8192) samples (the
// rest zero), transform, take each band's peak bin with the tilt, follow the peaks, set the level
// and the floor. The caller has checked count >= 1 and rate > 0.
void corva_spectrum_row(const CorvaSpectrumWork& work, const float* samples, int count, float rate, float* out);
