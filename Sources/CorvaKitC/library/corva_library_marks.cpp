// corva_library_marks: the loop marks and bar offsets of every file the user ever marked, kept in
// memory by path and stored as two small text files ("marks.ini" and "bars.ini" beside it) that
// every application of the family may write at once. They are read at creation through the kit's
// bounded regular-file reader; every change is made in memory and written under the family store's
// discipline: the lock beside them ("marks.ini.lock") is taken, the file is read again, the
// changes are made to what it holds and the file is replaced whole. A change that finds the lock
// taken waits in a queue for the next try. Main thread only; owns the two record arrays of the
// library and the queue of changes waiting to be written.
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_store.h"
#include "corva_text.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and growing record arrays
// [SECTION] Reading the files
// [SECTION] Writing: the files' texts, changes waiting and the lock
// [SECTION] The previewed row
// [SECTION] Loop marks
// [SECTION] Bar offsets

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and growing record arrays
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kFirstRecords = 64;
constexpr int kLineBytes = 800;
constexpr float kMinSpan = 0.002f;
constexpr float kLastStart = 0.998f;
constexpr const char* kMarksTail = "marks.ini";
constexpr size_t kMarksTailLen = 9;
constexpr const char* kLockSuffix = ".lock";
// What a read takes of either file: a file past it is not one the library wrote and is left as it
// is. The records kept are bounded too, so a file of tiny lines can't take the memory.
constexpr uint64_t kFileBytes = 16u * 1024 * 1024;
constexpr int kMaxRecords = 1 << 17;
constexpr size_t kLockPathBytes = 1100;
// Changes that found the lock taken are tried again by the tick at most this often, without waiting;
// the library's end waits longer for it before it gives them up.
constexpr double kRetrySeconds = 1.0;
constexpr int kLastFlushMs = 10000;

void report(const char* what, const char* path) {
  fprintf(stderr, "CORVAKIT: marks: %s (%s)\n", what, path && path[0] ? path : "-");
}

// Room for one more record in a growing array: 64 first, then doubling, never past kMaxRecords.
// False leaves it as it was.
template <typename T>
bool room_for_one(T** array, int count, int* cap) {
  if (count < *cap) return true;
  if (count >= kMaxRecords) return false;
  int want = *cap > 0 ? *cap * 2 : kFirstRecords;
  if (want > kMaxRecords) want = kMaxRecords;
  T* grown = static_cast<T*>(realloc(*array, sizeof(T) * (size_t)want));
  if (!grown) return false;
  *array = grown;
  *cap = want;
  return true;
}

// A growing array of records being read, handed to the library whole or freed.
template <typename T>
struct Records {
  T* at = nullptr;
  int count = 0;
  int cap = 0;
  bool full = false;  // reading stopped because the array could not grow
  Records() = default;
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  ~Records() { free(at); }
  // Takes the library's place; the library's old array is freed with this record.
  void swap_into(T** array, int32_t* n, int32_t* capacity) {
    std::swap(*array, at);
    std::swap(*n, count);
    std::swap(*capacity, cap);
  }
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading the files
// ---------------------------------------------------------------------------------------------

// A path a line can hold and give back as it was: a line break inside would end the line there
// and start another record, for another path.
bool storable(const char* path) { return !strpbrk(path, "\r\n"); }

// A line of either file: the number text before the first tab and the path after it, without the
// line end. False for a line without a tab or with an empty path.
bool split_line(char* line, char** numbers, char** path) {
  char* tab = strchr(line, '\t');
  if (!tab) return false;
  *tab = 0;
  char* p = tab + 1;
  p[strcspn(p, "\r\n")] = 0;
  if (!p[0]) return false;
  *numbers = line;
  *path = p;
  return true;
}

// Two numbers as "%f %f" reads them, in the C locale whatever the process's locale says (the
// files are written with a "." decimal point).
bool two_floats(const char* text, float* a, float* b) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  if (!c) return false;
  char* end = nullptr;
  double x = strtod_l(text, &end, c);
  if (end == text) return false;
  const char* rest = end;
  double y = strtod_l(rest, &end, c);
  if (end == rest) return false;
  *a = (float)x;
  *b = (float)y;
  return true;
}

bool one_int(const char* text, int* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text) return false;
  *out = (int)v;
  return true;
}

