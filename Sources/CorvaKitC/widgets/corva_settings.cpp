// corva_settings: settings-page rows — title and headings, the simple row, the measure that wraps
// an explanation and counts chip columns, the detail row, and the choice chips with their
// geometry and hit test. All text is kind 1 of the text renderer but the title. Main thread only;
// owns nothing (animation state is the host's control table, text runs the renderer's cache).
//
// [SECTION] shared   [SECTION] headings   [SECTION] simple row   [SECTION] measure
// [SECTION] detail row   [SECTION] chips
#include "corva_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_text.h"
#include "corva_theme.h"

namespace {

// --- [SECTION] shared --------------------------------------------------------------------------

constexpr float kInset = 18.0f;  // inner margin left and right of every row
constexpr float kTextSize = 12.0f;
constexpr int kBold = 600;
constexpr int kRegular = 400;
constexpr float kHoverAlpha = 0.55f;
constexpr float kFlashAlpha = 0.18f;
constexpr float kSeparatorAlpha = 0.12f;
constexpr float kBar = 3.0f;  // the focus bar's width
constexpr float kRowValueShare = 0.56f;
constexpr float kDetailValueShare = 0.48f;
constexpr float kLabelGap = 12.0f;       // between a simple row's label and its value
constexpr float kDetailLabelGap = 16.0f;  // the same in a detail row
constexpr float kDetailTextTop = 8.0f;

constexpr float kLineSize = 11.0f;  // explanation text
constexpr float kLineHeight = 14.0f;
constexpr float kLinesTop = 22.0f;  // the first explanation line below the row's top
constexpr float kPlainTextHeight = 28.0f;
constexpr float kExplainedPad = 30.0f;
constexpr int kLineBytes = 511;  // a longer line is broken even when it fits
constexpr float kCompactMin = 32.0f;
constexpr float kNormalMin = 48.0f;

constexpr float kChip = 34.0f;  // a chip's height, and a swatch's side
constexpr float kChipGap = 8.0f;
constexpr float kChipPitch = 42.0f;  // from one line of chips (or swatch column) to the next
constexpr float kRing = 2.0f;
constexpr float kChipTextTop = 11.0f;
constexpr float kChipTextPad = 6.0f;
constexpr float kMark = 10.0f;  // the selected swatch's mark and its centre
constexpr float kMarkDot = 4.0f;
constexpr float kSwatchLetter = 3.0f;
constexpr float kSwatchLetterSize = 9.0f;
constexpr float kDarkSwatch = 1.5f;  // red + green + blue at most this takes the light letter

const float* slot(int i) { return corva_theme()->c[i]; }

void with_alpha(float out[4], const float* c, float a) {
  out[0] = c[0];
  out[1] = c[1];
  out[2] = c[2];
  out[3] = a;
}

void fill_alpha(CorvaDraw* draw, float x, float y, float w, float h, const float* c, float a) {
  float col[4];
  with_alpha(col, c, a);
  corva_fill_rect(draw, x, y, w, h, col);
}

float text_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, int weight, float size) {
  if (!text || !text[0]) return 0.0f;
  float w = 0.0f;
  corva_glyph_measure(glyphs, draw, kCorvaGlyphMono, text, weight, &w, size, nullptr);
  return w;
}

void separator(CorvaDraw* draw, float x, float y, float w, float h) {
  fill_alpha(draw, x + kInset, y + h - 1.0f, w - 2 * kInset, 1.0f, slot(6), kSeparatorAlpha);
}

// A value fitted into `width` with its right end at `right`.
void value_at_right(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* value, float right, float y, float width,
                    const float* color) {
  if (!value || !value[0]) return;
  corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphMono, value, kBold, right - width, y, width, kTextSize, color);
}

// --- [SECTION] measure -------------------------------------------------------------------------

bool continuation(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

// Width of text[0, n) in the explanation's style.
float prefix_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, int n) {
  char line[kLineBytes + 1];
  std::memcpy(line, text, (size_t)n);
  line[n] = 0;
  return text_width(draw, glyphs, line, kRegular, kLineSize);
}

