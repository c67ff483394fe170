// corva_fxrack_file: the rack file ("<dir>/<stem>-rack.ini", one key=value a line), the key table
// that reads it and serves the remote "set" (the settings' rows come from corva_fxrack_params, the
// order and the slots are the rack's own), and the rack's JSON object. Main thread only. The
// file is replaced whole (temporary file beside it, sync, rename) so a reader never sees half of
// it; a missing file means defaults and a damaged line is skipped. Owns nothing.
//
// [SECTION] numbers    [SECTION] key table    [SECTION] order    [SECTION] file    [SECTION] JSON
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "corva_file_io.h"
#include "corva_fxrack.h"
#include "corva_fxrack_params.h"
#include "corva_json.h"
#include "corva_text.h"

namespace {

constexpr int kLineBytes = 1200;     // a line is read in pieces of at most 1199 bytes
constexpr int kFileBytes = 8192;     // the whole file: four paths of 511 bytes and the rest
constexpr int kPathBytes = 1024;
// What a read takes of a rack file: far more than any rack writes, so only a file that is not one
// of ours is cut; of such a file only the whole lines within the bound count.
constexpr size_t kReadBytes = 64 * 1024;

// [SECTION] numbers ------------------------------------------------------------------------------
// Values read from the start of the text, leading blanks skipped, trailing text ignored, no
// number giving 0; always in the C locale.

const char* skip_blanks(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

// False for a value that reads as infinity or not-a-number: such values are refused.
bool read_float(const char* s, float* out) {
  s = skip_blanks(s);
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  double v = 0.0;
  const char* end = s + strlen(s);
  auto r = std::from_chars(s, end, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: count it as its sign's infinity or as zero.
    const char* p = s;
    while (p < end && (*p == '0' || *p == '.')) ++p;
    v = (p < end && *p >= '1' && *p <= '9') ? HUGE_VAL : 0.0;
    const char* e = std::find_if(s, end, [](char c) { return c == 'e' || c == 'E'; });
    if (e < end && e[1] == '-') v = 0.0;
  } else if (r.ec != std::errc()) {
    v = 0.0;
  }
  if (negative) v = -v;
  if (!std::isfinite(v) || !std::isfinite((float)v)) return false;
  *out = (float)v;
  return true;
}

// A decimal integer; only whether it is zero matters to the switches, so a number too long for
// an int counts as nonzero.
long long read_int(const char* s) {
  s = skip_blanks(s);
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long v = 0;
  auto r = std::from_chars(s, s + strlen(s), v);
  if (r.ec == std::errc::result_out_of_range) return 1;
  if (r.ec != std::errc()) return 0;
  return negative ? -v : v;
}

int read_switch(const char* s) { return read_int(s) != 0; }

bool key_is(const char* key, const char* name) { return strcmp(key, name) == 0; }

// "vst3_N" or "vst3_on_N" with one digit 0..3 and nothing after it: the slot; -1 otherwise.
int slot_key(const char* key, const char* prefix) {
  const size_t n = strlen(prefix);
  if (strncmp(key, prefix, n) != 0) return -1;
  const char* d = key + n;
  return (d[0] >= '0' && d[0] <= '3' && d[1] == 0) ? d[0] - '0' : -1;
}

// [SECTION] order --------------------------------------------------------------------------------

// Up to nine distinct node numbers; the nodes not listed go in ascending order right after node 1
// when it is listed, otherwise in front of the list. False (order untouched) on a bad list.
bool read_order(const char* s, int out[kCorvaFxNodes]) {
  int listed[kCorvaFxNodes];
  int n = 0;
  bool seen[kCorvaFxNodes] = {};
  const char* end = s + strlen(s);
  while (n < kCorvaFxNodes) {
    s = skip_blanks(s);
    long long v = 0;
    auto r = std::from_chars(s, end, v);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) break;
    if (r.ec == std::errc::result_out_of_range || v < 0 || v >= kCorvaFxNodes || seen[v]) return false;
    seen[v] = true;
    listed[n++] = (int)v;
    s = r.ptr;
  }
  int missing[kCorvaFxNodes];
  int m = 0;
  for (int node = 0; node < kCorvaFxNodes; ++node)
    if (!seen[node]) missing[m++] = node;
  int at = 0;  // where the missing nodes go in the listed ones
  for (int i = 0; i < n; ++i)
    if (listed[i] == kCorvaFxPolish) at = i + 1;
  int k = 0;
  for (int i = 0; i < at; ++i) out[k++] = listed[i];
  for (int i = 0; i < m; ++i) out[k++] = missing[i];
  for (int i = at; i < n; ++i) out[k++] = listed[i];
  return true;
}

bool file_path(const CorvaFxRack* rack, char* out, size_t cap) {
  return corva_text_printf(out, cap, "%s/%s-rack.ini", rack->dir, rack->stem);
}

// A stem becomes part of a file name: no folder separator, no hidden or parent name.
bool stem_is_safe(const char* stem) { return stem[0] && stem[0] != '.' && !strchr(stem, '/'); }

}  // namespace

