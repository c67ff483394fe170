// hask_view_side: the side panel right of the scope — the two tabs and the gate's faders — and
// the fader rows' geometry the pointer context and the input handling share. Main thread only.
#pragma once

#include <cstdint>

struct HaskAppState;

// What the side panel keeps between frames.
struct HaskSideState {
  int32_t reserved;
};
