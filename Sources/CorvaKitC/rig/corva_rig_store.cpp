// corva_rig_store: the rig files of the family, one per device key, read and written on the store's
// own IO thread. The main thread queues loads and saves and polls answers; the IO thread owns the
// key table, the folder watch and the encode buffer, and shares the queues, flags, the watched key
// and the read-only keys with the main thread under one mutex, never holding it while on the disk.
#include "corva_clock.h"
#include "corva_file_io.h"
#include "corva_rig_store.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "corva_shared.h"
#include "corva_rig_codec.h"
#include "corva_text.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Limits and texts
// [SECTION] Reasons and small helpers
// [SECTION] Files and locks
// [SECTION] Store records
// [SECTION] The store
// [SECTION] Read-only keys (under the mutex)
// [SECTION] Key table (IO thread)
// [SECTION] Writing
// [SECTION] Requests
// [SECTION] Watch
// [SECTION] IO thread
// [SECTION] Public operations

// ---------------------------------------------------------------------------------------------
// [SECTION] Limits and texts
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kKeyBytes = 200;
constexpr int kFolderBytes = 1024;
// A folder can be 1023 characters and a file name 199, which together overrun this bound.
// paths_for therefore checks each path it builds, and clears ok when one is too long.
constexpr int kPathBytes = 1200;  // a rig file path plus ".tmp" fits below this
// Saves of one key share a queued request until it holds this many tickets. The next save of that
// key then starts a request of its own.
constexpr int kMaxTickets = 32;
constexpr int kKeyTableSize = 8;
constexpr int kReadOnlyKeys = 8;
constexpr int kDefaultPollMs = 1000;
constexpr int kLockWaitMs = 2000;
constexpr int kLockRetryMs = 5;
constexpr int kReloadWaitMs = 200;
// Two retries make three reads in run_load, with 400 ms of waiting between them, before an
// undecodable file is looked at under the lock.
constexpr int kReloadRetries = 2;
constexpr size_t kEncodeStart = 98304;
constexpr size_t kEncodeSlack = 4096;
constexpr int kRenameRetries = 5;
constexpr int kAsideMaxSuffix = 99;
constexpr int kDamageNoteBytes = 121;  // the decode message quoted in a damaged-file reason: 120 bytes
// The seconds from 1970-01-01 to 2001-01-01 UTC: 11323 days of 86400 seconds.
constexpr double kUnixTo2001 = 978307200.0;
constexpr int kWaitErrorSleepMs = 50;
constexpr const char kNoFileName[] = "(no file name)";
constexpr const char kPlatform[] = "linux";
constexpr const char kReadOnlyText[] = "read only - a newer app made this file";

// ---------------------------------------------------------------------------------------------
// [SECTION] Reasons and small helpers
// ---------------------------------------------------------------------------------------------

const char* errno_reason(int err) {
  switch (err) {
    case EPERM:
    case EACCES: return "access denied";
    case ENOENT: return "not found";
    case EIO: return "an I/O error";
    case ENOMEM: return "out of memory";
    case EBUSY:
    case ETXTBSY: return "in use by another program";
    case ENOTDIR:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ESTALE: return "the folder can't be reached";
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EROFS: return "the disk is write-protected";
    case ENAMETOOLONG: return "the path is too long";
    // Null tells corva_rig_store_reason to print the bare error number instead.
    default: return nullptr;
  }
}

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double monotonic_seconds() { return corva_mono_s(); }

// Wall-clock time as the rig files count it: seconds since 2001-01-01 UTC.
double now_2001() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9 - kUnixTo2001;
}

// The first character is always kept, so "/a//" becomes "/a" while "///" becomes "/" and not an
// empty path. An empty string stays empty.
void trim_slashes(char* s) {
  size_t n = strlen(s);
  while (n > 1 && s[n - 1] == '/') s[--n] = '\0';
}

// Makes the rigs folder and its missing parents (mode 0755). 0, or the error number.
int make_folders(const char* path) { return corva_make_folders(path, 0755) ? 0 : errno; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Files and locks
// ---------------------------------------------------------------------------------------------

struct FileState {
  bool exists;
  int64_t mtime_ns;
  int64_t size;
  uint64_t inode;
  uint64_t device;
};

// A file replaced through a rename gets another inode, so it counts as changed even when its size
// and time match the old one. Two states of a missing file compare equal, because an unset
// FileState is all zeros.
bool same_state(const FileState& a, const FileState& b) {
  return a.exists == b.exists && a.mtime_ns == b.mtime_ns && a.size == b.size && a.inode == b.inode &&
         a.device == b.device;
}

FileState state_of(const struct stat& st) {
  FileState s{};
  s.exists = true;
  s.mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000LL + (int64_t)st.st_mtim.tv_nsec;
  s.size = (int64_t)st.st_size;
  s.inode = (uint64_t)st.st_ino;
  s.device = (uint64_t)st.st_dev;
  return s;
}

enum ReadResult { kReadOk, kReadMissing, kReadError, kReadTooBig };

// A rig file's text, read whole up to one byte past the decoder's bound.
struct FileText {
  std::string bytes;
  FileState state{};
  int err = 0;
};

// Through the kit's bounded reader: only regular files are rig files, so a folder, pipe or device
// under the name is a read error, and a pipe never holds the IO thread.
ReadResult read_text(const char* path, FileText* out) {
  out->err = 0;
  out->state = FileState{};
  struct stat st {};
  // Asking for one byte beyond the limit tells a file of exactly the limit, which is fine, from a
  // longer one. The callers don't treat kReadTooBig apart: the text goes on to the decoder with
  // its one byte too many.
  if (!corva_read_head(path, (size_t)kCorvaRigMaxFileBytes + 1, &out->bytes, &st)) {
    out->err = errno == EINVAL && S_ISDIR(st.st_mode) ? EISDIR : errno;
    return errno == ENOENT ? kReadMissing : kReadError;
  }
  out->state = state_of(st);
  return out->bytes.size() > (size_t)kCorvaRigMaxFileBytes ? kReadTooBig : kReadOk;
}

bool stat_path(const char* path, FileState* out) {
  struct stat st{};
  *out = FileState{};
  // A missing file is a successful answer with exists false. False is returned only when the state
  // couldn't be found out, for example when access is denied, so callers must not take it as
  // "gone".
  if (stat(path, &st) != 0) return errno == ENOENT;
  *out = state_of(st);
  return true;
}

enum LockResult { kLockTaken, kLockTimeout, kLockError };

// Takes the exclusive flock of a ".lock" companion, retrying every 5 ms up to wait_ms.
LockResult lock_take(const char* lock_path, int wait_ms, int* fd_out, int* err_out) {
  *fd_out = -1;
  *err_out = 0;
  int fd;
  do fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  // flock works on a descriptor opened for reading too. An existing lock file that this user can't
  // write, or one on a read-only disk, can therefore still be locked.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    do fd = open(lock_path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    *err_out = errno;
    return kLockError;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // The call doesn't block, because a blocking flock has no time limit and would hold up the IO
    // thread for as long as another app kept the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *fd_out = fd;
      return kLockTaken;
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      close(fd);
      *err_out = e;
      return kLockError;
    }
    // The deadline is tested after a try, so wait_ms 0 still makes one attempt. sweep relies on
    // that to skip files in use without waiting.
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return kLockTimeout;
    }
    sleep_ms(kLockRetryMs);
  }
}

