// corva_xy_dsp: the XY pad's stereo treatment of a block — a smoothed position, a dead zone, pan
// and level gains, a one-pole low-pass per channel and a high-pass above the centre, each
// coefficient scaled to the sample rate with 48 kHz as the reference. Audio thread for the block;
// no lock, no allocation, at most three powf calls a block besides the smoothing.
#include <cmath>

#include "corva_xy.h"

namespace {

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

float corva_xy_deadzone(float value, float dead) {
  // The cap at 0.99 keeps the divisor below at 0.01 or more.
  dead = clampf(finite_or_zero(dead), 0.0f, 0.99f);
  const float a = std::fabs(value);
  // Written as a negated test so that a NaN value also gives 0. Past the zone the rest is
  // stretched back to the full range, so there is no jump at the edge: 0.55 with a zone of 0.1
  // gives 0.45 / 0.9 = 0.5.
  if (!(a > dead)) return 0.0f;
  const float m = std::fmin(1.0f, (a - dead) / (1.0f - dead));
  return value < 0 ? -m : m;
}

void corva_xy_pan_gains(float* left, float* right, float x) {
  x = clampf(x, -1.0f, 1.0f);
  // Only the side away from x is lowered and both are 1 at the centre: x = 0.5 gives left 0.5,
  // right 1.
  if (left) *left = 1.0f - std::fmax(0.0f, x);
  if (right) *right = 1.0f + std::fmin(0.0f, x);
}

float corva_xy_volume_gain(float y) { return clampf(y + 1.0f, 0.0f, 2.0f); }

// Falls from 1 at the centre to 0.25 at distance 1 and beyond. The block applies the same slope to
// the sideways distance alone.
float corva_xy_edge_gain(float x, float y) { return 1.0f - 0.75f * std::fmin(1.0f, std::sqrt(x * x + y * y)); }

void corva_xy_dsp_set_rate(CorvaXyDsp* d, double rate) {
  if (!d) return;
  // A rate outside the range, or NaN, is treated as 48 kHz. At 96 kHz the factor is 0.5 and the
  // leak about 0.0025 instead of 0.005, so the fade lasts equally long in seconds. Filter state is
  // kept.
  d->factor = (rate > 1000.0 && rate < 1e7) ? 48000.0 / rate : 1.0;
  d->leak = (float)(1.0 - std::pow(0.995, d->factor));
}

void corva_xy_dsp_init(CorvaXyDsp* d, double rate) {
  if (!d) return;
  *d = CorvaXyDsp{};
  d->volume = 1;
  d->dead = 0.1f;
  // Needed after the clearing: with a factor of 0 the smoothing would never move the position.
  corva_xy_dsp_set_rate(d, rate);
}

void corva_xy_dsp_process(CorvaXyDsp* d, const float* in_l, const float* in_r, float* out_l, float* out_r,
                          int frames, float tx, float ty) {
  if (!d || frames < 1 || !in_l || !in_r || !out_l || !out_r) return;
  // The exponent counts time, not blocks: 256 frames at 48 kHz cover 18% of the remaining
  // distance, and one block of 512 covers as much as two of 256.
  const float b = std::pow(0.82f, (float)(frames * d->factor / 256.0));
  d->sx += (finite_or_zero(tx) - d->sx) * (1.0f - b);
  d->sy += (finite_or_zero(ty) - d->sy) * (1.0f - b);
  const float gx = corva_xy_deadzone(d->sx, d->dead);
  const float gy = corva_xy_deadzone(d->sy, d->dead);
  float pan_l, pan_r;
  corva_xy_pan_gains(&pan_l, &pan_r, gx);
  const float common = d->volume * corva_xy_volume_gain(gy) * (1.0f - 0.75f * std::fmin(1.0f, std::fabs(gx)));
  const float g_l = pan_l * common, g_r = pan_r * common;
  // These are one-pole coefficients: 1 lets the signal straight through and smaller values darken
  // it, down to 0.06 at the bottom. The far side takes the darker of this and the pan's own
  // shading.
  const float yf = gy >= 0 ? 1.0f : 1.0f + 0.94f * std::fmax(-1.0f, gy);
  const float far = std::fmin(yf, 1.0f - 0.6f * std::fabs(gx));
  float a_l = gx > 0 ? far : yf;
  float a_r = gx < 0 ? far : yf;
  float e = gy > 0 ? 0.18f * std::fmin(1.0f, gy) : 0.0f;
  if (d->factor != 1.0) {
    const float k = (float)d->factor;
    // Converts a per-sample coefficient to this rate: 0.06 at 96 kHz becomes 1 - 0.94^0.5, about
    // 0.03. A coefficient of 1 stays 1.
    a_l = 1.0f - std::pow(1.0f - a_l, k);
    a_r = 1.0f - std::pow(1.0f - a_r, k);
    if (e > 0) e = 1.0f - std::pow(1.0f - e, k);
  }
  float low_l = d->low_l, low_r = d->low_r, high_l = d->high_l, high_r = d->high_r;
  const float leak = d->leak;
  for (int i = 0; i < frames; i++) {
    // Both inputs are read before either output is written at this index, which is what permits
    // shared buffers.
    low_l += a_l * (g_l * in_l[i] - low_l);
    low_r += a_r * (g_r * in_r[i] - low_r);
    if (e > 0) {
      high_l = high_l * (1.0f - e) + e * low_l;
      high_r = high_r * (1.0f - e) + e * low_r;
    } else {
      // Above the centre this state follows the low signal and is subtracted from it. Once the
      // high-pass closes, the remainder leaks away instead of being dropped, which would click.
      high_l -= high_l * leak;
      high_r -= high_r * leak;
    }
    out_l[i] = low_l - high_l;
    out_r[i] = low_r - high_r;
  }
  // A NaN or infinity left in the state would feed back into later blocks, so it is reset here.
  d->low_l = std::isfinite(low_l) ? low_l : 0.0f;
  d->low_r = std::isfinite(low_r) ? low_r : 0.0f;
  d->high_l = std::isfinite(high_l) ? high_l : 0.0f;
  d->high_r = std::isfinite(high_r) ? high_r : 0.0f;
}
