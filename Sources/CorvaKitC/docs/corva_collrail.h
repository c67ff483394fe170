// corva_collrail: the narrow list of the family's collections, one 26-point row each and a "+ NEW"
// row: a click picks a collection, a drag reorders, a double click renames it in place, "+ NEW"
// makes one and names it, and files dropped on a row (or on "+ NEW") are added. Every draw polls
// the store, so other applications' changes show. Immediate-mode; main thread only; the rail owns
// its pointer state and the name being edited, the collections are the store's.
#pragma once

#include <cstdint>

#include "corva_favs.h"

struct CorvaDraw;
struct CorvaEvent;
struct CorvaGlyphs;
struct CorvaCollrail;

typedef void (*CorvaCollrailPickFn)(int index, void* user);

CorvaCollrail* corva_collrail_create();
void corva_collrail_destroy(CorvaCollrail* rail);
void corva_collrail_set_on_pick(CorvaCollrail* rail, CorvaCollrailPickFn fn, void* user);
void corva_collrail_set_reduce_motion(CorvaCollrail* rail, bool on);

void corva_collrail_set_open(CorvaCollrail* rail, int index);
void corva_collrail_set_open_name(CorvaCollrail* rail, const char* name);
int corva_collrail_open(const CorvaCollrail* rail);
const char* corva_collrail_open_name(const CorvaCollrail* rail);
void corva_collrail_mark(CorvaCollrail* rail, int index);

bool corva_collrail_renaming(const CorvaCollrail* rail);
// The name as it is being typed ("" when not renaming).
const char* corva_collrail_edit_text(const CorvaCollrail* rail);
bool corva_collrail_dragging(const CorvaCollrail* rail);
// The collection row under a point, -2 for "+ NEW", -1 for none.
int corva_collrail_at(const CorvaCollrail* rail, float x, float y);
// Starts editing a collection's name (an edit under way ends without saving).
void corva_collrail_rename(CorvaCollrail* rail, int index, double now);
// Files dragged over the rail at a point: the row they would land on (negative coordinates: -1).
int corva_collrail_hand(CorvaCollrail* rail, float x, float y);
// Files dropped: added to the row under the last hand, or to a new collection on "+ NEW" whose
// name then goes into editing. The collection that took them, or -1.
int corva_collrail_drop(CorvaCollrail* rail, const char* const* paths, int count, double now);
bool corva_collrail_event(CorvaCollrail* rail, const CorvaEvent* event, float x, float y, double now);
void corva_collrail_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaCollrail* rail, const CorvaFavsStyle* style,
                         float x, float y, float w, float h, double now);
