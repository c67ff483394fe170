// corva_xy_draw: the XY pad's two drawings — the small 80-point stick with its puck, and the large
// 240-point pad that opens around it while held, with tick marks and a puck that follows the puck
// springs — each puck a shaded orb in a soft glow. Immediate mode, main thread, no state.
#include <cmath>

#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_orb.h"
#include "corva_xy.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// NaN fails both comparisons and comes back unchanged, so callers that must not see it test for it
// themselves.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void rgba(float* out, const float* rgb, float a) {
  out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2], out[3] = a;
}

// A filled disc of `radius` at peak alpha with a ring out to radius + width fading to nothing.
void glow(CorvaDraw* draw, float cx, float cy, float radius, float width, const float* rgb, float alpha) {
  if (width <= 0.5f || alpha <= 0.003f) return;
  // This is the cover that eight stacked layers of 0.083 * alpha each would give, drawn in one
  // pass: alpha 1 gives about 0.5, and the pressed stick's 0.45 gives about 0.26.
  const float h = 1.0f - std::pow(1.0f - std::fmin(1.0f, 0.083f * alpha), 8.0f);
  float in[4], out[4];
  rgba(in, rgb, h);
  rgba(out, rgb, 0);
  // Each of the 24 slices spans 15 degrees and draws two quads. The disc quad names the centre
  // twice and so collapses to a triangle; the ring quad shares its inner corners, which keeps the
  // colour continuous where the two meet.
  for (int i = 0; i < 24; i++) {
    const float a0 = kTwoPi * (float)i / 24, a1 = kTwoPi * (float)(i + 1) / 24;
    const float c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
    const float dx[4] = {cx, cx + c0 * radius, cx + c1 * radius, cx};
    const float dy[4] = {cy, cy + s0 * radius, cy + s1 * radius, cy};
    const float disc[4][4] = {{in[0], in[1], in[2], in[3]}, {in[0], in[1], in[2], in[3]},
                              {in[0], in[1], in[2], in[3]}, {in[0], in[1], in[2], in[3]}};
    corva_fill_quad(draw, dx, dy, disc);
    const float ro = radius + width;
    const float rx[4] = {cx + c0 * radius, cx + c0 * ro, cx + c1 * ro, cx + c1 * radius};
    const float ry[4] = {cy + s0 * radius, cy + s0 * ro, cy + s1 * ro, cy + s1 * radius};
    // The outer corners keep the same rgb and drop only alpha, so the fade doesn't drift towards
    // another hue.
    const float ring[4][4] = {{in[0], in[1], in[2], in[3]}, {out[0], out[1], out[2], out[3]},
                              {out[0], out[1], out[2], out[3]}, {in[0], in[1], in[2], in[3]}};
    corva_fill_quad(draw, rx, ry, ring);
  }
}

float spin_of(const CorvaXyLook* look) {
  if (look->still) return 0.6f;
  // The remainder is taken in double before narrowing, so a large running time still gives a
  // smooth angle. One turn takes about 7 seconds (2 pi / 0.9); a still look holds one fixed angle
  // instead.
  return (float)std::fmod(look->time * 0.9, (double)kTwoPi);
}

float level_of(const CorvaXyLook* look) { return std::isfinite(look->level) && look->level > 0 ? look->level : 0; }

}  // namespace

