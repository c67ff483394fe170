// Tests of the rig's taper, nudges, pan and balance laws, scene targets and the rig mixer: ramps,
// the device tag guard and fallback, the bus trim, meters, odd channel counts, the stereo sum, and
// the targets hand-off between a publishing thread and a mixing thread. Test thread, plus the two
// threads of the hand-off test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corva_rig_mix.h"
#include "corva_rig_model.h"
#include "corva_thread.h"

namespace {

// Both constants serve as inputs, and infinity also as an expected result. NaN is never an
// expected value, because it compares unequal to itself and such a check could not pass.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// --- taper ---------------------------------------------------------------------------------------

TEST(RigTaper, PositionsToDecibelsAndBack) {
  const struct {
    float pos, db;
  } kPoints[] = {{0.02f, -72.0f}, {0.25f, -30.0f}, {0.5f, -12.0f}, {0.75f, 0.0f}, {1.0f, 12.0f}};
  // EXPECT_EQ rather than a near check: the points where the taper changes slope must convert
  // without rounding in both directions, so that 0.75 is 0 dB and 0 dB is 0.75.
  for (const auto& p : kPoints) {
    EXPECT_EQ(corva_rig_pos_to_db(p.pos), p.db) << p.pos;  // table points are exact
    EXPECT_EQ(corva_rig_db_to_pos(p.db), p.pos) << p.db;
  }
  // Between the points, and off both ends.
  const struct {
    // The curve is linear in decibels between its points: 0.625 lies halfway from 0.5 (-12 dB) to
    // 0.75 (0 dB), which gives -6 dB. Below the first point, 0.02, the result drops straight to
    // minus infinity, with no segment between. Above 1 it is held at 12 dB.
    float pos, db;
  } kDb[] = {{0.625f, -6.0f}, {0.875f, 6.0f}, {0.0199f, -kInf}, {0.0f, -kInf}, {-1.0f, -kInf}, {kNaN, -kInf},
             {1.5f, 12.0f}};
  for (const auto& c : kDb) EXPECT_FLOAT_EQ(corva_rig_pos_to_db(c.pos), c.db) << c.pos;
  const struct {
    // The inverse has the same gap at the bottom: anything under -72 dB goes to position 0, so no
    // level maps to a position between 0 and 0.02. NaN counts as silence.
    float db, pos;
  } kPos[] = {{-6.0f, 0.625f}, {-72.01f, 0.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}, {30.0f, 1.0f}, {kInf, 1.0f}};
  for (const auto& c : kPos) EXPECT_FLOAT_EQ(corva_rig_db_to_pos(c.db), c.pos) << c.db;

  // Starts at 0.02 because lower positions all convert to minus infinity and would come back as 0.
  // The step accumulates rounding error, which does no harm here since each p is only compared
  // with its own round trip.
  for (float p = 0.02f; p <= 1.0f; p += 0.01f)
    EXPECT_NEAR(corva_rig_db_to_pos(corva_rig_pos_to_db(p)), p, 1e-6f) << p;
}

TEST(RigTaper, GainsAndMeters) {
  const struct {
    // Unity and the top gain must land exactly on 0.75 and 1.0. Zero, negative and NaN gains go to
    // the bottom, and a gain above the top is held at 1.0.
    float gain, pos;
  } kToPos[] = {{1.0f, 0.75f}, {kCorvaRigMaxGain, 1.0f}, {0.0f, 0.0f}, {-1.0f, 0.0f}, {kNaN, 0.0f}, {100.0f, 1.0f}};
  for (const auto& c : kToPos) EXPECT_EQ(corva_rig_gain_to_pos(c.gain), c.pos) << c.gain;

  const struct {
    float pos, gain;
  } kToGain[] = {{0.75f, 1.0f}, {1.0f, kCorvaRigMaxGain}, {2.0f, kCorvaRigMaxGain}, {0.019f, 0.0f}, {kNaN, 0.0f}};
  for (const auto& c : kToGain) EXPECT_EQ(corva_rig_pos_to_gain(c.pos), c.gain) << c.pos;
  EXPECT_FLOAT_EQ(corva_rig_pos_to_gain(0.5f), 0.25118864f);  // -12 dB

  const struct {
    // The decibel floor here is -144 dB, far below the taper's -72 dB. At -144 the gain is exactly
    // 0, while -143 still gives 10^(-143/20), about 7.08e-8.
    float db, gain;
  } kDbGain[] = {{0.0f, 1.0f}, {-144.0f, 0.0f}, {-500.0f, 0.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}};
  for (const auto& c : kDbGain) EXPECT_EQ(corva_rig_db_to_gain(c.db), c.gain) << c.db;
  EXPECT_FLOAT_EQ(corva_rig_db_to_gain(-143.0f), 7.0794578e-8f);  // just above the floor still sounds
  EXPECT_FLOAT_EQ(corva_rig_db_to_gain(6.0f), 1.9952623f);

  const struct {
    float gain, db;
  } kGainDb[] = {{1.0f, 0.0f}, {0.0f, -kInf}, {-0.5f, -kInf}, {kNaN, -kInf}};
  for (const auto& c : kGainDb) EXPECT_EQ(corva_rig_gain_to_db(c.gain), c.db) << c.gain;

  const struct {
    // Sign is dropped for a finite peak, so -1 reads like 1 at position 0.75, but minus infinity
    // reads as silence while plus infinity reads as full scale. Taking the magnitude before
    // looking for infinities would fail the fourth case.
    float peak, pos;
  } kMeter[] = {{1.0f, 0.75f}, {-1.0f, 0.75f}, {kInf, 1.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}, {0.0f, 0.0f},
                {kCorvaRigMaxGain, 1.0f}};
  for (const auto& c : kMeter) EXPECT_EQ(corva_rig_meter_pos(c.peak), c.pos) << c.peak;
}

TEST(RigTaper, Nudges) {
  const float plus3 = corva_rig_db_to_gain(3.0f);
  const struct {
    // The steps are in decibels. 0.9 is about -0.92 dB, so adding 3 would give +2.08 and crosses
    // 0, where the nudge stops; 1.2 is about +1.58 dB and crosses on the way down. 0.00025 is
    // about -72.04 dB, so one more step down falls silent. A zero or NaN step leaves the gain as
    // it was.
    float gain, step, expect;
  } kCases[] = {
      {0.9f, 3.0f, 1.0f},                          // up through unity stops on it
      {1.2f, -3.0f, 1.0f},                         // down through unity too
      {1.0f, 3.0f, plus3},                         // from unity the step is the level
      {1.0f, -200.0f, 0.0f},
      {0.0f, 1.0f, kCorvaRigLowestGain},           // silence steps up to -72 dB
      {0.0f, -1.0f, 0.0f},
      {kNaN, 1.0f, kCorvaRigLowestGain},
      {0.00025f, -1.0f, 0.0f},                     // below -72.001 dB falls silent
      {kCorvaRigLowestGain, -0.0005f, kCorvaRigLowestGain},  // inside the floor's slack: held at -72
      {3.0f, 6.0f, kCorvaRigMaxGain},
      {50.0f, -1.0f, corva_rig_db_to_gain(11.0f)},  // an over-range gain starts from the top
      {0.5f, 0.0f, 0.5f},
      {0.5f, kNaN, 0.5f},
  };
  for (const auto& c : kCases)
    EXPECT_FLOAT_EQ(corva_rig_gain_nudge_db(c.gain, c.step), c.expect) << c.gain << " by " << c.step;
  // EXPECT_FLOAT_EQ above tolerates a few units in the last place, so the stop on unity needs its
  // own exact check.
  EXPECT_EQ(corva_rig_gain_nudge_db(0.9f, 3.0f), 1.0f);  // exactly, not nearly
}

TEST(RigPan, PanAndBalanceLaws) {
  const struct {
    // Pan gains are sqrt(2) times the cosine of (pan + 1) * 45 degrees for the left and (1 - pan)
    // * 45 degrees for the right. At 0.5 the angles are 67.5 and 22.5 degrees, which gives 0.54120
    // and 1.30656. The balance columns equal these gains capped at 1, so balance only turns the
    // far side down and raises neither.
    float pan, pan_l, pan_r, bal_l, bal_r;
  } kCases[] = {
      {0.5f, 0.54120f, 1.30656f, 0.54120f, 1.0f},
      {-0.5f, 1.30656f, 0.54120f, 1.0f, 0.54120f},
      {0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
      {-1.0f, kCorvaRigSqrt2, 0.0f, 1.0f, 0.0f},
      {1.0f, 0.0f, kCorvaRigSqrt2, 0.0f, 1.0f},
      {3.0f, 0.0f, kCorvaRigSqrt2, 0.0f, 1.0f},  // clamped
      {kNaN, 1.0f, 1.0f, 1.0f, 1.0f},            // centred
  };
  for (const auto& c : kCases) {
    float l = -1, r = -1;
    corva_rig_pan_gains(c.pan, &l, &r);
    EXPECT_NEAR(l, c.pan_l, 5e-6f) << c.pan;
    EXPECT_NEAR(r, c.pan_r, 5e-6f) << c.pan;
    corva_rig_balance_gains(c.pan, &l, &r);
    EXPECT_NEAR(l, c.bal_l, 5e-6f) << c.pan;
    EXPECT_NEAR(r, c.bal_r, 5e-6f) << c.pan;
  }
  float l = 0, r = 0;
  corva_rig_pan_gains(0.0f, &l, &r);
  EXPECT_TRUE(l == 1.0f && r == 1.0f);  // the centre is unity exactly
  // The squares must add up to 2 over the whole range, which keeps the power constant as the pan
  // moves. The sign checks matter at the ends, where a float cosine of 90 degrees can come out
  // slightly negative and would play the far side inverted at a tiny level; the near checks above
  // would let that through.
  for (float p = -1.0f; p <= 1.0f; p += 0.05f) {
    corva_rig_pan_gains(p, &l, &r);
    EXPECT_NEAR(l * l + r * r, 2.0f, 1e-5f) << p;
    EXPECT_GE(l, 0.0f);
    EXPECT_GE(r, 0.0f);
  }
  // Either output pointer may be null; the other side is still written.
  corva_rig_pan_gains(0.3f, nullptr, nullptr);
  corva_rig_balance_gains(-0.3f, &l, nullptr);  // turning left leaves the left at unity
  EXPECT_EQ(l, 1.0f);
}

// --- targets -------------------------------------------------------------------------------------

struct Gains {
  // One input's gains into the two sides of the bus. The same shape is used to state expected
  // targets and to build targets for the mixer.
  int input;
  float left, right;
};

// Every entry that is not listed must be 0.
void expect_targets(const CorvaRigTargets& t, int count, float master, const std::vector<Gains>& gains,
                    const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(t.count, count);
  EXPECT_FLOAT_EQ(t.master, master);
  // The sparse list is spread over zeroed arrays of the full input capacity, and the loop below
  // compares every slot. Stale values past the record's count therefore fail too.
  float left[kCorvaRigMixInputs] = {}, right[kCorvaRigMixInputs] = {};
  for (const Gains& g : gains) {
    left[g.input] = g.left;
    right[g.input] = g.right;
  }
  for (int i = 0; i < kCorvaRigMixInputs; ++i) {
    EXPECT_NEAR(t.left[i], left[i], 5e-6f) << "left " << i;
    EXPECT_NEAR(t.right[i], right[i], 5e-6f) << "right " << i;
  }
}

// A scene of `n` strips at unity, centred, unmuted, unlinked, with trim 1.
std::unique_ptr<CorvaRigScene> scene_of(int n) {
  auto s = std::make_unique<CorvaRigScene>();
  *s = CorvaRigScene{};
  // Master and strip gains are set explicitly here; pan, mute and link keep the values of a
  // value-initialised scene. n must not exceed the number of strips a scene holds.
  s->masterGain = 1.0f;
  s->strip_count = n;
  for (int i = 0; i < n; ++i) s->strips[i].gain = 1.0f;
  return s;
}

TEST(RigTargets, Scenes) {
  {
    // In a linked pair the head feeds only the left and its partner only the right, both with the
    // head's gain and balance. Gain 0.5 at balance 0.5 gives 0.5 * 0.54120 on the left and 0.5 * 1
    // on the right. The partner gets values that would change the result if they were read.
    auto s = scene_of(4);
    s->strips[0].link = 1;
    s->strips[0].gain = 0.5f;
    s->strips[0].pan = 0.5f;  // the pair's balance
    s->strips[1].gain = 3.0f;  // the partner's own values do not count
    s->strips[1].pan = -1.0f;
    s->strips[2].pan = -1.0f;
    s->masterGain = 0.8f;
    CorvaRigTargets t;
    corva_rig_scene_targets(s.get(), 4, &t);
    expect_targets(t, 4, 0.8f, {{0, 0.5f * 0.54120f, 0}, {1, 0, 0.5f}, {2, kCorvaRigSqrt2, 0}, {3, 1, 1}},
                   "linked pair, a hard-left single and a centred single");
  }
  {
    auto s = scene_of(2);
    s->strips[0].pan = 0.5f;
    CorvaRigTargets t;
    corva_rig_scene_targets(s.get(), 2, &t);
    expect_targets(t, 2, 1.0f, {{0, 0.54120f, 1.30656f}, {1, 1, 1}}, "unlinked singles follow the pan law");
  }
  {
    // Mute is read from the head alone, as gain and balance are, so the same pair is tried with
    // only the partner muted and then with the head muted as well.
    auto s = scene_of(2);
    s->strips[0].link = 1;
    s->strips[1].muted = 1;
    CorvaRigTargets t;
    corva_rig_scene_targets(s.get(), 2, &t);
    expect_targets(t, 2, 1.0f, {{0, 1, 0}, {1, 0, 1}}, "a muted partner still sounds");
    s->strips[0].muted = 1;
    corva_rig_scene_targets(s.get(), 2, &t);
    expect_targets(t, 2, 1.0f, {}, "a muted head silences the pair");
  }
  {
    // The scene has two strips, but the device delivers one input. Treating strip 0 as the left
    // half of a pair would leave the right side empty, so it must sound on both sides.
    auto s = scene_of(2);
    s->strips[0].link = 1;
    CorvaRigTargets t;
    corva_rig_scene_targets(s.get(), 1, &t);
    expect_targets(t, 1, 1.0f, {{0, 1, 1}}, "one input: a linked head is a centred single");
  }
  {
    // Strips 1 and 2 stay singles despite the link flag, and strip 1 follows its own hard-left
    // pan. Strip 3 exists in the scene but lies past the three inputs asked for, so it must be 0.
    auto s = scene_of(4);
    s->strips[1].link = 1;  // only an even strip heads a pair
    s->strips[1].pan = -1.0f;
    CorvaRigTargets t;
    corva_rig_scene_targets(s.get(), 3, &t);
    expect_targets(t, 3, 1.0f, {{0, 1, 1}, {1, kCorvaRigSqrt2, 0}, {2, 1, 1}}, "link on an odd strip");
  }
  {
    auto s = scene_of(2);
    CorvaRigTargets t;
    corva_rig_scene_targets(s.get(), 4, &t);
    expect_targets(t, 4, 1.0f, {{0, 1, 1}, {1, 1, 1}}, "inputs past the scene's strips stay silent");
  }
  {
    // A finite gain above the range is clamped to the maximum, but an infinite one becomes
    // silence, as NaN and negative gains do. A NaN pan is centred, so input 1 keeps the same
    // clamped gain on both sides. The master follows the same rule: NaN gives 0 and 10 gives the
    // maximum.
    auto s = scene_of(4);
    s->strips[0].gain = kNaN;
    s->strips[1].gain = 10.0f;
    s->strips[1].pan = kNaN;
    s->strips[2].gain = -1.0f;
    s->strips[3].gain = kInf;
    s->masterGain = kNaN;
    CorvaRigTargets t;
    corva_rig_scene_targets(s.get(), 4, &t);
    expect_targets(t, 4, 0.0f, {{1, kCorvaRigMaxGain, kCorvaRigMaxGain}}, "non-finite and out-of-range values");
    s->masterGain = 10.0f;
    corva_rig_scene_targets(s.get(), 4, &t);
    EXPECT_EQ(t.master, kCorvaRigMaxGain);
  }
  {
    // Without a scene the count is still reported, with all gains and the master at 0. Input
    // counts are clamped at both ends: 100 becomes 64 and -3 becomes 0, and the master is still
    // taken from the scene in the latter case.
    CorvaRigTargets t;
    corva_rig_scene_targets(nullptr, 3, &t);
    expect_targets(t, 3, 0.0f, {}, "no scene");
    auto s = scene_of(64);
    corva_rig_scene_targets(s.get(), 100, &t);
    EXPECT_EQ(t.count, 64);
    corva_rig_scene_targets(s.get(), -3, &t);
    expect_targets(t, 0, 1.0f, {}, "negative inputs");
    corva_rig_scene_targets(s.get(), 2, nullptr);  // no record: nothing happens
  }
}

TEST(RigTargets, Fresh) {
  const struct {
    const char* api;
    int inputs;
    std::vector<Gains> gains;
    // The count follows the device even where inputs are muted: four alsa inputs give count 4 with
    // gains on the first two only. 99 inputs are clamped to 64.
    int count;
  } kCases[] = {
      {"alsa", 2, {{0, 1, 0}, {1, 0, 1}}, 2},           // a stereo pair at unity
      {"alsa", 1, {{0, 1, 1}}, 1},                      // one input: centred
      {"alsa", 4, {{0, 1, 0}, {1, 0, 1}}, 4},           // further inputs muted
      {"asio", 2, {{0, 1, 1}, {1, 1, 1}}, 2},           // separate mono channels
      {"asio", 3, {{0, 1, 1}, {1, 1, 1}}, 3},
      {nullptr, 2, {{0, 1, 0}, {1, 0, 1}}, 2},
      {"alsa", 99, {{0, 1, 0}, {1, 0, 1}}, 64},
  };
  for (const auto& c : kCases) {
    CorvaRigTargets t;
    corva_rig_fresh_targets(c.api, c.inputs, &t);
    expect_targets(t, c.count, 1.0f, c.gains, c.api ? c.api : "(null)");
  }
  EXPECT_TRUE(corva_rig_api_is_preamps("asio"));
  EXPECT_FALSE(corva_rig_api_is_preamps("alsa"));
  EXPECT_FALSE(corva_rig_api_is_preamps(nullptr));
}

TEST(RigTargets, Equality) {
  CorvaRigTargets a;
  corva_rig_fresh_targets("alsa", 4, &a);
  CorvaRigTargets b = a;
  EXPECT_TRUE(corva_rig_targets_equal(&a, &b));
  b.left[40] = 5.0f;  // past the count: does not mix
  EXPECT_TRUE(corva_rig_targets_equal(&a, &b));

  const struct {
    const char* what;
    // Each change touches one field inside the count of 4, so a comparison that skips that field
    // is caught by its own case. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    void (*change)(CorvaRigTargets&);
  } kDiffer[] = {
      {"count", [](CorvaRigTargets& t) { t.count = 3; }},
      {"master", [](CorvaRigTargets& t) { t.master = 0.5f; }},
      {"left", [](CorvaRigTargets& t) { t.left[3] = 0.1f; }},
      {"right", [](CorvaRigTargets& t) { t.right[0] = 0.1f; }},
      {"NaN gain", [](CorvaRigTargets& t) { t.left[0] = kNaN; }},
      {"NaN master", [](CorvaRigTargets& t) { t.master = kNaN; }},
  };
  for (const auto& c : kDiffer) {
    CorvaRigTargets x = a, y = a;
    c.change(x);
    EXPECT_FALSE(corva_rig_targets_equal(&a, &x)) << c.what;
    // y gets the same NaN as x, so the two records hold identical contents and must still differ,
    // which rules out a bytewise comparison. Comparing x with its own address must succeed, so
    // identity has to be decided before the values are looked at.
    if (std::isnan(x.master) || std::isnan(x.left[0])) {
      c.change(y);
      EXPECT_FALSE(corva_rig_targets_equal(&x, &y)) << c.what << ": NaN never equals";
      EXPECT_TRUE(corva_rig_targets_equal(&x, &x)) << c.what << ": a record is itself";
    }
  }
  EXPECT_FALSE(corva_rig_targets_equal(&a, nullptr));
  EXPECT_FALSE(corva_rig_targets_equal(nullptr, &a));
}

// --- mixer ---------------------------------------------------------------------------------------

// The mixing calls belong to the audio thread; the test thread plays it around each block.
struct AsAudio {
  // Initialised before the constructor body runs, so it holds the role the thread had earlier. The
  // destructor puts that role back, and publishing or taking meters after a block is again done in
  // the test's own role.
  unsigned was = corva_thread_current;
  AsAudio() { corva_thread_set_role(CORVA_THREAD_AUDIO); }
  ~AsAudio() { corva_thread_set_role((CorvaThreadRole)was); }
};

// Inputs that are not listed keep gain 0. Values go in unchecked, so tests can publish NaN or
// gains beyond the taper's maximum.
CorvaRigTargets targets(std::initializer_list<Gains> gains, int count, float master) {
  CorvaRigTargets t{};
  t.count = count;
  t.master = master;
  for (const Gains& g : gains) {
    t.left[g.input] = g.left;
    t.right[g.input] = g.right;
  }
  return t;
}

// Any non-zero tag would serve, as 0 stands for no device. Tests use kTag + 1 and kTag + 5 as
// other devices.
constexpr uint32_t kTag = 0x3c9ccce6;
// At this rate the standard 20 ms ramp is 960 frames and one second is 48000 frames; the frame
// numbers in the tests below come from these two.
constexpr double kRate = 48000.0;

// Each test gets a mixer of its own and starts with configure, then publishes targets and plays
// blocks. Ramps and meters carry over from one play call to the next, so the order of calls within
// a test is part of what it checks.
class RigMixer : public ::testing::Test {
 protected:
  void SetUp() override { mixer = corva_rig_mixer_create(); ASSERT_NE(mixer, nullptr); }
  void TearDown() override { corva_rig_mixer_destroy(mixer); }

  // Plays `frames` of constant per-input values in blocks of `block`; returns left and right.
  std::pair<std::vector<float>, std::vector<float>> play(const std::vector<float>& values, int frames,
                                                         int block = 256, int planes = -1) {
    // With planes left at -1 there is one plane per value. A given number can deliver fewer planes
    // than the mixer was configured for; planes beyond the values are filled with silence.
    const int count = planes < 0 ? (int)values.size() : planes;
    std::vector<std::vector<float>> data(count, std::vector<float>(block));
    std::vector<const float*> ptrs(count);
    for (int i = 0; i < count; ++i) {
      std::fill(data[i].begin(), data[i].end(), i < (int)values.size() ? values[i] : 0.0f);
      ptrs[i] = data[i].data();
    }
    std::vector<float> left(frames), right(frames);
    AsAudio audio;
    for (int at = 0; at < frames; at += block) {
      // The last block is cut to what is left: 960 frames in blocks of 256 make three full blocks
      // and one of 192, so four mixing calls. The block counter test relies on this.
      const int n = std::min(block, frames - at);
      corva_rig_mix_planar(mixer, ptrs.data(), count, left.data() + at, right.data() + at, n);
    }
    return {left, right};
  }

  // Taking the meters also resets peaks and masks, so a call whose result is ignored is a way to
  // forget what was played so far.
  CorvaRigMixerMeters meters() {
    CorvaRigMixerMeters m;
    corva_rig_mixer_take_meters(mixer, &m);
    return m;
  }

  CorvaRigMixer* mixer = nullptr;
};

TEST_F(RigMixer, FirstTargetsRampInOverTwentyMillisecondsAndEndExactly) {
  corva_rig_mixer_configure(mixer, 1, kTag, nullptr, kRate);
  EXPECT_TRUE(meters().waiting);
  const CorvaRigTargets t = targets({{0, 1.0f, 0.5f}}, 1, 1.0f);
  corva_rig_mixer_set_targets(mixer, &t, kTag, 3.0f);  // the first publication ramps over 20 ms at most

  // The block ends 512 frames into the 960-frame ramp, so the left gain is 512/960, about 0.533,
  // and the right, heading for 0.5, is half of that. The trim rises from 0 as well, which makes
  // the output the product, about 0.284.
  auto [l1, r1] = play({1.0f}, 512, 512);
  float gl = 0, gr = 0, trim = 0;
  corva_rig_mixer_current(mixer, 0, &gl, &gr, &trim);
  EXPECT_NEAR(gl, 512.0f / 960.0f, 1e-5f);
  EXPECT_NEAR(gr, 256.0f / 960.0f, 1e-5f);
  EXPECT_NEAR(trim, 512.0f / 960.0f, 1e-5f);
  // Input gain and trim both ramp: frame k carries ((k+1)/960)^2.
  EXPECT_NEAR(l1[0], 1.0f / (960.0f * 960.0f), 1e-9f);
  EXPECT_NEAR(l1[511], (512.0f / 960.0f) * (512.0f / 960.0f), 1e-5f);

  // The ramp ends inside the second block, on frame 959 overall, exactly on the target.
  auto [l2, r2] = play({1.0f}, 512, 512);
  // Index 446 is frame 958 overall, the last one before the target. From index 447 on the values
  // are compared exactly, so the ramp must land on the target instead of keeping its accumulated
  // rounding error.
  EXPECT_LT(l2[446], 1.0f);
  for (int k = 447; k < 512; ++k) {
    ASSERT_EQ(l2[k], 1.0f) << k;
    ASSERT_EQ(r2[k], 0.5f) << k;
  }
  corva_rig_mixer_current(mixer, 0, &gl, &gr, &trim);
  EXPECT_EQ(gl, 1.0f);
  EXPECT_EQ(gr, 0.5f);
  EXPECT_EQ(trim, 1.0f);
  EXPECT_FALSE(meters().waiting);
}

TEST_F(RigMixer, RampLengthFollowsThePublishedTime) {
  // Zero, negative and NaN times fall back to 20 ms, which is 960 frames. 0.1 s is taken as given,
  // 4800 frames, and 30 s is cut to 480000 frames, which is 10 s.
  const struct {
    float seconds;
    int frames;
  } kCases[] = {{0.0f, 960}, {-1.0f, 960}, {kNaN, 960}, {0.1f, 4800}, {30.0f, 480000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    corva_rig_mixer_configure(mixer, 1, kTag, nullptr, kRate);
    const CorvaRigTargets half = targets({{0, 0.5f, 0.5f}}, 1, 1.0f);
    const CorvaRigTargets full = targets({{0, 1.0f, 1.0f}}, 1, 1.0f);
    // The first publication after configure is limited to 20 ms, so it is spent on reaching 0.5.
    // The second one is measured. The trim has settled at 1 by then, so the output shows the input
    // gain alone, going from 0.5 through 0.75 to 1.
    corva_rig_mixer_set_targets(mixer, &half, kTag, 0.0f);
    play({1.0f}, 960);
    corva_rig_mixer_set_targets(mixer, &full, kTag, c.seconds);
    auto [l, r] = play({1.0f}, c.frames + 100, 4800);
    EXPECT_LT(l[c.frames - 2], 1.0f);
    EXPECT_EQ(l[c.frames - 1], 1.0f);
    EXPECT_NEAR(l[c.frames / 2 - 1], 0.75f, 1e-4f);  // linear: halfway at half the length
  }
}

TEST_F(RigMixer, OnlyTheLaterOfTwoPublicationsApplies) {
  corva_rig_mixer_configure(mixer, 2, kTag, nullptr, kRate);
  const CorvaRigTargets a = targets({{0, 2.0f, 2.0f}}, 2, 1.0f);
  const CorvaRigTargets b = targets({{1, 0.5f, 0.25f}}, 2, 1.0f);
  // Both publications arrive before any block is mixed. Had the first been applied even briefly,
  // its gain of 2 would have started a ramp that could lift the left above 0.5.
  corva_rig_mixer_set_targets(mixer, &a, kTag, 0.0f);
  corva_rig_mixer_set_targets(mixer, &b, kTag, 0.0f);
  auto [l, r] = play({1.0f, 1.0f}, 2048);
  for (float v : l) ASSERT_LE(v, 0.5f);  // a's gain of 2 never sounds
  EXPECT_EQ(l.back(), 0.5f);
  EXPECT_EQ(r.back(), 0.25f);
}

TEST_F(RigMixer, AnotherDevicesTargetsAreNeverAppliedAndTheInitialOnesFollowASecondLater) {
  const CorvaRigTargets initial = targets({{0, 0.25f, 0.25f}}, 1, 1.0f);
  corva_rig_mixer_configure(mixer, 1, kTag, &initial, kRate);
  const CorvaRigTargets ours = targets({{0, 1.0f, 1.0f}}, 1, 1.0f);
  corva_rig_mixer_set_targets(mixer, &ours, kTag, 0.0f);
  play({1.0f}, 2048);

  const CorvaRigTargets theirs = targets({{0, 2.0f, 2.0f}}, 1, 2.0f);
  // The tag differs from the configured one, so the gains must not be used, yet the publication
  // still ends our own targets: the mixer fades to silence and starts the one-second wait.
  corva_rig_mixer_set_targets(mixer, &theirs, kTag + 1, 0.0f);
  auto [l, r] = play({1.0f}, 60000);
  for (float v : l) ASSERT_LE(v, 1.0f);
  EXPECT_EQ(l[1000], 0.0f);      // silent after the 20 ms ramp
  EXPECT_EQ(l[47999], 0.0f);     // for one second
  // Frame 48000 lies inside the block that covers 47872 to 48127. Silence at 47999 and sound at
  // 48100 together mean the fade starts within the block, not at either of its edges. It then
  // takes 960 frames to reach 0.25.
  EXPECT_GT(l[48100], 0.0f);     // then the initial targets fade in
  EXPECT_EQ(l[48000 + 960], 0.25f);
  EXPECT_EQ(l.back(), 0.25f);
  CorvaRigMixerMeters m = meters();
  EXPECT_TRUE(m.fallback);
  EXPECT_FALSE(m.waiting);

  // Our device's targets again: they win over the fallback.
  corva_rig_mixer_set_targets(mixer, &ours, kTag, 0.0f);
  play({1.0f}, 1024);
  m = meters();
  EXPECT_FALSE(m.fallback);
  EXPECT_FALSE(m.waiting);

  // Tag 0 means no device: silence as well.
  corva_rig_mixer_set_targets(mixer, &ours, 0, 0.0f);
  auto [l0, r0] = play({1.0f}, 2048);
  EXPECT_EQ(l0.back(), 0.0f);
  EXPECT_TRUE(meters().waiting);
}

TEST_F(RigMixer, ClearSilencesWithoutFallbackAndNoInitialTargetsMeansSilence) {
  const CorvaRigTargets initial = targets({{0, 0.25f, 0.25f}}, 1, 1.0f);
  corva_rig_mixer_configure(mixer, 1, kTag, &initial, kRate);
  const CorvaRigTargets ours = targets({{0, 1.0f, 1.0f}}, 1, 1.0f);
  corva_rig_mixer_set_targets(mixer, &ours, kTag, 0.0f);
  play({1.0f}, 2048);
  // Unlike targets with a foreign tag, clearing must not bring the initial targets back. The
  // 100000 frames run well past the one-second wait, so a fallback would be heard at the end.
  corva_rig_mixer_clear_targets(mixer);
  auto [l, r] = play({1.0f}, 100000);
  EXPECT_EQ(l[960], 0.0f);
  EXPECT_EQ(l.back(), 0.0f);
  CorvaRigMixerMeters m = meters();
  EXPECT_TRUE(m.waiting);
  EXPECT_FALSE(m.fallback);

  // A stream with no initial targets and no publication for its device never sounds.
  corva_rig_mixer_configure(mixer, 1, kTag + 5, nullptr, kRate);
  auto [l2, r2] = play({1.0f}, 100000);
  for (float v : l2) ASSERT_EQ(v, 0.0f);
  EXPECT_TRUE(meters().waiting);
}

TEST_F(RigMixer, BusTrimAndBusMeters) {
  const struct {
    // The master is applied after the inputs are summed, and the bus meters and clip flag look at
    // the result: 0.5 * 2 reaches 1.0 and clips, 0.5 * 1.99 stays at 0.995 and does not.
    float input, master, out;
    bool clip;
  } kCases[] = {
      {1.0f, 0.5f, 0.5f, false},
      {0.5f, 2.0f, 1.0f, true},  // exactly 1.0 clips
      {0.6f, 2.0f, 1.2f, true},
      {0.5f, 1.99f, 0.995f, false},
      {-0.5f, 2.0f, -1.0f, true},  // magnitudes
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.master);
    corva_rig_mixer_configure(mixer, 1, kTag, nullptr, kRate);
    const CorvaRigTargets t = targets({{0, 1.0f, 1.0f}}, 1, c.master);
    corva_rig_mixer_set_targets(mixer, &t, kTag, 0.0f);
    play({c.input}, 960);
    meters();  // forget the ramp
    auto [l, r] = play({c.input}, 256);
    EXPECT_FLOAT_EQ(l.back(), c.out);
    EXPECT_FLOAT_EQ(r.back(), c.out);
    const CorvaRigMixerMeters m = meters();
    EXPECT_FLOAT_EQ(m.bus_peak_l, std::fabs(c.out));
    EXPECT_FLOAT_EQ(m.bus_peak_r, std::fabs(c.out));
    EXPECT_EQ(m.bus_clip, c.clip);
  }
}

TEST_F(RigMixer, InputMetersAccumulateUntilTaken) {
  corva_rig_mixer_configure(mixer, 4, kTag, nullptr, kRate);
  // Input 2 gets no gains, so it can show that peaks are measured before the gain. Input 0 has
  // unequal gains, so its level shows which of them is used: 0.5 * 2.0 is 1.0.
  const CorvaRigTargets t = targets({{0, 2.0f, 0.5f}, {1, 1.0f, 1.0f}, {3, 1.0f, 1.0f}}, 4, 1.0f);
  corva_rig_mixer_set_targets(mixer, &t, kTag, 0.0f);
  play({0.5f, 0.9995f, 0.25f, 0.1f}, 960);
  meters();

  // Input 1 at 0.9995 is the only one that sets its clip bit, so an input counts as clipped
  // slightly below full scale. Input 3 delivers 512 NaN samples, which mark it as bad and leave
  // its peak at 0.
  auto [l, r] = play({0.5f, 0.9995f, 0.25f, kNaN}, 512);
  auto [l2, r2] = play({0.2f, 0.1f, 0.0f, 0.0f}, 256);  // quieter: peaks only rise
  EXPECT_FLOAT_EQ(l[100], 0.5f * 2.0f + 0.9995f);  // the NaN input adds nothing
  const CorvaRigMixerMeters m = meters();
  EXPECT_EQ(m.inputs, 4);
  EXPECT_EQ(m.tag, kTag);
  EXPECT_FLOAT_EQ(m.peak[0], 0.5f);
  EXPECT_FLOAT_EQ(m.level[0], 1.0f);  // peak times the larger gain
  EXPECT_FLOAT_EQ(m.peak[2], 0.25f);  // a silent input is still measured
  EXPECT_EQ(m.level[2], 0.0f);
  EXPECT_EQ(m.peak[3], 0.0f);
  EXPECT_EQ(m.clip_mask, uint64_t{1} << 1);
  EXPECT_EQ(m.bad_mask, uint64_t{1} << 3);
  EXPECT_EQ(m.bad_samples, 512u);
  // The count runs on across takes: four blocks for the first 960 frames, whose meters were
  // already taken, then two and one, which makes 7.
  EXPECT_EQ(m.blocks, 960u / 256 + 1 + 2 + 1);

  const CorvaRigMixerMeters again = meters();  // taken: back to zero
  EXPECT_EQ(again.peak[0], 0.0f);
  EXPECT_EQ(again.clip_mask, 0u);
  EXPECT_EQ(again.bad_mask, 0u);
  EXPECT_EQ(again.bus_peak_l, 0.0f);
  EXPECT_EQ(again.bad_samples, 512u);  // a running count

  CorvaRigMixerMeters none;
  corva_rig_mixer_take_meters(nullptr, &none);
  EXPECT_EQ(none.inputs, 0);
  EXPECT_FALSE(none.waiting);
}

// Bad samples among good ones, settled and ramping, planar and interleaved: the good ones are heard
// and measured, the bad ones neither.
TEST_F(RigMixer, BadSamplesAmongGoodOnes) {
  // Three of the eight samples are bad. The loudest good one is -0.7, so the peak must come out as
  // 0.7, as a magnitude and without the infinities.
  const float block[8] = {0.3f, kNaN, -0.7f, kInf, 0.1f, -kInf, 0.2f, 0.0f};
  for (bool interleaved : {false, true}) {
    for (bool ramping : {false, true}) {
      SCOPED_TRACE(std::string(interleaved ? "interleaved" : "planar") + (ramping ? " ramping" : " settled"));
      corva_rig_mixer_configure(mixer, 2, kTag, nullptr, kRate);
      const CorvaRigTargets t = targets({{1, 1.0f, 1.0f}}, 2, 1.0f);
      corva_rig_mixer_set_targets(mixer, &t, kTag, 0.0f);
      // The ramping cases skip this, so their eight frames fall at the very start of the 960-frame
      // ramp and only need to be finite. The settled cases run at gain 1 and can be compared
      // sample by sample.
      if (!ramping) play({0.0f, 0.0f}, 960);
      meters();
      // The bad sample count is not reset by a take and carries over between the four cases, so
      // only the difference is checked.
      const uint64_t before = meters().bad_samples;
      float inter[16], left[8], right[8];
      for (int k = 0; k < 8; ++k) {
        inter[2 * k] = 0.0f;
        inter[2 * k + 1] = block[k];
      }
      const float zeros[8] = {};
      const float* planes[2] = {zeros, block};
      {
        AsAudio audio;
        if (interleaved)
          corva_rig_mix_interleaved(mixer, inter, 2, left, right, 8);
        else
          corva_rig_mix_planar(mixer, planes, 2, left, right, 8);
      }
      for (int k = 0; k < 8; ++k) {
        ASSERT_TRUE(std::isfinite(left[k])) << k;
        if (!ramping) {
          EXPECT_EQ(left[k], std::isfinite(block[k]) ? block[k] : 0.0f) << k;
        }
      }
      const CorvaRigMixerMeters m = meters();
      EXPECT_FLOAT_EQ(m.peak[1], 0.7f);
      EXPECT_EQ(m.bad_mask, uint64_t{1} << 1);
      EXPECT_EQ(m.bad_samples - before, 3u);
    }
  }
}

TEST_F(RigMixer, ChannelCountsAboveAndBelowTheTargets) {
  // Four inputs, targets for two: inputs 2 and 3 stay silent.
  corva_rig_mixer_configure(mixer, 4, kTag, nullptr, kRate);
  const CorvaRigTargets two = targets({{0, 1.0f, 0.0f}, {1, 0.0f, 1.0f}}, 2, 1.0f);
  corva_rig_mixer_set_targets(mixer, &two, kTag, 0.0f);
  auto [l, r] = play({0.1f, 0.2f, 0.4f, 0.8f}, 2048);
  EXPECT_FLOAT_EQ(l.back(), 0.1f);
  EXPECT_FLOAT_EQ(r.back(), 0.2f);

  // Targets for four but only two planes delivered: the missing inputs still ramp.
  const CorvaRigTargets four = targets({{0, 1.0f, 1.0f}, {1, 1.0f, 1.0f}, {2, 1.0f, 1.0f}, {3, 0.5f, 0.5f}}, 4, 1.0f);
  corva_rig_mixer_set_targets(mixer, &four, kTag, 0.0f);
  // Only two planes arrive although four inputs are configured. The gains of input 3 must still
  // reach 0.5, so that its level is right as soon as its plane is delivered.
  auto [l2, r2] = play({0.1f, 0.2f}, 2048, 256, 2);
  EXPECT_FLOAT_EQ(l2.back(), 0.3f);
  float gl = 0, gr = 0;
  corva_rig_mixer_current(mixer, 3, &gl, &gr, nullptr);
  EXPECT_EQ(gl, 0.5f);
  EXPECT_EQ(gr, 0.5f);
  // Index 64 is one past the last input and reads as 0. gl still held 0.5 from the call before, so
  // this also shows that the output is written.
  corva_rig_mixer_current(mixer, 64, &gl, &gr, nullptr);
  EXPECT_EQ(gl, 0.0f);

  // Two inputs configured, six planes delivered: the extra planes are not heard.
  corva_rig_mixer_configure(mixer, 2, kTag, nullptr, kRate);
  corva_rig_mixer_set_targets(mixer, &four, kTag, 0.0f);
  auto [l3, r3] = play({0.1f, 0.2f, 0.4f, 0.8f, 1.0f, 1.0f}, 2048);
  EXPECT_FLOAT_EQ(l3.back(), 0.3f);
}

// Three inputs through a scene, planar and interleaved: the sum follows the pan law.
TEST_F(RigMixer, StereoSumFollowsThePanLaw) {
  auto s = scene_of(3);
  s->strips[0].pan = -0.5f;
  s->strips[1].pan = 0.25f;
  s->strips[1].gain = 0.5f;
  s->strips[2].gain = 2.0f;
  s->masterGain = 0.5f;
  CorvaRigTargets t;
  corva_rig_scene_targets(s.get(), 3, &t);
  const float x[3] = {0.3f, 0.2f, -0.4f};
  const float pan[3] = {-0.5f, 0.25f, 0.0f};
  const float gain[3] = {1.0f, 0.5f, 2.0f};
  // The expected sum is worked out in double precision straight from the cosine law, independent
  // of the library's gains. On the left 0.3 * 1.30656 + 0.1 * 0.78569 - 0.8 is about -0.3295, and
  // the master halves it to about -0.1647.
  double want_l = 0, want_r = 0;
  for (int i = 0; i < 3; ++i) {
    const double p = pan[i];
    want_l += x[i] * gain[i] * std::sqrt(2.0) * std::cos((p + 1) * std::numbers::pi / 4);
    want_r += x[i] * gain[i] * std::sqrt(2.0) * std::cos((1 - p) * std::numbers::pi / 4);
  }
  want_l *= 0.5;
  want_r *= 0.5;

  for (bool interleaved : {false, true}) {
    SCOPED_TRACE(interleaved ? "interleaved" : "planar");
    corva_rig_mixer_configure(mixer, 3, kTag, nullptr, kRate);
    corva_rig_mixer_set_targets(mixer, &t, kTag, 0.0f);
    // The output buffers hold one block and are overwritten each time, so the checks see only the
    // last of eight blocks. The 960-frame ramp is over after the fourth.
    constexpr int kFrames = 2048, kBlock = 256;
    std::vector<float> frames(kBlock * 3), left(kBlock), right(kBlock);
    for (int k = 0; k < kBlock; ++k)
      for (int i = 0; i < 3; ++i) frames[k * 3 + i] = x[i];
    std::vector<float> planes[3];
    const float* ptrs[3];
    for (int i = 0; i < 3; ++i) {
      planes[i].assign(kBlock, x[i]);
      ptrs[i] = planes[i].data();
    }
    AsAudio audio;
    for (int at = 0; at < kFrames; at += kBlock) {
      if (interleaved)
        corva_rig_mix_interleaved(mixer, frames.data(), 3, left.data(), right.data(), kBlock);
      else
        corva_rig_mix_planar(mixer, ptrs, 3, left.data(), right.data(), kBlock);
    }
    EXPECT_NEAR(left.back(), want_l, 1e-6);
    EXPECT_NEAR(right.back(), want_r, 1e-6);
  }
}

TEST_F(RigMixer, NonFinitePublishedValuesAndBusResultsBecomeSilence) {
  corva_rig_mixer_configure(mixer, 2, kTag, nullptr, kRate);
  // Each input has one unusable gain, and only that gain is silenced. The left then carries input
  // 1 alone, 0.25, and the right input 0 alone, 0.5.
  CorvaRigTargets t = targets({{0, kNaN, 1.0f}, {1, 1.0f, kInf}}, 2, 1.0f);
  corva_rig_mixer_set_targets(mixer, &t, kTag, 0.0f);
  auto [l, r] = play({0.5f, 0.25f}, 2048);
  EXPECT_FLOAT_EQ(l.back(), 0.25f);
  EXPECT_FLOAT_EQ(r.back(), 0.5f);

  // A sum too large for a float is silenced and counted, not passed on.
  t = targets({{0, 3.0f, 3.0f}, {1, 3.0f, 3.0f}}, 2, 3.0f);
  corva_rig_mixer_set_targets(mixer, &t, kTag, 0.0f);
  // The inputs are finite, but 3e38 * 3 is beyond the float range of about 3.4e38. After the ramp
  // every bus sample overflows, and each side counts: 256 frames give 2 * 256 = 512 bad samples.
  play({3e38f, 3e38f}, 2048);
  const uint64_t before = meters().bad_samples;
  auto [l2, r2] = play({3e38f, 3e38f}, 256);
  EXPECT_EQ(l2.back(), 0.0f);
  EXPECT_EQ(meters().bad_samples - before, 512u);
}

TEST(RigMixerBare, WithoutAMixerChannelsPassStraightThrough) {
  const float p0[4] = {1, 2, 3, 4}, p1[4] = {5, 6, 7, 8};
  const float* two[2] = {p0, p1};
  // The two planes above as alternating left and right samples. Read as mono, its first four
  // values 1, 5, 2, 6 go to both sides.
  const float inter[8] = {1, 5, 2, 6, 3, 7, 4, 8};
  const struct {
    const char* what;
    bool planar;
    int channels;
    const float* left;
    const float* right;
  } kCases[] = {
      {"planar stereo", true, 2, p0, p1},   {"planar mono", true, 1, p0, p0},
      {"planar none", true, 0, nullptr, nullptr}, {"interleaved stereo", false, 2, p0, p1},
      {"interleaved mono", false, 1, inter, inter}, {"interleaved none", false, 0, nullptr, nullptr},
  };
  AsAudio audio;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    float l[4], r[4];
    // -9 occurs in none of the inputs, so the cases without channels prove that zeros are really
    // written and the buffers are not just left alone.
    std::fill(l, l + 4, -9.0f);
    std::fill(r, r + 4, -9.0f);
    if (c.planar)
      corva_rig_mix_planar(nullptr, c.channels ? two : nullptr, c.channels, l, r, 4);
    else
      corva_rig_mix_interleaved(nullptr, c.channels ? inter : nullptr, c.channels, l, r, 4);
    for (int k = 0; k < 4; ++k) {
      const float wl = c.left ? (c.channels == 1 && !c.planar ? inter[k] : c.left[k]) : 0.0f;
      const float wr = c.right ? (c.channels == 1 && !c.planar ? inter[k] : c.right[k]) : 0.0f;
      EXPECT_EQ(l[k], wl) << k;
      EXPECT_EQ(r[k], wr) << k;
    }
  }
  // No outputs or no frames: nothing is touched.
  float l[2] = {7, 7}, r[2] = {7, 7};
  corva_rig_mix_planar(nullptr, two, 2, l, nullptr, 2);
  corva_rig_mix_interleaved(nullptr, inter, 2, l, r, 0);
  EXPECT_EQ(l[0], 7.0f);
  EXPECT_EQ(r[1], 7.0f);
}

// One thread republishes two alternating target sets as fast as it can while another mixes
// blocks. Every publication is a whole set (each input's gains and the trim carry the set's
// number), and a one-frame ramp makes each block end on exactly what it took, so a torn copy would
// show as gains from two sets at once.
TEST(RigMixerThreaded, BlocksOnlyEverSeeWholeTargetSets) {
  CorvaRigMixer* mixer = corva_rig_mixer_create();
  ASSERT_NE(mixer, nullptr);
  constexpr int kInputs = 16;
  corva_rig_mixer_configure(mixer, kInputs, kTag, nullptr, kRate);
  std::atomic<bool> stop{false};
  std::atomic<int> published{0};

  std::thread publisher([&] {
    corva_thread_set_role(CORVA_THREAD_MAIN);
    CorvaRigTargets t{};
    t.count = kInputs;
    for (int k = 1; !stop.load(std::memory_order_relaxed); ++k) {
      // Set numbers run from 1 to 1000 and skip 0, so a trim of 0 can only mean that nothing has
      // been taken. In set 5, input 3 carries left 8 and right 13. Whole numbers this small are
      // exact in a float, and the gains far above the taper's maximum must pass through unclamped.
      const float set = (float)(k % 1000 + 1);
      for (int i = 0; i < kInputs; ++i) {
        t.left[i] = set + (float)i;
        t.right[i] = set * 2.0f + (float)i;
      }
      t.master = set;
      corva_rig_mixer_set_targets(mixer, &t, kTag, 1e-9f);  // one frame
      published.fetch_add(1, std::memory_order_relaxed);
    }
  });

  // Plain integers are enough: only the audio thread touches them while it runs, and the test
  // reads them after joining it.
  int torn = 0, changes = 0, blocks = 0;
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    std::vector<float> in(32, 0.0f), left(32), right(32);
    // All planes point at the same silent buffer. The output does not matter here, only the gains
    // each block ends on.
    std::vector<const float*> planes(kInputs, in.data());
    float last = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs until both enough blocks and enough changes of set have been seen. The 20-second limit
    // keeps a mixer that takes nothing from hanging the test; the check on changes then fails
    // instead.
    while ((changes < 200 || blocks < 2000) && std::chrono::steady_clock::now() < until) {
      corva_rig_mix_planar(mixer, planes.data(), kInputs, left.data(), right.data(), 32);
      ++blocks;
      float trim = 0;
      // Read on the mixing thread between blocks, so no block can move the gains while they are
      // compared. The trim names the set that every input must belong to.
      corva_rig_mixer_current(mixer, 0, nullptr, nullptr, &trim);
      if (trim == 0) continue;  // nothing taken yet
      for (int i = 0; i < kInputs; ++i) {
        float gl = 0, gr = 0;
        corva_rig_mixer_current(mixer, i, &gl, &gr, nullptr);
        if (gl != trim + (float)i || gr != trim * 2.0f + (float)i) ++torn;
      }
      if (trim != last) ++changes;
      last = trim;
    }
  });
  // The audio thread is joined first, since it needs fresh publications to reach its number of
  // changes; stopping the publisher earlier would leave it waiting for its time limit. The mixer
  // is destroyed once neither thread can use it.
  audio.join();
  stop.store(true);
  publisher.join();
  corva_rig_mixer_destroy(mixer);

  EXPECT_EQ(torn, 0);
  // Without this, a mixer that took no publications would pass with zero torn sets.
  EXPECT_GE(changes, 200) << "the mixer took too few publications to show anything";
  EXPECT_GT(published.load(), 0);
}

}  // namespace
