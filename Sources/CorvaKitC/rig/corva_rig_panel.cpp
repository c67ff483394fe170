// corva_rig_panel: the INPUTS drawer's model — records, opening and closing, measuring, layout of
// the rows, hit testing, and pointer, wheel and key events turned into rig edits (through the rig
// or a source that stands for one). Main thread only. The drawing is corva_rig_panel_draw.cpp.
#include "corva_rig_panel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corva_anim.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_rig_mix.h"
#include "corva_rig_model.h"
#include "corva_rig_panel_internal.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Key rows and constants
// [SECTION] Style
// [SECTION] Life
// [SECTION] Data
// [SECTION] Layout
// [SECTION] Hit
// [SECTION] Edits
// [SECTION] Press
// [SECTION] Drag
// [SECTION] Wheel
// [SECTION] Keys
// [SECTION] Events
// [SECTION] Texts

// ---------------------------------------------------------------------------------------------
// [SECTION] Key rows and constants
// ---------------------------------------------------------------------------------------------

const CorvaRigPanelKeyRow CORVA_RIG_PANEL_KEYS[CORVA_RIG_PANEL_KEY_COUNT] = {
    {"1\t..\t4", "", "", "scene", 1},
    {"SHIFT\t1\t..\t4", "\u2192", "", "copy scene", 1},
    {"UP\tDOWN", "\u25C9", "", "input", 2},
    {"LEFT\tRIGHT", "", "", "level", 4},
    {"ENTER", "\u25CC", "", "mute", 8},
    {"ESC", "\u00D7", "", "close", 16},
};

namespace {

// The gap and the inset enter both the wanted list height and the scrollable content height, so a
// change here moves the two together.
constexpr float kRowGap = 2.0f;     // rows are 32 tall in a 34 pitch
constexpr float kRowInset = 8.0f;   // space under the last row
// Seconds a row takes to appear or vanish completely when its stereo link changes.
constexpr float kVisSeconds = 0.16f;
// Longest time step fed to the spring followers. A stalled frame would otherwise make the explicit
// integration overshoot wildly.
constexpr float kMaxStep = 0.033f;
constexpr double kGlideSeconds = 0.12;
// Fader position that a drag sticks to, for strips and the bus trim alike. A double click on a
// strip fader goes to the same position.
constexpr float kDetentPos = 0.75f;
// Half-width of the sticky zone in points. It is divided by the fader's width before use: on a 300
// point fader it is 6 / 300 = 0.02 of the travel.
constexpr float kDetentPoints = 6.0f;
constexpr float kPanPoints = 20.0f;   // points of drag per full pan
constexpr float kPanSnap = 0.03f;
constexpr float kPopStart = 0.82f;

// Zero, negative and NaN times all fail the comparison and count as one frame at 60 Hz.
float frame_dt(const CorvaRigPanelFrame* f) { return f->dt > 0 ? f->dt : 1.0f / 60.0f; }
// The scale is later a divisor for pointer coordinates, so anything not above zero becomes 1.
float frame_scale(const CorvaRigPanelFrame* f) { return f->scale > 0 ? f->scale : 1.0f; }

// Height the list would like, for at least 3 and at most 12 rows. With a 34 point pitch, 8 inputs
// give 8 * 34 - 2 + 8 = 278 points; more than 12 inputs scroll.
float wanted_list(int count) {
  const int rows = std::min(12, std::max(3, count));
  return rows * kRpRowPitch - kRowGap + kRowInset;
}

// Height of everything in the drawer except the list; the output lane, when present, needs more.
float chrome(const CorvaRigPanel* p) { return p->output_on ? kRpChromeOut : kRpChrome; }

// The per-row arrays hold kRpMaxRows entries, so loops over inputs take their bound from here and
// not from the raw status.
int shown_inputs(const CorvaRigPanel* p) { return std::clamp(p->status.inputs, 0, kRpMaxRows); }

// Null when there is no scene to show or the input has no strip. The pointer goes into the current
// document, and edit() fetches that document again, so look the strip up anew after an edit.
const CorvaRigStrip* strip_of(CorvaRigPanel* p, int input) {
  const CorvaRigScene* sc = rp_view_scene(p);
  if (!sc || input < 0 || input >= sc->strip_count || input >= kRpMaxRows) return nullptr;
  return &sc->strips[input];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Style
// ---------------------------------------------------------------------------------------------

void corva_rig_panel_style_default(CorvaRigPanelStyle* out) {
  if (!out) return;
  const CorvaTheme* t = corva_theme();
  // A negative alpha keeps the alpha of the source colour; zero or more replaces it.
  auto set = [&](int i, const float* c, float alpha) {
    memcpy(out->c[i], c, sizeof out->c[i]);
    if (alpha >= 0) out->c[i][3] = alpha;
  };
  set(0, t->c[1], -1);
  set(1, t->c[0], -1);
  const float white[4] = {1, 1, 1, 0.06f};
  set(2, white, -1);
  set(3, t->c[7], -1);
  set(4, t->c[6], -1);
  set(5, t->c[2], -1);
  set(6, t->c[2], -1);
  set(7, t->c[3], 0.95f);
  const float amber[4] = {0.9f, 0.72f, 0.28f, 1.0f};
  set(8, amber, -1);
  set(9, t->c[9], -1);
  set(10, t->c[10], -1);
}

// Relative luminance of an sRGB colour: each channel is made linear, then weighted. Black gives 0
// and white gives 1. Alpha is not read.
double rp_luminance(const float* rgb) {
  double sum = 0;
  static const double w[3] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; i++) {
    double c = std::clamp((double)rgb[i], 0.0, 1.0);
    // NaN passes through std::clamp unchanged, because its comparisons are false, so it is caught
    // here and counted as black.
    if (!(c == c)) c = 0;
    c = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    sum += w[i] * c;
  }
  return sum;
}

namespace {

// Straight distance in RGB, from 0 for equal colours to about 1.73 between black and white.
float rgb_distance(const float* a, const float* b) {
  const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return std::sqrt(dr * dr + dg * dg + db * db);
}

}  // namespace

// Takes a copy of the style, or the theme's defaults for null. The accent in slot 5 is then
// checked against the other colours and may be replaced, so the stored style can differ from the
// one passed in.
void corva_rig_panel_set_style(CorvaRigPanel* p, const CorvaRigPanelStyle* style) {
  if (!p) return;
  if (style) {
    p->style = *style;
  } else {
    corva_rig_panel_style_default(&p->style);
  }
  float* accent = p->style.c[5];
  const double la = rp_luminance(accent), lg = rp_luminance(p->style.c[1]);
  // Contrast ratio of accent to slot 1, from 1 to 21. Luminances 0.2 and 0.01 give 0.25 / 0.06 =
  // 4.2, which passes; 0.1 and 0.01 give 2.5, below the limit of 3.
  const double contrast = (std::max(la, lg) + 0.05) / (std::min(la, lg) + 0.05);
  const bool unusable = rgb_distance(accent, p->style.c[9]) < 0.12f || rgb_distance(accent, p->style.c[10]) < 0.12f ||
                        rgb_distance(accent, p->style.c[8]) < 0.12f || contrast < 3.0;
  // An accent too close to slot 8, 9 or 10, or too faint on slot 1, gives way to slot 6, which is
  // not tested itself.
  if (unusable) memcpy(accent, p->style.c[6], sizeof p->style.c[5]);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Life
// ---------------------------------------------------------------------------------------------

CorvaRigPanel* corva_rig_panel_create(CorvaDraw* draw, CorvaRig* rig, const CorvaRigPanelStyle* style) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw) return nullptr;
  // Zeroed memory is the starting state: closed, invisible, no source, no provisional document and
  // nothing seen yet. The lines below set just the fields whose neutral value is not zero.
  auto* p = static_cast<CorvaRigPanel*>(calloc(1, sizeof(CorvaRigPanel)));
  if (!p) return nullptr;
  p->draw = draw;
  // The draw context and the rig are borrowed; destroy frees neither, so both must outlive the
  // panel.
  p->rig = rig;
  p->glyphs = corva_glyphs_create(draw);  // texts are skipped without one
  corva_menu_init(&p->menu);
  corva_rig_panel_set_style(p, style);
  // Input 0 is a real row, so "none" has to be -1 here and in the other index fields.
  p->picked = -1;
  p->scale = 1;
  p->hover_index = -1;
  p->drag_input = -1;
  p->more_from = -1;
  // Far in the past, so tests of the form now - time < window fail from the first frame even when
  // the clock starts near zero.
  p->menu_opened_at = -1e9;
  p->refused_at = -1e9;
  p->wheel_scroll_at = -1e9;
  p->status.hot = -1;
  for (int i = 0; i < kRpMaxRows; i++) {
    // A pop rests at 1; a value left at zero would spring up from nothing on the first frame.
    p->mute_pop[i].value = p->mute_pop[i].target = 1;
    p->clip_pop[i].value = p->clip_pop[i].target = 1;
  }
  p->bus_pop.value = p->bus_pop.target = 1;
  return p;
}

// Frees what the panel owns: the drawing targets, the menu, the provisional document and the
// glyphs. The document of the rig or source is borrowed and stays.
void corva_rig_panel_destroy(CorvaRigPanel* p) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p) return;
  for (CorvaTarget& t : p->targets) corva_target_free(&t);
  corva_menu_release(&p->menu);
  if (p->prov) corva_rig_doc_free(p->prov);
  corva_glyphs_destroy(p->glyphs);
  free(p);
}

void corva_rig_panel_device_reset(void) {}

