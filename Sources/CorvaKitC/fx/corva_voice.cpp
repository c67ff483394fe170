// corva_voice: the voice gate and polish chain. Set functions run on the main thread and only
// store clamped controls into atomic words; the gate and chain run on the audio thread, read the
// controls once per block and glide towards them at control rate (every 32 samples), redesigning
// the filters as the glide moves. Owns nothing outside its record.
//
// Index: [SECTION] constants  [SECTION] design  [SECTION] controls  [SECTION] gate  [SECTION] chain

#include "corva_voice.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "corva_fx_util.h"
#include "corva_fxrack_params.h"

namespace {

// [SECTION] constants ------------------------------------------------------------------------------

constexpr double kMinRate = 1000.0;  // rates at or below are ignored
constexpr double kDefaultRate = 48000.0;
// Heat, tone and the gate's default threshold are the rack's rows; the gate's range is the voice's own.
constexpr const CorvaRackParam& kHeat = corva_rack_param(CORVA_RACK_HEAT);
constexpr const CorvaRackParam& kTone = corva_rack_param(CORVA_RACK_TONE);
constexpr float kDefaultHeat = kHeat.def;
constexpr float kDefaultGateDb = corva_rack_param(CORVA_RACK_GATE_DB).def;
constexpr float kRestDb = -120.0f;
constexpr float kLn10Over20 = 0.11512925f;  // ln(10) / 20: dB to gain through exp
constexpr float kTwoPi = 6.2831853f;
constexpr float kFlushBelow = 1e-20f;
constexpr float kInputLimit = 8.0f;
constexpr int kControlPeriod = 32;     // samples between control updates
constexpr float kGlideShare = 0.013f;  // of the way to the target per control update
constexpr float kGlideSnap = 5e-4f;
constexpr float kGateZero = 1e-5f;

// Times of the one-pole followers, in seconds.
constexpr float kLevEnvT = 0.1f, kLevUpT = 1.5f, kLevDownT = 0.5f;
constexpr float kCompEnvT = 0.005f, kCompAttackT = 0.002f, kCompReleaseT = 0.12f;
constexpr float kLimReleaseT = 0.05f;
constexpr float kMeterT = 0.3f;
constexpr float kGateOpenT = 0.0005f, kGateCloseT = 0.06f;
constexpr double kGateHoldT = 0.12;
constexpr float kFadeT = 0.02f;

// Leveller and compressor.
constexpr float kLevTargetDb = -20.0f;
constexpr float kLevQuietDb = -50.0f;  // at or below: the leveller holds
constexpr float kLevRangePerHeat = 18.0f;
constexpr float kCompThreshDb = -24.0f;
constexpr float kCompKneeDb = 10.0f;
constexpr float kDrivePerHeat = 0.18f;

// Filter plan: frequency, Q and gain per heat or tone.
constexpr float kHighPassLowHz = 30.0f, kHighPassSpan = 10.0f / 3.0f, kButterworthQ = 0.7071f;
constexpr float kLowMidHz = 250.0f, kLowMidQ = 1.0f, kLowMidDb = -3.0f;
constexpr float kPresenceHz = 3500.0f, kPresenceQ = 0.8f, kPresenceDb = 4.0f;
constexpr float kAirHz = 10000.0f, kAirDb = 2.5f;
constexpr float kToneLowHz = 115.0f, kToneLowQ = 1.4f, kToneLowDb = -4.0f;
constexpr float kToneMidHz = 2000.0f, kToneMidQ = 0.7f, kToneMidDb = 3.0f;
constexpr float kToneHighHz = 5000.0f, kToneHighQ = 1.5f, kToneHighDb = -3.0f;
constexpr float kTiltLowHz = 300.0f, kTiltHighHz = 3000.0f, kTiltDb = 4.5f;
constexpr float kShelfTopShare = 0.4f;  // shelves stay below 0.4 x rate

float one_pole(float seconds, float rate) { return 1.0f - std::exp(-1.0f / (seconds * rate)); }
float db_to_gain(float db) { return std::exp(db * kLn10Over20); }
float clampf(float x, float lo, float hi) { return std::min(hi, std::max(lo, x)); }

// [SECTION] design ---------------------------------------------------------------------------------

void store(float* c, float b0, float b1, float b2, float a0, float a1, float a2) {
  c[0] = b0 / a0;
  c[1] = b1 / a0;
  c[2] = b2 / a0;
  c[3] = a1 / a0;
  c[4] = a2 / a0;
}

void cv_highpass(float* c, float f, float q, float rate) {
  const float w = kTwoPi * f / rate, cw = std::cos(w), alpha = std::sin(w) / (2.0f * q);
  store(c, (1.0f + cw) / 2.0f, -(1.0f + cw), (1.0f + cw) / 2.0f, 1.0f + alpha, -2.0f * cw, 1.0f - alpha);
}

void cv_peak(float* c, float f, float q, float db, float rate) {
  const float w = kTwoPi * f / rate, cw = std::cos(w), alpha = std::sin(w) / (2.0f * q);
  const float a = std::pow(10.0f, db / 40.0f);
  store(c, 1.0f + alpha * a, -2.0f * cw, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * cw, 1.0f - alpha / a);
}

// Shelves with slope 0.7: (1/S - 1) = 3/7.
float shelf_alpha(float w, float a) { return std::sin(w) / 2.0f * std::sqrt((a + 1.0f / a) * (3.0f / 7.0f) + 2.0f); }

void cv_lowshelf(float* c, float f, float db, float rate) {
  const float w = kTwoPi * f / rate, cw = std::cos(w), a = std::pow(10.0f, db / 40.0f);
  const float q = 2.0f * std::sqrt(a) * shelf_alpha(w, a);
  store(c, a * ((a + 1) - (a - 1) * cw + q), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - q),
        (a + 1) + (a - 1) * cw + q, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - q);
}

