// corva_favs: the rail of favourite folders beside the file browser. One row per favourite of the
// family's shared store, the folder the browser is in lit, rows dragged into a new order, and a
// click that hands the folder to the caller. The rail keeps no list of its own: counts, names and
// changes all go to the shared store, so every application of the family shows the same rail.
// Main thread only.
#pragma once

#include <cstdint>

struct CorvaDraw;
struct CorvaEvent;
struct CorvaGlyphs;
struct CorvaFavs;

// f0 ground, f1 hovered and dragged names and "+ FAVORITE", f2 names, f3 the folder the browser
// is in, f4 the marked favourite's tint; each r, g, b, a.
struct CorvaFavsStyle {
  float c[5][4];
};

typedef void (*CorvaFavsPickFn)(const char* path, void* user);

CorvaFavs* corva_favs_create();
void corva_favs_destroy(CorvaFavs* rail);
void corva_favs_style_default(CorvaFavsStyle* style);

// The shared store's favourites.
int corva_favs_count();
const char* corva_favs_path(const CorvaFavs* rail, int i);
int corva_favs_find(const CorvaFavs* rail, const char* path);
bool corva_favs_toggle(CorvaFavs* rail, const char* path);
int corva_favs_move(CorvaFavs* rail, int from, int to);
int corva_favs_defaults();
// The store's remove; a press in progress is dropped.
int corva_favs_remove(CorvaFavs* rail, int i);

void corva_favs_set_here(CorvaFavs* rail, const char* path);  // null clears
void corva_favs_mark(CorvaFavs* rail, const char* path);      // null clears
// The favourite last clicked ("" without a rail) and the favourite to light (-1 none).
const char* corva_favs_origin(const CorvaFavs* rail);
int corva_favs_origin_index(const CorvaFavs* rail);
void corva_favs_set_on_pick(CorvaFavs* rail, CorvaFavsPickFn fn, void* user);
void corva_favs_set_reduce_motion(CorvaFavs* rail, bool on);
bool corva_favs_dragging(const CorvaFavs* rail);
// The favourite row under a point, -1 for none.
int corva_favs_at(const CorvaFavs* rail, float x, float y);
// A drop probe: the favourite under the point, -2 in the area below the last row, else -1; kept.
int corva_favs_hand(CorvaFavs* rail, float x, float y);
bool corva_favs_event(CorvaFavs* rail, const CorvaEvent* event, float x, float y);
// Draws the rail into (x, y, w, h) points; a null style uses the rail's own.
void corva_favs_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaFavs* rail, const CorvaFavsStyle* style, float x,
                     float y, float w, float h);
// The picked path; false when size is below 2 (or it did not fit).
bool corva_favs_state(const CorvaFavs* rail, char* buf, int size);
// picked|older favourites...: the older favourites seed the store only when favs.ini was not read.
void corva_favs_restore(CorvaFavs* rail, const char* text);