// Opening an open panel does nothing. A panel still dissolving is picked up at its present level,
// while a hidden one starts from zero and gets first_open, which makes the next layout jump to its
// values instead of animating.
void corva_rig_panel_open(CorvaRigPanel* p, double now) {
  if (!p || p->open) return;
  if (p->visible && p->closing) {
    // Continue the dissolve from where the close had got to.
    const double left = std::max(0.0, kRpLevels - std::floor((now - p->close_time) / kRpCloseStep + 1e-9));
    p->open_time = now - left * kRpOpenStep;
  } else {
    p->open_time = now;
    p->first_open = 1;
  }
  p->open = 1;
  p->visible = 1;
  p->closing = 0;
}

// Ends a drag and clears the hover, but keeps the scroll and the picked row for the next opening.
// Edits already sent by the drag stay in force.
void corva_rig_panel_close(CorvaRigPanel* p, double now) {
  if (!p || !p->open) return;
  // Measured while the panel still counts as open, since the level is worked out differently once
  // closing is set.
  const int reached = rp_arrival_level(p, now, 0);
  p->open = 0;
  p->drag_mode = kRpDragNone;
  p->drag_input = -1;
  p->over = 0;
  p->hover_code = 0;
  p->hover_index = -1;
  if (p->reduce_motion) {
    p->visible = 0;
    p->closing = 0;
    return;
  }
  // Closing halfway through the arrival starts at the level reached: with 3 levels missing, the
  // close counts as begun 3 steps ago, so nothing flashes up to full first.
  p->close_time = now - (kRpLevels - reached) * kRpCloseStep;
  p->closing = 1;
}

bool corva_rig_panel_is_open(const CorvaRigPanel* p) { return p && p->open; }
bool corva_rig_panel_is_visible(const CorvaRigPanel* p) { return p && p->visible; }

// Visibility from 0 to kRpLevels. A closing panel loses one level per kRpCloseStep. A positive lag
// delays a part while opening but hurries it while closing, so parts that arrive last leave first.
int rp_arrival_level(const CorvaRigPanel* p, double now, double lag) {
  if (p->closing && !p->open) {
    const double steps = std::floor((now - p->close_time + lag) / kRpCloseStep + 1e-9);
    return (int)std::clamp((double)kRpLevels - steps, 0.0, (double)kRpLevels);
  }
  if (p->reduce_motion) return kRpLevels;
  return corva_dither_level(now - p->open_time - lag);
}

// Lowers the width to the maximum and reports the wanted height. It refreshes the status itself
// because it may be asked before the frame's update.
void corva_rig_panel_measure(CorvaRigPanel* p, float* width, float* height, float available) {
  if (width) *width = std::min(*width, kRpMaxWidth);
  if (!p) {
    if (height) *height = 260;
    return;
  }
  rp_refresh(p);
  const float ch = chrome(p);
  float list;
  // For the device already laid out, the animated height is used, so the drawer grows and shrinks
  // smoothly. A new device gets its final height at once, matching the jump layout_rows makes.
  if (p->laid_once && strcmp(p->laid_key, p->status.key) == 0) {
    list = p->content.value;
  } else {
    list = wanted_list(p->status.inputs);
  }
  list = std::max(list, kRpMinList);
  if (p->fill) list = std::max(list, available - ch);
  float h = list + ch;
  // The list gives up height first but stops at kRpMinList, so in a very small space the result
  // can still exceed what is available.
  if (h > available) h = std::max(kRpMinList, available - ch) + ch;
  if (height) *height = h;
}

void corva_rig_panel_set_fill(CorvaRigPanel* p, bool fill) {
  if (p) p->fill = fill;
}

// Copies the callback table, whose functions and user pointer must stay valid while it is set.
// Without list, current and pick the lane is hidden; automatic is optional and is tested where it
// is used.
void corva_rig_panel_set_output(CorvaRigPanel* p, const CorvaRigPanelOutput* output) {
  if (!p) return;
  if (output && output->list && output->current && output->pick) {
    p->output = *output;
    p->output_on = 1;
  } else {
    memset(&p->output, 0, sizeof p->output);
    p->output_on = 0;
  }
}

// The table is copied into the panel, so the caller's struct may go away, but its callbacks and
// user pointer may not. Each callback may be null. Passing null returns the panel to its own rig.
void corva_rig_panel__set_source(CorvaRigPanel* p, const CorvaRigPanelSource* source) {
  if (!p) return;
  if (source) {
    p->source_copy = *source;
    p->source = &p->source_copy;
  } else {
    memset(&p->source_copy, 0, sizeof p->source_copy);
    p->source = nullptr;
  }
}

// The scroll is given in rows and not points, so it does not depend on the row pitch: 85 points at
// a pitch of 34 is 2.5.
void corva_rig_panel_get_view(const CorvaRigPanel* p, CorvaRigPanelView* out) {
  if (!out) return;
  out->scroll = p ? p->scroll_target / kRpRowPitch : 0;
  out->picked = p ? p->picked : -1;
}

void corva_rig_panel_set_view(CorvaRigPanel* p, const CorvaRigPanelView* view) {
  if (!p || !view) return;
  float s = view->scroll * kRpRowPitch;
  if (!(s >= 0)) s = 0;  // NaN and negatives
  // Both values are set so the restored view does not scroll into place. The upper limit is
  // unknown until the rows are laid out; layout_rows clamps the target then.
  p->scroll_target = p->scroll_shown = s;
  p->picked = (view->picked >= 0 && view->picked < kRpMaxRows) ? view->picked : -1;
}

void corva_rig_panel_set_driver_button(CorvaRigPanel* p, bool on) {
  if (p) p->driver_button = on;
}

// Reads and clears the request. There is one slot, so a later request replaces one not yet taken;
// poll it often enough that a close is not lost behind a view change.
int corva_rig_panel_take_request(CorvaRigPanel* p) {
  if (!p) return 0;
  const int r = p->request;
  p->request = 0;
  return r;
}