void cv_highshelf(float* c, float f, float db, float rate) {
  const float w = kTwoPi * f / rate, cw = std::cos(w), a = std::pow(10.0f, db / 40.0f);
  const float q = 2.0f * std::sqrt(a) * shelf_alpha(w, a);
  store(c, a * ((a + 1) + (a - 1) * cw + q), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - q),
        (a + 1) - (a - 1) * cw + q, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - q);
}

void cv_design_tone(CorvaVoice* v) {
  const float r = (float)v->rate, h = v->heat_built, t = v->tone_now;
  cv_peak(v->coef[kCorvaVoiceToneLow], kToneLowHz, kToneLowQ, kToneLowDb * h, r);
  cv_peak(v->coef[kCorvaVoiceToneMid], kToneMidHz, kToneMidQ, kToneMidDb * h, r);
  cv_peak(v->coef[kCorvaVoiceToneHigh], kToneHighHz, kToneHighQ, kToneHighDb * h, r);
  cv_lowshelf(v->coef[kCorvaVoiceTiltLow], kTiltLowHz, -kTiltDb * t, r);
  cv_highshelf(v->coef[kCorvaVoiceTiltHigh], std::min(kShelfTopShare * r, kTiltHighHz), kTiltDb * t, r);
  v->tone_built = t;
}

void cv_design(CorvaVoice* v) {
  const float r = (float)v->rate, h = v->heat_now;
  cv_highpass(v->coef[kCorvaVoiceHighPass], kHighPassLowHz * std::pow(kHighPassSpan, h), kButterworthQ, r);
  cv_peak(v->coef[kCorvaVoiceLowMidCut], kLowMidHz, kLowMidQ, kLowMidDb * h, r);
  cv_peak(v->coef[kCorvaVoicePresence], kPresenceHz, kPresenceQ, kPresenceDb * h, r);
  cv_highshelf(v->coef[kCorvaVoiceAir], std::min(kShelfTopShare * r, kAirHz), kAirDb * h, r);
  v->lev_range = kLevRangePerHeat * h;
  v->comp_thresh_db = kCompThreshDb;
  v->comp_ratio = 1.0f + 3.0f * h;
  v->comp_knee_db = kCompKneeDb;
  v->comp_makeup_db = (1.0f / v->comp_ratio - 1.0f) * 81.0f / -20.0f;
  v->drive = kDrivePerHeat * h;
  v->heat_built = h;
  cv_design_tone(v);
}

