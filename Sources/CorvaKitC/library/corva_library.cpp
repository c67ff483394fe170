// corva_library: the library record's life cycle and its plain accessors, setters and hooks.
// Main thread only. Creation starts the decode worker; destruction joins every thread the library
// started (loop export, split, decode worker) before it frees anything. The player is never owned.
#include "corva_library.h"

#include <errno.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_audio.h"
#include "corva_clipboard.h"
#include "corva_favs.h"
#include "corva_file_io.h"
#include "corva_files.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_shared.h"
#include "corva_text.h"

namespace {

// Starting value that corva_library_create copies into each new record; the swipe constants and
// the default bar count below are used the same way, so changing one affects only libraries made
// afterwards.
constexpr float kZoomFrac = 0.54f;
constexpr float kSwipeOmega = 28.0f;
constexpr float kSwipeZeta = 0.9f;
constexpr int kTrailBars = 80;
constexpr float kTrailGlowGain = 3.0f;
constexpr float kTrailGlowDecay = 0.8f;
constexpr int kDefaultBarsPer = 4;
// Octal mode: the owner may read, write and enter the folder, group and others may read and enter
// it.
constexpr mode_t kFolderMode = 0755;
constexpr const char* kMarksName = "marks.ini";

// The marks file lives in the family's shared folder beside the favourites, where the recorder
// core reads it too; without a shared folder it is "marks.ini" in the working folder.
void default_marks_path(CorvaLibrary* lib) {
  const char* dir = corva_shared_dir();
  if (dir && dir[0]) {
    corva_make_folders(dir, kFolderMode);  // what stands in the way shows later as a marks file that does not open
    // A joined path that does not fit marks_path makes this false, and control falls through to
    // the bare name, which replaces whatever was put there. A cut path is therefore never kept.
    if (corva_text_printf(lib->marks_path, sizeof lib->marks_path, "%s/%s", dir, kMarksName)) return;
  }
  corva_text_copy(lib->marks_path, sizeof lib->marks_path, kMarksName);
}

// Left and top edges count as inside, right and bottom do not, so two touching rects never both
// claim a point. With x = 10 and w = 20, 10 and 29.9 are inside and 30 is not. A rect of zero
// width or height holds nothing.
bool inside(const CorvaUiRect& r, float x, float y) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------

CorvaLibrary* corva_library_create(void) {
  // The nothrow form turns a failed allocation into null, which is passed on to the caller instead
  // of an exception.
  CorvaLibrary* lib = new (std::nothrow) CorvaLibrary();
  if (!lib) return nullptr;
  // Rows are counted from 0, so -1 has to stand for "no row"; corva_library_selected turns it into
  // null.
  lib->selected = -1;
  lib->hover_row = -1;
  lib->swipe_row = -1;
  lib->menu_row = -1;
  lib->click_row = -1;
  lib->press_row = -1;
  corva_menu_init(&lib->menu);
  corva_ctrls_init(&lib->ctrls);

  default_marks_path(lib);
  // Must come after default_marks_path, so that marks_path is already filled in when the marks are
  // loaded.
  marks_load(lib);

  lib->zoom_frac = kZoomFrac;
  lib->zoom_centre = 1;
  lib->gain = 1.0f;
  lib->bars_per = kDefaultBarsPer;
  lib->to_input = -1;
  lib->tempo_key = -1;
  lib->section_shown = -1;

  bumps_load(lib);

  lib->dirty = 1;
  lib->swipe_omega = kSwipeOmega;
  lib->swipe_zeta = kSwipeZeta;
  corva_hask_init(&lib->trail, kTrailBars, kTrailGlowGain, kTrailGlowDecay);

  // The lock and the condition have to exist before worker_start, because the new thread may run
  // at once. Starting it last also means it finds a record whose fields are already set.
  pthread_mutex_init(&lib->lock, nullptr);
  pthread_cond_init(&lib->jobs_cond, nullptr);
  worker_start(lib);
  return lib;
}

// Blocks until the split thread has ended. Clearing the flag makes a second call do nothing, which
// matters because joining the same thread twice is undefined.
void split_join(CorvaLibrary* lib) {
  if (!lib || !lib->split_started) return;
  pthread_join(lib->split_thread, nullptr);
  lib->split_started = 0;
}

void corva_library_destroy(CorvaLibrary* lib) {
  if (!lib) return;
  // Waits for a running loop export, so destroying the library can block for as long as that job
  // and then the split still need.
  loop_job_finish(lib);
  split_join(lib);
  marks_release(lib);  // marks and bar offsets still waiting for their lock

  bars_clear(lib);

  free(lib->bumps);
  lib->bumps = nullptr;
  lib->bump_count = lib->bump_cap = 0;
  corva_library_set_sections(lib, nullptr, nullptr, 0);

  corva_menu_release(&lib->menu);
  corva_files_destroy(lib->files);
  lib->files = nullptr;
  corva_favs_destroy(lib->favs);
  lib->favs = nullptr;
  free(lib->marks);
  lib->marks = nullptr;
  lib->mark_count = lib->mark_cap = 0;

  // The worker has to be gone before the condition and the mutex are destroyed, since destroying
  // either while a thread still uses it is undefined.
  worker_stop(lib);
  pthread_cond_destroy(&lib->jobs_cond);

  // Results nobody collected still hold their decoded audio, so each buffer is released here. With
  // the worker stopped, the list is walked without taking the lock.
  for (int i = 0; i < lib->result_count; ++i) corva_player_free_buffer(lib->results[i].audio);
  lib->result_count = 0;
  pthread_mutex_destroy(&lib->lock);
  free(lib->items);
  free(lib->order);
  delete lib;
}

// ---------------------------------------------------------------------------------------------
// Rows and view
// ---------------------------------------------------------------------------------------------

CorvaLibraryItem* corva_library_previewing(CorvaLibrary* lib) {
  if (!lib || !lib->preview_path[0]) return nullptr;
  // The preview is remembered by path, not by index, so its row is looked up on every call. A path
  // that is no longer listed gives null.
  int i = find_ref(lib, lib->preview_path);
  return i >= 0 ? &lib->items[i] : nullptr;
}

// Returns a pointer into the items array, not a copy, so it must not be kept once that array may
// change. Both bounds are checked because the index can be -1 or lie past the end of a shorter
// list.
CorvaLibraryItem* corva_library_selected(CorvaLibrary* lib) {
  if (!lib || lib->selected < 0 || lib->selected >= lib->count) return nullptr;
  return &lib->items[lib->selected];
}

// Kind 1 counts cloud items and kind 2 local ones; any other value, such as 0 or 7, gives the full
// count.
int corva_library_count(const CorvaLibrary* lib, int kind) {
  if (!lib) return 0;
  if (kind == 1) return lib->cloud_count;
  if (kind == 2) return lib->local_count;
  return lib->count;
}

int corva_library_total(const CorvaLibrary* lib) { return lib ? lib->count : 0; }

CorvaLibraryItem* corva_library_item(CorvaLibrary* lib, int index) {
  if (!lib || index < 0 || index >= lib->count) return nullptr;
  return &lib->items[index];
}

// Hands out a copy, so changing it has no effect until it goes back through
// corva_library_set_view. A null library gives a zeroed view.
CorvaLibraryView corva_library_view(const CorvaLibrary* lib) {
  CorvaLibraryView v{};
  if (lib) v = lib->view;
  return v;
}

void corva_library_set_view(CorvaLibrary* lib, const CorvaLibraryView* view) {
  if (!lib || !view) return;
  lib->view = *view;
  // The caller's texts may come unterminated; ours never are.
  lib->view.filter[sizeof lib->view.filter - 1] = 0;
  lib->view.selected_path[sizeof lib->view.selected_path - 1] = 0;
  // In browse-only mode the caller's source is overridden, so corva_library_view then reports 3
  // whatever was passed in.
  if (lib->browse_only) lib->view.source = 3;
  // The scroll target is set to the restored position as well, so the two start out equal.
  lib->scroll_to = lib->view.scroll;
  lib->dirty = 1;
}

const CorvaAudio* corva_library_audio(const CorvaLibrary* lib) {
  if (!lib || !lib->player) return nullptr;
  const CorvaAudio* a = lib->player->cur.load(std::memory_order_acquire);
  // With no current audio, the one still waiting in the player is returned. Null therefore means
  // that neither load found any.
  if (!a) a = lib->player->pending.load(std::memory_order_acquire);
  return a;
}

// ---------------------------------------------------------------------------------------------
// Setters, getters and hooks
// ---------------------------------------------------------------------------------------------

void corva_library_set_player(CorvaLibrary* lib, CorvaPlayer* player) {
  // Only the pointer is stored, so the player has to outlive its use here; null detaches it.
  if (lib) lib->player = player;
}

void corva_library_set_on_open(CorvaLibrary* lib, CorvaLibOpenFn fn, void* user) {
  if (!lib) return;
  lib->on_open = fn;
  lib->on_open_user = user;
}

void corva_library_set_on_open_file(CorvaLibrary* lib, CorvaLibOpenFileFn fn, void* user) {
  if (!lib) return;
  lib->on_open_file = fn;
  lib->on_open_file_user = user;
}

void corva_library_set_on_marks(CorvaLibrary* lib, CorvaLibMarksFn fn, void* user) {
  if (!lib) return;
  lib->on_marks = fn;
  lib->on_marks_user = user;
}

void corva_library_set_on_delete(CorvaLibrary* lib, CorvaLibDeleteFn fn, void* user) {
  if (!lib) return;
  lib->on_delete = fn;
  lib->on_delete_user = user;
}

void corva_library_set_on_delete_file(CorvaLibrary* lib, CorvaLibDeleteFileFn fn, void* user) {
  if (!lib) return;
  lib->on_delete_file = fn;
  lib->on_delete_file_user = user;
}

void corva_library_set_on_rename(CorvaLibrary* lib, CorvaLibRenameFn fn, void* user) {
  if (!lib) return;
  lib->on_rename = fn;
  lib->on_rename_user = user;
}

void corva_library_set_on_split(CorvaLibrary* lib, CorvaLibSplitFn fn, void* user) {
  if (!lib) return;
  lib->on_split = fn;
  lib->on_split_user = user;
}

// A null function switches the notice off, since corva_library_copy_path tests it before calling.
// The user pointer is passed back unchanged as the last argument.
void corva_library_set_on_copy(CorvaLibrary* lib, CorvaLibCopyFn fn, void* user) {
  if (!lib) return;
  lib->on_copy = fn;
  lib->on_copy_user = user;
}

void corva_library_set_card(CorvaLibrary* lib, CorvaLibCardIsFn is, CorvaLibCardDrawFn draw, void* user) {
  if (!lib) return;
  lib->card_is = is;
  lib->card_draw = draw;
  lib->card_user = user;
  // Unlike the hook setters around it, this one marks the library dirty.
  lib->dirty = 1;
}

void corva_library_set_cursor(CorvaLibrary* lib, CorvaLibCursorFn fn, void* user) {
  if (!lib) return;
  lib->cursor = fn;
  lib->cursor_user = user;
}

void corva_library_set_on_row_drop(CorvaLibrary* lib, CorvaLibRowDropFn fn, void* user) {
  if (!lib) return;
  lib->on_row_drop = fn;
  lib->on_row_drop_user = user;
}

void corva_library_set_row_image(CorvaLibrary* lib, CorvaLibRowImageFn fn, void* user) {
  if (!lib) return;
  lib->row_image = fn;
  lib->row_image_user = user;
}

void corva_library_set_on_drag_out(CorvaLibrary* lib, CorvaLibDragOutFn fn, void* user) {
  if (!lib) return;
  lib->on_drag_out = fn;
  lib->on_drag_out_user = user;
}

void corva_library_set_window(CorvaLibrary* lib, void* window) {
  if (lib) lib->window = window;
}

bool corva_library_copy_path(CorvaLibrary* lib, const char* path) {
  if (!lib || !path || !path[0]) return false;
  // The clipboard is set before the hook runs, so a hook that reads it comes after the change.
  corva_clipboard_set(path);
  if (lib->on_copy) lib->on_copy(path, 1, lib->on_copy_user);
  return true;
}

void corva_library_set_reduce_motion(CorvaLibrary* lib, bool on) {
  if (lib) lib->reduce_motion = on ? 1 : 0;
}

void corva_library_set_player_size(CorvaLibrary* lib, int size) {
  if (lib) lib->player_size = size;
}

int corva_library_player_size(const CorvaLibrary* lib) { return lib ? lib->player_size : 0; }

void corva_library_set_player_only(CorvaLibrary* lib, bool on) {
  if (lib) lib->player_only = on ? 1 : 0;
}

void corva_library_set_zoom(CorvaLibrary* lib, float seconds) {
  if (!lib) return;
  // Zero, negative and NaN values all fail the comparison and are stored as 0.
  lib->zoom_seconds = seconds > 0.0f ? seconds : 0.0f;
}

float corva_library_zoom(const CorvaLibrary* lib) { return lib ? lib->zoom_seconds : 0.0f; }

void corva_library_set_gain(CorvaLibrary* lib, float gain) {
  if (!lib) return;
  // Clamped to 0 to 1: 1.5 becomes 1 and -0.2 becomes 0. The result is kept even without a player,
  // so the getter still reports it.
  lib->gain = gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);
  if (lib->player) corva_player_set_gain(lib->player, lib->gain);
}

