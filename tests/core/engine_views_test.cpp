// Tests of the engine's life cycle, sizes, requests and main-thread views: seek clamping, the
// sealed-take ring reader, timing reports, the mono ring, the tape waveforms and the overview fold,
// resuming a session, and the preview player.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

// ---------------------------------------------------------------------------------------------
// Life cycle and sizes
// ---------------------------------------------------------------------------------------------

TEST(EngineInit, BuffersAndDefaultsFollowTheRate) {
  // The sizes scale with the rate: history is 6 s of frames, mono 2 s, pre half a second and post
  // one second. The column values match the history split over 512 with the fraction dropped:
  // 288000 / 512 = 562.5 gives 562, and 264600 / 512 = 516.8 gives 516.
  struct Case {
    double rate;
    int32_t history, mono, column, pre, post;
  };
  const Case cases[] = {
      {48000, 288000, 96000, 562, 24000, 48000},
      {44100, 264600, 88200, 516, 22050, 44100},
      {-5, 288000, 96000, 562, 24000, 48000},  // no rate asked: the default
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rate << " Hz");
    Engine eng(k.rate, 16);
    EXPECT_EQ(k.history, eng->history_frames);
    EXPECT_EQ(k.mono, eng->mono_length);
    EXPECT_EQ(k.column, eng->frames_per_column);
    EXPECT_EQ(k.pre, eng->pre_roll.load());
    EXPECT_EQ(k.post, eng->post_roll.load());
    EXPECT_EQ(32, eng->buffer_frames);  // 16 asks for the smallest buffer
    EXPECT_EQ(-1, eng->seek_request.load());
    EXPECT_EQ(0, eng->device_index);  // the test setup's one device
    EXPECT_EQ(kHaskEngineClosedIdle, eng->closed_count);
    EXPECT_EQ(0.02f, eng->threshold.load());
    EXPECT_EQ(16, eng->bit_depth.load());
  }
}

TEST(EngineLifeCycle, StartBacksTheTapeAndRunsTheGrowThreadUntilStop) {
  auto e = std::make_unique<HaskEngine>();
  ASSERT_EQ(0, hask_engine_init(e.get(), 256, nullptr, 0, 0, 60.0, 48000));
  EXPECT_EQ(0, e->running.load());
  ASSERT_EQ(0, hask_engine_start(e.get()));
  EXPECT_EQ(1, e->running.load());
  EXPECT_NE(nullptr, e->grow_thread);
  // Read as soon as start returns, so at least three chunks must be backed by then; the callback
  // needs writable tape from its first block on.
  EXPECT_GE(e->tape.writable_end.load(), 3 * (int64_t)e->tape.chunk_frames);
  hask_engine_stop(e.get());
  EXPECT_EQ(0, e->running.load());
  EXPECT_EQ(nullptr, e->grow_thread);
  hask_engine_destroy(e.get());
  // Destroy resets the fields but does not free the struct, which the unique_ptr still owns, so
  // they can be read here.
  EXPECT_EQ(0.0, e->rate);
  EXPECT_EQ(nullptr, e->history);
}

// ---------------------------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------------------------

TEST(EngineRequests, SeekClampsTheFractionToTheWrittenTape) {
  // `request` is the frame expected in seek_request, where -1 means none is pending. A fraction of
  // 1.0 on 1000 frames must give 999, the last written frame, as 1000 is one past the end.
  struct Case {
    int64_t written;
    double fraction;
    int64_t request;
  };
  const Case cases[] = {
      {1000, 1.0, 999}, {1000, 0.5, 500}, {1000, -3.0, 0}, {1000, 7.0, 999},
      {1000, std::numeric_limits<double>::quiet_NaN(), 0}, {0, 0.5, -1},  // an empty tape: no request
  };
  Engine eng;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.written << " frames, " << k.fraction);
    // All cases share one engine. Without this reset the empty-tape case would find the 0 left by
    // the NaN case instead of -1.
    eng->seek_request.store(-1);
    // The position is set by hand and no callback runs, so the test needs no audio and reads back
    // just what the seek stored.
    eng->write_position.store(k.written);
    hask_engine_seek(eng.get(), k.fraction);
    EXPECT_EQ(k.request, eng->seek_request.load());
  }
}

// ---------------------------------------------------------------------------------------------
// Views
// ---------------------------------------------------------------------------------------------

