// corva_marquee: the rubber-band selection for lists and grids — armed by a press, live after a
// 4-point drag, a drawn corner that lags the pointer, auto-scroll near the view's top and bottom,
// the touch test for the owner's items, and a flash and fade on release; drawn as a translucent
// fill with a dithered inner glow, marching-ant sides and corner handles on a spring.
#include <cmath>
#include <cstring>

#include "corva_anim.h"
#include "corva_tip.h"

namespace {

// Turns two opposite corners, in either order, into x, y, w, h, so a drag up or to the left still
// gives a non-negative size: (50, 40) and (20, 60) become 20, 40, 30, 20.
void band(const float* a, const float* b, float* r) {
  r[0] = std::fmin(a[0], b[0]);
  r[1] = std::fmin(a[1], b[1]);
  r[2] = std::fabs(b[0] - a[0]);
  r[3] = std::fabs(b[1] - a[1]);
}

// Restarts the handle spring at `pos` with no speed and 1 as its target; damping of 0.5 lets the
// handles swing past full size before they settle.
void pop_to(CorvaMarquee* m, float pos) { m->pop = CorvaPullSpring{pos, 0, 1, 26, 0.5f}; }

// Dashes 6 long every 10 along a side of `len` from `start`, phase q; only the parts within g of
// either end of the side are kept.
void ants(CorvaDraw* draw, bool horizontal, float x, float y, float len, float phase, float g, const float* c) {
  if (len <= 0) return;
  // fmod keeps the sign of its input, so the negative phases passed for the bottom and left sides
  // are moved into 0..10 here.
  float q = std::fmod(phase, 10.0f);
  if (q < 0) q += 10;
  // Starts one period early to draw the tail of a dash that began before the side: with q = 8 the
  // first dash spans -2..4 and is cut to 0..4.
  for (float s = q - 10; s < len; s += 10) {
    float a = std::fmax(0.0f, s), b = std::fmin(len, s + 6);
    if (b <= a) continue;
    // keep [0, g] and [len - g, len]
    const float spans[2][2] = {{0, std::fmin(g, len)}, {std::fmax(0.0f, len - g), len}};
    // End of the last piece drawn for this dash. With len 10 and g 8 the spans are 0..8 and 2..10;
    // a dash at 0..6 is drawn whole by the first, and the second is left with 6..6 and skipped, so
    // no part is blended twice.
    float last_b = -1;
    for (const auto& sp : spans) {
      float aa = std::fmax(a, sp[0]), bb = std::fmin(b, sp[1]);
      if (aa < last_b) aa = last_b;  // the two spans may overlap
      if (bb <= aa) continue;
      last_b = bb;
      if (horizontal) corva_fill_rect(draw, x + aa, y, bb - aa, 1, c);
      else corva_fill_rect(draw, x, y + aa, 1, bb - aa, c);
    }
  }
}

}  // namespace

void corva_marquee_init(CorvaMarquee* m) {
  if (!m) return;
  std::memset(m, 0, sizeof *m);
  m->pop = CorvaPullSpring{1, 0, 1, 30, 0.42f};
  // Negative means no fade is due; 0 would read as a release at time 0.
  m->release_t = -1;
}

void corva_marquee_press(CorvaMarquee* m, float x, float y, double now) {
  if (!m) return;
  m->held = 1;
  m->live = 0;
  m->start[0] = m->cur[0] = m->shown[0] = x;
  m->start[1] = m->cur[1] = m->shown[1] = y;
  m->press_t = now;
  // Cuts off a fade still running from the previous selection.
  m->release_t = -1;
}

bool corva_marquee_drag(CorvaMarquee* m, float x, float y) {
  if (!m || !m->held) return false;
  m->cur[0] = x;
  m->cur[1] = y;
  // Either axis is enough: (4, 0) starts the selection, (3, 3) does not. Once live it stays live,
  // even if the pointer comes back to the start.
  if (!m->live && (std::fabs(x - m->start[0]) >= 4 || std::fabs(y - m->start[1]) >= 4)) {
    m->live = 1;
    // A settle between press and drag may have moved the drawn corner to the pointer; this makes
    // the rectangle grow from the press point again.
    m->shown[0] = m->start[0];
    m->shown[1] = m->start[1];
    pop_to(m, 0.2f);
  }
  return m->live;
}

