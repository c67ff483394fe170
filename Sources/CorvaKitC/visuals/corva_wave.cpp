// corva_wave: waveform looks drawn into the kit drawer — PEAKS as alternating (or one-sided)
// spikes or a joined band, LINES as thin vertical lines or a joined band, CRYSTAL as leaf blades
// through corva_leaves (one drawing per run of equal per-bin colours). Main thread only; keeps no
// state between calls and allocates nothing.
#include "corva_wave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_draw.h"
#include "corva_leaves.h"

namespace {

constexpr float kPlayheadLight = 0.9f;    // light right at the playhead, and its ceiling
constexpr float kPlayheadReach = 80.0f;   // points either side over which it falls off
constexpr float kLightFloor = 0.01f;      // below this no brightening is done
constexpr int kLinesMaxThickness = 8;
constexpr int kTrailMaxBars = 240;        // bars of a trail that light the wave
constexpr float kTrailLight = 0.6f;       // light per unit of a bar's glow
constexpr float kSameColour = 0.001f;     // per-bin colours this close share one leaves drawing
constexpr float kCrystalGain = 0.78f, kCrystalLower = 0.3333f;
constexpr float kLeavesTrailBars = 240.0f;

// Zero storage behind corva_wave_empty_trail: ample for a trail record whose every field is 0.
alignas(16) const unsigned char kEmptyTrail[16384] = {};

float level_of(const float* peaks, int i) {
  const float v = peaks[i];
  if (!std::isfinite(v) || v < 0.0f) return 0.0f;
  return std::min(v, 1.0f);
}

// What lights a wave: the trail's bars and the playhead.
struct Light {
  int bars;            // 0 without a trail
  const float* pairs;  // offset, glow per bar
  float x, w, playhead_x;
};

// The trail's bars as the wave reads them. The trail's record is not part of the kit yet, so a
// trail given today carries no bars: it only switches the leaves' sway on.
Light light_of(const CorvaTrail* trail, float x, float w, float playhead_x) {
  (void)trail;
  return Light{0, nullptr, x, w, playhead_x};
}

float light_at(const Light& lt, float px) {
  return corva__wave_light(px, lt.x, lt.w, lt.bars, lt.pairs, lt.playhead_x);
}

// The drawn colour of bin i at position px.
void bin_colour(const CorvaWaveLook& lk, const float* colours, const float* colour, float level, int i, float px,
                const Light& lt, float out[4]) {
  const float* base = colours ? colours + 4 * i : colour;
  const float own_alpha = colours ? base[3] : 1.0f;
  const float o = (level * lk.slope + lk.floor) * lk.gain * own_alpha;
  out[0] = base[0], out[1] = base[1], out[2] = base[2];
  const float light = light_at(lt, px);
  if (light > kLightFloor) {
    const float l = light * o;
    const float a = 1.0f - (1.0f - o) * (1.0f - l);
    if (a > 0.0f) {
      for (int c = 0; c < 3; c++) out[c] = (out[c] * o * (1.0f - l) + l) / a;
      out[3] = a;
    } else {
      out[3] = 0.0f;
    }
  } else {
    out[3] = o;
  }
}

struct Frame {
  float x, y, w, h, reach, pitch, mid;
};

void draw_peaks(CorvaDraw* draw, const float* peaks, const float* colours, int count, const CorvaWaveLook& lk,
                const Frame& f, const float* colour, const Light& lt) {
  const float hw = std::max(lk.width_per_reach * f.reach, std::max(lk.min_half_width, lk.width_per_pitch * f.pitch));
  const int64_t phase = std::max(0, lk.index_offset);
  float pcx = 0, ps = 0, pc[4] = {};
  for (int i = 0; i < count; i++) {
    const int64_t k = phase + i;
    const bool up = lk.one_sided || (k % 2) == 0;
    const float level = level_of(peaks, i);
    const float e = level * f.reach * (up ? 1.0f : lk.lower_scale);
    const float s = up ? -e : e;
    const float cx = f.x + (float)i * f.pitch + f.pitch * 0.5f;
    float c[4];
    bin_colour(lk, colours, colour, level, i, cx, lt, c);
    if (!lk.filled) {
      const float jx = lk.jitter > 0 ? std::sin(13.37f * (float)k + 7.0f) * hw * lk.jitter : 0.0f;
      corva_fill_tri(draw, cx - hw, f.mid, cx + hw, f.mid, cx + jx, f.mid + s, c);
      continue;
    }
    if (i > 0 && !(ps == 0.0f && s == 0.0f)) {
      if (ps * s < 0.0f) {
        const float xc = pcx + (cx - pcx) * std::fabs(ps) / (std::fabs(s) + std::fabs(ps));
        float mc[4];
        for (int q = 0; q < 4; q++) mc[q] = (pc[q] + c[q]) * 0.5f;
        const float ax[4] = {pcx, pcx, xc, xc}, ay[4] = {f.mid, f.mid + ps, f.mid, f.mid};
        const float acol[4][4] = {{pc[0], pc[1], pc[2], pc[3]}, {pc[0], pc[1], pc[2], pc[3]},
                                  {mc[0], mc[1], mc[2], mc[3]}, {mc[0], mc[1], mc[2], mc[3]}};
        corva_fill_quad(draw, ax, ay, acol);  // a degenerate quad: the triangle pcx..xc
        const float bx[4] = {xc, cx, cx, xc}, by[4] = {f.mid, f.mid + s, f.mid, f.mid};
        const float bcol[4][4] = {{mc[0], mc[1], mc[2], mc[3]}, {c[0], c[1], c[2], c[3]},
                                  {c[0], c[1], c[2], c[3]}, {mc[0], mc[1], mc[2], mc[3]}};
        corva_fill_quad(draw, bx, by, bcol);
      } else {
        const float qx[4] = {pcx, pcx, cx, cx}, qy[4] = {f.mid, f.mid + ps, f.mid + s, f.mid};
        const float qc[4][4] = {{pc[0], pc[1], pc[2], pc[3]}, {pc[0], pc[1], pc[2], pc[3]},
                                {c[0], c[1], c[2], c[3]}, {c[0], c[1], c[2], c[3]}};
        corva_fill_quad(draw, qx, qy, qc);
      }
    }
    pcx = cx, ps = s;
    std::memcpy(pc, c, sizeof pc);
  }
}

void draw_lines(CorvaDraw* draw, const float* peaks, const float* colours, int count, const CorvaWaveLook& lk,
                const Frame& f, const float* colour, const Light& lt) {
  const float t = lk.thickness > 0.0f ? std::min(lk.thickness, (float)kLinesMaxThickness) : 1.0f;
  const float lower = lk.one_sided ? 0.0f : (lk.lower_scale >= 0.0f ? lk.lower_scale : 1.0f);
  float ppx = f.x, pup = 0, pdown = 0, pc[4] = {};
  for (int i = 0; i <= count; i++) {
    const int bin = std::min(i, count - 1);
    const float px = i < count ? f.x + (float)i * f.pitch + f.pitch * 0.5f : f.x + f.w;
    const float level = level_of(peaks, bin);
    const float up = level * f.reach, down = lower * up;
    float c[4];
    bin_colour(lk, colours, colour, level, bin, px, lt, c);
    if (!lk.filled) {
      if (i < count && (up > 0.0f || down > 0.0f)) corva_fill_rect(draw, px - t * 0.5f, f.mid - up, t, up + down, c);
      continue;
    }
    if (i == 0) {
      pup = up, pdown = down;
      std::memcpy(pc, c, sizeof pc);
    }
    if (up > 0.0f || down > 0.0f || pup > 0.0f || pdown > 0.0f) {
      const float qx[4] = {ppx, px, px, ppx}, qy[4] = {f.mid - pup, f.mid - up, f.mid + down, f.mid + pdown};
      const float qc[4][4] = {{pc[0], pc[1], pc[2], pc[3]}, {c[0], c[1], c[2], c[3]},
                              {c[0], c[1], c[2], c[3]}, {pc[0], pc[1], pc[2], pc[3]}};
      corva_fill_quad(draw, qx, qy, qc);
    }
    ppx = px, pup = up, pdown = down;
    std::memcpy(pc, c, sizeof pc);
  }
}

// One leaves drawing over bins [first, first + n) in one colour.
void draw_leaves_run(CorvaDraw* draw, const float* peaks, int first, int n, const CorvaWaveLook& lk, const Frame& f,
                     const float* colour, const CorvaTrail* trail, float playhead_x, double time, bool still) {
  CorvaLeavesStyle st;
  corva_leaves_style_default(&st);
  std::memcpy(st.colour, colour, sizeof st.colour);
  st.alpha = (colour[3] > 0.0f ? colour[3] : 1.0f) * (lk.gain > 0.0f ? lk.gain : kCrystalGain);
  st.lower_scale = lk.lower_scale > 0.0f ? lk.lower_scale : kCrystalLower;
  st.reach = f.reach;
  st.detail = lk.detail;
  st.motion = lk.motion;
  st.no_zone = 1;
  CorvaLeavesInput in{};
  in.peaks = peaks + first;
  in.count = n;
  in.x = f.x + (float)first * f.pitch, in.y = f.y, in.w = (float)n * f.pitch, in.h = f.h;
  in.time = still ? 0.0 : time;
  in.still = still ? 1 : 0;
  in.playhead_on = playhead_x >= 0.0f ? 1 : 0;
  in.playhead_x = playhead_x;
  in.sway = trail ? 1.0f : 0.0f;
  // A run keeps the material's pattern: its first bin's global index.
  in.index_offset = first + std::max(0, lk.index_offset);
  in.unit = f.w / kLeavesTrailBars;
  corva_leaves_draw(draw, &in, &st);
}

bool same_colour(const float* a, const float* b) {
  for (int c = 0; c < 4; c++)
    if (!(std::fabs(a[c] - b[c]) <= kSameColour)) return false;
  return true;
}

void draw_crystal(CorvaDraw* draw, const float* peaks, const float* colours, int count, const CorvaWaveLook& lk,
                  const Frame& f, const float* colour, const CorvaTrail* trail, float playhead_x, double time,
                  bool still) {
  if (!colours) {
    draw_leaves_run(draw, peaks, 0, count, lk, f, colour, trail, playhead_x, time, still);
    return;
  }
  for (int s = 0; s < count;) {
    int e = s + 1;
    while (e < count && same_colour(colours + 4 * e, colours + 4 * s)) e++;
    draw_leaves_run(draw, peaks, s, e - s, lk, f, colours + 4 * s, trail, playhead_x, time, still);
    s = e;
  }
}

}  // namespace

