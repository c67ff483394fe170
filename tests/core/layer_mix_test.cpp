// The layer mix: sets ordered child before parent (loops cut to the output), the player's block
// replaced by its own sound and the layers through their buses (offsets, rates, mono layers, ends,
// bypass, gain and pan, flat buses), the shelf design at its corner gains, and a set published
// while the audio thread renders landing in the retired slot to be freed by the next publish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corva_biquad.h"
#include "corva_thread.h"
#include "hask_layers.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// A mix that publishes nothing at the end of the test, so every set it held is freed.
struct Mix {
  HaskLayerMix m;
  Mix() { hask_layer_mix_init(&m); }
  ~Mix() { hask_layer_mix_publish(&m, nullptr); }
};

int add_node(HaskLayerSet* set, const char* folder, int parent) {
  const int i = set->node_count++;
  snprintf(set->nodes[i].folder, sizeof set->nodes[i].folder, "%s", folder);
  set->nodes[i].parent = parent;
  return i;
}

// A layer of `frames` frames whose sample i of channel c is fn(i, c).
void add_source(HaskLayerSet* set, int node, double start, double rate, int channels, int64_t frames,
                const std::function<float(int64_t, int)>& fn) {
  HaskLayerSource& s = set->sources[set->source_count++];
  s.audio.channels = channels;
  s.audio.rate = rate;
  s.audio.frames = frames;
  s.audio.samples = static_cast<float*>(malloc(sizeof(float) * frames * channels));
  for (int64_t i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++) s.audio.samples[i * channels + c] = fn(i, c);
  s.start = start;
  s.node = node;
}

struct Block {
  std::vector<float> l, r;
  explicit Block(int n, float lv = 0.0f, float rv = 0.0f) : l(n, lv), r(n, rv) {}
};

// The player's position after a block of n frames whose first frame plays at t0 seconds.
double position_after(double t0, int n) { return (t0 + n / kRate) * kRate; }

// ---------------------------------------------------------------------------------------------
// Order
// ---------------------------------------------------------------------------------------------

TEST(LayerSetOrder, ChildrenComeBeforeParentsAndLoopsGoToTheOutput) {
  HaskLayerSet* set = hask_layer_set_new();
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(-1, set->base_node);
  add_node(set, "/root", -1);     // 0: depth 0
  add_node(set, "/child", 0);     // 1: depth 1
  add_node(set, "/grand", 1);     // 2: depth 2
  add_node(set, "/loop-a", 4);    // 3: loops with 4
  add_node(set, "/loop-b", 3);    // 4
  add_node(set, "/self", 5);      // 5: its own parent
  add_node(set, "/far", 42);      // 6: parent out of range = the output
  hask_layer_set_order(set);
  EXPECT_EQ(-1, set->nodes[3].parent);  // the first node met in the loop becomes a top node
  EXPECT_EQ(3, set->nodes[4].parent);   // and the rest of the loop hangs under it
  EXPECT_EQ(-1, set->nodes[5].parent);
  EXPECT_EQ(42, set->nodes[6].parent);  // left alone: out of range already means the output
  const std::vector<int> order(set->order, set->order + set->node_count);
  EXPECT_EQ((std::vector<int>{2, 1, 4, 0, 3, 5, 6}), order);
  hask_layer_set_free(set);
}

TEST(LayerSetOrder, AChainOfNineIsKeptWhole) {
  HaskLayerSet* set = hask_layer_set_new();
  for (int i = 0; i < kLayerNodes; i++) add_node(set, "/n", i - 1);
  hask_layer_set_order(set);
  for (int i = 0; i < kLayerNodes; i++) EXPECT_EQ(kLayerNodes - 1 - i, set->order[i]);
  EXPECT_EQ(7, set->nodes[8].parent);
  hask_layer_set_free(set);
}

// ---------------------------------------------------------------------------------------------
// Render
// ---------------------------------------------------------------------------------------------

struct RenderCase {
  const char* name;
  // Builds the set (null: publish nothing) and may change the call's values.
  std::function<HaskLayerSet*(float* gain)> build;
  float in_l, in_r;  // the player's block as it rendered it (already times the gain)
  double t0;         // seconds on the player's time line of the block's first frame
  int frames;
  // Expected left and right of frame k.
  std::function<float(int k)> want_l, want_r;
  float tolerance;
};

