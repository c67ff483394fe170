// corva_wavecache: the slot table (hashed paths, least recently used), the one running peak scan
// and who may displace it, fades, stamps and moves.
#include "corva_wavecache.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_audio.h"
#include "corva_peaks.h"
#include "corva_shared.h"
#include "corva_text.h"
#include "corva_wave.h"

namespace {

// Plain data on purpose: slots are made by calloc, cleared by memset and moved by assignment.
struct Slot {
  char path[1024];
  // The fnv1a value of path; it must be renewed whenever path changes or find will miss the slot.
  uint32_t hash;
  uint64_t last_use;
  double length;
  uint64_t stamp_key;
  double stamp_value;
  bool stamped;
  // False marks a file that couldn't be read. The slot is kept so the failure is answered from the
  // table and the file isn't scanned again on each request.
  bool complete;
  // Used only inside corva_wavecache_moved, which clears it again before it returns.
  bool moved;
};

uint32_t fnv1a(const char* s) {
  uint32_t h = 0x811C9DC5u;
  for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  return h;
}

// The length limit matches the path buffers, so a stored path is never cut short and later
// comparisons stay exact.
bool usable(const char* path) { return path && path[0] && strlen(path) < 1024 && corva_audio_can_read(path); }

// Whether path lies at or under root (the family's path mapping decides).
bool under(const char* path, const char* root) {
  char scratch[1024];
  // Maps the root onto itself; only whether the mapping succeeds matters, and the result in
  // scratch is thrown away.
  return corva_shared_moved_path(path, root, root, scratch, sizeof scratch);
}

}  // namespace

struct CorvaWavecache {
  int32_t bins = 200, slots = 48, used = 0;
  // Slots 0 to used - 1 are live, without gaps, and row i of rows always belongs to table[i].
  Slot* table = nullptr;
  float* rows = nullptr;
  // The clock counts uses, not time. The two frame marks are its values at the last two
  // corva_wavecache_frame calls.
  uint64_t clock = 0, frame_start = 0, prev_frame_start = 0;
  CorvaPeaksJob* job = nullptr;
  char job_path[1024] = "";
  float* progress_bins = nullptr;
  float progress = 0;
  // Who asked for the running job in this frame; request uses these to decide whether another path
  // may displace it.
  bool asked = false, urgent = false, drawn = false, drawn_last = false;
  bool refused = false, refused_last = false;
  bool job_stamped = false;
  uint64_t job_key = 0;
  double job_value = 0;
  // A stamp given for a path with neither a slot nor a job. One is held at a time and a later one
  // replaces it.
  char pending_path[1024] = "";
  uint64_t pending_key = 0;
  double pending_value = 0;
  char fade_path[1024] = "";
  float fade = 0;
  bool fade_used = false;
};

