// The OPTIONS rows without a window: stepping the input device, rate and buffer on devices of the
// test's own (with refusals that keep the old value and a lost stream that disarms), the plain
// setting rows and what each saves, rows whose object this build lacks, the confirmations of
// REMOTE CONTROL and BROADCAST, row names, and the panels the remote control opens and closes.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "app_record_fixture.h"
#include "hask_pa_mac.h"

using app_test::AppRecord;
using app_test::RunningRecord;

namespace {

// ---------------------------------------------------------------------------------------------
// INPUT DEVICE
// ---------------------------------------------------------------------------------------------

TEST(OptDevice, StepsToTheNextDeviceThatOpensAndSavesIt) {
  RunningRecord app;
  ASSERT_STREQ("take.wav [File]", app.device());
  const int file = app->engine.device_index;
  const int count = app->engine.device_count;
  // With three or more entries the next and the previous one differ, so a step in the wrong
  // direction would show.
  ASSERT_GE(count, 3);
  // The list is a ring: were the File entry last of three, at index 2, the next would be (2 + 1) %
  // 3 = 0.
  const int next = (file + 1) % count;
  const std::string next_name = app->engine.devices[next].name;

  // ctl_opt_row answers null when the row moved, and otherwise the text of the refusal.
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_INPUT_DEVICE, 1));
  EXPECT_EQ(next, app->engine.device_index);
  // What is kept is the device's name, not its index; the settings, the toast and the file must
  // agree on it.
  EXPECT_EQ(next_name, app->settings.device);
  EXPECT_EQ(next_name, app->toast);
  EXPECT_TRUE(app.saved("device", next_name));
  EXPECT_EQ(1, app->engine.running.load());

  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_INPUT_DEVICE, -1));  // back the other way
  EXPECT_EQ(file, app->engine.device_index);
  EXPECT_STREQ("take.wav [File]", app->settings.device);
}

TEST(OptDevice, DevicesThatWillNotOpenAreSkippedAndNoneOpeningKeepsTheOld) {
  RunningRecord app;
  const int file = app->engine.device_index;
  // entry gives the index of a named device, or -1 when the list doesn't hold it.
  const int quad = app.entry("quad [ALSA]");
  const int fallback = app.entry("default [ALSA]");
  ASSERT_GE(quad, 0);
  ASSERT_GE(fallback, 0);
  const int count = app->engine.device_count;
  // The first device forwards is gone: the step goes on to the one after it.
  const int first = (file + 1) % count, second = (file + 2) % count;
  // The failure is set by the entry's input_index, which is not its place in the engine's list. 0
  // means that it was accepted.
  ASSERT_EQ(0, hask_pa_test_fail(app->engine.devices[first].input_index));
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_INPUT_DEVICE, 1));
  EXPECT_EQ(second, app->engine.device_index);

  // Every other device gone: the step keeps the device in use and says so.
  ASSERT_EQ(nullptr, opt_device_to(app.get(), file));
  // The File entry in use is left out, so it is the one device that can still be opened when the
  // step finds no other.
  for (int k = 0; k < count; k++)
    if (k != file) hask_pa_test_fail(app->engine.devices[k].input_index);
  // A marker in place of the device name. If the refused step wrote the settings at all, even with
  // the name of the device in use, this text would be gone.
  snprintf(app->settings.device, sizeof app->settings.device, "%s", "as saved");
  EXPECT_STREQ("device refused - kept old", ctl_opt_row(app.get(), OPT_INPUT_DEVICE, 1));
  EXPECT_STREQ("DEVICE REFUSED - KEPT OLD", app->toast);
  EXPECT_EQ(file, app->engine.device_index);
  EXPECT_STREQ("as saved", app->settings.device);
  EXPECT_EQ(1, app->engine.running.load());
}

TEST(OptDevice, OneDeviceIsRefusedWithoutReopeningAndNoneIsSaid) {
  // With a single entry the next device is the device itself, (0 + 1) % 1 = 0, so there is nothing
  // to step to.
  RunningRecord one(nullptr, engine_test::kNullAlsa);
  ASSERT_EQ(1, one->engine.device_count);
  // The generation goes up by one when the stream is opened again, as the test of the EXCLUSIVE
  // row checks. Reading it before and after tells a plain refusal from a reopen that ended on the
  // same device.
  const int gen = hask_engine_rig_gen();
  EXPECT_STREQ("device refused - kept old", ctl_opt_row(one.get(), OPT_INPUT_DEVICE, 1));
  EXPECT_EQ(gen, hask_engine_rig_gen());  // nothing was reopened

  AppRecord none;  // no engine opened: an empty list
  EXPECT_STREQ("no input devices", ctl_opt_row(none.get(), OPT_INPUT_DEVICE, -1));
  EXPECT_STREQ("NO INPUT DEVICES", none->toast);
}

