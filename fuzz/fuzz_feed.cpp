// fuzz_feed: feeds any bytes, as a release feed, to the updater's pick: it answers one of its three
// results, an invalid feed always says why and leaves the release cleared, and a picked release
// holds a version, a 64-digit lower-case revision, a signature and a URL the URL rule accepts.
// One thread (the fuzzer's); no files.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "corva_update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsetenv("PENNFOLD_UPDATE_FEED");  // the maker's feed: no local archives
  CorvaRelease rel;
  const char* why = nullptr;
  const int r = corva_update_pick((const char*)data, size, "hask", &rel, &why);
  if (r == CORVA_PICK_INVALID) {
    if (!why || rel.version[0] || rel.url[0]) abort();
    return 0;
  }
  if (r == CORVA_PICK_NONE) {
    if (why || rel.version[0]) abort();
    return 0;
  }
  if (r != CORVA_PICK_OK || why) abort();
  if (!rel.version[0] || strlen(rel.revision) != 64 || !rel.signature[0] || !corva_update_url_ok(rel.url)) abort();
  for (int i = 0; i < 64; i++)
    if (!isxdigit((unsigned char)rel.revision[i]) || isupper((unsigned char)rel.revision[i])) abort();
  if (rel.bytes < 0) abort();
  return 0;
}
