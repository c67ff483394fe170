// corva_xy: the XY pad's stick — press, drag and release with a spring back to the centre after a
// plain click, keyboard nudges, recentre, values set from outside with the echo of a sent value
// suppressed, and the springs behind the return, the large pad's appearance and its puck. Main
// thread only; the record is the caller's.
#include <cmath>

#include "corva_xy.h"

namespace {

// Offset in either direction that stands for a full value of 1.
constexpr float kReach = 110.0f;
constexpr float kInside = 40.0f;
constexpr float kTwoPi = 6.28318530717958647692f;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void set_spring(CorvaXyDamper* s, float omega, float zeta) {
  *s = CorvaXyDamper{};
  s->omega = omega;
  s->zeta = zeta;
}

// Offsets grow downwards but values grow upwards, hence the negated y: an off_y of -55 gives y =
// 0.5.
void from_offset(CorvaXy* k) {
  k->x = clampf(k->off_x / kReach, -1, 1);
  k->y = clampf(k->off_y / -kReach, -1, 1);
}

// Hands the current offset to the return springs at rest and drops any pending change, end or
// nudge, so what follows is reported by the return alone.
void start_return(CorvaXy* k, double now) {
  k->returning = 1;
  k->return_t = now;
  k->ret_x.pos = k->off_x;
  k->ret_y.pos = k->off_y;
  k->ret_x.vel = k->ret_y.vel = 0;
  k->ret_x.target = k->ret_y.target = 0;
  k->nudge_end = 0;
  k->changed = k->ended = 0;
}

}  // namespace

void corva__xy_spring_step(CorvaXyDamper* s, float dt) {
  if (!s || !(dt > 0)) return;
  const float h = std::fmin(dt, 0.1f);
  // Enough substeps for the spring's stiffness and never longer than about 1/240 s: a return
  // spring with dt = 0.03 needs 3 by the first rule and 8 by the second, so it takes 8.
  int n1 = (int)std::ceil((2 * s->zeta + 1) * h * s->omega * 2);
  int n2 = (int)std::ceil(h / 0.004166667f);
  int n = n1 > n2 ? n1 : n2;
  n = n < 1 ? 1 : (n > 4096 ? 4096 : n);
  const float step = h / (float)n;
  for (int i = 0; i < n; i++) {
    const float acc = -2 * s->zeta * s->omega * s->vel - s->omega * s->omega * (s->pos - s->target);
    s->vel += acc * step;
    s->pos += s->vel * step;
  }
  // Values that are no longer finite would persist for good, so the spring jumps to its target
  // instead.
  if (!std::isfinite(s->pos) || !std::isfinite(s->vel)) {
    s->pos = std::isfinite(s->target) ? s->target : 0;
    s->vel = 0;
  }
}

void corva_xy_init(CorvaXy* k) {
  if (!k) return;
  *k = CorvaXy{};
  // Frequencies are written as 2 pi over a period in seconds, here 0.32 s; damping below 1 allows
  // a slight overshoot.
  set_spring(&k->ret_x, kTwoPi / 0.32f, 0.7f);
  set_spring(&k->ret_y, kTwoPi / 0.32f, 0.7f);
  set_spring(&k->vis, kTwoPi / 0.3f, 0.78f);
  set_spring(&k->puck_x, kTwoPi / 0.18f, 0.82f);
  set_spring(&k->puck_y, kTwoPi / 0.18f, 0.82f);
}

float corva_xy_pad_travel(const CorvaXy* k) {
  if (!k) return 0;
  const float r = std::fmin(1.0f, std::sqrt(k->x * k->x + k->y * k->y));
  // The distance the puck may travel grows with deflection, from 74 at the centre to 88.4 at full
  // reach; r is capped because a corner would give about 1.41.
  return 120.0f - 14.0f - 32.0f * (1.0f - 0.45f * r);
}

bool corva_xy_pad_visible(const CorvaXy* k) { return k && k->vis.pos > 0.003f; }

void corva_xy_set(CorvaXy* k, float x, float y, double now) {
  if (!k || !std::isfinite(x) || !std::isfinite(y) || k->dragging || k->returning) return;
  if (k->sent) {
    // Within 0.25 s of a send, a value that differs from the sent one is dropped as out of date. A
    // match, or any value after that time, ends the guard.
    const bool echo = std::fabs(x - k->sent_x) <= 1e-4f && std::fabs(y - k->sent_y) <= 1e-4f;
    if (!echo && now - k->sent_t < 0.25) return;
    k->sent = 0;
  }
  // A local change that the next step has yet to send wins over the outside value.
  if (k->changed || k->ended) return;
  k->x = clampf(x, -1, 1);
  k->y = clampf(y, -1, 1);
  k->off_x = kReach * k->x;
  k->off_y = -kReach * k->y;
  const float travel = corva_xy_pad_travel(k);
  // Position and target are set together, so an outside value moves the puck at once with no
  // spring.
  k->puck_x.pos = k->puck_x.target = k->x * travel;
  k->puck_y.pos = k->puck_y.target = -k->y * travel;
  k->puck_x.vel = k->puck_y.vel = 0;
}

