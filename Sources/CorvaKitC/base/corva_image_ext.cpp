// corva_image_ext: the readable picture extensions. Any thread; no state.
#include "corva_image_ext.h"

#include <strings.h>

#include <cstring>

namespace {

// Entries carry no dot, because the lookup compares them with the text just after it.
constexpr const char* kReadablePictures[] = {"png",  "jpg", "jpeg", "bmp",  "gif",  "webp",
                                             "ico",  "tif", "tiff", "jfif", "heic", "avif"};

}  // namespace

bool corva_image_can_read(const char* name_or_path) {
  if (!name_or_path || !name_or_path[0]) return false;
  const char* dot = strrchr(name_or_path, '.');
  if (!dot) return false;
  const char* slash = strrchr(name_or_path, '/');
  // The last dot belongs to a folder here: "a.png/b" has no extension of its own.
  if (slash && slash > dot) return false;
  // A name ending in "." leaves an empty text, which equals no entry.
  for (const char* ext : kReadablePictures)
    if (strcasecmp(dot + 1, ext) == 0) return true;
  return false;
}
