// fuzz_json: feeds any bytes to the kit's JSON reader, then walks whatever it accepts down to every
// leaf through the views, walkers, string decoder and number readers, and writes each string back
// through the writer; the bounded quoter gets the raw bytes. One thread (the fuzzer's); owns
// nothing past one input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "corva_json.h"

namespace {

char g_text[64];  // small on purpose: cut strings must still end on a whole character

void visit(CjValue v, int depth) {
  if (depth > CJ_MAX_DEPTH + 1) abort();  // the parser promised to refuse deeper texts
  uint32_t flags = 0;
  const int32_t n = cj_str(g_text, sizeof g_text, &flags, v);
  if (n < 0 || n >= (int32_t)sizeof g_text || g_text[n] != '\0') abort();
  char out[256];
  CjOut o;
  cj_out_init(&o, out, sizeof out);
  cj_put_str(&o, g_text, (uint64_t)n);
  cj_out_finish(&o);
  // Every written string is itself valid JSON.
  CjValue back;
  if (o.len < sizeof out && !cj_parse(out, o.len, &back, nullptr, 0)) abort();

  double d;
  float f;
  int64_t i;
  bool b;
  if (cj_f64(&d, v)) {
    char num[CJ_FMT_SIZE];
    cj_fmt_f64(num, d);
  }
  if (cj_f32(&f, v)) {
    char num[CJ_FMT_SIZE];
    cj_fmt_f32(num, f);
  }
  cj_int(&i, v);
  cj_bool(&b, v);
  cj_str_is("key", v);

  const int32_t count = cj_count(v);
  int32_t seen = 0;
  CjWalk w;
  cj_iter(&w, v);
  if (v.type == CJ_OBJECT) {
    CjValue key, value;
    while (cj_next_member(&w, &key, &value)) {
      if (key.type != CJ_STRING) abort();
      visit(key, depth + 1);
      visit(value, depth + 1);
      seen++;
    }
  } else if (v.type == CJ_ARRAY) {
    CjValue item;
    while (cj_next_item(&w, &item)) {
      visit(item, depth + 1);
      seen++;
    }
  }
  if (seen != count) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so a read past the end is caught.
  char* text = (char*)malloc(size ? size : 1);
  if (size) memcpy(text, data, size);
  CjValue v;
  char err[96];
  if (cj_parse(text, size, &v, err, sizeof err)) {
    visit(v, 0);
  } else if (v.type != CJ_NONE || strlen(err) >= sizeof err) {
    abort();
  }
  double d;
  cj_number(text, size, 24, &d);
  cj_number(text, size, 64, &d);
  // The bounded quoter over the raw bytes, broken sequences and all: it writes one whole JSON
  // string or nothing.
  char quoted[600];
  const int32_t len = size < 64 ? (int32_t)size : 64;
  const int32_t q = corva_ctl_json_strn(quoted, sizeof quoted, text, len);
  if (q < 0 || q >= (int32_t)sizeof quoted || quoted[q] != '\0') abort();
  CjValue back;
  if (q > 0 && (!cj_parse(quoted, (uint64_t)q, &back, nullptr, 0) || back.type != CJ_STRING))
    abort();
  free(text);
  return 0;
}
