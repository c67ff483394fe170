// corva_keys_sheet: the key sheet, the overlay that lists an application's key bindings in wells
// of keycaps above a keyboard picture; held keys light in both, a click sends the key. Main
// thread only; owns the module-wide held keys and modifier bits (shared by every sheet); each
// sheet record is owned by its host and keeps the host's wells by pointer.
#include <cmath>
#include <cstring>

#include "corva_anim.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_keys_internal.h"
#include "corva_report.h"
#include "corva_text.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// [SECTION] Held keys and lighting
// [SECTION] Life
// [SECTION] Layout
// [SECTION] Drawing
// [SECTION] Events

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

// A further key pressed while 16 are held is not recorded, and its key-up then finds no entry and
// changes nothing.
constexpr int kHeldMax = 16;
constexpr double kGlowSeconds = 0.35;   // a clicked or pressed key glows this long
constexpr double kFlashSeconds = 0.15;  // a clicked row or key stays pressed this long
constexpr double kOpenSeconds = 0.22, kCloseSeconds = 0.18;
// The margin is the total taken from the window, so a centred panel has about 16 points free on
// each side. The header is 52 points plus the 1-point rule drawn below it.
constexpr float kPanelMaxW = 820, kMargin = 32, kHeaderH = 53;
constexpr float kPad = 16, kColumnGap = 14;
// A cap is drawn 2 points below the top of its row, so 2 + 19 + 2 fills the 23. The gap must equal
// the spacing used by corva_keycaps_width: layout measures the key column with that, while
// draw_rows and cap_at step from cap to cap with this constant.
constexpr float kRowH = 23, kRowCapH = 19, kCapGap = 3;
constexpr float kShadowH = 4, kStripH = 14;
constexpr float kScrollStep = 40;
constexpr float kCloseSize = 36;

// Keys held now (legends) and the modifier bits last seen, for every sheet.
struct Held {
  // Modifiers are kept as bits, apart from the key list, because legend_lit reads them from here
  // and skips the list for a modifier legend.
  uint32_t mods;
  char keys[kHeldMax][kCorvaKeyLegend];
  int count;
};
Held H;

// The keyboard picture: row, legend (empty for a gap) and width in key units; each row is 16
// units. The bottom row has this platform's modifier keys: Ctrl gives the command bit, Super
// the control bit, Alt the option bit.
struct KbKey {
  int row;
  const char* legend;
  float width;
};
// The keys of a row must stand together and from left to right, since kb_key_rect adds up the
// widths of the entries before a key. Legends may repeat: both "⇧" keys light together because
// lighting goes by legend, but hover and click flash go by index and mark one key.
constexpr KbKey KB[] = {
    {0, "Esc", 1},    {0, "`", 1},        {0, "1", 1},       {0, "2", 1},         {0, "3", 1},      {0, "4", 1},
    {0, "5", 1},      {0, "6", 1},        {0, "7", 1},       {0, "8", 1},         {0, "9", 1},      {0, "0", 1},
    {0, "-", 1},      {0, "=", 1},        {0, "⌫", 2},       {1, "Tab", 1.5f},    {1, "Q", 1},      {1, "W", 1},
    {1, "E", 1},      {1, "R", 1},        {1, "T", 1},       {1, "Y", 1},         {1, "U", 1},      {1, "I", 1},
    {1, "O", 1},      {1, "P", 1},        {1, "[", 1},       {1, "]", 1},         {1, "\\", 2.5f},  {2, "Caps", 1.75f},
    {2, "A", 1},      {2, "S", 1},        {2, "D", 1},       {2, "F", 1},         {2, "G", 1},      {2, "H", 1},
    {2, "J", 1},      {2, "K", 1},        {2, "L", 1},       {2, ";", 1},         {2, "'", 1},      {2, "↵", 3.25f},
    {3, "⇧", 2.25f},  {3, "Z", 1},        {3, "X", 1},       {3, "C", 1},         {3, "V", 1},      {3, "B", 1},
    {3, "N", 1},      {3, "M", 1},        {3, ",", 1},       {3, ".", 1},         {3, "/", 1},      {3, "⇧", 1.875f},
    {3, "", 0.958f},  {3, "↑", 0.917f},   {4, "Ctrl", 1.5f}, {4, "Super", 1.25f}, {4, "Alt", 1.5f}, {4, "␣", 6.25f},
    {4, "Alt", 1.5f}, {4, "Ctrl", 1.25f}, {4, "←", 0.917f},  {4, "↓", 0.917f},    {4, "→", 0.916f},
};
constexpr int kKbKeys = (int)(sizeof KB / sizeof KB[0]);
static_assert(kKbKeys == 65);

// The right and bottom edges are outside, so a point on the border of two touching rects belongs
// to one of them, and an empty rect holds no point.
bool inside(float px, float py, float x, float y, float w, float h) {
  return px >= x && py >= y && px < x + w && py < y + h;
}

// Here r is x, y, width, height. Rects that merely touch do not meet, and an empty first rect
// meets nothing.
bool meets(float ax, float ay, float aw, float ah, const float* r) {
  return aw > 0 && ah > 0 && ax < r[0] + r[2] && ay < r[1] + r[3] && ax + aw > r[0] && ay + ah > r[1];
}

// Loops over a well's rows take their bound from here, which covers a null array, a negative count
// and rows past the cap. Indexing by well.count instead would run past what layout made room for.
int kept_rows(const CorvaKeyWell& well) {
  if (!well.rows || well.count <= 0) return 0;
  return well.count < kCorvaKeyRowsMax ? well.count : kCorvaKeyRowsMax;
}

