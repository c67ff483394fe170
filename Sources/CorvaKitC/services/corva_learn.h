// corva_learn: the records behind the guide's training and release-notes pages — tracks of steps,
// the guide's record of which steps are done and which of those the user has not yet seen lit,
// their text form for the preferences, dotted version comparison and which release's notes to show
// after an update. Main thread (the guide). Owns nothing beyond the caller's CorvaTraining record.
#pragma once

#include <cstdint>

constexpr int kCorvaLearnListSlots = 96;  // ids a done or unseen list holds at most
constexpr int kCorvaLearnIdBytes = 32;    // a stored id is at most 31 bytes

struct CorvaLearnStep {
  const char* id;  // compared exactly; stored with at most 31 bytes
  const char* title;
  const char* description;
  void* progress_data;  // the application's; the kit never reads these two
  float progress;
};

struct CorvaLearnTrack {
  const char* id;
  const char* title;
  const CorvaLearnStep* steps;
  int32_t step_count;
};

struct CorvaLearnRelease {
  const char* version;  // dotted, as corva_version_cmp reads it
  const char* date;
  const char* headline;
  const char* const* items;
  int32_t item_count;
  const char* link;  // null for none
};

// The guide's own progress. Both lists keep their order of insertion and hold no duplicates.
struct CorvaTraining {
  char done[kCorvaLearnListSlots][kCorvaLearnIdBytes];
  int32_t done_count;
  char unseen[kCorvaLearnListSlots][kCorvaLearnIdBytes];
  int32_t unseen_count;
  char last_done[kCorvaLearnIdBytes];
  int32_t completions;
  const CorvaLearnTrack* tracks;
  int32_t track_count;
};

// Clears the record, keeps the tracks (none for null tracks or a count of 0 or less) and reads both
// lists from their text form: ids joined by "," ("a,b,c"). Blanks and commas before an id and blanks
// after it are dropped; empty ids, ids over 31 bytes and repeats are skipped; at most 96 are kept.
void corva_training_load(CorvaTraining* t, const CorvaLearnTrack* tracks, int track_count, const char* done,
                         const char* unseen);
// Writes both lists in their text form; a list whose next id would not fit ends after its last
// whole id. A null buffer or a size below 1 is left alone.
void corva_training_store(const CorvaTraining* t, char* done, int done_size, char* unseen, int unseen_size);

// An id is looked up in its stored form (its first 31 bytes), so a longer id is one step, not a new
// one at every completion.
const CorvaLearnStep* corva_training_find(const CorvaTraining* t, const char* id);  // first in track order
bool corva_training_is_done(const CorvaTraining* t, const char* id);
bool corva_training_is_unseen(const CorvaTraining* t, const char* id);
// Records a step of the tracks that is not yet done: appended to the done list (refused when it is
// full) and, while it has room, to the unseen list; it becomes the last done. True when recorded.
bool corva_training_complete(CorvaTraining* t, const char* id);
// The number of steps whose id is done; `total` (may be null) = every step of every track.
int corva_training_counts(const CorvaTraining* t, int* total);
// The first step, track by track, that is not done, and its 1-based place among all steps in
// `number` (may be null; 0 when none). Null when every step is done.
const CorvaLearnStep* corva_training_next(const CorvaTraining* t, int* number);
void corva_training_mark_seen(CorvaTraining* t, const char* id);
// Takes the earliest step (track order) off the unseen list; true when one was taken off.
bool corva_training_see_one(CorvaTraining* t);
// Empties both lists, the last done id and the completion count; keeps the tracks.
void corva_training_reset(CorvaTraining* t);

// -1, 0 or 1. Number by number: 1.10 is newer than 1.9; 1.4, 1.4.0 and 01.4 are equal; anything
// after a number up to the next dot is ignored (1.4.0-b equals 1.4.0). Null reads as empty.
int corva_version_cmp(const char* a, const char* b);
// The index of the newest release not newer than `running` (the first of equal ones), or -1.
int corva_release_latest(const CorvaLearnRelease* releases, int count, const char* running);
// The index of the release whose notes to show at start, or -1. `record` (may be null) says whether
// the running version should be stamped as seen now: on a first run (no seen version), and when
// there is nothing newer than the seen version to show; not when the seen version is already as
// new as the running one, and not when notes are shown (they are stamped when closed).
int corva_release_decide(const CorvaLearnRelease* releases, int count, const char* seen, const char* running,
                         bool allowed, bool* record);
