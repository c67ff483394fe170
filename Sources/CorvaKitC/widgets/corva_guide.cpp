// corva_guide: the guide overlay — its state from the kit preferences, opening and closing (with
// the version stamp that keeps update notes from showing twice), paging through releases, input,
// the lighting of newly done steps one by one, and the panel drawn through a dissolve. Main thread
// only. Owns the guide record (config copy, own training progress, controls, render target).
#include "corva_guide.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "corva_anim.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants, texts and small helpers
// [SECTION] Progress: the application's callbacks when given, else the guide's own record
// [SECTION] Life: create, open, close, paging
// [SECTION] Events
// [SECTION] Wrapped text
// [SECTION] Pages
// [SECTION] Drawing

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants, texts and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr double kFirstMark = 0.5;      // the first newly done step lights this long after opening
constexpr double kMarkGap = 0.18;       // and each further one this long after the last
constexpr double kCloseStep = 0.02;     // seconds per level of the closing dissolve
constexpr double kCloseSeconds = 0.24;  // the closing dissolve's length
constexpr double kSlideSeconds = 0.36;  // the panel slides down into place
constexpr float kSlideDrop = 24.0f;
constexpr int kLevels = 12;          // a dissolve's whole level
constexpr float kVeilAlpha = 0.86f;  // the veil's alpha at the whole level
constexpr float kDitherCell = 2.0f;
constexpr float kMinView = 100.0f;    // a smaller view shows nothing
constexpr float kViewMargin = 24.0f;  // the panel is this much smaller than the view
constexpr float kPanelMaxW = 620.0f;
constexpr float kPanelMaxH = 700.0f;
constexpr float kLineStep = 50.0f;    // arrow keys and wheel notches, in points
constexpr float kMarkMargin = 60.0f;  // a marked card this near the bottom counts as out of view
constexpr float kMarkPlace = 0.4f;    // a marked card scrolled to lands this far down the view
constexpr int kListBytes = 3072;      // a saved done or unseen list
constexpr int kLineBytes = 1024;      // a wrapped line's buffer
constexpr size_t kWordMax = 900;      // a longer word is cut into pieces of this size
constexpr float kWrapSize = 14.0f;
constexpr float kWrapLine = 20.0f;
constexpr int kLeftButton = 1;

const char kCounted[] = "%d / %d discovered. No homework. No gold stars required.";
const char kNoSteps[] = "No training steps in this build yet. You are excused from class.";
const char kNoNotes[] = "No version notes in this build yet.";
const char kSaveFailed[] = "Could not save. Try again.";
const char kLinkKeys[] = "U: OPEN LINK   C: COPY LINK";
const char kResetLabel[] = "RESET ALL TRAINING";
const char kResetArmedLabel[] = "RESET? CLICK AGAIN / ENTER";

