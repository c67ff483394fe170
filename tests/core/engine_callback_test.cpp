// Tests of the audio callback's block handling, input mix and hooks, trigger filters, gate
// counters, forced opening, monitor limiter, ride gain and meters, and a fingerprint of
// everything the callback produces, so a reshaped callback is held to the same bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

// ---------------------------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------------------------

struct RunResult {
  std::vector<HaskTakeSeg> segs;
  std::vector<float> tape;  // left, right of every written frame
  std::vector<float> out;
  int64_t frames_total;
  int64_t callbacks;
};

RunResult record(const Signal& s, int block) {
  Engine eng;
  eng.gate(0.1f, -6.0f, 2400, 4800, 24000, 9600);
  eng->monitor.store(1);
  RunResult r;
  eng.feed(s, 0, s.frames(), block, &r.out);
  r.segs = eng.drain();
  for (int64_t f = 0; f < eng->write_position.load(); f++) {
    r.tape.push_back(eng.tape_left(f));
    r.tape.push_back(eng.tape_right(f));
  }
  r.frames_total = eng->frames_total.load();
  r.callbacks = eng->callback_count.load();
  return r;
}

// Device blocks larger than the engine's 4,096-frame buffers are processed in slices: the takes,
// the tape and the output are the same as with small blocks.
TEST(EngineCallback, LargeAndOddBlocksAreProcessedInSlicesNotSkipped) {
  Signal s;
  s.silence(30000).tone(20000, 0.5f).marker(5000, 0.04f).silence(20000).tone(7000, 0.3f).silence(70000);
  const RunResult small = record(s, 256);
  ASSERT_EQ(2u, small.segs.size());
  for (int block : {4097, 8192, 10000, 65537}) {
    SCOPED_TRACE(testing::Message() << "block " << block);
    const RunResult big = record(s, block);
    ASSERT_EQ(small.segs.size(), big.segs.size());
    for (size_t t = 0; t < small.segs.size(); t++) {
      EXPECT_EQ(small.segs[t].start, big.segs[t].start);
      EXPECT_EQ(small.segs[t].end, big.segs[t].end);
    }
    EXPECT_TRUE(small.tape == big.tape);
    EXPECT_TRUE(small.out == big.out);
    EXPECT_EQ(s.frames(), big.frames_total);
    EXPECT_EQ((s.frames() + block - 1) / block, big.callbacks);
  }
}

TEST(EngineCallback, AStoppedEngineGivesSilenceAndRecordsNothing) {
  Engine eng;
  eng.gate(0.1f, 0.0f, 0, 0, 0, 0);
  eng->monitor.store(1);
  eng->running.store(0);
  const Signal s = Signal().tone(1024, 0.5f);
  std::vector<float> out(2 * 1024, 7.0f);
  eng.run(s.lr.data(), out.data(), 1024);
  for (float v : out) ASSERT_EQ(0.0f, v);
  EXPECT_EQ(0, eng->clock);
  EXPECT_EQ(0, eng->takes.load());
  EXPECT_EQ(1024, eng->frames_total.load());  // the device is alive, the engine just not running
}

// ---------------------------------------------------------------------------------------------
// Input mix and hooks
// ---------------------------------------------------------------------------------------------

// Removes every module-level hook when a test ends, whatever it installed.
struct HookGuard {
  ~HookGuard() {
    hask_engine_set_lib_player(nullptr, nullptr);
    hask_engine_set_in_add(nullptr, nullptr);
    hask_engine_set_in_ch_fx(nullptr, nullptr);
    hask_engine_set_in_fx(nullptr, nullptr);
  }
};

TEST(EngineInputMix, ANullRigTakesTheFirstTwoChannelsOrTheOnlyOne) {
  struct Case {
    int channels;
    float want_left, want_right;
  };
  for (const Case& k : {Case{1, 0.1f, 0.1f}, Case{2, 0.1f, 0.2f}, Case{4, 0.1f, 0.2f}}) {
    SCOPED_TRACE(testing::Message() << k.channels << " channels");
    Engine eng;
    eng->input_channels = k.channels;
    eng->monitor.store(1);
    std::vector<float> in(64 * (size_t)k.channels);
    for (int f = 0; f < 64; f++)
      for (int c = 0; c < k.channels; c++) in[(size_t)f * k.channels + c] = 0.1f * (float)(c + 1);
    std::vector<float> out(128);
    eng.run(in.data(), out.data(), 64);
    EXPECT_EQ(k.want_left, out[126]);
    EXPECT_EQ(k.want_right, out[127]);
    eng.run(nullptr, out.data(), 64);  // no input buffer: silence
    EXPECT_EQ(0.0f, out[126]);
  }
}

