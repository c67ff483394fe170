// Tests of the WAV writer and reader: golden header bytes, sample clamping and truncation, runs
// across chunk boundaries and absent chunks, failed writes that leave no take behind (read-only
// folder, full disk, missing folder, existing take), accepted and refused formats, damaged and
// truncated files, and files that other programs read with the format we meant.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fifo_guard.h"
#include "hask_wav.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

// A fully backed tape of `slots` chunks of `chunk_frames` frames.
struct BackedTape {
  HaskTape tape;
  // Chunks last one second, so a rate equal to `chunk_frames` gives that many frames per chunk.
  // The extra half second keeps the truncation to whole slots on target: 10 slots ask for 10.5 s
  // and give 10.
  explicit BackedTape(int slots = 10, int chunk_frames = 100) {
    EXPECT_EQ(0, hask_tape_init(&tape, 1, 1.0, (slots + 0.5) / 60.0, chunk_frames));
    // One pass run here, with no grow thread, backs the tape from frame 0 to its end.
    // `hask_tape_put` therefore accepts frames from 0 up to `slots * chunk_frames`, and unwritten
    // frames read as zero.
    hask_tape_grow_ahead(&tape, 0, slots);
    EXPECT_EQ((int64_t)slots * chunk_frames, tape.writable_end.load());
  }
  ~BackedTape() { hask_tape_destroy(&tape); }
  // Writes frames `first` up to but not including `end`, asking `value` for channel 0 (left) and
  // channel 1 (right). A refused frame ends only this helper, because ASSERT returns from the
  // function it stands in; the calling test is marked failed but goes on.
  void fill(int64_t first, int64_t end, float (*value)(int64_t frame, int channel)) {
    for (int64_t f = first; f < end; f++) ASSERT_EQ(1, hask_tape_put(&tape, f, value(f, 0), value(f, 1)));
  }
};

// Uses EXPECT rather than ASSERT because a function that returns a value cannot hold an ASSERT.
// After a failed read the caller's own comparison still runs.
std::string slurp(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(hask_test::read_file(path, &bytes)) << path;
  return bytes;
}

using hask_test::entries;

// The bytes go through `uint8_t` first, since a plain negative `char` would smear its sign over
// the upper bits. The final `int16_t` cast restores the sample's sign: bytes 01 e0 make 0xE001,
// which is -8191.
int32_t le16(const std::string& b, size_t at) { return (int16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8); }
// Packs the three bytes into the top of a 32-bit word, so that the sample's sign bit becomes the
// word's. The signed shift back by 8 then extends it: bytes 01 00 e0 give 0xE0000100 and then
// -2097151.
int32_t le24(const std::string& b, size_t at) {
  uint32_t raw = (uint32_t)(uint8_t)b[at] << 8 | (uint32_t)(uint8_t)b[at + 1] << 16 | (uint32_t)(uint8_t)b[at + 2] << 24;
  return (int32_t)raw >> 8;
}
// Each byte is widened to `uint32_t` before its shift. Left as `int`, a top byte of 0x80 or more
// shifted by 24 would not fit the signed type.
uint32_t le32(const std::string& b, size_t at) {
  return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
         (uint32_t)(uint8_t)b[at + 3] << 24;
}

// Spaces may stand between bytes but not inside one: the loop takes two characters at a time, so
// each group needs an even number of digits. The result is a string with a length, so zero bytes
// are kept.
std::string hex_bytes(const char* hex) {
  std::string out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    out.push_back((char)std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
    p += 2;
  }
  return out;
}

