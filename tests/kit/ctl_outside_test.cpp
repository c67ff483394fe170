// Drives the remote-control carrier as an outside client would: requests sent with the OSC
// command-line sender, announcements and changed values heard by the OSC dump tool on the
// changes port. Skipped when those tools are missing. Loopback only; the dump tool is started
// and ended by the test. Test thread only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "corva_ctl.h"
#include "corva_headless.h"
#include "ctl_test_osc.h"
#include "test_support.h"

extern char** environ;

namespace {

const CorvaCtlRoute kRoutes[] = {{"gate/hold", "hold", "on:bool", 1},
                                 {"gate/*", "set", "key,value", 1}};

// The dump tool listening on a port, its output in a file; ended with the object.
class Dump {
 public:
  Dump(const std::string& out_path, uint16_t port) : path_(out_path) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string p = std::to_string(port);
    char* argv[] = {(char*)"oscdump", (char*)"-L", (char*)p.c_str(), nullptr};
    if (posix_spawnp(&pid_, "oscdump", &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Dump() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  std::string text() const {
    std::string s;
    hask_test::read_file(path_, &s);
    return s;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

bool send(uint16_t port, const std::vector<std::string>& message) {
  std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(port)};
  argv.insert(argv.end(), message.begin(), message.end());
  return hask_test::run(argv, {}, 10000).exit_code == 0;
}

TEST(CtlOutside, ToolsDriveTheEndpoint) {
  if (!hask_test::have_program("oscsend") || !hask_test::have_program("oscdump"))
    GTEST_SKIP() << "oscsend and oscdump (liblo-tools) are not installed";
  corva_headless_set(false);
  const uint16_t port = osc_test::free_port_pair();
  const uint16_t changes = osc_test::free_port();
  ASSERT_NE(port, 0);
  auto ctl = std::make_unique<CorvaCtl>();
  corva_ctl_init(ctl.get(), "hask", port, "1.4.0", kRoutes, 2);
  ctl->changes_port = changes;
  ctl->announce_port = osc_test::free_port();

  hask_test::TempDir dir;
  Dump dump(dir / "dump.txt", changes);
  ASSERT_TRUE(dump.running());

  // The dump tool hears the announcement once it is up; the fake clock makes one every tick.
  const std::string announce = "/pennfold/hask/announce si \"1.4.0\" " + std::to_string(port);
  double now = 0;
  bool heard = false;
  for (int i = 0; i < 100 && !heard; i++) {
    corva_ctl_tick(ctl.get(), true, false, now);
    now += 30;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    heard = dump.text().find(announce) != std::string::npos;
  }
  ASSERT_TRUE(heard) << dump.text();

  struct Case {
    std::vector<std::string> message;
    const char* fn;
    const char* args;
  };
  const Case cases[] = {
      {{"/pennfold/hask/fn/record", "s", "{\"confirm\":true}"}, "record", "{\"confirm\":true}"},
      {{"/pennfold/hask/fn/latch", "T"}, "latch", "{\"value\":true}"},
      {{"/pennfold/hask/s/threshold_db", "f", "-30"},
       "state.set",
       "{\"key\":\"threshold_db\",\"value\":-30}"},
      {{"/pennfold/hask/s/threshold_db"}, "state.get", "{\"key\":\"threshold_db\"}"},
      {{"/pennfold/hask/gate/threshold_db", "f", "-20"},
       "set",
       "{\"key\":\"threshold_db\",\"value\":-20,\"confirm\":true}"},
      {{"/pennfold/hask/gate/hold", "i", "0"}, "hold", "{\"on\":false,\"confirm\":true}"},
      {{"/pennfold/hask/fn/x", "h", "1099511627776"}, "x", "{\"value\":1099511627776}"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(send(port, c.message)) << c.message[0];
    CorvaCtlCall call{};
    bool got = false;
    for (int i = 0; i < 100 && !got; i++) {
      got = corva_ctl_poll(ctl.get(), &call);
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(got) << c.message[0];
    EXPECT_STREQ(call.fn, c.fn);
    EXPECT_STREQ(call.args, c.args);
    EXPECT_EQ(call.addr, osc_test::ip("127.0.0.1"));
  }

  // A state push: each top-level value reaches the changes port as its own address.
  corva_ctl_tick(ctl.get(), true, false, now);
  corva_ctl_state(ctl.get(),
                  "{\"armed\":true,\"threshold_db\":-30,\"view\":\"thres\",\"panels\":{}}");
  const char* want[] = {"/pennfold/hask/s/armed f 1.000000",
                        "/pennfold/hask/s/threshold_db f -30.000000",
                        "/pennfold/hask/s/view s \"thres\""};
  std::string text;
  for (int i = 0; i < 100; i++) {
    text = dump.text();
    if (text.find(want[2]) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const char* w : want) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
  EXPECT_EQ(text.find("/pennfold/hask/s/panels"), std::string::npos);
  corva_ctl_close(ctl.get());
}

}  // namespace
