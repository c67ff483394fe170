// Made-up kit events for the widget tests: a key and a pointer event as the window's ring would
// carry them. Header only; the tests of the kit's widgets share it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "corva_event.h"

namespace kit_test {

inline CorvaEvent Key(int32_t key, uint32_t mods = 0, int32_t type = CORVA_EV_KEY_DOWN, const char* text = "") {
  CorvaEvent ev{};
  ev.type = type;
  ev.key = key;
  ev.mods = mods;
  snprintf(ev.text, sizeof ev.text, "%s", text);
  return ev;
}

inline CorvaEvent Pointer(int32_t type, float x, float y, int button = 1) {
  CorvaEvent ev{};
  ev.type = type;
  ev.x = x;
  ev.y = y;
  ev.button = button;
  return ev;
}

}  // namespace kit_test
