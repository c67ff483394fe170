// corva_window_events: the window's ring of input events (push with the move-merging rule, poll)
// and the GLFW callbacks that turn X input into ring events: kit key codes, typed text, modifier
// changes, pointer, buttons with click counts, scroll, enter and leave, focus; the text caret.
// Main thread only (GLFW calls back from inside the pump). Owns the caret statics; the ring is
// the record's.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_json.h"
#include "corva_thread.h"
#include "corva_window.h"
#include "corva_window_internal.h"
#include "corva_window_stall.h"

namespace {

constexpr double kDefaultClickInterval = 0.5;  // seconds, when the X resources name none
constexpr float kClickSlop = 4;                // pixels a second press may stray and still count

bool g_text_caret_on = false;
float g_text_caret[4] = {};

CorvaWindow* window_of(GLFWwindow* gw) { return (CorvaWindow*)glfwGetWindowUserPointer(gw); }

int slot_before(int index) { return (index + kCorvaWindowEvents - 1) % kCorvaWindowEvents; }

// Pushes an event that never merges and answers its slot, -1 when the full ring dropped it.
int push_slot(CorvaWindow* win, const CorvaEvent& ev) {
  const int before = win->ev_write;
  corva_window_push(win, &ev);
  return win->ev_write != before ? before : -1;
}

void push(CorvaWindow* win, const CorvaEvent& ev) {
  win->impl->text_slot = -1;  // a character after any other input belongs to no key press
  push_slot(win, ev);
}

uint32_t mods_held(GLFWwindow* gw) {
  int m = 0;
  auto held = [gw](int a, int b) { return glfwGetKey(gw, a) == GLFW_PRESS || glfwGetKey(gw, b) == GLFW_PRESS; };
  if (held(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT)) m |= GLFW_MOD_SHIFT;
  if (held(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL)) m |= GLFW_MOD_CONTROL;
  if (held(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT)) m |= GLFW_MOD_ALT;
  if (held(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER)) m |= GLFW_MOD_SUPER;
  return corva__window_mods_of(m);
}

int kit_button(int glfw_button) {
  if (glfw_button == GLFW_MOUSE_BUTTON_LEFT) return 1;
  if (glfw_button == GLFW_MOUSE_BUTTON_RIGHT) return 2;
  return 3;
}

// The button a drag reports: left before right before any other, as the held set allows.
int drag_button(int held) {
  if (held & (1 << GLFW_MOUSE_BUTTON_LEFT)) return 1;
  if (held & (1 << GLFW_MOUSE_BUTTON_RIGHT)) return 2;
  return held ? 3 : 0;
}

// A pointer event where the pointer was at the last pointer event: presses and wheel steps come
// without a position of their own, and asking the server would give where the pointer is now,
// which is not where a queued press happened (and costs a round trip per event).
CorvaEvent pointer_event(CorvaWindow* win, int type) {
  CorvaWindowImpl* impl = win->impl;
  if (!impl->have_cur) {
    glfwGetCursorPos(impl->glfw, &impl->cur_x, &impl->cur_y);
    impl->have_cur = true;
  }
  CorvaEvent ev{};
  ev.type = type;
  const float s = win->scale > 0 ? win->scale : 1;
  ev.x = (float)impl->cur_x * s;
  ev.y = (float)impl->cur_y * s;
  ev.mods = win->impl->mods;
  return ev;
}

// The text a key gives with Ctrl or Super held: X hands such a press no character, but the press
// still names its key ("c" for Ctrl+C), as shortcuts expect.
void key_name_text(CorvaEvent* ev, const char* name) {
  if (!name || !name[0] || name[1] || (unsigned char)name[0] < 32 || (unsigned char)name[0] > 126) return;
  char c = name[0];
  if ((ev->mods & CORVA_MOD_SHIFT) && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  ev->text[0] = c;
  ev->text[1] = 0;
}

void on_key(GLFWwindow* gw, int key, int scancode, int action, int glfw_mods) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl) return;
  CorvaWindowImpl* impl = win->impl;
  if (corva__window_is_modifier(key)) {
    // A modifier change is one key press of "other" carrying the new bits; no release follows.
    if (action == GLFW_REPEAT) return;
    impl->mods = mods_held(gw);
    CorvaEvent ev{};
    ev.type = CORVA_EV_KEY_DOWN;
    ev.key = CORVA_KEY_OTHER;
    ev.mods = impl->mods;
    push(win, ev);
    return;
  }
  impl->mods = corva__window_mods_of(glfw_mods);
  CorvaEvent ev{};
  ev.key = corva__window_key_of(key, glfwGetKeyName(key, scancode));
  ev.mods = impl->mods;
  // A function key without a code of its own is code 71 named by its text ("F12"), as key strings
  // name it, so a shortcut on it can be told from any other key.
  if (ev.key == CORVA_KEY_OTHER && key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25)
    snprintf(ev.text, sizeof ev.text, "F%d", key - GLFW_KEY_F1 + 1);
  if (action == GLFW_RELEASE) {
    ev.type = CORVA_EV_KEY_UP;
    push(win, ev);
    return;
  }
  ev.type = CORVA_EV_KEY_DOWN;
  ev.repeat = action == GLFW_REPEAT;
  if (ev.mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND)) key_name_text(&ev, glfwGetKeyName(key, scancode));
  impl->text_slot = push_slot(win, ev);
}

