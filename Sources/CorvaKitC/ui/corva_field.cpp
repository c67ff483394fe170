// corva_field: the text field's record, its storage, the filtered insert, selection, wrapping and
// the owner's event queue. Keys, pointer and drawing live in corva_field_edit.cpp.
#include "corva_field.h"

#include <cstdlib>
#include <cstring>

#include "corva_theme.h"

namespace {

// Keeps an editable UTF-8 string with its caret, selection and line starts, held inside the record
// until a larger capacity moves text and line table to the heap together. An insert deletes the
// selection, cleans the new text in a staging buffer and splices it in at the caret. Changes raise
// rev, which corva_field_wrap compares with wrap_rev to see whether the line starts are stale, so
// line lookups fit the text only after a wrap that follows the last change. The insert also queues
// an event, which the owner drains with corva_field_poll.
char* text_of(CorvaField* f) { return f->heap ? f->heap : f->buf; }
const char* text_of(const CorvaField* f) { return f->heap ? f->heap : f->buf; }
int32_t* lines_of(CorvaField* f) { return f->heap_lines ? f->heap_lines : f->lines; }
const int32_t* lines_of(const CorvaField* f) { return f->heap_lines ? f->heap_lines : f->lines; }
int32_t lines_cap(const CorvaField* f) { return f->heap_lines ? f->heap_lines_cap : kCorvaFieldLines; }

// True for bytes of the form 10xxxxxx, which continue a code point; stepping over them is how
// positions stay on code point starts.
bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the code point whose lead byte is `c` as the insert decodes it, given `left` bytes.
int cp_len(const unsigned char* s, int left, uint32_t* cp) {
  const unsigned char c = s[0];
  int n = 1;
  uint32_t v = 0xFFFD;
  if ((c & 0xE0) == 0xC0) n = 2, v = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, v = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, v = c & 0x07;
  else if (c < 0x80) n = 1, v = c;
  else n = 1;
  if (n > 1) {
    // Checked before the loop so that a sequence cut off by the end of the input is not read past
    // it; with n back at 1 the loop does not run.
    if (n > left) n = 1, v = 0xFFFD;
    for (int i = 1; i < n; i++) {
      if (!is_cont(s[i])) {
        n = 1;
        v = 0xFFFD;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
      v = (v << 6) | (s[i] & 0x3F);
    }
  }
  *cp = v;
  return n;
}

// Even an empty text has one line starting at 0, so the line lookups have an entry to read.
void reset_lines(CorvaField* f) {
  lines_of(f)[0] = 0;
  f->nlines = 1;
}

}  // namespace

// Meant for a record that holds no heap storage: the memset clears the heap pointers without
// freeing what they point to.
void corva_field_init(CorvaField* field, int multiline) {
  if (!field) return;
  std::memset(field, 0, sizeof *field);
  field->multiline = multiline ? 1 : 0;
  field->want_x = -1;
  field->nlines = 1;
  // rev starts at 0, so -1 cannot match it and the first wrap does its work.
  field->wrap_rev = -1;
}

void corva_field_style_default(CorvaFieldStyle* s) {
  if (!s) return;
  const CorvaTheme* t = corva_theme();
  const float box[4] = {0.03f, 0.033f, 0.04f, 1};
  corva_rgba_copy(s->box, box);
  corva_rgba_copy(s->text, t->c[7]);
  corva_rgba_alpha(s->placeholder, t->c[7], 0.3f);
  corva_rgba_alpha(s->edge, t->c[7], 0.16f);
  corva_rgba_alpha(s->edge_hover, t->c[7], 0.4f);
  corva_rgba_copy(s->edge_focus, t->c[2]);
  corva_rgba_copy(s->edge_bad, t->c[9]);
  corva_rgba_alpha(s->selection, t->c[2], 0.35f);
}

const char* corva_field_text(const CorvaField* field) { return field ? text_of(field) : ""; }

int32_t corva__field_cap(const CorvaField* f) { return f->heap ? f->heap_cap : kCorvaFieldInline; }

// A full queue drops the new code and keeps the older ones in order.
void corva__field_queue(CorvaField* f, int32_t code) {
  if (f->npending < kCorvaFieldPending) f->pending[f->npending++] = code;
}

// Queues no event; callers that need one add it themselves. The caret moves to lo even when the
// range turns out empty.
void corva__field_erase(CorvaField* f, int32_t lo, int32_t hi) {
  if (lo < 0) lo = 0;
  if (hi > f->len) hi = f->len;
  if (hi > lo) {
    char* t = text_of(f);
    // The extra byte carries the NUL along: erasing 1..3 of "hello" moves the three bytes "lo" and
    // NUL, giving "hlo" with len 3.
    std::memmove(t + lo, t + hi, (size_t)(f->len - hi + 1));
    f->len -= hi - lo;
    f->rev++;
  }
  f->caret = f->anchor = lo < f->len ? lo : f->len;
}

void corva_field_insert(CorvaField* f, const char* text) {
  if (!f) return;
  const int32_t cap = corva__field_cap(f);
  // A code point takes at least one byte, so using cap as the limit leaves the byte check below to
  // decide.
  const int64_t limit = f->max_chars > 0 ? f->max_chars : cap;
  bool changed = false;
  int32_t lo, hi;
  if (corva_field_selection(f, &lo, &hi)) {
    corva__field_erase(f, lo, hi);
    changed = true;
  }
  const size_t in_len = text ? std::strlen(text) : 0;
  char stack[256];
  char* stage = stack;
  if (in_len >= sizeof stack) {
    // Cleaning drops or shortens code points but does not lengthen them, so the input length is
    // enough; the stage needs no NUL.
    stage = (char*)std::malloc(in_len);
  }
  int32_t gathered = 0;
  if (stage) {
    const char* t = text_of(f);
    int64_t count = 0;
    for (int32_t i = 0; i < f->len; i++)
      if (!is_cont((unsigned char)t[i])) count++;
    const unsigned char* s = (const unsigned char*)text;
    size_t i = 0;
    while (i < in_len) {
      uint32_t cp;
      const int n = cp_len(s + i, (int)(in_len - i), &cp);
      const unsigned char* bytes = s + i;
      // Advanced before the tests below, so that a skipped code point cannot stall the loop.
      i += (size_t)n;
      char one = 0;  // a space or Line Feed is stored as that one byte
      // Dropping Carriage Return turns a CR LF pair into one Line Feed, or into one space in a
      // single-line field. The filter sees the value after this mapping.
      if (cp == 9) cp = ' ';
      else if (cp == 10 && !f->multiline) cp = ' ';
      else if (cp == 13 || cp == 127 || (cp < 32 && cp != 10)) continue;
      if (cp == ' ' || cp == 10) one = (char)cp;
      if (f->filter && !f->filter(cp, f->filter_user)) continue;
      const int need = one ? 1 : n;
      // Stopping at cap - 1 bytes leaves room for the NUL: 4,095 bytes of text inline. The rest of
      // the input is dropped here, so a shorter code point further on cannot slip in after a gap.
      if (count >= limit || (int64_t)f->len + gathered + need >= cap) break;
      if (one) stage[gathered] = one;
      else std::memcpy(stage + gathered, bytes, (size_t)n);
      gathered += need;
      count++;
    }
    if (gathered > 0) {
      char* d = text_of(f);
      // The tail, NUL included, has to move up before the copy overwrites its old place. After the
      // erase above, the caret is where the selection began.
      std::memmove(d + f->caret + gathered, d + f->caret, (size_t)(f->len - f->caret + 1));
      std::memcpy(d + f->caret, stage, (size_t)gathered);
      f->len += gathered;
      f->caret += gathered;
      changed = true;
    }
    if (stage != stack) std::free(stage);
  } else {
    changed = false;  // the staging buffer could not be had: a deleted selection stays deleted, silently
  }
  f->anchor = f->caret;
  f->want_x = -1;
  f->reveal = 1;
  if (changed) {
    f->rev++;
    f->bad = 0;
    // Successive changes merge into one event until the owner polls. Only the newest entry is
    // compared, so a change after a submit still gets its own place in the order.
    if (!(f->npending > 0 && f->pending[f->npending - 1] == CORVA_FIELD_CHANGED))
      corva__field_queue(f, CORVA_FIELD_CHANGED);
  }
}

// The text must not point into this field's own storage, because the first byte there is zeroed
// before the insert reads it. Filter and limits apply as for typing.
void corva_field_set(CorvaField* f, const char* text) {
  if (!f) return;
  f->len = 0;
  text_of(f)[0] = 0;
  f->caret = f->anchor = 0;
  f->rev++;
  corva_field_insert(f, text);
  // Comes after the insert to remove the change it queued; events still waiting from before go
  // too.
  f->npending = 0;
  f->scroll_x = f->scroll_y = 0;
}

// Applies to later inserts only; text already in the field is not tested again.
void corva_field_set_filter(CorvaField* f, CorvaFieldFilter fn, void* user) {
  if (!f) return;
  f->filter = fn;
  f->filter_user = fn ? user : nullptr;
}

bool corva_field_filter_name(uint32_t cp) {
  // Must come first: strchr converts its argument to char, so 0x12F would be searched for as 0x2F,
  // the slash.
  if (cp > 127) return true;
  return !std::strchr("\\/:*?\"<>|", (int)cp) && cp != 0;
}

void corva_field_set_bad(CorvaField* f, bool bad) {
  if (f) f->bad = bad ? 1 : 0;
}

void corva_field_set_secret(CorvaField* f, bool on) {
  if (!f) return;
  f->secret = (on && !f->multiline) ? 1 : 0;
  f->rev++;
}

// Does not shrink. Both blocks are obtained before the field is touched, so a failure leaves it as
// it was.
bool corva_field_set_capacity(CorvaField* f, int32_t bytes) {
  if (!f) return false;
  if (bytes <= kCorvaFieldInline) return true;
  if (f->heap && f->heap_cap >= bytes) return true;
  // One line start per 16 bytes, but no fewer than the inline table has: 16,384 bytes give 1,024
  // starts.
  const int32_t nl = bytes < 8208 ? kCorvaFieldLines : bytes / 16;
  char* text = (char*)std::malloc((size_t)bytes);
  int32_t* lines = (int32_t*)std::malloc(sizeof(int32_t) * (size_t)nl);
  if (!text || !lines) {
    std::free(text);
    std::free(lines);
    return false;
  }
  // The old text may live in the heap block freed next, so it is copied first.
  std::memcpy(text, text_of(f), (size_t)f->len + 1);
  std::free(f->heap);
  std::free(f->heap_lines);
  f->heap = text;
  f->heap_cap = bytes;
  f->heap_lines = lines;
  f->heap_lines_cap = nl;
  // The new table is uninitialised, and lines_of finds it only once heap_lines is set; raising rev
  // then makes the next wrap fill it.
  reset_lines(f);
  f->rev++;
  return true;
}

// The field stays usable with its inline storage, and a second call does nothing.
void corva_field_free(CorvaField* f) {
  if (!f || !f->heap) return;
  const int32_t keep = f->len < kCorvaFieldInline - 1 ? f->len : kCorvaFieldInline - 1;
  std::memcpy(f->buf, f->heap, (size_t)keep);
  f->buf[keep] = 0;
  f->len = keep;
  std::free(f->heap);
  std::free(f->heap_lines);
  f->heap = nullptr;
  f->heap_lines = nullptr;
  f->heap_cap = f->heap_lines_cap = 0;
  if (f->caret > keep) f->caret = keep;
  if (f->anchor > keep) f->anchor = keep;
  reset_lines(f);
  f->rev++;
}

// For a non-null field both ends are written even when the result is false; they then equal the
// caret.
bool corva_field_selection(const CorvaField* f, int32_t* lo, int32_t* hi) {
  if (!f) return false;
  const int32_t a = f->anchor < f->caret ? f->anchor : f->caret;
  const int32_t b = f->anchor < f->caret ? f->caret : f->anchor;
  if (lo) *lo = a;
  if (hi) *hi = b;
  return b > a;
}

int32_t corva__field_snap(const CorvaField* f, int32_t pos) {
  if (pos < 0) pos = 0;
  if (pos > f->len) pos = f->len;
  const char* t = text_of(f);
  while (pos > 0 && pos < f->len && is_cont((unsigned char)t[pos])) pos--;
  return pos;
}

int32_t corva__field_next(const CorvaField* f, int32_t pos) {
  const char* t = text_of(f);
  if (pos >= f->len) return f->len;
  pos++;
  while (pos < f->len && is_cont((unsigned char)t[pos])) pos++;
  return pos;
}

int32_t corva__field_prev(const CorvaField* f, int32_t pos) {
  const char* t = text_of(f);
  if (pos <= 0) return 0;
  pos--;
  while (pos > 0 && is_cont((unsigned char)t[pos])) pos--;
  return pos;
}

void corva_field_select(CorvaField* f, int32_t anchor, int32_t caret) {
  if (!f) return;
  f->anchor = corva__field_snap(f, anchor);
  f->caret = corva__field_snap(f, caret);
  f->want_x = -1;
  f->reveal = 1;
}

int32_t corva_field_line_of(const CorvaField* f, int32_t pos) {
  if (!f) return 0;
  const int32_t* l = lines_of(f);
  int32_t lo = 0, hi = f->nlines - 1;
  while (lo < hi) {  // last start at or before pos
    // Rounding up keeps the search moving: with lo 0 and hi 1, mid is 1, so either branch ends it.
    // A position where two lines meet counts as the start of the later one.
    const int32_t mid = (lo + hi + 1) / 2;
    if (l[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

int32_t corva__field_line_start(const CorvaField* f, int32_t line) {
  if (line <= 0) return 0;
  if (line >= f->nlines) line = f->nlines - 1;
  return lines_of(f)[line];
}

int32_t corva__field_line_end(const CorvaField* f, int32_t line) {
  if (line < 0) line = 0;
  if (line >= f->nlines - 1) return f->len;
  const int32_t next = lines_of(f)[line + 1];
  const char c = text_of(f)[next - 1];
  // One space or Line Feed at the break is left out of the visible end; a word split in the middle
  // has none, so its line ends where the next starts.
  return (next > 0 && (c == ' ' || c == '\n')) ? next - 1 : next;
}

// Breaks greedily at spaces and splits a word only when it is too wide for a line by itself. The
// measure is stored even when the table is still current, because caret and pointer code measure
// with it too.
void corva_field_wrap(CorvaField* f, CorvaFieldMeasure measure, void* user, float width) {
  if (!f) return;
  f->measure = measure;
  f->measure_user = user;
  if (f->rev == f->wrap_rev && width == f->wrap_w) return;
  f->wrap_rev = f->rev;
  f->wrap_w = width;
  reset_lines(f);
  if (!f->multiline || f->len == 0) return;
  const char* t = text_of(f);
  int32_t* table = lines_of(f);
  const int32_t cap = lines_cap(f);
  auto width_of = [&](int32_t a, int32_t b) { return (measure && b > a) ? measure(t + a, b - a, user) : 0.0f; };
  auto push = [&](int32_t start) {
    // With the table full, wrapping stops and the remaining text stays on the last line.
    if (f->nlines >= cap) return false;
    table[f->nlines++] = start;
    return true;
  };
  // ls is the current line's start, brk the position after its latest space or -1. With one unit
  // per byte and width 5, "aa bb cc" sets brk to 6, finds 0..8 too wide and starts the second line
  // at 6.
  int32_t ls = 0, brk = -1, pos = 0;
  while (pos < f->len) {
    const char c = t[pos];
    if (c == '\n') {
      // Text ending in a Line Feed therefore gets an empty last line, where the caret can stand.
      if (!push(pos + 1)) return;
      ls = pos + 1;
      brk = -1;
      pos++;
      continue;
    }
    if (c == ' ') {
      // Spaces are not measured here, so those at a line's end may hang past the width instead of
      // opening the next line.
      pos++;
      brk = pos;
      continue;
    }
    int32_t we = pos;
    while (we < f->len && t[we] != ' ' && t[we] != '\n') we++;
    if (width_of(ls, we) <= width) {
      pos = we;
      continue;
    }
    if (brk > ls) {
      if (!push(brk)) return;
      // pos goes back to the break so that the word is measured again from its new line start.
      ls = pos = brk;
      brk = -1;
      continue;
    }
    int32_t e = corva__field_next(f, ls);  // at least one code point stays
    // n runs one code point ahead of e: with one unit per byte and width 4, "abcdef" stops at n =
    // 5 and splits at e = 4.
    for (int32_t n = corva__field_next(f, e); e < we; n = corva__field_next(f, n)) {
      if (n > we || width_of(ls, n) > width) break;
      e = n;
    }
    if (e >= we) {  // the one code point left is the whole word: nothing follows it on a line of its own
      pos = we;
      continue;
    }
    if (!push(e)) return;
    ls = pos = e;
    brk = -1;
  }
}

int32_t corva_field_poll(CorvaField* f) {
  if (!f || f->npending <= 0) return 0;
  const int32_t code = f->pending[0];
  f->npending--;
  std::memmove(f->pending, f->pending + 1, sizeof(int32_t) * (size_t)f->npending);
  return code;
}
