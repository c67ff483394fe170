// corva_window_stall: the stall watchdog (see corva_window_stall.h). The watched thread counts frames
// and publishes whether its window is on screen; the watchdog thread polls both every 50 ms and,
// on a stall, interrupts the watched thread with a real-time signal whose handler walks that
// thread's stack into a preallocated slot. Symbols are looked up and the report appended on the
// watchdog thread. Owns each CorvaStall, the process's one capture slot, signal and wake eventfd.
#include "corva_clock.h"
#include "corva_window_stall.h"

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "corva_file_io.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "corva_window.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and the stall record
// [SECTION] Capture (signal handler side)
// [SECTION] Symbols
// [SECTION] Watchdog
// [SECTION] API

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and the stall record
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kStallFrames = 64;           // addresses in one report at most
constexpr double kRound = 0.05;            // seconds between two looks at the frame counter
constexpr int kHandlerWaitMs = 500;        // how long a thread gets to take the signal
constexpr size_t kReportBytes = 64 * 1024; // one report: a header and 64 lines of bounded names
constexpr int kSymbolChars = 400;          // a longer (mangled) name is cut in the report

}  // namespace

struct CorvaStall {
  pthread_t thread;
  pid_t tid;                  // kernel thread ID of the watched thread (the one that started us)
  uintptr_t stack_lo, stack_hi;
  char path[1024];
  float threshold;
  std::atomic<bool> on_screen;  // published by the watched thread
  std::atomic<uint64_t> frames;
  std::atomic<bool> stop;
  std::atomic<uint64_t> reports;
  uintptr_t addrs[kStallFrames];  // the last capture, copied out of the slot
  char report[kReportBytes];
};

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Capture (signal handler side)
// ---------------------------------------------------------------------------------------------

enum : int { kIdle = 0, kAsked = 1, kWalking = 2, kDone = 3 };

// The one place a handler writes to. It lives as long as the process, so a handler that runs late
// (after its watchdog gave up on it) never touches freed memory; captures take turns on g_capture.
struct CaptureSlot {
  std::atomic<int> phase;
  std::atomic<pid_t> tid;
  std::atomic<uintptr_t> lo, hi;
  int count;
  uintptr_t addrs[kStallFrames];
  int unw_count;
  uintptr_t unw_addrs[kStallFrames];
  unw_cursor_t cursor;
};

CaptureSlot g_slot;
std::mutex g_capture;           // one capture at a time across watchdogs
std::mutex g_install;           // guards the two below
int g_signal = 0;               // the real-time signal, once installed
int g_wake_fd = -1;             // the handler's wake-up for the watchdog (eventfd)

// Reads one stack word. The walk runs on a thread that was stopped anywhere; what it reads was
// checked to lie inside that thread's own stack, which the sanitizers may have poisoned in parts.
__attribute__((no_sanitize("address", "thread", "undefined"))) uintptr_t stack_word(uintptr_t at) {
  return *reinterpret_cast<const volatile uintptr_t*>(at);
}

bool context_regs(const void* ctx, uintptr_t* ip, uintptr_t* fp) {
  const auto* uc = static_cast<const ucontext_t*>(ctx);
#if defined(__x86_64__)
  *ip = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
  *fp = (uintptr_t)uc->uc_mcontext.gregs[REG_RBP];
  return true;
#elif defined(__aarch64__)
  *ip = (uintptr_t)uc->uc_mcontext.pc;
  *fp = (uintptr_t)uc->uc_mcontext.regs[29];
  return true;
#else
  (void)uc;
  *ip = *fp = 0;
  return false;
#endif
}

