// corva_cursor: the drawn pointer. A step eases every weight and oscillator toward the context's
// shape, keeps the sparks, and hides or shows the system pointer; a draw rasterises the pyramid's
// four faces into cells of `scale` points with an ordered dither and merges equal cells of a row
// into one rectangle. Main thread only; allocates nothing. Owns `g_owner`, the cursor that hides
// the system pointer now, so that only that one shows it again.
#include "corva_cursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_orb.h"
#include "corva_pointer.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// [SECTION] Shape and sparks
// [SECTION] Drawing helpers
// [SECTION] Record
// [SECTION] Step
// [SECTION] Drawing

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// ---------------------------------------------------------------------------------------------

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kGolden = 2.399963f;  // spark phases step by the golden angle

constexpr float kPalette[4][3] = {{66 / 255.0f, 54 / 255.0f, 20 / 255.0f},
                                  {143 / 255.0f, 117 / 255.0f, 43 / 255.0f},
                                  {255 / 255.0f, 209 / 255.0f, 77 / 255.0f},
                                  {255 / 255.0f, 228 / 255.0f, 151 / 255.0f}};
constexpr int kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

constexpr float kAmber[3] = {1.0f, 0.8196f, 0.302f};
constexpr float kDropBlue[3] = {0.3098f, 0.7647f, 0.9686f};
constexpr float kNoRed[3] = {0.95f, 0.26f, 0.3f};

constexpr float kMaxDt = 0.1f;
constexpr float kJump = 200.0f;          // moves longer than this are jumps, not motion
constexpr float kMaxSpeed = 1600.0f;     // points per second
constexpr float kTrailStep = 3.0f;       // points between trail sparks
constexpr int kTrailPerStep = 8;
constexpr double kTrailLife = 0.55;
constexpr float kEdgeStep = 1.8f;        // points a corner moves per edge spark
constexpr double kEdgeLife = 0.42;
constexpr double kBusyDelay = 0.15;      // busy this long before the orb shows
constexpr double kHoverRing = 0.35;
constexpr double kNoHover = -1e9;

CorvaCursor* g_owner = nullptr;

float threshold(int column, int row) { return ((float)kBayer[(row & 3) * 4 + (column & 3)] + 0.5f) / 16.0f; }

bool turned_ctx(int32_t c) {
  return c == CORVA_PTR_INTERACTIVE || (c >= CORVA_PTR_DRAG_EW && c <= CORVA_PTR_MOVE) || c == CORVA_PTR_NO;
}
bool flat_ctx(int32_t c) { return c == CORVA_PTR_SURFACE || c == CORVA_PTR_TEXT || c == CORVA_PTR_DROP; }
bool arrow_ctx(int32_t c) { return c >= CORVA_PTR_DRAG_EW && c <= CORVA_PTR_MOVE; }

// The arrow axis of an arrow context.
void arrow_axis(int32_t c, float* x, float* y) {
  constexpr float d = 0.7071f;
  switch (c) {
    case CORVA_PTR_DRAG_NS: *x = 0, *y = 1; break;
    case CORVA_PTR_RESIZE_NWSE: *x = d, *y = d; break;
    case CORVA_PTR_RESIZE_NESW: *x = -d, *y = d; break;
    default: *x = 1, *y = 0; break;  // DRAG EW and MOVE
  }
}

