// corva_collections: the shared collections store. Reads the collections folder, keeps the lists
// and their file stamps, and makes every change under the folder's lock from a fresh read, writing
// through the kit's store discipline (synced temporary file and rename). Main thread only; owns
// the module state below.
#include "corva_collections.h"

#include <dirent.h>
#include <sys/file.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "corva_file_io.h"
#include "corva_shared.h"
#include "corva_store.h"
#include "corva_text.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Reading
// [SECTION] Writing
// [SECTION] Queries
// [SECTION] Changes


namespace {

// Upper limit handed to the reader for collection files and for order.ini alike, 8 << 20 = 8388608
// bytes. A collection file that can't be read shows up as an empty collection.
constexpr uint64_t kMaxFileBytes = 8u << 20;
constexpr double kPollGapMs = 500;
// Both limits count bytes of the whole file name with its extension: 6 leaves at least one byte
// before ".m3u8", 100 leaves at most 95.
constexpr int kNameMinFile = 6;    // "x.m3u8"
constexpr int kNameMaxFile = 100;
constexpr char kExt[] = ".m3u8";
constexpr int kExtLen = 5;

// One collection: its name without extension, the path of its file (empty when there is no shared
// folder), its item paths in order, and the stamp of the file as last read or written, which the
// poll compares with the disk.
struct Coll {
  std::string name;
  std::string file;
  std::vector<std::string> items;
  CorvaStoreStamp stamp;
};

// All module state. With a shared folder, colls mirrors the disk and load_all may rebuild it at
// any locked change or poll, so indexes, references and c_str pointers into it don't outlive those
// calls. With no_folder set, colls is the only copy and nothing is written.
struct State {
  std::string shared;
  std::string dir;
  bool loaded = false;
  bool no_folder = true;
  uint32_t gen = 0;
  // Far in the past, so the first poll after a load isn't held back by the gap.
  double last_poll = -1e9;
  std::vector<Coll> colls;
  CorvaStoreStamp order_stamp, dir_stamp;
  // Goes up on each reload and each save, so one change may raise it several times: a new
  // collection in a folder adds 3 (reload, collection, order). Compare it for being different, not
  // for a step of one.
  uint32_t rev = 0;
};

State g;

bool same_ci(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string order_path() { return g.dir + "/order.ini"; }
std::string lock_path() { return g.dir + "/collections.lock"; }
// The empty path in memory-only mode is what save_coll tests before it writes.
std::string file_for(const std::string& name) { return g.no_folder ? std::string() : g.dir + "/" + name + kExt; }

// Uses stat, so a link is stamped by its target. A path that can't be looked up gives the default
// stamp.
CorvaStoreStamp stamp_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return corva_store_stamp_of(st);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading
// ---------------------------------------------------------------------------------------------
void read_items(Coll* c) {
  c->items.clear();
  std::string text;
  if (corva_store_read(c->file.c_str(), kMaxFileBytes, &text, &c->stamp) != CorvaStoreRead::kOk) {
    // Remember the file as it now stands even though it couldn't be read, so the poll compares
    // against this state and not against a stamp from an earlier read.
    c->stamp = stamp_of(c->file);
    return;
  }
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first line and hide
  // its '#' or '/'.
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const std::string folder = c->file.substr(0, c->file.rfind('/'));
  while (at < text.size() && c->items.size() < static_cast<size_t>(kCorvaCollectionItemsMax)) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Relative entries count from the folder of the collection file: "drums/k.wav" in
    // /s/collections/kit.m3u8 becomes /s/collections/drums/k.wav. The next save writes the full
    // form.
    if (line[0] != '/') line = folder + "/" + line;
    // A path that does not fit an entry would be another path once cut: it is left out.
    if (line.size() >= static_cast<size_t>(kCorvaCollectionPathBytes)) continue;
    c->items.push_back(std::move(line));
  }
}

bool m3u8_name(const char* name) {
  // The length test comes first because name + n - kExtLen would point before the string for names
  // shorter than the extension.
  const size_t n = strlen(name);
  return n >= static_cast<size_t>(kNameMinFile) && n <= static_cast<size_t>(kNameMaxFile) &&
         strcasecmp(name + n - kExtLen, kExt) == 0;
}

// Rebuilds colls from the disk in three steps: gather the file names, order them, read the items.
// In memory-only mode it would leave the list empty, which is why locked() and the poll turn away
// before calling it then.
void load_all() {
  g.colls.clear();
  g.rev++;
  if (g.no_folder) return;
  std::vector<std::string> names;
  if (DIR* d = opendir(g.dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_type == DT_DIR) continue;
      // Some file systems don't report a type, and a link may lead to a folder, so both are
      // settled by stat. A link whose target is gone is left out.
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st;
        if (stat((g.dir + "/" + e->d_name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      }
      if (!m3u8_name(e->d_name)) continue;
      if (names.size() == static_cast<size_t>(kCorvaCollectionsMax)) break;
      names.emplace_back(e->d_name, strlen(e->d_name) - kExtLen);
    }
    closedir(d);
  }
  // Sorted without regard to case, so collections that order.ini doesn't mention come out
  // alphabetically and not in the order the folder happens to yield.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  g.dir_stamp = stamp_of(g.dir);
  std::string order;
  if (corva_store_read(order_path().c_str(), kMaxFileBytes, &order, &g.order_stamp) != CorvaStoreRead::kOk)
    g.order_stamp = stamp_of(order_path());
  // Names listed in order.ini come first, in its order, then the rest. With files a, b, c and an
  // order.ini holding only "c", the result is c, a, b. The placed flags keep a repeated line from
  // adding a collection twice; lines that match no file are ignored.
  std::vector<bool> placed(names.size(), false);
  size_t at = 0;
  while (at < order.size()) {
    size_t end = order.find('\n', at);
    if (end == std::string::npos) end = order.size();
    std::string line = order.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    for (size_t i = 0; i < names.size(); i++) {
      if (!placed[i] && same_ci(names[i], line.c_str())) {
        placed[i] = true;
        g.colls.push_back({names[i], file_for(names[i]), {}, {}});
        break;
      }
    }
  }
  for (size_t i = 0; i < names.size(); i++)
    if (!placed[i]) g.colls.push_back({names[i], file_for(names[i]), {}, {}});
  for (Coll& c : g.colls) read_items(&c);
}

// Follows the shared folder: everything is read again when it changed.
void ensure() {
  const char* shared = corva_shared_dir();
  const uint32_t gen = corva_shared_dir_gen();
  if (g.loaded && gen == g.gen && g.shared == shared) return;
  g.colls.clear();
  g.shared = shared;
  g.gen = gen;
  g.no_folder = g.shared.empty();
  g.dir = g.no_folder ? std::string() : g.shared + "/collections";
  // Made before load_all, which lists this folder, and before any lock file is needed inside it.
  if (!g.no_folder) corva_make_folders(g.dir.c_str(), 0755);
  g.loaded = true;
  g.last_poll = -1e9;
  load_all();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing
// ---------------------------------------------------------------------------------------------
void save_coll(Coll* c) {
  g.rev++;
  if (g.no_folder || c->file.empty()) return;
  std::string text = "#EXTM3U\n#PLAYLIST:" + c->name + "\n";
  for (const std::string& item : c->items) text += item + "\n";
  // On failure the file stays as it was; memory keeps the change until the next reload.
  corva_store_write(c->file.c_str(), text, &c->stamp);
  // Writing through a temporary file and rename alters the folder too. Without a fresh stamp the
  // next poll would take our own write for someone else's and reload.
  g.dir_stamp = stamp_of(g.dir);
}

void save_order() {
  g.rev++;
  if (g.no_folder) return;
  std::string text;
  for (const Coll& c : g.colls) text += c.name + "\n";
  corva_store_write(order_path().c_str(), text, &g.order_stamp);
  g.dir_stamp = stamp_of(g.dir);
}

// Runs a change under the lock on a fresh read of the folder; false when the lock was not had.
template <typename F>
bool locked(F&& change) {
  if (g.no_folder) {
    change();
    return true;
  }
  CorvaStoreLock hold;
  if (!corva_store_lock(lock_path().c_str(), &hold, 0)) {
    // Busy: wait in the kernel's queue for the holder to let go. Retrying every few ms instead
    // starves a writer while another changes collections back to back.
    if (hold.fd < 0) return false;
    int r;
    while ((r = flock(hold.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) return false;
  }
  // Reloading after the lock is held, not before, keeps changes that others saved while we waited;
  // the change would otherwise write back an old list over them.
  load_all();
  change();
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat and not stat, so a link with a missing target still counts as an occupied name.
  return lstat(path.c_str(), &st) == 0;
}

// Looks at the disk as well as the list, because a name may be occupied by something load_all
// passed over, such as a folder or a file beyond the collection limit.
bool taken(const std::string& name) {
  return corva_collections_find(name.c_str()) >= 0 || (!g.no_folder && file_exists(file_for(name)));
}

int find_ci(const std::vector<std::string>& items, const char* path) {
  for (size_t i = 0; i < items.size(); i++)
    if (same_ci(items[i], path)) return static_cast<int>(i);
  return -1;
}

// Inserts into a collection in memory; the position or -1.
int insert(Coll* c, const char* path, int at) {
  if (!path || !path[0] || strlen(path) >= static_cast<size_t>(kCorvaCollectionPathBytes)) return -1;
  if (find_ci(c->items, path) >= 0 || c->items.size() >= static_cast<size_t>(kCorvaCollectionItemsMax)) return -1;
  const int count = static_cast<int>(c->items.size());
  if (at < 0 || at > count) at = count;
  c->items.insert(c->items.begin() + at, path);
  return at;
}

bool valid(int index) { return index >= 0 && index < static_cast<int>(g.colls.size()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Queries
// ---------------------------------------------------------------------------------------------
const char* corva_collections_dir() {
  ensure();
  return g.dir.c_str();
}

uint32_t corva_collections_rev() {
  ensure();
  return g.rev;
}

// True only when this call reloaded the list. Our own saves renew the stamps and a locked change
// takes in foreign edits itself, so neither is reported here; the revision shows them.
bool corva_collections_poll() {
  ensure();
  if (g.no_folder) return false;
  const double now = corva_mono_ms();
  if (now - g.last_poll < kPollGapMs) return false;
  g.last_poll = now;
  bool changed = !corva_store_same_stamp(stamp_of(order_path()), g.order_stamp) ||
                 !corva_store_same_stamp(stamp_of(g.dir), g.dir_stamp);
  // The folder stamp catches files added, removed or renamed, but a file edited in place leaves
  // the folder as it was, so each file is checked too, until the first difference.
  for (size_t i = 0; !changed && i < g.colls.size(); i++)
    changed = !corva_store_same_stamp(stamp_of(g.colls[i].file), g.colls[i].stamp);
  if (changed) load_all();
  return changed;
}

int corva_collections_count() {
  ensure();
  return static_cast<int>(g.colls.size());
}

// The pointer belongs to the store and holds only until the next change or reload. A bad index
// gives null here but "" from corva_collections_file.
const char* corva_collections_name(int index) {
  ensure();
  return valid(index) ? g.colls[static_cast<size_t>(index)].name.c_str() : nullptr;
}

const char* corva_collections_file(int index) {
  ensure();
  return valid(index) ? g.colls[static_cast<size_t>(index)].file.c_str() : "";
}

int corva_collections_find(const char* name) {
  ensure();
  if (!name || !name[0]) return -1;
  for (size_t i = 0; i < g.colls.size(); i++)
    if (same_ci(g.colls[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Makes a name usable as a file name: "  a/b. " loses its leading spaces and the slash, then the
// trailing space and dot, and leaves "ab". False when nothing remains, as with "...".
bool corva_collections_name_ok(const char* text, char* out, int size) {
  if (!out || size <= 0) return false;
  out[0] = 0;
  if (!text || size <= 1) return false;
  std::string kept;
  for (const char* s = text; *s; s++) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c < 32 || c == 127 || strchr("\\/:*?\"<>|", c)) continue;
    if (kept.empty() && c == ' ') continue;
    kept += static_cast<char>(c);
  }
  // Cut at a character boundary, so a long name never ends in half a character.
  corva_text_cut(out, static_cast<size_t>(std::min(size, kCorvaCollectionNameBytes)), kept.c_str());
  // Trimmed after the cut, since cutting a long name may itself leave a space or dot at the end.
  size_t n = strlen(out);
  while (n > 0 && (out[n - 1] == '.' || out[n - 1] == ' ')) n--;
  out[n] = 0;
  return n > 0;
}

int corva_collections_items(int index) {
  ensure();
  return valid(index) ? static_cast<int>(g.colls[static_cast<size_t>(index)].items.size()) : 0;
}

const char* corva_collections_item(int index, int item) {
  ensure();
  if (!valid(index)) return nullptr;
  const Coll& c = g.colls[static_cast<size_t>(index)];
  return item >= 0 && item < static_cast<int>(c.items.size()) ? c.items[static_cast<size_t>(item)].c_str() : nullptr;
}

int corva_collections_item_find(int index, const char* path) {
  ensure();
  if (!valid(index) || !path) return -1;
  return find_ci(g.colls[static_cast<size_t>(index)].items, path);
}

// Returns the full number of matches even when indexes is null or too small: 3 matches with
// capacity 2 write 2 entries and return 3.
int corva_collections_holding(const char* path, int* indexes, int capacity) {
  ensure();
  if (!path || !path[0]) return 0;
  int n = 0;
  for (size_t i = 0; i < g.colls.size(); i++) {
    if (find_ci(g.colls[i].items, path) < 0) continue;
    if (indexes && n < capacity) indexes[n] = static_cast<int>(i);
    n++;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Changes
// ---------------------------------------------------------------------------------------------
int corva_collections_new(const char* name) {
  ensure();
  char clean[kCorvaCollectionNameBytes];
  if (name && !corva_collections_name_ok(name, clean, sizeof clean)) return -1;
  int result = -1;
  locked([&] {
    if (g.colls.size() >= static_cast<size_t>(kCorvaCollectionsMax)) return;
    std::string chosen;
    if (name) {
      chosen = clean;
      if (taken(chosen)) return;
    } else {
      // Takes the lowest free number: with "COLLECTION 1" and "COLLECTION 3" present, the new one
      // is "COLLECTION 2".
      for (int k = 1;; k++) {
        chosen = "COLLECTION " + std::to_string(k);
        if (!taken(chosen)) break;
      }
    }
    g.colls.push_back({chosen, file_for(chosen), {}, {}});
    save_coll(&g.colls.back());
    save_order();
    result = static_cast<int>(g.colls.size()) - 1;
  });
  return result;
}

// Moves the file first and touches memory only once that worked, so a refused move leaves name and
// path as they were. Giving the exact same name returns false.
bool corva_collections_rename(int index, const char* name) {
  ensure();
  char clean[kCorvaCollectionNameBytes];
  if (!valid(index) || !corva_collections_name_ok(name, clean, sizeof clean)) return false;
  const std::string old = g.colls[static_cast<size_t>(index)].name;
  bool done = false;
  locked([&] {
    const int i = corva_collections_find(old.c_str());
    if (i < 0) return;
    Coll& c = g.colls[static_cast<size_t>(i)];
    if (c.name == clean) return;
    for (size_t j = 0; j < g.colls.size(); j++)
      if (static_cast<int>(j) != i && same_ci(g.colls[j].name, clean)) return;
    if (!g.no_folder) {
      const std::string to = file_for(clean);
      const bool case_only = same_ci(c.name, clean);
      if (!case_only && file_exists(to)) return;
      // A change of capitals only may meet the file itself on a case-blind volume.
      const bool moved = case_only ? rename(c.file.c_str(), to.c_str()) == 0
                                   : corva_rename_no_replace(c.file.c_str(), to.c_str());
      if (!moved) return;
      // Must be set before save_coll, which writes to this path and would otherwise create the old
      // file again. The save itself is needed because the name also stands in the #PLAYLIST line.
      c.file = to;
    }
    c.name = clean;
    save_coll(&c);
    save_order();
    done = true;
  });
  return done;
}

void corva_collections_delete(int index) {
  ensure();
  if (!valid(index)) return;
  const std::string name = g.colls[static_cast<size_t>(index)].name;
  locked([&] {
    const int i = corva_collections_find(name.c_str());
    if (i < 0) return;
    if (!g.no_folder) unlink(g.colls[static_cast<size_t>(i)].file.c_str());
    g.colls.erase(g.colls.begin() + i);
    save_order();
  });
}

void corva_collections_move(int from, int to) {
  ensure();
  if (!valid(from) || !valid(to) || from == to) return;
  const std::string name = g.colls[static_cast<size_t>(from)].name;
  locked([&] {
    const int i = corva_collections_find(name.c_str());
    if (i < 0) return;
    Coll c = std::move(g.colls[static_cast<size_t>(i)]);
    g.colls.erase(g.colls.begin() + i);
    // The list is one shorter after the erase, and the fresh read may have shortened it further,
    // so the target is held to the end.
    const int at = std::min(to, static_cast<int>(g.colls.size()));
    g.colls.insert(g.colls.begin() + at, std::move(c));
    save_order();
  });
}

int corva_collections_add(int index, const char* path, int at) {
  return corva_collections_add_many(index, &path, 1, at) == 1
             ? corva_collections_item_find(index, path)
             : -1;
}

int corva_collections_add_many(int index, const char* const* paths, int count, int at) {
  ensure();
  if (!valid(index) || !paths || count <= 0) return 0;
  const std::string name = g.colls[static_cast<size_t>(index)].name;
  int added = 0;
  locked([&] {
    const int i = corva_collections_find(name.c_str());
    if (i < 0) return;
    Coll& c = g.colls[static_cast<size_t>(i)];
    // Each added path moves the position on, so the block keeps its order; refused ones don't.
    // Adding X, A, Y at 1 to [A, B] puts X at 1, skips A as a duplicate and puts Y at 2, giving
    // [A, X, Y, B].
    int next = at;
    for (int k = 0; k < count; k++) {
      const int pos = insert(&c, paths[k], next);
      if (pos < 0) continue;
      added++;
      next = pos + 1;
    }
    if (added) save_coll(&c);
  });
  return added;
}

// Runs a change on an item, found again by its path in the collection found again by its name,
// under the lock; the collection is saved when the change says so.
template <typename F>
void change_item(int index, int item, F&& change) {
  const char* path = corva_collections_item(index, item);
  if (!path) return;
  // Both are copies because path points into colls, which the reload in locked() throws away.
  const std::string name = g.colls[static_cast<size_t>(index)].name, held = path;
  locked([&] {
    const int i = corva_collections_find(name.c_str());
    if (i < 0) return;
    Coll& c = g.colls[static_cast<size_t>(i)];
    const int k = find_ci(c.items, held.c_str());
    if (k >= 0 && change(&c, k)) save_coll(&c);
  });
}

void corva_collections_remove_item(int index, int item) {
  change_item(index, item, [](Coll* c, int k) {
    c->items.erase(c->items.begin() + k);
    return true;
  });
}

void corva_collections_move_item(int index, int from, int to) {
  if (!corva_collections_item(index, to) || from == to) return;
  change_item(index, from, [to](Coll* c, int k) {
    // Checked again because the fresh read may hold fewer items than when the caller's position
    // was tested.
    if (to >= static_cast<int>(c->items.size())) return false;
    std::string item = std::move(c->items[static_cast<size_t>(k)]);
    c->items.erase(c->items.begin() + k);
    // The position counts in the finished list: moving item 0 of [A, B, C, D] to 2 erases A, then
    // inserts it at 2 for [B, C, A, D].
    c->items.insert(c->items.begin() + to, std::move(item));
    return true;
  });
}

// Rewrites matching items in every collection under one lock and returns the number of entries
// changed, so a path held by two collections counts twice. Paths that differ only in capitals
// change nothing.
int corva_collections_relocate(const char* old_path, const char* new_path) {
  ensure();
  if (!old_path || !old_path[0] || !new_path || !new_path[0] || strcasecmp(old_path, new_path) == 0) return 0;
  int moved = 0;
  locked([&] {
    for (Coll& c : g.colls) {
      bool changed = false;
      for (std::string& item : c.items) {
        char out[kCorvaCollectionPathBytes];
        if (!corva_shared_moved_path(item.c_str(), old_path, new_path, out, sizeof out)) continue;
        // An item whose new path is already in this collection keeps its old path and isn't
        // counted, since rewriting it would make a duplicate.
        if (find_ci(c.items, out) >= 0) continue;
        item = out;
        changed = true;
        moved++;
      }
      if (changed) save_coll(&c);
    }
  });
  return moved;
}