// Where the line starting at `text` ends: at a line feed or the end, at most 511 bytes, and
// where it would grow wider than `box` — then after its last space, else before the character
// that did not fit. Lines break between characters, never inside one, and take at least one
// character, so a box narrower than a letter still moves on.
int line_end(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, int rest, float box) {
  int hard = 0;
  while (hard < rest && text[hard] != '\n') hard++;
  const int limit = (int)corva_text_fit(text, (size_t)hard, (size_t)kLineBytes);
  // Character boundaries after the first character, up to the limit.
  int ends[kLineBytes + 1];
  int n = 0;
  for (int p = 1; p <= limit; p++) {
    if (p == limit || !continuation(text[p])) ends[n++] = p;
  }
  // Widths grow with every character in the monospaced face, so the longest fitting start is
  // found by halving rather than by shaping every prefix each frame.
  int lo = 0, hi = n;  // ends[0, lo) fit; ends[hi, n) do not
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (prefix_width(draw, glyphs, text, ends[mid]) <= box) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const int fit = lo > 0 ? ends[lo - 1] : 0;
  if (fit == limit && limit == hard) return hard;  // the whole line fits
  // Cut by width or length: after the last space of what fits.
  for (int p = fit; p > 0; p--) {
    if (text[p - 1] == ' ') return p;
  }
  if (fit > 0) return fit;
  int one = 1;
  while (one < rest && continuation(text[one])) one++;
  return one;
}

void wrap(CorvaSettingsLayout* l, CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float box) {
  const int len = (int)std::min(std::strlen(text), (size_t)INT32_MAX);
  int pos = 0;
  int end = 0;
  while (l->line_count < kCorvaSettingsLines && pos < len) {
    l->line_starts[l->line_count++] = pos;
    end = pos + line_end(draw, glyphs, text + pos, len - pos, box);
    pos = end;
    while (pos < len && (text[pos] == ' ' || text[pos] == '\n')) pos++;
  }
  l->line_starts[l->line_count] = end;
}

}  // namespace

// --- [SECTION] headings --------------------------------------------------------------------------

float corva_settings_title(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* title, float x, float y, float w,
                           float h) {
  corva_fill_rect(draw, x, y, w, h, slot(1));
  return corva_glyph_draw(glyphs, draw, kCorvaGlyphPixel, title, kRegular, 0, x + kInset, y + 12.0f, 26.0f, slot(2));
}

float corva_settings_section(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float x, float y) {
  return corva_glyph_draw(glyphs, draw, kCorvaGlyphMono, text, kBold, 0, x + kInset, y, 10.0f, slot(6));
}

float corva_settings_subsection(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float x, float y) {
  return corva_glyph_draw(glyphs, draw, kCorvaGlyphMono, text, kBold, 0, x + kInset + 8.0f, y + 4.0f, 10.0f,
                          slot(7));
}

// --- [SECTION] simple row ------------------------------------------------------------------------

CorvaSettingsRowText corva_settings_row_text(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* value, float row_w) {
  const float box = row_w - 2 * kInset;
  const float value_w = std::min(text_width(draw, glyphs, value, kBold, kTextSize), kRowValueShare * box);
  return CorvaSettingsRowText{value_w, box - value_w - kLabelGap};
}

void corva_settings_row(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaCtrls* ctrls, uint32_t id, const char* label,
                        const char* value, CorvaUiRect rect, float frame_time, bool focused, bool hovered, bool held,
                        bool warning, bool reduce_motion) {
  const CorvaCtrlSlot* s = corva_ctrl(ctrls, id, hovered, held, reduce_motion, frame_time);
  const CorvaUiRect r = corva_ctrl_rect(s, rect.x, rect.y, rect.w, rect.h);
  const float* accent = warning ? slot(9) : slot(2);
  if (focused) {
    corva_fill_rect(draw, r.x, r.y, r.w, r.h, slot(1));
  } else if (s->hover > 0.0f || s->flash > 0.0f) {
    fill_alpha(draw, r.x, r.y, r.w, r.h, slot(1), kHoverAlpha * s->hover);
  }
  if (s->flash > 0.0f) fill_alpha(draw, r.x, r.y, r.w, r.h, accent, kFlashAlpha * s->flash);
  if (focused) corva_fill_rect(draw, r.x, r.y, kBar, r.h, accent);
  separator(draw, r.x, r.y, r.w, r.h);
  const CorvaSettingsRowText t = corva_settings_row_text(draw, glyphs, value, r.w);
  const float ty = r.y + (r.h - kTextSize) * 0.5f;
  corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphMono, label, kBold, r.x + kInset, ty, t.label_w, kTextSize,
                       warning ? slot(9) : slot(7));
  value_at_right(draw, glyphs, value, r.x + r.w - kInset, ty, t.value_w, focused ? accent : slot(6));
  corva_hover_zone(CORVA_HOVER_CLICK, rect.x, rect.y, rect.w, rect.h);
}