// Runs `body` in a forked child and returns its exit code (-1 when it did not exit normally).
int in_child(const std::function<int()>& body) {
  // The child works on its own copy of the tape and may drop rights or set limits without touching
  // the test process. It leaves through `_exit`, so neither the parent's objects, such as a
  // `TempDir`, nor exit handlers are run a second time.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  // A child killed by a signal counts as -1 too, which keeps a crash apart from the small exit
  // codes that the bodies return.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// ---------------------------------------------------------------------------------------------
// Header and samples
// ---------------------------------------------------------------------------------------------

TEST(WavWrite, OneFrameGivesTheExactFileFor16And24Bits) {
  BackedTape t;
  // The frame sits in the middle of a chunk with zeros on both sides, so a range that starts one
  // frame early or late would write silence and fail the comparison.
  ASSERT_EQ(1, hask_tape_put(&t.tape, 7, 0.5f, -0.25f));
  struct Case {
    int bits;
    const char* hex;
  };
  const Case cases[] = {
      {16,
       "52494646 28000000 57415645 666d7420 10000000 0100 0200 80bb0000 00ee0200 0400 1000 64617461 04000000"
       " ff3f 01e0"},  // 0.5 -> 16383, -0.25 -> -8191 (truncated toward zero)
      {24,
       "52494646 2a000000 57415645 666d7420 10000000 0100 0200 80bb0000 00650400 0600 1800 64617461 06000000"
       " ffff3f 0100e0"},  // 0.5 -> 4194303, -0.25 -> -2097151
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bits);
    TempDir dir;
    ASSERT_EQ(0, hask_wav_write_tape_range((dir / "take.wav").c_str(), &t.tape, 7, 8, k.bits, 48000.0));
    EXPECT_EQ(hex_bytes(k.hex), slurp(dir / "take.wav"));
  }
}

TEST(WavWrite, HeaderFields) {
  struct Case {
    int64_t frames;
    int bits;
    double rate;
    uint32_t riff, byte_rate, align, bits_field, data;
  };
  // This value is 4294967256, a multiple of both 4 and 6, so one limit serves both frame sizes.
  // Adding 36 gives 0xFFFFFFFC; one more frame of either size would carry the RIFF size past 32
  // bits.
  const uint32_t most = 0xFFFFFFD8u;  // the largest whole-frame data size whose RIFF size fits
  const Case cases[] = {
      {1, 16, 48000, 40, 192000, 4, 16, 4},
      {1, 24, 48000, 42, 288000, 6, 24, 6},
      {1000, 8, 44100.9, 4036, 176400, 4, 16, 4000},  // other depths are 16-bit; rate truncated
      {most / 4, 16, 48000, most + 36, 192000, 4, 16, most},          // exactly fits
      {most / 4 + 1, 16, 48000, most + 36, 192000, 4, 16, most},      // past 4 GiB: saturated
      {(int64_t)3 << 31, 24, 96000, most + 36, 576000, 6, 24, most},  // far past
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.frames << " frames, " << k.bits << " bits");
    // Only the header is built, so lengths beyond 4 GiB can be tested without any samples. The
    // length is passed to the string below because the header contains zero bytes.
    unsigned char h[kHaskWavHeaderBytes];
    hask_wav_make_header(h, k.frames, k.bits, k.rate);
    std::string b((const char*)h, sizeof h);
    EXPECT_EQ(k.riff, le32(b, 4));
    EXPECT_EQ((uint32_t)k.rate, le32(b, 24));
    EXPECT_EQ(k.byte_rate, le32(b, 28));
    EXPECT_EQ(k.align, (uint32_t)le16(b, 32));
    EXPECT_EQ(k.bits_field, (uint32_t)le16(b, 34));
    EXPECT_EQ(k.data, le32(b, 40));
    // Saturated sizes must still end on a whole frame, which a plain cut at 0xFFFFFFFF would not.
    EXPECT_EQ(0u, k.data % k.align);
  }
}

