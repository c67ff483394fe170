// corva_rig_panel_draw: draws the INPUTS drawer — header chips and title, the rows with meters,
// faders, pans, links and clip lamps, the bus lane, the output lane, the status line — into
// offscreen targets that dissolve and slide in, and the door button a host shows. Main thread
// only; the targets belong to the panel and are remade only when the pixel size changes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_anim.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_menu.h"
#include "corva_rig_mix.h"
#include "corva_rig_model.h"
#include "corva_rig_panel.h"
#include "corva_rig_panel_internal.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "corva_ui.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and the painter
// [SECTION] Rows
// [SECTION] The bus lane
// [SECTION] Texts
// [SECTION] The panel: header, output lane, body, door and symbols

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and the painter
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float kDitherCell = 2.0f;
// Seconds by which the texts trail the panel's body in the dissolve, as they are dithered from
// their own target.
constexpr double kStatusLag = 0.07;
// How long newly arrived rows count as arriving and go through the third target.
constexpr double kMoreSeconds = 0.36;
constexpr int kTextWeight = 400;
constexpr double kBlinkPeriod = 0.9;
constexpr float kNameWidth = 232;

// Bundles what one pass of drawing needs, so the helpers take a single argument. Coordinates are
// points relative to the current draw origin. The rows and the bus meters multiply alpha in
// themselves; col() and rect() do not apply it.
struct Painter {
  CorvaRigPanel* p;
  CorvaDraw* d;
  CorvaGlyphs* g;
  double now;
  float alpha;  // the panel's alpha

  // A style colour with its alpha scaled.
  void col(int i, float a, float out[4]) const {
    // Copies the colour before scaling, so the style table stays as it is. The index is a position
    // in CorvaRigPanelStyle::c.
    memcpy(out, p->style.c[i], sizeof(float) * 4);
    out[3] *= a;
  }
  void rect(float x, float y, float w, float h, int i, float a = 1) const {
    float c[4];
    col(i, a, c);
    corva_fill_rect(d, x, y, w, h, c);
  }
  // A text centred on a point: its ink when the cache knows it, else its measured box.
  void sym_at(const char* text, float cx, float cy, float size, const float* c) const {
    if (!g || !text || !text[0]) return;
    float x0, y0, x1, y1;
    // Centring on the ink keeps symbols visually centred when their box has uneven margins: ink
    // from 2 to 12 has its middle at 7, so the text starts 7 points left of cx.
    if (corva__glyph_ink(g, d, kCorvaGlyphSymbols, text, kTextWeight, &x0, size, &y0, &x1, &y1)) {
      corva_glyph_draw(g, d, kCorvaGlyphSymbols, text, kTextWeight, 0, cx - (x0 + x1) / 2, cy - (y0 + y1) / 2, size, c);
      return;
    }
    float w = 0, h = 0;
    corva_glyph_measure(g, d, kCorvaGlyphSymbols, text, kTextWeight, &w, size, &h);
    corva_glyph_draw(g, d, kCorvaGlyphSymbols, text, kTextWeight, 0, cx - w / 2, cy - h / 2, size, c);
  }
};

// Swings between 0 and 1 once per kBlinkPeriod: 0.5 at time 0, 1 at 0.225 s, 0 at 0.675 s. With
// reduced motion it holds at 1, so the warning stays fully lit without moving.
float blink(const CorvaRigPanel* p, double now) {
  if (p->reduce_motion) return 1;
  return 0.5f + 0.5f * (float)std::sin(2 * M_PI * now / kBlinkPeriod);
}

