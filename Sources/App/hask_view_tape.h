// hask_view_tape: the bands below the scope — the tape strip, the row of eight buttons and the
// foot line — and the overlays drawn over the main view (update notice, console, particles).
// Main thread only.
#pragma once

#include <cstdint>

struct HaskAppState;

// What the tape strip, the buttons and the foot line keep between frames.
struct HaskTapeState {
  int32_t reserved;
};
