// corva_files_rename: a common suffix on the names of a set of files and folders, never replacing
// anything, with favourites, tags, notes and a browser following each rename. Main thread only.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_files_internal.h"
#include "corva_flat.h"
#include "corva_shared.h"
#include "corva_thread.h"

namespace {

// The suffix goes onto the names on disk first, and whatever remembers a path is then brought
// along, one rename at a time. corva_files_append_name works out a new path without touching the
// disk. corva_append_paths renames from the longest path down and, after each success, moves the
// shared records and then calls the callback. With a browser, corva_files_append_ex puts
// keep_browser in the callback's place; it corrects the rows, open folders and stored paths, then
// passes the call on to the caller's own callback. One refresh follows the last rename.
constexpr size_t kStemMax = 300;  // stem and suffix stay under this
constexpr size_t kNameMax = 256;  // the new name stays under this

bool suffix_ok(const char* s) {
  if (!s || !s[0]) return false;
  // Read as unsigned so that UTF-8 bytes of 128 and above pass; as signed chars they would be
  // negative and fail the test below 32.
  for (const unsigned char* p = (const unsigned char*)s; *p; p++)
    if (*p < 32 || strchr("\\/:*?\"<>|", *p)) return false;
  return true;
}

// Rewrites `path` in place when it lies at or under old_path.
bool follow(char* path, size_t size, const char* old_path, const char* new_path) {
  char moved[kCorvaFilesPathBytes];
  // An unset path stays unset, and one whose new text would not fit with its zero byte keeps its
  // old text.
  if (!path[0] || !corva_shared_moved_path(path, old_path, new_path, moved, (int)sizeof moved)) return false;
  if (strlen(moved) >= size) return false;
  memcpy(path, moved, strlen(moved) + 1);
  return true;
}

struct Keep {
  CorvaFiles* files;
  CorvaFilesMovedFn moved;
  void* user;
};

void keep_browser(const char* old_path, const char* new_path, void* data) {
  auto* k = static_cast<Keep*>(data);
  CorvaFiles* f = k->files;
  const char* slash = strrchr(new_path, '/');
  const char* new_name = slash ? slash + 1 : new_path;
  const size_t new_name_len = strlen(new_name);
  for (int i = 0; i < f->count; i++) {
    // The row's texts live in the browser's store: a moved path goes in as a new text. A name
    // left as it was may stay the tail of the old path text; the store keeps what rows use.
    CorvaFilesKept& r = f->rows[i];
    const char* path = corva__files_path(f, r);
    char moved[kCorvaFilesPathBytes];
    if (!path[0] || !corva_shared_moved_path(path, old_path, new_path, moved, (int)sizeof moved)) continue;
    // Settled before any text is added: `path` points into the store, whose block may move as it
    // grows.
    const bool itself = strcasecmp(path, old_path) == 0;
    uint32_t at = 0;
    if (!corva__files_text_add(f, moved, strlen(moved), &at)) continue;
    r.path = at;
    if (itself && new_name_len < (size_t)kCorvaFilesNameBytes && corva__files_text_add(f, new_name, new_name_len, &at))
      r.name = at;
  }
  // Waits until the rows hold their new offsets, since tidying goes by the texts that rows use.
  corva__files_text_check(f);
  for (int i = 0; i < f->open_count; i++) {
    char moved[kCorvaFilesPathBytes];
    if (!corva_shared_moved_path(f->open[i], old_path, new_path, moved, (int)sizeof moved)) continue;
    // Copied before the old string is freed, so running out of memory leaves the old path in
    // place.
    char* copy = strdup(moved);
    if (!copy) continue;
    free(f->open[i]);
    f->open[i] = copy;
  }
  corva_flat_moved(f->flat, old_path, new_path);
  follow(f->remembered, sizeof f->remembered, old_path, new_path);
  follow(f->mark_path, sizeof f->mark_path, old_path, new_path);
  follow(f->chain_path, sizeof f->chain_path, old_path, new_path);
  // Comes last, so the caller's callback finds the browser already corrected.
  if (k->moved) k->moved(old_path, new_path, k->user);
}

}  // namespace

