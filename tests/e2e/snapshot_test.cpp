// Snapshot mode of the built binary: with no display at all it draws its offscreen frame and writes
// the last one as an opaque 8-bit RGB PNG of 2520 × 1400 pixels, prints the path and exits 0;
// an unwritable path gives the snapshot's failure code with nothing printed; a failed start-up 13.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kRecording = std::string(HASK_SOURCE_RESOURCES) + "/input/bursts.wav";

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t)(uint8_t)b[at] << 24 | (uint32_t)(uint8_t)b[at + 1] << 16 | (uint32_t)(uint8_t)b[at + 2] << 8 |
         (uint32_t)(uint8_t)b[at + 3];
}

// Checks every chunk's CRC, inflates the image data, walks the row filters back to pixels and
// prints "W H DEPTH TYPE R,G,B" with the pixel seen most often, then " R,G,B" for every pixel
// named by an "X,Y" argument.
constexpr const char* kPngReader = R"PY(
import struct, sys, zlib, collections
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, ihdr = 8, b'', None
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    assert struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])[0] == zlib.crc32(kind + body) & 0xffffffff
    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if kind == b'IDAT': idat += body
    pos += 12 + n
w, h, depth, ctype = ihdr[:4]
raw = zlib.decompress(idat)
bpp, stride = 3, w * 3
assert len(raw) == h * (stride + 1)
prev, rows = bytearray(stride), []
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prev[i], prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line); prev = line
counts = collections.Counter()
for y in range(0, h, 7):
    for x in range(0, w, 7):
        counts[tuple(rows[y][x * 3:x * 3 + 3])] += 1
out = [str(w), str(h), str(depth), str(ctype), ','.join(map(str, counts.most_common(1)[0][0]))]
for arg in sys.argv[2:]:
    x, y = map(int, arg.split(','))
    out.append(','.join(map(str, rows[y][x * 3:x * 3 + 3])))
print(' '.join(out))
)PY";

class Snapshot : public ::testing::Test {
 protected:
  // The frame opens the remote-control port like every mode's: never on the shared network.
  void SetUp() override {
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    extra.push_back("PENNFOLD_AUDIO_FILE=" + kRecording);
    return home_.env(extra);  // no DISPLAY: a snapshot needs none
  }
  hask_e2e::Home home_;
};

TEST_F(Snapshot, WritesAnOpaquePngOfTheWholeFramePrintsItsPathAndTakesNoLock) {
  const std::string shot = home_.root() + "/s.png";
  const hask_test::RunResult r = hask_e2e::run_hask({"--snapshot", shot}, env(), 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, shot + "\n");
  EXPECT_FALSE(hask_test::exists(home_.runtime() + "/pennfold-hask.lock"));

  const std::string png = hask_test::read(shot);
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(png, 16), 2520u);  // 1260 × 700 points at two pixels a point
  EXPECT_EQ(be32(png, 20), 1400u);
  EXPECT_EQ((int)png[24], 8);  // bits per sample
  EXPECT_EQ((int)png[25], 2);  // RGB, no alpha
  EXPECT_TRUE(hask_test::leftover_temps(home_.root()).empty());

  if (!hask_test::have_program("python3")) return;
  const std::string reader = home_.root() + "/png.py";
  ASSERT_TRUE(hask_test::write_file(reader, kPngReader));
  // Pixels (two a point) of the main view in a 1260 x 700 window: the scope's black ground near its
  // top (the columns, scaled to 0.92 of the height at most, never reach it), the
  // side panel's ground right of its faders (#18181a), the tape strip's ground (#18181a) and the
  // page ground (#0c0c0d) between the buttons and the foot line.
  const hask_test::RunResult py =
      hask_test::run({"python3", reader, shot, "400,92", "2510,600", "1600,1200", "1260,1352"}, {}, 120000);
  ASSERT_EQ(py.exit_code, 0) << py.err;
  // Size, depth and colour type, the colour seen most (it depends on what the input played by
  // then), and the four pixels.
  EXPECT_EQ(py.out.substr(0, 14), "2520 1400 8 2 ") << py.out;
  const size_t points = py.out.find(' ', 14);
  ASSERT_NE(points, std::string::npos) << py.out;
  EXPECT_EQ(py.out.substr(points), " 0,0,0 24,24,26 24,24,26 12,12,13\n");
}

TEST_F(Snapshot, UnwritablePathExitsWithTheSnapshotFailureAndPrintsNothing) {
  const std::string shot = home_.root() + "/no-such-folder/s.png";
  const hask_test::RunResult r = hask_e2e::run_hask({"--snapshot", shot}, env(), 120000);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(hask_test::exists(shot));
}

// Paths given with --open are worked off by the first frame: a gone one, a session of the library
// (the first-run sample's) and a folder that is no session, each with what the user is told.
TEST_F(Snapshot, OpenedPathsAreWorkedOffByTheFrame) {
  const std::string session = home_.write_dir() + "/2026-10-05/124424";
  const std::string shot = home_.root() + "/s.png";
  const hask_test::RunResult r = hask_e2e::run_hask(
      {"--open", home_.root() + "/gone.wav", "--open", session + "/", "--open", home_.music(), "--snapshot", shot},
      env(), 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string log = home_.log();
  EXPECT_NE(log.find("THAT FILE IS GONE"), std::string::npos) << log;
  EXPECT_NE(log.find("open: " + session + "\n"), std::string::npos) << log;  // the trailing "/" cut
  EXPECT_NE(log.find("OPENED 2026-10-05 124424"), std::string::npos) << log;
  EXPECT_NE(log.find("NOT A HASK SESSION"), std::string::npos) << log;
}

// The drawer's GPU can't be had (no driver for the offscreen context): start-up fails and the
// snapshot run ends with 13 before drawing anything.
TEST_F(Snapshot, FailedStartUpExitsThirteen) {
  const std::string shot = home_.root() + "/s.png";
  const hask_test::RunResult r = hask_e2e::run_hask(
      {"--snapshot", shot}, env({"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json", "LIBGL_DRIVERS_PATH=/nonexistent"}),
      120000);
  EXPECT_EQ(r.exit_code, 13) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("window failed"), std::string::npos) << r.err;
  EXPECT_FALSE(hask_test::exists(shot));
}

}  // namespace
