// corva_player: the in-memory player (see corva_player.h). The main thread publishes requests in
// atomic words and buffers through the pending slot; the audio thread applies them at the top of
// each render and hands replaced buffers back through the retired slot. Render reads atomics and
// the current buffer's samples only: no lock, no allocation, no call out.
// Owns the buffers it was given until they are handed back through retired or unload.
#include "corva_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "corva_audio.h"
#include "corva_invariant.h"
#include "corva_thread.h"

namespace {

constexpr float kDefaultLoopFadeMs = 10.0f;
constexpr float kMaxLoopFadeMs = 500.0f;
constexpr int64_t kMinLoopSpan = 3;      // shorter spans end instead of looping
constexpr int64_t kMinFadeSpan = 9;      // shorter spans loop without a crossfade
constexpr double kSeekTolerance = 0.5;   // frames either side of a region that still count as in it
constexpr auto kUnloadWait = std::chrono::milliseconds(200);
constexpr auto kUnloadPoll = std::chrono::microseconds(200);

// The buffer that requests measure against: the one about to play, else the one playing.
CorvaAudio* request_buffer(const CorvaPlayer* p) {
  CorvaAudio* b = p->pending.load(std::memory_order_acquire);
  return b ? b : p->cur.load(std::memory_order_acquire);
}

// The buffer that queries describe: the one playing, else the one about to.
CorvaAudio* query_buffer(const CorvaPlayer* p) {
  CorvaAudio* b = p->cur.load(std::memory_order_acquire);
  return b ? b : p->pending.load(std::memory_order_acquire);
}

// A fraction as a frame index of a buffer of n frames; non-finite fractions count as 0 and the
// result stays within 0..n so the conversion to an integer is always defined.
int64_t frames_at(int64_t n, double x) {
  if (!std::isfinite(x)) x = 0.0;
  return static_cast<int64_t>(static_cast<double>(n) * std::clamp(x, 0.0, 1.0));
}

// Linear read of frame position `at` (0 <= at, truncated at + 1 < frames).
inline void read_frame(const CorvaAudio* a, double at, float* l, float* r) {
  CORVA_ASSERT_INVARIANT(at >= 0.0 && at < static_cast<double>(a->frames - 1),
                         "the player reads a frame and the one after it inside its buffer");
  const int64_t k = static_cast<int64_t>(at);
  const float t = static_cast<float>(at - static_cast<double>(k));
  const int ch = a->channels;
  const float* s0 = a->samples + k * ch;
  const float* s1 = s0 + ch;
  *l = s0[0] + (s1[0] - s0[0]) * t;
  *r = ch > 1 ? s0[1] + (s1[1] - s0[1]) * t : *l;
}

// Marks the audio thread inside render for the whole call, however it returns.
struct RenderMark {
  std::atomic<uint64_t>& seq;
  explicit RenderMark(std::atomic<uint64_t>& s) : seq(s) { seq.fetch_add(1, std::memory_order_seq_cst); }
  ~RenderMark() { seq.fetch_add(1, std::memory_order_seq_cst); }
  RenderMark(const RenderMark&) = delete;
  RenderMark& operator=(const RenderMark&) = delete;
};

}  // namespace

// ---- ownership ----------------------------------------------------------------------------------

void corva_player_free_buffer(CorvaAudio* buffer) {
  if (!buffer) return;
  corva_audio_free(buffer);
  delete buffer;
}

void corva_player_init(CorvaPlayer* p) {
  if (!p) return;
  p->cur.store(nullptr);
  p->pending.store(nullptr);
  p->retired.store(nullptr);
  p->playing.store(0);
  p->loop.store(0);
  p->seek_req.store(0);
  p->loads.store(0);
  p->seek_to.store(0.0);
  p->pos = 0.0;
  p->shown_pos.store(0);
  p->ended.store(0);
  p->gain.store(1.0f);
  p->region_on.store(0);
  p->region_in.store(0);
  p->region_a.store(0);
  p->region_b.store(0);
  p->loop_fade_ms.store(kDefaultLoopFadeMs);
  p->render_seq.store(0);
}

