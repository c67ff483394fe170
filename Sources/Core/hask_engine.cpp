// hask_engine: the capture engine's record, life cycle, hooks, requests and views, and its
// devices: the input list, the choice of input and output, opening, switching and recovering the
// stream through the device layer. The audio callback itself is in hask_engine_audio.cpp. Main
// thread, except grow_thread_main (the tape-grow thread). Owns the engine's rings and buffers,
// the tape, the grow thread, the stream, the rig's device binding and the pool of hook pairs.

#include "hask_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "corva_invariant.h"
#include "corva_rig_mix.h"
#include "corva_rig_model.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_log.h"
#include "hask_pa_mac.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Module state
// [SECTION] Hooks
// [SECTION] Devices and streams
// [SECTION] Life cycle
// [SECTION] Device and stream switches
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
CorvaBlockBoundary g_blocks;
}  // namespace hask_engine_internal

using namespace hask_engine_internal;

namespace {

constexpr int kTapeSpareChunks = 4;
constexpr double kTapeChunkSeconds = 10.0;
constexpr int kTapeStartAhead = 3;
constexpr DWORD kGrowStopWaitMs = 2000;
constexpr int kBlockWaitMs = 2000;  // longest wait for the callback to leave a block
constexpr int kMinBufferFrames = 32;
constexpr float kDefaultThreshold = 0.02f;
constexpr float kDefaultFocusQ = 2.0f;
constexpr int kDefaultBitDepth = 16;
constexpr double kDefaultPreRollSeconds = 0.5;
constexpr double kDefaultPostRollSeconds = 1.0;

std::atomic<int> g_rig_gen{0};
char g_want_out[128];

// Waits until the callback has left every block it had entered when called (at most 2 s), so
// memory those blocks may have been reading can be changed.
void wait_block_boundary() { corva_block_boundary_wait(&g_blocks, kBlockWaitMs); }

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
  return g_blocks.left.load(std::memory_order_seq_cst) + 1 >= s;
}

