// hask_settings: the settings record and hask.ini. Finds the file (portable beside the program,
// else under APPDATA), fills defaults, stores values through one typed setter (the file's lines
// and the remote "set" both go through it, so every value is checked and held to its range here)
// and writes the record back.
// Main thread; the only module state is whether the last load found a file.
#include "hask_settings.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_text.h"
#include "hask_compat.h"
#include "hask_controls.h"
#include "hask_cput.h"
#include "hask_log.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] File location
// [SECTION] Defaults
// [SECTION] Typed setter and line parser
// [SECTION] Writer
// [SECTION] Load and save

// ---------------------------------------------------------------------------------------------
// [SECTION] File location
// ---------------------------------------------------------------------------------------------

namespace {

std::atomic<bool> settings_existed{false};

// "<program folder>/hask.ini": the program path the platform layer reports, cut at its last "/".
void portable_path(char* out, size_t size) {
  char program[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
  if (n == 0 || n >= sizeof program) snprintf(program, sizeof program, "./hask");
  char* slash = strrchr(program, '/');
  if (slash)
    *slash = '\0';
  else
    snprintf(program, sizeof program, ".");
  snprintf(out, size, "%s/hask.ini", program);
}

// Worked out again at every load and save: portable file when it exists, else under APPDATA,
// else the portable path even though nothing is there.
void settings_path(char* out, size_t size) {
  portable_path(out, size);
  if (GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES) return;
  char appdata[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("APPDATA", appdata, sizeof appdata);
  if (n == 0 || n >= sizeof appdata) return;
  char folder[MAX_PATH + 16];
  snprintf(folder, sizeof folder, "%s/PennFold", appdata);
  CreateDirectoryA(folder, nullptr);  // an existing folder is fine
  snprintf(out, size, "%s/hask.ini", folder);
}

}  // namespace

bool hask_settings_portable(void) {
  char path[MAX_PATH + 16];
  portable_path(path, sizeof path);
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

void hask_settings_dir(char* out, int32_t size) {
  if (!out || size < 1) return;
  char path[MAX_PATH + 32];
  settings_path(path, sizeof path);
  char* slash = strrchr(path, '/');
  if (slash) *slash = '\0';
  corva_text_cut(out, (size_t)size, path);
}

bool hask_settings_existed(void) { return settings_existed.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Defaults
// ---------------------------------------------------------------------------------------------

void hask_settings_defaults(HaskSettings* s) {
  if (!s) return;
  // Zeroed whole, padding included: the autosave compares records byte for byte.
  memset(s, 0, sizeof *s);
  for (const HaskControl& c : kHaskControls) hask_control_put(&c, s, c.def);
  s->bit_depth = 16;
  s->buffer_frames = 256;
  s->wave_px = 1;
  s->loop_fade = 2;
  s->peers_tailnet = 1;
  s->remote = 1;
  s->updates = 1;
  s->lib_gain = 1.0f;
  s->lib_bars = 4;
  s->rig_sel = -1;
  s->chain_on = 1;
  s->heat = 0.5f;
  s->tuner_a4 = 440.0f;
  s->words = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Typed setter and line parser
// ---------------------------------------------------------------------------------------------

namespace {

locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* skip_space(const char* p) {
  while (is_space(*p)) ++p;
  return p;
}

// A decimal integer as "%d" reads one (white space, sign, digits), saturated far outside any use.
const char* read_int(const char* p, long long* out) {
  if (!p) return nullptr;
  p = skip_space(p);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return nullptr;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < 1000000000000LL) v = v * 10 + (*p - '0');
  *out = negative ? -v : v;
  return p;
}

// The index of an indexed key ("vst3_2", "vis_color_-1"): the whole rest of the key after its
// prefix is an optional sign and digits. False when the key is not prefix plus such an index.
bool key_index(const char* key, const char* prefix, long long* index) {
  const size_t n = strlen(prefix);
  if (strncmp(key, prefix, n) != 0) return false;
  const char* rest = key + n;
  if (is_space(*rest)) return false;
  const char* end = read_int(rest, index);
  return end && *end == '\0';
}

// A text value, stored whole: a value that does not fit its field is refused rather than cut, as a
// cut command or folder would name another one; a line break would end the line in the file.
HaskSetResult store_text(const char* text, char* field, size_t size) {
  if (!text || text[0] == '\0') return HASK_SET_EMPTY;
  if (strpbrk(text, "\r\n")) return HASK_SET_LINE_BREAK;
  if (!corva_text_copy(field, size, text)) return HASK_SET_TOO_LONG;
  const size_t n = strlen(field);
  memset(field + n, 0, size - n);  // no stale bytes behind the terminator
  return HASK_SET_OK;
}

struct TextKey {
  const char* key;
  size_t offset;
  size_t size;
};
#define HASK_TEXT(name) {#name, offsetof(HaskSettings, name), sizeof(HaskSettings::name)}
constexpr TextKey kTextKeys[] = {HASK_TEXT(library_dir), HASK_TEXT(device),   HASK_TEXT(output),
                                 HASK_TEXT(link_input),  HASK_TEXT(peers),    HASK_TEXT(words_cmd),
                                 HASK_TEXT(chain_st),    HASK_TEXT(bc_in),    HASK_TEXT(files_state),
                                 HASK_TEXT(seen_version)};
#undef HASK_TEXT

// How a number read for a key is stored.
enum class Rule : uint8_t {
  kFloat,      // as read, held to lo..hi when ranged
  kInt,        // truncated toward zero, held to lo..hi when ranged
  kIntOrElse,  // lo..hi as read, anything else the fallback
  kNonZero,    // non-zero -> 1
  kOne,        // 1 -> 1, anything else -> 0
  kBitDepth,   // 24 or more -> 24, else 16
  kBars,       // 1, 2, 4 or 8
  kRate,       // one of kSettingsRates, else refused
};

struct NumberKey {
  const char* key;
  size_t offset;
  Rule rule;
  bool ranged;
  double lo, hi;
  int32_t fallback;
};

#define HASK_F(name) {#name, offsetof(HaskSettings, name), Rule::kFloat, false, 0, 0, 0}
#define HASK_FR(name, lo, hi) {#name, offsetof(HaskSettings, name), Rule::kFloat, true, lo, hi, 0}
#define HASK_I(name) {#name, offsetof(HaskSettings, name), Rule::kInt, false, 0, 0, 0}
#define HASK_IR(name, lo, hi) {#name, offsetof(HaskSettings, name), Rule::kInt, true, lo, hi, 0}
#define HASK_IE(name, lo, hi, fb) {#name, offsetof(HaskSettings, name), Rule::kIntOrElse, true, lo, hi, fb}
#define HASK_R(name, rule) {#name, offsetof(HaskSettings, name), rule, false, 0, 0, 0}

// The number keys besides the trigger controls, whose rows are the control table's. Ranges are
// those the state registry and the OPTIONS rows offer for the same values, so neither the file nor
// a remote "set" can hand the engine a value its controls would never produce.
constexpr NumberKey kNumberKeys[] = {
    HASK_IR(monitor, 0, 1),
    HASK_IR(normalize_monitor, 0, 1),
    HASK_R(bit_depth, Rule::kBitDepth),
    HASK_IR(buffer_frames, 16, 4096),  // blocks handed to the engine never exceed 4,096 frames
    HASK_R(sample_rate, Rule::kRate),  // a rate no row offers would stop the stream from opening
    HASK_IR(exclusive, 0, 1),
    HASK_IE(wall_source, 0, 2, 0),
    HASK_I(scope_fall_off),
    HASK_IE(wave_look, 0, 2, 0),
    HASK_IE(wave_px, 1, 4, 1),
    HASK_R(wave_tie, Rule::kNonZero),
    HASK_IR(loop_fade, 0, 5),
    HASK_R(peers_tailnet, Rule::kNonZero),
    HASK_IR(link, 0, 1),
    HASK_IR(broadcast, 0, 1),
    HASK_R(remote, Rule::kNonZero),
    HASK_R(updates, Rule::kNonZero),
    HASK_R(opt_page, Rule::kOne),
    HASK_I(win_x),
    HASK_I(win_y),
    HASK_I(win_w),
    HASK_I(win_h),
    HASK_I(win_max),
    HASK_R(play_next, Rule::kNonZero),
    HASK_R(shuffle, Rule::kNonZero),
    HASK_R(layer, Rule::kNonZero),
    HASK_FR(lib_gain, 0, 1),
    HASK_R(lib_bars, Rule::kBars),
    HASK_F(lib_zoom_s),
    HASK_R(lib_tab, Rule::kOne),
    HASK_I(lib_open),
    HASK_I(lib_w),
    HASK_I(br_x),
    HASK_I(br_y),
    HASK_I(br_w),
    HASK_I(br_h),
    HASK_I(br_open),
    HASK_I(rig_open),
    HASK_I(rig_sel),
    HASK_R(chain_open, Rule::kNonZero),
    HASK_R(chain_on, Rule::kNonZero),
    HASK_R(chain_gate, Rule::kNonZero),
    HASK_FR(heat, 0, 1),
    HASK_FR(tone, -1, 1),
    HASK_FR(tuner_a4, 400, 480),
    HASK_R(words, Rule::kNonZero),
    HASK_IE(hud_mode, 0, 2, 0),
    HASK_R(theme, Rule::kOne),
    HASK_R(side_hidden, Rule::kNonZero),
    HASK_R(first_done, Rule::kNonZero),
    HASK_F(rig_scroll),
    HASK_I(train_done),
    HASK_I(train_seen),
};

#undef HASK_F
#undef HASK_FR
#undef HASK_I
#undef HASK_IR
#undef HASK_IE
#undef HASK_R

// A number as scanf's "%f" reads one (sign, digits, fraction, exponent, also hexadecimal), in the
// C locale, from the start of the text. Non-finite values are refused.
bool read_number(const char* p, double* out, const char** text) {
  p = skip_space(p);
  char* end = nullptr;
  errno = 0;
  double d = strtod_l(p, &end, c_locale());
  if (end == p || !std::isfinite(d)) return false;
  *out = d;
  *text = p;
  return true;
}

// The number truncated toward zero when it fits a signed 32-bit integer.
bool to_int(double d, int32_t* out) {
  if (!std::isfinite(d)) return false;
  double t = std::trunc(d);
  if (t < (double)INT32_MIN || t > (double)INT32_MAX) return false;
  *out = (int32_t)t;
  return true;
}

// The value as a double; text is the number's own text when it was read from one (null else).
bool number_of(const char* value, const double* given, double* d, const char** text) {
  *text = nullptr;
  if (given) {
    *d = *given;
    return std::isfinite(*d);
  }
  return value && read_number(value, d, text);
}

// A float value: a text is read again as a float, as "%f" does, so a value is rounded once.
bool float_of(double d, const char* text, float* out) {
  *out = text ? strtof_l(text, nullptr, c_locale()) : (float)d;
  return std::isfinite(*out);
}

HaskSetResult store_number(HaskSettings* s, const NumberKey& k, double d, const char* text) {
  char* field = (char*)s + k.offset;
  if (k.rule == Rule::kFloat) {
    float f;
    if (!float_of(d, text, &f)) return HASK_SET_NOT_A_NUMBER;
    if (k.ranged) f = f < (float)k.lo ? (float)k.lo : f > (float)k.hi ? (float)k.hi : f;
    memcpy(field, &f, sizeof f);
    return HASK_SET_OK;
  }
  int32_t n;
  if (!to_int(d, &n)) return HASK_SET_NOT_A_NUMBER;
  switch (k.rule) {
    case Rule::kInt:
      if (k.ranged) n = n < (int32_t)k.lo ? (int32_t)k.lo : n > (int32_t)k.hi ? (int32_t)k.hi : n;
      break;
    case Rule::kIntOrElse:
      if (n < (int32_t)k.lo || n > (int32_t)k.hi) n = k.fallback;
      break;
    case Rule::kNonZero:
      n = n != 0;
      break;
    case Rule::kOne:
      n = n == 1;
      break;
    case Rule::kBitDepth:
      n = n >= 24 ? 24 : 16;
      break;
    case Rule::kBars:
      n = n > 7 ? 8 : n > 3 ? 4 : n >= 2 ? 2 : 1;
      break;
    case Rule::kRate: {
      bool offered = false;
      for (int32_t rate : kSettingsRates) offered = offered || rate == n;
      if (!offered) return HASK_SET_NOT_A_RATE;
      break;
    }
    case Rule::kFloat:
      break;
  }
  memcpy(field, &n, sizeof n);
  return HASK_SET_OK;
}

// A trigger control, held to its row's range when the row is clamped.
HaskSetResult store_control(HaskSettings* s, const HaskControl& c, double d, const char* text) {
  if (c.is_int) {
    int32_t n;
    if (!to_int(d, &n)) return HASK_SET_NOT_A_NUMBER;
    hask_control_put(&c, s, hask_control_clamp(&c, n));
  } else {
    float f;
    if (!float_of(d, text, &f)) return HASK_SET_NOT_A_NUMBER;
    hask_control_put(&c, s, hask_control_clamp(&c, f));
  }
  return HASK_SET_OK;
}

// An integer value of a legacy flag or a colour: "%d" read from the text, else the number truncated.
bool int_of(const char* value, const double* given, long long* out) {
  if (given) {
    int32_t n;
    if (!to_int(*given, &n)) return false;
    *out = n;
    return true;
  }
  return value && read_int(value, out);
}

}  // namespace

HaskSetResult hask_settings_set(HaskSettings* s, const char* key, const char* text, const double* number) {
  if (!s || !key || !key[0]) return HASK_SET_NO_KEY;

  for (const TextKey& k : kTextKeys)
    if (strcmp(key, k.key) == 0) return store_text(text, (char*)s + k.offset, k.size);

  // Legacy slots and colour choices: an index outside the record is taken and ignored.
  long long slot, value;
  if (key_index(key, "vst3_on_", &slot)) {
    if (!int_of(text, number, &value)) return HASK_SET_NOT_A_NUMBER;
    if (slot >= 0 && slot < kLegacySlots) s->vst3_on[slot] = value != 0;
    return HASK_SET_OK;
  }
  if (key_index(key, "vst3_", &slot)) {
    if (slot >= 0 && slot < kLegacySlots) return store_text(text, s->vst3[slot], sizeof s->vst3[slot]);
    char ignored[sizeof s->vst3[0]];
    return store_text(text, ignored, sizeof ignored);
  }
  if (key_index(key, "vis_color_", &slot)) {
    if (!int_of(text, number, &value)) return HASK_SET_NOT_A_NUMBER;
    if (slot >= 0 && slot < kVisColors && value >= 0 && value <= 10) s->vis_color[slot] = (int32_t)value;
    return HASK_SET_OK;
  }

  const HaskControl* control = hask_control_find(key, false);
  const NumberKey* found = nullptr;
  for (const NumberKey& k : kNumberKeys)
    if (strcmp(key, k.key) == 0) found = &k;
  int pane_at = -1, field_at = -1;
  for (int pane = 0; pane < kPaneCount && !found && !control && pane_at < 0; ++pane) {
    if (strncmp(key, kPanePrefixes[pane], 5) != 0) continue;
    for (int f = 0; f < kPaneFieldCount; ++f)
      if (strcmp(key + 5, kPaneFields[f]) == 0) {
        pane_at = pane;
        field_at = f;
      }
  }
  if (!control && !found && pane_at < 0) return HASK_SET_NO_KEY;

  double d;
  const char* number_text;
  if (!number_of(text, number, &d, &number_text)) return HASK_SET_NOT_A_NUMBER;
  if (control) return store_control(s, *control, d, number_text);
  if (found) return store_number(s, *found, d, number_text);
  int32_t v;
  if (!to_int(d, &v)) return HASK_SET_NOT_A_NUMBER;
  s->pane[pane_at][field_at] = v;
  return HASK_SET_OK;
}

const char* hask_settings_set_why(HaskSetResult result) {
  switch (result) {
    case HASK_SET_OK: return "";
    case HASK_SET_NO_KEY: return "no such key";
    case HASK_SET_NOT_A_NUMBER: return "not a usable number";
    case HASK_SET_NOT_A_RATE: return "not a rate: 0 (auto), 44100, 48000, 88200 or 96000";
    case HASK_SET_EMPTY: return "empty";
    case HASK_SET_TOO_LONG: return "too long for its field";
    case HASK_SET_LINE_BREAK: return "holds a line break";
  }
  return "refused";
}

namespace {

// Splits "key = value" and sets it; the key is what stands before the first blank or "=".
HaskSetResult apply_line(HaskSettings* s, const char* line, char* key, size_t key_size) {
  key[0] = '\0';
  const char* p = skip_space(line);
  size_t key_len = 0;
  while (p[key_len] && !is_space(p[key_len]) && p[key_len] != '=') ++key_len;
  if (key_len == 0 || key_len >= key_size || *p == ';') return HASK_SET_NO_KEY;
  memcpy(key, p, key_len);
  key[key_len] = '\0';
  p = skip_space(p + key_len);
  if (*p != '=') {
    key[0] = '\0';
    return HASK_SET_NO_KEY;
  }
  p = skip_space(p + 1);
  // One line end is no part of the value; a line break inside it is (and refuses a text).
  size_t n = strlen(p);
  if (n > 0 && p[n - 1] == '\n') --n;
  if (n > 0 && p[n - 1] == '\r') --n;
  if (p[n] == '\0') return hask_settings_set(s, key, p, nullptr);
  std::string value(p, n);
  return hask_settings_set(s, key, value.c_str(), nullptr);
}

}  // namespace

bool hask_settings_apply(HaskSettings* s, const char* line) {
  if (!s || !line) return false;
  char key[64];
  return apply_line(s, line, key, sizeof key) == HASK_SET_OK;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writer
// ---------------------------------------------------------------------------------------------

namespace {

void put_float(HaskCput* w, const char* key, int decimals, float v) {
  cput(w, "%s = %.*f\n", key, decimals, (double)v);
}
void put_int(HaskCput* w, const char* key, int32_t v) { cput(w, "%s = %d\n", key, v); }

// Written only when not empty. A text never spans lines: anything from a CR or LF on is left out,
// so an odd value (a folder name holding a line feed) can't add lines of its own to the file.
void put_text(HaskCput* w, const char* key, const char* v, size_t size) {
  size_t n = strnlen(v, size);
  size_t line = 0;
  while (line < n && v[line] != '\r' && v[line] != '\n') ++line;
  if (line > 0) cput(w, "%s = %.*s\n", key, (int)line, v);
}

}  // namespace

#define PUT_F(name, decimals) put_float(&w, #name, decimals, s->name)
#define PUT_I(name) put_int(&w, #name, s->name)
#define PUT_T(name) put_text(&w, #name, s->name, sizeof s->name)

int32_t hask_settings_text(const HaskSettings* s, char* out, int32_t capacity) {
  if (!s || !out || capacity < 1) return 0;
  out[0] = '\0';
  HaskCput w = {out, capacity, 0};
  cput(&w, "; hask trigger + device settings \xE2\x80\x94 written live, on change\n");

  // The trigger controls come first, in the table's order.
  for (const HaskControl& c : kHaskControls) {
    const double v = hask_control_get(&c, s);
    if (c.is_int)
      put_int(&w, c.key, (int32_t)v);
    else
      put_float(&w, c.key, c.decimals, (float)v);
  }
  PUT_I(monitor);
  PUT_I(normalize_monitor);
  PUT_I(bit_depth);
  PUT_I(buffer_frames);
  PUT_I(exclusive);
  PUT_I(wall_source);
  PUT_I(scope_fall_off);
  PUT_I(wave_look);
  PUT_I(wave_px);
  PUT_I(wave_tie);
  PUT_I(loop_fade);
  PUT_I(peers_tailnet);

  PUT_T(peers);
  for (int i = 0; i < kVisColors; ++i) cput(&w, "vis_color_%d = %d\n", i, s->vis_color[i]);
  PUT_I(link);
  PUT_I(broadcast);
  PUT_I(remote);
  PUT_I(updates);
  PUT_I(opt_page);
  PUT_T(bc_in);
  PUT_T(link_input);
  PUT_I(sample_rate);
  PUT_I(win_x);
  PUT_I(win_y);
  PUT_I(win_w);
  PUT_I(win_h);
  PUT_I(win_max);
  PUT_F(lib_gain, 3);
  PUT_I(lib_bars);
  PUT_I(layer);
  PUT_I(chain_open);
  PUT_T(chain_st);
  PUT_I(words);
  PUT_T(words_cmd);
  PUT_I(play_next);
  PUT_I(shuffle);
  PUT_F(lib_zoom_s, 3);
  PUT_I(lib_tab);
  PUT_I(lib_open);
  PUT_I(lib_w);
  PUT_T(files_state);

  for (int pane = 0; pane < kPaneCount; ++pane)
    for (int f = 0; f < kPaneFieldCount; ++f)
      cput(&w, "%s%s = %d\n", kPanePrefixes[pane], kPaneFields[f], s->pane[pane][f]);

  PUT_I(br_x);
  PUT_I(br_y);
  PUT_I(br_w);
  PUT_I(br_h);
  PUT_I(br_open);
  PUT_I(rig_open);
  PUT_I(hud_mode);
  PUT_I(theme);
  PUT_I(side_hidden);
  PUT_I(first_done);
  PUT_I(rig_sel);
  PUT_F(rig_scroll, 3);
  PUT_I(train_done);
  PUT_I(train_seen);
  PUT_T(seen_version);
  PUT_T(device);
  PUT_T(output);
  PUT_T(library_dir);

  if (w.length >= w.capacity) return 0;
  return w.length;
}

#undef PUT_F
#undef PUT_I
#undef PUT_T

// ---------------------------------------------------------------------------------------------
// [SECTION] Load and save
// ---------------------------------------------------------------------------------------------

void hask_settings_load(HaskSettings* s) {
  if (!s) return;
  hask_settings_defaults(s);
  char path[MAX_PATH + 32];
  settings_path(path, sizeof path);
  // Read whole through the bounded reader: a pipe or a device named hask.ini (a FIFO, a link to
  // /dev/zero) is refused at once instead of holding start-up, and SIGTERM with it.
  std::string text;
  const bool opened = hask_read_head(path, (size_t)kSettingsFileBytes + 1, &text);
  settings_existed.store(opened, std::memory_order_relaxed);
  if (!opened) {
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) hask_logf("settings: %s is no regular file - defaults", path);
    return;
  }
  if (text.size() > (size_t)kSettingsFileBytes) {
    // Only whole lines of the part read count: a line cut at the bound would be a cut value.
    hask_logf("settings: hask.ini is over %d bytes - only its first lines are read", kSettingsFileBytes);
    const size_t last = text.rfind('\n', kSettingsFileBytes);
    text.resize(last == std::string::npos ? 0 : last);
  }
  // Lines end at LF alone, whatever they hold, so no byte of one line can swallow the next.
  int line_number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (line.find('\0') != std::string::npos) {
      hask_logf("settings: hask.ini line %d holds a NUL byte - ignored", line_number);
      continue;
    }
    char key[64];
    const HaskSetResult r = apply_line(s, line.c_str(), key, sizeof key);
    if (r != HASK_SET_OK && r != HASK_SET_NO_KEY)
      hask_logf("settings: hask.ini line %d: %s refused (%s) - it keeps its value", line_number, key,
                hask_settings_set_why(r));
  }
}

namespace {

// Writes the text beside the file and renames it over the file once it is completely on disk, so
// a full disk or a crash mid-write leaves the previous settings whole. A symbolic link named
// hask.ini is followed: the file it points to is replaced, the link stays. A pipe or device in
// its place (or at the link's end) is never replaced: it is not a settings file of ours.
bool replace_file(const char* path, const char* text, size_t size) {
  char target[PATH_MAX];
  if (!realpath(path, target)) corva_text_cut(target, sizeof target, path);
  struct stat st;
  if (stat(target, &st) == 0 && !S_ISREG(st.st_mode)) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) hask_logf("settings: %s is no regular file - settings not saved", target);
    return false;
  }
  return hask_replace_file(target, text, size, true);
}

}  // namespace

void hask_settings_save(const HaskSettings* s) {
  if (!s) return;
  char text[kSettingsTextBytes];
  int32_t n = hask_settings_text(s, text, sizeof text);
  if (n <= 0) return;
  char path[MAX_PATH + 32];
  settings_path(path, sizeof path);
  replace_file(path, text, (size_t)n);
}
