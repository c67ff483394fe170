// hask_main_pointer: the main view's pointer — presses on the header's buttons, the bottom buttons,
// the side panel's chips and faders, the tape strip and the scope; the drags they start (faders,
// threshold and hold, the trigger filter's nodes) and the wheel over the scope. The last pointer
// receiver of the frame; main thread only.
#include <algorithm>
#include <cmath>

#include "corva_thread.h"
#include "hask_import.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_sdl.h"
#include "hask_view_options.h"
#include "hask_view_scope.h"
#include "hask_view_side.h"
#include "hask_view_tape.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Trigger filter nodes
// [SECTION] Presses
// [SECTION] Receiver

namespace {

constexpr uint32_t kSecondPressMs = 400;  // a second press within this resets (faders, nodes)
constexpr float kNodeReach = 60.0f;       // Manhattan distance that grabs a filter node

// The last press on a fader or a node, for the second-press reset.
struct SecondPress {
  // The kind is one of the HASK_DRAG_ values, so fader 2 and filter node 2 are never taken for the
  // same target.
  int32_t kind;
  int32_t id;
  uint32_t ms;
};
SecondPress g_last_press;

bool second_press(int32_t kind, int32_t id, uint32_t now) {
  // The unsigned subtraction still gives the right gap when the millisecond counter wraps past
  // zero.
  const bool again = g_last_press.kind == kind && g_last_press.id == id && now - g_last_press.ms < kSecondPressMs;
  // A match clears the record, so a third quick press counts as a first one. Presses on one fader
  // at 1000, 1300 and 1500 ms give false, true, false.
  g_last_press = again ? SecondPress{} : SecondPress{kind, id, now};
  return again;
}

bool in_rect(const HaskRect& r, float x, float y) {
  // The right and bottom edges are outside: x = 10 with w = 5 takes 10 up to, but not including,
  // 15. A rectangle of zero width or height holds no point.
  return x >= (float)r.x && y >= (float)r.y && x < (float)(r.x + r.w) && y < (float)(r.y + r.h);
}

bool g_key_held() {
  int n = 0;
  const uint8_t* keys = SDL_GetKeyboardState(&n);
  return keys && n > SDL_SCANCODE_G && keys[SDL_SCANCODE_G];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Trigger filter nodes
// ---------------------------------------------------------------------------------------------

void eq_node_positions(const HaskAppState* app, float* hx, float* hy, float* lx, float* ly, float* px, float* py) {
  const HaskSettings& s = app->settings;
  const float w = (float)app->view.scope_w;
  // Nodes travel over the scope's height less 20 at the top and 20 at the bottom. Slope 6 or Q 0.3
  // sits at the bottom of that span, slope 72 or Q 12 at the top.
  const float r = (float)(app->view.scope_h - 40);
  const float t = (float)(app->view.scope_top + 20);
  // The width covers three decades on a log scale, 20 Hz to 20 kHz, so 200 Hz lands at w / 3.
  // Below 1 Hz a filter counts as off and its node gets a fixed place instead: those of 25 Hz, 18
  // kHz and about 632 Hz, which start_eq_drag must match or the first movement would make the node
  // jump.
  auto x_of = [w](float f) { return std::log10(std::clamp(f, 20.0f, 20000.0f) / 20.0f) * w / 3.0f; };
  *hx = s.hpf_hz >= 1 ? x_of(s.hpf_hz) : 0.0969100f * w / 3.0f;
  *lx = s.lpf_hz >= 1 ? x_of(s.lpf_hz) : 2.9542425f * w / 3.0f;
  *px = s.peak_hz >= 1 ? x_of(s.peak_hz) : w / 2.0f;
  *hy = (1.0f - (float)(s.hpf_slope - 6) / 66.0f) * r + t;
  *ly = (1.0f - (float)(s.lpf_slope - 6) / 66.0f) * r + t;
  *py = (1.0f - (s.peak_q - 0.3f) / 11.7f) * r + t;
}

// The node nearest to a main-view point within reach: 1 low cut, 2 high cut, 3 middle; 0 none.
int eq_node_at(const HaskAppState* app, float x, float y) {
  float p[6];
  // The array holds x, y pairs in the order low cut, high cut, middle, so pair k belongs to node k
  // + 1.
  eq_node_positions(app, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
  int best = 0;
  float best_d = kNodeReach;
  for (int k = 0; k < 3; k++) {
    const float d = std::fabs(x - p[2 * k]) + std::fabs(y - p[2 * k + 1]);
    // A distance of exactly the reach still grabs: 40 across and 20 down make 60. On a tie the
    // later node wins, so the middle one can be picked from under a cut.
    if (d <= best_d) {
      best_d = d;
      best = k + 1;
    }
  }
  return best;
}

// Works from the values stored at the press rather than from the last motion, so rounding does not
// add up and a drag that ran into a limit comes back in step with the pointer.
void eq_drag(HaskAppState* app, float x, float y) {
  HaskSettings& s = app->settings;
  const HaskViewDrag& d = app->drag;
  // At least 1, so a scope not yet laid out cannot cause a division by zero.
  const float width = (float)std::max(1, app->view.scope_w);
  const float reach = (float)std::max(1, app->view.scope_h - 40);
  // A third of the width is one decade: from 100 Hz on a scope 900 wide, 300 to the right gives
  // 1000 Hz. The lower clamp of 20 Hz means a drag can never switch a filter off.
  const float hz = std::clamp(d.start_value * std::pow(10.0f, 3.0f * (x - d.start_x) / width), 20.0f, 20000.0f);
  // Screen y grows downward; the minus makes an upward drag raise the slope or Q.
  const float u = -(y - d.start_y) / reach;
  if (d.id == 3) {
    s.peak_hz = hz;
    s.peak_q = std::clamp(d.start_value2 + 11.7f * u, 0.3f, 12.0f);
  } else if (d.id == 1 || d.id == 2) {
    // Rounds to the nearest multiple of 6. From slope 12, a drag 20 up over a reach of 200 gives u
    // = 0.1, then 18.6, which becomes 18.
    const int slope = std::clamp(6 * (int)std::floor((66.0f * u + d.start_value2) / 6.0f + 0.5f), 6, 72);
    if (d.id == 1) {
      s.hpf_hz = hz;
      s.hpf_slope = slope;
    } else {
      s.lpf_hz = hz;
      s.lpf_slope = slope;
    }
  } else {
    return;
  }
  apply_controls(app);
  // A motion event that ends on the press point does not count as moving a node.
  if (x != d.start_x || y != d.start_y) train(app, kTrainEqMoved);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Presses
// ---------------------------------------------------------------------------------------------

namespace {

void start_eq_drag(HaskAppState* app, int node, float x, float y, uint32_t now) {
  HaskSettings& s = app->settings;
  if (second_press(HASK_DRAG_EQ, node, now)) {
    // Zero is what marks a filter as off. Slope and Q are left alone, so a later drag starts from
    // them.
    if (node == 1) s.hpf_hz = 0;
    if (node == 2) s.lpf_hz = 0;
    if (node == 3) s.peak_hz = 0;
    apply_controls(app);
    return;
  }
  // An off filter starts from where its node is shown.
  const float start_hz[3] = {s.hpf_hz >= 1 ? s.hpf_hz : 25.0f, s.lpf_hz >= 1 ? s.lpf_hz : 18000.0f,
                             s.peak_hz >= 1 ? s.peak_hz : 632.45557f};
  const float second[3] = {(float)s.hpf_slope, (float)s.lpf_slope, s.peak_q};
  // The node number must be 1 to 3, since it indexes both arrays less one; the caller drops 0
  // beforehand.
  app->drag = HaskViewDrag{HASK_DRAG_EQ, node, x, y, start_hz[node - 1], second[node - 1]};
}

// The hint chip, while more than half revealed: a training hint opens the guide on training; an
// update's notice asks for the install when an update is READY, else shows OPTIONS at its
// UPDATES row. Either way the chip goes.
bool hint_chip_press(HaskAppState* app, float x, float y) {
  if (app->view_motion.chip_reveal <= 0.5f || !in_rect(app->tape.notice_rect, x, y)) return false;
  if (app->hint_update && update_state(app, nullptr) == CORVA_UPDATE_READY) {
    update_request_install(app);
  } else if (app->hint_update) {
    opt_open(app, true);
    opt_view()->focus = OPT_UPDATES;
  } else {
    guide_show(app, 1);
  }
  app->hint_until = app->frame_ms;
  return true;
}

bool header_press(HaskAppState* app, HaskHeaderHit hit) {
  switch (hit) {
    case HASK_HDR_MARK: guide_show(app, 0); return true;
    case HASK_HDR_LIBRARY: drawer_set_open(app, !app->drawer.open); return true;
    case HASK_HDR_INPUTS: rig_toggle(app); return true;
    case HASK_HDR_CHAIN: panel_chain(app, !app->chain_open); return true;
    case HASK_HDR_SIDE: app->settings.side_hidden = !app->settings.side_hidden; return true;
    case HASK_HDR_NONE: break;
  }
  return false;
}

// Tries the targets in a fixed order and stops at the first that takes the press, so where areas
// overlap the earlier test wins. False means that nothing here wanted it.
bool left_press(HaskAppState* app, float x, float y, float window_h) {
  const uint32_t now = app->frame_ms;
  // An open console takes presses in the upper two thirds of the window, above 600 of 900, and
  // closes without passing them on. Lower presses go to the controls as usual.
  if (console_shows(app) && y < window_h * 2.0f / 3.0f) {
    console_set(app, false);
    return true;
  }
  if (in_rect(app->view_motion.settings_rect, x, y)) {
    app->guide_showing = 0;
    console_set(app, false);
    opt_open(app, true);  // lists the input devices again
    return true;
  }
  if (header_press(app, header_hit(app, (int32_t)x, (int32_t)y))) return true;
  if (hint_chip_press(app, x, y)) return true;
  // Under a file opened for chopping the buttons row holds its two buttons instead.
  switch (import_button_hit(app, x, y)) {
    case kImportMake: import_commit(app); return true;
    case kImportCancel: import_free(app); return true;
    default: break;
  }
  const int button = app->imp.shown ? -1 : button_hit(app, x, y);
  if (button >= 0) {
    button_down(app, button);
    return true;
  }
  int id = -1;
  switch (side_hit(app, x, y, &id)) {
    case HASK_SIDE_TAB: app->settings.hud_mode = id; return true;
    case HASK_SIDE_FADER:
      if (second_press(HASK_DRAG_FADER, id, now)) {
        side_reset(app, id);
      } else {
        // Only the kind and id matter for a fader drag: the fader follows the pointer's absolute
        // x, so it jumps to the press point at once and needs no start value.
        app->drag = HaskViewDrag{HASK_DRAG_FADER, id, x, y, 0, 0};
        fader_set_from_x(app, id, x);
      }
      return true;
    default: break;
  }
  const SDL_Rect& gate = app->tiny_gate;
  if (app->settings.theme == 1 && !app->imp.shown && gate.w > 0 && x >= gate.x && x < gate.x + gate.w && y >= gate.y &&
      y < gate.y + gate.h) {
    app->drag = HaskViewDrag{HASK_DRAG_TINY, 0, x, y, 0, 0};
    tiny_put(app, x);
    return true;
  }
  if (tape_press(app, x, y)) return true;
  if (scope_hit(app, x, y)) {
    if (app->settings.hud_mode == 1) {
      const int node = eq_node_at(app, x, y);
      if (node) start_eq_drag(app, node, x, y, now);
      // In this mode the scope takes the press even when no node is near, so a miss never starts a
      // threshold drag.
      return true;
    }
    app->drag = HaskViewDrag{HASK_DRAG_SCOPE, 0, x, y, (float)app->faders[HASK_FADER_HOLD], 0};
    hud_drag(app, x, y);
    return true;
  }
  return false;
}

void left_release(HaskAppState* app) {
  button_up(app, g_key_held());
  // The drag sets its value on every motion but is saved once, here. This must come before the
  // drag is cleared, or its kind would be lost.
  if (app->drag.kind == HASK_DRAG_TINY) hask_settings_save(&app->settings);
  app->drag = HaskViewDrag{};
}

// There is no hit test: once started, a drag follows the pointer outside its control until the
// release. Fader and tiny drags ignore y.
void drag_motion(HaskAppState* app, float x, float y) {
  switch (app->drag.kind) {
    case HASK_DRAG_FADER: fader_set_from_x(app, app->drag.id, x); break;
    case HASK_DRAG_SCOPE: hud_drag(app, x, y); break;
    case HASK_DRAG_EQ: eq_drag(app, x, y); break;
    case HASK_DRAG_TINY: tiny_put(app, x); break;
    default: break;
  }
}

bool wheel(HaskAppState* app, float x, float y, float steps, bool shift) {
  if (!scope_hit(app, x, y) || app->settings.hud_mode != 0) return false;
  if (shift) {
    // One wheel step moves this fader by 1/84, about 0.012; without shift the other one moves by
    // 1/48, about 0.021.
    side_put(app, HASK_FADER_SCALE, app->faders[HASK_FADER_SCALE] + steps / 84.0f);
  } else {
    side_put(app, HASK_FADER_GATE_OUT, app->faders[HASK_FADER_GATE_OUT] + steps / 48.0f);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Receiver
// ---------------------------------------------------------------------------------------------

bool main_pointer(HaskAppState* app, const SDL_Event& e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // Events arrive in window coordinates; subtracting the docks' width gives main-view x. A press
  // left of zero lies on the docks and is passed over, while a running drag may go there.
  const float docks = (float)app->view_motion.dock_total;
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN: {
      if (e.button.button != SDL_BUTTON_LEFT) return false;
      const float x = (float)e.button.x - docks;
      if (x < 0) return false;
      return left_press(app, x, (float)e.button.y, app->window.pt_h);
    }
    case SDL_MOUSEBUTTONUP:
      if (e.button.button != SDL_BUTTON_LEFT) return false;
      {
        // Read before left_release, which clears the drag. The release itself is handled either
        // way; the result only says whether a drag or the tape's gate button was active.
        const bool dragging = app->drag.kind != HASK_DRAG_NONE || app->tape.gate_button;
        left_release(app);
        return dragging;
      }
    case SDL_MOUSEMOTION:
      if (app->drag.kind == HASK_DRAG_NONE) return false;
      drag_motion(app, (float)e.motion.x - docks, (float)e.motion.y);
      return true;
    case SDL_MOUSEWHEEL: {
      float px = -1, py = -1;
      if (!corva_window_pointer(&app->window, &px, &py)) return false;
      // The fractional amount is used when there is one, else the whole steps.
      const float steps = e.wheel.preciseY != 0 ? e.wheel.preciseY : (float)e.wheel.y;
      return wheel(app, px - docks, py, steps, (SDL_GetModState() & (KMOD_LSHIFT | KMOD_RSHIFT)) != 0);
    }
    default: return false;
  }
}
