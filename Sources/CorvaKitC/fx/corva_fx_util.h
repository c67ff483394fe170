// corva_fx_util: small pieces the effect nodes' audio code shares: a scope guard that flushes
// denormals for one block, relaxed atomic access to the plain setting fields that the main thread
// writes and the audio thread reads, and the settling of a filter state. Header only; any thread;
// owns nothing. Nothing here locks, allocates or calls the system. (Filters: corva_biquad.h.)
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

// A state value too small to matter becomes 0, so a filter left ringing into silence settles.
inline float corva_fx_settle(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }
