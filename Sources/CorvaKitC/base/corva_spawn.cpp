// corva_spawn: starting a child program (see corva_spawn.h). Any thread. Between fork and exec the
// child runs only system calls that are safe after a fork in a threaded process; every signal is
// blocked across the fork so that no handler of ours runs in the child. Owns nothing after it
// returns.
#include "corva_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace {

constexpr int kFirstUnshared = 3;

// Closes every descriptor from `first` up, but `keep`. close_range where the kernel has it, else
// one by one up to the descriptor limit.
void close_from(int first, int keep) {
  auto close_span = [](int lo, int hi) {
    if (lo > hi) return;
    if (syscall(SYS_close_range, (unsigned)lo, (unsigned)hi, 0u) == 0) return;
    const long most = sysconf(_SC_OPEN_MAX);
    const int top = most > 0 && most < INT_MAX ? (int)most - 1 : 65535;
    for (int fd = lo; fd <= hi && fd <= top; ++fd) close(fd);
  };
  if (keep < first) {
    close_span(first, INT_MAX);
  } else {
    close_span(first, keep - 1);
    close_span(keep + 1, INT_MAX);
  }
}

[[noreturn]] void child_fail(int report_fd) {
  const int e = errno;
  ssize_t w;
  do w = write(report_fd, &e, sizeof e);
  while (w < 0 && errno == EINTR);
  _exit(127);
}

}  // namespace

pid_t corva_spawn(const CorvaSpawnPlan* plan) {
  if (!plan || !plan->program || plan->program[0] != '/' || !plan->argv || !plan->argv[0]) {
    errno = EINVAL;
    return -1;
  }
  // Copies above the standard three, so moving one onto 0, 1 or 2 can't overwrite another that is
  // still to be moved; /dev/null for the ones not given.
  int from[3] = {-1, -1, -1};
  int report[2] = {-1, -1};
  auto release = [&] {
    for (int fd : from)
      if (fd >= 0) close(fd);
    if (report[0] >= 0) close(report[0]);
    if (report[1] >= 0) close(report[1]);
  };
  for (int i = 0; i < 3; ++i) {
    from[i] = plan->std_fds[i] >= 0 ? fcntl(plan->std_fds[i], F_DUPFD_CLOEXEC, kFirstUnshared) : -1;
    // Not given, or one of our own standard streams that is closed: /dev/null in its place.
    if (from[i] < 0 && (plan->std_fds[i] < 0 || errno == EBADF))
      from[i] = open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (from[i] < 0) {
      const int e = errno;
      release();
      errno = e;
      return -1;
    }
  }
  // The child reports a failed exec on this pipe; a successful exec closes it empty.
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    release();
    errno = e;
    return -1;
  }

  const pid_t parent = getpid();
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child. A parent that died between the fork and the request would never send the signal.
    if (plan->ends_with_parent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
      _exit(127);
    for (int i = 0; i < 3; ++i)
      if (dup2(from[i], i) < 0) child_fail(report[1]);
    if (plan->folder && plan->folder[0] && chdir(plan->folder) != 0) child_fail(report[1]);
    close_from(kFirstUnshared, report[1]);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan->program, const_cast<char* const*>(plan->argv), environ);
    child_fail(report[1]);
  }
  const int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  report[1] = -1;
  if (pid < 0) {
    release();
    errno = fork_errno;
    return -1;
  }
  int child_errno = 0;
  ssize_t got;
  do got = read(report[0], &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  release();
  if (got == (ssize_t)sizeof child_errno) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = child_errno ? child_errno : ENOEXEC;
    return -1;
  }
  return pid;
}
