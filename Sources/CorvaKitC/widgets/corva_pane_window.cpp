// corva_pane_window: a popped-out pane's own window: an undecorated, resizable GLFW window whose GL
// context shares the main window's objects, its drawer and frame, its input (the pane's hit logic,
// edge resize and title-bar moves done by hand, as no window manager need be there), opening and
// closing it, docking, placement on the screens' work areas. Main thread only (GLFW calls back from
// inside the pump). Owns each pop-out window, its CorvaPaneView, drawer, framebuffer and cursors.
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "corva_gpu.h"
#include "corva_hover.h"
#include "corva_json.h"
#include "corva_pane.h"
#include "corva_pane_internal.h"
#include "corva_thread.h"
#include "corva_window_internal.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] The pop-out view and constants
// [SECTION] Geometry: edges, resize, where a window opens
// [SECTION] Window: making, drawing, taking down
// [SECTION] Input: the GLFW callbacks
// [SECTION] Pane calls: open, close, pop out, dock, release

// ---------------------------------------------------------------------------------------------
// [SECTION] The pop-out view and constants
// ---------------------------------------------------------------------------------------------

struct CorvaPaneView {
  CorvaPane* pane;     // not owned; null once the pane docked
  GLFWwindow* window;  // the pop-out window
  GLFWwindow* share;   // the main window: its context is made current again after ours
  int32_t grab;        // 0 nothing, 1 pointer held in the pane, 2 edge resize, 3 moving by the title bar
  int32_t edges;       // edge bits of the resize
  int32_t start_frame[4];    // window frame when the resize or move began
  double start_mouse[2];     // screen pointer then
  double cur_x, cur_y;       // pointer in points, as the last pointer callback gave it
  int held;                  // GLFW mouse buttons held, one bit each
  uint32_t mods;             // kit modifier bits of the last button event
  int depth;                 // callbacks of this window running now
  CorvaGpuFbo frame;         // every frame is drawn here top-down, then copied flipped onto the window
  GLFWcursor* cursor_h;      // left-right resize
  GLFWcursor* cursor_v;      // up-down resize
  int cursor;                // 0 arrow, 1 left-right, 2 up-down: what the window shows now
  CorvaWindowImpl clicks;    // only its click fields: presses counted by the main window's rule
};

