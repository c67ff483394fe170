// The library player's side of the frame's visuals: the tempo and key of the clip the player holds
// are sensed a slice a frame and shown in the tempo badge, started afresh for a new clip and
// forgotten when the drawer lets the clip go; while a take plays, the stage's clock follows the
// play position and the clip's sound reaches the stage's library history and the walls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/app_record_fixture.h"
#include "corva_audio.h"
#include "hask_main.h"
#include "kit/sense_clips.h"

namespace {

constexpr int kBlock = 256;

// A stereo clip with the same sound on both sides, handed to the player as a load makes it.
CorvaAudio* clip_of(const std::vector<float>& mono, double rate) {
  auto* clip = new CorvaAudio{};
  clip->channels = 2;
  clip->rate = rate;
  clip->frames = (int64_t)mono.size();
  clip->samples = (float*)malloc(mono.size() * 2 * sizeof(float));
  for (size_t i = 0; i < mono.size(); i++) clip->samples[2 * i] = clip->samples[2 * i + 1] = mono[i];
  return clip;
}

std::vector<float> clicks(double bpm, double seconds, double rate) { return sense_test::clicks(bpm, seconds, rate, 0.25); }
std::vector<float> tones(const std::vector<double>& hz, double seconds, double rate) {
  return sense_test::chord(hz, seconds, rate);
}

int argmax(const float* v, int n) { return (int)(std::max_element(v, v + n) - v); }

class LibraryVisuals : public ::testing::Test {
 protected:
  void SetUp() override {
    a = app.get();
    corva_stage_init(&a->stage);
    corva_spectrum_init(&a->analyser);
    corva_player_init(&a->player);
    a->sense.key = -1;
    a->sense_loads = -1;
    a->walls_source = -1;
    a->settings.theme = 0;
    a->settings.wall_source = 1;  // LIBRARY
    a->drawer.playing_take = -1;
  }
  void TearDown() override {
    klib_unload(a);
    layer_player_release(a);
    corva_stage_free(&a->stage);
  }
  // Loads a clip and lets one block of the audio thread take it in.
  void load(CorvaAudio* clip, bool play) {
    corva_player_load(&a->player, clip, play);
    render(1);
    corva_player_free_buffer(corva_player_retired(&a->player));
  }
  void render(int blocks) {
    std::vector<float> l(kBlock), r(kBlock);
    for (int i = 0; i < blocks; i++) corva_player_render(&a->player, l.data(), r.data(), kBlock, 48000.0);
  }
  std::string badge() {
    char text[48];
    return sense_badge(a, text, sizeof text) > 0 ? text : "";
  }
  // Frames until the sensing is done; -1 when it never is.
  int sense_to_the_end() {
    for (int frame = 1; frame <= 2000; frame++) {
      library_visuals_tick(a, 1000);
      if (a->sense.done) return frame;
    }
    return -1;
  }
  app_test::AppRecord app;
  HaskAppState* a = nullptr;
};

TEST_F(LibraryVisuals, TheHeldClipsTempoIsSensedASliceAFrameAndShownInTheBadge) {
  EXPECT_EQ("", badge());
  load(clip_of(clicks(120, 20, 48000), 48000), false);
  library_visuals_tick(a, 1000);
  EXPECT_TRUE(a->sense.running);
  EXPECT_EQ(0u, badge().rfind("TEMPO ", 0)) << badge();
  const int frames = sense_to_the_end();
  // 20 s is 1875 hops of 512 frames: many frames of bounded work, never one long one.
  EXPECT_GT(frames, 10);
  EXPECT_NEAR(120.0, a->sense.bpm, 1.0);
  EXPECT_EQ(0u, badge().rfind("120 BPM  ", 0)) << badge();

  // In the TINY theme nothing is sensed: a new clip is not even looked at.
  a->settings.theme = 1;
  load(clip_of(tones({261.63, 329.63, 392.00}, 10, 48000), 48000), false);
  library_visuals_tick(a, 1000);
  EXPECT_FALSE(a->sense.running);
  EXPECT_EQ(0u, badge().rfind("120 BPM", 0)) << badge();
}

TEST_F(LibraryVisuals, ANewClipStartsAfreshAndLettingTheClipGoForgetsTheResult) {
  load(clip_of(clicks(120, 20, 48000), 48000), false);
  ASSERT_GT(sense_to_the_end(), 0);
  // A short held A minor chord: a key, no tempo.
  load(clip_of(tones({220.0, 261.63, 329.63}, 3, 48000), 48000), false);
  library_visuals_tick(a, 1000);
  EXPECT_FALSE(a->sense.done);
  ASSERT_GT(sense_to_the_end(), 0);
  EXPECT_EQ(21, a->sense.key);
  EXPECT_EQ("-- BPM  A MIN", badge());

  // The drawer lets its clip go: the sensing stops and its result is gone.
  load(clip_of(clicks(120, 20, 48000), 48000), false);
  library_visuals_tick(a, 1000);
  ASSERT_TRUE(a->sense.running);
  klib_unload(a);
  layer_player_release(a);
  EXPECT_FALSE(a->sense.running);
  EXPECT_EQ(-1, a->sense.key);
  EXPECT_EQ("", badge());
  library_visuals_tick(a, 1000);  // no clip: nothing starts
  EXPECT_FALSE(a->sense.running);
}

TEST_F(LibraryVisuals, WhileATakePlaysTheStageFollowsThePlayPositionAndHearsTheClip) {
  load(clip_of(tones({1000.0}, 3, 48000), 48000), true);
  render(200);  // 51,456 frames in: more than a whole analysis block
  const int64_t pos = a->player.shown_pos.load();
  ASSERT_GT(pos, kSpectrumFft);

  library_visuals_tick(a, 1000);  // nothing plays as far as the drawer knows: no rows
  EXPECT_EQ(nullptr, corva_stage_row(&a->stage, 1, 0));

  a->drawer.playing_take = 0;
  library_visuals_tick(a, 2000);
  EXPECT_DOUBLE_EQ((double)pos / 48000.0, a->stage.clock_pos);
  const float* row = corva_stage_row(&a->stage, 1, 0);
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(113, argmax(row, kCorvaStageBands));  // the band 1 kHz maps to
  const float* wall = corva_stage_row(&a->stage, 0, 0);
  ASSERT_NE(nullptr, wall) << "the LIBRARY walls take the library's rows";
  EXPECT_EQ(113, argmax(wall, kCorvaStageBands));

  // At most a row every 33 ms.
  library_visuals_tick(a, 2032);
  EXPECT_EQ(nullptr, corva_stage_row(&a->stage, 1, 1));
  library_visuals_tick(a, 2033);
  EXPECT_NE(nullptr, corva_stage_row(&a->stage, 1, 1));

  // A new clip empties the library's history.
  load(clip_of(tones({1000.0}, 3, 48000), 48000), true);
  a->drawer.playing_take = -1;
  library_visuals_tick(a, 3000);
  EXPECT_EQ(nullptr, corva_stage_row(&a->stage, 1, 0));
}

}  // namespace
