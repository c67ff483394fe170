// corva_library_strip: the player strip of the library drawer: the previewed take's title and
// times, its zoomed waveform as leaves with the loop marks, the sections and their words, the gain
// fader, the LOOP button, the overview lane map with the zoom window and, in bars mode, the bars
// area with its toggles, chips, nudge buttons and the row of bar blocks. Every control's rectangle
// is left in the record for the strip's events. Drawn inside the drawer or alone in a pane of its
// own. The colour style lives in corva_library_style.cpp. Main thread, with the drawer's context
// current; allocates nothing.
#include "corva_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "corva_draw.h"
#include "corva_gem.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_lanemap.h"
#include "corva_leaves.h"
#include "corva_fmt.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_theme.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Layout and small pieces
// [SECTION] Header, waveform and marks
// [SECTION] Sections and their words
// [SECTION] The lane map
// [SECTION] Gain, LOOP and the lane map
// [SECTION] The bars area
// [SECTION] The strip

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout and small pieces
// ---------------------------------------------------------------------------------------------

namespace {

// Used inside the drawer; in a pane of its own the strip takes its height from the pane. At 188
// the waveform is left 86 high.
constexpr float kStripH = 188;
// Must hold the row of blocks, which starts 28 below the strip and is 44 high, so it leaves 6
// below it.
constexpr float kBarsH = 78;
constexpr float kHeadLead = 0.06f;         // seconds the head runs ahead between player updates
constexpr float kCentreAt = 0.35f;         // where a re-centred window puts the play head
// The narrowest zoom window as a fraction of the take. win_floor combines it with the limit in
// seconds below.
constexpr float kMinWindow = 0.02f;
constexpr double kMinWindowSeconds = 0.25;
// Reach in pixels on either side of a mark; the 14 wide hover zone in draw_marks is twice this.
constexpr float kMarkGrab = 7;
// Seconds of slack, so a play head that lands a hair before a section's start already counts as
// inside it.
constexpr double kSectionProbe = 0.004;
// Size of the word arrays below; words past this number in a section are not laid out.
constexpr int kMaxWords = 400;
constexpr int kWordBytes = 63;
// How long a message holds the status line before the usual text returns.
constexpr double kMsgSeconds = 3.0;
constexpr float kMenuLine[4] = {0.95f, 0.76f, 0.22f, 1};
const char* const kPerName[4] = {"1", "2", "4", "8"};
// Runs parallel to kPerName and to per_rects, so the three must keep the same order and length.
constexpr int kPerValue[4] = {1, 2, 4, 8};


// Each channel, alpha included, moved k of the way toward 1.
void lighten(float* out, const float* c, float k) {
  // out and c may be the same array, as in draw_play_button. With k 0.25 a channel of 0.2 becomes
  // 0.4.
  for (int i = 0; i < 4; ++i) out[i] = c[i] + (1.0f - c[i]) * k;
}

void fill(CorvaDraw* d, const CorvaUiRect& r, const float* c) { corva_fill_rect(d, r.x, r.y, r.w, r.h, c); }

float measure(CorvaGlyphs* g, CorvaDraw* d, int face, const char* text, float size) {
  float w = 0;
  corva_glyph_measure(g, d, face, text, 400, &w, size, nullptr);
  return w;
}

// Everything one drawing of the strip works from.
struct Strip {
  CorvaDraw* d;
  // May be null; text is then drawn with the pixel letters.
  CorvaGlyphs* g;
  CorvaLibrary* lib;
  const CorvaLibraryStyle* st;
  const CorvaLibraryItem* item;
  double now;
  float px, py, w, h;  // the strip's corner, width and height (bars area not counted)
  float colour[4];     // the row's colour
  bool playing;
  // In seconds: the player's own length, or the row's when the player reports none. It can be
  // zero, so code that divides by it tests it first.
  double duration;
  // Runs slightly ahead of the player's last reported fraction; strip_draw works it out.
  float shown;  // the shown play fraction
  float mx, my;  // the pointer
};

bool hover(const Strip& s, const CorvaUiRect& r) { return in_rect(r, s.mx, s.my); }

}  // namespace

// The smaller of 1 and the larger of 0.02 and a quarter of a second. A 5 s take gives 0.05, a 60 s
// take 0.02, and one of 0.1 s cannot be zoomed at all. place_window and the lane map share this
// limit.
float win_floor(const CorvaLibrary* lib) {
  const double d = lib && lib->player ? corva_player_duration(lib->player) : 0.0;
  // Written as a negation so that a duration that is not a number also takes this way out.
  if (!(d > 0.0)) return kMinWindow;
  return (float)std::fmin(1.0, std::fmax((double)kMinWindow, kMinWindowSeconds / d));
}

// True when two or more sections all carry the same name. The name then tells them apart no
// longer, so labels prefer the tag.
bool sec_one_name(const CorvaLibrary* lib) {
  const int n = sec_now(lib);
  if (n < 2) return false;
  for (int i = 1; i < n; ++i)
    if (strcmp(lib->sections[i].name, lib->sections[0].name) != 0) return false;
  return true;
}

