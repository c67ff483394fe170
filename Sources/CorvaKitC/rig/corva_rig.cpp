// corva_rig: the input rig's runtime. Binds to the device of the running stream, loads its rig
// through the store, paces saves of the edits, merges what other applications wrote with the local
// edits winning field by field, publishes the played scene's targets to the mixer, and turns the
// mixer's peaks into meters with fall and hold. Main thread only; the mixer it owns is handed to
// the audio thread.
#include "corva_rig.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_rig_internal.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// [SECTION] Events and log
// [SECTION] Meters
// [SECTION] Slots and pacing
// [SECTION] Loading and merging
// [SECTION] Store answers
// [SECTION] Shared with the edits: played targets and publishing
// [SECTION] Create and bind
// [SECTION] Poll
// [SECTION] Queries

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

namespace {

// Seconds from the Unix epoch (1970) to 1 January 2001 UTC, the zero point of all wall times in
// the rig.
constexpr double kUnixTo2001 = 978307200.0;
// Wait before another try after a read or a save failed, and also the pace of rereads while
// running on fresh defaults.
constexpr double kRetrySeconds = 2.0;
// A hair under 5 s, so a poll whose time difference comes out a rounding error short of 5 s still
// counts. The other limits ending in 999999 work the same way.
constexpr double kFreshAfterSeconds = 4.999999;
constexpr double kQuietSeconds = 0.149999;
constexpr double kFirstEditSeconds = 0.999999;
// Lets a poll that lands up to a microsecond before a retry time count as on time.
constexpr double kTimeSlack = 1e-6;
// Ramp in seconds for target changes that arrive while something is already playing, such as
// merges.
constexpr float kMergeRamp = 0.2f;
// Stands for silence: to_db never returns less, and to_pos turns it into position 0.
constexpr float kFloorDb = -200.0f;
constexpr float kCeilDb = 24.0f;
constexpr float kFallDbPerSecond = 24.0f;
// How long a peak marker stays put after its last peak before it drops to the falling level.
constexpr double kHoldSeconds = 1.5;
constexpr float kHotAboveDb = -40.0f;
constexpr float kHeardDb = -50.0f;
constexpr double kHotAfter = 1.499999;
constexpr double kColdAfter = 0.499999;
constexpr double kBusyAfter = 0.12;
constexpr int kLogBytes = 400;
constexpr int kFolderBytes = 520;
constexpr int kAnsiMaxBytes = 4096;

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Copies a fixed-size field that may lack its terminating zero as valid UTF-8 within the same size.
void copy_field(char* out, int capacity, const char* in) {
  // One byte more than the longest copy, so a field filled to its last byte still gets a
  // terminator. The input must be readable for the whole n bytes, because memcpy does not stop at
  // a zero.
  char tmp[kCorvaRigKeyBytes + 1];
  const int n = std::min(capacity, kCorvaRigKeyBytes);
  memcpy(tmp, in, (size_t)n);
  tmp[n] = '\0';
  corva_rig_utf8_copy(out, capacity, tmp);
}

// Wall clock in seconds since 2001, used when the host has given no usable wall time.
double system_wall() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec + (double)tv.tv_usec / 1e6 - kUnixTo2001;
}

// Clean means no edit waits to be posted and no posted save waits for its answer. Only then can a
// retired slot go without losing changes.
bool slot_clean(const CorvaRigSlot* slot) { return !slot->dirty.anything && slot->inflight_count == 0; }

// Zeroing the slot also forgets its tickets, so a late answer to one of its saves finds no slot in
// find_inflight and is ignored.
void slot_free(CorvaRigSlot* slot) {
  corva_rig_doc_free(slot->doc);
  memset(slot, 0, sizeof *slot);
}

// Tests ASCII blanks only, so bytes of multi-byte UTF-8 characters never match and trimming can't
// cut into one.
bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Events and log
// ---------------------------------------------------------------------------------------------

[[gnu::format(printf, 2, 3)]] void rlog(CorvaRig* rig, const char* fmt, ...) {
  // With no log callback nothing is formatted. Longer lines are cut to 399 bytes plus the
  // terminator.
  if (!rig->log) return;
  char line[kLogBytes];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  rig->log(rig->log_user, line);
}

