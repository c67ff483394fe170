// Tests that the audio callback's result does not depend on how the device slices the stream:
// the callback takes runs of frames in which the gate stays shut or open as a whole, and runs the
// trigger filters as a skewed cascade whose first and last steps differ from the middle ones, so
// every run and step boundary falls elsewhere with another block size; and that the overview's
// bins hold the largest frame peaks of the tape, NaN samples included, however the frames came.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

// Everything a reader can see that does not count blocks (the meters fall once per block).
struct Digest {
  std::vector<float> out, tape, state, scope, mono, overview;
  std::vector<int64_t> counts;
};

void put_bits(std::vector<float>* v, const float* p, size_t n) { v->insert(v->end(), p, p + n); }

Digest run_sliced(double rate, void (*setup)(Engine&), const Signal& s, int block) {
  Engine eng(rate);
  setup(eng);
  Digest d;
  eng.feed(s, block, &d.out);
  for (const HaskTakeSeg& seg : eng.drain()) d.counts.insert(d.counts.end(), {seg.start, seg.end, seg.elapsed});
  const int64_t written = eng->write_position.load();
  for (int64_t f = 0; f < written; f++) d.tape.insert(d.tape.end(), {eng.tape_left(f), eng.tape_right(f)});
  put_bits(&d.state, &eng->low_cut_in[0][0], sizeof eng->low_cut_in / sizeof(float));
  put_bits(&d.state, &eng->low_cut_out[0][0], sizeof eng->low_cut_out / sizeof(float));
  put_bits(&d.state, &eng->high_cut_state[0][0], sizeof eng->high_cut_state / sizeof(float));
  d.state.insert(d.state.end(), {eng->band_y1[0], eng->band_y1[1], eng->envelope, eng->fade, eng->limiter_gain});
  std::vector<HaskScopeCol> cols(kHaskEngineScopeColumns);
  int32_t first = 0;
  const int got = hask_engine_scope_at(eng.get(), cols.data(), kHaskEngineScopeColumns, &first);
  for (int c = 0; c < got; c++)
    d.scope.insert(d.scope.end(), {cols[c].post_peak, cols[c].pre_peak, cols[c].trigger, (float)cols[c].open,
                                   (float)cols[c].would_open});
  d.mono.resize(4096);
  d.mono.resize((size_t)hask_engine_recent_mono(eng.get(), d.mono.data(), 4096));
  for (const auto& bin : eng->overview) d.overview.push_back(bin.load());
  d.counts.insert(d.counts.end(), {eng->clock, written, eng->play_position.load(), (int64_t)eng->takes.load(),
                                   (int64_t)eng->sealed.load(), (int64_t)eng->gate_open, (int64_t)eng->would_open,
                                   (int64_t)eng->onset_count, (int64_t)eng->history_index});
  return d;
}

// Compares bit patterns, so a NaN or the sign of a zero counts too.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0);
}

