// corva_shared: the family's shared folder, and the favourites and colour tags kept in it that
// every application of the family reads, polls and changes (see corva_shared.h). Main thread only.
// Owns the module state below; a change holds the flock on "shared.lock" only while it runs.
#include "corva_clock.h"
#include "corva_shared.h"

#include "corva_annot.h"
#include "corva_file_io.h"
#include "corva_store.h"

#include "corva_text.h"
#include "corva_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Module state
// [SECTION] Folder
// [SECTION] Paths
// [SECTION] Files
// [SECTION] Loading and polling
// [SECTION] Changes
// [SECTION] Folder, revision and polling
// [SECTION] Favourites
// [SECTION] Tags
// [SECTION] Moves

// ---------------------------------------------------------------------------------------------
// [SECTION] Module state
// ---------------------------------------------------------------------------------------------

namespace {

constexpr char kFavsFile[] = "favs.ini";
constexpr char kTagsFile[] = "tags.ini";
constexpr char kLockFile[] = "shared.lock";
// A temporary that names no live writer (one of an older build or another family application,
// which may write without the lock) counts as left over once it is this old; a write takes
// milliseconds.
constexpr double kStaleTempSeconds = 60;
constexpr char kFolderName[] = "PennFold";
constexpr int kDirBytes = 4096;
constexpr off_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr uint64_t kPollMs = 500;
constexpr mode_t kFolderMode = 0755;
constexpr const char* kDefaultSubfolders[] = {"Desktop", "Documents", "Downloads", "Music"};

// What tells one version of a data file from another (see corva_store.h).
using Stamp = CorvaStoreStamp;

struct Tag {
  std::string path;
  int tag = 0;
  bool operator==(const Tag& o) const { return tag == o.tag && path == o.path; }
};

struct Store {
  char dir[kDirBytes] = "";  // the folder in use; empty: no folder, changes stay in memory
  bool synced = false;       // dir holds the folder corva_shared_dir names
  bool loaded = false;
  uint32_t rev = 0;
  uint32_t gen = 0;
  bool polled = false;
  uint64_t last_poll = 0;
  std::vector<std::string> favs;
  bool favs_from_disk = false;
  Stamp favs_stamp;
  std::vector<Tag> tags;
  Stamp tags_stamp;
};

Store g;
bool g_dir_set = false;         // corva_shared_set_dir chose the folder
char g_dir_chosen[kDirBytes];   // that folder
char g_dir_default[1024];       // the environment's folder, formed afresh on each call
bool (*g_annot_relocate)(const char*, const char*) = corva_annot_relocate;

void report(const char* what, const char* path) {
  fprintf(stderr, "CORVAKIT: shared store: %s (%s)\n", what, path && path[0] ? path : "-");
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Folder
// ---------------------------------------------------------------------------------------------

// The account's home from the password entry, looked up once per user id: the store asks for its
// folder on every access, and a lookup may read the password file.
const char* account_home() {
  static char home[kDirBytes];
  static uid_t looked_up_for = (uid_t)-1;
  static bool looked_up = false;
  const uid_t uid = getuid();
  if (looked_up && looked_up_for == uid) return home;
  home[0] = '\0';
  struct passwd entry;
  struct passwd* found = nullptr;
  char scratch[4096];
  if (getpwuid_r(uid, &entry, scratch, sizeof scratch, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/' && !corva_text_copy(home, sizeof home, found->pw_dir))
    home[0] = '\0';
  looked_up = true;
  looked_up_for = uid;
  return home;
}

const char* default_dir() {
  g_dir_default[0] = '\0';
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    if (!corva_text_printf(g_dir_default, sizeof g_dir_default, "%s/%s", config, kFolderName))
      g_dir_default[0] = '\0';
    return g_dir_default;
  }
  // A relative or missing HOME would put the family's files wherever the process happens to run.
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') home = account_home();
  if (home[0] && !corva_text_printf(g_dir_default, sizeof g_dir_default, "%s/.config/%s", home, kFolderName))
    g_dir_default[0] = '\0';
  return g_dir_default;
}

void forget_files() {
  g.loaded = false;
  g.polled = false;
  g.last_poll = 0;
  g.favs.clear();
  g.favs_from_disk = false;
  g.favs_stamp = Stamp{};
  g.tags.clear();
  g.tags_stamp = Stamp{};
  ++g.rev;
  ++g.gen;
}

// Follows the folder corva_shared_dir names: a switch (a set folder, or the environment naming
// another one) forgets what was read, so the next access reads the new folder's files.
void sync_folder() {
  const char* dir = corva_shared_dir();
  if (g.synced && strcmp(dir, g.dir) == 0) return;
  if (!corva_text_copy(g.dir, sizeof g.dir, dir)) g.dir[0] = '\0';
  g.synced = true;
  forget_files();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Paths
// ---------------------------------------------------------------------------------------------

// A path a line of the files can hold and give back as it was: no line break inside (it would
// split into two entries) and no blank at the end (reading trims it off).
bool storable(const char* path) {
  if (!path || !path[0]) return false;
  const size_t n = strlen(path);
  if (n >= (size_t)kCorvaSharedPathBytes || strpbrk(path, "\r\n")) return false;
  const char last = path[n - 1];
  return last != ' ' && last != '\t';
}

// Two texts that differ only in letter case name one place when the file system says so (same
// file: a case-blind volume) or when neither names anything (nothing on disk tells them apart).
// One that exists and one that does not, or two different files, are different places: on a
// case-sensitive volume "a.wav" must not take "A.wav"'s tag.
bool same_place_ignoring_case(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  const bool ha = stat(a, &sa) == 0;
  const bool hb = stat(b, &sb) == 0;
  if (ha != hb) return false;
  return !ha || (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

bool same_path(const char* a, const char* b) {
  if (strcmp(a, b) == 0) return true;
  return strcasecmp(a, b) == 0 && same_place_ignoring_case(a, b);
}

// An exact match wins over a case-only one; `skip` is left out of the search.
template <class Get>
int find_path(int count, Get get, const char* path, int skip = -1) {
  int candidate = -1;
  for (int i = 0; i < count; ++i) {
    if (i == skip) continue;
    const char* s = get(i);
    if (strcasecmp(s, path) != 0) continue;
    if (strcmp(s, path) == 0) return i;
    if (candidate < 0 && same_place_ignoring_case(s, path)) candidate = i;
  }
  return candidate;
}

int find_fav(const std::vector<std::string>& favs, const char* path, int skip = -1) {
  return find_path((int)favs.size(), [&](int i) { return favs[(size_t)i].c_str(); }, path, skip);
}

int find_tag(const std::vector<Tag>& tags, const char* path, int skip = -1) {
  return find_path((int)tags.size(), [&](int i) { return tags[(size_t)i].path.c_str(); }, path, skip);
}

bool file_path(char* out, const char* name) {
  return corva_text_printf(out, kDirBytes + 32, "%s/%s", g.dir, name);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Files
// ---------------------------------------------------------------------------------------------

using Read = CorvaStoreRead;

Stamp stamp_of(const struct stat& st) { return corva_store_stamp_of(st); }

bool same_stamp(const Stamp& a, const Stamp& b) { return corva_store_same_stamp(a, b); }

// The whole file, when it is a regular file of at most 4 MiB, through the store's reader: a pipe
// named like the file cannot stall the main thread, and the stamp is of the very file read.
Read read_whole(const char* path, std::string* out, Stamp* stamp) {
  return corva_store_read(path, kMaxFileBytes, out, stamp);
}

// Calls take(line) for each line, with trailing blanks and carriage returns cut off.
template <class Take>
void each_line(const std::string& text, Take take) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    while (stop > at && (text[stop - 1] == ' ' || text[stop - 1] == '\t' || text[stop - 1] == '\r')) --stop;
    if (stop > at && !take(text.data() + at, stop - at)) return;
    at = end + 1;
  }
}

// A line longer than a stored path is left out rather than cut: cut, it would name another path.
// So is a line holding a NUL, which every reader of the path as C text would take for its end.
bool whole_path(const char* s, size_t n) { return n < (size_t)kCorvaSharedPathBytes && !memchr(s, '\0', n); }

std::vector<std::string> parse_favs(const std::string& text) {
  std::vector<std::string> favs;
  each_line(text, [&](const char* s, size_t n) {
    if (whole_path(s, n)) favs.emplace_back(s, n);
    return favs.size() < (size_t)kCorvaSharedMaxFavs;
  });
  return favs;
}

std::vector<Tag> parse_tags(const std::string& text) {
  std::vector<Tag> tags;
  each_line(text, [&](const char* s, size_t n) {
    if (n >= 3 && s[0] >= '1' && s[0] <= '9' && s[1] == '|' && whole_path(s + 2, n - 2))
      tags.push_back(Tag{std::string(s + 2, n - 2), s[0] - '0'});
    return tags.size() < (size_t)kCorvaSharedMaxTags;
  });
  return tags;
}

std::string favs_text(const std::vector<std::string>& favs) {
  std::string text;
  for (const std::string& f : favs) text += f + "\n";
  return text;
}

std::string tags_text(const std::vector<Tag>& tags) {
  std::string text;
  for (const Tag& t : tags) text += std::to_string(t.tag) + "|" + t.path + "\n";
  return text;
}

// Replaced whole through the store (unique temporary file, sync, rename); the stamp is of the file
// now in place.
bool write_whole(const char* path, const std::string& text, Stamp* stamp) {
  return corva_store_write(path, text, stamp);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Loading and polling
// ---------------------------------------------------------------------------------------------

std::vector<std::string> default_favs() {
  std::string home = "/";
  const char* env = getenv("HOME");
  if (env && env[0] == '/') home = env;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::vector<std::string> favs;
  if (home.size() < (size_t)kCorvaSharedPathBytes) favs.push_back(home);
  for (const char* name : kDefaultSubfolders) {
    const std::string sub = (home == "/" ? "" : home) + "/" + name;
    if (sub.size() < (size_t)kCorvaSharedPathBytes && corva_is_folder(sub.c_str())) favs.push_back(sub);
  }
  if (home != "/") favs.push_back("/");
  return favs;
}

// The stamp of a file that exists but could not be read: no real file has it, so every poll
// tries the file again until it reads.
Stamp retry_stamp() {
  Stamp s;
  s.seen = true;
  return s;
}

bool is_retry_stamp(const Stamp& s) { return same_stamp(s, retry_stamp()); }

// Reads one data file into memory outside a change. A missing file means the defaults (no tags);
// a file that exists but cannot be read keeps what memory holds (the defaults on a first read) and
// is tried again at the next poll.
bool read_favs_plain() {
  if (!g.dir[0]) {
    if (g.favs.empty()) g.favs = default_favs();
    return false;
  }
  char path[kDirBytes + 32];
  std::string text;
  Stamp stamp;
  const Read r = file_path(path, kFavsFile) ? read_whole(path, &text, &stamp) : Read::kUnreadable;
  if (r == Read::kOk) {
    g.favs = parse_favs(text);
    g.favs_from_disk = true;
    g.favs_stamp = stamp;
  } else if (r == Read::kMissing) {
    g.favs = default_favs();
    g.favs_from_disk = false;
    g.favs_stamp = Stamp{};
  } else {
    const bool again = is_retry_stamp(g.favs_stamp);
    if (!again) report("favourites file unreadable, keeping the list shown", path);
    if (g.favs.empty() && !g.favs_from_disk) g.favs = default_favs();
    g.favs_stamp = retry_stamp();
    return !again;
  }
  return true;
}

bool read_tags_plain() {
  if (!g.dir[0]) return false;
  char path[kDirBytes + 32];
  std::string text;
  Stamp stamp;
  const Read r = file_path(path, kTagsFile) ? read_whole(path, &text, &stamp) : Read::kUnreadable;
  if (r == Read::kOk) {
    g.tags = parse_tags(text);
    g.tags_stamp = stamp;
  } else if (r == Read::kMissing) {
    g.tags.clear();
    g.tags_stamp = Stamp{};
  } else {
    const bool again = is_retry_stamp(g.tags_stamp);
    if (!again) report("tags file unreadable, keeping the tags shown", path);
    g.tags_stamp = retry_stamp();
    return !again;
  }
  return true;
}

// The temporaries of writers killed between their temporary file and its rename, removed the
// first time a folder is read. Done under the family's lock, so no live writer loses its file;
// when the lock is busy the next first read tries again.
void sweep_temporaries() {
  char lock[kDirBytes + 32];
  if (!g.dir[0] || !file_path(lock, kLockFile)) return;
  struct stat st;
  if (stat(g.dir, &st) != 0) return;  // no folder yet: nothing was ever written
  for (const char* name : {kFavsFile, kTagsFile}) {
    char path[kDirBytes + 32];
    if (file_path(path, name)) corva_store_sweep_locked(lock, path, kStaleTempSeconds);
  }
}

void ensure_loaded() {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  sync_folder();
  if (g.loaded) return;
  g.loaded = true;
  sweep_temporaries();
  read_favs_plain();
  read_tags_plain();
}

uint64_t monotonic_ms() { return (uint64_t)corva_mono_ms(); }

// Whether the file differs from the one last read or written: gone since, new since, or another.
bool changed_on_disk(const char* name, const Stamp& known) {
  char path[kDirBytes + 32];
  if (!file_path(path, name)) return false;
  struct stat st;
  if (stat(path, &st) != 0) return known.seen;
  return !same_stamp(stamp_of(st), known);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Changes
// ---------------------------------------------------------------------------------------------

constexpr int kSaveFavs = 1;
constexpr int kSaveTags = 2;
constexpr int kRefused = -2;

using LockHold = CorvaStoreLock;

bool take_lock(LockHold* hold) {
  char path[kDirBytes + 32];
  return file_path(path, kLockFile) && corva_store_lock(path, hold);
}

// Both files as they are now, under the lock. Only a missing file means the defaults or no tags:
// anything else that stops the read refuses the change, so a passing fault never replaces the
// family's favourites with defaults.
bool read_under_lock() {
  char favs_path[kDirBytes + 32];
  char tags_path[kDirBytes + 32];
  if (!file_path(favs_path, kFavsFile) || !file_path(tags_path, kTagsFile)) return false;
  std::string favs_text_read;
  std::string tags_text_read;
  Stamp favs_stamp;
  Stamp tags_stamp;
  const Read rf = read_whole(favs_path, &favs_text_read, &favs_stamp);
  if (rf == Read::kUnreadable) {
    report("favourites file unreadable, change refused", favs_path);
    return false;
  }
  const Read rt = read_whole(tags_path, &tags_text_read, &tags_stamp);
  if (rt == Read::kUnreadable) {
    report("tags file unreadable, change refused", tags_path);
    return false;
  }
  std::vector<std::string> favs = rf == Read::kOk ? parse_favs(favs_text_read) : default_favs();
  std::vector<Tag> tags = rt == Read::kOk ? parse_tags(tags_text_read) : std::vector<Tag>{};
  if (favs != g.favs || tags != g.tags || g.favs_from_disk != (rf == Read::kOk)) ++g.rev;
  g.favs = std::move(favs);
  g.favs_from_disk = rf == Read::kOk;
  g.favs_stamp = rf == Read::kOk ? favs_stamp : Stamp{};
  g.tags = std::move(tags);
  g.tags_stamp = rt == Read::kOk ? tags_stamp : Stamp{};
  return true;
}

bool save(int which) {
  char path[kDirBytes + 32];
  if (which == kSaveFavs) {
    if (!file_path(path, kFavsFile) || !write_whole(path, favs_text(g.favs), &g.favs_stamp)) {
      report("favourites file could not be written", path);
      return false;
    }
    g.favs_from_disk = true;
  } else {
    if (!file_path(path, kTagsFile) || !write_whole(path, tags_text(g.tags), &g.tags_stamp)) {
      report("tags file could not be written", path);
      return false;
    }
  }
  return true;
}

// Runs one change: apply(...) works on the freshly read lists and answers which files to save
// (or kRefused). Without a folder it works on memory alone and takes no lock. 0, or kRefused.
template <class Apply>
int change(Apply apply) {
  ensure_loaded();
  if (!g.dir[0]) {
    const int saves = apply();
    if (saves < 0) return saves;
    if (saves & kSaveFavs) g.favs_from_disk = true;
    if (saves) ++g.rev;
    return 0;
  }
  corva_make_folders(g.dir, kFolderMode);  // a fresh account without ~/.config still gets the files
  LockHold lock;
  if (!take_lock(&lock)) {
    char path[kDirBytes + 32];
    file_path(path, kLockFile);
    report("lock not available, change refused", path);
    return kRefused;
  }
  if (!read_under_lock()) return kRefused;
  const int saves = apply();
  if (saves < 0) return saves;
  if (!saves) return 0;
  ++g.rev;
  bool ok = true;
  if (saves & kSaveFavs) ok = save(kSaveFavs);
  if (ok && (saves & kSaveTags)) ok = save(kSaveTags);
  if (!ok) {
    // Memory shows what the files hold, not a change that was never kept.
    read_under_lock();
    ++g.rev;
    return kRefused;
  }
  return 0;
}

// The non-empty storable entries of a list, at most the list's capacity.
std::vector<std::string> usable_favs(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& f : list) {
    if ((int)out.size() >= kCorvaSharedMaxFavs) break;
    if (storable(f.c_str())) out.push_back(f);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Folder, revision and polling
// ---------------------------------------------------------------------------------------------

const char* corva_shared_dir(void) { return g_dir_set ? g_dir_chosen : default_dir(); }

void corva_shared_set_dir(const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (path) {
    if (!corva_text_copy(g_dir_chosen, sizeof g_dir_chosen, path)) {
      report("shared folder path too long, keeping no folder", nullptr);
      g_dir_chosen[0] = '\0';
    }
    g_dir_set = true;
    corva_make_folders(g_dir_chosen, kFolderMode);
  } else {
    g_dir_set = false;
    g_dir_chosen[0] = '\0';
  }
  if (!corva_text_copy(g.dir, sizeof g.dir, corva_shared_dir())) g.dir[0] = '\0';
  g.synced = true;
  forget_files();
}

uint32_t corva_shared_dir_gen(void) {
  sync_folder();
  return g.gen;
}

uint32_t corva_shared_rev(void) {
  sync_folder();
  return g.rev;
}

bool corva_shared_poll(void) {
  ensure_loaded();
  if (!g.dir[0]) return false;
  const uint64_t now = monotonic_ms();
  if (g.polled && now - g.last_poll < kPollMs) return false;
  g.polled = true;
  g.last_poll = now;
  bool read = false;
  if (changed_on_disk(kFavsFile, g.favs_stamp)) read = read_favs_plain();
  if (changed_on_disk(kTagsFile, g.tags_stamp)) read = read_tags_plain() || read;
  if (read) ++g.rev;
  return read;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Favourites
// ---------------------------------------------------------------------------------------------

int corva_shared_favs_count(void) {
  ensure_loaded();
  return (int)g.favs.size();
}

const char* corva_shared_fav(int i) {
  ensure_loaded();
  return i >= 0 && i < (int)g.favs.size() ? g.favs[(size_t)i].c_str() : nullptr;
}

int corva_shared_fav_find(const char* path) {
  ensure_loaded();
  if (!path || !path[0]) return -1;
  return find_fav(g.favs, path);
}

bool corva_shared_favs_from_disk(void) {
  ensure_loaded();
  return g.favs_from_disk;
}

bool corva_shared_fav_toggle(const char* path) {
  if (!storable(path)) return false;
  bool added = false;
  const int r = change([&]() {
    const int i = find_fav(g.favs, path);
    if (i >= 0) {
      g.favs.erase(g.favs.begin() + i);
      return kSaveFavs;
    }
    if ((int)g.favs.size() >= kCorvaSharedMaxFavs) return 0;
    g.favs.emplace_back(path);
    added = true;
    return kSaveFavs;
  });
  return r == 0 && added;
}

int corva_shared_fav_move(int from, int to) {
  ensure_loaded();
  const int n = (int)g.favs.size();
  if (from == to || from < 0 || from >= n || to < 0 || to >= n) return 0;
  // The index is of the list on screen; another application may have changed the file since.
  const std::string name = g.favs[(size_t)from];
  return change([&]() {
    const int at = find_fav(g.favs, name.c_str());
    if (at < 0) return 0;
    const int last = (int)g.favs.size() - 1;
    const int dest = to > last ? last : to;
    if (dest == at) return 0;
    std::string moving = std::move(g.favs[(size_t)at]);
    g.favs.erase(g.favs.begin() + at);
    g.favs.insert(g.favs.begin() + dest, std::move(moving));
    return kSaveFavs;
  });
}

int corva_shared_fav_remove(int i) {
  ensure_loaded();
  if (i < 0 || i >= (int)g.favs.size()) return 0;
  const std::string name = g.favs[(size_t)i];
  return change([&]() {
    const int at = find_fav(g.favs, name.c_str());
    if (at < 0) return 0;
    g.favs.erase(g.favs.begin() + at);
    return kSaveFavs;
  });
}

int corva_shared_favs_set(const char* const* list, int n) {
  std::vector<std::string> wanted;
  for (int i = 0; list && i < n; ++i)
    if (list[i] && list[i][0]) wanted.emplace_back(list[i]);
  wanted = usable_favs(wanted);
  return change([&]() {
    g.favs = wanted;
    return kSaveFavs;
  });
}

int corva_shared_favs_defaults(void) {
  return change([&]() {
    g.favs = usable_favs(default_favs());
    return kSaveFavs;
  });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Tags
// ---------------------------------------------------------------------------------------------

int corva_shared_tag_of(const char* path) {
  ensure_loaded();
  if (!path || !path[0]) return 0;
  const int i = find_tag(g.tags, path);
  return i >= 0 ? g.tags[(size_t)i].tag : 0;
}

int corva_shared_tag_set(const char* path, int tag) {
  if (tag < 0 || tag > 9 || !storable(path)) return -1;
  return change([&]() {
    const int i = find_tag(g.tags, path);
    if (tag == 0) {
      if (i < 0) return 0;
      g.tags[(size_t)i] = std::move(g.tags.back());
      g.tags.pop_back();
      return kSaveTags;
    }
    if (i >= 0) {
      if (g.tags[(size_t)i].tag == tag) return 0;
      g.tags[(size_t)i].tag = tag;
      return kSaveTags;
    }
    if ((int)g.tags.size() >= kCorvaSharedMaxTags) return -1;
    g.tags.push_back(Tag{path, tag});
    return kSaveTags;
  });
}

int corva_shared_tags_count(void) {
  ensure_loaded();
  return (int)g.tags.size();
}

const char* corva_shared_tag_at(int i, int* tag) {
  ensure_loaded();
  if (i < 0 || i >= (int)g.tags.size()) {
    if (tag) *tag = 0;
    return nullptr;
  }
  if (tag) *tag = g.tags[(size_t)i].tag;
  return g.tags[(size_t)i].path.c_str();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Moves
// ---------------------------------------------------------------------------------------------

bool corva_shared_moved_path(const char* path, const char* old_path, const char* new_path, char* out, int size) {
  if (!out || size <= 0) return false;
  if (!path || !path[0] || !old_path || !old_path[0] || !new_path || !new_path[0]) {
    out[0] = '\0';
    return false;
  }
  size_t n = strlen(old_path);
  while (n > 1 && old_path[n - 1] == '/') --n;
  const std::string old_name(old_path, n);
  const std::string whole(path);
  bool under = whole.size() >= n && strncasecmp(whole.c_str(), old_name.c_str(), n) == 0;
  if (under && whole.compare(0, n, old_name) != 0)
    under = same_place_ignoring_case(whole.substr(0, n).c_str(), old_name.c_str());
  if (under && whole.size() > n && whole[n] != '/' && old_name.back() != '/') under = false;
  if (!under) {
    out[0] = '\0';
    return false;
  }
  std::string mapped(new_path);
  std::string rest = whole.substr(n);
  if (!rest.empty()) {
    const bool new_slash = mapped.back() == '/';
    if (new_slash && rest[0] == '/') rest.erase(0, 1);
    else if (!new_slash && rest[0] != '/') mapped += '/';
    mapped += rest;
  }
  if (!corva_text_copy(out, (size_t)size, mapped.c_str())) {
    out[0] = '\0';
    return false;
  }
  return true;
}

int corva_shared_relocate(const char* old_path, const char* new_path) {
  if (!old_path || !old_path[0] || !new_path || !new_path[0]) return 0;
  if (strcmp(old_path, new_path) == 0) return 0;
  // A change of letter case alone is a real rename on a case-sensitive volume; on a case-blind
  // one both names lead to the same file and there is nothing to follow.
  if (strcasecmp(old_path, new_path) == 0 && same_place_ignoring_case(old_path, new_path)) return 0;
  int count = 0;
  if (g_annot_relocate && g_annot_relocate(old_path, new_path)) count = 1;
  int moved = 0;
  const int r = change([&]() {
    int saves = 0;
    char mapped[kCorvaSharedPathBytes];
    for (size_t i = 0; i < g.favs.size(); ++i) {
      if (!corva_shared_moved_path(g.favs[i].c_str(), old_path, new_path, mapped, sizeof mapped)) continue;
      if (!storable(mapped) || find_fav(g.favs, mapped, (int)i) >= 0) continue;
      g.favs[i] = mapped;
      ++moved;
      saves |= kSaveFavs;
    }
    std::vector<bool> followed(g.tags.size(), false);
    for (size_t i = 0; i < g.tags.size(); ++i) {
      if (!corva_shared_moved_path(g.tags[i].path.c_str(), old_path, new_path, mapped, sizeof mapped)) continue;
      if (!storable(mapped)) continue;
      g.tags[i].path = mapped;
      followed[i] = true;
      ++moved;
      saves |= kSaveTags;
    }
    // A tag that came along replaces one the destination had (the move replaced that file), so a
    // path never holds two entries whose clearing would bring the other one back.
    if (saves & kSaveTags) {
      std::vector<bool> drop(g.tags.size(), false);
      for (size_t i = 0; i < g.tags.size(); ++i) {
        if (!followed[i]) continue;
        for (size_t j = 0; j < g.tags.size(); ++j)
          if (j != i && !followed[j] && !drop[j] && same_path(g.tags[j].path.c_str(), g.tags[i].path.c_str()))
            drop[j] = true;
      }
      std::vector<Tag> kept;
      kept.reserve(g.tags.size());
      for (size_t i = 0; i < g.tags.size(); ++i)
        if (!drop[i]) kept.push_back(std::move(g.tags[i]));
      g.tags = std::move(kept);
    }
    return saves;
  });
  return r == 0 ? count + moved : count;
}

void corva_shared_set_annot_relocate(bool (*relocate)(const char* old_path, const char* new_path)) {
  g_annot_relocate = relocate ? relocate : corva_annot_relocate;
}
