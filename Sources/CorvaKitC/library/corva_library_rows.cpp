// corva_library_rows: how the library's rows come to be (single loads, folder scans, demo and cloud
// rows), their newest-first order and palette colours, the selection, and the preview of one row
// through the attached player. Main thread only; decoding is queued for the worker and its results
// come back through the tick.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"

namespace {

// The first grow() allocates this many rows and later ones double it, so row 257 brings the
// capacity to 512.
constexpr int kFirstRows = 256;
// The listed folder is depth 0 and a deep scan descends while the depth is below 4, so files up to
// four folders further down are found. stat() follows links, so this limit also bounds a link that
// points back up the tree.
constexpr int kMaxDepth = 4;
// A joined path that does not fit here is skipped by scan_dir. The shorter limit of a row,
// kCorvaLibPath, is tested separately.
constexpr int kScanPathBytes = 1024;
constexpr int kLabelBytes = 40;  // 39 characters and the terminator

// The sound types: corva_library_load_file accepts nothing else, and a scanned file of another
// type is marked as not to be decoded. They are compared without regard to case.
constexpr const char* kAudioExt[] = {"wav", "aif", "aiff", "flac", "mp3", "m4a",
                                     "aac", "ogg", "opus", "wma", "caf"};
// Files of these types are listed by a folder scan but get no_decode, so they are neither queued
// nor previewed.
constexpr const char* kOtherExt[] = {"pfp", "json", "png", "jpg", "mp4", "mov", "mid"};

// Red, green and blue bytes. Entry 1 doubles as the colour for empty text, so reordering the table
// changes that case too.
constexpr uint8_t kPalette[6][3] = {{0x2E, 0xC7, 0xB8}, {0x8C, 0x2E, 0xBF}, {0xCC, 0x40, 0x73},
                                    {0xD9, 0x80, 0x2E}, {0x80, 0xBF, 0x4D}, {0x4D, 0xA6, 0xD9}};
// The standard start value and prime of 32-bit FNV-1a. Changing either would give existing paths
// other colours.
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

// The host may claim rows through an optional callback; without one no row is claimed. Claimed
// rows are kept out of decoding and preview.
bool claimed(const CorvaLibrary* lib, const CorvaLibraryItem* row) {
  return lib->card_is && lib->card_is(row, lib->card_user);
}

// The rows moved or went: map[i] is row i's new index or -1. The selection, swipe and menu rows
// and the shown order follow, so no index ever points past the rows or at another row.
void remap(CorvaLibrary* lib, const std::vector<int>& map) {
  // An index outside the map, -1 included, becomes -1, so the callers below need no checks of
  // their own.
  auto follow = [&](int i) { return i >= 0 && i < (int)map.size() ? map[(size_t)i] : -1; };
  // A dropped selection keeps its path in the view, so a rescan that lists the file again
  // selects it again.
  lib->selected = follow(lib->selected);
  lib->swipe_row = follow(lib->swipe_row);
  lib->menu_row = follow(lib->menu_row);
  // The order is packed in place, which works because kept never runs ahead of i. With order {2,
  // 0, 1} and map {0, -1, 1} it becomes {1, 0} and shown drops to 2.
  int kept = 0;
  for (int i = 0; i < lib->shown; ++i) {
    int to = follow(lib->order[i]);
    if (to >= 0) lib->order[kept++] = to;
  }
  lib->shown = kept;
  lib->dirty = 1;
}

// The name after the last "/".
const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  // A path without a slash comes back as the same pointer; corva_library_load_file compares the
  // pointers to recognise a bare name.
  return slash ? slash + 1 : path;
}

// The title: the name without its last extension; a name whose only "." comes first keeps it.
void title_of(const char* name, char* out, size_t capacity) {
  // Only the last dot counts: "take.01.wav" becomes "take.01", while ".wav" stays whole.
  const char* dot = strrchr(name, '.');
  size_t n = (dot && dot != name) ? (size_t)(dot - name) : strlen(name);
  // The limit is one less than the capacity so that the terminator written below still has a
  // place.
  n = corva_text_fit(name, n, capacity - 1);
  memcpy(out, name, n);
  out[n] = 0;
}

