// hask_main keys: the main window's own keys, the last receiver of the event pump — arming,
// the gate hold and latch, monitoring, the threshold and hold faders on the arrows, the doors
// (drawer, chain, OPTIONS, guide) — and the side faders they move (set, reset, written into the
// settings). Main thread only; owns nothing beyond the application record's words it changes.
#include <cmath>

#include "corva_keys.h"
#include "corva_rig_panel.h"
#include "corva_thread.h"
#include "hask_controls.h"
#include "hask_drawer.h"
#include "hask_drawer_keys.h"
#include "hask_import.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_opt.h"
#include "hask_view_guide.h"
#include "hask_view_options.h"
#include "hask_view_tape.h"
#include "hask_sdl.h"

namespace {

constexpr float kFineStep = 0.01f, kCoarseStep = 0.05f;           // hold fader per Right/Left
constexpr float kThresholdStep = 1.0f / 80, kThresholdCoarse = 5.0f / 80;  // 1 dB, 5 dB


// The trigger filter's side faders (ids 8..11): a cut frequency is 20 x 1000^v Hz over the
// fader's travel, off at its far end.
float cut_hz(float v) { return 20.0f * std::pow(1000.0f, v); }

bool shift(const SDL_Event& e) { return (e.key.keysym.mod & (KMOD_LSHIFT | KMOD_RSHIFT)) != 0; }
bool command(const SDL_Event& e) { return (e.kit.mods & CORVA_MOD_COMMAND) != 0; }

void hold_gate(HaskAppState* app, bool held) {
  app->hold = held ? 1 : 0;
  apply_controls(app);
  if (held) train(app, kTrainGateHeld);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Side faders
// ---------------------------------------------------------------------------------------------

void settings_from_faders(HaskAppState* app) {
  for (int i = 0; i < kFaderCount; ++i) {
    const HaskControl* c = &kHaskControls[i];
    hask_control_put(c, &app->settings, hask_control_from_fader(c, app->faders[i]));
  }
}

void side_put(HaskAppState* app, int id, double v) {
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  HaskSettings& s = app->settings;
  if (id >= 0 && id < kFaderCount) {
    app->faders[id] = v;
    settings_from_faders(app);
  } else if (id == 8) {
    s.hpf_hz = v < 0.02f ? 0.0f : cut_hz(v);
  } else if (id == 9) {
    s.lpf_hz = v > 0.98f ? 0.0f : cut_hz(v);
  } else if (id == 10) {
    s.peak_hz = v < 0.02f ? 0.0f : cut_hz(v);
  } else {
    s.peak_q = 0.3f + 11.7f * v;
  }
  apply_controls(app);
}

void side_reset(HaskAppState* app, int id) {
  if (id >= 0 && id < kFaderCount) {
    const HaskControl* c = &kHaskControls[id];
    side_put(app, id, hask_control_fader(c, c->def));
    return;
  }
  HaskSettings& s = app->settings;
  if (id == 8) s.hpf_hz = 0;
  if (id == 9) s.lpf_hz = 0;
  if (id == 10) s.peak_hz = 0;
  if (id == 11) s.peak_q = 2;
  apply_controls(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Keys
// ---------------------------------------------------------------------------------------------

bool main_keys(HaskAppState* app, const SDL_Event& e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (e.type == SDL_KEYUP) {
    if (e.key.keysym.sym == 'g') {
      hold_gate(app, false);
      return true;
    }
    return false;
  }
  if (e.type != SDL_KEYDOWN) return false;
  const int32_t sym = e.key.keysym.sym;
  const bool arrow = sym == SDLK_UP || sym == SDLK_DOWN || sym == SDLK_LEFT || sym == SDLK_RIGHT;
  if (e.key.repeat && !arrow) return true;  // a held key acts once; the arrows repeat

  if (command(e)) {
    if (sym == SDLK_F12) {
      app->screenshot_request = 1;
      return true;
    }
    if (sym == ',') {
      const bool open = !opt_view()->open;
      app->guide_showing = 0;
      console_set(app, false);
      opt_open(app, open);
      return true;
    }
    if (sym == 'o') {  // "Open a File to Chop…"
      import_dialog(app);
      return true;
    }
    return false;
  }
  // The library drawer, open and holding the keyboard, hears keys before the main view.
  if (app->drawer.open && app->drawer_focus && !opt_view()->open && !app->guide_showing && browser_key(app, &e.kit))
    return true;
  // A file opened for chopping has Escape (drop it) and Return (make the session) while nothing
  // else that takes those keys shows.
  if (app->imp.shown && !opt_view()->open && !app->guide_showing && !console_shows(app) &&
      !(app->drawer.open && app->drawer_focus) &&
      !corva_keysheet_is_open(&app->keysheet) && !(app->rig_panel && corva_rig_panel_is_visible(app->rig_panel))) {
    if (sym == SDLK_ESCAPE) {
      import_free(app);
      return true;
    }
    if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER) {
      import_commit(app);
      return true;
    }
  }
  // The guide pane's page and scroll keys, then (while OPTIONS shows) its rows have the arrows,
  // Return, Escape and D.
  if (guide_pane_key(app, e)) return true;
  if (opt_view()->open && !app->guide_showing && optv_key(app, &e.kit)) return true;
  if (sym == '`' && (e.kit.mods & CORVA_MOD_OPTION)) {
    console_toggle(app);
    return true;
  }
  if (sym == SDLK_ESCAPE && console_shows(app)) {
    console_set(app, false);
    return true;
  }
  switch (sym) {
    case SDLK_RIGHT:
    case SDLK_LEFT: {
      const float step = shift(e) ? kCoarseStep : kFineStep;
      side_put(app, HASK_CTL_HOLD, app->faders[HASK_CTL_HOLD] + (sym == SDLK_RIGHT ? step : -step));
      return true;
    }
    case SDLK_UP:
    case SDLK_DOWN: {
      const float step = shift(e) ? kThresholdCoarse : kThresholdStep;
      side_put(app, HASK_CTL_THRESHOLD, app->faders[HASK_CTL_THRESHOLD] + (sym == SDLK_UP ? step : -step));
      return true;
    }
    case SDLK_RETURN:
    case SDLK_KP_ENTER: transport_zero(app); return true;
    case SDLK_TAB: app->settings.hud_mode = (app->settings.hud_mode + 1) % 2; return true;
    case 'a': rig_toggle(app); return true;
    case 'b': drawer_set_open(app, !app->drawer.open); return true;
    case 'f': panel_chain(app, !app->chain_open); return true;
    case 'g': hold_gate(app, true); return true;
    case 'h': app->settings.side_hidden = !app->settings.side_hidden; return true;
    case 'l': button_action(app, 3); return true;
    case 'm': button_action(app, 4); return true;
    case 'n': button_action(app, 5); return true;
    case 'p': button_action(app, 6); return true;
    case 't': guide_show(app, 1); return true;
    case 'x': do_cull(app); return true;
    case 'y': button_action(app, 0); return true;
    case ' ': session_toggle(app); return true;
    default: return false;
  }
}
