// hask_main rig glue: makes the input rig at start and hands its mixer to the engine, binds it to
// each device the engine opens, polls it once per frame (and per headless pass), carries its events
// to the log and the toasts, and flushes and destroys it at the end. Main thread only.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "corva_rig_model.h"
#include "corva_rig_store.h"
#include "corva_thread.h"
#include "hask_log.h"
#include "hask_main.h"

namespace {

constexpr double kUnixTo2001 = 978307200.0;  // seconds from 1970-01-01 to 2001-01-01, UTC
constexpr int kRigFolderBytes = 1056;

double clock_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void rig_log(void*, const char* line) { hask_logf("%s", line); }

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
        if (ev.a != 0) train(app, 10);
        break;
      default:
        break;
    }
  }
  corva_rig_status(rig, &app->rig_status);
  rig_panel_tick(app);
}

// The INPUTS panel's side of a new device and of each tick.
void rig_panel_device_changed(HaskAppState*) {}
void rig_panel_tick(HaskAppState*) {}

void rig_flush(HaskAppState* app, int wait_ms) {
  if (app->rig) corva_rig_flush(app->rig, wait_ms);
}

void rig_teardown(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hask_engine_set_rig(nullptr);
  corva_rig_destroy(app->rig);
  app->rig = nullptr;
}