// Calls fn(numbers, path) for each line of the text that holds a tab and a path; false from fn
// stops the reading. A line of 799 bytes or more is skipped whole, as a reader with an 800-byte
// line buffer skips it, so its tail is never read as a line of its own.
template <typename Fn>
void each_line(const std::string& text, Fn fn) {
  char line[kLineBytes];
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const size_t n = end - at;
    const char* from = text.data() + at;
    at = end + 1;
    if (n >= (size_t)kLineBytes - 1) continue;
    memcpy(line, from, n);
    line[n] = 0;
    char* numbers = nullptr;
    char* path = nullptr;
    if (!split_line(line, &numbers, &path)) continue;
    if (!fn(numbers, path)) break;
  }
}

// The file through the store's bounded reader (a pipe or device named like it is refused at once).
CorvaStoreRead read_text(const char* file, std::string* text) {
  return corva_store_read(file, kFileBytes, text, nullptr);
}

// The marks file's records as they stand: no clamping, a second line of a path kept as well.
CorvaStoreRead read_marks(const char* file, Records<CorvaLibraryMark>* out) {
  std::string text;
  const CorvaStoreRead r = read_text(file, &text);
  if (r != CorvaStoreRead::kOk) return r;
  each_line(text, [out](char* numbers, char* path) {
    float a = 0, b = 0;
    if (!two_floats(numbers, &a, &b)) return true;
    if (!room_for_one(&out->at, out->count, &out->cap)) {
      out->full = true;
      return false;
    }
    CorvaLibraryMark& m = out->at[out->count];
    // A path that does not fit is another file's name once cut: such a line is left out.
    if (!corva_text_copy(m.path, sizeof m.path, path)) return true;
    m.a = a;
    m.b = b;
    ++out->count;
    return true;
  });
  return r;
}

