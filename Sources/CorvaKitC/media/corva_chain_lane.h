// corva_chain_lane: the chain lane editor — a chain drawn as one row per link with the link's kept
// part as a block on a shared timeline; drags of a block's in and out edges, its slide and the rows
// themselves, a click on the timeline to seek, and scrolling. Edits the caller's chain in place and
// says so through flags read once. Drawing thread.
#pragma once

#include <cstdint>

#include "corva_scroll.h"

struct CorvaChain;
struct CorvaDraw;
struct CorvaEvent;
struct CorvaGlyphs;

constexpr int32_t kCorvaChainLaneRows = 64;

struct CorvaChainLane {
  float scroll;         // shown
  float scroll_target;  // the scroll bar's value
  CorvaScrollbar bar;
  float glow[kCorvaChainLaneRows];
  int32_t hover_row;
  int32_t hover_kind;  // 0 none, 1 in edge, 2 out edge, 3 slide, 4 row
  int32_t drag;
  int32_t hover_link;
  int32_t drag_link;
  float press_x, press_y;
  double press_value;
  float grab;
  float handle_w;
  bool reduce_motion, changed, seek_asked;
  double seek;
  float rect[4];
  float timeline_x, timeline_w;
  float px_per_s;
  double t0, span;
};

struct CorvaChainLaneStyle {
  float c[12][4];
};

void corva_chain_lane_style_default(CorvaChainLaneStyle* style);
void corva_chain_lane_init(CorvaChainLane* lane);
void corva_chain_lane_set_reduce_motion(CorvaChainLane* lane, bool on);
void corva_chain_lane_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaChainLane* lane, const CorvaChain* chain,
                           const double* durations, const CorvaChainLaneStyle* style, float x, float y, float w,
                           float h, double play, float dt);
bool corva_chain_lane_event(CorvaChainLane* lane, CorvaChain* chain, const double* durations, const CorvaEvent* ev,
                            float px, float py);
bool corva_chain_lane_changed(CorvaChainLane* lane);
bool corva_chain_lane_seek(CorvaChainLane* lane, double* seconds);