bool corva_xy_pointer(CorvaXy* k, int kind, float cx, float cy, float px, float py, double now) {
  if (!k || !std::isfinite(px) || !std::isfinite(py)) return false;
  const bool inside = std::hypot(px - cx, py - cy) <= kInside;
  if (kind == 0) {
    if (!inside || k->dragging) return false;
    k->nudge_end = 0;
    // The drag is measured from the offset at the press, so grabbing the stick away from its
    // middle does not make it jump.
    k->start_off_x = k->off_x;
    k->start_off_y = k->off_y;
    k->start_px = px;
    k->start_py = py;
    k->dragging = 1;
    // A press also catches a stick on its way back and holds it where it is.
    k->moved = k->returning = k->hover = 0;
    k->puck_x.pos = k->puck_y.pos = k->puck_x.vel = k->puck_y.vel = 0;
    return true;
  }
  if (kind == 1) {
    if (!k->dragging) {
      k->hover = inside;
      return false;
    }
    const float dx = px - k->start_px, dy = py - k->start_py;
    // More than 4 on either axis makes this a drag for good; otherwise the release counts as a
    // click and sends the stick back to the centre.
    if (std::fabs(dx) > 4 || std::fabs(dy) > 4) k->moved = 1;
    k->off_x = clampf(k->start_off_x + dx, -kReach, kReach);
    k->off_y = clampf(k->start_off_y + dy, -kReach, kReach);
    from_offset(k);
    k->changed = 1;
    return true;
  }
  if (kind == 2) {
    if (!k->dragging) return false;
    k->dragging = 0;
    k->hover = inside;
    if (k->moved) {
      k->changed = k->ended = 1;
    } else {
      start_return(k, now);
    }
    return true;
  }
  return false;
}

void corva_xy_nudge(CorvaXy* k, float dx, float dy, double now) {
  if (!k || !std::isfinite(dx) || !std::isfinite(dy) || k->dragging) return;
  k->returning = 0;
  k->x = clampf(k->x + dx, -1, 1);
  k->y = clampf(k->y + dy, -1, 1);
  k->off_x = kReach * k->x;
  k->off_y = -kReach * k->y;
  k->changed = 1;
  // Each nudge moves the end half a second on, so a quick run of them reports a single end.
  k->nudge_end = now + 0.5;
}

void corva_xy_recentre(CorvaXy* k, double now) {
  if (!k || k->dragging) return;
  if (std::fabs(k->off_x) >= 1e-4f || std::fabs(k->off_y) >= 1e-4f || k->returning) {
    start_return(k, now);
    return;
  }
  k->x = k->y = k->off_x = k->off_y = 0;
  k->returning = 1;
  // Already centred: dating the return half a second back lets the next step finish it at once,
  // still sending 0, 0 with the end flag.
  k->return_t = now - 0.5;
}

bool corva_xy_step(CorvaXy* k, float* ox, float* oy, bool* oended, double now, float dt) {
  if (oended) *oended = false;
  if (!k) return false;
  if (!(dt > 0)) dt = 1.0f / 60.0f;
  bool send = false, ended = false;
  if (k->returning) {
    corva__xy_spring_step(&k->ret_x, dt);
    corva__xy_spring_step(&k->ret_y, dt);
    // The return ends by time, not when the springs settle, and then snaps to exactly 0. Until
    // then every step sends the moving value.
    if (now - k->return_t >= 0.5) {
      k->returning = 0;
      ended = true;
      k->off_x = k->off_y = k->x = k->y = 0;
    } else {
      k->off_x = k->ret_x.pos;
      k->off_y = k->ret_y.pos;
      from_offset(k);
    }
    k->changed = 0;
    send = true;
  } else if (k->changed) {
    k->changed = 0;
    send = true;
  }
  if (k->ended) {
    k->ended = 0;
    ended = send = true;
  }
  if (k->nudge_end > 0 && now >= k->nudge_end) {
    k->nudge_end = 0;
    ended = send = true;
  }
  k->vis.target = k->dragging ? 1.0f : 0.0f;
  corva__xy_spring_step(&k->vis, dt);
  if (!k->dragging && k->vis.pos < 0.002f && std::fabs(k->vis.vel) < 0.01f) k->vis.pos = k->vis.vel = 0;
  const float travel = corva_xy_pad_travel(k);
  k->puck_x.target = k->x * travel;
  k->puck_y.target = -k->y * travel;
  corva__xy_spring_step(&k->puck_x, dt);
  corva__xy_spring_step(&k->puck_y, dt);
  const float press_to = k->dragging ? 1.0f : 0.0f;
  const float hover_to = (k->hover && !k->dragging) ? 1.0f : 0.0f;
  // Eases towards its goal by a share of the gap each step, capped at 1 so a long frame can't
  // overshoot.
  k->press_glow += (press_to - k->press_glow) * std::fmin(1.0f, dt * 16.7f);
  k->hover_glow += (hover_to - k->hover_glow) * std::fmin(1.0f, dt * 14.0f);
  if (!send) return false;
  // Remembers what was sent and when, which corva_xy_set needs to recognise its echo.
  k->sent = 1;
  k->sent_x = k->x;
  k->sent_y = k->y;
  k->sent_t = now;
  if (ox) *ox = k->x;
  if (oy) *oy = k->y;
  if (oended) *oended = ended;
  return true;
}