void pair_retire(const HaskHookPair* pair) {
  if (!pair || pair < g_pairs || pair >= g_pairs + kHookPairs) return;
  g_pair_state[pair - g_pairs] = g_blocks.entered.load(std::memory_order_seq_cst) + 1;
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
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hook_publish(&g_lib_render, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_in_add(HaskInAddFn fn, void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hook_publish(&g_in_add, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_in_ch_fx(HaskInChFxFn fn, void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hook_publish(&g_in_ch, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_in_fx(HaskInFxFn fn, void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hook_publish(&g_in_fx, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_tap(HaskEngine* e, HaskTapFn fn, void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hook_publish(&e->tap, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_capture_source(HaskEngine* e, HaskCaptureSourceFn fn, void* user) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hook_publish(&e->capture_source, reinterpret_cast<void (*)(void)>(fn), user);
}
void hask_engine_set_rig(CorvaRigMixer* mixer) { g_rig.store(mixer, std::memory_order_release); }
int hask_engine_rig_gen(void) { return g_rig_gen.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Devices and streams
// ---------------------------------------------------------------------------------------------
// The device list, the choice of input and output, stream opening (duplex, else input-only; a
// many-channel device that refuses them gets its first pair) and the rig binding. Device
// indices are the device layer's table as of the last scan; only hask_engine_enumerate scans,
// so the list and the table always agree.

namespace {

constexpr int kScoreWanted = 1000;
constexpr int kScoreDefaultInput = 15;
constexpr int kScorePlain = 10;
constexpr int kOutputChannels = 2;
constexpr int kFirstPair = 2;  // channels a many-channel device is opened with after a refusal
constexpr size_t kApiNameBytes = sizeof(HaskEngine::host_api_name);

CorvaRigDevice g_rig_dev;

// True when needle occurs in hay, letters compared without regard to case (ASCII letters; other
// bytes as they are, so the result never depends on the process locale).
bool contains_folded(const char* hay, const char* needle) {
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; };
  const size_t n = strlen(needle);
  for (const char* h = hay; *h; h++) {
    size_t k = 0;
    while (k < n && h[k] && fold(h[k]) == fold(needle[k])) k++;
    if (k == n) return true;
  }
  return n == 0;
}

// The layer's table as of the last scan (Pa_GetDeviceCount would scan again).
int table_count() {
  int n = 0;
  while (Pa_GetDeviceInfo(n)) n++;
  return n;
}

// The short name of a host API type, as the rig keys devices by it: the device layer's word for
// the host, or the type's number for a host it has no word for.
void api_slug(PaHostApiTypeId type, char* out, size_t capacity) {
  const char* slug = hask_pa_host_slug(type);
  if (slug) corva_text_cut(out, capacity, slug);
  else snprintf(out, capacity, "api%d", (int)type);
}

// The output an input device pairs with: its host API's default output, else the API's first
// device with a stereo output, else none.
int pair_output(const PaDeviceInfo* in, const PaHostApiInfo* api) {
  if (api && api->defaultOutputDevice >= 0) return api->defaultOutputDevice;
  const int n = table_count();
  for (int i = 0; i < n; i++) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if (d->hostApi == in->hostApi && d->maxOutputChannels >= kOutputChannels) return i;
  }
  return -1;
}

int device_score(const HaskEngine* e, const HaskDevEntry* entry) {
  if (e->wanted_device[0] && contains_folded(entry->name, e->wanted_device)) return kScoreWanted;
  const PaDeviceInfo* d = Pa_GetDeviceInfo(entry->input_index);
  const PaHostApiInfo* api = d ? Pa_GetHostApiInfo(d->hostApi) : nullptr;
  if (!d || !api) return kScorePlain;
  return api->defaultInputDevice == entry->input_index ? kScoreDefaultInput : kScorePlain;
}

// The best-scoring entry not marked in skip (the first of equal scores), or -1.
int best_entry(const HaskEngine* e, const bool* skip, int* out_score) {
  int best = -1, best_score = -1;
  for (int k = 0; k < e->device_count; k++) {
    if (skip && skip[k]) continue;
    const int score = device_score(e, &e->devices[k]);
    if (score > best_score) {
      best = k;
      best_score = score;
    }
  }
  if (out_score) *out_score = best_score;
  return best;
}

void close_stream(HaskEngine* e) {
  if (!e->stream) return;
  Pa_StopStream(e->stream);
  Pa_CloseStream(e->stream);
  e->stream = nullptr;
}

// Opens a duplex stream when there is an output, else (or when that fails) an input-only one.
int open_with(HaskEngine* e, int input, int output, const PaDeviceInfo* in, const PaDeviceInfo* out,
              int channels) {
  hask_logf("open: [%s] in='%s' %d ch  out='%s'  %.0f Hz  %d frames%s%s",
            e->host_api_name[0] ? e->host_api_name : "?", in->name, channels, out ? out->name : "(none)", e->rate,
            e->buffer_frames, "", "");
  const PaStreamParameters in_params = {input, channels, paFloat32, in->defaultLowInputLatency, nullptr};
  e->stream = nullptr;
  if (out) {
    const PaStreamParameters out_params = {output, kOutputChannels, paFloat32, out->defaultLowOutputLatency,
                                           nullptr};
    if (Pa_IsFormatSupported(&in_params, &out_params, e->rate) != paNoError) {
      hask_logf("duplex format unsupported at %.0f Hz%s", e->rate, "");
    } else {
      const PaError code = Pa_OpenStream(&e->stream, &in_params, &out_params, e->rate,
                                         (unsigned long)e->buffer_frames, paClipOff, pa_callback, e);
      if (code == paNoError) {
        e->duplex = 1;
        e->input_channels = channels;
        return 0;
      }
      e->stream = nullptr;
      hask_logf("duplex open failed: %s", Pa_GetErrorText(code));
    }
  }
  const PaError code = Pa_OpenStream(&e->stream, &in_params, nullptr, e->rate, (unsigned long)e->buffer_frames,
                                     paClipOff, pa_callback, e);
  if (code != paNoError) {
    hask_logf("Pa_OpenStream failed: %s", Pa_GetErrorText(code));
    e->stream = nullptr;
    return -1;
  }
  e->duplex = 0;
  e->input_channels = channels;
  return 0;
}

// Fills the rig's device binding for the stream just opened and raises the rig generation, so
// the main thread binds the rig to this device. The device layer's stable key stands for the
// device's unique ID; channel names are not offered by the layer and stay empty.
void bind_rig(HaskEngine* e, int input, const PaDeviceInfo* in) {
  memset(&g_rig_dev, 0, sizeof g_rig_dev);
  char uid[256];
  if (hask_pa_device_key(input, uid, sizeof uid) > 0) {
    const PaHostApiInfo* api = Pa_GetHostApiInfo(in->hostApi);
    api_slug(api ? api->type : paInDevelopment, g_rig_dev.api, sizeof g_rig_dev.api);
    corva_text_cut(g_rig_dev.name, sizeof g_rig_dev.name, in->name);
    const int n = snprintf(g_rig_dev.key, sizeof g_rig_dev.key, "%s:%s", g_rig_dev.api, uid);
    if (n < 0 || (size_t)n >= sizeof g_rig_dev.key) g_rig_dev.key[0] = '\0';
    g_rig_dev.inputs = e->input_channels;
    g_rig_dev.channels = std::min(std::max(e->input_channels, in->maxInputChannels), kHaskEngineMaxChannels);
    g_rig_dev.rate = e->rate;
  }
  // The mixer starts each stream waiting for the rig's targets of this device; the fresh
  // defaults fade in should the rig not answer within a second.
  static CorvaRigTargets fresh;
  corva_rig_fresh_targets(g_rig_dev.api, e->input_channels, &fresh);
  corva_rig_mixer_configure(g_rig.load(std::memory_order_acquire), e->input_channels,
                            corva_rig_key_tag(g_rig_dev.key), &fresh, e->rate);
  g_rig_gen.fetch_add(1, std::memory_order_relaxed);
}

// Chooses the device (the device index, else the best-scoring entry) and its output and opens
// the stream; the stream is not started. 0 or -1 (logged).
int open_stream(HaskEngine* e) {
  e->host_api_name[0] = '\0';
  if (e->device_count == 0) hask_engine_enumerate(e);
  if (e->device_index < 0 || e->device_index >= e->device_count) {
    int score = -1;
    const int best = best_entry(e, nullptr, &score);
    if (e->wanted_device[0] && score < kScoreWanted)
      hask_logf("device '%s' not found - falling back", e->wanted_device);
    if (best < 0) {
      hask_logf("no input device - nothing to listen to (plug in a microphone or set PENNFOLD_AUDIO_FILE to a WAV "
                "file)");
      e->device_index = -1;
      return -1;
    }
    e->device_index = best;
  }
  const HaskDevEntry* entry = &e->devices[e->device_index];
  const PaDeviceInfo* in = Pa_GetDeviceInfo(entry->input_index);
  if (!in || in->maxInputChannels < 1) {
    hask_logf("Pa_OpenStream failed: %s", Pa_GetErrorText(paInvalidDevice));
    return -1;
  }

  int output = entry->output_index;
  if (e->wanted_output[0] && !entry->driver) {
    int found = -1;
    const int n = table_count();
    for (int i = 0; i < n && found < 0; i++) {
      const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
      if (d->hostApi == in->hostApi && d->maxOutputChannels >= kOutputChannels && strcmp(d->name, e->wanted_output) == 0)
        found = i;
    }
    if (found >= 0) output = found;
    else hask_logf("output '%s' not on this input's API - its own pair", e->wanted_output);
  }
  const PaDeviceInfo* out = output >= 0 ? Pa_GetDeviceInfo(output) : nullptr;

  const PaHostApiInfo* api = Pa_GetHostApiInfo(in->hostApi);
  corva_text_cut(e->host_api_name, kApiNameBytes, api ? api->name : "");
  if (e->rate <= 0)
    e->rate = e->requested_rate > 0        ? e->requested_rate
              : in->defaultSampleRate > 0 ? in->defaultSampleRate
                                          : kHaskEngineDefaultRate;
  corva_text_cut(e->device_name, sizeof e->device_name, in->name);
  const int channels = std::clamp(in->maxInputChannels, 1, kHaskEngineMaxChannels);

  if (open_with(e, entry->input_index, out ? output : -1, in, out, channels) != 0) {
    if (channels <= kFirstPair) return -1;
    hask_logf("%d inputs refused - opening the first pair", channels);
    if (open_with(e, entry->input_index, out ? output : -1, in, out, kFirstPair) != 0) return -1;
  }
  corva_text_cut(e->output_in_use, sizeof e->output_in_use, e->duplex && out ? out->name : "");

  bind_rig(e, entry->input_index, in);

  const PaStreamInfo* info = Pa_GetStreamInfo(e->stream);
  e->latency = info ? (info->inputLatency + (e->duplex ? info->outputLatency : 0.0)) * 1000.0
                    : e->buffer_frames * 2000.0 / e->rate;
  return 0;
}

// Opens the stream at init; with fall_back, the other devices in order of their score until one
// opens, each at the requested rate, else its own.
int open_at_init(HaskEngine* e, int fall_back) {
  if (open_stream(e) == 0) return 0;
  if (!fall_back || e->device_index < 0) return -1;
  const int first = e->device_index;
  bool tried[kHaskEngineDevices] = {};
  tried[first] = true;
  for (;;) {
    close_stream(e);
    const int next = best_entry(e, tried, nullptr);
    if (next < 0) return -1;
    tried[next] = true;
    e->device_index = next;
    e->rate = 0;
    if (open_stream(e) == 0) break;
  }
  corva_text_cut(e->would_not_open, sizeof e->would_not_open, e->devices[first].name);
  hask_logf("'%s' would not open - listening on '%s' instead", e->devices[first].name,
            e->devices[e->device_index].name);
  return 0;
}

// Opens the stream on the device index and starts it: running is set when it runs. On failure
// nothing is left open.
int open_and_start(HaskEngine* e) {
  if (open_stream(e) == 0 && hask_engine_start(e) == 0) return 0;
  close_stream(e);
  return -1;
}

// Stops the callback and closes the stream, so the device fields can change.
void quiesce(HaskEngine* e) {
  e->running.store(0, std::memory_order_release);
  close_stream(e);
}


// ---------------------------------------------------------------------------------------------
// [SECTION] Life cycle
// ---------------------------------------------------------------------------------------------

void free_buffers(HaskEngine* e) {
  delete[] e->history;
  delete[] e->stash;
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
  corva_thread_set_role(CORVA_THREAD_GROW);
  HaskEngine* e = static_cast<HaskEngine*>(engine);
  hask_tape_grow_loop(&e->tape, &e->grow_run, &e->write_position, e->rate);
  return 0;
}

int hask_engine_init(HaskEngine* e, int buffer_frames, const char* wanted_device, int exclusive, int fall_back,
                     double tape_minutes, double rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  reset_record(e);
  if (wanted_device) corva_text_cut(e->wanted_device, sizeof e->wanted_device, wanted_device);
  corva_text_cut(e->wanted_output, sizeof e->wanted_output, g_want_out);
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

  const PaError init_code = Pa_Initialize();
  if (init_code != paNoError) {
    hask_logf("Pa_Initialize failed: %s", Pa_GetErrorText(init_code));
    return -1;
  }
  if (open_at_init(e, fall_back) != 0) return -1;

  if (hask_tape_init(&e->tape, kTapeSpareChunks, kTapeChunkSeconds, tape_minutes, e->rate) != 0) {
    hask_logf("tape: could not be made (%.0f min at %.0f Hz)", tape_minutes, e->rate);
    close_stream(e);
    return -1;
  }
  hask_logf("tape: %.0f h addressable, %d chunks resident cap", tape_minutes / 60.0, e->tape.resident_cap);

  e->history_frames = std::max(1, (int32_t)(kHaskEngineHistorySeconds * e->rate));
  e->mono_length = std::max(1, (int32_t)(kHaskEngineMonoSeconds * e->rate));
  e->frames_per_column = std::max(1, (int32_t)(kHaskEngineHistorySeconds * e->rate / kHaskEngineScopeColumns));
  e->history = alloc_zeroed<float>(2 * (size_t)e->history_frames);
  e->stash = alloc_zeroed<float>(2 * (size_t)e->history_frames);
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
  if (!e->history || !e->stash || !e->onsets || !e->take_starts || !e->scope_post || !e->scope_trigger ||
      !e->scope_pre || !e->scope_open || !e->scope_would || !e->mono || !e->work_left || !e->work_right ||
      !e->pre_peak) {
    hask_logf("engine: out of memory for its buffers");
    close_stream(e);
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
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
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
  const PaError code = Pa_StartStream(e->stream);
  if (code != paNoError) {
    hask_logf("Pa_StartStream failed: %s", Pa_GetErrorText(code));
    e->running.store(0);
    return -1;
  }
  hask_logf("engine started");
  return 0;
}

void hask_engine_stop(HaskEngine* e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  e->running.store(0, std::memory_order_release);
  if (e->grow_thread) {
    e->grow_run.store(0);
    WaitForSingleObject(e->grow_thread, kGrowStopWaitMs);
    CloseHandle(e->grow_thread);
    e->grow_thread = nullptr;
  }
  close_stream(e);
}

void hask_engine_destroy(HaskEngine* e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hask_engine_stop(e);
  Pa_Terminate();
  wait_block_boundary();  // a directly driven callback may still be inside a block
  hask_tape_destroy(&e->tape);
  free_buffers(e);
  reset_record(e);
}

void hask_engine_prefer_output(const char* name) { corva_text_cut(g_want_out, sizeof g_want_out, name); }

int hask_engine_resume_session(HaskEngine* e, int64_t tape_frames, const int64_t* take_starts, int take_count,
                               const float* overview_peaks, int peak_count) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (e->armed.load() || take_count <= 0 || tape_frames <= 0 || !take_starts || e->write_position.load() > 0 ||
      e->stash_count.load() > 0)  // frames held for the tape's start are a tape in use too
    return -1;
  e->running.store(0, std::memory_order_release);
  if (e->stream) Pa_StopStream(e->stream);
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

  if (Pa_StartStream(e->stream) == paNoError) e->running.store(1, std::memory_order_release);
  hask_logf("resumed session: %d takes, %.1f s", kept, tape_frames / e->rate);
  return e->running.load() ? 0 : -1;
}

int hask_engine_show_panel(void) { return -1; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Device and stream switches
// ---------------------------------------------------------------------------------------------

void hask_engine_enumerate(HaskEngine* e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  char in_use[kHaskEngineNameBytes] = {};
  if (e->device_index >= 0 && e->device_index < e->device_count)
    corva_text_cut(in_use, sizeof in_use, e->devices[e->device_index].name);

  const int n = Pa_GetDeviceCount();
  e->device_count = 0;
  for (int i = 0; i < n && e->device_count < kHaskEngineDevices; i++) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if (!d || d->maxInputChannels < 1) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(d->hostApi);
    HaskDevEntry* entry = &e->devices[e->device_count++];
    char display[2 * kHaskEngineNameBytes];
    snprintf(display, sizeof display, "%s [%s]", d->name, api ? api->name : "?");
    corva_text_cut(entry->name, sizeof entry->name, display);
    entry->input_index = i;
    entry->output_index = pair_output(d, api);
    entry->driver = 0;
    entry->input_channels = d->maxInputChannels;
  }
  // A file named by the variable that can't be played is said once, not at every listing.
  char why[4400];  // a path of up to 4,096 bytes and its reason
  int fresh = 0;
  if (hask_pa_file_problem(why, sizeof why, &fresh) > 0 && fresh)
    hask_logf("PENNFOLD_AUDIO_FILE %s - not used as an input", why);
  for (int k = 0; k < e->device_count; k++) {
    const HaskDevEntry* entry = &e->devices[k];
    const PaDeviceInfo* d = Pa_GetDeviceInfo(entry->input_index);
    const PaDeviceInfo* out = entry->output_index >= 0 ? Pa_GetDeviceInfo(entry->output_index) : nullptr;
    hask_logf("dev %2d: %-34s in %d ch @%.0f | out %s %d ch", k, entry->name, entry->input_channels,
              d->defaultSampleRate, out ? out->name : "(NONE)", out ? out->maxOutputChannels : 0);
  }

  // Indices may have moved: the index follows the device in use, or is -1 once it is gone.
  if (in_use[0]) {
    e->device_index = -1;
    for (int k = 0; k < e->device_count && e->device_index < 0; k++)
      if (strcmp(e->devices[k].name, in_use) == 0) e->device_index = k;
  }
}

int hask_engine_outputs(const HaskEngine* e, char (*names)[kHaskEngineNameBytes], int capacity) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!names || capacity <= 0 || e->device_index < 0 || e->device_index >= e->device_count) return 0;
  const PaDeviceInfo* in = Pa_GetDeviceInfo(e->devices[e->device_index].input_index);
  if (!in) return 0;
  int count = 0;
  const int n = table_count();
  for (int i = 0; i < n && count < capacity; i++) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if (d->hostApi == in->hostApi && d->maxOutputChannels > 1) corva_text_cut(names[count++], kHaskEngineNameBytes, d->name);
  }
  return count;
}

int hask_engine_set_device(HaskEngine* e, int index) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (index < 0 || index >= e->device_count || index == e->device_index) return 0;
  const int old = e->device_index;
  quiesce(e);
  e->device_index = index;
  if (open_and_start(e) != 0) {
    hask_logf("device '%s' failed to open - reverting", e->devices[index].name);
    e->device_index = old;
    open_and_start(e);
    return -1;
  }
  hask_logf("device -> %s", e->devices[e->device_index].name);
  return 0;
}

int hask_engine_set_output(HaskEngine* e, const char* name) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!name) name = "";
  if (strcmp(name, e->wanted_output) == 0) return 0;
  char old[kHaskEngineNameBytes];
  corva_text_cut(old, sizeof old, e->wanted_output);
  quiesce(e);
  corva_text_cut(e->wanted_output, sizeof e->wanted_output, name);
  if (open_and_start(e) != 0) {
    hask_logf("output '%s' failed to open - reverting", name);
    corva_text_cut(e->wanted_output, sizeof e->wanted_output, old);
    open_and_start(e);
    return -1;
  }
  corva_text_cut(g_want_out, sizeof g_want_out, name);
  hask_logf("output -> %s", e->output_in_use[0] ? e->output_in_use : "(none)");
  return 0;
}

int hask_engine_set_buffer(HaskEngine* e, int frames) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  frames = std::max(frames, kMinBufferFrames);
  if (frames == e->buffer_frames) return 0;
  const int old = e->buffer_frames;
  quiesce(e);
  e->buffer_frames = frames;
  if (open_and_start(e) != 0) {
    e->buffer_frames = old;
    if (open_and_start(e) != 0) {
      hask_logf("stream reopen FAILED - audio is DOWN");
      return -2;
    }
    hask_logf("buffer %d refused - staying at %d frames", frames, old);
    return -1;
  }
  hask_logf("buffer %d frames (%.1f ms)", frames, frames * 1000.0 / e->rate);
  return 0;
}

namespace {

// The tap and capture-source hooks of an engine, kept across a rebuild.
struct KeptHooks {
  HaskHookPair tap = {};
  HaskHookPair capture_source = {};
};

KeptHooks keep_hooks(const HaskEngine* e) {
  KeptHooks kept;
  if (const HaskHookPair* p = e->tap.pair.load()) kept.tap = *p;
  if (const HaskHookPair* p = e->capture_source.pair.load()) kept.capture_source = *p;
  return kept;
}

void restore_hooks(HaskEngine* e, const KeptHooks& kept) {
  if (kept.tap.fn) hask_engine_set_tap(e, reinterpret_cast<HaskTapFn>(kept.tap.fn), kept.tap.user);
  if (kept.capture_source.fn)
    hask_engine_set_capture_source(e, reinterpret_cast<HaskCaptureSourceFn>(kept.capture_source.fn),
                                   kept.capture_source.user);
}

}  // namespace

int hask_engine_set_rate(HaskEngine* e, double rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!(rate > 0) || rate == e->rate) return 0;
  if (e->write_position.load() > 0 || e->takes.load() > 0) return 1;  // the tape holds audio at this rate

  char name[kHaskEngineNameBytes];
  const bool in_use = e->device_index >= 0 && e->device_index < e->device_count;
  corva_text_cut(name, sizeof name, in_use ? e->devices[e->device_index].name : e->wanted_device);
  const int buffer = e->buffer_frames;
  const int exclusive = e->exclusive;
  const double tape_minutes = e->tape_minutes;
  const double old_rate = e->rate;
  const KeptHooks kept = keep_hooks(e);

  hask_engine_destroy(e);
  if (hask_engine_init(e, buffer, name, exclusive, 0, tape_minutes, rate) == 0) {
    restore_hooks(e, kept);
    if (e->stream && hask_engine_start(e) == 0) {
      hask_logf("rate -> %.0f Hz", e->rate);
      return 0;
    }
  }
  hask_logf("rate %.0f Hz refused - restoring %.0f Hz", rate, old_rate);
  hask_engine_destroy(e);
  if (hask_engine_init(e, buffer, name, exclusive, 1, tape_minutes, old_rate) == 0) {
    restore_hooks(e, kept);
    hask_engine_start(e);
  }
  return -1;
}

int hask_engine_reopen(HaskEngine* e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  quiesce(e);
  if (e->device_count == 0 || open_and_start(e) != 0) return -1;
  hask_logf("stream reopened on %s", e->device_name);
  return 0;
}

int hask_engine_fallback(HaskEngine* e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // No device in use (the list came up empty, or nothing opened last time): list the devices
  // again first, or a device that comes back would never be seen. A failed attempt leaves no
  // device in use, so the next one chooses afresh rather than retrying the refusing device.
  if (e->device_index < 0 || e->device_index >= e->device_count) {
    quiesce(e);
    hask_engine_enumerate(e);
    if (hask_engine_reopen(e) == 0) return 0;
    e->device_index = -1;
    return -1;
  }
  char was[kHaskEngineNameBytes];
  corva_text_cut(was, sizeof was, e->devices[e->device_index].name);
  quiesce(e);
  hask_engine_enumerate(e);
  if (e->device_count == 0) {
    e->wanted_device[0] = '\0';
    e->device_index = -1;
    return -1;
  }
  for (int k = 0; k < e->device_count; k++)
    if (strcmp(e->devices[k].name, was) == 0) {
      e->device_index = k;
      return 1;
    }
  e->wanted_device[0] = '\0';
  e->device_index = -1;  // open_stream takes the best-scoring entry
  if (open_and_start(e) != 0) {
    e->device_index = -1;  // nothing in use: the next attempt lists the devices again
    return -1;
  }
  hask_logf("input '%s' gone - on %s", was, e->devices[e->device_index].name);
  return 0;
}

int64_t hask_engine_frames_total(const HaskEngine* e) { return e->frames_total.load(std::memory_order_relaxed); }

int hask_engine_nudge_fd(const HaskEngine* e) { return hask_pa_stream_nudge_fd(e->stream); }

int hask_engine_nudged(HaskEngine* e) { return hask_pa_stream_nudged(e->stream); }

void hask_engine_hurry(HaskEngine* e) { hask_pa_stream_hurry(e->stream); }

void hask_engine_gather(HaskEngine* e, double seconds) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hask_pa_stream_gather(e->stream, seconds);
}