// --- [SECTION] measure (public) ------------------------------------------------------------------

CorvaSettingsLayout* corva_settings_measure(CorvaSettingsLayout* layout, CorvaDraw* draw, CorvaGlyphs* glyphs,
                                            const char* explanation, bool compact, int choice_count, float width,
                                            bool wrap_chips) {
  if (!layout) return nullptr;
  *layout = CorvaSettingsLayout{};
  const float box = std::max(1.0f, width - 2 * kInset);
  if (explanation) {
    wrap(layout, draw, glyphs, explanation, box);
    layout->text_height = kLineHeight * (float)layout->line_count + kExplainedPad;
  } else {
    layout->text_height = kPlainTextHeight;
  }
  if (wrap_chips) {
    // Held below the int range first: a huge width must not overflow the conversion.
    const float fit = std::min(std::trunc((box + kChipGap) / kChipPitch), 1e6f);
    layout->columns = std::max(1, (int)fit);
  } else {
    layout->columns = std::max(1, choice_count);
  }
  float h = layout->text_height;
  if (choice_count > 0) {
    const int lines = choice_count / layout->columns + (choice_count % layout->columns != 0 ? 1 : 0);
    h += kChipPitch * (float)lines;
  }
  layout->height = std::max(h, compact ? kCompactMin : kNormalMin);
  return layout;
}

// --- [SECTION] detail row ------------------------------------------------------------------------

void corva_settings_detail(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaCtrls* ctrls, uint32_t id,
                           const CorvaSettingsLayout* layout, const char* label, CorvaUiRect rect, float frame_time,
                           const char* value, const char* explanation, bool focused, bool hovered,
                           bool reduce_motion) {
  const CorvaCtrlSlot* s = corva_ctrl(ctrls, id, hovered, false, reduce_motion, frame_time);
  const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;
  if (focused) {
    corva_fill_rect(draw, x, y, w, h, slot(1));
    corva_fill_rect(draw, x, y, kBar, h, slot(2));
  } else if (hovered) {
    fill_alpha(draw, x, y, w, h, slot(1), kHoverAlpha * s->hover);
  }
  separator(draw, x, y, w, h);
  const float box = w - 2 * kInset;
  const bool has_value = value && value[0];
  const float value_w = std::min(text_width(draw, glyphs, value, kBold, kTextSize), kDetailValueShare * box);
  const float label_w = box - (has_value ? value_w + kDetailLabelGap : 0.0f);
  corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphMono, label, kBold, x + kInset, y + kDetailTextTop, label_w,
                       kTextSize, slot(7));
  value_at_right(draw, glyphs, value, x + w - kInset, y + kDetailTextTop, value_w, focused ? slot(2) : slot(6));
  if (layout && explanation) {
    // Offsets are held to the text given, so a layout measured for another text never reads
    // past this one's end.
    const int len = (int)std::min(std::strlen(explanation), (size_t)INT32_MAX);
    const int lines = std::clamp(layout->line_count, 0, kCorvaSettingsLines);
    for (int i = 0; i < lines; i++) {
      const int a = std::clamp(layout->line_starts[i], 0, len);
      int b = std::clamp(layout->line_starts[i + 1], a, len);
      while (b > a && (explanation[b - 1] == ' ' || explanation[b - 1] == '\n')) b--;
      char line[kLineBytes + 1];
      const size_t n = corva_text_fit(explanation + a, (size_t)(b - a), (size_t)kLineBytes);
      std::memcpy(line, explanation + a, n);
      line[n] = 0;
      corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphMono, line, kRegular, x + kInset,
                           y + kLinesTop + kLineHeight * (float)i, box, kLineSize, slot(6));
    }
  }
  corva_hover_zone(CORVA_HOVER_CLICK, x, y, w, h);
}

