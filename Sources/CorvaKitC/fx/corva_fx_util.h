// corva_fx_util: small pieces the effect nodes' audio code shares: a scope guard that flushes
// denormals for one block, relaxed atomic access to the plain setting fields that the main thread
// writes and the audio thread reads, and the settling of a filter state. Header only; any thread;
// owns nothing. Nothing here locks, allocates or calls the system. (Filters: corva_biquad.h.)
// Also the cheap level maths the per-sample followers use: a base-2 logarithm and power, inline
// and branch-light, exact to a few parts in 10^7 (well under 0.0001 dB).
#pragma once

#include <atomic>
#include <cmath>
#include <bit>
#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

class CorvaDenormalGuard {
 public:
  CorvaDenormalGuard() {
#if defined(__SSE__) || defined(__x86_64__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    saved_ = fpcr;
    fpcr |= (1ull << 24);  // FZ
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
  }
  ~CorvaDenormalGuard() {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr((unsigned)saved_);
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#endif
  }
  CorvaDenormalGuard(const CorvaDenormalGuard&) = delete;
  CorvaDenormalGuard& operator=(const CorvaDenormalGuard&) = delete;

 private:
#if defined(__SSE__) || defined(__x86_64__)
  static constexpr unsigned kFlushToZero = 0x8000;     // MXCSR bit 15
  static constexpr unsigned kDenormalsAreZero = 0x0040;  // MXCSR bit 6
#endif
  uint64_t saved_ = 0;
};

// Plain fields shared between the main thread and the audio thread are read and written through
// these, so the records stay plain (zeroed and copied as bytes) while every access is atomic.
template <class T>
inline T corva_fx_load(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <class T>
inline void corva_fx_store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// A state value too small to matter becomes 0, so a filter left ringing into silence settles.
inline float corva_fx_settle(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }

// log2(x) for a positive finite x (a normal float; the callers add a floor first): the exponent
// from the bits and the mantissa, taken to [sqrt(1/2), sqrt(2)), through the odd series of
// atanh; within 1e-7 of log2 over the whole range.
inline float corva_fast_log2(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  int e = (int)((bits >> 23) & 0xFF) - 127;
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;  // mantissa in [1, 2)
  float m = std::bit_cast<float>(bits);
  if (m > 1.41421356f) {
    m *= 0.5f;
    ++e;
  }
  const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
  constexpr float k1 = 2.88539008f;  // 2 / ln 2
  const float series = k1 + t2 * (k1 / 3.0f + t2 * (k1 / 5.0f + t2 * (k1 / 7.0f)));
  return (float)e + t * series;
}

// 2^y, y clamped to -126..127 (so the result stays a normal float): the integer part into the
// exponent bits and 2^f for |f| <= 1/2 by its Taylor series; within 3e-7 relative. 2^0 is exactly 1.
inline float corva_fast_exp2(float y) {
  y = y < -126.0f ? -126.0f : (y > 127.0f ? 127.0f : y);
  const int n = (int)(y + (y < 0.0f ? -0.5f : 0.5f));  // nearest, without a library call
  const float f = (y - (float)n) * 0.693147181f;       // in nats
  const float p =
      1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f)))));
  const uint32_t scale = (uint32_t)(n + 127) << 23;
  return p * std::bit_cast<float>(scale);
}

// 10 log10(x) for a power, and a gain for dB, through the two above.
inline float corva_fast_pow_db(float x) { return 3.01029996f * corva_fast_log2(x); }
inline float corva_fast_db_gain(float db) { return corva_fast_exp2(db * 0.166096405f); }  // log2(10) / 20

// The same four at a time: each lane takes the steps of the one-value form, so it gives the same bits.
typedef float CorvaF4 __attribute__((vector_size(16)));
typedef int32_t CorvaI4 __attribute__((vector_size(16)));

inline CorvaF4 corva_fast_log2_x4(CorvaF4 x) {
  CorvaI4 bits = (CorvaI4)x;
  CorvaI4 e = ((bits >> 23) & 0xFF) - 127;
  bits = (bits & 0x007FFFFF) | 0x3F800000;
  CorvaF4 m = (CorvaF4)bits;
  const CorvaI4 high = m > 1.41421356f;  // -1 in the lanes to halve
  m = high ? m * 0.5f : m;
  e -= high;
  const CorvaF4 t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
  constexpr float k1 = 2.88539008f;
  const CorvaF4 series = k1 + t2 * (k1 / 3.0f + t2 * (k1 / 5.0f + t2 * (k1 / 7.0f)));
  return __builtin_convertvector(e, CorvaF4) + t * series;
}

inline CorvaF4 corva_fast_exp2_x4(CorvaF4 y) {
  y = y < -126.0f ? -126.0f : (y > 127.0f ? 127.0f : y);
  const CorvaF4 half = y < 0.0f ? -0.5f : 0.5f;
  const CorvaI4 n = __builtin_convertvector(y + half, CorvaI4);  // toward zero, as the cast above
  const CorvaF4 f = (y - __builtin_convertvector(n, CorvaF4)) * 0.693147181f;
  const CorvaF4 p =
      1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f)))));
  return p * (CorvaF4)((n + 127) << 23);
}

inline CorvaF4 corva_fast_pow_db_x4(CorvaF4 x) { return 3.01029996f * corva_fast_log2_x4(x); }
inline CorvaF4 corva_fast_db_gain_x4(CorvaF4 db) { return corva_fast_exp2_x4(db * 0.166096405f); }
