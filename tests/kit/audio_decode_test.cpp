// Tests of the kit's sound decoder: every readable kind made by the real ffmpeg from one sine
// file, the WAV reader's layouts and damaged headers, cancelling and sink stops, refusals, the
// float WAV writer's header and refusals, and peak bins.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_audio_internal.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

constexpr int kRate = 44100;
constexpr int64_t kFrames = 44100;  // one second
// Both are exact in binary, so the float WAV case can demand its peaks with no tolerance.
constexpr float kLeftAmp = 0.5f, kRightAmp = 0.25f;

// A stereo sine, left twice as loud as right, so a swapped or mis-interleaved channel shows.
std::vector<float> stereo_sine(int64_t frames, int rate) {
  // Interleaved: frame f has its left sample at 2f and its right one at 2f + 1.
  std::vector<float> s((size_t)frames * 2);
  for (int64_t f = 0; f < frames; f++) {
    // At 44100 frames a second, 441 Hz has a period of exactly 100 frames, so frame 25 falls on
    // the crest and the highest sample equals the amplitude.
    const float v = (float)std::sin(2 * M_PI * 441.0 * (double)f / rate);
    s[(size_t)f * 2] = kLeftAmp * v;
    s[(size_t)f * 2 + 1] = kRightAmp * v;
  }
  return s;
}

// Peak of one channel over the middle half, away from codec ramps at either end.
float middle_peak(const CorvaAudio& a, int channel) {
  float p = 0;
  // For 44100 frames this scans 11025 up to 33075. A record with no frames skips the loop and
  // gives 0.
  for (int64_t f = a.frames / 4; f < a.frames * 3 / 4; f++)
    p = std::max(p, std::fabs(a.samples[f * a.channels + channel]));
  return p;
}

// Runs ffmpeg with shared flags first: it must not wait on standard input, and it overwrites an
// existing output. The caller's arguments follow in order, so input, codec options and output path
// have to arrive in that sequence.
bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return hask_test::run(argv).exit_code == 0;
}

// One decode whose samples are freed at the end of the scope. It owns them through a plain
// pointer, so keep it as a local and do not copy it, or both copies would free the same block.
struct Decoded {
  CorvaAudio a{};
  int rc = 0;
  // Starts as a marker text, so a test that expects an empty string also proves that the decoder
  // wrote to the buffer.
  char err[64] = "unset";
  explicit Decoded(const std::string& path, const CorvaCancelWord* cancel = nullptr) {
    rc = corva_audio_decode(path.c_str(), &a, cancel, err, sizeof err);
  }
  ~Decoded() { corva_audio_free(&a); }
};

// --- little WAV builder for the RIFF reader's own cases --------------------------------------

using hask_test::put16;
using hask_test::put32;

// Builds a "fmt " chunk whose sample size is rounded up to whole bytes: 12 bits take 2 bytes, so
// 8000 Hz mono gives a byte rate of 16000. The body is 16 bytes, or 40 with an extensible GUID.
std::string fmt_chunk(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                      const std::string& extensible_guid = "") {
  std::string body;
  put16(body, format);
  put16(body, channels);
  put32(body, rate);
  put32(body, rate * channels * ((bits + 7) / 8));
  put16(body, (uint16_t)(channels * ((bits + 7) / 8)));
  put16(body, bits);
  if (!extensible_guid.empty()) {
    // The size of what follows in the extension: 2 bytes of valid bits, 4 of channel mask and 16
    // of GUID.
    put16(body, 22);
    put16(body, bits);  // valid bits
    put32(body, 3);     // channel mask
    body += extensible_guid;
  }
  std::string c = "fmt ";
  put32(c, (uint32_t)body.size());
  return c + body;
}

// A declared size of 0 or more goes into the header in place of the true one, which is how the
// damaged files are made. The body itself is written in full either way.
std::string chunk(const char* id, const std::string& body, int64_t declared = -1) {
  std::string c = id;
  put32(c, declared < 0 ? (uint32_t)body.size() : (uint32_t)declared);
  c += body;
  // RIFF chunks start on even offsets. The pad byte is not counted in the size, so a reader has to
  // skip it by itself.
  if (body.size() & 1) c += '\0';
  return c;
}

std::string riff(const std::string& chunks) {
  std::string s = "RIFF";
  // The RIFF size covers the 4 bytes of "WAVE" and the chunks, but not the 8 bytes before them.
  put32(s, (uint32_t)(chunks.size() + 4));
  return s + "WAVE" + chunks;
}

std::string guid(uint16_t format, bool standard_tail) {
  std::string g;
  put16(g, format);
  const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // With standard_tail off, the XOR changes each tail byte while the format code in front stays as
  // asked, so a reader that looks at the code alone would be fooled.
  for (unsigned char b : tail) g += (char)(standard_tail ? b : (b ^ 0x5A));
  return g;
}

// ---------------------------------------------------------------------------------------------
// Every kind ffmpeg can make, decoded to the right length, rate and channels
// ---------------------------------------------------------------------------------------------

struct KindCase {
  const char* name;
  const char* file;
  std::vector<std::string> codec;  // ffmpeg output options
  int64_t slack;                   // frames a codec may pad or trim at the ends
  float amp_tolerance;             // of the middle peak, relative
};

// The source file is written once for the whole suite and shared by its cases, which only read it
// and write their own outputs beside it under different names.
class AudioDecodeKinds : public ::testing::TestWithParam<KindCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::vector<float> s = stereo_sine(kFrames, kRate);
    source_ = *dir_ / "sine-float.wav";
    // The source comes from the kit's own float writer, so a broken writer fails the suite here
    // before a decoder is blamed.
    ASSERT_TRUE(corva_audio_write_wav(source_.c_str(), s.data(), 2, kFrames, kRate));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Held by pointer so that the folder lives from suite set-up to suite tear-down rather than for
  // the whole program.
  static TempDir* dir_;
  static std::string source_;
};
TempDir* AudioDecodeKinds::dir_ = nullptr;
std::string AudioDecodeKinds::source_;

