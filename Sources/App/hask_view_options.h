// hask_view_options: the SETTINGS page of the OPTIONS pane as the window shows it — the listed
// rows in their order with sections, colour groups, value texts and descriptions, their layout,
// scrolling, drawing, pointer and keys — and the window's side of the row actions: folder choosers
// that run while the frame keeps drawing, the file manager opened on a folder. What a row does to
// the settings and the engine is hask_opt's. Main thread only; owns the page record.
#pragma once

#include <cstdint>

#include "corva_event.h"
#include "corva_scroll.h"
#include "corva_settings.h"
#include "hask_main.h"
#include "hask_opt.h"

struct CorvaDraw;
struct CorvaGlyphs;

// ---------------------------------------------------------------------------------------------
// Rows as the page lists them
// ---------------------------------------------------------------------------------------------

constexpr int kOptOrderCount = 41;
// The rows of the SETTINGS page in display order (the others are the remote control's only).
extern const int kOptOrder[kOptOrderCount];

// "THEME", "AUDIO", "SOUND", "LIBRARY", "MORE" or "VISUALIZER"; null outside 0..46.
const char* opt_section(int id);
// The colour group of rows 29..46 ("WALLS", "SKY", ...); null for every other row.
const char* opt_color_group(int id);
// The row's explanation under its label; null for none.
const char* opt_desc(int id);
// Chips shown under the label: 2 THEME, 3 WAVEFORM and WALL SOURCE, 11 colour rows, else 0.
int opt_chip_count(int id);
// The chip labels of a chip row (count as opt_chip_count); null for other rows.
const char* const* opt_chip_labels(int id);
// The value at the right of a row (empty for chip rows without one). list_w is the list's width
// (the ROOT path is shortened to fit it); hovered_chip is the chip under the pointer on this row
// (-1 none), which a colour row names instead of its choice.
void opt_value_text(HaskAppState* app, int id, float list_w, int hovered_chip, char* out, int size);
// The selected chip of a chip row, -1 for other rows.
int opt_chip_choice(const HaskAppState* app, int id);

// ---------------------------------------------------------------------------------------------
// The page
// ---------------------------------------------------------------------------------------------

constexpr float kOptListTop = 32;   // the list starts this far below the content top
constexpr float kOptFootH = 24;     // the foot strip closing the content
constexpr float kOptTallPane = 640;  // from this content height every row shows its explanation
constexpr float kOptWheelStep = 40;

struct HaskOptPage {
  int32_t hover_row;   // -1 none; reset at every pointer event
  int32_t hover_chip;  // -1 none
  uint8_t bring;       // scroll the focused row into view at the next layout
  float scroll, max_scroll;
  float list_h;  // of the last layout
  float list_w;
  float total;   // the rows' whole height
  // Per row id, of the last layout: measurement, top within the list (before scrolling), the heads
  // that open it (-1 none) and the on-screen rectangle relative to the pane content.
  CorvaSettingsLayout layout[kOptionRowCount];
  float row_y[kOptionRowCount];
  float section_y[kOptionRowCount];
  float group_y[kOptionRowCount];
  float rect[kOptionRowCount][4];
  CorvaScrollbar bar;  // in content coordinates relative to the list's top-left
};

HaskOptPage* optv_page(void);
// Back to a closed page: no hover, top of the list, no picker waiting (one running is stopped).
void optv_reset(void);

// Lays the SETTINGS rows out for content w x h points (glyphs and draw may be null: explanations
// then break at line feeds only), scrolls the focused row into view when asked and clamps the
// scroll. Drawing calls it; tests and the pointer may call it alone.
void optv_layout(CorvaDraw* draw, CorvaGlyphs* glyphs, float w, float h);
// Draws the SETTINGS page below the page chips into the content at (x, y), w x h points: the rows
// clipped to the list, the foot strip and the scroll bar. Hover comes from the last pointer event.
void optv_draw(HaskAppState* app, CorvaDraw* draw, CorvaGlyphs* glyphs, float x, float y, float w, float h,
               float frame_time);
// A pointer event on the SETTINGS page, (cx, cy) relative to the pane content (page chips handled
// by the caller). Always consumed.
void optv_pointer(HaskAppState* app, const CorvaEvent* ev, float cx, float cy);
// The OPTIONS keys while the pane is open: Left, Right, Up, Down, Enter (and keypad Enter),
// Escape and D. True when taken; every other key is left to the frame.
bool optv_key(HaskAppState* app, const CorvaEvent* ev);
// Carries out the focused row as the window does: folder rows start a chooser without waiting,
// OPEN FOLDER hands the folder to the file manager, every other row goes to opt_activate.
const char* optv_activate(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// Choosers and the file manager
// ---------------------------------------------------------------------------------------------

// Makes opt_activate (keys, clicks and the remote control alike) use the window's choosers and
// file manager for ROOT, LANDING and OPEN FOLDER. Called once at start with a window.
void optv_boot(void);
// Once a frame: takes a chooser's answer when it has arrived and acts on it. Cheap when idle.
void optv_tick(HaskAppState* app);
// At teardown: a chooser still open is stopped and its answer dropped.
void optv_teardown(void);
// The row whose chooser is open, -1 for none.
int optv_picking(void);
