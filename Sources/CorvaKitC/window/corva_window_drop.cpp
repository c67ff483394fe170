// corva_window_drop: files dragged onto a kit window, through the X drag-and-drop protocol on a
// private X connection of the kit's own (a proxy window per kit window takes the protocol's
// messages), and the window's drops object (hover state, dropped paths waiting to be taken).
// Main thread only: the window's pump hands the connection's messages here. Owns the connection,
// every window's drops object and proxy window; destroy releases them.
#include "corva_clock.h"
#include "corva_window_drop.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corva_thread.h"
#include "corva_xdnd_internal.h"

#include <X11/Xatom.h>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] The drops record and limits
// [SECTION] Connection
// [SECTION] URI lists
// [SECTION] Shared with the drag-out half
// [SECTION] Drops object
// [SECTION] Protocol
// [SECTION] Pump

// ---------------------------------------------------------------------------------------------
// [SECTION] The drops record and limits
// ---------------------------------------------------------------------------------------------

struct CorvaWindowDrops {
  bool off;            // drops are refused
  bool over;           // files hover over the window now
  float x, y;          // where they hover or were dropped, pixels, top-down
  int32_t count;       // how many files hover or were dropped
  char** pend;         // dropped paths not yet taken
  int32_t n_pend;
  char** took;         // the paths handed out by the last take
  int32_t n_took;
  // The X side: one drag at a time comes over a window.
  Window proxy;        // the window of our connection that sources send the window's messages to
  Window source;       // the running drag's source; 0 between drags
  bool uri_offered;    // it offers text/uri-list
  bool known;          // the file count of this drag was fetched
  int32_t files;       // that count
  int fetch;           // a conversion waits: 0 none, 1 for the hover count, 2 for the drop
  double fetch_since;  // when it was asked for
  bool status_due;     // a position waits for the file count before it is answered
  float px, py;        // the drag's last position, pixels, top-down
};