// A new row for a file whose status is known; null when the rows cannot grow.
CorvaLibraryItem* add_file_row(CorvaLibrary* lib, const char* path, const char* name, const struct stat& st,
                               const char* label, const char* kind, bool audio) {
  // The row is built in the slot just past the last one and belongs to the list only when count
  // rises at the end, so a failure on the way leaves the list as it was.
  if (!grow(lib, lib->count + 1)) return nullptr;
  CorvaLibraryItem* row = &lib->items[lib->count];
  memset(row, 0, sizeof *row);
  // The path must fit whole because find_ref uses it as the row's key. The label, kind and title
  // are for display and may be cut.
  if (!corva_text_copy(row->path, sizeof row->path, path)) return nullptr;
  row->source = 1;
  corva_text_cut(row->folder, sizeof row->folder, label);
  corva_text_cut(row->kind, sizeof row->kind, kind);
  title_of(name, row->title, sizeof row->title);
  // Seconds and nanoseconds are joined into milliseconds: 2 s and 500000000 ns give 2500.
  row->time_ms = (double)st.st_mtim.tv_sec * 1000.0 + (double)st.st_mtim.tv_nsec / 1e6;
  row->size = (int64_t)st.st_size;
  palette_of(row->path, row->colour);
  marks_apply(lib, row);
  if (!audio) row->no_decode = 1;
  ++lib->count;
  // local_count covers every row of source 1, demo rows included; drop_source and remove_item must
  // keep it in step.
  ++lib->local_count;
  return row;
}

// Appends rows in whatever order the directory yields them, so the caller has to sort afterwards.
// One directory handle stays open per level, at most five at once. A folder that cannot be opened
// adds nothing and reports nothing.
void scan_dir(CorvaLibrary* lib, const char* dir, const char* label, bool deep, int depth) {
  DIR* d = opendir(dir);
  if (!d) return;
  char path[kScanPathBytes];
  while (struct dirent* e = readdir(d)) {
    // Besides hidden files this skips "." and "..", which would otherwise send a deep scan into
    // the same folder or its parent.
    if (e->d_name[0] == '.') continue;
    if (!corva_text_printf(path, sizeof path, "%s/%s", dir, e->d_name)) continue;
    struct stat st;
    // A link is judged by what it points to; one whose target is gone fails here and is skipped.
    if (stat(path, &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      char kind[40];
      bool audio = false;
      if (!wanted_ext(e->d_name, kind, &audio)) continue;
      // Without this test add_file_row would return null for the long path, and the break below
      // would end the whole folder's scan for the sake of one file.
      if ((int)strlen(path) >= kCorvaLibPath) continue;  // a path a row cannot hold is left out
      // Null now means that the rows could not grow. The break, rather than a return, lets
      // closedir() run.
      if (!add_file_row(lib, path, e->d_name, st, label, kind, audio)) break;
    } else if (S_ISDIR(st.st_mode) && deep && depth < kMaxDepth) {
      // Files below the listed folder are labelled with the name of the folder that directly holds
      // them, not with the listed one's.
      char sub[kLabelBytes];
      corva_text_cut(sub, sizeof sub, e->d_name);
      scan_dir(lib, path, sub, true, depth + 1);
    }
  }
  closedir(d);
}

}  // namespace

// Sorts a list of indices, then moves the rows and hands remap the inverse list. Times {10, 30,
// 20} give idx {1, 2, 0} and map {2, 0, 1}. Equal times fall back on the title without regard to
// case, and equal titles keep their order.
void sort_newest(CorvaLibrary* lib) {
  std::vector<int> idx((size_t)lib->count);
  for (int i = 0; i < lib->count; ++i) idx[(size_t)i] = i;
  const CorvaLibraryItem* items = lib->items;
  std::stable_sort(idx.begin(), idx.end(), [items](int x, int y) {
    if (items[x].time_ms != items[y].time_ms) return items[x].time_ms > items[y].time_ms;
    return strcasecmp(items[x].title, items[y].title) < 0;
  });
  // Rows are taken from a copy because writing in place would overwrite rows not yet moved. A row
  // pointer held from before the sort may point at a different row afterwards.
  std::vector<CorvaLibraryItem> copy(items, items + lib->count);
  std::vector<int> map((size_t)lib->count);
  for (int to = 0; to < lib->count; ++to) {
    int from = idx[(size_t)to];
    lib->items[to] = copy[(size_t)from];
    map[(size_t)from] = to;
  }
  remap(lib, map);
}

