// corva_stage_draw: the stage's three pictures on the GPU drawer — the whole stage (sky, floor
// blocks, walls, spotlight beams), the walls alone, and a quiet picture of stars and slow floor
// blocks for when nothing plays. Every shape comes from the histories, the beat clock, the style
// and the stage hash; nothing is loaded. Main thread only. Owns the process-wide working arrays
// below (shared by every stage, so the drawing is not re-entrant); the sky target is the stage's.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_stage.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// [SECTION] Working arrays
// [SECTION] Blocks and floor
// [SECTION] Walls and the triangle splitter
// [SECTION] Sky
// [SECTION] Beams
// [SECTION] Operations

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// ---------------------------------------------------------------------------------------------

constexpr float kPi = 3.14159265358979f;
constexpr float kPerspective = 0.62f;     // share of the half sizes the perspective projects onto
constexpr float kTrackLength = 43;        // track positions: 0 far .. 43 near
constexpr float kFarDivisor = 11;         // depth divisor at the far end of the track
constexpr float kTrackDivisorSpan = 10.9f;
constexpr float kFrameStep = 1.0f / 60;   // a frame step that can't be trusted counts as this
constexpr double kLongestStep = 0.25;     // longer steps (a pause, a hidden window) count as one frame
constexpr float kFloorSpeed = 12;         // track units per second while the stage plays
constexpr float kIdleFloorSpeed = 1.4f;
constexpr float kSkySlotSeconds = 1.65f;  // one new sky row per slot
constexpr float kQuiet = 0.02f;           // band values at or below this read as silence
constexpr int kLanes = 3;
constexpr int kWallVerts = kCorvaStageColumns + 1;
constexpr int kWallRowsShown = 43;
constexpr int kRingPoints = 15;
constexpr int kRingSegments = kRingPoints - 1;
constexpr int kSkyRingsShown = 8;
constexpr int kSkyGrid = 6;                                 // the ceiling is 6 x 6 tiles
constexpr int kSkyMeshVerts = kSkyGrid * kSkyGrid * 4 * 6;  // four quarter quads a tile: 864
constexpr int kSplitDepth = 7;
constexpr int kStars = 56;
constexpr float kIdleBlockChance = 0.24f;

// Seed constants of the stage hash.
constexpr uint32_t kSeedRow = 374761393u;
constexpr uint32_t kSeedColumn = 668265263u;
constexpr uint32_t kSeedBlock = 1267298705u;

float hash(uint32_t seed) { return corva_stage_hash(seed); }
uint32_t u32(int64_t v) { return (uint32_t)(uint64_t)v; }
float nearest(float v) { return std::floor(v + 0.5f); }
float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
float fifths(float v) { return std::min(5.0f, nearest(5 * v)) / 5; }
// A band value as the shapes use it: louder bands grow slower than their value.
float strength(float v) { return v > kQuiet ? std::sqrt(v) : 0; }
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Depth divisor of a track position (0 far .. 43 near).
float track_divisor(float d) { return kFarDivisor - kTrackDivisorSpan * d / kTrackLength; }
// A wall's resting lateral distance at divisor z, and the least it may come in (it flares near).
float wall_base(float z) { return (1 - std::min(z, kFarDivisor) / kFarDivisor) * 0.85f + 1; }
float wall_flare(float z) { return wall_base(z) + 0.15f - 0.85f * z / kPerspective; }

// Style colour c lit at `level`, tinted by the wall colour, plus `extra` on every channel; opaque.
void cel(const CorvaStageStyle* style, float level, const float* c, float extra, float* out) {
  for (int i = 0; i < 3; i++) out[i] = std::min(1.0f, (c[i] + 0.1f * style->wall[i]) * level + extra);
  out[3] = 1;
}

// The time step of a frame: `time - last` when there was a last frame, else one frame; a step not
// above 0 or longer than a quarter second counts as one frame so the picture doesn't jump.
float frame_step(double time, double last) {
  const double dt = last > 0 ? time - last : kFrameStep;
  return !(dt > 0) || dt > kLongestStep ? kFrameStep : (float)dt;
}

// The drawing rectangle and its perspective.
struct View {
  float x, y, w, h;
  float cx, cy;  // centre
  float hw, hh;  // perspective half sizes
};

View view_of(const float* rect) {
  View v{rect[0], rect[1], rect[2], rect[3], 0, 0, 0, 0};
  v.cx = v.x + v.w / 2;
  v.cy = v.y + v.h / 2;
  v.hw = kPerspective * v.w / 2;
  v.hh = kPerspective * v.h / 2;
  return v;
}

bool rect_fits(const float* rect, float min_w, float min_h) {
  // Written so that a NaN fails too.
  return rect && rect[2] >= min_w && rect[3] >= min_h && std::isfinite(rect[0]) && std::isfinite(rect[1]) &&
         std::isfinite(rect[2]) && std::isfinite(rect[3]);
}

