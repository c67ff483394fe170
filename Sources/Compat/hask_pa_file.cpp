// hask_pa_file: the File host API's input, a WAV file named by PENNFOLD_AUDIO_FILE, read in
// blocks as the I/O thread paces it. The scan (main thread) probes the file; an open stream
// owns its descriptor, reads on its I/O thread and watches that the path still names the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hask_pa_internal.h"

namespace hask_pa {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr unsigned kMinRate = 1000;
constexpr unsigned kMaxRate = 1000000;
constexpr int kMaxChunks = 1000;  // a header walk ends here on a crafted file

inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

bool read_at(int fd, void* buf, size_t n, uint64_t off) {
  uint8_t* p = (uint8_t*)buf;
  while (n > 0) {
    ssize_t r = pread(fd, p, n, (off_t)off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
    off += (uint64_t)r;
  }
  return true;
}

// The last path element, cut to fit.
void base_name(const char* path, char* out, int size) {
  const char* slash = strrchr(path, '/');
  copy_text(out, (size_t)size, slash ? slash + 1 : path);
}

int open_named_file(struct stat* st) {
  const char* path = getenv(kFileEnv);
  if (!path || !*path) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool wav_probe(int fd, WavInfo* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const uint64_t size = (uint64_t)st.st_size;
  uint8_t riff[12];
  if (size < 12 || !read_at(fd, riff, 12, 0)) return false;
  if (memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) return false;

  bool have_fmt = false, have_data = false;
  uint16_t tag = 0, channels = 0, align = 0, bits = 0;
  uint32_t rate = 0;
  uint64_t data_off = 0, data_bytes = 0;
  uint64_t pos = 12;
  for (int i = 0; i < kMaxChunks && pos + 8 <= size && !(have_fmt && have_data); i++) {
    uint8_t h[8];
    if (!read_at(fd, h, 8, pos)) return false;
    const uint32_t len = le32(h + 4);
    if (memcmp(h, "fmt ", 4) == 0) {
      if (len < 16 || pos + 8 + 16 > size) return false;
      uint8_t f[40] = {};
      const uint32_t take = len < 40 ? len : 40;
      if (!read_at(fd, f, take, pos + 8)) return false;
      tag = le16(f);
      channels = le16(f + 2);
      rate = le32(f + 4);
      align = le16(f + 12);
      bits = le16(f + 14);
      if (tag == kTagExtensible) {
        if (take < 40) return false;
        tag = le16(f + 24);  // the sub-format GUID starts with the plain format tag
      }
      have_fmt = true;
    } else if (memcmp(h, "data", 4) == 0) {
      data_off = pos + 8;
      data_bytes = len;
      // A header written before the length was known (0 or all ones) or a cut file: the data
      // runs to the end of the file.
      if (len == 0 || len == 0xFFFFFFFFu || data_off + data_bytes > size) data_bytes = size - data_off;
      have_data = true;
      if (!have_fmt && len == 0xFFFFFFFFu) return false;  // nothing after it can be found
    }
    pos += 8 + (uint64_t)len + (len & 1);
  }
  if (!have_fmt || !have_data) return false;

  SampleFormat fmt = kFmtNone;
  if (tag == kTagPcm && bits == 16) fmt = kFmtS16;
  if (tag == kTagPcm && bits == 24) fmt = kFmtS24Packed;
  if (tag == kTagPcm && bits == 32) fmt = kFmtS32;
  if (tag == kTagFloat && bits == 32) fmt = kFmtF32;
  if (fmt == kFmtNone) return false;
  if (channels < 1 || channels > kMaxFileChannels) return false;
  if (rate < kMinRate || rate > kMaxRate) return false;
  if (align != channels * sample_bytes(fmt)) return false;

  out->format = fmt;
  out->channels = channels;
  out->rate = rate;
  out->data_offset = data_off;
  out->frames = data_bytes / align;
  return true;
}

bool file_probe(char* name, int name_size, WavInfo* info) {
  struct stat st;
  int fd = open_named_file(&st);
  if (fd < 0) return false;
  bool ok = wav_probe(fd, info);
  close(fd);
  if (ok) base_name(getenv(kFileEnv), name, name_size);
  return ok;
}

PaError file_open(Endpoint* ep, int want_channels, double rate) {
  if (failed_key(kFileKey)) return paDeviceUnavailable;
  struct stat st;
  int fd = open_named_file(&st);
  if (fd < 0) return paDeviceUnavailable;
  WavInfo w;
  if (!wav_probe(fd, &w)) {
    close(fd);
    return paDeviceUnavailable;
  }
  if (rate != (double)w.rate) {
    close(fd);
    return paInvalidSampleRate;
  }
  if (want_channels > w.channels) {
    close(fd);
    return paInvalidChannelCount;
  }
  const size_t bytes = (size_t)kMaxBlockFrames * (size_t)w.channels * (size_t)sample_bytes(w.format);
  ep->scratch = (uint8_t*)calloc(1, bytes);
  if (!ep->scratch) {
    close(fd);
    return paInsufficientMemory;
  }
  ep->kind = kEndFile;
  ep->fd = fd;
  ep->wav = w;
  ep->format = w.format;
  ep->dev_channels = w.channels;
  ep->rate = w.rate;
  ep->pos = 0;
  ep->st_dev = st.st_dev;
  ep->st_ino = st.st_ino;
  snprintf(ep->path, sizeof ep->path, "%s", getenv(kFileEnv));
  snprintf(ep->key, sizeof ep->key, "%s", kFileKey);
  return paNoError;
}

void file_close(Endpoint* ep) {
  if (ep->fd >= 0) close(ep->fd);
  ep->fd = -1;
  free(ep->scratch);
  ep->scratch = nullptr;
}

bool file_read(Endpoint* ep, int frames) {
  const int align = ep->wav.channels * sample_bytes(ep->wav.format);
  const uint64_t left = ep->pos < ep->wav.frames ? ep->wav.frames - ep->pos : 0;
  const int n = left < (uint64_t)frames ? (int)left : frames;
  bool ok = true;
  if (n > 0) {
    ok = read_at(ep->fd, ep->scratch, (size_t)n * (size_t)align,
                 ep->wav.data_offset + ep->pos * (uint64_t)align);
    if (!ok) memset(ep->scratch, 0, (size_t)n * (size_t)align);
  }
  // After the end of the data: silence.
  if (n < frames) memset(ep->scratch + (size_t)n * (size_t)align, 0, (size_t)(frames - n) * (size_t)align);
  ep->pos += (uint64_t)frames;
  return ok;
}

bool file_still_there(const Endpoint* ep) {
  struct stat st;
  if (stat(ep->path, &st) != 0) return false;
  return st.st_dev == ep->st_dev && st.st_ino == ep->st_ino;
}

}  // namespace hask_pa
