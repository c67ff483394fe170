// Start-up and idle cost of the headless recorder, measured on the built binary beside this one as
// a client sees it: the time from exec to the first answer on the remote-control port (a pong to
// a ping sent again and again from the moment of the exec), and the CPU share and peak memory of
// a run left alone and of a run armed on a silent input. The benchmarks run in a network
// namespace of their own, so the port they knock on is their hask's and never the machine's.
// Each run has its own temporary home; every process started here is ended here.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "bench_hask.h"
#include "corva_ctl.h"
#include "corva_net.h"
#include "corva_osc.h"
#include "own_network.h"

namespace {

// This process (and every hask it starts) in a network namespace of its own with its loopback up,
// once; "" when done, else why not. Without the right to make one the benchmarks do not run: the
// remote-control port they would knock on is then the machine's shared one.
std::string own_network() {
  static std::string why = hask_test::enter_own_network();
  return why;
}

// A temporary home with a silent 48 kHz stereo input of two minutes, removed at the end.
struct Home {
  std::string root;
  Home() {
    char tmpl[] = "/tmp/hask-bench-XXXXXX";
    root = mkdtemp(tmpl) ? tmpl : "/tmp";
    for (const char* d : {"/home", "/home/Music", "/config", "/run"}) mkdir((root + d).c_str(), 0700);
    bench_write_wav(root + "/in.wav", 48000 * 120, [](uint32_t) { return 0.0; });
  }
  ~Home() { std::system(("rm -rf '" + root + "'").c_str()); }
  // Each run starts as a first run would (no settings, an empty library), as a new user's does.
  void fresh() const { std::system(("rm -rf '" + root + "/home' '" + root + "/config' && mkdir -p '" + root +
                                    "/home/Music' '" + root + "/config'").c_str()); }
  std::vector<std::string> env() const {
    return {"HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config", "XDG_RUNTIME_DIR=" + root + "/run",
            "PATH=/usr/bin:/bin", "PENNFOLD_AUDIO_FILE=" + root + "/in.wav"};
  }
};

// One headless run with its output thrown away.
struct Run : BenchRun {
  bool start(const Home& home) { return BenchRun::start(home.env()); }
  // CPU seconds (user + system) of every thread alive now, from the scheduler's nanosecond
  // counts; the main thread's share in *main.
  double cpu_seconds(double* main) const {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double all = 0;
    *main = 0;
    DIR* d = opendir(tasks.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(tasks + "/" + e->d_name + "/schedstat");
      double ns = 0;
      if (!(f >> ns)) continue;
      all += ns * 1e-9;
      if (std::to_string(pid) == e->d_name) *main = ns * 1e-9;
    }
    closedir(d);
    return all;
  }
};

// Pings the port of this namespace until the first pong comes back: the seconds from `start`,
// or a negative number after `timeout_s`.
double first_pong(double start, double timeout_s) {
  // A plain unconnected socket: pings to a port nothing is bound to yet are dropped without a
  // refusal coming back, so the loop below waits between pings instead of spinning on refusals.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  uint8_t ping[64], reply[CORVA_CTL_BUF];
  const int32_t len = corva_ctl_encode(ping, sizeof ping, "/pennfold/hask/ping", nullptr, nullptr, false, 0);
  const sockaddr_in to = corva_sock_addr(CORVA_LOOPBACK_ADDR, CORVA_CTL_PORT);
  double got = -1;
  // A ping every quarter millisecond; an answer to any of them counts, and is seen the moment it
  // arrives.
  while (got < 0 && bench_now_s() - start < timeout_s) {
    sendto(s, ping, (size_t)len, MSG_NOSIGNAL, (const sockaddr*)&to, sizeof to);
    pollfd pf = {s, POLLIN, 0};
    const timespec quarter_ms = {0, 250 * 1000};
    if (ppoll(&pf, 1, &quarter_ms, nullptr) <= 0) continue;
    const ssize_t r = recv(s, reply, sizeof reply, MSG_TRUNC);
    if (r <= 0 || r > (ssize_t)sizeof reply) continue;
    int32_t p = 0, l = 0;
    const char* address = nullptr;
    if (corva_osc_get_str(reply, (int32_t)r, &p, CORVA_OSC_ADDRESS_MAX, &address, &l) &&
        strcmp(address, "/pennfold/hask/pong") == 0)
      got = bench_now_s() - start;
  }
  close(s);
  return got;
}

// From exec to the first pong, each run a first run in a fresh home.
void BM_ExecToFirstPong(benchmark::State& state) {
  const std::string why = own_network();
  if (!why.empty()) {
    state.SkipWithError(("no network namespace of its own (" + why + "); the shared port is not used").c_str());
    return;
  }
  Home home;
  std::vector<double> ms;
  for (auto _ : state) {
    home.fresh();
    usleep(300 * 1000);  // the last run's files and this clean-up reach the disk before the clock starts
    Run run;
    const double start = bench_now_s();
    const double pong = run.start(home) ? first_pong(start, 10.0) : -1;
    if (pong < 0) {
      state.SkipWithError("no pong within 10 s");
      break;
    }
    state.SetIterationTime(pong);
    ms.push_back(pong * 1000);
    run.finish();
  }
  state.counters["pong_ms_min"] = bench_percentile(ms, 0);
  state.counters["pong_ms_median"] = bench_percentile(ms, 0.5);
  state.counters["pong_ms_max"] = bench_percentile(ms, 1);
}
BENCHMARK(BM_ExecToFirstPong)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The CPU share of one core a run takes over a window after its first second, left alone or armed
// (the remote call record) on the silent input, averaged over the runs, the main thread's part of
// it, and the largest peak memory of a whole run.
void headless_cpu(benchmark::State& state, bool armed) {
  constexpr double kWindowSeconds = 10.0;
  const std::string why = own_network();
  if (!why.empty()) {
    state.SkipWithError(("no network namespace of its own (" + why + "); the shared port is not used").c_str());
    return;
  }
  Home home;
  double cpu = 0, main_cpu = 0, rss = 0;
  int runs = 0;
  for (auto _ : state) {
    home.fresh();
    Run run;
    if (!run.start(home) || first_pong(bench_now_s(), 10.0) < 0) {
      state.SkipWithError("hask did not answer");
      break;
    }
    if (armed && bench_call("record", "{\"confirm\":true}").find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("record was not taken");
      break;
    }
    usleep(1000 * 1000);  // past the first second's settling
    double main0 = 0, main1 = 0;
    const double cpu0 = run.cpu_seconds(&main0), t0 = bench_now_s();
    usleep((useconds_t)(kWindowSeconds * 1e6));
    const double cpu1 = run.cpu_seconds(&main1), t1 = bench_now_s();
    const rusage use = run.finish();
    state.SetIterationTime(t1 - t0);
    cpu += 100.0 * (cpu1 - cpu0) / (t1 - t0);
    main_cpu += 100.0 * (main1 - main0) / (t1 - t0);
    rss = std::max(rss, use.ru_maxrss / 1024.0);
    ++runs;
  }
  if (runs == 0) return;
  state.counters["cpu_percent"] = cpu / runs;
  state.counters["main_thread_percent"] = main_cpu / runs;
  state.counters["max_rss_MiB"] = rss;
}

void BM_HeadlessIdleCpu(benchmark::State& state) { headless_cpu(state, false); }
BENCHMARK(BM_HeadlessIdleCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

void BM_HeadlessArmedOnSilenceCpu(benchmark::State& state) { headless_cpu(state, true); }
BENCHMARK(BM_HeadlessArmedOnSilenceCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
