// corva_ui: the kit's immediate-mode controls. A host draws each control every frame from its own
// state and says whether the pointer is over it, holds it or clicked it; the kit keeps only each
// control's animation (hover ease, press bounce, click flash) in a control table the host owns,
// keyed by an id hashed from a label. Also the scroll bar's painting. Main thread only; nothing
// here allocates or keeps state of its own.
#pragma once

#include <cstdint>

#include "corva_scroll.h"

struct CorvaDraw;

constexpr int kCorvaCtrlSlots = 160;

// One control's animation.
struct CorvaCtrlSlot {
  uint32_t id;         // 0: never used
  float hover;         // 0..1, eased toward 1 while hovered
  float press;         // press bounce position, a scale factor: 1 at rest, 0.95 while held
  float velocity;      // press bounce velocity
  float target;        // the bounce's rest position this frame
  float frequency;     // radians per second
  float damping;       // damping ratio
  float flash;         // 1 when a press begins, falling by 4 a second
  uint8_t held;        // the held flag of the previous step
  uint32_t last_frame; // the table's frame counter when last stepped
};

// A host's control table: zeroed by corva_ctrls_init; slots are recycled by least recent use.
struct CorvaCtrls {
  CorvaCtrlSlot slots[kCorvaCtrlSlots];
  uint32_t frame;
};

// A rectangle in drawing units.
struct CorvaUiRect {
  float x, y, w, h;
};

// Button colours, each straight red, green, blue, alpha.
struct CorvaButtonStyle {
  float fill[4];           // at rest
  float fill_hover[4];     // rgb: what a hovered fill moves toward; alpha: how far at full hover
  float fill_selected[4];
  float text[4];           // at rest
  float text_hover[4];
  float text_selected[4];
};

// --- control table ---------------------------------------------------------------------------

void corva_ctrls_init(CorvaCtrls* ctrls);
// Once per frame, before the host draws its controls.
void corva_ctrls_frame(CorvaCtrls* ctrls);
// FNV-1a of the label (null hashes nothing) from a basis mixed with the seed; never 0.
uint32_t corva_ctrl_id(const char* label, int seed);
// Finds or makes the control's slot and steps its animation by the frame time (seconds, held to
// 0..0.1). With reduced motion, hover and press jump to their targets and nothing flashes. Never
// null: a null table gets a scratch slot at rest.
CorvaCtrlSlot* corva_ctrl(CorvaCtrls* ctrls, uint32_t id, bool hovered, bool held, bool reduce_motion,
                          float frame_time);
// The rect scaled about its centre by the slot's press value (1 for a null slot).
CorvaUiRect corva_ctrl_rect(const CorvaCtrlSlot* slot, float x, float y, float w, float h);

// --- controls --------------------------------------------------------------------------------

void corva_button_style_default(CorvaButtonStyle* style);

// A text button in the pixel font; null style: the theme's defaults. Returns `clicked` as passed
// (the host decides clicks from its events; the button only shows them).
bool corva_button(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, const char* label, bool selected,
                  const CorvaButtonStyle* style, float x, float y, float w, float h, float frame_time, bool hovered,
                  bool held, bool clicked, bool reduce_motion);

// Faders filled from the bottom (v) or from the left (h) to value 0..1 in the caller's colour
// (its alpha is not used).
void corva_fader_v(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, bool hovered, bool held, bool reduce_motion,
                   float x, float y, float w, float h, float value, const float color[4], float frame_time);
void corva_fader_h(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, bool hovered, bool held, bool reduce_motion,
                   float x, float y, float w, float h, float value, const float color[4], float frame_time);
// The value under the pointer, 0..1: top is 1 for the vertical fader, left is 0 for the
// horizontal one; 1 for a rect without height (width).
float corva_fader_value_at(float x, float y, float w, float h, float pointer_y);
float corva_fader_value_at_x(float x, float w, float pointer_x);

// A row of segment buttons from (x, y), each as wide as its label plus 18 and 4 apart; block i
// has id base_id × 31 + 1 + i. An index of -1 matches no block. `out_rects` (count entries) and
// `style` may be null. Returns the row's width.
float corva_blocks(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t base_id, const char* const* labels, int count,
                   int selected, float x, float y, float h, float frame_time, CorvaUiRect* out_rects,
                   const CorvaButtonStyle* style, int hovered, int held, bool reduce_motion);

// An additive glow inside a rect's edges, dithered to single pixels.
void corva_inner_light(CorvaDraw* draw, float x, float y, float w, float h, const float color[4]);
// A hover zone of the kind over (x, y, w, h) in points of the drawer's pass (origin and scale).
void corva_ui_zone(CorvaDraw* draw, int kind, float x, float y, float w, float h);
// The point (px, py) lies in (x, y, w, h) and that rect is the topmost zone there; points.
bool corva_ui_topmost(CorvaDraw* draw, float px, float py, float x, float y, float w, float h);

// Draws an icon button's icon into the scaled rect in the text colour.
typedef void (*CorvaIconFn)(CorvaDraw* draw, void* user, float x, float y, float w, float h, const float color[4]);

// corva_button with an icon in place of the label.
bool corva_icon_button(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, CorvaIconFn icon, void* user, bool selected,
                       const CorvaButtonStyle* style, float x, float y, float w, float h, float frame_time,
                       bool hovered, bool held, bool clicked, bool reduce_motion);

// A box (x, y, w, h) with its label 8 units to the right; ticked shows an inner square in
// `check_color` (theme slot 2 when null or its alpha is 0). Returns `clicked` as passed.
bool corva_checkbox(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, const char* label, bool ticked,
                    const float check_color[4], const CorvaButtonStyle* style, float x, float y, float w, float h,
                    float frame_time, bool hovered, bool held, bool clicked, bool reduce_motion);

// Knob options; corva_knob_opts_default gives no steps (11 dots), no default value (-1) and the
// value text as a percentage.
struct CorvaKnobOpts {
  int steps;               // detents; below 2: continuous
  float default_value;     // 0..1, or -1 for none; lit dots run from it to the value
  const char* value_text;  // null: the value as a percentage
};

// The detent 0..steps-1 nearest to a value 0..1; 0 for fewer than 2 steps.
int corva_knob_detent(int steps, float value);
// The value after a vertical pointer motion (up raises it; 120 units for the whole range).
float corva_knob_drag(float value, float motion_y);
void corva_knob_opts_default(CorvaKnobOpts* opts);
// A 270-degree dial in the rect with its label below; opts may be null.
void corva_knob_ex(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, const char* label, float x, float y, float w,
                   float h, float value, const float color[4], float frame_time, bool hovered, bool held,
                   bool reduce_motion, const CorvaKnobOpts* opts);
void corva_knob(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, const char* label, float x, float y, float w,
                float h, float value, const float color[4], float frame_time, bool hovered, bool held,
                bool reduce_motion);

// A controller-mapping frame around a control, with a "CC<n>" badge when cc is not negative.
void corva_ccmap_mark(CorvaDraw* draw, float x, float y, float w, float h, bool learning, bool mapped, int cc,
                      const float color[4]);

// --- scroll bar painting (model in corva_scroll.h) ---------------------------------------------

// The bar as it stands: thin (2 units, 4 at full highlight, with a track) or chunky (12 units).
void corva_scrollbar_paint(CorvaDraw* draw, const CorvaScrollbar* bar, const float color[4]);
// Ticks the highlight, paints, and registers the track's hover zone.
void corva_scrollbar_draw(CorvaDraw* draw, CorvaScrollbar* bar, bool instant, const float color[4],
                          float frame_time);
