// corva_favs: the favourites rail's drawing, lighting, press, drag and state. Owns only its texts
// and pointer state; the list is the shared store's.
#include "corva_favs.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_shared.h"
#include "corva_theme.h"
#include "corva_thread.h"
#include "corva_ui.h"

namespace {

// Shows a shared list of favourite paths as a column of rows that can be clicked to pick or
// dragged to reorder. Drawing does more than paint: it polls the shared store, records the area
// that hit-testing uses, follows the pressed favourite to its present index and decides whether a
// press has become a drag. Events note the pointer and the press, and the release carries out the
// pick or the move with the drop row found by the last draw. Nothing can be hit before the first
// draw, as the area is still empty.
constexpr float kRowH = 26;
constexpr float kTop = 8;
constexpr float kDragStart = 4;
constexpr int kHandZone = 10;
constexpr int kOlderMax = 64;

// Null becomes an empty string, and a longer path is cut to fit with its closing zero.
void copy_path(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

bool inside(const float* r, float x, float y) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; }


// The last path component, or the whole path when nothing follows its last "/".
const char* name_of(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash && slash[1] ? slash + 1 : path;
}

// Where the store now holds exactly this path; -1 when it holds it no longer.
int index_of(const char* path) {
  // An empty path stands for no favourite. The comparison below is exact, including case.
  if (!path[0]) return -1;
  for (int i = 0; i < corva_shared_favs_count(); i++)
    if (const char* fav = corva_shared_fav(i); fav && strcmp(fav, path) == 0) return i;
  return -1;
}

}  // namespace

// Rows are kept as indices into the shared list, which can change between frames; the pressed one
// is therefore backed by its path.
struct CorvaFavs {
  char here[520];
  // The favourite picked last. It decides which row is lit while it remains in the list, and it is
  // what the saved state holds.
  char picked[520];
  char mark[520];
  float area[4];
  float px, py;
  bool inside;
  int32_t pressed = -1;
  int32_t drop;
  float press_y;
  bool dragging;
  // The row under a hand-held item, -1 for none, or -2 for the free space below the rows.
  int32_t hand = -1;
  bool reduce_motion;
  CorvaFavsPickFn on_pick;
  void* user;
  CorvaFavsStyle style;
  char pressed_path[520];  // the favourite pressed, to notice when it goes away
};

void corva_favs_style_default(CorvaFavsStyle* style) {
  if (!style) return;
  const CorvaTheme* t = corva_theme();
  memcpy(style->c[0], t->c[0], sizeof style->c[0]);
  memcpy(style->c[1], t->c[7], sizeof style->c[1]);
  memcpy(style->c[2], t->c[7], sizeof style->c[2]);
  // Idle names use the same colour as hovered ones, faded to 0.42.
  style->c[2][3] = 0.42f;
  const float gold[4] = {0.9f, 0.7f, 0.3f, 1.0f};
  memcpy(style->c[3], gold, sizeof gold);
  memcpy(style->c[4], gold, sizeof gold);
}

CorvaFavs* corva_favs_create() {
  // The parentheses matter: they zero the fields that have no initial value of their own, such as
  // the area and the paths.
  auto* r = new (std::nothrow) CorvaFavs();
  if (r) corva_favs_style_default(&r->style);
  return r;
}

void corva_favs_destroy(CorvaFavs* rail) { delete rail; }

// These go straight to the shared store and ignore the rail, so rails share one list and a null
// rail is accepted.
int corva_favs_count() { return corva_shared_favs_count(); }
const char* corva_favs_path(const CorvaFavs*, int i) { return corva_shared_fav(i); }
int corva_favs_find(const CorvaFavs*, const char* path) { return corva_shared_fav_find(path); }
bool corva_favs_toggle(CorvaFavs*, const char* path) { return corva_shared_fav_toggle(path); }
int corva_favs_move(CorvaFavs*, int from, int to) { return corva_shared_fav_move(from, to); }
int corva_favs_defaults() { return corva_shared_favs_defaults(); }

int corva_favs_remove(CorvaFavs* rail, int i) {
  if (rail) {
    // Ends a press in progress, so that the coming release neither picks nor moves a row.
    rail->pressed = -1;
    rail->dragging = false;
  }
  return corva_shared_fav_remove(i);
}

void corva_favs_set_here(CorvaFavs* rail, const char* path) {
  if (rail) copy_path(rail->here, sizeof rail->here, path);
}

void corva_favs_mark(CorvaFavs* rail, const char* path) {
  if (rail) copy_path(rail->mark, sizeof rail->mark, path);
}

const char* corva_favs_origin(const CorvaFavs* rail) { return rail ? rail->picked : ""; }

// Finds the row to light: the picked favourite while the store finds it, otherwise the longest
// favourite that contains the current path. For "/a/b/c" with "/a" and "/a/b" in the list, the
// second wins.
int corva_favs_origin_index(const CorvaFavs* rail) {
  if (!rail) return -1;
  if (rail->picked[0]) {
    const int i = corva_shared_fav_find(rail->picked);
    if (i >= 0) return i;
  }
  if (!rail->here[0]) return -1;
  int best = -1;
  size_t best_len = 0;
  const size_t here_len = strlen(rail->here);
  for (int i = 0; i < corva_shared_favs_count(); i++) {
    const char* fav = corva_shared_fav(i);
    const size_t n = fav ? strlen(fav) : 0;
    if (n == 0 || n > here_len || strncasecmp(rail->here, fav, n) != 0) continue;
    // The match must end at a path component: "/a/b" does not contain "/a/bc". A favourite that
    // ends in a slash, such as "/", passes by its own last character.
    if (n < here_len && rail->here[n] != '/' && fav[n - 1] != '/') continue;
    if (n > best_len) {
      best = i;
      best_len = n;
    }
  }
  return best;
}

void corva_favs_set_on_pick(CorvaFavs* rail, CorvaFavsPickFn fn, void* user) {
  if (!rail) return;
  rail->on_pick = fn;
  rail->user = user;
}

void corva_favs_set_reduce_motion(CorvaFavs* rail, bool on) {
  if (rail) rail->reduce_motion = on;
}

bool corva_favs_dragging(const CorvaFavs* rail) { return rail && rail->dragging; }

int corva_favs_at(const CorvaFavs* rail, float x, float y) {
  if (!rail || !inside(rail->area, x, y)) return -1;
  // Rows start 8 below the top and are 26 high: with the area at 100, a y of 140 is 32 into the
  // rows and gives row 1.
  const float ly = y - rail->area[1] - kTop;
  if (ly < 0) return -1;
  const int i = (int)std::floor(ly / kRowH);
  return i < corva_shared_favs_count() ? i : -1;
}

int corva_favs_hand(CorvaFavs* rail, float x, float y) {
  if (!rail) return -1;
  int hand = corva_favs_at(rail, x, y);
  // The free space begins right below the last row, 86 under the top with three favourites. The 8
  // above the first row stay -1.
  if (hand < 0 && inside(rail->area, x, y) &&
      y >= rail->area[1] + kTop + kRowH * (float)corva_shared_favs_count())
    hand = -2;
  rail->hand = hand;
  return hand;
}

bool corva_favs_event(CorvaFavs* rail, const CorvaEvent* ev, float x, float y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!rail || !ev) return false;
  switch (ev->type) {
    case CORVA_EV_MOVE:
      rail->px = x;
      rail->py = y;
      rail->inside = inside(rail->area, x, y);
      // Moves are claimed during a drag alone. The drag itself begins in corva_favs_draw, so a
      // press and release with no draw between them counts as a click however far the pointer
      // went.
      return rail->dragging;
    case CORVA_EV_DOWN: {
      if (ev->button != 1 || !inside(rail->area, x, y)) return false;
      const int i = corva_favs_at(rail, x, y);
      if (i >= 0) {
        rail->pressed = i;
        rail->drop = i;
        rail->press_y = y;
        rail->dragging = false;
        copy_path(rail->pressed_path, sizeof rail->pressed_path, corva_shared_fav(i));
      }
      // A press beside the rows is claimed too, but starts nothing.
      return true;
    }
    case CORVA_EV_UP: {
      // The position is not checked: a press that began on a row is finished even when the button
      // comes up outside the rail.
      if (ev->button != 1 || rail->pressed < 0) return false;
      // The list may have changed since the press (a poll in between took over another
      // application's change): the favourite is the one pressed, found again by its path.
      const int pressed = index_of(rail->pressed_path);
      if (pressed < 0) {
        // It went away meanwhile: nothing to pick or move.
      } else if (rail->dragging) {
        if (rail->drop != pressed) corva_shared_fav_move(pressed, rail->drop);
      } else {
        // Stored before the callback, so a handler that asks for the origin gets the new pick. The
        // rail is written to again afterwards, so the handler must not destroy it.
        copy_path(rail->picked, sizeof rail->picked, rail->pressed_path);
        if (rail->on_pick) rail->on_pick(rail->picked, rail->user);
      }
      rail->pressed = -1;
      rail->dragging = false;
      return true;
    }
    // Losing focus drops the press, while leaving the rail keeps it, so a drag can go outside and
    // come back.
    case CORVA_EV_BLUR:
      rail->pressed = -1;
      rail->dragging = false;
      rail->inside = false;
      return false;
    case CORVA_EV_LEAVE: rail->inside = false; return false;
    default: return false;
  }
}

void corva_favs_draw(CorvaDraw* d, CorvaGlyphs* g, CorvaFavs* rail, const CorvaFavsStyle* style, float x, float y,
                     float w, float h) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!rail) return;
  // Polling comes first because the indices used below, from the lit row to the drop row, must
  // refer to the same list.
  corva_shared_poll();
  const int lit = corva_favs_origin_index(rail);
  rail->area[0] = x;
  rail->area[1] = y;
  rail->area[2] = w;
  rail->area[3] = h;
  const int count = corva_shared_favs_count();
  if (rail->pressed >= 0) {
    const int now = index_of(rail->pressed_path);
    if (now < 0) {
      rail->pressed = -1;  // it went away (another application removed it)
      rail->dragging = false;
    } else {
      rail->pressed = now;  // another application's change may have moved it up or down
      // Counts vertical distance only, and once begun the drag lasts even when the pointer returns
      // to where it started.
      if (rail->dragging || std::fabs(rail->py - rail->press_y) > kDragStart) rail->dragging = true;
      // The drop row follows the pointer and is held within the list: with the rail at y 0, a
      // pointer at 70 gives row 2.
      if (rail->dragging)
        rail->drop = std::clamp((int)std::floor((rail->py - y - kTop) / kRowH), 0, std::max(0, count - 1));
    }
  }
  // The area and the drag are already up to date here, so they advance even when there is nothing
  // to paint on.
  if (!d || w <= 0 || h <= 0) return;
  const CorvaFavsStyle& st = style ? *style : rail->style;
  const CorvaTheme* theme = corva_theme();
  corva_fill_rect(d, x, y, w, h, st.c[0]);
  corva_ui_zone(d, CORVA_HOVER_COVER, x, y, w, h);
  float old_clip[4];
  const bool had_clip = corva_draw_clip_get(d, old_clip);
  corva_draw_clip(d, rail->area);
  // Without glyphs the pixel font is used, which takes no width limit, so the rail's clip cuts
  // long names.
  auto text = [&](const char* t, float tx, float mid, float room, const float* c) {
    if (g)
      corva_glyph_draw_fit(g, d, 3, t, 400, tx, mid - 8, room, 13, c);
    else
      corva_pixtext(d, t, 0, tx, mid - 3.5f, 1, c);
  };
  for (int i = 0; i < count; i++) {
    // While dragging, the rows close over the pressed one and open a gap at the drop row. With
    // four rows, row 1 pressed and a drop at 2, rows 0, 2 and 3 take slots 0, 1 and 3.
    int slot = i;
    if (rail->dragging) {
      if (i == rail->pressed) continue;
      if (i > rail->pressed) slot--;
      if (slot >= rail->drop) slot++;
    }
    const char* path = corva_shared_fav(i);
    if (!path) continue;
    const float top = y + kTop + kRowH * (float)slot, mid = top + kRowH / 2;
    if (i == lit) corva_inner_light(d, x, top, w, kRowH, st.c[3]);
    if (i == rail->hand) {
      corva_ui_zone(d, kHandZone, x, top, w, kRowH);
      float fill[4] = {theme->c[2][0], theme->c[2][1], theme->c[2][2], 0.22f};
      corva_fill_rect(d, x, top, w, kRowH, fill);
      corva_frame_rect(d, x + 1, top + 1, w - 2, kRowH - 2, 1, theme->c[2]);
    } else {
      corva_ui_zone(d, CORVA_HOVER_CLICK, x, top, w, kRowH);
    }
    if (rail->mark[0] && strcasecmp(rail->mark, path) == 0) {
      float tint[4] = {st.c[4][0], st.c[4][1], st.c[4][2], 0.16f};
      corva_fill_rect(d, x, top, w, kRowH, tint);
    }
    // Hovering is off during a drag, and a row covered by something else at the pointer does not
    // count.
    const bool hovered = rail->inside && !rail->dragging && rail->py >= top && rail->py < top + kRowH &&
                         corva_ui_topmost(d, rail->px, rail->py, x, top, w, kRowH);
    // An exact match with the current path comes before hovering. This is stricter than the lit
    // row, which may merely contain that path.
    const float* c = rail->here[0] && strcmp(path, rail->here) == 0 ? st.c[3] : hovered ? st.c[1] : st.c[2];
    text(name_of(path), x + 16, mid, w - 32, c);
  }
  if (rail->hand == -2) {
    const float top = y + kTop + kRowH * (float)count;
    float fill[4] = {theme->c[2][0], theme->c[2][1], theme->c[2][2], 0.08f};
    corva_fill_rect(d, x, top, w, y + h - top, fill);
    corva_fill_rect(d, x + 8, top + 2, w - 16, 2, theme->c[2]);
    corva_ui_zone(d, kHandZone, x, top, w, y + h - top);
    text("+ FAVORITE", x + 16, top + 17, w - 32, st.c[1]);
  }
  // Drawn after the rows so that the dragged name lies over them, centred on the pointer.
  if (rail->dragging && rail->pressed >= 0) {
    if (const char* path = corva_shared_fav(rail->pressed)) {
      float band[4] = {st.c[1][0], st.c[1][1], st.c[1][2], 0.08f};
      corva_fill_rect(d, x, rail->py - kRowH / 2, w, kRowH, band);
      text(name_of(path), x + 16, rail->py, w - 32, st.c[1]);
    }
  }
  corva_draw_clip(d, had_clip ? old_clip : nullptr);
}

