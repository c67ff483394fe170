// Tests of the in-memory player: renders of small ramp buffers checked frame by frame (rate step,
// channels, ending, regions, looping with and without a crossfade), the buffer hand-offs between
// the slots, and a threaded run where the audio thread renders while the main thread loads,
// seeks, takes buffers back and unloads. Test thread (and one audio thread in the last suite).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "corva_audio.h"
#include "corva_player.h"
#include "corva_thread.h"

namespace {

// Ramp samples sit this far above their frame index, so no rendered frame is 0 and a block
// filled with 0 shows which frames render left alone.
constexpr float kRampBase = 1000.0f;

// A heap buffer the player may own: frame k of channel c holds fill(k, c).
template <typename Fill>
CorvaAudio* make_buffer(int channels, double rate, int64_t frames, Fill fill) {
  auto* a = new CorvaAudio{};
  a->channels = channels;
  a->rate = rate;
  a->frames = frames;
  a->samples = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(frames * channels + 1)));
  for (int64_t k = 0; k < frames; k++)
    for (int c = 0; c < channels; c++) a->samples[k * channels + c] = fill(k, c);
  return a;
}

// Mono ramp: the sample at frame k is base + first + k, so once the base is taken off a rendered
// value is the read position itself (plus `first`).
CorvaAudio* ramp_from(int64_t frames, float first, double rate = 1000.0) {
  return make_buffer(1, rate, frames,
                     [first](int64_t k, int) { return kRampBase + first + static_cast<float>(k); });
}
CorvaAudio* ramp(int64_t frames, double rate = 1000.0) { return ramp_from(frames, 0.0f, rate); }

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { corva_player_init(&p); }
  void TearDown() override {
    CorvaAudio* cur = nullptr;
    CorvaAudio* old = nullptr;
    corva_player_unload(&p, &cur, &old);
    corva_player_free_buffer(cur);
    corva_player_free_buffer(old);
  }
  // Renders n frames at the device rate into fresh blocks of zeros.
  void render(int n, double rate = 1000.0) {
    left.assign(n, 0.0f);
    right.assign(n, 0.0f);
    corva_player_render(&p, left.data(), right.data(), n, rate);
  }
  // The left block of a ramp as positions; frames render left untouched come out as NaN.
  std::vector<float> played() const {
    std::vector<float> v;
    for (float x : left) v.push_back(x == 0.0f ? std::numeric_limits<float>::quiet_NaN() : x - kRampBase);
    return v;
  }
  void expect_played(const std::vector<float>& want, const char* what) {
    std::vector<float> got = played();
    ASSERT_GE(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
      if (std::isnan(want[i]))
        EXPECT_TRUE(std::isnan(got[i])) << what << ": frame " << i << " was written: " << got[i];
      else
        EXPECT_NEAR(got[i], want[i], 1e-3f) << what << ": frame " << i;
    }
  }
  CorvaPlayer p{};
  std::vector<float> left, right;
};

const float X = std::numeric_limits<float>::quiet_NaN();  // frame left untouched

// ---- reading -----------------------------------------------------------------------------------

TEST_F(PlayerTest, RateStepFollowsBufferOverDeviceRate) {
  struct Case {
    double buffer_rate, device_rate;
  };
  const Case cases[] = {{44100, 44100}, {48000, 44100}, {22050, 44100}, {96000, 48000}, {8000, 44100}};
  for (const Case& c : cases) {
    corva_player_load(&p, ramp(400, c.buffer_rate), true);
    render(64, c.device_rate);
    const double step = c.buffer_rate / c.device_rate;
    const std::vector<float> got = played();
    for (int i = 0; i < 64; i++)
      ASSERT_NEAR(got[i], i * step, 1e-3) << c.buffer_rate << " at " << c.device_rate << " frame " << i;
    EXPECT_EQ(p.shown_pos.load(), static_cast<int64_t>(64 * step));
  }
}

