// corva_json: the kit's JSON reader (one-pass validation, then zero-copy views and walkers), its
// number reading and shortest-text formatting, a counting writer over a caller's buffer, and the
// bounded texts of remote-control requests and replies (quoting, numbers, reading arguments).
// Any thread may call it; nothing here is shared between calls. It owns nothing: views point into
// the caller's text, writers into the caller's buffer, and no call allocates.
#pragma once

#include "corva_text.h"

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Values and walkers
// ---------------------------------------------------------------------------------------------

// Type code of a value, fixed by the first byte of its text.
typedef int32_t CjType;
enum : CjType {
  CJ_NONE = 0,    // no value, or the view of a failed parse
  CJ_NULL = 1,    // n
  CJ_BOOL = 2,    // t or f
  CJ_NUMBER = 3,  // minus sign or digit
  CJ_STRING = 4,  // quotation mark
  CJ_ARRAY = 5,   // [
  CJ_OBJECT = 6,  // {
};

// A view of one value inside the caller's text: strings keep their quotation marks, containers
// their brackets, numbers and literals are exactly as written.
struct CjValue {
  CjType type;
  const char* ptr;
  uint64_t len;
};

// Walks the inside of an array or object: cur is the next unread byte, end the closing bracket.
struct CjWalk {
  const char* cur;
  const char* end;
};

// Flags set by cj_str.
enum : uint32_t {
  CJ_STR_CUT = 1,       // the destination was too small; the text ends on a whole character
  CJ_STR_REPLACED = 2,  // an invalid sequence or escape was written as U+FFFD
};

// Nesting depth cj_parse accepts.
constexpr int32_t CJ_MAX_DEPTH = 64;

// Checks that text[0, len) is exactly one JSON value (a leading UTF-8 byte-order mark is skipped;
// a null text counts as empty). On success *out views the value; on failure *out is type 0 and,
// when err is given, err holds a message such as "unexpected ']' at byte 3".
bool cj_parse(const char* text, uint64_t len, CjValue* out, char* err, int32_t err_size);

// The walkers assume a text that cj_parse accepted.
void cj_iter(CjWalk* walk, CjValue v);  // any other view than an array or object walks nothing
bool cj_next_member(CjWalk* walk, CjValue* key, CjValue* value);
bool cj_next_item(CjWalk* walk, CjValue* value);
int32_t cj_count(CjValue v);  // members of an object, items of an array, 0 otherwise
// The value of the first member of an object whose decoded key equals name (out may be null);
// false when there is none or the value is not an object.
bool find_member(const char* name, CjValue* out, CjValue object);

// ---------------------------------------------------------------------------------------------
// UTF-8 and strings
// ---------------------------------------------------------------------------------------------

// Strict decoding of one character: *cp is the code point, or -1 for an invalid or cut sequence.
// Returns the bytes consumed (at least 1): an invalid sequence consumes the bytes before the
// offending one. An available count of 0 counts as 1.
int32_t cj_utf8_next(const char* s, uint64_t avail, int32_t* cp);
// Writes cp in 1 to 4 bytes (out needs 4); surrogates and values above U+10FFFF become U+FFFD.
int32_t cj_utf8_put(uint32_t cp, char* out);

// Decodes a string value into dst (terminated, cut on a whole character); returns its length.
// Another type gives an empty text. flags (may be null) receives CJ_STR_CUT / CJ_STR_REPLACED.
int32_t cj_str(char* dst, int32_t cap, uint32_t* flags, CjValue v);
// True when the string value, decoded, equals the NUL-terminated name.
bool cj_str_is(const char* name, CjValue v);
// True for a boolean; *out is written only then.
bool cj_bool(bool* out, CjValue v);

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------

// Reads a number's text, correctly rounded (ties to even) to a float (width 24) or a double (any
// other width), into *out (set to 0 first). False for a malformed text or an overflow; an
// underflow gives a zero of the text's sign.
bool cj_number(const char* text, uint64_t len, int32_t width, double* out);
bool cj_f32(float* out, CjValue v);    // output untouched unless true
bool cj_f64(double* out, CjValue v);   // a number that overflows sets 0; another type is untouched
bool cj_int(int64_t* out, CjValue v);  // integral values in the signed 64-bit range; else untouched

