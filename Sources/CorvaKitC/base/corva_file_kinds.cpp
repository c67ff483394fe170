// corva_file_kinds: the extension lists behind the file browser's kinds. Any thread; no state.
// Lists are tried audio, video, image, so an extension in two lists takes the first.
#include "corva_file_kinds.h"

#include <strings.h>

#include <cstring>

namespace {

// Classifies a name purely by the text after its last dot; nothing is opened on disk.
// corva_kind_of isolates that text and passes it to in_list table by table until one matches, and
// corva_kind_name turns a resulting bit into its label. A table entry longer than this bound could
// never match, because longer extensions are turned away before any lookup.
constexpr size_t kLongestExtension = 8;

constexpr const char* kAudio[] = {"wav", "wave", "mp3", "m4a",  "aac", "flac", "wma", "aif", "aiff",
                                  "caf", "ogg",  "opus", "oga", "ape", "wv",   "dsf", "mid", "midi"};
constexpr const char* kVideo[] = {"mp4", "mkv", "mov", "avi",  "webm", "wmv", "m4v",
                                  "flv", "mpg", "mpeg", "ts",  "m2ts", "ogv", "3gp"};
constexpr const char* kImage[] = {"png",  "jpg",  "jpeg", "jfif", "bmp", "gif", "webp", "ico",
                                  "tif",  "tiff", "heic", "heif", "avif", "svg", "psd", "cr2",
                                  "nef",  "arw",  "dng",  "tga",  "exr", "hdr"};

// Ignores letter case, so "WAV" matches "wav"; N comes from the array itself, so added entries
// need no count.
template <size_t N>
bool in_list(const char* ext, const char* const (&list)[N]) {
  for (const char* e : list)
    if (strcasecmp(ext, e) == 0) return true;
  return false;
}

}  // namespace

CorvaKind corva_kind_of(const char* name_or_path) {
  if (!name_or_path || !name_or_path[0]) return CORVA_KIND_OTHER;
  const char* dot = strrchr(name_or_path, '.');
  if (!dot) return CORVA_KIND_OTHER;
  const char* slash = strrchr(name_or_path, '/');
  const char* backslash = strrchr(name_or_path, '\\');
  // A dot before the last separator belongs to a folder: "a.b/readme" has no extension.
  if ((slash && slash > dot) || (backslash && backslash > dot)) return CORVA_KIND_OTHER;
  const char* ext = dot + 1;
  if (strlen(ext) > kLongestExtension) return CORVA_KIND_OTHER;
  if (in_list(ext, kAudio)) return CORVA_KIND_AUDIO;
  if (in_list(ext, kVideo)) return CORVA_KIND_VIDEO;
  if (in_list(ext, kImage)) return CORVA_KIND_IMAGE;
  return CORVA_KIND_OTHER;
}

const char* corva_kind_name(CorvaKind kind) {
  switch (kind) {
    case CORVA_KIND_AUDIO: return "AUDIO";
    case CORVA_KIND_IMAGE: return "IMAGE";
    case CORVA_KIND_VIDEO: return "VIDEO";
    case CORVA_KIND_OTHER: return "OTHER";
    default: return "";
  }
}
