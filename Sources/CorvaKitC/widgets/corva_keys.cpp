// corva_keys: key strings (tokens, legends, parsing, sending), keycaps (measuring and drawing),
// the keyboard owner and key hints. The key sheet lives in corva_keys_sheet.cpp. Main thread only;
// owns the module's statics: the sink, the sending flag, the keyboard owner and the current cap's
// press and hover.
#include <cmath>
#include <cstring>

#include "corva_anim.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_keys_internal.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Module state and small helpers
// [SECTION] Legends
// [SECTION] Parsing
// [SECTION] Keycaps
// [SECTION] Sending
// [SECTION] Routing
// [SECTION] Hints

// ---------------------------------------------------------------------------------------------
// [SECTION] Module state and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float kCapGap = 3;  // points between the caps of a key string

// A shifted character stands over the base-row character at the same position.
constexpr char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";
constexpr char kBase[] = "`1234567890-=[]\\;',./";
static_assert(sizeof kShifted == sizeof kBase);

float g_cap_press = 0, g_cap_hover = 0;
CorvaKeySink g_sink = nullptr;
void* g_sink_user = nullptr;
bool g_sending = false;
const void* g_owner = nullptr;
CorvaKeyOwnerFn g_owner_fn = nullptr;
void* g_owner_user = nullptr;

bool eq(const char* a, const char* b) { return strcmp(a, b) == 0; }

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Legends
// ---------------------------------------------------------------------------------------------

bool corva__keys_next(const char** cursor, CorvaKeyToken out) {
  if (!cursor || !*cursor) return false;
  const char* p = *cursor;
  while (*p) {
    const char* end = strchr(p, '\t');
    const size_t n = end ? (size_t)(end - p) : strlen(p);
    const char* start = p;
    p = end ? end + 1 : p + n;
    if (n == 0) continue;
    const size_t kept = corva_text_fit(start, n, kCorvaKeyTokenMax);
    memcpy(out, start, kept);
    out[kept] = '\0';
    *cursor = p;
    return true;
  }
  *cursor = p;
  return false;
}

uint32_t corva__keys_legend_mod(const char* s) {
  if (!s) return 0;
  // The Ctrl key gives the command bit here and Super the control bit; the other platform's
  // names for the command key still read as it, so bindings written with them keep working.
  if (eq(s, "Ctrl") || eq(s, "Cmd") || eq(s, "⌘") || eq(s, "Win")) return CORVA_MOD_COMMAND;
  if (eq(s, "Super")) return CORVA_MOD_CONTROL;
  if (eq(s, "Alt") || eq(s, "Opt") || eq(s, "⌥") || eq(s, "Option")) return CORVA_MOD_OPTION;
  if (eq(s, "Shift") || eq(s, "⇧")) return CORVA_MOD_SHIFT;
  return 0;
}

bool corva__keys_legend_same(const char* a, const char* b) {
  if (!a || !b) return false;
  if (eq(a, b)) return true;
  const uint32_t ma = corva__keys_legend_mod(a), mb = corva__keys_legend_mod(b);
  if (ma || mb) return ma == mb;
  const bool minus_a = eq(a, "-") || eq(a, "−"), minus_b = eq(b, "-") || eq(b, "−");
  if (minus_a && minus_b) return true;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; };
  return a[0] && !a[1] && b[0] && !b[1] && lower(a[0]) == lower(b[0]);
}

char corva__keys_unshift(char c) {
  const char* at = c ? strchr(kShifted, c) : nullptr;
  return at ? kBase[at - kShifted] : c;
}

// The shifted-row character over a base-row one, a letter upper-cased; the character otherwise.
static char shift_of(char c) {
  if (c >= 'a' && c <= 'z') return (char)(c - 'a' + 'A');
  const char* at = c ? strchr(kBase, c) : nullptr;
  return at ? kShifted[at - kBase] : c;
}

