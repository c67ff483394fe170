// corva_file_io: whole-file reads and complete writes.
#include "corva_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

// Both functions repeat partial transfers until the full count is moved, going on after EINTR, and
// report anything less as failure.
bool corva_read_file(const char* path, uint64_t max_bytes, std::string* out) {
  if (!out) return false;
  out->clear();
  if (!path || !path[0]) return false;
  // O_NONBLOCK keeps open from hanging on a FIFO that has no writer; the S_ISREG test then rejects
  // it.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= max_bytes;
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
    // A file that shrank after fstat ends here with got short, which fails below.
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

bool corva_write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // Caps one request at 1 GiB, so 2.5 GiB takes at least three writes.
    const ssize_t w = write(fd, p, n > (1u << 30) ? (size_t)(1u << 30) : n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}
