// hask_sdl: the SDL2-style events, keys, mouse, windows, displays, clipboard, threads, mutexes
// and ticks (see hask_sdl.h). Events, keys, mouse, windows and clipboard run on the main thread
// without locks; threads, mutexes and ticks may be used anywhere. Owns the pushed-event ring, the
// key state array, the wheel accumulators, the pointer cache and the tick origin.
#include "hask_sdl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <glib.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <strings.h>

#include "corva_clipboard.h"
#include "corva_window.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Module state
// [SECTION] Key table
// [SECTION] Conversion
// [SECTION] Queue
// [SECTION] Keys and mouse
// [SECTION] Windows and displays
// [SECTION] Clipboard
// [SECTION] Threads and mutexes
// [SECTION] Ticks

// ---------------------------------------------------------------------------------------------
// [SECTION] Module state
// ---------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kMainWindowId = 1;
constexpr float kPreciseStep = 12.0f;  // precise scroll units per wheel step
constexpr int32_t kKitKeyCount = 71;

SDL_Event g_push[kHaskSdlPushSlots];
int32_t g_ph = 0;  // head: next event to take
int32_t g_pt = 0;  // tail: next free slot
uint8_t g_keys[kHaskSdlKeyStates];
float g_wheel_acc_x = 0;
float g_wheel_acc_y = 0;

CorvaWindow* g_cw = nullptr;      // the attached kit window
SDL_Window* g_main = nullptr;     // its native window: the main window
bool g_video = false;             // the window system is open for display queries

// The pointer cache: read from the window at most once a millisecond, so a frame's receivers that
// each ask see the same position without a round trip to the window system each.
double g_ptr_time = -1;
float g_ptr_x = -1, g_ptr_y = -1;
bool g_ptr_inside = false;
constexpr double kPointerFreshSeconds = 0.001;

GLFWwindow* glfw_of(SDL_Window* window) { return reinterpret_cast<GLFWwindow*>(window); }

// Pixels per point of the main window (the main renderer draws at the same scale); 1 without one.
float render_scale() { return g_cw && g_cw->scale > 0 ? g_cw->scale : 1.0f; }

