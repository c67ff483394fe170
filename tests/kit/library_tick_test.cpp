// Tests of the library tick and its decode worker: a real decode reaching the row and the player,
// a preview result for a file no longer previewed, a failed preview, decodes following a move, the
// zoom window, the split results, retired buffers taken back, the trail clock after a stall, and a
// worker destroyed with jobs waiting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kit/library_fixture.h"

namespace {

class LibraryTickThreaded : public LibraryFixture {};

TEST_F(LibraryTickThreaded, ADecodeReachesTheRowAndThePreviewReachesThePlayer) {
  std::string a = wav("take.wav", 1.5);
  std::string b = wav("other.wav", 0.5);
  ASSERT_TRUE(corva_library_load_file(lib, b.c_str(), false));  // queued first, decoded as a row
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), false));
  ASSERT_TRUE(tick_until([&] { return !lib->loading && lib->scan_total == 0 && row(a)->decoded && row(b)->decoded; }));

  const CorvaLibraryItem* r = row(a);
  EXPECT_NEAR(r->seconds, 1.5, 1e-3);
  EXPECT_FLOAT_EQ(*std::max_element(r->bins, r->bins + kCorvaLibBins), 1.0f);
  EXPECT_LT(r->bins[0], r->bins[kCorvaLibBins - 1]) << "the tone grows louder";
  EXPECT_NEAR(row(b)->seconds, 0.5, 1e-3);
  EXPECT_EQ(lib->scan_total, 0) << "the batch is through";
  EXPECT_EQ(lib->scan_done, 0);

  EXPECT_EQ(std::string(lib->preview_path), a);
  EXPECT_TRUE(lib->overview_ready);
  EXPECT_FLOAT_EQ(*std::max_element(lib->overview, lib->overview + kCorvaLibOverview), 1.0f);
  EXPECT_TRUE(corva_player_loaded(&player));
  EXPECT_NEAR(corva_player_duration(&player), 1.5, 1e-3);
  EXPECT_FALSE(corva_player_playing(&player)) << "loaded without the play flag";
  EXPECT_FLOAT_EQ(lib->zoom_frac, 0.54f);
  EXPECT_EQ(corva_library_audio(lib), player.pending.load());

  // Loading the other file with play: its preview starts playing on arrival.
  ASSERT_TRUE(corva_library_load_file(lib, b.c_str(), true));
  ASSERT_TRUE(tick_until([&] { return !lib->loading; }));
  EXPECT_TRUE(corva_player_playing(&player));
  EXPECT_NEAR(corva_player_duration(&player), 0.5, 1e-3);
}

TEST_F(LibraryTickThreaded, AMarkedFileArrivesWithItsRegion) {
  std::string a = wav("marked.wav", 1.0);
  CorvaLibraryItem it{};
  strcpy(it.path, a.c_str());
  corva_library_set_marks(lib, &it, 0.25f, 0.5f);
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), true));
  ASSERT_TRUE(tick_until([&] { return !lib->loading; }));
  EXPECT_TRUE(corva_player_region_armed(&player));
  EXPECT_EQ(player.region_a.load(), 2000);
  EXPECT_EQ(player.region_b.load(), 4000);
  EXPECT_NEAR(player.seek_to.load(), 2000.0, 1.0) << "autoplay seeks to the marked start";
}

TEST_F(LibraryTickThreaded, AFailedPreviewEndsThePreviewAndMarksTheRow) {
  std::string bad = tmp / "bad.wav";
  ASSERT_TRUE(hask_test::write_file(bad, "RIFF but not really"));
  ASSERT_TRUE(corva_library_load_file(lib, bad.c_str(), true));
  ASSERT_TRUE(tick_until([&] { return !lib->loading; }));
  EXPECT_STREQ(lib->preview_path, "");
  EXPECT_TRUE(row(bad)->no_decode);
  EXPECT_FALSE(corva_player_loaded(&player));
}

