// The broadcast network's costs: the audio thread's push per 10 ms block (at 48 kHz and resampled from
// 44.1 kHz), the sender thread's block stamping and framing, the receiver's mix per 10 ms block for one
// and four stations, each as a multiple of real time on one core ("x_realtime"), and the end-to-end
// latency over loopback from a push to the block landing in the receiver's ring. Ephemeral ports only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "pfrecv.h"
#include "pfstream.h"

namespace {

constexpr double kBlockSeconds = 0.01;

void set_realtime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<float> tone(int frames, double rate) {
  std::vector<float> lr((size_t)frames * 2);
  for (int i = 0; i < frames; i++) lr[2 * i] = lr[2 * i + 1] = (float)(0.5 * std::sin(2 * M_PI * 1000 * i / rate));
  return lr;
}

void BM_SenderPush(benchmark::State& state) {
  const double rate = (double)state.range(0);
  const int frames = (int)std::lround(rate * kBlockSeconds);
  static PfStream s;
  pfstream_init(&s, "hask", "Hask", "monitor", "in", 0, "");
  pfstream_start(&s);
  const auto lr = tone(frames, rate);
  for (auto _ : state) {
    pfstream_push_rate(&s, lr.data(), frames, rate);
    s.core->taken.store(s.core->written.load());  // keep the ring from filling: the sender has no listener to feed
  }
  set_realtime(state);
  pfstream_destroy(&s);
}
BENCHMARK(BM_SenderPush)->Arg(48000)->Arg(44100);

void BM_SenderBlock(benchmark::State& state) {
  const auto lr = tone(PF_BLOCK_FRAMES, 48000);
  uint8_t frame[PF_AUDIO_BYTES];
  uint32_t seq = 0;
  for (auto _ : state) {
    const size_t n = pf_audio_frame(frame, PfAudioStamp{seq++, 480ull * seq, pf_timestamp(1000000, 0, 480, 0), false},
                                    lr.data());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(frame[100]);
  }
  set_realtime(state);
}
BENCHMARK(BM_SenderBlock);

void BM_RecvMix(benchmark::State& state) {
  const int stations = (int)state.range(0);
  PfRecv* r = pfrecv_create("Ear", "here", "", 0, 1, 0);
  char sid[9];
  for (int i = 0; i < stations; i++) {
    snprintf(sid, sizeof sid, "%08x", i + 1);
    pfrecv_want(r, sid, "S", "m", true);
    PfRecvStation& s = r->stations[i];
    const auto lr = tone(PFRECV_RING_FRAMES, 48000);
    std::copy(lr.begin(), lr.end(), s.ring);
    s.write_position.store(8000);
    s.connected.store(1);
  }
  float left[480], right[480];
  for (auto _ : state) {
    for (int i = 0; i < stations; i++) r->stations[i].write_position.fetch_add(480);  // the network keeps up
    pfrecv_mix(r, left, right, 480, 48000);
    benchmark::DoNotOptimize(left[7]);
  }
  set_realtime(state);
  for (int i = 0; i < stations; i++) r->stations[i].connected.store(0);
  pfrecv_destroy(r);
}
BENCHMARK(BM_RecvMix)->Arg(1)->Arg(4);

// From a push of one 480-frame block at 48 kHz on the station to the receiver's ring holding it.
void BM_EndToEndLatency(benchmark::State& state) {
  static PfStream s;
  pfstream_init(&s, "hask", "Hask", "monitor", "in", 0, "");
  pfstream_start(&s);
  PfRecv* r = pfrecv_create("Ear", "here", "", 0, 1, 0);
  pfrecv_seen(r, s.session_id, "Hask", "m", "monitor", "127.0.0.1", s.port, 1);
  pfrecv_want(r, s.session_id, nullptr, nullptr, true);
  PfRecvStation* st = &r->stations[0];
  for (int i = 0; i < 300 && !st->connected.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto lr = tone(PF_BLOCK_FRAMES, 48000);
  for (auto _ : state) {
    const uint64_t before = st->write_position.load();
    const auto t0 = std::chrono::steady_clock::now();
    pfstream_push(&s, lr.data(), PF_BLOCK_FRAMES);
    while (st->write_position.load() < before + PF_BLOCK_FRAMES &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) {
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  pfrecv_destroy(r);
  pfstream_destroy(&s);
}
BENCHMARK(BM_EndToEndLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