TEST(WavWrite, SamplesAreClampedScaledAndTruncatedTowardZero) {
  struct Case {
    float in;
    int32_t s16, s24;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The expected values come from scaling by 32767 or 8388607 and dropping the fraction. 3e-5
  // gives 0.98 and so 0 at 16 bits, but 251.66 and so 251 at 24 bits; -3.1e-5 gives -1.02 and so
  // -1.
  const Case cases[] = {
      {1.0f, 32767, 8388607},     {-1.0f, -32767, -8388607},  // never -32768
      {1.5f, 32767, 8388607},     {-1.5f, -32767, -8388607},  {inf, 32767, 8388607},
      {-inf, -32767, -8388607},   {0.5f, 16383, 4194303},     {-0.5f, -16383, -4194303},
      {1e-6f, 0, 8},              {-1e-6f, 0, -8},            {3e-5f, 0, 251},
      {-3.1e-5f, -1, -260},       {0.0f, 0, 0},               {-0.0f, 0, 0},
      {0.99999f, 32766, 8388523}, {std::nanf(""), 0, 0},  // not a number: silence
  };
  BackedTape t(1, 100);
  const int n = (int)(sizeof cases / sizeof cases[0]);
  // The right channel gets the negated input, so each case also checks that scaling is the same on
  // both sides of zero. The case's index is its frame number, so the table must stay within the
  // tape's 100 frames.
  for (int i = 0; i < n; i++) ASSERT_EQ(1, hask_tape_put(&t.tape, i, cases[i].in, -cases[i].in));
  for (int bits : {16, 24}) {
    TempDir dir;
    ASSERT_EQ(0, hask_wav_write_tape_range((dir / "s.wav").c_str(), &t.tape, 0, n, bits, 48000));
    const std::string b = slurp(dir / "s.wav");
    ASSERT_EQ(44u + (size_t)n * 2 * (bits / 8), b.size());
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(testing::Message() << cases[i].in << " at " << bits << " bits");
      // A stereo frame takes 4 or 6 bytes after the 44-byte header. At 24 bits, case 2 has its
      // left sample at byte 56 and its right one at byte 59.
      const size_t at = 44 + (size_t)i * 2 * (bits / 8);
      const int32_t left = bits == 16 ? le16(b, at) : le24(b, at);
      const int32_t right = bits == 16 ? le16(b, at + 2) : le24(b, at + 3);
      const int32_t want = bits == 16 ? cases[i].s16 : cases[i].s24;
      EXPECT_EQ(want, left);
      EXPECT_EQ(want == 0 ? 0 : -want, right);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Ranges of the tape
// ---------------------------------------------------------------------------------------------

float ramp(int64_t f, int channel) { return (float)((f % 20000) - 10000) / 10000.0f * (channel ? -0.5f : 1.0f); }

// Writes a range, reads it back and compares frame by frame. The input changes from frame to
// frame, so joins between chunks and between runs are checked for order as well as for length.
TEST(WavWrite, RangesAcrossChunksAndRunsComeBackWithoutAGap) {
  struct Case {
    int chunk_frames;
    int64_t first, end;
  };
  const Case cases[] = {
      {100, 50, 251},         // two chunk boundaries
      {20000, 5000, 45000},   // runs cut at 8,192 frames inside chunks and at chunk ends
      {100, 99, 101},         // one frame each side of a boundary
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.first << ".." << k.end << " in chunks of " << k.chunk_frames);
    BackedTape t(3, k.chunk_frames);
    t.fill(k.first, k.end, ramp);
    for (int bits : {16, 24}) {
      TempDir dir;
      ASSERT_EQ(0, hask_wav_write_tape_range((dir / "r.wav").c_str(), &t.tape, k.first, k.end, bits, 48000));
      float* frames = nullptr;
      int64_t count = 0;
      double rate = 0;
      ASSERT_EQ(0, hask_wav_read((dir / "r.wav").c_str(), &frames, &count, &rate));
      // The reader hands over a buffer that is released with `free`. Ownership is taken at once
      // because the ASSERTs below may leave the test early.
      std::unique_ptr<float, decltype(&std::free)> owned(frames, &std::free);
      ASSERT_EQ(k.end - k.first, count);
      EXPECT_EQ(48000.0, rate);
      // Written at full scale 2^n - 1, read back at 2^n: within two steps.
      const float step = bits == 16 ? 1.0f / 32767 : 1.0f / 8388607;
      for (int64_t i = 0; i < count; i++) {
        // On the left channel the ramp moves by 0.0001 per frame, while the 16-bit tolerance is
        // about 0.00006. A single dropped or repeated frame therefore fails here even at the
        // coarser depth.
        ASSERT_NEAR(ramp(k.first + i, 0), frames[2 * i], 2.01f * step) << "frame " << k.first + i;
        ASSERT_NEAR(ramp(k.first + i, 1), frames[2 * i + 1], 2.01f * step) << "frame " << k.first + i;
      }
    }
  }
}

float loud(int64_t, int) { return 0.5f; }

TEST(WavWrite, FramesOfAbsentChunksAreSilence) {
  BackedTape t(4, 100);
  t.fill(0, 400, loud);
  // The pass below empties both slots at once; the retire wait only delays the reuse of their
  // memory. The frames written there are then gone as far as the writer can tell.
  t.tape.release_mark = 200;
  hask_tape_grow_ahead(&t.tape, 200, 1);  // chunks 0 and 1 go
  ASSERT_FALSE(hask_tape_chunk(&t.tape, 1));
  TempDir dir;
  // Frames 150..250, plus frames beyond the tape's last slot.
  ASSERT_EQ(0, hask_wav_write_tape_range((dir / "a.wav").c_str(), &t.tape, 150, 450, 16, 100));
  const std::string b = slurp(dir / "a.wav");
  ASSERT_EQ(44u + 300 * 4, b.size());
  for (int i = 0; i < 300; i++) {
    const int64_t f = 150 + i;
    // Of the 300 frames, the first 50 lie in released chunk 1, the next 200 hold 0.5, and the last
    // 50 lie past frame 400, where the tape ends. The file keeps its full length, with zeros for
    // what is absent.
    const int32_t want = (f >= 200 && f < 400) ? 16383 : 0;
    ASSERT_EQ(want, le16(b, 44 + 4 * i)) << "frame " << f;
  }
}

TEST(WavWrite, EmptyAndReversedRangesAreRefused) {
  BackedTape t;
  TempDir dir;
  const int64_t ranges[][2] = {{5, 5}, {6, 5}, {0, 0}, {0, -10}};
  for (const auto& r : ranges) {
    EXPECT_EQ(-1, hask_wav_write_tape_range((dir / "e.wav").c_str(), &t.tape, r[0], r[1], 16, 48000));
  }
  EXPECT_EQ(-1, hask_wav_write_tape_range(nullptr, &t.tape, 0, 10, 16, 48000));
  EXPECT_EQ(-1, hask_wav_write_tape_range("", &t.tape, 0, 10, 16, 48000));
  // The refusals must come before a file is created, or an empty take or a temporary file would
  // show up here.
  EXPECT_TRUE(entries(dir.path()).empty());
}

// ---------------------------------------------------------------------------------------------
// Failed writes leave no take behind and keep the tape
// ---------------------------------------------------------------------------------------------

// A successful write leaves exactly the take, no temporary file.
TEST(WavWriteFailure, ASuccessfulWriteLeavesOnlyTheTake) {
  BackedTape t;
  TempDir dir;
  ASSERT_EQ(0, hask_wav_write_tape_range((dir / "take.wav").c_str(), &t.tape, 0, 1000, 24, 48000));
  EXPECT_EQ(std::vector<std::string>{"take.wav"}, entries(dir.path()));
}

TEST(WavWriteFailure, AnExistingTakeIsNeverReplaced) {
  BackedTape t;
  TempDir dir;
  ASSERT_TRUE(hask_test::write_file(dir / "take.wav", "an earlier take"));
  EXPECT_EQ(-1, hask_wav_write_tape_range((dir / "take.wav").c_str(), &t.tape, 0, 100, 16, 48000));
  EXPECT_EQ("an earlier take", slurp(dir / "take.wav"));
  EXPECT_EQ(std::vector<std::string>{"take.wav"}, entries(dir.path()));
}

TEST(WavWriteFailure, AMissingFolderFails) {
  BackedTape t;
  TempDir dir;
  EXPECT_EQ(-1, hask_wav_write_tape_range((dir / "gone/take.wav").c_str(), &t.tape, 0, 100, 16, 48000));
  // Also shows that the writer does not create the missing folder itself.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WavWriteFailure, AReadOnlyFolderFails) {
  BackedTape t;
  t.fill(0, 100, loud);
  TempDir dir;
  const std::string ro = dir / "ro";
  ASSERT_EQ(0, mkdir(ro.c_str(), 0755));
  // The child may run as another user, who needs to pass through the parent folder. Without this
  // the write could fail on the parent and the read-only folder would not be tested at all.
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(ro.c_str(), 0555));
  const std::string path = ro + "/take.wav";
  // Rights are dropped in the child only, and the group before the user, since a process that has
  // given up root can no longer change its group. Exit code 2 means that the set-up failed, 1 that
  // the write wrongly succeeded.
  const int code = in_child([&] {
    // The folder's owner may write anywhere as root, so a root run gives up its rights first.
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) return 2;
    return hask_wav_write_tape_range(path.c_str(), &t.tape, 0, 100, 16, 48000) == -1 ? 0 : 1;
  });
  chmod(ro.c_str(), 0755);
  EXPECT_EQ(0, code);
  EXPECT_TRUE(entries(ro).empty());
  float l, r;
  hask_tape_get(&t.tape, 99, &l, &r);  // the tape keeps the take
  EXPECT_EQ(0.5f, l);
}

