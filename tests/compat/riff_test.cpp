// Tests of the shared RIFF chunk walk: what it hands each WAV reader for padded, cut-short,
// oversized and out-of-order chunks, its bound on chunk count, and the header check that
// starts it. Test thread only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hask_riff.h"
#include "test_support.h"

namespace {

std::string u32(uint32_t v) {
  // Sized to four bytes first, because the number is written straight into the string's buffer.
  std::string s(4, '\0');
  hask_riff_put_u32((unsigned char*)s.data(), v);
  return s;
}

// A chunk as written: ID, declared size, body, and the pad byte an odd body needs.
std::string chunk(const char* id, const std::string& body, bool pad = true) {
  // The declared size counts the body alone, without the 8-byte header or the pad: "LIST" with
  // "abc" declares 3 and takes up 12 bytes.
  std::string s = std::string(id, 4) + u32((uint32_t)body.size()) + body;
  if (pad && body.size() % 2) s += '\0';
  return s;
}

// The 4 counts "WAVE", which belongs to the RIFF body; with no chunks the size is 4.
std::string riff(const std::string& chunks) { return "RIFF" + u32((uint32_t)(4 + chunks.size())) + "WAVE" + chunks; }

// A copy of what the walk reported for one chunk, kept after the walk has moved on.
struct Seen {
  std::string id;
  // As declared in the header, even when the file holds less.
  uint32_t size;
  // Offset in the file of the body's first byte.
  uint64_t body;
  // Body bytes the file really holds.
  uint64_t present;
};

// Walks a file holding the bytes; false when the walk does not start.
bool walk(const std::string& bytes, std::vector<Seen>* seen, int max_chunks = 0) {
  // Adds to the list without emptying it, so a caller that walks twice clears it in between. A
  // max_chunks of 0 sets no limit.
  hask_test::TempDir dir;
  const std::string path = dir / "w.wav";
  hask_test::write_file(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  HaskRiffWalk w;
  const bool started = hask_riff_begin(&w, fd, max_chunks);
  HaskRiffChunk c;
  while (started && hask_riff_next(&w, &c)) seen->push_back({std::string(c.id, 4), c.size, c.body, c.present});
  close(fd);
  return started;
}

TEST(RiffWalk, ChunksAsDeclared) {
  const std::string fmt16(16, 'f');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Seen> want;
  };
  // The first body is at 12 + 8 = 20. After a 16-byte body the next is at 20 + 16 + 8 = 44; after
  // "abc" and its pad it is at 20 + 4 + 8 = 32. Cutting the file at 30 leaves 10 of the 16 bytes.
  // The oversized case keeps the first 16 bytes, up to the chunk's ID, and puts its own size after
  // them.
  const Case cases[] = {
      {"fmt then data", riff(chunk("fmt ", fmt16) + chunk("data", "abcd")),
       {{"fmt ", 16, 20, 16}, {"data", 4, 44, 4}}},
      {"odd-sized chunk skips its pad byte", riff(chunk("LIST", "abc") + chunk("data", "xy")),
       {{"LIST", 3, 20, 3}, {"data", 2, 32, 2}}},
      {"data before fmt, in file order", riff(chunk("data", "abcd") + chunk("fmt ", fmt16)),
       {{"data", 4, 20, 4}, {"fmt ", 16, 32, 16}}},
      {"truncated chunk says how much is present", riff(chunk("fmt ", fmt16)).substr(0, 30),
       {{"fmt ", 16, 20, 10}}},
      {"size past the end stops the walk after it", riff(chunk("data", "ab", false)).substr(0, 16) + u32(0xFFFFFFFFu) + "ab",
       {{"data", 0xFFFFFFFFu, 20, 2}}},
      {"a last odd chunk without its pad byte", riff(chunk("data", "abc", false)), {{"data", 3, 20, 3}}},
      {"fewer than 8 bytes after a chunk end it", riff(chunk("data", "ab")) + "junk", {{"data", 2, 20, 2}}},
      {"no chunks at all", riff(""), {}},
  };
  for (const Case& c : cases) {
    std::vector<Seen> seen;
    ASSERT_TRUE(walk(c.bytes, &seen)) << c.name;
    // Must hold before the loop, which indexes both lists by the same counter.
    ASSERT_EQ(seen.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < seen.size(); i++) {
      EXPECT_EQ(seen[i].id, c.want[i].id) << c.name << " #" << i;
      EXPECT_EQ(seen[i].size, c.want[i].size) << c.name << " #" << i;
      EXPECT_EQ(seen[i].body, c.want[i].body) << c.name << " #" << i;
      EXPECT_EQ(seen[i].present, c.want[i].present) << c.name << " #" << i;
    }
  }
}

TEST(RiffWalk, RefusesWhatIsNotRiffWave) {
  // The last one is 11 bytes long, one short of a full header. The lengths printed on failure (0,
  // 4, 12, 12, 11) help to tell the cases apart.
  const std::string cases[] = {"", "RIFF", "RIFX" + u32(4) + "WAVE", "RIFF" + u32(4) + "AVI ", "RIFF" + u32(4) + "WAV"};
  for (const std::string& bytes : cases) {
    std::vector<Seen> seen;
    EXPECT_FALSE(walk(bytes, &seen)) << bytes.size();
  }
  HaskRiffWalk w;
  // A descriptor from a failed open is refused in the same way.
  EXPECT_FALSE(hask_riff_begin(&w, -1, 0));
}

TEST(RiffWalk, ChunkBoundStopsACraftedFile) {
  std::string many;
  for (int i = 0; i < 50; i++) many += chunk("JUNK", "");
  std::vector<Seen> seen;
  ASSERT_TRUE(walk(riff(many), &seen, 10));
  // Reaching the bound ends the walk as the end of the file would: it still counts as started, and
  // the first ten chunks are kept.
  EXPECT_EQ(seen.size(), 10u);
  seen.clear();
  ASSERT_TRUE(walk(riff(many), &seen, 0));
  EXPECT_EQ(seen.size(), 50u);
}

TEST(RiffWalk, ReadsOnlyWhatTheFileHolds) {
  hask_test::TempDir dir;
  const std::string path = dir / "r.wav";
  hask_test::write_file(path, riff(chunk("data", "abcdef")).substr(0, 24));  // 4 of 6 bytes present
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  HaskRiffWalk w;
  HaskRiffChunk c;
  ASSERT_TRUE(hask_riff_begin(&w, fd, 0));
  ASSERT_TRUE(hask_riff_next(&w, &c));
  char out[8] = {};
  // Offset 1 within the body plus 3 bytes ends exactly at the 4 present.
  EXPECT_TRUE(hask_riff_read(&w, &c, 1, out, 3));
  EXPECT_EQ(std::string(out, 3), "bcd");
  // Both reads fit the declared 6 bytes but go past the 4 present, so it is the present count that
  // limits a read.
  EXPECT_FALSE(hask_riff_read(&w, &c, 0, out, 5));
  EXPECT_FALSE(hask_riff_read(&w, &c, 5, out, 1));
  // The next chunk would start at 26, past the file's 24 bytes.
  EXPECT_FALSE(hask_riff_next(&w, &c));
  close(fd);
}

}  // namespace
