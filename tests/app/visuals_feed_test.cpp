// The frame's feed of the live spectrum and the stage's walls: a 1 kHz tone played through the
// File input peaks in the band 1 kHz maps to, in the live rows and in the walls; when the feed
// runs (theme, FALL, the spectrum view, the 33 ms pace); the rows the layout asks for; and what
// the WALL option does to the walls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/app_record_fixture.h"
#include "hask_main.h"

namespace {

std::string tone_1k() {
  return pa_test::make_wav(pa_test::Wav::S16, 2, 48000, 48000 * 3, [](int f, int) {
    return 0.4f * (float)std::sin(6.283185307179586 * 1000.0 * f / 48000.0);
  });
}

int argmax(const float* v, int n) { return (int)(std::max_element(v, v + n) - v); }

class VisualsFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    HaskAppState* a = app.get();
    hask_spectrum_init(&a->spectrum);
    corva_stage_init(&a->stage);
    a->walls_source = -1;
    a->settings.theme = 0;
    a->settings.scope_fall_off = 0;
    a->settings.hud_mode = 0;
    a->settings.wall_source = 0;
    a->view.scope_w = 600;
    a->view.scope_h = 400;
    // The File input is paced in real time: wait for a full block of the tone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (a->engine.mono_count.load() < kSpectrumFft + 4800 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(a->engine.mono_count.load(), kSpectrumFft) << "the File input did not run";
  }
  app_test::RunningRecord app{nullptr, app_test::sound_alsa(), true, tone_1k()};
};

TEST_F(VisualsFeed, AToneFromTheFileInputPeaksInItsBandAndReachesTheWalls) {
  HaskAppState* a = app.get();
  ASSERT_EQ(a->engine.rate, 48000);
  spectrum_tick(a, 1000);
  ASSERT_EQ(a->spectrum.count, 1u);
  const float* row = hask_spectrum_newest(&a->spectrum);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(argmax(row, kSpectrumBands), 113);
  EXPECT_FLOAT_EQ(row[113], 1.0f);
  const float* wall = corva_stage_row(&a->stage, 0, 0);
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(argmax(wall, kCorvaStageBands), 113);
  EXPECT_DOUBLE_EQ(a->stage.hist[0].last_push, 1.0);
}

TEST_F(VisualsFeed, RunsOnlyWhereAPictureShowsAndAtItsPace) {
  struct Case {
    const char* what;
    int theme, fall_off, hud;
    uint32_t at;  // ms after a feed at 1000
    bool feeds;
  };
  const Case cases[] = {
      {"the waterfall, 33 ms on", 0, 0, 0, 33, true},
      {"the waterfall, 32 ms on: too soon", 0, 0, 0, 32, false},
      {"the spectrum view with FALL off", 0, 1, 1, 40, true},
      {"FALL off on the threshold view", 0, 1, 0, 40, false},
      {"the TINY theme", 1, 0, 1, 40, false},
  };
  HaskAppState* a = app.get();
  for (const Case& c : cases) {
    a->settings.theme = 0;
    a->settings.scope_fall_off = 0;
    a->settings.hud_mode = 0;
    a->spectrum_ms = 0;
    spectrum_tick(a, 1000);
    const uint64_t before = a->spectrum.count;
    a->settings.theme = c.theme;
    a->settings.scope_fall_off = c.fall_off;
    a->settings.hud_mode = c.hud;
    spectrum_tick(a, 1000 + c.at);
    EXPECT_EQ(a->spectrum.count - before, c.feeds ? 1u : 0u) << c.what;
  }
}

TEST_F(VisualsFeed, RowsFollowTheLayout) {
  struct Case {
    int hud, w, h;
    int rows;
  };
  const Case cases[] = {{0, 600, 400, 200}, {1, 600, 400, 100}, {0, 90, 400, 40}, {0, 4000, 400, 720}};
  HaskAppState* a = app.get();
  for (const Case& c : cases) {
    a->settings.hud_mode = c.hud;
    a->view.scope_w = c.w;
    a->view.scope_h = c.h;
    a->spectrum_ms = 0;
    spectrum_tick(a, 5000);
    EXPECT_EQ(a->spectrum.rows_shown, c.rows) << c.w << "x" << c.h << " view " << c.hud;
  }
}

TEST_F(VisualsFeed, WallOptionChoosesWhatTheWallsHold) {
  HaskAppState* a = app.get();
  spectrum_tick(a, 1000);
  spectrum_tick(a, 1040);
  EXPECT_EQ(a->stage.hist[0].count, 2u);
  // LIBRARY with nothing playing: the walls empty.
  a->settings.wall_source = 1;
  spectrum_tick(a, 1080);
  EXPECT_EQ(a->stage.hist[0].count, 0u);
  // ALL shows the input while the library is silent; the change itself starts the walls afresh.
  a->settings.wall_source = 2;
  spectrum_tick(a, 1120);
  EXPECT_EQ(a->stage.hist[0].count, 1u);
  EXPECT_EQ(a->walls_source, 2);
  // The library player's tick pushes nothing from the input side.
  walls_push(a, 1, 1130);
  EXPECT_EQ(a->stage.hist[0].count, 1u);
}

}  // namespace