namespace {

// A source that never answers a conversion ends the drag after this long.
constexpr double kFetchTimeout = 3.0;
// More than any list of dropped files: a longer selection is refused, not read in part.
constexpr long kMaxListBytes = 4L << 20;

// ---------------------------------------------------------------------------------------------
// [SECTION] Connection
// ---------------------------------------------------------------------------------------------

CorvaXdnd g_x;
XErrorHandler g_prev_errors = nullptr;
bool g_handler_set = false;

// Windows of other clients vanish at any moment (a source quits mid-drag); the errors that leaves
// on our connection are expected and ignored. Other connections keep their own handling.
int on_x_error(Display* dpy, XErrorEvent* e) {
  if (g_x.dpy && dpy == g_x.dpy) return 0;
  return g_prev_errors ? g_prev_errors(dpy, e) : 0;
}

void set_list(char*** list, int32_t* n, char** items, int32_t count) {
  for (int32_t i = 0; i < *n; i++) free((*list)[i]);
  free(*list);
  *list = items;
  *n = count;
}

void close_if_unused() {
  if (!g_x.dpy || g_x.n_wins > 0 || corva__drag_running()) return;
  XCloseDisplay(g_x.dpy);
  g_x = CorvaXdnd{};
}

// Makes the window's proxy and points the window's XdndProxy at it, so sources talk to our
// connection instead of the toolkit's (which would see only enter and drop). The proxy names
// itself as its own proxy and is drop-aware too: sources that follow a proxy read XdndAware on
// the proxy, not on the window (GTK's do, and refuse the window otherwise).
bool register_window(CorvaWindow* win, CorvaWindowDrops* d) {
  if (d->proxy) return true;
  if (!win->x_window) return false;
  CorvaXdnd* x = corva__xdnd_open();
  if (!x || x->n_wins >= kXdndMaxWindows) return false;
  const Window w = (Window)(uintptr_t)win->x_window;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  const Window p = XCreateWindow(x->dpy, x->root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                 CWOverrideRedirect, &a);
  if (!p) return false;
  const long version = kXdndVersion;
  XChangeProperty(x->dpy, w, x->atom[kXdndAware], XA_ATOM, 32, PropModeReplace, (const unsigned char*)&version, 1);
  XChangeProperty(x->dpy, w, x->atom[kXdndProxy], XA_WINDOW, 32, PropModeReplace, (const unsigned char*)&p, 1);
  XChangeProperty(x->dpy, p, x->atom[kXdndProxy], XA_WINDOW, 32, PropModeReplace, (const unsigned char*)&p, 1);
  XChangeProperty(x->dpy, p, x->atom[kXdndAware], XA_ATOM, 32, PropModeReplace, (const unsigned char*)&version, 1);
  // A round trip, not a flush: the server serves clients in its own order, so a source asking
  // right after this pump could otherwise still find the window without its proxy.
  XSync(x->dpy, False);
  d->proxy = p;
  x->wins[x->n_wins++] = win;
  return true;
}

void unregister_window(CorvaWindow* win, CorvaWindowDrops* d) {
  for (int i = 0; i < g_x.n_wins; i++) {
    if (g_x.wins[i] != win) continue;
    g_x.wins[i] = g_x.wins[--g_x.n_wins];
    break;
  }
  if (g_x.dpy && d->proxy) {
    if (win->x_window) XDeleteProperty(g_x.dpy, (Window)(uintptr_t)win->x_window, g_x.atom[kXdndProxy]);
    XDestroyWindow(g_x.dpy, d->proxy);
    XSync(g_x.dpy, False);
  }
  d->proxy = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] URI lists
// ---------------------------------------------------------------------------------------------

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of one URI: file:// with an empty, "localhost" or this machine's host, percent
// sequences decoded, absolute. False for anything else, and for an encoded NUL (a path cut there
// would name another file).
bool file_uri_path(const std::string& uri, std::string* out) {
  if (uri.size() < 8 || strncasecmp(uri.c_str(), "file://", 7) != 0) return false;
  const size_t slash = uri.find('/', 7);
  if (slash == std::string::npos) return false;
  const std::string host = uri.substr(7, slash - 7);
  if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) {
    char me[256] = "";
    if (gethostname(me, sizeof me - 1) != 0 || strcasecmp(host.c_str(), me) != 0) return false;
  }
  std::string path;
  for (size_t i = slash; i < uri.size(); i++) {
    char c = uri[i];
    if (c == '?' || c == '#') break;  // a query or fragment is no part of a file's name
    if (c == '%') {
      const int hi = i + 2 < uri.size() ? hex_value(uri[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_value(uri[i + 2]) : -1;
      if (lo < 0 || (hi == 0 && lo == 0)) return false;
      c = (char)(hi * 16 + lo);
      i += 2;
    }
    path += c;
  }
  if (path.empty() || path[0] != '/') return false;
  *out = path;
  return true;
}

// A name typed in other letter case names the file as the directory stores it: the one entry
// equal to the last component when ASCII case is ignored replaces it, unless an entry matches it
// byte for byte or several entries match.
void restore_case(std::string* path) {
  if (path->size() < 2) return;
  const size_t slash = path->rfind('/');
  const std::string name = path->substr(slash + 1);
  if (name.empty()) return;
  const std::string dir = slash == 0 ? "/" : path->substr(0, slash);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::string found;
  int matches = 0;
  bool exact = false;
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (name == e->d_name) exact = true;
    found = e->d_name;
    matches++;
  }
  closedir(d);
  if (!exact && matches == 1) path->replace(slash + 1, std::string::npos, found);
}

// The file paths of a text/uri-list (lines ended by CR LF or LF, "#" lines are comments).
std::vector<std::string> uri_list_paths(const char* text, size_t n) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < n) {
    size_t e = i;
    while (e < n && text[e] != '\n' && text[e] != '\r' && text[e] != '\0') e++;
    std::string line(text + i, e - i);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) lead++;
    line.erase(0, lead);
    std::string path;
    if (!line.empty() && line[0] != '#' && file_uri_path(line, &path)) out.push_back(path);
    i = e + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Shared with the drag-out half
// ---------------------------------------------------------------------------------------------

double corva__xdnd_now() { return corva_mono_s(); }

std::vector<std::string> corva__xdnd_uri_paths(const char* text, size_t n) { return uri_list_paths(text, n); }

CorvaXdnd* corva__xdnd_current() { return g_x.dpy ? &g_x : nullptr; }

