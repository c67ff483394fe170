// hask_cput: the bounded text writer shared by the settings file and the remote-control replies,
// over the kit's appender (corva_text), which formats in the C locale so a user locale with a
// decimal comma never reaches files or peers. Any thread; owns no state.
#include "hask_cput.h"

#include "corva_text.h"

#include <climits>
#include <cstdio>

int hask_vsnprintf_c(char* out, size_t size, const char* format, va_list args) {
  return corva_text_vsnprintf_c(out, size, format, args);
}

int hask_snprintf_c(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = hask_vsnprintf_c(out, size, format, args);
  va_end(args);
  return n;
}

void cput(HaskCput* w, const char* format, ...) {
  if (!w || w->length >= w->capacity) return;
  if (!w->data || w->length < 0 || !format) {
    w->length = w->capacity;
    return;
  }
  // The kit's appender writes the piece, cut at a character boundary when it does not fit.
  CorvaTextOut o{w->data, (size_t)w->capacity, (size_t)w->length, (size_t)w->length, false};
  va_list args;
  va_start(args, format);
  corva_text_vputf(&o, format, args);
  va_end(args);
  // A cut text still counts in full, so callers see it did not fit; a piece over that asked for
  // no more than the room left was a formatting error. Keep the sum inside 32 bits.
  if (o.over && o.wanted < (size_t)w->capacity) {
    w->length = w->capacity;
    return;
  }
  w->length = o.wanted > (size_t)INT32_MAX ? INT32_MAX : (int32_t)o.wanted;
}

std::string hask_fmt_c(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[256];
  const int n = hask_vsnprintf_c(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  if (n >= 0 && (size_t)n < sizeof small) {
    out.assign(small, (size_t)n);
  } else if (n > 0) {
    out.resize((size_t)n + 1);
    hask_vsnprintf_c(out.data(), out.size(), format, again);
    out.resize((size_t)n);
  }
  va_end(again);
  return out;
}
