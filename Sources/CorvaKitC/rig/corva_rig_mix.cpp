// corva_rig_mix: the fader taper, decibel nudges, pan and balance laws and the mixer targets of a
// scene. Pure functions of their arguments: any thread, no locks, no allocation. The taper's
// arithmetic runs in double precision so its table points (unity, 0.75, -12 dB...) come out exact.
#include "corva_rig_mix.h"

#include "corva_rig_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

// Fader position to decibels, five points. The lowest position is the single-precision 0.02 widened,
// so a float fader at 0.02f sits exactly on -72 dB.
constexpr int kTaperPoints = 5;
constexpr double TAPER_POS[kTaperPoints] = {static_cast<double>(0.02f), 0.25, 0.5, 0.75, 1.0};
constexpr double TAPER_DB[kTaperPoints] = {-72.0, -30.0, -12.0, 0.0, 12.0};
constexpr float kTaperLowPos = 0.02f;
constexpr double kTaperTopDb = 12.0;
constexpr double kTaperBottomDb = -72.0;

constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

float db_to_gain_d(double db) {
  if (std::isnan(db) || db <= kCorvaRigSilenceDb) return 0.0f;
  if (db == 0.0) return 1.0f;
  return static_cast<float>(std::pow(10.0, db / 20.0));
}

float db_to_pos_d(double db) {
  if (std::isnan(db) || db < kTaperBottomDb) return 0.0f;
  if (db >= kTaperTopDb) return 1.0f;
  for (int k = 0; k < kTaperPoints - 1; ++k) {
    if (TAPER_DB[k + 1] > db) {
      const double f = (db - TAPER_DB[k]) / (TAPER_DB[k + 1] - TAPER_DB[k]);
      return static_cast<float>(TAPER_POS[k] + f * (TAPER_POS[k + 1] - TAPER_POS[k]));
    }
  }
  return 1.0f;
}

// A finite, non-negative gain at most +12 dB; anything else that is not a gain is silence.
float clean_gain(float g) {
  if (!std::isfinite(g) || g < 0.0f) return 0.0f;
  return std::min(g, kCorvaRigMaxGain);
}

struct CoreStrip {
  float gain;
  float pan;
  bool muted;
  bool link;
  bool present;
};

// Shared by both target builders: n strips (n in 0..64) and a trim.
void targets_core(const CoreStrip* strips, int n, float trim, CorvaRigTargets* out) {
  std::memset(out, 0, sizeof(*out));
  out->count = n;
  out->master = clean_gain(trim);
  for (int i = 0; i < n;) {
    const CoreStrip& s = strips[i];
    if (!s.present) {
      ++i;
      continue;
    }
    const float g = s.muted ? 0.0f : clean_gain(s.gain);
    if (i % 2 == 0 && s.link && i + 1 < n) {
      // A stereo pair: the head's balance, gain and mute rule both sides; the partner's own
      // values are not used.
      float bl = 0.0f, br = 0.0f;
      corva_rig_balance_gains(s.pan, &bl, &br);
      out->left[i] = bl * g;
      out->right[i + 1] = br * g;
      i += 2;
      continue;
    }
    float pl = 0.0f, pr = 0.0f;
    corva_rig_pan_gains(s.pan, &pl, &pr);
    out->left[i] = pl * g;
    out->right[i] = pr * g;
    ++i;
  }
}

int clamp_inputs(int inputs) { return std::clamp(inputs, 0, kCorvaRigMixInputs); }

}  // namespace

// --- taper and conversions -----------------------------------------------------------------------

float corva_rig_db_to_gain(float db) { return db_to_gain_d(db); }

float corva_rig_gain_to_db(float gain) {
  if (!(gain > 0.0f)) return kMinusInf;
  if (gain == 1.0f) return 0.0f;
  return static_cast<float>(20.0 * std::log10(static_cast<double>(gain)));
}

float corva_rig_pos_to_db(float pos) {
  if (std::isnan(pos) || pos < kTaperLowPos) return kMinusInf;
  if (pos >= 1.0f) return static_cast<float>(kTaperTopDb);
  const double p = pos;
  for (int k = 0; k < kTaperPoints - 1; ++k) {
    if (TAPER_POS[k + 1] > p) {
      const double f = (p - TAPER_POS[k]) / (TAPER_POS[k + 1] - TAPER_POS[k]);
      return static_cast<float>(TAPER_DB[k] + f * (TAPER_DB[k + 1] - TAPER_DB[k]));
    }
  }
  return static_cast<float>(kTaperTopDb);
}

float corva_rig_db_to_pos(float db) { return db_to_pos_d(db); }

