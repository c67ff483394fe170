// corva_fxrack_editor: the rack editor. Immediate mode: every frame lays out the header, the tuner
// strip and one row per present node in the rack's order (or the plug-in picker), draws them with
// the kit and stores the hit rectangles in the rack record; events are tested against the
// rectangles of the last frame and become edits of the rack, saved to its rack file when each edit
// ends. Main thread only; text buffers live on the stack and a steady frame allocates nothing. Owns
// nothing but the picker's list, which the rack frees at shutdown.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_draw.h"
#include "corva_event.h"
#include "corva_fxrack.h"
#include "corva_fxrack_params.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_thread.h"
#include "corva_ui.h"
#include "corva_vocal.h"
#include "corva_voice.h"
#include "corva_vst.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Layout constants and drags
// [SECTION] Text
// [SECTION] Draw helpers
// [SECTION] EQ geometry
// [SECTION] Rows
// [SECTION] Frame
// [SECTION] Edits
// [SECTION] Events

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout constants and drags
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float kHeaderY = 10;      // header text below the editor's top
constexpr float kContentY = 28;     // tuner strip
// The tuner strip is 42 high from y 28, so it ends at 70 and the list starts 4 points below it.
constexpr float kViewY = 74;        // row list
constexpr float kRowGap = 4;
constexpr float kGripW = 14;
constexpr float kEdgeScroll = 32;   // drag auto-scroll zone and its top speed factor
// Speed grows with the pointer's depth in the edge zone, which is capped at kEdgeScroll: 32 * 16
// gives at most 512 points a second.
constexpr float kEdgeSpeed = 16;
constexpr float kWheelRow = 24;     // points the row list scrolls per wheel step
constexpr float kPickRowH = 16;
// Pointer position that lies in no rectangle, so hover tests fail for rows that must not react.
constexpr float kFarAway = -1e9f;
// Where the two shelf handles sit on the graph. Their x is fixed; dragging them changes only the
// gain.
constexpr float kEqLowShelfHz = 120, kEqHighShelfHz = 6000;

// Every control's range, default and wheel step is its row in the rack's parameter table.
constexpr const CorvaRackParam& kHeat = corva_rack_param(CORVA_RACK_HEAT);
constexpr const CorvaRackParam& kTone = corva_rack_param(CORVA_RACK_TONE);
constexpr const CorvaRackParam& kGateDb = corva_rack_param(CORVA_RACK_GATE_DB);
constexpr const CorvaRackParam& kFocus = corva_rack_param(CORVA_RACK_VOCAL_FOCUS);
constexpr const CorvaRackParam& kSeed = corva_rack_param(CORVA_RACK_VOCAL_SEED);
constexpr const CorvaRackParam& kSweep = corva_rack_param(CORVA_RACK_SWEEP);
constexpr const CorvaRackParam& kLimitDb = corva_rack_param(CORVA_RACK_LIMIT_DB);
constexpr const CorvaRackParam& kLowCut = corva_rack_param(CORVA_RACK_EQ_LC);
constexpr const CorvaRackParam& kHighCut = corva_rack_param(CORVA_RACK_EQ_HC);
// The graph's gain scale is the bands' common range.
constexpr const CorvaRackParam& kEqGain = corva_rack_param(CORVA_RACK_EQ_MID);
// eq_y and eq_drag_to use this one scale for all three bands and put 0 dB on the graph's middle
// line. A band with another range would be drawn at the wrong height, and a drag would stop at the
// wrong gain.
static_assert(corva_rack_param(CORVA_RACK_EQ_LOW).max == kEqGain.max &&
                  corva_rack_param(CORVA_RACK_EQ_HIGH).max == kEqGain.max && kEqGain.min == -kEqGain.max,
              "the three bands share one symmetric gain scale");

// Row heights; polish and gate rows exist only with a voice processor.
constexpr int kRowH[kCorvaFxNodes] = {54, 168, 26, 26, 26, 26, 50, 30, 84};

// Values of CorvaFxRack::drag_control. The EQ values must stay consecutive: code adds the handle
// number to kDragEq0 and subtracts it again, so 6 is kEqLow.
enum : int32_t {
  kDragNone = 0,
  kDragHeat = 1,
  kDragTone = 2,
  kDragSweep = 3,
  kDragEq0 = 4,  // 4..8: EQ handle 0..4
  kDragGate = 32,
  kDragFocus = 33,
};
// Handle numbers. The two cuts and the three bands each form an unbroken run, which the loops in
// eq_pick and draw_eq walk from first to last.
constexpr int kEqLowCut = 0, kEqHighCut = 1, kEqLow = 2, kEqMid = 3, kEqHigh = 4, kEqHandles = 5;

// ---------------------------------------------------------------------------------------------
// [SECTION] Text
// ---------------------------------------------------------------------------------------------

