// In-memory player render cost: one 256-frame block of a 10 s stereo 48 kHz buffer rendered for
// a 44.1 kHz device, once plainly and once with the whole block inside a loop crossfade (four
// interpolated reads per frame instead of two). Reports ns per block and "x_realtime": seconds of
// sound rendered per second of wall time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "corva_audio.h"
#include "corva_player.h"

namespace {

constexpr int kBlock = 256;
constexpr double kBufferRate = 48000.0;
constexpr double kDeviceRate = 44100.0;
constexpr int64_t kFrames = static_cast<int64_t>(10 * kBufferRate);

CorvaAudio* stereo_tone() {
  auto* a = new CorvaAudio{};
  a->channels = 2;
  a->rate = kBufferRate;
  a->frames = kFrames;
  a->samples = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(kFrames * 2)));
  for (int64_t k = 0; k < kFrames; k++) {
    const float s = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(k) / kBufferRate));
    a->samples[2 * k] = s;
    a->samples[2 * k + 1] = -s;
  }
  return a;
}

struct Rig {
  CorvaPlayer player;
  std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
  Rig() {
    corva_player_init(&player);
    corva_player_load(&player, stereo_tone(), true);
    corva_player_set_loop(&player, true);
  }
  ~Rig() {
    CorvaAudio* cur = nullptr;
    CorvaAudio* old = nullptr;
    corva_player_unload(&player, &cur, &old);
    corva_player_free_buffer(cur);
    corva_player_free_buffer(old);
  }
  void block() {
    corva_player_render(&player, left.data(), right.data(), kBlock, kDeviceRate);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
};

void report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / kDeviceRate, benchmark::Counter::kIsRate);
}

void BM_PlayerRenderPlain(benchmark::State& state) {
  Rig rig;
  corva_player_set_loop_fade(&rig.player, 0.0f);
  rig.block();  // takes the loaded buffer in
  for (auto _ : state) rig.block();
  report(state);
}
BENCHMARK(BM_PlayerRenderPlain);

// The whole buffer loops with a 500 ms fade; each block is sent back to the start of the fade,
// so every frame of it blends the tail with the head.
void BM_PlayerRenderCrossfading(benchmark::State& state) {
  Rig rig;
  corva_player_set_loop_fade(&rig.player, 500.0f);
  rig.block();
  const double fade_start = static_cast<double>(kFrames - static_cast<int64_t>(0.5 * kBufferRate)) /
                            static_cast<double>(kFrames);
  for (auto _ : state) {
    corva_player_seek(&rig.player, fade_start);
    rig.block();
  }
  report(state);
}
BENCHMARK(BM_PlayerRenderCrossfading);

}  // namespace