// Does nothing for -1, so callers can release without knowing whether they ever got the lock. The
// lock file itself stays on disk: if it were removed, one app could hold the unlinked file while
// another locked a new file of the same name.
void lock_release(int* fd) {
  if (*fd < 0) return;
  flock(*fd, LOCK_UN);
  close(*fd);
  *fd = -1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Store records
// ---------------------------------------------------------------------------------------------

struct MsgNode;

// One unit of work for the IO thread, which owns it once it leaves the queue. A load has one
// ticket; a save may gather several. doc is the fresh document of a load, possibly null, or the
// newest document of a save, and run_save can take it over and leave null here.
struct Request {
  int kind;  // 1 load, 2 save
  uint32_t tickets[kMaxTickets];
  MsgNode* answers[kMaxTickets];  // made with each ticket, so no ticket ever goes unanswered
  int ticket_count;
  char key[kKeyBytes];
  CorvaRigDoc* doc;
  CorvaRigDirty dirty;
  // Saves that join a waiting request don't move this time, so corva_rig_store_busy reports how
  // long the oldest of them has waited.
  double queued_at;
  Request* next;
};

struct MsgNode {
  CorvaRigStoreMsg msg;
  MsgNode* next;
};

struct KeyEntry {
  bool used;
  // The value of key_use at the last lookup. The lowest one is the first to go when the table is
  // full.
  uint64_t use;
  char key[kKeyBytes];
  // Set once a load or a save has succeeded. watch_check ignores a key until then, as it has no
  // revision to compare with.
  bool known;
  int64_t rev;
  char instance[17];
  // False makes the next periodic check read the file again, whatever its size and time say.
  bool state_valid;
  FileState state;
  // Set while the file on disk doesn't decode, so that repeated checks of the same broken file log
  // it once. The next version that decodes clears it.
  bool bad_change;
};

void free_request(Request* r) {
  if (!r) return;
  corva_rig_doc_free(r->doc);
  // answer() sets each slot it has used to null, so after a finished request these deletes do
  // nothing. Before that they release the replies of a request that was never run.
  for (int i = 0; i < r->ticket_count; i++) delete r->answers[i];
  delete r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The store
// ---------------------------------------------------------------------------------------------

struct CorvaRigStore {
  char folder[kFolderBytes];
  char app[48];
  char version[24];
  // Sixteen hex digits and the end mark. The id is written into each file this store saves, and
  // watch_check uses it to tell the store's own writes from those of others.
  char instance[17];
  void (*log)(void* user, const char* line);
  void* log_user;
  double (*clock)(void* user);
  void* clock_user;
  int32_t poll_ms;
  uint8_t no_watch;
  int event_fd = -1;  // the thread's user signal
  std::mutex mutex;
  std::condition_variable cond;
  Request* req_head;
  Request* req_tail;
  // The request being run. It is no longer in the queue but still counts as pending for busy and
  // flush.
  Request* current;
  // True from the open until the IO thread has made and swept the folder, so a flush right after
  // the open also waits for that.
  bool starting;
  double start_time;
  MsgNode* msg_head;
  MsgNode* msg_tail;
  uint32_t ticket;
  char watch_key[kKeyBytes];
  // Raised with every call of corva_rig_store_watch. The IO thread compares it with io_watch_gen
  // and copies the key only when they differ, then uses its own copy without the mutex.
  uint32_t watch_gen;
  char ro_keys[kReadOnlyKeys][kKeyBytes];
  int ro_count;
  bool stop;
  bool stopped;
  // Set by a close that gave up waiting. It hands the freeing of the store to the IO thread.
  bool free_when_stopped;
  // IO thread only.
  KeyEntry keys[kKeyTableSize];
  uint64_t key_use;
  char io_watch_key[kKeyBytes];
  uint32_t io_watch_gen;
  int watch_fd = -1;  // inotify on the rigs folder
  char* buf;
  size_t buf_size;
  std::thread thread;
};

namespace {

double store_now(const CorvaRigStore* s) { return s->clock ? s->clock(s->clock_user) : monotonic_seconds(); }

// The callback runs on the thread that logs, usually the IO thread, but the main thread for the
// note in corva_rig_store_close. The line is in a stack buffer and is gone when the callback
// returns, so a logger that keeps it has to copy it.
__attribute__((format(printf, 2, 3))) void log_line(const CorvaRigStore* s, const char* format, ...) {
  if (!s->log) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  corva_text_vsnprintf_c(line, sizeof line, format, args);
  va_end(args);
  s->log(s->log_user, line);
}

// Adds one to the eventfd counter, which wakes the poll in io_thread. Several signals before the
// thread wakes merge into one, so a wake-up means "look at the queue and the watch key" and not
// "one request".
void signal_thread(CorvaRigStore* s) {
  const uint64_t one = 1;
  ssize_t n;
  do n = write(s->event_fd, &one, sizeof one);
  while (n < 0 && errno == EINTR);
}

// The paths of one key's files. `name` is the rig file name, or "(no file name)" with no paths.
struct KeyPaths {
  bool ok;
  char name[kKeyBytes];
  char path[kPathBytes];
  char lock[kPathBytes];
};

// With the folder "/r" and the file name "abc.json", the stem is 8 - 5 = 3 characters and the
// paths are "/r/abc.json" and "/r/abc.lock". When the key gives no name or a path doesn't fit, ok
// stays false and only name may be used, for logging.
KeyPaths paths_for(const CorvaRigStore* s, const char* key) {
  KeyPaths p{};
  char file[kKeyBytes];
  if (corva_rig_key_file_name(key, file, sizeof file) <= 0 || !file[0]) {
    corva_text_copy(p.name, sizeof p.name, kNoFileName);
    return p;
  }
  corva_text_copy(p.name, sizeof p.name, file);
  const size_t n = strlen(file);
  const size_t stem = n > 5 ? n - 5 : n;  // without ".json"
  // The last test keeps four characters free for the ".tmp" that atomic_write adds to the path,
  // plus the end mark.
  p.ok = corva_text_printf(p.path, sizeof p.path, "%s/%s", s->folder, file) &&
         corva_text_printf(p.lock, sizeof p.lock, "%s/%.*s.lock", s->folder, (int)stem, file) &&
         strlen(p.path) + 4 < (size_t)kPathBytes;
  return p;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Read-only keys (under the mutex)
// ---------------------------------------------------------------------------------------------

int ro_find(const CorvaRigStore* s, const char* key) {
  // The caller must hold the mutex. It isn't taken here because ro_mark and ro_has already hold
  // it, and locking a std::mutex twice on one thread is undefined.
  for (int i = 0; i < s->ro_count; i++)
    if (strcmp(s->ro_keys[i], key) == 0) return i;
  return -1;
}

void ro_mark(CorvaRigStore* s, const char* key, bool read_only) {
  std::lock_guard<std::mutex> hold(s->mutex);
  const int at = ro_find(s, key);
  if (read_only) {
    if (at >= 0) return;
    // A full list drops the key that was marked first. That costs only the early refusal: run_save
    // still decodes the file on disk, finds it read-only and marks the key again.
    if (s->ro_count == kReadOnlyKeys) {
      memmove(s->ro_keys[0], s->ro_keys[1], sizeof s->ro_keys[0] * (kReadOnlyKeys - 1));
      s->ro_count--;
    }
    corva_rig_utf8_copy(s->ro_keys[s->ro_count++], kKeyBytes, key);
  } else if (at >= 0) {
    // Closes the gap and keeps the order of marking. With five keys and the second removed (at =
    // 1), 5 - 1 - 1 = 3 entries move down; for the last key nothing moves.
    memmove(s->ro_keys[at], s->ro_keys[at + 1], sizeof s->ro_keys[0] * (size_t)(s->ro_count - at - 1));
    s->ro_count--;
  }
}

bool ro_has(CorvaRigStore* s, const char* key) {
  std::lock_guard<std::mutex> hold(s->mutex);
  return ro_find(s, key) >= 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Key table (IO thread)
// ---------------------------------------------------------------------------------------------

KeyEntry* key_entry(CorvaRigStore* s, const char* key, bool create) {
  // A hit also renews the entry's use, so even a mere lookup protects it from being replaced.
  // Returned pointers stay valid only until a later call with create reuses the slot.
  for (KeyEntry& e : s->keys)
    if (e.used && strcmp(e.key, key) == 0) {
      e.use = ++s->key_use;
      return &e;
    }
  if (!create) return nullptr;
  KeyEntry* slot = nullptr;
  for (KeyEntry& e : s->keys)
    if (!e.used) {
      slot = &e;
      break;
    }
  if (!slot)
    for (KeyEntry& e : s->keys) {
      // The watched key keeps its entry, since losing its revision would silence watch_check until
      // the next load or save. At most one entry is skipped here, so a slot is always found among
      // the others.
      if (s->io_watch_key[0] && strcmp(e.key, s->io_watch_key) == 0) continue;
      if (!slot || e.use < slot->use) slot = &e;
    }
  *slot = KeyEntry{};
  slot->used = true;
  slot->use = ++s->key_use;
  corva_rig_utf8_copy(slot->key, sizeof slot->key, key);
  return slot;
}

// Records what the store itself has just read or written, so that watch_check doesn't announce it
// as news. Without a state the next periodic check reads the file once more and compares revision
// and instance instead.
void remember(CorvaRigStore* s, const char* key, const CorvaRigDoc* doc, const FileState* state) {
  KeyEntry* e = key_entry(s, key, true);
  e->known = true;
  e->rev = doc->rev;
  corva_text_copy(e->instance, sizeof e->instance, doc->writer.instance);
  e->state_valid = state != nullptr;
  e->state = state ? *state : FileState{};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing
// ---------------------------------------------------------------------------------------------

void stamp(const CorvaRigStore* s, CorvaRigDoc* doc, const char* key, int64_t disk_rev, int64_t doc_rev) {
  corva_rig_utf8_copy(doc->key, sizeof doc->key, key);
  doc->version = 1;
  doc->read_only = 0;
  // The new revision is one above both the file's and the document's, and at least 1. Disk 7 and
  // document 5 give 8; no file (-1) and a new document at 0 give 1. A writer with an old document
  // thus never lowers the number.
  const int64_t top = disk_rev > doc_rev ? disk_rev : doc_rev;
  doc->rev = top <= 0 ? 1 : top + 1;
  corva_rig_utf8_copy(doc->writer.app, sizeof doc->writer.app, s->app);
  corva_rig_utf8_copy(doc->writer.platform, sizeof doc->writer.platform, kPlatform);
  corva_rig_utf8_copy(doc->writer.version, sizeof doc->writer.version, s->version);
  memcpy(doc->writer.instance, s->instance, sizeof doc->writer.instance);
  doc->writer.at = now_2001();
}

bool reason_of(char* out, size_t cap, const char* what, int err) {
  return corva_rig_store_reason(what, err, out, (int)cap) >= 0;
}

// Encodes the document, writes it to path + ".tmp", syncs it and renames it over path. On failure the
// temporary file is gone, the old file untouched, and `why` holds the reason.
bool atomic_write(CorvaRigStore* s, const char* path, const CorvaRigDoc* doc, char* why, size_t why_cap) {
  constexpr const char kWhat[] = "can't write the rig file";
  // The buffer is kept between saves and only grows. If the first allocation fails, the encoder is
  // asked for the length alone and the realloc below, which accepts null, gets another try.
  if (!s->buf) {
    s->buf = (char*)malloc(kEncodeStart);
    s->buf_size = s->buf ? kEncodeStart : 0;
  }
  uint64_t len = s->buf ? corva_rig_encode(doc, s->buf, s->buf_size) : corva_rig_encode(doc, nullptr, 0);
  // The encoder returns the length the whole text needs even when it didn't fit, and a length
  // equal to the size counts as not fitting. A text of 100000 bytes in the first 98304 leads to a
  // buffer of 104096 and a second encoding.
  if (!s->buf || len >= s->buf_size) {
    const size_t want = (size_t)len + kEncodeSlack;
    char* grown = (char*)realloc(s->buf, want);
    // The result goes to a separate pointer because a failed realloc leaves the old buffer
    // allocated, and s->buf must still own it.
    if (!grown) {
      corva_text_printf(why, why_cap, "%s: out of memory", kWhat);
      return false;
    }
    s->buf = grown;
    s->buf_size = want;
    len = corva_rig_encode(doc, s->buf, s->buf_size);
    if (len >= s->buf_size) {
      corva_text_printf(why, why_cap, "%s: out of memory", kWhat);
      return false;
    }
  }
  char tmp[kPathBytes];
  if (!corva_text_printf(tmp, sizeof tmp, "%s.tmp", path)) {
    reason_of(why, why_cap, kWhat, ENAMETOOLONG);
    return false;
  }
  int fd;
  // The temporary name is the same for every write of a key, and O_TRUNC empties a leftover one.
  // That works because create_file and run_save are both called or running with the key's lock
  // held, so two writers that honour the lock never share it.
  do fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason_of(why, why_cap, kWhat, errno);
    return false;
  }
  int err = corva_write_all(fd, s->buf, (size_t)len) ? 0 : errno;
  // The data must reach the disk before the rename. Otherwise a power loss could leave the rig
  // file's name pointing at an empty or partial file, with the old one gone.
  if (!err && fsync(fd) != 0) err = errno;
  // The file is closed after an earlier error too, and the first error is the one reported. EINTR
  // is ignored because Linux has already released the descriptor by then.
  if (close(fd) != 0 && !err && errno != EINTR) err = errno;
  if (err) {
    unlink(tmp);
    reason_of(why, why_cap, kWhat, err);
    return false;
  }
  bool told = false;
  for (int i = 0;; i++) {
    if (rename(tmp, path) == 0) return true;
    err = errno;
    // Only a busy or interrupted rename is tried again, up to six tries in all. The waits between
    // them are 20, 33, 46, 28 and 41 ms, 168 ms together, and the key's lock is held throughout.
    if ((err != EINTR && err != EBUSY) || i >= kRenameRetries) break;
    if (!told) log_line(s, "rig: the rig file is busy - retrying the rename");
    told = true;
    sleep_ms(20 + (13 * i) % 31);
  }
  unlink(tmp);
  reason_of(why, why_cap, "can't replace the rig file", err);
  return false;
}

bool lock_reason(LockResult r, int err, char* why, size_t cap) {
  if (r == kLockTimeout) return corva_text_copy(why, cap, "the rig file is locked by another app");
  if (err) return reason_of(why, cap, "can't take the rig file's lock", err);
  return corva_text_copy(why, cap, "can't take the rig file's lock");
}

// Moves an undecodable rig file aside under a dated name that does not replace anything.
bool set_aside(const char* path, char* aside, size_t aside_cap, char* why, size_t why_cap) {
  constexpr const char kWhat[] = "can't set the damaged rig file aside";
  const size_t n = strlen(path);
  const int base = (int)(n > 5 ? n - 5 : n);
  const time_t now = time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  char stamp_text[32];
  snprintf(stamp_text, sizeof stamp_text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  int err = EEXIST;
  // The first try has no number and later ones add "-2" up to "-99", which covers several damaged
  // files within the same second. Errors other than "exists" end the loop at once, since another
  // name wouldn't help.
  for (int i = 1; i <= kAsideMaxSuffix; i++) {
    char extra[8] = "";
    if (i > 1) snprintf(extra, sizeof extra, "-%d", i);
    if (!corva_text_printf(aside, aside_cap, "%.*s.damaged-%s%s.json", base, path, stamp_text, extra)) {
      // aside is a field of the message that goes to the main thread, so on failure it is emptied
      // and names no file that was never made.
      aside[0] = '\0';
      reason_of(why, why_cap, kWhat, ENAMETOOLONG);
      return false;
    }
    if (corva_rename_no_replace(path, aside)) return true;
    err = errno;
    if (err != EEXIST) break;
  }
  aside[0] = '\0';
  reason_of(why, why_cap, kWhat, err);
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Requests
// ---------------------------------------------------------------------------------------------

struct Outcome {
  CorvaRigStoreMsg msg;
  CorvaRigDoc* doc;  // the result document, handed to the answers
};

// The caller must hold the mutex. The node then belongs to the queue until corva_rig_store_poll or
// store_free takes it.
void post_locked(CorvaRigStore* s, MsgNode* node) {
  node->next = nullptr;
  if (s->msg_tail) s->msg_tail->next = node;
  else s->msg_head = node;
  s->msg_tail = node;
}

// One message per ticket in ticket order; the last carries the document, earlier ones a copy.
void answer(CorvaRigStore* s, Request* r, Outcome* out) {
  // The messages are chained here first, because copying documents takes time and the main thread
  // may be waiting for the mutex. Only linking them to the queue is done under it.
  MsgNode* first = nullptr;
  MsgNode* last = nullptr;
  for (int i = 0; i < r->ticket_count; i++) {
    MsgNode* node = r->answers[i];
    // From here the message list owns the node. Left in place, it would be deleted again by
    // free_request.
    r->answers[i] = nullptr;
    node->msg = out->msg;
    node->msg.ticket = r->tickets[i];
    node->msg.doc = nullptr;
    if (out->doc) {
      if (i == r->ticket_count - 1) {
        node->msg.doc = out->doc;
        out->doc = nullptr;
      } else if (CorvaRigDoc* copy = corva_rig_doc_new()) {
        // A failed copy costs that ticket only its document: the message still arrives with the
        // right result and a null doc. With three tickets, two copies are made and the third
        // message gets the original.
        if (corva_rig_doc_copy(copy, out->doc)) node->msg.doc = copy;
        else corva_rig_doc_free(copy);
      }
    }
    if (last) last->next = node;
    else first = node;
    last = node;
  }
  corva_rig_doc_free(out->doc);
  out->doc = nullptr;
  std::lock_guard<std::mutex> hold(s->mutex);
  for (MsgNode* n = first; n;) {
    MsgNode* next = n->next;
    post_locked(s, n);
    n = next;
  }
}

void copy_note(char* out, size_t cap, const char* note) { corva_text_cut(out, cap, note); }

// The fresh document of a load made without one: the key's api and name, one input, now, this app.
CorvaRigDoc* fresh_for(const CorvaRigStore* s, const char* key) {
  CorvaRigDoc* doc = corva_rig_doc_new();
  if (!doc) return nullptr;
  char api[16] = "";
  const char* name = key;
  const char* colon = strchr(key, ':');
  // Only the first colon counts: "ab:cd:ef" gives the api "ab" and the name "cd:ef". Without a
  // colon, or with more than 15 characters before it, which wouldn't fit api, the whole key
  // becomes the name and the api stays empty.
  if (colon && (size_t)(colon - key) <= 15) {
    memcpy(api, key, (size_t)(colon - key));
    api[colon - key] = '\0';
    name = colon + 1;
  }
  corva_rig_doc_init(doc, key, api, name, 1, nullptr, now_2001(), s->app);
  return doc;
}

// Writes a load's fresh document as the new rig file. The stamped document goes to *out.
bool create_file(CorvaRigStore* s, const KeyPaths& p, const char* key, const CorvaRigDoc* fresh, CorvaRigDoc** out,
                 FileState* state, char* why, size_t cap) {
  // Works on a copy, so the request's document is unchanged and still owned by the request. The
  // caller holds the key's lock and has found no file under the name; on success it owns *out.
  CorvaRigDoc* doc = corva_rig_doc_new();
  if (!doc || !corva_rig_doc_copy(doc, fresh)) {
    corva_rig_doc_free(doc);
    corva_text_copy(why, cap, "can't create the rig file: out of memory");
    return false;
  }
  // The -1 stands for "no file on disk", so only the document's own revision counts.
  stamp(s, doc, key, -1, doc->rev);
  const int err = make_folders(s->folder);
  if (err) {
    reason_of(why, cap, "can't create the rigs folder", err);
    corva_rig_doc_free(doc);
    return false;
  }
  if (!atomic_write(s, p.path, doc, why, cap)) {
    corva_rig_doc_free(doc);
    return false;
  }
  stat_path(p.path, state);
  *out = doc;
  return true;
}

void run_load(CorvaRigStore* s, Request* r, Outcome* o) {
  CorvaRigStoreMsg& m = o->msg;
  // The message starts as a failure and its text field is the buffer for the reason, so each early
  // return already carries a proper answer.
  m.kind = kCorvaRigMsgLoadFailed;
  const KeyPaths p = paths_for(s, r->key);
  char* why = m.text;
  const size_t cap = sizeof m.text;
  if (!r->doc) r->doc = fresh_for(s, r->key);
  CorvaRigDoc* disk = corva_rig_doc_new();
  if (!r->doc || !disk) {
    corva_rig_doc_free(disk);
    corva_text_copy(why, cap, "can't load the rig: out of memory");
    log_line(s, "rig: couldn't load %s - %s", p.name, why);
    return;
  }
  if (!p.ok) {
    reason_of(why, cap, "can't load the rig", ENAMETOOLONG);
    corva_rig_doc_free(disk);
    log_line(s, "rig: couldn't load %s - %s", p.name, why);
    return;
  }
  FileText text;
  char note[160] = "";
  int code = -1;
  bool success = false;
  bool need_lock = false;
  FileState state{};
  int lock_fd = -1;
  bool told = false;
  for (int attempt = 0;; attempt++) {
    // This read takes no lock. atomic_write replaces the file with a rename, so a reader sees
    // either the whole old text or the whole new one, and an ordinary load never waits for another
    // app's lock.
    const ReadResult rr = read_text(p.path, &text);
    if (rr == kReadMissing) {
      // Missing isn't acted on yet: another app could be creating the file right now. The lock is
      // taken and the file read again before a new one is made.
      need_lock = true;
      break;
    }
    if (rr == kReadError) {
      reason_of(why, cap, "can't read the rig file", text.err);
      break;
    }
    code = corva_rig_decode(text.bytes.data(), text.bytes.size(), disk, note, sizeof note);
    // The decoder's codes are ordered. Those up to CORVA_RIG_READ_ONLY come with a usable
    // document, repaired ones included, and those above it don't.
    if (code <= CORVA_RIG_READ_ONLY) {
      success = true;
      state = text.state;
      break;
    }
    if (code == CORVA_RIG_NO_MEMORY) {
      corva_text_copy(why, cap, "can't load the rig: out of memory");
      break;
    }
    if (attempt >= kReloadRetries) {
      need_lock = true;
      break;
    }
    // Another app may be halfway through a write that does not use the rename: look again shortly.
    if (!told) log_line(s, "rig: %s doesn't decode (%s) - reading it again", p.name, note);
    told = true;
    sleep_ms(kReloadWaitMs);
  }
  if (need_lock) {
    // The folder may have gone since the start; the lock file and a new rig file both need it.
    make_folders(s->folder);
    int err = 0;
    const LockResult lr = lock_take(p.lock, kLockWaitMs, &lock_fd, &err);
    if (lr != kLockTaken) {
      lock_reason(lr, err, why, cap);
    } else {
      // What was seen without the lock may be out of date, as another app may have created or
      // mended the file during the wait. Everything decided below rests on this second read.
      const ReadResult rr = read_text(p.path, &text);
      if (rr == kReadMissing) {
        CorvaRigDoc* made = nullptr;
        if (create_file(s, p, r->key, r->doc, &made, &state, why, cap)) {
          corva_rig_doc_free(disk);
          disk = made;
          log_line(s, "rig: created %s", p.name);
          m.created = 1;
          code = 0;
          note[0] = '\0';
          success = true;
        }
      } else if (rr == kReadError) {
        reason_of(why, cap, "can't read the rig file", text.err);
      } else {
        code = corva_rig_decode(text.bytes.data(), text.bytes.size(), disk, note, sizeof note);
        if (code <= CORVA_RIG_READ_ONLY) {
          success = true;
          // Running out of memory says nothing about the file, so it is kept apart from damage.
          // Otherwise an intact rig file would be moved aside.
          state = text.state;
        } else if (code == CORVA_RIG_NO_MEMORY) {
          corva_text_copy(why, cap, "can't load the rig: out of memory");
        } else if (set_aside(p.path, m.aside, sizeof m.aside, why, cap)) {
          const char* slash = strrchr(m.aside, '/');
          log_line(s, "rig: %s was damaged (%s) - kept it as %s, starting fresh", p.name, note,
                   slash ? slash + 1 : m.aside);
          m.kind = kCorvaRigMsgLoadedFresh;
          CorvaRigDoc* made = nullptr;
          if (create_file(s, p, r->key, r->doc, &made, &state, why, cap)) {
            corva_rig_doc_free(disk);
            disk = made;
            code = 0;
            note[0] = '\0';
            success = true;
          } else {
            // The damaged file has already been moved, so m.aside keeps its new name even though
            // the load is reported as failed.
            m.kind = kCorvaRigMsgLoadFailed;
          }
        }
      }
    }
  }
  if (success) {
    if (m.kind == kCorvaRigMsgLoadFailed) m.kind = kCorvaRigMsgLoaded;
    // The key asked for wins over the one stored in the file, so a copied or renamed file still
    // answers to its name.
    corva_rig_utf8_copy(disk->key, sizeof disk->key, r->key);
    // Clears the mark as well as setting it: a file that has become writable again can be saved
    // after the next load.
    ro_mark(s, r->key, disk->read_only != 0);
    remember(s, r->key, disk, state.exists ? &state : nullptr);
    m.code = code;
    m.rev = disk->rev;
    m.text[0] = '\0';
    if (code == CORVA_RIG_REPAIRED || code == CORVA_RIG_READ_ONLY) copy_note(m.text, sizeof m.text, note);
    if (code == CORVA_RIG_READ_ONLY) log_line(s, "rig: %s was made by a newer app - read only", p.name);
    o->doc = disk;
    disk = nullptr;
  } else {
    if (!why[0]) corva_text_copy(why, cap, "can't load the rig");
    log_line(s, "rig: couldn't load %s - %s", p.name, why);
  }
  corva_rig_doc_free(disk);
  lock_release(&lock_fd);
}

void run_save(CorvaRigStore* s, Request* r, Outcome* o) {
  CorvaRigStoreMsg& m = o->msg;
  m.kind = kCorvaRigMsgSaveFailed;
  char* why = m.text;
  const size_t cap = sizeof m.text;
  const KeyPaths p = paths_for(s, r->key);
  int lock_fd = -1;
  CorvaRigDoc* disk = nullptr;
  bool ok = false;
  // The steps run in a lambda so that every return inside it reaches the shared cleanup below,
  // which frees the document, releases the lock and logs a failure.
  [&] {
    // corva_rig_store_save has tested this already, but the key may have been marked by a load or
    // a watch check while the request was waiting.
    if (r->doc->read_only || ro_has(s, r->key)) {
      m.code = CORVA_RIG_READ_ONLY;
      corva_text_copy(why, cap, kReadOnlyText);
      return;
    }
    if (!p.ok) {
      reason_of(why, cap, "can't save the rig", ENAMETOOLONG);
      return;
    }
    int err = make_folders(s->folder);
    if (err) {
      reason_of(why, cap, "can't create the rigs folder", err);
      return;
    }
    const LockResult lr = lock_take(p.lock, kLockWaitMs, &lock_fd, &err);
    if (lr != kLockTaken) {
      lock_reason(lr, err, why, cap);
      return;
    }
    FileText text;
    // The file is read under the lock and the lock is held until the new one is in place. Without
    // that, another app's save between the read and the write would be lost.
    const ReadResult rr = read_text(p.path, &text);
    if (rr == kReadError) {
      reason_of(why, cap, "can't read the rig file", text.err);
      return;
    }
    const double now = now_2001();
    for (int sc = 0; sc < kCorvaRigScenes; sc++) {
      // A scene counts as changed when it or any of its strips is marked dirty. Only those scenes
      // get a new time and author, so the others keep their own through the merge.
      bool touched = r->dirty.scene[sc] != 0;
      for (int j = 0; j < kCorvaRigStrips && !touched; j++) touched = r->dirty.strip[sc][j] != 0;
      if (!touched) continue;
      r->doc->scenes[sc].updatedAt = now;
      corva_rig_utf8_copy(r->doc->scenes[sc].author, sizeof r->doc->scenes[sc].author, s->app);
    }
    int disk_code = 0;
    if (rr == kReadMissing) {
      stamp(s, r->doc, r->key, -1, r->doc->rev);
      // With no file there is nothing to merge with, and the whole document is written. It moves
      // from the request to disk, and the null keeps free_request from freeing it a second time.
      disk = r->doc;
      r->doc = nullptr;
    } else {
      disk = corva_rig_doc_new();
      if (!disk) {
        m.code = CORVA_RIG_NO_MEMORY;
        corva_text_copy(why, cap, "out of memory");
        return;
      }
      char note[kDamageNoteBytes] = "";
      disk_code = corva_rig_decode(text.bytes.data(), text.bytes.size(), disk, note, sizeof note);
      if (disk_code == CORVA_RIG_READ_ONLY) {
        ro_mark(s, r->key, true);
        m.code = CORVA_RIG_READ_ONLY;
        corva_text_copy(why, cap, kReadOnlyText);
        return;
      }
      // A save never moves a damaged file or writes over it. Setting it aside is left to a load,
      // which reports it to the main thread.
      if (disk_code == CORVA_RIG_NOT_A_RIG || disk_code == CORVA_RIG_NOT_READABLE) {
        m.code = disk_code;
        corva_text_printf(why, cap, "the rig file on disk is damaged (%s) - left as it is", note);
        return;
      }
      if (disk_code == CORVA_RIG_NO_MEMORY) {
        m.code = CORVA_RIG_NO_MEMORY;
        corva_text_copy(why, cap, "out of memory");
        return;
      }
      // Taken before the merge so that the stamp counts from the revision found on disk, whatever
      // the merge does to the document's own field.
      const int64_t disk_rev = disk->rev;
      // The disk's document is the base and only the parts marked dirty are brought in from the
      // request, so changes another app made to other parts survive.
      corva_rig_doc_merge(disk, r->doc, &r->dirty);
      stamp(s, disk, r->key, disk_rev, r->doc->rev);
    }
    if (!atomic_write(s, p.path, disk, why, cap)) return;
    FileState state{};
    stat_path(p.path, &state);
    // Done while the lock is still held, so the state recorded belongs to the file just written
    // and not to a later one from an app that uses the lock.
    remember(s, r->key, disk, state.exists ? &state : nullptr);
    m.kind = kCorvaRigMsgSaved;
    m.code = disk_code;
    m.rev = disk->rev;
    m.text[0] = '\0';
    // The answer carries the merged document, so the main thread also receives what others had
    // changed in the file.
    o->doc = disk;
    disk = nullptr;
    ok = true;
  }();
  corva_rig_doc_free(disk);
  lock_release(&lock_fd);
  if (!ok) {
    if (!why[0]) corva_text_copy(why, cap, "can't save the rig");
    log_line(s, "rig: couldn't save %s - %s", p.name, why);
  }
}

void run_request(CorvaRigStore* s, Request* r) {
  Outcome o{};
  corva_rig_utf8_copy(o.msg.key, sizeof o.msg.key, r->key);
  const double began = store_now(s);
  if (r->kind == 1) run_load(s, r, &o);
  else run_save(s, r, &o);
  o.msg.elapsed_ms = (store_now(s) - began) * 1000.0;
  answer(s, r, &o);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Watch
// ---------------------------------------------------------------------------------------------

void watch_check(CorvaRigStore* s, bool forced) {
  // Looks for a change made by someone else and posts at most one message. A forced check follows
  // a folder event and reads the file even if its state looks the same, since a quick rewrite can
  // keep size and time. The periodic check reads only when the state differs or isn't valid.
  if (!s->io_watch_key[0]) return;
  KeyEntry* e = key_entry(s, s->io_watch_key, false);
  if (!e || !e->known) return;
  const KeyPaths p = paths_for(s, e->key);
  if (!p.ok) return;
  FileState now{};
  if (!stat_path(p.path, &now)) {
    e->state_valid = false;
    return;
  }
  if (!forced && e->state_valid && same_state(e->state, now)) return;
  // A deleted file is noted without a message. When it comes back its state differs from this one,
  // so it is read then.
  if (!now.exists) {
    e->state_valid = true;
    e->state = now;
    return;
  }
  FileText text;
  const ReadResult rr = read_text(p.path, &text);
  if (rr == kReadMissing || rr == kReadError) {
    e->state_valid = false;
    return;
  }
  CorvaRigDoc* doc = corva_rig_doc_new();
  if (!doc) return;
  char note[160] = "";
  const int code = corva_rig_decode(text.bytes.data(), text.bytes.size(), doc, note, sizeof note);
  // The state is left invalid, so each periodic check reads the file again until it decodes. The
  // main thread hears nothing of this and keeps the document it has.
  if (code > CORVA_RIG_READ_ONLY) {
    if (!e->bad_change && code != CORVA_RIG_NO_MEMORY)
      log_line(s, "rig: ignored a change to %s that doesn't decode (%s) - waiting for the next one", p.name, note);
    if (code != CORVA_RIG_NO_MEMORY) e->bad_change = true;
    e->state_valid = false;
    corva_rig_doc_free(doc);
    return;
  }
  e->bad_change = false;
  e->state_valid = true;
  // The state comes with the bytes just read, not from the stat above, as the file may have been
  // replaced between the two.
  e->state = text.state;
  ro_mark(s, e->key, doc->read_only != 0);
  // A message needs both: a file written by another instance, and a revision or instance not seen
  // before. The store's own save is thus skipped, and so is a foreign file that was only touched.
  // Equal revisions from two different instances still count as a change.
  const bool foreign = strcmp(doc->writer.instance, s->instance) != 0;
  const bool differs = doc->rev != e->rev || strcmp(doc->writer.instance, e->instance) != 0;
  e->rev = doc->rev;
  corva_text_copy(e->instance, sizeof e->instance, doc->writer.instance);
  if (!foreign || !differs) {
    corva_rig_doc_free(doc);
    return;
  }
  MsgNode* node = new (std::nothrow) MsgNode{};
  if (!node) {
    corva_rig_doc_free(doc);
    return;
  }
  CorvaRigStoreMsg& m = node->msg;
  m.kind = kCorvaRigMsgChanged;
  corva_rig_utf8_copy(m.key, sizeof m.key, e->key);
  m.code = code;
  m.rev = doc->rev;
  corva_rig_utf8_copy(m.app, sizeof m.app, doc->writer.app);
  if (code == CORVA_RIG_REPAIRED) copy_note(m.text, sizeof m.text, note);
  m.doc = doc;
  std::lock_guard<std::mutex> hold(s->mutex);
  post_locked(s, node);
}

void watch_close(CorvaRigStore* s) {
  if (s->watch_fd >= 0) close(s->watch_fd);
  s->watch_fd = -1;
}

bool watch_open(CorvaRigStore* s) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  // The folder is watched and not the file, because a save replaces the file and a watch on it
  // would stay with the old inode. The two SELF events report that the folder itself was deleted
  // or moved.
  const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_ATTRIB |
                        IN_DELETE_SELF | IN_MOVE_SELF;
  if (inotify_add_watch(fd, s->folder, mask) < 0) {
    close(fd);
    return false;
  }
  s->watch_fd = fd;
  return true;
}

// Drains the folder's events. True when one concerns the watched file or the folder itself.
bool watch_drain(CorvaRigStore* s) {
  char file[kKeyBytes] = "";
  // Without a file name, file stays empty and only events about the folder itself count as a hit.
  if (s->io_watch_key[0] && corva_rig_key_file_name(s->io_watch_key, file, sizeof file) <= 0) file[0] = '\0';
  alignas(inotify_event) char events[4096];
  bool hit = false;
  bool closed = false;
  for (;;) {
    // The descriptor doesn't block, so the loop reads until nothing is left. Events left behind
    // would wake the next poll at once.
    const ssize_t n = read(s->watch_fd, events, sizeof events);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
      const inotify_event* ev = (const inotify_event*)(events + at);
      // Records vary in length: the fixed header is followed by ev->len bytes of name and padding.
      // at moves on before the tests below, which use only ev.
      at += (ssize_t)sizeof(inotify_event) + ev->len;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) closed = true;
      // Names other than the rig file (its lock, a temporary file, other keys) say nothing about it.
      if (ev->len == 0 || (ev->mask & IN_Q_OVERFLOW) || (file[0] && strcmp(ev->name, file) == 0)) hit = true;
    }
  }
  // Closed only after the loop, as the reads above still need the descriptor. io_thread sees the
  // -1 and opens a new watch, which works once a folder exists under the path again.
  if (closed) watch_close(s);
  return hit;
}

// Call this only when the IO thread has ended, never started, or is itself making its last call.
// The thread handle must have been joined or detached, because destroying a joinable std::thread
// ends the process. Requests and messages still queued are freed with their documents.
void store_free(CorvaRigStore* s) {
  if (s->event_fd >= 0) close(s->event_fd);
  while (Request* r = s->req_head) {
    s->req_head = r->next;
    free_request(r);
  }
  while (MsgNode* n = s->msg_head) {
    s->msg_head = n->next;
    corva_rig_doc_free(n->msg.doc);
    delete n;
  }
  free(s->buf);
  delete s;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] IO thread
// ---------------------------------------------------------------------------------------------

void sweep(CorvaRigStore* s) {
  // Removes temporary files that an interrupted atomic_write left behind. The part before
  // ".json.tmp" leads to the lock: "abc.json.tmp" has 12 - 9 = 3 characters of stem and so uses
  // "abc.lock".
  DIR* dir = opendir(s->folder);
  if (!dir) return;
  constexpr const char kTmp[] = ".json.tmp";
  const size_t tail = sizeof kTmp - 1;
  while (const dirent* ent = readdir(dir)) {
    const size_t n = strlen(ent->d_name);
    if (n <= tail || n - tail > 255 || strcmp(ent->d_name + n - tail, kTmp) != 0) continue;
    char path[kPathBytes];
    char lock[kPathBytes];
    if (!corva_text_printf(path, sizeof path, "%s/%s", s->folder, ent->d_name) ||
        !corva_text_printf(lock, sizeof lock, "%s/%.*s.lock", s->folder, (int)(n - tail), ent->d_name))
      continue;
    struct stat st{};
    // lstat judges a link itself and not its target, and unlink below would likewise remove only
    // the link.
    if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) continue;
    int fd = -1;
    int err = 0;
    // A lock held elsewhere means that a write may be under way and the temporary file is in use,
    // so it is left alone. There is no waiting, to keep the start short.
    if (lock_take(lock, 0, &fd, &err) != kLockTaken) continue;
    if (unlink(path) == 0) log_line(s, "rig: removed a stray %.*s.json.tmp", (int)(n - tail), ent->d_name);
    lock_release(&fd);
  }
  closedir(dir);
}

void io_thread(CorvaRigStore* s) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  const int err = make_folders(s->folder);
  // The thread goes on without the folder, because run_load and run_save both try to make it
  // again.
  if (err) log_line(s, "rig: can't create the rigs folder %s - rigs stay in memory until it can be made", s->folder);
  else sweep(s);
  {
    std::lock_guard<std::mutex> hold(s->mutex);
    s->starting = false;
    if (!s->req_head) s->cond.notify_all();
  }
  const double poll_s = s->poll_ms / 1000.0;
  double next_check = store_now(s) + poll_s;
  double next_watch_try = 0;
  for (;;) {
    Request* r;
    bool stop;
    {
      std::lock_guard<std::mutex> hold(s->mutex);
      // Taking the request off the queue and setting current happen under one hold of the mutex.
      // The main thread therefore never finds both empty while a request is about to run.
      r = s->req_head;
      if (r) {
        s->req_head = r->next;
        if (!s->req_head) s->req_tail = nullptr;
        r->next = nullptr;
      }
      s->current = r;
      stop = s->stop;
      if (s->watch_gen != s->io_watch_gen) {
        memcpy(s->io_watch_key, s->watch_key, sizeof s->io_watch_key);
        s->io_watch_gen = s->watch_gen;
      }
    }
    if (r) {
      run_request(s, r);
      {
        // The main thread reads the current request (its queueing time) under the mutex: it is
        // let go there before it is freed.
        std::lock_guard<std::mutex> hold(s->mutex);
        s->current = nullptr;
        if (!s->req_head) s->cond.notify_all();
      }
      // After the answers are posted, this frees what is left of the request, such as a load's
      // fresh document.
      free_request(r);
      continue;
    }
    // stop was read together with the queue, so it ends the thread only when no request was
    // waiting. Everything queued before a close is still carried out.
    if (stop) break;
    double now = store_now(s);
    if (!s->no_watch && s->watch_fd < 0 && now >= next_watch_try) {
      // A folder that is missing or refuses a watch is tried again at the next periodic check.
      if (!watch_open(s)) next_watch_try = next_check;
    }
    // The wait is kept between zero and one poll period, so a clock that jumps can't stall the
    // thread for longer than that.
    double wait_s = next_check - now;
    if (wait_s < 0) wait_s = 0;
    if (wait_s > poll_s) wait_s = poll_s;
    pollfd fds[2] = {{s->event_fd, POLLIN, 0}, {s->watch_fd, POLLIN, 0}};
    const int nfds = s->watch_fd >= 0 ? 2 : 1;
    // The wait is rounded up to whole milliseconds: 0.4 ms becomes 1. Rounding down would give 0
    // and make the thread spin until the check is due.
    const int got = poll(fds, (nfds_t)nfds, (int)(wait_s * 1000.0 + 0.999));
    if (got < 0 && errno != EINTR) sleep_ms(kWaitErrorSleepMs);
    if (got > 0) {
      if (fds[0].revents & POLLIN) {
        uint64_t value;
        // One read sets the counter back to zero however many signals it held. The loop then
        // starts over and takes the requests one by one.
        while (read(s->event_fd, &value, sizeof value) < 0 && errno == EINTR) {
        }
      }
      if (nfds == 2 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
        // The watched key may have just changed; events are judged against the current one.
        {
          std::lock_guard<std::mutex> hold(s->mutex);
          if (s->watch_gen != s->io_watch_gen) {
            memcpy(s->io_watch_key, s->watch_key, sizeof s->io_watch_key);
            s->io_watch_gen = s->watch_gen;
          }
        }
        if (watch_drain(s)) watch_check(s, true);
      }
    }
    now = store_now(s);
    // The periodic check also runs when the folder watch is open. It finds changes that brought no
    // event, and is the only check when watching is switched off or refused.
    if (now >= next_check) {
      watch_check(s, false);
      next_check = now + poll_s;
    }
  }
  watch_close(s);
  free(s->buf);
  s->buf = nullptr;
  bool free_it;
  {
    std::lock_guard<std::mutex> hold(s->mutex);
    s->stopped = true;
    // Read under the same hold that sets stopped. Either the close sees stopped and frees the
    // store itself, or this thread sees the flag and does it, never both.
    free_it = s->free_when_stopped;
    s->cond.notify_all();
  }
  // Detached at close: the store is freed here and the thread touches nothing more.
  if (free_it) store_free(s);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public operations
// ---------------------------------------------------------------------------------------------

int corva_rig_store_reason(const char* what, int err, char* out, int capacity) {
  // Returns the length of the text, or -1 if it didn't fit. ENOSPC with "can't write the rig file"
  // gives "can't write the rig file: the disk is full"; a number errno_reason doesn't know ends in
  // "error" and that number.
  if (!out || capacity < 1) return -1;
  const char* why = errno_reason(err);
  const bool fit = why ? corva_text_printf(out, (size_t)capacity, "%s: %s", what ? what : "", why)
                       : corva_text_printf(out, (size_t)capacity, "%s: error %d", what ? what : "", err);
  return fit ? (int)strlen(out) : -1;
}

int corva_rig_default_dir(bool portable, const char* program_folder, char* out, int capacity) {
  if (!out || capacity < 1) return -1;
  out[0] = '\0';
  char base[kFolderBytes];
  if (portable) {
    if (!program_folder || !program_folder[0] || !corva_text_copy(base, sizeof base, program_folder)) return -1;
  } else {
    const char* shared = corva_shared_dir();
    if (!shared || !shared[0] || !corva_text_copy(base, sizeof base, shared)) return -1;
  }
  trim_slashes(base);
  // A base of "/" is dropped before "/rigs" is added, so the result is "/rigs" and not "//rigs".
  const bool root = strcmp(base, "/") == 0;
  if (!corva_text_printf(out, (size_t)capacity, "%s/rigs", root ? "" : base)) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

CorvaRigStore* corva_rig_store_open(const CorvaRigStoreOptions* options) {
  CorvaRigStoreOptions none{};
  const CorvaRigStoreOptions& o = options ? *options : none;
  // The empty braces also zero the members that have no initial value of their own, such as the
  // queue ends, counters and flags. The code below and the IO thread rely on that.
  CorvaRigStore* s = new (std::nothrow) CorvaRigStore{};
  if (!s) return nullptr;
  // Three choices in turn: the folder given, if it isn't empty and fits; the default folder; and
  // last "rigs", relative to the working directory.
  if (!(o.folder && o.folder[0] && corva_text_copy(s->folder, sizeof s->folder, o.folder)) &&
      corva_rig_default_dir(false, nullptr, s->folder, sizeof s->folder) != 0)
    corva_text_copy(s->folder, sizeof s->folder, "rigs");
  trim_slashes(s->folder);
  corva_rig_utf8_copy(s->app, sizeof s->app, o.app && o.app[0] ? o.app : "app");
  corva_rig_utf8_copy(s->version, sizeof s->version, o.version ? o.version : "");
  s->log = o.log;
  s->log_user = o.log_user;
  s->clock = o.clock;
  s->clock_user = o.clock_user;
  s->poll_ms = o.poll_ms > 0 ? o.poll_ms : kDefaultPollMs;
  s->no_watch = o.no_watch;

  static std::once_flag seeded;
  // The seed is shared by all stores of the process, so only the first open sets it.
  std::call_once(seeded, [] {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) == (ssize_t)sizeof seed) corva_rig_seed_random(seed);
  });
  uint8_t bytes[8];
  if (getrandom(bytes, sizeof bytes, 0) == (ssize_t)sizeof bytes) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; i++) {
      // Each byte gives two digits, the high half first: 0xA7 becomes "a7".
      s->instance[2 * i] = kHex[bytes[i] >> 4];
      s->instance[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    s->instance[16] = '\0';
  } else {
    corva_rig_instance_id(s->instance);
  }

  // Tickets start at 1 because load and save return 0 for "not queued".
  s->ticket = 1;
  s->starting = true;
  s->start_time = store_now(s);
  s->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->event_fd < 0) {
    store_free(s);
    return nullptr;
  }
  try {
    // Started last, as the thread uses the store at once and without the mutex for the settings
    // above. std::thread reports failure by throwing, hence the catch.
    s->thread = std::thread(io_thread, s);
  } catch (...) {
    store_free(s);
    return nullptr;
  }
  return s;
}

void corva_rig_store_close(CorvaRigStore* s, int ms) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s) return;
  bool stopped;
  {
    std::unique_lock<std::mutex> hold(s->mutex);
    s->stop = true;
    signal_thread(s);
    // Waiting releases the mutex, which the thread needs in order to finish. With ms at zero or
    // below there is no wait, and the store is handed over unless the thread has stopped already.
    if (ms > 0) s->cond.wait_for(hold, std::chrono::milliseconds(ms), [s] { return s->stopped; });
    stopped = s->stopped;
  }
  if (stopped) {
    s->thread.join();
    store_free(s);
    return;
  }
  log_line(s, "rig: still writing at close - the store finishes in the background");
  // Detach before handing the store over, so the thread never frees a joinable thread handle.
  s->thread.detach();
  std::unique_lock<std::mutex> hold(s->mutex);
  if (!s->stopped) {
    // From here the IO thread owns the store. It may still call the log and clock callbacks after
    // this function has returned, so what their user pointers refer to has to outlive it.
    s->free_when_stopped = true;
    return;
  }
  // It stopped in between: the thread has left the store alone for good.
  hold.unlock();
  store_free(s);
}

