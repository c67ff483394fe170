// hask_drawer_keys: the library drawer's keyboard — its two tabs' keys while it has the keyboard,
// the text typed into the kit library's fields, the step through the flat list of sessions and the
// opened session's rows, the next file of the kit library's file browser, and the keys of the
// popped-out PLAYER pane. Main thread only. Owns the shuffled play list of the file browser, kept
// until the playable files change.
#include "hask_drawer_keys.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_ask.h"
#include "corva_audio.h"
#include "corva_event.h"
#include "corva_files.h"
#include "corva_library.h"
#include "corva_shared.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_drawer.h"
#include "hask_drawer_ui.h"
#include "hask_services.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// [SECTION] Flat list step
// [SECTION] Next file
// [SECTION] Keys

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

constexpr int kTrainTagged = 19;  // training step "Mark one"
constexpr int kTabSessions = 0, kTabFiles = 1;
constexpr uint32_t kChordMods = CORVA_MOD_CONTROL | CORVA_MOD_COMMAND | CORVA_MOD_OPTION;
constexpr uint32_t kFnvBasis = 0x811C9DC5u, kFnvPrime = 16777619u;
constexpr uint8_t kPathEnd = 0xFF;  // hashed after every path, so "ab"+"c" differs from "a"+"bc"

constexpr int32_t letter(char c) { return CORVA_KEY_A + (c - 'a'); }

bool chord(const CorvaEvent* ev) { return (ev->mods & kChordMods) != 0; }

// The kit library is in the middle of something that needs every key: a name or filter being
// typed, an open menu, a confirm prompt.
bool klib_busy(const CorvaLibrary* lib) {
  return corva_library_renaming(lib) || corva_library_typing(lib) || corva_library_menu_open(lib) ||
         corva_ask_shown(&lib->ask);
}

// Hands a key to the kit library, at the pointer it last saw; not taken without one.
bool to_klib(HaskAppState* app, const CorvaEvent* ev) {
  CorvaLibrary* lib = app->drawer.klib;
  if (!lib) return false;
  return corva_library_event(lib, ev, nullptr, lib->pointer_x, lib->pointer_y, mono_now());
}

// Hands a key to the kit library's player strip, at the pointer the strip last saw.
bool to_strip(HaskAppState* app, const CorvaEvent* ev) {
  CorvaLibrary* lib = app->drawer.klib;
  if (!lib) return false;
  return corva_library_player_event(lib, ev, lib->player_pointer[0], lib->player_pointer[1], mono_now());
}

// The file a colour tag goes on: the selected take of the listed session with take focus, else the
// selected session's folder. False for an invalid selection.
bool tag_target(HaskAppState* app, char* out, int size) {
  const HaskDrawer& d = app->drawer;
  out[0] = '\0';
  if (!drawer_session_valid(app, d.selected)) return false;
  if (d.take_focus) {
    if (d.listed != d.selected || d.selected_take < 0 || d.selected_take >= d.take_count) return false;
    hask_library_take_path(&app->library, d.listed, d.takes[d.selected_take].name, out, size);
  } else {
    hask_library_session_path(&app->library, d.selected, out, size);
  }
  return out[0] != '\0';
}

// The opened session goes: it stays selected, and the selection leaves its takes.
void close_opened(HaskAppState* app) { lib_expand(app, app->drawer.opened); }

// The shuffled order of the playable files and the list it was made for.
struct ShuffleList {
  uint32_t hash = 0;
  int count = -1;  // never a real count: the first use builds it
  std::vector<std::string> paths;
};
ShuffleList g_shuffle;

bool playable(const CorvaFilesRow* row) { return row && !row->folder && corva_audio_can_read(row->path); }

uint32_t fnv_step(uint32_t h, uint8_t byte) { return (h ^ byte) * kFnvPrime; }

