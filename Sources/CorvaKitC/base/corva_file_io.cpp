// corva_file_io: whole-file reads, complete writes, exclusive renames and folders.
#include "corva_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>

int corva_open_regular(const char* path, struct stat* st) {
  struct stat own;
  if (!st) st = &own;
  if (!path || !path[0]) {
    errno = ENOENT;
    return -1;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

// Reads until n bytes, the end of the file or an error, going on after interruptions. *err is
// read's errno after an error, else 0.
size_t read_until(int fd, char* at, size_t n, int* err) {
  *err = 0;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, at + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) *err = errno;
    if (r <= 0) break;
    got += (size_t)r;
  }
  return got;
}

// Reads fd from its start to its end or to limit bytes, whichever comes first. The room first
// asked for is the size the file says it has and one byte more, where its end shows; a file that
// goes on past that (it grew, or it is one that says 0) gets more room, up to the limit.
bool read_bounded(int fd, const struct stat& st, size_t limit, std::string* out) {
  size_t room = st.st_size >= 0 && (uint64_t)st.st_size < limit ? (size_t)st.st_size + 1 : limit;
  size_t len = 0;
  for (;;) {
    try {
      out->resize(room);
    } catch (const std::bad_alloc&) {
      out->clear();
      errno = ENOMEM;
      return false;
    }
    int err = 0;
    len += read_until(fd, out->data() + len, room - len, &err);
    if (err) {
      out->clear();
      errno = err;
      return false;
    }
    if (len < room || room == limit) break;
    room = room > limit / 2 ? limit : std::max(room * 2, (size_t)4096);
    if (room > limit) room = limit;
  }
  out->resize(len);
  return true;
}

// Opens path through the one opener and reads it to limit bytes; errno kept through the close.
bool open_and_read(const char* path, size_t limit, std::string* out, struct stat* st, uint64_t refuse_over) {
  if (!out) {
    errno = EINVAL;
    return false;
  }
  out->clear();
  struct stat own {};
  if (!st) st = &own;
  const int fd = corva_open_regular(path, st);
  if (fd < 0) return false;
  bool ok = true;
  int err = 0;
  if ((uint64_t)st->st_size > refuse_over) {
    ok = false;
    err = EFBIG;
  } else if (!read_bounded(fd, *st, limit, out)) {
    ok = false;
    err = errno;
  }
  close(fd);
  errno = err;
  return ok;
}

}  // namespace

bool corva_read_head(const char* path, size_t max_bytes, std::string* out, struct stat* st) {
  return open_and_read(path, max_bytes, out, st, UINT64_MAX);
}

bool corva_read_file(const char* path, uint64_t max_bytes, std::string* out, struct stat* st) {
  // One byte past the bound tells a file that grew over it while read.
  const size_t limit = max_bytes >= (uint64_t)SIZE_MAX ? SIZE_MAX : (size_t)max_bytes + 1;
  if (!open_and_read(path, limit, out, st, max_bytes)) return false;
  if (out->size() > max_bytes) {
    out->clear();
    errno = EFBIG;
    return false;
  }
  return true;
}

size_t corva_read_all(int fd, void* data, size_t n) {
  int err = 0;
  return read_until(fd, static_cast<char*>(data), n, &err);
}

bool corva_pread_all(int fd, void* data, size_t n, uint64_t offset) {
  char* at = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = pread(fd, at, n, (off_t)offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += r;
    n -= (size_t)r;
    offset += (uint64_t)r;
  }
  return true;
}

bool corva_write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n > (1u << 30) ? (size_t)(1u << 30) : n);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

