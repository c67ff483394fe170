// hask_main headless loop and quit rule: headless mode's main loop at 60 Hz until a console
// signal or a remote quit, the writing of every take before the end, and the quit rule the modes
// with a window use. Main thread only. Owns nothing beyond the application record's quit words.
#include <cstdio>

#include "corva_headless.h"
#include "hask_compat.h"
#include "hask_derive.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_sdl.h"

namespace {

constexpr double kHeadlessHz = 60.0;
constexpr uint32_t kOnceASecondMs = 1000;

const char* plural_s(int n) { return n == 1 ? "" : "s"; }
const char* plural_upper(int n) { return n == 1 ? "" : "S"; }

int unwritten(const HaskAppState* app) { return app->take_count - app->open_session.count; }

}  // namespace

void hask_main_request_quit(void) { hask_app()->quit_requested = 1; }

int hask_main_headless(int, char**) {
  hask_compat_init();
  // The console handlers go in before start-up: a signal that arrives while the engine comes up
  // then ends the run through the loop's orderly end instead of killing it half-started.
  corva_headless_console();
  HaskAppState* app = hask_app();
  if (hask_boot(1) != 0) return 1;
  hask_logf("headless: no window - corva_ctl on port %d", kHaskRemotePort);
  return hask_headless_run(app);
}

int hask_headless_run(HaskAppState* app) {
  uint32_t last_second = 0;
  while (!app->quit_requested && corva_headless_wait(kHeadlessHz)) {
    const uint32_t now = SDL_GetTicks();
    drain_takes(app);
    spill_tick(app);
    live_tick(app, now);
    bus_gate_tick(app, now);
    mirl_remote_tick(app, now);
    ctl_tick(app);
    der_tick(app);
    if (now - last_second >= kOnceASecondMs) {
      autosave_tick(app);
      last_second = now;
    }
  }
  hask_logf("headless: quitting");

  hask_derive_cancel();
  if (app->engine.armed.load(std::memory_order_relaxed)) {
    session_end(app);
  } else if (unwritten(app) > 0) {
    app->disk_blocked = 0;
    spill_tick(app);
  }
  const int left = unwritten(app);
  if (left > 0) hask_logf("headless quit: %d take%s not on disk", left, plural_s(left));

  app->quit_requested = 1;
  hask_teardown(app);
  return 0;
}

int hask_quit_ready(HaskAppState* app) {
  HaskEngine& e = app->engine;
  constexpr auto rel = std::memory_order_relaxed;
  const bool armed = e.armed.load(rel) != 0;
  const int pending = unwritten(app) + (armed && e.gate_open_published.load(rel) ? 1 : 0);
  // The modes with a window draw one frame here so the toast is seen before the writing starts.
  if (armed) {
    toast_fmt(app, "SAVING %d TAKE%s...", pending, plural_upper(pending));
    session_end(app);
  } else if (unwritten(app) > 0) {
    toast_fmt(app, "SAVING %d TAKE%s...", pending, plural_upper(pending));
    app->disk_blocked = 0;
    spill_tick(app);
  }
  const int unsaved = unwritten(app);
  if (unsaved > 0 && !app->quit_refused) {
    app->quit_refused = 1;
    app->quit_requested = 0;
    toast_fmt(app, "%d TAKE%s NOT SAVED - DISK ERROR - QUIT AGAIN TO DISCARD", unsaved, plural_upper(unsaved));
    hask_logf("quit refused: %d take%s not on disk", unsaved, plural_s(unsaved));
    return 0;
  }
  if (unsaved > 0) hask_logf("quit: %d take%s discarded (disk error, second quit)", unsaved, plural_s(unsaved));
  return 1;
}
