// corva_eq: the rack's five-band equaliser node. Settings are plain fields the main thread writes
// and the audio thread reads at each 32-sample update (relaxed atomics, no lock); frequencies and
// gains glide there, and the filters are redesigned only when something moved. The audio thread
// owns the glide, the coefficients, the states and the crossfade.
#include "corva_eq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_biquad.h"
#include "corva_fx_util.h"
#include "corva_fxrack_params.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kUpdateEvery = 32;         // samples between glide updates
constexpr float kGlide = 0.1f;           // share of the remaining distance per update
constexpr float kSnapOct = 0.002f;       // frequencies snap within this many octaves
constexpr float kSnapDb = 0.01f;         // gains snap within this many dB
constexpr float kGainOn = 0.001f;        // a gain below this magnitude is flat
constexpr double kLowShelfHz = 120.0;
constexpr double kHighShelfHz = 6000.0;
constexpr double kMidQ = 1.0;
constexpr double kCutQ[2] = {0.5411961, 1.3065629};  // Q of a 4th-order Butterworth pair
constexpr double kCutFloorHz = 10.0;      // where a cut rests when off, low side
constexpr double kHighCutRestHz = 22000;  // where a high cut rests when off, at most
constexpr float kLog2Of10 = 3.321928f;
// The settings' ranges and defaults are the rack's rows.
constexpr const CorvaRackParam& kLowCut = corva_rack_param(CORVA_RACK_EQ_LC);
constexpr const CorvaRackParam& kHighCut = corva_rack_param(CORVA_RACK_EQ_HC);
constexpr const CorvaRackParam& kMidHz = corva_rack_param(CORVA_RACK_EQ_MID_HZ);
constexpr float kDefaultMidHz = kMidHz.def;

double usable_rate(double rate) { return rate > 1000.0 ? rate : 48000.0; }

void identity(float* c) {
  c[0] = 1.0f;
  c[1] = c[2] = c[3] = c[4] = 0.0f;
}

bool flat(double db) { return !std::isfinite(db) || std::fabs(db) <= kGainOn; }

// Designs the seven sections (in double; shelves of slope 1); a cut of 0 (or anything not
// positive) is off, a non-finite value leaves its section the identity.
void ce_design(float (*coef)[5], double rate, double low_cut, double high_cut, double low_db, double mid_db,
               double mid_hz, double high_db) {
  const double nyq = 0.49 * rate;
  for (int i = 0; i < kCorvaEqSections; ++i) identity(coef[i]);
  if (low_cut > 0.0 && std::isfinite(low_cut)) {
    const double f = std::min(nyq, std::max(kCutFloorHz, low_cut));
    corva_biquad_highpass<double>(coef[0], rate, f, kCutQ[0]);
    corva_biquad_highpass<double>(coef[1], rate, f, kCutQ[1]);
  }
  if (!flat(low_db))
    corva_biquad_low_shelf<double>(coef[2], rate, std::min(nyq, kLowShelfHz), low_db, kCorvaShelfSlope1);
  if (!flat(mid_db) && std::isfinite(mid_hz))
    corva_biquad_peak<double>(coef[3], rate, std::min(nyq, std::max(kCutFloorHz, mid_hz)), kMidQ, mid_db);
  if (!flat(high_db))
    corva_biquad_high_shelf<double>(coef[4], rate, std::min(nyq, kHighShelfHz), high_db, kCorvaShelfSlope1);
  if (high_cut > 0.0 && std::isfinite(high_cut)) {
    const double f = std::min(nyq, std::max(kCutFloorHz, high_cut));
    corva_biquad_lowpass<double>(coef[5], rate, f, kCutQ[0]);
    corva_biquad_lowpass<double>(coef[6], rate, f, kCutQ[1]);
  }
}

// Where the gliding values head for the settings as they stand. A non-finite setting keeps the
// value the glide already has.
struct Targets {
  float low_cut_oct, high_cut_oct, mid_oct, low_db, mid_db, high_db;
  bool low_on, high_on;
};

float or_keep(float v, float keep) { return std::isfinite(v) ? v : keep; }