// Follows the frame-pointer chain from the interrupted registers, reading only words inside the
// stack. The chain ends at a pointer outside the stack, misaligned or not going up, or a zero
// return address; it may also end early (or skip the caller of a leaf) where code without frame
// pointers held the register, which is why the unwinder gets a try whenever the list isn't full.
void walk_frames(const void* ctx, uintptr_t lo, uintptr_t hi, uintptr_t* out, int* count) {
  uintptr_t ip = 0, fp = 0;
  const bool regs = context_regs(ctx, &ip, &fp);
  int n = 0;
  if (regs && ip) out[n++] = ip;
  while (n < kStallFrames) {
    if (fp < lo || fp % 8 != 0 || fp + 16 > hi) break;
    const uintptr_t ret = stack_word(fp + 8);
    if (ret == 0) break;
    out[n++] = ret;
    const uintptr_t next = stack_word(fp);
    if (next <= fp) break;
    fp = next;
  }
  *count = n;
}

// libunwind from the signal context: reads the unwind tables, so it also passes frames built
// without a frame pointer (the C library's). Stops once the stack pointer leaves the stack.
void unwind_frames(void* ctx, uintptr_t lo, uintptr_t hi, unw_cursor_t* cursor, uintptr_t* out, int* count) {
  int n = 0;
#if defined(__x86_64__)
  if (unw_init_local2(cursor, static_cast<unw_context_t*>(ctx), UNW_INIT_SIGNAL_FRAME) == 0) {
    do {
      unw_word_t ip = 0, sp = 0;
      if (unw_get_reg(cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
      if (unw_get_reg(cursor, UNW_REG_SP, &sp) < 0 || sp < lo || sp >= hi) break;
      out[n++] = (uintptr_t)ip;
    } while (n < kStallFrames && unw_step(cursor) > 0);
  }
#else
  (void)ctx, (void)lo, (void)hi, (void)cursor, (void)out;
#endif
  *count = n;
}

// Runs on the watched thread, interrupted anywhere: touches only the slot, reads only its own stack
// inside the recorded bounds, and ends with write(2) to the eventfd; errno is kept.
void on_stack_signal(int, siginfo_t*, void* ctx) {
  const int saved_errno = errno;
  if (g_slot.phase.load(std::memory_order_acquire) == kAsked &&
      g_slot.tid.load(std::memory_order_relaxed) == (pid_t)syscall(SYS_gettid)) {
    int expect = kAsked;
    if (g_slot.phase.compare_exchange_strong(expect, kWalking, std::memory_order_acq_rel)) {
      const uintptr_t lo = g_slot.lo.load(std::memory_order_relaxed);
      const uintptr_t hi = g_slot.hi.load(std::memory_order_relaxed);
      g_slot.unw_count = 0;
      walk_frames(ctx, lo, hi, g_slot.addrs, &g_slot.count);
      if (g_slot.count < kStallFrames) {
        unwind_frames(ctx, lo, hi, &g_slot.cursor, g_slot.unw_addrs, &g_slot.unw_count);
      }
      g_slot.phase.store(kDone, std::memory_order_release);
      const uint64_t one = 1;
      ssize_t w = write(g_wake_fd, &one, sizeof one);
      (void)w;
    }
  }
  errno = saved_errno;
}

// Installs the handler once for the process. SA_RESTART: most system calls of the interrupted
// thread carry on; the ones that can't (sleeps, poll) return EINTR, which the kit's waits retry.
bool install_signal() {
  std::lock_guard<std::mutex> lock(g_install);
  if (g_signal) return true;
  const int sig = SIGRTMIN + 6;
  if (sig > SIGRTMAX) return false;
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return false;
  // Someone else's handler on this signal: leave it alone and run without a watchdog.
  if ((old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)) return false;
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  // No caches shared between threads: the handler must never wait on a lock the watchdog holds.
  unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
  // The unwinder sets itself up on first use (allocating, taking locks); do that here, not in the
  // handler, where a first walk would give nothing.
  unw_context_t here;
  unw_cursor_t cursor;
  if (unw_getcontext(&here) == 0 && unw_init_local(&cursor, &here) == 0) unw_step(&cursor);
  g_wake_fd = fd;
  struct sigaction sa {};
  sa.sa_sigaction = on_stack_signal;
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  if (sigaction(sig, &sa, nullptr) != 0) {
    close(fd);
    g_wake_fd = -1;
    return false;
  }
  g_signal = sig;
  return true;
}

void drain_wake() {
  uint64_t v;
  while (read(g_wake_fd, &v, sizeof v) > 0) {
  }
}

double mono_now() { return corva_mono_s(); }

// Waits for the handler's wake-up; false after `ms` without one.
bool wait_wake(int ms) {
  const double until = mono_now() + ms / 1000.0;
  for (;;) {
    const double left = until - mono_now();
    if (left <= 0) return false;
    pollfd p{g_wake_fd, POLLIN, 0};
    const int r = poll(&p, 1, (int)(left * 1000) + 1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Takes a snapshot of the watched thread's stack into s->addrs; the number of addresses, 0 when
// the thread could not be interrupted or did not take the signal in time (a header-only report).
int capture(CorvaStall* s) {
  std::lock_guard<std::mutex> lock(g_capture);
  drain_wake();
  g_slot.tid.store(s->tid, std::memory_order_relaxed);
  g_slot.lo.store(s->stack_lo, std::memory_order_relaxed);
  g_slot.hi.store(s->stack_hi, std::memory_order_relaxed);
  g_slot.count = 0;
  g_slot.unw_count = 0;
  g_slot.phase.store(kAsked, std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), s->tid, g_signal) != 0) {
    g_slot.phase.store(kIdle, std::memory_order_release);
    return 0;
  }
  if (!wait_wake(kHandlerWaitMs)) {
    int expect = kAsked;
    if (g_slot.phase.compare_exchange_strong(expect, kIdle, std::memory_order_acq_rel)) return 0;
  }
  // Woken, or the handler started just as the wait ended: it only walks a bounded stack.
  while (g_slot.phase.load(std::memory_order_acquire) != kDone) wait_wake(50);
  // Frame pointers first; the unwinder's list when it got further.
  const bool unw = g_slot.unw_count > g_slot.count;
  const int n = unw ? g_slot.unw_count : g_slot.count;
  memcpy(s->addrs, unw ? g_slot.unw_addrs : g_slot.addrs, sizeof(uintptr_t) * (size_t)n);
  g_slot.phase.store(kIdle, std::memory_order_release);
  drain_wake();
  return n;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Symbols
// ---------------------------------------------------------------------------------------------

// One image file mapped for reading its full symbol table (the executable's own functions are not
// in the dynamic table unless it was linked to export them). Bounds-checked throughout.
struct ElfMap {
  char path[1024];
  const uint8_t* data;
  size_t size;
  bool tried;
};

void elf_unmap(ElfMap* m) {
  if (m->data) munmap(const_cast<uint8_t*>(m->data), m->size);
  m->data = nullptr;
  m->size = 0;
  m->tried = false;
  m->path[0] = 0;
}

const ElfMap* elf_map(ElfMap* m, const char* path) {
  if (m->tried && strcmp(m->path, path) == 0) return m->data ? m : nullptr;
  elf_unmap(m);
  m->tried = true;
  if (!corva_text_copy(m->path, sizeof m->path, path)) return nullptr;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= (off_t)sizeof(Elf64_Ehdr)) {
    void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      m->data = static_cast<const uint8_t*>(p);
      m->size = (size_t)st.st_size;
    }
  }
  close(fd);
  return m->data ? m : nullptr;
}

bool in_file(const ElfMap* m, uint64_t off, uint64_t len) { return off <= m->size && len <= m->size - off; }

// The function symbol of the image's symbol table whose range holds `key` (an address less the
// image's load bias): its name and the distance into it. False when the table has none.
bool elf_symbol(const ElfMap* m, uint64_t key, const char** name, int* name_len, uint64_t* off) {
  Elf64_Ehdr eh;
  memcpy(&eh, m->data, sizeof eh);
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || !in_file(m, eh.e_shoff, (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr))) {
    return false;
  }
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    memcpy(&sh, m->data + eh.e_shoff + i * sizeof sh, sizeof sh);
    if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= eh.e_shnum) continue;
    if (!in_file(m, sh.sh_offset, sh.sh_size)) continue;
    Elf64_Shdr str;
    memcpy(&str, m->data + eh.e_shoff + sh.sh_link * sizeof str, sizeof str);
    if (!in_file(m, str.sh_offset, str.sh_size)) continue;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= sh.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      memcpy(&sym, m->data + sh.sh_offset + at, sizeof sym);
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF || sym.st_size == 0) continue;
      if (key < sym.st_value || key - sym.st_value >= sym.st_size || sym.st_name >= str.sh_size) continue;
      const char* s = reinterpret_cast<const char*>(m->data + str.sh_offset + sym.st_name);
      const size_t len = strnlen(s, str.sh_size - sym.st_name);
      if (len == 0) continue;
      *name = s;
      *name_len = (int)(len < (size_t)kSymbolChars ? len : (size_t)kSymbolChars);
      *off = key - sym.st_value;
      return true;
    }
  }
  return false;
}