void corva__keys_legend_of_key(int32_t key, const char* text, char out[kCorvaKeyLegend]) {
  static const char* const kNamed[] = {"↑", "↓", "←",   "→", "↵", "↵", "Esc", "Tab",
                                       "␣", "⌫", "Del", "-", "=", ",", "[",   "]"};  // codes 47..62
  out[0] = '\0';
  if (key >= 1 && key <= 10) {
    out[0] = (char)('0' + key - 1);
    out[1] = '\0';
  } else if (key >= 11 && key <= 20) {
    out[0] = (char)('0' + key - 11);
    out[1] = '\0';
  } else if (key >= 21 && key <= 46) {
    out[0] = (char)('A' + key - 21);
    out[1] = '\0';
  } else if (key >= 47 && key <= 62) {
    corva_text_cut(out, kCorvaKeyLegend, kNamed[key - 47]);
  } else if (key == CORVA_KEY_F1 || key == CORVA_KEY_F2) {
    corva_text_cut(out, kCorvaKeyLegend, key == CORVA_KEY_F1 ? "F1" : "F2");
  } else if (key == CORVA_KEY_OTHER && text && text[0]) {
    if (text[1]) {
      corva_text_cut(out, kCorvaKeyLegend, text);
    } else if (text[0] != ' ') {
      char c = corva__keys_unshift(text[0]);
      if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
      out[0] = c;
      out[1] = '\0';
    }
  }
}

char corva__keys_key_char(int32_t key, const char* text) {
  if (key >= 1 && key <= 10) return (char)('0' + key - 1);
  if (key >= 11 && key <= 20) return (char)('0' + key - 11);
  if (key >= 21 && key <= 46) return (char)('a' + key - 21);
  if (key == CORVA_KEY_SPACE) return ' ';
  if (key >= CORVA_KEY_MINUS && key <= CORVA_KEY_RBRACKET) return "-=,[]"[key - CORVA_KEY_MINUS];
  if (key == CORVA_KEY_OTHER && text && text[0] && !text[1]) return text[0];
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Parsing
// ---------------------------------------------------------------------------------------------

namespace {

// What one token means.
struct TokenKey {
  uint32_t mods;               // a modifier's bit, or Shift for a shifted character
  int32_t key;                 // 0 when the token names no key
  char text[kCorvaKeyLegend];  // the name of a code-71 key
};

struct NamedKey {
  const char* name;
  int32_t key;
};

constexpr NamedKey kNamedKeys[] = {
    {"↵", 51},    {"Enter", 51}, {"Return", 51}, {"⌫", 56},     {"Backspace", 56}, {"␣", 55},  {"Space", 55},
    {"←", 49},    {"Left", 49},  {"→", 50},      {"Right", 50}, {"↑", 47},         {"Up", 47}, {"↓", 48},
    {"Down", 48}, {"−", 58},     {"Esc", 53},    {"Del", 57},   {"Tab", 54},       {"F1", 69}, {"F2", 70},
};

// Keys without a code of their own: code 71 with the name as the key's text.
constexpr const char* kOtherNames[] = {"Caps", "Home", "End", "PageUp", "PageDown", "Insert", "F1",  "F2",  "F3",
                                       "F4",   "F5",   "F6",  "F7",     "F8",       "F9",     "F10", "F11", "F12"};

// The code of a single base-row character, letter or digit; 0 for a character with no code of its
// own (it travels as code 71 with its text).
int32_t code_of_char(char c) {
  if (c >= 'a' && c <= 'z') return 21 + (c - 'a');
  if (c >= 'A' && c <= 'Z') return 21 + (c - 'A');
  if (c >= '0' && c <= '9') return 1 + (c - '0');
  const char* at = strchr("-=,[]", c);
  return at ? CORVA_KEY_MINUS + (int32_t)(at - "-=,[]") : 0;
}

TokenKey legend_key(const char* token) {
  TokenKey r{};
  r.mods = corva__keys_legend_mod(token);
  if (r.mods) return r;
  for (const NamedKey& k : kNamedKeys) {
    if (eq(token, k.name)) {
      r.key = k.key;
      return r;
    }
  }
  for (const char* name : kOtherNames) {
    if (eq(token, name)) {
      r.key = CORVA_KEY_OTHER;
      corva_text_cut(r.text, sizeof r.text, name);
      return r;
    }
  }
  const unsigned char c = (unsigned char)token[0];
  if (c < 33 || c > 126 || token[1]) return r;  // a word outside the grammar, or "…": no key
  const char base = corva__keys_unshift((char)c);
  if (base != (char)c) r.mods = CORVA_MOD_SHIFT;
  r.key = code_of_char(base);
  if (!r.key) {
    r.key = CORVA_KEY_OTHER;
    r.text[0] = base;
  }
  return r;
}

// Parses into code, bits and the key's text; false when no key token was found.
bool parse_keys(const char* keys, int32_t* key, uint32_t* mods, char text[kCorvaKeyLegend]) {
  const char* cursor = keys;
  CorvaKeyToken token;
  int32_t code = 0;
  uint32_t bits = 0;
  text[0] = '\0';
  while (corva__keys_next(&cursor, token)) {
    const TokenKey t = legend_key(token);
    bits |= t.mods;
    if (t.key && !code) {
      code = t.key;
      memcpy(text, t.text, kCorvaKeyLegend);
    }
  }
  if (!code) return false;
  *key = code;
  *mods = bits;
  return true;
}

}  // namespace

bool corva_keys_parse(const char* keys, int32_t* key, uint32_t* mods) {
  int32_t code;
  uint32_t bits;
  char text[kCorvaKeyLegend];
  if (!parse_keys(keys, &code, &bits, text)) return false;
  if (key) *key = code;
  if (mods) *mods = bits;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Keycaps
// ---------------------------------------------------------------------------------------------

void corva_keys_style_default(CorvaKeysStyle* style) {
  if (!style) return;
  const CorvaTheme* t = corva_theme();
  const float black[4] = {0, 0, 0, 1};
  corva_rgba_copy(style->panel, t->c[1]);
  corva_rgba_copy(style->backdrop, t->c[0]);
  corva_rgba_copy(style->legend, t->c[7]);
  corva_rgba_copy(style->dim, t->c[7]);
  style->dim[3] = 0.42f;
  corva_rgba_mix(style->cap_face, t->c[1], t->c[7], 0.13f);
  corva_rgba_mix(style->cap_base, t->c[0], black, 0.2f);
  corva_rgba_copy(style->lit, t->c[10]);
  corva_rgba_copy(style->accent, t->c[2]);
}

void corva__keys_cap_state(float press, float hover) {
  g_cap_press = press;
  g_cap_hover = hover;
}

namespace {

// The legend a cap shows: the command bit's key is the Ctrl key here.
const char* shown_legend(const char* legend) { return eq(legend, "Cmd") || eq(legend, "⌘") ? "Ctrl" : legend; }

// Bytes of the first UTF-8 character (1 for a malformed lead byte).
size_t first_char_bytes(const char* s) {
  const unsigned char c = (unsigned char)s[0];
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// The legend's size in the text renderer.
float cap_size(const char* legend, float h) {
  float size = 0.53f * h;
  if ((unsigned char)legend[0] >= 0x80) {
    const size_t n = first_char_bytes(legend);
    if (strlen(legend) == n) size = 0.68f * h;  // a lone symbol such as an arrow
  }
  size = std::floor(size + 0.5f);
  return size < 7 ? 7 : size;
}

// Measured width (and line height) of a shown legend.
float legend_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* legend, float h, float* line_h) {
  if (!glyphs) {
    if (line_h) *line_h = 7;
    return corva_pixtext_width(draw, legend, 1);
  }
  float w = 0, lh = 0;
  corva_glyph_measure(glyphs, draw, kCorvaGlyphMono, legend, 700, &w, cap_size(legend, h), &lh);
  if (line_h) *line_h = lh;
  return w;
}

}  // namespace

float corva_keycap_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* legend, float h) {
  if (!legend || !legend[0]) return 0;
  legend = shown_legend(legend);
  if (eq(legend, "␣")) return std::floor(2.6f * h + 0.5f);
  if (eq(legend, "…")) return std::floor(0.55f * h + 0.5f);
  float lw = legend_width(draw, glyphs, legend, h, nullptr);
  if (lw == 0) lw = (float)strlen(legend) * h * 0.33f;
  const float w = std::floor(0.6f * h + lw + 0.5f);
  return w > h ? w : h;
}

float corva_keycap_w(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, const char* legend, bool lit,
                     float x, float y, float h, float w, float alpha) {
  if (!(w > 0) || !draw || !style || !legend) return w;
  legend = shown_legend(legend);
  const float a = clamp01(alpha);
  const float p = g_cap_press, v = g_cap_hover;
  float L[4];
  corva_rgba_copy(L, lit ? style->lit : style->legend);
  L[3] *= a;
  if (eq(legend, "…")) {
    float dot[4];
    corva_rgba_copy(dot, style->dim);
    dot[3] *= a;
    const float d = std::fmax(1.0f, (w - 6) / 4);
    for (int i = 0; i < 3; i++)
      corva_fill_rect(draw, x + d + (float)i * (d + 2), y + 2 * p + (h - 2) / 2 - 1, 2, 2, dot);
    return w;
  }
  float face[4];
  corva_rgba_copy(face, style->cap_face);
  if (lit) corva_rgba_mix(face, face, style->lit, 0.18f, 3);
  corva_rgba_mix(face, face, style->legend, 0.1f * v, 3);
  corva_rgba_mix(face, face, style->cap_base, 0.35f * p, 3);
  face[3] *= a;
  float base[4];
  corva_rgba_copy(base, style->cap_base);
  base[3] *= a;
  const float sheen[4] = {1, 1, 1, 0.1f * a};
  corva_fill_rect(draw, x, y + 2, w, h - 2, base);
  corva_fill_rect(draw, x, y + 2 * p, w, h - 2 - 2 * p, face);
  corva_fill_rect(draw, x + 1, y + 2 * p, w - 2, 1, sheen);
  if (eq(legend, "␣")) {
    const float bw = std::fmin(0.42f * w, 18.0f), t = 0.22f * h;
    const float x0 = x + (w - bw) / 2, y0 = y + 2 * p + (h - 2) / 2 + 0.2f * t;
    corva_fill_rect(draw, x0, y0 + t - 1.5f, bw, 1.5f, L);
    corva_fill_rect(draw, x0, y0, 1.5f, t, L);
    corva_fill_rect(draw, x0 + bw - 1.5f, y0, 1.5f, t, L);
    return w;
  }
  if (glyphs) {
    float lh = 0;
    legend_width(draw, glyphs, legend, h, &lh);
    corva_glyph_draw(glyphs, draw, kCorvaGlyphMono, legend, 700, 1, x + w / 2, y + 2 * p + (h - 2 - lh) / 2,
                     cap_size(legend, h), L);
  } else {
    corva_pixtext(draw, legend, 1, x + w / 2, y + 2 * p + (h - 2 - 7) / 2, 1, L);
  }
  return w;
}

float corva_keycap(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, const char* legend, bool lit,
                   float x, float y, float h, float alpha) {
  const float w = corva_keycap_width(draw, glyphs, legend, h);
  return corva_keycap_w(draw, glyphs, style, legend, lit, x, y, h, w, alpha);
}

float corva_keycaps_width(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* keys, float h) {
  const char* cursor = keys;
  CorvaKeyToken token;
  float total = 0;
  int n = 0;
  while (corva__keys_next(&cursor, token)) {
    total += corva_keycap_width(draw, glyphs, token, h);
    n++;
  }
  return n > 1 ? total + kCapGap * (float)(n - 1) : total;
}

float corva_keycaps(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, const char* keys, bool lit,
                    float x, float y, float h, float alpha) {
  const char* cursor = keys;
  CorvaKeyToken token;
  float at = x;
  int n = 0;
  while (corva__keys_next(&cursor, token)) {
    if (n++) at += kCapGap;
    at += corva_keycap(draw, glyphs, style, token, lit, at, y, h, alpha);
  }
  return at - x;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sending
// ---------------------------------------------------------------------------------------------

void corva_keys_set_sink(CorvaKeySink sink, void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  g_sink = sink;
  g_sink_user = user;
}

bool corva__keys_sending() { return g_sending; }

bool corva_keys_send(const char* keys) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  int32_t code;
  uint32_t mods;
  char text[kCorvaKeyLegend];
  if (!parse_keys(keys, &code, &mods, text) || !g_sink) return false;
  mods |= corva__keys_held_mods();
  CorvaEvent down{};
  down.type = CORVA_EV_KEY_DOWN;
  down.clicks = -1;  // made by the kit: the key sheet does not count it as held
  down.key = code;
  down.mods = mods;
  if (code == CORVA_KEY_OTHER) corva_text_cut(down.text, sizeof down.text, text);
  g_sending = true;
  g_sink(&down, g_sink_user);
  const char c = corva__keys_key_char(code, text);
  if (c && !(mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND))) {
    CorvaEvent typed{};
    typed.type = CORVA_EV_TEXT;
    typed.clicks = -1;
    typed.mods = mods;
    typed.text[0] = (mods & CORVA_MOD_SHIFT) ? shift_of(c) : c;
    g_sink(&typed, g_sink_user);
  }
  CorvaEvent up = down;
  up.type = CORVA_EV_KEY_UP;
  g_sink(&up, g_sink_user);
  g_sending = false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Routing
// ---------------------------------------------------------------------------------------------

void corva_keys_take(const void* owner, CorvaKeyOwnerFn fn, void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!owner || !fn) return;
  g_owner = owner;
  g_owner_fn = fn;
  g_owner_user = user;
}

void corva_keys_release(const void* owner) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!owner || owner != g_owner) return;
  g_owner = nullptr;
  g_owner_fn = nullptr;
  g_owner_user = nullptr;
}

bool corva_keys_taken() { return g_owner != nullptr; }

const void* corva_keys_owner() { return g_owner; }

bool corva_keys_taken_event(const CorvaEvent* ev) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!ev || !g_owner || !g_owner_fn) return false;
  if (ev->type != CORVA_EV_KEY_DOWN && ev->type != CORVA_EV_KEY_UP && ev->type != CORVA_EV_TEXT) return false;
  return g_owner_fn(ev, g_owner_user);
}

void corva__keys_reset() {
  g_sink = nullptr;
  g_sink_user = nullptr;
  g_sending = false;
  g_owner = nullptr;
  g_owner_fn = nullptr;
  g_owner_user = nullptr;
  g_cap_press = g_cap_hover = 0;
  corva__keysheet_reset_held();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Hints
// ---------------------------------------------------------------------------------------------

namespace {
constexpr float kHintCapH = 18;
constexpr float kHintMargin = 6;  // points kept between a hint and the window's sides
constexpr float kHintGap = 5;     // points between a hint and its control
}  // namespace

void corva_keyhint_init(CorvaKeyHint* hint) {
  if (!hint) return;
  *hint = CorvaKeyHint{};
  hint->id = -1;
}

void corva_keyhint_release(CorvaKeyHint* hint) {
  if (hint) corva_target_free(&hint->target);
}

void corva_keyhint_step(CorvaKeyHint* hint, int32_t id, bool below, const char* keys, float x, float y, float w,
                        float h, double now) {
  if (!hint) return;
  if (id != hint->id) {
    hint->id = id;
    hint->since = now;
  }
  if (id < 0) return;
  hint->x = x;
  hint->y = y;
  hint->w = w;
  hint->h = h;
  hint->below = below ? 1 : 0;
  corva_text_cut(hint->text, sizeof hint->text, keys);
}

void corva_keyhint_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaKeyHint* hint, const CorvaKeysStyle* style,
                        bool reduced_motion, float right_limit, double now) {
  if (!hint || hint->id < 0 || !hint->text[0]) return;
  const double t = now - hint->since - kCorvaKeyHintDelay;
  if (t < 0) return;
  CorvaKeysStyle fallback;
  if (!style) {
    corva_keys_style_default(&fallback);
    style = &fallback;
  }
  const float kw = corva_keycaps_width(draw, glyphs, hint->text, kHintCapH);
  float x = hint->x + (hint->w - kw) / 2;
  if (x < kHintMargin) x = kHintMargin;
  if (x > right_limit - kHintMargin - kw) x = std::fmax(right_limit - kHintMargin - kw, kHintMargin);
  const float y = hint->below ? hint->y + hint->h + kHintGap : hint->y - kHintGap - kHintCapH;
  corva_keycaps_arrive(draw, glyphs, style, &hint->target, hint->text, reduced_motion, x, y, kHintCapH, t);
}

