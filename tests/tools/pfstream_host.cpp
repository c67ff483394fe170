// A station for the wire tests: one PfStream fed by a thread that stands in for the audio thread,
// pushing a sine tone at a device rate in 10 ms blocks paced by the clock. Prints "port N" once on air;
// reads "live", "pause" and "quit" lines on stdin (end of input quits). Test helper only.
//   pfstream_host [--port N] [--rate HZ] [--tone HZ] [--amp A] [--paused] [--sid-dir DIR]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pfstream.h"

int main(int argc, char** argv) {
  int port = PF_STATION_PORT;
  double rate = 48000, tone = 1000, amp = 0.5;
  bool paused = false;
  const char* sid_dir = "";
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "0";
    if (a == "--port") port = atoi(v), i++;
    else if (a == "--rate") rate = atof(v), i++;
    else if (a == "--tone") tone = atof(v), i++;
    else if (a == "--amp") amp = atof(v), i++;
    else if (a == "--sid-dir") sid_dir = v, i++;
    else if (a == "--paused") paused = true;
  }
  static PfStream station;
  if (pfstream_init(&station, "hask", "Hask", "monitor", "in", (uint16_t)port, sid_dir) != 0) return 2;
  if (paused) pfstream_set_live(&station, false);
  if (pfstream_start(&station) != 0) return 3;
  printf("port %u\n", (unsigned)station.port);
  fflush(stdout);

  std::atomic<bool> quit{false};
  std::thread audio([&] {
    const int block = (int)std::lround(rate / 100);
    std::vector<float> lr((size_t)block * 2);
    double phase = 0;
    auto next = std::chrono::steady_clock::now();
    while (!quit.load()) {
      for (int i = 0; i < block; i++) {
        const float v = (float)(amp * std::sin(phase));
        lr[2 * i] = v;
        lr[2 * i + 1] = v;
        phase += 2 * M_PI * tone / rate;
      }
      phase = std::fmod(phase, 2 * M_PI);
      pfstream_push_rate(&station, lr.data(), block, rate);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    if (!strncmp(line, "live", 4)) pfstream_set_live(&station, true);
    else if (!strncmp(line, "pause", 5)) pfstream_set_live(&station, false);
    else if (!strncmp(line, "quit", 4)) break;
  }
  quit.store(true);
  audio.join();
  pfstream_destroy(&station);
  return 0;
}
