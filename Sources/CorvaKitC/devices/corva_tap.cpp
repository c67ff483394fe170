// corva_tap: shared-memory audio taps (see corva_tap.h). The header's shared words are read and
// written with atomic builtins on the mapping; the writer stores `written` after the samples and
// the engine end, and readers read it before and after their copy, so no lock is needed.
#include "corva_tap.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// [SECTION] Layout and shared words ---------------------------------------------------------------

namespace {

// Publishes audio through a ring of float samples in a memory-mapped file that other processes of
// the same user can open by name. The writer builds a file under a temporary name, renames it into
// place, then adds blocks and moves a running frame count forward. Readers map the same file, keep
// their own position and measure afterwards how much of a copy was overwritten. The shared header
// also carries a peak and listener slots, which the tick collects. Closing clears the live flag;
// listing removes files whose writer process has died.
constexpr uint32_t kVersion = 1;
constexpr int kMinCapacity = 64;
constexpr int kDefaultCapacity = 65536;
constexpr int kMaxCapacity = 16777216;
constexpr uint32_t kSlotStaleSeconds = 3;

// The layout is shared between processes, so field order and sizes are part of the file format.
// The samples start right after it, and a fresh file's zeros serve as the starting value of the
// counters and slots.
struct TapHeader {
  char magic[4];
  uint32_t version;
  uint32_t header_size;
  uint32_t channels;
  uint32_t rate;
  uint32_t capacity;
  uint32_t writer;
  uint32_t live;
  char app[32];
  char name[32];
  // Total frames since publication. It never wraps to the ring size; the mask does that when a
  // sample is addressed.
  uint64_t written;
  uint64_t engine_end;
  // The bits of a float peak, kept as an integer so that it can be exchanged atomically.
  uint32_t peak_bits;
  uint32_t heartbeat;
  uint8_t reserved0[8];
  struct {
    uint32_t pid;
    uint32_t heartbeat;
  } slots[kCorvaTapListeners];
  uint8_t reserved1[64];
};
static_assert(sizeof(TapHeader) == kCorvaTapHeaderBytes, "the tap header is 256 bytes");
static_assert(offsetof(TapHeader, written) == 96 && offsetof(TapHeader, slots) == 128, "tap header layout");

// Acquire pairs with the release in store: a reader that sees a new count also sees the samples
// written before it.
template <typename T>
T load(const T* p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T>
void store(T* p, T v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

uint32_t now_seconds() { return (uint32_t)time(nullptr); }

bool pid_alive(uint32_t pid) {
  // Pid 0 would address the caller's own process group, and a value above 0x7FFFFFFF would turn
  // negative as a pid_t, so neither reaches kill.
  if (pid == 0 || pid > 0x7FFFFFFF) return false;
  // Signal 0 delivers nothing and only tests existence. EPERM means that the process exists but
  // belongs to someone else.
  return kill((pid_t)pid, 0) == 0 || errno == EPERM;
}

bool header_valid(const TapHeader* h, size_t length) {
  if (length < sizeof(TapHeader) || memcmp(h->magic, "CTAP", 4) != 0 || h->version != kVersion ||
      h->header_size != kCorvaTapHeaderBytes)
    return false;
  if (h->channels != 1 && h->channels != 2) return false;
  // A power of two has one bit set, so capacity & (capacity - 1) is 0; masking positions with
  // capacity - 1 depends on it.
  if (h->capacity < (uint32_t)kMinCapacity || (h->capacity & (h->capacity - 1)) != 0) return false;
  // The file must hold the whole ring that its header claims, or an access would run past the
  // mapping: 2 channels of 1024 frames need 256 + 8192 = 8448 bytes.
  return length >= kCorvaTapHeaderBytes + (size_t)h->channels * h->capacity * 4;
}

bool header_alive(const TapHeader* h, size_t length) {
  return header_valid(h, length) && load(&h->live) == 1 && pid_alive(load(&h->writer));
}

int count_listeners(TapHeader* h) {
  const uint32_t now = now_seconds();
  int n = 0;
  for (auto& slot : h->slots) {
    const uint32_t pid = load(&slot.pid);
    const uint32_t beat = load(&slot.heartbeat);
    // A listener counts when its beat is at most kSlotStaleSeconds old and its process exists, so
    // one that stopped reading drops out without closing.
    if (pid != 0 && now - beat <= kSlotStaleSeconds && pid_alive(pid)) n++;
  }
  return n;
}

void copy_name(char* out, int size, const char* text) {
  snprintf(out, (size_t)size, "%s", text ? text : "");
}

}  // namespace

struct CorvaTap {
  TapHeader* header;
  float* ring;
  size_t length;
  uint32_t mask;
  uint32_t channels;
  // Device and inode of the file this tap made, kept so that close can tell its own file from a
  // later one under the same path.
  dev_t dev;
  ino_t ino;
  char path[kCorvaTapPathBytes];
};

struct CorvaTapReader {
  TapHeader* header;
  float* ring;
  size_t length;
  uint32_t mask;
  uint32_t channels;
  // Index of the listener slot held, or -1 when all were taken; reading works either way, but the
  // tick does not count it.
  int slot;
  uint64_t read_pos;
  uint64_t engine_frame;
};

// [SECTION] Folder and files ----------------------------------------------------------------------

namespace {

// One buffer per thread: the text returned by corva_tap_dir lasts until that thread's next call.
thread_local char g_dir[kCorvaTapPathBytes];

// The folder is used only when it is a folder (not a link) owned by this user that nobody else may
// write: another user could otherwise plant or swap tap files.
bool folder_ready(const char* dir) {
  bool made = false;
  if (mkdir(dir, 0700) == 0) made = true;
  else if (errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  // mkdir's mode is narrowed by the umask, so a folder just made gets its exact mode here.
  if (made && chmod(dir, 0700) != 0) return false;
  // An existing folder must have no write bit for group or others: 0755 passes, 0775 is refused.
  return made || (st.st_mode & 022) == 0;
}

// Opens a tap file of this user for reading and writing, never through a link; -1 otherwise.
int open_own_file(const char* path, struct stat* st) {
  const int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  // The checks run on the open descriptor, so they describe the very file that gets mapped. A file
  // shorter than the header is refused before anything reads it.
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != getuid() ||
      st->st_size < (off_t)kCorvaTapHeaderBytes) {
    close(fd);
    return -1;
  }
  return fd;
}

// Maps a whole tap file; null (and nothing mapped) when it can't.
TapHeader* map_file(const char* path, size_t* length, struct stat* st) {
  const int fd = open_own_file(path, st);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, (size_t)st->st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  *length = (size_t)st->st_size;
  return (TapHeader*)p;
}

bool tap_path(const char* app, const char* name, char* out, int size) {
  const int n = snprintf(out, (size_t)size, "%s/%s.%s.tap", corva_tap_dir(), app, name);
  // snprintf returns the length it needed, so a path that would be cut counts as a failure.
  return n > 0 && n < size;
}

}  // namespace

const char* corva_tap_dir() {
  const char* env = getenv("PENNFOLD_TAP_DIR");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (env && *env) snprintf(g_dir, sizeof g_dir, "%s", env);
  else if (runtime && runtime[0] == '/') snprintf(g_dir, sizeof g_dir, "%s/pennfold-taps", runtime);
  else snprintf(g_dir, sizeof g_dir, "/tmp/pennfold-taps-%u", (unsigned)getuid());
  return g_dir;
}

void corva_tap_clean_name(const char* name, char* out, int size) {
  if (!out || size <= 0) return;
  int n = 0;
  for (const char* c = name ? name : ""; *c && n < size - 1 && n < kCorvaTapNameBytes - 1; c++) {
    char ch = *c;
    if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
    // Replacing dots and slashes keeps the name inside the folder and the dot between app and name
    // unambiguous: "My.Synth/1" becomes "my-synth-1".
    out[n++] = ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_') ? ch : '-';
  }
  out[n] = 0;
}

// [SECTION] Writer --------------------------------------------------------------------------------

CorvaTap* corva_tap_publish(const char* app, const char* name, int channels, int capacity, char* err, int err_size,
                            double rate) {
  char capp[kCorvaTapNameBytes], cname[kCorvaTapNameBytes];
  corva_tap_clean_name(app, capp, sizeof capp);
  corva_tap_clean_name(name, cname, sizeof cname);
  auto fail = [&](const char* fmt, const char* a, const char* b) -> CorvaTap* {
    if (err && err_size > 0) snprintf(err, (size_t)err_size, fmt, a, b);
    return nullptr;
  };
  if (!capp[0] || !cname[0] || (channels != 1 && channels != 2) || !(rate > 0) || !std::isfinite(rate) ||
      rate > 4294967295.0)
    return fail("A TAP NEEDS A NAME, 1 OR 2 CHANNELS AND A RATE", "", "");
  int64_t want = capacity <= 0 ? kDefaultCapacity : capacity > kMaxCapacity ? kMaxCapacity : capacity;
  // Rounds up to a power of two for the mask: 1000 becomes 1024, and anything up to 64 becomes 64.
  uint32_t cap = kMinCapacity;
  while (cap < want) cap <<= 1;

  const char* dir = corva_tap_dir();
  char path[kCorvaTapPathBytes];
  if (!folder_ready(dir) || !tap_path(capp, cname, path, sizeof path)) return fail("COULD NOT WRITE %s", dir, "");
  struct stat st;
  size_t old_length = 0;
  if (TapHeader* old = map_file(path, &old_length, &st)) {
    // Only a live tap of another process blocks the name; this process may replace its own, and a
    // dead writer's file is simply renamed over.
    const bool other = header_alive(old, old_length) && load(&old->writer) != (uint32_t)getpid();
    munmap(old, old_length);
    if (other) return fail("%s.%s IS ALREADY PUBLISHED", capp, cname);
  }

  // A new file renamed over the name: readers of an older file keep their own mapping.
  static int serial = 0;
  char temp[kCorvaTapPathBytes + 48];
  // Pid and serial keep temporary names apart between processes and between calls. The pid also
  // lets the listing find leftovers of a dead publisher.
  snprintf(temp, sizeof temp, "%s.tmp-%d-%d", path, (int)getpid(), __atomic_add_fetch(&serial, 1, __ATOMIC_RELAXED));
  const int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("COULD NOT WRITE %s", dir, "");
  const size_t length = kCorvaTapHeaderBytes + (size_t)channels * cap * 4;
  void* p = MAP_FAILED;
  CorvaTap* tap = (CorvaTap*)calloc(1, sizeof(CorvaTap));
  // ftruncate fills the file with zeros, which leaves the counters, the peak and the slots at
  // their start. fstat records the identity, which the rename does not change.
  if (tap && fchmod(fd, 0600) == 0 && ftruncate(fd, (off_t)length) == 0 && fstat(fd, &st) == 0)
    p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    unlink(temp);
    free(tap);
    return fail("COULD NOT WRITE %s", dir, "");
  }
  TapHeader* h = (TapHeader*)p;
  memcpy(h->magic, "CTAP", 4);
  h->version = kVersion;
  h->header_size = kCorvaTapHeaderBytes;
  h->channels = (uint32_t)channels;
  h->rate = (uint32_t)(rate + 0.5);
  h->capacity = cap;
  h->writer = (uint32_t)getpid();
  memcpy(h->app, capp, sizeof capp);
  memcpy(h->name, cname, sizeof cname);
  h->heartbeat = now_seconds();
  store(&h->live, 1u);
  // The name appears only once the header is complete, so no reader can open a half-filled tap.
  if (rename(temp, path) != 0) {
    munmap(p, length);
    unlink(temp);
    free(tap);
    return fail("COULD NOT WRITE %s", dir, "");
  }
  tap->header = h;
  tap->ring = (float*)((char*)p + kCorvaTapHeaderBytes);
  tap->length = length;
  tap->mask = cap - 1;
  tap->channels = (uint32_t)channels;
  tap->dev = st.st_dev;
  tap->ino = st.st_ino;
  copy_name(tap->path, sizeof tap->path, path);
  return tap;
}

void corva_tap_write(CorvaTap* tap, const float* left, const float* right, int frames, uint64_t engine_frame) {
  if (!tap || !left || frames <= 0) return;
  TapHeader* h = tap->header;
  // A relaxed load is enough, because the tap's writer is the one that advances this count.
  const uint64_t w = __atomic_load_n(&h->written, __ATOMIC_RELAXED);
  const float* r = right ? right : left;
  float peak = 0;
  for (int i = 0; i < frames; i++) {
    // With a capacity of 1024 the mask is 1023, so frame 1030 lands in place 6.
    const uint64_t at = (w + (uint64_t)i) & tap->mask;
    if (tap->channels == 2) {
      tap->ring[at * 2] = left[i];
      tap->ring[at * 2 + 1] = r[i];
    } else {
      tap->ring[at] = left[i];
    }
    const float a = fabsf(left[i]), b = fabsf(r[i]);
    if (a > peak) peak = a;
    if (b > peak) peak = b;
  }
  store(&h->engine_end, engine_frame + (uint64_t)frames);
  // This release store publishes the block: readers take frames only below this count.
  store(&h->written, w + (uint64_t)frames);
  uint32_t bits;
  memcpy(&bits, &peak, 4);
  uint32_t old = __atomic_load_n(&h->peak_bits, __ATOMIC_RELAXED);
  // Raises the stored peak only when this block's is higher. For non-negative floats the bit
  // patterns sort like the values: 0.5 is 0x3F000000 and 1.0 is 0x3F800000. A failed exchange
  // reloads old, and the loop tests again.
  while (bits > old && !__atomic_compare_exchange_n(&h->peak_bits, &old, bits, true, __ATOMIC_RELAXED,
                                                     __ATOMIC_RELAXED)) {
  }
}

int corva_tap_tick(CorvaTap* tap, float* peak_out) {
  if (!tap) return 0;
  TapHeader* h = tap->header;
  store(&h->heartbeat, now_seconds());
  // Reading and clearing in one step means that a peak raised by a concurrent write is either
  // returned now or kept for the next tick.
  const uint32_t bits = __atomic_exchange_n(&h->peak_bits, 0u, __ATOMIC_ACQ_REL);
  if (peak_out) memcpy(peak_out, &bits, 4);
  return count_listeners(h);
}

void corva_tap_close(CorvaTap* tap) {
  if (!tap) return;
  // Readers keep their own mappings, and this flag makes their next read return -1.
  store(&tap->header->live, 0u);
  munmap(tap->header, tap->length);
  // A later publication of the same name (this process's, or a new writer's after ours was
  // taken for dead) owns the name now: only this tap's own file is removed.
  struct stat st;
  if (lstat(tap->path, &st) == 0 && st.st_dev == tap->dev && st.st_ino == tap->ino) unlink(tap->path);
  free(tap);
}

const char* corva_tap_name(const CorvaTap* tap) { return tap ? tap->header->name : ""; }
int corva_tap_capacity(const CorvaTap* tap) { return tap ? (int)tap->header->capacity : 0; }
const char* corva_tap_path(const CorvaTap* tap) { return tap ? tap->path : ""; }

int corva_tap_announce_json(const CorvaTap* tap, char* buf, int size) {
  if (!tap || !buf || size < 2) return 0;
  const TapHeader* h = tap->header;
  const int n = snprintf(buf, (size_t)size, "{\"app\":\"%s\",\"name\":\"%s\",\"rate\":%u,\"channels\":%u,\"path\":\"%s\"}",
                         h->app, h->name, h->rate, h->channels, tap->path);
  // When the text is cut, the result is size - 1, the length actually stored, rather than the
  // length it needed.
  return n < 0 ? 0 : n >= size ? size - 1 : n;
}

// [SECTION] Listing -------------------------------------------------------------------------------

namespace {

bool ends_with(const char* s, const char* tail) {
  const size_t a = strlen(s), b = strlen(tail);
  return a > b && strcmp(s + a - b, tail) == 0;
}

// A publisher that died between making its new file and renaming it leaves "<tap>.tmp-<pid>-<n>".
void remove_dead_temp(int dirfd, const char* entry) {
  const char* mark = strstr(entry, ".tap.tmp-");
  if (!mark) return;
  // The 9 skips ".tap.tmp-", and strtol stops at the dash after the pid: "a.b.tap.tmp-120-3" gives
  // 120.
  const long pid = strtol(mark + 9, nullptr, 10);
  if (pid > 0 && !pid_alive((uint32_t)pid)) unlinkat(dirfd, entry, 0);
}

}  // namespace

int corva_tap_list(CorvaTapInfo* rows, int max) {
  if (!rows || max <= 0) return 0;
  const char* dir = corva_tap_dir();
  DIR* d = opendir(dir);
  if (!d) return 0;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (n >= max) break;
    if (!ends_with(e->d_name, ".tap")) {
      remove_dead_temp(dirfd(d), e->d_name);
      continue;
    }
    char path[kCorvaTapPathBytes];
    if (snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= (int)sizeof path) continue;
    size_t length = 0;
    struct stat st;
    TapHeader* h = map_file(path, &length, &st);
    if (!h) continue;
    if (header_alive(h, length)) {
      CorvaTapInfo* row = &rows[n++];
      memset(row, 0, sizeof *row);
      memcpy(row->app, h->app, sizeof row->app);
      memcpy(row->name, h->name, sizeof row->name);
      // The names come from a shared file, so the last byte is set to zero in case they lack an
      // end.
      row->app[sizeof row->app - 1] = row->name[sizeof row->name - 1] = 0;
      row->channels = (int)h->channels;
      row->rate = (double)h->rate;
      row->capacity = (int)h->capacity;
      row->listeners = count_listeners(h);
      row->writer_pid = (int)load(&h->writer);
      copy_name(row->path, sizeof row->path, path);
    } else if (header_valid(h, length) && !pid_alive(load(&h->writer))) {
      unlink(path);
    }
    munmap(h, length);
  }
  closedir(d);
  return n;
}

