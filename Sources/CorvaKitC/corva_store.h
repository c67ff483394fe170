// corva_store: the discipline of every file that two processes of the family may write: a change
// takes an flock on the file's lock file, reads the file again under it, and replaces it whole
// through a temporary file of a unique name that is synced before the rename, so no writer loses
// another's change and no reader sees half a file. The favourites and tags store, the library's
// marks and bar offsets use it. Any thread; no state beyond what the caller holds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

struct stat;

// What tells one version of a file from another. The modification time alone is not enough: file
// times tick at the kernel's coarse clock, so two writers within one tick leave equal times. Every
// write renames a fresh file into place, so the inode changes with each one.
struct CorvaStoreStamp {
  bool seen = false;  // the file existed when it was read or written
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  time_t sec = 0;
  long nsec = 0;
};

CorvaStoreStamp corva_store_stamp_of(const struct stat& st);
bool corva_store_same_stamp(const CorvaStoreStamp& a, const CorvaStoreStamp& b);

enum class CorvaStoreRead {
  kOk,          // out holds the whole file
  kMissing,     // nothing has the name
  kUnreadable,  // something has it that can't be read whole: no regular file, over the bound, a
                // failed or short read, or a file that grew while it was read
};

// The whole file, when it is a regular file of at most max_bytes, through the kit's regular-file
// opener (a pipe or device named like the file never blocks). The stamp (may be null) is of the
// very file read. out is empty unless kOk.
CorvaStoreRead corva_store_read(const char* path, uint64_t max_bytes, std::string* out, CorvaStoreStamp* stamp);

// An exclusive flock on a lock file, released when the record goes.
struct CorvaStoreLock {
  int fd = -1;
  CorvaStoreLock() = default;
  ~CorvaStoreLock();
  CorvaStoreLock(const CorvaStoreLock&) = delete;
  CorvaStoreLock& operator=(const CorvaStoreLock&) = delete;
};

// How long a change asks for a lock the family holds: a family application that hangs while
// holding it must not freeze the caller's thread for good.
constexpr int kCorvaStoreLockPatienceMs = 2000;

// Opens or makes the lock file (mode 0600, never through a link) and takes the lock, asking every
// 10 ms for patience_ms (0: once). False when the file can't be opened or the lock stays taken.
bool corva_store_lock(const char* lock_path, CorvaStoreLock* hold, int patience_ms = kCorvaStoreLockPatienceMs);

// Replaces the file whole: the text goes to "<path>.tmp.XXXXXX" beside it (a unique name, so two
// writers never share one), is synced and checked for every byte, and the temporary file is
// renamed over path. A reader sees the whole old or the whole new file. On failure the temporary
// file goes and path is as it was. The stamp (may be null) is of the file now in place.
bool corva_store_write(const char* path, const std::string& text, CorvaStoreStamp* stamp);

// Removes the temporary files corva_store_write left beside path when its writer died before the
// rename ("<path>.tmp." and six characters). Only for a caller that holds the file's lock: every
// writer makes its temporary file under the lock, so any found then is a dead writer's. How many
// went.
int corva_store_sweep(const char* path);
