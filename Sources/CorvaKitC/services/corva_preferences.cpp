// corva_preferences: reading corvakit.ini into the table and replacing it under the shared lock
// (see corva_preferences.h). Main thread only. Owns the table, the copy a failed write puts back,
// the folder choice, and while a set runs the lock file's descriptor and the temporary file.
#include "corva_preferences.h"

#include "corva_file_io.h"
#include "corva_shared.h"
#include "corva_store.h"
#include "corva_learn.h"
#include "corva_text.h"
#include "corva_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CorvaPrefEntry {
  char key[kCorvaPrefKeyBytes];
  char value[kCorvaPrefValueBytes];
};

constexpr char kFileName[] = "corvakit.ini";
constexpr char kLockSuffix[] = ".lock";
// A temporary that names no live writer counts as left over once it is this old; a write takes
// milliseconds.
constexpr double kStaleTempSeconds = 60;
// A line is read 4,199 bytes at a time: room for the longest entry (95 + 1 + 4,095) and its CR LF.
constexpr int kLineBytes = 4199;
// What a read takes of the file: room for a full table (256 entries of at most 4,193 bytes with
// their line ends) with as much again for comments and repeated keys.
constexpr size_t kReadBytes = 2 * 1024 * 1024;
constexpr mode_t kFolderMode = 0755;
constexpr size_t kPathBytes = kCorvaPrefDirBytes + 32;

CorvaPrefEntry g_entries[kCorvaPrefMaxEntries];
int g_count = 0;
CorvaPrefEntry g_saved[kCorvaPrefMaxEntries];  // the table before a set, put back when its write fails
int g_saved_count = 0;
bool g_custom_dir = false;
char g_directory[kCorvaPrefDirBytes];

// The folder in use; empty means memory only.
const char* folder() { return g_custom_dir ? g_directory : corva_shared_dir(); }

bool companion(char* out, const char* dir, const char* suffix) {
  return corva_text_printf(out, kPathBytes, "%s/%s%s", dir, kFileName, suffix);
}

int find(const char* key, size_t n) {
  for (int i = 0; i < g_count; ++i)
    if (strlen(g_entries[i].key) == n && memcmp(g_entries[i].key, key, n) == 0) return i;
  return -1;
}

// One line of the file, already cut at its first CR or LF. A repeated key replaces the value of its
// first line, so the entry keeps its first place.
void take_line(const char* line) {
  if (line[0] == '#' || line[0] == ';') return;
  const char* eq = strchr(line, '=');
  if (!eq) return;
  const size_t key_n = (size_t)(eq - line);
  const size_t value_n = strlen(eq + 1);
  if (key_n == 0 || key_n >= (size_t)kCorvaPrefKeyBytes || value_n >= (size_t)kCorvaPrefValueBytes) return;
  int i = find(line, key_n);
  if (i < 0) {
    if (g_count >= kCorvaPrefMaxEntries) return;
    i = g_count++;
    memcpy(g_entries[i].key, line, key_n);
    g_entries[i].key[key_n] = '\0';
  }
  memcpy(g_entries[i].value, eq + 1, value_n + 1);
}

// The first read of a folder removes the temporaries of writers killed before their rename,
// under the file's lock so that no live writer loses its file; while the lock is busy the sweep
// waits for a later read.
char g_swept[kCorvaPrefDirBytes];

void sweep_temporaries(const char* dir) {
  if (strcmp(dir, g_swept) == 0) return;
  struct stat st;
  if (stat(dir, &st) != 0) return;  // no folder yet: nothing was ever written
  char lock[kPathBytes];
  char path[kPathBytes];
  if (!companion(lock, dir, kLockSuffix) || !companion(path, dir, "")) return;
  if (corva_store_sweep_locked(lock, path, kStaleTempSeconds) >= 0)
    corva_text_copy(g_swept, sizeof g_swept, dir);
}

// Empties the table and fills it from the file; with no folder the table is all there is. The file
// is read through the kit's bounded regular-file reader: a pipe or device named like it must not
// stall every get, and a huge file costs no more than its first kReadBytes, of which only whole
// lines count (a line cut at the bound would be a cut value).
void reread(const char* dir) {
  if (!dir[0]) return;
  sweep_temporaries(dir);
  g_count = 0;
  char path[kPathBytes];
  if (!companion(path, dir, "")) return;
  std::string text;
  if (!corva_read_head(path, kReadBytes + 1, &text)) return;
  if (text.size() > kReadBytes) {
    const size_t last = text.rfind('\n', kReadBytes - 1);
    text.resize(last == std::string::npos ? 0 : last + 1);
  }
  char line[kLineBytes + 1];
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // The rest of an overlong line is dropped with it: read as lines of their own, pieces of a long
    // value would turn into entries nobody wrote.
    const size_t n = std::min(end - at, (size_t)kLineBytes);
    memcpy(line, text.data() + at, n);
    line[n] = '\0';
    line[strcspn(line, "\r")] = '\0';
    if (n > 0) take_line(line);
    at = end + 1;
  }
}

