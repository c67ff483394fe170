// corva_sweep: the one-knob filter sweep. The audio thread owns the glide, the design and the
// filter states; the position is the one setting, read once per block through a relaxed atomic.
#include "corva_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_fx_util.h"
#include "corva_fxrack_params.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr const CorvaRackParam& kPos = corva_rack_param(CORVA_RACK_SWEEP);  // the position's range
constexpr float kDeadZone = 0.04f;       // position magnitude with no filter
constexpr float kFadeSpan = 0.06f;       // travel over which the filter fades in
constexpr float kDamping = 0.9090909f;   // 1 / Q, Q = 1.1
constexpr float kGlide = 0.025f;         // share of the remaining distance per update
constexpr float kSnap = 5e-4f;
constexpr int kUpdateEvery = 32;
constexpr float kLowPassTop = 20000.0f, kLowPassSpan = 0.003f;  // 20 kHz .. 60 Hz
constexpr float kHighPassBottom = 20.0f, kHighPassSpan = 500.0f;  // 20 Hz .. 10 kHz

double usable_rate(double rate) { return rate > 1000.0 ? rate : 48000.0; }

void cs_design(CorvaSweep* s) {
  double f = corva_sweep_hz(s->pos_now);
  if (!(f > 0.0)) f = s->pos_now < 0.0f ? kLowPassTop : kHighPassBottom;
  f = std::max(10.0, std::min(0.49 * s->rate, f));
  s->g = (float)std::tan(kPi * f / s->rate);
  s->k = kDamping;
  s->wet = std::clamp((std::fabs(s->pos_now) - kDeadZone) / kFadeSpan, 0.0f, 1.0f);
}

// One sample of the trapezoidal state-variable filter; returns the low-pass or the high-pass.
float svf(const CorvaSweep* s, float* st, float x, bool low) {
  const float g = s->g, k = s->k;
  const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
  const float d = x - st[1];
  const float b = a1 * st[0] + a2 * d;
  const float l = st[1] + a2 * st[0] + a3 * d;
  st[0] = 2.0f * b - st[0];
  st[1] = 2.0f * l - st[1];
  return low ? l : x - k * b - l;
}

}  // namespace

float corva_sweep_hz(float pos) {
  if (!(std::fabs(pos) > kDeadZone)) return 0.0f;  // NaN too
  const float p = std::clamp(pos, kPos.min, kPos.max);
  const float t = (std::fabs(p) - kDeadZone) / (kPos.max - kDeadZone);
  if (p < 0.0f) return kLowPassTop * std::pow(kLowPassSpan, t);
  return kHighPassBottom * std::pow(kHighPassSpan, t);
}

void corva_sweep_init(CorvaSweep* s, double rate) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  s->rate = usable_rate(rate);
  cs_design(s);
}

bool corva_sweep_set_pos(CorvaSweep* s, float pos) {
  if (!s || !std::isfinite(pos)) return false;
  corva_fx_store(s->pos, pos);
  return true;
}

void corva_sweep_process(CorvaSweep* s, float* left, float* right, int n, double rate) {
  if (!s || !left || !right || n < 1) return;
  if (rate > 1000.0 && rate != s->rate) {
    s->rate = rate;
    cs_design(s);
  }
  const float setting = corva_fx_load(s->pos);
  const float target = std::isnan(setting) ? s->pos_now : std::clamp(setting, kPos.min, kPos.max);
  if (s->wet <= 0.0f && s->pos_now == target) {
    s->state_l[0] = s->state_l[1] = s->state_r[0] = s->state_r[1] = 0.0f;
    return;
  }
  CorvaDenormalGuard denormals;
  for (int i = 0; i < n; ++i) {
    if (s->tick == 0) {
      if (s->pos_now != target) {
        s->pos_now += kGlide * (target - s->pos_now);
        if (std::fabs(target - s->pos_now) < kSnap) s->pos_now = target;
      }
      cs_design(s);
      for (float* st : {s->state_l, s->state_r})
        for (int j = 0; j < 2; ++j) st[j] = corva_fx_settle(st[j]);
    }
    s->tick = (s->tick + 1) % kUpdateEvery;
    const bool low = s->pos_now < 0.0f;
    const float dl = left[i], dr = right[i];
    const float fl = svf(s, s->state_l, std::isnan(dl) ? 0.0f : dl, low);
    const float fr = svf(s, s->state_r, std::isnan(dr) ? 0.0f : dr, low);
    left[i] = dl + (fl - dl) * s->wet;
    right[i] = dr + (fr - dr) * s->wet;
  }
}
