// hask_drawer_draw: draws the library drawer once a frame on the main thread — tabs, the session
// tree with its cards, the opened session's rows, the session bus row, the status line, the player
// area and the footer — and leaves behind the rectangles the clicks and the context menu use.
// Owns the frame record (size, origin, pointer) and the two tape-built card outlines.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "corva_draw.h"
#include "corva_gem.h"
#include "corva_glyph.h"
#include "corva_library.h"
#include "corva_player.h"
#include "corva_library_card.h"
#include "corva_shared.h"
#include "corva_square.h"
#include "corva_text.h"
#include "corva_ui.h"
#include "corva_wave.h"
#include "hask_derive.h"
#include "hask_drawer_ui.h"
#include "hask_services.h"
#include "hask_sdl.h"
#include "hask_sdl_render.h"
#include "hask_view.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Frame, colours and pen
// [SECTION] Texts
// [SECTION] Row pieces (krow, wcard, card_head)
// [SECTION] Session rows
// [SECTION] Opened session's rows
// [SECTION] Bus row, status, player area, footer
// [SECTION] The frame

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame, colours and pen
// ---------------------------------------------------------------------------------------------

namespace {

// Shared with the clicks through browser_frame. browser_view_set fills in size and origin,
// render_browser the pointer and list extent, and the drawing helpers the header, re-attach and
// stack rectangles.
HaskBrowserFrame g_frame;

// The resolution of a full card outline. Layer segments and stack parts show slices of these bins.
constexpr int kBins = kDrawerBins;
constexpr const char* kTabNames[] = {"HASKS", "FILES", "NEXT", "SHUFFLE"};  // tabs, then files-tab footer
constexpr const char* kBusLabels[] = {"GAIN", "PAN", "LOW", "HIGH", "HEAT"};
constexpr float kWhite[4] = {1, 1, 1, 1};
constexpr float kRecRed[4] = {0.92f, 0.26f, 0.30f, 1};
constexpr float kTagOrange[4] = {0.9f, 0.7f, 0.3f, 1};

// The drawer's seven colour roles, from the kit library's style.
struct Roles {
  float bg[4], bar[4], rule[4], text[4], dim[4], hi[4], live[4];
};

// Copied from the default style on the first call and kept from then on. The unguarded static flag
// relies on drawing staying on one thread.
const Roles& roles() {
  static Roles r;
  static bool made = false;
  if (!made) {
    CorvaLibraryStyle s;
    corva_library_style_default(&s);
    memcpy(r.bg, s.ground, sizeof r.bg);
    memcpy(r.bar, s.raised, sizeof r.bar);
    memcpy(r.rule, s.hairline, sizeof r.rule);
    memcpy(r.text, s.text, sizeof r.text);
    memcpy(r.dim, s.dim, sizeof r.dim);
    memcpy(r.hi, s.accent, sizeof r.hi);
    memcpy(r.live, s.danger, sizeof r.live);
    made = true;
  }
  return r;
}

// A colour held by value, so a helper's result can go straight into a call that takes a float
// pointer; the temporary lives until that call has returned.
struct Col {
  float v[4];
  operator const float*() const { return v; }
};
// Replaces the alpha and does not scale the one already there.
Col alpha(const float* c, float a) { return Col{{c[0], c[1], c[2], a}}; }
// Blends all four channels, alpha included. t isn't clamped, so callers keep it between 0 and 1.
Col mix(const float* a, const float* b, float t) {
  Col o;
  for (int i = 0; i < 4; i++) o.v[i] = a[i] + (b[i] - a[i]) * t;
  return o;
}

// Where the drawer draws: a drawer, its text renderer (may be null) and the drawer's origin on it.
struct Pen {
  CorvaDraw* d;
  CorvaGlyphs* g;
  float ox, oy;
  void rect(float x, float y, float w, float h, const float* c) const {
    // Empty and negative sizes are dropped here, so callers can pass computed widths without
    // checking them.
    if (w > 0 && h > 0) corva_fill_rect(d, ox + x, oy + y, w, h, c);
  }
  void frame(float x, float y, float w, float h, float t, const float* c) const {
    corva_frame_rect(d, ox + x, oy + y, w, h, t, c);
  }
  void tri(float x0, float y0, float x1, float y1, float x2, float y2, const float* c) const {
    corva_fill_tri(d, ox + x0, oy + y0, ox + x1, oy + y1, ox + x2, oy + y2, c);
  }
  // A run in the interface face (align 0 left, 1 centre, 2 right), cut to max_w when above 0;
  // without a text renderer in the pixel font, upper-cased. Returns its width.
  float text(const char* s, int weight, float size, int align, float x, float y, const float* c, float max_w = 0) const {
    if (!s || !*s) return 0;
    if (g) {
      // The fitting call handles left-aligned text only, so with a text renderer max_w has no
      // effect on centred or right-aligned runs.
      if (align == 0 && max_w > 0) return corva_glyph_draw_fit(g, d, kCorvaGlyphUi, s, weight, ox + x, oy + y, max_w, size, c);
      return corva_glyph_draw(g, d, kCorvaGlyphUi, s, weight, align, ox + x, oy + y, size, c);
    }
    char up[256];
    up_copy(up, sizeof up, s);
    if (max_w > 0) {
      // The pixel font is counted as 6 points a character, so a max_w of 170 keeps 28 characters.
      const int fit = std::max(0, (int)(max_w / 6.0f));
      if ((int)strlen(up) > fit) up[fit] = '\0';
    }
    return corva_pixtext(d, up, align, ox + x, oy + y + 3, 1.0f, c);
  }
  // The width text would take, with the same 6 points a character when there is no text renderer.
  float measure(const char* s, int weight, float size) const {
    if (!s || !*s) return 0;
    if (g) {
      float w = 0;
      corva_glyph_measure(g, d, kCorvaGlyphUi, s, weight, &w, size, nullptr);
      return w;
    }
    return 6.0f * (float)strlen(s);
  }
  // Pixel-font text, scale 1.
  float pix(const char* s, int align, float x, float y, const float* c) const {
    return corva_pixtext(d, s, align, ox + x, oy + y, 1.0f, c);
  }
  float pix_w(const char* s) const { return corva_pixtext_width(d, s, 1.0f); }
};

bool inside(float px, float py, float x, float y, float w, float h) {
  return px >= x && py >= y && px < x + w && py < y + h;
}

void set_rect(HaskDrawerRect& r, int x, int y, int w, int h) { r = HaskDrawerRect{x, y, w, h}; }

// False while the pointer is away from the drawer, so nothing shows as hovered from a stale
// position.
bool pointer_in(float x, float y, float w, float h) {
  return g_frame.has_pointer && inside(g_frame.px, g_frame.py, x, y, w, h);
}

}  // namespace

HaskBrowserFrame* browser_frame(void) { return &g_frame; }

int browser_visible_rows(int h, int top, int strip) {
  // Whole rows only, because the integer division drops the remainder. A taller stack strip takes
  // rows away, but at least one is kept in a very short window.
  return std::max(1, (h - kBrowserReserved - strip - top - 78) / kBrowserPitch);
}

