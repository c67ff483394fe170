// corva_limiter: the rack's look-ahead peak limiter node. It delays the signal by 32 samples and
// plans a straight gain ramp over those 32 samples ahead of every peak, so the output stays under
// a ceiling of -24..-0.1 dBFS; the gain recovers with a 60 ms coefficient. The main thread sets
// `on` and the ceiling (through the setters) and reads the meter; the audio thread runs
// corva_limit_process, which never locks, allocates or calls the system. Plain inline record.
#pragma once

#include <cstdint>

constexpr int kCorvaLimitDelay = 32;  // look-ahead in samples

struct CorvaLimit {
  int32_t on;          // on flag
  float ceiling_db;    // ceiling in dBFS, used limited to -24..-0.1
  float meter_db;      // gain reduction in dB, 0 or below
  int32_t latency;     // 32 while processing, 0 while bypassed
  double rate;         // sample rate
  float ceiling;       // the ceiling as a linear gain
  float ceiling_from;  // the ceiling_db it was made from (NaN until the first block)
  float release_k;     // 1 - exp(-1 / (0.06 x rate))
  float gain;          // current gain
  float block_min;     // lowest gain of the last block
  float mix;           // on/off crossfade 0..1
  float mix_step;      // per sample, 10 ms from 0 to 1
  float delay_l[kCorvaLimitDelay], delay_r[kCorvaLimitDelay];
  float plan[kCorvaLimitDelay];  // planned gain per delay slot
  int32_t pos;                   // write position 0..31
};

// Zeroes the record (off, ceiling -1 dB, unity gain, clean delay) for `rate` (48000 when 1000 or
// less). Null is ignored.
void corva_limit_init(CorvaLimit* lim, double rate);

// Main-thread setters, safe while the audio thread runs. A non-finite ceiling is refused (false)
// and the old one kept; any finite one is stored and used limited to -24..-0.1 dB.
void corva_limit_set_on(CorvaLimit* lim, int on);
bool corva_limit_set_ceiling_db(CorvaLimit* lim, float db);

// Main-thread readers of what the audio thread publishes: the gain-reduction meter in dB (0 or
// below) and the latency in samples (32 while limiting, 0 while bypassed). 0 for null.
float corva_limit_meter_db(const CorvaLimit* lim);
int corva_limit_latency(const CorvaLimit* lim);

// Audio thread: processes `n` frames of both planes in place at `rate`. Nothing for n <= 0 or a
// null record or plane.
void corva_limit_process(CorvaLimit* lim, float* left, float* right, int n, double rate);
