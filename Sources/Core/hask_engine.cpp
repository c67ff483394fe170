// hask_engine: the capture engine's record, life cycle, hooks, requests and views. The audio
// callback itself is in hask_engine_audio.cpp. Main thread, except grow_thread_main (the tape-grow
// thread). Owns the engine's rings and buffers, the tape, the grow thread and the pool of
// published hook pairs.

#include "hask_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "hask_log.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Module state
// [SECTION] Hooks
// [SECTION] Device seam
// [SECTION] Life cycle
// [SECTION] Requests
// [SECTION] Views
// [SECTION] Preview

// ---------------------------------------------------------------------------------------------
// [SECTION] Module state
// ---------------------------------------------------------------------------------------------

namespace hask_engine_internal {
HaskHook g_lib_render;
HaskHook g_in_add;
HaskHook g_in_ch;
HaskHook g_in_fx;
std::atomic<CorvaRigMixer*> g_rig{nullptr};
std::atomic<uint64_t> g_blocks_entered{0};
std::atomic<uint64_t> g_blocks_left{0};
}  // namespace hask_engine_internal

using namespace hask_engine_internal;

namespace {

constexpr int kTapeSpareChunks = 4;
constexpr double kTapeChunkSeconds = 10.0;
constexpr int kTapeStartAhead = 3;
constexpr DWORD kGrowStopWaitMs = 2000;
constexpr DWORD kBlockWaitMs = 2000;  // longest wait for the callback to leave a block
constexpr int kMinBufferFrames = 32;
constexpr float kDefaultThreshold = 0.02f;
constexpr float kDefaultFocusQ = 2.0f;
constexpr int kDefaultBitDepth = 16;
constexpr double kDefaultPreRollSeconds = 0.5;
constexpr double kDefaultPostRollSeconds = 1.0;

std::atomic<int> g_rig_gen{0};
char g_want_out[128];

void copy_text(char* out, size_t capacity, const char* text) {
  if (!capacity) return;
  snprintf(out, capacity, "%s", text ? text : "");
}

// Waits until the callback has left every block it had entered when called (at most 2 s), so
// memory those blocks may have been reading can be changed.
void wait_block_boundary() {
  const uint64_t entered = g_blocks_entered.load(std::memory_order_seq_cst);
  for (DWORD waited = 0; g_blocks_left.load(std::memory_order_seq_cst) < entered && waited < kBlockWaitMs; waited++)
    Sleep(1);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Hooks
// ---------------------------------------------------------------------------------------------
// Published pairs come from a fixed pool and are never written while visible. A replaced pair is
// stamped with the count of blocks entered at that moment and reused only after the callback has
// left that many blocks: any block that could still hold it is over. One stream runs per process,
// so blocks follow one another.

constexpr int kHookPairs = 64;
constexpr uint64_t kPairFree = 0;
constexpr uint64_t kPairLive = UINT64_MAX;
constexpr int kHookPoolWaitMs = 2000;

std::mutex g_hook_lock;  // main-thread setters only; the audio thread never takes it
HaskHookPair g_pairs[kHookPairs];
uint64_t g_pair_state[kHookPairs];  // free, live, or (blocks entered at retirement + 1)

bool pair_reusable(int k) {
  const uint64_t s = g_pair_state[k];
  if (s == kPairFree) return true;
  if (s == kPairLive) return false;
  return g_blocks_left.load(std::memory_order_seq_cst) + 1 >= s;
}

void pair_retire(const HaskHookPair* pair) {
  if (!pair || pair < g_pairs || pair >= g_pairs + kHookPairs) return;
  g_pair_state[pair - g_pairs] = g_blocks_entered.load(std::memory_order_seq_cst) + 1;
}

void hook_publish(HaskHook* hook, void (*fn)(void), void* user) {
  std::lock_guard<std::mutex> lock(g_hook_lock);
  const HaskHookPair* fresh = nullptr;
  if (fn) {
    int slot = -1;
    for (int waited = 0; slot < 0; waited++) {
      for (int k = 0; k < kHookPairs && slot < 0; k++)
        if (pair_reusable(k)) slot = k;
      if (slot >= 0) break;
      if (waited >= kHookPoolWaitMs) {
        hask_logf("engine: no room for another hook - the callback has not left its block");
        return;
      }
      Sleep(1);
    }
    g_pairs[slot].fn = fn;
    g_pairs[slot].user = user;
    g_pair_state[slot] = kPairLive;
    fresh = &g_pairs[slot];
  }
  pair_retire(hook->pair.exchange(fresh, std::memory_order_seq_cst));
}

}  // namespace

void hask_engine_set_lib_player(HaskLibPlayerFn fn, void* user) {
  hook_publish(&g_lib_render, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_in_add(HaskInAddFn fn, void* user) {
  hook_publish(&g_in_add, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_in_ch_fx(HaskInChFxFn fn, void* user) {
  hook_publish(&g_in_ch, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_in_fx(HaskInFxFn fn, void* user) {
  hook_publish(&g_in_fx, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_tap(HaskEngine* e, HaskTapFn fn, void* user) {
  hook_publish(&e->tap, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_capture_source(HaskEngine* e, HaskCaptureSourceFn fn, void* user) {
  hook_publish(&e->capture_source, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_rig(CorvaRigMixer* mixer) { g_rig.store(mixer, std::memory_order_release); }
int hask_engine_rig_gen(void) { return g_rig_gen.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Device seam
// ---------------------------------------------------------------------------------------------
// The device layer (device list, scoring, stream opening with fall-back, start, stop, close)
// plugs in here. Without it the engine opens no stream: it runs at the requested rate (48,000 Hz
// when none) with a stereo input, and blocks reach it only through direct pa_callback calls.

namespace {

int device_open(HaskEngine* e, int /*fall_back*/) {
  e->rate = e->requested_rate > 0 ? e->requested_rate : kHaskEngineDefaultRate;
  e->input_channels = 2;
  e->duplex = 0;
  e->latency = e->buffer_frames * 2000.0 / e->rate;
  return 0;
}

int stream_start(HaskEngine* e) { return e->stream ? -1 : 0; }
void stream_stop(HaskEngine* /*e*/) {}
void stream_close(HaskEngine* e) { e->stream = nullptr; }
void device_terminate() {}
const char* stream_error_text(int /*code*/) { return "no device layer"; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Life cycle
// ---------------------------------------------------------------------------------------------

void free_buffers(HaskEngine* e) {
  delete[] e->history;
  delete[] e->onsets;
  delete[] e->take_starts;
  delete[] e->scope_post;
  delete[] e->scope_trigger;
  delete[] e->scope_pre;
  delete[] e->scope_open;
  delete[] e->scope_would;
  delete[] e->mono;
  delete[] e->work_left;
  delete[] e->work_right;
  delete[] e->pre_peak;
  free(e->preview.load(std::memory_order_relaxed));
}

// Zeroes the record; hook pairs it still holds go back to the pool first.
void reset_record(HaskEngine* e) {
  {
    std::lock_guard<std::mutex> lock(g_hook_lock);
    pair_retire(e->tap.pair.exchange(nullptr));
    pair_retire(e->capture_source.pair.exchange(nullptr));
  }
  e->~HaskEngine();
  new (e) HaskEngine();
}

template <typename T>
T* alloc_zeroed(size_t n) {
  return new (std::nothrow) T[n]();
}

}  // namespace

DWORD grow_thread_main(LPVOID engine) {
  HaskEngine* e = static_cast<HaskEngine*>(engine);
  hask_tape_grow_loop(&e->tape, &e->grow_run, &e->write_position, e->rate);
  return 0;
}

int hask_engine_init(HaskEngine* e, int buffer_frames, const char* wanted_device, int exclusive, int fall_back,
                     double tape_minutes, double rate) {
  reset_record(e);
  if (wanted_device) copy_text(e->wanted_device, sizeof e->wanted_device, wanted_device);
  copy_text(e->wanted_output, sizeof e->wanted_output, g_want_out);
  e->device_index = -1;
  e->requested_rate = std::max(rate, 0.0);
  e->exclusive = exclusive;
  e->tape_minutes = tape_minutes;
  e->seek_request.store(-1);
  e->overview_bin_frames.store(kHaskEngineFirstBinFrames);
  e->gain.store(1.0f);
  e->view_scale.store(1.0f);
  e->threshold.store(kDefaultThreshold);
  e->focus_q.store(kDefaultFocusQ);
  e->low_cut_order.store(kHaskEngineFilterStages);
  e->high_cut_order.store(kHaskEngineFilterStages);
  e->bit_depth.store(kDefaultBitDepth);
  e->ride_gain = 1.0f;
  e->limiter_gain = 1.0f;
  e->buffer_frames = std::max(buffer_frames, kMinBufferFrames);
  e->closed_count = kHaskEngineClosedIdle;
  e->would_closed = kHaskEngineClosedIdle;
  LARGE_INTEGER frequency;
  e->frequency = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? frequency.QuadPart : 1;

  if (device_open(e, fall_back) != 0) return -1;

  if (hask_tape_init(&e->tape, kTapeSpareChunks, kTapeChunkSeconds, tape_minutes, e->rate) != 0) {
    hask_logf("tape: could not be made (%.0f min at %.0f Hz)", tape_minutes, e->rate);
    stream_close(e);
    return -1;
  }
  hask_logf("tape: %.0f h addressable, %d chunks resident cap", tape_minutes / 60.0, e->tape.resident_cap);

  e->history_frames = std::max(1, (int32_t)(kHaskEngineHistorySeconds * e->rate));
  e->mono_length = std::max(1, (int32_t)(kHaskEngineMonoSeconds * e->rate));
  e->frames_per_column = std::max(1, (int32_t)(kHaskEngineHistorySeconds * e->rate / kHaskEngineScopeColumns));
  e->history = alloc_zeroed<float>(2 * (size_t)e->history_frames);
  e->onsets = alloc_zeroed<int64_t>(kHaskEngineOnsets);
  e->take_starts = alloc_zeroed<int64_t>(kHaskEngineTakeStarts);
  e->scope_post = alloc_zeroed<std::atomic<float>>(kHaskEngineScopeColumns);
  e->scope_trigger = alloc_zeroed<std::atomic<float>>(kHaskEngineScopeColumns);
  e->scope_pre = alloc_zeroed<std::atomic<float>>(kHaskEngineScopeColumns);
  e->scope_open = alloc_zeroed<std::atomic<uint8_t>>(kHaskEngineScopeColumns);
  e->scope_would = alloc_zeroed<std::atomic<uint8_t>>(kHaskEngineScopeColumns);
  e->mono = alloc_zeroed<std::atomic<float>>(e->mono_length);
  e->work_left = alloc_zeroed<float>(kHaskEngineMaxBlock);
  e->work_right = alloc_zeroed<float>(kHaskEngineMaxBlock);
  e->pre_peak = alloc_zeroed<float>(kHaskEngineMaxBlock);
  if (!e->history || !e->onsets || !e->take_starts || !e->scope_post || !e->scope_trigger || !e->scope_pre ||
      !e->scope_open || !e->scope_would || !e->mono || !e->work_left || !e->work_right || !e->pre_peak) {
    hask_logf("engine: out of memory for its buffers");
    stream_close(e);
    hask_tape_destroy(&e->tape);
    free_buffers(e);
    reset_record(e);
    return -1;
  }

  e->pre_roll.store((int32_t)(kDefaultPreRollSeconds * e->rate));
  e->post_roll.store((int32_t)(kDefaultPostRollSeconds * e->rate));
  hask_logf("input: [%s] %s  %.0f Hz  %d ch  %d frames  %s", e->host_api_name[0] ? e->host_api_name : "?",
            e->device_name, e->rate, e->input_channels, e->buffer_frames,
            e->duplex ? "duplex" : "input-only (no output)");
  return 0;
}

int hask_engine_start(HaskEngine* e) {
  if (!e->grow_thread) {  // the upkeep pass is the grow thread's alone once it runs
    hask_tape_grow_ahead(&e->tape, e->write_position.load(), kTapeStartAhead);
    e->grow_run.store(1);
    e->grow_thread = CreateThread(nullptr, 0, grow_thread_main, e, 0, nullptr);
    if (!e->grow_thread) {
      e->grow_run.store(0);
      hask_logf("engine: the tape grow thread would not start");
      return -1;
    }
  }
  e->running.store(1, std::memory_order_release);
  const int code = stream_start(e);
  if (code != 0) {
    hask_logf("Pa_StartStream failed: %s", stream_error_text(code));
    e->running.store(0);
    return -1;
  }
  hask_logf("engine started");
  return 0;
}

void hask_engine_stop(HaskEngine* e) {
  e->running.store(0, std::memory_order_release);
  if (e->grow_thread) {
    e->grow_run.store(0);
    WaitForSingleObject(e->grow_thread, kGrowStopWaitMs);
    CloseHandle(e->grow_thread);
    e->grow_thread = nullptr;
  }
  if (e->stream) stream_close(e);
}

void hask_engine_destroy(HaskEngine* e) {
  hask_engine_stop(e);
  device_terminate();
  wait_block_boundary();  // a directly driven callback may still be inside a block
  hask_tape_destroy(&e->tape);
  free_buffers(e);
  reset_record(e);
}

void hask_engine_prefer_output(const char* name) { copy_text(g_want_out, sizeof g_want_out, name); }

int hask_engine_resume_session(HaskEngine* e, int64_t tape_frames, const int64_t* take_starts, int take_count,
                               const float* overview_peaks, int peak_count) {
  if (e->armed.load() || take_count <= 0 || tape_frames <= 0 || !take_starts || e->write_position.load() > 0)
    return -1;
  e->running.store(0, std::memory_order_release);
  if (e->stream) stream_stop(e);
  wait_block_boundary();

  // The newest starts are kept: a cull removes the newest take first.
  const int kept = std::min(take_count, kHaskEngineTakeStarts);
  for (int k = 0; k < kept; k++) e->take_starts[k] = take_starts[take_count - kept + k];
  e->take_start_count = kept;
  e->take_start_head = kept;
  e->takes.store(kept);
  e->sealed.store(kept);
  e->seal_read.store(e->seal_write.load());
  e->spill_pending = 0;

  e->write_position.store(tape_frames);
  e->play_position.store(tape_frames);
  e->take_pending.store(0);
  e->recording.store(0);
  e->gate_open = 0;
  e->gate_open_published.store(0);
  e->fade = 0;
  e->over_count = 0;
  e->under_count = 0;
  e->reach_extra = 0;
  e->closed_count = kHaskEngineClosedIdle;

  int64_t bin_frames = kHaskEngineFirstBinFrames;
  while (tape_frames / bin_frames > kHaskEngineOverviewBins - 1) bin_frames *= 2;
  e->overview_bin_frames.store(bin_frames);
  for (auto& bin : e->overview) bin.store(0.0f);
  const int64_t last_bin = tape_frames / bin_frames;
  if (overview_peaks && peak_count > 0)
    for (int64_t k = 0; k <= last_bin; k++)
      e->overview[k].store(overview_peaks[std::min<int64_t>(k * peak_count / (last_bin + 1), peak_count - 1)]);

  e->tape.release_mark.store(tape_frames);

  if (stream_start(e) == 0) e->running.store(1, std::memory_order_release);
  hask_logf("resumed session: %d takes, %.1f s", kept, tape_frames / e->rate);
  return e->running.load() ? 0 : -1;
}

int hask_engine_show_panel(void) { return -1; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Requests
// ---------------------------------------------------------------------------------------------

void hask_engine_clear(HaskEngine* e) { e->clear_request.store(1, std::memory_order_release); }

void hask_engine_cull_last(HaskEngine* e) { e->cull_request.store(1, std::memory_order_release); }

void hask_engine_seek(HaskEngine* e, double fraction) {
  const int64_t w = e->write_position.load(std::memory_order_relaxed);
  if (w <= 0) return;
  if (!(fraction >= 0.0)) fraction = 0.0;  // also not-a-number
  fraction = std::min(fraction, 1.0);
  e->seek_request.store(std::min((int64_t)((double)w * fraction), w - 1), std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Views
// ---------------------------------------------------------------------------------------------

int hask_engine_next_segment(HaskEngine* e, HaskTakeSeg* out) {
  const int32_t r = e->seal_read.load(std::memory_order_relaxed);
  const int32_t w = e->seal_write.load(std::memory_order_acquire);
  if (r == w) return 0;
  *out = e->seal_ring[(uint32_t)r % kHaskEngineSealSlots];
  e->seal_read.store((int32_t)((uint32_t)r + 1), std::memory_order_release);
  return 1;
}

void hask_engine_flush_segments(HaskEngine* e) {
  e->seal_read.store(e->seal_write.load(std::memory_order_acquire), std::memory_order_release);
}

int hask_engine_scope_at(const HaskEngine* e, HaskScopeCol* out, int n, int32_t* out_first) {
  n = std::clamp(n, 1, kHaskEngineScopeColumns);
  const int32_t count = e->scope_count.load(std::memory_order_acquire);
  const int32_t first = count - n;
  for (int q = 0; q < n; q++) {
    const int slot = (int)(((int64_t)first + q) % kHaskEngineScopeColumns + kHaskEngineScopeColumns) %
                     kHaskEngineScopeColumns;
    if (!e->scope_post) {
      out[q] = HaskScopeCol{};
      continue;
    }
    out[q].post_peak = e->scope_post[slot].load(std::memory_order_relaxed);
    out[q].pre_peak = e->scope_pre[slot].load(std::memory_order_relaxed);
    out[q].trigger = e->scope_trigger[slot].load(std::memory_order_relaxed);
    out[q].open = e->scope_open[slot].load(std::memory_order_relaxed);
    out[q].would_open = e->scope_would[slot].load(std::memory_order_relaxed);
  }
  if (out_first) *out_first = first;
  return n;
}

int hask_engine_scope(const HaskEngine* e, HaskScopeCol* out, int n) { return hask_engine_scope_at(e, out, n, nullptr); }

int hask_engine_recent_mono(const HaskEngine* e, float* out, int n) {
  if (n <= 0 || !e->mono || e->mono_length <= 0) return 0;
  const int64_t total = e->mono_count.load(std::memory_order_acquire);
  const int count = (int)std::min<int64_t>({(int64_t)n, (int64_t)e->mono_length, total});
  const int64_t first = total - count;
  for (int q = 0; q < count; q++) out[q] = e->mono[(first + q) % e->mono_length].load(std::memory_order_relaxed);
  return count;
}

namespace {

// Splits overview bins [first, end) into n groups and writes each group's largest peak.
void overview_groups(const HaskEngine* e, int64_t first, int64_t end, float* out, int n) {
  const int64_t bins = end - first;
  for (int q = 0; q < n; q++) {
    const int64_t a = first + bins * q / n;
    const int64_t b = std::min(std::max(first + bins * (q + 1) / n, a + 1), end);
    float peak = 0;
    for (int64_t k = a; k < b; k++) peak = std::max(peak, e->overview[k].load(std::memory_order_relaxed));
    out[q] = peak;
  }
}

int64_t used_bins(int64_t w, int64_t bin_frames) {
  return std::min<int64_t>(std::max<int64_t>(w, 1) / bin_frames, kHaskEngineOverviewBins - 1) + 1;
}

}  // namespace

void hask_engine_tape_waveform(const HaskEngine* e, float* out, int n) {
  if (n <= 0) return;
  const int64_t w = e->write_position.load(std::memory_order_relaxed);
  const int64_t bin_frames = std::max<int64_t>(1, e->overview_bin_frames.load(std::memory_order_relaxed));
  overview_groups(e, 0, used_bins(w, bin_frames), out, n);
}

void hask_engine_tape_range_waveform(const HaskEngine* e, int64_t first, int64_t end, float* out, int n) {
  if (n <= 0) return;
  const int64_t w = e->write_position.load(std::memory_order_relaxed);
  const int64_t bin_frames = std::max<int64_t>(1, e->overview_bin_frames.load(std::memory_order_relaxed));
  first = std::clamp<int64_t>(first, 0, w);
  end = std::clamp<int64_t>(end, 0, w);
  const int64_t used = used_bins(w, bin_frames);
  if (end <= first || first / bin_frames >= used) {
    std::fill(out, out + n, 0.0f);
    return;
  }
  const int64_t b0 = first / bin_frames;
  const int64_t b1 = std::max(std::min((end + bin_frames - 1) / bin_frames, used), b0 + 1);
  overview_groups(e, b0, b1, out, n);
}

void hask_engine_perf(HaskEngine* e, HaskEnginePerf* out) {
  const int64_t longest = e->max_ticks.exchange(0);
  const int64_t count = e->callback_count.load(std::memory_order_acquire);
  const int64_t sum = e->sum_ticks.load(std::memory_order_relaxed);
  const int64_t frames = e->frames_total.load(std::memory_order_relaxed);
  if (count < e->report_count) e->report_sum = e->report_count = e->report_frames = 0;
  const double us_per_tick = 1e6 / (double)std::max<int64_t>(1, e->frequency);
  out->callbacks = count - e->report_count;
  out->busy_us = (double)(sum - e->report_sum) * us_per_tick;
  out->audio_us = e->rate > 0 ? (double)(frames - e->report_frames) * 1e6 / e->rate : 0.0;
  out->longest_us = (double)longest * us_per_tick;
  out->last_us = (double)e->last_ticks.load(std::memory_order_relaxed) * us_per_tick;
  e->report_sum = sum;
  e->report_count = count;
  e->report_frames = frames;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Preview
// ---------------------------------------------------------------------------------------------
// The callback reads the preview only while playing is set; a change clears playing and waits
// until the callback has left the block it may be in before touching the frames.

int hask_engine_preview_load(HaskEngine* e, const float* stereo, int64_t frames) {
  if (!stereo || frames <= 0) return -1;
  e->preview_playing.store(0, std::memory_order_release);
  wait_block_boundary();
  float* copy = static_cast<float*>(malloc(sizeof(float) * 2 * (size_t)frames));
  if (!copy) return -1;
  memcpy(copy, stereo, sizeof(float) * 2 * (size_t)frames);
  float* old = e->preview.exchange(copy);
  e->preview_length.store(frames);
  e->preview_index.store(0);
  free(old);
  e->preview_playing.store(1, std::memory_order_release);
  return 0;
}

void hask_engine_preview_stop(HaskEngine* e) {
  e->preview_playing.store(0, std::memory_order_release);
  wait_block_boundary();
}

void hask_engine_preview_seek(HaskEngine* e, double fraction) {
  const int64_t length = e->preview_length.load();
  if (length <= 0) return;
  if (!(fraction >= 0.0)) fraction = 0.0;
  fraction = std::min(fraction, 1.0);
  e->preview_index.store(std::min((int64_t)(fraction * (double)length), length - 1));
}
