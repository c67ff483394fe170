// One effect rack's cost on the audio thread over 256-frame stereo blocks at 48 kHz:
// - FullBlock: a full rack (gate, voice polish, EQ with every band set, sweep off its dead zone,
//   limiter on; no plug-ins), hidden (shown:0) and as the rack the editor shows, which also feeds
//   its tuner (shown:1);
// - Node: each node alone in an otherwise resting rack (and the tuner alone, as the shown rack);
// - Default: the input rack a first start of the app makes (the bank's bus rack, shown), with the
//   editor on screen (its tuner and gate meter running) and off screen;
// - AtRest: a rack whose nodes are all off or neutral, hidden.
// The input (two tones) is made before timing starts and copied into the block each iteration.
// Reports "realtime_x": seconds of audio processed per second of one core's time.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corva_fxbank.h"
#include "corva_fxrack.h"
#include "corva_vocal.h"
#include "corva_voice.h"

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 48000;
constexpr int kInputBlocks = 64;

struct Input {
  std::vector<float> l, r;
  Input() : l((size_t)kFrames * kInputBlocks), r((size_t)kFrames * kInputBlocks) {
    for (size_t i = 0; i < l.size(); ++i) {
      const float t = (float)i;
      l[i] = 0.5f * std::sin(0.031f * t);
      r[i] = 0.5f * std::sin(0.047f * t);
    }
  }
};

const Input& input() {
  static const Input in;
  return in;
}

// Runs `process` on copies of the prepared input, one block per iteration.
template <class Fn>
void timed_blocks(benchmark::State& state, Fn&& process) {
  const Input& in = input();
  std::vector<float> l(kFrames), r(kFrames);
  uint64_t n = 0;
  for (auto _ : state) {
    const size_t at = (size_t)(n % kInputBlocks) * kFrames;
    memcpy(l.data(), &in.l[at], sizeof(float) * kFrames);
    memcpy(r.data(), &in.r[at], sizeof(float) * kFrames);
    process(l.data(), r.data());
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
    ++n;
  }
  state.counters["realtime_x"] =
      benchmark::Counter((double)kFrames / kRate * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// A rack with a voice processor and a vocal polish beside it, as the bank makes them.
struct Rig {
  CorvaVoice voice;
  CorvaVocal vocal;
  CorvaFxRack rack;
  Rig() {
    corva_voice_init(&voice, kRate);
    corva_fxrack_init(&rack, &voice, kFrames, kRate);
    corva_vocal_init(&vocal, kRate);
    corva_fxrack_set_vocal(&rack, &vocal);
    rack.hidden = 1;
    corva_fxrack_tick(&rack, 0.0);  // as the app's frame does: a hidden rack's readouts rest
  }
  ~Rig() { corva_fxrack_shutdown(&rack); }
  void set(const char* key, const char* value) { corva_fxrack_set(&rack, key, value); }
};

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
  if (state.range(0)) corva_fxrack_tick(rack.get(), 0.0);
  timed_blocks(state, [&](float* l, float* r) { corva_fxrack_process(rack.get(), l, r, kFrames, kRate); });
  corva_fxrack_shutdown(rack.get());
}
BENCHMARK(BM_FxRackFullBlock)->ArgName("shown")->Arg(0)->Arg(1);

// Each node alone: 0 gate, 1 voice polish, 2 vocal polish, 3 EQ, 4 sweep, 5 limiter, 6 tuner.
void BM_FxRackNode(benchmark::State& state) {
  static const char* const kNames[] = {"gate", "voice", "vocal", "eq", "sweep", "limiter", "tuner"};
  auto rig = std::make_unique<Rig>();
  switch (state.range(0)) {
    case 0: rig->set("gate", "1"), rig->set("gate_db", "-30"); break;
    case 1: rig->set("polish_chain", "voice"), rig->set("heat", "0.5"), rig->set("voice_on", "1"); break;
    case 2: rig->set("polish_chain", "vocal"), rig->set("voice_on", "1"); break;
    case 3:
      rig->set("eq_on", "1"), rig->set("eq_lc", "80"), rig->set("eq_hc", "14000"), rig->set("eq_low", "3");
      rig->set("eq_mid", "-2"), rig->set("eq_mid_hz", "1800"), rig->set("eq_high", "2.5");
      break;
    case 4: rig->set("sweep", "0.3"); break;
    case 5: rig->set("limit_on", "1"), rig->set("limit_db", "-3"); break;
    default:
      rig->rack.hidden = 0;
      corva_fxrack_tick(&rig->rack, 0.0);
      break;
  }
  state.SetLabel(kNames[state.range(0)]);
  timed_blocks(state, [&](float* l, float* r) { corva_fxrack_process(&rig->rack, l, r, kFrames, kRate); });
}
BENCHMARK(BM_FxRackNode)->ArgName("node")->DenseRange(0, 6);

// Every node off or neutral, hidden: what a rack costs that does nothing.
void BM_FxRackAtRest(benchmark::State& state) {
  auto rig = std::make_unique<Rig>();
  timed_blocks(state, [&](float* l, float* r) { corva_fxrack_process(&rig->rack, l, r, kFrames, kRate); });
}
BENCHMARK(BM_FxRackAtRest);

// The bus rack a first start makes (its settings file written into a fresh folder), shown, as the
// app runs it on every input block; range(0) says whether the editor is on screen.
void BM_FxRackDefault(benchmark::State& state) {
  char dir[] = "/tmp/bench-fxrack-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto bank = std::make_unique<CorvaFxBank>();
  corva_fxbank_init(bank.get(), kFrames, kRate);
  corva_fxbank_restore(bank.get(), dir, "hask");
  bank->on_screen = state.range(0) ? 1 : 0;
  corva_fxbank_tick(bank.get(), 0.0);
  timed_blocks(state, [&](float* l, float* r) { corva_fxbank_process_bus(bank.get(), l, r, kFrames, kRate); });
  corva_fxbank_shutdown(bank.get());
  const std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) state.SetLabel("temporary folder left behind");
}
BENCHMARK(BM_FxRackDefault)->ArgName("on_screen")->Arg(1)->Arg(0);

}  // namespace