CorvaXdnd* corva__xdnd_open() {
  if (g_x.dpy) return &g_x;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  if (!g_handler_set) {
    g_prev_errors = XSetErrorHandler(on_x_error);
    g_handler_set = true;
  }
  static const char* const kNames[kXdndAtomCount] = {
      "XdndAware",     "XdndProxy",      "XdndEnter",       "XdndPosition",    "XdndStatus", "XdndLeave",
      "XdndDrop",      "XdndFinished",   "XdndSelection",   "XdndTypeList",    "XdndActionCopy",
      "XdndActionMove", "XdndActionList", "text/uri-list", "TARGETS",         "INCR",            "CORVA_XDND_DATA"};
  g_x = CorvaXdnd{};
  g_x.dpy = dpy;
  g_x.root = DefaultRootWindow(dpy);
  XInternAtoms(dpy, const_cast<char**>(kNames), kXdndAtomCount, False, g_x.atom);
  return &g_x;
}

CorvaWindow* corva__xdnd_window_of(void* native) {
  if (!native) {
    for (int i = 0; i < g_x.n_wins; i++) {
      if (g_x.wins[i]->key) return g_x.wins[i];
    }
    return g_x.n_wins ? g_x.wins[0] : nullptr;
  }
  for (int i = 0; i < g_x.n_wins; i++) {
    if (g_x.wins[i]->native_window == native || g_x.wins[i]->x_window == native) return g_x.wins[i];
  }
  return nullptr;
}

CorvaWindow* corva__xdnd_window_at(Window w) {
  for (int i = 0; i < g_x.n_wins; i++) {
    CorvaWindow* win = g_x.wins[i];
    if ((Window)(uintptr_t)win->x_window == w || (win->drops && win->drops->proxy == w)) return win;
  }
  return nullptr;
}

void corva__xdnd_send(CorvaXdnd* x, Window to, Window window, Atom type, long l0, long l1, long l2, long l3,
                      long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = x->dpy;
  ev.xclient.window = window;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  const long l[5] = {l0, l1, l2, l3, l4};
  for (int i = 0; i < 5; i++) ev.xclient.data.l[i] = l[i];
  XSendEvent(x->dpy, to, False, NoEventMask, &ev);
  XFlush(x->dpy);
}

namespace {

// The first 32-bit item of a window property of `type`; false when it has none.
bool prop_first(CorvaXdnd* x, Window w, Atom prop, Atom type, unsigned long* out) {
  Atom got = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(x->dpy, w, prop, 0, 1, False, type, &got, &format, &n, &after, &data);
  const bool ok = rc == Success && got == type && format == 32 && n >= 1 && data;
  if (ok) *out = ((unsigned long*)data)[0];
  if (data) XFree(data);
  return ok;
}

}  // namespace

int corva__xdnd_aware(CorvaXdnd* x, Window w, Window* to) {
  unsigned long version = 0, proxy = 0, back = 0;
  if (!prop_first(x, w, x->atom[kXdndAware], XA_ATOM, &version) || version < 3) return 0;
  *to = w;
  // A proxy counts only when it names itself, as the protocol asks; a stale one is ignored.
  if (prop_first(x, w, x->atom[kXdndProxy], XA_WINDOW, &proxy) &&
      prop_first(x, (Window)proxy, x->atom[kXdndProxy], XA_WINDOW, &back) && back == proxy) {
    *to = (Window)proxy;
  }
  return version > (unsigned long)kXdndVersion ? kXdndVersion : (int)version;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drops object
// ---------------------------------------------------------------------------------------------

namespace {

CorvaWindowDrops* drops_of(CorvaWindow* win) {
  // A record without an impl still takes part when it has an X window of its own to stand for.
  if (!win || (!win->impl && !win->x_window)) return nullptr;
  if (!win->drops) win->drops = new (std::nothrow) CorvaWindowDrops{};
  return win->drops;
}

void push(CorvaWindow* win, int32_t type, float x, float y, int32_t count) {
  CorvaEvent ev{};
  ev.type = type;
  ev.x = x;
  ev.y = y;
  ev.count = count;
  ev.mods = corva_window_mods_now(win);
  corva_window_push(win, &ev);
}

int waiting_events(const CorvaWindow* win) {
  return (win->ev_write - win->ev_read + kCorvaWindowEvents) % kCorvaWindowEvents;
}

}  // namespace

void corva_window_drop_out(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->drops || !win->drops->over) return;
  win->drops->over = false;
  push(win, CORVA_EV_DROP_LEAVE, 0, 0, 0);
}

