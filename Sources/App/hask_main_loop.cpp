// hask_main headless loop and quit rule: headless mode's main loop (60 Hz while anything is under
// way; while all is quiet 4 Hz or when clock work falls due; at once for a call, a sound or a
// signal) until a console signal or a remote quit, the writing of every take before the end (into
// the rescue folder when the library refuses them), and the quit rule the modes with a window use. Main thread only. Owns nothing beyond the application
// record's quit words and what the loop last said of the port.
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "corva_bus.h"
#include "corva_ctl.h"
#include "corva_headless.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_derive.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_sdl.h"

namespace {

constexpr double kHeadlessHz = 60.0;
// The longest sleep while nothing is under way (quiet below). The loop sleeps on its sockets, on
// the engine's nudge (a sound that opens the gate, a take begun or sealed) and on the console
// signals, so a call, a sound or a signal is served when it arrives; the sleep also ends when
// work falls due by the clock (quiet_hz).
constexpr double kHeadlessRestSeconds = 0.25;
constexpr uint32_t kOnceASecondMs = 1000;
// How long a paced input (the File input) may gather blocks before handing them over, so its thread
// wakes once for several blocks. Not while the broadcast needs the blocks at the device's pace:
// received stations are mixed from a jitter buffer of 60 ms, which blocks taken 50 ms at a time
// (and a station's sound sent 50 ms at a time) run dry, and the station is heard in pieces.
constexpr double kHeadlessPacedGatherSeconds = 0.05;

const char* plural_s(int n) { return n == 1 ? "" : "s"; }
const char* plural_upper(int n) { return n == 1 ? "" : "S"; }

int unwritten(const HaskAppState* app) { return app->take_count - app->open_session.count; }

}  // namespace

// Nothing under way that a pass must follow closely: the gate closed and not about to open
// (disarmed, the trigger would not open it), no take being made, sealed or waiting for the disk,
// nothing playing and no cut running. What the loop then waits for is a sound, a call on its
// sockets, or the once-a-second work (autosave, state push, the gate's repeated announcement).
bool hask_main_quiet(const HaskAppState* app) {
  constexpr auto rel = std::memory_order_relaxed;
  const HaskEngine& e = app->engine;
  return e.gate_open_published.load(rel) == 0 && e.would_open_published.load(rel) == 0 &&
         e.recording.load(rel) == 0 && e.take_pending.load(rel) == 0 &&
         e.seal_read.load(rel) == e.seal_write.load(rel) && unwritten(app) == 0 && e.play.load(rel) == 0 &&
         e.preview_playing.load(rel) == 0 && !corva_player_playing(&app->player) && !app->lay.pending &&
         !hask_derive_busy();
}

// A quiet wait ends at `longest` at the latest, or when the next pass has work due by the clock
// (the once-a-second work, the gate's repeated announcement, the state push), so none of that
// comes later than at the busy pace.
double hask_main_quiet_seconds(const HaskAppState* app, uint32_t now, uint32_t last_second, double longest) {
  auto due_in = [now](uint32_t since, uint32_t every) {
    const uint32_t gone = now - since;
    return gone >= every ? 0.0 : (double)(every - gone) / 1000.0;
  };
  double wait = longest;
  wait = std::min(wait, due_in(last_second, kOnceASecondMs));
  wait = std::min(wait, due_in(app->gate_announced_ms, CORVA_BUS_GATE_EVERY_MS));
  const CorvaCtl* ctl = ctl_endpoint();
  if (corva_ctl_listening(ctl)) wait = std::min(wait, std::max(0.0, ctl->next_state - ctl->now));
  return std::max(wait, 0.0);
}

