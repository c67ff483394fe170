// The recorder's sensing names reach the one engine: a held A minor triad read to its end in
// slices, as the frame tick steps it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hask_sense.h"

namespace {

TEST(HaskSense, StepsToTheEndAndNamesTheKey) {
  const double rate = 44100;
  std::vector<float> clip((size_t)(rate * 6));
  for (size_t i = 0; i < clip.size(); i++) {
    const double t = (double)i / rate;
    clip[i] = (float)(0.2 * (std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 261.63 * t) +
                             std::sin(2 * M_PI * 329.63 * t)));
  }
  HaskSense s{};
  hask_sense_begin(&s, clip.data(), 1, (int64_t)clip.size(), rate);
  EXPECT_EQ(hask_sense_progress(&s), 0.0f);
  int steps = 0;
  while (!hask_sense_step(&s, 32)) steps++;
  EXPECT_GT(steps, 5) << "spread over several frames";
  EXPECT_EQ(hask_sense_step(&s, 32), 1) << "done stays done";
  EXPECT_EQ(hask_sense_progress(&s), 1.0f);
  EXPECT_STREQ(hask_sense_key_name(s.key), "A MIN");
  hask_sense_cancel(&s);
  EXPECT_STREQ(hask_sense_key_name(99), "");
}

}  // namespace
