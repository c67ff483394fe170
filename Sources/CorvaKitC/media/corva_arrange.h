// corva_arrange: the kit's arrangement — up to 16 lanes on a timeline counted in bars, each holding
// blocks that stand for a loop placed at a bar, a number of bars long and repeated; blocks on a lane
// never overlap. Answers what sounds where, saves and loads itself (with its view) as one JSON text,
// and is drawn and edited by the arrangement view (corva_arrange_view.cpp). Drawing thread; plain data.
#pragma once

#include <cstddef>
#include <cstdint>

struct CorvaDraw;
struct CorvaEvent;

constexpr int32_t kCorvaArrangeBlocks = 256;
constexpr int32_t kCorvaArrangeLanes = 16;

struct CorvaArrangeBlock {
  int32_t id;       // from 1; 0 none
  int32_t lane;     // 0..lanes-1
  int32_t start;    // first bar
  int32_t len;      // bars of one pass, 1 or more
  int32_t repeats;  // passes, 1 or more
  char name[48];
  char path[512];
  const float* envelope;  // a level curve drawn on each pass (the caller's; not saved)
  int32_t envelope_count;
};

struct CorvaArrange {
  CorvaArrangeBlock blocks[kCorvaArrangeBlocks];  // the first `count` in use, in placing order
  int32_t count;
  int32_t lanes;
  char lane_names[kCorvaArrangeLanes][32];
  float lane_colors[kCorvaArrangeLanes][4];
  int32_t next_id;
  int32_t selected;  // block id, 0 none
  float bar_w;       // points per bar, 4..160
  float scroll;      // the bar at the lanes' left edge
  double head;       // play head, bars
  // The view's state (corva_arrange_view.cpp).
  int32_t drag;      // 0 none, 1 move, 2 repeats, 3 play head
  int32_t drag_id;
  double grab;       // bars from the block start to the press
  float press_x, press_y;
  bool moved;
  float pointer_x, pointer_y;
  bool hover;
  float pane[4], ruler[4], lane_rect[4];
};

void corva_arrange_init(CorvaArrange* a, int32_t lanes);
void corva_arrange_set_lane(CorvaArrange* a, int32_t lane, const char* name, const float* color);
CorvaArrangeBlock* corva_arrange_find(CorvaArrange* a, int32_t id);
// Whether [start, start + len) on the lane is valid and meets no block but `ignore`.
bool corva_arrange_free(const CorvaArrange* a, int32_t lane, int32_t start, int32_t len, int32_t ignore);
// Places a block at the first bar from start where it fits; its new id, or 0 when 256 blocks exist
// or the lane is not valid.
int32_t corva_arrange_place(CorvaArrange* a, int32_t lane, int32_t start, int32_t len, int32_t repeats,
                            const char* name, const char* path);
bool corva_arrange_move(CorvaArrange* a, int32_t id, int32_t lane, int32_t start);
bool corva_arrange_set_repeats(CorvaArrange* a, int32_t id, int32_t repeats);
bool corva_arrange_remove(CorvaArrange* a, int32_t id);
void corva_arrange_set_env(CorvaArrange* a, int32_t id, const float* values, int32_t count);
int32_t corva_arrange_at(const CorvaArrange* a, int32_t lane, double position);
int32_t corva_arrange_end(const CorvaArrange* a);
// For each lane below min(lanes, room): the id sounding at the position (0 none) and, when phases is
// given, the place within the current pass (0..1). Returns the count written.
int32_t corva_arrange_sounding(const CorvaArrange* a, int32_t* ids, float* phases, int32_t room, double position);
// Writes the JSON text (as much as fits, no terminating zero); returns the whole text's length.
size_t corva_arrange_save(const CorvaArrange* a, char* buffer, size_t size);
// Replaces blocks and view from the text; false (nothing changed) for a text that is not an object
// with a "blocks" array, or no memory. Overlapping and invalid blocks are dropped one by one, and a
// block whose end (start + len x repeats) would pass 32 bits is refused.
bool corva_arrange_load(CorvaArrange* a, const char* json);

// --- the view (corva_arrange_view.cpp) ---
struct CorvaArrangeAction {
  int32_t code;  // 0 not used, 1 used, 2 selected, 3 moved, 4 repeats, 5 play head, 6 remove asked
  int32_t id;
  double value;
};
float corva_arrange_ruler_h();
void corva_arrange_layout(CorvaArrange* a, float x, float y, float w, float h);
void corva_arrange_draw(CorvaDraw* draw, CorvaArrange* a, bool hover, float x, float y, float w, float h, float px,
                        float py);
CorvaArrangeAction corva_arrange_event(CorvaArrange* a, const CorvaEvent* ev, float px, float py);
