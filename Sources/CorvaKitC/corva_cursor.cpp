// corva_cursor: the pointer contexts' names.
#include "corva_cursor.h"

// Uses the context value itself as the table index, so the names must keep CorvaPointerCtx's
// order; 12 or -1 gives "?".
const char* corva_cursor_ctx_name(int32_t ctx) {
  static const char* const kNames[] = {"IDLE",   "SURFACE",     "INTERACTIVE", "NATIVE", "TEXT", "DRAG EW",
                                       "DRAG NS", "RESIZE NWSE", "RESIZE NESW", "MOVE",   "DROP", "NO"};
  return ctx >= 0 && ctx < (int32_t)(sizeof kNames / sizeof kNames[0]) ? kNames[ctx] : "?";
}