float corva_library_gain(const CorvaLibrary* lib) { return lib ? lib->gain : 1.0f; }

void corva_library_set_to_input(CorvaLibrary* lib, int on) {
  if (!lib) return;
  // Three states are kept: any negative value becomes -1, the value a new library starts with, 0
  // stays 0, and any positive value such as 5 becomes 1.
  lib->to_input = on < 0 ? -1 : (on ? 1 : 0);
}

int corva_library_to_input(const CorvaLibrary* lib) { return lib ? lib->to_input : -1; }

void corva_library_set_bar(CorvaLibrary* lib, bool show) {
  // Stored inverted, so a zero field means the bar is shown.
  if (lib) lib->no_source_bar = show ? 0 : 1;
}

void corva_library_set_drag_over(CorvaLibrary* lib, bool over) {
  if (lib) lib->drag_over = over ? 1 : 0;
}

void corva_library_set_drag_rows(CorvaLibrary* lib, bool on) {
  if (!lib) return;
  lib->rows_drag_off = on ? 0 : 1;
  // A drag out already handed to the system runs to its end.
  if (!on && lib->drag_state != 3) lib->drag_state = 0;
}

bool corva_library_row_dragging(const CorvaLibrary* lib, char* path, int size) {
  if (!lib || lib->drag_state != 2) return false;
  // The size is tested before the cast, because a negative one would turn into a huge size_t. A
  // path that does not fit comes back empty rather than cut while the call still returns true, so
  // callers must check the text too.
  if (path && size > 0 && !corva_text_copy(path, (size_t)size, lib->drag_path)) path[0] = 0;
  return true;
}

