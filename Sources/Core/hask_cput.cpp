// hask_cput: the bounded text writer shared by the settings file and the remote-control replies.
// Formats with the calling thread switched to the C locale for the one call, so a user locale
// with a decimal comma never reaches files or peers. Any thread; no state but the C locale handle.
#include "hask_cput.h"

#include <locale.h>

#include <climits>
#include <cstdio>

static locale_t c_locale() {
  // glibc hands out its built-in C locale object here; nothing is allocated or ever freed.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

int hask_vsnprintf_c(char* out, size_t size, const char* format, va_list args) {
  locale_t c = c_locale();
  locale_t old = c ? uselocale(c) : (locale_t)0;
  int n = vsnprintf(out, size, format, args);
  if (old) uselocale(old);
  return n;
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
  va_list args;
  va_start(args, format);
  int n = hask_vsnprintf_c(w->data + w->length, (size_t)(w->capacity - w->length), format, args);
  va_end(args);
  if (n < 0) {
    w->length = w->capacity;
    return;
  }
  // A cut text still counts in full, so callers see it did not fit; keep the sum inside 32 bits.
  long long grown = (long long)w->length + n;
  w->length = grown > INT32_MAX ? INT32_MAX : (int32_t)grown;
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
