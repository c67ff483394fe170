// corva_audio_split: a WAV file cut in two at a zero crossing, without decoding. The file is read
// whole; the second part is created under a free name (never replacing a file), the first written
// to "<path>.split" and renamed over the source. Any thread; owns nothing between calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_file_io.h"
#include "corva_text.h"

namespace {

// Caps what is read into memory; the source is held whole, so this bounds the buffer as well.
constexpr int64_t kMaxFile = 2147483647;
// Just under the 32-bit maximum of 4294967295, so both the RIFF size and the data size of a part
// fit their fields.
constexpr uint64_t kMaxPart = 4294967280ull;

uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Integer samples are divided by 2^(bits-1), the same factor smp_set multiplies by, so a sample
// faded with gain 1 comes back unchanged. memcpy is used because a sample may sit at an unaligned
// address.
double smp_get(const uint8_t* p, int bits, bool is_float) {
  if (is_float) {
    if (bits == 32) {
      float f;
      memcpy(&f, p, 4);
      return f;
    }
    double d;
    memcpy(&d, p, 8);
    return d;
  }
  switch (bits) {
    // 8-bit WAV samples are unsigned with silence at 128; the wider integer kinds are signed.
    case 8: return ((int)p[0] - 128) / 128.0;
    case 16: return (int16_t)le16(p) / 32768.0;
    case 24: {
      int32_t v = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16);
      // Sign extension by hand: bytes FF FF FF read as 16777215, and subtracting 16777216 gives
      // -1.
      if (v & 0x800000) v -= 0x1000000;
      return v / 8388608.0;
    }
    default: return (int32_t)le32(p) / 2147483648.0;
  }
}

// Inverse of smp_get. Float samples are stored without clamping, so levels beyond 1 survive;
// integer ones are limited to the range of their width.
void smp_set(uint8_t* p, int bits, bool is_float, double v) {
  if (is_float) {
    if (bits == 32) {
      const float f = (float)v;
      memcpy(p, &f, 4);
    } else {
      memcpy(p, &v, 8);
    }
    return;
  }
  if (v > 1) v = 1;
  if (v < -1) v = -1;
  const double scaled = std::round(v * std::ldexp(1.0, bits - 1));  // halves away from zero
  const double lo = -std::ldexp(1.0, bits - 1), hi = std::ldexp(1.0, bits - 1) - 1;
  // The positive end needs this clamp: at 16 bits a value of 1 scales to 32768, one more than an
  // int16 holds, and is stored as 32767.
  const int64_t q = (int64_t)(scaled < lo ? lo : scaled > hi ? hi : scaled);
  switch (bits) {
    case 8: p[0] = (uint8_t)(q + 128); break;
    case 16: p[0] = (uint8_t)q, p[1] = (uint8_t)(q >> 8); break;
    case 24: p[0] = (uint8_t)q, p[1] = (uint8_t)(q >> 8), p[2] = (uint8_t)(q >> 16); break;
    default: put32(p, (uint32_t)(int32_t)q); break;
  }
}

double frame_sum(const uint8_t* data, int64_t k, int frame_bytes, int channels, int bits, bool is_float) {
  double s = 0;
  for (int c = 0; c < channels; c++) s += smp_get(data + k * frame_bytes + c * (bits / 8), bits, is_float);
  return s;
}

