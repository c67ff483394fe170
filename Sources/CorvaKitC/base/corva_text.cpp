// corva_text: bounded copies, C-locale formatting and the appender over a caller's buffer.
// Any thread but an audio callback: formatting switches the calling thread's locale for the
// one call. Owns nothing but the process's C locale handle, made once and never freed.
#include "corva_text.h"

#include <locale.h>

#include <cstdio>
#include <cstring>

namespace {

locale_t c_locale() {
  // glibc hands out its built-in C locale object here; nothing is allocated or ever freed.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

// The bytes a character whose first byte is `lead` takes; 1 for a byte that starts none.
size_t char_bytes(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// k, or less so that the last character kept is whole: looks back at most three bytes for the
// character's first byte, as no character is longer than four.
size_t whole_chars(const char* s, size_t k) {
  for (size_t back = 1; back <= 4 && back <= k; back++) {
    const unsigned char c = (unsigned char)s[k - back];
    if (continuation(c)) continue;
    return back < char_bytes(c) ? k - back : k;
  }
  return k;
}

}  // namespace

size_t corva_text_fit(const char* text, size_t n, size_t room) {
  if (n <= room) return n;
  return whole_chars(text, room);
}

bool corva_text_copy(char* out, size_t capacity, const char* text) {
  if (!text) text = "";
  const size_t n = strlen(text);
  if (!out || n >= capacity) return false;
  memmove(out, text, n + 1);  // the text may lie inside out (a tail of the same buffer)
  return true;
}

bool corva_text_cut(char* out, size_t capacity, const char* text) {
  if (!out || capacity == 0) return false;
  if (!text) text = "";
  const size_t n = strlen(text);
  const size_t kept = corva_text_fit(text, n, capacity - 1);
  memmove(out, text, kept);  // the text may lie inside out (a tail of the same buffer)
  out[kept] = '\0';
  return kept == n;
}

int corva_text_vsnprintf_c(char* out, size_t size, const char* format, va_list args) {
  const locale_t c = c_locale();
  const locale_t old = c ? uselocale(c) : (locale_t)0;
  const int n = vsnprintf(out, size, format, args);
  if (old) uselocale(old);
  return n;
}

bool corva_text_printf(char* out, size_t capacity, const char* format, ...) {
  CorvaTextOut o;
  corva_text_out_init(&o, out, capacity);
  va_list args;
  va_start(args, format);
  const bool fits = corva_text_vputf(&o, format, args);
  va_end(args);
  return fits;
}

void corva_text_out_init(CorvaTextOut* o, char* data, size_t capacity) {
  o->data = data;
  o->capacity = capacity;
  o->length = 0;
  o->wanted = 0;
  o->over = !data || capacity == 0;
  if (!o->over) data[0] = '\0';
}

bool corva_text_put(CorvaTextOut* o, const char* s, size_t n) {
  o->wanted += n;
  if (o->over) return false;
  const size_t room = o->capacity - o->length - 1;
  const size_t kept = corva_text_fit(s, n, room);
  memcpy(o->data + o->length, s, kept);
  o->length += kept;
  o->data[o->length] = '\0';
  o->over = kept < n;
  return !o->over;
}

bool corva_text_puts(CorvaTextOut* o, const char* s) { return corva_text_put(o, s ? s : "", s ? strlen(s) : 0); }

bool corva_text_putf(CorvaTextOut* o, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool fits = corva_text_vputf(o, format, args);
  va_end(args);
  return fits;
}

bool corva_text_vputf(CorvaTextOut* o, const char* format, va_list args) {
  if (!format) {
    o->over = true;
    return false;
  }
  if (o->over) {
    // Still count what it asks for, so the caller learns the room the whole text needs.
    const int n = corva_text_vsnprintf_c(nullptr, 0, format, args);
    if (n > 0) o->wanted += (size_t)n;
    return false;
  }
  char* at = o->data + o->length;
  const size_t room = o->capacity - o->length;  // with the terminator's byte
  const int n = corva_text_vsnprintf_c(at, room, format, args);
  if (n < 0) {
    *at = '\0';
    o->over = true;
    return false;
  }
  o->wanted += (size_t)n;
  if ((size_t)n < room) {
    o->length += (size_t)n;
    return true;
  }
  // vsnprintf cut the piece at a byte; step back to the start of a character cut in two.
  const size_t kept = whole_chars(at, room - 1);
  at[kept] = '\0';
  o->length += kept;
  o->over = true;
  return false;
}

uint64_t corva_text_hash(const char* s, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ (uint8_t)s[i]) * 1099511628211ull;
  return h;
}