bool inside(const CorvaUiRect& r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

int release_count(const CorvaGuide* g) { return g->config.releases ? std::max(g->config.release_count, 0) : 0; }
int track_count(const CorvaGuide* g) { return g->config.tracks ? std::max(g->config.track_count, 0) : 0; }

const CorvaLearnRelease* shown_release(const CorvaGuide* g) {
  return g->release >= 0 && g->release < release_count(g) ? &g->config.releases[g->release] : nullptr;
}

const char* shown_link(const CorvaGuide* g) {
  const CorvaLearnRelease* r = g->page == kCorvaGuideNotes ? shown_release(g) : nullptr;
  return r && r->link && r->link[0] ? r->link : nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Progress: the application's callbacks when given, else the guide's own record
// ---------------------------------------------------------------------------------------------

// Writes both lists; a failed write shows until a later save of both succeeds.
void save_training(CorvaGuide* g) {
  if (g->config.no_persist) return;
  char done[kListBytes], unseen[kListBytes];
  corva_training_store(&g->training, done, sizeof done, unseen, sizeof unseen);
  const bool done_ok = corva_preferences_set(g->key_done, done);
  const bool unseen_ok = corva_preferences_set(g->key_unseen, unseen);
  g->save_failed = !(done_ok && unseen_ok);
}

bool step_done(const CorvaGuide* g, const char* id) {
  if (g->config.is_done) return g->config.is_done(id, g->config.user);
  return corva_training_is_done(&g->training, id);
}

bool step_unseen(const CorvaGuide* g, const char* id) {
  if (g->config.is_unseen) return g->config.is_unseen(id, g->config.user);
  if (g->config.is_done) return false;  // the application keeps progress but not what was seen
  return corva_training_is_unseen(&g->training, id);
}

void mark_seen(CorvaGuide* g, const char* id) {
  if (g->config.mark_seen) {
    g->config.mark_seen(id, g->config.user);
    return;
  }
  corva_training_mark_seen(&g->training, id);
  save_training(g);
}

void perform_reset(CorvaGuide* g) {
  if (g->config.reset) {
    g->config.reset(g->config.user);
  } else {
    corva_training_reset(&g->training);
    save_training(g);
  }
  g->reset_armed = false;
}

// Lights the first done step not yet shown lit, track by track.
void mark_next(CorvaGuide* g, double now) {
  for (int t = 0; t < track_count(g); ++t) {
    const CorvaLearnTrack& track = g->config.tracks[t];
    for (int s = 0; track.steps && s < track.step_count; ++s) {
      const char* id = track.steps[s].id;
      if (!id || !step_done(g, id) || !step_unseen(g, id)) continue;
      mark_seen(g, id);
      corva_text_cut(g->marked_step, sizeof g->marked_step, id);
      g->next_mark_time = now + kMarkGap;
      return;
    }
  }
  g->next_mark_time = now + kMarkGap;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Life: create, open, close, paging
// ---------------------------------------------------------------------------------------------

void close_panel(CorvaGuide* g, bool keep_pending) {
  // Closing a closed guide must not replay the closing dissolve.
  if (g->open) g->close_time = g->frame_time;
  g->open = false;
  g->reset_armed = false;
  if (!keep_pending) g->notes_pending = false;
}

// Moves through the release list (+1 older, -1 newer), never to one newer than the running version.
void page_release(CorvaGuide* g, int delta) {
  const int next = g->release + delta;
  if (next < 0 || next >= release_count(g)) return;
  if (corva_version_cmp(g->config.releases[next].version, g->config.version) > 0) return;
  g->release = next;
  g->scroll = 0;
  g->open_time = 0;  // the next draw plays the arrival again
}

}  // namespace

CorvaGuide* corva_guide_create(const CorvaGuideConfig* config) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!config || !config->key || !config->key[0] || !config->version || !config->version[0]) return nullptr;
  CorvaGuide* g = new (std::nothrow) CorvaGuide{};
  if (!g) return nullptr;
  g->config = *config;
  const char* key = config->key;
  // A key cut to fit would read and write another application's entries: refuse instead.
  if (!corva_text_printf(g->key_version, sizeof g->key_version, "%s.version_seen", key) ||
      !corva_text_printf(g->key_done, sizeof g->key_done, "%s.training_done", key) ||
      !corva_text_printf(g->key_unseen, sizeof g->key_unseen, "%s.training_unseen", key)) {
    delete g;
    return nullptr;
  }
  corva_text_cut(g->seen_version, sizeof g->seen_version, config->seen_version);
  const bool persist = !config->no_persist;
  if (persist) {
    char done[kCorvaPrefValueBytes], unseen[kCorvaPrefValueBytes];
    char seen[kCorvaLearnIdBytes];
    corva_preferences_get(g->key_version, g->seen_version, seen, sizeof seen);
    memcpy(g->seen_version, seen, sizeof seen);
    corva_preferences_get(g->key_done, "", done, sizeof done);
    corva_preferences_get(g->key_unseen, "", unseen, sizeof unseen);
    corva_training_load(&g->training, config->tracks, config->track_count, done, unseen);
  } else {
    corva_training_load(&g->training, config->tracks, config->track_count, "", "");
  }
  corva_ctrls_init(&g->controls);
  g->release = -1;
  bool record = false;
  const int show =
      corva_release_decide(config->releases, release_count(g), g->seen_version, config->version, persist, &record);
  if (record && persist) {
    if (corva_preferences_stamp_version(g->key_version, config->version))
      corva_text_cut(g->seen_version, sizeof g->seen_version, config->version);
    else
      g->save_failed = true;
  }
  if (show >= 0 && persist) {
    g->open = true;
    g->notes_pending = true;
    g->page = kCorvaGuideNotes;
    g->release = show;
    // open_time 0: the first draw starts the arrival.
  }
  return g;
}

