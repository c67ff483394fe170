// The application glue on a private record: settings to faders to engine controls, training
// steps, the live check, the settings autosave, the quit rule, the gate announcement's state and
// the sibling follower on the event bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "corva_bus.h"
#include "hask_log.h"
#include "hask_controls.h"
#include "hask_guide.h"
#include "hask_main.h"
#include "hask_settings.h"
#include "test_support.h"

namespace {

// The tests write expected frame counts as seconds times this rate: a pre-roll of 0.5 s is 24,000
// frames.
constexpr double kRate = 48000.0;

// A zeroed record with default settings and an engine rate, as start-up leaves it.
class MainGlue : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so no hint, toast or mask carries over. The rate has
  // to be set by hand because no device is opened here, and roll times in seconds become frame
  // counts through it.
  void SetUp() override {
    app_ = std::make_unique<HaskAppState>();
    hask_settings_defaults(&app_->settings);
    app_->engine.rate = kRate;
  }
  // True when a log line after `from` holds `text`.
  static bool logged_since(int32_t from, const std::string& text) {
    // The log outlives a single test, so callers take hask_log_total() before the action and pass
    // it as `from`; lines left by earlier tests are then not searched.
    char line[kLogLineBytes];
    for (int32_t n = from; n < hask_log_total(); ++n)
      if (hask_log_get(n, line, sizeof line) && std::string(line).find(text) != std::string::npos) return true;
    return false;
  }
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  static int count_since(int32_t from, const std::string& text) {
    int count = 0;
    char line[kLogLineBytes];
    for (int32_t n = from; n < hask_log_total(); ++n)
      if (hask_log_get(n, line, sizeof line) && std::string(line).find(text) != std::string::npos) ++count;
    return count;
  }

  std::unique_ptr<HaskAppState> app_;
};

// ---------------------------------------------------------------------------------------------
// Faders and controls
// ---------------------------------------------------------------------------------------------

TEST_F(MainGlue, SettingsMapThroughFadersOntoEngineControls) {
  // Values on different scales are mixed on purpose. The threshold and view scale turn from
  // decibels into linear factors, -40 dB into 0.01 and -48 dB into about 0.004, while exit_db
  // stays in decibels. Times become frames: a hold_norm of 0.5 comes out as 0.125 s, or 6,000
  // frames.
  HaskSettings& s = app_->settings;
  s.threshold_db = -40;
  s.exit_db = 12;
  s.hold_norm = 0.5f;
  s.pre_roll_s = 0.5f;
  s.post_roll_s = 1.0f;
  s.look_back_s = 2.0f;
  s.gain = 1.5f;
  s.scale_db = -48;
  s.hpf_hz = 80;
  s.lpf_hz = 9000;
  s.peak_hz = 1200;
  s.peak_q = 3;
  s.monitor = 1;
  s.normalize_monitor = 1;
  s.bit_depth = 24;
  // The order counts: the settings fill the faders first, then apply_controls carries the values
  // on to the engine. Swapped, the engine would be set from the zeroed faders of a new record.
  faders_from_settings(app_.get());
  apply_controls(app_.get());
  const HaskEngine& e = app_->engine;
  EXPECT_NEAR(e.threshold.load(), 0.01, 1e-6);
  EXPECT_NEAR(e.gate_out.load(), 12.0, 1e-4);
  // Frame counts may be off by one, which leaves room for rounding on the way through the float
  // faders.
  EXPECT_NEAR(e.hold.load(), 0.125 * kRate, 1);
  EXPECT_NEAR(e.pre_roll.load(), 0.5 * kRate, 1);
  EXPECT_NEAR(e.post_roll.load(), 1.0 * kRate, 1);
  EXPECT_NEAR(e.look_back.load(), 2.0 * kRate, 1);
  EXPECT_NEAR(e.gain.load(), 1.5, 1e-6);
  EXPECT_NEAR(e.view_scale.load(), std::pow(10.0, -48.0 / 20.0), 1e-6);
  EXPECT_FLOAT_EQ(e.low_cut.load(), 80);
  EXPECT_FLOAT_EQ(e.high_cut.load(), 9000);
  EXPECT_FLOAT_EQ(e.focus.load(), 1200);
  EXPECT_FLOAT_EQ(e.focus_q.load(), 3);
  EXPECT_EQ(e.monitor.load(), 1);
  EXPECT_EQ(e.auto_level.load(), 1);
  EXPECT_EQ(e.bit_depth.load(), 24);
  // Neither hold nor latch is set in the new record, so the gate is not forced open.
  EXPECT_EQ(e.force_open.load(), 0);
}

