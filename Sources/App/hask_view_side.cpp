// hask_view_side: the side panel right of the scope — the two tabs choosing the fader set, the
// fader rows with their labels, value texts, tracks and knobs — the rows' geometry and hit test
// the pointer context and the input handling share, and setting a fader from a pointer x.
// Main thread only; writes the tab rectangles into the application record and owns nothing else.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_ui.h"
#include "hask_controls.h"
#include "hask_main.h"
#include "hask_sdl.h"
#include "hask_sdl_render.h"
#include "hask_view.h"
#include "hask_view_side.h"

namespace {

constexpr int kRowsTop = 50;     // first row below the scope top
constexpr int kRowsSpare = 54;   // scope height the rows leave free
// Bounds of the row height in points. With 8 rows a scope height of 454 gives (454 - 54) / 8 = 50
// and stays; 614 gives 70 and becomes 62; 254 gives 25 and becomes 30.
constexpr int kPitchMin = 30, kPitchMax = 62;
constexpr int kRowInset = 12;    // rows stand this far in from the panel's sides
constexpr int kTabY = 6, kTabH = 30, kTabInset = 6, kTabGap = 4;

// Indexed by the shown set, so a set must be checked to be 0 or 1 before it gets here.
constexpr int kRows[2] = {8, 4};
// The -1 entries only pad the second set; loops and lookups stop at kRows and do not reach them.
constexpr int kIds[2][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, -1, -1, -1, -1}};
const char* const kFilterLabels[4] = {"HPF", "LPF", "PEAK", "Q"};
// The labels also go into the tabs' control ids, so changing a text changes the id that its button
// state is kept under.
const char* const kTabLabels[2] = {"THRES / CFG", "TRIG-EQ"};

// The width's range on the track is 0.3 to 12.0; a width of 6.15 sits at (6.15 - 0.3) / 11.7 =
// 0.5.
constexpr float kQMin = 0.3f, kQSpan = 11.7f;

// NaN fails the comparison and becomes 0, so a bad value parks the knob at the left end.
float clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// The right and bottom edges are excluded, so a point on the border of two stacked rows belongs to
// the lower one alone. An empty rectangle takes no point.
bool inside(const HaskRect& r, float x, float y) {
  return r.w > 0 && r.h > 0 && x >= (float)r.x && y >= (float)r.y && x < (float)r.x + (float)r.w &&
         y < (float)r.y + (float)r.h;
}

// Takes red from the high byte (0xRRGGBB), the reverse of the byte order the plain fills' colour
// words use.
void rgba(uint32_t hex, float alpha, float out[4]) {
  out[0] = (float)(hex >> 16 & 255u) / 255.0f;
  out[1] = (float)(hex >> 8 & 255u) / 255.0f;
  out[2] = (float)(hex & 255u) / 255.0f;
  out[3] = alpha;
}

// Seconds as "%.0FMS" below one second, else with the given format.
void seconds_text(double s, const char* format, char* out, int capacity) {
  // The format must take exactly one double. 0.125 gives "125MS"; 1.5 with "%.1FS" gives "1.5S".
  if (s < 1.0)
    snprintf(out, (size_t)capacity, "%.0FMS", s * 1000.0);
  else
    snprintf(out, (size_t)capacity, format, s);
}

void hz_text(float f, char* out, int capacity) {
  // Written as a negated test so that NaN also reads "OFF". 440 gives "440HZ" and 1200 gives
  // "1.2K".
  if (!(f >= 1.0f))
    snprintf(out, (size_t)capacity, "OFF");
  else if (f < 1000.0f)
    snprintf(out, (size_t)capacity, "%.0FHZ", (double)f);
  else
    snprintf(out, (size_t)capacity, "%.1FK", (double)f / 1000.0);
}

int dragged_fader(const HaskAppState* app) {
  return app->drag.kind == HASK_DRAG_FADER ? app->drag.id : -1;
}

// The shown set, -1 for none.
int shown_mode(const HaskAppState* app) {
  const int m = app->settings.hud_mode;
  return m == 0 || m == 1 ? m : -1;
}

// Before the 30..62 clamp: what the track's thickness follows.
int raw_pitch(const HaskAppState* app, int mode) { return (app->view.scope_h - kRowsSpare) / kRows[mode]; }

