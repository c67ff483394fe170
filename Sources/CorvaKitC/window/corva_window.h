// corva_window: an application's main window and its frame loop (GLFW on X11, an undecorated
// window whose whole content is drawn by the kit), its ring of input events, files dragged in and
// out, the kit's own chrome and placement; or, in place of a window, an offscreen frame of a fixed
// size that snapshot mode draws into and writes as a PNG file. Main thread only, but for the stall
// watchdog's frame counter. The record belongs to the caller; the GPU and window-system objects
// to its impl.
//
// Units: points are the window system's logical units (pixels / scale); pixels are the frame's;
// positions are top-down from the content's top-left corner unless a comment says otherwise.
#pragma once

#include <cstdint>

#include "corva_chrome.h"
#include "corva_event.h"

struct CorvaDraw;
struct CorvaStall;
struct CorvaWindowImpl;
struct CorvaWindowDrops;

constexpr int kCorvaWindowEvents = 256;  // ring slots (255 unread at most)
constexpr int kCorvaWindowNoDrag = 24;

// A placement as saved between runs: the frame's lower-left corner in screen points with the
// origin at the lower-left of the first screen and y growing upward; the frame's size in points.
struct CorvaWindowPlacement {
  int32_t x, y, w, h;
  bool maximised;
  bool valid;
};

// Colours of the window's outline and chrome, each straight red, green, blue, alpha 0..1.
struct CorvaWindowStyle {
  float frame_dim[4];  // outline of an unfocused window
  float frame_lit[4];  // outline of a focused window
  float icon[4];       // chrome icon at rest
  float icon_hot[4];   // chrome icon on a button hovered more than half
  float hover[4];      // chrome button background at full hover
  float close_hover[4];
  float button[4];     // the colour a button's background fades from
  float icon_warm[4];  // chrome icon on a button hovered up to half
};

struct CorvaWindow {
  void* native_window;  // the GLFWwindow; null offscreen
  void* x_window;       // its X11 window id (as a pointer-sized value); null offscreen
  void* device;         // what the application makes its drawer on (corva_draw_create)
  CorvaWindowImpl* impl;  // null until created and after destroy
  float scale;            // backing pixels per point; 1 at creation, never 0 or less afterwards
  int32_t px_w, px_h;     // frame target in pixels
  float pt_w, pt_h;       // content in points
  bool shown;             // shown once (first show or raise); set from the start offscreen
  bool key;               // the window has the input focus; set from the start offscreen
  bool minimised;
  bool maximised;         // the kit's own maximise (the window fills its screen's work area)
  bool fullscreen;
  bool close_requested;   // the user asked to close; the application reads and clears it
  bool exposed;           // the window's picture was lost (shown, uncovered): the application reads and clears it
  bool hidden;            // hidden by corva_window_hide
  bool placement_changed; // set by every move, resize, maximise, restore, minimise; never cleared
  bool vsync;
  float strip_h;          // height of the top strip that drags the window; 0: no strip
  float chrome_top;       // top of the chrome buttons, 11
  float no_drag[kCorvaWindowNoDrag][4];  // parts of the strip that do not drag (x, y, w, h)
  int32_t no_drag_count;
  bool (*hit_control)(void* user, float x, float y);  // a point of the strip is an app control
  void* hit_user;
  float min_rect[4], max_rect[4], close_rect[4];  // the chrome's button rects, refreshed by measure
  CorvaChrome chrome;
  int32_t chrome_hot;   // button under the pointer at the last chrome draw: 0 none, 1..3
  bool chrome_instant;  // hover levels jump to their target
  void (*live_fn)(void* user);  // the frame callback
  void* live_user;
  bool in_tick;
  float focus;  // 0..1, outline from dim to lit; written by the application every frame
  CorvaWindowPlacement start_place;   // asked for at creation
  CorvaWindowPlacement normal_place;  // last frame in the normal state
  CorvaEvent events[kCorvaWindowEvents];
  int32_t ev_read, ev_write;
  CorvaStall* stall;
  CorvaWindowDrops* drops;  // made on first use, released by destroy
};

// --- window and frame loop ------------------------------------------------------------------------

