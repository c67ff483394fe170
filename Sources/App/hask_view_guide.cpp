// hask_view_guide: the HASK pane — tabs, the help paragraphs wrapped and scrolled under a clip, the
// mark that more text follows, tab presses, the wheel and the pane's keys. Main thread only; owns
// the pane's view record and one wrapped copy of each help paragraph (rebuilt when the wrap width
// or the text renderer changes).
#include "hask_view_guide.h"

#include <cctype>
#include <cstring>

#include "corva_draw.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_thread.h"
#include "hask_main.h"
#include "hask_sdl.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Text
// [SECTION] Drawing
// [SECTION] Pointer and keys

namespace {

HaskGuideView g_view;

constexpr const char* kTabLabels[kGuideTabCount] = {"HOW IT WORKS", "TRAINING", "WHAT'S NEW"};

constexpr int kGuidePaneIndex = 1;  // the HASK pane's place in the record's four panes
constexpr float kTabTop = 0;
constexpr float kClipTop = 38;       // the text area starts below the tabs
constexpr float kClipBottomGap = 4;  // and ends this far above the content's bottom
constexpr float kFirstY = 46;
constexpr float kTextX = 16;
constexpr float kWrapInset = 42;     // wrap width = content width - this
constexpr float kTitleGap = 22;      // from a title down to its paragraph
constexpr float kLineH = 21;
constexpr float kParaGap = 40;

constexpr float kGround[4] = {12 / 255.0f, 12 / 255.0f, 13 / 255.0f, 1};       // #0c0c0d
constexpr float kTabFill[4] = {24 / 255.0f, 24 / 255.0f, 26 / 255.0f, 1};      // #18181a
constexpr float kLit[4] = {190 / 255.0f, 193 / 255.0f, 198 / 255.0f, 1};       // #bec1c6
constexpr float kDim[4] = {122 / 255.0f, 124 / 255.0f, 128 / 255.0f, 1};       // #7a7c80
constexpr float kBody[4] = {242 / 255.0f, 242 / 255.0f, 242 / 255.0f, 1};      // #f2f2f2

// ---------------------------------------------------------------------------------------------
// [SECTION] Text
// ---------------------------------------------------------------------------------------------
// Runs are drawn with the interface face of the text renderer when there is one, otherwise in the
// 5x7 pixel font, upper-cased, at scale 2 from size 15 up (6 points a character at scale 1).

constexpr int kUpBytes = 256;

void up_copy(char* dst, int cap, const char* src) {
  int n = 0;
  for (; src[n] && n < cap - 1; n++) dst[n] = (char)toupper((unsigned char)src[n]);
  dst[n] = 0;
}

float pix_scale(float size) { return size >= 15 ? 2.0f : 1.0f; }

float text_w(CorvaGlyphs* glyphs, CorvaDraw* draw, const char* text, int weight, float size) {
  if (glyphs && draw) {
    float w = 0;
    corva_glyph_measure(glyphs, draw, kCorvaGlyphUi, text, weight, &w, size, nullptr);
    return w;
  }
  return (float)strlen(text) * 6.0f * pix_scale(size);
}

void text(CorvaGlyphs* glyphs, CorvaDraw* draw, float x, float y, int weight, const float* color, const char* s,
          float size) {
  if (glyphs) {
    corva_glyph_draw(glyphs, draw, kCorvaGlyphUi, s, weight, 0, x, y, size, color);
    return;
  }
  char up[kUpBytes];
  up_copy(up, sizeof up, s);
  corva_pixtext(draw, up, 0, x, y + 3, pix_scale(size), color);
}

// One help paragraph wrapped for one width and one text renderer: at most 24 lines of at most 159
// characters, words of at most 79 characters (a longer run is cut and goes on as the next word).
constexpr int kWrapLines = 24;
constexpr int kWrapLineBytes = 160;
constexpr int kWordMax = 79;

struct Wrapped {
  const char* text;
  float width;
  const CorvaGlyphs* glyphs;  // the renderer the words were measured with (null: pixel font)
  int count;
  char lines[kWrapLines][kWrapLineBytes];
};

Wrapped g_wrapped[HASK_HELP_COUNT];

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void wrap(Wrapped* out, CorvaGlyphs* glyphs, CorvaDraw* draw, const char* s, float width) {
  out->text = s;
  out->width = width;
  out->glyphs = glyphs;
  out->count = 0;
  float space = text_w(glyphs, draw, "a a", 400, 15) - text_w(glyphs, draw, "aa", 400, 15);
  if (space < 2) space = 3.75f;
  char* line = nullptr;
  int len = 0;
  float run = 0;
  const char* p = s;
  while (*p) {
    while (*p && blank(*p)) p++;
    if (!*p) break;
    char word[kWordMax + 1];
    int n = 0;
    while (p[n] && !blank(p[n]) && n < kWordMax) word[n] = p[n], n++;
    word[n] = 0;
    p += n;
    const float ww = text_w(glyphs, draw, word, 400, 15);
    if (line && (run + space + ww > width || len + 1 + n > kWrapLineBytes - 2)) line = nullptr;
    if (!line) {
      if (out->count == kWrapLines) break;  // words past the last line are dropped
      line = out->lines[out->count++];
      memcpy(line, word, (size_t)n + 1);
      len = n;
      run = ww;
      continue;
    }
    line[len++] = ' ';
    memcpy(line + len, word, (size_t)n + 1);
    len += n;
    run += space + ww;
  }
}

// Draws the visible lines of paragraph `index` from (x, y); the line count, drawn or not.
int wrap_draw(HaskGuideView* v, CorvaGlyphs* glyphs, CorvaDraw* draw, int index, float x, float y, float width,
              float top, float bottom) {
  Wrapped* w = &g_wrapped[index];
  const char* s = HASK_HELP[index].body;
  if (w->text != s || w->width != width || w->glyphs != glyphs || w->count < 1) wrap(w, glyphs, draw, s, width);
  for (int i = 0; i < w->count; i++) {
    const float ly = y + kLineH * (float)i;
    if (ly > top - kLineH && ly < bottom) {
      text(glyphs, draw, x, ly, 400, kBody, w->lines[i], 15);
      v->lines_drawn++;
    }
  }
  return w->count;
}

}  // namespace

