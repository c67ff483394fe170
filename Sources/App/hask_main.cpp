// hask_main: the open queue and the command-line walk, the application's glue (toast, layer-link
// stamp, live session) and session control (see hask_main.h). The queue is written by the entry
// point before start-up and by the main thread afterwards, so it needs no lock; everything else
// here runs on the main thread and works on the HaskAppState record its caller owns.
#include "hask_main.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "corva_headless.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_connect.h"
#include "hask_cput.h"
#include "hask_derive.h"
#include "hask_log.h"
#include "hask_sdl.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] The open queue and the command line
// [SECTION] Application glue: hooks, toast, layer-link stamp, live session
// [SECTION] Session control
// [SECTION] Words, outbox and cuts

// ---------------------------------------------------------------------------------------------
// [SECTION] The open queue and the command line
// ---------------------------------------------------------------------------------------------

namespace {
char g_open[kOpenQueueSlots][kOpenPathBytes];
int g_open_count = 0;
}  // namespace

void hask_main_open(const char* path) {
  if (!path || !*path || g_open_count >= kOpenQueueSlots) return;
  size_t n = strlen(path);
  if (n >= kOpenPathBytes) return;  // a cut path would name another file
  memcpy(g_open[g_open_count], path, n + 1);
  ++g_open_count;
}

int hask_main_open_count(void) { return g_open_count; }

const char* hask_main_open_path(int index) {
  return index >= 0 && index < g_open_count ? g_open[index] : nullptr;
}

void hask_main_open_clear(void) { g_open_count = 0; }

HaskMode hask_main_mode(int argc, char** argv, const char** out_snapshot_path, const char** out_bad) {
  const char* snapshot = nullptr;
  const char* bad = nullptr;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    // A path-taking word with nothing after it is ignored.
    const bool has_path = i + 1 < argc;
    if (strcmp(word, "--snapshot") == 0) {
      if (has_path) snapshot = argv[++i];
    } else if (strcmp(word, "--open") == 0) {
      if (has_path) hask_main_open(argv[++i]);
    } else if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0) {
      help = true;
    } else if (strcmp(word, "--headless") != 0 && !bad) {
      bad = word;  // a misspelt option must not start a recorder that ignores it
    }
  }
  if (out_snapshot_path) *out_snapshot_path = snapshot;
  if (out_bad) *out_bad = bad;
  if (bad) return HASK_MODE_BAD_ARGUMENT;
  if (help) return HASK_MODE_HELP;
  if (snapshot) return HASK_MODE_SNAPSHOT;
  return corva_headless_args(argc, argv) ? HASK_MODE_HEADLESS : HASK_MODE_WINDOW;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Application glue: hooks, toast, layer-link stamp, live session
// ---------------------------------------------------------------------------------------------

namespace {

HaskAppHooks g_hooks = {};

constexpr double kReleaseGuardSeconds = 10.0;  // the release mark stays this far behind the writer
constexpr int kGateWaitSteps = 60;             // 10 ms steps a session end gives the gate to close
constexpr DWORD kGateWaitStepMs = 10;

double unix_now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t v = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  return (double)v / 1e7 - 11644473600.0;
}

// A hook that is set takes the place of the application's own training and controls glue.
void mark_step(HaskAppState* app, int step) {
  if (g_hooks.train)
    g_hooks.train(app, step);
  else
    train(app, step);
}

void controls_changed(HaskAppState* app) {
  if (g_hooks.apply_controls)
    g_hooks.apply_controls(app);
  else
    apply_controls(app);
}

void press(HaskAppState* app, int button) {
  if (g_hooks.press) g_hooks.press(app, button);
}

void set_toast(HaskAppState* app, const char* text, uint32_t ms) {
  corva_text_cut(app->toast, sizeof app->toast, text);
  // The frame's clock: the foot line compares the stamp with frame_ms.
  app->toast_until = SDL_GetTicks() + ms;
  hask_logf("%s", app->toast);
}

}  // namespace

