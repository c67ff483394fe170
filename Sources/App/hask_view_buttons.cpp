// hask_view_buttons: the row of eight buttons under the tape strip (LAYER, ARM, GATE, LATCH, MON,
// NORM, PLAY, CULL) — their cells, how each shows for the application's state, their drawing with
// the press and hover motion of the visual tick, and what a press on them does. Main thread only;
// owns nothing beyond the tape state's GATE-button word.
#include <algorithm>
#include <cmath>

#include "corva_text.h"
#include "corva_thread.h"
#include "hask_main.h"
#include "hask_sdl.h"
#include "hask_sdl_render.h"
#include "hask_view.h"
#include "hask_view_tape.h"

using namespace hv;

namespace {

// Taken off both sides of a cell, so neighbouring buttons stand 8 points apart.
constexpr int kButtonInset = 4;
// These indices must match the case numbers in button_look, because drawing and presses both go by
// the same index.
constexpr int kGate = 2, kArm = 1, kLatch = 3;




// Lit follows from the fill alone: any colour but kPlate counts as on and gets the glow in
// render_buttons. The pressed flag is left for the caller to set.
void set_look(HaskButtonLook& b, const char* label, uint32_t fill, uint32_t text) {
  corva_text_cut(b.label, sizeof b.label, label);
  b.fill = fill;
  b.text = text;
  b.lit = fill != kPlate;
}

}  // namespace

// The row is cut into equal whole-point pitches, and the division's remainder stays empty at the
// right. With eight buttons and view_w 1000 the pitch is 125, so button 1 starts at 129 and is 117
// wide. A pitch of 8 or less gives width 0, which hit testing and drawing both skip. A null view
// or a bad index gives an empty rectangle.
HaskRect button_cell(const HaskViewLayout* view, int index) {
  if (!view || index < 0 || index >= kTapeButtons) return HaskRect{};
  const int32_t pitch = view->view_w / kTapeButtons;
  return HaskRect{kButtonInset + index * pitch, view->buttons_top, std::max(0, pitch - 2 * kButtonInset),
                  view->buttons_h};
}

// Tests the resting cells, not the scaled ones being drawn, so the press motion can't move a
// button out from under the pointer. Right and bottom edges are exclusive, and the gaps between
// buttons return -1.
int button_hit(const HaskAppState* app, float x, float y) {
  if (!app) return -1;
  for (int i = 0; i < kTapeButtons; i++) {
    const HaskRect r = button_cell(&app->view, i);
    if (r.w > 0 && r.h > 0 && x >= (float)r.x && x < (float)(r.x + r.w) && y >= (float)r.y && y < (float)(r.y + r.h))
      return i;
  }
  return -1;
}

void layer_label(char* out, int size, bool building, int stacked) {
  if (!out || size < 1) return;
  if (building)
    corva_text_cut(out, (size_t)size, "LAYERING");
  else if (stacked >= 1)
    corva_text_printf(out, (size_t)size, "LAYER +%d", stacked);
  else
    corva_text_cut(out, (size_t)size, "LAYER");
}

// Derives the whole look from current state at each call and stores nothing. The engine's atomics
// are loaded one by one with relaxed order, so they needn't belong to the same instant; they only
// choose labels and colours here.
HaskButtonLook button_look(const HaskAppState* app, int index) {
  HaskButtonLook b{};
  if (!app) return b;
  const HaskEngine& e = app->engine;
  const bool armed = e.armed.load(std::memory_order_relaxed) != 0;
  const bool open = e.gate_open_published.load(std::memory_order_relaxed) != 0;
  switch (index) {
    case 0:
      if (app->settings.layer) {
        char label[24];
        layer_label(label, sizeof label, app->lay.pending != nullptr, app->lay.stacked);
        set_look(b, label, kSilver, kInk);
      } else {
        set_look(b, "LAYER", kPlate, kText);
      }
      break;
    case 1:
      if (armed)
        set_look(b, "STOP", open ? kRed : kOrange, kInk);
      else
        set_look(b, "ARM", kPlate, kOrange);
      break;
    case 2:
      if (open)
        set_look(b, "GATE", kRed, kWhite);
      else
        set_look(b, "GATE", kPlate, kRed);
      // The fill tells whether the gate is open, the bevel whether it is held, so the two can
      // differ.
      b.pressed = app->hold != 0;
      break;
    case 3:
      if (app->latch)
        set_look(b, "LATCH", kRed, kWhite);
      else
        set_look(b, "LATCH", kPlate, kRed);
      b.pressed = app->latch != 0;
      break;
    case 4:
      set_look(b, "MON", app->settings.monitor ? kSilver : kPlate, app->settings.monitor ? kInk : kText);
      break;
    case 5:
      set_look(b, "NORM", app->settings.normalize_monitor ? kSilver : kPlate,
               app->settings.normalize_monitor ? kInk : kText);
      break;
    case 6:
      if (e.play.load(std::memory_order_relaxed))
        set_look(b, "STOP", kPale, kInk);
      else
        set_look(b, "PLAY", kPlate, e.write_position.load(std::memory_order_relaxed) > 0 ? kPale : kDim);
      break;
    case 7: set_look(b, "CULL", kPlate, e.takes.load(std::memory_order_relaxed) > 0 ? kOrange : kDim); break;
    default: break;
  }
  return b;
}