TEST(OptDevice, AnArmedSessionListensAgainOnlyWhenTheStreamCameBack) {
  RunningRecord app;
  // Armed is set by hand on a running engine. The step below replaces the stream, and the session
  // must still be armed once the new one runs.
  app->engine.armed.store(1);
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_INPUT_DEVICE, 1));
  EXPECT_EQ(1, app->engine.armed.load());

  // The device in use is lost: a buffer change cannot bring the stream back.
  ASSERT_EQ(0, hask_pa_test_fail(app->engine.devices[app->engine.device_index].input_index));
  // The step has to reopen the device that was just made to fail, so neither the new size nor the
  // old one can run. The engine then ends up stopped and disarmed, rather than armed with no input
  // behind it.
  EXPECT_STREQ("audio down - check input device", ctl_opt_row(app.get(), OPT_BUFFER, 1));
  EXPECT_STREQ("AUDIO DOWN - CHECK INPUT DEVICE", app->toast);
  EXPECT_EQ(0, app->engine.armed.load());
  EXPECT_EQ(0, app->engine.running.load());
}

// ---------------------------------------------------------------------------------------------
// SAMPLE RATE and BUFFER
// ---------------------------------------------------------------------------------------------

TEST(OptRate, StepsThroughTheRatesAndAutoKeepsTheRunningRate) {
  // The default device is used here because the File input takes only one rate, as the next test
  // shows.
  RunningRecord app("default");
  // A saved rate of 0 is AUTO. It has its own place in the ring of choices, between 96000 and
  // 44100.
  ASSERT_EQ(0, app->settings.sample_rate);
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_SAMPLE_RATE, 1));  // AUTO -> 44100
  EXPECT_STREQ("RATE CHANGED", app->toast);
  EXPECT_EQ(44100, app->engine.rate);
  EXPECT_EQ(44100, app->settings.sample_rate);
  EXPECT_TRUE(app.saved("sample_rate", "44100"));

  // Going to AUTO saves 0 but leaves the stream alone, so the settings and the engine differ from
  // here on: 0 against 44100.
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_SAMPLE_RATE, -1));  // 44100 -> AUTO
  EXPECT_STREQ("RATE AUTO - APPLIES ON NEXT LAUNCH", app->toast);
  EXPECT_EQ(0, app->settings.sample_rate);
  EXPECT_EQ(44100, app->engine.rate);

  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_SAMPLE_RATE, -1));  // AUTO -> 96000, wrapping
  EXPECT_EQ(96000, app->settings.sample_rate);
  EXPECT_EQ(96000, app->engine.rate);
  EXPECT_EQ(1, app->engine.running.load());
}

TEST(OptRate, RefusalsKeepTheOldRate) {
  RunningRecord app;  // the File input runs only at its file's 48 kHz
  // One step forwards from AUTO asks for 44100. The File input can't run at that rate, so the
  // engine must be running at 48000 again afterwards and the setting must still be AUTO.
  EXPECT_STREQ("rate refused - kept old", ctl_opt_row(app.get(), OPT_SAMPLE_RATE, 1));
  EXPECT_STREQ("RATE REFUSED - KEPT OLD", app->toast);
  EXPECT_EQ(48000, app->engine.rate);
  EXPECT_EQ(0, app->settings.sample_rate);
  EXPECT_EQ(1, app->engine.running.load());

  // A take count of 1 is enough for the refusal, though no session is armed. The File input would
  // refuse the rate as well, so the different text shows that the tape is checked first.
  app->engine.takes.store(1);  // a take on the tape: its rate stays
  EXPECT_STREQ("stop the session first - rate is set on an empty tape", ctl_opt_row(app.get(), OPT_SAMPLE_RATE, 1));
  EXPECT_EQ(0, app->settings.sample_rate);
  // Put back before the fixture goes away, since no recorded audio stands behind this count.
  app->engine.takes.store(0);
}