// A file renamed just after it was asked for (a split's new part gets its take name at once)
// still reaches the player and its row under the new name, wherever its decode was at the time.
TEST_F(LibraryTickThreaded, AFileRenamedWhileItsDecodeIsOnItsWayStillArrives) {
  const std::string part = wav("part.wav", 1.0);
  const std::string named = tmp / "named.wav";
  ASSERT_TRUE(corva_library_load_file(lib, part.c_str(), false));
  ASSERT_EQ(0, rename(part.c_str(), named.c_str()));
  corva_library_moved(lib, part.c_str(), named.c_str());
  ASSERT_TRUE(tick_until([&] { return !lib->loading; })) << "the preview never arrived";
  EXPECT_EQ(named, std::string(lib->preview_path));
  EXPECT_TRUE(corva_player_loaded(&player));
  EXPECT_NEAR(1.0, corva_player_duration(&player), 1e-3);
  ASSERT_TRUE(tick_until([&] { return row(named) && row(named)->decoded; }));
  EXPECT_FALSE(row(named)->no_decode);
}

TEST_F(LibraryTickThreaded, WorkerDestroyedWithJobsWaitingJoins) {
  std::string a = wav("long.wav", 20.0, 48000);
  CorvaLibraryItem it{};
  strcpy(it.path, a.c_str());
  for (int i = 0; i < 40; ++i) enqueue(lib, i % 2, &it, false);
  // TearDown destroys the library now, with a decode running and jobs in the ring; the results
  // that did arrive are freed (the leak checker tells).
}

// A result handed in as the worker would, without the worker: the test owns the timing.
class LibraryTick : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    worker_stop(lib);  // the ring stays as the test fills it
  }
  static CorvaAudio* sound(double seconds, double rate = 1000) {
    auto* a = new CorvaAudio{};
    a->channels = 1;
    a->rate = rate;
    a->frames = (int64_t)(seconds * rate);
    a->samples = static_cast<float*>(calloc((size_t)a->frames, sizeof(float)));
    a->samples[a->frames / 2] = -0.5f;
    return a;
  }
  void hand_in(int kind, const char* key, bool ok, CorvaAudio* audio) {
    CorvaLibraryResult& r = lib->results[lib->result_count++];
    memset(&r, 0, sizeof r);
    r.kind = kind;
    strcpy(r.key, key);
    r.ok = ok;
    r.seconds = audio ? corva_audio_duration(audio) : 0;
    for (float& b : r.bins) b = 0.5f;
    r.audio = audio;
  }
};

TEST_F(LibraryTick, APreviewForAFileNoLongerPreviewedIsFreed) {
  ASSERT_NE(corva_library_add_demo(lib, "old", nullptr, nullptr, "/x/old.wav", 0, 0), nullptr);
  ASSERT_NE(corva_library_add_demo(lib, "new", nullptr, nullptr, "/x/new.wav", 0, 0), nullptr);
  corva_library_preview(lib, &lib->items[0]);
  corva_library_preview(lib, &lib->items[1]);
  ASSERT_STREQ(lib->preview_path, "demo:new");
  hand_in(1, "demo:old", true, sound(2.0));
  corva_library_tick(lib, now, 0.016f);
  EXPECT_FALSE(corva_player_loaded(&player)) << "the stale sound never reaches the player";
  EXPECT_EQ(lib->loading, 1) << "the file now previewed is still awaited";
  EXPECT_STREQ(lib->preview_path, "demo:new");
  EXPECT_TRUE(lib->items[0].decoded) << "the stale result still gives its row a card";
  EXPECT_NEAR(lib->items[0].seconds, 2.0, 1e-9);
}