struct HookLog {
  std::vector<std::string> calls;
  std::vector<float> planes_seen;  // plane c, frame 0, per channel
  const float* tap_buffer = nullptr;
  float tap_first = 0;
  int frames = 0;
  double rate = 0;
  unsigned int_rate = 0;
};

int source_none(void* user, float*, float*, int frames, int rate) {
  auto* log = static_cast<HookLog*>(user);
  log->calls.push_back("source");
  log->frames = frames;
  log->int_rate = (unsigned)rate;
  return 0;
}
int ch_fx(void* user, float** planes, int channels, int frames, double rate) {
  auto* log = static_cast<HookLog*>(user);
  log->calls.push_back(planes ? "ch_fx" : "ch_fx?");
  log->rate = rate;
  if (planes) {
    for (int c = 0; c < channels; c++) log->planes_seen.push_back(planes[c][0]);
    for (int k = 0; k < frames; k++) planes[1][k] *= 2.0f;  // processed in place
  }
  return 1;
}
void in_add(void* user, float* left, float*, int frames, double) {
  static_cast<HookLog*>(user)->calls.push_back("add");
  for (int k = 0; k < frames; k++) left[k] += 0.25f;
}
void in_fx_mute(void* user, float* left, float* right, int frames, double) {
  static_cast<HookLog*>(user)->calls.push_back("fx");
  for (int k = 0; k < frames; k++) left[k] = right[k] = 0.0f;
}
void player(void* user, float* left, float* right, int frames, double) {
  static_cast<HookLog*>(user)->calls.push_back("player");
  for (int k = 0; k < frames; k++) {
    left[k] += 0.125f;
    right[k] += 0.0625f;
  }
}
void tap(void* user, const float* stereo, int frames, unsigned rate) {
  auto* log = static_cast<HookLog*>(user);
  log->calls.push_back("tap");
  log->tap_buffer = stereo;
  log->tap_first = stereo[0];
  log->frames = frames;
  log->int_rate = rate;
}

TEST(EngineHooks, RunInOrderOnTheBlockAndShapeWhatIsRecordedAndHeard) {
  HookGuard guard;
  Engine eng;
  HookLog log;
  eng->input_channels = 4;
  eng->monitor.store(1);
  hask_engine_set_capture_source(eng.get(), source_none, &log);
  hask_engine_set_in_ch_fx(ch_fx, &log);
  hask_engine_set_in_add(in_add, &log);
  hask_engine_set_lib_player(player, &log);
  hask_engine_set_tap(eng.get(), tap, &log);

  std::vector<float> in(4 * 100);
  for (int f = 0; f < 100; f++)
    for (int c = 0; c < 4; c++) in[4 * f + c] = 0.01f * (float)(c + 1);
  std::vector<float> out(200);
  eng.run(in.data(), out.data(), 100);

  const std::vector<std::string> order = {"source", "ch_fx?", "ch_fx", "add", "player", "tap"};
  EXPECT_EQ(order, log.calls);
  EXPECT_EQ((std::vector<float>{0.01f, 0.02f, 0.03f, 0.04f}), log.planes_seen);
  EXPECT_EQ(100, log.frames);
  EXPECT_EQ(48000.0, log.rate);
  EXPECT_EQ(48000u, log.int_rate);
  // Left: channel 0 plus the network add; right: channel 1 doubled by its effects; plus the player.
  EXPECT_FLOAT_EQ(0.01f + 0.25f + 0.125f, out[198]);
  EXPECT_FLOAT_EQ(0.04f + 0.0625f, out[199]);
  EXPECT_EQ(out.data(), log.tap_buffer);  // the tap hears the output

  // The sum effects run after the pre-chain peak is taken: the scope still shows the input
  // while the monitor and the tape get the processed (here muted) signal.
  log.calls.clear();
  hask_engine_set_in_fx(in_fx_mute, &log);
  hask_engine_set_lib_player(nullptr, nullptr);
  for (int b = 0; b < 20; b++) eng.run(in.data(), out.data(), 100);
  EXPECT_EQ(0.0f, out[198]);
  HaskScopeCol col;
  hask_engine_scope(eng.get(), &col, 1);
  EXPECT_FLOAT_EQ(0.26f, col.pre_peak);
  EXPECT_EQ(0.0f, col.post_peak);

  // Without an output buffer the player is not asked and the tap hears the mixed input.
  log.calls.clear();
  hask_engine_set_in_fx(nullptr, nullptr);
  hask_engine_set_lib_player(player, &log);
  eng->output_meter.store(0);
  eng.run(in.data(), nullptr, 100);
  EXPECT_EQ((std::vector<std::string>{"source", "ch_fx?", "ch_fx", "add", "tap"}), log.calls);
  EXPECT_FLOAT_EQ(0.26f, log.tap_first);
  EXPECT_FLOAT_EQ(0.26f, eng->output_meter.load());
}

