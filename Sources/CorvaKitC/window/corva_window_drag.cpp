// corva_window_drag: files dragged out of a kit window, as an X drag-and-drop source on the kit's
// private X connection: owns the drag selection (a text/uri-list of the files), grabs the
// pointer while the left button is held, talks to the drop-aware window under it, and shows the
// picture (or the first file's name) in a small window that follows the pointer. Main thread
// only; the window's pump drives a running drag, so frames go on while it runs. Owns the one
// running drag and its windows.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_file_io.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "corva_user_dirs.h"
#include "corva_window_drop.h"
#include "corva_xdnd_internal.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

// GLFW's native-access header also pulls in the RandR extension's headers, which the kit does not
// otherwise need; this one declaration is all that is used of it.
extern "C" Display* glfwGetX11Display(void);

namespace {

bool g_drag_busy = false;     // a drag started by corva_drag_files_begin runs
int32_t g_drag_result = 0;    // -1 while it runs, 0 cancelled, 1 dropped
bool g_drag_move = false;     // the next drag may move as well as copy
bool g_drag_session_move = false;

// A target that took the drop but never says it finished is taken as having refused it.
constexpr double kFinishTimeout = 5.0;
// After the release, a position not yet answered gets this long for its answer.
constexpr double kStatusTimeout = 1.0;

struct DragOut {
  bool on;
  bool tracked;       // its outcome goes to g_drag_result and g_drag_busy
  CorvaWindow* win;
  std::string uris;   // the selection's text/uri-list
  Window src;         // owns the selection, sends the messages, shows the picture
  Pixmap pic;
  int hot_x, hot_y;   // the picture's point under the pointer
  bool grabbed;
  Window target, to;  // the aware window under the pointer and where its messages go
  int version;
  bool accepted;      // its last status took the drag
  bool waiting;       // a position waits for its status
  bool moved;         // a position is owed
  int rx, ry;         // pointer, root coordinates
  bool released;
  double released_at;
  bool dropping;      // the drop was sent; the target's finish is awaited
  double deadline;
  Time time;          // of the last pointer event of the grab
};

DragOut g_out;

// file:// URIs with every byte but the unreserved ones and "/" percent-encoded.
void append_uri(std::string* out, const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  *out += "file://";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      *out += (char)c;
    } else {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
  *out += "\r\n";
}

// The URI list of the paths that name existing files (relative ones made absolute), the first
// one's name in *first; the number of files in *n.
std::string uri_list(const char* const* paths, int count, std::string* first, int* n) {
  std::string out;
  *n = 0;
  for (int i = 0; i < count; i++) {
    struct stat st;
    if (!paths[i] || !paths[i][0] || stat(paths[i], &st) != 0) continue;
    std::string path = paths[i];
    if (path[0] != '/') {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) continue;
      path = std::string(cwd) + "/" + path;
    }
    if (*n == 0) first->assign(path.substr(path.rfind('/') + 1));
    append_uri(&out, path);
    (*n)++;
  }
  return out;
}

bool pointer(CorvaXdnd* x, int* rx, int* ry, unsigned* mask) {
  Window r = 0, c = 0;
  int wx = 0, wy = 0;
  return XQueryPointer(x->dpy, x->root, &r, &c, rx, ry, &wx, &wy, mask) != 0;
}

// The picture blended over white (the window shows no alpha), or the first file's name.
Pixmap make_picture(CorvaXdnd* x, const CorvaDragImage* image, const std::string& name, int* w, int* h) {
  const int screen = DefaultScreen(x->dpy);
  Visual* vis = DefaultVisual(x->dpy, screen);
  const int depth = DefaultDepth(x->dpy, screen);
  GC gc = XCreateGC(x->dpy, x->root, 0, nullptr);
  Pixmap pm = 0;
  if (image && image->pixels && image->w > 0 && image->h > 0 && image->w <= 1024 && image->h <= 1024 &&
      vis->c_class == TrueColor && depth >= 24 && vis->red_mask == 0xff0000 && vis->green_mask == 0xff00 &&
      vis->blue_mask == 0xff) {
    char* data = (char*)malloc((size_t)image->w * image->h * 4);
    XImage* im = data ? XCreateImage(x->dpy, vis, depth, ZPixmap, 0, data, image->w, image->h, 32, 0) : nullptr;
    if (im) {
      for (int yy = 0; yy < image->h; yy++) {
        for (int xx = 0; xx < image->w; xx++) {
          const uint8_t* p = image->pixels + ((size_t)yy * image->w + xx) * 4;
          const unsigned a = p[3];
          auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a)) / 255; };
          XPutPixel(im, xx, yy, (over_white(p[2]) << 16) | (over_white(p[1]) << 8) | over_white(p[0]));
        }
      }
      pm = XCreatePixmap(x->dpy, x->root, image->w, image->h, depth);
      XPutImage(x->dpy, pm, gc, im, 0, 0, 0, 0, image->w, image->h);
      XDestroyImage(im);  // frees data
      *w = image->w;
      *h = image->h;
    } else {
      free(data);
    }
  }
  if (!pm) {
    XFontStruct* font = XLoadQueryFont(x->dpy, "fixed");
    if (font) XSetFont(x->dpy, gc, font->fid);
    const std::string label = name.size() > 60 ? name.substr(0, 60) : name;
    const int tw = font ? XTextWidth(font, label.c_str(), (int)label.size()) : 6 * (int)label.size();
    *w = tw + 10;
    *h = 18;
    pm = XCreatePixmap(x->dpy, x->root, *w, *h, depth);
    XSetForeground(x->dpy, gc, WhitePixel(x->dpy, screen));
    XFillRectangle(x->dpy, pm, gc, 0, 0, *w, *h);
    XSetForeground(x->dpy, gc, BlackPixel(x->dpy, screen));
    XDrawRectangle(x->dpy, pm, gc, 0, 0, *w - 1, *h - 1);
    XDrawString(x->dpy, pm, gc, 5, 13, label.c_str(), (int)label.size());
    if (font) XFreeFont(x->dpy, font);
  }
  XFreeGC(x->dpy, gc);
  return pm;
}