TEST(WavWriteFailure, AFullDiskMidWriteLeavesNothing) {
  // A file-size limit stands in for a full disk: writes past it fail as they would with no space.
  struct Case {
    rlim_t limit;
    int bits;
  };
  // The limits cut the write at different stages: inside the header, right after it, among the
  // samples, one byte before the end of a 4,044-byte file, and half-way through the longer 24-bit
  // one.
  const Case cases[] = {{20, 16}, {44, 16}, {1000, 16}, {4043, 16}, {30000, 24}};
  BackedTape t(10, 1000);
  t.fill(0, 10000, loud);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.limit << " bytes, " << k.bits << " bits");
    TempDir dir;
    const std::string path = dir / "take.wav";
    const int code = in_child([&] {
      // By default this signal kills a process that writes past its size limit. Ignored, it lets
      // the write return an error, which is the path under test.
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{k.limit, k.limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
      const int64_t frames = k.bits == 16 ? 1000 : 10000;  // 4,044 or 60,044 bytes
      return hask_wav_write_tape_range(path.c_str(), &t.tape, 0, frames, k.bits, 48000) == -1 ? 0 : 1;
    });
    EXPECT_EQ(0, code);
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------------

struct Chunk {
  std::string id;
  std::string body;
  int64_t claimed = -1;  // size field when it should lie; -1 = the body's size
};

// Low byte first, as WAV files store numbers. Bits above the sixteenth are dropped, which `u32`
// relies on when it joins two halves.
std::string u16(uint32_t v) { return std::string{(char)(v & 0xFF), (char)(v >> 8 & 0xFF)}; }
std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }

// Builds the 16-byte format body. Byte rate and frame size are derived from the other fields, so
// 48000 Hz, 2 channels and 16 bits give 192000 and 4. Nothing is checked, which lets tests ask for
// formats that the reader must refuse.
std::string fmt_body(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits) {
  return u16(format) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) + u16(channels * bits / 8) +
         u16(bits);
}

// Joins the chunks in the order given. A `claimed` size changes only that chunk's size field; the
// padding and the outer RIFF size still follow the real bytes, so the lie stays in one place.
std::string riff(const std::vector<Chunk>& chunks) {
  std::string body = "WAVE";
  for (const Chunk& c : chunks) {
    body += c.id + u32(c.claimed >= 0 ? (uint32_t)c.claimed : (uint32_t)c.body.size()) + c.body;
    // The pad byte is left out of the chunk's own size: "abc" is stored with size 3 but takes 4
    // bytes. A reader that forgets it looks for the next chunk one byte too early.
    if (c.body.size() % 2) body.push_back('\0');
  }
  return "RIFF" + u32((uint32_t)body.size()) + body;
}

std::string s16(std::initializer_list<int> v) {
  std::string out;
  for (int x : v) out += u16((uint32_t)(uint16_t)(int16_t)x);
  return out;
}
// Keeps the low three bytes of the two's-complement value, so -8388608 becomes 00 00 80 and -1
// becomes ff ff ff.
std::string s24(std::initializer_list<int32_t> v) {
  std::string out;
  for (int32_t x : v) out += std::string{(char)(x & 0xFF), (char)(x >> 8 & 0xFF), (char)(x >> 16 & 0xFF)};
  return out;
}
std::string s32(std::initializer_list<int64_t> v) {
  std::string out;
  for (int64_t x : v) out += u32((uint32_t)x);
  return out;
}
// Copies the float's bit pattern instead of converting its value, then stores it low byte first.
std::string f32(std::initializer_list<float> v) {
  std::string out;
  for (float x : v) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    out += u32(bits);
  }
  return out;
}

struct ReadResult {
  int rc;
  std::vector<float> frames;  // interleaved
  double rate;
};

