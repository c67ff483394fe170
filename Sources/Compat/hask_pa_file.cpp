// hask_pa_file: the File host API, behind its table kFileHost: an input that is the WAV file
// named by PENNFOLD_AUDIO_FILE, read in blocks as the I/O thread paces it, and a discard output.
// The scan (main thread) probes the file and keeps why it is unusable; an open input owns its
// descriptor, reads on its stream's I/O thread and watches that the path still names the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_file_io.h"
#include "corva_text.h"
#include "hask_compat.h"
#include "hask_pa_internal.h"
#include "hask_riff.h"

namespace hask_pa {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagAlaw = 6;
constexpr uint16_t kTagMulaw = 7;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr unsigned kMinRate = 1000;
constexpr unsigned kMaxRate = 1000000;
constexpr int kMaxChunks = 1000;  // a header walk ends here on a crafted file
constexpr const char* kFileEnv = "PENNFOLD_AUDIO_FILE";
constexpr const char* kFileKey = "file";
constexpr const char* kDiscardKey = "discard";
constexpr const char* kDiscardName = "Discard";
constexpr const char* kOutEnv = "PENNFOLD_AUDIO_OUT";  // a file the discard output also writes
constexpr double kDiscardRate = 48000;  // the discard output's rate when there is no file
// The sub-format GUID of an extensible header after its first two bytes (the plain format tag):
// only this family names PCM and float.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The input reads the file ahead in pieces of about this many bytes: one read every few hundred
// milliseconds instead of one a block, on the I/O thread that also keeps the pace.
constexpr size_t kReadAheadBytes = 64 * 1024;

// An open File input: what the endpoint's dev points to (the discard output has none).
struct FileEnd {
  int fd = -1;
  WavInfo wav;
  uint64_t pos = 0;  // next frame to read
  dev_t st_dev = 0;
  ino_t st_ino = 0;
  char path[kPathBytes] = {};
  bool output = false;  // the discard output's copy file, not an input
  // Frames read ahead: `ahead_frames` whole frames of the file from frame `ahead_from` on, in a
  // buffer of `ahead_cap` frames made when the input opens (none for frames too wide for it).
  uint8_t* ahead = nullptr;
  uint64_t ahead_cap = 0;
  uint64_t ahead_from = 0;
  uint64_t ahead_frames = 0;
};

// Why the last probe found no usable file ("<path>: <reason>"), and whether it was handed out.
char g_problem[kPathBytes + 128];
bool g_problem_told = false;

// The last path element, cut to fit.
void base_name(const char* path, char* out, int size) {
  const char* slash = strrchr(path, '/');
  corva_text_cut(out, (size_t)size, slash ? slash + 1 : path);
}

// Opens the path for reading when it is a regular file (the shared opener: a FIFO or a device node
// named by the variable can't hold the caller in open()); otherwise says why in words.
int open_regular(const char* path, struct stat* st, const char** why) {
  st->st_mode = 0;
  const int fd = hask_open_regular(path, st);
  if (fd >= 0) return fd;
  if (errno != EINVAL || st->st_mode == 0)
    *why = (errno == ENOENT || errno == ENOTDIR) ? "no such file" : errno == EACCES ? "not readable" : strerror(errno);
  else
    *why = S_ISDIR(st->st_mode)    ? "a folder, not a file"
           : S_ISFIFO(st->st_mode) ? "a FIFO, not a regular file"
           : (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode)) ? "a device, not a regular file"
                                                             : "not a regular file";
  return -1;
}

// Keeps the reason (or none); a reason that differs from the kept one is news again.
void keep_problem(const char* path, const char* why) {
  char text[sizeof g_problem] = "";
  if (path && why) {
    const int n = snprintf(text, sizeof text, "%s: %s", path, why);
    if (n < 0 || (size_t)n >= sizeof text) text[0] = '\0';  // a path this long is never a file
  }
  if (strcmp(text, g_problem) == 0) return;
  memcpy(g_problem, text, sizeof text);
  g_problem_told = false;
}

