// Ctrl-O in the built binary's window opens the file chooser beside the frame: while the user
// picks, the remote port still answers, and the file chosen opens in the chop import. The chooser
// is a stand-in zenity that stays open until the test lets it answer.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::WindowRun;

class Chooser : public WindowRun {};

TEST_F(Chooser, CtrlOPicksBesideTheFrameAndOpensTheChoiceForChopping) {
  const std::string wav = home_.root() + "/picked.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 2.0, {{0.5, 1.0}}));
  const std::string bin = home_.root() + "/bin", asked = home_.root() + "/zenity-args",
                    hold = home_.root() + "/hold";
  ASSERT_TRUE(hask_test::write_file(hold, ""));
  ASSERT_TRUE(stand_in_zenity(bin, asked, hold, wav));
  ASSERT_EQ(mkdir((home_.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(), "first_done = 1\n"));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({}, home_.env({"DISPLAY=" + x_.display(), "PENNFOLD_AUDIO_FILE=" + hask_e2e::kRecording,
                                     "PATH=" + bin + ":/usr/bin:/bin"})));
  std::string id;
  hask_e2e::wait_until([&] { return !(id = find_window()).empty() || !p.running(); }, hask_e2e::kStartMs);
  ASSERT_FALSE(id.empty()) << p.err();
  // The port is open before the chooser is: a later silence would be the chooser's doing.
  ASSERT_NE(hask_e2e::remote_call("state", "{}").find("\"ok\":true"), std::string::npos) << p.err();

  xdotool({"key", "--window", id, "ctrl+o"});
  ASSERT_TRUE(hask_e2e::wait_until([&] { return hask_test::exists(asked); }, 5000)) << p.err();
  EXPECT_NE(hask_test::read(asked).find("--title=Open a file to chop\n"), std::string::npos)
      << hask_test::read(asked);
  // The chooser is open: the frame goes on, so the remote port answers.
  EXPECT_NE(hask_e2e::remote_call("state", "{}").find("\"ok\":true"), std::string::npos) << p.err();
  EXPECT_TRUE(hask_test::exists(hold)) << "the chooser was still open";

  unlink(hold.c_str());  // the user picks the file
  EXPECT_TRUE(p.wait_for("import: picked.wav - ", 10000)) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(0, p.wait_exit(kEndMs)) << p.err();
}

}  // namespace
