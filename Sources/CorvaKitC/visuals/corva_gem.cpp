// corva_gem: the faceted crystal of playheads and carets (see corva_gem.h). The model is built,
// tilted and projected per draw; visible facets are rasterised with four samples a pixel into
// static scratch storage, shaded in four dithered tones, and emitted as rectangles merged along
// rows and down repeated rows, so the drawer gets few shapes. Main thread only; owns the scratch
// storage (grown with realloc, kept between draws, freed by corva_gem_release).
#include "corva_gem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corva_anim.h"
#include "corva_draw.h"
#include "corva_hover.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// [SECTION] Scratch storage
// [SECTION] Helpers
// [SECTION] The gem
// [SECTION] Playhead and caret
// [SECTION] Sizes

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// ---------------------------------------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;
constexpr double kModelSpan = 2.1091856622465848;   // model units one `size` spans
constexpr double kModelUnit = 0.335;                 // the model's unit of nudges and glow
constexpr double kOriginDrop = 0.07851620442463514;  // model origin above the gem's centre, per k
constexpr double kBobReach = 0.05;                   // a full bob, in model units of kModelUnit
constexpr double kGlowReach = 1.0149253731343284;    // 0.34 / 0.335: glow radius per k
constexpr double kHeightReach = 1.6576207062342818;  // the model's reach above or below, per s
constexpr double kSquashMax = 1.4;
constexpr double kGlowSizeMax = 1.35;
constexpr double kRingRadius = 0.66;
constexpr double kRingHeight = 0.12;
constexpr double kTopApex = 0.95;
constexpr double kBottomApex = -1.3;
constexpr double kTilt = 0.3;    // toward the viewer, radians
constexpr double kCamera = 4.0;  // eye distance of the perspective
constexpr double kLight[3] = {-0.4205423821643979, 0.7476309016255963, 0.5139962448675974};
constexpr int kFaces = 12;
constexpr int kFanSegments = 32;
constexpr int kFullLevel = 12;    // dissolve level at which everything shows
constexpr int kDissolveSide = 32;  // the dissolve tile, cells per side
constexpr int kMaxSide = 4096;     // largest facet box in pixels, each way
constexpr double kMaxModelScale = 1.0e6;  // pixels per model unit past which nothing is drawn
constexpr unsigned char kNoFace = 0xFF;
constexpr double kSpinRate = kCorvaGemSpinRate;
constexpr double kStillAngle = kCorvaGemRestAngle;
constexpr float kCaretWidth = 1.5f;

