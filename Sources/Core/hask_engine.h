// hask_engine: the capture engine. Owns the audio stream, the tape and all state the audio
// callback works on: controls and requests the main thread writes, the gate, the take rings, the
// scope, the overview and the timing the main thread reads back. Threads: the main thread runs the
// life cycle, requests and views; the device's audio thread runs pa_callback; the grow thread
// keeps the tape backed. Exactly one engine exists per process.
#pragma once

#include <atomic>
#include <cstdint>

#include "corva_block_boundary.h"
#include "corva_rig.h"
#include "hask_compat.h"
#include "hask_tape.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// [SECTION] Device-layer types the callback is called with
// [SECTION] Records
// [SECTION] Hooks
// [SECTION] Life cycle
// [SECTION] Devices and streams
// [SECTION] Requests
// [SECTION] Views
// [SECTION] Preview
// [SECTION] Audio thread

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// ---------------------------------------------------------------------------------------------

constexpr int kHaskEngineMaxBlock = 4096;      // frames processed in one pass; larger blocks are sliced
constexpr int kHaskEngineMaxChannels = 64;     // input channels a stream may deliver
constexpr int kHaskEngineSealSlots = 256;      // sealed-take ring
constexpr int kHaskEngineTakeStarts = 8192;    // take starts kept since the last clear
constexpr int kHaskEngineScopeColumns = 512;   // scope ring
constexpr int kHaskEngineOnsets = 256;         // onset ring
constexpr int kHaskEngineOverviewBins = 4096;  // tape overview
constexpr int kHaskEngineFirstBinFrames = 1024;
constexpr int kHaskEngineDevices = 32;         // device list entries
constexpr int kHaskEngineNameBytes = 128;      // device, output and display names
constexpr int kHaskEngineFilterStages = 12;    // most one-pole stages of the low and high cut
constexpr double kHaskEngineHistorySeconds = 6.0;
constexpr double kHaskEngineMonoSeconds = 2.0;
constexpr double kHaskEngineDefaultRate = 48000.0;
constexpr int64_t kHaskEngineClosedIdle = int64_t(1) << 62;  // closed count of a gate long shut
constexpr float kHaskEngineLimiterCeiling = 0.891f;

// ---------------------------------------------------------------------------------------------
// [SECTION] Device-layer types the callback is called with
// ---------------------------------------------------------------------------------------------
// The device layer (hask_pa_mac) defines these; the engine only passes them through.

struct PaStream;
struct PaStreamCallbackTimeInfo;
typedef unsigned long PaStreamCallbackFlags;
struct CorvaRigMixer;  // the input rig's mixer; null mixes as a plain stereo pair

// ---------------------------------------------------------------------------------------------
// [SECTION] Records
// ---------------------------------------------------------------------------------------------

struct HaskDevEntry {
  char name[128];        // "<device> [<host API>]"
  int32_t input_index;   // into the device layer's table
  int32_t output_index;  // paired output, -1 for none
  uint8_t driver;        // 1 for a driver-model device with its own control panel
  int32_t input_channels;
};

struct HaskTakeSeg {
  int64_t start;    // first tape frame of the take
  int64_t end;      // write position when sealed (exclusive)
  int64_t elapsed;  // clock frames from the take's end clock to its sealing
};

struct HaskScopeCol {
  float post_peak;
  float pre_peak;
  float trigger;
  uint8_t open;
  uint8_t would_open;
};

struct HaskEnginePerf {
  int64_t callbacks;  // since the last report
  double busy_us;     // spent in the callback since the last report
  double audio_us;    // audio delivered since the last report
  double longest_us;  // longest callback since the last report
  double last_us;     // last callback
};

// A hook as the audio thread sees it: a function and its user pointer published together. A
// published pair is never changed; replacing a hook publishes another pair.
struct HaskHookPair {
  void (*fn)(void);
  void* user;
};
struct HaskHook {
  std::atomic<const HaskHookPair*> pair{nullptr};
};