bool corva_library_typing(const CorvaLibrary* lib) {
  return lib && (lib->filter_typing || lib->rename_open);
}

bool corva_library_filter_hit(const CorvaLibrary* lib, float x, float y) {
  return lib && inside(lib->filter_rect, x, y);
}

bool corva_library_menu_open(const CorvaLibrary* lib) { return lib && corva_menu_is_open(&lib->menu); }

void corva_library_close_menu(CorvaLibrary* lib, double now) {
  // When the menu is not open nothing is touched, so strip_menu and range_open are reset only
  // together with a real close.
  if (!lib || !corva_menu_is_open(&lib->menu)) return;
  corva_menu_close(&lib->menu, now);
  lib->strip_menu = 0;
  lib->range_open = 0;
}

void corva_library_rect(const CorvaLibrary* lib, float* x, float* y, float* w, float* h) {
  // Starts as zeros, so a null library reports an empty rect. Each out pointer may be null when
  // that value is not wanted.
  CorvaUiRect r{};
  if (lib) r = lib->drawer_rect;
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (w) *w = r.w;
  if (h) *h = r.h;
}

void corva_library_set_wave_look(CorvaLibrary* lib, int look) {
  if (!lib) return;
  lib->wave_look = look;
  lib->dirty = 1;
}

int corva_library_wave_look(const CorvaLibrary* lib) { return lib ? lib->wave_look : 0; }