Targets ce_targets(const CorvaEq* eq) {
  Targets t{};
  const float lc = corva_fx_load(eq->low_cut_hz), hc = corva_fx_load(eq->high_cut_hz);
  const float mid = corva_fx_load(eq->mid_hz);
  t.low_on = lc > 0.0f && std::isfinite(lc);
  t.high_on = hc > 0.0f && std::isfinite(hc);
  t.low_cut_oct = t.low_on ? std::log2(std::max(lc, 1.0f)) : kLog2Of10;
  t.high_cut_oct = t.high_on ? std::log2(std::max(hc, 1.0f))
                             : (float)std::log2(std::min(0.49 * eq->rate, kHighCutRestHz));
  t.mid_oct = std::isfinite(mid) ? std::log2(std::max(mid, 1.0f)) : eq->mid_oct;
  t.low_db = or_keep(corva_fx_load(eq->low_db), eq->low_now);
  t.mid_db = or_keep(corva_fx_load(eq->mid_db), eq->mid_now);
  t.high_db = or_keep(corva_fx_load(eq->high_db), eq->high_now);
  return t;
}

void ce_design_live(CorvaEq* eq) {
  ce_design(eq->coef, eq->rate, eq->low_cut_live ? std::exp2((double)eq->low_cut_oct) : 0.0,
            eq->high_cut_live ? std::exp2((double)eq->high_cut_oct) : 0.0, eq->low_now, eq->mid_now,
            std::exp2((double)eq->mid_oct), eq->high_now);
}

// Sets the gliding values to their targets at once; true when anything changed.
bool ce_snap(CorvaEq* eq) {
  const Targets t = ce_targets(eq);
  const bool changed = eq->low_cut_oct != t.low_cut_oct || eq->high_cut_oct != t.high_cut_oct ||
                       eq->mid_oct != t.mid_oct || eq->low_now != t.low_db || eq->mid_now != t.mid_db ||
                       eq->high_now != t.high_db || eq->low_cut_live != (int32_t)t.low_on ||
                       eq->high_cut_live != (int32_t)t.high_on;
  eq->low_cut_oct = t.low_cut_oct;
  eq->high_cut_oct = t.high_cut_oct;
  eq->mid_oct = t.mid_oct;
  eq->low_now = t.low_db;
  eq->mid_now = t.mid_db;
  eq->high_now = t.high_db;
  eq->low_cut_live = t.low_on;
  eq->high_cut_live = t.high_on;
  return changed;
}

// Moves one gliding value a tenth of the way; true when it moved.
bool glide(float& value, float target, float snap) {
  if (value == target) return false;
  value += kGlide * (target - value);
  if (std::fabs(target - value) < snap) value = target;
  return true;
}

// A cut that is on is live; one switched off stays live until its frequency has reached its
// resting point, so the section leaves without a click.
bool follow_cut(int32_t& live, bool on, float oct, float rest) {
  const int32_t want = on ? 1 : (live && oct != rest ? 1 : 0);
  if (want == live) return false;
  live = want;
  return true;
}

void ce_update(CorvaEq* eq) {
  const Targets t = ce_targets(eq);
  bool moved = glide(eq->low_cut_oct, t.low_cut_oct, kSnapOct);
  moved |= glide(eq->high_cut_oct, t.high_cut_oct, kSnapOct);
  moved |= glide(eq->mid_oct, t.mid_oct, kSnapOct);
  moved |= glide(eq->low_now, t.low_db, kSnapDb);
  moved |= glide(eq->mid_now, t.mid_db, kSnapDb);
  moved |= glide(eq->high_now, t.high_db, kSnapDb);
  moved |= follow_cut(eq->low_cut_live, t.low_on, eq->low_cut_oct, t.low_cut_oct);
  moved |= follow_cut(eq->high_cut_live, t.high_on, eq->high_cut_oct, t.high_cut_oct);
  if (moved) ce_design_live(eq);
  for (auto& s : eq->state)
    for (float& v : s) v = corva_fx_settle(v);
}

