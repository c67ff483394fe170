// Window benchmarks on a private X server (Xvfb, started and ended here; the software renderer
// where there is no GPU): an empty 1120 × 720 window (clear and chrome) drawn and presented as fast
// as it goes, and through the pump at its 60-a-second pace, in frames per second and milliseconds
// of main-thread CPU per frame.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corva_draw.h"
#include "corva_thread.h"
#include "corva_window.h"

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The display server for the run: its own display number, chosen by the server and read back
// from the pipe it reports on.
struct PrivateX {
  pid_t pid = -1;
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      dup2(fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (pid < 0 || number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }
  ~PrivateX() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Empty {
  CorvaWindow win{};
  CorvaDraw* draw = nullptr;
  bool open() {
    CorvaWindowPlacement p{100, 180, 1120, 720, false, true};
    if (!corva_window_create(&win, "hask CORVA", &p, 800, 480, false)) return false;
    draw = corva_draw_create(win.device, kCorvaPixelBGRA);
    return draw != nullptr;
  }
  void frame() {
    static const float clear[4] = {0.12f, 0.13f, 0.15f, 1};
    corva_window_measure(&win);
    if (!corva_window_frame_begin(&win, draw, clear)) return;
    corva_draw_begin(draw, 0, 0, win.scale);
    corva_window_draw_chrome(draw, &win, nullptr, 10, 10, 1.0f / 60);
    corva_draw_end(draw);
    corva_window_present(&win);
  }
  ~Empty() {
    if (draw) corva_draw_destroy(draw);
    corva_window_destroy(&win);
  }
};

// Frames drawn as fast as they go (each followed by a pump without waiting), or through the pump
// as the application runs them: the frame callback at most 60 times a second.
void measure(benchmark::State& state, bool pumped) {
  corva_thread_set_role(CORVA_THREAD_MAIN);
  PrivateX x;
  Empty e;
  if (!x.start() || !e.open()) {
    state.SkipWithError("no private X server or window");
    return;
  }
  if (pumped) corva_window_live(&e.win, [](void* u) { ((Empty*)u)->frame(); }, &e);
  corva_window_show(&e.win);
  int frames = 0;
  const double cpu0 = thread_cpu_seconds();
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (auto _ : state) {
    if (pumped) {
      while (!corva_window_pump(&e.win, 0.1)) {
      }
    } else {
      e.frame();
      corva_window_pump(&e.win, 0);
    }
    ++frames;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double wall = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  state.counters["fps"] = frames / wall;
  state.counters["main_ms_per_frame"] = frames ? (thread_cpu_seconds() - cpu0) * 1000 / frames : 0;
}

void BM_WindowEmptyFrame(benchmark::State& state) { measure(state, false); }
BENCHMARK(BM_WindowEmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WindowPumped(benchmark::State& state) { measure(state, true); }
BENCHMARK(BM_WindowPumped)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