void draw_tabs(HaskAppState* app, CorvaDraw* draw, float px, float py, bool pressed, float dt, bool still) {
  // The raw setting is compared, so a value other than 0 and 1 leaves both tabs unselected.
  const int mode = app->settings.hud_mode;
  for (int tab = 0; tab < 2; tab++) {
    const HaskRect r = side_tab_rect(app, tab);
    // Kept for side_hit, which tests clicks against what was drawn and not against a fresh layout.
    app->side.tabs[tab] = r;
    const bool hovered = inside(r, px, py);
    const bool selected = mode == tab;
    const char* label = kTabLabels[tab];
    // With glyphs at hand the button gets an empty text, since the label is drawn over it below.
    // The id comes from the label in both cases, so the button's state does not depend on which
    // way the text is drawn.
    corva_button(draw, &app->ctrls, corva_ctrl_id(label, kSideTabCtrlSeed), app->glyphs ? "" : label, selected,
                 &app->button_style, (float)r.x, (float)r.y, (float)r.w, (float)r.h, dt, hovered,
                 hovered && pressed, false, still);
    if (app->glyphs) {
      float c[4];
      rgba(selected ? 0x0c0c0d : hovered ? 0xf2f2f2 : 0x7a7c80, 1.0f, c);
      corva_glyph_draw(app->glyphs, draw, kCorvaGlyphUi, label, 700, 1, (float)r.x + (float)r.w * 0.5f,
                       (float)(app->view.scope_top + 12), 13.0f, c);
    }
  }
}

// The set must be 0 or 1, as it indexes the row tables directly; render_side checks it.
void draw_rows(HaskAppState* app, CorvaDraw* draw, int mode, float px, float py, float dt, bool still) {
  static const float kTrack[4] = {0.035f, 0.038f, 0.046f, 1.0f};
  static const float kTick[4] = {0.90f, 0.92f, 0.94f, 0.18f};
  // The unclamped pitch picks the track: below 40 it is 10 thick and starts 18 below the row's
  // top, from 40 on it is 16 thick and starts 22 below. Both fit their row: 28 of 30 points, 38 of
  // 40.
  const int d = raw_pitch(app, mode);
  const float k = d < 40 ? 10.0f : 16.0f;
  const int drag = dragged_fader(app);
  for (int row = 0; row < kRows[mode]; row++) {
    const int id = kIds[mode][row];
    const HaskRect cell = side_cell(app, row);
    const float x = (float)cell.x, y = (float)cell.y, w = (float)cell.w;
    const float ty = y + 18.0f + (d > 39 ? 4.0f : 0.0f);
    const bool held = drag == id;
    // The held fader stays lit when the pointer leaves its row, and while one is held no other row
    // reacts to the pointer.
    const bool hovered = held || (drag < 0 && inside(cell, px, py));
    const CorvaCtrlSlot* s =
        corva_ctrl(&app->ctrls, (uint32_t)(kSideFaderCtrlBase + id), hovered, held, still, dt);
    const float e = s->hover, b = s->press, f = s->flash;

    float c[4];
    const char* label = side_fader_label(id);
    if (app->glyphs) {
      rgba(hovered ? 0xf2f2f2 : 0x7a7c80, 1.0f, c);
      corva_glyph_draw(app->glyphs, draw, kCorvaGlyphUi, label, 700, 0, x, y + 2.0f, 12.0f, c);
    } else {
      rgba(0x7a7c80, 1.0f, c);
      corva_pixtext(draw, label, 0, x, y + 8.0f, 1.0f, c);
    }
    char text[32];
    side_value_text(app->faders, &app->settings, id, text, (int)sizeof text);
    rgba(held ? 0xe2e5e9 : 0xf2f2f2, 1.0f, c);
    corva_pixtext(draw, text, 2, x + w, y + 8.0f, 1.0f, c);

    const float pos = side_position(app->faders, &app->settings, id);
    corva_fill_rect(draw, x, ty, w, k, kTrack);
    // The lit part's opacity is 0.4 at rest, 0.55 at full hover and 0.75 with a full flash on top.
    const float lit[4] = {0.745f, 0.757f, 0.776f, 0.4f + 0.15f * e + 0.2f * f};
    corva_fill_rect(draw, x, ty, pos * w, k, lit);
    const float m = std::max(e, f);
    // The stronger of hover and flash brightens the knob, reaching 0.90, 0.92, 0.94 at 1.
    const float knob[4] = {0.7916f + m * 0.1084f, 0.8058f + m * 0.1142f, 0.8255f + m * 0.1145f, 1.0f};
    // Pressing halves the knob: on a 16 point track it goes from 4 x 40 at press 0 to 2 x 20 at
    // press 1, centred on the value either way.
    const float kw = 2.0f * (2.0f - b), kh = (k + 4.0f) * (2.0f - b);
    corva_fill_rect(draw, x + pos * w - kw * 0.5f, ty + k * 0.5f - kh * 0.5f, kw, kh, knob);
    corva_fill_rect(draw, x + w - 1.0f, ty, 1.0f, k, kTick);
  }
}

}  // namespace

