// corva_headless: the headless and quit flags, console signals, the paced wait, the one-instance
// lock and the state wrapper (see corva_headless.h). Main thread; the signal handler only
// exchanges the quit flag and makes the waits' signal descriptor readable. Owns the flags, the time of the last wait and the lock descriptor.
#include "corva_clock.h"
#include "corva_headless.h"
#include "corva_spawn.h"

#include "corva_ctl.h"
#include "corva_file_io.h"
#include "corva_text.h"
#include "corva_thread.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>


// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Flags
// [SECTION] Signals and pacing
// [SECTION] One-instance lock
// [SECTION] State wrapper
// [SECTION] Generic runner

namespace {
std::atomic<int> g_headless{0};
std::atomic<int> g_quit{0};
std::atomic<double> g_last_wait{0.0};  // monotonic seconds of the last wait return; 0 = none yet
std::atomic<int> g_console{0};
// Made readable by the console handlers, so a wait on any thread's signal ends at once; -1 until
// the handlers are in.
std::atomic<int> g_signal_fd{-1};

constexpr double kDefaultHz = 60.0;
constexpr double kLowestHz = 1.0;
constexpr double kHighestHz = 1000.0;
constexpr double kSliceSeconds = 0.05;        // a signal elsewhere is seen within this
constexpr double kHighestSliceSeconds = 1.0;  // the longest period: one sleep
constexpr int kWaitFdsMax = 8;  // descriptors a wait watches, at most

double mono_seconds() { return corva_mono_s(); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Flags
// ---------------------------------------------------------------------------------------------

bool corva_headless_word(const char* value) {
  if (!value) return false;
  static constexpr const char* kWords[] = {"1", "true", "on", "yes"};
  for (const char* w : kWords)
    if (strcasecmp(value, w) == 0) return true;
  return false;
}

bool corva_headless_args(int argc, char** argv) {
  for (int i = 0; i < argc && argv; ++i)
    if (argv[i] && strcmp(argv[i], "--headless") == 0) g_headless.exchange(1);
  if (corva_headless_word(getenv("PENNFOLD_HEADLESS"))) g_headless.exchange(1);
  return g_headless.load(std::memory_order_relaxed) != 0;
}

bool corva_headless(void) { return g_headless.load(std::memory_order_relaxed) != 0; }

void corva_headless_set(bool on) { g_headless.exchange(on ? 1 : 0); }

bool corva_headless_quit(void) { return g_quit.exchange(1) != 0; }

bool corva_headless_quitting(void) { return g_quit.load() != 0; }

bool corva_headless_rearm(void) {
  g_last_wait.store(0.0);
  uint64_t count = 0;
  const int fd = g_signal_fd.load();
  if (fd >= 0 && read(fd, &count, sizeof count) < 0) count = 0;  // a signal's wake is spent
  return g_quit.exchange(0) != 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Signals and pacing
// ---------------------------------------------------------------------------------------------

namespace {
void on_console_signal(int) {
  g_quit.exchange(1);
  const int fd = g_signal_fd.load();
  if (fd >= 0) {
    const int saved = errno;
    const uint64_t one = 1;
    const ssize_t w = write(fd, &one, sizeof one);  // async-signal-safe
    (void)w;
    errno = saved;
  }
}
}  // namespace

void corva_headless_console(void) {
  if (g_console.exchange(1)) return;
  g_signal_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_console_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool corva_headless_wait(double hz) { return corva_headless_wait_fds(hz, nullptr, 0); }

bool corva_headless_wait_fds(double hz, const int* fds, int count) {
  if (g_quit.load()) return false;
  // A NaN fails both comparisons and so falls to the default as well.
  const double period = (hz >= kLowestHz && hz <= kHighestHz) ? 1.0 / hz : 1.0 / kDefaultHz;
  pollfd watched[kWaitFdsMax + 1];
  int n = 0;
  for (int i = 0; fds && i < count && n < kWaitFdsMax; ++i)
    if (fds[i] > 0) watched[n++] = pollfd{fds[i], POLLIN, 0};
  // With the console handlers in, a signal on any thread makes their descriptor readable and so
  // ends the sleep: it needs no slices. (It stays readable once quitting: no wait follows then.)
  const int signal_fd = g_signal_fd.load();
  const double most_slice = signal_fd >= 0 ? kHighestSliceSeconds : kSliceSeconds;
  if (signal_fd >= 0) watched[n++] = pollfd{signal_fd, POLLIN, 0};
  double now = mono_seconds();
  double last = g_last_wait.load();
  if (last == 0.0) last = now;
  // There is no run loop to serve on this platform: every slice is a sleep in ppoll, on nothing
  // or on the descriptors. A signal that lands on this thread cuts the sleep short; one that lands
  // elsewhere is seen through the handlers' descriptor, or after the slice without them.
  while (!g_quit.load() && now - last < period) {
    const double slice = std::fmin(most_slice, period - (now - last));
    timespec ts;
    ts.tv_sec = (time_t)slice;
    ts.tv_nsec = (long)((slice - (double)ts.tv_sec) * 1e9);
    const int ready = ppoll(n > 0 ? watched : nullptr, (nfds_t)n, &ts, nullptr);
    now = mono_seconds();
    if (ready > 0) break;
  }
  g_last_wait.store(now);
  return !g_quit.load();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] One-instance lock
// ---------------------------------------------------------------------------------------------

namespace {
int g_lock_fd = -1;
pid_t g_lock_pid = 0;
char g_lock_name[64];

int put_text(char* out, int size, const char* text) {
  const int n = (int)strlen(text);
  if (n >= size) {
    out[0] = '\0';
    return 0;
  }
  memcpy(out, text, (size_t)n + 1);
  return n;
}

// A lock name becomes part of a file name: one plain path component of at most 63 bytes.
bool usable_name(const char* name) {
  const size_t n = strlen(name);
  return n < sizeof g_lock_name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}
}  // namespace

int corva_headless_runtime_dir(const char* app, char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = '\0';
  if (!app || !app[0] || !usable_name(app)) return 0;
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/' && corva_folder_private(xdg)) return put_text(out, size, xdg);
  char own[128];
  snprintf(own, sizeof own, "/tmp/%s-%u", app, (unsigned)geteuid());
  if (mkdir(own, 0700) != 0 && errno != EEXIST) return 0;
  // Someone else may have made the name first: use it only when it is ours and private.
  if (!corva_folder_private(own)) return 0;
  return put_text(out, size, own);
}

namespace {

// The lock file's path for `name`; false (with a note on stderr when `say`) when there is none.
bool lock_path(const char* name, char* path, size_t size, bool say) {
  char folder[1024];
  if (!usable_name(name) || corva_headless_runtime_dir(name, folder, sizeof folder) == 0) {
    if (say) fprintf(stderr, "CORVAKIT: no one-instance lock for %s - running without it\n", name);
    return false;
  }
  const char* sep = folder[strlen(folder) - 1] == '/' ? "" : "/";
  const int n = snprintf(path, size, "%s%spennfold-%s.lock", folder, sep, name);
  return n > 0 && (size_t)n < size;
}

// "<pid> <what>\n" over whatever an earlier holder left in the file.
void write_holder(int fd, const char* what) {
  char line[96];
  const int n = snprintf(line, sizeof line, "%ld %s\n", (long)getpid(), what && what[0] ? what : "-");
  if (n <= 0 || (size_t)n >= sizeof line || ftruncate(fd, 0) != 0) return;
  if (lseek(fd, 0, SEEK_SET) == 0) corva_write_all(fd, line, (size_t)n);
}

}  // namespace

bool corva_headless_one(const char* name) { return corva_headless_one_as(name, nullptr); }

bool corva_headless_one_as(const char* name, const char* what) {
  if (!name || !name[0]) return true;
  if (g_lock_fd >= 0) {
    if (g_lock_pid != getpid()) {
      // Inherited across a fork: the parent's lock is not this process's to hold.
      close(g_lock_fd);
      g_lock_fd = -1;
      g_lock_name[0] = '\0';
    } else {
      return strcmp(name, g_lock_name) == 0;
    }
  }
  char path[1200];
  if (!lock_path(name, path, sizeof path, true)) return true;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    if (fd >= 0) close(fd);
    fprintf(stderr, "CORVAKIT: lock file unusable (%s) - running without it\n", path);
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  g_lock_fd = fd;
  g_lock_pid = getpid();
  corva_text_cut(g_lock_name, sizeof g_lock_name, name);
  write_holder(fd, what);
  return true;
}

int corva_headless_one_holder(const char* name, char* what, int size) {
  if (what && size > 0) what[0] = '\0';
  char path[1200];
  if (!name || !name[0] || !lock_path(name, path, sizeof path, false)) return 0;
  std::string text;
  if (!corva_read_file(path, 95, &text)) return 0;
  long pid = 0;
  char word[32] = "";
  if (sscanf(text.c_str(), "%ld %31s", &pid, word) != 2 || pid <= 0 || pid > INT32_MAX) return 0;
  // A holder that died left its line behind for the next one to write over: a line of a process
  // that is gone says nothing about who holds the lock now.
  if (kill((pid_t)pid, 0) != 0 && errno != EPERM) return 0;
  if (what && size > 0 && strcmp(word, "-") != 0) corva_text_cut(what, (size_t)size, word);
  return (int)pid;
}

void corva_headless_one_release(void) {
  if (g_lock_fd < 0) return;
  if (g_lock_pid == getpid()) flock(g_lock_fd, LOCK_UN);
  close(g_lock_fd);
  g_lock_fd = -1;
  g_lock_name[0] = '\0';
}

// ---------------------------------------------------------------------------------------------
// [SECTION] State wrapper
// ---------------------------------------------------------------------------------------------

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when the object starting at `p` (its "{") has a member "headless" at its own level.
bool has_headless_member(const char* p) {
  int depth = 0;
  bool expect_name = false;  // inside an object at depth one, a string here is a member name
  for (; *p; ++p) {
    const char c = *p;
    if (c == '"') {
      const char* start = p + 1;
      for (++p; *p && *p != '"'; ++p)
        if (*p == '\\' && p[1]) ++p;
      if (!*p) return false;  // unterminated string
      if (depth == 1 && expect_name && p - start == 8 && memcmp(start, "headless", 8) == 0) return true;
      expect_name = false;
    } else if (c == '{' || c == '[') {
      ++depth;
      expect_name = depth == 1;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) return false;
    } else if (c == ',' && depth == 1) {
      expect_name = true;
    }
  }
  return false;
}
}  // namespace

int corva_headless_state(char* buffer, int size, const char* json) {
  if (!buffer || size <= 0) return 0;
  const char* p = json;
  if (p)
    while (blank(*p)) ++p;
  if (!p || *p != '{') p = "{}";
  int n;
  if (has_headless_member(p)) {
    n = snprintf(buffer, (size_t)size, "%s", p);
  } else {
    const char* rest = p + 1;
    const char* q = rest;
    while (blank(*q)) ++q;
    n = snprintf(buffer, (size_t)size, "{\"headless\":true%s%s", *q == '}' ? "" : ",", rest);
  }
  if (n < 0 || n >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Generic runner
// ---------------------------------------------------------------------------------------------
// For an application of the family that runs headless only: the lock, the paced loop, the
// remote-control endpoint with "app.quit" and "state" built in. Main thread only; the buffers
// are static, so the runner is not re-entered.

namespace {
char g_state[kCorvaHeadlessStateBytes];
char g_reply[kCorvaHeadlessStateBytes];
CorvaCtlCall g_call;

constexpr double kRunnerDefaultHz = 60.0;

int wrapped_state(const CorvaHeadlessApp* app) {
  const char* text = app->state ? app->state(app->user) : nullptr;
  return corva_headless_state(g_state, sizeof g_state, text);
}

const char* runner_reply(const CorvaHeadlessApp* app) {
  if (strcmp(g_call.fn, "app.quit") == 0) {
    corva_headless_quit();
    return "{\"ok\":true,\"function\":\"app.quit\"}";
  }
  const char* reply = app->call ? app->call(&g_call, g_call.args, app->user) : nullptr;
  if (reply) return reply;
  if (strcmp(g_call.fn, "state") != 0) return "{\"ok\":false,\"error\":\"unknown function\"}";
  if (wrapped_state(app) > 0) {
    const int n = snprintf(g_reply, sizeof g_reply, "{\"ok\":true,\"function\":\"state\",\"result\":%s}", g_state);
    if (n > 0 && n < (int)sizeof g_reply) return g_reply;
  }
  return "{\"ok\":false,\"error\":\"state too long\"}";
}
}  // namespace

int corva_headless_run(const CorvaHeadlessApp* app) {
  if (!app) return 1;
  corva_headless_set(true);
  corva_headless_rearm();
  corva_headless_console();
  if (app->name && app->name[0] && !corva_headless_one_as(app->name, "headless")) {
    fprintf(stderr, "%s: already running (one instance per app)\n", app->name);
    return 2;
  }
  if (app->start && !app->start(app->user)) return 1;
  const double rate = app->rate > 0 ? app->rate : kRunnerDefaultHz;
  while (corva_headless_wait(rate)) {
    const double now = mono_seconds();
    if (app->tick) app->tick(app->user, now);
    if (!app->ctl) continue;
    if (corva_ctl_tick(app->ctl, true, app->wide != 0, now) && wrapped_state(app) > 0)
      corva_ctl_state(app->ctl, g_state);
    while (corva_ctl_poll(app->ctl, &g_call)) corva_ctl_ack(app->ctl, &g_call, runner_reply(app));
  }
  if (app->stop) app->stop(app->user);
  return 0;
}

namespace {

void reap_child(pid_t pid) {
  corva_thread_set_role(CORVA_THREAD_REAPER);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool corva_spawn_detached(const char* program, const char* const* argv, bool wait_without_thread) {
  if (!program || program[0] != '/' || !argv || !argv[0]) return false;
  // Handed to the desktop: it lives on after us, so it is not tied to the starting thread.
  CorvaSpawnPlan plan{};
  plan.program = program;
  plan.argv = argv;
  plan.std_fds[0] = -1;
  plan.std_fds[1] = 1;
  plan.std_fds[2] = 2;
  plan.ends_with_parent = false;
  const pid_t pid = corva_spawn(&plan);
  if (pid < 0) return false;
  try {
    std::thread(reap_child, pid).detach();
  } catch (...) {
    if (wait_without_thread) reap_child(pid);
  }
  return true;
}

void corva_child_end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

namespace {

bool runnable(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// "<folder>/<name>" into out when it can run; relative folders never count.
bool try_folder(const char* folder, size_t length, const char* name, char* out, int capacity) {
  if (length == 0 || folder[0] != '/') return false;
  char candidate[4096];
  const int n = snprintf(candidate, sizeof candidate, "%.*s/%s", (int)length, folder, name);
  if (n < 0 || n >= (int)sizeof candidate || n >= capacity || !runnable(candidate)) return false;
  memcpy(out, candidate, (size_t)n + 1);
  return true;
}

}  // namespace

int corva_find_program(const char* name, const char* last, char* out, int capacity) {
  if (!out || capacity < 1) return 0;
  out[0] = '\0';
  if (!name || !name[0] || strchr(name, '/')) return 0;
  for (const char* front : {"/opt/homebrew/bin", "/usr/local/bin"})
    if (try_folder(front, strlen(front), name, out, capacity)) return 1;
  const char* path = getenv("PATH");
  for (const char* p = path ? path : ""; *p;) {
    const char* colon = strchr(p, ':');
    const size_t length = colon ? (size_t)(colon - p) : strlen(p);
    if (try_folder(p, length, name, out, capacity)) return 1;
    p += length;
    if (*p == ':') ++p;
  }
  return last && try_folder(last, strlen(last), name, out, capacity) ? 1 : 0;
}