TEST(OptBuffer, StepsThroughTheSizesWrappingAndFromAnUnlistedSize) {
  RunningRecord app;
  struct Case {
    int from;
    int step;
    int to;
  };
  // The sizes form a ring: 512 forwards gives 64, and 64 backwards gives 512. An unlisted 1000
  // doesn't wrap; one step forwards brings it to 512.
  const Case cases[] = {{256, 1, 512}, {512, 1, 64}, {64, -1, 512}, {128, -1, 64}, {1000, 1, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " step " + std::to_string(c.step));
    // This sets the engine's size, and the step must start from there rather than from the saved
    // one. In the fourth case the settings hold 512 from the case before; a step back from that
    // would give 256 and not 64.
    ASSERT_EQ(0, hask_engine_set_buffer(&app->engine, c.from));
    EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_BUFFER, c.step));
    EXPECT_EQ(c.to, app->engine.buffer_frames);
    EXPECT_EQ(c.to, app->settings.buffer_frames);
    EXPECT_TRUE(app.saved("buffer_frames", std::to_string(c.to)));
  }
}

// ---------------------------------------------------------------------------------------------
// Rows that change a setting
// ---------------------------------------------------------------------------------------------

TEST(OptSettingRows, EachStepLandsOnItsValueAndIsSavedAtOnceUnlessTheAutosaveWritesIt) {
  // field points to a member of the settings, so one loop can set and read a different int32_t for
  // each row. saved_now is false for rows that leave the writing to the autosave; their file must
  // still be empty right after the step.
  struct Case {
    const char* name;
    int row;
    int step;
    int32_t HaskSettings::*field;
    int32_t before;
    int32_t after;
    const char* toast;  // null: none
    bool saved_now;
  };
  // Values outside a row's list come back into it: a bit depth of 20 goes to 16 and a loop fade of
  // 9 to 4. Rows with two values flip in either direction, so theme goes from 0 to 1 with a step
  // of -1. scope_fall_off is inverted: 1 is the waterfall off.
  const Case cases[] = {
      {"bit depth up", OPT_BIT_DEPTH, 1, &HaskSettings::bit_depth, 16, 24, nullptr, false},
      {"bit depth down", OPT_BIT_DEPTH, -1, &HaskSettings::bit_depth, 24, 16, nullptr, false},
      {"bit depth odd", OPT_BIT_DEPTH, 1, &HaskSettings::bit_depth, 20, 16, nullptr, false},
      {"theme", OPT_THEME, -1, &HaskSettings::theme, 0, 1, nullptr, true},
      {"waterfall off", OPT_SCOPE_WATERFALL, 1, &HaskSettings::scope_fall_off, 0, 1, "SCOPE WATERFALL OFF", false},
      {"waterfall on", OPT_SCOPE_WATERFALL, 1, &HaskSettings::scope_fall_off, 1, 0, "SCOPE WATERFALL ON", false},
      {"waveform wraps", OPT_WAVEFORM, 1, &HaskSettings::wave_look, 2, 0, nullptr, true},
      {"waveform back", OPT_WAVEFORM, -1, &HaskSettings::wave_look, 0, 2, nullptr, true},
      {"line px from 4", OPT_LINE_PX, 1, &HaskSettings::wave_px, 4, 1, nullptr, true},
      {"line px from 1", OPT_LINE_PX, 1, &HaskSettings::wave_px, 1, 2, nullptr, true},
      {"line px back from 1", OPT_LINE_PX, -1, &HaskSettings::wave_px, 1, 4, nullptr, true},
      {"line px back from 3", OPT_LINE_PX, -1, &HaskSettings::wave_px, 3, 2, nullptr, true},
      {"tie", OPT_TIE, 1, &HaskSettings::wave_tie, 0, 1, nullptr, true},
      {"remote off", OPT_REMOTE, 1, &HaskSettings::remote, 1, 0, "REMOTE CONTROL OFF", true},
      {"remote on", OPT_REMOTE, -1, &HaskSettings::remote, 0, 1, "REMOTE CONTROL ON", true},
      {"loop fade wraps", OPT_LOOP_FADE, 1, &HaskSettings::loop_fade, 5, 0, nullptr, true},
      {"loop fade back", OPT_LOOP_FADE, -1, &HaskSettings::loop_fade, 0, 5, nullptr, true},
      {"loop fade out of range", OPT_LOOP_FADE, 1, &HaskSettings::loop_fade, 9, 4, nullptr, true},
      {"tailnet", OPT_TAILNET, 1, &HaskSettings::peers_tailnet, 0, 1, nullptr, true},
      {"updates off", OPT_UPDATES, 1, &HaskSettings::updates, 1, 0, "UPDATES OFF", true},
      {"wall source back", OPT_WALL_SOURCE, -1, &HaskSettings::wall_source, 0, 2, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app for each case, so that the toast and the settings file start empty and whatever
    // they hold afterwards comes from this one step.
    AppRecord app;
    // Written past the row, which saves nothing and allows values that the row itself wouldn't
    // give, such as 20 bits.
    app->settings.*c.field = c.before;
    EXPECT_EQ(nullptr, ctl_opt_row(app.get(), c.row, c.step));
    EXPECT_EQ(c.after, app->settings.*c.field);
    EXPECT_STREQ(c.toast ? c.toast : "", app->toast);
    EXPECT_EQ(c.saved_now, !app.ini().empty());
  }
}

TEST(OptSettingRows, ColourSlotsStepOverElevenChoicesEachInItsOwnSlot) {
  AppRecord app;
  // The choices are 0 to 10 in a ring, so one step back from 0 gives 10 and one step forwards from
  // there gives 0 again.
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_COLOR_FIRST + 3, -1));  // DEFAULT backwards: PINK
  EXPECT_EQ(10, app->settings.vis_color[3]);
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_COLOR_FIRST + 3, 1));
  EXPECT_EQ(0, app->settings.vis_color[3]);
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_COLOR_LAST, 0));  // ENTER steps forwards
  EXPECT_EQ(1, app->settings.vis_color[17]);
  // Slot 3 is back at 0 after its two steps, so slots 0 to 16 must all read 0. A row that wrote to
  // a neighbour's slot would show here.
  for (int slot = 0; slot < 17; slot++) EXPECT_EQ(0, app->settings.vis_color[slot]) << slot;
  EXPECT_TRUE(app.saved("vis_color_17", "1"));
}

