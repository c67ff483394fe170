// hask_view_side: the side panel right of the scope — the two tabs and the gate's faders — and
// the fader rows' geometry the pointer context and the input handling share. Main thread only.
#pragma once

#include <cstdint>

#include "hask_view.h"

struct HaskAppState;
struct HaskSettings;

// What the side panel keeps between frames.
struct HaskSideState {
  // The two tabs as last drawn (main view points); zeroed at the start of every frame and set
  // only while the tabs are drawn, so a zero rectangle takes no click.
  HaskRect tabs[2];
};

// Fader ids: 0..7 the eight main faders (HaskFader order), 8..11 the trigger filter's low cut,
// high cut, focus and focus width. The tab chooses which set shows (the hud_mode setting).
constexpr int kSideFaderIds = 12;
constexpr int kSideDrawMinW = 200;      // narrower, the panel is a plain ground without controls
constexpr int kSideFaderCtrlBase = 7800;  // control id of fader n: base + n
constexpr int kSideTabCtrlSeed = 7701;    // seed of the tabs' control ids (hashed from their labels)

// What lies under a point of the main view.
enum HaskSideHit : int {
  HASK_SIDE_NONE = 0,
  HASK_SIDE_TAB = 1,    // a tab; the id is its fader set (0 "THRES / CFG", 1 "TRIG-EQ")
  HASK_SIDE_FADER = 2,  // a fader row; the id is the fader id
};

// Rows of a set (8 for set 0, 4 for set 1; 0 for any other) and the fader id of a row (-1 when
// the set has no such row).
int side_row_count(int mode);
int side_row_id(int mode, int row);
// The fader's label ("THRESH" .. "SCALE", "HPF", "LPF", "PEAK", "Q"); "" for an unknown id.
const char* side_fader_label(int id);
// The tab's label: "THRES / CFG" (0) or "TRIG-EQ" (1); "" otherwise.
const char* side_tab_label(int tab);

// The rectangle of fader row `row` in the shown set (hud_mode): pitch (scope height - 54) / rows,
// held to 30..62; x = side x + 12, y = scope top + 50 + row x pitch, w = side width - 24. A zero
// rectangle for a set other than 0 and 1.
HaskRect side_cell(const HaskAppState* app, int row);
// The rectangle tab 0 or 1 takes while the panel draws its controls.
HaskRect side_tab_rect(const HaskAppState* app, int tab);

// The position 0..1 on the track of a cut or focus frequency: log10(clamp(hz, 20, 20000) / 20) / 3;
// `off_position` for a filter that is off (below 1 Hz, or not a number).
float side_freq_position(float hz, float off_position);
// The position 0..1 of fader `id` on its track: ids 0..7 the fader values, 8..11 read back from
// the trigger filter's settings (the inverse of side_put's laws: the low cut and the focus sit at
// the left end when off, the high cut at the right end). 0 for an unknown id.
float side_position(const double faders[8], const HaskSettings* settings, int id);
// The value text a fader shows ("-34DB", "125MS", "OFF", "1.2K", ...), written into out.
void side_value_text(const double faders[8], const HaskSettings* settings, int id, char* out, int capacity);

// The control under a main-view point: the tabs as last drawn, then the shown set's fader rows
// (only while the panel is wide enough to draw them). *out_id (may be null) gets the tab's set or
// the fader id, -1 for none.
HaskSideHit side_hit(const HaskAppState* app, float x, float y, int* out_id);

// Sets fader `id` from a pointer x (main view points) along its row: only while its set shows;
// v = (x - side x - 12) / (side width - 24), the divisor 1 while the width is below 26; through
// side_put, which holds v to 0..1 and applies the controls.
void fader_set_from_x(HaskAppState* app, int id, float x);

// Draws the panel (the viewport set to the main view) and writes the tab rectangles.
void render_side(HaskAppState* app);
