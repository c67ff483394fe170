// corva_window_drop: files dragged onto a kit window and out of it, through the X drag-and-drop
// protocol on the window's X11 window (a private X connection of the kit's own). Main thread only.
// The window's pump hands the connection's messages here; destroy releases the drops object.
#pragma once

struct CorvaWindow;

// Handles whatever drag-and-drop messages wait on the kit's X connection (called by every pump).
void corva__window_drop_pump(CorvaWindow* win);
// The X connection's descriptor, for the pump's wait; -1 when none is open.
int corva__window_drop_fd(const CorvaWindow* win);
// Releases the window's drops object and its drag-and-drop state (called by destroy).
void corva__window_drop_free(CorvaWindow* win);
