// corva_space_near: the space visual's near layer — two faceted bodies drifting across the sky, six
// ships on wobbling courses, sixteen faceted rocks, and the meteor field: meteors enter from the
// edges, are pulled by the rocks, leave trails and smash the rocks they hit into tumbling debris
// with a flash and a shock ring. All but the meteor field is a pure function of time, pan and
// pointer; the field lives in one process-wide record.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "corva_draw.h"
#include "corva_space.h"
#include "corva_space_internal.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Faceted shapes
// [SECTION] Bodies and ships
// [SECTION] Rocks and the meteor field

namespace {

// Each frame the near layer works out the rocks from the clock, advances the meteor field against
// those rocks, then draws everything. G carries what must survive between frames: live meteors,
// debris and flashes, the spawn timer and which rocks are broken. g_rocks is rebuilt on each draw
// and is what the meteor steps test for pull and contact, so placing must come before stepping.
// Positions are relative to the rect and exclude the pointer lean, which is added only while
// drawing. The slot arrays are fixed: an `active` flag marks a slot in use, and a full array drops
// the new item.
constexpr int kMeteors = 3;
constexpr int kTrail = 30;
constexpr int kDebris = 28;
constexpr int kFlashes = 4;
constexpr int kRocks = 16;

// trail[0] is the newest point and only the first trail_n entries hold valid data. trail_t is the
// time since the last point was stored.
struct Meteor {
  bool active;
  float x, y, vx, vy;
  float trail_t;
  float trail[kTrail][2];
  int trail_n;
};

// age runs from 0 to life in seconds and drives both the tumble and the fade. z is copied from the
// broken rock so the pieces keep its colours.
struct Debris {
  bool active;
  float x, y, vx, vy, size, spin, age, life, z;
  uint32_t seed;
};

struct Flash {
  bool active;
  float x, y, age;
};

// broken[i] holds the crossing number plus one of the rock last smashed in slot i. The plus one
// lets a zeroed record mean "nothing broken" when crossing 0 is running.
struct Field {
  double last_t;
  double countdown;
  uint32_t spawns;
  Meteor meteors[kMeteors];
  Debris debris[kDebris];
  Flash flashes[kFlashes];
  int64_t broken[kRocks];
};

// Nothing here is kept from frame to frame: place_rocks overwrites every field, taking smashed
// from G.broken. z is depth, 0 far to 1 near.
struct Rock {
  float x, y, r, z, angle;
  uint32_t seed;
  int64_t crossing;
  int sides;
  bool smashed;
};

Field G = {};
Rock g_rocks[kRocks];

float frac(float v) { return v - std::floor(v); }

void lerp_colour(float* out, const float* dark, const float* lit, float l, float alpha) {
  for (int i = 0; i < 3; i++) out[i] = dark[i] + l * (lit[i] - dark[i]);
  out[3] = alpha;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Faceted shapes
// ---------------------------------------------------------------------------------------------

void facets(CorvaDraw* draw, uint32_t seed, int n, float cx, float cy, float r, float angle, float q,
            const float* lit, float alpha, const float* dark) {
  if (r <= 0.4f || n <= 2 || alpha <= 0.003f) return;
  // The clamp keeps the corner indices inside the 15-entry arrays.
  if (n > 14) n = 14;
  float vx[15], vy[15];
  for (int i = 0; i < n; i++) {
    const uint32_t vs = seed + (uint32_t)(i + 1) * 0x85EBCA6Bu;
    const float rad = (1 - 0.42f * q * space_u(vs, 61)) * r;
    const float a = ((float)i + q * (0.56f * space_u(vs, 62) - 0.28f)) * 2 * kSpacePi / (float)n + angle;
    vx[i] = cx + rad * std::cos(a);
    vy[i] = cy + rad * std::sin(a);
  }
  // The fan's centre moves 0.18 r along angle -2.2, the direction the light comes from, which
  // makes the flat polygon look raised.
  const float ax = cx + 0.18f * r * -0.5885f, ay = cy + 0.18f * r * -0.8085f;
  for (int i = 0; i < n; i++) {
    const int j = (i + 1) % n;
    const float mx = (vx[i] + vx[j]) / 2 - cx, my = (vy[i] + vy[j]) / 2 - cy;
    // The cosine is 1 for a facet whose outer edge faces angle -2.2 and -1 for the opposite one.
    // The next line maps that to 0..1, varies it by up to 18% per facet and caps it at 1, so the
    // blend never goes past the lit colour.
    const float d = std::cos(std::atan2(my, mx) + 2.2f);
    const float l = std::fmin(1.0f, (0.82f + 0.36f * space_u(seed + (uint32_t)i * 0x9E3779B9u, 63)) * (0.5f + 0.5f * d));
    float c[4];
    lerp_colour(c, dark, lit, l, alpha);
    corva_fill_tri(draw, ax + g_space_ox, ay + g_space_oy, vx[i] + g_space_ox, vy[i] + g_space_oy, vx[j] + g_space_ox,
                   vy[j] + g_space_oy, c);
  }
}

// The alpha argument replaces any alpha stored with the colour, so a four-float colour such as the
// look's accent can be passed. The blob primitive adds the rect origin, so x and y stay relative.
void glow(CorvaDraw* draw, float x, float y, float r, const float* rgb, float alpha) {
  const float c[4] = {rgb[0], rgb[1], rgb[2], alpha};
  space_soft_blob(draw, x, y, r, r, 0, c);
}

// Depth shifts the lit colour from bluish grey at z = 0 (0.34, 0.38, 0.46) to brown at z = 1
// (0.50, 0.40, 0.33).
void rock_colours(float z, float* lit, float* dark) {
  lit[0] = 0.34f + 0.16f * z, lit[1] = 0.38f + 0.02f * z, lit[2] = 0.46f - 0.13f * z;
  dark[0] = 0.1f - 0.01f * z, dark[1] = 0.11f - 0.04f * z, dark[2] = 0.14f - 0.08f * z;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Bodies and ships
// ---------------------------------------------------------------------------------------------

void bodies(CorvaDraw* draw, float w, float h, float px, float py, float t, float scale) {
  struct Body {
    float p, drift, radius, dark[3], lit[3], spin, lean;
    int sides;
  };
  const Body kBodies[2] = {{0.05f, 0.0004f, 11, {0.17f, 0.2f, 0.23f}, {0.8f, 0.86f, 0.84f}, 0.006f, 0.46f, 10},
                           {0.03f, -0.00025f, 5, {0.07f, 0.11f, 0.24f}, {0.36f, 0.56f, 0.82f}, -0.01f, 0.36f, 8}};
  for (int k = 0; k < 2; k++) {
    const Body& b = kBodies[k];
    const uint32_t seed = 500u + (uint32_t)k;
    float lx, ly;
    space_lean(b.lean, scale, &lx, &ly);
    const float r = b.radius * scale;
    // The wrapped fraction is stretched over 1.2 w and moved back 0.1 w, so before the lean a body
    // jumps from one side to the other beyond the edges: with w = 1000 it runs from -100 to 1100.
    // A drift of 0.0004 takes 2500 seconds per pass.
    const float x = frac(b.p * px + (0.1f + 0.8f * space_u(seed, 71)) + b.drift * t) * 1.2f * w - 0.1f * w + lx;
    const float y = (0.1f + 0.32f * space_u(seed, 72) + 0.5f * b.p * py) * h +
                    5 * scale * corva__space_perlin(51, 0.01f * t, 7.0f * (float)k) + ly;
    corva_draw_additive(draw, true);
    glow(draw, x, y, 2.2f * r, b.lit, 0.05f);
    corva_draw_additive(draw, false);
    facets(draw, seed, b.sides, x, y, r, b.spin * t, 0.1f, b.lit, 0.85f, b.dark);
  }
}

// f is the progress of one crossing, and the path starts and ends 0.05 w outside the rect. It is
// separate from ships so that the same path can be sampled twice to find the heading.
void ship_at(float f, float w, int n, uint32_t s2, bool ltr, float y0, float y1, float scale, float* x,
             float* y) {
  *x = ltr ? -0.05f * w + 1.1f * w * f : 1.05f * w - 1.1f * w * f;
  *y = y0 + (y1 - y0) * f + 14 * scale * corva__space_perlin(s2, 5 * f, 3.1f * (float)n);
}

void ships(CorvaDraw* draw, const CorvaSpaceLook* look, float w, float h, float t, float scale) {
  float lx, ly;
  space_lean(0.62f, scale, &lx, &ly);
  for (int n = 0; n < 6; n++) {
    // The whole part counts crossings and the fraction is progress along the current one. Ship 1
    // takes 93 seconds per crossing, so at t = 93 phi is 1.37: crossing 1, 37% done.
    const float phi = 0.37f * (float)n + t / (23.0f * (float)n + 70);
    const float c = std::floor(phi), f = phi - c;
    // Mixing the crossing number into the seed gives the ship a new side, height, size and engine
    // colour on each pass. The change falls while the ship is outside the rect.
    const uint32_t s1 = 705u + 7919u * (uint32_t)n + 104729u * (uint32_t)(int64_t)c;
    const uint32_t s2 = s1 - 5;
    const bool ltr = (corva__space_hash(s2) & 1) == 0;
    const float y0 = (0.05f + 0.75f * space_u(s2, 81)) * h;
    const float y1 = y0 + (0.24f * space_u(s2, 82) - 0.12f) * h;
    const float S = (1.3f + 1.7f * space_u(s2, 83)) * scale;
    float x, y, x2, y2;
    ship_at(f, w, n, s2, ltr, y0, y1, scale, &x, &y);
    // A second sample slightly further on gives the direction of travel including the wobble, so
    // the hull points along its real path. The zero-length case falls back to straight left or
    // right.
    ship_at(f + 0.004f, w, n, s2, ltr, y0, y1, scale, &x2, &y2);
    float fx = x2 - x, fy = y2 - y;
    const float len = std::hypot(fx, fy);
    if (len > 0) fx /= len, fy /= len;
    else fx = ltr ? 1.0f : -1.0f, fy = 0;
    // (mx, my) is the heading turned by a quarter circle. All the hull points are built from these
    // two axes and the size S, so the ship turns as one piece.
    const float mx = -fy, my = fx;
    const float P[2] = {x + lx, y + ly};
    const float nose[2] = {P[0] + 1.5f * S * fx, P[1] + 1.5f * S * fy};
    const float wa[2] = {P[0] + S * (-0.9f * fx - 0.42f * mx), P[1] + S * (-0.9f * fy - 0.42f * my)};
    const float wb[2] = {P[0] + S * (-0.9f * fx + 0.42f * mx), P[1] + S * (-0.9f * fy + 0.42f * my)};
    const float fa[2] = {P[0] + S * (-1.15f * fx - 1.05f * mx), P[1] + S * (-1.15f * fy - 1.05f * my)};
    const float fb[2] = {P[0] + S * (-1.15f * fx + 1.05f * mx), P[1] + S * (-1.15f * fy + 1.05f * my)};
    const float T[2] = {P[0] - S * fx, P[1] - S * fy};
    const float amber[3] = {1, 0.62f, 0.26f};
    const float* engine = (corva__space_hash(s1) & 1) == 0 ? look->accent : amber;
    const float b = 0.75f + 0.25f * std::sin(23 * t + (float)n);
    corva_draw_additive(draw, true);
    const float tail_len = 11 * S;
    if (tail_len > 0.5f) {
      // The tail quad narrows to a fifth of its width and fades to zero alpha at the far end.
      // Corners go round the outline, so the colours must keep the same order.
      const float half0 = 0.35f * S, half1 = half0 / 5;
      const float ex = T[0] - fx * tail_len, ey = T[1] - fy * tail_len;
      const float xs[4] = {T[0] + mx * half0, ex + mx * half1, ex - mx * half1, T[0] - mx * half0};
      const float ys[4] = {T[1] + my * half0, ey + my * half1, ey - my * half1, T[1] - my * half0};
      const float cols[4][4] = {{engine[0], engine[1], engine[2], 0.3f * b},
                                {engine[0], engine[1], engine[2], 0},
                                {engine[0], engine[1], engine[2], 0},
                                {engine[0], engine[1], engine[2], 0.3f * b}};
      space_quad(draw, xs, ys, cols);
    }
    glow(draw, T[0], T[1], 1.4f * S, engine, 0.4f * b);
    corva_draw_additive(draw, false);
    const float fin[4] = {0.36f, 0.4f, 0.48f, 0.75f}, hull[4] = {0.74f, 0.78f, 0.84f, 0.75f};
    const float ox = g_space_ox, oy = g_space_oy;
    corva_fill_tri(draw, wa[0] + ox, wa[1] + oy, fa[0] + ox, fa[1] + oy, T[0] + ox, T[1] + oy, fin);
    corva_fill_tri(draw, wb[0] + ox, wb[1] + oy, fb[0] + ox, fb[1] + oy, T[0] + ox, T[1] + oy, fin);
    corva_fill_tri(draw, nose[0] + ox, nose[1] + oy, wa[0] + ox, wa[1] + oy, wb[0] + ox, wb[1] + oy, hull);
    // The beacon is lit for 0.16 seconds in every 1.3, and the 0.31 offset per ship keeps the six
    // from blinking together.
    if (std::fmod(0.31f * (float)n + t, 1.3f) < 0.16f) {
      const float beacon[4] = {1, 0.3f, 0.3f, 0.9f};
      space_diamond(draw, P[0], P[1], std::fmax(0.8f, 0.3f * S), beacon);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rocks and the meteor field
// ---------------------------------------------------------------------------------------------

void place_rocks(float w, float h, float t, float scale) {
  for (int i = 0; i < kRocks; i++) {
    Rock& k = g_rocks[i];
    k.z = space_u(0x51ED27u + (uint32_t)i * 0x9E3779B9u, 91);
    // Near rocks cross faster: the period is 110 to 120 seconds at z = 0 and falls by 60 as z
    // nears 1. For example, z = 0.5 with i % 3 = 1 gives 5 + 110 - 30 = 85 seconds.
    const float psi = 0.23f * (float)i + t / (5.0f * (float)(i % 3) + 110 - 60 * k.z);
    const float cf = std::floor(psi), g = psi - cf;
    k.crossing = (int64_t)cf;
    const uint32_t s = 909u + 6151u * (uint32_t)i + 15485863u * (uint32_t)k.crossing;
    k.seed = s - 9;
    // Squaring z keeps most of the rocks small and lets only the nearest grow large: the second
    // factor is 1.2 at z = 0, about 3.1 at 0.5 and 8.7 at 1.
    k.r = (0.7f + 0.55f * space_u(s, 92)) * (1.2f + 7.5f * k.z * k.z) * scale;
    k.sides = 5 + (int)(corva__space_hash(s) & 3);
    k.angle = (0.7f * space_u(s, 93) - 0.35f) * t + 2 * kSpacePi * space_u(s, 94);
    const bool ltr = (corva__space_hash(s - 9) & 3) != 0;
    // Starting and ending two radii outside the rect hides the moment when the crossing number
    // changes and the rock takes a new shape, size and path.
    const float x0 = ltr ? -2 * k.r : w + 2 * k.r, x1 = ltr ? w + 2 * k.r : -2 * k.r;
    k.x = x0 + (x1 - x0) * g;
    k.y = (space_u(s, 95) + (0.36f * space_u(s, 96) - 0.18f) * g) * h +
          22 * scale * corva__space_perlin(s - 9, 3 * g, 1.9f * (float)i);
    // The mark matches only the crossing in which the rock was hit, so the slot shows a whole rock
    // again on its next crossing without any clean-up.
    k.smashed = G.broken[i] == k.crossing + 1;
  }
}

// Marks the rock broken and fills free slots with one flash and up to seven pieces; with too few
// slots free, fewer or none appear. The caller must retire the meteor itself.
void smash(int i, const Meteor& m, float scale) {
  Rock& k = g_rocks[i];
  G.broken[i] = k.crossing + 1;
  // Set at once as well as in G.broken, because the remaining meteors of this step and the rock
  // drawing later in the frame read this flag before place_rocks runs again.
  k.smashed = true;
  for (Flash& f : G.flashes) {
    if (f.active) continue;
    f = Flash{true, k.x, k.y, 0};
    break;
  }
  int made = 0;
  for (int d = 0; d < kDebris && made < 7; d++) {
    Debris& p = G.debris[d];
    if (p.active) continue;
    const uint32_t ds = k.seed + G.spawns * 0x85EBCA6Bu + (uint32_t)made * 0x9E3779B9u;
    const float speed = (14 + 50 * space_u(ds, 101)) * scale, dir = 2 * kSpacePi * space_u(ds, 102);
    p.active = true;
    p.x = k.x;
    p.y = k.y;
    // Pieces fly off in random directions and also take 16% of the meteor's velocity, so the cloud
    // drifts the way the meteor was going.
    p.vx = speed * std::cos(dir) + 0.16f * m.vx;
    p.vy = speed * std::sin(dir) + 0.16f * m.vy;
    p.size = std::fmax(0.8f, (0.22f + 0.28f * space_u(ds, 103)) * k.r);
    p.spin = 8 * space_u(ds, 104) - 4;
    p.age = 0;
    p.life = 1.6f + 1.8f * space_u(ds, 105);
    p.z = k.z;
    p.seed = ds;
    made++;
  }
}

// The counter and the next wait of 2.5 to 6.5 seconds are set before a slot is looked for. With
// all three slots busy no meteor appears, but the spawn still counts and the timer starts again.
void spawn(float w, float h, float scale) {
  G.spawns++;
  const uint32_t s = G.spawns * 0x9E3779B9u + 0xA5u;
  G.countdown = 2.5 + 4 * space_u(s, 111);
  for (Meteor& m : G.meteors) {
    if (m.active) continue;
    const float speed = (170 + 130 * space_u(s, 112)) * scale;
    float heading;
    // Meteors start 12 points outside the left, right or top edge, heading inwards. The right-hand
    // case mirrors the left-hand angle range about the vertical.
    switch (corva__space_hash(s) % 3) {
      case 0:
        m.x = -12, m.y = (0.02f + 0.73f * space_u(s, 113)) * h;
        heading = 0.7f * space_u(s, 114) - 0.25f;
        break;
      case 1:
        m.x = w + 12, m.y = (0.02f + 0.73f * space_u(s, 113)) * h;
        heading = kSpacePi - (0.7f * space_u(s, 114) - 0.25f);
        break;
      default:
        m.x = (0.1f + 0.8f * space_u(s, 113)) * w, m.y = -12;
        heading = kSpacePi / 2 + 1.4f * space_u(s, 114) - 0.7f;
        break;
    }
    m.active = true;
    m.vx = speed * std::cos(heading);
    m.vy = speed * std::sin(heading);
    m.trail_t = 0;
    m.trail_n = 0;
    return;
  }
}

// Debris and flashes age before the meteors move, so those made by a hit in this step are first
// drawn at age 0. place_rocks must already have run for this frame.
void step_field(float w, float h, float dt, float scale) {
  G.countdown -= dt;
  if (G.countdown <= 0) spawn(w, h, scale);
  for (Debris& p : G.debris) {
    if (!p.active) continue;
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.age += dt;
    if (p.age >= p.life) p.active = false;
  }
  for (Flash& f : G.flashes) {
    if (!f.active) continue;
    f.age += dt;
    if (f.age >= 0.6f) f.active = false;
  }
  for (Meteor& m : G.meteors) {
    if (!m.active) continue;
    // Substeps last at most about 1/120 second, so a fast meteor does not jump over a small rock.
    // A frame of 0.02 seconds gives ceil(2.4) = 3 substeps.
    int n = (int)std::ceil(120 * dt);
    if (n < 1) n = 1;
    const float hstep = dt / (float)n;
    for (int sub = 0; sub < n && m.active; sub++) {
      float ax = 0, ay = 0;
      for (int i = 0; i < kRocks; i++) {
        const Rock& k = g_rocks[i];
        if (k.smashed) continue;
        const float dx = k.x - m.x, dy = k.y - m.y, d2 = dx * dx + dy * dy, d = std::sqrt(d2);
        if (d < k.r + 1.5f) {
          smash(i, m, scale);
          m.active = false;
          break;
        }
        // Pull grows with the rock's area and falls with squared distance; the 70 limits it close
        // in. With r = 5 and d = 20 it is 25 × 9000 / 470, about 479.
        const float a = k.r * k.r * 9000 / (d2 + 70);
        if (d > 0) ax += a * dx / d, ay += a * dy / d;
      }
      if (!m.active) break;
      const float am = std::hypot(ax, ay);
      // The comma joins both assignments under the one condition, so x and y shrink by the same
      // ratio and the direction is kept. The speed cap below works the same way.
      if (am > 1500) ax *= 1500 / am, ay *= 1500 / am;
      m.vx += ax * hstep;
      m.vy += ay * hstep;
      const float vm = std::hypot(m.vx, m.vy), vcap = 560 * scale;
      if (vm > vcap) m.vx *= vcap / vm, m.vy *= vcap / vm;
      m.x += m.vx * hstep;
      m.y += m.vy * hstep;
      m.trail_t += hstep;
      // The first point is stored at once and later ones at least 1/60 second apart, so the
      // trail's length in time does not depend on the substep size. The ranges overlap, which is
      // why memmove is used.
      if (m.trail_t >= 1.0f / 60 || m.trail_n == 0) {
        std::memmove(m.trail[1], m.trail[0], sizeof(float) * 2 * (kTrail - 1));
        m.trail[0][0] = m.x;
        m.trail[0][1] = m.y;
        if (m.trail_n < kTrail) m.trail_n++;
        m.trail_t = 0;
      }
      // The 80-point margin must stay wider than the 12 points at which spawn places meteors, or
      // they would be retired on their first substep.
      if (m.x < -80 || m.y < -80 || m.x > w + 80 || m.y > h + 80) m.active = false;
    }
  }
}

// lx and ly must be the lean used for the whole rocks, so that hits appear where the rocks are
// drawn. Additive blending is switched on for trails and glows and off again before the ring.
void draw_field(CorvaDraw* draw, float scale, float lx, float ly) {
  for (const Debris& p : G.debris) {
    if (!p.active) continue;
    float lit[3], dark[3];
    rock_colours(p.z, lit, dark);
    facets(draw, p.seed, 4 + (int)(p.seed & 1), p.x + lx, p.y + ly, p.size, p.spin * p.age, 1, lit,
           0.75f * (1 - p.age / p.life), dark);
  }
  corva_draw_additive(draw, true);
  for (const Meteor& m : G.meteors) {
    if (!m.active) continue;
    for (int k = 0; k + 1 < m.trail_n; k++) {
      const float* a = m.trail[k];
      const float* b = m.trail[k + 1];
      const float dx = b[0] - a[0], dy = b[1] - a[1], len = std::hypot(dx, dy);
      // Skips points that almost coincide, since the sideways direction below divides by len.
      if (len < 0.01f) continue;
      const float nx = -dy / len, ny = dx / len;
      // 29 is kTrail - 1, so a full trail reaches zero width and alpha at its oldest point. Width
      // falls linearly and alpha by the square: at point 15 they are about 48% and 23% of the
      // head's.
      const float ha = 1.3f * scale * (1 - (float)k / 29), hb = 1.3f * scale * (1 - (float)(k + 1) / 29);
      const float aa = 0.6f * (1 - (float)k / 29) * (1 - (float)k / 29);
      const float ab = 0.6f * (1 - (float)(k + 1) / 29) * (1 - (float)(k + 1) / 29);
      const float xs[4] = {a[0] + nx * ha + lx, b[0] + nx * hb + lx, b[0] - nx * hb + lx, a[0] - nx * ha + lx};
      const float ys[4] = {a[1] + ny * ha + ly, b[1] + ny * hb + ly, b[1] - ny * hb + ly, a[1] - ny * ha + ly};
      const float cols[4][4] = {{0.86f, 0.94f, 1, aa}, {0.86f, 0.94f, 1, ab}, {0.86f, 0.94f, 1, ab}, {0.86f, 0.94f, 1, aa}};
      space_quad(draw, xs, ys, cols);
    }
    const float white[3] = {1, 1, 1};
    glow(draw, m.x + lx, m.y + ly, 2 * scale, white, 0.6f);
  }
  for (const Flash& f : G.flashes) {
    if (!f.active) continue;
    const float a = f.age / 0.6f;
    const float warm[3] = {1, 0.82f, 0.52f}, white[3] = {1, 1, 1};
    glow(draw, f.x + lx, f.y + ly, (5 + 26 * a) * scale, warm, 0.75f * (1 - a) * (1 - a));
    glow(draw, f.x + lx, f.y + ly, 4 * scale, white, 0.9f * (1 - a));
  }
  corva_draw_additive(draw, false);
  for (const Flash& f : G.flashes) {
    if (!f.active) continue;
    // Over the flash's 0.6 seconds the ring grows from 3 to 43 times the scale while its alpha
    // falls from 0.5 to 0.
    const float a = f.age / 0.6f, r = (3 + 40 * a) * scale, alpha = 0.5f * (1 - a);
    if (r <= 0.5f || alpha <= 0.003f) continue;
    const float c[4] = {1, 0.9f, 0.7f, alpha};
    // corva_line takes final coordinates, so the rect origin is added here, unlike for the glow
    // calls above.
    const float cx = f.x + lx + g_space_ox, cy = f.y + ly + g_space_oy;
    for (int i = 0; i < 28; i++) {
      const float a0 = 2 * kSpacePi * (float)i / 28, a1 = 2 * kSpacePi * (float)(i + 1) / 28;
      corva_line(draw, cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1), cy + r * std::sin(a1), 1, c);
    }
  }
}

}  // namespace

void corva_space_draw_near(CorvaDraw* draw, const CorvaSpaceLook* look, float x, float y, float w, float h,
                           float pan_x, float pan_y, double time) {
  if (!draw || w <= 1 || h <= 1) return;
  CorvaSpaceLook fallback;
  look = space_layer_begin(look, &fallback, x, y);
  // Wrapping at one day keeps the float fine enough for smooth motion. The field's step below uses
  // the unwrapped double, so the wrap does not disturb it.
  const float t = (float)std::fmod(time, 86400.0);
  const float scale = space_scale(w, h);
  place_rocks(w, h, t, scale);
  const double dt = time - G.last_t;
  // A gap of 0.25 seconds or more, or a clock that runs backwards, skips the step but still
  // updates last_t. After a pause the field therefore carries on from where it stopped instead of
  // leaping ahead.
  if (time > 0 && dt > 0 && dt < 0.25) step_field(w, h, (float)dt, scale);
  G.last_t = time;
  bodies(draw, w, h, pan_x, pan_y, t, scale);
  ships(draw, look, w, h, t, scale);
  float lx, ly;
  space_lean(0.85f, scale, &lx, &ly);
  for (const Rock& k : g_rocks) {
    if (k.smashed) continue;
    float lit[3], dark[3];
    rock_colours(k.z, lit, dark);
    facets(draw, k.seed, k.sides, k.x + lx, k.y + ly, k.r, k.angle, 1, lit, 0.4f + 0.4f * k.z, dark);
  }
  if (time > 0) draw_field(draw, scale, lx, ly);
}

void corva__space_field_counts(int* meteors, int* debris, int* flashes, int* spawns) {
  int m = 0, d = 0, f = 0;
  for (const Meteor& x : G.meteors) m += x.active;
  for (const Debris& x : G.debris) d += x.active;
  for (const Flash& x : G.flashes) f += x.active;
  if (meteors) *meteors = m;
  if (debris) *debris = d;
  if (flashes) *flashes = f;
  if (spawns) *spawns = (int)G.spawns;
}

// INT64_MIN matches no crossing, so every rock is whole at the next place_rocks. last_t also
// returns to 0, so a first frame at a time of 0.25 or more only sets the clock and stepping starts
// with the one after.
void corva__space_field_reset() {
  G = Field{};
  for (int64_t& b : G.broken) b = INT64_MIN;
}

// The near layer must have been drawn first, as that fills g_rocks. The position excludes the lean
// and so can be used directly with corva__space_meteor.
bool corva__space_rock(int i, float* x, float* y, float* r) {
  if (i < 0 || i >= kRocks || g_rocks[i].smashed) return false;
  if (x) *x = g_rocks[i].x;
  if (y) *y = g_rocks[i].y;
  if (r) *r = g_rocks[i].r;
  return true;
}

// Leaves the spawn counter and timer alone. The meteor first moves in the next draw that steps the
// field, and it starts with an empty trail.
bool corva__space_meteor(float x, float y, float vx, float vy) {
  for (Meteor& m : G.meteors) {
    if (m.active) continue;
    m = Meteor{};
    m.active = true;
    m.x = x, m.y = y, m.vx = vx, m.vy = vy;
    return true;
  }
  return false;
}