void with_alpha(float* out, const float* color, float k) {
  memcpy(out, color, 4 * sizeof(float));
  out[3] *= k;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Held keys and lighting
// ---------------------------------------------------------------------------------------------

void track_held(const CorvaEvent& ev) {
  // This catches events that come back while corva_keys_send is still delivering; the click count
  // test below catches sent key and text events that arrive later. Without both, a clicked key
  // could be taken for one the user holds.
  if (corva__keys_sending()) return;
  const bool keyish = ev.type == CORVA_EV_KEY_DOWN || ev.type == CORVA_EV_KEY_UP || ev.type == CORVA_EV_TEXT;
  if (keyish && ev.clicks == -1) return;  // the kit's own sends are not keys the user holds
  if (ev.type == CORVA_EV_KEY_DOWN || ev.type == CORVA_EV_KEY_UP) {
    char legend[kCorvaKeyLegend];
    corva__keys_legend_of_key(ev.key, ev.text, legend);
    if (legend[0]) {
      int at = -1;
      // An auto-repeated key-down finds its legend already in the list and adds nothing, so one
      // key-up is enough to remove it.
      for (int i = 0; i < H.count && at < 0; i++)
        if (corva__keys_legend_same(H.keys[i], legend)) at = i;
      if (ev.type == CORVA_EV_KEY_DOWN) {
        if (at < 0 && H.count < kHeldMax) memcpy(H.keys[H.count++], legend, kCorvaKeyLegend);
      } else if (at >= 0) {
        // Closes the gap and keeps the rest in the order they were pressed. For the last entry the
        // length is 0 and nothing moves.
        memmove(H.keys[at], H.keys[at + 1], (size_t)(H.count - at - 1) * kCorvaKeyLegend);
        H.count--;
      }
    }
  }
  // Once the window loses the keyboard, the key-ups may go elsewhere, so everything held is
  // forgotten here; otherwise those keys would stay lit.
  if (ev.type == CORVA_EV_BLUR) {
    H.count = 0;
    H.mods = 0;
    return;
  }
  if (ev.type == CORVA_EV_NONE) return;
  // Keys held with the command key count as let go with it: a shortcut may move the focus, and
  // the key's own key-up then never reaches this window.
  if ((H.mods & CORVA_MOD_COMMAND) && !(ev.mods & CORVA_MOD_COMMAND)) H.count = 0;
  // Stored after the comparison above, which needs the previous bits to see the command key go.
  // The update also runs for pointer events, so a modifier change missed as a key event is picked
  // up by the next mouse move. The mask keeps the four lowest bits.
  H.mods = ev.mods & 15u;
}

void light(CorvaKeySheet* s, const char* legend, double now) {
  // The "…" token is a mark between caps, not a key, so it gets no glow.
  if (!legend || !legend[0] || strcmp(legend, "…") == 0) return;
  // A legend has one entry at most: lighting it again restarts its glow and uses no new slot.
  for (int i = 0; i < s->lit_count; i++) {
    if (corva__keys_legend_same(s->lit[i].legend, legend)) {
      s->lit[i].time = now;
      return;
    }
  }
  int slot = s->lit_count;
  if (slot < kCorvaKeyLitMax) {
    s->lit_count++;
  } else {
    // With all 32 slots taken, the one lit longest ago is replaced. Faded entries are not removed
    // elsewhere; they stay and count as 0 in legend_lit until they are lit again or replaced.
    slot = 0;
    for (int i = 1; i < kCorvaKeyLitMax; i++)
      if (s->lit[i].time < s->lit[slot].time) slot = i;
  }
  corva_text_cut(s->lit[slot].legend, kCorvaKeyLegend, legend);
  s->lit[slot].time = now;
}

void light_combo(CorvaKeySheet* s, const char* keys, double now) {
  const char* cursor = keys;
  CorvaKeyToken token;
  while (corva__keys_next(&cursor, token)) light(s, token, now);
}

float legend_lit(const CorvaKeySheet* s, const char* legend, double now) {
  const uint32_t mod = corva__keys_legend_mod(legend);
  // A modifier is fully lit while its bit is set, whichever of its two keys is down. Its list
  // entry is ignored below, so lighting ends with the bit.
  if (mod && (H.mods & mod)) return 1;
  if (!mod) {
    for (int i = 0; i < H.count; i++)
      if (corva__keys_legend_same(H.keys[i], legend)) return 1;
  }
  float best = 0;
  for (int i = 0; i < s->lit_count; i++) {
    if (!corva__keys_legend_same(s->lit[i].legend, legend)) continue;
    // The glow falls in a straight line: 0.07 s after a click it is 1 - 0.2 = 0.8, at 0.175 s it
    // is 0.5 and from 0.35 s it is gone. Callers draw a cap pressed above 0.5 and lit above 0.02.
    // Starting best at 0 keeps old entries from giving a negative value.
    const float v = 1.0f - (float)((now - s->lit[i].time) / kGlowSeconds);
    if (v > best) best = v;
  }
  return best;
}

// The index (among non-empty tokens) of the cap whose span holds px, -1 for none or the "…" cap.
int cap_at(const CorvaKeySheet* s, const char* keys, float left, float px) {
  const char* cursor = keys;
  CorvaKeyToken token;
  float at = left;
  for (int i = 0; corva__keys_next(&cursor, token); i++) {
    // The walk must match draw_rows in tokens, cap height, gap and left edge, or clicks land on
    // the wrong cap. With left at 100 and caps 30 and 20 wide, the spans are 100 to 130 and 133 to
    // 153, so a point at 131 lies in the gap and gives -1.
    const float w = corva_keycap_width(s->draw, s->glyphs, token, kRowCapH);
    if (px >= at && px < at + w) return strcmp(token, "…") == 0 ? -1 : i;
    at += w + kCapGap;
  }
  return -1;
}

// Counts tokens just as cap_at does, so an index from there finds the same cap. The buffer is
// overwritten on the way, and after false it holds no useful token.
bool cap_legend(const char* keys, int n, CorvaKeyToken out) {
  const char* cursor = keys;
  for (int i = 0; corva__keys_next(&cursor, out); i++)
    if (i == n) return true;
  return false;
}

void report_dropped(const char* what, const char* title, int count, int cap, int excess) {
  char msg[200];
  corva_text_printf(msg, sizeof msg,
                    "CORVAKIT: %s \"%s\" has %d rows, the cap is %d: %d DROPPED (wrap the table in CORVA_KEYS_FITS)\n",
                    what, title, count, cap, excess);
  corva_report_capacity(msg);
}

}  // namespace