TEST(OptSettingRows, ExclusiveKeepsTheWishAndReopensShared) {
  RunningRecord app;
  const int gen = hask_engine_rig_gen();
  // The stream comes back shared, and the row still counts as moved: the wish for exclusive use
  // stays at 1 in both the settings and the engine, and the toast tells the user what was really
  // obtained.
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_EXCLUSIVE, 1));
  EXPECT_EQ(1, app->settings.exclusive);
  EXPECT_EQ(1, app->engine.exclusive);
  EXPECT_STREQ("SHARED - OTHER APPS CAN USE IT", app->toast);
  EXPECT_EQ(gen + 1, hask_engine_rig_gen());  // the stream was opened again
  EXPECT_TRUE(app.saved("exclusive", "1"));
  EXPECT_EQ(1, app->engine.running.load());

  // The device gone: the wish goes back with the refusal.
  ASSERT_EQ(0, hask_pa_test_fail(app->engine.devices[app->engine.device_index].input_index));
  // This step would take the wish from 1 to 0. The stream can't be opened again, so both fields
  // must read 1 afterwards and still agree with each other.
  EXPECT_STREQ("audio down - check input device", ctl_opt_row(app.get(), OPT_EXCLUSIVE, 1));
  EXPECT_EQ(1, app->settings.exclusive);
  EXPECT_EQ(1, app->engine.exclusive);
}

// ---------------------------------------------------------------------------------------------
// Rows whose object this build lacks
// ---------------------------------------------------------------------------------------------

