// The kit widgets of the window as a person uses them, on the built binary under a private X
// server with xdotool: "?" opens the key sheet and Escape closes it; the OPTIONS pane's STATE page
// changes a setting with a click and the state document over the remote port says so; the pane
// moves by its title bar, pops out into a window of its own and docks back from there.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::remote_call;
using hask_e2e::wait_until;
using hask_test::json_member;

// Where the OPTIONS pane's parts are with its first place (60, 50) and size 520 x 506 (points of
// the window): its title bar, its two buttons, its STATE page chip, and THRESH's fader on the
// STATE page (the sixth row, after the SESSION section's three and GATE HELD and LATCH).
constexpr int kBarX = 200, kBarY = 61;
constexpr int kPopOutX = 60 + 520 - 33, kButtonsY = 50 + 11;
constexpr int kStateChipX = 182, kStateChipY = 100;
constexpr int kThreshFaderRightX = 539, kThreshFaderY = 376;

class Widgets : public hask_e2e::WindowRun {
 protected:
  // The state document's panels member, or empty without a reply.
  std::string state() { return json_member(remote_call("state", "{}"), "result"); }
  std::string panels() { return json_member(state(), "panels"); }
  std::string setting(const std::string& key) { return json_member(json_member(state(), "settings"), key); }
  void click(const std::string& id, int x, int y) {
    xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    xdotool({"click", "1"});
  }
  bool options_open(const std::string& id) {
    if (remote_call("panel", "{\"name\":\"options\"}").find("\"ok\":true") == std::string::npos) return false;
    return wait_until([&] { return panels().find("\"options\":true") != std::string::npos; }, 5000) && !id.empty();
  }
  // Windows on the server besides the recorder's own that show something (the pop-out pane).
  std::vector<std::string> other_windows(const std::string& own) {
    std::vector<std::string> out;
    const std::string all = xdotool({"search", "--onlyvisible", "--name", ""}).out;
    size_t at = 0;
    while (at < all.size()) {
      const size_t end = all.find('\n', at);
      const std::string w = all.substr(at, end - at);
      at = end == std::string::npos ? all.size() : end + 1;
      if (w.empty() || w == own) continue;
      const std::string g = xdotool({"getwindowgeometry", "--shell", w}).out;
      if (g.find("WIDTH=520\n") != std::string::npos && g.find("HEIGHT=506\n") != std::string::npos) out.push_back(w);
    }
    return out;
  }
};

TEST_F(Widgets, QuestionMarkOpensTheKeySheetAndEscapeClosesIt) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(wait_until([&] { return panels().find("\"keys\":false") != std::string::npos; }, 10000)) << panels();
  xdotool({"windowfocus", "--sync", id});
  xdotool({"key", "--window", id, "question"});
  EXPECT_TRUE(wait_until([&] { return panels().find("\"keys\":true") != std::string::npos; }, 5000)) << panels();
  xdotool({"key", "--window", id, "Escape"});
  EXPECT_TRUE(wait_until([&] { return panels().find("\"keys\":false") != std::string::npos; }, 5000)) << panels();
  // The remote panel call opens and closes it too, and answers headless only without a window.
  EXPECT_NE(remote_call("panel", "{\"name\":\"keys\",\"open\":1}").find("\"ok\":true"), std::string::npos);
  EXPECT_NE(panels().find("\"keys\":true"), std::string::npos);
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

TEST_F(Widgets, TheStatePageChangesASettingThatTheStateDocumentShows) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(options_open(id)) << panels();
  EXPECT_EQ("-34.00", setting("threshold_db"));
  click(id, kStateChipX, kStateChipY);
  ASSERT_TRUE(wait_until([&] { return setting("opt_page") == "1"; }, 5000)) << setting("opt_page");
  click(id, kThreshFaderRightX, kThreshFaderY);  // its right end: 0 dB, less half a step
  std::string db;
  EXPECT_TRUE(wait_until(
      [&] {
        db = setting("threshold_db");
        return !db.empty() && std::atof(db.c_str()) > -1.0;
      },
      5000))
      << db;
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

TEST_F(Widgets, ThePaneMovesByItsBarPopsOutAndDocksBack) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(options_open(id)) << panels();

  // Dragged by its title bar, the pane follows the pointer's travel.
  xdotool({"mousemove", "--window", id, std::to_string(kBarX), std::to_string(kBarY)});
  xdotool({"mousedown", "1"});
  xdotool({"mousemove", "--window", id, std::to_string(kBarX + 100), std::to_string(kBarY + 150)});
  xdotool({"mousemove", "--window", id, std::to_string(kBarX + 120), std::to_string(kBarY + 160)});
  xdotool({"mouseup", "1"});
  std::string x, y;
  EXPECT_TRUE(wait_until(
      [&] {
        x = setting("popt_x"), y = setting("popt_y");
        return x == "180" && y == "210";
      },
      5000))
      << x << "," << y;

  // Its pop-out button makes a window of the pane's size; that window's close button docks the
  // pane and closes it.
  click(id, kPopOutX + 120, kButtonsY + 160);
  std::vector<std::string> popped;
  ASSERT_TRUE(wait_until([&] { return (popped = other_windows(id)).size() == 1; }, 5000));
  EXPECT_TRUE(wait_until([&] { return setting("popt_det") == "1"; }, 5000)) << setting("popt_det");
  // Pointed at once it is mapped, the close button hears the click.
  xdotool({"mousemove", "--window", popped[0], "509", "11"});
  ASSERT_TRUE(wait_until(
      [&] { return xdotool({"getmouselocation"}).out.find("window:" + popped[0]) != std::string::npos; }, 5000));
  xdotool({"click", "1"});
  EXPECT_TRUE(wait_until([&] { return other_windows(id).empty(); }, 5000));
  EXPECT_TRUE(wait_until([&] { return panels().find("\"options\":false") != std::string::npos; }, 5000))
      << panels();
  EXPECT_EQ("0", setting("popt_det"));
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

}  // namespace