void cv_rates(CorvaVoice* v) {
  const float r = (float)v->rate;
  v->lev_env_k = one_pole(kLevEnvT, r);
  v->lev_up_k = one_pole(kLevUpT, r);
  v->lev_down_k = one_pole(kLevDownT, r);
  v->comp_env_k = one_pole(kCompEnvT, r);
  v->comp_attack_k = one_pole(kCompAttackT, r);
  v->comp_release_k = one_pole(kCompReleaseT, r);
  v->lim_release_k = one_pole(kLimReleaseT, r);
  v->meter_k = one_pole(kMeterT, r);
  v->gate_open_k = one_pole(kGateOpenT, r);
  v->gate_close_k = one_pole(kGateCloseT, r);
  // Bounded before the conversion so an absurd rate cannot overflow the counter.
  v->hold_len = (int32_t)std::min(kGateHoldT * v->rate, (double)INT_MAX);
  v->mix_step = 1.0f / (kFadeT * r);
}

// Clean states for a new rate or for a start from silence.
void cv_reset(CorvaVoice* v) {
  for (auto& s : v->state) s[0] = s[1] = s[2] = s[3] = 0.0f;
  v->lev_env = v->lev_db = 0.0f;
  v->comp_env = v->comp_db = 0.0f;
  v->lim_gain = v->lim_min = 1.0f;
  v->out_env = v->gate_env = 0.0f;
  v->gate_level = 1.0f;
  v->hold_left = 0;
  v->tick = 0;
}

void cv_rate_check(CorvaVoice* v, double rate) {
  if (!(rate > kMinRate) || !std::isfinite(rate) || rate == v->rate) return;
  v->rate = rate;
  cv_rates(v);
  cv_reset(v);
  cv_design(v);
}

void cv_flush(CorvaVoice* v) {
  for (auto& s : v->state)
    for (float& x : s)
      if (std::fabs(x) < kFlushBelow) x = 0.0f;
}

// One transposed direct form II step of section `i` on both channels.
inline void cv_run(CorvaVoice* v, int i, float& l, float& r) {
  const float* c = v->coef[i];
  float* s = v->state[i];
  const float yl = c[0] * l + s[0];
  s[0] = c[1] * l - c[3] * yl + s[1];
  s[1] = c[2] * l - c[4] * yl;
  const float yr = c[0] * r + s[2];
  s[2] = c[1] * r - c[3] * yr + s[3];
  s[3] = c[2] * r - c[4] * yr;
  l = yl;
  r = yr;
}

// [SECTION] gate -----------------------------------------------------------------------------------

inline float cv_gate_step(CorvaVoice* v, float peak, float thresh, bool gate_on) {
  float& level = v->gate_level;
  if (gate_on) {
    if (peak > thresh)
      v->hold_left = v->hold_len;
    else if (v->hold_left > 0)
      --v->hold_left;
    const float target = v->hold_left > 0 ? 1.0f : 0.0f;
    level += (target - level) * (target > level ? v->gate_open_k : v->gate_close_k);
  } else if (level < 1.0f) {
    level += (1.0f - level) * v->gate_open_k;
  }
  if (level < kGateZero) level = 0.0f;
  return level;
}

inline float unnan(float x) { return x != x ? 0.0f : x; }

// [SECTION] chain ----------------------------------------------------------------------------------

