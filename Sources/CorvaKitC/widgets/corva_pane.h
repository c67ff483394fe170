// corva_pane: floating panels over the main view (title bar, pop-out and close buttons, the
// application's contents through a draw and an event callback), faded in and out with the dissolve,
// and movable into an undecorated window of their own (popping out) and back (docking). Main thread
// only. A pane owns its offscreen target, its pop-out window (a second GLFW window whose GL context
// shares the main window's objects), that window's drawer and its framebuffer.
#pragma once

#include <cstdint>

#include "corva_draw.h"
#include "corva_event.h"

struct CorvaPane;
struct CorvaPaneView;  // the pop-out window's input and frame state (corva_pane_window.cpp)

constexpr float kCorvaPaneBar = 22;      // title bar height, points; also each button's side
constexpr float kCorvaPaneInset = 12;    // content inset on the left, right and bottom (and below the bar)
constexpr int kCorvaPaneMinW = 160;      // smallest pop-out window, points
constexpr int kCorvaPaneMinH = 62;
constexpr float kCorvaPaneKeep = 48;     // points of a docked pane kept inside the window across
constexpr double kCorvaPaneFadeOut = 0.24;  // seconds a closing pane dissolves out

// Change bits of `news`.
constexpr uint32_t kCorvaPaneNewsClicked = 1;  // the pop-out window was clicked
constexpr uint32_t kCorvaPaneNewsPlace = 2;    // the placement changed

// Colours, each straight red, green, blue, alpha 0..1.
struct CorvaPaneStyle {
  float body[4];      // the pane's ground
  float bar[4];       // the title bar's ground
  float title[4];     // the title text
  float icon[4];      // the pop-out and close icons
  float icon_hot[4];  // an icon under the pointer
  float ground[4];    // a popped-out pane's window background and frame clear colour
};

// Draw callback: drawer, pane, user, content rect (x, y, w, h in the coordinates of `rect`).
typedef void (*CorvaPaneDrawFn)(CorvaDraw* draw, CorvaPane* pane, void* user, float x, float y, float w, float h);
// Event callback: pane, kit event, user, pointer position (coordinates of `rect`), time. The result
// is not used.
typedef bool (*CorvaPaneEventFn)(CorvaPane* pane, const CorvaEvent* ev, void* user, float x, float y, double now);

struct CorvaPane {
  char title[24];        // NUL-terminated, at most 23 bytes
  float rect[4];         // points: main-window coordinates while docked; (0, 0, content size) popped out
  bool open;
  double t_open;         // caller's clock, seconds; -1e9 at init
  double t_close;        // -1e9 at init
  bool dragging;         // the title bar is being dragged
  // Buttons (bit 1 << kit button) pressed in the content and not yet released: while one is held
  // the content gets every move and its release wherever they land, outside the pane or the
  // window too, as a window gets its own press's release.
  uint8_t content_held;
  float grab[2];         // pointer minus the rect's corner when the drag started
  float pointer[2];      // the last pointer position given to the pane
  int32_t hover;         // 0 none, 1 pop-out button, 2 close button
  CorvaPaneDrawFn draw_fn;
  CorvaPaneEventFn event_fn;
  void* user;
  CorvaPaneStyle style;
  CorvaTarget target;    // the dissolve's offscreen target, owned
  int32_t level;         // dissolve level of the current frame, 0..12
  float home[2];         // docked position to return to
  bool detached;         // popped out: the window exists exactly while this is set
  void* window;          // the pop-out GLFWwindow
  CorvaPaneView* view;   // its input and frame state, owned
  CorvaDraw* wdraw;      // the pop-out window's drawer, owned
  void* device;          // the main drawer's device: names the window whose GL objects a pop-out shares
  float scale;           // pixels per point of the pop-out window; 1 at init
  int32_t gen;           // counts pop-outs and docks
  int32_t win_frame[4];  // pop-out window frame (x, y top-down screen points, w, h); w 0: none
  double now;            // time of the latest frame or event
  uint32_t news;         // kCorvaPaneNews* bits
  // A pop-out window closed from inside one of its own callbacks is hidden at once and destroyed at
  // the next frame, pop-out or release: GLFW must not lose a window while it is calling it.
  void* retired_window;
  CorvaPaneView* retired_view;
};

// The saved placement: docked position, open, popped out, window frame (as win_frame).
struct CorvaPanePlace {
  float x, y;
  uint8_t open;
  uint8_t detached;
  int32_t wx, wy, ww, wh;
};