TEST_F(PlayerTest, FirstTwoChannelsPlayAndMonoFillsBothSides) {
  struct Case {
    int channels;
    float right_base;  // right = right_base + k
  };
  const Case cases[] = {{1, 0.0f}, {2, 100.0f}, {4, 100.0f}};
  for (const Case& c : cases) {
    corva_player_load(&p,
                      make_buffer(c.channels, 1000.0, 50,
                                  [](int64_t k, int ch) {
                                    return ch == 0 ? k : ch == 1 ? 100.0f + k : 5000.0f;
                                  }),
                      true);
    render(8, 2000.0);  // half steps, so interpolation shows on both sides
    for (int i = 0; i < 8; i++) {
      EXPECT_NEAR(left[i], i * 0.5f, 1e-4f) << c.channels << " ch, frame " << i;
      EXPECT_NEAR(right[i], c.right_base + i * 0.5f, 1e-4f) << c.channels << " ch, frame " << i;
    }
  }
}

TEST_F(PlayerTest, OutputIsAddedWithGainAndTwoPlayersSum) {
  CorvaPlayer q;
  corva_player_init(&q);
  corva_player_load(&p, make_buffer(1, 1000.0, 20, [](int64_t, int) { return 0.25f; }), true);
  corva_player_load(&q, make_buffer(1, 1000.0, 20, [](int64_t, int) { return 0.5f; }), true);
  corva_player_set_gain(&q, 2.0f);
  std::vector<float> l(4, 0.125f), r(4, 0.125f);
  corva_player_render(&p, l.data(), r.data(), 4, 1000.0);
  corva_player_render(&q, l.data(), r.data(), 4, 1000.0);
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(l[i], 0.125f + 0.25f + 1.0f);
    EXPECT_FLOAT_EQ(r[i], 0.125f + 0.25f + 1.0f);
  }
  CorvaAudio* cur = nullptr;
  corva_player_unload(&q, &cur, nullptr);
  corva_player_free_buffer(cur);
}

// What a render saw of its clip: the rate of the buffer it played (or swapped in while paused),
// and the position after the block; nothing without a buffer or for a block it refused.
TEST_F(PlayerTest, RenderSeenReportsTheClipItRead) {
  CorvaPlayerSeen seen{1, 5.0, 5.0};
  std::vector<float> l(8), r(8);
  corva_player_render_seen(&p, l.data(), r.data(), 8, 1000.0, &seen);
  EXPECT_EQ(0, seen.loaded);
  EXPECT_EQ(0.0, seen.rate);
  corva_player_load(&p, ramp(100, 500.0), true);
  corva_player_render_seen(&p, l.data(), r.data(), 8, 1000.0, &seen);
  EXPECT_EQ(1, seen.loaded);
  EXPECT_EQ(500.0, seen.rate);
  EXPECT_EQ(4.0, seen.pos);
  corva_player_pause(&p);
  corva_player_render_seen(&p, l.data(), r.data(), 8, 1000.0, &seen);
  EXPECT_EQ(1, seen.loaded);
  EXPECT_EQ(4.0, seen.pos);
  corva_player_render_seen(&p, l.data(), r.data(), 0, 1000.0, &seen);
  EXPECT_EQ(0, seen.loaded);
  corva_player_render_seen(&p, l.data(), r.data(), 8, 1000.0, nullptr);  // no record asked for
}

TEST_F(PlayerTest, NothingValidLeavesTheBlocksAlone) {
  render(4);  // empty player
  expect_played({X, X, X, X}, "empty");
  corva_player_load(&p, ramp(10), false);
  render(4);  // loaded but not playing
  expect_played({X, X, X, X}, "paused");
  corva_player_play(&p);
  render(4, 0.0);
  expect_played({X, X, X, X}, "device rate 0");
  render(4, std::nan(""));
  expect_played({X, X, X, X}, "device rate NaN");
  render(4);
  expect_played({0, 1, 2, 3}, "playing");
}

// ---- ending, seeking and play ------------------------------------------------------------------

TEST_F(PlayerTest, RunningOffTheEndStopsMidBlockAndPlayRestarts) {
  corva_player_load(&p, ramp(10), true);
  render(12);
  expect_played({0, 1, 2, 3, 4, 5, 6, 7, 8, X, X, X}, "to the end");
  EXPECT_FALSE(corva_player_playing(&p));
  EXPECT_EQ(p.ended.load(), 1);
  EXPECT_FLOAT_EQ(corva_player_frac(&p), 1.0f);
  corva_player_play(&p);
  EXPECT_FLOAT_EQ(corva_player_frac(&p), 0.0f);
  render(3);
  expect_played({0, 1, 2}, "again from the start");
}

TEST_F(PlayerTest, RunningOffAfterAFractionalStepShowsTheSpanEnd) {
  corva_player_load(&p, ramp(10), true);
  render(20, 1500.0);  // steps of 2/3 frame never land on the end exactly
  EXPECT_EQ(p.ended.load(), 1);
  EXPECT_EQ(p.shown_pos.load(), 10);
  EXPECT_FLOAT_EQ(corva_player_frac(&p), 1.0f);
}

TEST_F(PlayerTest, PauseResumesWhereItStopped) {
  corva_player_load(&p, ramp(100), true);
  render(5);
  corva_player_pause(&p);
  render(3);
  expect_played({X, X, X}, "paused");
  corva_player_play(&p);
  render(3);
  expect_played({5, 6, 7}, "resumed");
}

TEST_F(PlayerTest, SeekIsShownAtOnceAndAppliedOnTheNextBlock) {
  struct Case {
    double x;
    int64_t shown;
    float first;  // first frame played after the seek; X when it ends at once
  };
  const Case cases[] = {
      {0.5, 50, 50}, {0.255, 25, 25.5f}, {-3.0, 0, 0}, {0.999, 99, X}, {1.0, 100, X}, {7.0, 100, X},
  };
  for (const Case& c : cases) {
    corva_player_load(&p, ramp(100), true);
    corva_player_seek(&p, c.x);
    EXPECT_EQ(p.shown_pos.load(), c.shown) << c.x;
    render(2);
    expect_played({c.first}, "seek");
  }
}

// A load leaves the new buffer waiting in pending; a seek asked after it lands on the new buffer
// once the audio thread has swapped it in, not on the old one.
TEST_F(PlayerTest, SeekAfterLoadAppliesToTheNewBuffer) {
  corva_player_load(&p, ramp(10), true);
  render(4);
  corva_player_load(&p, ramp_from(200, 1000.0f), true);
  corva_player_seek(&p, 0.5);
  EXPECT_EQ(p.shown_pos.load(), 100);              // the target is measured on the new buffer...
  EXPECT_FLOAT_EQ(corva_player_frac(&p), 1.0f);  // ...the query on the one still playing
  render(2);
  expect_played({1100, 1101}, "new buffer from its middle");
  EXPECT_NEAR(corva_player_duration(&p), 0.2, 1e-9);
}

// ---- regions -----------------------------------------------------------------------------------

TEST_F(PlayerTest, RegionBoundsAndArming) {
  struct Case {
    bool on;
    double a, b;
    bool armed;
    int64_t ra, rb;
  };
  const Case cases[] = {
      {true, 0.2, 0.3, true, 20, 30},
      {true, -0.5, 0.3, true, 0, 30},
      {true, 0.2, 4.0, true, 20, 100},
      {true, 0.5, 0.2, true, 50, 50},  // an end before the start is raised to it
      {false, 0.2, 0.3, false, 50, 50},  // off keeps the earlier bounds
  };
  corva_player_load(&p, ramp(100), false);
  for (const Case& c : cases) {
    corva_player_set_region(&p, c.on, c.a, c.b);
    EXPECT_EQ(corva_player_region_armed(&p), c.armed) << c.a << ".." << c.b;
    EXPECT_EQ(p.region_a.load(), c.ra) << c.a << ".." << c.b;
    EXPECT_EQ(p.region_b.load(), c.rb) << c.a << ".." << c.b;
  }
}

TEST_F(PlayerTest, RegionOnAnEmptyPlayerIsCleared) {
  corva_player_set_region(&p, true, 0.1, 0.9);
  EXPECT_FALSE(corva_player_region_armed(&p));
  EXPECT_EQ(p.region_on.load(), 0);
  corva_player_seek(&p, 0.5);
  EXPECT_EQ(p.seek_to.load(), 0.0);
  EXPECT_EQ(corva_player_frac(&p), 0.0f);
  EXPECT_EQ(corva_player_duration(&p), 0.0);
}

TEST_F(PlayerTest, RegionPlaysItsSpanAndEndsAtItsEnd) {
  corva_player_load(&p, ramp(100), false);
  corva_player_set_region(&p, true, 0.2, 0.3);
  corva_player_seek(&p, 0.2);
  corva_player_play(&p);
  render(12);
  expect_played({20, 21, 22, 23, 24, 25, 26, 27, 28, X, X, X}, "region");
  EXPECT_FLOAT_EQ(corva_player_frac(&p), 0.3f);
  corva_player_play(&p);  // from ended: back to the region start
  render(2);
  expect_played({20, 21}, "region again");
}

TEST_F(PlayerTest, RegionEndingBelowItsStartEndsAtOnce) {
  corva_player_load(&p, ramp(100), false);
  corva_player_set_region(&p, true, 0.5, 0.2);
  corva_player_seek(&p, 0.5);
  corva_player_play(&p);
  render(4);
  expect_played({X, X, X, X}, "empty region");
  EXPECT_FALSE(corva_player_playing(&p));
  EXPECT_FLOAT_EQ(corva_player_frac(&p), 0.5f);
}

TEST_F(PlayerTest, SeekOutsideTheRegionPlaysOnAndInsideRestoresIt) {
  corva_player_load(&p, ramp(100), true);
  corva_player_set_region(&p, true, 0.2, 0.3);
  corva_player_seek(&p, 0.5);
  EXPECT_FALSE(corva_player_region_armed(&p));
  render(4);
  expect_played({50, 51, 52, 53}, "outside");
  corva_player_seek(&p, 0.96);
  render(6);
  expect_played({96, 97, 98, X, X, X}, "on to the buffer's end");
  corva_player_seek(&p, 0.25);
  EXPECT_TRUE(corva_player_region_armed(&p));
  corva_player_play(&p);  // ended, region in force: restarts at the region start
  render(12);
  expect_played({20, 21, 22, 23, 24, 25, 26, 27, 28, X}, "inside");
}

TEST_F(PlayerTest, SeekHasHalfAFrameOfToleranceAroundTheRegion) {
  struct Case {
    double frames;  // seek target in frames of a 100-frame buffer
    bool in;
  };
  const Case cases[] = {{19.6, true}, {19.4, false}, {30.4, true}, {30.6, false}, {25, true}};
  corva_player_load(&p, ramp(100), false);
  for (const Case& c : cases) {
    corva_player_set_region(&p, true, 0.2, 0.3);
    corva_player_seek(&p, c.frames / 100.0);
    EXPECT_EQ(corva_player_region_armed(&p), c.in) << c.frames;
  }
}

// ---- looping -----------------------------------------------------------------------------------

TEST(PlayerLoopFade, StoredWithinZeroTo500) {
  struct Case {
    float asked, stored;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {10, 10}, {250.5f, 250.5f}, {500, 500}, {800, 500},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  CorvaPlayer p;
  corva_player_init(&p);
  EXPECT_EQ(corva_player_loop_fade(&p), 10.0f);
  for (const Case& c : cases) {
    corva_player_set_loop_fade(&p, c.asked);
    EXPECT_EQ(corva_player_loop_fade(&p), c.stored) << c.asked;
  }
}

// Ramps at 1000 Hz played at 1000 Hz, so a rendered value is the read position (blended while
// crossfading). Hand-worked: a span of 40 with a 4 ms fade fades over frames 36..39; at 37 the
// weight is 1/4, so 0.75 × 37 + 0.25 × 1 = 28; at 38, 0.5 × 38 + 0.5 × 2 = 20; frame 39 wraps to 3.
TEST_F(PlayerTest, LoopPatterns) {
  struct Case {
    const char* what;
    int64_t frames;
    float fade_ms;
    double from;  // seek fraction before the block
    std::vector<float> want;
  };
  const Case cases[] = {
      {"4 ms fade over a 40-frame span", 40, 4, 0.75,
       {30, 31, 32, 33, 34, 35, 36, 28, 20, 3, 4, 5}},
      {"fade capped at a quarter of a 12-frame span", 12, 500, 0.0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 2, 3, 4, 5, 6, 7, 8, 9, 7, 2}},
      {"no fade: the last frame is skipped", 10, 0, 0.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2}},
      {"8-frame span loops without a fade", 8, 500, 0.0, {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3}},
      {"3-frame span still loops", 3, 10, 0.0, {0, 1, 0, 1, 0, 1}},
      {"2-frame span ends", 2, 10, 0.0, {0, X, X, X}},
  };
  for (const Case& c : cases) {
    corva_player_load(&p, ramp(c.frames), true);
    corva_player_set_loop(&p, true);
    corva_player_set_loop_fade(&p, c.fade_ms);
    corva_player_seek(&p, c.from);
    render(static_cast<int>(c.want.size()));
    expect_played(c.want, c.what);
  }
}

TEST_F(PlayerTest, RegionLoopCrossfadesIntoTheRegionStart) {
  // Region 100..140 of a 200-frame ramp with a 4 ms fade: frame 137 blends 137 with 101.
  corva_player_load(&p, ramp(200), true);
  corva_player_set_region(&p, true, 0.5, 0.7);
  corva_player_set_loop(&p, true);
  corva_player_set_loop_fade(&p, 4);
  corva_player_seek(&p, 0.675);
  render(6);
  expect_played({135, 136, 0.75f * 137 + 0.25f * 101, 0.5f * 138 + 0.5f * 102, 103, 104}, "region loop");
  EXPECT_TRUE(corva_player_playing(&p));
}

TEST_F(PlayerTest, LoopFromFarPastTheSpanRestartsIt) {
  corva_player_load(&p, ramp(1000), true);
  corva_player_set_loop(&p, true);
  corva_player_set_loop_fade(&p, 0);
  corva_player_seek(&p, 0.9);
  render(1);
  corva_player_set_region(&p, true, 0.1, 0.11);  // 100..110, far behind the play position
  render(3);
  expect_played({100, 101, 102}, "back into the region");
}

// ---- buffer hand-offs --------------------------------------------------------------------------

TEST_F(PlayerTest, LoadResetsPlayStateAndRegion) {
  corva_player_load(&p, ramp(100), true);
  corva_player_set_region(&p, true, 0.1, 0.2);
  render(4);
  corva_player_load(&p, ramp(50), false);
  EXPECT_FALSE(corva_player_playing(&p));
  EXPECT_FALSE(corva_player_region_armed(&p));
  EXPECT_EQ(p.shown_pos.load(), 0);
  EXPECT_EQ(p.loads.load(), 2);
  render(2);
  expect_played({X, X}, "loaded without play");
  corva_player_play(&p);
  render(2);
  expect_played({0, 1}, "new buffer from frame 0");
}

TEST_F(PlayerTest, SwappedOutBufferWaitsInRetiredForItsOwner) {
  CorvaAudio* first = ramp(10);
  corva_player_load(&p, first, true);
  EXPECT_TRUE(corva_player_loaded(&p));
  EXPECT_EQ(corva_player_retired(&p), nullptr);
  render(1);
  EXPECT_EQ(p.cur.load(), first);
  CorvaAudio* second = ramp(20);
  corva_player_load(&p, second, true);
  render(1);
  EXPECT_EQ(p.cur.load(), second);
  CorvaAudio* back = corva_player_retired(&p);
  EXPECT_EQ(back, first);
  EXPECT_EQ(corva_player_retired(&p), nullptr);
  corva_player_free_buffer(back);
  // Loads that are never swapped in, and retired buffers never taken, are freed by the next load
  // (the leak checker sees any that are not).
  corva_player_load(&p, ramp(30), true);
  corva_player_load(&p, ramp(40), true);
  render(1);
  corva_player_load(&p, ramp(50), true);
}

// While the retired slot still holds a buffer the audio thread cannot hand back another, so it
// holds the new one in pending, plays nothing meanwhile, and swaps once the slot is empty.
TEST_F(PlayerTest, SwapWaitsWhileRetiredIsOccupied) {
  CorvaAudio* first = ramp(100);
  corva_player_load(&p, first, true);
  render(1);
  CorvaAudio* next = ramp_from(100, 500.0f);
  corva_player_load(&p, next, true);
  CorvaAudio* stray = ramp(5);
  p.retired.store(stray);  // as though the audio thread had just handed one back
  render(3);
  expect_played({X, X, X}, "held back");
  EXPECT_EQ(p.cur.load(), first);
  EXPECT_EQ(p.retired.load(), stray);
  corva_player_free_buffer(corva_player_retired(&p));
  render(3);
  expect_played({500, 501, 502}, "swapped");
  EXPECT_EQ(corva_player_retired(&p), first);
  corva_player_free_buffer(first);
}

TEST_F(PlayerTest, UnloadHandsBackWhatWasAskedFor) {
  CorvaAudio* first = ramp(10);
  CorvaAudio* second = ramp(20);
  corva_player_load(&p, first, true);
  render(1);
  corva_player_load(&p, second, true);
  render(1);
  corva_player_load(&p, ramp(30), true);  // frees first from retired; stays pending
  // Without out-pointers the buffers stay; only pending goes.
  corva_player_unload(&p, nullptr, nullptr);
  EXPECT_EQ(p.pending.load(), nullptr);
  EXPECT_EQ(p.cur.load(), second);
  EXPECT_FALSE(corva_player_playing(&p));
  CorvaAudio* cur = nullptr;
  CorvaAudio* old = reinterpret_cast<CorvaAudio*>(1);
  corva_player_unload(&p, &cur, &old);
  EXPECT_EQ(cur, second);
  EXPECT_EQ(old, nullptr);
  EXPECT_FALSE(corva_player_loaded(&p));
  EXPECT_EQ(corva_player_frac(&p), 0.0f);
  corva_player_free_buffer(cur);
  render(2);
  expect_played({X, X}, "unloaded");
}

TEST_F(PlayerTest, QueriesLookAtTheBufferPlayingElsePending) {
  corva_player_load(&p, ramp(500, 1000.0), false);
  EXPECT_TRUE(corva_player_loaded(&p));
  EXPECT_DOUBLE_EQ(corva_player_duration(&p), 0.5);
  corva_player_seek(&p, 0.25);
  EXPECT_FLOAT_EQ(corva_player_frac(&p), 0.25f);
  auto* odd = ramp(10, 0.0);  // a rate that is not positive has no duration
  corva_player_load(&p, odd, false);
  EXPECT_EQ(corva_player_duration(&p), 0.0);
}

// ---- threads -----------------------------------------------------------------------------------

// The audio thread renders without pause while the main thread keeps replacing, seeking,
// taking back and unloading buffers, freeing each as soon as the player hands it over. A buffer
// freed while render still reads it shows up under the address checker; an unordered hand-off
// shows up under the thread checker.
TEST(PlayerHandoffThreaded, BuffersChangeHandsWhileRendering) {
  CorvaPlayer p;
  corva_player_init(&p);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> blocks{0};
  std::atomic<bool> wild{false};
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    float l[128], r[128];
    while (!stop.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 128; i++) l[i] = r[i] = 0.0f;
      corva_player_render(&p, l, r, 128, 44100.0);
      for (int i = 0; i < 128; i++)
        if (!(std::fabs(l[i]) <= 1.0f) || !(std::fabs(r[i]) <= 1.0f)) wild.store(true);
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
  });

  for (int round = 0; round < 400; round++) {
    const int64_t frames = 64 + (round * 37) % 900;
    const float level = 0.1f + 0.002f * static_cast<float>(round % 400);
    const int channels = 1 + round % 3;
    corva_player_load(&p,
                      make_buffer(channels, round % 2 ? 48000.0 : 22050.0, frames,
                                  [level](int64_t, int) { return level; }),
                      true);
    corva_player_set_loop(&p, round % 3 != 0);
    if (round % 4 == 1) corva_player_set_region(&p, true, 0.2, 0.6);
    corva_player_seek(&p, (round % 10) / 10.0);
    const int64_t until = blocks.load() + 2;
    while (blocks.load() < until) std::this_thread::yield();
    corva_player_free_buffer(corva_player_retired(&p));
    (void)corva_player_frac(&p);
    (void)corva_player_duration(&p);
    if (round % 5 == 4) {
      CorvaAudio* cur = nullptr;
      CorvaAudio* old = nullptr;
      corva_player_unload(&p, &cur, &old);
      corva_player_free_buffer(cur);
      corva_player_free_buffer(old);
    }
  }
  // Right after a load, without waiting for a block: unload races the swap itself.
  for (int round = 0; round < 200; round++) {
    corva_player_load(&p, make_buffer(2, 44100.0, 256, [](int64_t, int) { return 0.5f; }), true);
    if (round % 2) std::this_thread::yield();
    CorvaAudio* cur = nullptr;
    CorvaAudio* old = nullptr;
    corva_player_unload(&p, &cur, &old);
    corva_player_free_buffer(cur);
    corva_player_free_buffer(old);
    EXPECT_FALSE(corva_player_loaded(&p));
  }
  stop.store(true);
  audio.join();
  EXPECT_FALSE(wild.load());
  CorvaAudio* cur = nullptr;
  CorvaAudio* old = nullptr;
  corva_player_unload(&p, &cur, &old);
  corva_player_free_buffer(cur);
  corva_player_free_buffer(old);
}

}  // namespace