// The lock file held through the family store's lock (about 2 s of tries), released with the record.
bool take_lock(const char* dir, CorvaStoreLock* hold) {
  char path[kPathBytes];
  return companion(path, dir, kLockSuffix) && corva_store_lock(path, hold);
}

// The table replaced whole through the family store (unique temporary file, sync, rename), so a
// reader never sees half of it.
bool write_table(const char* dir) {
  char path[kPathBytes];
  if (!companion(path, dir, "")) return false;
  std::string text;
  for (int i = 0; i < g_count; ++i) {
    text += g_entries[i].key;
    text += '=';
    text += g_entries[i].value;
    text += '\n';
  }
  return corva_store_write(path, text, nullptr);
}

bool has_line_break(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// A key that would be written but never read back (a comment marker first, an "=" inside) is
// refused like any other unusable key.
bool usable_key(const char* key) {
  return key && key[0] && key[0] != '#' && key[0] != ';' && !strchr(key, '=') && !has_line_break(key) &&
         strlen(key) < (size_t)kCorvaPrefKeyBytes;
}

bool usable_value(const char* value) {
  return value && !has_line_break(value) && strlen(value) < (size_t)kCorvaPrefValueBytes;
}

void save_table() {
  g_saved_count = g_count;
  memcpy(g_saved, g_entries, sizeof(CorvaPrefEntry) * (size_t)g_count);
}

void restore_table() {
  g_count = g_saved_count;
  memcpy(g_entries, g_saved, sizeof(CorvaPrefEntry) * (size_t)g_count);
}

bool store(const char* key, const char* value, bool only_newer) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!usable_key(key) || !usable_value(value)) return false;
  char dir[kCorvaPrefDirBytes];
  if (!corva_text_copy(dir, sizeof dir, folder())) return false;
  CorvaStoreLock lock;
  if (dir[0]) {
    corva_make_folders(dir, kFolderMode);  // a fresh account without ~/.config still gets its file
    if (!take_lock(dir, &lock)) return false;
  }
  reread(dir);
  save_table();
  const size_t key_n = strlen(key);
  int i = find(key, key_n);
  if (i >= 0 && only_newer && corva_version_cmp(g_entries[i].value, value) >= 0) return true;
  if (i < 0) {
    if (g_count >= kCorvaPrefMaxEntries) return false;
    i = g_count++;
    memcpy(g_entries[i].key, key, key_n + 1);
  }
  memcpy(g_entries[i].value, value, strlen(value) + 1);
  if (!dir[0]) return true;
  if (!write_table(dir)) {
    restore_table();
    return false;
  }
  return true;
}

}  // namespace

void corva_preferences_get(const char* key, const char* fallback, char* out, int size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!out || size < 1) return;
  reread(folder());
  const char* value = fallback ? fallback : "";
  if (key) {
    const int i = find(key, strlen(key));
    if (i >= 0) value = g_entries[i].value;
  }
  corva_text_cut(out, (size_t)size, value);
}

bool corva_preferences_set(const char* key, const char* value) { return store(key, value, false); }

bool corva_preferences_stamp_version(const char* key, const char* version) { return store(key, version, true); }

bool corva_preferences_bool(const char* key, bool fallback) {
  char value[8];
  corva_preferences_get(key, "", value, sizeof value);
  if (strcmp(value, "1") == 0 || strcmp(value, "true") == 0) return true;
  if (strcmp(value, "0") == 0 || strcmp(value, "false") == 0) return false;
  return fallback;
}

bool corva_preferences_set_bool(const char* key, bool flag) { return store(key, flag ? "1" : "0", false); }

int corva_preferences_set_dir(const char* dir) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (dir) {
    char chosen[kCorvaPrefDirBytes];
    if (!corva_text_copy(chosen, sizeof chosen, dir)) return -1;
    memcpy(g_directory, chosen, sizeof chosen);
    g_custom_dir = true;
  } else {
    g_directory[0] = '\0';
    g_custom_dir = false;
  }
  g_count = 0;
  return (int)strlen(folder());
}
