// corva_leaves: the leaves drawing — style defaults and one filled strip per blade. Blades are
// laid out one per group of bins; every third group is a major blade, the others are minor blades
// shown only with detail. Even groups stand up, odd groups hang down, so the pattern belongs to
// the material (the global bin index), not to the screen. Main thread only; no state, no
// allocation: the blade and its edges live on the stack.
#include "corva_leaves.h"

#include <algorithm>
#include <cmath>

#include "corva_draw.h"
#include "corva_hover.h"

namespace {

constexpr int kLeavesZoneKind = 1;
constexpr float kDefaultAlpha = 0.68f;
constexpr float kDefaultReachOfHeight = 0.44f;
constexpr float kPairedLower = 1.0f / 3.0f;
constexpr float kTrailBars = 240.0f;  // sway distances are counted in bars of a 240-bar trail
constexpr float kDefaultRate = 24.0f;
constexpr float kWetOpacity = 0.85f;  // the opacity factor of a blade that has just arrived
constexpr float kMinorHeight = 0.42f;
constexpr int kMajorEvery = 3;
constexpr double kPhaseWrap = 100000.0, kPhaseSpeed = 0.6, kPhasePerBin = 0.14;
constexpr float kMinGrow = 0.02f;
constexpr float kZoomDetailStart = 1.3f;

float clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }  // NaN gives 0

// Unlike clamp01 alone, which turns +infinity into 1, this counts any non-finite level as silence.
float level_of(float v) { return std::isfinite(v) ? clamp01(v) : 0.0f; }

}  // namespace

CorvaLeavesStyle* corva_leaves_style_default(CorvaLeavesStyle* style) {
  if (!style) return nullptr;
  *style = CorvaLeavesStyle{};
  for (float& c : style->colour) c = 1.0f;
  style->alpha = kDefaultAlpha;
  style->group = 1;
  style->motion = 1.0f;
  return style;
}

// Zoom 1.95 gives (1.95 - 1.3) / 1.3 = 0.5; a NaN zoom fails the comparison and gives 0.
float corva__leaf_zoom_detail(double zoom) {
  const double d = (zoom - kZoomDetailStart) / kZoomDetailStart;
  return d > 0.0 ? (float)std::min(d, 1.0) : 0.0f;
}