float wrap_angle(float v) { return std::atan2(std::sin(v), std::cos(v)); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Shape and sparks
// ---------------------------------------------------------------------------------------------

// The four base corners of the pyramid (tip at the hotspot, y down), in cells; times `scale`
// when `scaled`.
void morph_edges(const CorvaCursor* c, float out[4][2], bool scaled) {
  const float g = -2.3561945f * c->turn;
  const float cg = std::cos(g), sg = std::sin(g);
  for (int k = 0; k < 4; k++) {
    const float t = (float)k * kPi / 2.0f + c->spin;
    const float bx = 12.0f * std::cos(t), by = 12.0f * std::sin(t);
    const float r = (1.0f - 0.22f * c->turn) * bx;
    const float f = 22.0f - 0.36f * by;
    const float ex = r * cg - f * sg, ey = r * sg + f * cg;
    const float ux = 0.36f * f - 0.06f * bx, uy = 0.42f * f + 1.9f * bx;
    out[k][0] = ex + c->flat * (ux - ex);
    out[k][1] = ey + c->flat * (uy - ey);
    if (scaled) out[k][0] *= c->scale, out[k][1] *= c->scale;
  }
}

// Faces 0..3 (tip, corner k, corner k + 1) in painting order: farthest (lowest key) first.
void face_order(const CorvaCursor* c, int order[4]) {
  float key[4];
  for (int k = 0; k < 4; k++) {
    const float t0 = (float)k * kPi / 2.0f + c->spin, t1 = (float)(k + 1) * kPi / 2.0f + c->spin;
    key[k] = 12.0f * std::sin(t0) + 12.0f * std::sin(t1);
    order[k] = k;
  }
  std::stable_sort(order, order + 4, [&](int a, int b) { return key[a] < key[b]; });
}

void add_spark(CorvaCursor* c, float x, float y, float phase, double time) {
  if (c->spark_count >= kCorvaCursorSparks) {
    std::memmove(&c->sparks[0], &c->sparks[1], sizeof c->sparks[0] * (kCorvaCursorSparks - 1));
    c->spark_count = kCorvaCursorSparks - 1;
  }
  c->sparks[c->spark_count++] = {x, y, phase, 0.35f * c->vel_x, 0.35f * c->vel_y, time};
}

void spark_burst(CorvaCursor* c, double time) {
  for (int k = 0; k < 10; k++) {
    const float a = 0.6283f * (float)k;
    add_spark(c, c->last_x + 6.0f * std::cos(a), c->last_y + 6.0f * std::sin(a),
              (float)(c->serial + (uint32_t)k) * kGolden, time);
  }
  c->serial += 10;
}

// Keeps the sparks of age at most `life`, in order.
template <typename Spark>
void drop_old(Spark* sparks, int32_t* count, double time, double life) {
  int32_t kept = 0;
  for (int32_t i = 0; i < *count; i++)
    if (time - sparks[i].born <= life) sparks[kept++] = sparks[i];
  *count = kept;
}

float ease(float w, float target, float a) { return w + a * (target - w); }

void show_pointer_if_mine(CorvaCursor* c) {
  if (g_owner == c || !g_owner) {
    corva_pointer_hide(false);
    g_owner = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing helpers
// ---------------------------------------------------------------------------------------------

struct Rgba {
  float v[4];
};

// A palette tone after the tint, the shape's saturation and the press colour.
Rgba tone(const CorvaCursor* c, int index, float alpha, float press_mix) {
  const float* p = kPalette[std::clamp(index, 0, 3)];
  const float lift = p[2] > 100.0f / 255.0f ? 0.25f : 0.0f;
  Rgba out{};
  for (int i = 0; i < 3; i++)
    out.v[i] = p[i] + c->tint_weight * (p[0] * c->tint[i] * (1.0f - lift) + lift - p[i]);
  const float lum = 0.2126f * out.v[0] + 0.7152f * out.v[1] + 0.0722f * out.v[2];
  const float s = std::clamp(c->turn + c->flat, 0.0f, 1.0f) * 0.78f + 0.22f;
  for (int i = 0; i < 3; i++) out.v[i] = lum + (out.v[i] - lum) * s;
  if (press_mix > 0.001f) {
    const float L = std::clamp((0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 0.82058513f, 0.35f, 1.25f);
    const float target[3] = {std::clamp(L, 0.0f, 1.0f), std::clamp(0.33f * L, 0.0f, 1.0f),
                             std::clamp(0.7f * L, 0.0f, 1.0f)};
    const float m = std::min(1.0f, press_mix);
    for (int i = 0; i < 3; i++) out.v[i] += m * (target[i] - out.v[i]);
  }
  out.v[3] = alpha;
  return out;
}

// A rectangle in points, drawn on whole device pixels (the pass is in device pixels).
void fill(CorvaDraw* draw, float s, float x, float y, float w, float h, const Rgba& colour) {
  const float x0 = std::floor(x * s + 0.5f), y0 = std::floor(y * s + 0.5f);
  const float x1 = std::floor((x + w) * s + 0.5f), y1 = std::floor((y + h) * s + 0.5f);
  if (!(x1 - x0 >= 1.0f) || !(y1 - y0 >= 1.0f)) return;
  float col[4];
  for (int i = 0; i < 4; i++) col[i] = std::clamp(colour.v[i], 0.0f, 1.0f);
  corva_fill_rect(draw, x0, y0, x1 - x0, y1 - y0, col);
}

// One pyramid: its faces in `order`, rotated by `angle` about the hotspot, `m` points per cell
// relative to `scale`, on a cell grid anchored at the hotspot moved by the offset.
void raster(CorvaDraw* draw, const CorvaCursor* c, const float corners[4][2], const int order[4], float s, float hx,
            float hy, float angle, float m, float off_x, float off_y, float alpha, float press_mix) {
  if (!std::isfinite(angle) || !(alpha > 0.01f)) return;
  const float f = m / c->scale;
  if (!(f > 0.02f && f < 4.0f)) return;
  const float cell = c->scale;
  const float gx = std::floor(hx) + cell * std::floor(off_x / cell);
  const float gy = std::floor(hy) + cell * std::floor(off_y / cell);
  const float ca = std::cos(angle), sa = std::sin(angle);
  float p[4][2];
  for (int k = 0; k < 4; k++) {
    p[k][0] = (corners[k][0] * ca - corners[k][1] * sa) * f;
    p[k][1] = (corners[k][0] * sa + corners[k][1] * ca) * f;
  }
  for (int n = 0; n < 4; n++) {
    const int k = order[n];
    const float kx = p[k][0], ky = p[k][1];
    const float lx = p[(k + 1) & 3][0], ly = p[(k + 1) & 3][1];
    const float light = std::cos(((float)k + 0.5f) * kPi / 2.0f + c->spin - 0.8f);
    const float base = (light + 1.0f) / 2.0f * 2.45f + 0.2f;
    const float area2 = kx * ly - ky * lx;
    if (std::fabs(area2) < 0.5f) continue;
    const float sign = area2 > 0 ? 1.0f : -1.0f;
    const int c0 = (int)std::floor(std::min({0.0f, kx, lx})), c1 = (int)std::ceil(std::max({0.0f, kx, lx}));
    const int top = (int)std::floor(std::min({0.0f, ky, ly})), bottom = (int)std::ceil(std::max({0.0f, ky, ly}));
    const float span = (float)std::max(1, bottom - top);
    for (int r = top; r < bottom; r++) {
      const float py = (float)r + 0.5f;
      const float v = std::clamp(base + 0.25f * (float)(r - top) / span, 0.0f, 3.0f);
      int run_tone = -1, run_start = 0;
      for (int col = c0; col <= c1; col++) {
        int t = -1;
        if (col < c1) {
          const float px = (float)col + 0.5f;
          const float e0 = kx * py - ky * px;                        // tip to K
          const float e1 = (lx - kx) * (py - ky) - (ly - ky) * (px - kx);  // K to L
          const float e2 = -lx * (py - ly) + ly * (px - lx);         // L to tip
          if (e0 * sign >= 0 && e1 * sign >= 0 && e2 * sign >= 0) {
            t = (int)std::floor(v);
            if (v - (float)t > threshold(col, r)) t++;
            t = std::min(t, 3);
          }
        }
        if (t == run_tone) continue;
        if (run_tone >= 0)
          fill(draw, s, gx + (float)run_start * cell, gy + (float)r * cell, (float)(col - run_start) * cell, cell,
               tone(c, run_tone, alpha, press_mix));
        run_tone = t;
        run_start = col;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Record
// ---------------------------------------------------------------------------------------------

const char* corva_cursor_ctx_name(int32_t ctx) {
  static const char* const kNames[] = {"IDLE",   "SURFACE",     "INTERACTIVE", "NATIVE", "TEXT", "DRAG EW",
                                       "DRAG NS", "RESIZE NWSE", "RESIZE NESW", "MOVE",   "DROP", "NO"};
  return ctx >= 0 && ctx < (int32_t)(sizeof kNames / sizeof kNames[0]) ? kNames[ctx] : "?";
}

void corva_cursor_init(CorvaCursor* c) {
  if (!c) return;
  std::memset(c, 0, sizeof *c);
  c->scale = 1.0f;
  c->spin = 0.7f;
  std::memcpy(c->tint, kAmber, sizeof c->tint);
  c->dir_x = 1.0f;
  c->busy_since = -1.0;
  c->hover_since = kNoHover;
}

void corva_cursor_set_scale(CorvaCursor* c, float scale) {
  if (!c) return;
  scale = std::isfinite(scale) ? std::clamp(scale, 0.5f, 64.0f) : 1.0f;
  if (scale == c->scale) return;
  c->scale = scale;
  c->spark_count = 0;
  c->edge_count = 0;
  std::memset(c->edge_dist, 0, sizeof c->edge_dist);
}

void corva_cursor_release(CorvaCursor* c) {
  if (!c) return;
  if (c->owns_pointer) show_pointer_if_mine(c);
  c->owns_pointer = 0;
  if (g_owner == c) {
    corva_pointer_hide(false);
    g_owner = nullptr;
  }
  c->has_last = 0;
  c->vel_x = c->vel_y = 0;
}

void corva_cursor_press(CorvaCursor* c, bool pressed, double time) {
  if (!c || (c->pressed != 0) == pressed) return;
  c->pressed = pressed ? 1 : 0;
  c->press_edge = 0;
  if (pressed && c->owns_pointer) spark_burst(c, time);
}

void corva_cursor_set_pressed(CorvaCursor* c, bool pressed) {
  if (!c || (c->pressed != 0) == pressed) return;
  c->pressed = pressed ? 1 : 0;
  if (pressed) c->press_edge = 1;
}

void corva_cursor_set_busy(CorvaCursor* c, bool busy) {
  if (!c) return;
  if (busy && !c->busy) c->busy_since = -1.0;
  c->busy = busy ? 1 : 0;
}

bool corva_cursor_busy_shown(const CorvaCursor* c) { return c && c->busy_shown > 0.01f; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Step
// ---------------------------------------------------------------------------------------------

void corva_cursor_step(CorvaCursor* c, int32_t ctx, bool still, float dt, float tint_r, float tint_g, float tint_b,
                       float x, float y, double time) {
  if (!c) return;
  float before[4][2];
  morph_edges(c, before, true);
  const float flat_before = c->flat, spin_before = c->spin;
  c->ctx = ctx;
  const bool native = ctx == CORVA_PTR_NATIVE;

  // The system pointer.
  if (!native) {
    corva_pointer_hide(true);
    if (!c->owns_pointer) g_owner = c;
    c->owns_pointer = 1;
  } else if (c->owns_pointer) {
    show_pointer_if_mine(c);
    c->owns_pointer = 0;
  }

  dt = std::isfinite(dt) ? std::clamp(dt, 0.0f, kMaxDt) : 0.0f;
  const bool calm = native || still;
  const float dx = x - c->last_x, dy = y - c->last_y;
  const bool moved_ok = c->has_last && std::isfinite(dx) && std::isfinite(dy) && std::hypot(dx, dy) <= kJump;

  // Velocity.
  if (dt > 0 && !calm && moved_ok) {
    float vx = dx / dt, vy = dy / dt;
    const float speed = std::hypot(vx, vy);
    if (speed > kMaxSpeed) vx *= kMaxSpeed / speed, vy *= kMaxSpeed / speed;
    const float k = 1.0f - std::exp(-28.0f * dt);
    c->vel_x += k * (vx - c->vel_x);
    c->vel_y += k * (vy - c->vel_y);
  } else {
    c->vel_x = c->vel_y = 0;
  }

  const float a = still ? 1.0f : 1.0f - std::exp(-12.0f * dt);

  // Tint.
  const float caller[3] = {tint_r, tint_g, tint_b};
  const float* tint_to = nullptr;
  switch (ctx) {
    case CORVA_PTR_TEXT: tint_to = kAmber; break;
    case CORVA_PTR_DROP: tint_to = kDropBlue; break;
    case CORVA_PTR_NO: tint_to = kNoRed; break;
    case CORVA_PTR_SURFACE: tint_to = caller; break;
    default: break;
  }
  if (tint_to) {
    for (int i = 0; i < 3; i++) c->tint[i] = ease(c->tint[i], tint_to[i], a);
    c->tint_weight = ease(c->tint_weight, 1.0f, a);
  } else {
    c->tint_weight = ease(c->tint_weight, 0.0f, a);
  }

  // Hover decoration.
  const bool interactive = ctx == CORVA_PTR_INTERACTIVE;
  int64_t id = 0;
  if (interactive) {
    id = (int64_t)corva_hover_target_at(x, y);
    const bool fresh = id != c->hover_id || (id == 0 && c->hover < 0.01f);
    if (fresh && !still) c->hover_since = time;
  }
  if (still) c->hover_since = kNoHover;
  c->hover_id = id;
  c->hover = ease(c->hover, interactive ? 1.0f : 0.0f, a);
  if (!still) c->hover_spin = std::fmod(c->hover_spin + dt * kTwoPi / 1.3f, kTwoPi);

  c->turn = ease(c->turn, turned_ctx(ctx) ? 1.0f : 0.0f, a);
  c->flat = ease(c->flat, flat_ctx(ctx) ? 1.0f : 0.0f, a);

  // Arrow axis and the drag lean.
  if (arrow_ctx(ctx)) arrow_axis(ctx, &c->dir_x, &c->dir_y);
  float lean_to = 0;
  if (ctx >= CORVA_PTR_DRAG_EW && ctx <= CORVA_PTR_RESIZE_NESW && c->pressed && c->has_last && dt > 0) {
    const float p = dx * c->dir_x + dy * c->dir_y;
    if (std::isfinite(p) && std::fabs(p) <= kJump) lean_to = std::clamp(p / dt * 0.006f, -4.0f, 4.0f);
  }
  if (still) {
    c->lean = c->lean_vel = 0;
  } else {
    const int n = (int)std::ceil(120.0f * dt);
    const float h = n > 0 ? dt / (float)n : 0.0f;
    for (int i = 0; i < n; i++) {
      c->lean_vel += (400.0f * (lean_to - c->lean) - 32.0f * c->lean_vel) * h;
      c->lean += c->lean_vel * h;
    }
  }

  c->arrows = ease(c->arrows, arrow_ctx(ctx) ? 1.0f : 0.0f, a);
  c->cross = ease(c->cross, ctx == CORVA_PTR_MOVE ? 1.0f : 0.0f, a);
  c->drop = ease(c->drop, ctx == CORVA_PTR_DROP ? 1.0f : 0.0f, a);

  // Press bounce.
  const float press_to = c->pressed && !native ? 1.0f : 0.0f;
  if (still) {
    c->press = press_to;
    c->press_vel = 0;
  } else {
    const int n = (int)std::ceil(240.0f * dt);
    const float h = n > 0 ? dt / (float)n : 0.0f;
    for (int i = 0; i < n; i++) {
      c->press_vel += (-900.0f * (c->press - press_to) - 27.0f * c->press_vel) * h;
      c->press += c->press_vel * h;
    }
    if (!(c->press >= 0.0f)) c->press = 0, c->press_vel = 0;
    if (c->press > 2.0f) c->press = 2.0f, c->press_vel = 0;
    if (c->press_edge && !native) spark_burst(c, time);
  }
  c->press_edge = 0;
  if (c->arrows < 0.002f) c->arrows = 0;
  if (c->cross < 0.002f) c->cross = 0;

  // Spin.
  if (turned_ctx(ctx) || flat_ctx(ctx)) {
    const float to = kPi / 4.0f;
    c->spin += a * std::atan2(std::sin(to - c->spin), std::cos(to - c->spin));
  } else if ((ctx == CORVA_PTR_IDLE || native) && !still) {
    c->spin = std::fmod(c->spin + dt * kTwoPi / 10.0f, kTwoPi);
  }

  // Edge sparks thrown off the corners while the shape morphs.
  if (calm) {
    c->edge_count = 0;
    std::memset(c->edge_dist, 0, sizeof c->edge_dist);
  } else {
    drop_old(c->edge_sparks, &c->edge_count, time, kEdgeLife);
    const bool morphing = std::fabs(c->flat - flat_before) > 1e-4f ||
                          (flat_ctx(ctx) && std::fabs(c->spin - spin_before) > 1e-4f);
    if (dt > 0 && morphing) {
      float after[4][2];
      morph_edges(c, after, true);
      const float lim = 80.0f * c->scale;
      for (int k = 0; k < 4; k++) {
        const float mx = after[k][0] - before[k][0], my = after[k][1] - before[k][1];
        c->edge_dist[k] += std::hypot(mx, my);
        if (c->edge_dist[k] < kEdgeStep || c->edge_count >= kCorvaCursorEdgeSparks) continue;
        c->edge_dist[k] = std::fmod(c->edge_dist[k], kEdgeStep);
        CorvaCursorEdgeSpark& e = c->edge_sparks[c->edge_count++];
        e.x = after[k][0] + x;
        e.y = after[k][1] + y;
        e.origin_x = x;
        e.origin_y = y;
        e.vx = std::clamp(mx / dt, -lim, lim) + 0.35f * c->vel_x;
        e.vy = std::clamp(my / dt, -lim, lim) + 0.35f * c->vel_y;
        e.spin = after[k][0] * my - after[k][1] * mx < 0 ? -5.0f : 5.0f;
        e.born = time;
      }
    } else {
      std::memset(c->edge_dist, 0, sizeof c->edge_dist);
    }
  }

  // Busy orb.
  float busy_to = 0, rate = 24;
  if (c->busy) {
    if (c->busy_since < 0) c->busy_since = time;
    if (!native && time - c->busy_since >= kBusyDelay) busy_to = 1, rate = 10;
  }
  if (still) {
    c->busy_shown = busy_to;
  } else {
    c->busy_shown += (busy_to - c->busy_shown) * (1.0f - std::exp(-rate * dt));
    c->orb_angle = std::fmod(c->orb_angle + dt * kTwoPi / 1.6f, kTwoPi);
  }
  if (c->busy_shown < 0.002f) c->busy_shown = 0;

  if (calm) {
    c->has_last = 0;
    c->trail_dist = 0;
    c->spark_count = 0;
    return;
  }

  // Trail sparks along the way from the last position. A position that is not a number starts
  // the trail afresh rather than poisoning the distance kept toward the next spark.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    c->has_last = 0;
    c->trail_dist = 0;
    drop_old(c->sparks, &c->spark_count, time, kTrailLife);
    return;
  }
  if (c->has_last) {
    c->trail_dist += std::hypot(dx, dy);
    const int n = std::min(kTrailPerStep, (int)(c->trail_dist / kTrailStep));
    if (n >= 1) {
      c->trail_dist = std::fmod(c->trail_dist, kTrailStep);
      for (int j = 1; j <= n; j++) {
        const float u = (float)j / (float)n;
        add_spark(c, c->last_x + dx * u, c->last_y + dy * u, (float)c->serial * kGolden, time);
        c->serial++;
      }
    }
  }
  drop_old(c->sparks, &c->spark_count, time, kTrailLife);
  c->last_x = x;
  c->last_y = y;
  c->has_last = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

void corva_cursor_draw(CorvaDraw* draw, const CorvaCursor* c, float x, float y, float pixel_scale, double time) {
  if (!draw || !c || !c->owns_pointer) return;
  const float s = pixel_scale > 0 ? pixel_scale : 1.0f;
  const float sc = c->scale;
  corva_draw_begin(draw, 0, 0, 1);
  corva_draw_additive(draw, false);
  corva_draw_alpha(draw, 1);

  for (int i = 0; i < c->spark_count; i++) {
    const CorvaCursorSpark& p = c->sparks[i];
    const float t = (float)(time - p.born);
    const float o = 1.0f - t / (float)kTrailLife;
    if (!(o > 0)) continue;
    const float side = (1.5f * o * o + 1.0f) * sc;
    const float D = t > 0 ? (1.0f - std::exp(-6.0f * t)) / 6.0f : 0.0f;
    fill(draw, s, std::floor(p.x + p.drift_x * D + 14.0f * t * std::sin(p.phase) - side / 2),
         std::floor(p.y + p.drift_y * D + 12.0f * t - side / 2), side, side, tone(c, 2, o * o, 0));
  }

  for (int i = 0; i < c->edge_count; i++) {
    const CorvaCursorEdgeSpark& e = c->edge_sparks[i];
    const float t = (float)(time - e.born);
    const float o = 1.0f - t / (float)kEdgeLife;
    if (!(t >= 0) || !(o > 0)) continue;
    const float ang = e.spin * t * std::exp(-3.0f * t);
    const float ox = e.x - e.origin_x, oy = e.y - e.origin_y;
    const float D = t > 0 ? (1.0f - std::exp(-6.0f * t)) / 6.0f : 0.0f;
    const float px = e.origin_x + ox * std::cos(ang) - oy * std::sin(ang) + e.vx * D;
    const float py = e.origin_y + ox * std::sin(ang) + oy * std::cos(ang) + e.vy * D;
    const float side = std::sqrt(sc) * (o + 1.0f);
    fill(draw, s, std::floor(px - side / 2), std::floor(py - side / 2), side, side, tone(c, 3, 0.65f * o * o, 0));
  }

  // The ring that answers reaching a new control.
  const double since = time - c->hover_since;
  if (since >= 0 && since < kHoverRing) {
    const float u = (float)(since / kHoverRing);
    const float R = ((1.0f - (1.0f - u) * (1.0f - u) * (1.0f - u)) * 24.0f + 6.0f) * sc;
    const float limit = 1.15f * (1.0f - u) * (1.0f - u);
    for (int j = 0; j < 24; j++) {
      if (!(((float)kBayer[(5 * j) % 16] + 0.5f) / 16.0f < limit)) continue;
      const float ang = (float)j * kPi / 12.0f + c->spin;
      fill(draw, s, std::floor(x + R * std::cos(ang)) - 1, std::floor(y + 5 * sc + 0.72f * R * std::sin(ang)) - 1, 2,
           2, tone(c, 2, 0.9f, 0));
    }
  }

  if (c->hover > 0.02f) {
    for (int group = 0; group < 2; group++) {
      for (int k = 0; k < 4; k++) {
        const float ang = (float)group * kPi + c->hover_spin - 0.22f * (float)k;
        const float side = std::sqrt(sc) * (2.0f - 0.4f * (float)k);
        fill(draw, s, std::floor(x + 15 * sc * std::cos(ang)) - side / 2,
             std::floor(y + 6 * sc + 9 * sc * std::sin(ang)) - side / 2, side, side,
             tone(c, k == 0 ? 3 : 2, (1.0f - 0.22f * (float)k) * c->hover, 0));
      }
    }
  }

  // The pyramid, or its arrow heads.
  float corners[4][2];
  morph_edges(c, corners, false);
  int order[4];
  face_order(c, order);
  const float m = sc * (1.0f + 0.3f * c->press) * (1.0f + 0.06f * c->drop * std::sin(6.0f * (float)time));
  const float hx = std::floor(x), hy = std::floor(y);
  if (!(c->arrows > 0) && !(c->cross > 0)) {
    raster(draw, c, corners, order, s, hx, hy, 0, m, 0, 0, 1, c->press);
  } else {
    const float L = (1.0f - 0.6f * std::clamp(c->press, 0.0f, 1.0f)) * 10.0f * sc;
    float mx = 0, my = 0;
    for (auto& k : corners) mx += k[0] / 4, my += k[1] / 4;
    const float cang = std::atan2(my, mx);
    const float dx = c->dir_x, dy = c->dir_y, ar = c->arrows, cr = c->cross;
    raster(draw, c, corners, order, s, hx, hy, wrap_angle(std::atan2(-dy, -dx) - cang) * ar, m,
           dx * (L + c->lean * sc) * ar, dy * (L + c->lean * sc) * ar, 1, c->press);
    raster(draw, c, corners, order, s, hx, hy, wrap_angle(std::atan2(dy, dx) - cang), (0.3f + 0.7f * ar) * m,
           -dx * (L - c->lean * sc) * ar, -dy * (L - c->lean * sc) * ar, ar, c->press);
    if (cr > 0) {
      const float hm = (0.3f + 0.7f * cr) * m;
      raster(draw, c, corners, order, s, hx, hy, wrap_angle(std::atan2(-dx, dy) - cang), hm, -dy * L * cr,
             dx * L * cr, cr, c->press);
      raster(draw, c, corners, order, s, hx, hy, wrap_angle(std::atan2(dx, -dy) - cang), hm, dy * L * cr,
             -dx * L * cr, cr, c->press);
    }
  }
  corva_draw_end(draw);
}

void corva_cursor_draw_busy(CorvaDraw* draw, const CorvaCursor* c, bool still, float x, float y, double time) {
  (void)time;
  if (!draw || !c || !(c->busy_shown > 0.01f)) return;
  const Rgba col = tone(c, 2, 1, 0);
  const float bs = c->busy_shown;
  corva_orb_draw(draw, std::floor(x) + 18, std::floor(y) + 20, (0.4f * bs + 0.6f) * 7.0f, col.v[0], col.v[1], col.v[2],
                 1, 0.35f, 0.6f * std::cos(c->orb_angle), 0.5f + 0.2f * std::sin(c->orb_angle),
                 still ? 0.0f : c->orb_angle, bs, 0.8f);
}
