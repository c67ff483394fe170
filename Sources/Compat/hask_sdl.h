// hask_sdl: the SDL2-style layer through which the recorder core reads its input and runs its
// threads: the event record and its pushed-event ring, conversion of kit events, key names, the
// keyboard state, ticks, threads and mutexes. Events, keys and mouse: main thread only, no locks.
// Threads and mutexes: any thread. Owns the pushed ring, the key state and the tick origin.
// The window half (the kit window's ring, window and display queries, clipboard) joins it once
// the kit window exists; until then the queue holds pushed events only.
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
  uint8_t reserved[16];
};

struct SDL_Window;  // the native window (opaque); the main window's ID is 1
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
// 1 when queued, -1 for null or a full queue. A kit part of type 0 is made from the SDL fields.
int SDL_PushEvent(SDL_Event* event);
int SDL_WaitEventTimeout(SDL_Event* event, int timeout_ms);  // 0 at once
const uint8_t* SDL_GetKeyboardState(int* out_count);
uint16_t SDL_GetModState(void);
int32_t SDL_GetKeyFromName(const char* name);
int32_t SDL_GetScancodeFromKey(int32_t keycode);
// The SDL2 keycode of a kit key code (0 for 71 and unknown codes); exposed for the window half.
int32_t hask_sdl_keycode_of(int32_t kit_key);

// ---------------------------------------------------------------------------------------------
// [SECTION] Mouse (main thread; without a window: no buttons, position -1, no focus)
// ---------------------------------------------------------------------------------------------

uint32_t SDL_GetMouseState(int* out_x, int* out_y);
SDL_Window* SDL_GetMouseFocus(void);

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