ReadResult read_bytes(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir / "in.wav";
  EXPECT_TRUE(hask_test::write_file(path, bytes));
  // The outputs start with values that the reader would not leave on a refusal. The checks below
  // can then tell that it cleared all three, rather than leaving them untouched.
  float* frames = (float*)0x1;
  int64_t count = -1;
  double rate = -1;
  ReadResult r;
  r.rc = hask_wav_read(path.c_str(), &frames, &count, &rate);
  r.rate = rate;
  if (r.rc == 0) {
    EXPECT_NE(nullptr, frames);
    // `count` is in frames, and a frame is two floats whatever the file's channel count. An empty
    // data chunk still has to give a non-null pointer, with a count of 0.
    r.frames.assign(frames, frames + 2 * count);
    std::free(frames);
  } else {
    EXPECT_EQ(nullptr, frames);
    EXPECT_EQ(0, count);
    EXPECT_EQ(0.0, rate);
  }
  return r;
}

TEST(WavRead, AcceptedFormatsComeBackAsStereoFloats) {
  struct Case {
    const char* name;
    std::string file;
    double rate;
    std::vector<float> frames;
  };
  // Reading divides by the full power of two, unlike writing, so the lowest integer comes back as
  // exactly -1.0 and the highest falls just short of 1.
  const float q15 = 1.0f / 32768, q23 = 1.0f / 8388608;
  const Case cases[] = {
      {"16-bit stereo", riff({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", s16({16384, -32768, 32767, 1})}}),
       48000, {0.5f, -1.0f, 32767 * q15, q15}},
      {"16-bit mono reads left = right", riff({{"fmt ", fmt_body(1, 1, 22050, 16)}, {"data", s16({-16384, 8})}}),
       22050, {-0.5f, -0.5f, 8 * q15, 8 * q15}},
      {"24-bit is sign-extended",
       riff({{"fmt ", fmt_body(1, 2, 96000, 24)}, {"data", s24({-8388608, 8388607, -1, 4194304})}}), 96000,
       {-1.0f, 8388607 * q23, -q23, 0.5f}},
      {"32-bit integer", riff({{"fmt ", fmt_body(1, 2, 44100, 32)}, {"data", s32({-2147483648LL, 1073741824})}}),
       44100, {-1.0f, 0.5f}},
      {"32-bit float is kept as it is", riff({{"fmt ", fmt_body(3, 2, 48000, 32)}, {"data", f32({1.5f, -0.25f})}}),
       48000, {1.5f, -0.25f}},
      {"channels past the second are ignored",
       riff({{"fmt ", fmt_body(1, 3, 48000, 16)}, {"data", s16({16384, -16384, 32767, 0, 8192, -1})}}), 48000,
       {0.5f, -0.5f, 0.0f, 0.25f}},
      {"an odd chunk before the data is skipped with its pad byte",
       riff({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"LIST", "abc"}, {"data", s16({16384, 16384})}}), 48000,
       {0.5f, 0.5f}},
      {"data before the format",
       riff({{"data", s16({-16384, 16384})}, {"fmt ", fmt_body(1, 2, 8000, 16)}}), 8000, {-0.5f, 0.5f}},
      {"a longer format chunk",
       riff({{"fmt ", fmt_body(1, 2, 48000, 16) + u16(0)}, {"data", s16({16384, 16384})}}), 48000, {0.5f, 0.5f}},
      {"a partial last frame is dropped",
       riff({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", s16({16384, 16384, 100})}}), 48000, {0.5f, 0.5f}},
      {"an empty data chunk", riff({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", ""}}), 48000, {}},
      {"a trailing chunk after the data",
       riff({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", s16({8192, 8192})}, {"junk", "12345"}}), 48000,
       {0.25f, 0.25f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReadResult r = read_bytes(k.file);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(k.rate, r.rate);
    // Exact comparison works because the integers used here, divided by a power of two, fit a
    // float without rounding.
    EXPECT_EQ(k.frames, r.frames);
  }
}

TEST(WavRead, UnsupportedAndDamagedFilesAreRefused) {
  // Eight bytes, or two whole frames of 16-bit stereo. With `fmt16` they make a readable file, so
  // a refusal below comes from what the case changes or leaves out.
  const std::string pcm = s16({1, 2, 3, 4});
  const std::string fmt16 = fmt_body(1, 2, 48000, 16);
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"8-bit PCM", riff({{"fmt ", fmt_body(1, 2, 48000, 8)}, {"data", pcm}})},
      {"20-bit PCM", riff({{"fmt ", fmt_body(1, 2, 48000, 20)}, {"data", pcm}})},
      {"64-bit float", riff({{"fmt ", fmt_body(3, 2, 48000, 64)}, {"data", pcm + pcm}})},
      {"16-bit float", riff({{"fmt ", fmt_body(3, 2, 48000, 16)}, {"data", pcm}})},
      {"the extensible format", riff({{"fmt ", fmt_body(0xFFFE, 2, 48000, 16)}, {"data", pcm}})},
      {"ADPCM", riff({{"fmt ", fmt_body(2, 2, 48000, 16)}, {"data", pcm}})},
      {"no channels", riff({{"fmt ", fmt_body(1, 0, 48000, 16)}, {"data", pcm}})},
      {"rate 0", riff({{"fmt ", fmt_body(1, 2, 0, 16)}, {"data", pcm}})},
      {"no data chunk", riff({{"fmt ", fmt16}})},
      {"no format chunk", riff({{"data", pcm}})},
      {"a format chunk too short for its fields", riff({{"fmt ", fmt16.substr(0, 14)}, {"data", pcm}})},
      {"a format chunk cut by the end of the file", riff({{"fmt ", fmt16.substr(0, 10), 16}})},
      {"data running past the end of the file", riff({{"fmt ", fmt16}, {"data", pcm, 4000}})},
      {"data claiming 4 GiB", riff({{"fmt ", fmt16}, {"data", pcm, 0xFFFFFFFFll}})},
      {"not RIFF", "RIFX" + riff({{"fmt ", fmt16}, {"data", pcm}}).substr(4)},
      {"not WAVE", riff({{"fmt ", fmt16}, {"data", pcm}}).replace(8, 4, "AVI ")},
      {"an empty file", ""},
      {"only the RIFF word", "RIFF"},
      {"eleven bytes", std::string("RIFF\x04\0\0\0WAV", 11)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // `read_bytes` also checks that the outputs were cleared, so a refused file must not hand back
    // a buffer.
    EXPECT_EQ(-1, read_bytes(k.file).rc);
  }
}

TEST(WavRead, MissingFilesAndFoldersAreRefused) {
  TempDir dir;
  float* frames = nullptr;
  int64_t count = 0;
  double rate = 0;
  EXPECT_EQ(-1, hask_wav_read((dir / "none.wav").c_str(), &frames, &count, &rate));
  // On Linux a folder can be opened for reading like a file, and only the read fails, so a
  // successful open is not enough for the reader.
  EXPECT_EQ(-1, hask_wav_read(dir.path().c_str(), &frames, &count, &rate));
  EXPECT_EQ(-1, hask_wav_read(nullptr, &frames, &count, &rate));
}

// A pipe named like a take (a library is a folder anyone may put things in) is refused at once
// rather than waited on.
TEST(WavRead, APipeNamedLikeATakeIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string pipe = dir / "hask-1.wav";
  ASSERT_TRUE(fifo_guard::make_fifo(pipe));
  // Starts at 0 so that the last check fails if the reader has not returned a refusal. Opening a
  // pipe for reading normally blocks until something opens it for writing.
  int result = 0;
  EXPECT_TRUE(fifo_guard::returns_within(
      [&] {
        float* frames = nullptr;
        int64_t count = 0;
        double rate = 0;
        result = hask_wav_read(pipe.c_str(), &frames, &count, &rate);
        std::free(frames);
      },
      {pipe}, 2000));
  EXPECT_EQ(-1, result);
}

// Every truncation and every single damaged header byte either reads cleanly or is refused; the
// sanitizers catch any read out of bounds on the way.
TEST(WavRead, TruncatedAndDamagedFilesNeverReadOutOfBounds) {
  BackedTape t;
  t.fill(0, 1000, ramp);
  TempDir dir;
  ASSERT_EQ(0, hask_wav_write_tape_range((dir / "w.wav").c_str(), &t.tape, 0, 6, 24, 48000));
  const std::string written = slurp(dir / "w.wav");
  // The second sample file brings in paths that our writer's file lacks: an odd chunk with its pad
  // byte before the format, and mono samples.
  const std::string listed =
      riff({{"LIST", "INFOabcde"}, {"fmt ", fmt_body(1, 1, 44100, 16)}, {"data", s16({1, -1, 300})}});
  for (const std::string& good : {written, listed}) {
    ASSERT_EQ(0, read_bytes(good).rc);
    // Even a cut of one byte must be refused: both files end with their data chunk, whose stated
    // size then runs past the end.
    for (size_t cut = 0; cut < good.size(); cut++) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut);
      EXPECT_EQ(-1, read_bytes(good.substr(0, cut)).rc);
    }
    // Leaves out the samples, 6 frames of 6 bytes in one file and 3 mono values of 2 bytes in the
    // other. Damage there would only change the sound.
    const size_t header = good.size() - (good == written ? 36 : 6);
    for (size_t at = 0; at < header; at++) {
      for (unsigned char v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        std::string bad = good;
        bad[at] = (char)v;
        ReadResult r = read_bytes(bad);
        if (r.rc == 0) {
          // A damaged header may still describe a readable file, so success is allowed. The
          // densest accepted format, 16-bit mono, gives one float per byte of data, so a count
          // beyond this bound cannot have come from the file's contents.
          EXPECT_LE(r.frames.size(), 2 * good.size());
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Other programs read our files with the format we meant
// ---------------------------------------------------------------------------------------------

struct ToolCase {
  int bits;
  double rate;
  const char* python;   // channels, sample width, rate, frames, first frame
  const char* ffprobe;  // codec, rate, channels, bits, frames
};

const ToolCase kToolCases[] = {
    {16, 48000, "2 2 48000 480 ff3f01e0",
     "codec_name=pcm_s16le\nsample_rate=48000\nchannels=2\nbits_per_sample=16\nduration_ts=480\n"},
    {24, 44100, "2 3 44100 480 ffff3f0100e0",
     "codec_name=pcm_s24le\nsample_rate=44100\nchannels=2\nbits_per_sample=24\nduration_ts=480\n"},
};

// Constant values, so the first frame alone tells whether sample order, sign and width came
// through: 0.5 on the left and -0.25 on the right.
float half_and_quarter(int64_t, int channel) { return channel ? -0.25f : 0.5f; }

TEST(WavTools, PythonWaveReadsTheFormatWeWrote) {
  // A missing program fails the test instead of skipping it, so a machine without the tool cannot
  // pass unnoticed.
  ASSERT_TRUE(hask_test::have_program("python3")) << "scripts/setup installs python3";
  BackedTape t;
  t.fill(0, 480, half_and_quarter);
  for (const ToolCase& k : kToolCases) {
    SCOPED_TRACE(k.bits);
    TempDir dir;
    ASSERT_EQ(0, hask_wav_write_tape_range((dir / "p.wav").c_str(), &t.tape, 0, 480, k.bits, k.rate));
    auto r = hask_test::run(
        {"python3", "-c",
         "import sys, wave\n"
         "w = wave.open(sys.argv[1], 'rb')\n"
         "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.readframes(1).hex())\n",
         dir / "p.wav"},
        {}, 30000);
    EXPECT_EQ(0, r.exit_code) << r.err;
    // Python's `print` ends its line with a newline, which the table leaves out. The last word is
    // the first frame's raw bytes in hex, so the samples are compared as well as the header.
    EXPECT_EQ(std::string(k.python) + "\n", r.out);
  }
}

TEST(WavTools, FfprobeReadsTheFormatWeWrote) {
  ASSERT_TRUE(hask_test::have_program("ffprobe")) << "scripts/setup installs ffmpeg";
  BackedTape t;
  t.fill(0, 480, half_and_quarter);
  for (const ToolCase& k : kToolCases) {
    SCOPED_TRACE(k.bits);
    TempDir dir;
    ASSERT_EQ(0, hask_wav_write_tape_range((dir / "f.wav").c_str(), &t.tape, 0, 480, k.bits, k.rate));
    // Output is limited to the listed fields, one `key=value` per line without section marks, so
    // it can be compared as a whole. For these files `duration_ts` counts frames, hence 480 at
    // both rates.
    auto r = hask_test::run({"ffprobe", "-v", "error", "-show_entries",
                             "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts", "-of",
                             "default=noprint_wrappers=1", dir / "f.wav"},
                            {}, 30000);
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(k.ffprobe, r.out);
    // ffprobe can report a problem and still exit with 0, so anything it prints at error level
    // fails the test too.
    EXPECT_EQ("", r.err);
  }
}

}  // namespace
