// hask_pa_mac: the PortAudio-style API of the device layer: the registry of host API tables,
// the device table (File devices, then ALSA's), the host API records, stream opening, start,
// stop and close, the error texts, and the test hook that makes a device behave as unplugged.
// Main thread (the hook and the failed-device list also take a lock, as streams' opens consult
// them). Owns the table, the host API records and every stream until it is closed.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "corva_text.h"
#include "hask_pa_internal.h"

using namespace hask_pa;

namespace {

// ---------------------------------------------------------------------------------------------
// Device table and host APIs
// ---------------------------------------------------------------------------------------------

constexpr PaTime kLowLatency = 0.01;
constexpr PaTime kHighLatency = 0.1;
constexpr int kBridgeMargin = 64;        // frames of slack in the bridge's FIFO target
constexpr int kBridgeMinCapacity = 16384;
constexpr int kMaxStreams = 64;

// The host APIs, by their published index. A new host API adds its table here and nothing else
// outside its own file; hosts attached at run time follow the built-in ones.
constexpr int kMaxHosts = 8;
enum : PaHostApiIndex { kApiAlsa, kApiFile, kBuiltinHosts };
const HostOps* g_hosts[kMaxHosts] = {&kAlsaHost, &kFileHost};
int g_nhosts = kBuiltinHosts;
// The order the scan lists the built-in hosts' devices in: naming a file is asking for it, so
// among equally good choices the input from the file is the first.
constexpr PaHostApiIndex kScanOrder[kBuiltinHosts] = {kApiFile, kApiAlsa};

DevEntry g_dev[kMaxDevices];
int g_ndev = 0;
bool g_init = false;  // set by the scan, cleared by Pa_Terminate; nothing reads it
PaHostApiInfo g_api[kMaxHosts];

std::mutex g_lock;  // the failed keys and the open streams
char g_failed[kMaxDevices][kKeyBytes];
int g_nfailed = 0;
PaStream* g_streams[kMaxStreams];

constexpr double kMostPacedGatherSeconds = 0.5;  // well inside the late limit of the I/O thread

void scan_host(PaHostApiIndex api) {
  const HostOps* h = g_hosts[api];
  g_api[api] = {1, h->type, h->name, 0, paNoDevice, paNoDevice};
  const int first = g_ndev;
  h->scan(g_dev, &g_ndev, kMaxDevices, api, &g_api[api]);
  g_api[api].deviceCount = g_ndev - first;
}

void scan() {
  g_init = true;
  g_ndev = 0;
  for (PaHostApiIndex api : kScanOrder) scan_host(api);
  for (PaHostApiIndex api = kBuiltinHosts; api < g_nhosts; api++) scan_host(api);
}

const DevEntry* lookup(const PaStreamParameters* p) {
  if (!p || p->device < 0 || p->device >= g_ndev) return nullptr;
  return &g_dev[p->device];
}

// ---------------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------------

void register_stream(PaStream* s) {
  std::lock_guard<std::mutex> l(g_lock);
  for (PaStream*& slot : g_streams)
    if (!slot) {
      slot = s;
      return;
    }
}

void unregister_stream(PaStream* s) {
  std::lock_guard<std::mutex> l(g_lock);
  for (PaStream*& slot : g_streams)
    if (slot == s) slot = nullptr;
}

void close_endpoint(Endpoint* ep) {
  if (ep->host) ep->host->close(ep);
  free(ep->scratch);
  *ep = Endpoint();
}

// Opens one direction of the table entry's device through its host's table, with the scratch
// space the I/O thread converts its blocks in.
PaError open_endpoint(Endpoint* ep, const DevEntry* d, bool capture, int channels, double rate,
                      bool exact_rate, unsigned frames) {
  if (failed_key(d->key)) return paDeviceUnavailable;
  const HostOps* h = g_hosts[d->info.hostApi];
  const PaError e = h->open(ep, d->key, capture, channels, rate, exact_rate, frames);
  if (e != paNoError) return e;
  ep->host = h;
  ep->clocked = !d->paced;
  ep->scratch = (uint8_t*)calloc((size_t)kMaxBlockFrames * (size_t)ep->dev_channels,
                                 (size_t)sample_bytes(ep->format));
  return ep->scratch ? paNoError : paInsufficientMemory;
}

void stream_free(PaStream* s) {
  if (!s) return;
  io_stop(s);
  close_endpoint(&s->in);
  close_endpoint(&s->out);
  if (s->wake_fd >= 0) close(s->wake_fd);
  if (s->nudge_fd >= 0) close(s->nudge_fd);
  free(s->in_buf);
  free(s->out_buf);
  free(s->bridge_buf);
  delete s->bridge;
  delete s;
}

PaError open_input(PaStream* s, const DevEntry* d, unsigned frames) {
  return open_endpoint(&s->in, d, true, s->input_channels, s->sample_rate, true, frames);
}

// The output of an input-less stream, or the output on the input's own device.
PaError open_output(PaStream* s, const DevEntry* d, unsigned frames, bool exact_rate) {
  return open_endpoint(&s->out, d, false, 2, s->sample_rate, exact_rate, frames);
}

PaError make_bridge(PaStream* s) {
  const int out_chunk = s->out.period < (unsigned)kMaxBlockFrames ? (int)s->out.period : kMaxBlockFrames;
  const double ratio = s->sample_rate / s->out.rate;
  const int target = (int)s->block + (int)std::ceil(out_chunk * ratio) + kBridgeMargin;
  int capacity = 4 * target;
  if (capacity < kBridgeMinCapacity) capacity = kBridgeMinCapacity;
  s->bridge = new (std::nothrow) Bridge();
  s->bridge_buf = (float*)calloc((size_t)kMaxBlockFrames * 2, sizeof(float));
  if (!s->bridge || !s->bridge_buf || !s->bridge->init(s->sample_rate, s->out.rate, capacity, target))
    return paInsufficientMemory;
  s->mode = kModeBridge;
  return paNoError;
}

PaError open_devices(PaStream* s, const DevEntry* in, const DevEntry* out) {
  const unsigned frames = s->frames_per_buffer ? (unsigned)s->frames_per_buffer : kDefaultFrames;
  PaError e;
  if (!in) {
    s->mode = kModeOutput;
    return open_output(s, out, frames, true);
  }
  if ((e = open_input(s, in, frames)) != paNoError) return e;
  if (!out) {
    s->mode = kModeInput;
    return paNoError;
  }
  if (out->paced) {
    // An output without a clock of its own takes each block as the input's clock makes it.
    s->mode = kModeFollow;
    return open_output(s, out, frames, true);
  }
  const unsigned in_frames = s->in.clocked ? s->in.period : frames;
  if (in == out) {
    // One device: its two directions run together when its host can link them; otherwise they
    // run on separate clocks (a sound server's streams) and go through the bridge.
    if ((e = open_output(s, out, in_frames, true)) != paNoError) return e;
    if (s->in.host->link && s->in.host->link(&s->in, &s->out)) {
      s->mode = kModeLinked;
      return paNoError;
    }
    return make_bridge(s);
  }
  // Two devices: the input is the clock; the output follows through the bridge, at the
  // input's rate when it runs it, else at its nearest, resampled.
  if (open_output(s, out, in_frames, false) != paNoError) return paBadIODeviceCombination;
  return make_bridge(s);
}

}  // namespace