// Buffer size that always holds a formatted number with its NUL.
constexpr int32_t CJ_FMT_SIZE = 32;
// Shortest text that reads back as the same value, in the ECMAScript number layout (1e+21,
// 0.000001, 1e-7, -0). Infinity and NaN are written as 0. Returns the length; out needs
// CJ_FMT_SIZE bytes.
int32_t cj_fmt_f32(char* out, float x);
int32_t cj_fmt_f64(char* out, double x);

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

// Appends into buf while it has room and counts every byte asked for, so a run without a buffer
// measures the text.
struct CjOut {
  char* buf;
  uint64_t cap;
  uint64_t len;
};

void cj_out_init(CjOut* o, char* buf, uint64_t cap);
void cj_put(CjOut* o, const void* bytes, uint64_t n);
void cj_puts(CjOut* o, const char* text);  // raw, without escaping
void cj_putc(CjOut* o, char c);
// Appends text (up to its first NUL or max_len bytes) as a quoted, escaped JSON string; invalid
// UTF-8 becomes U+FFFD.
void cj_put_str(CjOut* o, const char* text, uint64_t max_len);
// Writes the first len bytes of text escaped as the inside of a JSON string, without quotation
// marks, with cj_put_str's escapes (a NUL byte is \u0000), cutting before the first character
// that finds fewer than 8 bytes of room: what is written is always whole characters and whole
// escapes, with room left for a closing quotation mark. For records that keep as much of a long
// text as fits. Returns the length written; out is terminated when cap > 0.
uint64_t cj_escape_cut(char* out, uint64_t cap, const char* text, uint64_t len);
void cj_put_f32(CjOut* o, float x);
void cj_put_f64(CjOut* o, double x);
void cj_put_i64(CjOut* o, int64_t x);
void cj_put_bool(CjOut* o, bool b);
// Terminates the text and returns the length it needs without its NUL. The text is complete only
// when the result is below the capacity; otherwise the buffer is left holding an empty text.
uint64_t cj_out_finish(CjOut* o);

// ---------------------------------------------------------------------------------------------
// Remote-control texts: the bounded quoter and the argument readers every application calls
// ---------------------------------------------------------------------------------------------
// These quote with the same escaper as cj_put_str, except that control characters other than a
// line feed are written as \u00XX (a tab as \u0009), the form these texts have always had.

// Writes text as a quoted JSON string; the length with both quotation marks, 0 (and an empty
// buffer) when it does not fit. Each character needs 8 bytes of room before it is written. A
// byte sequence that is not UTF-8 is written as U+FFFD.
int32_t corva_ctl_json_str(char* buf, int32_t cap, const char* text);
// The same for the first len bytes of text (stopping early at a NUL).
int32_t corva_ctl_json_strn(char* buf, int32_t cap, const char* text, int32_t len);
// Writes a number already formatted as text: bare when it is a JSON number, else (nan, inf) as a
// JSON string. The length written, 0 (and an empty buffer) when it does not fit.
int32_t corva_ctl_json_num(char* buf, int32_t cap, const char* number_text);
// The same two onto an appender (corva_text.h), for texts built piece by piece: true when the
// piece was appended; when it does not fit, nothing of it is written and `over` is set.
bool corva_ctl_out_str(CorvaTextOut* o, const char* text, int32_t len);
bool corva_ctl_out_num(CorvaTextOut* o, const char* number_text);
// True when the whole non-empty text reads as one finite number the way strtod reads it (leading
// white space, hexadecimal and exponents allowed): how a remote argument given as text counts as
// a number.
bool cj_text_number(const char* s, double* out);
// A member of an arguments object as a number: a boolean as 1 or 0, a number, or a string that is
// "on"/"true" (1), "off"/"false" (0) or reads as a number. False when missing or unreadable.
bool corva_ctl_arg_num(const char* args, const char* name, double* out);
// A string argument decoded, or a number or boolean as written. False when missing or of another
// type. flags (may be null) receives CJ_STR_CUT when the text did not fit (a number or boolean that
// does not fit is then reported as found and cut, with an empty text, rather than missing) and
// CJ_STR_REPLACED when a broken sequence or a \u0000 was written as U+FFFD.
bool corva_ctl_arg_str(const char* args, const char* name, char* buf, int32_t cap,
                       uint32_t* flags = nullptr);