namespace {

// The hash only weeds out most mismatches cheaply; the full comparison decides, so a collision
// does no harm.
int32_t find(const CorvaWavecache* c, const char* path) {
  const uint32_t h = fnv1a(path);
  for (int32_t i = 0; i < c->used; ++i) {
    if (c->table[i].hash == h && strcmp(c->table[i].path, path) == 0) return i;
  }
  return -1;
}

// Leaves progress_bins as it is; request zeroes it when the next scan begins.
void end_job(CorvaWavecache* c) {
  corva_peaks_end(c->job);
  c->job = nullptr;
  c->job_path[0] = 0;
  c->job_stamped = false;
  c->progress = 0;
}

// Fills the gap with the last slot and its row. Indices change, so loops that drop slots run
// downwards, where the slot moved in has already been looked at. Row pointers handed out earlier
// may then show another file.
void drop_slot(CorvaWavecache* c, int32_t i) {
  const int32_t last = c->used - 1;
  if (i != last) {
    c->table[i] = c->table[last];
    memcpy(c->rows + static_cast<size_t>(i) * c->bins, c->rows + static_cast<size_t>(last) * c->bins,
           sizeof(float) * c->bins);
  }
  --c->used;
}

// Reuses the path's own slot, else takes a free one, else evicts the one with the smallest
// last_use.
void store(CorvaWavecache* c, const char* path, const float* bins, bool complete, double length) {
  int32_t i = find(c, path);
  if (i < 0 && c->used < c->slots) i = c->used++;
  if (i < 0) {
    i = 0;
    for (int32_t k = 1; k < c->used; ++k) {
      if (c->table[k].last_use < c->table[i].last_use) i = k;
    }
  }
  Slot& s = c->table[i];
  // Clears the former owner's stamp and flags along with its path.
  memset(&s, 0, sizeof s);
  corva_text_copy(s.path, sizeof s.path, path);
  s.hash = fnv1a(path);
  s.last_use = ++c->clock;
  s.complete = complete;
  if (complete) s.length = length;
  float* row = c->rows + static_cast<size_t>(i) * c->bins;
  if (complete && bins) memcpy(row, bins, sizeof(float) * c->bins);
  else memset(row, 0, sizeof(float) * c->bins);
}

// kind 0 soft want, 1 draw, 2 urgent want.
int32_t request(CorvaWavecache* c, const char* path, int kind) {
  // Tried in order: a finished or failed slot, the running job, then a new job if the rules below
  // allow one. Each call that reaches the job also polls it once.
  if (!usable(path)) return kCorvaWaveNotUsable;
  const int32_t i = find(c, path);
  if (i >= 0) {
    c->table[i].last_use = ++c->clock;
    return c->table[i].complete ? kCorvaWaveReady : kCorvaWaveFailed;
  }
  const bool running = c->job && strcmp(c->job_path, path) == 0;
  // A draw may displace the job only if nothing was drawn or urgently wanted in this frame and
  // nothing drawn in the last. An urgent want yields only to another urgent want of this frame,
  // and a soft want never displaces.
  if (c->job && !running) {
    bool may = false;
    if (kind == 1) may = !c->drawn && !c->urgent && !c->drawn_last;
    if (kind == 2) may = !c->urgent;
    if (!may) {
      c->refused = true;
      return kCorvaWaveBusy;
    }
    end_job(c);
  }
  if (!running) {
    // With a full table, a soft want may push out only a slot unused since the previous frame
    // began. With prev_frame_start at 40, a last_use of 38 may go; if every slot is at 41 or more,
    // the answer is no room.
    if (kind == 0 && c->used >= c->slots) {
      bool room = false;
      for (int32_t k = 0; k < c->used && !room; ++k) room = c->table[k].last_use <= c->prev_frame_start;
      if (!room) return kCorvaWaveNoRoom;
    }
    c->job = corva_peaks_begin(path);
    if (!c->job) {
      // A failed start is stored too, so the next request gets the failure from the table.
      store(c, path, nullptr, false, 0);
      return kCorvaWaveFailed;
    }
    corva_text_copy(c->job_path, sizeof c->job_path, path);
    memset(c->progress_bins, 0, sizeof(float) * c->bins);
    c->progress = 0;
    // A stamp that came before the scan now belongs to the job, and moves on to the slot when the
    // scan ends.
    if (c->pending_path[0] && strcmp(c->pending_path, path) == 0) {
      c->job_stamped = true;
      c->job_key = c->pending_key;
      c->job_value = c->pending_value;
      c->pending_path[0] = 0;
    }
  }
  // Without this mark the next corva_wavecache_frame would end the job.
  c->asked = true;
  if (kind == 2) c->urgent = true;
  if (kind >= 1) c->drawn = true;
  float fraction = 0;
  double seconds = 0;
  const int32_t rc = corva_peaks_poll(c->job, c->progress_bins, c->bins, &fraction, &seconds);
  if (rc == 0) {
    // Within one job the progress never goes back, even if a poll reports less.
    if (fraction > c->progress) c->progress = fraction;
    return kCorvaWaveReading;
  }
  store(c, path, c->progress_bins, rc == 1, seconds);
  // The stamp has to be copied before end_job, which clears job_stamped. The find can rely on the
  // slot that store has just filled.
  if (c->job_stamped) {
    Slot& s = c->table[find(c, path)];
    s.stamped = true;
    s.stamp_key = c->job_key;
    s.stamp_value = c->job_value;
  }
  end_job(c);
  return rc == 1 ? kCorvaWaveReady : kCorvaWaveFailed;
}

}  // namespace