TEST(EngineViews, SealedTakesAreReadOldestFirstAndFlushDropsTheUnread) {
  Engine eng;
  for (int64_t t = 0; t < 3; t++) {
    // seal_take is given the end alone; the start comes from take_start, so it has to be set
    // first.
    eng->take_start = 100 * t;
    seal_take(eng.get(), 100 * t + 50);
  }
  HaskTakeSeg seg;
  for (int64_t t = 0; t < 3; t++) {
    ASSERT_EQ(1, hask_engine_next_segment(eng.get(), &seg));
    EXPECT_EQ(100 * t, seg.start);
    EXPECT_EQ(100 * t + 50, seg.end);
  }
  EXPECT_EQ(0, hask_engine_next_segment(eng.get(), &seg));
  // Neither of these takes is read, so their bounds don't matter and take_start is not set again.
  seal_take(eng.get(), 400);
  seal_take(eng.get(), 500);
  hask_engine_flush_segments(eng.get());
  EXPECT_EQ(0, hask_engine_next_segment(eng.get(), &seg));
  // The sealed count is a running total, 3 + 2 = 5: reading or flushing takes does not lower it.
  EXPECT_EQ(5, eng->sealed.load());
}

TEST(EngineViews, PerfReportsOnlyWhatHappenedSinceTheLastReport) {
  Engine eng;
  for (int b = 0; b < 3; b++) eng.silence(kBlock);
  HaskEnginePerf perf;
  hask_engine_perf(eng.get(), &perf);
  EXPECT_EQ(3, perf.callbacks);
  // Audio time comes from frames and rate, not from a clock: 3 blocks of 256 frames at 48000 Hz
  // are exactly 16000 us.
  EXPECT_DOUBLE_EQ(3 * 256 * 1e6 / 48000, perf.audio_us);
  EXPECT_GT(perf.busy_us, 0.0);
  EXPECT_GE(perf.longest_us, perf.last_us);
  // The busy time sums the callbacks of the report, so the longest of them cannot exceed it.
  EXPECT_LE(perf.longest_us, perf.busy_us);

  hask_engine_perf(eng.get(), &perf);
  EXPECT_EQ(0, perf.callbacks);
  EXPECT_EQ(0.0, perf.audio_us);
  EXPECT_EQ(0.0, perf.busy_us);
  EXPECT_EQ(0.0, perf.longest_us);

  // A report taken from an engine that was rebuilt since: everything counts from zero.
  eng->report_count = 1000;
  eng.silence(kBlock);
  hask_engine_perf(eng.get(), &perf);
  // The engine has run 3 + 1 = 4 callbacks, fewer than the 1000 noted as reported. A plain
  // difference would be -996; the report instead holds all four, including the three reported
  // before.
  EXPECT_EQ(4, perf.callbacks);
}

TEST(EngineViews, RecentMonoGivesTheNewestMeansOldestFirst) {
  Engine eng;
  Signal s;
  // The right channel stays zero, so the mean of frame k is half its left sample, 0.0005 * k. The
  // ten newest are frames 990 to 999, and the first value returned is 0.495.
  for (int k = 0; k < 1000; k++) {
    s.lr.push_back(0.001f * (float)k);
    s.lr.push_back(0.0f);
  }
  eng.feed(s, 0, 1000, 100);
  std::vector<float> out(2000);
  ASSERT_EQ(10, hask_engine_recent_mono(eng.get(), out.data(), 10));
  for (int k = 0; k < 10; k++) EXPECT_FLOAT_EQ(0.0005f * (float)(990 + k), out[k]);
  EXPECT_EQ(1000, hask_engine_recent_mono(eng.get(), out.data(), 2000));  // only what was written
  EXPECT_FLOAT_EQ(0.0f, out[0]);
  // More frames than the ring's 96000, so it has wrapped and the count must stop at its length.
  eng.silence(100000);
  std::vector<float> all(200000);
  EXPECT_EQ(96000, hask_engine_recent_mono(eng.get(), all.data(), 200000));  // the 2 s ring
}

TEST(EngineViews, WaveformsTakeTheLargestPeakOfEachGroupOfBins) {
  Engine eng;
  // At 1024 frames per bin, the 5 frames past the tenth bin make an eleventh count as used.
  eng->write_position.store(10 * 1024 + 5);  // 11 bins in use
  // Bin k holds k + 1, so each result names the last bin of its group.
  for (int k = 0; k < 11; k++) eng->overview[k].store((float)(k + 1));
  struct Case {
    int64_t first, end;  // end < 0: the whole tape
    std::vector<float> want;
  };
  // Value i of n covers bins i * count / n up to (i + 1) * count / n, cut down. For 11 bins in 4
  // values the bounds are 0, 2, 5, 8 and 11, whose last bins hold 2, 5, 8 and 11. With 22 values
  // each bin appears twice.
  const Case cases[] = {
      {0, -1, {2, 5, 8, 11}},
      {0, -1, {11}},
      {0, -1, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11}},  // more values than bins
      {2048, 5000, {3, 4, 5}},            // bins 2 to 4, the end rounded up
      {2048, 2049, {3, 3}},               // at least one bin
      {9000, 1000000, {9, 11}},           // clipped to the written tape
      {20000, 30000, {0, 0}},             // nothing written there
      {5000, 5000, {0}},                  // empty
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.first << ".." << k.end << " in " << k.want.size());
    // No expected value is negative, so an element the call leaves unwritten fails the comparison.
    std::vector<float> out(k.want.size(), -1.0f);
    if (k.end < 0) {
      hask_engine_tape_waveform(eng.get(), out.data(), (int)out.size());
    } else {
      hask_engine_tape_range_waveform(eng.get(), k.first, k.end, out.data(), (int)out.size());
    }
    EXPECT_EQ(k.want, out);
  }
}