// A move follows every decode: the queued ones (key and file), the one running (marked moved, so
// that a decode of the old name that failed runs again) and the results waiting for the tick.
TEST_F(LibraryTick, AMoveFollowsTheDecodesQueuedRunningAndDone) {
  const std::string from = tmp / "101500", to = tmp / "named";
  ASSERT_EQ(0, mkdir(from.c_str(), 0755));
  const std::string take = wav("101500/take.wav", 0.5);
  ASSERT_TRUE(corva_library_load_file(lib, take.c_str(), false));  // its row and preview decodes wait
  ASSERT_EQ(2, lib->job_count);
  snprintf(lib->working.key, sizeof lib->working.key, "%s/running.wav", from.c_str());
  snprintf(lib->working.source_path, sizeof lib->working.source_path, "%s/running.wav", from.c_str());
  lib->working_busy = 1;
  hand_in(0, (from + "/done.wav").c_str(), true, nullptr);

  ASSERT_EQ(0, rename(from.c_str(), to.c_str()));
  corva_library_moved(lib, from.c_str(), to.c_str());
  for (int i = 0; i < lib->job_count; ++i) {
    const CorvaLibraryJob& job = lib->jobs[(lib->job_head + i) % kCorvaLibJobs];
    EXPECT_EQ(to + "/take.wav", std::string(job.key)) << i;
    EXPECT_EQ(to + "/take.wav", std::string(job.source_path)) << i;
  }
  EXPECT_EQ(to + "/running.wav", std::string(lib->working.key));
  EXPECT_EQ(to + "/running.wav", std::string(lib->working.source_path));
  EXPECT_EQ(1, lib->working_moved);
  EXPECT_EQ(to + "/done.wav", std::string(lib->results[0].key));
  lib->working_busy = 0;

  // The preview, as the worker hands it in under the name the job has now, reaches the player.
  hand_in(1, (to + "/take.wav").c_str(), true, sound(0.5));
  corva_library_tick(lib, now, 0.016f);
  EXPECT_EQ(0, lib->loading);
  EXPECT_EQ(to + "/take.wav", std::string(lib->preview_path));
  EXPECT_TRUE(corva_player_loaded(&player));
}

TEST_F(LibraryTick, ThePreviewedSoundGetsItsOverviewAndZoomWindow) {
  ASSERT_NE(corva_library_add_demo(lib, "d", nullptr, nullptr, "/x/d.wav", 0, 0), nullptr);
  corva_library_preview(lib, &lib->items[0]);
  lib->zoom_seconds = 2;
  hand_in(1, "demo:d", true, sound(10.0));
  corva_library_tick(lib, now, 0.016f);
  EXPECT_TRUE(corva_player_loaded(&player));
  EXPECT_EQ(lib->loading, 0);
  EXPECT_FLOAT_EQ(lib->zoom_frac, 0.2f);
  EXPECT_FLOAT_EQ(lib->overview[512], 1.0f) << "the one loud frame, normalised";
  EXPECT_FLOAT_EQ(lib->overview[0], 0.0f);
}

TEST_F(LibraryTick, ZoomWindowForANewSound) {
  const struct {
    double seconds;
    float zoom_seconds;
    float frac;
  } cases[] = {{10, 2, 0.2f}, {10, 0, 0.54f}, {0.1, 0, 1.0f}, {0.1, 2, 1.0f}, {100, 0.5f, 0.02f},
               {1000, 1, 0.02f}, {0, 2, 0.54f}};
  for (const auto& c : cases) {
    lib->zoom_seconds = c.zoom_seconds;
    zoom_for(lib, c.seconds);
    EXPECT_NEAR(lib->zoom_frac, c.frac, 1e-6) << c.seconds << " s, zoom " << c.zoom_seconds;
  }
}

TEST_F(LibraryTick, RetiredBuffersAreFreedOnTheMainThread) {
  auto* a = sound(1.0);
  player.retired.store(a);
  corva_library_tick(lib, now, 0.016f);
  EXPECT_EQ(player.retired.load(), nullptr);  // and the leak checker sees it freed
}

TEST_F(LibraryTick, SplitResultsAreReportedOnce) {
  const struct {
    int result;
    const char* msg;
  } cases[] = {{-3, "TOO NEAR THE END"}, {-2, "CANNOT SPLIT THIS FILE"}, {-1, "SPLIT FAILED"}, {-7, "SPLIT FAILED"}};
  ASSERT_NE(corva_library_add_demo(lib, "d", nullptr, nullptr, "/x/d.wav", 0, 0), nullptr);
  for (const auto& c : cases) {
    corva_library_stop_preview(lib);
    strcpy(lib->split_path, "demo:d");
    lib->split_result = c.result;
    lib->split_state.store(2);
    now += 1;
    corva_library_tick(lib, now, 0.016f);
    EXPECT_STREQ(lib->msg, c.msg) << c.result;
    EXPECT_EQ(lib->msg_at, now);
    EXPECT_EQ(lib->split_state.load(), 0);
    EXPECT_STREQ(lib->preview_path, "demo:d") << "the row is previewed again";
    lib->msg[0] = 0;
    corva_library_tick(lib, now + 0.1, 0.016f);
    EXPECT_STREQ(lib->msg, "") << "reported once";
  }
  lib->split_state.store(1);  // running: not the tick's
  corva_library_tick(lib, now + 1, 0.016f);
  EXPECT_EQ(lib->split_state.load(), 1);
  lib->split_state.store(0);
}

