// Benchmarks of the remote-control work a frame pays for: decoding requests (a function with a
// JSON object, a route with a capture), the registry's values object for 48 rows, and the
// registry's per-frame look for changes the application made.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "corva_ctl.h"
#include "corva_state.h"

namespace {

// Encodes an OSC string: the text, a terminating zero, then zeros up to a multiple of four bytes.
// The first zero is unconditional, so a text already four bytes long takes eight, while ",s" takes
// four.
std::string osc_str(const std::string& s) {
  std::string b = s;
  b.push_back('\0');
  while (b.size() % 4) b.push_back('\0');
  return b;
}

// Encodes an OSC float as its IEEE 754 bits in big-endian order; -20 becomes the bytes C1 A0 00
// 00.
std::string osc_f32(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  u = htonl(u);
  // The explicit length keeps zero bytes, which would otherwise end the string early.
  return std::string((const char*)&u, 4);
}

const CorvaCtlRoute kRoutes[] = {
    {"transport/record", "record", nullptr, 1},
    {"transport/stop", "stop", nullptr, 1},
    {"transport/zero", "transport.zero", nullptr, 1},
    {"gate/hold", "hold", "on:bool", 1},
    {"gate/latch", "latch", "on:bool", 1},
    {"gate/*", "set", "key,value", 1},
};

// Row keys such as "n7"; the registry copies them.
const char* name(const char* prefix, int i) {
  // One buffer serves every call, so a returned name lasts only until the next call.
  static char buf[16];
  snprintf(buf, sizeof buf, "%s%d", prefix, i);
  return buf;
}

void decode_bench(benchmark::State& st, const std::string& dg) {
  auto ctl = std::make_unique<CorvaCtl>();
  // The 6 is the number of rows in kRoutes and must change with them.
  corva_ctl_init(ctl.get(), "hask", 9120, "1.4.0", kRoutes, 6);
  CorvaCtlCall call;
  for (auto _ : st) {
    benchmark::DoNotOptimize(corva_ctl_decode(ctl.get(), dg.data(), (int32_t)dg.size(), &call));
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)dg.size());
}

void BM_DecodeFunctionWithObject(benchmark::State& st) {
  // The packet is 80 bytes: 24 of address, 4 of type tag and 52 of JSON text, padding included.
  decode_bench(st, osc_str("/pennfold/hask/fn/set") + osc_str(",s") +
                       osc_str("{\"key\":\"threshold_db\",\"value\":-30,\"input\":\"bus\"}"));
}
BENCHMARK(BM_DecodeFunctionWithObject);

void BM_DecodeRouteWithCapture(benchmark::State& st) {
  decode_bench(st, osc_str("/pennfold/hask/gate/threshold_db") + osc_str(",f") + osc_f32(-20));
}
BENCHMARK(BM_DecodeRouteWithCapture);

void BM_RegistryJson48Rows(benchmark::State& st) {
  static const char* const kOffOn[] = {"OFF", "ON"};
  auto s = std::make_unique<CorvaState>();
  corva_state_init(s.get(), nullptr, nullptr);
  static float nums[24];
  static int32_t idx[20];
  static char texts[4][1024];
  // 24 numbers, 20 choices and 4 texts make the 48 rows.
  for (int i = 0; i < 24; i++)
    corva_state_num(s.get(), "GATE", name("n", i), "N", &nums[i], "dB", -80, 0, 0.5f);
  for (int i = 0; i < 20; i++)
    corva_state_choice(s.get(), "VIEW", name("c", i), "C", &idx[i], kOffOn, 2);
  for (int i = 0; i < 4; i++) {
    snprintf(texts[i], sizeof texts[i], "/home/user/Music/hask/session %d", i);
    corva_state_text(s.get(), "LIBRARY", name("t", i), "T", texts[i], 1024);
  }
  static char buf[8192];
  for (auto _ : st) benchmark::DoNotOptimize(corva_state_json(s.get(), buf, sizeof buf));
}
BENCHMARK(BM_RegistryJson48Rows);

// Nothing writes to the values during the loop, so this times the pass that finds no change.
void BM_RegistryWatch48Rows(benchmark::State& st) {
  static const char* const kOffOn[] = {"OFF", "ON"};
  auto s = std::make_unique<CorvaState>();
  corva_state_init(s.get(), nullptr, nullptr);
  static float nums[24];
  static int32_t idx[24];
  for (int i = 0; i < 24; i++) {
    corva_state_num(s.get(), "G", name("n", i), "N", &nums[i], "dB", -80, 0, 0.5f);
    corva_state_choice(s.get(), "V", name("c", i), "C", &idx[i], kOffOn, 2);
  }
  double t = 0;
  // The clock moves on 16 ms before each call, about one frame at 60 Hz.
  for (auto _ : st) corva_state_watch(s.get(), t += 0.016);
}
BENCHMARK(BM_RegistryWatch48Rows);

}  // namespace