uint32_t corva_rig_store_load(CorvaRigStore* s, const char* key, const CorvaRigDoc* fresh) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s || !key || !key[0]) return 0;
  Request* r = new (std::nothrow) Request{};
  if (!r) return 0;
  r->kind = 1;
  r->answers[0] = new (std::nothrow) MsgNode{};
  if (!r->answers[0]) {
    delete r;
    return 0;
  }
  corva_rig_utf8_copy(r->key, sizeof r->key, key);
  if (fresh) {
    r->doc = corva_rig_doc_new();
    if (!r->doc || !corva_rig_doc_copy(r->doc, fresh)) {
      // ticket_count is still 0 here, so free_request wouldn't reach the reply and it is deleted
      // by hand.
      delete r->answers[0];
      r->answers[0] = nullptr;
      free_request(r);
      return 0;
    }
  }
  const double now = store_now(s);
  std::lock_guard<std::mutex> hold(s->mutex);
  const uint32_t ticket = s->ticket;
  // After 4294967295 the count goes on with 1, skipping 0, which means failure.
  s->ticket = s->ticket + 1 == 0 ? 1 : s->ticket + 1;
  r->tickets[0] = ticket;
  r->ticket_count = 1;  // the answer made above is now the ticket's
  r->queued_at = now;
  if (s->req_tail) s->req_tail->next = r;
  else s->req_head = r;
  s->req_tail = r;
  signal_thread(s);
  return ticket;
}

