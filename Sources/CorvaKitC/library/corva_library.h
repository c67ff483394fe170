// corva_library: the kit's library object under the drawer. A list of audio files shown as rows
// (a peak card, a duration, a folder and a kind), a filtered and sorted view of it, a preview of
// one file at a time through an attached CorvaPlayer, and the loop marks and bar offsets of every
// file the user ever marked. One worker thread decodes in the background: every row gets a
// duration and an 80-bin outline, the previewed file its whole sound for the player. Main thread
// only, except the decode worker, the split worker and a loop export, which share only the fields
// their comments name. The record is heap-made by corva_library_create and freed by
// corva_library_destroy.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "corva_ask.h"
#include "corva_lanemap.h"
#include "corva_menu.h"
#include "corva_scroll.h"
#include "corva_sense.h"
#include "corva_trail.h"
#include "corva_ui.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Forward declarations and sizes
// [SECTION] Records
// [SECTION] Life cycle, rows and plain accessors
// [SECTION] Loop marks and bar offsets (marks.ini and bars.ini)
// [SECTION] Tick
// [SECTION] Rows, scanning and preview
// [SECTION] Bars mode and sections
// [SECTION] Delete, rename and split
// [SECTION] Desktop glue: file manager, default application, Trash, clipboard text, the sibling browser
// [SECTION] The drawer: drawing, events and browse mode
// [SECTION] The player strip's events and its range menu
// [SECTION] Style and the player strip drawn alone

// ---------------------------------------------------------------------------------------------
// [SECTION] Forward declarations and sizes
// ---------------------------------------------------------------------------------------------

struct CorvaAudio;
struct CorvaPlayer;
struct CorvaFiles;
struct CorvaFavs;
struct CorvaLibrary;
struct CorvaEvent;

constexpr int kCorvaLibBins = 80;
constexpr int kCorvaLibPath = 600;
constexpr int kCorvaLibJobs = 512;
constexpr int kCorvaLibResults = 64;
constexpr int kCorvaLibFolders = 8;
constexpr int kCorvaLibOverview = 1024;

// ---------------------------------------------------------------------------------------------
// [SECTION] Records
// ---------------------------------------------------------------------------------------------

struct CorvaLibraryView {
  int32_t source;  // 0 ALL, 1 CLOUD, 2 LOCAL, 3 BROWSE
  char filter[32];
  float scroll;    // points
  char selected_path[kCorvaLibPath];
};

struct CorvaLibraryItem {
  int32_t source;  // 1 local (file, folder row, demo row), 0 cloud
  char folder[40];
  char kind[40];   // upper-case extension
  char title[96];  // file name without its last extension
  double time_ms;  // modification time, ms since 1970
  int64_t size;
  char path[kCorvaLibPath];  // identity: file path, "demo:<title>", or the cloud record name
  char remote[kCorvaLibPath];
  uint8_t cloud_shared;
  float bins[kCorvaLibBins];
  uint8_t decoded;    // bins and seconds are valid
  uint8_t no_decode;  // never decoded or previewed
  double seconds;
  float colour[4];
  float mark_a, mark_b;
  uint8_t marked;
  uint8_t is_demo;
  char audio_path[kCorvaLibPath];  // demo rows: the file decoded instead of path
};

struct CorvaLibraryJob {
  int32_t kind;  // 0 row decode, 1 preview decode
  char key[kCorvaLibPath];
  char source_path[kCorvaLibPath];  // empty: decode key
};

struct CorvaLibraryResult {
  int32_t kind;
  char key[kCorvaLibPath];
  uint8_t ok;
  float bins[kCorvaLibBins];
  double seconds;
  CorvaAudio* audio;  // preview decodes that succeeded; heap record, owned by the result
};

struct CorvaLibraryMark {
  char path[kCorvaLibPath];
  float a, b;  // fractions: 0..0.998, a + 0.002..1
};

struct CorvaLibraryBump {
  char path[kCorvaLibPath];
  int32_t beats;
};

