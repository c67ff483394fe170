// corva_chrome: the kit's own window chrome: three buttons at the top right (minimise, maximise or
// restore, close) with their geometry, eased hover levels, hit test, icons and drawing. The window
// (corva_window) keeps one in its record, lays it out on every measure and draws it with the
// outline. Main thread only; owns nothing.
#pragma once

struct CorvaDraw;

// Buttons in order: 0 minimise, 1 maximise, 2 close. Points, top-down.
struct CorvaChrome {
  float rects[3][4];  // x, y, w, h
  float hover[3];     // eased hover level 0..1
  bool maximised;     // the middle button shows the restore icon
};

struct CorvaChromeStyle {
  float button[4];
  float icon_hot[4];
  float icon_warm[4];
  float icon[4];
  float hover[4];
  float close_hover[4];
};

void corva_chrome_init(CorvaChrome* chrome);
// Places the buttons for a window `width` points wide with their tops at `top`.
void corva_chrome_layout(CorvaChrome* chrome, float width, float top);
void corva_chrome_set_maximised(CorvaChrome* chrome, bool on);
// 1 minimise, 2 maximise, 3 close, 0 none.
int corva_chrome_hit(const CorvaChrome* chrome, float x, float y);
// Moves the hover levels toward 1 on the button under the pointer and 0 elsewhere, at 14 a second
// (at once with `instant`).
void corva_chrome_step(CorvaChrome* chrome, bool inside, bool instant, float x, float y, float dt);
// One icon (1 minimise, 2 maximise or, with `restore`, two windows, 3 close) centred on (cx, cy),
// drawn in an 11-point grid scaled to `size`.
void corva_chrome_icon(CorvaDraw* draw, int kind, bool restore, float cx, float cy, float size, const float* color);
void corva_chrome_draw(CorvaDraw* draw, const CorvaChrome* chrome, const CorvaChromeStyle* style);
void corva_chrome_style_default(CorvaChromeStyle* style);
