// Test helpers for networks of a test's own: a private network namespace with only `lo` (up,
// multicast on) and a private /run/avahi-daemon, a system bus and avahi-daemon started inside it,
// a second such namespace joined to it by a link (another machine on the same wire), and the
// processes a forked test child started, ended when it goes. For forked test children and
// processes of one test: the namespaces are the calling process's from then on.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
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

// A TCP connection to 127.0.0.1:port (blocking, close-on-exec); -1 when it is refused.
int dial_loopback(int port);

// The types of the broadcast stream's frames read from fd until its end (or timeout_ms without a
// byte), in order.
std::vector<int> stream_frame_types(int fd, int timeout_ms);

// Adds an IPv4 address (a.b.c.d/nn) to lo of the private network; false when `ip` refused.
bool add_lo_address(const std::string& cidr);

// A system bus and avahi-daemon (IPv4 on the named interfaces only, comma-separated) in the private
// network, their logs in dir; DBUS_SYSTEM_BUS_ADDRESS points at the bus. 0 when they started, else
// the failed step (10..13).
int start_dnssd_daemons(const TempDir& dir, Children* kids, const char* interfaces = "lo");
// Whether the avahi-daemon started in dir has finished starting (within timeout_ms).
bool dnssd_daemon_ready(const TempDir& dir, int timeout_ms);

// Another machine on a wire of its own: a veth pair whose end kLinkHere (kHereAddress/24) stays in
// this process's private network and whose end kLinkThere (kThereAddress/24) is moved into the
// network of a forked child, both up with multicast on. The child has private network and mount
// namespaces of its own (as private_network makes them) and runs its body once its end is up; the
// body calls ready() when its side is set up, then wait_end() until the parent ends it.
constexpr const char* kLinkHere = "hask-here";
constexpr const char* kLinkThere = "hask-there";
constexpr const char* kHereAddress = "10.77.0.1";
constexpr const char* kThereAddress = "10.77.0.2";

class LinkedMachine {
 public:
  LinkedMachine() = default;
  ~LinkedMachine();
  LinkedMachine(const LinkedMachine&) = delete;
  LinkedMachine& operator=(const LinkedMachine&) = delete;
  // Parent, inside its private network: makes the link and starts the child. False when the link
  // or the child could not be made; skipped() then says whether the machine refused the namespaces.
  bool start(const std::function<int(LinkedMachine&)>& body);
  bool skipped() const { return code_ == kNetSkip; }
  // Parent: waits until the child said ready (false at the limit or when it ended first).
  bool wait_ready(int timeout_ms);
  // Parent: ends the child (its wait_end returns) and gives its exit code (-1 when it had to be killed).
  int finish(int timeout_ms);
  // Child: tells the parent its side is ready; blocks until the parent finishes it.
  void ready();
  void wait_end();

 private:
  int pid_ = -1;
  int up_[2] = {-1, -1};    // child to parent: 'n' namespaces made, 'r' ready
  int down_[2] = {-1, -1};  // parent to child: 'g' its end is in; closed: end
  int code_ = -1;
};

// For the bodies run_net_child runs: when cond fails, says where on stderr and ends the body with 1.
#define HASK_NET_CHECK(cond)                                     \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                  \
    }                                                            \
  } while (0)

// Runs body in a forked child (with the given time limit) and reports: skipped when the child said
// kNetSkip, else a failure naming the first check that failed (its exit code).
void run_net_child(int (*body)(), int timeout_ms);

}  // namespace hask_test