CorvaWavecache* corva_wavecache_create(int32_t bins, int32_t slots) {
  CorvaWavecache* c = new (std::nothrow) CorvaWavecache();
  if (!c) return nullptr;
  c->bins = bins <= 0 ? 200 : bins > 2048 ? 2048 : bins;
  c->slots = slots <= 0 ? 48 : slots > 1024 ? 1024 : slots;
  c->table = static_cast<Slot*>(calloc(static_cast<size_t>(c->slots), sizeof(Slot)));
  c->rows = static_cast<float*>(calloc(static_cast<size_t>(c->slots) * c->bins, sizeof(float)));
  c->progress_bins = static_cast<float*>(calloc(static_cast<size_t>(c->bins), sizeof(float)));
  if (!c->table || !c->rows || !c->progress_bins) {
    // The destroy also handles a record with only some of its arrays allocated, since free accepts
    // null.
    corva_wavecache_destroy(c);
    return nullptr;
  }
  return c;
}

void corva_wavecache_destroy(CorvaWavecache* c) {
  if (!c) return;
  end_job(c);
  free(c->table);
  free(c->rows);
  free(c->progress_bins);
  delete c;
}

// Marks the border between frames: requests made after one call and before the next belong
// together. A job nobody asked for in between is ended and its progress lost.
void corva_wavecache_frame(CorvaWavecache* c) {
  if (!c) return;
  if (c->job && !c->asked) end_job(c);
  c->drawn_last = c->drawn;
  c->asked = c->urgent = c->drawn = false;
  c->refused_last = c->refused;
  c->refused = false;
  // If the clock stands at 57 and the last frame began at 40, the marks become 40 and 57; slots
  // used after 40 are then protected from soft wants.
  c->prev_frame_start = c->frame_start;
  c->frame_start = c->clock;
  // A fade not drawn during the frame is dropped, so a cached path drawn again later appears at
  // full strength at once.
  if (c->fade_path[0] && !c->fade_used) {
    c->fade_path[0] = 0;
    c->fade = 0;
  }
  c->fade_used = false;
}

int32_t corva_wavecache_want(CorvaWavecache* c, const char* path, bool urgent) {
  return c ? request(c, path, urgent ? 2 : 0) : kCorvaWaveNotUsable;
}

int32_t corva_wavecache_draw(CorvaWavecache* c, CorvaDraw* d, const char* path, uint32_t flags, float x, float y,
                             float w, float h, const float* colour, float dt) {
  if (!c) return kCorvaWaveNotUsable;
  // Must be read before request, which may finish a short file within this very call; that file
  // still counts as new and fades in.
  const bool cached_before = path && usable(path) && find(c, path) >= 0;
  const int32_t rc = request(c, path, 1);
  if (!d || (rc != kCorvaWaveReading && rc != kCorvaWaveReady)) return rc;
  float fade = 1;
  if (!cached_before && strcmp(c->fade_path, path) != 0) {
    corva_text_copy(c->fade_path, sizeof c->fade_path, path);
    c->fade = 0;
  }
  if (strcmp(c->fade_path, path) == 0) {
    // A full fade takes 0.15 s: at a dt of 0.016 each draw adds about 0.107, so the tenth reaches
    // 1. Flag bit 1 skips it.
    c->fade += dt / 0.15f;
    if (c->fade > 1 || (flags & 1)) c->fade = 1;
    c->fade_used = true;
    fade = c->fade;
  }
  int32_t count = 0;
  float fraction = 0;
  const float* row = corva_wavecache_bins(c, path, &count, &fraction);
  // Only the bins read so far are drawn, and the width shrinks with them, so each bin already
  // stands at its final place. A third of 200 bins gives n = 67, drawn over 67/200 of w.
  int32_t n = static_cast<int32_t>(ceilf(count * fraction));
  if (n > count) n = count;
  const float alpha = (colour ? colour[3] : 1) * fade;
  if (!row || n <= 0 || alpha <= 0 || w <= 0 || h <= 0) return rc;
  CorvaWaveLook look;
  corva_wave_style(0, &look);
  look.gain *= alpha;
  const float white[4] = {1, 1, 1, 1};
  corva_wave_draw(d, row, n, &look, nullptr, false, x, y, w * n / count, h, colour ? colour : white, h / 2, -1, 0);
  return rc;
}

// Only looks: unlike request it starts no scan and doesn't renew last_use.
int32_t corva_wavecache_state(const CorvaWavecache* c, const char* path) {
  if (!c || !usable(path)) return kCorvaWaveNotUsable;
  const int32_t i = find(c, path);
  if (i >= 0) return c->table[i].complete ? kCorvaWaveReady : kCorvaWaveFailed;
  return c->job && strcmp(c->job_path, path) == 0 ? kCorvaWaveReading : kCorvaWaveNotUsable;
}

