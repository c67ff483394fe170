// hask_pa_internal: the pieces the device layer's units share (and its tests reach): the host API
// table every backend fills in, sample formats and their conversion, the WAV reader of the File
// input, the cross-device bridge, the device table entry and the stream record. Not part of the
// layer's public face. Conversion, the bridge and a host's block calls run on a stream's I/O
// thread; everything else on the main thread.
//
// How a host API joins the layer. A host API (ALSA, File, ...) lives in one file,
// hask_pa_<host>.cpp, and publishes exactly one thing: a const HostOps table, named in the
// registry in hask_pa_mac.cpp. The table lists the host's devices, opens and closes one
// direction of one, prepares, starts and stops it, and moves blocks of native samples (read,
// write, how much room, poll descriptors, recovery, whether it is gone). Every other unit reaches
// a host only through an Endpoint's table: the scan, the stream opening and the I/O thread never
// call a backend function by name and never ask which host they are talking to, so adding a host
// API touches its own file and one line of the registry. A host keeps its per-endpoint state
// behind Endpoint::dev; the shared fields of Endpoint are the whole of what others read.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "corva_text.h"
#include "hask_pa_mac.h"

namespace hask_pa {

constexpr int kMaxDevices = 64;
constexpr int kMaxChannels = 64;
constexpr int kMaxBlockFrames = 4096;  // the most frames one callback ever gets
constexpr int kNameBytes = 128;
constexpr int kKeyBytes = 256;
constexpr int kPathBytes = 4096;
constexpr int kMaxFileChannels = 256;  // a WAV with more is not offered as a device
constexpr unsigned kDefaultFrames = 512;  // when the caller leaves the block size open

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

struct DevEntry {
  char name[kNameBytes];
  char key[kKeyBytes];
  // Paced by the monotonic clock rather than a clock of its own (the File devices): the I/O
  // thread times such a device's blocks itself and never waits on it.
  bool paced;
  PaDeviceInfo info;  // info.hostApi names the host whose table opens the device
};

// True when an injected failure names this key. A host's scan leaves such keys out.
bool failed_key(const char* key);
void fill_info(DevEntry* e, PaHostApiIndex api, int in_ch, int out_ch, double rate);

// ---------------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------------

struct HostOps;

// One side of a stream: the device and what the I/O thread needs to move its samples.
struct Endpoint {
  const HostOps* host = nullptr;  // the table that opened it; null while closed
  void* dev = nullptr;            // the host's own state for this endpoint
  char key[kKeyBytes] = {};
  SampleFormat format = kFmtF32;
  int dev_channels = 0;  // channels the device runs with
  double rate = 0;
  unsigned period = 0;  // device frames per period (a clocked device's block)
  unsigned buffer = 0;  // device frames of buffer
  bool clocked = false;  // the device paces itself and the thread waits on its descriptors
  uint8_t* scratch = nullptr;  // native samples: kMaxBlockFrames x dev_channels (set by the layer)
};

// ---------------------------------------------------------------------------------------------
// Host APIs
// ---------------------------------------------------------------------------------------------

// A host API's operations. Errors from the block calls are negative errno values (-EAGAIN:
// nothing to move now); the I/O thread reads -ENODEV, -EBADFD, -ENOTTY, -EIO, -ENXIO and
// -ESHUTDOWN after a failed restart as a device that is gone.
struct HostOps {
  const char* name;  // the published host API name
  const char* slug;  // the lower-case word that names the host in stored device choices
  PaHostApiTypeId type;

  // Main thread. Appends the host's devices to table from *count (never past capacity),
  // leaving out keys failed_key() names; fills info's default devices (table indices, or
  // paNoDevice). api is the host's index, for the entries' info.hostApi.
  void (*scan)(DevEntry* table, int* count, int capacity, PaHostApiIndex api, PaHostApiInfo* info);
  // Opens one direction of the device at key at the rate (exactly, or the nearest when
  // !exact_rate) with at least want_channels channels and a period near frames; fills the
  // endpoint's shared fields but host, clocked and scratch. Returns 0 or the layer's error code.
  PaError (*open)(Endpoint* ep, const char* key, bool capture, int want_channels, double rate,
                  bool exact_rate, unsigned frames);
  void (*close)(Endpoint* ep);  // frees what open took; ep->dev is null afterwards
  // Joins two endpoints of this host so they start and stop together; false when they can't
  // (then they run through the bridge). May be null: the host never links.
  bool (*link)(Endpoint* in, Endpoint* out);
  // Pa_Terminate: forgets what the host keeps across scans. May be null.
  void (*forget)();

