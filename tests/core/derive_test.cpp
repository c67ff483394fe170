// Tests of cuts: real cuts with the system's ffmpeg checked with ffprobe (MP3 bit rate, OGG, M4A,
// WAV keeping the source's sample format, IN and OUT marks trimming the cut, awkward paths), and
// with a stand-in ffmpeg the progress texts and fractions, cancelling, failures, the Vorbis
// fall-back, the refusals, and moving and deleting cut copies. Test threads only.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_support.h"
#include "corva_convert.h"
#include "hask_derive.h"
#include "hask_log.h"
#include "test_support.h"
#include "words_support.h"

using hask_test::exists;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using hask_test::write_file;
using words_test::logged_since;
using words_test::make_dirs;
using words_test::recorded_runs;
using words_test::slurp_text;
using words_test::wait_for;

namespace {

// These numbers are the format argument of the hask_derive calls and also the row order of the
// tables in FormatTableAndLookup, so 4 is the first number out of range and is used as such in the
// refusal tests.
constexpr int kMp3 = 0, kOgg = 1, kM4a = 2, kWav = 3;

// The two plain kinds get a 16-byte fmt chunk that names the encoding directly. The Extensible
// kinds get a 40-byte one whose format tag only says to look in the sub-format field for it.
enum class Sample { Int, Float, ExtensibleInt, ExtensibleFloat };

// A stereo WAV file holding a quiet sine in the given sample format.
void write_wav(const std::string& path, double seconds, int rate = 8000, int bits = 16, Sample kind = Sample::Int) {
  const int channels = 2;
  // Rounded rather than truncated, so a product that lands just under a whole number doesn't lose
  // a frame: 0.3 s at 8000 gives 2400 frames.
  const uint32_t frames = (uint32_t)std::lround(seconds * rate);
  // Bytes of one frame over both channels: 24-bit stereo gives 2 * 24 / 8 = 6.
  const uint32_t block = (uint32_t)(channels * bits / 8);
  const uint32_t data = frames * block;
  const bool extensible = kind == Sample::ExtensibleInt || kind == Sample::ExtensibleFloat;
  const bool is_float = kind == Sample::Float || kind == Sample::ExtensibleFloat;
  std::string b;
  // Appends the low n bytes of v, lowest first, as RIFF wants, whatever the host's byte order. A
  // negative sample cast to uint64_t keeps its two's complement low bytes, so -1 with n = 3
  // becomes FF FF FF.
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back((char)(v >> (8 * i)));
  };
  const uint32_t fmt_size = extensible ? 40 : 16;
  b += "RIFF";
  // The RIFF size counts what follows this field: "WAVE", the fmt header and body, the data header
  // and the samples. One second of 16-bit stereo at 8000 has 32000 data bytes, so this is 4 + 8 +
  // 16 + 8 + 32000 = 32036.
  put(4 + 8 + fmt_size + 8 + data, 4);
  b += "WAVEfmt ";
  put(fmt_size, 4);
  // 1 is integer PCM and 3 is IEEE float; 0xFFFE moves that choice into the sub-format written
  // further down.
  put(extensible ? 0xFFFE : (is_float ? 3 : 1), 2);
  put(channels, 2);
  put((uint32_t)rate, 4);
  put((uint32_t)rate * block, 4);
  put(block, 2);
  put((uint32_t)bits, 2);
  if (extensible) {
    // The extension's own length: 2 bytes of valid bits, 4 of speaker mask and 16 of sub-format
    // make 22. With the 16 basic bytes and this 2-byte field that adds up to the 40 of fmt_size.
    put(22, 2);
    put((uint32_t)bits, 2);
    put(3, 4);  // front left and right
    // The sub-format starts with the same 1 or 3 a plain header has in its tag. The constant bytes
    // after it need the explicit length of 14, because they begin with a zero byte that would end
    // a C string at once.
    put(is_float ? 3 : 1, 2);
    b += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  // With two channels a block is an even number of bytes at each depth used here, so the chunk
  // needs no pad byte after the samples.
  b += "data";
  put(data, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    // A quarter of full scale, so no sample format clips; both channels get the same value.
    double v = 0.25 * std::sin(2 * M_PI * 440.0 * i / rate);
    for (int c = 0; c < channels; ++c) {
      if (is_float && bits == 32) {
        float f = (float)v;
        // The bit pattern is copied into an integer of the same width so that put can write it
        // byte by byte; a cast would convert the value instead.
        uint32_t u;
        memcpy(&u, &f, 4);
        put(u, 4);
      } else if (is_float) {
        uint64_t u;
        memcpy(&u, &v, 8);
        put(u, 8);
      } else if (bits == 8) {
        // 8-bit WAV samples are unsigned with silence at 128: the peak of 0.25 gives 128 + 31 =
        // 159.
        put((uint8_t)(128 + (int)(v * 127)), 1);
      } else {
        // Scaled to the largest positive value of the depth: at 16 bits a peak of 0.25 becomes
        // 0.25 * 32767, rounded to 8192. The shift is done in 64 bits because 1 << 31 would
        // overflow an int at 32 bits.
        int64_t s = (int64_t)std::llround(v * (double)((1LL << (bits - 1)) - 1));
        put((uint64_t)s, bits / 8);
      }
    }
  }
  write_file(path, b);
}

// Returns the asked entries as "key=value" lines, each with its newline, so expected strings need
// the trailing newline too. A failed run returns ffprobe's error text instead, which then shows up
// in the failed comparison.
std::string probe(const std::string& path, const char* entries) {
  hask_test::RunResult r = hask_test::run(
      {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1", path}, {}, 30000);
  return r.exit_code == 0 ? r.out : "ffprobe failed: " + r.err;
}

// Gives -1 when no duration was printed, also when ffprobe failed, so a comparison with an
// expected length fails instead of passing by chance. The 9 skips over "duration=".
double probe_seconds(const std::string& path) {
  std::string out = probe(path, "format=duration");
  size_t at = out.find("duration=");
  return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + 9, nullptr);
}

// Lists files, folders and links alike, including ".part" files, but not names that start with a
// dot. A folder that doesn't exist gives the same empty list as an empty one, so tests that must
// tell them apart use exists(). Sorted because readdir promises no order.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The progress text shown now and, if asked for, its fraction. With no job running the text is
// empty and the fraction is -1.
std::string what(double* fraction = nullptr) {
  char text[64];
  double f;
  hask_derive_what(text, sizeof text, &f);
  if (fraction) *fraction = f;
  return text;
}

struct Finished {
  // Starts at a value no job reports, so a result that was not filled in can't pass for "nothing
  // was cut".
  int count = -1;
  std::string error;
  std::string folder;
};

// Waits for the worker to end and then takes its result. The result can be taken once: a second
// hask_derive_finished returns 0, so a test must not call this twice for one job.
Finished collect() {
  Finished f;
  char error[128], folder[1024];
  EXPECT_TRUE(wait_for([] { return hask_derive_busy() == 0; }));
  EXPECT_EQ(hask_derive_finished(&f.count, error, sizeof error, folder, sizeof folder), 1);
  f.error = error;
  f.folder = folder;
  return f;
}

// Fixture for cuts with the ffmpeg found on the machine. The job, its result and the marks file
// belong to the whole process and not to the fixture, so TearDown has to bring all three back to
// nothing for the next test.
class Derive : public ::testing::Test {
 protected:
  // Declared before session, which is built from it; members are initialised in this order.
  TempDir dir;
  std::string session = dir / "s/101010";
  // Lies in the test home, outside the temporary folder, so it has to be deleted by hand in
  // TearDown.
  std::string marks = core_test::home() + "/PennFold/marks.ini";

  void SetUp() override {
    // Skipping here leaves out the test body, but TearDown still runs and must cope with a session
    // folder that was not made.
    if (!hask_derive_can()) GTEST_SKIP() << "ffmpeg is not installed";
    make_dirs(session);
  }

  void TearDown() override {
    // A test that stopped at a failed ASSERT can leave its job running. That job would go on
    // writing into this test's folder, and the next test's begin would be refused as busy.
    if (hask_derive_busy()) {
      hask_derive_cancel();
      wait_for([] { return hask_derive_busy() == 0; });
    }
    // Throws away a result nobody collected, which the next test would otherwise get as its own.
    hask_derive_finished(nullptr, nullptr, 0, nullptr, 0);
    unlink(marks.c_str());
  }

  // The argument order differs from write_wav: depth and kind come before the rate here, as tests
  // vary them more.
  std::string take(const std::string& name, double seconds = 1.0, int bits = 16, Sample kind = Sample::Int,
                   int rate = 8000) {
    std::string path = session + "/" + name;
    write_wav(path, seconds, rate, bits, kind);
    return path;
  }

  // Replaces the whole marks file. A line is IN and OUT as fractions of the take's length, a tab,
  // and the take's path.
  void mark(const std::string& lines) {
    make_dirs(core_test::home() + "/PennFold");
    write_file(marks, lines);
  }

  // Runs a job to its end.
  Finished cut(const std::vector<std::string>& paths, int format, const double* seconds = nullptr) {
    // Borrowed pointers into the caller's strings, in the plain array form the C interface takes.
    std::vector<const char*> p;
    for (const std::string& s : paths) p.push_back(s.c_str());
    EXPECT_EQ(hask_derive_begin(p.data(), seconds, (int)p.size(), format), 0);
    return collect();
  }
};

// ---------------------------------------------------------------------------------------------
// Formats and paths
// ---------------------------------------------------------------------------------------------

TEST(DeriveNames, FormatTableAndLookup) {
  const char* ext[] = {"mp3", "ogg", "m4a", "wav"};
  const char* word[] = {"MP3", "OGG", "M4A", "WAV"};
  // The tables above have four rows, so a larger kDeriveFormats needs a row added to each before
  // this loop may run further.
  for (int i = 0; i < kDeriveFormats; ++i) {
    EXPECT_STREQ(hask_derive_ext(i), ext[i]);
    EXPECT_STREQ(hask_derive_word(i), word[i]);
    EXPECT_EQ(hask_derive_fmt_of(word[i]), i);  // any letter case
    EXPECT_EQ(hask_derive_fmt_of(ext[i]), i);
  }
  // Out of range gives an empty string and not a null pointer, which EXPECT_STREQ would tell
  // apart.
  for (int bad : {-1, 4, 100}) {
    EXPECT_STREQ(hask_derive_ext(bad), "");
    EXPECT_STREQ(hask_derive_word(bad), "");
  }
  // The whole word has to match: a leading dot or a trailing blank is not stripped.
  for (const char* bad : {"flac", "", ".mp3", "mp3 "}) EXPECT_EQ(hask_derive_fmt_of(bad), -1) << bad;
  EXPECT_EQ(hask_derive_fmt_of(nullptr), -1);
}

// One take path and format with the cut copy's path expected for them; an empty path means there
// is none.
struct PathCase {
  const char* take;
  int format;
  const char* path;
};

class DerivePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DerivePath, CutCopyLivesInTheFormatFolderBesideTheTake) {
  // Filled beforehand so that an expected empty result proves the call wrote to the buffer.
  char out[256] = "junk";
  hask_derive_path(GetParam().take, GetParam().format, out, sizeof out);
  EXPECT_STREQ(out, GetParam().path);
}

// A dot in a folder name is not taken for an extension, so "/s/a.b/take" keeps its whole name, and
// only the last extension is replaced, so "take.x.wav" keeps its ".x". Format 4 doesn't exist, and
// "take.wav" has no folder to put a format folder in; both give an empty path.
INSTANTIATE_TEST_SUITE_P(Takes, DerivePath,
                         ::testing::Values(PathCase{"/s/101010/hask-00000a.wav", kMp3, "/s/101010/mp3/hask-00000a.mp3"},
                                           PathCase{"/s/a.b/take", kOgg, "/s/a.b/ogg/take.ogg"},
                                           PathCase{"/s/take.x.wav", kWav, "/s/wav/take.x.wav"},
                                           PathCase{"/s/take.wav", 4, ""},
                                           PathCase{"take.wav", kMp3, ""}));

TEST(DeriveNames, FolderOfAFormatAndPathsThatDoNotFitAreEmpty) {
  char out[32];
  hask_derive_dir("/s/101010", kM4a, out, sizeof out);
  EXPECT_STREQ(out, "/s/101010/m4a");
  // The full path has 29 characters and needs 30 bytes with its end. In 16 bytes the result is
  // empty, not cut short, since a shortened path could name some other file.
  char small[16] = "junk";
  hask_derive_path("/s/101010/hask-00000a.wav", kMp3, small, sizeof small);
  EXPECT_STREQ(small, "");
  hask_derive_dir("/s/101010", 7, out, sizeof out);
  EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------------------------------------
// Real cuts
// ---------------------------------------------------------------------------------------------

TEST_F(Derive, SessionOfThreeTakesToMp3AtNinetySixKilobits) {
  // At the recorder's rates: at low rates the encoder can't reach 96 kbit/s.
  std::vector<std::string> takes;
  for (const char* name : {"hask-00000a.wav", "hask-00000b.wav", "hask-00000c.wav"})
    takes.push_back(take(name, 1.0, 16, Sample::Int, 48000));
  // Taken before the job starts, so that logged_since looks only at lines this job wrote and not
  // at those of earlier tests.
  int32_t from = hask_log_total();
  Finished f = cut(takes, kMp3);
  EXPECT_EQ(f.count, 3);
  EXPECT_EQ(f.error, "");
  // The folder reported is the one holding the takes, not the format folder inside it.
  EXPECT_EQ(f.folder, session);
  EXPECT_TRUE(logged_since(from, "cut MP3: 3 files"));
  EXPECT_TRUE(logged_since(from, "cut MP3: 3 / 3 landed"));
  EXPECT_EQ(files_in(session + "/mp3"),
            (std::vector<std::string>{"hask-00000a.mp3", "hask-00000b.mp3", "hask-00000c.mp3"}));
  for (const char* name : {"hask-00000a.mp3", "hask-00000b.mp3", "hask-00000c.mp3"})
    EXPECT_EQ(probe(session + "/mp3/" + name, "stream=codec_name,bit_rate"), "codec_name=mp3\nbit_rate=96000\n");
  // Collected once.
  EXPECT_EQ(hask_derive_finished(nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(what(), "");
}

// The name becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
struct CodecCase {
  const char* name;
  int format;
  const char* probe;
};

// Found by googletest through the type's namespace. Without it the parameter is printed as raw
// bytes, pointers included, which change from run to run.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

// Takes only the parameter interface, because Derive is already a ::testing::Test; TestWithParam
// would bring in a second Test base.
class DeriveCodec : public Derive, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(DeriveCodec, CutIsThatFormatAndNoPartFileIsLeft) {
  std::string path = take("hask-00000a.wav", 1.0);
  Finished f = cut({path}, GetParam().format);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.error, "");
  char out[1024];
  hask_derive_path(path.c_str(), GetParam().format, out, sizeof out);
  EXPECT_EQ(probe(out, "stream=codec_name"), GetParam().probe);
  EXPECT_NEAR(probe_seconds(out), 1.0, 0.2);  // lossy formats pad to whole frames
  std::string folder = std::string(out).substr(0, std::string(out).rfind('/'));
  // Just the cut itself: a ".part" left behind would be counted here as a second file.
  EXPECT_EQ(files_in(folder).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, DeriveCodec,
                         ::testing::Values(CodecCase{"Ogg", kOgg, "codec_name=vorbis\n"},
                                           CodecCase{"M4a", kM4a, "codec_name=aac\n"},
                                           CodecCase{"Mp3", kMp3, "codec_name=mp3\n"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// A source sample format and the codec name ffprobe must report for the cut made from it.
struct DepthCase {
  const char* name;
  int bits;
  Sample kind;
  const char* codec;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class DeriveWavDepth : public Derive, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DeriveWavDepth, WavCutKeepsTheSourcesSampleFormat) {
  std::string path = take("hask-00000a.wav", 0.5, GetParam().bits, GetParam().kind);
  Finished f = cut({path}, kWav);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(probe(session + "/wav/hask-00000a.wav", "stream=codec_name"), std::string("codec_name=") + GetParam().codec + "\n");
}

// The two Extensible rows expect the same codecs as their plain counterparts, so they fail if the
// format is judged by the header's 0xFFFE tag instead of its sub-format.
INSTANTIATE_TEST_SUITE_P(Sources, DeriveWavDepth,
                         ::testing::Values(DepthCase{"Int16", 16, Sample::Int, "pcm_s16le"},
                                           DepthCase{"Int24", 24, Sample::Int, "pcm_s24le"},
                                           DepthCase{"Int32", 32, Sample::Int, "pcm_s32le"},
                                           DepthCase{"Unsigned8", 8, Sample::Int, "pcm_u8"},
                                           DepthCase{"Float32", 32, Sample::Float, "pcm_f32le"},
                                           DepthCase{"Float64", 64, Sample::Float, "pcm_f64le"},
                                           DepthCase{"ExtensibleInt24", 24, Sample::ExtensibleInt, "pcm_s24le"},
                                           DepthCase{"ExtensibleFloat32", 32, Sample::ExtensibleFloat, "pcm_f32le"}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST_F(Derive, UnreadableHeaderCutsToSixteenBitWav) {
  // Not a RIFF file as far as the header reader goes, but something ffmpeg can still read.
  std::string path = session + "/hask-00000a.wav";
  // Writes 24-bit AIFF under a name ending in ".wav"; "-f aiff" is needed because ffmpeg would
  // otherwise choose the container by that ending. With a 24-bit source, a 16-bit cut shows that
  // the default was used and not the source's own depth.
  hask_test::RunResult r = hask_test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.3",
                                           "-c:a", "pcm_s24be", "-f", "aiff", path},
                                          {}, 30000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Finished f = cut({path}, kWav);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(probe(session + "/wav/hask-00000a.wav", "stream=codec_name"), "codec_name=pcm_s16le\n");
}

TEST_F(Derive, MarksTrimTheCutAndTheLastLineForTheTakeWins) {
  std::string path = take("hask-00000a.wav", 10.0);
  std::string other = take("hask-00000b.wav", 10.0);
  // The first take has three lines. The last readable one, 0.25 to 0.75 of 10 s, gives 2.5 to 7.5
  // s and so a 5 s cut; the "junk" line after it has no numbers and doesn't displace it. The other
  // take's 0.5 to 0.6 gives 1 s. Both kinds of line ending are mixed in on purpose.
  mark("0.1 0.2\t" + path + "\n" + "0.5 0.6\t" + other + "\r\n" + "0.25 0.75\t" + path + "\r\n" +
       "junk\t" + path + "\n");
  int32_t from = hask_log_total();
  Finished f = cut({path, other}, kWav);
  EXPECT_EQ(f.count, 2);
  EXPECT_NEAR(probe_seconds(session + "/wav/hask-00000a.wav"), 5.0, 0.01);
  EXPECT_NEAR(probe_seconds(session + "/wav/hask-00000b.wav"), 1.0, 0.01);
  EXPECT_TRUE(logged_since(from, "cut WAV: " + path + " marked 2.500 - 7.500 s"));
}

TEST_F(Derive, MarksAtTheVeryEndsCountAsNoneAndOutOfRangeMarksAreClamped) {
  std::string whole = take("hask-00000a.wav", 4.0);
  std::string clamped = take("hask-00000b.wav", 4.0);
  // The first pair would trim about a millisecond from the front of 4 s and less from the end, and
  // counts as no marks. In the second, -0.5 is raised to 0, which leaves the first half: 2 s.
  mark("0.0003 0.9999\t" + whole + "\n-0.5 0.5\t" + clamped + "\n");
  Finished f = cut({whole, clamped}, kWav);
  EXPECT_EQ(f.count, 2);
  EXPECT_NEAR(probe_seconds(session + "/wav/hask-00000a.wav"), 4.0, 0.01);
  EXPECT_NEAR(probe_seconds(session + "/wav/hask-00000b.wav"), 2.0, 0.01);
}

TEST_F(Derive, TakeInAFolderWithBlanksQuotesAndBackslashes) {
  // These characters would split or change the path if it were pasted into a shell command, so the
  // cut only lands when the path reaches ffmpeg as one untouched argument.
  std::string odd = dir / "s/it's a \"take\" $HOME \\ dir";
  make_dirs(odd);
  std::string path = odd + "/my take -00000a.wav";
  write_wav(path, 0.5);
  Finished f = cut({path}, kMp3);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.folder, odd);
  EXPECT_EQ(probe(odd + "/mp3/my take -00000a.mp3", "stream=codec_name"), "codec_name=mp3\n");
}

TEST_F(Derive, OlderCopyIsReplacedAndACopyThatCantBeMovedIntoPlaceFails) {
  std::string a = take("hask-00000a.wav", 0.5);
  std::string b = take("hask-00000b.wav", 0.5);
  make_dirs(session + "/mp3");
  // Not valid MP3, so the codec check below can pass only if the new cut took its place.
  write_file(session + "/mp3/hask-00000a.mp3", "old copy");
  make_dirs(session + "/mp3/hask-00000b.mp3");  // a folder in the way
  Finished f = cut({a, b}, kMp3);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.error, "COULDN'T WRITE");
  EXPECT_EQ(probe(session + "/mp3/hask-00000a.mp3", "stream=codec_name"), "codec_name=mp3\n");
  // The second name is still the folder in the way, and the failed cut left no ".part" beside it.
  EXPECT_EQ(files_in(session + "/mp3"), (std::vector<std::string>{"hask-00000a.mp3", "hask-00000b.mp3"}));
}

// ---------------------------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------------------------

TEST_F(Derive, JobsThatCantStartAreRefused) {
  std::string path = take("hask-00000a.wav", 0.2);
  const char* paths[] = {path.c_str()};
  const char* missing[] = {"/no/such/take.wav", nullptr};
  // In turn: no takes, a format just past the last, a negative format, and a list with a missing
  // file and a null path. None of them may leave a job behind, which the busy check after them
  // confirms.
  EXPECT_EQ(hask_derive_begin(paths, nullptr, 0, kMp3), -1);
  EXPECT_EQ(hask_derive_begin(paths, nullptr, 1, 4), -1);
  EXPECT_EQ(hask_derive_begin(paths, nullptr, 1, -1), -1);
  EXPECT_EQ(hask_derive_begin(missing, nullptr, 2, kMp3), -1);
  EXPECT_EQ(hask_derive_busy(), 0);
  {
    // A PATH without ffmpeg isn't always enough to hide it, because the lookup also tries fixed
    // folders; the refusal is therefore checked only when the lookup really finds nothing.
    ScopedEnv empty_path("PATH", dir.path().c_str());
    if (!corva_convert_can()) {
      EXPECT_EQ(hask_derive_begin(paths, nullptr, 1, kMp3), -1);
    }
  }
  // A refused begin leaves no result to collect.
  EXPECT_EQ(hask_derive_finished(nullptr, nullptr, 0, nullptr, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// With a stand-in ffmpeg: progress, cancel, failures, the Vorbis fall-back
// ---------------------------------------------------------------------------------------------

class DeriveFake : public Derive {
 protected:
  std::string bin = dir / "bin";
  std::string ctl = dir / "ctl";
  std::string real;
  std::string path_value;
  // Held by pointer because their values are known only in SetUp; they stay in force until the
  // fixture is destroyed, so through TearDown as well.
  std::unique_ptr<ScopedEnv> path_env, ctl_env, real_env;

  void SetUp() override {
    Derive::SetUp();
    // The skip in Derive::SetUp only returns from that function, so it has to be asked for here
    // before going on.
    if (IsSkipped()) return;
    if (access("/opt/homebrew/bin/ffmpeg", X_OK) == 0 || access("/usr/local/bin/ffmpeg", X_OK) == 0)
      GTEST_SKIP() << "an ffmpeg in a front folder always wins here";
    // A copy of this program started for a check runs this again with our PATH already in front:
    // the real ffmpeg is then the one named before.
    const char* named = getenv("REAL_FFMPEG");
    char found[1024];
    ASSERT_TRUE(named || corva_convert_ffmpeg_path(found, sizeof found));
    real = named ? named : found;
    make_dirs(bin);
    make_dirs(ctl);
    std::string fake;
    ASSERT_TRUE(hask_test::read_file(words_test::fixture("fake_ffmpeg.sh"), &fake));
    write_file(bin + "/ffmpeg", fake);
    // The file was written as plain text and must be made executable before it can be started.
    chmod((bin + "/ffmpeg").c_str(), 0755);
    const char* old = getenv("PATH");
    path_value = bin + ":" + (old ? old : "/usr/bin:/bin");
    path_env = std::make_unique<ScopedEnv>("PATH", path_value.c_str());
    ctl_env = std::make_unique<ScopedEnv>("FAKE_FFMPEG_DIR", ctl.c_str());
    real_env = std::make_unique<ScopedEnv>("REAL_FFMPEG", real.c_str());
  }

  void TearDown() override {
    for (const std::string& name : files_in(ctl))
      if (name.rfind("hold", 0) == 0) unlink((ctl + "/" + name).c_str());
    Derive::TearDown();
  }

  std::vector<std::vector<std::string>> runs() { return recorded_runs(ctl + "/args"); }

  // Starts a job without waiting for it. The pointer array goes away on return while the worker is
  // still cutting, so this also relies on the job keeping its own copies of the paths.
  void begin(const std::vector<std::string>& paths, int format, const double* seconds) {
    std::vector<const char*> p;
    for (const std::string& s : paths) p.push_back(s.c_str());
    ASSERT_EQ(hask_derive_begin(p.data(), seconds, (int)p.size(), format), 0);
  }

  // Waits until the job shows the text with the fraction; false (with what it showed) when it never does.
  ::testing::AssertionResult shows(const std::string& text, double fraction) {
    std::string seen;
    double f = -1;
    // Text and fraction are read in one call, so they belong to the same moment. The small
    // tolerance only covers rounding in divisions such as 0.25 / 3.
    if (wait_for([&] {
          seen = what(&f);
          return seen == text && std::fabs(f - fraction) < 1e-9;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "last shown: \"" << seen << "\" at " << f;
  }
};

// The main thread polls, cancels and refuses while the worker cuts: these run again under the
// thread checker.
class DeriveThreaded : public DeriveFake {};

TEST_F(DeriveThreaded, CuttingSessionReportsEachTakeAndTheFractionOfAllBytes) {
  // All three files are the same size, 44 header bytes and 32000 of samples, so each weighs a
  // third of the job. Their real length is 1 s; progress runs against the seconds the caller
  // passes.
  std::vector<std::string> takes = {take("hask-00000a.wav"), take("hask-00000b.wav"), take("hask-00000c.wav")};
  for (const char* name : {"hask-00000a.wav", "hask-00000b.wav", "hask-00000c.wav"})
    write_file(ctl + "/hold-" + name, "");
  const double seconds[] = {10, 5, 0};  // the last take's length is not known to the caller
  begin(takes, kMp3, seconds);
  // 2.5 s of 10 s of the first of three takes of equal size.
  ASSERT_TRUE(shows("CUTTING MP3 1 / 3", 0.25 / 3));
  EXPECT_EQ(hask_derive_busy(), 1);
  unlink((ctl + "/hold-hask-00000a.wav").c_str());
  // 2.5 s of 5 s of the second, after the whole first.
  ASSERT_TRUE(shows("CUTTING MP3 2 / 3", (1 + 0.5) / 3));
  unlink((ctl + "/hold-hask-00000b.wav").c_str());
  // Unknown seconds: the take counts as half done.
  ASSERT_TRUE(shows("CUTTING MP3 3 / 3", (2 + 0.5) / 3));
  unlink((ctl + "/hold-hask-00000c.wav").c_str());
  Finished done = collect();
  EXPECT_EQ(done.count, 3);
  // Starts at 0 so that the -1 below must have been written by the call.
  double none = 0;
  EXPECT_EQ(what(&none), "");
  EXPECT_EQ(none, -1);
}

TEST_F(DeriveThreaded, OneTakeReadsWithoutCountAndMarksSetTheLengthProgressRunsAgainst) {
  std::string path = take("hask-00000a.wav", 10.0);
  mark("0.25 0.75\t" + path + "\n");
  write_file(ctl + "/hold", "");
  // The caller passes the whole take's length; without the marks, 2.5 s of it would read as 0.25.
  const double seconds[] = {10};
  begin({path}, kWav, seconds);
  // 2.5 s written of the 5 s between the marks.
  ASSERT_TRUE(shows("CUTTING WAV", 0.5));
  unlink((ctl + "/hold").c_str());
  collect();
  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  // The marks as times: 0.25 and 0.75 of 10 s. With both options after the input, "-to" is a
  // position in the source and not a length, so the cut lasts 5 s.
  std::vector<std::string> want = {"-y",      "-nostdin", "-hide_banner", "-loglevel", "error",  "-nostats",
                                   "-progress", "pipe:1", "-i",          path,        "-ss",    "2.5000",
                                   "-to",     "7.5000",   "-map",        "0:a:0",     "-vn",    "-c:a",
                                   "pcm_s16le", "-map_metadata", "0",    "-f",        "wav"};
  // One more than listed: the output argument comes last and holds a descriptor number that
  // varies, so it is taken off and checked by itself.
  ASSERT_EQ(r[0].size(), want.size() + 1);
  // The output is the ".part" file the job made in the format folder, named through its descriptor.
  const std::string output = r[0].back();
  r[0].pop_back();
  EXPECT_EQ(r[0], want);
  // The process number is this program's, not ffmpeg's own: the file is open here, and ffmpeg
  // reaches it through this process.
  EXPECT_EQ(0u, output.find("/proc/" + std::to_string(getpid()) + "/fd/")) << output;
  EXPECT_EQ(files_in(session + "/wav"), std::vector<std::string>{"hask-00000a.wav"});
}

TEST_F(DeriveThreaded, CancelEndsTheRunningFfmpegSkipsTheRestAndLeavesNothing) {
  std::vector<std::string> takes = {take("hask-00000a.wav"), take("hask-00000b.wav"), take("hask-00000c.wav")};
  write_file(ctl + "/hang", "");
  begin(takes, kOgg, nullptr);
  // The cut makes and locks its ".part" before ffmpeg starts: the running ffmpeg shows by its pid file.
  ASSERT_TRUE(wait_for([&] { return exists(ctl + "/pid") && !slurp_text(ctl + "/pid").empty(); }));
  ASSERT_TRUE(exists(session + "/ogg/hask-00000a.ogg.part"));
  hask_derive_cancel();
  Finished f = collect();
  EXPECT_EQ(f.count, 0);
  // Cancelling is not a failure, so no error text is reported for it.
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_FALSE(exists(session + "/ogg"));  // nothing cut: the emptied folder goes
  std::string pid_text = slurp_text(ctl + "/pid");
  ASSERT_FALSE(pid_text.empty());
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
  // waited for would still answer, so this also shows that the job collected it.
  EXPECT_NE(kill((pid_t)std::stol(pid_text), 0), 0);
}

TEST_F(DeriveThreaded, CancelAfterACutKeepsTheFinishedCopy) {
  std::vector<std::string> takes = {take("hask-00000a.wav", 0.3), take("hask-00000b.wav")};
  write_file(ctl + "/hold-hask-00000b.wav", "");
  begin(takes, kMp3, nullptr);
  // A second recorded run means the first take is done, as takes are cut one after another; the
  // cancel therefore falls within the second.
  ASSERT_TRUE(wait_for([&] { return runs().size() == 2 && exists(session + "/mp3/hask-00000b.mp3.part"); }));
  // Cancel first and release the hold afterwards. The other way round, the second take could
  // finish before the cancel arrives and the count would be 2.
  hask_derive_cancel();
  unlink((ctl + "/hold-hask-00000b.wav").c_str());
  Finished f = collect();
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(files_in(session + "/mp3"), (std::vector<std::string>{"hask-00000a.mp3"}));
}

TEST_F(DeriveFake, JobWhoseEveryTakeFailsRemovesTheEmptyFolderAndReportsTheError) {
  std::vector<std::string> takes = {take("hask-00000a.wav"), take("hask-00000b.wav")};
  write_file(ctl + "/fail", "");
  int32_t from = hask_log_total();
  Finished f = cut(takes, kM4a);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.error, "FFMPEG FAILED");
  EXPECT_FALSE(exists(session + "/m4a"));
  // The number in brackets is the exit status of the failed ffmpeg. The last take is looked for to
  // show that the job went on after the first one failed.
  EXPECT_TRUE(logged_since(from, "cut M4A failed (1): " + takes[1]));
  EXPECT_TRUE(logged_since(from, "cut M4A: 0 / 2 landed - FFMPEG FAILED"));
}

TEST_F(DeriveFake, ALaterGoodTakeDoesNotClearTheError) {
  std::vector<std::string> takes = {take("hask-00000a.wav", 0.3), take("hask-00000b.wav", 0.3)};
  // Fails the first take only, so a success comes after the error and would show if it wiped the
  // text.
  write_file(ctl + "/fail-hask-00000a.wav", "");
  Finished f = cut(takes, kMp3);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.error, "FFMPEG FAILED");
  EXPECT_EQ(files_in(session + "/mp3"), (std::vector<std::string>{"hask-00000b.mp3"}));
}

TEST_F(DeriveThreaded, BusyJobRefusesASecond) {
  std::string path = take("hask-00000a.wav");
  write_file(ctl + "/hold", "");
  begin({path}, kMp3, nullptr);
  const char* paths[] = {path.c_str()};
  // Another format is refused as well: there is one job at a time, whatever it makes. The running
  // job isn't disturbed and still lands its take.
  EXPECT_EQ(hask_derive_begin(paths, nullptr, 1, kOgg), -1);
  unlink((ctl + "/hold").c_str());
  EXPECT_EQ(collect().count, 1);
}

TEST_F(DeriveFake, OggWithoutLibvorbisFallsBackToTheBuiltInEncoderForGood) {
  // Run in a process of its own, because finding libvorbis missing is remembered for the rest of
  // the process and would change the OGG cuts of tests that run later. The checks are CHILD_CHECK
  // for the same reason, and 0 is returned once all have held.
  auto body = [&]() -> int {
    std::vector<std::string> takes = {take("hask-00000a.wav", 0.5), take("hask-00000b.wav", 0.5)};
    write_file(ctl + "/no-libvorbis", "");
    int32_t from = hask_log_total();
    std::vector<const char*> p = {takes[0].c_str(), takes[1].c_str()};
    CHILD_CHECK(hask_derive_begin(p.data(), nullptr, 2, kOgg) == 0);
    CHILD_CHECK(wait_for([] { return hask_derive_busy() == 0; }));
    int count = -1;
    char error[64];
    CHILD_CHECK(hask_derive_finished(&count, error, sizeof error, nullptr, 0) == 1);
    CHILD_CHECK(count == 2);
    CHILD_CHECK(std::string(error).empty());
    CHILD_CHECK(logged_since(from, "cut OGG: no libvorbis in ffmpeg - its own Vorbis encoder"));
    auto r = runs();
    // First take: libvorbis refused, then the built-in encoder; second take: built-in at once.
    CHILD_CHECK(r.size() == 3);
    auto has = [](const std::vector<std::string>& run, const char* word) {
      return std::find(run.begin(), run.end(), word) != run.end();
    };
    CHILD_CHECK(has(r[0], "libvorbis"));
    for (int i : {1, 2}) {
      CHILD_CHECK(!has(r[(size_t)i], "libvorbis"));
      // ffmpeg's own Vorbis encoder is marked experimental and refuses to run unless that is
      // allowed on the command line.
      CHILD_CHECK(has(r[(size_t)i], "vorbis") && has(r[(size_t)i], "experimental"));
    }
    for (const char* name : {"hask-00000a.ogg", "hask-00000b.ogg"})
      CHILD_CHECK(probe(session + "/ogg/" + name, "stream=codec_name,channels") == "codec_name=vorbis\nchannels=2\n");
    CHILD_CHECK(files_in(session + "/ogg").size() == 2);
    return 0;
  };
  EXPECT_IN_FRESH_PROCESS(body);
}

// ---------------------------------------------------------------------------------------------
// Cut copies follow their take
// ---------------------------------------------------------------------------------------------

class DeriveCopies : public ::testing::Test {
 protected:
  TempDir dir;
  std::string session = dir / "s";

  void SetUp() override {
    // All four folders exist from the start, so a test can see which of them a call removes and
    // which it leaves alone.
    for (const char* ext : {"mp3", "ogg", "m4a", "wav"}) make_dirs(session + "/" + ext);
  }
  // Writes a cut copy as a cut would leave it: in the folder named after the extension, under the
  // take's name with that extension.
  void copy(const std::string& name, const char* ext, const std::string& content = "cut") {
    write_file(session + "/" + ext + "/" + name + "." + ext, content);
  }
};

TEST_F(DeriveCopies, RemovingATakeDeletesItsCopiesAndOnlyTheFoldersItEmptied) {
  copy("a-00000a", "mp3");
  copy("a-00000a", "ogg");
  copy("b-00000b", "ogg");
  hask_derive_remove((session + "/a-00000a.wav").c_str());
  EXPECT_FALSE(exists(session + "/mp3"));
  // The folder still holds another take's copy, so it stays.
  EXPECT_EQ(files_in(session + "/ogg"), (std::vector<std::string>{"b-00000b.ogg"}));
  EXPECT_TRUE(exists(session + "/m4a"));  // no copy was deleted there, so the folder stays
}

TEST_F(DeriveCopies, RenamingATakeMovesItsCopiesReplacingWhatIsThere) {
  copy("old-00000a", "mp3", "old mp3");
  copy("old-00000a", "wav", "old wav");
  // Already has the new name, so the move must overwrite it; the different contents show which of
  // the two survived.
  copy("new-00000a", "wav", "stale");
  hask_derive_moved((session + "/old-00000a.wav").c_str(), (session + "/new-00000a.wav").c_str());
  EXPECT_EQ(files_in(session + "/mp3"), (std::vector<std::string>{"new-00000a.mp3"}));
  EXPECT_EQ(slurp_text(session + "/mp3/new-00000a.mp3"), "old mp3");
  EXPECT_EQ(slurp_text(session + "/wav/new-00000a.wav"), "old wav");
  EXPECT_EQ(files_in(session + "/wav").size(), 1u);
  EXPECT_TRUE(files_in(session + "/ogg").empty());
}

TEST_F(DeriveCopies, MovingIntoAnotherSessionMakesItsFormatFolder) {
  copy("t-00000a", "m4a", "copy");
  std::string other = dir / "other";
  // Made without an m4a folder, which the move has to create.
  make_dirs(other);
  hask_derive_moved((session + "/t-00000a.wav").c_str(), (other + "/t-00000a.wav").c_str());
  EXPECT_EQ(slurp_text(other + "/m4a/t-00000a.m4a"), "copy");
}

TEST_F(DeriveCopies, ClearingAFormatDeletesItsFilesAndFolder) {
  copy("a", "mp3");
  copy("b", "mp3");
  // Not a cut, yet it goes too: clearing empties the format folder whatever lies in it, otherwise
  // the folder could not be removed.
  write_file(session + "/mp3/notes.txt", "x");
  copy("a", "ogg");
  hask_derive_clear(session.c_str(), kMp3);
  EXPECT_FALSE(exists(session + "/mp3"));
  EXPECT_TRUE(exists(session + "/ogg/a.ogg"));
  hask_derive_clear_session(session.c_str());
  // Folders that were already empty go as well, while the session folder itself stays.
  for (const char* ext : {"mp3", "ogg", "m4a", "wav"}) EXPECT_FALSE(exists(session + "/" + ext)) << ext;
  EXPECT_TRUE(exists(session));
}


// ---------------------------------------------------------------------------------------------
// Links in a session never lead a write or a delete out of it
// ---------------------------------------------------------------------------------------------

// A session whose mp3 folder is a link to a folder outside the library holding files of its own,
// one named like the take's cut copy.
class DeriveLinks : public ::testing::Test {
 protected:
  TempDir dir;
  std::string session = dir / "s/101010";
  std::string outside = dir / "outside";
  std::string take = session + "/hask-00000a.wav";

  void SetUp() override {
    make_dirs(session);
    write_wav(take, 0.3);
    arrange();
  }
  // The outside folder with its own files, and the session's mp3 folder a link to it.
  void arrange() {
    // May be called again at any time: it restores the outside files' contents and makes the link
    // only if an earlier step removed it.
    make_dirs(outside);
    write_file(outside + "/hask-00000a.mp3", "theirs");
    write_file(outside + "/notes.txt", "theirs too");
    if (!is_link(session + "/mp3")) {
      ASSERT_EQ(0, symlink(outside.c_str(), (session + "/mp3").c_str()));
    }
  }
  // Compares both names and contents, so a file deleted, added or overwritten outside is noticed.
  bool outside_untouched() {
    return files_in(outside) == std::vector<std::string>{"hask-00000a.mp3", "notes.txt"} &&
           slurp_text(outside + "/hask-00000a.mp3") == "theirs" && slurp_text(outside + "/notes.txt") == "theirs too";
  }
  bool is_link(const std::string& path) {
    // lstat looks at the link itself; stat would follow it and report the folder it names.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

TEST_F(DeriveLinks, DeletingAndMovingCopiesNeverReachThroughALinkedFormatFolder) {
  struct Case {
    const char* name;
    // Each case is given both paths and uses what its call needs, the session or the take.
    std::function<void(const std::string& session, const std::string& take)> run;
  };
  const Case cases[] = {
      {"clear the format", [](const std::string& s, const std::string&) { hask_derive_clear(s.c_str(), kMp3); }},
      {"clear the session", [](const std::string& s, const std::string&) { hask_derive_clear_session(s.c_str()); }},
      {"remove the take's copies", [](const std::string&, const std::string& t) { hask_derive_remove(t.c_str()); }},
      {"move the take's copies",
       [](const std::string& s, const std::string& t) { hask_derive_moved(t.c_str(), (s + "/renamed-00000a.wav").c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up afresh for each case, since clearing removes the link and the next case would then
    // have nothing to be led through.
    arrange();
    c.run(session, take);
    EXPECT_TRUE(outside_untouched()) << testing::PrintToString(files_in(outside));
  }
  arrange();
  // Clearing removes the link itself: the session's mp3 entry goes, what it named stays.
  hask_derive_clear(session.c_str(), kMp3);
  EXPECT_FALSE(is_link(session + "/mp3"));
  EXPECT_TRUE(outside_untouched());
}

TEST_F(DeriveLinks, MovingIntoASessionWhoseFormatFolderIsALinkLeavesTheCopyWhereItWas) {
  const std::string other = dir / "s/111111";
  // The source folder is a real one, so only the destination can stop this move.
  make_dirs(other + "/m4a");
  write_file(other + "/m4a/t-00000b.m4a", "cut");
  // The destination session's m4a folder is a link out of it.
  ASSERT_EQ(0, symlink(outside.c_str(), (session + "/m4a").c_str()));
  hask_derive_moved((other + "/t-00000b.wav").c_str(), (session + "/t-00000b.wav").c_str());
  EXPECT_TRUE(outside_untouched()) << testing::PrintToString(files_in(outside));
  EXPECT_EQ(slurp_text(other + "/m4a/t-00000b.m4a"), "cut");
}

// Real cuts in the linked session. It can't inherit from Derive as well, so it repeats that
// fixture's skip and its clearing up of a running job and an uncollected result.
class DeriveLinksCut : public DeriveLinks {
 protected:
  void SetUp() override {
    if (!hask_derive_can()) GTEST_SKIP() << "ffmpeg is not installed";
    DeriveLinks::SetUp();
  }
  void TearDown() override {
    if (hask_derive_busy()) {
      hask_derive_cancel();
      wait_for([] { return hask_derive_busy() == 0; });
    }
    hask_derive_finished(nullptr, nullptr, 0, nullptr, 0);
  }
  Finished cut(int format) {
    const char* paths[] = {take.c_str()};
    EXPECT_EQ(hask_derive_begin(paths, nullptr, 1, format), 0);
    return collect();
  }
};

TEST_F(DeriveLinksCut, ACutIsNeverWrittenThroughALinkedFormatFolder) {
  Finished f = cut(kMp3);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.error, "COULDN'T WRITE");
  EXPECT_TRUE(outside_untouched()) << testing::PrintToString(files_in(outside));
  // The cut fails without removing or replacing the link, unlike clearing the format.
  EXPECT_TRUE(is_link(session + "/mp3"));
}

TEST_F(DeriveLinksCut, ALinkNamedLikeThePartFileIsReplacedNotWrittenThrough) {
  // Swaps the linked folder for a real one, so that the only link left in the way is the ".part"
  // made next.
  ASSERT_EQ(0, unlink((session + "/mp3").c_str()));
  make_dirs(session + "/mp3");
  ASSERT_EQ(0, symlink((outside + "/hask-00000a.mp3").c_str(), (session + "/mp3/hask-00000a.mp3.part").c_str()));
  Finished f = cut(kMp3);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.error, "");
  EXPECT_TRUE(outside_untouched()) << testing::PrintToString(files_in(outside));
  // Moving the ".part" into place while it was still a link would leave a link under the final
  // name.
  EXPECT_FALSE(is_link(session + "/mp3/hask-00000a.mp3"));
  EXPECT_EQ(probe(session + "/mp3/hask-00000a.mp3", "stream=codec_name"), "codec_name=mp3\n");
  EXPECT_EQ(files_in(session + "/mp3"), std::vector<std::string>{"hask-00000a.mp3"});
}

// A ".part" another cut is writing: made and held under its exclusive lock, as a running cut holds
// its own (a lock of a second open file counts against this one even in the same process).
struct HeldPart {
  // Stays -1 when the file couldn't be made or locked; tests must check it first, or they would
  // run without a lock being held.
  int fd = -1;
  explicit HeldPart(const std::string& path) {
    // Closed on exec, so an ffmpeg started meanwhile doesn't inherit the descriptor and keep the
    // lock alive after this object is gone.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // Asks for the lock without waiting, so a file already locked makes this fail at once instead
    // of hanging the test. The 13 is the length of the text.
    if (fd >= 0 && (write(fd, "being written", 13) != 13 || flock(fd, LOCK_EX | LOCK_NB) != 0)) {
      close(fd);
      fd = -1;
    }
  }
  ~HeldPart() {
    // Closing the only descriptor also releases the lock.
    if (fd >= 0) close(fd);
  }
};

// A ".part" left where a cut is about to write: a killed run's (no lock) is replaced and the cut
// lands; one a running cut holds is left as it is and this cut writes nothing.
TEST_F(DeriveLinksCut, APartFileIsReplacedOnlyWhenNoRunningCutHoldsIt) {
  ASSERT_EQ(0, unlink((session + "/mp3").c_str()));
  make_dirs(session + "/mp3");
  const std::string part = session + "/mp3/hask-00000a.mp3.part";
  struct Case {
    const char* what;
    bool held;
    int count;
    const char* error;
  };
  for (const Case& c : {Case{"a killed run's", false, 1, ""}, Case{"a running cut's", true, 0, "COULDN'T WRITE"}}) {
    SCOPED_TRACE(c.what);
    // Removes the copy the case before may have landed, so the last check sees only what this case
    // made.
    unlink((session + "/mp3/hask-00000a.mp3").c_str());
    write_file(part, "being written");
    // Lives for one round of the loop, so the lock is released before the next case.
    std::unique_ptr<HeldPart> hold;
    if (c.held) {
      hold = std::make_unique<HeldPart>(part);
      ASSERT_GE(hold->fd, 0);
    }
    Finished f = cut(kMp3);
    EXPECT_EQ(f.count, c.count);
    EXPECT_EQ(f.error, c.error);
    // The file is there afterwards only if it was held: a replaced one has been moved to the final
    // name.
    EXPECT_EQ(c.held, hask_test::exists(part));
    if (c.held) {
      EXPECT_EQ(slurp_text(part), "being written");
    }
    EXPECT_EQ(!c.held, hask_test::exists(session + "/mp3/hask-00000a.mp3"));
  }
}

// The start-up sweep removes every ".part" of a session's format folders whose lock it can take,
// then a format folder that left empty; it keeps one a running cut holds, what isn't a cut's
// ".part", a link named like one, and never reaches through a linked format folder.
TEST_F(DeriveLinks, TheStartUpSweepRemovesOnlyThePartFilesNoRunningCutHolds) {
  ASSERT_EQ(0, unlink((session + "/mp3").c_str()));
  make_dirs(session + "/mp3");
  make_dirs(session + "/ogg");
  make_dirs(session + "/wav");
  write_file(session + "/mp3/hask-00000a.mp3.part", "killed");
  write_file(session + "/ogg/hask-00000a.ogg.part", "killed");
  write_file(session + "/ogg/hask-00000a.ogg", "a finished cut");
  // Ends in ".part" but carries another format's extension, so the sweep of the ogg folder must
  // pass it by.
  write_file(session + "/ogg/hask-00000b.mp3.part", "not this folder's kind");
  ASSERT_EQ(0, symlink((outside + "/hask-00000a.mp3").c_str(), (session + "/wav/hask-00000c.wav.part").c_str()));
  write_file(session + "/wav/hask-00000d.wav.part", "being written");
  HeldPart hold(session + "/wav/hask-00000d.wav.part");
  ASSERT_GE(hold.fd, 0);
  // Would count as a leftover if the sweep followed the m4a link made next.
  write_file(outside + "/hask-00000e.m4a.part", "theirs");
  ASSERT_EQ(0, symlink(outside.c_str(), (session + "/m4a").c_str()));

  // Counts files, not folders: the two marked "killed" in mp3 and ogg.
  EXPECT_EQ(2, hask_derive_sweep(session.c_str()));
  EXPECT_FALSE(hask_test::exists(session + "/mp3")) << "the folder it emptied goes";
  EXPECT_EQ(files_in(session + "/ogg"), (std::vector<std::string>{"hask-00000a.ogg", "hask-00000b.mp3.part"}));
  EXPECT_EQ(files_in(session + "/wav"), (std::vector<std::string>{"hask-00000c.wav.part", "hask-00000d.wav.part"}));
  EXPECT_TRUE(is_link(session + "/wav/hask-00000c.wav.part"));
  EXPECT_TRUE(is_link(session + "/m4a"));
  EXPECT_EQ(slurp_text(outside + "/hask-00000e.m4a.part"), "theirs");
  EXPECT_EQ(slurp_text(outside + "/hask-00000a.mp3"), "theirs");
  for (const char* none : {"", "/no/such/session"}) EXPECT_EQ(0, hask_derive_sweep(none)) << none;
  EXPECT_EQ(0, hask_derive_sweep(nullptr));
}

}  // namespace
