// corva_window_place: the kit's own window management on X11: the screens' work areas, placement
// memory (the normal frame, what to save), the kit's maximise to the work area, the fit test for
// saved placements, the title strip (drag through the window manager, or by hand without one;
// double-click maximises), the pointer, hide, raise, minimise. Main thread only; owns nothing
// beyond the record's fields.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_thread.h"
#include "corva_window.h"
#include "corva_window_internal.h"
#include "corva_window_stall.h"

namespace {

constexpr int kDefaultW = 1120, kDefaultH = 720;
constexpr int kMaxSide = 16384;
constexpr long kMoveResizeMove = 8;  // _NET_WM_MOVERESIZE_MOVE
constexpr int kMaxScreens = 16;

Display* x_display() { return glfwGetX11Display(); }

// A property of the root window as 32-bit items (longs in Xlib's client form); 0 when absent.
int root_longs(const char* name, Atom type, long* out, int cap) {
  Display* d = x_display();
  if (!d) return 0;
  Atom a = XInternAtom(d, name, True);
  if (a == None) return 0;
  Atom got_type = None;
  int fmt = 0;
  unsigned long n = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), a, 0, 1024, False, type, &got_type, &fmt, &n, &rest, &data) !=
          Success ||
      !data) {
    return 0;
  }
  int kept = 0;
  if (fmt == 32 && got_type == type) {
    const long* v = (const long*)data;
    for (unsigned long i = 0; i < n && kept < cap; ++i) out[kept++] = v[i];
  }
  XFree(data);
  return kept;
}

bool wm_supports(const char* name) {
  Display* d = x_display();
  Atom want = d ? XInternAtom(d, name, True) : None;
  if (want == None) return false;
  long atoms[512];
  const int n = root_longs("_NET_SUPPORTED", XA_ATOM, atoms, 512);
  for (int i = 0; i < n; ++i) {
    if ((Atom)atoms[i] == want) return true;
  }
  return false;
}

// The bottom of the first screen in X's top-down coordinates: placements count y upward from it.
float base_y() {
  int n = 0;
  GLFWmonitor** mons = glfwGetMonitors(&n);
  if (n < 1) return 0;
  int mx = 0, my = 0;
  glfwGetMonitorPos(mons[0], &mx, &my);
  const GLFWvidmode* mode = glfwGetVideoMode(mons[0]);
  return (float)my + (mode ? (float)mode->height : 0.0f);
}