void corva_player_load(CorvaPlayer* p, CorvaAudio* buffer, bool play) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p) return;
  p->playing.exchange(0);
  p->ended.exchange(0);
  p->shown_pos.exchange(0);
  p->region_on.exchange(0);
  p->region_in.exchange(0);
  // Emptying retired first lets the audio thread take the new buffer at its next block.
  corva_player_free_buffer(p->retired.exchange(nullptr, std::memory_order_acq_rel));
  // A pending buffer still here was never taken by the audio thread, so nothing reads it.
  corva_player_free_buffer(p->pending.exchange(buffer, std::memory_order_acq_rel));
  p->loads.fetch_add(1);
  if (play) p->playing.exchange(1);
}

CorvaAudio* corva_player_retired(CorvaPlayer* p) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  return p ? p->retired.exchange(nullptr, std::memory_order_acq_rel) : nullptr;
}

void corva_player_unload(CorvaPlayer* p, CorvaAudio** cur_out, CorvaAudio** retired_out) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p) return;
  p->playing.exchange(0);
  corva_player_free_buffer(p->pending.exchange(nullptr, std::memory_order_acq_rel));
  if (cur_out) {
    CorvaAudio* taken = p->cur.exchange(nullptr, std::memory_order_seq_cst);
    // A render that began before the exchange may still read `taken`. Renders run one after
    // another on the audio thread, so once the sequence is even (none inside) or has moved on
    // (that one left), nothing can. A stopped stream never renders, so this ends at once there.
    const uint64_t seq = p->render_seq.load(std::memory_order_seq_cst);
    if (seq & 1u) {
      const auto give_up = std::chrono::steady_clock::now() + kUnloadWait;
      while (p->render_seq.load(std::memory_order_seq_cst) == seq &&
             std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(kUnloadPoll);
    }
    // That render may have swapped in the pending buffer we missed; then it is the current one
    // and the buffer taken above is the one it replaced, so it joins the retired slot (which the
    // swap found empty, since the audio thread only swaps into an empty retired slot).
    if (CorvaAudio* late = p->cur.exchange(nullptr, std::memory_order_seq_cst)) {
      if (taken) corva_player_free_buffer(p->retired.exchange(taken, std::memory_order_acq_rel));
      taken = late;
    }
    *cur_out = taken;
  }
  if (retired_out) *retired_out = p->retired.exchange(nullptr, std::memory_order_acq_rel);
  p->shown_pos.exchange(0);
}

void corva_player_empty(CorvaPlayer* p) {
  if (!p) return;
  corva_player_stop(p);
  CorvaAudio* cur = nullptr;
  CorvaAudio* retired = nullptr;
  corva_player_unload(p, &cur, &retired);
  corva_player_free_buffer(cur);
  corva_player_free_buffer(retired);
}

// ---- requests (main thread) ---------------------------------------------------------------------

void corva_player_seek(CorvaPlayer* p, double x) {
  if (!p) return;
  const CorvaAudio* b = request_buffer(p);
  double target = 0.0;
  if (b) {
    if (!std::isfinite(x)) x = 0.0;
    x = std::clamp(x, 0.0, 1.0);
    target = static_cast<double>(b->frames) * x;
    if (p->region_on.load()) {
      const int64_t n = b->frames;
      const double a = n > 0 ? static_cast<double>(p->region_a.load()) / static_cast<double>(n) : 0.0;
      const double e = n > 0 ? static_cast<double>(p->region_b.load()) / static_cast<double>(n) : 0.0;
      const double tol = n > 0 ? kSeekTolerance / static_cast<double>(n) : 0.0;
      p->region_in.exchange(a - tol <= x && x <= e + tol ? 1 : 0);
    }
  }
  // The target is complete before the request is raised; the audio thread takes it with acquire.
  p->seek_to.store(target, std::memory_order_release);
  p->seek_req.exchange(1, std::memory_order_acq_rel);
  p->shown_pos.exchange(static_cast<int64_t>(target));
}

