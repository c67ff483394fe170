// hask_sdl: the SDL2-style layer through which the recorder core reads its input, manages its
// window and runs its threads: the event record, its pushed-event ring and the kit window's ring
// behind it, conversion of kit events, key names, the keyboard and mouse state, window and display
// queries, the clipboard, ticks, threads and mutexes. Events, keys, mouse, windows and clipboard:
// main thread only, no locks. Threads and mutexes: any thread. Owns the pushed ring, the key
// state, the pointer cache and the tick origin; the attached kit window stays its owner's.
// Until hask_sdl_attach (never, headless) the queue holds pushed events only and the window and
// mouse queries answer with neutral values, without touching the window system.
#pragma once

#include <cstdint>

#include "corva_event.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Codes
// [SECTION] Records
// [SECTION] Events and keys
// [SECTION] Mouse
// [SECTION] Windows and displays
// [SECTION] Clipboard
// [SECTION] Threads, mutexes and ticks

// ---------------------------------------------------------------------------------------------
// [SECTION] Codes
// ---------------------------------------------------------------------------------------------

enum : uint32_t {
  SDL_FIRSTEVENT = 0,
  SDL_WINDOWEVENT = 512,
  SDL_KEYDOWN = 768,
  SDL_KEYUP = 769,
  SDL_TEXTINPUT = 771,
  SDL_MOUSEMOTION = 1024,
  SDL_MOUSEBUTTONDOWN = 1025,
  SDL_MOUSEBUTTONUP = 1026,
  SDL_MOUSEWHEEL = 1027,
  SDL_DROPFILE = 4096,
};

enum : uint8_t {
  SDL_WINDOWEVENT_ENTER = 10,
  SDL_WINDOWEVENT_LEAVE = 11,
  SDL_WINDOWEVENT_FOCUS_GAINED = 12,
  SDL_WINDOWEVENT_FOCUS_LOST = 13,
};

enum : int32_t {
  SDLK_UNKNOWN = 0,
  SDLK_BACKSPACE = 8,
  SDLK_TAB = 9,
  SDLK_RETURN = 13,
  SDLK_ESCAPE = 27,
  SDLK_SPACE = 32,
  SDLK_BACKQUOTE = 96,
  SDLK_DELETE = 127,
  SDLK_F1 = 0x4000003A,
  SDLK_F2 = 0x4000003B,
  SDLK_F5 = 0x4000003E,
  SDLK_F12 = 0x40000045,
  SDLK_HOME = 0x4000004A,
  SDLK_PAGEUP = 0x4000004B,
  SDLK_END = 0x4000004D,
  SDLK_PAGEDOWN = 0x4000004E,
  SDLK_RIGHT = 0x4000004F,
  SDLK_LEFT = 0x40000050,
  SDLK_DOWN = 0x40000051,
  SDLK_UP = 0x40000052,
  SDLK_KP_ENTER = 0x40000058,
};

enum : int32_t { SDL_SCANCODE_UNKNOWN = 0, SDL_SCANCODE_G = 10 };

enum : uint16_t {
  KMOD_NONE = 0,
  KMOD_LSHIFT = 0x0001,
  KMOD_RSHIFT = 0x0002,
  KMOD_LCTRL = 0x0040,
  KMOD_RCTRL = 0x0080,
  KMOD_LALT = 0x0100,
  KMOD_RALT = 0x0200,
};

enum : uint32_t {
  SDL_WINDOW_FULLSCREEN = 0x00000001,
  SDL_WINDOW_SHOWN = 0x00000004,
  SDL_WINDOW_HIDDEN = 0x00000008,
  SDL_WINDOW_MINIMIZED = 0x00000040,
  SDL_WINDOW_MAXIMIZED = 0x00000080,
  SDL_WINDOW_INPUT_FOCUS = 0x00000200,
  SDL_WINDOW_FULLSCREEN_DESKTOP = 0x00001001,
};

enum : uint8_t { SDL_BUTTON_LEFT = 1, SDL_BUTTON_MIDDLE = 2, SDL_BUTTON_RIGHT = 3 };
enum : uint32_t { SDL_BUTTON_LMASK = 1, SDL_BUTTON_RMASK = 4 };

