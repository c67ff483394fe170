// corva_out: the kit's bounded text appender over a caller's buffer, shared by the remote-control
// carrier and the state registry. Once a piece does not fit, nothing more is written and over stays
// set; the buffer stays terminated. Any thread; it owns nothing beyond the caller's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corva_out {

struct Out {
  char* b;
  int32_t cap;  // the text must stay below cap (room for the NUL)
  int32_t len;
  bool over;
};

inline void out_init(Out* o, char* b, int32_t cap) {
  o->b = b;
  o->cap = cap;
  o->len = 0;
  o->over = !b || cap <= 0;
  if (!o->over) b[0] = '\0';
}

inline void out_put(Out* o, const char* s, size_t n) {
  if (o->over) return;
  if ((size_t)(o->cap - o->len) <= n) {
    o->over = true;
    return;
  }
  memcpy(o->b + o->len, s, n);
  o->len += (int32_t)n;
  o->b[o->len] = '\0';
}

inline void out_puts(Out* o, const char* s) { out_put(o, s, strlen(s)); }

}  // namespace corva_out
