// corva_vocal: the adaptive vocal polish. One control, focus (-1..1), blends three stored voicings
// (low voice, voice, percussive); a learned level, the seed, steers an automatic gain towards the
// voicing's target level. Per sample: rumble high-pass, voice gate with gain riding and pause
// expansion, a two-follower compressor, a three-band compressor on Linkwitz-Riley crossovers, an
// exciter, a four-section EQ, a -1 dBFS limiter and an on/off crossfade; control values move every
// 16 samples. The main thread sets on, focus and seed and reads the meters; prepare and process run
// on the audio thread and never lock, allocate, log or call the system. Owns only its record.
#pragma once

#include <atomic>
#include <cstdint>

#include "corva_biquad.h"

constexpr int kCorvaVocalVoicing = 40;   // values in one voicing
constexpr int kCorvaVocalSections = 21;  // stereo biquads of the chain
constexpr float kCorvaVocalStoppedDb = -281474976710656.0f;  // -2^48: the reduction meter at rest

// The three stored voicings, selected by focus -1, 0 and +1.
enum CorvaVocalVoicingId : int { kCorvaVocalLow = 0, kCorvaVocalVoice = 1, kCorvaVocalPerc = 2 };
// One value of a stored voicing (index 0..39), for callers that show or check them.
float corva_vocal_voicing_value(int voicing, int index);

// One stereo biquad (corva_biquad): b0 b1 b2 a1 a2 normalised by a0, then the states, left s1 s2
// and right s1 s2.
struct CorvaVocalBiquad {
  float c[kCorvaBiquadCoefs];
  float s[2 * kCorvaBiquadStates];
};

// A gain that moves linearly over one control step.
struct CorvaVocalRamp {
  float value, step;
};

enum CorvaVocalRampId : int {
  kCorvaVocalRampAgc = 0,
  kCorvaVocalRampComp,
  kCorvaVocalRampLow,
  kCorvaVocalRampMid,
  kCorvaVocalRampHigh,
  kCorvaVocalRampExciter,
  kCorvaVocalRampCount
};

// The processing state. Audio thread only once the processor runs.
struct CorvaVocalCore {
  float rate;
  float voicing[kCorvaVocalVoicing];
  float focus_now, focus_target, focus_k;
  CorvaVocalBiquad sections[kCorvaVocalSections];
  float det_lp[2];
  float det_lp_k;
  float exc_env, exc_decay;
  float exc_on;
  int32_t step_left;
  float acc[6];
  float fast_env;
  float gate;
  int32_t active;
  int32_t hold_left, hold_len;
  float fast_up_k, fast_down_k;
  float gate_open_k, gate_close_k;
  float slow_env, slow_up_k;
  float floor_pow, floor_db;
  float floor_avg_k, floor_down_k;
  float floor_rise;
  float voice_pow;
  float seed_db;
  float voice_k, seed_up_k, seed_down_k;
  float comp_det;
  float comp_fast_db, comp_slow_db;
  float comp_det_k;
  float fast_attack_k, fast_release_k;
  float slow_attack_k, slow_release_k;
  float comp_makeup_db;
  float band_det[3];
  float band_db[3];
  float band_det_k[3];
  float band_attack_release_k[6];
  float band_makeup_db[3];
  CorvaVocalRamp ramps[kCorvaVocalRampCount];
  float lim_gain, lim_release_k;
  float mix, mix_step;
  int32_t running;
  float expand_db;
  float reduction_copy, level_copy;
  float peak_hold;
  float block_peak;
  float lim_min;
};

// One processor, held inline by its owner. `on`, `focus`, `seed_pending` and `seed_set` are the
// main thread's hand-off to the audio thread; `reduction_db`, `level_db` and `seed_out` the audio
// thread's meters for the main thread. `rate` and `core` belong to the audio thread after init.
struct CorvaVocal {
  std::atomic<int32_t> on;
  std::atomic<float> focus;         // as set; clamped to -1..1 when used
  std::atomic<float> reduction_db;  // total gain change of the last block, dB
  std::atomic<float> level_db;      // output peak, dBFS, -120 at rest
  std::atomic<float> seed_out;      // the seed in dB after each block
  double rate;                      // rate of the last prepare
  std::atomic<int32_t> seed_pending;  // a set seed waits for the next prepare
  std::atomic<float> seed_set;        // that seed, dB
  CorvaVocalCore core;
};

// --- main thread ---------------------------------------------------------------------------------

void corva_vocal_init(CorvaVocal* v, double rate);  // off, focus 0, seed 0
// On flag and focus, taken at the next block; a non-finite focus is refused (the old one stays).
void corva_vocal_set(CorvaVocal* v, int on, float focus);
// A seed for the next prepare, clamped to -15..15 dB; a non-finite value is ignored. The caller asks
// the audio thread for a prepare to bring it into the running processor.
void corva_vocal_set_seed(CorvaVocal* v, float db);
float corva_vocal_seed_db(const CorvaVocal* v);  // the seed in dB as of the last block or set

// --- audio thread --------------------------------------------------------------------------------

// Re-initialises the processing at `rate`, keeping what it learned (seed, voice level, noise floor)
// unless a set seed is pending, which then wins.
void corva_vocal_prepare(CorvaVocal* v, double rate);
// In place on `left` and `right` (n frames); `rate` is unused, the rate comes from prepare.
void corva_vocal_process(CorvaVocal* v, float* left, float* right, int n, double rate);
// 20 log10 of the last block's lowest limiter gain (at least 1e-6). Audio thread, or while idle.
float corva_vocal_test_ceiling_db(const CorvaVocal* v);
