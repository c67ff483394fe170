// The kit widgets of the window as a person uses them, on the built binary under a private X
// server with xdotool: "?" opens the key sheet and Escape closes it; the OPTIONS pane's STATE page
// changes a setting with a click and the state document over the remote port says so; the pane
// moves by its title bar, pops out into a window of its own and docks back from there; the guide
// opens by itself on the notes of a version not seen yet, and closing it records the version in
// the family's shared preferences, unless another process holds their lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_support.h"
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
  // The pane fades in after the state says it is open: the chip is pressed until it takes.
  ASSERT_TRUE(wait_until(
      [&] {
        click(id, kStateChipX, kStateChipY);
        return setting("opt_page") == "1";
      },
      8000))
      << setting("opt_page");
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

// The guide's records in the family's shared preferences file.
class Guide : public Widgets {
 protected:
  std::string prefs() const { return home_.config() + "/PennFold/corvakit.ini"; }
  void seen(const std::string& version) {
    std::error_code ec;
    std::filesystem::create_directories(home_.config() + "/PennFold", ec);
    ASSERT_TRUE(hask_test::write_file(prefs(), "hask.version_seen=" + version + "\n"));
  }
  std::string prefs_text() const {
    std::string text;
    hask_test::read_file(prefs(), &text);
    return text;
  }
  std::string guide() { return json_member(panels(), "guide"); }
  // Starts the recorder, and the guide's answer once the state document is there.
  std::string start_guide(hask_e2e::Process* p, std::string* id) {
    *id = start(p);
    std::string g;
    wait_until([&] { return !(g = guide()).empty(); }, 10000);
    return g;
  }
};

TEST_F(Guide, AnUpdateShowsItsNotesOnceAndClosingRecordsTheVersion) {
  seen("1.3.9");
  {
    hask_e2e::Process p;
    std::string id;
    ASSERT_EQ("\"whats_new\"", start_guide(&p, &id)) << p.err();
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "--window", id, "Escape"});
    EXPECT_TRUE(wait_until([&] { return guide() == "false"; }, 5000)) << guide();
    EXPECT_NE(prefs_text().find("hask.version_seen=1.4.0\n"), std::string::npos) << prefs_text();
    // F1 opens it on the training tracks and closes it again.
    xdotool({"key", "--window", id, "F1"});
    EXPECT_TRUE(wait_until([&] { return guide() == "\"training\""; }, 5000)) << guide();
    xdotool({"key", "--window", id, "F1"});
    EXPECT_TRUE(wait_until([&] { return guide() == "false"; }, 5000)) << guide();
    p.signal(SIGKILL);
    p.wait_exit(kEndMs);
  }
  hask_e2e::Process again;
  std::string id;
  EXPECT_EQ("false", start_guide(&again, &id)) << again.err();
  again.signal(SIGKILL);
  again.wait_exit(kEndMs);
}

TEST_F(Guide, NotesThatCannotBeRecordedStayUntilAskedTwiceAndComeBackNextTime) {
  seen("1.3.9");
  hask_e2e::Process p;
  std::string id;
  {
    // Another process holds the preferences' lock for the whole first run.
    const int held = open((prefs() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    ASSERT_EQ("\"whats_new\"", start_guide(&p, &id)) << p.err();
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "--window", id, "Escape"});
    // The version could not be written: the guide stays, saying so (a frame later at the most).
    usleep(300 * 1000);
    EXPECT_EQ("\"whats_new\"", guide());
    // Asked again, it gives way; the notes are still owed.
    xdotool({"key", "--window", id, "Escape"});
    EXPECT_TRUE(wait_until([&] { return guide() == "false"; }, 5000)) << guide();
    EXPECT_EQ(prefs_text().find("1.4.0"), std::string::npos) << prefs_text();
    p.signal(SIGKILL);
    p.wait_exit(kEndMs);
    close(held);
  }
  hask_e2e::Process again;
  EXPECT_EQ("\"whats_new\"", start_guide(&again, &id)) << again.err();
  again.signal(SIGKILL);
  again.wait_exit(kEndMs);
}

