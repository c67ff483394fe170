// File kinds and the picture extension test: names sorted by extension, with dots in folder names,
// hidden names and overlong extensions.
#include "corva_file_kinds.h"
#include "corva_image_ext.h"

#include <gtest/gtest.h>

#include <string>

// The part after the last dot decides, whatever its letter case: "archive.tar.gz" is judged by
// "gz" alone. A dot before the last slash or backslash belongs to a folder, so "/my.folder/README"
// has no extension, while ".wav" counts as one with nothing before it.
TEST(FileKinds, KindOfNames) {
  struct Case {
    const char* name;
    CorvaKind kind;
  };
  const Case cases[] = {
      {"take.WAV", CORVA_KIND_AUDIO},
      {"/music/loop.Flac", CORVA_KIND_AUDIO},
      {"song.midi", CORVA_KIND_AUDIO},
      {".wav", CORVA_KIND_AUDIO},
      {"clip.m2ts", CORVA_KIND_VIDEO},
      {"clip.3GP", CORVA_KIND_VIDEO},
      {"raw.cr2", CORVA_KIND_IMAGE},
      {"shot.JPEG", CORVA_KIND_IMAGE},
      {"archive.tar.gz", CORVA_KIND_OTHER},
      {"README", CORVA_KIND_OTHER},
      {"/my.folder/README", CORVA_KIND_OTHER},
      {"C:\\my.wav\\file", CORVA_KIND_OTHER},
      {"x.wavewavew", CORVA_KIND_OTHER},  // 9 bytes, begins like a known one
      {"x.", CORVA_KIND_OTHER},
      {"", CORVA_KIND_OTHER},
      {nullptr, CORVA_KIND_OTHER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kind, corva_kind_of(c.name)) << (c.name ? c.name : "(null)");
}

TEST(FileKinds, NamesOfBits) {
  // Kinds are single bits. Zero, a sum such as 3, and values outside the four give an empty string
  // and not null, which EXPECT_STREQ would tell apart.
  EXPECT_STREQ("AUDIO", corva_kind_name(1));
  EXPECT_STREQ("IMAGE", corva_kind_name(2));
  EXPECT_STREQ("VIDEO", corva_kind_name(4));
  EXPECT_STREQ("OTHER", corva_kind_name(8));
  for (CorvaKind k : {0, 3, 15, 16, -1}) EXPECT_STREQ("", corva_kind_name(k)) << k;
}

TEST(ImageExt, ReadablePictures) {
  struct Case {
    const char* name;
    bool readable;
  };
  // Narrower than the image kind: "raw.cr2" sorts as an image in KindOfNames and yet can't be read
  // here. "x.png.txt" fails on its last extension.
  const Case cases[] = {
      {"photo.JPG", true}, {"a.b/c.heic", true}, {"x.avif", true}, {".png", true},
      {"noext", false},    {"dir.png/file", false}, {"", false},  {nullptr, false},
      {"raw.cr2", false},  {"x.svg", false},        {"x.png.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.readable, corva_image_can_read(c.name)) << (c.name ? c.name : "(null)");
}