namespace {

// The rate of a quiet headless wait, which ends at the rest at the latest.
double quiet_hz(const HaskAppState* app, uint32_t now, uint32_t last_second) {
  const double wait = hask_main_quiet_seconds(app, now, last_second, kHeadlessRestSeconds);
  return std::clamp(1.0 / std::max(wait, 1e-3), 1.0, 1000.0);
}

// What the loop last said of the remote-control port, so each change is said once: the port line
// only once the socket is bound (a caller who waits for it is heard), and a taken port once until
// it is bound again.
enum PortSaid { kPortSaidNothing = 0, kPortSaidListening = 1, kPortSaidTaken = 2 };

void port_watch(PortSaid* said) {
  const CorvaCtl* ctl = ctl_endpoint();
  if (corva_ctl_listening(ctl)) {
    if (*said != kPortSaidListening) hask_logf("headless: no window - corva_ctl on port %d", ctl->port);
    *said = kPortSaidListening;
  } else if (corva_ctl_busy(ctl)) {
    if (*said != kPortSaidTaken) hask_logf("port %d taken - retrying", ctl->port);
    *said = kPortSaidTaken;
  }
}

// The last part of a path and the part before it: the session and day folder names.
void folder_names(const char* dir, char* day, size_t day_size, char* session, size_t session_size) {
  day[0] = session[0] = '\0';
  const char* slash = strrchr(dir, '/');
  if (!slash) return;
  corva_text_cut(session, session_size, slash + 1);
  const char* before = slash;
  while (before > dir && before[-1] != '/') --before;
  snprintf(day, day_size, "%.*s", (int)(slash - before), before);
}

}  // namespace

int hask_rescue_root(char* out, int size) {
  if (hask_state_folder(out, size, 0) != 0) return -1;
  const size_t n = strlen(out);
  if (snprintf(out + n, (size_t)size - n, "/rescue") >= size - (int)n) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

int hask_quit_rescue(HaskAppState* app, char* folder, int folder_size, int* lost) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const HaskOpenSession& os = app->open_session;
  const int first = os.count;
  const int held = app->take_count - first;
  if (folder && folder_size > 0) folder[0] = '\0';
  if (lost) *lost = held > 0 ? held : 0;
  if (held <= 0) return 0;

  // The day and session folder names the library gave the session, or would have given it when
  // its folder could not be made, so the rescue folder can be moved into the library as it is.
  char day[64], name[256];
  folder_names(os.dir, day, sizeof day, name, sizeof name);
  if (!day[0] || !name[0]) {
    const time_t t = (time_t)app->take_starts[first];
    struct tm local;
    localtime_r(&t, &local);
    strftime(day, sizeof day, "%Y-%m-%d", &local);
    strftime(name, sizeof name, "%H%M%S", &local);
  }
  char root[900], day_dir[1000];
  if (hask_rescue_root(root, sizeof root) != 0) return 0;
  snprintf(day_dir, sizeof day_dir, "%s/%s", root, day);
  // The parents of the state folder may be missing on a fresh account.
  hask_make_folders(day_dir, 0700);

  // A folder of the same name from an earlier rescue is kept whole: this one takes a free name.
  auto rescue = std::make_unique<HaskOpenSession>();
  HaskOpenSession& r = *rescue;
  for (int k = 1; k < 100 && !r.dir[0]; ++k) {
    char dir[sizeof r.dir];
    const int n = k == 1 ? snprintf(dir, sizeof dir, "%s/%s", day_dir, name)
                         : snprintf(dir, sizeof dir, "%s/%s-%d", day_dir, name, k);
    if (n < 0 || n >= (int)sizeof dir) break;
    if (mkdir(dir, 0700) == 0) {
      corva_text_cut(r.dir, sizeof r.dir, dir);
    } else if (errno != EEXIST) {
      hask_logf("rescue folder FAILED: %s: %s", dir, strerror(errno));
      break;
    }
  }
  if (!r.dir[0]) return 0;
  if (folder && folder_size > 0) corva_text_cut(folder, (size_t)folder_size, r.dir);

  // The manifest lists the takes that reached the rescue folder, each with its tape frames.
  std::vector<HaskTakeSeg> segs;
  for (int i = first; i < app->take_count; ++i) {
    const HaskTakeSeg& seg = app->take_segs[i];
    if (hask_session_spill(&r, &app->engine, app->take_starts[i], seg.start, seg.end) == 0) segs.push_back(seg);
  }
  if (!segs.empty()) hask_session_manifest(&r, &app->engine, segs.data(), nullptr);
  if (lost) *lost = held - r.count;
  return r.count;
}