// A tape that outgrows 4,096 overview bins folds them pairwise and doubles the frames per bin.
TEST(EngineViews, TheOverviewFoldsWhenTheTapeOutgrowsIt) {
  Engine eng;
  // 512 frames short of filling 4096 bins: the resume still fits at 1024 frames per bin, and a
  // short recording is enough to force the fold.
  const int64_t frames = 4096 * 1024 - 512;
  const int64_t starts[] = {0};
  const float peak = 0.25f;
  ASSERT_EQ(0, hask_engine_resume_session(eng.get(), frames, starts, 1, &peak, 1));
  ASSERT_EQ(1024, eng->overview_bin_frames.load());
  EXPECT_EQ(peak, eng->overview[4095].load());
  // The tape is grown by hand, as the recording below needs writable frames past the resumed end.
  hask_tape_grow_ahead(&eng->tape, frames, 3);
  ASSERT_GT(eng->tape.writable_end.load(), frames + 2048);

  eng.gate(0.5f, 0.0f, 0, 0, 0, 0);
  eng->force_open_no_pre.store(1);
  eng.feed(Signal().marker(2048, 0.3f));  // ends inside the first bin past the old end
  // 4193792 + 2048 = 4195840 frames, 1536 past the old capacity. If the gate had not written them,
  // the fold checks below would mean nothing.
  ASSERT_GT(eng->write_position.load(), 4096 * 1024);
  EXPECT_EQ(2048, eng->overview_bin_frames.load());
  EXPECT_EQ(peak, eng->overview[0].load());
  // Bin 2046 is the last one made purely of old bins, 4092 and 4093. Bin 2047 also takes the first
  // 512 new frames, so its peak may differ and is not checked.
  EXPECT_EQ(peak, eng->overview[2046].load());
  EXPECT_GT(eng->overview[2048].load(), 0.0f);  // the new frames, in the folded layout
  // Before the fold this bin held 0.25. The upper half must be cleared, or old peaks would show up
  // beyond the written tape.
  EXPECT_EQ(0.0f, eng->overview[2049].load());
  EXPECT_EQ(0.0f, eng->overview[4095].load());
}

// ---------------------------------------------------------------------------------------------
// Resume
// ---------------------------------------------------------------------------------------------

