// The INPUTS panel in the built binary's window, used as a person would with xdotool: the A key
// opens it (the window grows by the dock, its right edge staying), a press on the third row's mute
// button painted down to the last row unmutes those four inputs, and the first pair's fader pulled
// left lowers its gain; both land in the device's rig file. At the end the saved frame leaves the
// dock out and the panel is remembered open.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "corva_rig_codec.h"
#include "corva_rig_model.h"
#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::WindowRun;

class InputsPanel : public WindowRun {
 protected:
  std::string rig_file() const {
    char name[256];
    if (corva_rig_key_file_name("file:file", name, sizeof name) <= 0) return "";
    return home_.config() + "/PennFold/rigs/" + name;
  }
  struct Strip {
    float gain;
    bool muted, link;
  };
  // The rig file's played strips, or false when it does not read cleanly.
  bool read_rig(std::vector<Strip>* out) const {
    const std::string text = hask_test::read(rig_file());
    if (text.empty()) return false;
    CorvaRigDoc* doc = corva_rig_doc_new();
    char msg[160];
    const bool ok = doc && corva_rig_decode(text.data(), text.size(), doc, msg, sizeof msg) == 0;
    out->clear();
    if (ok) {
      const CorvaRigScene& scene = doc->scenes[doc->activeScene];
      for (int i = 0; i < scene.strip_count; i++)
        out->push_back({scene.strips[i].gain, scene.strips[i].muted != 0, scene.strips[i].link != 0});
    }
    corva_rig_doc_free(doc);
    return ok;
  }
  void mouse(const std::string& id, int x, int y) {
    xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
};

TEST_F(InputsPanel, MutesPaintedAndAFaderDraggedLandInTheRigFile) {
  const std::string wav = home_.root() + "/six.wav";
  ASSERT_TRUE(hask_e2e::write_tones(wav, 60.0, {330, 550, 770, 990, 1210, 1430}, 0.1, 0.0));
  ASSERT_EQ(mkdir((home_.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(),
                                    "first_done = 1\nwin_x = 500\nwin_y = 60\nwin_w = 1000\nwin_h = 760\n"));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({}, home_.env({"DISPLAY=" + x_.display(), "PENNFOLD_AUDIO_FILE=" + wav})));
  std::string id;
  hask_e2e::wait_until([&] { return !(id = find_window()).empty() || !p.running(); }, hask_e2e::kStartMs);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(p.wait_for("rig: created ", 10000)) << p.err();

  xdotool({"key", "--window", id, "a"});
  std::string geometry;
  EXPECT_TRUE(wait_frame(id, 52, 1448, &geometry)) << geometry;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  // The panel sits at (4, 22); rows are 34 points from y 82, the first pair folded into one row;
  // the mute buttons are at x 74, the faders' tracks from x 96, 236 points long, 0 dB at 0.75.
  mouse(id, 74, 132);
  xdotool({"mousedown", "1"});
  for (int y = 140; y <= 234; y += 8) mouse(id, 74, y);
  mouse(id, 74, 234);
  xdotool({"mouseup", "1"});
  mouse(id, 273, 98);
  xdotool({"mousedown", "1"});
  for (int x = 268; x >= 213; x -= 5) mouse(id, x, 98);
  xdotool({"mouseup", "1"});

  std::vector<Strip> strips;
  bool landed = false;
  hask_e2e::wait_until(
      [&] {
        if (!read_rig(&strips) || strips.size() != 6) return false;
        landed = strips[0].gain < 0.5f;
        for (int i = 2; i < 6; i++) landed = landed && !strips[i].muted;
        return landed;
      },
      5000);
  EXPECT_TRUE(landed) << hask_test::read(rig_file());
  // 60 points of a 236-point track below 0 dB: position 0.75 - 60/236 = 0.496 on the taper.
  ASSERT_EQ(6u, strips.size());
  EXPECT_GT(strips[0].gain, 0.05f);
  EXPECT_TRUE(strips[0].link) << "the pair stays linked";
  EXPECT_FALSE(strips[0].muted);

  xdotool({"key", "--window", id, "ctrl+q"});
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
  const std::string ini = hask_test::read(home_.settings_file());
  EXPECT_NE(ini.find("rig_open = 1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("win_x = 500"), std::string::npos) << ini;
  EXPECT_NE(ini.find("win_w = 1000"), std::string::npos) << ini;
}

}  // namespace
