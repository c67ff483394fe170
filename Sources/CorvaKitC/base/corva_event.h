// corva_event: the kit's input event record and its codes — one fixed-size record per pointer,
// key, text, focus or drop input, as a window's event ring holds it. Plain data; any thread may
// copy it. Owns nothing.
#pragma once

#include <cstdint>

enum CorvaEventType : int32_t {
  CORVA_EV_NONE = 0,
  CORVA_EV_MOVE = 1,
  CORVA_EV_DOWN = 2,
  CORVA_EV_UP = 3,
  CORVA_EV_SCROLL = 4,
  CORVA_EV_KEY_DOWN = 5,
  CORVA_EV_KEY_UP = 6,
  CORVA_EV_TEXT = 7,
  CORVA_EV_ENTER = 8,
  CORVA_EV_LEAVE = 9,
  CORVA_EV_FOCUS = 10,
  CORVA_EV_BLUR = 11,
  CORVA_EV_MAGNIFY = 12,
  CORVA_EV_DROP_HOVER = 13,
  CORVA_EV_DROP_LEAVE = 14,
  CORVA_EV_DROP = 15,
};

// Key codes: 1..10 digits 0..9, 11..20 keypad digits 0..9, 21..46 letters A..Z, then the named
// keys below; 71 is any other key and modifier changes.
enum CorvaKey : int32_t {
  CORVA_KEY_NONE = 0,
  CORVA_KEY_0 = 1,
  CORVA_KEY_KP_0 = 11,
  CORVA_KEY_A = 21,
  CORVA_KEY_G = 27,
  CORVA_KEY_O = 35,
  CORVA_KEY_Z = 46,
  CORVA_KEY_UP = 47,
  CORVA_KEY_DOWN = 48,
  CORVA_KEY_LEFT = 49,
  CORVA_KEY_RIGHT = 50,
  CORVA_KEY_RETURN = 51,
  CORVA_KEY_ENTER = 52,
  CORVA_KEY_ESCAPE = 53,
  CORVA_KEY_TAB = 54,
  CORVA_KEY_SPACE = 55,
  CORVA_KEY_BACKSPACE = 56,
  CORVA_KEY_DELETE = 57,
  CORVA_KEY_MINUS = 58,
  CORVA_KEY_EQUALS = 59,
  CORVA_KEY_COMMA = 60,
  CORVA_KEY_LBRACKET = 61,
  CORVA_KEY_RBRACKET = 62,
  CORVA_KEY_BACKSLASH = 63,
  CORVA_KEY_PAGE_UP = 64,
  CORVA_KEY_PAGE_DOWN = 65,
  CORVA_KEY_HOME = 66,
  CORVA_KEY_END = 67,
  CORVA_KEY_F5 = 68,
  CORVA_KEY_F1 = 69,
  CORVA_KEY_F2 = 70,
  CORVA_KEY_OTHER = 71,
};

// Modifier bits.
constexpr uint32_t CORVA_MOD_SHIFT = 1;
constexpr uint32_t CORVA_MOD_CONTROL = 2;
constexpr uint32_t CORVA_MOD_OPTION = 4;
constexpr uint32_t CORVA_MOD_COMMAND = 8;

// Every field an event type does not use is zero.
struct CorvaEvent {
  int32_t type;      // CorvaEventType
  float x, y;        // pixels, top-down, relative to the window content
  int32_t button;    // 1 left, 2 right, 3 other; 0 for a move without a button
  int32_t clicks;    // click count of a press
  float dx, dy;      // scroll deltas as the platform gives them
  bool precise;      // the deltas are precise (trackpad)
  float amount;      // pinch magnification step
  int32_t key;       // CorvaKey, 0 for none
  uint32_t mods;     // CORVA_MOD_* bits
  bool repeat;       // the key press is an auto-repeat
  char text[16];     // UTF-8, at most 15 bytes, NUL-terminated
  int32_t count;     // files of a drop event
};
