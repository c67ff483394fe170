// Start-up and idle cost of the headless recorder, measured on the built binary beside this one:
// the time from exec to "engine started" on a generated input file, and the CPU the idle headless
// loop uses over a few seconds (from the kernel's per-process counters and getrusage at the end).
// Each run has its own temporary home; every process started here is ended here.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string hask_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "hask";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/')) + "/hask";
}

// A temporary home with a silent 48 kHz stereo input of a minute, removed at the end.
struct Home {
  std::string root;
  Home() {
    char tmpl[] = "/tmp/hask-bench-XXXXXX";
    root = mkdtemp(tmpl) ? tmpl : "/tmp";
    for (const char* d : {"/home", "/home/Music", "/config", "/run"}) mkdir((root + d).c_str(), 0700);
    std::ofstream f(root + "/in.wav", std::ios::binary);
    const uint32_t frames = 48000 * 60, bytes = frames * 4;
    auto u32 = [&f](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&f](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    std::vector<char> zeros(bytes, 0);
    f.write(zeros.data(), (std::streamsize)zeros.size());
  }
  ~Home() { std::system(("rm -rf '" + root + "'").c_str()); }
  std::vector<std::string> env() const {
    return {"HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config", "XDG_RUNTIME_DIR=" + root + "/run",
            "PATH=/usr/bin:/bin", "PENNFOLD_AUDIO_FILE=" + root + "/in.wav"};
  }
};

// One headless run; stderr is read until a line appears.
struct Run {
  pid_t pid = -1;
  int err = -1;
  std::string text;
  bool start(const Home& home) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    std::string exe = hask_path(), flag = "--headless";
    char* argv[] = {exe.data(), flag.data(), nullptr};
    std::vector<std::string> env = home.env();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    err = p[0];
    return rc == 0;
  }
  bool wait_for(const char* line, double timeout_s) {
    const double end = now_s() + timeout_s;
    char buf[4096];
    while (text.find(line) == std::string::npos) {
      const double left = end - now_s();
      if (left <= 0) return false;
      pollfd pf = {err, POLLIN, 0};
      if (poll(&pf, 1, (int)(left * 1000) + 1) <= 0) continue;
      const ssize_t n = read(err, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, (size_t)n);
    }
    return true;
  }
  // CPU seconds (user + system) so far, from /proc/<pid>/stat.
  double cpu_seconds() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close_paren = all.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream in(all.substr(close_paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
  }
  // Ends the run; its resource use as the kernel reports it at reaping.
  rusage finish() {
    rusage use{};
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      const double end = now_s() + 20;
      while (wait4(pid, &status, WNOHANG, &use) == 0) {
        if (now_s() > end) {
          kill(pid, SIGKILL);
          wait4(pid, &status, 0, &use);
          break;
        }
        usleep(10 * 1000);
      }
      pid = -1;
    }
    if (err >= 0) close(err);
    err = -1;
    return use;
  }
  ~Run() { finish(); }
};

double seconds_of(const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; }

void BM_StartupToEngineStarted(benchmark::State& state) {
  Home home;
  for (auto _ : state) {
    Run run;
    const double start = now_s();
    if (!run.start(home) || !run.wait_for("engine started", 30)) {
      state.SkipWithError("hask did not start");
      break;
    }
    state.SetIterationTime(now_s() - start);
    run.finish();
  }
}
BENCHMARK(BM_StartupToEngineStarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// CPU share of one core the idle loop takes while the engine listens to a silent input.
void BM_IdleHeadlessLoopCpu(benchmark::State& state) {
  constexpr double kWindowSeconds = 4.0;
  Home home;
  for (auto _ : state) {
    Run run;
    if (!run.start(home) || !run.wait_for("headless: no window", 30)) {
      state.SkipWithError("hask did not start");
      break;
    }
    usleep(500 * 1000);  // past the first second's settling
    const double cpu0 = run.cpu_seconds(), t0 = now_s();
    usleep((useconds_t)(kWindowSeconds * 1e6));
    const double cpu1 = run.cpu_seconds(), t1 = now_s();
    const rusage use = run.finish();
    state.SetIterationTime(t1 - t0);
    state.counters["idle_cpu_percent"] = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    state.counters["run_cpu_s_getrusage"] = seconds_of(use.ru_utime) + seconds_of(use.ru_stime);
    state.counters["max_rss_MiB"] = use.ru_maxrss / 1024.0;
  }
}
BENCHMARK(BM_IdleHeadlessLoopCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