TEST(OptMissing, RowsWithoutTheirObjectSayWhyAndChangeNothing) {
  // why is the answer to the caller and toast the text on screen. They are compared apart because
  // they can differ: the UPDATES answer adds a reason that its toast leaves out, and some refusals
  // show no toast.
  struct Case {
    int row;
    int step;
    const char* why;
    const char* toast;  // "" for none
  };
  // A row can be refused because its object isn't there, because its action needs a desktop, or
  // because it takes only step 0. WORDS stands here twice: step 1 gets the answer about steps, not
  // the one about the transcriber, so the step is checked first.
  const Case cases[] = {
      {OPT_LINK, 1, "link not in this build", "LINK NOT IN THIS BUILD"},
      {OPT_LINK_INPUT, -1, "link not in this build", "LINK NOT IN THIS BUILD"},
      {OPT_BROADCAST, 1, "no broadcast in this build", "NO BROADCAST IN THIS BUILD"},
      {OPT_INPUTS, 0, "inputs not available", "INPUTS NOT AVAILABLE"},
      {OPT_DRIVER_PANEL, 0, "asio devices only", "ASIO DEVICES ONLY"},
      {OPT_UPDATES, 0, "updates are off in this copy (no release.json beside it)", "UPDATES ARE OFF IN THIS COPY"},
      {OPT_WORDS, 0, "no transcriber - see how it works, words", "NO TRANSCRIBER - SEE HOW IT WORKS, WORDS"},
      {OPT_HOW_IT_WORKS, 0, "headless", ""},
      {OPT_KEYS, 0, "headless", ""},
      {OPT_TRAINING, 0, "headless", ""},
      {OPT_WHATS_NEW, 0, "headless", ""},
      {OPT_ROOT, 0, "headless", ""},
      {OPT_LANDING, 0, "headless", ""},
      {OPT_OPEN_FOLDER, 0, "headless", ""},
      {OPT_WORDS, 1, "this row has no steps - activate it (step 0)", ""},
      {OPT_ROOT, -1, "this row has no steps - activate it (step 0)", ""},
      {OPT_VISUALIZER, 1, "this row has no steps - activate it (step 0)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kOptionRows[c.row] + std::string(" step ") + std::to_string(c.step));
    AppRecord app;
    // A copy of the whole settings, compared byte for byte below, so that a change to any field
    // shows and not just one to the row's own.
    const HaskSettings before = app->settings;
    // opt_view takes no app, so its state isn't renewed with the fixture and each case sets it. It
    // is open here to catch a row that closes the pane and is refused afterwards.
    opt_view()->open = 1;
    EXPECT_STREQ(c.why, ctl_opt_row(app.get(), c.row, c.step));
    EXPECT_STREQ(c.toast, app->toast);
    EXPECT_EQ(0, memcmp(&before, &app->settings, sizeof before));
    EXPECT_EQ(1, opt_view()->open);  // a refused row leaves the pane as it was
    EXPECT_TRUE(app.ini().empty());
  }
}

TEST(OptMissing, LandingWhileArmedIsRefusedBeforeAnyChooser) {
  // With false the app isn't headless. The same row answers "headless" in the table above, so
  // "stop first" can only come from the armed session.
  AppRecord app(false);
  app->engine.armed.store(1);
  EXPECT_STREQ("stop first", ctl_opt_row(app.get(), OPT_LANDING, 0));
  EXPECT_STREQ("STOP FIRST", app->toast);
}

TEST(OptMissing, BroadcastLeftOnFromTheSettingsFileNarrowsThePortAgain) {
  AppRecord app;
  // The setting is on as if it had been read from the file. Turning broadcast on is refused in
  // this build, but turning it off must still work, or the setting could never be cleared from
  // this row.
  app->settings.broadcast = 1;
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_BROADCAST, 1));
  EXPECT_EQ(0, app->settings.broadcast);
  EXPECT_STREQ("OFF AIR", app->toast);
  EXPECT_TRUE(app.saved("broadcast", "0"));
}

// With a desktop: ROOT and LANDING ask the folder chooser (a stand-in zenity answering from the
// environment) and keep the old folder on a cancel or while armed.
class OptChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script prints PICK_ANSWER as the chosen folder and exits with PICK_CODE, or with 0 when
    // that is unset. A test steers the chooser through these two variables alone.
    ASSERT_TRUE(hask_test::write_file(bin_ / "zenity",
                                      "#!/bin/sh\nprintf '%s\\n' \"$PICK_ANSWER\"\nexit \"${PICK_CODE:-0}\"\n"));
    // Without the execute bits the search through PATH would pass this file over.
    ASSERT_EQ(0, chmod((bin_ / "zenity").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((root_ + "/land").c_str(), 0700));
  }
  // Members are built in the order they are declared, and root_ and path_ read these two folders,
  // so the folders must stand first. They are also destroyed last.
  hask_test::TempDir bin_, dir_;
  const std::string root_ = dir_ / "music";
  hask_test::ScopedEnv path_{"PATH", (bin_.path() + ":/usr/bin:/bin").c_str()};
  hask_test::ScopedEnv display_{"DISPLAY", ":77"};
};

