// corva_settings: the kit's settings-page rows, drawn immediate-mode — a page title, section and
// subsection headings, simple rows (a label and its value at the right), rows with a wrapped
// explanation, and rows of choice chips (words or colour swatches) with their hit test. The host
// measures, stacks and draws the rows every frame with the hover, focus and press it tracks.
// Main thread only; nothing here keeps state (animations live in the host's control table).
#pragma once

#include <cstdint>

#include "corva_ui.h"

struct CorvaDraw;
struct CorvaGlyphs;
struct CorvaCtrls;

constexpr int kCorvaSettingsLines = 6;  // explanation lines laid out at most

// A row's measurements, filled by corva_settings_measure.
struct CorvaSettingsLayout {
  float height;       // the row's whole height
  float text_height;  // the label and explanation block; the chips start below it
  int32_t line_count;  // explanation lines, at most 6
  // Byte offsets into the explanation: the start of each line, then the end of the last.
  // Line i is drawn from line_starts[i] up to the next start (or the end), less its trailing
  // spaces and line feeds.
  int32_t line_starts[kCorvaSettingsLines + 1];
  int32_t columns;  // chips per line, at least 1
};

// The text widths of a simple row: the value's width limited to its share of the text box, and
// the room left for the label.
struct CorvaSettingsRowText {
  float value_w;
  float label_w;
};

// Fills the rect with the page colour and draws the title; returns the title's width.
float corva_settings_title(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* title, float x, float y, float w,
                           float h);
// Headings; each returns its drawn width.
float corva_settings_section(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float x, float y);
float corva_settings_subsection(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float x, float y);

// The simple row's text widths for a value (null: none) in a row `row_w` wide.
CorvaSettingsRowText corva_settings_row_text(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* value, float row_w);
// A label with its value (may be null) at the right. hovered and held come from the host's
// pointer tracking; warning draws the row in the warning colour.
void corva_settings_row(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaCtrls* ctrls, uint32_t id, const char* label,
                        const char* value, CorvaUiRect rect, float frame_time, bool focused, bool hovered, bool held,
                        bool warning, bool reduce_motion);

// Measures a row for `width`: the explanation (may be null) wrapped into at most six lines, the
// chip columns and the height. Returns `layout` (null: nothing is measured).
CorvaSettingsLayout* corva_settings_measure(CorvaSettingsLayout* layout, CorvaDraw* draw, CorvaGlyphs* glyphs,
                                            const char* explanation, bool compact, int choice_count, float width,
                                            bool wrap_chips);
// A label with its value (may be null) and the explanation's lines under it, as measured.
void corva_settings_detail(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaCtrls* ctrls, uint32_t id,
                           const CorvaSettingsLayout* layout, const char* label, CorvaUiRect rect, float frame_time,
                           const char* value, const char* explanation, bool focused, bool hovered,
                           bool reduce_motion);

// Chip i's rect for a row at (row_x, row_y) `row_w` wide; all zero for an index outside 0..count-1.
CorvaUiRect corva_settings_choice_rect(const CorvaSettingsLayout* layout, int index, int count, bool wrap_chips,
                                       float row_x, float row_y, float row_w);
// The first chip holding the point (left and top edges inside), -1 for none.
int corva_settings_choice_at(const CorvaSettingsLayout* layout, int count, bool wrap_chips, float row_x,
                             float row_y, float row_w, float px, float py);
// Draws the chips: word chips with labels, or colour swatches when `swatches` (count colours of
// four floats) is given; selected and hovered are indexes, -1 for none.
void corva_settings_choices(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaSettingsLayout* layout,
                            const char* const* labels, const float (*swatches)[4], int count, float row_x,
                            float row_y, float row_w, int selected, int hovered);
