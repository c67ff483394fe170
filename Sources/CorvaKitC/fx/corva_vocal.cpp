// corva_vocal: the adaptive vocal polish. The main thread stores on, focus and a wanted seed in
// atomic words; prepare (audio thread) rebuilds the core and takes a pending seed; process (audio
// thread) runs the chain per sample and the detectors, gate, seed learning and gain followers every
// 16 samples, ramping each gain linearly across the step. Owns only its record.

#include "corva_vocal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "corva_biquad.h"
#include "corva_fx_util.h"
#include "corva_fxrack_params.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Voicings
// [SECTION] Design
// [SECTION] Core set-up
// [SECTION] Control step
// [SECTION] Samples
// [SECTION] Public

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Voicings
// ---------------------------------------------------------------------------------------------

enum Kind : int { kLin = 0, kGeo = 1 };

// The three columns are the settings at focus -1, 0 and +1. A kGeo row is blended through the
// ratio of two columns, so its values must be nonzero and of one sign; rows that hold zero or
// mixed signs need kLin.
struct VoicingRow {
  Kind kind;
  float low, voice, perc;
};

// Indices of the values the code reads by name.
enum Voicing : int {
  kRumbleHz = 0,
  kHoldS,
  kCloseS,
  kCompThreshDb,
  kCompRatio,
  kCompKneeDb,
  kFastAttackS,
  kFastReleaseS,
  kSlowReleaseS,
  kCrossLowHz,
  kCrossHighHz,
  kLowThreshDb,
  kLowRatio,
  kLowAttackS,
  kLowReleaseS,
  kMidThreshDb,
  kMidRatio,
  kMidAttackS,
  kMidReleaseS,
  kHighThreshDb,
  kHighRatio,
  kHighAttackS,
  kHighReleaseS,
  kExcHighPassHz,
  kExcLowPassHz,
  kExcAmount,
  kExcEven,
  kExcOdd,
  kLowShelfHz,
  kLowShelfDb,
  kPeak1Hz,
  kPeak1Db,
  kPeak1Q,
  kPeak2Hz,
  kPeak2Db,
  kPeak2Q,
  kHighShelfHz,
  kHighShelfDb,
  kLimReleaseS,
  kTargetDb,
};

// Rows are matched to the Voicing enum purely by position, so a row and its enumerator must be
// added, moved or removed together. Nothing but the row count is tied to the array size.
constexpr VoicingRow kVoicings[kCorvaVocalVoicing] = {
    {kGeo, 25, 80, 60},           {kLin, 0.15f, 0.12f, 0.06f},   {kLin, 0.2f, 0.1f, 0.06f},
    {kLin, -22, -24, -20},        {kLin, 2.2f, 2.5f, 2},         {kLin, 10, 10, 8},
    {kLin, 0.018f, 0.006f, 0.025f}, {kLin, 0.12f, 0.08f, 0.06f}, {kLin, 1, 1, 0.8f},
    {kGeo, 100, 200, 250},        {kGeo, 1500, 3000, 5000},      {kLin, -20, -26, -22},
    {kLin, 1.4f, 1.8f, 1.6f},     {kLin, 0.03f, 0.015f, 0.025f}, {kLin, 0.2f, 0.15f, 0.12f},
    {kLin, -24, -21, -22},        {kLin, 1.8f, 1.6f, 1.5f},      {kLin, 0.015f, 0.008f, 0.02f},
    {kLin, 0.15f, 0.12f, 0.1f},   {kLin, -34, -34, -26},         {kLin, 2, 2.2f, 1.3f},
    {kLin, 0.006f, 0.003f, 0.012f}, {kLin, 0.1f, 0.09f, 0.08f},  {kGeo, 800, 4500, 6000},
    {kGeo, 5000, 10000, 11000},   {kLin, 0.3f, 4, 0.2f},         {kLin, 0.6f, 0.9f, 0.85f},
    {kLin, 0.4f, 0.1f, 0.15f},    {kGeo, 90, 120, 100},          {kLin, 2.5f, -1, -3},
    {kGeo, 250, 300, 400},        {kLin, -1.5f, -2.5f, -2},      {kLin, 0.9f, 1, 1},
    {kGeo, 1000, 4000, 5000},     {kLin, 2, 3.5f, 1.5f},         {kLin, 0.9f, 0.8f, 0.8f},
    {kGeo, 2000, 10000, 12000},   {kLin, -5, 4.5f, 6},           {kLin, 0.1f, 0.03f, 0.04f},
    {kLin, -19, -18, -23},
};

