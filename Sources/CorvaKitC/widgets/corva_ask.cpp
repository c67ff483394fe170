// corva_ask: the confirm prompt's layout beside its anchor, its drawing (box, message, the two
// kit text buttons and their hover zones) and its input rules. Main thread only; the prompt
// record is its owner's, and on_yes runs on the thread that fed the event.
#include "corva_ask.h"

#include <cstring>

#include "corva_draw.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_ui.h"

namespace {

constexpr float kOffset = 12.0f;      // the box's corner from the anchor
constexpr float kMargin = 4.0f;       // the box keeps this far inside the bounds
constexpr float kAbove = 40.0f;       // a box that would pass the bottom goes this far above the anchor
constexpr float kTextPad = 80.0f;     // room beside the message for its margins and the buttons
constexpr float kBoxH = 28.0f;
constexpr float kButtonW = 26.0f;
constexpr float kButtonH = 20.0f;
constexpr float kYesFromRight = 60.0f;
constexpr float kNoFromRight = 30.0f;
constexpr float kButtonTop = 4.0f;
constexpr float kTextX = 8.0f;
constexpr float kTextY = 10.0f;
constexpr int kIdYes = 1445;
constexpr int kIdNo = 1446;
constexpr int kLeftButton = 1;

void set_rect(float out[4], float x, float y, float w, float h) {
  out[0] = x;
  out[1] = y;
  out[2] = w;
  out[3] = h;
}

// Left and top edges inside, right and bottom outside.
bool inside(const float r[4], float x, float y) {
  return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
}

}  // namespace

void corva_ask_open(CorvaAsk* ask, const char* message, int32_t tag, CorvaAskYes on_yes, void* user,
                    float anchor_x, float anchor_y) {
  if (!ask) return;
  *ask = CorvaAsk{};
  corva_text_cut(ask->message, sizeof ask->message, message);
  ask->tag = tag;
  ask->on_yes = on_yes;
  ask->user = user;
  ask->anchor_x = anchor_x;
  ask->anchor_y = anchor_y;
  ask->shown = 1;
}

void corva_ask_close(CorvaAsk* ask) {
  if (ask) ask->shown = 0;
}

bool corva_ask_shown(const CorvaAsk* ask) { return ask && ask->shown; }

void corva_ask_yes(CorvaAsk* ask) {
  if (!corva_ask_shown(ask)) return;
  // Closed before the callback: a callback that asks again keeps its new prompt open.
  ask->shown = 0;
  if (ask->on_yes) ask->on_yes(ask->tag, ask->user);
}

void corva_ask_layout(CorvaAsk* ask, const CorvaDraw* draw, float bx, float by, float bw, float bh) {
  if (!corva_ask_shown(ask)) return;
  const float w = corva_pixtext_width(draw, ask->message, 1.0f) + kTextPad;
  float x = ask->anchor_x + kOffset;
  float y = ask->anchor_y + kOffset;
  if (x + w > bx + bw - kMargin) x = bx + bw - kMargin - w;
  if (x < bx + kMargin) x = bx + kMargin;
  if (y + kBoxH > by + bh - kMargin) y = ask->anchor_y - kAbove;
  if (y < by + kMargin) y = by + kMargin;
  set_rect(ask->box, x, y, w, kBoxH);
  set_rect(ask->yes_rect, x + w - kYesFromRight, y + kButtonTop, kButtonW, kButtonH);
  set_rect(ask->no_rect, x + w - kNoFromRight, y + kButtonTop, kButtonW, kButtonH);
}

void corva_ask_draw(CorvaAsk* ask, CorvaDraw* draw, CorvaCtrls* ctrls, bool pointer_inside, bool pointer_held,
                    bool reduce_motion, float bx, float by, float bw, float bh, float pointer_x, float pointer_y,
                    float frame_time) {
  if (!corva_ask_shown(ask)) return;
  corva_ask_layout(ask, draw, bx, by, bw, bh);
  const CorvaTheme* th = corva_theme();
  const float* b = ask->box;
  corva_fill_rect(draw, b[0], b[1], b[2], b[3], th->c[1]);
  corva_frame_rect(draw, b[0], b[1], b[2], b[3], 1.0f, th->c[9]);
  corva_pixtext(draw, ask->message, 0, b[0] + kTextX, b[1] + kTextY, 1.0f, th->c[7]);

  const bool over_yes = pointer_inside && inside(ask->yes_rect, pointer_x, pointer_y);
  const bool over_no = pointer_inside && inside(ask->no_rect, pointer_x, pointer_y);
  // Each kit button registers its own rect as a click zone under its id.
  const float* y = ask->yes_rect;
  const float* n = ask->no_rect;
  corva_button(draw, ctrls, corva_ctrl_id("corva_ask Y", kIdYes), "Y", false, nullptr, y[0], y[1], y[2], y[3],
               frame_time, over_yes, over_yes && pointer_held, false, reduce_motion);
  corva_button(draw, ctrls, corva_ctrl_id("corva_ask N", kIdNo), "N", false, nullptr, n[0], n[1], n[2], n[3],
               frame_time, over_no, over_no && pointer_held, false, reduce_motion);
}

bool corva_ask_event(CorvaAsk* ask, const CorvaEvent* ev, float pointer_x, float pointer_y) {
  if (!ev || !corva_ask_shown(ask)) return false;
  switch (ev->type) {
    case CORVA_EV_UP:
    case CORVA_EV_SCROLL:
    case CORVA_EV_KEY_UP:
    case CORVA_EV_TEXT:
      return true;
    case CORVA_EV_DOWN:
      // Before the first draw there is no box to aim at, so any press only dismisses.
      if (ev->button != kLeftButton || !(ask->box[2] > 0.0f)) {
        corva_ask_close(ask);
      } else if (inside(ask->yes_rect, pointer_x, pointer_y)) {
        corva_ask_yes(ask);
      } else if (inside(ask->no_rect, pointer_x, pointer_y) || !inside(ask->box, pointer_x, pointer_y)) {
        corva_ask_close(ask);
      }
      return true;
    case CORVA_EV_KEY_DOWN:
      if (ev->key == CORVA_KEY_A + ('Y' - 'A') || ev->key == CORVA_KEY_RETURN || ev->key == CORVA_KEY_ENTER) {
        corva_ask_yes(ask);
      } else if (ev->key == CORVA_KEY_A + ('N' - 'A') || ev->key == CORVA_KEY_ESCAPE) {
        corva_ask_close(ask);
      }
      return true;
    default:
      // Motion, pointer entering or leaving, focus, magnify and file drags reach other widgets.
      return false;
  }
}