void button_down(HaskAppState* app, int index) {
  if (!app || index < 0 || index >= kTapeButtons) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  button_action(app, index);  // GATE: the press animation only; the gate is held here
  if (index != kGate) return;
  // Marks the hold as coming from this button; without it button_up would return early and the
  // gate would stay held.
  app->tape.gate_button = 1;
  app->hold = 1;
  apply_controls(app);
  train(app, kTrainGateHeld);
}

// Takes no index: a release anywhere ends a GATE press, and after a press on another button it
// does nothing.
void button_up(HaskAppState* app, bool g_key_down) {
  if (!app || !app->tape.gate_button) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  app->tape.gate_button = 0;
  // The key still holds the gate, so only the button's claim is dropped and hold stays set.
  if (g_key_down) return;
  app->hold = 0;
  apply_controls(app);
}

void render_buttons(HaskAppState* app) {
  if (!app || !app->renderer) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (app->imp.shown) {  // a file opened for chopping has its own two buttons
    render_import_buttons(app);
    return;
  }
  SDL_Renderer* rd = app->renderer;
  const HaskViewMotion& mo = app->view_motion;
  const bool hot = hv_recording(app);
  for (int i = 0; i < kTapeButtons; i++) {
    const HaskRect cell = button_cell(&app->view, i);
    if (cell.w <= 0 || cell.h <= 0) continue;
    // The press follower rests at 0; a press pushes it below and it springs back.
    const float s = std::clamp(mo.button_damp[i].pos, 0.5f, 1.5f);
    // Scales about the cell's centre: a 117 wide cell at 0.9 becomes 105 wide and moves 6 right.
    const int32_t w = (int32_t)((float)cell.w * s), h = (int32_t)((float)cell.h * s);
    const int32_t x = cell.x + (cell.w - w) / 2, y = cell.y + (cell.h - h) / 2;
    const HaskButtonLook b = button_look(app, i);
    const float e = mo.button_ease[i];

    if (b.lit) {
      float strength = 0.35f;
      if (i == kArm && hot) strength = hv_armed_pulse(app) * 0.8f + 0.35f;
      hf_glow(rd, x, y, w, h, b.fill, strength, 10);
    }
    fill(rd, x, y, w, h, b.fill);

    if (i == kGate || i == kLatch) {
      // Light above and dark below makes the button look raised; swapping them makes it look
      // pushed in. Both are translucent, hence the blend mode around these fills.
      const uint32_t light = hv_rgba(255, 255, 255, 56), shade = hv_rgba(0, 0, 0, 140);
      const uint32_t top = b.pressed ? shade : light, bottom = b.pressed ? light : shade;
      SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_BLEND);
      fill(rd, x, y, w, 3, top);
      fill(rd, x, y, 3, h, top);
      fill(rd, x, y + h - 3, w, 3, bottom);
      fill(rd, x + w - 3, y, 3, h, bottom);
      SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
    }

    if (e > 0.01f) {
      const uint32_t toward = b.lit ? kWhite : kSilver;
      hf_add(rd, x, y, w, h, toward, 0.1f * e);
      fill(rd, x, y + h - 2, w, 2, hv_lerp(b.fill, toward, std::min(1.0f, e)));
    }

    // The label drops one point while pressed, following the bevel.
    btext(app, (float)x + (float)w * 0.5f, (float)(y + (h - 22) / 2 + (b.pressed ? 1 : 0)), 700, b.text, b.label, 16,
          1);
  }
}
