// Tests of the browser's waveform cache: a scan's overview and length kept per file identity,
// the same file asked for every frame never scanned again, a changed file scanned anew, failed
// scans remembered, the 48 entries reused oldest first, and a request for nothing ending the scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_file_wave.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

bool sine(const std::string& path, double seconds, float level = 0.5f) {
  const int64_t frames = (int64_t)(seconds * 48000);
  std::vector<float> s((size_t)frames);
  for (int64_t i = 0; i < frames; i++) s[(size_t)i] = level * sinf((float)i * 0.05f);
  return corva_audio_write_wav(path.c_str(), s.data(), 1, frames, 48000);
}

class FileWaveThreaded : public ::testing::Test {
 protected:
  TempDir tmp;
  CorvaFileWave* cache = corva_file_wave_create();
  void TearDown() override { corva_file_wave_destroy(cache); }

  // Asks for the file every "frame" until its scan ends; the final status.
  int scan(const std::string& path, double* length = nullptr, float* bins = nullptr) {
    int status = 0;
    hask_test::wait_until(
        [&] {
          corva_file_wave_request(cache, path.c_str());
          status = corva_file_wave_poll(cache, path.c_str(), bins, nullptr, length);
          return status != 0;
        },
        10000, 1);
    return status;
  }
};

TEST_F(FileWaveThreaded, KeepsTheOverviewUntilTheFileChanges) {
  const std::string a = tmp / "a.wav";
  ASSERT_TRUE(sine(a, 3.0));
  float bins[kCorvaFileWaveBins];
  double length = 0;
  ASSERT_EQ(scan(a, &length, bins), 1) << "asked for every frame, the scan still finishes";
  EXPECT_NEAR(length, 3.0, 0.01);
  float top = 0;
  for (float b : bins) top = std::max(top, b);
  EXPECT_FLOAT_EQ(top, 1.0f) << "bins are normalised to the loudest";
  float progress = 0;
  EXPECT_EQ(corva_file_wave_poll(cache, a.c_str(), nullptr, &progress, nullptr), 1);
  EXPECT_EQ(progress, 1.0f);
  EXPECT_EQ(corva_file_wave_get(cache, a.c_str(), nullptr, &length), 1);

  // A new modification time: the old entry no longer matches until the file is scanned again.
  ASSERT_TRUE(sine(a, 1.0));
  const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
  utimensat(AT_FDCWD, a.c_str(), later, 0);
  EXPECT_EQ(corva_file_wave_get(cache, a.c_str(), nullptr, &length), 0);
  ASSERT_EQ(scan(a, &length), 1);
  EXPECT_NEAR(length, 1.0, 0.01);

  // A file that is gone polls as nothing.
  unlink(a.c_str());
  EXPECT_EQ(corva_file_wave_get(cache, a.c_str(), nullptr, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(corva_file_wave_get(cache, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(corva_file_wave_get(nullptr, a.c_str(), nullptr, nullptr), 0);
}

TEST_F(FileWaveThreaded, AFailedScanIsRememberedAndAFileOfNoSoundNeverScans) {
  const std::string bad = tmp / "bad.wav";
  ASSERT_TRUE(hask_test::write_file(bad, "RIFF this is not a wave file at all"));
  EXPECT_EQ(scan(bad), -1);
  EXPECT_EQ(corva_file_wave_get(cache, bad.c_str(), nullptr, nullptr), -1) << "remembered";
  const std::string text = tmp / "notes.txt";
  ASSERT_TRUE(hask_test::write_file(text, "words"));
  corva_file_wave_request(cache, text.c_str());
  EXPECT_EQ(corva_file_wave_get(cache, text.c_str(), nullptr, nullptr), 0) << "no scan for what is not sound";
}

TEST_F(FileWaveThreaded, TheFortyNinthFileTakesTheFirstEntry) {
  std::vector<std::string> files;
  for (int i = 0; i < kCorvaFileWaveEntries + 1; i++) {
    files.push_back(tmp / ("f" + std::to_string(i) + ".wav"));
    ASSERT_TRUE(sine(files.back(), 0.05));
    ASSERT_EQ(scan(files.back()), 1) << i;
  }
  EXPECT_EQ(corva_file_wave_get(cache, files[0].c_str(), nullptr, nullptr), 0) << "overwritten";
  EXPECT_EQ(corva_file_wave_get(cache, files[1].c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(corva_file_wave_get(cache, files.back().c_str(), nullptr, nullptr), 1);
}

TEST_F(FileWaveThreaded, ARequestForNothingEndsTheScan) {
  const std::string big = tmp / "big.wav";
  ASSERT_TRUE(sine(big, 120.0));
  corva_file_wave_request(cache, big.c_str());
  corva_file_wave_request(cache, nullptr);
  EXPECT_EQ(corva_file_wave_get(cache, big.c_str(), nullptr, nullptr), 0);
  usleep(50000);
  EXPECT_EQ(corva_file_wave_get(cache, big.c_str(), nullptr, nullptr), 0) << "never finishes once ended";
  corva_file_wave_request(cache, big.c_str());  // asked again: scanned from the start
  EXPECT_EQ(scan(big), 1);
}

}  // namespace