// The side faders and the settings hold the same eight controls: every step of every one of them,
// taken to the faders and written back (as any fader moved by hand writes all eight), leaves the
// settings bit for bit as they were.
TEST_F(MainGlue, SettingsToFadersAndBackChangeNoStepOfAnyControl) {
  HaskSettings& s = app_->settings;
  for (int id = 0; id < kFaderCount; ++id) {
    const HaskControl& c = kHaskControls[id];
    SCOPED_TRACE(c.key);
    // Rounded, not cut: a float step such as 0.1 is not exact, and a quotient just under a whole
    // number would lose the last step.
    const int steps = (int)std::lround(((double)c.max - c.min) / c.step);
    int moved = 0;
    // The upper bound is included, so both ends of the range are tried, steps + 1 values in all.
    // Each value is worked out from the minimum, so errors don't add up. The settings are not
    // reset between controls: those already walked stay at their last step while the next one
    // moves.
    for (int k = 0; k <= steps; ++k) {
      hask_control_put(&c, &s, (float)((double)c.min + (double)c.step * k));
      // The copy is taken after the put, so any rounding done there is not counted as a change.
      // All eight values are kept because settings_from_faders writes all eight, and a move of one
      // control could disturb another.
      float before[kFaderCount];
      for (int j = 0; j < kFaderCount; ++j) before[j] = *hask_control_float(&kHaskControls[j], &s);
      faders_from_settings(app_.get());
      settings_from_faders(app_.get());
      for (int j = 0; j < kFaderCount; ++j)
        moved += memcmp(&before[j], hask_control_float(&kHaskControls[j], &s), sizeof(float)) != 0;
    }
    // One check for each control, with the number of changed values, instead of a failure line for
    // every step.
    EXPECT_EQ(0, moved) << "of " << steps + 1 << " steps";
  }
}

TEST_F(MainGlue, ZeroRollsGiveZeroFramesAndHoldOrLatchForcesTheGate) {
  HaskSettings& s = app_->settings;
  s.pre_roll_s = 0;
  // A negative time is held to 0 by the fader, and so gives 0 frames and not a negative count.
  s.post_roll_s = -1;
  s.look_back_s = 0;
  faders_from_settings(app_.get());
  EXPECT_EQ(app_->faders[HASK_FADER_PRE], 0.0f);
  EXPECT_EQ(app_->faders[HASK_FADER_POST], 0.0f);
  // All four pairs are tried. The gate is forced when either flag is set, and the rolls stay at 0
  // frames in each case, so forcing the gate brings no roll time back.
  for (int hold : {0, 1})
    for (int latch : {0, 1}) {
      app_->hold = hold;
      app_->latch = latch;
      apply_controls(app_.get());
      EXPECT_EQ(app_->engine.force_open.load(), hold || latch ? 1 : 0);
      EXPECT_EQ(app_->engine.pre_roll.load(), 0);
      EXPECT_EQ(app_->engine.post_roll.load(), 0);
    }
}

// An order stands for 6 dB of slope: 24 gives 4, 13 gives 2 and 72 gives 12. Slopes of 0, 5 and
// -12 come out at the lowest order, 1, and 200, which would be 33, stops at the number of stages.
// The slopes are read straight from the settings, so no fader step comes before apply_controls.
TEST_F(MainGlue, FilterSlopesBecomeOrdersWithinTheEnginesStages) {
  const struct {
    int32_t slope;
    int32_t order;
  } cases[] = {{24, 4}, {0, 1}, {5, 1}, {6, 1}, {13, 2}, {72, 12}, {200, kHaskEngineFilterStages}, {-12, 1}};
  for (const auto& c : cases) {
    app_->settings.hpf_slope = c.slope;
    app_->settings.lpf_slope = c.slope;
    apply_controls(app_.get());
    EXPECT_EQ(app_->engine.low_cut_order.load(), c.order) << c.slope;
    EXPECT_EQ(app_->engine.high_cut_order.load(), c.order) << c.slope;
  }
}

