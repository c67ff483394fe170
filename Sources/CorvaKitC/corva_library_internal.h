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

// --- rows: the newest-first order (corva_library_rows.cpp) ---
void sort_newest(CorvaLibrary* lib);

// --- the drawer's drawing (corva_library_draw.cpp) ---
// One row's rectangles at a view position; y from rows_top less the scroll, slid by the swipe.
struct CorvaLibraryGeom {
  CorvaUiRect slot, card, play, wave, trash, chevron, close_area, trash_area;
  float title_x, title_y, title_right;
};
void geom(CorvaLibraryGeom* out, const CorvaLibrary* lib, int view_pos);
// Sorts newest first and fills the view from the source and the filter; keeps the selection
// while it is still shown.
void rebuild(CorvaLibrary* lib);
// Case-free containment; an empty needle is in everything, nothing is in an empty text.
bool contains_ci(const char* text, const char* needle);

// --- the drawer's events (corva_library_events.cpp) ---
// The drawer's menu gets the event and a choice is carried out; true when the menu took it.
bool menu_event(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y, double now);
int row_at(const CorvaLibrary* lib, float x, float y);
int part_at(const CorvaLibrary* lib, int view_pos, float x, float y);
void hover_at(CorvaLibrary* lib, float x, float y);
void open_item(CorvaLibrary* lib, int index);
void menu_run(CorvaLibrary* lib, int code);
// i and o on the previewed item's marks at the play position; true when one of them.
bool marks_key(CorvaLibrary* lib, const CorvaEvent* ev);
// The preview gain up or down by 0.05 for one wheel event.
void gain_wheel(CorvaLibrary* lib, const CorvaEvent* ev);

// --- row drags out of the window ---
// Arms a row drag of the path at the press point (nothing when row drags are off, in demo mode,
// or for a path that does not exist).
void rows_arm(CorvaLibrary* lib, const char* path, const char* label, float x, float y);
// Hands the dragged row to the window system's file drag once the pointer left the window.
void rows_os_drag(CorvaLibrary* lib);

// --- browse mode (corva_library_browse.cpp) ---
// Plays a file picked in the file browser; true when it is now a library item.
bool browse_play(CorvaLibrary* lib, const char* path);
// Takes the row that browse mode added back out of the list.
void browse_forget(CorvaLibrary* lib);
// The drawer's events in BROWSE; `inside` is whether the pointer lies in the drawer.
bool browse_event(CorvaLibrary* lib, const CorvaEvent* ev, bool inside, float x, float y, double now);
// The browser's and the rail's menu codes 100 to 110.
void browse_menu_run(CorvaLibrary* lib, int code);

// --- the player strip inside the drawer (its drawing and events) ---
struct CorvaGlyphs;
// Draws the strip into panel_rect as a part of the drawer.
void strip_panel_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style,
                      double now);
// The strip's bar-block events (bars mode); true when taken.
bool strip_bar_event(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y, double now);
// Command+wheel and magnify over the waveform or the lane map; true when taken.
bool strip_zoom_event(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y);
// The strip alone (player-only mode); `inside` as the caller found it.
bool strip_alone_event(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y, bool inside, double now);
// A press inside the visible strip, its motion and its release; whether a strip drag runs.
void strip_panel_press(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y, double now);
void strip_panel_motion(CorvaLibrary* lib, float x, float y);
void strip_panel_release(CorvaLibrary* lib, const CorvaEvent* ev);
bool strip_panel_dragging(const CorvaLibrary* lib);
// A choice of a menu that the strip opened (SPLIT HERE, the range menu); true when it was one.
bool strip_menu_pick(CorvaLibrary* lib, int code);
