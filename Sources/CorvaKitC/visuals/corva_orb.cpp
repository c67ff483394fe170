// corva_orb: the busy orb's pixel shader on the CPU. Every orb pixel (a whole number of device
// pixels) gets a surface normal — sphere, facet or cushion — and a tone from one light, and equal
// tones along a row become one rectangle. Main thread only; allocates nothing.
#include "corva_orb.h"

#include <algorithm>
#include <cmath>

#include "corva_draw.h"

namespace {

constexpr int kMaxHalf = 512;  // orb pixels either side of the centre
constexpr float kPi = 3.14159265358979f;
constexpr int kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// Gives 16 evenly spaced thresholds from 1/32 to 31/32. Masking with 3 also works for negative
// indices, so the pattern runs unbroken through the centre.
float threshold(int column, int row) { return ((float)kBayer[(row & 3) * 4 + (column & 3)] + 0.5f) / 16.0f; }

// The middle of the band of `step` that holds v.
float band_middle(float v, float step) { return (std::floor(v / step) + 0.5f) * step; }

}  // namespace

void corva_orb_draw(CorvaDraw* draw, float cx, float cy, float radius, float r, float g, float b, float a,
                    float lift, float light_x, float light_y, float spin, float opacity, float shape) {
  (void)a;
  if (!draw || !std::isfinite(radius) || radius <= 1.0f || !(opacity > 0.0f) || !std::isfinite(cx) ||
      !std::isfinite(cy))
    return;
  // The fallback must come before the clamp, because std::clamp lets NaN through.
  lift = std::clamp(finite_or(lift, 0.0f), 0.0f, 1.0f);
  light_x = std::clamp(finite_or(light_x, 0.0f), -1.0f, 1.0f);
  light_y = std::clamp(finite_or(light_y, 0.0f), -1.0f, 1.0f);
  shape = std::clamp(finite_or(shape, 0.0f), -1.0f, 1.0f);
  spin = finite_or(spin, 0.0f);

  float scale = corva_draw_scale(draw);
  if (!(scale > 0.0f)) scale = 1.0f;
  // The side of an orb pixel in points, a whole number of device pixels: scale 1.5 gives 2 / 1.5 =
  // 1.33 points, or 2 device pixels.
  const float q = std::max(1.0f, std::floor(scale + 0.5f)) / scale;
  float ox = 0, oy = 0;
  corva_draw_origin_get(draw, &ox, &oy);
  // Snaps the centre to the device grid with the draw origin counted in, so rectangle edges fall
  // on pixel boundaries: at scale 2 and origin 0, 10.3 becomes 10.5.
  cx = (std::floor(cx * scale + ox + 0.5f) - ox) / scale;
  cy = (std::floor(cy * scale + oy + 0.5f) - oy) / scale;
  const float R = std::max(1.0f, radius / q);
  const int N = (int)std::ceil(R);
  if (N > kMaxHalf) return;

  // With no light input the light comes from the upper left, in front. The fixed z keeps the
  // length above 0 for the division.
  float lx = 0.75f * light_x - 0.45f, ly = -0.75f * light_y - 0.55f, lz = 0.7f;
  const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ll, ly /= ll, lz /= ll;

  // One shape value drives both looks: above 0 it facets the orb, below 0 it makes a cushion, so F
  // and S are never both above 0.
  const float F = std::max(0.0f, shape);
  const float S = std::min(1.0f, std::max(0.0f, -shape));
  const float e = 2.0f + 7.0f * S;
  // The facet count round the orb falls from 14 near the sphere to 4 at shape 1; shape 0.5 gives
  // 9.
  const int Z = (int)(14.0f - 10.0f * F + 0.5f);
  const float step = 2.0f * kPi / (float)Z;
  const float lat_band = Z < 4 ? kPi / 2.0f : kPi / (float)(Z / 2);
  // Normals are fully faceted from shape 0.4 and the outline is fully polygonal from 0.5.
  const float F2 = std::min(1.0f, 2.0f * F), F25 = std::min(1.0f, 2.5f * F);
  const float cs = std::cos(spin), sn = std::sin(spin);

  const float base[3] = {r, g, b};
  float tones[4][4];
  for (int c = 0; c < 3; c++) {
    tones[0][c] = 0.24f * base[c];
    tones[1][c] = 0.58f * base[c];
    tones[2][c] = base[c];
    tones[3][c] = base[c] + 0.62f * (1.0f - base[c]);
  }
  for (auto& t : tones) t[3] = opacity;
  corva_draw_additive(draw, false);

  // The tone of orb pixel (i, j), or -1 where the pixel is empty.
  auto tone_at = [&](int i, int j) -> int {
    // Samples pixel centres. At index N the sample lies outside the radius, so the last column and
    // row stay empty.
    const float u = ((float)i + 0.5f) / R, v = ((float)j + 0.5f) / R;
    const float d2 = u * u + v * v;
    if (d2 > 1.0f) return -1;
    float nx, ny, nz;
    if (S > 0.01f) {
      const float au = std::fabs(u), av = std::fabs(v);
      // The normal of the surface |x|^e + |y|^e + |z|^e = 1: e = 2 is the sphere, and e = 9
      // flattens the middle. Only the shading changes; the outline stays round.
      nx = std::copysign(std::pow(au, e - 1.0f), u);
      ny = std::copysign(std::pow(av, e - 1.0f), v);
      nz = std::pow(std::max(0.0f, 1.0f - std::pow(au, e) - std::pow(av, e)), (e - 1.0f) / e);
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      if (len < 1e-5f) {
        nx = 0, ny = 0, nz = 1;
      } else {
        nx /= len, ny /= len, nz /= len;
      }
    } else {
      const float z0 = std::sqrt(std::max(0.0f, 1.0f - d2));
      if (F <= 0.04f) {
        nx = u, ny = v, nz = z0;
      } else {
        const float ang = std::atan2(v, u) + spin * 0.5f;
        const float da = ang - band_middle(ang, step);
        // cos(step/2) / cos(da) is the edge of a regular polygon inside the unit circle: with 4
        // sides, 0.707 mid-side and 1 at a corner. F2 blends from circle to polygon, and the
        // outline turns at half the spin.
        if (std::sqrt(d2) > (std::cos(step * 0.5f) / std::cos(da) - 1.0f) * F2 + 1.0f) return -1;
        const float lq = band_middle(std::asin(std::clamp(v, -1.0f, 1.0f)), lat_band);
        ny = v + (std::sin(lq) - v) * F25;
        // Turns the point into the spinning frame, snaps its longitude to a facet there, then
        // turns the facet normal back, so the facets rotate while the light stays put.
        const float p = std::atan2(u * cs + z0 * sn, z0 * cs - u * sn);
        const float pq = band_middle(p, step);
        const float sx = std::sin(pq) * std::cos(lq), sz = std::cos(pq) * std::cos(lq);
        const float fx = sx * cs - sz * sn;
        // Keeps the facet normal pointing slightly towards the viewer, even for a facet that has
        // turned away at the rim.
        const float fz = std::max(0.05f, sx * sn + sz * cs);
        nx = u + (fx - u) * F25;
        nz = z0 + (fz - z0) * F25;
        const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
        nx /= len, ny /= len, nz /= len;
      }
    }
    const float lit = std::max(0.0f, nx * lx + ny * ly + nz * lz);
    const float w = std::atan2(nx * cs + nz * sn, nz * cs - nx * sn);
    // Four dark stripes fixed to the spinning frame; on the smooth sphere and the cushion they are
    // all that shows the spin.
    const float stripe = std::fabs(std::sin(2.0f * w)) < 0.2f ? 0.55f : 0.0f;
    float t = 2.55f * lit + 0.15f - stripe + 1.3f * lift;
    if (lit > 0.5f) t += 0.35f * (1.0f - nz);
    t = std::clamp(t, 0.0f, 3.0f);
    int tone = (int)std::floor(t);
    // The fraction of t sets how many pixels take the brighter tone: lit 0.5 without stripe, lift
    // or rim gives about 1.425, so 7 of every 16 pixels get tone 2 and the rest tone 1.
    if (t - (float)tone > threshold(i, j)) tone++;
    return std::min(tone, 3);
  };

  for (int j = -N; j <= N; j++) {
    int run_tone = -1, run_start = 0;
    // The extra step past N reads as empty, which flushes a run still open at the end of the row.
    for (int i = -N; i <= N + 1; i++) {
      const int tone = i <= N ? tone_at(i, j) : -1;
      if (tone == run_tone) continue;
      if (run_tone >= 0)
        corva_fill_rect(draw, cx + (float)run_start * q, cy + (float)j * q, (float)(i - run_start) * q, q,
                        tones[run_tone]);
      run_tone = tone;
      run_start = i;
    }
  }
}
