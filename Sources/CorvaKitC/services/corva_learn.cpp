// corva_learn: training progress lists, their text form, version comparison and the release-notes
// decision (see corva_learn.h). Main thread. Owns nothing: every function works on the caller's
// CorvaTraining record and the application's constant tracks and releases.
#include "corva_learn.h"

#include "corva_text.h"

#include <cstring>

namespace {

using IdList = char[kCorvaLearnListSlots][kCorvaLearnIdBytes];

constexpr size_t kIdMax = kCorvaLearnIdBytes - 1;

// The length of an id's stored form: at most 31 bytes, never ending inside a character.
size_t stored_length(const char* id) { return corva_text_fit(id, strlen(id), kIdMax); }

// The id comes as a pointer and a length, so parse_list can pass a piece of its text that has no
// NUL of its own. Comparing lengths first keeps "ab" from matching "abc".
int index_of(const IdList& list, int count, const char* id, size_t n) {
  for (int i = 0; i < count; ++i)
    if (strlen(list[i]) == n && memcmp(list[i], id, n) == 0) return i;
  return -1;
}

bool has(const IdList& list, int count, const char* id) {
  return id && index_of(list, count, id, stored_length(id)) >= 0;
}

// Checks nothing itself: the caller makes sure that *count is below kCorvaLearnListSlots, that n
// is at most kIdMax and that the id is not in the list yet. The NUL is written separately because
// the source may run on past n.
void append(IdList& list, int32_t* count, const char* id, size_t n) {
  memcpy(list[*count], id, n);
  list[*count][n] = '\0';
  ++*count;
}

void remove_at(IdList& list, int32_t* count, int i) {
  // With 5 ids and i = 1, the 3 slots behind it move down by one, which keeps the insertion order;
  // for the last id nothing moves.
  memmove(list[i], list[i + 1], (size_t)(*count - i - 1) * kCorvaLearnIdBytes);
  --*count;
}

void parse_list(IdList& list, int32_t* count, const char* text) {
  *count = 0;
  if (!text) return;
  const char* p = text;
  // Only commas separate ids, so " a b ,,c" gives "a b" and "c". Each pass stops at a comma or at
  // the end of the text, and the next one skips that comma, so a skipped id cannot stall the loop.
  while (*p && *count < kCorvaLearnListSlots) {
    while (*p == ' ' || *p == ',') ++p;
    const char* start = p;
    while (*p && *p != ',') ++p;
    const char* end = p;
    while (end > start && end[-1] == ' ') --end;
    const size_t n = (size_t)(end - start);
    // An overlong id is dropped whole here, while the lookups and corva_training_complete cut it
    // to its stored form first.
    if (n == 0 || n > kIdMax || index_of(list, *count, start, n) >= 0) continue;
    append(list, count, start, n);
  }
}

void write_list(const IdList& list, int count, char* out, int size) {
  if (!out || size < 1) return;
  CorvaTextOut o;
  corva_text_out_init(&o, out, (size_t)size);
  for (int i = 0; i < count; ++i) {
    const size_t n = strlen(list[i]);
    // Whole ids only: a cut id would read back as another step.
    if (o.length + (i > 0 ? 1 : 0) + n >= o.capacity) break;
    if (i > 0) corva_text_put(&o, ",", 1);
    corva_text_put(&o, list[i], n);
  }
}

bool step_usable(const CorvaLearnStep& s) { return s.id != nullptr; }

// Calls visit(step, 1-based place) for every step of every track in order, until it answers true;
// that step, or null.
template <typename Visit>
const CorvaLearnStep* walk(const CorvaTraining* t, Visit visit) {
  int place = 0;
  for (int k = 0; k < t->track_count; ++k) {
    const CorvaLearnTrack& track = t->tracks[k];
    if (!track.steps) continue;
    for (int i = 0; i < track.step_count; ++i) {
      // Counted before the check, so a step with a null id is never visited but still takes up a
      // place number.
      ++place;
      if (step_usable(track.steps[i]) && visit(track.steps[i], place)) return &track.steps[i];
    }
  }
  return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void corva_training_load(CorvaTraining* t, const CorvaLearnTrack* tracks, int track_count, const char* done,
                         const char* unseen) {
  if (!t) return;
  memset(t, 0, sizeof *t);
  if (tracks && track_count > 0) {
    // Only the pointer is kept, so the tracks must stay alive for as long as the record uses them.
    t->tracks = tracks;
    t->track_count = track_count;
  }
  // The ids are not checked against the tracks: one that no track holds stays in its list and is
  // written back by corva_training_store.
  parse_list(t->done, &t->done_count, done);
  parse_list(t->unseen, &t->unseen_count, unseen);
}

void corva_training_store(const CorvaTraining* t, char* done, int done_size, char* unseen, int unseen_size) {
  if (!t) return;
  write_list(t->done, t->done_count, done, done_size);
  write_list(t->unseen, t->unseen_count, unseen, unseen_size);
}

const CorvaLearnStep* corva_training_find(const CorvaTraining* t, const char* id) {
  if (!t || !id) return nullptr;
  const size_t n = stored_length(id);
  return walk(t, [&](const CorvaLearnStep& s, int) { return stored_length(s.id) == n && memcmp(s.id, id, n) == 0; });
}

bool corva_training_is_done(const CorvaTraining* t, const char* id) { return t && has(t->done, t->done_count, id); }

bool corva_training_is_unseen(const CorvaTraining* t, const char* id) {
  return t && has(t->unseen, t->unseen_count, id);
}

bool corva_training_complete(CorvaTraining* t, const char* id) {
  // The find also turns away a null record or id, so the lines below need no check for them. The
  // test for done keeps the list free of duplicates.
  if (!corva_training_find(t, id) || corva_training_is_done(t, id)) return false;
  if (t->done_count >= kCorvaLearnListSlots) return false;
  const size_t n = stored_length(id);
  append(t->done, &t->done_count, id, n);
  // The id may already be unseen without being done, since the two lists are loaded from separate
  // texts. When this list is full the step still counts as done.
  if (t->unseen_count < kCorvaLearnListSlots && !has(t->unseen, t->unseen_count, id))
    append(t->unseen, &t->unseen_count, id, n);
  memcpy(t->last_done, id, n);
  t->last_done[n] = '\0';
  // Counts from the last load or reset, because corva_training_store writes only the two lists.
  ++t->completions;
  return true;
}

int corva_training_counts(const CorvaTraining* t, int* total) {
  if (total) *total = 0;
  if (!t) return 0;
  int done = 0;
  int all = 0;
  // The visitor answers false each time so that the walk runs to the end. It counts steps, not
  // list entries: a done id that no track holds adds nothing, and two steps sharing an id count
  // twice.
  walk(t, [&](const CorvaLearnStep& s, int) {
    ++all;
    if (corva_training_is_done(t, s.id)) ++done;
    return false;
  });
  if (total) *total = all;
  return done;
}

const CorvaLearnStep* corva_training_next(const CorvaTraining* t, int* number) {
  if (number) *number = 0;
  if (!t) return nullptr;
  return walk(t, [&](const CorvaLearnStep& s, int place) {
    if (corva_training_is_done(t, s.id)) return false;
    if (number) *number = place;
    return true;
  });
}

void corva_training_mark_seen(CorvaTraining* t, const char* id) {
  if (!t || !id) return;
  const int i = index_of(t->unseen, t->unseen_count, id, stored_length(id));
  if (i >= 0) remove_at(t->unseen, &t->unseen_count, i);
}

bool corva_training_see_one(CorvaTraining* t) {
  if (!t) return false;
  // Goes by track order, not by the order in which steps were completed. An unseen id that no
  // track holds is not reached, so calling until false can leave such ids in the list.
  const CorvaLearnStep* s = walk(t, [&](const CorvaLearnStep& step, int) { return corva_training_is_unseen(t, step.id); });
  if (!s) return false;
  corva_training_mark_seen(t, s->id);
  return true;
}

void corva_training_reset(CorvaTraining* t) {
  if (!t) return;
  // Zero counts are enough to empty the lists, as their readers stop at the count; the old bytes
  // stay in the slots.
  t->done_count = 0;
  t->unseen_count = 0;
  t->last_done[0] = '\0';
  t->completions = 0;
}

int corva_version_cmp(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  // The loop runs until both texts end, so a missing part reads as 0: for "1.4" and "1.4.0" the
  // third pass finds no digits on either side once the zero is skipped.
  while (*a || *b) {
    while (*a == '.') ++a;
    while (*b == '.') ++b;
    while (*a == '0') ++a;
    while (*b == '0') ++b;
    const char* run_a = a;
    const char* run_b = b;
    while (is_digit(*a)) ++a;
    while (is_digit(*b)) ++b;
    // The digits are compared as text and never converted, so a long number cannot overflow. For
    // 1.10 and 1.9 the second runs have lengths 2 and 1, which settles it.
    const size_t n_a = (size_t)(a - run_a);
    const size_t n_b = (size_t)(b - run_b);
    // Without leading zeros, the longer run of digits is the greater number.
    if (n_a != n_b) return n_a < n_b ? -1 : 1;
    const int c = memcmp(run_a, run_b, n_a);
    if (c != 0) return c < 0 ? -1 : 1;
    while (*a && *a != '.') ++a;
    while (*b && *b != '.') ++b;
  }
  return 0;
}

int corva_release_latest(const CorvaLearnRelease* releases, int count, const char* running) {
  if (!releases) return -1;
  int best = -1;
  for (int i = 0; i < count; ++i) {
    if (corva_version_cmp(releases[i].version, running) > 0) continue;
    // The releases may come in any order: with 1.3, 1.5, 1.4 and 1.4 running, index 0 is taken
    // first, 1.5 is passed over and index 2 wins.
    if (best < 0 || corva_version_cmp(releases[i].version, releases[best].version) > 0) best = i;
  }
  return best;
}

int corva_release_decide(const CorvaLearnRelease* releases, int count, const char* seen, const char* running,
                         bool allowed, bool* record) {
  bool stamp = false;
  int show = -1;
  if (!seen || !seen[0]) {
    stamp = true;  // a first run has no notes to catch up on
  } else if (corva_version_cmp(seen, running) < 0) {
    // When notes are not allowed this ends in a stamp, just as if there were none. With 1.2 seen
    // and 1.4 running, a release 1.3 is shown, but one of 1.2 only leads to a stamp.
    const int latest = allowed ? corva_release_latest(releases, count, running) : -1;
    if (latest >= 0 && corva_version_cmp(releases[latest].version, seen) > 0) show = latest;
    else stamp = true;
  }
  if (record) *record = stamp;
  return show;
}
