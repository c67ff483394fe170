// corva_textview_internal: the viewer record shared by the viewer (corva_textview.cpp) and its
// Markdown page (corva_textview_page.cpp). Main thread, except the hand-over fields the reader
// thread writes before it sets `done`.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "corva_md.h"
#include "corva_scroll.h"
#include "corva_textview.h"

struct CorvaTextRun {
  float x, y, w, line_h;
  float size;
  int32_t face, weight, role;
  uint32_t flags;
  int32_t text_off, text_len;      // in the run text store
  int32_t link_start, link_len;    // in the viewer's text; link_start -1 for no link
  int32_t clip_box;                // the code box decoration it is clipped to, -1 none
};

enum CorvaTextDecoKind : int32_t {
  kDecoCodeBox = 0,
  kDecoInlineCode = 1,
  kDecoQuoteBar = 2,
  kDecoRule = 3,
  kDecoBullet = 4,
  kDecoTaskBox = 5,
  kDecoHeaderGround = 6,
  kDecoRowLine = 7,
};

struct CorvaTextDeco {
  int32_t kind, value;
  float x, y, w, h;
};

struct CorvaTextAnchor {
  float y;
  char name[64];
};

template <typename T>
struct CorvaTextArray {
  T* items = nullptr;
  int32_t count = 0, capacity = 0;
};

struct CorvaText {
  char path[1024];
  char* text;
  uint64_t length;
  int32_t* line_starts;
  int32_t line_count;
  uint8_t code, truncated, failed;
  std::thread reader;
  bool reader_started;
  std::atomic<uint64_t> working, done;
  uint64_t generation;
  // Hand-over from the reader thread.
  char* got_text;
  uint64_t got_length;
  uint8_t got_truncated, got_failed;
  float shown, target;
  float pane[4];
  CorvaScrollbar bar;
  uint8_t reduce_motion;
  float px, py;
  uint8_t markdown, raw;
  CorvaMdDoc doc;
  // The page.
  CorvaTextArray<CorvaTextRun> runs;
  CorvaTextArray<CorvaTextDeco> decos;
  CorvaTextArray<char> store;
  CorvaTextArray<CorvaTextAnchor> anchors;
  bool layout_valid;
  float layout_w, layout_scale, layout_h;
  float origin_x, origin_y;
  int32_t hovered;
  float pretty_btn[4], raw_btn[4];
};

// The page (corva_textview_page.cpp).
void corva__text_layout(CorvaText* v, CorvaDraw* draw, CorvaGlyphs* glyphs, float width);
void corva__text_page_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaText* v, const CorvaTextStyle* s, float dt);
int corva__text_link_at(const CorvaText* v, float x, float y);
void corva__text_free_page(CorvaText* v);
float corva__text_page_max(const CorvaText* v);
// Shared with the page: the eased scroll step and the switch.
void corva__text_ease(CorvaText* v, float dt);
void corva__text_switch_draw(CorvaDraw* draw, CorvaText* v, const CorvaTextStyle* s);