// At 48 kHz this makes 3000 control steps a second. The same number scales the accumulators to
// means and the ramps to per-sample steps.
constexpr int kStep = 16;                 // samples per control step
constexpr double kMinCoreRate = 8000.0;
constexpr double kDefaultRate = 48000.0;
constexpr float kRestDb = -120.0f;
// The seed and the focus are the rack's rows: the seed is held to the same span either way.
constexpr const CorvaRackParam& kFocus = corva_rack_param(CORVA_RACK_VOCAL_FOCUS);
constexpr float kSeedLimitDb = corva_rack_param(CORVA_RACK_VOCAL_SEED).max;
static_assert(corva_rack_param(CORVA_RACK_VOCAL_SEED).min == -kSeedLimitDb, "the seed's range is symmetric");
constexpr float kPauseDb = -18.0f;        // expansion in pauses, under the agc gain
// Both values are the same level, once in dB and once as power, so the tracked floor and its
// running average start in agreement.
constexpr float kFloorInitDb = -60.0f, kFloorInitPow = 1e-6f;
constexpr float kFloorLowDb = -72.0f, kFloorHighDb = -48.0f;
// The gate threshold rides 10 dB over the noise floor but stays within these limits: a floor of
// -60 gives -50, while a floor of -48 would give -38 and is held at -44.
constexpr float kThreshOverFloorDb = 10.0f, kThreshLowDb = -62.0f, kThreshHighDb = -44.0f;
constexpr float kKeepActiveDb = 6.0f;     // the slow envelope keeps a voice this far under the threshold
constexpr float kLearnOverDb = 6.0f;      // the seed learns this far over the threshold
constexpr float kBandKneeDb = 6.0f;
constexpr float kBandMakeupOverDb = 3.0f;
constexpr float kFlushBelow = 1e-15f;
// The closing gate decays exponentially and would only creep towards zero, so below this it is set
// to exactly zero.
constexpr float kGateZero = 1e-6f;
constexpr float kInputLimit = 8.0f;
constexpr float kCeiling = 0.8912509f;    // -1 dBFS
constexpr double kMinTimeS = 1e-4;

// A NaN comes out as lo, because both comparisons with it are false. Callers that need another
// result must deal with NaN first.
float clampf(float x, float lo, float hi) { return std::min(hi, std::max(lo, x)); }
float db_to_pow(float db) { return (float)std::pow(10.0, db / 10.0); }
float db_to_gain(float db) { return (float)std::pow(10.0, db / 20.0); }
// The small offset keeps the logarithm finite: zero power reads as -200 dB.
float pow_to_db(float p) { return 10.0f * std::log10(p + 1e-20f); }
float unnan(float x) { return x != x ? 0.0f : x; }
float clamp_focus(float f) { return std::isfinite(f) ? clampf(f, kFocus.min, kFocus.max) : kFocus.def; }
bool finite_positive(float x) { return std::isfinite(x) && x > 0.0f; }

// The static compressor curve: gain change in dB for a level x dB over the threshold.
float curve(float x, float knee, float ratio) {
  // The slope is negative for ratios over 1. With ratio 2.5 it is -0.6, so a level 6 dB over the
  // threshold with a 10 dB knee lies past the knee and gives -3.6 dB.
  const float slope = 1.0f / ratio - 1.0f;
  if (2.0f * x <= -knee) return 0.0f;
  if (2.0f * x >= knee) return slope * x;
  // The parabola is 0 at -knee/2 and slope * knee/2 at +knee/2, so it meets both straight parts
  // without a jump. A knee of 0 is caught by the two returns above and never divides here.
  return slope * (x + knee / 2.0f) * (x + knee / 2.0f) / (2.0f * knee);
}

float row_value(const VoicingRow& row, int which) {
  return which == kCorvaVocalLow ? row.low : which == kCorvaVocalVoice ? row.voice : row.perc;
}