// The sample format a header's tag and width stand for, or kFmtNone with the reason.
SampleFormat format_of(uint16_t tag, uint16_t bits, const char** why) {
  if (tag == kTagPcm) {
    if (bits == 8) return kFmtU8;
    if (bits == 16) return kFmtS16;
    if (bits == 24) return kFmtS24Packed;
    if (bits == 32) return kFmtS32;
    *why = "unsupported format: integer samples of a width other than 8, 16, 24 or 32 bits";
    return kFmtNone;
  }
  if (tag == kTagFloat) {
    if (bits == 32) return kFmtF32;
    *why = bits == 64 ? "unsupported format: 64-bit float" : "unsupported format: float samples that are not 32-bit";
    return kFmtNone;
  }
  *why = tag == kTagAlaw    ? "unsupported format: A-law"
         : tag == kTagMulaw ? "unsupported format: mu-law"
                            : "unsupported format: compressed or unknown encoding";
  return kFmtNone;
}

}  // namespace

bool wav_probe(int fd, WavInfo* out, const char** why) {
  const char* unused = nullptr;
  if (!why) why = &unused;
  *why = "damaged header";
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const uint64_t size = (uint64_t)st.st_size;
  if (size == 0) {
    *why = "empty file";
    return false;
  }
  HaskRiffWalk walk;
  if (!hask_riff_begin(&walk, fd, kMaxChunks)) {
    *why = "not a WAV file";
    return false;
  }

  bool have_fmt = false, have_data = false;
  uint16_t tag = 0, channels = 0, align = 0, bits = 0;
  uint32_t rate = 0;
  uint64_t data_off = 0, data_bytes = 0;
  HaskRiffChunk c;
  while (!(have_fmt && have_data) && hask_riff_next(&walk, &c)) {
    if (hask_riff_is(&c, "fmt ")) {
      if (c.present < 16) {  // declared shorter than its fields, or cut by the end of the file
        *why = "damaged format chunk";
        return false;
      }
      uint8_t f[40] = {};
      const uint32_t take = c.size < 40 ? c.size : 40;
      if (!hask_riff_read(&walk, &c, 0, f, take)) return false;
      tag = hask_riff_u16(f);
      channels = hask_riff_u16(f + 2);
      rate = hask_riff_u32(f + 4);
      align = hask_riff_u16(f + 12);
      bits = hask_riff_u16(f + 14);
      if (tag == kTagExtensible) {
        if (take < 40) {
          *why = "damaged format chunk";
          return false;
        }
        tag = hask_riff_u16(f + 24);  // the sub-format GUID starts with the plain format tag
        if (memcmp(f + 26, kGuidTail, sizeof kGuidTail) != 0) {
          *why = "unsupported format: an extensible sub-format that is neither PCM nor float";
          return false;
        }
      }
      have_fmt = true;
    } else if (hask_riff_is(&c, "data")) {
      data_off = c.body;
      data_bytes = c.size;
      // A header written before the length was known (0 or all ones) or a cut file: the data
      // runs to the end of the file.
      if (c.size == 0 || c.size == 0xFFFFFFFFu || c.present < c.size) data_bytes = size - data_off;
      have_data = true;
      if (!have_fmt && c.size == 0xFFFFFFFFu) break;  // nothing after it can be found
    }
  }
  if (!have_fmt) {
    *why = "no format chunk";
    return false;
  }
  if (!have_data) {
    *why = "no data chunk";
    return false;
  }

  const SampleFormat fmt = format_of(tag, bits, why);
  if (fmt == kFmtNone) return false;
  if (channels < 1) {
    *why = "no channels";
    return false;
  }
  if (channels > kMaxFileChannels) {
    *why = "more than 256 channels";
    return false;
  }
  if (rate < kMinRate || rate > kMaxRate) {
    *why = "sample rate out of range (1,000 to 1,000,000 Hz)";
    return false;
  }
  if (align != channels * sample_bytes(fmt)) {
    *why = "block size does not match its channels and sample width";
    return false;
  }

  out->format = fmt;
  out->channels = channels;
  out->rate = rate;
  out->data_offset = data_off;
  out->frames = data_bytes / align;
  *why = nullptr;
  return true;
}