struct ImageOf {
  uintptr_t addr;
  uintptr_t bias;
  const char* name;  // "" for the executable
  bool found;
};

int find_image(dl_phdr_info* info, size_t, void* data) {
  auto* q = static_cast<ImageOf*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (q->addr >= start && q->addr - start < ph.p_memsz) {
      q->bias = info->dlpi_addr;
      q->name = info->dlpi_name ? info->dlpi_name : "";
      q->found = true;
      return 1;
    }
  }
  return 0;
}

const char* base_name(const char* path) {
  if (!path || !path[0]) return "?";
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  return name[0] ? name : "?";
}

// One report line for an address: image!symbol+distance, image!0xoffset, or ?!0x0.
void put_frame(CorvaTextOut* o, uintptr_t addr, ElfMap* elf) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(addr), &info)) {
    corva_text_puts(o, "  ?!0x0\n");
    return;
  }
  const char* image = base_name(info.dli_fname);
  if (info.dli_sname && info.dli_saddr) {
    corva_text_putf(o, "  %s!%.*s+%lu\n", image, kSymbolChars, info.dli_sname,
                    (unsigned long)(addr - (uintptr_t)info.dli_saddr));
    return;
  }
  ImageOf q{addr, 0, nullptr, false};
  dl_iterate_phdr(find_image, &q);
  if (q.found) {
    const char* file = q.name[0] ? q.name : "/proc/self/exe";
    const char* sym = nullptr;
    int sym_len = 0;
    uint64_t off = 0;
    const ElfMap* m = elf_map(elf, file);
    if (m && elf_symbol(m, addr - q.bias, &sym, &sym_len, &off)) {
      corva_text_putf(o, "  %s!%.*s+%lu\n", image, sym_len, sym, (unsigned long)off);
      return;
    }
  }
  corva_text_putf(o, "  %s!0x%lx\n", image, (unsigned long)(addr - (uintptr_t)info.dli_fbase));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Watchdog
