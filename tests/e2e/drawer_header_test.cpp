// The docked library drawer's header buttons in the built binary's window, clicked as a person
// would with xdotool. They lie in the window's top strip, which otherwise moves the window: each
// must act instead — close and pop-out take the drawer out of the window (which gives back the
// dock's width), + import opens the file chooser (a stand-in zenity that notes it was asked).
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::WindowRun;

enum class Then { Undocks, AsksForAFile };
struct HeaderCase {
  const char* name;
  int x;  // the button's middle, window points
  Then then;
};

class DrawerHeader : public WindowRun, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(DrawerHeader, AButtonActsInsteadOfMovingTheWindow) {
  // The drawer 600 wide, docked from the start: the window is 1,500 wide at x 0, and the drawer's
  // header buttons sit 35, 67 and 99 points left of its right edge less its 12-point grip.
  ASSERT_EQ(mkdir((home_.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(), "first_done = 1\nbr_open = 1\nlib_w = 600\nwin_x = 600\n"
                                                           "win_y = 60\nwin_w = 900\nwin_h = 700\n"));
  const std::string bin = home_.root() + "/bin", asked = home_.root() + "/zenity-args";
  ASSERT_TRUE(stand_in_zenity(bin, asked, home_.root() + "/no-hold", ""));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({}, home_.env({"DISPLAY=" + x_.display(), "PENNFOLD_AUDIO_FILE=" + hask_e2e::kRecording,
                                     "PATH=" + bin + ":/usr/bin:/bin"})));
  std::string id;
  hask_e2e::wait_until([&] { return !(id = find_window()).empty() || !p.running(); }, hask_e2e::kStartMs);
  ASSERT_FALSE(id.empty()) << p.err();
  std::string geometry;
  ASSERT_TRUE(wait_frame(id, 0, 1500, &geometry)) << geometry;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the drawer drawn, its buttons laid out

  // The pointer comes in two motions, as a hand's does: the first may arrive unreported.
  const int x = GetParam().x, y = 14;
  xdotool({"mousemove", "--window", id, std::to_string(x + 2), std::to_string(y)});
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  xdotool({"click", "1"});

  if (GetParam().then == Then::Undocks) {
    EXPECT_TRUE(wait_frame(id, 600, 900, &geometry)) << geometry;
  } else {
    EXPECT_TRUE(hask_e2e::wait_until([&] { return hask_test::exists(asked); }, 5000)) << p.err();
    EXPECT_NE(hask_test::read(asked).find("--file-selection\n"), std::string::npos) << hask_test::read(asked);
    EXPECT_TRUE(wait_frame(id, 0, 1500, &geometry)) << "the window neither moved nor lost its dock: " << geometry;
  }
  p.signal(SIGTERM);
  EXPECT_EQ(0, p.wait_exit(kEndMs)) << p.err();
}

const HeaderCase kHeaderCases[] = {
    {"Close", 588 - 35 + 15, Then::Undocks},
    {"PopOut", 588 - 67 + 15, Then::Undocks},
    {"Import", 588 - 99 + 15, Then::AsksForAFile},
};
INSTANTIATE_TEST_SUITE_P(Buttons, DrawerHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
