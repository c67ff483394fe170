// The library drawer in the real window, driven with xdotool as a person would: B opens it docked
// at the window's left, its session rows show in a screenshot, a right press on a session opens
// its menu, and "DELETE SESSION" asks first and then removes the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "burst_wav.h"
#include "corva_png.h"
#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::WindowRun;

class DrawerWindow : public WindowRun {
 protected:
  std::string session(const std::string& rel, int takes, time_t when) {
    const std::string dir = home_.write_dir() + "/" + rel;
    hask_test::run({"mkdir", "-p", dir}, {}, 5000);
    for (int i = 0; i < takes; i++) {
      const std::string path = dir + "/t-000" + std::to_string(i + 1) + ".wav";
      EXPECT_TRUE(hask_e2e::write_bursts(path, 0.5, {{0.1, 0.2}}));
    }
    const timeval tv[2] = {{when, 0}, {when, 0}};
    utimes(dir.c_str(), tv);
    return dir;
  }
  // Moves the pointer to (x, y) of the window and presses a button there.
  void press(const std::string& id, int x, int y, int button) {
    xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    xdotool({"click", std::to_string(button)});
  }
  // A screenshot of the next frame, read back; false when none came.
  bool shot(CorvaPngImage* img) {
    const std::string request = home_.runtime() + "/hask_screenshot_request";
    const std::string path = state() + "/hask-screenshot.png";
    unlink(path.c_str());
    if (!hask_test::write_file(request, "")) return false;
    if (!hask_e2e::wait_until([&] { return hask_test::exists(path) && hask_test::read(path).size() > 26; }, 20000))
      return false;
    // A copy to look at when a folder for pictures is named.
    const char* keep = getenv("HASK_VIEW_PNG_DIR");
    if (keep && *keep) hask_test::write_file(std::string(keep) + "/drawer_window.png", hask_test::read(path));
    char err[256];
    return corva_png_read(path.c_str(), img, err, sizeof err);
  }
};

TEST_F(DrawerWindow, OpensShowsSessionsAndDeletesThroughItsMenu) {
  const std::string older = session("2026-03-14/101500", 2, 1773483300);
  const std::string newer = session("2026-03-15/090000", 3, 1773565200);
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  xdotool({"windowfocus", "--sync", id});
  const std::string before = xdotool({"getwindowgeometry", "--shell", id}).out;
  xdotool({"key", "b"});
  // The dock grows the window by the drawer's width.
  ASSERT_TRUE(hask_e2e::wait_until(
      [&] { return xdotool({"getwindowgeometry", "--shell", id}).out != before; }, 5000))
      << before;
  usleep(800 * 1000);  // the dock's slide

  CorvaPngImage img = {};
  ASSERT_TRUE(shot(&img)) << p.err();
  // The first two rows (list top 60 docked, 44 apart) carry drawn rows; the drawer's ground is
  // what lies under the list of two.
  ASSERT_GT(img.w, 400);
  auto px = [&](int x, int y) {
    const float s = (float)img.w / 1840.0f;  // the picture may be at the window's scale
    const int ix = (int)((float)x * (s > 0.9f ? s : 1.0f)), iy = (int)((float)y * (s > 0.9f ? s : 1.0f));
    const uint8_t* q = img.rgba.data() + ((size_t)iy * img.w + ix) * 4;
    return (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
  };
  const uint32_t ground = px(300, 60 + 44 * 3 + 20);
  EXPECT_NE(ground, px(10, 60 + 20));
  EXPECT_NE(ground, px(10, 60 + 44 + 20));
  // Each session's card shows its takes' bursts: along the card's middle line a good part of its
  // width differs from its silent right end (the card workers had the frame's time to read them).
  const int card_x = 220, card_w = (1040 - 12) - 286;
  for (int row = 0; row < 2; row++) {
    const int y = 60 + 44 * row + 20;
    const uint32_t quiet = px(card_x + card_w - 3, y);
    int inked = 0;
    for (int x = card_x; x < card_x + card_w; x++) inked += px(x, y) != quiet;
    EXPECT_GT(inked, card_w / 8) << "row " << row;
  }

  // Right press on the second row (the older session): its menu; the last row is DELETE SESSION.
  press(id, 120, 60 + 44 + 20, 3);
  usleep(400 * 1000);
  // The menu opens at the pointer with 28-point rows after a 4-point margin; its rows without
  // cuts or the sibling: PLAY, OPEN LOCATION, COPY PATH, COPY CAPTIONS, [EXPORT SQUARE], [CUT x4],
  // RENAME, CONTINUE, DELETE SESSION. Escape leaves it, the arrow keys and Return choose instead.
  xdotool({"key", "Up"});
  xdotool({"key", "Return"});
  usleep(400 * 1000);
  EXPECT_TRUE(hask_test::exists(older)) << "asked first";
  xdotool({"key", "y"});
  EXPECT_TRUE(hask_e2e::wait_until([&] { return !hask_test::exists(older + "/t-0001.wav"); }, 5000)) << p.err();
  EXPECT_TRUE(hask_test::exists(newer + "/t-0001.wav"));

  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

}  // namespace
