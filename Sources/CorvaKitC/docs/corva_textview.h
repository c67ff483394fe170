// corva_textview: the kit's read-only viewer pane for text, code and Markdown files (the
// `corva_text_*` functions). It decides whether a file can be shown, reads it on a thread of its
// own (at most 2 MiB; UTF-8, Latin-1 or UTF-16 with a byte-order mark), indexes its lines and
// draws them raw (with line numbers for code) or, for Markdown, as a laid-out page with a RAW /
// PRETTY switch. Immediate-mode: the host calls tick and draw every frame and passes events. Main
// thread, plus the reader thread a load starts.
#pragma once

#include <cstdint>

struct CorvaDraw;
struct CorvaEvent;
struct CorvaGlyphs;
struct CorvaTheme;
struct CorvaText;

constexpr uint64_t kCorvaTextMaxBytes = 2u << 20;
constexpr float kCorvaTextRow = 16;

// background, text, dim text, switch selection, line numbers, spare, scroll bar, accent, code
// ground, rule; each r, g, b, a.
struct CorvaTextStyle {
  float c[10][4];
};

const CorvaTheme* corva_text_style_default(CorvaTextStyle* style);
// A known text or code extension, or a regular file whose first 8 KiB are empty, start with a
// UTF-16 byte-order mark or hold no zero byte.
bool corva_text_can_read(const char* path);

CorvaText* corva_text_create();
// Waits for a read under way, then empties the viewer (the raw flag and the layout's arrays stay).
void corva_text_clear(CorvaText* view);
void corva_text_destroy(CorvaText* view);
// Starts reading the file on a thread; false for a path corva_text_can_read refuses.
bool corva_text_load_file(CorvaText* view, const char* path);
// Takes a finished read's text in: lines indexed, Markdown parsed.
void corva_text_tick(CorvaText* view);

const char* corva_text_path(const CorvaText* view);
// Whether a load is under way; "READING" or "" into buf when given.
bool corva_text_working(const CorvaText* view, char* buf, int size);
bool corva_text_failed(const CorvaText* view);
bool corva_text_truncated(const CorvaText* view);
int corva_text_lines(const CorvaText* view);
bool corva_text_is_code(const CorvaText* view);
bool corva_text_is_markdown(const CorvaText* view);
bool corva_text_raw(const CorvaText* view);
float corva_text_scroll(const CorvaText* view);  // the scroll target, in rows of 16 points
// A load is under way or the scroll is still easing toward its target.
bool corva_text_moving(const CorvaText* view);
// The decoded text (UTF-8, no carriage returns or zero bytes, tabs as four spaces) and its length.
const char* corva_text_text(const CorvaText* view, uint64_t* length);
// The page's laid-out height in points (0 until a pretty draw laid it out).
float corva_text_page_height(const CorvaText* view);

void corva_text_set_raw(CorvaText* view, bool raw);
void corva_text_set_scroll(CorvaText* view, float rows);
void corva_text_set_reduce_motion(CorvaText* view, bool on);

// Draws the pane. A null style takes the defaults; without a text renderer lines are drawn raw in
// the pixel font. `unused` is not read.
void corva_text_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaText* view, const CorvaTextStyle* style, float x,
                     float y, float w, float h, float unused, float frame_time);
bool corva_text_event(CorvaText* view, const CorvaEvent* event, float x, float y);

// For the benches: lays the page out for a pane width now (as the next pretty draw would).
void corva_text_layout_now(CorvaText* view, CorvaDraw* draw, CorvaGlyphs* glyphs, float width);
