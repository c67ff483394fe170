// corva_arrange: the arrangement model — placing, moving and stretching blocks without overlaps,
// what sounds at a position, and the JSON file with its view. Drawing thread; plain data.
#include "corva_arrange.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_json.h"
#include "corva_text.h"
#include "corva_theme.h"

namespace {

// A block's end in bars, computed wide so that a crafted file can't wrap it.
int64_t block_end(const CorvaArrangeBlock& b) { return static_cast<int64_t>(b.start) + static_cast<int64_t>(b.len) * b.repeats; }

// Blocks fill half-open ranges, so touching ones don't collide: against a block on bars 4 to 8, a
// span from 8 of length 4 fails 8 < 8 and is free. Ids start at 1, so an ignore of 0 exempts no
// block.
bool span_free(const CorvaArrange* a, int32_t lane, int64_t start, int64_t len, int32_t ignore) {
  if (!a || lane < 0 || lane >= a->lanes || start < 0 || len < 1) return false;
  const int64_t end = start + len;
  for (int32_t i = 0; i < a->count; ++i) {
    const CorvaArrangeBlock& b = a->blocks[i];
    if (b.lane != lane || b.id == ignore) continue;
    if (start < block_end(b) && b.start < end) return false;
  }
  return true;
}

// Id 0 means no block and is turned away before the search, so a cleared selection or drag id can
// be passed in as it is.
int32_t index_of(const CorvaArrange* a, int32_t id) {
  if (!a || id == 0) return -1;
  for (int32_t i = 0; i < a->count; ++i) {
    if (a->blocks[i].id == id) return i;
  }
  return -1;
}

// The first member with the name wins when a key is repeated; out is left untouched when there is
// none.
bool member(CjValue object, const char* name, CjValue* out) {
  CjWalk walk;
  cj_iter(&walk, object);
  CjValue key, value;
  while (cj_next_member(&walk, &key, &value)) {
    if (cj_str_is(name, key)) {
      *out = value;
      return true;
    }
  }
  return false;
}

int64_t member_int(CjValue object, const char* name, int64_t fallback) {
  CjValue v;
  int64_t out = fallback;
  if (member(object, name, &v)) cj_int(&out, v);
  return out;
}

}  // namespace

void corva_arrange_init(CorvaArrange* a, int32_t lanes) {
  if (!a) return;
  // Zeroing also empties the pane rectangle, and corva_arrange_event ignores input while its width
  // is 0, so a layout or draw has to come first.
  memset(a, 0, sizeof *a);
  a->lanes = lanes < 1 ? 1 : lanes > kCorvaArrangeLanes ? kCorvaArrangeLanes : lanes;
  a->next_id = 1;
  a->bar_w = 24;
  const CorvaTheme* theme = corva_theme();
  // All 16 lanes get a name and colour, not just the ones in use, because corva_arrange_set_lane
  // can raise the lane count later.
  for (int i = 0; i < kCorvaArrangeLanes; ++i) {
    corva_text_printf(a->lane_names[i], sizeof a->lane_names[i], "LANE %d", i + 1);
    memcpy(a->lane_colors[i], theme->c[11], sizeof a->lane_colors[i]);
  }
}

// A null name or colour keeps the present one. Naming a lane past the last one adds every lane up
// to it: index 5 on a 4-lane arrangement gives 6 lanes.
void corva_arrange_set_lane(CorvaArrange* a, int32_t lane, const char* name, const float* color) {
  if (!a || lane < 0 || lane >= kCorvaArrangeLanes) return;
  if (name) corva_text_cut(a->lane_names[lane], sizeof a->lane_names[lane], name);
  if (color) memcpy(a->lane_colors[lane], color, sizeof a->lane_colors[lane]);
  if (a->lanes < lane + 1) a->lanes = lane + 1;
}

// The pointer goes straight into the block array. Removing a block shifts the later ones down and
// loading rewrites them all, so keep the id across such calls, not the pointer.
CorvaArrangeBlock* corva_arrange_find(CorvaArrange* a, int32_t id) {
  const int32_t i = index_of(a, id);
  return i < 0 ? nullptr : &a->blocks[i];
}

