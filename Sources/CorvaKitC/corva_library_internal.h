// corva_library_internal: the steps the library's source files share. Not for callers outside
// the library. Main thread unless a comment says otherwise.
#pragma once

#include "corva_library.h"

struct CorvaEvent;

// --- rows (corva_library_rows.cpp) ---
// The first row whose path equals the text exactly, or -1.
int find_ref(const CorvaLibrary* lib, const char* path);
// selected = index; view.selected_path = that row's path ("" for -1).
void select_item(CorvaLibrary* lib, int index);
// Room for `want` rows (256 first, doubling); false leaves the list as it was.
bool grow(CorvaLibrary* lib, int want);
// Drops the rows of one source (0 cloud, 1 local), keeping demo rows; sets dirty.
void drop_source(CorvaLibrary* lib, int source);
// Whether a file name is listed; its kind (upper-case extension, 40 bytes) and whether it is audio.
bool wanted_ext(const char* name, char kind[40], bool* audio);
void palette_of(const char* text, float rgba[4]);
// Removes row `index` keeping the order; the selection, swipe and menu rows follow; sets dirty.
void remove_item(CorvaLibrary* lib, int index);

// --- titles (corva_library_style.cpp) ---
// Draws the text left-aligned in the pixel font at size 1, fitted into `width` points: cut to
// 127 bytes, then shortened to a start and one dot ("RECORDI."), down to its first character.
void fit_pix(CorvaDraw* draw, const char* text, float x, float y, float width, const float* colour);
// A title fitted into `width`: through the text renderer (face 3) when there is one, else the
// pixel-font fit at (x, y + 3).
void title_text(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float x, float y, float width, float size,
                const float* colour);

// --- marks and bar offsets (corva_library_marks.cpp) ---
int marks_find(const CorvaLibrary* lib, const char* path);
void marks_apply(const CorvaLibrary* lib, CorvaLibraryItem* row);
void marks_load(CorvaLibrary* lib);
void marks_save(const CorvaLibrary* lib);
int bump_find(const CorvaLibrary* lib, const char* path);
void bump_set(CorvaLibrary* lib, const char* path, int beats);
void bumps_load(CorvaLibrary* lib);
void bumps_save(const CorvaLibrary* lib);
bool bumps_path(const CorvaLibrary* lib, char out[1024]);
// The player's region back to the previewed row's marks (in force when marked, else 0..1).
void region_to_marks(CorvaLibrary* lib);

// --- decode worker (corva_library_worker.cpp) ---
// Queues a decode of the row's file (its audio_path when set, else its path); 0 row, 1 preview.
void enqueue(CorvaLibrary* lib, int kind, const CorvaLibraryItem* row, bool front);
// Starts the worker (worker_started tells); stops and joins it.
void worker_start(CorvaLibrary* lib);
void worker_stop(CorvaLibrary* lib);

// --- bars mode and sections (corva_library_bars.cpp) ---
// The player's current buffer, else its pending one, when it holds samples, frames, channels and
// a positive rate; else null.
const CorvaAudio* player_sound(const CorvaLibrary* lib);
int sec_now(const CorvaLibrary* lib);
void bars_env_build(CorvaLibrary* lib, double step);
bool bars_geo(const CorvaLibrary* lib, CorvaLibraryBarGeo* geo);
int blk_at(const CorvaLibraryBarGeo* geo, double t);
double blk_s(const CorvaLibraryBarGeo* geo, int index);
double blk_e(const CorvaLibraryBarGeo* geo, int index);
void bars_loop(CorvaLibrary* lib);
bool bars_drag_info(const CorvaLibrary* lib, int block, CorvaLibraryRange* out);
// Cancels the analysis, frees the envelope, clears the found tempo, the bar loop and the block
// drag (what switching bars mode and a new player buffer both do).
void bars_clear(CorvaLibrary* lib);
// Frees the kept sections and their texts.
void sections_free(CorvaLibrary* lib);

// --- delete, rename and split (corva_library_flows.cpp) ---
bool path_under(const char* path, const char* target, bool target_is_folder);
bool follow_path(char* buffer, const char* old_path, const char* new_path);
// Follows a move: annotations, rows, remembered paths, marks and bar offsets.
void moved(CorvaLibrary* lib, const char* old_path, const char* new_path);
void delete_item(CorvaLibrary* lib, int index);
// The rename field's share of the drawer's events; true when taken.
bool rename_event(CorvaLibrary* lib, const CorvaEvent* ev);
void rename_put(CorvaLibrary* lib, const char* text);
void rename_commit(CorvaLibrary* lib);
// Joins a split worker that is still running (destruction; corva_library.cpp).
void split_join(CorvaLibrary* lib);

// --- loop export (row drags) ---
// A loop export on its own thread; `loop_job` points at one made with new. The export thread
// stores its result last: 1 when the loop file at `path` was saved, -1 when it was not.
struct CorvaLibLoopJob {
  pthread_t thread;
  std::atomic<int32_t> result;  // 0 while running
  char path[kCorvaLibPath];
};
// Joins a running loop export and frees its record (destruction).
void loop_job_finish(CorvaLibrary* lib);

// --- tick (corva_library_tick.cpp) ---
// The player strip's zoom window for a newly loaded sound of that length in seconds.
void zoom_for(CorvaLibrary* lib, double seconds);

// --- browse mode (drawing issue) ---
// Plays a file picked in the file browser; until browse mode is wired it loads and plays it.
void browse_play(CorvaLibrary* lib, const char* path);
