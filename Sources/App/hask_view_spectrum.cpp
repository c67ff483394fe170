// hask_view_spectrum: the two pictures that take the scope area's place — the spectrum view (a
// vertical waterfall of the live spectrum, newest row at the top, with the frequency grid, the
// newest row as a line, the trigger filter's response and its three nodes, and the detector) and
// the TINY theme's gate meter (input level bar, gate bar with the threshold and gate-out marks) —
// with the filter's magnitude and the press that sets the threshold on the meter. Main thread
// only; the spectrum view's picture lives in the application record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_menu.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view.h"
#include "hask_view_bg.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Filter
// [SECTION] Spectrum view
// [SECTION] TINY meter

namespace {

constexpr int kRing = kSpectrumRows;
constexpr int kBands = kSpectrumBands;
constexpr int kRowPitch = 4;  // points per spectrum row in the view
constexpr float kShowAbove = 0.02f;
constexpr int kSlotWaterfall = 1;
constexpr int kSlotBackground = 12;

constexpr int kTinyMinHeight = 106;  // the meter's least room; below it the ground alone
constexpr int kTinyMinWidth = 72;
constexpr int kTinyBlock = 124;      // the meter's height, centred in the room
constexpr float kTinyRange = 80.0f;  // dB across the bars

constexpr uint32_t kBlue = hv_hex(0x5c9eeb);
constexpr uint32_t kBright = hv_hex(0xf6f7f9);
constexpr uint32_t kHover = hv_hex(0x2d2d2f);

bool shakes(const HaskAppState* app) { return app->renderer && app->renderer == hf_shake_target; }

// Slot 1 scaled by v, opaque, as a picture word 0xAARRGGBB.
uint32_t scaled_argb(float v) {
  const uint32_t c = vis_colors[kSlotWaterfall];
  const uint32_t r = (uint32_t)std::clamp(v * (float)(c & 255u), 0.0f, 255.0f);
  const uint32_t g = (uint32_t)std::clamp(v * (float)(c >> 8 & 255u), 0.0f, 255.0f);
  const uint32_t b = (uint32_t)std::clamp(v * (float)(c >> 16 & 255u), 0.0f, 255.0f);
  return 0xff000000u | r << 16 | g << 8 | b;
}
uint32_t scaled_rgba(float v) {
  const uint32_t p = scaled_argb(v);
  return hv_rgba(p >> 16, p >> 8, p);
}

// Columns [x0, x1) of bin b across a width W; at least one column.
void bin_columns(int b, int W, int* x0, int* x1) {
  *x0 = (int)((int64_t)b * W / kBands);
  *x1 = std::max(*x0 + 1, (int)((int64_t)(b + 1) * W / kBands));
}

// Picture row of spectrum row r: the newest rows climb toward the top of the ring.
int picture_row(int64_t r) { return kRing - 1 - (int)(r % kRing); }

// The texture path; false when there is no picture to draw with.
bool view_texture(HaskAppState* app, int n) {
  HaskFall& fall = app->spectrum_fall;
  const HaskSpectrum& sp = app->spectrum;
  const int32_t W = app->view.scope_w, T = app->view.scope_top;
  if (fall.failed) return false;
  const int made = fall_alloc(app->renderer, &fall, W, kRing, SDL_BLENDMODE_BLEND);
  if (fall.failed || !fall.texture || !fall.pixels) return false;
  const int64_t count = (int64_t)sp.count;
  const int64_t m = std::min<int64_t>(std::max(sp.filled, 0), kRing);
  if (made || fall.view_size != W) {
    fall.view_size = W;
    fall.drawn = count - m;
  }
  const int64_t from = std::max(fall.drawn, count - m);
  for (int64_t r = from; r < count; r++) {
    uint32_t* row = fall.pixels + (size_t)picture_row(r) * (size_t)W;
    memset(row, 0, sizeof(uint32_t) * (size_t)W);
    const float* values = sp.rows[r % kRing];
    for (int b = 0; b < kBands; b++) {
      const float v = values[b];
      if (!(v > kShowAbove)) continue;
      int x0, x1;
      bin_columns(b, W, &x0, &x1);
      const uint32_t colour = scaled_argb(v);
      for (int x = x0; x < x1 && x < W; x++) row[x] = colour;
    }
  }
  if (from < count) {
    // The changed rows, in at most two runs where the ring wraps.
    const int64_t k = count - from;
    const int hi = picture_row(from), lo = picture_row(count - 1);
    const size_t pitch = (size_t)W;
    if (k >= kRing) {
      const SDL_Rect all{0, 0, W, kRing};
      SDL_UpdateTexture(fall.texture, &all, fall.pixels, W * 4);
    } else if (lo <= hi) {
      const SDL_Rect a{0, lo, W, hi - lo + 1};
      SDL_UpdateTexture(fall.texture, &a, fall.pixels + (size_t)lo * pitch, W * 4);
    } else {
      const SDL_Rect a{0, 0, W, hi + 1};
      SDL_UpdateTexture(fall.texture, &a, fall.pixels, W * 4);
      const SDL_Rect b{0, lo, W, kRing - lo};
      SDL_UpdateTexture(fall.texture, &b, fall.pixels + (size_t)lo * pitch, W * 4);
    }
  }
  fall.drawn = count;

  // The n newest rows from the top down.
  if (n <= 0 || count <= 0) return true;
  const int sx = shakes(app) ? hf_shake_x : 0, sy = shakes(app) ? hf_shake_y : 0;
  const int start = picture_row(count - 1);
  const int run = std::min(n, kRing - start);
  const SDL_Rect src1{0, start, W, run}, dst1{sx, T + 2 + sy, W, kRowPitch * run};
  SDL_RenderCopy(app->renderer, fall.texture, &src1, &dst1);
  if (n > run) {
    const SDL_Rect src2{0, 0, W, n - run}, dst2{sx, T + 2 + sy + kRowPitch * run, W, kRowPitch * (n - run)};
    SDL_RenderCopy(app->renderer, fall.texture, &src2, &dst2);
  }
  return true;
}

void view_cells(HaskAppState* app, int n) {
  const HaskSpectrum& sp = app->spectrum;
  const int32_t W = app->view.scope_w, T = app->view.scope_top;
  for (int k = 0; k < n; k++) {
    const float* values = sp.rows[((int64_t)sp.count - 1 - k) % kRing];
    for (int b = 0; b < kBands; b++) {
      const float v = values[b];
      if (!(v > kShowAbove)) continue;
      int x0, x1;
      bin_columns(b, W, &x0, &x1);
      fill(app->renderer, x0, T + 2 + kRowPitch * k, std::max(1, x1 - x0), kRowPitch, scaled_rgba(v));
    }
  }
}

void set_draw_colour(SDL_Renderer* ren, uint32_t c) {
  SDL_SetRenderDrawColor(ren, (uint8_t)(c & 255u), (uint8_t)(c >> 8 & 255u), (uint8_t)(c >> 16 & 255u), 255);
}

// The filter curve's y at x for a view at top T, height H and width W.
int curve_y(const HaskAppState* app, int x, int W, int T, int H) {
  const float f = 20.0f * std::pow(1000.0f, std::clamp((float)x / (float)W, 0.0f, 1.0f));
  const float db = 20.0f * std::log10(std::max(filter_mag(app, f), 0.0001f));
  const float c = std::clamp((db + 48.0f) / 48.0f, 0.0f, 1.0f);
  return T + (int)((float)(H - 16) * (1.0f - c) + 8.0f);
}

float db_of(float level) { return level > 0.0001f ? 20.0f * std::log10(level) : -80.0f; }
float share(float x) { return std::clamp(x / kTinyRange, 0.0f, 1.0f); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Filter
// ---------------------------------------------------------------------------------------------

float filter_mag_of(const HaskSettings& s, float hz) {
  if (!(hz > 0.0f)) return 0.0f;
  auto order = [](int32_t slope) { return slope < 6 ? 1 : slope / 6; };
  double mag = 1.0;
  const double f = hz;
  if (s.hpf_hz >= 1.0f) {
    const double x = f / s.hpf_hz;
    mag *= std::pow(x / std::sqrt(x * x + 1.0), order(s.hpf_slope));
  }
  if (s.lpf_hz >= 1.0f) {
    const double x = f / s.lpf_hz;
    mag *= std::pow(1.0 / std::sqrt(x * x + 1.0), order(s.lpf_slope));
  }
  if (s.peak_hz >= 1.0f) {
    const double d = f / s.peak_hz - s.peak_hz / f, q = s.peak_q;
    mag *= 1.0 / std::sqrt(q * q * d * d + 1.0);
  }
  return (float)mag;
}

float filter_mag(const HaskAppState* app, float hz) { return app ? filter_mag_of(app->settings, hz) : 0.0f; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Spectrum view
// ---------------------------------------------------------------------------------------------

void render_spectrum_view(HaskAppState* app) {
  if (!app || !app->renderer) return;
  SDL_Renderer* ren = app->renderer;
  const HaskSpectrum& sp = app->spectrum;
  const HaskSettings& set = app->settings;
  const int32_t W = app->view.scope_w, H = app->view.scope_h, T = app->view.scope_top, B = T + H;
  if (W <= 0 || H <= 0) return;

  // 1-3. Ground and the waterfall of rows, newest at the top.
  fill(ren, 0, T, W, H, vis_colors[kSlotBackground]);
  const int n = spectrum_view_rows(sp.filled, H);
  if (sp.count > 0 && sp.filled > 0 && !view_texture(app, n)) view_cells(app, n);

  // 4. Frequency grid.
  static const float kGridHz[8] = {50, 100, 200, 500, 1000, 2000, 5000, 10000};
  static const char* const kGridLabel[8] = {"50", "100", "200", "500", "1K", "2K", "5K", "10K"};
  for (int k = 0; k < 8; k++) {
    const int x = (int)(std::log10(kGridHz[k] / 20.0f) * (float)W / 3.0f);
    fill(ren, x, T, 1, H, hv::kInk);
    draw_text(ren, x + 3, B - 12, 1, hv::kDim, kGridLabel[k]);
  }

  // 5. The newest row as a line, and the levels.
  const float* newest = hask_spectrum_newest(&sp);
  if (sp.filled > 0 && newest) {
    set_draw_colour(ren, kBlue);
    auto y_of = [&](float v) { return T + 4 + (int)((1.0f - v) * (float)(H - 8)); };
    for (int l = 0; l + 1 < kBands; l++)
      SDL_RenderDrawLine(ren, (int)((int64_t)l * W / kBands), y_of(newest[l]), (int)((int64_t)(l + 1) * W / kBands),
                         y_of(newest[l + 1]));
    draw_textf(ren, W - 190, T + 6, 2, hv::kDim, "CEIL %.0F FLR %.0F", (double)sp.level_db, (double)sp.floor_db);
  }

  // 6. The trigger filter's response.
  if (W > 1) {
    set_draw_colour(ren, hv::kSilver);
    int prev = curve_y(app, 0, W, T, H);
    for (int x = 1; x < W; x += 4) {
      const int y = curve_y(app, x, W, T, H);
      SDL_RenderDrawLine(ren, x - 4, prev, x, y);
      prev = y;
    }
  }

  // 7. Detector.
  const float A = app->scope.auto_scale > 0.0f ? app->scope.auto_scale : 1.0f;
  const float det = app->engine.trigger_envelope.load(std::memory_order_relaxed);
  float lv = det * std::pow(10.0f, (84.0f * app->faders[HASK_FADER_SCALE] - 48.0f) / 20.0f) * A;
  lv = lv > 0.0f ? std::min(lv, 1.0f) : 0.0f;  // NaN counts as 0
  const int dh = (int)((float)(H - 4) * std::pow(lv, 0.35f));
  if (dh > 0) fill(ren, W - 4, B - dh, 4, dh, kBlue);

  // 8. Nodes.
  float hx, hy, lx, ly, px, py;
  eq_node_positions(app, &hx, &hy, &lx, &ly, &px, &py);
  auto node = [&](float x, float y, uint32_t colour) { fill(ren, (int)x - 5, (int)y - 5, 10, 10, colour); };
  node(hx, hy, set.hpf_hz >= 1.0f ? hv::kPale : hv::kDim);
  node(lx, ly, set.lpf_hz >= 1.0f ? hv::kPale : hv::kDim);
  node(px, py, set.peak_hz >= 1.0f ? kBright : hv::kDim);
  draw_textf(ren, (int)hx - 12, (int)hy + 9, 1, hv::kPale, "HPF %d", set.hpf_slope);
  draw_textf(ren, (int)lx - 12, (int)ly + 9, 1, hv::kPale, "LPF %d", set.lpf_slope);
  draw_textf(ren, (int)px - 12, (int)py + 9, 1, kBright, "PK Q%.1F", (double)set.peak_q);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] TINY meter
// ---------------------------------------------------------------------------------------------

void render_tiny(HaskAppState* app) {
  if (!app) return;
  app->tiny_gate = SDL_Rect{};
  SDL_Renderer* ren = app->renderer;
  const int32_t W = app->view.scope_w, T = app->view.scope_top, Hp = app->view.tape_top - T;
  if (!ren || W <= 0 || Hp <= 0) return;
  fill(ren, 0, T, W, Hp, hv::kInk);
  if (Hp < kTinyMinHeight || W < kTinyMinWidth) return;

  constexpr auto rel = std::memory_order_relaxed;
  const HaskEngine& e = app->engine;
  const int y0 = T + 8 + (Hp - kTinyBlock) / 2;
  const float L = db_of(e.input_meter.load(rel));
  const float det = e.trigger_envelope.load(rel);
  const float D = det > 0.0001f ? 20.0f * std::log10(det) + 80.0f : 0.0f;
  const float t = 80.0f * app->faders[HASK_FADER_THRESHOLD] - 80.0f;
  const float g = 48.0f * app->faders[HASK_FADER_GATE_OUT] - 24.0f + t;
  const bool armed = e.armed.load(rel) != 0, open = e.gate_open_published.load(rel) != 0;
  const bool would = e.would_open_published.load(rel) != 0;

  // 1. The gate bar, kept for the pointer.
  const SDL_Rect gate{16, y0 + 76, W - 32, 28};
  app->tiny_gate = gate;
  const HaskViewMotion& mo = app->view_motion;
  const bool pointer_on = mo.has_pointer && mo.pointer_x >= (float)gate.x && mo.pointer_x < (float)(gate.x + gate.w) &&
                          mo.pointer_y >= (float)gate.y && mo.pointer_y < (float)(gate.y + gate.h);
  const bool hovered = app->drag.kind == HASK_DRAG_TINY || (pointer_on && !corva_menu_is_open(&app->menus[0]));

  // 2. Input level. The meter's texts are all at pixel scale 1: the state word starts 48 points
  // after "GATE", which a larger scale would run into.
  draw_text(ren, 16, y0 - 2, 1, hv::kDim, "IN");
  draw_textf(ren, W - 76, y0 - 2, 1, hv::kText, "%6.1FDB", (double)L);
  fill(ren, 16, y0 + 14, W - 32, 28, hv::kPlate);
  const int lw = (int)((float)(W - 32) * share(L + 80.0f));
  if (lw > 0) fill(ren, 16, y0 + 14, lw, 28, L > -0.5f ? hv::kRed : hv::kText);

  // 3. The gate's state.
  const char* word = "SHUT";
  uint32_t state = hv::kDim;
  if (armed && open) {
    word = "OPEN";
    state = hv::kRed;
  } else if (open || would) {
    word = "WOULD OPEN";
    state = hv::kSilver;
  }
  draw_text(ren, 16, y0 + 60, 1, hovered ? hv::kText : hv::kDim, "GATE");
  draw_text(ren, 64, y0 + 60, 1, state, word);
  draw_textf(ren, W - 76, y0 + 60, 1, hv::kSilver, "%6.1FDB", (double)t);

  // 4. Gate bar: detector, gate-out and threshold marks.
  fill(ren, gate.x, gate.y, gate.w, gate.h, hovered ? kHover : hv::kPlate);
  const int dw = (int)((float)gate.w * share(D));
  if (dw > 0) fill(ren, gate.x, gate.y, dw, gate.h, state);
  fill(ren, gate.x + (int)((float)gate.w * share(g + 80.0f)), gate.y, 1, gate.h, kBlue);
  fill(ren, gate.x + (int)((float)gate.w * share(t + 80.0f)) - 1, gate.y - 4, 3, gate.h + 8, hv::kSilver);

  // 5. Scale.
  static const int kMarks[4] = {-60, -40, -20, 0};
  for (int db : kMarks) {
    const int x = 16 + (int)((float)(W - 32) * share((float)db + 80.0f));
    fill(ren, x, y0 + 106, 1, 4, hv::kDim);
    draw_textf(ren, db == 0 ? x - 3 : x - 9, y0 + 112, 1, hv::kDim, "%d", db);
  }
}

void tiny_put(HaskAppState* app, float x) {
  if (!app) return;
  const SDL_Rect& g = app->tiny_gate;
  float db = g.w > 0 ? (x - (float)g.x) / (float)g.w * kTinyRange - kTinyRange : -34.0f;
  db = std::max(db, -80.0f);
  app->faders[HASK_FADER_THRESHOLD] = (std::min(db, 0.0f) + 80.0f) / 80.0f;
  settings_from_faders(app);
  apply_controls(app);
}
