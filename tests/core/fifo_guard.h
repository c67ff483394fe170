// Test helper for readers that must never block on a pipe named like one of their files: makes
// FIFOs, runs the call on a thread of its own with a time bound and, when the bound passes, opens
// each FIFO's other end so a reader stuck in open() or read() gets its end of file and the test
// thread can be joined. Test threads only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "corva_thread.h"

namespace fifo_guard {

inline bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// True when call() returned within ms milliseconds.
inline bool returns_within(const std::function<void()>& call, const std::vector<std::string>& fifos, int ms) {
  // The call stands in for one on the caller's thread, so its thread takes the caller's role.
  const unsigned role = corva_thread_current;
  std::future<void> done = std::async(std::launch::async, [&call, role] {
    corva_thread_set_role((CorvaThreadRole)role);
    call();
  });
  if (done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) return true;
  // Stuck: give every pipe a writer that goes away at once, then wait for the call to finish.
  for (int round = 0; round < 100 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
       ++round) {
    for (const std::string& f : fifos) {
      const int fd = open(f.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  }
  done.wait();
  return false;
}

}  // namespace fifo_guard