// The topmost viewable window at the root point, then its descendants down to the first that
// advertises drops; none for the drag's own picture and for kit windows (a window never
// receives its own drags).
Window find_target(CorvaXdnd* x, int rx, int ry, Window* to, int* version) {
  Window rr = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x->dpy, x->root, &rr, &parent, &kids, &n)) return 0;
  Window w = 0;
  for (unsigned i = n; i-- > 0 && !w;) {
    if (kids[i] == g_out.src) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x->dpy, kids[i], &a) || a.map_state != IsViewable) continue;
    const int b = 2 * a.border_width;
    if (rx >= a.x && rx < a.x + a.width + b && ry >= a.y && ry < a.y + a.height + b) w = kids[i];
  }
  if (kids) XFree(kids);
  for (int depth = 0; w && depth < 32; depth++) {
    if (const int v = corva__xdnd_aware(x, w, to)) {
      *version = v;
      return corva__xdnd_window_at(w) ? 0 : w;
    }
    Window child = 0;
    int cx = 0, cy = 0;
    if (!XTranslateCoordinates(x->dpy, x->root, w, rx, ry, &cx, &cy, &child)) break;
    w = child;
  }
  return 0;
}

void send(CorvaXdnd* x, int type, long l1, long l2, long l3, long l4) {
  corva__xdnd_send(x, g_out.to, g_out.target, x->atom[type], (long)g_out.src, l1, l2, l3, l4);
}

void send_position(CorvaXdnd* x) {
  send(x, kXdndPosition, 0, ((long)g_out.rx << 16) | (g_out.ry & 0xffff), (long)g_out.time,
       (long)x->atom[kXdndActionCopy]);
  g_out.waiting = true;
  g_out.moved = false;
}

// Ends the drag with `result`: pointer and selection given back, the picture gone, and the left
// release pushed to the window, whose toolkit never saw it under the grab.
void finish(CorvaXdnd* x, int result, bool push_release) {
  if (g_out.grabbed) XUngrabPointer(x->dpy, CurrentTime);
  if (XGetSelectionOwner(x->dpy, x->atom[kXdndSelection]) == g_out.src) {
    XSetSelectionOwner(x->dpy, x->atom[kXdndSelection], 0, CurrentTime);
  }
  XDestroyWindow(x->dpy, g_out.src);
  if (g_out.pic) XFreePixmap(x->dpy, g_out.pic);
  CorvaWindow* win = g_out.win;
  const bool tracked = g_out.tracked;
  g_out = DragOut{};
  if (tracked) {
    g_drag_result = result;
    g_drag_busy = false;
  }
  if (push_release && win && win->x_window) {
    CorvaEvent ev{};
    ev.type = CORVA_EV_UP;
    ev.button = 1;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    Window child = 0;
    if (pointer(x, &rx, &ry, &mask) &&
        XTranslateCoordinates(x->dpy, x->root, (Window)(uintptr_t)win->x_window, rx, ry, &wx, &wy, &child)) {
      ev.x = (float)wx;
      ev.y = (float)wy;
    }
    corva_window_push(win, &ev);
  }
  XFlush(x->dpy);
}

void leave_target(CorvaXdnd* x) {
  if (g_out.target) send(x, kXdndLeave, 0, 0, 0, 0);
  g_out.target = g_out.to = 0;
  g_out.accepted = g_out.waiting = false;
}

