// corva_library_browse: the file browser and the favourites rail as the drawer's fourth source,
// BROWSE. Makes them once, roots the browser, turns a selected audio file into a pending preview
// that the tick plays, plays and opens picked files, routes the drawer's events in BROWSE and
// builds the context menus of browser rows and favourites. Main thread only.
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "corva_event.h"
#include "corva_favs.h"
#include "corva_files.h"
#include "corva_headless.h"
#include "corva_library_internal.h"
#include "corva_shared.h"
#include "corva_text.h"

namespace {

// Joins the file browser and the favourites rail to the library's list and preview. Selecting a
// sound leaves its path in browse_pending, while opening one plays it at once through browse_play.
// A played file that was not listed becomes a temporary item remembered in browsed_path, and
// browse_forget takes it out before the next such file is loaded. A context menu copies its target
// to browse_menu_path, and browse_menu_run later acts on that copy. corva_library_set_browse has
// to create the browser before events are routed here.
bool browse_audio(const char* path) {
  const char* slash = strrchr(path, '/');
  bool audio = false;
  return wanted_ext(slash ? slash + 1 : path, nullptr, &audio) && audio;
}

bool sibling_there() {
  char program[1024];
  return corva_find_program("gorse", nullptr, program, (int)sizeof program) > 0;
}

void browse_select(const CorvaFilesRow* row, void* user) {
  auto* lib = static_cast<CorvaLibrary*>(user);
  if (row && !row->folder && browse_audio(row->path) && strcmp(row->path, lib->preview_path) != 0) {
    corva_text_cut(lib->browse_pending, sizeof lib->browse_pending, row->path);
    lib->browse_pending_at = -1.0;
  } else {
    // Moving on to a folder, another kind of file or the file already previewed cancels a preview
    // that was still waiting.
    lib->browse_pending[0] = 0;
  }
}

void browse_open(const CorvaFilesRow* row, void* user) {
  auto* lib = static_cast<CorvaLibrary*>(user);
  if (!row || row->folder) return;
  if (browse_audio(row->path)) {
    // Dropped so that the tick does not start the same file a second time.
    lib->browse_pending[0] = 0;
    if (browse_play(lib, row->path) && lib->on_open) {
      // Looked up after playing, because browse_play may remove one item and add another, which
      // changes the indices.
      const int at = find_ref(lib, row->path);
      if (at >= 0) lib->on_open(&lib->items[at], lib->on_open_user);
    }
    return;
  }
  // A true result means the host took the file; otherwise it goes to the system, except in demo
  // mode.
  if (lib->on_open_file && lib->on_open_file(row->path, lib->on_open_file_user)) return;
  if (!lib->demo) corva_library_mac_open(row->path);
}

void browse_pick(const char* path, void* user) {
  auto* lib = static_cast<CorvaLibrary*>(user);
  // The rail's current place follows only when the browser accepted the new root.
  if (path && corva_files_set_root(lib->files, path) && lib->favs) corva_favs_set_here(lib->favs, path);
}

// Fills the next slot and advances n; there is no bound check, so the caller has to leave room.
void add_row(CorvaMenuRow* rows, int* n, int code, const char* label, bool disabled, bool ticked = false) {
  CorvaMenuRow& r = rows[(*n)++];
  r = {};
  corva_text_copy(r.label, sizeof r.label, label);
  r.code = code;
  r.disabled = disabled ? 1 : 0;
  r.ticked = ticked ? 1 : 0;
}

// A right press on the rail or the browser's list; true when a menu opened or nothing should.
void context_menu(CorvaLibrary* lib, float x, float y, double now) {
  CorvaMenuRow rows[kCorvaMenuRows];
  int n = 0;
  const bool demo = lib->demo != 0;
  if (lib->rail && lib->favs && in_rect(lib->rail_rect, x, y)) {
    const int fav = corva_favs_at(lib->favs, x, y);
    if (fav < 0) return;
    const char* path = corva_favs_path(lib->favs, fav);
    if (!path) return;
    corva_favs_mark(lib->favs, path);
    // A copy, since the menu's choice runs later, when the list behind this pointer may have
    // changed.
    corva_text_cut(lib->browse_menu_path, sizeof lib->browse_menu_path, path);
    add_row(rows, &n, 106, "OPEN", false);
    add_row(rows, &n, 107, "SHOW IN GORSE", demo || !sibling_there());
    add_row(rows, &n, 109, "COPY PATH", demo);
    add_row(rows, &n, 108, "UNFAVORITE", false, true);
  } else if (in_rect(lib->files_rect, x, y)) {
    const int at = corva_files_row_at(lib->files, x, y);
    // An index of -2 opens no menu; other negative ones make the root folder the target.
    if (at == -2) return;
    const CorvaFilesRow* row = at >= 0 ? corva_files_entry(lib->files, at) : nullptr;
    const char* root = corva_files_root(lib->files);
    const char* path = row ? row->path : root;
    if (!path) return;
    if (row) {
      corva_files_mark(lib->files, row->path);
      corva_files_select(lib->files, at);
    }
    corva_text_cut(lib->browse_menu_path, sizeof lib->browse_menu_path, path);
    const bool folder = !row || row->folder;
    add_row(rows, &n, 100, "OPEN", false);
    if (folder) {
      add_row(rows, &n, 101, corva_shared_fav_find(path) >= 0 ? "UNFAVORITE" : "FAVORITE", false);
      add_row(rows, &n, 102, "MAKE ROOT", !row);
    }
    add_row(rows, &n, 103, "RENAME", demo || !row);
    add_row(rows, &n, 104, "SHOW IN GORSE", demo || !sibling_there());
    add_row(rows, &n, 105, "SHOW IN FINDER", demo);
    add_row(rows, &n, 109, "COPY PATH", demo);
    if (row && !demo) add_row(rows, &n, 110, "DELETE...", false, true);
    if (row && lib->menu_fill && n < kCorvaMenuRows) {
      const int added = lib->menu_fill(path, rows + n, kCorvaMenuRows - n, lib->menu_user, x, y);
      // The count the host reports is cut to the room left: with 3 free slots and 5 reported, n
      // grows by 3.
      if (added > 0) n += added < kCorvaMenuRows - n ? added : kCorvaMenuRows - n;
    }
  } else {
    return;
  }
  lib->menu_row = -1;
  // Kept for later: the delete question opens at this point.
  lib->anchor_x = x;
  lib->anchor_y = y;
  corva_menu_open(&lib->menu, rows, n, x, y, now);
}

}  // namespace

