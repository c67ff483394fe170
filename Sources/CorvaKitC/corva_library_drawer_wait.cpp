// corva_library_drawer_wait: plain steps the drawer calls whose full forms live with the player
// strip and the row drags. Each one here is the least that keeps the drawer working (the strip
// drawn alone, no strip gestures, no drag out) and goes when its full form is built.
#include <sys/stat.h>

#include <cstring>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_library_internal.h"
#include "corva_text.h"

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
