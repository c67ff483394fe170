// hask_settings: the application's settings record and its file hask.ini: where the file lives,
// the defaults, the one typed setter (the file's line parser and the remote-control "set" both
// store through it), the text writer and load/save. Main thread (start-up, autosave, remote
// control); owns only the "file existed" flag.
#pragma once

#include <cstdint>

constexpr int kSettingsTextBytes = 16384;  // a settings text that does not fit is not written
constexpr int kSettingsFileBytes = 1 << 20;  // the reader takes at most this much of hask.ini
constexpr int kPaneCount = 4;
// The panes in that order: OPTIONS, HASK (the guide), LIBRARY, PLAYER.
constexpr int kPaneOptions = 0, kPaneGuide = 1, kPaneLibrary = 2, kPanePlayer = 3;
constexpr int kPaneFieldCount = 8;
constexpr int kVisColors = 18;
constexpr int kLegacySlots = 4;

// Pane prefixes (OPTIONS, guide, LIBRARY, PLAYER) and their fields, in record order.
inline constexpr const char* kPanePrefixes[kPaneCount] = {"popt_", "pgui_", "plib_", "pply_"};
inline constexpr const char* kPaneFields[kPaneFieldCount] = {"x", "y", "open", "det", "wx", "wy", "ww", "wh"};

// The device rates the SAMPLE RATE row offers; 0 is automatic (the device's own rate).
inline constexpr int32_t kSettingsRates[] = {0, 44100, 48000, 88200, 96000};

// Every field is the key of the same name in hask.ini. Text fields are NUL-terminated.
struct HaskSettings {
  float threshold_db;  // trigger threshold, dB
  float exit_db;       // gate-out level relative to the threshold, dB
  float hold_norm;     // hold fader 0..1 (hold time = its cube, s)
  float pre_roll_s;
  float post_roll_s;
  float look_back_s;
  float gain;
  float scale_db;      // display scale of the main view
  float hpf_hz;        // trigger filter low cut; below 1 is off
  int32_t hpf_slope;
  float lpf_hz;        // trigger filter high cut; below 1 is off
  int32_t lpf_slope;
  float peak_hz;       // trigger filter focus; below 1 is off
  float peak_q;
  int32_t monitor;
  int32_t normalize_monitor;
  int32_t bit_depth;   // 16 or 24
  int32_t buffer_frames;
  int32_t sample_rate;  // 0 is automatic
  int32_t exclusive;
  int32_t wall_source;  // 0 INPUTS, 1 LIBRARY, 2 ALL
  int32_t scope_fall_off;
  int32_t wave_look;    // 0 LINES, 1 LEAVES, 2 PEAKS
  int32_t wave_px;      // 1..4
  int32_t wave_tie;
  int32_t loop_fade;    // 0..5: OFF, 5, 10, 20, 50, 100 ms
  int32_t peers_tailnet;
  char peers[400];
  int32_t vis_color[kVisColors];  // 0..10 each
  int32_t link;
  char link_input[96];
  char bc_in[400];
  int32_t broadcast;
  int32_t remote;
  int32_t updates;
  int32_t opt_page;     // 0 SETTINGS, 1 STATE
  int32_t win_x, win_y, win_w, win_h;
  int32_t win_max;
  int32_t play_next;
  int32_t shuffle;
  int32_t layer;
  float lib_gain;
  int32_t lib_bars;     // 1, 2, 4 or 8
  float lib_zoom_s;
  int32_t lib_tab;
  int32_t lib_open;     // open session index + 1, 0 for none
  int32_t lib_w;
  char files_state[1400];
  int32_t pane[kPaneCount][kPaneFieldCount];  // x, y, open, det, wx, wy, ww, wh of each pane
  int32_t br_x, br_y, br_w, br_h;
  int32_t br_open;
  int32_t rig_open;
  int32_t rig_sel;      // -1 for none
  int32_t chain_open;
  int32_t chain_on;     // legacy: read, never written
  int32_t chain_gate;   // legacy
  float heat;           // legacy, 0..1
  float tone;           // legacy, -1..1
  float tuner_a4;       // legacy, 400..480 Hz
  char chain_st[16];
  char vst3[kLegacySlots][512];     // legacy
  int32_t vst3_on[kLegacySlots];    // legacy
  int32_t words;
  char words_cmd[400];
  int32_t hud_mode;
  int32_t theme;        // 0 CORVA, 1 TINY
  int32_t side_hidden;
  int32_t first_done;
  float rig_scroll;
  char seen_version[16];
  int32_t train_done;   // bit N: training step N
  int32_t train_seen;
  char library_dir[260];
  char device[128];
  char output[128];
};

// True when "hask.ini" exists beside the program (portable mode).
bool hask_settings_portable(void);
// The folder of the settings file.
void hask_settings_dir(char* out, int32_t size);
// The record zeroed, then the defaults.
void hask_settings_defaults(HaskSettings* s);
// Defaults, then every line of the file applied. Only a regular file is read (a pipe or device
// named hask.ini never blocks start-up), at most kSettingsFileBytes of it; lines split on LF
// alone; a line holding a NUL and a value the setter refuses are logged and leave the value before.
void hask_settings_load(HaskSettings* s);
// Whether the last load opened a file.
bool hask_settings_existed(void);
// What became of one value given to hask_settings_set.
enum HaskSetResult : int32_t {
  HASK_SET_OK = 0,        // stored (held to the key's range), or a legacy or colour index that is ignored
  HASK_SET_NO_KEY,        // no setting has exactly this key
  HASK_SET_NOT_A_NUMBER,  // a number key given no finite number, or one too large for its field
  HASK_SET_NOT_A_RATE,    // sample_rate given a rate outside kSettingsRates
  HASK_SET_EMPTY,         // a text key given an empty text
  HASK_SET_TOO_LONG,      // a text that does not fit its field whole
  HASK_SET_LINE_BREAK,    // a text holding a carriage return or line feed
};
// Stores one setting by its exact key. A number key takes *number when given, else reads text
// as "%f" does; a text key stores text whole. Anything but HASK_SET_OK leaves the record as it was.
HaskSetResult hask_settings_set(HaskSettings* s, const char* key, const char* text, const double* number);
// A short reason for a refusal ("too long for its field"); "" for HASK_SET_OK.
const char* hask_settings_set_why(HaskSetResult result);
// Applies one "key = value" line (leading blanks and blanks around "=" optional, one trailing
// LF and CR ignored) through hask_settings_set; true when the key was known and the value taken.
bool hask_settings_apply(HaskSettings* s, const char* line);
// The file text; its length, or 0 without a buffer, with a capacity below 1 or when it does not fit.
int32_t hask_settings_text(const HaskSettings* s, char* out, int32_t capacity);
// Writes the file. The old file stays whole until the new text is completely on disk.
void hask_settings_save(const HaskSettings* s);
