// corva_pointer: the shape of the system cursor over the kit's window and whether the kit hides
// it, without unbalancing hides and shows. Main thread only. Owns the cursor objects it makes
// (GLFW frees them when the window's library ends).
#pragma once

#include <cstdint>

constexpr int32_t kCorvaPointerArrow = 0;
constexpr int32_t kCorvaPointerResizeX = 2;  // left-right resize
constexpr int32_t kCorvaPointerHand = 3;

// 2 and 3 set their cursor; any other shape sets the arrow, but only when it or the shape set
// before is not 0 (so the kit does not fight cursors the window system sets on its own).
void corva_pointer_set(int32_t shape);
int32_t corva_pointer_shape();
// Hides or shows the cursor over the window when the wish changes.
void corva_pointer_hide(bool hide);
bool corva_pointer_hidden();