int side_row_count(int mode) { return mode == 0 || mode == 1 ? kRows[mode] : 0; }

int side_row_id(int mode, int row) {
  if (mode != 0 && mode != 1) return -1;
  return row >= 0 && row < kRows[mode] ? kIds[mode][row] : -1;
}

const char* side_fader_label(int id) {
  if (id >= 0 && id < kFaderCount) return kHaskControls[id].label;
  if (id >= kFaderCount && id < kSideFaderIds) return kFilterLabels[id - kFaderCount];
  return "";
}

const char* side_tab_label(int tab) { return tab == 0 || tab == 1 ? kTabLabels[tab] : ""; }

// The row number is not checked here; callers keep it below the set's row count.
HaskRect side_cell(const HaskAppState* app, int row) {
  if (!app) return HaskRect{};
  const int mode = shown_mode(app);
  if (mode < 0) return HaskRect{};
  int p = raw_pitch(app, mode);
  if (p > kPitchMax) p = kPitchMax;
  if (p <= kPitchMin) p = kPitchMin;
  const HaskViewLayout& v = app->view;
  return HaskRect{v.side_x + kRowInset, v.scope_top + kRowsTop + row * p, v.side_w - 2 * kRowInset, p};
}

HaskRect side_tab_rect(const HaskAppState* app, int tab) {
  if (!app || (tab != 0 && tab != 1)) return HaskRect{};
  const HaskViewLayout& v = app->view;
  // At a side width of 240 each tab is 110 wide: the first spans 6 to 116, the second 120 to 230.
  // Below 20 the width is zero or negative, which the hit test refuses.
  const int t = (v.side_w - 20) / 2;
  return HaskRect{v.side_x + kTabInset + tab * (t + kTabGap), v.scope_top + kTabY, t, kTabH};
}

float side_freq_position(float hz, float off_position) {
  if (!(hz >= 1.0f)) return off_position;
  // Three decades make up the track: 200 Hz sits at log10(10) / 3 = 0.33 and 20 kHz at 1.
  return clamp01(std::log10(std::clamp(hz, 20.0f, 20000.0f) / 20.0f) / 3.0f);
}

float side_position(const double faders[8], const HaskSettings* s, int id) {
  if (id >= 0 && id < kFaderCount) return faders ? clamp01(faders[id]) : 0.0f;
  if (!s) return 0.0f;
  switch (id) {
    case 8: return side_freq_position(s->hpf_hz, 0.0f);
    // An open high cut rests at the right end, where it would let everything through.
    case 9: return side_freq_position(s->lpf_hz, 1.0f);
    case 10: return side_freq_position(s->peak_hz, 0.0f);
    case 11: return clamp01((s->peak_q - kQMin) / kQSpan);
    default: return 0.0f;
  }
}

