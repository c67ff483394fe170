// hask_drawer klib: the glue between the take library and the kit's library object that plays the
// drawer's selection. Loading a take or a whole session's file into it (with the session's sections
// and title), unloading it, a reference take's marks, play and pause, the object's split, rename
// and copy callbacks, and the selected session's playable file (its source, or its joined file made
// by the join worker). Main thread only; the object is the drawer's (HaskDrawer::klib).
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <string>

#include "corva_file_io.h"
#include "corva_files.h"
#include "corva_library.h"
#include "corva_player.h"
#include "corva_text.h"
#include "hask_compat.h"
#include "hask_derive.h"
#include "hask_drawer.h"
#include "hask_drawer_keys.h"
#include "hask_log.h"
#include "hask_services.h"
#include "hask_takeid.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// [SECTION] Loading
// [SECTION] The selected session's playable file
// [SECTION] Callbacks of the kit library
// [SECTION] Per frame

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kSectionTextBytes = 4096;
constexpr uint64_t kTranscriptReadBytes = 1 << 20;  // a words file larger than this is not shown

bool session_ok(const HaskAppState* app, int s) { return s >= 0 && s < app->library.count; }

bool is_file(const char* path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Path components of `path` below `root` (0 when it is the root itself), -1 when outside it.
int levels_below(const char* root, const char* path) {
  const size_t n = strlen(root);
  if (!n || strncmp(path, root, n) != 0) return -1;
  if (path[n] == '\0') return 0;
  if (path[n] != '/') return -1;
  int levels = 0;
  for (const char* c = path + n; *c; ++c)
    if (*c == '/' && c[1] && c[1] != '/') ++levels;
  return levels;
}

std::string folder_of(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? std::string(path, (size_t)(slash - path)) : std::string(".");
}

const char* name_of(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void reload_after_change(HaskAppState* app) {
  lib_rescan(app);
  app->drawer.listed = -1;
  drawer_maps_stale(app);
  browser_sync_takes(app);
}

// The kit library object with the application's player and the drawer's callbacks.
CorvaLibrary* klib_create(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  CorvaLibrary* lib = corva_library_create();
  if (!lib) return nullptr;
  d.klib = lib;
  d.klib_tab = d.tab;
  d.klib_look_forced = 0;  // the frame gives the new object the theme's look
  d.klib_press = 0;
  d.klib_parts_of[0] = '\0';
  corva_text_cut(d.klib_marks, sizeof d.klib_marks, lib->marks_path);
  if (d.klib_player) corva_library_set_player(lib, d.klib_player);
  corva_library_set_on_split(lib, klib_split, app);
  corva_library_set_on_rename(lib, klib_renamed, app);
  corva_library_set_on_copy(lib, klib_copied, app);
  return lib;
}

// What was loaded is forgotten: the player emptied (its buffers freed), sensing cancelled.
void forget_file(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  corva_player_empty(d.klib_player);
  d.klib_path[0] = '\0';
  d.klib_take = -1;
  d.ref_marked_take = -2;
  sense_forget(app);
}

// What the kit library shows beside the file: a whole session's file in the sessions tab gets that
// session's sections and title, anything else none. Done for every newly loaded file, and again
// for the file already loaded once another session is selected over it (reference sessions share
// their source file, which is each one's whole file): the parts go by the session, not the path.
void klib_parts(HaskAppState* app, const char* path, int take, bool fresh) {
  HaskDrawer& d = app->drawer;
  const bool hasks = d.tab == 0 && session_ok(app, d.selected);
  const char* owner = hasks ? app->library.sessions[d.selected].path : "";
  if (!fresh && strcmp(owner, d.klib_parts_of) == 0) return;
  corva_text_cut(d.klib_parts_of, sizeof d.klib_parts_of, owner);
  d.ref_marked_take = -2;  // that session's take ranges are the marks now
  // A reference session's loaded file is its whole source, whichever of its takes is selected.
  const bool whole = hasks && (take == -1 || (!fresh && app->library.sessions[d.selected].is_ref));
  CorvaLibrarySection* sections = nullptr;
  const int n = whole ? hask_sections_of(app, d.selected, -1, &sections) : 0;
  corva_library_set_sections(d.klib, path, sections, n);
  free(sections);
  char title[128] = "";
  if (whole) hask_session_name(app, d.selected, title, sizeof title);
  corva_library_set_player_title(d.klib, path, title);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Loading
// ---------------------------------------------------------------------------------------------

void klib_take_path(HaskAppState* app, int k, char* out) {
  out[0] = '\0';
  const HaskDrawer& d = app->drawer;
  if (!session_ok(app, d.selected) || d.listed != d.selected || k < 0 || k >= d.take_count) return;
  hask_library_take_path(&app->library, d.selected, d.takes[k].name, out, kDrawerPathBytes);
}

void klib_unload(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  if (d.klib) {
    if (d.klib_files_used) {
      if (CorvaFiles* files = corva_library_files(d.klib))
        corva_files_state(files, app->settings.files_state, sizeof app->settings.files_state);
    }
    d.klib_files_used = 0;
    corva_library_destroy(d.klib);
    d.klib = nullptr;
  }
  forget_file(app);
}

void klib_load_path(HaskAppState* app, const char* path, int take, int play) {
  HaskDrawer& d = app->drawer;
  if (d.klib && path && path[0] && strcmp(path, d.klib_path) == 0) {
    d.klib_take = take;
    klib_parts(app, path, take, false);
    return;
  }
  if (!path || !path[0]) {
    klib_unload(app);
    return;
  }
  // One object a tab: the next file goes into the one already made (with its decode thread, the
  // strip's zoom and loop), which only lets the last file go.
  CorvaLibrary* lib = d.klib && d.klib_tab == d.tab ? d.klib : nullptr;
  if (lib) {
    // What the kit worked out from the last sound (tempo, envelope, bar loop) goes before the
    // sound itself does; bars mode comes back on below.
    corva_library_set_bars(lib, false);
    corva_library_stop_preview(lib);
    forget_file(app);
  } else {
    klib_unload(app);
    lib = klib_create(app);
    if (!lib) return;
  }
  d.klib_quiet = play ? 0 : 1;
  corva_library_set_gain(lib, play ? app->settings.lib_gain : 0.0f);
  corva_library_set_player_only(lib, true);
  klib_bars(app);
  const bool hasks = d.tab == 0;
  const bool ref = hasks && session_ok(app, d.selected) && app->library.sessions[d.selected].is_ref;
  corva_library_set_marks_path(lib, ref ? "" : d.klib_marks);
  if (!corva_library_load_file(lib, path, play != 0)) {
    klib_unload(app);
    toast(app, "READ FAILED");
    return;
  }
  corva_text_cut(d.klib_path, sizeof d.klib_path, path);
  d.klib_take = take;
  klib_parts(app, path, take, true);
}

float* klib_ref_mark(HaskAppState* app, float marks[2]) {
  HaskDrawer& d = app->drawer;
  marks[0] = marks[1] = 0;
  const int s = d.selected;
  if (!d.klib || !session_ok(app, s) || !app->library.sessions[s].is_ref) return marks;
  CorvaLibraryItem* item = corva_library_selected(d.klib);
  if (!item) return marks;
  marks[0] = 0;
  marks[1] = 1;
  int64_t frames = 0;
  const int k = d.klib_take;
  if (k >= 0 && k < d.take_count && d.listed == s &&
      hask_library_ref_source(&app->library, s, nullptr, 0, nullptr, &frames) && frames > 0) {
    marks[0] = (float)((double)d.takes[k].start / (double)frames);
    marks[1] = (float)((double)d.takes[k].end / (double)frames);
  }
  d.ref_marks[0] = marks[0];
  d.ref_marks[1] = marks[1];
  if (d.klib_take != d.ref_marked_take) {
    if (d.klib_take < 0)
      corva_library_clear_marks(d.klib, item);
    else
      corva_library_set_marks(d.klib, item, marks[0], marks[1]);
    d.ref_marked_take = d.klib_take;
  }
  return marks;
}

void klib_toggle(HaskAppState* app) {
  CorvaLibrary* lib = app->drawer.klib;
  if (!lib) return;
  CorvaLibraryItem* item = corva_library_previewing(lib);
  if (!item) item = corva_library_selected(lib);
  if (item) {
    corva_library_preview(lib, item);
    return;
  }
  // A file loaded by path has no row to preview: the player itself plays or pauses.
  CorvaPlayer* player = app->drawer.klib_player;
  if (!player || !corva_player_loaded(player)) return;
  if (corva_player_playing(player))
    corva_player_pause(player);
  else
    corva_player_play(player);
}

int hask_sections_of(HaskAppState* app, int s, int take, CorvaLibrarySection** out) {
  static HaskTakeEntry tk[kListTakes];
  *out = nullptr;
  if (!session_ok(app, s)) return 0;
  const HaskLibrary& lib = app->library;
  const int count = hask_library_takes(&lib, s, tk, kListTakes);
  int rate = 0;
  const bool ref = lib.sessions[s].is_ref && hask_library_ref_source(&lib, s, nullptr, 0, &rate, nullptr) && rate > 0;
  const int n = take < count ? (take < 0 ? count : 1) : 0;
  if (n <= 0) return 0;
  char* block = (char*)calloc(1, (size_t)n * (sizeof(CorvaLibrarySection) + kSectionTextBytes));
  if (!block) return 0;
  auto* sections = (CorvaLibrarySection*)block;
  char* texts = block + (size_t)n * sizeof(CorvaLibrarySection);
  char folder[kDrawerPathBytes], path[kDrawerPathBytes];
  hask_library_session_path(&lib, s, folder, sizeof folder);
  double at = 0;
  int made = 0;
  for (int i = take < 0 ? 0 : take; i < count && made < n; ++i) {
    const HaskTakeEntry& t = tk[i];
    CorvaLibrarySection& sec = sections[made];
    if (take < 0 && ref) {
      sec.start = (double)t.start / rate;
      sec.length = (double)(t.end - t.start) / rate;
    } else {
      sec.start = take < 0 ? at : 0.0;
      sec.length = t.seconds;
    }
    at += sec.length;
    // The name: the file name without extension, cut before its take ID (with the '-' before it).
    char stem[kTakeNameBytes];
    corva_text_cut(stem, sizeof stem, t.name);
    if (char* dot = strrchr(stem, '.')) *dot = '\0';
    const int id = hask_take_id_in(stem);
    if (id >= 0) {
      int end = id;
      if (id > 1 && stem[id - 1] == '-') end = id - 1;
      stem[end] = '\0';
    }
    if (!stem[0] || strcasecmp(stem, "hask") == 0)
      snprintf(sec.name, sizeof sec.name, "take %d", i + 1);
    else
      corva_text_cut(sec.name, sizeof sec.name, stem);
    if (!corva_text_printf(path, sizeof path, "%s/%s", folder, t.name)) path[0] = '\0';
    if (!hask_take_id_of(path, sec.tag, sizeof sec.tag)) sec.tag[0] = '\0';
    // The take's words, which the player strip shows as the section plays (its sidecar's text, not
    // the sidecar's path: the strip would show the path as words).
    char* text = texts + (size_t)made * kSectionTextBytes;
    char sidecar[kDrawerPathBytes];
    std::string words;
    hask_take_transcript(path, sidecar, sizeof sidecar);
    if (sidecar[0] && corva_read_file(sidecar, kTranscriptReadBytes, &words)) corva_text_cut(text, kSectionTextBytes, words.c_str());
    sec.text = text[0] ? text : nullptr;
    ++made;
  }
  if (made == 0) {
    free(block);
    return 0;
  }
  *out = sections;
  return made;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The selected session's playable file
// ---------------------------------------------------------------------------------------------

int klib_session_path(HaskAppState* app, char* out) {
  out[0] = '\0';
  HaskDrawer& d = app->drawer;
  const int s = d.selected;
  if (!session_ok(app, s) || app->library.sessions[s].takes <= 0) return 0;
  if (app->library.sessions[s].is_ref)
    return hask_library_ref_source(&app->library, s, out, kDrawerPathBytes, nullptr, nullptr) ? 1 : 0;
  join_path_for(app, s, out);
  if (!out[0]) return 0;
  if (is_file(out)) return 1;
  if (!d.join_running.load()) {
    join_wait(app);
    // A file joined before and gone again is not joined a second time.
    if (strcmp(d.join_done, out) != 0) {
      // Worked out afresh, which makes its folders again should they have gone since.
      d.join_key[0] = '\0';
      join_path_for(app, s, out);
      if (!out[0]) return 0;
      char folder[kDrawerPathBytes];
      hask_library_session_path(&app->library, s, folder, sizeof folder);
      join_start(app, folder, out, app->library.sessions[s].takes);
    }
  } else if (strcmp(d.join_target, out) != 0) {
    d.join_stale.store(1);
  }
  out[0] = '\0';
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Callbacks of the kit library
// ---------------------------------------------------------------------------------------------

void klib_split(const char* split_path, const char* new_path, void* user, double /*at*/) {
  auto* app = static_cast<HaskAppState*>(user);
  HaskDrawer& d = app->drawer;
  char part[kDrawerPathBytes];
  corva_text_cut(part, sizeof part, new_path ? new_path : "");
  const std::string folder = folder_of(split_path ? split_path : "");
  const std::string manifest = folder + "/session.json";
  if (is_file(manifest.c_str())) {
    if (hask_session_register_splits(folder.c_str(), split_path, new_path) != 0) {
      toast(app, "SPLIT SAVED - REGISTRY NOT UPDATED");
    } else {
      HaskRename* renames = nullptr;
      int failures = 0;
      const int n = hask_session_name_takes(folder.c_str(), &renames, &failures);
      for (int i = 0; i < n; ++i) {
        const std::string from = folder + "/" + renames[i].old_name;
        const std::string to = folder + "/" + renames[i].new_name;
        path_moved(app, from.c_str(), to.c_str());
        hask_derive_moved(from.c_str(), to.c_str());
        path_follow(part, from.c_str(), to.c_str());
      }
      free(renames);
      if (failures > 0) toast(app, "SPLIT REGISTERED - SOME FILES COULDN'T BE NAMED");
    }
  }
  reload_after_change(app);
  if (d.tab != 0 || d.listed < 0) return;
  char path[kDrawerPathBytes];
  for (int k = 0; k < d.take_count; ++k) {
    hask_library_take_path(&app->library, d.listed, d.takes[k].name, path, sizeof path);
    if (strcmp(path, part) != 0) continue;
    d.selected_take = k;
    d.take_focus = 1;
    d.klib_take = k;
    d.play_session_wanted = 0;
    corva_text_cut(d.klib_path, sizeof d.klib_path, part);
    break;
  }
}

void klib_renamed(const char* old_path, const char* new_path, bool ok, void* user) {
  auto* app = static_cast<HaskAppState*>(user);
  HaskDrawer& d = app->drawer;
  if (!ok) {
    hask_logf("rename refused: %s -> %s (taken, or error %lu)", old_path, new_path, (unsigned long)errno);
    return;
  }
  hask_logf("rename: %s -> %s", old_path, new_path);
  const int s = d.selected;
  if (session_ok(app, s) && !app->library.sessions[s].is_ref) {
    char joined[kDrawerPathBytes];
    join_path_for(app, s, joined);
    if (joined[0] && strcmp(joined, old_path) == 0) {
      // A new name given to the session's joined file in the player names the session.
      char name[kDrawerNameBytes];
      corva_text_cut(name, sizeof name, name_of(new_path));
      if (char* dot = strrchr(name, '.')) *dot = '\0';
      if (MoveFileA(new_path, old_path) && d.klib) corva_library_moved(d.klib, new_path, old_path);
      session_name(app, s, name, nullptr);
      return;
    }
  }
  const char* root = app->library.write_dir;
  const int levels = levels_below(root, new_path);
  if (levels == 2 && corva_is_folder(new_path)) {
    int renamed = 0;
    const int failed = session_named(app, old_path, new_path, &renamed);
    session_named_say(app, new_path, renamed, failed);
    return;
  }
  if (levels == 3 && folder_of(old_path) == folder_of(new_path))
    hask_session_take_renamed(folder_of(new_path).c_str(), name_of(old_path), name_of(new_path));
  path_moved(app, old_path, new_path);
  lib_rescan(app);
  d.listed = -1;
  drawer_maps_stale(app);
}

void klib_copied(const char* /*path*/, int copied, void* user) {
  toast(static_cast<HaskAppState*>(user), copied ? "PATH COPIED" : "COPY FAILED");
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Per frame
// ---------------------------------------------------------------------------------------------

void drawer_klib_tick(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  if (d.klib && d.klib_tab != d.tab) klib_unload(app);
  corva_player_set_loop_fade(d.klib_player ? d.klib_player : &app->player, klib_loop_fade_ms(app->settings.loop_fade));
  if (d.tab == 1) {
    if (!d.klib && d.open) {
      if (CorvaLibrary* lib = klib_create(app)) {
        corva_library_set_gain(lib, app->settings.lib_gain > 0 ? app->settings.lib_gain : 1.0f);
        corva_library_set_player_size(lib, 1);
        klib_bars(app);
        corva_library_set_browse(lib, true);
        corva_library_set_browse_only(lib, true);
        CorvaLibraryView view{};
        view.source = 3;
        corva_library_set_view(lib, &view);
        if (CorvaFiles* files = corva_library_files(lib)) corva_files_restore(files, app->settings.files_state);
      }
    }
  } else if (d.open) {
    browser_sync_takes(app);
    const int s = d.selected;
    if (session_ok(app, s)) {
      const HaskSessionEntry& e = app->library.sessions[s];
      char path[kDrawerPathBytes] = "";
      if (d.take_focus && d.listed == s && d.selected_take >= 0 && d.selected_take < d.take_count) {
        // A reference session's takes are ranges of one source: switching takes moves the marks.
        if (e.is_ref)
          hask_library_ref_source(&app->library, s, path, sizeof path, nullptr, nullptr);
        else
          klib_take_path(app, d.selected_take, path);
        if (path[0]) klib_load_path(app, path, d.selected_take, 0);
      } else if (klib_session_path(app, path)) {
        klib_load_path(app, path, -1, 0);
        if (d.klib && strcmp(d.klib_path, path) == 0) corva_text_cut(d.held_session, sizeof d.held_session, e.path);
        // The play starts once the player holds the decoded file (a load clears a play asked before).
        if (d.klib && d.play_session_wanted && d.klib_player && corva_player_loaded(d.klib_player)) {
          d.play_session_wanted = 0;
          d.klib_quiet = 0;
          corva_library_set_gain(d.klib, app->settings.lib_gain);
          if (d.klib_player) corva_player_play(d.klib_player);
        }
      }
      if (e.is_ref) {
        float marks[2];
        klib_ref_mark(app, marks);
      }
    }
  }
  if (d.klib) {
    CorvaLibrary* lib = d.klib;
    const bool tiny = app->settings.theme == 1;
    corva_library_set_reduce_motion(lib, tiny || app->reduce_motion != 0);
    // The TINY theme shows the kit library's rows in its own look; the earlier look comes back
    // with the theme.
    if (tiny && !d.klib_look_forced) {
      d.klib_look_before = corva_library_wave_look(lib);
      corva_library_set_wave_look(lib, 2);
      d.klib_look_forced = 1;
    } else if (!tiny && d.klib_look_forced) {
      corva_library_set_wave_look(lib, d.klib_look_before);
      d.klib_look_forced = 0;
    }
    corva_library_set_player_out(lib, app->player_pane != 0);
    static double last = 0;
    const double now = mono_now();
    const double dt = last > 0 ? std::min(0.25, now - last) : 0.016;
    last = now;
    corva_library_tick(lib, now, (float)dt);
    const int per = corva_library_bars_per(lib);
    if (per == 1 || per == 2 || per == 4 || per == 8) app->settings.lib_bars = per;
    // A quietly loaded file started from the kit's own strip is heard; otherwise the listening
    // gain follows what the kit's gain fader says (the quiet 0 is never taken for it).
    if (d.klib_quiet && d.klib_player && corva_player_playing(d.klib_player)) {
      d.klib_quiet = 0;
      corva_library_set_gain(lib, app->settings.lib_gain);
    } else if (!d.klib_quiet) {
      app->settings.lib_gain = corva_library_gain(lib);
    }
  }
  // What audibly plays, for the rows and the layer stack.
  const bool audible = d.klib && !d.klib_quiet && d.klib_player && corva_player_playing(d.klib_player);
  d.playing_take = audible && d.klib_take >= 0 ? d.klib_take : -1;
  d.session_playing = audible && d.klib_take == -1 && d.klib_path[0] ? 1 : 0;
  // A file of the FILES tab that ended on its own since the last frame hands over to the next one.
  const bool playing = d.klib && d.klib_player && corva_player_playing(d.klib_player);
  if (d.tab == 1 && d.klib && app->settings.play_next && d.klib_was_playing && !playing &&
      d.klib_player->ended.load(std::memory_order_acquire))
    files_next(app);
  d.klib_was_playing = playing ? 1 : 0;
}

void klib_bars(HaskAppState* app) {
  CorvaLibrary* lib = app->drawer.klib;
  if (!lib) return;
  const int n = app->settings.lib_bars;
  corva_library_set_bars(lib, true);
  corva_library_set_bars_per(lib, n == 1 || n == 2 || n == 4 || n == 8 ? n : 4);
}

float klib_loop_fade_ms(int32_t setting) {
  static constexpr float HASK_LOOP_FADE_MS[] = {0.0f, 5.0f, 10.0f, 20.0f, 50.0f, 100.0f};
  return setting >= 0 && setting < 6 ? HASK_LOOP_FADE_MS[setting] : 10.0f;
}

bool klib_pointer(HaskAppState* app, const CorvaEvent* ev, float x, float y, float dx, float dy) {
  HaskDrawer& d = app->drawer;
  if (!ev || !d.klib || !(ev->type >= CORVA_EV_MOVE && ev->type <= CORVA_EV_SCROLL)) return false;
  const HaskDrawerRect& a = d.player_area;
  const bool inside = a.w > 0 && a.h > 0 && dx >= (float)a.x && dy >= (float)a.y && dx < (float)(a.x + a.w) &&
                      dy < (float)(a.y + a.h);
  if (!inside && !d.klib_press) return false;
  const bool held = d.klib_press != 0;
  if (ev->type == CORVA_EV_DOWN) {
    d.klib_press = 1;
    app->drawer_focus = 1;
  }
  const bool up = ev->type == CORVA_EV_UP;
  if (up) d.klib_press = 0;
  const bool taken = corva_library_event(d.klib, ev, nullptr, x, y, mono_now());
  if (taken && d.tab == 1) d.klib_files_used = 1;
  // While its press is held everything is the kit's, and so is a press or release inside its area
  // even when it did nothing with it.
  return taken || held || (inside && (ev->type == CORVA_EV_DOWN || up));
}