// Work areas top-down: each screen's rect cut by the window manager's work area (_NET_WORKAREA
// of the current desktop), the whole screen where there is none (no window manager, as on Xvfb).
int areas_top_down(CorvaScreenArea* out, int cap) {
  int n = 0;
  GLFWmonitor** mons = glfwGetMonitors(&n);
  long wa[4 * 32];
  const int got = root_longs("_NET_WORKAREA", XA_CARDINAL, wa, 4 * 32);
  long desk = 0;
  if (root_longs("_NET_CURRENT_DESKTOP", XA_CARDINAL, &desk, 1) != 1 || desk < 0 || 4 * desk + 4 > got) desk = 0;
  const bool have_wa = got >= 4 * desk + 4;
  int kept = 0;
  for (int i = 0; i < n && kept < cap; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(mons[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(mons[i]);
    if (!mode) continue;
    CorvaScreenArea a{(float)mx, (float)my, (float)mode->width, (float)mode->height};
    if (have_wa) {
      const float x0 = std::max(a.x, (float)wa[4 * desk]), y0 = std::max(a.y, (float)wa[4 * desk + 1]);
      const float x1 = std::min(a.x + a.w, (float)(wa[4 * desk] + wa[4 * desk + 2]));
      const float y1 = std::min(a.y + a.h, (float)(wa[4 * desk + 1] + wa[4 * desk + 3]));
      if (x1 > x0 && y1 > y0) a = {x0, y0, x1 - x0, y1 - y0};
    }
    out[kept++] = a;
  }
  return kept;
}

CorvaScreenArea to_placement_space(CorvaScreenArea a, float base) { return {a.x, base - (a.y + a.h), a.w, a.h}; }

CorvaWindowPlacement rounded(float x, float y, float w, float h) {
  CorvaWindowPlacement p{};
  p.x = (int32_t)std::lround(x);
  p.y = (int32_t)std::lround(y);
  p.w = (int32_t)std::lround(w);
  p.h = (int32_t)std::lround(h);
  p.valid = p.w > 0 && p.h > 0;
  return p;
}

bool has_window(const CorvaWindow* win) { return win && win->impl && win->impl->glfw; }

void set_frame_to_area(CorvaWindow* win, CorvaScreenArea a) {
  corva__window_set_frame(win, (int)std::lround(a.x), (int)std::lround(a.y), (int)std::lround(a.w),
                          (int)std::lround(a.h));
}

// The window manager moves the window while the button is held: our implicit pointer grab must go
// first, and the release then reaches the window manager, not us.
bool wm_move(CorvaWindow* win) {
  Display* d = x_display();
  if (!d || !wm_supports("_NET_WM_MOVERESIZE")) return false;
  Window root = DefaultRootWindow(d), child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, root, &root, &child, &rx, &ry, &wx, &wy, &mask);
  XUngrabPointer(d, CurrentTime);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = (Window)win->impl->xwin;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = rx;
  e.xclient.data.l[1] = ry;
  e.xclient.data.l[2] = kMoveResizeMove;
  e.xclient.data.l[3] = 1;  // the left button
  e.xclient.data.l[4] = 1;  // asked for by an ordinary application
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  return true;
}

bool pointer_on_root(int* x, int* y) {
  Display* d = x_display();
  if (!d) return false;
  Window root = DefaultRootWindow(d), child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  return XQueryPointer(d, root, &root, &child, x, y, &wx, &wy, &mask) != 0;
}

// The window's child of the root: itself without a window manager, the manager's frame with one.
Window top_level(Window w) {
  Display* d = x_display();
  for (int depth = 0; depth < 16; ++depth) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return w;
    if (kids) XFree(kids);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
  return w;
}

}  // namespace

// --- geometry ------------------------------------------------------------------------------------

bool corva__place_fits(const CorvaWindowPlacement* p, const CorvaScreenArea* areas, int n) {
  // A placement not marked valid was never saved (zeros, or a settings file without one): its
  // numbers mean nothing, so it fits nowhere.
  if (!p || !p->valid || p->w < 1 || p->h < 1 || p->w > kMaxSide || p->h > kMaxSide) return false;
  const float x = (float)p->x, y = (float)p->y, w = (float)p->w, h = (float)p->h;
  for (int i = 0; i < n; ++i) {
    const CorvaScreenArea& v = areas[i];
    if (x > v.x - w + 100 && x < v.x + v.w - 100 && y + h < v.y + v.h + 10 && y + h > v.y + 100 &&
        y < v.y + v.h - 50) {
      return true;
    }
  }
  return false;
}

int corva__screen_areas(CorvaScreenArea* out, int cap) {
  if (!x_display()) return 0;
  const int n = areas_top_down(out, cap);
  const float base = base_y();
  for (int i = 0; i < n; ++i) out[i] = to_placement_space(out[i], base);
  return n;
}

CorvaWindowPlacement corva__window_frame(const CorvaWindow* win) {
  if (!has_window(win)) return CorvaWindowPlacement{};
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetWindowPos(win->impl->glfw, &x, &y);
  glfwGetWindowSize(win->impl->glfw, &w, &h);
  return rounded((float)x, base_y() - (float)(y + h), (float)w, (float)h);
}

void corva__window_set_frame(CorvaWindow* win, int x, int y, int w, int h) {
  if (!has_window(win) || w < 1 || h < 1) return;
  glfwSetWindowSize(win->impl->glfw, w, h);
  glfwSetWindowPos(win->impl->glfw, x, (int)std::lround(base_y()) - y - h);
}