bool corva_marquee_release(CorvaMarquee* m, float* rect, double now) {
  if (!m) return false;
  const bool was = m->live;
  if (was) {
    // Uses `cur`, not the lagging `shown`, so the result is where the pointer was last dragged.
    // `rect` is left untouched when the drag never went live.
    band(m->start, m->cur, m->final_rect);
    if (rect) std::memcpy(rect, m->final_rect, sizeof m->final_rect);
    m->release_t = now;
    pop_to(m, 1.9f);
  }
  m->held = m->live = 0;
  return was;
}

void corva_marquee_cancel(CorvaMarquee* m) {
  if (!m) return;
  m->held = m->live = 0;
  // Unlike a release, a cancel leaves nothing to fade.
  m->release_t = -1;
}

void corva_marquee_rect(const CorvaMarquee* m, float* rect) {
  if (!rect) return;
  if (!m) {
    std::memset(rect, 0, 4 * sizeof(float));
    return;
  }
  band(m->start, m->cur, rect);
}

bool corva_marquee_live(const CorvaMarquee* m) { return m && m->live; }

bool corva_marquee_visible(const CorvaMarquee* m, double now) {
  return m && (m->live || (m->release_t >= 0 && now - m->release_t < 0.18));
}

bool corva_marquee_touches(const CorvaMarquee* m, float x, float y, float w, float h) {
  if (!m || !m->live) return false;
  float r[4];
  band(m->start, m->cur, r);
  // Strict tests: an item that only shares an edge is not touched, yet a flat rectangle counts, so
  // a level drag at y = 50 still hits an item spanning 40..60.
  return r[0] + r[2] > x && x + w > r[0] && r[1] + r[3] > y && y + h > r[1];
}

void corva_marquee_kick(CorvaMarquee* m) {
  if (m && m->live) pop_to(m, 1.55f);
}

void corva_marquee_scroll(CorvaMarquee* m, float dx, float dy) {
  if (!m || !m->held) return;
  // The anchored corner moves with the content while `cur` stays under the pointer, so scrolling
  // stretches the selection. `shown` shifts too and then eases back to `cur`.
  m->start[0] += dx, m->start[1] += dy;
  m->shown[0] += dx, m->shown[1] += dy;
}

float corva_marquee_edge(const CorvaMarquee* m, float, float vy, float, float vh) {
  // At 36 or less the two 18-point edge zones would meet or overlap; the negated test also turns
  // away NaN.
  if (!m || !m->live || !(vh > 36)) return 0;
  const float d = m->cur[1] - vy;
  // The speed ramps up towards the edge: 9 points inside the top gives -300, and at or beyond the
  // edge it holds at -600. The bottom mirrors this with a positive sign.
  if (d < 18) return d <= 0 ? -600.0f : -600.0f * (1 - d / 18);
  const float e = vy + vh - m->cur[1];
  if (e < 18) return e <= 0 ? 600.0f : 600.0f * (1 - e / 18);
  return 0;
}

void corva_marquee_settle(CorvaMarquee* m) {
  if (!m) return;
  m->shown[0] = m->cur[0];
  m->shown[1] = m->cur[1];
}

void corva_marquee_step(CorvaMarquee* m, bool still, float dt) {
  if (!m) return;
  if (still) {
    corva_marquee_settle(m);
    m->pop.pos = 1;
    m->pop.vel = 0;
    return;
  }
  corva__pull_spring_step(&m->pop, dt);
  if (m->live && dt > 0) {
    // The cap makes a long frame land on the pointer instead of passing it; at 1/60 s about 57% of
    // the gap closes.
    const float k = std::fmin(1.0f, 34 * dt);
    m->shown[0] += (m->cur[0] - m->shown[0]) * k;
    m->shown[1] += (m->cur[1] - m->shown[1]) * k;
  }
}