// A named part of a file, as the caller passes it and as the library keeps it.
struct CorvaLibrarySection {
  double start;   // seconds, 0 or more
  double length;  // seconds, above 0
  char name[64];
  char tag[16];
  char* text;     // the library keeps its own copy (malloc'd), or null
};

// One bar block or the marked span, as drags and the range menu see it.
struct CorvaLibraryRange {
  const CorvaLibraryItem* item;
  double start;
  double length;
  float bpm;         // 0 for sections
  int32_t bars_per;  // 0 for sections
  uint8_t is_short;
  float gain;
};

// The bar geometry, computed on demand.
struct CorvaLibraryBarGeo {
  double first;
  double block_len;
  double beat;
  double duration;
  double scale;  // points per second
  int32_t block_count;
  int32_t lead_in;
  double block_width;
  const CorvaLibrarySection* table;  // sections, or null for the tempo grid
};

// A cloud record as the cloud client lists it; only these fields reach the rows.
struct CorvaCloudItem {
  char zone[40];
  char record_type[40];
  char display_name[96];
  double modified_ms;
  int64_t asset_bytes;
  char record_name[kCorvaLibPath];
  char download_url[kCorvaLibPath];
  uint8_t shared;
};

typedef void (*CorvaLibOpenFn)(const CorvaLibraryItem* item, void* user);
// A file that is no library item was opened in the browser; true when the caller opened it.
typedef bool (*CorvaLibOpenFileFn)(const char* path, void* user);
typedef void (*CorvaLibMarksFn)(const CorvaLibraryItem* item, int marked, void* user, float a, float b);
typedef void (*CorvaLibDeleteFn)(const char* name, int untouched, void* user);
typedef bool (*CorvaLibDeleteFileFn)(const char* path, int is_folder, char* message, int size, void* user);
typedef void (*CorvaLibRenameFn)(const char* old_path, const char* new_path, bool ok, void* user);
typedef void (*CorvaLibSplitFn)(const char* path, const char* new_path, void* user, double at);
typedef void (*CorvaLibCopyFn)(const char* path, int copied, void* user);
typedef bool (*CorvaLibCardIsFn)(const CorvaLibraryItem* item, void* user);
struct CorvaDraw;
// Draws a row's card in the caller's way; true replaces the default card.
typedef bool (*CorvaLibCardDrawFn)(CorvaDraw* draw, const CorvaLibraryItem* item, bool selected, bool hovered,
                                   void* user, float x, float y, float w, float h, double now);
// Draws the play head of the previewed row at head_x inside the waveform rectangle.
typedef void (*CorvaLibCursorFn)(CorvaDraw* draw, bool reduce_motion, void* user, float x, float y, float w, float h,
                                 float head_x, const float colour[4], double now);
typedef void (*CorvaLibRowDropFn)(const char* path, void* user);
// The caller's rows after the file browser's context menu rows: writes at most `room` rows
// (codes from 1000 on) for the path under the pointer and says how many.
typedef int (*CorvaLibMenuFillFn)(const char* path, CorvaMenuRow* rows, int room, void* user, float x, float y);
typedef void (*CorvaLibMenuPickFn)(int code, const char* path, void* user);
// A picture for a row dragged out of the window: straight BGRA rows of width x 4 bytes.
struct CorvaLibraryPicture {
  const uint8_t* bgra;
  int32_t width, height;
};
typedef bool (*CorvaLibRowImageFn)(const char* path, CorvaLibraryPicture* out, void* user);
struct CorvaLibraryRange;
// A bar block released after a drag out; true pauses the player.
typedef bool (*CorvaLibDragOutFn)(const CorvaLibraryRange* range, void* user);
// The range menu: fill writes up to `room` rows for the range and returns how many; pick gets the
// chosen row's code (0 and up) with the range.
typedef int (*CorvaLibRangeFillFn)(const CorvaLibraryRange* range, CorvaMenuRow* rows, int room, void* user);
typedef void (*CorvaLibRangePickFn)(int code, const CorvaLibraryRange* range, void* user);

