// hask_drawer: the library drawer's model and its window-free actions (see hask_drawer.h). Main
// thread only. It works on the drawer's record inside the application record and owns nothing else
// but the static lists a cut is started from.
#include "hask_drawer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_library.h"
#include "corva_menu.h"
#include "corva_text.h"
#include "hask_compat.h"
#include "hask_connect.h"
#include "hask_derive.h"
#include "hask_log.h"
#include "hask_services.h"

namespace {

// Upper bound for a name that path_moved writes into the live session's file list.
constexpr int kLiveFileBytes = kTakeNameBytes;
constexpr int kPrefixBytes = kTakePrefixBytes;

// Error texts a remote caller reads back.
constexpr const char* kBadFormat = "format: mp3, ogg, m4a or wav";
// Also the answer for a reference session, whose takes are ranges of a source file kept elsewhere.
constexpr const char* kNotRecorded = "pick a recorded session (state.library)";
constexpr const char* kNotOpened = "open the session first (library.open)";
constexpr const char* kCutRunning = "a cut is running";
constexpr const char* kNoMove = "the folder would not move (something has it open)";
constexpr const char* kTaken = "the name is empty, or another session that day has it";
constexpr const char* kSomeStayed = "named, but some files would not move (open somewhere?)";
constexpr const char* kNoTake = "no such take";
constexpr const char* kNotDeleted = "that cut copy would not delete (gone, or open somewhere?)";

HaskDrawer& drawer(HaskAppState* app) { return app->drawer; }

}  // namespace

// Linear search, any letter case, first match wins. Paths are relative to the write folder. A null
// or empty path gives -1 before the search, so an empty path kept by drawer_keep finds no row.
int row_of_path(const HaskLibrary& lib, const char* path) {
  if (!path || !path[0]) return -1;
  for (int i = 0; i < lib.count; ++i)
    if (strcasecmp(lib.sessions[i].path, path) == 0) return i;
  return -1;
}

