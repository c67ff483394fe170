// corva_json: strict JSON validation with zero-copy views, string and number getters, shortest
// number formatting and a counting writer. Callable from any thread: every routine works only on
// its arguments and its own stack. Owns nothing; nothing is allocated.
#include "corva_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Shared type and character tests
// [SECTION] Validation: cj_parse
// [SECTION] Walking: cj_iter, cj_next_member, cj_next_item, cj_count
// [SECTION] UTF-8 and strings: cj_utf8_next, cj_utf8_put, cj_str, cj_str_is, cj_bool
// [SECTION] Big integers: the exact arithmetic behind slow conversions
// [SECTION] Decimal conversion: dec_convert
// [SECTION] Number reading: cj_number, cj_f32, cj_f64, cj_int
// [SECTION] Number formatting: fmt_shortest, cj_fmt_f32, cj_fmt_f64
// [SECTION] Writer: cj_out_init ... cj_out_finish, the one string escaper
// [SECTION] Remote-control texts: corva_ctl_json_str/strn/num, cj_text_number, corva_ctl_arg_*

// ---------------------------------------------------------------------------------------------
// [SECTION] Shared type and character tests
// ---------------------------------------------------------------------------------------------

namespace {

typedef unsigned __int128 u128;

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool is_ws(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Validation: cj_parse
// ---------------------------------------------------------------------------------------------

namespace {

enum ErrKind { kErrNone, kErrTruncated, kErrUnexpected, kErrNested, kErrTrailing };

// One call of cj_parse. Only the first error is kept: every failing step returns false at once,
// and fail() never overwrites a recorded error.
struct Validator {
  const uint8_t* base;
  const uint8_t* cur;
  const uint8_t* end;
  int32_t depth;
  ErrKind kind;
  const uint8_t* pos;
};

bool fail(Validator* v, ErrKind kind, const uint8_t* at) {
  if (v->kind == kErrNone) {
    v->kind = kind;
    v->pos = at;
  }
  return false;
}

// The end of the text where a byte is needed is "truncated", any other byte "unexpected".
bool fail_here(Validator* v) {
  return fail(v, v->cur >= v->end ? kErrTruncated : kErrUnexpected, v->cur);
}

void skip_ws(Validator* v) {
  while (v->cur < v->end && is_ws(*v->cur)) v->cur++;
}

bool v_value(Validator* v);

bool v_literal(Validator* v, const char* word) {
  for (const char* w = word; *w; w++) {
    if (v->cur >= v->end || *v->cur != (uint8_t)*w) return fail_here(v);
    v->cur++;
  }
  return true;
}

bool v_digits(Validator* v) {
  if (v->cur >= v->end || !is_digit(*v->cur)) return fail_here(v);
  while (v->cur < v->end && is_digit(*v->cur)) v->cur++;
  return true;
}

bool v_number(Validator* v) {
  if (*v->cur == '-') v->cur++;
  if (v->cur < v->end && *v->cur == '0') {
    v->cur++;  // a digit after a leading 0 is left to the enclosing rule
  } else if (!v_digits(v)) {
    return false;
  }
  if (v->cur < v->end && *v->cur == '.') {
    v->cur++;
    if (!v_digits(v)) return false;
  }
  if (v->cur < v->end && (*v->cur == 'e' || *v->cur == 'E')) {
    v->cur++;
    if (v->cur < v->end && (*v->cur == '+' || *v->cur == '-')) v->cur++;
    if (!v_digits(v)) return false;
  }
  return true;
}

bool is_hex(uint8_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool v_string(Validator* v) {
  v->cur++;  // the opening quotation mark
  for (;;) {
    if (v->cur >= v->end) return fail_here(v);
    uint8_t c = *v->cur;
    if (c == '"') {
      v->cur++;
      return true;
    }
    if (c < 0x20) return fail_here(v);
    v->cur++;
    if (c != '\\') continue;
    if (v->cur >= v->end) return fail_here(v);
    switch (*v->cur) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        v->cur++;
        break;
      case 'u':
        v->cur++;
        for (int i = 0; i < 4; i++) {
          if (v->cur >= v->end || !is_hex(*v->cur)) return fail_here(v);
          v->cur++;
        }
        break;
      default:
        return fail_here(v);
    }
  }
}

bool v_container(Validator* v) {
  const uint8_t open = *v->cur;
  const uint8_t close = open == '[' ? ']' : '}';
  if (v->depth >= CJ_MAX_DEPTH) return fail(v, kErrNested, v->cur);
  v->depth++;
  v->cur++;
  skip_ws(v);
  if (v->cur < v->end && *v->cur == close) {
    v->cur++;
    v->depth--;
    return true;
  }
  for (;;) {
    skip_ws(v);
    if (open == '{') {
      if (v->cur >= v->end || *v->cur != '"') return fail_here(v);
      if (!v_string(v)) return false;
      skip_ws(v);
      if (v->cur >= v->end || *v->cur != ':') return fail_here(v);
      v->cur++;
      skip_ws(v);
    }
    if (!v_value(v)) return false;
    skip_ws(v);
    if (v->cur >= v->end) return fail_here(v);
    if (*v->cur == ',') {
      v->cur++;
      continue;
    }
    if (*v->cur == close) {
      v->cur++;
      v->depth--;
      return true;
    }
    return fail_here(v);
  }
}

bool v_value(Validator* v) {
  if (v->cur >= v->end) return fail_here(v);
  switch (*v->cur) {
    case '{': case '[': return v_container(v);
    case '"': return v_string(v);
    case 't': return v_literal(v, "true");
    case 'f': return v_literal(v, "false");
    case 'n': return v_literal(v, "null");
    default:
      if (*v->cur == '-' || is_digit(*v->cur)) return v_number(v);
      return fail_here(v);
  }
}

CjType type_of(uint8_t c) {
  switch (c) {
    case 'n': return CJ_NULL;
    case 't': case 'f': return CJ_BOOL;
    case '"': return CJ_STRING;
    case '[': return CJ_ARRAY;
    case '{': return CJ_OBJECT;
    default: return (c == '-' || is_digit(c)) ? CJ_NUMBER : CJ_NONE;
  }
}

void format_error(const Validator* v, char* err, int32_t err_size) {
  if (!err || err_size <= 0) return;
  const unsigned long long at = (unsigned long long)(v->pos - v->base);
  switch (v->kind) {
    case kErrTruncated:
      snprintf(err, (size_t)err_size, "truncated at byte %llu", at);
      break;
    case kErrNested:
      snprintf(err, (size_t)err_size, "nested deeper than %d at byte %llu", (int)CJ_MAX_DEPTH, at);
      break;
    case kErrUnexpected:
    case kErrTrailing: {
      const char* suffix = v->kind == kErrTrailing ? " (after the value)" : "";
      const uint8_t c = *v->pos;
      if (c >= 0x21 && c <= 0x7E)
        snprintf(err, (size_t)err_size, "unexpected '%c' at byte %llu%s", (char)c, at, suffix);
      else
        snprintf(err, (size_t)err_size, "unexpected byte 0x%02X at byte %llu%s", (unsigned)c, at,
                 suffix);
      break;
    }
    case kErrNone:
      snprintf(err, (size_t)err_size, "no JSON value (empty)");
      break;
  }
}

}  // namespace

bool cj_parse(const char* text, uint64_t len, CjValue* out, char* err, int32_t err_size) {
  if (err && err_size > 0) err[0] = '\0';
  if (out) *out = CjValue{CJ_NONE, text, 0};
  if (!text) len = 0;
  Validator v{};
  v.base = (const uint8_t*)text;
  v.cur = v.base;
  v.end = v.base + len;
  if (len >= 3 && v.base[0] == 0xEF && v.base[1] == 0xBB && v.base[2] == 0xBF) v.cur += 3;
  skip_ws(&v);
  if (v.cur >= v.end) {
    // kind stays none: the message is the empty-text one
    format_error(&v, err, err_size);
    return false;
  }
  const uint8_t* start = v.cur;
  if (v_value(&v)) {
    const uint8_t* value_end = v.cur;
    skip_ws(&v);
    if (v.cur < v.end) {
      fail(&v, kErrTrailing, v.cur);
    } else {
      if (out) *out = CjValue{type_of(*start), (const char*)start, (uint64_t)(value_end - start)};
      return true;
    }
  }
  format_error(&v, err, err_size);
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Walking: cj_iter, cj_next_member, cj_next_item, cj_count
// ---------------------------------------------------------------------------------------------
// The walkers trust a text that cj_parse accepted and only find extents; they never read past the
// walker's end, and every step moves forward, so a damaged view cannot make a caller loop forever.

namespace {

const char* skip_string(const char* p, const char* end) {  // p at the opening quotation mark
  p++;
  while (p < end && *p != '"') p += (*p == '\\' && p + 1 < end) ? 2 : 1;
  return p < end ? p + 1 : end;
}

void take_value(CjWalk* walk, CjValue* out) {
  const char* s = walk->cur;
  const char* end = walk->end;
  const char* p = s;
  if (*p == '"') {
    p = skip_string(p, end);
  } else if (*p == '[' || *p == '{') {
    int depth = 0;
    while (p < end) {
      const char c = *p;
      if (c == '"') {
        p = skip_string(p, end);
        continue;
      }
      p++;
      if (c == '[' || c == '{') depth++;
      if ((c == ']' || c == '}') && --depth == 0) break;
    }
  } else {
    while (p < end && (is_digit((uint8_t)*p) || (*p >= 'a' && *p <= 'z') ||
                       (*p >= 'A' && *p <= 'Z') || *p == '+' || *p == '-' || *p == '.'))
      p++;
    if (p == s) p++;
  }
  *out = CjValue{type_of((uint8_t)*s), s, (uint64_t)(p - s)};
  walk->cur = p;
}

void skip_separators(CjWalk* walk, char sep) {
  while (walk->cur < walk->end && (is_ws((uint8_t)*walk->cur) || *walk->cur == sep)) walk->cur++;
}

}  // namespace

void cj_iter(CjWalk* walk, CjValue v) {
  if (!walk) return;
  if ((v.type == CJ_ARRAY || v.type == CJ_OBJECT) && v.ptr && v.len > 1) {
    walk->cur = v.ptr + 1;
    walk->end = v.ptr + v.len - 1;
  } else {
    walk->cur = walk->end = v.ptr;
  }
}

bool cj_next_member(CjWalk* walk, CjValue* key, CjValue* value) {
  CjValue k_local, v_local;
  if (!key) key = &k_local;
  if (!value) value = &v_local;
  if (!walk || !walk->cur) return false;
  skip_separators(walk, ',');
  if (walk->cur >= walk->end || *walk->cur != '"') return false;
  const char* name = walk->cur;
  const char* p = name + 1;
  while (p < walk->end && *p != '"') p += (*p == '\\' && p + 1 < walk->end) ? 2 : 1;
  if (p >= walk->end) {
    *key = CjValue{CJ_STRING, name, (uint64_t)(walk->end - name)};
    walk->cur = walk->end;
    return false;
  }
  *key = CjValue{CJ_STRING, name, (uint64_t)(p + 1 - name)};
  walk->cur = p + 1;
  skip_separators(walk, ':');
  if (walk->cur >= walk->end) return false;
  take_value(walk, value);
  return true;
}

bool cj_next_item(CjWalk* walk, CjValue* value) {
  CjValue v_local;
  if (!value) value = &v_local;
  if (!walk || !walk->cur) return false;
  skip_separators(walk, ',');
  if (walk->cur >= walk->end) return false;
  take_value(walk, value);
  return true;
}

int32_t cj_count(CjValue v) {
  if (v.type != CJ_ARRAY && v.type != CJ_OBJECT) return 0;
  CjWalk walk;
  cj_iter(&walk, v);
  CjValue key, value;
  int32_t n = 0;
  if (v.type == CJ_OBJECT) {
    while (cj_next_member(&walk, &key, &value)) n++;
  } else {
    while (cj_next_item(&walk, &value)) n++;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] UTF-8 and strings: cj_utf8_next, cj_utf8_put, cj_str, cj_str_is, cj_bool
// ---------------------------------------------------------------------------------------------

int32_t cj_utf8_next(const char* s, uint64_t avail, int32_t* cp) {
  int32_t cp_local;
  if (!cp) cp = &cp_local;
  if (!s) {
    *cp = -1;
    return 1;
  }
  if (avail == 0) avail = 1;
  const uint8_t* b = (const uint8_t*)s;
  const uint8_t c = b[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int need;
  int32_t value;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    value = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *cp = -1;
    return 1;
  }
  for (int i = 1; i <= need; i++) {
    if ((uint64_t)i >= avail) {
      *cp = -1;
      return (int32_t)avail;
    }
    const uint8_t cc = b[i];
    if (cc < lo || cc > hi) {
      *cp = -1;
      return i;
    }
    value = (value << 6) | (cc & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  *cp = value;
  return need + 1;
}

int32_t cj_utf8_put(uint32_t cp, char* out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  uint8_t* o = (uint8_t*)out;
  if (cp < 0x80) {
    o[0] = (uint8_t)cp;
    return 1;
  }
  if (cp < 0x800) {
    o[0] = (uint8_t)(0xC0 | (cp >> 6));
    o[1] = (uint8_t)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = (uint8_t)(0xE0 | (cp >> 12));
    o[1] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
    o[2] = (uint8_t)(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = (uint8_t)(0xF0 | (cp >> 18));
  o[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
  o[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
  o[3] = (uint8_t)(0x80 | (cp & 0x3F));
  return 4;
}

namespace {

int32_t hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int32_t v = 0;
  for (int i = 0; i < 4; i++) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

// One character of a string's inside [p, end): *cp is its code point or -1; returns the bytes used.
int32_t str_next(const char* p, const char* end, int32_t* cp) {
  if (*p != '\\') return cj_utf8_next(p, (uint64_t)(end - p), cp);
  if (end - p < 2) {
    *cp = -1;
    return 1;
  }
  switch (p[1]) {
    case '"': *cp = '"'; return 2;
    case '\\': *cp = '\\'; return 2;
    case '/': *cp = '/'; return 2;
    case 'b': *cp = 8; return 2;
    case 'f': *cp = 12; return 2;
    case 'n': *cp = 10; return 2;
    case 'r': *cp = 13; return 2;
    case 't': *cp = 9; return 2;
    case 'u': break;
    default: *cp = -1; return 2;
  }
  const int32_t v = hex4(p + 2, end);
  if (v < 0) {
    *cp = -1;
    return 2;
  }
  if (v == 0 || (v >= 0xDC00 && v <= 0xDFFF)) {
    *cp = -1;  // NUL would end the caller's text early; a low surrogate alone is no character
    return 6;
  }
  if (v >= 0xD800 && v <= 0xDBFF) {
    if (end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
      const int32_t low = hex4(p + 8, end);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        *cp = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        return 12;
      }
    }
    *cp = -1;
    return 6;
  }
  *cp = v;
  return 6;
}

bool string_inside(CjValue v, const char** p, const char** end) {
  if (v.type != CJ_STRING || !v.ptr || v.len < 2) return false;
  *p = v.ptr + 1;
  *end = v.ptr + v.len - 1;
  return true;
}

}  // namespace

int32_t cj_str(char* dst, int32_t cap, uint32_t* flags, CjValue v) {
  if (flags) *flags = 0;
  if (!dst || cap <= 0) return 0;
  dst[0] = '\0';
  const char *p, *end;
  if (!string_inside(v, &p, &end)) return 0;
  uint32_t f = 0;
  int32_t w = 0;
  while (p < end) {
    int32_t cp;
    p += str_next(p, end, &cp);
    if (cp < 0) {
      cp = 0xFFFD;
      f |= CJ_STR_REPLACED;
    }
    char enc[4];
    const int32_t n = cj_utf8_put((uint32_t)cp, enc);
    if ((int64_t)w + n >= cap) {
      f |= CJ_STR_CUT;
      break;
    }
    memcpy(dst + w, enc, (size_t)n);
    w += n;
  }
  dst[w] = '\0';
  if (flags) *flags = f;
  return w;
}

bool cj_str_is(const char* name, CjValue v) {
  const char *p, *end;
  if (!name || !string_inside(v, &p, &end)) return false;
  const size_t inside = (size_t)(end - p);
  if (!memchr(p, '\\', inside)) return strlen(name) == inside && memcmp(name, p, inside) == 0;
  const char* n = name;
  while (p < end) {
    int32_t cp;
    p += str_next(p, end, &cp);
    char enc[4];
    const int32_t k = cj_utf8_put(cp < 0 ? 0xFFFDu : (uint32_t)cp, enc);
    for (int32_t i = 0; i < k; i++, n++)
      if (*n == '\0' || *n != enc[i]) return false;
  }
  return *n == '\0';
}

bool cj_bool(bool* out, CjValue v) {
  if (v.type != CJ_BOOL || !v.ptr || v.len == 0) return false;
  if (out) *out = v.ptr[0] == 't';
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Big integers: the exact arithmetic behind slow conversions
// ---------------------------------------------------------------------------------------------
// Unsigned integers of up to kBigLimbs 32-bit limbs, least significant first, with no zero limbs
// at the top. Every growing operation reports overflow instead of writing past the array.

namespace {

constexpr int kBigLimbs = 160;

struct Big {
  int32_t n;
  uint32_t d[kBigLimbs];
};

constexpr uint32_t kPow10u32[10] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

void big_set(Big* a, uint64_t v) {
  a->n = 0;
  while (v) {
    a->d[a->n++] = (uint32_t)v;
    v >>= 32;
  }
}

void big_trim(Big* a) {
  while (a->n > 0 && a->d[a->n - 1] == 0) a->n--;
}

// a = a * m + add
bool big_mul_add(Big* a, uint32_t m, uint32_t add) {
  uint64_t carry = add;
  for (int32_t i = 0; i < a->n; i++) {
    const uint64_t t = (uint64_t)a->d[i] * m + carry;
    a->d[i] = (uint32_t)t;
    carry = t >> 32;
  }
  if (carry) {
    if (a->n >= kBigLimbs) return false;
    a->d[a->n++] = (uint32_t)carry;
  }
  return true;
}

bool big_mul_pow10(Big* a, int32_t k) {
  for (; k >= 9; k -= 9)
    if (!big_mul_add(a, kPow10u32[9], 0)) return false;
  return k == 0 || big_mul_add(a, kPow10u32[k], 0);
}

int32_t big_bitlen(const Big* a) {
  if (a->n == 0) return 0;
  return (a->n - 1) * 32 + (32 - __builtin_clz(a->d[a->n - 1]));
}

bool big_shl(Big* a, int32_t bits) {
  if (a->n == 0 || bits == 0) return true;
  const int32_t L = big_bitlen(a) + bits;
  if (L > kBigLimbs * 32) return false;
  const int32_t words = bits / 32, sh = bits % 32;
  const int32_t n = (L + 31) / 32;
  // From the top down, so every source limb is read before it is overwritten.
  for (int32_t i = n - 1; i >= words; i--) {
    const int32_t j = i - words;
    const uint32_t hi = j < a->n ? a->d[j] : 0;
    const uint32_t lo = j >= 1 && j - 1 < a->n ? a->d[j - 1] : 0;
    a->d[i] = sh ? (hi << sh) | (lo >> (32 - sh)) : hi;
  }
  for (int32_t i = 0; i < words; i++) a->d[i] = 0;
  a->n = n;
  return true;
}

// Bits [pos, pos + count) of a, count at most 128.
u128 big_bits(const Big* a, int32_t pos, int32_t count) {
  u128 r = 0;
  const int32_t lo = pos / 32, sh = pos % 32;
  for (int32_t i = 0; i < 5; i++) {
    const int32_t idx = lo + i;
    if (idx >= a->n) break;
    const int32_t at = i * 32 - sh;
    if (at >= 128) break;
    const u128 limb = a->d[idx];
    r |= at >= 0 ? limb << at : limb >> -at;
  }
  if (count < 128) r &= ((u128)1 << count) - 1;
  return r;
}

bool big_any_below(const Big* a, int32_t pos) {
  const int32_t full = pos / 32;
  for (int32_t i = 0; i < full && i < a->n; i++)
    if (a->d[i]) return true;
  if (full < a->n && (pos % 32) && (a->d[full] & ((1u << (pos % 32)) - 1))) return true;
  return false;
}

int big_cmp(const Big* a, const Big* b) {
  if (a->n != b->n) return a->n < b->n ? -1 : 1;
  for (int32_t i = a->n - 1; i >= 0; i--)
    if (a->d[i] != b->d[i]) return a->d[i] < b->d[i] ? -1 : 1;
  return 0;
}

// a -= b * q, where the result is known not to be negative.
void big_sub_mul(Big* a, const Big* b, uint64_t q) {
  u128 carry = 0;
  int64_t borrow = 0;
  for (int32_t i = 0; i < a->n; i++) {
    const u128 p = carry + (i < b->n ? (u128)b->d[i] * q : 0);
    carry = p >> 32;
    const int64_t t = (int64_t)a->d[i] - (int64_t)(uint32_t)p - borrow;
    borrow = t < 0;
    a->d[i] = (uint32_t)t;
  }
  big_trim(a);
}

// Quotient of a by b when it is below 2^64; the remainder is left in a. The quotient is estimated
// from the top 64 bits of b (never too high, at most two too low) and then corrected.
uint64_t big_divmod(Big* a, const Big* b) {
  const int32_t lb = big_bitlen(b);
  uint64_t q;
  if (lb <= 64) {
    const u128 av = big_bits(a, 0, 128);
    const uint64_t bv = (uint64_t)big_bits(b, 0, 64);
    q = (uint64_t)(av / bv);
  } else {
    const int32_t shift = lb - 64;
    const uint64_t btop = (uint64_t)big_bits(b, shift, 64);
    const u128 atop = big_bits(a, shift, 128);
    q = (uint64_t)(atop / ((u128)btop + 1));
  }
  big_sub_mul(a, b, q);
  while (big_cmp(a, b) >= 0) {
    big_sub_mul(a, b, 1);
    q++;
  }
  return q;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Decimal conversion: dec_convert
// ---------------------------------------------------------------------------------------------
// A decimal form is digits d1..dn (values 0 to 9, no leading or trailing zeros) and a point
// position e: the value 0.d1d2...dn * 10^e.

namespace {

constexpr int kMaxDigits = 800;
constexpr double kFloatMax = 3.4028234663852886e38;

constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool finish_result(double r, int32_t width, double* out) {
  if (std::isinf(r)) return false;
  if (width == 24 && r > kFloatMax) return false;
  *out = r;
  return true;
}

// Nearest float (width 24) or double (width 53) to the decimal form, ties to even; min_exp is the
// smallest normal exponent of the format. False for an overflow.
bool dec_convert(const uint8_t* dig, int32_t n, int32_t e, int32_t width, int32_t min_exp,
                 double* out) {
  const int32_t b = width == 24 ? 24 : 53;
  const int32_t k = e - n;  // the power of ten that applies to the integer D of the digits

  // Fast path: D and 10^|k| are exact doubles, so one multiplication or division rounds once.
  if (n >= 1 && n <= 19 && k >= -22 && k <= 22) {
    uint64_t D = 0;
    for (int32_t i = 0; i < n; i++) D = D * 10 + dig[i];
    if (D <= (1ull << 53)) {
      const double r = k >= 0 ? (double)D * kExactPow10[k] : (double)D / kExactPow10[-k];
      if (b == 53) return finish_result(r, width, out);
      // Narrowing to float rounds again; that is only safe when the double is not itself a float
      // halfway point and the float is normal and finite.
      uint64_t bits;
      memcpy(&bits, &r, sizeof bits);
      if (r >= 0x1p-126 && r <= kFloatMax && (bits & ((1ull << 29) - 1)) != (1ull << 28)) {
        *out = (double)(float)r;
        return true;
      }
    }
  }

  // Slow path: exact big-integer arithmetic.
  if (e > 330) return false;
  if (e < -400) {
    *out = 0.0;
    return true;
  }
  Big D;
  big_set(&D, 0);
  for (int32_t i = 0; i < n;) {
    const int32_t chunk = n - i < 9 ? n - i : 9;
    uint32_t v = 0;
    for (int32_t j = 0; j < chunk; j++) v = v * 10 + dig[i + j];
    if (!big_mul_add(&D, kPow10u32[chunk], v)) return false;
    i += chunk;
  }

  if (k >= 0) {
    if (!big_mul_pow10(&D, k)) return false;
    const int32_t L = big_bitlen(&D);
    if (L <= b) return finish_result((double)(uint64_t)big_bits(&D, 0, 64), width, out);
    const int32_t shift = L - b;
    uint64_t q = (uint64_t)big_bits(&D, shift, b);
    const bool half = big_bits(&D, shift - 1, 1) != 0;
    if (half && ((q & 1) || big_any_below(&D, shift - 1))) q++;
    return finish_result(std::ldexp((double)q, shift), width, out);
  }

  Big B;
  big_set(&B, 1);
  if (!big_mul_pow10(&B, -k)) return false;
  // Scale so that the quotient D / B has b bits, but never finer than the subnormal quantum.
  int32_t s = b - big_bitlen(&D) + big_bitlen(&B);
  if (s > b - min_exp - 1) s = b - min_exp - 1;
  if (s > 0 && !big_shl(&D, s)) return false;
  if (s < 0 && !big_shl(&B, -s)) return false;
  Big top = B;
  if (!big_shl(&top, b)) return false;
  if (big_cmp(&D, &top) >= 0) {
    if (!big_shl(&B, 1)) return false;
    s--;
  }
  uint64_t q = big_divmod(&D, &B);  // D now holds the remainder
  if (!big_shl(&D, 1)) return false;
  const int c = big_cmp(&D, &B);
  if (c > 0 || (c == 0 && (q & 1))) q++;
  return finish_result(std::ldexp((double)q, -s), width, out);
}

// A number's text split into sign, significant digits and point position.
struct Decimal {
  bool neg;
  int32_t n;
  int64_t e;
  uint8_t dig[kMaxDigits + 1];
};

// Reads -?digits(.digits)?([eE][+-]?digits)? into d; false when the text is anything else.
bool dec_read(const char* text, uint64_t len, Decimal* d) {
  const char* p = text;
  const char* end = text + len;
  d->neg = false;
  d->n = 0;
  d->e = 0;
  bool any_digit = false, nonzero = false, dropped = false;
  auto store = [&](uint8_t v) {
    if (d->n < kMaxDigits)
      d->dig[d->n++] = v;
    else if (v)
      dropped = true;
  };
  if (p < end && *p == '-') {
    d->neg = true;
    p++;
  }
  for (; p < end && is_digit((uint8_t)*p); p++) {
    any_digit = true;
    const uint8_t v = (uint8_t)(*p - '0');
    if (v == 0 && !nonzero) continue;
    nonzero = true;
    store(v);
    d->e++;
  }
  if (p < end && *p == '.') {
    p++;
    for (; p < end && is_digit((uint8_t)*p); p++) {
      any_digit = true;
      const uint8_t v = (uint8_t)(*p - '0');
      if (v == 0 && !nonzero) {
        d->e--;
        continue;
      }
      nonzero = true;
      store(v);
    }
  }
  if (!any_digit) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    p++;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    if (p >= end || !is_digit((uint8_t)*p)) return false;
    int64_t x = 0;
    for (; p < end && is_digit((uint8_t)*p); p++)
      if (x < 100000) x = x * 10 + (*p - '0');  // saturates instead of wrapping
    d->e += eneg ? -x : x;
  }
  if (p != end) return false;
  if (dropped) d->dig[d->n++] = 1;  // only says "a little more than the stored digits"
  while (d->n > 0 && d->dig[d->n - 1] == 0) d->n--;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Number reading: cj_number, cj_f32, cj_f64, cj_int
// ---------------------------------------------------------------------------------------------

bool cj_number(const char* text, uint64_t len, int32_t width, double* out) {
  if (!out) return false;
  *out = 0.0;
  if (!text || len == 0) return false;
  Decimal d;
  if (!dec_read(text, len, &d)) return false;
  if (d.n == 0) {
    *out = d.neg ? -0.0 : 0.0;
    return true;
  }
  // Far outside both formats' range: keep the 32-bit point position from wrapping.
  const int32_t e = d.e > 100000 ? 100000 : d.e < -100000 ? -100000 : (int32_t)d.e;
  double r;
  if (!dec_convert(d.dig, d.n, e, width, width == 24 ? -126 : -1022, &r)) return false;
  *out = d.neg ? -r : r;
  return true;
}

bool cj_f32(float* out, CjValue v) {
  if (v.type != CJ_NUMBER || !v.ptr || !out) return false;
  double r;
  if (!cj_number(v.ptr, v.len, 24, &r)) return false;
  *out = (float)r;  // exact: r already holds a float value
  return true;
}

bool cj_f64(double* out, CjValue v) {
  if (v.type != CJ_NUMBER || !v.ptr || !out) return false;
  return cj_number(v.ptr, v.len, 53, out);
}

// Exact for every way of writing an integer ("12", "1.2e1", "120e-1"): the decimal digits are
// checked, never a rounded double.
bool cj_int(int64_t* out, CjValue v) {
  if (v.type != CJ_NUMBER || !v.ptr || !out) return false;
  Decimal d;
  if (!dec_read(v.ptr, v.len, &d)) return false;
  if (d.n == 0) {
    *out = 0;
    return true;
  }
  if (d.e < d.n || d.e > 19) return false;  // a fraction, or at least 10^19
  const uint64_t limit = d.neg ? (1ull << 63) : (1ull << 63) - 1;
  uint64_t m = 0;
  for (int64_t i = 0; i < d.e; i++) {
    const uint64_t digit = i < d.n ? d.dig[i] : 0;
    if (m > (limit - digit) / 10) return false;
    m = m * 10 + digit;
  }
  *out = d.neg ? (int64_t)(0 - m) : (int64_t)m;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Number formatting: fmt_shortest, cj_fmt_f32, cj_fmt_f64
// ---------------------------------------------------------------------------------------------
// The shortest digits that read back exactly, and among those the closest to the value. For
// each precision i the correctly rounded i-digit text is tried first; when it does not read back,
// the i-digit neighbour on the value's side may still do so (the interval that reads back to a
// power of two is narrower below it than above), so that one is tried too.

namespace {

constexpr uint64_t kPow10u64[20] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};

struct Shortest {
  uint64_t digits;  // i significant digits
  int32_t i;
  int32_t exp;      // decimal exponent of the first digit
};

// Compares the value of the candidate, read back in the target format, with x: -1 below, 0 equal,
// 1 above (a candidate that overflows is above).
int read_back(const Shortest& c, int32_t width, int32_t min_exp, double x) {
  uint8_t dig[20];
  uint64_t v = c.digits;
  int32_t n = c.i;
  while (n > 1 && v % 10 == 0) {
    v /= 10;
    n--;
  }
  for (int32_t j = n - 1; j >= 0; j--) {
    dig[j] = (uint8_t)(v % 10);
    v /= 10;
  }
  double r;
  if (!dec_convert(dig, n, c.exp + 1, width, min_exp, &r)) return 1;
  return r < x ? -1 : r > x ? 1 : 0;
}

// The correctly rounded i-digit text of x (x > 0), locale-free.
bool rounded_digits(int32_t i, double x, Shortest* c) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, i - 1);
  if (res.ec != std::errc()) return false;
  *c = Shortest{0, i, 0};
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; p++)
    if (is_digit((uint8_t)*p)) c->digits = c->digits * 10 + (uint64_t)(*p - '0');
  if (res.ptr - p < 3) return false;  // e, sign, at least one digit
  const bool eneg = p[1] == '-';
  for (p += 2; p < res.ptr; p++) c->exp = c->exp * 10 + (*p - '0');
  if (eneg) c->exp = -c->exp;
  return true;
}

// Tries precision i; on success *out holds the digits that read back.
bool try_precision(int32_t i, int32_t width, int32_t min_exp, double x, Shortest* out) {
  Shortest c;
  if (!rounded_digits(i, x, &c)) return false;
  const int side = read_back(c, width, min_exp, x);
  if (side == 0) {
    *out = c;
    return true;
  }
  // Only the neighbour towards x can lie inside the interval that reads back.
  if (side < 0) {
    c.digits++;
    if (c.digits == kPow10u64[i]) {
      c.digits = kPow10u64[i - 1];
      c.exp++;
    }
  } else {
    c.digits--;
    if (c.digits < kPow10u64[i - 1]) {
      c.digits = kPow10u64[i] - 1;
      c.exp--;
    }
  }
  if (read_back(c, width, min_exp, x) != 0) return false;
  *out = c;
  return true;
}

// The ECMAScript number-to-string layout of digits d (k of them) with exponent E.
int32_t layout(char* out, bool neg, const char* d, int32_t k, int32_t E) {
  char* o = out;
  if (neg) *o++ = '-';
  if (E >= 0 && E <= 20 && k <= E + 1) {
    memcpy(o, d, (size_t)k);
    o += k;
    for (int32_t z = 0; z < E + 1 - k; z++) *o++ = '0';
  } else if (E >= 0 && E <= 20) {
    memcpy(o, d, (size_t)(E + 1));
    o += E + 1;
    *o++ = '.';
    memcpy(o, d + E + 1, (size_t)(k - E - 1));
    o += k - E - 1;
  } else if (E >= -6 && E <= -1) {
    *o++ = '0';
    *o++ = '.';
    for (int32_t z = 0; z < -E - 1; z++) *o++ = '0';
    memcpy(o, d, (size_t)k);
    o += k;
  } else {
    *o++ = d[0];
    if (k > 1) {
      *o++ = '.';
      memcpy(o, d + 1, (size_t)(k - 1));
      o += k - 1;
    }
    *o++ = 'e';
    *o++ = E < 0 ? '-' : '+';
    const int32_t mag = E < 0 ? -E : E;
    if (mag >= 100) *o++ = (char)('0' + mag / 100);
    if (mag >= 10) *o++ = (char)('0' + mag / 10 % 10);
    *o++ = (char)('0' + mag % 10);
  }
  *o = '\0';
  return (int32_t)(o - out);
}

// Shortest text of x for a format of width bits, smallest normal exponent min_exp, and at most
// max_digits digits (which always read back).
int32_t fmt_shortest(char* out, int32_t max_digits, int32_t width, int32_t min_exp, double x) {
  if (!std::isfinite(x)) {
    memcpy(out, "0", 2);
    return 1;
  }
  if (x == 0) {
    if (std::signbit(x)) {
      memcpy(out, "-0", 3);
      return 2;
    }
    memcpy(out, "0", 2);
    return 1;
  }
  const bool neg = std::signbit(x);
  const double mag = std::fabs(x);
  // A shorter text that reads back makes every longer precision succeed too (append zeros), so
  // the smallest precision can be found by galloping up and then bisecting.
  Shortest best{};
  bool found = false;
  int32_t lo = 1, hi = max_digits;
  for (int32_t i = 1;; i = i * 2 < max_digits ? i * 2 : max_digits) {
    Shortest c;
    if (try_precision(i, width, min_exp, mag, &c)) {
      best = c;
      found = true;
      hi = i;
      break;
    }
    lo = i + 1;
    if (i == max_digits) break;
  }
  if (found) {
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      Shortest c;
      if (try_precision(mid, width, min_exp, mag, &c)) {
        best = c;
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
  } else {
    // Not reached for finite floats and doubles; keep the correctly rounded longest text.
    if (!rounded_digits(max_digits, mag, &best)) {
      memcpy(out, "0", 2);
      return 1;
    }
  }
  char d[20];
  int32_t k = best.i;
  uint64_t v = best.digits;
  while (k > 1 && v % 10 == 0) {
    v /= 10;
    k--;
  }
  for (int32_t j = k - 1; j >= 0; j--) {
    d[j] = (char)('0' + v % 10);
    v /= 10;
  }
  return layout(out, neg, d, k, best.exp);
}

}  // namespace

int32_t cj_fmt_f32(char* out, float x) {
  if (!out) return 0;
  return fmt_shortest(out, 9, 24, -126, (double)x);
}

int32_t cj_fmt_f64(char* out, double x) {
  if (!out) return 0;
  return fmt_shortest(out, 17, 53, -1022, x);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writer: cj_out_init ... cj_out_finish, the one string escaper
// ---------------------------------------------------------------------------------------------

void cj_out_init(CjOut* o, char* buf, uint64_t cap) {
  if (!o) return;
  o->buf = buf;
  o->cap = buf ? cap : 0;
  o->len = 0;
}

void cj_put(CjOut* o, const void* bytes, uint64_t n) {
  if (!o) return;
  if (o->buf && bytes && o->len < o->cap) {
    const uint64_t room = o->cap - o->len;
    memcpy(o->buf + o->len, bytes, (size_t)(n < room ? n : room));
  }
  o->len += n;
}

void cj_puts(CjOut* o, const char* text) {
  if (text) cj_put(o, text, strlen(text));
}

void cj_putc(CjOut* o, char c) { cj_put(o, &c, 1); }

namespace {

// One character of a text in its quoted form.
struct Escaped {
  char b[6];
  int32_t n;     // bytes in b
  int32_t used;  // bytes of the text it stands for
  bool broken;   // a sequence that is not UTF-8, written as U+FFFD
};

// The one escaping rule of the kit's JSON strings. A quotation mark, a backslash and a line feed
// always take their two-character escapes; other control characters take theirs only with
// short_controls (backspace, tab, form feed, carriage return) and are otherwise written as
// \u00XX, as the remote-control texts always were. Peers compare those texts byte for byte.
Escaped escape_one(const char* s, uint64_t avail, bool short_controls) {
  static const char kHex[] = "0123456789abcdef";
  Escaped e{};
  int32_t cp;
  e.used = cj_utf8_next(s, avail, &cp);
  const char* two = nullptr;
  switch (cp) {
    case '"': two = "\\\""; break;
    case '\\': two = "\\\\"; break;
    case '\n': two = "\\n"; break;
    case '\b': two = short_controls ? "\\b" : nullptr; break;
    case '\t': two = short_controls ? "\\t" : nullptr; break;
    case '\f': two = short_controls ? "\\f" : nullptr; break;
    case '\r': two = short_controls ? "\\r" : nullptr; break;
    default: break;
  }
  if (two) {
    memcpy(e.b, two, 2);
    e.n = 2;
  } else if (cp < 0) {
    memcpy(e.b, "\xEF\xBF\xBD", 3);
    e.n = 3;
    e.broken = true;
  } else if (cp < 0x20) {
    const char u[6] = {'\\', 'u', '0', '0', kHex[cp >> 4], kHex[cp & 15]};
    memcpy(e.b, u, 6);
    e.n = 6;
  } else {
    memcpy(e.b, s, (size_t)e.used);
    e.n = e.used;
  }
  return e;
}

}  // namespace

void cj_put_str(CjOut* o, const char* text, uint64_t max_len) {
  cj_putc(o, '"');
  const uint64_t n = text ? strnlen(text, (size_t)max_len) : 0;
  for (uint64_t i = 0; i < n;) {
    const Escaped e = escape_one(text + i, n - i, true);
    cj_put(o, e.b, (uint64_t)e.n);
    i += (uint64_t)e.used;
  }
  cj_putc(o, '"');
}

uint64_t cj_escape_cut(char* out, uint64_t cap, const char* text, uint64_t len) {
  if (!out || cap == 0) return 0;
  uint64_t o = 0;
  if (!text) len = 0;
  for (uint64_t i = 0; i < len && cap - o >= 8;) {
    const Escaped e = escape_one(text + i, len - i, true);
    memcpy(out + o, e.b, (size_t)e.n);
    o += (uint64_t)e.n;
    i += (uint64_t)e.used;
  }
  out[o] = '\0';
  return o;
}

void cj_put_f32(CjOut* o, float x) {
  char buf[40];
  cj_put(o, buf, (uint64_t)cj_fmt_f32(buf, x));
}

void cj_put_f64(CjOut* o, double x) {
  char buf[40];
  cj_put(o, buf, (uint64_t)cj_fmt_f64(buf, x));
}

void cj_put_i64(CjOut* o, int64_t x) {
  char buf[24];
  char* p = buf + sizeof buf;
  uint64_t m = x < 0 ? 0 - (uint64_t)x : (uint64_t)x;
  do {
    *--p = (char)('0' + m % 10);
    m /= 10;
  } while (m);
  if (x < 0) *--p = '-';
  cj_put(o, p, (uint64_t)(buf + sizeof buf - p));
}

void cj_put_bool(CjOut* o, bool b) { cj_puts(o, b ? "true" : "false"); }

uint64_t cj_out_finish(CjOut* o) {
  if (!o) return 0;
  if (o->buf && o->cap > 0) o->buf[o->len < o->cap ? o->len : 0] = '\0';
  return o->len;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Remote-control texts: corva_ctl_json_str/strn/num, cj_text_number, corva_ctl_arg_*
// ---------------------------------------------------------------------------------------------

int32_t corva_ctl_json_str(char* buf, int32_t cap, const char* text) {
  return corva_ctl_json_strn(buf, cap, text, text ? (int32_t)strnlen(text, INT32_MAX) : 0);
}

int32_t corva_ctl_json_strn(char* buf, int32_t cap, const char* text, int32_t len) {
  if (!buf || cap <= 2) return 0;
  buf[0] = '\0';
  int32_t w = 0;
  buf[w++] = '"';
  const char* s = text ? text : "";
  const char* end = s + (text && len > 0 ? strnlen(text, (size_t)len) : 0);
  while (s < end) {
    const Escaped e = escape_one(s, (uint64_t)(end - s), false);
    // Every byte of the character needs 8 bytes of room before it is written: the fit rule the
    // callers' buffers were sized by, so a text fits or not exactly as it always did.
    if (cap - w < 7 + (e.broken ? 3 : e.used)) {
      buf[0] = '\0';
      return 0;
    }
    memcpy(buf + w, e.b, (size_t)e.n);
    w += e.n;
    s += e.used;
  }
  if (cap - w < 2) {
    buf[0] = '\0';
    return 0;
  }
  buf[w++] = '"';
  buf[w] = '\0';
  return w;
}

namespace {

// Appends the quoted piece `write` puts at the appender's end, or marks the appender over.
template <typename Write>
bool out_piece(CorvaTextOut* o, Write write) {
  if (!o || o->over) return false;
  const size_t room = o->capacity - o->length;
  const int32_t k = write(o->data + o->length, room > (size_t)INT32_MAX ? INT32_MAX : (int32_t)room);
  if (k == 0) {
    o->data[o->length] = '\0';
    o->over = true;
    return false;
  }
  o->length += (size_t)k;
  o->wanted += (size_t)k;
  return true;
}

}  // namespace

bool corva_ctl_out_str(CorvaTextOut* o, const char* text, int32_t len) {
  return out_piece(o, [&](char* at, int32_t room) { return corva_ctl_json_strn(at, room, text, len); });
}

bool corva_ctl_out_num(CorvaTextOut* o, const char* number_text) {
  return out_piece(o, [&](char* at, int32_t room) { return corva_ctl_json_num(at, room, number_text); });
}

int32_t corva_ctl_json_num(char* buf, int32_t cap, const char* number_text) {
  if (!buf || cap <= 0) return 0;
  buf[0] = '\0';
  if (!number_text) return 0;
  const size_t len = strlen(number_text);
  CjValue v{};
  double d;
  // Bare only when the whole text is one JSON number that a reader can hold.
  if (len > 0 && cj_parse(number_text, len, &v, nullptr, 0) && v.type == CJ_NUMBER &&
      v.ptr == number_text && v.len == len && cj_number(number_text, len, 53, &d)) {
    if (len >= (size_t)cap) return 0;
    memcpy(buf, number_text, len + 1);
    return (int32_t)len;
  }
  return corva_ctl_json_str(buf, cap, number_text);
}

bool cj_text_number(const char* s, double* out) {
  if (!s || !*s || !out) return false;
  char* end = nullptr;
  const double v = strtod(s, &end);
  if (end == s || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool find_member(const char* name, CjValue* out, CjValue object) {
  if (!name || object.type != CJ_OBJECT) return false;
  CjWalk w;
  cj_iter(&w, object);
  CjValue k, v;
  while (cj_next_member(&w, &k, &v))
    if (cj_str_is(name, k)) {
      if (out) *out = v;
      return true;
    }
  return false;
}

namespace {

// The member of that name in a JSON object text (the first one when a name repeats).
bool find_member(const char* args, const char* name, CjValue* out) {
  if (!args || !name) return false;
  CjValue root{};
  if (!cj_parse(args, strlen(args), &root, nullptr, 0)) return false;
  return find_member(name, out, root);
}

}  // namespace

bool corva_ctl_arg_num(const char* args, const char* name, double* out) {
  CjValue v{};
  if (!out || !find_member(args, name, &v)) return false;
  bool b;
  if (cj_bool(&b, v)) {
    *out = b ? 1.0 : 0.0;
    return true;
  }
  if (v.type == CJ_NUMBER) {
    double d;
    if (!cj_f64(&d, v) || !std::isfinite(d)) return false;
    *out = d;
    return true;
  }
  if (v.type == CJ_STRING) {
    char s[64];
    cj_str(s, sizeof s, nullptr, v);
    if (strcmp(s, "on") == 0 || strcmp(s, "true") == 0) {
      *out = 1.0;
      return true;
    }
    if (strcmp(s, "off") == 0 || strcmp(s, "false") == 0) {
      *out = 0.0;
      return true;
    }
    double d;
    if (!cj_text_number(s, &d)) return false;
    *out = d;
    return true;
  }
  return false;
}

bool corva_ctl_arg_str(const char* args, const char* name, char* buf, int32_t cap,
                       uint32_t* flags) {
  if (flags) *flags = 0;
  if (!buf || cap <= 0) return false;
  buf[0] = '\0';
  CjValue v{};
  if (!find_member(args, name, &v)) return false;
  if (v.type == CJ_STRING) {
    cj_str(buf, cap, flags, v);
    return true;
  }
  if (v.type != CJ_BOOL && v.type != CJ_NUMBER) return false;
  if (v.len < (uint64_t)cap) {
    memcpy(buf, v.ptr, v.len);
    buf[v.len] = '\0';
    return true;
  }
  if (!flags) return false;
  *flags = CJ_STR_CUT;
  return true;
}