uint32_t corva__keys_held_mods() { return H.mods; }

void corva__keysheet_reset_held() { H = Held{}; }

// Returns the full number held even when fewer fit in out. The pointers lead into the shared list,
// so the next tracked event may change what they show.
int corva__keysheet_held(const char** out, int capacity) {
  int n = 0;
  for (; n < H.count && n < capacity; n++) out[n] = H.keys[n];
  return H.count;
}

float corva__keysheet_lit(const CorvaKeySheet* s, const char* legend, double now) {
  return s && legend ? legend_lit(s, legend, now) : 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Life
// ---------------------------------------------------------------------------------------------

void corva_keysheet_init(CorvaKeySheet* s, const CorvaKeyWell* wells, int32_t count, CorvaKeyIconFn icon_fn,
                         void* icon_user) {
  if (!s) return;
  *s = CorvaKeySheet{};
  // Zero would name the first well, row or key, so the indexes need -1 to mean none after the
  // record is cleared.
  s->click_well = s->click_row = -1;
  s->hover_key = s->click_key = -1;
  s->click_cap = s->hover_well = s->hover_row = s->hover_cap = -1;
  // Times far in the past keep a new sheet from counting as just closed: with close_time at 0 and
  // a clock that starts near 0, it would be visible for the first 0.18 s.
  s->open_time = s->close_time = -1e9;
  s->icon_fn = icon_fn;
  s->icon_user = icon_user;
  s->wells = wells;
  // A null array counts as no wells whatever the count says, so later loops over well_count cannot
  // touch it.
  if (!wells || count < 0) count = 0;
  s->well_count = count;
  if (count > kCorvaKeyWellsMax) {
    s->well_count = kCorvaKeyWellsMax;
    s->dropped += count - kCorvaKeyWellsMax;
    report_dropped("key sheet", "(wells)", count, kCorvaKeyWellsMax, count - kCorvaKeyWellsMax);
  }
  for (int i = 0; i < s->well_count; i++) {
    const CorvaKeyWell& w = wells[i];
    // Wells past the cap were counted above as one each, and their rows are not added. A kept well
    // of 40 rows adds 8 to dropped.
    if (w.count <= kCorvaKeyRowsMax) continue;
    s->dropped += w.count - kCorvaKeyRowsMax;
    report_dropped("key well", w.title ? w.title : "?", w.count, kCorvaKeyRowsMax, w.count - kCorvaKeyRowsMax);
  }
}

void corva_keysheet_set_on_row(CorvaKeySheet* s, CorvaKeyRowFn fn, void* user) {
  if (!s) return;
  s->on_row = fn;
  s->on_row_user = user;
}

void corva_keysheet_open(CorvaKeySheet* s, double now) {
  // Opening an open sheet keeps its open_time, so the slide and the dissolve do not start over.
  // Scroll is left as it was at the last close.
  if (!s || s->open) return;
  s->open = 1;
  s->open_time = now;
}

void corva_keysheet_close(CorvaKeySheet* s, double now) {
  if (!s || !s->open) return;
  s->open = 0;
  s->close_time = now;
}

bool corva_keysheet_toggle(CorvaKeySheet* s, double now) {
  if (!s) return false;
  if (s->open)
    corva_keysheet_close(s, now);
  else
    corva_keysheet_open(s, now);
  return s->open;
}

bool corva_keysheet_is_open(const CorvaKeySheet* s) { return s && s->open; }

bool corva_keysheet_is_visible(const CorvaKeySheet* s, double now) {
  return s && (s->open || now - s->close_time < kCloseSeconds);
}

bool corva_keys_is_question(const CorvaEvent* ev) {
  if (!ev || ev->type != CORVA_EV_KEY_DOWN) return false;
  // The second test serves a key-down whose text is the unshifted character and shows Shift in the
  // modifier bits alone.
  return strcmp(ev->text, "?") == 0 || (strcmp(ev->text, "/") == 0 && (ev->mods & CORVA_MOD_SHIFT));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------------------------

namespace {

float key_height(float unit) {
  // The height follows the key width between 12 and 18 points. A unit of 12.2 gives 13.42, floored
  // to 13; the widest panel has a unit of 45.4 and is held at 18.
  const float kh = std::floor(1.1f * unit);
  return kh < 12 ? 12 : kh > 18 ? 18 : kh;
}

// Key i of the picture with the keyboard block's keys starting at (ox, oy).
void kb_key_rect(const CorvaKeySheet* s, int i, float ox, float oy, float* r) {
  const float u = s->key_unit, kh = key_height(u);
  float before = 0;
  // Adds the widths to the left by walking back until the row number changes, so gap entries also
  // push later keys along.
  for (int k = i - 1; k >= 0 && KB[k].row == KB[i].row; k--) before += KB[k].width;
  r[0] = ox + 8 + (u + 3) * before;
  r[1] = oy + 5 + (kh + 3) * (float)KB[i].row;
  // A wide key also takes the 3-point gaps that it spans: with a unit of 20, a key 2 units wide is
  // 2 * 20 + 3 = 43 points, the same as two single keys and the gap between them. This keeps the
  // right edges of all rows in line.
  r[2] = KB[i].width * u + (KB[i].width - 1) * 3;
  r[3] = kh;
}

void layout(CorvaKeySheet* s, CorvaDraw* draw, CorvaGlyphs* glyphs, float win_w) {
  const float w = std::fmin(win_w - kMargin, kPanelMaxW);
  float font = 1;
  // The value measured for this sample is kept to notice a change in the text renderer, after
  // which cap widths must be measured again. It stays 1 with the pixel font.
  if (glyphs) corva_glyph_measure(glyphs, draw, kCorvaGlyphMono, "Ag", 400, &font, 11, nullptr);
  // Widths and heights are worked out again when the panel width or the sample changes. The host's
  // rows are not compared, so editing them in place does not by itself bring a new layout.
  if (s->laid_out && w == s->laid_w && font == s->laid_font) return;
  s->laid_w = w;
  s->laid_font = font;
  const int n = w >= 600 ? 3 : 2;
  s->columns = n;
  // The padding on both sides and the gaps come off first. A panel of 820 gives (820 - 32 - 28) /
  // 3 = 253.3 points a column; one of 500 has two columns of (500 - 32 - 14) / 2 = 227.
  const float cw = (w - 2 * kPad - kColumnGap * (float)(n - 1)) / (float)n;
  float run[3];
  for (int i = 0; i < 3; i++) {
    s->col_x[i] = kPad + (float)i * (cw + kColumnGap);
    s->col_w[i] = cw;
    s->key_col_w[i] = 0;
    run[i] = 10;
  }
  for (int j = 0; j < s->well_count; j++) {
    const CorvaKeyWell& well = s->wells[j];
    int c = n == 3 ? well.column3 : well.column2;
    // The host's column is forced into range, because it indexes run and the col arrays.
    c = c < 0 ? 0 : c > n - 1 ? n - 1 : c;
    s->well_col[j] = c;
    const int rows = kept_rows(well);
    // The first well of a column starts at 10, later ones 12 points below the previous one. A
    // first well of 4 rows has its title at 10, its rows at 29 and a height of 4 * 23 + 10 = 102,
    // so it ends at 131 and the next title is at 143.
    s->title_y[j] = run[c] + (run[c] > 10 ? 12 : 0);
    s->rows_y[j] = s->title_y[j] + 19;
    s->rows_h[j] = (float)rows * kRowH + 10;
    run[c] = s->rows_y[j] + s->rows_h[j];
    for (int i = 0; i < rows; i++) {
      // The widest key string in a column sets the key width for all its wells, so their
      // descriptions start at the same x.
      const float kw = corva_keycaps_width(draw, glyphs, well.rows[i].keys, kRowCapH);
      if (kw > s->key_col_w[c]) s->key_col_w[c] = kw;
    }
  }
  float c = 0;
  for (int i = 0; i < 3; i++) {
    // Long key strings may take less than half of a column, which leaves room for the icon and the
    // description.
    if (s->key_col_w[i] > 0.48f * cw) s->key_col_w[i] = 0.48f * cw;
    if (run[i] > c) c = run[i];
  }
  // The 93 is what is left in a row beside its 16 units: 15 gaps of 3, 8 points inside the block
  // on each side, and the panel's padding of 16 on each side, so 45 + 16 + 32.
  s->key_unit = (w - 93) / 16;
  const float kh = key_height(s->key_unit);
  s->kb_title_y = c + 12;
  s->kb_keys_y = c + 31;
  // Five key rows with four gaps of 3 and 5 points above and below give 5 * kh + 22. The content
  // height adds the 31 above the keys and 11 below the block, which makes the 64 in the next line.
  s->kb_h = 5 * kh + 22;
  s->content_h = c + 5 * kh + 64;
  s->laid_out = 1;
}

// Whether a legend is one some well row uses, so its key in the picture is shown at full alpha.
bool bound_anywhere(const CorvaKeySheet* s, const char* legend) {
  for (int j = 0; j < s->well_count; j++) {
    const CorvaKeyWell& well = s->wells[j];
    for (int i = 0, n = kept_rows(well); i < n; i++) {
      const char* cursor = well.rows[i].keys;
      CorvaKeyToken token;
      while (corva__keys_next(&cursor, token))
        if (corva__keys_legend_same(token, legend)) return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

namespace {

// Paints, in `color`, the cells of the 2-point grid anchored at (gx, gy) that are still hidden at
// a dissolve level, inside `area` cut to `view`; a grid row's neighbouring hidden cells are one rect.
void cover(CorvaDraw* draw, float gx, float gy, const float* view, float ax, float ay, float aw, float ah,
           const float* color, int level) {
  // From level 12 on the area is fully shown and needs no cover. At 0 or below it is fully hidden,
  // and one rect does the work of the whole grid.
  if (level >= 12) return;
  const float l = std::fmax(ax, view[0]), t = std::fmax(ay, view[1]);
  const float r = std::fmin(ax + aw, view[0] + view[2]), b = std::fmin(ay + ah, view[1] + view[3]);
  if (r <= l || b <= t) return;
  if (level <= 0) {
    corva_fill_rect(draw, l, t, r - l, b - t, color);
    return;
  }
  constexpr float kCell = 2;
  const int shown = corva_dither_shown(level);
  // Rounding outwards takes in cells that are partly inside the area; each rect is cut back to the
  // area's edges below. As the grid starts at the panel's corner and not at the area's, the
  // patterns of neighbouring areas join without a seam.
  const int row0 = (int)std::floor((t - gy) / kCell), row1 = (int)std::ceil((b - gy) / kCell);
  const int col0 = (int)std::floor((l - gx) / kCell), col1 = (int)std::ceil((r - gx) / kCell);
  for (int row = row0; row < row1; row++) {
    const float cy0 = std::fmax(gy + (float)row * kCell, t), cy1 = std::fmin(gy + (float)(row + 1) * kCell, b);
    // The remainder of a negative number is negative in C++, so 32 is added before the second
    // remainder: row -1 becomes 31 and not an index below the table.
    const int tile_row = ((row % 32) + 32) % 32;
    int run = -1;
    // The loop goes one column past the end. That column counts as not hidden, which closes a run
    // reaching the right edge; the col < col1 test comes first so it is not looked up.
    for (int col = col0; col <= col1; col++) {
      const bool hidden = col < col1 && corva_dither_rank(tile_row * 32 + ((col % 32) + 32) % 32) >= shown;
      if (hidden && run < 0) run = col;
      if (!hidden && run >= 0) {
        const float cx0 = std::fmax(gx + (float)run * kCell, l), cx1 = std::fmin(gx + (float)col * kCell, r);
        corva_fill_rect(draw, cx0, cy0, cx1 - cx0, cy1 - cy0, color);
        run = -1;
      }
    }
  }
}

// One cap with its press depth and hover amount set around it.
float sheet_cap(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaKeysStyle* style, const char* legend, bool lit,
                bool pressed, bool hovered, float x, float y, float h, float w, float alpha) {
  // Press and hover are shared state outside the drawer, so they are set right before the cap and
  // cleared right after it. Otherwise the next cap drawn anywhere would take them over.
  corva__keys_cap_state(pressed ? 1.0f : 0.0f, hovered ? 1.0f : 0.0f);
  const float got = w > 0 ? corva_keycap_w(draw, glyphs, style, legend, lit, x, y, h, w, alpha)
                          : corva_keycap(draw, glyphs, style, legend, lit, x, y, h, alpha);
  corva__keys_cap_state(0, 0);
  return got;
}

void draw_shadowed(CorvaDraw* draw, float x, float y, float w, float h, const float* color) {
  static const float kTop[4] = {0, 0, 0, 0.35f}, kClear[4] = {0, 0, 0, 0};
  corva_fill_rect(draw, x, y, w, h, color);
  corva_fill_rect_vgrad(draw, x, y, w, kShadowH, kTop, kClear);
}

void draw_rows(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaKeySheet* s, const CorvaKeysStyle* st, int j, float oy,
               const float* view, double now) {
  const CorvaKeyWell& well = s->wells[j];
  const int c = s->well_col[j];
  const float wx = s->x + s->col_x[c], cw = s->col_w[c], kcw = s->key_col_w[c];
  const bool flashing = s->click_well == j && now - s->click_time < kFlashSeconds;
  for (int i = 0, n = kept_rows(well); i < n; i++) {
    const CorvaKeyRow& row = well.rows[i];
    // The 5 points of inner padding and the row height must stay the same here, in row_at and in
    // draw_dissolve, or hits and covers drift away from the rows.
    const float ry = oy + s->rows_y[j] + 5 + kRowH * (float)i;
    if (!meets(wx, ry, cw, kRowH, view)) continue;
    const bool flash = flashing && s->click_row == i;
    if (flash && s->click_cap < 0) {
      float a[4];
      with_alpha(a, st->accent, 0.1f);
      corva_fill_rect(draw, wx, ry, cw, kRowH, a);
    }
    const char* cursor = row.keys;
    CorvaKeyToken token;
    float at = wx + 8;
    for (int k = 0; corva__keys_next(&cursor, token); k++) {
      if (k) at += kCapGap;
      const float lv = legend_lit(s, token, now);
      // A click on the row as a whole presses all its caps, a click on one cap just that one. Held
      // keys have a value of 1 and so stay down in each row that uses them.
      const bool pressed = (flash && (s->click_cap < 0 || s->click_cap == k)) || lv > 0.5f;
      const bool hovered = s->hover_well == j && s->hover_row == i && s->hover_cap == k;
      at += sheet_cap(draw, glyphs, st, token, lv > 0.02f || row.lit, pressed, hovered, at, ry + 2, kRowCapH, 0, 1);
    }
    if (s->icon_fn && row.icon >= 0)
      s->icon_fn(draw, glyphs, row.icon, row.icon_data, s->icon_user, wx + kcw + 28, ry + 11.5f, 16, st->legend);
    // The description starts 46 points after the key column's width: 8 of left padding, a 16-point
    // icon centred at 28, then some space. That place is reserved for rows without an icon too, so
    // the texts line up.
    const float d = wx + kcw + 46, e = wx + cw - 8;
    if (row.desc && e - d > 8) {
      float col[4];
      with_alpha(col, st->legend, 0.82f);
      if (glyphs)
        corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphMono, row.desc, 400, d, ry + 4.5f, e - d, 11, col);
      else
        corva_pixtext(draw, row.desc, 0, d, ry + 8, 1, col);
    }
  }
}

void draw_keyboard(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaKeySheet* s, const CorvaKeysStyle* st, float oy,
                   double now) {
  const float bx = s->x + kPad, by = oy + s->kb_keys_y;
  draw_shadowed(draw, bx, by, s->w - 2 * kPad, s->kb_h, st->backdrop);
  float faint[4];
  with_alpha(faint, st->dim, 0.6f);
  corva_pixtext(draw, "KEYBOARD", 0, s->x + 17, oy + s->kb_title_y + 3, 1, st->dim);
  corva_pixtext(draw, "CLICK A KEY TO SEND IT. HELD KEYS LIGHT EVERYWHERE", 2, s->x + s->w - kPad,
                oy + s->kb_title_y + 3, 1, faint);
  for (int i = 0; i < kKbKeys; i++) {
    if (!KB[i].legend[0]) continue;
    float r[4];
    kb_key_rect(s, i, bx, by, r);
    const float lv = legend_lit(s, KB[i].legend, now);
    const bool lit = lv > 0.02f;
    const bool pressed = (s->click_key == i && now - s->key_click_time < kFlashSeconds) || lv > 0.5f;
    // Keys that no row uses are dimmed, but a lit one is shown in full. The lit test comes first
    // and spares the search through all rows.
    const float alpha = lit || bound_anywhere(s, KB[i].legend) ? 1.0f : 0.55f;
    sheet_cap(draw, glyphs, st, KB[i].legend, lit, pressed, s->hover_key == i, r[0], r[1], r[3], r[2], alpha);
  }
}

// Covers what has not dissolved in yet, in the order the contents arrive: wells one after another,
// their rows top-down, the keyboard last.
void draw_dissolve(CorvaDraw* draw, CorvaKeySheet* s, const CorvaKeysStyle* st, float oy, const float* view,
                   double now) {
  const double t0 = now - s->open_time;
  for (int j = 0; j < s->well_count; j++) {
    const float wx = s->x + s->col_x[s->well_col[j]], cw = s->col_w[s->well_col[j]];
    // Well 2 starts at 0.04 + 2 * 0.045 = 0.13 s, and its row 5 follows 0.06 s later at 0.19 s.
    // The title strip runs 0.03 s ahead of the first row.
    const double start = 0.045 * j + 0.04;
    cover(draw, s->x, s->y, view, wx, oy + s->title_y[j], cw, kStripH, st->panel,
          corva_dither_level(t0 - start + 0.03));
    for (int i = 0, n = kept_rows(s->wells[j]); i < n; i++) {
      cover(draw, s->x, s->y, view, wx, oy + s->rows_y[j] + 5 + kRowH * (float)i, cw, kRowH, st->backdrop,
            corva_dither_level(t0 - (start + 0.012 * i)));
    }
  }
  const double start = 0.045 * s->well_count + 0.04;
  const float bx = s->x + kPad, bw = s->w - 2 * kPad, kh = key_height(s->key_unit);
  cover(draw, s->x, s->y, view, bx, oy + s->kb_title_y, bw, kStripH, st->panel, corva_dither_level(t0 - start + 0.03));
  for (int b = 0; b < 5; b++) {
    const float top = oy + s->kb_keys_y + 5 + (float)b * (kh + 3);
    // The first band also covers the 5 points above the keys, where the block's shadow lies. The
    // bands end 2 points above the block's bottom, where there is plain backdrop and nothing to
    // hide.
    const float grow = b == 0 ? 5.0f : 0.0f;
    cover(draw, s->x, s->y, view, bx, top - grow, bw, kh + 3 + grow, st->backdrop,
          corva_dither_level(t0 - (start + 0.012 * b)));
  }
}

}  // namespace

void corva_keysheet_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaKeySheet* s, const CorvaKeysStyle* style,
                         bool reduced_motion, float win_w, float win_h, double now, double frame_time) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw || !s) return;
  // With reduced motion there is no fade, so a closed sheet disappears at once.
  if (!s->open && (reduced_motion || now - s->close_time >= kCloseSeconds)) return;
  CorvaKeysStyle fallback;
  if (!style) {
    corva_keys_style_default(&fallback);
    style = &fallback;
  }
  // Pointer events arrive between draws and cap_at needs these to measure caps, so both must stay
  // valid until the next draw replaces them.
  s->draw = draw;
  s->glyphs = glyphs;
  layout(s, draw, glyphs, win_w);
  const float w = s->laid_w;
  const float h = std::fmin(kHeaderH + s->content_h, win_h - kMargin);
  const float x = std::floor((win_w - w) / 2);
  float y = std::floor((win_h - h) / 2);
  float alpha = 1;
  if (!reduced_motion) {
    if (s->open) {
      const double t = (now - s->open_time) / kOpenSeconds;
      // The cube makes the panel arrive fast and settle slowly: halfway, at 0.11 s, v is 0.5 and
      // its cube 0.125, so alpha is 0.875 and the panel is 3 points above its place. A time before
      // open_time gives alpha 0.
      const float v = t < 0 ? 1.0f : 1.0f - (float)std::fmin(1.0, t);
      alpha = 1 - v * v * v;
      y += -24 * v * v * v;
    } else {
      const double t = std::fmin(1.0, std::fmax(0.0, (now - s->close_time) / kCloseSeconds));
      alpha = 1 - (float)(t * t * t);
    }
  }
  if (!(alpha > 0)) return;
  s->x = x;
  s->y = y;
  s->w = w;
  s->h = h;
  const float view[4] = {x, y + kHeaderH, w, std::fmax(0.0f, h - kHeaderH)};
  const float max_scroll = std::fmax(0.0f, s->content_h - view[3]);
  // Events add to the target without a limit, so it is brought into range here, once the content
  // height and the view are known. This also pulls the scroll back when the window grows.
  s->scroll_target = std::fmin(std::fmax(s->scroll_target, 0.0f), max_scroll);
  // The share of the remaining way covered in this frame. At 60 frames a second 18 / 60 is 0.3,
  // the same as the value used when no frame time is given; the limit of 1 stops a long frame from
  // overshooting.
  const float k = frame_time > 0 ? (float)std::fmin(1.0, 18 * frame_time) : 0.3f;
  s->scroll += (s->scroll_target - s->scroll) * k;
  if (std::fabs(s->scroll_target - s->scroll) < 0.5f) s->scroll = s->scroll_target;
  const float oy = view[1] - s->scroll;

  // Zones are set while the sheet is open and not during the fade-out, in step with
  // corva_keysheet_event, which leaves the pointer alone once the sheet is closed.
  if (s->open) {
    corva_hover_zone(CORVA_HOVER_COVER, 0, 0, win_w, win_h);
    corva_hover_zone(CORVA_HOVER_CLICK, x + w - 44, y + 8, kCloseSize, kCloseSize);
    auto clipped_zone = [&](float ax, float ay, float aw, float ah) {
      // Wells scrolled partly under the header or below the panel are cut to the view, so what is
      // out of sight does not count as clickable.
      const float l = std::fmax(ax, view[0]), t = std::fmax(ay, view[1]);
      const float r = std::fmin(ax + aw, view[0] + view[2]), b = std::fmin(ay + ah, view[1] + view[3]);
      if (r > l && b > t) corva_hover_zone(CORVA_HOVER_CLICK, l, t, r - l, b - t);
    };
    for (int j = 0; j < s->well_count; j++)
      clipped_zone(x + s->col_x[s->well_col[j]], oy + s->rows_y[j], s->col_w[s->well_col[j]], s->rows_h[j]);
    clipped_zone(x + kPad, oy + s->kb_keys_y, w - 2 * kPad, s->kb_h);
  }

  // Applies to all that follows and is put back to 1 at the end, so a return added in between must
  // restore it too.
  corva_draw_alpha(draw, alpha);
  const float veil[4] = {0, 0, 0, 0.35f}, rule[4] = {1, 1, 1, 0.06f};
  corva_fill_rect(draw, 0, 0, win_w, win_h, veil);
  corva_fill_rect(draw, x, y, w, h, style->panel);
  if (glyphs) {
    corva_glyph_draw(glyphs, draw, kCorvaGlyphPixel, "KEYS", 400, 0, x + kPad, y + 8, 36, style->legend);
    corva_glyph_draw(glyphs, draw, kCorvaGlyphMono, "?  opens and closes it", 400, 0, x + 86, y + 20, 11, style->dim);
  } else {
    corva_pixtext(draw, "KEYS", 0, x + kPad, y + 20, 2, style->legend);
  }
  corva_fill_rect(draw, x, y + 52, w, 1, rule);
  if (s->close_hover) {
    float a[4];
    with_alpha(a, style->accent, 0.12f);
    corva_fill_rect(draw, x + w - 44, y + 8, kCloseSize, kCloseSize, a);
  }
  const float cx = x + w - 26, cy = y + 26;
  const float* xc = s->close_hover ? style->accent : style->dim;
  corva_line(draw, cx - 5, cy - 5, cx + 5, cy + 5, 1.4f, xc);
  corva_line(draw, cx - 5, cy + 5, cx + 5, cy - 5, 1.4f, xc);

  if (view[3] > 0) {
    float old_clip[4];
    // The caller's clip is put back after the content; when there was none, null is passed
    // instead.
    const bool had_clip = corva_draw_clip_get(draw, old_clip);
    corva_draw_clip(draw, view);
    for (int j = 0; j < s->well_count; j++) {
      const int c = s->well_col[j];
      const float wx = x + s->col_x[c];
      const float top = oy + s->title_y[j], bottom = oy + s->rows_y[j] + s->rows_h[j];
      if (!meets(wx, top, s->col_w[c], bottom - top, view)) continue;
      draw_shadowed(draw, wx, oy + s->rows_y[j], s->col_w[c], s->rows_h[j], style->backdrop);
      const char* title = s->wells[j].title;
      if (title) corva_pixtext(draw, title, 0, wx + 1, top + 3, 1, style->dim);
      draw_rows(draw, glyphs, s, style, j, oy, view, now);
    }
    if (meets(x + kPad, oy + s->kb_title_y, w - 2 * kPad, s->kb_keys_y + s->kb_h - s->kb_title_y, view))
      draw_keyboard(draw, glyphs, s, style, oy, now);
    // The covers are painted in the background colours over finished content, so they must come
    // after the wells and the keyboard and while the clip is still set.
    if (s->open && !reduced_motion) draw_dissolve(draw, s, style, oy, view, now);
    corva_draw_clip(draw, had_clip ? old_clip : nullptr);
  }

  if (max_scroll > 0.5f) {
    // The thumb has the view's share of the content: 400 points of 800 give a thumb of 200, with
    // 24 as the least. It then travels 400 - 4 - 200 = 196 points, which leaves 2 free at either
    // end.
    const float th = std::fmax(24.0f, view[3] * view[3] / s->content_h);
    float c[4];
    with_alpha(c, style->dim, 0.35f);
    corva_fill_rect(draw, x + w - 6, view[1] + 2 + s->scroll / max_scroll * (view[3] - 4 - th), 3, th, c);
  }
  corva_draw_alpha(draw, 1);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------

namespace {

// The row of a well under a point, -1 when the point lies outside the well's rows.
int row_at(const CorvaKeySheet* s, int j, float oy, float py) {
  const int n = kept_rows(s->wells[j]);
  // Truncation goes towards zero, so the 5 points of padding above the first row count as row 0.
  // The padding below the last row gives n, which is out of range and returns -1.
  const float r = std::trunc((py - (oy + s->rows_y[j]) - 5) / kRowH);
  return r >= 0 && r < (float)n ? (int)r : -1;
}

bool in_well(const CorvaKeySheet* s, int j, float oy, float px, float py) {
  const int c = s->well_col[j];
  return inside(px, py, s->x + s->col_x[c], oy + s->rows_y[j], s->col_w[c], s->rows_h[j]);
}

int kb_key_at(const CorvaKeySheet* s, float oy, float px, float py) {
  for (int i = 0; i < kKbKeys; i++) {
    if (!KB[i].legend[0]) continue;
    float r[4];
    kb_key_rect(s, i, s->x + kPad, oy + s->kb_keys_y, r);
    if (inside(px, py, r[0], r[1], r[2], r[3])) return i;
  }
  return -1;
}

void pointer_move(CorvaKeySheet* s, float px, float py) {
  s->close_hover = inside(px, py, s->x + s->w - 44, s->y + 8, kCloseSize, kCloseSize) ? 1 : 0;
  // Cleared first, so each early return below leaves nothing hovered.
  s->hover_well = s->hover_row = s->hover_cap = s->hover_key = -1;
  const float top = s->y + kHeaderH, oy = top - s->scroll;
  // Content scrolls beneath the header, so a point above the view must not reach rows hidden
  // there.
  if (!s->laid_out || !inside(px, py, s->x, s->y, s->w, s->h) || py < top) return;
  if (inside(px, py, s->x + kPad, oy + s->kb_keys_y, s->w - 2 * kPad, s->kb_h)) s->hover_key = kb_key_at(s, oy, px, py);
  for (int j = 0; j < s->well_count; j++) {
    if (!in_well(s, j, oy, px, py)) continue;
    const int row = row_at(s, j, oy, py);
    if (row < 0) return;
    s->hover_well = j;
    s->hover_row = row;
    s->hover_cap = s->draw ? cap_at(s, s->wells[j].rows[row].keys, s->x + s->col_x[s->well_col[j]] + 8, px) : -1;
    if (s->hover_cap >= 0) return;
  }
}

void pointer_down(CorvaKeySheet* s, const CorvaEvent& ev, float px, float py, double now) {
  if (!s->laid_out) return;  // nothing drawn yet: no rect to test against
  const bool in_panel = inside(px, py, s->x, s->y, s->w, s->h);
  const bool on_close = inside(px, py, s->x + s->w - 44, s->y + 8, kCloseSize, kCloseSize);
  // A press outside the panel closes the sheet with any button, while the close button needs
  // button 1.
  if ((ev.button == 1 && on_close) || !in_panel) {
    corva_keysheet_close(s, now);
    return;
  }
  const float top = s->y + kHeaderH, oy = top - s->scroll;
  if (ev.button != 1 || py < top) return;
  if (inside(px, py, s->x + kPad, oy + s->kb_keys_y, s->w - 2 * kPad, s->kb_h)) {
    const int key = kb_key_at(s, oy, px, py);
    if (key >= 0) {
      s->click_key = key;
      s->key_click_time = now;
      // Sending runs the host's sink, which may call back into the sheet, so the click and the
      // glow are stored before it. A legend that names no key sends nothing and just lights.
      light(s, KB[key].legend, now);
      corva_keys_send(KB[key].legend);
    }
    return;
  }
  for (int j = 0; j < s->well_count; j++) {
    if (!in_well(s, j, oy, px, py)) continue;
    const int row = row_at(s, j, oy, py);
    if (row < 0) return;
    const CorvaKeyRow& r = s->wells[j].rows[row];
    s->click_well = j;
    s->click_row = row;
    s->click_time = now;
    s->click_cap = s->draw ? cap_at(s, r.keys, s->x + s->col_x[s->well_col[j]] + 8, px) : -1;
    CorvaKeyToken token;
    // A click on one cap sends that token alone: on the S of "Cmd\tS" it sends a plain S without
    // the command bit. The gaps, the "…" cap, the icon and the description give -1 and take the
    // whole string below.
    if (s->click_cap >= 0 && cap_legend(r.keys, s->click_cap, token)) {
      light(s, token, now);
      corva_keys_send(token);
    } else {
      light_combo(s, r.keys, now);
      // The host's callback may decline, and r.keys is read after that, so a callback that returns
      // false must leave the rows in place.
      if (!(s->on_row && s->on_row(&r, s->on_row_user))) corva_keys_send(r.keys);
    }
    return;
  }
}

}  // namespace

bool corva_keysheet_event(CorvaKeySheet* s, const CorvaEvent* ev, float scale, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s || !ev) return false;
  // Comes before the test for open, so keys and modifiers pressed while the sheet is closed are
  // already right when it opens.
  track_held(*ev);
  if (!s->open) return false;
  // Written as a negation so that NaN is replaced as well as 0 and negative values.
  if (!(scale > 0)) scale = 1;
  const float px = ev->x / scale, py = ev->y / scale;
  switch (ev->type) {
    case CORVA_EV_MOVE:
      pointer_move(s, px, py);
      return true;
    case CORVA_EV_DOWN:
      pointer_down(s, *ev, px, py, now);
      return true;
    case CORVA_EV_UP:
      return true;
    case CORVA_EV_SCROLL:
      // A precise device's distance is used as it is, and a step of another wheel moves 40 points.
      // A positive dy moves towards the top; the next draw limits the result.
      s->scroll_target -= ev->dy * (ev->precise ? 1.0f : kScrollStep);
      return true;
    case CORVA_EV_KEY_DOWN: {
      // Auto-repeat does not renew the glow; a key still down is lit through the held list
      // instead.
      if (!ev->repeat) {
        char legend[kCorvaKeyLegend];
        corva__keys_legend_of_key(ev->key, ev->text, legend);
        light(s, legend, now);
      }
      if (ev->key == CORVA_KEY_UP || ev->key == CORVA_KEY_DOWN) {
        s->scroll_target += ev->key == CORVA_KEY_UP ? -kScrollStep : kScrollStep;
        return true;
      }
      if (ev->key == CORVA_KEY_ESCAPE) {
        corva_keysheet_close(s, now);
        return true;
      }
      // Other keys light up but are not consumed, so the host still gets them, including the "?"
      // that it can use to close the sheet.
      return false;
    }
    case CORVA_EV_TEXT:
      // Takes a single one-byte character and turns it into the legend of its key, so "!" lights 1
      // and "a" lights A. Longer text, such as a character of several bytes, is left out, as is
      // the space.
      if (ev->text[0] && !ev->text[1] && ev->text[0] != ' ') {
        char c = corva__keys_unshift(ev->text[0]);
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        const char legend[2] = {c, '\0'};
        light(s, legend, now);
      }
      return false;
    case CORVA_EV_LEAVE:
      // No further move may come once the pointer has left, so hover is cleared here.
      s->close_hover = 0;
      s->hover_well = s->hover_row = s->hover_cap = s->hover_key = -1;
      return false;
    default:
      return false;
  }
}