struct CorvaLibrary {
  CorvaLibraryItem* items;
  int32_t count;
  int32_t cap;
  int32_t* order;  // item indexes of the shown rows
  int32_t shown;
  int32_t cloud_count;
  int32_t local_count;
  CorvaLibraryView view;
  float scroll_to;
  int32_t selected;    // item index, -1
  int32_t hover_row;   // view position, -1
  int32_t hover_part;
  int32_t swipe_row;   // item index, -1
  float swipe_x, swipe_v, swipe_to;
  float swipe_omega, swipe_zeta;
  CorvaMenu menu;
  int32_t menu_row;
  CorvaLibMenuFillFn menu_fill;
  CorvaLibMenuPickFn menu_pick;
  void* menu_user;
  uint8_t filter_typing;
  double filter_since;
  uint8_t rename_open, rename_all, rename_bad;
  char rename_path[kCorvaLibPath];
  char rename_text[128];
  float rename_pos[2], rename_size[2];
  float anchor_x, anchor_y;
  CorvaLibRenameFn on_rename;
  void* on_rename_user;
  uint8_t strip_menu;
  float strip_menu_at;
  // Split: the main thread fills the fields before it sets the state to 1; the worker writes
  // split_new, split_at and split_result, then the state 2; the tick takes 2 back to 0.
  std::atomic<int64_t> split_state;
  pthread_t split_thread;
  uint8_t split_started;
  char split_path[kCorvaLibPath];
  char split_new[kCorvaLibPath];
  double split_request;
  double split_at;
  double last_tick;
  int32_t split_result;
  uint8_t split_play;
  CorvaLibSplitFn on_split;
  void* on_split_user;
  CorvaLibRangeFillFn range_fill;
  CorvaLibRangePickFn range_pick;
  void* range_user;
  uint8_t range_open;
  uint8_t menu_elsewhere;
  uint8_t from_player;
  int32_t range_target;
  CorvaLibraryRange range_record;
  char folders[kCorvaLibFolders][512];
  uint8_t folder_deep[kCorvaLibFolders];
  int32_t folder_count;
  uint8_t dirty;
  CorvaUiRect drawer_rect;
  CorvaUiRect rows_rect;
  CorvaScrollbar scrollbar;
  float rows_top;
  CorvaUiRect tab_rects[4];
  CorvaUiRect filter_rect;
  CorvaUiRect cloud_rects[2];
  uint8_t browse, browse_only, rail;
  CorvaFiles* files;  // owned
  CorvaFavs* favs;    // owned
  CorvaUiRect files_rect, rail_rect;
  char browse_pending[520];
  double browse_pending_at;
  char browsed_path[kCorvaLibPath];
  char browse_menu_path[520];
  uint8_t autoplay;
  CorvaPlayer* player;  // not owned
  char preview_path[kCorvaLibPath];
  uint8_t loading;
  CorvaTrail trail;
  double trail_clock;
  CorvaLibOpenFn on_open;
  void* on_open_user;
  CorvaLibOpenFileFn on_open_file;
  void* on_open_file_user;
  CorvaLibMarksFn on_marks;
  void* on_marks_user;
  CorvaLibDeleteFn on_delete;
  void* on_delete_user;
  CorvaLibDeleteFileFn on_delete_file;
  void* on_delete_file_user;
  CorvaAsk ask;
  char delete_path[kCorvaLibPath];
  char toast[96];
  double toast_at;
  uint8_t rows_drag_off;
  int32_t drag_state;  // 0 none, 1 armed, 2 dragging inside, 3 drag out
  float drag_from_x, drag_from_y;
  char drag_path[520];
  char drag_label[64];
  CorvaLibRowDropFn on_row_drop;
  void* on_row_drop_user;
  CorvaLibRowImageFn row_image;
  void* row_image_user;
  CorvaLibCopyFn on_copy;
  void* on_copy_user;
  CorvaLibCardIsFn card_is;
  CorvaLibCardDrawFn card_draw;
  void* card_user;
  CorvaLibCursorFn cursor;
  void* cursor_user;
  uint8_t reduce_motion;
  int32_t player_size;
  float overview[kCorvaLibOverview];
  uint8_t overview_ready;
  float panel_open;
  CorvaUiRect panel_rect;
  CorvaUiRect play_rect, wave_rect, lanes_rect;
  float zoom_from;
  float zoom_frac;
  uint8_t zoom_centre;
  float zoom_seconds;
  int32_t modifiers;
  CorvaLanemapState lanes;         // the lane map's pointer and drag state
  CorvaLanemapLanes lanes_input;   // what the lane map draws; rebuilt by every drawing of the strip
  CorvaLanemapLane lane;           // its one lane
  uint8_t panel_drag;
  uint8_t player_only;
  uint8_t player_out;
  float player_pointer[2];
  uint8_t demo;
  int32_t wave_look;
  float wave_width;
  uint8_t wave_flag;
  float head_frac;
  double head_at;
  float gain;
  CorvaUiRect gain_rect, loop_rect;
  uint8_t gain_drag;
  uint8_t marker_loop;
  CorvaLibraryMark* marks;
  int32_t mark_count, mark_cap;
  char marks_path[1024];
  uint8_t marks_loaded;
  void* marks_pending;  // changes of the marks files waiting for their lock (corva_library_marks.cpp)
  int32_t mark_drag;
  // Decode worker: jobs and results are shared with the worker under `lock`.
  pthread_t worker_thread;
  uint8_t worker_started;
  pthread_mutex_t lock;
  pthread_cond_t jobs_cond;
  CorvaLibraryJob jobs[kCorvaLibJobs];
  int32_t job_head, job_count;
  CorvaLibraryResult results[kCorvaLibResults];
  int32_t result_count;
  // The job the worker is decoding (under `lock`): a move follows its paths like the queued jobs'
  // and the waiting results', so its result finds the row under the row's new name.
  CorvaLibraryJob working;
  uint8_t working_busy;   // a job is being decoded
  uint8_t working_moved;  // a move changed its paths since the worker took it
  std::atomic<int64_t> stop;
  std::atomic<int32_t> cancel;  // the decoder's cancel word; set only at destruction
  int32_t scan_total, scan_done;
  double click_at;
  int32_t click_row;
  uint8_t pressing;
  int32_t press_row, press_part;
  float press_dx;
  CorvaCtrls ctrls;
  float pointer_x, pointer_y;
  float dt;
  uint8_t button_down;
  // Bars mode and sections.
  uint8_t bars;
  uint8_t no_source_bar;
  int32_t bars_per;  // 1, 2, 4 or 8
  int32_t to_input;  // -1 not offered, 0 off, 1 on
  CorvaSense sense;
  int32_t tempo_found;
  float bpm;
  double beat_phase;
  float tempo_conf;  // the analysis's confidence
  int32_t tempo_key; // the analysis's key, -1 none
  const CorvaAudio* tempo_audio;
  int64_t tempo_loads;
  float* env;
  int32_t env_count;
  double env_step;
  char sections_path[kCorvaLibPath];
  CorvaLibrarySection* sections;
  int32_t section_count;
  int32_t section_shown;
  double section_shown_at;
  float blocks_scroll;
  int32_t bump_now;
  uint8_t bar_loop;
  double loop_from, loop_to;
  float blocks_rect[4];
  // The bars area's layout from the last drawing; a zero rectangle is not offered.
  CorvaUiRect bars_rect;
  CorvaUiRect loop_toggle_rect, to_input_rect;
  CorvaUiRect per_rects[4];    // 1, 2, 4 and 8 bars a block
  CorvaUiRect nudge_rects[2];  // earlier, later
  int32_t block_drag, block_dragged;
  float block_from_x, block_from_y;
  char strip_title_path[kCorvaLibPath];
  char strip_title[128];
  uint8_t drag_over;
  CorvaLibDragOutFn on_drag_out;
  void* on_drag_out_user;
  char msg[96];
  double msg_at;
  CorvaLibraryBump* bumps;
  int32_t bump_count, bump_cap;
  void* window;    // native window that loop exports drag from
  void* loop_job;  // a running loop export
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Life cycle, rows and plain accessors
// ---------------------------------------------------------------------------------------------

CorvaLibrary* corva_library_create(void);
void corva_library_destroy(CorvaLibrary* lib);
CorvaLibraryItem* corva_library_previewing(CorvaLibrary* lib);
CorvaLibraryItem* corva_library_selected(CorvaLibrary* lib);
int corva_library_count(const CorvaLibrary* lib, int kind);
int corva_library_total(const CorvaLibrary* lib);
CorvaLibraryItem* corva_library_item(CorvaLibrary* lib, int index);
CorvaLibraryView corva_library_view(const CorvaLibrary* lib);
void corva_library_set_view(CorvaLibrary* lib, const CorvaLibraryView* view);
// The player's current buffer, else its pending one; null without.
const CorvaAudio* corva_library_audio(const CorvaLibrary* lib);

void corva_library_set_player(CorvaLibrary* lib, CorvaPlayer* player);
void corva_library_set_on_open(CorvaLibrary* lib, CorvaLibOpenFn fn, void* user);
void corva_library_set_on_open_file(CorvaLibrary* lib, CorvaLibOpenFileFn fn, void* user);
void corva_library_set_on_marks(CorvaLibrary* lib, CorvaLibMarksFn fn, void* user);
void corva_library_set_on_delete(CorvaLibrary* lib, CorvaLibDeleteFn fn, void* user);
void corva_library_set_on_delete_file(CorvaLibrary* lib, CorvaLibDeleteFileFn fn, void* user);
void corva_library_set_on_rename(CorvaLibrary* lib, CorvaLibRenameFn fn, void* user);
void corva_library_set_on_split(CorvaLibrary* lib, CorvaLibSplitFn fn, void* user);
void corva_library_set_on_copy(CorvaLibrary* lib, CorvaLibCopyFn fn, void* user);
void corva_library_set_card(CorvaLibrary* lib, CorvaLibCardIsFn is, CorvaLibCardDrawFn draw, void* user);
void corva_library_set_cursor(CorvaLibrary* lib, CorvaLibCursorFn fn, void* user);
void corva_library_set_on_row_drop(CorvaLibrary* lib, CorvaLibRowDropFn fn, void* user);
void corva_library_set_row_image(CorvaLibrary* lib, CorvaLibRowImageFn fn, void* user);
void corva_library_set_on_drag_out(CorvaLibrary* lib, CorvaLibDragOutFn fn, void* user);
// The native window that loop exports and row drags start from.
void corva_library_set_window(CorvaLibrary* lib, void* window);
bool corva_library_copy_path(CorvaLibrary* lib, const char* path);
void corva_library_set_reduce_motion(CorvaLibrary* lib, bool on);
void corva_library_set_player_size(CorvaLibrary* lib, int size);
int corva_library_player_size(const CorvaLibrary* lib);
void corva_library_set_player_only(CorvaLibrary* lib, bool on);
void corva_library_set_zoom(CorvaLibrary* lib, float seconds);
float corva_library_zoom(const CorvaLibrary* lib);
void corva_library_set_gain(CorvaLibrary* lib, float gain);
float corva_library_gain(const CorvaLibrary* lib);
void corva_library_set_to_input(CorvaLibrary* lib, int on);
int corva_library_to_input(const CorvaLibrary* lib);
void corva_library_set_bar(CorvaLibrary* lib, bool show);
void corva_library_set_drag_over(CorvaLibrary* lib, bool over);
void corva_library_set_drag_rows(CorvaLibrary* lib, bool on);
bool corva_library_row_dragging(const CorvaLibrary* lib, char* path, int size);
bool corva_library_typing(const CorvaLibrary* lib);
bool corva_library_filter_hit(const CorvaLibrary* lib, float x, float y);
bool corva_library_menu_open(const CorvaLibrary* lib);
// Closes the open menu (the rows', the strip's or the range menu) without a choice.
void corva_library_close_menu(CorvaLibrary* lib, double now);
void corva_library_rect(const CorvaLibrary* lib, float* x, float* y, float* w, float* h);
void corva_library_set_wave_look(CorvaLibrary* lib, int look);
int corva_library_wave_look(const CorvaLibrary* lib);
void corva_library_set_wave_style(CorvaLibrary* lib, float width, bool flag);
void corva_library_set_player_title(CorvaLibrary* lib, const char* path, const char* title);

// ---------------------------------------------------------------------------------------------
// [SECTION] Loop marks and bar offsets (marks.ini and bars.ini)
// ---------------------------------------------------------------------------------------------

void corva_library_set_marks_path(CorvaLibrary* lib, const char* path);
void corva_library_set_marks(CorvaLibrary* lib, const CorvaLibraryItem* item, float a, float b);
void corva_library_clear_marks(CorvaLibrary* lib, const CorvaLibraryItem* item);
void corva_library_set_marker_loop(CorvaLibrary* lib, bool on);
bool corva_library_marker_loop(const CorvaLibrary* lib);

// ---------------------------------------------------------------------------------------------
// [SECTION] Tick
// ---------------------------------------------------------------------------------------------
// Once per frame, before drawing: decode results, splits, the browser pick, the player's region
// and the bars analysis, and the animations. `now` on the monotonic clock in seconds.

void corva_library_tick(CorvaLibrary* lib, double now, float dt);

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows, scanning and preview
// ---------------------------------------------------------------------------------------------

bool corva_library_load_file(CorvaLibrary* lib, const char* path, bool play);
void corva_library_preview(CorvaLibrary* lib, CorvaLibraryItem* item);
void corva_library_stop_preview(CorvaLibrary* lib);
int corva_library_add_folder(CorvaLibrary* lib, const char* path, bool deep);
void corva_library_rescan_local(CorvaLibrary* lib);
CorvaLibraryItem* corva_library_add_demo(CorvaLibrary* lib, const char* title, const char* folder, const char* kind,
                                         const char* audio_path, int64_t size, double time_ms);
void corva_library_set_demo(CorvaLibrary* lib, bool on);
bool corva_library_demo(const CorvaLibrary* lib);
void corva_library_set_cloud(CorvaLibrary* lib, const CorvaCloudItem* items, int count);
void corva_library_clear_cloud(CorvaLibrary* lib);
void corva_library_colour_for(const char* path, float rgba[4]);
bool corva_library_working(const CorvaLibrary* lib, char* text, int capacity, float* progress);

// ---------------------------------------------------------------------------------------------
// [SECTION] Bars mode and sections
// ---------------------------------------------------------------------------------------------

void corva_library_set_bars(CorvaLibrary* lib, bool on);
bool corva_library_bars(const CorvaLibrary* lib);
void corva_library_set_bars_per(CorvaLibrary* lib, int count);
int corva_library_bars_per(const CorvaLibrary* lib);
bool corva_library_bars_ready(const CorvaLibrary* lib);
void corva_library_set_sections(CorvaLibrary* lib, const char* path, const CorvaLibrarySection* sections, int count);
int corva_library_sections(const CorvaLibrary* lib);
bool corva_library_dragging(const CorvaLibrary* lib, CorvaLibraryRange* out);

// ---------------------------------------------------------------------------------------------
// [SECTION] Delete, rename and split
// ---------------------------------------------------------------------------------------------

bool corva_library_delete_begin(CorvaLibrary* lib, const char* path, float x, float y);
bool corva_library_delete_path(CorvaLibrary* lib, const char* path);
void corva_library_moved(CorvaLibrary* lib, const char* old_path, const char* new_path);
bool corva_library_rename_begin(CorvaLibrary* lib, const char* path);
bool corva_library_renaming(const CorvaLibrary* lib);
bool corva_library_split(CorvaLibrary* lib, double seconds);
bool corva_library_splitting(const CorvaLibrary* lib);

// ---------------------------------------------------------------------------------------------
// [SECTION] Desktop glue: file manager, default application, Trash, clipboard text, the sibling browser
// ---------------------------------------------------------------------------------------------

void corva_library_mac_reveal(const char* path);
void corva_library_mac_open(const char* path);
bool corva_library_mac_trash(const char* path);
void corva_library_mac_paste(char* buffer, int size);
bool corva_library_mac_gorse(const char* path);

// ---------------------------------------------------------------------------------------------
// [SECTION] The drawer: drawing, events and browse mode
// ---------------------------------------------------------------------------------------------

struct CorvaGlyphs;
struct CorvaLibraryStyle;
struct CorvaCloud;
struct CorvaEvent;

// Draws the whole drawer into (x, y, w, h) points once a frame and lays out what events hit.
// Null glyphs draw every text in the pixel font; a null style is the default one; the cloud
// client may be null. `now` in seconds.
void corva_library_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style,
                        CorvaCloud* cloud, float x, float y, float w, float h, double now);
