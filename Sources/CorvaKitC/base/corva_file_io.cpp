// corva_file_io: whole-file reads and complete writes.
#include "corva_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool corva_read_head(const char* path, size_t max_bytes, std::string* out) {
  if (!out) return false;
  out->clear();
  struct stat st;
  const int fd = corva_open_regular(path, &st);
  if (fd < 0) return false;
  // One byte past the size the file says it has shows a file that grew meanwhile.
  const size_t want = st.st_size >= 0 && (uint64_t)st.st_size < max_bytes ? (size_t)st.st_size + 1 : max_bytes;
  try {
    out->resize(want);
  } catch (const std::bad_alloc&) {
    close(fd);
    out->clear();
    return false;
  }
  const size_t got = corva_read_all(fd, out->data(), out->size());
  close(fd);
  out->resize(got);
  return true;
}

bool corva_read_file(const char* path, uint64_t max_bytes, std::string* out) {
  if (!out) return false;
  out->clear();
  struct stat st {};
  const int fd = corva_open_regular(path, &st);
  if (fd < 0) return false;
  bool ok = (uint64_t)st.st_size <= max_bytes;
  if (ok) {
    try {
      out->resize((size_t)st.st_size);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  size_t got = 0;
  while (ok && got < out->size()) {
    const ssize_t r = read(fd, out->data() + got, out->size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  close(fd);
  if (!ok || got != out->size()) {
    out->clear();
    return false;
  }
  return true;
}

size_t corva_read_all(int fd, void* data, size_t n) {
  char* at = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, at + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  return got;
}

bool corva_write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n > (1u << 30) ? (size_t)(1u << 30) : n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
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
  const char* const steps[] = {"", "/PennFold", "/PennFold/scratch"};
  for (int i = 0; i < 3; i++) {
    snprintf(path, sizeof path, "%s%s", base, steps[i]);
    if (mkdir(path, i == 2 ? 0700 : 0755) != 0 && errno != EEXIST) return 0;
  }
  if (!corva_folder_private(path)) return 0;
  const int len = (int)strlen(path);
  if (len >= size) return 0;
  memcpy(out, path, (size_t)len + 1);
  return len;
}

namespace {
std::atomic<bool> g_no_flag{false};
}  // namespace

void corva__rename_pretend_no_flag(bool on) { g_no_flag.store(on); }

bool corva_renameat_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (!from || !to || !from[0] || !to[0]) {
    errno = EINVAL;
    return false;
  }
  if (!g_no_flag.load(std::memory_order_relaxed)) {
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
  }
  struct stat st {};
  if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    if (linkat(from_dir, from, to_dir, to, 0) == 0) {
      if (unlinkat(from_dir, from, 0) == 0) return true;
      const int err = errno;
      unlinkat(to_dir, to, 0);
      errno = err;
      return false;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return false;
  }
  struct stat there {};
  if (fstatat(to_dir, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return renameat(from_dir, from, to_dir, to) == 0;
}

bool corva_rename_no_replace(const char* from, const char* to) {
  return corva_renameat_no_replace(AT_FDCWD, from, AT_FDCWD, to);
}
