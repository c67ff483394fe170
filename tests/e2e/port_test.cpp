// The built binary's remote-control port as a caller meets it: the port line is written once the
// socket is bound, so a ping sent the moment it appears is answered; a port another program holds
// is said once ("taken - retrying") and taken over as soon as it is free. Each test runs in a
// network namespace of its own, so the fixed port never meets another run's.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "corva_ctl.h"
#include "corva_net.h"
#include "corva_osc.h"
#include "e2e_support.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;
constexpr const char* kTaken = "port 9120 taken - retrying";

using hask_test::count_of;
using hask_test::json_member;

// One ping to 127.0.0.1:9120, sent once and never again: true when the pong came within the time.
bool ping_once(int timeout_ms) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unsigned char msg[64];
  const int32_t n = corva_ctl_encode(msg, sizeof msg, "/pennfold/hask/ping", nullptr, nullptr, false, 0);
  const sockaddr_in to = corva_sock_addr(CORVA_LOOPBACK_ADDR, CORVA_CTL_PORT);
  bool pong = false;
  if (n > 0 && sendto(fd, msg, (size_t)n, 0, (const sockaddr*)&to, sizeof to) == n) {
    pollfd p = {fd, POLLIN, 0};
    char buf[256];
    while (!pong && poll(&p, 1, timeout_ms) > 0) {
      const ssize_t r = recv(fd, buf, sizeof buf - 1, 0);
      if (r <= 0) break;  // refused: nobody was listening when it arrived
      buf[r] = '\0';
      pong = strcmp(buf, "/pennfold/hask/pong") == 0;
    }
  }
  close(fd);
  return pong;
}

class Port : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    ASSERT_TRUE(hask_e2e::write_bursts(wav_, 60.0, {}));
  }
  std::vector<std::string> env() const { return home_.env({"PENNFOLD_AUDIO_FILE=" + wav_}); }

  hask_e2e::Home home_;
  std::string wav_ = home_.root() + "/input.wav";
};

TEST_F(Port, APingSentAsTheLineAppearsIsAnswered) {
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, env()));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  EXPECT_TRUE(ping_once(2000)) << p.err();
  EXPECT_EQ(count_of(p.err(), kReady), 1) << p.err();
  EXPECT_EQ(p.err().find("taken"), std::string::npos) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(kEndMs), 0) << p.err();
}

// Another program holds the port: the run says so once however often it retries, writes no port
// line, and takes the port within the retry time once it is free; then it answers, and its state
// document shows the port listening and no longer taken.
TEST_F(Port, ATakenPortIsSaidOnceAndTakenOverWhenFree) {
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  const sockaddr_in at = corva_sock_addr(CORVA_LOOPBACK_ADDR, CORVA_CTL_PORT);
  ASSERT_EQ(bind(holder, (const sockaddr*)&at, sizeof at), 0);

  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, env()));
  ASSERT_TRUE(p.wait_for(kTaken, kStartMs)) << p.err();
  p.wait_for("no such line", 11000);  // two more retries, 5 s apart
  EXPECT_EQ(count_of(p.err(), kTaken), 1) << p.err();
  EXPECT_EQ(count_of(p.err(), kReady), 0) << p.err();
  EXPECT_TRUE(p.running());

  close(holder);
  ASSERT_TRUE(p.wait_for(kReady, 8000)) << p.err();
  EXPECT_TRUE(ping_once(2000));
  const std::string port = json_member(json_member(hask_e2e::remote_call("state", "{}"), "result"), "port");
  EXPECT_EQ(port, "{\"number\":9120,\"listening\":true,\"taken\":false}");
  EXPECT_EQ(count_of(p.err(), kTaken), 1) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(kEndMs), 0) << p.err();
}

}  // namespace
