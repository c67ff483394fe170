// corva_xdnd_internal: what the two halves of drag and drop share (corva_window_drop.cpp, files
// dragged in; corva_window_drag.cpp, files dragged out): the kit's private X connection, its
// atoms, and the kit windows that take part. Main thread only; the connection belongs to the
// drop half, which opens it on first use and closes it with the last window.
#pragma once

#include "corva_window.h"

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <vector>

enum CorvaXdndAtom : int {
  kXdndAware,
  kXdndProxy,
  kXdndEnter,
  kXdndPosition,
  kXdndStatus,
  kXdndLeave,
  kXdndDrop,
  kXdndFinished,
  kXdndSelection,
  kXdndTypeList,
  kXdndActionCopy,
  kXdndActionMove,
  kXdndActionList,
  kXdndUriList,
  kXdndTargets,
  kXdndIncr,
  kXdndProperty,  // where converted selections land on the kit's own windows
  kXdndAtomCount
};

constexpr int kXdndVersion = 5;
constexpr int kXdndMaxWindows = 16;

struct CorvaXdnd {
  Display* dpy;
  Window root;
  Atom atom[kXdndAtomCount];
  CorvaWindow* wins[kXdndMaxWindows];  // windows whose X window advertises drops through us
  int n_wins;
};

// The open connection; opens it (on DISPLAY) when none is, null when that fails.
CorvaXdnd* corva__xdnd_open();
// The open connection or null; never opens one.
CorvaXdnd* corva__xdnd_current();
// The kit window of a native window (the GLFW window, or the X window id); for null the focused
// registered window, else the first. Null when none matches.
CorvaWindow* corva__xdnd_window_of(void* native);
// The kit window whose X window (or drop proxy) is `w`; null when none.
CorvaWindow* corva__xdnd_window_at(Window w);
double corva__xdnd_now();  // monotonic seconds
// Sends a client message of `type` to `to` with `window` in its window field.
void corva__xdnd_send(CorvaXdnd* x, Window to, Window window, Atom type, long l0, long l1, long l2, long l3,
                      long l4);
// The XDND version a window advertises (0 when it advertises none) and, in *to, where its
// messages go (its proxy when it names a valid one, else the window itself).
int corva__xdnd_aware(CorvaXdnd* x, Window w, Window* to);

// The drag-out half, driven by the drop half's pump.
bool corva__drag_event(CorvaXdnd* x, XEvent* ev);  // true when the event was the drag-out's
void corva__drag_step(CorvaXdnd* x);               // follows the pointer, ends the drag
bool corva__drag_source_is(Window w);              // `w` is the running drag-out's source window
void corva__drag_window_gone(CorvaWindow* win);    // cancels a drag-out from a window going away
bool corva__drag_running();                        // a drag-out (either kind) is under way

// The local file paths of a text/uri-list as a drag source hands it over (n bytes, not NUL-ended):
// one line each, "#" lines skipped, file:// of this machine only, percent sequences decoded, an
// encoded NUL refused. Any thread; the drop half reads every drop with it.
std::vector<std::string> corva__xdnd_uri_paths(const char* text, size_t n);
