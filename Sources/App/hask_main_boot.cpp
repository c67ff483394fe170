// hask_main start-up and teardown: the process's one application record, hask_boot bringing each
// subsystem that exists up in a fixed order, the first-run sample session, and hask_teardown
// stopping them again with the audio stream stopped before anything its hooks use. Main thread
// only. Owns the application record (zero at load, never freed).
#include <cstdio>
#include <cstring>

#include "corva_bus.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_derive.h"
#include "hask_log.h"
#include "hask_mac.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_sdl.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] The record
// [SECTION] First-run sample
// [SECTION] Start-up
// [SECTION] Teardown

// ---------------------------------------------------------------------------------------------
// [SECTION] The record
// ---------------------------------------------------------------------------------------------

namespace {
HaskAppState g_app;

constexpr int kEngineFallBack = 1;  // another device may open when the wanted one does not
constexpr int kLinkCapacity = 4096;
constexpr const char* kFirstDay = "2026-10-05";
constexpr const char* kFirstSession = "124424";
constexpr const char* kFirstTake = "hask-124425.wav";
}  // namespace

HaskAppState* hask_app(void) { return &g_app; }

// ---------------------------------------------------------------------------------------------
// [SECTION] First-run sample
// ---------------------------------------------------------------------------------------------
// A new install starts with one session in the library. It is seeded on the very first run only:
// once first_done is set it never comes back, even when the library is emptied later.

