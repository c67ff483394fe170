// corva_files_draw: the file browser drawn into a rectangle each frame and its pointer, wheel and
// key handling: rows with disclosure triangles, the up row, columns at the right, the waveform
// strip on the hovered or selected audio file, the scroll bar and the kind chips. Immediate mode:
// between frames the browser keeps its scroll, pointer, area and row layout. Main thread only.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "corva_audio.h"
#include "corva_clock.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_file_wave.h"
#include "corva_files_internal.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_fmt.h"
#include "corva_shared.h"
#include "corva_theme.h"
#include "corva_thread.h"
#include "corva_ui.h"
#include "corva_wave.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants, columns, kinds and small helpers
// [SECTION] Layout
// [SECTION] Text
// [SECTION] Style
// [SECTION] Draw
// [SECTION] Hit
// [SECTION] Events
// [SECTION] Chips

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants, columns, kinds and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float kRowH = 26;
constexpr float kCardH = 96;
constexpr float kIndent = 18;
constexpr float kWheelStep = 78;  // three rows
constexpr float kHoverGrey[4] = {11 / 255.0f, 11 / 255.0f, 11 / 255.0f, 1};

// The bit is both the column's place in the draw mask and its case in column_text. The width
// leaves out the 10 pixel gap that the draw code adds after each column.
struct Column {
  int bit;
  float width;
};
// Laid out from the right edge leftward in this order.
constexpr Column kColumns[] = {{4, 12}, {5, 56}, {3, 82}, {2, 48}, {1, 40}, {0, 58}, {6, 64}};

// The extension lists start and end with a space and hold lower case words, because kind_text
// searches them for the extension with a space on both sides. A new entry needs its spaces, or it
// won't be found.
const char* const kAudioExt = " wav wave mp3 m4a aac flac wma aif aiff caf ogg opus oga ape wv dsf mid midi ";
const char* const kVideoExt = " mp4 mkv mov avi webm wmv m4v flv mpg mpeg ts m2ts ogv 3gp ";
const char* const kTextExt =
    " txt md markdown rtf csv tsv json xml yaml yml ini log toml html htm css js tsx jsx c h cpp py lua luau sh ps1 ";

void set4(float* r, float x, float y, float w, float h) {
  r[0] = x;
  r[1] = y;
  r[2] = w;
  r[3] = h;
}

// The right and bottom edges are outside, so a point on the border of two touching rectangles
// belongs to just one of them.
bool inside(const float* r, float x, float y) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; }



// No up row in flat mode, at "/", or for a root that is empty or has no slash. The layout, the
// drawing and the hit test all ask here, so the row takes space exactly when it can be clicked.
bool has_up_row(const CorvaFiles* f) {
  return !f->flat_mode && f->root[0] && strcmp(f->root, "/") != 0 && strchr(f->root, '/') != nullptr;
}

float up_h(const CorvaFiles* f) { return has_up_row(f) ? kRowH : 0; }

// Both callbacks are required: layout calls card_is and the draw calls card_draw without a null
// check of their own.
bool has_cards(const CorvaFiles* f) { return f->card_draw && f->card_is; }

