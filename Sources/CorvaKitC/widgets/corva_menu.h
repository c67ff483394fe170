// corva_menu: popup menus — a panel of up to 24 rows opened at a point, driven by the pointer and
// the keyboard, that hands back the chosen row's code once; it dissolves in and out, its rows
// slide in one after another and light and bounce like buttons, and a row may show a shortcut as
// keycaps. Main thread only. The host owns the record (rows, animation table, dissolve target);
// the module keeps nothing of its own.
//
// A host fills CorvaMenuRow entries, opens the menu, feeds it every event before its other
// receivers, draws it every frame after everything it covers, and asks corva_menu_take for the
// choice. Times are the host's frame clock in seconds; positions are drawing units.
#pragma once

#include <cstdint>

#include "corva_draw.h"
#include "corva_keys.h"
#include "corva_ui.h"

struct CorvaEvent;
struct CorvaGlyphs;

constexpr int kCorvaMenuRows = 24;    // rows a menu keeps; the rest of a longer list is dropped
constexpr int kCorvaMenuLabel = 40;   // a label's bytes with its terminator
constexpr float kCorvaMenuRowH = 28;  // a row's height
constexpr float kCorvaMenuPad = 4;    // the panel's margin around the rows
constexpr double kCorvaMenuFadeOut = 0.24;  // seconds a closed menu stays visible

// One row as the host hands it in and as the menu keeps it.
struct CorvaMenuRow {
  char label[kCorvaMenuLabel];  // the menu forces the last byte to 0
  const char* keys;  // key string ("Ctrl\tS") shown as keycaps, or null; kept by pointer, so it
                     // must stay valid while the menu is visible
  int32_t code;      // what corva_menu_take returns for this row
  uint8_t ticked;    // drawn in the ticked colour
  uint8_t disabled;  // greyed and never chosen
};

// Colours, each straight red, green, blue, alpha, and the keycaps' style.
struct CorvaMenuStyle {
  float panel_fill[4];
  float panel_frame[4];
  float hover_text[4];
  float rest_text[4];
  float highlight[4];
  float ticked[4];  // a ticked row's text and highlight
  CorvaKeysStyle keycaps;
};

struct CorvaMenu {
  CorvaMenuRow rows[kCorvaMenuRows];
  int32_t count;    // rows in use
  int32_t dropped;  // rows cut off by the last open
  uint8_t open;
  double open_time;
  double close_time;  // -1e9 after init
  float anchor_x, anchor_y;  // the point given to open
  // The panel placed by the last draw; hit tests use it. An open empties its size, so nothing is
  // hit until the new contents have been drawn where the user can see them.
  float panel_x, panel_y, panel_w, panel_h;
  int32_t hover;        // row, -1 for none
  int32_t pressed;      // row, -1 for none
  int32_t chosen_code;  // -1 for none
  uint8_t chosen;       // 1 while a choice waits to be taken
  float pointer_x, pointer_y;  // the last pointer position seen; the anchor on open
  CorvaCtrls ctrls;     // the rows' hover, bounce and flash
  CorvaTarget target;   // the dissolve's offscreen picture, made once and reused
  CorvaMenuStyle style;
};

// Zeroes the menu: no hover, press or choice, closed long ago, controls cleared, default style.
void corva_menu_init(CorvaMenu* menu);
// Frees the dissolve target (the GL context must be current).
void corva_menu_release(CorvaMenu* menu);
void corva_menu_style_default(CorvaMenuStyle* style);
// Copies the style into the menu; null restores the defaults.
void corva_menu_set_style(CorvaMenu* menu, const CorvaMenuStyle* style);

// Fills and opens the menu at (x, y). Rows beyond 24 are dropped, counted in `dropped` and
// reported. Nothing happens for a null menu or rows or a count not above 0. Opening an open menu
// refills it and restarts its fade-in.
void corva_menu_open(CorvaMenu* menu, const CorvaMenuRow* rows, int32_t count, float x, float y, double now);
void corva_menu_close(CorvaMenu* menu, double now);
bool corva_menu_is_open(const CorvaMenu* menu);
// Open, or closed less than 0.24 s ago.
bool corva_menu_is_visible(const CorvaMenu* menu, double now);

// Feeds one event with the pointer in drawing units; true when the menu took it. An open menu
// takes every pointer, wheel and key event (it is modal); focus loss closes it and is passed on.
bool corva_menu_event(CorvaMenu* menu, const CorvaEvent* event, float x, float y, double now);
// The chosen row's code once, else -1.
int32_t corva_menu_take(CorvaMenu* menu);

// Places the panel in the bounds (bx, by, bw, bh) beside its anchor and draws it; glyphs (the
// keycaps' text renderer) may be null. Nothing once the menu has faded out.
void corva_menu_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaMenu* menu, bool reduced_motion, float bx, float by,
                     float bw, float bh, double now, double frame_time);