void corva_player_play(CorvaPlayer* p) {
  if (!p) return;
  if (p->ended.load() == 0) {
    p->playing.exchange(1);
    return;
  }
  double x = 0.0;
  const CorvaAudio* b = request_buffer(p);
  if (p->region_on.load() && p->region_in.load() && b && b->frames > 0)
    x = static_cast<double>(p->region_a.load()) / static_cast<double>(b->frames);
  corva_player_seek(p, x);
  p->ended.exchange(0);
  p->playing.exchange(1);
}

void corva_player_pause(CorvaPlayer* p) {
  if (p) p->playing.exchange(0);
}

void corva_player_stop(CorvaPlayer* p) {
  if (!p) return;
  p->playing.exchange(0);
  corva_player_seek(p, 0.0);
}

void corva_player_set_region(CorvaPlayer* p, bool on, double a, double b) {
  if (!p) return;
  int64_t result = 0;
  const CorvaAudio* buf = request_buffer(p);
  if (on && buf && buf->frames >= 1) {
    const double start = std::isfinite(a) ? std::max(0.0, a) : 0.0;
    const double end = std::isfinite(b) ? std::max(start, std::min(1.0, b)) : start;
    p->region_a.exchange(frames_at(buf->frames, start));
    p->region_b.exchange(frames_at(buf->frames, end));
    result = 1;
  }
  p->region_on.exchange(result);
  p->region_in.exchange(result);
}

bool corva_player_region_armed(const CorvaPlayer* p) {
  return p && p->region_on.load() && p->region_in.load();
}

void corva_player_set_loop(CorvaPlayer* p, bool on) {
  if (p) p->loop.exchange(on ? 1 : 0);
}

void corva_player_set_gain(CorvaPlayer* p, float gain) {
  if (p) p->gain.store(gain, std::memory_order_relaxed);
}

void corva_player_set_loop_fade(CorvaPlayer* p, float ms) {
  if (!p) return;
  // NaN fails both tests and lands on 0 like a negative value.
  const float v = ms > 0.0f ? std::min(ms, kMaxLoopFadeMs) : 0.0f;
  p->loop_fade_ms.store(v, std::memory_order_relaxed);
}

// ---- queries (main thread) ----------------------------------------------------------------------

float corva_player_loop_fade(const CorvaPlayer* p) {
  return p ? p->loop_fade_ms.load(std::memory_order_relaxed) : 0.0f;
}

bool corva_player_loaded(const CorvaPlayer* p) {
  return p && query_buffer(p) != nullptr;
}

bool corva_player_playing(const CorvaPlayer* p) {
  return p && p->playing.load() != 0;
}

float corva_player_frac(const CorvaPlayer* p) {
  if (!p) return 0.0f;
  const CorvaAudio* b = query_buffer(p);
  if (!b || b->frames <= 0) return 0.0f;
  const double q = static_cast<double>(p->shown_pos.load()) / static_cast<double>(b->frames);
  if (!(q > 0.0)) return 0.0f;
  return static_cast<float>(std::min(q, 1.0));
}

double corva_player_duration(const CorvaPlayer* p) {
  if (!p) return 0.0;
  const CorvaAudio* b = query_buffer(p);
  return b ? corva_audio_duration(b) : 0.0;
}

// ---- render (audio thread) ----------------------------------------------------------------------

void corva_player_render(CorvaPlayer* p, float* left, float* right, int n, double device_rate) {
  corva_player_render_seen(p, left, right, n, device_rate, nullptr);
}

namespace {

// Fills `seen` when the render leaves, however it returns; declared after the render mark, so it
// runs while the mark still holds the window open.
struct SeenOnExit {
  const CorvaPlayer* p;
  CorvaPlayerSeen* seen;
  ~SeenOnExit() {
    if (!seen) return;
    const CorvaAudio* a = p->cur.load(std::memory_order_seq_cst);
    seen->loaded = a ? 1 : 0;
    seen->rate = a ? a->rate : 0.0;
    seen->pos = p->pos;
  }
};

}  // namespace

