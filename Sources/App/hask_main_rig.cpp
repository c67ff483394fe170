// hask_main rig glue: makes the input rig at start and hands its mixer to the engine, binds it to
// each device the engine opens, polls it once per frame (and per headless pass), carries its events
// to the log and the toasts, and flushes and destroys it at the end. Main thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "corva_rig_model.h"
#include "corva_rig_panel.h"
#include "corva_rig_store.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_opt.h"
#include "hask_sdl_render.h"
#include "hask_view_tape.h"

namespace {

constexpr double kUnixTo2001 = 978307200.0;  // seconds from 1970-01-01 to 2001-01-01, UTC
constexpr int kRigFolderBytes = 1056;

double clock_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void rig_log(void*, const char* line) { hask_logf("%s", line); }

// The INPUTS panel's output lane.
int out_list(void* user, char (*names)[kCorvaRigPanelOutputName], int room) {
  HaskAppState* app = static_cast<HaskAppState*>(user);
  static char found[24][kHaskEngineNameBytes];
  const int n = hask_engine_outputs(&app->engine, found, std::min(room, 24));
  for (int i = 0; i < n; i++) corva_text_cut(names[i], kCorvaRigPanelOutputName, found[i]);
  return n;
}
const char* out_current_u(void* user) { return out_current(static_cast<HaskAppState*>(user)); }
uint8_t out_auto_u(void* user) { return out_auto(static_cast<HaskAppState*>(user)) ? 1 : 0; }
uint8_t out_pick(void* user, const char* name) {
  char why[64];
  return hask_remote_output(static_cast<HaskAppState*>(user), name, why, sizeof why) == 0 ? 1 : 0;
}

}  // namespace

void rig_panel_device_changed(HaskAppState* app);
void rig_panel_tick(HaskAppState* app);

void rig_boot(HaskAppState* app, const char* program_dir) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  char folder[kRigFolderBytes];
  if (corva_rig_default_dir(hask_settings_portable(), program_dir, folder, sizeof folder) != 0) folder[0] = '\0';
  CorvaRigOptions options{};
  options.app = "hask";
  options.version = kHaskVersion;
  options.folder = folder;
  options.log = rig_log;
  app->rig = corva_rig_create(&options);
  if (!app->rig) hask_logf("rig: couldn't start the input rig - inputs play as a plain stereo pair");
  app->rig_gen = hask_engine_rig_gen();
  app->rig_present = -1;
  memset(&app->rig_status, 0, sizeof app->rig_status);
  app->rig_status.hot = -1;
  hask_engine_set_rig(corva_rig_mixer(app->rig));
}

void rig_tick(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  CorvaRig* rig = app->rig;
  // Stations are looked for only while the INPUTS panel is open; the gate follows the station.
  bc_browse_tick(app, app->rig_panel && app->settings.rig_open);
  if (!rig) return;
  const int present = !app->audio_down && app->engine.running.load(std::memory_order_relaxed) != 0;
  const int gen = hask_engine_rig_gen();
  if (gen != app->rig_gen) {
    app->rig_gen = gen;
    const CorvaRigDevice* dev = hask_engine_rig_device();
    if (dev && dev->key[0])
      corva_rig_bind(rig, dev);
    else
      corva_rig_unbind(rig);
    app->rig_present = -1;
    rig_panel_device_changed(app);
  }
  if (present != app->rig_present) {
    app->rig_present = present;
    corva_rig_set_present(rig, present != 0);
  }
  corva_rig_poll(rig, clock_seconds(CLOCK_MONOTONIC), clock_seconds(CLOCK_REALTIME) - kUnixTo2001);

  CorvaRigEvent ev;
  char text[80];
  while (corva_rig_pop_event(rig, &ev)) {
    corva_rig_ascii(ev.text, text, sizeof text);
    switch (ev.kind) {
      case kCorvaRigEvSaveFailed:
        hask_logf("inputs not saved: %s", text);
        toast(app, "INPUTS NOT SAVED");
        break;
      case kCorvaRigEvChanged:
        toast_fmt(app, "INPUTS CHANGED BY %.40s", text);
        break;
      case kCorvaRigEvScene:
        if (ev.a != 0) train(app, kTrainSceneSwitched);
        break;
      default:
        break;
    }
  }
  corva_rig_status(rig, &app->rig_status);
  rig_panel_tick(app);
}