// --- [SECTION] chips -----------------------------------------------------------------------------

CorvaUiRect corva_settings_choice_rect(const CorvaSettingsLayout* layout, int index, int count, bool wrap_chips,
                                       float row_x, float row_y, float row_w) {
  if (!layout || count <= 0 || index < 0 || index >= count) return CorvaUiRect{0, 0, 0, 0};
  const float w = wrap_chips ? kChip
                             : std::max(1.0f, ((row_w - 2 * kInset) - kChipGap * (float)(count - 1)) / (float)count);
  const int columns = std::max(1, layout->columns);
  const int column = index % columns, line = index / columns;
  return CorvaUiRect{row_x + kInset + (float)column * (w + kChipGap),
                     row_y + layout->text_height + kChipPitch * (float)line, w, kChip};
}

int corva_settings_choice_at(const CorvaSettingsLayout* layout, int count, bool wrap_chips, float row_x,
                             float row_y, float row_w, float px, float py) {
  if (!layout) return -1;
  for (int i = 0; i < count; i++) {
    const CorvaUiRect r = corva_settings_choice_rect(layout, i, count, wrap_chips, row_x, row_y, row_w);
    if (px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h) return i;
  }
  return -1;
}

void corva_settings_choices(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaSettingsLayout* layout,
                            const char* const* labels, const float (*swatches)[4], int count, float row_x,
                            float row_y, float row_w, int selected, int hovered) {
  if (!layout) return;
  const bool wrap_chips = swatches != nullptr;
  for (int i = 0; i < count; i++) {
    const CorvaUiRect r = corva_settings_choice_rect(layout, i, count, wrap_chips, row_x, row_y, row_w);
    const float* colour = swatches ? swatches[i] : (i == selected ? slot(2) : slot(1));
    if (i == selected || i == hovered) {
      corva_fill_rect(draw, r.x - kRing, r.y - kRing, r.w + 2 * kRing, kChip + 2 * kRing,
                      i == selected ? slot(2) : slot(6));
    }
    corva_fill_rect(draw, r.x, r.y, r.w, kChip, colour);
    if (swatches) {
      if (i == selected) {
        const float cx = r.x + r.w * 0.5f, cy = r.y + kChip * 0.5f;
        corva_fill_rect(draw, cx - kMark * 0.5f, cy - kMark * 0.5f, kMark, kMark, slot(0));
        corva_fill_rect(draw, cx - kMarkDot * 0.5f, cy - kMarkDot * 0.5f, kMarkDot, kMarkDot, slot(8));
      }
      if (i == 0) {
        const bool dark = colour[0] + colour[1] + colour[2] <= kDarkSwatch;
        corva_glyph_draw(glyphs, draw, kCorvaGlyphMono, "D", kBold, 0, r.x + kSwatchLetter, r.y + kSwatchLetter,
                         kSwatchLetterSize, dark ? slot(8) : slot(0));
      }
    } else if (labels && labels[i]) {
      const float* ink = i == selected ? slot(0) : slot(7);
      const float room = r.w - 2 * kChipTextPad;
      if (text_width(draw, glyphs, labels[i], kBold, kTextSize) <= room) {
        corva_glyph_draw(glyphs, draw, kCorvaGlyphMono, labels[i], kBold, 1, r.x + r.w * 0.5f, r.y + kChipTextTop,
                         kTextSize, ink);
      } else {
        corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphMono, labels[i], kBold, r.x + kChipTextPad, r.y + kChipTextTop,
                             room, kTextSize, ink);
      }
    }
    corva_hover_zone_tint(CORVA_HOVER_CLICK, r.x, r.y, r.w, kChip, colour);
  }
}
