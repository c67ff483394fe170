// hask_settings: the settings record and hask.ini. Finds the file (portable beside the program,
// else under APPDATA), fills defaults, parses "key = value" lines (the remote "set" feeds the same
// parser, so every value is checked and held to its range here) and writes the record back.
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

#include "hask_compat.h"
#include "hask_cput.h"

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
  snprintf(out, (size_t)size, "%s", path);
}

bool hask_settings_existed(void) { return settings_existed.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Defaults
// ---------------------------------------------------------------------------------------------

void hask_settings_defaults(HaskSettings* s) {
  if (!s) return;
  // Zeroed whole, padding included: the autosave compares records byte for byte.
  memset(s, 0, sizeof *s);
  s->threshold_db = -34.0f;
  s->pre_roll_s = 0.5f;
  s->post_roll_s = 1.0f;
  s->gain = 1.0f;
  s->hpf_slope = 72;
  s->lpf_slope = 72;
  s->peak_q = 2.0f;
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
// [SECTION] Line parser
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

// The literal text at p (after optional white space); the position after it, or null.
const char* literal(const char* p, const char* text) {
  p = skip_space(p);
  size_t n = strlen(text);
  return strncmp(p, text, n) == 0 ? p + n : nullptr;
}

// Optional white space, "=", optional white space.
const char* equals(const char* p) {
  if (!p) return nullptr;
  p = skip_space(p);
  if (*p != '=') return nullptr;
  return skip_space(p + 1);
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

// A text value: at least one character, up to the line end (CR and LF excluded), cut to fit.
bool store_text(const char* p, char* field, size_t size) {
  if (!p || *p == '\0' || *p == '\r' || *p == '\n') return false;
  size_t n = strcspn(p, "\r\n");
  if (n > size - 1) n = size - 1;
  memset(field, 0, size);  // no stale bytes behind the terminator
  memcpy(field, p, n);
  return true;
}

struct TextKey {
  const char* key;
  size_t offset;
  size_t size;
};
#define HASK_TEXT(name) {#name, offsetof(HaskSettings, name), sizeof(HaskSettings::name)}
constexpr TextKey kTextKeysFirst[] = {HASK_TEXT(library_dir), HASK_TEXT(device),    HASK_TEXT(output),
                                      HASK_TEXT(link_input),  HASK_TEXT(peers),     HASK_TEXT(words_cmd)};
constexpr TextKey kTextKeysLater[] = {HASK_TEXT(chain_st), HASK_TEXT(bc_in), HASK_TEXT(files_state),
                                      HASK_TEXT(seen_version)};
#undef HASK_TEXT

bool apply_text_keys(HaskSettings* s, const char* line, const TextKey* keys, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char* p = equals(literal(line, keys[i].key));
    if (p && store_text(p, (char*)s + keys[i].offset, keys[i].size)) return true;
  }
  return false;
}

// How a number read for a key is stored.
enum class Rule : uint8_t {
  kFloat,      // as read, held to lo..hi when ranged
  kInt,        // truncated toward zero, held to lo..hi when ranged
  kIntOrElse,  // lo..hi as read, anything else the fallback
  kNonZero,    // non-zero -> 1
  kOne,        // 1 -> 1, anything else -> 0
  kBitDepth,   // 24 or more -> 24, else 16
  kBars,       // 1, 2, 4 or 8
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

// The number keys. Ranges are those the state registry offers for the same values, so neither
// the file nor a remote "set" can hand the engine a value its controls would never produce.
constexpr NumberKey kNumberKeys[] = {
    HASK_FR(threshold_db, -80, 0),
    HASK_FR(exit_db, -24, 24),
    HASK_FR(hold_norm, 0, 1),
    HASK_FR(pre_roll_s, 0, 2),
    HASK_FR(post_roll_s, 0, 4),
    HASK_FR(look_back_s, 0, 4),
    HASK_FR(gain, 0, 2),
    HASK_FR(scale_db, -48, 36),
    HASK_FR(hpf_hz, 0, 20000),
    HASK_I(hpf_slope),
    HASK_FR(lpf_hz, 0, 20000),
    HASK_I(lpf_slope),
    HASK_FR(peak_hz, 0, 20000),
    HASK_FR(peak_q, 0.3, 12),
    HASK_IR(monitor, 0, 1),
    HASK_IR(normalize_monitor, 0, 1),
    HASK_R(bit_depth, Rule::kBitDepth),
    HASK_IR(buffer_frames, 16, 4096),  // blocks handed to the engine never exceed 4,096 frames
    HASK_I(sample_rate),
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
// C locale. Non-finite values are refused; so is a value too large for the field.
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
  double t = std::trunc(d);
  if (t < (double)INT32_MIN || t > (double)INT32_MAX) return false;
  *out = (int32_t)t;
  return true;
}

bool store_number(HaskSettings* s, const NumberKey& k, double d, const char* text) {
  char* field = (char*)s + k.offset;
  if (k.rule == Rule::kFloat) {
    // Read again as a float, as "%f" does, so a value is rounded once.
    float f = strtof_l(text, nullptr, c_locale());
    if (!std::isfinite(f)) return false;
    if (k.ranged) f = f < (float)k.lo ? (float)k.lo : f > (float)k.hi ? (float)k.hi : f;
    memcpy(field, &f, sizeof f);
    return true;
  }
  int32_t n;
  if (!to_int(d, &n)) return false;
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
    case Rule::kFloat:
      break;
  }
  memcpy(field, &n, sizeof n);
  return true;
}

}  // namespace

bool hask_settings_apply(HaskSettings* s, const char* line) {
  if (!s || !line) return false;

  // 1. Text keys. An empty value is no match: the line ends unknown and the field keeps its value.
  if (apply_text_keys(s, line, kTextKeysFirst, sizeof kTextKeysFirst / sizeof kTextKeysFirst[0])) return true;

  // 2. Legacy slot flags: vst3_on_N = M.
  long long slot, value;
  const char* p = equals(read_int(literal(line, "vst3_on_"), &slot));
  if (p && read_int(p, &value)) {
    if (slot >= 0 && slot < kLegacySlots) s->vst3_on[slot] = value != 0;
    return true;
  }
  // 3. Legacy slot paths: vst3_N = path.
  p = equals(read_int(literal(line, "vst3_"), &slot));
  if (p && *p && *p != '\r' && *p != '\n') {
    if (slot >= 0 && slot < kLegacySlots) store_text(p, s->vst3[slot], sizeof s->vst3[slot]);
    return true;
  }

  // 4. The other text keys.
  if (apply_text_keys(s, line, kTextKeysLater, sizeof kTextKeysLater / sizeof kTextKeysLater[0])) return true;

  // 5. Colour choices: stored only for a known slot and choice, accepted in any case.
  p = equals(read_int(literal(line, "vis_color_"), &slot));
  if (p && read_int(p, &value)) {
    if (slot >= 0 && slot < kVisColors && value >= 0 && value <= 10) s->vis_color[slot] = (int32_t)value;
    return true;
  }

  // 6. key = number, the key at most 63 lower-case letters, digits and underscores.
  const char* key = skip_space(line);
  size_t key_len = 0;
  while ((key[key_len] >= 'a' && key[key_len] <= 'z') || (key[key_len] >= '0' && key[key_len] <= '9') ||
         key[key_len] == '_')
    ++key_len;
  if (key_len == 0 || key_len > 63) return false;
  p = equals(key + key_len);
  double d;
  const char* number;
  if (!p || !read_number(p, &d, &number)) return false;

  // 7. Pane fields.
  for (int pane = 0; pane < kPaneCount; ++pane) {
    if (key_len < 5 || strncmp(key, kPanePrefixes[pane], 5) != 0) continue;
    for (int f = 0; f < kPaneFieldCount; ++f) {
      size_t n = strlen(kPaneFields[f]);
      if (key_len == 5 + n && strncmp(key + 5, kPaneFields[f], n) == 0) {
        int32_t v;
        if (!to_int(d, &v)) return false;
        s->pane[pane][f] = v;
        return true;
      }
    }
  }

  // 8. Every other key by its read rule.
  for (const NumberKey& k : kNumberKeys) {
    if (strlen(k.key) == key_len && strncmp(key, k.key, key_len) == 0) return store_number(s, k, d, number);
  }
  return false;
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

  PUT_F(threshold_db, 2);
  PUT_F(exit_db, 2);
  PUT_F(hold_norm, 4);
  PUT_F(pre_roll_s, 3);
  PUT_F(post_roll_s, 3);
  PUT_F(look_back_s, 3);
  PUT_F(gain, 3);
  PUT_F(scale_db, 2);
  PUT_F(hpf_hz, 1);
  PUT_I(hpf_slope);
  PUT_F(lpf_hz, 1);
  PUT_I(lpf_slope);
  PUT_F(peak_hz, 1);
  PUT_F(peak_q, 2);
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
  FILE* f = fopen(path, "rbe");
  settings_existed.store(f != nullptr, std::memory_order_relaxed);
  if (!f) return;
  char piece[kSettingsPieceBytes];
  bool line_start = true;
  while (fgets(piece, sizeof piece, f)) {
    size_t n = strlen(piece);
    bool ends_line = n > 0 && piece[n - 1] == '\n';
    // Later pieces of an over-long line are never settings of their own, whatever they read.
    if (line_start) hask_settings_apply(s, piece);
    line_start = ends_line;
  }
  fclose(f);
}

namespace {

// Writes the text beside the file and renames it over the file once it is completely on disk, so
// a full disk or a crash mid-write leaves the previous settings whole. A symbolic link named
// hask.ini is followed: the file it points to is replaced, the link stays.
bool replace_file(const char* path, const char* text, size_t size) {
  char target[PATH_MAX];
  if (!realpath(path, target)) snprintf(target, sizeof target, "%s", path);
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