uint32_t corva_rig_store_save(CorvaRigStore* s, const CorvaRigDoc* doc, const CorvaRigDirty* dirty) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s || !doc || !doc->key[0] || doc->read_only) return 0;
  if (ro_has(s, doc->key)) return 0;
  CorvaRigDoc* copy = corva_rig_doc_new();
  MsgNode* reply = new (std::nothrow) MsgNode{};
  if (!copy || !reply || !corva_rig_doc_copy(copy, doc)) {
    corva_rig_doc_free(copy);
    delete reply;
    return 0;
  }
  const double now = store_now(s);
  CorvaRigDoc* replaced = nullptr;
  uint32_t ticket;
  {
    std::lock_guard<std::mutex> hold(s->mutex);
    Request* join = nullptr;
    // Only waiting requests can be joined; the one being run has left the queue. Without a break
    // the search ends at the last match. A joined save keeps its place, so a load queued after
    // that request sees the newer document.
    for (Request* q = s->req_head; q; q = q->next)
      if (q->kind == 2 && q->ticket_count < kMaxTickets && strcmp(q->key, doc->key) == 0) join = q;
    if (!join) {
      join = new (std::nothrow) Request{};
      if (!join) {
        corva_rig_doc_free(copy);
        delete reply;
        return 0;
      }
      join->kind = 2;
      corva_rig_utf8_copy(join->key, sizeof join->key, doc->key);
      join->queued_at = now;
      if (s->req_tail) s->req_tail->next = join;
      else s->req_head = join;
      s->req_tail = join;
    }
    // The newest document replaces the waiting one while the dirty marks of both add up. Three
    // quick saves of a key can so become one write of the third document, answered with three
    // messages.
    replaced = join->doc;
    join->doc = copy;
    corva_rig_dirty_or(&join->dirty, dirty);
    ticket = s->ticket;
    s->ticket = s->ticket + 1 == 0 ? 1 : s->ticket + 1;
    join->tickets[join->ticket_count] = ticket;
    join->answers[join->ticket_count++] = reply;
    signal_thread(s);
  }
  // Freed after the mutex is released, so the IO thread doesn't wait for it. It is null when the
  // request is new.
  corva_rig_doc_free(replaced);
  return ticket;
}