namespace {

// The File input as the table shows it, or false when the variable names no readable WAV; then
// the reason is kept for hask_pa_file_problem (an unset or empty variable is no problem).
bool file_probe(char* name, int name_size, WavInfo* info) {
  const char* path = getenv(kFileEnv);
  if (!path || !*path) {
    keep_problem(nullptr, nullptr);
    return false;
  }
  struct stat st;
  const char* why = nullptr;
  const int fd = open_regular(path, &st, &why);
  const bool ok = fd >= 0 && wav_probe(fd, info, &why);
  if (fd >= 0) close(fd);
  keep_problem(ok ? nullptr : path, why);
  if (ok) base_name(path, name, name_size);
  return ok;
}

DevEntry* add_entry(DevEntry* table, int* count, const char* name, const char* key) {
  DevEntry* e = &table[(*count)++];
  memset(e, 0, sizeof *e);
  corva_text_cut(e->name, sizeof e->name, name);
  corva_text_cut(e->key, sizeof e->key, key);
  e->paced = true;
  return e;
}

// The input (when the file is usable) and the discard output, at the file's rate when there is
// one so that a stream joining them needs no conversion.
void file_scan(DevEntry* table, int* count, int capacity, PaHostApiIndex api, PaHostApiInfo* info) {
  WavInfo wav;
  char name[kNameBytes];
  double rate = kDiscardRate;
  if (*count < capacity && !failed_key(kFileKey) && file_probe(name, sizeof name, &wav)) {
    info->defaultInputDevice = *count;
    DevEntry* e = add_entry(table, count, name, kFileKey);
    fill_info(e, api, wav.channels < kMaxChannels ? wav.channels : kMaxChannels, 0, wav.rate);
    rate = wav.rate;
  }
  if (*count < capacity && !failed_key(kDiscardKey)) {
    info->defaultOutputDevice = *count;
    fill_info(add_entry(table, count, kDiscardName, kDiscardKey), api, 0, 2, rate);
  }
}

void file_forget() {
  g_problem[0] = '\0';
  g_problem_told = false;
}

// The discard output takes any rate and drops what it is given. When PENNFOLD_AUDIO_OUT names a
// regular file (or a new one), what it is given is written there too, as raw interleaved stereo
// 32-bit floats at the stream's rate, so a run without sound devices can be listened to.
PaError open_discard(Endpoint* ep, double rate) {
  ep->format = kFmtF32;
  ep->dev_channels = 2;
  ep->rate = rate;
  corva_text_cut(ep->key, sizeof ep->key, kDiscardKey);
  const char* path = getenv(kOutEnv);
  if (path && *path) {
    // Non-blocking, so a FIFO named there can't hold the opener; only a regular file is used.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    struct stat st;
    FileEnd* f = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? new (std::nothrow) FileEnd() : nullptr;
    if (f) {
      f->fd = fd;
      f->output = true;
      corva_text_cut(f->path, sizeof f->path, path);
      ep->dev = f;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  return paNoError;
}

PaError file_open(Endpoint* ep, const char* key, bool capture, int want_channels, double rate, bool,
                  unsigned) {
  if (!capture) return strcmp(key, kDiscardKey) == 0 ? open_discard(ep, rate) : paInvalidDevice;
  if (strcmp(key, kFileKey) != 0) return paInvalidDevice;
  const char* path = getenv(kFileEnv);
  if (!path || !*path) return paDeviceUnavailable;
  struct stat st;
  const char* why = nullptr;
  const int fd = open_regular(path, &st, &why);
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
  FileEnd* f = new (std::nothrow) FileEnd();
  if (!f) {
    close(fd);
    return paInsufficientMemory;
  }
  f->fd = fd;
  f->wav = w;
  f->st_dev = st.st_dev;
  f->st_ino = st.st_ino;
  const size_t frame_bytes = (size_t)w.channels * (size_t)sample_bytes(w.format);
  f->ahead_cap = frame_bytes > 0 ? kReadAheadBytes / frame_bytes : 0;
  f->ahead = f->ahead_cap > 0 ? new (std::nothrow) uint8_t[f->ahead_cap * frame_bytes] : nullptr;
  if (!f->ahead) f->ahead_cap = 0;  // every block is read as it is due
  corva_text_cut(f->path, sizeof f->path, path);
  ep->dev = f;
  ep->format = w.format;
  ep->dev_channels = w.channels;
  ep->rate = w.rate;
  corva_text_cut(ep->key, sizeof ep->key, kFileKey);
  return paNoError;
}

void file_close(Endpoint* ep) {
  FileEnd* f = (FileEnd*)ep->dev;
  if (!f) return;
  if (f->fd >= 0) close(f->fd);
  delete[] f->ahead;
  delete f;
  ep->dev = nullptr;
}

// Nothing to prepare, start or stop: the I/O thread's clock is the file's.
bool file_prepare(Endpoint*, unsigned, bool) { return true; }
bool file_start(Endpoint*) { return true; }
void file_stop(Endpoint*) {}

// Paced devices are never waited on.
int file_poll_fds(const Endpoint*, struct pollfd*, int) { return 0; }
unsigned short file_revents(Endpoint*, struct pollfd*, int) { return 0; }

// True when the frames [f->pos, f->pos + n) are in the read-ahead buffer, reading the next piece
// of the file into it when they are not. A piece the file can't give whole (it is shorter than
// its header says, or a read fails) leaves the buffer empty.
bool have_ahead(FileEnd* f, unsigned n, int align) {
  const auto held = [f, n] { return f->pos >= f->ahead_from && f->pos + n <= f->ahead_from + f->ahead_frames; };
  if (held()) return true;
  const uint64_t left = f->wav.frames - f->pos;
  const uint64_t want = left < f->ahead_cap ? left : f->ahead_cap;
  const bool whole =
      hask_riff_pread(f->fd, f->ahead, (size_t)want * (size_t)align, f->wav.data_offset + f->pos * (uint64_t)align);
  f->ahead_from = f->pos;
  f->ahead_frames = whole ? want : 0;
  return held();
}

long file_read(Endpoint* ep, void* dst, unsigned frames) {
  FileEnd* f = (FileEnd*)ep->dev;
  uint8_t* out = (uint8_t*)dst;
  const int align = f->wav.channels * sample_bytes(f->wav.format);
  const uint64_t left = f->pos < f->wav.frames ? f->wav.frames - f->pos : 0;
  const unsigned n = left < (uint64_t)frames ? (unsigned)left : frames;
  bool ok = true;
  if (n > 0 && n <= f->ahead_cap && have_ahead(f, n, align)) {
    memcpy(out, f->ahead + (size_t)(f->pos - f->ahead_from) * (size_t)align, (size_t)n * (size_t)align);
  } else if (n > 0) {
    // Straight from the file: a block wider than the buffer, or where reading ahead failed (the
    // block then fails or not on its own, as it would without the buffer).
    ok = hask_riff_pread(f->fd, out, (size_t)n * (size_t)align, f->wav.data_offset + f->pos * (uint64_t)align);
    if (!ok) memset(out, 0, (size_t)n * (size_t)align);
  }
  // After the end of the data: silence.
  if (n < frames) memset(out + (size_t)n * (size_t)align, 0, (size_t)(frames - n) * (size_t)align);
  f->pos += frames;
  return ok ? (long)frames : -EIO;
}

long file_write(Endpoint* ep, const void* src, unsigned frames) {
  const FileEnd* f = (const FileEnd*)ep->dev;
  if (f && f->fd >= 0) {
    // Whole blocks or nothing more: a short write is finished (a frame cut in two would shift every
    // later sample of the copy); a failed write loses that copy only, and the stream goes on as the
    // discard it is.
    corva_write_all(f->fd, src, sizeof(float) * 2 * (size_t)frames);
  }
  return (long)frames;
}
long file_avail(Endpoint*) { return kMaxBlockFrames; }
bool file_recover(Endpoint*, long) { return true; }

// False once the input's path is gone or names another file; the discard output stays.
bool file_gone(const Endpoint* ep) {
  const FileEnd* f = (const FileEnd*)ep->dev;
  if (!f || f->output) return false;
  struct stat st;
  if (stat(f->path, &st) != 0) return true;
  return st.st_dev != f->st_dev || st.st_ino != f->st_ino;
}

}  // namespace

const HostOps kFileHost = {
    .name = "File",
    .slug = "file",
    .type = paInDevelopment,
    .scan = file_scan,
    .open = file_open,
    .close = file_close,
    .link = nullptr,
    .forget = file_forget,
    .prepare = file_prepare,
    .start = file_start,
    .stop = file_stop,
    .poll_fds = file_poll_fds,
    .revents = file_revents,
    .read = file_read,
    .write = file_write,
    .avail = file_avail,
    .recover = file_recover,
    .gone = file_gone,
};

}  // namespace hask_pa

int hask_pa_file_problem(char* buf, size_t size, int* fresh) {
  if (fresh) *fresh = 0;
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  const size_t n = strlen(hask_pa::g_problem);
  if (n == 0 || n >= size) return 0;
  memcpy(buf, hask_pa::g_problem, n + 1);
  if (fresh) *fresh = hask_pa::g_problem_told ? 0 : 1;
  hask_pa::g_problem_told = true;
  return (int)n;
}