void hask_main_set_hooks(const HaskAppHooks* hooks) { g_hooks = hooks ? *hooks : HaskAppHooks{}; }

void toast(HaskAppState* app, const char* text) { set_toast(app, text ? text : "", kToastMs); }

void toast_fmt(HaskAppState* app, const char* format, ...) {
  char text[kToastBytes];
  va_list args;
  va_start(args, format);
  if (hask_vsnprintf_c(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  set_toast(app, text, kToastFmtMs);
}

int layers_changed(HaskAppState* app) {
  char path[MAX_PATH + 16];
  snprintf(path, sizeof path, "%s/layers.ref", app->library.write_dir);
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  uint32_t low = 0, high = 0, size = 0;
  if (GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    low = data.ftLastWriteTime.dwLowDateTime;
    high = data.ftLastWriteTime.dwHighDateTime;
    size = data.nFileSizeLow;
  }
  if (low == app->layers_stamp_time_low && high == app->layers_stamp_time_high && size == app->layers_stamp_size)
    return 0;
  app->layers_stamp_time_low = low;
  app->layers_stamp_time_high = high;
  app->layers_stamp_size = size;
  return 1;
}

void lib_set_live(HaskAppState* app, int on) {
  HaskLibrary& lib = app->library;
  lib.live[0] = '\0';
  const char* dir = app->open_session.dir;
  const size_t n = strlen(lib.write_dir);
  if (on && dir[0] && n > 0 && strncasecmp(dir, lib.write_dir, n) == 0 && dir[n] == '/')
    corva_text_cut(lib.live, sizeof lib.live, dir + n + 1);
}

void lib_rescan(HaskAppState* app) {
  const HaskDrawerKeep keep = drawer_keep(app);
  hask_library_scan(&app->library);
  drawer_refind(app, keep);
  if (g_hooks.drawer_rescanned) g_hooks.drawer_rescanned(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Session control
// ---------------------------------------------------------------------------------------------
// The road of one take on the main thread: the audio thread seals it, drain_takes moves it into
// the take table, spill_tick writes it as soon as the tape holds all of it and then lets the tape
// give back what is safely on disk. A take that can't be written stays on the tape and in the
// table until a later attempt writes it; a session ends only when every take is on disk.

namespace {

int64_t written_frames(const HaskAppState* app) { return app->engine.write_position.load(std::memory_order_acquire); }

bool sealed_waiting(const HaskAppState* app) {
  return app->engine.seal_read.load(std::memory_order_relaxed) != app->engine.seal_write.load(std::memory_order_acquire);
}

// Opens a session folder for the time given, with its first, empty manifest. 0 or -1.
int open_folder(HaskAppState* app, int64_t start_time) {
  if (hask_session_open(&app->open_session, &app->library, start_time) != 0) return -1;
  hask_session_manifest(&app->open_session, &app->engine, app->take_segs, app->take_starts);
  return 0;
}

// A session whose table is full goes on in a new session folder, so a long run of takes never
// meets a take without a row: the full session keeps its 4,096 takes (all on disk by now) and
// the table starts again at row 0. False (nothing changed) while takes of the table still wait
// for the disk: the further takes then wait in the engine's ring until those are written.
bool session_roll(HaskAppState* app) {
  HaskOpenSession& os = app->open_session;
  if (app->take_count < kTakeTableRows || os.count < app->take_count) return false;
  hask_session_manifest(&os, &app->engine, app->take_segs, app->take_starts);
  corva_text_cut(app->last_session, sizeof app->last_session, os.dir);
  hask_logf("session full, %d takes -> %s; going on in a new session", os.count, os.dir);
  toast_fmt(app, "SESSION FULL - %d TAKES SAVED - GOING ON IN A NEW SESSION", os.count);
  hask_session_close(&os);
  app->take_base += app->take_count;
  app->take_count = 0;
  memset(app->take_link, 0, sizeof app->take_link);
  if (app->engine.armed.load(std::memory_order_relaxed)) {
    if (open_folder(app, (int64_t)unix_now()) != 0) toast(app, "COULDN'T CREATE THE SESSION FOLDER - HOLDING IN RAM");
    lib_set_live(app, 1);
  } else {
    lib_set_live(app, 0);
  }
  lib_rescan(app);
  return true;
}

// Remembers why the disk refused, for the state document and the remote's answers. errno is read
// by the caller right after the failing call, before anything else can change it.
void hold_because(HaskAppState* app, const char* what, int err) {
  if (err)
    snprintf(app->held_why, sizeof app->held_why, "%s: %s", what, strerror(err));
  else
    corva_text_cut(app->held_why, sizeof app->held_why, what);
}

// A link ring slot that no unwritten take still refers to, or -1.
int free_link_slot(const HaskAppState* app) {
  const int slot = app->link_next % kLinkPathSlots;
  for (int i = app->open_session.count; i < app->take_count; ++i)
    if (app->take_link[i] == slot + 1) return -1;
  return slot;
}

}  // namespace

void session_begin(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  e.play.store(0, std::memory_order_relaxed);
  if (!app->open_session.dir[0]) {
    if (open_folder(app, (int64_t)unix_now()) != 0) toast(app, "COULDN'T CREATE THE SESSION FOLDER - HOLDING IN RAM");
  }
  lib_set_live(app, 1);
  lib_rescan(app);
  e.armed.store(1, std::memory_order_relaxed);
  mark_step(app, 0);
  toast(app, "LISTENING - SOUND OPENS THE GATE");
}

void drain_takes(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  const double rate = e.rate > 0 ? e.rate : kHaskEngineDefaultRate;
  while (sealed_waiting(app)) {
    if (app->take_count >= kTakeTableRows && !session_roll(app)) break;
    HaskTakeSeg seg;
    if (!hask_engine_next_segment(&e, &seg)) break;
    const int n = app->take_count;
    app->take_starts[n] = (int64_t)(unix_now() - (double)(seg.end - seg.start + seg.elapsed) / rate);
    app->take_link[n] = 0;
    if (app->layer_pending && seg.start < app->layer_tape_frame && app->layer_tape_frame <= seg.end) {
      const int slot = free_link_slot(app);
      if (slot < 0) {
        // Every ring slot still names the base of a take waiting for the disk; reusing one would
        // link that take to the wrong file.
        hask_logf("layer link dropped: %d linked takes are waiting for the disk", kLinkPathSlots);
      } else {
        app->link_next++;
        corva_text_cut(app->link_paths[slot], sizeof app->link_paths[slot], app->layer_path);
        app->take_link[n] = (uint8_t)(slot + 1);
        app->take_link_rate[n] = app->layer_rate;
        app->take_link_offset[n] =
            (int64_t)(app->layer_pos - (double)(app->layer_tape_frame - seg.start) * app->layer_rate / rate -
                      e.latency * 0.001 * app->layer_rate);
      }
    }
    app->layer_pending = 0;
    app->take_segs[n] = seg;
    app->take_count = n + 1;
    mark_step(app, 1);
  }
  // A cull or a clear in the engine shortens the table.
  const int32_t sealed = std::max(0, e.sealed.load(std::memory_order_relaxed) - app->take_base);
  if (sealed < app->take_count) app->take_count = sealed;
}

void spill_tick(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  HaskOpenSession& os = app->open_session;
  int dropped = 0;  // culled takes whose files went
  while (os.count > app->take_count) {
    hask_session_drop_last(&os);
    hask_session_manifest(&os, &e, app->take_segs, app->take_starts);
    ++dropped;
  }

  int written = 0;
  const int64_t w = written_frames(app);
  for (int i = os.count; !app->disk_blocked && i < app->take_count; ++i) {
    const HaskTakeSeg& seg = app->take_segs[i];
    if (seg.end > w) break;
    errno = 0;
    if (!os.dir[0] && open_folder(app, app->take_starts[i]) != 0) {
      hold_because(app, "the session folder could not be made", errno);
      app->disk_blocked = 1;
      toast(app, "SPILL OPEN FAILED - HOLDING IN RAM");
      break;
    }
    errno = 0;
    if (hask_session_spill(&os, &e, app->take_starts[i], seg.start, seg.end) != 0) {
      hold_because(app, "a take could not be written", errno);
      app->disk_blocked = 1;
      toast(app, "DISK WRITE FAILED - HOLDING IN RAM");
      break;
    }
    char path[MAX_PATH + kTakeNameBytes + 2];
    snprintf(path, sizeof path, "%s/%s", os.dir, os.files[i]);
    if (app->take_link[i]) {
      const int slot = app->take_link[i] - 1;
      if (hask_layers_add(&app->layers, path, app->link_paths[slot], app->take_link_offset[i],
                          app->take_link_rate[i]) != 0) {
        toast(app, "LAYER NOT WRITTEN");
      } else {
        // The links in memory hold the new one already: the stamp is taken so the file is not read
        // again, and the stack of what plays is built again so the new layer plays with it.
        layers_changed(app);
        app->lay.rebuild = 1;
        mark_step(app, 11);
      }
    }
    if (g_hooks.words_queue) g_hooks.words_queue(app, path);
    app->take_link[i] = 0;
    hask_session_manifest(&os, &e, app->take_segs, app->take_starts);
    if (g_hooks.connect_take) g_hooks.connect_take(app, path);
    ++written;
  }

  // The live session's row says what is on disk now: a cull shortens it as a write lengthens it.
  HaskLibrary& lib = app->library;
  if ((written > 0 || dropped > 0) && lib.live[0]) {
    for (int r = 0; r < lib.count; ++r) {
      if (strcasecmp(lib.sessions[r].path, lib.live) != 0) continue;
      double seconds = 0;
      for (int i = 0; i < os.count; ++i) seconds += (double)(app->take_segs[i].end - app->take_segs[i].start) / e.rate;
      lib.sessions[r].takes = os.count;
      lib.sessions[r].seconds = seconds;
      drawer_take_written(app, r);
      if (g_hooks.drawer_stale) g_hooks.drawer_stale(app, r);
      break;
    }
  }

  // Chunks go back only under audio that is on disk, never within 10 s of the writer.
  const int64_t now_written = written_frames(app);
  int64_t mark = e.tape.release_mark.load(std::memory_order_relaxed);
  int64_t safe = 0;
  if (os.count > 0 && !e.play.load(std::memory_order_relaxed)) {
    safe = std::min(app->take_segs[os.count - 1].end, now_written - (int64_t)(kReleaseGuardSeconds * e.rate));
    safe = std::max<int64_t>(safe, 0);
  }
  if (now_written < mark)
    mark = now_written;
  else if (mark < safe)
    mark = safe;
  e.tape.release_mark.store(mark, std::memory_order_relaxed);
}

void session_end(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  HaskOpenSession& os = app->open_session;
  e.armed.store(0, std::memory_order_relaxed);
  app->hold = 0;
  app->latch = 0;
  e.force_open.store(0, std::memory_order_relaxed);
  // A take is still open while its fade-out runs (recording) as well as while it waits to seal;
  // draining before it sealed would leave it off the table and clear it with the tape. Frames held
  // for a tape start the grow thread has not backed again yet (a stop just after a re-arm) are not
  // written either: the end waits for them too.
  for (int k = 0; k < kGateWaitSteps && (e.gate_open_published.load(std::memory_order_relaxed) ||
                                         e.recording.load(std::memory_order_relaxed) ||
                                         e.take_pending.load(std::memory_order_relaxed) ||
                                         e.stash_count.load(std::memory_order_relaxed) > 0);
       ++k)
    Sleep(kGateWaitStepMs);
  Sleep(kGateWaitStepMs);
  drain_takes(app);

  // A take in the table is never taken for silence, even when its frames are not on the tape yet.
  if (written_frames(app) == 0 && os.count == 0 && app->take_count == 0) {
    hask_session_remove_if_empty(&os);
    hask_session_close(&os);
    lib_set_live(app, 0);
    lib_rescan(app);
    toast(app, "NOTHING HEARD - EMPTY SESSION REMOVED");
    return;
  }

  if (app->take_count == 0 && app->take_base == 0 && written_frames(app) > 0 && e.running.load() &&
      !e.clear_request.load(std::memory_order_relaxed) && e.tape.released_to.load() == 0) {
    app->take_segs[0] = HaskTakeSeg{0, written_frames(app), 0};
    app->take_starts[0] = (int64_t)unix_now();
    app->take_link[0] = 0;
    app->take_count = 1;
  }

  toast(app, "ENDING SESSION...");
  if (g_hooks.render) g_hooks.render(app);
  for (;;) {
    app->disk_blocked = 0;
    spill_tick(app);
    if (os.count < app->take_count) {
      toast(app, "DISK WRITE FAILED - TAPE KEPT. FIX IT, THEN SPACE TO FINISH");
      return;
    }
    // Takes beyond a full table wait in the engine's ring: they go on in a new session.
    if (!sealed_waiting(app) || !session_roll(app)) break;
    drain_takes(app);
  }

  if (os.count > 0) {
    hask_session_manifest(&os, &e, app->take_segs, app->take_starts);
    corva_text_cut(app->last_session, sizeof app->last_session, os.dir);
    const char* plural = os.count == 1 ? "" : "s";
    hask_logf("session ended, %d take%s -> %s", os.count, plural, os.dir);
    const char* below = strstr(os.dir, "/hask/");
    toast_fmt(app, "SESSION ENDED - %d TAKE%s -> %s", os.count, os.count == 1 ? "" : "S", below ? below + 6 : os.dir);
    if (g_hooks.ended_fx) g_hooks.ended_fx(app);
  } else if (app->take_base > 0) {
    hask_session_remove_if_empty(&os);  // the folder a full session went on in got no take
  }
  hask_session_close(&os);
  app->disk_blocked = 0;
  hask_engine_clear(&e);
  hask_engine_flush_segments(&e);
  app->take_count = 0;
  app->take_base = 0;
  app->continued_takes = 0;
  lib_set_live(app, 0);
  lib_rescan(app);
}

int held_takes(const HaskAppState* app) {
  return app->disk_blocked ? std::max(0, app->take_count - app->open_session.count) : 0;
}

HaskHeldTry session_retry_held(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskHeldTry r = {};
  r.held = held_takes(app);
  if (r.held == 0 || app->engine.armed.load(std::memory_order_relaxed)) {
    r.left = r.held;
    return r;
  }
  // With no folder open (it could not be made) Space would arm again; a retry asked for by name
  // writes first, so the end opens a folder for the first held take.
  session_end(app);
  r.left = held_takes(app);
  r.written = r.held - r.left;
  if (r.left == 0) {
    corva_text_cut(r.session, sizeof r.session, app->last_session);
  } else if (app->open_session.dir[0]) {
    corva_text_cut(r.session, sizeof r.session, app->open_session.dir);
  }
  return r;
}

void session_toggle(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  press(app, 1);
  HaskEngine& e = app->engine;
  if (!e.armed.load(std::memory_order_relaxed)) {
    if (app->open_session.dir[0] && app->open_session.count < app->take_count)
      session_end(app);
    else
      session_begin(app);
    return;
  }
  const int32_t begun = e.takes.load(std::memory_order_relaxed);
  session_end(app);
  if (begun > app->continued_takes) mark_step(app, 3);
}

void do_cull(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  const bool continued_untouched = app->continued_takes > 0 && e.takes.load(std::memory_order_relaxed) <= app->continued_takes;
  // After a full session went on in a new one, the last take before it is in the closed session.
  const bool rolled_untouched = app->take_base > 0 && app->take_count == 0 && !e.recording.load() &&
                                !e.take_pending.load();
  if (continued_untouched || rolled_untouched) {
    toast(app, "NOTHING NEW TO CULL - SAVED TAKES ARE DELETED IN THE LIBRARY");
    return;
  }
  drain_takes(app);
  hask_engine_cull_last(&e);
  if (g_hooks.cull_fx) g_hooks.cull_fx(app);
  mark_step(app, 6);
  toast(app, "LAST TAKE CULLED");
}

void transport_zero(HaskAppState* app) {
  if (g_hooks.player_to_start) g_hooks.player_to_start(app);
  if (app->engine.play.load(std::memory_order_relaxed)) hask_engine_seek(&app->engine, 0.0);
}

void button_action(HaskAppState* app, int button) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (button < 0 || button > 7) return;
  press(app, button);
  HaskEngine& e = app->engine;
  switch (button) {
    case 0:
      app->settings.layer = !app->settings.layer;
      hask_settings_save(&app->settings);
      break;
    case 1: session_toggle(app); break;
    case 2: break;  // the caller holds the gate itself
    case 3: app->latch = !app->latch; break;
    case 4: app->settings.monitor = !app->settings.monitor; break;
    case 5: app->settings.normalize_monitor = !app->settings.normalize_monitor; break;
    case 6:
      if (e.play.load(std::memory_order_relaxed))
        e.play.store(0, std::memory_order_relaxed);
      else if (written_frames(app) >= 1)
        e.play.store(1, std::memory_order_relaxed);
      break;
    case 7: do_cull(app); break;
  }
  if (button >= 3 && button <= 5) controls_changed(app);
}

void der_tick(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g_hooks.derive_finished) return;
  int count = 0;
  char error[kToastBytes] = "";
  if (!g_hooks.derive_finished(app, &count, error, sizeof error)) return;
  drawer_cuts_stale(app);
  if (g_hooks.cuts_stale) g_hooks.cuts_stale(app);
  if (error[0])
    toast(app, error);
  else if (count == 1)
    toast(app, "CUT");
  else if (count >= 2)
    toast_fmt(app, "%d CUT", count);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Words, outbox and cuts
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kCatchUpTakes = 512;

void words_queue_hook(HaskAppState* app, const char* take_path) { hask_words_queue(&app->words, take_path); }

void connect_take_hook(HaskAppState*, const char* take_path) { hask_connect_take(take_path); }

int derive_finished_hook(HaskAppState*, int* count, char* error, int error_size) {
  return hask_derive_finished(count, error, error_size, nullptr, 0);
}

}  // namespace

void hask_main_words_hooks(HaskAppHooks* hooks) {
  if (!hooks) return;
  hooks->words_queue = words_queue_hook;
  hooks->connect_take = connect_take_hook;
  hooks->derive_finished = derive_finished_hook;
  hask_library_set_clear_cuts(hask_derive_clear_session);
}

void words_catch_up(HaskAppState* app) {
  const HaskLibrary& lib = app->library;
  if (!app->settings.words || !app->words.command[0] || lib.count < 1 || lib.sessions[0].is_ref) return;
  std::vector<HaskTakeEntry> takes(kCatchUpTakes);
  const int n = hask_library_takes(&lib, 0, takes.data(), kCatchUpTakes);
  for (int i = 0; i < n; ++i) {
    char path[MAX_PATH + kTakeNameBytes + 2];
    hask_library_take_path(&lib, 0, takes[(size_t)i].name, path, sizeof path);
    if (path[0]) hask_words_queue(&app->words, path);
  }
}
