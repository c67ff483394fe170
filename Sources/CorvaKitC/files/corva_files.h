// corva_files: the kit's file browser. A tree of one folder on disk (the root): folders first,
// files after, sorted, folders opening in place to any depth; or, in flat mode, every file under
// the root in one list. Filters by kind and by a caller's name test, hangs a caller's extra rows
// under files, and corrects folder dates from background walks. Its line of state goes into the
// owner's settings. Main thread only; the date and flat walks hand their results back through
// their own locks and are applied here.
#pragma once

#include <cstdint>

constexpr int kCorvaFilesNameBytes = 256;
constexpr int kCorvaFilesPathBytes = 520;

// One row as callers and callbacks see it. The browser keeps its rows in a leaner form and makes
// this record when a row is asked for.
struct CorvaFilesRow {
  char name[kCorvaFilesNameBytes];  // last path component
  char path[kCorvaFilesPathBytes];  // full path
  int32_t depth;                    // 0 for the root's entries, one more per opened level
  bool folder;                      // a folder, after following a symbolic link
  bool expanded;                    // the folder is open in place
  uint64_t size;                    // bytes
  double date;                      // modification time, ms since 1970; folders: the newest inside
  bool extra;                       // supplied by the extra-rows callback
};

struct CorvaFiles;
struct CorvaDraw;
struct CorvaEvent;
struct CorvaGlyphs;

// The browser's colours, each r, g, b, a: c0 ground, c1 selected fill, c2 folders, c3 files,
// c4 quiet text, c5 columns, c6 selected text, c7 mark and active chips, c8 tag digits, c9 strip.
struct CorvaFilesStyle {
  float c[10][4];
};

// The four kind chips' state, kept by their owner between frames.
struct CorvaKindChips {
  float rect[4][4];
  float px, py;
  bool drawn;
};

typedef void (*CorvaFilesRowFn)(const CorvaFilesRow* row, void* user);
typedef bool (*CorvaFilesFilterFn)(const char* name, void* user);
// Writes at most `max` (8) rows for the file row into out; how many.
typedef int (*CorvaFilesExtraFn)(const CorvaFilesRow* row, CorvaFilesRow* out, int max, void* user);
// A picture left of a file's name, drawn into the box given.
typedef void (*CorvaFilesArtFn)(CorvaDraw* draw, const CorvaFilesRow* row, void* user, float x, float y, float w,
                                float h);
// Card rows: which rows are cards, how high (given 96 and the row's top), and their drawing.
typedef bool (*CorvaFilesCardFn)(const CorvaFilesRow* row, void* user);
typedef float (*CorvaFilesCardHeightFn)(const CorvaFilesRow* row, void* user, float height, float top);
typedef void (*CorvaFilesCardDrawFn)(CorvaDraw* draw, const CorvaFilesRow* row, bool hovered, bool selected,
                                     void* user, float x, float y, float w, float h, double time);

CorvaFiles* corva_files_create();
void corva_files_destroy(CorvaFiles* files);

// False unless the path is an existing folder (the old root stays).
bool corva_files_set_root(CorvaFiles* files, const char* path);
const char* corva_files_root(const CorvaFiles* files);
// To the parent folder, selecting the folder left; false at "/" or without a "/".
bool corva_files_up(CorvaFiles* files);
// Lists again, keeping open folders and the selection by path.
void corva_files_refresh(CorvaFiles* files);
void corva_files_expand(CorvaFiles* files, int i);
void corva_files_collapse(CorvaFiles* files, int i);
// A folder opens or closes; a file goes to on_open, else opens with the desktop's default.
void corva_files_activate(CorvaFiles* files, int i);
void corva_files_select(CorvaFiles* files, int i);
int corva_files_count(const CorvaFiles* files);
// Row i, or null. The record is the browser's and holds until the list changes or sixteen more
// rows have been asked for, whichever comes first: copy what must live longer.
const CorvaFilesRow* corva_files_entry(const CorvaFiles* files, int i);
int corva_files_selected(const CorvaFiles* files);

// Sort modes: 0 name, 1 name descending, 2 date oldest first, 3 newest first, 4 type, 5 type
// descending; folders always first.
void corva_files_set_sort(CorvaFiles* files, uint32_t mode);
uint32_t corva_files_sort(const CorvaFiles* files);
void corva_files_set_hidden(CorvaFiles* files, bool on);
bool corva_files_hidden(const CorvaFiles* files);
void corva_files_set_filter(CorvaFiles* files, CorvaFilesFilterFn fn, void* user);
// Kind mask (1 audio, 2 image, 4 video, 8 other); 15 and 0 mean all, read back as 15.
void corva_files_set_kinds(CorvaFiles* files, uint32_t mask);
uint32_t corva_files_kinds(const CorvaFiles* files);
void corva_files_set_extra(CorvaFiles* files, CorvaFilesExtraFn fn, void* user);
void corva_files_set_art(CorvaFiles* files, CorvaFilesArtFn fn, void* user, float width);
void corva_files_set_card(CorvaFiles* files, CorvaFilesCardFn is_card, CorvaFilesCardHeightFn height,
                          CorvaFilesCardDrawFn draw, void* user, float child_row_height);
