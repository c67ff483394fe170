// hask_pa_internal: the pieces the device layer's units share (and its tests reach): sample
// formats and their conversion, the WAV reader of the File input, the cross-device bridge, the
// device table entry and the stream record. Not part of the layer's public face.
// Conversion and the bridge run on a stream's I/O thread; everything else on the main thread.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "hask_pa_mac.h"

typedef struct _snd_pcm snd_pcm_t;

namespace hask_pa {

constexpr int kMaxDevices = 64;
constexpr int kMaxChannels = 64;
constexpr int kMaxBlockFrames = 4096;  // the most frames one callback ever gets
constexpr int kNameBytes = 128;
constexpr int kKeyBytes = 256;
constexpr int kPathBytes = 4096;
constexpr int kMaxFileChannels = 256;  // a WAV with more is not offered as a device
constexpr unsigned kDefaultFrames = 512;  // when the caller leaves the block size open

constexpr PaHostApiIndex kApiAlsa = 0;
constexpr PaHostApiIndex kApiFile = 1;
constexpr const char* kFileEnv = "PENNFOLD_AUDIO_FILE";
constexpr const char* kFileKey = "file";
constexpr const char* kDiscardKey = "discard";
constexpr const char* kDiscardName = "Discard";
constexpr const char* kBridgeName = "hask CORVA I/O";  // the bridge is never a listed device

// ---------------------------------------------------------------------------------------------
// Sample formats (little-endian, interleaved)
// ---------------------------------------------------------------------------------------------

// kFmtU8 (unsigned, silence at 128) comes only from WAV files; devices never offer it.
enum SampleFormat { kFmtNone, kFmtF32, kFmtS32, kFmtS24In32, kFmtS24Packed, kFmtS16, kFmtU8 };

int sample_bytes(SampleFormat f);
// Takes the first dst_channels of each src frame (src_channels >= dst_channels) as float.
void to_float(SampleFormat f, const void* src, int src_channels, float* dst, int dst_channels,
              int frames);
// Stereo float to the device's layout: one channel gets the mean of both, more get left and
// right in the first two and silence in the rest. Clipped to full scale.
void from_stereo(SampleFormat f, const float* stereo, void* dst, int dst_channels, int frames);

// ---------------------------------------------------------------------------------------------
// WAV files of the File input
// ---------------------------------------------------------------------------------------------

struct WavInfo {
  SampleFormat format = kFmtNone;
  int channels = 0;
  unsigned rate = 0;
  uint64_t data_offset = 0;  // bytes from the start of the file
  uint64_t frames = 0;       // whole frames present in the file
};

// Reads the header of an open WAV file: 8-bit unsigned or 16/24/32-bit signed integer PCM, or
// 32-bit float, plain or extensible, 1 to kMaxFileChannels channels. False for anything else or
// a damaged header, with *why (when given) saying what is wrong in a few words.
bool wav_probe(int fd, WavInfo* out, const char** why = nullptr);

// ---------------------------------------------------------------------------------------------
// Bridge: the output side of a stream whose input and output run on different clocks
// ---------------------------------------------------------------------------------------------

// A stereo FIFO filled at the input's rate and drained at the output's, through a cubic
// resampler whose ratio follows the input/output rate ratio, corrected slowly by the FIFO's
// average fill so that neither side's drift empties or floods it. One thread uses it.
class Bridge {
 public:
  Bridge() = default;
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // capacity: FIFO frames; target: the fill the correction steers to. False without memory.
  bool init(double in_rate, double out_rate, int capacity, int target);
  void reset();  // empty, priming again
  // now: the monotonic time in seconds, of the input block's arrival and of the drain.
  void push(const float* stereo, int frames, double now);
  // Always writes frames frames: silence while priming or when the FIFO runs dry.
  void pull(float* stereo, int frames, double now);

  int fill() const { return (int)(write_ - read_); }
  double correction() const { return correction_; }  // relative speed-up of the drain
  int64_t underruns() const { return underruns_; }
  int64_t overruns() const { return overruns_; }

 private:
  float sample(int64_t frame, int ch) const;