const CorvaRigDevice* hask_engine_rig_device(void) { return &g_rig_dev; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Requests
// ---------------------------------------------------------------------------------------------

void hask_engine_clear(HaskEngine* e) { e->clear_request.store(1, std::memory_order_release); }

void hask_engine_cull_last(HaskEngine* e) { e->cull_request.store(1, std::memory_order_release); }

void hask_engine_seek(HaskEngine* e, double fraction) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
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
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const int32_t r = e->seal_read.load(std::memory_order_relaxed);
  const int32_t w = e->seal_write.load(std::memory_order_acquire);
  CORVA_ASSERT_INVARIANT((uint32_t)w - (uint32_t)r <= (uint32_t)kHaskEngineSealSlots,
                         "the sealed-take ring holds no more unread takes than it has slots");
  if (r == w) return 0;
  *out = e->seal_ring[(uint32_t)r % kHaskEngineSealSlots];
  e->seal_read.store((int32_t)((uint32_t)r + 1), std::memory_order_release);
  return 1;
}

void hask_engine_flush_segments(HaskEngine* e) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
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
  CORVA_ASSERT_INVARIANT(first >= 0 && first < end && end <= kHaskEngineOverviewBins,
                         "an overview read covers bins inside the overview");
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
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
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
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  e->preview_playing.store(0, std::memory_order_release);
  wait_block_boundary();
}

void hask_engine_preview_seek(HaskEngine* e, double fraction) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const int64_t length = e->preview_length.load();
  if (length <= 0) return;
  if (!(fraction >= 0.0)) fraction = 0.0;
  fraction = std::min(fraction, 1.0);
  e->preview_index.store(std::min((int64_t)(fraction * (double)length), length - 1));
}
