// corva_field: the kit's editable text field. One record holds the UTF-8 text (inline, or on the
// heap once grown), the caret and selection, the wrapped line table of a multi-line field, a short
// queue of events for its owner and what its drawing keeps between frames. All text enters through
// one filtered insert. corva_field_edit.cpp adds keys, pointer, focus and drawing. Main thread
// only; the record is the caller's (usually inline in its own record) and owns only its heap
// storage, given back by corva_field_free.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Model (corva_field.cpp)
// [SECTION] Editing and drawing (corva_field_edit.cpp)

struct CorvaDraw;
struct CorvaEvent;
struct CorvaGlyphs;

constexpr int kCorvaFieldInline = 4096;   // inline text storage in bytes, NUL included
constexpr int kCorvaFieldLines = 512;     // inline line starts
constexpr int kCorvaFieldPending = 8;     // queued events at most

// Event codes the field queues for its owner (corva_field_poll).
enum : int32_t {
  CORVA_FIELD_CHANGED = 1,
  CORVA_FIELD_SUBMIT = 2,
  CORVA_FIELD_CANCEL = 3,
  CORVA_FIELD_TAB = 4,
  CORVA_FIELD_BACKTAB = 5,
  CORVA_FIELD_CLICK_OUT = 6,
};

typedef bool (*CorvaFieldFilter)(uint32_t cp, void* user);
typedef float (*CorvaFieldMeasure)(const char* text, int bytes, void* user);

// Positions are byte offsets, always on the first byte of a code point or at the end.
struct CorvaField {
  char buf[kCorvaFieldInline];  // inline text, NUL-terminated; in use while heap is null
  int32_t len;
  int32_t caret;   // the moving end of the selection
  int32_t anchor;  // the fixed end; equal to caret when nothing is selected
  int32_t multiline;
  int32_t max_chars;  // most code points; 0 or less: only storage limits
  uint8_t focused;
  uint8_t bad;       // owner marked the content invalid
  uint8_t dragging;  // a pointer drag extends the selection
  uint8_t secret;    // shown as dots, never copied out
  const char* placeholder;  // caller's, may be null
  CorvaFieldFilter filter;
  void* filter_user;
  float box[4];  // box of the last draw (points)
  float scroll_x, scroll_y;
  float line_h;
  float want_x;  // remembered caret column for vertical moves; -1 for none
  int32_t lines[kCorvaFieldLines];
  int32_t nlines;
  float wrap_w;
  int32_t wrap_rev;
  int32_t rev;  // raised on every change of text, storage or secret mode
  CorvaFieldMeasure measure;
  void* measure_user;
  CorvaGlyphs* glyphs;
  CorvaDraw* draw;
  uint8_t reveal;  // the next draw scrolls the caret into view
  double blink_t;
  double now;
  int32_t pending[kCorvaFieldPending];
  int32_t npending;
  float hover_t;
  char* heap;
  int32_t heap_cap;
  int32_t* heap_lines;
  int32_t heap_lines_cap;
};

// Colours, straight RGBA each.
struct CorvaFieldStyle {
  float box[4];
  float text[4];
  float placeholder[4];
  float edge[4];
  float edge_hover[4];
  float edge_focus[4];
  float edge_bad[4];
  float selection[4];
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Model (corva_field.cpp)
// ---------------------------------------------------------------------------------------------

void corva_field_init(CorvaField* field, int multiline);
void corva_field_style_default(CorvaFieldStyle* style);
// The text; "" for a null field. Valid until the next change of storage.
const char* corva_field_text(const CorvaField* field);
// Replaces the whole text as if typed into an empty field, leaving no event queued and no scroll.
void corva_field_set(CorvaField* field, const char* text);
// Replaces the selection by the filtered text; every text that enters the field comes this way.
void corva_field_insert(CorvaField* field, const char* text);
void corva_field_set_filter(CorvaField* field, CorvaFieldFilter fn, void* user);
// The file-name accept test: everything above 127, and below it all but \ / : * ? " < > | NUL.
bool corva_field_filter_name(uint32_t cp);
void corva_field_set_bad(CorvaField* field, bool bad);
// Only a single-line field becomes secret.
void corva_field_set_secret(CorvaField* field, bool on);
// Grows the storage to `bytes`; true when it holds that many afterwards.
bool corva_field_set_capacity(CorvaField* field, int32_t bytes);
// Gives the heap storage back, keeping at most 4,095 bytes of text.
void corva_field_free(CorvaField* field);
// Lower and upper end (either may be null); true when the selection is not empty.
bool corva_field_selection(const CorvaField* field, int32_t* lo, int32_t* hi);
void corva_field_select(CorvaField* field, int32_t anchor, int32_t caret);
int32_t corva_field_line_of(const CorvaField* field, int32_t pos);
// Rebuilds the line table for `width` when the text or width changed since the last wrap.
void corva_field_wrap(CorvaField* field, CorvaFieldMeasure measure, void* user, float width);
// The oldest queued event code, removed; 0 when none.
int32_t corva_field_poll(CorvaField* field);

// For the editing unit: storage capacity, line table, line count, a line's start and visible end,
// and deleting the bytes lo..hi (rev raised, caret and anchor at lo).
int32_t corva__field_cap(const CorvaField* field);
int32_t corva__field_line_start(const CorvaField* field, int32_t line);
int32_t corva__field_line_end(const CorvaField* field, int32_t line);
void corva__field_erase(CorvaField* field, int32_t lo, int32_t hi);
void corva__field_queue(CorvaField* field, int32_t code);
// Start of the code point holding pos (pos clamped to 0..len); the next and previous boundary.
int32_t corva__field_snap(const CorvaField* field, int32_t pos);
int32_t corva__field_next(const CorvaField* field, int32_t pos);
int32_t corva__field_prev(const CorvaField* field, int32_t pos);

// ---------------------------------------------------------------------------------------------
// [SECTION] Editing and drawing (corva_field_edit.cpp)
// ---------------------------------------------------------------------------------------------

void corva_field_focus(CorvaField* field, bool select_all, double now);
void corva_field_blur(CorvaField* field);
// A key-down, key-up or text event for a focused field; true when consumed.
bool corva_field_key(CorvaField* field, const CorvaEvent* event, double now);
// A pointer event at (x, y) in the drawn box's space; true when consumed.
bool corva_field_event(CorvaField* field, const CorvaEvent* event, float x, float y, double now);
void corva_field_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaField* field, const CorvaFieldStyle* style,
                      bool hover, bool still, float x, float y, float w, float h, double now);
// The remembered system text caret (pixels); true while a field holds it.
bool corva_field_sys_caret_test(int* x, int* y, int* h);
int corva_field_sys_caret_tells_test();
