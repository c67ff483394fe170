// Tests of the endpoint while wide (bound to every interface, broadcasting), run in a child process
// inside a network namespace of its own with only the loopback interface up and one test address
// on it, so nothing leaves the machine. The child reports through its exit status. Skipped when
// the namespace cannot be made (no privilege). Test thread only.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "corva_ctl.h"
#include "corva_headless.h"
#include "ctl_test_osc.h"
#include "own_network.h"

using osc_test::ip;
using osc_test::Osc;
using osc_test::parse;
using osc_test::Udp;

namespace {

constexpr int kSkip = 77;
const char kStranger[] = "198.51.100.7";  // documentation range, only inside the namespace

bool set_up_namespace() {
  if (unshare(CLONE_NEWNET) != 0 || !hask_test::loopback_up()) return false;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq alias{};
  snprintf(alias.ifr_name, sizeof alias.ifr_name, "lo:1");
  sockaddr_in* a = (sockaddr_in*)&alias.ifr_addr;
  a->sin_family = AF_INET;
  inet_pton(AF_INET, kStranger, &a->sin_addr);
  const bool ok = ioctl(s, SIOCSIFADDR, &alias) == 0;
  close(s);
  return ok;
}

bool poll_call(CorvaCtl* ctl, CorvaCtlCall* call) {
  for (int i = 0; i < 20; i++) {
    if (corva_ctl_poll(ctl, call)) return true;
    pollfd p{ctl->sock, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) return false;
  }
  return false;
}

// The body, in the child. Returns 0 when every check held, else the number of the failed check.
int wide_body() {
  if (!set_up_namespace()) return kSkip;
  corva_headless_set(false);
  auto ctl = std::make_unique<CorvaCtl>();
  corva_ctl_init(ctl.get(), "hask", CORVA_CTL_PORT, "1.4.0", nullptr, 0);
  Udp changes_here("127.0.0.1", CORVA_CTL_CHANGES_PORT);
  Udp stranger(kStranger);
  Udp stranger_changes(kStranger, CORVA_CTL_CHANGES_PORT);
  if (!changes_here.ok() || !stranger.ok() || !stranger_changes.ok()) return 1;

  if (!corva_ctl_tick(ctl.get(), true, true, 0) || !ctl->wide) return 2;
  CorvaCtlCall call{};
  std::string m;

  // An unknown host is dropped unread: no call, no pong, not remembered.
  stranger.send(Osc().str("/pennfold/hask/ping").b, CORVA_CTL_PORT, kStranger);
  stranger.send(Osc().str("/pennfold/hask/fn/record").b, CORVA_CTL_PORT, kStranger);
  if (poll_call(ctl.get(), &call)) return 3;
  if (stranger.recv(&m, 100)) return 4;
  for (const CorvaCtlCaller& c : ctl->callers)
    if (c.addr != 0) return 5;

  // Loopback senders are served while wide.
  Udp local;
  local.send(Osc().str("/pennfold/hask/fn/local").b, CORVA_CTL_PORT);
  if (!poll_call(ctl.get(), &call) || strcmp(call.fn, "local") != 0) return 6;

  // Once the application knows the host, it is served and remembered.
  corva_ctl_allow_add(ctl.get(), ip(kStranger));
  stranger.send(Osc().str("/pennfold/hask/ping").b, CORVA_CTL_PORT, kStranger);
  stranger.send(Osc().str("/pennfold/hask/fn/record").b, CORVA_CTL_PORT, kStranger);
  if (!poll_call(ctl.get(), &call) || strcmp(call.fn, "record") != 0) return 7;
  if (call.addr != ip(kStranger)) return 8;
  if (!stranger.recv(&m, 500) || parse(m).empty() || parse(m)[0] != "/pennfold/hask/pong") return 9;

  // While wide, changed values also go to the remembered callers' changes port.
  changes_here.drain(50);
  corva_ctl_tick(ctl.get(), true, true, 1);
  corva_ctl_state(ctl.get(), "{\"armed\":true}");
  if (!stranger_changes.recv(&m, 500) || parse(m).empty() ||
      parse(m)[0] != "/pennfold/hask/s/armed")
    return 10;
  bool here = false;
  for (const std::string& d : changes_here.drain(100))
    here = here || (!parse(d).empty() && parse(d)[0] == "/pennfold/hask/s/armed");
  if (!here) return 11;

  // Leaving wide mode binds to loopback again and forgets the callers.
  corva_ctl_tick(ctl.get(), true, false, 2);
  if (ctl->wide || !corva_ctl_listening(ctl.get())) return 12;
  for (const CorvaCtlCaller& c : ctl->callers)
    if (c.addr != 0) return 13;
  stranger.send(Osc().str("/pennfold/hask/fn/record").b, CORVA_CTL_PORT, kStranger);
  if (poll_call(ctl.get(), &call)) return 14;
  corva_ctl_close(ctl.get());
  return 0;
}

TEST(CtlWideNamespace, KnownHostsOnlyWhileBoundBeyondLoopback) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(wide_body());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by a signal";
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no network namespace could be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
}

}  // namespace