float corva__wave_light(float px, float x, float w, int bars, const float* pairs, float playhead_x) {
  float light = 0.0f;
  if (pairs && bars >= 1 && w > 0.0f) {
    const int n = std::min(bars, kTrailMaxBars);
    const float at = (float)n * (px - x) / w;
    const int bar = at > 0.0f ? (int)std::min(at, (float)(n - 1)) : 0;  // NaN lands on bar 0
    const float g = kTrailLight * pairs[2 * bar + 1];
    light = g > 0.0f ? std::min(g, kPlayheadLight) : 0.0f;
  }
  if (playhead_x >= 0.0f) {
    const float l = kPlayheadLight * (1.0f - std::fabs(px - playhead_x) / kPlayheadReach);
    if (l > light) light = std::min(kPlayheadLight, l);
  }
  return light;
}

const CorvaTrail* corva_wave_empty_trail() { return reinterpret_cast<const CorvaTrail*>(kEmptyTrail); }

void corva_wave_style(int look, CorvaWaveLook* out) {
  if (!out) return;
  *out = CorvaWaveLook{};
  out->look = look;
  switch (look) {
    case CORVA_WAVE_CRYSTAL:
      out->width_per_pitch = 1.9f, out->min_half_width = 2.0f, out->width_per_reach = 0.055f;
      out->lower_scale = 0.3333f, out->jitter = 0.15f, out->gain = 0.78f, out->floor = 0.32f, out->slope = 0.68f;
      out->motion = 1.0f;
      break;
    case CORVA_WAVE_LINES:
      out->lower_scale = 1.0f, out->gain = 1.0f, out->floor = 1.0f, out->thickness = 1.0f;
      break;
    default:
      out->width_per_pitch = 1.4f, out->min_half_width = 1.5f, out->lower_scale = 1.0f;
      out->gain = 0.78f, out->floor = 0.32f, out->slope = 0.68f;
      break;
  }
}

