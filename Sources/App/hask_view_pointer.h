// hask_view_pointer: what the pointer is over at the end of a frame — the pointer context the
// drawn pointer shows, with its tint — and the key hint for the control under it. Main thread only.
#pragma once

#include <cstdint>

#include "corva_cursor.h"
#include "hask_view.h"

struct HaskAppState;

// The pointer context at window point (x, y) (points): the first rule that applies, from the
// window's focus and edges over the overlays and panes to the main view's controls. `tint` gets
// the surface tint (0xAABBGGRR) and may be null. `focused`: the window has the pointer and the
// input focus.
CorvaPointerCtx pointer_context(const HaskAppState* app, float x, float y, bool focused, uint32_t* tint);

// A key hint's target: its id (the eight buttons 0..7, the INPUTS door 100, the wordmark 101, the
// library button 102, the side panel button 103; -1 none), its key text and its rectangle in
// main-view points.
struct HaskKeyTarget {
  int32_t id;
  const char* keys;
  HaskRect rect;
};
// The last target, in table order, whose rectangle holds the main-view point; id -1 when none.
HaskKeyTarget key_target_at(const HaskAppState* app, float x, float y);

// Once a frame after the main view is drawn: the key hint follows the control under the pointer
// (only over an interactive place of the main view with the key sheet closed).
void pointer_tick(HaskAppState* app, double now);