TEST_P(AudioDecodeKinds, DecodesToTheSourcesLengthRateAndChannels) {
  const KindCase& k = GetParam();
  // A machine without ffmpeg fails these tests; they are not skipped.
  ASSERT_TRUE(hask_test::have_program("ffmpeg"));
  const std::string path = *dir_ / k.file;
  std::vector<std::string> args = {"-i", source_};
  args.insert(args.end(), k.codec.begin(), k.codec.end());
  args.push_back(path);
  ASSERT_TRUE(ffmpeg(args)) << k.name;

  Decoded d(path);
  ASSERT_EQ(d.rc, 0) << k.name << ": " << d.err;
  EXPECT_STREQ(d.err, "");
  EXPECT_EQ(d.a.channels, 2);
  EXPECT_EQ(d.a.rate, kRate);
  // A slack of 0 demands the exact frame count, as for the PCM and FLAC rows.
  EXPECT_NEAR((double)d.a.frames, (double)kFrames, (double)k.slack) << k.name;
  // The same slack in seconds: 1152 frames at 44100 Hz allow about 0.026 s. The extra 1e-9 covers
  // floating-point division when the slack is 0.
  EXPECT_NEAR(corva_audio_duration(&d.a), 1.0, (double)k.slack / kRate + 1e-9);
  // The tolerance is relative, so 0.1 allows 0.05 on the left channel but only 0.025 on the right,
  // too little for swapped channels to pass.
  EXPECT_NEAR(middle_peak(d.a, 0), kLeftAmp, kLeftAmp * k.amp_tolerance) << k.name;
  EXPECT_NEAR(middle_peak(d.a, 1), kRightAmp, kRightAmp * k.amp_tolerance) << k.name;

  // The streamed route hands on the same frames in blocks of at most 4096.
  struct Seen {
    // Gathers totals instead of the samples, enough to compare the stream with the whole decode.
    int64_t frames = 0, largest = 0;
    int32_t channels = 0;
    double rate = 0;
    double sum = 0;
  } seen;
  // The members are begin, frames and the user pointer. The frames callback reads the channel
  // count that begin stored, so begin has to run first.
  CorvaDecodeCalls calls{
      [](void* u, int32_t ch, int64_t, double rate) {
        auto* s = (Seen*)u;
        s->channels = ch;
        s->rate = rate;
        return true;
      },
      [](void* u, const float* block, int64_t n) {
        auto* s = (Seen*)u;
        // n counts frames, not samples, hence the factor of channels. The sum of squares is a
        // cheap fingerprint of the content: lost, repeated or rescaled blocks would move it.
        for (int64_t i = 0; i < n * s->channels; i++) s->sum += block[i] * block[i];
        s->frames += n;
        s->largest = std::max(s->largest, n);
        return true;
      },
      &seen};
  CorvaDecodeSink sink{};
  sink.calls = &calls;
  char err[64];
  EXPECT_EQ(decode_into(path.c_str(), &sink, nullptr, err, sizeof err), 0) << err;
  // decode_into leaves the sink's conv buffer to its caller. Freeing is also right when none was
  // made, since free accepts null.
  free(sink.conv);
  EXPECT_EQ(seen.channels, 2);
  EXPECT_EQ(seen.rate, kRate);
  EXPECT_EQ(seen.frames, d.a.frames);
  EXPECT_LE(seen.largest, 4096);
  double sum = 0;
  for (int64_t i = 0; i < d.a.frames * 2; i++) sum += d.a.samples[i] * d.a.samples[i];
  EXPECT_NEAR(seen.sum, sum, sum * 1e-6);
}

// Lossless kinds get no slack, while the lossy ones may pad or trim: 1152 is one MP3 frame and
// 2048 is two AAC frames. A-law keeps the frame count but quantises coarsely, hence its 5 percent.
// The lambda turns the name field into the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, AudioDecodeKinds,
    ::testing::Values(
        KindCase{"wav16", "pcm16.wav", {"-c:a", "pcm_s16le"}, 0, 0.001f},
        KindCase{"wav24", "pcm24.wav", {"-c:a", "pcm_s24le"}, 0, 0.001f},
        KindCase{"wavfloat", "float.wav", {"-c:a", "pcm_f32le"}, 0, 0.0f},
        KindCase{"flac", "sine.flac", {"-c:a", "flac"}, 0, 0.001f},
        KindCase{"mp3", "sine.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 1152, 0.1f},
        KindCase{"ogg", "sine.ogg", {"-c:a", "libvorbis", "-q:a", "5"}, 1024, 0.1f},
        KindCase{"m4a", "sine.m4a", {"-c:a", "aac", "-b:a", "192k"}, 2048, 0.1f},
        KindCase{"alaw_wav", "alaw.wav", {"-c:a", "pcm_alaw"}, 0, 0.05f},
        KindCase{"aiff", "sine.aiff", {"-c:a", "pcm_s16be"}, 0, 0.001f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The WAV reader: sample layouts to float
// ---------------------------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  uint16_t format;
  uint16_t bits;
  std::string data;  // mono samples
  std::vector<float> want;
  // When set, the format code moves into the GUID of an extensible header and the chunk itself
  // says 0xFFFE.
  bool extensible;
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  // Appended one at a time, so zero bytes stay in the data and do not end the string.
  for (int v : b) s += (char)(uint8_t)v;
  return s;
}
std::string f64s(std::initializer_list<double> v) {
  std::string s;
  // Copies the value as it lies in memory, which matches WAV's byte order on a little-endian
  // machine.
  for (double d : v) s.append((const char*)&d, 8);
  return s;
}
std::string f32s(std::initializer_list<float> v) {
  std::string s;
  for (float d : v) s.append((const char*)&d, 4);
  return s;
}

class AudioDecodeWavLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AudioDecodeWavLayouts, ConvertsEachSampleFormat) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "x.wav";
  // The block is mono at 8000 Hz in either form, so a row differs from the others only in sample
  // format and header kind.
  const std::string fmt = c.extensible ? fmt_chunk(0xFFFE, 1, 8000, c.bits, guid(c.format, true))
                                       : fmt_chunk(c.format, 1, 8000, c.bits);
  ASSERT_TRUE(hask_test::write_file(path, riff(fmt + chunk("data", c.data))));
  Decoded d(path);
  ASSERT_EQ(d.rc, 0) << d.err;
  EXPECT_EQ(d.a.rate, 8000);
  // An assert, because the loop below indexes the samples by the expected count.
  ASSERT_EQ(d.a.frames, (int64_t)c.want.size());
  for (size_t i = 0; i < c.want.size(); i++) EXPECT_FLOAT_EQ(d.a.samples[i], c.want[i]) << i;
}

