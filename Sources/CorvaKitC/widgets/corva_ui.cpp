// corva_ui: the control table (slot lookup and the per-frame animation step), the text button,
// faders, segment row, inner light, the controls this application does not call (icon button,
// checkbox, knob, controller-mapping badge) and the scroll bar's painting. Main thread only;
// owns nothing but a scratch slot handed out for a null table.
#include "corva_ui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_anim.h"
#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_text.h"
#include "corva_theme.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Control table
// [SECTION] Colours
// [SECTION] Button
// [SECTION] Faders
// [SECTION] Inner light
// [SECTION] Scroll bar
// [SECTION] Control table (public)
// [SECTION] Controls (public)
// [SECTION] Scroll bar (public)

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Control table
// ---------------------------------------------------------------------------------------------

constexpr uint32_t kFnvPrime = 16777619u;
// The starting value of the 32-bit FNV-1a hash. corva_ctrl_id folds the seed into it before the
// label's bytes.
constexpr uint32_t kFnvBasis = 0x811C9DC5u;

constexpr float kMaxFrameTime = 0.1f;   // a stalled frame does not jump an animation to its end
constexpr float kMaxBounceStep = 0.033f;  // the bounce integrates stably only in short steps
constexpr float kHoverRate = 14.0f;
constexpr float kPressRest = 1.0f;
constexpr float kPressHeld = 0.95f;
constexpr float kPressKick = 0.92f;  // where a new press starts, so it bounces into its held size
constexpr float kBounceFrequency = 26.0f;
constexpr float kBounceDamping = 0.5f;
constexpr float kFlashFall = 4.0f;

// Puts a slot into its resting state for a new owner: full size, no hover, no flash, not held. It
// also clears last_frame, so corva_ctrl stamps the slot after calling this.
void slot_rest(CorvaCtrlSlot* s, uint32_t id) {
  *s = CorvaCtrlSlot{};
  s->id = id;
  s->press = kPressRest;
  s->target = kPressRest;
  s->frequency = kBounceFrequency;
  s->damping = kBounceDamping;
}

float clamp01(float v) {
  if (!(v > 0.0f)) return 0.0f;  // NaN counts as 0
  return v < 1.0f ? v : 1.0f;
}

