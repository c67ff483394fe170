// corva_invariant: the report of a broken invariant. It may run on the audio thread, so the report
// is put together in a buffer on the stack and handed to stderr in one write(2): no stdio lock, no
// allocation, no locale. Then the process aborts. Owns nothing.
#include "corva_invariant.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr size_t kReportBytes = 1024;  // a longer report is cut; the line feed always ends it

struct Report {
  char text[kReportBytes];
  size_t used = 0;

  // Keeps room for the closing line feed.
  void put(const char* s) {
    if (!s) s = "?";
    while (*s && used < kReportBytes - 1) text[used++] = *s++;
  }

  void put_int(int value) {
    char digits[16];
    int n = 0;
    // Negative values as their magnitude, built from the remainders so INT_MIN needs no negation.
    const bool negative = value < 0;
    do {
      const int r = value % 10;
      digits[n++] = (char)('0' + (r < 0 ? -r : r));
      value /= 10;
    } while (value != 0 && n < (int)sizeof digits);
    if (negative) put("-");
    while (n > 0 && used < kReportBytes - 1) text[used++] = digits[--n];
  }
};

// Everything written, past interruptions and partial writes; gives up on any other error.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= (size_t)w;
  }
}

}  // namespace

void corva_invariant_failed(const char* file, int line, const char* function, const char* what,
                            const char* condition) {
  Report r;
  r.put(file);
  r.put(":");
  r.put_int(line);
  r.put(": ");
  r.put(function);
  r.put(": invariant broken: ");
  r.put(what);
  r.put(" (");
  r.put(condition);
  r.put(")");
  r.text[r.used++] = '\n';
  write_all(STDERR_FILENO, r.text, r.used);
  abort();
}
