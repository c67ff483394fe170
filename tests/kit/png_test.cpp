// Tests of the kit's PNG writer and reader: a picture comes back byte for byte, a write that
// fails leaves neither the temporary file nor a changed path, and damaged files are refused.
// Test thread only; every test writes in a temporary folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corva_png.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

// Every byte value appears, in all four channels, so a swapped channel, a lost alpha or a
// premultiplication shows.
std::vector<uint8_t> pattern(int w, int h) {
  // Casting w first makes the whole product size_t, so it isn't computed in int.
  std::vector<uint8_t> px((size_t)w * h * 4);
  // The second term shifts each pixel by 11: pixel 0 is 0, 37, 74, 111 and pixel 1 is 159, 196,
  // 233, 14, the last being 270 cut to a byte.
  for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 37 + i / 4 * 11);
  return px;
}

TEST(KitPng, WrittenPictureReadsBackTheSameBytes) {
  TempDir dir;
  // Wide and tall sizes show swapped width and height; 257 needs more than one byte for the width.
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {3, 5}, {64, 2}, {2, 64}, {257, 9}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
    const std::string path = dir / "pic.png";
    const std::vector<uint8_t> px = pattern(s.w, s.h);
    char err[512] = "";
    ASSERT_TRUE(corva_png_write(path.c_str(), px.data(), s.w, s.h, err, sizeof err)) << err;
    // A new image in each round, so nothing read for the previous size can satisfy the checks.
    CorvaPngImage img;
    ASSERT_TRUE(corva_png_read(path.c_str(), &img, err, sizeof err)) << err;
    EXPECT_EQ(img.w, s.w);
    EXPECT_EQ(img.h, s.h);
    EXPECT_EQ(img.rgba, px);
    // The list must match exactly, so a temporary file left beside the picture fails here.
    EXPECT_EQ(hask_test::entries(dir.path()), std::vector<std::string>{"pic.png"});
  }
}

TEST(KitPng, WriteReplacesAnOldFileWhole) {
  TempDir dir;
  const std::string path = dir / "snap.png";
  // The old content is no PNG and far longer than a 4 by 4 picture with its 64 pixel bytes.
  ASSERT_TRUE(hask_test::write_file(path, std::string(100000, 'x')));
  const std::vector<uint8_t> px = pattern(4, 4);
  // A null message buffer with size 0 is allowed; the result alone tells success.
  ASSERT_TRUE(corva_png_write(path.c_str(), px.data(), 4, 4, nullptr, 0));
  CorvaPngImage img;
  ASSERT_TRUE(corva_png_read(path.c_str(), &img, nullptr, 0));
  EXPECT_EQ(img.rgba, px);
  EXPECT_EQ(hask_test::entries(dir.path()), std::vector<std::string>{"snap.png"});
}

TEST(KitPng, WriteIntoAMissingFolderFailsAndLeavesNothing) {
  TempDir dir;
  const std::string path = dir / "missing/pic.png";
  const std::vector<uint8_t> px = pattern(2, 2);
  char err[512] = "";
  EXPECT_FALSE(corva_png_write(path.c_str(), px.data(), 2, 2, err, sizeof err));
  // The word looked for is part of the path, so the message has to say where the write failed.
  EXPECT_NE(std::string(err).find("missing"), std::string::npos) << err;
  EXPECT_FALSE(hask_test::exists(dir / "missing"));
  EXPECT_TRUE(hask_test::entries(dir.path()).empty());
}

TEST(KitPng, FailedRenameRemovesTheTemporaryAndKeepsThePath) {
  // A folder standing at the path: everything succeeds but the rename, the last step.
  TempDir dir;
  const std::string path = dir / "taken";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  // The file inside shows at the end that the folder kept its content.
  ASSERT_TRUE(hask_test::write_file(path + "/inside", "keep"));
  const std::vector<uint8_t> px = pattern(2, 2);
  char err[512] = "";
  EXPECT_FALSE(corva_png_write(path.c_str(), px.data(), 2, 2, err, sizeof err));
  // The message must name the step that failed.
  EXPECT_NE(std::string(err).find("rename"), std::string::npos) << err;
  EXPECT_EQ(hask_test::entries(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(hask_test::read(path + "/inside"), "keep");
}

TEST(KitPng, BadArgumentsWriteNothing) {
  TempDir dir;
  const std::string path = dir / "pic.png";
  const std::vector<uint8_t> px = pattern(2, 2);
  // Each row spoils one argument of a valid 2 by 2 call, so the refusal can come only from that
  // one.
  const struct {
    const char* name;
    const char* path;
    const uint8_t* px;
    int w, h;
  } bad[] = {
      {"no path", nullptr, px.data(), 2, 2},
      {"empty path", "", px.data(), 2, 2},
      {"no pixels", path.c_str(), nullptr, 2, 2},
      {"zero width", path.c_str(), px.data(), 0, 2},
      {"negative height", path.c_str(), px.data(), 2, -1},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    char err[256] = "";
    EXPECT_FALSE(corva_png_write(b.path, b.px, b.w, b.h, err, sizeof err));
    EXPECT_NE(err[0], '\0');
  }
  EXPECT_TRUE(hask_test::entries(dir.path()).empty());
}

TEST(KitPng, ReaderRefusesWhatIsNoWholePng) {
  TempDir dir;
  const std::string good = dir / "good.png";
  const std::vector<uint8_t> px = pattern(16, 16);
  ASSERT_TRUE(corva_png_write(good.c_str(), px.data(), 16, 16, nullptr, 0));
  const std::string bytes = hask_test::read(good);
  // With more than 60 bytes, the middle used below lies well behind the 8-byte signature.
  ASSERT_GT(bytes.size(), 60u);
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x5A;  // inside the image data: its checksum no longer holds
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a picture", "hello, not a png at all"},
      {"signature only", bytes.substr(0, 8)},
      {"cut in the middle", bytes.substr(0, bytes.size() / 2)},
      {"damaged data", flipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "bad.png";
    ASSERT_TRUE(hask_test::write_file(path, c.bytes));
    // The image starts filled, so zero width and empty pixels prove that a failed read clears it.
    CorvaPngImage img{1, 1, {1, 2, 3}};
    char err[512] = "";
    EXPECT_FALSE(corva_png_read(path.c_str(), &img, err, sizeof err));
    EXPECT_NE(err[0], '\0');
    EXPECT_EQ(img.w, 0);
    EXPECT_TRUE(img.rgba.empty());
  }
  CorvaPngImage img;
  char err[512] = "";
  EXPECT_FALSE(corva_png_read((dir / "absent.png").c_str(), &img, err, sizeof err));
  EXPECT_NE(err[0], '\0');
}

TEST(KitPng, ReaderRefusesAPictureBeyondItsBound) {
  TempDir dir;
  const std::string path = dir / "big.png";
  const std::vector<uint8_t> px = pattern(20, 10);
  ASSERT_TRUE(corva_png_write(path.c_str(), px.data(), 20, 10, nullptr, 0));
  CorvaPngImage img;
  // The last argument bounds the pixel count, bound included: 20 x 10 is 200, so 199 refuses and
  // 200 accepts.
  EXPECT_FALSE(corva_png_read(path.c_str(), &img, nullptr, 0, 199));
  EXPECT_TRUE(corva_png_read(path.c_str(), &img, nullptr, 0, 200));
}

}  // namespace
