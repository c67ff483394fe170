// hask_engine_audio: the capture engine's audio callback. Mixes the device's inputs to stereo,
// lets the hooked subsystems add and process sound, runs the filtered trigger envelope through
// the gate, writes gated takes with their pre-roll onto the tape, seals finished takes, fills the
// scope, the overview and the mono ring, and produces the limited monitor output.
// Audio thread only: it never locks, allocates, logs or makes a system call but reading the clock.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "hask_engine.h"

#include "corva_biquad.h"
#include "corva_invariant.h"
#include "corva_rig_mix.h"
#include "corva_thread.h"
#include "hask_pa_mac.h"

using namespace hask_engine_internal;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and scratch buffers
// [SECTION] Small helpers: hooks, mixing, tape cursor, overview, scope marks, sealed ring
// [SECTION] Take reach and sealing
// [SECTION] Requests: clear, seek, cull
// [SECTION] One block (at most kHaskEngineMaxBlock frames)
// [SECTION] Stream callback

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and scratch buffers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float kEnvelopeDecay = 0.9995f;   // per frame, trigger envelope and monitor ride envelope
constexpr float kFadeStep = 0.0015f;        // fade moves this share of the way each frame
constexpr float kRecordingLevel = 0.0005f;  // fade level above which a frame is recorded
constexpr float kRideFall = 0.02f;
constexpr float kRideRise = 0.0015f;
constexpr float kRideTargetLevel = 0.708f;
constexpr float kRideEnvelopeFloor = 0.125f;
constexpr float kRideMaxGain = 8.0f;
constexpr float kLimiterRelease = 0.99983f;
constexpr float kMeterFall = 0.85f;
constexpr double kOnsetPadSeconds = 0.005;
constexpr double kUnderResetSeconds = 0.12;
constexpr double kPrerollRampSeconds = 0.01;
constexpr double kFilterLimit = 0.45;  // band-pass centre and high-cut corner, share of the rate
constexpr double kMinBandQ = 0.3;
constexpr int64_t kMarkColumnsMax = 510;
constexpr double kTwoPi = 6.283185307179586;

// The sealed-take ring and the scope ring index their slots by a free-running 32-bit count taken
// modulo the ring's size; the count's wrap lands on slot 0 only when that size divides 2^32.
static_assert(std::has_single_bit((unsigned)kHaskEngineSealSlots), "the sealed-take ring's size divides 2^32");
static_assert(std::has_single_bit((unsigned)kHaskEngineScopeColumns), "the scope ring's size divides 2^32");

// Made once for the largest block; only the callback touches them.
float g_planes[kHaskEngineMaxChannels][kHaskEngineMaxBlock];
float* g_plane_ptrs[kHaskEngineMaxChannels];
float g_player_left[kHaskEngineMaxBlock];
float g_player_right[kHaskEngineMaxBlock];
float g_tap_buffer[2 * kHaskEngineMaxBlock];

// ---------------------------------------------------------------------------------------------
// [SECTION] Small helpers: hooks, mixing, tape cursor, overview, scope marks, sealed ring
// ---------------------------------------------------------------------------------------------

template <typename Fn>
struct Hooked {
  Fn fn = nullptr;
  void* user = nullptr;
};

// One load of the published pair; the pair stays valid until this block has been left.
template <typename Fn>
Hooked<Fn> hook_get(const HaskHook& hook) {
  Hooked<Fn> out;
  const HaskHookPair* pair = hook.pair.load(std::memory_order_seq_cst);
  if (pair) {
    out.fn = reinterpret_cast<Fn>(pair->fn);
    out.user = pair->user;
  }
  return out;
}

// Input mix with the rig's mixer. The rig module's own mixing joins here once it exists; until
// then every mixer mixes as a null one: channel 0 left, channel 1 (0 for mono) right.
void mix_interleaved(CorvaRigMixer* mixer, const float* input, int channels, float* left, float* right,
                     int frames) {
  if (mixer && input && channels >= 1) {  // the device's rig mixes its inputs to the pair
    corva_rig_mix_interleaved(mixer, input, channels, left, right, frames);
    return;
  }
  if (!input || channels < 1) {
    std::memset(left, 0, sizeof(float) * frames);
    std::memset(right, 0, sizeof(float) * frames);
    return;
  }
  if (channels == 2) {  // the common stereo device, with a stride the compiler can see
    for (int k = 0; k < frames; k++) {
      left[k] = input[2 * (size_t)k];
      right[k] = input[2 * (size_t)k + 1];
    }
    return;
  }
  const int second = channels > 1 ? 1 : 0;
  for (int k = 0; k < frames; k++) {
    left[k] = input[(size_t)k * channels];
    right[k] = input[(size_t)k * channels + second];
  }
}

void mix_planar(CorvaRigMixer* mixer, float* const* planes, int channels, float* left, float* right,
                int frames) {
  if (mixer && planes && channels >= 1) {
    corva_rig_mix_planar(mixer, planes, channels, left, right, frames);
    return;
  }
  if (!planes || channels < 1) {
    std::memset(left, 0, sizeof(float) * frames);
    std::memset(right, 0, sizeof(float) * frames);
    return;
  }
  std::memcpy(left, planes[0], sizeof(float) * frames);
  std::memcpy(right, planes[channels > 1 ? 1 : 0], sizeof(float) * frames);
}

// Keeps the chunk of the last frame touched, so consecutive frames cost no division. A chunk
// seen during a block stays valid for the block: retired chunks are kept 250 ms before reuse.
struct TapeCursor {
  int64_t first = 0;
  int64_t end = 0;  // empty until the first access
  float* chunk = nullptr;
};

inline float* cursor_frame(const HaskTape* tape, TapeCursor* cur, int64_t frame) {
  if (frame < cur->first || frame >= cur->end) {
    if (frame < 0 || tape->chunk_frames <= 0) return nullptr;
    const int64_t index = frame / tape->chunk_frames;
    cur->chunk = hask_tape_chunk(tape, index);
    cur->first = index * tape->chunk_frames;
    cur->end = cur->first + tape->chunk_frames;
  }
  return cur->chunk ? cur->chunk + 2 * (frame - cur->first) : nullptr;
}

// Asks for the cache lines the next block is going to store to, as this block ends: the history
// ring's slots for its frames and, while a take goes on onto backed tape, the tape frames
// [first, end) it continues on (8 frames to a 64-byte line). The history ring comes back round
// every few seconds and the take goes onto fresh tape, so both miss the caches; asked for now,
// they arrive while the next block mixes and filters its input instead of stalling its stores.
[[gnu::noinline]] void ask_next_lines(const HaskEngine* e, int64_t first, int64_t end, bool take, int frames) {
  const int32_t length = e->history_frames;
  int32_t at = e->history_index;
  for (int f = 0; f < frames;) {  // once per stretch of the ring without a wrap
    const int n = std::min(frames - f, length - at);
    const float* slots = e->history + 2 * (size_t)at;
    for (int q = 0; q < n; q += 8) __builtin_prefetch(slots + 2 * q, 1, 3);
    f += n;
    at = at + n >= length ? 0 : at + n;
  }
  if (!take) return;
  TapeCursor cur;
  for (int64_t frame = first; frame < end;) {  // once per chunk
    const float* at_frame = cursor_frame(&e->tape, &cur, frame);
    if (!(frame >= cur.first && frame < cur.end)) return;  // outside the tape
    const int64_t n = std::min(end, cur.end) - frame;
    if (at_frame)
      for (int64_t q = 0; q < n; q += 8) __builtin_prefetch(at_frame + 2 * q, 1, 3);
    frame += n;
  }
}

inline void overview_raise(HaskEngine* e, int64_t frame, float peak) {
  int64_t bin_frames = e->overview_bin_frames.load(std::memory_order_relaxed);
  int64_t bin = frame / bin_frames;
  while (bin >= kHaskEngineOverviewBins) {
    // Fold: pairs of bins become one, the upper half empties, each bin covers twice the frames.
    for (int n = 0; n < kHaskEngineOverviewBins / 2; n++) {
      float a = e->overview[2 * n].load(std::memory_order_relaxed);
      float b = e->overview[2 * n + 1].load(std::memory_order_relaxed);
      e->overview[n].store(std::max(a, b), std::memory_order_relaxed);
    }
    for (int n = kHaskEngineOverviewBins / 2; n < kHaskEngineOverviewBins; n++)
      e->overview[n].store(0.0f, std::memory_order_relaxed);
    bin_frames *= 2;
    e->overview_bin_frames.store(bin_frames, std::memory_order_relaxed);
    bin = frame / bin_frames;
  }
  CORVA_ASSERT_INVARIANT(bin >= 0 && bin < kHaskEngineOverviewBins, "a frame's overview bin lies inside the overview");
  if (e->overview[bin].load(std::memory_order_relaxed) < peak) e->overview[bin].store(peak, std::memory_order_relaxed);
}

// Writes one frame of the current take at tape frame `frame` (skipped when its chunk is absent)
// and raises the overview.
inline void tape_write(HaskEngine* e, TapeCursor* cur, int64_t frame, float left, float right) {
  float* at = cursor_frame(&e->tape, cur, frame);
  if (at) {
    at[0] = left;
    at[1] = right;
  }
  overview_raise(e, frame, std::max(std::fabs(left), std::fabs(right)));
}

// Where the take's frames go in this block: onto the tape below its backed end, or into the stash
// while the tape under the write position is not backed yet (or earlier frames still wait there).
struct TakeSink {
  int64_t end = 0;  // the tape's writable end
  bool stash = false;
};

// Puts the take's frame at tape frame `frame`. False when it has to be dropped: the tape is full
// there, or the stash is (the grow thread has not backed the tape for a whole history).
inline bool take_put(HaskEngine* e, TapeCursor* cur, const TakeSink& sink, int64_t frame, float left, float right) {
  if (!sink.stash) {
    if (frame >= sink.end) return false;
    tape_write(e, cur, frame, left, right);
    return true;
  }
  const int32_t held = e->stash_count.load(std::memory_order_relaxed);
  if (held >= e->history_frames) return false;
  if (held == 0) e->stash_base = frame;
  e->stash[2 * (size_t)held] = left;
  e->stash[2 * (size_t)held + 1] = right;
  e->stash_count.store(held + 1, std::memory_order_relaxed);
  overview_raise(e, frame, std::max(std::fabs(left), std::fabs(right)));
  return true;
}

// Moves held frames onto the tape once it backs them again, in order; what does not fit yet stays.
void stash_flush(HaskEngine* e, int64_t released, int64_t backed_end) {
  const int32_t held = e->stash_count.load(std::memory_order_relaxed);
  if (held == 0 || e->stash_base < released || e->stash_base >= backed_end) return;
  const int32_t n = (int32_t)std::min<int64_t>(held, backed_end - e->stash_base);
  TapeCursor cur;
  for (int32_t k = 0; k < n; k++) {
    float* at = cursor_frame(&e->tape, &cur, e->stash_base + k);
    if (at) {
      at[0] = e->stash[2 * (size_t)k];
      at[1] = e->stash[2 * (size_t)k + 1];
    }
  }
  if (n < held) std::memmove(e->stash, e->stash + 2 * (size_t)n, sizeof(float) * 2 * (size_t)(held - n));
  e->stash_base += n;
  e->stash_count.store(held - n, std::memory_order_relaxed);
}