void corva_rig_store_watch(CorvaRigStore* s, const char* key) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s) return;
  std::lock_guard<std::mutex> hold(s->mutex);
  // A null or empty key ends the watching. Even the same key raises watch_gen, which only makes
  // the IO thread copy it again.
  corva_rig_utf8_copy(s->watch_key, sizeof s->watch_key, key ? key : "");
  s->watch_gen++;
  signal_thread(s);
}

bool corva_rig_store_poll(CorvaRigStore* s, CorvaRigStoreMsg* out) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!out) return false;
  // Cleared first, so after a false return the message holds no old document and can still be
  // given to corva_rig_store_msg_free. After a true return the caller owns out->doc.
  memset(out, 0, sizeof *out);
  if (!s) return false;
  MsgNode* node;
  {
    std::lock_guard<std::mutex> hold(s->mutex);
    node = s->msg_head;
    if (!node) return false;
    s->msg_head = node->next;
    if (!s->msg_head) s->msg_tail = nullptr;
  }
  *out = node->msg;
  delete node;
  return true;
}

void corva_rig_store_msg_free(CorvaRigStoreMsg* msg) {
  if (!msg) return;
  corva_rig_doc_free(msg->doc);
  msg->doc = nullptr;
}

bool corva_rig_store_busy(CorvaRigStore* s, double* out_seconds) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (out_seconds) *out_seconds = 0;
  if (!s) return false;
  const double now = store_now(s);
  std::lock_guard<std::mutex> hold(s->mutex);
  bool busy = false;
  // Starts at now and only moves back, so a clock that was set back gives 0 and not a negative
  // time. With a running request queued at 10.0, another at 12.0 and now at 13.5, the result is
  // 3.5 seconds.
  double oldest = now;
  auto take = [&](double t) {
    busy = true;
    if (t < oldest) oldest = t;
  };
  if (s->starting) take(s->start_time);
  if (s->current) take(s->current->queued_at);
  for (Request* q = s->req_head; q; q = q->next) take(q->queued_at);
  if (busy && out_seconds) *out_seconds = now - oldest;
  return busy;
}

bool corva_rig_store_flush(CorvaRigStore* s, int ms) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s) return true;
  std::unique_lock<std::mutex> hold(s->mutex);
  signal_thread(s);
  auto pending = [s] { return s->starting || s->req_head || s->current; };
  if (ms > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The loop tests again after each wake-up, as a condition variable may wake without cause.
    // True means that nothing is pending, not that the saves succeeded: their results are in the
    // messages still to be polled. With ms at zero or below it only tests.
    while (pending() && !s->stopped)
      if (s->cond.wait_until(hold, deadline) == std::cv_status::timeout) break;
  }
  return !pending();
}

// The folder and the instance are set in the open and not changed later, so both are read without
// the mutex. The pointers lead into the store and are valid only until it is closed.
const char* corva_rig_store_dir(const CorvaRigStore* s) { return s ? s->folder : ""; }

const char* corva_rig_store_instance(const CorvaRigStore* s) { return s ? s->instance : ""; }