// One input event, pointer (x, y) in points; true when the drawer took it.
bool corva_library_event(CorvaLibrary* lib, const CorvaEvent* ev, CorvaCloud* cloud, float x, float y, double now);
// The drawer wants keys before the caller's own shortcuts.
bool corva_library_wants_keys(const CorvaLibrary* lib);
void corva_library_set_menu(CorvaLibrary* lib, CorvaLibMenuFillFn fill, CorvaLibMenuPickFn pick, void* user);
// The player strip is drawn in the caller's own pane; the drawer leaves it out.
void corva_library_set_player_out(CorvaLibrary* lib, bool on);
bool corva_library_player_out(const CorvaLibrary* lib);

void corva_library_set_browse(CorvaLibrary* lib, bool on);
void corva_library_set_browse_only(CorvaLibrary* lib, bool on);
bool corva_library_browse(const CorvaLibrary* lib);
bool corva_library_browse_only(const CorvaLibrary* lib);
CorvaFiles* corva_library_files(CorvaLibrary* lib);
CorvaFavs* corva_library_favs(CorvaLibrary* lib);
void corva_library_set_rail(CorvaLibrary* lib, bool on);
bool corva_library_rail(const CorvaLibrary* lib);
// Plays an audio file picked in browse mode; true when it is now a library item.
bool corva_library_browse_play(CorvaLibrary* lib, const char* path);