// Creates the window (off screen until corva_window_show): title (UTF-8, may be null), a saved
// placement (may be null), minimum content size in points (below 1: 320 × 240), vsync. False, with
// no impl left, when running headless, without an X display, or when the window or its GL 3.3
// context can't be made. False, leaving the record as it is, while another window exists (GLFW
// serves one window a process).
bool corva_window_create(CorvaWindow* win, const char* title, const CorvaWindowPlacement* placement, int min_w,
                         int min_h, bool vsync);

// Makes an offscreen record of width × height points at `scale` pixels a point: its own GL
// context and a framebuffer of floor(width × scale + 0.5) × floor(height × scale + 0.5) pixels.
// False, with the record zeroed, when a size or the scale is not above 0 or the GPU objects
// can't be made (a text in `err`, which may be null, says which).
bool corva_window_create_offscreen(CorvaWindow* win, int width, int height, float scale, char* err = nullptr,
                                   unsigned long err_capacity = 0);

// First show: maximises first when the start placement asks for it, raises, focuses. Once.
void corva_window_show(CorvaWindow* win);
// Tears everything down (stall watchdog, drops, window, context); null is ignored. Drawers made
// on the record must be destroyed first (they live in its GL context).
void corva_window_destroy(CorvaWindow* win);

// Installs (or with null removes) the frame callback.
void corva_window_live(CorvaWindow* win, void (*fn)(void* user), void* user);
// One turn of the main loop, standing in for the window system's run loop and display link: waits
// at most `max_wait` seconds for window-system input (none when 0), turns what arrives into ring
// events, and runs the frame callback when a display frame is due (shown, not minimised, at most
// 60 a second by the monotonic clock; never inside a running callback). True when the callback ran.
bool corva_window_pump(CorvaWindow* win, double max_wait);
// Descriptors a rest can wake on, at most.
constexpr int kCorvaWindowRestFds = 6;
// Asks for no display frame for up to `seconds` (a settled picture has nothing to draw): the pump
// sleeps until then, or until window-system input arrives or one of `fds` (negative ones are
// skipped, at most kCorvaWindowRestFds) can be read, and then runs the frame at once. The rest
// ends at the next frame; 0 seconds ends it now.
void corva_window_rest(CorvaWindow* win, double seconds, const int* fds, int count);
// True while a rest is asked for and has not ended.
bool corva_window_resting(const CorvaWindow* win);

// Starts a frame: binds the drawer to the frame target (resized to the window's pixels), cleared to
// `clear_color`; counts the frame for the stall watchdog even when it fails. False (no frame this
// time) without an impl or drawer, or while minimised or zero-sized.
bool corva_window_frame_begin(CorvaWindow* win, CorvaDraw* draw, const float* clear_color);
// Sends the frame: on screen, swaps the back buffer it was drawn into onto the window; offscreen,
// waits until the GPU has finished it.
void corva_window_present(CorvaWindow* win);
// Refreshes scale, sizes, focus and state flags from the window system and lays out the chrome.
void corva_window_measure(CorvaWindow* win);
// The on-screen window's top-left corner in the window system's screen coordinates (X's, y down),
// asked again only when it could have moved. False (0, 0) offscreen or without a window.
bool corva_window_position(CorvaWindow* win, int* x, int* y);

// Snapshot results.
enum : int { kCorvaSnapshotWritten = 0, kCorvaSnapshotNothing = 1, kCorvaSnapshotFailed = 4 };
// Writes the last frame (offscreen, or the on-screen window's) as an opaque PNG at `path` (whole,
// under a temporary name, then renamed). A frame still pending is presented after it is read (on
// screen; offscreen, before). On screen the frame is read from the back buffer: a frame already
// shown is read where the driver left it, which the software renderer keeps; a caller that must
// have its frame on any driver takes the snapshot before presenting. kCorvaSnapshotNothing
// without a frame target, before an on-screen window drew a frame, or without a path;
// kCorvaSnapshotFailed when reading or writing failed.
int corva_window_snapshot(CorvaWindow* win, const char* path);

// The window's own reaction to an event taken from its ring (chrome presses and releases, focus,
// pointer left); true when the event was the window's.
bool corva_window_event(CorvaWindow* win, const CorvaEvent* ev);

void corva_window_set_vsync(CorvaWindow* win, bool on);
bool corva_window_touching(const CorvaWindow* win);  // always false
void corva_window_set_text_input(CorvaWindow* win, bool on);  // does nothing

// --- events (corva_window_events.cpp) ----------------------------------------------------------------

