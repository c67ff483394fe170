// Tests of the kit's ffmpeg side: the progress and log line readers, MP3 output names, the search
// for ffmpeg, and the MP3 export job with the real ffmpeg (files checked with ffprobe) and with a
// stand-in that hangs or holds. Test thread only.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corva_convert.h"
#include "test_support.h"

using hask_test::exists;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using hask_test::write_file;

namespace {

// A 16-bit stereo sine of the given length.
void write_wav(const std::string& path, double seconds, int rate = 44100) {
  // Rounds down to whole frames of 4 bytes, two channels of 16 bits: 0.1 s at 44100 gives 4410
  // frames and 17640 data bytes.
  uint32_t frames = (uint32_t)(seconds * rate);
  uint32_t data = frames * 4;
  std::string b = "RIFF";
  // WAV numbers are little endian, so the bytes are pushed lowest first, whatever the host's own
  // order.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((char)(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back((char)v);
    b.push_back((char)(v >> 8));
  };
  // The RIFF size counts everything after this field: 4 for "WAVE", 24 for the format chunk, 8 for
  // the data header, then the samples. For 17640 data bytes that is 17676.
  u32(36 + data);
  b += "WAVEfmt ";
  // The 16-byte format chunk in its fixed order: PCM, two channels, sample rate, bytes per second,
  // bytes per frame, bits per sample.
  u32(16);
  u16(1);
  u16(2);
  u32((uint32_t)rate);
  u32((uint32_t)rate * 4);
  u16(4);
  u16(16);
  b += "data";
  u32(data);
  for (uint32_t i = 0; i < frames; ++i) {
    int16_t s = (int16_t)(8000 * std::sin(2 * M_PI * 440 * i / rate));
    // The same sample goes to the left and right channels.
    u16((uint16_t)s);
    u16((uint16_t)s);
  }
  write_file(path, b);
}

