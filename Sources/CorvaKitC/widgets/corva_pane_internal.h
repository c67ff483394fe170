// corva_pane_internal: what the pane's two files share: the body drawing (docked and popped out
// draw the same picture) and the pop-out window's frame, which corva_pane_frame runs. Main thread
// only; owns nothing.
#pragma once

#include "corva_pane.h"

// Bar, title, icons, then the contents clipped to the content rect; at the rect's own coordinates.
void corva__pane_draw_body(CorvaDraw* draw, CorvaPane* pane);
// One frame of an open popped-out pane into its window.
void corva__pane_window_frame(CorvaPane* pane);
// The live pop-out window's frame (x, y, w, h; top-down screen points), rounded; `out` is left as
// it is without a window.
void corva__pane_window_frame_of(const CorvaPane* pane, int32_t* out);
// Destroys a pop-out window retired from inside its own callback, once that callback has returned.
void corva__pane_sweep(CorvaPane* pane);