// Starts a drag of the existing paths from `win`; 1 started, 0 no existing path, -1 refused.
int start(CorvaWindow* win, const char* const* paths, int count, const CorvaDragImage* image, bool tracked) {
  if (!win || !paths || count <= 0 || g_out.on || g_drag_busy) return -1;
  if (!(corva_thread_current & CORVA_THREAD_MAIN)) return -1;
  CorvaXdnd* x = corva__xdnd_open();
  int rx = 0, ry = 0;
  unsigned mask = 0;
  if (!x || !pointer(x, &rx, &ry, &mask) || !(mask & Button1Mask)) return -1;
  std::string first;
  int n = 0;
  std::string uris = uri_list(paths, count, &first, &n);
  if (n == 0) return 0;
  int w = 0, h = 0;
  const Pixmap pic = make_picture(x, image, first, &w, &h);
  const bool with_picture = image && image->pixels && image->w == w && image->h == h;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixmap = pic;
  const int hx = with_picture ? image->hot_x : -12, hy = with_picture ? image->hot_y : -12;
  const Window src = XCreateWindow(x->dpy, x->root, rx - hx, ry - hy, w, h, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a);
  XSetSelectionOwner(x->dpy, x->atom[kXdndSelection], src, CurrentTime);
  if (XGetSelectionOwner(x->dpy, x->atom[kXdndSelection]) != src) {
    XDestroyWindow(x->dpy, src);
    XFreePixmap(x->dpy, pic);
    return -1;
  }
  if (tracked && g_drag_move) {
    const Atom acts[2] = {x->atom[kXdndActionCopy], x->atom[kXdndActionMove]};
    XChangeProperty(x->dpy, src, x->atom[kXdndActionList], XA_ATOM, 32, PropModeReplace, (const unsigned char*)acts,
                    2);
  }
  XMapRaised(x->dpy, src);
  // The toolkit holds the pointer since the press; it lets go so the drag can take it.
  if (win->native_window) {
    if (Display* gd = glfwGetX11Display()) {
      XUngrabPointer(gd, CurrentTime);
      XFlush(gd);
    }
  }
  const bool grabbed = XGrabPointer(x->dpy, x->root, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                    GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
  g_out = DragOut{};
  g_out.on = true;
  g_out.tracked = tracked;
  g_out.win = win;
  g_out.uris = std::move(uris);
  g_out.src = src;
  g_out.pic = pic;
  g_out.hot_x = hx;
  g_out.hot_y = hy;
  // Without the grab (another client holds the pointer) the pump still follows it by asking.
  g_out.grabbed = grabbed;
  g_out.rx = rx;
  g_out.ry = ry;
  g_out.moved = true;
  if (tracked) {
    g_drag_result = -1;
    g_drag_busy = true;
    g_drag_session_move = g_drag_move;
  }
  XFlush(x->dpy);
  return 1;
}

void answer_request(CorvaXdnd* x, const XSelectionRequestEvent& r) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = x->dpy;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  // Old clients name no property: the target's name stands for it.
  const Atom prop = r.property ? r.property : r.target;
  reply.xselection.property = prop;
  if (r.target == x->atom[kXdndTargets]) {
    const Atom list[2] = {x->atom[kXdndTargets], x->atom[kXdndUriList]};
    XChangeProperty(x->dpy, r.requestor, prop, XA_ATOM, 32, PropModeReplace, (const unsigned char*)list, 2);
  } else if (r.target == x->atom[kXdndUriList]) {
    XChangeProperty(x->dpy, r.requestor, prop, x->atom[kXdndUriList], 8, PropModeReplace,
                    (const unsigned char*)g_out.uris.data(), (int)g_out.uris.size());
  } else {
    reply.xselection.property = 0;
  }
  XSendEvent(x->dpy, r.requestor, False, NoEventMask, &reply);
  XFlush(x->dpy);
}

}  // namespace

// --- what the pump calls -------------------------------------------------------------------------------

bool corva__drag_running() { return g_out.on; }
bool corva__drag_source_is(Window w) { return g_out.on && w && w == g_out.src; }

bool corva__drag_event(CorvaXdnd* x, XEvent* ev) {
  if (!g_out.on) return false;
  switch (ev->type) {
    case MotionNotify:
      g_out.time = ev->xmotion.time;
      return true;
    case ButtonPress:
    case ButtonRelease:
      g_out.time = ev->xbutton.time;
      return true;
    case SelectionRequest:
      if (ev->xselectionrequest.owner != g_out.src) return false;
      answer_request(x, ev->xselectionrequest);
      return true;
    case ClientMessage: {
      const XClientMessageEvent& m = ev->xclient;
      if (m.window != g_out.src || (Window)m.data.l[0] != g_out.target || !g_out.target) {
        return m.window == g_out.src;
      }
      if (m.message_type == x->atom[kXdndStatus]) {
        g_out.accepted = (m.data.l[1] & 1) != 0;
        g_out.waiting = false;
      } else if (m.message_type == x->atom[kXdndFinished] && g_out.dropping) {
        // Before version 5 a finish carries no verdict: the drop was taken.
        finish(x, g_out.version < 5 || (m.data.l[1] & 1) ? 1 : 0, true);
      }
      return true;
    }
    default:
      return false;
  }
}

