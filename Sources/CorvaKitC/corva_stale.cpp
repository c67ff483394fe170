// corva_stale: finding and removing the temporary files of writers that died (see corva_stale.h).
// Any thread; every call opens what it reads and closes it again.
#include "corva_stale.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Clears a folder of temporaries, deciding file by file. A name must match prefix and suffix; it
// is then parsed from its end for a process id, which is probed, and age serves as the second
// ground for removal. The locked sweep runs the same pass under a flock. Checks and removals go
// through the opened folder's descriptor, so they stay on one folder even if its path is renamed
// meanwhile.
constexpr long kMaxPidDigits = 10;

bool ends_with(const char* s, size_t n, const char* tail, size_t t) { return n >= t && memcmp(s + n - t, tail, t) == 0; }

}  // namespace

bool corva_pid_gone(long pid) {
  if (pid <= 0 || pid == (long)getpid()) return false;
  // Only ESRCH counts: a live process of another user fails with EPERM and must not look gone.
  return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

bool corva_stale_writer(const char* name, const char* prefix, const char* suffix, long* pid) {
  if (!name || !prefix || !suffix || !pid) return false;
  const size_t n = strlen(name), p = strlen(prefix), s = strlen(suffix);
  // The length test keeps prefix and suffix from sharing characters in a short name.
  if (n < p + s || strncmp(name, prefix, p) != 0 || !ends_with(name, n, suffix, s)) return false;
  // The middle, from its end: ".<unique>" with no dot inside, then ".<digits>".
  const char* begin = name + p;
  const char* end = name + n - s;
  // With prefix "x." and suffix ".tmp", "x.note.412.q7.tmp" has the middle "note.412.q7": this
  // scan stops at "q7" and the next one takes "412".
  const char* dot = end;
  while (dot > begin && dot[-1] != '.') --dot;
  if (dot == begin || dot == end) return false;  // no dot, or an empty unique part
  const char* digits_end = dot - 1;
  const char* digits = digits_end;
  while (digits > begin && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits == digits_end || digits_end - digits > kMaxPidDigits) return false;
  // Turns down a middle such as "ab412.q7", where the digits are the tail of a word.
  if (digits != begin && digits[-1] != '.') return false;  // the id starts the middle or follows a dot
  long v = 0;
  for (const char* c = digits; c < digits_end; ++c) v = v * 10 + (*c - '0');
  *pid = v;
  return true;
}

int corva_stale_sweep(const char* dir, const char* prefix, const char* suffix, double max_age_s) {
  if (!dir || !dir[0] || !prefix || !suffix) return 0;
  const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = fdopendir(dfd);
  if (!d) {
    // The stream never took the descriptor over, so it is closed here; on success closedir closes
    // both.
    close(dfd);
    return 0;
  }
  const size_t p = strlen(prefix), s = strlen(suffix);
  const time_t now = time(nullptr);
  int removed = 0;
  while (const dirent* e = readdir(d)) {
    const size_t n = strlen(e->d_name);
    if (n <= p + s || strncmp(e->d_name, prefix, p) != 0 || !ends_with(e->d_name, n, suffix, s)) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Stays 0 when the name holds no id, which lets the age rule below apply to such files.
    long pid = 0;
    bool stale;
    if (corva_stale_writer(e->d_name, prefix, suffix, &pid) && corva_pid_gone(pid))
      stale = true;
    else
      stale = max_age_s > 0 && pid != (long)getpid() && difftime(now, st.st_mtime) >= max_age_s;
    // A file that could not be unlinked, perhaps because another sweep took it first, is not
    // counted.
    if (stale && unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

int corva_stale_sweep_locked(const char* lock_path, const char* dir, const char* prefix, const char* suffix,
                             double max_age_s) {
  if (!lock_path || !lock_path[0]) return -1;
  const int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  int removed = -1;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) removed = corva_stale_sweep(dir, prefix, suffix, max_age_s);
  close(fd);  // releases the lock
  return removed;
}