// Advances one control's animation by one frame. Hover eases exponentially, the press is a damped
// spring and the flash falls in a straight line. Each call moves time on, so a control stepped
// twice in a frame animates twice as fast.
void step(CorvaCtrlSlot* s, bool hovered, bool held, bool reduce, float frame_time) {
  // A negative, zero or NaN frame time becomes 0, which leaves the easing and the spring where
  // they are.
  const float dt = frame_time > 0.0f ? std::min(frame_time, kMaxFrameTime) : 0.0f;
  // The exponential form makes the easing independent of the frame rate: at 1/60 s the hover
  // covers about 21% of the remaining way, and at the 0.1 s cap about 75%. Reduced motion uses 1,
  // so the hover lands on its end value at once.
  const float k = reduce ? 1.0f : 1.0f - std::exp(-kHoverRate * dt);
  s->hover += ((hovered ? 1.0f : 0.0f) - s->hover) * k;
  // Only the change from released to held starts the flash and the kick. Without the stored flag,
  // a button kept down would restart its bounce every frame.
  if (held && !s->held) {
    s->flash = 1.0f;
    if (!reduce) {
      s->press = kPressKick;
      s->velocity = 0.0f;
      s->frequency = kBounceFrequency;
      s->damping = kBounceDamping;
    }
  }
  s->held = held ? 1 : 0;
  s->target = held ? kPressHeld : kPressRest;
  // The held flag and the target are updated before this return, so switching reduced motion off
  // in the middle of a press does not look like a new press.
  if (reduce) {
    s->press = kPressRest;
    s->velocity = 0.0f;
    s->flash = 0.0f;
    return;
  }
  // The spring gets a shorter step than the hover and the flash: in a 0.1 s frame it advances
  // 0.033 s and simply lags behind, while the flash falls by the full 0.4.
  const float h = std::min(dt, kMaxBounceStep);
  const float acc = -2.0f * s->damping * s->frequency * s->velocity -
                    s->frequency * s->frequency * (s->press - s->target);
  // Velocity is updated first and the position then uses the new velocity, which keeps the spring
  // stable at this step size. After a kick at 1/60 s, acc is 676 * 0.03 = 20.3, velocity becomes
  // 0.34 and press goes from 0.92 to about 0.926. With damping at 0.5 it overshoots the target a
  // little before it settles.
  s->velocity += acc * h;
  s->press += s->velocity * h;
  s->flash = std::max(0.0f, s->flash - kFlashFall * dt);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Colours
// ---------------------------------------------------------------------------------------------

const float kWhite[4] = {1, 1, 1, 1};
const float kTrack[4] = {0.035f, 0.038f, 0.046f, 1.0f};
const float kLight[4] = {0.9f, 0.92f, 0.94f, 1.0f};
const float kEdge[4] = {0.9f, 0.92f, 0.94f, 0.18f};

// Copies a theme colour but replaces its alpha, so the opacity comes from the caller and not from
// the theme.
void copy_slot(float out[4], int slot, float alpha) {
  corva_rgba_copy(out, corva_theme()->c[slot]);
  out[3] = alpha;
}

// The unselected button's fill and text for the slot's hover and flash.
void idle_colours(const CorvaButtonStyle* st, const CorvaCtrlSlot* s, float fill[4], float text[4]) {
  // The alpha of fill_hover is not an opacity here: it is how far the fill moves towards that
  // colour at full hover. With the default 0.16, hover and flash together reach a mix of 0.16 +
  // 0.35 = 0.51.
  const float toward[4] = {st->fill_hover[0], st->fill_hover[1], st->fill_hover[2], 1.0f};
  corva_rgba_mix(fill, st->fill, toward, st->fill_hover[3] * s->hover + 0.35f * s->flash);
  corva_rgba_mix(text, st->text, st->text_hover, std::max(s->hover, s->flash));
}

// The result may point into scratch, so scratch has to live as long as the returned style is used.
// Callers keep both on the same stack frame.
const CorvaButtonStyle* style_or_default(const CorvaButtonStyle* style, CorvaButtonStyle* scratch) {
  if (style) return style;
  corva_button_style_default(scratch);
  return scratch;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Button
// ---------------------------------------------------------------------------------------------

// The button body shared by the text and the icon button: steps the control, registers its
// zone, fills the scaled rect; gives back the scaled rect and the text colour.
CorvaUiRect button_body(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, bool selected, const CorvaButtonStyle* style,
                        float x, float y, float w, float h, float frame_time, bool hovered, bool held,
                        bool reduce, float text[4]) {
  // This call advances the animation as well as finding the slot, so a button is drawn once per
  // frame for each id.
  const CorvaCtrlSlot* s = corva_ctrl(ctrls, id, hovered, held, reduce, frame_time);
  // The zone is the unscaled rect. If it shrank with the press, a pointer near the edge would fall
  // outside the button it is holding down.
  corva_hover_zone_id(CORVA_HOVER_CLICK, id, x, y, w, h);
  CorvaButtonStyle scratch;
  const CorvaButtonStyle* st = style_or_default(style, &scratch);
  float fill[4];
  if (selected) {
    corva_rgba_mix(fill, st->fill_selected, kWhite, 0.1f * s->hover + 0.25f * s->flash);
    corva_rgba_copy(text, st->text_selected);
  } else {
    idle_colours(st, s, fill, text);
  }
  const CorvaUiRect r = corva_ctrl_rect(s, x, y, w, h);
  corva_fill_rect(draw, r.x, r.y, r.w, r.h, fill);
  return r;
}

constexpr float kFontRows = 7.0f;  // the pixel font's height at scale 1

// ---------------------------------------------------------------------------------------------
// [SECTION] Faders
// ---------------------------------------------------------------------------------------------

void fader(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, bool vertical, bool hovered, bool held, bool reduce,
           float x, float y, float w, float h, float value, const float color[4], float frame_time) {
  const CorvaCtrlSlot* s = corva_ctrl(ctrls, id, hovered, held, reduce, frame_time);
  // At rest the press is 1 and the handle keeps its size. Held at 0.95 it is 1.05 times as large,
  // and the kick to 0.92 starts it at 1.08.
  const float grow = 2.0f - s->press;  // the handle swells as the press shrinks a button
  corva_hover_zone_id(vertical ? CORVA_HOVER_SLIDE_V : CORVA_HOVER_SLIDE_H, id, x, y, w, h);
  corva_fill_rect(draw, x, y, w, h, kTrack);
  const float v = clamp01(value);
  const float base[4] = {color ? color[0] : 1.0f, color ? color[1] : 1.0f, color ? color[2] : 1.0f,
                         color ? color[3] : 1.0f};
  // The fill's alpha runs from 0.4 at rest to 0.75 with full hover and flash. The alpha of the
  // given colour is ignored here and only enters the handle's colour.
  const float fill[4] = {base[0], base[1], base[2], 0.4f + 0.15f * s->hover + 0.2f * s->flash};
  float knob[4];
  corva_rgba_mix(knob, base, kLight, 0.3f);
  corva_rgba_mix(knob, knob, kLight, std::max(s->hover, s->flash));
  if (vertical) {
    // Vertical faders fill from the bottom, so the top of the fill is the value's position. The
    // handle is centred on that line and reaches 2 units past the track on both sides at rest.
    const float top = y + h - v * h;
    corva_fill_rect(draw, x, top, w, v * h, fill);
    const float hw = (w + 4.0f) * grow, hh = 2.0f * grow;
    corva_fill_rect(draw, x + w * 0.5f - hw * 0.5f, top - hh * 0.5f, hw, hh, knob);
    // The thin line marks the maximum end of the track: the top here, the right side for a
    // horizontal fader.
    corva_fill_rect(draw, x, y, w, 1.0f, kEdge);
  } else {
    const float right = x + v * w;
    corva_fill_rect(draw, x, y, v * w, h, fill);
    const float hw = 2.0f * grow, hh = (h + 4.0f) * grow;
    corva_fill_rect(draw, right - hw * 0.5f, y + h * 0.5f - hh * 0.5f, hw, hh, knob);
    corva_fill_rect(draw, x + w - 1.0f, y, 1.0f, h, kEdge);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Inner light
// ---------------------------------------------------------------------------------------------

constexpr float kLightDepthY = 6.0f;   // how far in the glow reaches from the top and bottom
constexpr float kLightDepthX = 12.0f;  // and from the sides
// One brightness level of the glow. light_pixel adds at most four of them, which makes 0.11 at the
// brightest.
constexpr float kLightAlpha = 0.11f * 0.25f;
constexpr float kLightMaxSide = 16777216.0f;  // beyond this a float no longer counts whole units

// Lights one pixel of the glow, i and j counted from the rect's top left corner. The distance to
// the nearest edge gives a brightness between 0 and 4 levels, and an ordered dither turns the
// fraction into whole levels so that the faint gradient does not show bands.
void light_pixel(CorvaDraw* draw, float x, float y, int i, int j, int iw, int ih, const float* color) {
  // Distances are taken from the pixel's centre and scaled by the reach, so 0 is the edge and 1 is
  // where the glow ends. Taking the smaller of dx and dy makes the nearer side decide, relative to
  // its own reach.
  const float dy = std::min(j + 0.5f, ih - (j + 0.5f)) / kLightDepthY;
  const float dx = std::min(i + 0.5f, iw - (i + 0.5f)) / kLightDepthX;
  const float d = std::min(dx, dy);
  if (d >= 1.0f) return;
  // Falls from 4 at the edge to 0 at the full reach, mixing a square and a linear term. For the
  // top row away from the corners d is 0.5 / 6 = 0.083, which gives e = 3.51.
  const float e = 4.0f * (0.5f * (1.0f - d) * (1.0f - d) + 0.5f * (1.0f - d));
  const float whole = std::floor(e);
  // The dither table repeats every 32 pixels; a rect left of or above the origin still
  // picks a rank inside it.
  float col = std::fmod(std::floor(x + (float)i), 32.0f);
  float row = std::fmod(std::floor(y + (float)j), 32.0f);
  if (col < 0) col += 32.0f;
  if (row < 0) row += 32.0f;
  const int rank = corva_dither_rank((int)row * 32 + (int)col);
  // The fraction decides how many ranks get one more level. With e = 3.51 the fraction scales to
  // about 526, so pixels of rank 526 or less get 4 levels and the others get 3.
  const int n = (int)whole + (((e - whole) * 1024.0f > (float)rank) ? 1 : 0);
  if (n <= 0) return;
  const float c[4] = {color[0], color[1], color[2], (float)n * kLightAlpha};
  corva_fill_rect(draw, x + (float)i, y + (float)j, 1.0f, 1.0f, c);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Scroll bar
// ---------------------------------------------------------------------------------------------

constexpr float kThinBase = 2.0f;  // a thin bar at rest; it doubles at full highlight
constexpr float kChunkyWidth = 12.0f;
constexpr float kChunkyInset = 18.0f;  // from the track's far side to the chunky bar

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Control table (public)
// ---------------------------------------------------------------------------------------------

void corva_ctrls_init(CorvaCtrls* ctrls) {
  if (ctrls) std::memset(ctrls, 0, sizeof *ctrls);
}

// Call this once per frame. corva_ctrl compares the stamps taken from this counter to find the
// slot unused for longest; if it stood still, recent and old slots would look alike.
void corva_ctrls_frame(CorvaCtrls* ctrls) {
  if (ctrls) ctrls->frame++;
}

// FNV-1a over the label's bytes, started from the seed. Different seeds keep controls with the
// same label apart, as the state page does for a row and its fader. A null label gives an id made
// from the seed alone.
uint32_t corva_ctrl_id(const char* label, int seed) {
  uint32_t h = ((uint32_t)seed * kFnvPrime) ^ kFnvBasis;
  if (label) {
    for (const unsigned char* p = (const unsigned char*)label; *p; p++) {
      h ^= *p;
      h *= kFnvPrime;
    }
  }
  // 0 is the id of an unused slot in a cleared table. A control with id 0 would match such a slot
  // without slot_rest being run, and would start with a press of 0, drawn at no size.
  return h ? h : 1u;
}

// Finds or claims the slot for an id, then steps it. The returned pointer is good for the current
// drawing step: a later call may hand the same slot to another id once the table is full.
CorvaCtrlSlot* corva_ctrl(CorvaCtrls* ctrls, uint32_t id, bool hovered, bool held, bool reduce_motion,
                          float frame_time) {
  // Without a table nothing is remembered: the shared scratch slot is reset on each call, so hover
  // never builds up and a held control looks newly pressed every frame. The next such call
  // overwrites the result.
  if (!ctrls) {
    static CorvaCtrlSlot scratch;
    slot_rest(&scratch, id);
    step(&scratch, hovered, held, reduce_motion, frame_time);
    return &scratch;
  }
  CorvaCtrlSlot* found = nullptr;
  CorvaCtrlSlot* lru = &ctrls->slots[0];
  for (CorvaCtrlSlot& s : ctrls->slots) {
    if (s.id == id) {
      found = &s;
      break;
    }
    // The first slot wins a tie, and unused slots carry stamp 0, so they are taken before slots in
    // use. If more controls are drawn per frame than there are slots, they push each other out and
    // lose their animation.
    if (s.last_frame < lru->last_frame) lru = &s;
  }
  if (!found) {
    found = lru;
    slot_rest(found, id);
  }
  found->last_frame = ctrls->frame;
  step(found, hovered, held, reduce_motion, frame_time);
  return found;
}

// Scales the rect about its centre by the press. With x = 10, w = 100 and press 0.95 the result
// starts at 12.5 and is 95 wide. A null slot leaves the rect as it is.
CorvaUiRect corva_ctrl_rect(const CorvaCtrlSlot* slot, float x, float y, float w, float h) {
  const float s = slot ? slot->press : 1.0f;
  return CorvaUiRect{x + w * 0.5f - w * s * 0.5f, y + h * 0.5f - h * s * 0.5f, w * s, h * s};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Controls (public)
// ---------------------------------------------------------------------------------------------

void corva_button_style_default(CorvaButtonStyle* style) {
  if (!style) return;
  copy_slot(style->fill, 1, 1.0f);
  copy_slot(style->fill_hover, 7, 0.16f);
  copy_slot(style->fill_selected, 2, 1.0f);
  copy_slot(style->text, 7, 0.42f);
  copy_slot(style->text_hover, 7, 1.0f);
  copy_slot(style->text_selected, 0, 1.0f);
}

bool corva_button(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, const char* label, bool selected,
                  const CorvaButtonStyle* style, float x, float y, float w, float h, float frame_time, bool hovered,
                  bool held, bool clicked, bool reduce_motion) {
  float text[4];
  const CorvaUiRect r =
      button_body(draw, ctrls, id, selected, style, x, y, w, h, frame_time, hovered, held, reduce_motion, text);
  if (label && label[0]) corva_pixtext(draw, label, 1, r.x + r.w * 0.5f, r.y + (r.h - kFontRows) * 0.5f, 1.0f, text);
  // The click is the host's decision and is passed straight through; drawing does not detect one.
  return clicked;
}

bool corva_icon_button(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, CorvaIconFn icon, void* user, bool selected,
                       const CorvaButtonStyle* style, float x, float y, float w, float h, float frame_time,
                       bool hovered, bool held, bool clicked, bool reduce_motion) {
  float text[4];
  const CorvaUiRect r =
      button_body(draw, ctrls, id, selected, style, x, y, w, h, frame_time, hovered, held, reduce_motion, text);
  if (icon) icon(draw, user, r.x, r.y, r.w, r.h, text);
  return clicked;
}

void corva_fader_v(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, bool hovered, bool held, bool reduce_motion,
                   float x, float y, float w, float h, float value, const float color[4], float frame_time) {
  fader(draw, ctrls, id, true, hovered, held, reduce_motion, x, y, w, h, value, color, frame_time);
}

void corva_fader_h(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, bool hovered, bool held, bool reduce_motion,
                   float x, float y, float w, float h, float value, const float color[4], float frame_time) {
  fader(draw, ctrls, id, false, hovered, held, reduce_motion, x, y, w, h, value, color, frame_time);
}

// The inverse of the vertical fader's drawing: with y = 10 and h = 100 a pointer at 35 gives (110
// - 35) / 100 = 0.75. Positions beyond the ends are clamped, so a drag may leave the track.
float corva_fader_value_at(float x, float y, float w, float h, float pointer_y) {
  (void)x;
  (void)w;
  if (!(h > 0.0f)) return 1.0f;
  return clamp01((y + h - pointer_y) / h);
}

float corva_fader_value_at_x(float x, float w, float pointer_x) {
  // A fader without a width reads as full, not as empty. A caller whose rect may be zero has to
  // test it first, as the state page does before it writes a value.
  if (!(w > 0.0f)) return 1.0f;
  return clamp01((pointer_x - x) / w);
}

// Draws a row of buttons as wide as their labels and returns the total width. out_rects, when
// given, needs room for count entries; the host uses them to find the segment under the pointer,
// since no click is reported here.
float corva_blocks(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t base_id, const char* const* labels, int count,
                   int selected, float x, float y, float h, float frame_time, CorvaUiRect* out_rects,
                   const CorvaButtonStyle* style, int hovered, int held, bool reduce_motion) {
  constexpr float kPad = 18.0f, kGap = 4.0f;
  float cx = x;
  for (int i = 0; i < count; i++) {
    const char* label = labels ? labels[i] : nullptr;
    const float w = corva_pixtext_width(draw, label, 1.0f) + kPad;
    // Ids within a row are consecutive, and neighbouring base ids lie 31 apart, so rows with
    // adjacent bases stay distinct up to 31 segments each.
    const uint32_t id = base_id * 31u + 1u + (uint32_t)i;
    corva_button(draw, ctrls, id, label, i == selected, style, cx, y, w, h, frame_time, i == hovered, i == held,
                 false, reduce_motion);
    if (out_rects) out_rects[i] = CorvaUiRect{cx, y, w, h};
    // The gap is added between segments but not after the last. Labels 20 and 30 wide give 38 + 4
    // + 48 = 90.
    cx += w + (i + 1 < count ? kGap : 0.0f);
  }
  return cx - x;
}

void corva_ui_zone(CorvaDraw* draw, int kind, float x, float y, float w, float h) {
  float ox = 0, oy = 0;
  corva_draw_origin_get(draw, &ox, &oy);
  const float s = corva_draw_scale(draw);
  // Zones are registered with the drawing's origin and scale applied. With origin 100 and scale 2,
  // x = 10 and w = 30 become 120 and 60.
  corva_hover_zone(kind, ox + x * s, oy + y * s, w * s, h * s);
}

// The point and the rect both go through the same conversion as in corva_ui_zone, so all arguments
// are in the drawing's local coordinates and the rect matches the zone registered there.
bool corva_ui_topmost(CorvaDraw* draw, float px, float py, float x, float y, float w, float h) {
  float ox = 0, oy = 0;
  corva_draw_origin_get(draw, &ox, &oy);
  const float s = corva_draw_scale(draw);
  return corva_hover_is(ox + px * s, oy + py * s, ox + x * s, oy + y * s, w * s, h * s);
}

void corva_inner_light(CorvaDraw* draw, float x, float y, float w, float h, const float color[4]) {
  // Written as negated comparisons so that a NaN size is turned away together with sizes below one
  // pixel.
  if (!draw || !color || !(w >= 1.0f) || !(h >= 1.0f)) return;
  const int iw = (int)std::min(w, kLightMaxSide);
  const int ih = (int)std::min(h, kLightMaxSide);
  const int band_x = (int)kLightDepthX;
  // Additive drawing is switched off again at the end, whatever it was before, so a caller that
  // draws additively around this call has to turn it back on.
  corva_draw_additive(draw, true);
  for (int j = 0; j < ih; j++) {
    const bool edge_row = std::min(j + 0.5f, ih - (j + 0.5f)) < kLightDepthY;
    if (edge_row) {
      for (int i = 0; i < iw; i++) light_pixel(draw, x, y, i, j, iw, ih, color);
      continue;
    }
    // Away from the top and bottom only the side bands glow; the middle is left alone.
    const int left_end = std::min(band_x, iw);
    for (int i = 0; i < left_end; i++) light_pixel(draw, x, y, i, j, iw, ih, color);
    // Starting no earlier than left_end keeps narrow rects from being lit twice. At 20 wide the
    // left band covers 0..11 and the right one would begin at 8; the overlap would add up to a
    // brighter strip.
    for (int i = std::max(left_end, iw - band_x); i < iw; i++) light_pixel(draw, x, y, i, j, iw, ih, color);
  }
  corva_draw_additive(draw, false);
}

bool corva_checkbox(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, const char* label, bool ticked,
                    const float check_color[4], const CorvaButtonStyle* style, float x, float y, float w, float h,
                    float frame_time, bool hovered, bool held, bool clicked, bool reduce_motion) {
  constexpr float kLabelGap = 8.0f;
  const CorvaCtrlSlot* s = corva_ctrl(ctrls, id, hovered, held, reduce_motion, frame_time);
  const float label_w = (label && label[0]) ? corva_pixtext_width(draw, label, 1.0f) : 0.0f;
  // The label belongs to the clickable zone, but only the box shrinks when pressed; the text is
  // placed from the unscaled rect and stays still.
  corva_hover_zone_id(CORVA_HOVER_CLICK, id, x, y, w + (label_w > 0 ? kLabelGap + label_w : 0.0f), h);
  CorvaButtonStyle scratch;
  const CorvaButtonStyle* st = style_or_default(style, &scratch);
  float fill[4], text[4];
  idle_colours(st, s, fill, text);
  const CorvaUiRect r = corva_ctrl_rect(s, x, y, w, h);
  corva_fill_rect(draw, r.x, r.y, r.w, r.h, fill);
  if (ticked) {
    float mark[4];
    // A colour with alpha 0 counts as not given, so a zeroed colour falls back to the theme's.
    if (check_color && check_color[3] != 0.0f)
      corva_rgba_copy(mark, check_color);
    else
      copy_slot(mark, 2, 1.0f);
    corva_rgba_mix(mark, mark, kWhite, 0.1f * s->hover + 0.25f * s->flash);
    // The mark's margin is 28% of the box in whole units, but at least 3: a box 16 wide gets 4 and
    // a mark of 8, a box 10 wide gets 3 and a mark of 4.
    const float inset = std::max(3.0f, std::floor(0.28f * r.w));
    corva_fill_rect(draw, r.x + inset, r.y + inset, r.w - 2 * inset, r.h - 2 * inset, mark);
  }
  if (label_w > 0) corva_pixtext(draw, label, 0, x + w + kLabelGap, y + (h - kFontRows) * 0.5f, 1.0f, text);
  return clicked;
}

// The nearest of `steps` evenly spaced positions, halves rounding up. With 5 steps 0.6 gives
// floor(2.9) = 2 and 0.625 gives 3. Fewer than two steps have a single position, 0.
int corva_knob_detent(int steps, float value) {
  if (steps < 2) return 0;
  // In double: the rounding of a float near 2^31 steps would overflow the int.
  const double d = std::floor((double)(steps - 1) * (double)clamp01(value) + 0.5);
  return (int)std::clamp(d, 0.0, (double)(steps - 1));
}

// Moving up raises the value, and 120 units cover the whole range: 0.5 with a motion of -30 gives
// 0.75. For a stepped knob, feed back the unsnapped value, or small motions would be rounded away
// each time.
float corva_knob_drag(float value, float motion_y) {
  constexpr float kUnitsForRange = 120.0f;
  return clamp01(value - motion_y / kUnitsForRange);
}

void corva_knob_opts_default(CorvaKnobOpts* opts) {
  if (!opts) return;
  *opts = CorvaKnobOpts{};
  opts->default_value = -1.0f;
}

void corva_knob_ex(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, const char* label, float x, float y, float w,
                   float h, float value, const float color[4], float frame_time, bool hovered, bool held,
                   bool reduce_motion, const CorvaKnobOpts* opts) {
  constexpr float kSweep = 1.5f * 3.14159265f;  // 270 degrees
  constexpr float kStart = -0.75f * 3.14159265f;  // lower left, measured clockwise from the top
  constexpr int kDotsPlain = 11;
  CorvaKnobOpts plain;
  corva_knob_opts_default(&plain);
  const CorvaKnobOpts* o = opts ? opts : &plain;
  const CorvaCtrlSlot* s = corva_ctrl(ctrls, id, hovered, held, reduce_motion, frame_time);
  corva_hover_zone_id(CORVA_HOVER_SLIDE_V, id, x, y, w, h);
  const float base[4] = {color ? color[0] : 1.0f, color ? color[1] : 1.0f, color ? color[2] : 1.0f,
                         color ? color[3] : 1.0f};
  // A stepped knob shows the snapped value everywhere: with 5 steps, 0.6 puts the hand at the
  // middle and the text reads 50%. Since steps is at least 2 here, the division is never by 0.
  const float v = o->steps >= 2 ? (float)corva_knob_detent(o->steps, value) / (float)(o->steps - 1) : clamp01(value);
  const float cx = x + w * 0.5f, cy = y + h * 0.5f;
  const float r = 0.39f * std::min(w, h);
  const int dots = o->steps >= 2 ? o->steps : kDotsPlain;
  // The lit arc runs between the default and the value, in either direction. With a default of 0.5
  // and 11 dots, 0.8 lights dots 5 to 8 and 0.2 lights dots 2 to 5. A negative default starts the
  // arc at 0.
  const float from = o->default_value >= 0.0f ? clamp01(o->default_value) : 0.0f;
  const float lo = std::min(from, v), hi = std::max(from, v);
  const float dim[4] = {base[0], base[1], base[2], base[3] * 0.25f};
  for (int i = 0; i < dots; i++) {
    const float t = (float)i / (float)(dots - 1);
    const float a = kStart + kSweep * t;
    // The small tolerance keeps the dot at the value lit when i / (dots - 1) and v differ only by
    // float rounding.
    const bool lit = t >= lo - 1e-4f && t <= hi + 1e-4f;
    // Angles are clockwise from the top with y pointing down, hence sine for x and minus cosine
    // for y. At t = 0.5 the angle is 0 and the dot is straight above the centre.
    corva_fill_rect(draw, cx + r * std::sin(a) - 1.0f, cy - r * std::cos(a) - 1.0f, 2.0f, 2.0f, lit ? base : dim);
  }
  float hand[4];
  corva_rgba_mix(hand, base, kLight, std::max(s->hover, s->flash));
  const float a = kStart + kSweep * v;
  corva_line(draw, cx, cy, cx + 0.72f * r * std::sin(a), cy - 0.72f * r * std::cos(a), 2.0f, hand);
  // 4 at rest, 6 when held at 0.95 and 7.2 at the kick. The max stops the dot from shrinking while
  // the spring overshoots 1 after a release.
  const float dot = 4.0f + 40.0f * std::max(0.0f, 1.0f - s->press);  // grows while pressed
  corva_fill_rect(draw, cx - dot * 0.5f, cy - dot * 0.5f, dot, dot, hand);
  const float* ink = corva_theme()->c[7];
  if (label && label[0]) corva_pixtext(draw, label, 1, cx, y + h + 3.0f, 1.0f, ink);
  char text[32];
  const char* shown = o->value_text;
  if (!shown) {
    corva_text_printf(text, sizeof text, "%d%%", (int)std::lround(v * 100.0f));
    shown = text;
  }
  corva_pixtext(draw, shown, 1, cx, y - kFontRows - 3.0f, 1.0f, ink);
}

void corva_knob(CorvaDraw* draw, CorvaCtrls* ctrls, uint32_t id, const char* label, float x, float y, float w,
                float h, float value, const float color[4], float frame_time, bool hovered, bool held,
                bool reduce_motion) {
  corva_knob_ex(draw, ctrls, id, label, x, y, w, h, value, color, frame_time, hovered, held, reduce_motion, nullptr);
}

// Frames a control and, for a cc of 0 or more, puts a number badge in its top right corner.
// Learning takes precedence over mapped for the opacity; the alpha of the given colour is not
// used.
void corva_ccmap_mark(CorvaDraw* draw, float x, float y, float w, float h, bool learning, bool mapped, int cc,
                      const float color[4]) {
  if (!draw) return;
  const float base[4] = {color ? color[0] : 1.0f, color ? color[1] : 1.0f, color ? color[2] : 1.0f, 1.0f};
  const float c[4] = {base[0], base[1], base[2], learning ? 1.0f : (mapped ? 0.8f : 0.45f)};
  corva_frame_rect(draw, x, y, w, h, (learning || mapped) ? 2.0f : 1.0f, c);
  if (cc < 0) return;
  char badge[16];
  corva_text_printf(badge, sizeof badge, "CC%d", cc % 128);
  const float tw = corva_pixtext_width(draw, badge, 1.0f);
  const float bw = tw + 4.0f, bh = kFontRows + 4.0f;
  corva_fill_rect(draw, x + w - bw, y, bw, bh, c);
  corva_pixtext(draw, badge, 2, x + w - 2.0f, y + 2.0f, 1.0f, corva_theme()->c[0]);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Scroll bar (public)
// ---------------------------------------------------------------------------------------------

void corva_scrollbar_paint(CorvaDraw* draw, const CorvaScrollbar* bar, const float color[4]) {
  if (!draw || !bar || !color || !corva_scrollbar_visible(bar)) return;
  const float hl = bar->highlight;
  const float a = color[3];
  const bool vertical = !bar->horizontal;
  if (bar->chunky) {
    const float track[4] = {color[0], color[1], color[2], a * (0.18f + 0.17f * hl)};
    // The highlight and a drag close part of the gap between the colour's alpha and full opacity.
    // With alpha 0.5, full highlight and a drag, the thumb gets 0.5 + 0.5 * 0.95 = 0.975.
    const float thumb[4] = {color[0], color[1], color[2],
                            std::min(1.0f, a + (1.0f - a) * (0.3f + 0.45f * hl + (bar->dragging ? 0.2f : 0.0f)))};
    if (vertical) {
      const float x0 = bar->x + bar->w - kChunkyInset;
      corva_fill_rect(draw, x0, bar->y, kChunkyWidth, bar->h, track);
      corva_fill_rect(draw, x0, bar->thumb_pos, kChunkyWidth, bar->thumb_len, thumb);
    } else {
      const float y0 = bar->y + bar->h - kChunkyInset;
      corva_fill_rect(draw, bar->x, y0, bar->w, kChunkyWidth, track);
      corva_fill_rect(draw, bar->thumb_pos, y0, bar->thumb_len, kChunkyWidth, thumb);
    }
    return;
  }
  const float t = kThinBase + kThinBase * hl;
  // The track's alpha follows the highlight from 0, so it fades in as the bar thickens and a
  // resting thin bar shows the thumb alone.
  const float track[4] = {color[0], color[1], color[2], 0.35f * a * hl};
  const float thumb[4] = {color[0], color[1], color[2], a + (1.0f - a) * 0.7f * hl};
  if (vertical) {
    // The outer edge stays fixed at kCorvaScrollReach from the rect's side, and the bar grows
    // inwards from 2 to 4 units as the highlight rises.
    const float x0 = bar->x + bar->w - kCorvaScrollReach - t;
    if (hl > 0.01f) corva_fill_rect(draw, x0, bar->y, t, bar->h, track);
    corva_fill_rect(draw, x0, bar->thumb_pos, t, bar->thumb_len, thumb);
  } else {
    const float y0 = bar->y + bar->h - kCorvaScrollReach - t;
    if (hl > 0.01f) corva_fill_rect(draw, bar->x, y0, bar->w, t, track);
    corva_fill_rect(draw, bar->thumb_pos, y0, bar->thumb_len, t, thumb);
  }
}

// Expects the bar to have been laid out for this frame, as the state page does just before. The
// tick comes first so that the painting uses this frame's highlight, and a bar that is not visible
// registers no zone.
void corva_scrollbar_draw(CorvaDraw* draw, CorvaScrollbar* bar, bool instant, const float color[4],
                          float frame_time) {
  if (!bar) return;
  corva_scrollbar_tick(bar, instant, frame_time);
  if (!corva_scrollbar_visible(bar)) return;
  corva_scrollbar_paint(draw, bar, color);
  // The zone is the bar's whole rect, not the thin strip that is painted, so the pointer does not
  // have to hit the strip exactly.
  corva_hover_zone(bar->horizontal ? CORVA_HOVER_SLIDE_H : CORVA_HOVER_SLIDE_V, bar->x, bar->y, bar->w, bar->h);
}
