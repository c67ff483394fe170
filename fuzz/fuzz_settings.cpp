// fuzz_settings: feeds any bytes, as hask.ini, to the settings loader (through the configuration
// folder, which points into the scratch folder) and line by line to the line parser, then checks
// that whatever was stored writes out as a text that reads back to the same record. One thread
// (the fuzzer's); each input is written over the same scratch hask.ini.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "hask_settings.h"

namespace {

constexpr int kTextBytes = 1 << 16;

// Applies every LF-ended line of text, as the loader splits them.
void apply_lines(HaskSettings* s, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);  // a NUL inside ends it early, as C text
    hask_settings_apply(s, line.c_str());
    at = end + 1;
  }
}

// Written, read back and written again, the text must not change.
void check_round_trip(const HaskSettings* s) {
  static char first[kTextBytes], second[kTextBytes];
  const int32_t n = hask_settings_text(s, first, kTextBytes);
  if (n <= 0) abort();  // the record always fits the file's text
  static HaskSettings back;
  hask_settings_defaults(&back);
  apply_lines(&back, std::string(first, (size_t)n));
  const int32_t m = hask_settings_text(&back, second, kTextBytes);
  if (m != n || memcmp(first, second, (size_t)n) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string ini = [] {
    const std::string folder = fuzz_folder("PennFold");
    std::string dir(1024, '\0');
    hask_settings_dir(dir.data(), (int32_t)dir.size());
    if (folder != dir.c_str()) abort();  // the loader would read some other hask.ini
    return folder + "/hask.ini";
  }();
  static HaskSettings s;

  fuzz_write(ini, data, size);
  hask_settings_load(&s);
  if (!hask_settings_existed()) abort();
  check_round_trip(&s);

  hask_settings_defaults(&s);
  apply_lines(&s, std::string((const char*)data, size));
  check_round_trip(&s);
  return 0;
}
