// hask_sdl: the SDL2-style events, keys, threads, mutexes and ticks (see hask_sdl.h). Events and
// keys run on the main thread without locks; threads, mutexes and ticks may be used anywhere.
// Owns the pushed-event ring, the key state array, the wheel accumulators and the tick origin.
#include "hask_sdl.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <strings.h>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Module state
// [SECTION] Key table
// [SECTION] Conversion
// [SECTION] Queue
// [SECTION] Keys and mouse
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

// Pixels per point of the main renderer; there is none until the kit window exists.
float render_scale() { return 1.0f; }

// Mouse buttons the system reports held; no pointer is known without a window.
uint32_t held_button_mask() { return 0; }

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
    if (event) *event = g_push[g_ph];
    g_ph = (g_ph + 1) % kHaskSdlPushSlots;
    return 1;
  }
  return 0;  // no window attached: pushed events are all there is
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

int SDL_WaitEventTimeout(SDL_Event*, int) { return 0; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Keys and mouse
// ---------------------------------------------------------------------------------------------

const uint8_t* SDL_GetKeyboardState(int* out_count) {
  if (out_count) *out_count = kHaskSdlKeyStates;
  return g_keys;
}

uint16_t SDL_GetModState(void) { return KMOD_NONE; }  // no keyboard is read without a window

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
  if (out_x) *out_x = -1;
  if (out_y) *out_y = -1;
  return held_button_mask();
}

SDL_Window* SDL_GetMouseFocus(void) { return nullptr; }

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
