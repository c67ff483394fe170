// corva_flat: the flat walker's walks and their threads. A walk is written only by its thread
// until that thread sets `done`; the walker reads `progress` while it runs and everything else
// only after `done`. Owns each walk's items and paths.
#include "corva_flat.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>
#include <thread>

#include "corva_clock.h"
#include "corva_file_kinds.h"
#include "corva_shared.h"
#include "corva_thread.h"

// Each start makes a fresh walk with two references, one for the walker and one for the thread,
// and whichever lets go last frees it. The thread gathers the items and sets `done`; the main
// thread then moves the walk from `running` to `finished`, either in corva_flat_start within its
// wait or in a later corva_flat_tick. The item, root and count functions read `finished`. A walk
// abandoned while running is cancelled and let go of without waiting for its thread. Ticks have to
// keep coming, or a walk that outlasted the wait stays unlisted.
struct CorvaFlatWalk {
  std::atomic<uint64_t> references{2};
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> progress{0};
  char root[kCorvaFlatPathBytes] = {};
  bool hidden = false;
  uint32_t root_dev = 0;
  bool dev_known = false;
  CorvaFlatItem* items = nullptr;
  int32_t count = 0, capacity = 0;
  bool full = false;
};

// `running` and `finished` each hold one reference to their walk. `slow` records that the last
// start outlasted its wait, `again` that the running walk is to be repeated.
struct CorvaFlat {
  CorvaFlatWalk* running = nullptr;
  CorvaFlatWalk* finished = nullptr;
  bool again = false;
  bool slow = false;
  int32_t wait = 60;
};