constexpr int kHaskSdlKeyStates = 512;
constexpr int kHaskSdlPushSlots = 64;  // one slot always stays empty: 63 pushed events fit

// ---------------------------------------------------------------------------------------------
// [SECTION] Records (SDL2's layouts for the sub-records the core reads)
// ---------------------------------------------------------------------------------------------

struct SDL_Keysym {
  int32_t scancode;
  int32_t sym;
  uint16_t mod;
  uint32_t unused;
};

struct SDL_KeyboardEvent {
  uint32_t type, timestamp, windowID;
  uint8_t state, repeat, padding2, padding3;
  SDL_Keysym keysym;
};

struct SDL_MouseButtonEvent {
  uint32_t type, timestamp, windowID, which;
  uint8_t button, state, clicks, padding1;
  int32_t x, y;
};

struct SDL_MouseMotionEvent {
  uint32_t type, timestamp, windowID, which, state;
  int32_t x, y, xrel, yrel;
};

struct SDL_MouseWheelEvent {
  uint32_t type, timestamp, windowID, which;
  int32_t x, y;
  uint32_t direction;
  float preciseX, preciseY;
};

struct SDL_TextInputEvent {
  uint32_t type, timestamp, windowID;
  char text[32];
};

struct SDL_TextEditingEvent {
  uint32_t type, timestamp, windowID;
  char text[32];
  int32_t start, length;
};

struct SDL_WindowEvent {
  uint32_t type, timestamp, windowID;
  uint8_t event, padding1, padding2, padding3;
  int32_t data1, data2;
};

// A file dropped on the window: one event a file, `file` the receiver's to SDL_free.
struct SDL_DropEvent {
  uint32_t type, timestamp;
  char* file;
  uint32_t windowID;
};

// One record, not a union: the kit event it came from (in points and in pixels) and the SDL2
// sub-record of its kind. Every field a conversion does not fill is zero.
struct SDL_Event {
  uint32_t type;
  CorvaEvent kit;     // position in window points
  CorvaEvent kit_px;  // position in pixels
  SDL_KeyboardEvent key;
  SDL_MouseButtonEvent button;
  SDL_MouseMotionEvent motion;
  SDL_MouseWheelEvent wheel;
  SDL_TextInputEvent text;
  SDL_TextEditingEvent edit;  // never filled
  SDL_WindowEvent window;
  SDL_DropEvent drop;
  uint8_t reserved[16];
};

struct SDL_Window;  // the native window (opaque); the main window's ID is 1
struct CorvaWindow;

// SDL2's published layout; the renderer's rectangles are these too.
struct SDL_Rect {
  int32_t x, y, w, h;
};
struct SDL_Thread;
struct SDL_mutex;
typedef int (*SDL_ThreadFunction)(void* data);

// ---------------------------------------------------------------------------------------------
// [SECTION] Events and keys (main thread)
// ---------------------------------------------------------------------------------------------

// Converts a kit event (pixels) with the window scale s (1 when not above 0).
void hask_sdl_from_corva(const CorvaEvent* kit, SDL_Event* out, float scale);
// 1 and the next event, or 0 when none is pending.
int SDL_PollEvent(SDL_Event* event);
// 1 when queued, -1 for null or a full queue. A kit part of type 0 is made from the SDL fields
// (a key press with the text the window would give it).
int SDL_PushEvent(SDL_Event* event);
// How many more events SDL_PushEvent takes now.
int32_t hask_sdl_push_room(void);
int SDL_WaitEventTimeout(SDL_Event* event, int timeout_ms);  // 0 at once
const uint8_t* SDL_GetKeyboardState(int* out_count);
uint16_t SDL_GetModState(void);
int32_t SDL_GetKeyFromName(const char* name);
int32_t SDL_GetScancodeFromKey(int32_t keycode);
// The SDL2 keycode of a kit key code (0 for 71 and unknown codes; a key event of code 71 named "F12"
// converts to SDLK_F12); exposed for the window half.
int32_t hask_sdl_keycode_of(int32_t kit_key);