// GLFW delivers a key's character right after the key itself: it becomes the press's text and,
// without Ctrl or Super, a text event of its own.
void on_char(GLFWwindow* gw, unsigned int cp, int glfw_mods) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl) return;
  if (!corva__window_is_text(cp)) return;
  CorvaEvent text{};
  text.type = CORVA_EV_TEXT;
  text.mods = corva__window_mods_of(glfw_mods);
  cj_utf8_put(cp, text.text);
  const int slot = win->impl->text_slot;
  const bool of_key = slot >= 0 && win->ev_read != win->ev_write && slot == slot_before(win->ev_write) &&
                      win->events[slot].type == CORVA_EV_KEY_DOWN;
  if (!of_key && !g_text_caret_on) return;  // text with no key of ours only goes to a caret
  if (of_key) {
    CorvaEvent& down = win->events[slot];
    if (down.text[0]) return;  // Ctrl or Super: the key's own name is the text already
    std::memcpy(down.text, text.text, sizeof text.text);
    text.mods = down.mods;
  }
  if (text.mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND)) return;
  push(win, text);
}

void on_button(GLFWwindow* gw, int button, int action, int glfw_mods) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl || button < 0 || button > GLFW_MOUSE_BUTTON_LAST) return;
  CorvaWindowImpl* impl = win->impl;
  impl->mods = corva__window_mods_of(glfw_mods);
  if (action == GLFW_PRESS) {
    impl->held |= 1 << button;
  } else {
    impl->held &= ~(1 << button);
  }
  const int b = kit_button(button);
  CorvaEvent ev = pointer_event(win, action == GLFW_PRESS ? CORVA_EV_DOWN : CORVA_EV_UP);
  ev.button = b;
  if (action == GLFW_PRESS) {
    ev.clicks = corva__window_click_count(impl, b, ev.x, ev.y, corva__window_now());
    const float s = win->scale > 0 ? win->scale : 1;
    if (b == 1 && corva__window_strip_press(win, ev.x / s, ev.y / s, ev.clicks)) return;
  } else if (b == 1 && impl->swallow_release) {
    impl->swallow_release = false;
    impl->moving = false;
    return;
  }
  push(win, ev);
}

void on_cursor(GLFWwindow* gw, double x, double y) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl) return;
  win->impl->cur_x = x;
  win->impl->cur_y = y;
  win->impl->have_cur = true;
  if (corva__window_strip_drag(win)) return;  // the window moves under the pointer: no input
  CorvaEvent ev = pointer_event(win, CORVA_EV_MOVE);
  ev.button = drag_button(win->impl->held);
  push(win, ev);
}

void on_enter(GLFWwindow* gw, int entered) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl) return;
  win->impl->have_cur = false;  // the pointer was elsewhere: ask where it came in or left
  CorvaEvent ev = pointer_event(win, entered ? CORVA_EV_ENTER : CORVA_EV_LEAVE);
  push(win, ev);
  if (entered) {
    ev.type = CORVA_EV_MOVE;
    push(win, ev);
  }
}

void on_scroll(GLFWwindow* gw, double dx, double dy) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl) return;
  CorvaEvent ev = pointer_event(win, CORVA_EV_SCROLL);
  ev.dx = (float)dx;  // X wheels step in whole notches: lines, not precise
  ev.dy = (float)dy;
  push(win, ev);
}

