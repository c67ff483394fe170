// corva_audio: sound files to 32-bit float samples, float WAV writing and peak bins. A decode
// picks its route by extension: WAV through the RIFF reader below (handing any layout it does not
// know to the general route), everything else through libavformat/libavcodec with libswresample
// making interleaved float at the file's own rate and channel count. Worker threads; each decode
// owns its files and buffers and releases them all before it returns.

#include "corva_audio.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

#include "corva_audio_internal.h"
#include "corva_chain.h"
#include "corva_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] The FFmpeg libraries, loaded on first use
// [SECTION] Limits, texts and small helpers
// [SECTION] Extensions
// [SECTION] Sinks and sample conversion
// [SECTION] WAV reader
// [SECTION] General route (FFmpeg)
// [SECTION] Public calls
// [SECTION] WAV writing and peak bins

// ---------------------------------------------------------------------------------------------
// [SECTION] The FFmpeg libraries, loaded on first use
// ---------------------------------------------------------------------------------------------

// The FFmpeg libraries and the many codec libraries they bring take tens of milliseconds and tens
// of megabytes to map and relocate; most runs never decode anything but WAV. So they are opened
// with dlopen the first time the general route is taken, by the sonames of the headers this file
// was built with, and every call goes through the table below.
namespace {

#define CORVA_AV_STR2(x) #x
#define CORVA_AV_STR(x) CORVA_AV_STR2(x)
enum AvLib { kUtil, kResample, kCodec, kFormat, kAvLibs };
constexpr const char* kAvSonames[kAvLibs] = {
    "libavutil.so." CORVA_AV_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." CORVA_AV_STR(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." CORVA_AV_STR(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." CORVA_AV_STR(LIBAVFORMAT_VERSION_MAJOR),
};

#define CORVA_AV_CALLS(X) \
  X(kUtil, av_channel_layout_compare) \
  X(kUtil, av_channel_layout_copy) \
  X(kUtil, av_channel_layout_default) \
  X(kUtil, av_channel_layout_uninit) \
  X(kFormat, av_find_best_stream) \
  X(kUtil, av_frame_alloc) \
  X(kUtil, av_frame_free) \
  X(kUtil, av_frame_unref) \
  X(kUtil, av_free) \
  X(kUtil, av_freep) \
  X(kCodec, av_get_exact_bits_per_sample) \
  X(kUtil, av_log_set_level) \
  X(kUtil, av_malloc) \
  X(kCodec, av_packet_alloc) \
  X(kCodec, av_packet_free) \
  X(kCodec, av_packet_unref) \
  X(kFormat, av_read_frame) \
  X(kUtil, av_rescale) \
  X(kUtil, av_rescale_q) \
  X(kUtil, av_strdup) \
  X(kCodec, avcodec_alloc_context3) \
  X(kCodec, avcodec_free_context) \
  X(kCodec, avcodec_open2) \
  X(kCodec, avcodec_parameters_to_context) \
  X(kCodec, avcodec_receive_frame) \
  X(kCodec, avcodec_send_packet) \
  X(kFormat, avformat_alloc_context) \
  X(kFormat, avformat_close_input) \
  X(kFormat, avformat_find_stream_info) \
  X(kFormat, avformat_open_input) \
  X(kFormat, avio_alloc_context) \
  X(kFormat, avio_context_free) \
  X(kResample, swr_alloc_set_opts2) \
  X(kResample, swr_convert) \
  X(kResample, swr_free) \
  X(kResample, swr_get_out_samples) \
  X(kResample, swr_init)

struct AvCalls {
#define CORVA_AV_FIELD(lib, name) decltype(&::name) name = nullptr;
  CORVA_AV_CALLS(CORVA_AV_FIELD)
#undef CORVA_AV_FIELD
};

AvCalls g_av;        // filled once by av_load; read-only after
bool g_av_ok = false;

// Opens the four libraries and looks up every call, once per process; true when all are there.
// The libraries stay loaded for the rest of the process.
bool av_load() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* handles[kAvLibs] = {};
    for (int i = 0; i < kAvLibs; i++) {
      handles[i] = dlopen(kAvSonames[i], RTLD_NOW | RTLD_LOCAL);
      if (!handles[i]) {
        fprintf(stderr, "corva_audio: cannot load %s (%s); only WAV files can be read\n", kAvSonames[i],
                dlerror());
        return;
      }
    }
    AvCalls calls;
#define CORVA_AV_FIND(lib, name)                                                        \
  calls.name = reinterpret_cast<decltype(&::name)>(dlsym(handles[lib], #name));         \
  if (!calls.name) {                                                                    \
    fprintf(stderr, "corva_audio: %s lacks %s; only WAV files can be read\n", kAvSonames[lib], #name); \
    return;                                                                             \
  }
    CORVA_AV_CALLS(CORVA_AV_FIND)
#undef CORVA_AV_FIND
    g_av = calls;
    g_av.av_log_set_level(AV_LOG_FATAL);  // damaged files make the decoders chatter; callers get one text
    g_av_ok = true;
  });
  return g_av_ok;
}

}  // namespace


// ---------------------------------------------------------------------------------------------
// [SECTION] Limits, texts and small helpers
// ---------------------------------------------------------------------------------------------

static_assert(std::endian::native == std::endian::little, "float samples are copied as little-endian bytes");

namespace {

constexpr int64_t kBlockFrames = 4096;        // frames per read and per emitted block
constexpr int64_t kReserveSlackFrames = 8192;  // beyond a known length, so the usual file never grows
constexpr int32_t kMaxChannels = 16383;
constexpr size_t kAvioBufferBytes = 64 * 1024;

constexpr const char* kTextUnreadable = "COULDN'T READ THAT FILE";
constexpr const char* kTextNotFound = "FILE NOT FOUND";
constexpr const char* kTextTruncated = "TRUNCATED";
constexpr const char* kTextNoMemory = "OUT OF MEMORY";
constexpr const char* kTextReadFailed = "READ FAILED";
constexpr const char* kTextNotAChain = "NOT A CHAIN";
constexpr const char* kTextNoDecoder = "NO DECODER FOR THAT FILE";

void set_err(char* err, size_t size, const char* text) {
  if (err && size > 0) corva_text_cut(err, size, text);
}

bool cancelled(const CorvaCancelWord* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed) != 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Extensions
// ---------------------------------------------------------------------------------------------

constexpr const char* kExts[] = {".wav", ".mp3",  ".m4a", ".aac",  ".flac", ".wma",  ".ogg",
                                 ".opus", ".aif", ".aiff", ".aifc", ".caf", ".chain"};

// The text from the last dot of the last path component, or null when that has no dot.
const char* extension_of(const char* path) {
  if (!path) return nullptr;
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return strrchr(name, '.');
}

bool has_ext(const char* path, const char* ext) {
  const char* e = extension_of(path);
  return e && strcasecmp(e, ext) == 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sinks and sample conversion
// ---------------------------------------------------------------------------------------------

enum SampleKind { kPcm8, kPcm16, kPcm24, kPcm32, kFloat32, kFloat64 };

int bytes_of(SampleKind k) {
  switch (k) {
    case kPcm8: return 1;
    case kPcm16: return 2;
    case kPcm24: return 3;
    case kPcm32: case kFloat32: return 4;
    case kFloat64: return 8;
  }
  return 4;
}

// `count` samples of kind `k` (little-endian bytes) to float.
void convert(const uint8_t* src, SampleKind k, float* dst, int64_t count) {
  switch (k) {
    case kFloat32:
      memcpy(dst, src, (size_t)count * 4);
      break;
    case kFloat64:
      for (int64_t i = 0; i < count; i++) {
        double d;
        memcpy(&d, src + i * 8, 8);
        dst[i] = (float)d;
      }
      break;
    case kPcm8:
      for (int64_t i = 0; i < count; i++) dst[i] = ((float)src[i] - 128.0f) / 128.0f;
      break;
    case kPcm16:
      for (int64_t i = 0; i < count; i++) {
        const uint8_t* s = src + i * 2;
        dst[i] = (float)(int16_t)(uint16_t)(s[0] | (s[1] << 8)) / 32768.0f;
      }
      break;
    case kPcm24:
      for (int64_t i = 0; i < count; i++) {
        const uint8_t* s = src + i * 3;
        int32_t v = (int32_t)((uint32_t)s[0] | ((uint32_t)s[1] << 8) | ((uint32_t)s[2] << 16));
        if (v & 0x800000) v -= 0x1000000;
        dst[i] = (float)v / 8388608.0f;
      }
      break;
    case kPcm32:
      for (int64_t i = 0; i < count; i++) {
        const uint8_t* s = src + i * 4;
        int32_t v = (int32_t)((uint32_t)s[0] | ((uint32_t)s[1] << 8) | ((uint32_t)s[2] << 16) |
                              ((uint32_t)s[3] << 24));
        dst[i] = (float)((double)v * (1.0 / 2147483648.0));
      }
      break;
  }
}

// Grows a float buffer to hold at least `need` values; false (buffer unchanged) when it can't.
bool grow_floats(float** buf, int64_t* len, int64_t need) {
  if (need <= *len) return true;
  if (need < 0 || (uint64_t)need > SIZE_MAX / sizeof(float)) return false;
  float* p = (float*)realloc(*buf, (size_t)need * sizeof(float));
  if (!p) return false;
  *buf = p;
  *len = need;
  return true;
}

// Starts a sink for that format. With an audio target a known length reserves the buffer once.
bool dst_begin(CorvaDecodeSink* sink, int32_t channels, int64_t frames, double rate) {
  if (sink->audio) {
    CorvaAudio* a = sink->audio;
    a->channels = channels;
    a->rate = rate;
    a->frames = 0;
    if (frames > 0) {
      if (frames > INT64_MAX / channels - kReserveSlackFrames) return false;
      const int64_t want = frames + kReserveSlackFrames;
      int64_t len = 0;
      if (!grow_floats(&a->samples, &len, want * channels)) return false;
      sink->capacity = want;
    }
    return true;
  }
  if (!sink->calls || !sink->calls->begin) return true;
  return sink->calls->begin(sink->calls->user, channels, frames, rate);
}

// Converts n frames and hands them on: 1 to go on, 0 when the sink said stop, -1 without memory.
int dst_emit(CorvaDecodeSink* sink, const uint8_t* src, SampleKind kind, int32_t channels, int64_t n) {
  const int64_t values = n * channels;
  if (sink->audio) {
    CorvaAudio* a = sink->audio;
    const int64_t need = a->frames + n;
    if (need > sink->capacity) {
      int64_t cap = sink->capacity + sink->capacity / 2;
      if (cap < need) cap = need;
      if (cap < kBlockFrames) cap = kBlockFrames;
      if (cap > INT64_MAX / channels) return -1;
      int64_t len = sink->capacity * channels;
      if (!grow_floats(&a->samples, &len, cap * channels)) return -1;
      sink->capacity = cap;
    }
    convert(src, kind, a->samples + a->frames * channels, values);
    a->frames += n;
    return 1;
  }
  if (!sink->calls || !sink->calls->frames) return 0;
  const float* block;
  if (kind == kFloat32) {
    block = (const float*)(const void*)src;  // already what the callback takes
  } else {
    if (!grow_floats(&sink->conv, &sink->conv_len, values)) return -1;
    convert(src, kind, sink->conv, values);
    block = sink->conv;
  }
  return sink->calls->frames(sink->calls->user, block, n) ? 1 : 0;
}

// Opens a regular file to read. Opened non-blocking first so a FIFO or a device named like a
// sound file never blocks the worker, then switched back. -1 with errno when not possible.
int open_regular(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] WAV reader
// ---------------------------------------------------------------------------------------------

// The 14 bytes after the format code in the sub-format GUID of WAVE_FORMAT_EXTENSIBLE.
constexpr uint8_t kKsTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr int kGeneralRoute = 1;  // the WAV reader's answer for "not mine": take the general route
constexpr int kNotReadable = -10;  // the general route could not open the file itself

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) fclose(f);
  }
};