TEST_F(OptChooser, RootAndLandingComeFromTheChooser) {
  AppRecord app(false);
  {
    hask_test::ScopedEnv answer("PICK_ANSWER", root_.c_str());
    app->engine.armed.store(1);
    // A valid folder is waiting in PICK_ANSWER, so the empty root shows that the armed session
    // stopped the row and not a failed choice.
    EXPECT_STREQ("stop first", ctl_opt_row(app.get(), OPT_ROOT, 0));
    EXPECT_STREQ("", app->library.root);
    app->engine.armed.store(0);
    EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_ROOT, 0));
    EXPECT_STREQ("ROOT SET", app->toast);
    EXPECT_EQ(root_, app->library.root);
    EXPECT_TRUE(app.saved("library_dir", root_));
  }
  {
    hask_test::ScopedEnv answer("PICK_ANSWER", (root_ + "/land").c_str());
    EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_LANDING, 0));
    EXPECT_STREQ("LANDING SET", app->toast);
    EXPECT_EQ(root_ + "/land", app->library.write_dir);
  }
  {
    hask_test::ScopedEnv answer("PICK_ANSWER", dir_.path().c_str());
    // The script still prints an existing folder while it exits with 1, so the exit status alone
    // must decide that nothing was chosen.
    hask_test::ScopedEnv code("PICK_CODE", "1");  // cancelled
    EXPECT_STREQ("no folder chosen", ctl_opt_row(app.get(), OPT_ROOT, 0));
    EXPECT_EQ(root_, app->library.root);
  }
}

TEST(OptWords, ActivationSwitchesTheTranscriberAndSaves) {
  AppRecord app;
  app.keep();  // for the worker the shutdown may not wait for
  app->settings.words = 0;
  // The row is refused while the app has no transcriber, so one is set up first, switched off like
  // the setting. Its command does nothing and succeeds.
  hask_words_init(&app->words, "true {wav}", 0);
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_WORDS, 0));
  // The saved setting and the transcriber's own switch must move together; checking only one would
  // miss a row that forgets the other.
  EXPECT_EQ(1, app->settings.words);
  EXPECT_EQ(1, app->words.on);
  EXPECT_STREQ("WORDS ON", app->toast);
  EXPECT_TRUE(app.saved("words", "1"));
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_WORDS, 0));
  EXPECT_EQ(0, app->words.on);
  EXPECT_STREQ("WORDS OFF", app->toast);
  hask_words_shutdown(&app->words);
}

// ---------------------------------------------------------------------------------------------
// Focus and names
// ---------------------------------------------------------------------------------------------

TEST(OptFocus, TheRowIsFocusedForItsActionAndTheFocusComesBack) {
  AppRecord app;
  // The focus is put on a row other than the one acted on. If ctl_opt_row worked on the focused
  // row, wave_look would move and theme would stay at 0.
  opt_view()->focus = OPT_WAVEFORM;
  EXPECT_EQ(nullptr, ctl_opt_row(app.get(), OPT_THEME, 0));  // no action of its own: steps forwards
  EXPECT_EQ(1, app->settings.theme);
  EXPECT_EQ(OPT_WAVEFORM, opt_view()->focus);
  EXPECT_EQ(0, app->settings.wave_look);  // the focused row was not touched
  // kOptionRowCount is the first index past the end, and -1 lies just before the start. Both must
  // be refused without moving the focus.
  EXPECT_STREQ("no such row (state.options lists them)", ctl_opt_row(app.get(), kOptionRowCount, 1));
  EXPECT_STREQ("no such row (state.options lists them)", ctl_opt_row(app.get(), -1, 1));
  EXPECT_EQ(OPT_WAVEFORM, opt_view()->focus);
}

