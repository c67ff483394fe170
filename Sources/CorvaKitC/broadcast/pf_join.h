// pf_join: a bounded wait for a broadcast thread. The thread sets its done word as its last touch
// of anything it shares; the owner waits up to a limit, then joins it (done) or detaches it (still
// running: the thread keeps, and later frees, what it uses). Owner's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

// Waits up to limit_ms for done; whether it was set.
inline bool pf_wait_done(const std::atomic<int>& done, int limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done.load(std::memory_order_acquire) != 0;
}

// Waits up to limit_ms for done, then joins (true) or detaches (false) the thread. Nothing for a
// thread that is not joinable (true).
inline bool pf_join_within(std::thread& thread, const std::atomic<int>& done, int limit_ms) {
  if (!thread.joinable()) return true;
  if (pf_wait_done(done, limit_ms)) {
    thread.join();
    return true;
  }
  thread.detach();
  return false;
}