  // Main thread at start and stop, I/O thread when it restarts a device after an error.
  // Makes the device ready to run; an output queues prefill frames of silence. linked: the
  // endpoint is one of a linked pair (preparing the input resets both; the output is not
  // reset again).
  bool (*prepare)(Endpoint* ep, unsigned prefill, bool linked);
  bool (*start)(Endpoint* ep);  // a linked output is started by its input
  void (*stop)(Endpoint* ep);   // drops what is queued

  // I/O thread, clocked devices only: the descriptors to wait on (at most max) and what they
  // say, in poll's bits (POLLIN, POLLOUT, POLLERR, POLLHUP, POLLNVAL).
  int (*poll_fds)(const Endpoint* ep, struct pollfd* fds, int max);
  unsigned short (*revents)(Endpoint* ep, struct pollfd* fds, int n);
  // I/O thread. Frames moved between the device and native samples, or a negative errno.
  // A paced input always fills the frames asked for (silence past its end), failing only
  // when it could not read (the block is then zero bytes).
  long (*read)(Endpoint* ep, void* dst, unsigned frames);
  long (*write)(Endpoint* ep, const void* src, unsigned frames);
  long (*avail)(Endpoint* ep);  // frames an output has room for, or a negative errno
  // After a read or write error: false when the device is gone for good; otherwise it is
  // left ready for prepare and start.
  bool (*recover)(Endpoint* ep, long err);
  // True once the device is gone (unplugged, its file removed or replaced).
  bool (*gone)(const Endpoint* ep);
};

// The tables of the backends, each defined in its own file.
extern const HostOps kAlsaHost;
extern const HostOps kFileHost;

// A host a program brings along (the layer's tests drive the I/O thread with one), listed after
// the built-in hosts from the next scan on. Main thread; returns its host API index, or -1 when
// the registry is full. Detach only while none of its devices is open; the indices of hosts
// attached after it move down by one.
PaHostApiIndex host_attach(const HostOps* host);
void host_detach(const HostOps* host);

enum StreamMode {
  kModeInput,     // input only
  kModeOutput,    // output only
  kModeLinked,    // input and output on one ALSA device, started and stopped together
  kModeFollow,    // input plus an output without a clock of its own (the discard output):
                  // each block's output is written as soon as the callback made it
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
  // Paced master: blocks handed over per wake-up (hask_pa_stream_gather; 1 for every other stream).
  std::atomic<unsigned> paced_batch{1};
  float* in_buf = nullptr;   // input_channels x kMaxBlockFrames
  float* out_buf = nullptr;  // 2 x kMaxBlockFrames
  float* bridge_buf = nullptr;  // 2 x kMaxBlockFrames, the bridge's drain side
  hask_pa::Bridge* bridge = nullptr;
  int wake_fd = -1;  // eventfd: stop or failure wakes the I/O thread
  int nudge_fd = -1;  // eventfd: the I/O thread passes on a nudge the callback asked for
  std::atomic<bool> nudge_asked{false};
  std::atomic<bool> hurry{false};  // gathering: the next block goes out alone (hask_pa_stream_hurry)
  pthread_t thread = {};
  bool thread_started = false;
  bool running = false;  // set by start, cleared by stop (main thread)
  std::atomic<bool> stop_request{false};
  std::atomic<bool> fail_injected{false};
  std::atomic<bool> alive{true};
};

namespace hask_pa {

// hask_pa_io: the stream's I/O thread.
bool io_start(PaStream* s);  // prepares the devices and starts the thread
void io_stop(PaStream* s);   // wakes and joins the thread, stops the devices

}  // namespace hask_pa