HaskLayerSet* base_with(const std::function<void(HaskLayerSet*)>& more) {
  HaskLayerSet* set = hask_layer_set_new();
  set->base_node = add_node(set, "/session/base", -1);
  if (more) more(set);
  hask_layer_set_order(set);
  return set;
}

float ramp(int64_t i, int) { return static_cast<float>(i + 1); }

const RenderCase kRenderCases[] = {
    {"NoSetLeavesTheBlock", [](float*) { return nullptr; }, 0.3f, -0.2f, 1.0, kBlock,
     [](int) { return 0.3f; }, [](int) { return -0.2f; }, 0.0f},
    {"SetWithoutNodesLeavesTheBlock", [](float*) { return hask_layer_set_new(); }, 0.3f, -0.2f, 1.0, kBlock,
     [](int) { return 0.3f; }, [](int) { return -0.2f; }, 0.0f},
    // The player's sound is taken without its gain, run through a flat bus and given the gain back.
    {"FlatBaseGivesThePlayerBack", [](float* g) { *g = 0.5f; return base_with(nullptr); }, 0.3f, -0.2f, 1.0,
     kBlock, [](int) { return 0.3f; }, [](int) { return -0.2f; }, 1e-6f},
    // Bypassed base: its own take is gone, its child layer still plays through it unprocessed.
    {"BypassedBaseKeepsItsChildren",
     [](float* g) {
       *g = 0.5f;
       return base_with([](HaskLayerSet* s) {
         s->nodes[0].bus.bypass = 1;
         s->nodes[0].bus.gain_db = 12.0f;  // would be heard if the bypassed bus were processed
         const int child = add_node(s, "/session/child", 0);
         add_source(s, child, 0.0, kRate, 1, 48000 * 3, [](int64_t, int) { return 0.1f; });
       });
     },
     0.3f, 0.3f, 1.0, kBlock, [](int) { return 0.05f; }, [](int) { return 0.05f; }, 1e-6f},
    // A node looping with the base is a top node: mixed straight to the output, with its gain.
    {"LoopedParentIsMixedToTheOutput",
     [](float* g) {
       *g = 1.0f;
       return base_with([](HaskLayerSet* s) {
         const int a = add_node(s, "/session/a", 2);
         add_node(s, "/session/b", a);
         s->nodes[a].bus.gain_db = 20.0f * std::log10(2.0f);
         add_source(s, a, 0.0, kRate, 2, 48000 * 3, [](int64_t, int c) { return c == 0 ? 0.1f : -0.1f; });
       });
     },
     0.25f, 0.25f, 1.0, kBlock, [](int) { return 0.25f + 0.2f; }, [](int) { return 0.25f - 0.2f; }, 1e-5f},
    // A layer starting 2 s in, half a frame after frame 99 of the block: silence before it, then
    // its frames interpolated half-way.
    {"LayerStartingTwoSecondsIn",
     [](float* g) {
       *g = 1.0f;
       return base_with([](HaskLayerSet* s) { add_source(s, 0, 2.0, kRate, 1, 48000, ramp); });
     },
     0.0f, 0.0f, 2.0 - 99.5 / kRate, kBlock, [](int k) { return k < 100 ? 0.0f : float(k) - 98.5f; },
     [](int k) { return k < 100 ? 0.0f : float(k) - 98.5f; }, 1e-3f},
    // Its end: a 150-frame layer is read while the frame before its last can be interpolated.
    {"LayerEndsAtItsLastFrameMinusOne",
     [](float* g) {
       *g = 1.0f;
       return base_with([](HaskLayerSet* s) { add_source(s, 0, 2.0, kRate, 1, 150, ramp); });
     },
     0.0f, 0.0f, 2.0 - 99.5 / kRate, kBlock,
     [](int k) { return k < 100 || k >= 249 ? 0.0f : float(k) - 98.5f; },
     [](int k) { return k < 100 || k >= 249 ? 0.0f : float(k) - 98.5f; }, 1e-3f},
    // A 24 kHz mono layer in a 48 kHz stream: both channels, half-frame steps interpolated.
    {"HalfRateMonoLayerInterpolated",
     [](float* g) {
       *g = 1.0f;
       return base_with([](HaskLayerSet* s) {
         add_source(s, 0, 0.0, 24000.0, 1, 24000, [](int64_t i, int) { return float(i); });
       });
     },
     0.0f, 0.0f, 0.5, kBlock, [](int k) { return 12000.0f + 0.5f * k; },
     [](int k) { return 12000.0f + 0.5f * k; }, 1e-3f},
    // Longer than one sub-block: the second sub-block goes on where the first stopped.
    {"BlocksLongerThanOneSubBlock",
     [](float* g) {
       *g = 1.0f;
       return base_with([](HaskLayerSet* s) { add_source(s, 0, 0.0, kRate, 2, 48000, ramp); });
     },
     0.0f, 0.0f, 0.5 / kRate, 2 * kLayerSubBlock + 100, [](int k) { return float(k) + 1.5f; },
     [](int k) { return float(k) + 1.5f; }, 1e-3f},
    // Equal-power pan: hard left doubles the power of the left and silences the right.
    {"HardLeftPan",
     [](float* g) {
       *g = 1.0f;
       return base_with([](HaskLayerSet* s) { s->nodes[0].bus.pan = -1.0f; });
     },
     0.5f, 0.5f, 1.0, kBlock, [](int) { return 0.5f * std::sqrt(2.0f); }, [](int) { return 0.0f; }, 1e-5f},
    // A layer on a bypassed node, or on no node, is not heard.
    {"LayersOnBypassedOrMissingNodesAreSilent",
     [](float* g) {
       *g = 1.0f;
       return base_with([](HaskLayerSet* s) {
         const int off = add_node(s, "/session/off", -1);
         s->nodes[off].bus.bypass = 1;
         add_source(s, off, 0.0, kRate, 1, 48000, ramp);
         add_source(s, -1, 0.0, kRate, 1, 48000, ramp);
         add_source(s, 7, 0.0, kRate, 1, 48000, ramp);
       });
     },
     0.25f, 0.25f, 0.0, kBlock, [](int) { return 0.25f; }, [](int) { return 0.25f; }, 1e-6f},
};

class LayerMixRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(LayerMixRender, Block) {
  const RenderCase& c = GetParam();
  Mix mix;
  float gain = 1.0f;
  if (HaskLayerSet* set = c.build(&gain)) hask_layer_mix_publish(&mix.m, set);
  Block b(c.frames, c.in_l, c.in_r);
  hask_layer_mix_render(&mix.m, b.l.data(), b.r.data(), c.frames, kRate, position_after(c.t0, c.frames), kRate,
                        gain);
  for (int k = 0; k < c.frames; k++) {
    ASSERT_NEAR(c.want_l(k), b.l[k], c.tolerance) << "left frame " << k;
    ASSERT_NEAR(c.want_r(k), b.r[k], c.tolerance) << "right frame " << k;
  }
  EXPECT_NE(nullptr, mix.m.current.load());  // the set went back into its slot
  EXPECT_EQ(nullptr, mix.m.retired.load());
}

INSTANTIATE_TEST_SUITE_P(Cases, LayerMixRender, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

TEST(LayerMix, FlatNodeLeavesTheShelvesAloneAndStillRunsTheVoice) {
  Mix mix;
  HaskLayerSet* set = base_with(nullptr);
  hask_layer_mix_publish(&mix.m, set);
  Block b(kBlock, 0.4f, -0.4f);
  hask_layer_mix_render(&mix.m, b.l.data(), b.r.data(), kBlock, kRate, 48000.0, kRate, 1.0f);
  const HaskLayerNode& n = set->nodes[0];
  EXPECT_EQ(kRate, n.rate);  // prepared: the voice was set up for the stream
  EXPECT_EQ(kRate, n.voice.rate);
  EXPECT_EQ(0, n.voice.on.load());  // polish off at heat 0
  EXPECT_EQ(kLayerNoGain, n.low_gain);
  EXPECT_EQ(kLayerNoGain, n.high_gain);
  for (float s : n.low_state) EXPECT_EQ(0.0f, s);
  EXPECT_FLOAT_EQ(0.4f, b.l[kBlock - 1]);

  // A low boost is designed once and remembered; set back to flat its state is cleared.
  set->nodes[0].bus.low_db = 6.0f;
  set->nodes[0].bus.heat = 0.6f;
  hask_layer_mix_render(&mix.m, b.l.data(), b.r.data(), kBlock, kRate, 48256.0, kRate, 1.0f);
  EXPECT_EQ(6.0f, n.low_gain);
  EXPECT_EQ(kLayerNoGain, n.high_gain);
  EXPECT_EQ(1, n.voice.on.load());
  EXPECT_NE(0.0f, n.low_state[0]);
  set->nodes[0].bus.low_db = 0.0f;
  hask_layer_mix_render(&mix.m, b.l.data(), b.r.data(), kBlock, kRate, 48512.0, kRate, 1.0f);
  EXPECT_EQ(0.0f, n.low_gain);
  for (float s : n.low_state) EXPECT_EQ(0.0f, s);

  // A new stream rate prepares the node again.
  hask_layer_mix_render(&mix.m, b.l.data(), b.r.data(), kBlock, 44100.0, 48768.0, kRate, 1.0f);
  EXPECT_EQ(44100.0, n.rate);
  EXPECT_EQ(kLayerNoGain, n.low_gain);
}

TEST(LayerMix, BadCallsLeaveTheBlockAndKeepTheSet) {
  struct Bad {
    int frames;
    double stream_rate, clip_rate;
  };
  const Bad bad[] = {{0, kRate, kRate}, {-5, kRate, kRate}, {kBlock, 0.0, kRate}, {kBlock, kRate, 0.0},
                     {kBlock, kRate, -1.0}, {kBlock, std::nan(""), kRate}};
  Mix mix;
  HaskLayerSet* set = base_with([](HaskLayerSet* s) { s->nodes[0].bus.gain_db = 6.0f; });
  hask_layer_mix_publish(&mix.m, set);
  for (const Bad& c : bad) {
    Block b(kBlock, 0.1f, 0.1f);
    hask_layer_mix_render(&mix.m, b.l.data(), b.r.data(), c.frames, c.stream_rate, 1000.0, c.clip_rate, 1.0f);
    EXPECT_EQ(0.1f, b.l[0]) << c.frames << " " << c.stream_rate << " " << c.clip_rate;
    EXPECT_EQ(set, mix.m.current.load());
  }
}

TEST(LayerMix, PublishingFreesWhatItReplaces) {
  // Under the leak checker: every set below is freed by a publish or the final one.
  Mix mix;
  for (int i = 0; i < 3; i++)
    hask_layer_mix_publish(&mix.m, base_with([](HaskLayerSet* s) { add_source(s, 0, 0.0, kRate, 2, 64, ramp); }));
  hask_layer_mix_publish(&mix.m, nullptr);
  HaskLayerSet* none = mix.m.current.load();
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(0, none->node_count);
  hask_layer_set_free(none);  // the empty set is never freed
  hask_layer_set_free(nullptr);
  EXPECT_EQ(none, mix.m.current.load());
}

// ---------------------------------------------------------------------------------------------
// Shelf design
// ---------------------------------------------------------------------------------------------

// Gain of the biquad at DC (z = 1) and at Nyquist (z = -1).
double dc_gain(const float* c) { return (c[0] + c[1] + c[2]) / (1.0 + c[3] + c[4]); }
double nyquist_gain(const float* c) { return (c[0] - c[1] + c[2]) / (1.0 - c[3] + c[4]); }

TEST(LayerShelf, CornerGainsMatchTheDesign) {
  struct Case {
    bool high;
    double freq, db;
  };
  const Case cases[] = {{false, 200, 6}, {false, 200, -12}, {false, 200, 12}, {true, 3000, 6},
                        {true, 3000, -12}, {true, 3000, 0}};
  for (const Case& c : cases) {
    float coef[5];
    if (c.high)
      corva_biquad_high_shelf<double>(coef, kRate, c.freq, c.db, kCorvaShelfSlope1);
    else
      corva_biquad_low_shelf<double>(coef, kRate, c.freq, c.db, kCorvaShelfSlope1);
    const double boost = std::pow(10.0, c.db / 20.0);
    // A low shelf lifts DC and leaves Nyquist; a high shelf the other way round.
    EXPECT_NEAR(c.high ? 1.0 : boost, dc_gain(coef), 2e-3 * boost) << c.high << " " << c.db;
    EXPECT_NEAR(c.high ? boost : 1.0, nyquist_gain(coef), 2e-3 * boost) << c.high << " " << c.db;
  }
}

TEST(LayerShelf, BiquadRunsEachChannelWithItsOwnState) {
  float coef[5];
  corva_biquad_low_shelf<double>(coef, kRate, 200, 6, kCorvaShelfSlope1);
  float state[4] = {};
  std::vector<float> l(4800, 1.0f), r(4800, 0.0f);
  corva_biquad_run(coef, state, l.data(), r.data(), 4800);
  EXPECT_NEAR(std::pow(10.0, 6 / 20.0), l.back(), 1e-2);  // settled on the DC gain
  for (float s : r) EXPECT_EQ(0.0f, s);
  EXPECT_EQ(0.0f, state[2]);
  EXPECT_EQ(0.0f, state[3]);
}

// ---------------------------------------------------------------------------------------------
// Hand-off with a running audio thread
// ---------------------------------------------------------------------------------------------

// A set heavy enough that a render takes a while: eight layers, nine nodes, polish on.
HaskLayerSet* heavy_set() {
  HaskLayerSet* set = base_with([](HaskLayerSet* s) {
    for (int i = 1; i < kLayerNodes; i++) add_node(s, "/session/n", i - 1);
    for (int i = 0; i < kLayerSources; i++)
      add_source(s, i + 1, 0.0, 44100.0, 2, 44100, [](int64_t k, int) { return std::sin(0.01f * k); });
    for (int i = 0; i < kLayerNodes; i++) {
      s->nodes[i].bus.heat = 0.7f;
      s->nodes[i].bus.low_db = 3.0f;
      s->nodes[i].bus.high_db = -3.0f;
    }
  });
  hask_layer_set_order(set);
  return set;
}

TEST(LayerMixThreaded, APublishDuringARenderLandsInRetiredAndIsFreedByTheNext) {
  Mix mix;
  hask_layer_mix_publish(&mix.m, heavy_set());
  std::atomic<bool> stop{false};
  std::atomic<int64_t> renders{0};
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    std::vector<float> l(4096), r(4096);
    double pos = 0.0;
    while (!stop.load()) {
      std::fill(l.begin(), l.end(), 0.1f);
      std::fill(r.begin(), r.end(), 0.1f);
      pos += 4096;
      hask_layer_mix_render(&mix.m, l.data(), r.data(), 4096, kRate, pos, kRate, 1.0f);
      renders.fetch_add(1);
    }
  });
  // Publish until one lands while a render holds the set; the next publish frees it (a double
  // free or a leak shows under the sanitizers). After each publish, wait for the render that may
  // hold the set to end, however slowly the audio thread is scheduled, before looking.
  bool landed = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!landed && std::chrono::steady_clock::now() < give_up) {
    HaskLayerSet* next = heavy_set();
    const int64_t before = renders.load();
    hask_layer_mix_publish(&mix.m, next);
    while (renders.load() <= before && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    landed = mix.m.retired.load() != nullptr;
  }
  EXPECT_TRUE(landed);
  hask_layer_mix_publish(&mix.m, heavy_set());
  stop.store(true);
  audio.join();
  EXPECT_GT(renders.load(), 0);
}

