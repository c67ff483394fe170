// corva_collrail: the collections rail's rows, press, drag, drop and in-place renaming. The name is
// edited in a one-line field of the rail's own (typing, Backspace, Return or Tab to commit, Escape
// to cancel, a click outside commits). Main thread only; owns its pointer state and edit text.
#include "corva_collrail.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "corva_collections.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_ui.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Record and queries
// [SECTION] Events
// [SECTION] Drawing


namespace {

// Turns pointer, key and text events into changes to the shared store, and draws the store's rows.
// Draw polls the store, records the rectangle the rows fill and advances a drag. The event, hand
// and hit-test calls measure against that recorded rectangle, so nothing can be hit before the
// first draw. The open and marked collections are remembered by name and looked up again when
// needed, since indexes shift when collections are reordered or reloaded. An open name edit sees
// each event first, and what it doesn't consume goes on to the ordinary press, drag and release
// handling.
constexpr float kRowH = 26;
constexpr float kTop = 8;
constexpr float kDragStart = 4;
constexpr int kDropZone = 10;
// Distinct from -1, which means no row at all. Tests for "no row" must therefore compare with -1
// and not just look for a negative value.
constexpr int kNewRow = -2;

// The left and top edges belong to the rectangle, the right and bottom ones don't, so a point on
// the border of two touching rectangles hits one of them. An all-zero rectangle contains nothing.
bool inside(const float* r, float x, float y) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; }

}  // namespace

// Index fields use -1 for "none", so a zeroed record isn't ready for use until
// corva_collrail_create has set them.
struct CorvaCollrail {
  char open[kCorvaCollectionNameBytes];
  char mark[kCorvaCollectionNameBytes];
  float area[4];
  float px, py;
  bool inside;
  int pressed;
  // Where the dragged row would land, counted in rows. It has meaning only while a row is pressed.
  int drop_slot;
  float press_y;
  bool dragging;
  // Set by corva_collrail_hand and used up by corva_collrail_drop: a row index, kNewRow, or -1 for
  // none.
  int drop_row;
  int renaming;
  // The collection was made for this very edit, so cancelling the edit deletes it again.
  bool fresh;
  char edit[kCorvaCollectionNameBytes];
  // The last commit was refused. Typing or Backspace clears it, and the field's frame shows it.
  bool bad;
  // Written by draw when it shows the field, read by edit_event to tell a click in the field from
  // one outside.
  float field[4];
  bool reduce_motion;
  CorvaCollrailPickFn on_pick;
  void* user;
  CorvaFavsStyle style;
};