// ---------------------------------------------------------------------------------------------
// [SECTION] The player strip's events and its range menu
// ---------------------------------------------------------------------------------------------

// The strip's events when it is drawn alone (corva_library_draw_player); x, y the pointer in points.
bool corva_library_player_event(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y, double now);
void corva_library_set_range_menu(CorvaLibrary* lib, CorvaLibRangeFillFn fill, CorvaLibRangePickFn pick, void* user);
// Whether the open menu is the range menu; out gets its range with the previewed item.
bool corva_library_range_menu_open(CorvaLibrary* lib, CorvaLibraryRange* out);

// ---------------------------------------------------------------------------------------------
// [SECTION] Style and the player strip drawn alone
// ---------------------------------------------------------------------------------------------

struct CorvaGlyphs;

// The drawer's nine colours, each straight red, green, blue, alpha.
struct CorvaLibraryStyle {
  float ground[4];
  float raised[4];
  float hairline[4];
  float text[4];
  float dim[4];
  float accent[4];
  float danger[4];
  float highlight[4];
  float focus[4];
};

// The colours from the kit's theme.
void corva_library_style_default(CorvaLibraryStyle* style);
// Draws the player strip alone into the rectangle (points), ground first; the previewed take's
// waveform, play head, title and bar blocks, or what the strip waits for. Null glyphs draw every
// text in the pixel font; a null style is the default one.
void corva_library_draw_player(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style,
                               float x, float y, float w, float h, double now);