void on_focus(GLFWwindow* gw, int focused) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl) return;
  win->key = focused != 0;
  CorvaEvent ev{};
  ev.type = focused ? CORVA_EV_FOCUS : CORVA_EV_BLUR;
  ev.mods = win->impl->mods;
  push(win, ev);
}

void on_iconify(GLFWwindow* gw, int iconified) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl) return;
  win->minimised = iconified != 0;
  win->placement_changed = true;
  corva__window_stall_sync(win);
}

void on_refresh(GLFWwindow* gw) {
  CorvaWindow* win = window_of(gw);
  if (win) win->exposed = true;
}

void on_moved(GLFWwindow* gw, int, int) {
  CorvaWindow* win = window_of(gw);
  if (!win || !win->impl) return;
  corva__window_remember(win);
  // The window moved or changed size under the pointer, which reports no motion of its own (and
  // the server can even leave the next warp unreported): the next pointer event asks where it is.
  win->impl->have_cur = false;
}

void on_close(GLFWwindow* gw) {
  // The application decides whether to close; the window system never closes the window.
  glfwSetWindowShouldClose(gw, GLFW_FALSE);
  CorvaWindow* win = window_of(gw);
  if (win) win->close_requested = true;
}

double click_interval() {
  // The classic X resource for the double-click time, in milliseconds.
  const char* v = XGetDefault(glfwGetX11Display(), "corva", "multiClickTime");
  const long ms = v ? std::strtol(v, nullptr, 10) : 0;
  return ms > 0 && ms < 5000 ? ms / 1000.0 : kDefaultClickInterval;
}

}  // namespace

// --- the ring -------------------------------------------------------------------------------------

void corva_window_push(CorvaWindow* win, const CorvaEvent* ev) {
  if (!win || !ev) return;
  const bool empty = win->ev_read == win->ev_write;
  if (!empty && (ev->type == CORVA_EV_MOVE || ev->type == CORVA_EV_DROP_HOVER)) {
    CorvaEvent& last = win->events[slot_before(win->ev_write)];
    const bool same_move = ev->type == CORVA_EV_MOVE && last.type == CORVA_EV_MOVE && last.button == ev->button &&
                           last.mods == ev->mods;
    if (same_move || (ev->type == CORVA_EV_DROP_HOVER && last.type == CORVA_EV_DROP_HOVER)) {
      last = *ev;
      return;
    }
  }
  const int next = (win->ev_write + 1) % kCorvaWindowEvents;
  if (next == win->ev_read) return;  // full: dropped
  win->events[win->ev_write] = *ev;
  win->ev_write = next;
}

bool corva_window_poll(CorvaWindow* win, CorvaEvent* out) {
  if (!win || win->ev_read == win->ev_write) return false;
  if (out) *out = win->events[win->ev_read];
  win->ev_read = (win->ev_read + 1) % kCorvaWindowEvents;
  return true;
}

uint32_t corva_window_mods_now(const CorvaWindow* win) { return win && win->impl ? win->impl->mods : 0; }

void corva_window_text_caret(const float* rect) {
  g_text_caret_on = rect != nullptr;
  if (rect) std::memcpy(g_text_caret, rect, sizeof g_text_caret);
}

bool corva_window_text_caret_get(float* rect) {
  if (g_text_caret_on && rect) std::memcpy(rect, g_text_caret, sizeof g_text_caret);
  return g_text_caret_on;
}

// --- translation ---------------------------------------------------------------------------------

void corva__window_events_attach(CorvaWindow* win) {
  GLFWwindow* gw = win->impl->glfw;
  win->impl->click_interval = click_interval();
  glfwSetKeyCallback(gw, on_key);
  glfwSetCharModsCallback(gw, on_char);
  glfwSetMouseButtonCallback(gw, on_button);
  glfwSetCursorPosCallback(gw, on_cursor);
  glfwSetCursorEnterCallback(gw, on_enter);
  glfwSetScrollCallback(gw, on_scroll);
  glfwSetWindowFocusCallback(gw, on_focus);
  glfwSetWindowIconifyCallback(gw, on_iconify);
  glfwSetWindowPosCallback(gw, on_moved);
  glfwSetWindowSizeCallback(gw, on_moved);
  glfwSetWindowCloseCallback(gw, on_close);
  glfwSetWindowRefreshCallback(gw, on_refresh);
}