namespace hask_pa {

bool failed_key(const char* key) {
  std::lock_guard<std::mutex> l(g_lock);
  for (int i = 0; i < g_nfailed; i++)
    if (strcmp(g_failed[i], key) == 0) return true;
  return false;
}


PaHostApiIndex host_attach(const HostOps* host) {
  if (!host || g_nhosts >= kMaxHosts) return -1;
  g_hosts[g_nhosts] = host;
  return g_nhosts++;
}

void host_detach(const HostOps* host) {
  for (int i = kBuiltinHosts; i < g_nhosts; i++)
    if (g_hosts[i] == host) {
      for (int j = i + 1; j < g_nhosts; j++) g_hosts[j - 1] = g_hosts[j];
      g_nhosts--;
      return;
    }
}

void fill_info(DevEntry* e, PaHostApiIndex api, int in_ch, int out_ch, double rate) {
  e->info.structVersion = 2;
  e->info.name = e->name;
  e->info.hostApi = api;
  e->info.maxInputChannels = in_ch;
  e->info.maxOutputChannels = out_ch;
  e->info.defaultLowInputLatency = kLowLatency;
  e->info.defaultLowOutputLatency = kLowLatency;
  e->info.defaultHighInputLatency = kHighLatency;
  e->info.defaultHighOutputLatency = kHighLatency;
  e->info.defaultSampleRate = rate;
}

}  // namespace hask_pa

// ---------------------------------------------------------------------------------------------
// Published functions
// ---------------------------------------------------------------------------------------------