// Tests one plain span, so for a repeated block pass len x repeats. Passing a block's own id as
// ignore lets it overlap its present place.
bool corva_arrange_free(const CorvaArrange* a, int32_t lane, int32_t start, int32_t len, int32_t ignore) {
  return span_free(a, lane, start, len, ignore);
}

int32_t corva_arrange_place(CorvaArrange* a, int32_t lane, int32_t start, int32_t len, int32_t repeats,
                            const char* name, const char* path) {
  // The lane has to be checked before the search below: span_free refuses a bad lane at every bar,
  // and the loop would never end. The clamps on length and start guard it in the same way.
  if (!a || a->count >= kCorvaArrangeBlocks || lane < 0 || lane >= a->lanes) return 0;
  if (len < 1) len = 1;
  if (repeats < 1) repeats = 1;
  if (start < 0) start = 0;
  // The search needs room for all passes together. With bars 0 to 8 taken, a block of 4 bars asked
  // for at bar 2 tries 2 to 7 in turn and lands on 8.
  const int64_t span = static_cast<int64_t>(len) * repeats;
  int64_t at = start;
  while (!span_free(a, lane, at, span, 0)) ++at;  // the lane holds at most 256 blocks: this ends
  // Checked before the block is added, so a refusal leaves the count and the next id as they were.
  if (at + span > INT32_MAX) return 0;
  CorvaArrangeBlock& b = a->blocks[a->count++];
  memset(&b, 0, sizeof b);
  b.id = a->next_id++;
  b.lane = lane;
  b.start = static_cast<int32_t>(at);
  b.len = len;
  b.repeats = repeats;
  corva_text_cut(b.name, sizeof b.name, name ? name : "");
  corva_text_cut(b.path, sizeof b.path, path ? path : "");
  return b.id;
}

bool corva_arrange_move(CorvaArrange* a, int32_t id, int32_t lane, int32_t start) {
  CorvaArrangeBlock* b = corva_arrange_find(a, id);
  if (!b) return false;
  const int64_t span = static_cast<int64_t>(b->len) * b->repeats;
  // The block's own id is ignored, so it may shift by less than its length. On refusal it keeps
  // its old lane and start.
  if (start < 0 || start + span > INT32_MAX || !span_free(a, lane, start, span, id)) return false;
  b->lane = lane;
  b->start = start;
  return true;
}

// The start stays fixed and only the right end moves. A 4-bar block at 0 with a neighbour at 12
// can have 3 passes, while a fourth would end at 16 and is refused.
bool corva_arrange_set_repeats(CorvaArrange* a, int32_t id, int32_t repeats) {
  CorvaArrangeBlock* b = corva_arrange_find(a, id);
  if (!b || repeats < 1) return false;
  const int64_t span = static_cast<int64_t>(b->len) * repeats;
  if (b->start + span > INT32_MAX || !span_free(a, b->lane, b->start, span, id)) return false;
  b->repeats = repeats;
  return true;
}

bool corva_arrange_remove(CorvaArrange* a, int32_t id) {
  const int32_t i = index_of(a, id);
  if (i < 0) return false;
  // Closing the gap keeps the blocks in placing order, which drawing and the view's hit test
  // follow.
  memmove(&a->blocks[i], &a->blocks[i + 1], sizeof(CorvaArrangeBlock) * (a->count - i - 1));
  --a->count;
  a->selected = 0;
  // A drag on the removed block ends here, so later pointer moves have no missing block to work
  // on.
  if (a->drag_id == id) {
    a->drag = 0;
    a->drag_id = 0;
  }
  return true;
}

// Only the pointer is kept, so the values must outlive their use by the drawing code. Null takes
// the curve away and zeroes the count.
void corva_arrange_set_env(CorvaArrange* a, int32_t id, const float* values, int32_t count) {
  CorvaArrangeBlock* b = corva_arrange_find(a, id);
  if (!b) return;
  b->envelope = values;
  b->envelope_count = values ? count : 0;
}