// ---------------------------------------------------------------------------------------------
// Training, outputs
// ---------------------------------------------------------------------------------------------

TEST_F(MainGlue, TrainingStepIsMarkedAndShownOnce) {
  const int32_t from = hask_log_total();
  train(app_.get(), 11);
  EXPECT_STREQ(app_->hint, "Stack one");
  EXPECT_EQ(app_->hint_update, 0);
  // Bit n of the mask stands for step n, so step 11 sets 1 << 11 and leaves the others clear.
  EXPECT_EQ(app_->settings.train_done, 1 << 11);
  // The hint is emptied by hand so that a second showing would be seen; the log count below checks
  // the same for the log line.
  app_->hint[0] = '\0';
  train(app_.get(), 11);
  EXPECT_STREQ(app_->hint, "");
  EXPECT_EQ(count_since(from, "training: layer"), 1);
  // Step numbers run from 0 to 25. 26 and -1 lie just outside and must leave the mask alone, while
  // 25, the last, is still accepted.
  train(app_.get(), 26);
  train(app_.get(), -1);
  EXPECT_EQ(app_->settings.train_done, 1 << 11);
  train(app_.get(), 25);
  EXPECT_EQ((uint32_t)app_->settings.train_done, (1u << 11) | (1u << 25));
}

// The guide's questions by step id; step 11 is "layer".
TEST_F(MainGlue, GuideQuestionsReadAndMarkTheTrainingMasks) {
  // A step counts as unseen just between being done and being looked at, so learn_unseen is false
  // before train, true after it and false again after learn_seen. Done and seen are separate
  // masks: marking a step seen does not undo it.
  HaskAppState* app = app_.get();
  const HaskTrainStep* layer = hask_step(11);
  ASSERT_NE(layer, nullptr);
  EXPECT_FALSE(learn_done(layer->id, app));
  EXPECT_FALSE(learn_unseen(layer->id, app));
  train(app, 11);
  EXPECT_TRUE(learn_done(layer->id, app));
  EXPECT_TRUE(learn_unseen(layer->id, app));
  learn_seen(layer->id, app);
  EXPECT_TRUE(learn_done(layer->id, app));
  EXPECT_FALSE(learn_unseen(layer->id, app));
  EXPECT_EQ((uint32_t)app->settings.train_seen, 1u << 11);

  // Ids no track holds, and none at all, change and answer nothing.
  for (const char* id : {"no such step", "", static_cast<const char*>(nullptr)}) {
    learn_seen(id, app);
    EXPECT_FALSE(learn_done(id, app));
    EXPECT_FALSE(learn_unseen(id, app));
  }
  EXPECT_EQ((uint32_t)app->settings.train_seen, 1u << 11);
}

TEST_F(MainGlue, GuideResetClearsBothMasksAndTheHintAndSavesAtOnce) {
  hask_test::TempDir dir;
  // APPDATA points at a temporary folder, so the save lands there and not in the settings of
  // whoever runs the tests.
  hask_test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  HaskAppState* app = app_.get();
  train(app, 11);
  // Both masks and the hint must hold something before the reset, or finding them empty afterwards
  // would prove nothing.
  learn_seen(hask_step(11)->id, app);
  ASSERT_STRNE(app->hint, "");
  learn_reset(app);
  EXPECT_EQ(app->settings.train_done, 0);
  EXPECT_EQ(app->settings.train_seen, 0);
  EXPECT_STREQ(app->hint, "");
  EXPECT_FALSE(learn_done(hask_step(11)->id, app));
  std::string text;
  // No autosave_tick runs in this test, so the file can come from learn_reset alone.
  ASSERT_TRUE(hask_test::read_file(dir / "PennFold/hask.ini", &text));
  EXPECT_NE(text.find("train_done = 0"), std::string::npos) << text;
  EXPECT_NE(text.find("train_seen = 0"), std::string::npos) << text;
}