// [SECTION] key table ----------------------------------------------------------------------------

bool corva_fxrack_number_key(const char* key) {
  if (!key) return false;
  if (const CorvaRackParam* p = corva_rack_param_find(key)) return p->law != CORVA_RACK_LAW_CHOICE;
  return slot_key(key, "vst3_on_") >= 0;
}

int kv_apply(CorvaFxRack* rack, const char* key, const char* value) {
  if (!rack || !key || !value) return 0;
  if (const CorvaRackParam* p = corva_rack_param_find(key)) {
    if (!corva_rack_param_known(rack, *p)) return 0;
    float v = 0.0f;
    switch (p->law) {
      case CORVA_RACK_LAW_SWITCH: v = (float)read_switch(value); break;
      case CORVA_RACK_LAW_CHOICE: v = strcmp(value, p->words[1]) == 0 || strcmp(value, "1") == 0; break;
      default:
        if (!read_float(value, &v)) return 0;
        break;
    }
    return corva_rack_param_put(rack, *p, v) ? 1 : 0;
  }
  int slot;
  if (key_is(key, "order")) {
    int order[kCorvaFxNodes];
    if (read_order(value, order)) corva_fxrack_set_order(rack, order, kCorvaFxNodes);
  } else if ((slot = slot_key(key, "vst3_on_")) >= 0) {
    rack->slots[slot].on.store(read_switch(value), std::memory_order_relaxed);
  } else if ((slot = slot_key(key, "vst3_")) >= 0) {
    CorvaFxSlot& s = rack->slots[slot];
    const size_t n = strnlen(value, sizeof s.path - 1);
    memcpy(s.path, value, n);
    s.path[n] = 0;
  } else {
    return 0;
  }
  return 1;
}

namespace {

// One row's value as the file ("key=value" and a line feed) or the JSON (",\"key\":value") writes
// it: a switch as 0 or 1, a choice as its word, a number with the row's precision.
void put_row(CorvaTextOut* o, const CorvaRackParam& p, float v, bool json) {
  corva_text_putf(o, json ? ",\"%s\":" : "%s=", p.key);
  switch (p.law) {
    case CORVA_RACK_LAW_SWITCH: corva_text_putf(o, "%d", v != 0.0f ? 1 : 0); break;
    case CORVA_RACK_LAW_CHOICE: corva_text_putf(o, json ? "\"%s\"" : "%s", p.words[v != 0.0f ? 1 : 0]); break;
    default: corva_text_putf(o, "%.*f", (int)p.decimals, (double)v); break;
  }
  if (!json) corva_text_puts(o, "\n");
}

// The rows the rack writes: those that need a processor (before the slots) or the others (after).
void put_rows(CorvaTextOut* o, const CorvaFxRack* rack, bool processor_rows, bool json) {
  for (const CorvaRackParam& p : kCorvaRackParams) {
    if ((p.needs != CORVA_RACK_NEEDS_NONE) != processor_rows || !corva_rack_param_written(rack, p)) continue;
    put_row(o, p, corva_rack_param_get(rack, p), json);
  }
}

}  // namespace

// [SECTION] file ---------------------------------------------------------------------------------

void corva_fxrack_save(CorvaFxRack* rack) {
  if (!rack || !rack->dir[0] || !stem_is_safe(rack->stem)) return;
  char path[kPathBytes], tmp[kPathBytes + 8];
  if (!file_path(rack, path, sizeof path) || !corva_text_printf(tmp, sizeof tmp, "%s.tmp", path)) return;

  static char text[kFileBytes];  // main thread only; keeps a large buffer off the stack
  CorvaTextOut o;
  corva_text_out_init(&o, text, sizeof text);
  corva_text_puts(&o, "order=");
  for (int k = 0; k < kCorvaFxNodes; ++k) corva_text_putf(&o, k ? " %d" : "%d", rack->order[k]);
  corva_text_puts(&o, "\n");
  put_rows(&o, rack, true, false);
  for (int i = 0; i < kCorvaFxSlots; ++i) {
    corva_text_putf(&o, "vst3_%d=", i);
    corva_text_puts(&o, rack->slots[i].path);  // unchanged, never through a format
    corva_text_putf(&o, "\nvst3_on_%d=%d\n", i, rack->slots[i].on.load() != 0);
  }
  put_rows(&o, rack, false, false);
  if (o.over) return;

  // Written beside the file and renamed over it, so the rack file is always one whole version.
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = corva_write_all(fd, text, o.length);
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(tmp, path) != 0) unlink(tmp);
}

