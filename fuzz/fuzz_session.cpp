// fuzz_session: feeds any bytes, as a session folder's session.json, to every reader of a
// manifest: the library's member editor (find, set, end of value), the take-ID lookup and the
// outbox's register. One thread (the fuzzer's); the session folder, its one take file and the
// outbox live in the scratch folder, and each input is written over the same session.json.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "hask_connect.h"
#include "hask_library.h"
#include "hask_takeid.h"

namespace {

// The take the seeds name, present as a file so the outbox writes its record.
constexpr const char* kTake = "2026-03-14 101500-b3k9q2.wav";
constexpr const char* kUnnamedTake = "loose.wav";  // its ID only the manifest knows

void editor(const char* text) {
  const char* end = reg_end(text);
  if (end && (end < text || end > text + strlen(text))) abort();
  for (const char* key : {"takes", "sample_rate", "file", "id", "name"}) {
    const char* value_end = nullptr;
    const char* value = reg_field(text, key, &value_end);
    if (value && (!value_end || value_end < value || value_end > text + strlen(text))) abort();
  }
  char* copy = reg_dup(text, nullptr);
  if (!copy) abort();
  reg_set(&copy, "name", "\"evening\"");
  reg_set(&copy, "takes", "[]");
  free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    fuzz_folder("connect");
    fuzz_folder("connect/outbox");
    const std::string f = fuzz_folder("session");
    fuzz_write(f + "/" + kTake, (const uint8_t*)"", 0);
    fuzz_write(f + "/" + kUnnamedTake, (const uint8_t*)"", 0);
    return f;
  }();

  // The editor works on C text: the input up to its first NUL.
  const std::string text((const char*)data, strnlen((const char*)data, size));
  editor(text.c_str());

  fuzz_write(folder + "/session.json", data, size);
  char id[16];
  if (hask_take_id_of((folder + "/" + kUnnamedTake).c_str(), id, sizeof id) && !hask_take_is_id(id)) abort();
  hask_connect_session(folder.c_str());
  return 0;
}