CorvaScreenArea corva__window_screen_area(const CorvaWindow* win) {
  CorvaScreenArea areas[kMaxScreens];
  const int n = corva__screen_areas(areas, kMaxScreens);
  if (n < 1) return CorvaScreenArea{};
  const CorvaWindowPlacement f = corva__window_frame(win);
  const float cx = f.x + f.w / 2.0f, cy = f.y + f.h / 2.0f;
  for (int i = 0; i < n; ++i) {
    const CorvaScreenArea& a = areas[i];
    if (cx >= a.x && cx < a.x + a.w && cy >= a.y && cy < a.y + a.h) return a;
  }
  return areas[0];
}

// --- placement memory ------------------------------------------------------------------------------

void corva__window_remember(CorvaWindow* win) {
  if (!has_window(win)) return;
  win->placement_changed = true;
  const CorvaWindowPlacement f = corva__window_frame(win);
  if (win->maximised) {
    const CorvaScreenArea a = corva__window_screen_area(win);
    const CorvaWindowPlacement wa = rounded(a.x, a.y, a.w, a.h);
    // The user moved or resized the maximised window: it is a normal window again.
    if (wa.x != f.x || wa.y != f.y || wa.w != f.w || wa.h != f.h) win->maximised = false;
  }
  if (win->maximised || win->minimised || win->fullscreen) return;
  win->normal_place = f;
}

void corva_window_toggle_maximise(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!has_window(win) || win->fullscreen) return;
  if (win->maximised) {
    win->maximised = false;
    const CorvaWindowPlacement& n = win->normal_place;
    CorvaScreenArea areas[kMaxScreens];
    const int count = corva__screen_areas(areas, kMaxScreens);
    if (n.valid && corva__place_fits(&n, areas, count)) {
      corva__window_set_frame(win, n.x, n.y, n.w, n.h);
    } else {
      const int w = n.w > 0 ? n.w : kDefaultW, h = n.h > 0 ? n.h : kDefaultH;
      const CorvaScreenArea a = corva__window_screen_area(win);
      corva__window_set_frame(win, (int)std::lround(a.x + (a.w - w) / 2), (int)std::lround(a.y + (a.h - h) / 2), w,
                              h);
    }
  } else {
    if (!win->minimised) win->normal_place = corva__window_frame(win);
    win->maximised = true;
    set_frame_to_area(win, corva__window_screen_area(win));
  }
  win->placement_changed = true;
  corva_chrome_set_maximised(&win->chrome, win->maximised);
}

bool corva_window_place_on_screen(const CorvaWindowPlacement* placement) {
  CorvaScreenArea areas[kMaxScreens];
  const int n = corva__screen_areas(areas, kMaxScreens);
  return corva__place_fits(placement, areas, n);
}

CorvaWindowPlacement corva_window_place(const CorvaWindow* win) {
  if (!win) return CorvaWindowPlacement{};
  CorvaWindowPlacement p = win->start_place;
  if (has_window(win) && win->shown) {
    if (!win->minimised && !win->fullscreen) p.maximised = win->maximised;
    p.x = win->normal_place.x;
    p.y = win->normal_place.y;
    p.w = win->normal_place.w;
    p.h = win->normal_place.h;
    p.valid = win->normal_place.valid;
  }
  return p;
}

// --- title strip ------------------------------------------------------------------------------------

void corva_window_set_strip(CorvaWindow* win, float height) {
  if (win) win->strip_h = height;
}

void corva_window_set_hit_control(CorvaWindow* win, bool (*fn)(void* user, float x, float y), void* user) {
  if (!win) return;
  win->hit_control = fn;
  win->hit_user = user;
}

int corva_window_no_drag(CorvaWindow* win, const float (*rects)[4], int count) {
  if (!win) return 0;
  const int n = rects && count > 0 ? std::min(count, kCorvaWindowNoDrag) : 0;
  for (int i = 0; i < n; ++i) std::memcpy(win->no_drag[i], rects[i], sizeof win->no_drag[i]);
  win->no_drag_count = n;
  return n;
}

