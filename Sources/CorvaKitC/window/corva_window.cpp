// corva_window: the window and its frame loop: an undecorated GLFW window on X11 with a GL 3.3 core
// context, every frame drawn straight into the window's back buffer (the drawer turns it over);
// the pump that stands in for the run loop and display link; or, in place of a window, the
// offscreen frame of snapshot mode (its own EGL context and a framebuffer object). Both write
// their last frame as a PNG.
// Main thread only. Owns the impl (context, framebuffer, GLFW window) until corva_window_destroy.
#include "corva_clock.h"
#include "corva_window.h"

#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include "corva_draw.h"
#include "corva_gpu.h"
#include "corva_headless.h"
#include "corva_png.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "corva_window_drop.h"
#include "corva_window_internal.h"
#include "corva_window_stall.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Shared: GLFW's lifetime, the clock, the X epoch, the PNG snapshot
// [SECTION] Offscreen
// [SECTION] On screen: create, show, live, pump, rest
// [SECTION] Frame: frame_begin, present, measure, snapshot
// [SECTION] The rest: event, destroy, vsync and the small operations

namespace {

constexpr double kFrameInterval = 1.0 / 60;  // the pump's frame rate: Xvfb has no vertical sync
constexpr int kDefaultW = 1120, kDefaultH = 720;
constexpr int kFallbackMinW = 320, kFallbackMinH = 240;

// ---------------------------------------------------------------------------------------------
// [SECTION] Shared: GLFW's lifetime, the clock, the X epoch, the PNG snapshot
// ---------------------------------------------------------------------------------------------

// GLFW connects to the display named when it starts, so it starts with the window and ends with
// it: a later window (a test's next private X server) meets the display then current.
GLFWwindow* g_window = nullptr;

void fail(char* err, unsigned long cap, const char* text) {
  if (err && cap) corva_text_cut(err, cap, text);
}

void glfw_error(int, const char*) {}  // failures surface as the calls' own results

// Each window's end also ends GLFW's X connection, and with it the GL driver X loaded, whose
// caches would then show as leaks that no suppression can name (their code is gone) and be built
// again for the next window. So every library the first window brought in (the driver among them)
// is held loaded for good. Holding it through a display of its own (an offscreen context) would
// also keep that display's renderer, with its own set of threads, beside the window's.
struct LoadedModules {
  std::vector<std::string> names;
};

int list_module(dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name && info->dlpi_name[0]) static_cast<LoadedModules*>(data)->names.emplace_back(info->dlpi_name);
  return 0;
}

LoadedModules loaded_modules() {
  LoadedModules m;
  dl_iterate_phdr(list_module, &m);
  return m;
}

void hold_new_modules(const LoadedModules& before) {
  static bool held = false;
  if (held) return;
  held = true;
  for (const std::string& name : loaded_modules().names) {
    if (std::find(before.names.begin(), before.names.end(), name) != before.names.end()) continue;
    dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);  // never closed
  }
}

void set_common(CorvaWindow* win) {
  *win = CorvaWindow{};
  win->scale = 1;
  win->chrome_top = 11;
  corva_chrome_init(&win->chrome);
}

void lay_out_chrome(CorvaWindow* win) {
  corva_chrome_layout(&win->chrome, win->pt_w, win->chrome_top);
  if (win->native_window) corva_chrome_set_maximised(&win->chrome, win->maximised);
  std::memcpy(win->min_rect, win->chrome.rects[0], sizeof win->min_rect);
  std::memcpy(win->max_rect, win->chrome.rects[1], sizeof win->max_rect);
  std::memcpy(win->close_rect, win->chrome.rects[2], sizeof win->close_rect);
}

bool frame_due(const CorvaWindow* win, double now) {
  const CorvaWindowImpl* impl = win->impl;
  if (!win->live_fn || win->in_tick) return false;
  if (impl->kick) return true;
  if (!win->shown || win->hidden || win->minimised) return false;
  if (now < impl->rest_until) return false;
  return now - impl->last_frame >= kFrameInterval;
}

// Waits up to `wait` seconds for the X connection, the drag-and-drop connection or a rest's
// descriptor; true when one of them has something (X events already queued count too).
bool wait_for_input(CorvaWindow* win, double wait) {
  CorvaWindowImpl* impl = win->impl;
  Display* d = glfwGetX11Display();
  if (XPending(d) > 0) return true;
  pollfd fds[2 + kCorvaWindowRestFds];
  int n = 0;
  fds[n++] = {ConnectionNumber(d), POLLIN, 0};
  const int drop_fd = corva__window_drop_fd(win);
  if (drop_fd >= 0 && drop_fd != fds[0].fd) fds[n++] = {drop_fd, POLLIN, 0};
  const bool resting = impl->rest_until > 0;
  if (resting)
    for (int i = 0; i < impl->rest_fd_count; i++) fds[n++] = {impl->rest_fds[i], POLLIN, 0};
  const int ms = wait > 0 ? (int)std::ceil(wait * 1000) : 0;
  return poll(fds, (nfds_t)n, ms) > 0 || XPending(d) > 0;
}

void tick(CorvaWindow* win) {
  if (!win->live_fn || win->in_tick) return;
  CorvaWindowImpl* impl = win->impl;
  impl->kick = false;
  // Frames keep a steady cadence (the next is due one interval after this one was due, so waking a
  // little late does not slow the rate); after a longer gap the cadence starts afresh.
  const double now = corva__window_now();
  impl->last_frame = now - impl->last_frame < 2 * kFrameInterval ? impl->last_frame + kFrameInterval : now;
  impl->rest_until = 0;  // a rest lasts until the next frame
  win->in_tick = true;
  win->live_fn(win->live_user);
  win->in_tick = false;
}

}  // namespace

double corva__window_now() { return corva_mono_s(); }

uint64_t corva__window_x_epoch(CorvaWindowImpl* impl) {
  const unsigned long next = NextRequest(glfwGetX11Display());
  if (impl->x_epoch == 0 || impl->x_events_seen != impl->x_events || impl->x_serial != next) {
    impl->x_epoch++;
    impl->x_events_seen = impl->x_events;
    impl->x_serial = next;
  }
  return impl->x_epoch;
}

void corva__window_x_asked(CorvaWindowImpl* impl) { impl->x_serial = NextRequest(glfwGetX11Display()); }

namespace {

// The window's sizes, focus and iconified state, asked again only when they could have changed.
void ask_measures(CorvaWindowImpl* impl) {
  const uint64_t epoch = corva__window_x_epoch(impl);
  if (impl->measured_epoch == epoch) return;
  GLFWwindow* gw = impl->glfw;
  glfwGetWindowSize(gw, &impl->ww, &impl->wh);
  glfwGetFramebufferSize(gw, &impl->fw, &impl->fh);
  glfwGetWindowPos(gw, &impl->wx, &impl->wy);
  impl->focused = glfwGetWindowAttrib(gw, GLFW_FOCUSED) != 0;
  impl->iconified = glfwGetWindowAttrib(gw, GLFW_ICONIFIED) != 0;
  impl->measured_epoch = epoch;
  corva__window_x_asked(impl);
}

}  // namespace

GLFWwindow* corva__window_glfw() { return g_window; }

int corva__window_write_fbo(const CorvaGpuFbo* f, const char* path) {
  std::vector<uint8_t> rgba;
  try {
    rgba.resize((size_t)f->w * (size_t)f->h * 4);
  } catch (const std::bad_alloc&) {
    return kCorvaSnapshotFailed;
  }
  if (!corva_gpu_fbo_read(f, rgba.data(), rgba.size())) return kCorvaSnapshotFailed;
  // The picture is opaque (8-bit RGB): what alpha the frame holds is not part of it.
  return corva_png_write(path, rgba.data(), f->w, f->h, nullptr, 0, true) ? kCorvaSnapshotWritten
                                                                          : kCorvaSnapshotFailed;
}

int corva__window_write_screen(int w, int h, const char* path) {
  std::vector<uint8_t> rgba;
  try {
    rgba.resize((size_t)w * (size_t)h * 4);
  } catch (const std::bad_alloc&) {
    return kCorvaSnapshotFailed;
  }
  GLint was_read = 0, was_pack = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &was_read);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &was_pack);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  while (glGetError() != GL_NO_ERROR) {
  }
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  const bool read = glGetError() == GL_NO_ERROR;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)was_read);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)was_pack);
  if (!read) return kCorvaSnapshotFailed;
  // The window's rows count from the bottom: the picture's top row comes last.
  const size_t row = (size_t)w * 4;
  std::vector<uint8_t> line(row);
  for (int y = 0; y < h / 2; y++) {
    uint8_t* a = &rgba[(size_t)y * row];
    uint8_t* b = &rgba[(size_t)(h - 1 - y) * row];
    memcpy(line.data(), a, row);
    memcpy(a, b, row);
    memcpy(b, line.data(), row);
  }
  return corva_png_write(path, rgba.data(), w, h, nullptr, 0, true) ? kCorvaSnapshotWritten : kCorvaSnapshotFailed;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Offscreen
// ---------------------------------------------------------------------------------------------

bool corva_window_create_offscreen(CorvaWindow* win, int width, int height, float scale, char* err,
                                   unsigned long err_capacity) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win) return false;
  set_common(win);
  if (width <= 0 || height <= 0 || !(scale > 0)) {
    fail(err, err_capacity, "offscreen frame size and scale must be above 0");
    return false;
  }
  const double pw = std::floor(width * (double)scale + 0.5), ph = std::floor(height * (double)scale + 0.5);
  if (pw > 16384 || ph > 16384) {
    fail(err, err_capacity, "offscreen frame is larger than 16384 pixels on a side");
    return false;
  }
  auto* impl = new (std::nothrow) CorvaWindowImpl{};
  if (!impl) return false;
  impl->text_slot = -1;
  char why[256] = "";
  if (!corva_gpu_open_offscreen(&impl->gpu, false, why, sizeof why)) {
    fail(err, err_capacity, why);
    delete impl;
    return false;
  }
  if (!corva_gpu_fbo_make(&impl->frame, (int)pw, (int)ph, why, sizeof why)) {
    fail(err, err_capacity, why);
    corva_gpu_close(&impl->gpu);
    delete impl;
    return false;
  }
  win->impl = impl;
  win->device = &impl->gpu;
  win->scale = scale;
  win->pt_w = (float)width;
  win->pt_h = (float)height;
  win->px_w = (int)pw;
  win->px_h = (int)ph;
  win->shown = true;
  win->key = true;
  lay_out_chrome(win);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] On screen: create, show, live, pump, rest
// ---------------------------------------------------------------------------------------------

bool corva_window_create(CorvaWindow* win, const char* title, const CorvaWindowPlacement* placement, int min_w,
                         int min_h, bool vsync) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // One window a process (GLFW is the process's); the record asked for may be that window's own,
  // so it is left as it is.
  if (!win || g_window) return false;
  set_common(win);
  win->vsync = vsync;
  if (corva_headless()) return false;
  const LoadedModules before = loaded_modules();
  glfwSetErrorCallback(glfw_error);
  if (!glfwInit()) return false;
  if (!glfwGetX11Display()) {  // the kit speaks X11 (also through XWayland)
    glfwTerminate();
    return false;
  }
  auto* impl = new (std::nothrow) CorvaWindowImpl{};
  if (!impl) {
    glfwTerminate();
    return false;
  }
  impl->text_slot = -1;

  // The frame. A placement not marked valid counts as none: its numbers were never saved, and
  // neither was its maximised flag.
  if (placement && !placement->valid) placement = nullptr;
  CorvaScreenArea areas[16];
  const int n_areas = corva__screen_areas(areas, 16);
  bool fits = placement && corva__place_fits(placement, areas, n_areas);
  int w = kDefaultW, h = kDefaultH;
  if (fits) {
    w = placement->w;
    h = placement->h;
    win->start_place = *placement;
    win->start_place.valid = true;
  } else if (placement && placement->w >= 1 && placement->h >= 1) {
    w = placement->w;
    h = placement->h;
    win->start_place.maximised = placement->maximised;
  } else if (placement) {
    win->start_place.maximised = placement->maximised;
  }

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);  // the kit draws its own strip and buttons
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);    // off screen until the first frame is shown
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
  GLFWwindow* gw = glfwCreateWindow(w, h, title ? title : "", nullptr, nullptr);
  if (!gw) {
    delete impl;
    glfwTerminate();
    return false;
  }
  glfwMakeContextCurrent(gw);
  hold_new_modules(before);
  glfwSwapInterval(vsync ? 1 : 0);
  glfwSetWindowSizeLimits(gw, min_w < 1 ? kFallbackMinW : min_w, min_h < 1 ? kFallbackMinH : min_h,
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowUserPointer(gw, win);
  g_window = gw;
  impl->glfw = gw;
  impl->xwin = (unsigned long)glfwGetX11Window(gw);
  win->impl = impl;
  win->native_window = gw;
  win->x_window = (void*)(uintptr_t)impl->xwin;
  win->device = impl;  // the drawer only keeps it; GL calls go to the current context

  if (fits) {
    corva__window_set_frame(win, placement->x, placement->y, w, h);
  } else {
    const CorvaScreenArea a = n_areas > 0 ? areas[0] : CorvaScreenArea{0, 0, (float)w, (float)h};
    corva__window_set_frame(win, (int)std::lround(a.x + (a.w - w) / 2), (int)std::lround(a.y + (a.h - h) / 2), w, h);
  }
  corva__window_events_attach(win);
  corva__pointer_attach(gw);
  win->normal_place = corva__window_frame(win);
  corva_window_measure(win);
  return true;
}

void corva_window_show(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl || !win->impl->glfw || win->shown) return;
  win->shown = true;
  corva__window_stall_sync(win);
  if (win->start_place.maximised) corva_window_toggle_maximise(win);
  glfwShowWindow(win->impl->glfw);
  // Without a window manager nothing gives a mapped window the focus; GLFW then sets it itself.
  glfwFocusWindow(win->impl->glfw);
  corva_window_measure(win);
}

void corva_window_live(CorvaWindow* win, void (*fn)(void* user), void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win) return;
  win->live_fn = fn;
  win->live_user = user;
  // A hidden window gets no display frames: its first frame is owed by hand, so that it has
  // something to show when it is shown.
  if (fn && win->impl && win->impl->glfw && !win->shown) win->impl->kick = true;
}

bool corva_window_pump(CorvaWindow* win, double max_wait) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl || !win->impl->glfw) return false;
  CorvaWindowImpl* impl = win->impl;
  double now = corva__window_now();
  double wait = max_wait > 0 ? max_wait : 0;
  if (win->live_fn && !win->in_tick) {
    if (frame_due(win, now)) {
      wait = 0;
    } else if (win->shown && !win->hidden && !win->minimised) {
      const double next = std::max(impl->last_frame + kFrameInterval, impl->rest_until);
      const double left = next - now;
      if (left < wait) wait = left > 0 ? left : 0;
    }
  }
  // The drag-and-drop connection and a rest's descriptors are not GLFW's: the pump waits on them
  // with the X connection itself, then lets GLFW read what came. Input ends a rest at once.
  const bool input = wait_for_input(win, wait);
  if (input && win->impl) {
    win->impl->rest_until = 0;
    win->impl->x_events++;  // what the server said of the window may have changed
  }
  glfwPollEvents();
  if (!win->impl) return false;  // a callback destroyed the window
  corva__window_drop_pump(win);
  if (!win->impl || !frame_due(win, corva__window_now())) return false;
  tick(win);
  return true;
}

void corva_window_rest(CorvaWindow* win, double seconds, const int* fds, int count) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl) return;
  CorvaWindowImpl* impl = win->impl;
  impl->rest_until = seconds > 0 ? corva__window_now() + seconds : 0;
  impl->rest_fd_count = 0;
  for (int i = 0; fds && i < count && impl->rest_fd_count < kCorvaWindowRestFds; i++)
    if (fds[i] >= 0) impl->rest_fds[impl->rest_fd_count++] = fds[i];
}

bool corva_window_resting(const CorvaWindow* win) {
  return win && win->impl && win->impl->rest_until > corva__window_now();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame: frame_begin, present, measure, snapshot
// ---------------------------------------------------------------------------------------------

bool corva_window_frame_begin(CorvaWindow* win, CorvaDraw* draw, const float* clear_color) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (win) corva__stall_bump(win->stall);  // a frame attempt, drawn or not, shows the loop is alive
  if (!win || !win->impl || !draw) return false;
  CorvaWindowImpl* impl = win->impl;
  if (impl->pending) corva_window_present(win);
  // A dry frame only says what would be drawn (see corva_draw_set_dry): the framebuffer and
  // the window are left as they are, and a new size shows in the frame's fingerprint.
  const bool dry = corva_draw_is_dry(draw);
  int w = impl->frame.w, h = impl->frame.h;
  if (impl->glfw) {
    ask_measures(impl);
    if (impl->iconified) return false;
    w = impl->fw;
    h = impl->fh;
    if (w < 1 || h < 1) return false;
    if (!dry) glfwMakeContextCurrent(impl->glfw);
  }
  win->px_w = w;
  win->px_h = h;
  // On screen the frame is the back buffer itself: a copy of a whole frame a frame costs the
  // software renderer as much as a busy picture.
  if (impl->glfw)
    corva_draw_frame_window(draw, w, h, true, clear_color);
  else
    corva_draw_frame(draw, impl->frame.fbo, w, h, true, clear_color);
  impl->pending = !dry;
  return true;
}

void corva_window_present(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl || !win->impl->pending) return;
  CorvaWindowImpl* impl = win->impl;
  impl->pending = false;
  if (!impl->glfw) {
    glFinish();
    return;
  }
  // The swap's requests change nothing the kit asks the server about.
  corva__window_x_epoch(impl);
  glfwSwapBuffers(impl->glfw);
  corva__window_x_asked(impl);
  impl->drawn = true;
}

void corva_window_measure(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl) return;
  if (GLFWwindow* gw = win->impl->glfw) {
    CorvaWindowImpl* impl = win->impl;
    ask_measures(impl);
    const int ww = impl->ww, wh = impl->wh, fw = impl->fw, fh = impl->fh;
    // X11 sizes windows in pixels, so GLFW's screen coordinates (our points) are pixels too and
    // the scale is 1 there; the ratio keeps points and pixels apart wherever they differ.
    const float s = ww > 0 ? (float)fw / (float)ww : 1.0f;
    win->scale = s > 0 ? s : 1;
    win->px_w = fw;
    win->px_h = fh;
    win->pt_w = (float)ww;
    win->pt_h = (float)wh;
    win->key = impl->focused;
    win->minimised = impl->iconified;
    win->fullscreen = glfwGetWindowMonitor(gw) != nullptr;
    corva__window_stall_sync(win);
  }
  if (!(win->scale > 0)) win->scale = 1;
  lay_out_chrome(win);
}

