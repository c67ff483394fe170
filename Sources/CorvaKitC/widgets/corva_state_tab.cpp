// corva_state_tab: the STATE page's layout by section, its drawing (settings rows, number faders,
// the "SURE?" of destructive rows, the APP and AGENT writer tags, the scroll bar) and its pointer
// handling, which writes every change with the page as the writer. Main thread only; the page
// record is its host's, and the layout of a pass lives on the stack of the draw.
//
// [SECTION] layout   [SECTION] drawing   [SECTION] events
#include "corva_state_tab.h"

#include <algorithm>
#include <cstring>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_settings.h"
#include "corva_text.h"
#include "corva_theme.h"

namespace {

constexpr float kSectionGap = 20.0f;  // above the first row of another section
constexpr float kHeading = 22.0f;
constexpr float kHeadingDrop = 6.0f;  // the heading's text below its top
constexpr float kRowPitch = 36.0f;
constexpr float kRowH = 32.0f;
constexpr float kRowRightRoom = 10.0f;  // left free for the scroll bar
constexpr float kBarEdge = 2.0f;        // the scroll bar's drawn edge inside the page's right side
constexpr float kEaseRate = 18.0f;
constexpr float kFaderMax = 150.0f;
constexpr float kFaderShare = 0.4f;
constexpr float kFaderInset = 18.0f;
constexpr float kFaderTop = 11.0f;
constexpr float kFaderH = 10.0f;
constexpr float kFaderReach = 4.0f;  // a press this far beside the fader still grabs it
constexpr float kValueGap = 10.0f;   // between a number's text and its fader
constexpr float kValueTop = 10.0f;
constexpr float kTextSize = 12.0f;
constexpr int kBold = 600;
constexpr float kTagSize = 9.0f;
constexpr float kTagTop = 11.5f;
constexpr float kTagInset = 18.0f;
constexpr float kTagGap = 12.0f;
constexpr float kTagBar = 3.0f;
constexpr float kAppTint = 0.08f;
constexpr float kAgentTint = 0.18f;
constexpr float kWheelStep = 40.0f;
constexpr int kRowSeed = 0x1004;
constexpr int kFaderSeed = 0x1005;
constexpr int kLeft = 1;
constexpr int kRight = 2;
constexpr char kSure[] = "SURE?";

int row_count(const CorvaState* s) { return std::clamp(s->count, 0, CORVA_STATE_ROWS); }

// Left and top edges inside, right and bottom outside.
bool inside(const CorvaUiRect& r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

void with_alpha(float out[4], const float* c, float a) {
  out[0] = c[0];
  out[1] = c[1];
  out[2] = c[2];
  out[3] = a;
}

// The number row's value under the pointer: the fader's fraction of the range, snapped and
// clamped by the registry.
void set_from_x(CorvaState* s, CorvaStateTab* tab, int32_t row, float pointer_x, double now) {
  const CorvaStateRow& r = s->rows[row];
  const CorvaUiRect& f = tab->faders[row];
  // A fader scrolled out of sight has no rect; reading a fraction from it would throw the value
  // to the end of its range.
  if (r.kind != CORVA_STATE_NUMBER || !(f.w > 0.0f)) return;
  const float fraction = corva_fader_value_at_x(f.x, f.w, pointer_x);
  char text[96];
  corva_text_printf(text, sizeof text, "%.6f", (double)r.min + ((double)r.max - (double)r.min) * fraction);
  corva_state_set(s, row, text, CORVA_WRITER_PAGE, now);
}

// The writer tag of a row changed lately by the application or an agent.
void writer_tag(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaStateRow& r, const CorvaUiRect& rr, float lit) {
  if (!(lit > 0.0f) || (r.writer != CORVA_WRITER_APP && r.writer != CORVA_WRITER_AGENT)) return;
  const bool app = r.writer == CORVA_WRITER_APP;
  const float* base = corva_theme()->c[app ? 2 : 11];
  float c[4];
  with_alpha(c, base, (app ? kAppTint : kAgentTint) * lit);
  corva_fill_rect(draw, rr.x, rr.y, rr.w, rr.h, c);
  with_alpha(c, base, lit);
  corva_fill_rect(draw, rr.x, rr.y, kTagBar, rr.h, c);
  float label_w = 0.0f;
  corva_glyph_measure(glyphs, draw, kCorvaGlyphMono, r.label, kBold, &label_w, kTextSize, nullptr);
  corva_glyph_draw(glyphs, draw, kCorvaGlyphMono, app ? "APP" : "AGENT", kBold, 0,
                   rr.x + kTagInset + label_w + kTagGap, rr.y + kTagTop, kTagSize, c);
}

}  // namespace

// --- [SECTION] layout ----------------------------------------------------------------------------

void corva_state_tab_init(CorvaStateTab* tab) {
  if (!tab) return;
  std::memset(tab, 0, sizeof *tab);
  tab->dragged = -1;
  tab->armed = -1;
}

void corva_state_tab_layout(const CorvaState* s, CorvaStateTabLayout* out) {
  if (!out) return;
  out->height = 0.0f;
  if (!s) return;
  float y = 0.0f;
  const int n = row_count(s);
  for (int i = 0; i < n; i++) {
    const char* section = s->rows[i].section;
    const bool changed = i == 0 || std::strcmp(section, s->rows[i - 1].section) != 0;
    if (changed && i > 0) y += kSectionGap;
    out->heading_top[i] = -1.0f;
    if (changed && section[0]) {
      out->heading_top[i] = y;
      y += kHeading;
    }
    out->row_top[i] = y;
    y += kRowPitch;
  }
  out->height = y;
}

// --- [SECTION] drawing ---------------------------------------------------------------------------

void corva_state_tab_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaCtrls* ctrls, CorvaState* s,
                          CorvaStateTab* tab, bool button_down, float x, float y, float w, float h, float pointer_x,
                          float pointer_y, float frame_time, double now, bool reduce_motion) {
  if (!s || !tab) return;
  if (tab->armed >= 0 && now - tab->armed_at > kCorvaStateTabArmSeconds) tab->armed = -1;
  tab->page = CorvaUiRect{x, y, w, h};
  CorvaStateTabLayout layout;
  corva_state_tab_layout(s, &layout);
  const float max_offset = std::max(0.0f, layout.height - h);
  tab->scroll_target = tab->scroll_target > 0.0f ? std::min(tab->scroll_target, max_offset) : 0.0f;
  if (reduce_motion || tab->bar.dragging) {
    tab->scroll = tab->scroll_target;
  } else {
    const float k = std::clamp(frame_time * kEaseRate, 0.0f, 1.0f);
    tab->scroll += (tab->scroll_target - tab->scroll) * k;
  }

  float old_clip[4];
  const bool had_clip = corva_draw_clip_get(draw, old_clip);
  const float clip[4] = {x, y, w, h};
  corva_draw_clip(draw, clip);
  const CorvaTheme* th = corva_theme();
  const bool pointer_in_page = inside(tab->page, pointer_x, pointer_y);
  const int n = row_count(s);
  for (int i = 0; i < n; i++) {
    const CorvaStateRow& r = s->rows[i];
    tab->faders[i] = CorvaUiRect{};
    tab->rows[i] = CorvaUiRect{};
    if (layout.heading_top[i] >= 0.0f) {
      const float hy = y + layout.heading_top[i] - tab->scroll;
      if (hy >= y && hy < y + h) corva_settings_section(draw, glyphs, r.section, x, hy + kHeadingDrop);
    }
    const CorvaUiRect rr{x, y + layout.row_top[i] - tab->scroll, w - kRowRightRoom, kRowH};
    if (!(rr.y < y + h && rr.y + rr.h > y)) continue;
    tab->rows[i] = rr;
    const bool hovered = !r.read_only && pointer_in_page && inside(rr, pointer_x, pointer_y);
    const bool held = hovered && button_down;
    const uint32_t id = corva_ctrl_id(r.key, kRowSeed);
    char text[256];
    corva_state_value_text(s, i, text, sizeof text);
    if (r.kind == CORVA_STATE_NUMBER) {
      const float fw = std::min(kFaderMax, kFaderShare * rr.w);
      const CorvaUiRect f{rr.x + rr.w - kFaderInset - fw, rr.y + kFaderTop, fw, kFaderH};
      const bool dragged = tab->dragged == i;
      corva_settings_row(draw, glyphs, ctrls, id, r.label, nullptr, rr, frame_time, false, hovered, held,
                         r.destructive, reduce_motion);
      corva_glyph_draw(glyphs, draw, kCorvaGlyphMono, text, kBold, 2, f.x - kValueGap, rr.y + kValueTop, kTextSize,
                       dragged ? th->c[2] : th->c[6]);
      if (!r.read_only) {
        const float value = r.num ? *r.num : r.min;
        const float fraction = (value - r.min) / (r.max - r.min);
        // The fader registers its own rect as a horizontal-slide zone under its id.
        corva_fader_h(draw, ctrls, corva_ctrl_id(r.key, kFaderSeed), dragged || inside(f, pointer_x, pointer_y),
                      dragged, reduce_motion, f.x, f.y, f.w, f.h, fraction, th->c[2], frame_time);
        tab->faders[i] = f;
      }
    } else {
      const bool sure = r.destructive && tab->armed == i;
      const bool focused = r.kind == CORVA_STATE_BOOL && r.flag && *r.flag;
      corva_settings_row(draw, glyphs, ctrls, id, r.label, sure ? kSure : text, rr, frame_time, focused, hovered,
                         held, r.destructive, reduce_motion);
    }
    writer_tag(draw, glyphs, r, rr, corva_state_lit(s, i, now));
    if (r.read_only) corva_hover_zone(CORVA_HOVER_COVER, rr.x, rr.y, rr.w, rr.h);
  }
  corva_draw_clip(draw, had_clip ? old_clip : nullptr);
  corva_scrollbar_layout(&tab->bar, x + w - kBarEdge, y, h, h, layout.height, tab->scroll);
  corva_scrollbar_draw(draw, &tab->bar, reduce_motion, th->c[6], frame_time);
}