int32_t corva__window_key_of(int key, const char* name) {
  switch (key) {
    case GLFW_KEY_ENTER: return CORVA_KEY_RETURN;
    case GLFW_KEY_KP_ENTER: return CORVA_KEY_ENTER;
    case GLFW_KEY_TAB: return CORVA_KEY_TAB;
    case GLFW_KEY_SPACE: return CORVA_KEY_SPACE;
    case GLFW_KEY_BACKSPACE: return CORVA_KEY_BACKSPACE;
    case GLFW_KEY_ESCAPE: return CORVA_KEY_ESCAPE;
    case GLFW_KEY_DELETE: return CORVA_KEY_DELETE;
    case GLFW_KEY_UP: return CORVA_KEY_UP;
    case GLFW_KEY_DOWN: return CORVA_KEY_DOWN;
    case GLFW_KEY_LEFT: return CORVA_KEY_LEFT;
    case GLFW_KEY_RIGHT: return CORVA_KEY_RIGHT;
    case GLFW_KEY_F1: return CORVA_KEY_F1;
    case GLFW_KEY_F2: return CORVA_KEY_F2;
    case GLFW_KEY_F5: return CORVA_KEY_F5;
    case GLFW_KEY_HOME: return CORVA_KEY_HOME;
    case GLFW_KEY_END: return CORVA_KEY_END;
    case GLFW_KEY_PAGE_UP: return CORVA_KEY_PAGE_UP;
    case GLFW_KEY_PAGE_DOWN: return CORVA_KEY_PAGE_DOWN;
    default: break;
  }
  // The keypad's digits are its own whatever they print.
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return CORVA_KEY_KP_0 + (key - GLFW_KEY_KP_0);
  // Letters, digits and punctuation by what the key prints in the current layout, so a shortcut
  // follows its letter on any layout; GLFW's own key (a US position) only when the key has no name.
  int c = name && name[0] && !name[1] ? (unsigned char)name[0] : 0;
  if (!c) {
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) c = '0' + (key - GLFW_KEY_0);
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) c = 'a' + (key - GLFW_KEY_A);
    if (key == GLFW_KEY_COMMA) c = ',';
    if (key == GLFW_KEY_MINUS) c = '-';
    if (key == GLFW_KEY_EQUAL) c = '=';
    if (key == GLFW_KEY_LEFT_BRACKET) c = '[';
    if (key == GLFW_KEY_RIGHT_BRACKET) c = ']';
    if (key == GLFW_KEY_BACKSLASH) c = '\\';
  }
  if (c >= '0' && c <= '9') return CORVA_KEY_0 + (c - '0');
  if (c >= 'a' && c <= 'z') return CORVA_KEY_A + (c - 'a');
  if (c >= 'A' && c <= 'Z') return CORVA_KEY_A + (c - 'A');
  switch (c) {
    case ',': return CORVA_KEY_COMMA;
    case '-': return CORVA_KEY_MINUS;
    case '=': return CORVA_KEY_EQUALS;
    case '[': return CORVA_KEY_LBRACKET;
    case ']': return CORVA_KEY_RBRACKET;
    case '\\': return CORVA_KEY_BACKSLASH;
    default: return CORVA_KEY_OTHER;
  }
}

uint32_t corva__window_mods_of(int m) {
  uint32_t k = 0;
  if (m & GLFW_MOD_SHIFT) k |= CORVA_MOD_SHIFT;
  if (m & GLFW_MOD_SUPER) k |= CORVA_MOD_CONTROL;
  if (m & GLFW_MOD_ALT) k |= CORVA_MOD_OPTION;
  if (m & GLFW_MOD_CONTROL) k |= CORVA_MOD_COMMAND;  // Ctrl plays the shortcut key's part
  return k;
}

bool corva__window_is_modifier(int key) {
  return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER;
}

bool corva__window_is_text(unsigned int cp) { return cp >= 32 && cp != 127 && !(cp >= 0xF700 && cp <= 0xF8FF); }

int corva__window_click_count(CorvaWindowImpl* impl, int button, float x, float y, double t) {
  const bool again = impl->click_count > 0 && button == impl->click_button && t - impl->click_time <= impl->click_interval &&
                     std::fabs(x - impl->click_x) <= kClickSlop && std::fabs(y - impl->click_y) <= kClickSlop;
  impl->click_count = again ? impl->click_count + 1 : 1;
  impl->click_button = button;
  impl->click_time = t;
  impl->click_x = x;
  impl->click_y = y;
  return impl->click_count;
}
