// corva_fx_util: small pieces the effect nodes' audio code shares: a scope guard that flushes
// denormals for one block, relaxed atomic access to the plain setting fields that the main thread
// writes and the audio thread reads, and one transposed direct form II biquad step. Header only;
// any thread; owns nothing. Nothing here locks, allocates or calls the system.
#pragma once

#include <atomic>
#include <cmath>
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

// One sample through a biquad in transposed direct form II. `c` holds b0, b1, b2, a1, a2
// (normalised by a0); `s` holds the two states.
inline float corva_fx_biquad(const float* c, float* s, float x) {
  const float y = c[0] * x + s[0];
  s[0] = c[1] * x - c[3] * y + s[1];
  s[1] = c[2] * x - c[4] * y;
  return y;
}

// A state value too small to matter becomes 0, so a filter left ringing into silence settles.
inline float corva_fx_settle(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }
