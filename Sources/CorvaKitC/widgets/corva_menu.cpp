// corva_menu: the popup menu's life (open, close, the choice), its input rules (pointer rows,
// keyboard walking over enabled rows, modal while open) and its drawing (size from the rows,
// placement inside the bounds, the dissolve through the menu's own target, the rows' entrance,
// highlight, text and keycaps). Main thread only; every record is its host's.
//
// Index: [SECTION] Life  [SECTION] Events  [SECTION] Drawing
#include "corva_menu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_anim.h"
#include "corva_event.h"
#include "corva_hover.h"
#include "corva_report.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_thread.h"

namespace {

constexpr int kLeftButton = 1;
constexpr float kMinWidth = 150;
constexpr float kTextLeft = 12;       // label from the row's left
constexpr float kLabelRoom = 12 + 14 + 8;  // room around a label in its row
constexpr float kKeysGap = 18;        // between a label and its keycaps
constexpr float kKeysRight = 10;      // keycaps' right end from the row's right
constexpr float kCapH = 19;
constexpr float kFontRows = 7;        // the pixel font's height at scale 1
constexpr float kEdge = 6;            // the panel keeps this far inside the bounds
constexpr int kCtrlSeed = 7000;       // row i's control id is hashed from its label with 7000 + i
constexpr int kLevels = 12;           // the dissolve's full level
constexpr double kCloseStep = 0.02;   // seconds per dissolve level while closing
constexpr double kRowDelay = 0.025;   // each row's entrance starts this much after the one above
constexpr double kRowSlide = 0.18;    // seconds a row's entrance lasts
constexpr float kSlide = 8;           // units a row's contents slide in from the left
constexpr float kDitherCell = 2;

void slot_alpha(float out[4], int slot, float alpha) {
  corva_rgba_copy(out, corva_theme()->c[slot]);
  out[3] = alpha;
}

bool row_enabled(const CorvaMenu* m, int i) { return i >= 0 && i < m->count && !m->rows[i].disabled; }

// The enabled row under a point of the last drawn panel, -1 for none. Left and top edges are
// inside, right and bottom outside; the top margin counts as row 0, the bottom margin as none.
int row_at(const CorvaMenu* m, float x, float y) {
  if (!(x >= m->panel_x && x < m->panel_x + m->panel_w && y >= m->panel_y && y < m->panel_y + m->panel_h))
    return -1;
  const int row = (int)((y - m->panel_y - kCorvaMenuPad) / kCorvaMenuRowH);  // truncated toward zero
  return row_enabled(m, row) ? row : -1;
}

void choose(CorvaMenu* m, int row, double now) {
  m->chosen_code = m->rows[row].code;
  m->chosen = 1;
  corva_menu_close(m, now);
}

// The first enabled row walking from the hover by `dir` (wrapping), -1 when none is enabled.
int walk(const CorvaMenu* m, int dir) {
  const int n = m->count;
  if (n <= 0) return -1;
  const int h = m->hover;
  int at = dir < 0 ? (h <= 0 ? n - 1 : h - 1) : (h < 0 ? 0 : h + 1);
  for (int k = 0; k < n; k++) {
    at = ((at % n) + n) % n;
    if (!m->rows[at].disabled) return at;
    at += dir;
  }
  return -1;
}

bool keys_shown(const char* keys) { return keys && keys[0]; }

}  // namespace

// [SECTION] Life -------------------------------------------------------------------------------

void corva_menu_style_default(CorvaMenuStyle* style) {
  if (!style) return;
  const CorvaTheme* th = corva_theme();
  for (int i = 0; i < 4; i++) style->panel_fill[i] = th->c[0][i] + (th->c[1][i] - th->c[0][i]) * 0.6f;
  slot_alpha(style->panel_frame, 7, 0.1f);
  corva_rgba_copy(style->hover_text, th->c[7]);
  slot_alpha(style->rest_text, 7, 0.6f);
  corva_rgba_copy(style->highlight, th->c[2]);
  corva_rgba_copy(style->ticked, th->c[9]);
  corva_keys_style_default(&style->keycaps);
}

void corva_menu_init(CorvaMenu* menu) {
  if (!menu) return;
  memset(menu, 0, sizeof *menu);
  menu->hover = menu->pressed = menu->chosen_code = -1;
  menu->close_time = -1e9;
  corva_ctrls_init(&menu->ctrls);
  corva_menu_style_default(&menu->style);
}

void corva_menu_release(CorvaMenu* menu) {
  if (menu) corva_target_free(&menu->target);
}

void corva_menu_set_style(CorvaMenu* menu, const CorvaMenuStyle* style) {
  if (!menu) return;
  if (style)
    menu->style = *style;
  else
    corva_menu_style_default(&menu->style);
}

void corva_menu_open(CorvaMenu* menu, const CorvaMenuRow* rows, int32_t count, float x, float y, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!menu || !rows || count <= 0) return;
  menu->dropped = std::max(0, count - kCorvaMenuRows);
  if (menu->dropped > 0) {
    // The first dropped row names the place in the host's list; its label may lack a terminator
    // (the host's copy is not forced), so at most 39 bytes of it are read, cut at a whole character.
    const char* label = rows[kCorvaMenuRows].label;
    const size_t n = corva_text_fit(label, strnlen(label, kCorvaMenuLabel), kCorvaMenuLabel - 1);
    char msg[200];
    corva_text_printf(msg, sizeof msg,
                      "CORVAKIT: a menu opened with %d rows, the cap is %d: %d DROPPED from \"%.*s\" on "
                      "(CORVA_MENU_FITS)\n",
                      count, kCorvaMenuRows, menu->dropped, (int)n, label);
    corva_report_capacity(msg);
  }
  const int kept = std::min(count, kCorvaMenuRows);
  for (int i = 0; i < kept; i++) {
    menu->rows[i] = rows[i];
    menu->rows[i].label[kCorvaMenuLabel - 1] = '\0';
  }
  menu->count = kept;
  menu->open = 1;
  menu->open_time = now;
  menu->anchor_x = menu->pointer_x = x;
  menu->anchor_y = menu->pointer_y = y;
  // The panel of an earlier opening may lie elsewhere and hold other rows: until the new one is
  // drawn, no press may land on a row the user has not seen.
  menu->panel_x = x;
  menu->panel_y = y;
  menu->panel_w = menu->panel_h = 0;
  menu->hover = menu->pressed = -1;
  menu->chosen = 0;
  menu->chosen_code = -1;
}

void corva_menu_close(CorvaMenu* menu, double now) {
  if (!menu || !menu->open) return;
  menu->open = 0;
  menu->close_time = now;
  menu->pressed = -1;
}

bool corva_menu_is_open(const CorvaMenu* menu) { return menu && menu->open; }

bool corva_menu_is_visible(const CorvaMenu* menu, double now) {
  return menu && (menu->open || now - menu->close_time < kCorvaMenuFadeOut);
}

int32_t corva_menu_take(CorvaMenu* menu) {
  if (!menu || menu->chosen != 1) return -1;
  const int32_t code = menu->chosen_code;
  menu->chosen = 0;
  menu->chosen_code = -1;
  return code;
}

// [SECTION] Events -----------------------------------------------------------------------------