double corva_wavecache_length(const CorvaWavecache* c, const char* path) {
  if (!c || !path) return -1;
  const int32_t i = find(c, path);
  return i >= 0 && c->table[i].complete ? c->table[i].length : -1;
}

// The pointer leads into the cache's own memory, so it should be used before the next call that
// changes the cache. During a scan it gives the partial bins, with fraction saying how far they
// reach.
const float* corva_wavecache_bins(const CorvaWavecache* c, const char* path, int32_t* count, float* fraction) {
  if (count) *count = 0;
  if (fraction) *fraction = 0;
  if (!c || !path) return nullptr;
  const int32_t i = find(c, path);
  if (i >= 0 && c->table[i].complete) {
    if (count) *count = c->bins;
    if (fraction) *fraction = 1;
    return c->rows + static_cast<size_t>(i) * c->bins;
  }
  if (c->job && strcmp(c->job_path, path) == 0) {
    if (count) *count = c->bins;
    if (fraction) *fraction = c->progress;
    return c->progress_bins;
  }
  return nullptr;
}

float corva_wavecache_fade(const CorvaWavecache* c, const char* path) {
  const int32_t state = corva_wavecache_state(c, path);
  if (state != kCorvaWaveReading && state != kCorvaWaveReady) return 0;
  if (strcmp(c->fade_path, path) == 0) return c->fade;
  // A cached path without a fade of its own is at full strength; one still being read but not yet
  // drawn is at 0.
  return state == kCorvaWaveReady ? 1 : 0;
}

bool corva_wavecache_working(const CorvaWavecache* c, char* buffer, size_t size) {
  const bool working = c && c->job;
  if (buffer && size > 0) {
    if (working) {
      const char* slash = strrchr(c->job_path, '/');
      snprintf(buffer, size, "WAVEFORM %s", slash ? slash + 1 : c->job_path);
    } else {
      buffer[0] = 0;
    }
  }
  return working;
}

// Points at the job's own path buffer, which becomes empty when the job ends.
const char* corva_wavecache_reading(const CorvaWavecache* c) { return c && c->job ? c->job_path : ""; }

// A refusal counts through the following frame too, because corva_wavecache_frame moves it into
// refused_last.
bool corva_wavecache_moving(const CorvaWavecache* c) {
  return c && (c->job || c->refused || c->refused_last || (c->fade_path[0] && c->fade < 1));
}

int32_t corva_wavecache_count(const CorvaWavecache* c) { return c ? c->used : 0; }
int32_t corva_wavecache_keep(const CorvaWavecache* c) { return c ? c->slots : 0; }
int32_t corva_wavecache_bin_count(const CorvaWavecache* c) { return c ? c->bins : 0; }

// The stamp tells one state of a file from another. The first one is simply adopted; a different
// one later throws away what was read, so the next request scans the file again.
void corva_wavecache_stamp(CorvaWavecache* c, const char* path, uint64_t key, double value) {
  if (!c || !usable(path)) return;
  // A NaN is unequal even to itself, so it would make every later stamp look like a change.
  if (!std::isfinite(value)) value = 0;
  auto make_pending = [&] {
    corva_text_copy(c->pending_path, sizeof c->pending_path, path);
    c->pending_key = key;
    c->pending_value = value;
  };
  const int32_t i = find(c, path);
  if (i >= 0) {
    Slot& s = c->table[i];
    if (!s.stamped) {
      s.stamped = true;
      s.stamp_key = key;
      s.stamp_value = value;
    } else if (s.stamp_key != key || s.stamp_value != value) {
      // The order matters: the forget also clears a pending stamp for this path, so the new one is
      // set afterwards.
      corva_wavecache_forget(c, path);
      make_pending();
    }
    return;
  }
  if (c->job && strcmp(c->job_path, path) == 0) {
    if (!c->job_stamped) {
      c->job_stamped = true;
      c->job_key = key;
      c->job_value = value;
    } else if (c->job_key != key || c->job_value != value) {
      corva_wavecache_forget(c, path);
      make_pending();
    }
    return;
  }
  make_pending();
}

