// hask_main broadcast: the family's stream in the application. The station (the monitored sound
// on the air on port 47480) and the receiver (stations of the family as inputs): their start-up
// and teardown, the engine hooks that feed and mix them on the audio thread, the per-frame step
// (discovery while the INPUTS panel is open, the firewall gate, live, tailnet peers), the wanted
// stations kept in the settings, the station list of the routing box and its clicks. Main thread
// but for the hooks, which only call what the kit builds for the audio thread.
#include <cstdio>
#include <cstring>

#include "corva_firewall.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_settings.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Hooks
// [SECTION] Start-up and teardown
// [SECTION] Wanted stations
// [SECTION] Frame step
// [SECTION] Station list

namespace {
constexpr const char* kStationApp = "hask";
constexpr const char* kStationName = "Hask";
constexpr int kBcInBytes = 400;
constexpr int kBcInStop = 387;  // an entry that would bring the text to this length ends the list
constexpr int kRowH = 20;
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Hooks (audio thread: no lock, no allocation, no log)
// ---------------------------------------------------------------------------------------------

void bc_add(void* recv, float* left, float* right, int frames, double rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  pfrecv_mix(static_cast<PfRecv*>(recv), left, right, frames, rate);
}

void bc_tap(void* user, const char* session_id, float* left, float* right, int frames, double rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  HaskAppState* app = static_cast<HaskAppState*>(user);
  corva_fxbank_process_station(&app->fxbank, session_id, left, right, frames, rate);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Start-up and teardown
// ---------------------------------------------------------------------------------------------

void bc_boot(HaskAppState* app, const char* computer) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  char sid_dir[300];
  if (!pfstream_default_sid_dir(sid_dir, sizeof sid_dir)) hask_logf("broadcast: no session-ID folder %s", sid_dir);
  app->sender_failed =
      pfstream_init(&app->sender, kStationApp, kStationName, "monitor", "in", kHaskStationPort, sid_dir) != 0 ? 1 : 0;
  if (!app->sender_failed) pfstream_set_latency_ns(&app->sender, -(int64_t)(app->engine.latency * 1000000.0));

  // Every recorder's station takes the same port, so another recorder on this machine (this one
  // off the air) is found there: the sweep does not pass over it, and this station's own answer
  // is known by its ID and left out.
  app->recv = pfrecv_create(kStationName, computer, app->sender_failed ? "" : app->sender.session_id, 0,
                            kHaskStationPort, kHaskStationPort + 17);
  if (!app->recv) {
    hask_logf("broadcast: no receiver - stations are not taken in");
    return;
  }
  bc_want_saved(app->recv, app->settings.bc_in);
  pfrecv_set_peers(app->recv, app->settings.peers, app->settings.peers_tailnet != 0);
  app->tailnet_applied = app->settings.peers_tailnet;
  hask_engine_set_in_add(bc_add, app->recv);
}

void bc_tap_boot(HaskAppState* app) {
  if (app->recv) pfrecv_set_tap(app->recv, bc_tap, app);
}

void bc_start_saved(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!app->settings.broadcast || !bc_sender_ready(app)) return;
  if (pfstream_start(&app->sender) != 0) {
    app->settings.broadcast = 0;
    toast(app, "BROADCAST REFUSED - PORT 47480 BUSY");
  }
}

void bc_recv_teardown(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!app->recv) return;
  pfrecv_destroy(app->recv);
  app->recv = nullptr;
}

void bc_sender_teardown(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (bc_sender_ready(app)) pfstream_destroy(&app->sender);
  app->sender_failed = 1;
}

bool bc_sender_ready(const HaskAppState* app) { return !app->sender_failed && app->sender.core != nullptr; }

bool bc_on_air(const HaskAppState* app) {
  return bc_sender_ready(app) && app->sender.running.load(std::memory_order_relaxed) != 0;
}