void browser_view_set(HaskAppState*, int w, int h, bool in_pane, float origin_x, float origin_y) {
  // Zero means the full width. A caller that wants the docked drawer clipped narrower has to set
  // this after the call, not before.
  g_frame.visible_w = 0;
  g_frame.w = w;
  g_frame.h = h;
  g_frame.in_pane = in_pane ? 1 : 0;
  g_frame.origin_x = origin_x;
  g_frame.origin_y = origin_y;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts
// ---------------------------------------------------------------------------------------------

void dur_str(double seconds, char* out, int size) {
  // Upper-case lengths for the session rows: 12.34 gives 12.3S, 125 gives 2M05S and 3725 gives
  // 1H02M.
  if (!out || size < 1) return;
  // The negated test sends NaN to the dash along with zero and negative lengths.
  if (!(seconds > 0)) {
    snprintf(out, (size_t)size, "-");
  } else if (seconds < 60) {
    snprintf(out, (size_t)size, "%.1FS", seconds);
  } else {
    const long long s = (long long)(seconds + 0.5);
    if (s < 3600)
      snprintf(out, (size_t)size, "%lldM%02lldS", s / 60, s % 60);
    else
      snprintf(out, (size_t)size, "%lldH%02lldM", s / 3600, s % 3600 / 60);
  }
}

void take_dur_str(double seconds, char* out, int size) {
  // Lower-case form for the take rows. From a minute up the seconds are cut, not rounded, and
  // minutes run on past an hour: 125.9 gives 2:05 and 3725 gives 62:05.
  if (!out || size < 1) return;
  if (seconds < 60) {
    snprintf(out, (size_t)size, "%.1fs", seconds > 0 ? seconds : 0.0);
  } else {
    const int s = (int)seconds;
    snprintf(out, (size_t)size, "%d:%02d", s / 60, s % 60);
  }
}

void bus_value_str(const HaskBus* bus, int j, char* out, int size) {
  // Uses the same j order as bus_norm. A null bus or an unknown j leaves the text empty.
  if (!out || size < 1) return;
  out[0] = '\0';
  if (!bus) return;
  switch (j) {
    case 0:
      // Less than half a dB would print as +0 or -0, so it is shown as a plain 0.
      if (std::fabs(bus->gain_db) < 0.5f)
        snprintf(out, (size_t)size, "0 DB");
      else
        snprintf(out, (size_t)size, "%+.0f DB", bus->gain_db);
      break;
    case 1: {
      // A pan of -0.35 reads L35, and anything that rounds to 0 percent reads C.
      const int pct = (int)std::lround(std::fabs(bus->pan) * 100.0f);
      if (pct == 0)
        snprintf(out, (size_t)size, "C");
      else
        snprintf(out, (size_t)size, "%c%d", bus->pan < 0 ? 'L' : 'R', pct);
      break;
    }
    case 2:
    case 3: {
      const float v = j == 2 ? bus->low_db : bus->high_db;
      if (std::fabs(v) < 0.5f)
        snprintf(out, (size_t)size, "0");
      else
        snprintf(out, (size_t)size, "%+.0f", v);
      break;
    }
    case 4: snprintf(out, (size_t)size, "%d%%", (int)std::lround(bus->heat * 100.0f)); break;
    default: break;
  }
}

void size_str(int64_t bytes, char* out, int size) {
  if (!out || size < 1) return;
  if (bytes < 0) bytes = 0;
  // Kilobytes round up, so a single byte still shows as 1 KB; from 1048576 bytes on the size is in
  // MB with one decimal.
  if (bytes < 1048576)
    snprintf(out, (size_t)size, "%llu KB", (unsigned long long)((bytes + 1023) / 1024));
  else
    snprintf(out, (size_t)size, "%.1f MB", (double)bytes / 1048576.0);
}

// Reports one activity at a time, in the order of the tests below. A fraction of -1 means there is
// no progress to draw.
void browser_status(HaskAppState* app, char* out, int size, float* fraction) {
  // Set before the early return, so the caller has a defined fraction even without a text buffer.
  if (fraction) *fraction = -1;
  if (!out || size < 1) return;
  out[0] = '\0';
  const HaskDrawer& d = app->drawer;
  float fr = -1;
  if (d.square) {
    float p = -1;
    const char* what = corva_square_what(d.square, &p);
    snprintf(out, (size_t)size, "%s", what ? what : "");
    if (p >= 0) {
      fr = p;
      // The percentage is added only if the activity's own text doesn't already carry one.
      if (!strchr(out, '%')) {
        const size_t n = strlen(out);
        // snprintf ended the text inside the buffer, so size - n leaves room for at least the
        // terminator.
        snprintf(out + n, (size_t)size - n, " %d%%", (int)(p * 100.0f));
      }
    }
  } else if (d.square_waiting >= 0) {
    snprintf(out, (size_t)size, "JOINING FIRST...");
  } else if (hask_derive_busy()) {
    char what[96];
    double f = 0;
    hask_derive_what(what, sizeof what, &f);
    snprintf(out, (size_t)size, "%s  %d%%", what, (int)(f * 100.0));
    fr = (float)f;
  } else if (d.join_running.load()) {
    // Kept at 1 or more because the fraction divides by it.
    const int total = std::max(1, d.join_takes);
    const int done = d.join_progress.load();
    snprintf(out, (size_t)size, "%s %d / %d", "JOINING", done, total);
    fr = std::min(1.0f, (float)done / (float)total);
  } else if (d.outline_busy.load() && d.outlines_asked > 0) {
    const int total = std::max(1, d.outlines_asked);
    const int done = d.outlines_done.load();
    snprintf(out, (size_t)size, "%s %d / %d", "READING", done, total);
    fr = std::min(1.0f, (float)done / (float)total);
  } else {
    // The word queue gives a count but no fraction, so no bar is drawn for it.
    const int left = hask_words_pending(&app->words);
    if (left > 0) snprintf(out, (size_t)size, "HEARING %d LEFT", left);
  }
  if (fraction) *fraction = fr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Row pieces (krow, wcard, card_head)
// ---------------------------------------------------------------------------------------------

namespace {

// What one frame's drawing passes around: render_browser fills it once and the helpers read it.
// still follows the reduced-motion setting and tiny is set for theme 1.
struct Ctx {
  HaskAppState* app;
  Pen pen;
  int W, H;
  bool still;
  bool tiny;
  double time;
  bool focus;
};

void krow(const Ctx& c, bool selected, bool focused, bool hovered, float x, float y, float w) {
  const Roles& r = roles();
  // An opaque ground first, because the tint over it is translucent and would otherwise let the
  // tree lines show through.
  c.pen.rect(x, y, w, kBrowserRowH, r.bg);
  // Selection and hover add up: a selected row under the pointer gets 0.1 + 0.54 = 0.64.
  c.pen.rect(x, y, w, kBrowserRowH, alpha(r.bar, (selected ? 0.1f : 0.0f) + (hovered ? 0.54f : 0.40f)));
  if (selected) {
    c.pen.frame(x, y, w, kBrowserRowH, 1, alpha(r.hi, focused ? 0.85f : 0.45f));
    c.pen.rect(x, y, 3, kBrowserRowH, alpha(r.hi, focused ? 1.0f : 0.6f));
  } else {
    c.pen.frame(x, y, w, kBrowserRowH, 1, hovered ? alpha(mix(r.rule, r.hi, 0.6f), 0.45f) : Col{{r.rule[0], r.rule[1], r.rule[2], r.rule[3]}});
  }
}

void wcard(const Ctx& c, const float* bins, int count, float x, float y, float w, float h, const float* colour,
           float head_x) {
  // An outline card. Null bins with a count of 0 stand for an outline that isn't there yet. head_x
  // is in drawer coordinates, with -1 for no playhead.
  if (c.tiny) {
    CorvaWaveLook look;
    corva_wave_style(2, &look);
    // This look gets no playhead position, so card_head draws the line for it.
    corva_card_draw_style(c.pen.d, bins, count, &look, nullptr, c.still, c.pen.ox + x, c.pen.oy + y, w, h, colour, -1,
                          c.time);
  } else {
    corva_card_draw(c.pen.d, bins, count, nullptr, c.pen.ox + x, c.pen.oy + y, w, h, colour,
                    head_x < 0 ? -1 : c.pen.ox + head_x);
  }
}

void card_head(const Ctx& c, float x, float y, float w, float h, float head_x) {
  // Callers pass -1 when nothing plays here, so they needn't test first.
  if (head_x < 0) return;
  if (c.tiny) {
    c.pen.rect(head_x, y, 1, h, kWhite);
    return;
  }
  const float* hi = roles().hi;
  corva_gem_draw_playhead(c.pen.d, c.still, c.pen.ox + x, c.pen.oy + y, w, h, c.pen.ox + head_x, hi[0], hi[1], hi[2],
                          1.0f, 6.0f, c.time);
}

// Square roots of tape ranges shared out over `n` bins in proportion to their lengths (at least 1
// bin each, the last taking the rest), normalised by the maximum when it is above 1e-4.
void tape_card(const HaskEngine& e, const int64_t* starts, const int64_t* ends, int count, float* out, int n) {
  // Cleared first, so an empty tape leaves a flat card and not the previous frame's outline.
  std::fill(out, out + n, 0.0f);
  if (count <= 0) return;
  int64_t total = 0;
  // A range that ends before it starts counts as empty.
  for (int i = 0; i < count; i++) total += std::max<int64_t>(0, ends[i] - starts[i]);
  if (total <= 0) return;
  int at = 0;
  for (int i = 0; i < count && at < n; i++) {
    const int64_t len = std::max<int64_t>(0, ends[i] - starts[i]);
    // Two ranges of 3 s and 1 s over 100 bins get 75 and 25. The last one takes the remainder, so
    // rounding leaves no gap at the right edge.
    int bins = i == count - 1 ? n - at : std::max(1, (int)((double)len / (double)total * n));
    // The one-bin minimum could overrun the card when there are many ranges, so the share is cut
    // to the bins that are left.
    bins = std::min(bins, n - at);
    if (bins > 0 && len > 0) hask_engine_tape_range_waveform(&e, starts[i], ends[i], out + at, bins);
    at += bins;
  }
  float peak = 0;
  for (int i = 0; i < n; i++) {
    // The square root lifts quiet passages: 0.25 is drawn at 0.5.
    out[i] = std::sqrt(std::max(0.0f, out[i]));
    peak = std::max(peak, out[i]);
  }
  // Near silence is left as it is, since dividing by a tiny peak would blow noise up to full
  // height.
  if (peak > 1e-4f)
    for (int i = 0; i < n; i++) out[i] /= peak;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Session rows
// ---------------------------------------------------------------------------------------------

// Maps a fraction of a layer session's own duration onto its base's card.
float own_to_base(const HaskDrawer& d, int s, float f) {
  // Used to place the playhead of a layer; row_own_frac does the reverse for clicks.
  const int n = d.segment_count[s];
  if (n > 0) {
    for (int i = 0; i < n; i++) {
      // Own 0.5 to 1.0 lying at base 0.2 with length 0.1 puts f 0.75 at 0.25.
      const HaskDrawerSegment& g = d.segments[s][i];
      if (f >= g.own_start && f <= g.own_end && g.own_end > g.own_start)
        return g.base_start + (f - g.own_start) / (g.own_end - g.own_start) * g.base_length;
    }
    // Between two segments the position waits at the start of the next one. This relies on the
    // segments being in the order of their own time.
    for (int i = 0; i < n; i++)
      if (d.segments[s][i].own_start > f) return d.segments[s][i].base_start;
    // Past the last segment the position stays at its end.
    const HaskDrawerSegment& last = d.segments[s][n - 1];
    return last.base_start + last.base_length;
  }
  return d.span_start[s] + f * d.span_length[s];
}

void session_title(const HaskSessionEntry& e, char* out, int size) {
  // A session with a start time shows its date, followed by its label if it has one and by the
  // time of day if not. Without a start time its stored name is shown.
  if (e.when > 0) {
    const time_t t = (time_t)e.when;
    struct tm tm;
    localtime_r(&t, &tm);
    char label[96];
    if (sess_named(&e, label)) {
      char day[32];
      strftime(day, sizeof day, "%Y-%m-%d  ", &tm);
      snprintf(out, (size_t)size, "%s%s", day, label);
    } else {
      strftime(out, (size_t)size, "%Y-%m-%d  %H:%M:%S", &tm);
    }
  } else {
    snprintf(out, (size_t)size, "%s", e.name);
  }
}

void draw_name_field(const Ctx& c, int s, float X, float y, int indent) {
  HaskDrawer& d = c.app->drawer;
  const Roles& r = roles();
  // The width shrinks by the indent that X has gained, so the field's right edge stays at 44 - 3 +
  // 176 = 217 at every depth.
  const float fw = (float)(176 - indent);
  // Presses are tested against this rectangle to tell editing from leaving the field.
  set_rect(d.name_rect, (int)(X - 3), (int)(y + 1), (int)fw, 20);
  c.pen.rect(X - 3, y + 1, fw, 20, r.bg);
  c.pen.frame(X - 3, y + 1, fw, 20, 1, r.hi);
  const float tw = c.pen.measure(d.name_text, 700, 14);
  const float room = fw - 8;
  // Text too long for the field slides left so that its end and the caret stay visible. A
  // 200-point name in a room of 168 moves by 32.
  const float shift = tw > room ? tw - room : 0;
  float clip[4] = {c.pen.ox + X - 2, c.pen.oy + y + 2, fw - 2, 18};
  float outer[4];
  // The clip in force is kept and put back at the end, or the rest of the drawer would be drawn
  // without it.
  const bool had = corva_draw_clip_get(c.pen.d, outer);
  corva_draw_clip(c.pen.d, clip);
  // In the replace state the whole text is marked and the caret is left out.
  if (d.name_replace && d.name_text[0]) c.pen.rect(X - shift, y + 3, tw, 16, alpha(r.hi, 0.45f));
  c.pen.text(d.name_text, 700, 14, 0, X - shift, y + 3, kWhite);
  // The caret is on for half a second and off for the next.
  if (!d.name_replace && (SDL_GetTicks() / 500) % 2 == 0) c.pen.rect(X - shift + tw + 1, y + 4, 1.5f, 14, kWhite);
  corva_draw_clip(c.pen.d, had ? outer : nullptr);
  (void)s;
}

void draw_session_row(Ctx& c, int s, float y) {
  // Paints one row of the tree and takes its state from three places: the player, the playing
  // stack and the drawer. The x and y edges used here are the ones session_press tests.
  HaskAppState* app = c.app;
  HaskDrawer& d = app->drawer;
  const Roles& r = roles();
  const HaskSessionEntry& e = app->library.sessions[s];
  const int W = c.W;
  const bool live = lib_item_is_live(app, s);
  const bool held = klib_holds_session(app, &e);
  const bool playing_here = held && d.session_playing;
  float stack_f = -1;
  char folder[kDrawerPathBytes];
  hask_library_session_path(&app->library, s, folder, sizeof folder);
  // Membership goes by the session's folder, and stack_f receives its position within its own
  // length.
  const bool member = stack_member(app, folder, &stack_f, e.seconds);
  const bool playing = playing_here || member;
  const bool selected = s == d.selected;
  const bool hovered = pointer_in(6, y, (float)(W - 14), kBrowserRowH);

  // The accent is at full strength for the session in the player, dimmed for a bypassed one and
  // the plain highlight otherwise. Glyph and card share it.
  Col accent = held ? Col{{r.hi[0], r.hi[1], r.hi[2], 1}} : d.bypass[s] ? alpha(r.dim, 0.5f) : Col{{r.hi[0], r.hi[1], r.hi[2], r.hi[3]}};
  if (hovered && g_frame.px < kBrowserGlyphW) accent = mix(accent, kWhite, 0.25f);

  krow(c, selected, d.take_focus && c.focus, hovered, 6, y, (float)(W - 14));
  const int depth = d.tree_depth[s];
  const int indent = depth * 14;
  // session_press works out the same edge as title_x, so the two must change together.
  const float X = 44.0f + (float)indent;

  // Play glyph.
  if (playing) {
    c.pen.rect(17, y + 13, 4, 14, accent);
    c.pen.rect(25, y + 13, 4, 14, accent);
  } else {
    c.pen.tri(18, y + 13, 18, y + 27, 30, y + 20, alpha(accent, 0.6f));
  }

  // Tree lines.
  const float lw = playing ? 3.0f : 2.0f;
  const Col line = alpha(r.hi, playing ? 1.0f : 0.6f);
  if (depth > 0) {
    // The line runs from y - 2 to y + 42, past both ends of the row, so lines of neighbouring rows
    // join up.
    c.pen.rect(X - 8, y - 2, lw, 44, line);
    c.pen.rect(X - 8, y + 19, 6, lw, line);
  }
  // A parent starts the line its children continue, from its middle downwards.
  if (d.tree_children[s] > 0) {
    c.pen.rect(X + 6, y - 2, lw, 22, line);
    c.pen.rect(X + 6, y + 19, 6, lw, line);
  }

  // Title, or the name field.
  const bool naming = d.name_owner[0] && strcmp(d.name_owner, e.path) == 0;
  if (naming) {
    draw_name_field(c, s, X, y, indent);
  } else {
    char title[160];
    session_title(e, title, sizeof title);
    // The highlight covers the area where a press on the selected row starts renaming.
    const bool over_title = selected && g_frame.has_pointer && g_frame.px >= X && g_frame.px <= kBrowserTitleRight &&
                            g_frame.py >= y && g_frame.py < y + 21;
    const float* tc = over_title ? r.hi : (selected || playing) ? kWhite : r.text;
    c.pen.text(title, 700, 14, 0, X, y + 3, tc, (float)(170 - indent));
  }

  // Second line.
  char kept[32], open[32], line2[160];
  dur_str(e.seconds, kept, sizeof kept);
  const int parent = d.tree_parent[s];
  // One line for several facts: bypass hides the source, the source hides the parent, and the open
  // time shows when none of them applies.
  if (d.bypass[s]) {
    snprintf(line2, sizeof line2, "BYPASS   KEPT %s", kept);
  } else if (e.is_ref) {
    char src[24];
    up_copy(src, sizeof src, e.source);
    snprintf(line2, sizeof line2, "FROM %.18s   KEPT %s", src, kept);
  } else if (parent >= 0 && parent < app->library.count && app->library.sessions[parent].when > 0) {
    const time_t t = (time_t)app->library.sessions[parent].when;
    struct tm tm;
    localtime_r(&t, &tm);
    char at[16];
    strftime(at, sizeof at, "%H:%M:%S", &tm);
    snprintf(line2, sizeof line2, "OVER %s   KEPT %s", at, kept);
  } else {
    // A live session is still growing, so its open time is counted from its start to now instead
    // of read from the entry.
    const double open_s = live && e.when > 0 ? (double)(time(nullptr) - e.when) : e.span;
    dur_str(open_s, open, sizeof open);
    snprintf(line2, sizeof line2, "OPEN %s   KEPT %s", open, kept);
  }
  c.pen.pix(line2, 0, X, y + 26, alpha(r.dim, 0.8f));

  // Card.
  const float cw = (float)(W - 286);
  // In a narrow drawer the card is left out and the texts remain.
  if (cw > 40) {
    static float lcard[kBins];
    const float* bins = nullptr;
    if (live) {
      // One entry more than the take table, for the range still being recorded.
      static int64_t st[kTakeTableRows + 1], en[kTakeTableRows + 1];
      int n = 0;
      for (int i = 0; i < app->take_count && n < kTakeTableRows; i++, n++) {
        st[n] = app->take_segs[i].start;
        en[n] = app->take_segs[i].end;
      }
      const int64_t wp = app->engine.write_position.load(std::memory_order_acquire);
      // With the gate open the current take isn't in the table yet. It runs from the end of the
      // last take, or from 0 if there is none, to the write position.
      if (app->engine.gate_open_published.load(std::memory_order_relaxed)) {
        st[n] = n > 0 ? en[n - 1] : 0;
        en[n] = wp;
        n++;
      }
      tape_card(app->engine, st, en, n, lcard, kBins);
      bins = lcard;
    } else {
      int found = 0;
      bins = scard_find(app, &e, &found);
      // Without an outline the card is requested, and a later frame can show it.
      if (!found) scard_request(app, s);
    }
    float f = -1;
    // The player's own position goes first; the stack's position serves a member the player
    // doesn't hold.
    if (held && d.session_playing && d.klib_player && corva_player_loaded(d.klib_player))
      f = corva_player_frac(d.klib_player);
    else if (member)
      f = stack_f;
    // Both positions are fractions of the session's own length, while a layer's card is drawn on
    // its parent's scale.
    if (f >= 0 && parent >= 0) f = own_to_base(d, s, f);
    const float cx = kBrowserCardX, cy = y + 4, ch = 32;
    const float head = f >= 0 ? cx + std::clamp(f, 0.0f, 1.0f) * cw : -1;
    // A layer shows its pieces where they lie over the parent, on a thin line that marks the full
    // width.
    if (parent >= 0) {
      c.pen.rect(cx, y + 19, cw, 2, alpha(r.hi, 0.18f));
      const int n = d.segment_count[s];
      if (n > 0) {
        for (int i = 0; i < n; i++) {
          const HaskDrawerSegment& g = d.segments[s][i];
          const float px = cx + g.base_start * cw;
          // A short piece is widened to 4 points but cut at the card's edge. On a card 400 wide, a
          // length of 0.005 would be 2 points and is drawn as 4.
          const float pw = std::min(std::max(4.0f, g.base_length * cw), cx + cw - px);
          const int b0 = std::clamp((int)(g.own_start * kBins), 0, kBins - 1);
          // The lower bound b0 + 1 keeps at least one bin in the slice. As b0 is at most kBins -
          // 1, the bounds stay in order.
          const int b1 = std::clamp((int)(g.own_end * kBins), b0 + 1, kBins);
          if (pw > 0) wcard(c, bins ? bins + b0 : nullptr, bins ? b1 - b0 : 0, px, cy, pw, ch, accent, -1);
        }
      } else {
        // Without segments the layer is one span, drawn at least 6 points wide.
        const float px = cx + d.span_start[s] * cw;
        const float pw = std::min(std::max(6.0f, d.span_length[s] * cw), cx + cw - px);
        if (pw > 0) wcard(c, bins, bins ? kBins : 0, px, cy, pw, ch, accent, -1);
      }
    } else {
      wcard(c, bins, bins ? kBins : 0, cx, cy, cw, ch, accent, head);
    }
    // Drawn once over the whole card, after the pieces, so the playhead isn't covered by them.
    card_head(c, cx, cy, cw, ch, head);
  }

  // Right side.
  char num[16];
  if (live) {
    c.pen.pix("LIVE", 2, (float)(W - 28), y + 9, r.live);
  } else {
    snprintf(num, sizeof num, "%d", e.takes);
    c.pen.text(num, 400, 11, 2, (float)(W - 28), y + 7, r.dim);
  }
  // The tag is looked up by folder, and 0 or less means none.
  const int tag = corva_shared_tag_of(folder);
  if (tag > 0) {
    snprintf(num, sizeof num, "%d", tag);
    c.pen.pix(num, 0, (float)(W - 62), y + 26, kTagOrange);
  }
  if (d.tree_children[s] > 0) {
    snprintf(num, sizeof num, "+%d", d.tree_children[s]);
    c.pen.pix(num, 2, (float)(W - 28), y + 26, r.hi);
  }

  // Control strip: bypass square above, open/close triangle below.
  c.pen.rect((float)(W - 23), y + 1, 1, 38, r.rule);
  // The same zones as in session_press: x from W - 22 to W - 8, split 20 points down.
  if (g_frame.has_pointer && g_frame.px >= W - 22 && g_frame.px < W - 8 && g_frame.py >= y && g_frame.py < y + 40) {
    const bool upper = g_frame.py < y + 20;
    c.pen.rect((float)(W - 22), upper ? y + 1 : y + 20, 13, 19, alpha(r.hi, 0.08f));
  }
  c.pen.frame((float)(W - 21), y + 5, 10, 10, 1, r.dim);
  // Filled with the highlight while the session is heard, with the bar colour while it is
  // bypassed.
  c.pen.rect((float)(W - 20), y + 6, 8, 8, d.bypass[s] ? r.bar : r.hi);
  const float tx = (float)W - 15.5f, ty = y + 31;
  if (s == d.opened)
    c.pen.tri(tx - 4, ty - 2, tx + 4, ty - 2, tx, ty + 3, r.dim);
  else
    c.pen.tri(tx - 2, ty - 4, tx - 2, ty + 4, tx + 3, ty, r.dim);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Opened session's rows
// ---------------------------------------------------------------------------------------------

void refresh_take_extras(HaskAppState* app) {
  // Refreshes two per-take caches, layer counts and transcript words, for the listed session. Both
  // need a path lookup for each take, so they are rebuilt only when their key changes.
  HaskDrawer& d = app->drawer;
  if (d.listed < 0) return;
  const int links = app->layers.count;
  // The key is session, take count and number of layer links; new links change the counts even
  // though the takes are the same.
  if (d.take_layers_key[0] != d.listed || d.take_layers_key[1] != d.take_count || d.take_layers_key[2] != links) {
    d.take_layers_key[0] = d.listed, d.take_layers_key[1] = d.take_count, d.take_layers_key[2] = links;
    for (int k = 0; k < d.take_count; k++) {
      char path[kDrawerPathBytes];
      listed_take_path(app, k, path, sizeof path);
      HaskLayerMember group[8];
      const int n = hask_layers_group(&app->layers, path, group, 8);
      // The group buffer holds 8 members, so the count shown stops at 8.
      d.take_layers[k] = (uint8_t)std::clamp(n, 0, 8);
    }
  }
  const int64_t done = (int64_t)app->words.done.load(std::memory_order_relaxed);
  // A rise in the number of finished transcripts also forces a reload, which is how new words
  // reach the rows.
  if (d.take_words_key[0] != d.listed || d.take_words_key[1] != d.take_count || d.take_words_done != done) {
    if (d.take_words_done != done && done > 0) train(app, 16);
    d.take_words_key[0] = d.listed, d.take_words_key[1] = d.take_count;
    d.take_words_done = done;
    for (int k = 0; k < d.take_count; k++) {
      char path[kDrawerPathBytes], words[401];
      listed_take_path(app, k, path, sizeof path);
      const int got = hask_words_sidecar(path, words, sizeof words);
      // The flag is kept apart from the text, so a transcript that is empty can be told from one
      // that doesn't exist.
      d.take_words_flags[k] = got ? 1 : 0;
      int n = 0;
      for (int i = 0; got && words[i] && n < 55; i++) {
        const unsigned char ch = (unsigned char)words[i];
        // The words are prepared for the pixel font: upper case, and a question mark for each byte
        // outside ASCII, so a two-byte UTF-8 letter becomes two of them. At most 55 characters are
        // kept.
        d.take_words[k][n++] = ch >= 128 ? '?' : (char)toupper(ch);
      }
      d.take_words[k][n] = '\0';
    }
  }
}

void draw_take_row(Ctx& c, int k, float y) {
  HaskAppState* app = c.app;
  HaskDrawer& d = app->drawer;
  const Roles& r = roles();
  const int W = c.W;
  const HaskTakeEntry& t = d.takes[k];
  // A remembered take is marked only while the focus is on the takes; otherwise the session row
  // carries the selection.
  const bool selected = d.take_focus && k == d.selected_take;
  const bool playing = k == d.playing_take;
  const bool hovered = pointer_in(22, y, (float)(W - 30), kBrowserRowH);
  c.pen.rect(12, y - 4, 2, 44, alpha(r.hi, 0.35f));
  krow(c, selected, c.focus, hovered, 22, y, (float)(W - 30));
  if (playing) {
    c.pen.rect(33, y + 13, 4, 14, r.hi);
    c.pen.rect(41, y + 13, 4, 14, r.hi);
  } else {
    c.pen.tri(34, y + 13, 34, y + 27, 46, y + 20, alpha(r.hi, 0.6f));
  }
  char num[16];
  snprintf(num, sizeof num, "%d", k + 1);
  c.pen.pix(num, 0, 60, y + 6, r.dim);
  float wx = 60 + 26;
  // The layer count takes up room, so the words start 22 points further right.
  if (d.take_layers[k] > 0) {
    snprintf(num, sizeof num, "+%d", d.take_layers[k]);
    c.pen.pix(num, 0, 86, y + 6, r.hi);
    wx = 60 + 48;
  }
  if (176 - wx > 12) {
    const float room = 176 - wx;
    const int state = hask_words_state(&app->words, t.name);
    // Work in progress goes before the words, so a queued take shows its state even if it has
    // older text.
    if (state == 2) {
      c.pen.pix("HEARING", 0, wx, y + 6, r.hi);
    } else if (state == 1) {
      c.pen.pix("WAITING", 0, wx, y + 6, alpha(r.dim, 0.6f));
    } else if (d.take_words[k][0]) {
      // The copy is shortened from the end until it fits: 90 points normally, 68 beside a layer
      // count.
      char words[56];
      corva_text_copy(words, sizeof words, d.take_words[k]);
      size_t n = strlen(words);
      while (n > 0 && c.pen.pix_w(words) > room) words[--n] = '\0';
      c.pen.pix(words, 0, wx, y + 6, alpha(r.dim, 0.85f));
    }
  }
  char stem[kTakeNameBytes];
  corva_text_copy(stem, sizeof stem, t.name);
  // The last dot counts, so take.1.wav is shown as take.1.
  if (char* dot = strrchr(stem, '.')) *dot = '\0';
  c.pen.text(stem, 700, 13, 0, 60, y + 16, selected || playing ? kWhite : r.text, 116);

  if (W - 248 > 40) {
    const float cw = (float)(W - 248), cx = 182, cy = y + 4, ch = 32;
    // Outlines are stored by position in the list. Comparing the name keeps a take from showing
    // the outline of the one that held this position before.
    const bool ready = k < kDrawerTakes && d.outline_ready[k].load() && strcmp(d.outline_names[k], t.name) == 0;
    float head = -1;
    if (playing && d.klib_player && corva_player_loaded(d.klib_player)) {
      float f = corva_player_frac(d.klib_player);
      // A marked reference take covers part of its source file, so the file position is rescaled
      // to the marks. With marks at 0.2 and 0.6, position 0.3 becomes 0.25.
      if (t.end > t.start && d.ref_marked_take == k && d.ref_marks[1] > d.ref_marks[0])
        f = (f - d.ref_marks[0]) / (d.ref_marks[1] - d.ref_marks[0]);
      head = cx + std::clamp(f, 0.0f, 1.0f) * cw;
    }
    wcard(c, ready ? d.outlines[k] : nullptr, ready ? kBins : 0, cx, cy, cw, ch, r.hi, head);
    card_head(c, cx, cy, cw, ch, head);
  }
  char dur[24];
  take_dur_str(t.seconds, dur, sizeof dur);
  c.pen.text(dur, 400, 11, 2, (float)(W - 16), y + 7, r.dim);
  char path[kDrawerPathBytes];
  listed_take_path(app, k, path, sizeof path);
  const int tag = corva_shared_tag_of(path);
  if (tag > 0) {
    snprintf(num, sizeof num, "%d", tag);
    c.pen.pix(num, 0, (float)(W - 60), y + 26, kTagOrange);
  }
  // The rate is shown only where it differs from the engine's. The division drops the remainder:
  // 44100 reads 44K.
  if (t.rate > 0 && app->engine.rate > 0 && (double)t.rate != app->engine.rate) {
    snprintf(num, sizeof num, "%dK", t.rate / 1000);
    c.pen.pix(num, 2, (float)(W - 16), y + 26, alpha(r.dim, 0.7f));
  }
}

void draw_cut_row(Ctx& c, int row, float y) {
  // Draws a derived row. A negative take is a format's folder row with its file count and total
  // size; otherwise it is one file, set 16 points further in.
  HaskAppState* app = c.app;
  HaskDrawer& d = app->drawer;
  const Roles& r = roles();
  const int W = c.W;
  const int take = d.row_take[row];
  const int fmt = d.row_format[row];
  const bool folder = take < 0;
  const float x = folder ? 22.0f : 38.0f, w = (float)(folder ? W - 30 : W - 46);
  const bool hovered = pointer_in(x, y, w, kBrowserRowH);
  c.pen.rect(folder ? 12.0f : 28.0f, y - 4, 2, 44, alpha(r.hi, 0.35f));
  // These rows have no selection of their own, so the mark shows which row the context menu is
  // open on.
  krow(c, lib_menu_on_row(take, fmt), c.focus, hovered, x, y, w);
  c.pen.pix(hask_derive_word(fmt), 0, x + 10, y + 6, r.hi);
  char label[160], sz[32];
  int64_t bytes = 0;
  if (folder) {
    const int n = d.format_files[fmt];
    snprintf(label, sizeof label, "%d FILE%s", n, n == 1 ? "" : "S");
    bytes = d.format_bytes[fmt];
  } else {
    char stem[kTakeNameBytes];
    corva_text_copy(stem, sizeof stem, d.takes[take].name);
    if (char* dot = strrchr(stem, '.')) *dot = '\0';
    snprintf(label, sizeof label, "%s.%s", stem, hask_derive_ext(fmt));
    // Sizes come from the drawer's tables, so drawing the row touches no files.
    bytes = d.cut_sizes[take][fmt];
  }
  c.pen.text(label, 700, 13, 0, x + 10, y + 18, hovered ? kWhite : r.text, w - 90);
  size_str(bytes, sz, sizeof sz);
  c.pen.text(sz, 400, 11, 2, x + w - 8, y + 7, r.dim);
}

void draw_live_row(Ctx& c, float y) {
  // The take being recorded, shown after the finished ones and numbered one higher.
  HaskAppState* app = c.app;
  const Roles& r = roles();
  const int W = c.W;
  krow(c, false, false, false, 22, y, (float)(W - 30));
  c.pen.rect(34, y + 15, 10, 10, kRecRed);
  char num[16];
  snprintf(num, sizeof num, "%d", app->drawer.take_count + 1);
  c.pen.pix(num, 0, 60, y + 6, r.dim);
  c.pen.text("RECORDING", 700, 13, 0, 60, y + 16, kRecRed);
  // Recording continues where the last take ended, or at the tape's start when there is none.
  const int64_t start = app->take_count > 0 ? app->take_segs[app->take_count - 1].end : 0;
  const int64_t end = app->engine.write_position.load(std::memory_order_acquire);
  // Nothing to draw until the write position has moved past the start.
  if (end > start && W - 248 > 40) {
    static float rcard[kBins];
    tape_card(app->engine, &start, &end, 1, rcard, kBins);
    wcard(c, rcard, kBins, 182, y + 4, (float)(W - 248), 32, kRecRed, -1);
  }
  char dur[24];
  // The rate is tested because the length is samples divided by rate.
  take_dur_str(app->engine.rate > 0 ? (double)(end - start) / app->engine.rate : 0.0, dur, sizeof dur);
  c.pen.text(dur, 400, 11, 2, (float)(W - 16), y + 7, kRecRed);
}

void draw_opened_rows(Ctx& c, int list_top, int rows_visible) {
  // Draws the opened session's rows over the places the session loop skipped.
  HaskAppState* app = c.app;
  HaskDrawer& d = app->drawer;
  const int rows = open_takes(app);
  // Returns before d.opened is used as an index below.
  if (rows <= 0) return;
  const bool pinned = lib_pinned(app);
  const int base = d.tree_position[d.opened];
  for (int i = 0; i < rows; i++) {
    const int flat = base + 1 + i;
    const int v = flat - d.scroll;
    // Visible row 0 belongs to the pinned session row, and der_at refuses a press there for the
    // same reason.
    if (v < 0 || v >= rows_visible || (v == 0 && pinned)) continue;
    const float y = (float)(list_top + kBrowserPitch * v);
    if (d.row_format[i] != kDrawerTakeRow)
      draw_cut_row(c, i, y);
    else if (d.row_take[i] >= d.take_count)
      draw_live_row(c, y);
    else
      draw_take_row(c, d.row_take[i], y);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Bus row, status, player area, footer
// ---------------------------------------------------------------------------------------------

void bus_row(Ctx& c, int by) {
  // Draws the five faders and also keeps the loaded bus in step with the selection, so a change of
  // session takes effect here.
  HaskAppState* app = c.app;
  HaskDrawer& d = app->drawer;
  const Roles& r = roles();
  const int W = c.W;
  const int s = d.tab == 0 && drawer_session_valid(app, d.selected) ? d.selected : -1;
  char path[kDrawerPathBytes] = "";
  if (s >= 0) hask_library_session_path(&app->library, s, path, sizeof path);
  // The path is compared as well as the index, since after a library change the same index can
  // mean another folder.
  if (s != d.bus_session || strcmp(path, d.bus_path) != 0) {
    // Unsaved values are written to the old path before it is replaced, or they would be lost or
    // end up with the wrong session.
    if (d.bus_dirty && d.bus_path[0]) hask_bus_save(d.bus_path, &d.bus);
    d.bus_dirty = 0;
    d.bus_session = s;
    corva_text_copy(d.bus_path, sizeof d.bus_path, path);
    hask_bus_default(&d.bus);
    if (s >= 0) hask_bus_load(path, &d.bus);
    // A drag begun on the old session must not go on moving the new one's fader.
    d.bus_drag = -1;
  }
  // Five faders with 8-point gaps and margins of 12 and 14: a drawer 358 wide gives 60 points
  // each.
  const int fw = (W - 58) / 5;
  for (int j = 0; j < 5; j++) {
    const int x = 12 + j * (fw + 8);
    // Set even without a session. Presses test bus_session before they use these rectangles.
    set_rect(d.bus_faders[j], x, by + 17, fw, 8);
    if (s < 0) {
      c.pen.pix(kBusLabels[j], 0, (float)x, (float)(by + 5), alpha(r.dim, 0.4f));
      c.pen.rect((float)x, (float)(by + 17), (float)fw, 8, alpha(r.bar, 0.4f));
      continue;
    }
    c.pen.pix(kBusLabels[j], 0, (float)x, (float)(by + 5), r.dim);
    char v[24];
    bus_value_str(&d.bus, j, v, sizeof v);
    c.pen.pix(v, 2, (float)(x + fw), (float)(by + 5), r.text);
    const uint32_t id = corva_ctrl_id(kBusLabels[j], 7300);
    // The hover band is 4 points taller than the fader on both sides.
    const bool hov = pointer_in((float)x, (float)(by + 13), (float)fw, 16);
    corva_fader_h(c.pen.d, &app->ctrls, id, hov, d.bus_drag == j, c.still, c.pen.ox + (float)x,
                  c.pen.oy + (float)(by + 17), (float)fw, 8, bus_norm(&d.bus, j), r.hi, 1.0f / 60.0f);
  }
}

void status_line(Ctx& c, int by) {
  const Roles& r = roles();
  char text[160];
  float f = -1;
  // The status text and its bar come from one call, so they describe the same activity.
  browser_status(c.app, text, sizeof text, &f);
  if (!text[0]) return;
  const float w = c.pen.pix_w(text);
  // The waiting-words line has no bar below it, so it sits 4 points lower.
  const bool words = strncmp(text, "HEARING", 7) == 0;
  c.pen.pix(text, 2, (float)(c.W - 12), (float)(by + (words ? 38 : 34)), r.dim);
  // The bar lies under the text and is as wide as the text when full: a 120-point text at 0.25
  // gets 30 points.
  if (f >= 0) c.pen.rect((float)(c.W - 12) - w, (float)(by + 45), w * std::clamp(f, 0.0f, 1.0f), 2, r.hi);
}

void player_area(Ctx& c, int list_top) {
  HaskAppState* app = c.app;
  HaskDrawer& d = app->drawer;
  const Roles& r = roles();
  const int W = c.W, H = c.H;
  // On the files tab the player takes over the space of the list, and on the other tab it keeps
  // its reserved block at the bottom.
  int top = d.tab == 1 ? list_top : H - kBrowserReserved;
  int bottom = H - kBrowserFooter;
  // Cleared each frame, so the button can be pressed only if this frame drew it.
  g_frame.re_attach[2] = 0;
  // With the player in its own window, a band with a re-attach button takes its place.
  if (d.player_out) {
    const int band = d.tab == 0 ? 266 : 44;
    const int band_top = bottom - band;
    c.pen.rect(0, (float)band_top, (float)W, (float)band, mix(r.bg, Col{{0, 0, 0, 1}}, 0.35f));
    c.pen.rect(0, (float)band_top, (float)W, 1, r.rule);
    const float mid = (float)band_top + (float)band / 2;
    c.pen.pix("PLAYER OUT", 0, 10, mid - 3.5f, r.dim);
    const int bx = W / 2 - 60, byy = (int)mid - 12;
    const bool hov = pointer_in((float)bx, (float)byy, 120, 24);
    c.pen.rect((float)bx, (float)byy, 120, 24, hov ? mix(r.hi, kWhite, 0.35f) : Col{{r.hi[0], r.hi[1], r.hi[2], r.hi[3]}});
    c.pen.text("RE-ATTACH", 700, 12, 1, (float)(bx + 60), (float)(byy + 5), kWhite);
    g_frame.re_attach[0] = bx, g_frame.re_attach[1] = byy, g_frame.re_attach[2] = 120, g_frame.re_attach[3] = 24;
    set_rect(d.button_rects[1], bx, byy, 120, 24);
    // On the session tab the band fills the whole block. The files tab goes on and draws the
    // library above it.
    if (d.tab == 0) return;
    bottom = band_top;
  }
  // Recorded before the size check, so the rectangle is up to date even when there is no room to
  // draw.
  set_rect(d.player_area, 0, top, W, bottom - top);
  d.player_origin[0] = (int)c.pen.ox, d.player_origin[1] = (int)c.pen.oy;
  if (bottom - top <= 0) return;
  if (d.klib) {
    corva_library_draw(c.pen.d, c.pen.g, d.klib, nullptr, nullptr, c.pen.ox, c.pen.oy + (float)top, (float)W,
                       (float)(bottom - top), c.time);
  } else if (app->library.count > 0 && d.tab == 0) {
    c.pen.pix("PICK A TAKE", 0, 10, (float)(top + 10), r.dim);
  }
}

void path_text(char* out, int size, const char* path, int chars) {
  // A path that fits is shown whole. A longer one keeps its end, where names differ: with 20
  // characters allowed it shows three dots and the last 17.
  if ((int)strlen(path) <= chars)
    snprintf(out, (size_t)size, "%.95s", path);
  else
    snprintf(out, (size_t)size, "...%.90s", path + strlen(path) - std::min<size_t>(strlen(path), (size_t)std::max(0, chars - 3)));
}

void footer(Ctx& c) {
  // The bottom bar. The files tab has two toggles and the library root, the session tab the
  // continue button or the reason it is blocked, and a path.
  HaskAppState* app = c.app;
  HaskDrawer& d = app->drawer;
  const Roles& r = roles();
  const int W = c.W, H = c.H;
  c.pen.rect(0, (float)(H - kBrowserFooter), (float)W, kBrowserFooter, r.bar);
  if (d.tab == 1) {
    const int on[2] = {app->settings.play_next, app->settings.shuffle};
    const int xs[2] = {W - 148, W - 84}, ws[2] = {60, 76};
    for (int i = 0; i < 2; i++) {
      const bool hov = pointer_in((float)xs[i], (float)(H - 25), (float)ws[i], 20);
      c.pen.rect((float)xs[i], (float)(H - 25), (float)ws[i], 20,
                 on[i] ? Col{{r.hi[0], r.hi[1], r.hi[2], r.hi[3]}} : alpha(r.bar, hov ? 0.9f : 0.6f));
      c.pen.text(kTabNames[2 + i], 700, 12, 1, (float)(xs[i] + ws[i] / 2), (float)(H - 23), kWhite);
      // Slots 2 and 3 are what press reads for the play-next and shuffle toggles.
      set_rect(d.button_rects[2 + i], xs[i], H - 25, ws[i], 20);
    }
    const char* root = app->library.root;
    char shown[128];
    path_text(shown, sizeof shown, root, W < 214 ? 1 << 20 : (W - 172) / 6);
    c.pen.pix(shown, 0, 10, (float)(H - kBrowserFooter) + 11.5f, r.text);
    return;
  }
  // A null reason means the session can be continued.
  const char* why = continue_blocked(app);
  float reason_w = 0;
  if (why) {
    reason_w = c.pen.pix_w(why);
    c.pen.pix(why, 2, (float)(W - 10), (float)(H - 25) + 6.5f, r.dim);
    // While the button is blocked its rectangle is emptied, so a press can't reach it.
    set_rect(d.continue_rect, 0, 0, 0, 0);
  } else {
    const int bx = W - 94, byy = H - 25;
    set_rect(d.continue_rect, bx, byy, 86, 20);
    c.pen.rect((float)bx, (float)byy, 86, 20, mix(r.hi, kWhite, d.continue_hover * 0.3f));
    c.pen.text("CONTINUE", 700, 12, 1, (float)(bx + 43), (float)(byy + 2), kWhite);
  }
  char path[kDrawerPathBytes];
  const bool has = drawer_session_valid(app, d.selected);
  if (has)
    hask_library_session_path(&app->library, d.selected, path, sizeof path);
  else
    corva_text_copy(path, sizeof path, app->library.root);
  // The path gets what the button or the reason leaves free.
  const int L = why ? W - (int)reason_w - 34 : W - 114;
  // 42 points are 7 characters; below that a shortened path would be little more than its dots.
  if (L >= 42) {
    char shown[128];
    path_text(shown, sizeof shown, path, L / 6);
    c.pen.pix(shown, 0, 10, (float)(H - 25) + 6.5f, has ? r.text : r.dim);
  }
}

void docked_header(Ctx& c) {
  HaskAppState* app = c.app;
  const Roles& r = roles();
  const int W = c.W;
  c.pen.rect(0, 0, (float)W, 28, r.bar);
  // The title's drawn width places the session count 10 points after it, in either font.
  float tw = 0;
  if (c.pen.g)
    tw = corva_glyph_draw(c.pen.g, c.pen.d, kCorvaGlyphUi, "LIBRARY", 700, 0, c.pen.ox + 10, c.pen.oy + 4, 15, r.text);
  else
    tw = corva_pixtext(c.pen.d, "LIBRARY", 0, c.pen.ox + 10, c.pen.oy + 7, 2, r.text);
  char n[16];
  snprintf(n, sizeof n, "%d", app->library.count);
  c.pen.pix(n, 0, 10 + tw + 10, 11, r.dim);
  // Right to left: close, pop out, import. press reads the header rectangles by this order.
  const int xs[3] = {W - 35, W - 67, W - 99};
  for (int i = 0; i < 3; i++) {
    int* h = g_frame.header[i];
    h[0] = xs[i], h[1] = 3, h[2] = 30, h[3] = 22;
  }
  // The import button is kept in the drawer as well, apart from the frame record's copy.
  set_rect(app->drawer.import_rect, xs[2], 3, 30, 22);
  const bool close_hov = pointer_in((float)xs[0], 3, 30, 22);
  if (close_hov) c.pen.rect((float)xs[0], 3, 30, 22, alpha(r.hi, 0.5f));
  const float cx = (float)xs[0] + 15, cy = 14;
  for (int k = -3; k <= 3; k++) {  // an X of 2 x 2 dots
    c.pen.rect(cx + (float)k * 1.2f - 1, cy + (float)k * 1.2f - 1, 2, 2, r.text);
    c.pen.rect(cx + (float)k * 1.2f - 1, cy - (float)k * 1.2f - 1, 2, 2, r.text);
  }
  c.pen.frame((float)xs[1] + 9.5f, 8.5f, 11, 11, 1, r.text);
  c.pen.rect((float)xs[2] + 9.5f, 13, 11, 2, r.text);
  c.pen.rect((float)xs[2] + 14, 8.5f, 2, 11, r.text);
}

void tabs(Ctx& c, int T) {
  // Draws the two tabs and the player button. Their rectangles are set in the docked drawer and in
  // the pane alike.
  HaskAppState* app = c.app;
  HaskDrawer& d = app->drawer;
  const Roles& r = roles();
  for (int i = 0; i < 2; i++) {
    const int x = 6 + 68 * i;
    set_rect(d.tab_rects[i], x, T, 64, 20);
    const bool hov = pointer_in((float)x, (float)T, 64, 20);
    c.pen.rect((float)x, (float)T, 64, 20, d.tab == i ? Col{{r.hi[0], r.hi[1], r.hi[2], r.hi[3]}} : alpha(r.bar, hov ? 0.8f : 0.5f));
    c.pen.text(kTabNames[i], 700, 12, 1, (float)(x + 32), (float)(T + 2), d.tab == i ? kWhite : r.text);
  }
  const int px = c.W - 84;
  // Slot 0 is the player button, lit while the player is in its own window.
  set_rect(d.button_rects[0], px, T, 76, 20);
  c.pen.rect((float)px, (float)T, 76, 20, d.player_out ? Col{{r.hi[0], r.hi[1], r.hi[2], r.hi[3]}} : alpha(r.bar, 0.5f));
  c.pen.frame((float)(px + 6), (float)(T + 5), 10, 10, 1, r.text);
  c.pen.text("PLAYER", 700, 12, 1, (float)(px + 44), (float)(T + 2), r.text);
}

// The lanes of a playing stack: one per node its parts play through, in the parts' order (so the
// node being played, the base, comes first), at most kLayerNodes; lane_of[i] is part i's lane, -1
// when it has none. The lane count.
int stack_lane_paths(const HaskStackPart* parts, int n, const char** lanes, int* lane_of) {
  // Paths are compared without regard to case, as in stack_seek. Parts with paths A, b and B give
  // the lanes A and b, and lane_of reads 0, 1, 1.
  int count = 0;
  for (int i = 0; i < n; i++) {
    lane_of[i] = -1;
    // A part without a path gets no lane and keeps -1.
    if (!parts[i].path) continue;
    for (int k = 0; k < count && lane_of[i] < 0; k++)
      if (strcasecmp(lanes[k], parts[i].path) == 0) lane_of[i] = k;
    // Takes the next free lane and records its number in one step. Parts beyond the last lane keep
    // -1. The lanes borrow the parts' path pointers and are good only as long as the parts are.
    if (lane_of[i] < 0 && count < kLayerNodes) lanes[lane_of[i] = count++] = parts[i].path;
  }
  return count;
}

// A lane's name: the start time of the session whose folder the node is, else that session's
// label, else the node file's name ("FILE" without one); upper case, at most 9 characters.
void stack_lane_label(HaskAppState* app, const char* path, char* label, int size) {
  label[0] = '\0';
  char name[128];
  // An empty name after a match means the path is the session's folder itself and not something
  // inside it.
  const int s = tree_session_of(app, path, name);
  if (s >= 0 && !name[0] && app->library.sessions[s].when > 0) {
    const time_t t = (time_t)app->library.sessions[s].when;
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(label, (size_t)size, "%H:%M:%S", &tm);
  } else if (s >= 0 && !name[0]) {
    // A size of 10 leaves 9 characters and the terminator.
    up_copy(label, std::min(size, 10), app->library.sessions[s].name);
  } else {
    const char* slash = strrchr(path, '/');
    up_copy(label, std::min(size, 10), slash && slash[1] ? slash + 1 : "FILE");
  }
  if (size > 9) label[9] = '\0';
}

// The lanes of the playing layer stack: one 22-pixel lane per node it plays through, the node
// being played first with the kit library's outline of its file across the whole lane, every
// member a card piece with its outline at its place in the stack, a bypassed node's lane dimmed;
// then the player's position over all of them.
void stack_lanes(Ctx& c, int y, int strip) {
  // Lanes, member pieces and playhead share one time scale across lw, so a position lines up from
  // lane to lane.
  HaskAppState* app = c.app;
  const HaskDrawer& d = app->drawer;
  const Roles& r = roles();
  const int W = c.W;
  HaskStackPart parts[16];
  double at = 0;
  const int n = drawer_stack_parts(app, parts, 16, &at);
  if (n <= 0) return;
  const char* lanes[kLayerNodes];
  int lane_of[16];
  const int count = stack_lane_paths(parts, n, lanes, lane_of);
  int members = 0;
  for (int i = 0; i < n; i++) members += parts[i].base ? 0 : 1;
  char num[16];
  // The node being played isn't a member, so 1 is added for it.
  snprintf(num, sizeof num, "%d", members + 1);
  c.pen.pix(num, 2, (float)(W - 12), (float)(y + 4), r.hi);
  auto length = [](const HaskStackPart& p) { return p.rate > 0 ? (double)p.frames / p.rate : 0.0; };
  double total = 0;
  // The stack lasts until its latest part ends. The player's own duration replaces this when it is
  // known, which keeps the playhead and the seek on the same scale.
  for (int i = 0; i < n; i++) total = std::max(total, parts[i].start + length(parts[i]));
  if (d.klib_player && corva_player_duration(d.klib_player) > 0) total = corva_player_duration(d.klib_player);
  // Everything below divides by total.
  if (!(total > 0)) return;
  // What the kit library shows of the file being played: its overview, else its row's outline.
  const float* played = nullptr;
  int played_bins = 0;
  if (d.klib && d.klib->overview_ready) {
    played = d.klib->overview;
    played_bins = kCorvaLibOverview;
  } else if (const CorvaLibraryItem* item = d.klib ? corva_library_previewing(d.klib) : nullptr) {
    if (item->decoded) played = item->bins, played_bins = kCorvaLibBins;
  }
  // The same 68 and W - 80 as stack_seek_rect, so a press lands at the time drawn under it.
  const float lx = 68, lw = (float)(W - 14 - 62 - 4);
  int shown = 0;
  for (int k = 0; k < count; k++) {
    const float ly = (float)(y + 16 + k * 22);
    // While the strip is still growing, lanes that don't fit yet are left out.
    if (ly + 20 > (float)(y + strip)) break;
    shown = k + 1;
    // A lane can hold several parts, and one base or bypassed part marks the whole lane.
    bool base = false, bypass = false;
    for (int i = 0; i < n; i++)
      if (lane_of[i] == k) base |= parts[i].base != 0, bypass |= parts[i].bypass != 0;
    // A bypassed node is heard nowhere: its lane in the dim colour at half its strength, laid on
    // the strip's ground (a card takes its colour's hue, not its alpha).
    Col faded = mix(r.bar, r.dim, r.dim[3] * 0.5f);
    faded.v[3] = 1;
    const Col ink = bypass ? faded : Col{{r.hi[0], r.hi[1], r.hi[2], r.hi[3]}};
    char label[24];
    stack_lane_label(app, lanes[k], label, sizeof label);
    c.pen.pix(label, 0, 10, ly + 7, bypass ? faded : base ? Col{{r.text[0], r.text[1], r.text[2], r.text[3]}}
                                                          : Col{{r.dim[0], r.dim[1], r.dim[2], r.dim[3]}});
    c.pen.rect(lx, ly + 9, lw, 2, alpha(r.text, 0.12f));
    // The node being played gets its outline across the full lane, so its parts aren't drawn as
    // pieces.
    if (base) {
      wcard(c, played, played_bins, lx, ly, lw, 20, ink, -1);
      continue;
    }
    for (int i = 0; i < n; i++) {
      if (lane_of[i] != k) continue;
      const float x0 = lx + (float)(parts[i].start / total) * lw;
      const float pw = (float)(length(parts[i]) / total) * lw;
      // Pieces under 2 points wide are skipped.
      if (pw < 2) continue;
      // The piece cut to the lane, and its outline to the part that shows.
      const float a = std::max(x0, lx), b = std::min(x0 + pw, lx + lw);
      if (b - a < 1) continue;
      const float* bins = parts[i].bins;
      // A 200-point piece that starts 50 points left of the lane begins a quarter of the way into
      // its bins.
      const int b0 = std::clamp((int)((a - x0) / pw * kBins), 0, kBins - 1);
      const int b1 = std::clamp((int)std::ceil((b - x0) / pw * kBins), b0 + 1, kBins);
      wcard(c, bins ? bins + b0 : nullptr, bins ? b1 - b0 : 0, a, ly, b - a, 20, ink, -1);
    }
  }
  // No lane fitted, so there is nothing for a playhead to cross.
  if (shown == 0) return;
  const float head = lx + (float)std::clamp(at / total, 0.0, 1.0) * lw;
  // Lanes are 22 points apart and 20 high, so the gap after the last one is taken off.
  const float top = (float)(y + 16), h = (float)(shown * 22 - 2);
  c.pen.rect(head - 1, top, 2, h, kWhite);
  if (!c.tiny) card_head(c, lx, top, lw, h, head);
}

void scroll_into_view(HaskDrawer& d, HaskAppState* app, int rows_visible) {
  // The list moves only when selection, take, focus or opened session changes. Without this
  // memory, wheel scrolling would be undone on the next frame.
  const int key[4] = {d.selected, d.selected_take, d.take_focus, d.opened};
  if (memcmp(key, d.scroll_key, sizeof key) != 0) {
    memcpy(d.scroll_key, key, sizeof key);
    const bool on_take = d.take_focus && d.opened >= 0;
    const int target = on_take ? flat_of_take(app, d.selected_take) : flat_of_sess(app, d.selected);
    // With the focus on a take, one row is kept free above it for the pinned session row.
    const int pinned = on_take ? 1 : 0;
    if (target >= 0) {
      if (target < d.scroll + pinned) d.scroll = target - pinned;
      // Target 12 with 10 visible rows gives scroll 3 and puts the target on the last row.
      if (target >= d.scroll + rows_visible) d.scroll = target - rows_visible + 1;
    }
  }
  const int total = app->library.count + open_takes(app);
  // The max comes last, so an empty list, with an upper bound of -1, ends at 0.
  d.scroll = std::max(0, std::min(d.scroll, total - 1));
  d.visible_rows = rows_visible;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The frame
// ---------------------------------------------------------------------------------------------

void render_browser(HaskAppState* app) {
  // Draws one frame in an order that matters: list and tree data are settled before the rows that
  // index them, and the rectangles left behind serve presses until the next frame.
  HaskDrawer& d = app->drawer;
  HaskBrowserFrame& f = g_frame;
  const int W = f.w, H = f.h;
  if (W <= 0 || H <= 0) return;
  const HaskPaneDraw* pd = pane_draw_state();
  const bool pane = f.in_pane && pd->draw;
  // A docked drawer needs the app's own renderer, a pane uses the one from the pane state.
  if (!pane && !app->draw) return;
  Ctx c{};
  c.app = app;
  c.W = W, c.H = H;
  c.still = app->reduce_motion != 0;
  c.tiny = app->settings.theme == 1;
  c.time = mono_now();
  c.focus = app->drawer_focus != 0;
  static double last = 0;
  // Capped at 0.1 s so that a pause doesn't make the animations jump; the first frame assumes a
  // sixtieth of a second.
  const float dt = last > 0 ? (float)std::min(0.1, c.time - last) : 1.0f / 60.0f;
  last = c.time;
  if (pane) {
    c.pen = Pen{pd->draw, pd->glyphs, f.origin_x, f.origin_y};
  } else {
    hask_sdl_draw_begin(app->draw, 0, 0);
    // A partly shown drawer is clipped to its visible width, while its layout keeps the full one.
    const float cut[4] = {0, 0, (float)(f.visible_w > 0 ? std::min(f.visible_w, W) : W), (float)H};
    corva_draw_clip(app->draw, cut);
    c.pen = Pen{app->draw, app->glyphs, 0, 0};
  }
  const Roles& r = roles();

  // 1. Take list and outlines.
  browser_sync_takes(app);
  if (d.tab == 0) thumb_request(app);

  // 2. Pointer.
  f.has_pointer = 0;
  if (pane) {
    float x = 0, y = 0;
    if (browser_pane_pointer(app, &x, &y)) f.has_pointer = 1, f.px = x, f.py = y;
  } else if (app->window.native_window) {
    float x = -1, y = -1;
    if (corva_window_pointer(&app->window, &x, &y) && x >= 0 && x < W && y >= 0 && y < H) f.has_pointer = 1, f.px = x, f.py = y;
  }
  // Moves a share of the remaining way per frame: at a sixtieth of a second, 14 / 60 or about 23
  // percent. The cap at 1 prevents overshoot on slow frames.
  const float ease = std::min(1.0f, 14.0f * dt);
  // The footer sets this rectangle later in the frame, so the hover test works with the one from
  // the frame before.
  const bool over_continue = d.continue_rect.w > 0 && pointer_in((float)d.continue_rect.x, (float)d.continue_rect.y,
                                                                 (float)d.continue_rect.w, (float)d.continue_rect.h);
  d.continue_hover += ((over_continue ? 1.0f : 0.0f) - d.continue_hover) * ease;

  // 3. Ground.
  c.pen.rect(0, 0, (float)W, (float)H, r.bg);

  // 4. Stack strip height.
  float target = 0;
  {
    HaskStackPart parts[16];
    double at = 0;
    // The files tab gets -1 and so a target of 0, which closes the strip.
    const int n = d.tab == 0 ? drawer_stack_parts(app, parts, 16, &at) : -1;
    const char* lanes[kLayerNodes];
    int lane_of[16];
    const int nodes = n > 0 ? stack_lane_paths(parts, n, lanes, lane_of) : 0;
    // A stack of one node needs no strip. Two nodes ask for 2 * 22 + 20 = 64 points.
    if (nodes >= 2) target = (float)(nodes * 22 + 20);
  }
  if (c.still)
    d.stack_strip_h = target;
  else
    d.stack_strip_h += (target - d.stack_strip_h) * std::min(1.0f, 12.0f * dt);
  // Easing alone would creep towards the target, so the last half point is snapped.
  if (std::fabs(d.stack_strip_h - target) < 0.5f) d.stack_strip_h = target;
  const int strip = (int)d.stack_strip_h;

  // 5. An opened session that went or is not the selected one closes.
  if (d.opened >= 0 && (!drawer_session_valid(app, d.opened) || d.opened != d.selected)) {
    d.opened = -1;
    d.take_focus = 0;
  }

  // 6. Visible rows and the bus row's place.
  const int T = f.in_pane ? kBrowserTopPane : kBrowserTopDocked;
  const int list_top = T + kBrowserListGap;
  const int rows_visible = browser_visible_rows(H, T, strip);
  // Presses turn y into a row with these two values, so they must come from the same layout as the
  // rows.
  f.list_top = list_top;
  f.list_bottom = list_top + rows_visible * kBrowserPitch;
  d.bus_row_y = f.list_bottom;

  // 7, 8. Header and tabs.
  if (!f.in_pane) docked_header(c);
  tabs(c, T);

  if (d.tab == 1) {
    // 9. The files tab.
    if (d.klib && corva_library_working(d.klib, nullptr, 0, nullptr)) {
      c.pen.pix("LOADING", 0, 150, (float)(T + 2), r.dim);
      const float bw = (float)(W - 246);
      if (bw > 60) {
        c.pen.rect(150, (float)(T + 12), bw, 5, alpha(r.bar, 0.8f));
        // The phase runs from 0 to 1 and repeats. The block is 0.3 of the track wide and travels
        // 0.7 of it, so it stays inside. With reduced motion it stands still.
        const double ph = c.still ? 0.35 : c.time * 0.9 - std::floor(c.time * 0.9);
        c.pen.rect(150 + (float)ph * bw * 0.7f, (float)(T + 12), bw * 0.3f, 5, r.hi);
      }
    }
    // This tab has no continue button, and its old rectangle would still take presses.
    set_rect(d.continue_rect, 0, 0, 0, 0);
  } else {
    // 10. Tree, scroll.
    set_rect(d.name_rect, 0, 0, 0, 0);
    // The tree goes first: scrolling and rows both read the positions and depths it works out.
    lib_tree(app);
    scroll_into_view(d, app, rows_visible);

    // 11, 12. Session rows.
    const int total = app->library.count + open_takes(app);
    for (int v = 0; v < rows_visible && v + d.scroll < total; v++) {
      int take = -1;
      // Rows that aren't sessions give a negative index and are filled in later by
      // draw_opened_rows.
      const int s = screen_at(app, v, &take);
      if (s >= 0) draw_session_row(c, s, (float)(list_top + kBrowserPitch * v));
    }
    if (app->library.count == 0) c.pen.text("No hasks yet", 400, 18, 1, (float)W / 2, (float)(list_top + 14), r.dim);
  }

  // 13. Tags store and the bus row.
  corva_shared_poll();
  bus_row(c, d.bus_row_y);
  // 14. Status line.
  status_line(c, d.bus_row_y);

  if (d.tab == 0) {
    // 15. Map worker, layer counts and words.
    map_request(app);
    // Goes before the opened rows, which read the layer counts and words it caches.
    refresh_take_extras(app);
    // 16. Opened session's rows.
    draw_opened_rows(c, list_top, rows_visible);
  }

  // 17. The stack strip's rectangles (its lanes are drawn by the layer mix's owner when it plays).
  f.stack_lane[2] = 0;
  if (d.tab == 0 && strip >= 1) {
    const int y = H - kBrowserReserved - strip;
    set_rect(d.stack_strip_rect, 6, y, W - 14, strip);
    // Matches the lanes' place inside the strip, so a press on them maps straight to a fraction of
    // the stack.
    set_rect(d.stack_seek_rect, 68, y + 16, W - 14 - 62 - 4, strip - 20);
    f.stack_lane[0] = 68, f.stack_lane[1] = y + 16, f.stack_lane[2] = W - 80, f.stack_lane[3] = strip - 20;
    const bool over = pointer_in(68, (float)(y + 16), (float)(W - 80), (float)(H - 300 - (y + 16)));
    c.pen.rect(6, (float)y, (float)(W - 14), (float)strip, over ? mix(r.bar, r.bg, 0.3f) : Col{{r.bar[0], r.bar[1], r.bar[2], r.bar[3]}});
    c.pen.pix("STACK", 0, 10, (float)(y + 4), r.dim);
    stack_lanes(c, y, strip);
  } else {
    // With the strip gone its rectangles are emptied, or presses on the rows now drawn there would
    // still seek.
    set_rect(d.stack_strip_rect, 0, 0, 0, 0);
    set_rect(d.stack_seek_rect, 0, 0, 0, 0);
  }

  // 18, 19. Player area and footer.
  player_area(c, list_top);
  footer(c);

  // 20. Focus lines.
  if (!f.in_pane)
    c.pen.rect((float)(W - 2), 0, 2, (float)H, c.focus ? r.hi : r.bar);
  else if (c.focus)
    c.pen.rect(0, (float)(H - 2), (float)W, 2, r.hi);

  // Drawn after everything else, so a question lies on top of the drawer.
  drawer_ask_draw(app, c.pen.d, c.pen.ox, c.pen.oy, (float)W, (float)H);
  // Only the docked drawing was begun here. A pane's renderer was handed in already running, so it
  // is left open.
  if (!pane) {
    corva_draw_clip(app->draw, nullptr);
    corva_draw_end(app->draw);
  }
}