void corva_pane_style_default(CorvaPaneStyle* style);
// Zeroes the pane; the title (null: empty) is cut to 23 bytes at a character boundary.
void corva_pane_init(CorvaPane* pane, const char* title, CorvaPaneDrawFn draw_fn, CorvaPaneEventFn event_fn,
                     void* user, float x, float y, float w, float h);
void corva_pane_set_style(CorvaPane* pane, const CorvaPaneStyle* style);  // null: the default

void corva_pane_open(CorvaPane* pane, double now);
void corva_pane_close(CorvaPane* pane, double now);
void corva_pane_toggle(CorvaPane* pane, double now);
bool corva_pane_is_open(const CorvaPane* pane);
// True while open; false popped out and closed; else for less than 0.24 s after closing.
bool corva_pane_is_visible(const CorvaPane* pane, double now);
bool corva_pane_is_detached(const CorvaPane* pane);
// The content rect (x, y, w, h) into `out`: the rect inset by 12, and by 22 + 12 at the top.
void corva_pane_content(const CorvaPane* pane, float* out);
// Open, docked and the point (main-window points) in the rect, left and top edges inclusive.
bool corva_pane_hit(const CorvaPane* pane, float x, float y);

// A kit event of the main window (pixels; `scale` pixels a point, 1 when not above 0) for a docked
// pane. True when the pane took it.
bool corva_pane_event(CorvaPane* pane, const CorvaEvent* ev, float scale, double now);

// Once per frame for every pane. Docked: drawn with the main drawer (inside its open pass, at the
// origin (0, 0)) through the pane's target, dissolved, at its place; `win_w`, `win_h` are the main
// window's content in points. Popped out: drawn into its own window, whose GL context is made
// current for that and the main window's made current again after.
void corva_pane_frame(CorvaPane* pane, CorvaDraw* draw, bool instant, float win_w, float win_h, double now);

// Moves the pane into a window of its own (opening it first); true when it is popped out after the
// call. False, leaving the pane docked and open with nothing made, when there is no on-screen main
// window whose GL objects the new window can share, or the window, its context or drawer can't be
// made.
bool corva_pane_pop_out(CorvaPane* pane, double now);
// Back into the main window at `home`, remembering the window's frame.
void corva_pane_dock(CorvaPane* pane, double now);

void corva_pane_place(CorvaPanePlace* out, const CorvaPane* pane);
// Docks, applies the saved placement, shows an open pane at once, and pops it out when saved so.
void corva_pane_restore(CorvaPane* pane, double now, const CorvaPanePlace* place);
// Teardown: closes the pop-out window, frees the target, forgets the device. Panes are released
// before the main window is destroyed (ending GLFW ends every window of the process).
void corva_pane_release(CorvaPane* pane);

CorvaDraw* corva_pane_draw(const CorvaPane* pane);  // the pop-out drawer, else null
int32_t corva_pane_draw_gen(const CorvaPane* pane);
uint32_t corva_pane_take_news(CorvaPane* pane);

// --- for the pane's own files and its tests --------------------------------------------------

// The hit logic shared by docked and popped-out input: (x, y) in the coordinates of `rect`.
bool corva__pane_pointer(CorvaPane* pane, const CorvaEvent* ev, float x, float y, double now);
// Dissolve level of a frame (Drawing: open, closing, instant).
int corva__pane_level(const CorvaPane* pane, bool instant, double now);
// A pop-out edge resize: the frame (x, y, w, h; top-down screen points) that follows a pointer
// moved by (dx, dy) from where the resize of `edges` (1 left, 2 right, 4 top, 8 bottom) began on
// `start`; never below the minimum size, the opposite edge holding still.
void corva__pane_resize(const int32_t start[4], int edges, double dx, double dy, int32_t out[4]);
// Edge bits of a point of a pop-out window `w` × `h` points (6-point margins).
int corva__pane_edges(float x, float y, float w, float h);
// Where a pop-out window of w × h opens: the remembered frame (may be null) when, inset by 24 on
// every side, it still meets one of the work areas (x, y, w, h top-down, the primary first);
// otherwise centred on the first area. False without an area.
bool corva__pane_choose_frame(const int32_t* remembered, int w, int h, const float (*areas)[4], int n_areas,
                              int32_t out[4]);
