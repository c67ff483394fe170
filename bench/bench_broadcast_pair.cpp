// End-to-end latency of the broadcast between two recorders, measured on the built binary beside
// this one: each recorder runs headless in a network of its own (two machines on one wire, a veth
// link between two network namespaces), each is a station and each listens to the other. One
// short tone burst in the first recorder's input goes round, from its engine to the second's and
// back, again and again; the first records the burst and its echoes into a take, and the spacing
// of the echoes is the round trip, sample-exact: from a station's engine input through its sender,
// the wire and the listener's jitter buffer into the listener's engine, twice. The one-way figure
// is half of it. Needs the right to make network namespaces and links (root); every process and
// file made here is ended or removed here.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_hask.h"
#include "hask_wav.h"
#include "own_network.h"
#include "pfstream_proto.h"

namespace {

constexpr int kRate = 48000;
constexpr double kBurstAt = 14.0;  // seconds into the first recorder's input
constexpr double kBurstSeconds = 0.02;
constexpr double kBurstHz = 1000.0;
constexpr double kRecordAfter = 4.0;  // seconds of echoes taken after the burst
const char* const kHere = "10.78.0.1";
const char* const kThere = "10.78.0.2";

// Runs a program (found on PATH) to its end; whether it exited with 0.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The Hann-shaped burst (its echoes keep their shape) at frame k of it, 0 outside it.
double burst_at(int64_t k) {
  const int64_t length = (int64_t)(kBurstSeconds * kRate);
  if (k < 0 || k >= length) return 0;
  const double w = std::sin(M_PI * (double)k / (double)length);
  return w * w * std::sin(2 * M_PI * kBurstHz * (double)k / kRate);
}

// A temporary home whose recorder is a station and listens to the station `peer_sid` at `peer`.
struct Home {
  std::string root;
  std::string sid;
  explicit Home(bool burst) {
    char tmpl[] = "/tmp/hask-bench-pair-XXXXXX";
    root = mkdtemp(tmpl) ? tmpl : "/tmp";
    for (const char* d : {"/home", "/home/Music", "/config", "/config/PennFold", "/run"})
      mkdir((root + d).c_str(), 0700);
    const int64_t first = (int64_t)(kBurstAt * kRate);
    bench_write_wav(root + "/in.wav", (uint32_t)((kBurstAt + kRecordAfter + 30) * kRate),
                    [&](uint32_t i) { return burst ? 0.5 * burst_at((int64_t)i - first) : 0.0; });
    char made[9];
    pf_sid_load(made, (root + "/config/PennFold").c_str(), "hask");
    sid = made;
  }
  ~Home() { std::system(("rm -rf '" + root + "'").c_str()); }
  void settings(const char* peer, const std::string& peer_sid) const {
    std::ofstream(root + "/config/PennFold/hask.ini")
        << "first_done = 1\nbroadcast = 1\nmonitor = 1\nchain_on = 0\npeers_tailnet = 0\npre_roll_s = 0.500\n"
        << "look_back_s = 0\npeers = " << peer << "\nbc_in = " << peer_sid << "|Hask|peer;\n";
  }
  std::vector<std::string> env() const {
    return {"HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config", "XDG_RUNTIME_DIR=" + root + "/run",
            "PATH=/usr/bin:/bin", "PENNFOLD_AUDIO_FILE=" + root + "/in.wav"};
  }
};

// The second machine: a forked child in a network of its own, holding the far end of the link and
// the second recorder until the parent closes its pipe.
struct Machine {
  pid_t pid = -1;
  int end_pipe = -1;
  std::string start(const Home& home) {
    int up[2], down[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return "pipe";
    if (!run({"ip", "link", "add", "pair-here", "type", "veth", "peer", "name", "pair-there"}) ||
        !run({"ip", "addr", "add", std::string(kHere) + "/24", "dev", "pair-here"}) ||
        !run({"ip", "link", "set", "pair-here", "up"}))
      return "the link could not be made";
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      char c = 0;
      if (unshare(CLONE_NEWNET) != 0 || !hask_test::loopback_up()) _exit(2);
      if (write(up[1], "n", 1) != 1 || read(down[0], &c, 1) != 1) _exit(3);
      if (!run({"ip", "addr", "add", std::string(kThere) + "/24", "dev", "pair-there"}) ||
          !run({"ip", "link", "set", "pair-there", "up"}))
        _exit(4);
      BenchRun second;
      if (!second.start(home.env(), home.root + "/out.log")) _exit(5);
      while (read(down[0], &c, 1) > 0) {  // until the parent's end closes
      }
      second.finish();
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    end_pipe = down[1];
    char c = 0;
    if (pid < 0 || read(up[0], &c, 1) != 1) {
      close(up[0]);
      return "the second machine did not start";
    }
    close(up[0]);
    if (!run({"ip", "link", "set", "pair-there", "netns", std::to_string(pid)})) return "the link's end did not move";
    return write(end_pipe, "g", 1) == 1 ? "" : "the second machine went";
  }
  ~Machine() {
    if (end_pipe >= 0) close(end_pipe);
    if (pid > 0) {
      int status = 0;
      const double end = bench_now_s() + 30;
      while (waitpid(pid, &status, WNOHANG) == 0 && bench_now_s() < end) usleep(10 * 1000);
      if (bench_now_s() >= end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
  }
};

// The last take under a fresh home's music folder, which holds one session ("" when none).
std::string last_take(const std::string& dir) {
  std::string found;
  FILE* p = popen(("find '" + dir + "' -name '*.wav' 2>/dev/null | sort | tail -n 1").c_str(), "r");
  if (!p) return found;
  char line[4096];
  if (fgets(line, sizeof line, p)) {
    found = line;
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
  }
  pclose(p);
  return found;
}

// Where the burst lies in the take: the offsets (in frames) of the peaks of the take's correlation
// with the burst, each the largest within a window of half the shortest plausible round trip.
std::vector<double> burst_times(const float* frames, int64_t count) {
  const int length = (int)(kBurstSeconds * kRate);
  std::vector<double> burst(length);
  for (int k = 0; k < length; k++) burst[k] = burst_at(k);
  std::vector<double> c((size_t)std::max<int64_t>(0, count - length));
  double top = 0;
  for (size_t i = 0; i < c.size(); i++) {
    double sum = 0;
    for (int k = 0; k < length; k++) sum += frames[2 * (i + (size_t)k)] * burst[k];
    c[i] = std::fabs(sum);
    top = std::max(top, c[i]);
  }
  // Peaks of the correlation's envelope: the carrier's sign flips every half cycle, so the
  // envelope is the largest |c| within a cycle; an echo is a local top above a third of the burst's.
  const int cycle = (int)(kRate / kBurstHz);
  const int apart = kRate / 50;  // 20 ms: echoes come a round trip apart, far more than this
  std::vector<double> times;
  for (size_t i = (size_t)cycle; i + (size_t)cycle < c.size(); i++) {
    if (c[i] < top / 3) continue;
    bool highest = true;
    for (int d = -apart; d <= apart && highest; d++) {
      const int64_t j = (int64_t)i + d;
      if (j >= 0 && j < (int64_t)c.size() && c[(size_t)j] > c[i]) highest = false;
    }
    if (highest && (times.empty() || (double)i - times.back() > apart)) {
      // Parabolic refinement of the peak for a fraction of a frame.
      const double a = c[i - 1], b = c[i], d = c[i + 1];
      const double den = a - 2 * b + d;
      times.push_back((double)i + (den != 0 ? 0.5 * (a - d) / den : 0));
    }
  }
  return times;
}


void BM_TwoRecordersLatency(benchmark::State& state) {
  static const bool own = unshare(CLONE_NEWNET) == 0 && hask_test::loopback_up();
  if (!own) {
    state.SkipWithError("needs root: no network namespace of its own for the two machines");
    return;
  }
  std::vector<double> rtt_ms;
  for (auto _ : state) {
    Home first(true), second(false);
    first.settings(kThere, second.sid);
    second.settings(kHere, first.sid);
    Machine machine;
    const std::string why = machine.start(second);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    BenchRun run;
    const double started = bench_now_s();
    if (!run.start(first.env(), first.root + "/out.log")) {
      state.SkipWithError("the first recorder did not start");
      break;
    }
    // Both directions live: the first lists the second as LIVE and has a listener.
    bool live = false;
    while (!live && bench_now_s() - started < kBurstAt - 3) {
      const std::string s = bench_call("state", "{}");
      live = s.find("\"listeners\":1") != std::string::npos &&
             s.find("{\"sid\":\"" + second.sid + "\"") != std::string::npos &&
             s.find("\"state\":\"LIVE\"") != std::string::npos;
      if (!live) usleep(200 * 1000);
    }
    if (!live || bench_call("record", "{\"confirm\":true}").find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("the two recorders did not hear each other in time");
      break;
    }
    while (bench_now_s() - started < kBurstAt + kRecordAfter + 1) usleep(50 * 1000);
    bench_call("stop", "{}");
    usleep(1500 * 1000);  // the take is sealed and written
    const std::string take = last_take(first.root + "/home/Music");
    float* frames = nullptr;
    int64_t count = 0;
    double rate = 0;
    if (take.empty() || hask_wav_read(take.c_str(), &frames, &count, &rate) != 0 || rate != kRate) {
      state.SkipWithError("no take");
      break;
    }
    const std::vector<double> t = burst_times(frames, count);
    free(frames);
    std::vector<double> round;
    for (size_t i = 1; i < t.size(); i++) round.push_back((t[i] - t[i - 1]) * 1000.0 / kRate);
    if (round.empty()) {
      state.SkipWithError("no echo of the burst in the take");
      break;
    }
    state.SetIterationTime(bench_percentile(round, 0.5) / 2000.0);
    rtt_ms.insert(rtt_ms.end(), round.begin(), round.end());
  }
  state.counters["one_way_ms_median"] = bench_percentile(rtt_ms, 0.5) / 2;
  state.counters["round_trip_ms_min"] = bench_percentile(rtt_ms, 0);
  state.counters["round_trip_ms_median"] = bench_percentile(rtt_ms, 0.5);
  state.counters["round_trip_ms_max"] = bench_percentile(rtt_ms, 1);
  state.counters["round_trips"] = (double)rtt_ms.size();
}
BENCHMARK(BM_TwoRecordersLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
