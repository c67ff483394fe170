// hask_main upkeep ticks: the live check that notices when the audio stops, the once-a-second
// settings autosave, and the gate announcements and the sibling follower on the event bus. Main
// thread only, once per frame or per pass of the headless loop.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_bus.h"
#include "corva_headless.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_controls.h"
#include "hask_log.h"
#include "hask_main.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Live check
// [SECTION] Autosave
// [SECTION] Event bus

namespace {
constexpr uint32_t kAudioDownMs = 500;
constexpr uint32_t kRecoverEveryMs = 3000;
constexpr uint32_t kLinkTickMs = 100;
constexpr float kSilentPeak = 0.000001f;
constexpr double kSilentDb = -120.0;
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Live check
// ---------------------------------------------------------------------------------------------
// The frames total is a free-running count the audio thread writes: only whether it moved
// matters, so it is read without a lock.

void live_tick(HaskAppState* app, uint32_t now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  const int64_t total = hask_engine_frames_total(&e);
  if (total == app->live_frames) {
    if (!app->audio_down && now - app->live_ms > kAudioDownMs) {
      app->audio_down = 1;
      app->recover_ms = now;
      toast(app, "AUDIO DOWN - CHECK INPUT DEVICE");
      hask_logf("audio down: no frames for 500 ms on %s", e.device_name);
    }
  } else {
    app->live_frames = total;
    app->live_ms = now;
    if (app->audio_down) {
      app->audio_down = 0;
      toast_fmt(app, "AUDIO BACK - %s%s", e.device_name, e.armed.load(std::memory_order_relaxed) ? " - LISTENING" : "");
      hask_logf("audio back on %s", e.device_name);
    }
  }
  // While down, every 3 s: another device that opens becomes the saved device; the same device
  // listed again is opened again; anything else waits for the next attempt.
  if (app->audio_down && now - app->recover_ms > kRecoverEveryMs) {
    app->recover_ms = now;
    const int result = hask_engine_fallback(&e);
    if (result == 0) {
      corva_text_cut(app->settings.device, sizeof app->settings.device, e.device_name);
      hask_settings_save(&app->settings);
      apply_controls(app);
    } else if (result == 1) {
      hask_engine_reopen(&e);
    }
  }
  bc_live_tick(app);
  if (now - app->link_tick_ms > kLinkTickMs) {
    app->link_tick_ms = now;
    hask_link_input_tick(&app->link);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Autosave
// ---------------------------------------------------------------------------------------------

void autosave_tick(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  settings_sync(app);
  if (memcmp(&app->settings, &app->settings_saved, sizeof app->settings) == 0) return;
  hask_settings_save(&app->settings);
  app->settings_saved = app->settings;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Event bus
// ---------------------------------------------------------------------------------------------

void bus_gate_tick(HaskAppState* app, uint32_t now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  constexpr auto rel = std::memory_order_relaxed;
  const bool armed = e.armed.load(rel) != 0;
  const bool open =
      !app->audio_down && (armed ? e.gate_open_published.load(rel) != 0 : e.would_open_published.load(rel) != 0);
  if (!corva_bus_gate_due(app->gate_announced, app->gate_announced_ms, open, now)) return;
  const float peak = e.input_meter.load(rel);
  const double level = peak > kSilentPeak ? 20.0 * std::log10((double)peak) : kSilentDb;
  const double pre = hask_control_from_fader(&kHaskControls[HASK_CTL_PRE], app->faders[HASK_FADER_PRE]);
  const double post = hask_control_from_fader(&kHaskControls[HASK_CTL_POST], app->faders[HASK_FADER_POST]);
  char payload[CORVA_BUS_PAYLOAD_MAX];
  if (corva_bus_gate_payload(payload, sizeof payload, open, now / 1000.0, level, armed, pre, post) > 0)
    corva_bus_event(&app->bus, "hask", CORVA_BUS_GATE_PORT, "gate", payload, app->settings.broadcast != 0);
  app->gate_announced = open ? 1 : 0;
  app->gate_announced_ms = now;
}

// The follower lapses by time alone, so the state it had at the last tick is what a change is
// measured against; reckoning "before" with this tick's clock would never see it lapse.
void mirl_remote_tick(HaskAppState* app, uint32_t now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  CorvaBusEvent ev;
  while (corva_bus_poll(&app->bus, &ev)) {
    double on = 0;
    if (!corva_bus_link_on(&ev, "mirl", "hask", &on)) continue;
    app->mirl_on = on > 0.5 ? 1 : 0;
    app->mirl_link_ms = now ? now : 1;
  }
  const bool active = corva_bus_link_active(app->mirl_on != 0, app->mirl_link_ms, now);
  if (active != (app->mirl_active != 0)) toast(app, active ? "MIRL REMOTE ON" : "MIRL REMOTE OFF");
  app->mirl_active = active ? 1 : 0;
}
