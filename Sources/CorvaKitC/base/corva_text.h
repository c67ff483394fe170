// corva_text: bounded text into a caller's buffer: a whole copy or nothing, a copy cut to fit,
// printf-style formatting, and an appender that builds a text piece by piece. Any thread but an
// audio callback (formatting switches the calling thread's locale); it owns no state of its own.
// Rule everywhere: the buffer stays terminated, and a text that does not fit is either refused
// (the buffer is left as it was) or cut where a UTF-8 character begins, never inside one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Copies the whole text (null counts as empty) or refuses: false, with `out` untouched, when the
// text and its terminator do not fit `capacity` bytes or `out` is null. For names that a cut
// would turn into other names: paths, commands, settings.
bool corva_text_copy(char* out, size_t capacity, const char* text);

// Copies as much of the text (null counts as empty) as fits, cut at a UTF-8 character boundary.
// True when the whole text fitted; false when it was cut (or `out` is null or `capacity` 0, when
// nothing is written). For labels and names that are shown, where a shorter text is better than none.
bool corva_text_cut(char* out, size_t capacity, const char* text);

// The length of the longest start of text[0, n) that fits `room` bytes and does not end inside
// a UTF-8 character: a character whose bytes do not all fit is left out whole. Malformed bytes
// count as characters of one byte.
size_t corva_text_fit(const char* text, size_t n, size_t room);

// The 64-bit FNV-1a hash of n bytes: for telling texts apart by what they say (caches, change
// checks); not for anything an adversary chooses to collide.
uint64_t corva_text_hash(const char* s, size_t n);

// Formats into `out` in the C locale; a result that does not fit is cut at a character
// boundary. True when the whole result fitted.
bool corva_text_printf(char* out, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

// vsnprintf in the C locale whatever the process or thread locale is ("." is always the decimal
// point); it cuts as vsnprintf does and returns what vsnprintf returns.
int corva_text_vsnprintf_c(char* out, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// An appender over a caller's buffer. Each piece is written whole while it fits; the first piece
// that does not is cut at a character boundary, `over` is set, and nothing more is written.
// `wanted` counts every byte the pieces asked for, so a caller can tell how much room it needed.
struct CorvaTextOut {
  char* data;
  size_t capacity;
  size_t length;  // bytes written, always below capacity when capacity > 0
  size_t wanted;  // bytes asked for, written or not
  bool over;
};

// Starts an empty text; a null buffer or a capacity of 0 starts `over`.
void corva_text_out_init(CorvaTextOut* o, char* data, size_t capacity);
// Appends n bytes; false once the text no longer fits (this piece or an earlier one).
bool corva_text_put(CorvaTextOut* o, const char* s, size_t n);
bool corva_text_puts(CorvaTextOut* o, const char* s);
// Appends formatted text in the C locale; false once the text no longer fits, or on a
// formatting error (which also sets `over`).
bool corva_text_putf(CorvaTextOut* o, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool corva_text_vputf(CorvaTextOut* o, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
