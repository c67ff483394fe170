// corva_gem_feel: the gem's springy motion — where a gem waits when its position leaves a span, an
// exact damped-spring step, and the feel record that turns a sound level and a busy flag into
// squash, lean, spin and age for the gem drawer. The spin rate and resting angle are the playhead
// gem's, so both rest and turn alike. No state of its own.
#include <cmath>

#include "corva_gem.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSpin = kCorvaGemSpinRate;
constexpr double kRestAngle = kCorvaGemRestAngle;

}  // namespace

// Clears `moved` before the early returns, so a non-finite x or a span too narrow for a waiting
// place hands x back and reports no move.
float corva_gem_wait_x(bool* moved, float left, float width, float x, float room) {
  if (moved) *moved = false;
  if (!std::isfinite(x)) return x;
  const float inset = room + 1 - left > 0 ? room + 1 - left : 0;
  const float lo = left + inset, hi = left + width - inset;
  if (hi <= lo) return x;
  if (x < lo || x > hi) {
    if (moved) *moved = true;
    return x < lo ? lo : hi;
  }
  return x;
}

// Solves the spring in closed form instead of summing small steps, so the result stays stable for
// a long dt or a stiff omega. A bad target, dt or omega leaves the state untouched.
void corva_gem_spring_step(CorvaGemSpring* s, float target, float dt, float omega, float zeta) {
  if (!s || !std::isfinite(target) || !(dt > 0) || !(omega > 0)) return;
  if (!std::isfinite(s->pos) || !std::isfinite(s->vel)) {
    s->pos = target;
    s->vel = 0;
    return;
  }
  const double z = zeta > 0 ? zeta : 0.0, w = omega, t = dt;
  // Works on the distance from the target, where the spring settles at 0; the target is added back
  // at the end.
  const double d = (double)s->pos - target, v = s->vel;
  double nd, nv;
  // Near zeta 1 the underdamped and overdamped formulas divide by almost 0 (wd here, l1 - l2
  // below), so a narrow band round 1 takes the critical form.
  if (z < 0.9999) {
    const double wd = w * std::sqrt(1 - z * z);
    const double e = std::exp(-z * w * t), c = std::cos(wd * t), sn = std::sin(wd * t);
    nd = e * (c * d + sn * (v + z * w * d) / wd);
    nv = e * (c * v - sn * (z * w * v + w * w * d) / wd);
  } else if (z <= 1.0001) {
    const double e = std::exp(-w * t);
    nd = e * (d + t * (v + w * d));
    nv = e * (v - w * t * (v + w * d));
  } else {
    const double r = std::sqrt(z * z - 1);
    const double l1 = -w * (z - r), l2 = -w * (z + r);
    const double c2 = (v - l2 * d) / (l1 - l2), c1 = d - c2;
    const double e1 = std::exp(l1 * t), e2 = std::exp(l2 * t);
    nd = c2 * e1 + c1 * e2;
    nv = l1 * c2 * e1 + l2 * c1 * e2;
  }
  s->pos = (float)(target + nd);
  s->vel = (float)nv;
}

void corva_gem_feel_init(CorvaGemFeel* f) {
  if (!f) return;
  *f = CorvaGemFeel{};
  // Squash and speed are factors whose idle target is 1; starting them at 0 would make the gem
  // swell and spin up from nothing.
  f->squash.pos = 1;
  f->speed.pos = 1;
  f->rearm = 1;
}

void corva_gem_feel_step(CorvaGemFeel* f, bool active, bool still, double now, float level) {
  if (!f) return;
  if (!std::isfinite(level)) level = 0;
  level = level < 0 ? 0 : (level > 1 ? 1 : level);
  const float e = std::sqrt(level);
  // The first call only notes the clock, since there is no earlier time to measure dt from.
  if (!f->started) {
    f->started = 1;
    f->last_t = now;
    return;
  }
  double dt = now - f->last_t;
  f->last_t = now;
  if (!(dt > 0)) return;
  // After a stall the motion resumes with at most a tenth of a second's progress rather than a
  // jump.
  if (dt > 0.1) dt = 0.1;
  // The square root lifts quiet levels: level 0.25 gives e = 0.5 and a squash target of 1.175.
  corva_gem_spring_step(&f->squash, still ? 1.0f : 1.0f + 0.35f * e, (float)dt, 16, 0.7f);
  corva_gem_spring_step(&f->lean, (active && !still) ? e : 0.0f, (float)dt, 26, 0.8f);
  corva_gem_spring_step(&f->speed, active ? 2.0f : 1.0f, (float)dt, 5, 1);
  // The angle sums the sprung speed, so going busy speeds the spin up smoothly without a jump in
  // angle.
  if (!still) f->angle = std::fmod(f->angle + dt * kSpin * f->speed.pos, kTwoPi);
}

void corva_gem_feel_arm(CorvaGemFeel* f, double t) {
  if (!f) return;
  f->armed_t = t;
  f->rearm = 1;
}

void corva_gem_feel_motion(CorvaGemFeel* f, bool still, CorvaGemMotion* out, double now) {
  if (!f || !out) return;
  if (f->rearm) {
    f->armed_t = now;
    f->rearm = 0;
  }
  out->squash = f->squash.pos;
  // Holding still gives a fixed pose, and the huge age puts the gem long past its appearance.
  if (still) {
    out->angle = kRestAngle;
    out->bob = 0;
    out->age = 1e9;
  } else {
    out->angle = f->angle;
    out->bob = (float)std::sin(kTwoPi * std::fmod(now, 2.2) / 2.2);
    out->age = now - f->armed_t;
  }
  out->gain_hi = 1 + 1.6f * f->lean.pos;
  out->gain_lo = 1 + 0.3f * f->lean.pos;
}