constexpr unsigned char BAYER_RANK[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr float TONE_BLACK[4] = {0.74f, 0.44f, 0.0f, 0.0f};
constexpr float TONE_WHITE[4] = {0.0f, 0.0f, 0.0f, 0.42f};
constexpr float SAMPLE_X[4] = {0.375f, 0.875f, 0.125f, 0.625f};
constexpr float SAMPLE_Y[4] = {0.125f, 0.375f, 0.625f, 0.875f};

// ---------------------------------------------------------------------------------------------
// [SECTION] Scratch storage
// ---------------------------------------------------------------------------------------------

struct GemRect {
  float x, y, w, h;  // pixels, relative to the gem's centre
  uint32_t color;    // bytes r, g, b, a from the lowest
};

uint32_t* g_color;         // a colour word per pixel
unsigned char* g_samples;  // four face slots per pixel (kNoFace: none)
size_t g_pixel_cap;
GemRect* g_current;  // the row being merged
GemRect* g_pending;  // rows waiting to grow taller or be drawn
size_t g_rect_cap;

// Grows the scratch storage to cols × rows pixels; false (the storage as it was) when memory is
// short.
bool ensure(int cols, int rows) {
  const size_t pixels = (size_t)cols * (size_t)rows;
  if (pixels > g_pixel_cap) {
    void* c = realloc(g_color, pixels * sizeof *g_color);
    if (!c) return false;
    g_color = (uint32_t*)c;
    void* s = realloc(g_samples, pixels * 4);
    if (!s) return false;
    g_samples = (unsigned char*)s;
    g_pixel_cap = pixels;
  }
  if ((size_t)cols > g_rect_cap) {
    void* a = realloc(g_current, (size_t)cols * sizeof *g_current);
    if (!a) return false;
    g_current = (GemRect*)a;
    void* b = realloc(g_pending, (size_t)cols * sizeof *g_pending);
    if (!b) return false;
    g_pending = (GemRect*)b;
    g_rect_cap = (size_t)cols;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

float clamp_or(float v, float lo, float hi, float fallback) {
  if (!std::isfinite(v)) return fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

unsigned char unit_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) v = 1.0f;
  return (unsigned char)(v * 255.0f + 0.5f);
}

// Floor division, for grid coordinates that may lie left of or above the anchor.
int floor_div(int v, int d) {
  const int q = v / d;
  return (v % d != 0 && (v < 0) != (d < 0)) ? q - 1 : q;
}

int wrap(int v, int m) {
  const int r = v % m;
  return r < 0 ? r + m : r;
}

// Snaps a y coordinate to the pixel grid of the pass (the drawer's own snap works on x).
float snap_y(const CorvaDraw* draw, float y, float scale) {
  float ox = 0, oy = 0;
  corva_draw_origin_get(draw, &ox, &oy);
  return (std::floor(y * scale + oy + 0.5f) - oy) / scale;
}

struct Face {
  float x[3], y[3];  // screen pixels relative to the centre, edge functions non-negative inside
  float depth;       // mean z of the tilted corners; larger is nearer
  float frac;        // how far the light reaches into the next tone
  int band;          // tone 0..2 (band + 1 is the dithered step up)
  int index;         // model order, to keep the sort deterministic
};

int face_cmp(const void* a, const void* b) {
  const Face* fa = (const Face*)a;
  const Face* fb = (const Face*)b;
  if (fa->depth != fb->depth) return fa->depth < fb->depth ? -1 : 1;  // farthest first
  return fa->index - fb->index;
}

// A bar 1.5 points wide from y0 down to y1, unsnapped so its sides are soft.
void soft_box(CorvaDraw* draw, float x, float y0, float y1, const float* color) {
  if (!(y1 > y0)) return;
  const float xs[4] = {x, x + kCaretWidth, x + kCaretWidth, x};
  const float ys[4] = {y0, y0, y1, y1};
  corva_fill_convex(draw, xs, ys, 4, color);
}

void draw_glow(CorvaDraw* draw, const CorvaGem* gem, int level, int shown, float cx, float cy, double px,
               double blk, int ax, int ay, double g, double r, double gy) {
  const float* c = gem->colour;
  if (level >= kFullLevel) {
    const float gcx = cx, gcy = cy + (float)(gy * px);
    const float centre[4] = {c[0], c[1], c[2], (float)g};
    const float rim[4] = {c[0], c[1], c[2], 0.0f};
    const float colors[4][4] = {{centre[0], centre[1], centre[2], centre[3]},
                                {rim[0], rim[1], rim[2], rim[3]},
                                {rim[0], rim[1], rim[2], rim[3]},
                                {centre[0], centre[1], centre[2], centre[3]}};
    const double step = 2.0 * kPi / kFanSegments;
    const double rp = r * px;
    for (int i = 0; i < kFanSegments; i++) {
      const double a0 = step * i, a1 = step * (i + 1);
      const float xs[4] = {gcx, (float)(gcx + std::cos(a0) * rp), (float)(gcx + std::cos(a1) * rp), gcx};
      const float ys[4] = {gcy, (float)(gcy + std::sin(a0) * rp), (float)(gcy + std::sin(a1) * rp), gcy};
      corva_fill_quad(draw, xs, ys, colors);
    }
    return;
  }
  // Dithered: the dissolve cells of the gem's grid inside the disc, each at the disc's falloff.
  // The scan is held to the same box as the facets, so an absurd radius can't stall a frame.
  const double reach = std::min(r, (double)kMaxSide);
  const int c0 = (int)std::floor((ax - reach) / blk), c1 = (int)std::floor((ax + reach) / blk);
  const int r0 = (int)std::floor((ay + gy - reach) / blk), r1 = (int)std::floor((ay + gy + reach) / blk);
  const float side = (float)(blk * px);
  for (int row = r0; row <= r1; row++) {
    const double dy = (row + 0.5) * blk - ay - gy;
    for (int col = c0; col <= c1; col++) {
      const double dx = (col + 0.5) * blk - ax;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (!(d < r)) continue;
      const int cell = wrap(col, kDissolveSide) + kDissolveSide * wrap(row, kDissolveSide);
      if (corva_dither_rank(cell) >= shown) continue;
      const float color[4] = {c[0], c[1], c[2], (float)(g * (1.0 - d / r))};
      corva_fill_rect(draw, cx + (float)((col * blk - ax) * px), cy + (float)((row * blk - ay) * px), side, side,
                      color);
    }
  }
}

void flush_rects(CorvaDraw* draw, const GemRect* rects, int n, float cx, float cy, float px) {
  for (int i = 0; i < n; i++) {
    const GemRect& q = rects[i];
    const float color[4] = {(q.color & 0xFF) / 255.0f, ((q.color >> 8) & 0xFF) / 255.0f,
                            ((q.color >> 16) & 0xFF) / 255.0f, (q.color >> 24) / 255.0f};
    corva_fill_rect(draw, cx + q.x * px, cy + q.y * px, q.w * px, q.h * px, color);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The gem
// ---------------------------------------------------------------------------------------------

void corva_gem_draw(CorvaDraw* draw, const CorvaGem* gem) {
  if (!draw || !gem) return;
  if (!std::isfinite(gem->x) || !std::isfinite(gem->y) || !std::isfinite(gem->size) || !(gem->size > 0.0f)) return;
  const int level = corva_dither_level(gem->age);
  if (level <= 0) return;
  const int shown = corva_dither_shown(level);

  float scale = corva_draw_scale(draw);
  if (!(scale > 0.0f)) scale = 1.0f;
  const float px = 1.0f / scale;
  const double squash = clamp_or(gem->squash, 0.5f, (float)kSquashMax, 1.0f);
  const double bob = clamp_or(gem->bob, -1.0f, 1.0f, 0.0f);
  const double glow = clamp_or(gem->glow, 0.0f, 3.0f, 1.0f);
  const double glow_size = clamp_or(gem->glow_size, 0.5f, (float)kGlowSizeMax, 1.0f);
  const double s = gem->size / kModelSpan * scale;  // pixels per model unit, without squash
  if (!(s <= kMaxModelScale)) return;
  const double k = squash * s;

  const float cx = corva_draw_snap(draw, gem->x);
  const float cy = snap_y(draw, gem->y - px * 0.5f, scale);
  const double oy = ((double)gem->y - cy) * scale + bob * kBobReach * k / kModelUnit - kOriginDrop * k;

  // Both grids hang from a point fixed to the gem, past the largest glow, so the patterns move
  // with the gem instead of crawling over it.
  const int dither_block = std::max(1, (int)(s / kModelUnit / 24.0 + 0.5));
  const double blk = std::max(1.0, 2.0 * scale);
  const int ax = (int)std::ceil(kSquashMax * kGlowSizeMax * kGlowReach * s) + 2;
  const int ay = (int)std::ceil(kSquashMax * kHeightReach * s) + 2;

  corva_draw_additive(draw, false);

  const double g = std::min(1.0, 0.22 * glow);
  const double r = 0.34 * (k / kModelUnit) * glow_size;
  if (g > 0.004 && r > 1.0)
    draw_glow(draw, gem, level, shown, cx, cy, px, blk, ax, ay, g, r, oy - 0.02 * k / kModelUnit);

  // The model: a ring of six, a top and a bottom apex, tilted toward the viewer.
  double vx[8], vy[8], vz[8];
  const double ct = std::cos(kTilt), st = std::sin(kTilt);
  for (int i = 0; i < 8; i++) {
    double x = 0, y = i == 6 ? kTopApex : kBottomApex, z = 0;
    if (i < 6) {
      const double a = 2.0 * kPi * i / 6.0 - gem->angle;
      x = kRingRadius * std::cos(a);
      y = kRingHeight;
      z = kRingRadius * std::sin(a);
    }
    vx[i] = x;
    vy[i] = y * ct - z * st;
    vz[i] = y * st + z * ct;
  }

  Face faces[kFaces];
  int nfaces = 0;
  for (int f = 0; f < kFaces; f++) {
    const int i = f / 2, j = (i + 1) % 6;
    int corner[3];
    if (f % 2 == 0) {
      corner[0] = 6, corner[1] = i, corner[2] = j;
    } else {
      corner[0] = 7, corner[1] = j, corner[2] = i;
    }
    const int a = corner[0], b = corner[1], c = corner[2];
    const double e1[3] = {vx[b] - vx[a], vy[b] - vy[a], vz[b] - vz[a]};
    const double e2[3] = {vx[c] - vx[a], vy[c] - vy[a], vz[c] - vz[a]};
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::max(1e-9, std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
    for (double& v : n) v /= len;
    const double mx = (vx[a] + vx[b] + vx[c]) / 3.0, my = (vy[a] + vy[b] + vy[c]) / 3.0,
                 mz = (vz[a] + vz[b] + vz[c]) / 3.0;
    if (n[0] * mx + n[1] * my + n[2] * mz < 0.0)
      for (double& v : n) v = -v;
    if (!(n[2] > 0.0)) continue;

    Face& out = faces[nfaces];
    for (int q = 0; q < 3; q++) {
      const int v = corner[q];
      const double w = kCamera / (kCamera - vz[v]);
      out.x[q] = (float)(vx[v] * k * w);
      out.y[q] = (float)(oy - vy[v] * k * w);
    }
    const double area2 = ((double)out.x[1] - out.x[0]) * ((double)out.y[2] - out.y[0]) -
                         ((double)out.x[2] - out.x[0]) * ((double)out.y[1] - out.y[0]);
    if (!(std::fabs(area2) >= 0.0001)) continue;
    if (area2 < 0.0) {
      std::swap(out.x[1], out.x[2]);
      std::swap(out.y[1], out.y[2]);
    }
    double v = std::max(0.0, n[0] * kLight[0] + n[1] * kLight[1] + n[2] * kLight[2]) * 0.9 + 0.1;
    v = std::min(v, 0.999);
    const double t = 3.0 * v;
    out.band = std::min(2, (int)t);
    out.frac = (float)(t - out.band);
    out.depth = (float)(mz);
    out.index = f;
    nfaces++;
  }
  if (nfaces == 0) return;
  qsort(faces, (size_t)nfaces, sizeof faces[0], face_cmp);

  float lo_x = faces[0].x[0], hi_x = lo_x, lo_y = faces[0].y[0], hi_y = lo_y;
  for (int f = 0; f < nfaces; f++)
    for (int q = 0; q < 3; q++) {
      lo_x = std::min(lo_x, faces[f].x[q]);
      hi_x = std::max(hi_x, faces[f].x[q]);
      lo_y = std::min(lo_y, faces[f].y[q]);
      hi_y = std::max(hi_y, faces[f].y[q]);
    }
  const int min_x = (int)std::floor(lo_x), min_y = (int)std::floor(lo_y);
  const int cols = (int)std::floor(hi_x) - min_x + 1, rows = (int)std::floor(hi_y) - min_y + 1;
  if (cols > kMaxSide || rows > kMaxSide) return;
  if (!ensure(cols, rows)) return;
  memset(g_samples, kNoFace, (size_t)cols * rows * 4);

  // Nearer faces overwrite farther ones sample by sample.
  for (int f = 0; f < nfaces; f++) {
    const Face& t = faces[f];
    const float fx0 = std::min({t.x[0], t.x[1], t.x[2]}), fx1 = std::max({t.x[0], t.x[1], t.x[2]});
    const float fy0 = std::min({t.y[0], t.y[1], t.y[2]}), fy1 = std::max({t.y[0], t.y[1], t.y[2]});
    const int c0 = std::max(0, (int)std::floor(fx0) - 1 - min_x);
    const int c1 = std::min(cols - 1, (int)std::floor(fx1) - min_x);
    const int r0 = std::max(0, (int)std::floor(fy0) - 1 - min_y);
    const int r1 = std::min(rows - 1, (int)std::floor(fy1) - min_y);
    for (int row = r0; row <= r1; row++) {
      for (int col = c0; col <= c1; col++) {
        unsigned char* slot = g_samples + ((size_t)row * cols + col) * 4;
        for (int j = 0; j < 4; j++) {
          const float sx = (float)(min_x + col) + SAMPLE_X[j], sy = (float)(min_y + row) + SAMPLE_Y[j];
          const float e0 = (t.x[1] - t.x[0]) * (sy - t.y[0]) - (t.y[1] - t.y[0]) * (sx - t.x[0]);
          const float e1 = (t.x[2] - t.x[1]) * (sy - t.y[1]) - (t.y[2] - t.y[1]) * (sx - t.x[1]);
          const float e2 = (t.x[0] - t.x[2]) * (sy - t.y[2]) - (t.y[0] - t.y[2]) * (sx - t.x[2]);
          if (e0 >= 0.0f && e1 >= 0.0f && e2 >= 0.0f) slot[j] = (unsigned char)f;
        }
      }
    }
  }

  // Tones of the base colour, darkest to lightest-but-one: 0.26 c, 0.56 c, c, 0.58 c + 0.42.
  float tone[4][3];
  for (int i = 0; i < 4; i++)
    for (int ch = 0; ch < 3; ch++) {
      const float base = std::isfinite(gem->colour[ch]) ? gem->colour[ch] : 0.0f;
      tone[i][ch] = base * (1.0f - TONE_WHITE[i]) * (1.0f - TONE_BLACK[i]) + TONE_WHITE[i];
    }

  for (int row = 0; row < rows; row++) {
    const int py = min_y + row;
    const int dissolve_row = wrap((int)std::floor((py + ay + 0.5) / blk), kDissolveSide);
    const int bayer_row = wrap(floor_div(py + ay, dither_block), 4);
    for (int col = 0; col < cols; col++) {
      const int pxl = min_x + col;
      const unsigned char* slot = g_samples + ((size_t)row * cols + col) * 4;
      uint32_t word = 0;
      int covered = 0;
      for (int j = 0; j < 4; j++) covered += slot[j] != kNoFace;
      if (covered > 0 && level < kFullLevel) {
        const int dissolve_col = wrap((int)std::floor((pxl + ax + 0.5) / blk), kDissolveSide);
        if (corva_dither_rank(dissolve_col + kDissolveSide * dissolve_row) >= shown) covered = 0;
      }
      if (covered > 0) {
        const float threshold = (BAYER_RANK[bayer_row][wrap(floor_div(pxl + ax, dither_block), 4)] + 0.5f) / 16.0f;
        float sum[3] = {0, 0, 0};
        for (int j = 0; j < 4; j++) {
          if (slot[j] == kNoFace) continue;
          const Face& t = faces[slot[j]];
          const int i = (t.frac > 0.02f && t.frac > threshold) ? t.band + 1 : t.band;
          for (int ch = 0; ch < 3; ch++) sum[ch] += tone[i][ch];
        }
        word = (uint32_t)unit_byte(sum[0] / covered) | (uint32_t)unit_byte(sum[1] / covered) << 8 |
               (uint32_t)unit_byte(sum[2] / covered) << 16 | (uint32_t)unit_byte(covered / 4.0f) << 24;
      }
      g_color[(size_t)row * cols + col] = word;
    }
  }

  // Rows of equal-colour runs; a row that repeats the one above only makes those rects taller.
  int pending = 0;
  for (int row = 0; row <= rows; row++) {
    int current = 0;
    if (row < rows) {
      const uint32_t* line = g_color + (size_t)row * cols;
      for (int col = 0; col < cols;) {
        const uint32_t word = line[col];
        int end = col + 1;
        while (end < cols && line[end] == word) end++;
        if (word >> 24)
          g_current[current++] = {(float)(min_x + col), (float)(min_y + row), (float)(end - col), 1.0f, word};
        col = end;
      }
    }
    bool same = current == pending;
    for (int i = 0; same && i < current; i++)
      same = g_current[i].x == g_pending[i].x && g_current[i].w == g_pending[i].w &&
             g_current[i].color == g_pending[i].color;
    if (same) {
      for (int i = 0; i < pending; i++) g_pending[i].h += 1.0f;
      continue;
    }
    flush_rects(draw, g_pending, pending, cx, cy, px);
    std::swap(g_current, g_pending);
    pending = current;
  }
}

void corva_gem_release() {
  free(g_color);
  free(g_samples);
  free(g_current);
  free(g_pending);
  g_color = nullptr;
  g_samples = nullptr;
  g_current = g_pending = nullptr;
  g_pixel_cap = g_rect_cap = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Playhead and caret
// ---------------------------------------------------------------------------------------------

void corva_gem_draw_playhead(CorvaDraw* draw, bool still, float x, float y, float w, float h, float playhead_x,
                             float r, float g, float b, float a, float gem_size, double time) {
  (void)a;
  if (!std::isfinite(playhead_x) || !draw || !(w > 0.0f) || !(h > 0.0f)) return;
  float size = gem_size > 0.0f ? gem_size : 0.75f * h;
  size = std::clamp(size, 14.0f, 32.0f);

  CorvaGem gem{};
  gem.x = corva_draw_snap(draw, playhead_x);
  gem.y = y + h;
  gem.size = size;
  gem.squash = 1.0f;
  if (still)
    gem.angle = kStillAngle;
  else
    gem.angle = std::isfinite(time) ? std::fmod(time * kSpinRate, 2.0 * kPi) : 0.0;
  gem.bob = 0.0f;
  gem.colour[0] = r, gem.colour[1] = g, gem.colour[2] = b, gem.colour[3] = 1.0f;
  gem.glow = 0.6f;
  gem.glow_size = 0.8f;
  gem.age = 1.0;

  const float top = y + h - size * 0.5f;
  if (top > y) {
    const float scale = corva_draw_scale(draw);
    const float line_w = scale > 0.0f ? 1.0f / scale : 1.0f;
    const float light[4] = {r + 0.3f * (1.0f - r), g + 0.3f * (1.0f - g), b + 0.3f * (1.0f - b), 0.9f};
    corva_fill_rect(draw, gem.x - line_w * 0.5f, y, line_w, top - y, light);
  }

  float saved[4];
  const bool had_clip = corva_draw_clip_get(draw, saved);
  float clip[4] = {x, y, w, h};
  if (had_clip) {
    const float x0 = std::max(x, saved[0]), y0 = std::max(y, saved[1]);
    const float x1 = std::min(x + w, saved[0] + saved[2]), y1 = std::min(y + h, saved[1] + saved[3]);
    if (!(x1 > x0) || !(y1 > y0)) return;
    clip[0] = x0, clip[1] = y0, clip[2] = x1 - x0, clip[3] = y1 - y0;
  }
  corva_draw_clip(draw, clip);
  corva_gem_draw(draw, &gem);
  corva_draw_clip(draw, had_clip ? saved : nullptr);
}

void corva_gem_draw_cursor(CorvaDraw* draw, const CorvaGem* gem, float x, float y, float w, float h,
                           float caret_x) {
  if (!draw || !gem || !(w > 0.0f) || !(h > 0.0f)) return;
  corva_hover_zone_tint(1, x, y, w, h, gem->colour);

  const float caret = std::isfinite(caret_x) ? corva_draw_snap(draw, caret_x) : caret_x;
  const float gem_x = std::isfinite(gem->x) ? corva_draw_snap(draw, gem->x) : gem->x;
  const bool in_range = caret >= x - 2.0f && caret <= x + w + 2.0f;
  const float bar_x = caret - kCaretWidth * 0.5f;
  const float bar[4] = {gem->colour[0], gem->colour[1], gem->colour[2], 0.55f};

  const float reach = corva_gem_width(gem->size, gem->squash);
  if (!std::isfinite(gem_x) || gem_x < x - reach || gem_x > x + w + reach) {
    if (in_range) soft_box(draw, bar_x, y, y + h, bar);
    return;
  }
  if (in_range) {
    const float scale = corva_draw_scale(draw);
    if (std::fabs(gem_x - caret) * scale <= 0.5f) {
      const float room = corva_gem_room(gem->size, gem->squash) + 5.0f;
      soft_box(draw, bar_x, y, gem->y - room, bar);
      soft_box(draw, bar_x, gem->y + room, y + h, bar);
    } else {
      soft_box(draw, bar_x, y, y + h, bar);
    }
  }
  CorvaGem placed = *gem;
  placed.x = gem_x;
  corva_gem_draw(draw, &placed);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sizes
// ---------------------------------------------------------------------------------------------

float corva_gem_width(float size, float squash) {
  const double sq = clamp_or(squash, 0.5f, (float)kSquashMax, 1.0f);
  return (float)((size > 0.0f ? size : 1.0f) * sq / kModelSpan * 0.8);
}

float corva_gem_room(float size, float squash) {
  const double sq = clamp_or(squash, 0.5f, (float)kSquashMax, 1.0f);
  return (float)(size * sq * 0.5 + (size > 0.0f ? size : 1.0f) * sq / kModelSpan * kBobReach / kModelUnit);
}
