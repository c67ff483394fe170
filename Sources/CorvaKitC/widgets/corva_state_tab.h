// corva_state_tab: the STATE page — the state registry drawn as a scrolling page of settings rows
// grouped by section, changed with the pointer (choices step, flags toggle, numbers drag on a
// fader, destructive rows ask "SURE?" first) and showing for a moment who changed each row last.
// Main thread only. The page record belongs to its host; the rows and values stay the registry's.
#pragma once

#include <cstdint>

#include "corva_event.h"
#include "corva_scroll.h"
#include "corva_state.h"
#include "corva_ui.h"

struct CorvaDraw;
struct CorvaGlyphs;
struct CorvaCtrls;

constexpr double kCorvaStateTabArmSeconds = 2.0;  // how long "SURE?" waits for the second click

struct CorvaStateTab {
  float scroll;         // the drawn offset, in points
  float scroll_target;  // the offset being eased to
  CorvaScrollbar bar;
  CorvaUiRect page;  // as last drawn
  CorvaUiRect rows[CORVA_STATE_ROWS];    // each row's clickable rect as last drawn; zero when not shown
  CorvaUiRect faders[CORVA_STATE_ROWS];  // each number row's fader as last drawn; zero for others
  int32_t dragged;  // the number row whose fader is dragged, -1 for none
  int32_t armed;    // the destructive row showing "SURE?", -1 for none
  double armed_at;  // seconds
};

// Where each row and section heading lies on the page, from its top (scroll 0).
struct CorvaStateTabLayout {
  float row_top[CORVA_STATE_ROWS];
  float heading_top[CORVA_STATE_ROWS];  // the heading above row i, -1 where none is drawn
  float height;                         // the whole content
};

void corva_state_tab_init(CorvaStateTab* tab);
// Lays the registry's rows out; the draw does this every frame.
void corva_state_tab_layout(const CorvaState* s, CorvaStateTabLayout* out);
// Draws the page into the page rect (x, y, w, h). frame_time eases the scroll; now (seconds, the
// registry's clock) times the highlights and the "SURE?" wait.
void corva_state_tab_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaCtrls* ctrls, CorvaState* s,
                          CorvaStateTab* tab, bool button_down, float x, float y, float w, float h, float pointer_x,
                          float pointer_y, float frame_time, double now, bool reduce_motion);
// True when the page consumed the event; changes are written with the page as their writer.
bool corva_state_tab_event(CorvaState* s, CorvaStateTab* tab, const CorvaEvent* ev, float pointer_x,
                           float pointer_y, double now);
