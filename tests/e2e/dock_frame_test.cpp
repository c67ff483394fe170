// The window's frame while docks open and close in the built binary's window, keyed as a person
// would with xdotool on a 1,600-point screen: three docks together are wider than the screen has
// room for, so the window stops at the screen's width and shifts right instead of leaving it; as
// they close again the window gives back exactly what each took, and with none open it is where
// and as wide as it was, which is also the frame saved for the next start.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::WindowRun;

class DockFrame : public WindowRun {};

TEST_F(DockFrame, DocksThatDidNotFitGiveBackExactlyWhatTheyTook) {
  ASSERT_EQ(mkdir((home_.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(),
                                    "first_done = 1\nwin_x = 500\nwin_y = 60\nwin_w = 1000\nwin_h = 700\n"));
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(p.wait_for("rig: created ", 10000)) << p.err();  // the A key's panel exists

  // F the chain (264), B the library (1,040), A the INPUTS panel (448); the screen is 1,600 wide.
  const struct {
    const char* key;
    int x, width;
  } steps[] = {
      {"f", 236, 1264},  // the right edge at 1,500 stays
      {"b", 0, 1600},    // 2,304 would not fit: the whole screen, its left edge kept on it
      {"a", 0, 1600},
      {"a", 0, 1600},    // still more docked than fits
      {"b", 236, 1264},  // back to the chain alone, right edge at 1,500 again
      {"f", 500, 1000},  // nothing docked: the frame it started with
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key);
    xdotool({"key", "--window", id, s.key});
    std::string geometry;
    EXPECT_TRUE(wait_frame(id, s.x, s.width, &geometry)) << geometry;
    // The slide takes 0.18 s: a key that leaves the frame as it was is still sliding when the
    // frame already matches.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  xdotool({"key", "--window", id, "ctrl+q"});
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
  const std::string ini = hask_test::read(home_.settings_file());
  EXPECT_NE(ini.find("win_x = 500\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("win_w = 1000\n"), std::string::npos) << ini;
}

}  // namespace