void blend(float* out, int from, int to, double w) {
  for (int i = 0; i < kCorvaVocalVoicing; ++i) {
    const double a = row_value(kVoicings[i], from), b = row_value(kVoicings[i], to);
    out[i] = (float)(kVoicings[i].kind == kGeo ? a * std::pow(b / a, w) : a + (b - a) * w);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Design
// ---------------------------------------------------------------------------------------------
// Designs in double precision, stored as float; every frequency is kept within 5 .. 0.45 x rate.

constexpr double kPi = 3.14159265358979323846;
// Two equal sections of this Q in series form one side of a fourth-order Linkwitz-Riley crossover,
// which is why the band filters are designed in pairs.
constexpr double kButterworthQ = 0.7071;

double bound_hz(double f, double rate) { return std::min(0.45 * rate, std::max(5.0, f)); }

void d_highpass(CorvaVocalBiquad& s, double f, double rate) {
  corva_biquad_highpass<double>(s.c, rate, bound_hz(f, rate), kButterworthQ);
}

void d_lowpass(CorvaVocalBiquad& s, double f, double rate) {
  corva_biquad_lowpass<double>(s.c, rate, bound_hz(f, rate), kButterworthQ);
}

// On the crossover's Butterworth poles at f: the phase of its re-summed pair.
void d_allpass(CorvaVocalBiquad& s, double f, double rate) {
  corva_biquad_allpass<double>(s.c, rate, bound_hz(f, rate), kButterworthQ);
}

void d_peak(CorvaVocalBiquad& s, double f, double q, double db, double rate) {
  corva_biquad_peak<double>(s.c, rate, bound_hz(f, rate), q, db);
}

// Shelves with slope 1.
void d_shelf(CorvaVocalBiquad& s, double f, double db, double rate, bool high) {
  if (high)
    corva_biquad_high_shelf<double>(s.c, rate, bound_hz(f, rate), db, kCorvaShelfSlope1);
  else
    corva_biquad_low_shelf<double>(s.c, rate, bound_hz(f, rate), db, kCorvaShelfSlope1);
}

// A coefficient for time constant t applied once per `per` seconds.
float coef_k(double per, double t) { return (float)(1.0 - std::exp(-per / std::max(t, kMinTimeS))); }

// Turns a focus into blended values, filter coefficients and time constants. It needs c->rate to
// be set and leaves the filter states alone, so it can run in the middle of a signal while the
// focus glides.
void apply_voicing(CorvaVocalCore* c, float focus) {
  // A focus of -0.25 blends from low to voice with weight 0.75. Both branches meet at the plain
  // voice column at focus 0.
  if (focus <= 0.0f)
    blend(c->voicing, kCorvaVocalLow, kCorvaVocalVoice, (double)focus + 1.0);
  else
    blend(c->voicing, kCorvaVocalVoice, kCorvaVocalPerc, focus);
  const float* v = c->voicing;
  const double r = c->rate, d = kStep / r;
  CorvaVocalBiquad* s = c->sections;
  // The section numbers are a contract with run_sample: 0 rumble, 1-2 low band, 3-4 everything
  // above it, 5-6 mid, 7-8 high, 9 low band phase, 10-16 exciter, 17-20 EQ.
  d_highpass(s[0], v[kRumbleHz], r);
  d_lowpass(s[1], v[kCrossLowHz], r);
  d_lowpass(s[2], v[kCrossLowHz], r);
  d_highpass(s[3], v[kCrossLowHz], r);
  d_highpass(s[4], v[kCrossLowHz], r);
  d_lowpass(s[5], v[kCrossHighHz], r);
  d_lowpass(s[6], v[kCrossHighHz], r);
  d_highpass(s[7], v[kCrossHighHz], r);
  d_highpass(s[8], v[kCrossHighHz], r);
  d_allpass(s[9], v[kCrossHighHz], r);
  d_highpass(s[10], v[kExcHighPassHz], r);
  // This path is squared later, which doubles its frequencies. A cutoff of at most 0.2 of the rate
  // puts the doubled band at 0.4, below the half-rate limit; at 48 kHz the voice setting of 10000
  // Hz is cut to 9600.
  d_lowpass(s[11], std::min(0.2 * r, (double)v[kExcLowPassHz]), r);
  d_lowpass(s[12], std::min(0.2 * r, (double)v[kExcLowPassHz]), r);
  // This path is cubed, which triples its frequencies, so its cutoff is at most 0.125 of the rate
  // and the tripled band ends near 0.375.
  d_lowpass(s[13], std::min(0.125 * r, (double)v[kExcLowPassHz]), r);
  d_lowpass(s[14], std::min(0.125 * r, (double)v[kExcLowPassHz]), r);
  d_highpass(s[15], v[kExcHighPassHz], r);
  d_highpass(s[16], v[kExcHighPassHz], r);
  d_shelf(s[17], v[kLowShelfHz], v[kLowShelfDb], r, false);
  d_peak(s[18], v[kPeak1Hz], v[kPeak1Q], v[kPeak1Db], r);
  d_peak(s[19], v[kPeak2Hz], v[kPeak2Q], v[kPeak2Db], r);
  d_shelf(s[20], v[kHighShelfHz], v[kHighShelfDb], r, true);

  // The hold is counted in control steps: 0.12 s at 48 kHz is 360 steps.
  c->hold_len = (int32_t)std::min((double)v[kHoldS] / d, (double)INT_MAX);
  c->gate_close_k = coef_k(d, v[kCloseS]);
  c->fast_attack_k = coef_k(d, v[kFastAttackS]);
  c->fast_release_k = coef_k(d, v[kFastReleaseS]);
  c->slow_release_k = coef_k(d, v[kSlowReleaseS]);
  // Attack and release alternate, so band b finds its attack at 2 * b and its release at 2 * b + 1
  // in control_step.
  const int band_times[6] = {kLowAttackS, kLowReleaseS, kMidAttackS, kMidReleaseS, kHighAttackS, kHighReleaseS};
  for (int i = 0; i < 6; ++i) c->band_attack_release_k[i] = coef_k(d, v[band_times[i]]);
  c->exc_on = r >= 32000.0 ? 1.0f : 0.0f;
  // The limiter runs on each sample, so its coefficient is made for one sample period and not for
  // a control step.
  c->lim_release_k = coef_k(1.0 / r, v[kLimReleaseS]);
  // Gives back exactly what the static curve takes from a signal at the target level. For voice
  // the target is 6 dB over the threshold, the curve gives -3.6 dB and the makeup is 3.6 dB.
  c->comp_makeup_db = -curve(v[kTargetDb] - v[kCompThreshDb], v[kCompKneeDb], v[kCompRatio]);
  // Makes up the reduction of a level 3 dB over the threshold, knee ignored: ratio 1.8 gives about
  // 1.33 dB. The high band gets none.
  c->band_makeup_db[0] = kBandMakeupOverDb * (1.0f - 1.0f / v[kLowRatio]);
  c->band_makeup_db[1] = kBandMakeupOverDb * (1.0f - 1.0f / v[kMidRatio]);
  c->band_makeup_db[2] = 0.0f;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Core set-up
// ---------------------------------------------------------------------------------------------

float pause_gain(float seed) { return db_to_gain(std::min(0.0f, seed) + kPauseDb); }

void core_init(CorvaVocalCore* c, bool on, double rate, float focus) {
  // Wipes the whole core, learned values included, so a caller that wants to keep any of them must
  // copy them out first.
  new (c) CorvaVocalCore{};
  // Bounded both ways so every count made from the rate fits its word.
  const double r = std::isfinite(rate) ? std::clamp(rate, kMinCoreRate, 1e7) : kDefaultRate;
  c->rate = (float)r;
  const double d = kStep / r;
  c->focus_k = coef_k(d, 0.05);
  // One-pole low-pass for the gate's detector, applied per sample in run_sample.
  c->det_lp_k = (float)(1.0 - std::exp(-2 * kPi * std::min(0.45 * r, 3000.0) / r));
  c->exc_decay = (float)std::exp(-1.0 / (0.03 * r));
  c->fast_up_k = coef_k(d, 0.002);
  c->fast_down_k = coef_k(d, 0.006);
  c->gate_open_k = coef_k(d, 0.0008);
  c->slow_up_k = coef_k(d, 0.025);
  c->floor_avg_k = coef_k(d, 0.1);
  c->floor_down_k = coef_k(d, 0.05);
  // In dB per control step: 32 / rate every 16 samples is a rise of 2 dB per second at any rate.
  c->floor_rise = (float)(32.0 / r);
  c->voice_k = coef_k(d, 0.4);
  c->seed_up_k = coef_k(d, 1.5);
  c->seed_down_k = coef_k(d, 0.7);
  c->comp_det_k = coef_k(d, 0.005);
  c->slow_attack_k = coef_k(d, 0.06);
  c->band_det_k[0] = coef_k(d, 0.012);
  c->band_det_k[1] = coef_k(d, 0.005);
  c->band_det_k[2] = coef_k(d, 0.0025);
  // The on/off crossfade takes 20 ms from end to end, 960 samples at 48 kHz.
  c->mix_step = (float)(1.0 / (0.02 * r));
  c->mix = on ? 1.0f : 0.0f;
  c->running = on ? 1 : 0;
  c->focus_now = c->focus_target = focus;
  for (auto& ramp : c->ramps) ramp = {1.0f, 0.0f};
  // The gate starts closed, so the automatic gain starts at its pause value and not at unity.
  c->ramps[kCorvaVocalRampAgc].value = pause_gain(0.0f);
  c->lim_gain = 1.0f;
  c->level_copy = kRestDb;
  c->lim_min = 1.0f;
  c->floor_pow = kFloorInitPow;
  c->floor_db = kFloorInitDb;
  // Has to follow the rate and come before voice_pow, which reads the blended target level.
  apply_voicing(c, focus);
  c->seed_db = 0.0f;
  c->voice_pow = db_to_pow(c->voicing[kTargetDb]);
}

void apply_seed(CorvaVocalCore* c, float seed) {
  c->seed_db = clampf(seed, -kSeedLimitDb, kSeedLimitDb);
  // Sets the learned level to the one that calls for this seed, so learning starts without a pull
  // away from it. With a target of -18 dB, a seed of 6 means a voice at -24 dB.
  c->voice_pow = db_to_pow(c->voicing[kTargetDb] - c->seed_db);
  c->ramps[kCorvaVocalRampAgc] = {pause_gain(c->seed_db), 0.0f};
}

// Takes over learned values after a rebuild. A non-finite seed leaves the present one, and an
// unusable level is replaced by the one that matches the seed.
void seed_auto(CorvaVocalCore* c, float seed, float level) {
  if (std::isfinite(seed)) c->seed_db = clampf(seed, -kSeedLimitDb, kSeedLimitDb);
  c->voice_pow = finite_positive(level) ? level : db_to_pow(c->voicing[kTargetDb] - c->seed_db);
  c->ramps[kCorvaVocalRampAgc] = {pause_gain(c->seed_db), 0.0f};
}

// Restarts the signal path without forgetting what was learned: filters, envelopes, gate and gains
// are cleared, while seed, voice level, noise floor and crossfade position stay unless they are
// unusable.
void resume(CorvaVocalCore* c) {
  for (auto& s : c->sections)
    for (float& x : s.s) x = 0.0f;
  c->det_lp[0] = c->det_lp[1] = 0.0f;
  c->exc_env = 0.0f;
  for (float& a : c->acc) a = 0.0f;
  c->fast_env = c->slow_env = 0.0f;
  c->gate = 0.0f;
  c->active = 0;
  c->hold_left = 0;
  if (!std::isfinite(c->floor_db)) c->floor_db = kFloorInitDb;
  if (!finite_positive(c->floor_pow)) c->floor_pow = kFloorInitPow;
  if (!std::isfinite(c->seed_db)) c->seed_db = 0.0f;
  c->comp_det = c->comp_fast_db = c->comp_slow_db = 0.0f;
  for (int b = 0; b < 3; ++b) c->band_det[b] = c->band_db[b] = 0.0f;
  c->expand_db = 0.0f;
  for (auto& ramp : c->ramps) ramp = {1.0f, 0.0f};
  c->ramps[kCorvaVocalRampAgc].value = pause_gain(c->seed_db);
  c->lim_gain = 1.0f;
  if (!std::isfinite(c->mix)) c->mix = 0.0f;
  if (!std::isfinite(c->peak_hold)) c->peak_hold = 0.0f;
  // The focus jumps to its target here, as there is no running sound to glide through.
  c->focus_now = c->focus_target;
  apply_voicing(c, c->focus_now);
  // Needs the target level from the voicing just applied above.
  if (!finite_positive(c->voice_pow)) c->voice_pow = db_to_pow(c->voicing[kTargetDb] - c->seed_db);
  c->step_left = kStep;
  c->running = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Control step
// ---------------------------------------------------------------------------------------------

inline void aim(CorvaVocalRamp& ramp, float target) { ramp.step = (target - ramp.value) / kStep; }

// Turns the powers gathered over the last 16 samples into new ramp targets. The order matters:
// focus first, then envelopes, floor, gate and seed, since the gains further down use the gate and
// seed of this same step.
void control_step(CorvaVocalCore* c) {
  float mean[6];
  for (int i = 0; i < 6; ++i) {
    mean[i] = c->acc[i] / kStep;
    c->acc[i] = 0.0f;
  }
  const float* v = c->voicing;

  if (c->focus_now != c->focus_target) {
    c->focus_now += (c->focus_target - c->focus_now) * c->focus_k;
    // The glide only approaches its target, so it is snapped when close; otherwise all sections
    // would be redesigned on every step for much longer.
    if (std::fabs(c->focus_target - c->focus_now) < 1e-4f) c->focus_now = c->focus_target;
    apply_voicing(c, c->focus_now);
  }

  const float p = mean[0];
  // The fast envelope opens the gate and the slow one keeps it open. The slow one rises over 25
  // ms, so a short click does not lift it much, and both fall at the same rate.
  c->fast_env += (p - c->fast_env) * (p > c->fast_env ? c->fast_up_k : c->fast_down_k);
  c->slow_env += (p - c->slow_env) * (p > c->slow_env ? c->slow_up_k : c->fast_down_k);
  const float x_db = pow_to_db(c->fast_env), y_db = pow_to_db(c->slow_env);

  c->floor_pow += (p - c->floor_pow) * c->floor_avg_k;
  const float u = pow_to_db(c->floor_pow);
  // The floor follows a drop in level within about 50 ms but climbs only 2 dB per second, so a
  // spoken phrase barely raises it while a lasting change of background does.
  if (c->floor_db > u)
    c->floor_db = std::max(kFloorLowDb, c->floor_db + (u - c->floor_db) * c->floor_down_k);
  else
    c->floor_db = std::min({c->floor_db + c->floor_rise, u, kFloorHighDb});

  const float thresh = clampf(c->floor_db + kThreshOverFloorDb, kThreshLowDb, kThreshHighDb);
  // Opening needs the fast envelope over the threshold. An open gate is then kept by the slow
  // envelope down to 6 dB under it, and closes only after hold_len further steps below both.
  if (x_db > thresh) {
    c->active = 1;
    c->hold_left = c->hold_len;
  } else if (c->active && y_db > thresh - kKeepActiveDb) {
    c->hold_left = c->hold_len;
  } else if (c->active) {
    if (--c->hold_left <= 0) {
      c->hold_left = 0;
      c->active = 0;
    }
  }

  if (c->active)
    c->gate += (1.0f - c->gate) * c->gate_open_k;
  else
    c->gate -= c->gate * c->gate_close_k;
  if (c->gate < kGateZero) c->gate = 0.0f;

  // Learning is limited to clear voice, so pauses, tails and quiet background do not pull the
  // seed.
  if (c->active && x_db > thresh + kLearnOverDb) {
    c->voice_pow += (mean[1] - c->voice_pow) * c->voice_k;
    // The wanted gain is the distance from the learned level to the target: a voice at -28 dB with
    // a target of -18 asks for +10 dB. The seed then falls faster than it rises.
    const float e = clampf(v[kTargetDb] - pow_to_db(c->voice_pow), -kSeedLimitDb, kSeedLimitDb);
    c->seed_db += (e - c->seed_db) * (e > c->seed_db ? c->seed_up_k : c->seed_down_k);
  }

  const float seed = c->seed_db, gate = c->gate;
  // Blends in dB between the pause gain and the seed. With seed 6 and the gate half open this is
  // -18 * 0.5 + 6 * 0.5 = -6 dB, and expand_db is -12. A positive seed is left out of the pause
  // gain so that it does not lift the background.
  const float agc_db = (std::min(0.0f, seed) + kPauseDb) * (1.0f - gate) + seed * gate;
  c->expand_db = agc_db - seed;
  aim(c->ramps[kCorvaVocalRampAgc], db_to_gain(agc_db));

  // Measured after the automatic gain but before the compressor's own, so the threshold relates to
  // the levelled voice and the gain does not feed back into its detector.
  c->comp_det += (mean[2] - c->comp_det) * c->comp_det_k;
  const float target = curve(pow_to_db(c->comp_det) - v[kCompThreshDb], v[kCompKneeDb], v[kCompRatio]);
  // A target below the present value means more reduction, hence the attack coefficient; otherwise
  // the release applies. The deeper of the two followers wins: the fast one catches peaks and the
  // slow one holds the gain down between them.
  c->comp_fast_db += (target - c->comp_fast_db) * (target < c->comp_fast_db ? c->fast_attack_k : c->fast_release_k);
  c->comp_slow_db += (target - c->comp_slow_db) * (target < c->comp_slow_db ? c->slow_attack_k : c->slow_release_k);
  aim(c->ramps[kCorvaVocalRampComp],
      db_to_gain(c->comp_makeup_db * gate + std::min(c->comp_fast_db, c->comp_slow_db)));

  const int thresh_i[3] = {kLowThreshDb, kMidThreshDb, kHighThreshDb};
  const int ratio_i[3] = {kLowRatio, kMidRatio, kHighRatio};
  // Relies on the accumulators 3 to 5 and the ramps from kCorvaVocalRampLow on both being ordered
  // low, mid, high. Makeup is scaled by the gate so that it fades out in pauses.
  for (int b = 0; b < 3; ++b) {
    c->band_det[b] += (mean[3 + b] - c->band_det[b]) * c->band_det_k[b];
    const float t = curve(pow_to_db(c->band_det[b]) - v[thresh_i[b]], kBandKneeDb, v[ratio_i[b]]);
    const float k = t < c->band_db[b] ? c->band_attack_release_k[2 * b] : c->band_attack_release_k[2 * b + 1];
    c->band_db[b] += (t - c->band_db[b]) * k;
    aim(c->ramps[kCorvaVocalRampLow + b], db_to_gain(c->band_db[b] + c->band_makeup_db[b] * gate));
  }
  // The exciter backs off by twice the high band's reduction in dB: 3 dB of compression there
  // lowers the added harmonics by 6 dB.
  aim(c->ramps[kCorvaVocalRampExciter], db_to_gain(2.0f * c->band_db[2]));

  // Decaying filter states are cleared before they reach the very small numbers that are slow to
  // compute with. A NaN fails the comparison and stays, to be found by the check at the end of
  // process.
  auto flush = [](float& x) {
    if (std::fabs(x) < kFlushBelow) x = 0.0f;
  };
  for (auto& s : c->sections)
    for (float& x : s.s) flush(x);
  flush(c->det_lp[0]);
  flush(c->det_lp[1]);
  flush(c->exc_env);
  c->step_left = kStep;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Samples
// ---------------------------------------------------------------------------------------------

// One step of a section on both channels.
inline void bq_run(CorvaVocalBiquad& s, float& l, float& r) { corva_biquad_step_stereo(s.c, s.s, &l, &r); }

// Steps before returning, so the sixteenth sample of a control step plays exactly the aimed gain,
// apart from rounding.
inline float advance(CorvaVocalRamp& ramp) { return ramp.value += ramp.step; }
inline float max2(float a, float b) { return a > b ? a : b; }

inline void run_sample(CorvaVocalCore* c, float& io_l, float& io_r, bool on) {
  CorvaVocalBiquad* s = c->sections;
  const float* v = c->voicing;
  // NaN becomes 0 first, since the clamp alone would turn it into -8. Infinities end at the limit.
  const float dl = clampf(unnan(io_l), -kInputLimit, kInputLimit);
  const float dr = clampf(unnan(io_r), -kInputLimit, kInputLimit);

  float hl = dl, hr = dr;
  bq_run(s[0], hl, hr);
  c->det_lp[0] += (hl - c->det_lp[0]) * c->det_lp_k;
  c->det_lp[1] += (hr - c->det_lp[1]) * c->det_lp_k;

  const float agc = advance(c->ramps[kCorvaVocalRampAgc]);
  const float comp = advance(c->ramps[kCorvaVocalRampComp]);
  const float al = hl * agc, ar = hr * agc;
  const float xl = al * comp, xr = ar * comp;

  float lowl = xl, lowr = xr;
  bq_run(s[1], lowl, lowr);
  bq_run(s[2], lowl, lowr);
  // Mid and high pass through the upper crossover and pick up its phase shift. The low band gets
  // the same shift here, without which the three would partly cancel when summed.
  bq_run(s[9], lowl, lowr);
  float hil = xl, hir = xr;
  bq_run(s[3], hil, hir);
  bq_run(s[4], hil, hir);
  float midl = hil, midr = hir;
  bq_run(s[5], midl, midr);
  bq_run(s[6], midl, midr);
  float highl = hil, highr = hir;
  bq_run(s[7], highl, highr);
  bq_run(s[8], highl, highr);

  const float lg = advance(c->ramps[kCorvaVocalRampLow]);
  const float mg = advance(c->ramps[kCorvaVocalRampMid]);
  const float hg = advance(c->ramps[kCorvaVocalRampHigh]);
  float yl = lowl * lg + midl * mg + highl * hg;
  float yr = lowr * lg + midr * mg + highr * hg;

  const float exc = advance(c->ramps[kCorvaVocalRampExciter]);
  float e1l = yl, e1r = yr;
  bq_run(s[10], e1l, e1r);
  float e2l = e1l, e2r = e1r;
  bq_run(s[11], e2l, e2r);
  bq_run(s[12], e2l, e2r);
  float e3l = e2l, e3r = e2r;
  bq_run(s[13], e3l, e3r);
  bq_run(s[14], e3l, e3r);
  // One peak envelope serves both channels. It jumps up at once and decays over 30 ms, and as it
  // covers the e2 and e3 peaks, dividing by it keeps the harmonics no larger than their source.
  float env = c->exc_env * c->exc_decay;
  env = max2(env, 0.5f * max2(std::fabs(e1l), std::fabs(e1r)));
  env = max2(env, max2(std::fabs(e2l), std::fabs(e2r)));
  env = max2(env, max2(std::fabs(e3l), std::fabs(e3r)));
  c->exc_env = env;
  const float rinv = 1.0f / (env + 1e-9f);
  // Dividing the square once and the cube twice by the envelope makes both scale with the input,
  // so doubling the level doubles the harmonics and their share stays the same for quiet and loud
  // voices.
  float xhl = v[kExcEven] * e2l * e2l * rinv + v[kExcOdd] * e3l * e3l * e3l * rinv * rinv;
  float xhr = v[kExcEven] * e2r * e2r * rinv + v[kExcOdd] * e3r * e3r * e3r * rinv * rinv;
  // Squaring adds a constant offset and low-frequency products, which these two high-passes take
  // out before the mix.
  bq_run(s[15], xhl, xhr);
  bq_run(s[16], xhl, xhr);
  const float amount = exc * v[kExcAmount] * c->exc_on;
  yl += xhl * amount;
  yr += xhr * amount;

  for (int i = 17; i <= 20; ++i) bq_run(s[i], yl, yr);

  const float m = max2(std::fabs(yl), std::fabs(yr));
  // The gain drops within the very sample that needs it, so the wet signal does not pass the
  // ceiling: a peak of 1.7825 gets a gain of 0.5. Both channels share it, which keeps the stereo
  // image still.
  const float g = c->lim_gain * m > kCeiling ? kCeiling / m : c->lim_gain;
  // Only the stored gain recovers towards 1; the current sample uses g from before the recovery.
  c->lim_gain = g + (1.0f - g) * c->lim_release_k;

  if (on)
    c->mix = std::min(1.0f, c->mix + c->mix_step);
  else
    c->mix = std::max(0.0f, c->mix - c->mix_step);
  // The dry side is the clamped input from before the rumble filter, so a full fade to off ends on
  // the plain signal.
  const float wet = g * c->mix, dry = 1.0f - c->mix;
  io_l = dl * dry + yl * wet;
  io_r = dr * dry + yr * wet;

  // Each detector takes the louder channel's power, so a voice on one side counts as much as one
  // in the middle.
  c->acc[0] += max2(c->det_lp[0] * c->det_lp[0], c->det_lp[1] * c->det_lp[1]);
  // Capped at full scale per sample, so a single overload cannot throw off the learned voice
  // level.
  c->acc[1] += std::min(1.0f, max2(hl * hl, hr * hr));
  c->acc[2] += max2(al * al, ar * ar);
  // The band powers are taken ahead of the band gains, so the band compressors do not react to
  // their own gain.
  c->acc[3] += max2(lowl * lowl, lowr * lowr);
  c->acc[4] += max2(midl * midl, midr * midr);
  c->acc[5] += max2(highl * highl, highr * highr);
  c->block_peak = max2(c->block_peak, max2(std::fabs(io_l), std::fabs(io_r)));
  c->lim_min = std::min(c->lim_min, g);
}

bool section_finite(const CorvaVocalBiquad& s) {
  return std::isfinite(s.s[0]) && std::isfinite(s.s[1]) && std::isfinite(s.s[2]) && std::isfinite(s.s[3]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public
// ---------------------------------------------------------------------------------------------

float corva_vocal_voicing_value(int voicing, int index) {
  if (voicing < 0 || voicing > 2 || index < 0 || index >= kCorvaVocalVoicing) return 0.0f;
  return row_value(kVoicings[index], voicing);
}

void corva_vocal_init(CorvaVocal* v, double rate) {
  if (!v) return;
  new (v) CorvaVocal{};  // trivially destructible; clears every field
  v->rate = rate;
  v->level_db.store(kRestDb);
  core_init(&v->core, false, rate, 0.0f);
}

void corva_vocal_set(CorvaVocal* v, int on, float focus) {
  if (!v) return;
  v->on.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
  if (std::isfinite(focus)) v->focus.store(focus, std::memory_order_relaxed);
}

void corva_vocal_set_seed(CorvaVocal* v, float db) {
  if (!v || !std::isfinite(db)) return;
  const float seed = clampf(db, -kSeedLimitDb, kSeedLimitDb);
  v->seed_set.store(seed, std::memory_order_relaxed);
  // The release store pairs with the acquire exchange in prepare: whoever sees the flag also sees
  // the seed written before it, so these two stores must keep their order.
  v->seed_pending.store(1, std::memory_order_release);
  // Published at once so that a read straight after the set returns the new seed. Process leaves
  // it alone while the flag is up.
  v->seed_out.store(seed, std::memory_order_relaxed);
}

float corva_vocal_seed_db(const CorvaVocal* v) { return v ? v->seed_out.load(std::memory_order_relaxed) : 0.0f; }

void corva_vocal_prepare(CorvaVocal* v, double rate) {
  if (!v) return;
  CorvaVocalCore* c = &v->core;
  // Copied out before core_init clears the core.
  const float kept_seed = c->seed_db, kept_level = c->voice_pow, kept_floor = c->floor_db;
  const bool on = v->on.load(std::memory_order_relaxed) != 0;
  core_init(c, on, rate, clamp_focus(v->focus.load(std::memory_order_relaxed)));
  // The exchange also takes the flag down, so one set seed is used by one prepare.
  if (v->seed_pending.exchange(0, std::memory_order_acquire))
    apply_seed(c, v->seed_set.load(std::memory_order_relaxed));
  else
    seed_auto(c, kept_seed, kept_level);
  if (std::isfinite(kept_floor)) c->floor_db = clampf(kept_floor, kFloorLowDb, kFloorHighDb);
  v->rate = rate;
  v->reduction_db.store(kCorvaVocalStoppedDb, std::memory_order_relaxed);
  v->seed_out.store(c->seed_db, std::memory_order_relaxed);
}

void corva_vocal_process(CorvaVocal* v, float* L, float* R, int n, double /*rate*/) {
  if (!v || n < 1) return;
  CorvaVocalCore* c = &v->core;
  const bool on = v->on.load(std::memory_order_relaxed) != 0;
  c->focus_target = clamp_focus(v->focus.load(std::memory_order_relaxed));
  // Once stopped and still off, the buffers are left untouched. Switching on goes through resume,
  // and the crossfade then rises from zero.
  if (!c->running) {
    if (!on) {
      v->reduction_db.store(kCorvaVocalStoppedDb, std::memory_order_relaxed);
      return;
    }
    resume(c);
  }
  CorvaDenormalGuard ftz;

  c->block_peak = 0.0f;
  c->lim_min = 1.0f;
  for (int i = 0; i < n; ++i) {
    // step_left carries over between calls, so control steps stay 16 samples apart whatever the
    // block sizes are.
    if (c->step_left <= 0) control_step(c);
    --c->step_left;
    run_sample(c, L[i], R[i], on);
  }

  // A non-finite number in a recursive state would feed itself for good. One section from each
  // stage (rumble, low band, exciter, EQ) is checked once per block, and a hit clears the signal
  // state through resume.
  const bool broken = !std::isfinite(c->lim_gain) || !std::isfinite(c->ramps[kCorvaVocalRampAgc].value) ||
                      !section_finite(c->sections[0]) || !section_finite(c->sections[9]) ||
                      !section_finite(c->sections[15]) || !section_finite(c->sections[20]) ||
                      !std::isfinite(c->exc_env) || !std::isfinite(c->voice_pow);
  if (broken) resume(c);

  // The meter's peak jumps up at once and decays over 0.3 s by elapsed samples, not by calls: 512
  // samples at 48 kHz multiply it by about 0.965.
  c->peak_hold = std::max(c->block_peak, c->peak_hold * (float)std::exp(-n / (0.3 * c->rate)));
  c->level_copy = std::max(20.0f * std::log10(c->peak_hold + 1e-9f), kRestDb);
  // Adds up the limiter's deepest gain in the block, the most reduced band, the deeper compressor
  // follower and the pause expansion. Makeup gains and the seed are left out.
  c->reduction_copy = 20.0f * std::log10(std::max(c->lim_min, 1e-6f)) +
                      std::min({c->band_db[0], c->band_db[1], c->band_db[2]}) +
                      std::min(c->comp_fast_db, c->comp_slow_db) + c->expand_db;
  v->level_db.store(c->level_copy, std::memory_order_relaxed);
  v->reduction_db.store(c->reduction_copy, std::memory_order_relaxed);
  // Processing continues after switching off until the fade has reached zero, so the sound does
  // not break off.
  if (!on && c->mix <= 0.0f) c->running = 0;
  if (!v->seed_pending.load(std::memory_order_acquire))
    v->seed_out.store(c->seed_db, std::memory_order_relaxed);
}

float corva_vocal_test_ceiling_db(const CorvaVocal* v) {
  return v ? 20.0f * std::log10(std::max(v->core.lim_min, 1e-6f)) : 0.0f;
}