PaError Pa_Initialize(void) {
  scan();
  return paNoError;
}

PaError Pa_Terminate(void) {
  g_init = false;
  for (int i = 0; i < g_nhosts; i++)
    if (g_hosts[i]->forget) g_hosts[i]->forget();
  return paNoError;
}

PaDeviceIndex Pa_GetDeviceCount(void) {
  scan();
  return g_ndev;
}

const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device) {
  if (device < 0 || device >= g_ndev) return nullptr;
  return &g_dev[device].info;
}

const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex hostApi) {
  if (hostApi < 0 || hostApi >= g_nhosts) return nullptr;
  return &g_api[hostApi];
}

PaError Pa_IsFormatSupported(const PaStreamParameters* inputParameters,
                             const PaStreamParameters* outputParameters, double) {
  if (inputParameters) {
    const DevEntry* d = lookup(inputParameters);
    if (!d || d->info.maxInputChannels < 1) return paInvalidDevice;
  }
  if (outputParameters) {
    const DevEntry* d = lookup(outputParameters);
    if (!d || d->info.maxOutputChannels < 1) return paInvalidDevice;
  }
  return paNoError;
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* inputParameters,
                      const PaStreamParameters* outputParameters, double sampleRate,
                      unsigned long framesPerBuffer, PaStreamFlags, PaStreamCallback* streamCallback,
                      void* userData) {
  if (!stream) return paBadStreamPtr;
  *stream = nullptr;
  const DevEntry* in = lookup(inputParameters);
  const DevEntry* out = lookup(outputParameters);
  if (!streamCallback || (!in && !out)) return paInvalidDevice;
  if ((in && in->info.maxInputChannels < 1) || (out && out->info.maxOutputChannels < 1))
    return paInvalidDevice;
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return paInvalidSampleRate;

  PaStream* s = new (std::nothrow) PaStream();
  if (!s) return paInsufficientMemory;
  s->sample_rate = sampleRate;
  s->frames_per_buffer = framesPerBuffer;
  s->callback = streamCallback;
  s->user_data = userData;
  if (in) {
    int ch = inputParameters->channelCount;
    s->input_channels = ch < 1 ? 1 : ch > kMaxChannels ? kMaxChannels : ch;
  }
  s->output_channels = out ? 2 : 0;

  PaError e = open_devices(s, in, out);
  if (e != paNoError) {
    stream_free(s);
    return e;
  }
  // Callback blocks: the device's period (the master's), never above the most one call takes.
  unsigned block = framesPerBuffer ? (unsigned)framesPerBuffer : kDefaultFrames;
  if (s->in.clocked) block = s->in.period;
  else if (!in && s->out.clocked) block = s->out.period;
  s->block = block < (unsigned)kMaxBlockFrames ? block : kMaxBlockFrames;
  s->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s->nudge_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s->out_buf = (float*)calloc((size_t)kMaxBlockFrames * 2, sizeof(float));
  if (s->input_channels > 0)
    s->in_buf = (float*)calloc((size_t)kMaxBlockFrames * (size_t)s->input_channels, sizeof(float));
  if (s->wake_fd < 0 || s->nudge_fd < 0 || !s->out_buf || (s->input_channels > 0 && !s->in_buf)) {
    const PaError err = s->wake_fd < 0 || s->nudge_fd < 0 ? paDeviceUnavailable : paInsufficientMemory;  // before s goes
    stream_free(s);
    return err;
  }

  s->stream_info.structVersion = 1;
  s->stream_info.sampleRate = sampleRate;
  if (in) s->stream_info.inputLatency = (double)s->block / sampleRate;
  if (s->out.clocked) {
    double out_frames = s->mode == kModeLinked ? 2.0 * s->block : (double)s->out.buffer;
    s->stream_info.outputLatency = out_frames / s->out.rate;
    if (s->mode == kModeBridge) s->stream_info.outputLatency += (double)s->block / sampleRate;
  }
  register_stream(s);
  *stream = s;
  return paNoError;
}

PaError Pa_StartStream(PaStream* stream) {
  if (!stream) return paBadStreamPtr;
  if (stream->running) return paNoError;
  if (!stream->alive.load() || stream->fail_injected.load() || !io_start(stream))
    return paDeviceUnavailable;
  stream->running = true;
  return paNoError;
}

PaError Pa_StopStream(PaStream* stream) {
  if (!stream) return paBadStreamPtr;
  if (stream->running) io_stop(stream);
  stream->running = false;
  return paNoError;
}