TEST_F(MainGlue, OutputNamesAndAuto) {
  EXPECT_STREQ(out_current(app_.get()), "NONE");
  snprintf(app_->engine.output_in_use, sizeof app_->engine.output_in_use, "Speakers");
  EXPECT_STREQ(out_current(app_.get()), "Speakers");
  // Auto depends on the name in the settings, not on the output in use: "Speakers" being open
  // leaves it at 1, and choosing the same name in the settings turns it to 0.
  EXPECT_EQ(out_auto(app_.get()), 1);
  snprintf(app_->settings.output, sizeof app_->settings.output, "Speakers");
  EXPECT_EQ(out_auto(app_.get()), 0);
}

TEST_F(MainGlue, SealForReopenWithNothingRecordingKeepsTheArmedWord) {
  app_->engine.armed.store(1);
  // The armed word is handed back and also left in place, since no recording has to be sealed.
  EXPECT_EQ(seal_for_reopen(app_.get()), 1);
  EXPECT_EQ(app_->engine.armed.load(), 1);
}

// ---------------------------------------------------------------------------------------------
// Live check
// ---------------------------------------------------------------------------------------------

TEST_F(MainGlue, LiveCheckReportsAudioDownAfterHalfASecondAndBackWhenFramesMove) {
  snprintf(app_->engine.device_name, sizeof app_->engine.device_name, "input.wav [File]");
  const int32_t from = hask_log_total();
  // live_ms is the time the frames last moved. frames_total stays at 0 until the second half of
  // the test, so each tick up to there sees a standstill measured from 10000.
  app_->live_ms = 10000;
  live_tick(app_.get(), 10400);  // a stall of 400 ms shows nothing
  EXPECT_EQ(app_->audio_down, 0);
  // The limit is passed only beyond 500 ms: exactly 500 is still quiet, 501 reports.
  live_tick(app_.get(), 10500);
  EXPECT_EQ(app_->audio_down, 0);
  live_tick(app_.get(), 10501);
  EXPECT_EQ(app_->audio_down, 1);
  EXPECT_STREQ(app_->toast, "AUDIO DOWN - CHECK INPUT DEVICE");
  EXPECT_TRUE(logged_since(from, "audio down: no frames for 500 ms on input.wav [File]"));
  live_tick(app_.get(), 13000);  // reported once
  EXPECT_EQ(count_since(from, "audio down: no frames"), 1);

  app_->engine.armed.store(1);
  // A changed frame count is what ends the outage. The armed flag just adds LISTENING to the
  // toast.
  app_->engine.frames_total.store(256);
  live_tick(app_.get(), 13016);
  EXPECT_EQ(app_->audio_down, 0);
  EXPECT_STREQ(app_->toast, "AUDIO BACK - input.wav [File] - LISTENING");
  EXPECT_TRUE(logged_since(from, "audio back on input.wav [File]"));
  // The frames stand still again, but for 384 ms counted from 13016. Had the last tick not moved
  // live_ms on, the wait would still count from 10000 and report at once.
  live_tick(app_.get(), 13400);
  EXPECT_EQ(app_->audio_down, 0);
}

TEST_F(MainGlue, LiveCheckCountsAcrossTheMillisecondWrap) {
  // Unsigned subtraction carries over the wrap: 0x100 - 0xFFFFFF00 is 0x200, or 512 ms, just past
  // the limit. A signed or wider difference would go wrong here.
  app_->live_ms = 0xFFFFFF00u;
  live_tick(app_.get(), 0x00000100u);  // 512 ms later, across the wrap
  EXPECT_EQ(app_->audio_down, 1);
  app_->engine.frames_total.store(1);
  live_tick(app_.get(), 0x00000110u);
  EXPECT_EQ(app_->audio_down, 0);
  // The device name is empty in this record, so the toast ends right after the dash.
  EXPECT_STREQ(app_->toast, "AUDIO BACK - ");  // disarmed: no LISTENING
}