// Appends an event (a move right after an unread move with the same button and modifiers replaces
// it; a hover right after an unread hover replaces it; a full ring drops it).
void corva_window_push(CorvaWindow* win, const CorvaEvent* ev);
// Takes the oldest event (into `out` when not null); false when none.
bool corva_window_poll(CorvaWindow* win, CorvaEvent* out);
// The modifier bits (shift 1, control 2, option 4, command 8) held now; 0 without a window.
uint32_t corva_window_mods_now(const CorvaWindow* win);
// The text caret rect (points) for input methods; null clears it.
void corva_window_text_caret(const float* rect);
bool corva_window_text_caret_get(float* rect);

// --- placement, title strip, pointer (corva_window_place.cpp) ------------------------------------------

void corva_window_set_strip(CorvaWindow* win, float height);
void corva_window_set_hit_control(CorvaWindow* win, bool (*fn)(void* user, float x, float y), void* user);
int corva_window_no_drag(CorvaWindow* win, const float (*rects)[4], int count);
void corva_window_toggle_maximise(CorvaWindow* win);
bool corva_window_place_on_screen(const CorvaWindowPlacement* placement);
CorvaWindowPlacement corva_window_place(const CorvaWindow* win);
void corva_window_minimise(CorvaWindow* win);
void corva_window_hide(CorvaWindow* win);
void corva_window_raise(CorvaWindow* win);
// Pointer position in points, top-down (-1, -1 without a window); true when this window is the
// frontmost window under the pointer.
bool corva_window_pointer(CorvaWindow* win, float* x, float* y);

// --- chrome on the window (corva_chrome.cpp) ------------------------------------------------------------

void corva_window_style_default(CorvaWindowStyle* style);
bool corva_window_chrome_hit(const CorvaWindow* win, float x, float y);
// Outline, hover step, chrome_hot and buttons; pointer in points; dt seconds since the last frame.
void corva_window_draw_chrome(CorvaDraw* draw, CorvaWindow* win, const CorvaWindowStyle* style, float px, float py,
                              float dt);

// --- stall watchdog (corva_window_stall.cpp) -----------------------------------------------------------

// Starts a watchdog for the calling thread that reports when the window, on screen, makes no frame
// for `threshold` seconds (0.7 when not above 0), appending to the log at `path`. False for a null
// record, an offscreen one, one that already has a watchdog, or a log that can't be opened.
bool corva_window_stall_watch(CorvaWindow* win, const char* path, float threshold);
uint64_t corva_window_stalls(const CorvaWindow* win);

// --- files dragged in and out (corva_window_drop.cpp) ----------------------------------------------------

// The optional picture of a drag-out: w × h pixels, bytes B, G, R, A (straight), rows top-down;
// (hot_x, hot_y) is the point under the pointer.
struct CorvaDragImage {
  const uint8_t* pixels;
  int32_t w, h;
  int32_t hot_x, hot_y;
};

// Starts dragging files out of the window (`native` may be null: the application's window); 0
// when a drag session began, -1 when not (no existing path, a drag already running, no left
// button held).
int corva_drag_files_begin(void* native, const char* const* paths, int count, const CorvaDragImage* image);
bool corva_window_drag_files(CorvaWindow* win, const char* const* paths, int count);
bool corva_drag_busy();
int corva_drag_result();  // -1 running, 0 cancelled, 1 dropped
bool corva_drag_pointer_outside(void* native);
int corva_drag_files(void* native, const char* const* paths, int count);
void corva_drag_set_move(bool on);
void corva__drag_out_pretend(bool on);
// The family's loops folder, "<music>/PennFold/Loops" (the music folder of corva_user_dirs), made
// with its parents when missing; false (out empty) when it can't be made or its path does not fit.
bool corva_drag_loops_dir(char* out, int size);

bool corva_window_drop_over(CorvaWindow* win, int count, float x, float y);
bool corva_window_drop_files(CorvaWindow* win, const char* const* paths, int count, float x, float y);
void corva_window_drop_out(CorvaWindow* win);
void corva_window_set_drops(CorvaWindow* win, bool accept);
int corva_window_take_drops(CorvaWindow* win);
const char* corva_window_drop_path(CorvaWindow* win, int index);
bool corva_window_drop_hover(CorvaWindow* win, float* x, float* y);
