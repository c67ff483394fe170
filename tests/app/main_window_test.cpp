// The window modes' helpers without a window: where screenshots, the stall log and the screenshot
// request live, and the live call's answer when the quit rule refuses (the window stays, the run
// goes on).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hask_drawer_ui.h"
#include "hask_main.h"
#include "test_support.h"

namespace {

struct StateFolderCase {
  const char* name;
  const char* state;  // XDG_STATE_HOME; null unsets it
  const char* home;   // HOME; null unsets it
  const char* want;   // null: no folder
};

class StateFolder : public ::testing::TestWithParam<StateFolderCase> {};

// A relative XDG_STATE_HOME is ignored (it would name a folder below wherever the process runs).
TEST_P(StateFolder, NamesTheFolderUnderTheStateHome) {
  const StateFolderCase& c = GetParam();
  hask_test::ScopedEnv state("XDG_STATE_HOME", c.state);
  hask_test::ScopedEnv home("HOME", c.home);
  char out[256] = "x";
  if (!c.want) {
    EXPECT_EQ(hask_state_folder(out, sizeof out, 0), -1);
    EXPECT_STREQ(out, "");
    return;
  }
  ASSERT_EQ(hask_state_folder(out, sizeof out, 0), 0);
  EXPECT_STREQ(out, c.want);
}

const StateFolderCase kStateFolders[] = {
    {"StateHome", "/s", "/h", "/s/PennFold"},
    {"RelativeStateHomeFallsBackToHome", "rel", "/h", "/h/.local/state/PennFold"},
    {"NoStateHome", nullptr, "/h", "/h/.local/state/PennFold"},
    {"NoHomeAtAll", nullptr, nullptr, nullptr},
    {"RelativeHome", nullptr, "h", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Table, StateFolder, ::testing::ValuesIn(kStateFolders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StateFolderMake, MakesTheMissingParentsPrivateAndRefusesWhatDoesNotFit) {
  hask_test::TempDir dir;
  const std::string state = dir / "deep/state";
  hask_test::ScopedEnv env("XDG_STATE_HOME", state.c_str());
  char out[512];
  ASSERT_EQ(hask_state_folder(out, sizeof out, 1), 0);
  struct stat st;
  ASSERT_EQ(stat(out, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  char small[8] = "x";
  EXPECT_EQ(hask_state_folder(small, sizeof small, 0), -1);  // never a cut path
  EXPECT_STREQ(small, "");
}

TEST(ScreenshotRequest, LivesInThePrivateRuntimeFolder) {
  hask_test::TempDir dir;
  const std::string run = dir / "run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  hask_test::ScopedEnv env("XDG_RUNTIME_DIR", run.c_str());
  char out[512];
  ASSERT_EQ(hask_screenshot_request_path(out, sizeof out), 0);
  EXPECT_EQ(std::string(out), run + "/hask_screenshot_request");

  // A runtime folder others may enter is not used: the per-user folder under /tmp is.
  ASSERT_EQ(chmod(run.c_str(), 0777), 0);
  ASSERT_EQ(hask_screenshot_request_path(out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "/tmp/hask-" + std::to_string(geteuid()) + "/hask_screenshot_request");
  char small[16];
  EXPECT_EQ(hask_screenshot_request_path(small, sizeof small), -1);
}

// A take that can't be written: the quit rule refuses once, and the live call carries on running
// frames instead of ending (no teardown, the request cleared).
TEST(MainLive, RefusedQuitKeepsTheRunGoing) {
  HaskAppState* app = hask_app();
  app->engine.rate = 48000;
  app->take_segs[0] = HaskTakeSeg{0, 48000, 0};
  app->take_count = 1;
  app->quit_requested = 1;
  EXPECT_EQ(hask_main_live(), 0);
  EXPECT_EQ(app->quit_requested, 0);
  EXPECT_EQ(app->quit_refused, 1);
  EXPECT_STREQ(app->toast, "1 TAKE NOT SAVED - DISK ERROR - QUIT AGAIN TO DISCARD");
}

TEST(MainWindow, NothingInTheTitleStripIsAnApplicationControlYet) {
  EXPECT_FALSE(win_hit_control(hask_app(), 10, 10));
  EXPECT_FALSE(win_hit_control(hask_app(), 500, 20));
}

// The docked library drawer's three header buttons keep their presses; the rest of the drawer's
// header, and anything below it, moves the window like the strip does.
TEST(MainWindow, TheDockedDrawersHeaderButtonsAreControls) {
  HaskAppState* app = hask_app();
  HaskBrowserFrame* f = browser_frame();
  const HaskBrowserFrame kept = *f;
  const HaskViewMotion motion = app->view_motion;
  app->view_motion.dock_library = 600;
  app->view_motion.dock_total = 600;
  f->in_pane = 0;
  const int32_t xs[3] = {553, 521, 489};  // close, pop-out, import of a drawer 588 wide
  for (int i = 0; i < 3; i++) {
    f->header[i][0] = xs[i], f->header[i][1] = 3, f->header[i][2] = 30, f->header[i][3] = 22;
  }
  const struct {
    float x, y;
    bool control;
  } cases[] = {
      {568, 14, true},    // close
      {536, 14, true},    // pop-out
      {504, 14, true},    // import
      {553, 3, true},     // the close button's top left corner
      {583, 14, false},   // right of close: the header's bar
      {50, 10, false},    // the title
      {504, 30, false},   // below the header
      {700, 10, false},   // the main view's header, no button there
  };
  for (const auto& c : cases) EXPECT_EQ(win_hit_control(app, c.x, c.y), c.control) << c.x << ", " << c.y;
  f->in_pane = 1;  // the drawer in its pane: nothing of it is docked
  EXPECT_FALSE(win_hit_control(app, 568, 14));
  *f = kept;
  app->view_motion = motion;
}

}  // namespace