bool corva_menu_event(CorvaMenu* menu, const CorvaEvent* ev, float x, float y, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!menu || !ev || !menu->open) return false;
  CorvaMenu* m = menu;
  switch (ev->type) {
    case CORVA_EV_MOVE:
      m->pointer_x = x;
      m->pointer_y = y;
      m->hover = row_at(m, x, y);
      return true;
    case CORVA_EV_DOWN: {
      const int row = ev->button == kLeftButton ? row_at(m, x, y) : -1;
      if (row >= 0) {
        m->pressed = m->hover = row;
      } else {
        corva_menu_close(m, now);  // another button, or a press beside the rows
      }
      return true;
    }
    case CORVA_EV_UP: {
      if (ev->button != kLeftButton) return true;
      const int row = row_at(m, x, y);
      if (m->pressed >= 0 && row == m->pressed && row_enabled(m, row)) choose(m, row, now);
      m->pressed = -1;
      return true;
    }
    case CORVA_EV_SCROLL:
    case CORVA_EV_KEY_UP:
    case CORVA_EV_TEXT:
      return true;
    case CORVA_EV_KEY_DOWN:
      switch (ev->key) {
        case CORVA_KEY_UP:
          m->hover = walk(m, -1);
          break;
        case CORVA_KEY_DOWN:
          m->hover = walk(m, 1);
          break;
        case CORVA_KEY_RETURN:
        case CORVA_KEY_ENTER:
        case CORVA_KEY_SPACE:
          if (row_enabled(m, m->hover)) choose(m, m->hover, now);
          break;
        case CORVA_KEY_ESCAPE:
          corva_menu_close(m, now);
          break;
        default:
          break;
      }
      return true;
    case CORVA_EV_BLUR:
      // The window lost the keyboard: the menu goes, and the others still hear of it.
      corva_menu_close(m, now);
      return false;
    default:
      return false;  // entering, leaving, focus, magnify and drops are for other receivers
  }
}

// [SECTION] Drawing ----------------------------------------------------------------------------

namespace {

float keys_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* keys) {
  return keys_shown(keys) ? corva_keycaps_width(draw, glyphs, keys, kCapH) : 0;
}

float panel_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaMenu* m) {
  float w = kMinWidth;
  for (int i = 0; i < m->count; i++) {
    const CorvaMenuRow& r = m->rows[i];
    float row_w = corva_pixtext_width(draw, r.label, 1) + kLabelRoom;
    const float kw = keys_width(draw, glyphs, r.keys);
    if (kw > 0) row_w += kw + kKeysGap;
    w = std::max(w, row_w);
  }
  return w;
}

void place(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaMenu* m, float bx, float by, float bw, float bh) {
  const float w = panel_width(draw, glyphs, m);
  const float h = (float)m->count * kCorvaMenuRowH + 2 * kCorvaMenuPad;
  float x = m->anchor_x, y = m->anchor_y;
  if (x + w > bx + bw - kEdge) x = m->anchor_x - w;  // no room on the right: open to the left
  if (y + h > by + bh - kEdge) y = m->anchor_y - h;  // no room below: open upward
  x = std::max(x, bx + kEdge);
  y = std::max(y, by + kEdge);
  m->panel_x = corva_draw_snap(draw, x);
  m->panel_y = corva_draw_snap(draw, y);
  m->panel_w = w;
  m->panel_h = h;
}

// The dissolve level: 12 draws the body directly, 0 nothing.
int level_of(const CorvaMenu* m, bool reduced, double now) {
  if (reduced) return m->open ? kLevels : 0;
  if (m->open) return corva_dither_level(now - m->open_time);
  const double steps = std::trunc((now - m->close_time) / kCloseStep);
  if (!(steps > 0)) return kLevels;  // a clock that stepped back shows the whole menu
  return steps >= kLevels ? 0 : kLevels - (int)steps;
}

