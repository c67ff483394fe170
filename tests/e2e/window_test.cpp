// Window mode of the built binary on a private X server (no window manager): the window appears
// under its title once it has a frame, the stall log's folder exists, a screenshot request in the
// runtime folder becomes a picture and a log line, and Ctrl-Q, Ctrl-W, the close button, a remote
// app.quit and SIGTERM each end the process through the quit rule with exit 0; every ten seconds
// the log reports what drawing a frame and the audio callback cost.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <string>
#include <vector>

#include "corva_chrome.h"
#include "e2e_support.h"
#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::WindowRun;

TEST_F(WindowRun, ShowsTheWindowWithItsStateAndServesScreenshotRequests) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  struct stat st;
  EXPECT_TRUE(stat(state().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "the stall log's folder";
  EXPECT_TRUE(hask_test::exists(state() + "/hask-stall.log")) << p.err();  // the watchdog holds it open
  EXPECT_EQ(p.err().find("stall watchdog off"), std::string::npos) << p.err();
  EXPECT_TRUE(hask_test::exists(home_.runtime() + "/pennfold-hask.lock"));
  // The title says what the recorder does, once a second.
  std::string title;
  EXPECT_TRUE(hask_e2e::wait_until(
      [&] {
        title = hask_e2e::trim(xdotool({"getwindowname", id}).out);
        return title.rfind("hask CORVA - IDLE - 0:", 0) == 0;
      },
      5000))
      << title;

  // A request in the runtime folder is taken (the file goes) and the next frame's picture written.
  const std::string request = home_.runtime() + "/hask_screenshot_request";
  const std::string shot = state() + "/hask-screenshot.png";
  ASSERT_TRUE(hask_test::write_file(request, ""));
  ASSERT_TRUE(p.wait_for("screenshot: " + shot, 20000)) << p.err();
  EXPECT_FALSE(hask_test::exists(request));
  const std::string png = hask_test::read(shot);
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png[25], 2);  // RGB

  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// Ten seconds in, the log holds the performance lines with figures measured on this run: the
// audio callback's share of its buffer (the File input plays) and the frames drawn.
TEST_F(WindowRun, LogsThePerformanceOfAudioAndDrawing) {
  hask_e2e::Process p;
  ASSERT_FALSE(start(&p).empty()) << p.err();
  ASSERT_TRUE(p.wait_for("perf: main ms/frame: prep ", 20000)) << p.err();
  const std::string err = p.err();
  const size_t at = err.find("perf: audio ");
  ASSERT_NE(at, std::string::npos) << err;
  double avg = 0, worst = 0, buffer = 0, share = 0, ui = 0, fps = 0;
  const std::string line = err.substr(at, err.find('\n', at) - at);
  ASSERT_EQ(5, sscanf(line.c_str(), "perf: audio %lf us avg / %lf us max of %lf us (%lf%%) | ui %lf", &avg, &worst,
                      &buffer, &share, &ui))
      << line;
  const size_t comma = line.rfind(", ");
  ASSERT_EQ(1, sscanf(line.c_str() + comma, ", %lf fps", &fps)) << line;
  EXPECT_GT(avg, 0) << line;
  EXPECT_GE(worst, avg) << line;
  EXPECT_GT(buffer, avg) << line;  // the callback keeps up
  EXPECT_GT(share, 0) << line;
  EXPECT_GT(ui, 0) << line;
  EXPECT_GT(fps, 1) << line;
  EXPECT_LE(fps, 61) << line;  // at most 60 frames a second
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// A second run while a window holds the lock ends with 2, and its alert names what holds it: a
// window to switch to, not a headless run to send app.quit.
TEST_F(WindowRun, ASecondRunSaysTheFirstIsAWindow) {
  hask_e2e::Process p;
  ASSERT_FALSE(start(&p).empty()) << p.err();
  // Without a display the alert goes to the standard error stream.
  const hask_test::RunResult second =
      hask_e2e::run_hask({}, home_.env({"PENNFOLD_AUDIO_FILE=" + hask_e2e::kRecording}));
  EXPECT_EQ(second.exit_code, 2) << second.err;
  EXPECT_NE(second.err.find("HASK IS ALREADY RUNNING: Another hask window (process "), std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("headless"), std::string::npos) << second.err;
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// The frame saved at the last quit (top-down, as the settings hold it) is where the window opens.
TEST_F(WindowRun, OpensAtTheSavedFrame) {
  ASSERT_EQ(mkdir((home_.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(),
                                    "first_done = 1\nwin_x = 200\nwin_y = 100\nwin_w = 900\nwin_h = 560\n"));
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  const std::string geometry = xdotool({"getwindowgeometry", "--shell", id}).out;
  EXPECT_NE(geometry.find("X=200\nY=100\nWIDTH=900\nHEIGHT=560\n"), std::string::npos) << geometry;
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// Every way to quit goes through the quit rule and ends the process with 0; the window's frame is
// kept for the next start.
enum class Quit { CtrlQ, CtrlW, CloseButton, Remote, Terminate };
struct QuitCase {
  const char* name;
  Quit how;
};

class WindowQuit : public WindowRun, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(WindowQuit, EndsTheRunWithZero) {
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  switch (GetParam().how) {
    case Quit::CtrlQ:
    case Quit::CtrlW:
      // Without a window manager nothing else takes the focus: the keys reach the window.
      xdotool({"windowfocus", "--sync", id});
      xdotool({"key", GetParam().how == Quit::CtrlQ ? "ctrl+q" : "ctrl+w"});
      break;
    case Quit::CloseButton: {
      // The close button is the chrome's last one, laid out from the window's width.
      const hask_test::RunResult geometry = xdotool({"getwindowgeometry", "--shell", id});
      const size_t at = geometry.out.find("WIDTH=");
      ASSERT_NE(at, std::string::npos) << geometry.out;
      CorvaChrome chrome{};
      corva_chrome_layout(&chrome, std::stof(geometry.out.substr(at + 6)), 11);
      const float* close = chrome.rects[2];
      xdotool({"mousemove", "--window", id, std::to_string((int)(close[0] + close[2] / 2)),
               std::to_string((int)(close[1] + close[3] / 2))});
      usleep(200 * 1000);  // the pointer's arrival is an event of its own before the press
      xdotool({"click", "1"});
      break;
    }
    case Quit::Terminate:
      p.signal(SIGTERM);  // the desktop session ending
      break;
    case Quit::Remote: {
      const std::string reply = hask_e2e::remote_call("app.quit", "{}");
      EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
      break;
    }
  }
  EXPECT_EQ(p.wait_exit(kEndMs), 0) << p.err();
  std::string ini;
  ASSERT_TRUE(hask_test::read_file(home_.settings_file(), &ini));
  const size_t at = ini.find("\nwin_w = ");
  ASSERT_NE(at, std::string::npos) << ini;
  EXPECT_GE(std::stoi(ini.substr(at + 9)), 800) << ini;  // a window's width, never below its minimum
}

const QuitCase kQuits[] = {
    {"CtrlQ", Quit::CtrlQ},
    {"CtrlW", Quit::CtrlW},
    {"CloseButton", Quit::CloseButton},
    {"RemoteAppQuit", Quit::Remote},
    {"Sigterm", Quit::Terminate},
};
INSTANTIATE_TEST_SUITE_P(Ways, WindowQuit, ::testing::ValuesIn(kQuits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