typedef void (*HaskLibPlayerFn)(void* user, float* left, float* right, int frames, double rate);
typedef void (*HaskInAddFn)(void* user, float* left, float* right, int frames, double rate);
// Asked first with null planes (non-zero wants planar input), then called with the planes.
typedef int (*HaskInChFxFn)(void* user, float** planes, int channels, int frames, double rate);
typedef void (*HaskInFxFn)(void* user, float* left, float* right, int frames, double rate);
typedef void (*HaskTapFn)(void* user, const float* stereo, int frames, unsigned rate);
// Non-zero: it filled left and right itself and the input mix is skipped.
typedef int (*HaskCaptureSourceFn)(void* user, float* left, float* right, int frames, int rate);

// Words shared with the audio thread are atomics, used relaxed (one aligned word each) unless a
// comment says otherwise. Controls and requests: main thread writes, callback reads once per
// block. Published: callback writes at block end. Everything under "callback only" is touched by
// the audio thread alone while a stream runs.
struct HaskEngine {
  // Controls
  std::atomic<int32_t> armed{0};
  std::atomic<int32_t> monitor{0};
  std::atomic<int32_t> play{0};  // the callback clears it when playback reaches the write position
  std::atomic<int32_t> force_open{0};
  std::atomic<int32_t> force_open_no_pre{0};
  std::atomic<int32_t> auto_level{0};
  std::atomic<float> gain{0};
  std::atomic<float> view_scale{0};  // not read by the callback
  std::atomic<float> threshold{0};   // linear amplitude of the trigger envelope
  std::atomic<float> low_cut{0};     // Hz; below 1 = off
  std::atomic<float> high_cut{0};    // Hz; below 1 = off
  std::atomic<float> focus{0};       // band-pass centre in Hz; below 1 = off
  std::atomic<float> focus_q{0};
  std::atomic<int32_t> low_cut_order{0};   // one-pole stages, 1..12
  std::atomic<int32_t> high_cut_order{0};  // one-pole stages, 1..12
  std::atomic<float> gate_out{0};          // close level in dB relative to the threshold
  std::atomic<int32_t> pre_roll{0};        // frames
  std::atomic<int32_t> look_back{0};       // frames
  std::atomic<int32_t> post_roll{0};       // frames
  std::atomic<int32_t> hold{0};            // frames
  std::atomic<int32_t> bit_depth{0};       // 16 or 24

  // Published state
  std::atomic<float> input_meter{0};
  std::atomic<float> output_meter{0};
  std::atomic<float> trigger_envelope{0};
  std::atomic<int32_t> gate_open_published{0};
  std::atomic<int32_t> would_open_published{0};

  // Positions (callback writes; the main thread reads). The write position is stored with release
  // so that a reader who sees it also sees every tape frame below it.
  std::atomic<int64_t> write_position{0};
  std::atomic<int32_t> takes{0};
  std::atomic<int32_t> sealed{0};
  std::atomic<int64_t> play_position{0};

  // Stream and device (main thread; fixed while a stream runs)
  double rate = 0;
  int32_t input_channels = 0;
  char device_name[128] = {};
  char host_api_name[32] = {};
  char wanted_device[128] = {};
  char wanted_output[128] = {};
  char output_in_use[128] = {};
  HaskDevEntry devices[kHaskEngineDevices] = {};
  int32_t device_count = 0;
  int32_t device_index = 0;
  char would_not_open[128] = {};
  std::atomic<float> overview[kHaskEngineOverviewBins] = {};
  std::atomic<int64_t> overview_bin_frames{0};
  double requested_rate = 0;
  double tape_minutes = 0;
  int32_t exclusive = 0;  // kept from init; no effect on this platform
  int32_t buffer_frames = 0;
  double latency = 0;  // ms

  // Requests
  std::atomic<int32_t> clear_request{0};
  std::atomic<int32_t> cull_request{0};
  std::atomic<int64_t> seek_request{0};  // -1 = none

  HaskTape tape;