// ---------------------------------------------------------------------------------------------
// Autosave
// ---------------------------------------------------------------------------------------------

TEST_F(MainGlue, AutosaveWritesOnlyWhenSomethingChanged) {
  hask_test::TempDir dir;
  hask_test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  const std::string file = dir / "PennFold/hask.ini";
  // autosave_tick compares the settings with this copy; making them equal first means there is
  // nothing to save.
  app_->settings_saved = app_->settings;
  autosave_tick(app_.get());
  EXPECT_FALSE(hask_test::exists(file));
  app_->settings.threshold_db = -21;
  autosave_tick(app_.get());
  std::string text;
  ASSERT_TRUE(hask_test::read_file(file, &text));
  EXPECT_NE(text.find("threshold_db = -21.00"), std::string::npos) << text;
  // With the file removed, a needless second write would show as a new file.
  ASSERT_EQ(remove(file.c_str()), 0);
  autosave_tick(app_.get());  // saved copy caught up: nothing more to write
  EXPECT_FALSE(hask_test::exists(file));
}

// ---------------------------------------------------------------------------------------------
// Quit rule
// ---------------------------------------------------------------------------------------------

TEST_F(MainGlue, QuitWithNothingPendingIsAcceptedWithoutAToast) {
  app_->quit_requested = 1;
  EXPECT_EQ(hask_quit_ready(app_.get()), 1);
  EXPECT_STREQ(app_->toast, "");
  EXPECT_EQ(app_->quit_refused, 0);
}

// One take that can't reach the disk (its frames are not on the tape): the first quit is refused
// with the singular texts, the second goes through and says what was discarded.
TEST_F(MainGlue, QuitIsRefusedOnceWhileATakeCanNotBeWritten) {
  // A single second of sound, frames 0 to 48,000. The record has no such sound to write, so saving
  // the take fails.
  app_->take_segs[0] = HaskTakeSeg{0, 48000, 0};
  app_->take_count = 1;
  app_->quit_requested = 1;
  const int32_t from = hask_log_total();
  EXPECT_EQ(hask_quit_ready(app_.get()), 0);
  // The refusal takes the request back, so the program goes on until the user asks again;
  // quit_refused remembers that the warning was given.
  EXPECT_EQ(app_->quit_requested, 0);
  EXPECT_EQ(app_->quit_refused, 1);
  EXPECT_STREQ(app_->toast, "1 TAKE NOT SAVED - DISK ERROR - QUIT AGAIN TO DISCARD");
  EXPECT_TRUE(logged_since(from, "quit refused: 1 take not on disk"));
  EXPECT_TRUE(logged_since(from, "SAVING 1 TAKE..."));

  // A second take joins after the refusal, which brings out the plural text. The earlier refusal
  // still counts, so this quit is not refused anew for the new take.
  app_->take_segs[1] = HaskTakeSeg{48000, 96000, 0};
  app_->take_count = 2;
  app_->quit_requested = 1;
  EXPECT_EQ(hask_quit_ready(app_.get()), 1);
  EXPECT_TRUE(logged_since(from, "quit: 2 takes discarded (disk error, second quit)"));
}

// ---------------------------------------------------------------------------------------------
// Event bus
// ---------------------------------------------------------------------------------------------

