// hask_main start-up and teardown: the process's one application record, hask_boot bringing each
// subsystem that exists up in a fixed order, the first-run sample session, and hask_teardown
// stopping them again with the audio stream stopped before anything its hooks use. Main thread
// only. Owns the application record (zero at load, never freed).
#include <cstdio>
#include <cstring>

#include "corva_bus.h"
#include "corva_draw.h"
#include "corva_gem.h"
#include "corva_glyph.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_derive.h"
#include "hask_log.h"
#include "hask_drawer_ui.h"
#include "hask_import.h"
#include "hask_mac.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_sdl.h"
#include "hask_sdl_render.h"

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
int g_snapshot = 0;  // set by hask_main_boot before start-up
}  // namespace

HaskAppState* hask_app(void) { return &g_app; }

CorvaWindow* hask_main_window(void) { return &g_app.window; }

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
// Subsystems that are not part of this build (the updater) are left absent, as a failed optional
// subsystem would be.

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

// What a run that could not listen says last, so that the way out is beside the exit.
constexpr const char* kNoInputHint =
    "audio: no input - plug in a microphone, or set PENNFOLD_AUDIO_FILE to a WAV file to record from it without "
    "a sound card";

// Headless and snapshot runs have no one to show a box to: their failures go to the log, which
// also reaches the standard error stream, with the hint (may be null) of what to do about it.
void startup_failed(int headless, const char* why, const char* hint, const char* box_text) {
  if (headless || g_snapshot) {
    hask_logf("%s: %s - quitting", headless ? "headless" : "snapshot", why);
    if (hint) hask_logf("%s", hint);
  } else {
    MessageBoxA(nullptr, box_text, "hask", MB_ICONERROR);
  }
}

// The application's palette (0..255 each) and the window style's colours taken from it.
constexpr float kP1[3] = {12, 12, 13}, kP2[3] = {24, 24, 26}, kP3[3] = {56.5f, 57.25f, 59.25f}, kP4[3] = {62, 63, 66},
                kP5[3] = {65.5f, 66.25f, 69}, kP6[3] = {122, 124, 128}, kP7[3] = {190, 193, 198},
                kP8[3] = {226, 229, 233}, kP9[3] = {242, 242, 242}, kP10[3] = {235, 66, 77};

void put_colour(float* slot, const float* rgb) {
  for (int i = 0; i < 3; ++i) slot[i] = rgb[i] / 255.0f;
  slot[3] = 1;
}

// Each style starts as the kit's default; the palette then goes into its slots in order.
template <size_t N>
void put_colours(float* const (&slots)[N], const float* const (&colours)[N]) {
  for (size_t i = 0; i < N; ++i) put_colour(slots[i], colours[i]);
}

void window_style(CorvaWindowStyle* style) {
  corva_window_style_default(style);
  put_colours({style->frame_dim, style->frame_lit, style->icon, style->icon_hot, style->hover, style->close_hover},
              {kP5, kP7, kP6, kP1, kP7, kP10});
}

// The saved frame when it is of a usable size (its top-left y turned into the bottom-left origin
// the window expects), else the default; maximised as saved either way.
CorvaWindowPlacement saved_placement(const HaskSettings& s) {
  CorvaWindowPlacement p = {0, 0, 960, 540, s.win_max != 0, false};
  if (s.win_w >= 800 && s.win_w <= 8192 && s.win_h >= 480 && s.win_h <= 8192) {
    p = {s.win_x, hask_mac_flip_y(s.win_y, s.win_h), s.win_w, s.win_h, s.win_max != 0, true};
  }
  return p;
}

// The window (or the offscreen frame of a snapshot), its drawer, renderer and text, the SDL-style
// layer on it, and in window mode the stall watchdog. 0, or 1 (logged) when it can't be had.
int boot_window(HaskAppState* app, int snapshot, const char* program_dir) {
  char why[256] = "";
  bool made = false;
  if (snapshot) {
    made = corva_window_create_offscreen(&app->window, kHaskSnapshotWidth, kHaskSnapshotHeight, kHaskSnapshotScale,
                                         why, sizeof why);
  } else {
    // The saved frame's y is top-down; the screen's height turns it around.
    SDL_Rect screen;
    if (hask_sdl_video_init() && SDL_GetDisplayBounds(0, &screen) == 0) hask_mac_set_screen_height(screen.h);
    const CorvaWindowPlacement place = saved_placement(app->settings);
    made = corva_window_create(&app->window, kHaskWindowTitle, &place, 800, 480, true);
    if (!made) snprintf(why, sizeof why, "no window on the display");
  }
  if (!made) {
    hask_logf("window failed: %s", why);
    if (!snapshot) fputs("hask: no window - none could be opened on the display (hask --headless runs without one)\n",
                         stderr);
    return 1;
  }
  app->native_window = static_cast<SDL_Window*>(app->window.native_window);
  app->draw = corva_draw_create(app->window.device, kCorvaPixelBGRA);
  if (!app->draw) {
    hask_logf("no GPU drawer");
    return 1;
  }
  app->renderer = hask_sdl_renderer(app->draw);
  hask_sdl_attach(&app->window, app->native_window);

  if (!snapshot) {
    char folder[1024], log[1100];
    if (hask_state_folder(folder, sizeof folder, 1) == 0) {
      snprintf(log, sizeof log, "%s/hask-stall.log", folder);
      if (!corva_window_stall_watch(&app->window, log, 0)) hask_logf("stall watchdog off: %s", log);
    }
  }
  corva_window_set_strip(&app->window, kHaskTitleStrip);
  corva_window_set_hit_control(&app->window, win_hit_control, app);
  window_style(&app->window_style);

  char fonts[MAX_PATH + 16];
  snprintf(fonts, sizeof fonts, "%s/fonts", program_dir);
  corva_glyphs_font_dir(fonts);
  app->glyphs = corva_glyphs_create(app->draw);
  return 0;
}

}  // namespace

void hask_palette_styles(HaskAppState* app) {
  CorvaButtonStyle& b = app->button_style;
  corva_button_style_default(&b);
  put_colours({b.fill, b.fill_hover, b.fill_selected, b.text, b.text_hover, b.text_selected},
              {kP1, kP3, kP7, kP6, kP9, kP1});
  CorvaPaneStyle& p = app->pane_style;
  corva_pane_style_default(&p);
  put_colours({p.body, p.bar, p.title, p.icon, p.icon_hot, p.ground}, {kP1, kP2, kP7, kP6, kP8, kP1});
  CorvaKeysStyle& k = app->keys_style;
  corva_keys_style_default(&k);
  put_colours({k.lit, k.accent}, {kP7, kP8});
  CorvaMenuStyle& m = app->menu_style;
  corva_menu_style_default(&m);
  put_colours({m.panel_fill, m.panel_frame, m.hover_text, m.rest_text, m.highlight, m.ticked},
              {kP2, kP4, kP9, kP6, kP7, kP10});
  m.keycaps = k;
}

int hask_main_snapshotting(void) { return g_snapshot; }

namespace {
constexpr int32_t kDrawerHeaderH = 28;  // the docked library drawer's header bar
}  // namespace

// Whether a point of the window's drag strip belongs to a control, so that a press there acts
// instead of moving the window: what floats over the strip (guide, key sheet, menu, panes), the
// docked library drawer's header buttons (close, pop-out, import), then the main view's header
// buttons. The rest of the docks' tops drags the window like the strip's.
bool win_hit_control(void* user, float x, float y) {
  HaskAppState* app = static_cast<HaskAppState*>(user);
  const float px = (float)(int)x, py = (float)(int)y;
  if (widgets_hit(app, px, py)) return true;
  const int32_t docks = app->view_motion.dock_total;
  if (px < (float)docks) {
    const HaskBrowserFrame* f = browser_frame();
    if (f->in_pane || px >= (float)app->view_motion.dock_library || py >= (float)kDrawerHeaderH) return false;
    for (const int32_t* r : f->header)
      if (r[2] > 0 && px >= (float)r[0] && py >= (float)r[1] && px < (float)(r[0] + r[2]) && py < (float)(r[1] + r[3]))
        return true;
    return false;
  }
  if (py >= (float)app->view.header_h) return false;
  return header_hit(app, (int32_t)px - docks, (int32_t)py) != HASK_HDR_NONE;
}

int hask_main_boot(int, char**, int snapshot) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  g_snapshot = snapshot ? 1 : 0;
  hask_compat_init();
  return hask_boot(0);
}

int hask_boot(int headless) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskAppState* app = &g_app;
  // What an earlier install left beside this copy goes first.
  if (!g_snapshot) update_handover();
  hask_logf("hask CORVA %s for linux - sound-activated recorder", kHaskVersion);
  // Only the window opens paths from the command line; a headless run says so for each, so that a
  // scripted --open is not dropped without a word.
  for (int i = 0; headless && i < hask_main_open_count(); ++i)
    hask_logf("open: not opened - %s (a headless run opens no paths: start hask with its window, or open a "
              "session of the library with library.open)",
              hask_main_open_path(i));
  hask_settings_load(&app->settings);
  update_boot(app, g_snapshot != 0);
  // Every settings write copies the drawer's flag back, so it is taken before the first one;
  // without a window it is only kept for the next start.
  app->chain_open = app->settings.chain_open != 0 ? 1 : 0;
  corva_state_init(&app->state, state_changed, app);

  char program_dir[MAX_PATH];
  program_folder(program_dir, sizeof program_dir);
  rig_boot(app, program_dir);

  const HaskSettings& s = app->settings;
  hask_engine_prefer_output(s.output);
  if (hask_engine_init(&app->engine, s.buffer_frames, s.device, s.exclusive, kEngineFallBack, kHaskTapeMinutes,
                       s.sample_rate) != 0) {
    startup_failed(headless, "no microphone opened", kNoInputHint,
                   "hask couldn't open a microphone.\n\nPlug one in, or if another app is using yours (a DAW, a "
                   "call), close it and start hask again. Without a sound card, set PENNFOLD_AUDIO_FILE to a WAV "
                   "file and hask records from it.");
    return 1;
  }
  if (app->engine.would_not_open[0]) toast_fmt(app, "MIC BUSY - LISTENING ON %s", app->engine.device_name);
  hask_spectrum_init(&app->spectrum);
  corva_stage_init(&app->stage);
  corva_spectrum_init(&app->analyser);
  app->sense.key = -1;
  app->sense_loads = -1;
  app->walls_source = -1;
  corva_cursor_init(&app->cursor);

  faders_from_settings(app);
  apply_controls(app);

  app->gate_announced = -1;
  corva_bus_open(&app->bus);
  corva_bus_listen(&app->bus, CORVA_BUS_PORT);

  hask_library_init(&app->library, s.library_dir);
  hask_library_recover(&app->library);  // takes a killed run left half-written
  hask_layer_mix_init(&app->layer_mix);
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
  if (!headless) {
    hooks.render = hask_main_render;  // "ENDING SESSION..." is seen before the writing
    hooks.press = view_press;
    hooks.ended_fx = view_ended_fx;
    hooks.cull_fx = view_cull_fx;
    view_motion_init(app, SDL_GetTicks());
  }
  hask_main_set_hooks(&hooks);
  words_catch_up(app);

  hask_first_run(app, program_dir);
  drawer_boot(app, !headless);

  if (!headless && boot_window(app, g_snapshot, program_dir) != 0) return 1;

  // The library player in every mode, played through its engine hook.
  corva_player_init(&app->player);
  app->drawer.playing_take = -1;
  app->drawer.klib_player = &app->player;
  drawer_set_stack_parts(layer_stack_parts);
  drawer_set_bus_sink([](HaskAppState* a, const char* folder, const HaskBus* bus) { layer_set_bus(a, folder, bus); });
  hask_engine_set_lib_player(klib_render, app);

  if (!headless && app->draw) widgets_boot(app);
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
  bc_boot(app, computer);
  chain_boot(app);
  bc_tap_boot(app);

  if (hask_engine_start(&app->engine) != 0) {
    startup_failed(headless, "audio stream failed to start", kNoInputHint,
                   "Audio stream failed to start.\n\nWithout a working sound card, set PENNFOLD_AUDIO_FILE to a "
                   "WAV file and hask records from it.");
    return 1;
  }
  if (app->settings.link) {
    hask_link_set_enabled(&app->link, 1);
    if (!app->link.connected) app->settings.link = 0;
  }
  bc_start_saved(app);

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

  // The drawer's workers end before anything they read goes; the kit library saves its browsing.
  drawer_workers_stop(app);
  klib_unload(app);

  settings_sync(app);
  hask_settings_save(&app->settings);
  update_teardown(app);  // a READY update goes in place here when automatic updates are on

  hask_engine_set_lib_player(nullptr, nullptr);
  layer_stack_shutdown(app);
  hask_layers_free(&app->layers);
  import_dialog_stop();  // a chooser still open is ended
  import_free(app);  // stops and joins a decode still running
  hask_derive_cancel();
  hask_words_shutdown(&app->words);

  if (app->gate_announced == 1)
    corva_bus_event(&app->bus, "hask", CORVA_BUS_GATE_PORT, "gate", CORVA_BUS_GATE_BYE, app->settings.broadcast != 0);
  corva_bus_close(&app->bus);
  ctl_close();

  rig_flush(app, 1000);

  // The stream stops here, so no hook runs after this point.
  hask_engine_destroy(&app->engine);
  hask_engine_set_in_add(nullptr, nullptr);
  // A render that was already inside the player's hook when it was removed may have put its layer
  // set into the retired slot, and the player may still hold buffers: with the stream stopped,
  // both can go now.
  hask_layer_mix_publish(&app->layer_mix, nullptr);
  layer_player_release(app);
  chain_teardown(app);
  bc_recv_teardown(app);
  rig_teardown(app);
  hask_link_stop(&app->link);
  bc_sender_teardown(app);

  // The widgets' targets and pop-out windows, the text and the drawer live in the window's GL
  // context: they go before it.
  if (app->draw) widgets_teardown(app);
  corva_stage_free(&app->stage);
  fall_release(&app->scope_fall);
  fall_release(&app->spectrum_fall);
  corva_gem_release();
  corva_cursor_release(&app->cursor);  // the system pointer comes back
  corva_glyphs_destroy(app->glyphs);
  app->glyphs = nullptr;
  SDL_DestroyRenderer(app->renderer);
  app->renderer = nullptr;
  hask_sdl_attach(nullptr, nullptr);
  corva_draw_destroy(app->draw);
  app->draw = nullptr;
  corva_window_destroy(&app->window);
  app->native_window = nullptr;
}
