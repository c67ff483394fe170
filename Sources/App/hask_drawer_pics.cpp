// hask_drawer pics: the drawer's picture workers, so that the main thread never reads audio files
// while drawing. "hask-thumb" computes an 80-bin outline of every listed take, "hask-scard" one
// whole session's outline for its card, "hask-map" the selected session's map (a 1024-column
// overview that continuing a session hands back, a spectrogram and the take starts). Each runs once
// over one heap request it owns and frees; a newer generation stops it without publishing. The
// main thread starts them (from the drawing, once per frame) and waits for them at shut-down.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "corva_audio.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_drawer.h"
#include "hask_sdl.h"
#include "hask_services.h"
#include "hask_spectrum.h"
#include "hask_wav.h"

namespace {

// A peak at or below this counts as silence in normalise(), so faint noise is not stretched to
// full height.
constexpr float kOutlineFloor = 1e-4f;

// Holds copies of what the worker needs, filled on the main thread, so the worker does not read
// the library or take list while they change.
struct ThumbRequest {
  HaskAppState* app;
  int32_t generation;
  int32_t count;
  // Nonzero where thumb_request() has already carried an outline over; the worker skips that slot.
  uint8_t keep[kDrawerTakes];
  char paths[kDrawerTakes][kDrawerPathBytes];
  int32_t reference;
  // Frame range of each take inside the reference's source audio; read only when reference is set.
  int64_t starts[kDrawerTakes];
  int64_t ends[kDrawerTakes];
};

struct CardRequest {
  HaskAppState* app;
  int32_t slot;
  int32_t reference;
  char path[kDrawerPathBytes];
};

struct MapRequest {
  HaskDrawerJob* job;
  int32_t generation;
  int32_t session;
  int32_t count;
  char paths[kDrawerTakes][kDrawerPathBytes];
  double seconds[kDrawerTakes];
  int64_t frames[kDrawerTakes];
};

// Scales the loudest bin to 1, so with a top of 0.25 a bin of 0.1 becomes 0.4. All-zero bins stay
// as they are, which also avoids a division by zero.
void normalise(float* bins, int n) {
  float top = 0;
  for (int i = 0; i < n; ++i) top = std::max(top, bins[i]);
  if (top > kOutlineFloor)
    for (int i = 0; i < n; ++i) bins[i] /= top;
}

// Blocks until the thread ends. SDL_WaitThread releases the handle, so the pointer is cleared to
// keep a later call from waiting on it again.
void wait_thread(SDL_Thread** thread) {
  if (!*thread) return;
  SDL_WaitThread(*thread, nullptr);
  *thread = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Outline worker
// ---------------------------------------------------------------------------------------------

void thumbs_of_reference(ThumbRequest& r, HaskDrawer& d) {
  CorvaAudio audio = {};
  char err[96];
  // The takes of a reference are ranges of one source and thumb_request() gives them the same
  // path, so paths[0] is decoded once for them all.
  if (r.count <= 0 || corva_audio_decode(r.paths[0], &audio, nullptr, err, sizeof err) != kCorvaDecodeOk) return;
  const int ch = std::max(1, audio.channels);
  float bins[kDrawerBins];
  for (int k = 0; k < r.count; ++k) {
    if (d.outline_job_gen.load() != r.generation) break;
    std::fill(bins, bins + kDrawerBins, 0.0f);
    // Ranges are clamped to the decoded length, so a range reaching past the end reads no samples
    // outside the buffer.
    const int64_t start = std::clamp<int64_t>(r.starts[k], 0, audio.frames);
    const int64_t end = std::clamp<int64_t>(r.ends[k], 0, audio.frames);
    for (int64_t j = start; j < end; ++j) {
      // The divisor cannot be zero, because the loop body runs only when end is above start. For
      // 800 frames and 80 bins, the last frame gives 799 * 80 / 800 = 79, the last valid bin.
      const int64_t bin = (j - start) * kDrawerBins / (end - start);
      float v = 0;
      for (int c = 0; c < ch; ++c) v = std::max(v, std::fabs(audio.samples[j * ch + c]));
      bins[bin] = std::max(bins[bin], v);
    }
    normalise(bins, kDrawerBins);
    memcpy(d.outlines[k], bins, sizeof bins);
    // Release order makes the bins visible before the flag: a reader that loads 1 with acquire
    // sees the whole outline.
    d.outline_ready[k].store(1, std::memory_order_release);
    d.outlines_done.fetch_add(1);
  }
  corva_audio_free(&audio);
}

int thumb_worker(void* data) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  // The worker owns the request from here and frees it on return; the starter deletes it only when
  // no thread could be created.
  std::unique_ptr<ThumbRequest> r(static_cast<ThumbRequest*>(data));
  HaskDrawer& d = r->app->drawer;
  if (r->reference) {
    thumbs_of_reference(*r, d);
  } else {
    float bins[kDrawerBins];
    for (int k = 0; k < r->count; ++k) {
      if (d.outline_job_gen.load() != r->generation) break;
      if (r->keep[k]) continue;
      // An unreadable take gets a flat outline that is still published and counted, so
      // outlines_done can reach outlines_asked.
      if (hask_library_take_peaks(r->paths[k], bins, kDrawerBins) != 0) std::fill(bins, bins + kDrawerBins, 0.0f);
      normalise(bins, kDrawerBins);
      // Checked again because reading the peaks can take long enough for the list to go out of
      // date meanwhile.
      if (d.outline_job_gen.load() != r->generation) break;
      memcpy(d.outlines[k], bins, sizeof bins);
      d.outline_ready[k].store(1, std::memory_order_release);
      d.outlines_done.fetch_add(1);
    }
  }
  // Cleared after the last write to the shared outlines, since thumb_request() rebuilds those
  // arrays once it sees 0.
  d.outline_busy.store(0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Card worker
// ---------------------------------------------------------------------------------------------

int scard_worker(void* data) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  std::unique_ptr<CardRequest> r(static_cast<CardRequest*>(data));
  HaskDrawer& d = r->app->drawer;
  // The mask works as an index only while kDrawerCards is a power of two.
  HaskDrawerCard& card = d.cards[r->slot & (kDrawerCards - 1)];
  float bins[kDrawerBins] = {};
  bool ok = false;
  if (r->reference) {
    CorvaAudio audio = {};
    char err[96];
    if (corva_audio_decode(r->path, &audio, nullptr, err, sizeof err) == kCorvaDecodeOk) {
      corva_audio_bins(&audio, bins, kDrawerBins);
      corva_audio_free(&audio);
      ok = true;
    }
  } else {
    ok = hask_library_session_peaks(r->path, bins, kDrawerBins) == 0;
  }
  if (ok) {
    // The square root lifts quiet passages: 0.01 becomes 0.1 and 0.25 becomes 0.5, while 1 stays
    // 1.
    for (float& b : bins) b = b > 0 ? std::sqrt(b) : 0.0f;
    memcpy(card.outline, bins, sizeof bins);
  }
  // State 0 is pending, 1 is ready and 2 is failed. A failure leaves the slot's earlier outline
  // bytes in place, so readers must go by the state.
  card.state.store(ok ? 1 : 2, std::memory_order_release);
  d.card_busy.store(0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Map worker
// ---------------------------------------------------------------------------------------------

int map_worker(void* data) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  std::unique_ptr<MapRequest> r(static_cast<MapRequest*>(data));
  HaskDrawerJob& job = *r->job;
  // The map is built in private zeroed buffers and copied out at the end, so a stopped run leaves
  // the job's last map untouched.
  std::unique_ptr<float[]> columns(new (std::nothrow) float[kDrawerMapColumns]());
  std::unique_ptr<float[]> spectro(new (std::nothrow) float[kDrawerSpecColumns * kDrawerSpecRows]());
  std::unique_ptr<float[]> scratch(new (std::nothrow) float[kDrawerSpecColumns * kDrawerSpecRows]());
  std::vector<float> starts((size_t)std::max(1, r->count), 0.0f);
  if (!columns || !spectro || !scratch) {
    job.running.store(0);
    return 0;
  }
  double total = 0;
  for (int j = 0; j < r->count; ++j) total += std::max(0.0, r->seconds[j]);
  // With no takes or only zero lengths, a total of 1 keeps the divisions below defined.
  if (total <= 0) total = 1;
  double at = 0;
  bool stopped = false;
  for (int j = 0; j < r->count; ++j) {
    if (job.generation.load() != r->generation) {
      stopped = true;
      break;
    }
    const double len = std::max(0.0, r->seconds[j]);
    const double d0 = at, e = at + len;
    at = e;
    starts[(size_t)j] = (float)(d0 / total);
    // Takes are laid end to end in proportion to their seconds. With takes of 30 s and 90 s and
    // 1024 map columns, the first covers columns 0 to 255 and the second 256 to 1023.
    const int64_t s0 = (int64_t)(d0 * kDrawerSpecColumns / total), s1 = (int64_t)(e * kDrawerSpecColumns / total);
    const int64_t c0 = (int64_t)(d0 * kDrawerMapColumns / total), c1 = (int64_t)(e * kDrawerMapColumns / total);
    // A zero-length take at the very end starts at total, one column past the last, and has
    // nowhere to be drawn. Its start is already stored.
    if (s0 >= kDrawerSpecColumns || c0 >= kDrawerMapColumns) continue;
    // A take too short to fill a column still gets one. It may share that column with its
    // neighbour, which is why the peaks below are merged with max.
    const int64_t c_end = std::min<int64_t>(c0 < c1 ? c1 : c0 + 1, kDrawerMapColumns);
    const int64_t s_end = std::min<int64_t>(s0 < s1 ? s1 : s0 + 1, kDrawerSpecColumns);
    float* samples = nullptr;
    int64_t frames = 0;
    double rate = 0;
    // Samples are read as interleaved pairs, two per frame. A take that cannot be read leaves its
    // columns at zero, yet keeps its width and start.
    if (hask_wav_read(r->paths[j], &samples, &frames, &rate) == 0 && samples && frames > 0) {
      for (int64_t k = 0; k < frames; ++k) {
        const int64_t col = k * (c_end - c0) / frames + c0;
        if (col < c_end)
          columns[col] = std::max(columns[col], std::max(std::fabs(samples[2 * k]), std::fabs(samples[2 * k + 1])));
      }
      const int cols = (int)(s_end - s0);
      // The spectrogram is stored column by column, so column s0 begins at s0 * kDrawerSpecRows.
      // Going through scratch keeps a failed analysis out of the result.
      if (hask_clip_spectro(samples, frames, scratch.get(), cols, kDrawerSpecRows, (float)rate) == 0)
        memcpy(spectro.get() + s0 * kDrawerSpecRows, scratch.get(), sizeof(float) * (size_t)cols * kDrawerSpecRows);
    }
    free(samples);
  }
  if (!stopped) {
    std::lock_guard<std::mutex> hold(job.lock);
    // The generation may have moved since the last check in the loop. Testing it under the lock
    // and copying everything there gives readers that take the lock one consistent map.
    if (job.generation.load() == r->generation) {
      memcpy(job.columns, columns.get(), sizeof job.columns);
      memcpy(job.spectrogram, spectro.get(), sizeof job.spectrogram);
      job.count = std::min(r->count, kDrawerTakes);
      memcpy(job.starts, starts.data(), sizeof(float) * (size_t)job.count);
      job.session = r->session;
      job.ready = 1;
      job.fresh = 1;
    }
  }
  job.running.store(0);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Starting the workers (main thread)
// ---------------------------------------------------------------------------------------------

bool drawer_worker_start(SDL_Thread** thread, std::atomic<int32_t>* busy, int (*fn)(void*), const char* name,
                         void* request) {
  // Set before the thread exists: a quick worker could finish and store 0 before SDL_CreateThread
  // returns, and a 1 stored after that would stay for good.
  busy->store(1);
  *thread = SDL_CreateThread(fn, name, request);
  if (*thread) return true;
  busy->store(0);
  return false;
}

// Rebuilds the outline slots when the take list has changed, reusing outlines by take name and
// sending the rest to the worker. The static buffers are shared between calls, so it must stay on
// one thread.
void thumb_request(HaskAppState* app) {
  static float keep[kDrawerTakes][kDrawerBins];
  static char keep_name[kDrawerTakes][64];
  static uint8_t keep_ok[kDrawerTakes];
  HaskDrawer& d = app->drawer;
  const HaskLibrary& lib = app->library;
  const int s = d.selected;
  if (s < 0 || s >= lib.count || d.listed != s || d.outline_gen_seen == d.take_list_gen) return;
  // The running worker is told to stop and nothing else changes. As outline_gen_seen still differs
  // from take_list_gen, a later call tries again once busy is 0.
  if (d.outline_busy.load()) {
    d.outline_job_gen.fetch_add(1);
    return;
  }
  wait_thread(&d.outline_thread);
  auto* r = new (std::nothrow) ThumbRequest;
  if (!r) return;
  memset(r, 0, sizeof *r);
  r->app = app;
  const HaskSessionEntry& e = lib.sessions[s];
  const bool carry = strcmp(d.outline_session, e.path) == 0 && d.outline_count > 0 && !e.is_ref;
  const int previous = std::min(d.outline_count, kDrawerTakes);
  // The old outlines are copied first because slots may shift. With a new take in front, old slot
  // 0 moves to 1 and would overwrite old slot 1 before that moves to 2.
  memcpy(keep, d.outlines, sizeof keep);
  memcpy(keep_name, d.outline_names, sizeof keep_name);
  for (int k = 0; k < kDrawerTakes; ++k) keep_ok[k] = d.outline_ready[k].load();
  char source[kDrawerPathBytes] = "";
  r->reference = e.is_ref ? 1 : 0;
  if (e.is_ref) hask_library_ref_source(&lib, s, source, sizeof source, nullptr, nullptr);
  int asked = 0;
  const int count = std::min(d.take_count, kDrawerTakes);
  for (int k = 0; k < count; ++k) {
    const HaskTakeEntry& t = d.takes[k];
    d.outline_ready[k].store(0);
    if (carry) {
      for (int p = 0; p < previous; ++p) {
        if (!keep_ok[p] || strcmp(keep_name[p], t.name) != 0) continue;
        memcpy(d.outlines[k], keep[p], sizeof keep[p]);
        d.outline_ready[k].store(1);
        break;
      }
    }
    corva_text_cut(d.outline_names[k], sizeof d.outline_names[k], t.name);
    r->keep[k] = d.outline_ready[k].load();
    r->starts[k] = t.start;
    r->ends[k] = t.end;
    if (e.is_ref)
      corva_text_cut(r->paths[k], sizeof r->paths[k], source);
    else
      hask_library_take_path(&lib, s, t.name, r->paths[k], kDrawerPathBytes);
    if (!r->keep[k]) ++asked;
  }
  r->count = count;
  d.outline_count = count;
  corva_text_cut(d.outline_session, sizeof d.outline_session, e.path);
  d.outline_gen_seen = d.take_list_gen;
  // fetch_add returns the old value, so the added 1 makes the request match the counter: from 7,
  // both become 8.
  r->generation = d.outline_job_gen.fetch_add(1) + 1;
  d.outlines_done.store(0);
  d.outlines_asked = asked;
  // Every take was carried over, so no thread is needed and the request is freed here.
  if (asked == 0) {
    delete r;
    return;
  }
  if (!drawer_worker_start(&d.outline_thread, &d.outline_busy, thumb_worker, "hask-thumb", r)) delete r;
}

// Starts at most one card at a time; a call made while another is busy does nothing and has to be
// repeated later.
void scard_request(HaskAppState* app, int s) {
  HaskDrawer& d = app->drawer;
  const HaskLibrary& lib = app->library;
  if (s < 0 || s >= lib.count || lib_item_is_live(app, s)) return;
  const HaskSessionEntry& e = lib.sessions[s];
  int found = 0;
  scard_find(app, &e, &found);
  if (found || d.card_busy.load()) return;
  wait_thread(&d.card_thread);
  auto* r = new (std::nothrow) CardRequest{};
  if (!r) return;
  r->app = app;
  // Slots are handed out in rotation, so a new card replaces the one that was given its slot
  // longest ago.
  r->slot = d.card_next++ & (kDrawerCards - 1);
  r->reference = e.is_ref ? 1 : 0;
  if (e.is_ref)
    hask_library_ref_source(&lib, s, r->path, sizeof r->path, nullptr, nullptr);
  else
    hask_library_session_path(&lib, s, r->path, sizeof r->path);
  HaskDrawerCard& card = d.cards[r->slot];
  card.state.store(0);
  // The key holds the take count and modification value besides the path, so a change in either
  // gives the session a different key.
  if (!corva_text_printf(card.key, sizeof card.key, "%s|%d|%llu", e.path, e.takes, (unsigned long long)e.modified)) {
    card.key[0] = '\0';
    delete r;
    return;
  }
  if (!drawer_worker_start(&d.card_thread, &d.card_busy, scard_worker, "hask-scard", r)) {
    card.key[0] = '\0';
    delete r;
  }
}

void map_request(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  HaskDrawerJob& job = d.map_job;
  const HaskLibrary& lib = app->library;
  const int s = d.selected;
  if (s < 0 || s >= lib.count || lib.sessions[s].is_ref) return;
  {
    std::lock_guard<std::mutex> hold(job.lock);
    // The map for this session is already there or on its way. Session and ready are read under
    // the lock because the worker writes them under it.
    if ((job.ready || job.running.load()) && job.session == s) return;
  }
  // A map for another session is being built: stop it and leave the new one to a later call,
  // rather than block drawing on the wait.
  if (job.running.load()) {
    job.generation.fetch_add(1);
    return;
  }
  wait_thread(&job.thread);
  if (d.listed != s) return;
  auto* r = new (std::nothrow) MapRequest;
  if (!r) return;
  memset(r, 0, sizeof *r);
  r->job = &job;
  r->generation = job.generation.fetch_add(1) + 1;
  r->session = s;
  r->count = std::min(d.take_count, kDrawerTakes);
  for (int k = 0; k < r->count; ++k) {
    hask_library_take_path(&lib, s, d.takes[k].name, r->paths[k], kDrawerPathBytes);
    r->seconds[k] = d.takes[k].seconds;
    r->frames[k] = d.takes[k].end - d.takes[k].start;
  }
  {
    std::lock_guard<std::mutex> hold(job.lock);
    job.ready = 0;
    // Recorded before the start, so that calls made while the worker runs see their session and
    // return. If the start fails, ready and running are both 0 and the next call tries again.
    job.session = s;
  }
  if (!drawer_worker_start(&job.thread, &job.running, map_worker, "hask-map", r)) delete r;
}

// All stop signals go out before the first wait, so the workers wind down side by side. The card
// worker checks no generation and is simply waited for until it finishes.
void drawer_workers_stop(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  d.outline_job_gen.fetch_add(1);
  for (HaskDrawerJob* job : {&d.map_job, &d.map_spare}) job->generation.fetch_add(1);
  d.join_stale.store(1);
  wait_thread(&d.outline_thread);
  wait_thread(&d.card_thread);
  wait_thread(&d.map_job.thread);
  wait_thread(&d.map_spare.thread);
  join_wait(app);
}