// [SECTION] Readers -------------------------------------------------------------------------------

CorvaTapReader* corva_tap_open(const char* app, const char* name) {
  char capp[kCorvaTapNameBytes], cname[kCorvaTapNameBytes], path[kCorvaTapPathBytes];
  corva_tap_clean_name(app, capp, sizeof capp);
  corva_tap_clean_name(name, cname, sizeof cname);
  if (!capp[0] || !cname[0] || !tap_path(capp, cname, path, sizeof path)) return nullptr;
  size_t length = 0;
  struct stat st;
  TapHeader* h = map_file(path, &length, &st);
  if (!h) return nullptr;
  CorvaTapReader* r = header_alive(h, length) ? (CorvaTapReader*)calloc(1, sizeof(CorvaTapReader)) : nullptr;
  if (!r) {
    munmap(h, length);
    return nullptr;
  }
  r->header = h;
  r->ring = (float*)((char*)h + kCorvaTapHeaderBytes);
  r->length = length;
  r->mask = h->capacity - 1;
  r->channels = h->channels;
  // Reading starts at the present count, so a new reader gets only frames written after it opened.
  r->read_pos = load(&h->written);
  r->engine_frame = load(&h->engine_end);
  r->slot = -1;
  const uint32_t me = (uint32_t)getpid();
  const uint32_t now = now_seconds();
  for (int i = 0; i < kCorvaTapListeners && r->slot < 0; i++) {
    auto& slot = h->slots[i];
    uint32_t pid = load(&slot.pid);
    const bool free_slot = pid == 0 || !pid_alive(pid) || now - load(&slot.heartbeat) > kSlotStaleSeconds;
    if (!free_slot) continue;
    // The beat is stored before the pid, so the slot does not show the new pid beside an outdated
    // beat.
    store(&slot.heartbeat, now);
    // The exchange succeeds only if the slot still holds the pid seen above; if another reader
    // took it first, the search moves on.
    if (__atomic_compare_exchange_n(&slot.pid, &pid, me, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) r->slot = i;
  }
  return r;
}

int corva_tap_read(CorvaTapReader* r, float* out, int max_frames, uint64_t* dropped) {
  if (!r || !out || max_frames <= 0) return 0;
  TapHeader* h = r->header;
  // -1 says that the writer is gone, even with frames still unread; 0 only means nothing new yet.
  if (load(&h->live) != 1 || !pid_alive(load(&h->writer))) return -1;
  if (r->slot >= 0) store(&h->slots[r->slot].heartbeat, now_seconds());
  const uint64_t cap = (uint64_t)r->mask + 1;
  const uint64_t engine_end = load(&h->engine_end);
  const uint64_t written = load(&h->written);
  uint64_t lost = 0;
  // A reader more than one ring behind jumps to the oldest frame still held. With a ring of 1024,
  // position 0 and 1500 written, 476 frames are lost and reading resumes at 476.
  if (written - r->read_pos > cap) {
    lost = written - r->read_pos - cap;
    r->read_pos = written - cap;
  }
  uint64_t take = written - r->read_pos;
  if (take > (uint64_t)max_frames) take = (uint64_t)max_frames;
  const uint32_t ch = r->channels;
  for (uint64_t i = 0; i < take; i++) {
    const uint64_t at = (r->read_pos + i) & r->mask;
    for (uint32_t c = 0; c < ch; c++) out[i * ch + c] = r->ring[at * ch + c];
  }
  // Frames more than one ring behind the count after the copy may have been overwritten meanwhile.
  const uint64_t after = load(&h->written);
  uint64_t torn = 0;
  // Continuing that example with 256 frames copied and the count now 1600, everything below 576
  // may be overwritten, so 100 of them are torn. The first test keeps the unsigned subtraction
  // from wrapping before one ring has been written.
  if (after > cap && after - cap > r->read_pos) torn = after - cap - r->read_pos;
  if (torn > take) torn = take;
  // The torn frames are the oldest, at the front, so the remaining 156 are moved down over them.
  if (torn > 0) memmove(out, out + torn * ch, (size_t)((take - torn) * ch) * sizeof(float));
  r->read_pos += take;
  // The engine frame just past the last one returned: at position 732, with engine_end 10000 for
  // 1500 written, it is 9232.
  r->engine_frame = r->read_pos + engine_end - written;
  // Added to the caller's running total, not stored over it, so the caller must start it at zero;
  // the example adds 476 + 100.
  if (dropped) *dropped += lost + torn;
  return (int)(take - torn);
}

int corva_tap_reader_channels(const CorvaTapReader* r) { return r ? (int)r->channels : 0; }
double corva_tap_reader_rate(const CorvaTapReader* r) { return r ? (double)r->header->rate : 0; }
uint64_t corva_tap_reader_engine_frame(const CorvaTapReader* r) { return r ? r->engine_frame : 0; }
int corva_tap_reader_slot(const CorvaTapReader* r) { return r ? r->slot : -1; }

void corva_tap_reader_close(CorvaTapReader* r) {
  if (!r) return;
  if (r->slot >= 0) {
    uint32_t me = (uint32_t)getpid();
    // Clears the slot only while it still holds this pid; if it was taken over after going stale,
    // the new owner keeps it.
    __atomic_compare_exchange_n(&r->header->slots[r->slot].pid, &me, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  munmap(r->header, r->length);
  free(r);
}