  // Gate internals (callback only, except the two flags the main thread polls)
  float fade = 0;
  float low_cut_in[kHaskEngineFilterStages][2] = {};
  float low_cut_out[kHaskEngineFilterStages][2] = {};
  float high_cut_state[kHaskEngineFilterStages][2] = {};
  float band_x1[2] = {}, band_x2[2] = {}, band_y1[2] = {}, band_y2[2] = {};
  int64_t closed_count = 0;
  int32_t over_count = 0;
  int32_t under_count = 0;
  int32_t would_open = 0;
  int32_t would_over = 0;
  int32_t would_under = 0;
  int64_t would_closed = 0;
  int32_t gate_open = 0;
  float ride_gain = 0;
  float ride_envelope = 0;
  float limiter_gain = 0;
  float envelope = 0;
  std::atomic<int32_t> recording{0};     // fade level above 0.0005 at the last frame
  std::atomic<int32_t> take_pending{0};  // fade finished, waiting until nothing can reach back
  int64_t take_end_clock = 0;
  int64_t take_start = 0;
  int32_t history_frames = 0;
  float* history = nullptr;  // 2 × history_frames, the gained input
  int32_t history_index = 0;
  int64_t clock = 0;  // frames processed since init
  int32_t above = 0;
  int32_t pre_roll_in_use = 0;
  int32_t reach_extra = 0;
  int64_t* onsets = nullptr;  // kHaskEngineOnsets clock values
  int32_t onset_count = 0;

  // Take frames held while the tape below them is not backed yet: after a clear or a cull moved
  // the write position under the tape's released point, until the grow thread backs it again.
  // The published write position stays at the first held frame, so nobody reads them early.
  float* stash = nullptr;  // 2 × history_frames, interleaved like the tape
  int64_t stash_base = 0;  // tape frame of the first held frame
  std::atomic<int32_t> stash_count{0};  // frames held; callback, read by resume

  // Sealed takes: single-producer single-consumer ring on two free-running counts. A take sealed
  // while the ring is full waits in `spill` (later ones join it: takes are contiguous on the tape)
  // and enters the ring as soon as the reader has made room.
  HaskTakeSeg seal_ring[kHaskEngineSealSlots] = {};
  std::atomic<int32_t> seal_write{0};  // callback; release
  std::atomic<int32_t> seal_read{0};   // main thread; release
  HaskTakeSeg spill = {};
  int32_t spill_pending = 0;

  // Take starts of the last kHaskEngineTakeStarts takes, newest at take_start_head - 1 (ring)
  int64_t* take_starts = nullptr;
  int32_t take_start_count = 0;  // starts a cull can still find
  int32_t take_start_head = 0;   // free-running

  // Scope
  std::atomic<float>* scope_post = nullptr;
  std::atomic<float>* scope_trigger = nullptr;
  std::atomic<float>* scope_pre = nullptr;
  std::atomic<uint8_t>* scope_open = nullptr;
  std::atomic<uint8_t>* scope_would = nullptr;
  std::atomic<int32_t> scope_count{0};  // free-running
  int32_t frames_per_column = 0;
  float column_post = 0, column_trigger = 0, column_pre = 0;
  int32_t column_open = 0, column_would = 0, column_frames = 0;

  // Mono ring
  int32_t mono_length = 0;
  std::atomic<float>* mono = nullptr;
  int32_t mono_index = 0;
  std::atomic<int64_t> mono_count{0};  // free-running

  // Work buffers (kHaskEngineMaxBlock each)
  float* work_left = nullptr;
  float* work_right = nullptr;
  float* pre_peak = nullptr;

  // Preview
  std::atomic<float*> preview{nullptr};  // interleaved stereo
  std::atomic<int64_t> preview_length{0};
  std::atomic<int64_t> preview_index{0};
  std::atomic<int32_t> preview_playing{0};

  // Stream and threads
  PaStream* stream = nullptr;
  int32_t duplex = 0;
  uint32_t nudge_view = 0;  // audio thread: the last view of what ends the main thread's quiet
  std::atomic<int32_t> running{0};  // the callback processes blocks
  HANDLE grow_thread = nullptr;
  std::atomic<int32_t> grow_run{0};

  // Timing (performance-counter ticks)
  std::atomic<int64_t> last_ticks{0};
  std::atomic<int64_t> max_ticks{0};  // taken by exchange
  std::atomic<int64_t> sum_ticks{0};
  std::atomic<int64_t> callback_count{0};
  std::atomic<int64_t> frames_total{0};
  int64_t frequency = 1;
  int64_t report_sum = 0, report_count = 0, report_frames = 0;