float corva_keycaps_arrive(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, CorvaTarget* target,
                           const char* keys, bool reduced_motion, float x, float y, float h, double seconds) {
  if (!draw || !style || !keys || !keys[0]) return 0;
  const float width = corva_keycaps_width(draw, glyphs, keys, h);
  if (seconds < 0) return width;
  float scale = corva_draw_scale(draw);
  if (!(scale > 0)) scale = 1;
  x = std::floor(x * scale + 0.5f) / scale;
  y = std::floor(y * scale + 0.5f) / scale;
  const int level = reduced_motion || !target ? 12 : corva_dither_level(seconds);
  if (level <= 0) return width;
  if (level < 12) {
    const int tw = (int)std::ceil(width * scale) + 1, th = (int)std::ceil(h * scale) + 1;
    if (corva_target_ensure(draw, target, tw, th) == 0) {
      const float clear[4] = {0, 0, 0, 0};
      if (corva_target_begin(draw, target, clear) == 0) {
        corva_keycaps(draw, glyphs, style, keys, false, 0, 0, h, 1);
        corva_target_end(draw);
        corva_target_dither(draw, target, level, 2);
        corva_target_blit(draw, target, x, y);
        return width;
      }
      corva_target_end(draw);  // an ignored begin is counted; its end pops nothing
    }
  }
  corva_keycaps(draw, glyphs, style, keys, false, x, y, h, 1);
  return width;
}
