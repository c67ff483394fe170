// fuzz_fxrack: feeds any bytes, as the lines of a rack file, through the rack's key table, then
// checks that what it took is sound: the order is still a permutation of the nine nodes (and its
// packed word agrees), every value stayed finite and in its range, and the rack's JSON object is
// one well-formed JSON value. One thread (the fuzzer's); the rack and its processors live for the
// whole run and are made afresh for each input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_fxrack.h"
#include "corva_json.h"
#include "corva_vocal.h"
#include "corva_voice.h"

namespace {

void must(bool ok) {
  if (!ok) abort();
}

void check_finite_in(float v, float lo, float hi) { must(std::isfinite(v) && v >= lo && v <= hi); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CorvaFxRack* rack = new CorvaFxRack();
  static CorvaVoice* voice = new CorvaVoice();
  static CorvaVocal* vocal = new CorvaVocal();
  corva_voice_init(voice, 48000.0);
  corva_vocal_init(vocal, 48000.0);
  corva_fxrack_init(rack, voice, 256, 48000.0);
  corva_fxrack_set_vocal(rack, vocal);

  // Lines as the rack file's reader splits them: up to the first '=', the rest the value.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('\0') != std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!value.empty() && value.back() == '\r') value.pop_back();
    kv_apply(rack, key.c_str(), value.c_str());
  }
  corva_eq_clamp(&rack->eq);
  voice_push(rack);

  bool seen[kCorvaFxNodes] = {};
  const uint64_t packed = rack->packed_order.load();
  for (int k = 0; k < kCorvaFxNodes; k++) {
    const int node = rack->order[k];
    must(node >= 0 && node < kCorvaFxNodes && !seen[node]);
    seen[node] = true;
    must((int)((packed >> (4 * k)) & 0xF) == node);
  }
  check_finite_in(rack->gate_db, -80.0f, 0.0f);
  check_finite_in(rack->vocal_seed, -15.0f, 15.0f);
  for (const CorvaFxSlot& s : rack->slots) must(memchr(s.path, 0, sizeof s.path) != nullptr);

  static char json[8192];
  const int n = corva_fxrack_json(rack, json, sizeof json);
  must(n > 0 && n < (int)sizeof json);
  CjValue v;
  must(cj_parse(json, (uint64_t)n, &v, nullptr, 0));
  corva_fxrack_shutdown(rack);
  return 0;
}
