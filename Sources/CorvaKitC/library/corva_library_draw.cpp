// corva_library_draw: the library drawer drawn once a frame: the source tabs with the filter box
// and the working text, the rows of the chosen source (or the file browser and its favourites
// rail in BROWSE), the empty-list texts, the player strip sliding up from the bottom, the rename
// field, the message strip, the delete question, the label of a dragged row and the row menu.
// It rebuilds the filtered and sorted view when it is stale and stores the rectangles that the
// events hit. Main thread, with the drawer's context current.
#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_draw.h"
#include "corva_favs.h"
#include "corva_files.h"
#include "corva_gem.h"
#include "corva_glyph.h"
#include "corva_library_card.h"
#include "corva_fmt.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_wave.h"
#include "corva_window.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// [SECTION] Source tabs, the working line and the bar
// [SECTION] Rows: the empty texts, one row, the list and the browser
// [SECTION] Message strip and the delete question
// [SECTION] The filtered view and row geometry
// [SECTION] Rename field and the dragged row's label
// [SECTION] The frame

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

// Lays out and paints the drawer in one pass. corva_library_draw first rebuilds a stale view,
// because the shown order holds indices into the items, and then goes to the player alone, the
// list or the browser. Both views ease the strip and set panel_rect before they size their own
// area, and the strip is painted afterwards into that rectangle. draw_row takes the places of its
// parts from geom, which needs rows_rect, rows_top and the scroll position of the same frame.
// Later pieces cover earlier ones, with the row menu on top.
constexpr float kBarH = 30.0f;
// Full heights of the open strip; the bars mode needs 78 points more than the plain one.
constexpr float kStripBars = 266.0f;
constexpr float kStripPlain = 188.0f;
constexpr double kToastSeconds = 3.0;
// Indexed by view.source 0 to 2; source 3 gets its label in draw_bar.
constexpr const char* kTabName[] = {"ALL", "CLOUD", "LOCAL"};

// The clock of the calendar in milliseconds, used for the age of items. Animations run on the
// caller's now instead.
double wall_ms() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec * 1000.0 + (double)tv.tv_usec / 1000.0;
}

float text_w(CorvaDraw* draw, CorvaGlyphs* glyphs, int face, const char* text, float size) {
  // Without glyphs the pixel font at scale 1 is measured, and face and size play no part.
  if (!glyphs) return corva_pixtext_width(draw, text, 1.0f);
  float w = 0;
  corva_glyph_measure(glyphs, draw, face, text, 400, &w, size, nullptr);
  return w;
}

bool previewed_listed(const CorvaLibrary* lib) {
  if (!lib->preview_path[0]) return false;
  // Goes through the shown rows, not all items, so a filter or source that hides the previewed
  // file also closes the strip.
  for (int i = 0; i < lib->shown; ++i)
    if (strcmp(lib->items[lib->order[i]].path, lib->preview_path) == 0) return true;
  return false;
}

// The strip eases toward its target; gone below 0.003 or while it is drawn elsewhere.
void ease_panel(CorvaLibrary* lib, bool want) {
  const float target = want ? 1.0f : 0.0f;
  if (lib->reduce_motion)
    lib->panel_open = target;
  else
    lib->panel_open += (target - lib->panel_open) * std::min(1.0f, 14.0f * lib->dt);
  // The easing only creeps toward zero, so without this cut the strip would stay open by a sliver.
  if (lib->panel_open < 0.003f || lib->player_out) lib->panel_open = 0.0f;
}

