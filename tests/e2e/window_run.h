// The built binary in window mode on a private X server of the test's own (no window manager),
// with its own HOME and network namespace: started, its window found by its title, and xdotool
// run against that server.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace hask_e2e {

inline const std::string kRecording = std::string(HASK_SOURCE_RESOURCES) + "/input/bursts.wav";

inline std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hask_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    // The frame opens the remote-control port: never on the shared network.
    if (!private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    ASSERT_TRUE(x_.ok()) << x_.why();
  }

  std::vector<std::string> env() const {
    return home_.env({"DISPLAY=" + x_.display(), "PENNFOLD_AUDIO_FILE=" + kRecording});
  }
  std::string state() const { return home_.root() + "/state/PennFold"; }

  hask_test::RunResult xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return hask_test::run(argv, {"DISPLAY=" + x_.display()}, 10000);
  }

  // The recorder's window, found by its title; empty until it is mapped.
  std::string find_window() const {
    const hask_test::RunResult r = xdotool({"search", "--onlyvisible", "--name", "^hask CORVA"});
    if (r.exit_code != 0) return "";
    const std::string out = trim(r.out);
    return out.substr(0, out.find('\n'));
  }

  // Waits until the window's frame starts at x and is `width` wide (a dock opened or closed);
  // the frame last read goes to `geometry` for the failure message.
  bool wait_frame(const std::string& id, int x, int width, std::string* geometry) const {
    const std::string want_x = "X=" + std::to_string(x) + "\n", want_w = "WIDTH=" + std::to_string(width) + "\n";
    return wait_until(
        [&] {
          *geometry = xdotool({"getwindowgeometry", "--shell", id}).out;
          return geometry->find(want_x) != std::string::npos && geometry->find(want_w) != std::string::npos;
        },
        5000);
  }

  // Starts the recorder and waits for its window to show.
  std::string start(Process* p) {
    if (!p->start({}, env())) return "";
    std::string id;
    wait_until(
        [&] {
          id = find_window();
          return !id.empty() || !p->running();
        },
        kStartMs);
    return id;
  }

  // A stand-in zenity in `bin` (put it first on the recorder's PATH): it writes its arguments, one a
  // line, to `args_file`, waits while `hold_file` exists (none: it answers at once), then prints
  // `answer` and exits 0, or exits 1 (a cancel) when the answer is empty.
  static bool stand_in_zenity(const std::string& bin, const std::string& args_file, const std::string& hold_file,
                              const std::string& answer) {
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file +
                               ".tmp'\nmv '" + args_file + ".tmp' '" + args_file + "'\nwhile [ -e '" + hold_file +
                               "' ]; do sleep 0.05; done\n" +
                               (answer.empty() ? std::string("exit 1\n") : "printf '%s\\n' '" + answer + "'\n");
    return hask_test::run({"mkdir", "-p", bin}, {}, 5000).exit_code == 0 &&
           hask_test::write_file(bin + "/zenity", script) && chmod((bin + "/zenity").c_str(), 0755) == 0;
  }

  hask_test::XServer x_;
  Home home_;
};

}  // namespace hask_e2e