std::string probe(const std::string& path, const char* entries) {
  hask_test::RunResult r = hask_test::run(
      {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1", path}, {}, 30000);
  // On failure the text holds ffprobe's own error, so a failed comparison shows the reason.
  return r.exit_code == 0 ? r.out : "ffprobe failed: " + r.err;
}

std::string job_text() {
  char text[64];
  corva_convert_what(text, sizeof text);
  return text;
}

// Steps the job until it ends (at most 60 s), collecting every status text seen.
std::vector<std::string> run_job() {
  std::vector<std::string> seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The job moves on just when it is stepped, so this loop both drives it and watches it.
  while (corva_convert_step()) {
    std::string t = job_text();
    // Keeps a text when it differs from the last one, or thousands of equal entries would pile up.
    if (seen.empty() || seen.back() != t) seen.push_back(t);
    // After the limit the job is still running, so the last text is then a progress line and the
    // caller's check on it fails.
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Read again once the job has stopped, so the last entry is the outcome the callers look at,
  // even if it repeats the one before.
  seen.push_back(job_text());
  return seen;
}

// Leaves out names that begin with a dot, "." and ".." among them. A folder that can't be opened
// gives an empty list as well.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// These two folders are looked in before PATH, so with an ffmpeg there no test can put another one
// in front.
bool front_ffmpeg_installed() {
  return access("/opt/homebrew/bin/ffmpeg", X_OK) == 0 || access("/usr/local/bin/ffmpeg", X_OK) == 0;
}

// ---------------------------------------------------------------------------------------------
// Line readers and names
// ---------------------------------------------------------------------------------------------

struct TimeCase {
  const char* line;
  int ok;
  // Looked at just for rows with ok set.
  double seconds;
};

class ConvertTimeOf : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ConvertTimeOf, ReadsMicrosecondsFromBothKeys) {
  // A value no row expects, so a refused line that still wrote to the output would show up.
  double s = -99;
  EXPECT_EQ(corva_convert_time_of(GetParam().line, &s), GetParam().ok) << GetParam().line;
  if (GetParam().ok) {
    EXPECT_DOUBLE_EQ(s, GetParam().seconds);
  } else {
    EXPECT_EQ(s, -99);
  }
}

// Both keys carry microseconds: 2500000 gives 2.5 s, and a negative time is kept. The key has to
// stand at the very start of the line, so a leading space is refused, and out_time with its clock
// format is another key. A value without digits is refused, not read as 0.
INSTANTIATE_TEST_SUITE_P(Lines, ConvertTimeOf,
                         ::testing::Values(TimeCase{"out_time_us=2500000", 1, 2.5},
                                           TimeCase{"out_time_ms=2500000", 1, 2.5},  // also microseconds
                                           TimeCase{"out_time_us=-23220", 1, -0.02322},
                                           TimeCase{"out_time_us=0", 1, 0},
                                           TimeCase{"out_time_us=N/A", 0, 0},
                                           TimeCase{"out_time_us=", 0, 0},
                                           TimeCase{"out_time_us=-", 0, 0},
                                           TimeCase{"out_time=00:00:02.500000", 0, 0},
                                           TimeCase{" out_time_us=5", 0, 0},
                                           TimeCase{"progress=end", 0, 0}));

struct DurationCase {
  const char* text;
  int ok;
  double seconds;
};

class ConvertDurationOf : public ::testing::TestWithParam<DurationCase> {};

TEST_P(ConvertDurationOf, ReadsHoursMinutesSeconds) {
  double s = -99;
  EXPECT_EQ(corva_convert_duration_of(GetParam().text, &s), GetParam().ok) << GetParam().text;
  if (GetParam().ok) {
    // The seconds are put together from parts, 1 × 3600 + 2 × 60 + 3.45 = 3723.45, so a tiny
    // rounding error is allowed.
    EXPECT_NEAR(s, GetParam().seconds, 1e-9);
  }
}

// The reader gets whole log text and finds the length in the middle of it. All three parts are
// required: "00:10" is refused.
INSTANTIATE_TEST_SUITE_P(
    Logs, ConvertDurationOf,
    ::testing::Values(DurationCase{"Input #0, wav, from 'a.wav':\n  Duration: 00:00:10.00, bitrate: 1411 kb/s\n", 1, 10},
                      DurationCase{"  Duration: 01:02:03.45, start: 0", 1, 3723.45},
                      DurationCase{"Duration: 00:00:00.5", 1, 0.5},
                      DurationCase{"  Duration: N/A, bitrate: N/A", 0, 0},
                      DurationCase{"  Duration: 00:10", 0, 0},
                      DurationCase{"no length here", 0, 0}));

struct NameCase {
  const char* path;
  const char* out;
};

class ConvertOutName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ConvertOutName, ReplacesTheLastExtension) {
  char out[kConvertPathBytes];
  corva_convert_out_name(GetParam().path, out, sizeof out);
  EXPECT_STREQ(out, GetParam().out);
}

// The last dot counts, and then only inside the file name: the one in the folder /a.b is left
// alone. A dot that begins the name, as in .hidden, starts no extension.
INSTANTIATE_TEST_SUITE_P(Paths, ConvertOutName,
                         ::testing::Values(NameCase{"/a/take.wav", "/a/take.mp3"},
                                           NameCase{"/a/take.x.flac", "/a/take.x.mp3"},
                                           NameCase{"/a.b/take", "/a.b/take.mp3"},
                                           NameCase{"/a/.hidden", "/a/.hidden.mp3"},
                                           NameCase{"take.WAV", "take.mp3"}));

TEST(ConvertOutNameLimit, NameThatDoesNotFitIsEmptyNotCut) {
  // "/a/long-name.mp3" needs 17 bytes with its terminator. A cut name would point at some other
  // file, so an empty one is given.
  char out[12];
  corva_convert_out_name("/a/long-name.wav", out, sizeof out);
  EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------------------------------------
// Finding ffmpeg
// ---------------------------------------------------------------------------------------------

TEST(ConvertFind, FirstRunnableFileOnPathSkippingRelativeFoldersAndTooLongPaths) {
  if (front_ffmpeg_installed()) GTEST_SKIP() << "an ffmpeg in a front folder always wins here";
  TempDir dir;
  // Makes a folder with an ffmpeg script in it; the mode alone decides whether the search may take
  // it.
  auto install = [&](const std::string& folder, mode_t mode) {
    mkdir(folder.c_str(), 0755);
    write_file(folder + "/ffmpeg", "#!/bin/sh\n");
    chmod((folder + "/ffmpeg").c_str(), mode);
  };
  install(dir / "plain", 0644);  // not runnable
  mkdir((dir / "folder").c_str(), 0755);
  mkdir((dir / "folder/ffmpeg").c_str(), 0755);  // a folder, not a file
  install(dir / "good", 0755);
  install(dir / "later", 0755);
  // Grows by 201 characters a round until the folder's path alone fills the buffer. The ffmpeg
  // inside is runnable, so it must be passed over for its length and not returned cut short.
  std::string deep = dir.path();
  while (deep.size() < (size_t)kConvertPathBytes) {
    deep += "/" + std::string(200, 'd');
    mkdir(deep.c_str(), 0755);
  }
  install(deep, 0755);
  // A relative folder holding a runnable ffmpeg must never be taken, even as the current folder.
  install(dir / "rel", 0755);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Makes "rel" and the empty PATH entry point at real folders; otherwise they would be passed
  // over just for being missing.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The entries run from refused to accepted: relative, empty, not runnable, a folder, too long,
  // then good. The one after it shows that the search stops at the first match.
  std::string path = "rel::" + dir / "plain" + ":" + dir / "folder" + ":" + deep + ":" + dir / "good" + ":" +
                     dir / "later";
  ScopedEnv env("PATH", path.c_str());
  char out[kConvertPathBytes];
  int found = corva_convert_ffmpeg_path(out, sizeof out);
  // Goes back before the checks, so the process doesn't stay in a folder that is about to be
  // removed.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::string(out), dir / "good/ffmpeg");
}

TEST(ConvertFind, NothingFoundGivesZero) {
  // The third folder matters here but not in the test above, because it is tried after PATH.
  if (front_ffmpeg_installed() || access("/opt/local/bin/ffmpeg", X_OK) == 0) GTEST_SKIP() << "ffmpeg in a fixed folder";
  TempDir dir;
  ScopedEnv env("PATH", dir.path().c_str());
  // Starts filled, to show that a failed search empties the buffer and leaves no old path in it.
  char out[kConvertPathBytes] = "junk";
  EXPECT_EQ(corva_convert_ffmpeg_path(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(corva_convert_can());
}

// ---------------------------------------------------------------------------------------------
// The MP3 export job
// ---------------------------------------------------------------------------------------------

class ConvertJob : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir tmp;
  // Sends the job's logs to a folder of their own, where a test can check that none are left. It
  // is built from tmp, so it has to stay below it.
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};

  void SetUp() override {
    if (!corva_convert_can()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // The job is global and outlives a test that stops halfway, so it is ended here in every case.
  void TearDown() override { corva_convert_end(); }
};

TEST_F(ConvertJob, ConvertsEachSourceBesideItAndSkipsMp3s) {
  write_wav(dir / "one.wav", 1.0);
  write_wav(dir / "two take.wav", 0.5);
  write_file(dir / "already.MP3", "ID3");
  std::string a = dir / "one.wav", b = dir / "two take.wav", c = dir / "already.MP3";
  const char* paths[] = {a.c_str(), b.c_str(), c.c_str()};
  // Returns the number of files it will convert. The MP3 is left out although its extension is in
  // capitals, so 2 of 3 remain.
  ASSERT_EQ(corva_convert_begin(paths, 3, 0), 2);
  EXPECT_EQ(corva_convert_current(), 0);
  std::vector<std::string> seen = run_job();
  // rfind from position 0 checks the beginning alone, since a percentage may follow.
  EXPECT_EQ(seen.front().rfind("TO MP3 1 / 2", 0), 0u) << seen.front();
  std::set<std::string> prefixes;
  // 12 is the length of "TO MP3 2 / 2", so texts that differ in their percentage fall together.
  for (const std::string& t : seen) prefixes.insert(t.substr(0, 12));
  EXPECT_TRUE(prefixes.count("TO MP3 2 / 2"));
  EXPECT_EQ(seen.back(), "MP3 SAVED");
  EXPECT_EQ(corva_convert_done(), 2);
  // After the last file the index is one past the end; it turns to -1 when the job is ended below.
  EXPECT_EQ(corva_convert_current(), 2);
  char last[256] = "junk";
  corva_convert_last(last, sizeof last);
  // Success overwrites the buffer with an empty text, so an old error can't be taken for a new
  // one.
  EXPECT_STREQ(last, "");
  for (const char* out : {"one.mp3", "two take.mp3"}) {
    EXPECT_EQ(probe(dir / out, "stream=codec_name,bit_rate"), "codec_name=mp3\nbit_rate=320000\n") << out;
  }
  EXPECT_TRUE(files_in(tmp.path()).empty());  // the logs are gone
  corva_convert_end();
  // The outcome stays readable until corva_convert_end, which clears it.
  EXPECT_EQ(job_text(), "");
  EXPECT_EQ(corva_convert_current(), -1);
}

TEST_F(ConvertJob, ExistingMp3IsLeftAloneUnlessReplacing) {
  write_wav(dir / "one.wav", 0.2);
  write_file(dir / "one.mp3", "mine");
  std::string a = dir / "one.wav";
  const char* paths[] = {a.c_str()};
  // The output exists and replacing is off, so there is nothing to convert and no job starts.
  EXPECT_EQ(corva_convert_begin(paths, 1, 0), 0);
  std::string kept;
  ASSERT_TRUE(hask_test::read_file(dir / "one.mp3", &kept));
  EXPECT_EQ(kept, "mine");
  ASSERT_EQ(corva_convert_begin(paths, 1, 1), 1);
  EXPECT_EQ(corva_convert_begin(paths, 1, 1), 0);  // one job at a time
  run_job();
  EXPECT_EQ(corva_convert_done(), 1);
  EXPECT_EQ(probe(dir / "one.mp3", "stream=codec_name"), "codec_name=mp3\n");
}

TEST_F(ConvertJob, DamagedSourceFailsWithFfmpegsOwnWordsAndLeavesNoOutput) {
  write_file(dir / "broken.wav", "this is not a wave file at all");
  std::string a = dir / "broken.wav";
  const char* paths[] = {a.c_str()};
  ASSERT_EQ(corva_convert_begin(paths, 1, 0), 1);
  std::vector<std::string> seen = run_job();
  EXPECT_EQ(seen.back(), "MP3 FAILED");
  EXPECT_EQ(corva_convert_done(), 0);
  char last[256];
  corva_convert_last(last, sizeof last);
  EXPECT_EQ(std::string(last).rfind("FFMPEG: ", 0), 0u) << last;
  // 8 characters for "FFMPEG: " and at most 150 of the line taken from the log.
  EXPECT_LE(strlen(last), 8u + 150u);
  // ffmpeg's closing line says nothing about the cause, so the job must pick a more telling one.
  EXPECT_EQ(std::string(last).find("Conversion failed"), std::string::npos);
  EXPECT_FALSE(exists(dir / "broken.mp3"));
  EXPECT_TRUE(files_in(tmp.path()).empty());
}

// A stand-in ffmpeg first on PATH, for the cases the real one can't be made to show on cue.
class ConvertJobFake : public ConvertJob {
 protected:
  // Built from the base fixture's folder, which is ready by now because base members are
  // constructed first.
  std::string bin = dir / "bin";
  std::string ctl = dir / "ctl";
  std::string path_value;
  std::unique_ptr<ScopedEnv> path_env, ctl_env;

  // Replaces the base SetUp without calling it, so a machine with no real ffmpeg still runs these
  // tests. The base TearDown still ends the job.
  void SetUp() override {
    if (front_ffmpeg_installed()) GTEST_SKIP() << "an ffmpeg in a front folder always wins here";
    mkdir(bin.c_str(), 0755);
    mkdir(ctl.c_str(), 0755);
    std::string fake;
    ASSERT_TRUE(hask_test::read_file(std::string(HASK_SOURCE_DIR) + "/tests/fixtures/fake_ffmpeg.sh", &fake));
    write_file(bin + "/ffmpeg", fake);
    chmod((bin + "/ffmpeg").c_str(), 0755);
    const char* old = getenv("PATH");
    path_value = bin + ":" + (old ? old : "/usr/bin:/bin");
    // Held by pointers because the values are known just now. They are declared after path_value,
    // so they are destroyed before it.
    path_env = std::make_unique<ScopedEnv>("PATH", path_value.c_str());
    ctl_env = std::make_unique<ScopedEnv>("FAKE_FFMPEG_DIR", ctl.c_str());
  }
};

TEST_F(ConvertJobFake, ProgressIsShownAgainstTheLengthInTheLog) {
  write_file(ctl + "/hold", "");
  write_wav(dir / "one.wav", 0.1);
  std::string a = dir / "one.wav";
  const char* paths[] = {a.c_str()};
  ASSERT_EQ(corva_convert_begin(paths, 1, 0), 1);
  bool seen = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen && std::chrono::steady_clock::now() < end) {
    corva_convert_step();
    // A quarter of the length found in the log has been reported. With a single file the text has
    // no "1 / 2" count.
    seen = job_text() == "TO MP3 25%";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(seen) << job_text();
  unlink((ctl + "/hold").c_str());
  EXPECT_EQ(run_job().back(), "MP3 SAVED");
}

TEST_F(ConvertJobFake, EndingARunningJobEndsItsProcessAndRemovesTheHalfFile) {
  write_file(ctl + "/hang", "");
  write_wav(dir / "one.wav", 0.1);
  std::string a = dir / "one.wav";
  const char* paths[] = {a.c_str()};
  ASSERT_EQ(corva_convert_begin(paths, 1, 0), 1);
  std::string pid_text;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the half-written output and for a pid that isn't empty, since the pid file can exist
  // a moment before its text does.
  while (!exists(dir / "one.mp3") || !hask_test::read_file(ctl + "/pid", &pid_text) || pid_text.empty()) {
    corva_convert_step();
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pid_t pid = (pid_t)std::stol(pid_text);
  // Signal 0 sends nothing and just asks whether the process exists.
  EXPECT_EQ(kill(pid, 0), 0);
  corva_convert_end();
  // A process that had ended but was not waited for would still be found, so this failure shows
  // that it was reaped too.
  EXPECT_NE(kill(pid, 0), 0);  // ended and reaped
  EXPECT_FALSE(exists(dir / "one.mp3"));
  EXPECT_TRUE(files_in(tmp.path()).empty());
  EXPECT_EQ(job_text(), "");
}

TEST_F(ConvertJobFake, ProcessThatFailsSilentlyDidNotFinish) {
  write_file(ctl + "/fail", "");
  write_wav(dir / "a.wav", 0.1);
  write_wav(dir / "b.wav", 0.1);
  std::string a = dir / "a.wav", b = dir / "b.wav";
  const char* paths[] = {a.c_str(), b.c_str()};
  ASSERT_EQ(corva_convert_begin(paths, 2, 0), 2);
  // The status after both files have had their turn.
  EXPECT_EQ(run_job().back(), "MP3 FAILED");
  char last[64];
  corva_convert_last(last, sizeof last);
  EXPECT_STREQ(last, "FFMPEG DIDN'T FINISH");
  EXPECT_EQ(corva_convert_done(), 0);
}

}  // namespace
