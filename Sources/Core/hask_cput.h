// hask_cput: the bounded text writer shared by the settings file and the remote-control replies.
// Appends printf-style text to a caller's buffer and marks a text that did not fit; numbers are
// always formatted in the C locale. Any thread may call it; it owns nothing beyond the caller's record.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// A writer over the caller's buffer. A length that reaches the capacity marks a text that did not fit.
struct HaskCput {
  char* data;
  int32_t capacity;
  int32_t length;
};

// Appends the formatted text. Nothing once the length has reached the capacity; a formatting error
// sets the length to the capacity; otherwise the length grows by the full formatted size, even when
// the text was cut (at a UTF-8 character boundary, never inside a character), so a cut text leaves
// the length past the capacity. The buffer stays terminated.
void cput(HaskCput* w, const char* format, ...) __attribute__((format(printf, 2, 3)));

// vsnprintf in the C locale whatever the process or thread locale is ("." is always the decimal point).
int hask_vsnprintf_c(char* out, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int hask_snprintf_c(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The formatted text as a string, whole whatever its length, in the C locale; empty on a
// formatting error.
std::string hask_fmt_c(const char* format, ...) __attribute__((format(printf, 1, 2)));