TEST(EngineResume, RefusesWhileArmedForNothingOrOnATapeInUse) {
  const int64_t starts[] = {0, 100};
  // Each row breaks one condition and keeps the others valid, so a -1 can be traced to that
  // condition.
  struct Case {
    const char* name;
    bool armed;
    int64_t frames, written;
    int count;
  };
  const Case cases[] = {
      {"armed", true, 200, 0, 2},
      {"no takes", false, 200, 0, 0},
      {"no frames", false, 0, 0, 2},
      {"tape in use", false, 200, 10, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Engine eng;
    eng->armed.store(k.armed);
    eng->write_position.store(k.written);
    EXPECT_EQ(-1, hask_engine_resume_session(eng.get(), k.frames, starts, k.count, nullptr, 0));
    // A refused resume must leave the take count untouched.
    EXPECT_EQ(0, eng->takes.load());
  }
}

TEST(EngineResume, RebuildsPositionsAndOverviewFromTheSessionOnDisk) {
  Engine eng;
  const int64_t frames = 5000 * 1024;
  const int64_t starts[] = {0, frames / 2};
  const float peaks[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
  HaskTakeSeg stale{1, 2, 3};
  eng->take_start = 1;
  seal_take(eng.get(), 2);  // an unread take from before: dropped
  ASSERT_EQ(0, hask_engine_resume_session(eng.get(), frames, starts, 2, peaks, 10));
  EXPECT_EQ(0, hask_engine_next_segment(eng.get(), &stale));
  EXPECT_EQ(frames, eng->write_position.load());
  EXPECT_EQ(frames, eng->play_position.load());
  EXPECT_EQ(2, eng->takes.load());
  EXPECT_EQ(2, eng->sealed.load());
  EXPECT_EQ(frames, eng->tape.release_mark.load());
  EXPECT_EQ(1, eng->running.load());
  // 5,000 bins of 1,024 frames are too many: 2,048 frames per bin, bins 0 to 2,500.
  ASSERT_EQ(2048, eng->overview_bin_frames.load());
  EXPECT_EQ(0.1f, eng->overview[0].load());
  // Ten peaks are spread over 2501 bins, bin b taking peak b * 10 / 2501 cut down. Bin 250 gives
  // 2500 / 2501, peak 0; bin 251 gives 2510 / 2501, peak 1; bin 2500 gives peak 9.
  EXPECT_EQ(0.1f, eng->overview[250].load());
  EXPECT_EQ(0.2f, eng->overview[251].load());
  EXPECT_EQ(1.0f, eng->overview[2500].load());
  EXPECT_EQ(0.0f, eng->overview[2501].load());
}

// The take-start array keeps the newest 8,192 starts, so a cull always drops the newest take.
TEST(EngineResume, KeepsTheNewest8192TakeStartsAndCullsFromTheNewest) {
  Engine eng;
  std::vector<int64_t> starts(10000);
  // The last start is 999900, so the resumed tape of 1000000 frames ends just after it and all
  // starts lie inside.
  for (int t = 0; t < 10000; t++) starts[t] = 100 * (int64_t)t;
  const int64_t frames = 1000000;
  ASSERT_EQ(0, hask_engine_resume_session(eng.get(), frames, starts.data(), 10000, nullptr, 0));
  EXPECT_EQ(8192, eng->takes.load());
  EXPECT_EQ(8192, eng->take_start_count);
  hask_tape_grow_ahead(&eng->tape, frames, 3);

  // Two new takes while the array is full: they push the oldest starts out.
  eng.gate(0.1f, 0.0f, 0, 0, 0, 0);
  eng.feed(Signal().tone(4800, 0.5f).silence(12000).tone(4800, 0.5f).silence(12000));
  const std::vector<HaskTakeSeg> segs = eng.drain();
  ASSERT_EQ(2u, segs.size());
  EXPECT_EQ(frames, segs[0].start);
  eng->armed.store(0);
  // Each cull moves the write position back to the start of the newest take left. Four in a row go
  // through both new takes and on into the resumed ones, which shows that the full array dropped
  // its oldest starts.
  for (int64_t want : {segs[1].start, segs[0].start, starts[9999], starts[9998]}) {
    hask_engine_cull_last(eng.get());
    // The cull is a request; this block lets the callback carry it out before the position is read
    // and the next cull is asked for.
    eng.silence(kBlock);
    EXPECT_EQ(want, eng->write_position.load());
  }
}

// ---------------------------------------------------------------------------------------------
// Preview
// ---------------------------------------------------------------------------------------------

TEST(EnginePreview, PlaysItsFramesIntoTheOutputAndStopsAtTheEnd) {
  Engine eng;
  std::vector<float> clip(2 * 1000);
  for (int k = 0; k < 1000; k++) {
    // The right channel is the negative of the left, so swapped or mixed channels would fail.
    clip[2 * k] = 0.0004f * (float)k;
    clip[2 * k + 1] = -0.0004f * (float)k;
  }
  EXPECT_EQ(-1, hask_engine_preview_load(eng.get(), nullptr, 10));
  ASSERT_EQ(0, hask_engine_preview_load(eng.get(), clip.data(), 1000));
  clip[2] = 9.0f;  // the engine plays its own copy
  std::vector<float> out;
  // In blocks of 512 frames the clip ends at frame 1000, inside the second block, so the rest of
  // that block has to stay silent as well as the third.
  eng.feed(Signal().silence(1536), 0, 1536, 512, &out);
  // Index 2 is the left sample of frame 1, the one overwritten with 9 after the load.
  EXPECT_EQ(0.0004f, out[2]);
  for (int k = 0; k < 1000; k++) ASSERT_EQ(-0.0004f * (float)k, out[2 * k + 1]) << k;
  for (size_t k = 2000; k < out.size(); k++) ASSERT_EQ(0.0f, out[k]);
  EXPECT_EQ(0, eng->preview_playing.load());

  // The flag was cleared when the clip ran out, so it is set again by hand. No callback runs from
  // here on, and the index stays where each seek puts it.
  eng->preview_playing.store(1);
  hask_engine_preview_seek(eng.get(), 0.75);
  EXPECT_EQ(750, eng->preview_index.load());
  hask_engine_preview_seek(eng.get(), 2.0);
  // A fraction past the end lands on the last of the 1000 frames, not one beyond it.
  EXPECT_EQ(999, eng->preview_index.load());
  hask_engine_preview_stop(eng.get());
  EXPECT_EQ(0, eng->preview_playing.load());
}

}  // namespace