bool corva_rig_panel_capturing(const CorvaRigPanel* p) { return p && p->drag_mode != kRpDragNone; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Data
// ---------------------------------------------------------------------------------------------

void rp_refresh(CorvaRigPanel* p) {
  // Cleared first, because a source without a status callback writes nothing and old values would
  // remain. The document pointer is fetched again on each refresh, so strips and scenes found
  // earlier may no longer belong to it.
  memset(&p->status, 0, sizeof p->status);
  p->status.hot = -1;
  if (p->source) {
    if (p->source->status) p->source->status(p->source->user, &p->status);
    p->doc = p->source->document ? p->source->document(p->source->user) : nullptr;
  } else {
    corva_rig_status(p->rig, &p->status);
    p->doc = corva_rig_doc(p->rig);
  }
  // A source may fill a text to its last byte; ending the texts here lets the rest of the panel
  // use strcmp and copies freely.
  p->status.key[sizeof p->status.key - 1] = '\0';
  p->status.name[sizeof p->status.name - 1] = '\0';
  p->status.api[sizeof p->status.api - 1] = '\0';
}

// Meters are fetched once per update, and the status line and the clip lamps read that same
// snapshot.
void rp_refresh_meters(CorvaRigPanel* p) {
  memset(&p->meters, 0, sizeof p->meters);
  if (p->source) {
    if (p->source->meters) p->source->meters(p->source->user, &p->meters);
  } else {
    corva_rig_meters(p->rig, &p->meters);
  }
  // The count bounds indexing into the clip and bad arrays, so a source's number is limited before
  // use.
  p->meters.count = std::clamp(p->meters.count, 0, kCorvaRigMaxChannels);
}

// Anything outside 0..3 counts as scene 0, so the result can index the scenes directly.
int rp_scene_index(const CorvaRigPanel* p) {
  const int s = p->status.scene;
  return (s < 0 || s > 3) ? 0 : s;
}

// The scene to show. While a rig is loading and inputs are known, a provisional document with
// default strips stands in, so rows appear before the real one arrives. With neither the result is
// null, and callers must handle that.
const CorvaRigScene* rp_view_scene(CorvaRigPanel* p) {
  if (p->doc) return &p->doc->scenes[rp_scene_index(p)];
  if (p->status.state != kCorvaRigLoading || p->status.inputs <= 0) return nullptr;
  const int inputs = std::min(p->status.inputs, kRpMaxRows);
  if (!p->prov) {
    p->prov = corva_rig_doc_new();
    if (!p->prov) return nullptr;
    p->prov_key[0] = '\0';
    p->prov_inputs = -1;
  }
  // Built again just when the device or the number of inputs changes, not on each call. The key is
  // copied because the status text is overwritten by the next refresh.
  if (p->prov_inputs != inputs || strcmp(p->prov_key, p->status.key) != 0) {
    corva_rig_doc_init(p->prov, p->status.key, p->status.api, p->status.name, inputs, nullptr, 0, "");
    corva_text_copy(p->prov_key, sizeof p->prov_key, p->status.key);
    p->prov_inputs = inputs;
  }
  return &p->prov->scenes[0];
}

// Rows can be shown without being editable, as with the provisional document; edits of strips,
// trim and scenes ask here first.
bool rp_editable(const CorvaRigPanel* p) { return p->status.state == kCorvaRigEditable && !p->status.no_rig; }

// Null from the rig or source becomes an empty text, so callers can read the first character
// without a test.
const char* rp_channel_name(CorvaRigPanel* p, int input) {
  const char* name = nullptr;
  if (p->source) {
    if (p->source->channel_name) name = p->source->channel_name(p->source->user, input);
  } else {
    name = corva_rig_channel_name(p->rig, input);
  }
  return name ? name : "";
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------------------------

void rp_follow_step(RpFollow* f, float omega, float zeta, float dt) {
  // One step of a damped spring. Velocity is updated before the value, which keeps the motion
  // stable at these stiffnesses. From 0 towards 100 with omega 20 and dt 0.01, the velocity
  // becomes 400 and the value 4. A zeta below 1 overshoots a little.
  dt = std::min(dt, kMaxStep);
  f->velocity += (-2.0f * zeta * omega * f->velocity - omega * omega * (f->value - f->target)) * dt;
  f->value += f->velocity * dt;
}

// The velocity must be cleared as well, or the next step would carry the value off its target.
void rp_follow_jump(RpFollow* f, float value) {
  f->value = f->target = value;
  f->velocity = 0;
}

// Turns the frame into panel-local rectangles. Both update and event call it first, so drawing and
// hit testing share the same numbers. The list height comes from the animated content height, not
// from the input count.
void rp_geometry(CorvaRigPanel* p, const CorvaRigPanelFrame* frame) {
  p->px = frame->px;
  p->py = frame->py;
  p->scale = frame_scale(frame);
  p->fx = frame->x;
  p->fy = frame->y;
  p->fw = frame->w;
  p->fh = frame->h;
  p->keys = frame->keys;
  p->focus = frame->focus;
  p->now = frame->now;
  const float W = frame->w, H = frame->h;
  const float room = H - chrome(p);
  // In fill mode the list takes all the room; otherwise it takes its animated height, as far as
  // there is room. Neither goes below kRpMinList.
  const float L = p->fill ? std::max(kRpMinList, room) : std::max(kRpMinList, std::min(p->content.value, room));
  p->list_h = L;
  p->list = {12, kRpListTop, W - 24, L};
  p->bus = {12, L + 64, W - 24, 52};
  p->out = {12, L + 122, W - 24, 24};
  // The status line hangs from the bottom edge, while the bus and the output lane follow the end
  // of the list.
  p->line = {12, H - 28, W - 24, 24};
  // Fader, pan, link and clip columns are measured from the row's left edge, which lies 16 points
  // into the panel. At W = 400, R is 368: fader 76..272, pan 280..328, link 332..352, clip from
  // 352. The trim limits below are panel coordinates.
  const float R = W - 32;
  p->row_w = R;
  p->fader0 = 76;
  p->fader1 = R - 96;
  p->pan0 = R - 88;
  p->pan1 = R - 40;
  p->link0 = R - 36;
  p->link1 = R - 16;
  p->clip0 = R - 16;
  p->trim0 = 88;
  p->trim1 = W - 64;
  p->wide = W >= kRpWide;
}

namespace {

// Rows, their visibility and the followers that size the list.
void layout_rows(CorvaRigPanel* p, float dt) {
  const int count = shown_inputs(p);
  const CorvaRigScene* sc = rp_view_scene(p);
  const bool key_changed = !p->laid_once || strcmp(p->laid_key, p->status.key) != 0;
  // Values jump on the first frame after opening, for a new device and with reduced motion;
  // otherwise they animate.
  const bool instant = p->reduce_motion || p->first_open || key_changed;
  if (key_changed) {
    // Forgetting what was seen makes the next update take over the new device's values directly,
    // instead of gliding from those of the old one and popping for each difference in mute.
    for (int i = 0; i < kRpMaxRows; i++) {
      p->gain[i].seen = p->pan[i].seen = 0;
      p->pop_seen[i] = 0;
      p->by_hand[i] = 0;
    }
    p->trim.seen = 0;
    p->trim_by_hand = 0;
    p->bus_seen = 0;
    if (p->laid_once) {  // a view restored before the first layout stays
      p->scroll_target = p->scroll_shown = 0;
      p->wheel_acc = 0;
    }
    p->more_from = -1;
  } else if (count > p->laid_count && p->laid_count > 0) {
    p->more_from = p->laid_count;  // the same device came back with more inputs
    p->more_at = p->now;
  }
  for (int i = 0; i < count; i++) {
    // The right half of a linked pair gets no row of its own; its target visibility is 0 and the
    // left half stands for both.
    const bool partner = sc && (i & 1) && i - 1 < sc->strip_count && sc->strips[i - 1].link;
    const float target = partner ? 0.0f : 1.0f;
    if (instant) {
      p->vis[i] = target;
    } else {
      // Linear progress: at 60 Hz a frame adds about 0.104, so a row needs some ten frames. The
      // min and max stop it exactly at the target.
      const float step = dt / kVisSeconds;
      p->vis[i] = p->vis[i] < target ? std::min(target, p->vis[i] + step) : std::max(target, p->vis[i] - step);
    }
  }
  p->row_count = 0;
  // Remembers the scroll these row positions were computed with, because scroll_shown moves on
  // later in the same update.
  p->rows_scroll = p->scroll_shown;
  float y = kRpRowsTop - p->scroll_shown;
  float content = 0;
  for (int i = 0; i < count; i++) {
    const float v = p->vis[i];
    // Smoothstep, so the height starts and ends gently: v = 0.25 gives 0.156 and v = 0.5 gives
    // 0.5.
    const float s = v * v * (3 - 2 * v);
    // Vanished rows are left out of the table. A place in the table is therefore not an input
    // number; row_place translates.
    if (s <= 0.001f) continue;
    RpRow& r = p->rows[p->row_count++];
    r.input = i;
    r.y = y;
    r.height = kRpRowPitch * s;
    r.vis = s;
    // A pair starts on an even index and needs its right-hand neighbour among the shown inputs, so
    // a last input without one cannot be linked.
    r.linkable = !(i & 1) && i + 1 < count;
    r.linked = r.linkable && sc && i < sc->strip_count && sc->strips[i].link;
    y += kRpRowPitch * s;
    content += kRpRowPitch * s;
  }
  // The gap after the last row is swapped for the inset: 20 full rows give 20 * 34 - 2 + 8 = 686
  // points.
  content = p->row_count ? content - kRowGap + kRowInset : 0;
  // Counts all shown inputs, linked partners included, so linking a pair does not resize the
  // drawer. The scroll range below uses the rows really present.
  p->content.target = wanted_list(count);
  if (instant) rp_follow_jump(&p->content, p->content.target);
  rp_follow_step(&p->content, 20, 0.9f, dt);
  // The highlight's left edge follows the scene chips, which hit testing places at the same 12 +
  // 48 * index.
  p->highlight.target = 12.0f + 48.0f * rp_scene_index(p);
  if (instant) rp_follow_jump(&p->highlight, p->highlight.target);
  rp_follow_step(&p->highlight, 26, 0.8f, dt);
  corva_text_copy(p->laid_key, sizeof p->laid_key, p->status.key);
  p->laid_count = count;
  p->laid_once = 1;
  // The list's height follows the content follower, which has just moved.
  const float room = p->fh - chrome(p);
  p->list_h = p->fill ? std::max(kRpMinList, room) : std::max(kRpMinList, std::min(p->content.value, room));
  p->list.h = p->list_h;
  p->bus.y = p->list_h + 64;
  p->out.y = p->list_h + 122;
  // Scrollable distance: 686 points of content in a list of 414 leave 272. Each layout limits the
  // target again, since a link or a taller list may have shortened the range.
  p->overflow = std::max(0.0f, content - p->list_h);
  p->scroll_target = std::clamp(p->scroll_target, 0.0f, p->overflow);
}

// Starts a glide when the value changes. The same value leaves a running glide alone; a new value
// in mid-glide sets off from the position currently shown, so there is no jump.
void glide_to(RpGlide* g, float value, bool at_once, double now) {
  if (!g->seen || at_once) {
    g->from = g->to = value;
    g->t0 = now;
    g->seen = 1;
    return;
  }
  if (value == g->to) return;
  g->from = rp_glide_value(g, now);
  g->to = value;
  g->t0 = now;
}

// A pop is a spring back to 1 from a slightly smaller start.
void pop_restart(RpFollow* f) {
  f->value = kPopStart;
  f->velocity = 0;
  f->target = 1;
}

}  // namespace

float rp_glide_value(const RpGlide* g, double now) {
  const double t = (now - g->t0) / kGlideSeconds;
  if (!(t < 1)) return g->to;
  if (t <= 0) return g->from;
  const float e = 1.0f - (float)std::pow(1.0 - t, 3);
  return g->from + (g->to - g->from) * e;
}

namespace {
void pointer_at(CorvaRigPanel* p, float x, float y);
}  // namespace

// Advances the panel by one frame and returns false when there is nothing to draw. The order
// matters: geometry first, then fresh status and meters, then the rows, and last the hover and
// scrollbar, which depend on the rows.
bool rp_update(CorvaRigPanel* p, const CorvaRigPanelFrame* frame) {
  const float dt = frame_dt(frame);
  p->reduce_motion = frame->reduce_motion;
  rp_geometry(p, frame);
  // The dissolve ends here, when its last level is gone; until then a closed panel stays visible
  // but takes no events.
  if (p->closing && !p->open && rp_arrival_level(p, frame->now, 0) <= 0) {
    p->visible = 0;
    p->closing = 0;
  }
  if (!p->visible) return false;
  rp_refresh(p);
  rp_refresh_meters(p);
  const CorvaRigScene* sc = rp_view_scene(p);
  layout_rows(p, dt);
  const double now = frame->now;
  const bool rm = p->reduce_motion;
  const int count = shown_inputs(p);
  // Glides and pops.
  for (int i = 0; i < count; i++) {
    if (sc && i < sc->strip_count) {
      const CorvaRigStrip& st = sc->strips[i];
      const bool hand = p->by_hand[i] != 0;
      // Gains glide in fader position and not in linear gain, so the movement looks even along the
      // fader.
      const float gp = corva_rig_gain_to_pos(st.gain);
      // A value set by drag or wheel has to appear at once. The mark is dropped as that value
      // arrives, yet the local copy still makes this change jump; a later change from elsewhere
      // glides.
      if (hand && (gp != p->gain[i].to || st.pan != p->pan[i].to)) p->by_hand[i] = 0;
      glide_to(&p->gain[i], gp, rm || hand, now);
      glide_to(&p->pan[i], st.pan, rm || hand, now);
      // The first sight of a row just records its mute state, so opening the drawer does not pop
      // the rows that were already muted.
      if (!p->pop_seen[i]) {
        p->last_muted[i] = st.muted;
      } else if (p->last_muted[i] != st.muted) {
        p->last_muted[i] = st.muted;
        pop_restart(&p->mute_pop[i]);
      }
    }
    const bool lit = i < p->meters.count && (p->meters.clip[i] || p->meters.bad[i]);
    // Pops when the lamp goes on, not while it stays lit.
    if (p->pop_seen[i] && lit && !p->last_lit[i]) pop_restart(&p->clip_pop[i]);
    if (!p->pop_seen[i]) {
      rp_follow_jump(&p->mute_pop[i], 1);
      rp_follow_jump(&p->clip_pop[i], 1);
    }
    p->last_lit[i] = lit;
    p->pop_seen[i] = 1;
    rp_follow_step(&p->mute_pop[i], 26, 0.5f, dt);
    rp_follow_step(&p->clip_pop[i], 26, 0.5f, dt);
  }
  if (sc) {
    // The trim follows the same rule as the strips: a change by hand jumps, others glide.
    const float tp = corva_rig_gain_to_pos(sc->masterGain);
    const bool hand = p->trim_by_hand != 0;
    if (hand && tp != p->trim.to) p->trim_by_hand = 0;
    glide_to(&p->trim, tp, rm || hand, now);
  }
  if (p->bus_seen && p->meters.bus_clip && !p->bus_lit) pop_restart(&p->bus_pop);
  if (!p->bus_seen) rp_follow_jump(&p->bus_pop, 1);
  p->bus_lit = p->meters.bus_clip;
  p->bus_seen = 1;
  rp_follow_step(&p->bus_pop, 26, 0.5f, dt);
  // Scroll.
  if (rm) {
    p->scroll_shown = p->scroll_target;
  } else {
    // Covers a share of the remaining distance each frame, 0.3 at 60 Hz. The cap at 1 prevents
    // overshoot after a long frame, and the snap below ends the approach.
    p->scroll_shown += (p->scroll_target - p->scroll_shown) * std::min(1.0f, 18.0f * dt);
    if (std::fabs(p->scroll_target - p->scroll_shown) < 0.05f) p->scroll_shown = p->scroll_target;
  }
  // Slide.
  p->slide_x = p->slide_y = 0;
  // A slide of up to 8 points to go with the dissolve; side 4 has none. Opening runs from 8 to 0,
  // with 1 point left after half of its 0.36 seconds; closing starts slowly and speeds up. Hit
  // testing subtracts the same offset.
  if (!rm && frame->side != 4) {
    double t, e;
    if (p->open) {
      t = std::clamp((now - p->open_time) / 0.36, 0.0, 1.0);
      e = std::pow(1 - t, 3);
    } else {
      t = std::clamp((now - p->close_time) / 0.24, 0.0, 1.0);
      e = t * t * t;
    }
    const float off = 8.0f * (float)e;
    switch (frame->side) {
      case 0: p->slide_y = -off; break;
      case 1: p->slide_x = off; break;
      case 2: p->slide_y = off; break;
      case 3: p->slide_x = -off; break;
      default: break;
    }
  }
  // Hover and the picked row.
  if (p->over) pointer_at(p, p->pointer_x, p->pointer_y);
  // The pick is checked only with a real document; while one is loading, the restored choice is
  // kept even if the inputs are not there yet.
  if (p->doc) {
    if (p->picked >= count) p->picked = -1;
    // A picked right half that has just been linked has no row any more, so the pick moves to the
    // left half.
    if (p->picked > 0 && (p->picked & 1) && sc && p->picked - 1 < sc->strip_count && sc->strips[p->picked - 1].link)
      p->picked -= 1;
  }
  corva_scrollbar_layout(&p->bar, p->list.x + p->list.w, p->list.y, p->list.h, p->list.h,
                         p->list.h + p->overflow, p->scroll_shown);
  corva_scrollbar_tick(&p->bar, rm, dt);
  // Cleared at the end, because the whole first update has to see it.
  p->first_open = 0;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Hit
// ---------------------------------------------------------------------------------------------

int rp_hit_test(CorvaRigPanel* p, float x, float y, int* index) {
  // The index returned is a scene for a chip, an input for a row and its parts, and -1 for the
  // rest.
  int idx = -1;
  int code = kRpGround;
  const float W = p->fw, H = p->fh;
  auto done = [&](int c) {
    if (index) *index = idx;
    return c;
  };
  // Written as a negated range so that NaN coordinates count as outside.
  if (!(x >= 0 && x < W && y >= 0 && y < H)) return done(kRpOutside);
  for (int i = 0; i < 4; i++) {
    const RpRect chip{12.0f + 48.0f * i, 4, 44, 44};
    if (chip.has(x, y)) {
      idx = i;
      return done(kRpChip);
    }
  }
  // The two buttons are tested before the title, whose rectangle runs beneath them almost to the
  // right edge.
  if (p->driver_button && RpRect{W - 72, 12, 28, 28}.has(x, y)) return done(kRpDriver);
  if (RpRect{W - 40, 12, 28, 28}.has(x, y)) return done(kRpClose);
  if (RpRect{208, 8, W - 8 - 208, 36}.has(x, y)) return done(kRpTitle);
  if (p->list.has(x, y)) {
    for (int r = 0; r < p->row_count; r++) {
      const RpRow& row = p->rows[r];
      // Rows less than half visible cannot be hit. A row takes 32 points of its pitch, so the gap
      // below it counts as bare list.
      if (row.vis < 0.5f || !(row.y <= y && y < row.y + 32)) continue;
      idx = row.input;
      // The columns are in row coordinates. Strip faders and the trim accept 4 extra points at
      // each end, so their extremes are easy to grab.
      const float xr = x - 16;
      if (xr >= 38 && xr < 70) code = kRpMute;
      else if (xr >= p->fader0 - 4 && xr < p->fader1 + 4) code = kRpFader;
      else if (xr >= p->pan0 && xr < p->pan1) code = kRpPan;
      else if (xr >= p->link0 && xr < p->link1 && row.linkable) code = kRpLink;
      else if (xr >= p->clip0 && xr < p->row_w + 4) code = kRpClip;
      else code = kRpRowHit;
      return done(code);
    }
    return done(kRpList);
  }
  if (p->bus.has(x, y)) {
    // The trim's zone takes precedence over the bus clip lamp where their edges meet.
    if (x >= p->trim0 - 4 && x < p->trim1 + 4) return done(kRpTrim);
    if (x >= W - 60 && x < W - 32) return done(kRpBusClip);
    return done(kRpBus);
  }
  if (p->output_on && p->out.has(x, y)) return done(kRpOutLane);
  if (p->line.has(x, y)) return done(kRpStatus);
  return done(kRpGround);
}

namespace {
void pointer_at(CorvaRigPanel* p, float x, float y) {
  p->pointer_x = x;
  p->pointer_y = y;
  int idx = -1;
  const int code = rp_hit_test(p, x, y, &idx);
  p->over = code != kRpOutside;
  // The time restarts when the part or the row under the pointer changes, and on_wheel measures
  // its rest from it. As update tests a still pointer again, rows moving beneath it restart the
  // time too.
  if (code != p->hover_code || idx != p->hover_index) {
    p->hover_code = code;
    p->hover_index = idx;
    p->hover_since = p->now;
  }
}
}  // namespace

// Whether a window position belongs to the open panel. Position minus origin, divided by scale,
// gives surface points: with origin 100 and scale 2, x = 300 becomes 100.
bool corva_rig_panel_hit(const CorvaRigPanel* p, float x, float y) {
  if (!p || !p->visible || !p->open) return false;
  const float sx = (x - p->px) / p->scale, sy = (y - p->py) / p->scale;
  // The output menu can reach beyond the drawer, so its rectangle is tested first and in surface
  // coordinates, without the drawer's offset.
  if (corva_menu_is_open(&p->menu) && sx >= p->menu.panel_x && sx < p->menu.panel_x + p->menu.panel_w &&
      sy >= p->menu.panel_y && sy < p->menu.panel_y + p->menu.panel_h)
    return true;
  const float lx = sx - (p->fx + p->slide_x), ly = sy - (p->fy + p->slide_y);
  return lx >= 0 && lx < p->fw && ly >= 0 && ly < p->fh;
}

int corva_rig_panel_cursor(const CorvaRigPanel* p) {
  if (!p || !p->visible) return CORVA_HOVER_COVER;
  if (p->bar.hovered || p->bar.dragging) return CORVA_HOVER_SLIDE_V;
  // A running drag decides before the hover does, so the cursor stays the same when the pointer
  // strays from the control.
  if (p->drag_mode == kRpDragMute) return CORVA_HOVER_CLICK;
  if (p->drag_mode != kRpDragNone) return CORVA_HOVER_SLIDE_H;
  switch (p->hover_code) {
    case kRpChip: case kRpTitle: case kRpDriver: case kRpClose: case kRpMute: case kRpLink: case kRpClip:
    case kRpBusClip: case kRpOutLane:
      return CORVA_HOVER_CLICK;
    case kRpFader: case kRpPan: case kRpTrim:
      return CORVA_HOVER_SLIDE_H;
    default:
      return CORVA_HOVER_COVER;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Edits
// ---------------------------------------------------------------------------------------------

namespace {

// The one way by which the panel changes the rig. What input, other, value and flag mean depends
// on the kind: scene edits pass a scene as input, bus edits pass -1. The panel keeps no changed
// value of its own; it reads the result back afterwards.
void edit(CorvaRigPanel* p, int kind, int input, int other = 0, float value = 0, uint8_t flag = 0,
          const char* text = nullptr) {
  if (p->source) {
    if (p->source->edit) {
      // This record lives on the stack, so a source has to copy what it wants to keep beyond the
      // call.
      const CorvaRigPanelEdit e{kind, input, other, value, flag, text};
      p->source->edit(p->source->user, &e);
    }
  } else {
    CorvaRig* r = p->rig;
    switch (kind) {
      case kCorvaRigEditGain: corva_rig_set_gain(r, input, value); break;
      case kCorvaRigEditNudge: corva_rig_nudge_db(r, input, value); break;
      case kCorvaRigEditPan: corva_rig_set_pan(r, input, value); break;
      case kCorvaRigEditMuted: corva_rig_set_muted(r, input, flag); break;
      case kCorvaRigEditLink: corva_rig_set_link(r, input, flag); break;
      case kCorvaRigEditTrim: corva_rig_set_trim(r, value); break;
      case kCorvaRigEditTrimNudge: corva_rig_trim_nudge_db(r, value); break;
      case kCorvaRigEditScene: corva_rig_select_scene(r, input); break;
      case kCorvaRigEditCopyScene: corva_rig_copy_scene(r, input, other); break;
      case kCorvaRigEditGlyph: corva_rig_set_scene_glyph(r, input, text); break;
      case kCorvaRigEditClearClip: corva_rig_clear_clip(r, input); break;
      default: break;
    }
  }
  rp_refresh(p);
}

bool shift_held(const CorvaRigPanel* p) { return (p->mods & CORVA_MOD_SHIFT) != 0; }

// With shift the scene in use is copied into the chosen one, and the selection stays; without
// shift the chosen scene is selected. Choosing the scene in use does nothing either way.
void pick_scene(CorvaRigPanel* p, int scene, bool shift) {
  if (scene < 0 || scene > 3) return;
  const int played = rp_scene_index(p);
  if (scene == played) return;
  if (shift) {
    edit(p, kCorvaRigEditCopyScene, played, scene);
  } else {
    edit(p, kCorvaRigEditScene, scene);
  }
}

void set_gain_pos(CorvaRigPanel* p, int input, float pos) {
  pos = std::clamp(pos, 0.0f, 1.0f);
  edit(p, kCorvaRigEditGain, input, 0, corva_rig_pos_to_gain(pos));
}

void toggle_mute(CorvaRigPanel* p, int input) {
  const CorvaRigStrip* st = strip_of(p, input);
  if (!st) return;
  edit(p, kCorvaRigEditMuted, input, 0, 0, st->muted ? 0 : 1);
}

// First input whose row is at least half visible, or -1. Keys fall back on it when nothing is
// picked.
int first_candidate(const CorvaRigPanel* p) {
  for (int r = 0; r < p->row_count; r++)
    if (p->rows[r].vis >= 0.5f) return p->rows[r].input;
  return -1;
}

// Moves the scroll target just far enough to show the row. For content offset 340 in a list of 278
// from scroll 0, the bottom needs 340 + 34 + 8 = 382, so the target becomes 104.
void scroll_into_view(CorvaRigPanel* p, const RpRow& row) {
  const float top = row.y - kRpRowsTop + p->rows_scroll;  // the scroll the table was laid out at
  if (top < p->scroll_target) {
    p->scroll_target = top;
  } else if (top + kRpRowPitch + kRowInset > p->scroll_target + p->list_h) {
    p->scroll_target = top + kRpRowPitch + kRowInset - p->list_h;
  }
  p->scroll_target = std::clamp(p->scroll_target, 0.0f, p->overflow);
  if (p->reduce_motion) p->scroll_shown = p->scroll_target;
}

// Moves the pick through the visible rows, skipping linked partners. With nothing picked, down
// starts at the first row and up at the last. The ends do not wrap.
void select_step(CorvaRigPanel* p, int step) {
  int places[kRpMaxRows];
  int n = 0;
  for (int r = 0; r < p->row_count; r++)
    if (p->rows[r].vis >= 0.5f) places[n++] = r;
  if (n == 0) return;
  int at = -1;
  for (int k = 0; k < n; k++)
    if (p->rows[places[k]].input == p->picked) at = k;
  at = at >= 0 ? at + step : (step >= 1 ? 0 : n - 1);
  at = std::clamp(at, 0, n - 1);
  const RpRow& row = p->rows[places[at]];
  p->picked = row.input;
  scroll_into_view(p, row);
  p->request = kCorvaRigPanelViewChanged;
}

// Place of an input in the row table, or -1 when it has no row, as for the right half of a linked
// pair.
int row_place(const CorvaRigPanel* p, int input) {
  for (int r = 0; r < p->row_count; r++)
    if (p->rows[r].input == input) return r;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Press
// ---------------------------------------------------------------------------------------------

namespace {

void open_output_menu(CorvaRigPanel* p) {
  const CorvaRigPanelOutput& o = p->output;
  const char* current = o.current(o.user);
  if (!current) current = "";
  const bool automatic = o.automatic && o.automatic(o.user);
  // The names are kept in the panel because menu_choice needs the full text later, while the menu
  // labels may be cut short.
  memset(p->out_names, 0, sizeof p->out_names);
  const int got = o.list(o.user, p->out_names, kRpMenuNames);
  p->out_count = std::clamp(got, 0, kRpMenuNames);
  CorvaMenuRow rows[kRpMenuNames + 1];
  memset(rows, 0, sizeof rows);
  corva_text_copy(rows[0].label, sizeof rows[0].label, "AUTO");
  // Code 0 stands for the automatic choice and code k + 1 for name k; menu_choice reads them the
  // same way.
  rows[0].code = 0;
  rows[0].ticked = automatic;
  for (int k = 0; k < p->out_count; k++) {
    p->out_names[k][kCorvaRigPanelOutputName - 1] = '\0';
    CorvaMenuRow& r = rows[k + 1];
    corva_text_cut(r.label, sizeof r.label, p->out_names[k]);
    r.code = k + 1;
    // Compares the full names, so two outputs whose labels look alike once cut are still told
    // apart.
    r.ticked = !automatic && strcmp(p->out_names[k], current) == 0;
  }
  // The menu works in surface coordinates, so the panel's position and current slide are added to
  // the lane's.
  const float ax = p->fx + p->slide_x + p->out.x + 44, ay = p->fy + p->slide_y + p->out.y + p->out.h;
  corva_menu_open(&p->menu, rows, p->out_count + 1, ax, ay, p->now);
  p->menu_opened_at = p->now;
}

// Steps to the next glyph in table order, wrapping round, that no other scene has and that can be
// drawn. With scenes on glyphs 0, 1, 2 and 3, scene 0 moves on to 4. An unknown glyph starts the
// search at 0; if nothing fits, no edit is sent.
void cycle_glyph(CorvaRigPanel* p, int scene) {
  if (!p->doc || scene < 0 || scene > 3) return;
  const int cur = corva_rig_glyph_index(p->doc->scenes[scene].glyph);
  const int start = (cur >= 0 && cur < kCorvaRigGlyphs) ? cur + 1 : 0;
  for (int k = 0; k < kCorvaRigGlyphs; k++) {
    const int g = (start + k) % kCorvaRigGlyphs;
    const char* text = CORVA_RIG_SCENE_GLYPHS[g];
    bool used = false;
    for (int s = 0; s < 4; s++)
      if (s != scene && strcmp(p->doc->scenes[s].glyph, text) == 0) used = true;
    if (used || (cur >= 0 && g == cur)) continue;
    if (!corva_glyph_has_utf8(p->glyphs, text)) continue;
    edit(p, kCorvaRigEditGlyph, scene, 0, 0, 0, text);
    return;
  }
}

void on_press(CorvaRigPanel* p, const CorvaEvent* ev, int code, int idx) {
  const bool ed = rp_editable(p);
  if (ev->button == 2) {
    if (code == kRpChip && ed && p->doc) cycle_glyph(p, idx);
    return;
  }
  if (ev->button != 1) return;
  // Relies on the row codes, and below the bus codes, being consecutive. Picking works even when
  // the rig cannot be edited.
  if (code >= kRpRowHit && code <= kRpClip) {
    p->picked = idx;
    p->request = kCorvaRigPanelViewChanged;
  } else if (code >= kRpBus && code <= kRpBusClip) {
    p->picked = -1;
    p->request = kCorvaRigPanelViewChanged;
  }
  const bool twice = ev->clicks >= 2;
  // For a chip the index is a scene, so this strip has meaning just in the row cases below.
  const CorvaRigStrip* st = strip_of(p, idx);
  const CorvaRigScene* sc = rp_view_scene(p);
  switch (code) {
    case kRpChip:
      if (ed) pick_scene(p, idx, shift_held(p));
      break;
    case kRpDriver: p->request = kCorvaRigPanelDriverSettings; break;
    case kRpClose: p->request = kCorvaRigPanelClose; break;
    case kRpMute:
      if (ed && st) {
        p->drag_mode = kRpDragMute;
        p->drag_input = idx;
        // The first row decides: its mute is flipped, and the rest of the drag gives the rows it
        // crosses this same value instead of flipping each.
        p->paint_value = st->muted ? 0 : 1;
        p->paint_row = row_place(p, idx);
        edit(p, kCorvaRigEditMuted, idx, 0, 0, p->paint_value);
      }
      break;
    case kRpFader:
      if (ed && st) {
        if (twice) {
          set_gain_pos(p, idx, kDetentPos);
        } else {
          p->drag_mode = kRpDragGain;
          p->drag_input = idx;
          // Drags are relative: they start from the current value and add movement, so pressing
          // away from the knob does not make the level jump.
          p->drag_pos = p->drag_shown = corva_rig_gain_to_pos(st->gain);
          p->drag_width = p->fader1 - p->fader0;
          // A fader resting exactly on the detent starts out held by it, so a small movement does
          // not shift it.
          p->drag_detent = p->drag_pos == kDetentPos;
          p->drag_last_x = p->pointer_x;
        }
      }
      break;
    case kRpPan:
      if (ed && st) {
        if (twice) {
          edit(p, kCorvaRigEditPan, idx, 0, 0.0f);
        } else {
          p->drag_mode = kRpDragPan;
          p->drag_input = idx;
          p->drag_pos = p->drag_shown = st->pan;
          p->drag_last_x = p->pointer_x;
        }
      }
      break;
    case kRpLink:
      if (ed && st) edit(p, kCorvaRigEditLink, idx, 0, 0, st->link ? 0 : 1);
      break;
    case kRpClip: {
      // Clearing a clip lamp does not change the rig, so it is allowed when editing is not. For a
      // linked pair the partner is cleared too, because the row shows both.
      edit(p, kCorvaRigEditClearClip, idx);
      const int place = row_place(p, idx);
      if (place >= 0 && p->rows[place].linked) edit(p, kCorvaRigEditClearClip, idx + 1);
      break;
    }
    case kRpTrim:
      if (ed && p->doc && sc) {
        if (twice) {
          // Input -1 addresses the bus. The reset sends a linear gain of 1 directly.
          edit(p, kCorvaRigEditTrim, -1, 0, 1.0f);
        } else {
          p->drag_mode = kRpDragTrim;
          p->drag_input = -1;
          p->drag_pos = p->drag_shown = corva_rig_gain_to_pos(sc->masterGain);
          p->drag_width = p->trim1 - p->trim0;
          p->drag_detent = p->drag_pos == kDetentPos;
          p->drag_last_x = p->pointer_x;
        }
      }
      break;
    case kRpBusClip: edit(p, kCorvaRigEditClearClip, -1); break;
    case kRpOutLane:
      if (p->output_on) open_output_menu(p);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drag
// ---------------------------------------------------------------------------------------------

void drag_move(CorvaRigPanel* p, float x, float y) {
  // Shift makes a movement count a tenth. As each event adds its own difference, pressing or
  // releasing shift during a drag does not make the value jump.
  const float sens = shift_held(p) ? 0.1f : 1.0f;
  const float dx = x - p->drag_last_x;
  p->drag_last_x = x;
  switch (p->drag_mode) {
    case kRpDragMute: {
      int to = -1;
      // Takes the last row that starts at or above the pointer, so a pointer below the list means
      // the last row; above the list, the first visible row is used.
      for (int r = 0; r < p->row_count; r++)
        if (p->rows[r].vis >= 0.5f && p->rows[r].y <= y) to = r;
      if (to < 0) {
        for (int r = 0; r < p->row_count && to < 0; r++)
          if (p->rows[r].vis >= 0.5f) to = r;
      }
      if (to < 0 || p->paint_row < 0) return;
      const int a = std::min(to, p->paint_row), b = std::max(to, p->paint_row);
      // A fast pointer may skip rows between two events. Moving from place 2 to place 6 paints all
      // the visible rows in between, in either direction.
      for (int r = a; r <= b && r < p->row_count; r++) {
        if (p->rows[r].vis < 0.5f) continue;
        const int input = p->rows[r].input;
        const CorvaRigStrip* st = strip_of(p, input);
        if (st && st->muted != p->paint_value) edit(p, kCorvaRigEditMuted, input, 0, 0, p->paint_value);
      }
      p->paint_row = to;
      break;
    }
    case kRpDragPan: {
      // drag_pos keeps the true position while drag_shown holds the snapped one, so slow movements
      // can add up and leave the centre. One point is 0.05, or 0.005 with shift; within 0.03 of
      // the centre 0 is sent.
      p->drag_pos = std::clamp(p->drag_pos + dx / kPanPoints * sens, -1.0f, 1.0f);
      const float send = std::fabs(p->drag_pos) <= kPanSnap ? 0.0f : p->drag_pos;
      if (send != p->drag_shown) {
        p->drag_shown = send;
        // Marked before the edit, so the next update shows the value at once instead of gliding
        // behind the pointer.
        if (p->drag_input >= 0 && p->drag_input < kRpMaxRows) p->by_hand[p->drag_input] = 1;
        edit(p, kCorvaRigEditPan, p->drag_input, 0, send);
      }
      break;
    }
    case kRpDragGain:
    case kRpDragTrim: {
      const float width = std::max(p->drag_width, 1.0f);
      const float dead = kDetentPoints / width;
      const float before = p->drag_pos;
      float pos = before + dx / width * sens;
      // Passing over the detent catches the fader even when one event jumps right across it. The
      // comparisons with the old position are strict, because a start exactly on it was dealt with
      // at the press.
      if (!p->drag_detent && ((before < kDetentPos && pos >= kDetentPos) || (before > kDetentPos && pos <= kDetentPos)))
        p->drag_detent = 1;
      float shown;
      if (p->drag_detent) {
        // On a 200 point fader the zone is 0.03. Moving 12 points from 0.70 gives 0.76: caught,
        // and 0.75 is shown. Another 6 points give 0.79, which is outside, so the hold ends and
        // the value continues from 0.76.
        if (std::fabs(pos - kDetentPos) <= dead) {
          shown = kDetentPos;
        } else {
          p->drag_detent = 0;  // leaving the detent takes its dead zone out
          // Without taking the zone out, the value would leap by its whole width on release.
          pos = pos > kDetentPos ? pos - dead : pos + dead;
          pos = std::clamp(pos, 0.0f, 1.0f);
          shown = pos;
        }
      } else {
        pos = std::clamp(pos, 0.0f, 1.0f);
        shown = pos;
      }
      p->drag_pos = pos;
      if (shown != p->drag_shown) {
        p->drag_shown = shown;
        if (p->drag_mode == kRpDragGain) {
          if (p->drag_input >= 0 && p->drag_input < kRpMaxRows) p->by_hand[p->drag_input] = 1;
          set_gain_pos(p, p->drag_input, shown);
        } else {
          p->trim_by_hand = 1;
          edit(p, kCorvaRigEditTrim, -1, 0, corva_rig_pos_to_gain(shown));
        }
      }
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Wheel
// ---------------------------------------------------------------------------------------------

void on_wheel(CorvaRigPanel* p, const CorvaEvent* ev) {
  // Precise devices report fine distances, ten of which count as one step; a plain wheel reports
  // steps directly.
  const float amount = ev->precise ? ev->dy / 10.0f : ev->dy;
  // The second test drops NaN, which would otherwise stick in the scroll target and in the
  // accumulator.
  if (amount == 0 || !(amount == amount)) return;
  const int code = p->hover_code, idx = p->hover_index;
  const double now = p->now;
  const bool overflowing = p->overflow > 0.5f;
  // A wheel changes a control only after the pointer has rested on it, provided the list can
  // scroll; this keeps a scroll that passes over faders from altering them.
  const bool rested = (code == kRpFader || code == kRpPan || code == kRpTrim) && now - p->hover_since >= kRpWheelRest;
  const bool recent = now - p->wheel_scroll_at < kRpWheelHold;
  const bool in_list = code >= kRpList && code <= kRpClip;
  // Scrolling comes first over the list. It gives way to a fader or pan when the pointer has
  // rested there and no scroll happened just before, so one long scroll is not split into level
  // changes.
  if (in_list && overflowing && !(rested && !recent && (code == kRpFader || code == kRpPan))) {
    p->scroll_target = std::clamp(p->scroll_target - kRpRowPitch * amount, 0.0f, p->overflow);
    if (p->reduce_motion) p->scroll_shown = p->scroll_target;
    p->wheel_scroll_at = now;
    p->wheel_acc = 0;
    p->request = kCorvaRigPanelViewChanged;
    return;
  }
  if (code != kRpFader && code != kRpPan && code != kRpTrim) return;
  if (recent || (overflowing && !rested)) return;
  // Fractions are carried over: precise movements of 0.4, 0.4 and 0.4 give no step, no step, then
  // one step with 0.2 left.
  p->wheel_acc += amount;
  float steps = std::trunc(p->wheel_acc);
  p->wheel_acc -= steps;
  // A plain wheel notch smaller than one still makes a full step, so each notch has an effect.
  if (steps == 0 && !ev->precise) {
    steps = amount > 0 ? 1.0f : -1.0f;
    p->wheel_acc = 0;
  }
  if (steps == 0 || !rp_editable(p)) return;
  const bool fine = shift_held(p);
  if (code == kRpFader) {
    if (!strip_of(p, idx)) return;
    if (idx < kRpMaxRows) p->by_hand[idx] = 1;
    edit(p, kCorvaRigEditNudge, idx, 0, steps * (fine ? 0.1f : 0.5f));
  } else if (code == kRpTrim) {
    p->trim_by_hand = 1;
    edit(p, kCorvaRigEditTrimNudge, -1, 0, steps * (fine ? 0.1f : 0.5f));
  } else {
    const CorvaRigStrip* st = strip_of(p, idx);
    if (!st) return;
    const float cur = st->pan;
    // A step is 0.05, or 0.01 with shift.
    float next = std::clamp(cur + steps * (fine ? 0.01f : 0.05f), -1.0f, 1.0f);
    if ((cur < 0 && next > 0) || (cur > 0 && next < 0)) next = 0;  // stop at the centre
    // Repeated float steps can end a hair beside zero; this makes the centre exact.
    if (std::fabs(next) < 1e-4f) next = 0;
    if (idx < kRpMaxRows) p->by_hand[idx] = 1;
    edit(p, kCorvaRigEditPan, idx, 0, next);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Keys
// ---------------------------------------------------------------------------------------------

int key_group(int key) {
  // Relies on the codes of the digits following one another, on the main keys and on the keypad
  // alike. Zero as a result means the panel has no use for the key.
  if ((key >= CORVA_KEY_0 + 1 && key <= CORVA_KEY_0 + 4) || (key >= CORVA_KEY_KP_0 + 1 && key <= CORVA_KEY_KP_0 + 4))
    return kCorvaRigPanelKeyScenes;
  if (key == CORVA_KEY_UP || key == CORVA_KEY_DOWN) return kCorvaRigPanelKeyUpDown;
  if (key == CORVA_KEY_LEFT || key == CORVA_KEY_RIGHT) return kCorvaRigPanelKeyLeftRight;
  if (key == CORVA_KEY_RETURN || key == CORVA_KEY_ENTER) return kCorvaRigPanelKeyEnter;
  if (key == CORVA_KEY_ESCAPE) return kCorvaRigPanelKeyEsc;
  return 0;
}

bool on_key(CorvaRigPanel* p, const CorvaEvent* ev) {
  // Combinations with control, option or command are left to others; shift is the one modifier the
  // panel uses.
  if (ev->mods & (CORVA_MOD_CONTROL | CORVA_MOD_OPTION | CORVA_MOD_COMMAND)) return false;
  const int group = key_group(ev->key);
  // The frame says which groups the panel may take. Releases in such a group are consumed without
  // effect, so nobody else sees half a key press.
  if (!group || !(p->keys & group)) return false;
  if (ev->type != CORVA_EV_KEY_DOWN) return true;
  const bool ed = rp_editable(p);
  const bool shift = (ev->mods & CORVA_MOD_SHIFT) != 0;
  switch (group) {
    case kCorvaRigPanelKeyScenes: {
      // Tells keypad from main digits by order, which needs the keypad codes to be the higher
      // ones.
      const int n = ev->key >= CORVA_KEY_KP_0 ? ev->key - CORVA_KEY_KP_0 : ev->key - CORVA_KEY_0;
      // A held digit does not select or copy again, whereas the arrow keys below do repeat.
      if (ed && !ev->repeat) pick_scene(p, n - 1, shift);
      p->swallow_text = 1;  // the digit's text must not reach a text field too
      break;
    }
    case kCorvaRigPanelKeyUpDown: select_step(p, ev->key == CORVA_KEY_UP ? -1 : 1); break;
    case kCorvaRigPanelKeyLeftRight: {
      // With nothing picked, the first visible row is picked and changed by the same key press.
      if (p->picked < 0) p->picked = first_candidate(p);
      if (ed && p->picked >= 0) {
        // On the keys shift gives the larger step, 3 instead of 0.5; with the wheel and in drags
        // it gives the finer one.
        const float step = shift ? 3.0f : 0.5f;
        edit(p, kCorvaRigEditNudge, p->picked, 0, ev->key == CORVA_KEY_LEFT ? -step : step);
      }
      break;
    }
    case kCorvaRigPanelKeyEnter:
      if (ev->repeat) break;
      if (p->picked < 0) p->picked = first_candidate(p);
      if (ed && p->picked >= 0) toggle_mute(p, p->picked);
      break;
    case kCorvaRigPanelKeyEsc:
      if (!ev->repeat) p->request = kCorvaRigPanelClose;
      break;
    default: break;
  }
  return true;
}

// A negative choice means that nothing was chosen. Choice 0 sends an empty name for automatic, and
// k sends name k - 1. When pick returns false, the time is noted and the status line reports the
// refusal for a while.
void menu_choice(CorvaRigPanel* p, int choice) {
  if (choice < 0) return;
  const CorvaRigPanelOutput& o = p->output;
  if (!o.pick) return;
  const char* name;
  if (choice == 0) {
    name = "";
  } else if (choice - 1 < p->out_count) {
    name = p->out_names[choice - 1];
  } else {
    return;
  }
  if (!o.pick(o.user, name)) p->refused_at = p->now;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------

bool corva_rig_panel_event(CorvaRigPanel* p, const CorvaEvent* ev, const CorvaRigPanelFrame* frame) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || !ev || !frame) return false;
  // Noted even for a hidden panel, so that shift is right for whatever event comes first after
  // opening.
  p->mods = ev->mods;
  if (!p->visible || !p->open) return false;
  p->reduce_motion = frame->reduce_motion;
  // Events can arrive between frames, so the geometry is computed again from the frame passed in.
  // Row positions still come from the last update.
  rp_geometry(p, frame);
  p->list.h = p->list_h;
  const float sx = (ev->x - p->px) / p->scale, sy = (ev->y - p->py) / p->scale;  // surface points
  const float x = sx - (p->fx + p->slide_x), y = sy - (p->fy + p->slide_y);
  const int type = ev->type;
  // The menu lies on top and sees events first. Its choice is taken even if it did not claim the
  // event, so none is left over for later.
  if (corva_menu_is_visible(&p->menu, p->now)) {
    const bool taken = corva_menu_event(&p->menu, ev, sx, sy, p->now);
    const int choice = corva_menu_take(&p->menu);
    menu_choice(p, choice);
    if (taken || choice >= 0) return true;
  }
  // Plain movements and the events from text to blur do not need fresh data, so they skip the
  // refresh; presses, wheel, keys and drags do need it. The range test depends on the order of the
  // event types.
  if (!((type == CORVA_EV_MOVE && p->drag_mode == kRpDragNone) || (type >= CORVA_EV_TEXT && type <= CORVA_EV_BLUR)))
    rp_refresh(p);
  switch (type) {
    case CORVA_EV_MOVE: {
      float off = 0;
      if (p->bar.dragging && corva_scrollbar_motion(&p->bar, &off, x, y)) {
        // While the bar is dragged both values are set, so the list stays under the pointer
        // instead of trailing it.
        p->scroll_target = p->scroll_shown = std::clamp(off, 0.0f, p->overflow);
        p->request = kCorvaRigPanelViewChanged;
        return true;
      }
      pointer_at(p, x, y);
      corva_scrollbar_motion(&p->bar, nullptr, x, y);
      if (p->drag_mode != kRpDragNone) drag_move(p, x, y);
      // A drag goes on outside the panel and claims movements until the button is released.
      return p->over || p->drag_mode != kRpDragNone;
    }
    case CORVA_EV_DOWN: {
      pointer_at(p, x, y);
      if (!p->over) return false;
      float off = 0;
      // The bar is asked before the rows, since it lies along the right edge of the list they
      // share.
      if (ev->button == 1 && corva_scrollbar_press(&p->bar, &off, x, y)) {
        p->scroll_target = p->scroll_shown = std::clamp(off, 0.0f, p->overflow);
        p->request = kCorvaRigPanelViewChanged;
        return true;
      }
      on_press(p, ev, p->hover_code, p->hover_index);
      return true;
    }
    case CORVA_EV_UP:
      if (corva_scrollbar_release(&p->bar)) return true;
      if (p->drag_mode == kRpDragNone || ev->button != 1) return p->over;
      p->drag_mode = kRpDragNone;
      p->drag_input = -1;
      // During the drag the pointer may have moved on to another part, so the hover is settled
      // again.
      pointer_at(p, x, y);
      return true;
    case CORVA_EV_SCROLL:
      pointer_at(p, x, y);
      if (!p->over) return false;
      on_wheel(p, ev);
      return true;
    case CORVA_EV_KEY_DOWN:
    case CORVA_EV_KEY_UP:
      // A mark left by a digit that produced no text must not swallow the text of the next key.
      if (type == CORVA_EV_KEY_DOWN) p->swallow_text = 0;
      return on_key(p, ev);
    case CORVA_EV_TEXT:
      if (!p->swallow_text) return false;
      p->swallow_text = 0;
      return true;
    case CORVA_EV_LEAVE:
      // A drag outlives the pointer's leaving; without one the hover is cleared so nothing stays
      // lit.
      if (p->drag_mode == kRpDragNone) {
        p->over = 0;
        p->hover_code = 0;
        p->hover_index = -1;
      }
      return false;
    case CORVA_EV_BLUR:
      // The release may not reach a window without focus, so the drag ends here; what it has
      // changed so far stays.
      p->drag_mode = kRpDragNone;
      p->drag_input = -1;
      return false;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts
// ---------------------------------------------------------------------------------------------

void rp_upper(char* out, size_t capacity, const char* text) {
  corva_text_cut(out, capacity, text ? text : "");
  // Changes ASCII letters only; the bytes of longer UTF-8 characters are left as they are, so the
  // text stays valid.
  for (char* c = out; *c; c++)
    if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
}

void rp_fmt_db(float gain, char* out, size_t capacity) {
  const float db = gain > 0 ? corva_rig_gain_to_db(gain) : -INFINITY;
  // Zero, negative and NaN gains read as OFF, as does anything at or below -200 dB.
  if (!(gain > 0) || !(db > -200.0f)) {
    corva_text_copy(out, capacity, "OFF");
    return;
  }
  // Rounded before the sign is chosen, so -0.04 reads "0.0 DB" and not as a negative zero.
  const double tenth = std::round((double)db * 10.0) / 10.0;
  if (tenth == 0) {
    corva_text_copy(out, capacity, "0.0 DB");
  } else if (tenth < 0) {
    corva_text_printf(out, capacity, "\u2212%.1f DB", -tenth);
  } else {
    corva_text_printf(out, capacity, "+%.1f DB", tenth);
  }
}

void rp_fallback_inputs(const char* api, int inputs, char* out, size_t capacity) {
  CorvaRigTargets t;
  corva_rig_fresh_targets(api ? api : "", inputs, &t);
  // Looks for the inputs with a target on either side and names them counting from 1: the first
  // two give "1-2", the third alone gives "3". With none at all, the text is "1-2".
  int first = -1, last = -1, n = 0;
  for (int i = 0; i < t.count && i < kCorvaRigMixInputs; i++) {
    if (t.left[i] == 0 && t.right[i] == 0) continue;
    if (first < 0) first = i;
    last = i;
    n++;
  }
  if (n == 0) {
    corva_text_copy(out, capacity, "1-2");
  } else if (n == 1) {
    corva_text_printf(out, capacity, "%d", first + 1);
  } else if (last - first + 1 == n) {
    corva_text_printf(out, capacity, "%d-%d", first + 1, last + 1);
  } else {
    corva_text_printf(out, capacity, "%d", n);
  }
}

void rp_rate_text(double rate, char* out, size_t capacity) {
  const double k = rate / 1000.0;
  // 48000 gives "48 KHZ" and 44100 gives "44.1 KHZ"; the tolerance hides small errors in a
  // measured rate.
  if (std::fabs(k - std::round(k)) < 0.01) {
    corva_text_printf(out, capacity, "%d KHZ", (int)std::lround(k));
  } else {
    corva_text_printf(out, capacity, "%.1f KHZ", k);
  }
}

void rp_pan_text(float pan, bool pair, char* out, size_t capacity) {
  const char* word = pair ? "BAL" : "PAN";
  // Rounded to whole percent first, so -0.25 reads "PAN L 25" and 0.004 reads as centre.
  const int amount = (int)std::lround(std::fabs((double)pan) * 100.0);
  if (amount == 0) {
    corva_text_printf(out, capacity, "%s C", word);
  } else {
    corva_text_printf(out, capacity, "%s %c %d", word, pan < 0 ? 'L' : 'R', amount);
  }
}

void rp_info_text(const CorvaRigStatus* s, char* out, size_t capacity) {
  CorvaTextOut o;
  corva_text_out_init(&o, out, capacity);
  // Both counts are shown when fewer inputs are open than the device has, as in "2/8 IN".
  if (s->inputs < s->channels) {
    corva_text_putf(&o, "%d/%d IN", s->inputs, s->channels);
  } else {
    corva_text_putf(&o, "%d IN", s->inputs);
  }
  if (s->rate > 0) {
    char rate[32];
    rp_rate_text(s->rate, rate, sizeof rate);
    corva_text_putf(&o, " \u00B7 %s", rate);
  }
  if (s->api[0]) {
    char api[24];
    rp_upper(api, sizeof api, s->api);
    corva_text_putf(&o, " \u00B7 %s", strcmp(api, "WDMKS") == 0 ? "WDM-KS" : api);
  }
}

// Text for one row: its number or pair and name, then the value of the part pointed at. A pair on
// inputs 2 and 3 is numbered "3-4" and takes its name from the left one.
void rp_row_text(CorvaRigPanel* p, int input, int part, char* out, size_t capacity) {
  if (input < 0 || input >= kRpMaxRows) {
    if (capacity) out[0] = '\0';
    return;
  }
  const int place = row_place(p, input);
  const bool pair = place >= 0 && p->rows[place].linked;
  char name[128];
  rp_upper(name, sizeof name, rp_channel_name(p, input));
  char head[200];
  if (pair) {
    if (name[0]) corva_text_printf(head, sizeof head, "%d-%d \u00B7 %s", input + 1, input + 2, name);
    else corva_text_printf(head, sizeof head, "%d-%d", input + 1, input + 2);
  } else {
    if (name[0]) corva_text_printf(head, sizeof head, "%d \u00B7 %s", input + 1, name);
    else corva_text_printf(head, sizeof head, "%d", input + 1);
  }
  const CorvaRigStrip* st = strip_of(p, input);
  char value[48] = "";
  // A pair has one lamp, so a mark on either half counts. The meter count is tested for each half,
  // as meters may cover fewer inputs than there are rows.
  const auto latch = [&](const uint8_t* arr) {
    const bool a = input < p->meters.count && arr[input];
    const bool b = pair && input + 1 < p->meters.count && arr[input + 1];
    return a || b;
  };
  // Off the pan, clipping is named before bad samples, and without either the clip part shows the
  // level or mute like the rest of the row.
  if (part == kRpPan) {
    if (st) rp_pan_text(st->pan, pair, value, sizeof value);
  } else if (part == kRpClip && latch(p->meters.clip)) {
    corva_text_copy(value, sizeof value, "CLIPPED");
  } else if (part == kRpClip && latch(p->meters.bad)) {
    corva_text_copy(value, sizeof value, "BAD SAMPLES");
  } else if (st) {
    if (st->muted) corva_text_copy(value, sizeof value, "MUTED");
    else rp_fmt_db(st->gain, value, sizeof value);
  }
  if (value[0]) corva_text_printf(out, capacity, "%s \u00B7 %s", head, value);
  else corva_text_copy(out, capacity, head);
}

// One line for many messages: the first that applies wins. A refused output comes first, then a
// change made elsewhere, then the control in hand or under the pointer, and last the lasting
// conditions. With none, the text stays empty.
void rp_status_text(CorvaRigPanel* p, double now, char* out, size_t capacity, int* color, bool* saving_mark) {
  const CorvaRigStatus& s = p->status;
  int col = 3;
  out[0] = '\0';
  const bool fader_drag = p->drag_mode == kRpDragGain || p->drag_mode == kRpDragPan || p->drag_mode == kRpDragTrim;
  const int hc = p->hover_code;
  char tmp[200];
  if (now - p->refused_at < kRpRefusedShown) {
    corva_text_copy(out, capacity, "OUTPUT REFUSED - KEPT OLD");
    col = 10;
  } else if (s.changed_by[0] && now - s.changed_at < kRpChangedShown && now >= s.changed_at && !fader_drag) {
    rp_upper(tmp, sizeof tmp, s.changed_by);
    corva_text_printf(out, capacity, "\u2727 CHANGED IN %s", tmp);
  } else if (p->drag_mode == kRpDragGain || p->drag_mode == kRpDragPan || (hc >= kRpRowHit && hc <= kRpClip)) {
    const bool dragging = p->drag_mode == kRpDragGain || p->drag_mode == kRpDragPan;
    // A drag reports the input it began on, even when the pointer has wandered over another row.
    const int input = dragging ? p->drag_input : p->hover_index;
    const int part = dragging ? (p->drag_mode == kRpDragPan ? kRpPan : kRpFader) : hc;
    rp_row_text(p, input, part, out, capacity);
  } else if (p->drag_mode == kRpDragTrim || (hc >= kRpBus && hc <= kRpBusClip)) {
    const CorvaRigScene* sc = rp_view_scene(p);
    rp_fmt_db(sc ? sc->masterGain : 1.0f, tmp, sizeof tmp);
    corva_text_printf(out, capacity, "BUS \u00B7 %s%s", tmp, p->meters.bus_clip ? " \u00B7 OVER" : "");
  } else if (hc == kRpTitle && !p->wide && s.name[0]) {
    corva_text_copy(out, capacity, s.name);
  } else if (s.state == kCorvaRigReadOnly) {
    corva_text_copy(out, capacity, "\u25A0 READ ONLY - MADE BY A NEWER APP");
  } else if (s.save_failed) {
    s.save_error[0] ? rp_upper(tmp, sizeof tmp, s.save_error) : (void)corva_text_copy(tmp, sizeof tmp, "RETRYING");
    corva_text_printf(out, capacity, "\u2717 COULDN'T SAVE - %s", tmp);
    col = 10;
  } else if (s.fresh) {
    corva_text_copy(out, capacity, "CAN'T READ THE RIG FILE - CHANGES STAY IN THIS SESSION");
    col = 10;
  } else if (s.state == kCorvaRigUnbound) {
    corva_text_copy(out, capacity, "\u25CC NO INTERFACE");
    col = 4;
  } else if (s.state == kCorvaRigLoading) {
    if (s.no_rig) {
      rp_fallback_inputs(s.api, s.inputs, tmp, sizeof tmp);
      corva_text_printf(out, capacity, "\u25CC LOADING RIG - PLAYING %s MEANWHILE", tmp);
    } else if (s.busy) {
      corva_text_copy(out, capacity, "\u25CC LOADING RIG\u2026");
      col = 4;
    }
  } else if (s.all_muted && s.inputs > 0) {
    corva_text_copy(out, capacity, "ALL INPUTS MUTED - NOTHING WILL RECORD");
    col = 9;
  } else if (s.mismatch) {
    corva_text_copy(out, capacity, "RIG DOESN'T MATCH THE STREAM");
    col = 10;
  } else if (s.inputs < s.channels) {
    corva_text_printf(out, capacity, "ONLY %d OF %d INPUTS OPENED", s.inputs, s.channels);
    col = 10;
  } else if (rp_editable(p) && s.busy) {
    corva_text_copy(out, capacity, "\u2726 SAVING\u2026");
  }
  if (color) *color = col;
  if (saving_mark) {
    // The separate mark is for a save that runs while another message holds the line; with the
    // saving text itself or an empty line it stays off.
    const bool saving_text = strcmp(out, "\u2726 SAVING\u2026") == 0;
    *saving_mark = s.busy && s.state == kCorvaRigEditable && out[0] && !saving_text;
  }
}