bool browse_play(CorvaLibrary* lib, const char* path) {
  if (!lib || !path || !path[0]) return false;
  // A listed file, the current temporary one included, is played as it stands and browsed_path
  // does not change.
  if (find_ref(lib, path) >= 0) return corva_library_load_file(lib, path, true);
  browse_forget(lib);
  if (!corva_library_load_file(lib, path, true)) return false;
  // Noted after the load succeeded, so a failed load leaves nothing for browse_forget to remove.
  corva_text_cut(lib->browsed_path, sizeof lib->browsed_path, path);
  return true;
}

void browse_forget(CorvaLibrary* lib) {
  if (!lib->browsed_path[0]) return;
  const int at = find_ref(lib, lib->browsed_path);
  if (at >= 0) {
    // The preview is stopped while its item still exists; only then is the item removed.
    if (strcmp(lib->preview_path, lib->browsed_path) == 0) corva_library_stop_preview(lib);
    remove_item(lib, at);
    // swipe_row is an index into the items, which the removal shifts. The dirty flag has the shown
    // order rebuilt for the same reason.
    lib->swipe_row = -1;
    lib->swipe_to = 0.0f;
    lib->dirty = 1;
  }
  lib->browsed_path[0] = 0;
}

bool browse_event(CorvaLibrary* lib, const CorvaEvent* ev, bool inside, float x, float y, double now) {
  const int t = ev->type;
  const bool panel = lib->panel_open > 0.0f && lib->panel_rect.h > 0.0f && !(lib->player_out && !lib->player_only);
  const bool on_panel = panel && in_rect(lib->panel_rect, x, y);
  if (t == CORVA_EV_MOVE && panel) {
    panel_motion(lib);
    if (panel_dragging(lib)) return true;
  }
  // A left press with Control held counts as a right press.
  const bool right = t == CORVA_EV_DOWN && (ev->button == 2 || (ev->button == 1 && (ev->mods & CORVA_MOD_CONTROL)));
  if (right && inside) {
    if (on_panel)
      panel_down(lib, ev, now);
    else
      context_menu(lib, x, y, now);
    return true;
  }
  if (t == CORVA_EV_SCROLL && panel && in_rect(lib->gain_rect, x, y)) {
    gain_wheel(lib, ev);
    return true;
  }
  // The release is taken wherever the pointer is, since a drag begun on the strip may end outside
  // it.
  if (t == CORVA_EV_UP && panel_dragging(lib)) {
    panel_up(lib);
    return true;
  }
  if (t == CORVA_EV_DOWN && ev->button == 1 && on_panel) {
    panel_down(lib, ev, now);
    return true;
  }
  if (lib->rail && lib->favs && corva_favs_event(lib->favs, ev, x, y)) return true;
  if (t == CORVA_EV_DOWN && ev->button == 1 && !(ev->mods & CORVA_MOD_CONTROL)) {
    const int at = corva_files_row_at(lib->files, x, y);
    const CorvaFilesRow* row = at >= 0 ? corva_files_entry(lib->files, at) : nullptr;
    // Arms the row for dragging without taking the press, which goes on to the browser below.
    if (row && !row->folder) rows_arm(lib, row->path, row->name, x, y);
  }
  if (t == CORVA_EV_KEY_DOWN) {
    if (ev->mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND)) return false;
    // Letter keys are reached by their distance from A, so B is one above it. B shows or hides the
    // rail.
    if (ev->key == CORVA_KEY_A + ('b' - 'a')) {
      lib->rail = lib->rail ? 0 : 1;
      return true;
    }
    if (ev->key == CORVA_KEY_A + ('f' - 'a')) {
      const int sel = corva_files_selected(lib->files);
      const CorvaFilesRow* row = sel >= 0 ? corva_files_entry(lib->files, sel) : nullptr;
      // F toggles the selected folder; with a file or nothing selected it toggles the root.
      const char* path = row && row->folder ? row->path : corva_files_root(lib->files);
      if (path && lib->favs) corva_favs_toggle(lib->favs, path);
      return true;
    }
    if (ev->key == CORVA_KEY_SPACE) {
      CorvaLibraryItem* item = corva_library_previewing(lib);
      if (item) corva_library_preview(lib, item);
      return true;
    }
    if (marks_key(lib, ev)) return true;
  }
  const bool used = corva_files_event(lib->files, ev, x, y);
  if (!inside || used) return used;
  // Pointer events inside the drawer count as used even when the browser ignored them; keys and
  // text are passed on.
  return t != CORVA_EV_KEY_DOWN && t != CORVA_EV_KEY_UP && t != CORVA_EV_TEXT;
}