bool corva_window_drop_over(CorvaWindow* win, int count, float x, float y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (corva_drag_busy()) {
    corva_window_drop_out(win);
    return false;
  }
  CorvaWindowDrops* d = drops_of(win);
  if (!d || d->off) {
    corva_window_drop_out(win);
    return false;
  }
  if (count < 0) count = 0;
  if (d->over && d->x == x && d->y == y && d->count == count) return true;
  d->over = true;
  d->x = x;
  d->y = y;
  d->count = count;
  push(win, CORVA_EV_DROP_HOVER, x, y, count);
  return true;
}

bool corva_window_drop_files(CorvaWindow* win, const char* const* paths, int count, float x, float y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  CorvaWindowDrops* d = corva_drag_busy() ? nullptr : drops_of(win);
  // A drop needs two free slots (hover and drop): when the ring is nearly full it is refused
  // whole rather than half-delivered.
  if (!d || count <= 0 || !paths || d->off || waiting_events(win) >= kCorvaWindowEvents - 2) {
    corva_window_drop_out(win);
    return false;
  }
  char** copies = (char**)calloc((size_t)count, sizeof(char*));
  int32_t n = 0;
  for (int i = 0; copies && i < count; i++) {
    if (!paths[i] || !paths[i][0]) continue;
    char* c = strdup(paths[i]);
    if (c) copies[n++] = c;
  }
  if (n == 0) {
    free(copies);
    corva_window_drop_out(win);
    return false;
  }
  set_list(&d->pend, &d->n_pend, copies, n);
  if (!(d->over && d->x == x && d->y == y && d->count == n)) {
    d->x = x;
    d->y = y;
    d->count = n;
    push(win, CORVA_EV_DROP_HOVER, x, y, n);
  }
  d->over = false;
  push(win, CORVA_EV_DROP, x, y, n);
  return true;
}

void corva_window_set_drops(CorvaWindow* win, bool accept) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win) return;
  if (accept) {
    if (win->drops) win->drops->off = false;
    if (CorvaWindowDrops* d = drops_of(win)) register_window(win, d);
    return;
  }
  CorvaWindowDrops* d = drops_of(win);
  if (!d) return;
  corva_window_drop_out(win);
  d->off = true;
  // The proxy stays: a refused drag is answered as refused rather than left to the toolkit.
}

int corva_window_take_drops(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->drops) return 0;
  CorvaWindowDrops* d = win->drops;
  set_list(&d->took, &d->n_took, d->pend, d->n_pend);
  d->pend = nullptr;
  d->n_pend = 0;
  return d->n_took;
}

const char* corva_window_drop_path(CorvaWindow* win, int index) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->drops || index < 0 || index >= win->drops->n_took) return nullptr;
  return win->drops->took[index];
}