// False also when the path did not fit; the buffer then holds the shortened text.
bool corva_favs_state(const CorvaFavs* rail, char* buf, int size) {
  if (!rail || !buf || size < 2) return false;
  return snprintf(buf, (size_t)size, "%s", rail->picked) < size;
}

// Reads fields separated by "|", skipping empty ones: the first is the picked path, the others are
// favourites. "/a|/b|/c" picks "/a" and offers "/b" and "/c" to the store. Null or empty text just
// clears the pick.
void corva_favs_restore(CorvaFavs* rail, const char* text) {
  if (!rail) return;
  rail->picked[0] = 0;
  if (!text) return;
  std::vector<std::string> fields;
  for (const char* p = text;;) {
    const char* bar = strchr(p, '|');
    std::string field(p, bar ? (size_t)(bar - p) : strlen(p));
    if (!field.empty()) fields.push_back(field);
    if (!bar) break;
    p = bar + 1;
  }
  if (fields.empty()) return;
  copy_path(rail->picked, sizeof rail->picked, fields[0].c_str());
  std::vector<const char*> older;
  // These pointers lead into the strings of fields, which must stay unchanged until the store has
  // been given the list.
  for (size_t i = 1; i < fields.size() && older.size() < (size_t)kOlderMax; i++) older.push_back(fields[i].c_str());
  // Favourites the store already has from disk win over the ones in this text.
  if (!older.empty() && !corva_shared_favs_from_disk()) corva_shared_favs_set(older.data(), (int)older.size());
}