PaError Pa_CloseStream(PaStream* stream) {
  if (!stream) return paBadStreamPtr;
  unregister_stream(stream);
  stream_free(stream);
  return paNoError;
}

const PaStreamInfo* Pa_GetStreamInfo(PaStream* stream) {
  return stream ? &stream->stream_info : nullptr;
}

const char* Pa_GetErrorText(PaError errorCode) {
  switch (errorCode) {
    case paNoError:
      return "Success";
    case paInvalidSampleRate:
      return "Invalid sample rate";
    case paInvalidDevice:
      return "Invalid device";
    case paBadIODeviceCombination:
      return "Illegal combination of I/O devices";
    case paInsufficientMemory:
      return "Insufficient memory";
    case paDeviceUnavailable:
      return "Device unavailable";
    default:
      return "Core Audio refused";
  }
}

const char* hask_pa_host_slug(PaHostApiTypeId type) {
  for (int i = 0; i < g_nhosts; i++)
    if (g_hosts[i]->type == type) return g_hosts[i]->slug;
  return nullptr;
}

int hask_pa_device_key(PaDeviceIndex device, char* buf, size_t size) {
  if (buf && size > 0) buf[0] = '\0';
  if (!buf || device < 0 || device >= g_ndev) return 0;
  const size_t n = strlen(g_dev[device].key);
  if (n + 1 > size) return 0;
  memcpy(buf, g_dev[device].key, n + 1);
  return (int)n;
}

int hask_pa_stream_alive(PaStream* stream) {
  return stream && stream->alive.load(std::memory_order_acquire) ? 1 : 0;
}

void hask_pa_stream_nudge(PaStream* stream) {
  if (stream) stream->nudge_asked.store(true, std::memory_order_release);
}

int hask_pa_stream_nudge_fd(const PaStream* stream) { return stream ? stream->nudge_fd : -1; }

int hask_pa_stream_nudged(PaStream* stream) {
  uint64_t count = 0;
  return stream && read(stream->nudge_fd, &count, sizeof count) == (ssize_t)sizeof count ? 1 : 0;
}

namespace {
// The blocks due so far go out at once and the next one alone (the I/O thread's loop top).
void wake_for_hurry(PaStream* s) {
  s->hurry.store(true, std::memory_order_release);
  const uint64_t one = 1;
  const ssize_t w = write(s->wake_fd, &one, sizeof one);
  (void)w;
}
}  // namespace

void hask_pa_stream_hurry(PaStream* stream) {
  if (!stream || stream->paced_batch.load(std::memory_order_relaxed) <= 1 || !stream->thread_started) return;
  wake_for_hurry(stream);
}

void hask_pa_stream_gather(PaStream* stream, double seconds) {
  if (!stream) return;
  // Only a paced master gathers, and not while a clocked output waits on its blocks through the bridge.
  const bool paced_master = stream->in.host ? !stream->in.clocked : !stream->out.clocked;
  unsigned batch = 1;
  if (paced_master && stream->mode != kModeBridge && std::isfinite(seconds) && seconds > 0) {
    const double blocks = std::floor(std::min(seconds, kMostPacedGatherSeconds) * stream->sample_rate / stream->block);
    batch = blocks > 1 ? (unsigned)blocks : 1;
  }
  const unsigned was = stream->paced_batch.exchange(batch, std::memory_order_relaxed);
  if (batch < was && stream->thread_started) wake_for_hurry(stream);
}

int hask_pa_test_fail(PaDeviceIndex device) {
  std::lock_guard<std::mutex> l(g_lock);
  if (device == paNoDevice) {
    g_nfailed = 0;
    return 0;
  }
  if (device < 0 || device >= g_ndev) return -1;
  const char* key = g_dev[device].key;
  bool known = false;
  for (int i = 0; i < g_nfailed; i++) known |= strcmp(g_failed[i], key) == 0;
  if (!known && g_nfailed < kMaxDevices) corva_text_cut(g_failed[g_nfailed++], kKeyBytes, key);
  for (PaStream* s : g_streams) {
    if (!s || (strcmp(s->in.key, key) != 0 && strcmp(s->out.key, key) != 0)) continue;
    s->fail_injected.store(true, std::memory_order_release);
    uint64_t one = 1;
    ssize_t w = write(s->wake_fd, &one, sizeof one);
    (void)w;
  }
  return 0;
}