const char* corva_wave_look_name(int look) {
  return look == CORVA_WAVE_CRYSTAL ? "CRYSTAL" : look == CORVA_WAVE_LINES ? "LINES" : "PEAKS";
}

void corva_wave_draw_ex(CorvaDraw* draw, const float* peaks, const float* colours, int count,
                        const CorvaWaveLook* look, const CorvaTrail* trail, float x, float y, float w, float h,
                        const float* colour, float reach, float playhead_x, double time, bool still) {
  if (!draw || !peaks || !colour || count < 1 || !(w > 0.0f) || !(h > 0.0f)) return;
  CorvaWaveLook defaults;
  if (!look) {
    corva_wave_style(CORVA_WAVE_PEAKS, &defaults);
    look = &defaults;
  }
  Frame f{};
  f.x = x, f.y = y, f.w = w, f.h = h;
  f.reach = std::min(reach, h * 0.5f);
  f.pitch = w / (float)count;
  f.mid = y + h * 0.5f;
  if (look->look == CORVA_WAVE_CRYSTAL) {
    // The leaves take a reach of 0 or less as their own default.
    draw_crystal(draw, peaks, colours, count, *look, f, colour, trail, playhead_x, time, still);
    return;
  }
  if (!(f.reach > 0.0f)) f.reach = 0.0f;
  const Light lt = light_of(trail, x, w, playhead_x);
  if (look->look == CORVA_WAVE_LINES)
    draw_lines(draw, peaks, colours, count, *look, f, colour, lt);
  else
    draw_peaks(draw, peaks, colours, count, *look, f, colour, lt);
}

void corva_wave_draw(CorvaDraw* draw, const float* peaks, int count, const CorvaWaveLook* look,
                     const CorvaTrail* trail, bool still, float x, float y, float w, float h, const float* colour,
                     float reach, float playhead_x, double time) {
  corva_wave_draw_ex(draw, peaks, nullptr, count, look, trail, x, y, w, h, colour, reach, playhead_x, time, still);
}