bool corva_window_drop_hover(CorvaWindow* win, float* x, float* y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const bool on = win && win->drops && win->drops->over;
  const float s = on && win->scale > 0 ? win->scale : 1;
  if (x) *x = on ? win->drops->x / s : -1;
  if (y) *y = on ? win->drops->y / s : -1;
  return on;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Protocol
// ---------------------------------------------------------------------------------------------

namespace {

Window xwin(const CorvaWindow* win) { return (Window)(uintptr_t)win->x_window; }

void end_drag(CorvaWindowDrops* d) {
  d->source = 0;
  d->uri_offered = false;
  d->known = false;
  d->files = 0;
  d->fetch = 0;
  d->status_due = false;
}

void send_status(CorvaXdnd* x, CorvaWindow* win, bool accept) {
  // Bit 1 asks for a position with every move: the hover point is reported, not a rectangle.
  corva__xdnd_send(x, win->drops->source, win->drops->source, x->atom[kXdndStatus], (long)xwin(win),
                   accept ? 3 : 0, 0, 0, accept ? (long)x->atom[kXdndActionCopy] : 0);
}

void send_finished(CorvaXdnd* x, CorvaWindow* win, bool ok) {
  corva__xdnd_send(x, win->drops->source, win->drops->source, x->atom[kXdndFinished], (long)xwin(win), ok ? 1 : 0,
                   ok ? (long)x->atom[kXdndActionCopy] : 0, 0, 0);
}

// Drops are taken when the source offers a file list, the window takes drops, and the drag is not
// one of this process's own (a window never receives its own drag-out).
bool acceptable(const CorvaWindow* win) {
  const CorvaWindowDrops* d = win->drops;
  return d->uri_offered && !d->off && !corva_drag_busy() && !corva__drag_running() &&
         !corva__drag_source_is(d->source);
}

bool offers_uri_list(CorvaXdnd* x, const XClientMessageEvent& m) {
  const Atom want = x->atom[kXdndUriList];
  if (!(m.data.l[1] & 1)) {
    for (int i = 2; i < 5; i++) {
      if ((Atom)m.data.l[i] == want) return true;
    }
    return false;
  }
  Atom got = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(x->dpy, (Window)m.data.l[0], x->atom[kXdndTypeList], 0, 1024, False, XA_ATOM, &got,
                         &format, &n, &after, &data) == Success &&
      got == XA_ATOM && format == 32 && data) {
    for (unsigned long i = 0; i < n && !found; i++) found = ((Atom*)data)[i] == want;
  }
  if (data) XFree(data);
  return found;
}

void request_list(CorvaXdnd* x, CorvaWindow* win, int why, Time when) {
  CorvaWindowDrops* d = win->drops;
  XDeleteProperty(x->dpy, d->proxy, x->atom[kXdndProperty]);
  XConvertSelection(x->dpy, x->atom[kXdndSelection], x->atom[kXdndUriList], x->atom[kXdndProperty], d->proxy, when);
  XFlush(x->dpy);
  d->fetch = why;
  d->fetch_since = corva__xdnd_now();
}

// Answers the position that waited for the file count: a hover when the list names files.
void answer_hover(CorvaXdnd* x, CorvaWindow* win) {
  CorvaWindowDrops* d = win->drops;
  const bool ok = d->files > 0 && corva_window_drop_over(win, d->files, d->px, d->py);
  if (!ok) corva_window_drop_out(win);
  send_status(x, win, ok);
}

// The dropped list arrived (empty when the source gave nothing usable): deliver it, then tell the
// source whether the drop was taken.
void deliver(CorvaXdnd* x, CorvaWindow* win, std::vector<std::string>* paths) {
  CorvaWindowDrops* d = win->drops;
  std::vector<const char*> list;
  for (std::string& p : *paths) {
    restore_case(&p);
    list.push_back(p.c_str());
  }
  const bool ok = !list.empty() && acceptable(win) &&
                  corva_window_drop_files(win, list.data(), (int)list.size(), d->px, d->py);
  if (!ok) corva_window_drop_out(win);
  send_finished(x, win, ok);
  end_drag(d);
}

void list_arrived(CorvaXdnd* x, CorvaWindow* win, std::vector<std::string>* paths) {
  CorvaWindowDrops* d = win->drops;
  const int why = d->fetch;
  d->fetch = 0;
  if (why == 2) {
    deliver(x, win, paths);
    return;
  }
  d->known = true;
  d->files = (int32_t)paths->size();
  if (d->status_due) {
    d->status_due = false;
    if (acceptable(win)) {
      answer_hover(x, win);
    } else {
      corva_window_drop_out(win);
      send_status(x, win, false);
    }
  }
}

std::vector<std::string> read_list(CorvaXdnd* x, CorvaWindow* win, const XSelectionEvent& s) {
  std::vector<std::string> out;
  if (s.property == 0) return out;
  Atom got = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x->dpy, win->drops->proxy, s.property, 0, kMaxListBytes / 4, True, AnyPropertyType, &got,
                         &format, &n, &after, &data) == Success &&
      got == x->atom[kXdndUriList] && format == 8 && after == 0 && data) {
    out = uri_list_paths((const char*)data, n);
  }
  if (data) XFree(data);
  return out;
}

