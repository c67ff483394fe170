// hask_log: the application's one diagnostic channel: ring of the last lines, the per-run log file
// "<USERPROFILE>/.pennfold/hask.log" (replaced at each run) and an echo on stderr.
// Any thread but the audio thread; no set-up. Owns the ring, the line counter and the open file,
// all guarded by one statically initialised reader-writer lock.
#include "hask_log.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>

#include "corva_text.h"
#include "hask_compat.h"
#include "hask_cput.h"

namespace {

char log_ring[kLogRingLines][kLogLineBytes];
int32_t log_write;       // lines ever logged: the number of the next line
bool log_file_tried;     // the file was looked for once; never again this run
FILE* log_file;          // left open until the process ends
pthread_rwlock_t log_lock = PTHREAD_RWLOCK_INITIALIZER;

struct WriteLock {
  WriteLock() { pthread_rwlock_wrlock(&log_lock); }
  ~WriteLock() { pthread_rwlock_unlock(&log_lock); }
};
struct ReadLock {
  ReadLock() { pthread_rwlock_rdlock(&log_lock); }
  ~ReadLock() { pthread_rwlock_unlock(&log_lock); }
};

int slot_of(int32_t n) { return (int)((uint32_t)n % (uint32_t)kLogRingLines); }

// Called once, under the write lock. A missing or empty USERPROFILE, or a file that can't be
// opened, leaves the run without a log file.
void open_log_file() {
  char home[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("USERPROFILE", home, sizeof home);
  if (n == 0 || n >= sizeof home) return;
  char folder[MAX_PATH + 16];
  char path[MAX_PATH + 32];
  snprintf(folder, sizeof folder, "%s/.pennfold", home);
  snprintf(path, sizeof path, "%s/.pennfold/hask.log", home);
  CreateDirectoryA(folder, nullptr);
  log_file = fopen(path, "wbe");
}

}  // namespace

int hask_log_line(char* out, int32_t size, double seconds, const char* message) {
  if (!out || size < 1) return hask_snprintf_c(nullptr, 0, "%8.2f  %s", seconds, message ? message : "");
  return hask_snprintf_c(out, (size_t)size, "%8.2f  %s", seconds, message ? message : "");
}

void hask_logf(const char* format, ...) {
  double seconds = (double)GetTickCount64() / 1000.0;
  char message[kLogMessageBytes];
  va_list args;
  va_start(args, format);
  if (!format || hask_vsnprintf_c(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  {
    WriteLock lock;
    hask_log_line(log_ring[slot_of(log_write)], kLogLineBytes, seconds, message);
    log_write++;
    if (!log_file_tried) {
      log_file_tried = true;
      open_log_file();
    }
    if (log_file) {
      char line[kLogMessageBytes + 16];
      hask_log_line(line, sizeof line, seconds, message);
      fprintf(log_file, "%s\n", line);
      fflush(log_file);
    }
  }
  // One stdio call per line, so echoes of two threads never tear inside a line.
  fprintf(stderr, "%s\n", message);
}

int32_t hask_log_total(void) {
  ReadLock lock;
  return log_write;
}

int hask_log_get(int32_t n, char* out, int32_t size) {
  if (!out || size < 1) return 0;
  ReadLock lock;
  if (n < 0 || n >= log_write || n < log_write - kLogRingLines) return 0;
  corva_text_cut(out, (size_t)size, log_ring[slot_of(n)]);
  return 1;
}
