// Test helpers for networks of a test's own (see test_support_net.h).
#include "test_support_net.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "corva_spawn.h"
#include "own_network.h"

namespace hask_test {

namespace {

const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>system</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>\n"
    "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
    "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/><allow send_type=\"method_return\"/>\n"
    "<allow send_type=\"error\"/><allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>\n"
    "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/></policy></busconfig>\n";

const char kAvahiConfig[] =
    "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
    "[wide-area]\nenable-wide-area=no\n"
    "[publish]\npublish-hinfo=no\npublish-workstation=no\n";

}  // namespace

Children::~Children() {
  for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
    kill(*it, SIGTERM);
    for (int i = 0; i < 200 && waitpid(*it, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    kill(*it, SIGKILL);
    waitpid(*it, nullptr, 0);
  }
}

pid_t Children::start(const std::vector<std::string>& argv, int out_fd) {
  std::vector<const char*> v;
  for (const auto& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  CorvaSpawnPlan plan{};
  plan.program = v[0];
  plan.argv = v.data();
  plan.std_fds[0] = -1;
  plan.std_fds[1] = out_fd;
  plan.std_fds[2] = out_fd;
  plan.ends_with_parent = true;
  const pid_t pid = corva_spawn(&plan);
  if (pid > 0) pids.push_back(pid);
  return pid;
}

bool private_network(bool with_mount) {
  if (unshare(CLONE_NEWNET | (with_mount ? CLONE_NEWNS : 0)) != 0) return false;
  if (with_mount) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    mkdir("/run/avahi-daemon", 0755);
    if (mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0) return false;
  }
  return loopback_up();
}

bool add_lo_address(const std::string& cidr) {
  return run({"ip", "addr", "add", cidr, "dev", "lo"}, {}, 5000).exit_code == 0;
}

int start_dnssd_daemons(const TempDir& dir, Children* kids) {
  const std::string bus = dir / "bus";
  char config[2048];
  snprintf(config, sizeof config, kBusConfig, bus.c_str());
  if (!write_file(dir / "bus.conf", config) || !write_file(dir / "avahi.conf", kAvahiConfig)) return 10;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  const int log = open((dir / "daemons.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (kids->start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (dir / "bus.conf")}, log) < 0) return 11;
  if (!wait_until([&] { return exists(bus); }, 5000)) return 12;
  if (kids->start({"/usr/sbin/avahi-daemon", "-f", dir / "avahi.conf", "--no-drop-root", "--no-chroot",
                   "--no-rlimits", "--no-proc-title"},
                  log) < 0)
    return 13;
  close(log);
  return 0;
}

void run_net_child(int (*body)(), int timeout_ms) {
  const int pid = start_child(body);
  ASSERT_GT(pid, 0);
  const int code = wait_child(pid, timeout_ms);
  if (code == kNetSkip) GTEST_SKIP() << "no private network and mount namespaces here";
  EXPECT_EQ(0, code) << "failed check " << code;
}

}  // namespace hask_test