void corva_guide_destroy(CorvaGuide* guide) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!guide) return;
  corva_target_free(&guide->target);
  delete guide;
}

void corva_guide_open(CorvaGuide* g, int page, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g) return;
  if (page != kCorvaGuideNotes && g->notes_pending) corva_guide_close(g);  // records the version
  g->page = page == kCorvaGuideNotes ? kCorvaGuideNotes : kCorvaGuideTraining;
  g->release = corva_release_latest(g->config.releases, release_count(g), g->config.version);
  g->scroll = 0;
  g->reset_armed = false;
  g->open = true;
  g->open_time = now;
  g->close_time = 0;
  g->next_mark_time = now + kFirstMark;
}

void corva_guide_close(CorvaGuide* g) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g) return;
  if (g->notes_pending && !g->config.no_persist) {
    if (corva_preferences_stamp_version(g->key_version, g->config.version)) {
      corva_text_cut(g->seen_version, sizeof g->seen_version, g->config.version);
      g->save_failed = false;  // what failed has been written now
    } else {
      // The first refusal keeps the panel up so the failure is seen; a further close while it
      // shows lets the user out (a read-only folder must not trap them behind the panel). The
      // notes stay pending: the next close retries, and the next start shows them again.
      const bool failure_shown = g->save_failed && g->open;
      g->save_failed = true;
      if (failure_shown) close_panel(g, true);
      return;
    }
  }
  close_panel(g, false);
}

bool corva_guide_is_open(const CorvaGuide* guide) { return guide && guide->open; }

bool corva_guide_complete(CorvaGuide* g, const char* step_id) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g || g->config.is_done) return false;  // the application keeps progress itself
  if (!corva_training_complete(&g->training, step_id)) return false;
  save_training(g);
  return true;
}

void corva_guide_device_reset(CorvaGuide* g) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g) return;
  if (g->drawer) corva_draw_device_reset(g->drawer);
  corva_target_free(&g->target);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------

namespace {

void key_down(CorvaGuide* g, const CorvaEvent* ev, double now) {
  const bool notes = g->page == kCorvaGuideNotes;
  switch (ev->key) {
    case CORVA_KEY_A + ('C' - 'A'):
      if (const char* link = shown_link(g)) corva_guide_copy_link(link);
      break;
    case CORVA_KEY_A + ('U' - 'A'):
      if (const char* link = shown_link(g)) corva_guide_open_link(link);
      break;
    case CORVA_KEY_UP: g->scroll -= kLineStep; break;
    case CORVA_KEY_DOWN: g->scroll += kLineStep; break;
    case CORVA_KEY_LEFT:
      if (notes) page_release(g, 1);
      break;
    case CORVA_KEY_RIGHT:
      if (notes) page_release(g, -1);
      break;
    case CORVA_KEY_RETURN:
      if (g->reset_armed)
        perform_reset(g);
      else if (notes)
        corva_guide_close(g);
      break;
    case CORVA_KEY_ESCAPE:
      if (g->reset_armed)
        g->reset_armed = false;
      else
        corva_guide_close(g);
      break;
    case CORVA_KEY_TAB: corva_guide_open(g, notes ? kCorvaGuideTraining : kCorvaGuideNotes, now); break;
    // A page is the visible part of the content.
    case CORVA_KEY_PAGE_UP: g->scroll -= g->content.h; break;
    case CORVA_KEY_PAGE_DOWN: g->scroll += g->content.h; break;
    case CORVA_KEY_HOME: g->scroll = 0; break;
    case CORVA_KEY_END: g->scroll = g->max_scroll; break;
    default: break;
  }
}

void left_press(CorvaGuide* g, float x, float y, double now) {
  float offset = g->scroll;
  if (corva_scrollbar_press(&g->scrollbar, &offset, x, y)) {
    g->scroll = offset;
    return;
  }
  if (!inside(g->panel, x, y) || inside(g->close_button, x, y)) {
    corva_guide_close(g);
  } else if (inside(g->tab_training, x, y)) {
    corva_guide_open(g, kCorvaGuideTraining, now);
  } else if (inside(g->tab_notes, x, y)) {
    corva_guide_open(g, kCorvaGuideNotes, now);
  } else if (g->page == kCorvaGuideTraining) {
    if (inside(g->reset_button, x, y)) {
      if (g->reset_armed)
        perform_reset(g);
      else
        g->reset_armed = true;
    }
  } else if (inside(g->older, x, y)) {
    page_release(g, 1);
  } else if (inside(g->newer, x, y)) {
    page_release(g, -1);
  } else if (inside(g->got_it, x, y)) {
    corva_guide_close(g);
  }
}

}  // namespace

