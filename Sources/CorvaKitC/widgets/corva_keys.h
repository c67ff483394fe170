// corva_keys: keyboard shortcuts as key strings ("Cmd\t,"), drawn as keycaps, parsed into a key
// code with modifier bits and sent as made-up key events; who holds the keyboard; key hints; and
// the key sheet, the overlay of an application's bindings above a keyboard picture. Main thread
// only, no lock. Owns the module's statics (sink, keyboard owner, held keys); hosts own the rest.
#pragma once

#include <cstdint>

#include "corva_draw.h"

struct CorvaGlyphs;
struct CorvaEvent;

// [SECTION] Key strings and keycaps

// Colours of keycaps and of the key sheet, straight RGBA each.
struct CorvaKeysStyle {
  float panel[4];     // the key sheet's panel
  float backdrop[4];  // the key sheet's wells and keyboard block
  float legend[4];    // a keycap's legend, the sheet's text
  float dim[4];       // secondary text, the dots of the "…" cap
  float cap_face[4];
  float cap_base[4];
  float lit[4];     // a held or lit key's legend and the tint of its face
  float accent[4];  // the sheet's close button and click flash
};

// Fills the style from the kit's palette; nothing for null.
void corva_keys_style_default(CorvaKeysStyle* style);

// Keycaps are measured and drawn in the text renderer's monospaced face at weight 700, or in the
// 5x7 pixel font when the renderer is null. The legends "Cmd" and "⌘" are shown as "Ctrl", the
// key that gives the command bit here. Widths are in points; 0 for a null or empty legend.
float corva_keycap_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* legend, float cap_h);
// Draws one cap of its own width at (x, y); returns that width.
float corva_keycap(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, const char* legend, bool lit,
                   float x, float y, float cap_h, float alpha);
// Draws one cap of a given width; returns it. Nothing is drawn for a width not above 0 or a null
// drawer, style or legend.
float corva_keycap_w(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, const char* legend, bool lit,
                     float x, float y, float cap_h, float cap_w, float alpha);
// A key string's caps left to right, 3 points apart, whatever the tokens mean.
float corva_keycaps_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* keys, float cap_h);
float corva_keycaps(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, const char* keys, bool lit,
                    float x, float y, float cap_h, float alpha);

// Tokens are cut to this many bytes (at a character boundary).
constexpr int kCorvaKeyTokenMax = 31;

// The key code (CorvaKey) and modifier bits (CORVA_MOD_*) of a key string: modifiers add their
// bits, the first key names the code, later keys add only their Shift. False, with the outs
// untouched, when the string names no key. Either out may be null.
bool corva_keys_parse(const char* keys, int32_t* key, uint32_t* mods);

// Where corva_keys_send delivers its events.
typedef void (*CorvaKeySink)(const CorvaEvent* event, void* user);
void corva_keys_set_sink(CorvaKeySink sink, void* user);
// Sends the string's key as key down, a text event when it types a character and neither the
// command nor the control bit is set, and key up; each event has click count -1 (made by the
// kit). False when the string names no key or no sink is set.
bool corva_keys_send(const char* keys);

// [SECTION] Key routing

// Whoever holds the keyboard sees key and text events before any other receiver.
typedef bool (*CorvaKeyOwnerFn)(const CorvaEvent* event, void* user);
// Replaces any owner when both owner and callback are non-null; otherwise does nothing.
void corva_keys_take(const void* owner, CorvaKeyOwnerFn fn, void* user);
// Clears the owner when `owner` is the current one; otherwise does nothing.
void corva_keys_release(const void* owner);
bool corva_keys_taken();
const void* corva_keys_owner();
// The owner's answer for a key-down, key-up or text event; false for other events or no owner.
bool corva_keys_taken_event(const CorvaEvent* event);

// [SECTION] Key hints

constexpr int kCorvaKeyHintText = 48;
constexpr double kCorvaKeyHintDelay = 0.4;  // seconds from a change of control to the hint

// The key string of the control under the pointer, shown after a pause. Owned by its host.
struct CorvaKeyHint {
  int32_t id;  // the control the hint is for; -1 for none
  double since;
  float x, y, w, h;  // the control's rect
  uint8_t below;     // show under the control, else above
  char text[kCorvaKeyHintText];
  CorvaTarget target;  // for the dissolve
};

void corva_keyhint_init(CorvaKeyHint* hint);
void corva_keyhint_release(CorvaKeyHint* hint);
// Every frame: a new id restarts the delay; an id of 0 or more stores the rect, side and text.
void corva_keyhint_step(CorvaKeyHint* hint, int32_t id, bool below, const char* keys, float x, float y, float w,
                        float h, double now);