// ---------------------------------------------------------------------------------------------
// [SECTION] Mouse (main thread; without a window: no buttons, position -1, no focus)
// ---------------------------------------------------------------------------------------------

// The button mask (left 1, right 4) and the pointer in window points, floored; -1, -1 without a
// window. The position is read from the window at most once a millisecond.
uint32_t SDL_GetMouseState(int* out_x, int* out_y);
// The mask and the pointer in top-down screen points.
uint32_t SDL_GetGlobalMouseState(int* out_x, int* out_y);
// The main window while the pointer is over it and it is the frontmost window there, else null.
SDL_Window* SDL_GetMouseFocus(void);

// ---------------------------------------------------------------------------------------------
// [SECTION] Windows and displays (main thread)
// ---------------------------------------------------------------------------------------------
// The main window answers from the kit window record; any other window handle is a GLFW window
// and answers from the window system. Screen positions are top-down points from the first
// screen's top-left corner. A null handle gives 0 (or 0, 0) and changes nothing.

// Remembers the kit window and its native window (the main window, ID 1); null detaches.
void hask_sdl_attach(CorvaWindow* window, SDL_Window* native_window);
// Opens the window system for the display queries before the main window exists (window mode's
// start-up places the window with them). False without a display.
bool hask_sdl_video_init(void);
uint32_t SDL_GetWindowID(SDL_Window* window);
uint32_t SDL_GetWindowFlags(SDL_Window* window);
void SDL_GetWindowSize(SDL_Window* window, int* out_w, int* out_h);
// Resizes keeping the top-left corner; the main window measures itself again.
void SDL_SetWindowSize(SDL_Window* window, int w, int h);
void SDL_GetWindowPosition(SDL_Window* window, int* out_x, int* out_y);
void SDL_SetWindowPosition(SDL_Window* window, int x, int y);
void SDL_SetWindowMinimumSize(SDL_Window* window, int w, int h);
// A title that is not valid UTF-8 shows "hask CORVA".
void SDL_SetWindowTitle(SDL_Window* window, const char* title);
void SDL_ShowWindow(SDL_Window* window);
void SDL_DestroyWindow(SDL_Window* window);  // nothing: the kit window goes at teardown
// The index of the screen holding the window's centre; 0 when unknown.
int SDL_GetWindowDisplayIndex(SDL_Window* window);
int SDL_GetNumVideoDisplays(void);  // 0 before the window system is open
// 0 and the screen's whole frame, or -1 for a null rect or no screen (an index out of range
// counts as 0).
int SDL_GetDisplayBounds(int index, SDL_Rect* rect);
// 0 and the part of the screen that windows may use (the work area, without panels), or -1.
int SDL_GetDisplayUsableBounds(int index, SDL_Rect* rect);

// ---------------------------------------------------------------------------------------------
// [SECTION] Clipboard (main thread)
// ---------------------------------------------------------------------------------------------

// Puts plain text on the clipboard (null or text that is not UTF-8 puts an empty text): 0, or -1
// when the clipboard can't be reached.
int SDL_SetClipboardText(const char* text);
// A newly allocated copy of the clipboard's text, an empty one when there is none; free it with
// SDL_free (null only when memory runs out).
char* SDL_GetClipboardText(void);
void SDL_free(void* mem);

// ---------------------------------------------------------------------------------------------
// [SECTION] Threads, mutexes and ticks (threads and mutexes: any thread)
// ---------------------------------------------------------------------------------------------

SDL_Thread* SDL_CreateThread(SDL_ThreadFunction fn, const char* name, void* data);
void SDL_WaitThread(SDL_Thread* thread, int* out_status);
void SDL_DetachThread(SDL_Thread* thread);
SDL_mutex* SDL_CreateMutex(void);
int SDL_LockMutex(SDL_mutex* mutex);
int SDL_UnlockMutex(SDL_mutex* mutex);
void SDL_DestroyMutex(SDL_mutex* mutex);
// Milliseconds on the monotonic clock; the first call of either returns 1000.
uint32_t SDL_GetTicks(void);
uint64_t SDL_GetTicks64(void);
