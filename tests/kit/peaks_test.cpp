// Tests of the kit's peak scans: bucket sizes seen through the bins, a scan's progress while it
// runs, files that fail, and jobs ended while their worker still reads.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "corva_audio.h"
#include "corva_peaks.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

using hask_test::put16;
using hask_test::put32;

// A mono 16-bit WAV of 48 kHz from the samples given.
std::string mono16(const std::vector<int16_t>& s) {
  std::string w = "RIFF";
  put32(w, (uint32_t)(36 + s.size() * 2));
  w += "WAVEfmt ";
  put32(w, 16);
  put16(w, 1);
  put16(w, 1);
  put32(w, 48000);
  put32(w, 96000);
  put16(w, 2);
  put16(w, 16);
  w += "data";
  put32(w, (uint32_t)(s.size() * 2));
  w.append((const char*)s.data(), s.size() * 2);
  return w;
}

// Polls until the job leaves "running"; the last status, or 0 on time-out.
int32_t wait_done(CorvaPeaksJob* job, int timeout_ms = 20000) {
  int32_t st = 0;
  hask_test::wait_until([&] { return (st = corva_peaks_poll(job, nullptr, 0, nullptr, nullptr)) != 0; },
                        timeout_ms, 2);
  return st;
}

int thread_count() { return (int)hask_test::entries("/proc/self/task").size(); }

TEST(PeaksRefusals, NoJobForPathsThatCannotBeScanned) {
  EXPECT_EQ(corva_peaks_begin(nullptr), nullptr);
  EXPECT_EQ(corva_peaks_begin("/tmp/notes.txt"), nullptr);
  EXPECT_EQ(corva_peaks_begin("/tmp/folder.wav/noext"), nullptr);
  // A path the job can't hold whole is refused rather than cut to another file's name.
  EXPECT_EQ(corva_peaks_begin(("/tmp/" + std::string(1100, 'a') + ".wav").c_str()), nullptr);

  float bins[3] = {5, 5, 5};
  float fraction = 5;
  double seconds = 5;
  EXPECT_EQ(corva_peaks_poll(nullptr, bins, 3, &fraction, &seconds), -1);
  for (float b : bins) EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(fraction, 0.0f);
  EXPECT_EQ(seconds, 0.0);
  corva_peaks_end(nullptr);
}

// A file whose one loud frame is the last of bucket `spike_bucket`: with one bin per bucket the
// loud bin shows the bucket size the scan chose.
struct BucketCase {
  const char* name;
  int64_t frames;
  int64_t bucket;  // expected frames per bucket
  int64_t spike_bucket;
};

class PeaksBucketsThreaded : public ::testing::TestWithParam<BucketCase> {};

