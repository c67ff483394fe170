// Continuing a session from the drawer on a running engine: the takes laid end to end on the tape
// (even a take too short for one frame keeps one), the live session seated on the folder and
// armed; a session recorded at a rate the device will not run at stops before anything changes.
#include <gtest/gtest.h>

#include <string>

#include "app_record_fixture.h"
#include "core/words_support.h"
#include "e2e/burst_wav.h"
#include "hask_drawer_ui.h"
#include "test_support.h"

namespace {

using app_test::RunningRecord;
using hask_test::TempDir;

class DrawerContinue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, hask_library_set_dir(&app_->library, root_.path().c_str()));
    write_ = app_->library.write_dir;
  }
  void TearDown() override {
    app_->engine.armed.store(0);
    lib_set_live(app_.get(), 0);
    hask_session_close(&app_->open_session);
  }
  // A session of two takes: a quarter second and one that is empty; `rate` in their headers.
  std::string session(uint32_t rate) {
    const std::string dir = write_ + "/2026-03-15/090000";
    words_test::make_dirs(dir);
    EXPECT_TRUE(hask_e2e::write_bursts(dir + "/b-0001.wav", 0.25, {}));
    EXPECT_TRUE(hask_e2e::write_bursts(dir + "/b-0002.wav", 0.0, {}));
    for (const char* name : {"/b-0001.wav", "/b-0002.wav"}) {
      std::string bytes = hask_test::read(dir + name);
      for (int i = 0; i < 4; i++) bytes[24 + i] = (char)(rate >> (8 * i));
      const uint32_t byte_rate = rate * 4;
      for (int i = 0; i < 4; i++) bytes[28 + i] = (char)(byte_rate >> (8 * i));
      EXPECT_TRUE(hask_test::write_file(dir + name, bytes));
    }
    hask_library_scan(&app_->library);
    drawer_boot(app_.get(), 0);
    HaskDrawer& d = app_->drawer;
    d.selected = 0;
    browser_sync_takes(app_.get());
    // The session map has been read (continuing waits for it otherwise).
    d.map_job.ready = 1;
    d.map_job.session = 0;
    return dir;
  }

  RunningRecord app_;
  TempDir root_;
  std::string write_;
};

TEST_F(DrawerContinue, LaysTheTakesOnTheTapeAndArms) {
  const std::string dir = session(48000);
  ASSERT_EQ(2, app_->drawer.take_count);
  ASSERT_EQ(nullptr, continue_blocked(app_.get()));
  browser_continue(app_.get());
  EXPECT_EQ(1, app_->engine.armed.load());
  // 0.25 s at 48 kHz, then the empty take's one frame.
  EXPECT_EQ(12000 + 1, app_->engine.write_position.load());
  EXPECT_EQ(2, app_->take_count);
  EXPECT_EQ(0, app_->take_segs[0].start);
  EXPECT_EQ(12000, app_->take_segs[1].start);
  EXPECT_EQ(12001, app_->take_segs[1].end);
  EXPECT_EQ(dir, std::string(app_->open_session.dir));
  EXPECT_EQ(2, app_->open_session.count);
  EXPECT_STREQ("b-0002.wav", app_->open_session.files[1]);
  EXPECT_NE(std::string(app_->toast).find("CONTINUING"), std::string::npos) << app_->toast;
  EXPECT_NE(std::string(app_->toast).find("2 TAKES"), std::string::npos) << app_->toast;
  // A second continue is refused while the session is armed.
  browser_continue(app_.get());
  EXPECT_STREQ("SESSION ACTIVE", app_->toast);
}

TEST_F(DrawerContinue, ARateTheDeviceRefusesStopsFirst) {
  session(44100);
  ASSERT_EQ(44100, app_->drawer.takes[0].rate);
  browser_continue(app_.get());
  EXPECT_STREQ("DEVICE WON'T RUN AT 44K - CAN'T CONTINUE", app_->toast);
  EXPECT_EQ(0, app_->engine.armed.load());
  EXPECT_EQ(0, app_->engine.write_position.load());
  EXPECT_EQ(0, app_->take_count);
  EXPECT_EQ(1, app_->engine.running.load());
}

}  // namespace