TEST(OptNames, RowsAreFoundIgnoringCaseBlanksDashesAndUnderscores) {
  struct Case {
    const char* name;
    int row;
  };
  // With case, blanks, dashes and underscores set aside, the rest must match a whole row name:
  // "tailnet peer" is a letter short and "tailnet peerss" a letter long. "---" comes down to an
  // empty name, which matches no row.
  const Case cases[] = {
      {"TAILNET PEERS", OPT_TAILNET}, {"tailnet peers", OPT_TAILNET}, {"Tailnet-Peers", OPT_TAILNET},
      {"tailnet_peers", OPT_TAILNET}, {" t a i l n e t p e e r s ", OPT_TAILNET}, {"tailnetpeers", OPT_TAILNET},
      {"input device", OPT_INPUT_DEVICE}, {"FLOOR COLOR", OPT_COLOR_LAST}, {"WHAT'S NEW", OPT_WHATS_NEW},
      {"whats new", -1},  // the apostrophe is part of the name
      {"tailnet peer", -1}, {"tailnet peerss", -1}, {"", -1}, {"---", -1}, {"LINK", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.row, opt_row_named(c.name)) << "'" << c.name << "'";
  EXPECT_EQ(-1, opt_row_named(nullptr));
  // A round trip over the whole table. Two rows whose names differ only in the ignored characters
  // would fail here, because the later one would be found at the earlier one's index or the
  // reverse.
  for (int i = 0; i < kOptionRowCount; i++) EXPECT_EQ(i, opt_row_named(kOptionRows[i])) << kOptionRows[i];
}

// ---------------------------------------------------------------------------------------------
// "option" over the command set
// ---------------------------------------------------------------------------------------------

TEST(OptOption, ArgumentsAndConfirmationsAreCheckedBeforeTheRowMoves) {
  AppRecord app;
  struct Case {
    const char* args;
    const char* error;
  };
  // The confirmation is asked for before the row's own check: broadcast without it is told to
  // confirm, and with it is told that the build has none. Remote control starts on, so a step in
  // either direction turns it off and needs the confirmation.
  const Case cases[] = {
      {"{}", "name is missing"},
      {"{\"name\":\"\"}", "name is missing"},
      {"{\"name\":\"nosuch\"}", "no such row (state.options lists them)"},
      {"{\"name\":\"theme\",\"step\":\"up\"}", "step is 1, -1 or 0 (ENTER)"},
      {"{\"name\":\"remote control\"}", "turning remote off needs confirm=true"},
      {"{\"name\":\"remote control\",\"step\":-1,\"confirm\":false}", "turning remote off needs confirm=true"},
      {"{\"name\":\"broadcast\",\"step\":1}", "widening the port needs confirm=true"},
      {"{\"name\":\"broadcast\",\"confirm\":true}", "no broadcast in this build"},
      {"{\"name\":\"ABLETON LINK\"}", "link not in this build"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, app.error("option", c.args)) << c.args;
    // The theme row exists and could have moved, so its 0 shows that a bad step is refused and not
    // taken as ENTER. One app serves all the cases, so a field that moved by mistake would fail
    // the later ones too.
    EXPECT_EQ(0, app->settings.theme);
    EXPECT_EQ(1, app->settings.remote);
    EXPECT_EQ(0, app->settings.broadcast);
  }
}

TEST(OptOption, StepsByTheSignOfStepAndActivatesWithout) {
  AppRecord app;
  // The size of step doesn't matter: -7 moves one place back, from 2 to 1, and 0.5 one place
  // forwards, to 2 again.
  EXPECT_EQ("true", app_test::member(app.call("option", "{\"name\":\"loop fade\",\"step\":-7}"), "ok"));
  EXPECT_EQ(1, app->settings.loop_fade);  // from 2 one place back
  EXPECT_EQ("true", app_test::member(app.call("option", "{\"name\":\"loop_fade\",\"step\":0.5}"), "ok"));
  EXPECT_EQ(2, app->settings.loop_fade);
  // The name may also come as "value". Without a step the row is activated, which for this one
  // means a step forwards, from 2 to 3.
  EXPECT_EQ("true", app_test::member(app.call("option", "{\"value\":\"Loop-Fade\"}"), "ok"));  // ENTER
  EXPECT_EQ(3, app->settings.loop_fade);
  // The setting is 0 after this call, yet the fixture's next call is still answered, so the same
  // test can turn it on again.
  EXPECT_EQ("true", app_test::member(app.call("option", "{\"name\":\"remote control\",\"confirm\":true}"), "ok"));
  EXPECT_EQ(0, app->settings.remote);
  EXPECT_EQ("true", app_test::member(app.call("option", "{\"name\":\"remote control\"}"), "ok"));  // on: no confirm
  EXPECT_EQ(1, app->settings.remote);
}

// ---------------------------------------------------------------------------------------------
// Panels
// ---------------------------------------------------------------------------------------------

TEST(OptPanel, OpenAndCloseAnswersForEveryPanel) {
  struct Case {
    const char* args;
    const char* error;  // "" for success
  };
  // open counts as true when it is left out, and it may be a boolean or a number. The panels that
  // can't open here still accept a close, which succeeds although they were never open. Names
  // ignore case and take a dash for an underscore, as in "whats-new".
  const Case cases[] = {
      {"{}", "name is missing"},
      {"{\"name\":\"\"}", "name is missing"},
      {"{\"name\":\"drawer\"}", "options, library, inputs, chain, help, training, whats_new or keys"},
      {"{\"name\":\"options\"}", ""},
      {"{\"name\":\"Options\",\"open\":false}", ""},
      {"{\"name\":\"chain\",\"open\":0}", ""},
      {"{\"name\":\"library\"}", ""},
      {"{\"name\":\"Library\",\"open\":0}", ""},
      {"{\"name\":\"inputs\",\"open\":true}", "inputs not available"},
      {"{\"name\":\"inputs\",\"open\":false}", ""},
      {"{\"name\":\"help\"}", "headless"},
      {"{\"name\":\"training\",\"open\":1}", "headless"},
      {"{\"name\":\"whats_new\"}", "headless"},
      {"{\"name\":\"whats-new\",\"open\":0}", ""},
      {"{\"name\":\"keys\"}", "headless"},
      {"{\"name\":\"keys\",\"open\":false}", ""},
  };
  AppRecord app;
  // The order of the cases counts, as they share one app: options and library are each opened by
  // one case and closed by the next, while chain is closed without having been opened.
  for (const Case& c : cases) EXPECT_EQ(c.error, app.error("panel", c.args)) << c.args;
}

TEST(OptPanel, FlagsShowInTheStateDocumentAndTheRegistry) {
  RunningRecord app;
  // A device gone since the list was made leaves it when the pane opens.
  const int quad = app.entry("quad [ALSA]");
  ASSERT_GE(quad, 0);
  ASSERT_EQ(0, hask_pa_test_fail(app->engine.devices[quad].input_index));
  ASSERT_EQ("", app.error("panel", "{\"name\":\"options\"}"));
  EXPECT_EQ(-1, app.entry("quad [ALSA]"));
  // Compared by name, since the index of the device in use can shift when another entry drops out
  // of the list.
  EXPECT_STREQ("take.wav [File]", app.device());

  ASSERT_EQ("", app.error("panel", "{\"name\":\"chain\",\"open\":true}"));
  EXPECT_EQ(1, app->chain_open);
  ASSERT_EQ("", app.error("panel", "{\"name\":\"library\"}"));
  // Opening the library sets bit 12 of train_done. The mask keeps the check free of the other bits
  // in the same field.
  EXPECT_EQ(1 << 12, app->settings.train_done & (1 << 12));
  st_mirror(app.get());
  // member takes and returns JSON text, so panels is cut out first and then searched as a document
  // of its own. A string keeps its quotes, which is why the registry values below are compared
  // with "ON" in quotes while true stands bare.
  const std::string panels = app_test::member(app.state(), "panels");
  EXPECT_EQ("true", app_test::member(panels, "options"));
  EXPECT_EQ("true", app_test::member(panels, "chain"));
  EXPECT_EQ("true", app_test::member(panels, "library"));
  const std::string registry = app_test::member(app.state(), "registry");
  EXPECT_EQ("\"ON\"", app_test::member(registry, "options")) << registry;
  EXPECT_EQ("\"ON\"", app_test::member(registry, "chain")) << registry;

  ASSERT_EQ("", app.error("panel", "{\"name\":\"options\",\"open\":0}"));
  ASSERT_EQ("", app.error("panel", "{\"name\":\"chain\",\"open\":0}"));
  ASSERT_EQ("", app.error("panel", "{\"name\":\"library\",\"open\":0}"));
  // The state is fetched again because the earlier text is a copy from before the panels were
  // closed.
  const std::string closed = app_test::member(app.state(), "panels");
  EXPECT_EQ("false", app_test::member(closed, "library"));
  EXPECT_EQ("false", app_test::member(closed, "options"));
  EXPECT_EQ("false", app_test::member(closed, "chain"));
}

TEST(OptPanel, TheChainOpensOnceAndMarksItsTrainingStepOnce) {
  AppRecord app;
  ASSERT_EQ("", app.error("panel", "{\"name\":\"chain\"}"));
  EXPECT_EQ(1, app->chain_open);
  EXPECT_STREQ("Open the chain", app->hint);
  // The hint is emptied by hand, so a text found after the second call could only have been set by
  // that call.
  app->hint[0] = '\0';
  ASSERT_EQ("", app.error("panel", "{\"name\":\"chain\"}"));  // already open: nothing more
  EXPECT_EQ(1, app->chain_open);
  EXPECT_STREQ("", app->hint);
}

}  // namespace
