// hask_view_scope: the scope of the main view — the recent input as columns coloured by what the
// gate did, the threshold line with its hold bar, the gate-out line and the live detector — and
// the drag on it that sets the threshold and the hold. Main thread only.
#pragma once

#include <cstdint>

struct HaskAppState;

// What the scope keeps between frames.
struct HaskScopeState {
  float auto_scale;  // follows the loudest column; 0 at start
};
