// The drawer's picture workers on real takes: the session map (take starts, overview columns laid
// end to end, continue allowed once it is ready), take outlines carried over when a session gains
// a take, a session card, a map request stopped by a newer selection, and shut-down waiting for all.
#include <gtest/gtest.h>

#include <string>

#include "core/words_support.h"
#include "drawer_model_fixture.h"

using drawer_model_test::DrawerModel;

namespace {

class DrawerPicsThreaded : public DrawerModel {
 protected:
  void TearDown() override {
    drawer_workers_stop(app.get());
    DrawerModel::TearDown();
  }
  bool map_ready() {
    return words_test::wait_for([this] { return d().map_job.running.load() == 0; });
  }
};

TEST_F(DrawerPicsThreaded, TheMapLaysTakesEndToEndAndLetsTheSessionContinue) {
  // One take of 0.25 s and one of 0.75 s: the first holds a quarter of the map.
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}, {"a-000002.wav", 0.75}});
  scan();
  lib_pick(app.get(), 0);
  map_request(app.get());  // the take list is not loaded: nothing starts
  EXPECT_EQ(0, d().map_job.running.load());
  browser_sync_takes(app.get());
  EXPECT_STREQ("READING...", continue_blocked(app.get()));
  map_request(app.get());
  ASSERT_TRUE(map_ready());
  HaskDrawerJob& job = d().map_job;
  ASSERT_EQ(1, job.ready);
  EXPECT_EQ(0, job.session);
  EXPECT_EQ(1, job.fresh);
  ASSERT_EQ(2, job.count);
  EXPECT_FLOAT_EQ(0.0f, job.starts[0]);
  EXPECT_NEAR(0.25f, job.starts[1], 1e-3);
  // The takes are loud throughout: every overview column has sound, at the bursts' level.
  for (int c = 0; c < kDrawerMapColumns; ++c) EXPECT_GT(job.columns[c], 0.3f) << c;
  EXPECT_LT(job.columns[0], 0.51f);
  EXPECT_EQ(nullptr, continue_blocked(app.get()));
  // Asking again for the same session starts nothing; a new take makes the map stale.
  map_request(app.get());
  EXPECT_EQ(0, job.running.load());
  drawer_take_written(app.get(), 0);
  EXPECT_EQ(0, job.ready);
  EXPECT_STREQ("NO TAKES", continue_blocked(app.get()));
}

TEST_F(DrawerPicsThreaded, ANewerSelectionStopsTheRunningMapAndGetsItsOwn) {
  std::vector<drawer_model_test::Take> many;
  for (int i = 1; i <= 40; ++i) many.push_back({"a-0000" + std::to_string(10 + i) + ".wav", 0.5});
  session("2026-01-01/100000", many);
  session("2026-01-02/100000", {{"b-000001.wav", 0.25}});
  scan();
  const int big = row("2026-01-01/100000"), small = row("2026-01-02/100000");
  lib_pick(app.get(), big);
  browser_sync_takes(app.get());
  map_request(app.get());
  lib_pick(app.get(), small);
  browser_sync_takes(app.get());
  // Frames go by until the old worker has ended; then the new request runs for the new selection.
  ASSERT_TRUE(words_test::wait_for([this, small] {
    map_request(app.get());
    std::lock_guard<std::mutex> hold(d().map_job.lock);
    return d().map_job.ready && d().map_job.session == small;
  }));
  EXPECT_EQ(1, d().map_job.count);
}

TEST_F(DrawerPicsThreaded, OutlinesAreComputedOnceAndCarriedOverWhenATakeIsAdded) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}, {"a-000002.wav", 0.25}});
  scan();
  lib_pick(app.get(), 0);
  browser_sync_takes(app.get());
  thumb_request(app.get());
  EXPECT_EQ(2, d().outlines_asked);
  ASSERT_TRUE(words_test::wait_for([this] { return d().outline_busy.load() == 0; }));
  EXPECT_EQ(2, d().outlines_done.load());
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(1, d().outline_ready[k].load()) << k;
    float top = 0;
    for (float v : d().outlines[k]) top = std::max(top, v);
    EXPECT_FLOAT_EQ(1.0f, top);  // normalised to its peak
  }
  thumb_request(app.get());  // same take list: nothing new
  EXPECT_EQ(0, d().outline_busy.load());

  session("2026-01-01/100000", {{"a-000001.wav", 0.25}, {"a-000002.wav", 0.25}, {"a-000003.wav", 0.25}});
  scan();
  drawer_take_written(app.get(), 0);
  browser_sync_takes(app.get());
  ASSERT_EQ(3, d().take_count);
  thumb_request(app.get());
  EXPECT_EQ(1, d().outlines_asked);  // only the new take
  EXPECT_EQ(1, d().outline_ready[0].load());
  ASSERT_TRUE(words_test::wait_for([this] { return d().outline_busy.load() == 0; }));
  EXPECT_EQ(1, d().outlines_done.load());
  EXPECT_EQ(1, d().outline_ready[2].load());
}

TEST_F(DrawerPicsThreaded, ASessionCardIsComputedOnceAndAFailedOneStaysEmpty) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  const HaskSessionEntry e = app->library.sessions[0];
  scard_request(app.get(), 0);
  ASSERT_TRUE(words_test::wait_for([this] { return d().card_busy.load() == 0; }));
  int found = 0;
  const float* outline = scard_find(app.get(), &e, &found);
  ASSERT_NE(nullptr, outline);
  float top = 0;
  for (int i = 0; i < kDrawerBins; ++i) top = std::max(top, outline[i]);
  EXPECT_GT(top, 0.5f);
  EXPECT_EQ(1, d().card_next);
  scard_request(app.get(), 0);  // found: nothing more
  EXPECT_EQ(1, d().card_next);

  // A session whose takes are gone: the card fails and is not asked for again.
  hask_test::remove_tree(write + "/2026-01-01/100000/a-000001.wav");
  scard_request(app.get(), 0);
  EXPECT_EQ(1, d().card_next);
  app->library.sessions[0].takes = 7;  // as if it had grown: a new key
  scard_request(app.get(), 0);
  ASSERT_TRUE(words_test::wait_for([this] { return d().card_busy.load() == 0; }));
  EXPECT_EQ(2, d().cards[1].state.load());
  EXPECT_EQ(nullptr, scard_find(app.get(), &app->library.sessions[0], &found));
  EXPECT_EQ(1, found);
}

}  // namespace
