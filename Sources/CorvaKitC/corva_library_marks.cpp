// corva_library_marks: the loop marks and bar offsets of every file the user ever marked, kept in
// memory by path and stored as two small text files ("marks.ini" and "bars.ini" beside it) that
// are read at creation and written whole after every change. Main thread only; owns the two
// record arrays of the library.
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_file_io.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"

namespace {

constexpr int kFirstRecords = 64;
constexpr int kLineBytes = 800;
constexpr float kMinSpan = 0.002f;
constexpr float kLastStart = 0.998f;
constexpr const char* kMarksTail = "marks.ini";
constexpr size_t kMarksTailLen = 9;
constexpr mode_t kFileMode = 0644;

// Room for one more record in a growing array: 64 first, then doubling. False leaves it as it was.
template <typename T>
bool room_for_one(T** array, int count, int* cap) {
  if (count < *cap) return true;
  int want = *cap > 0 ? *cap * 2 : kFirstRecords;
  T* grown = static_cast<T*>(realloc(*array, sizeof(T) * (size_t)want));
  if (!grown) return false;
  *array = grown;
  *cap = want;
  return true;
}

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

// Reads the file line by line into fn(numbers, path); false from fn stops the reading. A line
// longer than the buffer is skipped whole, so its tail is never read as a line of its own.
template <typename Fn>
void read_lines(const char* file, Fn fn) {
  FILE* f = fopen(file, "r");
  if (!f) return;
  char line[kLineBytes];
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    if (n == sizeof line - 1 && line[n - 1] != '\n' && !feof(f)) {
      int ch;
      while ((ch = fgetc(f)) != EOF && ch != '\n') {
      }
      continue;
    }
    char* numbers = nullptr;
    char* path = nullptr;
    if (!split_line(line, &numbers, &path)) continue;
    if (!fn(numbers, path)) break;
  }
  fclose(f);
}

// Replaces the file with the text: written beside it and renamed over it, so a full disk or a
// crash mid-write never leaves a cut marks file behind. Nothing is reported on failure.
void write_whole(const char* file, const std::string& text) {
  char tmp[1100];
  if (!corva_text_printf(tmp, sizeof tmp, "%s.tmp", file)) return;
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return;
  bool ok = corva_write_all(fd, text.data(), text.size());
  if (close(fd) != 0) ok = false;
  if (!ok || rename(tmp, file) != 0) unlink(tmp);
}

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
// Loop marks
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

void marks_load(CorvaLibrary* lib) {
  if (!lib) return;
  lib->marks_loaded = 1;
  if (!lib->marks_path[0]) return;
  read_lines(lib->marks_path, [lib](char* numbers, char* path) {
    float a = 0, b = 0;
    if (!two_floats(numbers, &a, &b)) return true;
    if (!room_for_one(&lib->marks, lib->mark_count, &lib->mark_cap)) return false;
    CorvaLibraryMark& m = lib->marks[lib->mark_count];
    // A path that does not fit is another file's name once cut: such a line is left out.
    if (!corva_text_copy(m.path, sizeof m.path, path)) return true;
    m.a = a;
    m.b = b;
    ++lib->mark_count;
    return true;
  });
}

void marks_save(const CorvaLibrary* lib) {
  if (!lib || !lib->marks_path[0]) return;
  std::string text;
  char nums[96];
  for (int i = 0; i < lib->mark_count; ++i) {
    corva_text_printf(nums, sizeof nums, "%.6f %.6f\t", (double)lib->marks[i].a, (double)lib->marks[i].b);
    text += nums;
    text += lib->marks[i].path;
    text += '\n';
  }
  write_whole(lib->marks_path, text);
}

void region_to_marks(CorvaLibrary* lib) {
  if (!lib || !lib->player) return;
  region_of_row(lib, corva_library_previewing(lib));
}

void corva_library_set_marks_path(CorvaLibrary* lib, const char* path) {
  if (!lib) return;
  if (!path) path = "";
  if (strcmp(lib->marks_path, path) == 0) return;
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
  for (int i = 0; i < lib->count; ++i) marks_apply(lib, &lib->items[i]);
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

  int m = marks_find(lib, path);
  if (m < 0) {
    if (!room_for_one(&lib->marks, lib->mark_count, &lib->mark_cap)) return;
    m = lib->mark_count++;
    memcpy(lib->marks[m].path, path, sizeof path);
  }
  lib->marks[m].a = a;
  lib->marks[m].b = b;

  int row = find_ref(lib, path);
  if (row >= 0) marks_apply(lib, &lib->items[row]);

  if (lib->player && is_previewed(lib, path)) {
    bool was_in_force = corva_player_region_armed(lib->player);
    corva_player_set_region(lib->player, true, a, b);
    if (!was_in_force && !lib->marker_loop) corva_player_seek(lib->player, corva_player_frac(lib->player));
  }
  marks_save(lib);
  if (row >= 0 && lib->on_marks) lib->on_marks(&lib->items[row], 1, lib->on_marks_user, a, b);
}

void corva_library_clear_marks(CorvaLibrary* lib, const CorvaLibraryItem* item) {
  if (!lib || !item) return;
  char path[kCorvaLibPath];
  memcpy(path, item->path, sizeof path);
  path[sizeof path - 1] = 0;

  int m = marks_find(lib, path);
  if (m >= 0) {
    memmove(&lib->marks[m], &lib->marks[m + 1], sizeof(CorvaLibraryMark) * (size_t)(lib->mark_count - m - 1));
    --lib->mark_count;
  }
  int row = find_ref(lib, path);
  if (row >= 0) marks_apply(lib, &lib->items[row]);
  if (lib->player && is_previewed(lib, path)) corva_player_set_region(lib->player, false, 0.0, 1.0);
  marks_save(lib);
  if (row >= 0 && lib->on_marks) lib->on_marks(&lib->items[row], 0, lib->on_marks_user, 0.0f, 1.0f);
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
// Bar offsets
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
  read_lines(file, [lib](char* numbers, char* path) {
    int beats = 0;
    if (!one_int(numbers, &beats)) return true;
    if (bump_find(lib, path) >= 0) return true;  // the first line of a path wins
    if (!room_for_one(&lib->bumps, lib->bump_count, &lib->bump_cap)) return false;
    CorvaLibraryBump& r = lib->bumps[lib->bump_count];
    if (!corva_text_copy(r.path, sizeof r.path, path)) return true;
    r.beats = beats;
    ++lib->bump_count;
    return true;
  });
}

void bumps_save(const CorvaLibrary* lib) {
  char file[1024];
  if (!bumps_path(lib, file)) return;
  std::string text;
  char num[32];
  for (int i = 0; i < lib->bump_count; ++i) {
    if (lib->bumps[i].beats == 0) continue;
    snprintf(num, sizeof num, "%d\t", lib->bumps[i].beats);
    text += num;
    text += lib->bumps[i].path;
    text += '\n';
  }
  write_whole(file, text);
}

void bump_set(CorvaLibrary* lib, const char* path, int beats) {
  if (!lib) return;
  if (!path) path = "";
  int i = bump_find(lib, path);
  if (i < 0) {
    if (!room_for_one(&lib->bumps, lib->bump_count, &lib->bump_cap)) return;
    CorvaLibraryBump& r = lib->bumps[lib->bump_count];
    if (!corva_text_copy(r.path, sizeof r.path, path)) return;
    i = lib->bump_count++;
  }
  lib->bumps[i].beats = beats;
  bumps_save(lib);
}
