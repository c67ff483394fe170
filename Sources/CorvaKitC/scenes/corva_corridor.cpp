// corva_corridor: the corridor visual's ring of band rows and its drawing of the walls.
#include "corva_corridor.h"

#include <cmath>
#include <cstring>

#include "corva_draw.h"

namespace {

// The bounds must satisfy lo <= hi, as corva_corridor_init's do.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One band edge of a row in screen coordinates; bright multiplies the wall colour when the quads
// are built.
struct WallPoint {
  float x, y, bright;
};

// One wall: `vertical` for the side walls, side -1 or +1.
void wall(CorvaDraw* draw, const CorvaCorridor* c, bool vertical, float side, float phi, float vpx, float vpy,
          float hw, float hh, const float* colour) {
  // A row of n bands has n + 1 edges, hence the extra element; prev is read only once have_prev is
  // set.
  WallPoint prev[kCorvaCorridorMax + 1], cur[kCorvaCorridorMax + 1];
  bool have_prev = false;
  for (int u = 0; u < c->count; u++) {
    // u = 0 is the newest row. The second modulo keeps the slot non-negative: head 1, u 3, rows 8
    // gives -2, then 6.
    const int slot = ((c->head - u) % c->rows + c->rows) % c->rows;
    const float* row = c->ring + slot * kCorvaCorridorMax;
    // Dividing by rows - 1 needs the minimum of 2 rows that corva_corridor_init enforces.
    float d = ((float)u + phi) / (float)(c->rows - 1);
    if (c->reverse) d = 1 - d;
    const float f = d < 0 ? 0 : (d > 1 ? 1 : d);
    // The half sizes are divided by e, so with the initial values a fresh row starts at 1/7 size
    // near the vanishing point and grows past the panel edge as e falls to 0.92.
    const float e = c->near - (c->near - c->far) * f;
    float g = 0.82f * f + 0.18f;
    // Fades the last 8% of the way to black, so rows do not pop at the end: f = 0.96 halves the
    // brightness.
    if (f > 0.92f) g *= (1 - f) / 0.08f;
    for (int k = 0; k <= c->bands; k++) {
      float level;
      // Inner edges average their two bands so that neighbouring quads meet; the outer edges copy
      // the end bands.
      if (k == 0) level = row[0];
      else if (k == c->bands) level = row[c->bands - 1];
      else level = (row[k - 1] + row[k]) / 2;
      // The root lifts quiet levels: 0.25 becomes 0.5, which with lean 0.46 pulls the edge in to
      // 0.77 of its distance.
      const float l = level > 0 ? std::sqrt(level) : 0;
      const float m = 2.0f * (float)k / (float)c->bands - 1;
      const float s = (1 - c->lean * l) * side;
      if (vertical) cur[k] = {s * hw / e + vpx, vpy - m * hh / e, 0};
      else cur[k] = {m * hw / e + vpx, s * hh / e + vpy, 0};
      cur[k].bright = level > 0.02f ? l * c->gain * g : 0;
    }
    if (have_prev && e > 0) {
      for (int k = 0; k < c->bands; k++) {
        const WallPoint* q[4] = {&prev[k], &prev[k + 1], &cur[k + 1], &cur[k]};
        if (q[0]->bright + q[1]->bright + q[2]->bright + q[3]->bright < 0.06f) continue;
        float xs[4], ys[4], cols[4][4];
        for (int i = 0; i < 4; i++) {
          xs[i] = q[i]->x;
          ys[i] = q[i]->y;
          cols[i][0] = colour[0] * q[i]->bright;
          cols[i][1] = colour[1] * q[i]->bright;
          cols[i][2] = colour[2] * q[i]->bright;
          cols[i][3] = 1;
        }
        corva_fill_quad(draw, xs, ys, cols);
      }
    }
    std::memcpy(prev, cur, sizeof(WallPoint) * (size_t)(c->bands + 1));
    have_prev = true;
  }
}

}  // namespace

void corva_corridor_init(CorvaCorridor* c, int bands, int rows) {
  if (!c) return;
  std::memset(c, 0, sizeof *c);
  c->bands = clampi(bands, 2, kCorvaCorridorMax);
  c->rows = clampi(rows, 2, kCorvaCorridorMax);
  c->interval = 0.033;
  c->lean = 0.46f;
  c->near = 7;
  c->far = 0.92f;
  c->vx = c->vy = 0.5f;
  c->gain = 0.62f;
}

// Keeps the settings and the smoothed interval; with count 0, the next push ignores the old
// last_t.
void corva_corridor_clear(CorvaCorridor* c) {
  if (!c) return;
  std::memset(c->ring, 0, sizeof c->ring);
  c->head = c->count = 0;
}

int corva_corridor_push(CorvaCorridor* c, const float* levels, int n, double now) {
  if (!c) return 0;
  if (!levels || n <= 0) return c->count;
  c->head = (c->head + 1) % c->rows;
  float* row = c->ring + c->head * kCorvaCorridorMax;
  for (int i = 0; i < c->bands; i++) {
    // Splits n levels over the bands and keeps the loudest of each share. Ten levels on four bands
    // give band 1 the levels 2 to 4; with fewer levels than bands, the next lines widen an empty
    // share to one level, so levels repeat.
    const int a = (int)((int64_t)i * n / c->bands);
    int b = (int)((int64_t)(i + 1) * n / c->bands);
    if (b < a + 1) b = a + 1;
    if (b > n) b = n;
    float v = 0;
    for (int j = a; j < b; j++)
      if (levels[j] > v) v = levels[j];
    row[i] = v > 1 ? 1 : v;  // NaN and below 0 stay 0
  }
  if (c->count > 0) {
    // Bursts and pauses are left out of the average: an interval of 0.033 and a gap of 0.043 give
    // 0.036.
    const double gap = now - c->last_t;
    if (gap > 0.005 && gap < 0.5) c->interval = 0.7 * c->interval + 0.3 * gap;
  }
  c->last_t = now;
  if (c->count < c->rows) c->count++;
  return c->count;
}

void corva_corridor_draw(CorvaDraw* draw, const CorvaCorridor* c, bool still, float x, float y, float w, float h,
                         const float* colour, double now) {
  if (!c || !colour || c->count < 2 || !(w > 0) || !(h > 0)) return;
  float phi = 0;
  if (!still && c->interval > 0) {
    // Slides the rows by up to one step until the next push, which moves them one index on and
    // restarts phi at 0. A late push leaves them waiting at 1.
    phi = (float)((now - c->last_t) / c->interval);
    phi = phi < 0 ? 0 : (phi > 1 ? 1 : phi);
  }
  const float vpx = x + c->vx * w, vpy = y + c->vy * h, hw = w / 2, hh = h / 2;
  const float clip[4] = {x, y, w, h};
  // Near rows project beyond the panel, so the clip is needed; it and the additive mode are both
  // reset before returning.
  corva_draw_clip(draw, clip);
  corva_draw_additive(draw, true);
  if (c->mode == 0 || c->mode == 2) {
    wall(draw, c, true, -1, phi, vpx, vpy, hw, hh, colour);
    wall(draw, c, true, 1, phi, vpx, vpy, hw, hh, colour);
  }
  if (c->mode == 1 || c->mode == 2) {
    wall(draw, c, false, -1, phi, vpx, vpy, hw, hh, colour);
    wall(draw, c, false, 1, phi, vpx, vpy, hw, hh, colour);
  }
  corva_draw_additive(draw, false);
  corva_draw_clip(draw, nullptr);
}
