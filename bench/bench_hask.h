// The built recorder as the benchmarks that run it from outside see it: its path beside the
// benchmark, a loopback brought up in a network namespace of the benchmark's own, one headless
// run in the background with its output in a file (ended with SIGTERM, killed after 20 s), a
// remote-control call to the recorder of this network, a 48 kHz stereo input for it, and a
// percentile of the figures gathered.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "corva_ctl.h"
#include "corva_ctl_client.h"

inline double bench_now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The program `name` in the folder of this benchmark's binary.
inline std::string bench_beside(const char* name) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/')) + "/" + name;
}

// One headless run of the recorder beside the benchmark, in the given environment only.
struct BenchRun {
  pid_t pid = -1;
  // Its output and errors go to `log` (created when missing).
  bool start(std::vector<std::string> env, const std::string& log = "/dev/null") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string exe = bench_beside("hask"), flag = "--headless";
    char* argv[] = {exe.data(), flag.data(), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid = -1;
    return rc == 0;
  }
  // Ends the run; its resource use as the kernel reports it at reaping.
  rusage finish() {
    rusage use{};
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      const double end = bench_now_s() + 20;
      while (wait4(pid, &status, WNOHANG, &use) == 0) {
        if (bench_now_s() > end) {
          kill(pid, SIGKILL);
          wait4(pid, &status, 0, &use);
          break;
        }
        usleep(10 * 1000);
      }
      pid = -1;
    }
    return use;
  }
  ~BenchRun() { finish(); }
};

// One remote call to the recorder of this network and its answer ("" when none came).
inline std::string bench_call(const char* fn, const char* args) {
  CorvaCtlAsker asker{};
  static char reply[CORVA_CTL_BUF];
  reply[0] = '\0';
  if (!corva_ctl_ask(&asker, "hask", CORVA_CTL_PORT, fn, args, bench_now_s())) return "";
  int32_t r = 0;
  while ((r = corva_ctl_answer(&asker, reply, sizeof reply, bench_now_s(), 5.0)) == 0) usleep(1000);
  corva_ctl_ask_end(&asker);
  return r == 1 ? reply : "";
}

// A 48 kHz 16-bit stereo WAV of `frames` frames, both channels sample(frame) in -1..1.
template <typename Sample>
inline bool bench_write_wav(const std::string& path, uint32_t frames, Sample sample) {
  std::ofstream f(path, std::ios::binary);
  const uint32_t bytes = frames * 4;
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
  std::vector<int16_t> block;
  for (uint32_t i = 0; i < frames; i += 4096) {
    block.clear();
    for (uint32_t k = i; k < frames && k < i + 4096; k++) {
      const double v = sample(k);
      const int16_t s = (int16_t)(v >= 1 ? 32767 : v <= -1 ? -32767 : (int)(v * 32767.0 + (v < 0 ? -0.5 : 0.5)));
      block.push_back(s);
      block.push_back(s);
    }
    f.write(reinterpret_cast<const char*>(block.data()), (std::streamsize)(block.size() * sizeof(int16_t)));
  }
  return bool(f);
}

inline double bench_percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(size_t)(q * (double)(v.size() - 1) + 0.5)];
}