void cv_process(CorvaVoice* v, float* L, float* R, int n, double rate, bool with_gate) {
  if (n <= 0) return;
  CorvaDenormalGuard ftz;
  cv_rate_check(v, rate);
  const bool on = v->on.load(std::memory_order_relaxed) != 0;
  const float heat = v->heat.load(std::memory_order_relaxed);
  const float tone = v->tone.load(std::memory_order_relaxed);
  const bool gate_on = v->gate_on.load(std::memory_order_relaxed) != 0;
  const float thresh = db_to_gain(v->gate_db.load(std::memory_order_relaxed));

  if (!on && v->mix <= 0.0f) {
    v->out_db.store(kRestDb, std::memory_order_relaxed);
    v->lift_db.store(0.0f, std::memory_order_relaxed);
    v->squash_db.store(0.0f, std::memory_order_relaxed);
    if (with_gate) v->gate_gain.store(1.0f, std::memory_order_relaxed);
    return;
  }
  if (on && v->mix <= 0.0f) {  // starting from silence: clean states, straight to the targets
    cv_reset(v);
    v->heat_now = heat;
    v->tone_now = tone;
    cv_design(v);
  }

  float mix = v->mix, out_env = v->out_env, lim_min = 1.0f;
  for (int i = 0; i < n; ++i) {
    if (v->tick == 0) {
      v->heat_now += (heat - v->heat_now) * kGlideShare;
      if (std::fabs(heat - v->heat_now) < kGlideSnap) v->heat_now = heat;
      v->tone_now += (tone - v->tone_now) * kGlideShare;
      if (std::fabs(tone - v->tone_now) < kGlideSnap) v->tone_now = tone;
      if (v->heat_now != v->heat_built)
        cv_design(v);
      else if (v->tone_now != v->tone_built)
        cv_design_tone(v);
      cv_flush(v);
      if (v->lev_env < kFlushBelow) v->lev_env = 0.0f;
      if (v->comp_env < kFlushBelow) v->comp_env = 0.0f;
    }
    // Wraps instead of counting up, so a long run never overflows the counter.
    v->tick = (v->tick + 1) % kControlPeriod;

    const float dl = clampf(unnan(L[i]), -kInputLimit, kInputLimit);
    const float dr = clampf(unnan(R[i]), -kInputLimit, kInputLimit);
    float l = dl, r = dr;
    if (with_gate) {
      const float g = cv_gate_step(v, std::max(std::fabs(l), std::fabs(r)), thresh, gate_on);
      l *= g;
      r *= g;
    }
    cv_run(v, kCorvaVoiceHighPass, l, r);
    cv_run(v, kCorvaVoiceLowMidCut, l, r);
    cv_run(v, kCorvaVoiceToneLow, l, r);
    cv_run(v, kCorvaVoiceToneMid, l, r);
    cv_run(v, kCorvaVoiceToneHigh, l, r);
    cv_run(v, kCorvaVoiceTiltLow, l, r);
    cv_run(v, kCorvaVoiceTiltHigh, l, r);

    // Leveller: slow automatic gain towards -20 dB within +-range.
    v->lev_env += (std::max(l * l, r * r) - v->lev_env) * v->lev_env_k;
    if (v->lev_range > 0.0f) {
      const float level = 10.0f * std::log10(v->lev_env + 1e-20f);
      if (level > kLevQuietDb) {
        const float target = clampf(kLevTargetDb - level, -v->lev_range, v->lev_range);
        v->lev_db += (target - v->lev_db) * (target > v->lev_db ? v->lev_up_k : v->lev_down_k);
      }
    } else {
      v->lev_db += (0.0f - v->lev_db) * v->lev_down_k;
    }
    const float lift = db_to_gain(v->lev_db);
    l *= lift;
    r *= lift;

    // Soft-knee compressor.
    v->comp_env += (std::max(l * l, r * r) - v->comp_env) * v->comp_env_k;
    const float x = 10.0f * std::log10(v->comp_env + 1e-20f) - v->comp_thresh_db;
    const float w = v->comp_knee_db, slope = 1.0f / v->comp_ratio - 1.0f;
    float target = 0.0f;
    if (2.0f * x >= w)
      target = slope * x;
    else if (2.0f * x > -w)
      target = slope * (x + w / 2.0f) * (x + w / 2.0f) / (2.0f * w);
    v->comp_db += (target - v->comp_db) * (target < v->comp_db ? v->comp_attack_k : v->comp_release_k);
    const float squash = db_to_gain(v->comp_db + v->comp_makeup_db);
    l *= squash;
    r *= squash;

    cv_run(v, kCorvaVoicePresence, l, r);
    cv_run(v, kCorvaVoiceAir, l, r);

    if (v->drive > 0.0f) {
      l *= 1.0f - v->drive * std::min(1.0f, l * l);
      r *= 1.0f - v->drive * std::min(1.0f, r * r);
    }

    const float m = std::max(std::fabs(l), std::fabs(r));
    const float g = v->lim_gain * m > kCorvaVoiceCeiling ? kCorvaVoiceCeiling / m : v->lim_gain;
    v->lim_gain = g + (1.0f - g) * v->lim_release_k;
    lim_min = std::min(lim_min, g);
    l *= g;
    r *= g;

    if (on && mix < 1.0f)
      mix = std::min(1.0f, mix + v->mix_step);
    else if (!on && mix > 0.0f)
      mix = std::max(0.0f, mix - v->mix_step);
    const float ol = dl + (l - dl) * mix, orr = dr + (r - dr) * mix;
    L[i] = ol;
    R[i] = orr;
    const float peak = std::max(std::fabs(ol), std::fabs(orr));
    out_env = peak > out_env ? peak : out_env + (peak - out_env) * v->meter_k;
  }

  v->mix = mix;
  v->out_env = out_env;
  v->lim_min = lim_min;
  v->out_db.store(20.0f * std::log10(1e-6f + out_env), std::memory_order_relaxed);
  v->lift_db.store(mix * v->lev_db, std::memory_order_relaxed);
  v->squash_db.store(mix * (20.0f * std::log10(lim_min) + v->comp_db), std::memory_order_relaxed);
  if (with_gate) v->gate_gain.store(gate_on ? v->gate_level : 1.0f, std::memory_order_relaxed);
}

}  // namespace