int source_fills(void* user, float* left, float* right, int frames, int) {
  for (int k = 0; k < frames; k++) {
    left[k] = *static_cast<float*>(user);
    right[k] = -left[k];
  }
  return 1;
}

TEST(EngineHooks, ACaptureSourceThatFillsTheBlockReplacesTheDeviceInput) {
  HookGuard guard;
  Engine eng;
  HookLog log;
  float level = 0.3f;
  hask_engine_set_in_ch_fx(ch_fx, &log);
  hask_engine_set_capture_source(eng.get(), source_fills, &level);
  eng->monitor.store(1);
  std::vector<float> out(2 * 64);
  eng.run(nullptr, out.data(), 64);
  EXPECT_EQ(0.3f, out[126]);
  EXPECT_EQ(-0.3f, out[127]);
  EXPECT_TRUE(log.calls.empty());  // the input mix was skipped entirely

  hask_engine_set_capture_source(eng.get(), nullptr, nullptr);
  eng.run(nullptr, out.data(), 64);
  EXPECT_EQ(0.0f, out[126]);
}

// ---------------------------------------------------------------------------------------------
// Trigger filters and gate counters
// ---------------------------------------------------------------------------------------------

TEST(EngineTrigger, FiltersDecideWhichTonesOpenTheGate) {
  struct Case {
    const char* name;
    float low_cut, high_cut, focus;
    double hz;
    bool opens;
  };
  const Case cases[] = {
      {"no filter, 50 Hz", 0, 0, 0, 50, true},
      {"low cut 1 kHz, 50 Hz", 1000, 0, 0, 50, false},
      {"low cut 1 kHz, 5 kHz", 1000, 0, 0, 5000, true},
      {"high cut 500 Hz, 10 kHz", 0, 500, 0, 10000, false},
      {"high cut 500 Hz, 100 Hz", 0, 500, 0, 100, true},
      {"focus 1 kHz, 1 kHz", 0, 0, 1000, 1000, true},
      {"focus 1 kHz, 100 Hz", 0, 0, 1000, 100, false},
      {"focus 1 kHz, 10 kHz", 0, 0, 1000, 10000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Engine eng;
    eng.gate(0.25f, 0.0f, 0, 0, 0, 0);
    eng->low_cut.store(k.low_cut);
    eng->high_cut.store(k.high_cut);
    eng->focus.store(k.focus);
    eng.feed(Signal().silence(4800).sine(24000, 0.5f, k.hz).silence(12000));
    EXPECT_EQ(k.opens ? 1 : 0, eng->takes.load());
  }
}

// A dip under the threshold shorter than 120 ms keeps the frames counted toward the hold; a
// longer one starts the count again.
TEST(EngineGate, HoldCountsThroughDipsShorterThan120ms) {
  struct Case {
    int64_t dip;
    int takes;
  };
  for (const Case& k : {Case{2000, 1}, Case{12000, 0}}) {
    SCOPED_TRACE(testing::Message() << "dip " << k.dip);
    Engine eng;
    eng.gate(0.1f, 0.0f, 9600, 0, 0, 4800);
    eng.feed(Signal().silence(4800).tone(5000, 0.11f).silence(k.dip).tone(5000, 0.11f).silence(24000));
    EXPECT_EQ(k.takes, eng->takes.load());
  }
}

TEST(EngineGate, TheCloseLevelUnderTheThresholdCarriesAQuieterTail) {
  struct Case {
    float gate_out_db;
    bool tail_recorded;
  };
  for (const Case& k : {Case{0.0f, false}, Case{-12.0f, true}}) {
    SCOPED_TRACE(testing::Message() << "gate out " << k.gate_out_db << " dB");
    Engine eng;
    eng.gate(0.1f, k.gate_out_db, 0, 0, 0, 4800);
    eng.feed(Signal().silence(4800).tone(4800, 0.5f).tone(48000, 0.05f).silence(48000));
    const std::vector<HaskTakeSeg> segs = eng.drain();
    ASSERT_EQ(1u, segs.size());
    EXPECT_EQ(k.tail_recorded, segs[0].end - segs[0].start > 4800 + 48000) << segs[0].end - segs[0].start;
  }
}

// Force open records whatever comes, with the pre-roll unless it is the variant without.
TEST(EngineGate, ForceOpenRecordsQuietInputWithOrWithoutThePreRoll) {
  struct Case {
    bool no_pre;
    int64_t offset;
  };
  const int P = 4800;
  for (const Case& k : {Case{false, P}, Case{true, 0}}) {
    SCOPED_TRACE(k.no_pre ? "without pre-roll" : "with pre-roll");
    Engine eng;
    eng.gate(0.5f, 0.0f, 0, P, 0, 0);
    Signal s;
    s.marker(96000, 0.01f);
    const int64_t at = 48128;  // a block boundary
    eng.feed(s, 0, at);
    (k.no_pre ? eng->force_open_no_pre : eng->force_open).store(1);
    eng.feed(s, at, 72192);
    (k.no_pre ? eng->force_open_no_pre : eng->force_open).store(0);
    eng.feed(s, 72192, s.frames());
    const std::vector<HaskTakeSeg> segs = eng.drain();
    ASSERT_EQ(1u, segs.size());
    // The take's frames are the input from (opening - offset) on, faded in from the opening.
    for (int64_t m : {int64_t(0), int64_t(1), int64_t(5000), int64_t(20000)}) {
      const float want = s.left(at - k.offset + m);
      const float got = eng.tape_left(segs[0].start + m);
      EXPECT_GT(got, 0.0f) << m;
      EXPECT_LE(got, want) << m;
      if (m >= 5000) {
        EXPECT_NEAR(want, got, want * 1e-3f) << m;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Monitor: limiter, ride gain, meters
// ---------------------------------------------------------------------------------------------

TEST(EngineMonitor, TheLimiterNeverPassesItsCeiling) {
  for (float amp : {0.5f, 0.9f, 2.0f, 100.0f, 1000.0f}) {
    for (int ride : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "amplitude " << amp << (ride ? ", auto level" : ""));
      Engine eng;
      eng->monitor.store(1);
      eng->auto_level.store(ride);
      Signal s;
      s.silence(4800).tone(48000, amp).sine(24000, amp, 440).silence(4800);
      std::vector<float> out;
      eng.feed(s, 0, s.frames(), kBlock, &out);
      float peak = 0;
      for (float v : out) peak = std::max(peak, std::fabs(v));
      EXPECT_LE(peak, kHaskEngineLimiterCeiling);
      if (!ride && amp < kHaskEngineLimiterCeiling) {
        EXPECT_EQ(amp, peak);  // untouched below it
      }
      if (!ride && amp >= 2.0f) {
        EXPECT_GT(peak, 0.88f);  // limited, not silenced
      }
    }
  }
}

TEST(EngineMonitor, TheRideGainRisesForQuietInputAndFallsForLoudWithinItsBounds) {
  Engine eng;
  eng->monitor.store(1);
  eng->auto_level.store(1);
  eng.feed(Signal().silence(480000));
  EXPECT_NEAR(0.708f / 0.125f, eng->ride_gain, 1e-3f);  // the quiet limit, under the 8x cap
  eng.feed(Signal().tone(48000, 1.0f));
  EXPECT_NEAR(0.708f, eng->ride_gain, 1e-3f);
}

TEST(EngineMeters, FallByAtMostAFactorOf085PerBlock) {
  Engine eng;
  eng->monitor.store(1);
  eng.feed(Signal().tone(kBlock, 0.8f));
  float want = 0.8f;
  EXPECT_EQ(want, eng->input_meter.load());
  EXPECT_EQ(want, eng->output_meter.load());
  for (int b = 0; b < 6; b++) {
    eng.silence(kBlock);
    want *= 0.85f;
    EXPECT_FLOAT_EQ(want, eng->input_meter.load()) << b;
    EXPECT_FLOAT_EQ(want, eng->output_meter.load()) << b;
  }
  eng.feed(Signal().tone(kBlock, 0.4f));  // a new peak shows at once
  EXPECT_EQ(0.4f, eng->input_meter.load());
}

// ---------------------------------------------------------------------------------------------
// Fingerprint of the callback's output
// ---------------------------------------------------------------------------------------------
// The callback's arithmetic is its behaviour: the trigger filters, the fades, the ride gain and
// the limiter must give the same floats, bit for bit, whatever shape the code takes. Each
// scenario drives one path with every trigger filter on and hashes what a reader can see after
// every block (output, meters, envelope, gate flags, positions), the scope and mono rings, the
// sealed takes and the whole tape. The values were recorded from the callback as it stood before
// it was split into stages; a change here means a change in what is heard or recorded.

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; k++) h = (h ^ b[k]) * 1099511628211ull;
  }
  template <typename T>
  void add(T v) {
    bytes(&v, sizeof v);
  }
};

// Noise from a fixed seed, so the filters see every frequency.
Signal& noise(Signal& s, int64_t n, float amp, uint32_t* seed) {
  for (int64_t k = 0; k < n; k++) {
    *seed = *seed * 1664525u + 1013904223u;
    const float l = amp * ((float)(*seed >> 8) / 8388608.0f - 1.0f);
    *seed = *seed * 1664525u + 1013904223u;
    const float r = amp * ((float)(*seed >> 8) / 8388608.0f - 1.0f);
    s.lr.push_back(l);
    s.lr.push_back(r);
  }
  return s;
}

struct Step {
  int64_t frames;
  void (*before)(HaskEngine*);  // control changes ahead of these frames, or null
};

// Feeds the steps' frames in blocks of `block` (hashing after each block), then the tape.
uint64_t fingerprint(Engine& eng, const Signal& s, const std::vector<Step>& steps, int block) {
  Fnv f;
  std::vector<float> out(2 * (size_t)block);
  std::vector<HaskScopeCol> cols(kHaskEngineScopeColumns);
  std::vector<float> mono(4096);
  int64_t at = 0;
  int blocks = 0;
  for (const Step& step : steps) {
    if (step.before) step.before(eng.get());
    const int64_t end = std::min(s.frames(), at + step.frames);
    for (; at < end; at += block) {
      const unsigned long n = (unsigned long)std::min<int64_t>(block, end - at);
      eng.run(&s.lr[2 * at], out.data(), n);
      f.bytes(out.data(), sizeof(float) * 2 * n);
      f.add(eng->input_meter.load());
      f.add(eng->output_meter.load());
      f.add(eng->trigger_envelope.load());
      f.add(eng->gate_open_published.load());
      f.add(eng->would_open_published.load());
      f.add(eng->write_position.load());
      f.add(eng->play_position.load());
      f.add(eng->play.load());
      f.add(eng->takes.load());
      f.add(eng->sealed.load());
      f.add(eng->recording.load());
      f.add(eng->take_pending.load());
      f.add(eng->scope_count.load());
      if (++blocks % 8 == 0) {
        int32_t first = 0;
        const int got = hask_engine_scope_at(eng.get(), cols.data(), kHaskEngineScopeColumns, &first);
        f.add(first);
        for (int c = 0; c < got; c++) {
          f.add(cols[c].post_peak);
          f.add(cols[c].pre_peak);
          f.add(cols[c].trigger);
          f.add(cols[c].open);
          f.add(cols[c].would_open);
        }
        f.bytes(mono.data(), sizeof(float) * (size_t)hask_engine_recent_mono(eng.get(), mono.data(), 4096));
      }
      if (blocks % 64 == 0) hask_tape_grow_ahead(&eng->tape, eng->write_position.load(), 3);
    }
  }
  for (const HaskTakeSeg& seg : eng.drain()) {
    f.add(seg.start);
    f.add(seg.end);
    f.add(seg.elapsed);
  }
  for (int64_t k = 0; k < eng->write_position.load(); k++) {
    f.add(eng.tape_left(k));
    f.add(eng.tape_right(k));
  }
  return f.h;
}

// Every trigger filter on, a look-back longer than the pre-roll, a hold, a close level under the
// threshold, gain, monitor with the ride gain and a limiter driven hard.
void filtered_gate(Engine& eng) {
  eng.gate(0.05f, -12.0f, 480, 4800, 12000, 9600);
  eng->low_cut.store(120.0f);
  eng->high_cut.store(6000.0f);
  eng->focus.store(900.0f);
  eng->focus_q.store(1.5f);
  eng->low_cut_order.store(4);
  eng->high_cut_order.store(7);
  eng->gain.store(1.7f);
  eng->monitor.store(1);
  eng->auto_level.store(1);
}

Signal mixed_signal() {
  uint32_t seed = 12345;
  Signal s;
  s.marker(7000, 0.01f).sine(9000, 0.4f, 900.0);
  noise(s, 5000, 0.03f, &seed);
  s.tone(3000, 0.6f).silence(700).tone(2500, 0.6f).marker(30000, 0.02f);
  noise(s, 20000, 0.9f, &seed);
  s.silence(4000).sine(15000, 0.3f, 1100.0).silence(40000).sine(8000, 2.5f, 880.0);
  noise(s, 30000, 0.2f, &seed);
  return s;
}

struct FingerprintCase {
  const char* name;
  int block;
  void (*setup)(Engine&);
  std::vector<Step> steps;
  uint64_t want;
};

std::vector<FingerprintCase> fingerprint_cases() {
  return {
      {"filtered gate, 256-frame blocks", 256, filtered_gate, {{1 << 30, nullptr}}, 0xc30634922dd96fabull},
      {"filtered gate, odd blocks", 333, filtered_gate, {{1 << 30, nullptr}}, 0xc7e2b498d8cf68bbull},
      {"twelve-stage filters, no pre-roll, look-back only",
       256,
       [](Engine& eng) {
         eng.gate(0.08f, -6.0f, 0, 0, 6000, 2400);
         eng->low_cut.store(80.0f);
         eng->high_cut.store(8000.0f);
         eng->focus.store(1000.0f);
         eng->monitor.store(1);
       },
       {{1 << 30, nullptr}},
       0xcc08a7ac35648db0ull},
      {"forced open, disarm while open, play back, clear and cull",
       256,
       filtered_gate,
       {{20000, [](HaskEngine* e) { e->force_open.store(1); }},
        {15000, [](HaskEngine* e) { e->armed.store(0); }},
        {10000,
         [](HaskEngine* e) {
           e->force_open.store(0);
           e->armed.store(1);
           hask_engine_seek(e, 0.25);
           e->play.store(1);
         }},
        {25000, [](HaskEngine* e) { e->force_open_no_pre.store(1); }},
        {20000,
         [](HaskEngine* e) {
           e->force_open_no_pre.store(0);
           hask_engine_cull_last(e);
         }},
        {30000, [](HaskEngine* e) { hask_engine_clear(e); }},
        {1 << 30, [](HaskEngine* e) { e->monitor.store(0); }}},
       0x17385811a0747afdull},
  };
}

// Runs every case and holds its fingerprint to the recorded one.
void expect_recorded_fingerprints() {
  const Signal s = mixed_signal();
  for (const FingerprintCase& k : fingerprint_cases()) {
    SCOPED_TRACE(k.name);
    Engine eng;
    k.setup(eng);
    const uint64_t got = fingerprint(eng, s, k.steps, k.block);
    EXPECT_EQ(k.want, got) << std::hex << "0x" << got;
    EXPECT_GT(eng->takes.load() + eng->sealed.load(), 0);  // the scenario reached the tape
  }
}

TEST(EngineFingerprint, EveryPathGivesTheSameBitsAsRecorded) { expect_recorded_fingerprints(); }

// The trigger's cut banks on the four-lane build (a processor without AVX2) give the same bits.
TEST(EngineFingerprint, TheFourLaneCascadeGivesTheSameBitsAsRecorded) {
  NarrowCascade four_lanes;
  expect_recorded_fingerprints();
}

}  // namespace
