// corva_library_drawer_wait: plain steps the drawer calls whose full forms live with the player
// strip, the row drags and the card drawing. Each one here is the least that keeps the drawer
// working (the strip drawn alone, no strip gestures, no drag out, flat cards) and goes when its
// full form is built.
#include <sys/stat.h>

#include <cstring>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_library_internal.h"
#include "corva_text.h"

struct CorvaWaveLook;

void strip_panel_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style,
                      double now) {
  const CorvaUiRect r = lib->panel_rect;
  corva_library_draw_player(draw, glyphs, lib, style, r.x, r.y, r.w, r.h, now);
}
bool strip_bar_event(CorvaLibrary*, const CorvaEvent*, float, float, double) { return false; }
bool strip_zoom_event(CorvaLibrary*, const CorvaEvent*, float, float) { return false; }
bool strip_alone_event(CorvaLibrary*, const CorvaEvent*, float, float, bool inside, double) { return inside; }
void strip_panel_press(CorvaLibrary*, const CorvaEvent*, float, float, double) {}
void strip_panel_motion(CorvaLibrary*, float, float) {}
void strip_panel_release(CorvaLibrary* lib, const CorvaEvent*) { lib->panel_drag = 0; }
bool strip_panel_dragging(const CorvaLibrary* lib) { return lib->panel_drag != 0; }
bool strip_menu_pick(CorvaLibrary*, int) { return false; }

void rows_arm(CorvaLibrary* lib, const char* path, const char* label, float x, float y) {
  struct stat st;
  if (lib->rows_drag_off || lib->demo || !path || !path[0] || stat(path, &st) != 0) return;
  corva_text_cut(lib->drag_path, sizeof lib->drag_path, path);
  corva_text_cut(lib->drag_label, sizeof lib->drag_label, label && label[0] ? label : path);
  lib->drag_from_x = x;
  lib->drag_from_y = y;
  lib->drag_state = 1;
}
void rows_os_drag(CorvaLibrary* lib) { lib->drag_over = 0; }

void corva_library_row_ground(CorvaDraw* draw, const CorvaLibraryStyle* style, bool selected, bool, float x, float y,
                              float w, float h) {
  corva_fill_rect(draw, x, y, w, h, style->raised);
  corva_frame_rect(draw, x, y, w, h, 1.0f, selected ? style->accent : style->hairline);
}
void corva_card_draw_style(CorvaDraw* draw, const float* bins, int count, const CorvaWaveLook*, const CorvaTrail*,
                           bool, float x, float y, float w, float h, const float colour[4], float, double) {
  for (int i = 0; bins && i < count; ++i) {
    const float bh = bins[i] * h;
    corva_fill_rect(draw, x + w * (float)i / (float)count, y + (h - bh) / 2, w / (float)count, bh, colour);
  }
}
void corva_library_icon(CorvaDraw* draw, int kind, float cx, float cy, float size, const float colour[4]) {
  if (kind >= 0 && kind <= 5) corva_fill_rect(draw, cx - size / 4, cy - size / 4, size / 2, size / 2, colour);
}
void fit_pix(CorvaDraw* draw, const char* text, float x, float y, float, const float* colour) {
  corva_pixtext(draw, text, 0, x, y, 1.0f, colour);
}
void title_text(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float x, float y, float width, float size,
                const float* colour) {
  if (glyphs)
    corva_glyph_draw_fit(glyphs, draw, 3, text, 400, x, y, width, size, colour);
  else
    fit_pix(draw, text, x, y + 3, width, colour);
}
