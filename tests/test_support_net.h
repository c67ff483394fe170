// Test helpers for networks of a test's own: a private network namespace with only `lo` (up,
// multicast on) and a private /run/avahi-daemon, a system bus and avahi-daemon started inside it,
// and the processes a forked test child started, ended when it goes. For forked test children only:
// the namespaces are the calling process's from then on.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace hask_test {

// The exit code of a child whose machine cannot give it the namespaces (not root, say).
constexpr int kNetSkip = 77;

// Processes this child started, ended (SIGTERM, then SIGKILL) and reaped when it goes.
struct Children {
  std::vector<pid_t> pids;
  ~Children();
  // Starts argv[0] (an absolute path) with its output and errors on out_fd (-1: inherited). The
  // child's pid, or -1.
  pid_t start(const std::vector<std::string>& argv, int out_fd = -1);
};

// A private network with only lo (up, multicast on) and a private /run/avahi-daemon. False when
// this process may not make them. With mount false only the network is made.
bool private_network(bool mount = true);

// Adds an IPv4 address (a.b.c.d/nn) to lo of the private network; false when `ip` refused.
bool add_lo_address(const std::string& cidr);

// A system bus and avahi-daemon (IPv4 on lo only) in the private network, their logs in dir;
// DBUS_SYSTEM_BUS_ADDRESS points at the bus. 0 when they started, else the failed step (10..13).
int start_dnssd_daemons(const TempDir& dir, Children* kids);

// Runs body in a forked child (with the given time limit) and reports: skipped when the child said
// kNetSkip, else a failure naming the first check that failed (its exit code).
void run_net_child(int (*body)(), int timeout_ms);

}  // namespace hask_test
