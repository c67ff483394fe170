// fuzz_rackfile: feeds any bytes, as a rack file, to the rack's own reader (the restore a bank
// runs for each rack), then checks that what it took is sound, and that the file the rack writes
// reads back to the same file. No plug-in host is set, so no path in the file is ever loaded.
// One thread (the fuzzer's); the rack file lives in a scratch folder.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_fxrack.h"
#include "corva_json.h"
#include "corva_vocal.h"
#include "corva_voice.h"
#include "fuzz_support.h"

namespace {

void must(bool ok) {
  if (!ok) abort();
}

std::string read_all(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

void restore(CorvaFxRack* rack, CorvaVoice* voice, CorvaVocal* vocal, const std::string& folder) {
  corva_voice_init(voice, 48000.0);
  corva_vocal_init(vocal, 48000.0);
  corva_fxrack_init(rack, voice, 256, 48000.0);
  corva_fxrack_set_vocal(rack, vocal);
  corva_fxrack_restore(rack, folder.c_str(), "fuzz");
}

void check(CorvaFxRack* rack) {
  bool seen[kCorvaFxNodes] = {};
  const uint64_t packed = rack->packed_order.load();
  for (int k = 0; k < kCorvaFxNodes; k++) {
    const int node = rack->order[k];
    must(node >= 0 && node < kCorvaFxNodes && !seen[node]);
    seen[node] = true;
    must((int)((packed >> (4 * k)) & 0xF) == node);
  }
  must(std::isfinite(rack->gate_db) && rack->gate_db >= -80.0f && rack->gate_db <= 0.0f);
  must(std::isfinite(rack->vocal_seed) && rack->vocal_seed >= -15.0f && rack->vocal_seed <= 15.0f);
  for (const CorvaFxSlot& s : rack->slots) must(memchr(s.path, 0, sizeof s.path) != nullptr);
  static char json[8192];
  const int n = corva_fxrack_json(rack, json, sizeof json);
  must(n > 0 && n < (int)sizeof json);
  CjValue v;
  must(cj_parse(json, (uint64_t)n, &v, nullptr, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CorvaFxRack* rack = new CorvaFxRack();
  static CorvaVoice* voice = new CorvaVoice();
  static CorvaVocal* vocal = new CorvaVocal();
  static const std::string folder = fuzz_folder("rack");
  static const std::string file = folder + "/fuzz-rack.ini";
  fuzz_write(file, data, size);

  restore(rack, voice, vocal, folder);
  check(rack);
  // What it writes is read back whole: writing it again changes nothing.
  corva_fxrack_save(rack);
  const std::string first = read_all(file);
  corva_fxrack_shutdown(rack);
  restore(rack, voice, vocal, folder);
  check(rack);
  corva_fxrack_save(rack);
  must(read_all(file) == first);
  corva_fxrack_shutdown(rack);
  return 0;
}