// A cut of 0 or less (NaN included) is off; a NaN gain is flat and a NaN mid frequency the default.
float clamp_cut(const CorvaRackParam& row, float hz) { return corva_rack_clamp(row, hz); }
float clamp_gain(CorvaRackParamId id, float db) { return corva_rack_clamp(corva_rack_param(id), db); }
float clamp_mid(float hz) { return corva_rack_clamp(kMidHz, hz); }

bool settable(const CorvaEq* eq, float v) { return eq && std::isfinite(v); }

}  // namespace

void corva_eq_init(CorvaEq* eq, double rate) {
  if (!eq) return;
  std::memset(eq, 0, sizeof *eq);
  eq->on = (int32_t)corva_rack_param(CORVA_RACK_EQ_ON).def;
  eq->mid_hz = kDefaultMidHz;
  eq->rate = usable_rate(rate);
  eq->mix_step = (float)(1.0 / (0.01 * eq->rate));
  ce_snap(eq);
  ce_design_live(eq);
}

void corva_eq_clamp(CorvaEq* eq) {
  if (!eq) return;
  float lc = clamp_cut(kLowCut, corva_fx_load(eq->low_cut_hz));
  const float hc = clamp_cut(kHighCut, corva_fx_load(eq->high_cut_hz));
  if (lc > 0.0f && hc > 0.0f && lc > hc) lc = hc;
  corva_fx_store(eq->low_cut_hz, lc);
  corva_fx_store(eq->high_cut_hz, hc);
  corva_fx_store(eq->low_db, clamp_gain(CORVA_RACK_EQ_LOW, corva_fx_load(eq->low_db)));
  corva_fx_store(eq->mid_db, clamp_gain(CORVA_RACK_EQ_MID, corva_fx_load(eq->mid_db)));
  corva_fx_store(eq->high_db, clamp_gain(CORVA_RACK_EQ_HIGH, corva_fx_load(eq->high_db)));
  corva_fx_store(eq->mid_hz, clamp_mid(corva_fx_load(eq->mid_hz)));
}

void corva_eq_set_on(CorvaEq* eq, int on) {
  if (eq) corva_fx_store(eq->on, (int32_t)(on != 0));
}

bool corva_eq_set_low_cut(CorvaEq* eq, float hz) {
  if (!settable(eq, hz)) return false;
  float lc = clamp_cut(kLowCut, hz);
  const float hc = corva_fx_load(eq->high_cut_hz);
  if (lc > 0.0f && hc > 0.0f && lc > hc) lc = hc;
  corva_fx_store(eq->low_cut_hz, lc);
  return true;
}

bool corva_eq_set_high_cut(CorvaEq* eq, float hz) {
  if (!settable(eq, hz)) return false;
  const float hc = clamp_cut(kHighCut, hz);
  const float lc = corva_fx_load(eq->low_cut_hz);
  if (lc > 0.0f && hc > 0.0f && lc > hc) corva_fx_store(eq->low_cut_hz, hc);
  corva_fx_store(eq->high_cut_hz, hc);
  return true;
}

bool corva_eq_set_low_db(CorvaEq* eq, float db) {
  if (!settable(eq, db)) return false;
  corva_fx_store(eq->low_db, clamp_gain(CORVA_RACK_EQ_LOW, db));
  return true;
}

bool corva_eq_set_mid_db(CorvaEq* eq, float db) {
  if (!settable(eq, db)) return false;
  corva_fx_store(eq->mid_db, clamp_gain(CORVA_RACK_EQ_MID, db));
  return true;
}

bool corva_eq_set_mid_hz(CorvaEq* eq, float hz) {
  if (!settable(eq, hz)) return false;
  corva_fx_store(eq->mid_hz, clamp_mid(hz));
  return true;
}

bool corva_eq_set_high_db(CorvaEq* eq, float db) {
  if (!settable(eq, db)) return false;
  corva_fx_store(eq->high_db, clamp_gain(CORVA_RACK_EQ_HIGH, db));
  return true;
}

