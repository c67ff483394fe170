// Shared helpers of the test programs (see test_support.h).
#include "test_support.h"

#include "corva_json.h"
#include "corva_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Prepares each test process before main and lends it helpers for files, environment variables and
// child processes. Static initialisers run top to bottom: a private home folder, the renderer
// variables, then the main-thread role; the home goes at exit. The scoped objects save and restore
// the shared process environment, so they must be nested. Programs are spawned and read through
// pipes, while functions run in forked children that leave through _exit and so skip the static
// destructors.
extern char** environ;

namespace hask_test {

// mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer. If it
// fails, path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hask-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_tree(path_);
}

// had_ tells an unset variable from one set to an empty string, so the destructor brings each back
// as it was.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(bytes.data(), (std::streamsize)bytes.size());
  return (bool)f;
}

// Leaves *out untouched when the file can't be opened. An empty file succeeds with an empty
// string, although inserting its buffer sets a fail bit on ss.
bool read_file(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

static int remove_one(const char* p, const struct stat*, int, struct FTW*) {
  chmod(p, 0700);  // a test may leave a folder read-only
  remove(p);
  return 0;
}

void remove_tree(const std::string& path) {
  // Make every folder writable first, so read-only leftovers can still be removed.
  nftw(path.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
    // Masking with 07777 drops the file type bits: a folder at 0555 becomes 0755. An FTW_DNR
    // folder couldn't be read; this lets the second walk enter it.
    if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
    return 0;
  }, 16, FTW_PHYS);
  // FTW_DEPTH hands over a folder after its contents, since remove needs it empty. FTW_PHYS keeps
  // the walk from following symbolic links.
  nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

std::string read(const std::string& path) {
  std::string text;
  read_file(path, &text);
  return text;
}

std::vector<std::string> entries(const std::string& dir, bool hidden) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || (!hidden && name[0] == '.')) continue;
      names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int count_of(const std::string& text, const std::string& what) {
  if (what.empty()) return 0;
  int n = 0;
  // Moving on by one character counts overlaps: "aa" stands in "aaaa" at 0, 1 and 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string json_member(const std::string& json, const std::string& key) {
  CjValue v{};
  if (!cj_parse(json.data(), json.size(), &v, nullptr, 0)) return "";
  CjWalk w;
  cj_iter(&w, v);
  CjValue k, val;
  while (cj_next_member(&w, &k, &val))
    if (cj_str_is(key.c_str(), k)) return std::string(val.ptr, val.len);
  return "";
}

static double now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms, int poll_ms) {
  const double end = now_ms() + timeout_ms;
  while (now_ms() < end) {
    if (done()) return true;
    usleep((useconds_t)poll_ms * 1000);
  }
  // This last try catches a condition that came true during the final sleep, and gives a zero
  // timeout one check.
  return done();
}

// The bytes a, NUL, b, NUL, newline give one run {a, b}; a newline alone gives a run without
// arguments. A newline inside an argument belongs to it. A last run without its newline is
// dropped.
std::vector<std::vector<std::string>> recorded_runs(const std::string& args_file) {
  std::vector<std::vector<std::string>> runs;
  std::string text;
  if (!read_file(args_file, &text)) return runs;
  std::vector<std::string> run;
  std::string arg;
  for (char c : text) {
    if (c == '\0') {
      run.push_back(arg);
      arg.clear();
    } else if (c == '\n' && arg.empty()) {
      runs.push_back(run);
      run.clear();
    } else {
      arg.push_back(c);
    }
  }
  return runs;
}

std::vector<std::string> leftover_temps(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
  }
  closedir(d);
  return names;
}