TEST_F(MainGlue, GateIsAnnouncedOnChangeAndOncePerSecond) {
  // -1 is neither closed nor open, so the first tick differs from it whatever the gate's state and
  // must announce.
  app_->gate_announced = -1;
  bus_gate_tick(app_.get(), 5000);  // the first tick always announces
  EXPECT_EQ(app_->gate_announced, 0);
  EXPECT_EQ(app_->gate_announced_ms, 5000u);
  // 999 ms after the last announcement, with the state unchanged: still too early to repeat it.
  bus_gate_tick(app_.get(), 5999);
  EXPECT_EQ(app_->gate_announced_ms, 5000u);
  app_->engine.would_open_published.store(1);  // disarmed: the trigger decides
  bus_gate_tick(app_.get(), 6100);
  EXPECT_EQ(app_->gate_announced, 1);
  EXPECT_EQ(app_->gate_announced_ms, 6100u);
  app_->engine.armed.store(1);  // armed: the gate itself decides
  // 100 ms after the last one, so it is the change that announces. The trigger is still set, but
  // the armed gate is closed and the state drops to 0.
  bus_gate_tick(app_.get(), 6200);
  EXPECT_EQ(app_->gate_announced, 0);
  app_->engine.gate_open_published.store(1);
  app_->audio_down = 1;  // a dead input never counts as open
  // The state stays 0 though the gate is published open, so the repeat comes from the one-second
  // rule: 1,100 ms have passed since 6200.
  bus_gate_tick(app_.get(), 7300);
  EXPECT_EQ(app_->gate_announced, 0);
  EXPECT_EQ(app_->gate_announced_ms, 7300u);
}

TEST_F(MainGlue, SiblingLinkEventsTurnTheFollowerOnAndItLapses) {
  // The listener is opened before anything is sent, so the events have a port to arrive at.
  ASSERT_TRUE(corva_bus_listen(&app_->bus, CORVA_BUS_PORT));
  CorvaBus sender = {};
  ASSERT_TRUE(corva_bus_open(&sender));
  // Two link events go out in order; the first names another target, the second names hask, which
  // is the one meant for this follower.
  ASSERT_TRUE(corva_bus_event(&sender, "mirl", CORVA_BUS_PORT, "link", "{\"target\":\"other\",\"on\":1}", false));
  ASSERT_TRUE(corva_bus_event(&sender, "mirl", CORVA_BUS_PORT, "link", "{\"target\":\"hask\",\"on\":1}", false));
  bool on = false;
  // Delivery takes real time, so the loop polls for up to about a second and stops at the toast.
  // The clock given to the follower stays at 1000 throughout, so the lapse below does not depend
  // on the number of polls.
  for (int i = 0; i < 100 && !on; ++i) {
    usleep(10 * 1000);
    mirl_remote_tick(app_.get(), 1000);
    on = std::string(app_->toast) == "MIRL REMOTE ON";
  }
  EXPECT_TRUE(on) << app_->toast;
  // The link holds for about three seconds without a new event: at 2,999 ms it is still on, at
  // 3,001 ms it is off.
  mirl_remote_tick(app_.get(), 3999);
  EXPECT_STREQ(app_->toast, "MIRL REMOTE ON");
  mirl_remote_tick(app_.get(), 4001);
  EXPECT_STREQ(app_->toast, "MIRL REMOTE OFF");
  corva_bus_close(&sender);
  corva_bus_close(&app_->bus);
}

// The status line the view shows: the callback's share of its buffer, the buffer's length, the
// worst callback's share and the drawing time; without callbacks or buffer time, audio is down.
TEST(PerfStatus, SaysWhatAudioAndDrawingCost) {
  // In the first case 15,000 of 2,000,000 microseconds is 0.75%, shown as 0.8%. The 2,000,000
  // spread over 375 callbacks gives buffers of 5.33 ms, and the worst callback, 2,000
  // microseconds, is 37.5% of one, shown as 38%. The third case has callbacks but no buffer time
  // to divide by, so it reads as not running.
  const struct {
    HaskPerfFigures f;
    const char* want;
  } cases[] = {
      {{4.25, 375, 15000, 2000000, 2000}, "AUDIO USES 0.8% OF EACH 5.3 MS BUFFER (WORST 38%) - DRAWING TAKES 4.2 MS A FRAME"},
      {{12.0, 0, 0, 0, 0}, "AUDIO IS NOT RUNNING - DRAWING TAKES 12.0 MS A FRAME"},
      {{3.0, 10, 100, 0, 50}, "AUDIO IS NOT RUNNING - DRAWING TAKES 3.0 MS A FRAME"},  // no buffer time
  };
  for (const auto& c : cases) {
    char text[192];
    perf_status_text(c.f, text, sizeof text);
    EXPECT_STREQ(c.want, text);
  }
}

}  // namespace