void browse_menu_run(CorvaLibrary* lib, int code) {
  // The marks set by the right press go away whatever was chosen, also when there is no path to
  // act on.
  if (lib->files) corva_files_mark(lib->files, nullptr);
  if (lib->favs) corva_favs_mark(lib->favs, nullptr);
  const char* path = lib->browse_menu_path;
  if (!path[0]) return;
  const bool demo = lib->demo != 0;
  switch (code) {
    case 100:
      if (lib->files)
        for (int i = 0; i < corva_files_count(lib->files); ++i) {
          const CorvaFilesRow* row = corva_files_entry(lib->files, i);
          if (row && strcasecmp(row->path, path) == 0) {
            corva_files_activate(lib->files, i);
            break;
          }
        }
      break;
    case 102:
    case 106:
      if (lib->files && corva_files_set_root(lib->files, path) && lib->favs) corva_favs_set_here(lib->favs, path);
      break;
    case 103:
      corva_library_rename_begin(lib, path);
      break;
    case 104:
    case 107:
      if (!demo) corva_library_mac_gorse(path);
      break;
    case 105:
      if (!demo) corva_library_mac_reveal(path);
      break;
    case 109:
      if (!demo) corva_library_copy_path(lib, path);
      break;
    case 110:
      corva_library_delete_begin(lib, path, lib->anchor_x, lib->anchor_y);
      break;
    default:
      // Both favourite codes, 101 and 108, end here, as the toggle serves adding and removing.
      if (lib->favs) corva_favs_toggle(lib->favs, path);
      break;
  }
}

