// corva_library_events: the library drawer's input. One entry takes every event and hands it, in a
// fixed order, to the delete question, the menu, the rename field, a row drag, the player strip,
// the source tabs, the file browser of BROWSE, the scroll bar and the rows. The rectangles it
// tests are the ones the drawing laid out in the frame before. Main thread only.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_event.h"
#include "corva_file_io.h"
#include "corva_files.h"
#include "corva_headless.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_window.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// [SECTION] The item menu and row presses
// [SECTION] Keys: the filter box and the rows
// [SECTION] Steps of the entry: row drags and presses
// [SECTION] Hit tests and hover
// [SECTION] Opening and the item menu
// [SECTION] Marks keys and the gain wheel
// [SECTION] The entry
// [SECTION] Settings and queries

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

// Rows start 96 apart and each card fills the first 82, so the last 14 of a pitch is a gap that
// row_at reports as no row.
constexpr float kPitch = 96.0f;
constexpr float kCard = 82.0f;
constexpr double kDoubleClick = 0.4;
// Typing and pasting stop once the filter holds 31 bytes. The terminator then lands at index 31 at
// the latest, so the filter buffer needs 32 bytes.
constexpr int kFilterBytes = 31;
// The position of a label is the code menu_run switches on, so a reordered label needs its case
// moved too.
constexpr const char* kItemMenu[] = {"OPEN", "PREVIEW", "RENAME", "SHOW IN GORSE", "SHOW IN FINDER", "COPY PATH",
                                     "DELETE..."};

bool local_file(const CorvaLibraryItem& item) {
  return item.source == 1 && !item.is_demo && !corva_is_folder(item.path);
}

bool sibling_there() {
  char program[1024];
  return corva_find_program("gorse", nullptr, program, (int)sizeof program) > 0;
}

// Makes one row the swiped one and sets its target 112 to the left. The offset restarts at 0, so
// part_at doesn't yet count the row as swiped. swipe_row holds an item index, not a view position.
void slide_open(CorvaLibrary* lib, int index) {
  lib->swipe_row = index;
  lib->swipe_x = 0.0f;
  lib->swipe_v = 0.0f;
  lib->swipe_to = -112.0f;
  lib->swipe_omega = 28.0f;
  lib->swipe_zeta = 0.9f;
}

// Forgetting the row at once means part_at stops offering its delete and close areas, whatever
// offset is left in swipe_x.
void close_swipe(CorvaLibrary* lib) {
  lib->swipe_to = 0.0f;
  lib->swipe_row = -1;
}

// The view position of the selected item, or -1.
int selected_pos(const CorvaLibrary* lib) {
  // order maps view positions to item indexes, so the selected index has to be searched for. An
  // item that is selected but not among the shown rows also gives -1.
  for (int i = 0; i < lib->shown; ++i)
    if (lib->order[i] == lib->selected) return i;
  return -1;
}