// Copies at most max(n, 1) bytes of text, never more than 39, upper-cased.
void upname(char* buf, const char* text, int n) {
  // With the terminator the result can take 40 bytes, so buf must hold at least that many. A null
  // text gives an empty string.
  int cap = n < 1 ? 1 : n;
  if (cap > 39) cap = 39;
  int i = 0;
  if (text)
    for (; i < cap && text[i]; i++) {
      const char c = text[i];
      buf[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
  buf[i] = 0;
}

// buf must hold 12 bytes. Whole kHz from 10000 up, one decimal from 1000, whole Hz below: 12500
// reads "13K", 2500 reads "2.5K", 120 reads "120". A value just under a limit keeps its own form,
// so 9999 reads "10.0K".
void hz_word(char* buf, float hz) {
  if (hz >= 10000)
    snprintf(buf, 12, "%dK", (int)(hz / 1000 + 0.5f));
  else if (hz >= 1000)
    snprintf(buf, 12, "%.1fK", hz / 1000);
  else
    snprintf(buf, 12, "%d", (int)(hz + 0.5f));
}

const char* host_name(const CorvaFxRack* rack) {
  return (rack->host && rack->host->name && rack->host->name[0]) ? rack->host->name : "FX";
}

// Holds one message: a text posted before the last one was taken replaces it. Longer texts are cut
// to the buffer.
void post(CorvaFxRack* rack, const char* text) {
  snprintf(rack->message, sizeof rack->message, "%s", text);
  rack->message_pending = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Draw helpers
// ---------------------------------------------------------------------------------------------

struct Rgba {
  // An array held by value, so a blended colour can be returned from a function. The conversion
  // lets it go straight to the draw calls, which take a pointer; that pointer lives no longer than
  // the Rgba itself.
  float c[4];
  operator const float*() const { return c; }
};

const float* tc(int i) { return corva_theme()->c[i]; }

// Blends all four channels, alpha included: t = 0 gives a, t = 1 gives b.
Rgba mix(const float* a, const float* b, float t) {
  Rgba r;
  for (int i = 0; i < 4; i++) r.c[i] = a[i] + (b[i] - a[i]) * t;
  return r;
}

// Copies a theme colour into an Rgba. That gives both arms of a conditional the same type, and
// lets a caller change the alpha without writing to the theme.
Rgba solid(const float* a) { return mix(a, a, 0); }

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void set4(float* r, float x, float y, float w, float h) {
  r[0] = x;
  r[1] = y;
  r[2] = w;
  r[3] = h;
}
// Right and bottom edges are excluded, so a point on the border of two touching rectangles hits
// only one. A rectangle without width or height contains nothing, which is how a control not laid
// out in the last frame is kept from answering.
bool inside(const float* r, float px, float py) {
  return r[2] > 0 && r[3] > 0 && px >= r[0] && py >= r[1] && px < r[0] + r[2] && py < r[1] + r[3];
}

// One frame's drawing context: the editor rectangle, the row content columns and the pointer the
// rows see (far away while it lies outside the row view).
struct Ctx {
  CorvaDraw* d;
  CorvaFxRack* rack;
  float x, y, w, h;
  // Left edge, width and right edge of the row content, with cx + cw = cr. For an editor 300 wide
  // at x = 0 they are 24, 264 and 288.
  float cx, cw, cr;
  float px, py;
  float dt;
};

void fill(const Ctx& c, float x, float y, float w, float h, const float* col) {
  // Empty and negative sizes are dropped here, so callers pass computed widths unchecked, such as
  // a slider's fill line when the handle is at the left end.
  if (w > 0 && h > 0) corva_fill_rect(c.d, x, y, w, h, col);
}
void text(const Ctx& c, const char* s, int align, float x, float y, const float* col) {
  // Callers pass align 0 with a left edge as x, 1 with a middle and 2 with a right edge. The
  // layout counts 6 points for each character when it works out how much text fits.
  corva_pixtext(c.d, s, align, x, y, 1, col);
}
// Hover zones are in the frame's pixels; the editor works in points.
void zone(const Ctx& c, int kind, float x, float y, float w, float h) { corva_ui_zone(c.d, kind, x, y, w, h); }

// Tests the context's pointer, not the rack's, so a row reacts only to the pointer it is meant to
// see.
bool hover(const Ctx& c, const float* r) { return inside(r, c.px, c.py); }

// A check box at (CX, by): on is a full square in the accent; off a framed square.
void check_box(const Ctx& c, float by, bool on, bool hovered, const float* on_col = nullptr) {
  if (on) {
    fill(c, c.cx, by, 10, 10, on_col ? on_col : tc(2));
    return;
  }
  // The frame comes from two fills: a square of 10 with one of 8 in the row's colour on top, which
  // leaves a border one point wide.
  fill(c, c.cx, by, 10, 10, hovered ? tc(7) : tc(6));
  fill(c, c.cx + 1, by + 1, 8, 8, tc(1));
}

// A slider's track, its centre tick and line (centred sliders) or its fill line, and the handle.
// `hx` is the handle's x; records the hit rectangle and registers its hover zone.
void slider(const Ctx& c, float ty, float hx, bool centred, const float* accent, bool dragging, float* hit) {
  // The rectangle is larger than the track: 2 points more at either side and 6 above and below its
  // 12. The drag code turns pointer x into a value from this same rectangle, so a change of the
  // padding here also changes fraction's mapping and the constants in gate_from_x.
  set4(hit, c.cx - 2, ty - 6, c.cw + 4, 24);
  const bool hot = dragging || hover(c, hit);
  // The blended colour is a temporary that lives until the end of this statement, so its pointer
  // may be used in this call but not stored.
  fill(c, c.cx, ty, c.cw, 12, hot ? (const float*)mix(tc(0), tc(1), 0.5f) : tc(0));
  const Rgba line = mix(tc(1), accent, 0.6f);
  if (centred) {
    // A centred slider draws its line from the middle to the handle, whichever side that is on. At
    // the centre the length is 0 and fill draws nothing.
    const float mid = c.cx + std::floor(c.cw / 2);
    fill(c, mid, ty + 2, 1, 8, tc(6));
    const float a = hx < mid ? hx : mid, b = hx < mid ? mid : hx;
    fill(c, a, ty + 6, b - a, 1, line);
  } else {
    fill(c, c.cx, ty + 6, hx - c.cx, 1, line);
  }
  if (hot)
    fill(c, hx, ty - 2, 2, 16, tc(8));
  else
    fill(c, hx, ty, 2, 12, accent);
  zone(c, CORVA_HOVER_SLIDE_H, hit[0], hit[1], hit[2], hit[3]);
}
// A slider's handle for a value on its row's range.
float slider_x(const Ctx& c, const CorvaRackParam& p, float v) {
  // The handle is 2 points wide, so its travel is cw - 2 and at full value it still ends at the
  // track's right edge.
  return c.cx + std::floor(corva_rack_unit(p, v) * (c.cw - 2));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] EQ geometry
// ---------------------------------------------------------------------------------------------

float eq_x(const float* g, float hz) {
  // The axis is logarithmic over three decades, 20 Hz to 20 kHz: 200 Hz sits a third of the way
  // across, 2000 Hz two thirds. Frequencies outside the range stay at the ends, and the width is
  // held to at least 1.
  const float gw1 = g[2] - 1 > 1 ? g[2] - 1 : 1;
  const float f = hz > 20 ? hz : 20;
  const float t = std::log10(f / 20) / 3;
  return g[0] + std::floor((t < 1 ? t : 1) * gw1);
}
float eq_y(const float* g, float db) {
  // The scale stops 3 points short of the top and bottom edges. In a graph 44 high, 0 dB is at 22,
  // full boost at 22 - 19 = 3 and full cut at 41.
  return g[1] + std::floor(g[3] / 2) -
         std::floor(clampf(db, kEqGain.min, kEqGain.max) / kEqGain.max * (g[3] / 2 - 3) + 0.5f);
}
float eq_hz_at(const float* g, float x) {
  const float gw1 = g[2] - 1 > 1 ? g[2] - 1 : 1;
  // The inverse of eq_x apart from its rounding to whole points. A pointer outside the graph gives
  // 20 Hz or 20 kHz.
  return 20 * std::pow(10.0f, 3 * clamp01((x - g[0]) / gw1));
}

void eq_handle_xy(const CorvaFxRack* rack, int handle, float* hx, float* hy) {
  // Positions come from the graph rectangle stored in the rack, so draw_eq has to set it before it
  // asks for a handle.
  const float* g = rack->hit_eq_graph;
  const CorvaEq& eq = rack->eq;
  switch (handle) {
    // A cut at 0 is off and is parked near its own edge of the graph. Both parking places lie
    // inside the strips that eq_drag_to reads as off, so pressing a parked handle on its line does
    // not switch the cut on.
    case kEqLowCut:
      *hx = eq.low_cut_hz > 0 ? eq_x(g, eq.low_cut_hz) : g[0] + 2;
      *hy = g[1];
      break;
    case kEqHighCut:
      *hx = eq.high_cut_hz > 0 ? eq_x(g, eq.high_cut_hz) : g[0] + g[2] - 3;
      *hy = g[1];
      break;
    case kEqLow:
      *hx = eq_x(g, kEqLowShelfHz);
      *hy = eq_y(g, eq.low_db);
      break;
    case kEqMid:
      *hx = eq_x(g, eq.mid_hz);
      *hy = eq_y(g, eq.mid_db);
      break;
    default:
      *hx = eq_x(g, kEqHighShelfHz);
      *hy = eq_y(g, eq.high_db);
      break;
  }
}

// Picks the EQ handle for a point: a band close to it first, otherwise one of the cuts. Only a
// point outside the graph gives -1, so a press or wheel step on the graph always has a handle to
// act on. Drawing, press and wheel share this function, so the handle lit under the pointer is the
// one that gets edited.
int eq_pick(const CorvaFxRack* rack, float x, float y) {
  if (!inside(rack->hit_eq_graph, x, y)) return -1;
  int best = -1;
  // Squared distance: a band has to be less than 9 points away. When two are equally near, the
  // lower number wins because the test is strict.
  float best_d = 81;
  for (int h = kEqLow; h <= kEqHigh; h++) {
    float hx, hy;
    eq_handle_xy(rack, h, &hx, &hy);
    const float d = (hx - x) * (hx - x) + (hy - y) * (hy - y);
    if (d < best_d) {
      best_d = d;
      best = h;
    }
  }
  if (best >= 0) return best;
  float lx, hx, dummy;
  eq_handle_xy(rack, kEqLowCut, &lx, &dummy);
  eq_handle_xy(rack, kEqHighCut, &hx, &dummy);
  // With no band near, the cut closer in x takes the point and y does not matter. An equal
  // distance goes to the low cut.
  return std::fabs(x - lx) <= std::fabs(x - hx) ? kEqLowCut : kEqHighCut;
}

void eq_drag_to(CorvaFxRack* rack, int handle, float x, float y) {
  const float* g = rack->hit_eq_graph;
  CorvaEq& eq = rack->eq;
  // The inverse of eq_y's scale. In a graph 44 high, a pointer 9.5 points above the middle gives
  // half of the top gain, because 19 points stand for all of it. Beyond the graph the gain stays
  // at its limit.
  const float gain = clampf((y - (g[1] + std::floor(g[3] / 2))) / std::fmax(1.0f, g[3] / 2 - 3) * -kEqGain.max,
                            kEqGain.min, kEqGain.max);
  switch (handle) {
    // Within 6 points of the left edge the cut is switched off by storing 0; further in it follows
    // the pointer. The high cut does the same at the right edge.
    case kEqLowCut: eq.low_cut_hz = x <= g[0] + 6 ? 0 : eq_hz_at(g, x); break;
    case kEqHighCut: eq.high_cut_hz = x >= g[0] + g[2] - 7 ? 0 : eq_hz_at(g, x); break;
    case kEqLow: eq.low_db = gain; break;
    case kEqMid:
      eq.mid_db = gain;
      eq.mid_hz = eq_hz_at(g, x);
      break;
    case kEqHigh: eq.high_db = gain; break;
    default: break;
  }
  // eq_hz_at returns anything from 20 Hz to 20 kHz whatever the handle's own range is, so the
  // clamp follows each drag step.
  corva_eq_clamp(&eq);
}

void eq_wheel(CorvaFxRack* rack, int handle, int steps) {
  CorvaEq& eq = rack->eq;
  // An off cut comes on at the end of its range nearest to off: the low cut turned up starts at
  // its lowest, the high cut turned down at its highest.
  switch (handle) {
    case kEqLowCut:
      // The value 0 means off and is no point to step from. The first wheel event therefore only
      // switches the cut on: three steps up from off land on kLowCut.min, not three steps above
      // it. Steps in the other direction leave it off.
      if (eq.low_cut_hz > 0)
        eq.low_cut_hz = corva_rack_step(kLowCut, eq.low_cut_hz, steps);
      else if (steps > 0)
        eq.low_cut_hz = kLowCut.min;
      break;
    case kEqHighCut:
      if (eq.high_cut_hz > 0)
        eq.high_cut_hz = corva_rack_step(kHighCut, eq.high_cut_hz, steps);
      else if (steps < 0)
        eq.high_cut_hz = kHighCut.max;
      break;
    case kEqLow: eq.low_db = corva_rack_step(corva_rack_param(CORVA_RACK_EQ_LOW), eq.low_db, steps); break;
    case kEqMid: eq.mid_db = corva_rack_step(corva_rack_param(CORVA_RACK_EQ_MID), eq.mid_db, steps); break;
    case kEqHigh: eq.high_db = corva_rack_step(corva_rack_param(CORVA_RACK_EQ_HIGH), eq.high_db, steps); break;
    default: break;
  }
  corva_eq_clamp(&eq);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows
// ---------------------------------------------------------------------------------------------

void draw_gate(const Ctx& c, float ry) {
  // Needs r->voice. corva_fxrack_node_h gives this row no height without a voice, so the frame
  // never draws it then.
  CorvaFxRack* r = c.rack;
  const CorvaVoice* v = r->voice;
  // Relaxed loads are enough here and in the other rows: each reading is shown by itself, and no
  // other data depends on its order.
  const bool on = v->gate_on.load(std::memory_order_relaxed) != 0;
  const bool open = v->gate_gain.load(std::memory_order_relaxed) > 0.5f;
  set4(r->hit_gate, c.cx, ry + 6, 70, 18);
  set4(r->hit_gate_readout, c.cr - 52, ry + 6, 52, 18);
  const bool hov = hover(c, r->hit_gate), hov_ro = hover(c, r->hit_gate_readout);
  // The square stays full while the gate is on but takes the accent only while the gate is open,
  // so an enabled gate that is shut looks muted rather than empty.
  check_box(c, ry + 10, on, hov, open ? tc(2) : tc(6));
  text(c, "GATE", 0, c.cx + 18, ry + 11, (on || hov) ? tc(7) : tc(6));
  text(c, on ? (open ? "OPEN" : "SHUT") : " OFF", 0, c.cx + 76, ry + 11, (on && open) ? tc(8) : tc(6));
  char buf[24];
  snprintf(buf, sizeof buf, "%.0f DB", r->gate_db);
  text(c, buf, 2, c.cr, ry + 11, (on || hov_ro) ? tc(7) : tc(6));
  zone(c, CORVA_HOVER_CLICK, c.cx, ry + 6, 70, 18);
  zone(c, CORVA_HOVER_CLICK, c.cr - 52, ry + 6, 52, 18);
  const float hx = slider_x(c, kGateDb, r->gate_db);
  const float* accent = on ? tc(2) : tc(6);
  slider(c, ry + 32, hx, false, accent, r->drag_control == kDragGate, r->hit_gate_slider);
  // The input level uses the threshold's own scale and track. The bar passing the handle therefore
  // means the level is over the threshold, and the colour changes at that point. The bar is drawn
  // after the slider so that it lies on top of the track.
  const float level = v->gate_in_db.load(std::memory_order_relaxed);
  const float bar = std::floor(corva_rack_unit(kGateDb, level) * (c.cw - 2));
  const bool past = c.cx + bar > hx;
  const Rgba below = mix(tc(1), accent, 0.5f), over = on ? solid(tc(8)) : mix(tc(1), tc(6), 0.8f);
  fill(c, c.cx, ry + 35, bar, 6, past ? over : below);
}

// The three meters under either polish chain.
void draw_meters(const Ctx& c, float ry, const char* first, const char* first_value, float gr_db, float out_db,
                 bool on) {
  text(c, first, 0, c.cx, ry + 126, tc(6));
  text(c, first_value, 2, c.cr, ry + 126, on ? tc(7) : tc(6));
  text(c, "GR", 0, c.cx, ry + 141, tc(6));
  const float bw = c.cw - 48;
  fill(c, c.cx + 48, ry + 140, bw, 8, tc(0));
  // Gain reduction is a negative number of dB and -24 fills the bar. It grows from the right: -6
  // dB covers the rightmost quarter.
  const float gr = std::fmin(1.0f, std::fmax(0.0f, gr_db / -24));
  fill(c, c.cx + 48 + bw - std::floor(gr * bw), ry + 140, std::floor(gr * bw), 8, on ? tc(11) : tc(6));
  text(c, "OUT", 0, c.cx, ry + 155, tc(6));
  fill(c, c.cx + 48, ry + 154, bw, 8, tc(0));
  // Output runs from -60 to 0 dB over the bar's width, so -15 dB fills three quarters. Above -1.05
  // dB the bar takes a separate colour, even while the polish is off.
  const float out = std::fmin(1.0f, std::fmax(0.0f, (out_db + 60) / 60));
  fill(c, c.cx + 48, ry + 154, std::floor(out * bw), 8, out_db > -1.05f ? tc(9) : (on ? tc(2) : tc(6)));
}

void draw_polish(const Ctx& c, float ry) {
  CorvaFxRack* r = c.rack;
  CorvaVoice* v = r->voice;
  const bool on = r->voice_on != 0;
  set4(r->hit_polish, c.cx, ry + 2, 70, 18);
  const bool hov = hover(c, r->hit_polish);
  check_box(c, ry + 6, on, hov);
  text(c, "POLISH", 0, c.cx + 18, ry + 7, (on || hov) ? tc(7) : tc(6));
  text(c, on ? " ON" : "OFF", 0, c.cr - 18, ry + 7, on ? tc(8) : tc(6));
  zone(c, CORVA_HOVER_CLICK, c.cx, ry + 2, 70, 18);
  // Chain 1 counts only while a vocal processor is bound. Without one the row shows the voice
  // controls, whatever polish_chain holds.
  const bool vocal = r->vocal && r->polish_chain == 1;
  if (r->vocal) {
    static const char* const kLabels[2] = {"VOICE", "VOCAL"};
    for (int b = 0; b < 2; b++) {
      float* hit = r->hit_chain[b];
      set4(hit, c.cx + 84 + 40 * b, ry + 2, 38, 14);
      const bool chosen = (b == 1) == vocal;
      if (chosen) {
        fill(c, hit[0], hit[1], 38, 14, on ? tc(2) : tc(6));
        text(c, kLabels[b], 0, hit[0] + 4, ry + 6, tc(0));
      } else if (hover(c, hit)) {
        fill(c, hit[0], hit[1], 38, 14, mix(tc(0), tc(1), 0.5f));
        corva_frame_rect(c.d, hit[0], hit[1], 38, 14, 1, tc(7));
        text(c, kLabels[b], 0, hit[0] + 4, ry + 6, tc(7));
      } else {
        fill(c, hit[0], hit[1], 38, 14, tc(0));
        text(c, kLabels[b], 0, hit[0] + 4, ry + 6, tc(6));
      }
      zone(c, CORVA_HOVER_CLICK, hit[0], hit[1], 38, 14);
    }
  }
  const float* value_col = on ? tc(7) : tc(6);
  const float* accent = on ? tc(2) : tc(6);
  char buf[32];
  // Each chain sets the hit rectangles of its own sliders only. Those of the other chain stay zero
  // from clear_hits, so a hidden slider cannot be pressed or turned.
  if (!vocal) {
    const float heat = v->heat.load(std::memory_order_relaxed);
    const float tone = v->tone.load(std::memory_order_relaxed);
    text(c, "HEAT", 0, c.cx, ry + 26, tc(6));
    snprintf(buf, sizeof buf, "%3d%%", (int)(heat * 100 + 0.5f));
    text(c, buf, 0, c.cr - 24, ry + 26, value_col);
    slider(c, ry + 42, slider_x(c, kHeat, heat), false, accent, r->drag_control == kDragHeat, r->hit_heat);
    text(c, "ORGANIC", 0, c.cx, ry + 58, tc(6));
    text(c, "RADIO", 0, c.cr - 30, ry + 58, tc(6));
    text(c, "TONE", 0, c.cx, ry + 76, tc(6));
    // The cast cuts toward zero, so half a unit is added away from zero first: -0.256 becomes
    // -25.6, then -26.1, and reads -26.
    snprintf(buf, sizeof buf, "%+3d", (int)(tone * 100 + (tone > 0 ? 0.5f : tone < 0 ? -0.5f : 0)));
    text(c, buf, 0, c.cr - 24, ry + 76, value_col);
    slider(c, ry + 92, slider_x(c, kTone, tone), true, accent, r->drag_control == kDragTone, r->hit_tone);
    text(c, "GENTLE", 0, c.cx, ry + 108, tc(6));
    text(c, "CRISPY", 0, c.cr - 36, ry + 108, tc(6));
    snprintf(buf, sizeof buf, "%+.1f DB", v->lift_db.load(std::memory_order_relaxed));
    draw_meters(c, ry, "LEVEL", buf, v->squash_db.load(std::memory_order_relaxed),
                v->out_db.load(std::memory_order_relaxed), on);
    return;
  }
  CorvaVocal* vc = r->vocal;
  const float focus = vc->focus.load(std::memory_order_relaxed);
  text(c, "FOCUS", 0, c.cx, ry + 26, tc(6));
  snprintf(buf, sizeof buf, "%+3d", (int)(focus * 100));
  text(c, buf, 0, c.cr - 24, ry + 26, value_col);
  slider(c, ry + 42, slider_x(c, kFocus, focus), true, accent, r->drag_control == kDragFocus, r->hit_focus);
  text(c, "LOW", 0, c.cx, ry + 58, tc(6));
  text(c, "VOICE", 1, c.cx + std::floor(c.cw / 2), ry + 58, tc(6));
  text(c, "PERC", 0, c.cr - 24, ry + 58, tc(6));
  const float seed = vc->seed_out.load(std::memory_order_relaxed);
  text(c, "AUTO", 0, c.cx, ry + 76, tc(6));
  snprintf(buf, sizeof buf, "%+.1f DB", seed);
  text(c, buf, 2, c.cr, ry + 76, value_col);
  fill(c, c.cx, ry + 92, c.cw, 12, tc(0));
  const float mid = c.cx + std::floor(c.cw / 2);
  fill(c, mid, ry + 94, 1, 8, tc(6));
  // Half the track stands for kSeed.max, so half that seed covers half of one side. Negative
  // values grow left from the centre tick; positive ones start one point to the right of it, so
  // the tick stays visible.
  const float sw = std::floor(std::fabs(clampf(seed, kSeed.min, kSeed.max)) / kSeed.max * (c.cw / 2 - 1));
  fill(c, seed < 0 ? mid - sw : mid + 1, ry + 95, sw, 6, on ? tc(11) : tc(6));
  // A floor for the text: silence, reported as minus infinity, reads -99.0 DB.
  const float level = std::fmax(-99.0f, vc->level_db.load(std::memory_order_relaxed));
  snprintf(buf, sizeof buf, "%.1f DB", level);
  draw_meters(c, ry, "PEAK", buf, vc->reduction_db.load(std::memory_order_relaxed), level, on);
}

void draw_slot(const Ctx& c, int s, float ry) {
  CorvaFxRack* r = c.rack;
  const CorvaFxSlot& slot = r->slots[s];
  void* handle = slot.handle.load(std::memory_order_relaxed);
  // A slot is loaded, named or empty. Named means a path without a plug-in, as a failed load
  // leaves it; such a row offers a retry and can still be cleared with X.
  const bool named = !handle && slot.path[0];
  // Width kept free at the right: 52 for EDIT and X, 20 for X alone. With a content width of 264
  // the main area is 194 wide when loaded, 226 when named and 246 when empty.
  const float e = handle ? 52 : (named ? 20 : 0);
  float* on_box = r->hit_slot_on[s];
  float* main = r->hit_slot_main[s];
  float* edit = r->hit_slot_edit[s];
  float* x_btn = r->hit_slot_x[s];
  set4(on_box, c.cx, ry + 4, 14, 18);
  set4(main, c.cx + 18, ry + 4, c.cw - 18 - e, 18);
  // EDIT and X get a rectangle only in the states that show them. Otherwise theirs stays zero and
  // takes no press.
  if (handle) set4(edit, c.cr - 46, ry + 4, 28, 18);
  if (handle || named) set4(x_btn, c.cr - 12, ry + 4, 12, 18);
  const bool hov_main = hover(c, main);
  const CorvaFxHost* host = r->host;
  char buf[48];
  if (handle) {
    const bool on = slot.on.load(std::memory_order_relaxed) != 0;
    check_box(c, ry + 10, on, hover(c, on_box));
    const char* name = (host && host->plug_name) ? host->plug_name(host->user, handle) : "";
    upname(buf, name, (int)(main[2] / 6));
    text(c, buf, 0, c.cx + 18, ry + 9, (on || hov_main) ? tc(7) : tc(6));
    // The rack keeps no copy of the window's state, so the host is asked in each frame. Entries of
    // the host table may be null and are tested before the call.
    const bool open = host && host->editor_is_open && host->editor_is_open(host->user, handle);
    if (open) fill(c, edit[0], edit[1], edit[2], edit[3], tc(2));
    text(c, "EDIT", 0, c.cr - 44, ry + 9, open ? tc(0) : (hover(c, edit) ? tc(7) : tc(6)));
    zone(c, CORVA_HOVER_CLICK, on_box[0], on_box[1], on_box[2], on_box[3]);
    zone(c, CORVA_HOVER_CLICK, edit[0], edit[1], edit[2], edit[3]);
  } else if (named) {
    fill(c, c.cx, ry + 10, 10, 10, tc(10));
    const char* base = slot.path;
    for (const char* p = slot.path; *p; p++)
      if (*p == '/' || *p == '\\') base = p + 1;
    const int cols = (int)(c.cw / 6);
    // Characters the file name may use. RETRY takes 30 points plus a gap of 6, hence the 36 below.
    // For a content width of 264, cols is 44 and n is 38, but room is (226 - 36) / 6 = 31, so the
    // name is cut to 31.
    int n = cols < 11 ? 4 : cols - 6;
    // Never run into RETRY: the name ends before it.
    const int room = (int)((main[2] - 36) / 6);
    if (n > room) n = room > 1 ? room : 1;
    upname(buf, base, n);
    // Cuts at the first dot, not the last, so a name with several dots shows only what stands
    // before the first.
    if (char* dot = strchr(buf, '.')) *dot = 0;
    text(c, buf, 0, c.cx + 18, ry + 9, hov_main ? tc(7) : tc(10));
    text(c, "RETRY", 0, main[0] + main[2] - 30, ry + 9, hov_main ? tc(7) : tc(6));
  } else {
    check_box(c, ry + 10, false, hov_main);
    snprintf(buf, sizeof buf, "+ %s", host_name(r));
    text(c, buf, 0, c.cx + 18, ry + 9, hov_main ? tc(7) : tc(6));
  }
  zone(c, CORVA_HOVER_CLICK, main[0], main[1], main[2], main[3]);
  if (handle || named) {
    text(c, "X", 0, c.cr - 9, ry + 9, hover(c, x_btn) ? tc(9) : tc(6));
    zone(c, CORVA_HOVER_CLICK, x_btn[0], x_btn[1], x_btn[2], x_btn[3]);
  }
}

void draw_sweep(const Ctx& c, float ry) {
  CorvaFxRack* r = c.rack;
  const float pos = r->sweep.pos;
  const float hz = corva_sweep_hz(pos);
  text(c, "FILTER", 0, c.cx, ry + 4, tc(6));
  char buf[32];
  // A frequency of 0 or less stands for no filtering, which gives FLAT and a muted slider.
  // Otherwise the sign of the position chooses the word.
  if (hz <= 0) {
    text(c, "FLAT", 2, c.cr, ry + 4, tc(6));
  } else {
    const char* side = pos < 0 ? "LOW" : "HIGH";
    if (hz >= 1000)
      snprintf(buf, sizeof buf, "%s %.1f KHZ", side, hz / 1000);
    else
      snprintf(buf, sizeof buf, "%s %d HZ", side, (int)hz);
    text(c, buf, 2, c.cr, ry + 4, tc(7));
  }
  slider(c, ry + 18, slider_x(c, kSweep, pos), true, hz > 0 ? tc(2) : tc(6), r->drag_control == kDragSweep,
         r->hit_sweep);
  text(c, "LOW", 0, c.cx, ry + 34, tc(6));
  text(c, "HIGH", 0, c.cr - 24, ry + 34, tc(6));
}

void draw_limit(const Ctx& c, float ry) {
  CorvaFxRack* r = c.rack;
  const bool on = r->limiter.on != 0;
  set4(r->hit_limit, c.cx, ry + 6, 70, 18);
  set4(r->hit_limit_readout, c.cr - 52, ry + 6, 52, 18);
  const bool hov = hover(c, r->hit_limit);
  check_box(c, ry + 10, on, hov);
  text(c, "LIMIT", 0, c.cx + 18, ry + 11, (on || hov) ? tc(7) : tc(6));
  // The meter starts 76 points in and ends 4 points before the readout, since 76 + 52 + 4 = 132.
  const float bw = c.cw - 132;
  fill(c, c.cx + 76, ry + 11, bw, 8, tc(0));
  if (on) {
    // Full scale is -12 dB, filled from the right: a reduction of 3 dB covers a quarter. While the
    // limiter is off the bar stays empty.
    const float gr = std::fmin(1.0f, std::fmax(0.0f, corva_limit_meter_db(&r->limiter) / -12));
    fill(c, c.cx + 76 + bw - std::floor(gr * bw), ry + 11, std::floor(gr * bw), 8, tc(11));
  }
  char buf[24];
  snprintf(buf, sizeof buf, "%.1f DB", r->limiter.ceiling_db);
  text(c, buf, 2, c.cr, ry + 11, (on || hover(c, r->hit_limit_readout)) ? tc(7) : tc(6));
  zone(c, CORVA_HOVER_CLICK, c.cx, ry + 6, 70, 18);
  zone(c, CORVA_HOVER_CLICK, c.cr - 52, ry + 6, 52, 18);
}

void draw_eq(const Ctx& c, float ry) {
  CorvaFxRack* r = c.rack;
  const CorvaEq& eq = r->eq;
  const bool on = eq.on != 0;
  set4(r->hit_eq, c.cx, ry + 2, 40, 16);
  const bool hov = hover(c, r->hit_eq);
  check_box(c, ry + 5, on, hov);
  text(c, "EQ", 0, c.cx + 18, ry + 6, (on || hov) ? tc(7) : tc(6));
  zone(c, CORVA_HOVER_CLICK, c.cx, ry + 2, 40, 16);
  float* g = r->hit_eq_graph;
  // Must come before eq_pick and eq_handle_xy below. Both measure against this rectangle, and
  // clear_hits has just zeroed it.
  set4(g, c.cx, ry + 20, c.cw, 44);
  // The handle the status text follows: the dragged one, else the one under the pointer.
  int hot = -1;
  if (r->drag_control >= kDragEq0 && r->drag_control < kDragEq0 + kEqHandles)
    hot = r->drag_control - kDragEq0;
  else if (r->drag_control == kDragNone && r->dragged < 0)
    hot = eq_pick(r, c.px, c.py);
  r->eq_hot = hot;
  char buf[40], hz[12];
  const float* status_col = tc(7);
  switch (hot) {
    case kEqLowCut:
    case kEqHighCut: {
      const float f = hot == kEqLowCut ? eq.low_cut_hz : eq.high_cut_hz;
      const char* name = hot == kEqLowCut ? "LOW CUT" : "HIGH CUT";
      if (f > 0) {
        hz_word(hz, f);
        snprintf(buf, sizeof buf, "%s %s HZ", name, hz);
      } else {
        snprintf(buf, sizeof buf, "%s OFF", name);
      }
      break;
    }
    case kEqLow: snprintf(buf, sizeof buf, "LOW %+.1f DB", eq.low_db); break;
    case kEqMid:
      hz_word(hz, eq.mid_hz);
      snprintf(buf, sizeof buf, "MID %+.1f DB %s HZ", eq.mid_db, hz);
      break;
    case kEqHigh: snprintf(buf, sizeof buf, "HIGH %+.1f DB", eq.high_db); break;
    default:
      if (!on) {
        snprintf(buf, sizeof buf, "OFF");
        status_col = tc(6);
      } else if (corva_eq_active(&eq)) {
        snprintf(buf, sizeof buf, "ON");
        status_col = tc(8);
      } else {
        snprintf(buf, sizeof buf, "FLAT");
        status_col = tc(6);
      }
  }
  text(c, buf, 2, c.cr, ry + 6, status_col);

  const float gx = g[0], gy = g[1], gw = g[2], gh = g[3];
  fill(c, gx, gy, gw, gh, tc(0));
  const Rgba grid = mix(tc(0), tc(6), 0.25f);
  static const float kGridHz[3] = {100, 1000, 10000};
  static const char* const kGridLabel[3] = {"100", "1K", "10K"};
  // Half of each label's width at 6 points a character, which centres it under its grid line:
  // three characters give 9, two give 6.
  static const float kGridLabelLeft[3] = {9, 6, 9};
  for (int i = 0; i < 3; i++) {
    const float lx = eq_x(g, kGridHz[i]);
    fill(c, lx, gy, 1, gh, grid);
    text(c, kGridLabel[i], 0, lx - kGridLabelLeft[i], ry + 68, tc(6));
  }
  const float zero_y = eq_y(g, 0);
  fill(c, gx, zero_y, gw, 1, mix(tc(0), tc(6), 0.5f));
  float co[7 * 5];
  // Designed once a frame from the current settings, then evaluated for each column. The curve is
  // drawn while the EQ is off too, in muted colours, so settings can be prepared before it is
  // switched on.
  corva_eq_design_targets(&eq, co);
  const float* curve = on ? tc(2) : tc(6);
  const Rgba under = mix(tc(1), curve, 0.35f);
  const float gw1 = gw - 1 > 1 ? gw - 1 : 1;
  // One column for each point of width. The formula inverts eq_x: column 0 is 20 Hz and, for a
  // whole-number width, the last column is 20 kHz.
  for (int i = 0; i < (int)gw; i++) {
    const float f = 20 * std::pow(10.0f, 3 * i / gw1);
    const float cy = eq_y(g, corva_eq_co_db(co, eq.rate, f));
    // The shading spans from the curve to the 0 dB line, whichever is higher. Where the curve is
    // flat the height is 0 and only the curve's own point is drawn.
    const float a = cy < zero_y ? cy : zero_y, b = cy < zero_y ? zero_y : cy;
    fill(c, gx + i, a, 1, b - a, under);
    fill(c, gx + i, cy, 1, 1, curve);
  }
  // Cut handles: lines over the graph's height with a tab and a label.
  for (int k = kEqLowCut; k <= kEqHighCut; k++) {
    const float f = k == kEqLowCut ? eq.low_cut_hz : eq.high_cut_hz;
    float hx, hy;
    eq_handle_xy(r, k, &hx, &hy);
    const float* col = hot == k ? tc(8) : (f > 0 ? curve : tc(6));
    fill(c, hx, gy, 1, gh, col);
    // The tab points into the graph: right from the low cut, left from the high cut. The labels
    // below follow the same side, so a cut near its outer edge keeps both inside.
    fill(c, k == kEqLowCut ? hx : hx - 3, gy, 4, 2, col);
    if (f > 0)
      hz_word(hz, f);
    else
      snprintf(hz, sizeof hz, "%s", k == kEqLowCut ? "LC" : "HC");
    if (k == kEqLowCut)
      text(c, hz, 0, hx + 4, gy + 4, col);
    else
      text(c, hz, 2, hx - 3, gy + 4, col);
  }
  for (int k = kEqLow; k <= kEqHigh; k++) {
    float hx, hy;
    eq_handle_xy(r, k, &hx, &hy);
    const float size = hot == k ? 7 : 5;
    fill(c, hx - std::floor(size / 2), hy - std::floor(size / 2), size, size,
         hot == k ? tc(8) : (on ? tc(3) : tc(6)));
    zone(c, CORVA_HOVER_SLIDE_V, hx - 6, hy - 6, 12, 12);
  }
  zone(c, CORVA_HOVER_SLIDE_H, gx, gy, gw, gh);
}

// Row frame and grip, then the node's panel.
void draw_node(const Ctx& c, int node, float ry) {
  CorvaFxRack* r = c.rack;
  const float h = (float)corva_fxrack_node_h(r, node);
  // Stored at the position where the row is really drawn, so for a row being moved the rectangles
  // travel with it.
  set4(r->hit_row[node], c.x + 4, ry, c.w - 8, h);
  set4(r->hit_grip[node], c.x + 4, ry, kGripW, h);
  fill(c, c.x + 4, ry, c.w - 8, h, tc(1));
  const bool moved = r->dragged == node;
  if (moved) corva_frame_rect(c.d, c.x + 3, ry - 1, c.w - 6, h + 2, 1, tc(2));
  // While a row is moved the other grips do not light up, even when the pointer passes over them.
  const bool hot = r->dragged < 0 && hover(c, r->hit_grip[node]);
  if (hot || moved) fill(c, c.x + 4, ry, kGripW, h, mix(tc(1), tc(0), 0.5f));
  const Rgba mark = moved ? solid(tc(2)) : (hot ? solid(tc(7)) : mix(tc(1), tc(6), 0.7f));
  // Three marks one point high at a pitch of 3 make a block 7 high; starting 3 above the middle
  // centres it.
  const float gy = std::floor(ry + h / 2) - 3;
  for (int i = 0; i < 3; i++) fill(c, c.x + 8, gy + 3 * i, 6, 1, mark);
  zone(c, CORVA_HOVER_SLIDE_V, c.x + 4, ry, kGripW, h);
  switch (node) {
    case kCorvaFxGate: draw_gate(c, ry); break;
    case kCorvaFxPolish: draw_polish(c, ry); break;
    case kCorvaFxSweep: draw_sweep(c, ry); break;
    case kCorvaFxLimit: draw_limit(c, ry); break;
    case kCorvaFxEq: draw_eq(c, ry); break;
    default: draw_slot(c, node - kCorvaFxSlot0, ry); break;
  }
}

// Rebuilds the order so the moved row sits before the first row whose centre lies below its own.
void move_follow(CorvaFxRack* r, float py) {
  if (r->dragged < 0 || r->dragged >= kCorvaFxNodes) return;
  r->drag_top = py - r->grab;
  const float centre = r->drag_top + corva_fxrack_node_h(r, r->dragged) / 2.0f;
  // The new order is built aside and handed over whole, so the rack's order remains a permutation
  // at every moment.
  int next[kCorvaFxNodes];
  int n = 0;
  bool placed = false;
  float top = r->list_top;
  for (int k = 0; k < kCorvaFxNodes; k++) {
    const int node = r->order[k];
    // The moved row is left out while the tops are added up. The result then depends on the
    // pointer and not on the row's present place, so it does not flip between two orders while the
    // pointer rests.
    if (node == r->dragged) continue;
    const int h = corva_fxrack_node_h(r, node);
    if (h > 0) {
      // Suppose a filter row (50) and a limiter row (30) follow each other from y 74: their
      // centres are at 99 and 143. A moved slot row (26) with its top at 100 has its centre at
      // 113, so it goes between them.
      if (!placed && top + h / 2.0f > centre) {
        next[n++] = r->dragged;
        placed = true;
      }
      top += h + kRowGap;
    }
    // Nodes without a row keep their place among the others and take no space. They must still be
    // copied, because the order has to name all nine nodes.
    next[n++] = node;
  }
  if (!placed) next[n++] = r->dragged;
  // Most pointer moves change nothing, and the comparison skips those. A changed order applies
  // while the drag is still going on; the release saves it.
  if (n == kCorvaFxNodes && memcmp(next, r->order, sizeof next) != 0) corva_fxrack_set_order(r, next, n);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame
// ---------------------------------------------------------------------------------------------

void clear_hits(CorvaFxRack* r) {
  static_assert(offsetof(CorvaFxRack, hit_row) > offsetof(CorvaFxRack, hit_polish),
                "the hit rectangles run from hit_polish to hit_row");
  // Zeroes everything from hit_polish through hit_row in one stroke. A field put between those two
  // is wiped each list frame, and a hit rectangle put outside them would keep its old place after
  // its row has scrolled away.
  char* first = reinterpret_cast<char*>(r->hit_polish);
  char* end = reinterpret_cast<char*>(r->hit_row) + sizeof r->hit_row;
  memset(first, 0, (size_t)(end - first));
}

void draw_picker(const Ctx& c) {
  CorvaFxRack* r = c.rack;
  char buf[64];
  snprintf(buf, sizeof buf, "ADD %s", host_name(r));
  text(c, buf, 0, c.x + 24, c.y + 30, tc(6));
  text(c, "ESC", 0, c.x + c.w - 30, c.y + 30, tc(6));
  const float top = c.y + 46;
  // Whole rows between the heading and a margin of 10: a height of 300 gives (300 - 46 - 10) / 16
  // = 15. One row is kept however small the editor is.
  int rows = (int)((c.y + c.h - top - 10) / kPickRowH);
  if (rows < 1) rows = 1;
  r->pick_rows = rows;
  r->pick_row_h = kPickRowH;
  const int count = r->pick_list ? r->pick_count : 0;
  const int max_scroll = count - rows > 0 ? count - rows : 0;
  // Held again in each frame, because resizing the editor changes how far the list can scroll.
  r->pick_scroll = r->pick_scroll < 0 ? 0 : (r->pick_scroll > max_scroll ? max_scroll : r->pick_scroll);
  set4(r->pick_rect, c.x + 20, top, c.w - 28, kPickRowH * rows);
  fill(c, r->pick_rect[0], top, r->pick_rect[2], r->pick_rect[3], tc(1));
  if (count == 0) {
    snprintf(buf, sizeof buf, "NO %s FOUND", host_name(r));
    text(c, buf, 0, c.x + 24, c.y + 50, tc(10));
    return;
  }
  char name[40];
  for (int i = 0; i < rows && r->pick_scroll + i < count; i++) {
    const float ry = top + kPickRowH * i;
    float row[4];
    set4(row, r->pick_rect[0], ry, r->pick_rect[2], kPickRowH);
    const bool hov = inside(row, c.px, c.py);
    if (hov) fill(c, row[0], row[1], row[2], row[3], mix(tc(1), tc(2), 0.25f));
    upname(name, r->pick_list[r->pick_scroll + i].name, (int)((c.w - 36) / 6));
    text(c, name, 0, c.x + 24, ry + 4, hov ? tc(7) : tc(6));
    zone(c, CORVA_HOVER_CLICK, row[0], row[1], row[2], row[3]);
  }
  if (count > rows) {
    const float lh = r->pick_rect[3];
    // The thumb shows the visible share, but is at least 8 high. With 15 of 60 entries visible in
    // a list 240 high it is 60 high, and at scroll 30 it starts 120 down.
    const float th = std::fmax(8.0f, lh * rows / count);
    fill(c, c.x + c.w - 10, top + r->pick_scroll * lh / count, 2, th, tc(6));
  }
}

}  // namespace

int corva_fxrack_node_h(const CorvaFxRack* rack, int node) {
  if (!rack || node < 0 || node >= kCorvaFxNodes) return 0;
  // The one rule for which rows exist. Layout, drawing and moving all go by this height, and
  // draw_gate and draw_polish rely on it for a voice that is not null.
  if ((node == kCorvaFxGate || node == kCorvaFxPolish) && !rack->voice) return 0;
  return kRowH[node];
}

bool corva_fxrack_picking(const CorvaFxRack* rack) { return rack && rack->picking >= 0; }

void corva_fxrack_draw(CorvaDraw* draw, CorvaFxRack* rack, float x, float y, float w, float h, float px, float py,
                       double now) {
  if (!rack) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  rack->now = now;
  // Kept because wheel works from the last frame's pointer, not from a position passed with the
  // event.
  rack->pointer[0] = px;
  rack->pointer[1] = py;
  set4(rack->rect, x, y, w, h);
  Ctx c{draw, rack, x, y, w, h, x + 24, w - 36, x + w - 12, px, py, 0};
  fill(c, x, y, w, h, tc(0));

  // Header: "CHAIN", the title cut to its room, the key at the right.
  text(c, "CHAIN", 0, x + 24, y + kHeaderY, tc(6));
  const int key_len = (int)strnlen(rack->key, sizeof rack->key);
  // The title starts at 62 and must end 12 before the right edge, hence 74; a key takes 6 for each
  // character and a gap of 8. With a width of 300 and a key of three characters, 200 points
  // remain, which is 33 characters.
  const float room = w - 74 - (key_len ? 6.0f * key_len + 8 : 0);
  int cut = (int)(room / 6);
  if (cut < 1) cut = 1;
  char title[48];
  snprintf(title, sizeof title, "%.*s", cut, rack->title);
  text(c, title, 0, x + 62, y + kHeaderY, tc(7));
  if (key_len) text(c, rack->key, 2, x + w - 12, y + kHeaderY, tc(6));

  // The picker replaces the list. The row rectangles keep their last values here, but press is not
  // called while the picker is open, so they cannot be hit through it.
  if (rack->picking >= 0) {
    draw_picker(c);
    return;
  }

  // The first frame has no predecessor and counts as a sixtieth of a second. A clock that runs
  // backwards counts as no time.
  double dt = rack->last_draw > 0 ? now - rack->last_draw : 1.0 / 60;
  if (dt < 0) dt = 0;
  rack->last_draw = now;
  // Capped at a tenth of a second, so a stall, or time spent in the picker where last_draw stands
  // still, cannot make the list leap: edge scrolling moves at most 51.2 points in a frame.
  const float step = (float)(dt < 0.1 ? dt : 0.1);
  c.dt = (float)dt;

  float* view = rack->view;
  set4(view, x, y + kViewY, w, std::fmax(0.0f, y + h - (y + kViewY)));
  // Height of all rows, each with its gap. With a voice that is 490 + 9 * 4 = 526; without one the
  // gate and polish rows are missing and it is 268 + 7 * 4 = 296.
  float content = 0;
  for (int k = 0; k < kCorvaFxNodes; k++) {
    const int nh = corva_fxrack_node_h(rack, rack->order[k]);
    if (nh > 0) content += nh + kRowGap;
  }
  rack->scroll_max = std::fmax(0.0f, content - view[3]);
  if (rack->dragged >= 0 && content > view[3]) {
    // Depth of the pointer in the upper or lower edge zone, negative at the top. 8 points into the
    // upper zone scrolls up at 8 * 16 = 128 points a second; beyond the edge the speed stays at
    // its limit.
    float d = 0;
    if (py < view[1] + kEdgeScroll)
      d = py - (view[1] + kEdgeScroll);
    else if (py > view[1] + view[3] - kEdgeScroll)
      d = py - (view[1] + view[3] - kEdgeScroll);
    d = clampf(d, -kEdgeScroll, kEdgeScroll);
    rack->scroll += d * kEdgeSpeed * step;
  }
  rack->scroll = clampf(rack->scroll, 0, rack->scroll_max);
  // The scroll offset has to be settled before list_top, and list_top before move_follow, which
  // measures rows from it. This also lets a row held still at the edge move through the order
  // while the list scrolls under it.
  rack->list_top = view[1] - rack->scroll;
  if (rack->dragged >= 0) move_follow(rack, py);

  // Rows outside the view are not drawn below and so keep zero rectangles, which stops them from
  // taking a press.
  clear_hits(rack);
  rack->eq_hot = -1;

  corva_draw_clip(draw, view);
  // With the pointer above or below the view, its hover position is moved away. Without this a row
  // cut off by the view's edge would light up under a pointer that is on the tuner strip.
  if (view[3] > 0 && (py < view[1] || py >= view[1] + view[3])) {
    c.px = kFarAway;
    c.py = kFarAway;
  }
  float ry = rack->list_top;
  for (int k = 0; k < kCorvaFxNodes; k++) {
    const int node = rack->order[k];
    const int nh = corva_fxrack_node_h(rack, node);
    if (nh <= 0) continue;
    if (ry + nh > view[1] && ry < view[1] + view[3]) {
      // The moved row leaves a plain placeholder at its place in the order. Its rectangle is
      // replaced when the row itself is drawn after the loop.
      if (node == rack->dragged) {
        set4(rack->hit_row[node], x + 4, ry, w - 8, (float)nh);
        fill(c, x + 4, ry, w - 8, (float)nh, mix(tc(0), tc(1), 0.4f));
      } else {
        draw_node(c, node, ry);
      }
    }
    ry += nh + kRowGap;
  }
  if (rack->dragged >= 0 && rack->dragged < kCorvaFxNodes) {
    const int nh = corva_fxrack_node_h(rack, rack->dragged);
    // Drawn last so it lies above the others, and with the true pointer, since the shared context
    // may hold the far-away one. Its position is held between the view's top and 4 points above
    // the bottom; if it is too tall for that, the top limit wins.
    Ctx moved = c;
    moved.px = px;
    moved.py = py;
    draw_node(moved, rack->dragged, std::fmax(view[1], std::fmin(rack->drag_top, y + h - nh - 4)));
  }
  // The clip has to end before the tuner strip is drawn, because the strip lies above the row
  // view.
  corva_draw_clip(draw, nullptr);

  // The tuner strip.
  fill(c, x + 4, y + kContentY, w - 8, 42, tc(1));
  set4(rack->hit_tuner, x + 4, y + kContentY, w - 8, 42);
  corva_tuner_set_on(&rack->tuner, 1);
  corva_tuner_draw(draw, &rack->tuner, rack->reduce_motion != 0, x + 8, y + 32, w - 16, 34, step);

  corva_scrollbar_layout(&rack->scrollbar, x + w - 2, view[1], view[3], view[3], content, rack->scroll);
  Rgba bar = solid(tc(6));
  bar.c[3] = 0.6f;
  corva_scrollbar_draw(draw, &rack->scrollbar, rack->reduce_motion != 0, bar, step);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Edits
// ---------------------------------------------------------------------------------------------

namespace {

void pick_open(CorvaFxRack* r, int slot) {
  // Allocated once and reused by later openings. If the allocation fails the list stays null with
  // a count of 0, and the picker opens with nothing to choose.
  if (!r->pick_list) r->pick_list = static_cast<CorvaFxHostEntry*>(calloc(kCorvaFxPickMax, sizeof(CorvaFxHostEntry)));
  r->pick_count = 0;
  if (r->pick_list && r->host && r->host->scan) {
    const int n = r->host->scan(r->host->user, r->pick_list, kCorvaFxPickMax);
    // The count comes from the host table, so it is held to the size of the list before anything
    // indexes with it.
    r->pick_count = n < 0 ? 0 : (n > kCorvaFxPickMax ? kCorvaFxPickMax : n);
  }
  r->picking = slot;
  r->pick_scroll = 0;
  if (r->pick_count == 0) {
    char buf[48];
    snprintf(buf, sizeof buf, "NO %s FOUND", host_name(r));
    post(r, buf);
  }
}

void editor_toggle(CorvaFxRack* r, int slot) {
  void* handle = r->slots[slot].handle.load(std::memory_order_relaxed);
  if (!handle) return;
  const CorvaFxHost* host = r->host;
  if (host && host->editor_is_open && host->editor_is_open(host->user, handle)) {
    if (host->editor_close) host->editor_close(host->user, handle);
    // Saved after the close, so settings changed in the window reach the slot's state file.
    state_save(r, slot, handle);
    return;
  }
  // No host, no entry to open a window and a refused request all end in the same message.
  if (!host || !host->editor_open || !host->editor_open(host->user, handle)) post(r, "NO WINDOW");
}

// Measured over the padded hit rectangle, so the ends of the range are reached 2 points outside
// the track. The width is held to at least 1 against a division by zero.
float fraction(const float* hit, float x) { return clamp01((x - hit[0]) / std::fmax(1.0f, hit[2])); }

// The gate's slider moves in whole steps.
float gate_from_x(const float* hit, float x) {
  // Takes off slider's padding of 2 on either side, so the track itself is the full range. A
  // rectangle of 6 or less uses a span of 1, which keeps the divisor above 0.
  const float span = hit[2] <= 6 ? 1 : hit[2] - 4;
  return corva_rack_snap(kGateDb, corva_rack_from_unit(kGateDb, (x - hit[0] - 2) / span));
}

// A control's value goes through its row (held to the range) into its node, then the switches
// are pushed again.
void set_row(CorvaFxRack* r, const CorvaRackParam& p, float v) {
  corva_rack_param_put(r, p, v);
  voice_push(r);
}
void set_heat(CorvaFxRack* r, float heat) { set_row(r, kHeat, heat); }
void set_tone(CorvaFxRack* r, float tone) { set_row(r, kTone, tone); }
void set_focus(CorvaFxRack* r, float focus) { set_row(r, kFocus, focus); }
void set_gate_live(CorvaFxRack* r, float db) {
  // For drag steps: unlike corva_fxrack_set_gate_db it does not save. The row limits the value
  // first, and gate_db is then sent on with the gate's switch as it stands. The caller must have
  // checked r->voice.
  corva_rack_param_put(r, kGateDb, db);
  corva_voice_set_gate(r->voice, r->voice->gate_on.load(std::memory_order_relaxed), r->gate_db);
}

// A dragged control follows the pointer; nothing is saved before the release.
void drag_to(CorvaFxRack* r, float x, float y) {
  switch (r->drag_control) {
    case kDragHeat:
      if (r->voice) set_heat(r, corva_rack_from_unit(kHeat, fraction(r->hit_heat, x)));
      break;
    case kDragTone:
      if (r->voice) set_tone(r, corva_rack_from_unit(kTone, fraction(r->hit_tone, x)));
      break;
    case kDragFocus:
      if (r->vocal) set_focus(r, corva_rack_from_unit(kFocus, fraction(r->hit_focus, x)));
      break;
    case kDragSweep: corva_rack_param_put(r, kSweep, corva_rack_from_unit(kSweep, fraction(r->hit_sweep, x))); break;
    case kDragGate:
      if (r->voice) set_gate_live(r, gate_from_x(r->hit_gate_slider, x));
      break;
    default:
      if (r->drag_control >= kDragEq0 && r->drag_control < kDragEq0 + kEqHandles)
        eq_drag_to(r, r->drag_control - kDragEq0, x, y);
      break;
  }
}

int wheel_notches(CorvaFxRack* r, const CorvaEvent* ev) {
  if (ev->precise) {
    // Fine deltas add up until they make whole notches of 12. Three deltas of 5 give 0.42, 0.83
    // and 1.25: the third returns one notch and keeps 0.25. Truncation works alike in both
    // directions.
    r->wheel_rest += ev->dy / 12;
    const float whole = std::trunc(r->wheel_rest);
    r->wheel_rest -= whole;
    return (int)whole;
  }
  r->wheel_rest = 0;
  // A coarse wheel counts at least one notch for any movement: 0.1 gives 1 and -0.3 gives -1. The
  // remainder of an earlier fine scroll is dropped first.
  return (int)(ev->dy > 0 ? std::ceil(ev->dy) : std::floor(ev->dy));
}

bool in_view(const CorvaFxRack* r, float x, float y) { return inside(r->view, x, y); }

// A left press inside the editor in list mode. Row controls answer only inside the row view, so a
// row scrolled under the tuner strip never takes a press meant for the tuner.
void press(CorvaFxRack* r, const CorvaEvent* ev, float x, float y) {
  float offset = r->scroll;
  // The scrollbar is asked first, and works on a copy of the offset that is clamped before it is
  // stored.
  if (corva_scrollbar_press(&r->scrollbar, &offset, x, y)) {
    r->scroll = clampf(offset, 0, r->scroll_max);
    return;
  }
  const bool on_tuner = inside(r->hit_tuner, x, y);
  if (!on_tuner && !in_view(r, x, y)) return;
  if (on_tuner) {
    if (corva_tuner_press(&r->tuner, ev->clicks, x, y)) corva_fxrack_save(r);
    return;
  }
  const bool dbl = ev->clicks >= 2;
  for (int node = 0; node < kCorvaFxNodes; node++) {
    if (!inside(r->hit_grip[node], x, y)) continue;
    r->dragged = node;
    // The distance from the row's top to the pointer is kept for the whole drag, so the row does
    // not jump when it is gripped off its upper edge.
    r->grab = y - r->hit_row[node][1];
    r->drag_top = r->hit_row[node][1];
    return;
  }
  if (inside(r->hit_limit, x, y)) {
    corva_limit_set_on(&r->limiter, r->limiter.on ? 0 : 1);
    corva_fxrack_save(r);
    return;
  }
  if (inside(r->hit_limit_readout, x, y)) {
    if (dbl) {
      corva_rack_param_put(r, kLimitDb, kLimitDb.def);
      corva_fxrack_save(r);
    }
    return;
  }
  if (inside(r->hit_eq, x, y)) {
    corva_eq_set_on(&r->eq, r->eq.on ? 0 : 1);
    corva_fxrack_save(r);
    return;
  }
  const int handle = eq_pick(r, x, y);
  if (handle >= 0) {
    // A double click returns the handle to its default. Its first press has already pulled the
    // handle to the pointer, so the reset must be saved here; no drag is started for the release
    // to save.
    if (dbl) {
      CorvaEq& eq = r->eq;
      switch (handle) {
        case kEqLowCut: eq.low_cut_hz = kLowCut.def; break;
        case kEqHighCut: eq.high_cut_hz = kHighCut.def; break;
        case kEqLow: eq.low_db = corva_rack_param(CORVA_RACK_EQ_LOW).def; break;
        case kEqMid: eq.mid_db = corva_rack_param(CORVA_RACK_EQ_MID).def; break;
        default: eq.high_db = corva_rack_param(CORVA_RACK_EQ_HIGH).def; break;
      }
      corva_eq_clamp(&eq);
      corva_fxrack_save(r);
    } else {
      r->drag_control = kDragEq0 + handle;
      eq_drag_to(r, handle, x, y);
    }
    return;
  }
  if (inside(r->hit_sweep, x, y)) {
    if (dbl) {
      corva_rack_param_put(r, kSweep, kSweep.def);
      corva_fxrack_save(r);
    } else {
      // The filter and the EQ take the pointer's value at the press. Focus, gate, heat and tone
      // only note the drag and change with the first move.
      r->drag_control = kDragSweep;
      drag_to(r, x, y);
    }
    return;
  }
  for (int s = 0; s < kCorvaFxSlots; s++) {
    CorvaFxSlot& slot = r->slots[s];
    void* handle_s = slot.handle.load(std::memory_order_relaxed);
    if (inside(r->hit_slot_x[s], x, y)) {
      // A slot that holds only the path of a failed load can be cleared as well.
      if (slot.path[0] || handle_s) {
        slot_unload(r, s, true);
        corva_fxrack_save(r);
      }
      return;
    }
    if (inside(r->hit_slot_on[s], x, y)) {
      if (handle_s) {
        // A separate load and store suffice, because only the main thread writes the switch here;
        // the audio thread reads it.
        slot.on.store(slot.on.load(std::memory_order_relaxed) ? 0 : 1, std::memory_order_relaxed);
        corva_fxrack_save(r);
      }
      return;
    }
    if (inside(r->hit_slot_edit[s], x, y)) {
      editor_toggle(r, s);
      return;
    }
    if (inside(r->hit_slot_main[s], x, y)) {
      if (handle_s)
        editor_toggle(r, s);
      else if (slot.path[0]) {
        // slot_load gets a copy, so it does not read its argument from the slot record it is
        // changing.
        char path[kCorvaFxPathBytes];
        snprintf(path, sizeof path, "%s", slot.path);
        slot_load(r, s, path, false);
      } else {
        pick_open(r, s);
      }
      return;
    }
  }
  // The controls below belong to the gate and polish rows and use r->voice without further tests.
  if (!r->voice) return;
  if (inside(r->hit_polish, x, y)) {
    r->voice_on = r->voice_on ? 0 : 1;
    voice_push(r);
    corva_fxrack_save(r);
    return;
  }
  if (r->vocal) {
    for (int b = 0; b < 2; b++) {
      if (!inside(r->hit_chain[b], x, y)) continue;
      r->polish_chain = b;
      voice_push(r);
      corva_fxrack_save(r);
      return;
    }
    if (inside(r->hit_focus, x, y)) {
      if (dbl) {
        set_focus(r, kFocus.def);
        corva_fxrack_save(r);
      } else {
        r->drag_control = kDragFocus;
      }
      return;
    }
  }
  if (inside(r->hit_gate, x, y)) {
    corva_voice_set_gate(r->voice, r->voice->gate_on.load(std::memory_order_relaxed) ? 0 : 1, r->gate_db);
    voice_push(r);
    corva_fxrack_save(r);
    return;
  }
  if (inside(r->hit_gate_readout, x, y) || inside(r->hit_gate_slider, x, y)) {
    if (dbl) {
      // Returns to the bank's threshold, not the default in the parameter table. The call saves by
      // itself. A single click on the readout does nothing.
      corva_fxrack_set_gate_db(r, r->gate_floor);
    } else if (inside(r->hit_gate_slider, x, y)) {
      r->drag_control = kDragGate;
    }
    return;
  }
  if (inside(r->hit_heat, x, y)) {
    if (dbl) {
      set_heat(r, kHeat.def);
      corva_fxrack_save(r);
    } else {
      r->drag_control = kDragHeat;
    }
    return;
  }
  if (inside(r->hit_tone, x, y)) {
    if (dbl) {
      set_tone(r, kTone.def);
      corva_fxrack_save(r);
    } else {
      r->drag_control = kDragTone;
    }
  }
}

bool wheel(CorvaFxRack* r, const CorvaEvent* ev) {
  // Counted before any early return, so the fine-scroll remainder is kept up to date even when the
  // event then has no effect.
  const int steps = wheel_notches(r, ev);
  if (r->dragged >= 0) return true;
  const float x = r->pointer[0], y = r->pointer[1];
  const bool in_editor = inside(r->rect, x, y);
  if (r->picking >= 0) {
    if (!in_editor) return false;
    const int max_scroll = r->pick_count - r->pick_rows > 0 ? r->pick_count - r->pick_rows : 0;
    // Three entries a notch; a positive step moves toward the start of the list.
    const int s = r->pick_scroll - 3 * steps;
    r->pick_scroll = s < 0 ? 0 : (s > max_scroll ? max_scroll : s);
    return true;
  }
  if (steps != 0 && corva_tuner_wheel(&r->tuner, x, y, (float)steps)) {
    corva_fxrack_save(r);
    return true;
  }
  if (!in_editor) return false;
  // A fine scroll that has not yet made a whole notch is still consumed, so it does not pass to
  // whatever lies behind the editor.
  if (steps == 0) return true;
  if (in_view(r, x, y)) {
    // A control under the pointer takes the wheel before the list does. Each event that changes
    // one is a finished edit and is saved at once, as no release follows it.
    const int handle = eq_pick(r, x, y);
    if (handle >= 0) {
      eq_wheel(r, handle, steps);
      corva_fxrack_save(r);
      return true;
    }
    if (inside(r->hit_sweep, x, y)) {
      corva_rack_param_put(r, kSweep, corva_rack_step(kSweep, r->sweep.pos, steps));
      corva_fxrack_save(r);
      return true;
    }
    if (inside(r->hit_limit_readout, x, y)) {
      corva_rack_param_put(r, kLimitDb, corva_rack_step(kLimitDb, r->limiter.ceiling_db, steps));
      corva_fxrack_save(r);
      return true;
    }
    if (r->voice && (inside(r->hit_gate_readout, x, y) || inside(r->hit_gate_slider, x, y))) {
      corva_fxrack_set_gate_db(r, corva_rack_step(kGateDb, r->gate_db, steps));
      return true;
    }
    if (r->vocal && r->voice && inside(r->hit_focus, x, y)) {
      set_focus(r, corva_rack_step(kFocus, r->vocal->focus.load(std::memory_order_relaxed), steps));
      corva_fxrack_save(r);
      return true;
    }
    if (r->voice && inside(r->hit_tone, x, y)) {
      set_tone(r, corva_rack_step(kTone, r->voice->tone.load(std::memory_order_relaxed), steps));
      corva_fxrack_save(r);
      return true;
    }
    if (r->voice && inside(r->hit_heat, x, y)) {
      set_heat(r, corva_rack_step(kHeat, r->voice->heat.load(std::memory_order_relaxed), steps));
      corva_fxrack_save(r);
      return true;
    }
  }
  // Reached when no control took the steps. Two notches up move the list 48 points toward its
  // start.
  r->scroll = clampf(r->scroll - kWheelRow * steps, 0, r->scroll_max);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------

bool corva_fxrack_event(CorvaFxRack* rack, const CorvaEvent* ev, float px, float py) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // The result tells the caller whether the editor used the event.
  if (!rack || !ev) return false;
  switch (ev->type) {
    case CORVA_EV_KEY_DOWN:
      if (rack->picking >= 0 && ev->key == CORVA_KEY_ESCAPE) {
        rack->picking = -1;
        return true;
      }
      return false;
    case CORVA_EV_DOWN: {
      if (!inside(rack->rect, px, py)) {
        // A press elsewhere closes the picker but is not consumed, so its real target still gets
        // it.
        rack->picking = -1;
        return false;
      }
      if (ev->button != 1) return true;
      if (rack->picking >= 0) {
        const int slot = rack->picking;
        if (inside(rack->pick_rect, px, py)) {
          // With the list's top at 100 and a scroll of 30, a press at y 137 is 37 / 16 = 2 rows
          // down, which is entry 32. Below the last entry nothing is chosen and the picker stays
          // open.
          const int i = (int)((py - rack->pick_rect[1]) / kPickRowH) + rack->pick_scroll;
          if (rack->pick_list && i >= 0 && i < rack->pick_count && slot < kCorvaFxSlots) {
            rack->picking = -1;
            // Loading never changes the switch, so a slot that was off would stay off. It is set
            // before the load, so a newly chosen plug-in is already on when its handle appears.
            rack->slots[slot].on.store(1, std::memory_order_relaxed);
            char path[kCorvaFxPathBytes];
            snprintf(path, sizeof path, "%s", rack->pick_list[i].path);
            slot_load(rack, slot, path, false);
            corva_fxrack_save(rack);
          }
        } else {
          rack->picking = -1;
        }
        return true;
      }
      press(rack, ev, px, py);
      return true;
    }
    case CORVA_EV_MOVE: {
      float offset = rack->scroll;
      if (rack->scrollbar.dragging) {
        if (corva_scrollbar_motion(&rack->scrollbar, &offset, px, py))
          rack->scroll = clampf(offset, 0, rack->scroll_max);
        return true;
      }
      if (rack->dragged >= 0) {
        move_follow(rack, py);
        return true;
      }
      if (rack->drag_control != kDragNone) {
        drag_to(rack, px, py);
        return true;
      }
      // Its result is ignored and the move is not consumed, so others still see the pointer pass.
      corva_scrollbar_motion(&rack->scrollbar, &offset, px, py);  // hover only
      return false;
    }
    case CORVA_EV_UP:
      // A release ends whichever drag is active without a test of the position, so letting go
      // outside the editor also ends it.
      if (corva_scrollbar_release(&rack->scrollbar)) return true;
      if (rack->dragged >= 0) {
        // move_follow has already put the order in place; the release only stops the drag and
        // saves the rack once.
        rack->dragged = -1;
        corva_fxrack_save(rack);
        return true;
      }
      if (rack->drag_control != kDragNone) {
        rack->drag_control = kDragNone;
        corva_fxrack_save(rack);
        return true;
      }
      return false;
    case CORVA_EV_SCROLL: return wheel(rack, ev);
    default: return false;
  }
}
