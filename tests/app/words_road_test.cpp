// The transcriber, outbox and cut collection plugged into the session road: a take written by
// session control gets its outbox record at once (no words yet), is queued for words and, once
// heard, has its sidecar and the record again with its words; the catch-up queues the newest
// session's takes; der_tick shows a finished cut. The test plays the audio device through the
// engine's callback and runs the main thread's ticks. Test threads only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine_fixture.h"
#include "hask_derive.h"
#include "hask_main.h"
#include "test_support.h"
#include "core/words_support.h"

using engine_test::Signal;
using hask_test::exists;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using hask_test::write_file;
using words_test::make_dirs;
using words_test::recorded_runs;
using words_test::slurp_text;
using words_test::wait_for;

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 48000;

class WordsRoad : public ::testing::Test {
 protected:
  TempDir root;
  TempDir side;
  std::string harrow = side / "harrow";
  std::string ctl = side / "ctl";
  ScopedEnv harrow_env{"PENNFOLD_HARROW_DIR", harrow.c_str()};
  // The core program's default sound setup: a converting "default" over ALSA's null device.
  engine_test::Sound sound{std::string(engine_test::kNullAlsa) + engine_test::kDefaultAlsa};
  std::unique_ptr<HaskAppState> app = std::make_unique<HaskAppState>();
  bool words_started = false;
  bool engine_started = false;

  void SetUp() override {
    make_dirs(ctl);
    make_dirs(harrow + "/connect");
    ASSERT_EQ(0, hask_library_set_dir(&app->library, root.path().c_str()));
    hask_layers_load(&app->layers, app->library.write_dir);
    HaskAppHooks hooks = {};
    hask_main_words_hooks(&hooks);
    hask_main_set_hooks(&hooks);
  }

  void TearDown() override {
    if (words_started) {
      unlink((ctl + "/hold").c_str());
      EXPECT_TRUE(wait_for([&] { return hask_words_pending(&app->words) == 0; }));
      hask_words_shutdown(&app->words);
    }
    if (engine_started) hask_engine_destroy(&app->engine);
    hask_layers_free(&app->layers);
    hask_main_set_hooks(nullptr);
    hask_library_set_clear_cuts(nullptr);
    if (words_started) words_test::retire(app.release());
  }

  void start_words(int on = 1) {
    app->settings.words = on;
    std::string cmd = "sh '" + words_test::fixture("fake_transcriber.sh") + "' '" + ctl + "' {wav}";
    hask_words_init(&app->words, cmd.c_str(), on);
    words_started = true;
  }

  void start_engine() {
    ASSERT_EQ(0, hask_engine_init(&app->engine, kBlock, nullptr, 0, 0, 60.0, kRate));
    engine_started = true;
    hask_tape_grow_ahead(&app->engine.tape, 0, 3);
    app->engine.running.store(1);
    app->engine.threshold.store(0.1f);
    app->engine.gate_out.store(0.0f);
    app->engine.hold.store(0);
    app->engine.pre_roll.store(2400);
    app->engine.look_back.store(0);
    app->engine.post_roll.store(4800);
  }

  // One burst the gate turns into a take, sealed by the silence after it.
  void take() {
    engine_test::feed_engine(&app->engine, Signal().tone(9600, 0.5f).silence(24000));
  }

  // A session folder of the library with takes that have no words yet.
  std::string session_with(const char* day, const char* time, std::vector<std::string> names) {
    std::string folder = std::string(app->library.write_dir) + "/" + day + "/" + time;
    make_dirs(folder);
    for (const std::string& n : names) write_file(folder + "/" + n, "RIFF");
    return folder;
  }
};

