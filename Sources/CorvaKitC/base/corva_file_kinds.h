// corva_file_kinds: sorts a file name into audio, image, video or other by its extension, for the
// file browser's kind filter and chips and the flat walker. Any thread; no state.
#pragma once

#include <cstdint>

// Kind bits; a filter is a mask of several (15, or 0 in the browser's record, means every kind).
typedef int32_t CorvaKind;
enum : CorvaKind {
  CORVA_KIND_AUDIO = 1,
  CORVA_KIND_IMAGE = 2,
  CORVA_KIND_VIDEO = 4,
  CORVA_KIND_OTHER = 8,
};
constexpr CorvaKind kCorvaKindAll = 15;

// The kind bit of a name or path (other for null, empty, no extension or an unknown one).
CorvaKind corva_kind_of(const char* name_or_path);
// "AUDIO", "IMAGE", "VIDEO" or "OTHER" for one bit; "" for any other value.
const char* corva_kind_name(CorvaKind kind);