void body(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaMenu* m, bool reduced, double now, double frame_time) {
  const CorvaMenuStyle& st = m->style;
  const float px = m->panel_x, py = m->panel_y, pw = m->panel_w;
  corva_fill_rect(draw, px, py, pw, m->panel_h, st.panel_fill);
  corva_frame_rect(draw, px, py, pw, m->panel_h, 1, st.panel_frame);
  corva_ctrls_frame(&m->ctrls);
  for (int i = 0; i < m->count; i++) {
    const CorvaMenuRow& row = m->rows[i];
    const bool hovered = m->open && i == m->hover && !row.disabled;
    const bool held = m->open && i == m->pressed;
    const CorvaCtrlSlot* s = corva_ctrl(&m->ctrls, corva_ctrl_id(row.label, kCtrlSeed + i), hovered, held, reduced,
                                        (float)frame_time);
    const CorvaUiRect r =
        corva_ctrl_rect(s, px + kCorvaMenuPad, py + kCorvaMenuPad + kCorvaMenuRowH * (float)i, pw - 2 * kCorvaMenuPad,
                        kCorvaMenuRowH);
    float alpha = 1, shift = 0;
    if (m->open && !reduced) {
      const double t = ((now - m->open_time) - kRowDelay * i) / kRowSlide;
      const double u = t < 0 ? 1 : 1 - std::min(1.0, t);
      const double u3 = u * u * u;
      alpha = (float)(1 - u3);
      shift = (float)(-kSlide * u3);
    }
    if (s->hover > 0.01f || s->flash > 0.01f) {
      float hl[4];
      corva_rgba_copy(hl, row.ticked ? st.ticked : st.highlight);
      hl[3] = (row.ticked ? 0.26f : 0.18f) * s->hover + 0.3f * s->flash;
      corva_fill_rect(draw, r.x, r.y, r.w, r.h, hl);
    }
    float text[4];
    if (row.disabled) {
      corva_rgba_copy(text, st.rest_text);
      text[3] = 0.4f;
    } else if (row.ticked) {
      corva_rgba_copy(text, st.ticked);
    } else {
      const float k = std::max(s->hover, s->flash);
      for (int c = 0; c < 4; c++) text[c] = st.rest_text[c] + (st.hover_text[c] - st.rest_text[c]) * k;
    }
    corva_draw_alpha(draw, alpha);
    corva_pixtext(draw, row.label, 0, r.x + kTextLeft + shift, r.y + (r.h - kFontRows) / 2, 1, text);
    const float kw = keys_width(draw, glyphs, row.keys);
    if (kw > 0)
      corva_keycaps(draw, glyphs, &st.keycaps, row.keys, false, r.x + r.w - kKeysRight - kw + shift,
                    r.y + (r.h - kCapH) / 2, kCapH, 1);
    corva_draw_alpha(draw, 1);
  }
}

}  // namespace

void corva_menu_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaMenu* menu, bool reduced_motion, float bx, float by,
                     float bw, float bh, double now, double frame_time) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw || !menu || !corva_menu_is_visible(menu, now)) return;
  CorvaMenu* m = menu;
  place(draw, glyphs, m, bx, by, bw, bh);
  // Nothing under an open menu lights up.
  if (m->open) corva_hover_zone(CORVA_HOVER_CLICK, m->panel_x, m->panel_y, m->panel_w, m->panel_h);
  const int level = level_of(m, reduced_motion, now);
  if (level <= 0) return;
  if (level < kLevels) {
    const float scale = corva_draw_scale(draw);
    const int tw = (int)(m->panel_w * scale + 0.5f), th = (int)(m->panel_h * scale + 0.5f);
    if (tw >= 1 && th >= 1 && corva_target_ensure(draw, &m->target, tw, th) == 0) {
      const float clear[4] = {0, 0, 0, 0};
      if (corva_target_begin(draw, &m->target, clear) == 0) {
        corva_draw_origin(draw, -m->panel_x * scale, -m->panel_y * scale);
        body(draw, glyphs, m, reduced_motion, now, frame_time);
        corva_target_end(draw);
        corva_target_dither(draw, &m->target, level, kDitherCell);
        corva_target_blit(draw, &m->target, m->panel_x, m->panel_y);
        return;
      }
      corva_target_end(draw);  // an ignored begin is counted; its end pops nothing
    }
  }
  body(draw, glyphs, m, reduced_motion, now, frame_time);
}