// The largest scroll offset. Ten rows in a rectangle 400 high give 10 * 96 + 2 - 400 = 562; a list
// that fits gives 0, which keeps the clamp in the entry valid.
float rows_limit(const CorvaLibrary* lib) {
  return std::max(0.0f, (float)lib->shown * kPitch + 2.0f - lib->rows_rect.h);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The item menu and row presses
// ---------------------------------------------------------------------------------------------

void item_menu(CorvaLibrary* lib, int index, float x, float y, double now) {
  // Builds the menu for one item and remembers its index in menu_row, because the choice arrives
  // in a later event through menu_event.
  const CorvaLibraryItem& item = lib->items[index];
  const bool local = local_file(item);
  const bool plain = local && !lib->demo && !item.is_demo;
  CorvaMenuRow rows[7] = {};
  for (int i = 0; i < 7; ++i) {
    corva_text_copy(rows[i].label, sizeof rows[i].label, kItemMenu[i]);
    rows[i].code = i;
  }
  rows[6].ticked = 1;
  // OPEN stays enabled for any item; the others need a local file. The next loop also greys RENAME
  // to COPY PATH in a demo library, which leaves PREVIEW and DELETE usable there.
  for (int i = 1; i < 7; ++i) rows[i].disabled = !local;
  for (int i : {2, 3, 4, 5})
    if (!plain) rows[i].disabled = 1;
  if (!sibling_there()) rows[3].disabled = 1;
  // A Control-click has already set button_down in the entry. Clearing it keeps the menu press
  // from counting as a held button during later moves.
  lib->button_down = 0;
  lib->menu_row = index;
  lib->anchor_x = x;
  lib->anchor_y = y;
  select_item(lib, index);
  corva_menu_open(&lib->menu, rows, 7, x, y, now);
}

void press_row(CorvaLibrary* lib, int pos, const CorvaEvent* ev, float x, float y, double now) {
  const int index = lib->order[pos];
  // Button 2 or a Control-click opens the menu and returns before any press, drag or double-click
  // state is touched.
  if (ev->button == 2 || (ev->button == 1 && (ev->mods & CORVA_MOD_CONTROL))) {
    item_menu(lib, index, x, y, now);
    return;
  }
  if (ev->button != 1) return;
  const int part = part_at(lib, pos, x, y);
  lib->pressing = 1;
  lib->press_row = pos;
  lib->press_part = part;
  lib->anchor_x = x;
  lib->anchor_y = y;
  CorvaLibraryItem& item = lib->items[index];
  // Presses on the row's buttons return from here, so they neither arm a drag nor count towards a
  // double click.
  switch (part) {
    case 1:
      corva_library_preview(lib, &item);
      return;
    case 2:
      slide_open(lib, index);
      return;
    case 3:
      open_item(lib, index);
      return;
    case 4:
      close_swipe(lib);
      return;
    case 5:
      delete_item(lib, index);
      return;
    default:
      break;
  }
  // Pressing the body of another row closes the swiped one; pressing the swiped row itself leaves
  // it open.
  if (lib->swipe_row >= 0 && lib->swipe_row != index) close_swipe(lib);
  select_item(lib, index);
  if (local_file(item)) rows_arm(lib, item.path, item.title, x, y);
  // Two presses on the same view position less than 0.4 apart open the item: 10.0 and 10.3 do,
  // 10.0 and 10.5 don't. Resetting click_row afterwards makes a third press start a new count
  // instead of opening again.
  if (lib->click_row == pos && now - lib->click_at < kDoubleClick) {
    open_item(lib, lib->order[pos]);
    lib->click_row = -1;
    lib->click_at = 0.0;
  } else {
    lib->click_row = pos;
    lib->click_at = now;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Keys: the filter box and the rows
// ---------------------------------------------------------------------------------------------

// Keys while the filter box takes them.
bool filter_key(CorvaLibrary* lib, const CorvaEvent* ev, double now) {
  char* f = lib->view.filter;
  // Returns true when the key is used up. Return, Enter and Escape end typing but keep the text
  // that was entered.
  switch (ev->key) {
    case CORVA_KEY_RETURN:
    case CORVA_KEY_ENTER:
    case CORVA_KEY_ESCAPE:
      lib->filter_typing = 0;
      return true;
    case CORVA_KEY_BACKSPACE: {
      const size_t n = strlen(f);
      if (n) f[n - 1] = 0;
      lib->dirty = 1;
      lib->filter_since = now;
      return true;
    }
    default:
      break;
  }
  if (ev->mods & CORVA_MOD_COMMAND) {
    // Command+V is the one Command shortcut taken here; the others return false so that the caller
    // can handle them.
    if (ev->key != CORVA_KEY_A + ('v' - 'a')) return false;
    char pasted[256];
    corva_library_mac_paste(pasted, (int)sizeof pasted);
    size_t n = strlen(f);
    // Control bytes such as newlines are dropped. The unsigned cast matters where char is signed:
    // bytes of 128 and up, as in UTF-8 text, would otherwise be negative and be dropped too.
    for (const char* p = pasted; *p && n < kFilterBytes; ++p)
      if ((unsigned char)*p >= 32) f[n++] = *p;
    f[n] = 0;
    lib->dirty = 1;
    return true;
  }
  // Plain keys are swallowed so they don't act as shortcuts; their characters come separately as a
  // text event and go through filter_text.
  return true;
}

void filter_text(CorvaLibrary* lib, const CorvaEvent* ev, double now) {
  char* f = lib->view.filter;
  size_t n = strlen(f);
  for (const char* p = ev->text; *p && n < kFilterBytes; ++p)
    if ((unsigned char)*p >= 32) f[n++] = *p;
  f[n] = 0;
  // Target and current offset are both zeroed, so the filtered list shows from its top at once.
  lib->scroll_to = 0.0f;
  lib->view.scroll = 0.0f;
  lib->dirty = 1;
  lib->filter_since = now;
}

bool row_key(CorvaLibrary* lib, const CorvaEvent* ev, bool inside, bool panel) {
  // The mark keys come first and work wherever the pointer is, as long as the panel is open.
  if (panel && marks_key(lib, ev)) return true;
  // With the pointer outside the drawer, keys still work if an item is selected; with no selection
  // they are left to others.
  if (!inside && lib->selected < 0) return false;
  const bool sel_ok = lib->selected >= 0 && lib->selected < lib->count;
  const bool del = ev->key == CORVA_KEY_BACKSPACE || ev->key == CORVA_KEY_DELETE;
  if (ev->mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND)) {
    // Command with Backspace or Delete calls delete_item directly, without sliding the row open
    // first. Other Control and Command combinations are passed on.
    if (!(ev->mods & CORVA_MOD_COMMAND) || !del || !sel_ok || !local_file(lib->items[lib->selected])) return false;
    delete_item(lib, lib->selected);
    return true;
  }
  switch (ev->key) {
    case CORVA_KEY_UP:
    case CORVA_KEY_DOWN: {
      // An empty list must leave here: the clamp below would get an upper bound of -1, under its
      // lower bound of 0, which std::clamp doesn't allow.
      if (lib->shown == 0) return true;
      int pos = selected_pos(lib);
      // If the selection isn't shown, either arrow picks the first row.
      if (pos < 0)
        pos = 0;
      else
        pos += ev->key == CORVA_KEY_UP ? -1 : 1;
      pos = std::clamp(pos, 0, lib->shown - 1);
      select_item(lib, lib->order[pos]);
      const float top = (float)pos * kPitch;
      // Scrolls just enough to show the whole card, measured from the target so quick repeats add
      // up. At position 5 in a view 400 high, the card spans 480 to 562, so a target of 0 becomes
      // 162.
      float scroll = lib->scroll_to;
      if (top < scroll)
        scroll = top;
      else if (top + kCard > scroll + lib->rows_rect.h)
        scroll = top + kCard - lib->rows_rect.h;
      lib->scroll_to = scroll;
      return true;
    }
    case CORVA_KEY_RETURN:
    case CORVA_KEY_ENTER:
      if (sel_ok) open_item(lib, lib->selected);
      return sel_ok;
    case CORVA_KEY_SPACE:
      if (sel_ok) corva_library_preview(lib, &lib->items[lib->selected]);
      return sel_ok;
    case CORVA_KEY_ESCAPE:
      if (lib->swipe_row < 0) return false;
      close_swipe(lib);
      return true;
    case CORVA_KEY_BACKSPACE:
    case CORVA_KEY_DELETE:
      if (!sel_ok || !local_file(lib->items[lib->selected])) return false;
      // Deleting by key takes two presses: the first slides the row open, the second, on the same
      // row, calls delete_item.
      if (lib->swipe_row == lib->selected)
        delete_item(lib, lib->selected);
      else
        slide_open(lib, lib->selected);
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Steps of the entry: row drags and presses
// ---------------------------------------------------------------------------------------------

// Step 6: a row drag; true when the event ends here.
bool drag_step(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y) {
  // drag_state is 0 when idle, 1 when a press is armed but hasn't moved far enough, and 2 while
  // dragging. In state 3 moves, presses and releases are swallowed here until other code changes
  // the state.
  const int t = ev->type;
  if (lib->drag_state == 3) return t == CORVA_EV_MOVE || t == CORVA_EV_DOWN || t == CORVA_EV_UP;
  if (t == CORVA_EV_UP && ev->button == 1 && lib->drag_state) {
    const int was = lib->drag_state;
    // The state is cleared before the drop callback runs. A release from state 1 was a plain
    // click, so it returns false and the entry goes on to handle the release.
    lib->drag_state = 0;
    if (was == 2) {
      if (lib->on_row_drop) lib->on_row_drop(lib->drag_path, lib->on_row_drop_user);
      lib->drag_over = 0;
      lib->pressing = 0;
      return true;
    }
    return false;
  }
  if (lib->drag_state == 2 && (t == CORVA_EV_DOWN || t == CORVA_EV_SCROLL)) return true;
  if (t != CORVA_EV_MOVE || !lib->drag_state) return false;
  // A move without the button held means the release was missed, so the drag is dropped instead of
  // sticking to the pointer.
  if (ev->button != 1 || !lib->button_down) {
    lib->drag_state = 0;
    return false;
  }
  // Distance is the sum of both axes and must exceed 6: a move of 3 and 3 is still a click, 4 and
  // 3 starts the drag.
  if (lib->drag_state == 1 && std::fabs(x - lib->drag_from_x) + std::fabs(y - lib->drag_from_y) > 6.0f)
    lib->drag_state = 2;
  if (lib->drag_state == 2) {
    // Once the pointer leaves the window, rows_os_drag takes over the drag.
    if (!pointer_inside_window(lib)) rows_os_drag(lib);
    return true;
  }
  return false;
}

bool press_step(CorvaLibrary* lib, const CorvaEvent* ev, bool inside, bool panel, float x, float y, double now) {
  // A press outside ends filter typing but returns false, so whatever lies under it still gets the
  // press.
  if (!inside) {
    lib->filter_typing = 0;
    return false;
  }
  // The panel is tested before the filter and the rows, so a press on it never reaches a row
  // beneath.
  if (panel && in_rect(lib->panel_rect, x, y)) {
    panel_down(lib, ev, now);
    return true;
  }
  const bool on_filter = in_rect(lib->filter_rect, x, y);
  if (!on_filter) lib->filter_typing = 0;
  if (on_filter && ev->button == 1) {
    lib->filter_typing = 1;
    lib->filter_since = now;
    return true;
  }
  const int pos = row_at(lib, x, y);
  if (pos >= 0) {
    press_row(lib, pos, ev, x, y, now);
    return true;
  }
  // A press in a gap or on empty drawer space closes the swiped row, and is still taken because it
  // fell inside the drawer.
  if (lib->swipe_row >= 0) close_swipe(lib);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Hit tests and hover
// ---------------------------------------------------------------------------------------------

int row_at(const CorvaLibrary* lib, float x, float y) {
  if (!in_rect(lib->rows_rect, x, y)) return -1;
  // Turns the pointer into a distance from the top of the list. With rows_top 100 and scroll 50, y
  // 250 gives 200: row 2, 8 into its card. y 330 gives 280, which is 88 into row 2, past the
  // card's 82, so no row.
  const float off = y - lib->rows_top + lib->view.scroll;
  if (off < 0) return -1;
  const int pos = (int)std::floor(off / kPitch);
  if (pos >= lib->shown || off - (float)pos * kPitch >= kCard) return -1;
  return pos;
}

// Returns 1 for play, 2 for trash, 3 for the chevron, 4 for the close area, 5 for the delete area
// and 0 for the body; press_row switches on these numbers.
int part_at(const CorvaLibrary* lib, int pos, float x, float y) {
  if (pos < 0 || pos >= lib->shown) return 0;
  CorvaLibraryGeom g;
  geom(&g, lib, pos);
  const int index = lib->order[pos];
  // The delete and close areas count once the row has moved more than 8 to the left, so a press
  // just after slide_open can't hit them. They are tested first, ahead of the row's normal
  // buttons.
  const bool swiped = lib->swipe_row == index && lib->swipe_x < -8.0f;
  if (swiped && in_rect(g.trash_area, x, y)) return 5;
  if (swiped && in_rect(g.close_area, x, y)) return 4;
  const CorvaLibraryItem* item = &lib->items[index];
  // Items that card_is accepts have no play part, so a press there falls through to the later
  // tests.
  if (in_rect(g.play, x, y) && !(lib->card_is && lib->card_is(item, lib->card_user))) return 1;
  if (in_rect(g.chevron, x, y)) return 3;
  if (!swiped && in_rect(g.trash, x, y)) return 2;
  return 0;
}

void hover_at(CorvaLibrary* lib, float x, float y) {
  // While the menu is open no row is highlighted beneath it.
  if (corva_menu_is_open(&lib->menu)) {
    lib->hover_row = -1;
    lib->hover_part = 0;
    return;
  }
  lib->hover_row = row_at(lib, x, y);
  lib->hover_part = lib->hover_row >= 0 ? part_at(lib, lib->hover_row, x, y) : 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Opening and the item menu
// ---------------------------------------------------------------------------------------------

void open_item(CorvaLibrary* lib, int index) {
  if (index < 0 || index >= lib->count) return;
  // The item is selected before the callback runs, so the host sees it as the current one.
  select_item(lib, index);
  if (lib->on_open) lib->on_open(&lib->items[index], lib->on_open_user);
}

void menu_run(CorvaLibrary* lib, int code) {
  const int index = lib->menu_row;
  // menu_row was stored when the menu opened, so it is checked against the present item count
  // before use.
  if (index < 0 || index >= lib->count) return;
  CorvaLibraryItem& item = lib->items[index];
  const bool plain = local_file(item) && !lib->demo;
  switch (code) {
    case 0:
      open_item(lib, index);
      break;
    case 1:
      corva_library_preview(lib, &item);
      break;
    case 2:
      corva_library_rename_begin(lib, item.path);
      break;
    case 3:
      if (!lib->demo && !item.is_demo) corva_library_mac_gorse(item.path);
      break;
    case 4:
      if (plain) corva_library_mac_reveal(item.path);
      break;
    case 5:
      if (plain) corva_library_copy_path(lib, item.path);
      break;
    case 6:
      // DELETE in the menu just slides the row open; a further press on its delete area or a
      // Delete key is needed to call delete_item.
      if (local_file(item)) slide_open(lib, index);
      break;
    default:
      break;
  }
}

bool menu_event(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y, double now) {
  if (!corva_menu_is_open(&lib->menu)) return false;
  const bool taken = corva_menu_event(&lib->menu, ev, x, y, now);
  // The event goes in first, then any choice it caused is taken out; a negative code means none.
  const int code = corva_menu_take(&lib->menu);
  if (code >= 0 && !strip_menu_pick(lib, code)) {
    // One menu serves several owners, told apart by code once strip_menu_pick has declined: 1000
    // and up goes to the host's callback, 100 to 110 to the file browser, 0 to 6 to menu_run. New
    // codes must stay inside their range.
    if (code >= 1000) {
      if (lib->files) corva_files_mark(lib->files, nullptr);
      if (lib->menu_pick) lib->menu_pick(code, lib->browse_menu_path, lib->menu_user);
    } else if (code >= 100 && code <= 110) {
      browse_menu_run(lib, code);
    } else if (code <= 6) {
      menu_run(lib, code);
    }
  }
  // However the menu came to close, the flags tied to it are dropped here.
  if (!corva_menu_is_open(&lib->menu)) {
    lib->strip_menu = 0;
    lib->range_open = 0;
  }
  return taken;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Marks keys and the gain wheel
// ---------------------------------------------------------------------------------------------

bool marks_key(CorvaLibrary* lib, const CorvaEvent* ev) {
  const bool is_i = ev->key == CORVA_KEY_A + ('i' - 'a');
  const bool is_o = ev->key == CORVA_KEY_O;
  if (!is_i && !is_o) return false;
  CorvaLibraryItem* item = corva_library_previewing(lib);
  if (!item || !lib->player) return true;
  const bool shift = (ev->mods & CORVA_MOD_SHIFT) != 0;
  const float at = corva_player_frac(lib->player);
  float a = item->marked ? item->mark_a : 0.0f;
  float b = item->marked ? item->mark_b : 1.0f;
  if (is_i)
    a = shift ? 0.0f : at;
  else
    b = shift ? 1.0f : at;
  if (a <= 0.0f && b >= 1.0f)
    corva_library_clear_marks(lib, item);
  else
    corva_library_set_marks(lib, item, a, b);
  return true;
}

void gain_wheel(CorvaLibrary* lib, const CorvaEvent* ev) {
  // Each wheel event moves the gain by 0.05 whatever its size, so going from 0 to 1 takes about 20
  // events.
  const float step = ev->dy > 0 ? 0.05f : -0.05f;
  corva_library_set_gain(lib, std::clamp(lib->gain + step, 0.0f, 1.0f));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The entry
// ---------------------------------------------------------------------------------------------

bool corva_library_event(CorvaLibrary* lib, const CorvaEvent* ev, CorvaCloud* cloud, float x, float y, double now) {
  (void)cloud;  // no cloud client in this kit
  if (!lib || !ev) return false;
  const int t = ev->type;
  const bool inside = in_rect(lib->drawer_rect, x, y);
  bool panel = lib->panel_open > 0.0f && lib->panel_rect.h > 0.0f;
  // While the player is out, this drawer's panel is treated as closed, unless this view is the
  // player alone.
  if (lib->player_out && !lib->player_only) panel = false;

  // The pointer is recorded before any step can end the event, so it stays current even under a
  // question or a menu.
  if (t == CORVA_EV_MOVE || t == CORVA_EV_DOWN) {
    lib->pointer_x = x;
    lib->pointer_y = y;
  }
  // A press that starts outside the drawer leaves button_down at 0. Losing focus clears it as
  // well, since the release may then never arrive.
  if (t == CORVA_EV_DOWN && ev->button == 1) lib->button_down = inside ? 1 : 0;
  if ((t == CORVA_EV_UP && ev->button == 1) || t == CORVA_EV_BLUR) lib->button_down = 0;

  if (corva_ask_shown(&lib->ask) && corva_ask_event(&lib->ask, ev, x, y)) return true;
  if (!lib->menu_elsewhere && menu_event(lib, ev, x, y, now)) return true;
  lib->modifiers = (int32_t)ev->mods;
  // An open rename field is offered presses, keys and text; moves and scrolling carry on to the
  // steps below.
  if (lib->rename_open && (t == CORVA_EV_DOWN || t == CORVA_EV_KEY_DOWN || t == CORVA_EV_KEY_UP || t == CORVA_EV_TEXT) &&
      rename_event(lib, ev))
    return true;
  if (drag_step(lib, ev, x, y)) return true;

  const bool strip_here = !lib->player_out || lib->player_only;
  if (lib->bars && strip_here && strip_event(lib, ev, now)) return true;
  if ((lib->player_only || panel) && zoom_event(lib, ev)) return true;
  // A player-only view stops here, so tabs, browser and rows get no events.
  if (lib->player_only) return alone_event(lib, ev, inside, now);

  if (t == CORVA_EV_DOWN && ev->button == 1) {
    // Tabs are tested before the browser takes over, otherwise a press on a tab could be lost to
    // it. Leaving tab 3 also drops the browser's pending path.
    for (int tab = 0; tab < 4; ++tab) {
      if (!in_rect(lib->tab_rects[tab], x, y)) continue;
      lib->filter_typing = 0;
      if (lib->view.source == 3 && tab != 3) {
        browse_forget(lib);
        lib->browse_pending[0] = 0;
      }
      lib->view.source = tab;
      lib->scroll_to = 0.0f;
      lib->view.scroll = 0.0f;
      lib->dirty = 1;
      return true;
    }
  }
  // With a file browser present, tab 3 hands it everything that is left; without one, the event
  // falls through to the ordinary rows.
  if (lib->view.source == 3 && lib->files) return browse_event(lib, ev, inside, x, y, now);

  const bool on_panel = panel && in_rect(lib->panel_rect, x, y);
  // Presses on the panel skip the scroll bar. Moves and releases always reach it, so a thumb drag
  // can continue or end over the panel.
  if (t == CORVA_EV_MOVE || (t == CORVA_EV_DOWN && ev->button == 1 && !on_panel) ||
      (t == CORVA_EV_UP && ev->button == 1)) {
    float offset = 0.0f;
    bool bar = false;
    if (t == CORVA_EV_MOVE)
      bar = corva_scrollbar_motion(&lib->scrollbar, &offset, x, y);
    else if (t == CORVA_EV_DOWN)
      bar = corva_scrollbar_press(&lib->scrollbar, &offset, x, y);
    else if (corva_scrollbar_release(&lib->scrollbar))
      return true;
    if (bar) {
      // Both offsets are set so the list stays under the thumb instead of trailing after it.
      lib->scroll_to = offset;
      lib->view.scroll = offset;
      return true;
    }
  }

  switch (t) {
    case CORVA_EV_MOVE:
      if (panel) panel_motion(lib);
      // While something in the panel is being dragged, moves are taken even outside the drawer and
      // the row hover is left alone.
      if (panel_dragging(lib)) return true;
      hover_at(lib, x, y);
      return inside;
    case CORVA_EV_DOWN:
      return press_step(lib, ev, inside, panel, x, y, now);
    case CORVA_EV_UP:
      if (panel_dragging(lib)) panel_up(lib);
      lib->pressing = 0;
      return inside;
    case CORVA_EV_SCROLL: {
      if (panel && in_rect(lib->gain_rect, x, y)) {
        gain_wheel(lib, ev);
        return true;
      }
      if (!inside) return false;
      // Precise devices give distances that are used as they are. Coarse steps are multiplied by
      // 48, so one step scrolls half a row pitch.
      const float step = ev->precise ? ev->dy : ev->dy * 48.0f;
      lib->scroll_to = std::clamp(lib->scroll_to - step, 0.0f, rows_limit(lib));
      return true;
    }
    case CORVA_EV_KEY_DOWN:
      // While typing, keys go to the filter even if the pointer has left the drawer.
      if (lib->filter_typing) return filter_key(lib, ev, now);
      return row_key(lib, ev, inside, panel);
    case CORVA_EV_TEXT:
      if (!lib->filter_typing) return false;
      filter_text(lib, ev, now);
      return true;
    case CORVA_EV_LEAVE:
      lib->hover_row = -1;
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Settings and queries
// ---------------------------------------------------------------------------------------------

bool corva_library_wants_keys(const CorvaLibrary* lib) {
  if (!lib) return false;
  if (lib->filter_typing || corva_ask_shown(&lib->ask) || corva_menu_is_open(&lib->menu)) return true;
  // On tab 3 the library wants keys at all times, unless it shows the player alone.
  return lib->view.source == 3 && !lib->player_only;
}

// The three values are stored as given, so user must stay valid while the callbacks are set. A
// null pick is allowed: menu_event checks it before calling.
void corva_library_set_menu(CorvaLibrary* lib, CorvaLibMenuFillFn fill, CorvaLibMenuPickFn pick, void* user) {
  if (!lib) return;
  lib->menu_fill = fill;
  lib->menu_pick = pick;
  lib->menu_user = user;
}

void corva_library_set_player_out(CorvaLibrary* lib, bool on) {
  // From the next event on, this decides whether the entry lets the strip and the panel in this
  // drawer respond.
  if (lib) lib->player_out = on ? 1 : 0;
}

bool corva_library_player_out(const CorvaLibrary* lib) { return lib && lib->player_out; }
