// corva_space: the space visual's shared primitives (hash, gradient and fractal noise, soft blobs),
// the pointer lean, the starfield, and the far layer: the nebula on a coarse grid of warped-noise
// samples and the eight galaxies of six kinds.
#include "corva_space.h"

#include <algorithm>
#include <cmath>

#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_space_internal.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Primitives
// [SECTION] Pointer and stars
// [SECTION] Far layer: nebula
// [SECTION] Far layer: galaxies

SpacePointer g_space_pointer = {};
// Panel origin that space_quad and space_diamond add to their coordinates, so the shape code can
// work from (0, 0). space_layer_begin sets it.
float g_space_ox = 0, g_space_oy = 0;

// ---------------------------------------------------------------------------------------------
// [SECTION] Primitives
// ---------------------------------------------------------------------------------------------

uint32_t corva__space_hash(uint32_t h) {
  // Each step can be undone, so different inputs never share a 32-bit result; 0 maps to 0.
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// 24 bits fit a float exactly, so the result covers 0 up to but not including 1.
float corva__space_u(uint32_t seed) { return (float)(corva__space_hash(seed) & 0xFFFFFFu) / 16777216.0f; }

// Each property of an object uses its own fixed offset, which makes its random values the same on
// every frame.
float space_u(uint32_t seed, uint32_t offset) { return corva__space_u(seed + offset); }

// Gradient noise: the four corners of the cell around the point each contribute a hashed direction
// dotted with the distance from that corner, and the sums are blended smoothly. The result is 0 on
// whole-number coordinates.
float corva__space_perlin(uint32_t s, float x, float y) {
  // Floor, not truncation, keeps the offsets between 0 and 1 for negative input: x = -0.25 lies in
  // cell -1 with offset 0.75.
  const float fx = std::floor(x), fy = std::floor(y);
  const int32_t ix = (int32_t)fx, iy = (int32_t)fy;
  const float ox = x - fx, oy = y - fy;
  // Unsigned arithmetic wraps for negative cells. The corner hashes below add the same
  // multipliers, and 1043026656 is their sum, so adjoining cells agree on the corners they share;
  // the constants must change together.
  const uint32_t base = s + (uint32_t)ix * 374761393u + (uint32_t)iy * 668265263u;
  auto grad = [](uint32_t h, float dx, float dy) {
    switch (h & 7) {
      case 0: return dx + dy;
      case 1: return dx - dy;
      case 2: return -dx + dy;
      case 3: return -dx - dy;
      case 4: return dx;
      case 5: return -dx;
      case 6: return dy;
      default: return -dy;
    }
  };
  const float g00 = grad(corva__space_hash(base), ox, oy);
  const float g10 = grad(corva__space_hash(base + 374761393u), ox - 1, oy);
  const float g01 = grad(corva__space_hash(base + 668265263u), ox, oy - 1);
  const float g11 = grad(corva__space_hash(base + 1043026656u), ox - 1, oy - 1);
  // Has zero slope at 0 and 1, which hides the seams between cells; 0.5 stays 0.5.
  auto fade = [](float f) { return f * f * f * (f * (f * 6 - 15) + 10); };
  const float u = fade(ox), v = fade(oy);
  const float a = g00 + (g10 - g00) * u, b = g01 + (g11 - g01) * u;
  return (a + (b - a) * v) * 1.41f;
}

// Sums octaves of halving strength and roughly doubling frequency, then divides by the total
// weight (0.75 for two octaves) so the range does not depend on their number. Zero octaves give 0.
// Each octave has its own seed, and the uneven factor and shifts keep the lattices from lining up.
float corva__space_fbm(uint32_t s, int octaves, float x, float y) {
  float sum = 0, amp = 0.5f, total = 0;
  for (int i = 0; i < octaves; i++) {
    sum += corva__space_perlin(s + 1013u * (uint32_t)i, x, y) * amp;
    total += amp;
    amp *= 0.5f;
    x = 2.03f * x + 17.1f;
    y = 2.03f * y - 9.7f;
  }
  return total > 0 ? sum / total : 0;
}

// The shorter side decides: 720 gives 1, while 360 would give 0.5 and is raised to 0.6.
float space_scale(float w, float h) {
  const float s = std::fmin(w, h) / 720.0f;
  return s < 0.6f ? 0.6f : (s > 1.7f ? 1.7f : s);
}

// Shifts against the smoothed pointer, by up to 46 * scale * k; both outputs must be non-null,
// unlike in corva_space_lean.
void space_lean(float k, float scale, float* dx, float* dy) {
  const float e = g_space_pointer.still ? 0.0f : k * (-46.0f * scale);
  *dx = g_space_pointer.sm_x * e;
  *dy = g_space_pointer.sm_y * e;
}

void space_quad(CorvaDraw* draw, const float* x, const float* y, const float (*colors)[4]) {
  const float px[4] = {x[0] + g_space_ox, x[1] + g_space_ox, x[2] + g_space_ox, x[3] + g_space_ox};
  const float py[4] = {y[0] + g_space_oy, y[1] + g_space_oy, y[2] + g_space_oy, y[3] + g_space_oy};
  corva_fill_quad(draw, px, py, colors);
}

// Builds an ellipse from 16 wedges whose quads have both end corners at the centre. Alpha falls
// from c[3] there to 0 at the rim, which gives the soft edge. The radii are applied before the
// rotation, so the ellipse itself turns.
void space_soft_blob(CorvaDraw* draw, float cx, float cy, float rx, float ry, float angle, const float* c) {
  // Tiny or nearly transparent blobs would cost 16 quads for nothing visible.
  if (rx <= 0.3f || ry <= 0.3f || c[3] <= 0.002f) return;
  const float ca = std::cos(angle), sa = std::sin(angle);
  const float in[4] = {c[0], c[1], c[2], c[3]}, out[4] = {c[0], c[1], c[2], 0};
  const float cols[4][4] = {{in[0], in[1], in[2], in[3]}, {out[0], out[1], out[2], out[3]},
                            {out[0], out[1], out[2], out[3]}, {in[0], in[1], in[2], in[3]}};
  for (int i = 0; i < 16; i++) {
    const float a0 = 2 * kSpacePi * (float)i / 16, a1 = 2 * kSpacePi * (float)(i + 1) / 16;
    const float ex0 = std::cos(a0) * rx, ey0 = std::sin(a0) * ry, ex1 = std::cos(a1) * rx, ey1 = std::sin(a1) * ry;
    const float xs[4] = {cx, cx + ex0 * ca - ey0 * sa, cx + ex1 * ca - ey1 * sa, cx};
    const float ys[4] = {cy, cy + ex0 * sa + ey0 * ca, cy + ex1 * sa + ey1 * ca, cy};
    space_quad(draw, xs, ys, cols);
  }
}

// Has to run before any space_quad or space_diamond of a layer, or they draw at the previous
// layer's origin. With a null look the result points into fallback, which must live as long as the
// result is used.
const CorvaSpaceLook* space_layer_begin(const CorvaSpaceLook* look, CorvaSpaceLook* fallback, float x, float y) {
  g_space_ox = x;
  g_space_oy = y;
  if (look) return look;
  corva_space_look_default(fallback);
  return fallback;
}

void space_diamond(CorvaDraw* draw, float cx, float cy, float r, const float* c) {
  corva_fill_diamond(draw, cx + g_space_ox, cy + g_space_oy, r, r, c);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pointer and stars
// ---------------------------------------------------------------------------------------------

void corva_space_look_default(CorvaSpaceLook* look) {
  if (!look) return;
  *look = CorvaSpaceLook{{0.3f, 0.76f, 0.72f, 1}, {0.31f, 0.76f, 0.97f, 1}};
}

void corva_space_pointer(float x, float y) {
  // A NaN or infinity must not get through: the smoothing in corva_space_draw_far feeds on its own
  // last value and would never recover. Only the raw position is stored here; the eased one
  // follows there.
  auto clamp1 = [](float v) { return std::isfinite(v) ? (v < -1 ? -1.0f : (v > 1 ? 1.0f : v)) : 0.0f; };
  g_space_pointer.raw_x = clamp1(x);
  g_space_pointer.raw_y = clamp1(y);
}

void corva_space_lean(float* dx, float* dy, float scale, float depth) {
  const float e = g_space_pointer.still ? 0.0f : -46.0f * depth * scale;
  if (dx) *dx = g_space_pointer.sm_x * e;
  if (dy) *dy = g_space_pointer.sm_y * e;
}

// Returns true when the scene is still, in which case both values are 0 after a far-layer draw.
bool corva__space_smoothed(float* x, float* y) {
  if (x) *x = g_space_pointer.sm_x;
  if (y) *y = g_space_pointer.sm_y;
  return g_space_pointer.still;
}

// Writes 90 + 55 + 28 = 173 stars, so the array must hold at least that many. Positions are
// fractions of the panel, which lets one field serve any size.
void corva_starfield_init(CorvaStar* stars) {
  if (!stars) return;
  struct Layer {
    int count;
    float depth, b0, b1, s0, s1;
  };
  // From far to near, the layers have fewer stars that are brighter, larger and move more with the
  // drift.
  static const Layer kLayers[3] = {{90, 0.25f, 0.30f, 0.65f, 0.5f, 0.9f},
                                   {55, 0.55f, 0.45f, 0.85f, 0.7f, 1.2f},
                                   {28, 0.88f, 0.60f, 1.00f, 1.0f, 1.7f}};
  // The fixed seed gives the same sky on every run. It must not be 0, since the xorshift below
  // would then return 0 forever.
  uint64_t x = 0xC0FFEFu;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return (float)(x & 0xFFFFFFu) / 16777216.0f;
  };
  int n = 0;
  for (const Layer& l : kLayers) {
    for (int i = 0; i < l.count; i++, n++) {
      CorvaStar& s = stars[n];
      // The order of the next() calls is part of the result: moving or adding one changes every
      // later star.
      s.x = next();
      s.y = next();
      s.bright = l.b0 + next() * (l.b1 - l.b0);
      s.size = l.s0 + next() * (l.s1 - l.s0);
      s.depth = l.depth;
    }
  }
}

// Positions come from x and y directly, not from the layer origin, so no space_layer_begin is
// needed. The lean uses the pointer state that corva_space_draw_far last updated.
void corva_space_draw_stars(CorvaDraw* draw, const CorvaStar* stars, float x, float y, float w, float h,
                            float drift_x, float drift_y, float alpha) {
  if (!draw || !stars || w <= 1 || h <= 1) return;
  auto frac = [](float v) { return v - std::floor(v); };
  for (int i = 0; i < kCorvaStars; i++) {
    const CorvaStar& s = stars[i];
    const float a = s.bright * 0.85f * alpha;
    // Written as negated comparisons so that a NaN size or alpha is skipped as well.
    if (!(s.size > 0) || !(a > 0)) continue;
    const float sz = s.size / 2 < 0 ? 0 : (s.size / 2 > 1 ? 1 : s.size / 2);
    // Larger stars lean further: size 1 gives sz 0.5 and a shift of up to 13.8 pixels.
    const float o = g_space_pointer.still ? 0.0f : -46.0f * (0.22f + 0.16f * sz);
    // The wrap brings a star that drifts out back in on the other side: x 0.9, depth 0.25 and
    // drift 1 give 1.15, then 0.15. The lean is added after it, so a pointer move never makes a
    // star jump across the panel.
    const float px = frac(s.depth * drift_x + s.x) * w + o * g_space_pointer.sm_x;
    const float py = frac(s.depth * drift_y + s.y) * h + o * g_space_pointer.sm_y;
    const float white[4] = {1, 1, 1, a};
    corva_fill_diamond(draw, x + px, y + py, s.size, s.size, white);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Far layer: nebula
// ---------------------------------------------------------------------------------------------

namespace {

struct NebColour {
  float c[4];
};

// Colour and alpha of the nebula at one panel point. One noise unit spans 360 pixels, and the
// small factors of t let the cloud flow slowly.
NebColour neb_at(const CorvaSpaceLook* look, float sx, float sy, float px, float py, float t) {
  const float a = sx / 360 + 0.6f * px + 0.0035f * t, b = sy / 360 + 0.6f * py - 0.0012f * t;
  // w1 and w2 displace the points at which the density n and the detail d are read, which bends
  // plain noise into wisps.
  const float w1 = corva__space_fbm(911, 2, 0.7f * a + 31.4f, 0.7f * b - 0.004f * t);
  const float w2 = corva__space_fbm(577, 2, 0.7f * a - 12.9f, 0.7f * b + 0.003f * t);
  const float n = corva__space_fbm(101, 4, a + 0.9f * w1, b + 0.9f * w2);
  const float d = corva__space_fbm(333, 2, 2.6f * a - w2, 2.6f * b + w1);
  const float m = corva__space_fbm(707, 2, 0.45f * a + 5, 0.45f * b + 0.002f * t);
  const float pal[5][3] = {{0.2f, 0.36f, 0.92f},
                           {look->nebula[0], look->nebula[1], look->nebula[2]},
                           {0.6f, 0.3f, 0.88f},
                           {0.92f, 0.32f, 0.58f},
                           {0.96f, 0.58f, 0.26f}};
  float s = (0.5f * m + 0.5f) * 1.25f - 0.12f;
  // Maps the slow noise m onto the five palette colours: m = 0 gives s 0.505 and pos 2.02, almost
  // purely the third colour. The cap at 3.996 keeps i + 1 inside the palette.
  float pos = s < 0 ? 0 : (s > 0.999f ? 3.996f : 4 * s);
  int i = (int)std::floor(pos);
  if (i > 3) i = 3;
  const float k = pos - (float)i;
  NebColour out{};
  for (int c = 0; c < 3; c++) out.c[c] = pal[i][c] + (pal[i + 1][c] - pal[i][c]) * k;
  // Density at or below -0.1 becomes fully clear, leaving gaps; squaring v below thins the edges
  // further. Alpha never exceeds 0.2.
  float v = (n + 0.1f) * 1.9f;
  v = v < 0 ? 0 : (v > 1 ? 1 : v);
  float dd = 1.6f * d + 0.5f;
  dd = dd < 0 ? 0 : (dd > 1 ? 1 : dd);
  out.c[3] = v * v * (0.55f + 0.45f * dd) * 0.2f;
  return out;
}

void nebula(CorvaDraw* draw, const CorvaSpaceLook* look, float w, float h, float px, float py, float t) {
  // Cells are at most about 30 pixels until the cap of 96 makes them grow. The cap also bounds the
  // sample rows, which need nx + 1 = 97 entries.
  const int nx = std::min(96, (int)std::ceil(w / 30)), ny = std::min(96, (int)std::ceil(h / 30));
  if (nx < 1 || ny < 1) return;
  const float cw = w / (float)nx, ch = h / (float)ny;
  // The lean moves the sample points rather than the quads, so the grid still covers the whole
  // panel.
  const float lx = g_space_pointer.still ? 0 : 4.6f * g_space_pointer.sm_x;
  const float ly = g_space_pointer.still ? 0 : 4.6f * g_space_pointer.sm_y;
  // Two rows take turns: the bottom samples of one strip are the top of the next, so the costly
  // neb_at runs once per grid point.
  NebColour rows[2][97];
  for (int k = 0; k <= nx; k++) rows[0][k] = neb_at(look, (float)k * cw + lx, ly, px, py, t);
  corva_draw_additive(draw, true);
  for (int j = 0; j < ny; j++) {
    NebColour* top = rows[j & 1];
    NebColour* bot = rows[(j + 1) & 1];
    for (int k = 0; k <= nx; k++) bot[k] = neb_at(look, (float)k * cw + lx, (float)(j + 1) * ch + ly, px, py, t);
    for (int k = 0; k < nx; k++) {
      const NebColour* q[4] = {&top[k], &top[k + 1], &bot[k + 1], &bot[k]};
      // Skips cells that are clear or nearly so at all four corners.
      if (q[0]->c[3] + q[1]->c[3] + q[2]->c[3] + q[3]->c[3] < 0.004f) continue;
      const float xs[4] = {(float)k * cw, (float)(k + 1) * cw, (float)(k + 1) * cw, (float)k * cw};
      const float ys[4] = {(float)j * ch, (float)j * ch, (float)(j + 1) * ch, (float)(j + 1) * ch};
      float cols[4][4];
      for (int i = 0; i < 4; i++)
        for (int c = 0; c < 4; c++) cols[i][c] = q[i]->c[c];
      space_quad(draw, xs, ys, cols);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Far layer: galaxies
// ---------------------------------------------------------------------------------------------

struct Galaxy {
  uint32_t seed;
  // The centre is in panel coordinates, theta turns the whole disc, R is its radius in pixels and
  // f squeezes it across its long axis.
  float cx, cy, theta, spin, R, f, scale;
  float a[4];  // base colour
};

const float kCore[4] = {1, 0.92f, 0.78f, 1};
const float kBlue[4] = {0.66f, 0.82f, 1, 1};

// Squeezes first and rotates second, so the disc looks tilted along its own axis. Pass flatten as
// false for points that are already laid out flat.
void gal_pt(CorvaDraw* draw, const Galaxy& g, float lx, float ly, bool flatten, float r, const float* c) {
  const float fy = flatten ? g.f * ly : ly;
  const float ct = std::cos(g.theta), st = std::sin(g.theta);
  space_diamond(draw, g.cx + lx * ct - fy * st, g.cy + lx * st + fy * ct, r, c);
}

// Takes only the colour from rgb; alpha replaces the fourth component.
void blob(CorvaDraw* draw, const Galaxy& g, float rx, float ry, float angle, const float* rgb, float alpha) {
  const float c[4] = {rgb[0], rgb[1], rgb[2], alpha};
  space_soft_blob(draw, g.cx, g.cy, rx, ry, angle, c);
}

// Places per points along each arm, from r0 * R out to R; per must be above 1, because the spacing
// divides by per - 1.
void gal_arms(CorvaDraw* draw, const Galaxy& g, int arms, int per, float twist, float r0) {
  for (int a = 0; a < arms; a++) {
    for (int j = 0; j < per; j++) {
      // Numbering the points across all arms gives each its own seed, so its jitter stays put from
      // frame to frame.
      const uint32_t ps = g.seed + (uint32_t)(a * per + j + 1) * 0x85EBCA6Bu;
      const float d = (float)j / (float)(per - 1);
      // Arms start evenly spaced and wind by twist radians from the inner to the outer end, with
      // up to 0.14 radians of jitter either way.
      const float ang = (float)a * 2 * kSpacePi / (float)arms + d * twist + g.spin + (0.28f * space_u(ps, 11) - 0.14f);
      const float rad = (0.92f + 0.16f * space_u(ps, 12)) * (r0 + (1 - r0) * d) * g.R;
      float c[4];
      // Blends from the warm core colour to the galaxy's own while alpha drops to 30% at the tip.
      for (int i = 0; i < 3; i++) c[i] = kCore[i] + (g.a[i] - kCore[i]) * d;
      c[3] = (1 - 0.7f * d) * (0.25f + 0.45f * space_u(ps, 13));
      gal_pt(draw, g, rad * std::cos(ang), rad * std::sin(ang), true, (0.35f + 0.45f * space_u(ps, 14)) * g.scale, c);
    }
  }
}

void galaxies(CorvaDraw* draw, float w, float h, float px, float py, float t, float scale) {
  float lean_x = 0, lean_y = 0;
  if (!g_space_pointer.still) {
    lean_x = -9.2f * scale * g_space_pointer.sm_x;
    lean_y = -9.2f * scale * g_space_pointer.sm_y;
  }
  auto frac = [](float v) { return v - std::floor(v); };
  corva_draw_additive(draw, true);
  for (int i = 0; i < 8; i++) {
    Galaxy g{};
    // Everything random about a galaxy derives from its index, so it keeps its place, shape and
    // tint between frames.
    g.seed = (uint32_t)(300 + 53 * i) * 0x9E3779B9u;
    g.scale = scale;
    // One bit of the hash picks the tint: odd is pink, even is blue.
    const float* base = (corva__space_hash((uint32_t)(303 + 53 * i)) & 1) ? nullptr : kBlue;
    const float pink[4] = {1, 0.7f, 0.86f, 1};
    for (int c = 0; c < 4; c++) g.a[c] = base ? base[c] : pink[c];
    g.theta = space_u(g.seed, 1) * kSpacePi;
    g.spin = (0.006f + 0.01f * space_u(g.seed, 2)) * t;
    const float signed_spin = (i & 1) ? -g.spin : g.spin;
    // The wrap lets galaxies return on the far side as the pan goes on; the small factor makes
    // them move slowly, as distant objects do. The lean comes after the wrap to avoid jumps.
    g.cx = frac(space_u(g.seed, 3) + 0.012f * px) * w + lean_x;
    g.cy = frac(0.04f + 0.86f * space_u(g.seed, 4) + 0.012f * py) * h + lean_y;
    g.R = (9 + 13 * space_u(g.seed, 5)) * scale;
    g.f = 0.34f + 0.36f * space_u(g.seed, 6);
    const float R = g.R, f = g.f;
    // The index picks the shape; 6 and 7 both take the default branch and differ only through
    // their seeds.
    switch (i) {
      case 0:
        blob(draw, g, 1.1f * R, f * 1.1f * R, g.theta, g.a, 0.06f);
        blob(draw, g, 0.36f * R, f * 0.36f * R, g.theta, kCore, 0.34f);
        gal_arms(draw, g, 2, 26, 4.4f, 0.14f);
        break;
      case 1:
        blob(draw, g, 1.15f * R, f * 1.15f * R, g.theta, g.a, 0.07f);
        blob(draw, g, 0.28f * R, f * 0.28f * R, g.theta, kCore, 0.38f);
        gal_arms(draw, g, 4, 18, 6.2f, 0.1f);
        break;
      case 2:
        blob(draw, g, R, f * R, g.theta, g.a, 0.05f);
        // A bar turning with the spin; its half length of 0.62 R overlaps the arms, which start at
        // 0.55 R.
        blob(draw, g, 0.62f * R, 0.16f * R, g.theta + g.spin, kCore, 0.36f);
        gal_arms(draw, g, 2, 24, 3, 0.55f);
        break;
      case 3: {
        const float white[4] = {1, 1, 0.95f, 1};
        // Nested blobs of nearly the same proportions add up to a smooth glow that brightens
        // inwards, with no single points.
        blob(draw, g, 1.2f * R, 0.85f * R, g.theta, kCore, 0.1f);
        blob(draw, g, 0.62f * R, 0.44f * R, g.theta, kCore, 0.22f);
        blob(draw, g, 0.22f * R, 0.16f * R, g.theta, white, 0.4f);
        break;
      }
      case 4:
        blob(draw, g, 0.24f * R, f * 0.24f * R, g.theta, kCore, 0.4f);
        blob(draw, g, 1.2f * R, f * 1.2f * R, g.theta, kBlue, 0.05f);
        // A ring of 40 evenly spaced points with slight jitter, between 0.86 and 1 of the radius
        // before flattening.
        for (int j = 0; j < 40; j++) {
          const uint32_t ps = g.seed + (uint32_t)(j + 1) * 0x85EBCA6Bu;
          const float ang = (float)j * 2 * kSpacePi / 40 + signed_spin + (0.12f * space_u(ps, 21) - 0.06f);
          const float rad = (0.86f + 0.14f * space_u(ps, 22)) * R;
          const float c[4] = {kBlue[0], kBlue[1], kBlue[2], 0.3f + 0.45f * space_u(ps, 23)};
          gal_pt(draw, g, rad * std::cos(ang), rad * std::sin(ang), true, (0.35f + 0.4f * space_u(ps, 24)) * scale, c);
        }
        break;
      case 5:
        // A disc seen from the side: the points stay within 1.4 R along the axis and 0.05 R across
        // it, so they are not flattened again.
        blob(draw, g, 1.5f * R, 0.1f * R, g.theta, g.a, 0.3f);
        blob(draw, g, 0.4f * R, 0.22f * R, g.theta, kCore, 0.36f);
        for (int j = 0; j < 22; j++) {
          const uint32_t ps = g.seed + (uint32_t)(j + 1) * 0x85EBCA6Bu;
          const float c[4] = {g.a[0], g.a[1], g.a[2], 0.2f + 0.35f * space_u(ps, 31)};
          gal_pt(draw, g, R * (2.8f * space_u(ps, 32) - 1.4f), R * 0.1f * (space_u(ps, 33) - 0.5f), false,
                 (0.3f + 0.3f * space_u(ps, 34)) * scale, c);
        }
        break;
      default:
        for (int j = 0; j < 46; j++) {
          const uint32_t ps = g.seed + (uint32_t)(j + 1) * 0x85EBCA6Bu;
          const float q = 2 * space_u(ps, 41) - 1, r = 2 * space_u(ps, 42) - 1;
          // Drops candidates outside the unit circle, so fewer than 46 may be drawn; the noise
          // test below thins the rest into clumps. The noise is read at a place that moves with t,
          // so points slowly brighten, fade and vanish.
          if (q * q + r * r > 1) continue;
          const float c = 0.5f + 0.5f * corva__space_perlin(g.seed, 1.7f * q + 3, 1.7f * r + 0.01f * t);
          if (c < 0.42f) continue;
          const float col[4] = {0.66f + 0.34f * c, 0.82f - 0.12f * c, 1 - 0.14f * c, 0.2f + 0.6f * c};
          gal_pt(draw, g, R * q, R * r, true, (0.35f + 0.6f * c) * scale, col);
        }
        blob(draw, g, 0.9f * R, 0.6f * R, g.theta, kBlue, 0.07f);
        break;
    }
  }
}

}  // namespace

void corva_space_draw_far(CorvaDraw* draw, const CorvaSpaceLook* look, float x, float y, float w, float h,
                          float pan_x, float pan_y, double time) {
  // Returning here leaves the layer origin and the pointer smoothing as they were.
  if (!draw || w <= 1 || h <= 1) return;
  CorvaSpaceLook fallback;
  look = space_layer_begin(look, &fallback, x, y);
  // Reduced as a double before the cast: a float of a long running time would be too coarse for
  // smooth motion.
  const float t = (float)std::fmod(time, 86400.0);
  corva_hover_zone_tint(1, x, y, w, h, look->accent);
  SpacePointer& p = g_space_pointer;
  // Eases the shared pointer before anything here reads it. A time of 0 or less asks for a still
  // picture: the lean is cleared, and the helpers that read the still flag return none.
  if (time > 0) {
    const double dt = time - p.last_t;
    // The easing depends on elapsed time, not frame count: dt 0.1 covers about 39% of the
    // distance. After a pause or a clock that did not advance, one step of 1/60 s is taken instead
    // (5 / 60 = 1 / 12), which avoids a leap. A second call with the same time therefore eases
    // again.
    const double k = (dt > 0 && dt <= 0.25) ? std::exp(-5 * dt) : std::exp(-1.0 / 12);
    p.sm_x += (float)(1 - k) * (p.raw_x - p.sm_x);
    p.sm_y += (float)(1 - k) * (p.raw_y - p.sm_y);
    p.still = false;
  } else {
    p.sm_x = p.sm_y = 0;
    p.still = true;
  }
  p.last_t = time;
  const float scale = space_scale(w, h);
  nebula(draw, look, w, h, pan_x, pan_y, t);
  galaxies(draw, w, h, pan_x, pan_y, t, scale);
  // Both nebula and galaxies switch additive drawing on and leave it on, so it is reset once here.
  corva_draw_additive(draw, false);
}