void corva_xy_draw(CorvaDraw* draw, const CorvaXy* k, const CorvaXyLook* look, float cx, float cy) {
  if (!draw || !k || !look || !std::isfinite(cx) || !std::isfinite(cy)) return;
  const float e = clampf(k->press_glow, 0, 1), v = clampf(k->hover_glow, 0, 1);
  const float level = level_of(look);
  corva_draw_additive(draw, false);
  // The scale fits the stick's offset into the small box: an offset of 110 points lands 29 points
  // from the centre, where the guide lines drawn during a drag end.
  const float px = cx + k->off_x * 0.26363635f, py = cy + k->off_y * 0.26363635f;
  corva_hover_zone(CORVA_HOVER_CLICK, cx - 40, cy - 40, 80, 80);
  corva_hover_zone(CORVA_HOVER_CLICK, px - 11, py - 11, 22, 22);
  float c[4];
  if (e > 0.003f) {
    rgba(c, look->ground, 0.85f * e);
    corva_fill_rect(draw, cx - 40, cy - 40, 80, 80, c);
  }
  if (e > 0.003f || v > 0.01f) {
    // The stronger of press and hover sets the frame instead of their sum: a press glow of 0.2
    // under full hover gives max(0.11, 0.22) = 0.22.
    rgba(c, look->accent, std::fmax(0.55f * e, 0.22f * v));
    corva_frame_rect(draw, cx - 40, cy - 40, 80, 80, 1.5f, c);
  }
  if (k->dragging) {
    rgba(c, look->line, 0.35f);
    corva_line(draw, cx - 29, cy, cx + 29, cy, 1, c);
    corva_line(draw, cx, cy - 29, cx, cy + 29, 1, c);
  }
  const float y = clampf(k->y, -1, 1), x = clampf(k->x, -1, 1);
  // Height shows as size: the radius runs from 9.02 at y = -1 through 11 at the centre to 12.98 at
  // y = 1.
  const float r = 11.0f * (0.82f + 0.18f * (1.0f + y));
  if (e > 0.003f) glow(draw, px, py, r, 14, look->accent, 0.45f * e);
  // The level glow fades out as the press glow comes in, so the two don't pile up. Its width
  // shrinks with the level too, and glow() draws nothing at 0.5 points or less, which is a level
  // of about 0.083.
  if (level > 0.003f && e < 0.997f) glow(draw, px, py, r, 6 * level, look->accent, 0.6f * level * (1 - e));
  corva_orb_draw(draw, px, py, r, look->accent[0], look->accent[1], look->accent[2], 1, level, x, y, spin_of(look), 1,
                 y);
}

void corva_xy_draw_pad(CorvaDraw* draw, const CorvaXy* k, const CorvaXyLook* look, float cx, float cy) {
  if (!draw || !k || !look || !std::isfinite(cx) || !std::isfinite(cy)) return;
  // Opacity uses the clamped value while the scale below uses the raw spring position. A position
  // of 1.05 therefore draws at full opacity with s = 1.005, a half side of 120.6 points. A pad
  // that has all but faded returns here, before it claims a hover zone.
  const float f = clampf(k->vis.pos, 0, 1);
  if (f <= 0.003f) return;
  const float s = 0.9f + 0.1f * k->vis.pos;
  const float half = 120 * s;
  corva_hover_zone(CORVA_HOVER_CLICK, cx - half, cy - half, 2 * half, 2 * half);
  corva_draw_additive(draw, false);
  float c[4];
  rgba(c, look->ground, 0.97f * f);
  corva_fill_rect(draw, cx - half, cy - half, 2 * half, 2 * half, c);
  rgba(c, look->accent, 0.45f * f);
  corva_frame_rect(draw, cx - half, cy - half, 2 * half, 2 * half, 1.5f, c);
  rgba(c, look->accent, 0.14f * f);
  corva_line(draw, cx - 100 * s, cy, cx + 100 * s, cy, 1, c);
  corva_line(draw, cx, cy - 100 * s, cx, cy + 100 * s, 1, c);
  const float travel = corva_xy_pad_travel(k);
  for (int i = -3; i <= 3; i++) {
    // Ticks divide the travel into thirds on either side and scale with the opening pad, so they
    // stay in step with the puck, whose offset is multiplied by s as well.
    const float d = (float)i * travel / 3 * s;
    const float size = i == 0 ? 4.0f : 2.0f;
    rgba(c, look->accent, (i == 0 ? 0.55f : 0.32f) * f);
    corva_fill_rect(draw, std::floor(cx + d - size / 2), std::floor(cy - size / 2), size, size, c);
    // The centre mark belongs to both axes; skipping it here keeps its translucent square from
    // being drawn twice and coming out denser.
    if (i != 0) corva_fill_rect(draw, std::floor(cx - size / 2), std::floor(cy + d - size / 2), size, size, c);
  }
  const float y = clampf(k->y, -1, 1), x = clampf(k->x, -1, 1);
  // The position comes from the puck springs, but the size below comes straight from the stick's
  // y, so the orb can change size before it arrives. At s = 1 the radius runs from 19.84 through
  // 32 to 44.16.
  const float px = cx + k->puck_x.pos * s, py = cy + k->puck_y.pos * s;
  const float r = 32 * s * (0.62f + 0.38f * (1 + y));
  glow(draw, px, py, r, 18, look->accent, 0.3f * f);
  corva_orb_draw(draw, px, py, r, look->accent[0], look->accent[1], look->accent[2], 1, level_of(look), x, y,
                 spin_of(look), f, y);
}
