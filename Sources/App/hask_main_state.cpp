// hask_main state rows and state document: the mirror of live values the registry reads, the
// application's 48 registry rows and its reaction to a change made by the STATE page or an
// agent, and the whole state as one JSON text for the remote control. Main thread only; owns the
// mirror.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_headless.h"
#include "corva_json.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_controls.h"
#include "hask_derive.h"
#include "hask_main_remote.h"
#include "hask_opt.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Mirror
// [SECTION] Rows
// [SECTION] Changes
// [SECTION] Document

namespace {

// The one mirror record. st_register gives the registry the addresses of its fields, so it has to
// outlive the registry's rows. Values travel both ways: st_mirror copies live values in, and a
// change made through a row lands here first, for state_changed to read and carry to the settings
// or the panels.
HaskStateMirror g_st;

// In these word tables a word's position is the number the row stores, so reordering one changes
// the meaning of saved settings as well as the display.
const char* const kOffOn[] = {"OFF", "ON"};
const char* const kDepth[] = {"16-BIT", "24-BIT"};
const char* const kBars[] = {"1", "2", "4", "8"};
const char* const kSide[] = {"THRES / CFG", "TRIG-EQ"};
const char* const kWall[] = {"INPUTS", "LIBRARY", "ALL"};
const char* const kTheme[] = {"CORVA", "TINY"};
const char* const kWave[] = {"LINES", "LEAVES", "PEAKS"};
// Reversed on purpose: the row is tied to scope_fall_off, so a stored 0 reads ON and a stored 1
// reads OFF.
const char* const kFall[] = {"ON", "OFF"};
const char* const kPage[] = {"SETTINGS", "STATE"};
const char* const kLoopFade[] = {"OFF", "5 MS", "10 MS", "20 MS", "50 MS", "100 MS"};

constexpr int kDocSettingsBytes = 16384;
constexpr int kDocRegistryBytes = 8192;
constexpr int kDocOutputs = 23;
constexpr int kDocSessions = 60;
// Holds the quoted and escaped form of one string, which can be longer than the string itself.
constexpr int kCstrBytes = 1200;

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Mirror
// ---------------------------------------------------------------------------------------------

HaskStateMirror* st_mirror_record(void) { return &g_st; }

// Copies from the live state into the mirror only. It must not run between the registry's write to
// a mirror field and state_changed for that row, because it would put the old value back before
// the change had been read.
void st_mirror(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // Relaxed loads are enough: each value is shown by itself, and no other memory is read on the
  // strength of it.
  constexpr auto rel = std::memory_order_relaxed;
  const HaskEngine& e = app->engine;
  g_st.armed = e.armed.load(rel) != 0;
  g_st.headless = corva_headless() ? 1 : 0;
  corva_text_cut(g_st.root, sizeof g_st.root, app->library.root);
  corva_text_cut(g_st.landing, sizeof g_st.landing, app->library.landing);
  corva_text_cut(g_st.output, sizeof g_st.output, app->settings.output);
  // An empty output setting is AUTO, the input's own pair: the row names the output that plays.
  corva_text_printf(g_st.output_shown, sizeof g_st.output_shown, "AUTO - %s", out_current(app));
  g_st.gate_open = e.gate_open_published.load(rel) != 0;
  g_st.playing = e.play.load(rel) != 0;
  g_st.depth_index = app->settings.bit_depth == 24 ? 1 : 0;
  const int bars = app->settings.lib_bars;
  // Rounds down to the nearest of 1, 2, 4 and 8 and gives its place in kBars: a setting of 6 fails
  // the test above 7, passes the one above 3 and gives 2, the word "4". Zero and negative values
  // give 0, and 12 gives 3.
  g_st.bars_index = bars > 7 ? 3 : bars > 3 ? 2 : bars >= 2 ? 1 : 0;
  g_st.library_open = app->drawer.open != 0;
  g_st.inputs_open = app->rig_panel && app->settings.rig_open != 0;  // no INPUTS panel without a window
  g_st.chain_open = app->chain_open != 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows
// ---------------------------------------------------------------------------------------------

int st_register(HaskAppState* app) {
  CorvaState* s = &app->state;
  HaskSettings& t = app->settings;
  int n = 0;
  // The comparison binds tighter than +=, so each of these helpers adds 1 for a row the registry
  // took and 0 for one it refused with a negative result. The function's return value is therefore
  // the number of rows made.
  auto on = [&](const char* sec, const char* key, const char* label, int32_t* v) {
    n += corva_state_choice(s, sec, key, label, v, kOffOn, 2) >= 0;
  };
  auto choice = [&](const char* sec, const char* key, const char* label, int32_t* v, const char* const* w,
                    int count) { n += corva_state_choice(s, sec, key, label, v, w, count) >= 0; };
  auto num = [&](const char* sec, const char* key, const char* label, float* v, const char* unit, float lo,
                 float hi, float step) { n += corva_state_num(s, sec, key, label, v, unit, lo, hi, step) >= 0; };
  auto text = [&](const char* sec, const char* key, const char* label, char* v, int cap) {
    n += corva_state_text(s, sec, key, label, v, cap) >= 0;
  };
  // A row points straight at the setting when the stored number is what the row shows. It points
  // at the mirror when the live value is an atomic, has another form (24 bits against index 1) or
  // needs a function call to change.
  on("SESSION", "armed", "ARMED", &g_st.armed);
  on("SESSION", "gate_open", "GATE OPEN", &g_st.gate_open);
  on("SESSION", "playing", "PLAYING", &g_st.playing);
  on("GATE", "hold", "GATE HELD", &app->hold);
  on("GATE", "latch", "LATCH", &app->latch);
  // The gate and trigger filter rows, in the control table's order; the slopes have none.
  for (const HaskControl& c : kHaskControls)
    if (c.label) num(c.section, c.key, c.label, hask_control_float(&c, &t), c.unit, c.min, c.max, c.step);
  on("MONITOR", "monitor", "MON", &t.monitor);
  on("MONITOR", "normalize_monitor", "NORM", &t.normalize_monitor);
  choice("RECORD", "bit_depth", "BIT DEPTH", &g_st.depth_index, kDepth, 2);
  on("RECORD", "exclusive", "EXCLUSIVE", &t.exclusive);
  text("MONITOR", "output", "OUTPUT", g_st.output, sizeof g_st.output);
  on("LIBRARY", "layer", "LAYER", &t.layer);
  text("LIBRARY", "root", "ROOT", g_st.root, sizeof g_st.root);
  on("APP", "headless", "HEADLESS", &g_st.headless);
  text("LIBRARY", "landing", "LANDING", g_st.landing, sizeof g_st.landing);
  on("LIBRARY", "play_next", "PLAY NEXT", &t.play_next);
  on("LIBRARY", "shuffle", "SHUFFLE", &t.shuffle);
  num("LIBRARY", "lib_gain", "PLAYER LEVEL", &t.lib_gain, "", 0, 1, 0.01f);
  choice("LIBRARY", "lib_bars", "BARS", &g_st.bars_index, kBars, 4);
  // Tied to the options view's own flag, so by the time state_changed runs the flag already holds
  // the wanted value, and opt_open is called with it to carry the change through.
  on("PANELS", "options", "OPTIONS", &opt_view()->open);
  choice("PANELS", "options_page", "OPTIONS PAGE", &t.opt_page, kPage, 2);
  on("PANELS", "library", "LIBRARY", &g_st.library_open);
  on("PANELS", "inputs", "INPUTS", &g_st.inputs_open);
  on("PANELS", "chain", "CHAIN", &g_st.chain_open);
  choice("VIEW", "hud_mode", "SIDE", &t.hud_mode, kSide, 2);
  choice("VIEW", "wall_source", "WALL", &t.wall_source, kWall, 3);
  choice("VIEW", "theme", "THEME", &t.theme, kTheme, 2);
  choice("VIEW", "wave_look", "WAVE", &t.wave_look, kWave, 3);
  on("VIEW", "wave_tie", "WAVE TIE", &t.wave_tie);
  choice("PLAYER", "loop_fade", "LOOP FADE", &t.loop_fade, kLoopFade, 6);
  on("SERVICES", "peers_tailnet", "TAILNET PEERS", &t.peers_tailnet);
  choice("VIEW", "scope_fall_off", "FALL", &t.scope_fall_off, kFall, 2);
  on("SERVICES", "link", "LINK", &t.link);
  on("SERVICES", "broadcast", "BROADCAST", &t.broadcast);
  on("SERVICES", "words", "WORDS", &t.words);
  on("SERVICES", "updates", "UPDATES", &t.updates);
  on("SERVICES", "remote", "REMOTE CONTROL", &t.remote);
  // Rows are looked up by key here and below, so these calls have to come after the rows are made.
  corva_state_text_shown_empty(s, corva_state_find(s, "output"), g_st.output_shown);
  // state_changed has no branch of its own for these keys. A write to one would alter just the
  // mirror, and the next st_mirror would replace it.
  static const char* const kReadOnly[] = {"armed", "gate_open", "playing", "root", "headless"};
  for (const char* key : kReadOnly) corva_state_flags(s, corva_state_find(s, key), true, false);
  corva_state_flags(s, corva_state_find(s, "remote"), false, true);
  return n;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Changes
// ---------------------------------------------------------------------------------------------
// Services whose OPTIONS row toggles them: the row is the one place that changes them, so the
// registry's write is undone and the row's step taken instead, with the row's own effects. An
// agent owes the row's confirmation as the remote set does, and hears the row's refusal.

namespace {

void service_changed(HaskAppState* app, const HaskOptService& sv, int32_t writer, double t) {
  int32_t& setting = app->settings.*sv.setting;
  // This has to come before the row's step, which starts from the current value. With the service
  // off, the registry writes 1, this line restores 0, and the step then turns it on with its
  // effects; without the undo the step would start from 1 and turn it off again.
  setting = setting ? 0 : 1;  // undo the registry's write
  const bool agent = writer == CORVA_WRITER_AGENT;
  const char* owed = opt_needs_confirm(app, sv.row);
  // An agent that owes a confirmation and gave none gets the confirmation text as its refusal, and
  // the row isn't touched. In the other cases the row takes its step, and a non-null result is the
  // reason it refused.
  const char* why = owed && agent && ctl_call_confirm() == 0 ? owed : ctl_opt_row(app, sv.row, sv.step);
  if (why && agent) ctl_call_refuse(why);
  // A refused change leaves the old value: the registry takes it as the application's own at
  // once, so that the same change asked again is seen as a change.
  corva_state_watch(&app->state, t);
}

}  // namespace

// Runs after the registry has written the new value, so each branch reads the wanted state from
// the mirror or the setting and brings the rest of the program into line. Service keys are tried
// first, since their write has to be undone. A key without a branch needs just the two calls at
// the end.
void state_changed(int32_t row, int32_t writer, void* user, double t) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskAppState* app = static_cast<HaskAppState*>(user);
  if (!app || row < 0 || row >= app->state.count) return;
  HaskSettings& s = app->settings;
  const char* key = app->state.rows[row].key;
  if (const HaskOptService* service = opt_service(key)) {
    service_changed(app, *service, writer, t);
  } else if (strcmp(key, "bit_depth") == 0) {
    const int depth = g_st.depth_index ? 24 : 16;
    if (depth != s.bit_depth) s.bit_depth = depth;
  } else if (strcmp(key, "lib_bars") == 0) {
    // The mask keeps the shift within 0 to 3, so the result is 1, 2, 4 or 8: index 2 gives 1 << 2
    // = 4. This is the reverse of the rounding in st_mirror.
    s.lib_bars = 1 << (g_st.bars_index & 3);
    klib_bars(app);
  } else if (strcmp(key, "hud_mode") == 0) {
    if (s.hud_mode < 0 || s.hud_mode > 1) s.hud_mode = 0;
  } else if (strcmp(key, "landing") == 0) {
    char why[160];
    // The mirror holds the folder asked for, not the one in use. After a refusal the next
    // st_mirror copies library.landing back over it, so the row returns to the folder in use.
    if (hask_remote_landing(app, g_st.landing, why, sizeof why) != 0) toast(app, "FOLDER NOT USABLE");
  } else if (strcmp(key, "output") == 0) {
    hask_remote_output(app, g_st.output, nullptr, 0);
  } else if (strcmp(key, "options") == 0) {
    opt_open(app, opt_view()->open != 0);
  } else if (strcmp(key, "chain") == 0) {
    panel_chain(app, g_st.chain_open != 0);
  } else if (strcmp(key, "library") == 0) {
    drawer_set_open(app, g_st.library_open != 0);
  } else if (strcmp(key, "inputs") == 0) {
    if (!app->rig_panel) {
      // Without a panel, only a request to open is answered with a toast. Calling rig_toggle here
      // would show the same toast for a request to close as well.
      if (g_st.inputs_open) toast(app, "INPUTS NOT AVAILABLE");
    } else if ((g_st.inputs_open != 0) != (app->settings.rig_open != 0)) {
      // rig_toggle flips the panel and can't be told which state is wanted, so it is called only
      // when the wanted and the current state differ. Asking for an open panel to be open would
      // otherwise close it.
      rig_toggle(app);
    }
  }
  // Done for every row, because the filter rows write straight into the settings. The faders are
  // reloaded before the controls are applied; bus_gate_tick, for one, takes its pre and post times
  // from the faders and not from the settings.
  faders_from_settings(app);
  apply_controls(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Document
// ---------------------------------------------------------------------------------------------

void cstr(HaskCput* w, const char* text) {
  char quoted[kCstrBytes];
  // Null is written as an empty string, and so is a text that can't be quoted within the buffer,
  // so the document stays valid JSON at the cost of that one value.
  if (corva_ctl_json_str(quoted, sizeof quoted, text ? text : "") == 0) snprintf(quoted, sizeof quoted, "\"\"");
  // The text goes through %s and is never the format itself, so a percent sign in a folder or
  // device name is harmless.
  cput(w, "%s", quoted);
}

namespace {

const char* tf(bool b) { return b ? "true" : "false"; }

// A settings value is bare only when the whole text is a JSON number.
void settings_member(HaskAppState* app, HaskCput* w) {
  // Brings the settings up to date before they are turned into text, as autosave_tick does before
  // it compares them.
  settings_sync(app);
  // Static to keep 16 KB off the stack. It is overwritten by each call, which is fine while the
  // document is built on the main thread alone.
  static char text[kDocSettingsBytes];
  if (hask_settings_text(&app->settings, text, sizeof text) <= 0) {
    cput(w, "{}");
    return;
  }
  cput(w, "{");
  bool first = true;
  for (char* line = text; *line;) {
    char* end = strchr(line, '\n');
    // Taken before the line is cut. A last line without a newline leads to the closing zero, which
    // ends the loop.
    char* next = end ? end + 1 : line + strlen(line);
    if (end) *end = '\0';
    // The first " = " divides name from value, so a value that contains the same three characters
    // stays whole. Comment lines starting with a semicolon and lines without the separator are
    // left out.
    char* eq = strstr(line, " = ");
    if (line[0] != ';' && eq) {
      *eq = '\0';
      char* value = eq + 3;
      size_t n = strlen(value);
      while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\r')) value[--n] = '\0';
      if (strcmp(line, "files_state") != 0) {
        cput(w, "%s", first ? "" : ",");
        cstr(w, line);
        cput(w, ":");
        char num[64];
        // "lib_bars = 4" gives the bare number 4, while an empty value, one of 64 characters or
        // more, or a result that starts with a quote goes through cstr and becomes a string.
        if (n > 0 && n < sizeof num && corva_ctl_json_num(num, sizeof num, value) > 0 && num[0] != '"')
          cput(w, "%s", num);
        else
          cstr(w, value);
        // Cleared only once a member has been written, so a skipped line can't leave a stray comma
        // at the front.
        first = false;
      }
    }
    line = next;
  }
  cput(w, "}");
}

// The cut job: its text, its progress (-1 when it gives none) and whether ffmpeg can be found.
void cut_member(HaskCput* w) {
  char what[64];
  double fraction = -1;
  hask_derive_what(what, sizeof what, &fraction);
  // This member and broadcast_member begin with their own comma, so they can only follow a member
  // that is already written.
  cput(w, ",\"cut\":{\"what\":");
  cstr(w, what);
  if (fraction < 0)
    cput(w, ",\"progress\":-1");
  else
    cput(w, ",\"progress\":%.3f", fraction);
  cput(w, ",\"ffmpeg\":%s}", tf(hask_derive_can() != 0));
}

// The station (on the air, its name and ID, listeners) and the stations the receiver lists.
void broadcast_member(HaskAppState* app, HaskCput* w) {
  // Until the sender is ready its name, ID and listener count aren't read; the document gives
  // empty strings and 0 instead.
  const bool set_up = bc_sender_ready(app);
  cput(w, ",\"broadcast\":{\"on_air\":%s,\"name\":", tf(bc_on_air(app)));
  cstr(w, set_up ? app->sender.display_name : "");
  cput(w, ",\"sid\":");
  cstr(w, set_up ? app->sender.session_id : "");
  cput(w, ",\"listeners\":%d,\"stations\":[", set_up ? pfstream_listener_count(&app->sender) : 0);
  PfRecvListing rows[PFRECV_STATIONS];
  const int n = bc_list(app, rows);
  for (int i = 0; i < n; i++) {
    const PfRecvListing& l = rows[i];
    cput(w, "%s{\"sid\":", i ? "," : "");
    cstr(w, l.session_id);
    cput(w, ",\"name\":");
    cstr(w, l.name);
    cput(w, ",\"machine\":");
    cstr(w, l.machine);
    cput(w, ",\"kind\":");
    cstr(w, l.kind);
    // The state word is printed between quotes without escaping, so bc_state_word has to return
    // plain words with no quote or backslash.
    cput(w, ",\"local\":%s,\"wanted\":%s,\"state\":\"%s\",\"level\":%.3f}", tf(l.local != 0), tf(l.wanted != 0),
         bc_state_word(l.state), (double)l.level);
  }
  cput(w, "]}");
}

}  // namespace

// Writes the document front to back in one pass, so the commas and brackets depend on the order of
// the calls. The engine's atomics are loaded one at a time while audio runs, so the values are not
// a snapshot of a single instant.
void ctl_state(HaskAppState* app, HaskCput* w) {
  constexpr auto rel = std::memory_order_relaxed;
  const HaskEngine& e = app->engine;
  cput(w, "{\"app\":\"hask\",\"version\":");
  cstr(w, kHaskVersion);
  cput(w, ",\"headless\":%s,\"armed\":%s,\"gate_open\":%s,\"would_open\":%s", tf(corva_headless()),
       tf(e.armed.load(rel) != 0), tf(e.gate_open_published.load(rel) != 0),
       tf(e.would_open_published.load(rel) != 0));
  cput(w, ",\"held\":%s,\"latched\":%s,\"playing\":%s,\"audio\":\"%s\",\"mirl_remote\":%s", tf(app->hold != 0),
       tf(app->latch != 0), tf(e.play.load(rel) != 0), app->audio_down ? "down" : "ok",
       tf(app->mirl_active != 0));
  cut_member(w);
  // Frames written divided by the rate: 480000 frames at 48000 give 10.00 seconds. A rate of zero
  // gives 0 instead of a division by zero.
  const double seconds = e.rate > 0 ? (double)e.write_position.load(rel) / e.rate : 0.0;
  // takes and seconds count what was heard; held says how many of those takes the disk refused and
  // wait in RAM for a retry (stop or record), and why.
  const int held = held_takes(app);
  cput(w, ",\"session\":{\"takes\":%d,\"seconds\":%.2f,\"held\":%d,\"held_why\":", (int)e.takes.load(rel),
       seconds, held);
  // The reason is given only while takes are held, so one left from an earlier failure doesn't
  // show.
  cstr(w, held > 0 ? app->held_why : "");
  cput(w, "}");
  // The remote-control port: bound and answering, or taken by another program and retried.
  const CorvaCtl* ctl = ctl_endpoint();
  const bool listening = corva_ctl_listening(ctl);
  cput(w, ",\"port\":{\"number\":%d,\"listening\":%s,\"taken\":%s}", ctl->port ? ctl->port : kHaskRemotePort,
       tf(listening), tf(!listening && corva_ctl_busy(ctl)));
  broadcast_member(app, w);
  cput(w, ",\"device\":");
  cstr(w, e.device_index >= 0 && e.device_index < e.device_count ? e.devices[e.device_index].name : "");
  cput(w, ",\"devices\":[");
  for (int i = 0; i < e.device_count; i++) {
    cput(w, "%s", i ? "," : "");
    cstr(w, e.devices[i].name);
  }
  cput(w, "],\"rate\":%.0f,\"buffer\":%d,\"latency_ms\":%.1f", e.rate, (int)e.buffer_frames, e.latency);
  cput(w, ",\"view\":\"%s\"", app->settings.hud_mode == 1 ? "eq" : "thres");
  static const char* const kGuidePages[3] = {"\"help\"", "\"training\"", "\"whats_new\""};
  // The value is a finished piece of JSON, either a quoted page name or a bare false, which is why
  // the table's entries carry their own quotes and the text is printed without cstr.
  const char* guide = app->guide_showing && app->guide_page >= 0 && app->guide_page < 3 ? kGuidePages[app->guide_page]
                                                                                       : "false";
  if (const CorvaGuide* g = widgets_guide(); corva_guide_is_open(g))  // the kit guide covers the pane
    guide = g->page == kCorvaGuideNotes ? kGuidePages[2] : kGuidePages[1];
  cput(w, ",\"panels\":{\"options\":%s,\"library\":%s,\"inputs\":false,\"chain\":%s,\"guide\":%s,\"keys\":%s}",
       tf(opt_view()->open != 0), tf(app->drawer.open != 0), tf(app->chain_open != 0), guide,
       tf(corva_keysheet_is_open(&app->keysheet)));
  cput(w, ",\"buttons\":[\"LAYER\",\"ARM\",\"GATE\",\"LATCH\",\"MON\",\"NORM\",\"PLAY\",\"CULL\"],\"options\":[");
  for (int i = 0; i < kOptionRowCount; i++) cput(w, "%s\"%s\"", i ? "," : "", kOptionRows[i]);
  cput(w, "],\"settings\":");
  settings_member(app, w);
  static char registry[kDocRegistryBytes];
  // The registry prints what its rows point at, so values that live in the mirror are as old as
  // the last st_mirror, while armed, playing and the gate above are read at this moment.
  cput(w, ",\"registry\":%s", corva_state_json(&app->state, registry, sizeof registry) > 0 ? registry : "{}");
  static char chain[4096];
  const CorvaFxRack* bus = app->fxbank.bus.load(std::memory_order_relaxed);
  cput(w, ",\"chain\":%s", bus && corva_fxrack_json(bus, chain, sizeof chain) > 0 ? chain : "{}");
  const CorvaPlayer* player = &app->player;
  const double length = corva_player_duration(player);
  // The player gives its position as a fraction of the length: 0.25 of a 200 second file is
  // written as 50.00.
  cput(w, ",\"player\":{\"loaded\":%s,\"playing\":%s,\"at_s\":%.2f,\"seconds\":%.2f}", tf(corva_player_loaded(player)),
       tf(corva_player_playing(player)), (double)corva_player_frac(player) * length, length);
  cput(w, ",\"output\":");
  cstr(w, e.output_in_use);
  cput(w, ",\"output_auto\":%s,\"outputs\":[", tf(app->settings.output[0] == '\0'));
  static char outs[kDocOutputs][kHaskEngineNameBytes];
  const int n_out = hask_engine_outputs(&e, outs, kDocOutputs);
  for (int i = 0; i < n_out; i++) {
    cput(w, "%s", i ? "," : "");
    cstr(w, outs[i]);
  }
  cput(w, "],\"root\":");
  cstr(w, app->library.root);
  cput(w, ",\"landing\":");
  cstr(w, app->library.landing);
  cput(w, ",\"library_dir\":");
  cstr(w, app->library.write_dir);
  // Sessions are numbered from 1 in the document, so index 0 is written as 1, and 0 means that
  // none is open or that the index is no longer valid.
  const int opened = drawer_session_valid(app, app->drawer.opened) ? app->drawer.opened + 1 : 0;
  cput(w, ",\"library_open\":%d,\"library\":[", opened);
  // Caps the list at the first 60 sessions, so library_open can be a higher number than the list
  // has entries.
  const int sessions = app->library.count < kDocSessions ? app->library.count : kDocSessions;
  for (int i = 0; i < sessions; i++) {
    const HaskSessionEntry& se = app->library.sessions[i];
    cput(w, "%s{\"session\":%d,\"name\":", i ? "," : "", i + 1);
    cstr(w, se.name);
    cput(w, ",\"takes\":%d,\"seconds\":%.1f}", (int)se.takes, se.seconds);
  }
  cput(w, "]}");
}