void hask_first_run(HaskAppState* app, const char* program_dir) {
  HaskSettings& s = app->settings;
  if (s.first_done) return;
  s.first_done = 1;
  // Written at once, so the flag holds even when this run never reaches its quit.
  hask_settings_save(&s);
  // No write folder (the library's last resort refused the source tree): nowhere to seed.
  if (app->library.count > 0 || !app->library.write_dir[0]) return;
  char source[MAX_PATH + 64], day[MAX_PATH + 32], session[MAX_PATH + 48], target[MAX_PATH + 80];
  snprintf(source, sizeof source, "%s/first/%s", program_dir, kFirstTake);
  if (GetFileAttributesA(source) == INVALID_FILE_ATTRIBUTES) return;
  snprintf(day, sizeof day, "%s/%s", app->library.write_dir, kFirstDay);
  snprintf(session, sizeof session, "%s/%s", day, kFirstSession);
  snprintf(target, sizeof target, "%s/%s", session, kFirstTake);
  CreateDirectoryA(day, nullptr);
  CreateDirectoryA(session, nullptr);
  if (!CopyFileA(source, target, TRUE)) return;
  // The sample's manifest travels with it, so it reads like a session the recorder wrote.
  char manifest_from[MAX_PATH + 64], manifest_to[MAX_PATH + 80];
  snprintf(manifest_from, sizeof manifest_from, "%s/first/session.json", program_dir);
  snprintf(manifest_to, sizeof manifest_to, "%s/session.json", session);
  if (GetFileAttributesA(manifest_from) != INVALID_FILE_ATTRIBUTES) CopyFileA(manifest_from, manifest_to, TRUE);
  hask_logf("first project seeded: %s", session);
  hask_library_scan(&app->library);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Start-up
// ---------------------------------------------------------------------------------------------
// Subsystems that are not part of this build yet (the updater, the input rig, the effects bank,
// the spectrum and stage, the broadcast sender and receiver, the window with its panes, guide and
// key sheet) are left absent, as a failed optional subsystem would be.

namespace {

void program_folder(char* out, int size) {
  char exe[MAX_PATH];
  if (GetModuleFileNameA(nullptr, exe, sizeof exe) == 0) {
    snprintf(out, (size_t)size, ".");
    return;
  }
  char* slash = strrchr(exe, '/');
  if (slash) *slash = '\0';
  corva_text_cut(out, (size_t)size, slash ? exe : ".");
}

void startup_failed(int headless, const char* log_line, const char* box_text) {
  if (headless)
    hask_logf("%s", log_line);
  else
    MessageBoxA(nullptr, box_text, "hask", MB_ICONERROR);
}

}  // namespace

int hask_boot(int headless) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskAppState* app = &g_app;
  hask_logf("hask CORVA %s for linux - sound-activated recorder", kHaskVersion);
  hask_settings_load(&app->settings);
  corva_state_init(&app->state, state_changed, app);

  char program_dir[MAX_PATH];
  program_folder(program_dir, sizeof program_dir);
  hask_engine_set_rig(nullptr);

  const HaskSettings& s = app->settings;
  hask_engine_prefer_output(s.output);
  if (hask_engine_init(&app->engine, s.buffer_frames, s.device, s.exclusive, kEngineFallBack, kHaskTapeMinutes,
                       s.sample_rate) != 0) {
    startup_failed(headless, "headless: no microphone opened - quitting",
                   "hask couldn't open a microphone.\n\nPlug one in, or if another app is using yours (a DAW, a "
                   "call), close it and start hask again.");
    return 1;
  }
  if (app->engine.would_not_open[0]) toast_fmt(app, "MIC BUSY - LISTENING ON %s", app->engine.device_name);

  faders_from_settings(app);
  apply_controls(app);

  app->gate_announced = -1;
  corva_bus_open(&app->bus);
  corva_bus_listen(&app->bus, CORVA_BUS_PORT);

  hask_library_init(&app->library, s.library_dir);
  hask_library_recover(&app->library);  // takes a killed run left half-written
  hask_layers_load(&app->layers, app->library.write_dir);
  layers_changed(app);
  hask_logf("library: %s (%d hasks)", app->library.write_dir, app->library.count);
  st_mirror(app);
  st_register(app);

  // The transcriber, the session road's hooks into it, the outbox and the cuts, then every take of
  // the newest session still without words.
  hask_words_init(&app->words, s.words_cmd, s.words);
  HaskAppHooks hooks = {};
  hask_main_words_hooks(&hooks);
  hask_main_set_hooks(&hooks);
  words_catch_up(app);

  hask_first_run(app, program_dir);
  drawer_boot(app, !headless);

  if (!headless) {
    // The kit window is not part of this build.
    hask_logf("window failed");
    return 1;
  }

  app->reduce_motion = hask_mac_reduce_motion() ? 1 : 0;
  settings_sync(app);
  app->settings_saved = app->settings;

  char computer[65];
  DWORD computer_size = sizeof computer;
  if (!GetComputerNameA(computer, &computer_size)) snprintf(computer, sizeof computer, "PC");
  char link_name[96];
  snprintf(link_name, sizeof link_name, "hask \xC2\xB7 %s", computer);
  if (hask_link_start(&app->link, link_name, kLinkCapacity) == 0) {
    hask_engine_set_capture_source(&app->engine, engine_pull, &app->link);
    hask_link_input_want(&app->link, app->settings.link_input);
  }
  hask_engine_set_tap(&app->engine, engine_tap, app);
  app->sender_failed = 1;  // no broadcast sender in this build

  if (hask_engine_start(&app->engine) != 0) {
    startup_failed(headless, "headless: audio stream failed to start - quitting", "Audio stream failed to start.");
    return 1;
  }
  if (app->settings.link) {
    hask_link_set_enabled(&app->link, 1);
    if (!app->link.connected) app->settings.link = 0;
  }

  app->live_ms = SDL_GetTicks();
  app->live_frames = app->engine.frames_total.load(std::memory_order_relaxed);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Teardown
// ---------------------------------------------------------------------------------------------

void hask_teardown(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskOpenSession& os = app->open_session;
  if (os.dir[0] && os.count == 0 && app->engine.write_position.load(std::memory_order_acquire) == 0)
    hask_session_remove_if_empty(&os);

  settings_sync(app);
  hask_settings_save(&app->settings);

  hask_engine_set_lib_player(nullptr, nullptr);
  hask_layers_free(&app->layers);
  hask_derive_cancel();
  hask_words_shutdown(&app->words);

  if (app->gate_announced == 1)
    corva_bus_event(&app->bus, "hask", CORVA_BUS_GATE_PORT, "gate", CORVA_BUS_GATE_BYE, app->settings.broadcast != 0);
  corva_bus_close(&app->bus);
  ctl_close();

  // The stream stops here, so no hook runs after this point.
  hask_engine_destroy(&app->engine);
  hask_engine_set_in_add(nullptr, nullptr);
  hask_engine_set_in_fx(nullptr, nullptr);
  hask_engine_set_rig(nullptr);
  hask_link_stop(&app->link);
}
