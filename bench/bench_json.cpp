// Benchmarks of the kit's JSON module: validation throughput on a generated 1 MB document,
// validation plus a full walk, and the cost per value of formatting and reading numbers.
// Single-threaded; everything is generated in memory before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corva_json.h"

namespace {

// About 1 MB of objects shaped like the system's own documents.
const std::string& document() {
  // The lambda runs on the first call only, and later calls return the same string. The fixed seed
  // makes the text identical from run to run, so timings compare like with like.
  static const std::string doc = [] {
    std::mt19937_64 rng(7);
    std::string d = "{\"format\":\"bench\",\"takes\":[";
    char num[CJ_FMT_SIZE];
    // The size is tested before each object, so the text passes 1,048,576 bytes by less than one
    // object plus the closing brackets.
    for (int i = 0; d.size() < (1u << 20); i++) {
      if (i) d += ",\n";
      d += "{\"id\":" + std::to_string(i) + ",\"name\":\"Take " + std::to_string(i) +
           " caf\\u00e9 \xE2\x82\xAC\",\"gain\":";
      cj_fmt_f32(num, (float)(rng() % 1000) / 1000.0f);
      d += num;
      d += ",\"at\":";
      cj_fmt_f64(num, 1.7e9 + (double)(rng() % 100000000) / 1000.0);
      d += num;
      d += ",\"peak\":";
      // The shift leaves 53 random bits, as many as a double's significand holds, so scaling by
      // 2^-53 gives an exact value in [0, 1).
      cj_fmt_f64(num, std::ldexp((double)(rng() >> 11), -53));
      d += num;
      d += ",\"on\":true,\"tags\":[\"a\",\"b\\n\"],\"meta\":{\"x\":null,\"y\":[1,2,3]}}";
    }
    d += "]}";
    return d;
  }();
  return doc;
}

void BM_Parse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    CjValue root;
    benchmark::DoNotOptimize(cj_parse(doc.data(), doc.size(), &root, nullptr, 0));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_Parse);

// Counts v itself plus everything nested in it, one recursion per level. Member keys are not
// counted: {"x":null,"y":[1,2,3]} gives 6.
int64_t walk(CjValue v) {
  int64_t n = 1;
  CjWalk w;
  cj_iter(&w, v);
  CjValue k, item;
  if (v.type == CJ_OBJECT) {
    while (cj_next_member(&w, &k, &item)) n += walk(item);
  } else if (v.type == CJ_ARRAY) {
    while (cj_next_item(&w, &item)) n += walk(item);
  }
  return n;
}

void BM_ParseAndWalk(benchmark::State& state) {
  const std::string& doc = document();
  int64_t values = 0;
  for (auto _ : state) {
    CjValue root;
    cj_parse(doc.data(), doc.size(), &root, nullptr, 0);
    // Assigned, not summed, so the counter reports the values in one document whatever the
    // iteration count.
    values = walk(root);
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
  state.counters["values"] = (double)values;
}
BENCHMARK(BM_ParseAndWalk);

// Doubles of two kinds: random bit patterns (most need 16 or 17 digits and exponents far from
// 1) and short decimals such as settings hold.
std::vector<double> doubles(bool random_bits) {
  std::mt19937_64 rng(11);
  std::vector<double> v;
  while (v.size() < 4096) {
    double x;
    if (random_bits) {
      const uint64_t b = rng();
      memcpy(&x, &b, sizeof x);
      // Infinities and NaNs are redrawn, so the result still holds exactly 4096 numbers, which the
      // callers' & 4095 index relies on.
      if (!std::isfinite(x)) continue;
    } else {
      // The cast to signed comes before the subtraction, so low draws go negative instead of
      // wrapping. The range is -100 to 100 in steps of 0.001: a draw of 123456 gives 23.456.
      x = (double)((int64_t)(rng() % 200001) - 100000) / 1000.0;
    }
    v.push_back(x);
  }
  return v;
}

void BM_FormatF64(benchmark::State& state) {
  const std::vector<double> v = doubles(state.range(0) != 0);
  char buf[CJ_FMT_SIZE];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cj_fmt_f64(buf, v[i++ & 4095]));
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  state.SetLabel(state.range(0) ? "random bits" : "short decimals");
}
BENCHMARK(BM_FormatF64)->Arg(0)->Arg(1);

void BM_FormatF32(benchmark::State& state) {
  const std::vector<double> d = doubles(state.range(0) != 0);
  std::vector<float> v;
  // Doubles too large for a float are dropped, so v can be shorter than 4096 and is indexed with %
  // v.size() instead of a mask.
  for (double x : d)
    if (std::isfinite((float)x)) v.push_back((float)x);
  std::mt19937 rng(12);
  // Narrowed doubles are not random float patterns, so each is overwritten with 32 fresh bits,
  // redrawn until finite.
  if (state.range(0))
    for (float& f : v) {
      uint32_t b;
      do {
        b = (uint32_t)rng();
        memcpy(&f, &b, sizeof f);
      } while (!std::isfinite(f));
    }
  char buf[CJ_FMT_SIZE];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cj_fmt_f32(buf, v[i++ % v.size()]));
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  state.SetLabel(state.range(0) ? "random bits" : "short decimals");
}
BENCHMARK(BM_FormatF32)->Arg(0)->Arg(1);

void BM_ReadNumber(benchmark::State& state) {
  const bool random_bits = state.range(0) != 0;
  const int32_t width = (int32_t)state.range(1);
  std::vector<std::string> texts;
  char buf[CJ_FMT_SIZE];
  // Texts are written at double precision even when the float width is measured, so both widths
  // read the same input.
  for (double x : doubles(random_bits)) {
    cj_fmt_f64(buf, x);
    texts.push_back(buf);
  }
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ & 4095];
    double out;
    benchmark::DoNotOptimize(cj_number(t.data(), t.size(), width, &out));
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  state.SetLabel(std::string(random_bits ? "texts of random-bit doubles" : "short decimals") +
                 (width == 24 ? ", float" : ", double"));
}
// The second argument is the significand width in bits: 53 for double, 24 for float.
BENCHMARK(BM_ReadNumber)->Args({0, 53})->Args({1, 53})->Args({0, 24})->Args({1, 24});

}  // namespace
