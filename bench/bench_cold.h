// Cold reads for the benchmarks that read a file they wrote themselves: a file just written sits
// in the page cache, so reading it again measures memory, not the disk a person's files come
// from. Before each timed read the benchmark syncs the file (a dirty page can't be dropped) and
// asks the kernel to drop its cached pages with posix_fadvise(POSIX_FADV_DONTNEED), which needs
// no root, unlike writing to /proc/sys/vm/drop_caches. A file system that keeps files only in
// memory (tmpfs) can't drop them: `bench_resident` then reports the pages still there.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// Syncs the file and drops its pages from the page cache; false when it could not be opened.
inline bool bench_drop_cache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  fsync(fd);
  const bool ok = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(fd);
  return ok;
}

// The share of the file's pages in the page cache now (0 to 1), or -1 when it can't be told.
inline double bench_resident(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  double share = -1;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    void* map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const long page = sysconf(_SC_PAGESIZE);
      std::vector<unsigned char> in(((size_t)st.st_size + (size_t)page - 1) / (size_t)page);
      if (mincore(map, (size_t)st.st_size, in.data()) == 0) {
        size_t resident = 0;
        for (unsigned char c : in) resident += c & 1;
        share = (double)resident / (double)in.size();
      }
      munmap(map, (size_t)st.st_size);
    }
  }
  close(fd);
  return share;
}
