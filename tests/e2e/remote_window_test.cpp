// The remote-control functions that need the window, against the built binary in window mode on a
// private X server: "key" presses a key as the keyboard would (Space arms and disarms, Ctrl+F12
// asks for a screenshot, as Ctrl+F12 typed on the window does), "panel" opens and closes the
// docked library drawer (the window grows and shrinks back, the state document and its registry
// follow), and "split" cuts the take the drawer's player holds into two files of its session.
// Headless, a cull shortens the session's row of state.library while the session records.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "burst_wav.h"
#include "corva_ctl.h"
#include "corva_net.h"
#include "corva_osc.h"
#include "window_run.h"

namespace {

using hask_e2e::json_member;
using hask_e2e::kEndMs;
using hask_e2e::remote_call;
using hask_e2e::WindowRun;

class RemoteWindow : public WindowRun {
 protected:
  void SetUp() override {
    WindowRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // No first-run sample session: the library holds what a test puts there.
    ASSERT_EQ(mkdir((home_.config() + "/PennFold").c_str(), 0700), 0);
    ASSERT_TRUE(hask_test::write_file(home_.settings_file(), "first_done = 1\n"));
  }
  std::string state_doc() { return json_member(remote_call("state", "{}"), "result"); }
  std::string shot() const { return state() + "/hask-screenshot.png"; }
  // Starts the recorder with the given arguments and waits for its window to carry the title the
  // running frame gives it once a second (so it is the main window, placed and drawing).
  std::string start_with(hask_e2e::Process* p, const std::vector<std::string>& args) {
    if (!p->start(args, env())) return "";
    std::string id;
    hask_e2e::wait_until(
        [&] {
          const hask_test::RunResult r = xdotool({"search", "--onlyvisible", "--name", "^hask CORVA - "});
          id = r.exit_code == 0 ? hask_e2e::trim(r.out) : "";
          id = id.substr(0, id.find('\n'));
          return !id.empty() || !p->running();
        },
        hask_e2e::kStartMs);
    return id;
  }
  // Calls sent one right after the other from one socket, before any reply is read, so the recorder
  // answers them in one frame; the replies' JSON texts in the order of the calls, empty when one
  // did not come within 5 s.
  std::vector<std::string> calls_together(const std::vector<std::pair<std::string, std::string>>& calls) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    static char buf[CORVA_CTL_BUF];
    for (const auto& [fn, args] : calls) {
      const std::string address = "/pennfold/hask/fn/" + fn;
      const int32_t n = corva_ctl_encode(buf, sizeof buf, address.c_str(), args.c_str(), nullptr, false, 0);
      const sockaddr_in to = corva_sock_addr(CORVA_LOOPBACK_ADDR, CORVA_CTL_PORT);
      sendto(fd, buf, (size_t)n, 0, (const sockaddr*)&to, sizeof to);
    }
    std::vector<std::string> replies(calls.size());
    for (size_t got = 0; got < calls.size();) {
      pollfd pf{fd, POLLIN, 0};
      if (poll(&pf, 1, 5000) <= 0) break;
      const ssize_t r = recv(fd, buf, sizeof buf, 0);
      // "/pennfold/hask/ack", its type tags, the function's ID and the reply.
      std::vector<std::string> strings;
      for (ssize_t at = 0; at < r && strings.size() < 4;) {
        const char* z = (const char*)memchr(buf + at, 0, (size_t)(r - at));
        if (!z) break;
        strings.emplace_back((const char*)(buf + at), z);
        at = ((z - buf) + 4) & ~(ssize_t)3;
      }
      if (strings.size() < 4) continue;
      for (size_t i = 0; i < calls.size(); ++i)
        if (replies[i].empty() && calls[i].first == strings[2]) {
          replies[i] = strings[3];
          ++got;
          break;
        }
    }
    close(fd);
    for (const std::string& r : replies)
      if (r.empty()) return {};
    return replies;
  }
  void quit(hask_e2e::Process* p) {
    remote_call("app.quit", "{}");
    EXPECT_EQ(0, p->wait_exit(kEndMs)) << p->err();
  }
};