TEST_F(LibraryTick, ASuccessfulSplitUnmarksReloadsAndTellsTheHook) {
  std::string a = wav("take.wav", 2.0);
  std::string b = wav("take-2.wav", 1.0);
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), false));
  corva_library_set_marks(lib, &lib->items[0], 0.1f, 0.9f);
  lib->items[0].decoded = 1;
  corva_library_stop_preview(lib);
  struct Seen {
    std::string path, new_path;
    double at = -1;
  } seen;
  corva_library_set_on_split(
      lib,
      [](const char* path, const char* new_path, void* user, double at) {
        auto* s = static_cast<Seen*>(user);
        s->path = path;
        s->new_path = new_path;
        s->at = at;
      },
      &seen);
  strcpy(lib->split_path, a.c_str());
  strcpy(lib->split_new, b.c_str());
  lib->split_at = 1.25;
  lib->split_result = 0;
  lib->split_play = 1;
  lib->split_state.store(2);
  corva_library_tick(lib, now, 0.016f);

  EXPECT_STREQ(lib->msg, "SPLIT  take-2.wav");
  EXPECT_EQ(seen.path, a);
  EXPECT_EQ(seen.new_path, b);
  EXPECT_EQ(seen.at, 1.25);
  const CorvaLibraryItem* first = row(a);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->marked);
  EXPECT_EQ(marks_find(lib, a.c_str()), -1);
  EXPECT_FALSE(first->decoded) << "decoded again";
  ASSERT_NE(row(b), nullptr);
  EXPECT_EQ(std::string(lib->preview_path), b);
  EXPECT_EQ(lib->autoplay, 1) << "the new part plays as the file did";
}

TEST_F(LibraryTick, TrailSkipsAheadAfterAStall) {
  const double t0 = 50.0;
  corva_library_tick(lib, t0, 0.016f);
  EXPECT_NEAR(lib->trail_clock, t0 + 1.0 / 24, 1e-9);
  EXPECT_EQ(lib->trail.last_time, t0);

  // A 5 s stall: one step at the old clock, a jump to now, one step at now.
  corva_library_tick(lib, t0 + 5.0, 0.016f);
  EXPECT_NEAR(lib->trail_clock, t0 + 5.0 + 1.0 / 24, 1e-9);
  EXPECT_EQ(lib->trail.last_time, t0 + 5.0);

  // Half a second late is caught up step by step.
  corva_library_tick(lib, t0 + 5.5, 0.016f);
  EXPECT_NEAR(lib->trail_clock, t0 + 5.0 + 13.0 / 24, 1e-9);
}

TEST_F(LibraryTick, FullRingDropsAndTheFrontIsTakenFirst) {
  CorvaLibraryItem it{};
  for (int i = 0; i < kCorvaLibJobs + 1; ++i) {
    snprintf(it.path, sizeof it.path, "/back/%d.wav", i);
    enqueue(lib, 0, &it, false);
  }
  EXPECT_EQ(lib->job_count, kCorvaLibJobs);
  EXPECT_STREQ(lib->jobs[(lib->job_head + kCorvaLibJobs - 1) % kCorvaLibJobs].key, "/back/511.wav");

  lib->job_count = 2;
  strcpy(it.path, "/front.wav");
  strcpy(it.audio_path, "/decode-this.wav");
  enqueue(lib, 1, &it, true);
  EXPECT_EQ(lib->job_count, 3);
  EXPECT_STREQ(lib->jobs[lib->job_head].key, "/front.wav");
  EXPECT_STREQ(lib->jobs[lib->job_head].source_path, "/decode-this.wav");
  EXPECT_EQ(lib->jobs[lib->job_head].kind, 1);
  EXPECT_STREQ(lib->jobs[(lib->job_head + 1) % kCorvaLibJobs].key, "/back/0.wav");
}

}  // namespace
