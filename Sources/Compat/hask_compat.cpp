// hask_compat: the handle object and the thread half of the Win32-style layer: threads, events,
// waits, CloseHandle, the last-error code, the clocks, one-time initialisation and the UTF-8 /
// UTF-32 conversions. Any thread may call it; QueryPerformanceCounter is the one function the
// audio thread may call (a clock read, nothing else). Each handle record is owned by its holder.

#include "hask_compat.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "corva_thread.h"
#include "hask_compat_internal.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Handle records
// [SECTION] Last error
// [SECTION] Threads
// [SECTION] Events and waits
// [SECTION] Children: polling and reaping
// [SECTION] CloseHandle
// [SECTION] Clocks
// [SECTION] One-time initialisation
// [SECTION] Text conversion

namespace hask_compat_internal {

// ---------------------------------------------------------------------------------------------
// [SECTION] Handle records
// ---------------------------------------------------------------------------------------------

HaskHandle* h_new(uint32_t kind) {
  HaskHandle* h = static_cast<HaskHandle*>(calloc(1, sizeof(HaskHandle)));
  if (!h) return nullptr;
  h->kind = kind;
  h->fd = -1;
  h->exit_code = STILL_ACTIVE;
  pthread_mutex_init(&h->lock, nullptr);
  // Deadlines are taken on the monotonic clock so that a wall-clock jump can't stretch a wait.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&h->cond, &attr);
  pthread_condattr_destroy(&attr);
  return h;
}

void h_free(HaskHandle* h) {
  if (!h) return;
  pthread_cond_destroy(&h->cond);
  pthread_mutex_destroy(&h->lock);
  free(h);
}

bool h_valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

HaskHandle* h_of(HANDLE handle, uint32_t kind) {
  if (!h_valid(handle)) return nullptr;
  HaskHandle* h = static_cast<HaskHandle*>(handle);
  return h->kind == kind ? h : nullptr;
}

}  // namespace hask_compat_internal

using namespace hask_compat_internal;

// ---------------------------------------------------------------------------------------------
// [SECTION] Last error
// ---------------------------------------------------------------------------------------------

static thread_local DWORD t_err = 0;

DWORD GetLastError(void) { return t_err; }
void SetLastError(DWORD code) { t_err = code; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Threads
// ---------------------------------------------------------------------------------------------

static constexpr size_t kMinThreadStack = 65536;

// Runs the routine, then publishes its result. When the handle was closed while the routine ran,
// nobody else holds the record any more, so the thread frees it.
static void* thread_main(void* arg) {
  HaskHandle* h = static_cast<HaskHandle*>(arg);
  DWORD code = h->start(h->param);
  pthread_mutex_lock(&h->lock);
  h->exit_code = code;
  h->done = 1;
  pthread_cond_broadcast(&h->cond);
  bool orphaned = h->closed != 0;
  pthread_mutex_unlock(&h->lock);
  if (orphaned) h_free(h);
  return nullptr;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, size_t stack_size, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD,
                    DWORD* out_thread_id) {
  if (!start) return nullptr;
  HaskHandle* h = h_new(HASK_H_THREAD);
  if (!h) return nullptr;
  h->start = start;
  h->param = param;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    size_t size = stack_size < kMinThreadStack + 1 ? kMinThreadStack : stack_size;
    // The system wants a multiple of the page size; round a caller's odd size up.
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size = (size + page - 1) / page * page;
    if (pthread_attr_setstacksize(&attr, size) != 0) {
      pthread_attr_destroy(&attr);
      h_free(h);
      return nullptr;
    }
  }
  int rc = pthread_create(&h->thread, &attr, thread_main, h);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    h_free(h);
    return nullptr;
  }
  if (out_thread_id) *out_thread_id = (DWORD)(uintptr_t)h;
  return h;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* out_code) {
  HaskHandle* h = h_of(thread, HASK_H_THREAD);
  if (!h) return FALSE;
  pthread_mutex_lock(&h->lock);
  DWORD code = h->done ? h->exit_code : STILL_ACTIVE;
  pthread_mutex_unlock(&h->lock);
  if (out_code) *out_code = code;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events and waits
// ---------------------------------------------------------------------------------------------

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  HaskHandle* h = h_new(HASK_H_EVENT);
  if (!h) return nullptr;
  h->manual_reset = manual_reset ? 1 : 0;
  h->signalled = initial_state ? 1 : 0;
  return h;
}