bool corva_window_position(CorvaWindow* win, int* x, int* y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (x) *x = 0;
  if (y) *y = 0;
  if (!win || !win->impl || !win->impl->glfw) return false;
  ask_measures(win->impl);
  if (x) *x = win->impl->wx;
  if (y) *y = win->impl->wy;
  return true;
}

int corva_window_snapshot(CorvaWindow* win, const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl || win->px_w <= 0 || win->px_h <= 0 || !path || !path[0]) return kCorvaSnapshotNothing;
  CorvaWindowImpl* impl = win->impl;
  if (!impl->glfw) {
    if (!impl->frame.fbo) return kCorvaSnapshotNothing;
    corva_window_present(win);
    return corva__window_write_fbo(&impl->frame, path);
  }
  // On screen the picture is in the back buffer: the frame drawn and not yet shown, or else the
  // one shown last, which the software renderer keeps there after showing it (a driver that
  // swaps buffers instead leaves an older frame, so a caller that must have the frame takes it
  // before presenting). Before any frame was drawn there is nothing.
  if (!impl->pending && !impl->drawn) return kCorvaSnapshotNothing;
  glfwMakeContextCurrent(impl->glfw);
  const int result = corva__window_write_screen(win->px_w, win->px_h, path);
  corva_window_present(win);
  return result;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The rest: event, destroy, vsync and the small operations
// ---------------------------------------------------------------------------------------------

bool corva_window_event(CorvaWindow* win, const CorvaEvent* ev) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !ev || !win->native_window || ev->type < CORVA_EV_DOWN || ev->type > CORVA_EV_BLUR) return false;
  const float s = win->scale > 0 ? win->scale : 1;
  const float x = ev->x / s, y = ev->y / s;
  auto on = [x, y](const float* r) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; };
  switch (ev->type) {
    case CORVA_EV_DOWN:
      if (ev->button != 1) return false;
      if (on(win->close_rect)) {
        win->close_requested = true;
        return true;
      }
      if (on(win->max_rect)) {
        corva_window_toggle_maximise(win);
        return true;
      }
      if (on(win->min_rect)) {
        corva_window_minimise(win);
        return true;
      }
      return false;
    case CORVA_EV_UP:
      return ev->button == 1 && (on(win->close_rect) || on(win->max_rect) || on(win->min_rect));
    case CORVA_EV_LEAVE:
      win->chrome_hot = 0;
      return false;
    case CORVA_EV_FOCUS:
      win->key = true;
      return false;
    case CORVA_EV_BLUR:
      win->key = false;
      return false;
    default:
      return false;
  }
}

void corva_window_destroy(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win) return;
  corva__stall_stop(win->stall);
  win->stall = nullptr;
  corva__window_drop_free(win);
  win->drops = nullptr;
  if (!win->impl) return;
  CorvaWindowImpl* impl = win->impl;
  win->impl = nullptr;
  win->live_fn = nullptr;
  if (impl->glfw) {
    glfwMakeContextCurrent(impl->glfw);
    corva_gpu_fbo_free(&impl->frame);
    glfwSetWindowUserPointer(impl->glfw, nullptr);
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(impl->glfw);
    g_window = nullptr;
    corva__pointer_detach();
    glfwTerminate();
  } else {
    corva_gpu_fbo_free(&impl->frame);
    corva_gpu_close(&impl->gpu);
  }
  delete impl;
  win->native_window = nullptr;
  win->x_window = nullptr;
  win->device = nullptr;
}

void corva_window_set_vsync(CorvaWindow* win, bool on) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win) return;
  win->vsync = on;
  if (win->impl && win->impl->glfw) {
    glfwMakeContextCurrent(win->impl->glfw);
    glfwSwapInterval(on ? 1 : 0);
  }
}

bool corva_window_touching(const CorvaWindow*) { return false; }
void corva_window_set_text_input(CorvaWindow*, bool) {}
