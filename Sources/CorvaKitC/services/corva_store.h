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

// Replaces the file whole: the text goes to "<path>.tmp.<pid>.XXXXXX" beside it (the writer's
// process id, then a unique part, so two writers never share one and a sweep can tell a dead
// writer's file), is synced and checked for every byte, and the temporary file is renamed over
// path. A reader sees the whole old or the whole new file. On failure the temporary file goes and
// path is as it was. The stamp (may be null) is of the file now in place.
bool corva_store_write(const char* path, const std::string& text, CorvaStoreStamp* stamp);

// The one sweep of the temporary files writers killed before their rename left beside path
// ("<path>.tmp." and the rest); only for a caller that holds the file's lock, so no writer that
// takes the lock is ever caught mid-write. Links and anything not a regular file stay. Removed:
// - a name that carries its writer's id ("<path>.tmp.<pid>.<unique>") whose process is gone;
// - with unnamed_age_s == 0 (a file every writer of which takes the lock), every
//   "<path>.tmp.XXXXXX" of the unique-part shape whatever its age, as none can be a live writer's;
// - with unnamed_age_s > 0 (a file writers of other builds may write without the lock), any other
//   name that is not this process's own and was last changed at least that many seconds ago:
//   the temporaries of writers that put no id in the name, or whose id another process took since.
// How many went.
int corva_store_sweep(const char* path, double unnamed_age_s = 0);

// The same sweep for a caller that doesn't hold the lock: the lock is tried once, without waiting.
// -1 when it is busy or its file can't be opened (nothing swept: try again later); else how many
// went.
int corva_store_sweep_locked(const char* lock_path, const char* path, double unnamed_age_s);