TEST_F(RemoteWindow, KeysPressedOverThePortActAsTypedOnes) {
  hask_e2e::Process p;
  const std::string id = start_with(&p, {});
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_EQ("false", json_member(state_doc(), "armed")) << p.err();

  // Space arms, and again disarms, as the space bar does.
  std::string r = remote_call("key", "{\"key\":\"Space\"}");
  ASSERT_EQ("true", json_member(r, "ok")) << r;
  EXPECT_TRUE(hask_e2e::wait_until([&] { return json_member(state_doc(), "armed") == "true"; }, 5000)) << p.err();
  r = remote_call("key", "{\"key\":\"Space\"}");
  ASSERT_EQ("true", json_member(r, "ok")) << r;
  EXPECT_TRUE(hask_e2e::wait_until([&] { return json_member(state_doc(), "armed") == "false"; }, 10000)) << p.err();
  r = remote_call("key", "{\"key\":\"Hyper\"}");
  EXPECT_EQ("false", json_member(r, "ok")) << r;

  // Ctrl+F12 over the port, then typed on the window, each writes the window's picture.
  r = remote_call("key", "{\"key\":\"F12\",\"mods\":\"ctrl\"}");
  ASSERT_EQ("true", json_member(r, "ok")) << r;
  ASSERT_TRUE(p.wait_for("screenshot: " + shot(), 10000)) << p.err();
  ASSERT_EQ(0, unlink(shot().c_str()));
  xdotool({"windowfocus", "--sync", id});
  xdotool({"key", "ctrl+F12"});
  EXPECT_TRUE(hask_e2e::wait_until([&] { return hask_test::read(shot()).size() > 26; }, 10000)) << p.err();
  EXPECT_EQ(hask_test::read(shot()).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  quit(&p);
}

// A panel call and a state read sent together (answered in one frame, as a quick agent's are):
// the state says what the panel did, and the docked drawer comes and goes with the window's frame.
TEST_F(RemoteWindow, PanelOpensAndClosesTheDockedLibrary) {
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(),
                                    "first_done = 1\nlib_w = 400\nwin_x = 500\nwin_y = 100\nwin_w = 900\nwin_h = 600\n"));
  hask_e2e::Process p;
  const std::string id = start_with(&p, {});
  ASSERT_FALSE(id.empty()) << p.err();
  std::string geometry;
  ASSERT_TRUE(wait_frame(id, 500, 900, &geometry)) << geometry;
  for (const bool open : {true, false, true, false}) {
    const std::string args = std::string("{\"name\":\"library\",\"open\":") + (open ? "true" : "false") + "}";
    const std::vector<std::string> replies = calls_together({{"panel", args}, {"state", "{}"}});
    ASSERT_EQ(2u, replies.size()) << p.err();
    EXPECT_EQ("true", json_member(replies[0], "ok")) << replies[0];
    const std::string doc = json_member(replies[1], "result");
    EXPECT_EQ(open ? "true" : "false", json_member(json_member(doc, "panels"), "library")) << args;
    EXPECT_EQ(open ? "\"ON\"" : "\"OFF\"", json_member(json_member(doc, "registry"), "library")) << args;
    // The dock is 400 points wide; the window grows to its left and gives the room back.
    EXPECT_TRUE(wait_frame(id, open ? 100 : 500, open ? 1300 : 900, &geometry)) << args << "\n" << geometry;
  }
  quit(&p);
}

TEST_F(RemoteWindow, SplitCutsTheTakeInThePlayer) {
  // One session of one 3-second take, opened from the command line: its take is in the player.
  const std::string dir = home_.write_dir() + "/2026-03-15/090000";
  hask_test::run({"mkdir", "-p", dir}, {}, 5000);
  const std::string take = dir + "/t-0001.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(take, 3.0, {{0.0, 3.0}}));
  auto wavs = [&] {
    std::vector<std::string> out;
    for (const std::string& f : hask_test::entries(dir, false))
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0) out.push_back(f);
    return out;
  };
  hask_e2e::Process p;
  ASSERT_FALSE(start_with(&p, {"--open", take}).empty()) << p.err();
  ASSERT_TRUE(hask_e2e::wait_until([&] { return json_member(json_member(state_doc(), "player"), "loaded") == "true"; },
                                   10000))
      << state_doc();
  std::string r = remote_call("split", "{\"at_s\":1.0}");
  EXPECT_EQ("true", json_member(r, "needs_confirm")) << r;
  r = remote_call("split", "{\"at_s\":1.0,\"confirm\":true}");
  ASSERT_EQ("true", json_member(r, "ok")) << r;
  EXPECT_TRUE(hask_e2e::wait_until([&] { return wavs().size() == 2; }, 10000)) << p.err();
  // The library counts both takes.
  EXPECT_TRUE(hask_e2e::wait_until(
      [&] { return json_member(state_doc(), "library").find("\"takes\":2,") != std::string::npos; }, 5000))
      << state_doc();
  quit(&p);
}

// Headless, as an agent drives it: a take culled while the session still records leaves the
// library's row of that session (state.library) one take and its length shorter at once.
TEST(RemoteCull, TheSessionRowCountsWhatIsLeftWhileRecording) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  ASSERT_EQ(mkdir((home.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home.settings_file(), "first_done = 1\npost_roll_s = 0.25\n"));
  const std::string wav = home.root() + "/input.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 60.0, {{1.0, 0.5}, {2.5, 0.5}}));  // two takes, then quiet
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + wav})));
  ASSERT_TRUE(p.wait_for(hask_e2e::kReady, hask_e2e::kStartMs)) << p.err();
  ASSERT_EQ("true", json_member(remote_call("record", "{\"confirm\":true}"), "ok"));
  // The library's one session, as the state document lists it: its takes and seconds.
  auto row = [&](int* takes, double* seconds) {
    const std::string lib = json_member(json_member(remote_call("state", "{}"), "result"), "library");
    return sscanf(lib.c_str(), "[{\"session\":1,\"name\":%*[^,],\"takes\":%d,\"seconds\":%lf}]", takes, seconds) == 2;
  };
  int takes = 0;
  double seconds = 0;
  ASSERT_TRUE(hask_e2e::wait_until([&] { return row(&takes, &seconds) && takes >= 2; }, 20000)) << p.err();
  ASSERT_EQ("true", json_member(remote_call("cull", "{\"confirm\":true}"), "ok"));
  const int before = takes;
  const double before_s = seconds;
  EXPECT_TRUE(hask_e2e::wait_until([&] { return row(&takes, &seconds) && takes == before - 1; }, 5000))
      << takes << " takes of " << before;
  EXPECT_LT(seconds, before_s);
  EXPECT_EQ("true", json_member(json_member(remote_call("state", "{}"), "result"), "armed"));
  remote_call("app.quit", "{}");
  EXPECT_EQ(0, p.wait_exit(kEndMs)) << p.err();
}

}  // namespace
