// corva_guide: the kit's built-in guide — a centred panel over a dimmed window with two pages,
// TRAINING (the application's tracks, each step lit once done) and VERSION NOTES (one release at a
// time, browsable back), opened by itself once after an update with unseen notes, and on F1. Also
// the link helpers its notes page and the kit's text viewer use. Main thread only. A CorvaGuide owns
// its copy of the config record (not the texts and arrays it points at), its controls and target.
#pragma once

#include <cstdint>

#include "corva_draw.h"
#include "corva_learn.h"
#include "corva_preferences.h"
#include "corva_scroll.h"
#include "corva_ui.h"

struct CorvaEvent;
struct CorvaGlyphs;

// What the application hands the guide. The record is copied; the texts, tracks and releases it
// points at must outlive the guide.
struct CorvaGuideConfig {
  const char* key;           // prefix of the guide's preference keys; required
  const char* title;         // the panel's title; null draws "CORVA"
  const char* version;       // the running version; required
  const char* seen_version;  // used when the preferences hold none (at most 31 bytes are kept)
  const CorvaLearnTrack* tracks;
  int32_t track_count;
  const CorvaLearnRelease* releases;  // newest first
  int32_t release_count;
  // Progress through the application. When is_done is null the guide keeps progress itself, in
  // the kit preferences. Each may be null.
  bool (*is_done)(const char* step_id, void* user);
  bool (*is_unseen)(const char* step_id, void* user);  // a done step not yet shown lit
  void (*mark_seen)(const char* step_id, void* user);
  void (*reset)(void* user);  // clears all training progress
  void* user;
  bool no_persist;  // neither reads nor writes preferences, never opens by itself
};

enum : int32_t { kCorvaGuideTraining = 0, kCorvaGuideNotes = 1 };

constexpr int kCorvaGuideKeyBytes = kCorvaPrefKeyBytes;  // each formed preference key

// The guide. Rects are in points, as laid out by the last draw; events test against them.
struct CorvaGuide {
  CorvaGuideConfig config;
  CorvaTraining training;  // the guide's own progress, loaded from the preferences
  CorvaDraw* drawer;       // of the last draw
  CorvaGlyphs* glyphs;
  CorvaCtrls controls;
  CorvaTarget target;  // the panel while it dissolves
  bool open, notes_pending, reset_armed, save_failed, pointer_held;
  int32_t page;                              // kCorvaGuideTraining or kCorvaGuideNotes
  int32_t release;                           // index of the release shown, -1 none
  float scroll, content_height, max_scroll;  // points
  CorvaScrollbar scrollbar;
  // The caller's clock, seconds. frame_time is the time of the last draw.
  double open_time, close_time, frame_time, next_mark_time;
  char marked_step[kCorvaLearnIdBytes];  // the step last marked seen, to scroll to
  CorvaUiRect panel, content, tab_training, tab_notes, close_button, older, newer, reset_button, got_it;
  char key_version[kCorvaGuideKeyBytes];  // "<key>.version_seen"
  char key_done[kCorvaGuideKeyBytes];     // "<key>.training_done"
  char key_unseen[kCorvaGuideKeyBytes];   // "<key>.training_unseen"
  char seen_version[kCorvaLearnIdBytes];
};

// A new guide, read from the preferences and open on its notes when an update brought unseen
// ones; null when the config, its key or its version is missing, a formed key would not fit, or
// memory runs out.
CorvaGuide* corva_guide_create(const CorvaGuideConfig* config);
// Frees the target (the drawer's context must be current when one was made) and the record.
void corva_guide_destroy(CorvaGuide* guide);
// Opens on the notes page (page kCorvaGuideNotes) or the training page (anything else).
void corva_guide_open(CorvaGuide* guide, int page, double now);
// Closes it. With notes pending the running version is stamped as seen first; when that fails
// the guide stays open showing the failure, and a further close while it shows closes it anyway
// (the notes stay pending, so they come back at the next start).
void corva_guide_close(CorvaGuide* guide);
bool corva_guide_is_open(const CorvaGuide* guide);
// True when the guide took the event; `scale` is pixels per point (1 when not above 0).
bool corva_guide_event(CorvaGuide* guide, const CorvaEvent* ev, float scale, double now);
// Draws the guide when open or closing, in a pass of its own at origin 0. View and pointer in
// points; `frame_dt` (seconds) steps the controls.
void corva_guide_draw(CorvaGuide* guide, CorvaDraw* draw, CorvaGlyphs* glyphs, bool reduced_motion, float view_w,
                      float view_h, float scale, float pointer_x, float pointer_y, double now, float frame_dt);
// Marks a step done in the guide's own progress and saves it. False when refused: the config has
// is_done, the step is unknown or already done, or the list is full.
bool corva_guide_complete(CorvaGuide* guide, const char* step_id);
// After a GPU device change: tells the drawer and frees the target.
void corva_guide_device_reset(CorvaGuide* guide);

// --- links (corva_guide_links.cpp) ------------------------------------------------------------

// Puts the link on the clipboard as plain text; nothing for null.
void corva_guide_copy_link(const char* link);
// Opens the link with the desktop's handler (xdg-open, without a shell, not waited for) when its
// scheme is exactly "https" or "http". False when refused or the handler could not start.
bool corva_guide_open_link(const char* link);
// As corva_guide_open_link for the schemes "https", "http" and "mailto" in any case.
bool corva_text_open_url(const char* link);
// Whether a link would be opened: the scheme check above (any case when `any_case`) against a
// null-terminated list, and no control character or leading '-' anywhere a handler could misread.
bool corva__link_allowed(const char* link, const char* const* schemes, bool any_case);
