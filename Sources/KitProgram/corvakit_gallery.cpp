// corvakit_gallery: the gallery window of the kit program: the rail of exhibits, the chosen
// exhibit's area with its status line, files opened from the command line or dropped on the
// window, and snapshot mode (an offscreen frame written as a PNG after a number of frames).
#include "corvakit_gallery.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_thread.h"
#include "corva_window.h"
#include "corvakit_cli.h"

namespace {

constexpr float kRailW = 210;
constexpr float kStrip = 34;     // the title strip that drags the window
constexpr float kRowH = 26;
constexpr float kStatusH = 26;
constexpr float kBack[4] = {0.047f, 0.047f, 0.051f, 1};
constexpr float kRailBack[4] = {0.075f, 0.075f, 0.082f, 1};
constexpr float kRowLit[4] = {0.16f, 0.16f, 0.18f, 1};
constexpr float kRowHover[4] = {0.11f, 0.11f, 0.125f, 1};
constexpr float kText[4] = {0.86f, 0.86f, 0.88f, 1};
constexpr float kDim[4] = {0.50f, 0.50f, 0.54f, 1};
constexpr float kAlert[4] = {0.95f, 0.38f, 0.32f, 1};
constexpr float kRule[4] = {1, 1, 1, 0.08f};

// The list is a static inside the function, so it is built at the first call. Exhibits can then be
// added during static initialisation, whatever order the source files are initialised in.
std::vector<const CorvakitExhibit*>& exhibits() {
  static std::vector<const CorvakitExhibit*> list;
  return list;
}

double mono_now() {
  // The monotonic clock isn't moved by changes to the system time, so the differences taken from
  // it never turn negative.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

struct Gallery {
  CorvaWindow window{};
  CorvaDraw* draw = nullptr;
  CorvaGlyphs* glyphs = nullptr;
  CorvaWindowStyle style{};
  CorvakitGalleryHost host{};
  // This vector and the two below run parallel to the exhibit list and share its indexes. They are
  // sized once in run_gallery, so the list must not grow or change order after that.
  std::vector<void*> states;  // one per exhibit, made when first chosen
  std::vector<std::string> status;  // the status each exhibit left
  std::vector<char> status_error;
  int chosen = 0;
  int hover = -1;
  bool done = false;
  bool snapshot = false;
  double last = 0;
};

// What the rail, the title strip and the status line leave over, as x, y, width and height in
// points. A window of 1100 x 700 gives 210, 34, 890 and 640; sizes are held at 0 or more.
void exhibit_rect(const Gallery& g, float* r) {
  r[0] = kRailW;
  r[1] = kStrip;
  r[2] = std::max(0.0f, g.window.pt_w - kRailW);
  r[3] = std::max(0.0f, g.window.pt_h - kStrip - kStatusH);
}

// Makes the chosen exhibit's state when it has none yet; false when it could not start.
bool ensure_made(Gallery& g) {
  const CorvakitExhibit* e = corvakit_exhibit_at(g.chosen);
  if (!e) return false;
  // Made at most once while it succeeds. After a failure the slot stays null, so choosing the
  // exhibit or opening a path in it tries again.
  if (g.states[(size_t)g.chosen]) return true;
  // Cleared first, since the host still holds the text of the exhibit that was called last.
  g.host.status.clear();
  g.host.status_error = false;
  g.states[(size_t)g.chosen] = e->make(&g.host);
  g.status[(size_t)g.chosen] = g.host.status;
  g.status_error[(size_t)g.chosen] = g.host.status_error;
  return g.states[(size_t)g.chosen] != nullptr;
}

// Hands the host's status to the chosen exhibit's slot after a call into it.
void keep_status(Gallery& g) {
  g.status[(size_t)g.chosen] = g.host.status;
  g.status_error[(size_t)g.chosen] = g.host.status_error;
}

void open_path(Gallery& g, const char* path) {
  const CorvakitExhibit* e = corvakit_exhibit_at(g.chosen);
  if (!e || !ensure_made(g)) return;
  // All exhibits share one host, so the chosen one's own status is loaded before the call and
  // stored after it. An exhibit that leaves the status alone thus keeps its earlier text and not a
  // neighbour's.
  g.host.status = g.status[(size_t)g.chosen];
  g.host.status_error = g.status_error[(size_t)g.chosen];
  if (!e->open) {
    g.host.status = std::string(e->name) + " OPENS NO FILES";
    g.host.status_error = true;
  } else {
    e->open(g.states[(size_t)g.chosen], &g.host, path);
  }
  keep_status(g);
}

void choose(Gallery& g, int index) {
  // Out-of-range indexes are ignored, which lets the arrow keys pass chosen - 1 or chosen + 1
  // unchecked; the choice simply stops at either end.
  if (index < 0 || index >= corvakit_exhibit_count()) return;
  // Recorded before `chosen` changes, and only on a real change: choosing the same exhibit again
  // must not make it its own predecessor, since serve_open_request goes back to this name.
  if (index != g.chosen) g.host.came_from = corvakit_exhibit_at(g.chosen)->name;
  g.chosen = index;
  ensure_made(g);
}

// A picker exhibit asked for a path to be opened in the exhibit chosen before it.
void serve_open_request(Gallery& g) {
  if (g.host.open_request.empty()) return;
  // Copied and cleared before anything is opened, so the request is served once and a new one made
  // during the opening isn't wiped.
  const std::string path = g.host.open_request;
  g.host.open_request.clear();
  const CorvakitExhibit* target = corvakit_exhibit_find(g.host.came_from.c_str());
  // When no exhibit matches the name the loop doesn't run, and the path is opened in the exhibit
  // that is chosen now.
  for (int i = 0; target && i < corvakit_exhibit_count(); ++i)
    if (corvakit_exhibit_at(i) == target) choose(g, i);
  open_path(g, path.c_str());
}

int rail_row_at(float x, float y) {
  // The check on y has to come before the division: the cast cuts towards zero, so y = 30 would
  // give (30 - 42) / 26 = -0.46 and count as row 0. Below the top, y = 70 gives 1.07, row 1.
  if (x < 0 || x >= kRailW || y < kStrip + 8) return -1;
  const int row = (int)((y - kStrip - 8) / kRowH);
  return row < corvakit_exhibit_count() ? row : -1;
}

void handle_event(Gallery& g, CorvaEvent ev) {
  // The window sees the event first and with its coordinates unscaled; what it takes never reaches
  // the rail or the exhibit.
  if (corva_window_event(&g.window, &ev)) return;
  const float s = g.window.scale > 0 ? g.window.scale : 1;
  // From pixels to points, the unit of the rail and exhibit rectangles: at scale 2 an x of 300
  // becomes 150. `ev` is a copy, so the caller's event is unchanged.
  ev.x /= s;
  ev.y /= s;
  if (ev.type == CORVA_EV_KEY_DOWN) {
    // Handled before the exhibit gets the key, so no exhibit can hold back Ctrl+Q. The sum relies
    // on the letter keys having consecutive codes.
    if (ev.key == CORVA_KEY_A + ('Q' - 'A') && (ev.mods & CORVA_MOD_CONTROL)) {
      g.done = true;
      return;
    }
  }
  float r[4];
  exhibit_rect(g, r);
  const CorvakitExhibit* e = corvakit_exhibit_at(g.chosen);
  void* state = e ? g.states[(size_t)g.chosen] : nullptr;
  const bool in_rail = ev.x < kRailW;
  if (ev.type == CORVA_EV_MOVE) g.hover = rail_row_at(ev.x, ev.y);
  // A left press in the rail ends here even when it hits no row, so the exhibit doesn't see it.
  if (ev.type == CORVA_EV_DOWN && ev.button == 1 && in_rail) {
    const int row = rail_row_at(ev.x, ev.y);
    if (row >= 0) choose(g, row);
    return;
  }
  if (state && e->event) {
    g.host.status = g.status[(size_t)g.chosen];
    g.host.status_error = g.status_error[(size_t)g.chosen];
    const bool took = e->event(state, &g.host, &ev, r);
    keep_status(g);
    // Must follow keep_status: serving a request can change `chosen`, and the status would then
    // land in another exhibit's slot.
    serve_open_request(g);
    if (took) return;
  }
  // Keys the exhibit left: the rail's.
  if (ev.type == CORVA_EV_KEY_DOWN && (ev.mods & CORVA_MOD_CONTROL)) {
    if (ev.key == CORVA_KEY_UP) choose(g, g.chosen - 1);
    if (ev.key == CORVA_KEY_DOWN) choose(g, g.chosen + 1);
  }
}

void draw_rail(Gallery& g) {
  CorvaDraw* d = g.draw;
  corva_fill_rect(d, 0, 0, kRailW, g.window.pt_h, kRailBack);
  corva_glyph_draw(g.glyphs, d, kCorvaGlyphUi, "CORVAKIT GALLERY", 600, 0, 14, 10, 12, kDim);
  for (int i = 0; i < corvakit_exhibit_count(); ++i) {
    const float y = kStrip + 8 + (float)i * kRowH;
    // The chosen row's fill wins over the hover fill when the pointer is on it.
    if (i == g.chosen) corva_fill_rect(d, 0, y, kRailW, kRowH, kRowLit);
    else if (i == g.hover) corva_fill_rect(d, 0, y, kRailW, kRowH, kRowHover);
    corva_glyph_draw_fit(g.glyphs, d, kCorvaGlyphUi, corvakit_exhibit_at(i)->name, i == g.chosen ? 600 : 400, 14,
                         y + 6, kRailW - 24, 12, i == g.chosen ? kText : kDim);
  }
  // Drawn after the rows, whose fills span the whole rail and would cover it.
  corva_fill_rect(d, kRailW - 1, 0, 1, g.window.pt_h, kRule);
}

void draw_frame(Gallery& g) {
  CorvaWindow* win = &g.window;
  corva_window_measure(win);
  if (!corva_window_frame_begin(win, g.draw, kBack)) return;
  const double now = mono_now();
  // A live step is the time since the last frame, 0 for the first and at most 0.25 s, so a long
  // rest doesn't make motion jump. Snapshots step by 1/60 s whatever the drawing takes: 60 frames
  // are one second of exhibit time.
  g.host.dt = g.snapshot ? 1.0f / 60 : (g.last > 0 ? (float)std::min(0.25, now - g.last) : 0.0f);
  g.host.now = g.snapshot ? g.host.now + g.host.dt : now;
  g.last = now;
  float px = -1, py = -1;
  // An offscreen window has no pointer to ask, so the position stays at -1, -1, outside
  // everything.
  if (win->native_window) corva_window_pointer(win, &px, &py);
  g.host.pointer_x = px;
  g.host.pointer_y = py;
  win->focus = win->key ? 1.0f : 0.0f;
  corva_draw_begin(g.draw, 0, 0, win->scale);
  draw_rail(g);
  float r[4];
  exhibit_rect(g, r);
  const CorvakitExhibit* e = corvakit_exhibit_at(g.chosen);
  if (e) {
    corva_glyph_draw(g.glyphs, g.draw, kCorvaGlyphUi, e->name, 600, 0, r[0] + 16, 10, 12, kText);
    void* state = g.states[(size_t)g.chosen];
    if (state) {
      // Keeps the exhibit's drawing inside its own area; lifted again before the status line and
      // the window's chrome are drawn.
      corva_draw_clip(g.draw, r);
      g.host.status = g.status[(size_t)g.chosen];
      g.host.status_error = g.status_error[(size_t)g.chosen];
      e->frame(state, &g.host, r);
      keep_status(g);
      corva_draw_clip(g.draw, nullptr);
    }
    // An empty status falls back to the exhibit's hint. The two arms yield one temporary string,
    // which the reference keeps alive to the end of the block.
    const std::string& line = g.status[(size_t)g.chosen].empty() ? std::string(e->hint ? e->hint : "")
                                                                   : g.status[(size_t)g.chosen];
    corva_fill_rect(g.draw, kRailW, win->pt_h - kStatusH, r[2], 1, kRule);
    corva_glyph_draw_fit(g.glyphs, g.draw, kCorvaGlyphUi, line.c_str(), 400, kRailW + 16, win->pt_h - kStatusH + 7,
                         std::max(0.0f, r[2] - 32), 11, g.status_error[(size_t)g.chosen] ? kAlert : kDim);
  } else {
    corva_glyph_draw(g.glyphs, g.draw, kCorvaGlyphUi, "NO EXHIBITS", 400, 0, r[0] + 16, r[1] + 16, 12, kDim);
  }
  corva_window_draw_chrome(g.draw, win, &g.style, px, py, g.host.dt);
  corva_draw_end(g.draw);
  corva_glyphs_frame_end(g.glyphs);
}

bool animating(Gallery& g) {
  const CorvakitExhibit* e = corvakit_exhibit_at(g.chosen);
  void* state = e ? g.states[(size_t)g.chosen] : nullptr;
  return state && e->animating && e->animating(state);
}

// One turn of the window: take all waiting events, draw, present, then rest unless the exhibit is
// moving. Events come first so that the frame shows their effect.
void live(void* user) {
  Gallery& g = *static_cast<Gallery*>(user);
  CorvaEvent ev;
  while (corva_window_poll(&g.window, &ev)) {
    if (ev.type == CORVA_EV_DROP) {
      const int n = corva_window_take_drops(&g.window);
      // Each path is opened by itself, so an exhibit that wants to treat a drop as one group has
      // to recognise it on its own.
      for (int i = 0; i < n; ++i) open_path(g, corva_window_drop_path(&g.window, i));
      continue;
    }
    handle_event(g, ev);
  }
  if (g.window.close_requested) g.done = true;
  draw_frame(g);
  corva_window_present(&g.window);
  // Shown only after a frame has been presented, so the window has content when it first appears.
  if (!g.window.shown) corva_window_show(&g.window);
  if (!animating(g)) corva_window_rest(&g.window, 0.5, nullptr, 0);
}

void teardown(Gallery& g) {
  // Taken apart in reverse order of making: the exhibits may hold things made with the drawer or
  // glyphs, the glyphs were made from the drawer, and the drawer from the window's device.
  for (int i = 0; i < (int)g.states.size(); ++i) {
    const CorvakitExhibit* e = corvakit_exhibit_at(i);
    if (g.states[(size_t)i] && e->destroy) e->destroy(g.states[(size_t)i], &g.host);
    g.states[(size_t)i] = nullptr;
  }
  if (g.glyphs) corva_glyphs_destroy(g.glyphs);
  if (g.draw) corva_draw_destroy(g.draw);
  corva_window_destroy(&g.window);
}

// Declared ahead because the command entry below names it before its definition.
int run_gallery(int argc, char** argv);

CORVAKIT_COMMAND({"gallery", "[--show NAME] [--snapshot OUT.png [--frames N] [--size WxH]] [PATH...]",
                  "opens a window of the kit's panes and visuals on files or folders", run_gallery});

int run_gallery(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("gallery");
  const char* show = nullptr;
  const char* snapshot = nullptr;
  int64_t frames = 1, width = 1100, height = 700;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--show") == 0) {
      if (!(show = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(self, "--show needs a name");
    } else if (strcmp(a, "--snapshot") == 0) {
      if (!(snapshot = corvakit_option_value(argc, argv, &i)))
        return corvakit_usage_error(self, "--snapshot needs a file");
    } else if (strcmp(a, "--frames") == 0) {
      if (!corvakit_parse_int(corvakit_option_value(argc, argv, &i), 1, 100000, &frames))
        return corvakit_usage_error(self, "--frames needs a whole number from 1 to 100000");
    } else if (strcmp(a, "--size") == 0) {
      const char* v = corvakit_option_value(argc, argv, &i);
      int w = 0, h = 0;
      char tail = 0;
      // The extra %c catches anything after the height: "800x600" fills two fields and passes,
      // "800x600p" fills three and "800x" only one, and both are refused.
      if (!v || sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w < 320 || h < 240 || w > 8192 || h > 8192)
        return corvakit_usage_error(self, "--size needs WIDTHxHEIGHT, each from 320x240 to 8192x8192");
      width = w;
      height = h;
    } else if (a[0] == '-' && a[1] != '\0') {
      return corvakit_usage_error(self, "unknown option %s", a);
    } else {
      // Words that aren't options, a lone "-" included, are collected and opened once the chosen
      // exhibit has been made.
      paths.push_back(a);
    }
  }
  // From here on index 0 exists, so `chosen` is valid from the start.
  if (corvakit_exhibit_count() == 0) return corvakit_fail("gallery", "no exhibits are built into this program");

  corva_thread_set_role(CORVA_THREAD_MAIN);
  Gallery g;
  g.snapshot = snapshot != nullptr;
  if (show) {
    const CorvakitExhibit* e = corvakit_exhibit_find(show);
    if (!e) return corvakit_usage_error(self, "no exhibit named \"%s\"", show);
    for (int i = 0; i < corvakit_exhibit_count(); ++i)
      if (corvakit_exhibit_at(i) == e) g.chosen = i;
  }
  char why[256] = "";
  bool made;
  if (g.snapshot) {
    made = corva_window_create_offscreen(&g.window, (int)width, (int)height, 1.0f, why, sizeof why);
  } else {
    const CorvaWindowPlacement place{0, 0, (int32_t)width, (int32_t)height, false, false};
    made = corva_window_create(&g.window, "corvakit gallery", &place, 640, 400, true);
    // The windowed call isn't given the buffer for a reason, as the offscreen one is, so the text
    // is filled in here for the shared error below.
    if (!made) snprintf(why, sizeof why, "no window could be opened on the display");
  }
  if (!made) return corvakit_fail("gallery", "%s", why);
  g.draw = corva_draw_create(g.window.device, kCorvaPixelBGRA);
  if (!g.draw) {
    corva_window_destroy(&g.window);
    return corvakit_fail("gallery", "no GPU drawer");
  }
  corva_glyphs_font_dir(corvakit_fonts_dir());
  g.glyphs = corva_glyphs_create(g.draw);
  corva_window_style_default(&g.style);
  corva_window_set_strip(&g.window, kStrip);
  g.host.window = &g.window;
  g.host.draw = g.draw;
  g.host.glyphs = g.glyphs;
  g.host.snapshot = g.snapshot;
  // Set before any exhibit is made or given a path, since those calls can read the time before a
  // frame has been drawn.
  g.host.now = mono_now();
  g.host.pointer_x = g.host.pointer_y = -1;
  // Has to come before ensure_made and open_path, which index these vectors without a check.
  g.states.assign((size_t)corvakit_exhibit_count(), nullptr);
  g.status.assign(g.states.size(), std::string());
  g.status_error.assign(g.states.size(), 0);
  ensure_made(g);
  for (const char* p : paths) open_path(g, p);

  int status = 0;
  if (g.snapshot) {
    for (int64_t i = 0; i < frames; ++i) draw_frame(g);
    const int rc = corva_window_snapshot(&g.window, snapshot);
    if (rc != kCorvaSnapshotWritten) status = corvakit_fail("gallery", "could not write the snapshot %s", snapshot);
    const std::string& line = g.status[(size_t)g.chosen];
    if (!line.empty()) printf("%s\n", line.c_str());
    // An exhibit's error turns into exit code 1, so a script can notice that a file didn't open
    // although the picture was written. A failed write keeps its own code.
    if (g.status_error[(size_t)g.chosen] && status == 0) status = 1;
  } else {
    corva_window_set_drops(&g.window, true);
    corva_window_live(&g.window, live, &g);
    while (!g.done) corva_window_pump(&g.window, 0.5);
    // Takes the callback away before teardown, so that nothing calls `live` on a gallery whose
    // exhibits are gone.
    corva_window_live(&g.window, nullptr, nullptr);
  }
  teardown(g);
  return status;
}

}  // namespace

void corvakit_exhibit_add(const CorvakitExhibit* exhibit) {
  // Keeps the list sorted by order and then by name, with an exact tie going after the one already
  // there. Only the pointer is stored, so the exhibit has to live as long as the program uses the
  // list.
  auto& list = exhibits();
  auto before = [&](const CorvakitExhibit* a, const CorvakitExhibit* b) {
    return a->order != b->order ? a->order < b->order : strcmp(a->name, b->name) < 0;
  };
  list.insert(std::upper_bound(list.begin(), list.end(), exhibit, before), exhibit);
}

int corvakit_exhibit_count() { return (int)exhibits().size(); }

const CorvakitExhibit* corvakit_exhibit_at(int index) {
  // Null for an index out of range, which callers use as the sign that there is no exhibit to
  // call.
  if (index < 0 || index >= corvakit_exhibit_count()) return nullptr;
  return exhibits()[(size_t)index];
}

const CorvakitExhibit* corvakit_exhibit_find(const char* name) {
  if (!name) return nullptr;
  // Compares whole names without regard to case, so "--show collections" finds "COLLECTIONS". If
  // two names match, the first in list order wins.
  for (const CorvakitExhibit* e : exhibits())
    if (strcasecmp(e->name, name) == 0) return e;
  return nullptr;
}
