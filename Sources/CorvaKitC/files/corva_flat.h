// corva_flat: the flat listing walker. Gathers every file under a folder, at any depth, on a
// detached thread per walk; a start waits a short moment so that small trees are listed at once,
// otherwise the walk is taken over by a later tick while the previous walk of the same root stays
// listed. Walks stay on the root's file system, never follow links to folders, stop 32 levels
// down and at 200,000 files. The walker is the main thread's; each walk is shared with its thread
// by reference count and read by the main thread only once its thread has set done.
#pragma once

#include <cstdint>

constexpr int kCorvaFlatPathBytes = 520;
constexpr int kCorvaFlatMaxItems = 200000;
constexpr int kCorvaFlatMaxDepth = 32;

struct CorvaFlatItem {
  char* path;     // owned
  uint64_t size;  // bytes
  double date;    // modification time, ms since 1970
  int32_t kind;   // the file's kind bit
};

struct CorvaFlatWalk;
struct CorvaFlat;

CorvaFlat* corva_flat_create();  // waits 60 ms at a start; null when out of memory
void corva_flat_destroy(CorvaFlat* flat);
void corva_flat_set_wait(CorvaFlat* flat, int ms);  // negative counts as 0
// Starts a new walk of root (cancelling one under way); true when it ended within the wait and
// is now the finished walk.
bool corva_flat_start(CorvaFlat* flat, const char* root, bool hidden);
// Starts a walk unless the same one (root and hidden) is under way, which then runs once more
// when it ends (false).
bool corva_flat_refresh(CorvaFlat* flat, const char* root, bool hidden);
// Asks the walk under way to run once more when it ends; false when none runs.
bool corva_flat_again(CorvaFlat* flat);
// Takes a walk that has ended as the finished walk (starting the asked-for next one); true then.
bool corva_flat_tick(CorvaFlat* flat);
// Files found by the walk under way, else the finished walk's count; whether a walk runs;
// whether the finished walk stopped at its limit. Any out may be null.
void corva_flat_status(const CorvaFlat* flat, int* count, bool* running, bool* full);
// The finished walk: its items, root ("" without one) and hidden setting.
int corva_flat_count(const CorvaFlat* flat);
const CorvaFlatItem* corva_flat_item(const CorvaFlat* flat, int i);
const char* corva_flat_root(const CorvaFlat* flat);
bool corva_flat_hidden(const CorvaFlat* flat);
// After a move: the finished walk's items at or under old_path take the same place under
// new_path (when the result fits) and their kind again; how many changed.
int corva_flat_moved(CorvaFlat* flat, const char* old_path, const char* new_path);