void corva_leaves_draw(CorvaDraw* draw, const CorvaLeavesInput* in, const CorvaLeavesStyle* style) {
  if (!draw || !in || !in->peaks || in->count < 1) return;
  CorvaLeavesStyle defaults;
  if (!style) style = corva_leaves_style_default(&defaults);
  // Registered before the size test, so the call is made even for an empty rectangle.
  if (!style->no_zone) corva_hover_zone_tint(kLeavesZoneKind, in->x, in->y, in->w, in->h, style->colour);
  if (!(in->w > 0.0f) || !(in->h > 0.0f)) return;

  // Set-up.
  const float midline = in->y + in->h * 0.5f;
  const float reach = style->reach > 0.0f ? style->reach : kDefaultReachOfHeight * in->h;
  float px_scale = corva_draw_scale(draw);
  if (!(px_scale > 0.0f)) px_scale = 1.0f;
  const int32_t per_blade = std::max(1, style->group) + (style->paired ? 1 : 0);
  // Rounds up so leftover bins still get a blade: 10 bins at 4 a blade make 3 blades, and the
  // pitch spreads those over the full width.
  const int64_t blades = std::max<int64_t>(1, ((int64_t)in->count + per_blade - 1) / per_blade);
  const double pitch = (double)in->w / (double)blades;
  const float hw = corva__leaf_half_width(style->paired, pitch, reach);
  float lower = style->lower_scale > 0.0f ? style->lower_scale : (style->paired ? kPairedLower : 1.0f);
  lower = std::min(lower, 1.0f);
  const float detail = clamp01(style->detail);
  const float sway = clamp01(in->sway);
  const bool sway_on = in->playhead_on == 1 && std::isfinite(in->playhead_x) && sway > 0.0f;
  const float unit = in->unit > 0.0f ? in->unit : in->w / kTrailBars;
  const float flutter = in->still ? 0.0f : (style->motion > 0.0f ? style->motion : 0.0f);
  // The wrap keeps the sine-free phase small without a visible jump: 100000 s x 0.6 is 60000 whole
  // periods of the flutter noise.
  const double phase = (in->still || !std::isfinite(in->time)) ? 0.0 : std::fmod(in->time, kPhaseWrap) * kPhaseSpeed;
  const float rate = in->rate > 0.0f ? in->rate : kDefaultRate;
  const float opac = style->alpha > 0.0f ? style->alpha : kDefaultAlpha;
  const int64_t first = std::max(0, in->index_offset);
  const float dir = in->travel < 0.0f ? -1.0f : 1.0f;

  for (int64_t i = 0; i < blades; i++) {
    const int64_t j = i * per_blade;
    if (j >= in->count) break;
    const int64_t g = first + j;
    const int64_t G = g / per_blade;
    // Blades 0, 3, 6 and so on are major. As 3 is odd, they also alternate between standing and
    // hanging, so both sides stay filled when detail hides the minor blades.
    const bool minor = G % kMajorEvery != 0;
    if (minor && detail <= 0.01f) continue;
    const float level = level_of(in->peaks[j]);
    const float bx = in->x + (float)((double)i * pitch + pitch * 0.5);

    float wet = 0.0f, grow = 1.0f;
    if (in->arrive) {
      // With forward not 1, front 48, bin 24 and rate 24 give an age of 1 s. Bins the front has
      // not reached are skipped; a NaN age passes and draws a dry, full-height blade.
      const double age = (in->forward == 1 ? (double)j - in->front : (double)in->front - (double)j) / rate;
      if (age <= 0.0) continue;
      wet = corva__leaf_wet(age);
      // Holding still drops only the pop-in; the shine still dries off with age.
      grow = in->still ? 1.0f : corva__leaf_pop(age);
      if (grow < kMinGrow) continue;
    }

    float off = 0.0f, glow = 0.0f;
    if (sway_on) {
      // Multiplying by dir makes the distance positive behind the playhead for either travel
      // direction: playhead 100, blade 80, unit 2, moving right gives 10 bars. The offset is
      // multiplied by dir again to return to screen direction.
      corva__leaf_hask(&off, &glow, (in->playhead_x - bx) * dir / unit, level);
      off = in->still ? 0.0f : dir * off * sway;
      glow *= sway;
    }

    const bool odd = (G & 1) != 0;
    float height = reach * level * (minor ? kMinorHeight : 1.0f) * grow;
    if (odd) height *= lower;
    // Quiet blades follow the playhead further: the share of the offset is 0.7 at level 0 and
    // falls to 0.05 at level 1.
    const float droop = std::max(0.05f, 0.7f * std::pow(1.0f - level, 1.3f));

    const double ph = (double)g * kPhasePerBin + phase;
    const float p1 = corva__leaf_perlin((float)ph), p2 = corva__leaf_perlin((float)(ph + 50.0)),
                p3 = corva__leaf_perlin((float)(ph + 100.0));
    const float fl = 7.0f * level * flutter;
    const float rise = 0.05f * p2 * fl, bend = 0.5f * p3 * fl;
    // A fixed lean of up to 0.15 half widths, taken from the global bin index so that a blade
    // keeps it from frame to frame.
    const float jit = 0.15f * (float)std::sin(13.37 * (double)g + 7.0);
    // A silent bin has neither height nor flutter, so it ends here.
    if (height <= 0.0f && rise == 0.0f) continue;

    // Level 0.5 on a dry major blade at the default alpha gives 0.64 x 0.68 = 0.435; freshness
    // moves the alpha towards 0.85.
    const float body = clamp01((0.72f * level + 0.28f) * ((kWetOpacity - opac) * wet + opac) * (minor ? detail : 1.0f));
    float shine = std::min(0.9f, 0.35f * wet + 0.55f * glow);
    // Scaled by the body so that a faint blade does not flash at full strength.
    shine = shine > 0.001f ? clamp01(shine * body) : 0.0f;
    const float a = 1.0f - (1.0f - body) * (1.0f - shine);
    // Skips a blade whose alpha would round to 0 in eight bits. This also keeps the division by a
    // below away from 0, and the negated test catches NaN.
    if (!(a * 255.0f >= 0.5f)) continue;

    const float lean = jit * hw + droop * off * unit + fl * p1;
    const float len = std::sqrt(lean * lean + height * height) * px_scale * 0.25f;
    // About one segment per 4 device pixels, from 3 to 10: a 28-pixel blade gets 7. The top value
    // must not exceed kCorvaLeafMaxSegments, which sizes the edge arrays.
    const int segments = !(len >= 4.0f) ? 3 : len > 9.0f ? 10 : (int)len;

    CorvaLeafBlade blade{bx, midline, hw, height, (uint8_t)(odd ? 0 : 1), lean, rise, bend};
    float lx[kCorvaLeafMaxSegments + 1], ly[kCorvaLeafMaxSegments + 1];
    float rx[kCorvaLeafMaxSegments + 1], ry[kCorvaLeafMaxSegments + 1];
    corva__leaf_blade(&blade, segments, lx, ly, rx, ry);
    float colour[4];
    // White at opacity shine laid over the blade colour at opacity body, divided by the joint
    // alpha because the result is not premultiplied. With body 0.68 and shine 0.2, a is 0.744 and
    // a black channel becomes 0.27.
    for (int c = 0; c < 3; c++) colour[c] = (style->colour[c] * body * (1.0f - shine) + shine) / a;
    colour[3] = a;
    corva_fill_strip(draw, lx, ly, rx, ry, segments + 1, colour);
  }
}
