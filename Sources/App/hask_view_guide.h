// hask_view_guide: the HASK pane — the built-in help "HOW IT WORKS" as a scrolling list of titled
// paragraphs under the tabs HOW IT WORKS, TRAINING and WHAT'S NEW (the last two open the kit
// guide), its pointer and its keys. Main thread only; owns the pane's view record (maximum scroll,
// tab rectangles, what the last frame drew) and the paragraphs' wrapped lines.
#pragma once

#include <cstdint>

#include "hask_guide.h"

struct HaskAppState;
struct CorvaDraw;
struct CorvaEvent;
struct SDL_Event;

constexpr int kGuideTabCount = 3;
constexpr float kGuideWheelStep = 54;  // points per wheel step
constexpr float kGuidePageStep = 240;  // Page Up / Page Down
constexpr float kGuideLineStep = 36;   // Up / Down

// What the pane laid out and drew in its last frame (content-relative points). Page, scroll and
// the open flag live in the application record (guide_page, guide_scroll, guide_showing).
struct HaskGuideView {
  int32_t max_scroll;                 // 0 until drawn
  float tabs[kGuideTabCount][4];      // x, y, w, h
  float title_y[HASK_HELP_COUNT];     // where each help title was drawn; -1e9 when it was not
  int32_t lines_drawn;                // body lines drawn (inside the clip)
  float end_y;                        // below the last paragraph
  bool more_mark;                     // the mark that more text follows was drawn
};

HaskGuideView* guide_view(void);

// pane_draw for the HASK pane: content rectangle (x, y, w, h) in the drawer's points.
void guide_pane_draw(HaskAppState* app, CorvaDraw* draw, float x, float y, float w, float h);
// pane_pointer_u for the HASK pane: (cx, cy) relative to the content. A press on another tab shows
// it (guide_show); a wheel step scrolls. Always true: the pane takes its pointer events.
bool guide_pane_pointer(HaskAppState* app, const CorvaEvent* ev, float cx, float cy);
// The guide pane's keys in the frame's key pump: F1 shows page 0 (or hides it when shown); while
// the pane shows, Page Up/Down and Up/Down scroll, Right/Left change the page, Return/Escape hide
// it. True when the key was taken; other keys pass on to the frame's own table.
bool guide_pane_key(HaskAppState* app, const SDL_Event& e);
