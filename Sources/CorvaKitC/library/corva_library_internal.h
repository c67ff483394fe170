// corva_library_internal: the steps the library's source files share. Not for callers outside
// the library. Main thread unless a comment says otherwise.
#pragma once

#include "corva_library.h"

struct CorvaEvent;

// Whether a point lies in a rectangle (left and top edges inside); an empty one holds nothing.
inline bool in_rect(const CorvaUiRect& r, float x, float y) {
  return r.w > 0 && r.h > 0 && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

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
// Every change is made in memory at once and written under the lock beside the files: the file is
// read again, the change made to what it holds and the file replaced whole, so another
// application's marks written meanwhile are kept. A change that finds the lock taken waits and is
// written by a later change, the tick or the library's end; one whose file can't be read whole
// stays in memory only. A path with a line break is refused.
int marks_find(const CorvaLibrary* lib, const char* path);
void marks_apply(const CorvaLibrary* lib, CorvaLibraryItem* row);
// marks_apply over every listed row, in one pass over the marks.
void marks_apply_all(CorvaLibrary* lib);
void marks_load(CorvaLibrary* lib);
// After a move: the marks and bar offsets at or under old_path follow it, in both files.
void marks_moved(CorvaLibrary* lib, const char* old_path, const char* new_path);
int bump_find(const CorvaLibrary* lib, const char* path);
void bump_set(CorvaLibrary* lib, const char* path, int beats);
void bumps_load(CorvaLibrary* lib);
// Writes the bar offsets that wait to be written.
void bumps_save(CorvaLibrary* lib);
// The tick: changes that found the lock taken are tried again, once a second, without waiting.
void marks_retry(CorvaLibrary* lib, double now);
// The library's end or a new marks path: what waits is written (the lock asked for up to 10 s) and
// the queue goes.
void marks_release(CorvaLibrary* lib);
bool bumps_path(const CorvaLibrary* lib, char out[1024]);
// The player's region back to the previewed row's marks (in force when marked, else 0..1).
void region_to_marks(CorvaLibrary* lib);

// --- decode worker (corva_library_worker.cpp) ---
// Queues a decode of the row's file (its audio_path when set, else its path); 0 row, 1 preview.
void enqueue(CorvaLibrary* lib, int kind, const CorvaLibraryItem* row, bool front);
// A file or folder moved: the queued jobs, the job being decoded and the waiting results follow it
// (under `lock`); a decode of the old name that failed is run again under the new one.
void jobs_moved(CorvaLibrary* lib, const char* old_path, const char* new_path);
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
// Follows a move: annotations, rows, decodes queued, running or done, remembered paths, marks and
// bar offsets.
void moved(CorvaLibrary* lib, const char* old_path, const char* new_path);
void delete_item(CorvaLibrary* lib, int index);
// The rename field's share of the drawer's events; true when taken.
bool rename_event(CorvaLibrary* lib, const CorvaEvent* ev);
void rename_put(CorvaLibrary* lib, const char* text);
void rename_commit(CorvaLibrary* lib);
// Joins a split worker that is still running (destruction; corva_library.cpp).
void split_join(CorvaLibrary* lib);

// --- row drags and loop export (corva_library_export.cpp) ---
// A loop export on its own thread; `loop_job` points at one made with new. The worker owns the
// samples and the path until it stores its result last: 1 when the loop file at `path` was
// saved, -1 when it was not (the file then removed). The tick joins it and frees the record.
struct CorvaLibLoopJob {
  pthread_t thread;
  std::atomic<int32_t> result;  // 0 while running
  float* samples;               // interleaved, malloc'd; freed by the worker
  int32_t channels;
  int64_t frames;
  double rate;
  char path[1024];
};
// Joins a running loop export and frees its record (destruction).
void loop_job_finish(CorvaLibrary* lib);
// Arms a row drag from a press at (x, y): nothing when row drags are off, in demo mode, or for a
// path that is empty or does not exist; an empty label shows the path.
void rows_arm(CorvaLibrary* lib, const char* path, const char* label, float x, float y);
// The pointer is over the library's window (the drawer's rectangle when it has none).
bool pointer_inside_window(const CorvaLibrary* lib);
// The armed row left the window: hands it to the window system's file drag with its picture.
void rows_os_drag(CorvaLibrary* lib);
// The row picture of a drag out (160 x 44 BGRA, grab point (12, 22)) from the item's card shape;
// false when the item has no decoded shape.
bool rows_picture(const CorvaLibraryItem* item, uint8_t* bgra);
// A bar block dragged out without a drag-out callback: its audio at the preview gain is saved as
// a float WAV in the family's loops folder by a worker; `msg` tells how it went.
void bars_os_drag(CorvaLibrary* lib, int block, double now);

// --- player strip (corva_library_strip.cpp, corva_library_strip_events.cpp) ---
struct CorvaGlyphs;
// Draws the player strip into `panel_rect` (the bars area below it in bars mode) and stores every
// control's rectangle; nothing when no listed row is previewed. The drawer calls it while the
// strip is open; corva_library_draw_player calls it for the strip alone.
void strip_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style, double now);
// The lane map under the waveform at `lanes_rect`, with the zoom window and the play head.
void strip_lanes_draw(CorvaDraw* draw, CorvaLibrary* lib, const float* colour, float shown);
// The narrowest zoom window, as a fraction of the file.
float win_floor(const CorvaLibrary* lib);
// Two or more sections, all with the first one's name.
bool sec_one_name(const CorvaLibrary* lib);
// A section's text with the text renderer (face 1), else in the pixel font in upper case; with
// `measure_only` nothing is drawn. The width.
float sec_text(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, bool measure_only, float x, float y, float size,
               const float* colour);