TEST_F(Widgets, TheRemotePanelCallOpensTheGuideOnItsPages) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  const auto guide = [&] { return json_member(panels(), "guide"); };
  ASSERT_TRUE(wait_until([&] { return guide() == "false"; }, 10000)) << guide();
  const struct {
    const char* name;
    const char* shows;
  } cases[] = {{"whats_new", "\"whats_new\""}, {"training", "\"training\""}, {"help", "\"help\""}};
  for (const auto& c : cases) {
    const std::string open = std::string("{\"name\":\"") + c.name + "\"}";
    EXPECT_NE(remote_call("panel", open).find("\"ok\":true"), std::string::npos) << c.name;
    EXPECT_TRUE(wait_until([&] { return guide() == c.shows; }, 5000)) << c.name << ": " << guide();
    // Asked to open what already shows, it stays.
    remote_call("panel", open);
    EXPECT_EQ(c.shows, guide()) << c.name;
    remote_call("panel", std::string("{\"name\":\"") + c.name + "\",\"open\":0}");
    EXPECT_TRUE(wait_until([&] { return guide() == "false"; }, 5000)) << c.name << ": " << guide();
  }
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// The main window's own keys, as a person presses them: Space arms and the File input's bursts
// make takes that land on disk; Up raises the threshold by a decibel; Space again stops.
TEST_F(Widgets, SpaceRecordsTakesAndTheArrowsMoveTheThreshold) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(wait_until([&] { return json_member(state(), "armed") == "false"; }, 10000)) << state();
  xdotool({"windowfocus", "--sync", id});
  xdotool({"key", "--window", id, "space"});
  EXPECT_TRUE(wait_until([&] { return json_member(state(), "armed") == "true"; }, 5000)) << state();
  const auto takes = [&] {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home_.write_dir(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("hask-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".wav" &&
          it->path().parent_path().string().find("2026-10-05") == std::string::npos)  // not the first-run sample
        n++;
    }
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return takes() >= 1; }, 15000)) << p.err();
  xdotool({"key", "--window", id, "Up"});
  EXPECT_TRUE(wait_until([&] { return setting("threshold_db") == "-33.00"; }, 5000)) << setting("threshold_db");
  xdotool({"key", "--window", id, "space"});
  EXPECT_TRUE(wait_until([&] { return json_member(state(), "armed") == "false"; }, 5000)) << state();
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// OPTIONS from the keyboard: Ctrl-comma opens it, the arrows walk its rows from the top (THEME,
// INPUT DEVICE, INPUTS, SAMPLE RATE, BUFFER, BIT DEPTH) and Right steps BIT DEPTH to 24-bit, which
// the settings file then holds; Escape closes it.
TEST_F(Widgets, OptionsRowsStepFromTheKeyboardIntoTheSettingsFile) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(wait_until([&] { return panels().find("\"options\":false") != std::string::npos; }, 10000));
  xdotool({"windowfocus", "--sync", id});
  xdotool({"key", "--window", id, "ctrl+comma"});
  ASSERT_TRUE(wait_until([&] { return panels().find("\"options\":true") != std::string::npos; }, 5000)) << panels();
  for (int i = 0; i < 8; i++) xdotool({"key", "--window", id, "Up"});  // stops at the first row
  for (int i = 0; i < 5; i++) xdotool({"key", "--window", id, "Down"});
  xdotool({"key", "--window", id, "Right"});
  EXPECT_TRUE(wait_until([&] { return setting("bit_depth") == "24"; }, 5000)) << setting("bit_depth");
  std::string ini;
  EXPECT_TRUE(wait_until(
      [&] {
        ini.clear();
        hask_test::read_file(home_.settings_file(), &ini);
        const size_t at = ini.find("bit_depth");
        return at != std::string::npos && ini.substr(at, ini.find('\n', at) - at).find("24") != std::string::npos;
      },
      5000))
      << ini;
  EXPECT_EQ("-34.00", setting("threshold_db"));  // the arrows went to the rows, not the faders
  xdotool({"key", "--window", id, "Escape"});
  EXPECT_TRUE(wait_until([&] { return panels().find("\"options\":false") != std::string::npos; }, 5000)) << panels();
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// The main view as a person sets the threshold: a press high on the scope raises the threshold, a
// drag down lowers it, and the settings file follows; the side button in the header hides the
// side panel (the state document's side_hidden says so).
TEST_F(Widgets, DraggingOnTheScopeSetsTheThreshold) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(wait_until([&] { return setting("threshold_db") == "-34.00"; }, 10000)) << state();
  const std::string g = xdotool({"getwindowgeometry", "--shell", id}).out;
  const size_t at = g.find("HEIGHT=");
  ASSERT_NE(at, std::string::npos) << g;
  const int height = std::max(480, std::atoi(g.c_str() + at + 7));
  const int scope_top = 42, scope_bottom = height - 126;
  xdotool({"mousemove", "--window", id, "100", std::to_string(scope_top + 6)});
  xdotool({"mousedown", "1"});
  xdotool({"mousemove", "--window", id, "120", std::to_string(scope_top + 8)});
  EXPECT_TRUE(wait_until([&] { return std::atof(setting("threshold_db").c_str()) > -34.0; }, 5000))
      << setting("threshold_db");
  const double high = std::atof(setting("threshold_db").c_str());
  xdotool({"mousemove", "--window", id, "140", std::to_string(scope_bottom - 20)});
  xdotool({"mousemove", "--window", id, "150", std::to_string(scope_bottom - 12)});
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(wait_until([&] { return std::atof(setting("threshold_db").c_str()) < high - 10; }, 5000))
      << high << " then " << setting("threshold_db");
  std::string ini;
  EXPECT_TRUE(wait_until(
      [&] {
        ini.clear();
        hask_test::read_file(home_.settings_file(), &ini);
        const size_t t = ini.find("threshold_db");
        return t != std::string::npos && ini.substr(t, ini.find('\n', t) - t).find("-34.00") == std::string::npos;
      },
      5000))
      << ini;
  // The header's side button (28 points square, 144 points in from the right edge) hides the
  // side panel.
  const size_t wat = g.find("WIDTH=");
  ASSERT_NE(wat, std::string::npos) << g;
  const int width = std::atoi(g.c_str() + wat + 6);
  EXPECT_EQ("0", setting("side_hidden"));
  click(id, width - 144 + 14, 20);
  EXPECT_TRUE(wait_until([&] { return setting("side_hidden") == "1"; }, 5000)) << setting("side_hidden");
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

}  // namespace
