// hask_opt: the OPTIONS rows without their drawing. Every row is driven by a step (Right/Left, a
// right click, the remote control) and an activation (Enter, a second click, the remote control);
// device rows reopen the stream inside a guard that seals the take in progress and re-arms after.
// Rows whose object this build or copy does not have (the updater in a copy not run from an
// install folder, the broadcast sender, the link; a driver panel, which no device here has) say so
// in a toast and change nothing. The window's own rows (the guide's pages, the key sheet, the folder
// choosers) are handed to the window's row handler; headless they answer "headless", and INPUTS,
// whose panel needs the window, "inputs not available". Main thread only; owns the OPTIONS view
// record.
#include "hask_opt.h"

#include <cstdio>
#include <cstring>

#include "corva_firewall.h"
#include "corva_headless.h"
#include "corva_text.h"
#include "hask_compat.h"
#include "hask_mac.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_picker.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Rows and view
// [SECTION] Reopen guard
// [SECTION] Device, rate and buffer
// [SECTION] Steps
// [SECTION] Activation

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows and view
// ---------------------------------------------------------------------------------------------

// clang-format off
const char* const kOptionRows[kOptionRowCount] = {
    "INPUT DEVICE", "INPUTS", "DRIVER PANEL", "EXCLUSIVE", "SAMPLE RATE", "BUFFER", "BIT DEPTH", "THEME",
    "SCOPE WATERFALL", "WAVEFORM", "LINE PX", "TIE", "ABLETON LINK", "LINK INPUT", "BROADCAST",
    "REMOTE CONTROL", "ROOT", "LANDING", "OPEN FOLDER", "WORDS", "LOOP FADE", "TAILNET PEERS", "UPDATES",
    "HOW IT WORKS", "KEYS", "TRAINING", "WHAT'S NEW", "VISUALIZER", "WALL SOURCE", "VISUAL SURFACE",
    "WATERFALL COLOR", "WAVEFORM QUIET", "WAVEFORM THRESHOLD", "WAVEFORM TRIGGER", "WAVEFORM RECORDING",
    "HIGHLIGHTS", "FLOOR GLOW", "CORRIDOR TOP LIGHT", "CORRIDOR BOTTOM LIGHT", "SKY FIRST LAYER",
    "SKY SECOND LAYER", "VISUAL BACKGROUND", "THRESHOLD LINE", "GATE OUT LINE", "LIVE DETECTOR",
    "STAGE SPOTLIGHTS", "FLOOR COLOR"};
// clang-format on

namespace {

// The pane starts closed, focused on THEME, the first row of the SETTINGS page.
HaskOptView g_view = {0, OPT_THEME};

// Texts a remote caller gets when a row has nothing to do it with.
constexpr const char* kNoWindow = "headless";
constexpr const char* kNoSteps = "this row has no steps - activate it (step 0)";
constexpr const char* kAudioDown = "audio down - check input device";

int wrap(int value, int count) { return ((value % count) + count) % count; }

// Steps a choice of count places by the step's sign; a value out of range steps from its place
// modulo the count.
void step_choice(int32_t* value, int count, int step) {
  *value = wrap(wrap(*value, count) + (step < 0 ? -1 : 1), count);
}

void flip(int32_t* value) { *value = *value ? 0 : 1; }

}  // namespace

int opt_row_named(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kOptionRowCount; i++)
    if (ctl_streq(name, kOptionRows[i])) return i;
  return -1;
}

HaskOptView* opt_view(void) { return &g_view; }

void opt_open(HaskAppState* app, bool open) {
  g_view.open = open ? 1 : 0;
  if (open) hask_engine_enumerate(&app->engine);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reopen guard
// ---------------------------------------------------------------------------------------------
// Every device change is made between these two: the take in progress is sealed first, and the
// session listens again afterwards only when the stream came back.

namespace {

int reopen_begin(HaskAppState* app) { return seal_for_reopen(app); }

// why is the change's own refusal (null when it was made); a stream that did not come back
// disarms the application and that becomes the answer.
const char* reopen_end(HaskAppState* app, int armed, const char* why) {
  HaskEngine& e = app->engine;
  constexpr auto rel = std::memory_order_relaxed;
  if (e.running.load(std::memory_order_acquire)) {
    if (armed) e.armed.store(armed, rel);
    return why;
  }
  e.armed.store(0, rel);
  toast(app, "AUDIO DOWN - CHECK INPUT DEVICE");
  return kAudioDown;
}

bool device_valid(const HaskEngine& e, int index) { return index >= 0 && index < e.device_count; }

// The engine switched to the entry: it becomes the saved device and is named on screen.
void device_taken(HaskAppState* app) {
  HaskEngine& e = app->engine;
  const char* name = e.devices[e.device_index].name;
  corva_text_cut(app->settings.device, sizeof app->settings.device, name);
  apply_controls(app);
  hask_settings_save(&app->settings);
  toast(app, name);
}

const char* device_refused(HaskAppState* app) {
  toast(app, "DEVICE REFUSED - KEPT OLD");
  return "device refused - kept old";
}

// The row's rates are the ones the settings file takes: a rate stepped to here reads back.
constexpr bool rates_match() {
  if (sizeof kSettingsRates / sizeof kSettingsRates[0] != (size_t)kOptRateCount) return false;
  for (int i = 0; i < kOptRateCount; i++)
    if (kSettingsRates[i] != kOptRates[i]) return false;
  return true;
}
static_assert(rates_match(), "the SAMPLE RATE row and the settings file offer the same rates");

int rate_index(int rate) {
  for (int i = 0; i < kOptRateCount; i++)
    if (kOptRates[i] == rate) return i;
  return -1;
}

int size_index(int frames) {
  for (int i = 0; i < kOptSizeCount; i++)
    if (kOptSizes[i] == frames) return i;
  return -1;
}

// The rate change inside the reopen guard.
const char* rate_change(HaskAppState* app, int rate) {
  HaskEngine& e = app->engine;
  HaskSettings& s = app->settings;
  if (rate == 0) {
    // Automatic: the running rate stays; the device's own rate is taken at the next start.
    s.sample_rate = 0;
    hask_settings_save(&s);
    toast(app, "RATE AUTO - APPLIES ON NEXT LAUNCH");
    return nullptr;
  }
  const int rc = hask_engine_set_rate(&e, rate);
  if (rc == 1) {
    toast(app, "STOP THE SESSION FIRST - RATE IS SET ON AN EMPTY TAPE");
    return "stop the session first - rate is set on an empty tape";
  }
  if (rc != 0) {
    toast(app, "RATE REFUSED - KEPT OLD");
    apply_controls(app);
    return "rate refused - kept old";
  }
  s.sample_rate = (int32_t)e.rate;
  apply_controls(app);
  hask_settings_save(&s);
  toast(app, "RATE CHANGED");
  return nullptr;
}

// The buffer change inside the reopen guard.
const char* buffer_change(HaskAppState* app, int frames) {
  HaskEngine& e = app->engine;
  const int rc = hask_engine_set_buffer(&e, frames);
  if (rc == -1) {
    toast(app, "BUFFER REFUSED - KEPT OLD SIZE");
    return "buffer refused - kept old size";
  }
  if (rc != 0) return nullptr;  // the stream is down: the guard says so
  app->settings.buffer_frames = e.buffer_frames;
  hask_settings_save(&app->settings);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Device, rate and buffer
// ---------------------------------------------------------------------------------------------

const char* opt_device_to(HaskAppState* app, int index) {
  HaskEngine& e = app->engine;
  if (!device_valid(e, index)) return "no such device (state.devices lists them)";
  const int armed = reopen_begin(app);
  const char* why = nullptr;
  if (hask_engine_set_device(&e, index) == 0 && e.device_index == index)
    device_taken(app);
  else
    why = device_refused(app);
  return reopen_end(app, armed, why);
}

const char* opt_rate_to(HaskAppState* app, int rate) {
  if (rate_index(rate) < 0) return "0 (auto), 44100, 48000, 88200 or 96000";
  const int armed = reopen_begin(app);
  const char* why = rate_change(app, rate);
  return reopen_end(app, armed, why);
}

const char* opt_buffer_to(HaskAppState* app, int frames) {
  if (size_index(frames) < 0) return "64, 128, 256 or 512";
  const int armed = reopen_begin(app);
  const char* why = buffer_change(app, frames);
  return reopen_end(app, armed, why);
}

const HaskOptService* opt_service(const char* key) {
  static constexpr HaskOptService kServices[] = {
      {"exclusive", &HaskSettings::exclusive, OPT_EXCLUSIVE, 1},
      {"broadcast", &HaskSettings::broadcast, OPT_BROADCAST, 1},
      {"link", &HaskSettings::link, OPT_LINK, 1},
      {"remote", &HaskSettings::remote, OPT_REMOTE, 1},
      {"updates", &HaskSettings::updates, OPT_UPDATES, 1},
      {"words", &HaskSettings::words, OPT_WORDS, 0},
  };
  for (const HaskOptService& sv : kServices)
    if (key && strcmp(key, sv.key) == 0) return &sv;
  return nullptr;
}

const char* opt_needs_confirm(const HaskAppState* app, int row) {
  // Both rows flip whatever the step's direction.
  if (row == OPT_REMOTE && app->settings.remote) return "turning remote off needs confirm=true";
  if (row == OPT_BROADCAST && !app->settings.broadcast) return "widening the port needs confirm=true";
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Steps
// ---------------------------------------------------------------------------------------------

namespace {

// INPUT DEVICE: the next device in the step's direction that opens, trying each other device
// once.
const char* step_device(HaskAppState* app, int step) {
  HaskEngine& e = app->engine;
  // Nothing to switch to: nothing is tried and the stream is left alone.
  if (e.device_count == 0) {
    toast(app, "NO INPUT DEVICES");
    return "no input devices";
  }
  if (e.device_count == 1) return device_refused(app);
  const int armed = reopen_begin(app);
  const int from = device_valid(e, e.device_index) ? e.device_index : 0;
  const int dir = step < 0 ? -1 : 1;
  bool taken = false;
  for (int k = 1; k < e.device_count && !taken; k++) {
    const int next = wrap(from + dir * k, e.device_count);
    taken = hask_engine_set_device(&e, next) == 0 && e.device_index == next;
  }
  const char* why = nullptr;
  if (taken)
    device_taken(app);
  else
    why = device_refused(app);
  return reopen_end(app, armed, why);
}

// EXCLUSIVE: the wish is kept in the settings and handed to the engine; this platform's streams
// always run shared, so the stream reopens shared and says so.
const char* step_exclusive(HaskAppState* app) {
  HaskEngine& e = app->engine;
  HaskSettings& s = app->settings;
  const int armed = reopen_begin(app);
  const char* why = nullptr;
  flip(&s.exclusive);
  e.exclusive = s.exclusive;
  if (hask_engine_reopen(&e) != 0) {
    flip(&s.exclusive);
    e.exclusive = s.exclusive;
    toast(app, "DEVICE REFUSED");
    why = "device refused";
  } else {
    toast(app, "SHARED - OTHER APPS CAN USE IT");
    apply_controls(app);
    s.buffer_frames = e.buffer_frames;
    hask_settings_save(&s);
  }
  return reopen_end(app, armed, why);
}

const char* step_rate(HaskAppState* app, int step) {
  const int at = rate_index(app->settings.sample_rate);
  return opt_rate_to(app, kOptRates[wrap((at < 0 ? 0 : at) + (step < 0 ? -1 : 1), kOptRateCount)]);
}

const char* step_buffer(HaskAppState* app, int step) {
  const int at = size_index(app->engine.buffer_frames);
  return opt_buffer_to(app, kOptSizes[wrap((at < 0 ? size_index(256) : at) + (step < 0 ? -1 : 1), kOptSizeCount)]);
}

// BROADCAST: the station on or off the air (the remote-control port widens with it). While the
// firewall gate holds an on-air station back, the step asks again instead.
const char* step_broadcast(HaskAppState* app) {
  HaskSettings& s = app->settings;
  if (!bc_sender_ready(app)) {
    // A wide port left on from the settings file still narrows back to this machine.
    if (s.broadcast) {
      s.broadcast = 0;
      hask_settings_save(&s);
      toast(app, "OFF AIR");
      return nullptr;
    }
    toast(app, "NO BROADCAST IN THIS BUILD");
    return "no broadcast in this build";
  }
  if (bc_on_air(app) && corva_net_gate_blocked()) {
    if (corva_net_gate_request(mono_now())) toast(app, "ASKING THE MAC...");
    return nullptr;
  }
  if (bc_on_air(app)) {
    pfstream_stop(&app->sender);
    toast(app, "OFF AIR");
    s.broadcast = 0;
  } else if (pfstream_start(&app->sender) == 0) {
    toast_fmt(app, "ON AIR - %s", app->sender.display_name);
    s.broadcast = 1;
  } else {
    toast(app, "BROADCAST REFUSED - PORT 47480 BUSY");
    s.broadcast = 0;
    hask_settings_save(&s);
    return "port 47480 busy";
  }
  hask_settings_save(&s);
  return nullptr;
}

// A switch that is saved at once and says which way it went.
const char* flip_saved(HaskAppState* app, int32_t* value, const char* on, const char* off) {
  flip(value);
  hask_settings_save(&app->settings);
  toast(app, *value ? on : off);
  return nullptr;
}

void line_px(int32_t* px, int step) {
  if (step >= 0)
    *px = *px < 2 ? 2 : *px >= 4 ? 1 : *px + 1;
  else
    *px = *px < 2 ? 4 : *px - 1;
}

}  // namespace

const char* opt_adjust(HaskAppState* app, int step) {
  HaskSettings& s = app->settings;
  const int row = g_view.focus;
  auto saved = [&]() -> const char* {
    hask_settings_save(&s);
    return nullptr;
  };
  if (row >= OPT_COLOR_FIRST && row <= OPT_COLOR_LAST) {
    step_choice(&s.vis_color[row - OPT_COLOR_FIRST], kOptColorChoices, step);
    fall_restart(app);
    return saved();
  }
  switch (row) {
    case OPT_INPUT_DEVICE:
      return step_device(app, step);
    case OPT_EXCLUSIVE:
      return step_exclusive(app);
    case OPT_SAMPLE_RATE:
      return step_rate(app, step);
    case OPT_BUFFER:
      return step_buffer(app, step);
    case OPT_BIT_DEPTH:  // written by the autosave
      s.bit_depth = s.bit_depth == 16 ? 24 : 16;
      apply_controls(app);
      return nullptr;
    case OPT_THEME:
      flip(&s.theme);
      return saved();
    case OPT_SCOPE_WATERFALL:  // written by the autosave
      flip(&s.scope_fall_off);
      toast(app, s.scope_fall_off ? "SCOPE WATERFALL OFF" : "SCOPE WATERFALL ON");
      return nullptr;
    case OPT_WAVEFORM:
      step_choice(&s.wave_look, 3, step);
      return saved();
    case OPT_LINE_PX:
      line_px(&s.wave_px, step);
      return saved();
    case OPT_TIE:
      flip(&s.wave_tie);
      return saved();
    case OPT_LINK:
    case OPT_LINK_INPUT:
      toast(app, "LINK NOT IN THIS BUILD");
      return "link not in this build";
    case OPT_BROADCAST:
      return step_broadcast(app);
    case OPT_REMOTE:
      return flip_saved(app, &s.remote, "REMOTE CONTROL ON", "REMOTE CONTROL OFF");
    case OPT_LOOP_FADE:
      step_choice(&s.loop_fade, 6, step);
      return saved();
    case OPT_TAILNET:
      flip(&s.peers_tailnet);
      if (app->recv) {
        pfrecv_set_peers(app->recv, s.peers, s.peers_tailnet != 0);
        app->tailnet_applied = s.peers_tailnet;
      }
      return saved();
    case OPT_UPDATES: {  // the updater's automatic checks follow the setting
      const char* said = flip_saved(app, &s.updates, "UPDATES ON", "UPDATES OFF");
      corva_update_set_auto(app->update, s.updates);
      return said;
    }
    case OPT_WALL_SOURCE:
      step_choice(&s.wall_source, 3, step);
      fall_restart(app);
      return saved();
    default:
      return kNoSteps;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Activation
// ---------------------------------------------------------------------------------------------

namespace {

// A folder from the system's chooser; null with the folder in out, else why there is none.
const char* pick_folder(const char* message, const char* start, char* out, int size) {
  if (corva_headless()) return kNoWindow;
  if (!hask_picker_available()) return "no folder chooser on this desktop";
  if (!hask_mac_pick_folder(message, start, out, size)) return "no folder chosen";
  return nullptr;
}

const char* choose_root(HaskAppState* app) {
  // The settings keep the root in 259 bytes: a longer choice is refused by the chooser, never cut.
  char folder[sizeof HaskSettings::library_dir];
  if (const char* why = pick_folder("Choose the root", app->library.root, folder, sizeof folder)) return why;
  return opt_root_chosen(app, folder);
}

const char* choose_landing(HaskAppState* app) {
  if (app->engine.armed.load(std::memory_order_relaxed)) {
    toast(app, "STOP FIRST");
    return "stop first";
  }
  char folder[1024];
  if (const char* why =
          pick_folder("Where this root's sessions land", app->library.write_dir, folder, sizeof folder))
    return why;
  return opt_landing_chosen(app, folder);
}

// The last recorded session's folder, or the write folder, in the file manager.
const char* open_folder(HaskAppState* app) {
  if (corva_headless()) return kNoWindow;
  const char* folder = app->last_session[0] ? app->last_session : app->library.write_dir;
  if ((intptr_t)ShellExecuteA(nullptr, "open", folder, nullptr, nullptr, 1) <= 32)
    return "the folder did not open";
  return nullptr;
}

// Only a driver-model device has a control panel of its own (none does on this platform). The
// driver may change the stream under it, so the panel is shown inside the reopen guard.
const char* driver_panel(HaskAppState* app) {
  HaskEngine& e = app->engine;
  if (!device_valid(e, e.device_index) || !e.devices[e.device_index].driver) {
    toast(app, "ASIO DEVICES ONLY");
    return "asio devices only";
  }
  const int armed = reopen_begin(app);
  const char* why = nullptr;
  if (hask_engine_show_panel() != 0) {
    toast(app, "ASIO DEVICES ONLY");
    why = "asio devices only";
  } else {
    app->settings.buffer_frames = e.buffer_frames;
    apply_controls(app);
  }
  if (!e.running.load(std::memory_order_acquire)) {
    e.armed.store(0, std::memory_order_relaxed);
    toast(app, "STREAM DOWN - CHECK RATE");
    return "stream down - check rate";
  }
  if (armed) e.armed.store(armed, std::memory_order_relaxed);
  return why;
}

const char* words_toggle(HaskAppState* app) {
  HaskSettings& s = app->settings;
  if (!app->words.command[0]) {
    toast(app, "NO TRANSCRIBER - SEE HOW IT WORKS, WORDS");
    return "no transcriber - see how it works, words";
  }
  flip(&s.words);
  hask_words_set_on(&app->words, s.words);
  if (s.words) words_catch_up(app);
  hask_settings_save(&s);
  toast(app, s.words ? "WORDS ON" : "WORDS OFF");
  return nullptr;
}

}  // namespace

const char* opt_root_chosen(HaskAppState* app, const char* folder) {
  if (app->engine.armed.load(std::memory_order_relaxed)) {
    toast(app, "STOP FIRST");
    return "stop first";
  }
  if (!folder || !folder[0] || strlen(folder) >= sizeof app->settings.library_dir ||
      hask_library_set_dir(&app->library, folder) != 0) {
    toast(app, "FOLDER NOT USABLE");
    return "folder not usable";
  }
  library_moved(app);
  corva_text_cut(app->settings.library_dir, sizeof app->settings.library_dir, folder);
  hask_settings_save(&app->settings);
  toast(app, "ROOT SET");
  return nullptr;
}

const char* opt_landing_chosen(HaskAppState* app, const char* folder) {
  // A chooser stays open while the user picks: a session armed meanwhile lands where it began.
  if (app->engine.armed.load(std::memory_order_relaxed)) {
    toast(app, "STOP FIRST");
    return "stop first";
  }
  if (!folder || !folder[0] || hask_library_set_landing(&app->library, folder) != 0) {
    toast(app, "FOLDER NOT USABLE");
    return "folder not usable";
  }
  library_moved(app);
  toast(app, "LANDING SET");
  return nullptr;
}

namespace {
HaskOptWindowRow g_window_rows = nullptr;
}  // namespace

void opt_set_window_rows(HaskOptWindowRow fn) { g_window_rows = fn; }

const char* opt_activate(HaskAppState* app) {
  const char* why = nullptr;
  if (g_window_rows && g_window_rows(app, g_view.focus, &why)) return why;
  switch (g_view.focus) {
    case OPT_INPUTS:
      if (!app->rig_panel) {
        toast(app, "INPUTS NOT AVAILABLE");
        return "inputs not available";
      }
      opt_open(app, false);
      rig_toggle(app);
      return nullptr;
    case OPT_DRIVER_PANEL:
      return driver_panel(app);
    case OPT_ROOT:
      return choose_root(app);
    case OPT_LANDING:
      return choose_landing(app);
    case OPT_OPEN_FOLDER:
      return open_folder(app);
    case OPT_WORDS:
      return words_toggle(app);
    case OPT_UPDATES:
      if (!update_possible(app)) {  // not run from an install folder (a build tree, say)
        toast(app, "UPDATES ARE OFF IN THIS COPY");
        return "updates are off in this copy (no release.json beside it)";
      }
      if (update_state(app, nullptr) == CORVA_UPDATE_READY) {
        update_request_install(app);
        return nullptr;
      }
      if (app->settings.updates) {
        corva_update_check(app->update);
        toast(app, "LOOKING...");
        return nullptr;
      }
      toast(app, "UPDATES ARE OFF - ARROWS TURN THEM ON");
      return "updates are off - arrows turn them on";
    case OPT_HOW_IT_WORKS:  // the guide and the key sheet are drawn in the window
    case OPT_KEYS:
    case OPT_TRAINING:
    case OPT_WHATS_NEW:
      return kNoWindow;
    default:
      return opt_adjust(app, 1);
  }
}

const char* ctl_opt_row(HaskAppState* app, int row, int step) {
  if (row < 0 || row >= kOptionRowCount) return "no such row (state.options lists them)";
  const int before = g_view.focus;
  g_view.focus = row;
  const char* why = step == 0 ? opt_activate(app) : opt_adjust(app, step);
  if (g_view.focus == row) g_view.focus = before;
  return why;
}
