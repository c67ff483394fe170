// corva_cursor: the contexts the drawn pointer tells apart, and their names. Any thread (the names
// are constants).
#pragma once

#include <cstdint>

enum CorvaPointerCtx : int32_t {
  CORVA_PTR_IDLE = 0,
  CORVA_PTR_SURFACE = 1,
  CORVA_PTR_INTERACTIVE = 2,
  CORVA_PTR_NATIVE = 3,
  CORVA_PTR_TEXT = 4,
  CORVA_PTR_DRAG_EW = 5,
  CORVA_PTR_DRAG_NS = 6,
  CORVA_PTR_RESIZE_NWSE = 7,
  CORVA_PTR_RESIZE_NESW = 8,
  CORVA_PTR_MOVE = 9,
  CORVA_PTR_DROP = 10,
  CORVA_PTR_NO = 11,
};

// "IDLE", "SURFACE", ... "NO"; "?" for any other value.
const char* corva_cursor_ctx_name(int32_t ctx);

// The drawn pointer of one window.
struct CorvaCursor {
  int32_t ctx;
};
