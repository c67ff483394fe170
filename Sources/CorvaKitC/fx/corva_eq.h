// corva_eq: the rack's five-band equaliser node: a 4th-order low cut, a low shelf at 120 Hz, a
// peaking mid band, a high shelf at 6 kHz and a 4th-order high cut, run in place on two float
// planes. The main thread writes the settings (through the setters, or directly followed by
// corva_eq_clamp) and draws the response; the audio thread runs corva_eq_process, which never
// locks, allocates or calls the system. The record is plain data held inline by its owner.
#pragma once

#include <cstdint>

constexpr int kCorvaEqSections = 7;  // low cut A, low cut B, low shelf, mid, high shelf, high cut A, B

struct CorvaEq {
  int32_t on;          // on flag (1 after init)
  float low_cut_hz;    // 0 = off, else 20..2000
  float high_cut_hz;   // 0 = off, else 1000..20000
  float low_db;        // low shelf gain, -12..12
  float mid_db;        // mid gain, -12..12
  float high_db;       // high shelf gain, -12..12
  float mid_hz;        // mid frequency, 200..5000
  double rate;         // sample rate the filters are designed for
  float low_cut_oct, high_cut_oct, mid_oct;  // gliding frequencies, log2 of Hz
  float low_now, mid_now, high_now;          // gliding gains, dB
  int32_t low_cut_live, high_cut_live;       // the cut section is running
  float coef[kCorvaEqSections][5];           // b0, b1, b2, a1, a2 per section
  float state[kCorvaEqSections][4];          // left s1, s2, right s1, s2 per section
  float mix;                                 // on/off crossfade 0..1
  float mix_step;                            // per sample, 10 ms from 0 to 1
  int32_t tick;                              // 0..31, the 32-sample update counter
};

// Zeroes the record, switches it on with the mid band at 1000 Hz and designs it for `rate`
// (48000 when 1000 or less). Null is ignored.
void corva_eq_init(CorvaEq* eq, double rate);

// Brings every setting into its range (see the fields); a low cut above an active high cut comes
// down to it; NaN gains become 0, a NaN mid frequency the default 1000 Hz.
void corva_eq_clamp(CorvaEq* eq);

// Main-thread setters, safe while the audio thread runs. A non-finite value is refused (false)
// and the old one kept; the others store the value brought into its range as corva_eq_clamp does.
void corva_eq_set_on(CorvaEq* eq, int on);
bool corva_eq_set_low_cut(CorvaEq* eq, float hz);
bool corva_eq_set_high_cut(CorvaEq* eq, float hz);
bool corva_eq_set_low_db(CorvaEq* eq, float db);
bool corva_eq_set_mid_db(CorvaEq* eq, float db);
bool corva_eq_set_mid_hz(CorvaEq* eq, float hz);
bool corva_eq_set_high_db(CorvaEq* eq, float db);

// 1 when the record exists, is on and has a cut on or a gain of more than 0.001 dB either way.
int corva_eq_active(const CorvaEq* eq);

// Audio thread: processes `n` frames of both planes in place at `rate`. Nothing for n <= 0 or a
// null record or plane.
void corva_eq_process(CorvaEq* eq, float* left, float* right, int n, double rate);

// The seven coefficient sets (35 floats, b0 b1 b2 a1 a2 each) of the settings as they stand,
// without the glide; identities for a null or switched-off record. Nothing for a null `out`.
void corva_eq_design_targets(const CorvaEq* eq, float* out);

// Magnitude in dB of seven coefficient sets at `hz` (limited to 0.49 x rate); 0 for a null
// table, a rate of 0 or less or hz of 0 or less.
float corva_eq_co_db(const float* coef7, double rate, float hz);

// The response in dB of the current settings at `hz`; 0 for a null or switched-off record.
float corva_eq_response_db(const CorvaEq* eq, float hz);