float corva_rig_pos_to_gain(float pos) {
  return std::min(db_to_gain_d(corva_rig_pos_to_db(pos)), kCorvaRigMaxGain);
}

float corva_rig_gain_to_pos(float gain) {
  if (!(gain > 0.0f)) return 0.0f;
  if (gain == 1.0f) return db_to_pos_d(0.0);
  return db_to_pos_d(20.0 * std::log10(static_cast<double>(gain)));
}

float corva_rig_meter_pos(float peak) {
  if (std::isnan(peak)) return 0.0f;
  if (std::isinf(peak)) return peak > 0.0f ? 1.0f : 0.0f;
  return corva_rig_gain_to_pos(std::fabs(peak));
}

float corva_rig_gain_nudge_db(float gain, float step_db) {
  // A NaN step would otherwise silence the input: it moves nothing.
  if (step_db == 0.0f || std::isnan(step_db)) return gain;
  if (!(gain > 0.0f)) return step_db > 0.0f ? kCorvaRigLowestGain : 0.0f;
  const float g = std::min(gain, kCorvaRigMaxGain);
  double level;
  if (g == 1.0f) {
    level = step_db;
  } else {
    const double now = 20.0 * std::log10(static_cast<double>(g));
    level = now + step_db;
    if ((now < 0.0 && level > 0.0) || (now > 0.0 && level < 0.0)) return 1.0f;  // stops on unity
  }
  if (level >= kTaperTopDb) return kCorvaRigMaxGain;
  if (level < static_cast<double>(kCorvaRigNudgeFloorDb)) return 0.0f;
  return db_to_gain_d(std::max(level, kTaperBottomDb));
}

// --- pan and balance -----------------------------------------------------------------------------

void corva_rig_pan_gains(float pan, float* out_left, float* out_right) {
  float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
  float l, r;
  if (p == 0.0f) {
    l = r = 1.0f;
  } else if (p == -1.0f) {
    l = kCorvaRigSqrt2;
    r = 0.0f;
  } else if (p == 1.0f) {
    l = 0.0f;
    r = kCorvaRigSqrt2;
  } else {
    const double quarter = std::numbers::pi / 4.0;
    const double root2 = std::numbers::sqrt2;
    l = static_cast<float>(std::max(0.0, root2 * std::cos((p + 1.0) * quarter)));
    r = static_cast<float>(std::max(0.0, root2 * std::cos((1.0 - p) * quarter)));
  }
  if (out_left) *out_left = l;
  if (out_right) *out_right = r;
}

void corva_rig_balance_gains(float pan, float* out_left, float* out_right) {
  float l, r;
  corva_rig_pan_gains(pan, &l, &r);
  if (out_left) *out_left = std::min(l, 1.0f);
  if (out_right) *out_right = std::min(r, 1.0f);
}

bool corva_rig_api_is_preamps(const char* api_slug) {
  return api_slug && std::strcmp(api_slug, "asio") == 0;
}

// --- mixer targets -------------------------------------------------------------------------------

void corva_rig_scene_targets(const CorvaRigScene* scene, int inputs, CorvaRigTargets* out) {
  if (!out) return;
  const int n = clamp_inputs(inputs);
  CoreStrip strips[kCorvaRigMixInputs] = {};
  const int have = scene ? std::clamp(scene->strip_count, 0, kCorvaRigStrips) : 0;
  for (int i = 0; i < n && i < have; ++i) {
    const CorvaRigStrip& s = scene->strips[i];
    strips[i] = {s.gain, s.pan, s.muted != 0, s.link != 0, true};
  }
  targets_core(strips, n, scene ? scene->masterGain : 0.0f, out);
}

void corva_rig_fresh_targets(const char* api_slug, int inputs, CorvaRigTargets* out) {
  if (!out) return;
  const int n = clamp_inputs(inputs);
  const bool pair = inputs != 1 && !corva_rig_api_is_preamps(api_slug);
  CoreStrip strips[kCorvaRigMixInputs] = {};
  for (int i = 0; i < n; ++i) strips[i] = {1.0f, 0.0f, i >= 2, i == 0 && pair, true};
  targets_core(strips, n, 1.0f, out);
}

bool corva_rig_targets_equal(const CorvaRigTargets* a, const CorvaRigTargets* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->count != b->count) return false;
  if (!(a->master == b->master)) return false;
  const int n = std::min(a->count, kCorvaRigMixInputs);
  for (int i = 0; i < n; ++i)
    if (!(a->left[i] == b->left[i]) || !(a->right[i] == b->right[i])) return false;
  return true;
}