TEST_F(WordsRoad, WrittenTakeGetsItsRecordAtOnceAndAgainWithItsWords) {
  write_file(ctl + "/out", "{\"text\": \"first take\"}");
  write_file(ctl + "/hold", "");
  start_words();
  start_engine();
  session_toggle(app.get());
  take();
  drain_takes(app.get());
  spill_tick(app.get());
  ASSERT_EQ(1, app->open_session.count);
  const std::string path = std::string(app->open_session.dir) + "/" + app->open_session.files[0];
  const std::string record = harrow + "/connect/outbox/hask-" + app->open_session.ids[0] + ".jsonl";

  // Written right after the take and its manifest, while the transcriber still works on it.
  ASSERT_TRUE(wait_for([&] { return hask_words_state(&app->words, app->open_session.files[0]) == 2; }));
  EXPECT_NE(slurp_text(record).find("\"seconds\": 0."), std::string::npos) << slurp_text(record);
  EXPECT_NE(slurp_text(record).find("\"text\": null}}\n"), std::string::npos) << slurp_text(record);

  unlink((ctl + "/hold").c_str());
  ASSERT_TRUE(wait_for([&] { return app->words.done.load() == 1; }));
  ASSERT_TRUE(wait_for([&] { return slurp_text(record).find("\"text\": \"first take\"}}\n") != std::string::npos; }));
  char words[64];
  EXPECT_EQ(1, hask_words_sidecar(path.c_str(), words, sizeof words));
  EXPECT_STREQ("first take", words);
  auto runs = recorded_runs(ctl + "/args");
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ((std::vector<std::string>{path}), runs[0]);
  session_toggle(app.get());
}

TEST_F(WordsRoad, CatchUpQueuesTheNewestSessionsTakesWithoutWords) {
  write_file(ctl + "/hold", "");
  start_words();
  session_with("2026-04-30", "090000", {"hask-00000x.wav"});
  std::string newest = session_with("2026-05-01", "101010", {"hask-00000a.wav", "hask-00000b.wav", "hask-00000c.wav"});
  write_file(newest + "/00000b.txt", "heard before");
  hask_library_scan(&app->library);
  ASSERT_GE(app->library.count, 2);
  words_catch_up(app.get());
  // Two takes without words: one being heard, one waiting; the older session is left alone.
  EXPECT_EQ(2, hask_words_pending(&app->words));
  EXPECT_EQ(0, hask_words_state(&app->words, "hask-00000b.wav"));
  EXPECT_EQ(0, hask_words_state(&app->words, "hask-00000x.wav"));
}

TEST_F(WordsRoad, CatchUpDoesNothingWhileWordsAreOffOrWithoutATranscriber) {
  session_with("2026-05-01", "101010", {"hask-00000a.wav"});
  hask_library_scan(&app->library);
  start_words(0);
  words_catch_up(app.get());
  EXPECT_EQ(0, hask_words_pending(&app->words));
  app->settings.words = 1;
  app->words.command[0] = '\0';
  words_catch_up(app.get());
  EXPECT_EQ(0, hask_words_pending(&app->words));
}

TEST_F(WordsRoad, FinishedCutIsShownByTheFrameTick) {
  if (!hask_derive_can()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string folder = session_with("2026-05-01", "101010", {});
  std::string bad = folder + "/hask-00000a.wav";
  write_file(bad, "not audio");
  const char* paths[] = {bad.c_str()};
  ASSERT_EQ(0, hask_derive_begin(paths, nullptr, 1, 0));
  ASSERT_TRUE(wait_for([] { return hask_derive_busy() == 0; }));
  der_tick(app.get());
  EXPECT_STREQ("FFMPEG FAILED", app->toast);
  app->toast[0] = '\0';
  der_tick(app.get());  // collected once
  EXPECT_STREQ("", app->toast);
}

TEST_F(WordsRoad, DeletingASessionDeletesItsCutCopies) {
  std::string folder = session_with("2026-05-01", "101010", {"hask-00000a.wav"});
  make_dirs(folder + "/mp3");
  write_file(folder + "/mp3/hask-00000a.mp3", "cut");
  hask_library_scan(&app->library);
  ASSERT_EQ(1, app->library.count);
  hask_library_delete(&app->library, 0);
  EXPECT_FALSE(exists(folder + "/mp3/hask-00000a.mp3"));
  EXPECT_FALSE(exists(folder));
}

}  // namespace
