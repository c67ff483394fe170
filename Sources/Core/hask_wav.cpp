// hask_wav: the take writer (tape range -> 16/24-bit stereo PCM WAV) and the WAV reader.
// Threads: the main thread writes takes; the main thread and workers read files. Owns nothing
// between calls: each write holds one 8,192-frame staging buffer, each read the file's data.
// Writes land under a temporary name next to the target and are renamed onto it when complete.

#include "hask_wav.h"

#include "corva_file_io.h"
#include "hask_compat.h"
#include "hask_riff.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// [SECTION] Header
// ---------------------------------------------------------------------------------------------

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kFmtBytes = 16;
constexpr float kScale16 = 32767.0f;
constexpr float kScale24 = 8388607.0f;

static int bytes_per_sample(int bits) { return bits == 24 ? 3 : 2; }

static uint32_t rate_word(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 4294967295.0) return 0xFFFFFFFFu;
  return (uint32_t)rate;
}

// The one header layout every stereo file of this program has: PCM takes and float joins.
static void make_header(unsigned char out[kHaskWavHeaderBytes], uint16_t format, uint32_t b, int64_t frames,
                        double rate) {
  const uint32_t align = b * kChannels;
  // Past 4 GiB the sizes can't describe the data: they claim the most whole frames that fit, so
  // every reader finds a consistent file, and the rest of the take is still in the file.
  const uint64_t most = ((0xFFFFFFFFull - 36) / align) * align;
  uint64_t data = frames > 0 ? (uint64_t)frames * align : 0;
  if (data > most) data = most;
  const uint32_t rate_int = rate_word(rate);
  std::memcpy(out, "RIFF", 4);
  hask_riff_put_u32(out + 4, (uint32_t)(36 + data));
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  hask_riff_put_u32(out + 16, kFmtBytes);
  hask_riff_put_u16(out + 20, format);
  hask_riff_put_u16(out + 22, kChannels);
  hask_riff_put_u32(out + 24, rate_int);
  hask_riff_put_u32(out + 28, (uint32_t)((uint64_t)rate_int * align));
  hask_riff_put_u16(out + 32, align);
  hask_riff_put_u16(out + 34, b * 8);
  std::memcpy(out + 36, "data", 4);
  hask_riff_put_u32(out + 40, (uint32_t)data);
}

void hask_wav_make_header(unsigned char out[kHaskWavHeaderBytes], int64_t frames, int bits, double rate) {
  make_header(out, kFormatPcm, (uint32_t)bytes_per_sample(bits), frames, rate);
}