namespace {

// The rack file through the kit's bounded regular-file reader: a pipe or a device named like the
// file (a FIFO, a link to /dev/zero) is refused at once instead of holding start-up, and so is
// anything but a regular file; it reads as a missing file, and what stands there is said.
bool read_rack_file(const char* path, std::string* text) {
  if (!corva_read_head(path, kReadBytes + 1, text)) {
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
      fprintf(stderr, "CORVAKIT: rack file is no regular file, defaults kept (%s)\n", path);
    return false;
  }
  if (text->size() > kReadBytes) {
    fprintf(stderr, "CORVAKIT: rack file is over %zu bytes, only its first lines are read (%s)\n", kReadBytes, path);
    const size_t last = text->rfind('\n', kReadBytes - 1);
    text->resize(last == std::string::npos ? 0 : last + 1);
  }
  return true;
}

}  // namespace

void corva_fxrack_restore(CorvaFxRack* rack, const char* dir, const char* stem) {
  if (!rack) return;
  const size_t nd = dir ? strnlen(dir, sizeof rack->dir - 1) : 0;
  memcpy(rack->dir, dir ? dir : "", nd);
  rack->dir[nd] = 0;
  const size_t ns = stem ? strnlen(stem, sizeof rack->stem - 1) : 0;
  if (ns) {
    memcpy(rack->stem, stem, ns);
    rack->stem[ns] = 0;
  } else {
    strcpy(rack->stem, "rack");
  }
  // A stem that would name a file outside the folder keeps the rack in memory only.
  if (!stem_is_safe(rack->stem)) rack->dir[0] = 0;
  if (!rack->dir[0]) return;

  char path[kPathBytes];
  std::string text;
  if (file_path(rack, path, sizeof path) && read_rack_file(path, &text)) {
    // Lines of up to 1199 bytes; a longer line is taken in pieces, each piece as a line.
    char line[kLineBytes];
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const size_t whole = (end == std::string::npos ? text.size() : end + 1) - at;
      const size_t n = std::min(whole, (size_t)kLineBytes - 1);
      memcpy(line, text.data() + at, n);
      line[n] = 0;
      at += n;
      char* eq = strchr(line, '=');
      if (!eq) continue;
      *eq = 0;
      char* value = eq + 1;
      size_t len = strlen(value);
      while (len && (value[len - 1] == '\r' || value[len - 1] == '\n')) value[--len] = 0;
      kv_apply(rack, line, value);
    }
  }
  corva_eq_clamp(&rack->eq);
  voice_push(rack);
  for (int i = 0; i < kCorvaFxSlots; ++i) {
    if (!rack->slots[i].path[0]) continue;
    char named[sizeof rack->slots[i].path];
    memcpy(named, rack->slots[i].path, sizeof named);
    slot_load(rack, i, named, true);
  }
}

// [SECTION] JSON ---------------------------------------------------------------------------------

int corva_fxrack_json(const CorvaFxRack* rack, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  buf[0] = 0;
  if (!rack) return 0;
  CorvaTextOut o;
  corva_text_out_init(&o, buf, (size_t)size);
  corva_text_puts(&o, "{\"title\":");
  corva_ctl_out_str(&o, rack->title, (int32_t)strnlen(rack->title, sizeof rack->title));
  corva_text_puts(&o, ",\"order\":\"");
  for (int k = 0; k < kCorvaFxNodes; ++k) corva_text_putf(&o, "%s%d", k ? " " : "", rack->order[k]);
  corva_text_puts(&o, "\"");
  put_rows(&o, rack, true, true);
  for (int i = 0; i < kCorvaFxSlots; ++i) {
    const char* path = rack->slots[i].path;
    const char* name = path;
    for (const char* c = path; *c; ++c)
      if (*c == '/' || *c == '\\') name = c + 1;
    corva_text_putf(&o, ",\"vst3_%d\":\"", i);
    for (const char* c = name; *c; ++c) {
      const unsigned char u = (unsigned char)*c;
      if (u == '"' || u == '\\' || u < 32) continue;
      corva_text_put(&o, c, 1);
    }
    corva_text_putf(&o, "\",\"vst3_on_%d\":%d", i, rack->slots[i].on.load() != 0);
  }
  put_rows(&o, rack, false, true);
  corva_text_puts(&o, "}");
  if (o.over || o.length >= (size_t)size) {
    buf[0] = 0;
    return 0;
  }
  return (int)o.length;
}
