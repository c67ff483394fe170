// corva_voice: the one-knob voice processor. A noise gate and a polish chain (rumble high-pass,
// low-mid cut, tone voicing, leveller, soft-knee compressor, presence and air, soft saturation and
// a -1 dBFS limiter) steered by two macros, heat and tone. The main thread sets the controls; the
// audio thread runs the gate and the chain in place on two float planes, redesigning its own
// filters when the rate or a control moves. It owns nothing but its own record, which holds no
// pointers; the audio operations never lock, allocate, log or call the system.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kCorvaVoiceSections = 9;
constexpr int kCorvaVoiceRun = 32;  // samples between control updates
constexpr int kCorvaVoiceStep = 4;  // samples between the compressor's gain steps
// Section order of `coef` and `state`.
enum CorvaVoiceSection : int {
  kCorvaVoiceHighPass = 0,
  kCorvaVoiceLowMidCut,
  kCorvaVoicePresence,
  kCorvaVoiceAir,
  kCorvaVoiceToneLow,
  kCorvaVoiceToneMid,
  kCorvaVoiceToneHigh,
  kCorvaVoiceTiltLow,
  kCorvaVoiceTiltHigh,
};
constexpr float kCorvaVoiceCeiling = 0.8912509f;  // -1 dBFS, the limiter's ceiling
// The gate takes any threshold from its rest level up to full scale; a rack offers a part of it.
constexpr float kCorvaVoiceGateLowDb = -120.0f, kCorvaVoiceGateHighDb = 0.0f;

// One processor, held inline by its owner. The controls (`on` .. `meter_in`) are written by the
// main thread and read once per block by the audio thread; the meters (`lift_db` .. `gate_in_db`)
// go the other way. Everything from `rate` on belongs to the audio thread after init.
struct CorvaVoice {
  std::atomic<int32_t> on;        // polish on (0/1)
  std::atomic<float> heat;        // heat target, 0..1
  std::atomic<float> tone;        // tone target, -1..1
  std::atomic<int32_t> gate_on;   // gate on (0/1)
  std::atomic<float> gate_db;     // gate threshold, dBFS, -120..0
  std::atomic<int32_t> meter_in;  // the gate node follows its input for gate_in_db (0/1, 1 at init)
  std::atomic<float> lift_db;     // meter: leveller gain in dB times the mix
  std::atomic<float> squash_db;   // meter: (compressor + lowest limiter gain) in dB times the mix
  std::atomic<float> out_db;      // meter: output peak in dBFS, -120 at rest
  std::atomic<float> gate_gain;   // meter: gate gain 0..1 at the end of the block
  std::atomic<float> gate_in_db;  // meter: gate input peak in dBFS (the gate node writes it; -120
                                  // while meter_in is 0)

  double rate;
  float heat_now, heat_built;
  float tone_now, tone_built;
  float mix, mix_step;
  int32_t tick;
  float coef[kCorvaVoiceSections][5];   // b0 b1 b2 a1 a2, normalised by a0
  float state[kCorvaVoiceSections][4];  // left s1 s2, right s1 s2
  float lev_env, lev_db, lev_range;
  float lev_env_k, lev_up_k, lev_down_k;
  float comp_env, comp_db, comp_thresh_db, comp_ratio, comp_knee_db, comp_makeup_db;
  float comp_env_k, comp_attack_k, comp_release_k;
  float drive;
  float lim_gain, lim_release_k, lim_min;
  float out_env, meter_k;
  // The followers over several samples at once, made with the rates: (1 - k)^m, what is left of a
  // follower's distance to a steady input after m samples (m = 0..kCorvaVoiceRun); and for the
  // followers that sum their inputs the weight of a sample m samples before the end, k (1 - k)^m,
  // stored oldest first, so the weights of a run's `len` samples are the last `len` entries.
  float lev_env_left[kCorvaVoiceRun + 1], lev_up_left[kCorvaVoiceRun + 1], lev_down_left[kCorvaVoiceRun + 1];
  float comp_env_left[kCorvaVoiceRun + 1], comp_attack_left[kCorvaVoiceRun + 1];
  float comp_release_left[kCorvaVoiceRun + 1], lim_release_left[kCorvaVoiceRun + 1];
  float meter_left[kCorvaVoiceRun + 1];
  float lev_env_weight[kCorvaVoiceRun], comp_env_weight[kCorvaVoiceRun], meter_weight[kCorvaVoiceRun];
  float gate_env, gate_level;
  float gate_open_k, gate_close_k;
  int32_t hold_left, hold_len;
};

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "the audio thread reads the controls without a lock");

// --- main thread ---------------------------------------------------------------------------------

// Clears the record and designs for heat 0.5, tone 0 at `rate` (48000 when 1000 or less).
void corva_voice_init(CorvaVoice* v, double rate);
// Polish on/off and heat, clamped to 0..1; a non-finite heat is refused (the old heat stays).
void corva_voice_set(CorvaVoice* v, int on, float heat);
// Tone, clamped to -1..1; a non-finite tone is refused.
void corva_voice_set_tone(CorvaVoice* v, float tone);
// Gate on/off and threshold, clamped to -120..0 dBFS; a non-finite threshold is refused.
void corva_voice_set_gate(CorvaVoice* v, int on, float db);
// Whether the gate node keeps its input meter (gate_in_db): only a shown meter needs it.
void corva_voice_set_meter(CorvaVoice* v, int on);

// --- audio thread --------------------------------------------------------------------------------
// Each works in place on `left` and `right` (n frames). A rate above 1000 Hz that differs from the
// one the filters were made for redesigns them and clears every state first.

void corva_voice_gate(CorvaVoice* v, float* left, float* right, int n, double rate);     // gate alone
void corva_voice_polish(CorvaVoice* v, float* left, float* right, int n, double rate);   // chain, no gate
void corva_voice_process(CorvaVoice* v, float* left, float* right, int n, double rate);  // gate + chain