// A check box with its label, 12 x 12 at (x + 2, y + 3); hovered while the pointer is over the
// whole (x, y, w, h).
void strip_toggle(CorvaDraw* draw, const CorvaLibrary* lib, const char* label, bool checked,
                  const CorvaLibraryStyle* style, float x, float y, float w, float h, const float* colour);
// The strip's share of the drawer's events (the pointer in pointer_x / pointer_y). strip_event:
// the bars area (bar blocks, toggles, chips, nudges); zoom_event: command + wheel and magnify over
// the waveform or the lane map; alone_event: the panel as the only receiver; panel_down,
// panel_motion and panel_up: presses, moves and releases on the panel. True when taken.
bool strip_event(CorvaLibrary* lib, const CorvaEvent* ev, double now);
bool zoom_event(CorvaLibrary* lib, const CorvaEvent* ev);
bool zoom_by(CorvaLibrary* lib, float factor);
bool alone_event(CorvaLibrary* lib, const CorvaEvent* ev, bool inside, double now);
void panel_down(CorvaLibrary* lib, const CorvaEvent* ev, double now);
void panel_motion(CorvaLibrary* lib);
void panel_up(CorvaLibrary* lib);
// Whether any panel drag runs (seek, gain, mark or lane map).
bool panel_dragging(const CorvaLibrary* lib);
// A choice of the strip's menus: 999 splits the previewed item at the remembered fraction, and
// in the range menu codes 0 and up go to the range pick callback. True when the code was the
// strip's. The drawer's menu dispatch calls it before its own codes.
bool strip_menu_pick(CorvaLibrary* lib, int code);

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

// --- browse mode (corva_library_browse.cpp) ---
// Plays a file picked in the file browser; true when it is now a library item.
bool browse_play(CorvaLibrary* lib, const char* path);
// Takes the row that browse mode added back out of the list.
void browse_forget(CorvaLibrary* lib);
// The drawer's events in BROWSE; `inside` is whether the pointer lies in the drawer.
bool browse_event(CorvaLibrary* lib, const CorvaEvent* ev, bool inside, float x, float y, double now);
// The browser's and the rail's menu codes 100 to 110.
void browse_menu_run(CorvaLibrary* lib, int code);