// Integers are divided by half their range. 8-bit WAV is unsigned around 128, so 192 gives 64 /
// 128 = 0.5 and 255 gives 127 / 128. The wider sizes are signed and little-endian: bytes FF FF FF
// are -1 in 24 bits, which catches a missing sign extension. Floats pass through unclipped, as the
// -2.0 shows.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioDecodeWavLayouts,
    ::testing::Values(
        LayoutCase{"pcm8", 1, 8, bytes({0, 128, 192, 255}), {-1.0f, 0.0f, 0.5f, 127.0f / 128}, false},
        LayoutCase{"pcm16", 1, 16, bytes({0x00, 0x80, 0, 0, 0x00, 0x40, 0xFF, 0x7F}),
                   {-1.0f, 0.0f, 0.5f, 32767.0f / 32768}, false},
        LayoutCase{"pcm24", 1, 24, bytes({0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0, 0, 0x40}),
                   {-1.0f, -1.0f / 8388608, 0.5f}, false},
        LayoutCase{"pcm32", 1, 32, bytes({0, 0, 0, 0x80, 0, 0, 0, 0x40, 1, 0, 0, 0}),
                   {-1.0f, 0.5f, (float)(1.0 / 2147483648.0)}, false},
        LayoutCase{"float32", 3, 32, f32s({0.25f, -2.0f}), {0.25f, -2.0f}, false},
        LayoutCase{"float64", 3, 64, f64s({0.125, -0.75}), {0.125f, -0.75f}, false},
        LayoutCase{"extensible24", 1, 24, bytes({0, 0, 0x80, 0, 0, 0x40}), {-1.0f, 0.5f}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The WAV reader: chunk layouts, damaged headers and what goes to the general route
// ---------------------------------------------------------------------------------------------

std::string pcm16_frames(int n, int16_t first = 1000) {
  std::string s;
  // The values climb from first by one per frame, so sample 0 is recognisable as 1000 and a wrong
  // start offset would show.
  for (int i = 0; i < n; i++) put16(s, (uint16_t)(int16_t)(first + i));
  return s;
}

// A damaged or unusual file with the result it must give. On success err is the empty string; on
// failure the frames field is not looked at.
struct HeaderCase {
  const char* name;
  std::string file;
  int rc;
  int64_t frames;  // when rc is 0
  const char* err;
};

class AudioDecodeWavHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AudioDecodeWavHeaders, GivesFramesOrTheRightCode) {
  const HeaderCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "take.wav";
  ASSERT_TRUE(hask_test::write_file(path, c.file));
  Decoded d(path);
  EXPECT_EQ(d.rc, c.rc) << d.err;
  EXPECT_STREQ(d.err, c.err);
  if (c.rc == 0) {
    EXPECT_EQ(d.a.frames, c.frames);
    if (d.a.frames > 0) {
      // 1000 / 32768 comes out only if the data was found at its true start, after any skipped
      // chunks and pad bytes.
      EXPECT_FLOAT_EQ(d.a.samples[0], 1000.0f / 32768);
    }
  } else {
    // A failed decode must hand back nothing to free and no stale length.
    EXPECT_EQ(d.a.samples, nullptr);
    EXPECT_EQ(d.a.frames, 0);
  }
}

// 24 bytes: an 8 byte chunk header and a 16 byte body. The cases below cut it at those borders, so
// substr(8) is the bare body.
const std::string kFmt16 = fmt_chunk(1, 1, 8000, 16);

// The declared 2000000000 bytes shrink to the 100 present, which is 50 frames. "odd" is 3 bytes,
// so the reader has to step over a pad byte to find the next chunk. fmt_cut_short promises 16
// bytes and holds 10. Code -1 with TRUNCATED comes from the WAV reader, while -2 means the general
// route failed as well.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AudioDecodeWavHeaders,
    ::testing::Values(
        // A recorder that never patched the sizes: the data runs to the end of the file.
        HeaderCase{"data_size_zero", riff(kFmt16 + chunk("data", pcm16_frames(300), 0)), 0, 300, ""},
        HeaderCase{"data_size_all_ones", riff(kFmt16 + chunk("data", pcm16_frames(300), 0xFFFFFFFF)), 0, 300, ""},
        // A take cut off mid-write: what is there, not what the header promised.
        HeaderCase{"data_longer_than_file", riff(kFmt16 + chunk("data", pcm16_frames(50), 2000000000)), 0, 50, ""},
        HeaderCase{"other_chunks_skipped_with_pad",
                   riff(chunk("LIST", "odd") + kFmt16 + chunk("fact", "1234") + chunk("data", pcm16_frames(7))),
                   0, 7, ""},
        HeaderCase{"fmt_longer_than_64", riff(chunk("fmt ", kFmt16.substr(8) + std::string(80, 'x')) +
                                              chunk("data", pcm16_frames(5))),
                   0, 5, ""},
        // Damage the reader owns: a header with no sample, a cut "fmt " chunk.
        HeaderCase{"header_only", riff(kFmt16 + chunk("data", "", 4000)), -1, 0, "TRUNCATED"},
        HeaderCase{"fmt_cut_short", riff(kFmt16.substr(0, 8 + 10)), -1, 0, "TRUNCATED"},
        // Layouts the reader leaves to the general route: it reads the first, not the others.
        HeaderCase{"data_before_fmt", riff(chunk("data", pcm16_frames(10)) + kFmt16), 0, 10, ""},
        HeaderCase{"no_data_chunk", riff(kFmt16), -2, 0, "COULDN'T READ THAT FILE"},
        HeaderCase{"not_riff", std::string(200, 'z'), -2, 0, "COULDN'T READ THAT FILE"},
        HeaderCase{"empty_file", "", -2, 0, "COULDN'T READ THAT FILE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioDecodeWavRoutes, LayoutsTheReaderDoesNotKnowStillDecodeThroughTheGeneralRoute) {
  TempDir dir;
  // 12-bit samples in 16-bit words, and 24-bit extensible with a vendor's sub-format GUID whose
  // code says PCM: our reader must not take either, the general route reads the first.
  const std::string twelve = dir / "twelve.wav";
  // fmt_chunk rounds 12 bits up to 2 bytes, so the 16-bit frames fit the header's block size.
  ASSERT_TRUE(hask_test::write_file(twelve, riff(fmt_chunk(1, 1, 8000, 12) + chunk("data", pcm16_frames(64)))));
  Decoded a(twelve);
  ASSERT_EQ(a.rc, 0) << a.err;
  EXPECT_EQ(a.a.frames, 64);
  // The full 16-bit word is scaled, not its upper 12 bits, so 1000 still maps to 1000 / 32768.
  EXPECT_FLOAT_EQ(a.a.samples[0], 1000.0f / 32768);

  const std::string vendor = dir / "vendor.wav";
  // Thirty bytes make ten 24-bit samples of 0x111111. Only the GUID's tail marks the format as
  // foreign.
  ASSERT_TRUE(hask_test::write_file(
      vendor, riff(fmt_chunk(0xFFFE, 1, 8000, 24, guid(1, false)) + chunk("data", std::string(30, '\x11')))));
  Decoded b(vendor);
  // Either outcome is accepted, since the container library decides what to do with the unknown
  // GUID. The one result ruled out is the sample our own PCM conversion would give.
  if (b.rc == 0) {
    // Whatever the general route makes of it, it is not our reading of 24-bit PCM.
    EXPECT_NE(b.a.samples[0], (float)0x111111 / 8388608);
  } else {
    EXPECT_EQ(b.rc, -2);
    EXPECT_STREQ(b.err, "COULDN'T READ THAT FILE");
  }
}

// ---------------------------------------------------------------------------------------------
// Lengths a container claims: believed only as far as the file could hold them
// ---------------------------------------------------------------------------------------------

// What a streamed decode announces before the first block: the length every sink reserves for.
struct Announced {
  // Starts at a value that no real length can have, so a decode that failed before begin is told
  // apart from one that announced 0 frames.
  int64_t frames = -2;  // not called
  int32_t channels = 0;
};
bool announced_begin(void* user, int32_t channels, int64_t frames, double) {
  auto* a = static_cast<Announced*>(user);
  a->channels = channels;
  a->frames = frames;
  // Agrees to go on, so the decode runs to its end and the return code covers the whole file.
  return true;
}
bool announced_frames(void*, const float*, int64_t) { return true; }

// Streams the file with callbacks that discard the samples, and returns the announced length. The
// decode's own code goes out through rc, since a file may announce a length and still fail later.
Announced announce(const std::string& path, int* rc) {
  Announced a;
  const CorvaDecodeCalls calls{announced_begin, announced_frames, &a};
  char err[64];
  *rc = corva_audio_decode_stream(path.c_str(), &calls, nullptr, err, sizeof err);
  return a;
}

TEST(AudioDecodeLengthClaims, AHundredByteHeaderCannotPromiseGigabytes) {
  TempDir dir;
  // 64 channels of 32-bit PCM in an extensible header, a "fact" chunk claiming 16.7 million
  // frames (4.2 GB of floats), the data open-ended (0xFFFFFFFF) and only 23 bytes of it: less than
  // one frame, so our reader hands the file to the general route, whose container believes the claim.
  std::string fact = "fact";
  put32(fact, 4);
  // 16777216 frames times 64 channels times 4 bytes is 4294967296 bytes, all claimed by a 4 byte
  // field.
  put32(fact, 1u << 24);
  std::string data = "data";
  put32(data, 0xFFFFFFFFu);
  data += std::string(23, '\x01');
  const std::string path = dir / "claim.wav";
  const std::string bytes = riff(fmt_chunk(0xFFFE, 64, 48000, 32, guid(1, true)) + fact + data);
  // 12 bytes of RIFF header, 48 of "fmt ", 12 of "fact" and 31 of "data". One frame takes 256
  // bytes, so the 23 data bytes cannot fill even one.
  ASSERT_EQ(bytes.size(), 103u);
  ASSERT_TRUE(hask_test::write_file(path, bytes));
  int rc = 0;
  const Announced a = announce(path, &rc);
  // Passing means that begin was not called, that the length was -1, or that it was at most 1
  // frame. The claimed 16777216 must not get through.
  EXPECT_TRUE(a.frames == -2 || a.frames == -1 || (a.frames >= 0 && a.frames <= 1)) << a.frames;
  Decoded whole(path);
  EXPECT_NE(whole.rc, 0);
  EXPECT_EQ(whole.a.samples, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Paths, refusals, damaged compressed files
// ---------------------------------------------------------------------------------------------

TEST(AudioDecodeCanRead, ExtensionOfTheLastComponentInAnyCase) {
  // The extension is what follows the last dot of the last path component, and both slash kinds
  // split components, so "dir.wav\\readme" has none. It is compared whole: "wave" does not pass as
  // "wav". No file needs to exist for this check.
  struct Row {
    const char* path;
    int want;
  } rows[] = {
      {"a.wav", 1},          {"A.WAV", 1},        {"x/y.Mp3", 1},        {"c:\\m\\t.FLAC", 1},
      {"s.m4a", 1},          {"s.aac", 1},        {"s.wma", 1},          {"s.ogg", 1},
      {"s.opus", 1},         {"s.aif", 1},        {"s.aiff", 1},         {"s.aifc", 1},
      {"s.caf", 1},          {"s.chain", 1},      {"a.wav.txt", 0},      {"dir.wav/readme", 0},
      {"dir.wav\\readme", 0}, {"noext", 0},       {"a.wave", 0},         {"a.", 0},
      {"", 0},               {"a.mp4", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(corva_audio_can_read(r.path), r.want) << r.path;
  EXPECT_EQ(corva_audio_can_read(nullptr), 0);
}

TEST(AudioDecodeRefusals, CodesAndTextsAndAnEmptyRecord) {
  TempDir dir;
  ASSERT_TRUE(hask_test::write_file(dir / "garbage.mp3", std::string(4096, 'Q') + "not a sound file\n"));
  ASSERT_TRUE(hask_test::write_file(dir / "garbage.flac", "fLaC but nothing after"));
  ASSERT_TRUE(hask_test::write_file(dir / "mix.chain", "{\"links\":[]}"));
  ::mkdir((dir / "folder.wav").c_str(), 0755);
  // A missing .wav or .mp3 gives -1, but notes.txt, which is not created either, gives -2: the
  // extension is refused before the file is looked for. A folder named like a WAV counts as not
  // found.
  struct Row {
    std::string path;
    int rc;
    const char* err;
  } rows[] = {
      {dir / "missing.wav", -1, "FILE NOT FOUND"},
      {dir / "missing.mp3", -1, "COULDN'T READ THAT FILE"},
      {dir / "folder.wav", -1, "FILE NOT FOUND"},
      {dir / "garbage.mp3", -2, "COULDN'T READ THAT FILE"},
      {dir / "garbage.flac", -2, "COULDN'T READ THAT FILE"},
      {dir / "notes.txt", -2, "COULDN'T READ THAT FILE"},
      {dir / "folder.d/noext", -2, "COULDN'T READ THAT FILE"},
      {dir / "mix.chain", -2, "NOT A CHAIN"},
  };
  for (const Row& r : rows) {
    // Filled with junk to prove that a refusal resets the record. The pointer starts as null
    // because the decoder does not free what was there.
    CorvaAudio a{7, 1.0, 9, nullptr};
    char err[64] = "junk";
    EXPECT_EQ(corva_audio_decode(r.path.c_str(), &a, nullptr, err, sizeof err), r.rc) << r.path;
    EXPECT_STREQ(err, r.err) << r.path;
    EXPECT_EQ(a.samples, nullptr);
    EXPECT_EQ(a.frames, 0);
    EXPECT_EQ(a.channels, 0);
  }
  char err[8] = "junk";
  // With no record to fill, the call returns -1 and still empties the error text.
  EXPECT_EQ(corva_audio_decode("x.wav", nullptr, nullptr, err, sizeof err), -1);
  EXPECT_STREQ(err, "");
  // A text longer than the caller's buffer is cut, never overrun.
  CorvaAudio a{};
  EXPECT_EQ(corva_audio_decode((dir / "notes.txt").c_str(), &a, nullptr, err, sizeof err), -2);
  // Seven characters and the terminator fill the 8 byte buffer.
  EXPECT_STREQ(err, "COULDN'");
}

// Unlike the suite above, each test gets its own folder and source file, because these tests
// overwrite and truncate what they make.
class AudioDecodeCompressed : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<float> s = stereo_sine(kFrames, kRate);
    src_ = dir_ / "src.wav";
    ASSERT_TRUE(corva_audio_write_wav(src_.c_str(), s.data(), 2, kFrames, kRate));
  }
  std::string make(const char* name, std::vector<std::string> codec) {
    const std::string out = dir_ / name;
    std::vector<std::string> args = {"-i", src_};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out);
    // EXPECT and not ASSERT: an assert returns without a value, which a function that returns a
    // string cannot do.
    EXPECT_TRUE(ffmpeg(args));
    return out;
  }
  TempDir dir_;
  std::string src_;
};

TEST_F(AudioDecodeCompressed, ALengthTheFileCanHoldIsStillAnnounced) {
  // Compressed kinds that say their length: it still reaches the sinks, within the bound.
  for (const auto& [name, codec] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"c.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}}, {"c.flac", {"-c:a", "flac"}},
           {"c.m4a", {"-c:a", "aac", "-b:a", "24k"}}}) {
    // Preset to a code that none of these tests expects, so a zero afterwards was really written
    // by the decode.
    int rc = -9;
    const Announced a = announce(make(name, codec), &rc);
    EXPECT_EQ(rc, 0) << name;
    // Half to double the source length leaves room for codec padding, but not for a length cut
    // down by the file-size bound. At 32 kbit/s, one second is only about 4 KB.
    EXPECT_GT(a.frames, kFrames / 2) << name;
    EXPECT_LT(a.frames, kFrames * 2) << name;
  }
}

TEST_F(AudioDecodeCompressed, ACutOffFileGivesWhatIsThereOrANoReadCode) {
  // FLAC and MP3 are streams of frames: the first half is still sound. An Ogg file cut short
  // loses the last page the container reads at open, so it cannot be read at all.
  struct Row {
    const char* name;
    std::vector<std::string> codec;
    bool half_decodes;
  } rows[] = {{"cut.flac", {"-c:a", "flac"}, true},
              {"cut.mp3", {"-c:a", "libmp3lame"}, true},
              {"cut.ogg", {"-c:a", "libvorbis"}, false}};
  for (const Row& r : rows) {
    const std::string path = make(r.name, r.codec);
    std::string whole = hask_test::read(path);
    // Makes sure that the half is well beyond the headers and that the 40 byte cut is a small part
    // of the file.
    ASSERT_GT(whole.size(), 1000u);
    ASSERT_TRUE(hask_test::write_file(path, whole.substr(0, whole.size() / 2)));
    Decoded half(path);
    if (r.half_decodes) {
      ASSERT_EQ(half.rc, 0) << r.name << ": " << half.err;
      // Half of a second should give about 22050 frames. The window of 11025 to 33075 allows for
      // uneven frame sizes and headers.
      EXPECT_GT(half.a.frames, kFrames / 4) << r.name;
      EXPECT_LT(half.a.frames, kFrames * 3 / 4) << r.name;
    } else {
      EXPECT_EQ(half.rc, -2) << r.name;
      EXPECT_STREQ(half.err, "COULDN'T READ THAT FILE") << r.name;
      EXPECT_EQ(half.a.samples, nullptr);
    }
    // Only the first bytes: no sound at all.
    ASSERT_TRUE(hask_test::write_file(path, whole.substr(0, 40)));
    Decoded head(path);
    EXPECT_EQ(head.rc, -2) << r.name;
    EXPECT_STREQ(head.err, "COULDN'T READ THAT FILE") << r.name;
    EXPECT_EQ(head.a.samples, nullptr);
  }
}

TEST_F(AudioDecodeCompressed, AFileThatNamesOtherFilesIsNotFollowed) {
  // A playlist-like container dressed as a sound file must not make the decoder open another
  // file (or a URL) by name.
  make("real.mp3", {"-c:a", "libmp3lame"});
  const std::string list = dir_ / "list.mp3";
  // Names the file both relatively and by full path. Both point to a readable MP3, so a decoder
  // that followed either one would find sound and succeed, and the test would notice.
  ASSERT_TRUE(hask_test::write_file(list, "ffconcat version 1.0\nfile 'real.mp3'\nfile '" + dir_.path() + "/real.mp3'\n"));
  Decoded d(list);
  EXPECT_NE(d.rc, 0);
  EXPECT_EQ(d.a.samples, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Stopping: the cancel word and a sink that says no
// ---------------------------------------------------------------------------------------------

TEST_F(AudioDecodeCompressed, CancelWordLeavesAnEmptyRecordWithEachRoutesText) {
  const std::string flac = make("long.flac", {"-c:a", "flac"});
  // Set before the decode starts, so the first check of the word has to stop it.
  CorvaCancelWord cancel{1};
  Decoded w(src_, &cancel);
  EXPECT_EQ(w.rc, -3);
  // Cancelling is -3 on both routes, but the texts differ: the WAV reader leaves it empty and the
  // general route fills one in. Callers have to tell a cancel by the code, not by the text.
  EXPECT_STREQ(w.err, "");
  EXPECT_EQ(w.a.samples, nullptr);
  Decoded f(flac, &cancel);
  EXPECT_EQ(f.rc, -3);
  EXPECT_STREQ(f.err, "COULDN'T READ THAT FILE");
  EXPECT_EQ(f.a.samples, nullptr);
}

TEST_F(AudioDecodeCompressed, CancelWordSetMidDecodeStopsAtTheNextBlock) {
  const std::string flac = make("mid.flac", {"-c:a", "flac"});
  for (const std::string& path : {src_, flac}) {
    struct Run {
      // The word sits beside the counter so that the one user pointer reaches both from inside the
      // callback.
      CorvaCancelWord cancel{0};
      int64_t frames = 0;
    } run;
    // A null begin is allowed; the decode then goes straight to the blocks.
    CorvaDecodeCalls calls{nullptr,
                           [](void* u, const float*, int64_t n) {
                             auto* r = (Run*)u;
                             r->frames += n;
                             r->cancel.store(1);  // another thread would do this; the effect is the same
                             return true;
                           },
                           &run};
    CorvaDecodeSink sink{};
    sink.calls = &calls;
    // Also shows that the error buffer may be left out, as null with size 0.
    EXPECT_EQ(decode_into(path.c_str(), &sink, &run.cancel, nullptr, 0), -3) << path;
    free(sink.conv);
    EXPECT_GT(run.frames, 0);
    // The word is set during the first block, so at most one block of 4096 frames gets out.
    // Without the stop, the source's 44100 frames would need 11.
    EXPECT_LE(run.frames, 4096) << path;
  }
}

TEST_F(AudioDecodeCompressed, ASinkThatSaysNoStopsTheDecode) {
  const std::string mp3 = make("no.mp3", {"-c:a", "libmp3lame"});
  for (const std::string& path : {src_, mp3}) {
    for (bool refuse_begin : {true, false}) {
      int blocks = 0;
      // The unary plus turns the lambda into a plain function pointer, which the conditional needs
      // to share a type with nullptr. The null arm lets the decode reach the frames callback.
      CorvaDecodeCalls calls{
          refuse_begin ? +[](void*, int32_t, int64_t, double) { return false; } : nullptr,
          [](void* u, const float*, int64_t) {
            ++*(int*)u;
            return false;
          },
          &blocks};
      CorvaDecodeSink sink{};
      sink.calls = &calls;
      // A sink's refusal gives -3, the same code as the cancel word.
      EXPECT_EQ(decode_into(path.c_str(), &sink, nullptr, nullptr, 0), -3) << path;
      free(sink.conv);
      // A refused begin must let no block through. A refused block must be the last one, so the
      // count stops at exactly 1.
      EXPECT_EQ(blocks, refuse_begin ? 0 : 1) << path;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Float WAV writing
// ---------------------------------------------------------------------------------------------

uint32_t u32_at(const std::string& s, size_t at) {
  // Each byte passes through uint8_t first, or a byte above 127 would be sign-extended and spoil
  // the higher bits. The top byte is widened to uint32_t so that the shift by 24 stays unsigned.
  return (uint8_t)s[at] | ((uint8_t)s[at + 1] << 8) | ((uint8_t)s[at + 2] << 16) | ((uint32_t)(uint8_t)s[at + 3] << 24);
}
uint16_t u16_at(const std::string& s, size_t at) { return (uint16_t)((uint8_t)s[at] | ((uint8_t)s[at + 1] << 8)); }

TEST(AudioWriteWav, OneFrameHeaderFieldByField) {
  TempDir dir;
  const std::string path = dir / "one.wav";
  const float sample = -0.375f;
  // The fractional rate shows the rounding: 44099.6 has to be stored as 44100, and the byte rate
  // must be derived from the rounded value.
  ASSERT_TRUE(corva_audio_write_wav(path.c_str(), &sample, 1, 1, 44099.6));
  const std::string f = hask_test::read(path);
  // 58 bytes of header and 4 of sample. The RIFF size that follows leaves out its first 8 bytes,
  // so it is 54.
  ASSERT_EQ(f.size(), 62u);
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(f, 4), 54u);
  EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
  // 16 bytes of fields and a 2 byte extension size, which is the 0 read at offset 36.
  EXPECT_EQ(u32_at(f, 16), 18u);
  EXPECT_EQ(u16_at(f, 20), 3);
  EXPECT_EQ(u16_at(f, 22), 1);
  EXPECT_EQ(u32_at(f, 24), 44100u);  // rounded to the nearest integer
  EXPECT_EQ(u32_at(f, 28), 4u * 44100);
  EXPECT_EQ(u16_at(f, 32), 4);
  EXPECT_EQ(u16_at(f, 34), 32);
  EXPECT_EQ(u16_at(f, 36), 0);
  EXPECT_EQ(f.substr(38, 4), "fact");
  EXPECT_EQ(u32_at(f, 42), 4u);
  // The "fact" chunk holds the frame count, not bytes or samples over all channels.
  EXPECT_EQ(u32_at(f, 46), 1u);
  EXPECT_EQ(f.substr(50, 4), "data");
  EXPECT_EQ(u32_at(f, 54), 4u);
  float back;
  // Offset 58 is not a multiple of 4, so the float is copied out rather than read through a cast
  // pointer.
  memcpy(&back, f.data() + 58, 4);
  EXPECT_EQ(back, sample);
}

TEST(AudioWriteWav, RoundTripsThroughTheDecoderExactly) {
  TempDir dir;
  const std::string path = dir / "rt.wav";
  std::vector<float> s(3 * 5000);
  // The pattern repeats every 97 samples, which is no multiple of the 3 channels, so swapped
  // channels or shifted frames would not match.
  for (size_t i = 0; i < s.size(); i++) s[i] = (float)((int)(i % 97) - 48) / 50.0f;  // beyond ±1 kept
  ASSERT_TRUE(corva_audio_write_wav(path.c_str(), s.data(), 3, 5000, 96000));
  Decoded d(path);
  ASSERT_EQ(d.rc, 0) << d.err;
  EXPECT_EQ(d.a.channels, 3);
  EXPECT_EQ(d.a.rate, 96000);
  ASSERT_EQ(d.a.frames, 5000);
  // Compares bytes rather than values, so even a last-bit change in scaling or conversion fails.
  EXPECT_EQ(memcmp(d.a.samples, s.data(), s.size() * 4), 0);
}

TEST(AudioWriteWav, RefusesWhatCannotMakeAValidFileAndWritesNothing) {
  TempDir dir;
  const std::string path = dir / "no.wav";
  const float one[4] = {0, 0, 0, 0};
  // The limits come from the header's field widths. 16384 channels of 4 bytes make a frame of
  // 65536 bytes, one too many for 16 bits. Two channels take 8 bytes a frame, so the byte-rate row
  // is just past 4294967295. The RIFF size is the data plus 50: 536870906 frames give 4294967248 +
  // 50, past 32 bits, while one frame fewer would fit.
  struct Row {
    const char* name;
    const char* path;
    const float* samples;
    int32_t channels;
    int64_t frames;
    double rate;
  } rows[] = {
      {"null_path", nullptr, one, 1, 1, 48000},
      {"empty_path", "", one, 1, 1, 48000},
      {"null_samples", path.c_str(), nullptr, 1, 1, 48000},
      {"no_frames", path.c_str(), one, 1, 0, 48000},
      {"negative_frames", path.c_str(), one, 1, -5, 48000},
      {"no_channels", path.c_str(), one, 0, 1, 48000},
      {"too_many_channels", path.c_str(), one, 16384, 1, 48000},
      {"zero_rate", path.c_str(), one, 1, 1, 0},
      {"negative_rate", path.c_str(), one, 1, 1, -48000},
      {"nan_rate", path.c_str(), one, 1, 1, NAN},
      {"infinite_rate", path.c_str(), one, 1, 1, INFINITY},
      {"rate_rounds_to_zero", path.c_str(), one, 1, 1, 0.2},
      {"byte_rate_past_32_bits", path.c_str(), one, 2, 1, 4294967295.0 / 8 + 1},
      {"data_past_32_bits", path.c_str(), one, 2, (4294967296LL - 51) / 8 + 1, 48000},
  };
  for (const Row& r : rows) {
    // The buffer holds only 4 floats while one row claims hundreds of millions of frames, so the
    // sizes have to be refused before a sample is read.
    EXPECT_FALSE(corva_audio_write_wav(r.path, r.samples, r.channels, r.frames, r.rate)) << r.name;
    EXPECT_FALSE(hask_test::exists(path)) << r.name;
  }
  EXPECT_FALSE(corva_audio_write_wav((dir / "missing/folder.wav").c_str(), one, 1, 1, 48000));
  // On Linux this device opens normally but its writes fail for lack of space, so the writer must
  // report failed writes and not only a failed open.
  EXPECT_FALSE(corva_audio_write_wav("/dev/full", one, 1, 4, 48000));
}

// ---------------------------------------------------------------------------------------------
// Peak bins and small record helpers
// ---------------------------------------------------------------------------------------------

TEST(AudioBins, ThreeFramesIntoEightBinsLeavesEmptyRangesAtZero) {
  float s[3] = {0.5f, -1.0f, 0.25f};
  CorvaAudio a{1, 8000, 3, s};
  float out[8];
  // Prefilled so that a bin left unwritten shows up as 9 and not as a plausible 0.
  for (float& v : out) v = 9;
  corva_audio_bins(&a, out, 8);
  // Bin i covers frames 3i/8 .. 3(i+1)/8: frames land in bins 2, 5 and 7.
  const float want[8] = {0, 0, 0.5f, 0, 0, 1.0f, 0, 0.25f};
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(out[i], want[i]) << i;
}

TEST(AudioBins, LoudestChannelCountsAndBadSamplesBecomeZero) {
  float s[] = {0.1f, -0.4f, NAN, 0.2f, 0.05f, INFINITY, 0.3f, 0.0f};
  // Two channels and four frames, so each bin covers one left and right pair.
  CorvaAudio a{2, 8000, 4, s};
  float out[4];
  corva_audio_bins(&a, out, 4);
  // Dividing by 0.4 scales the loudest bin to 1. The infinity must stay out of that maximum, or
  // the other bins would shrink to 0.
  EXPECT_FLOAT_EQ(out[0], 1.0f);        // 0.4 from the right channel is the loudest bin
  EXPECT_FLOAT_EQ(out[1], 0.2f / 0.4f);  // a NaN never wins
  // The finite 0.05 in the same frame is lost too: an infinity zeroes its whole bin, while a NaN
  // leaves the other channel's value standing.
  EXPECT_FLOAT_EQ(out[2], 0.0f);        // infinity is no peak
  EXPECT_FLOAT_EQ(out[3], 0.3f / 0.4f);
}

TEST(AudioBins, SilenceAndEmptyRecordsGiveZeros) {
  float silent[64] = {};
  CorvaAudio quiet{1, 8000, 64, silent};
  CorvaAudio empty{};
  float out[5];
  // The casts give the list one element type, which a bare address and nullptr would not share.
  for (const CorvaAudio* a : {(const CorvaAudio*)&quiet, (const CorvaAudio*)&empty, (const CorvaAudio*)nullptr}) {
    for (float& v : out) v = 3;
    corva_audio_bins(a, out, 5);
    // Silence has a loudest peak of 0, so scaling by it must be avoided; the division would give
    // NaN and not 0.
    for (float v : out) EXPECT_EQ(v, 0.0f);
  }
  out[0] = 3;
  // Asking for no bins must not touch the output, so the 3 set just before has to survive.
  corva_audio_bins(&quiet, out, 0);
  EXPECT_EQ(out[0], 3.0f);
}

TEST(AudioRecord, DurationAndFree) {
  // Allocated with malloc because the record takes ownership and corva_audio_free releases the
  // block.
  CorvaAudio a{2, 48000, 24000, (float*)malloc(24000 * 2 * 4)};
  EXPECT_DOUBLE_EQ(corva_audio_duration(&a), 0.5);
  corva_audio_free(&a);
  EXPECT_EQ(a.samples, nullptr);
  // Freeing also clears the length, so the emptied record gives a duration of 0 instead of a stale
  // half second.
  EXPECT_EQ(a.frames, 0);
  EXPECT_EQ(corva_audio_duration(&a), 0.0);
  // A rate that is not positive gives 0 rather than a negative duration of -100 seconds.
  CorvaAudio bad_rate{1, -1, 100, nullptr};
  EXPECT_EQ(corva_audio_duration(&bad_rate), 0.0);
  EXPECT_EQ(corva_audio_duration(nullptr), 0.0);
  corva_audio_free(nullptr);
}

}  // namespace