// Sets a flag in the last min(frames / frames-per-column, 510) + 1 completed scope columns.
void mark_columns(const HaskEngine* e, std::atomic<uint8_t>* flags, int64_t frames) {
  const int32_t count = e->scope_count.load(std::memory_order_relaxed);
  int64_t n = std::min<int64_t>(frames / e->frames_per_column, kMarkColumnsMax) + 1;
  for (int64_t q = 0; q < n && q < count; q++)
    flags[(count - 1 - q) % kHaskEngineScopeColumns].store(1, std::memory_order_relaxed);
}

// Single-producer side of the sealed-take ring: the slot is written before the count is raised.
bool seal_push(HaskEngine* e, const HaskTakeSeg& seg) {
  const int32_t w = e->seal_write.load(std::memory_order_relaxed);
  const int32_t r = e->seal_read.load(std::memory_order_acquire);
  CORVA_ASSERT_INVARIANT((uint32_t)w - (uint32_t)r <= (uint32_t)kHaskEngineSealSlots,
                         "the sealed-take ring holds no more unread takes than it has slots");
  if ((int32_t)((uint32_t)w - (uint32_t)r) >= kHaskEngineSealSlots) return false;
  e->seal_ring[(uint32_t)w % kHaskEngineSealSlots] = seg;
  e->seal_write.store((int32_t)((uint32_t)w + 1), std::memory_order_release);
  return true;
}

// Moves a take that found the ring full into the ring once the reader has made room.
void spill_flush(HaskEngine* e) {
  if (e->spill_pending && seal_push(e, e->spill)) e->spill_pending = 0;
}