// Half open in bars mode gives 0.5 * 266 = 133 points.
float panel_height(const CorvaLibrary* lib) { return lib->panel_open * (lib->bars ? kStripBars : kStripPlain); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Source tabs, the working line and the bar
// ---------------------------------------------------------------------------------------------

// A tab: the kit's text button in the drawer's colours.
void block(CorvaDraw* draw, CorvaLibrary* lib, const char* label, bool selected, const CorvaLibraryStyle& st, float x,
           float y, float w, float h) {
  CorvaButtonStyle bs;
  corva_button_style_default(&bs);
  corva_rgba_alpha(bs.fill, st.text, 0.06f);
  corva_rgba_copy(bs.fill_selected, st.accent);
  corva_rgba_copy(bs.text, st.dim);
  corva_rgba_copy(bs.text_hover, st.text);
  // The place is part of the id, so equal labels in different spots keep separate button states.
  // At x = 106 the second part is 10 + 7 = 17.
  const uint32_t id = corva_ctrl_id(label, (int)(0.1f * x) + 7);
  // Left and top edges belong to the tab, right and bottom ones do not, so two touching areas are
  // never hovered together.
  const bool hovered = lib->pointer_x >= x && lib->pointer_x < x + w && lib->pointer_y >= y && lib->pointer_y < y + h;
  corva_button(draw, &lib->ctrls, id, label, selected, &bs, x, y, w, h, lib->dt, hovered, hovered && lib->button_down,
               false, lib->reduce_motion);
}

// The working line under a right-aligned text: the progress, or a piece sliding across.
void progress_line(CorvaDraw* draw, float right, float y, float width, float progress, double now, const float* c) {
  if (progress >= 0) {
    corva_fill_rect(draw, right - width, y, width * std::min(1.0f, progress), 2, c);
  } else {
    // A negative progress means the share is unknown. The 20 point piece crosses once in about 1.4
    // seconds: at now = 2 the phase is 0.4, and on a width of 100 it stands 80 * 0.4 = 32 points
    // in.
    const double phase = now * 0.7 - std::floor(now * 0.7);
    corva_fill_rect(draw, right - width + (float)((width - 20.0f) * phase), y, 20, 2, c);
  }
}

void draw_bar(CorvaDraw* draw, CorvaLibrary* lib, const CorvaLibraryStyle& st, float x, float y, float w, double now) {
  corva_fill_rect(draw, x, y, w, kBarH, st.raised);
  // The fourth tab is laid out only with BROWSE on; emptied first, it leaves no old rectangle to
  // be hit.
  lib->tab_rects[3] = {};
  if (lib->browse_only)
    for (auto& r : lib->tab_rects) r = {};
  float tx = x + 6.0f;
  const float ty = y + 5.0f;
  float last_right = tx - 4.0f;
  if (!lib->browse_only) {
    const int counts[3] = {lib->count, lib->cloud_count, lib->local_count};
    const int tabs = lib->browse ? 4 : 3;
    for (int t = 0; t < tabs; ++t) {
      char label[32];
      if (t < 3)
        corva_text_printf(label, sizeof label, "%s %d", kTabName[t], counts[t]);
      else
        corva_text_copy(label, sizeof label, "BROWSE");
      // The label decides the width, with 8 points of margin on each side, so tabs and filter box
      // shift when a count gains a digit.
      const float tw = corva_pixtext_width(draw, label, 1.0f) + 16.0f;
      lib->tab_rects[t] = {tx, ty, tw, 20.0f};
      block(draw, lib, label, lib->view.source == t, st, tx, ty, tw, 20.0f);
      last_right = tx + tw;
      tx += tw + 4.0f;
    }
  }
  const bool browsing = lib->view.source == 3;
  if (browsing) {
    // The browser has no filter box, and an empty rectangle keeps events from finding the old one.
    lib->filter_rect = {};
  } else {
    const CorvaUiRect f = {last_right + 12.0f, ty, 150.0f, 20.0f};
    lib->filter_rect = f;
    corva_fill_rect(draw, f.x, f.y, f.w, f.h, st.ground);
    if (lib->filter_typing) corva_frame_rect(draw, f.x, f.y, f.w, f.h, 1.0f, st.focus);
    if (lib->view.filter[0] || lib->filter_typing) {
      // Counted from filter_since, so the caret is lit at the moment that time is set, then
      // changes every half second: after 1.7 seconds the fraction is 0.7 and it is dark.
      const double since = now - lib->filter_since;
      const bool caret = lib->filter_typing && since - std::floor(since) < 0.5;
      char text[48];
      corva_text_printf(text, sizeof text, "%s%s", lib->view.filter, caret ? "_" : "");
      // 138 points are the box's 150 less 6 at either side.
      fit_pix(draw, text, f.x + 6.0f, ty + 6.5f, 138.0f, st.text);
    } else {
      float faint[4];
      corva_rgba_alpha(faint, st.text, 0.25f);
      corva_pixtext(draw, "FILTER", 0, f.x + 6.0f, ty + 6.5f, 1.0f, faint);
    }
  }
  float right = x + w - 6.0f;
  char work[64];
  float progress = -1.0f;
  if (corva_library_working(lib, work, sizeof work, &progress)) {
    const float ww = corva_pixtext_width(draw, work, 1.0f);
    corva_pixtext(draw, work, 2, right, ty + 2.0f, 1.0f, st.accent);
    progress_line(draw, right, ty + 13.0f, ww, progress, now, st.accent);
    // Unless there is other work, the text and its line share one width, measured once above.
    right -= ww + 14.0f;
  }
  // This kit has no cloud client, so the cloud's buttons are never laid out.
  lib->cloud_rects[0] = lib->cloud_rects[1] = {};
  if (!browsing && lib->view.filter[0]) corva_ui_zone(draw, 4, lib->filter_rect.x, lib->filter_rect.y,
                                                      lib->filter_rect.w, lib->filter_rect.h);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows: the empty texts, one row, the list and the browser
// ---------------------------------------------------------------------------------------------

void empty_texts(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle& st) {
  const CorvaUiRect& c = lib->rows_rect;
  const float mid = c.x + c.w / 2.0f;
  corva_library_icon(draw, 5, mid, c.y + 65.0f, 34.0f, st.dim);
  const float line = c.y + 96.0f;
  // An empty library and a filter that hides everything look alike in the view, so the item count
  // tells them apart.
  const char* head = lib->count == 0 ? "NO ITEMS YET" : "NOTHING MATCHES";
  const char* hint = lib->count > 0 ? "Clear the filter, or pick another source." : "Drop audio files here.";
  if (glyphs) {
    corva_glyph_draw(glyphs, draw, 2, head, 400, 1, mid, line - 6.0f - 36.0f, 36.0f, st.text);
    corva_glyph_draw(glyphs, draw, 3, hint, 400, 1, mid, line + 26.0f, 13.0f, st.dim);
  } else {
    corva_pixtext(draw, head, 1, mid, line + 4.0f, 2.0f, st.text);
    corva_pixtext(draw, "DROP AUDIO FILES HERE", 1, mid, line + 26.0f, 1.0f, st.dim);
  }
}

void draw_row(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle& st, int i,
              double now, double now_ms, float pulse) {
  // Two numberings meet here: i is the place in the shown list, used for hover and press, while
  // index is the place in items, used for selection and swipe.
  const int index = lib->order[i];
  CorvaLibraryItem& item = lib->items[index];
  CorvaLibraryGeom g;
  geom(&g, lib, i);
  const bool hovered = lib->hover_row == i;
  auto part_hover = [&](int part) { return hovered && lib->hover_part == part; };
  auto part_press = [&](int part) { return lib->pressing && lib->press_row == i && lib->press_part == part; };
  // Up to 8 points of sliding still counts as closed, so a slight sideways movement does not bring
  // up the buttons.
  const bool slid = lib->swipe_row == index && lib->swipe_x < -8.0f;

  // The two buttons stay in place at the right edge and are painted first; the row's ground comes
  // after them and covers what has not yet slid clear.
  if (slid) {
    float c[4];
    corva_rgba_mix(c, st.raised, st.text, part_hover(4) ? 0.1f : 0.0f);
    c[3] = st.raised[3];
    corva_fill_rect(draw, g.close_area.x, g.close_area.y, g.close_area.w, g.close_area.h, c);
    corva_library_icon(draw, 3, g.close_area.x + g.close_area.w / 2, g.close_area.y + g.close_area.h / 2, 16.0f,
                       part_hover(4) ? st.text : st.dim);
    const float white[4] = {1, 1, 1, st.danger[3]};
    corva_rgba_mix(c, st.danger, white, part_hover(5) ? 0.14f : 0.0f);
    corva_fill_rect(draw, g.trash_area.x, g.trash_area.y, g.trash_area.w, g.trash_area.h, c);
    corva_library_icon(draw, 4, g.trash_area.x + g.trash_area.w / 2, g.trash_area.y + g.trash_area.h / 2, 18.0f,
                       st.text);
  }
  corva_library_row_ground(draw, &st, lib->selected == index, hovered, g.card.x, g.card.y, g.card.w, g.card.h);

  const bool previewed = lib->preview_path[0] && strcmp(item.path, lib->preview_path) == 0;
  const bool playing = previewed && lib->player && corva_player_playing(lib->player);
  // A host that claims the row gets it without the play icon.
  const bool claimed = lib->card_is && lib->card_is(&item, lib->card_user);
  if (!claimed) {
    float c[4];
    corva_rgba_copy(c, item.colour);
    float size = 18.0f;
    // The first match wins: an item that cannot play stays faint, a loading one pulses, and only
    // then do press and hover show.
    if (item.source == 0 || item.no_decode) {
      c[3] = 0.3f;
    } else if (previewed && lib->loading) {
      c[3] = pulse;
    } else if (part_press(1)) {
      c[3] = 0.55f;
      size = 15.48f;
    } else if (part_hover(1)) {
      const float white[4] = {1, 1, 1, 1};
      corva_rgba_mix(c, item.colour, white, 0.25f);
    }
    // Loading already shows the pause icon, so the icon does not flip once the sound starts.
    const int icon = previewed && (playing || lib->loading) ? 1 : 0;
    corva_library_icon(draw, icon, g.play.x + g.play.w / 2, g.play.y + g.play.h / 2, size, c);
  }

  float frac = 0.0f;
  if (previewed && lib->player) frac = std::clamp(corva_player_frac(lib->player), 0.0f, 1.0f);
  const CorvaUiRect& wv = g.wave;
  bool drawn = false;
  if (lib->card_draw)
    drawn = lib->card_draw(draw, &item, lib->selected == index, hovered, lib->card_user, wv.x, wv.y, wv.w, wv.h, now);
  if (!drawn) {
    CorvaWaveLook look;
    corva_wave_style(lib->wave_look, &look);
    // Look 2 keeps its own gain; the others are held at 0.78. A wave width of 0 or less leaves the
    // look's own thickness.
    if (lib->wave_look != 2) look.gain = 0.78f;
    if (lib->wave_width > 0) look.thickness = lib->wave_width;
    look.filled = lib->wave_flag;
    // The waveform hears of the head only while the sound plays; -1 stands for none.
    const float head = playing ? wv.x + frac * wv.w : -1.0f;
    // An item not yet decoded passes no bins, which gives the placeholder icon instead of a
    // waveform.
    corva_card_draw_style(draw, item.decoded ? item.bins : nullptr, item.decoded ? kCorvaLibBins : 0, &look,
                          playing ? &lib->trail : nullptr, lib->reduce_motion, wv.x, wv.y, wv.w, wv.h, item.colour,
                          head, now);
  }
  // Needs no running playback, so the head stays visible on a paused file. At a quarter of a 400
  // point waveform it stands 100 points in.
  if (previewed && !lib->loading) {
    const float hx = wv.x + frac * wv.w;
    if (lib->cursor)
      lib->cursor(draw, lib->reduce_motion, lib->cursor_user, wv.x, wv.y, wv.w, wv.h, hx, item.colour, now);
    else
      corva_gem_draw_playhead(draw, lib->reduce_motion, wv.x, wv.y, wv.w, wv.h, hx, item.colour[0], item.colour[1],
                              item.colour[2], item.colour[3], 0.0f, now);
  }
  corva_fill_rect(draw, g.play.x + g.play.w / 2 - 1.5f, g.play.y + g.play.h + 4.0f, 3, 3,
                  item.source == 1 ? st.focus : st.highlight);

  char right[32];
  // Shows the length once it is known and the item's age until then.
  if (item.seconds > 0)
    corva_fmt_mss(right, sizeof right, item.seconds);
  else
    corva_fmt_age(right, sizeof right, item.time_ms, now_ms);
  float rw = 0;
  if (glyphs)
    rw = corva_glyph_draw(glyphs, draw, 1, right, 400, 2, g.title_right, g.title_y + 2.0f, 10.0f, st.dim);
  else
    rw = corva_pixtext(draw, right, 2, g.title_right, g.title_y + 3.0f, 1.0f, st.dim);
  // The right-hand text is drawn first because its width decides the room for the title. In a row
  // 600 wide at x = 0, with 30 points of text, that leaves 530 - 30 - 8 - 52 = 440.
  const float title_w = g.title_right - rw - 8.0f - g.title_x;
  title_text(draw, glyphs, item.title, g.title_x, g.title_y, title_w, 13.0f, st.text);
  if (item.folder[0]) {
    char sub[96];
    corva_text_printf(sub, sizeof sub, "%s  .  %s", item.folder, item.kind);
    float c[4];
    corva_rgba_alpha(c, st.dim, st.dim[3] * 0.6f);
    title_text(draw, glyphs, sub, g.title_x, g.title_y + 20.0f, title_w, 13.0f, c);
  }
  // A slid row leaves out its chevron and small trash icon, as the larger buttons have taken their
  // place.
  if (!slid) {
    const CorvaUiRect& ch = g.chevron;
    if (part_hover(3)) {
      float c[4];
      corva_rgba_alpha(c, st.accent, 0.16f);
      corva_fill_rect(draw, ch.x, ch.y, ch.w, ch.h, c);
      corva_rgba_alpha(c, st.text, part_press(3) ? 0.55f : st.text[3]);
      corva_library_icon(draw, 2, ch.x + ch.w / 2, ch.y + ch.h / 2, 18.0f, c);
    } else {
      corva_library_icon(draw, 2, ch.x + ch.w / 2, ch.y + ch.h / 2, 18.0f, st.dim);
    }
    // The trash icon appears under the pointer alone, and just for items of source 1.
    if (hovered && item.source == 1) {
      const CorvaUiRect& tr = g.trash;
      if (part_hover(2)) {
        float c[4];
        corva_rgba_alpha(c, st.danger, 0.18f);
        corva_fill_rect(draw, tr.x, tr.y, tr.w, tr.h, c);
        corva_library_icon(draw, 4, tr.x + tr.w / 2, tr.y + tr.h / 2, 13.0f, st.danger);
      } else {
        corva_library_icon(draw, 4, tr.x + tr.w / 2, tr.y + tr.h / 2, 13.0f, st.dim);
      }
    }
  }
}

void rows_view(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle& st, float x, float y,
               float w, float h, double now, double now_ms) {
  const float top = lib->no_source_bar ? 0.0f : kBarH;
  // The column keeps 14 points free on each side between its limits: a drawer of 500 gives 472,
  // one of 1000 stops at 760.
  const float col = std::clamp(w - 28.0f, 120.0f, 760.0f);
  // The strip's height is settled before the list is measured, so rows and strip meet without a
  // gap in every step of the slide.
  ease_panel(lib, lib->player_size == 1 && previewed_listed(lib));
  const float ph = panel_height(lib);
  lib->panel_rect = {x, y + h - ph, w, ph};
  const float rows_y = y + top + 8.0f;
  // Keeps 40 points for the rows even in a drawer too low for them and the strip together.
  const float rows_h = std::max(40.0f, y + h - rows_y - ph);
  lib->rows_rect = {x + (w - col) / 2.0f, rows_y, col, rows_h};
  lib->rows_top = rows_y;

  // Rows stand 96 apart, the last one has no gap of 14 after it, and 16 points of margin follow.
  // Ten rows in a height of 400 can scroll 960 - 14 + 16 - 400 = 562 points.
  const float limit = std::max(0.0f, (float)lib->shown * 96.0f - 14.0f + 16.0f - rows_h);
  lib->scroll_to = std::clamp(lib->scroll_to, 0.0f, limit);
  // Target and current position are both held to the limit, since a filter or the opening strip
  // can change it under a list that was scrolled to its end.
  lib->view.scroll = std::clamp(lib->view.scroll, 0.0f, limit);
  corva_scrollbar_layout(&lib->scrollbar, lib->rows_rect.x + col + 7.0f, rows_y, rows_h, rows_h,
                         lib->shown > 0 ? limit + rows_h : 0.0f, lib->view.scroll);

  if (lib->shown == 0) {
    empty_texts(draw, glyphs, lib, st);
  } else {
    // Swings between 0.2 and 0.7. Taking the time modulo 10 keeps the sine's argument small, and
    // 10 seconds are exactly 12 turns, so there is no jump at the wrap.
    const float pulse = 0.45f + 0.25f * (float)std::sin(2.0 * M_PI * 1.2 * std::fmod(now, 10.0));
    float saved[4];
    // The caller may have a clip of its own; it is put back after the rows.
    const bool had_clip = corva_draw_clip_get(draw, saved);
    const float clip[4] = {lib->rows_rect.x, rows_y, col, rows_h};
    // Starts at the first row that can reach into view: a scroll of 250 gives 250 / 96, so row 2.
    for (int i = std::max(0, (int)std::floor(lib->view.scroll / 96.0f)); i < lib->shown; ++i) {
      const float ry = (float)i * 96.0f + lib->rows_top - lib->view.scroll;
      if (ry >= rows_y + rows_h) break;
      // The first row may have just its gap in view: at a scroll of 90 the 82 point card of row 0
      // ends 8 points above the list.
      if (ry + 82.0f <= rows_y) continue;
      // Set again for each row, so a clip changed while drawing one row does not carry over to the
      // next.
      corva_draw_clip(draw, clip);
      draw_row(draw, glyphs, lib, st, i, now, now_ms, pulse);
    }
    corva_draw_clip(draw, had_clip ? saved : nullptr);
  }
  float bar_colour[4];
  corva_rgba_alpha(bar_colour, st.dim, 0.35f);
  corva_scrollbar_draw(draw, &lib->scrollbar, lib->reduce_motion, bar_colour, lib->dt);
}

void browse_view(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle& st, float x,
                 float y, float w, float h, double now) {
  const float top = lib->no_source_bar ? 0.0f : kBarH;
  // BROWSE lists no rows, so the strip cannot wait for the previewed file to be listed: it shows
  // while a file is previewed at all (the picked file is a row of its own).
  ease_panel(lib, corva_library_previewing(lib) != nullptr);
  const float ph = panel_height(lib);
  lib->panel_rect = {x, y + h - ph, w, ph};
  const float by = y + top;
  const float bh = std::max(40.0f, y + h - by - ph);
  lib->rows_rect = {x, by, w, bh};
  lib->rows_top = by;

  CorvaFilesStyle fs;
  corva_files_style_default(&fs);
  // Only these colours follow the drawer; the others keep the browser's defaults.
  corva_rgba_copy(fs.c[0], st.ground);
  corva_rgba_copy(fs.c[1], st.raised);
  corva_rgba_copy(fs.c[2], st.text);
  corva_rgba_copy(fs.c[4], st.dim);
  corva_rgba_copy(fs.c[7], st.accent);
  float fx = x;
  if (lib->rail && lib->favs) {
    // The rail takes at most 40 percent of a narrow drawer: 120 points of 300, and 176 from a
    // width of 440 on.
    const float rw = std::min(176.0f, 0.4f * w);
    lib->rail_rect = {x, by, rw, bh};
    CorvaFavsStyle vs;
    corva_favs_style_default(&vs);
    corva_rgba_copy(vs.c[0], st.raised);
    corva_rgba_copy(vs.c[1], st.text);
    corva_rgba_copy(vs.c[2], st.dim);
    // Read from the browser in each frame, so the rail also follows a root that was changed inside
    // the browser.
    corva_favs_set_here(lib->favs, corva_files_root(lib->files));
    corva_favs_set_reduce_motion(lib->favs, lib->reduce_motion);
    corva_favs_draw(draw, glyphs, lib->favs, &vs, x, by, rw, bh);
    fx += rw;
  } else {
    // Emptied while the rail is hidden, so its old area is not hit; the browser then starts at the
    // left edge.
    lib->rail_rect = {};
  }
  lib->files_rect = {fx, by, x + w - fx, bh};
  corva_files_set_reduce_motion(lib->files, lib->reduce_motion);
  corva_files_draw(draw, glyphs, lib->files, &fs, fx, by, x + w - fx, bh, now, lib->dt);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Message strip and the delete question
// ---------------------------------------------------------------------------------------------

// The drawer's message along the bottom of the rows or the browser, for three seconds.
void toast_strip(CorvaDraw* draw, CorvaLibrary* lib, const CorvaLibraryStyle& st, const CorvaUiRect& area) {
  // Age is measured on last_tick, the clock toast_at is stamped with here, not on the now passed
  // to the drawing.
  if (!lib->toast[0] || lib->last_tick - lib->toast_at >= kToastSeconds) return;
  corva_fill_rect(draw, area.x, area.y + area.h - 18.0f, area.w, 18.0f, st.raised);
  corva_pixtext(draw, lib->toast, 0, area.x + 8.0f, area.y + area.h - 12.0f, 1.0f, corva_theme()->c[9]);
}

void ask_step(CorvaDraw* draw, CorvaLibrary* lib, float x, float y, float w, float h) {
  const bool inside = lib->pointer_x >= x && lib->pointer_x < x + w && lib->pointer_y >= y && lib->pointer_y < y + h;
  corva_ask_draw(&lib->ask, draw, &lib->ctrls, inside, lib->button_down, lib->reduce_motion, x, y, w, h,
                 lib->pointer_x, lib->pointer_y, lib->dt);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The filtered view and row geometry
// ---------------------------------------------------------------------------------------------

bool contains_ci(const char* text, const char* needle) {
  // An empty needle matches everything, even a null text, so this test has to come before the one
  // on the text.
  if (!needle || !needle[0]) return true;
  if (!text || !text[0]) return false;
  const size_t n = strlen(needle);
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, needle, n) == 0) return true;
  return false;
}

void rebuild(CorvaLibrary* lib) {
  // The selection is carried across the sort by path, since sorting changes the indices. The copy
  // is taken before the items move.
  char keep[kCorvaLibPath];
  if (lib->selected >= 0 && lib->selected < lib->count)
    memcpy(keep, lib->items[lib->selected].path, sizeof keep);
  else
    memcpy(keep, lib->view.selected_path, sizeof keep);
  sort_newest(lib);
  lib->shown = 0;
  lib->selected = -1;
  const int source = lib->view.source;
  const char* f = lib->view.filter;
  for (int i = 0; i < lib->count; ++i) {
    const CorvaLibraryItem& it = lib->items[i];
    // The tab's number is one above the item's source: tab 1 admits source 0, tab 2 source 1, and
    // tab 0 both. Source 3, BROWSE, admits no items, which leaves the list empty.
    const bool admitted = source == 0 || (source == 1 && it.source == 0) || (source == 2 && it.source == 1);
    if (!admitted) continue;
    // A hit in the title, the folder or the kind is enough.
    if (f[0] && !contains_ci(it.title, f) && !contains_ci(it.folder, f) && !contains_ci(it.kind, f)) continue;
    lib->order[lib->shown++] = i;
    if (keep[0] && strcmp(it.path, keep) == 0) lib->selected = i;
  }
  // A selected item that the filter hides loses its selection, and the stored path is emptied with
  // it.
  if (lib->selected >= 0)
    memcpy(lib->view.selected_path, lib->items[lib->selected].path, sizeof lib->view.selected_path);
  else
    lib->view.selected_path[0] = 0;
  // The swipe was tied to an item index from before the sort, so it is dropped and the row closes.
  lib->swipe_row = -1;
  lib->dirty = 0;
}

// Gives the places of one row's parts for drawing. Slots are 96 points apart and 82 high, which
// leaves the gap of 14 between cards.
void geom(CorvaLibraryGeom* g, const CorvaLibrary* lib, int i) {
  const float X = lib->rows_rect.x;
  const float W = lib->rows_rect.w;
  // With rows_top at 38 and a scroll of 100, row 3 starts at 288 + 38 - 100 = 226.
  const float y = (float)i * 96.0f + lib->rows_top - lib->view.scroll;
  // The range test stands before the read of order, so an i outside the list still gets a
  // geometry, without a swipe.
  const bool swiped = i >= 0 && i < lib->shown && lib->order[i] == lib->swipe_row;
  const float s = swiped ? lib->swipe_x : 0.0f;
  g->slot = {X, y, W, 82.0f};
  // The card and what lies on it move with the swipe, while the slot and the two button areas
  // stay. Those areas are 56 wide each, so a swipe_x of -112 uncovers both.
  g->card = {X + s, y, W, 82.0f};
  g->play = {X + s + 10.0f, y + 13.0f, 32.0f, 56.0f};
  // 52 points to the left hold the play icon, 40 to the right the chevron.
  g->wave = {X + s + 52.0f, y + 14.0f, W - 92.0f, 32.0f};
  g->trash = {X + s + W - 64.0f, y + 50.0f, 24.0f, 24.0f};
  g->chevron = {X + s + W - 34.0f, y + 13.0f, 24.0f, 56.0f};
  g->close_area = {X + W - 112.0f, y, 56.0f, 82.0f};
  g->trash_area = {X + W - 56.0f, y, 56.0f, 82.0f};
  g->title_x = X + s + 52.0f;
  g->title_y = y + 50.0f;
  g->title_right = X + s + W - 70.0f;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rename field and the dragged row's label
// ---------------------------------------------------------------------------------------------

void rename_field(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle& st, double now) {
  const float x = lib->rename_pos[0], y = lib->rename_pos[1];
  const float w = lib->rename_size[0], h = lib->rename_size[1];
  // Without a size there is no place for the field yet, so nothing is drawn.
  if (w <= 0) return;
  const float* field = lib->rename_bad ? st.danger : st.accent;
  corva_fill_rect(draw, x, y, w, h, st.ground);
  // A long name is held to the field's width less 14, which also keeps the caret inside the frame.
  const float name_w = std::min(text_w(draw, glyphs, 1, lib->rename_text, 13.0f), w - 14.0f);
  if (lib->rename_all && lib->rename_text[0]) {
    float c[4];
    corva_rgba_alpha(c, field, 0.35f);
    corva_fill_rect(draw, x + 3.0f, y + 3.0f, name_w + 5.0f, h - 6.0f, c);
  }
  const float ty = y + (h - 15.0f) / 2.0f;
  title_text(draw, glyphs, lib->rename_text, x + 5.0f, ty, name_w, 13.0f, st.text);
  // While the whole name is marked there is no caret. With reduced motion it is steady instead of
  // blinking.
  if (!lib->rename_all && (lib->reduce_motion || now - std::floor(now) < 0.5))
    corva_fill_rect(draw, x + 5.0f + name_w + 6.0f, y + 4.0f, 1.5f, h - 8.0f, st.text);
  corva_frame_rect(draw, x, y, w, h, 1.0f, field);
  corva_ui_zone(draw, 4, x, y, w, h);
}

void rows_hand_draw(CorvaDraw* draw, CorvaLibrary* lib, const CorvaLibraryStyle& st) {
  if (lib->drag_state != 2) return;
  const CorvaUiRect& d = lib->drawer_rect;
  corva_ui_zone(draw, lib->drag_over ? 10 : 9, d.x, d.y, d.w, d.h);
  // The dragged item is found by path, as the list may have changed during the drag; if it is
  // gone, the accent colour is used.
  const int at = find_ref(lib, lib->drag_path);
  const float* colour = at >= 0 ? lib->items[at].colour : st.accent;
  float c[4];
  corva_rgba_mix(c, st.ground, colour, lib->drag_over ? 0.7f : 0.35f);
  const float px = lib->pointer_x, py = lib->pointer_y;
  corva_fill_rect(draw, px + 14.0f, py + 10.0f, 180.0f, 22.0f, c);
  char label[28];
  corva_text_cut(label, sizeof label, lib->drag_label);
  corva_pixtext(draw, label, 0, px + 22.0f, py + 17.0f, 1.0f, st.text);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The frame
// ---------------------------------------------------------------------------------------------

void corva_library_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style,
                        CorvaCloud* cloud, float x, float y, float w, float h, double now) {
  (void)cloud;  // no cloud client in this kit: the cloud's buttons and hints stay off
  if (!draw || !lib) return;
  const double now_ms = wall_ms();
  CorvaLibraryStyle st;
  if (style)
    st = *style;
  else
    corva_library_style_default(&st);
  // Comes before everything that reads order, shown or selected, because those indices may no
  // longer fit the items.
  if (lib->dirty) rebuild(lib);
  // State 3 lasts until the drag out of the window is over. The press is cleared with it, so that
  // no row or button stays held down, and a negative result is reported as a message.
  if (lib->drag_state == 3 && !corva_drag_busy()) {
    lib->drag_state = 0;
    lib->pressing = 0;
    lib->button_down = 0;
    if (corva_drag_result() < 0) {
      corva_text_copy(lib->toast, sizeof lib->toast, "CAN'T DRAG OUT");
      lib->toast_at = lib->last_tick;
    }
  }
  lib->drawer_rect = {x, y, w, h};

  if (lib->player_only) {
    // The list gets an area of no size and the strip opens fully at once, without easing, because
    // it fills the whole drawer.
    lib->rows_rect = {x, y, 0, 0};
    lib->panel_open = 1.0f;
    lib->panel_rect = {x, y, w, h};
    corva_fill_rect(draw, x, y, w, h, st.ground);
    if (previewed_listed(lib)) {
      strip_draw(draw, glyphs, lib, &st, now);
    } else {
      corva_ui_zone(draw, 0, x, y, w, h);
      // Splitting is named before loading, and loading before the plain notice that there is no
      // take.
      const char* text = lib->split_state.load() != 0 ? "SPLITTING..." : lib->loading ? "READING THE TAKE..." : "NO TAKE";
      corva_pixtext(draw, text, 1, x + w / 2.0f, y + h / 2.0f - 3.5f, 1.0f, st.dim);
    }
  } else {
    corva_fill_rect(draw, x, y, w, h, st.ground);
    corva_ui_zone(draw, lib->filter_typing ? 4 : 2, x, y, w, h);
    if (lib->no_source_bar) {
      for (auto& r : lib->tab_rects) r = {};
      lib->filter_rect = {};
      lib->cloud_rects[0] = lib->cloud_rects[1] = {};
    } else {
      draw_bar(draw, lib, st, x, y, w, now);
    }
    // Without a browser object the list is drawn even when BROWSE is chosen.
    const bool browsing = lib->view.source == 3 && lib->files;
    if (browsing)
      browse_view(draw, glyphs, lib, st, x, y, w, h, now);
    else
      rows_view(draw, glyphs, lib, st, x, y, w, h, now, now_ms);
    // Runs after the view, which has just set panel_open and panel_rect for this frame.
    if (lib->panel_open > 0) strip_draw(draw, glyphs, lib, &st, now);
    if (lib->rename_open) rename_field(draw, glyphs, lib, st, now);
    // The order differs on purpose of stacking: in the browser the question covers the message, in
    // the list the message lies over the question.
    if (browsing) {
      toast_strip(draw, lib, st, lib->files_rect);
      ask_step(draw, lib, x, y, w, h);
    } else {
      ask_step(draw, lib, x, y, w, h);
      toast_strip(draw, lib, st, lib->rows_rect);
    }
    rows_hand_draw(draw, lib, st);
  }
  // Painted after everything else in the drawer, player-only mode included, unless menu_elsewhere
  // leaves the drawing to another place.
  if (!lib->menu_elsewhere) corva_menu_draw(draw, glyphs, &lib->menu, lib->reduce_motion, x, y, w, h, now, lib->dt);
}
