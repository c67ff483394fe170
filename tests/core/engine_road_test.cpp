// Capture road tests: generated signals (silence, tone bursts, gaps) at 48 kHz go through the
// audio callback in 256-frame blocks with the gate armed, and the takes that come out are checked
// on the tape: where they start, how long they are, what they hold, and how the requests of the
// main thread (disarm, cull, clear, seek) and the ring capacities shape them.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

constexpr float kLoud = 0.5f;
constexpr float kThreshold = 0.1f;
constexpr int kPad = 240;           // 5 ms at 48 kHz
constexpr int kRamp = 480;          // 10 ms at 48 kHz
constexpr int64_t kTolerance = 3;   // frames, for lengths that depend on the fade's float steps

struct Burst {
  int64_t start;
  int64_t length;
};

// Silence, then bursts of the given lengths each followed by the given gap.
Signal bursts(int64_t lead, const std::vector<int64_t>& lengths, int64_t gap, std::vector<Burst>* out) {
  Signal s;
  s.silence(lead);
  for (int64_t length : lengths) {
    out->push_back({s.frames(), length});
    s.tone(length, kLoud);
    s.silence(gap);
  }
  return s;
}

// Length of a take whose gate opened on the burst's first frame: the burst, the envelope's fall
// to the close level, the pre-roll in use and post-roll (the close waits for both), and the fade.
int64_t expected_length(int64_t burst, int64_t pre_use, int64_t post) {
  return burst + frames_to_fall(kLoud, kThreshold) + pre_use + post + fade_out_frames() - 2;
}

// ---------------------------------------------------------------------------------------------
// Takes from tone bursts
// ---------------------------------------------------------------------------------------------

TEST(EngineRoad, ToneBurstsGiveOneContiguousTakeEachWithItsPreRoll) {
  Engine eng;
  const int P = 9600, S = 14400;  // 0.2 s pre-roll, 0.3 s post-roll
  eng.gate(kThreshold, 0.0f, 0, P, 0, S);
  std::vector<Burst> b;
  const Signal s = bursts(48000, {4800, 24000, 9600}, 96000, &b);
  eng.feed(s);

  const std::vector<HaskTakeSeg> segs = eng.drain();
  ASSERT_EQ(3u, segs.size());
  EXPECT_EQ(3, eng->takes.load());
  EXPECT_EQ(3, eng->sealed.load());
  EXPECT_EQ(segs.back().end, eng->write_position.load());
  for (size_t t = 0; t < segs.size(); t++) {
    SCOPED_TRACE(testing::Message() << "take " << t);
    const HaskTakeSeg& seg = segs[t];
    EXPECT_EQ(t == 0 ? 0 : segs[t - 1].end, seg.start);  // contiguous on the tape
    EXPECT_NEAR(expected_length(b[t].length, P, S), seg.end - seg.start, kTolerance);
    // Exactly the pre-roll of silence, then the burst (faded in from the gate's opening, which
    // lies a whole pre-roll back, so it is at full level by now).
    EXPECT_EQ(seg.start + P, eng.first_sound(seg.start, seg.end));
    for (int64_t m : {int64_t(0), int64_t(1), int64_t(2000), b[t].length - 1}) {
      const float want = s.left(b[t].start + m);
      EXPECT_NEAR(want, eng.tape_left(seg.start + P + m), 1e-5f) << "burst frame " << m;
      EXPECT_NEAR(-want, eng.tape_right(seg.start + P + m), 1e-5f);
    }
    // After the burst only its (silent) tail: nothing else is on the take.
    EXPECT_EQ(seg.end, eng.first_sound(seg.start + P + b[t].length, seg.end));
    // Sealed as soon as no opening could reach back past its end: one pre-roll later.
    EXPECT_EQ(P + 1, seg.elapsed);
  }
}

