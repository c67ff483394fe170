// corva_files: the file browser's listing, opening and closing folders in place, sorting,
// filtering, selection, flat mode's rows, the folder dates as they arrive, and the line of state.
// Main thread only. Owns the rows and the text store of their names and paths, the open-folder
// list, the waveform cache, the flat walker and its reference to the date job.
#include "corva_files_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "corva_file_io.h"
#include "corva_file_kinds.h"
#include "corva_file_wave.h"
#include "corva_files_dates.h"
#include "corva_flat.h"
#include "corva_text.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Limits
// [SECTION] Text
// [SECTION] The text store
// [SECTION] The open-folder list
// [SECTION] Rows
// [SECTION] Order
// [SECTION] Listing
// [SECTION] Flat
// [SECTION] Rebuild
// [SECTION] Dates
// [SECTION] API
// [SECTION] State

// ---------------------------------------------------------------------------------------------
// [SECTION] Limits
// ---------------------------------------------------------------------------------------------

namespace {

// Keeps the listing as one array of rows in which an open folder's contents follow it at a greater
// depth. Changes of root, order or filter, and switches of flat mode, empty the text store, list
// again from disk or from the flat walk, and find the selection by its remembered path; a tree
// also opens the folders on the open list again. Rows hold offsets into the text store, since
// adding text can move it. Folder dates arrive later from a job, and the date tick merges them and
// may sort the array again.
constexpr int kFirstRows = 256;
constexpr int kFirstOpen = 32;
constexpr int kExtraMax = 8;
// Counts the rows that pass the filters, not the files the walk found.
constexpr int kFlatRowsMax = 20000;
constexpr double kResortMs = 250;
constexpr const char* kFlatField = "<flat>";
constexpr size_t kFirstText = 64 * 1024;   // bytes of the text store at its first use
constexpr size_t kTidySlack = 64 * 1024;   // left-behind text tolerated before a tidy is weighed
constexpr size_t kTextMax = UINT32_MAX;    // offsets are 32 bits
constexpr int kTrimFactor = 4;             // a store this many times larger than its use shrinks

// ---------------------------------------------------------------------------------------------
// [SECTION] Text
// ---------------------------------------------------------------------------------------------

void copy_cut(char* out, size_t capacity, const char* text) {
  // A null text gives the empty string; a long one is cut but still ends in a zero byte.
  snprintf(out, capacity, "%s", text ? text : "");
}

// Whole milliseconds: 12 s and 345678901 ns give 12345, the rest of the nanoseconds being dropped
// by the integer division.
double date_ms(const struct stat& st) {
  return (double)st.st_mtim.tv_sec * 1000.0 + (double)(st.st_mtim.tv_nsec / 1000000);
}

// The text after the last "." of a name; empty when there is none or it is the first byte.
const char* type_of(const char* name) {
  // "a.tar.gz" gives "gz", and a name that ends in its dot gives the empty string.
  const char* dot = strrchr(name, '.');
  return dot && dot != name ? dot + 1 : "";
}

// A name and path the rows can hold whole; a path cut short would name another file.
bool row_fits(size_t name_len, size_t path_len) {
  // Strictly less, so the terminating zero has room too.
  return name_len < (size_t)kCorvaFilesNameBytes && path_len < (size_t)kCorvaFilesPathBytes;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The text store
// ---------------------------------------------------------------------------------------------

// Empties the store for a rebuild; every row goes with it.
void text_reset(CorvaFiles* f) {
  // Byte 0 stays in use as the empty string that offset 0 stands for. The block itself is kept for
  // the next listing, so callers must drop their rows along with the texts.
  f->text.used = f->text.data ? 1 : 0;
  f->text.tidy_at = 0;
}

// Gives back what a much larger listing left: rows and texts shrink to what is in use.
void trim(CorvaFiles* f) {
  // At least 256 rows count as needed, so only a capacity above 4 * 256 = 1024 is ever cut: room
  // for 2000 rows holding 100 shrinks to 256. If the realloc fails, the larger block simply stays
  // in use.
  const size_t rows_need = (size_t)std::max(f->count, kFirstRows);
  if ((size_t)f->capacity > kTrimFactor * rows_need) {
    if (auto* less = static_cast<CorvaFilesKept*>(realloc(f->rows, sizeof(CorvaFilesKept) * rows_need))) {
      f->rows = less;
      f->capacity = (int32_t)rows_need;
    }
  }
  const size_t text_need = std::max(f->text.used, kFirstText);
  // With 10 KB in use the need is still 64 KB, and the store shrinks only when it is larger than
  // 256 KB.
  if (f->text.data && f->text.capacity > kTrimFactor * text_need) {
    if (auto* less = static_cast<char*>(realloc(f->text.data, text_need))) {
      f->text.data = less;
      f->text.capacity = text_need;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The open-folder list
// ---------------------------------------------------------------------------------------------

bool open_has(const CorvaFiles* f, const char* path) {
  for (int i = 0; i < f->open_count; i++)
    if (strcmp(f->open[i], path) == 0) return true;
  return false;
}

void open_add(CorvaFiles* f, const char* path) {
  // Duplicates and empty paths are dropped here, so callers can add freely.
  if (!path || !path[0] || open_has(f, path)) return;
  if (f->open_count == f->open_capacity) {
    const int cap = f->open_capacity ? f->open_capacity * 2 : kFirstOpen;
    auto* grown = static_cast<char**>(realloc(f->open, sizeof(char*) * (size_t)cap));
    if (!grown) return;
    f->open = grown;
    f->open_capacity = cap;
  }
  char* copy = strdup(path);
  // Counted only once the copy exists; when memory runs out the folder is left off the list and
  // will come back closed.
  if (copy) f->open[f->open_count++] = copy;
}

void open_clear(CorvaFiles* f) {
  for (int i = 0; i < f->open_count; i++) free(f->open[i]);
  // The array of pointers is kept for reuse; only the copied paths are freed.
  f->open_count = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows
// ---------------------------------------------------------------------------------------------

bool rows_room(CorvaFiles* f, int need) {
  // Grows by doubling, so 256 rows asked to hold 700 become 1024. On failure the old array and
  // capacity stand, and the caller must insert nothing.
  if (need <= f->capacity) return true;
  int cap = f->capacity ? f->capacity : kFirstRows;
  while (cap < need) cap *= 2;
  auto* grown = static_cast<CorvaFilesKept*>(realloc(f->rows, sizeof(CorvaFilesKept) * (size_t)cap));
  if (!grown) return false;
  f->rows = grown;
  f->capacity = cap;
  return true;
}

// The pointer leads into the text store: it is good only until text is added, tidied or reset.
// Copy the path before any of those.
const char* path_of(const CorvaFiles* f, int i) { return corva__files_path(f, f->rows[i]); }

const char* selected_path(const CorvaFiles* f) {
  return f->selected >= 0 && f->selected < f->count ? path_of(f, f->selected) : nullptr;
}

void remember_selection(CorvaFiles* f) {
  // With no row selected the path remembered before stays, so it survives a listing that came back
  // empty.
  if (const char* p = selected_path(f)) copy_cut(f->remembered, sizeof f->remembered, p);
}

void select_remembered(CorvaFiles* f) {
  // The first row is the fallback when the remembered path is empty or no longer listed; -1 stands
  // for an empty list.
  f->selected = f->count > 0 ? 0 : -1;
  if (!f->remembered[0]) return;
  for (int i = 0; i < f->count; i++)
    if (strcmp(path_of(f, i), f->remembered) == 0) {
      f->selected = i;
      return;
    }
}

// The chain named by the chain path, read again; one that does not load clears the path.
void chain_reload(CorvaFiles* f) {
  corva_chain_free(&f->chain);
  if (f->chain_path[0] && !corva_chain_load(&f->chain, f->chain_path)) {
    corva_chain_free(&f->chain);
    // Without a path the next rebuild does not try the same file again, and corva_files_chain
    // returns the empty string.
    f->chain_path[0] = 0;
  }
}

}  // namespace

// Appends n bytes and a zero, and reports where they start as an offset, which stays right when
// the block moves. Empty text takes no room and gets offset 0. On failure the texts already stored
// and the used count are unchanged.
bool corva__files_text_add(CorvaFiles* f, const char* text, size_t n, uint32_t* at) {
  *at = 0;
  if (n == 0) return true;
  CorvaFilesText& t = f->text;
  // Never starts at 0, which is kept for the empty string. A first text of 2 bytes takes offsets 1
  // to 3 with its zero, and the next one starts at 4.
  const size_t start = std::max<size_t>(t.used, 1);
  const size_t need = start + n + 1;
  if (need > kTextMax) return false;
  if (need > t.capacity) {
    size_t cap = t.capacity ? t.capacity : kFirstText;
    while (cap < need) cap *= 2;
    auto* grown = static_cast<char*>(realloc(t.data, cap));
    if (!grown) return false;
    t.data = grown;
    t.capacity = cap;
  }
  t.data[0] = 0;
  // The text must come from outside the store, because the realloc above may have moved the block
  // it would point into.
  memcpy(t.data + start, text, n);
  t.data[start + n] = 0;
  *at = (uint32_t)start;
  t.used = need;
  return true;
}

// Collapsed folders leave their texts behind. This measures what the remaining rows use and, when
// the waste is large enough, copies those texts into a new block and rewrites the offsets.
// Pointers taken from the store before the call must not be used after it.
void corva__files_text_check(CorvaFiles* f) {
  CorvaFilesText& t = f->text;
  if (!t.data || t.used <= std::max(t.tidy_at, kTidySlack)) return;
  // What the rows use: each path, and each name that is not the tail of its own path.
  auto name_in_path = [&](const CorvaFilesKept& r, size_t path_len) {
    return r.path != 0 && r.name >= r.path && r.name <= r.path + path_len;
  };
  // Starts at 1 for the shared empty string. A row without a path adds one byte that is not copied
  // later, so the sum is never too small for the new block.
  size_t live = 1;
  for (int i = 0; i < f->count; i++) {
    const CorvaFilesKept& r = f->rows[i];
    const size_t path_len = strlen(t.data + r.path);
    live += path_len + 1;
    if (!name_in_path(r, path_len)) live += strlen(t.data + r.name) + 1;
  }
  // Sets the use at which the next count is worth its walk over the rows. With 100 KB live this is
  // 264 KB: a store using 200 KB is left alone, and later calls return at the first test until it
  // passes 264 KB.
  t.tidy_at = 2 * live + kTidySlack;
  if (t.used <= t.tidy_at) return;
  const size_t cap = std::max(live, kFirstText);
  auto* fresh = static_cast<char*>(malloc(cap));
  if (!fresh) return;  // the old store stays in use
  fresh[0] = 0;
  size_t used = 1;
  auto put = [&](uint32_t at) {
    // Offset 0 must stay 0, or each empty text would get a copy of its own.
    if (at == 0) return (uint32_t)0;
    const size_t n = strlen(t.data + at) + 1;
    memcpy(fresh + used, t.data + at, n);
    used += n;
    return (uint32_t)(used - n);
  };
  for (int i = 0; i < f->count; i++) {
    CorvaFilesKept& r = f->rows[i];
    const size_t path_len = strlen(t.data + r.path);
    const bool inside = name_in_path(r, path_len);
    // Taken before the path's offset changes. A path at 100 with its name at 107 gives 7, so when
    // the path lands at 40 the name is at 47 and needs no copy. For a name outside its path the
    // value is not used.
    const uint32_t name_shift = r.name - r.path;
    const uint32_t name = inside ? 0 : put(r.name);
    r.path = put(r.path);
    r.name = inside ? r.path + name_shift : name;
  }
  free(t.data);
  t.data = fresh;
  t.capacity = cap;
  t.used = used;
}

// Makes a row with its own copies of the texts, cut to its fields, so the result does not depend
// on the store staying where it is. Callbacks and corva_files_entry hand out these rather than the
// kept rows.
void corva__files_row(const CorvaFiles* f, const CorvaFilesKept& k, CorvaFilesRow* out) {
  corva_text_cut(out->name, sizeof out->name, corva__files_name(f, k));
  corva_text_cut(out->path, sizeof out->path, corva__files_path(f, k));
  out->depth = k.depth;
  out->folder = k.folder;
  out->expanded = k.expanded;
  out->size = k.size;
  out->date = k.date;
  out->extra = k.extra;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Order
// ---------------------------------------------------------------------------------------------

int corva__files_compare(const CorvaFiles* files, const CorvaFilesKept& a, const CorvaFilesKept& b) {
  // Decided before the mode is looked at, so folders stay above files in the descending orders
  // too.
  if (a.folder != b.folder) return a.folder ? -1 : 1;
  const char* an = corva__files_name(files, a);
  const char* bn = corva__files_name(files, b);
  const uint32_t mode = files->sort;
  if (mode == 4 || mode == 5) {
    // Folders skip the type and go by name, so a dot in a folder's name does not move it.
    if (!a.folder) {
      const int t = strcasecmp(type_of(an), type_of(bn));
      // Only the type is reversed in mode 5: "b.wav" comes before "a.aif", while "a.wav" still
      // comes before "b.wav".
      if (t != 0) return mode == 5 ? -t : t;
    }
    return strcasecmp(an, bn);
  }
  if (mode == 2 || mode == 3) {
    // Equal dates fall back to the name. Mode 3 negates the whole result, so rows of one date then
    // run from Z to A.
    int c = a.date < b.date ? -1 : a.date > b.date ? 1 : strcasecmp(an, bn);
    return mode == 3 ? -c : c;
  }
  const int c = strcasecmp(an, bn);
  return mode == 1 ? -c : c;
}

namespace {

int flat_compare(const CorvaFiles* f, const CorvaFilesKept& a, const CorvaFilesKept& b) {
  // Flat rows come from many folders, so two files called "kick.wav" can tie on name, type and
  // date; the path then settles their order.
  const int c = corva__files_compare(f, a, b);
  return c != 0 ? c : strcasecmp(corva__files_path(f, a), corva__files_path(f, b));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Listing
// ---------------------------------------------------------------------------------------------

struct Listed {
  CorvaFilesKept row;
  int32_t ask;  // index of the folder's date request in `stamps`, -1 for none
};

// A folder's modification stamp and own date, for its date walk.
struct Stamp {
  int64_t s, ns;
  double own;
};

bool keep_file(const CorvaFiles* f, const char* name) {
  // No kinds set means the kind is not tested at all. The caller's filter is asked only about
  // names that pass this test.
  if (f->kinds && !(corva_kind_of(name) & (int32_t)f->kinds)) return false;
  return !f->filter || f->filter(name, f->filter_user);
}

// Lists one folder at a depth into out (the caller frees it); the row count. The rows' texts go
// into the browser's store.
int list_folder(CorvaFiles* f, const char* folder, int depth, CorvaFilesKept** out) {
  *out = nullptr;
  // Each entry's path: the folder, one "/" unless it ends in one, the name.
  char path[kCorvaFilesPathBytes];
  size_t prefix = strlen(folder);
  if (prefix >= sizeof path) return 0;
  memcpy(path, folder, prefix);
  // "/music" becomes "/music/" with prefix 7, while "/" keeps prefix 1. If the slash takes the
  // last byte of the buffer, row_fits refuses each entry before its name is copied in.
  if (prefix == 0 || path[prefix - 1] != '/') path[prefix++] = '/';
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  const int fd = dirfd(dir);
  std::vector<Listed> got;
  std::vector<Stamp> stamps;
  try {
    got.reserve(64);
    while (const dirent* e = readdir(dir)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (!f->show_hidden && name[0] == '.') continue;
      // The entry's status through a link, else the link's own; relative to the open folder, so
      // the folder's path is not walked again for every entry.
      struct stat st;
      if (fstatat(fd, name, &st, 0) != 0 && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const bool dir_entry = S_ISDIR(st.st_mode);
      if (!dir_entry && !keep_file(f, name)) continue;
      const size_t name_len = strlen(name);
      if (!row_fits(name_len, prefix + name_len)) continue;
      memcpy(path + prefix, name, name_len + 1);
      Listed l{};
      l.ask = -1;
      // No room for the text ends the listing here; the rows gathered so far are still sorted and
      // returned.
      if (!corva__files_text_add(f, path, prefix + name_len, &l.row.path)) break;
      // The name is the tail of the path and shares its bytes: a path stored at 10 with prefix 7
      // has its name at 17.
      l.row.name = l.row.path + (uint32_t)prefix;
      l.row.depth = depth;
      l.row.folder = dir_entry;
      l.row.size = (uint64_t)st.st_size;
      l.row.date = date_ms(st);
      if (dir_entry) {
        const Stamp stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, l.row.date};
        double newest = 0;
        bool fresh = false;
        const bool cached = corva_files_date_lookup(path, stamp.s, stamp.ns, &newest, &fresh);
        // A cached date is shown at once even when it is not fresh, and can only raise the
        // folder's own date. A date that is missing or not fresh also gets a walk queued below.
        if (cached && newest > l.row.date) l.row.date = newest;
        if (cached && fresh) {
          corva_files_date_count_served();
        } else {
          stamps.push_back(stamp);
          // The index travels with the row through the sort below, so the stamp is still found
          // after the rows have changed places.
          l.ask = (int32_t)stamps.size() - 1;
        }
      }
      got.push_back(l);
    }
  } catch (const std::bad_alloc&) {
    // The listing ends with the rows gathered so far.
  }
  closedir(dir);
  // Folders are placed by the dates known now; dates that come later move them through
  // corva_files_date_tick.
  std::stable_sort(got.begin(), got.end(),
                   [f](const Listed& a, const Listed& b) { return corva__files_compare(f, a.row, b.row) < 0; });

  // Walks for the folders' dates, the bottom one queued first: the thread answers the last first.
  if (!stamps.empty()) {
    std::vector<CorvaFilesDateAsk> asks;
    try {
      asks.reserve(stamps.size());
      for (size_t i = got.size(); i-- > 0;)
        if (got[i].ask >= 0) {
          const Stamp& s = stamps[(size_t)got[i].ask];
          // These paths point into the text store, so the asks have to be queued before the extras
          // below add text and possibly move it.
          asks.push_back(CorvaFilesDateAsk{corva__files_path(f, got[i].row), s.s, s.ns, s.own});
        }
    } catch (const std::bad_alloc&) {
      asks.clear();
    }
    if (!asks.empty()) {
      if (!f->date_job) f->date_job = corva_files_date_job_new();
      f->dates_pending += corva_files_date_job_queue(f->date_job, asks.data(), (int)asks.size());
    }
  }

  // Extras are gathered in one array in row order, with a count for each row, and are merged in
  // behind their files at the end.
  size_t total = got.size();
  std::vector<CorvaFilesKept> extras;
  std::vector<uint8_t> extra_count;
  if (f->extra) {
    try {
      extra_count.assign(got.size(), 0);
      CorvaFilesRow row;
      CorvaFilesRow buf[kExtraMax];
      for (size_t i = 0; i < got.size(); i++) {
        if (got[i].row.folder) continue;
        corva__files_row(f, got[i].row, &row);
        memset(buf, 0, sizeof buf);
        int n = f->extra(&row, buf, kExtraMax, f->extra_user);
        // The callback's count is not taken as it is: a negative one becomes 0 and one above 8
        // becomes 8, the size of the buffer it was given.
        n = std::clamp(n, 0, kExtraMax);
        int kept = 0;
        for (int k = 0; k < n; k++) {
          // Ends the texts even if the callback filled its fields to the last byte, since strlen
          // reads them next.
          buf[k].name[sizeof buf[k].name - 1] = 0;
          buf[k].path[sizeof buf[k].path - 1] = 0;
          CorvaFilesKept x{};
          if (!corva__files_text_add(f, buf[k].name, strlen(buf[k].name), &x.name) ||
              !corva__files_text_add(f, buf[k].path, strlen(buf[k].path), &x.path))
            break;
          x.size = buf[k].size;
          x.date = buf[k].date;
          // One level deeper than its file, which makes the extra part of the file's span when the
          // rows are sorted again.
          x.depth = depth + 1;
          x.extra = true;
          extras.push_back(x);
          kept++;
        }
        extra_count[i] = (uint8_t)kept;
        total += (size_t)kept;
      }
    } catch (const std::bad_alloc&) {
      // Rows without their extras.
      extras.clear();
      // The counts must go with the extras, or the merge below would read from an empty array.
      extra_count.assign(extra_count.size(), 0);
      total = got.size();
    }
  }
  // Asks for at least one row, because malloc of 0 bytes may return null and an empty folder would
  // look like a failure.
  auto* rows = static_cast<CorvaFilesKept*>(malloc(sizeof(CorvaFilesKept) * (total ? total : 1)));
  if (!rows) return 0;
  size_t at = 0, next_extra = 0;
  for (size_t i = 0; i < got.size(); i++) {
    rows[at++] = got[i].row;
    const int n = i < extra_count.size() ? extra_count[i] : 0;
    // With counts 2, 0 and 1 for files A, B and C the result is A, x0, x1, B, C, x2.
    for (int k = 0; k < n; k++) rows[at++] = extras[next_extra++];
  }
  *out = rows;
  return (int)at;
}

// Inserts rows at position `at`; false when there was no room (nothing inserted).
bool insert_rows(CorvaFiles* f, int at, const CorvaFilesKept* rows, int n) {
  // Nothing to insert counts as success, so an empty folder can still be shown as open.
  if (n <= 0) return true;
  if (!rows_room(f, f->count + n)) return false;
  memmove(&f->rows[at + n], &f->rows[at], sizeof(CorvaFilesKept) * (size_t)(f->count - at));
  memcpy(&f->rows[at], rows, sizeof(CorvaFilesKept) * (size_t)n);
  f->count += n;
  return true;
}

// Lists the folder one level deeper and inserts its rows right behind it. Rows below move down, so
// indexes held by a caller are stale afterwards. Extras, files and folders already open are
// refused.
bool expand_at(CorvaFiles* f, int i) {
  if (i < 0 || i >= f->count || !f->rows[i].folder || f->rows[i].expanded || f->rows[i].extra) return false;
  CorvaFilesKept* listed = nullptr;
  char path[kCorvaFilesPathBytes];
  copy_cut(path, sizeof path, path_of(f, i));  // the listing may move the store
  const size_t mark = f->text.used;
  const int n = list_folder(f, path, f->rows[i].depth + 1, &listed);
  const bool ok = insert_rows(f, i + 1, listed, n);
  free(listed);
  if (!ok) {
    f->text.used = mark;  // nothing uses the texts the listing added
    return false;
  }
  f->rows[i].expanded = true;
  f->relayout = true;
  // The selection stays on its row: with row 7 selected, opening row 3 with 4 entries moves it to
  // 11. The folder itself and rows above it keep their index.
  if (f->selected > i) f->selected += n;
  return true;
}

// Takes out the run of deeper rows behind the folder, including what is open inside it. With
// depths 0, 1, 2, 1, 0 and the first row collapsed, end is 4 and three rows go.
void collapse_at(CorvaFiles* f, int i) {
  if (i < 0 || i >= f->count || !f->rows[i].expanded) return;
  int end = i + 1;
  while (end < f->count && f->rows[end].depth > f->rows[i].depth) end++;
  const int removed = end - i - 1;
  memmove(&f->rows[i + 1], &f->rows[end], sizeof(CorvaFilesKept) * (size_t)(f->count - end));
  f->count -= removed;
  f->rows[i].expanded = false;
  f->relayout = true;
  // A selection among the removed rows goes to the folder; one further down moves up by the number
  // removed.
  if (f->selected > i && f->selected < end)
    f->selected = i;
  else if (f->selected >= end)
    f->selected -= removed;
  // The removed rows leave their texts in the store, and this decides whether it is time to
  // reclaim them.
  corva__files_text_check(f);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Flat
// ---------------------------------------------------------------------------------------------

void build_flat_rows(CorvaFiles* f) {
  f->count = 0;
  text_reset(f);
  // A walk of another root is not shown: the list stays empty until the walker holds this one.
  if (f->flat && strcmp(corva_flat_root(f->flat), f->root) == 0) {
    std::vector<CorvaFilesKept> rows;
    const int n = corva_flat_count(f->flat);
    try {
      for (int i = 0; i < n && (int)rows.size() < kFlatRowsMax; i++) {
        const CorvaFlatItem* it = corva_flat_item(f->flat, i);
        const char* slash = strrchr(it->path, '/');
        const char* name = slash ? slash + 1 : it->path;
        if (!keep_file(f, name)) continue;
        const size_t path_len = strlen(it->path);
        const size_t name_at = (size_t)(name - it->path);
        // The name's length is what follows the slash: "/a/kick.wav" is 11 bytes with its name at
        // 3, which leaves 8.
        if (!row_fits(path_len - name_at, path_len)) continue;
        CorvaFilesKept r{};
        if (!corva__files_text_add(f, it->path, path_len, &r.path)) break;
        r.name = r.path + (uint32_t)name_at;
        r.size = it->size;
        r.date = it->date;
        rows.push_back(r);
      }
    } catch (const std::bad_alloc&) {
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [f](const CorvaFilesKept& a, const CorvaFilesKept& b) { return flat_compare(f, a, b) < 0; });
    // If the array cannot grow, the list stays empty rather than holding part of the rows.
    if (rows_room(f, (int)rows.size())) {
      if (!rows.empty()) memcpy(f->rows, rows.data(), sizeof(CorvaFilesKept) * rows.size());
      f->count = (int)rows.size();
    }
  }
  select_remembered(f);
  chain_reload(f);
  f->relayout = true;
  trim(f);
}

}  // namespace

void corva__files_flat_tick(CorvaFiles* f) {
  // The walker is ticked even when flat mode is off; the rows are rebuilt only when the tick
  // reports a change and the mode is on.
  if (!f->flat || !corva_flat_tick(f->flat) || !f->flat_mode) return;
  remember_selection(f);
  // The root or the hidden setting may have changed since this walk was begun, so it is started
  // again for the current ones.
  if (strcmp(corva_flat_root(f->flat), f->root) != 0 || corva_flat_hidden(f->flat) != f->show_hidden)
    corva_flat_refresh(f->flat, f->root, f->show_hidden);
  build_flat_rows(f);
  if (f->flat_scroll_pending) {
    const char* p = selected_path(f);
    if (p && strcmp(p, f->remembered) == 0) {
      f->flat_scroll_pending = false;
      corva__files_scroll_to_selection(f);
      f->scroll_jump = true;
    }
  }
}

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Rebuild
// ---------------------------------------------------------------------------------------------

void rebuild(CorvaFiles* f) {
  // Queued walks belong to rows that are about to go. The number cleared is taken off the pending
  // count, which is held at 0 or above.
  if (f->date_job) f->dates_pending = std::max(0, f->dates_pending - corva_files_date_job_clear(f->date_job));
  if (f->flat_mode) {
    if (!f->flat) f->flat = corva_flat_create();
    if (f->flat && f->root[0]) corva_flat_refresh(f->flat, f->root, f->show_hidden);
    build_flat_rows(f);
    return;
  }
  // The rows go first: once the store is reset their offsets no longer name their texts.
  f->count = 0;
  text_reset(f);
  if (f->root[0]) {
    CorvaFilesKept* listed = nullptr;
    const int n = list_folder(f, f->root, 0, &listed);
    if (n > 0 && listed) {
      // The listing's array becomes the rows: no second copy of a large folder.
      free(f->rows);
      f->rows = listed;
      // The capacity is exactly the listing's length, so the first folder opened after this makes
      // the array grow.
      f->count = f->capacity = n;
      listed = nullptr;
    }
    free(listed);
    // Cleared so that expand_at does not shift an index left from the old rows; the selection is
    // found again by path below.
    f->selected = -1;
    // The count grows during the loop: rows opened at i are inserted right behind it and visited
    // next. With "/a" and "/a/b" on the list, one pass opens both.
    for (int i = 0; i < f->count; i++)
      if (f->rows[i].folder && !f->rows[i].expanded && !f->rows[i].extra && open_has(f, path_of(f, i)))
        expand_at(f, i);
  }
  select_remembered(f);
  chain_reload(f);
  f->relayout = true;
  trim(f);
}

// A sort, filter or kinds change: flat rows come again from the walk in hand.
void relist(CorvaFiles* f) {
  // Needs no new walk when the walker holds this root. A tree, or a walk of another root, goes
  // through the full refresh.
  if (f->flat_mode && f->flat && strcmp(corva_flat_root(f->flat), f->root) == 0) {
    remember_selection(f);
    build_flat_rows(f);
  } else {
    corva_files_refresh(f);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Dates
// ---------------------------------------------------------------------------------------------

// Orders the rows [begin, end) of one level by spans (a row and the deeper rows under it), folder
// subtrees one level down the same way, and appends the row indexes to order.
void resort_level(const CorvaFiles* f, int begin, int end, std::vector<int>* order) {
  std::vector<std::pair<int, int>> spans;
  // Depths 0, 1, 1, 0 give the spans [0, 3) and [3, 4); only the first row of each span is
  // compared, and the deeper rows move with it.
  for (int i = begin; i < end;) {
    int j = i + 1;
    while (j < end && f->rows[j].depth > f->rows[i].depth) j++;
    spans.emplace_back(i, j);
    i = j;
  }
  std::stable_sort(spans.begin(), spans.end(), [f](const std::pair<int, int>& a, const std::pair<int, int>& b) {
    return corva__files_compare(f, f->rows[a.first], f->rows[b.first]) < 0;
  });
  for (const auto& [first, last] : spans) {
    order->push_back(first);
    // Rows under a file are its extras and keep the order the callback gave them; only folders are
    // sorted inside.
    if (f->rows[first].folder)
      resort_level(f, first + 1, last, order);
    else
      for (int k = first + 1; k < last; k++) order->push_back(k);
  }
}

// Works out the new order as row indexes first and copies the rows only if something moved.
// Nothing is read from disk, the texts stay in place, and running out of memory leaves the old
// order.
void resort(CorvaFiles* f, double now_ms) {
  std::vector<int> order;
  try {
    order.reserve((size_t)f->count);
    resort_level(f, 0, f->count, &order);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Stamped even when nothing turns out to move, so the wait between sorts covers those passes
  // too.
  f->last_resort = now_ms;
  if ((int)order.size() != f->count) return;
  bool moved = false;
  for (int i = 0; i < f->count && !moved; i++) moved = order[(size_t)i] != i;
  if (!moved) return;
  auto* rows = static_cast<CorvaFilesKept*>(malloc(sizeof(CorvaFilesKept) * (size_t)f->count));
  if (!rows) return;
  int selected = -1;
  for (int i = 0; i < f->count; i++) {
    rows[i] = f->rows[order[(size_t)i]];
    // Follows the selected row by its old index: with order 2, 0, 1 and row 0 selected, the
    // selection becomes 1.
    if (order[(size_t)i] == f->selected) selected = i;
  }
  memcpy(f->rows, rows, sizeof(CorvaFilesKept) * (size_t)f->count);
  free(rows);
  f->selected = selected;
  f->relayout = true;
}

}  // namespace

// Takes the answers that have arrived, writes them into the folder rows they name, and sorts again
// when a date order is in use. Row indexes can change here, so callers should not hold one across
// the tick.
void corva_files_date_tick(CorvaFiles* f, double now_ms) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!f) return;
  if (f->dates_pending > 0 && f->date_job) {
    CorvaFilesDateAnswer* answers = nullptr;
    int dropped = 0;
    const int n = corva_files_date_job_take(f->date_job, &answers, &dropped);
    // Dropped walks bring no answer but were counted when queued, so they have to be taken off as
    // well, or the count would not reach 0.
    f->dates_pending = std::max(0, f->dates_pending - n - dropped);
    // Flat mode has no folder rows to update; the answers are still taken and freed.
    if (n > 0 && !f->flat_mode) {
      // Sorted by path and then by sequence, so each row finds its answer by binary search instead
      // of a scan over the whole batch.
      std::sort(answers, answers + n, [](const CorvaFilesDateAnswer& a, const CorvaFilesDateAnswer& b) {
        const int c = strcmp(a.path, b.path);
        return c != 0 ? c < 0 : a.sequence < b.sequence;
      });
      for (int i = 0; i < f->count; i++) {
        CorvaFilesKept& row = f->rows[i];
        if (!row.folder || row.extra) continue;
        const char* path = path_of(f, i);
        // The latest answer for the path: the last of its run in the sorted array.
        const CorvaFilesDateAnswer* hit = std::upper_bound(
            answers, answers + n, path,
            [](const char* p, const CorvaFilesDateAnswer& a) { return strcmp(p, a.path) < 0; });
        // With answers a#1, a#4, c#2 the path "a" stops at c, and the one before it is a#4. The
        // path "b" stops there too, but a#4 is not its own, so the row keeps its date.
        if (hit == answers || strcmp((hit - 1)->path, path) != 0) continue;
        const double date = std::max((hit - 1)->newest, (hit - 1)->own_date);
        if (date != row.date) {
          row.date = date;
          f->resort_wanted = true;
        }
      }
    }
    corva_files_date_answers_free(answers, n);
  }
  if (!f->resort_wanted) return;
  // Only the two date orders depend on folder dates; in the others the new dates are just shown.
  if (f->flat_mode || (f->sort != 2 && f->sort != 3)) {
    f->resort_wanted = false;
    return;
  }
  // While walks are pending the rows are sorted at most every 250 ms, so they do not jump with
  // each answer. When the last answer is in, the sort runs without waiting.
  if (f->dates_pending > 0 && now_ms - f->last_resort < kResortMs) return;
  f->resort_wanted = false;
  resort(f, now_ms);
}

int corva_files_date_pending(const CorvaFiles* f) { return f ? f->dates_pending : 0; }

// ---------------------------------------------------------------------------------------------
// [SECTION] API
// ---------------------------------------------------------------------------------------------

CorvaFiles* corva_files_create() {
  auto* f = static_cast<CorvaFiles*>(calloc(1, sizeof(CorvaFiles)));
  if (!f) return nullptr;
  // The zeroed block would otherwise say that row 0 is selected, before there are any rows.
  f->selected = -1;
  f->columns = 19;
  f->wave = corva_file_wave_create();
  corva_files_style_default(&f->style);
  return f;
}

// The flat walker and the date job are made only when first needed, so either may still be null
// here.
void corva_files_destroy(CorvaFiles* f) {
  if (!f) return;
  corva_file_wave_destroy(f->wave);
  open_clear(f);
  free(f->open);
  free(f->row_top);
  free(f->row_card);
  corva_flat_destroy(f->flat);
  corva_chain_free(&f->chain);
  corva_files_date_job_release(f->date_job);
  free(f->rows);
  free(f->text.data);
  free(f);
}

// A path that is no folder, or too long to hold whole, is refused with the browser unchanged.
// Otherwise the open folders, selection and scroll position of the old root are dropped.
bool corva_files_set_root(CorvaFiles* f, const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!f || !corva_is_folder(path) || strlen(path) >= sizeof f->root) return false;
  memcpy(f->root, path, strlen(path) + 1);
  open_clear(f);
  f->remembered[0] = 0;
  f->scroll_shown = f->scroll_target = 0;
  rebuild(f);
  return true;
}

const char* corva_files_root(const CorvaFiles* f) { return f ? f->root : ""; }

bool corva_files_up(CorvaFiles* f) {
  if (!f) return false;
  const char* slash = strrchr(f->root, '/');
  if (!slash || strcmp(f->root, "/") == 0) return false;
  // "/music/drums" gives "/music". For "/music" the only slash is the first byte, so the parent is
  // written out as "/" instead of becoming empty.
  std::string parent = slash == f->root ? std::string("/") : std::string(f->root, (size_t)(slash - f->root));
  if (!corva_is_folder(parent.c_str())) return false;
  // The folder being left becomes the remembered path, so the parent's listing comes up with it
  // selected.
  memcpy(f->remembered, f->root, sizeof f->remembered);
  memcpy(f->root, parent.c_str(), parent.size() + 1);
  open_clear(f);
  f->scroll_shown = f->scroll_target = 0;
  rebuild(f);
  return true;
}

void corva_files_refresh(CorvaFiles* f) {
  if (!f) return;
  // Flat rows are never expanded, so gathering from them would empty the list; it keeps the tree's
  // open folders for when flat mode ends.
  if (!f->flat_mode) {
    open_clear(f);
    // The paths are copied out before the rebuild resets the store. A folder open inside a closed
    // one has no row, so it is forgotten.
    for (int i = 0; i < f->count; i++)
      if (f->rows[i].expanded) open_add(f, path_of(f, i));
  }
  remember_selection(f);
  rebuild(f);
}

void corva_files_expand(CorvaFiles* f, int i) {
  if (f) expand_at(f, i);
}

void corva_files_collapse(CorvaFiles* f, int i) {
  if (f) collapse_at(f, i);
}

void corva_files_activate(CorvaFiles* f, int i) {
  if (!f || i < 0 || i >= f->count) return;
  const CorvaFilesKept& kept = f->rows[i];
  if (kept.folder) {
    if (kept.expanded)
      collapse_at(f, i);
    else
      expand_at(f, i);
    return;
  }
  if (f->on_open) {
    CorvaFilesRow row;
    // The callback gets a copy, so it may change the root or refresh without the row it was given
    // going away.
    corva__files_row(f, kept, &row);
    f->on_open(&row, f->on_open_user);
    return;
  }
  // The desktop's default application, as a file URI: the name is never read as an option.
  if (gchar* uri = g_filename_to_uri(path_of(f, i), nullptr, nullptr)) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
  }
}

// An index out of range is clamped, not refused: -1 selects the first row, and one past the end
// selects the last. The callback runs on each call, also when the row was selected already.
void corva_files_select(CorvaFiles* f, int i) {
  if (!f || f->count <= 0) return;
  f->selected = std::clamp(i, 0, f->count - 1);
  corva__files_scroll_to_selection(f);
  if (f->on_select) {
    CorvaFilesRow row;
    corva__files_row(f, f->rows[f->selected], &row);
    f->on_select(&row, f->on_select_user);
  }
}

int corva_files_count(const CorvaFiles* f) { return f ? f->count : 0; }

const CorvaFilesRow* corva_files_entry(const CorvaFiles* f, int i) {
  if (!f || i < 0 || i >= f->count) return nullptr;
  // The rows handed out live in a small ring, so a returned pointer holds its row only until
  // kCorvaFilesShown more calls have come round to it.
  CorvaFilesRow* row = &f->shown[f->shown_next];
  f->shown_next = (f->shown_next + 1) % kCorvaFilesShown;
  corva__files_row(f, f->rows[i], row);
  return row;
}

int corva_files_selected(const CorvaFiles* f) { return f ? f->selected : -1; }

void corva_files_set_sort(CorvaFiles* f, uint32_t mode) {
  // A mode above 5 is ignored and the current order stays.
  if (!f || mode > 5 || mode == f->sort) return;
  f->sort = mode;
  relist(f);
}

uint32_t corva_files_sort(const CorvaFiles* f) { return f ? f->sort : 0; }

void corva_files_set_hidden(CorvaFiles* f, bool on) {
  if (!f || on == f->show_hidden) return;
  f->show_hidden = on;
  // A refresh even in flat mode: the walk itself takes the hidden setting, so the files in hand
  // cannot answer for the other one.
  corva_files_refresh(f);
}

bool corva_files_hidden(const CorvaFiles* f) { return f && f->show_hidden; }

void corva_files_set_filter(CorvaFiles* f, CorvaFilesFilterFn fn, void* user) {
  if (!f) return;
  f->filter = fn;
  f->filter_user = user;
  // Before a root is set there is nothing to list; the filter is just kept for later.
  if (f->root[0]) relist(f);
}

void corva_files_set_kinds(CorvaFiles* f, uint32_t mask) {
  if (!f) return;
  // Only four bits count, and the full mask is stored as 0: 31 becomes 15 and then 0. So 0 and 15
  // both turn the kind test off, and corva_files_kinds reports 15 for either.
  mask &= 15;
  if (mask == 15) mask = 0;
  if (mask == f->kinds) return;
  f->kinds = mask;
  if (f->root[0]) relist(f);
}

uint32_t corva_files_kinds(const CorvaFiles* f) { return !f || f->kinds == 0 ? 15 : f->kinds; }

void corva_files_set_extra(CorvaFiles* f, CorvaFilesExtraFn fn, void* user) {
  if (!f) return;
  f->extra = fn;
  f->extra_user = user;
  // Extras are made while a folder is read, so the tree has to be listed again to gain or lose
  // them.
  if (f->root[0]) corva_files_refresh(f);
}

void corva_files_set_art(CorvaFiles* f, CorvaFilesArtFn fn, void* user, float width) {
  if (!f) return;
  f->art = fn;
  f->art_user = user;
  f->art_width = fn && width > 0 ? width : 0;
}

void corva_files_set_card(CorvaFiles* f, CorvaFilesCardFn is_card, CorvaFilesCardHeightFn height,
                          CorvaFilesCardDrawFn draw, void* user, float child_row_height) {
  if (!f) return;
  f->card_is = is_card;
  f->card_height = height;
  f->card_draw = draw;
  f->card_user = user;
  f->card_child_height = child_row_height > 0 ? child_row_height : 0;
  f->relayout = true;
}

void corva_files_set_on_open(CorvaFiles* f, CorvaFilesRowFn fn, void* user) {
  if (!f) return;
  f->on_open = fn;
  f->on_open_user = user;
}

void corva_files_set_on_select(CorvaFiles* f, CorvaFilesRowFn fn, void* user) {
  if (!f) return;
  f->on_select = fn;
  f->on_select_user = user;
}

void corva_files_set_reduce_motion(CorvaFiles* f, bool on) {
  if (f) f->reduce_motion = on;
}

void corva_files_set_age(CorvaFiles* f, bool on) {
  if (f) f->age_column = on;
}

bool corva_files_age(const CorvaFiles* f) { return f && f->age_column; }

void corva_files_set_columns(CorvaFiles* f, uint32_t bits) {
  if (f) f->columns = bits & 31;
}

uint32_t corva_files_columns(const CorvaFiles* f) { return f ? f->columns : 0; }

void corva_files_mark(CorvaFiles* f, const char* path) {
  if (f) copy_cut(f->mark_path, sizeof f->mark_path, path);
}

void corva_files_set_chain(CorvaFiles* f, const char* path) {
  if (!f) return;
  copy_cut(f->chain_path, sizeof f->chain_path, path);
  chain_reload(f);
}

const char* corva_files_chain(const CorvaFiles* f) { return f ? f->chain_path : ""; }

void corva_files_set_wave(CorvaFiles* f, bool on) {
  if (f) f->wave_off = !on;
}

bool corva_files_wave(const CorvaFiles* f) { return f && !f->wave_off; }

double corva_files_length(CorvaFiles* f, const char* path) {
  if (!f || !path) return -1;
  double length = 0;
  // -1 covers a scan still running, a failed one, a file not asked for and a length of 0. Asking
  // here does not start a scan.
  return corva_file_wave_get(f->wave, path, nullptr, &length) == 1 && length > 0 ? length : -1;
}

// Switches between the tree and the flat list, carrying the selection over by path. The open
// folders are saved on the way in and opened again on the way out, together with those that lead
// to the selected file.
void corva_files_set_flat(CorvaFiles* f, bool on) {
  if (!f || on == f->flat_mode) return;
  remember_selection(f);
  if (on) {
    open_clear(f);
    for (int i = 0; i < f->count; i++)
      if (f->rows[i].expanded) open_add(f, path_of(f, i));
  } else if (f->remembered[0]) {
    // Open the tree down to the file that was selected.
    const size_t n = strlen(f->root);
    // The byte after the root must be a slash, so the root "/music" does not claim
    // "/music2/kick.wav"; a root ending in "/" has its slash already.
    if (n > 0 && strncmp(f->remembered, f->root, n) == 0 && (f->remembered[n] == '/' || f->root[n - 1] == '/')) {
      std::string path = f->remembered;
      // With root "/music" and "/music/drums/old/kick.wav" selected, this adds "/music/drums" and
      // "/music/drums/old". The search starts past the root's own slash, and the file itself is
      // not added.
      for (size_t at = path.find('/', n + 1); at != std::string::npos; at = path.find('/', at + 1))
        open_add(f, path.substr(0, at).c_str());
    }
  }
  f->flat_mode = on;
  f->flat_scroll_pending = on;
  f->scroll_shown = f->scroll_target = 0;
  if (!f->root[0]) return;
  rebuild(f);
  corva__files_scroll_to_selection(f);
  f->scroll_jump = true;
  const char* p = selected_path(f);
  if (p && strcmp(p, f->remembered) == 0) f->flat_scroll_pending = false;
}

bool corva_files_flat(const CorvaFiles* f) { return f && f->flat_mode; }

bool corva_files_flat_status(CorvaFiles* f, int* count, bool* running) {
  if (count) *count = 0;
  if (running) *running = false;
  if (!f) return false;
  // Asking for the status also moves the walk and the dates on, so the rows may change during this
  // call.
  corva__files_flat_tick(f);
  corva_files_date_tick(f, corva_mono_ms());
  corva_flat_status(f->flat, count, running, nullptr);
  return f->flat_mode;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] State
// ---------------------------------------------------------------------------------------------

bool corva_files_state(const CorvaFiles* f, char* buf, int size) {
  if (!f || !buf || size <= 0) return false;
  const char* sel = selected_path(f);
  // A flat list may have no rows yet; the remembered path then stands in, so the selection is not
  // lost from the saved line.
  if (!sel) sel = f->flat_mode ? f->remembered : "";
  int used = snprintf(buf, (size_t)size, "%s|%s", f->root, sel);
  // snprintf returns the length it wanted, so a result equal to the size already means a cut text.
  if (used >= size) return false;
  auto add = [&](const char* field) {
    // Once a field has not fit, used is at or past the size, and the subtraction below would no
    // longer give the room left.
    if (used >= size) return false;
    const int n = snprintf(buf + used, (size_t)(size - used), "|%s", field);
    used += n;
    return used < size;
  };
  bool whole = true;
  if (f->flat_mode) {
    // The open folders come from the saved list here, since the rows on show have none. A tree
    // gives "/music|/music/a.wav|/music/drums"; in flat mode "|<flat>" follows.
    for (int i = 0; i < f->open_count && whole; i++) whole = add(f->open[i]);
    if (whole) whole = add(kFlatField);
  } else {
    for (int i = 0; i < f->count && whole; i++)
      if (f->rows[i].expanded) whole = add(path_of(f, i));
  }
  return whole;
}

void corva_files_restore(CorvaFiles* f, const char* text) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!f || !text || !text[0]) return;
  char copy[8192];
  copy_cut(copy, sizeof copy, text);
  // The old open folders and selection are dropped before the root is checked, so they are gone
  // even when the text is refused.
  open_clear(f);
  f->remembered[0] = 0;
  std::vector<std::string> fields;
  for (const char* p = copy;;) {
    const char* bar = strchr(p, '|');
    // At least one field is always stored, so fields[0] below exists. Two bars in a row give an
    // empty field, which open_add ignores.
    fields.emplace_back(p, bar ? (size_t)(bar - p) : strlen(p));
    if (!bar) break;
    p = bar + 1;
  }
  if (!corva_is_folder(fields[0].c_str()) || fields[0].size() >= sizeof f->root) return;
  memcpy(f->root, fields[0].c_str(), fields[0].size() + 1);
  if (fields.size() > 1) copy_cut(f->remembered, sizeof f->remembered, fields[1].c_str());
  bool flat = false;
  // The flat mark is accepted in any place from the third field on; the other fields are folders
  // to open.
  for (size_t i = 2; i < fields.size(); i++) {
    if (fields[i] == kFlatField)
      flat = true;
    else
      open_add(f, fields[i].c_str());
  }
  f->flat_mode = flat;
  // Set before the rebuild, since in flat mode the walk may not have found the selected file yet.
  f->flat_scroll_pending = flat;
  rebuild(f);
  corva__files_scroll_to_selection(f);
  f->scroll_jump = true;
  const char* p = selected_path(f);
  // The rows already hold the saved file and the scroll above went to it, so later walk ticks need
  // not scroll again.
  if (p && strcmp(p, f->remembered) == 0) f->flat_scroll_pending = false;
}
