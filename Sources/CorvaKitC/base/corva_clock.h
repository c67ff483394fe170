// corva_clock: the monotonic clock in milliseconds and in seconds, for timers and fresh windows that must not
// jump with the wall clock. Any thread.
#pragma once

#include <ctime>

inline double corva_mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

inline double corva_mono_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}
