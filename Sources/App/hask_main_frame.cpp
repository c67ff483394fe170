// hask_main frame: the modes with a window — one frame of the main loop (the close request turned
// into a quit request, the event pump with the menu's keys and the window's own reactions, the
// screenshot request, the upkeep ticks, the title once a second, drawing and presenting), window
// mode's live call and loop, and snapshot mode's fixed run. Main thread only. Owns nothing beyond
// the application record's frame members and the loop's last-live time.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_headless.h"
#include "corva_hover.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_log.h"
#include "hask_mac.h"
#include "hask_import.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_view_cursor.h"
#include "hask_view_options.h"
#include "hask_view_scope.h"
#include "hask_view_side.h"
#include "hask_view_tape.h"
#include "hask_sdl.h"
#include "hask_drawer_ui.h"
#include "hask_sdl_render.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Folders
// [SECTION] Open queue
// [SECTION] Events
// [SECTION] Drawing
// [SECTION] The frame
// [SECTION] Window mode
// [SECTION] Snapshot mode

namespace {

constexpr uint32_t kOnceASecondMs = 1000;
constexpr double kFallbackSeconds = 1.0 / 30;  // the frame goes on at this pace while hidden
constexpr double kLiveQuietSeconds = 0.1;      // ... once the window's own frames stopped this long
// The longest sleep of a settled, quiet window: what no event announces (the meters moving with
// the input, a worker's result) shows within this.
constexpr double kSettledSleepSeconds = 0.1;
constexpr float kBackground[4] = {12 / 255.0f, 12 / 255.0f, 13 / 255.0f, 1};  // the palette's darkest

double g_last_live = 0;  // monotonic seconds of the last live call
bool g_done = false;     // the quit was accepted and teardown ran

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Folders
// ---------------------------------------------------------------------------------------------

int hask_state_folder(char* out, int size, int make) {
  if (!out || size < 1) return -1;
  out[0] = '\0';
  const char* state = getenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  int n = -1;
  if (state && state[0] == '/')
    n = snprintf(out, (size_t)size, "%s/PennFold", state);
  else if (home && home[0] == '/')
    n = snprintf(out, (size_t)size, "%s/.local/state/PennFold", home);
  if (n < 0 || n >= size || (make && !hask_make_folders(out, 0700))) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

int hask_screenshot_request_path(char* out, int size) {
  if (!out || size < 1) return -1;
  out[0] = '\0';
  char folder[1024];
  if (corva_headless_runtime_dir("hask", folder, sizeof folder) == 0) return -1;
  const int n = snprintf(out, (size_t)size, "%s/%s", folder, kHaskScreenshotRequest);
  if (n < 0 || n >= size) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Open queue
// ---------------------------------------------------------------------------------------------
// Paths from the command line: a session of the library (or a take in one) opens in the drawer;
// anything else is a file to chop.

namespace {

// The session row whose folder (relative to the write folder) begins `rest`, followed by "/" or
// the end; -1 when none does.
int session_of(const HaskLibrary& lib, const char* rest, const char** after) {
  for (int i = 0; i < lib.count; ++i) {
    const size_t n = strlen(lib.sessions[i].path);
    if (n && strncasecmp(rest, lib.sessions[i].path, n) == 0 && (rest[n] == '/' || rest[n] == '\0')) {
      *after = rest[n] == '/' ? rest + n + 1 : rest + n;
      return i;
    }
  }
  return -1;
}

void open_one(HaskAppState* app, char* path) {
  size_t len = strlen(path);
  while (len > 1 && path[len - 1] == '/') path[--len] = '\0';
  struct stat st;
  if (stat(path, &st) != 0) {
    toast(app, "THAT FILE IS GONE");
    return;
  }
  hask_logf("open: %s", path);
  const char* wd = app->library.write_dir;
  const size_t n = strlen(wd);
  if (n && strncasecmp(path, wd, n) == 0 && path[n] == '/') {
    lib_rescan(app);
    const char* take = nullptr;
    const int row = session_of(app->library, path + n + 1, &take);
    if (row >= 0) {
      if (!app->drawer.open) drawer_set_open(app, true);
      app->drawer.tab = 0;
      lib_pick(app, row);
      lib_open_session(app, row);
      browser_sync_takes(app);
      for (int k = 0; take[0] && k < app->drawer.take_count; ++k) {
        if (strcmp(app->drawer.takes[k].name, take) == 0) {
          // The take is selected; playing it is the library player's, which joins later.
          app->drawer.take_focus = 1;
          app->drawer.selected_take = k;
          return;
        }
      }
      toast_fmt(app, "OPENED %s", app->library.sessions[row].name);
      return;
    }
  }
  if (S_ISDIR(st.st_mode))
    toast(app, "NOT A HASK SESSION");
  else
    import_open(app, path);
}

void open_queue_tick(HaskAppState* app) {
  const int count = hask_main_open_count();
  if (count == 0) return;
  char paths[kOpenQueueSlots][kOpenPathBytes];
  for (int i = 0; i < count; ++i) corva_text_copy(paths[i], sizeof paths[i], hask_main_open_path(i));
  hask_main_open_clear();
  for (int i = 0; i < count; ++i) open_one(app, paths[i]);
}

}  // namespace

bool hask_main_dropped(HaskAppState* app, const SDL_Event& e) {
  if (e.type != SDL_DROPFILE) return false;
  // A file dropped on the window opens for chopping; the event's copy of its path goes here.
  if (e.drop.file) {
    import_open(app, e.drop.file);
    SDL_free(e.drop.file);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------
// There is no menu bar on this platform: the menu's key equivalents are keys the frame takes
// before anything else sees them, as a menu takes its key equivalents before the window does.

namespace {

bool command_key(const SDL_Event& e, int32_t sym) {
  return e.type == SDL_KEYDOWN && e.key.keysym.sym == sym && (e.kit.mods & CORVA_MOD_COMMAND) &&
         !(e.kit.mods & (CORVA_MOD_SHIFT | CORVA_MOD_OPTION));
}

// Ctrl-Q quits (through the quit rule), Ctrl-W closes the window (the next frame turns that into
// the quit request), Ctrl-M minimises. Ctrl-comma, Ctrl-O and F1 are ordinary keys already and go
// on to the receivers that handle them.
bool menu_key(HaskAppState* app, const SDL_Event& e) {
  if (e.type != SDL_KEYDOWN || e.key.repeat) return false;
  if (command_key(e, 'q')) {
    hask_main_request_quit();
    return true;
  }
  if (command_key(e, 'w')) {
    app->window.close_requested = true;
    return true;
  }
  if (command_key(e, 'm')) {
    corva_window_minimise(&app->window);
    return true;
  }
  return false;
}

bool take_event(HaskAppState* app, const SDL_Event& e) {
  if (hask_main_dropped(app, e)) return true;
  if (menu_key(app, e)) return true;
  if (widgets_take_first(app, e)) return true;
  // The window's own reaction (its chrome buttons, focus) to the event as its ring held it.
  if (e.kit.type != CORVA_EV_NONE && corva_window_event(&app->window, &e.kit_px)) return true;
  if (widgets_take(app, e)) return true;
  if (main_pointer(app, e)) return true;
  return main_keys(app, e);
}

int pump_events(HaskAppState* app, int64_t* mark) {
  SDL_Event e;
  int n = 0;
  while (SDL_PollEvent(&e)) {
    take_event(app, e);
    hitch("event", (unsigned)e.type, mark);
    n++;
  }
  return n;
}

// A request file that this process could remove is one request; a file another process removed
// first, or one that can't be removed, is not ours to act on.
void screenshot_request_tick(HaskAppState* app) {
  char path[1200];
  if (hask_screenshot_request_path(path, sizeof path) != 0) return;
  if (unlink(path) == 0) app->screenshot_request = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

void take_screenshot(HaskAppState* app) {
  app->screenshot_request = 0;
  char folder[1024], path[1100];
  if (hask_state_folder(folder, sizeof folder, 1) != 0) return;
  snprintf(path, sizeof path, "%s/hask-screenshot.png", folder);
  // A picture that can't be had or written says nothing: the request is spent either way.
  if (corva_window_snapshot(&app->window, path) == kCorvaSnapshotWritten) hask_logf("screenshot: %s", path);
}

}  // namespace


// One frame of the main window: the per-frame steps that keep the picture's pace (colour table,
// finished cuts, measurement, layout, visual tick), then the docks, the main view's bands, the
// overlays and the kit's widgets, each timed in its render section.
void hask_main_render(HaskAppState* app) {
  if (!app->draw) return;
  const int64_t began = perf_now();
  app->perf.render_stamp = began;
  vis_colors_resolve(&app->settings);
  der_tick(app);
  square_tick(app);
  CorvaWindow* win = &app->window;
  corva_window_measure(win);
  dock_apply(app);
  layout(app);
  view_fx_tick(app);
  if (!corva_window_frame_begin(win, app->draw, kBackground)) {
    perf_add(app, PERF_MAIN, perf_now() - began);
    return;
  }
  const double now = mono_now();
  const float dt = app->chrome_time > 0 ? (float)(now - app->chrome_time) : 0.0f;
  app->chrome_time = now;
  float px = -1, py = -1;
  if (win->native_window) corva_window_pointer(win, &px, &py);
  win->focus = win->key ? 1.0f : 0.0f;
  SDL_Renderer* rd = app->renderer;
  HaskViewLayout& v = app->view;
  const int32_t docks = app->view_motion.dock_total;
  corva_draw_begin(app->draw, 0, 0, win->scale);
  hask_sdl_frame_begin(rd, win->scale, win->pt_w, win->pt_h);
  SDL_RenderSetViewport(rd, nullptr);
  SDL_SetRenderDrawColor(rd, 0x0c, 0x0c, 0x0d, 255);
  SDL_RenderClear(rd);
  corva_hover_window(nullptr);
  corva_hover_begin(1, (float)(v.view_w + docks), (float)v.view_h, 0);
  perf_section_close(app, PERF_R_PREP);

  render_main_view(app);
  widgets_draw_panes(app, win->pt_w, win->pt_h);
  corva_window_draw_chrome(app->draw, win, &app->window_style, px, py, dt);
  widgets_draw_overlays(app, win->pt_w, win->pt_h);
  corva_draw_end(app->draw);
  widgets_draw_guide(app, win->pt_w, win->pt_h, win->scale, px, py);
  corva_hover_end();
  perf_section_close(app, PERF_R_REST);
  if (app->glyphs) corva_glyphs_frame_end(app->glyphs);
  // The drawn pointer goes over everything, after the flush.
  view_cursor_draw(app, now);
  perf_section_close(app, PERF_R_FLUSH);
  const int64_t drawn = perf_now();
  perf_add(app, PERF_MAIN, drawn - began);
  // The screenshot is read from the frame before it is shown (the snapshot then shows it).
  if (app->screenshot_request) take_screenshot(app);
  corva_window_present(win);
  perf_add(app, PERF_PRESENT, perf_now() - drawn);
  app->frame_presented = 1;
}

namespace {

// The title's state word: what the recorder is doing.
const char* state_word(const HaskAppState* app) {
  const HaskEngine& e = app->engine;
  constexpr auto rel = std::memory_order_relaxed;
  if (app->audio_down) return "AUDIO DOWN";
  if (e.armed.load(rel)) return e.gate_open_published.load(rel) ? "RECORDING" : "LISTENING";
  return "IDLE";
}

void title_tick(HaskAppState* app) {
  const HaskEngine& e = app->engine;
  const double rate = e.rate > 0 ? e.rate : 48000.0;
  const double seconds = (double)e.write_position.load(std::memory_order_relaxed) / rate;
  const int minutes = (int)(seconds / 60);
  char title[160];
  snprintf(title, sizeof title, "%s - %s - %d:%04.1f - %d takes", kHaskWindowTitle, state_word(app), minutes,
           seconds - minutes * 60.0, e.takes.load(std::memory_order_relaxed));
  if (!hask_main_snapshotting()) SDL_SetWindowTitle(app->native_window, title);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The frame
// ---------------------------------------------------------------------------------------------

HaskFrameKind hask_frame_kind(HaskFrameSkip* skip, bool may_skip, bool must_draw) {
  if (!may_skip || must_draw || !skip->settled || skip->owed) {
    skip->rested = 0;
    return kHaskFrameDraw;
  }
  if (++skip->rested < kHaskFrameProbe) return kHaskFrameRest;
  skip->rested = 0;
  return kHaskFrameDry;
}

void hask_frame_sleep(HaskFrameSkip* skip) { skip->rested = kHaskFrameProbe - 1; }

void hask_frame_done(HaskFrameSkip* skip, bool dry, uint64_t fingerprint) {
  if (dry) {
    skip->owed = fingerprint != skip->shown;
    return;
  }
  skip->settled = skip->drawn > 0 && fingerprint == skip->shown;
  skip->shown = fingerprint;
  skip->owed = false;
  skip->drawn++;
}

void hask_tick(void) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskAppState* app = hask_app();
  hask_engine_nudged(&app->engine);  // taken: this frame sees what it was for (see the sleep below)
  open_queue_tick(app);
  perf_frame(app, SDL_GetTicks());
  const uint32_t now = SDL_GetTicks();
  app->frame_ms = now;
  int64_t mark = perf_now();

  // The close button (or Ctrl-W) asks; the quit rule decides on the next live call.
  if (app->window.close_requested) {
    app->window.close_requested = false;
    hask_main_request_quit();
    perf_frame_done(app);
    return;
  }

  const int64_t pumped = perf_now();
  const int events = pump_events(app, &mark);
  // The drawer: a bus fader let go saves its session's bus.json; a finished drag-out is over.
  browser_bus_tick(app, app->pointer_down != 0);
  if (app->drag_out_active && !corva_drag_busy()) app->drag_out_active = 0;
  const int64_t spilled = perf_now();
  perf_add(app, PERF_EVENTS, spilled - pumped);
  layer_sample(app);
  drain_takes(app);
  spill_tick(app);
  const int64_t ticked = perf_now();
  perf_add(app, PERF_SPILL, ticked - spilled);
  hitch("spill", 0, &mark);
  rig_tick(app);
  hitch("rig", 0, &mark);
  chain_tick(app);
  hitch("chain", 0, &mark);
  if (app->draw) {
    panes_sync(app);
    optv_tick(app);
    import_dialog_tick(app);
  }
  hitch("panes", 0, &mark);
  if (app->draw) drawer_klib_tick(app);  // the library drawer's kit library and its player
  layer_stack_tick(app);
  hitch("library", 0, &mark);
  screenshot_request_tick(app);
  live_tick(app, now);
  bus_gate_tick(app, now);
  mirl_remote_tick(app, now);
  ctl_tick(app);
  spectrum_tick(app, now);
  library_visuals_tick(app, now);
  perf_add(app, PERF_TICKS, perf_now() - ticked);
  hitch("ticks", 0, &mark);

  if (now - app->title_ms >= kOnceASecondMs) {
    title_tick(app);
    app->title_ms = now;
    autosave_tick(app);
    rig_flush(app, 0);
    hitch("title", 0, &mark);
  }

  // A hidden or minimised window draws nothing once it has shown a frame; the offscreen frame of
  // snapshot mode is always drawn.
  const bool hidden = !hask_main_snapshotting() && !hask_mac_window_visible(app->native_window);
  const HaskFrameKind kind =
      hidden && app->frame_presented
          ? kHaskFrameRest
          : hask_frame_kind(&app->frame_skip, app->frame_presented && !hask_main_snapshotting(),
                            events > 0 || app->screenshot_request || app->window.exposed);
  app->window.exposed = false;
  if (kind != kHaskFrameRest) {
    const bool dry = kind == kHaskFrameDry;
    corva_draw_set_dry(app->draw, dry);
    hask_main_render(app);
    corva_draw_set_dry(app->draw, false);
    hask_frame_done(&app->frame_skip, dry, corva_draw_fingerprint(app->draw));
    if (!dry) app->perf.drawn++;
    hitch("render", 0, &mark);
  } else {
    dock_apply(app);
    layout(app);
    view_fx_tick(app);
  }
  // A settled picture with nothing under way sleeps until something can change it: window input,
  // a call on the remote port or the bus, the engine's nudge, or the clock (the once-a-second
  // work, and at most kSettledSleepSeconds for what announces itself to no one).
  const HaskFrameSkip& skip = app->frame_skip;
  if (kind != kHaskFrameDraw && !hidden && skip.settled && !skip.owed && events == 0 && !app->quit_requested &&
      !app->screenshot_request && hask_main_quiet(app)) {
    const int fds[] = {ctl_endpoint()->sock, app->bus.listen_sock > 0 ? app->bus.listen_sock : -1,
                       hask_engine_nudge_fd(&app->engine)};
    const double sleep = hask_main_quiet_seconds(app, now, app->title_ms, kSettledSleepSeconds);
    if (sleep > 0) {
      corva_window_rest(&app->window, sleep, fds, 3);
      hask_frame_sleep(&app->frame_skip);
    }
  }
  perf_frame_done(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Window mode
// ---------------------------------------------------------------------------------------------

int hask_main_live(void) {
  HaskAppState* app = hask_app();
  if (app->quit_requested) {
    if (hask_quit_ready(app)) {
      hask_teardown(app);
      return 1;
    }
    app->quit_requested = 0;
    return 0;
  }
  hask_tick();
  // The window first shows with a drawn frame in it.
  if (app->frame_presented && !app->window.shown && !hask_main_snapshotting()) corva_window_show(&app->window);
  return 0;
}

namespace {

void live(void*) {
  g_last_live = mono_now();
  if (g_done) return;
  if (hask_main_live()) {
    g_done = true;
    corva_window_live(&hask_app()->window, nullptr, nullptr);
  }
}

}  // namespace

int hask_main_window_run(void) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskAppState* app = hask_app();
  corva_window_live(&app->window, live, nullptr);
  g_last_live = mono_now();
  double next_fallback = g_last_live + kFallbackSeconds;
  // The session's end (logout, shutdown) asks with SIGTERM or SIGHUP where another desktop asks
  // the application to terminate: each such signal is one quit request through the quit rule, so
  // takes still in memory are written, not lost with the process.
  corva_headless_console();
  while (!g_done) {
    if (corva_headless_rearm()) hask_main_request_quit();
    // The window's pump stands in for the run loop and the display link: it waits for input at
    // most until the fallback is due and runs the frame when a display frame is due.
    const double wait = next_fallback - mono_now();
    corva_window_pump(&app->window, wait > 0 ? wait : 0);
    const double now = mono_now();
    if (now >= next_fallback) {
      next_fallback = now + kFallbackSeconds;
      // Hidden or minimised, the window makes no display frames: the frame goes on without them,
      // so the recorder keeps writing takes and answering its port.
      if (!g_done && now - g_last_live > kLiveQuietSeconds && !corva_window_resting(&app->window)) live(nullptr);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Snapshot mode
// ---------------------------------------------------------------------------------------------

int hask_main_snapshot(const char* path, int frames) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskAppState* app = hask_app();
  for (int i = 0; i < frames; ++i) {
    hask_tick();
    usleep(kHaskSnapshotPauseUs);
  }
  const int result = corva_window_snapshot(&app->window, path);
  hask_main_request_quit();
  hask_quit_ready(app);
  hask_teardown(app);
  return result;
}
