// The chain drawer in the built binary's window, used as a person would with xdotool: F opens it
// (the window grows by the dock to the left, its right edge staying), the limiter's row dragged by
// its grip up under the gate moves it in the chain, and the polish heat slider pulled right raises
// the heat; both land in the sum's rack file beside the settings. At the end the saved frame
// leaves the dock out and the drawer is remembered open: the next start shows it docked.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::WindowRun;

class ChainDrawer : public WindowRun {
 protected:
  std::string rack_file() const { return home_.config() + "/PennFold/hask-rack.ini"; }
  // The value of `key=` in the rack file, empty when the file or the key is missing.
  std::string rack_value(const std::string& key) const {
    const std::string text = hask_test::read(rack_file());
    const std::string tag = key + "=";
    size_t at = text.rfind("\n" + tag);
    if (at != std::string::npos)
      at += 1;
    else if (text.compare(0, tag.size(), tag) == 0)
      at = 0;
    else
      return "";
    const size_t end = text.find('\n', at);
    return text.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
  }
  void mouse(const std::string& id, int x, int y) {
    xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // A press at (x0, y0), moved in `steps` even steps to (x1, y1), and released there. The pointer
  // comes to the press in two motions, as a hand's does: the server may leave the first warp
  // after the window changed its frame unreported.
  void drag(const std::string& id, int x0, int y0, int x1, int y1, int steps) {
    mouse(id, x0 + 2, y0);
    mouse(id, x0, y0);
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= steps; i++) mouse(id, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    xdotool({"mouseup", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
};

TEST_F(ChainDrawer, ARowDraggedAndTheHeatMovedLandInTheRackFile) {
  ASSERT_EQ(mkdir((home_.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(),
                                    "first_done = 1\nwin_x = 500\nwin_y = 60\nwin_w = 1000\nwin_h = 760\n"));
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  // The sum's rack is made at the first start, in the default order with the polish on.
  ASSERT_TRUE(hask_e2e::wait_until([&] { return !rack_value("order").empty(); }, 5000)) << p.err();
  EXPECT_EQ("0 1 8 2 3 4 5 6 7", rack_value("order"));
  const float heat0 = strtof(rack_value("heat").c_str(), nullptr);

  xdotool({"key", "--window", id, "f"});
  std::string geometry;
  EXPECT_TRUE(wait_frame(id, 236, 1264, &geometry)) << geometry;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  // The editor fills the dock from x 0; its rows start 74 points down, in the order gate (54),
  // polish (168), EQ (84), four slots (26 each), sweep (50) and limiter (30), 4 points apart, so
  // the limiter's row is at y 566 and its grip in the first 14 points. Let go just below the
  // gate's row, it becomes the second node.
  drag(id, 8, 580, 8, 150, 12);
  EXPECT_TRUE(hask_e2e::wait_until([&] { return rack_value("order") == "0 7 1 8 2 3 4 5 6"; }, 3000))
      << hask_test::read(rack_file());

  // The polish row is now 34 points lower (the limiter's row and its gap above it); its heat
  // slider runs across the row 48 points below its top. Pulled 80 points right from its middle.
  drag(id, 120, 132 + 34 + 48, 200, 132 + 34 + 48, 10);
  float heat = heat0;
  EXPECT_TRUE(hask_e2e::wait_until(
      [&] {
        heat = strtof(rack_value("heat").c_str(), nullptr);
        return heat > heat0 + 0.1f;
      },
      3000))
      << hask_test::read(rack_file());
  EXPECT_LE(heat, 1.0f);

  xdotool({"key", "--window", id, "ctrl+q"});
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
  const std::string ini = hask_test::read(home_.settings_file());
  EXPECT_NE(ini.find("chain_open = 1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("win_x = 500"), std::string::npos) << ini;
  EXPECT_NE(ini.find("win_w = 1000"), std::string::npos) << ini;
  EXPECT_EQ("0 7 1 8 2 3 4 5 6", rack_value("order")) << "the order outlives the run";

  // The next start opens with the drawer docked.
  hask_e2e::Process again;
  const std::string id2 = start(&again);
  ASSERT_FALSE(id2.empty()) << again.err();
  EXPECT_TRUE(wait_frame(id2, 236, 1264, &geometry)) << geometry;
  xdotool({"key", "--window", id2, "ctrl+q"});
  ASSERT_EQ(0, again.wait_exit(kEndMs)) << again.err();
}

}  // namespace