bool exists(const std::string& p) {
  // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

// The second part's path; false when no free name was found.
bool split_name(const char* path, std::string* out, double cut_seconds) {
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  // A dot before the last slash belongs to a directory, so "a.b/take" has no extension.
  const bool has_ext = dot && (!slash || dot > slash);
  std::string base(path, has_ext ? (size_t)(dot - path) : strlen(path));
  // A long base is cut to 599 bytes, never inside a character.
  if (base.size() > 599) base.resize(corva_text_fit(base.data(), base.size(), 599));
  const std::string ext = has_ext ? dot : "";
  std::string name;
  const size_t n = base.size();
  bool timed = n >= 6;
  for (size_t i = n >= 6 ? n - 6 : 0; timed && i < n; i++) timed = base[i] >= '0' && base[i] <= '9';
  // A seventh digit in front means a longer number, not a time of day.
  if (timed && n > 6 && base[n - 7] >= '0' && base[n - 7] <= '9') timed = false;
  if (timed) {
    const long hh = std::stol(base.substr(n - 6, 2)), mm = std::stol(base.substr(n - 4, 2)),
               ss = std::stol(base.substr(n - 2, 2));
    timed = hh <= 23 && mm <= 59 && ss <= 59;
    if (timed) {
      // Whole seconds of the cut are added and wrap at midnight: "235950" cut at 15.7 s is 86390 +
      // 15 = 86405, which leaves 5 and gives "000005".
      const long t = (hh * 3600 + mm * 60 + ss + (long)cut_seconds) % 86400;
      char digits[16];
      snprintf(digits, sizeof digits, "%02ld%02ld%02ld", t / 3600, t / 60 % 60, t % 60);
      name = base.substr(0, n - 6) + digits;
    }
  }
  if (!timed) name = base + "-2";
  *out = name + ext;
  // Suffixes go onto the name already chosen, not onto the base: for "a.wav" the tries are
  // "a-2.wav", "a-2-2.wav", "a-2-3.wav" and so on.
  for (int k = 2; exists(*out); k++) {
    if (k > 99) return false;  // never replace the last candidate
    *out = name + "-" + std::to_string(k) + ext;
  }
  return true;
}

// Writes header (patched), data and the pad byte to a file created by flags; false (and nothing
// left behind) on any failure.
bool write_part(const std::string& path, int flags, const std::vector<uint8_t>& header, const uint8_t* data,
                uint64_t len) {
  const uint64_t pad = len & 1;
  if ((uint64_t)header.size() + len + pad > kMaxPart) return false;
  std::vector<uint8_t> h(header);
  // The RIFF size leaves out its own first 8 bytes, which cancels the 8 of the data chunk header
  // added below. A 36-byte header with 3 data bytes and a pad gives 40 for a 48-byte file.
  put32(h.data() + 4, (uint32_t)(header.size() + len + pad));
  const uint8_t data_hdr[8] = {'d', 'a', 't', 'a', (uint8_t)len, (uint8_t)(len >> 8), (uint8_t)(len >> 16),
                               (uint8_t)(len >> 24)};
  h.insert(h.end(), data_hdr, data_hdr + 8);
  const int fd = open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Returns without unlinking: when O_EXCL refuses the name, the file there belongs to someone
  // else.
  if (fd < 0) return false;
  auto put = [fd](const uint8_t* p, uint64_t n) { return corva_write_all(fd, p, (size_t)n); };
  const uint8_t zero = 0;
  bool ok = put(h.data(), h.size()) && put(data, len) && (!pad || put(&zero, 1));
  // The call stands before "&& ok" here and in the next line so that it runs even after a failed
  // write; otherwise the descriptor would leak. Syncing here also puts the data on disk before the
  // caller renames.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace

int64_t corva_audio_zero_cross(const uint8_t* data, int64_t frames, int frame_bytes, int channels, int bits,
                               bool is_float, int64_t center, int64_t radius) {
  for (int64_t d = 0; d <= radius; d++) {
    for (int side = 0; side < (d == 0 ? 1 : 2); side++) {
      const int64_t k = side == 0 ? center + d : center - d;
      // A cut needs a frame on both sides, so 0 and `frames` are never picked by the search.
      if (k <= 0 || k >= frames) continue;
      if (channels <= 0 || !data) return k;
      const double a = frame_sum(data, k - 1, frame_bytes, channels, bits, is_float);
      const double b = frame_sum(data, k, frame_bytes, channels, bits, is_float);
      if (a == 0 || b == 0 || (a < 0) != (b < 0)) return k;
    }
  }
  return center;
}

// Works on the copy in memory: finds the fmt and data chunks, moves the cut, fades both sides in
// place, then writes the two parts. The source on disk is not touched until the final rename.
int32_t corva_audio_split_wav(const char* path, char* new_path, int new_path_size, double* cut_seconds_out,
                              double at_seconds) {
  if (!path || !path[0] || !new_path || new_path_size < 8) return -1;
  new_path[0] = 0;
  std::string file;
  if (!corva_read_file(path, kMaxFile, &file) || file.size() < 44) return -1;
  const uint8_t* b = (const uint8_t*)file.data();
  const uint64_t size = file.size();
  if (memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WAVE", 4) != 0) return -2;

  int format = 0, channels = 0, bits = 0, align = 0;
  uint32_t rate = 0;
  bool have_fmt = false;
  uint64_t data_at = 0, data_len = 0;
  bool have_data = false;
  for (uint64_t at = 12; at + 24 <= size;) {
    const uint32_t len = le32(b + at + 4);
    if (memcmp(b + at, "fmt ", 4) == 0 && len > 15 && at + 24 <= size) {
      const uint8_t* f = b + at + 8;
      format = le16(f);
      channels = le16(f + 2);
      rate = le32(f + 4);
      align = le16(f + 12);
      bits = le16(f + 14);
      // 0xFFFE is the extensible format; the real format code is the first two bytes of the
      // subformat GUID, 24 bytes into the chunk.
      if (format == 0xFFFE && len >= 40 && at + 8 + 26 <= size) format = le16(f + 24);
      have_fmt = true;
    } else if (memcmp(b + at, "data", 4) == 0) {
      data_at = at;
      const uint64_t rest = size - (at + 8);
      // A length of 0 or all ones, or one running past the end, is taken to mean the rest of the
      // file.
      data_len = (len == 0 || len == 0xFFFFFFFFu || len > rest) ? rest : len;
      have_data = true;
      // The search ends at the data chunk, so a fmt chunk has to come before it.
      break;
    }
    // Chunks are padded to an even length, and the pad byte is not counted in len.
    at += 8 + (uint64_t)len + (len & 1);
  }
  const bool is_float = format == 3;
  const bool supported = have_fmt && have_data && channels > 0 && rate > 0 &&
                         ((format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                          (format == 3 && (bits == 32 || bits == 64))) &&
                         align == channels * bits / 8;
  if (!supported) return -2;

  // Rounds down, so a trailing partial frame goes to neither part: 1003 bytes of 4-byte frames
  // make 250 frames.
  const int64_t frames = (int64_t)(data_len / (uint64_t)align);
  int64_t c = std::llround(at_seconds * rate);
  // 10 ms, and never less than a frame: at a rate below 100 Hz a cut at either end would leave one
  // part empty.
  const int64_t edge = rate / 100 > 0 ? rate / 100 : 1;
  if (!(c >= edge && c <= frames - edge)) return -3;
  uint8_t* data = (uint8_t*)file.data() + data_at + 8;
  // The radius is at most half of `edge`, so the moved cut still leaves frames on both sides. At
  // 44100 Hz it is 220 frames against an edge of 441.
  c = corva_audio_zero_cross(data, frames, align, channels, bits, is_float, c, rate / 200);
  int64_t w = rate / 1000 > 8 ? rate / 1000 : 8;
  // Keeps both fades inside the data. Since c lies between 1 and frames - 1, w stays at least 1
  // and the division below is defined.
  if (w > c) w = c;
  if (w > frames - c) w = frames - c;
  const double pi = 3.14159265358979323846;
  for (int64_t k = 0; k < w; k++) {
    // Raised cosine falling to exactly 0 at k = w - 1, the last frame of the first part. The
    // second part gets 1 - g and reaches full level at that same k. With w = 8, k = 3 gives 0.5 on
    // both sides.
    const double g = 0.5 + 0.5 * std::cos((double)(k + 1) * pi / (double)w);
    for (int ch = 0; ch < channels; ch++) {
      uint8_t* out = data + (c - w + k) * align + ch * (bits / 8);
      smp_set(out, bits, is_float, smp_get(out, bits, is_float) * g);
      uint8_t* in = data + (c + k) * align + ch * (bits / 8);
      smp_set(in, bits, is_float, smp_get(in, bits, is_float) * (1 - g));
    }
  }
  const double cut = (double)c / rate;
  std::string second;
  // Checked before anything is written; ">=" leaves room for the terminating zero.
  if (!split_name(path, &second, cut) || (int)second.size() >= new_path_size) return -1;
  // Everything before the data chunk is copied into both parts; write_part patches the RIFF size
  // and adds a new data header.
  const std::vector<uint8_t> header((const uint8_t*)file.data(), (const uint8_t*)file.data() + data_at);
  const std::string temp = std::string(path) + ".split";
  // O_EXCL makes creation fail if the name was taken after split_name looked.
  if (!write_part(second, O_CREAT | O_EXCL, header, data + c * align, (uint64_t)(frames - c) * (uint64_t)align))
    return -1;
  // The rename comes last, so until it succeeds the source is intact and a failure only has to
  // remove the two new files.
  if (!write_part(temp, O_CREAT | O_TRUNC, header, data, (uint64_t)c * (uint64_t)align) ||
      rename(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    unlink(second.c_str());
    return -1;
  }
  memcpy(new_path, second.c_str(), second.size() + 1);
  if (cut_seconds_out) *cut_seconds_out = cut;
  return 0;
}