namespace {

void end_edit(CorvaCollrail* r) {
  r->renaming = -1;
  r->fresh = false;
  r->bad = false;
  r->edit[0] = 0;
}

void cancel(CorvaCollrail* r) {
  // The delete must come before end_edit, which clears both the flag and the index. Files dropped
  // into a new collection go with it, while an existing collection keeps its old name.
  if (r->fresh && r->renaming >= 0) corva_collections_delete(r->renaming);
  end_edit(r);
}

// True when the edit ended.
bool commit(CorvaCollrail* r) {
  // Another process may have removed the collection while its name was being typed. Then there is
  // nothing to rename and the edit just ends.
  const char* current = corva_collections_name(r->renaming);
  if (!current) {
    end_edit(r);
    return true;
  }
  char clean[kCorvaCollectionNameBytes];
  if (!corva_collections_name_ok(r->edit, clean, sizeof clean)) {
    // An empty name on a new collection counts as a cancel, so the collection is deleted. On an
    // existing one the field stays open, marked as refused.
    if (r->fresh) {
      cancel(r);
      return true;
    }
    r->bad = true;
    return false;
  }
  if (strcasecmp(clean, current) == 0) {
    end_edit(r);
    return true;
  }
  const int other = corva_collections_find(clean);
  // Compared before the rename, because afterwards the old name is gone from the store and the
  // open collection could no longer be recognised. The remembered name then follows the new one.
  const bool was_open = strcasecmp(r->open, current) == 0;
  if ((other < 0 || other == r->renaming) && corva_collections_rename(r->renaming, clean)) {
    if (was_open) snprintf(r->open, sizeof r->open, "%s", clean);
    end_edit(r);
    return true;
  }
  r->bad = true;
  return false;
}

void type_text(CorvaCollrail* r, const char* text) {
  size_t n = strlen(r->edit);
  for (const char* s = text; *s; s++) {
    const unsigned char c = static_cast<unsigned char>(*s);
    // The name becomes a file name: characters a file name can't hold are never typed in.
    if (c < 32 || c == 127 || strchr("\\/:*?\"<>|", c)) continue;
    // One byte is kept for the terminator, so the buffer of 96 holds at most 95 bytes of name, the
    // same limit the store sets.
    if (n + 1 >= sizeof r->edit) break;
    r->edit[n++] = static_cast<char>(c);
  }
  r->edit[n] = 0;
  r->bad = false;
}

// Removes one whole UTF-8 character: first its continuation bytes (10xxxxxx), then the lead byte.
// For "é", stored as C3 A9, A9 goes in the loop and C3 after it.
void backspace(CorvaCollrail* r) {
  size_t n = strlen(r->edit);
  while (n > 0 && (static_cast<unsigned char>(r->edit[n - 1]) & 0xC0) == 0x80) n--;
  if (n > 0) n--;
  r->edit[n] = 0;
  r->bad = false;
}

// The row under the point as the layout shows it (without a drag).
int row_at(const CorvaCollrail* r, float x, float y) {
  if (!inside(r->area, x, y) || y < r->area[1] + kTop) return -1;
  // With the rail's top at 100, a point at y 140 gives (140 - 100 - 8) / 26 = 1.23, so row 1. The
  // row just past the last collection is "+ NEW", and the space below that is no row.
  const int row = static_cast<int>(std::floor((y - r->area[1] - kTop) / kRowH));
  const int count = corva_collections_count();
  if (row < count) return row;
  return row == count ? kNewRow : -1;
}

// True means the event is used up. False lets corva_collrail_event handle it as well, so a click
// on another row first settles the edit and then presses that row.
bool edit_event(CorvaCollrail* r, const CorvaEvent* e, float x, float y) {
  switch (e->type) {
    case CORVA_EV_TEXT:
      type_text(r, e->text);
      return true;
    case CORVA_EV_KEY_DOWN:
      switch (e->key) {
        case CORVA_KEY_RETURN:
        case CORVA_KEY_ENTER:
        case CORVA_KEY_TAB:
          // The result isn't needed here: a refused name leaves the edit open with its mark, and
          // the key is consumed either way.
          commit(r);
          return true;
        case CORVA_KEY_ESCAPE:
          cancel(r);
          return true;
        case CORVA_KEY_BACKSPACE:
          backspace(r);
          return true;
        default:
          return true;  // the field has the keys while it is open
      }
    case CORVA_EV_DOWN:
      if (inside(r->field, x, y)) return true;
      // A click outside commits; when that can't be done, the edit is dropped.
      if (!commit(r)) cancel(r);
      return false;
    case CORVA_EV_BLUR:
      if (!commit(r)) cancel(r);
      return false;
    default:
      return false;
  }
}

void update_drag(CorvaCollrail* r) {
  if (r->pressed < 0) return;
  const int count = corva_collections_count();
  // The list can shrink under a press when another process deletes collections. The press is then
  // forgotten, so no stale index reaches the store.
  if (r->pressed >= count) {
    r->pressed = -1;
    r->dragging = false;
    return;
  }
  // Only vertical travel counts, and it must exceed 4 points. Once begun, the drag lasts even if
  // the pointer returns to where it was pressed.
  if (!r->dragging && std::fabs(r->py - r->press_y) > kDragStart) r->dragging = true;
  if (r->dragging)
    r->drop_slot =
        std::clamp(static_cast<int>(std::floor((r->py - r->area[1] - kTop) / kRowH)), 0, std::max(0, count - 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Record and queries
// ---------------------------------------------------------------------------------------------
CorvaCollrail* corva_collrail_create() {
  // The parentheses zero the whole record, leaving only the fields whose idle value isn't zero to
  // be set below. Null when memory runs out.
  auto* r = new (std::nothrow) CorvaCollrail();
  if (!r) return nullptr;
  r->pressed = -1;
  r->drop_row = -1;
  r->renaming = -1;
  corva_favs_style_default(&r->style);
  return r;
}

void corva_collrail_destroy(CorvaCollrail* r) { delete r; }

void corva_collrail_set_on_pick(CorvaCollrail* r, CorvaCollrailPickFn fn, void* user) {
  if (!r) return;
  r->on_pick = fn;
  r->user = user;
}

void corva_collrail_set_reduce_motion(CorvaCollrail* r, bool on) {
  if (r) r->reduce_motion = on;
}

void corva_collrail_set_open(CorvaCollrail* r, int index) {
  if (!r) return;
  // A bad index gives a null name, which clears the open collection.
  const char* name = corva_collections_name(index);
  snprintf(r->open, sizeof r->open, "%s", name ? name : "");
}

void corva_collrail_set_open_name(CorvaCollrail* r, const char* name) {
  if (r) snprintf(r->open, sizeof r->open, "%s", name ? name : "");
}

int corva_collrail_open(const CorvaCollrail* r) { return r ? corva_collections_find(r->open) : -1; }
const char* corva_collrail_open_name(const CorvaCollrail* r) { return r ? r->open : ""; }

void corva_collrail_mark(CorvaCollrail* r, int index) {
  if (!r) return;
  const char* name = corva_collections_name(index);
  snprintf(r->mark, sizeof r->mark, "%s", name ? name : "");
}

bool corva_collrail_renaming(const CorvaCollrail* r) { return r && r->renaming >= 0; }
const char* corva_collrail_edit_text(const CorvaCollrail* r) { return r && r->renaming >= 0 ? r->edit : ""; }
bool corva_collrail_dragging(const CorvaCollrail* r) { return r && r->pressed >= 0 && r->dragging; }
int corva_collrail_at(const CorvaCollrail* r, float x, float y) { return r ? row_at(r, x, y) : -1; }

void corva_collrail_rename(CorvaCollrail* r, int index, double /*now*/) {
  if (!r) return;
  const char* name = corva_collections_name(index);
  if (!name) return;
  // Must come first: it drops any earlier edit and clears the fresh flag. Callers that have just
  // made the collection therefore set that flag after this call.
  end_edit(r);
  r->renaming = index;
  snprintf(r->edit, sizeof r->edit, "%s", name);
}

int corva_collrail_hand(CorvaCollrail* r, float x, float y) {
  if (!r) return -1;
  r->drop_row = x < 0 && y < 0 ? -1 : row_at(r, x, y);
  return r->drop_row;
}

int corva_collrail_drop(CorvaCollrail* r, const char* const* paths, int count, double now) {
  if (!r) return -1;
  const int row = r->drop_row;
  // Cleared before any early return, so the highlighted row doesn't outlast the drop even when
  // nothing is added.
  r->drop_row = -1;
  if (!paths || count <= 0 || row == -1) return -1;
  if (row == kNewRow) {
    const int made = corva_collections_new(nullptr);
    if (made < 0) return -1;
    corva_collections_add_many(made, paths, count, -1);
    corva_collrail_rename(r, made, now);
    r->fresh = true;
    return made;
  }
  // Reports -1 when not one path was added, for instance because the collection already holds them
  // all.
  return corva_collections_add_many(row, paths, count, -1) > 0 ? row : -1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------
bool corva_collrail_event(CorvaCollrail* r, const CorvaEvent* e, float x, float y, double now) {
  if (!r || !e) return false;
  if (r->renaming >= 0 && edit_event(r, e, x, y)) return true;
  switch (e->type) {
    case CORVA_EV_MOVE:
      r->px = x, r->py = y;
      r->inside = inside(r->area, x, y);
      // Dragging is switched on by update_drag, so a move is reported as used only after a draw
      // has seen the pointer pass the threshold.
      return r->pressed >= 0 && r->dragging;
    case CORVA_EV_DOWN: {
      if (e->button != 1 || !inside(r->area, x, y)) return false;
      r->px = x, r->py = y;
      const int row = row_at(r, x, y);
      if (row == kNewRow) {
        const int made = corva_collections_new(nullptr);
        if (made >= 0) {
          corva_collrail_rename(r, made, now);
          r->fresh = true;
        }
      } else if (row >= 0 && e->clicks >= 2) {
        // The first click has already picked the row. Clearing the press keeps the release of the
        // second one from picking it again.
        r->pressed = -1;
        corva_collrail_rename(r, row, now);
      } else if (row >= 0) {
        r->pressed = row;
        r->drop_slot = row;
        r->press_y = y;
        r->dragging = false;
      }
      return true;
    }
    case CORVA_EV_UP: {
      if (r->pressed < 0) return false;
      r->py = y;
      // Run once more with the release position, so a quick drag with no draw in between still
      // counts as a drag. It may also drop the press, which is why the index is read only
      // afterwards.
      update_drag(r);
      const int pressed = r->pressed;
      if (pressed >= 0 && r->dragging) {
        // The store's order changes only here, on release. Until then the drag merely shifts the
        // drawn rows.
        if (r->drop_slot != pressed) corva_collections_move(pressed, r->drop_slot);
      } else if (pressed >= 0) {
        corva_collrail_set_open(r, pressed);
        // The callback must not destroy the rail, whose state is still written after it returns.
        if (r->on_pick) r->on_pick(pressed, r->user);
      }
      r->pressed = -1;
      r->dragging = false;
      return true;
    }
    case CORVA_EV_BLUR:
      r->pressed = -1;
      r->dragging = false;
      r->inside = false;
      return false;
    case CORVA_EV_LEAVE:
      r->inside = false;
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------
void corva_collrail_draw(CorvaDraw* d, CorvaGlyphs* g, CorvaCollrail* r, const CorvaFavsStyle* style, float x, float y,
                         float w, float h, double now) {
  if (!d || !r || w <= 0 || h <= 0) return;
  const CorvaFavsStyle& st = style ? *style : r->style;
  // Polling comes before the names, count and open index are read, so the whole frame shows one
  // state of the store.
  corva_collections_poll();
  if (r->renaming >= 0 && !corva_collections_name(r->renaming)) end_edit(r);
  const int open = corva_collections_find(r->open);
  // Must be set before update_drag, which turns the pointer position into a slot using this top
  // edge.
  r->area[0] = x, r->area[1] = y, r->area[2] = w, r->area[3] = h;
  update_drag(r);
  const CorvaTheme* theme = corva_theme();
  corva_fill_rect(d, x, y, w, h, st.c[0]);
  corva_hover_zone(0, x, y, w, h);
  float old_clip[4];
  const bool had_clip = corva_draw_clip_get(d, old_clip);
  corva_draw_clip(d, r->area);
  auto text = [&](const char* t, float tx, float mid, float room, float size, const float* c) {
    if (g) {
      corva_glyph_draw_fit(g, d, kCorvaGlyphUi, t, 400, tx, mid - 0.68f * size, room, size, c);
    } else {
      corva_pixtext(d, t, 0, tx, mid - 3.5f, 1, c);
    }
  };
  const int count = corva_collections_count();
  for (int i = 0; i <= count; i++) {
    int slot = i;
    // Closes the gap the dragged row left and opens one at the drop slot. With row 1 dragged to
    // slot 3 of five, row 2 moves to slot 1, row 3 to slot 2, and row 4 goes to 3 and then back to
    // 4, leaving slot 3 free. "+ NEW" stays put.
    if (r->dragging && r->pressed >= 0 && i < count) {
      if (i == r->pressed) continue;
      if (i > r->pressed) slot--;
      if (slot >= r->drop_slot) slot++;
    }
    const float top = y + kTop + kRowH * static_cast<float>(slot), mid = top + kRowH / 2;
    const int row = i < count ? i : kNewRow;
    const bool drop = row == r->drop_row;
    const bool hovered = !r->dragging && r->inside && row_at(r, r->px, r->py) == row &&
                         corva_hover_is(r->px, r->py, x, top, w, kRowH);
    if (i == open) corva_inner_light(d, x, top, w, kRowH, st.c[3]);
    corva_hover_zone(drop ? kDropZone : 2, x, top, w, kRowH);
    const char* name = i < count ? corva_collections_name(i) : "+ NEW";
    if (i < count && r->mark[0] && strcasecmp(r->mark, name) == 0) {
      float tint[4];
      corva_rgba_alpha(tint, st.c[4], 0.16f);
      corva_fill_rect(d, x, top, w, kRowH, tint);
    }
    if (drop) {
      float fill[4];
      corva_rgba_alpha(fill, theme->c[2], 0.22f);
      corva_fill_rect(d, x, top, w, kRowH, fill);
      corva_frame_rect(d, x + 1, top + 1, w - 2, 24, 1, theme->c[2]);
    }
    if (i < count && i == r->renaming) {
      // The field: its ground, the text with a caret, framed in the alert colour when refused.
      r->field[0] = x + 6, r->field[1] = top + 2, r->field[2] = w - 12, r->field[3] = 22;
      corva_fill_rect(d, r->field[0], r->field[1], r->field[2], r->field[3], theme->c[1]);
      corva_frame_rect(d, r->field[0], r->field[1], r->field[2], r->field[3], 1, r->bad ? theme->c[9] : theme->c[2]);
      float tw = 0;
      if (g) corva_glyph_measure(g, d, kCorvaGlyphUi, r->edit, 400, &tw, 13, nullptr);
      else tw = corva_pixtext_width(d, r->edit, 1);
      text(r->edit, x + 10, mid, w - 22, 13, st.c[1]);
      // The caret shows for the first 0.6 of each second, or steadily with reduced motion. Below
      // it is held at the field's inner edge when the text is wider than the field.
      const bool blink = r->reduce_motion || std::fmod(now, 1.0) < 0.6;
      if (blink) corva_fill_rect(d, std::min(x + 11 + tw, x + w - 12), top + 6, 1, 14, st.c[1]);
      continue;
    }
    float room = w - 32;
    if (i < count) {
      char items[16];
      snprintf(items, sizeof items, "%d", corva_collections_items(i));
      const float* c = drop ? st.c[1] : st.c[2];
      float iw;
      if (g) {
        corva_glyph_measure(g, d, kCorvaGlyphUi, items, 400, &iw, 11, nullptr);
        corva_glyph_draw(g, d, kCorvaGlyphUi, items, 400, 0, x + w - 16 - iw, mid - 0.68f * 11, 11, c);
      } else {
        iw = corva_pixtext(d, items, 2, x + w - 16, mid - 3.5f, 1, c);
      }
      // Leaves 16 on the left, 16 right of the number and 10 between name and number. With w 200
      // and a number 12 wide, the name gets 146.
      room = w - 16 - iw - 10 - 16;
    }
    const float* c = drop ? st.c[1] : i == open ? st.c[3] : hovered ? st.c[1] : st.c[2];
    text(name, x + 16, mid, room, 13, c);
  }
  // Drawn after the rows so it lies over them, centred on the pointer rather than snapped to a
  // slot.
  if (r->dragging && r->pressed >= 0) {
    if (const char* name = corva_collections_name(r->pressed)) {
      float band[4];
      corva_rgba_alpha(band, st.c[1], 0.08f);
      corva_fill_rect(d, x, r->py - kRowH / 2, w, kRowH, band);
      text(name, x + 16, r->py, w - 32, 13, st.c[1]);
    }
  }
  corva_draw_clip(d, had_clip ? old_clip : nullptr);
}