HaskGuideView* guide_view(void) { return &g_view; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

void guide_pane_draw(HaskAppState* app, CorvaDraw* draw, float x, float y, float w, float h) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskGuideView* v = &g_view;
  CorvaGlyphs* glyphs = app->glyphs;
  corva_fill_rect(draw, x, y, w, h, kGround);

  float tx = 14;
  for (int i = 0; i < kGuideTabCount; i++) {
    const float lw = text_w(glyphs, draw, kTabLabels[i], 700, 14);
    float* r = v->tabs[i];
    r[0] = tx - 8, r[1] = kTabTop, r[2] = lw + 16, r[3] = 34;
    const bool current = i == app->guide_page;
    if (current) corva_fill_rect(draw, x + tx - 8, y + kTabTop + 4, lw + 16, 26, kTabFill);
    text(glyphs, draw, x + tx, y + kTabTop + 8, 700, current ? kLit : kDim, kTabLabels[i], 14);
    tx += lw + 22;
  }

  if (app->guide_scroll > (float)v->max_scroll) app->guide_scroll = (float)v->max_scroll;
  if (app->guide_scroll < 0) app->guide_scroll = 0;
  const float scroll = app->guide_scroll;

  // The pane has clipped to its content; the text area narrows that and gives it back after.
  float outer[4];
  const bool had_clip = corva_draw_clip_get(draw, outer);
  const float top = kClipTop, bottom = h - kClipBottomGap;
  const float clip[4] = {x, y + top, w, bottom - top};
  corva_draw_clip(draw, clip);

  for (float& t : v->title_y) t = -1e9f;
  v->lines_drawn = 0;
  float ty = kFirstY - scroll;
  if (app->guide_page == 0) {
    const float wrap_w = w - kWrapInset;
    for (int i = 0; i < HASK_HELP_COUNT; i++) {
      if (ty + kTitleGap > top && ty < bottom) {
        text(glyphs, draw, x + kTextX, y + ty, 700, kLit, HASK_HELP[i].title, 13);
        v->title_y[i] = ty;
      }
      // Its lines are culled against the text area in the drawer's coordinates.
      const int lines =
          wrap_draw(v, glyphs, draw, i, x + kTextX, y + ty + kTitleGap, wrap_w, y + top, y + bottom);
      ty += (float)lines * kLineH + kParaGap;
    }
  }
  corva_draw_clip(draw, had_clip ? outer : nullptr);

  v->end_y = ty;
  const float most = app->guide_page == 0 ? ty + scroll - h + kClipBottomGap : 0;
  v->max_scroll = most > 0 ? (int32_t)most : 0;
  v->more_mark = app->guide_scroll < (float)v->max_scroll;
  if (v->more_mark) corva_fill_rect(draw, x + w / 2 - 12, y + h - 5 - 1, 24, 2, kLit);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pointer and keys
// ---------------------------------------------------------------------------------------------

namespace {

void scroll_by(HaskAppState* app, float d) {
  float s = app->guide_scroll + d;
  if (s > (float)g_view.max_scroll) s = (float)g_view.max_scroll;
  if (s < 0) s = 0;
  app->guide_scroll = s;
}

}  // namespace

bool guide_pane_pointer(HaskAppState* app, const CorvaEvent* ev, float cx, float cy) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (ev->type == CORVA_EV_DOWN && ev->button == 1) {
    for (int i = 0; i < kGuideTabCount; i++) {
      const float* r = g_view.tabs[i];
      if (i != app->guide_page && cx >= r[0] && cy >= r[1] && cx < r[0] + r[2] && cy < r[1] + r[3]) {
        guide_show(app, i);
        // The pane's host reads the flag back from the pane after its callback, so the pane is
        // closed here as well; otherwise it would stay open under the kit guide.
        CorvaPane* pane = &app->panes[kGuidePaneIndex];
        if (!app->guide_showing && corva_pane_is_open(pane)) {
          if (corva_pane_is_detached(pane)) corva_pane_dock(pane, pane->now);
          corva_pane_close(pane, pane->now);
        }
        break;
      }
    }
  } else if (ev->type == CORVA_EV_SCROLL) {
    // A wheel turned towards the user (dy below 0) moves the text up; a trackpad's precise
    // deltas are points already.
    scroll_by(app, ev->precise ? -ev->dy : -ev->dy * kGuideWheelStep);
  }
  return true;
}