  float* ring_ = nullptr;
  int capacity_ = 0;
  int target_ = 0;
  int64_t write_ = 0;  // frames pushed so far
  int64_t read_ = 0;   // integer part of the read position
  double frac_ = 0;    // fractional part of the read position
  double nominal_ = 1;  // input frames per output frame
  double correction_ = 0;
  double integral_ = 0;
  double avg_fill_ = 0;
  double in_rate_ = 48000;
  double out_rate_ = 48000;
  double last_push_time_ = 0;
  int last_push_frames_ = 0;
  bool primed_ = false;
  int64_t underruns_ = 0;
  int64_t overruns_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Device table
// ---------------------------------------------------------------------------------------------

enum DevKind { kDevAlsa, kDevFileIn, kDevDiscard };

struct DevEntry {
  DevKind kind;
  char name[kNameBytes];
  char key[kKeyBytes];
  PaDeviceInfo info;
};

// Appends ALSA's devices (default, cards, configured PCMs) to the table from index *count,
// skipping keys hask_pa_failed() names; sets the ALSA host API defaults.
void alsa_scan(DevEntry* table, int* count, int capacity, PaDeviceIndex* def_in,
               PaDeviceIndex* def_out);
// True when an injected failure names this key.
bool failed_key(const char* key);
void fill_info(DevEntry* e, PaHostApiIndex api, int in_ch, int out_ch, double rate);
// Copies text, cut to fit without splitting a UTF-8 character.
void copy_text(char* dst, size_t size, const char* src);

// ---------------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------------

enum EndKind { kEndNone, kEndAlsa, kEndFile, kEndDiscard };

// One side of a stream: the device and what the I/O thread needs to move its samples.
struct Endpoint {
  EndKind kind = kEndNone;
  char key[kKeyBytes] = {};
  SampleFormat format = kFmtF32;
  int dev_channels = 0;  // channels the device runs with
  double rate = 0;
  unsigned period = 0;  // device frames per period
  unsigned buffer = 0;  // device frames of buffer
  uint8_t* scratch = nullptr;  // native samples: kMaxBlockFrames x dev_channels
  // ALSA
  snd_pcm_t* pcm = nullptr;
  int nfds = 0;
  struct pollfd* fds = nullptr;
  // File input
  int fd = -1;
  WavInfo wav;
  uint64_t pos = 0;  // next frame to read
  dev_t st_dev = 0;
  ino_t st_ino = 0;
  char path[kPathBytes] = {};
};

enum StreamMode {
  kModeInput,     // input only
  kModeOutput,    // output only
  kModeLinked,    // input and output on one ALSA device, started and stopped together
  kModeDiscard,   // input plus the discard output: the output buffer is dropped
  kModeBridge,    // input and output on different clocks, joined through a Bridge
};

}  // namespace hask_pa

struct PaStream {
  hask_pa::Endpoint in;
  hask_pa::Endpoint out;
  int input_channels = 0;   // 1..64, or 0 without input
  int output_channels = 0;  // 2, or 0 without output
  double sample_rate = 0;
  uint64_t frames_per_buffer = 0;
  PaStreamCallback* callback = nullptr;
  void* user_data = nullptr;
  PaStreamInfo stream_info = {};
  hask_pa::StreamMode mode = hask_pa::kModeInput;
  unsigned block = 0;  // frames per callback
  float* in_buf = nullptr;   // input_channels x kMaxBlockFrames
  float* out_buf = nullptr;  // 2 x kMaxBlockFrames
  float* bridge_buf = nullptr;  // 2 x kMaxBlockFrames, the bridge's drain side
  hask_pa::Bridge* bridge = nullptr;
  int wake_fd = -1;  // eventfd: stop or failure wakes the I/O thread
  pthread_t thread = {};
  bool thread_started = false;
  bool running = false;  // set by start, cleared by stop (main thread)
  std::atomic<bool> stop_request{false};
  std::atomic<bool> fail_injected{false};
  std::atomic<bool> alive{true};
};

namespace hask_pa {

// hask_pa_alsa: opens one direction of an ALSA PCM at the rate (exactly, or the nearest when
// !exact_rate) with at least want_channels channels and a period near frames. Returns 0 or
// the layer's error code.
PaError alsa_open(Endpoint* ep, const char* key, bool capture, int want_channels, double rate,
                  bool exact_rate, unsigned frames);
void alsa_close(Endpoint* ep);
// Links capture and playback so they start and stop together; false when the PCMs can't.
bool alsa_link(Endpoint* in, Endpoint* out);

// hask_pa_file: opens the File input (the WAV at the environment variable), checking the rate.
PaError file_open(Endpoint* ep, int want_channels, double rate);
void file_close(Endpoint* ep);
// Reads the File input's next frames into scratch; false on a read error (the block is zero).
bool file_read(Endpoint* ep, int frames);
// False once the file at the path is gone or is another file.
bool file_still_there(const Endpoint* ep);
// The File input as the table shows it, or false when the variable names no readable WAV; then
// the reason is kept for hask_pa_file_problem (an unset or empty variable is no problem).
bool file_probe(char* name, int name_size, WavInfo* info);
// Forgets the kept reason (Pa_Terminate), so a later run of the layer reports it afresh.
void file_problem_clear();

// hask_pa_io: the stream's I/O thread.
bool io_start(PaStream* s);  // prepares the devices and starts the thread
void io_stop(PaStream* s);   // wakes and joins the thread, stops the devices

}  // namespace hask_pa