bool play_entry(CorvaLibrary* lib, CorvaFiles* files, int i) {
  const CorvaFilesRow* row = corva_files_entry(files, i);
  if (!row) return false;
  char path[kCorvaFilesPathBytes];
  memcpy(path, row->path, sizeof path);
  corva_files_select(files, i);
  return corva_library_browse_play(lib, path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Flat list step
// ---------------------------------------------------------------------------------------------

void sess_step(HaskAppState* app, int step) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskDrawer& d = app->drawer;
  const int sessions = app->library.count;
  if (sessions <= 0) {
    d.selected = 0;
    return;
  }
  const int rows = open_takes(app);
  const int total = sessions + rows;
  int at = d.take_focus && rows > 0 && drawer_session_valid(app, d.opened) ? flat_of_take(app, d.selected_take)
                                                                          : flat_of_sess(app, d.selected);
  for (int moves = 0; moves < total; ++moves) {
    at = std::clamp(at + step, 0, total - 1);
    int take = -1;
    const int s = flat_at(app, at, &take);
    if (s >= 0) {
      lib_pick(app, s);
      return;
    }
    if (take >= 0) {
      d.selected_take = take;
      d.take_focus = 1;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Next file
// ---------------------------------------------------------------------------------------------

bool files_next(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  CorvaLibrary* lib = app->drawer.klib;
  if (!lib || !corva_library_browse(lib)) return false;
  CorvaFiles* files = corva_library_files(lib);
  if (!files) return false;
  const int n = corva_files_count(files);
  const int selected = corva_files_selected(files);

  if (!app->settings.shuffle) {
    for (int i = std::max(0, selected + 1); i < n; ++i)
      if (playable(corva_files_entry(files, i))) return play_entry(lib, files, i);
    return false;
  }

  // The list is described by its playable paths in browser order and their count.
  uint32_t hash = kFnvBasis;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const CorvaFilesRow* row = corva_files_entry(files, i);
    if (!playable(row)) continue;
    for (const char* p = row->path; *p; ++p) hash = fnv_step(hash, (uint8_t)*p);
    hash = fnv_step(hash, kPathEnd);
    ++count;
  }
  ShuffleList& list = g_shuffle;
  if (hash != list.hash || count != list.count) {
    list.paths.clear();
    list.paths.reserve((size_t)count);
    for (int i = 0; i < n; ++i) {
      const CorvaFilesRow* row = corva_files_entry(files, i);
      if (playable(row)) list.paths.emplace_back(row->path);
    }
    for (int i = count; i >= 2; --i) std::swap(list.paths[(size_t)i - 1], list.paths[(size_t)(std::rand() % i)]);
    list.hash = hash;
    list.count = count;
  }
  if (list.paths.empty()) return false;

  const CorvaFilesRow* current = selected >= 0 ? corva_files_entry(files, selected) : nullptr;
  int held = -1;
  for (int i = 0; current && i < count; ++i)
    if (list.paths[(size_t)i] == current->path) {
      held = i;
      break;
    }
  if (count == 1 && held == 0) return false;  // the only file is the one already there
  const std::string& want = list.paths[held < 0 ? 0 : (size_t)((held + 1) % count)];
  for (int i = 0; i < n; ++i) {
    const CorvaFilesRow* row = corva_files_entry(files, i);
    if (row && want == row->path) return play_entry(lib, files, i);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Keys
// ---------------------------------------------------------------------------------------------

namespace {

bool files_tab_key(HaskAppState* app, const CorvaEvent* ev) {
  HaskDrawer& d = app->drawer;
  if (d.klib && klib_busy(d.klib)) return to_klib(app, ev);
  if (ev->key == letter('n') && !(ev->mods & kChordMods)) {
    files_next(app);
    return true;
  }
  if (ev->key == CORVA_KEY_ESCAPE) {
    drawer_set_open(app, false);
    return true;
  }
  if (ev->key == CORVA_KEY_TAB) {
    d.tab = kTabSessions;
    d.take_focus = 0;
    return true;
  }
  return to_klib(app, ev);
}

void tag_key(HaskAppState* app, int tag) {
  char path[kDrawerPathBytes];
  if (!tag_target(app, path, sizeof path)) return;
  if (tag == 0) {
    if (corva_shared_tag_of(path) == 0) return;
    if (corva_shared_tag_set(path, 0) == 0)
      toast(app, "TAG CLEARED");
    else
      toast(app, "TAG NOT SAVED");
    return;
  }
  if (corva_shared_tag_set(path, tag) != 0) {
    toast(app, "TAG NOT SAVED");
    return;
  }
  toast_fmt(app, "TAG %d", tag);
  train(app, kTrainTagged);
}

void delete_key(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  if (d.take_focus) {
    browser_delete_take(app, d.selected_take);
    return;
  }
  if (!drawer_session_valid(app, d.selected)) return;
  if (lib_item_is_live(app, d.selected)) {
    toast(app, "THAT ONE IS STILL RECORDING");
    return;
  }
  lib_delete_session(app);  // keeps the selection inside the list and lets the take list load again
}

void open_folder_key(HaskAppState* app) {
  const HaskDrawer& d = app->drawer;
  char folder[kDrawerPathBytes] = "";
  if (drawer_session_valid(app, d.selected)) hask_library_session_path(&app->library, d.selected, folder, sizeof folder);
  if (!folder[0]) snprintf(folder, sizeof folder, "%s", app->library.write_dir);
  if (folder[0]) ShellExecuteA(nullptr, "open", folder, nullptr, nullptr, 1);
}

bool sessions_tab_key(HaskAppState* app, const CorvaEvent* ev) {
  HaskDrawer& d = app->drawer;
  const bool opened = drawer_session_valid(app, d.opened);
  const int32_t key = ev->key;
  if (key > CORVA_KEY_0 && key <= CORVA_KEY_0 + 9) {
    if (chord(ev)) return false;
    tag_key(app, key - CORVA_KEY_0);
    return true;
  }
  if (key == CORVA_KEY_0) {
    if (chord(ev)) return false;
    tag_key(app, 0);
    return true;
  }
  switch (key) {
    case CORVA_KEY_BACKSPACE:
      if (opened) close_opened(app);
      return true;
    case CORVA_KEY_TAB:
      if (d.take_focus || !opened) {
        d.take_focus = 0;
        d.tab = kTabFiles;
      } else {
        d.take_focus = 1;
      }
      return true;
    case CORVA_KEY_RETURN:
    case CORVA_KEY_ENTER: transport_zero(app); return true;
    case CORVA_KEY_ESCAPE:
      if (opened)
        close_opened(app);
      else
        drawer_set_open(app, false);
      return true;
    case CORVA_KEY_SPACE: browser_play_current(app); return true;
    case letter('b'): drawer_set_open(app, false); return true;
    case letter('c'): browser_continue(app); return true;
    case letter('o'): open_folder_key(app); return true;
    case CORVA_KEY_DELETE: delete_key(app); return true;
    case CORVA_KEY_F2:
      if (d.take_focus) return false;
      sname_begin(app, d.selected);
      return true;
    case CORVA_KEY_RIGHT:
    case CORVA_KEY_LEFT: to_strip(app, ev); return true;
    case CORVA_KEY_DOWN: sess_step(app, 1); return true;
    case CORVA_KEY_UP: sess_step(app, -1); return true;
    default: return false;
  }
}

}  // namespace

bool browser_key(HaskAppState* app, const CorvaEvent* ev) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!ev || ev->type != CORVA_EV_KEY_DOWN) return false;
  return app->drawer.tab == kTabFiles ? files_tab_key(app, ev) : sessions_tab_key(app, ev);
}

bool browser_text(HaskAppState* app, const CorvaEvent* ev) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!ev || ev->type != CORVA_EV_TEXT || !app->drawer.klib) return false;
  if (app->drawer.tab != kTabFiles && !klib_busy(app->drawer.klib)) return false;
  return to_klib(app, ev);
}

bool player_pane_key(HaskAppState* app, const CorvaEvent* ev) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!ev || ev->type != CORVA_EV_KEY_DOWN || !app->drawer.klib || ev->key == CORVA_KEY_ESCAPE) return false;
  if (app->drawer.tab == kTabFiles && ev->key == letter('n') && !chord(ev)) {
    files_next(app);
    return true;
  }
  to_strip(app, ev);
  return true;
}
