// Tests of tempo and key sensing: refused clips, a 120 BPM click track, a held C major chord, a
// short clip with a key but no tempo, silence, the 600 s limit, progress, and the FFT and comb
// scorer against plain sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "corva_sense.h"
#include "sense_clips.h"

namespace {

// For the reference sums in the FFT test.
constexpr double kPi = 3.14159265358979323846;

// Runs an analysis to its end in slices, as a frame tick would.
void run(CorvaSense* s, const std::vector<float>& clip, int channels, double rate) {
  *s = CorvaSense{};
  // The length is passed in frames, not samples. The clip is a reference, so a temporary built in
  // a test's call stays alive through every step below.
  corva_sense_begin(s, clip.data(), channels, (int64_t)clip.size() / channels, rate);
  // Slices of 64 hops; the guard ends the loop if the analysis never reports that it is done.
  for (int guard = 0; guard < 100000 && !corva_sense_step(s, 64); guard++) {
  }
}

using sense_test::chord;
using sense_test::clicks;

// 1000 samples are about 0.02 s, while the slow clip lasts 10 s, so only its rate can get it
// refused. A refused clip counts as done with progress 1, so a caller's step loop ends; an
// analysis never begun stays at 0.
TEST(Sense, ClipsTooShortOrTooSlowAreDoneAtOnceWithoutResults) {
  const std::vector<float> small(1000, 0.5f), slow(60000, 0.5f);
  const struct {
    const std::vector<float>* clip;
    double rate;
  } cases[] = {{&small, 48000}, {&slow, 6000}};
  for (const auto& c : cases) {
    CorvaSense s{};
    corva_sense_begin(&s, c.clip->data(), 1, (int64_t)c.clip->size(), c.rate);
    EXPECT_TRUE(s.done);
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(corva_sense_step(&s, 10));
    EXPECT_EQ(s.bpm, 0);
    EXPECT_EQ(s.key, -1);
    EXPECT_EQ(corva_sense_progress(&s), 1);
  }
  CorvaSense never{};
  EXPECT_EQ(corva_sense_progress(&never), 0);
}

TEST(Sense, AClickTrackAt120BpmGivesItsTempoAndFirstBeat) {
  CorvaSense s{};
  run(&s, clicks(120, 20, 48000, 0.25), 1, 48000);
  EXPECT_TRUE(s.done);
  EXPECT_NEAR(s.bpm, 120, 1.0);
  EXPECT_GT(s.tempo_conf, 0.8f);
  // Beats are 0.5 s apart and any click may be taken as the first. Adding 10, a whole number of
  // beats, keeps fmod's input positive; the smaller of off and 0.5 - off then treats a beat
  // slightly early like one slightly late: 0.24 gives 0.49, hence 0.01.
  const double off = std::fmod(s.first_beat - 0.25 + 10, 0.5);
  EXPECT_LT(std::min(off, 0.5 - off), 0.03) << "on the clicks' grid: " << s.first_beat;
}

TEST(Sense, AHeldCMajorChordGivesCMajorAndAShortClipNoTempo) {
  CorvaSense s{};
  run(&s, chord({261.63, 329.63, 392.00}, 10, 44100), 1, 44100);
  EXPECT_EQ(s.key, 0) << corva_sense_key_name(s.key);
  EXPECT_GE(s.key_strength, 0.55f);
  run(&s, chord({220.0, 261.63, 329.63}, 3, 44100), 1, 44100);
  EXPECT_EQ(s.bpm, 0) << "under 4 s: no tempo";
  // Keys 0..11 are major from C and 12..23 minor, so A minor is 12 + 9 = 21.
  EXPECT_EQ(s.key, 21) << "A minor: " << corva_sense_key_name(s.key);
  // Stereo: the mean of the first two channels.
  std::vector<float> stereo;
  for (float v : chord({261.63, 329.63, 392.00}, 10, 44100)) {
    stereo.push_back(v);
    stereo.push_back(v);
  }
  // Equal channels have a mean equal to the mono clip, so the key must match. Stepping through the
  // samples as if they were mono would halve the pitch.
  run(&s, stereo, 2, 44100);
  EXPECT_EQ(s.key, 0);
}

TEST(Sense, SilenceGivesNothingAndLongClipsStopAt600Seconds) {
  CorvaSense s{};
  // Ten seconds are enough for a tempo, so it is the silence that leaves the results empty.
  run(&s, std::vector<float>(48000 * 10, 0.0f), 1, 48000);
  EXPECT_EQ(s.bpm, 0);
  EXPECT_EQ(s.tempo_conf, 0);
  EXPECT_EQ(s.key, -1);
  std::vector<float> long_clip((size_t)8000 * 601, 0.0f);
  s = CorvaSense{};
  corva_sense_begin(&s, long_clip.data(), 1, (int64_t)long_clip.size(), 8000);
  EXPECT_EQ(s.frames, 8000 * 600);
  // 4,800,000 / 512 = 9375 hops, so the 100 stepped below make a progress of about 0.0107.
  EXPECT_EQ(s.hops, 8000 * 600 / 512);
  EXPECT_FALSE(corva_sense_step(&s, 100));
  EXPECT_NEAR(corva_sense_progress(&s), 100.0 / (double)s.hops, 1e-6);
  corva_sense_cancel(&s);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.done) << "a cancel is no finish";
  // Cancelling also lets go of the working buffer.
  EXPECT_EQ(s.flux, nullptr);
}

TEST(Sense, FftAndCombAgreeWithPlainSums) {
  const int n = 16;
  std::vector<float> re(n), im(n, 0.0f);
  // The spike at 3 spreads energy over all bins, so errors can't hide in empty ones.
  for (int i = 0; i < n; i++) re[i] = (float)std::sin(0.7 * i) + (i == 3 ? 1.0f : 0.0f);
  // The transform overwrites its input, so the reference needs a copy.
  const std::vector<float> x = re;
  sn_fft(re.data(), im.data(), n);
  for (int k = 0; k < n; k++) {
    std::complex<double> sum = 0;
    for (int i = 0; i < n; i++) sum += (double)x[i] * std::polar(1.0, -2 * kPi * k * i / n);
    EXPECT_NEAR(re[k], sum.real(), 1e-4) << k;
    EXPECT_NEAR(im[k], sum.imag(), 1e-4) << k;
  }
  const float curve[] = {0, 1, 2, 3, 4, 5, 6, 7};
  // The comb averages the curve at start, start + period and so on up to its end, reading between
  // samples linearly: start 0.5 gives 3.5. From -1 by 3 it reads 0, 2 and 5. A start past the end
  // has no samples and must give 0, not a division by zero.
  EXPECT_DOUBLE_EQ(sn_comb(curve, 8, 2, 0), (0 + 2 + 4 + 6) / 4.0);
  EXPECT_DOUBLE_EQ(sn_comb(curve, 8, 2, 0.5), (0.5 + 2.5 + 4.5 + 6.5) / 4.0);
  EXPECT_DOUBLE_EQ(sn_comb(curve, 8, 3, -1), (0 + 2 + 5) / 3.0) << "below 0 reads 0";
  EXPECT_EQ(sn_comb(curve, 8, 2, 9), 0);
  EXPECT_STREQ(corva_sense_key_name(0), "C MAJ");
  EXPECT_STREQ(corva_sense_key_name(23), "B MIN");
  EXPECT_STREQ(corva_sense_key_name(24), "");
  EXPECT_STREQ(corva_sense_key_name(-1), "");
}

}  // namespace
