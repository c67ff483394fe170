// corva_lanemap: the overview strip under a player's waveform — lanes of the whole file (peaks,
// or a level map of bands over time), the view window box with two edge handles, the two loop
// flags and the playhead — and the pointer handling that turns presses, moves and releases into
// seeks, flag moves, window edits and drag ends. Every position inside it is a fraction 0..1 of
// the file along its width. Main thread only; the owner fills the description each frame and
// keeps the pointer state; nothing here allocates.
#pragma once

#include <cstdint>

struct CorvaDraw;

// What a press grabs, and the drag that runs.
enum CorvaLanemapDrag : int32_t {
  CORVA_LANEMAP_NONE = 0,
  CORVA_LANEMAP_SEEK = 1,
  CORVA_LANEMAP_START_FLAG = 2,
  CORVA_LANEMAP_END_FLAG = 3,
  CORVA_LANEMAP_LEFT_EDGE = 4,
  CORVA_LANEMAP_RIGHT_EDGE = 5,
  CORVA_LANEMAP_BODY = 6,
};

// The kind of a pointer event's answer.
enum CorvaLanemapResultKind : int32_t {
  CORVA_LANEMAP_R_NONE = 0,
  CORVA_LANEMAP_R_SEEK = 1,
  CORVA_LANEMAP_R_START_FLAG = 2,
  CORVA_LANEMAP_R_END_FLAG = 3,
  CORVA_LANEMAP_R_EDGE = 4,
  CORVA_LANEMAP_R_MOVE = 5,
  CORVA_LANEMAP_R_ENDED = 6,
};

// Pointer event kinds of corva_lanemap_pointer.
enum CorvaLanemapPointer : int32_t {
  CORVA_LANEMAP_LEFT_DOWN = 0,
  CORVA_LANEMAP_MOVE = 1,
  CORVA_LANEMAP_LEFT_UP = 2,
  CORVA_LANEMAP_RIGHT_DOWN = 3,
  CORVA_LANEMAP_RIGHT_UP = 4,
};

// Ten colours, straight red, green, blue, alpha.
struct CorvaLanemapLook {
  float background[4];
  float frame[4];       // the outer frame
  float box[4];         // window box fill
  float box_edge[4];    // window frame and edge handles
  float flag[4];        // loop flags and the span between them
  float playhead[4];
  float hover[4];       // outline of a hot handle or flag
  float level_low[4];   // level map colours over 0..0.85..1
  float level_mid[4];
  float level_high[4];
};

// One lane of the map. With a level map (levels, columns and bands all set) the map is drawn,
// else the peaks. Levels are stored band by band: column c of band k (band 1 at the bottom) is
// levels[c + (k - 1) * columns]. The arrays stay the owner's.
struct CorvaLanemapLane {
  float start, end;  // the lane's span within the map, fractions
  float colour[4];
  const float* peaks;  // 0..1
  int32_t peak_count;
  const float* levels;
  int32_t columns, bands;
};

// What the map draws, filled by its owner each frame. The window, minimum width and flags are
// fractions of the file; a playhead below 0 is none.
struct CorvaLanemapLanes {
  const CorvaLanemapLane* lanes;
  int32_t count;
  float win_start, win_end;
  float win_min;
  uint8_t flags_on;
  float flag_start, flag_end;
  uint8_t body_drag;  // the window body can be dragged
  float playhead;
  CorvaLanemapLook look;
};

// The pointer state; all zero after corva_lanemap_init.
struct CorvaLanemapState {
  int32_t drag;  // CorvaLanemapDrag
  uint8_t over;  // the pointer was inside at the last move
  float last_x, last_y;
  float grab;    // fraction between the pointer and the grabbed edge or window start
  float span;    // body drag: the window width; edge drag: the end or start that stays
  uint8_t right; // the drag was started with the right button
};

// The answer of a pointer event.
struct CorvaLanemapResult {
  int32_t kind;    // CorvaLanemapResultKind
  int32_t detail;  // seek 1; flags: the drag kind; edge 4 or 5; move 6; ended: the drag that ended
  float value;     // seek and flags: the fraction
  float start, end;  // window edge and move: the new window
  uint8_t flags_off;  // flag results: the view's flags were not on
  uint8_t final;      // the result of a release
};

void corva_lanemap_look_default(CorvaLanemapLook* look);
void corva_lanemap_init(CorvaLanemapState* state);
// The window box's pixel span in a map `width` pixels wide, at least 2 px; false without one.
bool corva_lanemap_window_px(const CorvaLanemapLanes* view, float* x0, float* x1, float width);
// The flag positions: the view's clamped to 0..1 when on, else 0 and 1.
void corva_lanemap_flags(const CorvaLanemapLanes* view, float* start, float* end);
// The least window width as a fraction: the wider of 12 px and the view's minimum, at most 1.
float corva_lanemap_min_width(const CorvaLanemapLanes* view, float width);
// What a press at (x, y) would grab (CorvaLanemapDrag); 0 outside.
int corva_lanemap_hit(const CorvaLanemapLanes* view, bool right, float x, float y, float width, float height);
// The drag running, else what the pointer is over (seek counts as nothing).
int corva_lanemap_hot(const CorvaLanemapState* state, const CorvaLanemapLanes* view, float width, float height);
// One pointer event (CorvaLanemapPointer) at (x, y) relative to the map; true when taken. The
// result (may be null) says what the owner should apply.
bool corva_lanemap_pointer(CorvaLanemapState* state, int kind, const CorvaLanemapLanes* view,
                           CorvaLanemapResult* result, float x, float y, float width, float height);
// Draws the map over (x, y, width, height) points, with hover zones for its handles.
void corva_lanemap_draw(CorvaDraw* draw, const CorvaLanemapState* state, const CorvaLanemapLanes* lanes, float x,
                        float y, float width, float height);
