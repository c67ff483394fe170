// corva_tool_run: a tool run to its end or to its limit (see corva_tool_run.h). Any thread. Owns
// the pipe and the child only while it runs; nothing is left behind.
#include "corva_tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corva_clock.h"
#include "corva_spawn.h"

namespace {

// Waits for the child until the deadline (a tool that closed its output may still run), then
// kills it; its exit code, or -1 when a signal ended it.
int reap(pid_t pid, double deadline_ms) {
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return -1;
    if (got == 0 && corva_mono_ms() >= deadline_ms) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
      }
      break;
    }
    if (got == 0) usleep(2000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool corva_tool_run(const char* const* argv, int limit_ms, bool with_errors, char* out, size_t capacity,
                    CorvaToolResult* result) {
  CorvaToolResult r{};
  r.exit_code = -1;
  if (out && capacity) out[0] = 0;
  if (!argv || !argv[0] || argv[0][0] != '/') {
    if (result) *result = r;
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (result) *result = r;
    return false;
  }
  CorvaSpawnPlan plan{};
  plan.program = argv[0];
  plan.argv = argv;
  plan.std_fds[0] = -1;
  plan.std_fds[1] = fds[1];
  plan.std_fds[2] = with_errors ? fds[1] : -1;
  plan.ends_with_parent = true;  // a tool we wait for never outlives the thread that asked
  const double start = corva_mono_ms();
  const pid_t pid = corva_spawn(&plan);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    if (result) *result = r;
    return false;
  }
  r.started = true;
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  char scratch[4096];
  for (;;) {
    const double left = (double)limit_ms - (corva_mono_ms() - start);
    if (left <= 0) {
      r.timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, (int)left + 1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Read into the buffer while it has room, then into scratch, so a chatty tool never blocks
    // on a full pipe and its output is still read to the end.
    char* into = scratch;
    size_t room = sizeof scratch;
    if (out && capacity > 1 && r.length < capacity - 1) {
      into = out + r.length;
      room = capacity - 1 - r.length;
    }
    const ssize_t n = read(fds[0], into, room);
    if (n > 0) {
      if (into != scratch) r.length += (size_t)n;
      continue;
    }
    if (n == 0) {
      r.complete = true;
      break;
    }
    if (errno != EINTR && errno != EAGAIN) break;
  }
  close(fds[0]);
  if (out && capacity) out[r.length] = 0;
  if (!r.complete) kill(pid, SIGKILL);
  r.exit_code = reap(pid, start + limit_ms);
  if (result) *result = r;
  return r.complete;
}
