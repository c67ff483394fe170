// hask_opt: the OPTIONS rows without their drawing — the row list, the pane's open flag and row
// focus, and what stepping (Right/Left) and activating (Enter) each row does to the settings and
// the capture engine, with its toasts, stream reopening and settings save. The remote control's
// "option", "set" and "panel" and the state registry change their settings through these rows.
// Main thread only; owns the OPTIONS view record.
#pragma once

#include <cstdint>

#include "hask_main.h"

// ---------------------------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------------------------

// Row ids, 0..46, in the order of kOptionRows.
enum HaskOptRow : int {
  OPT_INPUT_DEVICE = 0,
  OPT_INPUTS = 1,
  OPT_DRIVER_PANEL = 2,
  OPT_EXCLUSIVE = 3,
  OPT_SAMPLE_RATE = 4,
  OPT_BUFFER = 5,
  OPT_BIT_DEPTH = 6,
  OPT_THEME = 7,
  OPT_SCOPE_WATERFALL = 8,
  OPT_WAVEFORM = 9,
  OPT_LINE_PX = 10,
  OPT_TIE = 11,
  OPT_LINK = 12,
  OPT_LINK_INPUT = 13,
  OPT_BROADCAST = 14,
  OPT_REMOTE = 15,
  OPT_ROOT = 16,
  OPT_LANDING = 17,
  OPT_OPEN_FOLDER = 18,
  OPT_WORDS = 19,
  OPT_LOOP_FADE = 20,
  OPT_TAILNET = 21,
  OPT_UPDATES = 22,
  OPT_HOW_IT_WORKS = 23,
  OPT_KEYS = 24,
  OPT_TRAINING = 25,
  OPT_WHATS_NEW = 26,
  OPT_VISUALIZER = 27,
  OPT_WALL_SOURCE = 28,
  OPT_COLOR_FIRST = 29,  // colour slot 0 (vis_color[0]) ...
  OPT_COLOR_LAST = 46,   // ... colour slot 17
};

// The row labels: the state document's options list and the names "option" accepts.
constexpr int kOptionRowCount = 47;
extern const char* const kOptionRows[kOptionRowCount];

// The SAMPLE RATE row's rates (0 = automatic) and the BUFFER row's sizes.
constexpr int kOptRateCount = 5;
constexpr int kOptRates[kOptRateCount] = {0, 44100, 48000, 88200, 96000};
constexpr int kOptSizeCount = 4;
constexpr int kOptSizes[kOptSizeCount] = {64, 128, 256, 512};
constexpr int kOptColorChoices = 11;  // DEFAULT and ten palette colours

// The row whose label matches name (ctl_streq: letter case, blanks, "-" and "_" ignored), or -1.
int opt_row_named(const char* name);

// ---------------------------------------------------------------------------------------------
// OPTIONS view
// ---------------------------------------------------------------------------------------------

struct HaskOptView {
  int32_t open;   // the OPTIONS pane shows (the state registry binds this word)
  int32_t focus;  // the row keys and the remote control act on
};

HaskOptView* opt_view(void);
// Opens or closes the OPTIONS pane; opening lists the input devices again.
void opt_open(HaskAppState* app, bool open);

// ---------------------------------------------------------------------------------------------
// Row actions
// ---------------------------------------------------------------------------------------------
// Each returns null when the row did what it was asked, else why it did not, in lower case for
// a remote caller (the user has been shown the toast already). A refusal keeps the old value.

// Steps the focused row one place: forwards for a step of 0 or more, backwards below 0.
const char* opt_adjust(HaskAppState* app, int step);
// Carries out the focused row's action; rows without one are stepped forwards.
const char* opt_activate(HaskAppState* app);
// Focuses the row, steps it (step above or below 0) or activates it (step 0), then puts the
// focus back unless the row's action moved it.
const char* ctl_opt_row(HaskAppState* app, int row, int step);

// The window's own way with a row (a chooser that keeps the frame drawing, the file manager):
// opt_activate asks it first; it answers true when it took the row, with its refusal in *why.
using HaskOptWindowRow = bool (*)(HaskAppState* app, int row, const char** why);
void opt_set_window_rows(HaskOptWindowRow fn);  // null: none
// What follows a chooser's answer: the folder becomes the library root (ROOT) or this root's
// landing (LANDING); refused while a session is armed or when the library cannot use it.
const char* opt_root_chosen(HaskAppState* app, const char* folder);
const char* opt_landing_chosen(HaskAppState* app, const char* folder);

// What a row's action reaches in one reopen, for a caller that names the value (remote set): the
// device at an index of the engine's list, a rate of kOptRates, a size of kOptSizes.
const char* opt_device_to(HaskAppState* app, int index);
const char* opt_rate_to(HaskAppState* app, int rate);
const char* opt_buffer_to(HaskAppState* app, int frames);

// The on/off settings whose row flips them: the remote set and the state registry change them
// only through the row (WORDS by its activation, step 0).
struct HaskOptService {
  const char* key;
  int32_t HaskSettings::*setting;
  int row;
  int step;
};
const HaskOptService* opt_service(const char* key);  // null for any other key

// The confirmation a remote caller owes before the row changes: REMOTE CONTROL switched off
// ("turning remote off needs confirm=true") or BROADCAST switched on ("widening the port needs
// confirm=true"); null when none is owed.
const char* opt_needs_confirm(const HaskAppState* app, int row);
