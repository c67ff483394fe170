// hask_pa_convert: sample conversion between a device's native layout and the 32-bit float
// blocks the stream callback sees. Called on the I/O threads; pure functions, owns nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hask_pa_internal.h"

namespace hask_pa {

namespace {

// Each scale is two to the power of the width less one, so dividing by it maps the most negative
// integer to exactly -1. The division is done in double, which holds a 32-bit sample exactly; only
// the final cast to float rounds.
constexpr double kScale8 = 128.0;
constexpr double kScale16 = 32768.0;
constexpr double kScale24 = 8388608.0;
constexpr double kScale32 = 2147483648.0;

inline int32_t read24(const uint8_t* p) {
  int32_t v = (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16));
  // For example, bytes FF FF FF give 0xFFFFFF, the XOR makes 0x7FFFFF, and the subtraction leaves
  // -1.
  return (v ^ 0x800000) - 0x800000;  // sign-extend 24 bits
}

// Samples are copied out with memcpy because p may be unaligned, as in packed layouts. Float input
// keeps values beyond full scale; only NaN and infinities become silence.
inline float read_sample(SampleFormat f, const uint8_t* p) {
  switch (f) {
    case kFmtF32: {
      float v;
      memcpy(&v, p, 4);
      return std::isfinite(v) ? v : 0.0f;
    }
    case kFmtS32: {
      int32_t v;
      memcpy(&v, p, 4);
      return (float)(v / kScale32);
    }
    case kFmtS24In32: {
      int32_t v;
      memcpy(&v, p, 4);
      // The top byte is masked off first, so whatever the container holds there can't affect the
      // value.
      v = ((v & 0xFFFFFF) ^ 0x800000) - 0x800000;
      return (float)(v / kScale24);
    }
    case kFmtS24Packed:
      return (float)(read24(p) / kScale24);
    case kFmtS16: {
      int16_t v;
      memcpy(&v, p, 2);
      return (float)(v / kScale16);
    }
    case kFmtU8:
      return (float)(((int)p[0] - 128) / kScale8);  // unsigned, silence at 128
    case kFmtNone:
      break;
  }
  return 0.0f;
}

// Rounds a float sample to an integer of full scale `scale`, clipped to the type's range.
inline int64_t quantize(float x, double scale) {
  // Clipping comes before the cast, since converting an out-of-range double to an integer is
  // undefined. At 16 bits, 1.0 scales to 32768 and is cut to 32767, while -1.0 stays at -32768.
  double v = std::nearbyint((double)x * scale);
  if (!(v < scale)) v = scale - 1;  // also catches NaN
  if (v < -scale) v = -scale;
  return (int64_t)v;
}

inline void write_sample(SampleFormat f, float x, uint8_t* p) {
  switch (f) {
    case kFmtF32: {
      float v = std::isfinite(x) ? x : 0.0f;
      if (v > 1.0f) v = 1.0f;
      if (v < -1.0f) v = -1.0f;
      memcpy(p, &v, 4);
      return;
    }
    case kFmtS32: {
      int32_t v = (int32_t)quantize(x, kScale32);
      memcpy(p, &v, 4);
      return;
    }
    case kFmtS24In32: {
      int32_t v = (int32_t)quantize(x, kScale24);
      memcpy(p, &v, 4);
      return;
    }
    case kFmtS24Packed: {
      int32_t v = (int32_t)quantize(x, kScale24);
      // Lowest byte first, the order read24 expects.
      p[0] = (uint8_t)(v & 0xFF);
      p[1] = (uint8_t)((v >> 8) & 0xFF);
      p[2] = (uint8_t)((v >> 16) & 0xFF);
      return;
    }
    case kFmtS16: {
      int16_t v = (int16_t)quantize(x, kScale16);
      memcpy(p, &v, 2);
      return;
    }
    case kFmtU8:
      // The offset moves -128..127 to 0..255, so a zero sample is stored as 128.
      p[0] = (uint8_t)(quantize(x, kScale8) + 128);
      return;
    case kFmtNone:
      return;
  }
}

}  // namespace

int sample_bytes(SampleFormat f) {
  switch (f) {
    case kFmtF32:
    case kFmtS32:
    case kFmtS24In32:
      return 4;
    case kFmtS24Packed:
      return 3;
    case kFmtS16:
      return 2;
    case kFmtU8:
      return 1;
    case kFmtNone:
      break;
  }
  return 0;
}

// Takes the first dst_channels of each frame and skips the rest by the stride: with six 16-bit
// channels and two wanted, it reads 4 bytes of every 12. dst_channels must not exceed
// src_channels, or the reads run into the next frame and, on the last one, past the buffer.
void to_float(SampleFormat f, const void* src, int src_channels, float* dst, int dst_channels,
              int frames) {
  const int bytes = sample_bytes(f);
  const uint8_t* p = (const uint8_t*)src;
  const size_t stride = (size_t)bytes * (size_t)src_channels;
  if (f == kFmtF32 && src_channels == dst_channels) {
    for (size_t i = 0; i < (size_t)frames * (size_t)dst_channels; i++)
      dst[i] = read_sample(f, p + i * 4);
    return;
  }
  for (int i = 0; i < frames; i++, p += stride)
    for (int c = 0; c < dst_channels; c++) dst[(size_t)i * dst_channels + c] = read_sample(f, p + c * bytes);
}

void from_stereo(SampleFormat f, const float* stereo, void* dst, int dst_channels, int frames) {
  if (f == kFmtF32 && dst_channels == 2) {  // a float stereo device, the discard output among them: one pass
    float* out = (float*)dst;
    for (size_t i = 0; i < 2 * (size_t)frames; i++) {
      const float x = stereo[i];
      // The finite test comes first so that an infinity becomes silence instead of a full-scale
      // sample, matching write_sample's float case.
      out[i] = std::isfinite(x) ? std::min(1.0f, std::max(-1.0f, x)) : 0.0f;
    }
    return;
  }
  const int bytes = sample_bytes(f);
  uint8_t* p = (uint8_t*)dst;
  for (int i = 0; i < frames; i++) {
    const float l = stereo[2 * i], r = stereo[2 * i + 1];
    if (dst_channels == 1) {
      // Averaging keeps two full-scale channels within range where a plain sum would clip.
      write_sample(f, 0.5f * (l + r), p);
      p += bytes;
      continue;
    }
    write_sample(f, l, p);
    write_sample(f, r, p + bytes);
    p += 2 * bytes;
    // Spare channels go through write_sample, not a zero fill, because unsigned 8-bit silence is
    // 128.
    for (int c = 2; c < dst_channels; c++, p += bytes) write_sample(f, 0.0f, p);
  }
}

}  // namespace hask_pa