int32_t sat_inc(int32_t v) { return v < INT32_MAX ? v + 1 : v; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Take reach and sealing
// ---------------------------------------------------------------------------------------------

int32_t take_reach(const HaskEngine* e, int32_t pre_roll, int32_t look_back, int32_t pad) {
  const int64_t c = e->clock;
  int64_t reach = pre_roll;
  if (look_back > 0 && e->onset_count > 0) {
    const int32_t n = std::min(e->onset_count, kHaskEngineOnsets);
    int64_t earliest = 0;
    bool found = false;
    for (int32_t m = 0; m < n; m++) {
      const int64_t onset = e->onsets[(e->onset_count - 1 - m) % kHaskEngineOnsets];
      if (onset < c - look_back) break;
      earliest = found ? std::min(earliest, onset) : onset;
      found = true;
    }
    if (found && c + pad - earliest > pre_roll) reach = c + pad - earliest;
  }
  return (int32_t)std::min<int64_t>(reach, e->history_frames - 1);
}

// A take that finds the ring full is kept in `spill` rather than dropped; takes sealed after it
// join it (they follow it on the tape without a gap) until the ring has room, so no recorded
// frame is ever left without a segment.
void seal_take(HaskEngine* e, int64_t end) {
  const HaskTakeSeg seg{e->take_start, end, e->clock - e->take_end_clock};
  // The count goes up before the segment is published: the main thread shortens its take table to
  // this count after draining the ring, so a segment seen before its count would be dropped.
  e->sealed.store(e->sealed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  spill_flush(e);
  if (e->spill_pending) {
    e->spill.end = end;
    e->spill.elapsed = seg.elapsed;
  } else if (!seal_push(e, seg)) {
    e->spill = seg;
    e->spill_pending = 1;
  }
  e->take_pending.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Requests: clear, seek, cull
// ---------------------------------------------------------------------------------------------

namespace {

void reset_overview(HaskEngine* e) {
  for (auto& bin : e->overview) bin.store(0.0f, std::memory_order_relaxed);
  e->overview_bin_frames.store(kHaskEngineFirstBinFrames, std::memory_order_relaxed);
}

void apply_clear(HaskEngine* e, int64_t* i, int64_t* j) {
  *i = 0;
  *j = 0;
  e->takes.store(0, std::memory_order_relaxed);
  e->sealed.store(0, std::memory_order_relaxed);
  e->fade = 0;
  e->gate_open = 0;
  e->gate_open_published.store(0, std::memory_order_relaxed);
  e->recording.store(0, std::memory_order_relaxed);
  e->take_pending.store(0, std::memory_order_relaxed);
  e->take_start_count = 0;
  e->take_start_head = 0;
  e->reach_extra = 0;
  e->onset_count = 0;
  e->above = 0;
  e->over_count = 0;
  for (int c = 0; c < 2; c++) e->band_x1[c] = e->band_x2[c] = e->band_y1[c] = e->band_y2[c] = 0;
  e->take_end_clock = 0;
  e->take_start = 0;
  e->closed_count = kHaskEngineClosedIdle;
  e->spill_pending = 0;  // its frames are gone with the positions
  e->stash_count.store(0, std::memory_order_relaxed);
  reset_overview(e);
}

void apply_cull(HaskEngine* e, int64_t* i, int64_t* j) {
  if (e->take_start_count <= 0) return;
  CORVA_ASSERT_INVARIANT(e->take_start_count <= e->take_start_head && e->take_start_count <= kHaskEngineTakeStarts,
                         "the take starts a cull can find are still in their ring");
  const int32_t sealed = e->sealed.load(std::memory_order_relaxed);
  if (!e->recording.load(std::memory_order_relaxed) && !e->take_pending.load(std::memory_order_relaxed) && sealed > 0)
    e->sealed.store(sealed - 1, std::memory_order_relaxed);
  e->take_start_count--;
  e->take_start_head--;
  const int64_t w = std::clamp<int64_t>(e->take_starts[e->take_start_head % kHaskEngineTakeStarts], 0, *i);
  if (e->spill_pending) {  // the culled take may still wait outside the ring
    e->spill.end = std::min(e->spill.end, w);
    if (e->spill.end <= e->spill.start) e->spill_pending = 0;
  }
  const int32_t held = e->stash_count.load(std::memory_order_relaxed);
  if (held > 0)  // held frames of the culled take go with it
    e->stash_count.store((int32_t)std::clamp<int64_t>(w - e->stash_base, 0, held), std::memory_order_relaxed);
  *i = w;
  const int64_t bin = w / e->overview_bin_frames.load(std::memory_order_relaxed);
  if (bin <= kHaskEngineOverviewBins - 2)
    for (int64_t b = bin + 1; b < kHaskEngineOverviewBins; b++) e->overview[b].store(0.0f, std::memory_order_relaxed);
  *j = std::min(*j, w);
  const int32_t takes = e->takes.load(std::memory_order_relaxed);
  if (takes > 0) e->takes.store(takes - 1, std::memory_order_relaxed);
  e->fade = 0;
  e->gate_open = 0;
  e->gate_open_published.store(0, std::memory_order_relaxed);
  e->recording.store(0, std::memory_order_relaxed);
  e->take_pending.store(0, std::memory_order_relaxed);
  e->closed_count = kHaskEngineClosedIdle;
  e->over_count = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] One block (at most kHaskEngineMaxBlock frames)
// ---------------------------------------------------------------------------------------------

// The block runs as a chain of stages, each a loop over the whole block: the input mix and hooks,
// the gained input, the trigger filters and envelope, the gate and the tape, the scope columns,
// then the monitor mix and limiter. Only the gate stage has to go frame by frame through state
// that changes the next frame's path; the others are plain loops over arrays. Every sample sees
// the same operations in the same order as in one frame loop, so the results are the same bits.

// Scratch of one block; only the callback touches them.
float g_gained_left[kHaskEngineMaxBlock];
float g_gained_right[kHaskEngineMaxBlock];
float g_gained_peak[kHaskEngineMaxBlock];  // max(|left|, |right|) of the gained input
float g_trigger_left[kHaskEngineMaxBlock];  // the gained input through the cut banks
float g_trigger_right[kHaskEngineMaxBlock];
float g_level[kHaskEngineMaxBlock];     // filtered trigger level
float g_envelope[kHaskEngineMaxBlock];  // trigger envelope after each frame
float g_mono[kHaskEngineMaxBlock];  // (left + right) / 2 of the gained input
float g_pre_gained[kHaskEngineMaxBlock];  // |pre-effect peak × gain|
float g_mix_left[kHaskEngineMaxBlock];    // the monitor mix
float g_mix_right[kHaskEngineMaxBlock];
float g_frame_peak[kHaskEngineMaxBlock];
float g_play_left[kHaskEngineMaxBlock];
float g_play_right[kHaskEngineMaxBlock];
uint8_t g_column_open[kHaskEngineMaxBlock];
uint8_t g_column_would[kHaskEngineMaxBlock];

// Columns to mark, left by the gate stage for the scope stage: a mark counts back from the
// columns completed when its frame began, so it is applied as the scope stage reaches that frame.
struct ColumnMark {
  int frame;
  bool would;  // the would-open flags, else the open flags
  int64_t frames;
};
ColumnMark g_marks[2 * kHaskEngineMaxBlock];  // at most one of each kind per frame
int g_mark_count = 0;

void defer_mark(int frame, bool would, int64_t frames) { g_marks[g_mark_count++] = ColumnMark{frame, would, frames}; }

// The controls of one block, read once at its start.
struct BlockControls {
  bool armed, forced, monitor, auto_level, play;
  float gain, threshold, close_level;
  int32_t history, pre_roll, look_back, pad, under_reset, hold, ramp_frames;
  int64_t post, seal_reach;
  bool low_on, high_on, band_on;
  int low_n, high_n;
  float low_t, high_a;
  float b0, b2, a1, a2;  // the band-pass's coefficients; its b1 is 0
};

BlockControls read_controls(const HaskEngine* e) {
  BlockControls k;
  const double rate = e->rate;
  k.armed = e->armed.load(std::memory_order_relaxed) != 0;
  const bool no_pre = e->force_open_no_pre.load(std::memory_order_relaxed) != 0;
  k.forced = no_pre || e->force_open.load(std::memory_order_relaxed) != 0;
  k.monitor = e->monitor.load(std::memory_order_relaxed) != 0;
  k.auto_level = e->auto_level.load(std::memory_order_relaxed) != 0;
  k.play = e->play.load(std::memory_order_relaxed) != 0;
  k.gain = e->gain.load(std::memory_order_relaxed);
  k.threshold = e->threshold.load(std::memory_order_relaxed);
  k.close_level = k.threshold * std::pow(10.0f, e->gate_out.load(std::memory_order_relaxed) / 20.0f);
  k.history = e->history_frames;
  k.pre_roll = no_pre ? 0 : std::clamp(e->pre_roll.load(std::memory_order_relaxed), 0, k.history - 1);
  k.look_back = std::clamp(e->look_back.load(std::memory_order_relaxed), 0, k.history - 1);
  k.pad = (int32_t)(kOnsetPadSeconds * rate);
  k.under_reset = (int32_t)(kUnderResetSeconds * rate);
  k.post = std::max(0, e->post_roll.load(std::memory_order_relaxed));
  k.hold = std::max(0, e->hold.load(std::memory_order_relaxed));
  k.seal_reach = std::min<int64_t>(
      std::max<int64_t>(k.pre_roll, k.look_back > 0 ? (int64_t)k.look_back + k.pad : 0), k.history - 1);
  k.ramp_frames = (int32_t)(kPrerollRampSeconds * rate);

  const float low_cut = e->low_cut.load(std::memory_order_relaxed);
  const float high_cut = e->high_cut.load(std::memory_order_relaxed);
  const float focus = e->focus.load(std::memory_order_relaxed);
  k.low_on = low_cut >= 1.0f;
  k.high_on = high_cut >= 1.0f;
  k.band_on = focus >= 1.0f;
  k.low_n = std::clamp(e->low_cut_order.load(std::memory_order_relaxed), 1, kHaskEngineFilterStages);
  k.high_n = std::clamp(e->high_cut_order.load(std::memory_order_relaxed), 1, kHaskEngineFilterStages);
  k.low_t = k.high_a = k.b0 = k.b2 = k.a1 = k.a2 = 0;
  if (k.low_on) k.low_t = (float)std::exp(-kTwoPi * low_cut * std::sqrt(std::pow(2.0, 1.0 / k.low_n) - 1.0) / rate);
  if (k.high_on) {
    const double corner = std::min(kFilterLimit * rate, high_cut / std::sqrt(std::pow(2.0, 1.0 / k.high_n) - 1.0));
    k.high_a = (float)(1.0 - std::exp(-kTwoPi * corner / rate));
  }
  if (k.band_on) {
    float c[kCorvaBiquadCoefs];
    corva_biquad_bandpass<double>(c, rate, std::min<double>(kFilterLimit * rate, focus),
                                  std::max<double>(kMinBandQ, e->focus_q.load(std::memory_order_relaxed)));
    k.b0 = c[0], k.b2 = c[2], k.a1 = c[3], k.a2 = c[4];
  }
  return k;
}

// Input mix and the hooks that add to and shape it; fills left, right and the pre-effect peaks.
// Returns whether the library player filled its buffers.
bool stage_inputs(HaskEngine* e, const float* input, const float* output, int frames) {
  float* left = e->work_left;
  float* right = e->work_right;
  const double rate = e->rate;
  const int int_rate = (int)rate;
  const Hooked<HaskCaptureSourceFn> source = hook_get<HaskCaptureSourceFn>(e->capture_source);
  if (!(source.fn && source.fn(source.user, left, right, frames, int_rate) != 0)) {
    CorvaRigMixer* rig = g_rig.load(std::memory_order_acquire);
    const int channels = std::clamp(e->input_channels, 1, kHaskEngineMaxChannels);
    const Hooked<HaskInChFxFn> ch_fx = hook_get<HaskInChFxFn>(g_in_ch);
    if (!input) {
      std::memset(left, 0, sizeof(float) * frames);
      std::memset(right, 0, sizeof(float) * frames);
    } else if (ch_fx.fn && ch_fx.fn(ch_fx.user, nullptr, channels, frames, rate) != 0) {
      for (int c = 0; c < channels; c++) {
        float* plane = g_planes[c];
        for (int k = 0; k < frames; k++) plane[k] = input[(size_t)k * channels + c];
        g_plane_ptrs[c] = plane;
      }
      ch_fx.fn(ch_fx.user, g_plane_ptrs, channels, frames, rate);
      mix_planar(rig, g_plane_ptrs, channels, left, right, frames);
    } else {
      mix_interleaved(rig, input, channels, left, right, frames);
    }
  }
  const Hooked<HaskInAddFn> in_add = hook_get<HaskInAddFn>(g_in_add);
  if (in_add.fn) in_add.fn(in_add.user, left, right, frames, rate);
  float* pre_peak = e->pre_peak;
  for (int k = 0; k < frames; k++) pre_peak[k] = std::max(std::fabs(left[k]), std::fabs(right[k]));
  const Hooked<HaskInFxFn> in_fx = hook_get<HaskInFxFn>(g_in_fx);
  if (in_fx.fn) in_fx.fn(in_fx.user, left, right, frames, rate);
  const Hooked<HaskLibPlayerFn> lib = hook_get<HaskLibPlayerFn>(g_lib_render);
  if (!(output && lib.fn)) return false;
  std::memset(g_player_left, 0, sizeof(float) * frames);
  std::memset(g_player_right, 0, sizeof(float) * frames);
  lib.fn(lib.user, g_player_left, g_player_right, frames, rate);
  return true;
}

// The gained input, its peaks and its mono mix (stored into the ring by the trigger stage).
void stage_gained(HaskEngine* e, float gain, int frames) {
  const float* __restrict left = e->work_left;
  const float* __restrict right = e->work_right;
  float* __restrict ul = g_gained_left;
  float* __restrict ur = g_gained_right;
  float* __restrict peak = g_gained_peak;
  float* __restrict mono = g_mono;
  for (int k = 0; k < frames; k++) {
    ul[k] = left[k] * gain;
    ur[k] = right[k] * gain;
    peak[k] = std::max(std::fabs(ul[k]), std::fabs(ur[k]));
    mono[k] = (ul[k] + ur[k]) * 0.5f;
  }
}

// The trigger path (never recorded): the low-cut and high-cut banks, then the band-pass, the level
// and the envelope. Each one-pole stage is a recursion with a few float operations of latency per
// frame, and a frame passes every stage in turn, so one stage after another over the block would
// wait on each in turn. The cut banks run instead as one skewed cascade: at step t, stage g
// (counted through the low bank, then the high bank) takes frame t - g, so every stage works on
// its own frame at once and the stage-channels share vector operations: four to a vector, or
// eight where the processor has AVX2. Each stage still sees its frames in order with the same
// operations, so the bits are those of the frame loop, at either width.
// The first and last steps, where some stages have no frame yet or any more, run as vector steps
// too, keeping the new state only in the lanes of the stages that have a frame. The banks'
// states live in locals for the block, so stores to the block's buffers cannot be taken for
// stores to them. Leaves the filtered level of each frame in g_level and the
// envelope after it in g_envelope.

using V4 = float __attribute__((vector_size(16)));  // lanes: left and right of two stages
using V4i = int32_t __attribute__((vector_size(16)));
// Eight lanes, four stages: used only inside the functions built for AVX2, and passed between
// functions by address, so no function's calling convention depends on the processor.
using V8 = float __attribute__((vector_size(32)));
using V8i = int32_t __attribute__((vector_size(32)));

// Stage states as lanes: stage s, channel c at lane 2s + c, as [stage][channel] lies in memory.
struct Cascade {
  float low_in[kHaskEngineFilterStages][2], low_out[kHaskEngineFilterStages][2];
  float high[kHaskEngineFilterStages][2];
  int low_n, high_n;  // stages in use; 0 = bank off
  float t, a;         // low-cut and high-cut coefficients
  bool band;          // the band-pass takes each frame as it leaves the banks
  CorvaBiquadDf1 band_state[2];  // the band-pass, one per channel
  float b0, b2, a1, a2;          // and its coefficients (b1 is 0)
};

inline V4 v4_load(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline V4 v4_splat(float x) { return V4{x, x, x, x}; }

// Whether any lane of a comparison's result is set.
inline bool v4_any(V4i m) {
#ifdef __SSE__
  return __builtin_ia32_movmskps((V4)m) != 0;  // the lanes' sign bits, which a comparison sets
#else
  m |= __builtin_shufflevector(m, m, 2, 3, 0, 1);
  m |= __builtin_shufflevector(m, m, 1, 0, 3, 2);
  return m[0] != 0;
#endif
}

// The vector types of a cascade W lanes wide, and how the last stage of a bank is picked out of
// its top vector: by whether the bank's stage count is even (four lanes), or by a permutation
// (eight lanes).
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
  using F = V4;
  using I = V4i;
  using Pick = bool;
  static void pick(Pick* out, int stages) { *out = stages % 2 == 0; }
};
template <>
struct Lanes<8> {
  using F = V8;
  using I = V8i;
  using Pick = V8i;
  static void pick(Pick* out, int stages) {
    const int s = 2 * ((stages - 1) % 4);
    *out = V8i{s, s + 1, s, s + 1, s, s + 1, s, s + 1};
  }
};

// A bank's first `Vectors` vectors from or to its stages' lanes: the vectors hold the stages in
// order, so they move in one copy of a constant size, checked here against both sides. (Copied a
// vector at a time at a computed offset, the bound is in the loop alone, and GCC 12 without
// optimisation loses it and reports writes before the buffer that no loop makes.)
template <int Vectors, typename F, int N>
[[gnu::always_inline]] inline void bank_load(F (&v)[N], const float (&stages)[kHaskEngineFilterStages][2]) {
  static_assert(Vectors <= N && sizeof(F) * Vectors <= sizeof stages, "a bank's vectors overrun its stages");
  std::memcpy(v, stages, sizeof(F) * Vectors);
}

template <int Vectors, typename F, int N>
[[gnu::always_inline]] inline void bank_store(float (&stages)[kHaskEngineFilterStages][2], const F (&v)[N]) {
  static_assert(Vectors <= N && sizeof(F) * Vectors <= sizeof stages, "a bank's vectors overrun its stages");
  std::memcpy(stages, v, sizeof(F) * Vectors);
}

// A frame in every stage's lanes (the first stage reads it from the top two).
[[gnu::always_inline]] inline void lanes_frame(V4* v, float l, float r) { *v = V4{l, r, l, r}; }
[[gnu::always_inline]] inline void lanes_frame(V8* v, float l, float r) { *v = V8{l, r, l, r, l, r, l, r}; }

// The lanes one stage up: the top stage of `below` and the lower stages of `v`.
[[gnu::always_inline]] inline void stage_up(V4* out, const V4& below, const V4& v) {
  *out = __builtin_shufflevector(below, v, 2, 3, 4, 5);
}
[[gnu::always_inline]] inline void stage_up(V8* out, const V8& below, const V8& v) {
  *out = __builtin_shufflevector(below, v, 6, 7, 8, 9, 10, 11, 12, 13);
}

// The last stage's output of a bank whose top vector is `top`, in every pair of lanes: the first
// two hold the bank's output, the top two feed the next bank's first stage.
[[gnu::always_inline]] inline void last_stage(V4* out, const V4& top, bool even) {
  *out = even ? __builtin_shufflevector(top, top, 2, 3, 2, 3) : __builtin_shufflevector(top, top, 0, 1, 0, 1);
}
[[gnu::always_inline]] inline void last_stage(V8* out, const V8& top, const V8i& pick) {
#if defined(__clang__)
  // clang has no shuffle by a vector of indices; lane by lane picks the same values.
  V8 r;
  for (int i = 0; i < 8; i++) r[i] = top[pick[i] & 7];
  *out = r;
#else
  *out = __builtin_shuffle(top, pick);
#endif
}

// The stage of each lane of vector v in a bank whose first stage is `base`.
[[gnu::always_inline]] inline void lane_stages(V4i* out, int base, int v) {
  const int s = base + 2 * v;
  *out = V4i{s, s, s + 1, s + 1};
}
[[gnu::always_inline]] inline void lane_stages(V8i* out, int base, int v) {
  const int s = base + 4 * v;
  *out = V8i{s, s, s + 1, s + 1, s + 2, s + 2, s + 3, s + 3};
}

// One step of the cascade over its vectors. An edge step (the first and last steps of the block,
// where only stages lo..hi have a frame) computes every lane as a full one does and keeps the new
// state only in the lanes of those stages: a lane without a frame keeps its state bit for bit.
template <int W, int VL, int VH>
struct CascadeLanes {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  static constexpr int kVL = VL > 0 ? VL : 1, kVH = VH > 0 ? VH : 1;
  F li[kVL], lo[kVL], hs[kVH];
  I low_stage[kVL], high_stage[kVH];
  F t, a;
  typename Lanes<W>::Pick low_pick, high_pick;

  // `io`: the frame in, the banks' output out.
  template <bool Edge>
  [[gnu::always_inline]] inline void step(F* io, int first, int last) {
    F in = *io;
    if constexpr (VL > 0) {
      F x[kVL];
      stage_up(&x[0], in, lo[0]);
      for (int v = 1; v < VL; v++) stage_up(&x[v], lo[v - 1], lo[v]);
      last_stage(&in, lo[VL - 1], low_pick);
      for (int v = 0; v < VL; v++) {
        const F y = t * (lo[v] + x[v] - li[v]);
        if (Edge) {
          const I keep = low_stage[v] >= first && low_stage[v] <= last;
          li[v] = keep ? x[v] : li[v];
          lo[v] = keep ? y : lo[v];
        } else {
          li[v] = x[v];
          lo[v] = y;
        }
      }
      if constexpr (VH == 0) last_stage(&in, lo[VL - 1], low_pick);
    }
    if constexpr (VH > 0) {
      F x[kVH];
      stage_up(&x[0], in, hs[0]);
      for (int v = 1; v < VH; v++) stage_up(&x[v], hs[v - 1], hs[v]);
      for (int v = 0; v < VH; v++) {
        const F y = hs[v] + a * (x[v] - hs[v]);
        if (Edge) {
          const I keep = high_stage[v] >= first && high_stage[v] <= last;
          hs[v] = keep ? y : hs[v];
        } else {
          hs[v] = y;
        }
      }
      last_stage(&in, hs[VH - 1], high_pick);
    }
    *io = in;
  }
};

// Steps `first`..`end`-1 of a block of `frames` frames; Edge for steps where some stage has no frame.
// A frame leaving the top stage goes through the band-pass there when Band: its recursion is
// serial, and beside the cascade's steps it costs little more than the steps alone. Inlined, so
// the lanes stay the caller's locals rather than a structure reached through a pointer.
template <bool Edge, bool Band, int W, int VL, int VH>
[[gnu::always_inline]] inline void cascade_steps(CascadeLanes<W, VL, VH>* r, CorvaBiquadDf1* band, const Cascade* q,
                                                 float* __restrict xl, float* __restrict xr, int first, int end,
                                                 int frames, int stages) {
  const int top = stages - 1;
  for (int step = first; step < end; step++) {
    const bool fed = !Edge || step < frames;
    typename Lanes<W>::F io;
    lanes_frame(&io, fed ? xl[step] : 0.0f, fed ? xr[step] : 0.0f);
    const int lo = Edge ? std::max(0, step - frames + 1) : 0, hi = Edge ? std::min(top, step) : top;
    r->template step<Edge>(&io, lo, hi);
    if (!Edge || step >= top) {
      float l = io[0], rr = io[1];
      if (Band) {
        l = corva_biquad_df1_bandpass_step(&band[0], l, q->b0, q->b2, q->a1, q->a2);
        rr = corva_biquad_df1_bandpass_step(&band[1], rr, q->b0, q->b2, q->a1, q->a2);
      }
      xl[step - top] = l;
      xr[step - top] = rr;
    }
  }
}

// Runs both cut banks (and the band-pass when Band) over the block in place: VL and VH vectors of
// W / 2 stages each.
template <int W, int VL, int VH, bool Band>
[[gnu::always_inline]] inline void cascade_run(Cascade* q, float* __restrict xl, float* __restrict xr, int frames) {
  CascadeLanes<W, VL, VH> r;
  bank_load<VL>(r.li, q->low_in);
  bank_load<VL>(r.lo, q->low_out);
  for (int v = 0; v < VL; v++) lane_stages(&r.low_stage[v], 0, v);
  bank_load<VH>(r.hs, q->high);
  for (int v = 0; v < VH; v++) lane_stages(&r.high_stage[v], q->low_n, v);
  for (int l = 0; l < W; l++) {
    r.t[l] = q->t;
    r.a[l] = q->a;
  }
  Lanes<W>::pick(&r.low_pick, q->low_n);
  Lanes<W>::pick(&r.high_pick, q->high_n);
  const int stages = q->low_n + q->high_n;
  const int steps = frames + stages - 1;
  const int full_first = stages - 1, full_end = frames;  // steps where every stage has a frame
  CorvaBiquadDf1 band[2] = {q->band_state[0], q->band_state[1]};
  if (full_first < full_end) {
    cascade_steps<true, Band>(&r, band, q, xl, xr, 0, full_first, frames, stages);
    cascade_steps<false, Band>(&r, band, q, xl, xr, full_first, full_end, frames, stages);
    cascade_steps<true, Band>(&r, band, q, xl, xr, full_end, steps, frames, stages);
  } else {
    cascade_steps<true, Band>(&r, band, q, xl, xr, 0, steps, frames, stages);
  }
  q->band_state[0] = band[0];
  q->band_state[1] = band[1];
  // A bank whose stage count does not fill its top vector has spare stages there: their states
  // stay as they were.
  float lanes[kHaskEngineFilterStages][2];
  bank_store<VL>(lanes, r.li);
  std::memcpy(q->low_in, lanes, sizeof(float) * 2 * q->low_n);
  bank_store<VL>(lanes, r.lo);
  std::memcpy(q->low_out, lanes, sizeof(float) * 2 * q->low_n);
  bank_store<VH>(lanes, r.hs);
  std::memcpy(q->high, lanes, sizeof(float) * 2 * q->high_n);
}

// The two builds of the cascade: four lanes for every x86-64 processor, eight for those with AVX2.
// The AVX2 build enables no FMA, and the project compiles with floating-point contraction at
// its default, so a multiply and an add stay two roundings in it as in the other: the bits agree.
template <int VL, int VH, bool Band>
struct CascadeNarrow {
  static void run(Cascade* q, float* xl, float* xr, int frames) { cascade_run<4, VL, VH, Band>(q, xl, xr, frames); }
};
#if defined(__x86_64__) || defined(__i386__)
template <int VL, int VH, bool Band>
struct CascadeWide {
  [[gnu::target("avx2")]] static void run(Cascade* q, float* xl, float* xr, int frames) {
    cascade_run<8, VL, VH, Band>(q, xl, xr, frames);
  }
};
#endif

using CascadeBlock = void (*)(Cascade*, float*, float*, int);

// kBlocks[band-pass][vectors of the low bank][vectors of the high bank] for one build.
template <template <int, int, bool> class Build, int kStagesPerVector>
struct CascadeTable {
  static constexpr int kVectors = (kHaskEngineFilterStages + kStagesPerVector - 1) / kStagesPerVector + 1;
  using Row = std::array<CascadeBlock, kVectors>;
  template <bool Band, int VL, int... VH>
  static constexpr Row row(std::integer_sequence<int, VH...>) {
    return {Build<VL, VH, Band>::run...};
  }
  template <bool Band, int... VL>
  static constexpr std::array<Row, kVectors> table(std::integer_sequence<int, VL...>) {
    return {row<Band, VL>(std::make_integer_sequence<int, kVectors>())...};
  }
  static constexpr std::array<std::array<Row, kVectors>, 2> kBlocks = {
      table<false>(std::make_integer_sequence<int, kVectors>()),
      table<true>(std::make_integer_sequence<int, kVectors>())};
  static void run(Cascade* q, float* xl, float* xr, int frames) {
    const int band = q->band ? 1 : 0;
    const int low = (q->low_n + kStagesPerVector - 1) / kStagesPerVector;
    const int high = (q->high_n + kStagesPerVector - 1) / kStagesPerVector;
    kBlocks[band][low][high](q, xl, xr, frames);
  }
};

// Whether the processor runs the AVX2 build; asked once, before any stream starts.
bool cascade_wide_supported() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

const bool hask_engine_internal::g_cascade_wide_supported = cascade_wide_supported();
std::atomic<bool> hask_engine_internal::g_cascade_wide{hask_engine_internal::g_cascade_wide_supported};

namespace {

// Runs both cut banks over the block in place, then the band-pass when it is on.
void run_cascade(Cascade* q, float* xl, float* xr, int frames) {
  if (q->low_n + q->high_n == 0) return;
#if defined(__x86_64__) || defined(__i386__)
  if (g_cascade_wide.load(std::memory_order_relaxed)) {
    CascadeTable<CascadeWide, 4>::run(q, xl, xr, frames);
    return;
  }
#endif
  CascadeTable<CascadeNarrow, 2>::run(q, xl, xr, frames);
}

// The band-pass, the level and the envelope, frame by frame; the band-pass only where it is on.
template <bool Band>
void trigger_tail(HaskEngine* e, const BlockControls& k, const float* __restrict xl, const float* __restrict xr,
                  int frames) {
  float* __restrict level = g_level;
  float* __restrict env_out = g_envelope;
  const float b0 = k.b0, b2 = k.b2, a1 = k.a1, a2 = k.a2;
  CorvaBiquadDf1 bl{e->band_x1[0], e->band_x2[0], e->band_y1[0], e->band_y2[0]};
  CorvaBiquadDf1 br{e->band_x1[1], e->band_x2[1], e->band_y1[1], e->band_y2[1]};
  float env = e->envelope;
  // Without the band-pass the levels do not depend on each other: they are taken in a loop of
  // their own, four frames to a vector, and the envelope's loop only reads them.
  if (!Band)
    for (int f = 0; f < frames; f++) level[f] = std::max(std::fabs(xl[f]), std::fabs(xr[f]));
  // The mono ring's stores ride along: the envelope's recursion leaves the loop time for them.
  // The loop runs once per stretch of the ring without a wrap.
  std::atomic<float>* const ring = e->mono;
  const float* __restrict mono = g_mono;
  const int32_t length = e->mono_length;
  int32_t at = e->mono_index;
  for (int f = 0; f < frames;) {
    if (at >= length) at = 0;
    const int end = f + std::min(frames - f, length - at);
    for (; f < end; f++) {
      ring[at++].store(mono[f], std::memory_order_relaxed);
      float lv;
      if (Band) {
        const float l = corva_biquad_df1_bandpass_step(&bl, xl[f], b0, b2, a1, a2);
        const float r = corva_biquad_df1_bandpass_step(&br, xr[f], b0, b2, a1, a2);
        lv = std::max(std::fabs(l), std::fabs(r));
        level[f] = lv;
      } else {
        lv = level[f];
      }
      env = env < lv ? lv : env * kEnvelopeDecay;
      env_out[f] = env;
    }
  }
  if (Band) {
    e->band_x1[0] = bl.x1, e->band_x2[0] = bl.x2, e->band_y1[0] = bl.y1, e->band_y2[0] = bl.y2;
    e->band_x1[1] = br.x1, e->band_x2[1] = br.x2, e->band_y1[1] = br.y1, e->band_y2[1] = br.y2;
  }
  e->envelope = env;
  e->mono_index = at >= length ? 0 : at;
}

void stage_trigger(HaskEngine* e, const BlockControls& k, int frames) {
  float* xl = g_trigger_left;
  float* xr = g_trigger_right;
  if (k.low_on || k.high_on) {
    std::memcpy(xl, g_gained_left, sizeof(float) * frames);
    std::memcpy(xr, g_gained_right, sizeof(float) * frames);
    Cascade q;
    std::memcpy(q.low_in, e->low_cut_in, sizeof q.low_in);
    std::memcpy(q.low_out, e->low_cut_out, sizeof q.low_out);
    std::memcpy(q.high, e->high_cut_state, sizeof q.high);
    q.low_n = k.low_on ? k.low_n : 0;
    q.high_n = k.high_on ? k.high_n : 0;
    q.t = k.low_t;
    q.a = k.high_a;
    q.band = k.band_on;
    for (int c = 0; c < 2; c++)
      q.band_state[c] = CorvaBiquadDf1{e->band_x1[c], e->band_x2[c], e->band_y1[c], e->band_y2[c]};
    q.b0 = k.b0, q.b2 = k.b2, q.a1 = k.a1, q.a2 = k.a2;
    run_cascade(&q, xl, xr, frames);
    std::memcpy(e->low_cut_in, q.low_in, sizeof q.low_in);
    std::memcpy(e->low_cut_out, q.low_out, sizeof q.low_out);
    std::memcpy(e->high_cut_state, q.high, sizeof q.high);
    if (k.band_on) {
      for (int c = 0; c < 2; c++) {
        const CorvaBiquadDf1& b = q.band_state[c];
        e->band_x1[c] = b.x1, e->band_x2[c] = b.x2, e->band_y1[c] = b.y1, e->band_y2[c] = b.y2;
      }
    }
    trigger_tail<false>(e, k, xl, xr, frames);  // the band-pass ran in the cascade
    return;
  }
  xl = g_gained_left;
  xr = g_gained_right;
  if (k.band_on)
    trigger_tail<true>(e, k, xl, xr, frames);
  else
    trigger_tail<false>(e, k, xl, xr, frames);
}

// Where the gate stage leaves off within a block: the tape positions and the take in progress.
struct GateRun {
  int64_t i;  // write position
  int64_t j;  // play position
  int recording;
  TakeSink sink;
};

// The largest of `start` and the values, as the one-by-one fold `m = m < v ? v : m` gives it: a
// NaN value is passed over, and the largest of numbers does not depend on the order they are
// taken in, so four lanes of partial maxima give the same result.
float peak_fold(float start, const float* v, int n) {
  // Four vectors of lanes, so one lane's comparison does not wait on the last.
  const V4 first = {start, start, start, start};
  V4 lanes[4] = {first, first, first, first};
  int q = 0;
  for (; q + 16 <= n; q += 16) {
    for (int b = 0; b < 4; b++) {
      const V4 x = v4_load(v + q + 4 * b);
      lanes[b] = lanes[b] < x ? x : lanes[b];
    }
  }
  for (; q + 4 <= n; q += 4) {
    const V4 x = v4_load(v + q);
    lanes[0] = lanes[0] < x ? x : lanes[0];
  }
  float m = start;
  for (int b = 0; b < 4; b++)
    for (int l = 0; l < 4; l++) m = m < lanes[b][l] ? lanes[b][l] : m;
  for (; q < n; q++) m = m < v[q] ? v[q] : m;
  return m;
}

// The largest of `start` and the frame peaks max(|left|, |right|) of n interleaved frames at the
// fade's level (the frames as they are when Fade is off), written to `to` when it is not null.
// The peaks and their fold are the frame loop's: a frame whose left sample is NaN has a NaN peak
// and is passed over, one whose right sample alone is NaN counts its left; four frames share a
// vector, and the largest of numbers does not depend on the order they are taken in.
template <bool Fade>
float frames_out(float* __restrict to, const float* __restrict from, float fade, int n, float start) {
  const V4 gain = v4_splat(fade);
  const V4i magnitude = V4i{} + 0x7fffffff;
  V4 lanes = v4_splat(start);
  int q = 0;
  for (; q + 4 <= n; q += 4) {
    V4 a = v4_load(from + 2 * q), b = v4_load(from + 2 * q + 4);
    if (Fade) {
      a = a * gain;
      b = b * gain;
    }
    if (to) {
      std::memcpy(to + 2 * q, &a, sizeof a);
      std::memcpy(to + 2 * q + 4, &b, sizeof b);
    }
    const V4 l = (V4)((V4i)__builtin_shufflevector(a, b, 0, 2, 4, 6) & magnitude);
    const V4 r = (V4)((V4i)__builtin_shufflevector(a, b, 1, 3, 5, 7) & magnitude);
    const V4 peak = l < r ? r : l;
    lanes = lanes < peak ? peak : lanes;
  }
  float m = start;
  for (int k = 0; k < 4; k++) m = m < lanes[k] ? lanes[k] : m;
  for (; q < n; q++) {
    const float l = Fade ? from[2 * q] * fade : from[2 * q], r = Fade ? from[2 * q + 1] * fade : from[2 * q + 1];
    if (to) {
      to[2 * q] = l;
      to[2 * q + 1] = r;
    }
    const float peak = std::max(std::fabs(l), std::fabs(r));
    m = m < peak ? peak : m;
  }
  return m;
}

// Writes n frames of the take onto the tape from frame `first` on, all below its writable end,
// in one pass: interleaved frames of a ring of `length` frames from ring frame `at` on, at the
// fade's level when Fade. Raises the overview as writing the frames one by one would: a run of
// frames inside one bin raises it once by the largest peak of the run.
template <bool Fade>
void tape_write_from(HaskEngine* e, int64_t first, const float* ring, int32_t length, int32_t at, float fade, int n) {
  TapeCursor cur;
  for (int q = 0; q < n;) {
    const int64_t frame = first + q;
    float* to = cursor_frame(&e->tape, &cur, frame);
    const float* from = ring + 2 * (size_t)at;
    const int64_t bin_frames = e->overview_bin_frames.load(std::memory_order_relaxed);
    const int64_t bin = frame / bin_frames;
    int m = 1;
    if (frame >= cur.first && frame < cur.end && bin < kHaskEngineOverviewBins) {
      m = (int)std::min<int64_t>({n - q, cur.end - frame, (bin + 1) * bin_frames - frame, length - at});
      const float v = e->overview[bin].load(std::memory_order_relaxed);
      const float peak = frames_out<Fade>(to, from, fade, m, v);
      CORVA_ASSERT_INVARIANT(!(peak < v), "an overview bin's peak only rises while its frames are written");
      e->overview[bin].store(peak, std::memory_order_relaxed);
    } else {  // outside the tape, or the overview folds first
      const float l = Fade ? from[0] * fade : from[0], r = Fade ? from[1] * fade : from[1];
      if (to) {
        to[0] = l;
        to[1] = r;
      }
      overview_raise(e, frame, std::max(std::fabs(l), std::fabs(r)));
    }
    q += m;
    at += m;
    if (at >= length) at = 0;
  }
}

float g_take[2 * kHaskEngineMaxBlock];  // the delayed frames of a steady open gate, interleaved

// The would-open detector: the gate's machine, unforced, whether armed or not.
struct Would {
  int32_t open, over, under;
  int64_t closed;
};

inline Would would_load(const HaskEngine* e) { return Would{e->would_open, e->would_over, e->would_under, e->would_closed}; }

inline void would_save(HaskEngine* e, const Would& w) {
  e->would_open = w.open;
  e->would_over = w.over;
  e->would_under = w.under;
  e->would_closed = w.closed;
}

// One frame of the detector; true when it opens on this frame.
inline bool would_step(Would* w, bool at_threshold, bool at_close, int32_t hold, int32_t under_reset, int64_t post) {
  if (!w->open) {
    if (at_threshold) {
      w->closed = 0;
      w->under = 0;
      w->over = sat_inc(w->over);
      if (hold <= 0 || w->over >= hold) {
        w->open = 1;
        return true;
      }
    } else {
      if (w->under >= under_reset) w->over = 0;
      w->under = sat_inc(w->under);
    }
  } else if (at_close) {
    w->closed = 0;
    w->under = 0;
  } else {
    if (w->under >= under_reset) w->over = 0;
    w->under = sat_inc(w->under);
    w->closed++;
    if (w->closed >= post) w->open = 0;
  }
  return false;
}

// Counts n frames under the threshold into a gate's counters as one frame at a time would: the
// over count is reset once the under count has reached its limit at the start of a frame.
void count_quiet(int32_t* over, int32_t* under, int32_t under_reset, int n) {
  if (n <= 0) return;
  if ((int64_t)*under + n - 1 >= under_reset) *over = 0;
  *under = (int32_t)std::min<int64_t>((int64_t)*under + n, INT32_MAX);
}

// Puts the block's first n gained frames into the history ring.
void history_put(HaskEngine* e, int n) {
  const int32_t history = e->history_frames;
  float* __restrict hist = e->history;
  const float* __restrict ul = g_gained_left;
  const float* __restrict ur = g_gained_right;
  int32_t at = e->history_index;
  for (int q = 0; q < n;) {
    const int m = std::min(n - q, history - at);
    for (int p = 0; p < m; p++) {
      hist[2 * (at + p)] = ul[q + p];
      hist[2 * (at + p) + 1] = ur[q + p];
    }
    q += m;
    at += m;
    if (at >= history) at = 0;
  }
  e->history_index = at;
}

// Playback of frame f: the tape frame at *j while it is below the write position i.
inline void play_frame(const HaskEngine* e, TapeCursor* cur, int64_t* j, int64_t i, int f) {
  float hl = 0, hr = 0;
  if (*j < i) {
    const float* at_play = cursor_frame(&e->tape, cur, *j);
    if (at_play) {
      hl += at_play[0];
      hr += at_play[1];
    }
    (*j)++;
  }
  g_play_left[f] = hl;
  g_play_right[f] = hr;
}

// Playback over the steady frames 0..n-1; the write position at frame q is first_i + q + 1 while
// the gate writes, first_i while it is shut.
void play_steady(HaskEngine* e, GateRun* run, int64_t first_i, bool writing, int n) {
  TapeCursor cur;
  int64_t j = run->j;
  for (int q = 0; q < n; q++) play_frame(e, &cur, &j, writing ? first_i + q + 1 : first_i, q);
  run->j = j;
}

// The gate stays shut while no frame reaches the threshold: no onset, no opening of the gate or
// of the would-open detector, nothing written; the counters move as a run of quiet frames.
int gate_shut_run(HaskEngine* e, const BlockControls& k, GateRun* run, int frames) {
  int n = 0;
  const V4 threshold = v4_splat(k.threshold);
  for (; n + 8 <= frames; n += 8) {  // eight frames to a test, then the frame itself
    const V4i hit = (v4_load(g_envelope + n) >= threshold) | (v4_load(g_envelope + n + 4) >= threshold);
    if (v4_any(hit)) break;
  }
  while (n < frames && !(g_envelope[n] >= k.threshold)) n++;
  if (n == 0) return 0;
  const int64_t c0 = e->clock;
  if (e->take_pending.load(std::memory_order_relaxed)) {
    // Sealed at the first frame from which no later opening could reach back into it.
    const int64_t q = k.armed ? std::max<int64_t>(0, e->take_end_clock + k.seal_reach + 1 - c0) : 0;
    if (q < n) {
      e->clock = c0 + q;
      seal_take(e, run->i);
    }
  }
  e->above = 0;
  if (!k.armed) {
    e->over_count = 0;
    e->under_count = 0;
  } else {
    count_quiet(&e->over_count, &e->under_count, k.under_reset, n);
  }
  if (!e->would_open) {
    count_quiet(&e->would_over, &e->would_under, k.under_reset, n);
    std::memset(g_column_would, 0, (size_t)n);
  } else {
    // An open would-open detector closes after post-roll frames under the close level.
    Would w = would_load(e);
    for (int f = 0; f < n; f++) {
      would_step(&w, false, g_envelope[f] >= k.close_level, k.hold, k.under_reset, k.post);
      g_column_would[f] = (uint8_t)w.open;
    }
    would_save(e, w);
  }
  std::memset(g_column_open, 0, (size_t)n);
  history_put(e, n);
  e->clock = c0 + n;
  if (k.play) play_steady(e, run, run->i, false, n);
  return n;
}

// The frames from `f` on through which an open gate and the would-open detector stay as they are
// and every frame moves their counters as the first one does: with the detector open, each frame
// at the close level (which keeps both open) and on the same side of the threshold as the first;
// with the detector shut and the gate forced, every frame under the threshold (which keeps the
// detector shut). An onset can only fall on the first frame. 0 when the first frame is not calm.
// The frames from n on, eight to a test, up to the first eight where `misses` finds a lane.
template <typename Misses>
[[gnu::always_inline]] inline int calm_scan(const float* __restrict envelopes, int n, int frames, Misses misses) {
  for (; n + 8 <= frames; n += 8)
    if (v4_any(misses(v4_load(envelopes + n)) | misses(v4_load(envelopes + n + 4)))) break;
  return n;
}

int calm_frames(const float* __restrict envelopes, int f, int frames, float threshold, float close_level, bool forced,
                bool would_open) {
  const float first = envelopes[f];
  const bool loud = first >= threshold;
  const bool keeps_open = would_open && first >= close_level;
  const bool keeps_shut = !would_open && forced && !loud;
  if (!keeps_open && !keeps_shut) return 0;
  // A NaN envelope is under both levels, so it fits only where the first frame was under them too.
  auto fits = [&](float v) { return (v >= threshold) == loud && (!would_open || v >= close_level); };
  // The same test on four frames to a vector, as each case of the first frame has it: a lane
  // misses on the other side of the threshold, or under the close level while the detector is
  // open. Loud with the detector open, both levels are numbers (the first frame reached them), so
  // a frame fits when it reaches the higher one.
  const V4 tv = v4_splat(threshold), cv = v4_splat(close_level);
  int n = f + 1;
  if (!would_open) {
    n = calm_scan(envelopes, n, frames, [&](V4 v) { return v >= tv; });
  } else if (loud) {
    const V4 hv = v4_splat(std::max(threshold, close_level));
    n = calm_scan(envelopes, n, frames, [&](V4 v) { return ~(v >= hv); });
  } else {
    n = calm_scan(envelopes, n, frames, [&](V4 v) { return (v >= tv) | ~(v >= cv); });
  }
  while (n < frames && fits(envelopes[n])) n++;
  return n - f;
}

// The gate stays open while its closing count stays short of the pre-roll in use plus the
// post-roll (or it is forced open): each frame writes the delayed frame at the fade's level.
int gate_open_run(HaskEngine* e, const BlockControls& k, GateRun* run, int frames) {
  const int32_t p_use = e->pre_roll_in_use;
  if (!k.armed || e->take_pending.load(std::memory_order_relaxed) || e->take_end_clock > e->clock - p_use ||
      run->sink.stash || run->i + frames > run->sink.end)
    return 0;  // some frame might not reach the tape as the frame loop puts it there
  // The controls and the state in locals: the flag stores are bytes, which the compiler has to
  // take for stores to anything else the loop reads through a pointer.
  const int32_t under_reset = k.under_reset, hold = k.hold;
  const int64_t post = k.post, closing = p_use + k.post;
  const float threshold = k.threshold, close_level = k.close_level;
  const bool forced = k.forced;
  const float* __restrict envelopes = g_envelope;
  uint8_t* __restrict open_flags = g_column_open;
  uint8_t* __restrict would_flags = g_column_would;
  int64_t* const onsets = e->onsets;
  int32_t onset_count = e->onset_count;
  int64_t c = e->clock, closed = e->closed_count;
  int32_t above = e->above, over = e->over_count, under = e->under_count;
  Would w = would_load(e);
  int f = 0;
  while (f < frames) {
    // A calm stretch: every frame leaves the gate and the detector as the first one does.
    const int calm = calm_frames(envelopes, f, frames, threshold, close_level, forced, w.open != 0);
    if (calm > 0) {
      const bool at_threshold = envelopes[f] >= threshold;
      if (at_threshold && !above) {
        onsets[onset_count % kHaskEngineOnsets] = c;
        onset_count++;
      }
      above = at_threshold;
      closed = 0;
      under = 0;
      if (forced) over = 0;
      if (w.open) {
        w.closed = 0;
        w.under = 0;
      } else {
        count_quiet(&w.over, &w.under, under_reset, calm);
      }
      c += calm;
      std::memset(open_flags + f, 1, (size_t)calm);  // the closing count is 0, never past the post-roll
      std::memset(would_flags + f, w.open ? 1 : 0, (size_t)calm);
      f += calm;
      continue;
    }
    const float envelope = envelopes[f];
    const bool at_close = envelope >= close_level;
    if (!forced && !at_close && closed + 1 >= closing) break;
    const bool at_threshold = envelope >= threshold;
    if (at_threshold && !above) {
      onsets[onset_count % kHaskEngineOnsets] = c;
      onset_count++;
    }
    above = at_threshold;
    if (forced) {
      closed = 0;
      over = 0;
      under = 0;
    } else if (at_close) {
      closed = 0;
      under = 0;
    } else {
      if (under >= under_reset) over = 0;
      under = sat_inc(under);
      closed++;
    }
    c++;
    if (would_step(&w, at_threshold, at_close, hold, under_reset, post)) {
      e->clock = c;
      e->onset_count = onset_count;
      defer_mark(f, true, take_reach(e, k.pre_roll, k.look_back, k.pad));
    }
    open_flags[f] = closed <= post;
    would_flags[f] = (uint8_t)w.open;
    f++;
  }
  e->onset_count = onset_count;
  if (f == 0) return 0;
  e->clock = c;
  e->closed_count = closed;
  e->above = above;
  e->over_count = over;
  e->under_count = under;
  would_save(e, w);

  // The delayed frame of frame q was written p_use frames before it. When the ring holds the
  // whole run beyond the pre-roll, the run goes in first and the delayed frames are read after;
  // otherwise a frame of the run would overwrite one still to be read, so they alternate. Either
  // way the faded frames go onto the tape in one pass that also takes their peaks.
  const int32_t history = k.history;
  const float* hist = e->history;
  const float fade = e->fade;
  CORVA_ASSERT_INVARIANT(p_use >= 0 && p_use < history, "the pre-roll in use reaches back less than the history holds");
  int32_t delayed = e->history_index - p_use;
  if (delayed < 0) delayed += history;
  const int64_t i0 = run->i;
  if (history - p_use >= f) {
    history_put(e, f);
    tape_write_from<true>(e, i0, hist, history, delayed, fade, f);
  } else {
    float* ring = e->history;
    int32_t at = e->history_index;
    for (int q = 0; q < f; q++) {
      ring[2 * at] = g_gained_left[q];
      ring[2 * at + 1] = g_gained_right[q];
      g_take[2 * q] = ring[2 * delayed] * fade;
      g_take[2 * q + 1] = ring[2 * delayed + 1] * fade;
      at = at + 1 >= history ? 0 : at + 1;
      delayed = delayed + 1 >= history ? 0 : delayed + 1;
    }
    e->history_index = at;
    tape_write_from<false>(e, i0, g_take, f, 0, fade, f);
  }
  run->i = i0 + f;
  e->take_end_clock = c - p_use;
  if (k.play) play_steady(e, run, i0, true, f);
  return f;
}

// While the gate neither opens nor closes and the fade rests where it ends, a frame only counts,
// keeps the history and, with the gate open, writes its delayed frame at the fade's level. Such
// frames run here with the gate's state in locals and the take written in one run; the frame by
// frame loop takes over at the first frame that may change the gate, before it touched anything.
// The arithmetic on every sample is the frame loop's. Returns the frames done.
int gate_steady(HaskEngine* e, const BlockControls& k, GateRun* run, int frames) {
  const bool open = e->gate_open != 0;
  const float fade = e->fade;
  if (run->recording != (open ? 1 : 0) || (fade > kRecordingLevel) != open) return 0;
  if (fade + ((open ? 1.0f : 0.0f) - fade) * kFadeStep != fade) return 0;
  if (open) return gate_open_run(e, k, run, frames);
  if (k.armed && k.forced) return 0;  // opens on the first frame
  return gate_shut_run(e, k, run, frames);
}

// The gate, the would-open detector, the history ring and the take written onto the tape, frame
// by frame: a frame's path depends on what the previous frames did to the gate. Leaves the scope
// flags of each frame and, while playing back, the tape frames to be heard.
void stage_gate(HaskEngine* e, const BlockControls& k, GateRun* run, int frames) {
  g_mark_count = 0;
  const int first = gate_steady(e, k, run, frames);
  const int32_t P = k.pre_roll, Q = k.look_back, pad = k.pad, history = k.history;
  const int32_t hold = k.hold, under_reset = k.under_reset;
  const int64_t post = k.post;
  const bool armed = k.armed, forced = k.forced;
  int64_t i = run->i, j = run->j;
  int recording = run->recording;
  const TakeSink sink = run->sink;
  TapeCursor write_cursor, play_cursor;
  float* hist = e->history;
  const float* ul_in = g_gained_left;
  const float* ur_in = g_gained_right;

  for (int f = first; f < frames; f++) {
    const int64_t c = e->clock;
    const float ul = ul_in[f], ur = ur_in[f];
    const float envelope = g_envelope[f];

    // A pending take is sealed once no later opening could reach back into it.
    if (e->take_pending.load(std::memory_order_relaxed) && (!armed || c - k.seal_reach > e->take_end_clock))
      seal_take(e, i);

    const bool at_threshold = envelope >= k.threshold;
    if (at_threshold && !e->above) {
      e->onsets[e->onset_count % kHaskEngineOnsets] = c;
      e->onset_count++;
    }
    e->above = at_threshold;

    // Gate
    bool stopped_open = false;  // this frame's disarm closes an open gate
    if (!armed) {
      stopped_open = e->gate_open != 0;
      e->over_count = 0;
      e->under_count = 0;
      e->gate_open = 0;
    } else if (forced) {
      e->closed_count = 0;
      e->over_count = 0;
      e->under_count = 0;
      if (!e->gate_open) {
        const int32_t reach = take_reach(e, P, Q, pad);
        e->pre_roll_in_use = P;
        e->reach_extra = std::max(0, reach - P);
        e->gate_open = 1;
      }
    } else if (!e->gate_open) {
      if (at_threshold) {
        e->closed_count = 0;
        e->under_count = 0;
        e->over_count = sat_inc(e->over_count);
        if (hold <= 0 || e->over_count >= hold) {
          const int32_t reach = take_reach(e, P, Q, pad);
          e->pre_roll_in_use = P;
          e->reach_extra = std::max(0, reach - P);
          e->gate_open = 1;
        }
      } else {
        if (e->under_count >= under_reset) e->over_count = 0;
        e->under_count = sat_inc(e->under_count);
      }
    } else if (envelope >= k.close_level) {
      e->closed_count = 0;
      e->under_count = 0;
    } else {
      if (e->under_count >= under_reset) e->over_count = 0;
      e->under_count = sat_inc(e->under_count);
      e->closed_count++;
      if (e->closed_count >= e->pre_roll_in_use + post) e->gate_open = 0;
    }
    const int gate = e->gate_open;

    e->clock = c + 1;

    // Would-open detector
    Would w = would_load(e);
    const bool would_opens = would_step(&w, at_threshold, envelope >= k.close_level, hold, under_reset, post);
    would_save(e, w);
    if (would_opens) defer_mark(f, true, take_reach(e, P, Q, pad));

    // History ring; the delayed frame is the one written pre-roll-in-use frames ago.
    const int32_t at = e->history_index;
    hist[2 * at] = ul;
    hist[2 * at + 1] = ur;
    CORVA_ASSERT_INVARIANT(e->pre_roll_in_use >= 0 && e->pre_roll_in_use < history,
                           "the pre-roll in use reaches back less than the history holds");
    int32_t delayed = at - e->pre_roll_in_use;
    if (delayed < 0) delayed += history;
    float dl = hist[2 * delayed];
    float dr = hist[2 * delayed + 1];
    e->history_index = at + 1 >= history ? 0 : at + 1;

    // A disarm with the gate open: what was heard up to it is still in the history, a pre-roll
    // ahead of the tape. It goes on the take now, faded in as the open gate would have gone on
    // fading it, and the fade-out runs over the live input from here: the take ends at the stop.
    if (stopped_open && recording && e->pre_roll_in_use > 0) {
      for (int64_t x = std::max(e->take_end_clock, c - e->pre_roll_in_use); x < c; x++) {
        int64_t src = (int64_t)at - (c - x);
        if (src < 0) src += history;
        e->fade += (1.0f - e->fade) * kFadeStep;
        if (!take_put(e, &write_cursor, sink, i, hist[2 * src] * e->fade, hist[2 * src + 1] * e->fade)) break;
        i++;
        e->take_end_clock = x + 1;
      }
      e->pre_roll_in_use = 0;
      dl = ul;
      dr = ur;
    }

    e->fade += ((gate ? 1.0f : 0.0f) - e->fade) * kFadeStep;
    const int recording_now = e->fade > kRecordingLevel;

    if (recording_now != recording) {
      if (recording_now) {
        const int32_t p_use = e->pre_roll_in_use;
        const int64_t delayed_pos = c - p_use;
        const int64_t start = delayed_pos - e->reach_extra;
        int64_t gap;
        int32_t ramp;
        if (e->take_pending.load(std::memory_order_relaxed) && e->take_end_clock >= start) {
          // A new opening reaches back into the pending take: it goes on, the gap from history.
          gap = std::max<int64_t>(0, delayed_pos - e->take_end_clock);
          ramp = 0;
          e->take_pending.store(0, std::memory_order_relaxed);
        } else {
          if (e->take_pending.load(std::memory_order_relaxed)) seal_take(e, i);
          e->take_start = i;
          e->take_end_clock = start;
          e->take_starts[e->take_start_head % kHaskEngineTakeStarts] = i;
          e->take_start_head++;
          e->take_start_count = std::min(e->take_start_count + 1, kHaskEngineTakeStarts);
          e->takes.store(e->takes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
          gap = e->reach_extra;
          ramp = (int32_t)std::min<int64_t>(k.ramp_frames, gap);
        }
        const int64_t copy_from = delayed_pos - gap;
        CORVA_ASSERT_INVARIANT(gap >= 0 && p_use + gap < history, "a take's reach back stays inside the history");
        for (int64_t l = 0; l < gap; l++) {
          int64_t src = (int64_t)at - (p_use + gap - l);
          if (src < 0) src += history;
          const float g = l < ramp ? (float)l / (float)ramp : 1.0f;
          if (!take_put(e, &write_cursor, sink, i, hist[2 * src] * g, hist[2 * src + 1] * g)) continue;
          i++;
          e->take_end_clock = copy_from + l + 1;
        }
        if (gap > 0) e->fade = 1.0f;
        defer_mark(f, false, p_use + gap);
        e->reach_extra = 0;
      } else {
        e->take_pending.store(1, std::memory_order_relaxed);
        if ((P == 0 && Q == 0) || !armed) seal_take(e, i);
      }
      recording = recording_now;
      e->recording.store(recording, std::memory_order_relaxed);
    }

    // Live write of the delayed frame.
    if (recording_now && e->clock - e->pre_roll_in_use - 1 >= e->take_end_clock &&
        take_put(e, &write_cursor, sink, i, dl * e->fade, dr * e->fade)) {
      e->take_end_clock = e->clock - e->pre_roll_in_use;
      i++;
    }

    g_column_open[f] = recording_now && e->closed_count <= post;
    g_column_would[f] = e->would_open != 0;

    // Playback follows the write position as it stands at this frame.
    if (k.play) play_frame(e, &play_cursor, &j, i, f);
  }
  run->i = i;
  run->j = j;
  run->recording = recording;
}

// Scope columns: the block's frames go into the open column, which is published each time it
// holds frames-per-column frames.
void stage_scope(HaskEngine* e, float gain, int frames) {
  const int32_t fpc = e->frames_per_column;
  const float* __restrict pre_peak = e->pre_peak;
  float* __restrict pre_gained = g_pre_gained;
  for (int q = 0; q < frames; q++) pre_gained[q] = std::fabs(pre_peak[q] * gain);
  float post = e->column_post, pre = e->column_pre, trigger = e->column_trigger;
  uint8_t open = (uint8_t)e->column_open, would = (uint8_t)e->column_would;
  int32_t in_column = e->column_frames;
  int mark = 0;
  for (int f = 0; f < frames;) {
    for (; mark < g_mark_count && g_marks[mark].frame == f; mark++)
      mark_columns(e, g_marks[mark].would ? e->scope_would : e->scope_open, g_marks[mark].frames);
    const int until = mark < g_mark_count ? g_marks[mark].frame : frames;
    const int n = std::min(until - f, fpc - in_column);
    post = peak_fold(post, g_gained_peak + f, n);
    pre = peak_fold(pre, pre_gained + f, n);
    trigger = peak_fold(trigger, g_level + f, n);
    for (int q = f; q < f + n; q++) {
      open |= g_column_open[q];
      would |= g_column_would[q];
    }
    f += n;
    in_column += n;
    if (in_column >= fpc) {
      const int32_t count = e->scope_count.load(std::memory_order_relaxed);
      const int32_t slot = (int32_t)((uint32_t)count % kHaskEngineScopeColumns);
      e->scope_post[slot].store(post, std::memory_order_relaxed);
      e->scope_trigger[slot].store(trigger, std::memory_order_relaxed);
      e->scope_pre[slot].store(pre, std::memory_order_relaxed);
      e->scope_open[slot].store((uint8_t)open, std::memory_order_relaxed);
      e->scope_would[slot].store((uint8_t)would, std::memory_order_relaxed);
      e->scope_count.store(count + 1, std::memory_order_release);
      post = trigger = pre = 0;
      open = would = in_column = 0;
    }
  }
  e->column_post = post;
  e->column_pre = pre;
  e->column_trigger = trigger;
  e->column_open = open;
  e->column_would = would;
  e->column_frames = in_column;
}

// std::clamp to the limiter's ceiling as two selects, on one sample or on four: the same result
// for every input (a NaN passes through unchanged), and on a vector each select is one max or min.
template <typename T>
inline T ceiling_clamp(T v, T low, T high) {
  const T above = v < low ? low : v;
  return high < above ? high : above;
}
#if defined(__x86_64__) || defined(__i386__)
// The processor's max and min answer with their second operand when either is NaN, so with the
// sample second they are the two selects exactly; the compiler does not find that on its own.
template <>
inline V4 ceiling_clamp(V4 v, V4 low, V4 high) {
  return (V4)_mm_min_ps((__m128)high, _mm_max_ps((__m128)low, (__m128)v));
}
#endif

// The limiter's last pass over the block: the bound at the ceiling (where the gain loop has not
// applied it), the interleaved output and the output peak of each frame.
template <bool Bound, bool Out, bool Peaks = true>
void limited_out(const float* __restrict hl, const float* __restrict hr, float* __restrict output,
                 float* __restrict peak, int frames) {
  int f = 0;
  if (Bound && !Peaks) {  // four frames to a vector
    const V4 low = v4_splat(-kHaskEngineLimiterCeiling), high = v4_splat(kHaskEngineLimiterCeiling);
    for (; f + 4 <= frames; f += 4) {
      const V4 l = ceiling_clamp(v4_load(hl + f), low, high), r = ceiling_clamp(v4_load(hr + f), low, high);
      if (Out) {
        const V4 a = __builtin_shufflevector(l, r, 0, 4, 1, 5), b = __builtin_shufflevector(l, r, 2, 6, 3, 7);
        std::memcpy(output + 2 * f, &a, sizeof a);
        std::memcpy(output + 2 * f + 4, &b, sizeof b);
      }
    }
  }
  for (; f < frames; f++) {
    float l = hl[f], r = hr[f];
    if (Bound) {
      l = ceiling_clamp(l, -kHaskEngineLimiterCeiling, kHaskEngineLimiterCeiling);
      r = ceiling_clamp(r, -kHaskEngineLimiterCeiling, kHaskEngineLimiterCeiling);
    }
    if (Out) {
      output[2 * f] = l;
      output[2 * f + 1] = r;
    }
    if (Peaks) peak[f] = std::max(std::fabs(l), std::fabs(r));
  }
}

// Monitor mix (playback, preview, library player, live input with the ride gain) through the
// limiter into the output. Each source is added over the whole block in the frame loop's order.
// The limiter's gain is a recursion; at rest (1, reached exactly once released) with no frame
// over the ceiling it stays 1 for the block, and the frames are limited without it. Returns the
// output peak.
float stage_monitor(HaskEngine* e, const BlockControls& k, bool player, float* output, int frames) {
  float* __restrict hl = g_mix_left;
  float* __restrict hr = g_mix_right;
  float* __restrict peak = g_frame_peak;
  bool preview_on = e->preview_playing.load(std::memory_order_acquire) != 0;
  const float* preview = preview_on ? e->preview.load(std::memory_order_acquire) : nullptr;
  preview_on = preview_on && preview;
  int64_t preview_index = e->preview_index.load(std::memory_order_relaxed);
  // The live input alone: the mix, 0 + input as the sum over the sources gives it (a -0 input
  // sample is +0 in the mix), and its peaks in one pass.
  const bool input_only = k.monitor && !k.auto_level && !k.play && !preview_on && !player;
  if (input_only) {
    const float* __restrict ul = g_gained_left;
    const float* __restrict ur = g_gained_right;
    for (int f = 0; f < frames; f++) {
      hl[f] = 0.0f + ul[f];
      hr[f] = 0.0f + ur[f];
      peak[f] = std::max(std::fabs(hl[f]), std::fabs(hr[f]));
    }
  } else if (k.play) {
    std::memcpy(hl, g_play_left, sizeof(float) * frames);
    std::memcpy(hr, g_play_right, sizeof(float) * frames);
  } else {
    std::fill(hl, hl + frames, 0.0f);
    std::fill(hr, hr + frames, 0.0f);
  }
  if (preview_on) {
    const int64_t preview_length = e->preview_length.load(std::memory_order_relaxed);
    int f = 0;
    for (; f < frames && preview_index < preview_length; f++, preview_index++) {
      hl[f] += preview[2 * preview_index];
      hr[f] += preview[2 * preview_index + 1];
    }
    if (f < frames) {  // ended on this frame
      preview_on = false;
      e->preview_playing.store(0, std::memory_order_relaxed);
    }
  }
  if (player) {
    for (int f = 0; f < frames; f++) {
      hl[f] += g_player_left[f];
      hr[f] += g_player_right[f];
    }
  }
  if (k.monitor && k.auto_level) {
    float ride_envelope = e->ride_envelope, ride_gain = e->ride_gain;
    for (int f = 0; f < frames; f++) {
      const float u_peak = g_gained_peak[f];
      ride_envelope = u_peak > ride_envelope ? u_peak : ride_envelope * kEnvelopeDecay;
      const float target = std::min(kRideMaxGain, kRideTargetLevel / std::max(ride_envelope, kRideEnvelopeFloor));
      ride_gain += (target - ride_gain) * (ride_gain > target ? kRideFall : kRideRise);
      hl[f] += g_gained_left[f] * ride_gain;
      hr[f] += g_gained_right[f] * ride_gain;
    }
    e->ride_envelope = ride_envelope;
    e->ride_gain = ride_gain;
  } else if (k.monitor && !input_only) {
    for (int f = 0; f < frames; f++) {
      hl[f] += g_gained_left[f];
      hr[f] += g_gained_right[f];
    }
  }

  // Limiter: the released gain is checked against the ceiling before it is used, so no output
  // sample passes the ceiling; the bound only catches the last bit of float rounding.
  float limiter_gain = e->limiter_gain;
  if (!input_only)
    for (int f = 0; f < frames; f++) peak[f] = std::max(std::fabs(hl[f]), std::fabs(hr[f]));
  bool at_rest = limiter_gain == 1.0f;
  float rest_peak = 0;
  if (at_rest) {
    // Frames with a NaN peak pass the ceiling check in the frame loop too.
    rest_peak = peak_fold(0, peak, frames);
    at_rest = !(rest_peak > kHaskEngineLimiterCeiling);
  }
  if (at_rest) {
    // The bound leaves every peak as it was: only a frame with a NaN left sample (so a NaN peak)
    // can hold a sample past the ceiling, and its peak stays NaN. The peaks and their fold stand.
    if (output)
      limited_out<true, true, false>(hl, hr, output, peak, frames);
    else
      limited_out<true, false, false>(hl, hr, output, peak, frames);
    e->limiter_gain = limiter_gain;
    if (preview_on) e->preview_index.store(preview_index, std::memory_order_relaxed);
    return rest_peak;
  } else {
    for (int f = 0; f < frames; f++) {
      const float p = peak[f];
      float lg = 1.0f - kLimiterRelease * (1.0f - limiter_gain);
      if (lg * p > kHaskEngineLimiterCeiling) lg = kHaskEngineLimiterCeiling / p;
      limiter_gain = lg;
      hl[f] = std::clamp(hl[f] * lg, -kHaskEngineLimiterCeiling, kHaskEngineLimiterCeiling);
      hr[f] = std::clamp(hr[f] * lg, -kHaskEngineLimiterCeiling, kHaskEngineLimiterCeiling);
    }
    if (output)
      limited_out<false, true>(hl, hr, output, peak, frames);
    else
      limited_out<false, false>(hl, hr, output, peak, frames);
  }
  e->limiter_gain = limiter_gain;
  if (preview_on) e->preview_index.store(preview_index, std::memory_order_relaxed);
  return peak_fold(0, peak, frames);
}

// Invariants at the block's edges (checked in the sanitizer and Debug builds, nothing otherwise).
// The rings' write indices and the stash as the block finds them: an index outside its ring writes
// or reads another frame than the one meant.
inline void check_rings(const HaskEngine* e) {
  CORVA_ASSERT_INVARIANT(e->history_index >= 0 && e->history_index < e->history_frames,
                         "the history ring's write index lies inside the ring");
  CORVA_ASSERT_INVARIANT(e->mono_index >= 0 && e->mono_index < e->mono_length,
                         "the mono ring's write index lies inside the ring");
  CORVA_ASSERT_INVARIANT(e->frames_per_column > 0 && e->column_frames >= 0 && e->column_frames < e->frames_per_column,
                         "the open scope column holds fewer frames than a column");
  CORVA_ASSERT_INVARIANT(e->stash_count.load(std::memory_order_relaxed) >= 0 &&
                             e->stash_count.load(std::memory_order_relaxed) <= e->history_frames,
                         "the stash holds at most a history of frames");
}

// Whether the overview holds nothing in the bin after the one the write position falls in: bins
// fill in order, and a clear or a cull empties what lies past the position it leaves.
[[maybe_unused]] bool overview_empty_past(const HaskEngine* e, int64_t write_position) {
  const int64_t bin_frames = e->overview_bin_frames.load(std::memory_order_relaxed);
  if (bin_frames <= 0) return true;  // the bin width's own check reports that
  const int64_t next = write_position / bin_frames + 1;
  return next >= kHaskEngineOverviewBins || e->overview[next].load(std::memory_order_relaxed) == 0.0f;
}

// The tape positions and the overview as the block leaves them: `run` holds what the gate stage
// reached from write position `first_i`.
inline void check_positions(const HaskEngine* e, int64_t first_i, const GateRun& run) {
  CORVA_ASSERT_INVARIANT(run.i >= first_i && (run.sink.stash ? run.i - first_i <= e->history_frames
                                                              : run.i <= std::max(first_i, run.sink.end)),
                         "the write position moves on only over frames the tape or the stash took");
  CORVA_ASSERT_INVARIANT(run.j >= 0 && run.j <= run.i,
                         "the play position lies between the tape's start and the write position");
  CORVA_ASSERT_INVARIANT(e->overview_bin_frames.load(std::memory_order_relaxed) >= kHaskEngineFirstBinFrames &&
                             std::has_single_bit((uint64_t)e->overview_bin_frames.load(std::memory_order_relaxed)),
                         "an overview bin covers a power-of-two number of frames, no fewer than the first bin");
  CORVA_ASSERT_INVARIANT(overview_empty_past(e, run.i), "the overview holds no peak past the write position's bin");
}

// Kept out of line: inlined into the callback's slicing loop it takes more instructions.
[[gnu::noinline]] void process_block(HaskEngine* e, const float* input, float* output, int frames) {
  const int int_rate = (int)e->rate;
  const bool player = stage_inputs(e, input, output, frames);

  // Requests; each is consumed by exchanging it back, so one written meanwhile is not lost. They
  // are acquired: whatever the main thread did with the tape before asking is over.
  // The published write position stops at the first held frame; the take goes on after the last.
  int64_t i = e->write_position.load(std::memory_order_relaxed);
  const int32_t held_before = e->stash_count.load(std::memory_order_relaxed);
  if (held_before > 0) i = e->stash_base + held_before;
  int64_t j = e->play_position.load(std::memory_order_relaxed);
  if (e->clear_request.exchange(0, std::memory_order_acquire)) apply_clear(e, &i, &j);
  const int64_t seek = e->seek_request.exchange(-1, std::memory_order_acquire);
  if (seek >= 0) j = std::max<int64_t>(0, std::min(seek, i - 1));
  if (e->cull_request.exchange(0, std::memory_order_acquire)) apply_cull(e, &i, &j);
  spill_flush(e);
  check_rings(e);

  const BlockControls k = read_controls(e);
  // Nothing is written below the tape's released point until the grow thread backs it again; the
  // take's frames wait in the stash meanwhile. The released point is read first: the grow thread
  // lowers the writable end before it lowers the released point.
  const int64_t released = e->tape.released_to.load(std::memory_order_acquire);
  const int64_t backed_end = e->tape.writable_end.load(std::memory_order_acquire);
  stash_flush(e, released, backed_end);
  GateRun run;
  run.i = i;
  run.j = j;
  run.recording = e->recording.load(std::memory_order_relaxed);
  run.sink.end = backed_end;
  run.sink.stash = e->stash_count.load(std::memory_order_relaxed) > 0 || i < released;

  stage_gained(e, k.gain, frames);
  stage_trigger(e, k, frames);
  stage_gate(e, k, &run, frames);
  check_positions(e, i, run);
  i = run.i;
  j = run.j;
  stage_scope(e, k.gain, frames);
  float output_peak = stage_monitor(e, k, player, output, frames);
  const float input_peak = peak_fold(0, g_gained_peak, frames);

  // Block end
  const float envelope = e->envelope;
  e->mono_count.fetch_add(frames, std::memory_order_release);
  const Hooked<HaskTapFn> tap = hook_get<HaskTapFn>(e->tap);
  if (tap.fn) {
    if (output) {
      tap.fn(tap.user, output, frames, (unsigned)int_rate);
    } else {
      const float* left = e->work_left;
      const float* right = e->work_right;
      float peak = 0;
      for (int f = 0; f < frames; f++) {
        g_tap_buffer[2 * f] = left[f];
        g_tap_buffer[2 * f + 1] = right[f];
        peak = std::max(peak, std::max(std::fabs(left[f]), std::fabs(right[f])));
      }
      output_peak = peak;
      tap.fn(tap.user, g_tap_buffer, frames, (unsigned)int_rate);
    }
  }
  ask_next_lines(e, i, std::min<int64_t>(i + frames, backed_end), run.recording && !run.sink.stash, frames);
  if (k.play && j >= i) e->play.store(0, std::memory_order_relaxed);
  const int32_t held = e->stash_count.load(std::memory_order_relaxed);
  e->write_position.store(held > 0 ? e->stash_base : i, std::memory_order_release);
  e->play_position.store(j, std::memory_order_relaxed);
  e->trigger_envelope.store(envelope, std::memory_order_relaxed);
  e->gate_open_published.store(e->gate_open, std::memory_order_relaxed);
  e->would_open_published.store(e->would_open, std::memory_order_relaxed);
  const float in_fall = e->input_meter.load(std::memory_order_relaxed) * kMeterFall;
  const float out_fall = e->output_meter.load(std::memory_order_relaxed) * kMeterFall;
  e->input_meter.store(std::max(input_peak, in_fall), std::memory_order_relaxed);
  e->output_meter.store(std::max(output_peak, out_fall), std::memory_order_relaxed);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Stream callback
// ---------------------------------------------------------------------------------------------

int pa_callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* /*time*/,
                PaStreamCallbackFlags /*status*/, void* engine) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  HaskEngine* e = static_cast<HaskEngine*>(engine);
  LARGE_INTEGER t0;
  QueryPerformanceCounter(&t0);
  float* out = static_cast<float*>(output);
  if (out) std::memset(out, 0, sizeof(float) * 2 * frames);

  corva_block_enter(&g_blocks);
  if (e->running.load(std::memory_order_acquire)) {
    // A device block larger than the work buffers is processed in slices, never skipped.
    const float* in = static_cast<const float*>(input);
    const size_t channels = (size_t)std::clamp(e->input_channels, 1, kHaskEngineMaxChannels);
    unsigned long done = 0;
    while (done < frames) {
      const int n = (int)std::min<unsigned long>(frames - done, kHaskEngineMaxBlock);
      process_block(e, in ? in + done * channels : nullptr, out ? out + done * 2 : nullptr, n);
      done += (unsigned long)n;
    }
  }
  corva_block_leave(&g_blocks);
  // Something the main thread follows closely began (the gate or the trigger's would-open opened,
  // a take is being made or waits, another was sealed): the stream passes a nudge on once this
  // callback has returned, and a main loop asleep at its quiet pace wakes for it. An ending needs
  // none: the loop follows it at its busy pace.
  constexpr auto rel = std::memory_order_relaxed;
  constexpr uint32_t kBusyBits = 0xF;
  const uint32_t view = (uint32_t)(e->gate_open_published.load(rel) != 0) |
                        (uint32_t)(e->would_open_published.load(rel) != 0) << 1 |
                        (uint32_t)(e->recording.load(rel) != 0) << 2 | (uint32_t)(e->take_pending.load(rel) != 0) << 3 |
                        (uint32_t)e->seal_write.load(rel) << 4;
  if (view != e->nudge_view) {
    const bool began = (view & ~e->nudge_view & kBusyBits) != 0 || (view & ~kBusyBits) != (e->nudge_view & ~kBusyBits);
    e->nudge_view = view;
    if (began) hask_pa_stream_nudge(e->stream);
  }

  LARGE_INTEGER t1;
  QueryPerformanceCounter(&t1);
  const int64_t ticks = t1.QuadPart - t0.QuadPart;
  e->last_ticks.store(ticks, std::memory_order_relaxed);
  if (ticks > e->max_ticks.load(std::memory_order_relaxed)) e->max_ticks.store(ticks, std::memory_order_relaxed);
  e->sum_ticks.store(e->sum_ticks.load(std::memory_order_relaxed) + ticks, std::memory_order_relaxed);
  e->frames_total.store(e->frames_total.load(std::memory_order_relaxed) + (int64_t)frames, std::memory_order_relaxed);
  e->callback_count.store(e->callback_count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return 0;
}
