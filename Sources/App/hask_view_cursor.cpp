// hask_view_cursor: feeds the drawn pointer from the application record (context, tint, button,
// busy, reduced motion) and draws it over the finished frame. Main thread only; owns nothing (the
// pointer's record is app->cursor).
#include "hask_view_cursor.h"

#include "corva_cursor.h"
#include "corva_draw.h"
#include "hask_main.h"

bool view_cursor_position(const HaskAppState* app, float* x, float* y) {
  const HaskViewMotion& m = app->view_motion;
  if (!m.has_pointer) return false;
  *x = m.pointer_x + (float)m.dock_total;
  *y = m.pointer_y;
  return true;
}

void view_cursor_step(HaskAppState* app, bool busy, double now) {
  CorvaCursor* c = &app->cursor;
  if (c->scale <= 0) corva_cursor_init(c);  // the record starts zero; a cell is never 0 points
  float x = -1, y = -1;
  // Without a position there is nothing to draw at: give the system pointer back.
  const int32_t ctx = view_cursor_position(app, &x, &y) ? app->pointer_ctx : (int32_t)CORVA_PTR_NATIVE;
  const uint32_t t = app->pointer_tint;
  corva_cursor_set_busy(c, busy);
  corva_cursor_set_pressed(c, app->pointer_down != 0);
  corva_cursor_step(c, ctx, app->reduce_motion != 0, app->view_motion.dt, (float)(t & 0xff) / 255.0f,
                    (float)((t >> 8) & 0xff) / 255.0f, (float)((t >> 16) & 0xff) / 255.0f, x, y, now);
}

void view_cursor_draw(HaskAppState* app, double now) {
  CorvaDraw* draw = app->draw;
  const CorvaCursor* c = &app->cursor;
  float x = 0, y = 0;
  if (!draw || !c->owns_pointer || !view_cursor_position(app, &x, &y)) return;
  const float scale = app->window.scale > 0 ? app->window.scale : 1.0f;
  if (corva_cursor_busy_shown(c)) {
    corva_draw_begin(draw, 0, 0, scale);
    corva_cursor_draw_busy(draw, c, app->reduce_motion != 0, x, y, now);
    corva_draw_end(draw);
  }
  corva_cursor_draw(draw, c, x, y, scale, now);
}
