// End-to-end helpers (see e2e_support.h).
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "corva_ctl.h"
#include "corva_ctl_client.h"
#include "own_network.h"
#include "pfstream_proto.h"

namespace hask_e2e {

namespace {

// The monotonic clock keeps the deadlines below right when the system's wall clock is set during a
// run.
double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void make_dir(const std::string& path, mode_t mode) {
  mkdir(path.c_str(), mode);
  // mkdir's mode is cut by the umask, and mkdir leaves an existing folder's mode alone; chmod sets
  // the exact bits in both cases.
  chmod(path.c_str(), mode);
}

}  // namespace

Home::Home() {
  // Parents come first, since mkdir makes one level only: the music folder lies inside home().
  make_dir(home(), 0700);
  make_dir(music(), 0700);
  make_dir(config(), 0700);
  make_dir(dir_ / "state", 0700);
  make_dir(dir_ / "cache", 0700);
  make_dir(runtime(), 0700);
}

std::vector<std::string> Home::env(const std::vector<std::string>& extra) const {
  std::vector<std::string> env = {
      "HOME=" + home(),
      "XDG_CONFIG_HOME=" + config(),
      "XDG_STATE_HOME=" + (dir_ / "state"),
      "XDG_CACHE_HOME=" + (dir_ / "cache"),
      "XDG_RUNTIME_DIR=" + runtime(),
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
  };
  // The runner's sanitizer options, and its one-thread software renderer (see test_support.cpp).
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS", "LP_NUM_THREADS",
                           "MESA_SHADER_CACHE_DISABLE"})
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  for (const std::string& e : extra) {
    // The key keeps its '=', so "PATH=/x" replaces only an entry that begins with "PATH=", not one
    // whose longer name merely starts with PATH. An entry whose key is not there yet is appended.
    const std::string key = e.substr(0, e.find('=') + 1);
    bool replaced = false;
    for (std::string& have : env)
      if (have.compare(0, key.size(), key) == 0) {
        have = e;
        replaced = true;
      }
    if (!replaced) env.push_back(e);
  }
  return env;
}

void write_settings(const Home& home, const std::string& text) {
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  ASSERT_TRUE(hask_test::write_file(home.settings_file(), "first_done = 1\n" + text));
}

std::string station_sid(const Home& home) {
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  char made[9];
  pf_sid_load(made, (home.config() + "/PennFold").c_str(), "hask");
  return made;
}

std::string Home::log() const {
  std::string text;
  hask_test::read_file(log_file(), &text);
  return text;
}

Process::~Process() {
  // A status_ of 0 or more means the child was already reaped. Its pid may since belong to another
  // process, so it must not be signalled or waited for again.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Process::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& program) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these four descriptors out of the programs started here; the copies that
  // dup2 puts on 1 and 2 do stay open across the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn wants mutable char pointers, so the strings are copied. The pointers are gathered
  // only once each vector is complete, as growing it afterwards could move the text.
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends: while it held them, the read ends would never report the
  // end of the stream.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // After a failed spawn the pid's value is unspecified; -1 makes running() and the destructor
  // leave it alone.
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

void Process::pump(int timeout_ms) {
  // poll skips a negative descriptor, so a stream already closed costs nothing here.
  pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(p, 2, timeout_ms) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    // A hang-up can come with output still in the pipe, so it is read like data; the stream is
    // closed only when read returns nothing more.
    if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(p[i].fd, buf, sizeof buf);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buf, (size_t)n);
    } else {
      close(p[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

bool Process::running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    // A normal exit gives its own code, a signal 128 plus its number: SIGKILL, 9, gives 137.
    // Either way status_ is no longer negative, which marks the child as reaped.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool Process::wait_for(const std::string& text, int timeout_ms) {
  const double deadline = now_ms() + timeout_ms;
  // The search covers everything gathered so far, so text that arrived before this call counts at
  // once.
  while (err_.find(text) == std::string::npos) {
    const double left = deadline - now_ms();
    if (left <= 0) return false;
    if (out_fd_ < 0 && err_fd_ < 0) return false;  // both streams closed: it ended
    pump((int)std::min(left, 100.0));
  }
  return true;
}

void Process::signal(int sig) {
  // running() reaps a child that has ended, so the signal goes only to a pid this object still
  // owns.
  if (running()) kill(pid_, sig);
}

int Process::wait_exit(int timeout_ms) {
  const double deadline = now_ms() + timeout_ms;
  while (running()) {
    if (now_ms() >= deadline) return -1;
    // Reading while waiting matters: a child blocked on a full pipe would never reach its exit. On
    // a timeout the child is left running, for the caller or the destructor to end.
    if (out_fd_ >= 0 || err_fd_ >= 0)
      pump(20);
    else
      usleep(10 * 1000);
  }
  // The last output, until the pipes close; a program it started that holds them on (a relaunched
  // recorder) ends the wait after a second.
  const double drained = now_ms() + 1000;
  while ((out_fd_ >= 0 || err_fd_ >= 0) && now_ms() < drained) pump(100);
  return status_;
}

hask_test::RunResult run_hask(const std::vector<std::string>& args, const std::vector<std::string>& env,
                              int timeout_ms) {
  hask_test::RunResult r;
  Process p;
  if (!p.start(args, env)) return r;
  r.exit_code = p.wait_exit(timeout_ms);
  r.out = p.out();
  r.err = p.err();
  return r;
}

bool private_net() { return hask_test::enter_own_network().empty(); }

std::string remote_call(const std::string& fn, const std::string& args) {
  constexpr double kAnswerSeconds = 5.0;
  CorvaCtlAsker asker{};
  std::string reply;
  static char buf[CORVA_CTL_BUF];
  // This limit is checked only between attempts, so one begun just before the 10 seconds are up
  // still gets its own wait for an answer.
  const double end = now_ms() / 1000.0 + 2 * kAnswerSeconds;
  while (reply.empty() && now_ms() / 1000.0 < end) {
    if (!corva_ctl_ask(&asker, "hask", CORVA_CTL_PORT, fn.c_str(), args.c_str(), now_ms() / 1000.0)) break;
    int32_t r = 0;
    while ((r = corva_ctl_answer(&asker, buf, sizeof buf, now_ms() / 1000.0, kAnswerSeconds)) == 0) usleep(2000);
    if (r == 1)
      reply = buf;
    else
      usleep(100 * 1000);  // refused before the endpoint opened: ask again
  }
  corva_ctl_ask_end(&asker);
  return reply;
}

}  // namespace hask_e2e
