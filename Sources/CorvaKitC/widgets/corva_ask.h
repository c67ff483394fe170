// corva_ask: a one-line modal yes/no prompt shown next to where the user acted — a short message
// in the pixel font and two small buttons, Y and N. While it shows, its owner feeds it every input
// event first and draws it last. Main thread only; the record belongs to its owner (all zero is
// closed) and nothing here keeps state of its own.
#pragma once

#include <cstdint>

#include "corva_event.h"

struct CorvaDraw;
struct CorvaCtrls;

constexpr int kCorvaAskMessage = 96;  // the message's buffer: at most 95 bytes are kept

typedef void (*CorvaAskYes)(int32_t tag, void* user);

struct CorvaAsk {
  int32_t shown;  // used as a bool
  float anchor_x, anchor_y;  // where the user acted, in drawing units
  char message[kCorvaAskMessage];
  int32_t tag;  // handed back to on_yes
  CorvaAskYes on_yes;  // may be null
  void* user;
  float box[4];  // x, y, w, h of the prompt, set by each draw; w 0 until the first draw
  float yes_rect[4];
  float no_rect[4];
};

// Clears the record and opens it; a null message shows nothing but the buttons. Opening an open
// prompt replaces its message, tag and callback.
void corva_ask_open(CorvaAsk* ask, const char* message, int32_t tag, CorvaAskYes on_yes, void* user,
                    float anchor_x, float anchor_y);
void corva_ask_close(CorvaAsk* ask);
bool corva_ask_shown(const CorvaAsk* ask);
// When open: closes it, then calls on_yes (so a callback may open a new prompt).
void corva_ask_yes(CorvaAsk* ask);

// Lays the prompt out inside the bounds (x, y, w, h) beside its anchor and stores the box and the
// button rects; corva_ask_draw does this first. Nothing when closed.
void corva_ask_layout(CorvaAsk* ask, const CorvaDraw* draw, float bx, float by, float bw, float bh);
// Lays out and draws the prompt when open; pointer_inside says the pointer is over the owner's view.
void corva_ask_draw(CorvaAsk* ask, CorvaDraw* draw, CorvaCtrls* ctrls, bool pointer_inside, bool pointer_held,
                    bool reduce_motion, float bx, float by, float bw, float bh, float pointer_x, float pointer_y,
                    float frame_time);
// True when the open prompt took the event (pointer in drawing units); motion and window events
// pass through to other widgets.
bool corva_ask_event(CorvaAsk* ask, const CorvaEvent* ev, float pointer_x, float pointer_y);
