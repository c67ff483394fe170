// corva_chrome: geometry, hover easing, hit test, icons and drawing of the window's three chrome
// buttons, and the window's use of them (outline, hover, drawing, the default window style).
// Main thread only; owns nothing.
#include "corva_chrome.h"

#include <cstring>

#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_window.h"

namespace {

// In the units of the rects, so a button's size does not change with the width passed to the
// layout.
constexpr float kButtonW = 30, kButtonH = 22, kGap = 5;
constexpr float kFadeRate = 14;  // per second

// Theme slot 0 moved 30 % toward opaque black.
void darkened_ground(float* out) {
  // Scaling rgb by 0.7 is the mix toward black; alpha closes 30 % of its gap to 1, so 0.5 becomes
  // 0.65 and an opaque colour stays opaque.
  const float* c = corva_theme()->c[0];
  out[0] = c[0] * 0.7f;
  out[1] = c[1] * 0.7f;
  out[2] = c[2] * 0.7f;
  out[3] = c[3] + (1 - c[3]) * 0.3f;
}

// Left and top edges count, right and bottom do not, so a rect of zero size contains no point.
bool inside(const float* r, float x, float y) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; }

}  // namespace

void corva_chrome_init(CorvaChrome* chrome) {
  if (chrome) *chrome = CorvaChrome{};
}

void corva_chrome_layout(CorvaChrome* chrome, float width, float top) {
  if (!chrome) return;
  for (int i = 0; i < 3; i++) {
    float* r = chrome->rects[i];
    // Counts back from the right edge: with width 400 the buttons start at 295, 330 and 365, and
    // the last ends at 395, one gap short of the edge.
    r[0] = width - kGap - kButtonW * (float)(3 - i) - kGap * (float)(2 - i);
    r[1] = top;
    r[2] = kButtonW;
    r[3] = kButtonH;
  }
}

void corva_chrome_set_maximised(CorvaChrome* chrome, bool on) {
  if (chrome) chrome->maximised = on;
}

// Returns index + 1, the same number corva_chrome_icon takes as its kind, or 0 for no button. The
// gaps between laid-out buttons belong to none of them.
int corva_chrome_hit(const CorvaChrome* chrome, float x, float y) {
  if (!chrome) return 0;
  for (int i = 0; i < 3; i++) {
    if (inside(chrome->rects[i], x, y)) return i + 1;
  }
  return 0;
}

void corva_chrome_step(CorvaChrome* chrome, bool in_window, bool instant, float x, float y, float dt) {
  if (!chrome) return;
  // The share of the remaining distance covered this step: about 0.23 at 60 frames a second, and
  // the whole of it once dt reaches 1/14 s.
  float k = kFadeRate * dt;
  if (!(k < 1)) k = 1;  // a long frame (or NaN) jumps to the target
  // A negative dt leaves the hover values where they are.
  if (k < 0) k = 0;
  for (int i = 0; i < 3; i++) {
    const float target = in_window && inside(chrome->rects[i], x, y) ? 1.0f : 0.0f;
    float& g = chrome->hover[i];
    g = instant ? target : g + (target - g) * k;
  }
}

void corva_chrome_icon(CorvaDraw* draw, int kind, bool restore, float cx, float cy, float size, const float* color) {
  if (!draw || !color) return;
  // The icons are laid out on an 11-unit grid around the centre, so size 11 gives one unit per
  // cell; a size of 0 or less falls back to that.
  const float u = size > 0 ? size / 11 : 1;
  switch (kind) {
    case 1:
      corva_fill_rect(draw, cx - 5 * u, cy + 4 * u, 11 * u, 2 * u, color);
      break;
    case 2:
      if (!restore) {
        corva_frame_rect(draw, cx - 5 * u, cy - 4 * u, 11 * u, 9 * u, 2 * u, color);
      } else {
        // The window behind shows just its top and right edges; the front frame stands where the
        // others would be.
        corva_fill_rect(draw, cx - 2 * u, cy - 5 * u, 8 * u, 2 * u, color);
        corva_fill_rect(draw, cx + 4 * u, cy - 5 * u, 2 * u, 7 * u, color);
        corva_frame_rect(draw, cx - 5 * u, cy - 2 * u, 8 * u, 7 * u, 2 * u, color);
      }
      break;
    case 3:
      for (int k = 0; k <= 10; k += 2) {
        corva_fill_rect(draw, cx - 5 * u + (float)k * u, cy - 5 * u + (float)k * u, 2 * u, 2 * u, color);
        // At k = 4 both diagonals land on the same square, which would blend twice with a
        // translucent colour.
        if (k != 4) corva_fill_rect(draw, cx + 3 * u - (float)k * u, cy - 5 * u + (float)k * u, 2 * u, 2 * u, color);
      }
      break;
    default:
      break;
  }
}

