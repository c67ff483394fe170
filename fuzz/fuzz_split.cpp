// fuzz_split: feeds any bytes after a two-byte cut time (in milliseconds), as a WAV file, to the
// split that cuts a take in two without decoding. A refusal leaves the file as it was and no
// second part; a split leaves two parts whose RIFF sizes agree with their lengths. One thread (the
// fuzzer's); the take is written over for each input and its second part removed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_audio.h"
#include "fuzz_support.h"

namespace {

std::string read_all(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

void check_riff(const std::string& bytes) {
  if (bytes.size() < 8 || bytes.compare(0, 4, "RIFF") != 0) abort();
  const auto* b = (const uint8_t*)bytes.data();
  const uint32_t riff = (uint32_t)b[4] | (uint32_t)b[5] << 8 | (uint32_t)b[6] << 16 | (uint32_t)b[7] << 24;
  if ((uint64_t)riff + 8 != bytes.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string folder = fuzz_folder("split");
  static const std::string take = folder + "/take.wav";
  const double at = (double)(data[0] | data[1] << 8) / 1000.0;
  const std::string before((const char*)data + 2, size - 2);
  fuzz_write(take, (const uint8_t*)before.data(), before.size());

  char second[1024];
  double cut = -1;
  const int32_t r = corva_audio_split_wav(take.c_str(), second, sizeof second, &cut, at);
  if (r == 0) {
    if (!(cut > 0) || !second[0]) abort();
    check_riff(read_all(take));
    check_riff(read_all(second));
    unlink(second);
  } else {
    if (r < -3 || r > -1 || second[0]) abort();
    if (read_all(take) != before) abort();  // a refused split changes nothing
    if (access((take + ".split").c_str(), F_OK) == 0) abort();
  }
  return 0;
}
