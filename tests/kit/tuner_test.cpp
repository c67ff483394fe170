// The tuner: the detector on clean tones, the note arithmetic, tones read end to end through the
// feed and the tick (against several A4 references), silence, switching off, the ring's overrun
// and its counters' wrap, the A4 box's wheel and clicks, the drawn row, and a feed on another
// thread while the main thread ticks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corva_tuner.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double cents_between(double hz, double ref) { return 1200 * std::log2(hz / ref); }

// Feeds `seconds` of a sine in 480-frame blocks, ticking after each block like a frame would.
struct TonePlayer {
  CorvaTuner* t;
  double rate;
  double now = 1.0;
  double phase = 0;
  void play(double hz, double seconds, float amp = 0.5f) {
    std::vector<float> l(480), r(480);
    const int blocks = (int)(seconds * rate / 480);
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < 480; ++i) {
        l[i] = amp * (float)std::sin(phase);
        r[i] = l[i];
        phase += 2 * kPi * hz / rate;
      }
      corva_tuner_feed(t, l.data(), r.data(), 480, rate);
      now += 480 / rate;
      corva_tuner_tick(t, now);
    }
  }
};

}  // namespace

TEST(TunerAnalyse, CleanTonesWithinTwoCents) {
  for (double hz : {31.0, 55.0, 82.41, 110.0, 196.0, 261.63, 440.0, 659.25, 880.0, 1174.66}) {
    std::vector<float> s(2048);
    for (int i = 0; i < 2048; ++i) s[i] = 0.3f * (float)std::sin(2 * kPi * hz * i / 12000 + 0.4);
    float got = 0, clarity = 0;
    ASSERT_TRUE(corva_tuner_analyse(s.data(), 2048, &got, &clarity, 12000)) << hz;
    EXPECT_NEAR(cents_between(got, hz), 0, 2) << hz;
    EXPECT_GT(clarity, 0.9f) << hz;
  }
}

TEST(TunerAnalyse, RefusesWhatItCannotRead) {
  std::vector<float> s(2048, 0.0f);
  float hz = 1, clarity = 1;
  EXPECT_FALSE(corva_tuner_analyse(s.data(), 2048, &hz, &clarity, 12000));  // silence
  EXPECT_EQ(hz, 0.0f);
  EXPECT_EQ(clarity, 0.0f);
  for (int i = 0; i < 2048; ++i) s[i] = (float)std::sin(2 * kPi * 440 * i / 12000);
  EXPECT_FALSE(corva_tuner_analyse(s.data(), 63, &hz, &clarity, 12000));
  EXPECT_FALSE(corva_tuner_analyse(s.data(), 2049, &hz, &clarity, 12000));
  EXPECT_FALSE(corva_tuner_analyse(s.data(), 2048, &hz, &clarity, 0));
  EXPECT_FALSE(corva_tuner_analyse(nullptr, 2048, &hz, &clarity, 12000));
  EXPECT_FALSE(corva_tuner_analyse(s.data(), 64, &hz, &clarity, 48000));  // lag range too short
  EXPECT_TRUE(corva_tuner_analyse(s.data(), 2048, nullptr, nullptr, 12000));
  // Noise has no clear pitch.
  uint32_t x = 12345;
  for (float& v : s) {
    x = x * 1664525u + 1013904223u;
    v = (float)(x >> 8) / 8388608.0f - 1.0f;
  }
  if (corva_tuner_analyse(s.data(), 2048, &hz, &clarity, 12000)) {
    EXPECT_LT(clarity, 0.9f);
  }
}