void corva_chrome_style_default(CorvaChromeStyle* style) {
  if (!style) return;
  const CorvaTheme* t = corva_theme();
  darkened_ground(style->button);
  corva_rgba_copy(style->icon_hot, t->c[0]);
  corva_rgba_copy(style->icon_warm, t->c[7]);
  corva_rgba_copy(style->icon, t->c[7]);
  // Must follow the copy, which brings the theme's own alpha.
  style->icon[3] = 0.56f;
  corva_rgba_copy(style->hover, t->c[2]);
  corva_rgba_copy(style->close_hover, t->c[9]);
}

void corva_chrome_draw(CorvaDraw* draw, const CorvaChrome* chrome, const CorvaChromeStyle* style) {
  if (!draw || !chrome) return;
  // Declared at function scope because style may point to it until the end of the loop.
  CorvaChromeStyle fallback;
  if (!style) {
    corva_chrome_style_default(&fallback);
    style = &fallback;
  }
  for (int i = 0; i < 3; i++) {
    const float* r = chrome->rects[i];
    corva_hover_zone(CORVA_HOVER_CLICK, r[0], r[1], r[2], r[3]);
    const float g = chrome->hover[i];
    const float* icon = style->icon;
    // Easing only approaches 0, so this cutoff ends the fade. Below it the button has no ground
    // and keeps the resting icon colour; above 0.5 the icon switches to the hot colour, as the
    // ground is then nearer its hover colour.
    if (g > 0.01f) {
      float bg[4];
      corva_rgba_mix(bg, style->button, i == 2 ? style->close_hover : style->hover, 0.8f * g);
      corva_fill_rect(draw, r[0], r[1], r[2], r[3], bg);
      icon = g > 0.5f ? style->icon_hot : style->icon_warm;
    }
    corva_chrome_icon(draw, i + 1, i == 1 && chrome->maximised, r[0] + r[2] / 2, r[1] + r[3] / 2, 11, icon);
  }
}

// --- on the window ----------------------------------------------------------------------------------

void corva_window_style_default(CorvaWindowStyle* style) {
  if (!style) return;
  const CorvaTheme* t = corva_theme();
  corva_rgba_copy(style->frame_dim, t->c[5]);
  corva_rgba_copy(style->frame_lit, t->c[2]);
  corva_rgba_copy(style->icon, t->c[7]);
  style->icon[3] = 0.42f;
  corva_rgba_copy(style->icon_hot, t->c[0]);
  corva_rgba_copy(style->hover, t->c[2]);
  corva_rgba_copy(style->close_hover, t->c[9]);
  darkened_ground(style->button);
  corva_rgba_copy(style->icon_warm, t->c[7]);
}

// Tests the window's own three rects, while drawing and chrome_hot use win->chrome.rects, so both
// sets must describe the same places.
bool corva_window_chrome_hit(const CorvaWindow* win, float x, float y) {
  if (!win) return false;
  return inside(win->min_rect, x, y) || inside(win->max_rect, x, y) || inside(win->close_rect, x, y);
}

// Needs the chrome's rects laid out beforehand. The maximised flag and the hover step come before
// the drawing, so icon and highlight match this frame's state and pointer.
void corva_window_draw_chrome(CorvaDraw* draw, CorvaWindow* win, const CorvaWindowStyle* style, float px, float py,
                              float dt) {
  if (!draw || !win) return;
  const bool in_window = px >= 0 && px < win->pt_w && py >= 0 && py < win->pt_h;
  CorvaWindowStyle fallback;
  if (!style) {
    corva_window_style_default(&fallback);
    style = &fallback;
  }
  if (!win->maximised && !win->fullscreen) {
    float f = win->focus;
    // Clamps focus to 0..1; NaN fails the first comparison and gives 0.
    f = f > 0 ? (f < 1 ? f : 1) : 0;
    float c[4];
    corva_rgba_mix(c, style->frame_dim, style->frame_lit, f);
    // One device pixel in points: 0.5 at scale 2.
    const float px1 = win->scale > 0 ? 1 / win->scale : 1;
    corva_frame_rect(draw, 0, 0, win->pt_w, win->pt_h, px1, c);
  }
  // Fullscreen wins over maximised, so the middle button then shows the maximise icon, not
  // restore.
  win->chrome.maximised = win->maximised && !win->fullscreen;
  corva_chrome_step(&win->chrome, in_window, win->chrome_instant, px, py, dt);
  win->chrome_hot = in_window ? corva_chrome_hit(&win->chrome, px, py) : 0;
  // The two style types are separate, so a colour added to CorvaChromeStyle needs its own copy
  // here; the frame colours were already used above.
  CorvaChromeStyle cs;
  corva_rgba_copy(cs.button, style->button);
  corva_rgba_copy(cs.icon_hot, style->icon_hot);
  corva_rgba_copy(cs.icon_warm, style->icon_warm);
  corva_rgba_copy(cs.icon, style->icon);
  corva_rgba_copy(cs.hover, style->hover);
  corva_rgba_copy(cs.close_hover, style->close_hover);
  corva_chrome_draw(draw, &win->chrome, &cs);
}