void corva_player_render_seen(CorvaPlayer* p, float* left, float* right, int n, double device_rate,
                              CorvaPlayerSeen* seen) {
  // The audio thread's hook, or the main thread rendering offline (a video export).
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO | CORVA_THREAD_MAIN);
  if (seen) *seen = CorvaPlayerSeen{};
  if (!p || n <= 0 || !(device_rate > 0.0) || !left || !right) return;
  RenderMark mark(p->render_seq);
  SeenOnExit on_exit{p, seen};

  // Swap in a loaded buffer. The retired slot holds one buffer, so while the owner has not taken
  // the last one back the swap waits; the old buffer stays silent meanwhile, since a load has
  // already reset play state and any seek asked after it belongs to the new buffer.
  if (p->retired.load(std::memory_order_acquire) == nullptr) {
    if (CorvaAudio* next = p->pending.exchange(nullptr, std::memory_order_acq_rel)) {
      CorvaAudio* old = p->cur.exchange(next, std::memory_order_seq_cst);
      // Only the main thread empties retired, so the slot is still empty here.
      if (old) p->retired.store(old, std::memory_order_release);
      p->pos = 0.0;
    }
  } else if (p->pending.load(std::memory_order_acquire) != nullptr) {
    return;
  }

  const CorvaAudio* a = p->cur.load(std::memory_order_seq_cst);
  if (!a || !a->samples || a->frames <= 0 || a->channels <= 0) return;
  const int64_t frames = a->frames;

  int64_t one = 1;
  if (p->seek_req.compare_exchange_strong(one, 0, std::memory_order_acquire, std::memory_order_relaxed)) {
    const double to = p->seek_to.load(std::memory_order_acquire);
    p->pos = std::min(std::max(0.0, to), static_cast<double>(frames - 1));
  }

  if (p->playing.load(std::memory_order_acquire) == 0) return;

  const double step = a->rate / device_rate;
  int64_t start = 0, end = frames;
  if (p->region_on.load(std::memory_order_relaxed) && p->region_in.load(std::memory_order_relaxed)) {
    start = p->region_a.load(std::memory_order_relaxed);
    end = p->region_b.load(std::memory_order_relaxed);
  }
  const int64_t lim = std::min(end, frames);
  const int64_t span = lim - start;
  const bool loop = p->loop.load(std::memory_order_relaxed) != 0;
  const float fade_ms = p->loop_fade_ms.load(std::memory_order_relaxed);
  int64_t fade = 0;
  if (loop && fade_ms > 0.0f && span >= kMinFadeSpan)
    fade = std::min(span / 4, static_cast<int64_t>(static_cast<double>(fade_ms) * 0.001 * a->rate));
  const bool can_loop = loop && span >= kMinLoopSpan;
  const double fade_at = static_cast<double>(lim - fade);

  double pos = p->pos;
  for (int i = 0; i < n; i++) {
    if (static_cast<int64_t>(pos) >= lim - 1) {
      if (!can_loop) {
        p->pos = pos;
        p->playing.exchange(0, std::memory_order_acq_rel);
        p->ended.exchange(1, std::memory_order_acq_rel);
        p->shown_pos.exchange(lim, std::memory_order_acq_rel);
        return;
      }
      pos = std::max(static_cast<double>(start), pos - fade_at + static_cast<double>(start));
      // A position far past the span (a region set behind the play position, or a step longer
      // than the span) would wrap into the tail again: restart the span instead of spinning.
      if (static_cast<int64_t>(pos) >= lim - 1) pos = static_cast<double>(start);
    }
    float l, r;
    read_frame(a, pos, &l, &r);
    if (fade > 0 && pos >= fade_at) {
      const double into = pos - fade_at;
      float l2, r2;
      read_frame(a, into + static_cast<double>(start), &l2, &r2);
      const float w = static_cast<float>(into / static_cast<double>(fade));
      l = (1.0f - w) * l + w * l2;
      r = (1.0f - w) * r + w * r2;
    }
    const float g = p->gain.load(std::memory_order_relaxed);
    left[i] += g * l;
    right[i] += g * r;
    pos += step;
    p->pos = pos;
  }
  p->shown_pos.exchange(static_cast<int64_t>(pos), std::memory_order_acq_rel);
}