void corva_marquee_draw(CorvaDraw* draw, const CorvaMarquee* m, const float* clip, bool still, const float* colour,
                        double now) {
  if (!m || !colour) return;
  float r[4];
  float f = 1;
  if (m->live) {
    band(m->start, m->shown, r);
  } else {
    if (m->release_t < 0 || now - m->release_t >= 0.18 || still) return;
    std::memcpy(r, m->final_rect, sizeof r);
    f = (float)(1 - (now - m->release_t) / 0.18);
  }
  f = std::fmin(1.0f, std::fmax(0.0f, f));
  float old_clip[4];
  const bool had_clip = corva_draw_clip_get(draw, old_clip);
  if (clip) corva_draw_clip(draw, clip);
  const float x = r[0], y = r[1], w = r[2], h = r[3];
  float c[4] = {colour[0], colour[1], colour[2], 0.07f};
  if (w > 0 && h > 0) {
    // The release fades in three steps rather than smoothly: alpha starts near 0.154, above the
    // live 0.07, then drops to about 0.103 and 0.051.
    if (!m->live) c[3] = std::floor(3 * f + 0.999f) * 0.07f / 3 * 2.2f;
    corva_fill_rect(draw, x, y, w, h, c);
  }
  if (m->live && w >= 4 && h >= 4) {
    corva_draw_additive(draw, true);
    c[3] = 0.16f;
    const int cols = (int)(w / 2), rows = (int)(h / 2);
    for (int i = 0; i < rows; i++) {
      for (int j = 0; j < cols; j++) {
        const float ccx = x + 2 * (float)j + 1, ccy = y + 2 * (float)i + 1;
        const float ex = std::fmin(ccx - x, x + w - ccx), ey = std::fmin(ccy - y, y + h - ccy);
        const float e = std::fmin(ex, ey) / 14;
        if (e >= 1) continue;
        // The dither cell comes from the drawing position, not from the rectangle's corner, so it
        // is tied to the coordinates; the mask wraps it into 32 by 32.
        const int row = ((int)((y + 2 * (float)i) / 2)) & 31, col = ((int)((x + 2 * (float)j) / 2)) & 31;
        // Fewer cells pass further in: halfway through the 14-point rim e is 0.5, so only ranks
        // below 256 are lit.
        if ((1 - e) * (1 - e) * 1024 > (float)corva_dither_rank(row * 32 + col))
          corva_fill_rect(draw, x + 2 * (float)j, y + 2 * (float)i, 2, 2, c);
      }
    }
    corva_draw_additive(draw, false);
  }
  c[3] = 0.95f;
  // Wrapping at 10 matches the dash period, so the march shows no jump.
  const float p = still ? 0.0f : (float)std::fmod(now * 28, 10.0);
  // A live marquee keeps its full sides; a released one shrinks towards the corners, so with a
  // longest side of 80 and f = 0.5 only 5 points remain at each end.
  const float g = m->live ? 1e30f : f * f * f * std::fmax(w, h) / 2;
  ants(draw, true, x, y, w, p, g, c);
  ants(draw, false, x + w - 1, y, h, p, g, c);
  // The reversed phase here and on the left side makes the dashes run round the rectangle in one
  // direction.
  ants(draw, true, x, y + h - 1, w, -p, g, c);
  ants(draw, false, x, y, h, -p, g, c);
  const float s = m->pop.pos > 0.2f ? 5 * m->pop.pos : 1;
  float light[4];
  for (int i = 0; i < 4; i++) light[i] = colour[i] + (1 - colour[i]) * 0.75f;
  const float corners[4][2] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
  // Picks the corner that follows the pointer, which is drawn larger and lighter; when start and
  // shown are equal on an axis, right or bottom wins.
  const float dragx = m->shown[0] >= m->start[0] ? x + w : x, dragy = m->shown[1] >= m->start[1] ? y + h : y;
  float base[4] = {colour[0], colour[1], colour[2], colour[3]};
  for (const auto& k : corners) {
    const bool dragged = k[0] == dragx && k[1] == dragy;
    float side = s;
    const float* col = m->live ? base : light;
    if (m->live && dragged) {
      side = s * 1.6f;
      col = light;
    }
    corva_fill_rect(draw, k[0] - side / 2, k[1] - side / 2, side, side, col);
  }
  if (clip) corva_draw_clip(draw, had_clip ? old_clip : nullptr);
}