void hask_wav_make_float_header(unsigned char out[kHaskWavHeaderBytes], int64_t frames, double rate) {
  make_header(out, kFormatFloat, 4, frames, rate);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writer
// ---------------------------------------------------------------------------------------------

// Clamped to -1..1, scaled, truncated toward zero. Not-a-number is written as silence.
static int32_t sample_int(float x, float scale) {
  if (!(x == x)) return 0;
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  return (int32_t)(x * scale);
}

static std::string temporary_name(const char* path) {
  return std::string(path) + ".tmp-" + std::to_string((long long)::gettid());
}

// Converts `frames` tape frames from `first` into the staging buffer; returns the bytes filled.
static size_t convert_run(const HaskTape* tape, int64_t first, int64_t frames, int bits, unsigned char* out) {
  const float* chunk = nullptr;
  int64_t offset = 0;
  if (tape->chunk_frames > 0) {
    chunk = hask_tape_chunk(tape, first / tape->chunk_frames);
    offset = 2 * (first % tape->chunk_frames);
  }
  const int64_t samples = 2 * frames;
  unsigned char* at = out;
  if (bits == 24) {
    for (int64_t s = 0; s < samples; s++) {
      int32_t v = chunk ? sample_int(chunk[offset + s], kScale24) : 0;
      at[0] = (unsigned char)(v & 0xFF);
      at[1] = (unsigned char)((v >> 8) & 0xFF);
      at[2] = (unsigned char)((v >> 16) & 0xFF);
      at += 3;
    }
  } else {
    for (int64_t s = 0; s < samples; s++) {
      int32_t v = chunk ? sample_int(chunk[offset + s], kScale16) : 0;
      at[0] = (unsigned char)(v & 0xFF);
      at[1] = (unsigned char)((v >> 8) & 0xFF);
      at += 2;
    }
  }
  return (size_t)(at - out);
}

static bool write_body(int fd, const HaskTape* tape, int64_t first, int64_t end, int bits, double rate,
                       unsigned char* staging) {
  unsigned char header[kHaskWavHeaderBytes];
  hask_wav_make_header(header, end - first, bits, rate);
  if (!corva_write_all(fd, header, sizeof header)) return false;
  for (int64_t f = first; f < end;) {
    int64_t run = end - f;
    if (run > kHaskWavRunFrames) run = kHaskWavRunFrames;
    if (tape->chunk_frames > 0) {
      int64_t left_in_chunk = tape->chunk_frames - f % tape->chunk_frames;
      if (run > left_in_chunk) run = left_in_chunk;
    }
    size_t bytes = convert_run(tape, f, run, bits, staging);
    if (!corva_write_all(fd, staging, bytes)) return false;
    f += run;
  }
  // The caller frees the tape under a take once this returns 0: the data must be on the disk.
  return ::fdatasync(fd) == 0;
}

int hask_wav_write_tape_range(const char* path, const HaskTape* tape, int64_t first, int64_t end, int bits,
                              double rate) {
  if (!path || !*path || !tape || end - first <= 0) return -1;
  if (bits != 24) bits = 16;
  struct stat st;
  if (::lstat(path, &st) == 0) return -1;  // never replace an existing take

  unsigned char* staging = (unsigned char*)std::malloc((size_t)kHaskWavRunFrames * 2 * 3);
  if (!staging) return -1;
  const std::string temp = temporary_name(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::free(staging);
    return -1;
  }
  bool ok = write_body(fd, tape, first, end, bits, rate, staging);
  std::free(staging);
  if (::close(fd) != 0) ok = false;
  // The finished file takes the take's name without ever replacing a file that is there.
  if (ok) ok = corva_rename_no_replace(temp.c_str(), path);
  if (!ok) {
    ::unlink(temp.c_str());
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Repair of a cut-short take
// ---------------------------------------------------------------------------------------------

int64_t hask_wav_repair(const char* path) {
  if (!path || !*path) return -1;
  // Non-blocking and never through a link: only the writer's own regular file is changed.
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  unsigned char h[kHaskWavHeaderBytes];
  int64_t frames = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size < kHaskWavHeaderBytes) {
      frames = 0;
    } else if (corva_pread_all(fd, h, sizeof h, 0) && std::memcmp(h, "RIFF", 4) == 0 &&
               std::memcmp(h + 8, "WAVE", 4) == 0 && std::memcmp(h + 12, "fmt ", 4) == 0 &&
               hask_riff_u32(h + 16) == kFmtBytes && hask_riff_u16(h + 20) == kFormatPcm && hask_riff_u16(h + 22) == kChannels &&
               (hask_riff_u16(h + 34) == 16 || hask_riff_u16(h + 34) == 24) &&
               hask_riff_u16(h + 32) == hask_riff_u16(h + 34) / 8 * kChannels && std::memcmp(h + 36, "data", 4) == 0) {
      const int bits = (int)hask_riff_u16(h + 34);
      const int64_t align = bits / 8 * kChannels;
      frames = (st.st_size - kHaskWavHeaderBytes) / align;
      if (frames > 0) {
        const off_t whole = (off_t)(kHaskWavHeaderBytes + frames * align);
        unsigned char fixed[kHaskWavHeaderBytes];
        hask_wav_make_header(fixed, frames, bits, (double)hask_riff_u32(h + 24));
        bool ok = whole == st.st_size || ::ftruncate(fd, whole) == 0;
        ok = ok && ::pwrite(fd, fixed, sizeof fixed, 0) == (ssize_t)sizeof fixed;
        ok = ok && ::fdatasync(fd) == 0;
        if (!ok) frames = -1;
      }
    }
  }
  ::close(fd);
  return frames;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reader
// ---------------------------------------------------------------------------------------------

struct WavLayout {
  uint32_t format = 0;
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
  bool have_data = false;
  int64_t data_offset = 0;
  int64_t data_size = 0;
};

// Walks the chunks after "RIFF....WAVE"; a later "fmt " or "data" chunk overrides an earlier one.
// False for a damaged file.
static bool read_layout(int fd, WavLayout* out) {
  HaskRiffWalk walk;
  if (!hask_riff_begin(&walk, fd, 0)) return false;
  HaskRiffChunk c;
  while (hask_riff_next(&walk, &c)) {
    if (hask_riff_is(&c, "fmt ")) {
      unsigned char fmt[16];
      // A format chunk too short to hold its fields would borrow bytes of the next chunk.
      if (c.size < 16 || !hask_riff_read(&walk, &c, 0, fmt, 16)) return false;
      out->format = hask_riff_u16(fmt);
      out->channels = hask_riff_u16(fmt + 2);
      out->rate = hask_riff_u32(fmt + 4);
      out->bits = hask_riff_u16(fmt + 14);
    } else if (hask_riff_is(&c, "data")) {
      out->have_data = true;
      out->data_offset = (int64_t)c.body;
      out->data_size = c.size;
    }
  }
  return true;
}

static bool supported(const WavLayout& w) {
  if (w.rate == 0 || !w.have_data || w.channels == 0) return false;
  if (w.format == kFormatPcm) return w.bits == 16 || w.bits == 24 || w.bits == 32;
  if (w.format == kFormatFloat) return w.bits == 32;
  return false;
}

static float sample_at(const unsigned char* p, const WavLayout& w) {
  switch (w.bits) {
    case 16:
      return (float)(int16_t)hask_riff_u16(p) * (1.0f / 32768.0f);
    case 24: {
      uint32_t raw = (uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24;
      int32_t v = (int32_t)raw >> 8;  // sign-extended
      return (float)v * (1.0f / 8388608.0f);
    }
    default:
      if (w.format == kFormatFloat) {
        float v;
        uint32_t bits = hask_riff_u32(p);
        std::memcpy(&v, &bits, 4);
        return v;
      }
      return (float)((double)(int32_t)hask_riff_u32(p) * (1.0 / 2147483648.0));
  }
}

int hask_wav_read(const char* path, float** out_frames, int64_t* out_count, double* out_rate) {
  if (out_frames) *out_frames = nullptr;
  if (out_count) *out_count = 0;
  if (out_rate) *out_rate = 0;
  if (!path || !out_frames || !out_count || !out_rate) return -1;
  // A pipe or device named like a take never blocks the caller: only a regular file is read.
  struct stat st;
  const int fd = hask_open_regular(path, &st);
  if (fd < 0) return -1;
  WavLayout w;
  bool ok = read_layout(fd, &w) && supported(w);
  // A data chunk that runs past the end of the file is a short read: refuse before allocating.
  if (ok && w.data_offset + w.data_size > (int64_t)st.st_size) ok = false;
  const int64_t sample_bytes = w.bits / 8;
  const int64_t frame_bytes = sample_bytes * w.channels;
  const int64_t count = ok ? w.data_size / frame_bytes : 0;
  unsigned char* data = nullptr;
  float* frames = nullptr;
  if (ok) {
    data = (unsigned char*)std::malloc((size_t)(count * frame_bytes) + 1);  // + 1: never malloc(0)
    frames = (float*)std::malloc((size_t)count * 2 * sizeof(float) + sizeof(float));
    ok = data && frames && hask_riff_pread(fd, data, (size_t)(count * frame_bytes), (uint64_t)w.data_offset);
  }
  ::close(fd);
  if (!ok) {
    std::free(data);
    std::free(frames);
    return -1;
  }
  for (int64_t i = 0; i < count; i++) {
    const unsigned char* p = data + i * frame_bytes;
    frames[2 * i] = sample_at(p, w);
    frames[2 * i + 1] = w.channels > 1 ? sample_at(p + sample_bytes, w) : frames[2 * i];
  }
  std::free(data);
  *out_frames = frames;
  *out_count = count;
  *out_rate = (double)w.rate;
  return 0;
}