  // Hooks held in the record
  HaskHook tap;
  HaskHook capture_source;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Hooks (main thread; a running stream sees each change at its next block)
// ---------------------------------------------------------------------------------------------
// A null function removes the hook. The function and its user pointer are published as one unit,
// so the audio thread never calls a function with another hook's user pointer.

void hask_engine_set_lib_player(HaskLibPlayerFn fn, void* user);
void hask_engine_set_in_add(HaskInAddFn fn, void* user);
void hask_engine_set_in_ch_fx(HaskInChFxFn fn, void* user);
void hask_engine_set_in_fx(HaskInFxFn fn, void* user);
void hask_engine_set_tap(HaskEngine* e, HaskTapFn fn, void* user);
void hask_engine_set_capture_source(HaskEngine* e, HaskCaptureSourceFn fn, void* user);
void hask_engine_set_rig(CorvaRigMixer* mixer);
// Raised each time a stream opening binds the rig to a device.
int hask_engine_rig_gen(void);
// The device binding of the last stream opening (its first field is the device key).
const CorvaRigDevice* hask_engine_rig_device(void);

// ---------------------------------------------------------------------------------------------
// [SECTION] Life cycle (main thread)
// ---------------------------------------------------------------------------------------------

// 0, or -1 (logged) when the device, the tape or a buffer can't be made.
int hask_engine_init(HaskEngine* e, int buffer_frames, const char* wanted_device, int exclusive, int fall_back,
                     double tape_minutes, double rate);
// Backs the start of the tape, starts the grow thread and the stream. 0 or -1.
int hask_engine_start(HaskEngine* e);
void hask_engine_stop(HaskEngine* e);
void hask_engine_destroy(HaskEngine* e);
// The output device wanted by the next init (null = the input's own pair).
void hask_engine_prefer_output(const char* name);
// Continues a session already on disk: the tape's positions and take starts as if those takes
// had just been recorded. 0, or -1 while armed, for empty input or a tape already in use.
int hask_engine_resume_session(HaskEngine* e, int64_t tape_frames, const int64_t* take_starts, int take_count,
                               const float* overview_peaks, int peak_count);
int hask_engine_show_panel(void);  // -1: no driver control panel on this platform

// ---------------------------------------------------------------------------------------------
// [SECTION] Devices and streams (main thread)
// ---------------------------------------------------------------------------------------------
// Each change clears running and closes the stream before it touches anything the callback
// reads, and sets running again once a new stream has started. Devices are entries of the
// engine's device list (device index); the list is rebuilt only by hask_engine_enumerate.

// Lists the input devices again (and logs them); the entry in use keeps its place by name.
void hask_engine_enumerate(HaskEngine* e);
// Names of the outputs that can pair with the input in use (same host API, 2+ channels), in
// device order; 0 when no device is in use.
int hask_engine_outputs(const HaskEngine* e, char (*names)[kHaskEngineNameBytes], int capacity);
// 0 when the entry is in use (also unchanged or outside the list); -1 when it would not open
// and the previous device was opened again.
int hask_engine_set_device(HaskEngine* e, int index);
// Output device by name (null or empty: the input's own pair). 0, or -1 when refused.
int hask_engine_set_output(HaskEngine* e, const char* name);
// Frames per buffer (32 at least). 0, -1 when refused (old size back), -2 when not even the old
// size reopened (audio down).
int hask_engine_set_buffer(HaskEngine* e, int frames);
// Rebuilds the engine at another rate. 0, 1 while the tape holds audio (nothing changes), -1
// when the device refused (the old rate is back).
int hask_engine_set_rate(HaskEngine* e, double rate);
// Closes and opens the stream on the device in use again. 0 or -1.
int hask_engine_reopen(HaskEngine* e);
// After a device loss: 0 when another device now runs (its name belongs in the settings), 1 when
// the same device is listed again (reopen it), -1 when nothing could be opened.
int hask_engine_fallback(HaskEngine* e);
// Frames the callback has handled since init. Standing still while running: the audio is down.
int64_t hask_engine_frames_total(const HaskEngine* e);
// A descriptor that turns readable when a block changed what the main thread follows closely (the
// gate or the trigger's would-open, a take being made, one pending, one sealed), so a loop that
// sleeps while all is quiet wakes for it; -1 without a stream. hask_engine_nudged takes the
// nudge: 1 when one came since the last take.
int hask_engine_nudge_fd(const HaskEngine* e);
int hask_engine_nudged(HaskEngine* e);
// Requests just written reach the callback within a block even on a stream that gathers its
// blocks (the File input headless); nothing otherwise.
void hask_engine_hurry(HaskEngine* e);
// How long the stream in use may gather the blocks of a paced input before handing them over
// (hask_pa_stream_gather: 0 hands each over when due, as a device does; a stream opened again
// starts at 0). Main thread.
void hask_engine_gather(HaskEngine* e, double seconds);

// ---------------------------------------------------------------------------------------------
// [SECTION] Requests (main thread; each takes effect at the next block)
// ---------------------------------------------------------------------------------------------

void hask_engine_clear(HaskEngine* e);
void hask_engine_cull_last(HaskEngine* e);
void hask_engine_seek(HaskEngine* e, double fraction);

// ---------------------------------------------------------------------------------------------
// [SECTION] Views (main thread; no lock)
// ---------------------------------------------------------------------------------------------

// 1 with the oldest unread sealed take, 0 when none is unread.
int hask_engine_next_segment(HaskEngine* e, HaskTakeSeg* out);
void hask_engine_flush_segments(HaskEngine* e);
// The newest n (1..512) scope columns, oldest first; *out_first gets the first column's number.
int hask_engine_scope_at(const HaskEngine* e, HaskScopeCol* out, int n, int32_t* out_first);
int hask_engine_scope(const HaskEngine* e, HaskScopeCol* out, int n);
// The newest mono samples (at most n), oldest first; returns how many.
int hask_engine_recent_mono(const HaskEngine* e, float* out, int n);
void hask_engine_tape_waveform(const HaskEngine* e, float* out, int n);
void hask_engine_tape_range_waveform(const HaskEngine* e, int64_t first, int64_t end, float* out, int n);
void hask_engine_perf(HaskEngine* e, HaskEnginePerf* out);

// ---------------------------------------------------------------------------------------------
// [SECTION] Preview (nothing in the application uses it)
// ---------------------------------------------------------------------------------------------

int hask_engine_preview_load(HaskEngine* e, const float* stereo, int64_t frames);
void hask_engine_preview_stop(HaskEngine* e);
void hask_engine_preview_seek(HaskEngine* e, double fraction);

// ---------------------------------------------------------------------------------------------
// [SECTION] Audio thread
// ---------------------------------------------------------------------------------------------
// The device layer's stream callback: `input` is interleaved with the engine's input-channel count
// (or null), `output` interleaved stereo (or null). Blocks larger than kHaskEngineMaxBlock are
// processed in slices. Never locks, allocates, logs or makes a system call but the clock. Returns 0.
int pa_callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                PaStreamCallbackFlags status, void* engine);
// Puts the current take into the sealed-take ring.
void seal_take(HaskEngine* e, int64_t end);
// How far before the current position a new take starts: the pre-roll, or back to `pad` frames
// before the earliest onset inside the look-back window when that is longer; below the history.
int32_t take_reach(const HaskEngine* e, int32_t pre_roll, int32_t look_back, int32_t pad);

// Engine internals shared by the engine's own source files.
namespace hask_engine_internal {
extern HaskHook g_lib_render;
extern HaskHook g_in_add;
extern HaskHook g_in_ch;
extern HaskHook g_in_fx;
extern std::atomic<CorvaRigMixer*> g_rig;
// Blocks entered and left by the callback: a hook pair replaced before a block entered is
// reusable once the callback has left that block.
extern CorvaBlockBoundary g_blocks;
// The trigger's cut banks run eight lanes wide where the processor has AVX2, four lanes wide
// otherwise; both give the same bits. The wide lanes are used while `g_cascade_wide` is set, which
// it is from the start when the processor supports them; tests clear it to run the narrow lanes.
extern const bool g_cascade_wide_supported;
extern std::atomic<bool> g_cascade_wide;
}  // namespace hask_engine_internal