bool corva__window_strip_press(CorvaWindow* win, float x, float y, int clicks) {
  if (!has_window(win) || win->fullscreen || !(win->strip_h > 0) || y < 0 || y >= win->strip_h) return false;
  if (win->hit_control && win->hit_control(win->hit_user, x, y)) return false;
  if (corva_window_chrome_hit(win, x, y)) return false;
  for (int i = 0; i < win->no_drag_count && i < kCorvaWindowNoDrag; ++i) {
    const float* r = win->no_drag[i];
    if (r[2] > 0 && x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]) return false;
  }
  CorvaWindowImpl* impl = win->impl;
  if (clicks == 2) {
    corva_window_toggle_maximise(win);
    impl->swallow_release = true;
    return true;
  }
  if (wm_move(win)) {
    impl->held &= ~(1 << GLFW_MOUSE_BUTTON_LEFT);
    impl->swallow_release = false;
    return true;
  }
  // No window manager to hand the move to (a bare X server): follow the pointer ourselves.
  if (pointer_on_root(&impl->move_root_x, &impl->move_root_y)) {
    glfwGetWindowPos(impl->glfw, &impl->move_win_x, &impl->move_win_y);
    impl->moving = true;
  }
  impl->swallow_release = true;
  return true;
}

bool corva__window_strip_drag(CorvaWindow* win) {
  if (!has_window(win) || !win->impl->moving) return false;
  CorvaWindowImpl* impl = win->impl;
  if (!(impl->held & (1 << GLFW_MOUSE_BUTTON_LEFT))) {
    impl->moving = false;
    return false;
  }
  int rx = 0, ry = 0;
  if (pointer_on_root(&rx, &ry)) {
    glfwSetWindowPos(impl->glfw, impl->move_win_x + rx - impl->move_root_x, impl->move_win_y + ry - impl->move_root_y);
  }
  return true;
}

// --- showing and the pointer ------------------------------------------------------------------------

void corva_window_minimise(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (has_window(win)) glfwIconifyWindow(win->impl->glfw);  // a request: a window manager carries it out
}

void corva_window_hide(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!has_window(win)) return;
  glfwHideWindow(win->impl->glfw);
  win->hidden = true;
  corva__window_stall_sync(win);
}

void corva_window_raise(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!has_window(win)) return;
  GLFWwindow* gw = win->impl->glfw;
  win->hidden = false;
  win->shown = true;
  corva__window_stall_sync(win);
  if (glfwGetWindowAttrib(gw, GLFW_ICONIFIED)) glfwRestoreWindow(gw);
  glfwShowWindow(gw);
  glfwFocusWindow(gw);
  corva_window_measure(win);
}

bool corva_window_pointer(CorvaWindow* win, float* x, float* y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (x) *x = -1;
  if (y) *y = -1;
  if (!has_window(win)) return false;
  CorvaWindowImpl* impl = win->impl;
  // Asked again only when the pointer or the window could have moved (see corva__window_x_epoch):
  // the frame asks several times and the answer takes the server a round trip each.
  const uint64_t epoch = corva__window_x_epoch(impl);
  if (impl->pointer_epoch != epoch) {
    GLFWwindow* gw = impl->glfw;
    impl->pointer_over = false;
    glfwGetCursorPos(gw, &impl->pointer_x, &impl->pointer_y);
    const double px = impl->pointer_x, py = impl->pointer_y;
    if (glfwGetWindowAttrib(gw, GLFW_VISIBLE) && !glfwGetWindowAttrib(gw, GLFW_ICONIFIED) && px >= 0 && py >= 0 &&
        px < win->pt_w && py < win->pt_h) {
      Display* d = x_display();
      Window root = DefaultRootWindow(d), child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      impl->pointer_over = XQueryPointer(d, root, &root, &child, &rx, &ry, &wx, &wy, &mask) && child != 0 &&
                           child == top_level((Window)impl->xwin);
    }
    impl->pointer_epoch = epoch;
    corva__window_x_asked(impl);
  }
  if (x) *x = (float)impl->pointer_x;
  if (y) *y = (float)impl->pointer_y;
  return impl->pointer_over;
}