// Removes every trace of the path: slot, job, fade and pending stamp. This also lets a file that
// failed be tried again.
void corva_wavecache_forget(CorvaWavecache* c, const char* path) {
  if (!c || !path || !path[0]) return;
  const int32_t i = find(c, path);
  if (i >= 0) drop_slot(c, i);
  if (c->job && strcmp(c->job_path, path) == 0) end_job(c);
  if (strcmp(c->fade_path, path) == 0) {
    c->fade_path[0] = 0;
    c->fade = 0;
  }
  if (strcmp(c->pending_path, path) == 0) c->pending_path[0] = 0;
}

void corva_wavecache_forget_under(CorvaWavecache* c, const char* folder) {
  if (!c || !folder || !folder[0]) return;
  for (int32_t i = c->used - 1; i >= 0; --i) {
    if (under(c->table[i].path, folder)) drop_slot(c, i);
  }
  if (c->job && under(c->job_path, folder)) end_job(c);
  if (c->fade_path[0] && under(c->fade_path, folder)) {
    c->fade_path[0] = 0;
    c->fade = 0;
  }
  if (c->pending_path[0] && under(c->pending_path, folder)) c->pending_path[0] = 0;
}

// First renames the slots under the old path, then drops what was cached at the destination, then
// settles duplicates. Returns how many slots were carried over.
int32_t corva_wavecache_moved(CorvaWavecache* c, const char* old_path, const char* new_path) {
  if (!c || !old_path || !new_path || !old_path[0] || !new_path[0] || strcmp(old_path, new_path) == 0) return 0;
  char mapped[1024];
  for (int32_t i = c->used - 1; i >= 0; --i) {
    Slot& s = c->table[i];
    if (!under(s.path, old_path)) continue;
    if (corva_shared_moved_path(s.path, old_path, new_path, mapped, sizeof mapped)) {
      corva_text_copy(s.path, sizeof s.path, mapped);
      s.hash = fnv1a(s.path);
      // Tells carried slots from those that stood at the new path before; the next loop drops only
      // the latter, whose files the move has replaced.
      s.moved = true;
    } else {
      drop_slot(c, i);
    }
  }
  for (int32_t i = c->used - 1; i >= 0; --i) {
    if (!c->table[i].moved && under(c->table[i].path, new_path)) drop_slot(c, i);
  }
  // Of two carried slots with the same path, the one used less recently goes.
  for (bool again = true; again;) {
    again = false;
    for (int32_t i = 0; i < c->used && !again; ++i) {
      for (int32_t k = i + 1; k < c->used && !again; ++k) {
        if (!c->table[i].moved || !c->table[k].moved || strcmp(c->table[i].path, c->table[k].path) != 0) continue;
        // Dropping shifts a slot into the gap, so both loops start over until no pair is left.
        drop_slot(c, c->table[i].last_use < c->table[k].last_use ? i : k);
        again = true;
      }
    }
  }
  int32_t carried = 0;
  for (int32_t i = 0; i < c->used; ++i) {
    if (c->table[i].moved) ++carried;
    c->table[i].moved = false;
  }
  // A scan touching either path is ended, not renamed; the next request starts it afresh.
  if (c->job && (under(c->job_path, old_path) || under(c->job_path, new_path))) end_job(c);
  // The fade follows its file to the new path, so a waveform that is fading in doesn't start
  // again.
  if (c->fade_path[0]) {
    if (under(c->fade_path, old_path)) {
      if (corva_shared_moved_path(c->fade_path, old_path, new_path, mapped, sizeof mapped)) {
        corva_text_copy(c->fade_path, sizeof c->fade_path, mapped);
      } else {
        c->fade_path[0] = 0;
      }
    } else if (under(c->fade_path, new_path)) {
      c->fade_path[0] = 0;
    }
  }
  if (c->pending_path[0] && (under(c->pending_path, old_path) || under(c->pending_path, new_path))) {
    c->pending_path[0] = 0;
  }
  return carried;
}

void corva_wavecache_clear(CorvaWavecache* c) {
  if (!c) return;
  end_job(c);
  // The slots need no wiping, as store clears each one before reuse. The clock and a pending stamp
  // are kept.
  c->used = 0;
  memset(c->progress_bins, 0, sizeof(float) * c->bins);
  c->progress = 0;
  c->fade_path[0] = 0;
  c->fade = 0;
  c->refused = false;
}