void on_client(CorvaXdnd* x, CorvaWindow* win, const XClientMessageEvent& m) {
  CorvaWindowDrops* d = win->drops;
  const Atom t = m.message_type;
  const Window source = (Window)m.data.l[0];
  if (t == x->atom[kXdndEnter]) {
    if (d->over) corva_window_drop_out(win);
    end_drag(d);
    d->source = source;
    d->uri_offered = (m.data.l[1] >> 24) >= 3 && offers_uri_list(x, m);
    return;
  }
  if (!d->source || source != d->source) return;  // not the drag that entered
  if (t == x->atom[kXdndPosition]) {
    int wx = 0, wy = 0;
    Window child = 0;
    const int rx = (int)((m.data.l[2] >> 16) & 0xffff), ry = (int)(m.data.l[2] & 0xffff);
    XTranslateCoordinates(x->dpy, x->root, xwin(win), rx, ry, &wx, &wy, &child);
    d->px = (float)wx;
    d->py = (float)wy;
    if (!acceptable(win)) {
      corva_window_drop_out(win);
      send_status(x, win, false);
      return;
    }
    if (!d->known) {
      // The file count comes from the list itself; the answer waits until it is here.
      if (!d->fetch) request_list(x, win, 1, (Time)m.data.l[3]);
      d->status_due = true;
      return;
    }
    answer_hover(x, win);
  } else if (t == x->atom[kXdndLeave]) {
    corva_window_drop_out(win);
    end_drag(d);
  } else if (t == x->atom[kXdndDrop]) {
    if (!acceptable(win) || (d->known && d->files == 0)) {
      corva_window_drop_out(win);
      send_finished(x, win, false);
      end_drag(d);
      return;
    }
    request_list(x, win, 2, (Time)m.data.l[2]);
  }
}

void handle(CorvaXdnd* x, XEvent* ev) {
  if (corva__drag_event(x, ev)) return;
  if (ev->type == ClientMessage) {
    CorvaWindow* win = corva__xdnd_window_at(ev->xclient.window);
    if (win && win->drops) on_client(x, win, ev->xclient);
  } else if (ev->type == SelectionNotify) {
    CorvaWindow* win = corva__xdnd_window_at(ev->xselection.requestor);
    if (!win || !win->drops || !win->drops->fetch || ev->xselection.selection != x->atom[kXdndSelection]) return;
    // A refused conversion (no property) counts as a list without files.
    std::vector<std::string> paths;
    if (ev->xselection.property == x->atom[kXdndProperty]) paths = read_list(x, win, ev->xselection);
    list_arrived(x, win, &paths);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Pump
// ---------------------------------------------------------------------------------------------

int corva__window_drop_fd(const CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->x_window) return g_x.dpy ? ConnectionNumber(g_x.dpy) : -1;
  CorvaXdnd* x = corva__xdnd_open();
  return x ? ConnectionNumber(x->dpy) : -1;
}

void corva__window_drop_pump(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (win && win->x_window) {
    if (CorvaWindowDrops* d = drops_of(win)) register_window(win, d);
  }
  CorvaXdnd* x = corva__xdnd_current();
  if (!x) return;
  try {
    while (XPending(x->dpy) > 0) {
      XEvent ev;
      XNextEvent(x->dpy, &ev);
      handle(x, &ev);
    }
    // A source that stopped answering ends its drag instead of leaving the window waiting.
    const double now = corva__xdnd_now();
    for (int i = 0; i < x->n_wins; i++) {
      CorvaWindow* w = x->wins[i];
      if (w->drops && w->drops->fetch && now - w->drops->fetch_since > kFetchTimeout) {
        std::vector<std::string> none;
        list_arrived(x, w, &none);
      }
    }
    corva__drag_step(x);
  } catch (const std::bad_alloc&) {
    // Out of memory mid-message: the drag in flight is abandoned; the next pump starts afresh.
  }
}

void corva__window_drop_free(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win) return;
  corva__drag_window_gone(win);
  if (CorvaWindowDrops* d = win->drops) {
    unregister_window(win, d);
    set_list(&d->pend, &d->n_pend, nullptr, 0);
    set_list(&d->took, &d->n_took, nullptr, 0);
    delete d;
    win->drops = nullptr;
  }
  close_if_unused();
}