const CorvaStageStyle* style_or_default(const CorvaStageStyle* style) {
  static CorvaStageStyle fallback;
  static bool made = false;
  if (style) return style;
  if (!made) {
    corva_stage_style_default(&fallback);
    made = true;
  }
  return &fallback;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Working arrays
// ---------------------------------------------------------------------------------------------
// Process-wide and reused by every call.

// One wall vertex: lateral distance from the centre line, height (-1 floor .. 1 ceiling, up),
// depth divisor, band strength and an identity that names it for the splitter's midpoints.
struct WallVert {
  float lat, y, z, k;
  uint32_t id;
};

// What the triangle splitter needs besides its three corners.
struct WallContext {
  CorvaDraw* draw;
  const CorvaStage* stage;
  const CorvaStageStyle* style;
  float cx, cy, hw, hh;
  float half_w, half_h;  // of the rectangle, for the cull
  float row_depth;       // 0 far .. 1 near: the mean depth fraction of the two rows being joined
};

float g_ring_x[2][kRingPoints], g_ring_y[2][kRingPoints];  // sky rings: the previous and this one
float g_ring_strength[2][kRingSegments];
float g_ring_depth[2];
WallVert g_wall_rows[2][kWallVerts];  // walls: the previous row and this one
float g_wall_row_depth[2];
float g_sky_pos[kSkyMeshVerts * 2];
float g_sky_uv[kSkyMeshVerts * 2];
WallContext g_wall;

// ---------------------------------------------------------------------------------------------
// [SECTION] Blocks and floor
// ---------------------------------------------------------------------------------------------

void quad(CorvaDraw* draw, float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
          const float* color) {
  corva_fill_tri(draw, x0, y0, x1, y1, x2, y2, color);
  corva_fill_tri(draw, x0, y0, x2, y2, x3, y3, color);
}

// A box across the lane x0..x1 (-1..1 across the floor) from divisor g (far) to n (near), its top
// at Y = 1 and its bottom at Y = 9 (below the horizon): the top face, the near face, and the side
// that faces the centre line when the box lies wholly on one side.
void block(CorvaDraw* draw, const View& v, float x0, float x1, float g, float n, const float* top,
           const float* front, const float* side) {
  auto px = [&](float X, float z) { return v.cx + v.hw * X / z; };
  auto py = [&](float Y, float z) { return v.cy + v.hh * Y / z; };
  quad(draw, px(x0, g), py(1, g), px(x1, g), py(1, g), px(x1, n), py(1, n), px(x0, n), py(1, n), top);
  quad(draw, px(x0, n), py(1, n), px(x1, n), py(1, n), px(x1, n), py(9, n), px(x0, n), py(9, n), front);
  float sx = 0;
  if (x0 > 0) sx = x0;
  else if (x1 < 0) sx = x1;
  else return;
  quad(draw, px(sx, g), py(1, g), px(sx, n), py(1, n), px(sx, n), py(9, n), px(sx, g), py(9, g), side);
}

float lane_left(int k) { return (k + 0.06f) * 2 / 3 - 1; }
float lane_right(int k) { return (k + 0.94f) * 2 / 3 - 1; }

// Calls fn(block index, near-side d0, far-side d1) for every floor slot on the track at position p,
// far to near: slots two units long at p mod 2 + 2j. The index is absolute, so a slot keeps its
// index (and its blocks) while it travels towards the viewer.
template <class Fn>
void for_each_slot(float p, Fn fn) {
  const float turns = std::floor(p / 2);
  const float first = p - 2 * turns;
  for (int j = 0;; j++) {
    const float pos = first + 2 * (float)j;
    if (!(pos < kTrackLength)) break;
    const float d0 = std::max(0.0f, pos), d1 = std::min(kTrackLength, pos + 2);
    if (d1 - d0 < 0.02f) continue;
    fn((int64_t)turns - j, d0, d1);
  }
}

// The playing floor: three lanes lit by history 1's low bands, blocks dealt anew every third beat.
void draw_floor(CorvaDraw* draw, const CorvaStage* stage, const CorvaStageStyle* style, const View& v,
                int64_t beat) {
  const CorvaStageHistory& h = stage->hist[1];
  float cols[kCorvaStageColumns] = {};
  if (h.count > 0) corva_stage_grid(&h, (h.count - 1) / 2, h.edges[0], cols);
  float lane[kLanes];
  for (int k = 0; k < kLanes; k++) {
    const int c = (int)nearest(std::fabs((k + 0.5f) / kLanes * 2 - 1) * (kCorvaStageColumns - 1));
    lane[k] = strength(cols[c]);
  }
  const uint32_t beat_seed = u32(floor_div(beat, 3)) * (uint32_t)-726570791;
  for_each_slot(kFloorSpeed * stage->time, [&](int64_t index, float d0, float d1) {
    const float bright = (d0 + d1) / 2 / kTrackLength * 0.7f + 0.3f;
    const uint32_t seed = beat_seed - u32(index) * kSeedBlock;
    for (int k = 0; k < kLanes; k++) {
      if (!(hash(seed + (uint32_t)k * 1043026656u) < style->block_density)) continue;
      const float level = std::min(5.0f, nearest((0.7f * lane[k] + 0.3f) * 5)) / 5 * bright;
      float top[4], front[4], side[4];
      cel(style, level, style->floor, 0, top);
      cel(style, 0.55f * level, style->floor, 0, front);
      cel(style, 0.32f * level, style->floor, 0, side);
      block(draw, v, lane_left(k), lane_right(k), track_divisor(d0), track_divisor(d1), top, front, side);
    }
  });
}

// The idle floor: dim blocks on the surface colour, each lane glowing slowly on its own.
void draw_idle_floor(CorvaDraw* draw, const CorvaStage* stage, const CorvaStageStyle* style, bool still,
                     const View& v) {
  const float t = stage->time;
  for_each_slot(kIdleFloorSpeed * t, [&](int64_t index, float d0, float d1) {
    const float bright = (d0 + d1) / 2 / kTrackLength * 0.65f + 0.35f;
    const uint32_t seed = 382889545u - u32(index) * kSeedBlock;
    for (int k = 0; k < kLanes; k++) {
      const uint32_t s = seed + (uint32_t)k * kSeedRow;
      if (!(hash(s - 1336530526u) < kIdleBlockChance)) continue;
      const float glow =
          still ? 0.6f
                : 0.5f + 0.5f * std::sin(2 * kPi * (0.04f + 0.08f * hash(s + 1336530526u)) * t +
                                         2 * kPi * (hash(s) - 0.5f));
      const float level = (0.075f * glow * glow + 0.015f) * bright;
      float top[4], front[4], side[4];
      for (int i = 0; i < 3; i++) {
        top[i] = style->surface[i] + level;
        front[i] = style->surface[i] + 0.55f * level;
        side[i] = style->surface[i] + 0.32f * level;
      }
      top[3] = front[3] = side[3] = 1;
      block(draw, v, lane_left(k), lane_right(k), track_divisor(d0), track_divisor(d1), top, front, side);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Walls and the triangle splitter
// ---------------------------------------------------------------------------------------------
// The walls are one mesh of rows (newest far away, sliding nearer as rows arrive), cut finer near
// the viewer by a splitter whose midpoints depend only on the two end vertices, so neighbouring
// triangles agree on every shared edge and no cracks open.

// How many times an edge with mean divisor m should have been halved.
int wanted_level(float m) {
  const float r = m / kPerspective;
  return r >= 2.6f ? 0 : r >= 1.7f ? 1 : r >= 1.15f ? 2 : r >= 0.75f ? 3 : 4;
}

WallVert midpoint(const WallVert& a, const WallVert& b) {
  const uint32_t lo = std::min(a.id, b.id), hi = std::max(a.id, b.id);
  WallVert m;
  m.id = (lo * 0x85EBCA77u) ^ (lo >> 15) ^ (hi * 0xC2B2AE3Du) ^ (hi << 7);
  m.k = (a.k + b.k) / 2;
  m.z = (a.z + b.z) / 2;
  const float dz = 0.35f * (a.z - b.z), dl = a.lat - b.lat, dy = a.y - b.y;
  const float len = std::sqrt(dz * dz + dl * dl + dy * dy);
  const float lat = (a.lat + b.lat) / 2 + 0.55f * len * (hash(m.id * kSeedRow - 1524392417u) - 0.5f) * (m.k + 0.25f);
  m.y = (a.y + b.y) / 2 + 0.3f * len * (hash(m.id * kSeedRow - 2095143853u) - 0.5f);
  m.lat = std::max({0.12f, wall_flare(m.z), lat});
  return m;
}

// Light a spotlight throws on a face of the wall on beam `b`'s side. Positions are in the wall's
// space (lateral, height up, depth divisor scaled by 0.35); n is the face normal, pointing inwards.
float beam_light(const CorvaStage* st, int b, const float* centre, const float* n, float n_len) {
  const float power = st->beam_power[b];
  if (!(power > 0.01f)) return 0;
  const float src[3] = {st->beam_width[b], 0.85f, 0.35f * st->beam_depth[b]};
  const float far = st->beam_far[b];
  const float dir[3] = {wall_base(far) - src[0], st->beam_drop[b] - src[1], 0.35f * far - src[2]};
  // From the face towards the source: the facing term uses it, and so does the cone, which opens
  // around the beam's direction (the face sits in the beam when this vector points back along it).
  const float to_src[3] = {src[0] - centre[0], src[1] - centre[1], src[2] - centre[2]};
  const float d = std::sqrt(to_src[0] * to_src[0] + to_src[1] * to_src[1] + to_src[2] * to_src[2]);
  const float dir_len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (!(d > 1e-6f) || !(dir_len > 1e-6f)) return 0;
  const float facing = (n[0] * to_src[0] + n[1] * to_src[1] + n[2] * to_src[2]) / (n_len * d);
  const float cosine = (to_src[0] * dir[0] + to_src[1] * dir[1] + to_src[2] * dir[2]) / (d * dir_len);
  const float cone = clamp01((-0.72f - cosine) / 0.16f);
  const float v = power * (0.35f + 0.65f * std::max(0.0f, facing)) * cone * 3 / (0.35f * d * d + 1);
  return std::min(5.0f, nearest(5 * v)) / 5;
}

// Shades a finished triangle and draws it on both walls.
void wall_leaf(const WallVert& a, const WallVert& b, const WallVert& c) {
  const WallContext& ctx = g_wall;
  const CorvaStageStyle* st = ctx.style;
  // Edges in the wall's space: lateral, height, depth scaled by 0.35.
  const float e1[3] = {b.lat - a.lat, b.y - a.y, 0.35f * (b.z - a.z)};
  const float e2[3] = {c.lat - a.lat, c.y - a.y, 0.35f * (c.z - a.z)};
  float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float n_len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(n_len >= 0.000001f)) return;
  if (n[0] > 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];  // the lateral part points inwards
  const float z_mean = (a.z + b.z + c.z) / 3;
  const float r = z_mean / kPerspective;
  if (!(r > 0.8f)) return;  // too near: would cover the view
  const float lat_part = 0.38f * std::fabs(n[0]);
  float down = fifths(std::max(0.0f, (-0.34f * n[2] + lat_part - 0.86f * n[1]) / n_len));
  float up = fifths(std::max(0.0f, (-0.34f * n[2] + lat_part + 0.86f * n[1]) / n_len));
  const float haze = r >= 1.3f ? 0 : r <= 0.6f ? 0.3f : (1.3f - r) * 0.3f / 0.7f;
  float k = (a.k + b.k + c.k) / 3;
  down += (0.4f - down) * haze;
  up += (0.4f - up) * haze;
  k += (0.5f - k) * haze;
  const float bright = (0.7f * ctx.row_depth + 0.3f) * (0.55f * k + 0.45f);
  float base[4];
  for (int i = 0; i < 3; i++)
    base[i] = std::min(1.0f, bright * (down * st->corridor_bottom[i] + 0.16f * st->wall[i] + 0.5f * up * st->corridor_top[i]));
  base[3] = std::min(1.0f, (r - 0.8f) / 1.4f);
  const float centre[3] = {(a.lat + b.lat + c.lat) / 3, (a.y + b.y + c.y) / 3, 0.35f * z_mean};
  for (int side = 0; side < 2; side++) {
    const float s = side == 0 ? -1.0f : 1.0f;
    float color[4] = {base[0], base[1], base[2], base[3]};
    const float light = beam_light(ctx.stage, side, centre, n, n_len);
    if (light > 0)
      for (int i = 0; i < 3; i++) color[i] = std::min(1.0f, color[i] + st->spotlight[i] * light);
    corva_fill_tri(ctx.draw, ctx.cx + s * a.lat * ctx.hw / a.z, ctx.cy - a.y * ctx.hh / a.z,
                   ctx.cx + s * b.lat * ctx.hw / b.z, ctx.cy - b.y * ctx.hh / b.z, ctx.cx + s * c.lat * ctx.hw / c.z,
                   ctx.cy - c.y * ctx.hh / c.z, color);
  }
}

// A wall triangle with the levels of its edges a-b, b-c and c-a: culled, cut finer where it comes
// near, or shaded. The depth limit bounds the triangles one cell can make.
void wall_split(const WallVert& a, const WallVert& b, const WallVert& c, int lab, int lbc, int lca, int depth) {
  const WallContext& ctx = g_wall;
  if (a.k < 0.16f && b.k < 0.16f && c.k < 0.16f) return;
  if (a.z < 0.4955f && b.z < 0.4955f && c.z < 0.4955f) return;
  const float lim_x = 1.02f * ctx.half_w, lim_y = 1.02f * ctx.half_h;
  auto out_x = [&](const WallVert& p) { return p.lat * ctx.hw / p.z > lim_x; };
  auto sy = [&](const WallVert& p) { return p.y * ctx.hh / p.z; };
  if (out_x(a) && out_x(b) && out_x(c)) return;
  if (sy(a) > lim_y && sy(b) > lim_y && sy(c) > lim_y) return;
  if (sy(a) < -lim_y && sy(b) < -lim_y && sy(c) < -lim_y) return;

  const bool can = depth <= kSplitDepth;
  const bool sab = can && lab < wanted_level((a.z + b.z) / 2);
  const bool sbc = can && lbc < wanted_level((b.z + c.z) / 2);
  const bool sca = can && lca < wanted_level((c.z + a.z) / 2);
  const int splits = (int)sab + (int)sbc + (int)sca;
  if (splits == 0) {
    wall_leaf(a, b, c);
    return;
  }
  const int v = std::max({lab, lbc, lca}) + 1;
  const int d = depth + 1;
  if (splits == 3) {
    const WallVert mab = midpoint(a, b), mbc = midpoint(b, c), mca = midpoint(c, a);
    wall_split(a, mab, mca, lab + 1, v, lca + 1, d);
    wall_split(mab, b, mbc, lab + 1, lbc + 1, v, d);
    wall_split(mca, mbc, c, v, lbc + 1, lca + 1, d);
    wall_split(mab, mbc, mca, v, v, v, d);
    return;
  }
  // One or two split edges: turn the corners so that the split edge (one) comes first, or the
  // edge left whole (two) comes last, then cut.
  auto one = [&](const WallVert& A, const WallVert& B, const WallVert& C, int l_ab, int l_bc, int l_ca) {
    const WallVert m = midpoint(A, B);
    wall_split(A, m, C, l_ab + 1, v, l_ca, d);
    wall_split(m, B, C, l_ab + 1, l_bc, v, d);
  };
  auto two = [&](const WallVert& A, const WallVert& B, const WallVert& C, int l_ab, int l_bc, int l_ca) {
    const WallVert mab = midpoint(A, B), mbc = midpoint(B, C);
    wall_split(C, A, mab, l_ca, l_ab + 1, v, d);
    wall_split(mab, mbc, C, v, l_bc + 1, v, d);
    wall_split(mab, B, mbc, l_ab + 1, l_bc + 1, v, d);
  };
  if (splits == 1) {
    if (sab) one(a, b, c, lab, lbc, lca);
    else if (sbc) one(b, c, a, lbc, lca, lab);
    else one(c, a, b, lca, lab, lbc);
  } else {
    if (!sca) two(a, b, c, lab, lbc, lca);
    else if (!sab) two(b, c, a, lbc, lca, lab);
    else two(c, a, b, lca, lab, lbc);
  }
}

// History 0's middle bands as two mirrored walls. Clipping is the caller's.
void draw_walls(CorvaDraw* draw, const CorvaStage* stage, const CorvaStageStyle* style, bool still,
                const View& v, double time) {
  const CorvaStageHistory& h = stage->hist[0];
  if (h.filled < 4 || h.count == 0) return;
  const uint64_t newest = (h.count - 1) / 2;
  // Between pushes the walls slide one row's worth towards the viewer (not while still).
  float g = 0;
  if (!still && h.period > 0) g = clamp01((float)((time - h.last_push) / h.period));
  const float fraction = ((float)((h.count - 1) % 2) + g) / 2;
  g_wall = WallContext{draw, stage, style, v.cx, v.cy, v.hw, v.hh, v.w / 2, v.h / 2, 0};
  const uint64_t shown = std::min<uint64_t>(newest, kWallRowsShown);
  for (uint64_t o = 0; o <= shown; o++) {
    const uint64_t pair = newest - o;
    float cols[kCorvaStageColumns];
    if (!corva_stage_grid(&h, pair, h.edges[1], cols)) break;
    const float e = (float)o + fraction;
    const int slot = (int)(o & 1);
    WallVert* row = g_wall_rows[slot];
    g_wall_row_depth[slot] = e / kTrackLength;
    const uint32_t p = u32((int64_t)pair);
    for (int i = 0; i < kWallVerts; i++) {
      const float band = i == 0 ? cols[0] : i == kWallVerts - 1 ? cols[kCorvaStageColumns - 1]
                                                                : std::max(cols[i - 1], cols[i]);
      const float k = strength(band);
      const uint32_t ui = (uint32_t)i;
      const float jitter = (i == 0 || i == kWallVerts - 1) ? 0 : 0.7f * (hash(p * kSeedRow + ui * kSeedColumn) - 0.5f);
      const float y = ((float)i + jitter) * 2 / kCorvaStageColumns - 1;
      const float wobble = 0.7f * (hash(ui * kSeedColumn + p * kSeedRow - 86930369u) - 0.5f);
      const float z = std::max(0.06f, kFarDivisor - kTrackDivisorSpan * std::max(0.0f, (wobble + e) / kTrackLength));
      const float lat = std::max(wall_flare(z), wall_base(z) - 0.1f * k - 0.58f * k * k);
      row[i] = WallVert{lat, y, z, k, (p * 131u + ui) * 0x9E3779B1u};
    }
    if (o == 0) continue;
    const WallVert* prev = g_wall_rows[slot ^ 1];
    g_wall.row_depth = (g_wall_row_depth[0] + g_wall_row_depth[1]) / 2;
    for (int c = 0; c < kCorvaStageColumns; c++) {
      const WallVert &a0 = prev[c], &a1 = prev[c + 1], &b0 = row[c], &b1 = row[c + 1];
      if (((uint64_t)c + pair) % 2 == 0) {
        wall_split(a0, a1, b1, 0, 0, 0, 0);
        wall_split(a0, b1, b0, 0, 0, 0, 0);
      } else {
        wall_split(a0, a1, b0, 0, 0, 0, 0);
        wall_split(a1, b1, b0, 0, 0, 0, 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sky
// ---------------------------------------------------------------------------------------------

// Folds history 1's newest high bands into the running maxima whenever a row arrived.
void sky_collect(CorvaStage* stage) {
  const CorvaStageHistory& h = stage->hist[1];
  if (h.count == stage->sky_seen) return;
  stage->sky_seen = h.count;
  if (h.count == 0) return;
  float cols[kCorvaStageColumns] = {};
  corva_stage_grid(&h, (h.count - 1) / 2, h.edges[2], cols);
  for (int c = 0; c < kCorvaStageColumns; c++) stage->sky_acc[c] = std::max(stage->sky_acc[c], cols[c]);
  stage->sky_acc_n++;
}

// Makes a new sky row when its time slot comes; returns the sky phase 0..1 within the slot.
float sky_advance(CorvaStage* stage, double time) {
  const double t = time > 0 ? time : 0;
  const uint64_t slot = (uint64_t)std::floor(t / kSkySlotSeconds);
  const bool first = stage->sky_pushed == 0;
  if ((first && stage->sky_acc_n >= 4) || (!first && slot != stage->sky_slot)) {
    stage->sky_slot = slot;
    memmove(stage->sky_rows[1], stage->sky_rows[0], sizeof stage->sky_rows[0] * (kCorvaStageSkyRows - 1));
    memcpy(stage->sky_rows[0], stage->sky_acc, sizeof stage->sky_acc);
    memset(stage->sky_acc, 0, sizeof stage->sky_acc);
    stage->sky_acc_n = 0;
    if (first) {
      for (int r = 1; r < kCorvaStageSkyRows; r++) memcpy(stage->sky_rows[r], stage->sky_rows[0], sizeof stage->sky_rows[0]);
      stage->sky_pushed += 10;
    } else {
      stage->sky_pushed += 1;
    }
  }
  if (stage->sky_pushed == 0) return 0;
  return (float)(std::fmod(t, (double)kSkySlotSeconds) / kSkySlotSeconds);
}

// The sky rings into the open sky target (W x H): two layers of rings that widen as they age,
// banded by the sky rows.
void draw_sky_rings(CorvaDraw* draw, const CorvaStage* stage, const CorvaStageStyle* style, bool still, float W,
                    float H, float phase) {
  const float T = stage->time;
  const float t = still ? 0 : T;
  const float f = still ? 0 : phase;
  const int rings = (int)std::min<uint64_t>(kSkyRingsShown, stage->sky_pushed);
  for (int layer = 0; layer < 2; layer++) {
    const float E = layer == 0 ? 0 : 2.1f;
    const float* color = layer == 0 ? style->sky_first : style->sky_second;
    const float ccx = (0.5f + 0.3f * std::sin(0.031f * t + E)) * W;
    const float ccy = (0.5f + 0.22f * std::sin(1.7f * E + 0.023f * t)) * H;
    const float R = (0.8f + 0.16f * std::sin(0.6f * E + 0.017f * t)) * H;
    const float rho = E + 0.012f * t;
    for (int K = 0; K <= rings; K++) {
      const int cur = K & 1, prev = cur ^ 1;
      const float M = (float)K + f;
      const uint64_t row_number = stage->sky_pushed - (uint64_t)K;
      // The seed follows the sky row, so each ring keeps its shape while it moves outwards.
      const uint32_t seed = u32((int64_t)row_number) * kSeedRow + 586676231u;
      for (int k = 0; k < kRingPoints; k++) {
        const uint32_t s = seed + (uint32_t)k * kSeedColumn;
        const float a = (k == 0 || k == kRingPoints - 1) ? 0 : 0.6f * (hash(s) - 0.5f);
        const float q =
            std::max(0.45f, 7 - 6.08f * std::max(0.0f, (0.6f * (hash(s - 854302728u) - 0.5f) + M) * 0.125f));
        const float angle = (a + (float)k) * 2 * kPi / kRingSegments + rho;
        g_ring_x[cur][k] = ccx - std::cos(angle) * R * 0.92f / q;
        g_ring_y[cur][k] = ccy - std::sin(angle) * R * 0.92f / q;
      }
      const float* row = stage->sky_rows[K];
      for (int k = 0; k < kRingSegments; k++) {
        const float s = T * 0.0012f + M * 0.045f + ((float)k + 0.5f) / kRingSegments;
        const float V = (1 - std::fabs(2 * (s - std::floor(s)) - 1)) * 19;
        const int i = std::clamp((int)std::floor(V), 0, 18);
        const float value = row[i] + (row[i + 1] - row[i]) * (V - (float)i);
        g_ring_strength[cur][k] = strength(value);
      }
      g_ring_depth[cur] = M;
      if (K == 0) continue;
      const float D = (g_ring_depth[prev] / 8 + M / 8) / 2;
      float fade = D > 0.9f ? (1 - D) / 0.1f : 1;
      if (K == 1 && !still) fade *= f;
      if (!(fade > 0)) continue;
      for (int k = 0; k < kRingSegments; k++) {
        const float S = std::max(g_ring_strength[prev][k], g_ring_strength[cur][k]);
        const float alpha = S < 0.22f ? (S - 0.1f) / 0.12f : 1;
        if (!(alpha > 0)) continue;
        const float level1 = (0.7f * D + 0.3f) * std::min(1.0f, S), level2 = 0.78f * level1;
        auto extra = [&](float level) { return S > 0.9f ? (S - 0.9f) * level * 0.22f / 0.1f : 0.0f; };
        float c1[4], c2[4];
        cel(style, level1, color, extra(level1), c1);
        cel(style, level2, color, extra(level2), c2);
        c1[3] = c2[3] = fade * alpha;
        const float px0 = g_ring_x[prev][k], py0 = g_ring_y[prev][k], px1 = g_ring_x[prev][k + 1],
                    py1 = g_ring_y[prev][k + 1];
        const float qx0 = g_ring_x[cur][k], qy0 = g_ring_y[cur][k], qx1 = g_ring_x[cur][k + 1],
                    qy1 = g_ring_y[cur][k + 1];
        if (((uint64_t)k + row_number) % 2 == 0) {
          corva_fill_tri(draw, px0, py0, px1, py1, qx1, qy1, c1);
          corva_fill_tri(draw, px0, py0, qx1, qy1, qx0, qy0, c2);
        } else {
          corva_fill_tri(draw, px0, py0, px1, py1, qx0, qy0, c1);
          corva_fill_tri(draw, px1, py1, qx1, qy1, qx0, qy0, c2);
        }
      }
    }
  }
}

// The ceiling: the sky target cut into 6 x 6 cells, dealt onto the ceiling's tiles by `seed`, each
// tile in four quarters so the perspective bends it smoothly.
void build_sky_mesh(uint32_t seed, const View& v) {
  int32_t order[kSkyGrid * kSkyGrid];
  corva_stage_deal(seed, order, kSkyGrid * kSkyGrid);
  static constexpr float kCorner[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  int n = 0;
  for (int tile = 0; tile < kSkyGrid * kSkyGrid; tile++) {
    const float tu = (float)(tile % kSkyGrid), tv = (float)(tile / kSkyGrid);
    const float cu = (float)(order[tile] % kSkyGrid), cv = (float)(order[tile] / kSkyGrid);
    for (int quarter = 0; quarter < 4; quarter++) {
      const float qu = (float)(quarter % 2) * 0.5f, qv = (float)(quarter / 2) * 0.5f;
      for (const auto& c : kCorner) {
        const float gu = tu + qu + c[0] * 0.5f, gv = tv + qv + c[1] * 0.5f;
        const float a = (1 - gv / kSkyGrid) * 1.4f * 0.7071068f;
        g_sky_pos[2 * n] = v.cx + (gu / 3 - 1) * (v.w / 2) / (1.6f - a);
        g_sky_pos[2 * n + 1] = v.cy - a * (v.h / 2) / (1.6f - a);
        g_sky_uv[2 * n] = (cu + qu + c[0] * 0.5f) / kSkyGrid;
        g_sky_uv[2 * n + 1] = (cv + qv + c[1] * 0.5f) / kSkyGrid;
        n++;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Beams
// ---------------------------------------------------------------------------------------------

// The two spotlights of beat b: where they stand and point, whether they show, and their pulse.
void beams_for_beat(CorvaStage* stage, const CorvaStageStyle* style, bool still, int64_t beat, double phase,
                    double period) {
  const uint32_t b = u32(beat) * kSeedRow;
  for (int side = 0; side < 2; side++) {
    const uint32_t h0 = side == 0 ? 0 : 1305720919u;
    const uint32_t F = b + h0;
    stage->beam_width[side] = 0.08f + 0.34f * hash(F - 1095701439u);
    stage->beam_height[side] = 0.85f;
    stage->beam_depth[side] = 1.3f + 3.2f * hash(F - 957999889u);
    stage->beam_drop[side] = 0.7f * hash(F - 325563441u) - 0.25f;
    stage->beam_far[side] = (0.62f + 0.3f * hash(F + 1643403533u)) * stage->beam_depth[side];
    const bool shows = hash(F + 212166035u) < style->beam_chance;
    float power = 0;
    if (shows && still) {
      power = 0.06f;
    } else if (shows) {
      const float x = period > 0 ? clamp01((float)(phase / period)) : 0;
      const float s = std::sin(kPi * x);
      power = style->beam * 0.6f * s * s;
    }
    stage->beam_power[side] = power;
  }
}

void draw_beams(CorvaDraw* draw, const CorvaStage* stage, const CorvaStageStyle* style, const View& v) {
  for (int side = 0; side < 2; side++) {
    const float power = stage->beam_power[side];
    if (!(power > 0.004f)) continue;
    const float s = side == 0 ? -1.0f : 1.0f;
    const float depth = stage->beam_depth[side], far = stage->beam_far[side];
    const float sx = v.cx + s * stage->beam_width[side] * v.hw / depth, sy = v.cy - 0.85f * v.hh / depth;
    const float ex = v.cx + s * wall_base(far) * v.hw / far, ey = v.cy - stage->beam_drop[side] * v.hh / far;
    // The end's half-width lies across the beam.
    float nx = -(ey - sy), ny = ex - sx;
    const float nl = std::sqrt(nx * nx + ny * ny);
    if (nl > 1e-6f) nx /= nl, ny /= nl;
    else nx = 1, ny = 0;
    const float half = 0.3f * v.hw / far;
    const float* sp = style->spotlight;
    const float cone[4] = {sp[0], sp[1], sp[2], sp[3] * power};
    corva_fill_tri(draw, sx, sy, ex + nx * half, ey + ny * half, ex - nx * half, ey - ny * half, cone);
    const float core[4] = {sp[0], sp[1], sp[2], sp[3] * 0.16f * power};
    const float h4 = 0.4f * half;
    corva_fill_tri(draw, sx, sy, ex + nx * h4, ey + ny * h4, ex - nx * h4, ey - ny * h4, core);
    const float g = (26 * power + 6) / (0.5f * depth + 0.5f);
    const float flare[4] = {sp[0], sp[1], sp[2], sp[3] * 0.55f * power};
    corva_fill_diamond(draw, sx, sy, 1.1f * g, 0.175f * g, flare);
    corva_fill_diamond(draw, sx, sy, 0.175f * g, 1.1f * g, flare);
    const float spot[4] = {sp[0], sp[1], sp[2], sp[3] * 0.9f * power};
    corva_fill_diamond(draw, sx, sy, 0.3f * g, 0.3f * g, spot);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Operations
// ---------------------------------------------------------------------------------------------

void corva_stage_draw(CorvaDraw* draw, CorvaStage* stage, const CorvaStageStyle* style, bool still,
                      const float* rect, double time) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw || !stage || !rect_fits(rect, 64, 64)) return;
  style = style_or_default(style);
  const View v = view_of(rect);

  stage->time += frame_step(time, stage->last_draw);
  stage->last_draw = time;
  double phase = 0, period = 0.5;
  const int64_t beat = corva_stage_beat(stage, &phase, &period);
  corva_stage_weigh(&stage->hist[1], time, style);
  corva_stage_weigh(&stage->hist[0], time, style);

  corva_draw_begin(draw, 0, 0, 1);
  bool sky = corva_target_ensure(draw, &stage->sky, (int)v.w, (int)(v.h / 2)) == 0;
  sky_collect(stage);
  const float sky_phase = sky_advance(stage, time);
  if (sky) {
    static const float kClear[4] = {0, 0, 0, 0};
    sky = corva_target_begin(draw, &stage->sky, kClear) == 0;
    if (sky) draw_sky_rings(draw, stage, style, still, (float)stage->sky.w, (float)stage->sky.h, sky_phase);
    corva_target_end(draw);  // also for an ignored begin, which counts
  }
  // The ceiling reaches past the rectangle's top and sides, so the clip comes before it.
  corva_draw_clip(draw, rect);
  if (sky) {
    const uint32_t seed = still ? 0 : u32(floor_div(beat, 16));
    build_sky_mesh(seed, v);
    corva_target_mesh(draw, &stage->sky, g_sky_pos, g_sky_uv, kSkyMeshVerts, style->sky_alpha);
  }
  draw_floor(draw, stage, style, v, beat);
  beams_for_beat(stage, style, still, beat, phase, period);
  draw_walls(draw, stage, style, still, v, time);
  corva_draw_additive(draw, true);
  draw_beams(draw, stage, style, v);
  corva_draw_additive(draw, false);
  corva_draw_clip(draw, nullptr);
  corva_draw_end(draw);
}

void corva_stage_draw_walls(CorvaDraw* draw, CorvaStage* stage, const CorvaStageStyle* style, bool still,
                            const float* rect, double time) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw || !stage || !rect_fits(rect, 64, 32)) return;
  style = style_or_default(style);
  const View v = view_of(rect);
  corva_stage_weigh(&stage->hist[0], time, style);
  stage->beam_power[0] = stage->beam_power[1] = 0;
  corva_draw_begin(draw, 0, 0, 1);
  corva_draw_clip(draw, rect);
  draw_walls(draw, stage, style, still, v, time);
  corva_draw_clip(draw, nullptr);
  corva_draw_end(draw);
}

void corva_stage_draw_idle(CorvaDraw* draw, CorvaStage* stage, const CorvaStageStyle* style, bool still,
                           const float* rect, double time) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw || !stage || !rect_fits(rect, 64, 32)) return;
  style = style_or_default(style);
  const View v = view_of(rect);
  if (!still) stage->time += frame_step(time, stage->last_idle);
  stage->last_idle = time;

  corva_draw_begin(draw, 0, 0, 1);
  corva_draw_clip(draw, rect);
  const float t = stage->time;
  const float* surface = style->surface;
  for (int n = 0; n < kStars; n++) {
    const uint32_t s = (uint32_t)n * kSeedRow;
    const float g = still ? 0.7f
                          : 0.5f + 0.5f * std::sin(2 * kPi * (0.05f + 0.1f * hash(s + 1629072007u)) * t +
                                                   2 * kPi * (hash(s - 1043989045u) - 0.5f));
    const float A = 0.22f * g * g + 0.05f;
    const float sx = v.x + std::floor((v.w - 4) * hash(s - 1239016699u));
    const float sy = std::floor((v.cy - v.y - 10) * hash(s - 1809768135u) + v.y + 2);
    const float star[4] = {surface[0] + A, surface[1] + A, surface[2] + A, 1};
    corva_fill_rect(draw, sx, sy, 2, 2, star);
    if (n % 9 == 0) {
      const float halo[4] = {surface[0] + A / 2, surface[1] + A / 2, surface[2] + A / 2, 1};
      corva_fill_rect(draw, sx - 2, sy, 2, 2, halo);
      corva_fill_rect(draw, sx + 2, sy, 2, 2, halo);
      corva_fill_rect(draw, sx, sy - 2, 2, 2, halo);
      corva_fill_rect(draw, sx, sy + 2, 2, 2, halo);
    }
  }
  draw_idle_floor(draw, stage, style, still, v);
  corva_draw_clip(draw, nullptr);
  corva_draw_end(draw);
}