TEST_P(PeaksBucketsThreaded, OneBinPerBucketShowsTheBucketSizeAndTheOpenTail) {
  const BucketCase& c = GetParam();
  TempDir dir;
  std::vector<int16_t> s((size_t)c.frames, 3277);  // about 0.1
  s[(size_t)(c.spike_bucket * c.bucket + c.bucket - 1)] = -32768;
  const int64_t closed = c.frames / c.bucket;
  const bool has_tail = c.frames % c.bucket != 0;
  if (has_tail) s.back() = 16384;  // the bucket still open at the end
  const std::string path = dir / "take.wav";
  ASSERT_TRUE(hask_test::write_file(path, mono16(s)));

  CorvaPeaksJob* job = corva_peaks_begin(path.c_str());
  ASSERT_NE(job, nullptr);
  // While it runs: the share read never goes back and stays within 0..1; the length is the
  // file's from the moment the format is known.
  float last = 0;
  int32_t st = 0;
  std::vector<float> bins((size_t)closed + 1);
  ASSERT_TRUE(hask_test::wait_until(
      [&] {
        float fraction = -1;
        double seconds = -1;
        st = corva_peaks_poll(job, bins.data(), (int)bins.size(), &fraction, &seconds);
        EXPECT_GE(fraction, last);
        EXPECT_LE(fraction, 1.0f);
        if (fraction > 0) {
          EXPECT_DOUBLE_EQ(seconds, (double)c.frames / 48000);
        }
        last = fraction;
        return st != 0;
      },
      20000, 1));
  ASSERT_EQ(st, 1);
  float fraction = 0;
  double seconds = 0;
  EXPECT_EQ(corva_peaks_poll(job, bins.data(), (int)bins.size(), &fraction, &seconds), 1);
  EXPECT_EQ(fraction, 1.0f);
  EXPECT_DOUBLE_EQ(seconds, (double)c.frames / 48000);
  for (int64_t i = 0; i < closed; i++) {
    const float want = i == c.spike_bucket ? 1.0f : 3277.0f / 32768;
    ASSERT_NEAR(bins[(size_t)i], want, 1e-6) << "bucket " << i;
  }
  EXPECT_NEAR(bins[(size_t)closed], has_tail ? 0.5f : 0.0f, 1e-6);

  // Fewer bins than buckets: each bin is the loudest bucket of its share.
  float four[4];
  corva_peaks_poll(job, four, 4, nullptr, nullptr);
  const int64_t spike_bin = c.spike_bucket * 4 / (closed + 1);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(four[i], i == spike_bin ? 1.0f : (i == 3 && has_tail ? 0.5f : 0.1f), 0.001) << i;
  corva_peaks_end(job);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PeaksBucketsThreaded,
    ::testing::Values(
        // Up to 1,052,671 frames the buckets are 256 frames: ten seconds at 48 kHz give 1875.
        BucketCase{"ten_seconds", 480000, 256, 10},
        BucketCase{"largest_with_256", 1052671, 256, 4000},
        // Longer files get about 4096 buckets: frames / 4096.
        BucketCase{"two_million", 2000000, 488, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeaksFailuresThreaded, FilesThatCannotBeReadEndFailedWithNothingKnown) {
  TempDir dir;
  ASSERT_TRUE(hask_test::write_file(dir / "garbage.mp3", std::string(5000, 'Q')));
  ASSERT_TRUE(hask_test::write_file(dir / "mix.chain", "{}"));
  for (const std::string& path : {dir / "missing.wav", dir / "garbage.mp3", dir / "mix.chain"}) {
    CorvaPeaksJob* job = corva_peaks_begin(path.c_str());
    ASSERT_NE(job, nullptr) << path;
    EXPECT_EQ(wait_done(job), -1) << path;
    float bins[6] = {7, 7, 7, 7, 7, 7};
    float fraction = 7;
    double seconds = 7;
    EXPECT_EQ(corva_peaks_poll(job, bins, 6, &fraction, &seconds), -1);
    for (float b : bins) EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(fraction, 0.0f);
    EXPECT_EQ(seconds, 0.0);
    corva_peaks_end(job);
  }
}

TEST(PeaksEndThreaded, EndingJobsMidScanLetsEachWorkerStopAndFreeItsJob) {
  TempDir dir;
  // Long enough that no worker is done before its caller walks away.
  const int64_t frames = 48000 * 120;
  std::vector<float> s((size_t)frames * 2, 0.25f);
  const std::string path = dir / "long.wav";
  ASSERT_TRUE(corva_audio_write_wav(path.c_str(), s.data(), 2, frames, 48000));
  s = {};

  // A thread started and joined first: a sanitizer's runtime starts a helper thread of its own
  // with the first thread it sees, and that one must be counted before.
  std::thread([] {}).join();
  const int before = thread_count();
  std::vector<CorvaPeaksJob*> jobs;
  for (int i = 0; i < 6; i++) jobs.push_back(corva_peaks_begin(path.c_str()));
  for (CorvaPeaksJob* j : jobs) ASSERT_NE(j, nullptr);
  // Some are left before they began, some once they have read a little.
  corva_peaks_end(jobs[0]);
  corva_peaks_end(jobs[1]);
  for (size_t i = 2; i < jobs.size(); i++) {
    float fraction = 0;
    hask_test::wait_until([&] {
      corva_peaks_poll(jobs[i], nullptr, 0, &fraction, nullptr);
      return fraction > 0;
    }, 10000, 1);
    corva_peaks_end(jobs[i]);
  }
  // Each worker stops at its next block and frees its job (the address checker sees any use
  // after the free, and the leak checker any job never freed).
  EXPECT_TRUE(hask_test::wait_until([&] { return thread_count() <= before; }, 10000, 2))
      << thread_count() << " threads, " << before << " before";
}

}  // namespace