void hask_main_request_quit(void) { hask_app()->quit_requested = 1; }

int hask_main_headless(int, char**) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hask_compat_init();
  // The console handlers go in before start-up: a signal that arrives while the engine comes up
  // then ends the run through the loop's orderly end instead of killing it half-started.
  corva_headless_console();
  HaskAppState* app = hask_app();
  if (hask_boot(1) != 0) return 1;
  return hask_headless_run(app);
}

int hask_headless_run(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  uint32_t last_second = 0;
  PortSaid port_said = kPortSaidNothing;
  // The first pass runs at once, so the port opens and answers without waiting out a period.
  // Between passes the loop sleeps on the remote-control and bus sockets as well as the clock: a
  // call is served when it arrives.
  bool go = !app->quit_requested && !corva_headless_quitting();
  while (go) {
    const uint32_t now = SDL_GetTicks();
    layer_sample(app);
    drain_takes(app);
    spill_tick(app);
    rig_tick(app);
    chain_tick(app);
    // The library player: the drawer's pick loaded and started (library.play) and the layers
    // recorded over what plays built and handed to the layer mix, as the frame does.
    drawer_klib_tick(app);
    layer_stack_tick(app);
    live_tick(app, now);
    bus_gate_tick(app, now);
    mirl_remote_tick(app, now);
    ctl_tick(app);
    update_install_tick(app, now);
    port_watch(&port_said);
    der_tick(app);
    if (now - last_second >= kOnceASecondMs) {
      autosave_tick(app);
      rig_flush(app, 0);
      last_second = now;
    }
    // After every step of the pass: a stream opened again, a station wanted or the station put on
    // the air in it is seen before the wait.
    hask_engine_gather(&app->engine, bc_paced(app) ? 0.0 : kHeadlessPacedGatherSeconds);
    const int sockets[] = {ctl_endpoint()->sock, app->bus.listen_sock, hask_engine_nudge_fd(&app->engine)};
    const double hz = hask_main_quiet(app) ? quiet_hz(app, now, last_second) : kHeadlessHz;
    go = !app->quit_requested && corva_headless_wait_fds(hz, sockets, 3);
    hask_engine_nudged(&app->engine);  // taken: the next pass sees what it was for
  }
  hask_logf("headless: quitting");

  hask_derive_cancel();
  // Held takes get one more try: the end writes them into the library when the disk lets it now.
  if (app->engine.armed.load(std::memory_order_relaxed) || unwritten(app) > 0) session_end(app);
  int code = 0;
  const int left = unwritten(app);
  if (left > 0) {
    hask_logf("headless quit: %d take%s not on disk", left, plural_s(left));
    // There is no one to ask and no second quit: what the library refused goes where the user's
    // state lives, with its manifest, and the log and the exit code say so.
    char folder[1024];
    int lost = 0;
    const int rescued = hask_quit_rescue(app, folder, sizeof folder, &lost);
    if (rescued > 0)
      hask_logf("headless quit: %d take%s rescued to %s - move that folder into the library", rescued,
                plural_s(rescued), folder);
    if (lost > 0)
      hask_logf("headless quit: %d take%s LOST - not written to the library nor to the rescue folder %s", lost,
                plural_s(lost), folder[0] ? folder : "(none could be made)");
    code = lost > 0 ? kHaskExitTakesLost : kHaskExitRescued;
  }

  app->quit_requested = 1;
  hask_teardown(app);
  return code;
}

int hask_quit_ready(HaskAppState* app) {
  HaskEngine& e = app->engine;
  constexpr auto rel = std::memory_order_relaxed;
  const bool armed = e.armed.load(rel) != 0;
  const int pending = unwritten(app) + (armed && e.gate_open_published.load(rel) ? 1 : 0);
  // The modes with a window draw one frame here so the toast is seen before the writing starts.
  if (armed) {
    toast_fmt(app, "SAVING %d TAKE%s...", pending, plural_upper(pending));
    hask_main_render(app);
    session_end(app);
  } else if (unwritten(app) > 0) {
    toast_fmt(app, "SAVING %d TAKE%s...", pending, plural_upper(pending));
    hask_main_render(app);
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
