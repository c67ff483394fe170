// corva_state: the state registry (see corva_state.h). Main thread only. Owns its rows; reads and
// writes the application's variables through the bound pointers during the frame.
#include "corva_state.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_json.h"
#include "corva_text.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Texts and numbers: cutting, number reading, decimals, the JSON appender
// [SECTION] Registration: corva_state_init, corva_state_bool/num/choice/text, flags, find
// [SECTION] Values: display text, JSON value, corva_state_set, watch, lit
// [SECTION] JSON: corva_state_json, corva_state_describe
// [SECTION] Remote functions: corva_state_call

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts and numbers: cutting, number reading, decimals, the JSON appender
// ---------------------------------------------------------------------------------------------

namespace {

// The key field in CorvaStateRow has 40 bytes: 39 for the text and one for the NUL. new_row copies
// a buffer of kKeyMax + 1 bytes over that field, so the two sizes must change together.
constexpr int32_t kKeyMax = 39;
constexpr int32_t kValueMax = 2047;  // a value given to "state.set"

// Copies at most cap - 1 bytes of src (stopping at a NUL), cut on a whole UTF-8 character.
int32_t copy_cut(char* dst, int32_t cap, const char* src, size_t src_max) {
  if (!dst || cap <= 0) return 0;
  // src_max bounds the scan, so a bound text buffer without a NUL is read no further than its
  // capacity. A null src counts as empty.
  const size_t len = src ? strnlen(src, src_max) : 0;
  const size_t n = corva_text_fit(src, len, (size_t)(cap - 1));
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
  return (int32_t)n;
}

// A text that is one finite number with nothing but white space around it.
bool read_number(const char* s, double* out) {
  if (!s) return false;
  char* end = nullptr;
  const double v = strtod(s, &end);
  // strtod leaves end at the start when it read nothing, as for "" or "abc".
  if (end == s) return false;
  while (*end && isspace((unsigned char)*end)) end++;
  // "12 dB" is refused because the scan stops at the d. "inf" and "nan" get through strtod, so
  // isfinite has to turn them away.
  if (*end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

uint64_t hash_bytes(const char* s, size_t n) { return corva_text_hash(s, n) ^ n; }

// Decimals of a number row's display text; its JSON value has one more.
int32_t decimals(const CorvaStateRow* r) {
  // Without a step, a hundredth of the range stands in for one: -60 to 0 gives 0.6, hence one
  // decimal. A step of 0.05 gives two.
  const double st = r->step > 0 ? (double)r->step : ((double)r->max - (double)r->min) / 100.0;
  // The thresholds sit just under 1, 0.1 and 0.01 because a float step may widen to slightly less
  // than its decimal value: 0.01f becomes about 0.0099999998 and must still count as two decimals.
  if (st >= 0.999) return 0;
  if (st >= 0.0999) return 1;
  if (st >= 0.00999) return 2;
  return 3;
}

using Out = CorvaTextOut;

void out_str_n(Out* o, const char* s, int32_t n) { corva_ctl_out_str(o, s, n); }

void out_str(Out* o, const char* s) { out_str_n(o, s ? s : "", s ? (int32_t)strlen(s) : 0); }

// A formatted number, bare when it is a JSON number, else quoted.
void out_num(Out* o, const char* fmt, int32_t prec, double v) {
  if (o->over) return;
  char t[400];
  // A negative prec means that fmt has no "*" and takes the value alone, as the "%g" calls in
  // corva_state_describe do.
  if (prec >= 0)
    corva_text_printf(t, sizeof t, fmt, prec, v);
  else
    corva_text_printf(t, sizeof t, fmt, v);
  corva_ctl_out_num(o, t);
}

int32_t out_finish(Out* o) {
  // Cut JSON would not parse, so an overflow empties the buffer and returns 0. Callers take 0 as
  // "did not fit", which is unambiguous because each finished document has at least its brackets.
  if (o->over) {
    if (o->data && o->capacity > 0) o->data[0] = '\0';
    return 0;
  }
  return (int32_t)o->length;
}

// The application owns the index and may leave it outside the list, so the range is checked on
// each read. Null also stands for a null entry in words.
const char* word_of(const CorvaStateRow* r, int32_t i) {
  if (i < 0 || i >= r->count || !r->words[i]) return nullptr;
  return r->words[i];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Registration: corva_state_init, corva_state_bool/num/choice/text, flags, find
// ---------------------------------------------------------------------------------------------

namespace {

bool valid_row(const CorvaState* s, int32_t row) { return s && row >= 0 && row < s->count; }

// Declared ahead because commit_row needs it, while its body relies on display in the next
// section.
void snapshot(const CorvaStateRow* r, char* seen, uint64_t* hash);

// The next row, cleared and named; null when the registry refuses the key.
CorvaStateRow* new_row(CorvaState* s, const char* section, const char* key, const char* label,
                       int32_t kind) {
  // Refusal happens before the registry is touched, so a failed registration leaves count and the
  // existing rows as they were.
  if (!s || !key || !*key || s->count >= CORVA_STATE_ROWS) return nullptr;
  char k[kKeyMax + 1];
  copy_cut(k, sizeof k, key, SIZE_MAX);
  // The duplicate check runs on the cut key, the form that is stored. Two long keys that share
  // their first 39 bytes therefore collide, and the second is refused.
  if (corva_state_find(s, k) >= 0) return nullptr;
  // The slot just past the last row is filled in place. It stays outside the registry until
  // commit_row raises count, so the caller can still bind its pointers.
  CorvaStateRow* r = &s->rows[s->count];
  memset(r, 0, sizeof *r);
  memcpy(r->key, k, sizeof k);
  copy_cut(r->label, sizeof r->label, label ? label : key, SIZE_MAX);
  copy_cut(r->section, sizeof r->section, section, SIZE_MAX);
  r->kind = kind;
  r->changed_at = -1;
  return r;
}

// Call this after the value pointer and its limits are set, since snapshot reads through them.
// Taking the starting value as already seen keeps the first corva_state_watch from reporting it as
// a change. The index returned is the count before the increment.
int32_t commit_row(CorvaState* s, CorvaStateRow* r) {
  snapshot(r, r->seen, &r->seen_hash);
  return s->count++;
}

}  // namespace

// Clears every row, so indexes handed out earlier no longer name anything. changed may be null;
// record tests it before calling.
void corva_state_init(CorvaState* s, CorvaStateChanged changed, void* user) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  s->changed = changed;
  s->user = user;
}

int32_t corva_state_bool(CorvaState* s, const char* section, const char* key, const char* label,
                         uint8_t* value) {
  // Checked before new_row because commit_row reads the value at once.
  if (!value) return -1;
  CorvaStateRow* r = new_row(s, section, key, label, CORVA_STATE_BOOL);
  if (!r) return -1;
  r->flag = value;
  return commit_row(s, r);
}

int32_t corva_state_num(CorvaState* s, const char* section, const char* key, const char* label,
                        float* value, const char* unit, float min, float max, float step) {
  // A range with an infinite end could not be snapped, stepped or written as JSON.
  if (!value || !std::isfinite(min) || !std::isfinite(max) || !(min < max)) return -1;
  CorvaStateRow* r = new_row(s, section, key, label, CORVA_STATE_NUMBER);
  if (!r) return -1;
  r->num = value;
  r->min = min;
  r->max = max;
  // A step that is negative, zero or not finite is stored as 0, which set_number takes as "no
  // snapping" and decimals as "go by the range".
  r->step = std::isfinite(step) && step > 0 ? step : 0.0f;
  // The pointer is kept, not the text, so the unit string must outlive the row.
  r->unit = unit;
  return commit_row(s, r);
}

int32_t corva_state_choice(CorvaState* s, const char* section, const char* key, const char* label,
                           int32_t* value, const char* const* words, int32_t count) {
  // At least one word is required because set_choice divides by count. The words array is kept by
  // pointer and must outlive the row.
  if (!value || !words || count <= 0) return -1;
  CorvaStateRow* r = new_row(s, section, key, label, CORVA_STATE_CHOICE);
  if (!r) return -1;
  r->index = value;
  r->words = words;
  r->count = count;
  return commit_row(s, r);
}

int32_t corva_state_text(CorvaState* s, const char* section, const char* key, const char* label,
                         char* buf, int32_t cap) {
  if (!buf || cap <= 0) return -1;
  CorvaStateRow* r = new_row(s, section, key, label, CORVA_STATE_TEXT);
  if (!r) return -1;
  r->text = buf;
  // cap is the whole size of the buffer, NUL included, so a later set stores at most cap - 1
  // bytes.
  r->cap = cap;
  return commit_row(s, r);
}

// Both flags are replaced on each call. read_only is enforced in corva_state_set for every writer,
// while destructive is checked in corva_state_call alone; the application's own writes through its
// pointer meet neither.
void corva_state_flags(CorvaState* s, int32_t row, bool read_only, bool destructive) {
  if (!valid_row(s, row)) return;
  s->rows[row].read_only = read_only;
  s->rows[row].destructive = destructive;
}

void corva_state_text_shown_empty(CorvaState* s, int32_t row, const char* shown) {
  if (!valid_row(s, row) || s->rows[row].kind != CORVA_STATE_TEXT) return;
  // The pointer is read again at each display, so the application may change the text behind it
  // but must keep it alive. snapshot ignores it, so such a change is not recorded as a change of
  // the row.
  s->rows[row].shown_empty = shown;
}

int32_t corva_state_find(const CorvaState* s, const char* key) {
  if (!s || !key) return -1;
  // The comparison is exact and case-sensitive. new_row admits no duplicates, so the first match
  // is the sole one.
  for (int32_t i = 0; i < s->count; i++)
    if (strcmp(s->rows[i].key, key) == 0) return i;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Values: display text, JSON value, corva_state_set, watch, lit
// ---------------------------------------------------------------------------------------------

namespace {

int32_t display(const CorvaStateRow* r, char* buf, int32_t size) {
  if (!buf || size <= 0) return 0;
  switch (r->kind) {
    case CORVA_STATE_BOOL:
      return copy_cut(buf, size, *r->flag ? "ON" : "OFF", SIZE_MAX);
    case CORVA_STATE_NUMBER: {
      const bool unit = r->unit && *r->unit;
      const int k = snprintf(buf, (size_t)size, "%.*f%s%s", decimals(r), (double)*r->num,
                             unit ? " " : "", unit ? r->unit : "");
      // snprintf returns the length the full text would have had, so a cut text is reported as the
      // size - 1 bytes actually in the buffer.
      return k < 0 ? 0 : k < size ? k : size - 1;
    }
    case CORVA_STATE_CHOICE: {
      const char* w = word_of(r, *r->index);
      return copy_cut(buf, size, w ? w : "?", SIZE_MAX);
    }
    default:
      if (!r->text[0] && r->shown_empty) return copy_cut(buf, size, r->shown_empty, SIZE_MAX);
      return copy_cut(buf, size, r->text, (size_t)r->cap);
  }
}

void snapshot(const CorvaStateRow* r, char* seen, uint64_t* hash) {
  if (r->kind == CORVA_STATE_TEXT) {
    *hash = hash_bytes(r->text, strnlen(r->text, (size_t)r->cap));
    copy_cut(seen, 64, r->text, (size_t)r->cap);
    return;
  }
  char full[400];
  // Other kinds are compared by what they show. A one-decimal number going from -30.00 to -30.04
  // still reads "-30.0" and does not count as a change.
  const int32_t n = display(r, full, sizeof full);
  *hash = hash_bytes(full, (size_t)n);
  copy_cut(seen, 64, full, SIZE_MAX);
}

void out_value(Out* o, const CorvaStateRow* r) {
  switch (r->kind) {
    case CORVA_STATE_BOOL:
      corva_text_puts(o, *r->flag ? "true" : "false");
      break;
    case CORVA_STATE_NUMBER:
      // One decimal more than the display text, so a step of 0.25 shows as 0.3 on the page but
      // reads 0.25 in JSON.
      out_num(o, "%.*f", decimals(r) + 1, (double)*r->num);
      break;
    case CORVA_STATE_CHOICE: {
      const char* w = word_of(r, *r->index);
      out_str(o, w ? w : "");
      break;
    }
    default:
      out_str_n(o, r->text, (int32_t)strnlen(r->text, (size_t)r->cap));
  }
}

void record(CorvaState* s, int32_t row, int32_t writer, double t) {
  CorvaStateRow* r = &s->rows[row];
  char seen[64];
  uint64_t hash;
  snapshot(r, seen, &hash);
  // Setting a row to the value it already has ends here: no callback, no new time for
  // corva_state_lit, no count in changes.
  if (hash == r->seen_hash && strcmp(seen, r->seen) == 0) return;
  memcpy(r->seen, seen, sizeof seen);
  r->seen_hash = hash;
  r->changed_at = t;
  r->writer = writer;
  s->changes++;
  // The row is updated first, so the callback already finds the new value, time and writer.
  // Changes by the application are recorded without a callback, since it made them itself.
  if (writer != CORVA_WRITER_APP && s->changed) s->changed(row, writer, s->user, t);
}

bool set_bool(CorvaStateRow* r, const char* text) {
  static constexpr const char* kOn[] = {"on", "true", "yes", "1"};
  static constexpr const char* kOff[] = {"off", "false", "no", "0"};
  // Words are matched whole and without regard to case. Nothing is trimmed, so " on" is refused.
  if (strcasecmp(text, "toggle") == 0) {
    *r->flag = *r->flag ? 0 : 1;
    return true;
  }
  for (const char* w : kOn)
    if (strcasecmp(text, w) == 0) {
      *r->flag = 1;
      return true;
    }
  for (const char* w : kOff)
    if (strcasecmp(text, w) == 0) {
      *r->flag = 0;
      return true;
    }
  return false;
}

bool set_number(CorvaStateRow* r, const char* text) {
  double v;
  if (!read_number(text, &v)) return false;
  const double min = r->min, max = r->max, step = r->step;
  // Steps are counted from min, not from zero. With min -60 and step 0.5, "-29.8" lies 60.4 steps
  // up, rounds to 60 and becomes -30.
  if (step > 0) v = min + step * std::floor((v - min) / step + 0.5);
  // Clamping follows the snap because rounding can pass the end of the range: from 0 to 2 in steps
  // of 0.75, "2" snaps to 2.25 and is brought back to 2. A number outside the range is thus
  // clamped, not refused.
  if (v < min) v = min;
  if (v > max) v = max;
  *r->num = (float)v;
  return true;
}

bool set_choice(CorvaStateRow* r, const char* text) {
  // An index the application left out of range steps from its place modulo the count.
  const int32_t cur = ((*r->index % r->count) + r->count) % r->count;
  if (strcasecmp(text, "next") == 0) {
    *r->index = (cur + 1) % r->count;
    return true;
  }
  if (strcasecmp(text, "prev") == 0) {
    *r->index = (cur + r->count - 1) % r->count;
    return true;
  }
  // Words are tried before the number, so among "1", "2" and "4" the text "2" picks the word at
  // index 1, not index 2.
  for (int32_t i = 0; i < r->count; i++) {
    const char* w = word_of(r, i);
    if (w && strcasecmp(text, w) == 0) {
      *r->index = i;
      return true;
    }
  }
  double v;
  // An index counts from 0 and must be whole and in range. Unlike a number row, nothing is rounded
  // or clamped, as a near miss would pick another word.
  if (!read_number(text, &v) || v != std::floor(v) || v < 0 || v > r->count - 1) return false;
  *r->index = (int32_t)v;
  return true;
}

}  // namespace

int32_t corva_state_value_text(const CorvaState* s, int32_t row, char* buf, int32_t size) {
  // Emptied first, so a bad row leaves an empty string in the buffer.
  if (buf && size > 0) buf[0] = '\0';
  if (!valid_row(s, row)) return 0;
  return display(&s->rows[row], buf, size);
}

bool corva_state_set(CorvaState* s, int32_t row, const char* text, int32_t writer, double t) {
  if (!valid_row(s, row) || !text) return false;
  CorvaStateRow* r = &s->rows[row];
  if (r->read_only) return false;
  bool ok;
  switch (r->kind) {
    case CORVA_STATE_BOOL:
      ok = set_bool(r, text);
      break;
    case CORVA_STATE_NUMBER:
      ok = set_number(r, text);
      break;
    case CORVA_STATE_CHOICE:
      ok = set_choice(r, text);
      break;
    default:
      // Any text is accepted; one that is too long is cut to fit on a whole UTF-8 character, and
      // the call still returns true.
      copy_cut(r->text, r->cap, text, SIZE_MAX);
      ok = true;
  }
  // Recording straight away credits the change to this writer. Left to the next corva_state_watch,
  // it would count as the application's.
  if (ok) record(s, row, writer, t);
  return ok;
}

void corva_state_watch(CorvaState* s, double t) {
  if (!s) return;
  for (int32_t i = 0; i < s->count; i++) record(s, i, CORVA_WRITER_APP, t);
}

float corva_state_lit(const CorvaState* s, int32_t row, double t) {
  if (!valid_row(s, row) || s->rows[row].changed_at < 0) return 0.0f;
  // t must come from the same clock as the times given to corva_state_set and corva_state_watch. A
  // change 0.4 s old gives 1 - 0.4 / 1.6 = 0.75; a time before the change gives 0.
  const double x = t - s->rows[row].changed_at;
  if (x < 0 || x >= CORVA_STATE_LIT_SECONDS) return 0.0f;
  return (float)(1.0 - x / CORVA_STATE_LIT_SECONDS);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] JSON: corva_state_json, corva_state_describe
// ---------------------------------------------------------------------------------------------

int32_t corva_state_json(const CorvaState* s, char* buf, int32_t cap) {
  Out o;
  corva_text_out_init(&o, buf, cap);
  // A null registry is handled as an overflow, so out_finish empties the buffer and returns 0.
  if (!s) o.over = true;
  corva_text_puts(&o, "{");
  for (int32_t i = 0; s && i < s->count; i++) {
    if (i) corva_text_puts(&o, ",");
    out_str(&o, s->rows[i].key);
    corva_text_puts(&o, ":");
    out_value(&o, &s->rows[i]);
  }
  corva_text_puts(&o, "}");
  return out_finish(&o);
}

int32_t corva_state_describe(const CorvaState* s, char* buf, int32_t cap) {
  static constexpr const char* kKinds[] = {"bool", "number", "choice", "text"};
  Out o;
  corva_text_out_init(&o, buf, cap);
  if (!s) o.over = true;
  corva_text_puts(&o, "[");
  for (int32_t i = 0; s && i < s->count; i++) {
    const CorvaStateRow* r = &s->rows[i];
    if (i) corva_text_puts(&o, ",");
    corva_text_puts(&o, "{\"key\":");
    out_str(&o, r->key);
    corva_text_puts(&o, ",\"label\":");
    out_str(&o, r->label);
    corva_text_puts(&o, ",\"group\":");
    out_str(&o, r->section);
    corva_text_puts(&o, ",\"kind\":");
    // The names must stay in the order of the row kinds. The mask keeps the index inside the four
    // entries.
    out_str(&o, kKinds[r->kind & 3]);
    corva_text_puts(&o, ",\"value\":");
    out_value(&o, r);
    if (r->kind == CORVA_STATE_NUMBER) {
      corva_text_puts(&o, ",\"min\":");
      out_num(&o, "%g", -1, (double)r->min);
      corva_text_puts(&o, ",\"max\":");
      out_num(&o, "%g", -1, (double)r->max);
      corva_text_puts(&o, ",\"step\":");
      out_num(&o, "%g", -1, (double)r->step);
      if (r->unit && *r->unit) {
        corva_text_puts(&o, ",\"unit\":");
        out_str(&o, r->unit);
      }
    } else if (r->kind == CORVA_STATE_CHOICE) {
      corva_text_puts(&o, ",\"choices\":[");
      for (int32_t w = 0; w < r->count; w++) {
        if (w) corva_text_puts(&o, ",");
        const char* word = word_of(r, w);
        // A null word is written as an empty string, so each position in the list still equals the
        // index corva_state_set accepts.
        out_str(&o, word ? word : "");
      }
      corva_text_puts(&o, "]");
    }
    if (r->read_only) corva_text_puts(&o, ",\"read_only\":true");
    if (r->destructive) corva_text_puts(&o, ",\"destructive\":true");
    corva_text_puts(&o, "}");
  }
  corva_text_puts(&o, "]");
  return out_finish(&o);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Remote functions: corva_state_call
// ---------------------------------------------------------------------------------------------

namespace {

// Returns true even for an error, because the call was served; corva_state_call can then return
// the result directly.
bool reply_error(char* buf, int32_t cap, const char* error) {
  Out o;
  corva_text_out_init(&o, buf, cap);
  corva_text_puts(&o, "{\"ok\":false,\"error\":");
  out_str(&o, error);
  corva_text_puts(&o, "}");
  out_finish(&o);
  return true;
}

bool reply_value(const CorvaStateRow* r, char* buf, int32_t cap) {
  Out o;
  corva_text_out_init(&o, buf, cap);
  corva_text_puts(&o, "{\"ok\":true,\"key\":");
  out_str(&o, r->key);
  corva_text_puts(&o, ",\"value\":");
  out_value(&o, r);
  corva_text_puts(&o, "}");
  // out_finish has emptied the buffer by now, so the short error is written from its start.
  if (out_finish(&o) == 0) return reply_error(buf, cap, "too long");
  return true;
}

}  // namespace

bool corva_state_call(CorvaState* s, const CorvaCtlCall* call, char* buf, int32_t cap, double t) {
  if (!s || !call || !buf || cap <= 0) return false;
  const bool list = strcmp(call->fn, "state.list") == 0;
  const bool get = strcmp(call->fn, "state.get") == 0;
  const bool set = strcmp(call->fn, "state.set") == 0;
  // False leaves buf untouched and tells the caller that the function belongs to someone else.
  if (!list && !get && !set) return false;
  if (list) {
    if (corva_state_describe(s, buf, cap) == 0) reply_error(buf, cap, "too long");
    return true;
  }
  char key[64];
  if (!corva_ctl_arg_str(call->args, "key", key, sizeof key) || !key[0])
    return reply_error(buf, cap, "no key");
  // No stored key exceeds kKeyMax bytes, so a longer one is refused without a search. It is not
  // cut first, as that could match another row.
  const int32_t row = strlen(key) > (size_t)kKeyMax ? -1 : corva_state_find(s, key);
  if (row < 0) return reply_error(buf, cap, "no such key");
  CorvaStateRow* r = &s->rows[row];
  if (get) return reply_value(r, buf, cap);

  // Static, so its 2048 bytes stay off the stack; each "state.set" overwrites it.
  static char value[kValueMax + 1];  // main thread only
  if (!corva_ctl_arg_str(call->args, "value", value, sizeof value))
    return reply_error(buf, cap, "no value");
  if (r->read_only) return reply_error(buf, cap, "read only");
  double confirm = 0;
  // A destructive row needs a nonzero "confirm" number in the same call. This is tested before
  // corva_state_set, so a refused call changes nothing.
  if (r->destructive && (!corva_ctl_arg_num(call->args, "confirm", &confirm) || confirm == 0))
    return reply_error(buf, cap, "confirm");
  // A text row takes a JSON string only: a number, a boolean or null is never spelled out as its text.
  CjValue args{}, given{};
  // value holds bare characters without their JSON type, so the arguments are parsed again just to
  // learn whether a string was given.
  if (r->kind == CORVA_STATE_TEXT &&
      !(cj_parse(call->args, strlen(call->args), &args, nullptr, 0) && find_member("value", &given, args) &&
        given.type == CJ_STRING))
    return reply_error(buf, cap, "not a value for this");
  if (!corva_state_set(s, row, value, CORVA_WRITER_AGENT, t))
    return reply_error(buf, cap, "not a value for this");
  // The reply reads the row back, so the agent sees what was stored: "-29.8" on a 0.5 step from
  // -60 is answered with -30.00.
  return reply_value(r, buf, cap);
}