namespace {

// A claimed row is marked no_decode so that later rescans pass it over while it stays in the list.
// scan_total rises with each queued row, since corva_library_working measures its progress against
// it.
void queue_row_decode(CorvaLibrary* lib, CorvaLibraryItem* row, bool front) {
  if (claimed(lib, row)) {
    row->no_decode = 1;
    return;
  }
  enqueue(lib, 0, row, front);
  ++lib->scan_total;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Row list
// ---------------------------------------------------------------------------------------------

int find_ref(const CorvaLibrary* lib, const char* path) {
  // Paths are compared byte for byte, so two spellings of one file are two different rows. Demo
  // keys and cloud record names are looked up in the same way.
  if (!lib || !path) return -1;
  for (int i = 0; i < lib->count; ++i)
    if (strcmp(lib->items[i].path, path) == 0) return i;
  return -1;
}

// An index out of range clears the remembered path as well. This differs from remap, which drops
// the index but keeps the path for the next rescan.
void select_item(CorvaLibrary* lib, int index) {
  if (!lib) return;
  if (index < 0 || index >= lib->count) {
    lib->selected = -1;
    lib->view.selected_path[0] = 0;
    return;
  }
  lib->selected = index;
  // The whole buffer is copied, so the path arrays of the view and of the row must keep matching
  // sizes.
  memcpy(lib->view.selected_path, lib->items[index].path, sizeof lib->view.selected_path);
}

// The shown order needs a slot for each row, so both arrays grow together. The rows may move in
// memory, so take row pointers after this call, not before.
bool grow(CorvaLibrary* lib, int want) {
  if (want <= lib->cap) return true;
  int cap = lib->cap > 0 ? lib->cap : kFirstRows;
  while (cap < want) cap *= 2;
  // realloc() moves rows as plain bytes, so CorvaLibraryItem must not gain members that need a
  // copy constructor.
  auto* items = static_cast<CorvaLibraryItem*>(realloc(lib->items, sizeof(CorvaLibraryItem) * (size_t)cap));
  if (!items) return false;
  lib->items = items;
  auto* order = static_cast<int32_t*>(realloc(lib->order, sizeof(int32_t) * (size_t)cap));
  if (!order) return false;  // `items` is larger now, which is harmless; `cap` still tells the truth
  lib->order = order;
  lib->cap = cap;
  return true;
}

// Removes the rows of one source, 1 for local and 0 for cloud, packing the rest forward in their
// old order. Demo rows stay even though their source is 1.
void drop_source(CorvaLibrary* lib, int source) {
  std::vector<int> map((size_t)lib->count, -1);
  int kept = 0, demos = 0;
  for (int i = 0; i < lib->count; ++i) {
    const CorvaLibraryItem& row = lib->items[i];
    bool keep = row.source != source || row.is_demo;
    if (!keep) continue;
    // The demo rows are all that remains of source 1, so their number becomes the new local_count.
    if (source == 1 && row.is_demo) ++demos;
    if (kept != i) lib->items[kept] = row;
    map[(size_t)i] = kept++;
  }
  lib->count = kept;
  if (source == 1)
    lib->local_count = demos;
  else
    lib->cloud_count = 0;
  remap(lib, map);
}

void remove_item(CorvaLibrary* lib, int index) {
  if (!lib || index < 0 || index >= lib->count) return;
  if (lib->items[index].source == 0) {
    if (lib->cloud_count > 0) --lib->cloud_count;
  } else if (lib->local_count > 0) {
    --lib->local_count;
  }
  // For the last row the length comes to zero and nothing moves.
  memmove(&lib->items[index], &lib->items[index + 1], sizeof(CorvaLibraryItem) * (size_t)(lib->count - index - 1));
  // The map is sized by the old count, since remap looks up indices from before the removal.
  // Removing row 1 of 4 gives {0, -1, 1, 2}.
  std::vector<int> map((size_t)lib->count);
  for (int i = 0; i < lib->count; ++i) map[(size_t)i] = i < index ? i : (i == index ? -1 : i - 1);
  --lib->count;
  remap(lib, map);
}

// Both outputs are optional and are reset first, so they are defined after a false return too.
// "Take.Mp3" gives kind "MP3" and audio true; "notes.json" gives "JSON" and false.
bool wanted_ext(const char* name, char kind[40], bool* audio) {
  if (kind) kind[0] = 0;
  if (audio) *audio = false;
  if (!name) return false;
  const char* dot = strrchr(name, '.');
  if (!dot) return false;
  const char* ext = dot + 1;
  bool is_audio = false, listed = false;
  for (const char* e : kAudioExt)
    if (strcasecmp(ext, e) == 0) listed = is_audio = true;
  for (const char* e : kOtherExt)
    if (strcasecmp(ext, e) == 0) listed = true;
  if (!listed) return false;
  if (kind) {
    size_t n = 0;
    for (; ext[n] && n < 39; ++n) kind[n] = (char)((ext[n] >= 'a' && ext[n] <= 'z') ? ext[n] - 32 : ext[n]);
    kind[n] = 0;
  }
  if (audio) *audio = is_audio;
  return true;
}

// The FNV-1a hash of the text modulo 6 picks the colour, so a path keeps its colour across scans.
// The text "a" hashes to 0xE40C292C, which leaves 4, and so gets about 0.50, 0.75, 0.30.
void palette_of(const char* text, float rgba[4]) {
  if (!rgba) return;
  if (!text) text = "";
  int index = 1;
  if (text[0]) {
    uint32_t h = kFnvBasis;
    // Read as unsigned because plain char may be signed, and bytes above 127 would then hash
    // differently from one platform to another.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
      h ^= *p;
      h *= kFnvPrime;
    }
    index = (int)(h % 6u);
  }
  for (int c = 0; c < 3; ++c) rgba[c] = (float)kPalette[index][c] / 255.0f;
  rgba[3] = 1.0f;
}

void corva_library_colour_for(const char* path, float rgba[4]) { palette_of(path, rgba); }

// ---------------------------------------------------------------------------------------------
// Folders, demo and cloud rows
// ---------------------------------------------------------------------------------------------

int corva_library_add_folder(CorvaLibrary* lib, const char* path, bool deep) {
  // Returns the number of folders after the call, so a refused path shows as an unchanged number.
  // Nothing is scanned here; the folder's files appear with the next corva_library_rescan_local.
  if (!lib) return 0;
  if (!path || !path[0] || lib->folder_count >= kCorvaLibFolders) return lib->folder_count;
  char* slot = lib->folders[lib->folder_count];
  if (!corva_text_copy(slot, sizeof lib->folders[0], path)) return lib->folder_count;
  lib->folder_deep[lib->folder_count] = deep ? 1 : 0;
  return ++lib->folder_count;
}

// The local rows are rebuilt from nothing: dropped, scanned, sorted, then queued for decoding. The
// selection survives by its path, because its index is lost with the old rows.
void corva_library_rescan_local(CorvaLibrary* lib) {
  if (!lib) return;
  drop_source(lib, 1);
  for (int f = 0; f < lib->folder_count; ++f) {
    char dir[sizeof lib->folders[0]];
    memcpy(dir, lib->folders[f], sizeof dir);
    // Trailing slashes would double up in the joined paths and leave the label empty.
    // "/music/takes//" becomes "/music/takes" with the label "takes", and n > 1 keeps a lone "/"
    // intact.
    size_t n = strlen(dir);
    while (n > 1 && dir[n - 1] == '/') dir[--n] = 0;
    const char* slash = strrchr(dir, '/');
    const char* label = (slash && slash[1]) ? slash + 1 : dir;
    char cut[kLabelBytes];
    corva_text_cut(cut, sizeof cut, label);
    scan_dir(lib, dir, cut, lib->folder_deep[f] != 0, 0);
  }
  // Sorting has to come before the loop below, so that rows are queued newest first and from their
  // final places.
  sort_newest(lib);
  if (lib->selected < 0 && lib->view.selected_path[0]) lib->selected = find_ref(lib, lib->view.selected_path);
  // The counts restart so that the progress shown covers this round of decoding alone.
  lib->scan_total = 0;
  lib->scan_done = 0;
  for (int i = 0; i < lib->count; ++i) {
    CorvaLibraryItem* row = &lib->items[i];
    if (row->source != 1 || row->decoded || row->no_decode) continue;
    queue_row_decode(lib, row, false);
  }
  lib->dirty = 1;
}

// The title is the demo's identity: a second call with the same title returns the existing row and
// ignores the other arguments. The pointer returned holds only until the rows grow, move or are
// sorted.
CorvaLibraryItem* corva_library_add_demo(CorvaLibrary* lib, const char* title, const char* folder, const char* kind,
                                         const char* audio_path, int64_t size, double time_ms) {
  if (!lib || !title || !title[0]) return nullptr;
  char key[kCorvaLibPath];
  if (!corva_text_printf(key, sizeof key, "demo:%s", title)) return nullptr;
  int at = find_ref(lib, key);
  if (at >= 0) return &lib->items[at];
  if (!grow(lib, lib->count + 1)) return nullptr;
  CorvaLibraryItem* row = &lib->items[lib->count];
  memset(row, 0, sizeof *row);
  if (audio_path && !corva_text_copy(row->audio_path, sizeof row->audio_path, audio_path)) return nullptr;
  memcpy(row->path, key, sizeof key);
  row->source = 1;
  // This flag is what carries the row through drop_source when the local folders are rescanned.
  row->is_demo = 1;
  corva_text_cut(row->title, sizeof row->title, title);
  corva_text_cut(row->folder, sizeof row->folder, folder ? folder : "demo");
  corva_text_cut(row->kind, sizeof row->kind, kind ? kind : "wav");
  row->size = size;
  row->time_ms = time_ms;
  palette_of(row->path, row->colour);
  marks_apply(lib, row);
  ++lib->count;
  ++lib->local_count;
  // A demo without a sound file, or one the host claims, is listed but marked no_decode, so a
  // preview request on it does nothing.
  if (row->audio_path[0] && !claimed(lib, row)) {
    enqueue(lib, 0, row, true);
    ++lib->scan_total;
  } else {
    row->no_decode = 1;
  }
  lib->dirty = 1;
  return row;
}

void corva_library_set_demo(CorvaLibrary* lib, bool on) {
  if (lib) lib->demo = on ? 1 : 0;
}

bool corva_library_demo(const CorvaLibrary* lib) { return lib && lib->demo; }

// Replaces all cloud rows; a null or empty list simply clears them. Room for the full count is
// made once, so row pointers stay put during the loop. The new rows go after the existing ones
// without a sort.
void corva_library_set_cloud(CorvaLibrary* lib, const CorvaCloudItem* items, int count) {
  if (!lib) return;
  drop_source(lib, 0);
  if (!items || count < 1 || !grow(lib, lib->count + count)) return;
  for (int i = 0; i < count; ++i) {
    const CorvaCloudItem& c = items[i];
    CorvaLibraryItem* row = &lib->items[lib->count];
    memset(row, 0, sizeof *row);
    // count has not risen yet, so the next item reuses this slot. Three items with one record name
    // too long give two rows.
    if (!corva_text_copy(row->path, sizeof row->path, c.record_name)) continue;
    corva_text_copy(row->remote, sizeof row->remote, c.download_url);
    row->source = 0;
    corva_text_cut(row->folder, sizeof row->folder, c.zone);
    corva_text_cut(row->kind, sizeof row->kind, c.record_type);
    corva_text_cut(row->title, sizeof row->title, c.display_name);
    row->time_ms = c.modified_ms;
    row->size = c.asset_bytes;
    row->cloud_shared = c.shared ? 1 : 0;
    palette_of(row->path, row->colour);
    marks_apply(lib, row);
    ++lib->count;
    ++lib->cloud_count;
  }
  lib->dirty = 1;
}

void corva_library_clear_cloud(CorvaLibrary* lib) {
  if (lib) drop_source(lib, 0);
}

// ---------------------------------------------------------------------------------------------
// Loading and preview
// ---------------------------------------------------------------------------------------------

bool corva_library_load_file(CorvaLibrary* lib, const char* path, bool play) {
  // A file already listed is reused instead of added twice. It is then selected and, unless it
  // already holds the preview, sent to the player.
  if (!lib || !path || !path[0]) return false;
  const char* name = base_name(path);
  char kind[40];
  bool audio = false;
  if (!wanted_ext(name, kind, &audio) || !audio) return false;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;

  int at = find_ref(lib, path);
  if (at < 0) {
    // The folder label is the parent folder's name; empty for a bare name.
    char parent[kLabelBytes] = "";
    if (name != path) {
      // For "/a/b/take.wav" end is the slash before "take.wav" and start walks back to "b". For
      // "/take.wav" both stay on the first slash and the label is empty.
      const char* end = name - 1;  // the "/" before the name
      const char* start = end;
      while (start > path && start[-1] != '/') --start;
      size_t n = corva_text_fit(start, (size_t)(end - start), sizeof parent - 1);
      memcpy(parent, start, n);
      parent[n] = 0;
    }
    CorvaLibraryItem* row = add_file_row(lib, path, name, st, parent, kind, true);
    if (!row) return false;
    at = lib->count - 1;
    queue_row_decode(lib, row, true);
    lib->dirty = 1;
  }
  select_item(lib, at);
  CorvaLibraryItem* row = &lib->items[at];
  if (strcmp(row->path, lib->preview_path) != 0) {
    corva_library_preview(lib, row);
    // Set after the call because corva_library_preview turns autoplay on by itself.
    lib->autoplay = play ? 1 : 0;
  } else if (!play) {
    if (lib->player) {
      corva_player_pause(lib->player);
      corva_player_seek(lib->player, 0.0);
    }
    lib->autoplay = 0;
  }
  return true;
}

// Works as a toggle: a new path replaces the preview and starts loading, while the path already
// held switches between play and pause. Cloud, claimed and undecodable rows are ignored.
void corva_library_preview(CorvaLibrary* lib, CorvaLibraryItem* item) {
  if (!lib || !item || !lib->player) return;
  if (item->source == 0 || item->no_decode || claimed(lib, item)) return;
  if (strcmp(item->path, lib->preview_path) != 0) {
    corva_player_stop(lib->player);
    // The path is stored before the decode has finished, so a second press on the same row counts
    // as a toggle and does not start another load.
    memcpy(lib->preview_path, item->path, sizeof lib->preview_path);
    lib->loading = 1;
    lib->autoplay = 1;
    // Makes the strip place its window around the play head again. Clearing overview_ready below
    // keeps the last take's waveform from being drawn for this one.
    lib->zoom_centre = 1;
    lib->overview_ready = 0;
    corva_hask_reset(&lib->trail);
    enqueue(lib, 1, item, true);
    return;
  }
  if (lib->loading) {
    // There is nothing to pause yet, so a press during loading flips autoplay instead.
    lib->autoplay = lib->autoplay ? 0 : 1;
  } else if (corva_player_playing(lib->player)) {
    corva_player_pause(lib->player);
  } else {
    corva_player_play(lib->player);
  }
}

void corva_library_stop_preview(CorvaLibrary* lib) {
  if (!lib) return;
  if (lib->player) corva_player_stop(lib->player);
  // With the path cleared, the next preview of the same row loads it anew rather than toggling it.
  lib->preview_path[0] = 0;
  lib->loading = 0;
  corva_hask_reset(&lib->trail);
}

// A saved loop or a loading take is reported ahead of the scan. A progress of -1 means that no
// measure is available.
bool corva_library_working(const CorvaLibrary* lib, char* text, int capacity, float* progress) {
  if (progress) *progress = -1.0f;
  if (text && capacity > 0) text[0] = 0;
  if (!lib) return false;
  size_t cap = capacity > 0 ? (size_t)capacity : 0;
  if (lib->loop_job || lib->loading) {
    if (text && cap) corva_text_cut(text, cap, lib->loop_job ? "SAVING LOOP..." : "READING THE TAKE...");
    return true;
  }
  if (lib->scan_done < lib->scan_total) {
    // Names the row being read, hence the +1: with 3 of 10 done it shows "READING 4 / 10" and a
    // progress of 0.3. The test above also keeps the division from meeting a total of zero.
    if (text && cap) corva_text_printf(text, cap, "READING %d / %d", lib->scan_done + 1, lib->scan_total);
    if (progress) *progress = (float)lib->scan_done / (float)lib->scan_total;
    return true;
  }
  return false;
}
