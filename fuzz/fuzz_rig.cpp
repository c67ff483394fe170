// fuzz_rig: feeds any bytes to the rig file decoder, then checks that what it read is in range
// (a second repair pass changes nothing) and that writing it and reading it back writes the very
// same text again. One thread (the fuzzer's); the two documents live for the whole run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_rig_codec.h"

namespace {

std::string encode(const CorvaRigDoc* doc) {
  const uint64_t n = corva_rig_encode(doc, nullptr, 0);
  std::string s(n + 1, '\0');
  if (corva_rig_encode(doc, s.data(), s.size()) != n || strlen(s.c_str()) != n) abort();
  s.resize(n);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CorvaRigDoc* doc = corva_rig_doc_new();
  static CorvaRigDoc* again = corva_rig_doc_new();
  if (!doc || !again) abort();
  char msg[160];
  const int code = corva_rig_decode((const char*)data, size, doc, msg, sizeof msg);
  if (code < CORVA_RIG_DECODED || code > CORVA_RIG_NO_MEMORY) abort();
  if ((code == CORVA_RIG_DECODED) != (msg[0] == '\0')) abort();
  if (code > CORVA_RIG_READ_ONLY) return 0;
  if (corva_rig_doc_sanitize(doc)) abort();
  const std::string first = encode(doc);
  const int code2 = corva_rig_decode(first.data(), first.size(), again, msg, sizeof msg);
  if (code2 > CORVA_RIG_READ_ONLY || (code2 == CORVA_RIG_READ_ONLY) != (code == CORVA_RIG_READ_ONLY)) abort();
  if (encode(again) != first) abort();
  return 0;
}