namespace {

// The row whose full folder path is `dir` (any letter case), -1 for none.
int row_of_folder(const HaskLibrary& lib, const char* dir) {
  // The character after the prefix must be a slash: with /m/hask as the write folder, /m/hask2/x
  // is refused. dir[n] is read only once the first n characters have matched, so it is at worst
  // the closing NUL.
  const size_t n = strlen(lib.write_dir);
  if (strncasecmp(dir, lib.write_dir, n) != 0 || dir[n] != '/') return -1;
  return row_of_path(lib, dir + n + 1);
}

// Index 5 of 3 rows gives 2. An empty list gives 0, not -1, so a caller still has to pass the
// result through drawer_session_valid before using it as a row.
int clamp_into(int index, int count) { return std::max(0, std::min(index, count - 1)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Start-up, settings and the open flag
// ---------------------------------------------------------------------------------------------

void drawer_boot(HaskAppState* app, int with_window) {
  // The record is zero at load and 0 is a real row or take, so each index that may mean "none" has
  // to be set to a negative value here.
  HaskDrawer& d = drawer(app);
  const HaskSettings& s = app->settings;
  d.selected = -1;
  d.listed = -1;
  d.menu_take = -1;
  d.square_waiting = -1;
  d.bus_session = -1;
  d.bus_drag = -1;
  d.row_click_session = -1;
  d.ref_marked_take = -2;
  d.klib_take = -1;
  d.drag_session = -1;
  d.drag_take = -1;
  d.drag_cut_format = -1;
  d.playing_take = -1;
  d.menu_cut_take = -1;
  d.map_job.session = -1;
  d.map_spare.session = -1;
  d.take_count = 0;
  d.selected_take = 0;
  d.take_focus = 0;
  d.tab = s.lib_tab == 1 ? 1 : 0;
  // Stored one-based, so that 0 in the settings means no open session: a stored 3 opens row 2, and
  // a stored 0 becomes -1 and fails the check. The check uses library.count, so the library has to
  // be listed before this runs.
  d.opened = drawer_session_valid(app, s.lib_open - 1) ? s.lib_open - 1 : -1;
  // Cleared first because drawer_set_open returns at once when the flag already has the wanted
  // value; the rescan on opening would then not run.
  d.open = 0;
  if (with_window && s.br_open) drawer_set_open(app, true);
}

// The reverse of what drawer_boot reads. It only fills the settings record; nothing is written to
// disk here.
void drawer_settings(HaskAppState* app) {
  const HaskDrawer& d = drawer(app);
  HaskSettings& s = app->settings;
  s.br_open = d.open ? 1 : 0;
  s.lib_tab = d.tab ? 1 : 0;
  s.lib_open = drawer_session_valid(app, d.opened) ? d.opened + 1 : 0;
}

void drawer_set_open(HaskAppState* app, bool open) {
  HaskDrawer& d = drawer(app);
  // Opening an open drawer changes nothing: the take list stays and no rescan runs.
  if ((d.open != 0) == open) return;
  if (!open) {
    d.open = 0;
    // Its context menus go with it: the main window's would otherwise stay drawn over the view and,
    // being modal, keep every key; the pane's and the kit library's would come back with it. A menu
    // of the strip in the PLAYER pane's own window is that window's and stays.
    const double now = mono_now();
    corva_menu_close(&app->menus[0], now);
    corva_menu_close(&app->menus[1], now);
    if (d.klib && !d.klib->menu_elsewhere) corva_library_close_menu(d.klib, now);
    return;
  }
  d.open = 1;
  // Makes browser_sync_takes read the takes again even when the selection is the row it listed
  // last. The zero count keeps listed_take_path from answering out of the old list until then.
  d.listed = -1;
  d.take_count = 0;
  lib_rescan(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Selection and take list
// ---------------------------------------------------------------------------------------------

bool drawer_session_valid(const HaskAppState* app, int session) {
  return session >= 0 && session < app->library.count;
}

// Brings the take list in line with the selection, and costs one comparison when it already is.
// Code that changes a session's takes asks for a fresh read by setting listed to -1.
void browser_sync_takes(HaskAppState* app) {
  HaskDrawer& d = drawer(app);
  if (d.selected == d.listed) return;
  const HaskLibrary& lib = app->library;
  // An index past the list, such as 0 over an empty library, gets this far on every call. The
  // return below stops the list generation from rising each time once the list has been emptied.
  if (!drawer_session_valid(app, d.selected)) {
    // Nothing to list; -1 keeps a later valid selection of the same index from looking loaded.
    if (d.listed == -1 && d.take_count == 0) return;
    d.take_count = 0;
    d.listed = -1;
    d.take_list_gen++;
    d.selected_take = 0;
    return;
  }
  d.take_count = hask_library_takes(&lib, d.selected, d.takes, kDrawerTakes);
  char folder[MAX_PATH + 160];
  hask_library_session_path(&lib, d.selected, folder, sizeof folder);
  hask_logf("browser: session %d/%d '%s' -> %d takes", d.selected + 1, lib.count, folder, d.take_count);
  // From here d.takes belongs to this row; cut_start and der_delete rely on that pairing when they
  // index it.
  d.listed = d.selected;
  // The new generation also makes listed_take_path drop the reference source it remembered.
  d.take_list_gen++;
  d.selected_take = 0;
}

// Row k counts in the listed session, which can differ from the selected one until
// browser_sync_takes runs. On failure out is an empty string, so size must be at least 1. Rows of
// a reference session all give the same source path.
void listed_take_path(HaskAppState* app, int k, char* out, int size) {
  HaskDrawer& d = drawer(app);
  out[0] = '\0';
  if (!drawer_session_valid(app, d.listed) || k < 0 || k >= d.take_count) return;
  const HaskLibrary& lib = app->library;
  if (!lib.sessions[d.listed].is_ref) {
    hask_library_take_path(&lib, d.listed, d.takes[k].name, out, size);
    return;
  }
  // The source is read from the session's reference file: once per take list, not once per row.
  if (d.listed_source_gen != d.take_list_gen + 1) {
    hask_library_ref_source(&lib, d.listed, d.listed_source, sizeof d.listed_source, nullptr, nullptr);
    // Stored one higher than the generation, so that the zero of a fresh record does not pass for
    // a source already read at generation 0.
    d.listed_source_gen = d.take_list_gen + 1;
  }
  corva_text_cut(out, (size_t)size, d.listed_source);
}

void lib_pick(HaskAppState* app, int session) {
  if (!drawer_session_valid(app, session)) return;
  HaskDrawer& d = drawer(app);
  if (d.opened >= 0 && d.opened != session) {
    // The opened session's rows go: the rows on screen stay where they were.
    const int with_rows = flat_of_sess(app, session);
    // Both positions are taken while d.opened still names the old session. With 12 before, 7 after
    // and a scroll of 9, the new scroll is 9 + 7 - 12 = 4: the view moves up by the same five rows
    // as the picked session, but not above 0.
    const int without_rows = d.tree_position[session];
    d.scroll = std::max(0, d.scroll + without_rows - with_rows);
    d.opened = -1;
  }
  d.selected = session;
  d.take_focus = 0;
}

// Only moves the indices; the takes are read at the next browser_sync_takes.
void lib_open_session(HaskAppState* app, int session) {
  if (!drawer_session_valid(app, session)) return;
  HaskDrawer& d = drawer(app);
  d.opened = session;
  d.selected = session;
  d.take_focus = 0;
  // Needed when the session is already listed: browser_sync_takes then returns early and would
  // leave the old take selected.
  d.selected_take = 0;
  train(app, kTrainSessionOpened);
}

bool drawer_busy(const HaskAppState* app) {
  const HaskDrawer& d = app->drawer;
  // Each flag is read on its own, so the answer describes this moment and holds nothing back from
  // starting afterwards.
  return d.outline_busy.load() || d.card_busy.load() || d.map_job.running.load() || d.map_spare.running.load() ||
         d.join_running.load() || d.square != nullptr;
}

bool lib_item_is_live(const HaskAppState* app, int session) {
  if (!drawer_session_valid(app, session)) return false;
  const char* live = app->open_session.dir;
  const char* rel = app->library.sessions[session].path;
  const size_t ll = strlen(live), rl = strlen(rel);
  // An empty live folder matches nothing. The relative path must be shorter than the full one,
  // which keeps the index ll - rl - 1 below from going under 0.
  if (ll == 0 || rl == 0 || rl >= ll) return false;
  // Compares the tail of the full path: for /m/hask/0412/s1 and 0412/s1 the lengths are 15 and 7,
  // the tail starts at 8 and the character at 7 is the slash. Without the slash test a folder
  // whose name merely ends alike would match.
  return strcasecmp(live + ll - rl, rel) == 0 && live[ll - rl - 1] == '/';
}

void drawer_take_written(HaskAppState* app, int session) {
  HaskDrawer& d = drawer(app);
  // The test for 0 matters: both indices can be -1, and a session of -1 would otherwise match
  // them.
  if (session >= 0 && (session == d.selected || session == d.listed)) {
    d.listed = -1;
    drawer_maps_stale(app);
  }
}

void drawer_cuts_stale(HaskAppState* app) { drawer(app).cut_scan_gen = 0; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Rescans
// ---------------------------------------------------------------------------------------------

HaskDrawerKeep drawer_keep(const HaskAppState* app) {
  // Row numbers do not survive a rescan, so the selection and the open session are kept as paths.
  // Call this before the list changes and drawer_refind after it; an empty string stands for no
  // valid row.
  HaskDrawerKeep keep = {};
  const HaskDrawer& d = app->drawer;
  const HaskLibrary& lib = app->library;
  if (drawer_session_valid(app, d.selected))
    corva_text_cut(keep.selected, sizeof keep.selected, lib.sessions[d.selected].path);
  if (drawer_session_valid(app, d.opened))
    corva_text_cut(keep.opened, sizeof keep.opened, lib.sessions[d.opened].path);
  return keep;
}

void drawer_refind(HaskAppState* app, const HaskDrawerKeep& keep) {
  HaskDrawer& d = drawer(app);
  const HaskLibrary& lib = app->library;
  // An open session that is gone closes, whereas a lost selection moves to a row nearby.
  d.opened = row_of_path(lib, keep.opened);
  const int before = d.selected;
  bool lost = false;
  if (keep.selected[0]) {
    const int found = row_of_path(lib, keep.selected);
    lost = found < 0;
    // With row 6 selected and lost, and five sessions left, the selection becomes 4.
    d.selected = lost ? clamp_into(before, lib.count) : found;
  } else if (d.selected >= 0) {
    d.selected = clamp_into(d.selected, lib.count);  // an index that named no session stays inside the list
  }
  // The same index over another session would keep the take list of the one that went.
  if (d.selected != before || lost) {
    d.listed = -1;
    drawer_maps_stale(app);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Cuts
// ---------------------------------------------------------------------------------------------

const char* cut_start(HaskAppState* app, int k, int f) {
  // Static, so the lists outlive the call. They are filled only past the busy check below, so a
  // request made during a running cut leaves them untouched.
  static char path[kDeriveMaxTakes][kDrawerPathBytes];
  static HaskTakeEntry it[kDeriveMaxTakes];
  static double secs[kDeriveMaxTakes];
  static const char* pp[kDeriveMaxTakes];
  if (f < 0 || f >= kDeriveFormats) return kBadFormat;
  if (!hask_derive_can()) {
    toast(app, "NEEDS FFMPEG");
    return "ffmpeg is not on the PATH";
  }
  if (hask_derive_busy()) {
    toast(app, "ONE CUT AT A TIME");
    return kCutRunning;
  }
  const HaskDrawer& d = drawer(app);
  const HaskLibrary& lib = app->library;
  const int s = d.selected;
  if (!drawer_session_valid(app, s) || lib.sessions[s].is_ref) return kNotRecorded;
  int n = 0;
  // Any negative take number means the whole session. Only this branch refuses a live session; a
  // single finished take of it can still be cut.
  if (k < 0) {
    if (lib_item_is_live(app, s)) {
      toast(app, "STILL RECORDING");
      return "that session is still recording";
    }
    const int count = hask_library_takes(&lib, s, it, kDeriveMaxTakes);
    for (int i = 0; i < count; ++i) {
      hask_library_take_path(&lib, s, it[i].name, path[n], kDrawerPathBytes);
      // Skipped without advancing n, so the lists stay dense: if the second of three takes has no
      // path, n ends at 2 and the third sits in slot 1.
      if (!path[n][0]) continue;
      secs[n] = it[i].seconds;
      pp[n] = path[n];
      ++n;
    }
  } else {
    // d.takes holds the listed session's takes, so k means nothing until the list has caught up
    // with the selection.
    if (d.listed != s || k >= d.take_count) return "no such take";
    hask_library_take_path(&lib, s, d.takes[k].name, path[0], kDrawerPathBytes);
    if (path[0][0]) {
      secs[0] = d.takes[k].seconds;
      pp[0] = path[0];
      n = 1;
    }
  }
  if (hask_derive_begin(pp, secs, n, f) != 0) {
    toast(app, "NOTHING TO CUT");
    return "nothing to cut";
  }
  // Null means the cut was started; otherwise the caller gets a constant text, which it must not
  // free.
  return nullptr;
}

// Works on the listed session, not the selected one as cut_start does, because k indexes the takes
// on show. Returns null when done, else a constant error text.
const char* der_delete(HaskAppState* app, int k, int f) {
  HaskDrawer& d = drawer(app);
  const HaskLibrary& lib = app->library;
  const int s = d.listed;
  if (f < 0 || f >= kDeriveFormats) return kBadFormat;
  if (!drawer_session_valid(app, s)) return kNotOpened;
  // A reference session's takes are ranges of a source elsewhere: it has no cut copies to delete.
  if (lib.sessions[s].is_ref) return kNotRecorded;
  if (hask_derive_busy()) return kCutRunning;
  // Only the one value deletes a whole folder: a take number out of range must never widen the
  // deletion to every copy of the session.
  if (k != kDrawerWholeFolder && (k < 0 || k >= d.take_count)) return kNoTake;
  char folder[kDrawerPathBytes];
  hask_library_session_path(&lib, s, folder, sizeof folder);
  if (k == kDrawerWholeFolder) {
    hask_derive_clear(folder, f);
  } else {
    char take[kDrawerPathBytes];
    hask_library_take_path(&lib, s, d.takes[k].name, take, sizeof take);
    if (!take[0] || hask_derive_delete(take, f) != 0) {  // an emptied format folder goes with it
      toast(app, "DELETE FAILED");
      return kNotDeleted;
    }
  }
  d.cut_scan_gen = 0;
  toast(app, "DELETED");
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Naming and path following
// ---------------------------------------------------------------------------------------------

void session_name(HaskAppState* app, int s, const char* name, const char** error) {
  HaskDrawer& d = drawer(app);
  HaskLibrary& lib = app->library;
  // Taken before the naming, because session_named rescans the library and may leave s pointing at
  // another row.
  const int was_selected = d.selected, was_opened = d.opened;
  char old_dir[kDrawerPathBytes], new_dir[kDrawerPathBytes];
  // The old path has to be read before the rename, since the same row gives the new one
  // afterwards.
  hask_library_session_path(&lib, s, old_dir, sizeof old_dir);
  const char* err = nullptr;
  const int rc = hask_library_name_session(&lib, s, name ? name : "", new_dir, sizeof new_dir);
  if (rc == -2) {
    toast(app, "SESSION IS OPEN SOMEWHERE");
    err = kNoMove;
  } else if (rc != 0) {
    toast(app, "NAME TAKEN OR EMPTY");
    err = kTaken;
  } else {
    int renamed = 0;
    const int failed = session_named(app, old_dir, new_dir, &renamed);
    session_named_say(app, new_dir, renamed, failed);
    // If the new folder is not among the rows, the selection and the open session stay as the
    // rescan left them.
    const int found = row_of_folder(lib, new_dir);
    if (found >= 0) {
      if (s == was_selected) d.selected = found;
      if (s == was_opened) d.opened = found;
    }
    // The folder has its new name even though an error is returned here; only some take files kept
    // their old ones.
    if (failed > 0) err = kSomeStayed;
  }
  if (err) hask_logf("session name '%s': %s", name ? name : "", err);
  if (error) *error = err;
}

int session_named(HaskAppState* app, const char* old_dir, const char* new_dir, int* renamed) {
  // The folder goes first, so that held paths already lie under new_dir when the takes follow:
  // /m/old/a.wav becomes /m/new/a.wav, and the loop then turns it into /m/new/b.wav. In the other
  // order the loop's old paths would match nothing held.
  path_moved(app, old_dir, new_dir);
  HaskRename* renames = nullptr;
  int failures = 0;
  // A negative result counts as no renames, so the loop and the reported number stay at 0.
  const int n = std::max(0, hask_session_name_takes(new_dir, &renames, &failures));
  for (int i = 0; i < n; ++i) {
    const std::string from = std::string(new_dir) + "/" + renames[i].old_name;
    const std::string to = std::string(new_dir) + "/" + renames[i].new_name;
    path_moved(app, from.c_str(), to.c_str());
    hask_derive_moved(from.c_str(), to.c_str());
  }
  // The rename list is owned here once it is returned; free accepts the null of an empty one.
  free(renames);
  if (renamed) *renamed = n;
  hask_connect_session(new_dir);
  lib_rescan(app);
  // The row number may be unchanged while the file names in it are not, so the list has to be read
  // again.
  drawer(app).listed = -1;
  drawer_maps_stale(app);
  return failures;
}

void session_named_say(HaskAppState* app, const char* new_dir, int renamed, int failed) {
  char prefix[kPrefixBytes];
  hask_session_take_prefix(new_dir, prefix, sizeof prefix);
  // Failures take precedence: with three files renamed and one stuck, the toast mentions only the
  // one.
  if (failed > 0)
    toast_fmt(app, "NAMED %s - %d WOULD NOT MOVE", prefix, failed);
  else if (renamed > 0)
    toast_fmt(app, "NAMED %s - %d FILE%s", prefix, renamed, renamed == 1 ? "" : "S");
  else
    toast_fmt(app, "NAMED %s", prefix);
}

int hask_session_name(const HaskAppState* app, int s, char* out, int size) {
  if (!out || size < 1) return 0;
  out[0] = '\0';
  if (!drawer_session_valid(app, s)) return 0;
  const char* rel = app->library.sessions[s].path;
  const char* slash = strrchr(rel, '/');
  const int n = snprintf(out, (size_t)size, "%s", slash ? slash + 1 : rel);
  // snprintf returns the length the whole name needs, not what fitted: a 12-character name in a
  // buffer of 8 yields 12, and the caller gets 7.
  return std::min(n, size - 1);
}

// Carries one rename, of a folder or a single file, to the paths held in the application record,
// the layers and the kit library. It moves nothing on disk.
void path_moved(HaskAppState* app, const char* old_path, const char* new_path) {
  // The comparison minds letter case, so a rename that changes only the case still goes through.
  if (!old_path || !new_path || !old_path[0] || !new_path[0] || strcmp(old_path, new_path) == 0) return;
  HaskOpenSession& os = app->open_session;
  // A take of the live session: its entry in the live take list takes the new name.
  const size_t n = strlen(os.dir);
  // Only a file directly inside the live folder qualifies. When the folder itself moves, old_path
  // ends at n, this test fails and the path_follow below handles it.
  if (n > 0 && strncasecmp(old_path, os.dir, n) == 0 && old_path[n] == '/' && !strchr(old_path + n + 1, '/')) {
    const char* old_name = old_path + n + 1;
    const char* slash = strrchr(new_path, '/');
    const char* new_name = slash ? slash + 1 : new_path;
    for (int i = 0; i < os.count && i < kSessionTakes; ++i)
      if (strcasecmp(os.files[i], old_name) == 0) corva_text_cut(os.files[i], kLiveFileBytes, new_name);
  }
  // path_follow must come first in the condition, since it has to update the folder whether or not
  // the library has a live entry.
  if (path_follow(os.dir, old_path, new_path) && app->library.live[0]) lib_set_live(app, 1);
  path_follow(app->last_session, old_path, new_path);
  HaskDrawer& d = drawer(app);
  path_follow(d.klib_path, old_path, new_path);
  // The held session is kept relative to the write folder: it follows when both paths lie there.
  const char* root = app->library.write_dir;
  const size_t rn = strlen(root);
  // Exact letter case and the whole session path are required here, unlike in path_follow: a move
  // of a parent folder or of a take leaves the held session alone.
  if (rn > 0 && strncmp(old_path, root, rn) == 0 && old_path[rn] == '/' && strncmp(new_path, root, rn) == 0 &&
      new_path[rn] == '/' && strcmp(d.held_session, old_path + rn + 1) == 0)
    corva_text_cut(d.held_session, sizeof d.held_session, new_path + rn + 1);
  if (hask_layers_moved(&app->layers, old_path, new_path) > 0) layers_changed(app);
  if (d.klib) corva_library_moved(d.klib, old_path, new_path);
}

// Rewrites buffer when it is old_path or lies beneath it, and returns 1 if it did. Each buffer
// passed in must have room for kDrawerPathBytes bytes.
int path_follow(char* buffer, const char* old_path, const char* new_path) {
  if (!buffer || !old_path || !new_path || !old_path[0]) return 0;
  const size_t n = strlen(old_path);
  // The match must end at a slash or the end of the string: moving /m/a to /m/b turns /m/a/x.wav
  // into /m/b/x.wav but leaves /m/ab alone.
  if (strncasecmp(buffer, old_path, n) != 0 || (buffer[n] != '/' && buffer[n] != '\0')) return 0;
  // Built apart from buffer, because the tail being kept lies in the bytes about to be
  // overwritten.
  const std::string moved = std::string(new_path) + (buffer + n);
  // A result that would not fit leaves the old path whole rather than cut short, and reports 0.
  if (moved.size() > (size_t)kDrawerPathBytes - 1) return 0;
  memcpy(buffer, moved.c_str(), moved.size() + 1);
  return 1;
}