// The bar offsets file's records; the first line of a path wins. Paths seen are kept in a set, so
// a file of many records reads in one pass.
CorvaStoreRead read_bumps(const char* file, Records<CorvaLibraryBump>* out) {
  std::string text;
  const CorvaStoreRead r = read_text(file, &text);
  if (r != CorvaStoreRead::kOk) return r;
  std::unordered_set<std::string> seen;
  each_line(text, [out, &seen](char* numbers, char* path) {
    int beats = 0;
    if (!one_int(numbers, &beats)) return true;
    if (seen.count(path)) return true;
    if (!room_for_one(&out->at, out->count, &out->cap)) {
      out->full = true;
      return false;
    }
    CorvaLibraryBump& r = out->at[out->count];
    if (!corva_text_copy(r.path, sizeof r.path, path)) return true;
    r.beats = beats;
    seen.insert(r.path);
    ++out->count;
    return true;
  });
  return r;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing: the files' texts, changes waiting and the lock
// ---------------------------------------------------------------------------------------------

std::string marks_text(const CorvaLibrary* lib) {
  std::string text;
  char nums[96];
  for (int i = 0; i < lib->mark_count; ++i) {
    if (!storable(lib->marks[i].path)) continue;
    corva_text_printf(nums, sizeof nums, "%.6f %.6f\t", (double)lib->marks[i].a, (double)lib->marks[i].b);
    text += nums;
    text += lib->marks[i].path;
    text += '\n';
  }
  return text;
}

std::string bumps_text(const CorvaLibrary* lib) {
  std::string text;
  char num[32];
  for (int i = 0; i < lib->bump_count; ++i) {
    if (lib->bumps[i].beats == 0 || !storable(lib->bumps[i].path)) continue;
    snprintf(num, sizeof num, "%d\t", lib->bumps[i].beats);
    text += num;
    text += lib->bumps[i].path;
    text += '\n';
  }
  return text;
}

// A change not yet written: made in memory at once, and made again to what the file holds when
// the file is next replaced.
struct Op {
  enum Kind { kMark, kUnmark, kMove, kBump } kind;
  std::string path;
  std::string to;  // a move's new path
  float a = 0.0f, b = 1.0f;
  int beats = 0;
};

// The changes of each file that are waiting to be written, in the order they were made.
struct Pending {
  std::vector<Op> marks;
  std::vector<Op> bumps;
  double last_try = -1.0;
  bool told = false;  // the wait for the lock was reported
};

Pending* pending_of(CorvaLibrary* lib) {
  if (!lib->marks_pending) lib->marks_pending = new (std::nothrow) Pending();
  return static_cast<Pending*>(lib->marks_pending);
}

// Makes one change to the marks in memory; false when it could not be made (no room).
bool apply_mark(CorvaLibrary* lib, const Op& op) {
  if (op.kind == Op::kMove) {
    bool any = false;
    for (int i = 0; i < lib->mark_count; i++) any |= follow_path(lib->marks[i].path, op.path.c_str(), op.to.c_str());
    return any;
  }
  int m = marks_find(lib, op.path.c_str());
  if (op.kind == Op::kUnmark) {
    if (m >= 0) {
      memmove(&lib->marks[m], &lib->marks[m + 1], sizeof(CorvaLibraryMark) * (size_t)(lib->mark_count - m - 1));
      --lib->mark_count;
    }
    return true;
  }
  if (m < 0) {
    if (!room_for_one(&lib->marks, lib->mark_count, &lib->mark_cap)) return false;
    CorvaLibraryMark& r = lib->marks[lib->mark_count];
    if (!corva_text_copy(r.path, sizeof r.path, op.path.c_str())) return false;
    m = lib->mark_count++;
  }
  lib->marks[m].a = op.a;
  lib->marks[m].b = op.b;
  return true;
}

// Makes one change to the bar offsets in memory; false when it could not be made.
bool apply_bump(CorvaLibrary* lib, const Op& op) {
  if (op.kind == Op::kMove) {
    bool any = false;
    for (int i = 0; i < lib->bump_count; i++) any |= follow_path(lib->bumps[i].path, op.path.c_str(), op.to.c_str());
    return any;
  }
  int i = bump_find(lib, op.path.c_str());
  if (i < 0) {
    if (!room_for_one(&lib->bumps, lib->bump_count, &lib->bump_cap)) return false;
    CorvaLibraryBump& r = lib->bumps[lib->bump_count];
    if (!corva_text_copy(r.path, sizeof r.path, op.path.c_str())) return false;
    i = lib->bump_count++;
  }
  lib->bumps[i].beats = op.beats;
  return true;
}

// Writes one file's waiting changes; the caller holds the lock. The file is read again, memory
// becomes what it holds, the changes are made to that in their order, and the file is replaced
// whole. A file that exists but can't be read whole is never replaced: its changes stay in memory
// only.
template <typename T, typename Read, typename Apply, typename Text>
void write_waiting(CorvaLibrary* lib, const char* file, std::vector<Op>* ops, T** array, int32_t* count,
                   int32_t* cap, Read read, Apply apply, Text text) {
  if (ops->empty()) return;
  corva_store_sweep(file);
  Records<T> fresh;
  const CorvaStoreRead r = read(file, &fresh);
  if (r == CorvaStoreRead::kUnreadable || fresh.full) {
    report("file unreadable or over its bounds, changes kept in memory only", file);
  } else {
    fresh.swap_into(array, count, cap);
    for (const Op& op : *ops) apply(lib, op);
    if (!corva_store_write(file, text(lib), nullptr)) report("file could not be written, changes kept in memory only", file);
  }
  ops->clear();
}

// Writes what waits, under the lock beside the marks file, asked for patience_ms. Without a marks
// file the changes live in memory only. False when the lock could not be had: the changes wait
// for the next try.
bool flush(CorvaLibrary* lib, int patience_ms) {
  Pending* p = static_cast<Pending*>(lib->marks_pending);
  if (!p || (p->marks.empty() && p->bumps.empty())) return true;
  char bars[1024];
  const bool have_bars = bumps_path(lib, bars);
  if (!have_bars) p->bumps.clear();
  if (!lib->marks_path[0]) p->marks.clear();
  if (p->marks.empty() && p->bumps.empty()) return true;
  char lock_file[kLockPathBytes];
  CorvaStoreLock lock;
  if (!corva_text_printf(lock_file, sizeof lock_file, "%s%s", lib->marks_path, kLockSuffix) ||
      !corva_store_lock(lock_file, &lock, patience_ms)) {
    if (!p->told) report("lock not available, changes wait for it", lock_file);
    p->told = true;
    return false;
  }
  p->told = false;
  write_waiting(lib, lib->marks_path, &p->marks, &lib->marks, &lib->mark_count, &lib->mark_cap, read_marks,
                apply_mark, marks_text);
  if (have_bars)
    write_waiting(lib, bars, &p->bumps, &lib->bumps, &lib->bump_count, &lib->bump_cap, read_bumps, apply_bump,
                  bumps_text);
  // What other writers stored came in with the read: every listed row shows it.
  marks_apply_all(lib);
  return true;
}

// One change: made in memory, queued for its file (marks, bar offsets or both) and written.
// False when memory could not take it (nothing is queued then).
bool change(CorvaLibrary* lib, const Op& op, bool marks, bool bumps) {
  Pending* p = pending_of(lib);
  bool made = false;
  if (marks && apply_mark(lib, op)) {
    made = true;
    if (p) p->marks.push_back(op);
  }
  if (bumps && apply_bump(lib, op)) {
    made = true;
    if (p) p->bumps.push_back(op);
  }
  if (made) flush(lib, kCorvaStoreLockPatienceMs);
  marks_apply_all(lib);
  return made;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The previewed row
// ---------------------------------------------------------------------------------------------

void region_of_row(CorvaLibrary* lib, const CorvaLibraryItem* row) {
  if (row && row->marked)
    corva_player_set_region(lib->player, true, row->mark_a, row->mark_b);
  else
    corva_player_set_region(lib->player, false, 0.0, 1.0);
}

bool is_previewed(const CorvaLibrary* lib, const char* path) {
  return lib->preview_path[0] && strcmp(lib->preview_path, path) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Loop marks
// ---------------------------------------------------------------------------------------------

int marks_find(const CorvaLibrary* lib, const char* path) {
  if (!lib || !path) return -1;
  for (int i = 0; i < lib->mark_count; ++i)
    if (strcmp(lib->marks[i].path, path) == 0) return i;
  return -1;
}

void marks_apply(const CorvaLibrary* lib, CorvaLibraryItem* row) {
  if (!lib || !row) return;
  int i = marks_find(lib, row->path);
  if (i >= 0) {
    row->mark_a = lib->marks[i].a;
    row->mark_b = lib->marks[i].b;
    row->marked = 1;
  } else {
    row->mark_a = 0.0f;
    row->mark_b = 1.0f;
    row->marked = 0;
  }
}

void marks_apply_all(CorvaLibrary* lib) {
  if (!lib || lib->count <= 0) return;
  // The first record of each path, found in one pass rather than a search per row.
  std::unordered_map<std::string_view, int> first;
  first.reserve((size_t)lib->mark_count);
  for (int i = 0; i < lib->mark_count; ++i) first.emplace(std::string_view(lib->marks[i].path), i);
  for (int r = 0; r < lib->count; ++r) {
    CorvaLibraryItem& row = lib->items[r];
    const auto at = first.find(std::string_view(row.path));
    if (at != first.end()) {
      row.mark_a = lib->marks[at->second].a;
      row.mark_b = lib->marks[at->second].b;
      row.marked = 1;
    } else {
      row.mark_a = 0.0f;
      row.mark_b = 1.0f;
      row.marked = 0;
    }
  }
}

void marks_load(CorvaLibrary* lib) {
  if (!lib) return;
  lib->marks_loaded = 1;
  if (!lib->marks_path[0]) return;
  Records<CorvaLibraryMark> fresh;
  const CorvaStoreRead r = read_marks(lib->marks_path, &fresh);
  if (r == CorvaStoreRead::kUnreadable) report("marks file unreadable or over its bound, no marks read", lib->marks_path);
  if (fresh.full) report("marks file holds more records than are kept, only the first are read", lib->marks_path);
  fresh.swap_into(&lib->marks, &lib->mark_count, &lib->mark_cap);
}

void region_to_marks(CorvaLibrary* lib) {
  if (!lib || !lib->player) return;
  region_of_row(lib, corva_library_previewing(lib));
}

void corva_library_set_marks_path(CorvaLibrary* lib, const char* path) {
  if (!lib) return;
  if (!path) path = "";
  if (strcmp(lib->marks_path, path) == 0) return;
  marks_release(lib);  // what waits belongs to the old files
  // A cut path names another file: one that does not fit leaves the marks in memory only.
  if (!corva_text_copy(lib->marks_path, sizeof lib->marks_path, path)) lib->marks_path[0] = 0;
  free(lib->marks);
  lib->marks = nullptr;
  lib->mark_count = lib->mark_cap = 0;
  free(lib->bumps);
  lib->bumps = nullptr;
  lib->bump_count = lib->bump_cap = 0;
  lib->marks_loaded = 0;
  lib->bump_now = 0;
  marks_load(lib);
  bumps_load(lib);
  marks_apply_all(lib);
}

void corva_library_set_marks(CorvaLibrary* lib, const CorvaLibraryItem* item, float a, float b) {
  if (!lib || !item) return;
  if (a < 0.0f) a = 0.0f;
  if (b > 1.0f) b = 1.0f;
  if (a + kMinSpan > b) {
    if (a > kLastStart) a = kLastStart;
    b = a + kMinSpan;
  }
  // The row may be moved by a growing array below; keep its path.
  char path[kCorvaLibPath];
  memcpy(path, item->path, sizeof path);
  path[sizeof path - 1] = 0;
  if (!storable(path)) {
    report("a path with a line break can't be marked", nullptr);
    return;
  }
  Op op{Op::kMark, path, "", a, b, 0};
  if (!change(lib, op, true, false)) return;

  int row = find_ref(lib, path);
  if (lib->player && is_previewed(lib, path)) {
    bool was_in_force = corva_player_region_armed(lib->player);
    corva_player_set_region(lib->player, true, a, b);
    if (!was_in_force && !lib->marker_loop) corva_player_seek(lib->player, corva_player_frac(lib->player));
  }
  if (row >= 0 && lib->on_marks) lib->on_marks(&lib->items[row], 1, lib->on_marks_user, a, b);
}

void corva_library_clear_marks(CorvaLibrary* lib, const CorvaLibraryItem* item) {
  if (!lib || !item) return;
  char path[kCorvaLibPath];
  memcpy(path, item->path, sizeof path);
  path[sizeof path - 1] = 0;
  change(lib, Op{Op::kUnmark, path, "", 0.0f, 1.0f, 0}, true, false);  // written even when nothing was marked
  int row = find_ref(lib, path);
  if (lib->player && is_previewed(lib, path)) corva_player_set_region(lib->player, false, 0.0, 1.0);
  if (row >= 0 && lib->on_marks) lib->on_marks(&lib->items[row], 0, lib->on_marks_user, 0.0f, 1.0f);
}

void marks_moved(CorvaLibrary* lib, const char* old_path, const char* new_path) {
  if (!lib || !old_path || !new_path) return;
  change(lib, Op{Op::kMove, old_path, new_path, 0.0f, 1.0f, 0}, true, true);
}

void marks_retry(CorvaLibrary* lib, double now) {
  Pending* p = lib ? static_cast<Pending*>(lib->marks_pending) : nullptr;
  if (!p || (p->marks.empty() && p->bumps.empty())) return;
  if (p->last_try >= 0.0 && now - p->last_try >= 0.0 && now - p->last_try < kRetrySeconds) return;
  p->last_try = now;
  flush(lib, 0);
}

void marks_release(CorvaLibrary* lib) {
  if (!lib || !lib->marks_pending) return;
  if (!flush(lib, kLastFlushMs)) report("lock not available, changes not written", lib->marks_path);
  delete static_cast<Pending*>(lib->marks_pending);
  lib->marks_pending = nullptr;
}

void corva_library_set_marker_loop(CorvaLibrary* lib, bool on) {
  if (!lib || !lib->player) return;
  CorvaLibraryItem* row = corva_library_previewing(lib);
  lib->marker_loop = on ? 1 : 0;
  lib->bar_loop = 0;
  corva_player_set_loop(lib->player, on);
  if (!row) return;
  if (!on) {
    region_of_row(lib, row);
    return;
  }
  float a = row->marked ? row->mark_a : 0.0f;
  float b = row->marked ? row->mark_b : 1.0f;
  corva_player_set_region(lib->player, true, a, b);
  float head = corva_player_frac(lib->player);
  if (head < a || head >= b) corva_player_seek(lib->player, a);
}

bool corva_library_marker_loop(const CorvaLibrary* lib) { return lib && lib->marker_loop; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Bar offsets
// ---------------------------------------------------------------------------------------------

bool bumps_path(const CorvaLibrary* lib, char out[1024]) {
  if (!lib || !out) return false;
  out[0] = 0;
  size_t n = strlen(lib->marks_path);
  if (n < kMarksTailLen) return false;
  if (strcasecmp(lib->marks_path + n - kMarksTailLen, kMarksTail) != 0) return false;
  return corva_text_printf(out, 1024, "%.*sbars.ini", (int)(n - kMarksTailLen), lib->marks_path);
}

int bump_find(const CorvaLibrary* lib, const char* path) {
  if (!lib || !path) return -1;
  for (int i = 0; i < lib->bump_count; ++i)
    if (strcmp(lib->bumps[i].path, path) == 0) return i;
  return -1;
}

void bumps_load(CorvaLibrary* lib) {
  char file[1024];
  if (!bumps_path(lib, file)) return;
  Records<CorvaLibraryBump> fresh;
  const CorvaStoreRead r = read_bumps(file, &fresh);
  if (r == CorvaStoreRead::kUnreadable) report("bar offsets file unreadable or over its bound, none read", file);
  if (fresh.full) report("bar offsets file holds more records than are kept, only the first are read", file);
  fresh.swap_into(&lib->bumps, &lib->bump_count, &lib->bump_cap);
}

void bumps_save(CorvaLibrary* lib) {
  if (lib) flush(lib, kCorvaStoreLockPatienceMs);
}

void bump_set(CorvaLibrary* lib, const char* path, int beats) {
  if (!lib) return;
  if (!path) path = "";
  if (!storable(path)) {
    report("a path with a line break can't keep a bar offset", nullptr);
    return;
  }
  change(lib, Op{Op::kBump, path, "", 0.0f, 1.0f, beats}, false, true);
}
