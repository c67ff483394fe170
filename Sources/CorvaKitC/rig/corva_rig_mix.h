// corva_rig_mix: how the input rig turns levels and pans into sound. The fader taper (position,
// decibels, linear gain), decibel nudges, the pan and balance laws and the mixer targets one scene
// of a rig document yields are pure functions for any thread. The rig mixer mixes up to 64 input
// channels to stereo on the audio thread, ramping towards the targets the main thread last
// published for the stream's device; the main thread takes its meters. The mixer owns nothing but
// its own record.
#pragma once

#include <cstdint>

struct CorvaRigScene;

constexpr int kCorvaRigMixInputs = 64;          // inputs a mixer and a target set cover at most
constexpr double kCorvaRigSilenceDb = -144.0;   // at or below: gain 0
constexpr float kCorvaRigNudgeFloorDb = -72.001f;
constexpr float kCorvaRigLowestGain = 0.00025118864f;  // -72 dB, the quietest audible gain
constexpr float kCorvaRigSqrt2 = 1.4142135f;

// What the rig mixer ramps towards. Entries at and beyond `count` are 0.
struct CorvaRigTargets {
  int32_t count;                     // inputs covered, 0..64
  float left[kCorvaRigMixInputs];    // linear gain of input i into the left bus
  float right[kCorvaRigMixInputs];   // into the right bus
  float master;                      // linear gain on the summed bus
};

// --- taper and conversions (any thread) ----------------------------------------------------------

float corva_rig_db_to_gain(float db);    // 0 at or below -144 dB and for NaN; 0 dB is exactly 1
float corva_rig_gain_to_db(float gain);  // minus infinity for gain <= 0
float corva_rig_pos_to_db(float pos);    // fader position on the five-point taper; -inf below 0.02
float corva_rig_db_to_pos(float db);     // 0 below -72 dB, 1 from +12 dB
float corva_rig_pos_to_gain(float pos);  // at most kCorvaRigMaxGain
float corva_rig_gain_to_pos(float gain);
float corva_rig_meter_pos(float peak);   // a peak sample's meter position on the same taper
// The gain moved by `step_db`; a step that crosses unity stops on exactly 1.0, silence steps up to
// -72 dB, and a step below -72.001 dB falls to silence.
float corva_rig_gain_nudge_db(float gain, float step_db);

// Constant-power pan normalised to unity at the centre (left^2 + right^2 = 2). Null outs skipped.
void corva_rig_pan_gains(float pan, float* out_left, float* out_right);
// The pan gains capped at 1: turning towards one side only lowers the other.
void corva_rig_balance_gains(float pan, float* out_left, float* out_right);

// True for "asio": inputs on such devices default to separate mono channels.
bool corva_rig_api_is_preamps(const char* api_slug);

// --- mixer targets (any thread) ------------------------------------------------------------------

// The targets of one scene for a stream of `inputs` channels; a null scene gives silence.
void corva_rig_scene_targets(const CorvaRigScene* scene, int inputs, CorvaRigTargets* out);
// The targets of a device that has no rig document yet: inputs 1 and 2 as a stereo pair at unity
// (centred singles on "asio" or with one input), every further input muted.
void corva_rig_fresh_targets(const char* api_slug, int inputs, CorvaRigTargets* out);
// True when both would mix identically; NaN never equals anything (but a record equals itself).
bool corva_rig_targets_equal(const CorvaRigTargets* a, const CorvaRigTargets* b);

// --- rig mixer -----------------------------------------------------------------------------------

// One gain ramp: of an input (left and right) or of the bus trim (left values only).
struct CorvaRigRamp {
  float cur_l, cur_r;      // what the last processed frame used
  float tgt_l, tgt_r;
  float start_l, start_r;  // where the running ramp began
  float step_l, step_r;    // change per frame
  int32_t pos;             // frames done
  int32_t len;             // 0: not ramping
};

// What one take of the meters hands to the main thread. Peaks, levels, masks and the bus clip
// accumulate between takes.
struct CorvaRigMixerMeters {
  int32_t inputs;  // configured input count
  uint32_t tag;    // configured device tag
  float peak[kCorvaRigMixInputs];   // largest absolute input sample
  float level[kCorvaRigMixInputs];  // peak times the largest gain applied with it
  uint64_t clip_mask;               // bit i: input i peaked at 0.999 or more
  uint64_t bad_mask;                // bit i: input i delivered a non-finite sample
  float bus_peak_l, bus_peak_r;     // after the trim
  bool bus_clip;                    // a bus peak reached 1.0
  bool waiting;                     // no matching targets applied: mixing silence
  bool fallback;                    // playing the initial targets after a second of waiting
  uint64_t blocks;
  uint64_t bad_samples;             // non-finite samples met, inputs and bus
};

struct CorvaRigMixer;

// Main thread. A new mixer (waiting, no inputs, 48 kHz), or null without memory.
CorvaRigMixer* corva_rig_mixer_create(void);
// Main thread, once the audio thread no longer uses it. Null is ignored.
void corva_rig_mixer_destroy(CorvaRigMixer* mixer);
// Main thread, while no stream runs: prepares for a stream of `inputs` channels (1..64) of the
// device `tag` at `rate`. Every gain starts at 0 and waits for targets published for `tag`; when
// none come within a second, `initial` (may be null: then it stays silent) fades in instead.
void corva_rig_mixer_configure(CorvaRigMixer* mixer, int inputs, uint32_t tag, const CorvaRigTargets* initial,
                               double rate);
// Main thread: publishes targets made for the device `tag`, to be reached over `ramp_seconds`
// (<= 0: 20 ms; at most 10 s). Null targets publish a clear.
void corva_rig_mixer_set_targets(CorvaRigMixer* mixer, const CorvaRigTargets* targets, uint32_t tag,
                                 float ramp_seconds);
// Main thread: every input and the trim to silence over 20 ms; no fallback until the next targets.
void corva_rig_mixer_clear_targets(CorvaRigMixer* mixer);
// Main thread: fills `out` (zeros without a mixer) and resets what accumulates.
void corva_rig_mixer_take_meters(CorvaRigMixer* mixer, CorvaRigMixerMeters* out);
// Any thread: the gains input `index` used last (0 outside 0..63) and the trim's. Null outs skipped.
void corva_rig_mixer_current(const CorvaRigMixer* mixer, int index, float* out_left, float* out_right,
                             float* out_trim);

// Audio thread: mixes one block of `frames` to the stereo outputs; nothing when an output is null
// or frames < 1. `channels` holds one plane per input (entries may be null). Without a mixer, plane
// 0 goes left and plane 1 right (plane 0 to both for one plane, silence without planes).
void corva_rig_mix_planar(CorvaRigMixer* mixer, const float* const* channels, int channel_count, float* out_left,
                          float* out_right, int frames);
// Audio thread: the same for interleaved input of `channel_count` samples per frame.
void corva_rig_mix_interleaved(CorvaRigMixer* mixer, const float* interleaved, int channel_count,
                               float* out_left, float* out_right, int frames);