TEST(EngineRoad, LookBackReachesBackFiveMillisecondsBeforeTheOnset) {
  Engine eng;
  const int Q = 24000, hold = 4800, S = 4800;  // 0.5 s look-back, 0.1 s hold, no pre-roll
  eng.gate(kThreshold, 0.0f, hold, 0, Q, S);
  std::vector<Burst> b;
  const Signal s = bursts(48000, {24000}, 96000, &b);
  eng.feed(s);

  const std::vector<HaskTakeSeg> segs = eng.drain();
  ASSERT_EQ(1u, segs.size());
  const HaskTakeSeg seg = segs[0];
  // The gate opened a hold after the onset; the take still starts 5 ms before the onset.
  EXPECT_EQ(seg.start + kPad, eng.first_sound(seg.start, seg.end));
  // The copied pre-roll rises linearly over its first 10 ms, then is the input itself.
  for (int64_t m : {0, 1, 100, kRamp - kPad - 1}) {
    const float g = (float)(kPad + m) / (float)kRamp;
    EXPECT_FLOAT_EQ(s.left(b[0].start + m) * g, eng.tape_left(seg.start + kPad + m)) << "frame " << m;
  }
  for (int64_t m : {int64_t(kRamp - kPad), int64_t(hold - 1), int64_t(hold), int64_t(hold + 1), b[0].length - 1})
    EXPECT_EQ(s.left(b[0].start + m), eng.tape_left(seg.start + kPad + m)) << "frame " << m;
  EXPECT_NEAR(expected_length(b[0].length, 0, S) + kPad, seg.end - seg.start, kTolerance);
  EXPECT_EQ(Q + kPad + 1, seg.elapsed);
}

