// hask_view_scope: the scope of the main view — the recent input as columns coloured by what the
// gate did, the threshold line with its hold bar, the gate-out line and the live detector — and
// the drag on it that sets the threshold and the hold. Main thread only.
#pragma once

#include <cstdint>

struct HaskAppState;
struct HaskScopeCol;

// What the scope keeps between frames.
struct HaskScopeState {
  float auto_scale;  // follows the loudest column; 0 at start
};

constexpr int kScopeColumns = 511;  // columns read from the engine each frame
constexpr int kScopeGroups = 512;   // drawn groups at most

// Draws the scope area (0, scope_top, scope_w, scope_h) in main-view points on app->renderer
// (its viewport on the main view). Times "view.bg", "view.idle" and "view.wave" itself.
void render_scope(HaskAppState* app);
// True when a main-view point lies inside the scope area.
bool scope_hit(const HaskAppState* app, float x, float y);
// A drag on the scope (app->drag holds its start: start_x, start_y and start_value = the hold fader
// at the press): the height sets the threshold fader, the x travel the hold fader; the settings
// and the controls follow, and moving vertically marks training step 2.
void hud_drag(HaskAppState* app, float x, float y);

// --- the scope's arithmetic, for the drawing and for tests -----------------------------------

// Display gain of the SCALE fader: -48 dB at 0 to +36 dB at 1.
float scope_display_gain(float scale_fader);
// The auto scale after one frame: `current` (taken as 1 when not above 0) moves toward the target
// for the loudest column `peak` at display gain `gain` — quickly down, slowly back up.
float scope_auto_step(float current, float peak, float gain);
// Points a level reaches on a reach of `reach`: integer(min(1, max(0, level x gain))^0.35 x reach).
int32_t scope_level_px(float level, float gain, int32_t reach);

// How columns are bundled into drawn groups. Groups sit on whole multiples of k absolute columns,
// so they stay with the material as it scrolls.
struct HaskScopeGrouping {
  float pitch;     // c: points per column
  int32_t k;       // columns per group
  int32_t phase;   // u: columns of the first group that lie left of the scope
  int32_t base;    // absolute index of the first group
  int32_t groups;  // N
};
// For a scope `width` points wide showing `n` columns, the first with absolute index `first`, in
// look `wave_look` (0 LINES, 1 LEAVES, 2 PEAKS; others count as LINES) with line width `wave_px`.
HaskScopeGrouping scope_grouping(int32_t width, int32_t n, int32_t first, int32_t wave_look, int32_t wave_px);
// The column standing for cols[from, to): open beats closed, then would-open beats not, then the
// higher trigger level; the first wins full ties. -1 for an empty range.
int32_t scope_representative(const HaskScopeCol* cols, int32_t from, int32_t to);
// The groups' heights (0..1 of the reach) and colours (r, g, b, a floats), from the vis_colors
// table. Returns the group count written (at most kScopeGroups).
int32_t scope_groups(const HaskScopeCol* cols, int32_t n, const HaskScopeGrouping& grouping, float gain,
                     int32_t reach, float threshold, float* heights, float (*colours)[4]);

// Where the threshold line, its hold bar and the gate-out line go for a scope at top T, height H
// and width W.
struct HaskScopeLines {
  int32_t threshold_y;  // y_t
  int32_t hold_len;     // L
  int32_t gate_out_y;
  float gate_out_db;
};
HaskScopeLines scope_lines(int32_t top, int32_t height, int32_t width, float threshold, float gain,
                           float gate_out_fader, float hold_fader);
