// One effect rack's cost on the audio thread: a full rack (gate, voice polish, EQ with every band
// set, sweep off its dead zone, limiter on; no plug-ins) over 256-frame stereo blocks at 48 kHz,
// hidden (shown:0) and as the rack the editor shows, which also feeds its tuner (shown:1).
// Reports "realtime_x": seconds of audio processed per second of one core's time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "corva_fxrack.h"
#include "corva_voice.h"

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 48000;

void BM_FxRackFullBlock(benchmark::State& state) {
  auto voice = std::make_unique<CorvaVoice>();
  auto rack = std::make_unique<CorvaFxRack>();
  corva_voice_init(voice.get(), kRate);
  corva_fxrack_init(rack.get(), voice.get(), kFrames, kRate);
  const char* sets[][2] = {
      {"gate", "1"},       {"gate_db", "-60"},  {"voice_on", "1"},    {"heat", "0.7"},    {"tone", "0.2"},
      {"eq_on", "1"},      {"eq_lc", "80"},     {"eq_hc", "14000"},   {"eq_low", "3"},    {"eq_mid", "-2"},
      {"eq_mid_hz", "1800"}, {"eq_high", "2.5"}, {"sweep", "0.3"},    {"limit_on", "1"},  {"limit_db", "-3"},
  };
  for (auto& kv : sets) corva_fxrack_set(rack.get(), kv[0], kv[1]);
  rack->hidden = state.range(0) ? 0 : 1;  // only the shown rack feeds the editor's tuner
  std::vector<float> l(kFrames), r(kFrames);
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      const float t = (float)(n * kFrames + (uint64_t)i);
      l[i] = 0.5f * std::sin(0.031f * t);
      r[i] = 0.5f * std::sin(0.047f * t);
    }
    corva_fxrack_process(rack.get(), l.data(), r.data(), kFrames, kRate);
    benchmark::DoNotOptimize(l.data());
    ++n;
  }
  state.counters["realtime_x"] =
      benchmark::Counter((double)kFrames / kRate * (double)state.iterations(), benchmark::Counter::kIsRate);
  corva_fxrack_shutdown(rack.get());
}
BENCHMARK(BM_FxRackFullBlock)->ArgName("shown")->Arg(0)->Arg(1);

}  // namespace