bool have_program(const char* name) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Spawns the program, reads both outputs until they end, then reaps it. argv must not be empty. An
// output ends once every process holding it has closed it, so a background process left by the
// program can keep the loop going until timeout_ms. After a timeout, out and err still hold what
// had arrived.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_ms) {
  RunResult r;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    bool replaced = false;
    // Names are compared with their equals sign, so an extra PATH=x replaces PATH= but leaves
    // PATHEXT= alone.
    for (const auto& x : env)
      if (s.substr(0, s.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) envs.push_back(s);
  }
  for (const auto& x : env)
    envs.push_back(x);
  std::vector<char*> envp;
  // Pointers are taken once envs is complete, because growing the vector moves its strings.
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must go, or reading would never reach the end of either stream.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  double deadline = now_ms() + timeout_ms;
  bool out_open = true, err_open = true, timed_out = false;
  char buf[4096];
  while (out_open || err_open) {
    // Both pipes are watched together: reading one to its end first could stall when the program
    // fills the other.
    struct pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int left = (int)(deadline - now_ms());
    if (left <= 0) {
      timed_out = true;
      break;
    }
    if (poll(p, 2, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // An interrupted poll leaves revents at zero, so neither pipe is read and the remaining time
      // is worked out again.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0)
        (i == 0 ? r.out : r.err).append(buf, (size_t)n);
      else
        (i == 0 ? out_open : err_open) = false;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as a shell does: SIGSEGV, 11 on Linux, gives 139.
  if (!timed_out) r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}


// pid_ is set after the display number has arrived, so on each early return ok() stays false and
// the destructor stops no server, yet still restores the DISPLAY saved here.
XServer::XServer() {
  const char* old = getenv("DISPLAY");
  had_display_ = old != nullptr;
  if (old) old_display_ = old;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why_ = "pipe failed";
    return;
  }
  // Xvfb writes the display number it chose to the descriptor and a newline once it is ready.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
                        nullptr};

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With this end closed, an Xvfb that exits early ends the stream, and the loop stops without
  // waiting 10 s.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    why_ = "Xvfb could not be started (is it installed?)";
    return;
  }
  std::string number;
  // The bytes 1, 2, newline give display :12. The 10 s limit applies to each byte.
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    why_ = "Xvfb did not report a display within 10 s";
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (had_display_) {
    setenv("DISPLAY", old_display_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace hask_test

namespace {

// Every test program runs in a home of its own: HOME and the XDG folders point into a fresh
// temporary folder before the first test, so no suite reads or writes the real user's files (a
// library, a settings file or a FIFO some other program left there) or the checkout's. Tests that
// need a particular home still set their own with ScopedEnv. The folder goes when the program ends.
class PrivateHome {
 public:
  PrivateHome() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hask-home-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return;
    root_ = buf.data();
    const struct {
      const char* name;
      const char* sub;
    } kFolders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    for (const auto& f : kFolders) {
      const std::string path = root_ + "/" + f.sub;
      make_path(path);
      setenv(f.name, path.c_str(), 1);
    }
    // chmod sets the exact mode whatever the umask; the XDG rules ask for a runtime folder its
    // owner alone can use.
    chmod((root_ + "/run").c_str(), 0700);
    unsetenv("XDG_MUSIC_DIR");
    unsetenv("PENNFOLD_AUDIO_FILE");
  }
  ~PrivateHome() {
    if (!root_.empty()) hask_test::remove_tree(root_);
  }

 private:
  // Makes each parent in turn: /a/b/c gives /a, /a/b, then /a/b/c. mkdir fails on a folder that
  // exists, which is expected and ignored.
  static void make_path(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0700);
    mkdir(path.c_str(), 0700);
  }
  std::string root_;
};

const PrivateHome private_home;
// Mesa's software renderer draws on the calling thread and keeps no shader cache, in the test
// programs and in the programs they start (which inherit the variables): its worker and cache
// threads, started and ended with every context, can be mid-exit when the leak checker stops the
// process at its end, which crashes the checker. Set before the first test, so before the driver
// is loaded.
const bool one_render_thread = (setenv("LP_NUM_THREADS", "0", 1), setenv("MESA_SHADER_CACHE_DISABLE", "true", 1),
                                true);
// The test thread stands in for the main thread: the suites call the main-thread functions.
const bool main_role = (corva_thread_set_role(CORVA_THREAD_MAIN), true);

}  // namespace

namespace hask_test {

// The child starts with a copy of private_home. _exit skips its destructor, which would delete the
// home folder while the parent still uses it. Gives -1 when fork fails.
int start_child(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return (int)pid;
}

int wait_child(int pid, int timeout_ms) {
  // A failed fork's -1 mustn't go further: waitpid would take it as any child, and kill as every
  // process it may signal.
  if (pid <= 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Death by a signal gives -1 here, not 128 plus the signal as in run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waiting matters: an unreaped child is a zombie that still holds its id, and kill(pid, 0) would
// succeed on it.
int dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  if (pid > 0)
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  return (int)pid;
}

}  // namespace hask_test