// A second burst whose opening reaches back into the pending first take continues it: one take,
// the gap filled from the history, no fade-in. A gap past the look-back gives two takes.
TEST(EngineRoad, AnOpeningThatReachesBackIntoThePendingTakeContinuesIt) {
  struct Case {
    int64_t gap;
    size_t takes;
  };
  for (const Case& k : {Case{24000, 1}, Case{96000, 2}}) {
    SCOPED_TRACE(testing::Message() << "gap " << k.gap);
    Engine eng;
    const int Q = 48000, S = 2400;
    eng.gate(kThreshold, 0.0f, 0, 0, Q, S);
    Signal s;
    s.silence(48000);
    const int64_t a = s.frames();
    s.tone(4800, kLoud).silence(k.gap);
    const int64_t b = s.frames();
    s.tone(4800, kLoud * 0.8f).silence(96000);
    eng.feed(s);

    const std::vector<HaskTakeSeg> segs = eng.drain();
    ASSERT_EQ(k.takes, segs.size());
    EXPECT_EQ((int)k.takes, eng->takes.load());
    const HaskTakeSeg& first = segs[0];
    EXPECT_EQ(first.start + kPad, eng.first_sound(first.start, first.end));
    if (k.takes == 1) {
      // Input frame x sits at tape frame start + (x - (a - pad)) all through the take.
      for (int64_t m : {0, 1, 2400, 4799})
        EXPECT_EQ(s.left(b + m), eng.tape_left(first.start + (b + m) - (a - kPad))) << "frame " << m;
      EXPECT_EQ(0.0f, eng.tape_left(first.start + (b - 1) - (a - kPad)));
    } else {
      EXPECT_EQ(first.end, segs[1].start);
      EXPECT_EQ(segs[1].start + kPad, eng.first_sound(segs[1].start, segs[1].end));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Main-thread requests
// ---------------------------------------------------------------------------------------------

// A stop while the gate is open: the take holds everything heard up to the disarm at its level
// (the input that was still between the tape and the input, a pre-roll behind), then the fade-out
// of what came after, and it is sealed when that fade ends, whatever the pre-roll and look-back.
// The cases are stops 2 s, 0.94 s, 0.25 s and 20 ms into a tone, with and without a look-back.
TEST(EngineRoad, DisarmingMidTakeKeepsEverythingHeardThenFadesAndSeals) {
  struct Case {
    int64_t stop_after;  // frames of the tone heard before the disarm
    int P, Q, hold;
    float amp;
    int64_t lead;  // frames of the take before the tone's first frame
    int64_t ramp;  // frames at the tone's start that the take's fade-in still shapes
  };
  const int64_t fade = fade_out_frames();
  const Case cases[] = {
      {96000, 24000, 0, 0, kLoud, 24000, 0},
      {45056, 24000, 0, 0, 0.5f, 24000, 0},
      {12032, 24000, 0, 0, kLoud, 24000, 0},
      {1024, 24000, 0, 0, kLoud, 24000, 0},
      {45056, 9600, 24000, 14400, 0.3f, kPad, kRamp - kPad},  // reaching back past the pre-roll
      {45056, 0, 0, 0, kLoud, 0, 6000},                                // nothing delayed
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "stop after " << k.stop_after << ", pre-roll " << k.P << ", look-back "
                                    << k.Q);
    Engine eng;
    eng.gate(kThreshold, 0.0f, k.hold, k.P, k.Q, 48000);
    Signal s;
    s.silence(48128);
    const int64_t onset = s.frames();
    s.tone(144000, k.amp);
    const int64_t disarm_at = onset + k.stop_after;  // the onset and the stops are whole blocks
    ASSERT_EQ(0, disarm_at % kBlock);
    eng.feed(s, 0, disarm_at);
    ASSERT_EQ(1, eng->recording.load());
    eng->armed.store(0);
    eng.feed(s, disarm_at, disarm_at + fade + 4 * kBlock);

    const std::vector<HaskTakeSeg> segs = eng.drain();
    ASSERT_EQ(1u, segs.size());
    const HaskTakeSeg seg = segs[0];
    EXPECT_EQ(seg.start + k.lead, eng.first_sound(seg.start, seg.end));
    const int64_t heard_end = seg.start + k.lead + k.stop_after;  // tape frame of the disarm
    ASSERT_GE(seg.end, heard_end) << "the take ends " << heard_end - seg.end << " frames before the stop";
    for (int64_t m = k.ramp; m < k.stop_after; m++)
      ASSERT_NEAR(s.left(onset + m), eng.tape_left(seg.start + k.lead + m), 2e-3f) << "tone frame " << m;
    // Then the fade-out of what followed the disarm, and the seal when it ends.
    EXPECT_NEAR(heard_end + fade, seg.end, kTolerance);
    EXPECT_LT(std::fabs(eng.tape_left(seg.end - 1)), 0.001f * k.amp + 1e-6f);
    EXPECT_NEAR(k.amp * 0.5f, std::fabs(eng.tape_left(heard_end + 462)), 0.01f);  // half way down
    EXPECT_EQ(seg.end, eng->write_position.load());
    EXPECT_EQ(0, eng->take_pending.load());
    // The rest of the tone and another burst record nothing while disarmed.
    eng.feed(s, disarm_at + fade + 4 * kBlock, s.frames());
    eng.feed(Signal().tone(9600, kLoud).silence(48000));
    EXPECT_EQ(seg.end, eng->write_position.load());
    EXPECT_EQ(1, eng->takes.load());
    EXPECT_TRUE(eng.drain().empty());
  }
}

TEST(EngineRoad, CullDropsTheLastTakeAndTheNextTakeStartsWhereItWas) {
  Engine eng;
  eng.gate(kThreshold, 0.0f, 0, 0, 0, 4800);  // no pre-roll, no look-back: sealed at the fade's end
  std::vector<Burst> b;
  const Signal s = bursts(4800, {4800, 4800, 4800}, 24000, &b);
  eng.feed(s);
  const std::vector<HaskTakeSeg> segs = eng.drain();
  ASSERT_EQ(3u, segs.size());
  EXPECT_EQ(1, segs[0].elapsed);  // sealed on the frame its fade-out ended

  hask_engine_cull_last(eng.get());
  eng.silence(kBlock);
  EXPECT_EQ(segs[2].start, eng->write_position.load());
  EXPECT_EQ(2, eng->takes.load());
  EXPECT_EQ(2, eng->sealed.load());
  const int64_t bin = segs[2].start / eng->overview_bin_frames.load();
  // (the fade-in without pre-roll starts from nothing, so the burst's end is at full level)
  EXPECT_NEAR(kLoud, eng->overview[(segs[1].start + 4700) / eng->overview_bin_frames.load()].load(), 1e-3);
  for (int64_t k = bin + 1; k < kHaskEngineOverviewBins; k++) ASSERT_EQ(0.0f, eng->overview[k].load()) << k;

  eng.feed(Signal().tone(4800, kLoud).silence(24000));
  const std::vector<HaskTakeSeg> again = eng.drain();
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(segs[2].start, again[0].start);
  EXPECT_EQ(3, eng->takes.load());

  // A cull while a take records drops that take; the sealed count stays.
  eng.feed(Signal().tone(9600, kLoud));
  ASSERT_EQ(1, eng->recording.load());
  const int64_t recording_from = again[0].end;
  hask_engine_cull_last(eng.get());
  eng->armed.store(0);  // so the still loud input does not open a new take
  eng.silence(kBlock);
  EXPECT_EQ(recording_from, eng->write_position.load());
  EXPECT_EQ(3, eng->sealed.load());
  EXPECT_EQ(3, eng->takes.load());
}

TEST(EngineRoad, ClearEmptiesThePositionsAndRecordsAgainOnceTheTapeStartIsBacked) {
  Engine eng;
  eng.gate(kThreshold, 0.0f, 0, 0, 0, 4800);
  std::vector<Burst> b;
  eng.feed(bursts(4800, {4800, 4800}, 24000, &b));
  ASSERT_EQ(2u, eng.drain().size());
  // The main thread gave the first chunk up (its takes are on disk).
  eng->tape.release_mark.store(eng->tape.chunk_frames);
  hask_tape_grow_ahead(&eng->tape, eng->write_position.load(), 3);
  ASSERT_EQ(eng->tape.chunk_frames, eng->tape.released_to.load());

  hask_engine_clear(eng.get());
  eng.silence(kBlock);
  EXPECT_EQ(0, eng->write_position.load());
  EXPECT_EQ(0, eng->takes.load());
  EXPECT_EQ(0, eng->sealed.load());
  EXPECT_EQ(kHaskEngineFirstBinFrames, eng->overview_bin_frames.load());
  for (const auto& bin : eng->overview) ASSERT_EQ(0.0f, bin.load());

  // Frame 0 is not backed: the take is recorded and sealed, but its frames wait off the tape and
  // the write position claims none of them.
  const Signal burst = Signal().tone(4800, kLoud).silence(24000);
  eng.feed(burst);
  std::vector<HaskTakeSeg> segs = eng.drain();
  ASSERT_EQ(1u, segs.size());
  EXPECT_EQ(0, segs[0].start);
  EXPECT_NEAR(expected_length(4800, 0, 4800), segs[0].end, kTolerance);
  EXPECT_EQ(0, eng->write_position.load());
  EXPECT_EQ(0, hask_tape_write_limit(&eng->tape, 0));

  // Once the start is backed the next block puts them on the tape; the next take follows.
  eng->tape.release_mark.store(0);
  hask_tape_grow_ahead(&eng->tape, 0, 3);
  eng.silence(kBlock);
  EXPECT_EQ(segs[0].end, eng->write_position.load());
  EXPECT_NEAR(kLoud, std::fabs(eng.tape_left(4700)), 1e-3);
  eng.feed(burst);
  const std::vector<HaskTakeSeg> next = eng.drain();
  ASSERT_EQ(1u, next.size());
  EXPECT_EQ(segs[0].end, next[0].start);
  EXPECT_NEAR(expected_length(4800, 0, 4800), next[0].end - next[0].start, kTolerance);
  EXPECT_NEAR(kLoud, std::fabs(eng.tape_left(next[0].start + 4700)), 1e-3);
}

// A session whose takes went to disk gave the start of the tape back; the stop clears the tape and
// a sound already there at the re-arm opens a take at once, before the grow pass has backed the
// start again. The take waits for the tape without claiming frames that are not on it, and comes
// out the same as on a tape whose start was backed all along: its whole pre-roll, then the sound.
TEST(EngineRoad, ATakeOpeningRightAfterAClearKeepsItsPreRollUntilTheTapeStartIsBacked) {
  struct Run {
    HaskTakeSeg seg{};
    std::vector<float> left;
    int64_t claimed_early = -1;  // write position while the start was not backed
  };
  const int P = 24000;
  auto session = [&](bool start_given_back) {
    Run r;
    Engine eng;
    eng.gate(kThreshold, 0.0f, 0, P, 0, 24000);
    eng.feed(Signal().silence(48128).tone(24064, kLoud).silence(96000));
    if (eng.drain().size() != 1u) return r;
    if (start_given_back) {  // the takes are on disk: the main thread let the first chunk go
      eng->tape.release_mark.store(eng->tape.chunk_frames);
      hask_tape_grow_ahead(&eng->tape, eng->write_position.load(), 3);
      EXPECT_EQ(eng->tape.chunk_frames, eng->tape.released_to.load());
    }
    // Stop: disarm and clear while quiet sound that never opens the gate goes on.
    eng->armed.store(0);
    hask_engine_clear(eng.get());
    eng.feed(Signal().marker(48128, 0.05f));
    eng->tape.release_mark.store(0);  // the main thread follows the cleared write position down
    // Re-arm with the sound already there; the next grow pass comes 64 blocks later.
    eng->armed.store(1);
    const Signal sound = Signal().tone(24064, kLoud).silence(96000);
    eng.feed(sound, 0, 32 * kBlock);
    r.claimed_early = eng->write_position.load();
    eng.feed(sound, 32 * kBlock, sound.frames());
    const std::vector<HaskTakeSeg> segs = eng.drain();
    if (segs.size() != 1u) return r;
    r.seg = segs[0];
    EXPECT_EQ(r.seg.end, eng->write_position.load());
    for (int64_t f = r.seg.start; f < r.seg.end; f++) r.left.push_back(eng.tape_left(f));
    return r;
  };
  const Run backed = session(false);
  const Run given_back = session(true);
  ASSERT_FALSE(backed.left.empty());
  EXPECT_EQ(0, given_back.claimed_early);  // nothing was on the tape yet
  EXPECT_EQ(backed.seg.start, given_back.seg.start);
  EXPECT_EQ(backed.seg.end, given_back.seg.end);
  ASSERT_EQ(backed.left.size(), given_back.left.size());
  // The pre-roll is the quiet sound before the re-arm, faded in from the opening, then the tone.
  EXPECT_NE(0.0f, backed.left[100]);
  EXPECT_NEAR(kLoud, std::fabs(backed.left[P + 100]), 1e-3);
  for (size_t f = 0; f < backed.left.size(); f++) ASSERT_EQ(backed.left[f], given_back.left[f]) << "frame " << f;
}

// Frames held for the tape's start belong to their take: a cull or a clear drops them with it,
// and what comes after starts where the dropped take did.
TEST(EngineRoad, HeldFramesGoWithACulledOrClearedTake) {
  for (const bool cull : {true, false}) {
    SCOPED_TRACE(cull ? "cull" : "clear");
    Engine eng;
    eng.gate(kThreshold, 0.0f, 0, 0, 0, 4800);
    eng.feed(Signal().silence(4800).tone(4800, kLoud).silence(24000));
    ASSERT_EQ(1u, eng.drain().size());
    eng->tape.release_mark.store(eng->tape.chunk_frames);
    hask_tape_grow_ahead(&eng->tape, eng->write_position.load(), 3);
    hask_engine_clear(eng.get());
    eng.silence(kBlock);

    // Two takes wait for the start of the tape; the last is dropped, or both with a clear.
    const Signal burst = Signal().tone(4800, kLoud).silence(24000);
    eng.feed(burst);
    const std::vector<HaskTakeSeg> held = eng.drain();
    ASSERT_EQ(1u, held.size());
    eng.feed(burst);
    ASSERT_EQ(1u, eng.drain().size());
    ASSERT_EQ(0, eng->write_position.load());
    if (cull)
      hask_engine_cull_last(eng.get());
    else
      hask_engine_clear(eng.get());
    eng.silence(kBlock);
    eng->tape.release_mark.store(0);
    hask_tape_grow_ahead(&eng->tape, 0, 3);
    eng.silence(kBlock);
    const int64_t kept = cull ? held[0].end : 0;
    EXPECT_EQ(kept, eng->write_position.load());
    if (cull) {
      EXPECT_NEAR(kLoud, std::fabs(eng.tape_left(4700)), 1e-3);
    }

    eng.feed(Signal().tone(4800, kLoud * 0.6f).silence(24000));
    const std::vector<HaskTakeSeg> next = eng.drain();
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(kept, next[0].start);
    EXPECT_EQ(next[0].end, eng->write_position.load());
    EXPECT_NEAR(kLoud * 0.6f, std::fabs(eng.tape_left(next[0].start + 4700)), 1e-3);
  }
}

TEST(EngineRoad, SeekPlaysTheTapeBackFromTheFractionUntilTheWritePosition) {
  Engine eng;
  eng.gate(kThreshold, 0.0f, 0, 4800, 0, 4800);
  Signal s;
  s.silence(9600).tone(9600, kLoud).marker(9600, 0.05f).silence(48000);
  eng.feed(s);
  ASSERT_EQ(1u, eng.drain().size());
  eng->armed.store(0);
  const int64_t w = eng->write_position.load();

  hask_engine_seek(eng.get(), 0.25);
  eng->play.store(1);
  std::vector<float> out;
  const int64_t from = (int64_t)(w * 0.25);
  const int64_t blocks = (w - from) / kBlock + 2;
  eng.feed(Signal().silence(blocks * kBlock), 0, blocks * kBlock, kBlock, &out);
  for (int64_t f = 0; f < w - from; f++) {
    ASSERT_EQ(eng.tape_left(from + f), out[2 * f]) << "frame " << f;
    ASSERT_EQ(eng.tape_right(from + f), out[2 * f + 1]) << "frame " << f;
  }
  for (size_t f = 2 * (w - from); f < out.size(); f++) ASSERT_EQ(0.0f, out[f]);
  EXPECT_EQ(0, eng->play.load());  // cleared when playback reached the write position
  EXPECT_EQ(w, eng->play_position.load());
}

// ---------------------------------------------------------------------------------------------
// Capacities
// ---------------------------------------------------------------------------------------------

// 300 takes and nobody reading: the ring gives 256, and the 44 that found it full are not lost:
// they come as one segment, covering their frames, as soon as there is room.
TEST(EngineRoad, TheSealedRingHolds256AndTakesSealedBeyondItAreKept) {
  Engine eng;
  eng.gate(0.4f, 0.0f, 0, 0, 0, 0);
  Signal one;
  one.tone(256, kLoud).silence(6144);
  Signal all;
  for (int t = 0; t < 300; t++) all.lr.insert(all.lr.end(), one.lr.begin(), one.lr.end());
  eng.feed(all);
  ASSERT_EQ(300, eng->takes.load());
  EXPECT_EQ(300, eng->sealed.load());

  std::vector<HaskTakeSeg> segs = eng.drain();
  ASSERT_EQ(256u, segs.size());
  for (size_t t = 1; t < segs.size(); t++) ASSERT_EQ(segs[t - 1].end, segs[t].start);
  eng.silence(kBlock);
  const std::vector<HaskTakeSeg> rest = eng.drain();
  ASSERT_EQ(1u, rest.size());
  EXPECT_EQ(segs.back().end, rest[0].start);
  EXPECT_EQ(eng->write_position.load(), rest[0].end);
}

TEST(EngineRoad, TheScopeRingKeepsTheNewest512Columns) {
  Engine eng;
  ASSERT_EQ(562, eng->frames_per_column);
  Signal s;
  const int columns = 600;
  for (int q = 0; q < columns; q++) s.tone(562, 0.001f * (float)(q + 1), 281);
  eng.feed(s);
  ASSERT_EQ(columns, eng->scope_count.load());

  std::vector<HaskScopeCol> cols(kHaskEngineScopeColumns);
  int32_t first = -1;
  EXPECT_EQ(512, hask_engine_scope_at(eng.get(), cols.data(), 1000, &first));
  EXPECT_EQ(columns - 512, first);
  for (int q = 0; q < 512; q++) {
    const float level = 0.001f * (float)(first + q + 1);
    ASSERT_FLOAT_EQ(level, cols[q].post_peak) << q;
    ASSERT_FLOAT_EQ(level, cols[q].pre_peak) << q;
    ASSERT_FLOAT_EQ(level, cols[q].trigger) << q;
  }
  EXPECT_EQ(1, hask_engine_scope_at(eng.get(), cols.data(), 0, &first));
  EXPECT_EQ(columns - 1, first);
  EXPECT_FLOAT_EQ(0.001f * columns, cols[0].post_peak);
}

}  // namespace
