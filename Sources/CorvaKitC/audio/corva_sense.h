// corva_sense: tempo (with the time of the first beat) and key of a decoded clip, a slice at a
// time so the calling thread never stalls: spectral-flux onsets scored by autocorrelation with a
// preference around 120 BPM and refined by a comb over period and phase; a chroma vector
// correlated with the major and minor key profiles. Everything runs on the calling thread; the
// caller keeps the clip alive until the analysis is done or cancelled.
#pragma once

#include <cstdint>

struct CorvaSense {
  const float* samples;  // interleaved, not owned
  int32_t channels;
  int64_t frames;        // at most 600 s of the clip
  double rate;
  int64_t hop;           // next hop to analyse
  int64_t hops;          // frames / 512
  float* flux;           // onset strength per hop (hops + 1)
  float* prev;           // previous log spectrum (512)
  float* re;             // FFT work (8192)
  float* im;             // FFT work (8192)
  float* win_short;      // Hann window of 1024
  float* win_long;       // Hann window of 8192
  double chroma[12];     // summed magnitude per pitch class, C first
  int32_t running;
  int32_t done;
  float bpm;             // 0 = none
  float first_beat;      // seconds
  float tempo_conf;      // 0..1
  int32_t key;           // 0..11 major, 12..23 minor, -1 none
  float key_strength;    // the best correlation, at least 0
};

// Clears the record (key -1) and starts (the record is zeroed by its owner before the first begin;
// a later begin cancels what runs); a clip without samples or channels, under 1024 frames,
// below 8000 Hz, or failed allocations leave it done at once with no results.
void corva_sense_begin(CorvaSense* s, const float* samples, int channels, int64_t frames, double rate);
// Runs up to `hops` hops and finishes after the last; true when done.
bool corva_sense_step(CorvaSense* s, int64_t hops);
// hop / hops while running, 1 when done, 0 when never begun.
float corva_sense_progress(const CorvaSense* s);
// Frees the work arrays and stops a running analysis without marking it done; results stay.
void corva_sense_cancel(CorvaSense* s);
// "C MAJ" .. "B MIN" for 0..23; "" otherwise.
const char* corva_sense_key_name(int index);

// In-place radix-2 complex FFT of n (a power of two) points; nothing for n < 2.
void sn_fft(float* re, float* im, int n);
// The mean of the curve, linearly interpolated, at phase, phase + period, ... while the position is
// below n - 1 (positions below 0 read 0); 0 when there is none.
double sn_comb(const float* curve, int64_t n, double period, double phase);
