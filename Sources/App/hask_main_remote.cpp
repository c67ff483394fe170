// hask_main command set: the application's side of the remote-control endpoint. Each tick keeps
// the registry's mirror fresh, keeps the endpoint open, pushes the state document when due and
// answers every call from the 33-function table (set, option, panel and key among them). Main
// thread only, once per frame or pass of the headless loop; owns the endpoint, the current call and
// the reply buffer.
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_headless.h"
#include "corva_json.h"
#include "corva_library.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_connect.h"
#include "hask_controls.h"
#include "hask_derive.h"
#include "hask_drawer.h"
#include "corva_square.h"
#include "hask_drawer_ui.h"
#include "hask_main_remote.h"
#include "hask_opt.h"
#include "hask_sdl.h"
#include "pfstream_proto.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Tables
// [SECTION] Helpers
// [SECTION] Remote set, option and panel
// [SECTION] Answering
// [SECTION] Tick

// ---------------------------------------------------------------------------------------------
// [SECTION] Tables
// ---------------------------------------------------------------------------------------------

const HaskCtlFn CTL_FN[kCtlFnCount] = {
    {"describe", "Every function hask has, with its parameters.", "", 0},
    {"state.list", "Every state hask keeps (the STATE tab): key, words, kind, range, value.", "", 0},
    {"state.get", "One state's value.", "key: string", 0},
    {"state.set",
     "Change one state, as the STATE tab does; its row lights AGENT. on / off / next, a choice's words, a number.",
     "key: string, value", 0},
    {"state",
     "Everything, read back: transport, the gate, every setting, the chain, the panels, the library.", "", 0},
    {"record", "Arm the session: hask listens, and records whenever sound crosses the threshold.", "", 1},
    {"stop", "End the session; its takes are in the library.", "", 0},
    {"transport.zero",
     "Put the playhead back to zero: the library take to its start, the session playback to the head. What is "
     "playing keeps playing; nothing stops, starts or arms.",
     "", 0},
    {"cull", "Delete the newest take of this session. No undo.", "", 1},
    {"latch", "Latch the gate open (it records whatever the level) or let it go.", "on: bool", 0},
    {"hold", "Hold the gate open, as holding GATE does; on=false lets go.", "on: bool", 0},
    {"press", "Press a button under the view, as a click does.",
     "name: LAYER | ARM | GATE | LATCH | MON | NORM | PLAY | CULL (ARM and CULL want confirm=true)", 0},
    {"set", "Set any setting or any knob of the chain by its key, in its own units, as the hand would.",
     "key: a key of state.settings or state.chain (threshold_db, pre_roll_s, heat, tone, eq_high ...; hold_s, "
     "focus_hz, focus_q also read), value: number or string, input?: bus (default) | a channel number from 1, "
     "for that input's chain",
     0},
    {"option", "Step one OPTIONS row, or press it (ENTER).",
     "name: a row of state.options, step?: 1 | -1 (left out: ENTER)", 0},
    {"panel", "Open or close a panel.",
     "name: options | library | inputs | chain | help | training | whats_new | keys, open: bool", 0},
    {"view", "Pick what the side controls show.", "mode: thres | eq | cfg", 0},
    {"key", "Press a key, as the keyboard does: any shortcut on the KEYS sheet.",
     "key: an SDL key name (Space, L, M, Tab, Return, Up, F1, B ...), mods?: ctrl | shift | alt, joined with +",
     0},
    {"library.publish",
     "Send sessions to CONNECT (harrow/connect: any ingest URL - the session, each take, its words). Off until "
     "the rail is logged in.",
     "session: int (state.library; 0 or none = every session)", 0},
    {"library.open",
     "Open a session of the library (the number state.library gives it); 0 goes back to the list.",
     "session: int", 0},
    {"audio.output",
     "OUTPUT, the routing panel's: where hask plays. An output on the input's own driver API, by its name "
     "(state.outputs); empty = AUTO, the input's own pair. Reopens the stream; a refusal keeps the old one.",
     "name: string (one of state.outputs; empty = AUTO)", 0},
    {"library.landing",
     "Where this root's sessions land, kept in the root's pennfold.ini: a folder relative to the root (either "
     "slash) or absolute; empty = the default (hask). Refused while armed.",
     "folder: string", 0},
    {"library.square",
     "EXPORT SQUARE: a square video of the picked session, or of one of its takes, written beside it; when it "
     "lands it goes to strellan's STAGE.",
     "take?: int (from 1, in the open session; none = the whole session)", 0},
    {"library.copy_path",
     "COPY PATH, the library's right-click: the picked take's file, else the picked session's folder, else the "
     "write folder, onto the clipboard.",
     "take?: int (from 1, in the open session; none = the session)", 0},
    {"library.cut",
     "CUT MP3 / OGG / M4A / WAV, the library's right-click: a copy (WAV at the take's own depth; all cut to its "
     "IN / OUT marks) of one take, or of every take of the picked session, into the session's <format> folder; "
     "the rows appear under it. One at a time; state.cut says how far.",
     "format: mp3 | ogg | m4a | wav, take?: int (from 1, in the open session; none = the whole session)", 0},
    {"library.cut_delete",
     "DELETE a cut: one take's, or the picked session's whole <format> folder. The takes stay.",
     "format: mp3 | ogg | m4a, take?: int (from 1, in the open session; none = the session's folder)", 1},
    {"library.copy_captions",
     "Copy complete captions for one hask, or the collection's available captions in recording order.",
     "take?: int (from 1, in the open session; none = the collection)", 0},
    {"library.play",
     "Play or stop what the library has picked - the take, or the whole session - as Space does in the library.",
     "", 0},
    {"session.name",
     "Name a session: its folder takes the name and so does every take in it (hask-<id> becomes <name>-<id>; the "
     "words stay <id>.txt, a take from before IDs gets one); takes recorded into it later are born with it. A "
     "take named by hand keeps its name. A bare HHMMSS unnames it.",
     "session: int (state.library; default the selected one), name: text", 0},
    {"update.status", "The UPDATES row: this version, the newest published, and whether one is READY.", "", 0},
    {"update.check",
     "Look at releases.pennfold.app for a newer version now; the answer comes on the pullout and in "
     "update.status.",
     "", 0},
    {"app.quit",
     "Quit hask: an open take is sealed, every take saved, the state kept for the next launch. Headless or with "
     "a window.",
     "", 0},
    {"update.install", "Put a READY version in place and restart hask on it (held until the session ends).", "",
     1},
    {"split", "Cut the take in the library's player in two at a time, on a zero crossing, no click. No undo.",
     "at_s: seconds into the take", 1},
    {"station",
     "Listen to a broadcast station as an input, as its check box under BROADCAST does, or stop (state: "
     "broadcast.stations lists them).",
     "sid: the station's 8-character ID, on: bool", 0},
};

const CorvaCtlRoute CTL_ALIAS[kCtlAliasCount] = {
    {"transport/record", "record", nullptr, 1}, {"transport/stop", "stop", nullptr, 1},
    {"transport/zero", "transport.zero", nullptr, 1}, {"gate/hold", "hold", "on:bool", 1},
    {"gate/latch", "latch", "on:bool", 1},       {"gate/*", "set", "key,value", 1},
};

namespace {

constexpr int kCtlOutBytes = 32768;
constexpr const char* kButtons[] = {"LAYER", "ARM", "GATE", "LATCH", "MON", "NORM", "PLAY", "CULL"};
constexpr int kButtonArm = 1, kButtonGate = 2, kButtonCull = 7;

CorvaCtl g_ctl;
CorvaCtlCall g_call;
char g_out[kCtlOutBytes];
double g_call_confirm;       // the confirm of the call being answered
const char* g_call_refusal;  // the registry's change callback refused that call
char g_peers_seen[sizeof(HaskSettings::peers) + 1];  // the peers text the allow-list was filled from
int32_t g_allow_wide = -1;

}  // namespace

CorvaCtl* ctl_endpoint(void) { return &g_ctl; }
double ctl_call_confirm(void) { return g_call_confirm; }
void ctl_call_refuse(const char* why) { g_call_refusal = why; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

int ctl_streq(const char* a, const char* b) {
  auto skip = [](const char*& p) {
    while (*p == ' ' || *p == '-' || *p == '_') p++;
  };
  if (!a || !b) return 0;
  for (;;) {
    skip(a);
    skip(b);
    if (!*a || !*b) return *a == *b;
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return 0;
    a++;
    b++;
  }
}

namespace {

// A numeric argument under its own name, else the bare "value" an OSC call with one argument sends.
bool arg_num(const char* args, const char* name, double* out) {
  return corva_ctl_arg_num(args, name, out) || corva_ctl_arg_num(args, "value", out);
}
bool arg_str(const char* args, const char* name, char* buf, int cap) {
  return corva_ctl_arg_str(args, name, buf, cap) || corva_ctl_arg_str(args, "value", buf, cap);
}

// A text argument under its own name, else the bare "value": kNotText when the one given is a
// number, a boolean or anything else that is not a JSON string (never taken as its spelling).
enum class TextArg { kMissing, kText, kNotText };
TextArg arg_text(const char* args, const char* name, char* buf, int cap) {
  buf[0] = '\0';
  CjValue root{}, v{};
  if (!args || !cj_parse(args, strlen(args), &root, nullptr, 0)) return TextArg::kMissing;
  if (!find_member(name, &v, root) && !find_member("value", &v, root)) return TextArg::kMissing;
  if (v.type != CJ_STRING) return TextArg::kNotText;
  cj_str(buf, cap, nullptr, v);
  return TextArg::kText;
}

void set_why(char* why, int size, const char* text) {
  if (why && size > 0) corva_text_cut(why, size, text);
}

}  // namespace

int hask_remote_landing(HaskAppState* app, const char* folder, char* why, int why_size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (app->engine.armed.load(std::memory_order_relaxed)) {
    set_why(why, why_size, "stop first - a session is landing");
    return -1;
  }
  std::string f = folder ? folder : "";
  for (char& c : f)
    if (c == '\\') c = '/';
  // The library checks the folder it resolves to, links and all, against the root.
  const int rc = hask_library_set_landing(&app->library, f.c_str());
  if (rc != 0) {
    set_why(why, why_size, rc == -2 ? "folder not usable: it must be inside the library root" : "folder not usable");
    return -1;
  }
  library_moved(app);
  return 0;
}

int hask_remote_output(HaskAppState* app, const char* name, char* why, int why_size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (app->audio_down) {
    set_why(why, why_size, "audio down");
    return -1;
  }
  const int armed = seal_for_reopen(app);
  const int rc = hask_engine_set_output(&app->engine, name);
  if (armed) app->engine.armed.store(armed, std::memory_order_relaxed);
  if (rc != 0) {
    toast(app, "OUTPUT REFUSED - KEPT OLD");
    set_why(why, why_size, "that output refused to open");
    return -1;
  }
  corva_text_cut(app->settings.output, sizeof app->settings.output, name ? name : "");
  hask_settings_save(&app->settings);
  toast_fmt(app, "OUT - %s", out_current(app));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Remote set, option and panel
// ---------------------------------------------------------------------------------------------
// Settings with side effects change through their OPTIONS rows, so a remote caller gets the
// stream reopening, the toasts and the refusals a hand on the row would. Keys that name a
// program, a library or a folder to run or write in are the settings file's and the window's to
// change, never a remote caller's.

namespace {

// A station of the receiver's list taken in or let go, kept in the settings as a click keeps it.
const char* want_station(HaskAppState* app, const char* args) {
  if (!app->recv) return "no receiver";
  char sid[16];
  if (!corva_ctl_arg_str(args, "sid", sid, sizeof sid)) return "sid is missing";
  double on = 1;
  if (!corva_ctl_arg_num(args, "on", &on)) on = 1;
  PfRecvListing rows[PFRECV_STATIONS];
  const int n = bc_list(app, rows);
  for (int i = 0; i < n; i++) {
    if (strcmp(rows[i].session_id, sid) != 0) continue;
    pfrecv_want(app->recv, sid, rows[i].name, rows[i].machine, on != 0);
    bc_save(app);
    return nullptr;
  }
  return "no such station (broadcast.stations lists them)";
}

// Compared with the key exactly: key_well_formed has already refused every key that only a
// lenient reader would take for one of these (blanks around it, "=", a line break, a NUL).
bool remote_refused(const char* key) {
  static const char* const kRefused[] = {"words_cmd", "library_dir", "landing", "root"};
  for (const char* k : kRefused)
    if (strcmp(key, k) == 0) return true;
  return strncmp(key, "vst3", 4) == 0;
}

// Every key of the settings, the registry and the chain is lower-case letters, digits and "_".
bool key_well_formed(const char* key) {
  for (const char* p = key; *p; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  return true;
}

enum class SetArg { kMissing, kOk, kTooLong, kBroken };

// A string argument of the call whole: a text the buffer would cut, or one holding a NUL (the
// reader stands U+FFFD in for it, as for any broken sequence), is reported rather than taken
// changed. Numbers and booleans as written.
SetArg set_arg(const char* args, const char* name, char* buf, int32_t cap) {
  uint32_t flags = 0;
  if (!corva_ctl_arg_str(args, name, buf, cap, &flags)) return SetArg::kMissing;
  if (flags & CJ_STR_CUT) return SetArg::kTooLong;
  return flags & CJ_STR_REPLACED ? SetArg::kBroken : SetArg::kOk;
}

constexpr const char* kSizesOrRefused = "64, 128, 256 or 512 - or the device refused it";
constexpr const char* kRatesOrRefused = "0 (auto), 44100, 48000, 88200 or 96000 - or the device refused it";
constexpr const char* kNoDevice = "no such device (state.devices lists them)";
constexpr const char* kNotANumber = "value is not a number";

bool whole(double v, int* out) {
  if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v)) return false;
  *out = (int)v;
  return true;
}

// The input device whose name holds the text (any letter case): the one in use when it does,
// else the first after it in list order, wrapping; -1 when none does.
int device_named(const HaskEngine& e, const char* text) {
  const bool in_use = e.device_index >= 0 && e.device_index < e.device_count;
  const int from = in_use ? e.device_index : 0;
  for (int k = 0; k < e.device_count; k++) {
    const int i = (from + k) % e.device_count;
    if (strcasestr(e.devices[i].name, text)) return i;
  }
  return -1;
}

// The keys that change through a row. *taken is false for every other key.
const char* set_by_row(HaskAppState* app, const char* key, const char* val, bool number, double v, double confirm,
                       bool* taken) {
  HaskSettings& s = app->settings;
  HaskEngine& e = app->engine;
  *taken = true;
  if (const HaskOptService* sv = opt_service(key)) {
    if (!number) return kNotANumber;
    const bool want = v != 0;
    if (want == (s.*sv->setting != 0)) return nullptr;
    if (const char* owed = opt_needs_confirm(app, sv->row); owed && confirm == 0) return owed;
    if (const char* why = ctl_opt_row(app, sv->row, sv->step)) return why;
    return want == (s.*sv->setting != 0) ? nullptr : "the row did not change it";
  }
  int n = 0;
  if (strcmp(key, "bit_depth") == 0) {
    // Checked before the row steps, so a refused value changes nothing.
    if (!number || !whole(std::trunc(v), &n) || (n != 16 && n != 24)) return "16 or 24";
    if (n != s.bit_depth) ctl_opt_row(app, OPT_BIT_DEPTH, 1);
    return s.bit_depth == n ? nullptr : "16 or 24";
  }
  if (strcmp(key, "hud_mode") == 0) {
    s.hud_mode = (number && (v == 0 || v == 1)) ? (int)v : 0;
    hask_settings_save(&s);
    return nullptr;
  }
  if (strcmp(key, "buffer_frames") == 0) {
    if (!number || !whole(v, &n)) return kSizesOrRefused;
    if (e.buffer_frames == n) return nullptr;
    opt_buffer_to(app, n);
    return e.buffer_frames == n ? nullptr : kSizesOrRefused;
  }
  if (strcmp(key, "sample_rate") == 0) {
    if (!number || !whole(v, &n)) return kRatesOrRefused;
    if (s.sample_rate == n) return nullptr;
    opt_rate_to(app, n);
    return s.sample_rate == n ? nullptr : kRatesOrRefused;
  }
  if (strcmp(key, "device") == 0) {
    const int at = device_named(e, val);
    if (at < 0) return kNoDevice;
    if (at == e.device_index) return nullptr;
    return opt_device_to(app, at);
  }
  *taken = false;
  return nullptr;
}

const char* ctl_set(HaskAppState* app, const char* args, double confirm) {
  static char key[64], val[600], input[32];
  constexpr const char* kNoKey = "no such key (state.settings and state.chain list them)";
  const SetArg got_key = set_arg(args, "key", key, sizeof key);
  if (got_key == SetArg::kMissing || (got_key == SetArg::kOk && !key[0])) return "key is missing";
  // A key is taken only as written: no blanks, case changes or extra characters around it.
  if (got_key != SetArg::kOk || !key_well_formed(key))
    return "no such key: keys are lower-case letters, digits and _ exactly as state.settings lists them";
  switch (set_arg(args, "value", val, sizeof val)) {
    case SetArg::kMissing: return "value is missing";
    case SetArg::kTooLong: return "value is too long (at most 599 bytes)";
    case SetArg::kBroken: return "value holds a NUL or a broken character";
    case SetArg::kOk: break;
  }
  if (strpbrk(val, "\r\n")) return "value holds a line break";
  // Numbers, booleans and on/off; a text that is no finite number is not one.
  double v = 0;
  const bool number = corva_ctl_arg_num(args, "value", &v);
  // A control's other name stands for its key; one given in seconds is turned into the stored value.
  if (const HaskControl* c = hask_control_find(key, true); c && strcmp(key, c->key) != 0) {
    if (c->alias_seconds && !number) return kNotANumber;
    v = hask_control_from_alias(c, v);
    corva_text_cut(key, sizeof key, c->key);
  }
  CorvaFxRack* rack = app->fxbank.bus.load(std::memory_order_relaxed);
  if (corva_ctl_arg_str(args, "input", input, sizeof input) && strcmp(input, "bus") != 0) {
    const double n = atof(input);
    if (!(n - 1 >= 0 && n - 1 <= 63)) return "input is bus or a channel number from 1";
    const int channel = (int)(n - 1);
    rack = corva_fxbank_show_channel(&app->fxbank, channel, app->rig ? corva_rig_channel_name(app->rig, channel) : "");
  }
  // A rack's keys go to the rack; the remote never names a plug-in file for a slot. A number or a
  // switch goes as the number the call reads ("on" is 1), never as a text the rack would take for 0.
  if (rack && corva_fxrack_number_key(key)) {
    if (!number) return "value not usable for this key";
    cj_fmt_f64(val, v);
  }
  if (rack && corva_fxrack_set_remote(rack, key, val)) return nullptr;
  if (remote_refused(key)) {
    if (strcmp(key, "library_dir") == 0) return "pick it with option ROOT (its landing: library.landing)";
    return "this setting names a program or folder: change it in hask.ini or the window, not remotely";
  }
  bool taken = false;
  const char* why = set_by_row(app, key, val, number, v, confirm, &taken);
  if (taken) return why;

  // The typed value goes straight into its field, through the setter the file's lines use, so
  // the same keys and ranges hold and no text of the caller's is ever read back as a line.
  HaskSettings& s = app->settings;
  switch (hask_settings_set(&s, key, val, number ? &v : nullptr)) {
    case HASK_SET_OK: break;
    case HASK_SET_NO_KEY: return kNoKey;
    case HASK_SET_TOO_LONG: return "value too long for this key";
    default: return "value not usable for this key";
  }
  faders_from_settings(app);
  apply_controls(app);
  // The drawer's flag follows its own key only: headless, the saved flag is the window's.
  if (strcmp(key, "chain_open") == 0) panel_chain(app, s.chain_open != 0);
  hask_settings_save(&s);
  return nullptr;
}

const char* ctl_option(HaskAppState* app, const char* args, double confirm) {
  char name[64];
  if (!arg_str(args, "name", name, sizeof name) || !name[0]) return "name is missing";
  const int row = opt_row_named(name);
  if (row < 0) return "no such row (state.options lists them)";
  double step = 0;
  char given[32];
  if (corva_ctl_arg_str(args, "step", given, sizeof given) && !corva_ctl_arg_num(args, "step", &step))
    return "step is 1, -1 or 0 (ENTER)";
  if (const char* owed = opt_needs_confirm(app, row); owed && confirm == 0) return owed;
  return ctl_opt_row(app, row, step > 0 ? 1 : step < 0 ? -1 : 0);
}

// Whether the kit guide is open on page 1 (training) or 2 (version notes).
bool guide_on_page(int page) {
  const CorvaGuide* g = widgets_guide();
  return corva_guide_is_open(g) && g->page == (page == 2 ? kCorvaGuideNotes : kCorvaGuideTraining);
}

// The library drawer, in window mode its own; headless there is none.
// Panels whose object needs a window answer "headless" when asked to open, and closing one that
// is not there is already done.
const char* ctl_panel(HaskAppState* app, const char* args) {
  char name[32];
  if (!arg_str(args, "name", name, sizeof name) || !name[0]) return "name is missing";
  double wish = 1;
  if (!corva_ctl_arg_num(args, "open", &wish)) wish = 1;
  const bool open = wish != 0;
  if (ctl_streq(name, "options")) {
    opt_open(app, open);
  } else if (ctl_streq(name, "library")) {
    drawer_set_open(app, open);
  } else if (ctl_streq(name, "inputs")) {
    if (open == (app->settings.rig_open != 0) && app->rig_panel) return nullptr;
    if (!app->rig_panel) {
      if (!open) return nullptr;
      toast(app, "INPUTS NOT AVAILABLE");
      return "inputs not available";
    }
    rig_toggle(app);
  } else if (ctl_streq(name, "chain")) {
    if (open != (app->chain_open != 0)) panel_chain(app, open);
  } else if (ctl_streq(name, "keys")) {
    if (!app->draw) return open ? "headless" : nullptr;
    if (open != corva_keysheet_is_open(&app->keysheet)) corva_keysheet_toggle(&app->keysheet, mono_now());
  } else if (ctl_streq(name, "help") || ctl_streq(name, "training") || ctl_streq(name, "whats_new")) {
    if (!app->draw) return open ? "headless" : nullptr;
    const int page = ctl_streq(name, "help") ? 0 : ctl_streq(name, "training") ? 1 : 2;
    if (!open) {
      app->guide_showing = 0;
      corva_guide_close(widgets_guide());
    } else if (page == 0 ? !(app->guide_showing && app->guide_page == 0) : !guide_on_page(page)) {
      guide_show(app, page);  // a page already showing stays: asked to open, it is not toggled shut
    }
  } else {
    return "options, library, inputs, chain, help, training, whats_new or keys";
  }
  return nullptr;
}

// A key pressed as the keyboard presses it: its press and release queued for the main window,
// which the next frame's pump hands every receiver as it does a typed key. Without a window
// nothing would take them.
const char* ctl_key(HaskAppState* app, const char* args) {
  if (corva_headless()) return "headless";
  char name[48];
  if (!corva_ctl_arg_str(args, "key", name, sizeof name) || !name[0]) return "key is missing";
  // A single character is that character's key (in lower case); longer texts are SDL key names.
  const int32_t sym = SDL_GetKeyFromName(name);
  if (sym == SDLK_UNKNOWN) return "no such key (SDL names: Space, Return, Tab, Up, F1, A ...)";
  char mods[48];
  if (!corva_ctl_arg_str(args, "mods", mods, sizeof mods)) mods[0] = '\0';
  for (char* c = mods; *c; ++c) *c = (char)tolower((unsigned char)*c);
  uint16_t mod = KMOD_NONE;
  if (strstr(mods, "ctrl")) mod |= KMOD_LCTRL;
  if (strstr(mods, "shift")) mod |= KMOD_LSHIFT;
  if (strstr(mods, "alt")) mod |= KMOD_LALT;
  // Both or neither: a press whose release could not follow would hold its key (G holds the gate).
  if (hask_sdl_push_room() < 2) return "too many keys at once - send it again";
  for (const bool down : {true, false}) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.type = e.type;
    e.key.windowID = SDL_GetWindowID(app->native_window);
    e.key.state = down ? 1 : 0;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
  return nullptr;
}

}  // namespace

void panel_chain(HaskAppState* app, bool open) {
  const bool was = app->chain_open != 0;
  app->chain_open = open ? 1 : 0;
  if (open && !was) train(app, kTrainChainOpened);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Answering
// ---------------------------------------------------------------------------------------------

namespace {

void reply(HaskCput* w, const char* id, bool ok, const char* error) {
  cput(w, "{\"ok\":%s,\"function\":", ok ? "true" : "false");
  cstr(w, id);
  if (!ok) {
    cput(w, ",\"error\":");
    cstr(w, error);
  }
  cput(w, "}");
}

void needs_confirm(HaskCput* w, const char* id, const char* error) {
  cput(w, "{\"ok\":false,\"function\":");
  cstr(w, id);
  cput(w, ",\"needs_confirm\":true,\"error\":");
  cstr(w, error);
  cput(w, "}");
}

void describe(HaskCput* w) {
  cput(w,
       "{\"ok\":true,\"function\":\"describe\",\"result\":{\"app\":\"hask\",\"platform\":\"windows\",\"version\":"
       "\"%s\",\"what\":\"A sound-activated recorder. Armed, it records only while sound crosses the threshold; "
       "each capture is a take, its own file, in a session of the library. The chain (POLISH, EQ, FILTER, LIMIT, "
       "VST3) shapes what it hears.\",\"carrier\":\"OSC /pennfold/hask/fn/<id> on %d, a JSON string of args; "
       "/ack back\",\"functions\":[",
       kHaskVersion, kHaskRemotePort);
  for (int i = 0; i < kCtlFnCount; i++) {
    cput(w, "%s{\"id\":", i ? "," : "");
    cstr(w, CTL_FN[i].id);
    cput(w, ",\"does\":");
    cstr(w, CTL_FN[i].does);
    cput(w, ",\"params\":");
    cstr(w, CTL_FN[i].params);
    cput(w, ",\"destructive\":%s}", CTL_FN[i].destructive ? "true" : "false");
  }
  cput(w, "]}}");
}

int button_of(const char* name) {
  for (int i = 0; i < 8; i++)
    if (ctl_streq(name, kButtons[i])) return i;
  return -1;
}

// The library drawer's functions. Session numbers count from 1 in the library's order; take
// numbers from 1 in the take list the drawer has loaded for its selected session.

constexpr const char* kNoSession = "no such session (state.library numbers them)";
constexpr const char* kOpenFirst = "open the session first (library.open)";

// The take argument as an index of the loaded list; -1 when it is missing or below 1.
int take_arg(const char* args) {
  double take = 0;
  if (!corva_ctl_arg_num(args, "take", &take) || !(take >= 1)) return -1;
  return take >= (double)kDrawerTakes ? kDrawerTakes : (int)take - 1;
}

// A session number below 0.5 goes back to the list (an opened session stays selected); another
// opens that session's takes, opening the drawer first when it is closed.
const char* library_open(HaskAppState* app, const char* args) {
  HaskDrawer& d = app->drawer;
  double num = 0;
  if (!arg_num(args, "session", &num)) num = 0;
  if (!(num >= 0.5)) {
    if (drawer_session_valid(app, d.opened)) d.selected = d.opened;
    d.opened = -1;
    return nullptr;
  }
  if (num > app->library.count) return kNoSession;
  drawer_set_open(app, true);
  const int row = (int)std::lround(num) - 1;
  if (!drawer_session_valid(app, row)) return kNoSession;  // the rescan took it away
  lib_open_session(app, row);
  browser_sync_takes(app);
  return nullptr;
}

// A cut of the selected session or of one of its takes, or the deletion of cut copies; deleting
// needs the loaded take list to be the selected session's even for a whole format folder.
const char* library_cut(HaskAppState* app, const char* args, bool remove) {
  char format[64];
  if (!corva_ctl_arg_str(args, "format", format, sizeof format)) format[0] = '\0';
  const int f = hask_derive_fmt_of(format);
  if (f < 0) return "format: mp3, ogg or m4a";
  browser_sync_takes(app);
  const HaskDrawer& d = app->drawer;
  const bool loaded = drawer_session_valid(app, d.selected) && d.listed == d.selected;
  const int k = take_arg(args);
  if ((k >= 0 || remove) && !loaded) return kOpenFirst;
  if (k >= d.take_count) return "no such take";
  if (!remove) return cut_start(app, k, f);
  // Deleting: only a missing take means the whole format folder; a take given must be one of the
  // list (0, -1 or 2.5 delete nothing).
  double take = 0;
  if (!corva_ctl_arg_num(args, "take", &take)) return der_delete(app, kDrawerWholeFolder, f);
  if (!(take >= 1) || take > (double)d.take_count || take != std::floor(take)) return "no such take";
  return der_delete(app, (int)take - 1, f);
}

// The drawer's actions that name one take of the open session ("take", from 1) or, without it,
// the whole session: copy path, copy captions, square export.
const char* library_action(HaskAppState* app, const char* id, const char* args) {
  HaskDrawer& d = app->drawer;
  browser_sync_takes(app);
  double take = 0;
  int k = -1;
  if (corva_ctl_arg_num(args, "take", &take)) {
    if (!(take >= 1) || take > (double)d.take_count || take != std::floor(take)) return "no such take";
    k = (int)take - 1;
  }
  if (strcmp(id, "library.copy_path") == 0) return lib_copy_path(app, k);
  if (strcmp(id, "library.copy_captions") == 0) return lib_copy_captions(app, k);
  if (!drawer_session_valid(app, d.selected)) return "pick a session first (library.open)";
  if (!app->draw || !corva_square_can()) return "ffmpeg is not on the PATH";
  if (d.square || d.square_waiting >= 0) return "one square at a time";
  if (k < 0 && lib_item_is_live(app, d.selected)) return "that session is still recording";
  if (k < 0 && app->library.sessions[d.selected].takes <= 0) return "nothing to export";
  d.menu_take = k;
  square_start(app);
  d.menu_take = -1;
  return d.square || d.square_waiting >= 0 ? nullptr : "the square did not start";
}

// Plays or stops what the drawer has picked, as Space does there: the selected take when the take
// list has focus, else the whole session (its joined file, which the frame loads and starts once
// it exists). A closed drawer is opened and the library rescanned first. With nothing picked the
// call says so rather than answering as if something played.
const char* library_play(HaskAppState* app) {
  drawer_set_open(app, true);  // rescans when it opens
  if (!drawer_session_valid(app, app->drawer.selected)) return "pick a session first (library.open)";
  browser_sync_takes(app);
  browser_play_current(app);
  return nullptr;
}

// The answer of record or stop when takes were held: how many the try wrote and where, and while
// some are still held, how many and why. Null when nothing is held any more (its own reply, ok),
// else the error, which the held members follow in an own reply too.
const char* held_answer(HaskAppState* app, HaskCput* w, bool* own, const char* id, const HaskHeldTry& held) {
  *own = true;
  static char error[320];
  error[0] = '\0';
  if (held.left > 0)
    snprintf(error, sizeof error, "%d take%s held in RAM - %s - fix it, then stop (or record) again", held.left,
             held.left == 1 ? "" : "s", app->held_why[0] ? app->held_why : "the disk refused them");
  cput(w, "{\"ok\":%s,\"function\":", held.left > 0 ? "false" : "true");
  cstr(w, id);
  if (held.left > 0) {
    cput(w, ",\"error\":");
    cstr(w, error);
  }
  cput(w, ",\"result\":{\"held\":%d,\"written\":%d,\"session\":", held.left, held.written);
  cstr(w, held.session);
  cput(w, ",\"held_why\":");
  cstr(w, held.left > 0 ? app->held_why : "");
  cput(w, "}}");
  return held.left > 0 ? error : nullptr;
}

// Every session of the library (0 or none), or the one numbered, into the outbox of the ingest
// tool while its connect folder exists; the toast and the reply give the number of takes written.
const char* library_publish(HaskAppState* app, const char* args, HaskCput* w, bool* own) {
  if (!hask_connect_on()) return "connect is off: node harrow/connect/cli.mjs login <url>";
  double num = 0;
  if (!arg_num(args, "session", &num)) num = 0;
  const HaskLibrary& lib = app->library;
  if (!(num >= 0 && num <= lib.count)) return kNoSession;
  const int one = num >= 0.5 ? (int)std::lround(num) - 1 : -1;
  int total = 0;
  char path[MAX_PATH + 160];
  for (int row = 0; row < lib.count; ++row) {
    if (one >= 0 && row != one) continue;
    hask_library_session_path(&lib, row, path, sizeof path);
    if (path[0]) total += hask_connect_session(path);
  }
  toast_fmt(app, "CONNECT %d TAKE%s", total, total == 1 ? "" : "S");
  *own = true;
  cput(w, "{\"ok\":true,\"function\":\"library.publish\",\"result\":{\"takes\":%d}}", total);
  return nullptr;
}

// The take in the drawer's player cut in two at a time: the kit library splits it on its worker
// and its tick hands the parts to the drawer, which registers them in the session. On the sessions
// tab only a recorded take is one: a whole session plays through a joined copy of its takes
// (cutting that changes nothing the user keeps while answering as if it had), and a reference
// session's take is a range of the user's own source file, whose cut would cut off every later
// range.
const char* split_take(HaskAppState* app, double at) {
  constexpr const char* kNoTake = "no WAV take in the player, or a cut is running";
  const HaskDrawer& d = app->drawer;
  if (!d.klib) return kNoTake;
  if (d.tab == 0) {
    const bool session = d.listed >= 0 && d.listed < app->library.count;
    if (d.klib_take < 0 || !session || app->library.sessions[d.listed].is_ref) return kNoTake;
  }
  return corva_library_split(d.klib, at) ? nullptr : kNoTake;
}

// Runs one function; null on success, else the error. Functions with their own reply write it
// into w and set *own.
const char* run(HaskAppState* app, int fn, const char* args, double confirm, HaskCput* w, bool* own) {
  HaskEngine& e = app->engine;
  constexpr auto rel = std::memory_order_relaxed;
  const char* id = CTL_FN[fn].id;
  double num = 0;
  char text[1024];
  if (strcmp(id, "describe") == 0) {
    *own = true;
    describe(w);
  } else if (strcmp(id, "state") == 0) {
    *own = true;
    cput(w, "{\"ok\":true,\"function\":\"state\",\"result\":");
    ctl_state(app, w);
    cput(w, "}");
  } else if (strcmp(id, "record") == 0) {
    if (e.armed.load(rel)) return nullptr;
    // Held takes are written before a new session starts; while the disk still refuses them
    // nothing is armed, and the answer says so rather than blaming the input.
    const HaskHeldTry held = session_retry_held(app);
    if (held.left > 0) return held_answer(app, w, own, id, held);
    session_toggle(app);
    if (!e.armed.load(rel) && held.written > 0) {
      static char error[160];
      snprintf(error, sizeof error, "%d held take%s written, but the input is down - check INPUT DEVICE",
               held.written, held.written == 1 ? "" : "s");
      return error;
    }
    if (!e.armed.load(rel)) return "the input is down - check INPUT DEVICE";
    if (held.held > 0) held_answer(app, w, own, id, held);
  } else if (strcmp(id, "stop") == 0) {
    // Disarmed with takes held, stop is the retry Space is; armed, it ends the session, which may
    // leave takes held when the disk refuses them.
    HaskHeldTry held = {};
    if (e.armed.load(rel)) {
      session_toggle(app);
      held.left = held.held = held_takes(app);
    } else {
      held = session_retry_held(app);
    }
    if (held.held > 0) return held_answer(app, w, own, id, held);
  } else if (strcmp(id, "transport.zero") == 0) {
    transport_zero(app);
  } else if (strcmp(id, "station") == 0) {
    return want_station(app, args);
  } else if (strcmp(id, "cull") == 0) {
    if (e.takes.load(rel) < 1) return "nothing to cull";
    do_cull(app);
  } else if (strcmp(id, "latch") == 0 || strcmp(id, "hold") == 0) {
    const bool on = arg_num(args, "on", &num) ? num != 0 : true;
    (strcmp(id, "latch") == 0 ? app->latch : app->hold) = on ? 1 : 0;
    apply_controls(app);
    if (strcmp(id, "hold") == 0 && on) train(app, 5);
  } else if (strcmp(id, "press") == 0) {
    if (!arg_str(args, "name", text, 64) || !text[0]) return "name is missing";
    const int b = button_of(text);
    if (b < 0) return "LAYER, ARM, GATE, LATCH, MON, NORM, PLAY or CULL";
    if (b == kButtonGate) {
      app->hold = app->hold ? 0 : 1;
      apply_controls(app);
    } else {
      button_action(app, b);
    }
  } else if (strcmp(id, "set") == 0) {
    return ctl_set(app, args, confirm);
  } else if (strcmp(id, "view") == 0) {
    if (!arg_str(args, "mode", text, 32) || !text[0]) return "mode is missing";
    if (ctl_streq(text, "thres") || ctl_streq(text, "cfg"))
      app->settings.hud_mode = 0;
    else if (ctl_streq(text, "eq"))
      app->settings.hud_mode = 1;
    else
      return "thres, eq or cfg";
  } else if (strcmp(id, "option") == 0) {
    return ctl_option(app, args, confirm);
  } else if (strcmp(id, "panel") == 0) {
    return ctl_panel(app, args);
  } else if (strcmp(id, "key") == 0) {
    return ctl_key(app, args);
  } else if (strcmp(id, "audio.output") == 0) {
    if (!corva_ctl_arg_str(args, "name", text, 128)) text[0] = '\0';
    static char why[160];
    if (hask_remote_output(app, text, why, sizeof why) != 0) return why;
  } else if (strcmp(id, "library.landing") == 0) {
    if (arg_text(args, "folder", text, sizeof text) == TextArg::kNotText) return "folder not usable";
    static char why[160];
    if (hask_remote_landing(app, text, why, sizeof why) != 0) return why;
  } else if (strcmp(id, "library.open") == 0) {
    return library_open(app, args);
  } else if (strcmp(id, "library.cut") == 0 || strcmp(id, "library.cut_delete") == 0) {
    return library_cut(app, args, strcmp(id, "library.cut_delete") == 0);
  } else if (strcmp(id, "library.copy_path") == 0 || strcmp(id, "library.copy_captions") == 0 ||
             strcmp(id, "library.square") == 0) {
    return library_action(app, id, args);
  } else if (strcmp(id, "library.play") == 0) {
    return library_play(app);
  } else if (strcmp(id, "library.publish") == 0) {
    return library_publish(app, args, w, own);
  } else if (strcmp(id, "session.name") == 0) {
    if (!arg_num(args, "session", &num)) num = app->drawer.selected + 1;
    if (arg_text(args, "name", text, 96) == TextArg::kNotText) return "name is missing";
    if (!(num >= 1 && num <= app->library.count)) return kNoSession;
    const char* error = nullptr;
    session_name(app, (int)num - 1, text, &error);
    return error;
  } else if (strcmp(id, "update.status") == 0) {
    *own = true;
    CorvaUpdateStatus st;
    const int state = update_state(app, &st);
    char line[96] = "OFF";
    if (app->update) corva_update_text(&st, line, sizeof line);
    cput(w, "{\"ok\":true,\"function\":\"update.status\",\"result\":{\"version\":");
    cstr(w, kHaskVersion);
    cput(w, ",\"latest\":");
    cstr(w, st.latest);
    cput(w, ",\"text\":");
    cstr(w, line);
    cput(w, ",\"ready\":%s,\"auto\":%s}}", state == CORVA_UPDATE_READY ? "true" : "false",
         app->settings.updates ? "true" : "false");
  } else if (strcmp(id, "update.check") == 0) {
    if (!update_possible(app)) return "updates are off in this copy (no release.json beside it)";
    if (update_state(app, nullptr) == CORVA_UPDATE_OFF) return "updates are off - UPDATES in OPTIONS (or PENNFOLD_UPDATE=0)";
    corva_update_check(app->update);
  } else if (strcmp(id, "update.install") == 0) {
    if (update_state(app, nullptr) != CORVA_UPDATE_READY) return "nothing READY - update.status says why";
    update_request_install(app);
  } else if (strcmp(id, "split") == 0) {
    if (!arg_num(args, "at_s", &num)) num = -1;
    if (!(num >= 0)) return "at_s is missing";
    return split_take(app, num);
  }
  return nullptr;
}

// What changes what runs or where files go is this machine's to ask: a setting that names a
// program, a folder or a file, deleting from the library, the landing, opening a session or a
// folder, publishing, installing. A caller from elsewhere (only ever a private source, the port
// being wide) hears "local only".
bool local_only(const CorvaCtlCall* call) {
  static const char* const kFns[] = {"cull", "library.cut_delete", "library.landing", "library.open",
                                     "library.publish", "update.install"};
  for (const char* f : kFns)
    if (strcmp(call->fn, f) == 0) return true;
  char text[64];
  if (strcmp(call->fn, "set") == 0 || strcmp(call->fn, "state.set") == 0) {
    if (!corva_ctl_arg_str(call->args, "key", text, sizeof text)) return false;
    static const char* const kKeys[] = {"words_cmd", "library_dir", "landing", "root", "files_state"};
    for (const char* k : kKeys)
      if (strcasecmp(text, k) == 0) return true;
    return strncasecmp(text, "vst3", 4) == 0;
  }
  if (strcmp(call->fn, "option") == 0 && corva_ctl_arg_str(call->args, "name", text, sizeof text))
    return strcasecmp(text, "ROOT") == 0 || strcasecmp(text, "LANDING") == 0 || strcasecmp(text, "OPEN FOLDER") == 0;
  return false;
}

}  // namespace

void ctl_answer(HaskAppState* app, const CorvaCtlCall* call, char* out, int32_t cap, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // Calls that arrive together are answered in one tick: what the earlier ones changed (a panel
  // closed, a session armed) reaches the registry's rows before this one reads or sets them, as
  // the application's own change.
  st_mirror(app);
  corva_state_watch(&app->state, now);
  out[0] = '\0';
  HaskCput w{out, cap, 0};
  // A call made in this process carries no address (0); one from the network always does.
  if (call->addr != 0 && (call->addr >> 24) != 127 && local_only(call)) return reply(&w, call->fn, false, "local only");
  double confirm = 0;
  if (!corva_ctl_arg_num(call->args, "confirm", &confirm) || !std::isfinite(confirm)) confirm = 0;
  g_call_confirm = confirm;
  g_call_refusal = nullptr;
  const bool registry = corva_state_call(&app->state, call, out, cap, now);
  g_call_confirm = 0;
  if (registry) {
    if (g_call_refusal) {  // the row refused what the registry took: the caller hears the row
      cput(&w, "{\"ok\":false,\"error\":");
      cstr(&w, g_call_refusal);
      cput(&w, "}");
    }
    g_call_refusal = nullptr;
    return;
  }
  int fn = -1;
  for (int i = 0; i < kCtlFnCount; i++)
    if (strcmp(call->fn, CTL_FN[i].id) == 0) fn = i;
  if (fn < 0) return reply(&w, call->fn, false, "no such function - call describe");
  const char* id = CTL_FN[fn].id;
  if (corva_headless() && (strcmp(id, "library.square") == 0 || strcmp(id, "library.copy_path") == 0 ||
                           strcmp(id, "library.copy_captions") == 0))
    return reply(&w, id, false, "headless");
  if (strcmp(id, "app.quit") == 0) {
    hask_main_request_quit();
    corva_headless_quit();
    return reply(&w, id, true, nullptr);
  }
  if (strcmp(id, "press") == 0 && confirm == 0) {
    char name[64];
    if (arg_str(call->args, "name", name, sizeof name)) {
      const int b = button_of(name);
      if (b == kButtonArm || b == kButtonCull) {
        char error[160];
        snprintf(error, sizeof error, "%s starts or deletes a take: send confirm=true to go ahead", name);
        return needs_confirm(&w, id, error);
      }
    }
  }
  if (CTL_FN[fn].destructive && confirm == 0) return needs_confirm(&w, id, CTL_FN[fn].does);
  bool own = false;
  const char* error = run(app, fn, call->args, confirm, &w, &own);
  if (own) return;
  w.length = 0;
  out[0] = '\0';
  reply(&w, id, error == nullptr, error);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Tick
// ---------------------------------------------------------------------------------------------
// While the port is wide it answers loopback and the hosts the broadcast side knows: the peers
// setting's names, resolved once each time the text or the width changes.

namespace {

void fill_allow(HaskAppState* app, bool wide) {
  const char* peers = app->settings.peers;
  if (g_allow_wide == (wide ? 1 : 0) && strcmp(g_peers_seen, peers) == 0) return;
  g_allow_wide = wide ? 1 : 0;
  corva_text_cut(g_peers_seen, sizeof g_peers_seen, peers);
  corva_ctl_allow_clear(&g_ctl);
  if (!wide) return;
  std::string list = peers;
  for (char& c : list)
    if (c == ';' || c == ' ' || c == '\t') c = ',';
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string host = list.substr(at, end - at);
    at = end + 1;
    if (host.empty()) continue;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) continue;
    // Only private sources are ever answered from outside this machine, however a name resolves.
    for (addrinfo* r = res; r; r = r->ai_next)
      if (pf_addr_allowed(r->ai_addr, r->ai_addrlen))
        corva_ctl_allow_add(&g_ctl, ntohl(((const sockaddr_in*)r->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(res);
  }
}

}  // namespace

void ctl_tick(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (g_ctl.port == 0) corva_ctl_init(&g_ctl, "hask", kHaskRemotePort, kHaskVersion, CTL_ALIAS, kCtlAliasCount);
  settings_sync(app);
  const double now = mono_now();
  // The registry's rows are brought up to date where they are read: every frame of a window (its
  // STATE page shows when and by whom a row changed), before a state push, and before each call
  // (ctl_answer). A headless pass with nothing to send or answer formats none of them.
  const bool page = !corva_headless();
  if (page) {
    st_mirror(app);
    corva_state_watch(&app->state, now);
  }
  const bool wide = app->settings.broadcast != 0;
  fill_allow(app, wide);
  if (corva_ctl_tick(&g_ctl, app->settings.remote != 0, wide, now)) {
    if (!page) st_mirror(app);
    HaskCput w{g_out, kCtlOutBytes, 0};
    ctl_state(app, &w);
    if (w.length < w.capacity) corva_ctl_state(&g_ctl, g_out);
  }
  bool answered = false;
  while (corva_ctl_poll(&g_ctl, &g_call)) {
    ctl_answer(app, &g_call, g_out, kCtlOutBytes, now);
    corva_ctl_ack(&g_ctl, &g_call, g_out);
    answered = true;
  }
  // What a call asked of the engine is seen within a block, as the caller expects, also where the
  // input hands its blocks over in batches.
  if (answered) hask_engine_hurry(&app->engine);
}

void ctl_close(void) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (g_ctl.port != 0) corva_ctl_close(&g_ctl);
}