// [SECTION] controls -------------------------------------------------------------------------------

void corva_voice_init(CorvaVoice* v, double rate) {
  if (!v) return;
  new (v) CorvaVoice{};  // the record is trivially destructible; this clears every field
  v->rate = rate > kMinRate && std::isfinite(rate) ? rate : kDefaultRate;
  v->on.store(0);
  v->heat.store(kDefaultHeat);
  v->heat_now = kDefaultHeat;
  v->tone.store(kTone.def);
  v->gate_on.store(0);
  v->gate_db.store(kDefaultGateDb);
  v->out_db.store(kRestDb);
  v->gate_in_db.store(kRestDb);
  v->gate_gain.store(1.0f);
  v->lim_gain = v->lim_min = 1.0f;
  v->gate_level = 1.0f;
  cv_rates(v);
  cv_design(v);
}

void corva_voice_set(CorvaVoice* v, int on, float heat) {
  if (!v) return;
  v->on.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
  if (std::isfinite(heat)) v->heat.store(clampf(heat, kHeat.min, kHeat.max), std::memory_order_relaxed);
}

void corva_voice_set_tone(CorvaVoice* v, float tone) {
  if (v && std::isfinite(tone)) v->tone.store(clampf(tone, kTone.min, kTone.max), std::memory_order_relaxed);
}

void corva_voice_set_gate(CorvaVoice* v, int on, float db) {
  if (!v) return;
  v->gate_on.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
  if (std::isfinite(db))
    v->gate_db.store(clampf(db, kCorvaVoiceGateLowDb, kCorvaVoiceGateHighDb), std::memory_order_relaxed);
}

void corva_voice_gate(CorvaVoice* v, float* L, float* R, int n, double rate) {
  if (!v || n < 1) return;
  CorvaDenormalGuard ftz;
  cv_rate_check(v, rate);
  const bool gate_on = v->gate_on.load(std::memory_order_relaxed) != 0;
  const float thresh = db_to_gain(v->gate_db.load(std::memory_order_relaxed));

  // The input meter. An infinite sample is held at the chain's input limit so the follower stays
  // finite; a NaN sample leaves it where it was.
  float env = v->gate_env;
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(L[i]), b = std::fabs(R[i]);
    if (a != a || b != b) continue;
    const float p = std::min(std::max(a, b), kInputLimit);
    env = p > env ? p : env + (p - env) * v->meter_k;
  }
  v->gate_env = env;
  v->gate_in_db.store(20.0f * std::log10(env + 1e-6f), std::memory_order_relaxed);

  if (gate_on || v->gate_level < 1.0f) {
    for (int i = 0; i < n; ++i) {
      const float l = unnan(L[i]), r = unnan(R[i]);
      const float g = cv_gate_step(v, std::max(std::fabs(l), std::fabs(r)), thresh, gate_on);
      L[i] = l * g;
      R[i] = r * g;
    }
  }
  v->gate_gain.store(gate_on ? v->gate_level : 1.0f, std::memory_order_relaxed);
}

void corva_voice_polish(CorvaVoice* v, float* L, float* R, int n, double rate) {
  if (v) cv_process(v, L, R, n, rate, false);
}

void corva_voice_process(CorvaVoice* v, float* L, float* R, int n, double rate) {
  if (v) cv_process(v, L, R, n, rate, true);
}
