// The live spectrum's tick: one row of 200 bands from 8,192 samples (window, 8,192-point FFT,
// magnitudes, bands, followers), as the frame runs it at most every 33 ms on the main thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "hask_spectrum.h"

namespace {

void BM_SpectrumTick(benchmark::State& state) {
  auto s = std::make_unique<HaskSpectrum>();
  hask_spectrum_init(s.get());
  std::vector<float> v(kSpectrumFft);
  for (int i = 0; i < kSpectrumFft; i++)
    v[(size_t)i] = 0.3f * (float)std::sin(0.13 * i) + 0.1f * (float)std::sin(0.71 * i);
  for (auto _ : state) {
    hask_spectrum_tick(s.get(), v.data(), kSpectrumFft, 48000.0f);
    benchmark::DoNotOptimize(s->rows[0][0]);
  }
}
BENCHMARK(BM_SpectrumTick)->Unit(benchmark::kMicrosecond);

}  // namespace