bool corva_is_folder(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool corva_make_folders(const char* path, unsigned mode) {
  if (!path || !path[0]) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    char part[PATH_MAX];
    const size_t n = strlen(path);
    if (n >= sizeof part) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(part, path, n + 1);
    // Each folder on the way, from the top: one that exists already is fine, and the first that
    // can't be made ends it, since nothing below it can be either.
    for (char* p = part + 1;; ++p) {
      const bool end = *p == '\0';
      if (*p != '/' && !end) continue;
      *p = '\0';
      if (mkdir(part, (mode_t)mode) != 0 && errno != EEXIST) return false;
      if (end) break;
      *p = '/';
    }
    if (stat(path, &st) != 0) return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

int corva_folder_open_at(int dirfd, const char* name) {
  if (!name || !name[0]) {
    errno = ENOENT;
    return -1;
  }
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool corva_folder_empty(int dirfd, uint32_t what) {
  DIR* d = fdopendir(dirfd);
  if (!d) {
    close(dirfd);
    return false;
  }
  bool ok = true;
  while (struct dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if ((what & CORVA_EMPTY_KEEP_HIDDEN) && e->d_name[0] == '.') continue;
    struct stat st;
    if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = ok && errno == ENOENT;  // gone meanwhile is as good as removed
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!(what & CORVA_EMPTY_FOLDERS)) continue;
      const int sub = corva_folder_open_at(dirfd, e->d_name);
      ok = sub >= 0 && corva_folder_empty(sub, what) && ok;
      ok = unlinkat(dirfd, e->d_name, AT_REMOVEDIR) == 0 && ok;
    } else {
      ok = unlinkat(dirfd, e->d_name, 0) == 0 && ok;
    }
  }
  closedir(d);
  return ok;
}

bool corva_remove_tree(const char* path) {
  struct stat st;
  if (!path || !path[0]) return false;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0;
  const int fd = corva_folder_open_at(AT_FDCWD, path);
  if (fd < 0) return false;
  const bool ok = corva_folder_empty(fd, CORVA_EMPTY_FOLDERS);
  return rmdir(path) == 0 && ok;
}

bool corva_folder_private(const char* path) {
  struct stat st {};
  return path && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

int corva_scratch_dir(char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = '\0';
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  char base[1024];
  int n;
  if (cache && cache[0] == '/')
    n = snprintf(base, sizeof base, "%s", cache);
  else if (home && home[0] == '/')
    n = snprintf(base, sizeof base, "%s/.cache", home);
  else
    return 0;
  if (n <= 0 || n >= (int)sizeof base) return 0;
  char path[1100];
  // The folders above the last are the user's ordinary cache folders; only the last one is made
  // private.
  snprintf(path, sizeof path, "%s/PennFold", base);
  if (!corva_make_folders(path, 0755)) return 0;
  snprintf(path, sizeof path, "%s/PennFold/scratch", base);
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return 0;
  if (!corva_folder_private(path)) return 0;
  const int len = (int)strlen(path);
  if (len >= size) return 0;
  memcpy(out, path, (size_t)len + 1);
  return len;
}

namespace {

std::atomic<bool> g_no_flag{false};
std::atomic<bool> g_no_links{false};

// The exclusive rename itself; errno EEXIST when the new name is taken.
bool rename_exclusive(int from_dir, const char* from, int to_dir, const char* to) {
  if (!g_no_flag.load(std::memory_order_relaxed)) {
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  }
  struct stat st {};
  if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder) {
    // A hard link fails on a taken name just as the exclusive rename does.
    if (g_no_links.load(std::memory_order_relaxed)) {
      errno = EPERM;
    } else if (linkat(from_dir, from, to_dir, to, 0) == 0) {
      if (unlinkat(from_dir, from, 0) == 0) return true;
      const int err = errno;
      unlinkat(to_dir, to, 0);  // never two names for the one file
      errno = err;
      return false;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return false;
  }
  // Neither: the new name is claimed first, so a name taken meanwhile fails the claim rather than
  // being replaced, and the rename then goes over the claim alone.
  if (folder) {
    if (mkdirat(to_dir, to, 0700) != 0) return false;
  } else {
    const int fd = openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
  }
  if (renameat(from_dir, from, to_dir, to) == 0) return true;
  const int err = errno;
  unlinkat(to_dir, to, folder ? AT_REMOVEDIR : 0);
  errno = err;
  return false;
}

// The new name differs from the old only in letter case and names the very same entry: a file
// system that ignores case finds the file itself under the new name. Links are not followed, so a
// link named like its target is no such case.
bool same_entry_but_case(int from_dir, const char* from, int to_dir, const char* to) {
  if (from_dir != to_dir || strcasecmp(from, to) != 0 || strcmp(from, to) == 0) return false;
  struct stat a {}, b {};
  return fstatat(from_dir, from, &a, AT_SYMLINK_NOFOLLOW) == 0 && fstatat(to_dir, to, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void corva__rename_pretend_no_flag(bool on) { g_no_flag.store(on); }
void corva__rename_pretend_no_links(bool on) { g_no_links.store(on); }

bool corva_renameat_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (!from || !to || !from[0] || !to[0]) {
    errno = EINVAL;
    return false;
  }
  if (rename_exclusive(from_dir, from, to_dir, to)) return true;
  if (errno != EEXIST) return false;
  if (same_entry_but_case(from_dir, from, to_dir, to)) return renameat(from_dir, from, to_dir, to) == 0;
  errno = EEXIST;
  return false;
}

bool corva_rename_no_replace(const char* from, const char* to) {
  return corva_renameat_no_replace(AT_FDCWD, from, AT_FDCWD, to);
}
