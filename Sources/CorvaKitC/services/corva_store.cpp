// corva_store: reading, locking and replacing a file two processes of the family may write (see
// corva_store.h). Any thread; owns nothing past a call but the lock record the caller holds.
#include "corva_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "corva_file_io.h"
#include "corva_stale.h"
#include "corva_text.h"

namespace {

constexpr char kTempMark[] = ".tmp.";  // "<path>.tmp.<pid>.XXXXXX"
// Must equal the number of X's in the template of corva_store_write, or unique_shape stops
// recognising its names.
constexpr size_t kTempUnique = 6;       // the X's mkostemp replaces
constexpr mode_t kLockMode = 0600;
constexpr long kLockSleepNs = 10L * 1000 * 1000;
constexpr size_t kPathBytes = 4200;

}  // namespace

CorvaStoreStamp corva_store_stamp_of(const struct stat& st) {
  CorvaStoreStamp s;
  s.seen = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.sec = st.st_mtim.tv_sec;
  s.nsec = st.st_mtim.tv_nsec;
  return s;
}

// Two stamps of a file that was not there are equal too, as their other fields keep the same
// defaults.
bool corva_store_same_stamp(const CorvaStoreStamp& a, const CorvaStoreStamp& b) {
  return a.seen == b.seen && a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.sec == b.sec &&
         a.nsec == b.nsec;
}

CorvaStoreRead corva_store_read(const char* path, uint64_t max_bytes, std::string* out, CorvaStoreStamp* stamp) {
  struct stat st {};
  // Relies on errno as the failed read left it, so nothing may run between the two.
  if (!corva_read_file(path, max_bytes, out, &st))
    return errno == ENOENT ? CorvaStoreRead::kMissing : CorvaStoreRead::kUnreadable;
  // A file that changed size while being read is not the file that was stamped; the caller reads
  // it again later.
  if ((uint64_t)st.st_size != out->size()) {
    out->clear();
    return CorvaStoreRead::kUnreadable;
  }
  if (stamp) *stamp = corva_store_stamp_of(st);
  return CorvaStoreRead::kOk;
}

CorvaStoreLock::~CorvaStoreLock() {
  if (fd >= 0) close(fd);  // closing releases the flock
}

bool corva_store_lock(const char* lock_path, CorvaStoreLock* hold, int patience_ms) {
  if (!lock_path || !lock_path[0] || !hold) return false;
  // A record that already has a descriptor keeps it, so a caller can try again with the same
  // record after a failure without opening the file twice.
  if (hold->fd < 0) hold->fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, kLockMode);
  if (hold->fd < 0) return false;
  // The first attempt needs no sleep, hence the - 1: 2000 ms gives 199 retries, so 200 attempts
  // with 199 pauses of 10 ms.
  const long retries = patience_ms > 0 ? (long)patience_ms * 1000000L / kLockSleepNs - 1 : 0;
  for (long retry = 0;; ++retry) {
    if (flock(hold->fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Only a lock held elsewhere or an interrupted call is worth another try. On giving up, the
    // descriptor stays open in hold without the lock, until the record goes.
    if ((errno != EWOULDBLOCK && errno != EINTR) || retry >= retries) return false;
    const timespec pause{0, kLockSleepNs};
    nanosleep(&pause, nullptr);
  }
}

bool corva_store_write(const char* path, const std::string& text, CorvaStoreStamp* stamp) {
  char temp[kPathBytes];
  if (!path || !corva_text_printf(temp, sizeof temp, "%s%s%ld.XXXXXX", path, kTempMark, (long)getpid())) return false;
  // The temporary file lies in the folder of path, as rename can't replace a file across file
  // systems.
  const int fd = mkostemp(temp, O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = corva_write_all(fd, text.data(), text.size());
  struct stat st;
  // Synced before the rename, so that after a crash path does not name a file whose bytes never
  // reached the disk.
  if (ok && fsync(fd) != 0) ok = false;
  if (ok && (fstat(fd, &st) != 0 || st.st_size != (off_t)text.size())) ok = false;
  // Closed whatever happened before, and its result counts, since some file systems report a
  // failed write only here.
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp, path) != 0) ok = false;
  if (!ok) {
    unlink(temp);
    return false;
  }
  // Taken from the descriptor before the rename, which keeps inode, size and modification time. A
  // stat of path now could describe the next writer's file.
  if (stamp) *stamp = corva_store_stamp_of(st);
  return true;
}

namespace {

// The unique part mkostemp makes: six letters or digits.
bool unique_shape(const char* rest) {
  size_t n = 0;
  for (; rest[n]; ++n) {
    const char c = rest[n];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  // "a1B2c3" passes. "123.a1B2c3" fails at the dot, so a name with a process id is not mistaken
  // for one without.
  return n == kTempUnique;
}

}  // namespace

int corva_store_sweep(const char* path, double unnamed_age_s) {
  if (!path || !path[0]) return 0;
  const char* slash = strrchr(path, '/');
  char folder[kPathBytes];
  const char* name = slash ? slash + 1 : path;
  if (slash) {
    // For "/marks" the slash is the first character and the folder is "/" itself; for "/a/marks"
    // it is the two bytes "/a".
    const size_t n = slash == path ? 1 : (size_t)(slash - path);
    if (n >= sizeof folder) return 0;
    memcpy(folder, path, n);
    folder[n] = '\0';
  } else {
    folder[0] = '.';
    folder[1] = '\0';
  }
  char prefix[kPathBytes];
  if (!corva_text_printf(prefix, sizeof prefix, "%s%s", name, kTempMark)) return 0;
  const size_t prefix_n = strlen(prefix);
  const int dir_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    // fdopendir takes over the descriptor only when it succeeds, so it is closed by hand here and
    // by closedir further on.
    close(dir_fd);
    return 0;
  }
  const time_t now = time(nullptr);
  int removed = 0;
  while (const dirent* e = readdir(dir)) {
    if (strlen(e->d_name) <= prefix_n || strncmp(e->d_name, prefix, prefix_n) != 0) continue;
    struct stat st;
    // Only a regular file is a temporary of ours; a link or a folder of that name is left alone.
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    long pid = 0;
    const bool named = corva_stale_writer(e->d_name, prefix, "", &pid);
    // With unnamed_age_s at 0, "marks.tmp.12.a1B2c3" stays while process 12 runs, but
    // "marks.tmp.a1B2c3" goes at once. With a positive age, either goes once it is old enough,
    // unless the id is this process's own.
    bool stale;
    if (named && corva_pid_gone(pid))
      stale = true;
    else if (unnamed_age_s <= 0)
      stale = !named && unique_shape(e->d_name + prefix_n);
    else
      stale = pid != (long)getpid() && difftime(now, st.st_mtime) >= unnamed_age_s;
    // Removal goes through dir_fd, so it acts in the folder that was listed even if its path has
    // since changed.
    if (stale && unlinkat(dir_fd, e->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

int corva_store_sweep_locked(const char* lock_path, const char* path, double unnamed_age_s) {
  CorvaStoreLock hold;
  if (!corva_store_lock(lock_path, &hold, 0)) return -1;
  // The count is worked out before hold is destroyed, so the lock covers the whole sweep.
  return corva_store_sweep(path, unnamed_age_s);
}