void corva_files_set_on_open(CorvaFiles* files, CorvaFilesRowFn fn, void* user);
void corva_files_set_on_select(CorvaFiles* files, CorvaFilesRowFn fn, void* user);
void corva_files_set_reduce_motion(CorvaFiles* files, bool on);
void corva_files_set_age(CorvaFiles* files, bool on);
bool corva_files_age(const CorvaFiles* files);
void corva_files_set_columns(CorvaFiles* files, uint32_t bits);  // 5 bits
uint32_t corva_files_columns(const CorvaFiles* files);
// A row whose path equals it is tinted; null clears.
void corva_files_mark(CorvaFiles* files, const char* path);
// The chain file whose links the CHAIN column counts; null or a file that does not load clears.
void corva_files_set_chain(CorvaFiles* files, const char* path);
const char* corva_files_chain(const CorvaFiles* files);
void corva_files_set_wave(CorvaFiles* files, bool on);
bool corva_files_wave(const CorvaFiles* files);
// The length the waveform cache knows for the file, in seconds; -1 when none.
double corva_files_length(CorvaFiles* files, const char* path);

// Flat mode: every file under the root in one list.
void corva_files_set_flat(CorvaFiles* files, bool on);
bool corva_files_flat(const CorvaFiles* files);
// Runs the flat and date ticks, then the walker's count and whether a walk runs; flat mode.
bool corva_files_flat_status(CorvaFiles* files, int* count, bool* running);

// Folder dates asked for and not yet returned.
int corva_files_date_pending(const CorvaFiles* files);
// Applies the folder dates that have arrived (each frame).
void corva_files_date_tick(CorvaFiles* files, double now_ms);

// The line of state: root|selected|open folders...[|<flat>]. False when it did not fit.
bool corva_files_state(const CorvaFiles* files, char* buf, int size);
// Puts the browser back from such a line; null or empty text does nothing.
void corva_files_restore(CorvaFiles* files, const char* text);

// --- drawing and events (corva_files_draw.cpp) ---------------------------------------------------

void corva_files_style_default(CorvaFilesStyle* style);
// Draws the browser into (x, y, w, h) points; a null style uses the browser's own. `time` goes to
// the card drawing, `frame_seconds` drives the easing.
void corva_files_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaFiles* files, const CorvaFilesStyle* style,
                      float x, float y, float w, float h, double time, float frame_seconds);
// Pointer, wheel and key handling at (x, y) points; whether the event was used.
bool corva_files_event(CorvaFiles* files, const CorvaEvent* event, float x, float y);
// -1 outside the area or below the rows, -2 on the up row, else the row under the point.
int corva_files_row_at(const CorvaFiles* files, float x, float y);
// The row's rectangle on screen (x, y, w, h); zero when out of range.
void corva_files_row_rect(const CorvaFiles* files, int i, float* out);
// The browser's kind chips into (x, y, w, h); its kind mask (15 for all).
uint32_t corva_files_draw_kinds(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaFiles* files, const CorvaFilesStyle* style,
                                float x, float y, float w, float h);
// Four chips AUDIO, IMAGE, VIDEO, OTHER; the mask shown.
uint32_t corva_kind_chips_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaKindChips* chips, uint32_t mask,
                               const CorvaFilesStyle* style, float x, float y, float w, float h);
// A press on a chip sets *hit and gives the new mask; otherwise the mask given.
uint32_t corva_kind_chips_event(CorvaKindChips* chips, uint32_t mask, const CorvaEvent* event, bool* hit, float x,
                                float y);

// --- suffix renames (corva_files_rename.cpp) -----------------------------------------------------

// Called after each rename with the old and the new path.
typedef void (*CorvaFilesMovedFn)(const char* old_path, const char* new_path, void* user);

// The path with the suffix put on its name (before a file's extension, at a folder's end) into
// out; false for a suffix holding a control byte or any of \ / : * ? " < > |, a name that would
// grow too long, or no room.
bool corva_files_append_name(const char* path, bool folder, const char* suffix, char* out, int size);
// Gives every path the suffix without replacing anything; favourites, tags and notes follow each
// rename, and the callback (may be null) hears of it. How many were renamed; *failed (may be
// null) how many were not, null entries included.
int corva_append_paths(const char* const* paths, int n, const char* suffix, int* failed, CorvaFilesMovedFn moved,
                       void* user);
// The same, keeping a browser's rows, open folders, flat list, selection, mark and chain in step;
// without a browser it is corva_append_paths.
int corva_files_append_ex(CorvaFiles* files, const char* const* paths, int n, const char* suffix, int* failed,
                          CorvaFilesMovedFn moved, void* user);
int corva_files_append(CorvaFiles* files, const char* const* paths, int n, const char* suffix, int* failed);