// The INPUTS panel's side of a new device: the driver settings button is not offered here.
void rig_panel_device_changed(HaskAppState* app) {
  if (app->rig_panel) corva_rig_panel_set_driver_button(app->rig_panel, false);
}

// The panel's request of this frame: the picked input, the device's settings, or closing.
void rig_panel_tick(HaskAppState* app) {
  if (!app->rig_panel) return;
  switch (corva_rig_panel_take_request(app->rig_panel)) {
    case 3: {
      CorvaRigPanelView view;
      corva_rig_panel_get_view(app->rig_panel, &view);
      app->settings.rig_sel = view.picked;
      app->settings.rig_scroll = view.scroll;
      break;
    }
    case 2:
      opt_view()->focus = OPT_DRIVER_PANEL;
      opt_activate(app);
      break;
    case 1:
      if (app->settings.rig_open) rig_toggle(app);
      break;
    default:
      break;
  }
}

void rig_panel_boot(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  app->rig_panel = nullptr;
  if (!app->draw || !app->rig) return;
  CorvaRigPanelStyle style;
  corva_rig_panel_style_default(&style);
  app->rig_panel = corva_rig_panel_create(app->draw, app->rig, &style);
  if (!app->rig_panel) {
    hask_logf("rig: no INPUTS panel (it could not be made)");
    return;
  }
  const CorvaRigPanelView view{app->settings.rig_scroll, app->settings.rig_sel};
  corva_rig_panel_set_view(app->rig_panel, &view);
  corva_rig_panel_set_driver_button(app->rig_panel, false);
  const CorvaRigPanelOutput output{out_list, out_current_u, out_auto_u, out_pick, app};
  corva_rig_panel_set_output(app->rig_panel, &output);
  if (app->settings.rig_open) {
    corva_rig_panel_open(app->rig_panel, -10.0);
    app->view_motion.ease_inputs = 1.0f;
  }
}

void rig_panel_teardown(HaskAppState* app) {
  corva_rig_panel_destroy(app->rig_panel);
  app->rig_panel = nullptr;
}

void rig_panel_settings(HaskAppState* app) {
  if (!app->rig_panel) return;
  CorvaRigPanelView view;
  corva_rig_panel_get_view(app->rig_panel, &view);
  app->settings.rig_scroll = view.scroll;
  app->settings.rig_sel = view.picked;
}

void rig_toggle(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!app->rig_panel) {
    toast(app, "INPUTS NOT AVAILABLE");
    return;
  }
  const double now = mono_now();
  const bool was_open = app->settings.rig_open != 0;
  app->settings.rig_open = was_open ? 0 : 1;
  if (was_open) {
    corva_rig_panel_close(app->rig_panel, now);
    return;
  }
  opt_open(app, false);
  app->guide_showing = 0;  // the panes follow their showing flags at the next sync
  corva_rig_panel_open(app->rig_panel, now);
  train(app, kTrainRigOpened);
}

// The panel's frame: left of the main view after the library dock, as tall as the view leaves
// above the routing box.
void rig_frame(HaskAppState* app, CorvaRigPanelFrame* out, int32_t keys) {
  *out = CorvaRigPanelFrame{};
  const HaskViewMotion& mo = app->view_motion;
  const float avail = (float)(app->view.view_h - 8 - 18 - 203);
  float w = 440.0f, h = 0.0f;
  corva_rig_panel_measure(app->rig_panel, &w, &h, avail);
  out->x = (float)mo.dock_library + 4.0f;
  out->y = 22.0f;
  out->w = w;
  out->h = h;
  out->scale = hask_sdl_scale();
  out->side = 4;
  out->now = mono_now();
  out->dt = mo.dt > 0.0f ? mo.dt : 1.0f / 60.0f;
  out->focus = (SDL_GetWindowFlags(app->native_window) & SDL_WINDOW_INPUT_FOCUS) ? 1 : 0;
  out->keys = keys;
  out->reduce_motion = app->reduce_motion ? 1 : 0;
}

// Keys go to the panel while it is open and nothing else holds them.
int32_t rig_keys(HaskAppState* app) {
  const bool taken = opt_view()->open || app->guide_showing || console_shows(app);
  return app->settings.rig_open && !taken ? 31 : 0;
}

void rig_flush(HaskAppState* app, int wait_ms) {
  if (app->rig) corva_rig_flush(app->rig, wait_ms);
}

void rig_teardown(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hask_engine_set_rig(nullptr);
  corva_rig_destroy(app->rig);
  app->rig = nullptr;
}
