// corva_leaves_math: the leaves drawing's shaping functions. Pure and allocation-free; the blade
// outline is two cubic Bezier edges sampled in Bernstein form.
#include "corva_leaves_math.h"

#include <algorithm>
#include <cmath>

namespace {

// Elastic pop-in: the step response of an oscillator of 23 rad/s with damping ratio 0.53.
constexpr double kPopDecay = 12.19;
// The damped frequency, 23 x sqrt(1 - 0.53^2). It, the decay 23 x 0.53 and the sine factor 0.53 /
// sqrt(1 - 0.53^2) belong together: changing one alone breaks the start from rest.
constexpr double kPopOmega = 19.503945754641546;
constexpr double kPopSine = 0.6250017382815488;
// By then the remaining swing is under a thousandth of the height, so the switch to exactly 1 does
// not show.
constexpr double kPopSettled = 0.6;  // seconds after which the blade stands at full height
constexpr double kWetSeconds = 4.0;

// Playhead drag: bars a blade is carried, and the spring it swings back on once let go.
constexpr double kDragBars = 10.0;
// The drag reach runs from 1.2 bars at level 0 to 10 bars at level 1.
constexpr double kDragFloor = 0.12, kDragLevel = 0.88;
constexpr double kSwingBars = 8.0;                  // bars per unit of swing time
constexpr double kSwingOmega = 7.745966692414834;  // sqrt(60)
constexpr double kCarriedGlow = 1.2, kGlowCap = 1.5, kGlowDecay = 0.961;

constexpr float kMinHalfWidth = 2.0f, kMinHalfWidthPaired = 6.0f;
constexpr float kWidthPerPitch = 1.9f, kWidthPerReach = 0.055f;

// Samples a cubic Bezier at t = k / segments, k = 0..segments.
void cubic(int segments, float* xs, float* ys, const float p[4][2]) {
  // At the last k, t is exactly 1 and only the end point counts, so both edges of a blade meet in
  // the same tip. Needs at least one segment and room for segments + 1 points.
  for (int k = 0; k <= segments; k++) {
    const float t = (float)k / (float)segments, u = 1.0f - t;
    const float b0 = u * u * u, b1 = 3.0f * u * u * t, b2 = 3.0f * u * t * t, b3 = t * t * t;
    xs[k] = b0 * p[0][0] + b1 * p[1][0] + b2 * p[2][0] + b3 * p[3][0];
    ys[k] = b0 * p[0][1] + b1 * p[1][1] + b2 * p[2][1] + b3 * p[3][1];
  }
}

}  // namespace

float corva__leaf_perlin(float x) {
  if (!std::isfinite(x)) return 0.0f;
  const float f = x - std::floor(x);
  // A smoothstep minus the straight line: x = 0.25 gives 0.156 - 0.25 = -0.094 and x = 0.75 gives
  // +0.094. Taking the fraction with floor keeps the pattern unbroken below 0.
  return f * f * (3.0f - 2.0f * f) - f;
}

float corva__leaf_pop(double age) {
  if (std::isnan(age)) return 1.0f;
  if (age <= 0.0) return 0.0f;
  if (age >= kPopSettled) return 1.0f;
  const double w = kPopOmega * age;
  return (float)(1.0 - std::exp(-kPopDecay * age) * (std::cos(w) + kPopSine * std::sin(w)));
}

float corva__leaf_wet(double age) {
  if (std::isnan(age)) return 0.0f;
  if (age <= 0.0) return 1.0f;
  if (age >= kWetSeconds) return 0.0f;
  const double r = 1.0 - age / kWetSeconds;
  return (float)(r * r * r);
}

float corva__leaf_half_width(int paired, double pitch, float reach) {
  const float floor_hw = paired ? kMinHalfWidthPaired : kMinHalfWidth;
  // The widest of three claims wins: pitch 4 and reach 50, unpaired, give max(2.75, 7.6, 2) = 7.6.
  // At 1.9 pitches a side, neighbouring blades overlap.
  return std::max(kWidthPerReach * reach, std::max((float)(kWidthPerPitch * pitch), floor_hw));
}

void corva__leaf_hask(float* offset, float* glow, float distance, float level) {
  float spare_offset, spare_glow;
  if (!offset) offset = &spare_offset;
  if (!glow) glow = &spare_glow;
  *offset = 0.0f, *glow = 0.0f;
  if (!std::isfinite(distance) || distance < -1.0f) return;
  const double lv = std::isfinite(level) ? std::clamp((double)level, 0.0, 1.0) : 0.0;
  const double d = distance;
  const double reach = kDragBars * (kDragFloor + kDragLevel * lv);
  // While carried, the offset equals the distance, which points the blade at the playhead. The bar
  // just ahead of the playhead counts too, with a small negative offset.
  if (d <= reach) {
    *offset = distance;
    *glow = (float)kCarriedGlow;
    return;
  }
  const double t = (d - reach) / kSwingBars;
  const double e = std::exp(-2.0 * t);
  const double c = std::cos(kSwingOmega * t), s = std::sin(kSwingOmega * t);
  // The swing starts at offset reach with speed kSwingBars, just as the carried blade was moving,
  // so nothing jerks at release.
  const double a = e * (reach * c + (2.0 * reach + kSwingBars) / kSwingOmega * s);
  // The exact derivative of a. Its literals are tied to the constants: 64 is 2^2 + 60 and 16 is
  // twice kSwingBars, so they must change together.
  const double v = e * (kSwingBars * c - (64.0 * reach + 16.0) / kSwingOmega * s);
  *offset = std::fabs(a) < 0.001 ? 0.0f : (float)a;
  // A fast swing rekindles the glow up to the cap. At release both terms are 1.2, matching the
  // carried glow.
  const double g = std::min(kGlowCap, std::max(kCarriedGlow * std::pow(kGlowDecay, 60.0 * t), 0.15 * std::fabs(v)));
  *glow = g < 0.001 ? 0.0f : (float)g;
}

void corva__leaf_blade(const CorvaLeafBlade* b, int segments, float* left_x, float* left_y, float* right_x,
                       float* right_y) {
  if (!b || !left_x || !left_y || !right_x || !right_y) return;
  // Prevents a division by 0 in the sampling and writes past the callers' arrays.
  segments = std::clamp(segments, 1, kCorvaLeafMaxSegments);
  const float s = b->up ? -1.0f : 1.0f;
  const float hw = b->half_width, lean = b->lean;
  const float tip_x = b->x + lean, tip_y = b->base_y + s * (b->height + b->rise);
  const float y1 = b->base_y + 0.3f * s * b->height, y2 = b->base_y + 0.85f * s * b->height;
  const float m = 0.85f * lean + b->bend;
  // Stops the upper control point from overtaking the tip in the direction of the lean: lean 10
  // with bend 3 gives m = 11.5, held to 10, while bend -2 gives 6.5.
  const float c = lean >= 0.0f ? std::min(lean, m) : std::max(lean, m);
  const float left[4][2] = {
      {b->x - hw, b->base_y}, {b->x - 0.7f * hw + 0.08f * lean, y1}, {b->x - 0.25f * hw + c, y2}, {tip_x, tip_y}};
  const float right[4][2] = {
      {b->x + hw, b->base_y}, {b->x + 0.7f * hw + 0.08f * lean, y1}, {b->x + 0.25f * hw + c, y2}, {tip_x, tip_y}};
  // Both edges share their control heights, so points of equal index lie level with each other and
  // form the rungs of the strip.
  cubic(segments, left_x, left_y, left);
  cubic(segments, right_x, right_y, right);
}