void corva__drag_step(CorvaXdnd* x) {
  if (!g_out.on) return;
  const double now = corva__xdnd_now();
  if (g_out.dropping) {
    if (now > g_out.deadline) finish(x, 0, true);
    return;
  }
  int rx = 0, ry = 0;
  unsigned mask = 0;
  if (!pointer(x, &rx, &ry, &mask)) return;
  if (!g_out.released && !(mask & Button1Mask)) {
    g_out.released = true;
    g_out.released_at = now;
  }
  if (g_out.released) {
    if (g_out.waiting && now - g_out.released_at < kStatusTimeout) return;
    if (g_out.target && g_out.accepted && !g_out.waiting) {
      send(x, kXdndDrop, 0, (long)g_out.time, 0, 0);
      g_out.dropping = true;
      g_out.deadline = now + kFinishTimeout;
      XUnmapWindow(x->dpy, g_out.src);
      XFlush(x->dpy);
    } else {
      leave_target(x);
      finish(x, 0, true);
    }
    return;
  }
  if (rx != g_out.rx || ry != g_out.ry) {
    g_out.rx = rx;
    g_out.ry = ry;
    g_out.moved = true;
    XMoveWindow(x->dpy, g_out.src, rx - g_out.hot_x, ry - g_out.hot_y);
  }
  Window to = 0;
  int version = 0;
  const Window t = find_target(x, rx, ry, &to, &version);
  if (t != g_out.target) {
    leave_target(x);
    g_out.target = t;
    g_out.to = to;
    g_out.version = version;
    if (t) send(x, kXdndEnter, (long)version << 24, (long)x->atom[kXdndUriList], 0, 0);
    g_out.moved = true;
  }
  if (g_out.target && g_out.moved && !g_out.waiting) send_position(x);
  XFlush(x->dpy);
}

void corva__drag_window_gone(CorvaWindow* win) {
  CorvaXdnd* x = corva__xdnd_current();
  if (!x || !g_out.on || g_out.win != win) return;
  leave_target(x);
  finish(x, 0, false);
}

// --- public operations ---------------------------------------------------------------------------------

int corva_drag_files_begin(void* native, const char* const* paths, int count, const CorvaDragImage* image) {
  return start(corva__xdnd_window_of(native), paths, count, image, true) == 1 ? 0 : -1;
}

int corva_drag_files(void* native, const char* const* paths, int count) {
  return corva_drag_files_begin(native, paths, count, nullptr);
}

// True only when the drag really began: a caller told "dragging" while nothing runs would wait
// for an end that never comes.
bool corva_window_drag_files(CorvaWindow* win, const char* const* paths, int count) {
  if (!win || !win->x_window) return false;
  return start(win, paths, count, nullptr, false) == 1;
}

bool corva_drag_busy() { return g_drag_busy; }
int corva_drag_result() { return g_drag_result; }
void corva_drag_set_move(bool on) { g_drag_move = on; }
void corva__drag_out_pretend(bool on) { g_drag_busy = on; }

bool corva_drag_pointer_outside(void* native) {
  CorvaWindow* win = corva__xdnd_window_of(native);
  CorvaXdnd* x = win ? corva__xdnd_current() : nullptr;
  if (!x || !win->x_window) return false;
  const Window w = (Window)(uintptr_t)win->x_window;
  Window r = 0, child = 0;
  int gx = 0, gy = 0, ox = 0, oy = 0, rx = 0, ry = 0;
  unsigned gw = 0, gh = 0, border = 0, depth = 0, mask = 0;
  if (!XGetGeometry(x->dpy, w, &r, &gx, &gy, &gw, &gh, &border, &depth) ||
      !XTranslateCoordinates(x->dpy, w, x->root, 0, 0, &ox, &oy, &child) || !pointer(x, &rx, &ry, &mask)) {
    return false;
  }
  return rx < ox || ry < oy || rx >= ox + (int)gw || ry >= oy + (int)gh;
}

bool corva_drag_loops_dir(char* out, int size) {
  if (!out || size < 1) return false;
  out[0] = 0;
  // A fresh account has no music folder yet: it is made with its parents.
  const std::string path = corva_music_dir() + "/PennFold/Loops";
  if (path[0] != '/' || !corva_make_folders(path.c_str(), 0755)) return false;
  if (!corva_text_copy(out, (size_t)size, path.c_str())) {
    out[0] = 0;
    return false;
  }
  return true;
}
