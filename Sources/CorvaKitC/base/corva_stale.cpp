// corva_stale: telling the temporary files of writers that died (see corva_stale.h). Any thread;
// keeps nothing.
#include "corva_stale.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr long kMaxPidDigits = 10;

bool ends_with(const char* s, size_t n, const char* tail, size_t t) { return n >= t && memcmp(s + n - t, tail, t) == 0; }

}  // namespace

bool corva_pid_gone(long pid) {
  if (pid <= 0 || pid == (long)getpid()) return false;
  return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

bool corva_stale_writer(const char* name, const char* prefix, const char* suffix, long* pid) {
  if (!name || !prefix || !suffix || !pid) return false;
  const size_t n = strlen(name), p = strlen(prefix), s = strlen(suffix);
  if (n < p + s || strncmp(name, prefix, p) != 0 || !ends_with(name, n, suffix, s)) return false;
  // The middle, from its end: ".<unique>" with no dot inside, then ".<digits>".
  const char* begin = name + p;
  const char* end = name + n - s;
  const char* dot = end;
  while (dot > begin && dot[-1] != '.') --dot;
  if (dot == begin || dot == end) return false;  // no dot, or an empty unique part
  const char* digits_end = dot - 1;
  const char* digits = digits_end;
  while (digits > begin && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits == digits_end || digits_end - digits > kMaxPidDigits) return false;
  if (digits != begin && digits[-1] != '.') return false;  // the id starts the middle or follows a dot
  long v = 0;
  for (const char* c = digits; c < digits_end; ++c) v = v * 10 + (*c - '0');
  *pid = v;
  return true;
}