// The length test makes a bare ".chain" fail: at least one character must stand before the six of
// the suffix.
bool chain_file(const char* name) {
  const size_t n = strlen(name);
  return n > 6 && strcasecmp(name + n - 6, ".chain") == 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------------------------

float max_scroll(const CorvaFiles* f) { return std::max(0.0f, f->content_h - f->area[3]); }

// Rebuilds the row tops only when a relayout was asked for, the row count changed, or cards are on
// and no tops are held. After a failed allocation laid_out stays -1, so with cards the next call
// tries again.
void layout(CorvaFiles* f) {
  const bool cards = has_cards(f);
  if (!f->relayout && f->laid_count == f->count && (!cards || (f->laid_out >= 0 && f->row_top))) return;
  f->relayout = false;
  f->laid_count = f->count;
  const float first = up_h(f);
  if (!cards) {
    // Without cards every row is 26 high and its top follows from its index: nothing to keep.
    f->laid_out = -1;
    // The 12 is empty space below the last row. Ten rows under an up row give 26 + 260 + 12 = 298.
    f->content_h = first + kRowH * (float)f->count + 12;
    return;
  }
  // One slot more than there are rows, since the last top is the bottom edge of the final row.
  // Doubling keeps a growing list from reallocating at each new row.
  if (f->layout_capacity < f->count + 1) {
    const int cap = std::max(f->count + 1, f->layout_capacity * 2);
    auto* tops = static_cast<float*>(realloc(f->row_top, sizeof(float) * (size_t)cap));
    // Each grown block is stored at once because realloc may already have freed the old one. The
    // capacity rises only after both succeed, so a half success leaves one array larger than
    // recorded, which does no harm.
    if (tops) f->row_top = tops;
    auto* cards = tops ? static_cast<uint8_t*>(realloc(f->row_card, (size_t)cap)) : nullptr;
    if (cards) f->row_card = cards;
    if (!tops || !cards) {
      // Every row 26 high: the tops follow from the index.
      f->laid_out = -1;
      f->content_h = first + kRowH * (float)f->count + 12;
      return;
    }
    f->layout_capacity = cap;
  }
  float y = first;
  // Depth of the card whose deeper rows are being laid out, -1 for none. After a card at depth 1,
  // following rows at depth 2 take card_child_height, and the next plain row at depth 1 ends the
  // run.
  int card_depth = -1;
  CorvaFilesRow r;
  for (int i = 0; i < f->count; i++) {
    corva__files_row(f, f->rows[i], &r);
    f->row_top[i] = y;
    float h = kRowH;
    const bool card = f->card_is(&r, f->card_user);
    f->row_card[i] = card ? 1 : 0;
    if (card) {
      // The callback gets the default height and the row's top in content coordinates, which count
      // the up row but not the scroll.
      h = f->card_height ? f->card_height(&r, f->card_user, kCardH, y) : kCardH;
      // Written as a negation so that a NaN from the callback also falls back to 26. Heights must
      // stay positive, because the searches by halving rely on tops that only grow.
      if (!(h >= kRowH)) h = kRowH;
      card_depth = r.depth;
    } else if (card_depth >= 0 && r.depth > card_depth) {
      if (f->card_child_height > 0) h = f->card_child_height;
    } else {
      card_depth = -1;
    }
    y += h;
  }
  // The closing top lets row_h and both searches read index i + 1 for the last row as well.
  f->row_top[f->count] = y;
  f->laid_out = f->count;
  f->content_h = y + 12;
}

// Valid for 0 to count inclusive. Without kept tops the answer comes from the index alone, so
// callers needn't know which layout is in use.
float row_top(const CorvaFiles* f, int i) {
  if (f->laid_out < 0 || !f->row_top) return up_h(f) + kRowH * (float)i;
  return f->row_top[i];
}

float row_h(const CorvaFiles* f, int i) { return row_top(f, i + 1) - row_top(f, i); }

bool row_card(const CorvaFiles* f, int i) { return f->laid_out >= 0 && f->row_card && f->row_card[i]; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Text
// ---------------------------------------------------------------------------------------------

const char* kind_text(const char* name) {
  // Takes the part after the last dot and looks it up between spaces, so only whole words match:
  // ".mp" becomes " mp " and isn't found inside " mp3 ". A name without a dot, or ending in one,
  // is OTHER.
  const char* dot = strrchr(name, '.');
  if (!dot) return "OTHER";
  char key[40] = " ";
  size_t n = 1;
  // Stops after 37 characters, which leaves room in the 40 bytes for the first space, the closing
  // space and the terminator.
  for (const char* p = dot + 1; *p && n < sizeof key - 2; p++, n++)
    key[n] = (*p >= 'A' && *p <= 'Z') ? (char)(*p - 'A' + 'a') : *p;
  key[n++] = ' ';
  key[n] = 0;
  if (strstr(kAudioExt, key)) return "AUDIO";
  if (strstr(kVideoExt, key)) return "VIDEO";
  if (strstr(kTextExt, key)) return "TEXT";
  return "OTHER";
}

// The column shows while a chain is held or its path is set, otherwise only while a chain file is
// among the visible rows. Scrolling can therefore switch it on and off.
bool chain_column_on(const CorvaFiles* f, int first, int last) {
  if (f->chain.count > 0 || f->chain_path[0]) return true;
  for (int i = first; i <= last && i < f->count; i++)
    if (!f->rows[i].folder && chain_file(corva__files_name(f, f->rows[i]))) return true;
  return false;
}

// A column's text for a row into buf; empty for none. `loaded` tells the chain colour.
void column_text(CorvaFiles* f, const CorvaFilesRow& r, int bit, char* buf, size_t size, bool* loaded) {
  buf[0] = 0;
  *loaded = false;
  // Tags are handled before the folder test below, so folders and extra rows show theirs while
  // their other columns stay blank.
  if (bit == 4) {
    const int tag = corva_shared_tag_of(r.path);
    if (tag > 0) snprintf(buf, size, "%d", tag);
    return;
  }
  if (r.folder || r.extra) return;
  switch (bit) {
    case 0: corva_fmt_size((int64_t)r.size, buf, size); break;
    case 1: {
      // A length that isn't above zero shows as dashes, so the column doesn't look empty while the
      // length is unknown.
      const double len = corva_files_length(f, r.path);
      if (len > 0)
        corva_fmt_mss(buf, size, len);
      else
        snprintf(buf, size, "--");
      break;
    }
    case 2: snprintf(buf, size, "%s", kind_text(r.name)); break;
    case 3: {
      // Row dates are milliseconds since 1970 and time_t counts seconds. A date of 0 or less
      // leaves the text empty.
      const time_t t = (time_t)(r.date / 1000.0);
      struct tm local {};
      if (r.date > 0 && localtime_r(&t, &local)) strftime(buf, size, "%Y-%m-%d", &local);
      break;
    }
    case 5:
      if (chain_file(r.name)) {
        // The file whose chain is held shows its number of links, and other chain files show the
        // word CHAIN. The draw code compares against that exact word to choose the dimmer colour,
        // so the two must change together.
        if (f->chain.count > 0 && strcasecmp(r.path, f->chain_path) == 0) {
          snprintf(buf, size, "%d LINKS", f->chain.count);
          *loaded = true;
        } else {
          snprintf(buf, size, "CHAIN");
        }
      } else if (f->chain.count > 0) {
        // The position found counts from 0 and is shown from 1. An audio file that isn't in the
        // chain gets no text.
        const int at = corva_chain_find(&f->chain, r.path);
        if (at >= 0) {
          snprintf(buf, size, "%d", at + 1);
          *loaded = true;
        }
      }
      break;
    case 6: {
      // Wall clock time, not the monotonic clock, because row dates count from 1970 too. Seconds
      // and nanoseconds are both brought to milliseconds.
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      const int n = corva_fmt_ago(buf, size, r.date, (double)now.tv_sec * 1000.0 + now.tv_nsec / 1e6);
      (void)n;
      break;
    }
    default: break;
  }
}

// Text of face `kind` at `size`, its top at y, fitted into `room`; the pixel font without glyphs.
float text_fit(CorvaDraw* d, CorvaGlyphs* g, int kind, const char* text, int weight, float x, float mid, float room,
               float size, const float* color) {
  // The text is placed around mid by lifting its top: 0.6 of the size for glyphs, so 7.8 at size
  // 13, and 3.5 for the pixel font. The draw code uses the returned width to place the folder text
  // after a name.
  if (!text[0] || room <= 0) return 0;
  if (!g) return corva_pixtext(d, text, 0, x, mid - 3.5f, 1, color);
  return corva_glyph_draw_fit(g, d, kind, text, weight, x, mid - size * 0.6f, room, size, color);
}

float text_width(CorvaDraw* d, CorvaGlyphs* g, int kind, const char* text, int weight, float size) {
  if (!g) return corva_pixtext_width(d, text, 1);
  float w = 0;
  corva_glyph_measure(g, d, kind, text, weight, &w, size, nullptr);
  return w;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Style
// ---------------------------------------------------------------------------------------------

void corva_files_style_default(CorvaFilesStyle* style) {
  if (!style) return;
  const CorvaTheme* t = corva_theme();
  auto put = [&](int i, const float* c) { memcpy(style->c[i], c, sizeof style->c[i]); };
  put(0, t->c[0]);
  put(1, t->c[1]);
  put(2, t->c[7]);
  // The colour of ordinary file names lies 35 percent of the way from theme colour 6 to 7.
  // Channels of 0.6 and 1.0 give 0.74.
  for (int k = 0; k < 4; k++) style->c[3][k] = t->c[6][k] + 0.35f * (t->c[7][k] - t->c[6][k]);
  put(4, t->c[6]);
  put(5, t->c[5]);
  put(6, t->c[8]);
  put(7, t->c[2]);
  const float tag[4] = {0.9f, 0.7f, 0.3f, 1.0f}, strip[4] = {0, 0, 0, 0.95f};
  put(8, tag);
  put(9, strip);
}

// Moves the scroll target by the least that brings the selected row into view, and not at all when
// it is already visible. Only the target changes, and the draw eases towards it.
void corva__files_scroll_to_selection(CorvaFiles* f) {
  if (!f || f->selected < 0 || f->selected >= f->count) return;
  // Before the first draw there is no height to scroll within, so the wish is kept and
  // corva_files_draw carries it out once the area is set.
  if (f->area[3] <= 0) {
    f->scroll_wanted = true;
    return;
  }
  // The rows may have changed since the last frame, so the tops are brought up to date before they
  // are read.
  layout(f);
  const float top = row_top(f, f->selected), bottom = row_top(f, f->selected + 1);
  // In an area 260 high scrolled to 0 without an up row, row 12 spans 312 to 338, so the target
  // becomes 338 - 260 = 78.
  if (top < f->scroll_target)
    f->scroll_target = top;
  else if (bottom > f->scroll_target + f->area[3])
    f->scroll_target = bottom - f->area[3];
  f->scroll_target = std::clamp(f->scroll_target, 0.0f, max_scroll(f));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Draw
// ---------------------------------------------------------------------------------------------

void corva_files_draw(CorvaDraw* d, CorvaGlyphs* g, CorvaFiles* f, const CorvaFilesStyle* style, float x, float y,
                      float w, float h, double time, float frame_seconds) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!f) return;
  // These three steps run before the size test, so shared state, the flat listing and folder dates
  // move on even when there is nothing to draw into.
  corva_shared_poll();
  corva__files_flat_tick(f);
  corva_files_date_tick(f, corva_mono_ms());
  if (!d || w <= 0 || h <= 0) return;
  const CorvaFilesStyle& st = style ? *style : f->style;
  // The area must be stored before the scroll limits are worked out, since max_scroll reads its
  // height. The hit tests between frames use it as well.
  set4(f->area, x, y, w, h);
  layout(f);
  if (f->scroll_wanted) {
    f->scroll_wanted = false;
    corva__files_scroll_to_selection(f);
    // A postponed scroll lands at once instead of gliding from the top on the first frame.
    f->scroll_jump = true;
  }
  // Clamped each frame because rows may have gone or the area may have grown since the target was
  // set.
  f->scroll_target = std::clamp(f->scroll_target, 0.0f, max_scroll(f));
  // The share of the remaining distance covered this frame. At 60 frames a second it is 18 / 60 =
  // 0.3, the same as the fallback without a frame time, and frames of 1/18 second or longer finish
  // the move.
  const float step = frame_seconds > 0 ? std::min(1.0f, frame_seconds * 18.0f) : 0.3f;
  if (f->reduce_motion || f->scroll_jump)
    f->scroll_shown = f->scroll_target;
  else
    f->scroll_shown += (f->scroll_target - f->scroll_shown) * step;
  f->scroll_jump = false;

  corva_fill_rect(d, x, y, w, h, st.c[0]);
  corva_ui_zone(d, CORVA_HOVER_COVER, x, y, w, h);
  // The caller's clip is kept here and put back at the end, or removed if there was none.
  float old_clip[4];
  const bool had_clip = corva_draw_clip_get(d, old_clip);
  corva_draw_clip(d, f->area);
  const bool pointer_in = f->pointer_inside && inside(f->area, f->pointer_x, f->pointer_y);

  // The up row.
  if (has_up_row(f)) {
    const float top = y - f->scroll_shown, mid = top + kRowH / 2;
    const bool hot = pointer_in && f->pointer_y >= top && f->pointer_y < top + kRowH &&
                     corva_ui_topmost(d, f->pointer_x, f->pointer_y, x, top, w, kRowH);
    if (hot) corva_fill_rect(d, x, top, w, kRowH, kHoverGrey);
    const float* c = hot ? st.c[2] : st.c[4];
    corva_fill_tri(d, x + 16, mid + 3, x + 24, mid + 3, x + 20, mid - 3, c);
    text_fit(d, g, 3, "..", 400, x + 32, mid, 60, 13, c);
    corva_ui_zone(d, CORVA_HOVER_CLICK, x, top, w, kRowH);
  }

  // Visible rows: the first whose bottom is below the scroll, found by halving (tops only grow).
  int first = 0;
  // With a scroll of 60 and plain rows without an up row, row 1 ends at 52 and row 2 at 78, so the
  // search ends on row 2. A row ending exactly at the scroll counts as hidden.
  for (int hi = f->count; first < hi;) {
    const int m = first + (hi - first) / 2;
    if (row_top(f, m + 1) <= f->scroll_shown)
      first = m + 1;
    else
      hi = m;
  }
  // Starting one before first makes the range empty when no row is visible, and the loops below
  // then do nothing.
  int last = first - 1;
  while (last + 1 < f->count && row_top(f, last + 1) < f->scroll_shown + h) last++;
  int min_depth = 1 << 30;
  for (int i = first; i <= last; i++) min_depth = std::min(min_depth, f->rows[i].depth);
  // When every visible row is nested, the rows slide left by the depth they share: a least depth
  // of 2 gives 36 pixels. The untouched start value means no visible rows, hence no shift.
  const float shift_target = min_depth >= 1 && min_depth < (1 << 30) ? kIndent * (float)min_depth : 0;
  if (f->reduce_motion)
    f->indent_shift = shift_target;
  else
    f->indent_shift += (shift_target - f->indent_shift) * step;

  // The low five bits are the columns set on the browser. Bits 5 and 6, chain and age, are decided
  // here for each frame.
  uint32_t cols = f->columns & 31;
  if (chain_column_on(f, first, last)) cols |= 1u << 5;
  if (f->age_column) cols |= 1u << 6;
  float cols_width = 0;
  for (const Column& c : kColumns)
    if (cols & (1u << c.bit)) cols_width += c.width + 10;

  // The hovered row is found in a pass of its own because the choice of waveform row below needs
  // it before any row is drawn.
  int hovered = -1;
  for (int i = first; i <= last; i++) {
    const float top = y + row_top(f, i) - f->scroll_shown, rh = row_h(f, i);
    if (pointer_in && f->pointer_y >= top && f->pointer_y < top + rh && corva_ui_topmost(d, f->pointer_x, f->pointer_y, x, top, w, rh))
      hovered = i;
  }
  // The one row whose waveform may be requested this frame: the hovered row if it is readable
  // audio, else the selected one. Other hot or selected rows only show what is already there.
  const int wave_row = hovered >= 0 && !f->rows[hovered].folder &&
                               corva_audio_can_read(corva__files_path(f, f->rows[hovered]))
                           ? hovered
                           : f->selected;
  bool asked = false;

  CorvaFilesRow r;
  for (int i = first; i <= last; i++) {
    corva__files_row(f, f->rows[i], &r);
    const float top = y + row_top(f, i) - f->scroll_shown, rh = row_h(f, i), mid = top + rh / 2;
    corva_ui_zone(d, CORVA_HOVER_CLICK, x, top, w, rh);
    const bool hot = i == hovered, sel = i == f->selected;
    // The mark is painted first, at 16 percent opacity, so the selection and hover fills go over
    // it.
    if (f->mark_path[0] && strcmp(r.path, f->mark_path) == 0) {
      float c[4];
      corva_rgba_alpha(c, st.c[7], 0.16f);
      corva_fill_rect(d, x, top, w, rh, c);
    }
    if (sel) corva_fill_rect(d, x, top, w, rh, st.c[1]);
    const float left = x + 16 + kIndent * (float)r.depth - f->indent_shift;
    // A card paints its own content, so the name, columns and waveform are skipped. It starts 14
    // pixels in, which leaves room for the folder triangle drawn after it.
    if (row_card(f, i)) {
      const float cx = left + 14, cw = x + w - 16 - cx;
      f->card_draw(d, &r, hot, sel, f->card_user, cx, top + 2, cw, rh - 4, time);
      if (hot) corva_inner_light(d, cx, top + 2, cw, rh - 4, st.c[6]);
      if (r.folder) {
        if (r.expanded)
          corva_fill_tri(d, left, mid - 2, left + 8, mid - 2, left + 4, mid + 3, st.c[2]);
        else
          corva_fill_tri(d, left + 1, mid - 4, left + 1, mid + 4, left + 6, mid, st.c[4]);
      }
      continue;
    }
    if (hot || sel) {
      corva_fill_rect(d, x, top, w, rh, kHoverGrey);
      if (!f->wave_off && !r.folder && corva_audio_can_read(r.path)) {
        float bins[kCorvaFileWaveBins];
        float progress = 0;
        if (i == wave_row && corva_file_wave_get(f->wave, r.path, nullptr, nullptr) == 0) {
          corva_file_wave_request(f->wave, r.path);
          asked = true;
        }
        const int status = corva_file_wave_poll(f->wave, r.path, bins, &progress, nullptr);
        // While the file is still being read only the finished part is used: at progress 0.25 a
        // quarter of the bins fill a quarter of the row. The shape grows to the right instead of
        // stretching.
        const int n = status == 1 ? kCorvaFileWaveBins : std::max(1, (int)(progress * kCorvaFileWaveBins));
        if (status == 1 || (status == 0 && progress > 0)) {
          CorvaWaveLook look;
          corva_wave_style(0, &look);
          const float frac = (float)n / (float)kCorvaFileWaveBins;
          corva_wave_draw(d, bins, n, &look, corva_wave_empty_trail(), f->reduce_motion, x, top, w * frac, rh,
                          st.c[9], rh / 2, -1, time);
        }
      }
    }
    // Selection wins over folder, and folder over extra; what remains gets the ordinary name
    // colour.
    const float* name_col = sel ? st.c[6] : r.folder ? st.c[2] : r.extra ? st.c[4] : st.c[3];
    if (r.folder) {
      if (r.expanded)
        corva_fill_tri(d, left, mid - 2, left + 8, mid - 2, left + 4, mid + 3, st.c[2]);
      else
        corva_fill_tri(d, left + 1, mid - 4, left + 1, mid + 4, left + 6, mid, st.c[4]);
    }
    // Columns from the right edge leftward.
    float right = x + w - 16;
    for (const Column& c : kColumns) {
      if (!(cols & (1u << c.bit))) continue;
      // Columns may not enter the left 40 percent of the row. At x 0 and width 400 the limit is
      // 160, so a column whose right edge is at 200 gets at most 40 pixels.
      const float room = std::max(0.0f, right - (x + 0.4f * w));
      const float cw = std::min(c.width, room);
      char text[48];
      bool loaded = false;
      column_text(f, r, c.bit, text, sizeof text, &loaded);
      if (cw > 5 && text[0]) {
        const float* col = c.bit == 4   ? st.c[8]
                           : c.bit == 5 ? (sel || loaded || strcmp(text, "CHAIN") != 0 ? st.c[6] : st.c[4])
                           : sel        ? st.c[4]
                                        : st.c[5];
        const float tw = std::min(cw, text_width(d, g, 1, text, 400, 11));
        text_fit(d, g, 1, text, 400, right - tw, mid, cw, 11, col);
      }
      // The edge moves on even when the text is empty or didn't fit, which keeps each column in
      // line from row to row.
      right -= c.width + 10;
    }
    float name_x = left + 16;
    if (f->art && f->art_width > 0 && !r.folder) {
      f->art(d, &r, f->art_user, name_x, top + 3, f->art_width, rh - 6);
      name_x += f->art_width + 8;
    }
    // The columns are counted as at most 60 percent of the width, which matches their limit at 40
    // percent. The name keeps at least 16 pixels however narrow the browser is.
    const float room = std::max(16.0f, x + w - name_x - 16 - std::min(0.6f * w, cols_width));
    const float used = text_fit(d, g, 3, r.name, r.folder ? 600 : 400, name_x, mid, room, 13, name_col);
    // In the flat list the folder below the root follows the name if more than 40 pixels are left.
    // With root "/m", the path "/m/a/b/x.wav" shows "a/b", while "/m/x.wav" shows nothing because
    // its last slash sits at the root's end.
    if (f->flat_mode && room - used > 40) {
      const size_t n = strlen(f->root);
      const char* slash = strrchr(r.path, '/');
      if (slash && strncmp(r.path, f->root, n) == 0 && (size_t)(slash - r.path) > n) {
        char folder[kCorvaFilesPathBytes];
        const char* from = r.path + n;
        while (*from == '/') from++;
        const size_t len = (size_t)(slash - from);
        if (slash > from && len < sizeof folder) {
          memcpy(folder, from, len);
          folder[len] = 0;
          text_fit(d, g, 1, folder, 400, name_x + used + 10, mid, room - used - 10, 11, st.c[5]);
        }
      }
    }
  }

  // Fetch ahead, only when nothing was asked for above.
  if (!asked && !f->wave_off) {
    // One path at a time is fetched ahead, and it is asked for again each frame until the wave
    // store no longer reports 0 for it. Only then is the next one chosen.
    if (f->prefetch_path[0] && corva_file_wave_get(f->wave, f->prefetch_path, nullptr, nullptr) == 0) {
      corva_file_wave_request(f->wave, f->prefetch_path);
    } else {
      f->prefetch_path[0] = 0;
      // Bit 1 is the length column. Without it no new file is picked, and the first visible
      // readable file still at 0 is taken otherwise.
      if (f->columns & 2u)
        for (int i = first; i <= last; i++) {
          const CorvaFilesKept& k = f->rows[i];
          const char* path = corva__files_path(f, k);
          if (!k.folder && !k.extra && corva_audio_can_read(path) &&
              corva_file_wave_get(f->wave, path, nullptr, nullptr) == 0) {
            snprintf(f->prefetch_path, sizeof f->prefetch_path, "%s", path);
            break;
          }
        }
      corva_file_wave_request(f->wave, f->prefetch_path[0] ? f->prefetch_path : nullptr);
    }
  }

  // The content height passed is never less than the view height, because max_scroll is 0 when
  // everything fits.
  corva_scrollbar_layout(&f->scrollbar, x + w - 2, y + 2, h - 4, h, max_scroll(f) + h, f->scroll_shown);
  float bar[4];
  corva_rgba_alpha(bar, st.c[4], st.c[4][3] * 0.5f);
  corva_scrollbar_draw(d, &f->scrollbar, f->reduce_motion, bar, frame_seconds);
  corva_draw_clip(d, had_clip ? old_clip : nullptr);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Hit
// ---------------------------------------------------------------------------------------------

int corva_files_row_at(const CorvaFiles* f, float x, float y) {
  // Returns a row index, -2 for the up row, or -1 for anything else, including the empty space
  // below the last row.
  if (!f || !inside(f->area, x, y)) return -1;
  // Uses the scroll as shown, not its target, so a click during the glide hits the row that is on
  // screen.
  const float ly = y - f->area[1] + f->scroll_shown;
  if (has_up_row(f) && ly >= 0 && ly < kRowH) return -2;
  if (f->count == 0 || ly < row_top(f, 0) || ly >= row_top(f, f->count)) return -1;
  int lo = 0, hi = f->count - 1;
  while (lo < hi) {
    // The middle is rounded up. Rounded down, a range of two rows could set lo to itself and never
    // end.
    const int m = (lo + hi + 1) / 2;
    if (row_top(f, m) <= ly)
      lo = m;
    else
      hi = m - 1;
  }
  return lo;
}

// The rectangle is in the same coordinates as the area and isn't clipped to it, so a row scrolled
// out of view lies outside. A bad index gives zeros.
void corva_files_row_rect(const CorvaFiles* f, int i, float* out) {
  if (!out) return;
  set4(out, 0, 0, 0, 0);
  if (!f || i < 0 || i >= f->count) return;
  set4(out, f->area[0], f->area[1] + row_top(f, i) - f->scroll_shown, f->area[2], row_h(f, i));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------

namespace {

// The key handler passes indexes such as sel - 1 or sel + page without clamping, so the limits are
// left to corva_files_select.
void select_and_show(CorvaFiles* f, int i) {
  corva_files_select(f, i);  // scrolls it into view
}

bool open_as_root(CorvaFiles* f) {
  const CorvaFilesRow* r = corva_files_entry(f, f->selected);
  return r && r->folder && corva_files_set_root(f, r->path);
}

bool key(CorvaFiles* f, const CorvaEvent* ev) {
  const bool command = (ev->mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND)) != 0;
  const int sel = f->selected;
  // The two command shortcuts come before the switch, where the same arrows only move the
  // selection. They count as handled even when nothing could be opened.
  if (command && ev->key == CORVA_KEY_DOWN) return open_as_root(f), true;
  if (command && ev->key == CORVA_KEY_UP) return corva_files_up(f), true;
  if (ev->key >= CORVA_KEY_0 && ev->key < CORVA_KEY_0 + 10) {
    if (command) return false;
    const CorvaFilesRow* r = corva_files_entry(f, sel);
    // Digit 0 stores tag 0, which the tag column shows as blank.
    if (r) corva_shared_tag_set(r->path, ev->key - CORVA_KEY_0);
    return true;
  }
  // A page is counted in rows of 26 even when cards are taller, and is at least one row. An area
  // 260 high gives 10.
  const int page = std::max(1, (int)(f->area[3] / kRowH));
  switch (ev->key) {
    case CORVA_KEY_A + ('h' - 'a'):
      corva_files_set_hidden(f, !f->show_hidden);
      return true;
    case CORVA_KEY_F5: corva_files_refresh(f); return true;
    case CORVA_KEY_UP: select_and_show(f, sel - 1); return true;
    case CORVA_KEY_DOWN: select_and_show(f, sel + 1); return true;
    // Left closes an open folder, goes to the parent folder from a top row, and otherwise selects
    // the nearest earlier row of smaller depth, which is the row this one is nested in.
    case CORVA_KEY_LEFT: {
      const CorvaFilesRow* r = corva_files_entry(f, sel);
      if (!r) return true;
      if (r->folder && r->expanded) {
        corva_files_collapse(f, sel);
      } else if (r->depth == 0) {
        corva_files_up(f);
      } else {
        for (int i = sel - 1; i >= 0; i--)
          if (f->rows[i].depth < r->depth) {
            select_and_show(f, i);
            break;
          }
      }
      return true;
    }
    // Right opens a closed folder, and on an open one steps to its first child. If the next row
    // isn't deeper the folder has no rows to enter and nothing moves.
    case CORVA_KEY_RIGHT: {
      const CorvaFilesRow* r = corva_files_entry(f, sel);
      if (r && r->folder) {
        if (!r->expanded)
          corva_files_expand(f, sel);
        else if (sel + 1 < f->count && f->rows[sel + 1].depth > r->depth)
          select_and_show(f, sel + 1);
      }
      return true;
    }
    case CORVA_KEY_RETURN:
    case CORVA_KEY_ENTER: corva_files_activate(f, sel); return true;
    case CORVA_KEY_BACKSPACE: corva_files_up(f); return true;
    case CORVA_KEY_PAGE_UP: select_and_show(f, sel - page); return true;
    case CORVA_KEY_PAGE_DOWN: select_and_show(f, sel + page); return true;
    case CORVA_KEY_HOME: select_and_show(f, 0); return true;
    case CORVA_KEY_END: select_and_show(f, f->count - 1); return true;
    default: return false;
  }
}

}  // namespace

bool corva_files_event(CorvaFiles* f, const CorvaEvent* ev, float x, float y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!f || !ev) return false;
  // The chips are asked first, and only once they have rectangles. A pointer move never counts as
  // a hit there, so it still reaches the list below.
  if (f->chips.drawn) {
    bool hit = false;
    const uint32_t mask = corva_kind_chips_event(&f->chips, corva_files_kinds(f), ev, &hit, x, y);
    if (hit) {
      corva_files_set_kinds(f, mask);
      return true;
    }
  }
  switch (ev->type) {
    case CORVA_EV_MOVE: {
      f->pointer_x = x;
      f->pointer_y = y;
      f->pointer_inside = inside(f->area, x, y);
      float offset = f->scroll_target;
      if (corva_scrollbar_motion(&f->scrollbar, &offset, x, y)) {
        // Target and shown value are set together so the list follows the dragged bar without
        // easing behind it.
        f->scroll_target = f->scroll_shown = std::clamp(offset, 0.0f, max_scroll(f));
        return true;
      }
      return false;
    }
    case CORVA_EV_DOWN: {
      if (ev->button != 1 || !inside(f->area, x, y)) return false;
      float offset = f->scroll_target;
      // The bar lies over the right edge of the rows, so it gets the press before a row can.
      if (corva_scrollbar_press(&f->scrollbar, &offset, x, y)) {
        f->scroll_target = f->scroll_shown = std::clamp(offset, 0.0f, max_scroll(f));
        return true;
      }
      const int i = corva_files_row_at(f, x, y);
      if (i == -2) {
        corva_files_up(f);
      } else if (i >= 0) {
        corva_files_select(f, i);
        // One click activates a folder, while a file needs a double click. The row is selected
        // first in both cases.
        if (f->rows[i].folder)
          corva_files_activate(f, i);
        else if (ev->clicks >= 2)
          corva_files_activate(f, i);
      }
      return true;
    }
    case CORVA_EV_UP: return ev->button == 1 && corva_scrollbar_release(&f->scrollbar);
    case CORVA_EV_SCROLL:
      if (!inside(f->area, x, y)) return false;
      // Precise deltas are taken as pixels and others as steps of 78. Only the target moves, so
      // the wheel glides, unlike a drag of the bar.
      f->scroll_target = std::clamp(f->scroll_target - (ev->precise ? ev->dy : ev->dy * kWheelStep), 0.0f, max_scroll(f));
      return true;
    case CORVA_EV_LEAVE: f->pointer_inside = false; return false;
    case CORVA_EV_KEY_DOWN: return key(f, ev);
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Chips
// ---------------------------------------------------------------------------------------------

uint32_t corva_kind_chips_draw(CorvaDraw* d, CorvaGlyphs*, CorvaKindChips* chips, uint32_t mask,
                               const CorvaFilesStyle* style, float x, float y, float w, float h) {
  if (!chips) return mask;
  CorvaFilesStyle own;
  if (!style) {
    corva_files_style_default(&own);
    style = &own;
  }
  if (!d || w <= 0 || h <= 0) return mask;
  static const char* const kLabels[4] = {"AUDIO", "IMAGE", "VIDEO", "OTHER"};
  // Four chips share the width less three gaps of 4: a width of 212 gives chips of 50, starting 54
  // apart.
  const float cw = (w - 12) / 4;
  for (int k = 0; k < 4; k++) {
    float* r = chips->rect[k];
    set4(r, x + (cw + 4) * (float)k, y, cw, h);
    // With all four kinds on, nothing is being filtered, so no chip is lit.
    const bool active = mask != 15 && (mask & (1u << k));
    const bool hot = inside(r, chips->px, chips->py) && corva_ui_topmost(d, chips->px, chips->py, r[0], r[1], r[2], r[3]);
    corva_fill_rect(d, r[0], r[1], r[2], r[3], active ? style->c[7] : style->c[1]);
    if (hot) corva_inner_light(d, r[0], r[1], r[2], r[3], style->c[6]);
    const float* label = active ? style->c[0] : hot ? style->c[2] : style->c[4];
    corva_pixtext(d, kLabels[k], 1, r[0] + r[2] / 2, r[1] + r[3] / 2 - 3.5f, 1, label);
    corva_ui_zone(d, CORVA_HOVER_CLICK, r[0], r[1], r[2], r[3]);
  }
  // From here the rectangles hold real positions, and corva_kind_chips_event accepts presses.
  chips->drawn = true;
  return mask;
}

uint32_t corva_kind_chips_event(CorvaKindChips* chips, uint32_t mask, const CorvaEvent* ev, bool* hit, float x,
                                float y) {
  if (hit) *hit = false;
  if (!chips || !ev) return mask;
  if (ev->type == CORVA_EV_MOVE) {
    chips->px = x;
    chips->py = y;
    return mask;
  }
  if (ev->type != CORVA_EV_DOWN || ev->button != 1 || !chips->drawn) return mask;
  for (int k = 0; k < 4; k++) {
    if (!inside(chips->rect[k], x, y)) continue;
    if (hit) *hit = true;
    const uint32_t bit = 1u << k;
    // From no filter, a click narrows to that one kind, and a click on the only active kind goes
    // back to all. Otherwise the kind is toggled: 3 with the second chip gives 1, and 7 with the
    // fourth gives 15. The result is thus never 0.
    if (mask == 15 || mask == 0) return bit;
    if (mask == bit) return 15;
    return mask ^ bit;
  }
  return mask;
}

// Passes the browser's own chips and kinds on, using its own style when none is given. Without a
// browser the answer is 15, every kind.
uint32_t corva_files_draw_kinds(CorvaDraw* d, CorvaGlyphs* g, CorvaFiles* f, const CorvaFilesStyle* style, float x,
                                float y, float w, float h) {
  if (!f) return 15;
  return corva_kind_chips_draw(d, g, &f->chips, corva_files_kinds(f), style ? style : &f->style, x, y, w, h);
}