// Draws the hint centred on its control, kept 6 points inside 0..right_limit. Null style: defaults.
void corva_keyhint_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaKeyHint* hint, const CorvaKeysStyle* style,
                        bool reduced_motion, float right_limit, double now);
// Draws a key string dissolving in over the seconds since it arrived (through `target` when
// given, else whole); returns its width, also while nothing is drawn yet.
float corva_keycaps_arrive(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, CorvaTarget* target,
                           const char* keys, bool reduced_motion, float x, float y, float cap_h, double seconds);

// [SECTION] Key sheet

constexpr int kCorvaKeyWellsMax = 12;  // wells a sheet shows
constexpr int kCorvaKeyRowsMax = 32;   // rows a well shows
constexpr int kCorvaKeyLitMax = 32;    // keys glowing at once
constexpr int kCorvaKeyLegend = 16;    // bytes of a legend with its terminator

// One binding as the application declares it.
struct CorvaKeyRow {
  const char* keys;  // key string
  int32_t icon;      // icon code for the row callback, -1 for none
  uint64_t icon_data;
  const char* desc;
  uint8_t lit;  // draw the row's caps lit
};

// One table of bindings; columns in the three- and two-column layouts.
struct CorvaKeyWell {
  const char* title;
  const CorvaKeyRow* rows;
  int32_t count;
  int32_t column3;
  int32_t column2;
};

// Draws a row's icon at (x, y) (its centre) with a size.
typedef void (*CorvaKeyIconFn)(CorvaDraw* draw, CorvaGlyphs* glyphs, int32_t icon, uint64_t icon_data, void* user,
                               float x, float y, float size, const float* color);
// Asked first when a row's description is clicked; true when it handled the row.
typedef bool (*CorvaKeyRowFn)(const CorvaKeyRow* row, void* user);

struct CorvaKeyLit {
  char legend[kCorvaKeyLegend];
  double time;
};

struct CorvaKeySheet {
  const CorvaKeyWell* wells;  // the host's array, kept
  int32_t well_count;
  CorvaKeyIconFn icon_fn;
  void* icon_user;
  uint8_t open;
  double open_time, close_time;
  float scroll, scroll_target;
  uint8_t close_hover;
  float x, y, w, h;  // panel of the last draw
  float laid_w, laid_font;
  int32_t columns;
  float col_x[3], col_w[3], key_col_w[3];
  float title_y[kCorvaKeyWellsMax], rows_y[kCorvaKeyWellsMax], rows_h[kCorvaKeyWellsMax];
  int32_t well_col[kCorvaKeyWellsMax];
  float content_h;
  uint8_t laid_out;
  int32_t click_well, click_row;
  double click_time;
  CorvaKeyRowFn on_row;
  void* on_row_user;
  int32_t click_cap, hover_well, hover_row, hover_cap;
  float kb_title_y, kb_keys_y, kb_h, key_unit;
  int32_t hover_key, click_key;
  double key_click_time;
  CorvaKeyLit lit[kCorvaKeyLitMax];
  int32_t lit_count;
  CorvaDraw* draw;  // of the last draw, for measuring caps under the pointer
  CorvaGlyphs* glyphs;
  int32_t dropped;  // rows and wells beyond the caps
};

// Zeroes the sheet and keeps the wells (12 at most, 32 rows each; the excess is counted in
// `dropped` and reported on stderr and to the system log).
void corva_keysheet_init(CorvaKeySheet* sheet, const CorvaKeyWell* wells, int32_t count, CorvaKeyIconFn icon_fn,
                         void* icon_user);
void corva_keysheet_set_on_row(CorvaKeySheet* sheet, CorvaKeyRowFn fn, void* user);
void corva_keysheet_open(CorvaKeySheet* sheet, double now);
void corva_keysheet_close(CorvaKeySheet* sheet, double now);
// The new open state.
bool corva_keysheet_toggle(CorvaKeySheet* sheet, double now);
bool corva_keysheet_is_open(const CorvaKeySheet* sheet);
// Open, or still fading out.
bool corva_keysheet_is_visible(const CorvaKeySheet* sheet, double now);
// A key-down of "?" (or "/" with Shift).
bool corva_keys_is_question(const CorvaEvent* event);
// Every event goes here: held keys are tracked always; while open the sheet takes the pointer,
// scrolling, Up, Down and Escape. Scale is pixels per point (not above 0 means 1). True: consumed.
bool corva_keysheet_event(CorvaKeySheet* sheet, const CorvaEvent* event, float scale, double now);
// Draws the sheet over a window of width × height points. Null style: defaults.
void corva_keysheet_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaKeySheet* sheet, const CorvaKeysStyle* style,
                         bool reduced_motion, float win_w, float win_h, double now, double frame_time);