bool corva_guide_event(CorvaGuide* g, const CorvaEvent* ev, float scale, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g || !ev) return false;
  if (!(scale > 0)) scale = 1;
  const float x = ev->x / scale, y = ev->y / scale;
  if (ev->type == CORVA_EV_DOWN && ev->button == kLeftButton) g->pointer_held = true;
  if (ev->type == CORVA_EV_UP || ev->type == CORVA_EV_BLUR) g->pointer_held = false;
  if (ev->type == CORVA_EV_KEY_DOWN && ev->key == CORVA_KEY_F1 && !ev->repeat) {
    if (g->open)
      corva_guide_close(g);
    else
      corva_guide_open(g, (ev->mods & CORVA_MOD_SHIFT) ? kCorvaGuideNotes : kCorvaGuideTraining, now);
    return true;
  }
  if (!g->open) return false;
  switch (ev->type) {
    case CORVA_EV_KEY_UP:
    case CORVA_EV_TEXT: return true;
    case CORVA_EV_KEY_DOWN: key_down(g, ev, now); return true;
    case CORVA_EV_MOVE: {
      float offset = g->scroll;
      if (corva_scrollbar_motion(&g->scrollbar, &offset, x, y)) g->scroll = offset;
      return true;
    }
    case CORVA_EV_UP:
      if (ev->button == kLeftButton) corva_scrollbar_release(&g->scrollbar);
      return true;
    case CORVA_EV_SCROLL: g->scroll -= ev->precise ? ev->dy : ev->dy * kLineStep; return true;
    case CORVA_EV_DOWN:
      if (ev->button == kLeftButton) left_press(g, x, y, now);
      return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Wrapped text
// ---------------------------------------------------------------------------------------------

namespace {

struct Painter {
  CorvaGuide* g;
  CorvaDraw* draw;
  CorvaGlyphs* glyphs;
  bool reduced;
  float pointer_x, pointer_y;
  float frame_dt;
  const CorvaTheme* theme;
  const float* slot(int i) const { return theme->c[i]; }
};

float line_width(const Painter& p, const char* text) {
  float w = 0;
  corva_glyph_measure(p.glyphs, p.draw, kCorvaGlyphUi, text, 400, &w, kWrapSize, nullptr);
  return w;
}

// Draws the text in lines that fit the width, breaking between words, at a new line and before
// the line buffer fills; returns the height used.
float wrapped(const Painter& p, const char* text, float x, float y, float width, const float* color) {
  if (!text) return 0;
  char line[kLineBytes];
  size_t length = 0;
  int lines = 0;
  auto flush = [&] {
    line[length] = '\0';
    if (length)
      corva_glyph_draw(p.glyphs, p.draw, kCorvaGlyphUi, line, 400, 0, x, y + lines * kWrapLine, kWrapSize, color);
    lines++;
    length = 0;
  };
  const char* s = text;
  while (*s) {
    if (*s == '\n') {
      flush();
      s++;
      continue;
    }
    if (*s == ' ') {
      s++;
      continue;
    }
    size_t n = strcspn(s, " \n");
    if (n > kWordMax) n = std::max<size_t>(corva_text_fit(s, n, kWordMax), 1);  // the rest is the next word
    if (length && length + 1 + n >= (size_t)kLineBytes - 1) flush();            // drawn early, nothing lost
    if (length) {
      char candidate[kLineBytes];
      memcpy(candidate, line, length);
      candidate[length] = ' ';
      memcpy(candidate + length + 1, s, n);
      candidate[length + 1 + n] = '\0';
      if (line_width(p, candidate) > width) {
        flush();
      } else {
        memcpy(line, candidate, length + 1 + n);
        length += 1 + n;
        s += n;
        continue;
      }
    }
    memcpy(line, s, n);
    length = n;
    s += n;
  }
  if (length) flush();
  return lines * kWrapLine;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pages
// ---------------------------------------------------------------------------------------------

void button(const Painter& p, const char* label, bool selected, const CorvaUiRect& r) {
  const bool hovered = inside(r, p.pointer_x, p.pointer_y);
  corva_button(p.draw, &p.g->controls, corva_ctrl_id(label, 0), label, selected, nullptr, r.x, r.y, r.w, r.h,
               p.frame_dt, hovered, hovered && p.g->pointer_held, false, p.reduced);
}

// The notes page from y; returns the content height.
float notes_page(const Painter& p, float x, float y0, float w) {
  const CorvaLearnRelease* r = shown_release(p.g);
  if (!r) return wrapped(p, kNoNotes, x, y0, w, p.slot(6));
  float y = y0;
  char heading[256];
  corva_text_printf(heading, sizeof heading, "%s   %s", r->version ? r->version : "", r->date ? r->date : "");
  corva_glyph_draw(p.glyphs, p.draw, kCorvaGlyphUi, heading, 700, 0, x, y, 14, p.slot(2));
  y += 30;
  y += wrapped(p, r->headline, x, y, w, p.slot(7)) + 20;
  for (int i = 0; r->items && i < r->item_count; ++i) {
    corva_fill_rect(p.draw, x + 2, y + 6, 7, 7, p.slot(2));
    y += wrapped(p, r->items[i], x + 22, y, w - 26, p.slot(7)) + 16;
  }
  return y - y0;
}

// The training page from y; returns the content height. The step last marked seen is scrolled
// into view when its card lies outside it; either way the mark is then spent, so the user can
// scroll away from it afterwards.
float training_page(const Painter& p, float x, float y0, float w, float view_h) {
  CorvaGuide* g = p.g;
  const CorvaTheme* th = p.theme;
  float card[4];
  for (int k = 0; k < 4; ++k) card[k] = (th->c[0][k] + th->c[1][k]) * 0.5f;
  int total = 0, done = 0;
  for (int t = 0; t < track_count(g); ++t) {
    const CorvaLearnTrack& track = g->config.tracks[t];
    for (int s = 0; track.steps && s < track.step_count; ++s) {
      total++;
      if (track.steps[s].id && step_done(g, track.steps[s].id)) done++;
    }
  }
  float y = y0;
  char counted[160];
  corva_text_printf(counted, sizeof counted, kCounted, done, total);
  y += wrapped(p, counted, x, y, w, p.slot(6)) + 16;
  if (total == 0) y += wrapped(p, kNoSteps, x, y, w, p.slot(7));
  for (int t = 0; t < track_count(g); ++t) {
    const CorvaLearnTrack& track = g->config.tracks[t];
    if (track.title) corva_glyph_draw(p.glyphs, p.draw, kCorvaGlyphUi, track.title, 700, 0, x, y, 16, p.slot(2));
    y += 30;
    for (int s = 0; track.steps && s < track.step_count; ++s) {
      const CorvaLearnStep& step = track.steps[s];
      const bool lit = step.id && step_done(g, step.id) && !step_unseen(g, step.id);
      corva_fill_rect(p.draw, x, y, w, 46, card);
      corva_fill_rect(p.draw, x + 12, y + 15, 9, 9, p.slot(lit ? 2 : 5));
      if (step.title)
        corva_glyph_draw(p.glyphs, p.draw, kCorvaGlyphUi, step.title, 700, 0, x + 34, y + 7, 15, p.slot(7));
      const float described = wrapped(p, step.description, x + 34, y + 29, w - 48, p.slot(6));
      char stored[kCorvaLearnIdBytes];  // the mark holds the id's stored form
      corva_text_cut(stored, sizeof stored, step.id);
      if (g->marked_step[0] && step.id && strcmp(stored, g->marked_step) == 0) {
        const float top = y - y0;  // in content units, as the scroll offset is
        if (top < g->scroll || top + kMarkMargin > g->scroll + view_h)
          g->scroll = std::max(0.0f, top - kMarkPlace * view_h);
        g->marked_step[0] = '\0';
      }
      y = std::max(y + 50, y + 29 + described + 10);
    }
    y += 16;
  }
  return y - y0;
}

// Title, tabs, the clipped page with its scroll bar, the bottom row and its message, in view
// points (the caller moved the origin when this goes into the dissolve target).
void panel(const Painter& p, float bottom) {
  CorvaGuide* g = p.g;
  const CorvaUiRect& pr = g->panel;
  corva_fill_rect(p.draw, pr.x, pr.y, pr.w, pr.h, p.slot(1));
  const char* title = g->config.title ? g->config.title : "CORVA";
  corva_glyph_draw(p.glyphs, p.draw, kCorvaGlyphPixel, title, 400, 0, pr.x + 16, pr.y + 14, 25, p.slot(2));
  corva_ctrls_frame(&g->controls);
  button(p, "X", false, g->close_button);
  button(p, "TRAINING", g->page == kCorvaGuideTraining, g->tab_training);
  button(p, "VERSION NOTES", g->page == kCorvaGuideNotes, g->tab_notes);

  const CorvaUiRect& c = g->content;
  g->scroll = std::clamp(g->scroll, 0.0f, g->max_scroll);
  if (!std::isfinite(g->scroll)) g->scroll = 0;
  float old_clip[4];
  const bool had_clip = corva_draw_clip_get(p.draw, old_clip);
  const float clip[4] = {c.x, c.y, c.w, c.h};
  corva_draw_clip(p.draw, clip);
  const float top = c.y - g->scroll;
  const float height =
      g->page == kCorvaGuideNotes ? notes_page(p, c.x, top, c.w) : training_page(p, c.x, top, c.w, c.h);
  g->content_height = height;
  g->max_scroll = std::max(0.0f, height - c.h);
  corva_draw_clip(p.draw, had_clip ? old_clip : nullptr);
  corva_scrollbar_layout(&g->scrollbar, pr.x + pr.w - 4, c.y, c.h, c.h, height, g->scroll);
  corva_scrollbar_draw(p.draw, &g->scrollbar, p.reduced, p.slot(5), p.frame_dt);

  if (g->page == kCorvaGuideNotes) {
    button(p, "OLDER", false, g->older);
    button(p, "NEWER", false, g->newer);
    button(p, "GOT IT", true, g->got_it);
  } else {
    button(p, g->reset_armed ? kResetArmedLabel : kResetLabel, false, g->reset_button);
  }
  // One line under the row: the failure outranks the link keys (both would share the place).
  if (g->save_failed)
    corva_glyph_draw(p.glyphs, p.draw, kCorvaGlyphUi, kSaveFailed, 400, 0, pr.x + 16, bottom - 16, 11, p.slot(9));
  else if (shown_link(g))
    corva_glyph_draw(p.glyphs, p.draw, kCorvaGlyphUi, kLinkKeys, 400, 0, pr.x + 16, bottom - 16, 10, p.slot(6));
}

// The panel's rects for a view at `now`.
void layout(CorvaGuide* g, float view_w, float view_h, float scale, bool reduced, double now) {
  const float pw = std::fmin(view_w - kViewMargin, kPanelMaxW);  // fmin: a NaN gives the maximum
  const float ph = std::fmin(view_h - kViewMargin, kPanelMaxH);
  double k = 0;
  if (!reduced) k = 1 - std::clamp((now - g->open_time) / kSlideSeconds, 0.0, 1.0);
  float left = (view_w - pw) / 2;
  float top = (view_h - ph) / 2 - kSlideDrop * (float)(k * k * k);
  // On whole pixels, so the panel drawn through the target and drawn directly look the same.
  left = std::floor(left * scale + 0.5f) / scale;
  top = std::floor(top * scale + 0.5f) / scale;
  const float right = left + pw, bottom = top + ph;
  const float tab_w = (pw - 38) / 2;
  const float row = bottom - 50;
  g->panel = {left, top, pw, ph};
  g->close_button = {right - 42, top + 12, 30, 28};
  g->tab_training = {left + 16, top + 58, tab_w, 32};
  g->tab_notes = {left + 22 + tab_w, top + 58, tab_w, 32};
  g->content = {left + 16, top + 104, pw - 32, std::max(ph - 170, 20.0f)};
  g->reset_button = {left + 16, row, pw - 32, 32};
  g->older = {left + 16, row, 80, 32};
  g->newer = {left + 102, row, 80, 32};
  g->got_it = {right - 112, row, 96, 32};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

void corva_guide_draw(CorvaGuide* g, CorvaDraw* draw, CorvaGlyphs* glyphs, bool reduced_motion, float view_w,
                      float view_h, float scale, float pointer_x, float pointer_y, double now, float frame_dt) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g || !(view_w >= kMinView && view_h >= kMinView)) return;
  if (!(scale > 0)) scale = 1;
  g->drawer = draw;
  g->glyphs = glyphs;
  g->frame_time = now;
  int level;
  if (g->open) {
    if (g->open_time == 0) {
      g->open_time = now;
      g->next_mark_time = now + kFirstMark;
    }
    level = reduced_motion ? kLevels : corva_dither_level(now - g->open_time);
    if (g->page == kCorvaGuideTraining && now >= g->next_mark_time) mark_next(g, now);
  } else {
    if (reduced_motion) return;
    const double since = now - g->close_time;
    if (!(since >= 0 && since < kCloseSeconds)) return;
    level = (int)(kLevels - since / kCloseStep);
  }
  if (level < 1) return;
  layout(g, view_w, view_h, scale, reduced_motion, now);

  const Painter p{g, draw, glyphs, reduced_motion, pointer_x, pointer_y, frame_dt, corva_theme()};
  corva_draw_begin(draw, 0, 0, scale);
  float veil[4];
  memcpy(veil, p.slot(0), sizeof veil);
  veil[3] = (float)level * kVeilAlpha / kLevels;
  corva_fill_rect(draw, 0, 0, view_w, view_h, veil);
  const CorvaUiRect pr = g->panel;
  bool in_target = false;
  if (level < kLevels && draw) {
    const int tw = (int)(pr.w * scale + 0.5f), th = (int)(pr.h * scale + 0.5f);
    if (corva_target_ensure(draw, &g->target, tw, th) == 0) {
      static const float clear[4] = {0, 0, 0, 0};
      if (corva_target_begin(draw, &g->target, clear) == 0) {
        in_target = true;
        corva_draw_origin(draw, -pr.x * scale, -pr.y * scale);
      } else {
        corva_target_end(draw);  // pops nothing: the ignored begin was counted
      }
    }
  }
  // Without a target the panel is drawn whole rather than not at all.
  panel(p, pr.y + pr.h);
  if (in_target) {
    corva_draw_origin(draw, 0, 0);
    corva_target_end(draw);
    corva_target_dither(draw, &g->target, level, kDitherCell);
    corva_target_blit(draw, &g->target, pr.x, pr.y);
  }
  corva_hover_zone(CORVA_HOVER_CLICK, pr.x, pr.y, pr.w, pr.h);
  corva_draw_end(draw);
}
