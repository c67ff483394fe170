// fuzz_favs: feeds any bytes, split at the first form feed into favs.ini and tags.ini, to the
// family's favourites and tags store: what it reads must be storable paths, and a change written
// back must read back to the same lists. One thread (the fuzzer's); the store's folder is a scratch
// folder that each input's files replace.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_shared.h"
#include "fuzz_support.h"

namespace {

void check_path(const char* p) {
  if (!p) abort();
  const size_t n = strlen(p);
  if (n == 0 || n >= (size_t)kCorvaSharedPathBytes || strchr(p, '\n')) abort();
}

struct Lists {
  std::vector<std::string> favs;
  std::vector<std::pair<std::string, int>> tags;
  bool operator==(const Lists& o) const { return favs == o.favs && tags == o.tags; }
};

Lists lists() {
  Lists l;
  const int nf = corva_shared_favs_count();
  if (nf < 0 || nf > kCorvaSharedMaxFavs) abort();
  for (int i = 0; i < nf; i++) {
    check_path(corva_shared_fav(i));
    l.favs.emplace_back(corva_shared_fav(i));
  }
  const int nt = corva_shared_tags_count();
  if (nt < 0 || nt > kCorvaSharedMaxTags) abort();
  for (int i = 0; i < nt; i++) {
    int tag = -1;
    const char* p = corva_shared_tag_at(i, &tag);
    check_path(p);
    if (tag < 1 || tag > 9) abort();
    l.tags.emplace_back(p, tag);
  }
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzz_folder("shared");
  const std::string text((const char*)data, size);
  const size_t split = text.find('\f');
  const std::string favs = text.substr(0, split);
  const std::string tags = split == std::string::npos ? "" : text.substr(split + 1);
  fuzz_write(folder + "/favs.ini", (const uint8_t*)favs.data(), favs.size());
  fuzz_write(folder + "/tags.ini", (const uint8_t*)tags.data(), tags.size());

  corva_shared_set_dir(folder.c_str());  // forgets what it read: the next access reads these files
  lists();
  // One change of each file, then a fresh read of what was written must give what memory holds.
  corva_shared_fav_toggle("/fuzz/favourite");
  corva_shared_tag_set("/fuzz/tagged.wav", 4);
  const Lists written = lists();
  corva_shared_set_dir(folder.c_str());
  if (!(lists() == written)) abort();
  return 0;
}
