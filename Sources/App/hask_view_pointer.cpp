// hask_view_pointer: the pointer context and the key hint of the main window, over the docks
// (INPUTS and the chain drawer; the library dock's rules come with its view) and the main view.
// Main thread only.
#include "hask_view_pointer.h"

#include <algorithm>

#include "corva_guide.h"
#include "corva_hover.h"
#include "corva_keys.h"
#include "corva_menu.h"
#include "corva_pane.h"
#include "corva_rig_panel.h"
#include "corva_window.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view_side.h"
#include "hask_view_tape.h"

namespace {

constexpr float kEdge = 6.0f;        // the window's resize band
constexpr float kPaneBar = 22.0f;    // a pane's title bar
constexpr uint32_t kTint = hv_hex(0xbec1c6);
constexpr uint32_t kTintRecording = hv_hex(0xeb424d);

// The key texts of the eight buttons: LAYER, ARM (the space bar), GATE, LATCH, MON, NORM, PLAY, CULL.
constexpr const char* kButtonKeys[8] = {"Y", "\xe2\x90\xa3", "G", "L", "M", "N", "P", "X"};

// Both ranges are half-open: with x = 10 and w = 20, 10 and 29.9 are inside and 30 is not, so two
// rectangles that touch never claim the same point.
bool in(const HaskRect& r, float x, float y) {
  return r.w > 0 && r.h > 0 && x >= (float)r.x && y >= (float)r.y && x < (float)(r.x + r.w) &&
         y < (float)(r.y + r.h);
}

bool in4(float rx, float ry, float rw, float rh, float x, float y) {
  return x >= rx && y >= ry && x < rx + rw && y < ry + rh;
}

// Takes the same point twice: x, y count from the main view's left edge, while wx, wy are window
// points for the window chrome test. The tests run from specific to broad, so moving one changes
// which control wins where areas overlap.
CorvaPointerCtx main_view_context(const HaskAppState* app, float x, float y, float wx, float wy, uint32_t* tint) {
  const HaskViewLayout& v = app->view;
  const HaskHeaderHit head = header_hit(app, (int32_t)x, (int32_t)y);
  if (corva_window_chrome_hit(&app->window, wx, wy) || head != HASK_HDR_NONE) return CORVA_PTR_INTERACTIVE;
  if (y < (float)v.header_h) return CORVA_PTR_MOVE;
  if (app->view_motion.chip_reveal > 0.5f && in(app->tape.notice_rect, x, y)) return CORVA_PTR_INTERACTIVE;
  if (button_hit(app, x, y) >= 0) return CORVA_PTR_INTERACTIVE;
  // With view_h = 600 the console covers y below 400. The buttons are tested before it and stay
  // interactive there; points further down go on to the side panel tests.
  if (console_shows(app) && y < (float)v.view_h * 2.0f / 3.0f) return CORVA_PTR_IDLE;
  int id = -1;
  const HaskSideHit side = side_hit(app, x, y, &id);
  if (side == HASK_SIDE_TAB) return CORVA_PTR_INTERACTIVE;
  if (side == HASK_SIDE_FADER) return CORVA_PTR_DRAG_EW;
  // Must come before the scope and tape bands: those compare y only and would otherwise claim the
  // side panel's empty places as surface.
  if (v.side_w > 0 && x >= (float)v.side_x) return CORVA_PTR_IDLE;
  // The TINY meter: its gate bar drags the threshold.
  if (app->settings.theme == 1 && !app->imp.shown && x < (float)v.scope_w && y >= (float)v.scope_top && y < (float)v.tape_top) {
    const SDL_Rect& g = app->tiny_gate;
    const bool on_bar = in4((float)g.x, (float)g.y, (float)g.w, (float)g.h, x, y);
    // A running gate drag keeps the drag pointer when it slides off the bar, but only while it
    // stays inside the meter's area.
    return on_bar || app->drag.kind == HASK_DRAG_TINY ? CORVA_PTR_DRAG_EW : CORVA_PTR_IDLE;
  }
  const bool scope_band = y >= (float)v.scope_top && y < (float)(v.scope_top + v.scope_h);
  const bool tape_band = y >= (float)v.tape_top && y < (float)(v.tape_top + v.tape_h);
  if (scope_band || tape_band) {
    if (tint) *tint = hv_recording(app) ? kTintRecording : kTint;
    return CORVA_PTR_SURFACE;
  }
  return CORVA_PTR_IDLE;
}

// The chain drawer: its editor's rectangle is all controls; past it the kit's zones decide.
CorvaPointerCtx chain_dock_context(const HaskAppState* app, float x, float y, uint32_t* tint) {
  const CorvaFxBank& bank = app->fxbank;
  // An index outside 0..count-1 means no editor is showing, so the bank is not indexed and the
  // zones decide alone.
  if (bank.shown >= 0 && bank.shown < bank.count) {
    const float* r = bank.items[bank.shown]->rack.rect;
    if (in4(r[0], r[1], r[2], r[3], x, y)) return CORVA_PTR_INTERACTIVE;
  }
  const float s = hask_sdl_scale();
  float zone_tint[4] = {1, 1, 1, 1};
  // The editor rectangle is compared in window points, but the zones take scaled coordinates: at a
  // scale of 2, (100, 50) is looked up as (200, 100).
  const int kind = corva_hover_resolve(zone_tint, x * s, y * s);
  if (kind == CORVA_PTR_SURFACE && tint) {
    // Clamping keeps a channel within 0..255, and the added half rounds to nearest: 0.5 gives 128
    // and 1.0 gives 255.
    auto byte = [](float v) { return (uint32_t)(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    *tint = hv_rgba(byte(zone_tint[0]), byte(zone_tint[1]), byte(zone_tint[2]));
  }
  // The resolver returns a plain int, so a value outside the range from IDLE to MOVE becomes IDLE
  // instead of being cast.
  return kind >= CORVA_PTR_IDLE && kind <= CORVA_PTR_MOVE ? (CorvaPointerCtx)kind : CORVA_PTR_IDLE;
}

}  // namespace

CorvaPointerCtx pointer_context(const HaskAppState* app, float x, float y, bool focused, uint32_t* tint) {
  // Set before the first return, so every path leaves a usable tint; only surface places replace
  // it.
  if (tint) *tint = kTint;
  if (!focused) return CORVA_PTR_NATIVE;
  if (corva_guide_is_open(widgets_guide())) return CORVA_PTR_INTERACTIVE;
  const CorvaWindow& w = app->window;
  if (!w.fullscreen && !w.maximised) {
    // In a window 800 points wide the right band starts at 794. Corners are tested before sides,
    // because a corner point also satisfies a side test.
    const bool l = x < kEdge, r = x >= w.pt_w - kEdge, t = y < kEdge, b = y >= w.pt_h - kEdge;
    if ((l && t) || (b && r)) return CORVA_PTR_RESIZE_NWSE;
    if ((t && r) || (l && b)) return CORVA_PTR_RESIZE_NESW;
    if (l || r) return CORVA_PTR_DRAG_EW;
    if (t || b) return CORVA_PTR_DRAG_NS;
  }
  if (corva_keysheet_is_open(&app->keysheet)) {
    const CorvaKeySheet& k = app->keysheet;
    // While the sheet is open, points outside it are idle and nothing beneath is consulted; the
    // menu below follows the same rule.
    return in4(k.x, k.y, k.w, k.h, x, y) ? CORVA_PTR_INTERACTIVE : CORVA_PTR_IDLE;
  }
  if (corva_menu_is_open(&app->menus[0])) {
    const CorvaMenu& m = app->menus[0];
    return in4(m.panel_x, m.panel_y, m.panel_w, m.panel_h, x, y) ? CORVA_PTR_INTERACTIVE : CORVA_PTR_IDLE;
  }
  for (int i = 0; i < kPaneCount; i++) {
    const CorvaPane* p = &app->panes[i];
    if (corva_pane_hit(p, x, y)) return y < p->rect[1] + kPaneBar ? CORVA_PTR_MOVE : CORVA_PTR_INTERACTIVE;
  }
  const float docks = (float)app->view_motion.dock_total;
  const float lib = (float)app->view_motion.dock_library;
  // With a library of 200, inputs of 300 and 900 in total, x = 250 is the inputs dock, x = 600
  // goes to the chain drawer, and x = 950 is main-view x = 50.
  if (x >= lib && x < lib + (float)app->view_motion.dock_inputs) {
    const float s = hask_sdl_scale();
    if (app->rig_panel && corva_rig_panel_hit(app->rig_panel, x * s, y * s))
      return (CorvaPointerCtx)corva_rig_panel_cursor(app->rig_panel);
    return CORVA_PTR_IDLE;
  }
  if (x < docks) return chain_dock_context(app, x, y, tint);
  return main_view_context(app, x - docks, y, x, y, tint);
}

HaskKeyTarget key_target_at(const HaskAppState* app, float x, float y) {
  HaskKeyTarget found{-1, "", {}};
  for (int i = 0; i < 8; i++) {
    const HaskRect r = button_cell(&app->view, i);
    // There is no break: a later match, including the header ones below, replaces an earlier one.
    if (in(r, x, y)) found = HaskKeyTarget{i, kButtonKeys[i], r};
  }
  const HaskHeaderRects& h = app->header_rects;
  // The INPUTS door shows its key only where it opens something: with an INPUTS panel.
  if (app->rig_panel && in(h.inputs, x, y)) found = HaskKeyTarget{100, "A", h.inputs};
  if (in(h.library, x, y)) found = HaskKeyTarget{102, "B", h.library};
  if (in(h.side, x, y)) found = HaskKeyTarget{103, "H", h.side};
  if (in(h.mark, x, y)) found = HaskKeyTarget{101, "Cmd\t,", h.mark};
  return found;
}

void pointer_tick(HaskAppState* app, double now) {
  CorvaWindow* win = &app->window;
  float px = -1, py = -1;
  // Without a native window the pointer query is skipped and the point stays at -1, -1; the
  // context is then native, since the focus argument is false.
  const bool over = win->native_window && corva_window_pointer(win, &px, &py);
  uint32_t tint = kTint;
  const CorvaPointerCtx ctx = pointer_context(app, px, py, over && win->key, &tint);
  const float docks = (float)app->view_motion.dock_total;
  HaskKeyTarget t{-1, "", {}};
  // Docks and overlays can be interactive too, so the context alone is not enough to look up a
  // main-view key.
  if (ctx == CORVA_PTR_INTERACTIVE && px >= docks && !corva_keysheet_is_open(&app->keysheet))
    t = key_target_at(app, px - docks, py);
  // Runs every frame, with id -1 and empty text when there is no target. Adding docks turns the
  // rectangle back into window points: a button at 40 beside docks of 300 is passed as 340.
  corva_keyhint_step(&app->keyhint, t.id, t.id >= 100, t.keys, (float)t.rect.x + docks, (float)t.rect.y,
                     (float)t.rect.w, (float)t.rect.h, now);
  app->pointer_ctx = ctx;
  app->pointer_tint = tint;
}