TEST(TunerNote, NoteNameOctaveAndCents) {
  struct Case {
    float hz, a4;
    int note;
    const char* name;
    int octave;
    float cents;
  };
  const Case cases[] = {
      {440, 440, 69, "A", 4, 0},        {27.5f, 440, 21, "A", 0, 0},       {16.35f, 440, 12, "C", 0, -0.17f},
      {466.1638f, 440, 70, "A#", 4, 0}, {445, 440, 69, "A", 4, 19.56f},    {432, 440, 69, "A", 4, -31.77f},
      {440, 442, 69, "A", 4, -7.85f},   {261.6256f, 440, 60, "C", 4, 0},   {8.1758f, 440, 0, "C", -1, 0},
      {4.0f, 440, -12, "C", -2, -37.63f}, {4186.01f, 440, 108, "C", 8, 0},   {0, 440, -1, "--", 0, 0},
      {-5, 440, -1, "--", 0, 0},        {440, 0, -1, "--", 0, 0},          {NAN, 440, -1, "--", 0, 0},
  };
  for (const Case& c : cases) {
    int note = 99, octave = 99;
    float cents = 99;
    char name[4] = "xx";
    corva_tuner_note(&note, &cents, name, &octave, c.hz, c.a4);
    EXPECT_EQ(note, c.note) << c.hz;
    EXPECT_STREQ(name, c.name) << c.hz;
    EXPECT_EQ(octave, c.octave) << c.hz;
    EXPECT_NEAR(cents, c.cents, 0.05f) << c.hz;
  }
  corva_tuner_note(nullptr, nullptr, nullptr, nullptr, 440, 440);  // every output optional
}

// Tones fed at 48 kHz (decimated by 4 to 12 kHz) and read by the ticks: the nearest note and the
// detune in cents within 2 cents, against the reference A4 in force.
TEST(TunerReading, TonesReadAgainstReference) {
  struct Case {
    double hz;
    float a4;
    int note;
    const char* name;
    int octave;
    double cents;
  };
  const Case cases[] = {
      {440, 440, 69, "A", 4, 0},
      {440 * std::pow(2.0, 25 / 1200.0), 440, 69, "A", 4, 25},
      {440, 432, 69, "A", 4, 31.77},
      {440, 470, 68, "G#", 4, -14.19},
      {329.6276 * std::pow(2.0, -40 / 1200.0), 440, 64, "E", 4, -40},
      {110, 440, 45, "A", 2, 0},
      {261.6256, 440, 60, "C", 4, 0},
      {73.4162 * std::pow(2.0, 12 / 1200.0), 440, 38, "D", 2, 12},
      {987.767, 440, 83, "B", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    CorvaTuner t;
    corva_tuner_init(&t, 48000);
    ASSERT_EQ(t.decim, 4);
    corva_tuner_set_a4(&t, c.a4);
    TonePlayer player{&t, 48000};
    player.play(c.hz, 0.5);
    EXPECT_EQ(t.note, c.note);
    EXPECT_STREQ(t.name, c.name);
    EXPECT_EQ(t.octave, c.octave);
    EXPECT_NEAR(t.cents, c.cents, 2.0);
    EXPECT_EQ(t.hits, 3);
    EXPECT_GT(t.level_db, -7.0f);
    EXPECT_EQ(t.in_tune, std::fabs(c.cents) <= 1.0 ? 1 : 0);
  }
}

// Other input rates decimate to about 12 kHz and read the same.
TEST(TunerReading, OtherRates) {
  struct Case {
    double rate;
    int decim;
  };
  for (Case c : {Case{44100, 4}, Case{96000, 8}, Case{16000, 1}, Case{22050, 2}, Case{0, 4}}) {
    CorvaTuner t;
    corva_tuner_init(&t, c.rate);
    EXPECT_EQ(t.decim, c.decim) << c.rate;
    TonePlayer player{&t, t.rate};
    player.play(220, 0.6);
    EXPECT_EQ(t.note, 57) << c.rate;
    EXPECT_NEAR(t.cents, 0, 2) << c.rate;
  }
}

// The feed steps its anti-alias filter a decimation group at a time: the samples it keeps are
// those of the filter stepped one sample at a time, whatever the block sizes, for every rate (one
// with more decimation than a group holds steps one at a time), with NaN and loud input clamped.
TEST(TunerFeed, KeptSamplesAreTheFilterSteppedOneSampleAtATime) {
  const int splits[] = {256, 1, 3, 257, 7, 64, 5};
  for (double rate : {48000.0, 44100.0, 96000.0, 22050.0, 16000.0, 768000.0}) {
    CorvaTuner t;
    corva_tuner_init(&t, rate);
    // Noise with a loud burst and a NaN in it.
    std::vector<float> l(6000), r(6000);
    uint32_t seed = 12345;
    for (size_t i = 0; i < l.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      l[i] = ((float)(seed >> 8) / 16777216.0f - 0.5f) * (i > 2000 && i < 2100 ? 40.0f : 1.0f);
      r[i] = -0.5f * l[i];
    }
    l[3001] = NAN;
    // The reference: one biquad step a sample, every decim-th output kept.
    std::vector<float> want;
    float st[2] = {0, 0};
    int count = 0;
    for (size_t i = 0; i < l.size(); ++i) {
      float x = (l[i] + r[i]) * 0.5f;
      x = std::isnan(x) ? 0.0f : std::fmax(-8.0f, std::fmin(8.0f, x));
      const float y = t.aa[0] * x + st[0];
      st[0] = t.aa[1] * x - t.aa[3] * y + st[1];
      st[1] = t.aa[2] * x - t.aa[4] * y;
      if (++count >= t.decim) {
        count = 0;
        want.push_back(y);
      }
    }
    size_t at = 0;
    for (int b = 0; at < l.size(); ++b) {
      const int n = std::min<int>(splits[b % 7], (int)(l.size() - at));
      corva_tuner_feed(&t, &l[at], &r[at], n, t.rate);
      at += (size_t)n;
    }
    ASSERT_EQ(t.written, want.size()) << rate;
    double worst = 0;
    for (size_t k = 0; k < want.size(); ++k) worst = std::fmax(worst, std::fabs(t.ring[k] - want[k]));
    EXPECT_LT(worst, 2e-5) << rate;
  }
}

// A clean A needs 0.15 s within 3 cents before it shows as in tune; silence then drops the pitch
// 0.4 s after the last accepted one and the name goes back to "--".
TEST(TunerReading, InTuneAfterAMomentAndSilenceClears) {
  CorvaTuner t;
  corva_tuner_init(&t, 48000);
  TonePlayer player{&t, 48000};
  player.play(440, 0.2);
  ASSERT_EQ(t.note, 69);
  const double since = t.tune_since;
  ASSERT_GT(since, 0);
  player.play(440, 0.2);
  EXPECT_EQ(t.in_tune, 1);
  EXPECT_GE(player.now - since, 0.15);

  const double last = t.last_pitch_time;
  player.play(0, 0.3);  // silence
  EXPECT_EQ(t.note, 69);
  EXPECT_EQ(t.pitch_hz > 0, player.now - last <= 0.4);
  player.play(0, 0.2);
  EXPECT_EQ(t.pitch_hz, 0.0f);
  EXPECT_EQ(t.note, -1);
  EXPECT_STREQ(t.name, "--");
  EXPECT_EQ(t.in_tune, 0);
  EXPECT_EQ(t.clarity, 0.0f);
  EXPECT_LT(t.level_db, -30.0f);  // falling from the tone's level
}

TEST(TunerReading, OffFeedsNothingAndClearsTheReading) {
  CorvaTuner t;
  corva_tuner_init(&t, 48000);
  TonePlayer player{&t, 48000};
  player.play(440, 0.3);
  ASSERT_EQ(t.note, 69);
  corva_tuner_set_on(&t, 0);
  player.play(440, 0.2);
  EXPECT_EQ(t.note, -1);
  EXPECT_STREQ(t.name, "--");
  EXPECT_EQ(t.filled, 0);
  const uint32_t written = t.written;
  std::vector<float> l(480, 0.5f);
  corva_tuner_feed(&t, l.data(), nullptr, 480, 48000);
  EXPECT_EQ(t.written, written);
  corva_tuner_set_on(&t, 1);
  corva_tuner_feed(&t, l.data(), nullptr, 480, 44100);  // not its rate: the owner re-initialises
  EXPECT_EQ(t.written, written);
  corva_tuner_feed(&t, l.data(), nullptr, 480, 48000);
  EXPECT_EQ(t.written, written + 120);
}

// The free-running counters wrap without harm, and a tick that finds the ring overrun takes the
// newest window only.
TEST(TunerRing, CountersWrapAndOverrunTakesNewest) {
  CorvaTuner t;
  corva_tuner_init(&t, 48000);
  t.written = t.taken = 0xFFFFFF00u;
  TonePlayer player{&t, 48000};
  player.play(440, 0.5);
  EXPECT_LT(t.written, 0x10000u);  // wrapped
  EXPECT_EQ(t.note, 69);
  EXPECT_NEAR(t.cents, 0, 2);

  corva_tuner_init(&t, 48000);
  std::vector<float> l(48000 * 2);
  for (size_t i = 0; i < l.size(); ++i) l[i] = 0.5f * (float)std::sin(2 * kPi * (i < 48000 ? 220 : 330) * i / 48000.0);
  corva_tuner_feed(&t, l.data(), nullptr, (int)l.size(), 48000);  // 24000 kept: the ring overran
  corva_tuner_tick(&t, 5.0);
  EXPECT_EQ(t.taken, t.written);
  EXPECT_EQ(t.filled, 2048);
  EXPECT_NEAR(t.pitch_hz, 330, 0.5);
}

TEST(TunerPointer, WheelAndClicksOverTheA4Box) {
  CorvaTuner t;
  corva_tuner_init(&t, 48000);
  EXPECT_FALSE(corva_tuner_wheel(&t, 0, 0, 1));  // never drawn: no box
  const float box[4] = {100, 20, 50, 30};
  std::memcpy(t.a4_box, box, sizeof box);
  struct Case {
    float a4, x, y, delta;
    bool handled;
    float want;
  };
  const Case cases[] = {
      {480, 120, 30, 1, true, 480},   {400, 120, 30, -1, true, 400}, {440.4f, 120, 30, 1, true, 441},
      {440.6f, 120, 30, -3, true, 440}, {440, 100, 20, 1, true, 441},  {440, 150, 30, 1, false, 440},
      {440, 120, 50, 1, false, 440},  {440, 99.9f, 30, 1, false, 440}, {440, 120, 30, 0, false, 440},
      {440, 120, 30, NAN, false, 440},
  };
  for (const Case& c : cases) {
    t.a4 = c.a4;
    EXPECT_EQ(corva_tuner_wheel(&t, c.x, c.y, c.delta), c.handled) << c.a4 << " " << c.x << "," << c.y;
    EXPECT_EQ(t.a4, c.want);
  }
  t.a4 = 452;
  EXPECT_TRUE(corva_tuner_press(&t, 1, 120, 30));
  EXPECT_EQ(t.a4, 452.0f);
  EXPECT_FALSE(corva_tuner_press(&t, 2, 10, 30));
  EXPECT_EQ(t.a4, 452.0f);
  EXPECT_TRUE(corva_tuner_press(&t, 2, 120, 30));
  EXPECT_EQ(t.a4, 440.0f);
  EXPECT_FALSE(corva_tuner_set_a4(&t, NAN));
  EXPECT_TRUE(corva_tuner_set_a4(&t, 500));
  EXPECT_EQ(t.a4, 480.0f);
}

// The audio thread feeds while the main thread ticks, switches and reads.
TEST(TunerThreaded, FeedWhileTicking) {
  CorvaTuner t;
  corva_tuner_init(&t, 48000);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> l(256);
    double phase = 0;
    while (!stop.load()) {
      for (float& v : l) {
        v = 0.5f * (float)std::sin(phase);
        phase += 2 * kPi * 440 / 48000;
      }
      corva_tuner_feed(&t, l.data(), nullptr, 256, 48000);
      blocks.fetch_add(1);
    }
  });
  // The clock follows the audio fed so far, as a frame clock would follow real time.
  int seen = 0;
  for (int i = 0; blocks.load() < 2000 || i < 300; ++i) {
    if (i == 100) corva_tuner_set_on(&t, 0);
    if (i == 110) corva_tuner_set_on(&t, 1);
    corva_tuner_tick(&t, 1.0 + blocks.load() * 256 / 48000.0 + i * 1e-6);
    if (t.note == 69) ++seen;
    std::this_thread::yield();
  }
  stop.store(true);
  audio.join();
  EXPECT_GT(seen, 0);
}