TEST(EngineSlicing, AnyBlockSizeGivesTheSameBits) {
  struct Case {
    const char* name;
    double rate;
    void (*setup)(Engine&);
    Signal signal;
  };
  const Case cases[] = {
      // The delayed frame is read from the ring slot the next frame writes: a run of frames must
      // not go into the ring ahead of the reads.
      {"forced open, the pre-roll the whole history",
       8000.0,
       [](Engine& eng) {
         eng.gate(0.1f, -6.0f, 0, eng->history_frames - 1, 0, 800);
         eng->force_open.store(1);
         eng->monitor.store(1);
       },
       Signal().tone(20000, 0.3f).marker(15000, 0.05f).sine(25000, 1.5f, 300.0, 8000.0)},
      // Takes open and close; a pending take is sealed inside a quiet run; the would-open
      // detector closes inside one; playback follows the write position.
      {"gate opening and closing, playing back",
       kRate,
       [](Engine& eng) {
         eng.gate(0.1f, -12.0f, 480, 2400, 12000, 4800);
         eng->monitor.store(1);
         eng->play.store(1);
       },
       Signal()
           .silence(9000)
           .tone(6000, 0.5f)
           .marker(3000, 0.06f)
           .silence(30000)
           .tone(700, 0.4f)
           .silence(900)
           .tone(9000, 0.7f)
           .silence(40000)},
      // Seventeen stages: blocks of 1 and 7 frames never have every stage busy at once.
      {"odd-order cut filters and the band-pass",
       kRate,
       [](Engine& eng) {
         eng.gate(0.05f, -6.0f, 0, 960, 0, 2400);
         eng->low_cut.store(150.0f);
         eng->high_cut.store(5000.0f);
         eng->focus.store(700.0f);
         eng->focus_q.store(2.0f);
         eng->low_cut_order.store(5);
         eng->high_cut_order.store(12);
         eng->monitor.store(1);
         eng->auto_level.store(1);
       },
       Signal().sine(8000, 0.2f, 60.0).silence(5000).sine(8000, 0.2f, 700.0).silence(20000).tone(6000, 0.9f)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Digest want = run_sliced(k.rate, k.setup, k.signal, 256);
    ASSERT_FALSE(want.tape.empty());  // the scenario reached the tape
    for (int block : {1, 7, 333, 4096}) {
      SCOPED_TRACE(testing::Message() << "block " << block);
      const Digest got = run_sliced(k.rate, k.setup, k.signal, block);
      EXPECT_TRUE(same_bits(want.out, got.out));
      EXPECT_TRUE(same_bits(want.tape, got.tape));
      EXPECT_TRUE(same_bits(want.state, got.state));
      EXPECT_TRUE(same_bits(want.scope, got.scope));
      EXPECT_TRUE(same_bits(want.mono, got.mono));
      EXPECT_TRUE(same_bits(want.overview, got.overview));
      EXPECT_EQ(want.counts, got.counts);
    }
  }
}

// A frame's peak on the overview is max(|left|, |right|) taken in that order: a NaN left sample
// makes it NaN and the frame is passed over, a NaN right sample leaves the left one's magnitude.
// A gate held open writes whole blocks of frames at once; each bin still holds the largest peak
// of its tape frames as taken one by one.
TEST(EngineOverview, EachBinHoldsTheLargestFramePeakOfItsTapeFrames) {
  Engine eng;
  eng.gate(0.1f, -6.0f, 0, 2400, 0, 4800);
  eng->force_open.store(1);
  Signal s = Signal().tone(24000, 0.3f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Past the fade-in, in bins of their own: the loudest sample of a bin beside a NaN left one,
  // then beside a NaN right one, then a frame of NaNs.
  const int64_t frames[] = {15000, 18100, 21300};
  const float left[] = {nan, 0.8f, nan}, right[] = {0.9f, nan, nan};
  for (int k = 0; k < 3; k++) {
    s.lr[2 * frames[k]] = left[k];
    s.lr[2 * frames[k] + 1] = right[k];
  }
  eng.feed(s, 256);
  const int64_t written = eng->write_position.load();
  const int64_t bin_frames = eng->overview_bin_frames.load();
  int nan_frames = 0;
  for (int64_t bin = 0; bin * bin_frames < written; bin++) {
    SCOPED_TRACE(testing::Message() << "bin " << bin);
    float want = 0;
    for (int64_t f = bin * bin_frames; f < std::min(written, (bin + 1) * bin_frames); f++) {
      const float l = eng.tape_left(f), r = eng.tape_right(f);
      nan_frames += std::isnan(l) || std::isnan(r);
      const float peak = std::max(std::fabs(l), std::fabs(r));
      want = want < peak ? peak : want;
    }
    EXPECT_EQ(want, eng->overview[bin].load());
  }
  EXPECT_EQ(3, nan_frames);  // the frames reached the tape
}

}  // namespace