// The sample kind for a format code and bit depth, or false for a layout we leave to FFmpeg.
bool wav_kind(uint16_t format, uint16_t bits, SampleKind* kind) {
  if (format == kFormatPcm) {
    switch (bits) {
      case 8: *kind = kPcm8; return true;
      case 16: *kind = kPcm16; return true;
      case 24: *kind = kPcm24; return true;
      case 32: *kind = kPcm32; return true;
    }
  } else if (format == kFormatFloat) {
    if (bits == 32) { *kind = kFloat32; return true; }
    if (bits == 64) { *kind = kFloat64; return true; }
  }
  return false;
}

// 0, -1 or -3 when it decoded or failed; kGeneralRoute when the file is not a layout it reads.
int wav_decode(const char* path, CorvaDecodeSink* sink, const CorvaCancelWord* cancel, char* err,
               size_t err_size) {
  int fd = open_regular(path);
  if (fd < 0) {
    set_err(err, err_size, kTextNotFound);
    return -1;
  }
  FileCloser file{fdopen(fd, "rb")};
  if (!file.f) {
    close(fd);
    set_err(err, err_size, kTextNotFound);
    return -1;
  }
  FILE* f = file.f;
  struct stat st;
  const int64_t file_bytes = fstat(fd, &st) == 0 ? (int64_t)st.st_size : 0;

  uint8_t head[12];
  if (fread(head, 1, 12, f) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
    return kGeneralRoute;

  bool have_fmt = false;
  SampleKind kind = kPcm16;
  int32_t channels = 0;
  uint32_t rate = 0;
  int64_t frames = 0;
  for (;;) {
    uint8_t ch[8];
    if (fread(ch, 1, 8, f) != 8) return kGeneralRoute;
    const uint32_t size = le32(ch + 4);
    const int64_t padded = (int64_t)size + (size & 1);
    if (memcmp(ch, "fmt ", 4) == 0) {
      if (size < 16) return kGeneralRoute;
      uint8_t fmt[64];
      const size_t want = size < 64 ? size : 64;
      if (fread(fmt, 1, want, f) != want) {
        set_err(err, err_size, kTextTruncated);
        return -1;
      }
      if (padded > (int64_t)want && fseeko(f, (off_t)(padded - (int64_t)want), SEEK_CUR) != 0)
        return kGeneralRoute;
      uint16_t format = le16(fmt);
      const uint16_t nch = le16(fmt + 2);
      const uint32_t r = le32(fmt + 4);
      const uint16_t bits = le16(fmt + 14);
      if (format == kFormatExtensible) {
        if (size >= 40 && memcmp(fmt + 26, kKsTail, sizeof kKsTail) == 0)
          format = le16(fmt + 24);
        else
          return kGeneralRoute;
      }
      // More channels than a sound record may hold would make every buffer of this decode huge.
      if (!wav_kind(format, bits, &kind) || nch == 0 || nch > kMaxChannels || r == 0)
        return kGeneralRoute;
      channels = nch;
      rate = r;
      have_fmt = true;
    } else if (memcmp(ch, "data", 4) == 0) {
      if (!have_fmt) return kGeneralRoute;
      const int64_t frame_bytes = (int64_t)bytes_of(kind) * channels;
      const off_t here = ftello(f);
      const int64_t left = here >= 0 && file_bytes > here ? file_bytes - here : 0;
      const int64_t bytes = (size == 0 || size == 0xFFFFFFFFu) ? left : (int64_t)size;
      if (bytes / frame_bytes <= 0) return kGeneralRoute;
      // A header may promise more than the file holds (a take cut off mid-write, or a hostile
      // size): expect only what is there, so the target is never reserved for phantom frames.
      frames = (bytes < left ? bytes : left) / frame_bytes;
      break;
    } else if (fseeko(f, (off_t)padded, SEEK_CUR) != 0) {
      return kGeneralRoute;
    }
  }

  if (!dst_begin(sink, channels, frames > 0 ? frames : -1, (double)rate)) {
    if (sink->audio) {
      set_err(err, err_size, kTextNoMemory);
      return -1;
    }
    return -3;
  }
  const size_t frame_bytes = (size_t)bytes_of(kind) * (size_t)channels;
  uint8_t* buf = (uint8_t*)malloc(frame_bytes * kBlockFrames);
  if (!buf) {
    set_err(err, err_size, kTextNoMemory);
    return -1;
  }
  int64_t got = 0;
  int result = 0;
  while (got < frames) {
    const int64_t want = frames - got < kBlockFrames ? frames - got : kBlockFrames;
    const size_t n = fread(buf, frame_bytes, (size_t)want, f);
    if (n == 0) break;
    if (cancelled(cancel)) {
      result = -3;
      break;
    }
    const int e = dst_emit(sink, buf, kind, channels, (int64_t)n);
    if (e == 0) {
      result = -3;
      break;
    }
    if (e < 0) {
      set_err(err, err_size, kTextNoMemory);
      result = -1;
      break;
    }
    got += (int64_t)n;
  }
  free(buf);
  if (result == 0 && got == 0) {
    set_err(err, err_size, kTextTruncated);
    result = -1;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] General route (FFmpeg)
// ---------------------------------------------------------------------------------------------

// The container reads through our own descriptor: the path is never taken as a URL or protocol
// name, and nested opens (playlists, references to other files) are refused.
int avio_read_fd(void* opaque, uint8_t* buf, int size) {
  const int fd = *(const int*)opaque;
  ssize_t n;
  do n = read(fd, buf, (size_t)size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  return (int)n;
}

int64_t avio_seek_fd(void* opaque, int64_t offset, int whence) {
  const int fd = *(const int*)opaque;
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (int64_t)st.st_size : AVERROR(errno);
  }
  const off_t r = lseek(fd, (off_t)offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : (int64_t)r;
}

// The demuxers behind the readable extensions (wav also reads RF64 and BW64, ogg holds Vorbis,
// Opus and FLAC, asf is WMA, mov is MP4/M4A, aiff also AIFC).
constexpr const char* kContainers = "wav,w64,mp3,mov,mp4,m4a,aac,flac,asf,ogg,aiff,caf";

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Every FFmpeg object of one decode, released together.
struct AvDecode {
  int fd = -1;
  AVIOContext* avio = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* cc = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  float* out = nullptr;  // converted frames
  int64_t out_len = 0;   // values `out` holds
  AVChannelLayout out_layout{};
  // What the converter was set up for, so a change of format inside the stream rebuilds it.
  AVChannelLayout in_layout{};
  int in_format = -1;
  int in_rate = 0;

  ~AvDecode() {
    g_av.av_frame_free(&frame);
    g_av.av_packet_free(&pkt);
    g_av.swr_free(&swr);
    g_av.avcodec_free_context(&cc);
    g_av.avformat_close_input(&fmt);
    if (avio) g_av.av_freep(&avio->buffer);
    g_av.avio_context_free(&avio);
    g_av.av_channel_layout_uninit(&out_layout);
    g_av.av_channel_layout_uninit(&in_layout);
    free(out);
    if (fd >= 0) close(fd);
  }
};

// A layout swr accepts: the stream's own, or the default order for that many channels.
void usable_layout(const AVChannelLayout* in, AVChannelLayout* out) {
  g_av.av_channel_layout_uninit(out);
  if (in->order != AV_CHANNEL_ORDER_UNSPEC && g_av.av_channel_layout_copy(out, in) == 0) return;
  g_av.av_channel_layout_default(out, in->nb_channels);
}

// Converts the frame in d.frame to interleaved float in d.out; the frame count, or -1.
int64_t av_convert_frame(AvDecode& d, int rate) {
  AVFrame* fr = d.frame;
  AVChannelLayout in{};
  usable_layout(&fr->ch_layout, &in);
  if (!d.swr || fr->format != d.in_format || fr->sample_rate != d.in_rate ||
      g_av.av_channel_layout_compare(&in, &d.in_layout) != 0) {
    g_av.swr_free(&d.swr);
    if (g_av.swr_alloc_set_opts2(&d.swr, &d.out_layout, AV_SAMPLE_FMT_FLT, rate, &in,
                            (AVSampleFormat)fr->format, fr->sample_rate, 0, nullptr) < 0 ||
        g_av.swr_init(d.swr) < 0) {
      g_av.av_channel_layout_uninit(&in);
      return -1;
    }
    g_av.av_channel_layout_uninit(&d.in_layout);
    d.in_layout = in;
    in = AVChannelLayout{};
    d.in_format = fr->format;
    d.in_rate = fr->sample_rate;
  }
  g_av.av_channel_layout_uninit(&in);
  const int room = g_av.swr_get_out_samples(d.swr, fr->nb_samples);
  if (room < 0) return -1;
  if (!grow_floats(&d.out, &d.out_len, ((int64_t)room + 1) * d.out_layout.nb_channels)) return -1;
  uint8_t* outp = (uint8_t*)d.out;
  return g_av.swr_convert(d.swr, &outp, room + 1, (const uint8_t**)fr->extended_data, fr->nb_samples);
}

// Hands `n` converted frames on in blocks; 1 to go on, else the decode's result.
int av_emit(AvDecode& d, CorvaDecodeSink* sink, const CorvaCancelWord* cancel, int32_t channels,
            int64_t n, int64_t* got) {
  for (int64_t at = 0; at < n; at += kBlockFrames) {
    if (cancelled(cancel)) return -3;
    const int64_t k = n - at < kBlockFrames ? n - at : kBlockFrames;
    const int e = dst_emit(sink, (const uint8_t*)(d.out + at * channels), kFloat32, channels, k);
    if (e == 0) return -3;
    if (e < 0) return -1;
    *got += k;
  }
  return 1;
}

// A container's length is only a claim: it is believed when the file could hold that many frames,
// as the WAV reader believes a data size only as far as the file goes. A codec with a fixed sample
// size holds at most 8 / bits samples a byte; any other is granted kMaxSamplesPerByte, more than the
// thinnest speech codec packs. A length past that is taken as unknown, so a header of a hundred bytes
// never reserves gigabytes here or in a streaming caller; the buffers then grow with what decodes.
constexpr int64_t kMaxSamplesPerByte = 256;

bool length_fits(int64_t frames, int32_t channels, int fd, AVCodecID codec) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  const int64_t bytes = (int64_t)st.st_size;
  const int bits = g_av.av_get_exact_bits_per_sample(codec);
  int64_t samples;
  if (bits > 0)
    samples = bytes > INT64_MAX / 8 ? INT64_MAX : bytes * 8 / bits;
  else
    samples = bytes > INT64_MAX / kMaxSamplesPerByte ? INT64_MAX : bytes * kMaxSamplesPerByte;
  return frames <= samples / channels;
}

int eaf_decode_inner(const char* path, CorvaDecodeSink* sink, const CorvaCancelWord* cancel) {
  AvDecode d;
  d.fd = open_regular(path);
  if (d.fd < 0) return kNotReadable;
  uint8_t* iobuf = (uint8_t*)g_av.av_malloc(kAvioBufferBytes);
  if (!iobuf) return -1;
  d.avio = g_av.avio_alloc_context(iobuf, (int)kAvioBufferBytes, 0, &d.fd, avio_read_fd, nullptr, avio_seek_fd);
  if (!d.avio) {
    g_av.av_free(iobuf);
    return -1;
  }
  d.fmt = g_av.avformat_alloc_context();
  if (!d.fmt) return -1;
  d.fmt->pb = d.avio;
  d.fmt->io_open = refuse_nested_open;
  // Only containers of the readable extensions: playlist and list formats (which open other
  // files by names written inside them) never get to probe a file dressed as sound.
  d.fmt->format_whitelist = g_av.av_strdup(kContainers);
  if (!d.fmt->format_whitelist) return -1;
  // The path names the file for the format probe's extension hint only; it is never opened by name.
  if (g_av.avformat_open_input(&d.fmt, path, nullptr, nullptr) < 0) return -2;  // frees d.fmt
  if (g_av.avformat_find_stream_info(d.fmt, nullptr) < 0) return -2;
  const AVCodec* codec = nullptr;
  const int si = g_av.av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (si < 0 || !codec) return -2;
  for (unsigned i = 0; i < d.fmt->nb_streams; i++)
    if ((int)i != si) d.fmt->streams[i]->discard = AVDISCARD_ALL;  // cover art, video
  AVStream* st = d.fmt->streams[si];
  d.cc = g_av.avcodec_alloc_context3(codec);
  if (!d.cc) return -1;
  if (g_av.avcodec_parameters_to_context(d.cc, st->codecpar) < 0) return -2;
  d.cc->pkt_timebase = st->time_base;
  if (g_av.avcodec_open2(d.cc, codec, nullptr) < 0) return -2;
  const int32_t channels = d.cc->ch_layout.nb_channels;
  const int rate = d.cc->sample_rate;
  if (channels < 1 || channels > kMaxChannels || rate <= 0) return -2;
  usable_layout(&d.cc->ch_layout, &d.out_layout);

  int64_t frames = -1;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    frames = g_av.av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
  else if (d.fmt->duration != AV_NOPTS_VALUE && d.fmt->duration > 0)
    frames = g_av.av_rescale(d.fmt->duration, rate, AV_TIME_BASE);
  if (frames <= 0 || !length_fits(frames, channels, d.fd, st->codecpar->codec_id)) frames = -1;

  if (!dst_begin(sink, channels, frames, (double)rate)) return sink->audio ? -1 : -3;
  d.pkt = g_av.av_packet_alloc();
  d.frame = g_av.av_frame_alloc();
  if (!d.pkt || !d.frame || !grow_floats(&d.out, &d.out_len, kBlockFrames * channels)) return -1;

  int64_t got = 0;
  bool draining = false;
  for (;;) {
    if (cancelled(cancel)) return -3;
    if (!draining) {
      const int r = g_av.av_read_frame(d.fmt, d.pkt);
      if (r == AVERROR_EOF) {
        draining = true;
        g_av.avcodec_send_packet(d.cc, nullptr);
      } else if (r < 0) {
        return -2;
      } else {
        int s = 0;
        if (d.pkt->stream_index == si) s = g_av.avcodec_send_packet(d.cc, d.pkt);
        g_av.av_packet_unref(d.pkt);
        // A damaged packet is skipped, as players do; anything else ends the decode.
        if (s < 0 && s != AVERROR_INVALIDDATA && s != AVERROR(EAGAIN)) return -2;
      }
    }
    for (;;) {
      const int r = g_av.avcodec_receive_frame(d.cc, d.frame);
      if (r == AVERROR(EAGAIN) && !draining) break;
      if (r == AVERROR_EOF || r == AVERROR(EAGAIN)) {
        // The converter may still hold the tail of a resampled stream.
        if (d.swr) {
          uint8_t* outp = (uint8_t*)d.out;
          const int n = g_av.swr_convert(d.swr, &outp, (int)(d.out_len / channels), nullptr, 0);
          if (n > 0) {
            const int e = av_emit(d, sink, cancel, channels, n, &got);
            if (e != 1) return e;
          }
        }
        return got > 0 ? 0 : -2;
      }
      if (r == AVERROR_INVALIDDATA) continue;
      if (r < 0) return -2;
      const int64_t n = av_convert_frame(d, rate);
      g_av.av_frame_unref(d.frame);
      if (n < 0) return -2;
      const int e = av_emit(d, sink, cancel, channels, n, &got);
      if (e != 1) return e;
    }
  }
}

// The general route; texts as its callers see them.
int eaf_decode(const char* path, CorvaDecodeSink* sink, const CorvaCancelWord* cancel, char* err,
               size_t err_size) {
  if (!av_load()) {
    set_err(err, err_size, kTextNoDecoder);
    return -1;
  }
  const int r = eaf_decode_inner(path, sink, cancel);
  if (r == kNotReadable) {
    set_err(err, err_size, kTextUnreadable);
    return -1;
  }
  if (r != 0) set_err(err, err_size, r == -1 ? kTextReadFailed : kTextUnreadable);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public calls
// ---------------------------------------------------------------------------------------------

namespace {

// A chain file mixed down, then moved into the target or fed to the callbacks in slices.
int chain_decode(const char* path, CorvaDecodeSink* sink, const CorvaCancelWord* cancel, char* err, size_t err_size) {
  CorvaChain chain;
  const char* why = kTextNotAChain;
  if (!corva_chain_load(&chain, path, &why)) {
    corva_chain_free(&chain);
    set_err(err, err_size, why);
    return -2;
  }
  CorvaAudio mixed{};
  const int r = corva_chain_flatten(&chain, &mixed, nullptr, cancel, err, (int)err_size);
  corva_chain_free(&chain);
  if (r != 0) return r;
  if (sink->audio) {
    *sink->audio = mixed;
    sink->capacity = mixed.frames;
    return 0;
  }
  int result = 0;
  CorvaDecodeCalls* calls = sink->calls;
  const bool go = !calls || !calls->begin || calls->begin(calls->user, mixed.channels, mixed.frames, mixed.rate);
  if (!go) {
    result = -1;
  } else if (calls && calls->frames) {
    for (int64_t at = 0; at < mixed.frames; at += kBlockFrames) {
      if (cancel && cancel->load(std::memory_order_relaxed)) {
        result = -1;
        break;
      }
      const int64_t n = std::min(kBlockFrames, mixed.frames - at);
      if (!calls->frames(calls->user, mixed.samples + at * mixed.channels, n)) break;
    }
  }
  corva_audio_free(&mixed);
  return result;
}

}  // namespace

int decode_into(const char* path, CorvaDecodeSink* sink, const CorvaCancelWord* cancel, char* err,
                size_t err_size) {
  if (err && err_size > 0) err[0] = 0;
  if (!path || !sink) return -1;
  if (!corva_audio_can_read(path)) {
    set_err(err, err_size, kTextUnreadable);
    return -2;
  }
  if (has_ext(path, ".chain")) return chain_decode(path, sink, cancel, err, err_size);
  if (has_ext(path, ".wav")) {
    const int r = wav_decode(path, sink, cancel, err, err_size);
    if (r != kGeneralRoute) return r;
  }
  return eaf_decode(path, sink, cancel, err, err_size);
}

int corva_audio_can_read(const char* path) {
  const char* e = extension_of(path);
  if (!e) return 0;
  for (const char* x : kExts)
    if (strcasecmp(e, x) == 0) return 1;
  return 0;
}

int corva_audio_decode(const char* path, CorvaAudio* audio, const CorvaCancelWord* cancel, char* err,
                       size_t err_size) {
  if (err && err_size > 0) err[0] = 0;
  if (!audio) return -1;
  *audio = CorvaAudio{};
  CorvaDecodeSink sink{};
  sink.audio = audio;
  const int r = decode_into(path, &sink, cancel, err, err_size);
  free(sink.conv);
  if (r != 0) corva_audio_free(audio);
  return r;
}

int corva_audio_decode_stream(const char* path, const CorvaDecodeCalls* calls, const CorvaCancelWord* cancel,
                              char* err, size_t err_size) {
  if (err && err_size > 0) err[0] = 0;
  if (!calls || !calls->frames) return -1;
  CorvaDecodeCalls own = *calls;
  CorvaDecodeSink sink{};
  sink.calls = &own;
  const int r = decode_into(path, &sink, cancel, err, err_size);
  free(sink.conv);
  return r;
}

void corva_audio_free(CorvaAudio* audio) {
  if (!audio) return;
  free(audio->samples);
  *audio = CorvaAudio{};
}

double corva_audio_duration(const CorvaAudio* audio) {
  if (!audio || !(audio->rate > 0)) return 0;
  return (double)audio->frames / audio->rate;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] WAV writing and peak bins
// ---------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kFloatWavHeaderBytes = 58;

void put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

}  // namespace

bool corva_audio_write_wav(const char* path, const float* samples, int32_t channels, int64_t frames,
                           double rate) {
  if (!path || !*path || !samples || frames <= 0 || channels < 1 || channels > kMaxChannels) return false;
  if (!std::isfinite(rate) || !(rate > 0)) return false;
  const uint64_t per_frame = 4ull * (uint64_t)channels;
  if (rate > (double)(4294967295ull / per_frame)) return false;
  if ((uint64_t)frames > (4294967296ull - 51) / per_frame) return false;
  const uint32_t irate = (uint32_t)(rate + 0.5);
  if (irate == 0) return false;  // a header with rate 0 is a file no reader can play
  const uint32_t data = (uint32_t)(per_frame * (uint64_t)frames);

  uint8_t h[kFloatWavHeaderBytes];
  memcpy(h, "RIFF", 4);
  put32(h + 4, data + 50);
  memcpy(h + 8, "WAVE", 4);
  memcpy(h + 12, "fmt ", 4);
  put32(h + 16, 18);
  put16(h + 20, kFormatFloat);
  put16(h + 22, (uint32_t)channels);
  put32(h + 24, irate);
  put32(h + 28, (uint32_t)per_frame * irate);
  put16(h + 32, (uint32_t)per_frame);
  put16(h + 34, 32);
  put16(h + 36, 0);
  memcpy(h + 38, "fact", 4);
  put32(h + 42, 4);
  put32(h + 46, (uint32_t)frames);
  memcpy(h + 50, "data", 4);
  put32(h + 54, data);

  FILE* f = fopen(path, "wb");
  if (!f) return false;
  const size_t values = (size_t)frames * (size_t)channels;
  bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  ok = ok && fwrite(samples, sizeof(float), values, f) == values;
  if (fclose(f) != 0) ok = false;
  return ok;
}

void corva_audio_bins(const CorvaAudio* audio, float* out, int n) {
  if (!out || n <= 0) return;
  for (int i = 0; i < n; i++) out[i] = 0;
  if (!audio || !audio->samples || audio->frames <= 0 || audio->channels <= 0) return;
  const int64_t total = audio->frames;
  const int32_t ch = audio->channels;
  float top = 0;
  for (int i = 0; i < n; i++) {
    const int64_t a = total * i / n;
    const int64_t b = total * (i + 1) / n;
    const int64_t span = b - a;
    const int64_t step = span < 4097 ? 1 : span / 4096;
    float peak = 0;
    for (int64_t f = a; f < b; f += step) {
      const float* s = audio->samples + f * ch;
      for (int32_t c = 0; c < ch; c++) {
        const float v = std::fabs(s[c]);
        if (v > peak) peak = v;
      }
    }
    if (!std::isfinite(peak)) peak = 0;
    out[i] = peak;
    if (peak > top) top = peak;
  }
  if (top > 0)
    for (int i = 0; i < n; i++) out[i] /= top;
}
