// hask_view_cursor: the main window's drawn pointer — stepped once a frame from the pointer
// context the frame worked out, and drawn with its busy orb last, over everything else. Main
// thread only.
#pragma once

struct HaskAppState;

// Once a frame, after the pointer context and tint are known (pointer_tick): tells the drawn
// pointer whether the application is busy and whether the left button is held, and steps it with
// the context, the tint, the pointer's window position, the frame step and the reduced-motion
// wish. Away from the main view the system pointer is shown. `now`: monotonic seconds.
void view_cursor_step(HaskAppState* app, bool busy, double now);

// Last in the frame, after the drawer's pass has ended: the busy orb and the pointer, at the
// window's scale. Draws nothing without a drawer or while the system pointer shows.
void view_cursor_draw(HaskAppState* app, double now);

// Where the drawn pointer stands: the pointer in window points (the main view's point moved by
// the docks' width); false when the pointer is not over the main view.
bool view_cursor_position(const HaskAppState* app, float* x, float* y);