// Measuring and drawing choose the same letters here, so a layout built from measured widths
// matches what is drawn. The colour may be null when only measuring.
float sec_text(CorvaDraw* d, CorvaGlyphs* g, const char* text, bool measure_only, float x, float y, float size,
               const float* colour) {
  if (!text) return 0;
  if (g) {
    if (measure_only) return measure(g, d, 1, text, size);
    return corva_glyph_draw(g, d, 1, text, 400, 0, x, y, size, colour);
  }
  // The pixel letters are drawn from an upper-case copy, cut to this buffer; the caller's text is
  // left unchanged.
  char upper[160];
  corva_text_cut(upper, sizeof upper, text);
  for (char* p = upper; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
  // The scale doubles from size 18 on. Drawing centres a height of 7 units within the size: size 9
  // shifts the text down by 1 and size 18 by 2.
  const float px = size >= 18 ? 2.0f : 1.0f;
  if (measure_only) return corva_pixtext_width(d, upper, px);
  return corva_pixtext(d, upper, 0, x, y + (size - 7 * px) / 2, px, colour);
}

void strip_toggle(CorvaDraw* d, const CorvaLibrary* lib, const char* label, bool checked, const CorvaLibraryStyle* st,
                  float x, float y, float w, float h, const float* colour) {
  // The right and bottom edges are left out, so two toggles that touch are never lit together.
  const bool hot = lib->pointer_x >= x && lib->pointer_y >= y && lib->pointer_x < x + w && lib->pointer_y < y + h;
  const float* box = checked ? colour : hot ? st->text : st->dim;
  const float* ink = (checked || hot) ? st->text : st->dim;
  corva_frame_rect(d, x + 2, y + 3, 12, 12, 1, box);
  if (checked) corva_fill_rect(d, x + 5, y + 6, 6, 6, colour);
  corva_pixtext(d, label, 0, x + 20, y + 5, 1, ink);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Header, waveform and marks
// ---------------------------------------------------------------------------------------------

namespace {

// Pause bars also stand for loading, when a press flips autoplay, and the pulsing tells the two
// states apart.
void draw_play_button(const Strip& s) {
  CorvaLibrary* lib = s.lib;
  const bool hot = hover(s, lib->play_rect);
  float back[4];
  corva_rgba_alpha(back, s.st->text, hot ? 0.1f : 0.06f);
  fill(s.d, lib->play_rect, back);
  float c[4];
  memcpy(c, s.colour, sizeof c);
  // The opacity swings between 0.20 and 0.70. Wrapping the clock at 10 s causes no jump, since 1.2
  // cycles a second make 12 whole cycles in that time.
  if (lib->loading) c[3] = 0.45f + 0.25f * (float)std::sin(2 * M_PI * 1.2 * std::fmod(s.now, 10.0));
  if (hot) lighten(c, c, 0.25f);
  const float cx = lib->play_rect.x + lib->play_rect.w / 2, cy = lib->play_rect.y + lib->play_rect.h / 2;
  const float k = 18;
  if (s.playing || lib->loading) {
    corva_fill_rect(s.d, cx - 0.3f * k, cy - 0.4f * k, 0.2f * k, 0.8f * k, c);
    corva_fill_rect(s.d, cx + 0.1f * k, cy - 0.4f * k, 0.2f * k, 0.8f * k, c);
  } else {
    corva_fill_tri(s.d, cx - 0.32f * k, cy - 0.4f * k, cx + 0.36f * k, cy, cx - 0.32f * k, cy + 0.4f * k, c);
  }
}

// The times on the right are put together first, because their width decides how much room the
// title gets.
void draw_header(const Strip& s) {
  CorvaLibrary* lib = s.lib;
  const CorvaLibraryItem* it = s.item;
  char pos[16], total[16], info[128];
  corva_fmt_mss(pos, sizeof pos, s.shown * s.duration);
  corva_fmt_mss(total, sizeof total, s.duration);
  if (!total[0]) corva_text_cut(total, sizeof total, "0:00");
  // Adding one half rounds to the nearest percent: a gain of 0.846 shows as 85.
  const int percent = (int)(lib->gain * 100 + 0.5f);
  // Marks are fractions of the take. In a 60 s take, 0.25 and 0.5 give a start of 15 s, an end of
  // 30 s and a length of 15 s.
  if (it->marked) {
    char a[16], b[16], len[16];
    corva_fmt_mss(a, sizeof a, it->mark_a * s.duration);
    corva_fmt_mss(b, sizeof b, it->mark_b * s.duration);
    corva_fmt_mss(len, sizeof len, (it->mark_b - it->mark_a) * s.duration);
    corva_text_printf(info, sizeof info, "%s > %s = %s     %s / %s   %d%%", a, b, len, pos, total, percent);
  } else {
    corva_text_printf(info, sizeof info, "%s / %s   %d%%", pos, total, percent);
  }
  // A title set from outside counts only for the path it was set with, so it cannot stick to the
  // next take. It also suppresses the age of the file.
  const bool own_title = lib->strip_title[0] && strcmp(lib->strip_title_path, it->path) == 0;
  if (it->time_ms > 0 && !own_title) {
    // A second buffer is needed because info is an input of the new text and cannot be written
    // while it is being read.
    char ago[48], both[sizeof info];
    corva_fmt_ago(ago, sizeof ago, it->time_ms, (double)time(nullptr) * 1000.0);
    corva_text_printf(both, sizeof both, "%s     %s", ago, info);
    memcpy(info, both, sizeof info);
  }
  const char* title = own_title ? lib->strip_title : it->title;
  if (s.g) {
    const float iw = measure(s.g, s.d, 1, info, 11);
    // The title gets what is left after 52 on the left, the measured times and 36 of space: a 600
    // wide strip with 200 of times leaves 312.
    corva_glyph_draw_fit(s.g, s.d, 3, title, 400, s.px + 52, s.py + 15, s.w - 52 - iw - 36, 14, s.st->text);
    corva_glyph_draw(s.g, s.d, 1, info, 400, 2, s.px + s.w - 12, s.py + 17, 11, s.st->dim);
  } else {
    corva_pixtext(s.d, title, 0, s.px + 52, s.py + 20, 1, s.st->text);
    corva_pixtext(s.d, info, 2, s.px + s.w - 12, s.py + 20, 1, s.st->dim);
  }
}

// Must run before anything that uses view_x. The width is limited first, since the furthest
// allowed start depends on it.
void place_window(Strip& s) {
  CorvaLibrary* lib = s.lib;
  const float floor = win_floor(lib);
  lib->zoom_frac = std::fmin(1.0f, std::fmax(lib->zoom_frac, floor));
  const bool outside = s.shown < lib->zoom_from || s.shown > lib->zoom_from + lib->zoom_frac;
  // A head that leaves the window while playing turns following on. This function does not turn it
  // off, so the window moves with the head as long as zoom_centre stays set.
  if (s.playing && outside) lib->zoom_centre = 1;
  // With the head at 0.5 and a window of 0.2 the window starts at 0.43, which puts the head 35
  // percent of the way across.
  if (lib->zoom_centre) lib->zoom_from = s.shown - kCentreAt * lib->zoom_frac;
  lib->zoom_from = std::fmax(0.0f, std::fmin(lib->zoom_from, 1.0f - lib->zoom_frac));
}

// Turns a fraction of the take into a pixel position. With the window from 0.4 to 0.6 and the
// waveform 500 wide from x 12, 0.5 lands on 262. The result may lie outside the waveform, so
// callers have to limit it.
float view_x(const Strip& s, float frac) {
  const CorvaUiRect& v = s.lib->wave_rect;
  return v.x + (frac - s.lib->zoom_from) / s.lib->zoom_frac * v.w;
}

void draw_wave(const Strip& s) {
  CorvaLibrary* lib = s.lib;
  const CorvaUiRect v = lib->wave_rect;
  fill(s.d, v, s.st->ground);
  // No waveform yet: a line of text says why. The marks and sections are drawn over the ground all
  // the same.
  if (!lib->overview_ready) {
    const char* what = corva_library_splitting(lib) ? "SPLITTING..." : lib->loading ? "READING THE TAKE..." : "NO WAVEFORM";
    corva_pixtext(s.d, what, 1, v.x + v.w / 2, v.y + v.h / 2 - 3.5f, 1, s.st->dim);
    return;
  }
  // The range is rounded outward so that half visible bins at both edges are drawn, and i1 is one
  // past the last. If there were 1000 bins, a window from 0.25 to 0.5 would give 250 and 501.
  const int i0 = std::max(0, (int)std::floor(lib->zoom_from * kCorvaLibOverview));
  int i1 = std::min(kCorvaLibOverview - 1, (int)std::ceil((lib->zoom_from + lib->zoom_frac) * kCorvaLibOverview)) + 1;
  // At deep zoom the range is widened to two bins, as far as the end of the overview allows.
  if (i1 < i0 + 2) i1 = std::min(kCorvaLibOverview, i0 + 2);
  const float bin_w = v.w / (lib->zoom_frac * kCorvaLibOverview);
  const float head_x = view_x(s, s.shown);
  CorvaLeavesStyle style;
  corva_leaves_style_default(&style);
  memcpy(style.colour, s.colour, sizeof style.colour);
  // Takes the zoom factor: a window of 0.2 is a zoom of 5.
  style.detail = corva__leaf_zoom_detail(1.0 / lib->zoom_frac);
  CorvaLeavesInput in{};
  in.peaks = lib->overview + i0;
  in.count = i1 - i0;
  // Starts left of the view by the hidden part of the first bin. Without this the waveform would
  // jump a whole bin at a time while scrolling.
  in.x = v.x - (lib->zoom_from * kCorvaLibOverview - (float)i0) * bin_w;
  in.y = v.y;
  in.w = bin_w * (float)in.count;
  in.h = v.h;
  in.time = lib->reduce_motion ? 0.0 : s.now;
  in.still = lib->reduce_motion;
  in.playhead_on = 1;
  in.playhead_x = head_x;
  in.sway = s.playing ? 1.0f : 0.0f;
  // peaks starts at the first visible bin, so its number within the whole overview has to be
  // passed separately.
  in.index_offset = i0;
  in.unit = v.w / 240;
  // While the strip slides in only the part of the view below its top edge is drawn.
  float keep[4];
  // The clip in force is saved and put back at the end; when there was none, null clears ours.
  const bool had = corva_draw_clip_get(s.d, keep);
  float top = std::fmax(v.y, s.py);
  float clip[4] = {v.x, top, v.w, v.y + v.h - top};
  corva_draw_clip(s.d, clip);
  corva_leaves_draw(s.d, &in, &style);
  if (head_x >= v.x && head_x <= v.x + v.w) {
    // A play head drawing supplied by the host takes the place of the built-in one.
    if (lib->cursor)
      lib->cursor(s.d, lib->reduce_motion, lib->cursor_user, v.x, v.y, v.w, v.h, head_x, s.colour, s.now);
    else
      corva_gem_draw_playhead(s.d, lib->reduce_motion, v.x, v.y, v.w, v.h, head_x, s.colour[0], s.colour[1],
                              s.colour[2], s.colour[3], 0, s.now);
  }
  corva_draw_clip(s.d, had ? keep : nullptr);
}

// Layers from the bottom up: the menu's line, the highlighted range, the shade outside the marks,
// then the marks themselves.
void draw_marks(const Strip& s) {
  CorvaLibrary* lib = s.lib;
  const CorvaUiRect v = lib->wave_rect;
  const CorvaLibraryItem* it = s.item;
  if (lib->strip_menu && corva_menu_is_open(&lib->menu)) {
    const float x = view_x(s, lib->strip_menu_at);
    if (x >= v.x && x <= v.x + v.w) corva_fill_rect(s.d, x - 1, v.y, 2, v.h, kMenuLine);
  }
  const float xa = view_x(s, it->mark_a), xb = view_x(s, it->mark_b);
  // The marked range cut to the view; when it lies wholly outside, cb is not above ca and the
  // highlight is left out.
  const float ca = std::fmax(v.x, xa), cb = std::fmin(v.x + v.w, xb);
  // A negative range_target means the marks. A block number there is highlighted by draw_blocks
  // instead.
  if (lib->range_open && lib->range_target < 0 && it->marked && cb > ca) {
    float f[4];
    corva_rgba_alpha(f, s.st->focus, 0.22f);
    corva_fill_rect(s.d, ca, v.y, cb - ca, v.h, f);
    corva_fill_rect(s.d, ca, v.y + v.h - 2, cb - ca, 2, s.st->focus);
  }
  if (it->marked) {
    float shade[4];
    corva_rgba_alpha(shade, s.st->ground, 0.55f);
    // Both shades stop at the view's edges. With the view from 12 to 512 and the start mark at
    // 600, the whole 500 is shaded.
    if (xa > v.x) corva_fill_rect(s.d, v.x, v.y, std::fmin(xa, v.x + v.w) - v.x, v.h, shade);
    if (xb < v.x + v.w) corva_fill_rect(s.d, std::fmax(xb, v.x), v.y, v.x + v.w - std::fmax(xb, v.x), v.h, shade);
  }
  float mark[4];
  if (it->marked)
    lighten(mark, s.colour, 0.45f);
  else
    memcpy(mark, s.colour, sizeof mark);
  // 1 is the start mark and 2 the end mark, the same values that mark_drag holds.
  for (int which = 1; which <= 2; ++which) {
    const float x = which == 1 ? xa : xb;
    if (x < v.x - 1 || x > v.x + v.w + 1) continue;
    corva_ui_zone(s.d, CORVA_HOVER_SLIDE_H, x - 7, v.y, 14, v.h);
    // A mark being dragged stays lit even when the pointer moves off it or out of the waveform.
    const bool hot =
        lib->mark_drag == which || (std::fabs(s.mx - x) <= kMarkGrab && in_rect(v, s.mx, s.my));
    float line[4], head[4];
    corva_rgba_alpha(line, mark, (hot ? 1.0f : 0.8f) * (it->marked ? 0.95f : 0.35f));
    corva_fill_rect(s.d, x - 0.5f, v.y, 1, v.h, line);
    corva_rgba_alpha(head, hot ? s.st->text : mark, it->marked ? 0.95f : 0.35f);
    // The square heads point into the range, so marks at the very ends of the take still show
    // theirs inside the waveform.
    corva_fill_rect(s.d, which == 1 ? x : x - 8, v.y, 8, 8, head);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Sections and their words
// ---------------------------------------------------------------------------------------------

namespace {

// The words of the shown section, laid out once a drawing in fixed arrays.
float g_word_x[kMaxWords];
// Line of each word, counted from 0; draw_words uses it to choose the three lines it shows.
int g_word_line[kMaxWords];
// Words are kept as byte positions and lengths in the section's text, not as copies, so the text
// must stay unchanged until the drawing is done.
int g_word_at[kMaxWords];
int g_word_len[kMaxWords];

// Takes the last section in the list that has begun, so the list must be in order of start. A
// section starting at 10.0 is current from 9.996 on; before the first one the result is -1.
int current_section(CorvaLibrary* lib, double t, double now) {
  const int n = sec_now(lib);
  int cur = -1;
  for (int i = 0; i < n; ++i)
    if (lib->sections[i].start <= t + kSectionProbe) cur = i;
  // The time is noted only when the section changes, because draw_sections runs the flash from it.
  if (cur != lib->section_shown) {
    lib->section_shown = cur;
    lib->section_shown_at = now;
  }
  return cur;
}

// "Verse" with the tag "A1" gives "Verse  A1"; the spaces go when either part is empty. If all
// sections share a name, a tag stands alone.
void section_label(const CorvaLibrary* lib, const CorvaLibrarySection& sec, char* out, size_t size) {
  if (sec_one_name(lib) && sec.tag[0])
    corva_text_cut(out, size, sec.tag);
  else
    corva_text_printf(out, size, "%s%s%s", sec.name, sec.name[0] && sec.tag[0] ? "  " : "", sec.tag);
}

// Works in two passes: the first measures the words and breaks them into lines, the second draws
// three lines around the current word. There are no times for single words, so the section's
// length is spread evenly over them.
void draw_words(const Strip& s, const CorvaLibrarySection& sec, double t) {
  const CorvaUiRect v = s.lib->wave_rect;
  // With glyphs the size is 7.5 percent of the waveform's height, held between 12 and 34: a height
  // of 86 gives 12, one of 300 gives 22.5.
  const float size = s.g ? std::fmin(34.0f, std::fmax(12.0f, 0.075f * v.h)) : (v.h > 300 ? 18.0f : 9.0f);
  // The width of one letter sets the gap between words; the floor of 1 keeps a gap even if nothing
  // could be measured.
  const float unit = std::fmax(1.0f, sec_text(s.d, s.g, "n", true, 0, 0, size, nullptr));
  const float line_h = 1.35f * size, margin = 0.6f * size, gap = 0.9f * unit;
  const char* text = sec.text;
  int count = 0, line = 0;
  float x = 0;
  char word[kWordBytes + 1];
  for (int i = 0; text[i] && count < kMaxWords;) {
    while (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') ++i;
    if (!text[i]) break;
    int start = i;
    while (text[i] && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') ++i;
    // An overlong word is cut to the buffer, but i has already passed all of it, so the rest does
    // not turn up as a word of its own.
    const int len = (int)corva_text_fit(text + start, (size_t)(i - start), kWordBytes);
    memcpy(word, text + start, (size_t)len);
    word[len] = 0;
    const float ww = sec_text(s.d, s.g, word, true, 0, 0, size, nullptr);
    // The test x > 0 leaves a word wider than the view on the line it starts, instead of putting
    // an empty line before it.
    if (x > 0 && x + ww > v.w - 2 * margin) {
      ++line;
      x = 0;
    }
    g_word_x[count] = x;
    g_word_line[count] = line;
    g_word_at[count] = start;
    g_word_len[count] = len;
    ++count;
    x += ww + gap;
  }
  if (count == 0) return;
  // The lower bound on the length avoids a division by zero for a section without one.
  const double p = (t - sec.start) / std::fmax(sec.length, 0.01);
  // The factor 1.06 runs a little ahead: halfway through 50 words it points at index 26. The last
  // word is reached at about 92 percent of the section and stays current from there.
  const int cur = std::min(count - 1, (int)(count * std::fmax(0.0, p) * 1.06));
  // The line before the current one comes first, so the current line sits in the middle, or at the
  // top while it is the first line.
  const int first = std::max(0, g_word_line[cur] - 1);
  // Room for three lines and some air: at size 12 that is 48.6 plus 7.2 plus 6, so 61.8.
  const float back_h = 3 * line_h + margin + 6;
  float back[4];
  corva_rgba_alpha(back, s.st->ground, 0.66f);
  corva_fill_rect(s.d, v.x, v.y + v.h - back_h, v.w, back_h, back);
  float later[4];
  corva_rgba_alpha(later, s.st->text, 0.3f);
  for (int i = 0; i < count; ++i) {
    const int row = g_word_line[i] - first;
    if (row < 0 || row > 2) continue;
    memcpy(word, text + g_word_at[i], (size_t)g_word_len[i]);
    word[g_word_len[i]] = 0;
    const float* c = i == cur ? s.colour : i < cur ? s.st->text : later;
    sec_text(s.d, s.g, word, false, v.x + margin + g_word_x[i], v.y + v.h - back_h + margin / 2 + row * line_h, size,
             c);
  }
}

// Draws a line at each visible section start and a name tab to its right, then the words of the
// current section on top.
void draw_sections(const Strip& s) {
  CorvaLibrary* lib = s.lib;
  const CorvaUiRect v = lib->wave_rect;
  const int n = sec_now(lib);
  // Leaves before any division by the duration, and when the waveform is too small for tabs.
  if (n <= 0 || !(s.duration > 0) || v.w < 20 || v.h < 30) return;
  const double t = s.shown * s.duration;
  const int cur = current_section(lib, t, s.now);
  // Runs from 0 to 1 in a quarter of a second after a section change. Halfway, k is 0.5 and the
  // flash 0.25. Reduced motion starts at 1, which means no flash.
  float k = lib->reduce_motion ? 1.0f : (float)(4.0 * (s.now - lib->section_shown_at));
  const float flash = k < 1 ? (1 - k) * (1 - k) : 0;
  float faint[4];
  corva_rgba_alpha(faint, s.st->text, 0.45f);
  const float size = s.g ? std::fmin(26.0f, std::fmax(11.0f, 0.055f * v.h)) : (v.h > 300 ? 18.0f : 9.0f);
  for (int i = 0; i < n; ++i) {
    const CorvaLibrarySection& sec = lib->sections[i];
    const float x = std::floor(view_x(s, (float)(sec.start / s.duration)));
    if (x >= v.x && x <= v.x + v.w) {
      if (i == cur)
        corva_fill_rect(s.d, x, v.y, 2, v.h, s.colour);
      else
        corva_fill_rect(s.d, x, v.y, 1, v.h, faint);
    }
    // A tab may reach to the next section's start, even past the section's own length; the last
    // one has only its length to go by.
    const double end = i + 1 < n ? lib->sections[i + 1].start : sec.start + sec.length;
    // A section that began before the window keeps its tab at the left edge of the view, so its
    // name stays readable while scrolled.
    const float left = std::fmax(v.x, x);
    const float span = std::fmin(v.x + v.w, view_x(s, (float)(end / s.duration))) - left - 2;
    // With less than 12 pixels there is no room for a label, but the line at the start has been
    // drawn already.
    if (span < 12) continue;
    char label[96];
    section_label(lib, sec, label, sizeof label);
    const float lw = sec_text(s.d, s.g, label, true, 0, 0, size, nullptr);
    float tab_h = size + 8;
    // At size 11 the tab is 19 high and grows to 28.5 at the start of the flash.
    if (i == cur) tab_h += flash * (size + 8) / 2;
    const float tab_w = std::fmin(span, lw + 12);
    float keep[4];
    const bool had = corva_draw_clip_get(s.d, keep);
    if (i == cur) {
      corva_fill_rect(s.d, left, v.y, tab_w, tab_h, s.colour);
    } else {
      float back[4], edge[4];
      corva_rgba_alpha(back, s.st->raised, 0.88f);
      corva_rgba_alpha(edge, s.st->text, 0.25f);
      corva_fill_rect(s.d, left, v.y, tab_w, tab_h, back);
      corva_fill_rect(s.d, left, v.y + tab_h - 1, tab_w, 1, edge);
    }
    float clip[4] = {left, v.y, std::fmax(0.0f, tab_w - 4), tab_h};
    corva_draw_clip(s.d, clip);
    sec_text(s.d, s.g, label, false, left + 6, v.y + 4, size, i == cur ? s.st->ground : s.st->text);
    corva_draw_clip(s.d, had ? keep : nullptr);
  }
  if (cur >= 0) {
    const CorvaLibrarySection& sec = lib->sections[cur];
    // A section stays current until the next one begins, but its words go when its own length is
    // over.
    if (sec.text && sec.text[0] && sec.start + sec.length > t) draw_words(s, sec, t);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The lane map
// ---------------------------------------------------------------------------------------------

void strip_lanes_draw(CorvaDraw* d, CorvaLibrary* lib, const float* colour, float shown) {
  // The lane and its input are kept in the library record, not on the stack, so the pointers
  // between them still hold after this function returns.
  const CorvaLibraryItem* it = corva_library_previewing(lib);
  CorvaLanemapLane& lane = lib->lane;
  memset(&lane, 0, sizeof lane);
  lane.start = 0;
  lane.end = 1;
  memcpy(lane.colour, colour, sizeof lane.colour);
  // Until the full overview is ready the row's own decoded bins stand in; with neither, the lane
  // has no peaks.
  if (lib->overview_ready) {
    lane.peaks = lib->overview;
    lane.peak_count = kCorvaLibOverview;
  } else if (it && it->decoded) {
    lane.peaks = it->bins;
    lane.peak_count = kCorvaLibBins;
  }
  CorvaLanemapLanes& in = lib->lanes_input;
  memset(&in, 0, sizeof in);
  in.lanes = &lane;
  in.count = 1;
  in.win_start = lib->zoom_from;
  in.win_end = lib->zoom_from + lib->zoom_frac;
  // The same limit as in place_window; with a different one, a window narrowed on the map would be
  // changed again at the next drawing.
  in.win_min = win_floor(lib);
  in.flags_on = it && it->marked ? 1 : 0;
  in.flag_start = it ? it->mark_a : 0.0f;
  in.flag_end = it ? it->mark_b : 1.0f;
  in.body_drag = 1;
  in.playhead = shown;
  corva_lanemap_look_default(&in.look);
  lighten(in.look.playhead, colour, 0.3f);
  const CorvaUiRect r = lib->lanes_rect;
  corva_lanemap_draw(d, &lib->lanes, &in, r.x, r.y, r.w, r.h);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Gain, LOOP and the lane map
// ---------------------------------------------------------------------------------------------

namespace {

// The fader counts as hovered for as long as it is dragged, even with the pointer beside it.
void draw_gain_and_loop(const Strip& s) {
  CorvaLibrary* lib = s.lib;
  corva_fader_v(s.d, &lib->ctrls, corva_ctrl_id("GAIN", 77), hover(s, lib->gain_rect) || lib->gain_drag,
                lib->gain_drag, lib->reduce_motion, lib->gain_rect.x, lib->gain_rect.y, lib->gain_rect.w,
                lib->gain_rect.h, lib->gain, s.colour, lib->dt);
  const CorvaUiRect r = lib->loop_rect;
  corva_ui_zone(s.d, CORVA_HOVER_CLICK, r.x, r.y, r.w, r.h);
  const bool hot = hover(s, r);
  float back[4];
  // Lit for the loop between the marks only. Looping a block of bars has its own toggle in the
  // bars area.
  if (lib->marker_loop)
    memcpy(back, s.colour, sizeof back);
  else
    corva_rgba_alpha(back, s.st->text, hot ? 0.14f : 0.06f);
  fill(s.d, r, back);
  const float* ink = lib->marker_loop ? s.st->ground : hot ? s.st->text : s.st->dim;
  // The loop sign is put together from bars and a triangle, at fixed offsets that fit the 22 pixel
  // button set in strip_draw.
  corva_fill_rect(s.d, r.x + 5, r.y + 6, 12, 2, ink);
  corva_fill_rect(s.d, r.x + 5, r.y + 14, 12, 2, ink);
  corva_fill_rect(s.d, r.x + 15, r.y + 7, 2, 5, ink);
  corva_fill_rect(s.d, r.x + 5, r.y + 10, 2, 5, ink);
  corva_fill_tri(s.d, r.x + 16, r.y + 4, r.x + 19, r.y + 7, r.x + 16, r.y + 10, ink);
  corva_fill_rect(s.d, r.x + 3, r.y + 14, 2, 2, ink);
  corva_fill_rect(s.d, r.x + 5, r.y + 12, 2, 2, ink);
}

void draw_lanes(const Strip& s, int cur_section) {
  CorvaLibrary* lib = s.lib;
  const CorvaUiRect r = lib->lanes_rect;
  if (r.y >= s.py + s.h) return;
  strip_lanes_draw(s.d, lib, s.colour, s.shown);
  const int n = sec_now(lib);
  if (n <= 0 || !(s.duration > 0)) return;
  float faint[4];
  corva_rgba_alpha(faint, s.st->text, 0.5f);
  for (int i = 0; i < n; ++i) {
    // The map shows the whole take, so the zoom window plays no part here: a section at 30 s of
    // 120 s sits 100 into a map 400 wide.
    const float x = r.x + (float)(lib->sections[i].start / s.duration) * r.w;
    if (i == cur_section)
      corva_fill_rect(s.d, x, r.y, 2, r.h, s.colour);
    else
      corva_fill_rect(s.d, x, r.y, 1, r.h, faint);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The bars area
// ---------------------------------------------------------------------------------------------

namespace {

// Five bars, each 2 wide and from 2 to 10 high, side by side. The tip is at x for the left arrow
// and at the far end for the right one.
void draw_arrow(CorvaDraw* d, float x, float cy, bool right, const float* c) {
  for (int i = 0; i < 5; ++i) {
    const float h = 2.0f + 2.0f * (float)i;  // the shortest bar at the tip
    const float bx = right ? x + 8 - 2 * (float)i : x + 2 * (float)i;
    corva_fill_rect(d, bx, cy - h / 2, 2, h, c);
  }
}

// Laid out from right to left, each control placed from the one before it, so a hidden TO INPUT
// toggle lets the rest move right.
void draw_bars_top(const Strip& s, bool sections) {
  CorvaLibrary* lib = s.lib;
  const float y = s.py + s.h + 5;
  // The player has one loop switch for both kinds of loop, so it counts as a bar loop only when
  // the marker loop is off.
  const bool bar_loop = lib->player && lib->player->loop.load() && !lib->marker_loop;
  lib->loop_toggle_rect = CorvaUiRect{s.px + s.w - 66, y, 62, 18};
  strip_toggle(s.d, lib, "LOOP", bar_loop, s.st, lib->loop_toggle_rect.x, y, 62, 18, s.colour);
  float last_x = lib->loop_toggle_rect.x;
  // A value other than 0 or 1 hides the toggle, and its emptied rectangle then leaves nothing to
  // click.
  if (lib->to_input == 0 || lib->to_input == 1) {
    lib->to_input_rect = CorvaUiRect{lib->loop_toggle_rect.x - 104, y, 100, 18};
    strip_toggle(s.d, lib, "TO INPUT", lib->to_input == 1, s.st, lib->to_input_rect.x, y, 100, 18, s.colour);
    last_x = lib->to_input_rect.x;
  } else {
    lib->to_input_rect = CorvaUiRect{};
  }
  // Blocks follow the sections here, so choosing and nudging bars does not apply; the rectangles
  // are cleared lest old ones still take clicks.
  if (sections) {
    memset(lib->per_rects, 0, sizeof lib->per_rects);
    memset(lib->nudge_rects, 0, sizeof lib->nudge_rects);
    return;
  }
  // The loop starts with the chip for 8 and steps 26 left each time, so chips of 24 stand 2 apart
  // and chip 0 ends up leftmost, 116 left of last_x.
  float cx = last_x - 38;
  for (int i = 3; i >= 0; --i, cx -= 26) {
    const CorvaUiRect r{cx, y, 24, 18};
    lib->per_rects[i] = r;
    const bool sel = lib->bars_per == kPerValue[i], hot = hover(s, r);
    float f[4];
    corva_rgba_alpha(f, s.colour, sel ? 0.55f : hot ? 0.22f : 0.08f);
    fill(s.d, r, f);
    corva_pixtext(s.d, kPerName[i], 1, r.x + 12, s.py + s.h + 10, 1, sel || hot ? s.st->text : s.st->dim);
  }
  // Needs the loop above to have placed chip 0, since the label and both nudge buttons are
  // measured from it.
  const float chip_x = lib->per_rects[0].x;
  const float label_w = corva_pixtext_width(s.d, "BARS", 1);
  const float label_x = chip_x - label_w - 8;
  corva_pixtext(s.d, "BARS", 0, label_x, s.py + s.h + 10, 1, s.st->dim);
  // Index 1 is the right arrow, next to the label, and index 0 the left arrow beyond it.
  lib->nudge_rects[1] = CorvaUiRect{label_x - 22, y, 20, 18};
  lib->nudge_rects[0] = CorvaUiRect{label_x - 44, y, 20, 18};
  for (int i = 0; i < 2; ++i) {
    const CorvaUiRect r = lib->nudge_rects[i];
    const bool hot = hover(s, r);
    if (hot) {
      float f[4];
      corva_rgba_alpha(f, s.colour, 0.22f);
      fill(s.d, r, f);
    }
    draw_arrow(s.d, r.x + 5, s.py + s.h + 14, i == 1, hot ? s.st->text : s.st->dim);
  }
}

// The first case that applies wins: a recent message, silence, the current part, the tempo, the
// reason there are no bars, and last the search for a tempo. A null geo means no blocks could be
// laid out.
void draw_status(const Strip& s, const CorvaLibraryBarGeo* geo, int cur_block) {
  CorvaLibrary* lib = s.lib;
  const float x = s.px + 8, y = s.py + s.h + 10;
  char line[96];
  if (lib->msg[0] && s.now - lib->msg_at < kMsgSeconds) {
    corva_pixtext(s.d, lib->msg, 0, x, y, 1, s.st->text);
  } else if (!player_sound(lib)) {
    corva_pixtext(s.d, "NOTHING PLAYING", 0, x, y, 1, s.st->dim);
  } else if (sec_now(lib) > 0 && geo) {
    char name[40];
    // Blocks match sections one to one here. Before the first section there is no current block,
    // and part 1 is shown.
    const int at = cur_block >= 0 ? cur_block : 0;
    corva_text_cut(name, sizeof name, lib->sections[at].name);
    for (char* p = name; *p; ++p)
      if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
    corva_text_printf(line, sizeof line, "PART %d / %d  %s", at + 1, geo->block_count, name);
    corva_pixtext(s.d, line, 0, x, y, 1, s.st->text);
  } else if (lib->tempo_found && geo) {
    corva_text_printf(line, sizeof line, "%.1f BPM  %s", lib->bpm, corva_sense_key_name(lib->tempo_key));
    corva_pixtext(s.d, line, 0, x, y, 1, s.st->text);
  } else if (lib->tempo_found) {
    // A tempo without blocks means the take is too short for them; without a tempo there was no
    // pulse to go by.
    corva_pixtext(s.d, lib->bpm > 0 ? "TOO SHORT" : "NO STEADY PULSE", 0, x, y, 1, s.st->dim);
  } else {
    corva_pixtext(s.d, "FINDING TEMPO...", 0, x, y, 1, s.colour);
    const float* b = lib->blocks_rect;
    // The bar grows across the empty row of blocks with the search: at one half it covers half the
    // row.
    corva_fill_rect(s.d, b[0], b[1] + b[3] / 2 - 2, b[2] * corva_sense_progress(&lib->sense), 4, s.colour);
  }
}

// Times are in seconds and scale is pixels per second, so a position in the row is time times
// scale less the scroll.
void draw_blocks(const Strip& s, const CorvaLibraryBarGeo& geo, int cur) {
  CorvaLibrary* lib = s.lib;
  const CorvaUiRect row{lib->blocks_rect[0], lib->blocks_rect[1], lib->blocks_rect[2], lib->blocks_rect[3]};
  const float content = (float)(geo.duration * geo.scale);
  const bool over = hover(s, row);
  // The row centres the current block by itself, but not while the pointer is over it or a block
  // is held, when it would slide away under the hand.
  if (lib->block_drag == 0 && !over && cur >= 0)
    lib->blocks_scroll = (float)((blk_s(&geo, cur) + blk_e(&geo, cur)) / 2 * geo.scale) - row.w / 2;
  // When the content is narrower than the row the upper limit is 0, so the row does not scroll.
  lib->blocks_scroll = std::fmax(0.0f, std::fmin(lib->blocks_scroll, std::fmax(0.0f, content - row.w)));
  // The way back from pixels to seconds: the scroll is added before dividing by the scale.
  const int hot = over ? blk_at(&geo, (s.mx - row.x + lib->blocks_scroll) / geo.scale) : -1;
  const bool one_name = sec_one_name(lib);
  float keep[4];
  const bool had = corva_draw_clip_get(s.d, keep);
  float clip[4] = {row.x, row.y, row.w, row.h};
  corva_draw_clip(s.d, clip);
  const double t = s.shown * s.duration;
  for (int b = 0; b < geo.block_count; ++b) {
    const double bs = blk_s(&geo, b), be = blk_e(&geo, b);
    // Starting 1 later and being 2 narrower leaves a gap of 2 pixels between neighbouring blocks.
    const float x = row.x + (float)(bs * geo.scale) - lib->blocks_scroll + 1;
    const float w = (float)((be - bs) * geo.scale) - 2;
    if (x + w < row.x || x > row.x + row.w) continue;
    if (std::fmin(x + w, row.x + row.w) - std::fmax(x, row.x) < 2) continue;
    // A bar block more than 0.02 s short of the full length, such as 3 s where a block is 8 s,
    // gets the focus colour and no number. Sections differ in length by nature and are never
    // treated as partial.
    const bool partial = !geo.table && geo.block_len - (be - bs) > 0.02;
    float c[4];
    if (partial)
      memcpy(c, s.st->focus, sizeof c);
    else if (b % 2 == 0)
      memcpy(c, s.colour, sizeof c);
    else
      for (int i = 0; i < 4; ++i) c[i] = s.colour[i] + (s.st->text[i] - s.colour[i]) * 0.45f;
    const bool dragged = lib->block_drag != 0 && lib->block_dragged == b;
    float f[4];
    corva_rgba_alpha(f, c, dragged ? 0.5f : b == hot ? 0.36f : b == cur ? 0.26f : 0.12f);
    corva_fill_rect(s.d, x, row.y, w, row.h, f);
    if (lib->range_open && lib->range_target == b && corva_menu_is_open(&lib->menu)) {
      float r[4];
      corva_rgba_alpha(r, s.st->focus, 0.3f);
      corva_fill_rect(s.d, x, row.y, w, row.h, r);
      corva_fill_rect(s.d, x, row.y, w, 2, s.st->focus);
    }
    if (lib->env && lib->env_count > 0) {
      // A step that is not set falls back on 0.02, which also keeps the division below from
      // meeting zero.
      const double step = lib->env_step > 0 ? lib->env_step : 0.02;
      float e[4];
      corva_rgba_alpha(e, c, (b == cur || b == hot) ? 1.0f : 0.67f);
      for (float cx = x + 1; cx + 2 <= x + w; cx += 3) {
        // Each bar samples the envelope at its own time. In a block starting at 4 s with 40 pixels
        // a second, the bar 10 pixels in is at 4.25 s, which is entry 212 at a step of 0.02.
        const double at = bs + (cx - x) / geo.scale;
        int i = (int)(at / step);
        i = std::max(0, std::min(lib->env_count - 1, i));
        // The level is capped at 1, so a bar stays within the row with 5 to spare above and below,
        // and silence still shows a line of 1.
        const float bh = std::fmax(1.0f, (row.h - 10) * std::fmin(1.0f, lib->env[i]));
        corva_fill_rect(s.d, cx, row.y + (row.h - bh) / 2, 2, bh, e);
      }
    }
    const float* ink = b == cur ? s.st->text : s.st->dim;
    if (geo.table) {
      if (w > 14) {
        const CorvaLibrarySection& sec = geo.table[b];
        char label[96];
        if (one_name && sec.tag[0])
          corva_text_cut(label, sizeof label, sec.tag);
        else
          corva_text_printf(label, sizeof label, "%s%s%s", sec.tag, sec.tag[0] && sec.name[0] ? " " : "", sec.name);
        for (char* p = label; *p; ++p)
          if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
        // Each letter is counted as 6 pixels wide, so a block 50 wide keeps 7 letters of its
        // label.
        const int keep_chars = std::max(0, std::min((int)sizeof label - 1, (int)((w - 6) / 6)));
        label[keep_chars] = 0;
        corva_pixtext(s.d, label, 0, x + 3, row.y + 3, 1, ink);
      }
    } else if (!partial && x + 4 >= row.x && x + 30 <= row.x + row.w) {
      char num[16];
      // Blocks before the first full bar are not counted: with a lead_in of 1, block 1 is number
      // 1.
      corva_text_printf(num, sizeof num, "%d", b - geo.lead_in + 1);
      corva_pixtext(s.d, num, 0, x + 4, row.y + 3, 1, ink);
    }
    // The looped block is recognised by its start time, compared with a small tolerance because
    // both are computed values.
    if (lib->bar_loop && !lib->marker_loop && lib->player && lib->player->loop.load() &&
        std::fabs(lib->loop_from - bs) <= 1e-6) {
      corva_fill_rect(s.d, x, row.y, w, 2, s.st->text);
      corva_fill_rect(s.d, x, row.y + row.h - 2, w, 2, s.st->text);
    }
    if (b == cur) {
      const float hx = row.x + (float)(t * geo.scale) - lib->blocks_scroll;
      corva_fill_rect(s.d, hx - 1, row.y, 2, row.h, s.st->text);
    }
  }
  corva_draw_clip(s.d, had ? keep : nullptr);
}

// Only an actual drag, state 2, shows a label, and only when bars_drag_info can say what is being
// dragged.
void draw_drag_label(const Strip& s, const CorvaLibraryBarGeo& geo) {
  CorvaLibrary* lib = s.lib;
  CorvaLibraryRange range;
  if (lib->block_drag != 2 || !bars_drag_info(lib, lib->block_dragged, &range)) return;
  char label[96];
  if (geo.table) {
    // The extra millisecond keeps a start that lies exactly on a border from falling into the
    // block before it through rounding.
    const int b = blk_at(&geo, range.start + 0.001);
    const CorvaLibrarySection& sec = geo.table[b >= 0 ? b : lib->block_dragged];
    corva_text_cut(label, sizeof label, sec.tag[0] ? sec.tag : sec.name);
  } else if (range.is_short) {
    // The length is given in beats here: 1.5 s at 0.5 s a beat reads "3.0 BEATS".
    corva_text_printf(label, sizeof label, "%.1f BEATS", range.length / geo.beat);
  } else {
    corva_text_printf(label, sizeof label, "%d BAR%s", lib->bars_per, lib->bars_per == 1 ? "" : "S");
  }
  float keep[4];
  const bool had = corva_draw_clip_get(s.d, keep);
  // The label follows the pointer outside the strip, so the clip is lifted for it and put back
  // afterwards. The huge zone below keeps the drag cursor wherever the pointer goes.
  corva_draw_clip(s.d, nullptr);
  corva_ui_zone(s.d, lib->drag_over ? 10 : CORVA_HOVER_DRAG, -1e5f, -1e5f, 2e5f, 2e5f);
  const float k = lib->drag_over ? 0.7f : 0.35f;
  float box[4];
  for (int i = 0; i < 4; ++i) box[i] = s.st->ground[i] + (s.colour[i] - s.st->ground[i]) * k;
  corva_fill_rect(s.d, s.mx + 14, s.my + 10, 92, 26, box);
  corva_pixtext(s.d, label, 1, s.mx + 60, s.my + 19, 1, s.st->text);
  corva_draw_clip(s.d, had ? keep : nullptr);
}

void draw_bars_area(const Strip& s) {
  CorvaLibrary* lib = s.lib;
  lib->bars_rect = CorvaUiRect{s.px, s.py + s.h, s.w, kBarsH};
  fill(s.d, lib->bars_rect, s.st->raised);
  corva_fill_rect(s.d, s.px, s.py + s.h, s.w, 1, s.st->hairline);
  corva_ui_zone(s.d, CORVA_HOVER_CLICK, s.px, s.py + s.h, s.w, kBarsH);
  // Set before the calls below, because draw_status and draw_blocks both read the row's place from
  // the record.
  lib->blocks_rect[0] = s.px + 6;
  lib->blocks_rect[1] = s.py + s.h + 28;
  lib->blocks_rect[2] = s.w - 12;
  lib->blocks_rect[3] = 44;
  const bool sections = sec_now(lib) > 0;
  draw_bars_top(s, sections);
  float row[4];
  corva_rgba_alpha(row, s.st->ground, 0.5f);
  corva_fill_rect(s.d, lib->blocks_rect[0], lib->blocks_rect[1], lib->blocks_rect[2], lib->blocks_rect[3], row);
  CorvaLibraryBarGeo geo;
  const bool have = bars_geo(lib, &geo);
  const int cur = have ? blk_at(&geo, s.shown * geo.duration) : -1;
  draw_status(s, have ? &geo : nullptr, cur);
  // Without blocks the area keeps its toggles and the status line, which says why the row is
  // empty.
  if (!have) return;
  draw_blocks(s, geo, cur);
  draw_drag_label(s, geo);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The strip
// ---------------------------------------------------------------------------------------------

void strip_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style, double now) {
  if (!draw || !lib || !style) return;
  const CorvaLibraryItem* item = corva_library_previewing(lib);
  if (!item) return;
  Strip s{};
  s.d = draw;
  s.g = glyphs;
  s.lib = lib;
  s.st = style;
  s.item = item;
  s.now = now;
  s.px = lib->panel_rect.x;
  s.py = lib->panel_rect.y;
  s.w = lib->panel_rect.w;
  // In its own pane the strip gives up the height of the bars area: a pane of 400 with bars leaves
  // 322.
  s.h = lib->player_only ? lib->panel_rect.h - (lib->bars ? kBarsH : 0.0f) : kStripH;
  s.mx = lib->pointer_x;
  s.my = lib->pointer_y;
  memcpy(s.colour, item->colour, sizeof s.colour);
  // Loading counts as not playing, so the head is not carried forward on the old sound.
  s.playing = lib->player && corva_player_playing(lib->player) && !lib->loading;
  const double pd = lib->player ? corva_player_duration(lib->player) : 0.0;
  s.duration = pd > 0 ? pd : item->seconds;
  const float f = lib->player ? corva_player_frac(lib->player) : 0.0f;
  // The player reports its place in steps, so the time of the last change is noted to fill in
  // between them.
  if (f != lib->head_frac) {
    lib->head_frac = f;
    lib->head_at = now;
  }
  s.shown = f;
  // Adds the time since the last step, at most 0.06 s, so the head moves smoothly but does not run
  // away if the player stalls. In a 60 s take, 0.03 s adds 0.0005.
  if (s.playing && s.duration > 0)
    s.shown = (float)std::fmin(1.0, f + std::fmin(now - lib->head_at, (double)kHeadLead) / s.duration);

  // 1. The strip itself.
  float keep[4];
  const bool had = corva_draw_clip_get(draw, keep);
  float clip[4] = {s.px, s.py, s.w, s.h};
  corva_draw_clip(draw, clip);
  corva_fill_rect(draw, s.px, s.py, s.w, s.h, style->raised);
  corva_fill_rect(draw, s.px, s.py, s.w, 1, style->hairline);
  corva_ui_zone(draw, CORVA_HOVER_CLICK, s.px, s.py, s.w, s.h);

  // 4. The rectangles the events use.
  lib->play_rect = CorvaUiRect{s.px + 12, s.py + 10, 28, 28};
  // These must be set before the pieces below are drawn, since those read them for both place and
  // hover. The waveform leaves 42 on the right for the fader and ends 8 above the lane map.
  lib->wave_rect = CorvaUiRect{s.px + 12, s.py + 46, s.w - 54, s.h - 102};
  // Ends 6 above the LOOP button, which shares its column and width.
  lib->gain_rect = CorvaUiRect{s.px + s.w - 34, s.py + 46, 22, s.h - 88};
  lib->loop_rect = CorvaUiRect{s.px + s.w - 34, s.py + s.h - 36, 22, 22};
  lib->lanes_rect = CorvaUiRect{s.px + 12, s.py + s.h - 48, s.w - 54, 34};

  draw_play_button(s);
  draw_header(s);
  place_window(s);
  draw_wave(s);
  draw_marks(s);
  draw_sections(s);
  draw_gain_and_loop(s);
  const double t = s.shown * s.duration;
  int cur_section = -1;
  // Worked out again by the same rule as in current_section, because draw_sections may leave early
  // and does not hand its result back.
  for (int i = 0; i < sec_now(lib); ++i)
    if (lib->sections[i].start <= t + kSectionProbe) cur_section = i;
  draw_lanes(s, cur_section);
  // The clip is lifted first, as the bars area lies below the strip and would be cut off.
  corva_draw_clip(draw, had ? keep : nullptr);

  if (lib->bars) {
    draw_bars_area(s);
  } else {
    // Emptied so that events do not hit the bars area of an earlier drawing.
    lib->bars_rect = CorvaUiRect{};
    memset(lib->blocks_rect, 0, sizeof lib->blocks_rect);
  }

  // 18. A zoom cursor while command is held over the waveform or the lane map.
  if (lib->modifiers & 8) {
    if (in_rect(lib->wave_rect, s.mx, s.my))
      corva_ui_zone(draw, CORVA_HOVER_SLIDE_H, lib->wave_rect.x, lib->wave_rect.y, lib->wave_rect.w, lib->wave_rect.h);
    else if (in_rect(lib->lanes_rect, s.mx, s.my))
      corva_ui_zone(draw, CORVA_HOVER_SLIDE_H, lib->lanes_rect.x, lib->lanes_rect.y, lib->lanes_rect.w,
                    lib->lanes_rect.h);
  }
}

void corva_library_draw_player(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style,
                               float x, float y, float w, float h, double now) {
  // Borrows the library's drawer state for one drawing: the flags and the pointer are swapped in,
  // the same strip_draw runs, and they are put back at the end. Leaving in between would leave the
  // drawer with this pane's pointer.
  if (!draw || !lib || w <= 0 || h <= 0) return;
  CorvaLibraryStyle own;
  if (!style) {
    corva_library_style_default(&own);
    style = &own;
  }
  // Drawn alone, the strip is the whole library with the pointer of its own pane; the panel's
  // rectangle stays for the strip's events.
  const uint8_t was_only = lib->player_only;
  const float was_open = lib->panel_open;
  const float was_x = lib->pointer_x, was_y = lib->pointer_y;
  lib->player_only = 1;
  lib->panel_open = 1;
  lib->panel_rect = CorvaUiRect{x, y, w, h};
  // Hover tests read the pointer from the record, so the pane's own has to be in place before
  // anything is drawn.
  lib->pointer_x = lib->player_pointer[0];
  lib->pointer_y = lib->player_pointer[1];

  corva_fill_rect(draw, x, y, w, h, style->ground);
  if (!corva_library_previewing(lib)) {
    corva_ui_zone(draw, CORVA_HOVER_COVER, x, y, w, h);
    const char* what = corva_library_splitting(lib) ? "SPLITTING..." : lib->loading ? "READING THE TAKE..." : "NO TAKE";
    corva_pixtext(draw, what, 1, x + w * 0.5f, y + h * 0.5f - 3.5f, 1, style->dim);
  } else {
    strip_draw(draw, glyphs, lib, style, now);
  }
  // Drawn last so that the menu lies above the strip, and before the pointer is put back, since
  // the menu belongs to this pane.
  if (lib->menu_elsewhere) corva_menu_draw(draw, glyphs, &lib->menu, lib->reduce_motion, x, y, w, h, now, lib->dt);

  lib->player_only = was_only;
  lib->panel_open = was_open;
  lib->pointer_x = was_x;
  lib->pointer_y = was_y;
}