bool guide_pane_key(HaskAppState* app, const SDL_Event& e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (e.type != SDL_KEYDOWN) return false;
  const int32_t sym = e.key.keysym.sym;
  const bool arrow = sym == SDLK_UP || sym == SDLK_DOWN || sym == SDLK_LEFT || sym == SDLK_RIGHT;
  const bool mods = (e.key.keysym.mod & (KMOD_LSHIFT | KMOD_RSHIFT | KMOD_LCTRL | KMOD_RCTRL | KMOD_LALT | KMOD_RALT)) != 0;
  if (sym == SDLK_F1 && !mods) {
    if (!e.key.repeat) guide_show(app, 0);
    return true;
  }
  if (!app->guide_showing) return false;
  const bool mine = arrow || sym == SDLK_PAGEUP || sym == SDLK_PAGEDOWN || sym == SDLK_RETURN || sym == SDLK_ESCAPE;
  if (!mine) return false;
  if (e.key.repeat && !arrow) return true;  // held keys repeat only the arrows
  const int page = app->guide_page >= 0 && app->guide_page < 3 ? app->guide_page : 0;
  switch (sym) {
    case SDLK_PAGEUP: scroll_by(app, -kGuidePageStep); break;
    case SDLK_PAGEDOWN: scroll_by(app, kGuidePageStep); break;
    case SDLK_UP: scroll_by(app, -kGuideLineStep); break;
    case SDLK_DOWN: scroll_by(app, kGuideLineStep); break;
    case SDLK_RIGHT:
    case SDLK_LEFT: {
      const bool right = sym == SDLK_RIGHT;
      // The version notes page steps through its releases first (Right toward the newest, the
      // first; Left toward the oldest) and turns the page only at either end.
      if (page == 2) {
        const int at = app->guide_item < 0 ? 0 : app->guide_item;
        if (right && at > 0) {
          app->guide_item = at - 1;
          break;
        }
        if (!right && at < HASK_RELEASE_COUNT - 1) {
          app->guide_item = at + 1;
          break;
        }
      }
      guide_show(app, right ? (page + 1) % 3 : (page + 2) % 3);
      break;
    }
    default: app->guide_showing = 0; break;  // Return, Escape
  }
  return true;
}