void log_read_only(CorvaRig* rig) { rlog(rig, "rig: %s was made by a newer app - read only", rig->device.key); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Meters
// ---------------------------------------------------------------------------------------------

void meters_reset(CorvaRig* rig) {
  // Also drops the clip and bad marks, which otherwise stay until corva_rig_clear_clip.
  memset(&rig->meters, 0, sizeof rig->meters);
  for (int i = 0; i < kCorvaRigMaxChannels; i++) {
    rig->level[i] = rig->post_level[i] = rig->hold[i] = kFloorDb;
    rig->hold_at[i] = 0.0;
  }
  for (int b = 0; b < 2; b++) {
    rig->bus_level[b] = rig->bus_hold[b] = kFloorDb;
    rig->bus_hold_at[b] = 0.0;
  }
  // -1 means no input is shown. The two times use -1 for "not running", since 0 can be a real poll
  // time.
  rig->hot = -1;
  rig->hot_since = -1.0;
  rig->cold_since = -1.0;
}

float to_db(float x) {
  // Written as a negated test so NaN lands on the floor too, along with zero and negative peaks.
  // For valid input, 1.0 gives 0 dB and 0.1 gives -20 dB.
  if (!(x > 0.0f)) return kFloorDb;
  const float db = 20.0f * std::log10(x);
  return std::clamp(db, kFloorDb, kCeilDb);
}

float to_pos(float db) { return db <= kFloorDb ? 0.0f : corva_rig_db_to_pos(db); }

// The level follows a rise at once and falls by at most `fall` dB.
float follow(float level, float db, float fall) {
  // With a level of -10 dB and a fall of 2.4 dB, a new peak of -30 dB gives -12.4 dB, while a peak
  // of -5 dB gives -5 dB at once.
  const float fallen = level - fall;
  return db > fallen ? db : std::clamp(fallen, kFloorDb, kCeilDb);
}

void hold_peak(float* hold, double* hold_at, float level, float db, double now) {
  // An equal peak renews the hold time as well. Once the hold has run out, hold_at stays old, so
  // the marker rides on the falling level at each update until a peak reaches it again.
  if (db >= *hold) {
    *hold = db;
    *hold_at = now;
  } else if (now - *hold_at > kHoldSeconds) {
    *hold = level;
  }
}

void update_meters(CorvaRig* rig) {
  const double now = rig->now;
  // The first update has no earlier time to measure from, so nothing falls. A clock that steps
  // back also gives 0, and a long pause counts as 1 s at most, which limits one update to a fall
  // of 24 dB.
  double dt = rig->meters_have ? now - rig->meters_at : 0.0;
  if (!(dt > 0.0)) dt = 0.0;
  if (dt > 1.0) dt = 1.0;
  rig->meters_at = now;
  rig->meters_have = 1;
  const float fall = (float)dt * kFallDbPerSecond;
  const CorvaRigMixerMeters& s = rig->snapshot;
  CorvaRigMeters& m = rig->meters;
  // Unbound counts as zero inputs, so the loop below sets every channel to silence.
  const int count = rig->bound ? corva_rig_inputs(rig) : 0;
  m.count = count;
  m.peak = 0.0f;
  for (int i = 0; i < kCorvaRigMaxChannels; i++) {
    // Unused channels are held at the floor, so an input that appears later starts from silence
    // rather than from an old level.
    if (i >= count) {
      rig->level[i] = rig->post_level[i] = rig->hold[i] = kFloorDb;
      m.pos[i] = m.post_pos[i] = m.hold_pos[i] = 0.0f;
      continue;
    }
    const float raw = s.peak[i];
    // The overall peak is the highest raw linear value of this poll, without fall or hold.
    if (raw > m.peak) m.peak = raw;
    const float db = to_db(raw);
    rig->level[i] = follow(rig->level[i], db, fall);
    // Must come after follow, because an expired hold drops to the level just computed.
    hold_peak(&rig->hold[i], &rig->hold_at[i], rig->level[i], db, now);
    rig->post_level[i] = follow(rig->post_level[i], to_db(s.level[i]), fall);
    // Clip and bad marks are only ever set here. They stay on until corva_rig_clear_clip or a
    // meter reset takes them away.
    if (s.clip_mask & (uint64_t{1} << i)) m.clip[i] = 1;
    if (s.bad_mask & (uint64_t{1} << i)) m.bad[i] = 1;
    m.pos[i] = to_pos(rig->level[i]);
    m.post_pos[i] = to_pos(rig->post_level[i]);
    m.hold_pos[i] = to_pos(rig->hold[i]);
  }
  const float bus[2] = {s.bus_peak_l, s.bus_peak_r};
  for (int b = 0; b < 2; b++) {
    const float db = to_db(bus[b]);
    rig->bus_level[b] = follow(rig->bus_level[b], db, fall);
    hold_peak(&rig->bus_hold[b], &rig->bus_hold_at[b], rig->bus_level[b], db, now);
    m.bus_pos[b] = to_pos(rig->bus_level[b]);
    m.bus_hold_pos[b] = to_pos(rig->bus_hold[b]);
  }
  if (s.bus_clip) m.bus_clip = 1;
  m.waiting = s.waiting ? 1 : 0;
}

// A muted input that carries signal while nothing else is heard: the host shows it so the user
// notices they are talking into a muted input.
void watch_hot(CorvaRig* rig) {
  const CorvaRigDoc* doc = rig->current.doc;
  // Without a loaded document nobody knows which inputs are muted, so the watch starts over.
  if (!rig->bound || !doc || (rig->state != kCorvaRigEditable && rig->state != kCorvaRigReadOnly)) {
    rig->hot = -1;
    rig->hot_since = -1.0;
    rig->cold_since = -1.0;
    return;
  }
  const int n = corva_rig_inputs(rig);
  const CorvaRigScene* scene = &doc->scenes[clamp_int(rig->scene, 0, kCorvaRigScenes - 1)];
  int candidate = -1;
  float candidate_level = 0.0f;
  bool heard = false;
  for (int j = 0; j < n; j++) {
    // Mute and gain come from the strip that corva_rig_pair_head names for this input, while the
    // levels compared below are the input's own. An index outside the strips skips the input.
    const int s = corva_rig_pair_head(scene, j, n);
    if (s < 0 || s >= scene->strip_count) continue;
    const CorvaRigStrip* strip = &scene->strips[s];
    if (strip->muted) {
      // The loudest muted input above -40 dB wins. On a tie the lower index stays, since only a
      // higher level replaces it.
      if (rig->level[j] > kHotAboveDb && (candidate < 0 || rig->level[j] > candidate_level)) {
        candidate = j;
        candidate_level = rig->level[j];
      }
    } else if (strip->gain > 0.0f && rig->post_level[j] >= kHeardDb) {
      // One audible input is enough to call off the notice. It is judged by its post level, with a
      // lower limit (-50 dB) than the one for muted inputs.
      heard = true;
    }
  }
  const double now = rig->now;
  if (candidate < 0 || heard) {
    // Any break restarts the wait, so the signal must last the full 1.5 s without interruption
    // before an input is shown.
    rig->hot_since = -1.0;
    if (rig->hot >= 0) {
      // A shown input outlasts short gaps. If the signal stops at t = 12.0 it is hidden by the
      // first poll from about 12.5, and a return before that clears cold_since and keeps it on.
      if (rig->cold_since < 0.0) rig->cold_since = now;
      if (now - rig->cold_since >= kColdAfter) {
        rig->hot = -1;
        rig->cold_since = -1.0;
      }
    }
    return;
  }
  rig->cold_since = -1.0;
  // Once a notice is up it moves to a louder muted input at once, without a new wait.
  if (rig->hot >= 0) {
    rig->hot = candidate;
    return;
  }
  // A muted input that carries signal from t = 10.0 is shown by the first poll from about 11.5.
  if (rig->hot_since < 0.0) rig->hot_since = now;
  if (now - rig->hot_since >= kHotAfter) rig->hot = candidate;
}

void check_stream(CorvaRig* rig) {
  const CorvaRigMixerMeters& s = rig->snapshot;
  // With no inputs reported by the mixer there is no stream to compare, so this is not a mismatch.
  if (!rig->bound || s.inputs <= 0) {
    rig->mismatch = 0;
    return;
  }
  rig->mismatch = s.tag != rig->tag || s.inputs != rig->device.inputs;
  // One log line per bind: corva_rig_bind clears the flag, also when the same device reopens.
  if (rig->mismatch && !rig->mismatch_logged) {
    rig->mismatch_logged = 1;
    rlog(rig, "rig: the stream (tag %08x, %d in) doesn't match the rig bound for it (%s: tag %08x, %d in)", s.tag,
         s.inputs, rig->device.key, rig->tag, rig->device.inputs);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Slots and pacing
// ---------------------------------------------------------------------------------------------

void stamp_edit(CorvaRig* rig, CorvaRigSlot* slot) {
  // first_edit belongs to the oldest unsaved edit, so it is set only while the slot has none. This
  // must run before "anything" is set below, or the time would never be recorded.
  if (!slot->dirty.anything) slot->first_edit = rig->now;
  slot->last_edit = rig->now;
  slot->dirty.anything = 1;
}

// Posts the slot's edits to the store when they are due. "forced" skips the timing only: a
// read-only document, a state that can't be edited and a full in-flight list still stop the save.
void pace(CorvaRig* rig, CorvaRigSlot* slot, bool forced) {
  if (!slot->doc || !slot->dirty.anything || slot->doc->read_only) return;
  // The rig's state describes the current slot only. A retired slot keeps saving whatever the
  // state is now.
  if (slot == &rig->current && rig->state != kCorvaRigEditable) return;
  // Keeps the array below within its bounds. The edits stay dirty and go out on a later poll, once
  // an answer has freed an entry.
  if (slot->inflight_count >= kCorvaRigInflightMax) return;
  const double now = rig->now;
  if (!forced) {
    bool go;
    if (slot->retry) {
      // After a failure only the retry time counts, even for urgent edits, so further editing
      // can't make the rig hammer a failing store.
      go = now >= slot->retry_at - kTimeSlack;
    } else {
      // A single edit is saved about 0.15 s later. With an edit every 0.1 s the quiet time never
      // comes, so the save goes out about 1 s after the first one.
      go = slot->urgent || now - slot->last_edit >= kQuietSeconds || now - slot->first_edit >= kFirstEditSeconds;
    }
    if (!go) return;
  }
  const uint32_t ticket = corva_rig_store_save(rig->store, slot->doc, &slot->dirty);
  // Ticket 0 means the store did not take the save. The dirty marks are left alone, so nothing is
  // lost until the retry.
  if (ticket == 0) {
    slot->retry = 1;
    slot->retry_at = now + kRetrySeconds;
    return;
  }
  CorvaRigInflight* entry = &slot->inflight[slot->inflight_count++];
  entry->ticket = ticket;
  // The marks move from the slot to the in-flight entry until the answer comes. merge_in still
  // protects these fields, on_save_failed gives the marks back, and edits made meanwhile are
  // marked afresh for the next save.
  entry->dirty = slot->dirty;
  corva_rig_dirty_clear(&slot->dirty);
  slot->urgent = 0;
}

// The slot and index of an in-flight save, current slot first; null when neither has it.
CorvaRigSlot* find_inflight(CorvaRig* rig, uint32_t ticket, int* index) {
  CorvaRigSlot* slots[2] = {&rig->current, &rig->retired};
  for (CorvaRigSlot* slot : slots) {
    // A slot without a document is empty and is skipped.
    if (!slot->doc) continue;
    for (int i = 0; i < slot->inflight_count; i++) {
      if (slot->inflight[i].ticket == ticket) {
        *index = i;
        return slot;
      }
    }
  }
  return nullptr;
}

void remove_inflight(CorvaRigSlot* slot, int index) {
  if (index < 0 || index >= slot->inflight_count) return;
  // Closes the gap and keeps the remaining saves in the order they were posted.
  memmove(&slot->inflight[index], &slot->inflight[index + 1],
          sizeof slot->inflight[0] * (size_t)(slot->inflight_count - index - 1));
  slot->inflight_count--;
}

// Moves an editable document with unsaved edits aside so its saves can finish; frees it otherwise.
void retire(CorvaRig* rig) {
  CorvaRigSlot* cur = &rig->current;
  // Reads the rig's state, so callers must retire before they change it for the next device.
  if (cur->doc && rig->state == kCorvaRigEditable && !cur->doc->read_only && !slot_clean(cur)) {
    // There is room for one retired document only, so a third device in quick succession costs the
    // oldest one its unsaved changes.
    if (rig->retired.doc) {
      rlog(rig, "rig: dropped the unsaved changes of %s (another device came along first)", rig->retired.key);
      slot_free(&rig->retired);
    }
    // The struct copy hands over the document along with its marks and tickets. The current slot
    // is then zeroed rather than freed, or both would own the same document.
    rig->retired = *cur;
    rig->retired.retry = 0;
    memset(cur, 0, sizeof *cur);
    // Posts at once instead of waiting for the quiet time. What can't go out now is tried again by
    // corva_rig_poll.
    pace(rig, &rig->retired, true);
    return;
  }
  slot_free(cur);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Loading and merging
// ---------------------------------------------------------------------------------------------

void fresh_init(CorvaRig* rig, CorvaRigDoc* doc) {
  corva_rig_doc_init(doc, rig->device.key, rig->device.api, rig->device.name, corva_rig_inputs(rig),
                     rig->device.channel_names, corva_rig_apple_of(rig), rig->app);
}

// Asks the store to read the bound device's rig, passing a document along: the one in use while
// running on fresh defaults, otherwise newly made defaults. The answer comes back through drain
// under load_ticket.
void post_load(CorvaRig* rig) {
  uint32_t ticket = 0;
  if (rig->fresh && rig->current.doc) {
    ticket = corva_rig_store_load(rig->store, rig->device.key, rig->current.doc);
  } else if (CorvaRigDoc* doc = corva_rig_doc_new()) {
    fresh_init(rig, doc);
    ticket = corva_rig_store_load(rig->store, rig->device.key, doc);
    // The defaults are freed as soon as the call returns, so the store must not hold on to this
    // pointer.
    corva_rig_doc_free(doc);
  }
  rig->load_ticket = ticket;
  // No ticket, whether from lack of memory or a refusal by the store, is treated like a failed
  // read. tick_loading tries again from next_read on.
  if (ticket == 0) {
    rig->unreadable = 1;
    rig->next_read = rig->now + kRetrySeconds;
  }
}

// Marks the device block dirty when the bound device names what the document does not know yet.
void apply_device(CorvaRig* rig) {
  CorvaRigDoc* doc = rig->current.doc;
  if (!doc || doc->read_only) return;
  const int n = corva_rig_inputs(rig);
  const CorvaRigDevice& d = rig->device;
  bool changed = false;
  // The channel count only grows: a document with 8 channels stays at 8 when the device opens with
  // 2 inputs.
  if (doc->channels < n) {
    doc->channels = n;
    changed = true;
  }
  // An empty name from the device never overwrites one the document already has. The same goes for
  // the API and the channel names.
  if (d.name[0] && strcmp(doc->name, d.name) != 0) {
    corva_rig_utf8_copy(doc->name, sizeof doc->name, d.name);
    changed = true;
  }
  if (d.api[0] && strcmp(doc->api, d.api) != 0) {
    corva_rig_utf8_copy(doc->api, sizeof doc->api, d.api);
    changed = true;
  }
  for (int i = 0; i < n; i++) {
    if (d.channel_names[i][0] && strcmp(doc->channelNames[i], d.channel_names[i]) != 0) {
      corva_rig_utf8_copy(doc->channelNames[i], sizeof doc->channelNames[i], d.channel_names[i]);
      changed = true;
    }
  }
  // on_loaded must set the state before calling this, or the new names would not be marked for
  // saving.
  if (changed && rig->state == kCorvaRigEditable) {
    rig->current.dirty.device = 1;
    stamp_edit(rig, &rig->current);
  }
}

// Takes this application's scene choice from the document when it has one.
bool follow_own_entry(CorvaRig* rig) {
  // Returns false and leaves the scene alone when the document has no entry for this application,
  // so the caller picks the fallback.
  const CorvaRigAppScene* own = corva_rig_own_entry(rig, rig->current.doc);
  if (!own) return false;
  rig->scene = clamp_int(own->scene, 0, kCorvaRigScenes - 1);
  rig->scene_at = own->at;
  return true;
}

// Replaces the current document with a read-only one (ownership passes to the rig).
void become_read_only(CorvaRig* rig, CorvaRigDoc* doc) {
  // Callers set the message's document pointer to null afterwards, or drain would free the
  // document the rig now owns.
  CorvaRigSlot* cur = &rig->current;
  corva_rig_doc_free(cur->doc);
  cur->doc = doc;
  corva_rig_doc_ensure_strips(doc, corva_rig_inputs(rig));
  // Edits not yet posted are given up, as a read-only document is never saved. In-flight entries
  // stay so their answers can still be matched.
  corva_rig_dirty_clear(&cur->dirty);
  cur->retry = 0;
  // Must come before the publish below, which does nothing outside the editable and read-only
  // states.
  rig->state = kCorvaRigReadOnly;
  if (!follow_own_entry(rig)) {
    rig->scene = corva_rig_doc_scene_for(doc, rig->app);
    // -1 is older than any real time, so a later entry of this application always counts as newer.
    rig->scene_at = -1.0;
  }
  corva_rig_publish(rig, kMergeRamp);
  corva_rig_push_ev(rig, kCorvaRigEvReadOnly, 0, 0, 0, nullptr);
  log_read_only(rig);
}

// Keeps the name and time for corva_rig_status and queues the event for the host.
void note_change(CorvaRig* rig, const char* name) {
  corva_rig_utf8_copy(rig->changed_by, sizeof rig->changed_by, name);
  rig->changed_at = rig->now;
  corva_rig_push_ev(rig, kCorvaRigEvChanged, 0, 0, 0, name);
}

// All modes merge the same way. They differ only in whose name, if any, is reported for the change
// afterwards.
enum MergeMode { kMergeAfterFailedRead = 0, kMergeOutside = 1, kMergeOurSave = 2 };

// Merges an incoming document into the current one; whatever this application changed and has not
// seen land yet wins field by field.
void merge_in(CorvaRig* rig, const CorvaRigDoc* incoming, MergeMode mode, const char* writer) {
  CorvaRigSlot* cur = &rig->current;
  CorvaRigDoc* doc = cur->doc;
  if (!doc || !incoming) return;
  CorvaRigTargets before_targets;
  // Played targets, scene and document are recorded before the merge, because the events below
  // depend on what really changed.
  corva_rig_played_targets(rig, &before_targets);
  const int scene_before = rig->scene;
  const bool have_before = corva_rig_doc_copy(rig->spare, doc);

  CorvaRigDirty local = cur->dirty;
  // Posted but unanswered saves count as local too. Without them, a document written before our
  // save landed would briefly undo the user's edits.
  for (int i = 0; i < cur->inflight_count; i++) corva_rig_dirty_or(&local, &cur->inflight[i].dirty);

  CorvaRigDirty take;
  corva_rig_dirty_clear(&take);
  for (int s = 0; s < kCorvaRigScenes; s++) {
    const uint8_t mine = local.scene[s];
    // When the values of a scene were changed as a whole, all its strips stay local and only the
    // scene fields in 0x06 can still come in.
    const bool copied = (mine & kCorvaRigDirtySceneValues) != 0;
    for (int j = 0; j < kCorvaRigStrips; j++) {
      // Inverts the marks: a strip with one field edited here keeps that field and takes all its
      // others from the incoming document.
      take.strip[s][j] = copied ? 0 : (uint8_t)(~local.strip[s][j] & kCorvaRigDirtyStripAll);
    }
    take.scene[s] = (uint8_t)(~mine & (copied ? 0x06 : 0x0F));
  }
  take.active_scene = local.active_scene ? 0 : 1;
  take.device = 1;
  take.anything = 1;

  corva_rig_doc_merge(doc, incoming, &take);
  // The revision always follows the incoming document, even where local fields won.
  doc->rev = incoming->rev;
  doc->writer = incoming->writer;
  // The incoming document may have brought fewer strips than the device has inputs.
  corva_rig_doc_ensure_strips(doc, corva_rig_inputs(rig));

  const CorvaRigAppScene* own = corva_rig_own_entry(rig, doc);
  // Only a strictly newer entry moves the scene, so an older copy of our own choice can't switch
  // it back.
  if (own && own->at > rig->scene_at) {
    rig->scene = clamp_int(own->scene, 0, kCorvaRigScenes - 1);
    rig->scene_at = own->at;
  }

  CorvaRigDirty diff;
  corva_rig_dirty_clear(&diff);
  // If the copy for comparison failed, a change is assumed.
  bool changed = true;
  if (have_before) {
    corva_rig_doc_diff(rig->spare, doc, &diff);
    changed = false;
    // Only differences in scenes, strips and the device block count as a change worth reporting.
    for (int s = 0; s < kCorvaRigScenes && !changed; s++) {
      if (diff.scene[s]) changed = true;
      for (int j = 0; j < kCorvaRigStrips && !changed; j++) changed = diff.strip[s][j] != 0;
    }
    if (!changed) changed = diff.device != 0;
  }

  if (rig->scene != scene_before) {
    CorvaRigTargets after_targets;
    corva_rig_played_targets(rig, &after_targets);
    // The last number tells the host whether the scene switch changes what is played: 0 when both
    // scenes give the same targets.
    corva_rig_push_ev(rig, kCorvaRigEvScene, rig->scene, 0,
                      corva_rig_targets_equal(&before_targets, &after_targets) ? 0 : 1, nullptr);
  }
  // Runs after the scene is settled, so one ramp covers both the merged values and a scene switch.
  corva_rig_publish(rig, kMergeRamp);

  if (mode == kMergeAfterFailedRead || !changed) return;
  const char* name = nullptr;
  if (mode == kMergeOutside) {
    // Without a writer's name an outside change is still merged and published, but not announced.
    if (writer && writer[0]) name = writer;
  } else if (have_before) {
    // The answer to our own save can carry edits of others. The first changed scene whose author
    // isn't this application supplies the name.
    for (int s = 0; s < kCorvaRigScenes && !name; s++) {
      bool touched = diff.scene[s] != 0;
      for (int j = 0; j < kCorvaRigStrips && !touched; j++) touched = diff.strip[s][j] != 0;
      const char* author = doc->scenes[s].author;
      if (touched && author[0] && strncmp(author, rig->app, sizeof rig->app) != 0) name = author;
    }
  }
  if (name) note_change(rig, name);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Store answers
// ---------------------------------------------------------------------------------------------

void on_loaded(CorvaRig* rig, CorvaRigStoreMsg* m) {
  // Cleared on every answer, as tick_loading starts no new read while a ticket is open.
  rig->load_ticket = 0;
  if (!m->doc) {
    rig->unreadable = 1;
    rig->next_read = rig->now + kRetrySeconds;
    return;
  }
  CorvaRigSlot* cur = &rig->current;
  if (rig->state == kCorvaRigLoading) {
    corva_rig_doc_free(cur->doc);
    cur->doc = m->doc;
    // The rig owns the document now. The null keeps corva_rig_store_msg_free from freeing it.
    m->doc = nullptr;
    corva_rig_doc_ensure_strips(cur->doc, corva_rig_inputs(rig));
    const bool read_only = cur->doc->read_only != 0;
    rig->state = read_only ? kCorvaRigReadOnly : kCorvaRigEditable;
    apply_device(rig);
    rig->scene = corva_rig_doc_scene_for(cur->doc, rig->app);
    const CorvaRigAppScene* own = corva_rig_own_entry(rig, cur->doc);
    rig->scene_at = own ? own->at : -1.0;
    rig->unreadable = 0;
    rig->read_failures = 0;
    // If the mixer already ran on its fallback while loading, the rig's targets ramp in. Otherwise
    // they apply at once.
    corva_rig_publish(rig, rig->early ? kMergeRamp : 0.0f);
    if (m->kind == kCorvaRigMsgLoadedFresh) corva_rig_push_ev(rig, kCorvaRigEvSetAside, 0, 0, 0, m->aside);
    if (read_only) {
      corva_rig_push_ev(rig, kCorvaRigEvReadOnly, 0, 0, 0, nullptr);
      log_read_only(rig);
    }
    const int created = (m->kind == kCorvaRigMsgLoadedFresh || m->created) ? 1 : 0;
    corva_rig_push_ev(rig, kCorvaRigEvUsable, created, rig->early, 0, nullptr);
    return;
  }
  // The file became readable while running on fresh defaults. The session's unsaved edits win in
  // merge_in, unless the file is read-only, in which case they are dropped.
  if (rig->state == kCorvaRigEditable && rig->fresh) {
    rig->fresh = 0;
    rig->unreadable = 0;
    rig->read_failures = 0;
    if (m->doc->read_only) {
      become_read_only(rig, m->doc);
      m->doc = nullptr;
    } else {
      merge_in(rig, m->doc, kMergeAfterFailedRead, nullptr);
      rlog(rig, "rig: the rig file can be read again - merged it in");
    }
  }
}

void on_load_failed(CorvaRig* rig, const CorvaRigStoreMsg* m) {
  rig->load_ticket = 0;
  rig->unreadable = 1;
  rig->read_failures++;
  rig->next_read = rig->now + kRetrySeconds;
  // Once on the fresh defaults, repeated failures stay out of the log. Before that each one is
  // logged.
  if (rig->read_failures == 1 || !rig->fresh) {
    rlog(rig, "rig: can't read the rig file (%s) - retrying every %.0f s", m->text, kRetrySeconds);
  }
}

void on_saved(CorvaRig* rig, CorvaRigStoreMsg* m) {
  int index = -1;
  CorvaRigSlot* slot = find_inflight(rig, m->ticket, &index);
  if (!slot) return;
  // Must happen before merge_in below: the save has landed, so its fields are no longer protected
  // and come from the saved document.
  remove_inflight(slot, index);
  slot->retry = 0;
  if (slot == &rig->retired) {
    // The last answer ends the life of a retired slot. Later edits or open tickets keep it.
    if (slot_clean(slot)) slot_free(slot);
    return;
  }
  if (rig->save_failed) {
    rig->save_failed = 0;
    rig->save_error[0] = '\0';
    corva_rig_push_ev(rig, kCorvaRigEvSaveAgain, 0, 0, 0, nullptr);
    rlog(rig, "rig: saved %s again", rig->device.key);
  }
  // A save that landed shows the file is usable again, so the regular rereads stop.
  if (rig->fresh) {
    rig->fresh = 0;
    rig->unreadable = 0;
    rig->read_failures = 0;
    rlog(rig, "rig: the rig file can be read again - our edits landed on it");
  }
  if (m->doc && rig->state == kCorvaRigEditable) merge_in(rig, m->doc, kMergeOurSave, nullptr);
}

void on_save_failed(CorvaRig* rig, const CorvaRigStoreMsg* m) {
  int index = -1;
  CorvaRigSlot* slot = find_inflight(rig, m->ticket, &index);
  if (!slot) return;
  // The returned edits start a new waiting period only if no newer edit already runs one.
  if (!slot->dirty.anything) slot->first_edit = rig->now;
  // Gives the failed save's marks back before the entry is removed, as removal shifts the entries
  // after it.
  corva_rig_dirty_or(&slot->dirty, &slot->inflight[index].dirty);
  slot->dirty.anything = 1;
  remove_inflight(slot, index);
  slot->retry = 1;
  slot->retry_at = rig->now + kRetrySeconds;
  if (m->code == 2) {  // the file was written by a newer format: it is never saved over
    // Without marks and retry, pace has nothing left to post for this slot.
    corva_rig_dirty_clear(&slot->dirty);
    slot->retry = 0;
    if (slot == &rig->retired) {
      // Other saves of the retired document may still be open. The slot is freed with the last of
      // them.
      if (slot->inflight_count == 0) slot_free(slot);
    } else if (rig->state == kCorvaRigEditable) {
      rig->state = kCorvaRigReadOnly;
      corva_rig_push_ev(rig, kCorvaRigEvReadOnly, 0, 0, 0, nullptr);
      log_read_only(rig);
    }
    return;
  }
  // Failures of a device that is no longer bound are retried without telling the host.
  if (slot != &rig->current) return;
  int i = 0;
  for (; m->text[i] && i < (int)sizeof rig->save_error - 1; i++) {
    const char c = m->text[i];
    // Upper-cases ASCII letters only and leaves other bytes as they are. The event below carries
    // the text unchanged.
    rig->save_error[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  }
  rig->save_error[i] = '\0';
  // One event per run of failures, while save_error always holds the latest text. on_saved ends
  // the run with kCorvaRigEvSaveAgain.
  if (!rig->save_failed) {
    rig->save_failed = 1;
    corva_rig_push_ev(rig, kCorvaRigEvSaveFailed, 0, 0, 0, m->text);
  }
}

void on_changed(CorvaRig* rig, CorvaRigStoreMsg* m) {
  CorvaRigSlot* cur = &rig->current;
  if (!rig->bound || !cur->doc || (rig->state != kCorvaRigEditable && rig->state != kCorvaRigReadOnly)) return;
  // A message about the previously bound device can still be in the queue after a bind.
  if (strcmp(m->key, rig->device.key) != 0 || !m->doc) return;
  if (m->doc->read_only) {
    become_read_only(rig, m->doc);
    m->doc = nullptr;
    return;
  }
  // The file changed from read-only to a format this application can save, so its document is
  // adopted whole instead of merged.
  if (rig->state == kCorvaRigReadOnly) {
    corva_rig_doc_free(cur->doc);
    cur->doc = m->doc;
    m->doc = nullptr;
    corva_rig_doc_ensure_strips(cur->doc, corva_rig_inputs(rig));
    rig->state = kCorvaRigEditable;
    follow_own_entry(rig);
    corva_rig_publish(rig, kMergeRamp);
    note_change(rig, m->app);
    return;
  }
  merge_in(rig, m->doc, kMergeOutside, m->app);
}

// Handles all waiting answers of the store. Handlers that keep the document set m.doc to null, and
// the rest is freed after the switch.
void drain(CorvaRig* rig) {
  CorvaRigStoreMsg m;
  while (corva_rig_store_poll(rig->store, &m)) {
    // The handlers treat these fields as C strings, so each gets a terminator whatever the store
    // delivered.
    m.key[sizeof m.key - 1] = '\0';
    m.app[sizeof m.app - 1] = '\0';
    m.aside[sizeof m.aside - 1] = '\0';
    m.text[sizeof m.text - 1] = '\0';
    // A read counts only if it is the latest one asked for and names the bound device, which drops
    // answers from before a rebind. Saves are matched by ticket instead, as they may belong to the
    // retired slot.
    const bool counted = rig->bound && m.ticket != 0 && m.ticket == rig->load_ticket &&
                         strcmp(m.key, rig->device.key) == 0;
    switch (m.kind) {
      case kCorvaRigMsgLoaded:
      case kCorvaRigMsgLoadedFresh:
        if (counted) on_loaded(rig, &m);
        break;
      case kCorvaRigMsgLoadFailed:
        if (counted) on_load_failed(rig, &m);
        break;
      case kCorvaRigMsgSaved: on_saved(rig, &m); break;
      case kCorvaRigMsgSaveFailed: on_save_failed(rig, &m); break;
      case kCorvaRigMsgChanged: on_changed(rig, &m); break;
      default: break;
    }
    corva_rig_store_msg_free(&m);
  }
}

void free_retired_when_clean(CorvaRig* rig) {
  if (rig->retired.doc && slot_clean(&rig->retired)) slot_free(&rig->retired);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Shared with the edits: played targets and publishing
// ---------------------------------------------------------------------------------------------

int corva_rig_inputs(const CorvaRig* rig) { return clamp_int(rig->device.inputs, 1, kCorvaRigMaxChannels); }

// Prefers the wall time of the last poll, so stamps follow the host's clock. Before the first
// poll, or with a null rig, the system clock serves.
double corva_rig_apple_of(const CorvaRig* rig) {
  if (rig && rig->have_time && rig->wall > 0.0) return rig->wall;
  return system_wall();
}

const CorvaRigAppScene* corva_rig_own_entry(const CorvaRig* rig, const CorvaRigDoc* doc) {
  if (!doc) return nullptr;
  const int count = std::min(doc->app_scene_count, kCorvaRigAppScenes);
  for (int i = 0; i < count; i++) {
    // The compare is bounded by the field size, since a stored name may lack its terminator.
    if (strncmp(doc->app_scenes[i].app, rig->app, sizeof doc->app_scenes[i].app) == 0) return &doc->app_scenes[i];
  }
  return nullptr;
}

void corva_rig_played_targets(const CorvaRig* rig, CorvaRigTargets* out) {
  const CorvaRigDoc* doc = rig->current.doc;
  corva_rig_scene_targets(doc ? &doc->scenes[clamp_int(rig->scene, 0, kCorvaRigScenes - 1)] : nullptr,
                          corva_rig_inputs(rig), out);
}

// Sends the played targets to the mixer if they differ from the last ones sent. Does nothing until
// a document is loaded, so callers need not check the state first.
void corva_rig_publish(CorvaRig* rig, float ramp_seconds) {
  if (!rig->bound || !rig->current.doc) return;
  if (rig->state != kCorvaRigEditable && rig->state != kCorvaRigReadOnly) return;
  CorvaRigTargets targets;
  corva_rig_played_targets(rig, &targets);
  // The tag is compared too: two devices can have equal targets, and the mixer must still learn
  // which one they are for.
  if (rig->published && rig->published_tag == rig->tag && corva_rig_targets_equal(&targets, &rig->published_targets)) {
    return;
  }
  corva_rig_mixer_set_targets(rig->mixer, &targets, rig->tag, ramp_seconds);
  rig->published_targets = targets;
  rig->published = 1;
  rig->published_tag = rig->tag;
}

void corva_rig_push_ev(CorvaRig* rig, int32_t kind, int32_t a, int32_t b, int32_t c, const char* text) {
  // When the queue is full the oldest event gives way. With depth N and head 0, head becomes 1 and
  // count N - 1, so the new event goes to index (1 + N - 1) % N = 0, the slot just given up.
  if (rig->ev_count >= kCorvaRigEventDepth) {
    rig->ev_head = (rig->ev_head + 1) % kCorvaRigEventDepth;
    rig->ev_count = kCorvaRigEventDepth - 1;
  }
  CorvaRigEvent* ev = &rig->events[(rig->ev_head + rig->ev_count) % kCorvaRigEventDepth];
  memset(ev, 0, sizeof *ev);
  ev->kind = kind;
  ev->a = a;
  ev->b = b;
  ev->c = c;
  corva_rig_utf8_copy(ev->text, sizeof ev->text, text ? text : "");
  rig->ev_count++;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Create and bind
// ---------------------------------------------------------------------------------------------

CorvaRig* corva_rig_create(const CorvaRigOptions* options) {
  // calloc makes every flag, pointer and count zero. Below, only the fields whose resting value
  // isn't zero are set.
  CorvaRig* rig = (CorvaRig*)calloc(1, sizeof(CorvaRig));
  if (!rig) return nullptr;
  const char* app = options && options->app && options->app[0] ? options->app : "app";
  corva_rig_utf8_copy(rig->app, sizeof rig->app, app);
  rig->log = options ? options->log : nullptr;
  rig->log_user = options ? options->log_user : nullptr;

  char folder[kFolderBytes] = "";
  if (options && options->folder && options->folder[0]) {
    corva_rig_utf8_copy(folder, sizeof folder, options->folder);
  } else if (corva_rig_default_dir(false, nullptr, folder, sizeof folder) != 0) {
    // Without a default folder the store is opened with an empty path.
    folder[0] = '\0';
  }
  rig->mixer = corva_rig_mixer_create();
  // Working copy for merge_in, allocated once here and reused by every merge.
  rig->spare = rig->mixer ? corva_rig_doc_new() : nullptr;
  if (rig->spare) {
    CorvaRigStoreOptions so{};
    so.folder = folder;
    so.app = rig->app;
    so.version = options && options->version ? options->version : "";
    so.log = rig->log;
    so.log_user = rig->log_user;
    so.poll_ms = 0;
    so.clock = options ? options->clock : nullptr;
    so.clock_user = options ? options->clock_user : nullptr;
    so.no_watch = 0;
    rig->store = corva_rig_store_open(&so);
  }
  // Each step above runs only if the one before it worked, so a missing store stands for any
  // failure and this one exit undoes them all.
  if (!rig->store) {
    corva_rig_doc_free(rig->spare);
    corva_rig_mixer_destroy(rig->mixer);
    free(rig);
    return nullptr;
  }
  rig->state = kCorvaRigUnbound;
  rig->scene_at = -1.0;
  rig->bound_at = -1.0;
  meters_reset(rig);
  return rig;
}

// Posts all edits now and tells whether everything is saved. With wait_ms at 0 it does not read
// the answers, so edits posted by this very call make it return false.
bool corva_rig_flush(CorvaRig* rig, int wait_ms) {
  if (!rig) return true;
  pace(rig, &rig->current, true);
  pace(rig, &rig->retired, true);
  if (wait_ms > 0) {
    corva_rig_store_flush(rig->store, wait_ms);
    drain(rig);
    free_retired_when_clean(rig);
  }
  const bool current_clean = !rig->current.doc || slot_clean(&rig->current);
  const bool retired_clean = !rig->retired.doc || slot_clean(&rig->retired);
  return current_clean && retired_clean;
}

// Waits up to a second for the saves, then closes the store before the documents are freed. The
// mixer goes too, so the audio thread must have stopped using it before this call.
void corva_rig_destroy(CorvaRig* rig) {
  if (!rig) return;
  corva_rig_flush(rig, 1000);
  corva_rig_store_close(rig->store, 1000);
  corva_rig_mixer_destroy(rig->mixer);
  slot_free(&rig->current);
  slot_free(&rig->retired);
  corva_rig_doc_free(rig->spare);
  free(rig);
}

// The rig keeps ownership: the pointer is valid until corva_rig_destroy.
CorvaRigMixer* corva_rig_mixer(CorvaRig* rig) { return rig ? rig->mixer : nullptr; }

void corva_rig_bind(CorvaRig* rig, const CorvaRigDevice* device) {
  if (!rig || !device) return;
  CorvaRigDevice d;
  // Works on a copy, as the caller's text fields may lack terminators and the missing parts are
  // filled in below.
  memcpy(&d, device, sizeof d);
  copy_field(d.key, sizeof d.key, device->key);
  copy_field(d.api, sizeof d.api, device->api);
  copy_field(d.name, sizeof d.name, device->name);
  for (int i = 0; i < kCorvaRigMaxChannels; i++) {
    copy_field(d.channel_names[i], sizeof d.channel_names[i], device->channel_names[i]);
  }
  d.inputs = clamp_int(d.inputs, 1, kCorvaRigMaxChannels);
  // Never fewer channels than inputs: 0 inputs and 0 channels become 1 and 1.
  d.channels = clamp_int(d.channels, d.inputs, kCorvaRigMaxChannels);
  // The key comes first, made from API and name, because a missing API is then read back from the
  // key.
  if (!d.key[0]) corva_rig_device_key(d.api, d.name, d.key, sizeof d.key);
  if (!d.api[0]) {
    // Takes the part before the first colon, so "abc:xyz" gives "abc". Without a colon, or if that
    // part is too long for the field, the API stays empty.
    const char* colon = strchr(d.key, ':');
    const size_t len = colon ? (size_t)(colon - d.key) : 0;
    if (len > 0 && len < sizeof d.api) {
      memcpy(d.api, d.key, len);
      d.api[len] = '\0';
    }
  }
  rig->present = 1;
  rig->mismatch_logged = 0;

  // Document, unsaved edits and scene all stay. If the rig is still loading, the pending read goes
  // on and on_loaded uses the new device data.
  if (rig->bound && strcmp(rig->device.key, d.key) == 0) {  // the stream reopened on the same device
    const int old_inputs = rig->device.inputs;
    rig->device = d;
    if (rig->current.doc && rig->state != kCorvaRigLoading) {
      corva_rig_doc_ensure_strips(rig->current.doc, corva_rig_inputs(rig));
      apply_device(rig);
      corva_rig_publish(rig, 0.0f);
    }
    if (d.inputs > old_inputs) corva_rig_push_ev(rig, kCorvaRigEvMoreInputs, d.inputs, 0, 0, nullptr);
    return;
  }

  // Must run before the device and state change, as it decides by the old state whether edits need
  // saving.
  retire(rig);
  rig->device = d;
  // The slot carries its own key, so a retired document can still be named once the device has
  // changed.
  memcpy(rig->current.key, d.key, sizeof rig->current.key);
  rig->tag = corva_rig_key_tag(d.key);
  rig->bound = 1;
  rig->state = kCorvaRigLoading;
  rig->scene = 0;
  rig->scene_at = -1.0;
  // Forces the first publish for this device, even if its targets equal the last ones.
  rig->published = 0;
  // Answers to reads of the previous device no longer match and are ignored by drain.
  rig->load_ticket = 0;
  rig->unreadable = 0;
  rig->read_failures = 0;
  rig->changed_by[0] = '\0';
  rig->changed_at = 0.0;
  rig->mismatch = 0;
  rig->early = 0;
  rig->fresh = 0;
  rig->save_failed = 0;
  rig->save_error[0] = '\0';
  meters_reset(rig);
  // Before the first poll there is no time to start from. -1 makes corva_rig_poll fill it in, so
  // the 5 s wait isn't measured from zero.
  rig->bound_at = rig->have_time ? rig->now : -1.0;
  corva_rig_store_watch(rig->store, d.key);
  post_load(rig);
  rlog(rig, "rig: bound %s (%d of %d inputs, %.0f Hz)", d.key, d.inputs, d.channels, d.rate);
}

void corva_rig_unbind(CorvaRig* rig) {
  if (!rig || !rig->bound) return;
  // Unsaved edits move to the retired slot, and later polls keep saving them though nothing is
  // bound.
  retire(rig);
  corva_rig_mixer_clear_targets(rig->mixer);
  corva_rig_store_watch(rig->store, nullptr);
  rig->published = 0;
  rig->bound = 0;
  rig->state = kCorvaRigUnbound;
  rig->present = 0;
  rig->load_ticket = 0;
  rig->unreadable = 0;
  rig->fresh = 0;
  rig->save_failed = 0;
  rig->save_error[0] = '\0';
  rig->mismatch = 0;
  rig->tag = 0;
  memset(&rig->device, 0, sizeof rig->device);
  meters_reset(rig);
}

// Only sets the flag reported by corva_rig_status. The binding and the document stay.
void corva_rig_set_present(CorvaRig* rig, bool present) {
  if (rig) rig->present = present ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Poll
// ---------------------------------------------------------------------------------------------

namespace {

void take_fresh_defaults(CorvaRig* rig) {
  CorvaRigDoc* doc = corva_rig_doc_new();
  // Set before the allocation, so the time is valid on both paths. If memory is short the rig
  // stays in loading and the next poll tries again.
  rig->next_read = rig->now + kRetrySeconds;
  if (!doc) return;
  fresh_init(rig, doc);
  corva_rig_doc_free(rig->current.doc);
  rig->current.doc = doc;
  rig->state = kCorvaRigEditable;
  // Keeps tick_loading rereading the file until a read or a save gets through.
  rig->fresh = 1;
  rig->scene = 0;
  rig->scene_at = -1.0;
  corva_rig_publish(rig, rig->early ? kMergeRamp : 0.0f);
  corva_rig_push_ev(rig, kCorvaRigEvUsable, 0, rig->early, 0, nullptr);
  rlog(rig,
       "rig: can't read the rig file for %.0f s - running on the fresh defaults; changes stay in this session until "
       "it can be read",
       5.0);
}

void tick_loading(CorvaRig* rig) {
  if (!rig->bound) return;
  // Remembered until the next bind. on_loaded and take_fresh_defaults then ramp the targets in and
  // report it in the usable event.
  if (rig->state == kCorvaRigLoading && rig->snapshot.fallback) rig->early = 1;
  // One read at a time. While it is open, the switch to the fresh defaults waits too.
  if (rig->load_ticket != 0) return;
  const double now = rig->now;
  // A save still in flight may end the fresh state by itself, so no read is started next to it.
  if (rig->state == kCorvaRigEditable && rig->fresh && rig->current.inflight_count == 0 &&
      now >= rig->next_read - kTimeSlack) {
    rig->next_read = now + kRetrySeconds;
    post_load(rig);
  } else if (rig->state == kCorvaRigLoading && rig->unreadable) {
    // Bound at t = 100 with every read failing at once, reads go out at 100, 102 and 104, and the
    // defaults take over at 105.
    if (now - rig->bound_at >= kFreshAfterSeconds) {
      take_fresh_defaults(rig);
    } else if (now >= rig->next_read - kTimeSlack) {
      post_load(rig);
    }
  }
}

}  // namespace

// The host's regular tick, which drives all timing. Answers are handled before pacing, so a failed
// save is known before the next one is considered, and update_meters comes before watch_hot, which
// reads its levels.
void corva_rig_poll(CorvaRig* rig, double now, double wall) {
  if (!rig) return;
  // A time that isn't finite is ignored and the previous one stays in force.
  if (std::isfinite(now)) rig->now = now;
  rig->wall = std::isfinite(wall) && wall > 0.0 ? wall : system_wall();
  rig->have_time = 1;
  if (rig->bound && rig->bound_at < 0.0) rig->bound_at = rig->now;
  drain(rig);
  // Taken before tick_loading and the meters, which all read this snapshot.
  corva_rig_mixer_take_meters(rig->mixer, &rig->snapshot);
  rig->snapshot_valid = 1;
  tick_loading(rig);
  pace(rig, &rig->current, false);
  pace(rig, &rig->retired, false);
  free_retired_when_clean(rig);
  update_meters(rig);
  watch_hot(rig);
  check_stream(rig);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Queries
// ---------------------------------------------------------------------------------------------

CorvaRigDoc* corva_rig_doc(CorvaRig* rig) {
  if (!rig || !rig->bound) return nullptr;
  if (rig->state != kCorvaRigEditable && rig->state != kCorvaRigReadOnly) return nullptr;
  return rig->current.doc;
}

void corva_rig_status(CorvaRig* rig, CorvaRigStatus* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  // Zero would name the first input, so "none" has to be set explicitly, even for a null rig.
  out->hot = -1;
  if (!rig) return;
  out->state = rig->state;
  out->present = rig->present;
  out->scene = rig->scene;
  out->changed_at = rig->changed_at;
  memcpy(out->changed_by, rig->changed_by, sizeof out->changed_by);
  out->waiting = rig->snapshot_valid && rig->snapshot.waiting ? 1 : 0;
  double busy_for = 0.0;
  // Work that has lasted 0.12 s or less is not reported as busy.
  out->busy = corva_rig_store_busy(rig->store, &busy_for) && busy_for > kBusyAfter ? 1 : 0;
  if (!rig->bound) return;
  memcpy(out->key, rig->device.key, sizeof out->key);
  memcpy(out->name, rig->device.name, sizeof out->name);
  memcpy(out->api, rig->device.api, sizeof out->api);
  // The stream's own input count goes before the bound device's when the mixer has reported one.
  out->inputs = rig->snapshot_valid && rig->snapshot.inputs > 0 ? rig->snapshot.inputs : rig->device.inputs;
  out->channels = rig->device.channels;
  out->rate = rig->device.rate;
  out->hot = rig->hot;
  if (rig->snapshot_valid && rig->snapshot.fallback) {
    // On the mixer's fallback, a rig still loading always counts as missing. After that it does so
    // only if the stream doesn't match the bound device.
    out->no_rig = rig->state == kCorvaRigLoading ? 1 : rig->mismatch;
  }
  out->fresh = rig->fresh;
  out->mismatch = rig->mismatch;
  out->save_failed = rig->save_failed;
  memcpy(out->save_error, rig->save_error, sizeof out->save_error);
  if (const CorvaRigDoc* doc = corva_rig_doc(rig)) {
    out->live = corva_rig_live_count(&doc->scenes[clamp_int(rig->scene, 0, kCorvaRigScenes - 1)],
                                     corva_rig_inputs(rig));
    out->all_muted = out->live == 0;
    out->rev = doc->rev;
  }
}

// Looks for a name in the strip label of the played scene, then the document, then the device. The
// result points into the rig, so copy it before the next poll or bind.
const char* corva_rig_channel_name(CorvaRig* rig, int input) {
  if (!rig || input < 0 || input >= kCorvaRigMaxChannels || !rig->bound) return "";
  if (const CorvaRigDoc* doc = corva_rig_doc(rig)) {
    const CorvaRigScene* scene = &doc->scenes[clamp_int(rig->scene, 0, kCorvaRigScenes - 1)];
    if (input < scene->strip_count && scene->strips[input].label[0]) return scene->strips[input].label;
    if (doc->channelNames[input][0]) return doc->channelNames[input];
  }
  return rig->device.channel_names[input];
}

// Copies what the last poll computed and does not advance fall or hold, so it can be called as
// often as needed.
void corva_rig_meters(CorvaRig* rig, CorvaRigMeters* out) {
  if (!out) return;
  if (!rig) {
    memset(out, 0, sizeof *out);
    return;
  }
  *out = rig->meters;
}

void corva_rig_clear_clip(CorvaRig* rig, int input) {
  if (!rig) return;
  // A negative input clears all channels. This is also the only way here to clear the bus clip
  // mark.
  if (input < 0) {
    memset(rig->meters.clip, 0, sizeof rig->meters.clip);
    memset(rig->meters.bad, 0, sizeof rig->meters.bad);
    rig->meters.bus_clip = 0;
  } else if (input < kCorvaRigMaxChannels) {
    rig->meters.clip[input] = 0;
    rig->meters.bad[input] = 0;
  }
}

bool corva_rig_pop_event(CorvaRig* rig, CorvaRigEvent* out) {
  // Zeroed first, so the caller sees an empty event when the queue has none. With a null "out" the
  // oldest event is simply discarded.
  if (out) memset(out, 0, sizeof *out);
  if (!rig || rig->ev_count <= 0) return false;
  if (out) *out = rig->events[rig->ev_head];
  rig->ev_head = (rig->ev_head + 1) % kCorvaRigEventDepth;
  rig->ev_count--;
  return true;
}

// Trims blanks at both ends, copies as valid UTF-8 and returns the length in bytes. "  Mic 1 \n"
// becomes "Mic 1" and returns 5. A null or empty source gives an empty string.
int corva_rig_ansi_to_utf8(const char* source, char* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = '\0';
  if (!source || !source[0]) return 0;
  const char* start = source;
  while (*start && is_blank(*start)) start++;
  // The scan is bounded, so a source without a terminator is read for 4097 bytes at most, and no
  // more than 4096 are used.
  size_t len = strnlen(start, kAnsiMaxBytes + 1);
  if (len > kAnsiMaxBytes) len = kAnsiMaxBytes;
  while (len > 0 && is_blank(start[len - 1])) len--;
  char tmp[kAnsiMaxBytes + 1];
  memcpy(tmp, start, len);
  tmp[len] = '\0';
  corva_rig_utf8_copy(out, capacity, tmp);
  // Measured and trimmed again because a small capacity can cut the text right after a blank.
  int n = (int)strlen(out);
  while (n > 0 && is_blank(out[n - 1])) out[--n] = '\0';
  return n;
}