// Mouse buttons held, as the window system last reported them to the main window; none is known
// without a window.
uint32_t held_button_mask() {
  if (!g_cw || !g_main) return 0;
  uint32_t mask = 0;
  if (glfwGetMouseButton(glfw_of(g_main), GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS) mask |= SDL_BUTTON_LMASK;
  if (glfwGetMouseButton(glfw_of(g_main), GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS) mask |= SDL_BUTTON_RMASK;
  return mask;
}

int64_t mono_ns();

void refresh_pointer() {
  const double now = (double)mono_ns() / 1e9;
  if (g_ptr_time >= 0 && now - g_ptr_time <= kPointerFreshSeconds) return;
  g_ptr_time = now;
  g_ptr_x = g_ptr_y = -1;
  g_ptr_inside = false;
  if (g_cw) g_ptr_inside = corva_window_pointer(g_cw, &g_ptr_x, &g_ptr_y);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Key table
// ---------------------------------------------------------------------------------------------

constexpr int32_t kNamedKeys[] = {
    SDLK_UP,       SDLK_DOWN,     SDLK_LEFT, SDLK_RIGHT, SDLK_RETURN, SDLK_KP_ENTER, SDLK_ESCAPE, SDLK_TAB,
    SDLK_SPACE,    SDLK_BACKSPACE, SDLK_DELETE, '-',     '=',         ',',           '[',         ']',
    '\\',          SDLK_PAGEUP,   SDLK_PAGEDOWN, SDLK_HOME, SDLK_END, SDLK_F5,       SDLK_F1,     SDLK_F2,
};
static_assert(sizeof kNamedKeys / sizeof kNamedKeys[0] == CORVA_KEY_F2 - CORVA_KEY_UP + 1);

}  // namespace

int32_t hask_sdl_keycode_of(int32_t kit_key) {
  if (kit_key >= CORVA_KEY_0 && kit_key < CORVA_KEY_KP_0) return '0' + (kit_key - CORVA_KEY_0);
  if (kit_key >= CORVA_KEY_KP_0 && kit_key < CORVA_KEY_A) return '0' + (kit_key - CORVA_KEY_KP_0);
  if (kit_key >= CORVA_KEY_A && kit_key <= CORVA_KEY_Z) return 'a' + (kit_key - CORVA_KEY_A);
  if (kit_key >= CORVA_KEY_UP && kit_key <= CORVA_KEY_F2) return kNamedKeys[kit_key - CORVA_KEY_UP];
  return SDLK_UNKNOWN;
}

namespace {

uint16_t sdl_mods_of(uint32_t kit_mods) {
  uint16_t mod = 0;
  if (kit_mods & CORVA_MOD_SHIFT) mod |= KMOD_LSHIFT;
  if (kit_mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND)) mod |= KMOD_LCTRL;
  if (kit_mods & CORVA_MOD_OPTION) mod |= KMOD_LALT;
  return mod;
}

// Control stands for the command key on this platform, so both map onto the command bit.
uint32_t kit_mods_of(uint16_t mod) {
  uint32_t kit = 0;
  if (mod & (KMOD_LSHIFT | KMOD_RSHIFT)) kit |= CORVA_MOD_SHIFT;
  if (mod & (KMOD_LCTRL | KMOD_RCTRL)) kit |= CORVA_MOD_COMMAND;
  if (mod & (KMOD_LALT | KMOD_RALT)) kit |= CORVA_MOD_OPTION;
  return kit;
}

int32_t kit_key_of(int32_t sym) {
  for (int32_t k = 1; k < kKitKeyCount; ++k)
    if (hask_sdl_keycode_of(k) == sym) return k;
  return CORVA_KEY_OTHER;
}

// Keys without a kit code of their own travel as code 71 named by their text, as the window names
// them; the one such key the core reads is F12 (Ctrl-F12 asks for a screenshot).
constexpr const char* kF12Text = "F12";

// The text the window gives a key press: the character a printable key types (a letter upper-case
// with Shift), or the name of a key that has no code; empty for the others.
void key_text_of(int32_t sym, uint16_t mod, char* text, size_t size) {
  text[0] = '\0';
  if (sym == SDLK_F12) {
    snprintf(text, size, "%s", kF12Text);
  } else if (sym >= 32 && sym <= 126) {
    const bool shifted = (mod & (KMOD_LSHIFT | KMOD_RSHIFT)) != 0;
    text[0] = (char)(shifted && sym >= 'a' && sym <= 'z' ? toupper(sym) : sym);
    text[1] = '\0';
  }
}

int32_t away_from_zero(float v) { return (int32_t)(v > 0 ? std::ceil(v) : std::floor(v)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Conversion
// ---------------------------------------------------------------------------------------------

void hask_sdl_from_corva(const CorvaEvent* kit, SDL_Event* out, float scale) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (!kit) return;
  const float s = scale > 0 ? scale : 1.0f;
  out->kit_px = *kit;
  out->kit = *kit;
  out->kit.x = kit->x / s;
  out->kit.y = kit->y / s;
  const int32_t px = (int32_t)std::floor(kit->x / s);
  const int32_t py = (int32_t)std::floor(kit->y / s);

  switch (kit->type) {
    case CORVA_EV_MOVE:
      out->type = SDL_MOUSEMOTION;
      out->motion.windowID = kMainWindowId;
      out->motion.x = px;
      out->motion.y = py;
      out->motion.state = held_button_mask();
      break;
    case CORVA_EV_DOWN:
    case CORVA_EV_UP:
      out->type = kit->type == CORVA_EV_DOWN ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      out->button.windowID = kMainWindowId;
      out->button.x = px;
      out->button.y = py;
      out->button.state = kit->type == CORVA_EV_DOWN ? 1 : 0;
      out->button.button = kit->button == 2 ? SDL_BUTTON_RIGHT : kit->button == 3 ? SDL_BUTTON_MIDDLE : SDL_BUTTON_LEFT;
      out->button.clicks = (uint8_t)(kit->clicks > 1 ? (kit->clicks > 255 ? 255 : kit->clicks) : 1);
      break;
    case CORVA_EV_SCROLL: {
      out->type = SDL_MOUSEWHEEL;
      out->wheel.windowID = kMainWindowId;
      if (kit->precise) {
        // Trackpad deltas come in small pieces: whole steps go out, the rest waits for the next.
        g_wheel_acc_x -= kit->dx / kPreciseStep;
        out->wheel.x = (int32_t)std::trunc(g_wheel_acc_x);
        g_wheel_acc_x -= (float)out->wheel.x;
        g_wheel_acc_y += kit->dy / kPreciseStep;
        out->wheel.y = (int32_t)std::trunc(g_wheel_acc_y);
        g_wheel_acc_y -= (float)out->wheel.y;
      } else {
        out->wheel.x = away_from_zero(-kit->dx);
        out->wheel.y = away_from_zero(kit->dy);
      }
      out->wheel.preciseX = -kit->dx;
      out->wheel.preciseY = kit->dy;
      if (out->wheel.x == 0 && out->wheel.y == 0) out->type = SDL_FIRSTEVENT;
      break;
    }
    case CORVA_EV_KEY_DOWN:
    case CORVA_EV_KEY_UP: {
      const bool down = kit->type == CORVA_EV_KEY_DOWN;
      out->type = down ? SDL_KEYDOWN : SDL_KEYUP;
      out->key.windowID = kMainWindowId;
      out->key.state = down ? 1 : 0;
      out->key.repeat = kit->repeat ? 1 : 0;
      out->key.keysym.sym = hask_sdl_keycode_of(kit->key);
      if (kit->key == CORVA_KEY_OTHER && strcmp(kit->text, kF12Text) == 0) out->key.keysym.sym = SDLK_F12;
      out->key.keysym.mod = sdl_mods_of(kit->mods);
      if (kit->key == CORVA_KEY_G) {
        out->key.keysym.scancode = SDL_SCANCODE_G;
        g_keys[SDL_SCANCODE_G] = down ? 1 : 0;
      }
      break;
    }
    case CORVA_EV_TEXT:
      out->type = SDL_TEXTINPUT;
      out->text.windowID = kMainWindowId;
      memcpy(out->text.text, kit->text, sizeof kit->text);
      out->text.text[sizeof kit->text - 1] = '\0';
      if (kit->text[0] == '`' && (kit->mods & CORVA_MOD_OPTION)) {
        // Option with the grave accent opens the console: it comes through as a key press.
        out->type = SDL_KEYDOWN;
        out->key.windowID = kMainWindowId;
        out->key.keysym.sym = SDLK_BACKQUOTE;
        out->key.keysym.mod = (uint16_t)(sdl_mods_of(kit->mods & ~CORVA_MOD_OPTION) | KMOD_LALT);
      }
      break;
    case CORVA_EV_ENTER:
    case CORVA_EV_LEAVE:
    case CORVA_EV_FOCUS:
    case CORVA_EV_BLUR:
      out->type = SDL_WINDOWEVENT;
      out->window.windowID = kMainWindowId;
      out->window.event = (uint8_t)(SDL_WINDOWEVENT_ENTER + (kit->type - CORVA_EV_ENTER));
      break;
    default:
      out->type = SDL_FIRSTEVENT;
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Queue
// ---------------------------------------------------------------------------------------------

int SDL_PollEvent(SDL_Event* event) {
  if (g_ph != g_pt) {
    if (event)
      *event = g_push[g_ph];
    else if (g_push[g_ph].type == SDL_DROPFILE)
      free(g_push[g_ph].drop.file);  // nobody takes it: its path goes here
    g_ph = (g_ph + 1) % kHaskSdlPushSlots;
    return 1;
  }
  if (!g_cw) return 0;  // no window attached: pushed events are all there is
  CorvaEvent kit;
  while (corva_window_poll(g_cw, &kit)) {
    if (kit.type == CORVA_EV_DROP) {
      // Each dropped file becomes an event of its own, queued in the order the drop listed them.
      const int n = corva_window_take_drops(g_cw);
      int queued = 0;
      for (int i = 0; i < n; i++) {
        const char* path = corva_window_drop_path(g_cw, i);
        if (!path || !path[0]) continue;
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.type = SDL_DROPFILE;
        e.drop.windowID = kMainWindowId;
        e.drop.file = strdup(path);
        e.kit.type = CORVA_EV_NONE;
        if (!e.drop.file) continue;
        if (SDL_PushEvent(&e) != 1) {
          free(e.drop.file);
          continue;
        }
        queued++;
      }
      if (queued > 0) return SDL_PollEvent(event);
      continue;
    }
    SDL_Event converted;
    hask_sdl_from_corva(&kit, &converted, g_cw->scale);
    // A scroll smaller than a whole step is swallowed (its rest waits in the accumulator);
    // any other event goes out, an unknown kind as type 0.
    if (converted.type == SDL_FIRSTEVENT && kit.type == CORVA_EV_SCROLL) continue;
    if (event) *event = converted;
    return 1;
  }
  return 0;
}

int SDL_PushEvent(SDL_Event* event) {
  if (!event) return -1;
  const int32_t next = (g_pt + 1) % kHaskSdlPushSlots;
  if (next == g_ph) return -1;
  SDL_Event e = *event;
  if (e.kit.type == CORVA_EV_NONE) {
    memset(&e.kit, 0, sizeof e.kit);
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
      e.kit.type = e.type == SDL_KEYDOWN ? CORVA_EV_KEY_DOWN : CORVA_EV_KEY_UP;
      e.kit.key = kit_key_of(e.key.keysym.sym);
      e.kit.mods = kit_mods_of(e.key.keysym.mod);
      if (e.type == SDL_KEYDOWN) key_text_of(e.key.keysym.sym, e.key.keysym.mod, e.kit.text, sizeof e.kit.text);
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
      e.kit.type = e.type == SDL_MOUSEBUTTONDOWN ? CORVA_EV_DOWN : CORVA_EV_UP;
      e.kit.x = (float)e.button.x;
      e.kit.y = (float)e.button.y;
      e.kit.button = e.button.button == SDL_BUTTON_RIGHT ? 2 : 1;
      e.kit.clicks = e.button.clicks > 1 ? e.button.clicks : 1;
    }
    const float s = render_scale() > 0 ? render_scale() : 1.0f;
    e.kit_px = e.kit;
    e.kit_px.x = e.kit.x * s;
    e.kit_px.y = e.kit.y * s;
  }
  g_push[g_pt] = e;
  g_pt = next;
  return 1;
}

int32_t hask_sdl_push_room(void) { return (g_ph - g_pt - 1 + kHaskSdlPushSlots) % kHaskSdlPushSlots; }

int SDL_WaitEventTimeout(SDL_Event*, int) { return 0; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Keys and mouse
// ---------------------------------------------------------------------------------------------

const uint8_t* SDL_GetKeyboardState(int* out_count) {
  if (out_count) *out_count = kHaskSdlKeyStates;
  return g_keys;
}

uint16_t SDL_GetModState(void) { return g_cw ? sdl_mods_of(corva_window_mods_now(g_cw)) : (uint16_t)KMOD_NONE; }

int32_t SDL_GetKeyFromName(const char* name) {
  if (!name || !name[0]) return SDLK_UNKNOWN;
  if (!name[1]) return tolower((unsigned char)name[0]);
  static constexpr struct {
    const char* name;
    int32_t code;
  } kNames[] = {
      {"Space", SDLK_SPACE}, {"Return", SDLK_RETURN}, {"Enter", SDLK_RETURN}, {"Escape", SDLK_ESCAPE},
      {"Esc", SDLK_ESCAPE},  {"Tab", SDLK_TAB},       {"Up", SDLK_UP},        {"Down", SDLK_DOWN},
      {"Left", SDLK_LEFT},   {"Right", SDLK_RIGHT},   {"F1", SDLK_F1},        {"F2", SDLK_F2},
      {"F12", SDLK_F12},
  };
  for (const auto& n : kNames)
    if (strcasecmp(name, n.name) == 0) return n.code;
  return SDLK_UNKNOWN;
}

int32_t SDL_GetScancodeFromKey(int32_t keycode) { return keycode == 'g' ? SDL_SCANCODE_G : SDL_SCANCODE_UNKNOWN; }

uint32_t SDL_GetMouseState(int* out_x, int* out_y) {
  refresh_pointer();
  if (out_x) *out_x = g_cw ? (int)std::floor(g_ptr_x) : -1;
  if (out_y) *out_y = g_cw ? (int)std::floor(g_ptr_y) : -1;
  return held_button_mask();
}

uint32_t SDL_GetGlobalMouseState(int* out_x, int* out_y) {
  int x = -1, y = -1;
  if (g_cw && g_main) {
    // The window system gives the pointer relative to the window: the window's own place turns
    // it into screen coordinates, which are top-down already.
    double cx = 0, cy = 0;
    int wx = 0, wy = 0;
    glfwGetCursorPos(glfw_of(g_main), &cx, &cy);
    glfwGetWindowPos(glfw_of(g_main), &wx, &wy);
    x = wx + (int)std::floor(cx);
    y = wy + (int)std::floor(cy);
  }
  if (out_x) *out_x = x;
  if (out_y) *out_y = y;
  return held_button_mask();
}

SDL_Window* SDL_GetMouseFocus(void) {
  if (!g_cw) return nullptr;
  refresh_pointer();
  return g_ptr_inside ? g_main : nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Windows and displays
// ---------------------------------------------------------------------------------------------

void hask_sdl_attach(CorvaWindow* window, SDL_Window* native_window) {
  g_cw = window;
  g_main = window ? native_window : nullptr;
  g_ptr_time = -1;
  // The window system is open while a window exists; the kit closes it with its window, so a
  // detach (at teardown, before the window goes) ends the display queries too.
  g_video = window && native_window;
}

bool hask_sdl_video_init(void) {
  if (!g_video) g_video = glfwInit() == GLFW_TRUE;
  return g_video;
}

namespace {

bool is_main(SDL_Window* window) { return window && window == g_main && g_cw; }

// Screen coordinates per point of the main window: its size as the window system gives it over
// the size the kit measured in points (1 until both are known).
float screen_per_point() {
  if (!g_cw || !g_main || !(g_cw->pt_w > 0)) return 1.0f;
  int w = 0, h = 0;
  glfwGetWindowSize(glfw_of(g_main), &w, &h);
  return w > 0 ? (float)w / g_cw->pt_w : 1.0f;
}

int to_screen(int points, float ratio) { return (int)std::lround(points * (double)ratio); }

// The screens the window system knows, the first being the primary one; none before it is open.
GLFWmonitor** screens(int* count) {
  *count = 0;
  if (!g_video) return nullptr;
  GLFWmonitor** list = glfwGetMonitors(count);
  if (!list) *count = 0;
  return list;
}

GLFWmonitor* screen_at(int index) {
  int n = 0;
  GLFWmonitor** list = screens(&n);
  if (n <= 0) return nullptr;
  if (index < 0 || index >= n) index = 0;
  return list[index];
}

}  // namespace

uint32_t SDL_GetWindowID(SDL_Window* window) {
  if (!window) return 0;
  if (window == g_main) return kMainWindowId;
  return (uint32_t)(reinterpret_cast<uintptr_t>(window) >> 4);
}

uint32_t SDL_GetWindowFlags(SDL_Window* window) {
  if (!window) return 0;
  uint32_t flags = 0;
  if (is_main(window)) {
    const CorvaWindow& w = *g_cw;
    if (w.maximised) flags |= SDL_WINDOW_MAXIMIZED;
    if (w.minimised) flags |= SDL_WINDOW_MINIMIZED;
    if (w.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    flags |= w.shown && !w.hidden ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (w.key) flags |= SDL_WINDOW_INPUT_FOCUS;
    return flags;
  }
  GLFWwindow* g = glfw_of(window);
  flags |= glfwGetWindowAttrib(g, GLFW_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  if (glfwGetWindowAttrib(g, GLFW_ICONIFIED)) flags |= SDL_WINDOW_MINIMIZED;
  if (glfwGetWindowAttrib(g, GLFW_FOCUSED)) flags |= SDL_WINDOW_INPUT_FOCUS;
  return flags;
}

void SDL_GetWindowSize(SDL_Window* window, int* out_w, int* out_h) {
  int w = 0, h = 0;
  if (is_main(window)) {
    w = (int)g_cw->pt_w;
    h = (int)g_cw->pt_h;
  } else if (window) {
    glfwGetWindowSize(glfw_of(window), &w, &h);
  }
  if (out_w) *out_w = w;
  if (out_h) *out_h = h;
}

void SDL_SetWindowSize(SDL_Window* window, int w, int h) {
  if (!window || w < 1 || h < 1) return;
  // The top-left corner stays where it is: the window system grows and shrinks a window from it.
  const float ratio = is_main(window) ? screen_per_point() : 1.0f;
  glfwSetWindowSize(glfw_of(window), to_screen(w, ratio), to_screen(h, ratio));
  if (is_main(window)) corva_window_measure(g_cw);
}

void SDL_GetWindowPosition(SDL_Window* window, int* out_x, int* out_y) {
  int x = 0, y = 0;
  if (is_main(window))
    corva_window_position(g_cw, &x, &y);  // kept by the kit while it cannot have moved
  else if (window)
    glfwGetWindowPos(glfw_of(window), &x, &y);
  if (out_x) *out_x = x;
  if (out_y) *out_y = y;
}

void SDL_SetWindowPosition(SDL_Window* window, int x, int y) {
  if (window) glfwSetWindowPos(glfw_of(window), x, y);
}

void SDL_SetWindowMinimumSize(SDL_Window* window, int w, int h) {
  if (!window || w < 1 || h < 1) return;
  const float ratio = is_main(window) ? screen_per_point() : 1.0f;
  glfwSetWindowSizeLimits(glfw_of(window), to_screen(w, ratio), to_screen(h, ratio), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
}

void SDL_SetWindowTitle(SDL_Window* window, const char* title) {
  if (!window) return;
  const bool valid = title && g_utf8_validate(title, -1, nullptr);
  glfwSetWindowTitle(glfw_of(window), valid ? title : "hask CORVA");
}

void SDL_ShowWindow(SDL_Window* window) {
  if (!window) return;
  if (is_main(window)) {
    corva_window_show(g_cw);
    return;
  }
  glfwShowWindow(glfw_of(window));
  glfwFocusWindow(glfw_of(window));
}

void SDL_DestroyWindow(SDL_Window*) {}

int SDL_GetNumVideoDisplays(void) {
  int n = 0;
  screens(&n);
  return n;
}

int SDL_GetWindowDisplayIndex(SDL_Window* window) {
  if (!window) return 0;
  int n = 0;
  GLFWmonitor** list = screens(&n);
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetWindowPos(glfw_of(window), &x, &y);
  glfwGetWindowSize(glfw_of(window), &w, &h);
  const int cx = x + w / 2, cy = y + h / 2;
  for (int i = 0; i < n; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(list[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(list[i]);
    if (mode && cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) return i;
  }
  return 0;
}

int SDL_GetDisplayBounds(int index, SDL_Rect* rect) {
  if (!rect) return -1;
  GLFWmonitor* m = screen_at(index);
  const GLFWvidmode* mode = m ? glfwGetVideoMode(m) : nullptr;
  if (!mode) return -1;
  glfwGetMonitorPos(m, &rect->x, &rect->y);
  rect->w = mode->width;
  rect->h = mode->height;
  return 0;
}

int SDL_GetDisplayUsableBounds(int index, SDL_Rect* rect) {
  if (!rect) return -1;
  GLFWmonitor* m = screen_at(index);
  if (!m) return -1;
  // The work area leaves out the desktop's panels; without a desktop it is the whole screen.
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(m, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) return SDL_GetDisplayBounds(index, rect);
  *rect = SDL_Rect{x, y, w, h};
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Clipboard
// ---------------------------------------------------------------------------------------------

int SDL_SetClipboardText(const char* text) {
  if (!g_cw) return -1;  // no window: nothing owns a selection for others to read
  corva_clipboard_set(text);
  return 0;
}

char* SDL_GetClipboardText(void) {
  char* text = g_cw ? corva_clipboard_dup() : nullptr;
  if (text) return text;
  // No text (or no window) reads as an empty one: the caller frees what it gets either way.
  char* empty = static_cast<char*>(malloc(1));
  if (empty) empty[0] = '\0';
  return empty;
}

void SDL_free(void* mem) { free(mem); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Threads and mutexes
// ---------------------------------------------------------------------------------------------

namespace {
enum ThreadState : int { kRunning = 0, kFinished = 1, kDetached = 2 };
}  // namespace

struct SDL_Thread {
  pthread_t thread;
  SDL_ThreadFunction fn;
  void* data;
  int result;
  std::atomic<int> state;  // whoever comes second of "finished" and "detached" frees the record
};

struct SDL_mutex {
  pthread_mutex_t mutex;
};

namespace {
void* thread_main(void* arg) {
  SDL_Thread* t = static_cast<SDL_Thread*>(arg);
  t->result = t->fn(t->data);
  if (t->state.exchange(kFinished) == kDetached) delete t;
  return nullptr;
}
}  // namespace

SDL_Thread* SDL_CreateThread(SDL_ThreadFunction fn, const char*, void* data) {
  if (!fn) return nullptr;
  SDL_Thread* t = new (std::nothrow) SDL_Thread;
  if (!t) return nullptr;
  t->fn = fn;
  t->data = data;
  t->result = 0;
  t->state.store(kRunning);
  if (pthread_create(&t->thread, nullptr, thread_main, t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

void SDL_WaitThread(SDL_Thread* thread, int* out_status) {
  if (!thread) return;
  pthread_join(thread->thread, nullptr);
  if (out_status) *out_status = thread->result;
  delete thread;
}

void SDL_DetachThread(SDL_Thread* thread) {
  if (!thread) return;
  pthread_detach(thread->thread);
  if (thread->state.exchange(kDetached) == kFinished) delete thread;
}

SDL_mutex* SDL_CreateMutex(void) {
  SDL_mutex* m = new (std::nothrow) SDL_mutex;
  if (!m) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

int SDL_LockMutex(SDL_mutex* mutex) { return mutex ? pthread_mutex_lock(&mutex->mutex) : -1; }

int SDL_UnlockMutex(SDL_mutex* mutex) { return mutex ? pthread_mutex_unlock(&mutex->mutex) : -1; }

void SDL_DestroyMutex(SDL_mutex* mutex) {
  if (!mutex) return;
  pthread_mutex_destroy(&mutex->mutex);
  delete mutex;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Ticks
// ---------------------------------------------------------------------------------------------

namespace {
int64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// The origin lies one second before the first call, so tick 0 never occurs and the first call
// reads exactly 1000.
uint64_t ticks_ms() {
  const int64_t now = mono_ns();
  static const int64_t origin = now - 1000000000;
  return (uint64_t)((now - origin) / 1000000);
}
}  // namespace

uint32_t SDL_GetTicks(void) { return (uint32_t)ticks_ms(); }

uint64_t SDL_GetTicks64(void) { return ticks_ms(); }
