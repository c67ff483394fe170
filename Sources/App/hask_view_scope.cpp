// hask_view_scope: the main view's scope — the recent input as columns coloured by what the gate
// did, bundled into groups that stay with the material as it scrolls and handed to the kit's wave
// drawer; the chain difference, caps, take flash, threshold line with hold bar and handle, gate-out
// line and live detector; and the drag that sets threshold and hold. Main thread only; owns the
// column and group buffers (static: a steady frame allocates nothing) and the auto scale in
// app->scope.
#include "hask_view_scope.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "corva_draw.h"
#include "corva_wave.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view.h"

namespace {

// Colour slots of vis_colors.
constexpr int kSlotQuiet = 2;
constexpr int kSlotAbove = 3;
constexpr int kSlotWould = 4;
constexpr int kSlotRecording = 5;
constexpr int kSlotHighlight = 6;
constexpr int kSlotFloorGlow = 7;
constexpr int kSlotBackground = 12;
constexpr int kSlotThreshold = 13;
constexpr int kSlotGateOut = 14;
constexpr int kSlotDetector = 15;

constexpr uint32_t kLineLit = hv_hex(0xe2e5e9);  // the threshold line while the detector is over it
constexpr uint32_t kGlowOpen = hv_hex(0xeb424d);

// Render sections of the performance report this unit times itself ("view.idle", 4, belongs to
// the stage's idle picture).

constexpr float kLevelCurve = 0.35f;   // heights follow level^0.35
constexpr float kAutoHeadroom = 0.92f;  // the loudest column stays below this share of the height
constexpr float kAutoDrop = 0.35f;
constexpr float kAutoRise = 0.012f;
constexpr float kQuietFloor = 0.00001f;  // a quiet group this loud still shows 2 points
constexpr int kReachInset = 4;          // R = H - 4
constexpr int kHandle = 9;
constexpr int kDashPitch = 10, kDashLen = 6;

// The looks as the settings number them.
constexpr int kLookLines = 0, kLookLeaves = 1, kLookPeaks = 2;
// ... and the kit's number for each.
constexpr int kKitLook[3] = {CORVA_WAVE_LINES, CORVA_WAVE_CRYSTAL, CORVA_WAVE_PEAKS};

int effective_look(int32_t look) { return look == kLookLeaves || look == kLookPeaks ? look : kLookLines; }

uint32_t mix(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int sh = 0; sh < 24; sh += 8) {
    const float ca = (float)(a >> sh & 255u), cb = (float)(b >> sh & 255u);
    out |= (uint32_t)std::lround(ca + (cb - ca) * t) << sh;
  }
  return out | 0xff000000u;
}

void floats_of(uint32_t c, float alpha, float out[4]) {
  hv_floats(c, out);
  out[3] = alpha;
}

// The colour of a column's own state: recording, would-open, or over the line.
uint32_t state_colour(const HaskScopeCol& c) {
  return vis_colors[c.open ? kSlotRecording : c.would_open ? kSlotWould : kSlotAbove];
}

// Columns and groups of the frame: static so that a steady frame allocates nothing.
HaskScopeCol g_cols[kScopeColumns];
float g_heights[kScopeGroups];
float g_colours[kScopeGroups][4];
SDL_Rect g_caps[3][kScopeColumns];  // the caps' light by state: recording, would open, above the line
SDL_Rect g_diff[kScopeColumns];     // what the input chain took off each column