void side_value_text(const double faders[8], const HaskSettings* s, int id, char* out, int capacity) {
  if (!out || capacity < 1) return;
  // Terminated first, so an unknown id or missing settings leave an empty text.
  out[0] = 0;
  const size_t n = (size_t)capacity;
  if (id >= 0 && id < kFaderCount) {
    const double v = faders ? (double)faders[id] : 0.0;
    switch (id) {
      // 0.575 gives 46 - 80, shown as "-34DB".
      case HASK_FADER_THRESHOLD: snprintf(out, n, "%.0FDB", 80.0 * v - 80.0); break;
      case HASK_FADER_GATE_OUT: snprintf(out, n, "%+.0FDB", 48.0 * v - 24.0); break;
      // The times follow a cube or a square, which gives short times more of the track: at 0.5 the
      // hold reads "125MS", the pre time "500MS" and the post time "1.00S".
      case HASK_FADER_HOLD: seconds_text(v * v * v, "%.1FS", out, capacity); break;
      case HASK_FADER_PRE: seconds_text(2.0 * v * v, "%.2FS", out, capacity); break;
      case HASK_FADER_POST:
      case HASK_FADER_LOOK: seconds_text(4.0 * v * v, "%.2FS", out, capacity); break;
      case HASK_FADER_GAIN: snprintf(out, n, "%.2FX", 2.0 * v); break;
      default: {
        // A gain of -48 to +36 dB shown as a percentage: 0 gives "0.4%", and 4/7 is 0 dB, "100%".
        const double p = 100.0 * std::pow(10.0, (84.0 * v - 48.0) / 20.0);
        snprintf(out, n, p < 10.0 ? "%.1F%%" : "%.0F%%", p);
        break;
      }
    }
    return;
  }
  if (!s) return;
  switch (id) {
    case 8: hz_text(s->hpf_hz, out, capacity); break;
    case 9: hz_text(s->lpf_hz, out, capacity); break;
    case 10: hz_text(s->peak_hz, out, capacity); break;
    case 11: snprintf(out, n, "%.1F", (double)s->peak_q); break;
    default: break;
  }
}

HaskSideHit side_hit(const HaskAppState* app, float x, float y, int* out_id) {
  if (out_id) *out_id = -1;
  if (!app || app->view.side_w <= 0) return HASK_SIDE_NONE;
  for (int tab = 0; tab < 2; tab++) {
    if (inside(app->side.tabs[tab], x, y)) {
      if (out_id) *out_id = tab;
      return HASK_SIDE_TAB;
    }
  }
  // The rows take the pointer only while the panel is wide enough to show them.
  const int mode = shown_mode(app);
  if (mode < 0 || app->view.side_w < kSideDrawMinW) return HASK_SIDE_NONE;
  for (int row = 0; row < kRows[mode]; row++) {
    if (inside(side_cell(app, row), x, y)) {
      if (out_id) *out_id = kIds[mode][row];
      return HASK_SIDE_FADER;
    }
  }
  return HASK_SIDE_NONE;
}

void fader_set_from_x(HaskAppState* app, int id, float x) {
  if (!app) return;
  const int mode = shown_mode(app);
  if (mode < 0) return;
  // An id from the hidden set is ignored, so a drag cannot move a fader that is not on show.
  const bool in_set = mode == 0 ? (id >= 0 && id < kFaderCount) : (id >= kFaderCount && id < kSideFaderIds);
  if (!in_set) return;
  const HaskViewLayout& v = app->view;
  // Keeps the divisor from reaching zero or turning negative in a narrow panel.
  const int span = v.side_w < 26 ? 1 : v.side_w - 2 * kRowInset;
  const float t = (x - (float)v.side_x - (float)kRowInset) / (float)span;
  // NaN is the one value unequal to itself; it is passed on as 0.
  side_put(app, id, t == t ? t : 0.0f);
}

void render_side(HaskAppState* app) {
  if (!app) return;
  // Cleared ahead of each early return, so a hidden or narrow panel leaves no tab to click.
  app->side.tabs[0] = app->side.tabs[1] = HaskRect{};
  if (!app->renderer) return;
  SDL_Renderer* rd = app->renderer;
  const HaskViewLayout& v = app->view;
  if (v.side_w <= 0) return;
  fill(rd, v.side_x, v.scope_top, v.side_w, v.scope_h, hv_hex(0x18181a));
  CorvaDraw* draw = app->draw;
  if (v.side_w < kSideDrawMinW || !draw) return;

  const HaskViewMotion& mo = app->view_motion;
  const float px = mo.has_pointer ? mo.pointer_x : -1.0f;
  const float py = mo.has_pointer ? mo.pointer_y : -1.0f;
  const bool pressed = app->pointer_down != 0;
  const bool still = app->reduce_motion != 0;
  const float dt = mo.dt;
  // The shake offset applies only when this renderer is the one being shaken.
  const bool sh = rd == hf_shake_target;
  hask_sdl_draw_begin(draw, (float)(mo.dock_total + (sh ? hf_shake_x : 0)), (float)(sh ? hf_shake_y : 0));
  corva_ctrls_frame(&app->ctrls);
  draw_tabs(app, draw, px, py, pressed, dt, still);
  const int mode = shown_mode(app);
  if (mode >= 0) draw_rows(app, draw, mode, px, py, dt, still);
  corva_draw_end(draw);
  SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
}