void corva_library_set_browse(CorvaLibrary* lib, bool on) {
  if (!lib) return;
  lib->browse = on ? 1 : 0;
  if (!on) {
    lib->browse_only = 0;
    // With BROWSE off, source 3 has no tab left, so the view returns to ALL and is rebuilt. The
    // browser itself is kept, and turning BROWSE on again finds it in the same folder.
    if (lib->view.source == 3) {
      lib->view.source = 0;
      lib->dirty = 1;
    }
    return;
  }
  if (lib->files) return;
  lib->files = corva_files_create();
  lib->favs = corva_favs_create();
  if (!lib->files) return;
  lib->rail = 1;
  corva_files_set_on_select(lib->files, browse_select, lib);
  corva_files_set_on_open(lib->files, browse_open, lib);
  if (lib->favs) corva_favs_set_on_pick(lib->favs, browse_pick, lib);
  (void)corva_shared_favs_count();
  const char* home = getenv("HOME");
  bool rooted = false;
  if (home && home[0]) {
    char music[1024];
    // Roots are tried from the narrowest to the widest: the Music folder, the home folder, then
    // the file system's root.
    if (corva_text_printf(music, sizeof music, "%s/Music", home)) rooted = corva_files_set_root(lib->files, music);
    if (!rooted) rooted = corva_files_set_root(lib->files, home);
  }
  if (!rooted) corva_files_set_root(lib->files, "/");
}

void corva_library_set_browse_only(CorvaLibrary* lib, bool on) {
  if (!lib) return;
  if (on) {
    corva_library_set_browse(lib, true);
    lib->view.source = 3;
    lib->scroll_to = 0.0f;
    lib->dirty = 1;
  }
  // Turning this off leaves BROWSE on and chosen; only the tabs come back.
  lib->browse_only = on ? 1 : 0;
}

bool corva_library_browse(const CorvaLibrary* lib) { return lib && lib->browse; }
bool corva_library_browse_only(const CorvaLibrary* lib) { return lib && lib->browse_only; }
CorvaFiles* corva_library_files(CorvaLibrary* lib) { return lib ? lib->files : nullptr; }
CorvaFavs* corva_library_favs(CorvaLibrary* lib) { return lib ? lib->favs : nullptr; }

void corva_library_set_rail(CorvaLibrary* lib, bool on) {
  if (lib) lib->rail = on ? 1 : 0;
}

bool corva_library_rail(const CorvaLibrary* lib) { return lib && lib->rail; }

bool corva_library_browse_play(CorvaLibrary* lib, const char* path) {
  if (!lib || !lib->browse || !path || !browse_audio(path)) return false;
  lib->browse_pending[0] = 0;
  // True needs both a started load and a listed item, so a caller can look the item up at once.
  return browse_play(lib, path) && find_ref(lib, path) >= 0;
}