namespace {

constexpr int kFirstCapacity = 1024;
// Longer than a listed path may be: a walked folder of up to 519 bytes, a slash and a 255-byte
// name make 775.
constexpr size_t kEntryPathMax = 783;

void let_go(CorvaFlatWalk* w) {
  // fetch_sub gives the count before the drop, so 1 marks the last holder. The acquire-release
  // order lets that holder see what the other side wrote before it frees the items.
  if (!w || w->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (int i = 0; i < w->count; i++) free(w->items[i].path);
  free(w->items);
  delete w;
}

double date_of(const struct stat& st) {
  // Nanoseconds are cut to whole milliseconds: 1 s and 250,999,999 ns give 1250.
  return (double)st.st_mtim.tv_sec * 1000.0 + (double)(st.st_mtim.tv_nsec / 1000000);
}

// False means the limit is reached or memory ran out; walk_folder marks the walk full either way.
// `count` rises after the path is copied, so let_go frees just the paths that exist.
bool append(CorvaFlatWalk* w, const char* path, const struct stat& st) {
  if (w->count >= kCorvaFlatMaxItems) return false;
  if (w->count == w->capacity) {
    const int cap = w->capacity ? w->capacity * 2 : kFirstCapacity;
    // A failed realloc leaves the old block valid and still owned by the walk.
    auto* grown = static_cast<CorvaFlatItem*>(realloc(w->items, sizeof(CorvaFlatItem) * (size_t)cap));
    if (!grown) return false;
    w->items = grown;
    w->capacity = cap;
  }
  char* copy = strdup(path);
  if (!copy) return false;
  w->items[w->count++] = CorvaFlatItem{copy, (uint64_t)st.st_size, date_of(st), corva_kind_of(path)};
  w->progress.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Each level keeps its folder open and its own path buffer while its subfolders are read, so the
// depth limit also bounds open handles and stack.
void walk_folder(CorvaFlatWalk* w, const char* folder, int depth) {
  const size_t n = strlen(folder);
  if (w->cancel.load(std::memory_order_relaxed) || w->full || n >= kCorvaFlatPathBytes) return;
  DIR* dir = opendir(folder);
  if (!dir) return;
  const bool slash = n > 0 && folder[n - 1] == '/';
  char path[kEntryPathMax + 1];
  while (const dirent* e = readdir(dir)) {
    if (w->cancel.load(std::memory_order_relaxed) || w->full) break;
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    const int len = snprintf(path, sizeof path, "%s%s%s", folder, slash ? "" : "/", name);
    if (len < 0 || (size_t)len > kEntryPathMax) continue;
    struct stat st {};
    if (lstat(path, &st) != 0) continue;
    if (!w->hidden && name[0] == '.') continue;
    if (S_ISDIR(st.st_mode)) {
      // The root is depth 0, so folders 32 levels down are still read but not those inside them. A
      // mount point shows the device of what is mounted on it, which is how other file systems are
      // told apart.
      if (depth < kCorvaFlatMaxDepth && (!w->dev_known || (uint32_t)st.st_dev == w->root_dev))
        walk_folder(w, path, depth + 1);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      // A link to a file takes the target's size and date; a broken link is listed with its own.
      if (stat(path, &target) == 0) {
        if (S_ISDIR(target.st_mode)) continue;  // neither followed nor listed
        st = target;
      }
    }
    if (len >= kCorvaFlatPathBytes) continue;
    if (!append(w, path, st)) {
      w->full = true;
      break;
    }
  }
  closedir(dir);
}

void walk_main(CorvaFlatWalk* w) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  struct stat st {};
  // If this fails, the walk goes on without the file system check.
  if (stat(w->root, &st) == 0) {
    w->root_dev = (uint32_t)st.st_dev;
    w->dev_known = true;
  }
  walk_folder(w, w->root, 0);
  // Release makes the items visible to a main thread that reads `done` with acquire. It must
  // precede let_go, after which the walk may be gone.
  w->done.store(true, std::memory_order_release);
  let_go(w);
}

void finish(CorvaFlat* flat, CorvaFlatWalk* w) {
  // Takes over the walker's reference to w, so `running` must not go on holding it.
  let_go(flat->finished);
  flat->finished = w;
}

bool same_walk(const CorvaFlatWalk* w, const char* root, bool hidden) {
  return w && w->hidden == hidden && strcmp(w->root, root) == 0;
}

}  // namespace

CorvaFlat* corva_flat_create() { return new (std::nothrow) CorvaFlat(); }

void corva_flat_destroy(CorvaFlat* flat) {
  if (!flat) return;
  if (flat->running) {
    // There is no join: a thread still walking sees `cancel` at its next entry and drops the last
    // reference itself.
    flat->running->cancel.store(true, std::memory_order_relaxed);
    let_go(flat->running);
  }
  let_go(flat->finished);
  delete flat;
}

void corva_flat_set_wait(CorvaFlat* flat, int ms) {
  if (flat) flat->wait = ms < 0 ? 0 : ms;
}

bool corva_flat_start(CorvaFlat* flat, const char* root, bool hidden) {
  if (!flat || !root) return false;
  const bool same_root = flat->finished && strcmp(flat->finished->root, root) == 0;
  if (flat->running) {
    flat->running->cancel.store(true, std::memory_order_relaxed);
    let_go(flat->running);
    flat->running = nullptr;
  }
  // A repeat asked of the cancelled walk is covered by this new one.
  flat->again = false;
  auto* w = new (std::nothrow) CorvaFlatWalk();
  if (!w) return false;
  // The thread reads root and hidden, so both are set before it starts.
  snprintf(w->root, sizeof w->root, "%s", root);
  w->hidden = hidden;
  try {
    std::thread(walk_main, w).detach();
  } catch (const std::system_error&) {
    walk_main(w);  // no thread: the walk runs here and lets go of the thread's reference
    flat->slow = false;
    finish(flat, w);
    return true;
  }
  flat->running = w;
  // When this root is already listed and the last start was slow, there is no wait, so refreshing
  // a large tree does not hold up the main thread each time.
  const double wait = same_root && flat->slow ? 0.0 : (double)flat->wait;
  const double until = corva_mono_ms() + wait;
  while (!w->done.load(std::memory_order_acquire) && corva_mono_ms() < until) {
    const timespec pause{0, 500000};
    nanosleep(&pause, nullptr);
  }
  // Asked once more, since the walk may have ended during the last pause.
  if (!w->done.load(std::memory_order_acquire)) {
    flat->slow = true;
    return false;
  }
  flat->slow = false;
  flat->running = nullptr;
  finish(flat, w);
  return true;
}

bool corva_flat_refresh(CorvaFlat* flat, const char* root, bool hidden) {
  if (!flat || !root) return false;
  if (same_walk(flat->running, root, hidden)) {
    flat->again = true;
    return false;
  }
  // The true below tells that a start was made, not that the walk has ended.
  corva_flat_start(flat, root, hidden);
  return true;
}

bool corva_flat_again(CorvaFlat* flat) {
  if (!flat || !flat->running) return false;
  flat->again = true;
  return true;
}

bool corva_flat_tick(CorvaFlat* flat) {
  if (!flat || !flat->running || !flat->running->done.load(std::memory_order_acquire)) return false;
  CorvaFlatWalk* w = flat->running;
  // Cleared first, or the start below would cancel this walk and let go of it a second time.
  flat->running = nullptr;
  finish(flat, w);
  if (flat->again) {
    flat->again = false;
    // The next walk may end within its wait and free w, so the root is passed as a copy.
    char root[kCorvaFlatPathBytes];
    memcpy(root, w->root, sizeof root);
    corva_flat_start(flat, root, w->hidden);
  }
  return true;
}

void corva_flat_status(const CorvaFlat* flat, int* count, bool* running, bool* full) {
  if (count) *count = 0;
  if (running) *running = false;
  if (full) *full = false;
  if (!flat) return;
  if (count) {
    // During a walk this counts up from 0 again, while `full` below still describes the finished
    // walk.
    if (flat->running)
      *count = (int)flat->running->progress.load(std::memory_order_relaxed);
    else if (flat->finished)
      *count = flat->finished->count;
  }
  if (running) *running = flat->running != nullptr;
  if (full && flat->finished) *full = flat->finished->full;
}

int corva_flat_count(const CorvaFlat* flat) { return flat && flat->finished ? flat->finished->count : 0; }

// The item stays valid until another walk replaces the finished one, but corva_flat_moved may free
// its path sooner.
const CorvaFlatItem* corva_flat_item(const CorvaFlat* flat, int i) {
  if (!flat || !flat->finished || i < 0 || i >= flat->finished->count) return nullptr;
  return &flat->finished->items[i];
}

const char* corva_flat_root(const CorvaFlat* flat) { return flat && flat->finished ? flat->finished->root : ""; }

bool corva_flat_hidden(const CorvaFlat* flat) { return flat && flat->finished && flat->finished->hidden; }

int corva_flat_moved(CorvaFlat* flat, const char* old_path, const char* new_path) {
  // A running walk is left alone, since its items belong to its thread until `done`.
  if (!flat || !flat->finished) return 0;
  CorvaFlatWalk* w = flat->finished;
  int changed = 0;
  char moved[kCorvaFlatPathBytes];
  for (int i = 0; i < w->count; i++) {
    CorvaFlatItem& it = w->items[i];
    if (!corva_shared_moved_path(it.path, old_path, new_path, moved, sizeof moved)) continue;
    // Copied before the old path is freed, so a failed copy keeps the item as it was and
    // uncounted.
    char* copy = strdup(moved);
    if (!copy) continue;
    free(it.path);
    it.path = copy;
    it.kind = corva_kind_of(copy);
    changed++;
  }
  return changed;
}
