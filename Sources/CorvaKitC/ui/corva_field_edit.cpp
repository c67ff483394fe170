// corva_field_edit: the text field as a widget — focus and the kit's keyboard, the key table with
// caret and word moves and the clipboard, pointer selection, and the per-frame drawing with
// scrolling, selection, the blinking caret, placeholder, secret dots and the system text caret
// that places the input method's window. Main thread only. Owns the process-wide memory of the
// system caret it last set.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corva_clipboard.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_field.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_keys.h"
#include "corva_window.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Moves and words
// [SECTION] Focus and keys
// [SECTION] Pointer
// [SECTION] Drawing

// ---------------------------------------------------------------------------------------------
// [SECTION] Moves and words
// ---------------------------------------------------------------------------------------------

namespace {

// The system text caret as last told to the window, shared by every field.
const CorvaField* maccar_f = nullptr;
// Window pixels, compared by tell_caret to skip repeated calls. They keep their last values after
// the caret is given back, so they count only while maccar_f is set.
int maccar_x = 0, maccar_y = 0, maccar_h = 0;
int maccar_tells = 0;

const char* txt(const CorvaField* f) { return corva_field_text(f); }

// In a secret field everything counts as one word, so word moves and double clicks do not show
// where its words begin. Elsewhere bytes from 128 up count as word characters, which keeps
// accented letters inside their words.
bool word_ch(const CorvaField* f, int32_t pos) {
  if (f->secret) return true;
  if (pos < 0 || pos >= f->len) return false;
  const unsigned char c = (unsigned char)txt(f)[pos];
  return c >= 128 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Skips separators first, then the word before them: from the end of "foo bar  ", position 9, it
// stops at 4.
int32_t word_left(const CorvaField* f, int32_t pos) {
  while (pos > 0 && !word_ch(f, corva__field_prev(f, pos))) pos = corva__field_prev(f, pos);
  while (pos > 0 && word_ch(f, corva__field_prev(f, pos))) pos = corva__field_prev(f, pos);
  return pos;
}

// Mirrors word_left and stops after the word: in "foo  bar" a move from 3 passes both spaces and
// ends at 8.
int32_t word_right(const CorvaField* f, int32_t pos) {
  while (pos < f->len && !word_ch(f, pos)) pos = corva__field_next(f, pos);
  while (pos < f->len && word_ch(f, pos)) pos = corva__field_next(f, pos);
  return pos;
}

// Leaving the anchor alone is what extends a selection. Only vertical moves keep want_x; other
// moves drop it, so the next Up or Down starts from the new column.
void move_to(CorvaField* f, int32_t pos, bool extend, bool vertical = false) {
  f->caret = corva__field_snap(f, pos);
  if (!extend) f->anchor = f->caret;
  if (!vertical) f->want_x = -1;
  f->reveal = 1;
}

// Measures with the callback stored by the last wrap, so widths are 0 until the field has been
// wrapped once.
float width_of(const CorvaField* f, int32_t a, int32_t b) {
  if (!f->measure || b <= a) return 0;
  return f->measure(txt(f) + a, b - a, f->measure_user);
}

int32_t byte_at_x(const CorvaField* f, int32_t line, float x) {
  const int32_t s = corva__field_line_start(f, line);
  const int32_t e = corva__field_line_end(f, line);
  for (int32_t b = s; b < e;) {
    const int32_t n = corva__field_next(f, b);
    // Compares x with the middle of each code point: with widths of 10, x = 14 passes the first
    // middle at 5, stops before the second at 15 and returns the boundary between them. Measuring
    // from the line start keeps the result in step with the drawn run.
    if (x < (width_of(f, s, b) + width_of(f, s, n)) / 2) return b;
    b = n;
  }
  return e;
}

float caret_col(const CorvaField* f) {
  const int32_t line = corva_field_line_of(f, f->caret);
  return width_of(f, corva__field_line_start(f, line), f->caret);
}

void vertical(CorvaField* f, int dir, bool extend) {
  const int32_t target = corva_field_line_of(f, f->caret) + dir;
  if (f->multiline && target >= 0 && target < f->nlines) {
    // Stored on the first vertical move and kept through the following ones, so crossing a short
    // line does not lose the original column.
    if (f->want_x < 0) f->want_x = caret_col(f);
    move_to(f, byte_at_x(f, target, f->want_x), extend, true);
  } else {
    // Beyond the first or last line, and in a single-line field, the caret goes to the very start
    // or end of the text.
    move_to(f, dir < 0 ? 0 : f->len, extend);
  }
}

// The clipboard call takes a NUL-terminated string, so the selected bytes are copied out first. A
// secret field, an empty selection or a failed allocation leaves the clipboard as it was.
void copy_out(const CorvaField* f) {
  int32_t lo, hi;
  if (f->secret || !corva_field_selection(f, &lo, &hi)) return;
  char stack[1024];
  // The strict comparison reserves the NUL: up to 1,023 bytes fit the stack buffer.
  char* part = (hi - lo) < (int32_t)sizeof stack ? stack : (char*)std::malloc((size_t)(hi - lo) + 1);
  if (!part) return;
  std::memcpy(part, txt(f) + lo, (size_t)(hi - lo));
  part[hi - lo] = 0;
  corva_clipboard_set(part);
  if (part != stack) std::free(part);
}

// Deletes lo..hi for Backspace and Delete, with what both do afterwards.
void erase_key(CorvaField* f, int32_t lo, int32_t hi) {
  corva__field_erase(f, lo, hi);
  f->want_x = -1;
  f->reveal = 1;
  f->bad = 0;
  // Merges with a change already last in the queue, as the insert does, so a held key cannot fill
  // the queue by itself.
  if (!(f->npending > 0 && f->pending[f->npending - 1] == CORVA_FIELD_CHANGED))
    corva__field_queue(f, CORVA_FIELD_CHANGED);
}

// Passes 0 as the time, which corva_field_key takes as unknown; the field then goes on using the
// time of its last draw or event.
bool route_key(const CorvaEvent* event, void* user) { return corva_field_key((CorvaField*)user, event, 0); }

void give_back_caret(const CorvaField* f) {
  // Another field may have taken over the system caret already; its caret must survive this one's
  // blur.
  if (maccar_f != f) return;
  maccar_f = nullptr;
  maccar_tells++;
  corva_window_text_caret(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Focus and keys
// ---------------------------------------------------------------------------------------------

void corva_field_focus(CorvaField* f, bool select_all, double now) {
  if (!f) return;
  f->focused = 1;
  // Restarting the blink shows the caret at once.
  f->blink_t = f->now = now;
  if (select_all) {
    f->anchor = 0;
    f->caret = f->len;
  } else {
    f->anchor = f->caret;
  }
  f->reveal = 1;
  // From here on the keyboard calls route_key with this field as its user pointer, so the record
  // must stay in place until corva_field_blur releases it.
  corva_keys_take(f, route_key, f);
}

// Queues no event; the pointer code adds the click-out code itself. Ending the drag here keeps
// later pointer moves from extending a selection in an unfocused field.
void corva_field_blur(CorvaField* f) {
  if (!f || !f->focused) return;
  f->focused = 0;
  f->dragging = 0;
  f->anchor = f->caret;
  give_back_caret(f);
  corva_keys_release(f);
}

// A focused field consumes each key-down it is given, even one that does nothing, so the caller
// sees no leftover shortcuts. Typed characters arrive separately as text events.
bool corva_field_key(CorvaField* f, const CorvaEvent* ev, double now) {
  if (!f || !ev || !f->focused) return false;
  if (now > 0) f->now = now;
  if (ev->type == CORVA_EV_KEY_UP) return true;
  if (ev->type == CORVA_EV_TEXT) {
    corva_field_insert(f, ev->text);
    f->blink_t = f->now;
    return true;
  }
  if (ev->type != CORVA_EV_KEY_DOWN) return false;
  // Keeps the caret visible while keys are being pressed.
  f->blink_t = f->now;
  const bool shift = ev->mods & CORVA_MOD_SHIFT;
  const bool cmd = ev->mods & CORVA_MOD_COMMAND;
  const bool ctl = ev->mods & CORVA_MOD_CONTROL;
  const bool word = ev->mods & (CORVA_MOD_CONTROL | CORVA_MOD_OPTION);
  int32_t lo, hi;
  // Taken before the switch because the cases below move the caret or erase; lo and hi describe
  // the selection as it was when the key arrived.
  const bool sel = corva_field_selection(f, &lo, &hi);
  const int32_t line = corva_field_line_of(f, f->caret);
  switch (ev->key) {
    case CORVA_KEY_UP:
      if (cmd) move_to(f, 0, shift);
      else vertical(f, -1, shift);
      break;
    case CORVA_KEY_DOWN:
      if (cmd) move_to(f, f->len, shift);
      else vertical(f, 1, shift);
      break;
    case CORVA_KEY_LEFT:
      // The order decides: Command goes to the line start, a plain Left collapses a selection to
      // its lower end without stepping further, and only then do word and single steps apply.
      if (cmd) move_to(f, f->multiline ? corva__field_line_start(f, line) : 0, shift);
      else if (sel && !shift) move_to(f, lo, false);
      else if (word) move_to(f, word_left(f, f->caret), shift);
      else move_to(f, corva__field_prev(f, f->caret), shift);
      break;
    case CORVA_KEY_RIGHT:
      if (cmd) move_to(f, f->multiline ? corva__field_line_end(f, line) : f->len, shift);
      else if (sel && !shift) move_to(f, hi, false);
      else if (word) move_to(f, word_right(f, f->caret), shift);
      else move_to(f, corva__field_next(f, f->caret), shift);
      break;
    case CORVA_KEY_RETURN:
    case CORVA_KEY_ENTER:
      // In a multi-line field plain Return is text, so submitting there takes Control or Command.
      if (!f->multiline || ctl || cmd) corva__field_queue(f, CORVA_FIELD_SUBMIT);
      else corva_field_insert(f, "\n");
      break;
    case CORVA_KEY_ESCAPE: corva__field_queue(f, CORVA_FIELD_CANCEL); break;
    case CORVA_KEY_TAB: corva__field_queue(f, shift ? CORVA_FIELD_BACKTAB : CORVA_FIELD_TAB); break;
    case CORVA_KEY_BACKSPACE:
      if (sel) erase_key(f, lo, hi);
      else erase_key(f, word ? word_left(f, f->caret) : corva__field_prev(f, f->caret), f->caret);
      break;
    case CORVA_KEY_DELETE:
      if (sel) erase_key(f, lo, hi);
      else erase_key(f, f->caret, word ? word_right(f, f->caret) : corva__field_next(f, f->caret));
      break;
    case CORVA_KEY_HOME:
      move_to(f, (!f->multiline || ctl || cmd) ? 0 : corva__field_line_start(f, line), shift);
      break;
    case CORVA_KEY_END:
      move_to(f, (!f->multiline || ctl || cmd) ? f->len : corva__field_line_end(f, line), shift);
      break;
    default:
      if (!(ctl || cmd)) break;
      // The shortcuts below rely on letter key codes being consecutive: C is A + 2, V is A + 21
      // and X is A + 23.
      if (ev->key == CORVA_KEY_A) {
        f->anchor = 0;
        f->caret = f->len;
        f->reveal = 1;
      } else if (ev->key == CORVA_KEY_A + 2) {  // C
        copy_out(f);
      } else if (ev->key == CORVA_KEY_A + 23) {  // X
        copy_out(f);
        if (sel) {
          corva__field_erase(f, lo, hi);
          f->reveal = 1;
          if (!(f->npending > 0 && f->pending[f->npending - 1] == CORVA_FIELD_CHANGED))
            corva__field_queue(f, CORVA_FIELD_CHANGED);
        }
      } else if (ev->key == CORVA_KEY_A + 21) {  // V
        char* clip = corva_clipboard_dup();
        if (clip) {
          // Pasted text goes through the same filter and limits as typing and replaces the
          // selection.
          corva_field_insert(f, clip);
          std::free(clip);
        }
      }
      break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pointer
// ---------------------------------------------------------------------------------------------

namespace {

int32_t byte_at(const CorvaField* f, float x, float y) {
  float col = x - f->box[0] - 6 + f->scroll_x;
  if (col < 0) col = 0;
  int32_t line = 0;
  if (f->multiline && f->line_h > 0) {
    const float rows = (y - f->box[1] - 6 + f->scroll_y) / f->line_h;
    if (rows < 0) return 0;
    line = (int32_t)rows;
    if (line >= f->nlines) return f->len;
  }
  return byte_at_x(f, line, col);
}

}  // namespace

bool corva_field_event(CorvaField* f, const CorvaEvent* ev, float x, float y, double now) {
  if (!f || !ev) return false;
  f->now = now;
  // Uses the box stored by the last draw, so the field has to be drawn before it can be hit.
  const bool inside = x >= f->box[0] && y >= f->box[1] && x < f->box[0] + f->box[2] && y < f->box[1] + f->box[3];
  switch (ev->type) {
    case CORVA_EV_MOVE:
      if (!f->dragging) return false;
      // No inside test here: a drag that leaves the box goes on selecting, and byte_at limits it
      // to the text's ends.
      move_to(f, byte_at(f, x, y), true);
      return true;
    case CORVA_EV_DOWN: {
      if (!inside) {
        if (f->focused) {
          corva_field_blur(f);
          corva__field_queue(f, CORVA_FIELD_CLICK_OUT);
        }
        // Not consumed, so the click that closes this field can still reach whatever lies under
        // it.
        return false;
      }
      // Other buttons are swallowed inside the box without changing focus or selection.
      if (ev->button != 1) return true;
      // Focusing without select_all keeps the old caret as the anchor, so a Shift click extends
      // from there.
      if (!f->focused) corva_field_focus(f, false, now);
      const int32_t pos = byte_at(f, x, y);
      f->blink_t = now;
      if (ev->clicks >= 3) {
        const int32_t line = f->multiline ? corva_field_line_of(f, pos) : 0;
        if (f->multiline) corva_field_select(f, corva__field_line_start(f, line), corva__field_line_end(f, line));
        else corva_field_select(f, 0, f->len);
      } else if (ev->clicks == 2) {
        // byte_at rounds to the nearest boundary, so a click on the right half of a word's last
        // letter lands after the word. Looking at the code point before pos still finds that word.
        const int32_t before = corva__field_prev(f, pos);
        if (word_ch(f, pos)) {
          const int32_t a = (pos > 0 && word_ch(f, before)) ? word_left(f, pos) : pos;
          corva_field_select(f, a, word_right(f, pos));
        } else if (pos > 0 && word_ch(f, before)) {
          corva_field_select(f, word_left(f, pos), pos);
        } else {
          corva_field_select(f, pos, pos);
        }
      } else {
        move_to(f, pos, ev->mods & CORVA_MOD_SHIFT);
        // Only a single click starts a drag; after a double or triple click, moving the pointer
        // leaves the selected word or line alone.
        f->dragging = 1;
      }
      return true;
    }
    case CORVA_EV_UP:
      if (!f->dragging) return false;
      f->dragging = 0;
      return true;
    case CORVA_EV_SCROLL:
      if (!inside || !f->multiline) return false;
      // Precise deltas are used as points, others count as three text lines per unit. The next
      // draw brings the offset back into range, so it may overshoot here.
      f->scroll_y -= ev->precise ? ev->dy : ev->dy * 3 * f->line_h;
      return true;
    case CORVA_EV_KEY_DOWN:
    case CORVA_EV_KEY_UP:
    case CORVA_EV_TEXT: return corva_field_key(f, ev, now);
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

namespace {

struct FaceOf {
  int kind;
  float size;
};

// Measuring and drawing both take the face from here; if they differed, caret and selection would
// drift away from the letters.
FaceOf face_of(const CorvaField* f) { return f->multiline ? FaceOf{kCorvaGlyphUi, 14} : FaceOf{kCorvaGlyphMono, 13}; }

// Called by the wrap and by pointer and key handling between frames. It uses the glyphs and draw
// pointers kept from the last draw, so both must remain valid until the next one.
float glyph_measure(const char* text, int bytes, void* user) {
  const CorvaField* f = (const CorvaField*)user;
  if (bytes <= 0) return 0;
  if (f->secret) {
    int n = 0;
    // Counts code points, not bytes, at 10 points each to match the spacing of the drawn dots:
    // four bytes holding three code points measure 30.
    for (int i = 0; i < bytes; i++) n += ((unsigned char)text[i] & 0xC0) != 0x80;
    return 10.0f * (float)n;
  }
  char stack[4096];
  char* run = bytes < (int)sizeof stack ? stack : (char*)std::malloc((size_t)bytes + 1);
  if (!run) return 0;
  std::memcpy(run, text, (size_t)bytes);
  run[bytes] = 0;
  float w = 0;
  const FaceOf face = face_of(f);
  if (f->glyphs) corva_glyph_measure(f->glyphs, f->draw, face.kind, run, 400, &w, face.size, nullptr);
  else w = corva_pixtext_width(f->draw, run, 1);
  if (run != stack) std::free(run);
  return w;
}

void tell_caret(CorvaDraw* draw, const CorvaField* f, float px, float py) {
  const void* owner = corva_keys_owner();
  // While something else owns the keyboard, this field must not move the input method's window.
  if (owner && owner != f) return;
  const float s = corva_draw_scale(draw);
  float ox = 0, oy = 0;
  corva_draw_origin_get(draw, &ox, &oy);
  // Rounded to whole pixels so that tiny shifts do not cause a new call: at scale 2 with no
  // origin, 10.2 gives 20 and 10.3 gives 21.
  const int x = (int)(px * s + ox + 0.5f);
  const int y = (int)(py * s + oy + 0.5f);
  int h = (int)((f->line_h - 2) * s + 0.5f);
  if (h < 1) h = 1;
  if (maccar_f == f && x == maccar_x && y == maccar_y && h == maccar_h) return;
  maccar_f = f;
  maccar_x = x;
  maccar_y = y;
  maccar_h = h;
  maccar_tells++;
  // The window takes points, so the rounded pixels are divided by the scale again, with the draw
  // origin now included.
  const float rect[4] = {(float)x / s, (float)y / s, 1, (float)h / s};
  corva_window_text_caret(rect);
}

}  // namespace

void corva_field_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaField* f, const CorvaFieldStyle* style, bool hover,
                      bool still, float x, float y, float w, float h, double now) {
  if (!f) return;
  CorvaFieldStyle fallback;
  if (!style) {
    corva_field_style_default(&fallback);
    style = &fallback;
  }
  const FaceOf face = face_of(f);
  // Box, glyphs and draw are stored before the wrap because glyph_measure reads the last two, and
  // pointer events later test against the box.
  f->box[0] = x, f->box[1] = y, f->box[2] = w, f->box[3] = h;
  f->now = now;
  f->glyphs = glyphs;
  f->draw = draw;
  if (glyphs) {
    float th = 0;
    // "Ag" has both a tall letter and a descender, so the line height does not depend on the
    // field's content.
    corva_glyph_measure(glyphs, draw, face.kind, "Ag", 400, nullptr, face.size, &th);
    f->line_h = th > 0 ? th + (f->multiline ? 3.0f : 0.0f) : 16.0f;
  } else {
    f->line_h = 9.0f + (f->multiline ? 3.0f : 0.0f);
  }
  // The width leaves a 6-point inset on each side. This has to run before the caret line is looked
  // up below, since edits leave the line table stale.
  corva_field_wrap(f, glyph_measure, f, w - 12);
  const float hover_to = hover ? 1.0f : 0.0f;
  // Moves a quarter of the remaining way per draw, 0 to 0.25 to 0.4375; with still set it jumps to
  // the target.
  f->hover_t += still ? hover_to - f->hover_t : (hover_to - f->hover_t) * 0.25f;
  corva_hover_zone(4, x, y, w, h);

  const int32_t cline = corva_field_line_of(f, f->caret);
  const float cx = width_of(f, corva__field_line_start(f, cline), f->caret);
  if (f->multiline) {
    const float ih = h - 12;
    if (f->reveal) {
      const float top = (float)cline * f->line_h, bottom = top + f->line_h;
      // Scrolls just far enough to show the caret's line. The top test comes second, so a line
      // taller than the view shows its upper part.
      if (bottom - f->scroll_y > ih) f->scroll_y = bottom - ih;
      if (f->scroll_y > top) f->scroll_y = top;
    }
    // Applied on each draw, also without reveal, to catch wheel overshoot and deleted lines: ten
    // lines of 20 in a view of 100 allow at most 100.
    float most = (float)f->nlines * f->line_h - ih;
    if (most < 0) most = 0;
    if (f->scroll_y > most) f->scroll_y = most;
    if (f->scroll_y < 0) f->scroll_y = 0;
  } else {
    const float iw = w - 12;
    if (f->reveal) {
      // The 2 points keep the caret itself inside the right edge.
      if (cx - f->scroll_x > iw - 2) f->scroll_x = cx - iw + 2;
      if (f->scroll_x > cx) f->scroll_x = cx;
    }
    // Once the whole text fits, an offset left from longer text would hide its beginning.
    if (width_of(f, 0, f->len) <= iw) f->scroll_x = 0;
  }
  // Cleared so that wheel scrolling can move away from the caret until the next edit or move.
  f->reveal = 0;

  corva_fill_rect(draw, x, y, w, h, style->box);
  float old_clip[4];
  const bool had_clip = corva_draw_clip_get(draw, old_clip);
  float clip[4] = {x + 2, y + 2, w - 4, h - 4};
  if (had_clip) {
    const float x0 = std::fmax(clip[0], old_clip[0]), y0 = std::fmax(clip[1], old_clip[1]);
    const float x1 = std::fmin(clip[0] + clip[2], old_clip[0] + old_clip[2]);
    const float y1 = std::fmin(clip[1] + clip[3], old_clip[1] + old_clip[3]);
    // The intersection with the caller's clip may be empty; the size is then 0 instead of
    // negative.
    clip[0] = x0, clip[1] = y0, clip[2] = std::fmax(0.0f, x1 - x0), clip[3] = std::fmax(0.0f, y1 - y0);
  }
  corva_draw_clip(draw, clip);

  const float tx = x + 6 - f->scroll_x;
  float ty;
  int32_t first = 0, last = 0;
  if (f->multiline) {
    ty = y + 6 - f->scroll_y;
    const float ih = h - 12;
    first = (int32_t)(f->scroll_y / f->line_h);
    // One line beyond the computed row covers a partly visible one: scroll 50, line_h 20 and a
    // view of 100 give rows 2 to 8, cut to the last line.
    last = (int32_t)((ih + f->scroll_y) / f->line_h) + 1;
    if (last > f->nlines - 1) last = f->nlines - 1;
  } else {
    ty = y + (h - f->line_h) / 2;
  }
  if (f->len == 0 && f->placeholder && f->placeholder[0] && glyphs)
    corva_glyph_draw(glyphs, draw, face.kind, f->placeholder, 400, 0, x + 6, ty, face.size, style->placeholder);
  int32_t lo = 0, hi = 0;
  const bool sel = f->focused && corva_field_selection(f, &lo, &hi);
  char line_buf[kCorvaFieldInline];
  for (int32_t i = first; i <= last; i++) {
    const int32_t s = corva__field_line_start(f, i), e = corva__field_line_end(f, i);
    const float ly = ty + (float)i * f->line_h;
    // lo may equal e, so a selection that starts at the line break still marks this line.
    if (sel && hi > s && lo <= e) {
      const float a = tx + width_of(f, s, lo > s ? lo : s);
      float b = tx + width_of(f, s, hi < e ? hi : e);
      // Four extra points show that the break at the line's end is selected too, which also makes
      // a selected empty line visible.
      if (hi > e && i < f->nlines - 1) b += 4;
      corva_fill_rect(draw, a, ly, b - a, f->line_h, style->selection);
    }
    if (f->secret) {
      // A dot is 6 wide with 2 points on each side, the 10 that glyph_measure counts, so caret and
      // pointer positions match the dots.
      int k = 0;
      for (int32_t p = s; p < e; p = corva__field_next(f, p), k++)
        corva_fill_rect(draw, tx + 2 + 10.0f * (float)k, ly + (f->line_h - 6) / 2, 6, 6, style->text);
      continue;
    }
    int32_t n = e - s;
    if (n <= 0) continue;
    if (n > kCorvaFieldInline - 1) n = kCorvaFieldInline - 1;
    std::memcpy(line_buf, txt(f) + s, (size_t)n);
    line_buf[n] = 0;
    if (glyphs) corva_glyph_draw(glyphs, draw, face.kind, line_buf, 400, 0, tx, ly, face.size, style->text);
    else corva_pixtext(draw, line_buf, 0, tx, ly, 1, style->text);
  }
  if (f->focused) {
    const float caret_y = ty + (float)cline * f->line_h + 1;
    tell_caret(draw, f, tx + cx, caret_y);
    const double since = f->now - f->blink_t;
    // The caret shows during the first half of each unit of time since blink_t; with still set it
    // stays on.
    if (still || since - std::floor(since) < 0.5)
      corva_fill_rect(draw, tx + cx - 0.5f, caret_y, 1.5f, f->line_h - 2, style->text);
  }
  // The frame is drawn after this because the field's clip lies 2 points inside the box and would
  // cut the 1-point border away.
  corva_draw_clip(draw, had_clip ? old_clip : nullptr);
  const float* edge = style->edge;
  float mixed[4];
  // Invalid content outranks focus, so a bad field keeps its marking while it is being edited.
  if (f->bad) {
    edge = style->edge_bad;
  } else if (f->focused) {
    edge = style->edge_focus;
  } else {
    // Blends by hover_t: an edge value of 0.16 and a hover value of 0.4 give 0.28 halfway.
    for (int i = 0; i < 4; i++) mixed[i] = style->edge[i] + (style->edge_hover[i] - style->edge[i]) * f->hover_t;
    edge = mixed;
  }
  corva_frame_rect(draw, x, y, w, h, 1, edge);
}

bool corva_field_sys_caret_test(int* x, int* y, int* h) {
  if (x) *x = maccar_x;
  if (y) *y = maccar_y;
  if (h) *h = maccar_h;
  return maccar_f != nullptr;
}

// Counts the calls that set the system caret and those that gave it back; a redraw with an
// unchanged caret adds nothing.
int corva_field_sys_caret_tells_test() { return maccar_tells; }