BOOL SetEvent(HANDLE event) {
  HaskHandle* h = h_of(event, HASK_H_EVENT);
  if (!h) return FALSE;
  pthread_mutex_lock(&h->lock);
  h->signalled = 1;
  pthread_cond_broadcast(&h->cond);
  pthread_mutex_unlock(&h->lock);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  HaskHandle* h = h_of(event, HASK_H_EVENT);
  if (!h) return FALSE;
  pthread_mutex_lock(&h->lock);
  h->signalled = 0;
  pthread_mutex_unlock(&h->lock);
  return TRUE;
}

static struct timespec deadline_after(DWORD milliseconds) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += milliseconds / 1000;
  ts.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  if (ts.tv_nsec > 999999999L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Thread or event: sleeps on the handle's condition until done/signalled or the deadline.
static DWORD wait_locked_object(HaskHandle* h, DWORD milliseconds) {
  struct timespec deadline = {};
  if (milliseconds != INFINITE && milliseconds != 0) deadline = deadline_after(milliseconds);
  pthread_mutex_lock(&h->lock);
  for (;;) {
    bool ready = h->kind == HASK_H_THREAD ? h->done != 0 : h->signalled != 0;
    if (ready) break;
    if (milliseconds == 0) {
      pthread_mutex_unlock(&h->lock);
      return WAIT_TIMEOUT;
    }
    if (milliseconds == INFINITE) {
      pthread_cond_wait(&h->cond, &h->lock);
    } else if (pthread_cond_timedwait(&h->cond, &h->lock, &deadline) == ETIMEDOUT) {
      bool late_ready = h->kind == HASK_H_THREAD ? h->done != 0 : h->signalled != 0;
      if (!late_ready) {
        pthread_mutex_unlock(&h->lock);
        return WAIT_TIMEOUT;
      }
    }
  }
  // An auto-reset event lets exactly one waiter through per SetEvent.
  if (h->kind == HASK_H_EVENT && !h->manual_reset) h->signalled = 0;
  pthread_mutex_unlock(&h->lock);
  return WAIT_OBJECT_0;
}

static constexpr DWORD kProcessPollMs = 2;

static DWORD wait_process(HaskHandle* h, DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    proc_poll(h, true);
    return WAIT_OBJECT_0;
  }
  uint64_t start = uptime_ms();
  for (;;) {
    if (proc_poll(h, false)) return WAIT_OBJECT_0;
    if (uptime_ms() - start >= milliseconds) return WAIT_TIMEOUT;
    Sleep(kProcessPollMs);
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (!h_valid(handle)) return WAIT_FAILED;
  HaskHandle* h = static_cast<HaskHandle*>(handle);
  switch (h->kind) {
    case HASK_H_THREAD:
    case HASK_H_EVENT:
      return wait_locked_object(h, milliseconds);
    case HASK_H_PROCESS:
      return wait_process(h, milliseconds);
    default:
      return WAIT_FAILED;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Children: polling and reaping
// ---------------------------------------------------------------------------------------------

namespace hask_compat_internal {

// Stores how the child ended: its exit status, or 1 when a signal ended it.
static void store_status(HaskHandle* h, int status) {
  h->exit_code = WIFEXITED(status) ? (DWORD)WEXITSTATUS(status) : 1u;
  h->exited = 1;
}

bool proc_poll(HaskHandle* h, bool block) {
  for (;;) {
    if (block) {
      // Wait for the end without reaping, outside the lock, so a concurrent non-blocking poll on
      // another thread never waits behind us; the reaping itself happens once, under the lock.
      pthread_mutex_lock(&h->lock);
      bool exited = h->exited != 0;
      pthread_mutex_unlock(&h->lock);
      if (!exited) {
        siginfo_t info;
        while (waitid(P_PID, (id_t)h->pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_mutex_lock(&h->lock);
    bool gone = h->exited != 0;
    if (!gone) {
      int status = 0;
      pid_t r;
      while ((r = waitpid(h->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (r == h->pid) {
        store_status(h, status);
        gone = true;
      } else if (r < 0) {
        h->exit_code = 1;
        h->exited = 1;
        gone = true;
      }
    }
    pthread_mutex_unlock(&h->lock);
    if (gone || !block) return gone;
  }
}

static void* reaper_main(void* arg) {
  corva_thread_set_role(CORVA_THREAD_REAPER);
  pid_t pid = (pid_t)(intptr_t)arg;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

void proc_reap_detached(int32_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kMinThreadStack);
  pthread_t t;
  int rc = pthread_create(&t, &attr, reaper_main, (void*)(intptr_t)pid);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread to spare: reap now if it is already over, never block the caller.
    int status;
    waitpid(pid, &status, WNOHANG);
  }
}

}  // namespace hask_compat_internal

// ---------------------------------------------------------------------------------------------
// [SECTION] CloseHandle
// ---------------------------------------------------------------------------------------------

BOOL CloseHandle(HANDLE handle) {
  if (!h_valid(handle)) return FALSE;
  HaskHandle* h = static_cast<HaskHandle*>(handle);
  switch (h->kind) {
    case HASK_H_THREAD: {
      // The thread may still be running its routine; whichever of us comes last frees the record.
      pthread_mutex_lock(&h->lock);
      bool done = h->done != 0;
      if (!done) h->closed = 1;
      pthread_t t = h->thread;
      pthread_mutex_unlock(&h->lock);
      if (done) {
        pthread_join(t, nullptr);  // returns at once: the routine is over
        h_free(h);
      } else {
        pthread_detach(t);
      }
      return TRUE;
    }
    case HASK_H_EVENT:
      h_free(h);
      return TRUE;
    case HASK_H_PROCESS: {
      pthread_mutex_lock(&h->lock);
      bool reaped = h->exited != 0;
      pthread_mutex_unlock(&h->lock);
      if (!reaped) proc_reap_detached(h->pid);
      h_free(h);
      return TRUE;
    }
    case HASK_H_FILE:
      if (h->fd >= 0) close(h->fd);
      h_free(h);
      return TRUE;
    case HASK_H_FIND:
      if (h->dir) closedir(h->dir);
      h_free(h);
      return TRUE;
    case HASK_H_STD:
      return TRUE;
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Clocks
// ---------------------------------------------------------------------------------------------

// The uptime clock: monotonic, stopped while the machine sleeps, never slewed. A vDSO read on
// Linux, so it makes no system call and is safe on the audio thread.
static constexpr clockid_t kUptimeClock = CLOCK_MONOTONIC_RAW;
static constexpr LONGLONG kNanosPerSecond = 1000000000LL;

BOOL QueryPerformanceCounter(LARGE_INTEGER* out_count) {
  struct timespec ts;
  clock_gettime(kUptimeClock, &ts);
  if (out_count) out_count->QuadPart = (LONGLONG)ts.tv_sec * kNanosPerSecond + ts.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* out_frequency) {
  if (out_frequency) out_frequency->QuadPart = kNanosPerSecond;
  return TRUE;
}

namespace hask_compat_internal {
uint64_t uptime_ms() {
  struct timespec ts;
  clock_gettime(kUptimeClock, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}
}  // namespace hask_compat_internal

ULONGLONG GetTickCount64(void) { return uptime_ms(); }

static constexpr ULONGLONG kFiletimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns since 1601
static constexpr int64_t kFiletimeTicksPerSecond = 10000000;

ULONGLONG hask_filetime_from_unix(int64_t seconds, int64_t nanoseconds) {
  return (ULONGLONG)(seconds * kFiletimeTicksPerSecond + nanoseconds / 100) + kFiletimeUnixEpoch;
}

void hask_filetime_to_unix(ULONGLONG filetime, int64_t* out_seconds, int64_t* out_nanoseconds) {
  int64_t since_epoch = (int64_t)(filetime - kFiletimeUnixEpoch);
  int64_t seconds = since_epoch / kFiletimeTicksPerSecond;
  int64_t ticks = since_epoch % kFiletimeTicksPerSecond;
  if (ticks < 0) {  // before 1970: keep the nanoseconds in 0..999,999,999
    ticks += kFiletimeTicksPerSecond;
    seconds -= 1;
  }
  if (out_seconds) *out_seconds = seconds;
  if (out_nanoseconds) *out_nanoseconds = ticks * 100;
}

void GetSystemTimeAsFileTime(FILETIME* out_time) {
  if (!out_time) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ULONGLONG v = hask_filetime_from_unix(ts.tv_sec, ts.tv_nsec);
  out_time->dwLowDateTime = (DWORD)v;
  out_time->dwHighDateTime = (DWORD)(v >> 32);
}

void Sleep(DWORD milliseconds) {
  struct timespec until = deadline_after(milliseconds);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] One-time initialisation
// ---------------------------------------------------------------------------------------------

// pthread_once takes no argument, so the function and its parameter travel through thread-local
// words of the calling thread (the one that runs the trampoline).
static thread_local PINIT_ONCE_FN t_once_fn = nullptr;
static thread_local LPVOID t_once_param = nullptr;
static thread_local INIT_ONCE* t_once = nullptr;

static void once_tramp() {
  if (t_once_fn) t_once_fn(t_once, t_once_param, nullptr);
}

BOOL InitOnceExecuteOnce(INIT_ONCE* once, PINIT_ONCE_FN fn, LPVOID param, LPVOID*) {
  if (!once) return TRUE;
  t_once_fn = fn;
  t_once_param = param;
  t_once = once;
  pthread_once(once, once_tramp);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Text conversion
// ---------------------------------------------------------------------------------------------

static constexpr uint32_t kReplacement = 0xFFFD;
static constexpr uint32_t kMaxCodePoint = 0x10FFFF;

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, LPWSTR out, int capacity) {
  if (!text) return 0;
  if (length < 0) length = (int)strlen(text) + 1;
  if (length <= 0) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  int i = 0, n = 0;
  while (i < length) {
    unsigned char b = s[i];
    uint32_t cp;
    int extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      cp = kReplacement;  // a stray continuation byte or an invalid lead
    }
    int used = 1;
    if (extra > 0) {
      // The following bytes must be continuation bytes; otherwise only the lead is replaced and
      // the next byte is decoded on its own (an ASCII character after a bad lead is kept).
      bool ok = i + extra < length;
      for (int k = 1; ok && k <= extra; ++k) ok = (s[i + k] & 0xC0) == 0x80;
      if (ok) {
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        used = 1 + extra;
      } else {
        cp = kReplacement;
      }
    }
    if (out && capacity > 0) {
      if (n >= capacity) return 0;
      out[n] = (wchar_t)cp;
    }
    ++n;
    i += used;
  }
  return n;
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int count, LPSTR out, int capacity, LPCSTR,
                        BOOL* used_default) {
  if (used_default) *used_default = FALSE;
  if (!text) return 0;
  if (count < 0) count = (int)wcslen(text) + 1;
  if (count <= 0) return 0;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t cp = (uint32_t)text[i];
    if (cp > kMaxCodePoint) cp = kReplacement;  // no UTF-8 form exists beyond the last plane
    unsigned char seq[4];
    int len;
    if (cp < 0x80) {
      seq[0] = (unsigned char)cp;
      len = 1;
    } else if (cp < 0x800) {
      seq[0] = (unsigned char)(0xC0 | (cp >> 6));
      seq[1] = (unsigned char)(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      seq[0] = (unsigned char)(0xE0 | (cp >> 12));
      seq[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
      seq[2] = (unsigned char)(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      seq[0] = (unsigned char)(0xF0 | (cp >> 18));
      seq[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
      seq[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
      seq[3] = (unsigned char)(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (out && capacity > 0) {
      if (n + len > capacity) return 0;
      memcpy(out + n, seq, (size_t)len);
    }
    n += len;
  }
  return n;
}

void w2u(const wchar_t* text, char* out, int capacity) {
  if (!out || capacity <= 0) return;
  if (!text || WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr) == 0) out[0] = '\0';
}

static constexpr int kWidePathBytes = 1024;
static constexpr int kWideModeBytes = 16;

FILE* hask_wfopen(const wchar_t* path, const wchar_t* mode) {
  char upath[kWidePathBytes];
  char umode[kWideModeBytes];
  w2u(path, upath, sizeof upath);
  w2u(mode, umode, sizeof umode - 1);
  if (!upath[0] || !umode[0]) {
    errno = ENOENT;
    return nullptr;
  }
  // Descriptors this layer opens never leak into children.
  strcat(umode, "e");
  return fopen(upath, umode);
}