int32_t corva_arrange_at(const CorvaArrange* a, int32_t lane, double position) {
  if (!a) return 0;
  for (int32_t i = 0; i < a->count; ++i) {
    const CorvaArrangeBlock& b = a->blocks[i];
    // The end is exclusive: a block on bars 4 to 8 sounds at 7.99 but not at 8, where the next one
    // may start.
    if (b.lane == lane && b.start <= position && position < static_cast<double>(block_end(b))) return b.id;
  }
  return 0;
}

int32_t corva_arrange_end(const CorvaArrange* a) {
  int64_t end = 0;
  for (int32_t i = 0; a && i < a->count; ++i) {
    if (block_end(a->blocks[i]) > end) end = block_end(a->blocks[i]);
  }
  // The cast fits because placing, moving, repeating and loading each refuse an end past
  // INT32_MAX.
  return static_cast<int32_t>(end);
}

int32_t corva_arrange_sounding(const CorvaArrange* a, int32_t* ids, float* phases, int32_t room, double position) {
  if (!a || !ids || room <= 0) return 0;
  const int32_t n = a->lanes < room ? a->lanes : room;
  for (int32_t lane = 0; lane < n; ++lane) {
    const int32_t id = corva_arrange_at(a, lane, position);
    ids[lane] = id;
    if (!phases) continue;
    phases[lane] = 0;
    const int32_t i = index_of(a, id);
    if (i >= 0) {
      const CorvaArrangeBlock& b = a->blocks[i];
      // Position 10 in a block from bar 4 with 4-bar passes is 6 bars in; the remainder 2 over 4
      // gives phase 0.5.
      phases[lane] = static_cast<float>(fmod(position - b.start, b.len) / b.len);
    }
  }
  return n;
}

size_t corva_arrange_save(const CorvaArrange* a, char* buffer, size_t size) {
  if (!a) return 0;
  CjOut o;
  // A null buffer gets size 0, so a first call can measure the text. The caller must add the
  // terminating zero before handing it to corva_arrange_load, which uses strlen.
  cj_out_init(&o, buffer, buffer ? size : 0);
  cj_puts(&o, "{\"lanes\":");
  cj_put_i64(&o, a->lanes);
  cj_puts(&o, ",\"bar_w\":");
  cj_put_f32(&o, a->bar_w);
  cj_puts(&o, ",\"scroll\":");
  cj_put_f32(&o, a->scroll);
  cj_puts(&o, ",\"head\":");
  cj_put_f64(&o, a->head);
  cj_puts(&o, ",\"selected\":");
  cj_put_i64(&o, a->selected);
  cj_puts(&o, ",\"blocks\":[");
  for (int32_t i = 0; i < a->count; ++i) {
    const CorvaArrangeBlock& b = a->blocks[i];
    cj_puts(&o, i ? ",{\"id\":" : "{\"id\":");
    cj_put_i64(&o, b.id);
    cj_puts(&o, ",\"lane\":");
    cj_put_i64(&o, b.lane);
    cj_puts(&o, ",\"start\":");
    cj_put_i64(&o, b.start);
    cj_puts(&o, ",\"len\":");
    cj_put_i64(&o, b.len);
    cj_puts(&o, ",\"repeats\":");
    cj_put_i64(&o, b.repeats);
    cj_puts(&o, ",\"name\":");
    cj_put_str(&o, b.name, 48);
    cj_puts(&o, ",\"path\":");
    cj_put_str(&o, b.path, 512);
    cj_putc(&o, '}');
  }
  cj_puts(&o, "]}");
  return o.len;
}

bool corva_arrange_load(CorvaArrange* a, const char* json) {
  if (!a || !json) return false;
  CjValue root, blocks;
  if (!cj_parse(json, strlen(json), &root, nullptr, 0) || root.type != CJ_OBJECT) return false;
  if (!member(root, "blocks", &blocks) || blocks.type != CJ_ARRAY) return false;
  CorvaArrange* copy = new (std::nothrow) CorvaArrange;
  if (!copy) return false;
  // Work happens on a heap copy and reaches the caller's record only at the end. Starting from the
  // old contents keeps what the text doesn't hold, such as lane names, colours and the view's
  // rectangles.
  memcpy(copy, a, sizeof *copy);
  copy->count = 0;
  copy->selected = 0;
  copy->drag = 0;
  copy->drag_id = 0;
  copy->moved = false;
  CjValue v;
  int64_t lanes = copy->lanes;
  // The lane count must be settled before the blocks are read, since each block's lane is checked
  // against it.
  if (member(root, "lanes", &v) && cj_int(&lanes, v)) copy->lanes = static_cast<int32_t>(lanes < 1 ? 1 : lanes > 16 ? 16 : lanes);
  if (member(root, "bar_w", &v)) {
    float bar_w = NAN;  // a value that is not a number falls back to the default below
    cj_f32(&bar_w, v);
    copy->bar_w = bar_w;
  }
  if (member(root, "scroll", &v)) cj_f32(&copy->scroll, v);
  if (member(root, "head", &v)) cj_f64(&copy->head, v);
  copy->next_id = 1;
  CjWalk walk;
  cj_iter(&walk, blocks);
  CjValue item;
  int32_t largest = 0;
  while (copy->count < kCorvaArrangeBlocks && cj_next_item(&walk, &item)) {
    if (item.type != CJ_OBJECT) continue;
    // The fallbacks for id, lane, start and length lie outside the valid range, so a block lacking
    // one of them is dropped below; missing repeats mean one pass.
    const int64_t id = member_int(item, "id", 0), lane = member_int(item, "lane", -1);
    const int64_t start = member_int(item, "start", -1), len = member_int(item, "len", 0);
    const int64_t repeats = member_int(item, "repeats", 1);
    if (id < 1 || id > INT32_MAX || lane < 0 || lane >= copy->lanes || start < 0 || len < 1 || repeats < 1) continue;
    if (start > INT32_MAX || len > INT32_MAX || repeats > INT32_MAX) continue;
    const int64_t span = len * repeats;  // both below 2^31: no overflow in 64 bits
    if (start + span > INT32_MAX) continue;  // its end would not fit the bar counter
    // Earlier blocks win: after one covering bars 0 to 8, another on that lane starting at 6 is
    // dropped.
    if (!span_free(copy, static_cast<int32_t>(lane), start, span, 0)) continue;
    CorvaArrangeBlock& b = copy->blocks[copy->count++];
    // Envelopes are cleared too, so the caller has to set them again after a load.
    memset(&b, 0, sizeof b);
    b.id = static_cast<int32_t>(id);
    b.lane = static_cast<int32_t>(lane);
    b.start = static_cast<int32_t>(start);
    b.len = static_cast<int32_t>(len);
    b.repeats = static_cast<int32_t>(repeats);
    if (member(item, "name", &v) && v.type == CJ_STRING) cj_str(b.name, sizeof b.name, nullptr, v);
    if (member(item, "path", &v) && v.type == CJ_STRING) cj_str(b.path, sizeof b.path, nullptr, v);
    if (b.id > largest) largest = b.id;
  }
  copy->next_id = largest + 1;
  const int64_t selected = member_int(root, "selected", 0);
  // The selection returns only if its block survived the checks above.
  if (selected > 0 && selected <= INT32_MAX && index_of(copy, static_cast<int32_t>(selected)) >= 0) {
    copy->selected = static_cast<int32_t>(selected);
  }
  // The tests are written as negations so that NaN, which fails every comparison, gets the default
  // too.
  if (!(copy->bar_w >= 4 && copy->bar_w <= 160)) copy->bar_w = 24;
  if (!(copy->scroll >= 0)) copy->scroll = 0;
  if (!(copy->head >= 0)) copy->head = 0;
  memcpy(a, copy, sizeof *a);
  delete copy;
  return true;
}