// A fader moved while the stack plays: the main thread stores a session's bus values into the
// playing set's node while the audio thread mixes with them. Every block comes out finite and the
// thread checker sees no race.
TEST(LayerMixThreaded, BusValuesChangeWhileTheStackPlays) {
  Mix mix;
  HaskLayerSet* set = base_with([](HaskLayerSet* s) {
    const int node = add_node(s, "/session/layer", 0);
    add_source(s, node, 0.0, kRate, 2, 48000, [](int64_t i, int) { return (i % 100) / 100.0f - 0.5f; });
  });
  hask_layer_mix_publish(&mix.m, set);
  std::atomic<bool> stop{false}, finite{true};
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    std::vector<float> l(kBlock), r(kBlock);
    double pos = 0.0;
    while (!stop.load()) {
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      pos = pos + kBlock >= 40000 ? 0.0 : pos + kBlock;
      hask_layer_mix_render(&mix.m, l.data(), r.data(), kBlock, kRate, pos + kBlock, kRate, 1.0f);
      for (int k = 0; k < kBlock; k++)
        if (!std::isfinite(l[k]) || !std::isfinite(r[k])) finite.store(false);
    }
  });
  for (int i = 0; i < 2000; i++) {
    HaskBus bus{};
    bus.gain_db = (float)(i % 37) - 24.0f;
    bus.pan = (float)(i % 21) / 10.0f - 1.0f;
    bus.low_db = (float)(i % 25) - 12.0f;
    bus.high_db = 12.0f - (float)(i % 25);
    bus.heat = (float)(i % 11) / 10.0f;
    bus.tone = (float)(i % 21) / 10.0f - 1.0f;
    bus.bypass = i % 7 == 0;
    hask_bus_store(&set->nodes[1].bus, bus);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop.store(true);
  audio.join();
  EXPECT_TRUE(finite.load());
}

}  // namespace