// ---------------------------------------------------------------------------------------------

// Appends the text to the log: opened and closed each time, so a log that becomes writable later
// gets later reports. False when it could not be written whole.
int open_log(const char* path) {
  int fd;
  while ((fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) < 0 && errno == EINTR) {
  }
  return fd;
}

bool append_log(const char* path, const char* text, size_t len) {
  const int fd = open_log(path);
  if (fd < 0) return false;
  const bool whole = corva_write_all(fd, text, len);
  close(fd);
  return whole;
}

void write_report(CorvaStall* s, double elapsed, int frames) {
  CorvaTextOut o;
  corva_text_out_init(&o, s->report, sizeof s->report);
  char when[32] = "";
  const time_t t = time(nullptr);
  struct tm local {};
  if (localtime_r(&t, &local)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  corva_text_putf(&o, "== stall %s (no frame for %.1f s)\n", when, elapsed);
  ElfMap elf{};
  for (int i = 0; i < frames; ++i) put_frame(&o, s->addrs[i], &elf);
  elf_unmap(&elf);
  append_log(s->path, s->report, o.length);
}

void sleep_round() {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_nsec += (long)(kRound * 1e9);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    until.tv_sec += 1;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void* watch(void* arg) {
  auto* s = static_cast<CorvaStall*>(arg);
  if (s->stop.load()) return nullptr;
  double t_last = mono_now(), t_stall = 0;
  uint64_t last_count = 0;
  bool have_count = false, reported = false;
  for (;;) {
    const uint64_t c = s->frames.load(std::memory_order_relaxed);
    const double now = mono_now();
    sleep_round();
    if (!have_count || c != last_count) {
      if (reported) {
        char line[64];
        corva_text_printf(line, sizeof line, "(ran again after %.1f s)\n\n", now - t_stall);
        append_log(s->path, line, strlen(line));
        reported = false;
      }
      t_last = now;
      last_count = c;
      have_count = true;
    } else if (!reported) {
      const double e = now - t_last;
      if (e >= s->threshold) {
        if (!s->on_screen.load(std::memory_order_relaxed)) {
          t_last = now;  // time off screen never counts
        } else {
          write_report(s, e, capture(s));
          s->reports.fetch_add(1);
          reported = true;
          t_stall = t_last;
        }
      }
    }
    if (s->stop.load()) break;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] API
// ---------------------------------------------------------------------------------------------

CorvaStall* corva__stall_start(const char* path, bool on_screen, float threshold) {
  if (!path || !path[0]) return nullptr;
  auto* s = new (std::nothrow) CorvaStall{};
  if (!s) return nullptr;
  // A path that doesn't fit is refused: cut, it would name another file.
  if (!corva_text_copy(s->path, sizeof s->path, path)) {
    delete s;
    return nullptr;
  }
  const int fd = open_log(s->path);  // made here, so a folder that can't hold it fails the start
  if (fd < 0) {
    delete s;
    return nullptr;
  }
  close(fd);
  s->tid = (pid_t)syscall(SYS_gettid);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* lo = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &lo, &size) == 0) {
      s->stack_lo = (uintptr_t)lo;
      s->stack_hi = (uintptr_t)lo + size;
    }
    pthread_attr_destroy(&attr);
  }
  s->threshold = threshold > 0 ? threshold : 0.7f;
  s->on_screen.store(on_screen);
  if (!install_signal() || pthread_create(&s->thread, nullptr, watch, s) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

void corva__stall_bump(CorvaStall* stall) {
  if (stall) stall->frames.fetch_add(1, std::memory_order_relaxed);
}

void corva__stall_on_screen(CorvaStall* stall, bool on) {
  if (stall) stall->on_screen.store(on, std::memory_order_relaxed);
}

void corva__window_stall_sync(const CorvaWindow* win) {
  if (win) corva__stall_on_screen(win->stall, win->shown && !win->hidden && !win->minimised);
}

void corva__stall_stop(CorvaStall* stall) {
  if (!stall) return;
  stall->stop.store(true);
  pthread_join(stall->thread, nullptr);
  delete stall;
}

uint64_t corva__stall_count(const CorvaStall* stall) { return stall ? stall->reports.load() : 0; }

bool corva_window_stall_watch(CorvaWindow* win, const char* path, float threshold) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || win->stall || !win->native_window) return false;
  win->stall = corva__stall_start(path, win->shown && !win->hidden && !win->minimised, threshold);
  return win->stall != nullptr;
}

uint64_t corva_window_stalls(const CorvaWindow* win) { return win ? corva__stall_count(win->stall) : 0; }
