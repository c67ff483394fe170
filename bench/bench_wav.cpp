// Take writing throughput: a 60 s stereo take at 48 kHz written from the tape as a 16-bit and a
// 24-bit WAV file into the temporary folder ($TMPDIR or /tmp), including the flush to disk.
// Reports bytes per second and "realtime_x", seconds of audio written per second of wall time.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hask_wav.h"

namespace {

constexpr double kRate = 48000;
constexpr double kTakeSeconds = 60;

struct TakeOnTape {
  HaskTape tape;
  int64_t frames = 0;
  TakeOnTape() {
    // The engine's chunk length (10 s), a tape just long enough for the take.
    if (hask_tape_init(&tape, 1, 10.0, 1.5, kRate) != 0) std::abort();
    frames = (int64_t)(kTakeSeconds * kRate);
    hask_tape_grow_ahead(&tape, frames, 1);
    for (int64_t f = 0; f < frames; f++) {
      float v = 0.8f * (float)std::sin(0.0575 * (double)f);
      hask_tape_put(&tape, f, v, -v);
    }
  }
  ~TakeOnTape() { hask_tape_destroy(&tape); }
};

std::string temp_folder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

void BM_WavWriteTake(benchmark::State& state) {
  static TakeOnTape take;
  const int bits = (int)state.range(0);
  const std::string path = temp_folder() + "/hask_bench_" + std::to_string(getpid()) + ".wav";
  for (auto _ : state) {
    if (hask_wav_write_tape_range(path.c_str(), &take.tape, 0, take.frames, bits, kRate) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
  }
  const int64_t bytes = kHaskWavHeaderBytes + take.frames * 2 * (bits / 8);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["realtime_x"] = benchmark::Counter(kTakeSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WavWriteTake)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