// On false `out` is left as it was. A file takes the suffix before its last dot, a folder at its
// end: with "_x", the file "a.tar.gz" gives "a.tar_x.gz" and the folder "v1.2" gives "v1.2_x".
bool corva_files_append_name(const char* path, bool folder, const char* suffix, char* out, int size) {
  if (!path || !out || size < 1 || !suffix_ok(suffix)) return false;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const char* dot = folder ? nullptr : strrchr(name, '.');
  if (dot == name) dot = nullptr;  // a leading dot starts no extension
  std::string stem(name, dot ? (size_t)(dot - name) : strlen(name));
  stem += suffix;
  if (stem.size() >= kStemMax) return false;
  // Without an extension the suffix ends the name, so trailing dots and spaces are cut: "notes"
  // with "_x. " becomes "notes_x".
  if (!dot) {
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
    if (stem.empty()) return false;
  }
  const std::string new_name = stem + (dot ? dot : "");
  if (new_name.size() >= kNameMax) return false;
  const std::string result = std::string(path, (size_t)(name - path)) + new_name;
  // Equal sizes are refused because the zero byte needs room as well.
  if (result.size() >= (size_t)size) return false;
  memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

int corva_append_paths(const char* const* paths, int n, const char* suffix, int* failed, CorvaFilesMovedFn moved,
                       void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // Set ahead of the checks, so a call refused for an empty suffix reports all n as failed.
  if (failed) *failed = paths && n > 0 ? n : 0;
  if (!paths || n <= 0 || !suffix || !suffix[0]) return 0;
  std::vector<std::string> set;
  for (int i = 0; i < n; i++)
    if (paths[i]) set.emplace_back(paths[i]);
  // Longest first puts a file ahead of the folder that holds it: of "/a/b" and "/a/b/c.wav", c.wav
  // is renamed while "/a/b" is still a valid path, and the folder follows.
  std::stable_sort(set.begin(), set.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  int renamed = 0;
  for (size_t i = 0; i < set.size(); i++) {
    struct stat st {};
    // stat sees through links, so a link to a folder is named as a folder; lstat catches a link
    // whose target is gone, which can still be renamed.
    if (stat(set[i].c_str(), &st) != 0 && lstat(set[i].c_str(), &st) != 0) continue;
    char to[kCorvaFilesPathBytes * 2];
    if (!corva_files_append_name(set[i].c_str(), S_ISDIR(st.st_mode), suffix, to, (int)sizeof to)) continue;
    if (!corva_rename_no_replace(set[i].c_str(), to)) continue;
    renamed++;
    const std::string from = set[i];
    corva_shared_relocate(from.c_str(), to);
    if (moved) moved(from.c_str(), to, user);
    for (size_t k = i + 1; k < set.size(); k++) {
      char next[kCorvaFilesPathBytes * 2];
      if (corva_shared_moved_path(set[k].c_str(), from.c_str(), to, next, (int)sizeof next)) set[k] = next;
    }
  }
  // Null entries count as failures too: of three paths, one null and one whose new name is taken,
  // 1 is returned and `failed` is 2.
  if (failed) *failed = n - renamed;
  return renamed;
}

int corva_files_append_ex(CorvaFiles* f, const char* const* paths, int n, const char* suffix, int* failed,
                          CorvaFilesMovedFn moved, void* user) {
  if (!f) return corva_append_paths(paths, n, suffix, failed, moved, user);
  // Stored before the renames so that keep_browser moves it along with the other paths; otherwise
  // the refresh would look for the selection under its old name.
  if (f->selected >= 0 && f->selected < f->count)
    snprintf(f->remembered, sizeof f->remembered, "%s", corva__files_path(f, f->rows[f->selected]));
  Keep keep{f, moved, user};
  const int renamed = corva_append_paths(paths, n, suffix, failed, keep_browser, &keep);
  if (renamed > 0 && f->root[0]) corva_files_refresh(f);
  return renamed;
}

int corva_files_append(CorvaFiles* f, const char* const* paths, int n, const char* suffix, int* failed) {
  return corva_files_append_ex(f, paths, n, suffix, failed, nullptr, nullptr);
}
