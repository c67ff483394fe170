// corva_fmt: sizes, ages and durations as the library and the file browser show them.
#include "corva_fmt.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Writes byte counts, times and durations as short text into the caller's buffer. The formatters
// go through usable first, which empties the buffer, so an early return leaves an empty string
// instead of stale text. corva_fmt_ago builds on corva_fmt_age and extends its result in place.
const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool usable(char* buf, size_t capacity) {
  if (!buf || capacity < 1) return false;
  buf[0] = 0;
  return true;
}

}  // namespace

// KB is cut down and MB rounded: 2047 bytes give "1 KB", 1073741823 give "1024.0 MB".
void corva_fmt_size(int64_t bytes, char* buf, size_t capacity) {
  if (!usable(buf, capacity) || bytes <= 0) return;
  if (bytes <= 1023)
    snprintf(buf, capacity, "%lld B", (long long)bytes);
  else if (bytes <= 1048575)
    snprintf(buf, capacity, "%lld KB", (long long)(bytes / 1024));
  else if (bytes > 1073741823)
    snprintf(buf, capacity, "%.2f GB", (double)bytes / 1073741824.0);
  else
    snprintf(buf, capacity, "%.1f MB", (double)bytes / 1048576.0);
}

void corva_fmt_age(char* buf, size_t capacity, double time_ms, double now_ms) {
  // The negated comparison also turns away NaN.
  if (!usable(buf, capacity) || !(time_ms > 0)) return;
  const double age = (now_ms - time_ms) / 1000.0;
  // A time ahead of now_ms gives a negative age and also lands here.
  if (age < 60) {
    snprintf(buf, capacity, "NOW");
  } else if (age < 3600) {
    snprintf(buf, capacity, "%d M", (int)(age / 60));
  } else if (age < 86400) {
    snprintf(buf, capacity, "%d H", (int)(age / 3600));
  } else if (age < 1209600) {
    snprintf(buf, capacity, "%d D", (int)(age / 86400));
  } else {
    const time_t t = (time_t)(time_ms / 1000.0);
    struct tm local {};
    if (!localtime_r(&t, &local) || local.tm_mon < 0 || local.tm_mon > 11) return;
    snprintf(buf, capacity, "%s %d", kMonths[local.tm_mon], local.tm_mday);
  }
}

int corva_fmt_ago(char* buf, size_t capacity, double time_ms, double now_ms) {
  corva_fmt_age(buf, capacity, time_ms, now_ms);
  if (!buf || capacity < 1) return 0;
  const size_t n = strlen(buf);
  // Only ages starting with a digit take the suffix, so "NOW" and "MAR 3" stay as they are; it
  // needs four characters plus the terminator, or is left off whole.
  if (n > 2 && buf[0] >= '0' && buf[0] <= '9' && capacity >= n + 5) {
    memcpy(buf + n, " AGO", 5);
    return (int)n + 4;
  }
  return (int)n;
}

void corva_fmt_mss(char* buf, size_t capacity, double seconds) {
  if (!usable(buf, capacity) || !(seconds > 0)) return;
  // Rounding before the split carries into minutes: 59.6 becomes 60, shown as "1:00".
  const long long whole = std::llround(seconds);
  snprintf(buf, capacity, "%lld:%02lld", whole / 60, whole % 60);
}