// --- [SECTION] events ----------------------------------------------------------------------------

bool corva_state_tab_event(CorvaState* s, CorvaStateTab* tab, const CorvaEvent* ev, float pointer_x,
                           float pointer_y, double now) {
  if (!s || !tab || !ev) return false;
  const int n = row_count(s);
  switch (ev->type) {
    case CORVA_EV_MOVE: {
      float offset = tab->scroll_target;
      if (corva_scrollbar_motion(&tab->bar, &offset, pointer_x, pointer_y)) {
        tab->scroll_target = offset;
        return true;
      }
      if (tab->dragged < 0 || tab->dragged >= n) return false;
      set_from_x(s, tab, tab->dragged, pointer_x, now);
      return true;
    }
    case CORVA_EV_DOWN: {
      float offset = tab->scroll_target;
      if (ev->button == kLeft && corva_scrollbar_press(&tab->bar, &offset, pointer_x, pointer_y)) {
        tab->scroll_target = offset;
        return true;
      }
      if (!inside(tab->page, pointer_x, pointer_y)) return false;
      int row = -1;
      for (int i = 0; i < n && row < 0; i++) {
        if (inside(tab->rows[i], pointer_x, pointer_y)) row = i;
      }
      if (row < 0) return false;
      const CorvaStateRow& r = s->rows[row];
      if (r.read_only) return true;
      // Any button arms a destructive row first: a right click steps a choice too, and must
      // not change such a row without its second click.
      if (r.destructive && tab->armed != row) {
        tab->armed = row;
        tab->armed_at = now;
        return true;
      }
      tab->armed = -1;
      if (r.kind == CORVA_STATE_CHOICE) {
        if (ev->button == kLeft) corva_state_set(s, row, "next", CORVA_WRITER_PAGE, now);
        if (ev->button == kRight) corva_state_set(s, row, "prev", CORVA_WRITER_PAGE, now);
      } else if (r.kind == CORVA_STATE_NUMBER) {
        const CorvaUiRect& f = tab->faders[row];
        const CorvaUiRect reach{f.x - kFaderReach, f.y - kFaderReach, f.w + 2 * kFaderReach,
                                f.h + 2 * kFaderReach};
        if (ev->button == kLeft && f.w > 0.0f && inside(reach, pointer_x, pointer_y)) {
          tab->dragged = row;
          set_from_x(s, tab, row, pointer_x, now);
        }
      } else if (r.kind == CORVA_STATE_BOOL) {
        if (ev->button == kLeft) corva_state_set(s, row, "toggle", CORVA_WRITER_PAGE, now);
      }
      return true;
    }
    case CORVA_EV_UP:
      if (ev->button != kLeft) return false;
      if (corva_scrollbar_release(&tab->bar)) return true;
      if (tab->dragged < 0) return false;
      tab->dragged = -1;
      return true;
    case CORVA_EV_SCROLL:
      if (!inside(tab->page, pointer_x, pointer_y)) return false;
      tab->scroll_target -= ev->precise ? ev->dy : kWheelStep * ev->dy;
      return true;
    default:
      return false;
  }
}