// Blends alpha as well as the three colour channels, so a caller that wants the row's alpha
// multiplies it in afterwards.
void mix(const float* a, const float* b, float t, float out[4]) {
  for (int i = 0; i < 4; i++) out[i] = a[i] + (b[i] - a[i]) * t;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows
// ---------------------------------------------------------------------------------------------

void draw_rows(const Painter& P, int from, int to) {
  CorvaRigPanel* p = P.p;
  CorvaDraw* d = P.d;
  // May be null. Each row then has no strip: it is drawn as muted and gets neither a gain handle
  // nor a pan diamond.
  const CorvaRigScene* sc = rp_view_scene(p);
  const float R = p->row_w;
  const float F = p->fader1 - p->fader0;
  const int hot = p->status.hot;
  for (int r = 0; r < p->row_count; r++) {
    const RpRow& row = p->rows[r];
    const int i = row.input;
    if (i < from || i >= to) continue;
    // Rows are 32 points high. A row partly inside the list passes this test, and the clip set by
    // draw_body() cuts it at the edge.
    if (row.y + 32 <= p->list.y || row.y >= p->list.y + p->list.h) continue;  // outside the list
    const CorvaRigStrip* st = (sc && i < sc->strip_count) ? &sc->strips[i] : nullptr;
    const bool muted = !st || st->muted;
    // Visibility is capped at 1 so that an eased value above it can't push alpha past the panel's
    // own.
    const float a = std::min(1.0f, row.vis) * P.alpha;
    // Dims the meter, fader and pan of a muted row. The number and the mute symbol keep the full
    // row alpha and change colour instead.
    const float am = muted ? a * 0.45f : a;
    const float y = row.y;
    // hover_index also holds a scene number while a chip is hovered, so the range of row hit codes
    // is needed: without it, hovering the second chip would light the row of input 1.
    const bool hovered = p->over && p->hover_index == i && p->hover_code >= kRpRowHit && p->hover_code <= kRpClip;
    const bool picked = p->picked == i;
    float c[4];
    if (picked || hovered) P.rect(16, y, R, 32, 2, a);
    if (picked) P.rect(16, y, 2, 32, 5, a);
    // Number.
    P.col(muted ? 4 : 3, a, c);
    char num[16];
    // A linked row stands for inputs i and i + 1 and shows both one-based numbers, one above the
    // other: input 4 gives 5 and 6. A single row centres its one number.
    if (row.linked) {
      snprintf(num, sizeof num, "%d", i + 1);
      corva_pixtext(d, num, 2, 48, y + 1, 2, c);
      snprintf(num, sizeof num, "%d", i + 2);
      corva_pixtext(d, num, 2, 48, y + 17, 2, c);
    } else {
      snprintf(num, sizeof num, "%d", i + 1);
      corva_pixtext(d, num, 2, 48, y + 9, 2, c);
    }
    // Mute symbol.
    {
      float pop = p->mute_pop[i].value;
      // The pop follower scales the symbol, so 1.2 gives 21.6 points. A value below 0.2 is taken
      // as full size, as the symbol would otherwise shrink to almost nothing.
      float size = pop < 0.2f ? 18.0f : 18.0f * pop;
      if (hovered && p->hover_code == kRpMute) size *= 1.08f;
      // The hot input may be the second half of a linked pair, which has no row of its own, so the
      // pair's row has to show it.
      const bool carries_hot = hot >= 0 && (hot == i || (row.linked && hot == i + 1));
      if (muted && carries_hot) {
        // Blends from dim towards the warning colour, between 35 and 100 percent, so the symbol
        // stays tinted even at the low point of the blink.
        const float t = 0.35f + 0.65f * blink(p, P.now);
        mix(p->style.c[4], p->style.c[10], t, c);
        c[3] *= a;
      } else {
        P.col(muted ? 4 : 5, a, c);
      }
      P.sym_at(muted ? "\u25CC" : "\u25C9", 70, y + 16, size, c);
    }
    // Meter and fader.
    const float fx = p->fader0 + 16;
    float lvl = 0, post = 0, hold = 0;
    bool clip = false, bad = false;
    // A pair shows the louder of its two channels, and either channel can light the lamp. Channels
    // beyond the meter count are skipped, which leaves an empty meter and no lamp.
    for (int k = i; k <= (row.linked ? i + 1 : i); k++) {
      if (k >= p->meters.count) continue;
      lvl = std::max(lvl, p->meters.pos[k]);
      post = std::max(post, p->meters.post_pos[k]);
      hold = std::max(hold, p->meters.hold_pos[k]);
      clip = clip || p->meters.clip[k];
      bad = bad || p->meters.bad[k];
    }
    lvl = std::clamp(lvl, 0.0f, 1.0f);
    post = std::clamp(post, 0.0f, 1.0f);
    hold = std::clamp(hold, 0.0f, 1.0f);
    P.col(1, am, c);
    // Darkens only the colour channels of the lane colour, so the track stands out against the
    // list without becoming more transparent.
    for (int k = 0; k < 3; k++) c[k] *= 0.65f;
    corva_fill_rect(d, fx, y + 10, F, 12, c);
    // The layers are painted back to front: a faint bar for pos at full height, a warning tint
    // over the last quarter, a stronger bar half as high for post_pos, the hold tick and the
    // three-quarter mark. Changing the order would hide the thinner parts.
    P.rect(fx, y + 10, lvl * F, 12, 5, am * 0.28f);
    P.rect(fx + 0.75f * F, y + 10, 0.25f * F, 12, 10, am * 0.06f);
    P.rect(fx, y + 13, F * post, 6, 5, am * 0.9f);
    // A hold of zero draws nothing; otherwise a silent input would show a tick at the left end.
    if (hold > 0) P.rect(fx + hold * F - 1, y + 10, 2, 12, 5, am);
    P.rect(fx + 0.75f * F, y + 8, 1, 16, 4, am * 0.6f);
    if (st) {
      // The glided value is used as a fraction of the fader's width, not as a gain. With F at 200,
      // 0.75 puts the middle of the 4 point handle at 150, right on the three-quarter mark.
      const float gp = rp_glide_value(&p->gain[i], P.now);
      const bool dragged = p->drag_mode == kRpDragGain && p->drag_input == i;
      P.rect(fx + gp * F - 2, y + 6, 4, 20, dragged ? 5 : 3, am);
    }
    const bool wheel_target = p->over && p->hover_index == i;
    // The amber frame needs an editable rig and 0.4 s since the wheel last scrolled the list. If
    // the list overflows by more than half a point, the pointer must also have rested for 0.25 s.
    // The pan and the trim fader use the same rule.
    if (wheel_target && p->hover_code == kRpFader && rp_editable(p) && P.now - p->wheel_scroll_at >= kRpWheelHold &&
        (p->overflow <= 0.5f || P.now - p->hover_since >= kRpWheelRest)) {
      P.col(8, a, c);
      corva_frame_rect(d, p->fader0 + 13, y + 4, F + 6, 24, 1, c);
    }
    // Pan or balance.
    const float pc = (p->pan0 + p->pan1) / 2 + 16;
    P.rect(pc - 22, y + 16, 44, 1, 4, am * 0.5f);
    P.rect(pc - 0.5f, y + 13, 1, 6, 4, am * 0.8f);
    if (st) {
      // Clamped so the diamond stays within 20 points of the centre: -0.5 puts it 10 points to the
      // left.
      const float pan = std::clamp(rp_glide_value(&p->pan[i], P.now), -1.0f, 1.0f);
      const bool ph = hovered && p->hover_code == kRpPan;
      P.col(5, am, c);
      corva_fill_diamond(d, pc + 20 * pan, y + 16, ph ? 3.0f : 2.5f, ph ? 4.2f : 3.5f, c);
    }
    if (wheel_target && p->hover_code == kRpPan && rp_editable(p) && P.now - p->wheel_scroll_at >= kRpWheelHold &&
        (p->overflow <= 0.5f || P.now - p->hover_since >= kRpWheelRest)) {
      P.col(8, a, c);
      corva_frame_rect(d, p->pan0 + 16, y + 1, p->pan1 - p->pan0, 30, 1, c);
    }
    // Link.
    if (row.linkable) {
      // A linked pair keeps the accent colour whatever the pointer does. An unlinked symbol
      // brightens in two steps: faintly while the row is hovered, fully while the symbol itself
      // is.
      if (row.linked) P.col(5, a, c);
      else if (hovered && p->hover_code == kRpLink) P.col(3, a, c);
      else if (hovered) P.col(4, a * 0.5f, c);
      else P.col(4, a * 0.35f, c);
      P.sym_at("\u266B", (p->link0 + p->link1) / 2 + 16, y + 16, 14, c);
    }
    // Clip lamp.
    if (clip || bad) {
      // Clipping takes precedence over a bad reading when both are set. For a pair, the lamp's
      // size follows the pop of the first input, even if the second one clipped.
      P.col(clip ? 9 : 10, a, c);
      P.sym_at("\u25B2", p->clip0 + 24, y + 16, 12 * p->clip_pop[i].value, c);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The bus lane
// ---------------------------------------------------------------------------------------------

void draw_bus_meter(const Painter& P, float y, float level, float hold) {
  CorvaRigPanel* p = P.p;
  // The meters span the same x range as the trim fader, so the trim handle drawn across them reads
  // against the same width.
  const float x0 = p->trim0, T = p->trim1 - p->trim0;
  float c[4];
  P.col(1, P.alpha, c);
  for (int k = 0; k < 3; k++) c[k] *= 0.65f;
  corva_fill_rect(P.d, x0, y, T, 10, c);
  P.rect(x0 + 0.75f * T, y, 0.25f * T, 10, 10, P.alpha * 0.06f);
  P.rect(x0, y, std::clamp(level, 0.0f, 1.0f) * T, 10, 5, P.alpha * 0.85f);
  if (hold > 0) P.rect(x0 + std::clamp(hold, 0.0f, 1.0f) * T - 1, y, 2, 10, 5, P.alpha);
  P.rect(x0 + 0.75f * T, y - 2, 1, 14, 4, P.alpha * 0.6f);
}

// Draws straight from the status and meter copies held by the panel. The view scene only decides
// whether there is a trim handle; its position comes from the glide.
void draw_bus_lane(const Painter& P) {
  CorvaRigPanel* p = P.p;
  const float W = p->fw, B = p->bus.y;
  const CorvaRigScene* sc = rp_view_scene(p);
  float c[4];
  P.rect(12, B, W - 24, 52, 1);
  const int inputs = std::clamp(p->status.inputs, 0, kRpMaxRows);
  // The mute warning needs at least one input; with none, the plain bus symbol is drawn without a
  // count.
  if (p->status.all_muted && inputs > 0) {
    P.col(9, 1, c);
    P.sym_at("\u26C1", 34, B + 26, 20, c);
    P.sym_at("\u25CC", 60, B + 26, 14, c);
  } else {
    P.col(7, 1, c);
    P.sym_at("\u26C1", 34, B + 26, 20, c);
    if (inputs > 0 && p->status.state != kCorvaRigUnbound) {
      char n[16];
      snprintf(n, sizeof n, "%d", p->status.live);
      P.col(3, 1, c);
      corva_pixtext(P.d, n, 0, 52, B + 19, 2, c);
    }
  }
  draw_bus_meter(P, B + 12, p->meters.bus_pos[0], p->meters.bus_hold_pos[0]);
  draw_bus_meter(P, B + 28, p->meters.bus_pos[1], p->meters.bus_hold_pos[1]);
  if (sc) {
    const float tp = rp_glide_value(&p->trim, P.now);
    const bool dragged = p->drag_mode == kRpDragTrim;
    // The handle runs from B + 9 to B + 41 and so crosses both meters, which lie between B + 12
    // and B + 38.
    P.rect(p->trim0 + tp * (p->trim1 - p->trim0) - 2, B + 9, 4, 32, dragged ? 5 : 3);
  }
  if (p->over && p->hover_code == kRpTrim && rp_editable(p) && P.now - p->wheel_scroll_at >= kRpWheelHold &&
      (p->overflow <= 0.5f || P.now - p->hover_since >= kRpWheelRest)) {
    P.col(8, 1, c);
    corva_frame_rect(P.d, p->trim0 - 3, B + 6, p->trim1 - p->trim0 + 6, 38, 1, c);
  }
  if (p->meters.bus_clip) {
    P.col(10, 1, c);
    P.sym_at("\u25B2", W - 46, B + 26, 12 * p->bus_pop.value, c);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts
// ---------------------------------------------------------------------------------------------

void draw_words(const Painter& P) {
  CorvaRigPanel* p = P.p;
  if (!P.g) return;
  const float W = p->fw;
  const CorvaRigStatus& s = p->status;
  float c[4];
  char text[256];
  // Header name and info.
  if (p->wide && s.name[0] && s.state != kCorvaRigUnbound) {
    // Both lines end 8 points left of the first button, at most 232 points wide.
    const float right = (p->driver_button ? W - 72 : W - 40) - 8;
    // Right-aligns by measuring first. A longer text is capped at kNameWidth, which fixes its left
    // edge, and the fitting draw gets the same limit. The colour c is captured by reference, so it
    // must be set before each call.
    const auto line = [&](const char* t, float y, float size) {
      float w = 0;
      corva_glyph_measure(P.g, P.d, kCorvaGlyphUi, t, kTextWeight, &w, size, nullptr);
      w = std::min(w, kNameWidth);
      corva_glyph_draw_fit(P.g, P.d, kCorvaGlyphUi, t, kTextWeight, right - w, y, kNameWidth, size, c);
    };
    P.col(s.present ? 3 : 4, 1, c);
    line(s.name, 10, 10);
    rp_info_text(&s, text, sizeof text);
    P.col(4, 1, c);
    line(text, 26, 9);
  }
  // Output lane.
  if (p->output_on) {
    const CorvaRigPanelOutput& o = p->output;
    const char* cur = o.current ? o.current(o.user) : nullptr;
    const bool none = !cur || !cur[0];
    const bool automatic = o.automatic && o.automatic(o.user);
    snprintf(text, sizeof text, "%s%s", none ? "NONE" : cur, automatic ? "   AUTO" : "");
    P.col(none ? 4 : 3, 1, c);
    const RpRect& r = p->out;
    float h = 0;
    // Only the height is wanted here, to centre the text vertically; the width is limited by the
    // fitting draw below.
    corva_glyph_measure(P.g, P.d, kCorvaGlyphUi, text, kTextWeight, nullptr, 10, &h);
    corva_glyph_draw_fit(P.g, P.d, kCorvaGlyphUi, text, kTextWeight, r.x + 44, r.y + (r.h - h) / 2,
                         r.w - 44 - 8, 10, c);
  }
  // Status line.
  int ci = 3;
  // Both are defaults that rp_status_text() may change: the colour index, and whether a mark
  // stands at the line's end.
  bool mark = false;
  rp_status_text(p, P.now, text, sizeof text, &ci, &mark);
  if (text[0]) {
    const RpRect& r = p->line;
    float h = 0;
    corva_glyph_measure(P.g, P.d, kCorvaGlyphUi, text, kTextWeight, nullptr, 10, &h);
    P.col(ci, 1, c);
    // Leaves 28 points free on the right when the mark is drawn, else 8, so a long text doesn't
    // run under it.
    corva_glyph_draw_fit(P.g, P.d, kCorvaGlyphUi, text, kTextWeight, r.x + 4, r.y + (r.h - h) / 2,
                         r.w - 4 - (mark ? 28 : 8), 10, c);
    if (mark) {
      P.col(3, 1, c);
      P.sym_at("\u2726", r.x + r.w - 10, r.y + r.h / 2, 12, c);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The panel: header, output lane, body, door and symbols
// ---------------------------------------------------------------------------------------------

void draw_header(const Painter& P) {
  CorvaRigPanel* p = P.p;
  const float W = p->fw;
  const CorvaRigStatus& s = p->status;
  const int played = rp_scene_index(p);
  // With neither a document nor a bound device there is no played scene to point at, so the
  // highlight is left out.
  const bool shown = p->doc || s.state != kCorvaRigUnbound;
  const CorvaRigScene* sc = rp_view_scene(p);
  float c[4];
  // Hover grounds come before the highlight, so the highlight covers them while it slides past.
  // Chips are 44 points wide at x 12, 60, 108 and 156.
  for (int i = 0; i < 4; i++) {
    const float x = 12.0f + 48.0f * i;
    if (p->over && p->hover_code == kRpChip && p->hover_index == i && i != played) P.rect(x, 4, 44, 44, 2);
  }
  if (shown) P.rect(p->highlight.value, 4, 44, 44, 5);
  const bool holds_scenes = (p->keys & kCorvaRigPanelKeyScenes) && p->focus;
  // Turns the other chips into arrows while the modifier is down, but only if the pointer is over
  // the panel or the panel holds the scene keys.
  const bool shift = (p->mods & 1) && (p->over || holds_scenes);
  for (int i = 0; i < 4; i++) {
    const float x = 12.0f + 48.0f * i;
    const char* glyph = CORVA_RIG_SCENE_GLYPH_DEFAULT[i];
    if (p->doc && p->doc->scenes[i].glyph[0]) glyph = p->doc->scenes[i].glyph;
    (void)sc;
    // The symbol takes the ground colour only once the highlight is within half a chip of it. On
    // the way to 108, a highlight at 80 is 28 away and the symbol keeps its normal colour; at 90
    // it is 18 away and the symbol switches. Earlier it would be ground colour on ground.
    const bool on_played = i == played && shown && std::fabs(p->highlight.value - x) < 22;
    if (on_played) P.col(0, 1, c);
    else if (holds_scenes) P.col(8, 1, c);
    else P.col(3, 1, c);
    P.sym_at(shift && i != played ? "\u2192" : glyph, x + 22, 18, 16, c);
    char n[4] = {(char)('1' + i), 0};
    corva_pixtext(P.d, n, 1, x + 22, 30, 2, c);
  }
  // Title symbol.
  const bool narrow_hover = !p->wide && p->over && p->hover_code == kRpTitle;
  const bool device = s.state != kCorvaRigUnbound && s.present;
  if (narrow_hover) P.col(3, 1, c);
  else if (device) P.col(7, 1, c);
  else P.col(4, 0.6f, c);
  const bool waiting = s.state == kCorvaRigLoading && (s.busy || s.no_rig) && !p->reduce_motion;
  if (waiting) {
    P.col(4, 0.7f, c);
    P.sym_at("\u23CF", 219, 24, 14, c);
    // A 6 point window sweeps from x 203 to 229 every 0.9 s, and the bright symbol shows only
    // through it, over the dim one. Halfway through, it covers 216 to 222.
    const float phase = (float)(std::fmod(P.now, 0.9) / 0.9);
    const float clip[4] = {203 + 26 * phase, 12, 6, 24};
    corva_draw_clip(P.d, clip);
    P.col(3, 1, c);
    P.sym_at("\u23CF", 219, 24, 14, c);
    // The clip has to be lifted here, or the buttons drawn next would be cut to the narrow window.
    corva_draw_clip(P.d, nullptr);
  } else {
    P.sym_at("\u23CF", 219, 24, 14, c);
  }
  if (p->driver_button) {
    P.col(p->over && p->hover_code == kRpDriver ? 3 : 4, 1, c);
    P.sym_at("\u2197", W - 58, 26, 16, c);
  }
  P.col(p->over && p->hover_code == kRpClose ? 3 : 4, 1, c);
  P.sym_at("\u00D7", W - 26, 26, 16, c);
}

void draw_output_lane(const Painter& P) {
  CorvaRigPanel* p = P.p;
  if (!p->output_on) return;
  const RpRect& r = p->out;
  const bool lit = (p->over && p->hover_code == kRpOutLane) || corva_menu_is_open(&p->menu);
  P.rect(r.x, r.y, r.w, r.h, 1);
  if (lit) P.rect(r.x, r.y, r.w, r.h, 2);
  // A short flash after the menu opens, fading from 0.25 to 0 within 0.18 s: at 0.09 s the alpha
  // is 0.125. A negative time draws nothing.
  const double t = P.now - p->menu_opened_at;
  if (t >= 0 && t < 0.18) P.rect(r.x, r.y, r.w, r.h, 5, 0.25f * (float)(1 - t / 0.18));
  float c[4];
  P.col(7, 1, c);
  // Only the fixed label is drawn here; the output's name belongs to draw_words(), which starts it
  // 44 points into the lane.
  corva_pixtext(P.d, "OUT", 0, 16, r.y + (r.h - 7) / 2, 1, c);
}

// Begins drawing into a panel-sized target; false (nothing begun) when it can't be had.
bool begin_target(CorvaRigPanel* p, CorvaTarget* t) {
  // Rounded to whole pixels and kept to at least 1, so an empty panel doesn't ask for a target of
  // size zero: 440 points at scale 1.5 give 660 pixels.
  const int tw = std::max(1, (int)std::lround(p->fw * p->scale)), th = std::max(1, (int)std::lround(p->fh * p->scale));
  if (corva_target_ensure(p->draw, t, tw, th) != 0) return false;
  static const float clear[4] = {0, 0, 0, 0};
  if (corva_target_begin(p->draw, t, clear) != 0) {
    corva_target_end(p->draw);  // an ignored begin is counted; its end pops nothing
    return false;
  }
  // Inside the target, panel point 0,0 is the top left pixel. The origin changes only on success,
  // and the caller must set it back after ending the target.
  corva_draw_origin(p->draw, 0, 0);
  return true;
}

// Draws everything but the words, in panel points, so it works both inside a target and directly
// on the surface. Rows that have just arrived take a detour through the third target to dissolve
// in alone.
void draw_body(const Painter& P) {
  CorvaRigPanel* p = P.p;
  CorvaDraw* d = P.d;
  const float W = p->fw, H = p->fh;
  P.rect(0, 0, W, H, 0);
  draw_header(P);
  P.rect(p->list.x, p->list.y, p->list.w, p->list.h, 1);
  const float clip[4] = {p->list.x, p->list.y, p->list.w, p->list.h};
  const int count = std::clamp(p->status.inputs, 0, kRpMaxRows);
  const bool more = p->more_from >= 0 && !p->reduce_motion && P.now - p->more_at < kMoreSeconds;
  // Forgets the old count once the time is over or motion is reduced; from then on all rows are
  // drawn in one go.
  if (!more) p->more_from = -1;
  corva_draw_clip(d, clip);
  draw_rows(P, 0, more ? p->more_from : count);
  corva_draw_clip(d, nullptr);
  if (more) {
    float ox = 0, oy = 0;
    // The origin in force depends on the caller: zero inside the body's target, the slid panel
    // position when drawing directly. It is saved because begin_target() overwrites it.
    corva_draw_origin_get(d, &ox, &oy);
    if (begin_target(p, &p->targets[2])) {
      corva_draw_clip(d, clip);
      draw_rows(P, p->more_from, count);
      corva_draw_clip(d, nullptr);
      corva_target_end(d);
      corva_draw_origin(d, ox, oy);
      corva_target_dither(d, &p->targets[2], corva_dither_level(P.now - p->more_at), kDitherCell);
      // The target is as large as the panel and was drawn in the same points, so placing it at 0,0
      // lines the new rows up with the old ones.
      corva_target_blit(d, &p->targets[2], 0, 0);
    } else {
      // Without a target the new rows appear at once instead of dissolving; the origin was left
      // alone, so nothing has to be restored.
      corva_draw_clip(d, clip);
      draw_rows(P, p->more_from, count);
      corva_draw_clip(d, nullptr);
    }
  }
  float c[4];
  P.col(4, 0.6f, c);
  corva_scrollbar_paint(d, &p->bar, c);
  draw_bus_lane(P);
  draw_output_lane(P);
  // Drawn last so that no lane covers it, and only if the host both gave focus and allowed at
  // least one key group.
  if ((p->keys != 0) && p->focus) {
    P.col(8, 1, c);
    corva_frame_rect(d, 0, 0, W, H, 1.5f, c);
  }
}

}  // namespace


void corva_rig_panel_draw(CorvaRigPanel* p, const CorvaRigPanelFrame* frame) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || !frame || !p->visible) return;
  // Must run before anything below is read: it brings the scale, geometry, slide and copies up to
  // date, and may find that the panel has just become invisible.
  if (!rp_update(p, frame)) return;
  CorvaDraw* d = p->draw;
  const float s = p->scale;
  const float ox = frame->x + p->slide_x, oy = frame->y + p->slide_y;  // surface points
  // The zone is in surface pixels and follows the slide, so the pointer meets the panel where it
  // is currently shown.
  corva_hover_zone(corva_rig_panel_cursor(p), p->px + ox * s, p->py + oy * s, p->fw * s, p->fh * s);
  const double now = frame->now;
  const Painter P{p, d, p->glyphs, now, 1.0f};
  corva_draw_begin(d, p->px, p->py, s);
  // Reduced motion skips the dissolve by using the full level, except while closing, when the
  // level still has to fall.
  const int level = p->reduce_motion && !p->closing ? kRpLevels : rp_arrival_level(p, now, 0);
  const int text_level = p->reduce_motion && !p->closing ? kRpLevels : rp_arrival_level(p, now, kStatusLag);
  const bool have = begin_target(p, &p->targets[0]);
  if (have) {
    draw_body(P);
    corva_target_end(d);
    const bool words = begin_target(p, &p->targets[1]);
    if (words) {
      draw_words(P);
      corva_target_end(d);
    }
    // Targets are drawn with their origin at zero, so the surface origin is set again before they
    // are placed.
    corva_draw_origin(d, p->px, p->py);
    corva_target_dither(d, &p->targets[0], level, kDitherCell);
    corva_target_blit(d, &p->targets[0], ox, oy);
    if (words) {
      corva_target_dither(d, &p->targets[1], text_level, kDitherCell);
      corva_target_blit(d, &p->targets[1], ox, oy);
    } else {
      // If only the text target fails, the words go straight onto the surface over the body,
      // without their dissolve. The origin is moved by the slide because draw_words() uses panel
      // points.
      corva_draw_origin(d, p->px + ox * s, p->py + oy * s);
      draw_words(P);
      corva_draw_origin(d, p->px, p->py);
    }
  } else {
    // Without a body target everything is drawn directly: the panel still slides but does not
    // dissolve.
    corva_draw_origin(d, p->px + ox * s, p->py + oy * s);
    draw_body(P);
    draw_words(P);
    corva_draw_origin(d, p->px, p->py);
  }
  // The menu comes last, on top of the panel, and in surface points. It isn't part of the targets,
  // so it neither dissolves with them nor ends at the panel's edge.
  if (corva_menu_is_visible(&p->menu, now)) {
    corva_menu_draw(d, p->glyphs, &p->menu, p->reduce_motion, 0, 0, frame->x + frame->w + 200,
                    frame->y + frame->h + 400, now, frame->dt > 0 ? frame->dt : 1.0f / 60);
  }
  corva_draw_end(d);
  corva_glyphs_frame_end(p->glyphs);
}

// Works while the drawer is closed, so it takes origin, scale and reduced motion from the frame
// rather than from the panel's last update, and refreshes the status copy itself.
void corva_rig_panel_draw_door(CorvaRigPanel* p, const CorvaRigPanelFrame* frame, uint8_t hovered, float x, float y,
                               float w, float h, const float* color) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || !frame || !color) return;
  const float s = frame->scale > 0 ? frame->scale : 1.0f;
  corva_hover_zone(CORVA_HOVER_CLICK, frame->px + x * s, frame->py + y * s, w * s, h * s);
  rp_refresh(p);
  const CorvaRigScene* sc = rp_view_scene(p);
  const int played = rp_scene_index(p);
  const char* glyph = nullptr;
  if (p->doc || p->status.state != kCorvaRigUnbound) {
    glyph = CORVA_RIG_SCENE_GLYPH_DEFAULT[played];
    if (sc && sc->glyph[0]) glyph = sc->glyph;
  }
  float c[4];
  const bool all_muted = p->status.all_muted && p->status.inputs > 0;
  // The first state that applies decides the colour: all muted, then a hot input, then the open
  // drawer, then hover, then the host's colour.
  if (all_muted) {
    memcpy(c, p->style.c[9], sizeof c);
  } else if (p->status.hot >= 0) {
    const float pulse = frame->reduce_motion ? 1.0f : 0.5f + 0.5f * (float)std::sin(2 * M_PI * frame->now / kBlinkPeriod);
    mix(color, p->style.c[10], 0.45f + 0.55f * pulse, c);
  } else if (p->open) {
    memcpy(c, p->style.c[3], sizeof c);
  } else if (hovered) {
    // Moves each channel 30 percent of the way to white and keeps the alpha: 0.5 becomes 0.65.
    for (int i = 0; i < 3; i++) c[i] = color[i] + (1 - color[i]) * 0.3f;
    c[3] = color[3];
  } else {
    memcpy(c, color, sizeof c);
  }
  const Painter P{p, p->draw, p->glyphs, frame->now, 1.0f};
  corva_draw_begin(p->draw, frame->px, frame->py, s);
  // With a scene to show, the main symbol moves up and left to make room for the smaller scene
  // symbol at the lower right; without one it sits in the centre.
  if (glyph) {
    P.sym_at("\u26C1", x + 0.42f * w, y + 0.44f * h, 0.56f * h, c);
    P.sym_at(glyph, x + 0.76f * w, y + 0.74f * h, 0.36f * h, p->style.c[7]);
  } else {
    P.sym_at("\u26C1", x + w / 2, y + h / 2, 0.56f * h, c);
  }
  corva_draw_end(p->draw);
}

// Opens and closes a drawing pass of its own from the frame's origin and scale. An empty text
// returns 0 before any pass is begun.
float corva_rig_panel_draw_symbol(CorvaRigPanel* p, const CorvaRigPanelFrame* frame, const char* text, int align,
                                  float x, float y, float size, const float* color) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || !frame || !text || !text[0]) return 0;
  const float s = frame->scale > 0 ? frame->scale : 1.0f;
  corva_draw_begin(p->draw, frame->px, frame->py, s);
  const float w = corva_glyph_draw(p->glyphs, p->draw, kCorvaGlyphSymbols, text, kTextWeight, align, x, y, size, color);
  corva_draw_end(p->draw);
  return w;
}