bool bc_paced(const HaskAppState* app) { return bc_on_air(app) || pfrecv_taking(app->recv); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Wanted stations
// ---------------------------------------------------------------------------------------------
// The settings keep them as "sid|name|device;" entries; a name or device never holds the two
// separators, which are blanked on the way in.

int bc_want_saved(PfRecv* recv, const char* saved) {
  int wanted = 0;
  const char* p = saved ? saved : "";
  while (*p) {
    const char* end = strchr(p, ';');
    const size_t len = end ? (size_t)(end - p) : strlen(p);
    char entry[kBcInBytes];
    corva_text_cut(entry, sizeof entry, p);
    if (len < sizeof entry) entry[len] = '\0';
    p += len + (end ? 1 : 0);
    char* name = strchr(entry, '|');
    if (!name) continue;
    *name++ = '\0';
    char* extra = strchr(name, '|');
    if (extra) *extra++ = '\0';
    if (strlen(entry) != 8) continue;
    if (recv) pfrecv_want(recv, entry, name, extra ? extra : "", true);
    wanted++;
  }
  return wanted;
}

namespace {
void put_blanked(char* out, size_t& at, size_t cap, const char* text) {
  for (const char* c = text; *c && at + 1 < cap; c++) out[at++] = (*c == '|' || *c == ';') ? ' ' : *c;
  out[at] = '\0';
}
}  // namespace

void bc_entries(const PfRecvListing* rows, int count, char* out, int size) {
  size_t at = 0;
  const size_t cap = (size_t)size < (size_t)kBcInBytes ? (size_t)size : (size_t)kBcInBytes;
  out[0] = '\0';
  for (int i = 0; i < count; i++) {
    const PfRecvListing& l = rows[i];
    if (!l.wanted) continue;
    if (at + strlen(l.name) + strlen(l.machine) >= (size_t)kBcInStop) break;
    put_blanked(out, at, cap, l.session_id);
    if (at + 1 < cap) out[at++] = '|';
    put_blanked(out, at, cap, l.name);
    if (at + 1 < cap) out[at++] = '|';
    put_blanked(out, at, cap, l.machine);
    if (at + 1 < cap) out[at++] = ';';
    out[at] = '\0';
  }
}

void bc_save(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  PfRecvListing rows[PFRECV_STATIONS];
  const int n = app->recv ? pfrecv_list(app->recv, rows, PFRECV_STATIONS) : 0;
  bc_entries(rows, n, app->settings.bc_in, sizeof app->settings.bc_in);
  hask_settings_save(&app->settings);
}

int bc_title(const PfRecvListing* l, char* out) {
  int n = 0;
  for (const unsigned char* c = (const unsigned char*)l->name; *c && n < 14; c++)
    if (*c < 128) out[n++] = (char)(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
  if (l->machine[0]) {
    const bool room = n < 33;
    for (const char* s = " - "; *s; s++) out[n++] = *s;
    for (const unsigned char* c = (const unsigned char*)l->machine; room && *c && n < 36; c++)
      if (*c < 128) out[n++] = (char)(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
  }
  out[n] = '\0';
  return n;
}

const char* bc_state_word(int state) {
  switch (state) {
    case PFRECV_CONNECTING: return "CONNECTING";
    case PFRECV_LIVE: return "LIVE";
    case PFRECV_PAUSED: return "PAUSED";
    case PFRECV_OFF_AIR: return "OFF AIR";
    case PFRECV_LOST: return "LOST";
    default: return "IDLE";
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame step
// ---------------------------------------------------------------------------------------------

void bc_browse_tick(HaskAppState* app, bool inputs_open) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (app->recv) pfrecv_browse(app->recv, inputs_open);
  const double now = mono_now();
  if (bc_on_air(app)) {
    if (!corva_net_gate_armed()) corva_net_gate_arm(now);
  } else if (corva_net_gate_armed()) {
    corva_net_gate_disarm();
  }
  corva_net_gate_poll(now);
}

void bc_live_tick(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (bc_sender_ready(app)) pfstream_set_live(&app->sender, !app->audio_down);
  if (app->recv && app->settings.peers_tailnet != app->tailnet_applied) {
    pfrecv_set_peers(app->recv, app->settings.peers, app->settings.peers_tailnet != 0);
    app->tailnet_applied = app->settings.peers_tailnet;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Station list
// ---------------------------------------------------------------------------------------------
// The routing box lists three stations at a time under "BROADCAST"; the list box is (x0 + 8,
// h - 59, 432, 60) with x0 the INPUTS dock's left edge and h the view height.

int bc_list(HaskAppState* app, PfRecvListing* rows) {
  return app->recv ? pfrecv_list(app->recv, rows, PFRECV_STATIONS) : 0;
}

int bc_clamp_scroll(int scroll, int count) {
  const int top = count < 4 ? 0 : count - 3;
  return scroll < 0 ? 0 : scroll > top ? top : scroll;
}

bool bc_list_event(HaskAppState* app, const CorvaEvent& k) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!app->recv || !app->settings.rig_open || app->view_motion.dock_inputs <= 0) return false;
  const float x0 = (float)app->view_motion.dock_library + 8.0f;
  const float y0 = (float)(app->view.view_h - 59);
  if (k.x < x0 || k.x >= x0 + 432.0f || k.y < y0 || k.y >= y0 + 60.0f) return false;
  PfRecvListing rows[PFRECV_STATIONS];
  const int count = bc_list(app, rows);
  if (k.type == CORVA_EV_SCROLL) {
    app->bc_scroll = bc_clamp_scroll(app->bc_scroll + (k.dy > 0 ? -1 : k.dy < 0 ? 1 : 0), count);
    return true;
  }
  if (k.type != CORVA_EV_DOWN || k.button != 1) return k.type == CORVA_EV_UP;
  app->bc_scroll = bc_clamp_scroll(app->bc_scroll, count);
  const int i = app->bc_scroll + (int)((k.y - y0) / (float)kRowH);
  if (i < app->bc_scroll || i >= count || i >= app->bc_scroll + 3) return true;
  const PfRecvListing& l = rows[i];
  if (k.x < x0 + 20.0f) {
    pfrecv_want(app->recv, l.session_id, l.name, l.machine, !l.wanted);
    bc_save(app);
    return true;
  }
  corva_text_cut(app->settings.chain_st, sizeof app->settings.chain_st, l.session_id);
  hask_settings_save(&app->settings);
  panel_chain(app, true);
  return true;
}