int32_t column_x(int32_t width, int32_t m, int32_t n) { return (int32_t)((int64_t)width * m / n); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Arithmetic
// ---------------------------------------------------------------------------------------------

float scope_display_gain(float scale_fader) { return std::pow(10.0f, (84.0f * scale_fader - 48.0f) / 20.0f); }

float scope_auto_step(float current, float peak, float gain) {
  const float loud = peak * gain;
  const float target = loud > kAutoHeadroom ? kAutoHeadroom / loud : 1.0f;
  const float a = current > 0.0f ? current : 1.0f;
  return a + (target - a) * (a > target ? kAutoDrop : kAutoRise);
}

int32_t scope_level_px(float level, float gain, int32_t reach) {
  float v = level * gain;
  v = v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN counts as 0
  return (int32_t)(std::pow(v, kLevelCurve) * (float)reach);
}

HaskScopeGrouping scope_grouping(int32_t width, int32_t n, int32_t first, int32_t wave_look, int32_t wave_px) {
  HaskScopeGrouping g{};
  g.k = 1;
  if (n <= 0 || width <= 0) return g;
  g.pitch = (float)width / (float)n;
  const int look = effective_look(wave_look);
  float d = 0;  // the narrowest a drawn group may be
  if (look == kLookLeaves)
    d = 4;
  else if (look == kLookPeaks)
    d = 6;
  else if (wave_px > 1)
    d = 2.0f * (float)std::clamp(wave_px, 1, 4);
  if (g.pitch < d) g.k = (int32_t)std::ceil(d / g.pitch);
  g.phase = (g.k + first % g.k) % g.k;
  g.base = (first - g.phase) / g.k;
  g.groups = std::min((n + g.phase + g.k - 1) / g.k, kScopeGroups);
  return g;
}

int32_t scope_representative(const HaskScopeCol* cols, int32_t from, int32_t to) {
  if (!cols || from >= to) return -1;
  int32_t best = from;
  for (int32_t m = from + 1; m < to; m++) {
    const HaskScopeCol& c = cols[m];
    const HaskScopeCol& b = cols[best];
    if ((c.open != 0) != (b.open != 0)) {
      if (c.open) best = m;
    } else if ((c.would_open != 0) != (b.would_open != 0)) {
      if (c.would_open) best = m;
    } else if (c.trigger > b.trigger) {
      best = m;
    }
  }
  return best;
}

int32_t scope_groups(const HaskScopeCol* cols, int32_t n, const HaskScopeGrouping& grouping, float gain,
                     int32_t reach, float threshold, float* heights, float (*colours)[4]) {
  const int32_t k = std::max(1, grouping.k), u = grouping.phase;
  const int32_t count = std::min(grouping.groups, kScopeGroups);
  const uint32_t quiet = mix(vis_colors[kSlotQuiet], vis_colors[kSlotHighlight], 0.6f);
  for (int32_t j = 0; j < count; j++) {
    const int32_t from = std::max(0, k * j - u), to = std::min(k * (j + 1) - u, n);
    heights[j] = 0;
    colours[j][0] = colours[j][1] = colours[j][2] = colours[j][3] = 0;
    const int32_t rep = scope_representative(cols, from, to);
    if (rep < 0) continue;
    float loudest = 0;
    for (int32_t m = from; m < to; m++) loudest = std::max(loudest, cols[m].post_peak);
    const int32_t e = scope_level_px(loudest, gain, reach);
    const HaskScopeCol& r = cols[rep];
    const bool is_quiet = !r.open && !r.would_open && !(r.trigger >= threshold);
    if (e < 1 && !(is_quiet && loudest >= kQuietFloor)) continue;
    heights[j] = reach > 0 ? (float)std::max(2, e) / (float)reach : 0.0f;
    if (is_quiet)
      floats_of(quiet, 0.55f, colours[j]);
    else
      floats_of(state_colour(r), 1.0f, colours[j]);
  }
  return count;
}

HaskScopeLines scope_lines(int32_t top, int32_t height, int32_t width, float threshold, float gain,
                           float gate_out_fader, float hold_fader) {
  HaskScopeLines l{};
  const int32_t bottom = top + height, reach = height - kReachInset;
  l.threshold_y = bottom - scope_level_px(threshold, gain, reach);
  const float h = std::clamp(hold_fader, 0.0f, 1.0f);
  l.hold_len = std::max(0, (int32_t)((float)(width - kHandle) * h));
  l.gate_out_db = 48.0f * gate_out_fader - 24.0f;
  int32_t y = bottom - scope_level_px(threshold * std::pow(10.0f, l.gate_out_db / 20.0f), gain, reach);
  // Keep the gate-out line clear of the threshold line and its hold bar.
  if (y > l.threshold_y - 2 && y <= l.threshold_y + 3) y = l.threshold_y + 3;
  if (y <= top) y = top + 1;
  l.gate_out_y = std::min(y, bottom - 2);
  return l;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

void render_scope(HaskAppState* app) {
  if (!app || !app->renderer) return;
  SDL_Renderer* ren = app->renderer;
  const int32_t W = app->view.scope_w, H = app->view.scope_h, T = app->view.scope_top;
  const int32_t B = T + H, R = H - kReachInset;
  if (W <= 0 || R <= 0) return;
  HaskEngine& engine = app->engine;
  const HaskSettings& set = app->settings;
  constexpr auto rel = std::memory_order_relaxed;

  // 1. Columns and scale.
  const int32_t have = engine.scope_count.load(std::memory_order_acquire);
  const int32_t n = have < 0 || have >= kScopeColumns ? kScopeColumns : have;
  int32_t first = 0;
  if (n > 0) hask_engine_scope_at(&engine, g_cols, n, &first);
  float peak = 0;
  for (int32_t m = 0; m < n; m++) peak = std::max(peak, g_cols[m].post_peak);
  const float G = scope_display_gain(app->faders[HASK_FADER_SCALE]);
  app->scope.auto_scale = scope_auto_step(app->scope.auto_scale, peak, G);
  const float A = app->scope.auto_scale;
  const float g = A > 0.0f ? G * A : G;
  const float threshold = engine.threshold.load(rel);
  const bool armed = engine.armed.load(rel) != 0;
  const bool gate_open = engine.gate_open_published.load(rel) != 0;
  const float detector = engine.trigger_envelope.load(rel);
  const int look = effective_look(set.wave_look);

  // 2. Background, then the stage, walls, waterfall and idle stage behind the columns.
  const int32_t bg_choice = set.vis_color[kSlotBackground];
  fill(ren, 0, T, W, H, bg_choice >= 1 && bg_choice <= 10 ? vis_colors[kSlotBackground] : hv_hex(0x000000));
  render_scope_bg(app);

  // 3. Floor washes.
  {
    const bool taking = armed && gate_open;
    const uint32_t colour = vis_colors[taking ? kSlotRecording : kSlotFloorGlow];
    const float strength = taking ? 0.06f : 0.035f;
    for (int k = 0; k < 3; k++) {
      const int32_t h = (int32_t)((app->view_motion.in_ease + 0.35f) * ((0.05f * (float)k + 0.05f) * (float)H));
      hf_add(ren, 0, B - h, W, h, colour, strength);
    }
  }

  // 4. What the chain took off: pre-chain peaks above the post-chain ones.
  const uint32_t chain_colour = mix(vis_colors[kSlotQuiet], vis_colors[kSlotHighlight], 0.5f);
  int32_t diffs = 0;
  for (int32_t m = 0; m < n; m++) {
    const int32_t x = column_x(W, m, n), w = column_x(W, m + 1, n) - x;
    if (w == 0 && m > 0) continue;
    const int32_t p = scope_level_px(g_cols[m].post_peak, g, R);
    const int32_t q = scope_level_px(g_cols[m].pre_peak, g, R);
    if (p < q && q > 1) g_diff[diffs++] = SDL_Rect{x, B - q, std::max(1, w), q - std::max(0, p)};
  }
  hf_add_rects(ren, g_diff, diffs, chain_colour, 0.22f);

  // 5-8. Groups.
  const HaskScopeGrouping grouping = scope_grouping(W, n, first, set.wave_look, set.wave_px);
  const int32_t groups = scope_groups(g_cols, n, grouping, g, R, threshold, g_heights, g_colours);

  // 9. The wave, through the kit's drawer in a pass of its own.
  CorvaDraw* draw = hask_sdl_draw(ren);
  if (draw && groups > 0) {
    CorvaWaveLook lk;
    corva_wave_style(kKitLook[look], &lk);
    lk.index_offset = std::max(0, grouping.base);
    if (look == kLookLines)
      lk.thickness = set.wave_px > 1 ? (float)std::clamp(set.wave_px, 1, 4) : std::max(1.0f, grouping.pitch);
    else
      lk.thickness = 0;
    lk.filled = set.wave_tie ? 1 : 0;
    lk.one_sided = 1;
    if (look == kLookLeaves) lk.detail = 1;
    hv_view_pass_begin(app);
    const float clip[4] = {0, (float)T, (float)W, (float)H};
    corva_draw_clip(draw, clip);
    float base[4];
    floats_of(vis_colors[kSlotQuiet], 1.0f, base);
    const float c = grouping.pitch;
    // An empty trail makes the leaves sway behind the playhead at the scope's right edge.
    const CorvaTrail* head_on = look == kLookLeaves ? corva_wave_empty_trail() : nullptr;
    corva_wave_draw_ex(draw, g_heights, &g_colours[0][0], groups, &lk, head_on, -(float)grouping.phase * c,
                       (float)(T + kReachInset), (float)(groups * grouping.k) * c, 2.0f * (float)R, base, (float)R,
                       look == kLookLeaves ? (float)W : -1.0f, mono_now(), app->reduce_motion != 0);
    corva_draw_clip(draw, nullptr);
    corva_draw_end(draw);
  }
  perf_section_close(app, PERF_R_VIEW_WAVE);

  // 10. Caps on the columns the gate cared about: the opaque caps first, then their light, one
  // batch a state colour (a cap's light reaches one point left, over a cap already drawn, as it
  // would column by column).
  const bool plain_caps = look == kLookLines && set.wave_px <= 1 && !set.wave_tie;
  int32_t lit[3] = {0, 0, 0};
  for (int32_t m = 0; m < n; m++) {
    const HaskScopeCol& col = g_cols[m];
    if (!col.open && !(col.trigger >= threshold)) continue;
    const int32_t x = column_x(W, m, n), w = column_x(W, m + 1, n) - x;
    const int32_t p = scope_level_px(col.post_peak, g, R);
    if (p <= 0 || (w == 0 && m > 0)) continue;
    const int32_t p2 = p < 3 ? 2 : p;
    if (plain_caps)
      fill(ren, x, B - p2, std::max(1, w), std::min(p2, 4),
           mix(state_colour(col), vis_colors[kSlotHighlight], col.open ? 0.35f : 0.55f));
    const int k = col.open ? 0 : col.would_open ? 1 : 2;
    g_caps[k][lit[k]++] = SDL_Rect{x - 1, B - 3 - p2, w + 1, 6};
  }
  const uint32_t cap_colour[3] = {vis_colors[kSlotRecording], vis_colors[kSlotWould], vis_colors[kSlotAbove]};
  for (int k = 0; k < 3; k++) hf_add_rects(ren, g_caps[k], lit[k], cap_colour[k], 0.18f);

  // 11. Take flash.
  const float flash = app->view_motion.flash[0];
  if (flash > 0.01f) hf_add(ren, 0, T, W, H, vis_colors[kSlotHighlight], 0.1f * flash);

  // 12. Threshold line, hold bar, handle and readout.
  const float t = app->faders[HASK_FADER_THRESHOLD], hold = app->faders[HASK_FADER_HOLD];
  const HaskScopeLines lines = scope_lines(T, H, W, threshold, g, app->faders[HASK_FADER_GATE_OUT], hold);
  const int32_t yt = lines.threshold_y, L = lines.hold_len;
  const bool dragging = app->drag.kind == HASK_DRAG_SCOPE;
  const bool over = detector >= threshold;
  if (over || dragging)
    hf_glow(ren, 0, yt, W, 1, gate_open ? kGlowOpen : vis_colors[kSlotThreshold], dragging ? 0.9f : 0.6f, 8);
  fill(ren, 0, yt, W, 1, over ? kLineLit : vis_colors[kSlotThreshold]);
  if (L > 0) fill(ren, 0, yt - 1, L, 3, kLineLit);
  if (dragging) {
    fill(ren, L, yt - 4, kHandle, kHandle, vis_colors[kSlotHighlight]);
    hf_glow(ren, L, yt - 4, kHandle, kHandle, vis_colors[kSlotHighlight], 0.9f, 10);
  } else {
    fill(ren, L, yt - 4, kHandle, kHandle, vis_colors[kSlotDetector]);
  }
  const float hold_c = std::clamp(hold, 0.0f, 1.0f);
  draw_textf(ren, 8, yt - 18 > T ? yt - 18 : T + 4, 2, vis_colors[kSlotThreshold], "%.0FDB / %.0FMS",
             (double)(80.0f * t - 80.0f), (double)(hold_c * hold_c * hold_c * 1000.0f));

  // 13. Gate-out line.
  const int32_t yo = lines.gate_out_y;
  for (int32_t x = 0; x < W; x += kDashPitch) fill(ren, x, yo, kDashLen, 1, vis_colors[kSlotGateOut]);
  draw_textf(ren, W - 112, yo + 4 < B - 10 ? yo + 4 : yo - 10, 1, vis_colors[kSlotGateOut], "GATE OUT %+.0FDB",
             (double)lines.gate_out_db);

  // 14. Live detector.
  const int32_t dh = scope_level_px(detector, g, R);
  if (dh > 0) fill(ren, W - 4, B - dh, 4, dh, vis_colors[kSlotDetector]);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pointer
// ---------------------------------------------------------------------------------------------

bool scope_hit(const HaskAppState* app, float x, float y) {
  if (!app) return false;
  const HaskViewLayout& v = app->view;
  return x >= 0 && y >= (float)v.scope_top && x < (float)v.scope_w && y < (float)(v.scope_top + v.scope_h);
}

void hud_drag(HaskAppState* app, float x, float y) {
  if (!app) return;
  const HaskViewLayout& v = app->view;
  const float reach = v.scope_h - kReachInset > 0 ? (float)(v.scope_h - kReachInset) : 1.0f;
  const float h = std::clamp(((float)(v.scope_top + v.scope_h) - y) / reach, 0.0f, 1.0f);
  // No level calibration exists in this build: it counts as 1.
  const float level = h * h / scope_display_gain(app->faders[HASK_FADER_SCALE]);
  const float db = std::max(-80.0f, 20.0f * std::log10(std::max(level, 0.0001f)));
  app->faders[HASK_FADER_THRESHOLD] = (std::min(db, 0.0f) + 80.0f) / 80.0f;
  if (v.scope_w > 0)
    app->faders[HASK_FADER_HOLD] =
        std::clamp(app->drag.start_value + (x - app->drag.start_x) / (float)v.scope_w, 0.0f, 1.0f);
  settings_from_faders(app);
  apply_controls(app);
  if (y != app->drag.start_y) train(app, kTrainLineMoved);
}