void corva_library_set_wave_style(CorvaLibrary* lib, float width, bool flag) {
  if (!lib) return;
  lib->wave_width = width;
  lib->wave_flag = flag ? 1 : 0;
  lib->dirty = 1;
}

void corva_library_set_player_title(CorvaLibrary* lib, const char* path, const char* title) {
  if (!lib) return;
  // Both texts are emptied first, so every early return below leaves no title showing. A null or
  // empty path or title is thus the way to clear it.
  lib->strip_title_path[0] = 0;
  lib->strip_title[0] = 0;
  if (!path || !path[0] || !title || !title[0]) return;
  // The path is an identity and is refused when too long; the title is shown and may be cut.
  if (!corva_text_copy(lib->strip_title_path, sizeof lib->strip_title_path, path)) return;
  corva_text_cut(lib->strip_title, sizeof lib->strip_title, title);
}

void loop_job_finish(CorvaLibrary* lib) {
  if (!lib || !lib->loop_job) return;
  CorvaLibLoopJob* job = static_cast<CorvaLibLoopJob*>(lib->loop_job);
  // The thread lives inside the job record, so the join has to finish before the delete. Resetting
  // the pointer afterwards makes a repeated call harmless.
  pthread_join(job->thread, nullptr);
  delete job;
  lib->loop_job = nullptr;
}