int corva_eq_active(const CorvaEq* eq) {
  if (!eq || !corva_fx_load(eq->on)) return 0;
  if (corva_fx_load(eq->low_cut_hz) > 0.0f || corva_fx_load(eq->high_cut_hz) > 0.0f) return 1;
  const float gains[3] = {corva_fx_load(eq->low_db), corva_fx_load(eq->mid_db), corva_fx_load(eq->high_db)};
  for (float g : gains)
    if (std::fabs(g) > kGainOn) return 1;  // NaN compares false: flat
  return 0;
}

void corva_eq_process(CorvaEq* eq, float* left, float* right, int n, double rate) {
  if (!eq || !left || !right || n <= 0) return;
  if (rate > 1000.0 && rate != eq->rate) {
    corva_fx_store(eq->rate, rate);  // the editor's curve reads it on the main thread
    eq->mix_step = (float)(1.0 / (0.01 * rate));
    ce_design_live(eq);
  }
  const bool active = corva_eq_active(eq) != 0;
  if (!active && eq->mix <= 0.0f) {
    std::memset(eq->state, 0, sizeof eq->state);
    if (ce_snap(eq)) ce_design_live(eq);
    return;
  }
  CorvaDenormalGuard denormals;
  const float step = active ? eq->mix_step : -eq->mix_step;
  for (int i = 0; i < n; ++i) {
    if (eq->tick == 0) ce_update(eq);
    eq->tick = (eq->tick + 1) % kUpdateEvery;
    const float xl = std::isnan(left[i]) ? 0.0f : left[i];
    const float xr = std::isnan(right[i]) ? 0.0f : right[i];
    float wl = xl, wr = xr;
    for (int s = 0; s < kCorvaEqSections; ++s) {
      wl = corva_biquad_step(eq->coef[s], &eq->state[s][0], wl);
      wr = corva_biquad_step(eq->coef[s], &eq->state[s][2], wr);
    }
    eq->mix = std::clamp(eq->mix + step, 0.0f, 1.0f);
    left[i] = xl + (wl - xl) * eq->mix;
    right[i] = xr + (wr - xr) * eq->mix;
  }
}

void corva_eq_design_targets(const CorvaEq* eq, float* out) {
  if (!out) return;
  auto* coef = reinterpret_cast<float(*)[5]>(out);
  if (!eq || !corva_fx_load(eq->on)) {
    for (int i = 0; i < kCorvaEqSections; ++i) identity(coef[i]);
    return;
  }
  ce_design(coef, corva_fx_load(eq->rate), corva_fx_load(eq->low_cut_hz), corva_fx_load(eq->high_cut_hz), corva_fx_load(eq->low_db),
            corva_fx_load(eq->mid_db), corva_fx_load(eq->mid_hz), corva_fx_load(eq->high_db));
}

float corva_eq_co_db(const float* coef7, double rate, float hz) {
  if (!coef7 || !(rate > 0.0) || !(hz > 0.0f)) return 0.0f;
  const double f = std::min((double)hz, 0.49 * rate);
  const double w = 2.0 * kPi * f / rate;
  const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
  double product = 1.0;
  for (int i = 0; i < kCorvaEqSections; ++i) {
    const float* c = coef7 + 5 * i;
    // B(e^jw) = b0 + b1 e^-jw + b2 e^-2jw; A likewise with a0 = 1.
    const double br = c[0] + c[1] * c1 + c[2] * c2, bi = -(c[1] * s1 + c[2] * s2);
    const double ar = 1.0 + c[3] * c1 + c[4] * c2, ai = -(c[3] * s1 + c[4] * s2);
    const double den = ar * ar + ai * ai;
    if (den > 1e-30) product *= (br * br + bi * bi) / den;
  }
  return (float)(10.0 * std::log10(std::max(product, 1e-12)));
}

float corva_eq_response_db(const CorvaEq* eq, float hz) {
  if (!eq || !corva_fx_load(eq->on)) return 0.0f;
  float coef[kCorvaEqSections * 5];
  corva_eq_design_targets(eq, coef);
  return corva_eq_co_db(coef, corva_fx_load(eq->rate), hz);
}
