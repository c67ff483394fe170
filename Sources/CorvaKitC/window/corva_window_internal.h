// corva_window_internal: what the window's own files (corva_window*.cpp, corva_clipboard.cpp,
// corva_pointer.cpp, the pop-out windows of corva_pane_window.cpp) and their tests share: the impl
// record behind CorvaWindow, the GLFW library's lifetime, the input translation the GLFW callbacks
// use, and the placement geometry. Main thread only. The impl owns the GL context (GLFW's on
// screen, EGL's offscreen) and the frame's framebuffer object.
#pragma once

#include <cstdint>

#include "corva_gpu.h"
#include "corva_window.h"

struct GLFWwindow;
struct _XDisplay;

// GLFW's native X11 accessors, declared here because their own header also pulls in the RandR
// extension's headers, which the kit does not use.
extern "C" _XDisplay* glfwGetX11Display(void);
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

struct CorvaWindowImpl {
  CorvaGpu gpu;        // the offscreen record's EGL context; zeroed on screen
  CorvaGpuFbo frame;   // every frame is drawn here top-down; on screen re-made on a size change
  bool pending;        // a frame was begun and not yet presented
  bool drawn;          // a frame was presented since the target was made (on screen)
  GLFWwindow* glfw;    // null offscreen
  unsigned long xwin;  // the X11 window id
  double last_frame;   // monotonic seconds of the last frame callback
  bool kick;           // one frame is owed before the first show
  // A rest the application asked for (corva_window_rest): no display frame is due before
  // rest_until unless window-system input or one of the rest's descriptors wakes the loop first.
  double rest_until;
  int rest_fds[kCorvaWindowRestFds];
  int rest_fd_count;
  // What the X server last said of the window, kept while nothing could have changed it: an
  // epoch that moves on when the pump reads X events or a request not the kit's own queries (or
  // its swaps) went out; each answer is kept with the epoch it was asked in.
  uint64_t x_events;          // pump turns that read X events
  uint64_t x_events_seen;     // ... as the epoch last saw them
  unsigned long x_serial;     // the connection's next request after the kit's own last queries
  uint64_t x_epoch;
  uint64_t measured_epoch;    // the sizes, focus and iconified state below
  int ww, wh, fw, fh;
  int wx, wy;                 // the window's position as GLFW gives it
  bool focused, iconified;
  uint64_t pointer_epoch;     // the pointer query below
  bool pointer_over;
  double pointer_x, pointer_y;
  // Input state the GLFW callbacks keep between events.
  uint32_t mods;        // kit modifier bits held now
  int held;             // GLFW mouse buttons held, one bit each
  double cur_x, cur_y;  // pointer in points as the last pointer event gave it
  bool have_cur;        // cur_x, cur_y hold a position
  int text_slot;        // ring slot of the key press a following character belongs to; -1 none
  int click_button;     // last press: kit button, time, place (pixels), count
  double click_time;
  float click_x, click_y;
  int click_count;
  double click_interval;  // seconds between presses of a double click
  // Moving the window by its strip ourselves, when no window manager takes the move.
  bool moving;
  int move_root_x, move_root_y;  // pointer on the root when the move began
  int move_win_x, move_win_y;    // window position then
  bool swallow_release;          // the strip took the press: its release reaches nobody
};

// --- GLFW and the frame (corva_window.cpp) ---------------------------------------------------

// Monotonic seconds.
double corva__window_now();
// The on-screen window of the process (the kit has one), or null: the clipboard and pointer
// modules act on it.
GLFWwindow* corva__window_glfw();
// The epoch of what the X server says of the window (see CorvaWindowImpl::x_epoch), moved on
// when something could have changed it since the kit last asked; then, after the kit's own
// queries, corva__window_x_asked keeps those from counting as a change.
uint64_t corva__window_x_epoch(CorvaWindowImpl* impl);
void corva__window_x_asked(CorvaWindowImpl* impl);
// Writes a framebuffer object as an opaque 8-bit RGB PNG: kCorvaSnapshotWritten or
// kCorvaSnapshotFailed.
int corva__window_write_fbo(const CorvaGpuFbo* fbo, const char* path);
// Writes the on-screen window's back buffer of w x h pixels as a PNG, top row first; a
// CorvaSnapshotResult. The window's context is current.
int corva__window_write_screen(int w, int h, const char* path);

// --- input (corva_window_events.cpp) -----------------------------------------------------------

// Installs the GLFW callbacks that turn the window's input into ring events.
void corva__window_events_attach(CorvaWindow* win);
// The kit key code of a GLFW key: named keys and the keypad by key, letters, digits and
// punctuation by the key's name in the current layout (`name` may be null), else by the key.
int32_t corva__window_key_of(int glfw_key, const char* name);
// Kit modifier bits of GLFW modifier bits (Ctrl is command, Super is control).
uint32_t corva__window_mods_of(int glfw_mods);
// Whether a key is one of the eight modifier keys.
bool corva__window_is_modifier(int glfw_key);
// Whether a character the window system gives is text: no control characters, no DEL, none of the
// function-key characters.
bool corva__window_is_text(unsigned int cp);
// The slot a press of `button` at (x, y) pixels, time t, gets as its click count.
int corva__window_click_count(CorvaWindowImpl* impl, int button, float x, float y, double t);

// --- placement (corva_window_place.cpp) -------------------------------------------------------

// A screen's work area in placement coordinates (lower-left origin, y up, points).
struct CorvaScreenArea {
  float x, y, w, h;
};
// Whether a placement lies well enough on one of `n` work areas.
bool corva__place_fits(const CorvaWindowPlacement* p, const CorvaScreenArea* areas, int n);
// The work areas of the screens, in placement coordinates (at most `cap`); 0 without GLFW.
int corva__screen_areas(CorvaScreenArea* out, int cap);
// The window's frame as a placement (rounded; valid when w and h are above 0).
CorvaWindowPlacement corva__window_frame(const CorvaWindow* win);
// Sets the window's frame from placement coordinates.
void corva__window_set_frame(CorvaWindow* win, int x, int y, int w, int h);
// The work area that holds the window's centre (else the first), placement coordinates.
CorvaScreenArea corva__window_screen_area(const CorvaWindow* win);
// Keeps the normal frame after a move or resize (clears a maximise the frame no longer matches).
void corva__window_remember(CorvaWindow* win);
// A left press at (x, y) points: true when the title strip took it (drag or double-click).
bool corva__window_strip_press(CorvaWindow* win, float x, float y, int clicks);
// Moves the window while a drag of our own is held; false when none is.
bool corva__window_strip_drag(CorvaWindow* win);

// --- pointer (corva_pointer.cpp) ----------------------------------------------------------------

// Applies the kit's cursor shape and hiding to a newly made window.
void corva__pointer_attach(GLFWwindow* window);
// Drops the cursors before GLFW ends (it frees them itself).
void corva__pointer_detach();