namespace {

constexpr float kEdge = 6;          // points of a pop-out window's border that resize it
constexpr int kPlaceInset = 24;     // a remembered frame must still meet a screen this far inside
constexpr int kMaxAreas = 16;

// ---------------------------------------------------------------------------------------------
// [SECTION] Geometry: edges, resize, where a window opens
// ---------------------------------------------------------------------------------------------

int32_t clamp_min(double v, int32_t lo) { return v < lo ? lo : (int32_t)std::lround(v); }

// Work areas, the primary screen's first.
int work_areas(float (*out)[4], int cap) {
  int n = 0;
  GLFWmonitor** mons = glfwGetMonitors(&n);
  int kept = 0;
  for (int i = 0; i < n && kept < cap; ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(mons[i], &x, &y, &w, &h);
    if (w < 1 || h < 1) continue;
    out[kept][0] = (float)x;
    out[kept][1] = (float)y;
    out[kept][2] = (float)w;
    out[kept][3] = (float)h;
    ++kept;
  }
  return kept;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Window: making, drawing, taking down
// ---------------------------------------------------------------------------------------------

struct Scope {  // marks a callback of the view's window as running, so a dock inside it defers
  CorvaPaneView* v;
  explicit Scope(CorvaPaneView* view) : v(view) { v->depth++; }
  ~Scope() { v->depth--; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

void screen_pointer(GLFWwindow* gw, double* x, double* y) {
  // Both asked of the server now: queued pointer events carry positions relative to where the
  // window was, which a move of our own has since changed.
  int wx = 0, wy = 0;
  double cx = 0, cy = 0;
  glfwGetWindowPos(gw, &wx, &wy);
  glfwGetCursorPos(gw, &cx, &cy);
  *x = wx + cx;
  *y = wy + cy;
}

void window_frame(GLFWwindow* gw, int32_t* out) {
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetWindowPos(gw, &x, &y);
  glfwGetWindowSize(gw, &w, &h);
  out[0] = x;
  out[1] = y;
  out[2] = w;
  out[3] = h;
}

float backing(GLFWwindow* gw) {
  int w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowSize(gw, &w, &h);
  glfwGetFramebufferSize(gw, &fw, &fh);
  const float s = w > 0 ? (float)fw / (float)w : 1.0f;
  return s > 0 ? s : 1;
}

void destroy_window(GLFWwindow* gw, CorvaPaneView* v) {
  if (!gw) return;
  glfwSetWindowUserPointer(gw, nullptr);
  if (v && v->cursor_h) glfwDestroyCursor(v->cursor_h);
  if (v && v->cursor_v) glfwDestroyCursor(v->cursor_v);
  GLFWwindow* share = v ? v->share : nullptr;
  glfwDestroyWindow(gw);
  delete v;
  if (share) glfwMakeContextCurrent(share);
}

// Takes the pop-out window down: its GL objects now (its context made current for that), the
// window itself now too, unless one of its own callbacks is running: GLFW goes on using the window
// after the callback returns, so it is then only hidden and destroyed at the pane's next frame.
void close_window(CorvaPane* p) {
  CorvaPaneView* v = p->view;
  GLFWwindow* gw = (GLFWwindow*)p->window;
  p->window = nullptr;
  p->view = nullptr;
  if (!gw || !v) {
    p->wdraw = nullptr;
    return;
  }
  glfwMakeContextCurrent(gw);
  corva_draw_destroy(p->wdraw);
  p->wdraw = nullptr;
  corva_target_free(&p->target);  // its framebuffer object is this context's
  corva_gpu_fbo_free(&v->frame);
  glfwMakeContextCurrent(v->share);
  v->pane = nullptr;
  glfwSetWindowUserPointer(gw, nullptr);  // what is still queued for it reaches nobody
  glfwHideWindow(gw);
  if (v->depth > 0) {
    corva__pane_sweep(p);  // at most one window waits; an older one is no longer calling back
    p->retired_window = gw;
    p->retired_view = v;
    return;
  }
  destroy_window(gw, v);
}

// The on-screen window whose GL objects a pop-out shares: the one the main drawer was made on, or
// with no drawer seen yet, the process's window. Null offscreen or without a window.
GLFWwindow* share_for(const void* device) {
  GLFWwindow* gw = corva__window_glfw();
  if (!gw || !device) return gw;
  const CorvaWindow* win = (const CorvaWindow*)glfwGetWindowUserPointer(gw);
  return win && win->device == device ? gw : nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Input: the GLFW callbacks
// ---------------------------------------------------------------------------------------------

CorvaPaneView* view_of(GLFWwindow* gw) {
  auto* v = (CorvaPaneView*)glfwGetWindowUserPointer(gw);
  return v && v->pane ? v : nullptr;
}

// A kit event at the pointer (pixels) through the hit logic at the same point (points).
void send(CorvaPaneView* v, int type, int button, int clicks) {
  CorvaEvent ev{};
  ev.type = type;
  ev.button = button;
  ev.clicks = clicks;
  ev.mods = v->mods;
  const float s = backing(v->window);
  ev.x = (float)v->cur_x * s;
  ev.y = (float)v->cur_y * s;
  corva__pane_pointer(v->pane, &ev, (float)v->cur_x, (float)v->cur_y, v->pane->now);
}

void set_cursor(CorvaPaneView* v, int edges) {
  const int want = (edges & 3) ? 1 : (edges & 12) ? 2 : 0;
  if (want == v->cursor) return;
  v->cursor = want;
  glfwSetCursor(v->window, want == 1 ? v->cursor_h : want == 2 ? v->cursor_v : nullptr);
}

void follow_pointer(CorvaPaneView* v) {
  double sx = 0, sy = 0;
  screen_pointer(v->window, &sx, &sy);
  const double dx = sx - v->start_mouse[0], dy = sy - v->start_mouse[1];
  if (v->grab == 3) {
    glfwSetWindowPos(v->window, (int)std::lround(v->start_frame[0] + dx), (int)std::lround(v->start_frame[1] + dy));
    return;
  }
  int32_t f[4];
  corva__pane_resize(v->start_frame, v->edges, dx, dy, f);
  glfwSetWindowPos(v->window, f[0], f[1]);
  glfwSetWindowSize(v->window, f[2], f[3]);
}

void on_cursor(GLFWwindow* gw, double x, double y) {
  CorvaPaneView* v = view_of(gw);
  if (!v) return;
  Scope scope(v);
  v->cur_x = x;
  v->cur_y = y;
  if (v->grab >= 2) {
    follow_pointer(v);
    return;
  }
  if (v->grab == 1) {
    send(v, CORVA_EV_MOVE, 1, 0);
    return;
  }
  if (v->held & (1 << GLFW_MOUSE_BUTTON_RIGHT)) {
    send(v, CORVA_EV_MOVE, 2, 0);
    return;
  }
  set_cursor(v, corva__pane_edges((float)x, (float)y, v->pane->rect[2], v->pane->rect[3]));
  send(v, CORVA_EV_MOVE, 0, 0);
}

void begin_grab(CorvaPaneView* v, int grab) {
  v->grab = grab;
  window_frame(v->window, v->start_frame);
  screen_pointer(v->window, &v->start_mouse[0], &v->start_mouse[1]);
}

void on_button(GLFWwindow* gw, int button, int action, int glfw_mods) {
  CorvaPaneView* v = view_of(gw);
  if (!v || (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT)) return;
  Scope scope(v);
  CorvaPane* p = v->pane;
  v->mods = corva__window_mods_of(glfw_mods);
  const bool press = action == GLFW_PRESS;
  if (press) {
    v->held |= 1 << button;
  } else {
    v->held &= ~(1 << button);
  }
  const int kit = button == GLFW_MOUSE_BUTTON_LEFT ? 1 : 2;
  const float s = backing(gw);
  const int clicks =
      press ? corva__window_click_count(&v->clicks, kit, (float)v->cur_x * s, (float)v->cur_y * s, corva__window_now())
            : 0;
  if (kit == 2) {
    if (press) p->news |= kCorvaPaneNewsClicked;
    send(v, press ? CORVA_EV_DOWN : CORVA_EV_UP, 2, clicks);
    return;
  }
  if (press) {
    p->news |= kCorvaPaneNewsClicked;
    const float x = (float)v->cur_x, y = (float)v->cur_y, w = p->rect[2];
    v->edges = corva__pane_edges(x, y, w, p->rect[3]);
    if (v->edges) {
      begin_grab(v, 2);
    } else if (y < kCorvaPaneBar && x < w - 2 * kCorvaPaneBar) {
      begin_grab(v, 3);
      p->news |= kCorvaPaneNewsPlace;
    } else {
      v->grab = 1;
      send(v, CORVA_EV_DOWN, 1, clicks);
    }
    return;
  }
  if (v->grab == 1) send(v, CORVA_EV_UP, 1, 0);
  // The dock a press may have caused cleared the view's pane; the release then reaches nothing.
  if (v->grab == 2 && v->pane) v->pane->news |= kCorvaPaneNewsPlace;
  v->grab = 0;
}

void on_enter(GLFWwindow* gw, int entered) {
  CorvaPaneView* v = view_of(gw);
  if (!v) return;
  Scope scope(v);
  if (!entered) {
    v->pane->hover = 0;
    return;
  }
  glfwGetCursorPos(gw, &v->cur_x, &v->cur_y);
  send(v, CORVA_EV_MOVE, 0, 0);
}

void on_scroll(GLFWwindow* gw, double dx, double dy) {
  CorvaPaneView* v = view_of(gw);
  if (!v) return;
  Scope scope(v);
  CorvaEvent ev{};
  ev.type = CORVA_EV_SCROLL;
  ev.dx = (float)dx;
  ev.dy = (float)dy;
  ev.mods = v->mods;
  const float s = backing(gw);
  ev.x = (float)v->cur_x * s;
  ev.y = (float)v->cur_y * s;
  v->pane->pointer[0] = (float)v->cur_x;
  v->pane->pointer[1] = (float)v->cur_y;
  corva__pane_pointer(v->pane, &ev, (float)v->cur_x, (float)v->cur_y, v->pane->now);
}

// Keys and typed text of the pane's own window go to the pane's event callback as they come; a
// modifier alone is no key of its own here.
void deliver_key(CorvaPaneView* v, const CorvaEvent& ev) {
  Scope scope(v);
  CorvaPane* p = v->pane;
  if (p->event_fn) p->event_fn(p, &ev, p->user, (float)v->cur_x, (float)v->cur_y, p->now);
}

void on_key(GLFWwindow* gw, int key, int scancode, int action, int glfw_mods) {
  CorvaPaneView* v = view_of(gw);
  if (!v) return;
  v->mods = corva__window_mods_of(glfw_mods);
  if (corva__window_is_modifier(key)) return;
  CorvaEvent ev{};
  ev.type = action == GLFW_RELEASE ? CORVA_EV_KEY_UP : CORVA_EV_KEY_DOWN;
  ev.key = corva__window_key_of(key, glfwGetKeyName(key, scancode));
  ev.mods = v->mods;
  ev.repeat = action == GLFW_REPEAT;
  deliver_key(v, ev);
}

void on_char(GLFWwindow* gw, unsigned int cp, int glfw_mods) {
  CorvaPaneView* v = view_of(gw);
  if (!v || !corva__window_is_text(cp)) return;
  CorvaEvent ev{};
  ev.type = CORVA_EV_TEXT;
  ev.mods = corva__window_mods_of(glfw_mods);
  if (ev.mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND)) return;
  cj_utf8_put(cp, ev.text);
  deliver_key(v, ev);
}

void on_close(GLFWwindow* gw) {
  glfwSetWindowShouldClose(gw, GLFW_FALSE);  // the dock takes the window down
  CorvaPaneView* v = view_of(gw);
  if (!v) return;
  Scope scope(v);
  CorvaPane* p = v->pane;
  corva_pane_dock(p, p->now);
  corva_pane_close(p, p->now);
}

void on_moved(GLFWwindow* gw, int, int) {
  if (CorvaPaneView* v = view_of(gw)) v->pane->news |= kCorvaPaneNewsPlace;
}

void on_resized(GLFWwindow* gw, int w, int h) {
  CorvaPaneView* v = view_of(gw);
  if (!v) return;
  v->pane->rect[2] = (float)w;
  v->pane->rect[3] = (float)h;
  v->pane->news |= kCorvaPaneNewsPlace;
}

}  // namespace

int corva__pane_edges(float x, float y, float w, float h) {
  int e = 0;
  if (x < kEdge) e |= 1;
  if (x > w - kEdge) e |= 2;
  if (y < kEdge) e |= 4;
  if (y > h - kEdge) e |= 8;
  return e;
}

void corva__pane_resize(const int32_t start[4], int edges, double dx, double dy, int32_t out[4]) {
  out[0] = start[0];
  out[1] = start[1];
  out[2] = start[2];
  out[3] = start[3];
  if (edges & 1) {
    out[2] = clamp_min(start[2] - dx, kCorvaPaneMinW);
    out[0] = start[0] + start[2] - out[2];
  } else if (edges & 2) {
    out[2] = clamp_min(start[2] + dx, kCorvaPaneMinW);
  }
  if (edges & 4) {
    out[3] = clamp_min(start[3] - dy, kCorvaPaneMinH);
    out[1] = start[1] + start[3] - out[3];
  } else if (edges & 8) {
    out[3] = clamp_min(start[3] + dy, kCorvaPaneMinH);
  }
}

bool corva__pane_choose_frame(const int32_t* remembered, int w, int h, const float (*areas)[4], int n, int32_t out[4]) {
  if (remembered && remembered[2] > 0 && remembered[3] > 0) {
    const double x0 = (double)remembered[0] + kPlaceInset, y0 = (double)remembered[1] + kPlaceInset;
    const double x1 = (double)remembered[0] + remembered[2] - kPlaceInset;
    const double y1 = (double)remembered[1] + remembered[3] - kPlaceInset;
    for (int i = 0; i < n; ++i) {
      const float* a = areas[i];
      if (x0 < a[0] + a[2] && x1 > a[0] && y0 < a[1] + a[3] && y1 > a[1]) {
        out[0] = remembered[0];
        out[1] = remembered[1];
        out[2] = w;
        out[3] = h;
        return true;
      }
    }
  }
  if (n < 1) return false;
  out[0] = (int32_t)std::lround(areas[0][0] + (areas[0][2] - w) / 2);
  out[1] = (int32_t)std::lround(areas[0][1] + (areas[0][3] - h) / 2);
  out[2] = w;
  out[3] = h;
  return true;
}

void corva__pane_window_frame_of(const CorvaPane* p, int32_t* out) {
  if (p && p->window) window_frame((GLFWwindow*)p->window, out);
}

void corva__pane_sweep(CorvaPane* p) {
  if (!p || !p->retired_window || (p->retired_view && p->retired_view->depth > 0)) return;
  GLFWwindow* gw = (GLFWwindow*)p->retired_window;
  CorvaPaneView* v = p->retired_view;
  p->retired_window = nullptr;
  p->retired_view = nullptr;
  destroy_window(gw, v);
}

void corva__pane_window_frame(CorvaPane* p) {
  CorvaPaneView* v = p->view;
  GLFWwindow* gw = (GLFWwindow*)p->window;
  if (!v || !gw || !p->wdraw) return;
  corva_hover_mute(1);  // the main window's zones are not this window's
  int w = 0, h = 0;
  glfwGetWindowSize(gw, &w, &h);
  p->scale = backing(gw);
  p->rect[0] = p->rect[1] = 0;
  p->rect[2] = (float)w;
  p->rect[3] = (float)h;
  const int pw = (int)std::lround(w * p->scale), ph = (int)std::lround(h * p->scale);
  if (pw > 0 && ph > 0) {
    glfwMakeContextCurrent(gw);
    bool ok = true;
    if (v->frame.w != pw || v->frame.h != ph) {
      corva_gpu_fbo_free(&v->frame);
      ok = corva_gpu_fbo_make(&v->frame, pw, ph, nullptr, 0);
    }
    if (ok) {
      CorvaDraw* d = p->wdraw;
      corva_draw_frame(d, v->frame.fbo, pw, ph, true, p->style.ground);
      corva_draw_begin(d, 0, 0, p->scale);
      if (p->level > 11) {
        corva__pane_draw_body(d, p);
      } else if (corva_target_ensure(d, &p->target, pw, ph) == 0) {
        static const float clear[4] = {0, 0, 0, 0};
        if (corva_target_begin(d, &p->target, clear) == 0) corva__pane_draw_body(d, p);
        corva_target_end(d);
        corva_target_dither(d, &p->target, p->level, 2);
        corva_target_blit(d, &p->target, 0, 0);
      }
      corva_draw_end(d);
      // The frame is top-down; the window's own framebuffer counts rows from the bottom: one flip.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, v->frame.fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glDisable(GL_SCISSOR_TEST);
      glBlitFramebuffer(0, 0, pw, ph, 0, ph, pw, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glfwSwapBuffers(gw);
    }
    glfwMakeContextCurrent(v->share);
  }
  corva_hover_mute(0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pane calls: open, close, pop out, dock, release
// ---------------------------------------------------------------------------------------------

void corva_pane_open(CorvaPane* p, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || p->open) return;
  p->open = true;
  p->t_open = now;
  p->news |= kCorvaPaneNewsPlace;
  if (p->detached && p->window) glfwShowWindow((GLFWwindow*)p->window);
}

void corva_pane_close(CorvaPane* p, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || !p->open) return;
  p->open = false;
  p->dragging = false;
  p->t_close = now;
  p->news |= kCorvaPaneNewsPlace;
  if (p->detached && p->window) glfwHideWindow((GLFWwindow*)p->window);
}

bool corva_pane_pop_out(CorvaPane* p, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p) return false;
  if (p->detached) return true;
  corva__pane_sweep(p);
  if (!p->open) corva_pane_open(p, now);
  p->home[0] = p->rect[0];
  p->home[1] = p->rect[1];
  p->dragging = false;
  corva_target_free(&p->target);  // made in the main window's context, which is current here

  GLFWwindow* share = share_for(p->device);
  if (!share) return false;
  const bool remembered = p->win_frame[2] > 0 && p->win_frame[3] > 0;
  const int w = std::max(kCorvaPaneMinW, remembered ? p->win_frame[2] : (int)std::lround(p->rect[2]));
  const int h = std::max(kCorvaPaneMinH, remembered ? p->win_frame[3] : (int)std::lround(p->rect[3]));
  float areas[kMaxAreas][4];
  const int n = work_areas(areas, kMaxAreas);
  int32_t f[4] = {0, 0, w, h};
  corva__pane_choose_frame(remembered ? p->win_frame : nullptr, w, h, areas, n, f);

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);  // the pane draws its own bar and buttons
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once placed
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  GLFWwindow* gw = glfwCreateWindow(w, h, "", nullptr, share);
  glfwDefaultWindowHints();
  if (!gw) return false;
  auto* v = new (std::nothrow) CorvaPaneView{};
  if (!v) {
    glfwDestroyWindow(gw);
    glfwMakeContextCurrent(share);
    return false;
  }
  v->window = gw;
  v->share = share;
  if (const auto* main = (const CorvaWindow*)glfwGetWindowUserPointer(share); main && main->impl) {
    v->clicks.click_interval = main->impl->click_interval;
  }
  glfwMakeContextCurrent(gw);
  glfwSwapInterval(0);  // the main window's frame paces the loop; this swap must not wait too
  CorvaDraw* d = corva_draw_create(gw, kCorvaPixelBGRA);
  glfwMakeContextCurrent(share);
  if (!d) {
    destroy_window(gw, v);
    return false;
  }
  v->cursor_h = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
  v->cursor_v = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
  glfwSetWindowSizeLimits(gw, kCorvaPaneMinW, kCorvaPaneMinH, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowPos(gw, f[0], f[1]);
  v->pane = p;
  glfwSetWindowUserPointer(gw, v);
  glfwSetCursorPosCallback(gw, on_cursor);
  glfwSetMouseButtonCallback(gw, on_button);
  glfwSetCursorEnterCallback(gw, on_enter);
  glfwSetScrollCallback(gw, on_scroll);
  glfwSetKeyCallback(gw, on_key);
  glfwSetCharModsCallback(gw, on_char);
  glfwSetWindowCloseCallback(gw, on_close);
  glfwSetWindowPosCallback(gw, on_moved);
  glfwSetWindowSizeCallback(gw, on_resized);

  p->window = gw;
  p->view = v;
  p->wdraw = d;
  p->scale = backing(gw);
  p->rect[0] = p->rect[1] = 0;
  p->rect[2] = (float)w;
  p->rect[3] = (float)h;
  if (p->open) glfwShowWindow(gw);
  p->gen++;
  p->detached = true;
  p->t_open = now;
  p->news |= kCorvaPaneNewsPlace;
  return true;
}

void corva_pane_dock(CorvaPane* p, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || !p->detached) return;
  if (p->window) {
    int32_t f[4];
    window_frame((GLFWwindow*)p->window, f);
    for (int i = 0; i < 4; i++) p->win_frame[i] = f[i];
    p->rect[2] = (float)f[2];
    p->rect[3] = (float)f[3];
  }
  close_window(p);
  p->detached = false;
  p->rect[0] = p->home[0];
  p->rect[1] = p->home[1];
  p->t_open = now;
  p->gen++;
  p->news |= kCorvaPaneNewsPlace;
}

void corva_pane_release(CorvaPane* p) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p) return;
  corva__pane_sweep(p);
  if (p->detached) {
    close_window(p);
    p->detached = false;
  }
  corva_target_free(&p->target);
  p->device = nullptr;
}
