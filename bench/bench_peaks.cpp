// Peak scan throughput: a one-hour stereo 16-bit 48 kHz WAV, written once into the temporary
// folder ($TMPDIR or /tmp), scanned by a peak job while the calling thread polls 64 bins every
// millisecond as a waveform strip would. Reports "realtime_x": seconds of sound scanned per
// second of wall time.
//
// Each scan reads the file cold, as a person's file that was not just written: before every
// iteration, outside the timing, the file is synced and its pages dropped from the page cache
// with posix_fadvise(POSIX_FADV_DONTNEED) (no root needed; see bench_cold.h). "resident_before"
// is the share of its pages still cached when the scans began (0 when the drop worked). Five
// iterations per repetition.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_cold.h"
#include "corva_peaks.h"

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 3600;

std::string temp_folder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

void put16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
void put32(unsigned char* p, unsigned v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

struct OneHourWav {
  std::string path = temp_folder() + "/hask_bench_peaks_" + std::to_string(getpid()) + ".wav";
  bool ok = false;
  OneHourWav() {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    const unsigned frames = (unsigned)(kSeconds * kRate);
    const unsigned data = frames * 4;
    unsigned char h[44];
    memcpy(h, "RIFF", 4);
    put32(h + 4, data + 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, kRate);
    put32(h + 28, kRate * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    ok = fwrite(h, 1, 44, f) == 44;
    std::vector<int16_t> block(2 * 48000);
    for (unsigned at = 0; ok && at < frames; at += 48000) {
      for (unsigned i = 0; i < 48000; i++) {
        const int16_t v = (int16_t)(12000 * std::sin(0.0575 * (double)(at + i)));
        block[2 * i] = v;
        block[2 * i + 1] = (int16_t)-v;
      }
      ok = fwrite(block.data(), 4, 48000, f) == 48000;
    }
    if (fclose(f) != 0) ok = false;
  }
  ~OneHourWav() { std::remove(path.c_str()); }
};

void BM_PeakScanOneHourWav(benchmark::State& state) {
  static OneHourWav file;
  if (!file.ok) {
    state.SkipWithError("could not write the one-hour WAV");
    return;
  }
  float bins[64];
  double resident = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench_drop_cache(file.path);
    resident = std::max(resident, bench_resident(file.path));
    state.ResumeTiming();
    CorvaPeaksJob* job = corva_peaks_begin(file.path.c_str());
    if (!job) {
      state.SkipWithError("no job");
      break;
    }
    int32_t st;
    while ((st = corva_peaks_poll(job, bins, 64, nullptr, nullptr)) == 0) usleep(1000);
    corva_peaks_end(job);
    if (st != 1) {
      state.SkipWithError("scan failed");
      break;
    }
  }
  state.counters["realtime_x"] = benchmark::Counter(kSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["resident_before"] = resident;
}

BENCHMARK(BM_PeakScanOneHourWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
